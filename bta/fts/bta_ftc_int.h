// File transfer client: control block, internal events and messages.
#pragma once
#include "bta_fs_co_api.h"
#include "bta_ftc_api.h"
#include "bta_sys_api.h"
#include "obx_api.h"
#include "sdp_api.h"

enum {
  BTA_FTC_API_DISABLE_EVT = BTA_ID_FTC << 8,
  BTA_FTC_API_OPEN_EVT,
  BTA_FTC_API_CLOSE_EVT,
  BTA_FTC_API_PUTFILE_EVT,
  BTA_FTC_API_GETFILE_EVT,
  BTA_FTC_API_LISTDIR_EVT,
  BTA_FTC_API_CHDIR_EVT,
  BTA_FTC_API_MKDIR_EVT,
  BTA_FTC_API_REMOVE_EVT,
  BTA_FTC_API_AUTHRSP_EVT,
  BTA_FTC_API_ABORT_EVT,
  BTA_FTC_API_ACTION_EVT,
  BTA_FTC_OBX_ACTION_RSP_EVT,
  BTA_FTC_CI_SESSION_EVT,
  BTA_FTC_SDP_OK_EVT,
  BTA_FTC_SDP_FAIL_EVT,
  BTA_FTC_SDP_NEXT_EVT,
  BTA_FTC_CI_WRITE_EVT,
  BTA_FTC_CI_READ_EVT,
  BTA_FTC_CI_OPEN_EVT,
  BTA_FTC_OBX_CONN_RSP_EVT,
  BTA_FTC_OBX_ABORT_RSP_EVT,
  BTA_FTC_OBX_TOUT_EVT,
  BTA_FTC_OBX_PASSWORD_EVT,
  BTA_FTC_OBX_CLOSE_EVT,
  BTA_FTC_OBX_PUT_RSP_EVT,
  BTA_FTC_OBX_GET_RSP_EVT,
  BTA_FTC_OBX_SETPATH_RSP_EVT,
  BTA_FTC_OBX_CMPL_EVT,
  BTA_FTC_CLOSE_CMPL_EVT,
  BTA_FTC_DISABLE_CMPL_EVT,
  BTA_FTC_RSP_TOUT_EVT,
  BTA_FTC_NUM_SM_EVT = BTA_FTC_RSP_TOUT_EVT - (BTA_ID_FTC << 8) + 1,
  BTA_FTC_API_ENABLE_EVT = (BTA_ID_FTC << 8) | 0x20,
  BTA_FTC_AMP_EVT,
  BTA_FTC_BREDR_EVT,
  BTA_FTC_API_SWITCH_MODE_EVT,
};
static_assert(BTA_FTC_RSP_TOUT_EVT == ((BTA_ID_FTC << 8) | 31), "event numbers");

enum {
  BTA_FTC_IDLE_ST = 0,
  BTA_FTC_W4_CONN_ST,
  BTA_FTC_CONN_ST,
  BTA_FTC_SUSPENDING_ST,
  BTA_FTC_CLOSING_ST
};

#define FTC_OP_NONE 0
#define FTC_OP_GET_FILE 1
#define FTC_OP_PUT_FILE 2
#define FTC_OP_DELETE 3
#define FTC_OP_GET_LIST 4
#define FTC_OP_MKDIR 5
#define FTC_OP_CHDIR 6
#define FTC_OP_COPY 7
#define FTC_OP_MOVE 8
#define FTC_OP_PERMISSION 9

#define FTC_ABORT_REQ_NOT_SENT 0x1
#define FTC_ABORT_REQ_SENT 0x2
#define FTC_ABORT_RSP_RCVD 0x4
#define FTC_ABORT_COMPLETED (FTC_ABORT_REQ_SENT | FTC_ABORT_RSP_RCVD)

// Inside the module: an internal failure.
#define BTA_FTC_RSP_INTERNAL 0xFF

#define BTA_FTC_MTU 8065
#define BTA_FTC_CONN_PKT 660
#define BTA_FTC_DISC_SIZE 400
#define BTA_FTC_SEC_SERVICE_ID 7
#define BTA_FTC_MAX_NAME 294  // the longest path without its NUL
#define BTA_FTC_NO_BI_HANDLE 3

#define BTA_FTC_SERVICE_FTP 8
#define BTA_FTC_SERVICE_PBAP 22
#define BTA_FTC_SERVICE_OPP 7
#define BTA_FTC_SERVICE_BIP 13

// Settings of the client in the file transfer configuration.
typedef struct {
  const void* p_bi_action;  // imaging-client operations; none: no image push
  BOOLEAN auto_file_list;   // list the new folder after a change
  BOOLEAN sdp_register;
  const char* client_name;
  INT32 abort_tout;
  INT32 stop_tout;
  INT32 suspend_tout;
} tBTA_FTC_CFG;
extern const tBTA_FTC_CFG bta_ftc_cfg;
extern const tBTA_FTC_CFG* p_bta_ftc_cfg;

typedef struct {
  BT_HDR hdr;
  tBTA_FTC_CBACK* p_cback;
  UINT8 app_id;
} tBTA_FTC_API_ENABLE;

