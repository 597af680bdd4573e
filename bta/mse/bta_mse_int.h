// Message access server: internal events, messages and control blocks.
#pragma once
#include "bta_mse_co.h"
#include "bta_sys_api.h"
#include "obx_api.h"
#include "sdp_api.h"

enum : UINT16 {
  BTA_MSE_INT_CLOSE_EVT = BTA_ID_MSE << 8,
  BTA_MSE_API_ACCESSRSP_EVT,
  BTA_MSE_API_UPD_IBX_RSP_EVT,
  BTA_MSE_API_SET_NOTIF_REG_RSP_EVT,
  BTA_MSE_INT_START_EVT,
  BTA_MSE_CI_GET_FENTRY_EVT,
  BTA_MSE_CI_GET_ML_INFO_EVT,
  BTA_MSE_CI_GET_ML_ENTRY_EVT,
  BTA_MSE_CI_GET_MSG_EVT,
  BTA_MSE_CI_PUSH_MSG_EVT,
  BTA_MSE_CI_DEL_MSG_EVT,
  BTA_MSE_MA_OBX_CONN_EVT,
  BTA_MSE_MA_OBX_DISC_EVT,
  BTA_MSE_MA_OBX_ABORT_EVT,
  BTA_MSE_MA_OBX_CLOSE_EVT,
  BTA_MSE_MA_OBX_PUT_EVT,
  BTA_MSE_MA_OBX_GET_EVT,
  BTA_MSE_MA_OBX_SETPATH_EVT,
  BTA_MSE_CLOSE_CMPL_EVT,
  BTA_MSE_MN_INT_OPEN_EVT,
  BTA_MSE_MN_INT_CLOSE_EVT,
  BTA_MSE_MN_SDP_OK_EVT,
  BTA_MSE_MN_SDP_FAIL_EVT,
  BTA_MSE_MN_OBX_CONN_RSP_EVT,
  BTA_MSE_MN_OBX_PUT_RSP_EVT,
  BTA_MSE_MN_OBX_CLOSE_EVT,
  BTA_MSE_MN_OBX_TOUT_EVT,
  BTA_MSE_MN_CLOSE_CMPL_EVT,
  BTA_MSE_API_SEND_NOTIF_EVT,
  BTA_MSE_API_MN_ABORT_EVT,
  BTA_MSE_MN_OBX_ABORT_RSP_EVT,
  BTA_MSE_MN_RSP_TOUT_EVT,
  BTA_MSE_MN_RSP0_TOUT_EVT,
  BTA_MSE_MN_RSP1_TOUT_EVT,
  BTA_MSE_MN_RSP2_TOUT_EVT,
  BTA_MSE_MN_RSP3_TOUT_EVT,
  BTA_MSE_MN_RSP4_TOUT_EVT,
  BTA_MSE_MN_RSP5_TOUT_EVT,
  BTA_MSE_MN_RSP6_TOUT_EVT,
  BTA_MSE_API_ENABLE_EVT,
  BTA_MSE_API_DISABLE_EVT,
  BTA_MSE_API_START_EVT,
  BTA_MSE_API_STOP_EVT,
  BTA_MSE_API_CLOSE_EVT,
  BTA_MSE_API_MA_CLOSE_EVT,
  BTA_MSE_API_MN_CLOSE_EVT,
};

enum : UINT8 {
  BTA_MSE_MA_IDLE_ST,
  BTA_MSE_MA_LISTEN_ST,
  BTA_MSE_MA_CONN_ST,
  BTA_MSE_MA_CLOSING_ST
};
enum : UINT8 {
  BTA_MSE_MN_IDLE_ST,
  BTA_MSE_MN_W4_CONN_ST,
  BTA_MSE_MN_CONN_ST,
  BTA_MSE_MN_CLOSING_ST
};

