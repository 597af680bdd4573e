// Printing protocol layer: API messages, control blocks and routing shared by
// the sender and the printer roles.
#pragma once
#include "bpp_api.h"
#include "bpp_psp.h"
#include "bpp_ssp.h"
#include "bt_trace.h"
#include "obx_api.h"

#define BPP_TRACE_WARNING(...) \
  BT_TRACE(bpp_trace_level, TRACE_LAYER_BPP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define BPP_TRACE_EVENT(...) \
  BT_TRACE(bpp_trace_level, TRACE_LAYER_BPP, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define BPP_TRACE_DEBUG(...) \
  BT_TRACE(bpp_trace_level, TRACE_LAYER_BPP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

// Sender class (also the printer's referenced-objects client).
#define BPP_CL_CI_OPEN_EVT 0x6201
#define BPP_CL_CI_READ_EVT 0x6202
#define BPP_CL_CI_WRITE_EVT 0x6203
#define BPP_CL_OBX_CONN_RSP_EVT 0x6204
#define BPP_CL_OBX_PASSWORD_EVT 0x6205
#define BPP_CL_OBX_CLOSE_EVT 0x6206
#define BPP_CL_OBX_EVT 0x6207
#define BPP_CL_CLOSE_CMPL_EVT 0x6208
#define BPP_CL_API_START_EVT 0x6209
#define BPP_CL_API_STOP_EVT 0x620A
#define BPP_CL_API_AUTHRSP_EVT 0x620B
#define BPP_CL_API_PUT_EVT 0x620C
#define BPP_CL_API_GET_EVT 0x620D
#define BPP_CL_API_ABORT_EVT 0x620E
#define BPP_CL_SDP_DONE_EVT 0x620F
#define BPP_CL_SEND_ABORT_EVT 0x6210
#define BPP_CL_API_FREE_MEM_EVT 0x6211
#define BPP_CL_LAST_EVT 0x6212

// Printer class.
#define BPP_SR_CI_OPEN_EVT 0x6101
#define BPP_SR_CI_READ_EVT 0x6102
#define BPP_SR_CI_WRITE_EVT 0x6103
#define BPP_SR_OBX_CONN_EVT 0x6104
#define BPP_SR_OBX_PASSWORD_EVT 0x6105
#define BPP_SR_OBX_CLOSE_EVT 0x6106
#define BPP_SR_OBX_REQ_EVT 0x6107
#define BPP_SR_CLOSE_CMPL_EVT 0x6108
#define BPP_SR_API_START_EVT 0x6109
#define BPP_SR_API_STOP_EVT 0x610A
#define BPP_SR_API_PSWD_EVT 0x610B
#define BPP_SR_API_GET_RSP_EVT 0x610C
#define BPP_SR_API_PUT_RSP_EVT 0x610D
#define BPP_SR_LAST_EVT 0x610E

// Channels; handle 4 is "no instance" (the sender's own channels, setup).
#define BPP_CHNL_JOB 1
#define BPP_CHNL_STATUS 2
#define BPP_CHNL_REF_OBJ 3
#define BPP_HANDLE_NONE 4
#define BPP_MAX_INST 3

#define BPP_SOAP_REF_OBJ 20  // printer answer: file of a referenced object

// Setup operations of the printer class.
#define BPP_SETUP_START 0
#define BPP_SETUP_STOP 1

#define BPP_NO_BUF 4
#define BPP_CREATE_NO_BUF 7

#define BPP_PSWD_MAX 16
#define BPP_UID_MAX 30
#define BPP_NAME_MAX 255

#define BPP_MTU 8065
#define BPP_REF_NAME_MAX 200
#define BPP_SDP_DB_SIZE 600

#define BPP_SRV_JOB 0
#define BPP_SRV_STATUS 1
#define BPP_SRV_REF_OBJ 2
#define BPP_SRV_REF_PRINT 3

// Device-manager security ids.
#define BPP_SEC_ID_JOB 22
#define BPP_SEC_ID_STATUS 23
#define BPP_SEC_ID_REF_CL 24
#define BPP_SEC_ID_REF_SR 6

extern const char bpp_ref_obj_type[];
extern const char bpp_ref_srv_name[];
// OBEX target of a channel (job, status, referenced objects): 16 bytes.
const tOBX_TARGET* bpp_chnl_target(UINT8 chnl);
// A received Target names the channel's service: its 16-bit UUID (2
// bytes), the first 4 or all 16 bytes of the 128-bit form.
BOOLEAN bpp_target_match(const UINT8* p_t, UINT16 len, UINT8 chnl);

typedef struct {
  BT_HDR hdr;
  tBPP_SND_START start;
} tBPP_SND_START_MSG;

typedef struct {
  BT_HDR hdr;
  UINT8 setup_op;
  tBPP_PR_START start;
} tBPP_PR_SETUP_MSG;

// Password answers of both roles; the texts follow the record.
typedef struct {
  BT_HDR hdr;
  UINT8 pswd_len;
  UINT8 uid_len;
  char* p_pswd;
  char* p_uid;
} tBPP_AUTH_MSG;

typedef struct {
  BT_HDR hdr;
  UINT32 job_id;
  BOOLEAN ref_obj;
  char* p_name;
  char* p_mime;
} tBPP_PUT_MSG;

// One SOAP request or answer, or a referenced-object request or answer.
typedef struct {
  BT_HDR hdr;
  tBPP_SOAP_OP op;
  UINT16 op_status;
  tBPP_ATTR_LIST list;  // owned by the message (freed after routing)
  UINT32 job_id;
  UINT32 attr_mask;
  char* p_text;  // media size (GetMargins), margins, file name
  UINT16 media_type;
  char* p_obj;  // name of a referenced object as the document gives it
  UINT32 offset;
  UINT32 count;
  BOOLEAN size_flag;
} tBPP_API_SOAP_MSG;

typedef struct {
  BT_HDR hdr;
  UINT8 rsp_code;
  char name[BPP_NAME_MAX + 1];
} tBPP_NAME_MSG;

typedef struct {
  BT_HDR hdr;
  BOOLEAN free_flag;
} tBPP_FREE_MSG;

// Start of the sender's referenced-objects service.
typedef struct {
  BT_HDR hdr;
  UINT8 scn;
  UINT8 app_id;
} tBPP_REF_START_MSG;

// Result of an SDP search for a client channel.
typedef struct {
  BT_HDR hdr;
  UINT16 status;
  UINT8 scn;
} tBPP_SDP_DONE_MSG;

// Client channel block.
#define BPP_CL_ST_FREE 0
#define BPP_CL_ST_IDLE 1
#define BPP_CL_ST_W4_CONN 2
#define BPP_CL_ST_CONN 3
#define BPP_CL_ST_CLOSING 4

struct tBPP_SND_CB;
struct tBPP_PR_CB;

typedef struct {
  UINT8* p_db;
  INT32 fd;
  UINT32 file_size;
  char* p_name;
  UINT16 obx_handle;
  UINT8 chnl;
  UINT8 handle;
  UINT8 op;  // 0 none, 0x80 document Put, other Get
  BD_ADDR peer_addr;
  UINT8 put_rsp;
  UINT8 state;
  UINT8 srv_kind;
  UINT8 sec_mask;
  tBPP_SSP_CB ssp;
  tBPP_SSB_STATE ssb;
  tBPP_PKT pkt;
  tBPP_API_SOAP_MSG* p_req;
  UINT16 attr_cont;
  UINT8 flags;
  UINT8 next_attr;
  UINT16 head_mask;
  UINT32 req_mask;
  void* p_owner;
  tBPP_CBACK* p_cback;
  const UINT8* p_app_id;
  UINT32 bytes_sent;  // of the document being sent
} tBPP_CL_CB;

#define BPP_SR_ST_FREE 0
#define BPP_SR_ST_LISTEN 1
#define BPP_SR_ST_W4_AUTH 2
#define BPP_SR_ST_CONN 3
#define BPP_SR_ST_CLOSING 4

typedef struct {
  INT32 fd;
  BD_ADDR peer_addr;
  UINT16 obx_handle;
  UINT8 handle;
  UINT8 scn;
  UINT8 chnl;
  UINT8 state;
  UINT32 obj_size;
  UINT32 obj_offset;
  UINT32 obj_count;
  char* p_name;
  tBPP_ISP_CB isp;
  tXML_PARSER_STATE xml;
  tBPP_SOAP_REQ req;
  tBPP_PKT pkt;
  tBPP_PSB_STATE psb;
  tBPP_API_SOAP_MSG* p_rsp;
  UINT16 op_status;
  UINT8 flags;
  UINT8 next_attr;
  UINT16 head_mask;
  void* p_owner;
  tBPP_CBACK* p_cback;
  const UINT8* p_app_id;
  UINT32 total_sent;
} tBPP_SR_CB;

struct tBPP_SND_CB {
  tBPP_FS_CBACKS fs;
  tBPP_CBACK* p_cback;
  tBPP_CL_CB job;
  tBPP_SR_CB ref_obj;
  tBPP_CL_CB status;
  BOOLEAN ref_obj_running;
  BOOLEAN size_asked;
  UINT8 app_id;
  UINT16 sdp_uuid;
  UINT32 ref_obj_record;
  UINT8 ref_obj_scn;
  tBPP_SSP_CB* p_pr_attr;
};

typedef struct {
  tBPP_SR_CB job;
  tBPP_CL_CB ref_obj;
} tBPP_PR_INST;

struct tBPP_PR_CB {
  tBPP_FS_CBACKS fs;
  tBPP_CBACK* p_cback;
  tBPP_PR_INST inst[BPP_MAX_INST];
  tBPP_SR_CB status[BPP_MAX_INST];
  UINT8 sdp_slot[BPP_MAX_INST];
  UINT8 job_scn;
  UINT8 status_scn;
  UINT16 sdp_uuid;
  UINT8 stop_mask;
  UINT8 n_inst;
  UINT8 app_id;
  UINT8 trace_level;
};

extern tBPP_SND_CB bpp_snd_cb;
extern tBPP_PR_CB bpp_cb;

// Machines of both roles (the routing hands them one message each).
void bpp_cl_sm_execute(tBPP_CL_CB* p_cb, UINT16 event, BT_HDR* p_msg);
void bpp_sr_sm_execute(tBPP_SR_CB* p_cb, UINT16 event, BT_HDR* p_msg);
void bpp_job_clt_start(BT_HDR* p_msg);
void bpp_sts_clt_start(BT_HDR* p_msg);
void bpp_pr_setup(UINT8 op, BT_HDR* p_msg);
// Zeroes a client block that is no longer used (its buffers freed).
void bpp_cl_reset(tBPP_CL_CB* p_cb);
void bpp_ref_obj_srv_start(BT_HDR* p_msg);

// File result events: class | code, with the instance and the channel above.
UINT16 bpp_ci_event(UINT16 cls_evt, UINT8 handle, UINT8 chnl);
// Rebuilds a file result event in place: true when it was one.
BOOLEAN bpp_decode_ci_event(BT_HDR* p_msg, UINT16 last);

UINT8 bpp_find_cl_by_obx(UINT16 obx_handle);
UINT8 bpp_find_snd_chnl_by_obx(UINT16 obx_handle);
tBPP_SR_CB* bpp_find_sr_by_obx(UINT16 obx_handle, UINT8* p_idx);
void bpp_close_fd(INT32* p_fd, const tBPP_FS_CBACKS* p_fs, UINT8 app_id);
void bpp_int_trace_soap(char* p_text, UINT16 len);

// Copies an attribute record into message-owned buffers (items always,
// texts when the caller has no storage of its own): false when no buffer.
BOOLEAN bpp_copy_attr_list(tBPP_ATTR_LIST* p_dst, const tBPP_ATTR_LIST* p_src);
void bpp_free_attr_list(tBPP_ATTR_LIST* p_list);
// Builds and posts one SOAP message: class 0x62 for handle 4, else 0x61.
UINT8 bpp_send_soap_msg(UINT8 handle, UINT8 chnl, tBPP_SOAP_OP op, UINT16 op_status,
                        const tBPP_ATTR_LIST* p_list, UINT32 job_id, UINT32 attr_mask,
                        const char* p_text);