// Every application request: the names are copies at the end of the message.
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT32 services;
  UINT8 sec_mask;
  UINT8 srm;
  UINT8 flag;  // suspend, up, action or kind
  UINT8 perms[3];
  tBTA_FTC_PB_PARAM param;
  BOOLEAN has_param;
  char* p_name;
  char* p_name2;
} tBTA_FTC_API_REQ;

typedef struct {
  BT_HDR hdr;
  UINT8 scn;
  UINT16 psm;
  UINT16 version;
} tBTA_FTC_SDP_OK;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  UINT8 rsp_code;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
  tOBX_API_EVENT obx_event;
} tBTA_FTC_OBX_EVT;

typedef struct {
  tBTA_FTC_CBACK* p_cback;
  tSDP_DISC_DB* p_db;
  UINT32 sdp_handle;
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 offset;
  UINT16 room;
  BOOLEAN final;
  TIMER_LIST_ENT rsp_timer;
  UINT32 services;
  int fd;
  UINT32 obj_size;
  UINT16 peer_mtu;
  UINT16 sdp_service;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT8 sec_mask;
  UINT8 state;
  UINT8 obx_oper;
  UINT8 aborting;
  UINT8 app_id;
  UINT8 pb_kind;
  BOOLEAN first_req;
  BOOLEAN cout_active;
  BOOLEAN disabling;
  BOOLEAN int_abort;
  BOOLEAN is_enabled;
  BOOLEAN req_pending;
  BOOLEAN sdp_pending;
  UINT16 version;
  UINT8 srm;
  tBTA_FTC_STATUS status;  // of the close
  UINT8 pm_state;          // 0 busy, 1 idle, 2 high-speed
  UINT8 switch_mode;
  BOOLEAN created;  // the get made the local file
  char name[BTA_FTC_MAX_NAME + 1];  // local file of a get or put
} tBTA_FTC_CB;
extern tBTA_FTC_CB bta_ftc_cb;

// The device manager, resolved where the daemon is linked.
UINT8 BTA_DmNeedAmp(UINT32 size);

// Events whose message holds an OBEX packet the module must free.
inline bool bta_ftc_carries_pkt(UINT16 e) {
  return e == BTA_FTC_OBX_ACTION_RSP_EVT ||
         (e >= BTA_FTC_OBX_CONN_RSP_EVT && e <= BTA_FTC_OBX_SETPATH_RSP_EVT);
}

BOOLEAN bta_ftc_hdl_event(BT_HDR* p_msg);
void bta_ftc_sm_execute(BT_HDR* p_msg);
void bta_ftc_simple_event(UINT16 event, UINT8 rsp_code = 0);
tBTA_FTC_STATUS bta_ftc_convert_obx_to_ftc_status(UINT8 code);
void bta_ftc_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                       tOBX_EVT_PARAM param, BT_HDR* p_pkt);
void bta_ftc_enable(BT_HDR* p);

// Actions (the message that runs them).
void bta_ftc_init_open(BT_HDR* p);
void bta_ftc_init_close(BT_HDR* p);
void bta_ftc_init_putfile(BT_HDR* p);
void bta_ftc_init_getfile(BT_HDR* p);
void bta_ftc_listdir(BT_HDR* p);
void bta_ftc_chdir(BT_HDR* p);
void bta_ftc_mkdir(BT_HDR* p);
void bta_ftc_remove(BT_HDR* p);
void bta_ftc_send_authrsp(BT_HDR* p);
void bta_ftc_abort(BT_HDR* p);
void bta_ftc_api_action(BT_HDR* p);
void bta_ftc_obx_action_rsp(BT_HDR* p);
void bta_ftc_ci_write(BT_HDR* p);
void bta_ftc_ci_read(BT_HDR* p);
void bta_ftc_ci_open(BT_HDR* p);
void bta_ftc_ci_resume(BT_HDR* p);
void bta_ftc_obx_conn_rsp(BT_HDR* p);
void bta_ftc_obx_sess_rsp(BT_HDR* p);
void bta_ftc_suspended(BT_HDR* p);
void bta_ftc_obx_abort_rsp(BT_HDR* p);
void bta_ftc_obx_password(BT_HDR* p);
void bta_ftc_obx_timeout(BT_HDR* p);
void bta_ftc_obx_put_rsp(BT_HDR* p);
void bta_ftc_obx_get_rsp(BT_HDR* p);
void bta_ftc_obx_setpath_rsp(BT_HDR* p);
void bta_ftc_trans_cmpl(BT_HDR* p);
void bta_ftc_stop_client(BT_HDR* p);
void bta_ftc_close(BT_HDR* p);
void bta_ftc_close_complete(BT_HDR* p);
void bta_ftc_set_disable(BT_HDR* p);
void bta_ftc_initialize(BT_HDR* p);
void bta_ftc_find_service(BT_HDR* p);
void bta_ftc_start_client(BT_HDR* p);
void bta_ftc_free_db(BT_HDR* p);
void bta_ftc_ignore_obx(BT_HDR* p);
void bta_ftc_rsp_timeout(BT_HDR* p);
void bta_ftc_bic_put(BT_HDR* p);
void bta_ftc_bic_abort(BT_HDR* p);