#define BTA_MSE_SERVICE_ID 44
#define BTA_MSE_DEFAULT_SEC 0x36
#define BTA_MSE_PKT_SIZE 8106
#define BTA_MSE_RSP_PKT_SIZE 660
#define BTA_MSE_HANDLE_TEXT_LEN 17
#define BTA_MSE_ML_WORK_LEN 4112
#define BTA_MSE_RPT_BUF_LEN 1536
#define BTA_MSE_MN_DISC_SIZE 500
#define BTA_MSE_UUID_SERVER 0x1132
#define BTA_MSE_UUID_NOTIF 0x1133
#define BTA_MSE_UUID_PROFILE 0x1134
// Internal: the step waits for the store's call-in, nothing is sent now.
#define BTA_MSE_WAIT_CI 0x26

// ---- Messages ----
typedef struct {
  BT_HDR hdr;
  tBTA_MSE_CBACK* p_cback;
  UINT8 app_id;
} tBTA_MSE_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  UINT8 mas_inst_id;
  char servicename[BTA_MSE_SERVICE_NAME_LEN + 1];
  char* p_root_path;  // storage at the end of the message
  UINT8 sec_mask;
  tBTA_MA_MSG_TYPE sup_msg_type;
} tBTA_MSE_API_START;

typedef struct {
  BT_HDR hdr;
  UINT8 mas_inst_id;
  BD_ADDR bd_addr;
} tBTA_MSE_API_INST;

typedef struct {
  BT_HDR hdr;
  UINT16 mas_session_id;
  tBTA_MSE_OPER oper;
  tBTA_MSE_ACCESS_TYPE rsp;
  char* p_path;
} tBTA_MSE_API_ACCESSRSP;

typedef struct {
  BT_HDR hdr;
  UINT16 mas_session_id;
  UINT8 status;
} tBTA_MSE_API_RSP;

typedef struct {
  BT_HDR hdr;
  UINT8 mas_instance_id;
  tBTA_MA_NOTIF_TYPE notif_type;
  tBTA_MA_MSG_HANDLE handle;
  char* p_folder;
  char* p_old_folder;
  tBTA_MA_MSG_TYPE msg_type;
  BD_ADDR except_bd_addr;
} tBTA_MSE_API_SEND_NOTIF;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM params;
  BT_HDR* p_pkt;
  tOBX_API_EVENT obx_event;
  UINT8 rsp_code;
} tBTA_MSE_OBX_EVT;

typedef struct {
  BT_HDR hdr;
  UINT16 mas_session_id;
  tBTA_MSE_STATUS status;
  UINT16 frag_len;
  UINT8 last;
  UINT8 frac_deliver;
  tBTA_MA_MSG_HANDLE handle;
} tBTA_MSE_CI_MSG;

typedef struct {
  BT_HDR hdr;
  UINT8 ccb_idx;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 scn;
} tBTA_MSE_MN_MSG;

typedef union {
  BT_HDR hdr;
  tBTA_MSE_API_ENABLE api_enable;
  tBTA_MSE_API_START api_start;
  tBTA_MSE_API_INST api_inst;
  tBTA_MSE_API_ACCESSRSP api_access;
  tBTA_MSE_API_RSP api_rsp;
  tBTA_MSE_API_SEND_NOTIF api_send_notif;
  tBTA_MSE_OBX_EVT obx_evt;
  tBTA_MSE_CI_MSG ci;
  tBTA_MSE_MN_MSG mn;
} tBTA_MSE_DATA;

