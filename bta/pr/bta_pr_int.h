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
  // Handled by the printing-protocol path.
  BTA_PR_BP_CANCEL_STATUS_EVT,
  BTA_PR_BP_CI_READ_EVT,
  BTA_PR_BP_CI_OPEN_EVT,
  BTA_PR_BP_REF_OBJ_RSP_EVT,
  BTA_PR_BP_TIMER_EVT,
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

struct tBTA_PR_CB;
// The imaging operations, in slot order.
typedef void (*tBTA_PR_BI_ACT)(struct tBTA_PR_CB* p_cb, BT_HDR* p_msg);
#define BTA_PR_BI_SND_PART 0
#define BTA_PR_BI_DEREGISTER 1
#define BTA_PR_BI_REGISTER 2
#define BTA_PR_BI_FREE_XML 3
#define BTA_PR_BI_AUTH_RSP 4
#define BTA_PR_BI_NUM_ACT 5

typedef struct {
  const tBTA_PR_BI_ACT* p_bi_action;  // imaging operations
  UINT8 bi_supported;
  UINT8 bp_supported;  // a printing-protocol sender is linked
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
  BOOLEAN has_bi_desc, has_job_params;
  tBTA_PR_BIP_DESC bi_desc;
  tBTA_PR_BPP_PARAMS job_params;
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

// The printing-protocol sub-record.
#define BTA_PR_BP_PEND_NONE 0
#define BTA_PR_BP_PEND_DOC 5
#define BTA_PR_BP_PEND_PR_ATTR 7
#define BTA_PR_BP_PEND_CREATE 8
#define BTA_PR_BP_PEND_JOB_ATTR 9
#define BTA_PR_BP_PEND_CANCEL 10
typedef struct {
  tBTA_PR_BP_ATTR* p_caps;
  void* p_attr_rsp;
  TIMER_LIST_ENT timer;
  UINT32 job_id;
  UINT16 fs_evt;  // the sender's file result event
  BOOLEAN doc_active;
  BOOLEAN polling;
  BOOLEAN ref_obj;
  BOOLEAN cancel_pending;
  BOOLEAN auth_tried;
  UINT8 result;
  UINT8 n_conn;
  UINT16 pending;
  UINT32 bytes_sent;
  UINT8 idle_count;  // printing reports with an idle printer in a row
  BOOLEAN active;    // the sender was started
} tBTA_PR_BP_CB;

typedef struct tBTA_PR_CB {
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
  UINT8 bis_handle;
  char mime[BTA_PR_MIME_LEN + 1];
  BOOLEAN xml_flag;     // the printer listed the +xml form
  BOOLEAN vers_checked;
  BOOLEAN has_job_params;
  char jpeg_ver[7];
  char gif_ver[7];
  char* p_other_fmts;  // comma-separated MIME types the table does not know
  tBTA_PR_BIP_DESC* p_bi_desc;
  tBTA_PR_BPP_PARAMS job_params;
  void* p_bi_caps;  // the imaging capabilities (tBIP_IMG_CAPS)
  UINT16 bi_features;  // imaging features of the printer being tried
  tBTA_PR_BP_CB bp;
} tBTA_PR_CB;
extern tBTA_PR_CB bta_pr_cb;

BOOLEAN bta_pr_hdl_event(BT_HDR* p_msg);
void bta_pr_sm_execute(BT_HDR* p_msg);
void bta_pr_simple_event(UINT16 event, UINT8 rsp_code = 0);
void bta_pr_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                      tOBX_EVT_PARAM param, BT_HDR* p_pkt);
// ---- Utilities ----
tBTA_PR_STATUS bta_pr_convert_obx_to_pr_status(UINT8 rsp_code);
// The format mask of a comma-separated MIME-type list (lowered in place).
UINT32 bta_pr_get_xhtml_doc_fmts(char* p_text, UINT16 max_len);
UINT32 bta_pr_get_opp_doc_fmts(const UINT8* p_list, UINT16 len);
// 1 when the document (its first bytes) may be sent, 0 when it is newer than the printer.
UINT8 bta_pr_chk_fmt_vers(tBTA_PR_CB* p_cb, const UINT8* p_data, UINT16 len);
const char* bta_bp_get_header(void);
UINT8 bta_pr_send_put_req(tBTA_PR_CB* p_cb, BOOLEAN first);
UINT8 bta_pr_service_already_found(tBTA_PR_CB* p_cb, UINT8 service_id, UINT8* p_idx);
// The format bit a print job needs.
UINT32 bta_pr_wanted_bit(const tBTA_PR_CB* p_cb);

// ---- Printing-protocol path ----
typedef struct {
  const UINT8* p_bd_addr;
  UINT8 sec_mask;
  UINT8 scn;
  UINT8 app_id;
} tBTA_PR_BP_START;
void bta_bp_start_sender(void* p_unused, const tBTA_PR_BP_START* p_start);
void bta_bp_auth_rsp(const UINT8* p_pswd, UINT8 pswd_len, const UINT8* p_uid, UINT8 uid_len);
void bta_bp_cancel_job(tBTA_PR_BP_CB* p_bp);
void bta_bp_handle_evt(BT_HDR* p_msg);
void bta_bp_free(void);
void bta_pr_bpc_cback(UINT8 handle, UINT8 chnl, UINT8 event, void* p_data);

// ---- Imaging path ----
extern const tBTA_PR_BI_ACT bta_pr_bi_action[BTA_PR_BI_NUM_ACT];
void bta_pr_bic_cback(UINT8 event, void* p_data);
void bta_pr_bis_cback(UINT8 event, void* p_data);
// The register message of the imaging path: the printer's imaging features.
typedef struct {
  BT_HDR hdr;
  UINT16 features;
} tBTA_PR_BI_REG_MSG;

// Reads an IEEE 1284 device id attribute (a 16-bit length, then the text).
void bta_pr_parse_1284_str(const UINT8* p_val, UINT16 attr_len, tBTA_PR_1284_ID* p_id);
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
void bta_pr_process_bp_evt(BT_HDR* p);
