// Basic printing: the public interface of both roles and the entry points the
// daemon core calls.
#pragma once
#include "bpp_soap.h"
#include "bt_types.h"
#include "gki_api.h"

typedef UINT8 tBPP_CHNL;
typedef UINT8 tBPP_EVT;

#define BPP_SND_START_EVT 0
#define BPP_SND_CON_EVT 1
#define BPP_SND_CLOSE_EVT 2
#define BPP_SND_AUTH_EVT 3
#define BPP_SND_PROGRESS_EVT 4
#define BPP_PR_DOC_EVT 4
#define BPP_SND_DOC_CMPL_EVT 5
#define BPP_SND_ABORT_EVT 6
#define BPP_SND_GET_PR_ATTR_EVT 7
#define BPP_SND_CREATE_JOB_EVT 8
#define BPP_SND_GET_JOB_ATTR_EVT 9
#define BPP_SND_CANCEL_JOB_EVT 10
#define BPP_SND_GET_EVENT_EVT 11
#define BPP_SND_CREATE_PREC_JOB_EVT 12
#define BPP_SND_GET_MARGIN_EVT 13
#define BPP_SND_GET_REF_OBJ_EVT 14
#define BPP_PR_GET_EVT_ABORT_EVT 14
#define BPP_SND_TIMEOUT_EVT 15
#define BPP_SND_REQ_FAIL_EVT 16
#define BPP_PR_DOC_JOB_EVT 16
#define BPP_SND_OBJ_DONE_EVT 17
#define BPP_SND_SDP_FAIL_EVT 18

typedef void(tBPP_CBACK)(UINT8 handle, tBPP_CHNL chnl, tBPP_EVT event, void* p_data);

typedef void(tBPP_FS_OPEN)(const char* p_path, UINT16 flags, UINT32 size, UINT16 evt,
                           UINT8 app_id);
typedef void(tBPP_FS_CLOSE)(int fd, UINT8 app_id);
typedef void(tBPP_FS_WRITE)(int fd, UINT8* p_data, UINT16 len, UINT16 evt, UINT8 app_id);
typedef void(tBPP_FS_READ)(int fd, UINT8* p_data, UINT16 len, UINT16 evt, UINT8 app_id);
typedef void(tBPP_FS_SEEK)(int fd, INT32 offset, INT32 origin, UINT8 app_id);

typedef struct {
  tBPP_FS_OPEN* p_open;
  tBPP_FS_CLOSE* p_close;
  tBPP_FS_WRITE* p_write;
  tBPP_FS_READ* p_read;
  tBPP_FS_SEEK* p_seek;
} tBPP_FS_CBACKS;

// File call-in results (as the file-system call-outs give them).
#define BPP_FS_OK 0
#define BPP_FS_FAIL 1
#define BPP_FS_EACCES 2
#define BPP_FS_EOF 4

#define BPP_OPEN_READ 0
#define BPP_OPEN_WRITE 0x1101

typedef struct {
  UINT8 service;  // 0 direct printing; others are ignored
  tBPP_FS_CBACKS fs;
  tBPP_CBACK* p_cback;
  BD_ADDR bd_addr;
  UINT8 scn;  // 0: found by SDP
  UINT8 sec_mask;
  UINT8 app_id;
} tBPP_SND_START;

typedef struct {
  tBPP_FS_CBACKS fs;
  tBPP_CBACK* p_cback;
  UINT8 job_scn;
  UINT8 status_scn;
  UINT8 n_inst;  // more than 3 are taken as 3
  UINT8 auth;
  UINT8 app_id;
} tBPP_PR_START;

void BPP_Init(void);
void bpp_pr_proc_event(BT_HDR* p_msg);
void bpp_snd_proc_event(BT_HDR* p_msg);
UINT8 BPP_SetTraceLevel(UINT8 new_level);
extern UINT8 bpp_trace_level;

// Sender.
UINT8 BPP_StartSender(const tBPP_SND_START* p_start);
UINT8 BPP_StopSender(void);
UINT8 BPP_ConnStatusService(void);
UINT8 BPP_DisconnStatusService(void);
UINT8 BPP_AuthRsp(const char* p_pswd, UINT8 pswd_len, const char* p_uid, UINT8 uid_len);
UINT8 BPP_SendDoc(UINT32 job_id, const char* p_name, const char* p_mime, BOOLEAN ref_obj);
UINT8 BPP_CreateJob(const tBPP_ATTR_LIST* p_desc, BOOLEAN precise);
UINT8 BPP_GetPrAttrs(UINT32 attr_mask, tBPP_CHNL chnl);
UINT8 BPP_GetJobAttrs(UINT32 attr_mask, UINT32 job_id, tBPP_CHNL chnl);
UINT8 BPP_AbortDoc(UINT32 job_id, tBPP_CHNL chnl);
UINT8 BPP_GetEvent(UINT32 job_id);
UINT8 BPP_GetMargin(const char* p_media_size, UINT16 media_type);
UINT8 BPP_FreePrAttrMem(BOOLEAN free_flag, tBPP_CHNL chnl);

// Printer.
UINT8 BPP_StartPrinter(const tBPP_PR_START* p_start);
UINT8 BPP_StopPrinter(void);
UINT8 BPP_PrClose(UINT8 handle);
UINT8 BPP_Password(UINT8 handle, const char* p_pswd, const char* p_uid);
UINT8 BPP_CreateJobRsp(UINT8 handle, UINT32 job_id, UINT16 status);
UINT8 BPP_CreatePreciseJobRsp(UINT8 handle, UINT32 job_id, UINT16 status);
UINT8 BPP_CancelJobRsp(UINT8 handle, tBPP_CHNL chnl, UINT32 job_id, UINT16 status);
UINT8 BPP_GetPrAttrsRsp(UINT8 handle, tBPP_CHNL chnl, const tBPP_ATTR_LIST* p_list, UINT16 status);
UINT8 BPP_GetJobAttrsRsp(UINT8 handle, tBPP_CHNL chnl, UINT32 job_id, const tBPP_ATTR_LIST* p_list,
                         UINT16 status);
UINT8 BPP_GetEventRsp(UINT8 handle, const tBPP_ATTR_LIST* p_list, UINT16 status);
UINT8 BPP_GetMarginsRsp(UINT8 handle, const char* p_margins, UINT16 status);
UINT8 BPP_NameRsp(UINT8 handle, const char* p_name, UINT8 rsp_code);
UINT8 BPP_GetRefObjRsp(const char* p_name);
UINT8 BPP_ConRefObjService(UINT8 handle);
UINT8 BPP_DisconRefObjService(UINT8 handle);
UINT8 BPP_GetRefObj(UINT8 handle, const char* p_name, const char* p_obj, UINT32 offset,
                    UINT32 count, BOOLEAN size_flag);
UINT8 BPP_Abort(UINT8 handle);