// ---- Control blocks ----
typedef struct {
  // notification registration
  UINT8 notif_status_rcv;
  UINT8 notif_status;
  // push message
  tBTA_MSE_PUSH_MSG_PARAM push;
  UINT32 push_bytes;
  BOOLEAN rcv_folder, rcv_charset, rcv_transparent, rcv_retry;
  BOOLEAN first_push_pkt;
  // set message status
  char* p_handle_text;
  BOOLEAN rcv_handle, rcv_sts_ind, rcv_sts_val;
  tBTA_MA_MSG_HANDLE sts_handle;
  UINT8 sts_indicator;
  UINT8 sts_value;
  // set path
  char* p_new_path;
  char* p_sp_name;
  UINT8 sp_flags;
  // folder listing
  UINT16 fl_max_cnt;
  UINT16 fl_start_offset;
  UINT16 fl_cnt;
  tBTA_MSE_CO_FOLDER_ENTRY* p_fentry;
  // message listing
  tBTA_MSE_MSG_LIST_FILTER_PARAM ml_filter;
  char* p_ml_name;
  char* p_ml_path;
  tBTA_MSE_CO_MSG_LIST_ENTRY* p_ml_entry;
  tBTA_MSE_CO_MSG_LIST_INFO* p_ml_info;
  BOOLEAN ml_pending;
  UINT8* p_ml_frag;
  UINT16 ml_frag_offset;
  UINT16 ml_frag_left;
  // get message
  tBTA_MSE_GET_MSG_PARAM get;
  UINT8* p_frac_deliver;
  UINT32 get_bytes;
  UINT16 get_frag_len;
  BOOLEAN frac_pending;
  UINT8 frac_value;
  // packet in progress
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 body_len;
  UINT16 body_room;
  BOOLEAN end_of_body;
  // session
  char* p_cur_path;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  BOOLEAN cout_active;
  BOOLEAN aborting;
  BD_ADDR bd_addr;
  tBTA_MSE_OPER oper;
  UINT8 state;
} tBTA_MSE_MA_SESS_CB;

typedef struct {
  tBTA_MSE_MA_SESS_CB sess[BTA_MSE_MAX_SESSIONS];
  UINT32 sdp_handle;
  char* p_rootpath;
  tOBX_HANDLE obx_handle;
  BOOLEAN stopping;
  BOOLEAN in_use;
  UINT8 sec_mask;
  tBTA_MA_MSG_TYPE sup_msg_type;
  char servicename[BTA_MSE_SERVICE_NAME_LEN + 1];
  UINT8 scn;
  UINT8 mas_inst_id;
} tBTA_MSE_MA_CB;

typedef struct {
  BOOLEAN in_use;
  UINT8 mas_inst_id;
} tBTA_MSE_MN_INST;

typedef struct {
  tBTA_MSE_MN_INST inst[BTA_MSE_MAX_INST_PER_MN];
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 body_len;
  UINT16 body_room;
  UINT16 rpt_len;
  UINT16 rpt_sent;
  BOOLEAN final;
  UINT8 puts;
  UINT8 rpt_inst_id;
  UINT8* p_rpt;
  TIMER_LIST_ENT rsp_timer;
  tSDP_DISC_DB* p_db;
  tSDP_DISC_DONE_CBACK* sdp_cback;
  tOBX_HANDLE obx_handle;
  UINT16 sdp_service;
  UINT16 peer_mtu;
  BOOLEAN in_use;
  BOOLEAN req_pending;
  UINT8 reserved;
  BOOLEAN sdp_pending;
  BD_ADDR bd_addr;
  UINT8 state;
  UINT8 sec_mask;
  UINT8 timer_kind;   // 0 none, 1 disconnect, 2 abort
  UINT8 oper;         // 0 none, 1 sending a report
  UINT8 abort_state;  // 0 none, 1 requested, 2 sent
} tBTA_MSE_MN_CB;

typedef struct {
  BOOLEAN in_use;
  BD_ADDR bd_addr;
  BOOLEAN opened;
  BOOLEAN busy;
} tBTA_MSE_PM_CB;

typedef struct {
  tBTA_MSE_MA_CB scb[BTA_MSE_MAX_INSTANCES];
  tBTA_MSE_MN_CB ccb[BTA_MSE_MAX_MN];
  tBTA_MSE_PM_CB pcb[BTA_MSE_MAX_MN];
  tBTA_MSE_CBACK* p_cback;
  BOOLEAN enable;
  BOOLEAN disabling;
  UINT8 app_id;
} tBTA_MSE_CB;
extern tBTA_MSE_CB bta_mse_cb;

