// Printing client: control block, internal events and messages.
#pragma once
#include "bta_fs_co_api.h"
#include "bta_pr_api.h"
#include "bta_sys_api.h"
#include "obx_api.h"
#include "sdp_api.h"

enum {
  BTA_PR_API_DISABLE_EVT = BTA_ID_PR << 8,
  BTA_PR_API_CLOSE_EVT,
  BTA_PR_API_GETCAPS_EVT,
  BTA_PR_API_PRINT_EVT,
  BTA_PR_API_AUTHRSP_EVT,
  BTA_PR_SDP_OK_EVT,
  BTA_PR_SDP_NEXT_EVT,
  BTA_PR_SDP_FAIL_EVT,
  BTA_PR_CI_READ_EVT,
  BTA_PR_CI_OPEN_EVT,
  BTA_PR_OBX_CONN_RSP_EVT,
  BTA_PR_OBX_ABORT_RSP_EVT,
  BTA_PR_OBX_TOUT_EVT,
  BTA_PR_OBX_PASSWORD_EVT,
  BTA_PR_OBX_CLOSE_EVT,
  BTA_PR_OBX_PUT_RSP_EVT,
  BTA_PR_OBX_CMPL_EVT,
  BTA_PR_CLOSE_CMPL_EVT,
  BTA_PR_DISABLE_CMPL_EVT,
  BTA_PR_BP_ACTIVE_EVT,
  BTA_PR_BP_INACTIVE_EVT,
  BTA_PR_API_ENABLE_EVT,
};

enum { BTA_PR_IDLE_ST = 0, BTA_PR_W4_CONN_ST, BTA_PR_CONN_ST, BTA_PR_CLOSING_ST };

#define BTA_PR_OP_NONE 0
#define BTA_PR_OP_GETCAPS 1
#define BTA_PR_OP_PRINT 2

#define BTA_PR_PKT_SIZE 8065
#define BTA_PR_DISC_SIZE 4112
#define BTA_PR_MAX_SVC 3
#define BTA_PR_MIME_LEN 59
#define BTA_PR_MAX_PATH 294
#define BTA_PR_SEC_SERVICE_ID 6
#define BTA_PR_NO_BI_HANDLE 3
// An SDP status of this module: nothing qualified.
#define BTA_PR_SDP_NONE 0xFFF0

typedef struct {
  const void* p_bi_action;  // imaging operations
  UINT8 bi_supported;
  UINT8 bp_supported;       // a printing-protocol sender is linked
} tBTA_PR_CFG;
extern const tBTA_PR_CFG bta_pr_cfg;
extern const tBTA_PR_CFG* p_bta_pr_cfg;

typedef struct {
  UINT8 service_id;
  UINT8 scn;
  UINT32 formats;
  UINT16 bi_features;
  UINT8 char_rep[16];
  UINT8 status_scn;
  UINT8 color;
  UINT8 enhanced;
  UINT8 reserved;
  tBTA_PR_1284_ID id_1284;
} tBTA_PR_FOUND_SVC;

typedef struct {
  BT_HDR hdr;
  tBTA_PR_CBACK* p_cback;
  UINT8 sec_mask;
  UINT8 app_id;
} tBTA_PR_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT32 services;
  tBTA_PR_FMT format;
  char mime[BTA_PR_MIME_LEN + 1];
  char path[BTA_PR_MAX_PATH + 1];
  UINT8 password[16];
  UINT8 password_len;
  UINT8 userid[30];
  UINT8 userid_len;
} tBTA_PR_API_REQ;

typedef struct {
  BT_HDR hdr;
  UINT16 status;
  tBTA_PR_FOUND_SVC svc;
} tBTA_PR_SDP_RESULT;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_API_EVENT obx_event;
  UINT8 rsp_code;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
} tBTA_PR_OBX_EVT;

typedef struct {
  UINT8 oper;
  tBTA_PR_CBACK* p_cback;
  char* p_name;
  tSDP_DISC_DB* p_db;
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 room;
  int fd;
  UINT32 obj_size;
  UINT32 left;
  UINT8 svc_id[BTA_PR_MAX_SVC];
  UINT16 svc_uuid[BTA_PR_MAX_SVC];
  UINT8 svc_count;
  UINT8 svc_idx;
  BD_ADDR found_peer;
  tBTA_PR_FOUND_SVC found[BTA_PR_MAX_SVC];
  UINT8 found_count;
  tOBX_HANDLE obx_handle;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 state;
  tBTA_PR_FMT format;
  UINT8 image_fmt;
  UINT8 app_id;
  tBTA_PR_STATUS status;
  BOOLEAN cout_active;
  BOOLEAN req_pending;
  BOOLEAN disabling;
  BOOLEAN enabled;
  UINT8 scn;
  UINT8 bi_handle;
  char mime[BTA_PR_MIME_LEN + 1];
} tBTA_PR_CB;
extern tBTA_PR_CB bta_pr_cb;

BOOLEAN bta_pr_hdl_event(BT_HDR* p_msg);
void bta_pr_sm_execute(BT_HDR* p_msg);
void bta_pr_simple_event(UINT16 event, UINT8 rsp_code = 0);
void bta_pr_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                      tOBX_EVT_PARAM param, BT_HDR* p_pkt);
// Reads an IEEE 1284 device id attribute (a 16-bit length, then the text).
void bta_pr_parse_1284_str(const UINT8* p_val, UINT16 attr_len, tBTA_PR_1284_ID* p_id);
// The format bits of an object push supported-formats list.
UINT32 bta_pr_opp_formats(const UINT8* p_list, UINT16 len);
// Image sub-format of a path by its extension: 0 JPEG, 1 GIF, 2 other.
UINT8 bta_pr_image_fmt(const char* p_path);

void bta_pr_enable(BT_HDR* p);
void bta_pr_set_disable(BT_HDR* p);
void bta_pr_initialize(BT_HDR* p);
void bta_pr_init_getcaps(BT_HDR* p);
void bta_pr_init_print(BT_HDR* p);
void bta_pr_find_service(BT_HDR* p);
void bta_pr_free_db(BT_HDR* p);
void bta_pr_start_client(BT_HDR* p);
void bta_pr_sdp_next(BT_HDR* p);
void bta_pr_stop_client(BT_HDR* p);
void bta_pr_send_part(BT_HDR* p);
void bta_pr_send_authrsp(BT_HDR* p);
void bta_pr_ci_read(BT_HDR* p);
void bta_pr_ci_open(BT_HDR* p);
void bta_pr_obx_conn_rsp(BT_HDR* p);
void bta_pr_free_pkt(BT_HDR* p);
void bta_pr_abort_rsp(BT_HDR* p);
void bta_pr_obx_password(BT_HDR* p);
void bta_pr_close(BT_HDR* p);
void bta_pr_put_rsp(BT_HDR* p);
void bta_pr_trans_cmpl(BT_HDR* p);
void bta_pr_close_complete(BT_HDR* p);