// ---- Module (main) ----
BOOLEAN bta_mse_hdl_event(BT_HDR* p_msg);
void bta_mse_ma_sm_execute(UINT8 inst_idx, UINT8 sess_idx, UINT16 event, tBTA_MSE_DATA* p_data);
void bta_mse_mn_sm_execute(UINT8 ccb_idx, UINT16 event, tBTA_MSE_DATA* p_data);
const char* bta_mse_evt_code(UINT16 evt);
void bta_mse_clean_mas_service(UINT8 inst_idx);
void bta_mse_report(tBTA_MSE_EVT evt, tBTA_MSE* p);
void bta_mse_pm_conn_open(const BD_ADDR bd_addr);
void bta_mse_pm_conn_close(const BD_ADDR bd_addr);
void bta_mse_set_ma_oper(UINT8 inst_idx, UINT8 sess_idx, tBTA_MSE_OPER oper);
void bta_mse_set_mn_oper(UINT8 ccb_idx, UINT8 oper);
BOOLEAN bta_mse_find_mn_by_addr(const BD_ADDR bd_addr, UINT8* p_ccb_idx);
void bta_mse_ma_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                          BT_HDR* p_pkt);
// A peer name that stays inside the folder it names: no separator, not "." or "..".
BOOLEAN bta_mse_is_child_name(const char* p_name);

// ---- Session actions ----
void bta_mse_ma_int_close(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_api_accessrsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_api_upd_ibx_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_api_set_notif_reg_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_ci_get_folder_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_ci_get_ml_info(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_ci_get_ml_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_ci_get_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_ci_push_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_ci_del_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_obx_connect(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_obx_disc(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_obx_close(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_obx_abort(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_obx_put(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_obx_get(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_obx_setpath(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_conn_err_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_ma_close_complete(UINT8 i, UINT8 s, tBTA_MSE_DATA* p);
void bta_mse_clean_getput(UINT8 i, UINT8 s, UINT8 status);

// ---- Listings and reports ----
const UINT8* bta_mse_read_app_params(BT_HDR* p_pkt, UINT8 tag, UINT16* p_len);
void bta_mse_ma_fl_read_app_params(UINT8 i, UINT8 s, BT_HDR* p_pkt);
void bta_mse_ma_ml_read_app_params(UINT8 i, UINT8 s, BT_HDR* p_pkt);
BOOLEAN bta_mse_ma_msg_read_app_params(UINT8 i, UINT8 s, BT_HDR* p_pkt);
UINT8 bta_mse_build_msg_listing_obj(const tBTA_MSE_CO_MSG_LIST_ENTRY* p_entry, UINT16* p_size,
                                    char* p_buf);
UINT8 bta_mse_build_map_event_rpt_obj(tBTA_MA_NOTIF_TYPE notif_type,
                                      const tBTA_MA_MSG_HANDLE handle, const char* p_folder,
                                      const char* p_old_folder, tBTA_MA_MSG_TYPE msg_typ,
                                      UINT16* p_len, UINT8* p_buffer);
void bta_mse_getfolderlist(UINT8 i, UINT8 s, BOOLEAN first);
void bta_mse_getmsglist(UINT8 i, UINT8 s, BOOLEAN first);
void bta_mse_clean_list(UINT8 i, UINT8 s);
void bta_mse_clean_msg_list(UINT8 i, UINT8 s);

// ---- Notification client ----
void bta_mse_mn_init_sdp(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_start_client(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_stop_client(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_obx_conn_rsp(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_close(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_send_notif(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_rsp_timeout(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_put_rsp(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_obx_tout(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_close_compl(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_abort(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_abort_rsp(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_sdp_fail(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_ignore_obx(UINT8 c, tBTA_MSE_DATA* p);
void bta_mse_mn_api_send_notif(tBTA_MSE_DATA* p);
void bta_mse_mn_api_abort(tBTA_MSE_DATA* p);
BOOLEAN bta_mse_mn_add_inst_id(UINT8 c, UINT8 inst_id);
void bta_mse_mn_remove_inst_id(UINT8 c, UINT8 inst_id);
void bta_mse_mn_remove_all_inst_ids(UINT8 c);
UINT8 bta_mse_mn_find_num_of_act_inst_id(UINT8 c);
BOOLEAN bta_mse_mn_find_inst_id(UINT8 c, UINT8 inst_id);
void bta_mse_mn_stop_timer(UINT8 c, UINT8 kind);
void bta_mse_mn_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                          tOBX_EVT_PARAM param, BT_HDR* p_pkt);
extern tSDP_DISC_DONE_CBACK* const bta_mse_mn_sdp_cback_arr[BTA_MSE_MAX_MN];
