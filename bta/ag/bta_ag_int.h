// Audio gateway module internals: messages, control blocks, the AT parser
// and the actions of the connection and audio state machines.
#pragma once
#include "bta_ag_api.h"
#include "bta_sys_api.h"
#include "btm_api.h"
#include "sdp_api.h"
#include "utl_api.h"

// Module events (event high byte 5).
enum {
  BTA_AG_API_REGISTER_EVT = 0x500,
  BTA_AG_API_DEREGISTER_EVT,
  BTA_AG_API_OPEN_EVT,
  BTA_AG_API_CLOSE_EVT,
  BTA_AG_API_AUDIO_OPEN_EVT,
  BTA_AG_API_AUDIO_CLOSE_EVT,
  BTA_AG_API_RESULT_EVT,
  BTA_AG_API_SETCODEC_EVT,
  BTA_AG_RFC_OPEN_EVT,
  BTA_AG_RFC_CLOSE_EVT,
  BTA_AG_RFC_SRV_CLOSE_EVT,  // never posted
  BTA_AG_RFC_DATA_EVT,
  BTA_AG_SCO_OPEN_EVT,
  BTA_AG_SCO_CLOSE_EVT,
  BTA_AG_DISC_ACP_RES_EVT,
  BTA_AG_DISC_INT_RES_EVT,
  BTA_AG_DISC_OK_EVT,
  BTA_AG_DISC_FAIL_EVT,
  BTA_AG_CI_RX_WRITE_EVT,
  BTA_AG_RING_TOUT_EVT,
  BTA_AG_SVC_TOUT_EVT,
  BTA_AG_CI_SCO_DATA_EVT,
  BTA_AG_CI_SLC_READY_EVT,
  BTA_AG_CI_TX_FLOW_EVT,  // hdr.offset: 1 flow on, 0 off
  BTA_AG_MAX_EVT,
  BTA_AG_API_ENABLE_EVT = 0x518,
  BTA_AG_API_DISABLE_EVT
};

// Connection states.
enum { BTA_AG_INIT_ST, BTA_AG_OPENING_ST, BTA_AG_OPEN_ST, BTA_AG_CLOSING_ST };

// Service indexes.
#define BTA_AG_HSP 0
#define BTA_AG_HFP 1

#define BTA_AG_INT 1  // initiator
#define BTA_AG_ACP 0  // acceptor

#define BTA_AG_MTU 256
#define BTA_AG_DISC_BUF_SIZE 4112
#define BTA_AG_CMD_MAX_LEN 512
#define BTA_AG_RING_TOUT 4000
#define BTA_AG_CI_CHUNK 4103

#define BTA_AG_HSP_VERSION_1_0 0x0100
#define BTA_AG_HSP_VERSION_1_2 0x0102
#define HFP_VERSION_1_1 0x0101
#define HFP_VERSION_1_5 0x0105

// post_sco values.
#define BTA_AG_POST_SCO_NONE 0
#define BTA_AG_POST_SCO_CLOSE_RFC 1
#define BTA_AG_POST_SCO_RING 2
#define BTA_AG_POST_SCO_CALL_CONN 3
#define BTA_AG_POST_SCO_CALL_ORIG 4
#define BTA_AG_POST_SCO_CALL_END 5
#define BTA_AG_POST_SCO_CALL_END_INCALL 6

// SCO states and events.
enum {
  BTA_AG_SCO_SHUTDOWN_ST,
  BTA_AG_SCO_LISTEN_ST,
  BTA_AG_SCO_OPENING_ST,
  BTA_AG_SCO_OPEN_CL_ST,
  BTA_AG_SCO_OPEN_XFER_ST,
  BTA_AG_SCO_OPEN_ST,
  BTA_AG_SCO_CLOSING_ST,
  BTA_AG_SCO_CLOSE_OP_ST,
  BTA_AG_SCO_CLOSE_XFER_ST,
  BTA_AG_SCO_SHUTTING_ST
};
enum {
  BTA_AG_SCO_LISTEN_E,
  BTA_AG_SCO_OPEN_E,
  BTA_AG_SCO_XFER_E,
  BTA_AG_SCO_CLOSE_E,
  BTA_AG_SCO_SHUTDOWN_E,
  BTA_AG_SCO_CONN_OPEN_E,
  BTA_AG_SCO_CONN_CLOSE_E
};

// Audio states of the call-out.
#define BTA_AG_CO_AUD_STATE_OFF 0
#define BTA_AG_CO_AUD_STATE_OFF_XFER 1
#define BTA_AG_CO_AUD_STATE_ON 2
#define BTA_AG_CO_AUD_STATE_SETUP 3

// ---- Messages ----
typedef struct {
  BT_HDR hdr;
  UINT8 parse_mode;
  tBTA_AG_CBACK* p_cback;
} tBTA_AG_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  char p_name[BTA_AG_NUM_IDX][BTA_AG_SERVICE_NAME_LEN + 1];
  UINT32 services;
  UINT8 sec_mask;
  UINT32 features;
  UINT8 app_id;
} tBTA_AG_API_REGISTER;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT32 services;
  UINT8 sec_mask;
} tBTA_AG_API_OPEN;

typedef struct {
  BT_HDR hdr;
  UINT8 result;
  tBTA_AG_RES_DATA data;
} tBTA_AG_API_RESULT;

typedef struct {
  BT_HDR hdr;
  UINT16 codec;
} tBTA_AG_API_SETCODEC;

typedef struct {
  BT_HDR hdr;
  UINT16 port_handle;
} tBTA_AG_RFC;

typedef struct {
  BT_HDR hdr;
  UINT16 status;
} tBTA_AG_DISC_RESULT;

typedef struct {
  BT_HDR hdr;
  char p_data[1];  // text and terminator follow
} tBTA_AG_CI_RX_WRITE;

typedef union {
  BT_HDR hdr;
  tBTA_AG_API_ENABLE api_enable;
  tBTA_AG_API_REGISTER api_register;
  tBTA_AG_API_OPEN api_open;
  tBTA_AG_API_RESULT api_result;
  tBTA_AG_API_SETCODEC api_setcodec;
  tBTA_AG_RFC rfc;
  tBTA_AG_DISC_RESULT disc_result;
  tBTA_AG_CI_RX_WRITE ci_rx_write;
} tBTA_AG_DATA;

// ---- AT parser ----
#define BTA_AG_AT_NONE 0x01  // action
#define BTA_AG_AT_SET 0x02
#define BTA_AG_AT_READ 0x04
#define BTA_AG_AT_TEST 0x08
#define BTA_AG_AT_FREE 0x10  // other

#define BTA_AG_AT_STR 0
#define BTA_AG_AT_INT 1

typedef struct {
  const char* p_cmd;
  UINT8 arg_type;
  UINT8 fmt;
  UINT8 min;
  INT16 max;
} tBTA_AG_AT_ENTRY;

typedef void(tBTA_AG_AT_CMD_CBACK)(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg,
                                   INT16 int_arg);
typedef void(tBTA_AG_AT_ERR_CBACK)(void* p_user, BOOLEAN unknown, char* p_arg);

typedef struct {
  const tBTA_AG_AT_ENTRY* p_at_tbl;
  tBTA_AG_AT_CMD_CBACK* p_cmd_cback;
  tBTA_AG_AT_ERR_CBACK* p_err_cback;
  void* p_user;
  char* p_cmd_buf;
  UINT16 cmd_pos;
  UINT16 cmd_max_len;
} tBTA_AG_AT_CB;

void bta_ag_at_init(tBTA_AG_AT_CB* p_cb);
void bta_ag_at_reinit(tBTA_AG_AT_CB* p_cb);
void bta_ag_at_parse(tBTA_AG_AT_CB* p_cb, const char* p_buf, UINT16 len);
// Matches one line (the text after "AT"); the parser calls it per line.
void bta_ag_process_at(tBTA_AG_AT_CB* p_cb);

extern const tBTA_AG_AT_ENTRY bta_ag_hsp_cmd[];
extern const tBTA_AG_AT_ENTRY bta_ag_hfp_cmd[];

// ---- Control blocks ----
typedef struct {
  char clip[BTA_AG_AT_MAX_LEN + 2];
  UINT16 serv_handle[BTA_AG_NUM_IDX];
  tBTA_AG_AT_CB at_cb;
  TIMER_LIST_ENT timer;
  BD_ADDR peer_addr;
  tSDP_DISC_DB* p_disc_db;
  UINT32 reg_services;
  UINT32 open_services;
  UINT16 conn_handle;
  UINT8 serv_sec_mask;
  UINT8 cli_sec_mask;
  UINT32 features;
  UINT16 peer_features;
  UINT16 peer_version;
  UINT16 hsp_version;
  UINT16 sco_idx;
  UINT8 in_use;
  UINT8 dealloc;
  UINT8 clip_enabled;
  UINT8 ccwa_enabled;
  UINT8 cmer_enabled;
  UINT8 cmee_enabled;
  UINT8 inband_enabled;
  UINT8 svc_conn;
  UINT8 state;
  UINT8 conn_service;
  UINT8 peer_scn;
  UINT8 app_id;
  UINT8 role;
  UINT8 post_sco;
  UINT8 call_ind;
  UINT8 callsetup_ind;
  UINT8 callheld_ind;
  UINT8 retry_with_sco_only;
  UINT32 bia_masked_out;
} tBTA_AG_SCB;

typedef struct {
  UINT32 sdp_handle;
  UINT8 scn;
} tBTA_AG_PROFILE;

typedef struct {
  tBTM_ESCO_CONN_REQ_EVT_DATA conn_data;
  tBTA_AG_SCB* p_curr_scb;
  tBTA_AG_SCB* p_xfer_scb;
  UINT16 cur_idx;
  UINT8 state;
  UINT8 param_updated;
  tBTM_ESCO_SETTINGS params;
} tBTA_AG_SCO_CB;

typedef struct {
  tBTA_AG_SCB scb[BTA_AG_NUM_IDX];
  tBTA_AG_PROFILE profile[BTA_AG_NUM_IDX];
  tBTA_AG_SCO_CB sco;
  tBTA_AG_CBACK* p_cback;
  UINT8 parse_mode;
} tBTA_AG_CB;

typedef struct {
  const char* cind_info;
  INT32 conn_tout;
  UINT16 sco_pkt_types;
  const char* chld_val_ecc;
  const char* chld_val;
} tBTA_AG_CFG;

extern tBTA_AG_CB bta_ag_cb;
extern const tBTA_AG_CFG* p_bta_ag_cfg;
extern const UINT16 bta_ag_uuid[BTA_AG_NUM_IDX];
extern const UINT8 bta_ag_sec_id[BTA_AG_NUM_IDX];
extern const UINT8 bta_ag_svc_id[BTA_AG_NUM_IDX];
extern const UINT32 bta_ag_svc_mask[BTA_AG_NUM_IDX];
extern const tBTM_ESCO_SETTINGS bta_ag_esco_params;

// ---- Main ----
BOOLEAN bta_ag_hdl_event(BT_HDR* p_msg);
void bta_ag_sm_execute(tBTA_AG_SCB* p_scb, UINT16 event, tBTA_AG_DATA* p_data);
UINT16 bta_ag_scb_to_idx(const tBTA_AG_SCB* p_scb);
tBTA_AG_SCB* bta_ag_scb_by_idx(UINT16 idx);
UINT8 bta_ag_service_to_idx(UINT32 services);
UINT16 bta_ag_idx_by_bdaddr(const BD_ADDR peer_addr);
BOOLEAN bta_ag_other_scb_open(const tBTA_AG_SCB* p_curr_scb);
void bta_ag_scb_dealloc(tBTA_AG_SCB* p_scb);
void bta_ag_post_msg(tBTA_AG_SCB* p_scb, UINT16 event, UINT16 extra);
void bta_ag_timer_cback(void* p_tle);
void bta_ag_cback_event(tBTA_AG_SCB* p_scb, tBTA_AG_EVT event, tBTA_AG* p_data);

// ---- SDP ----
void bta_ag_create_records(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
BOOLEAN bta_ag_add_record(UINT16 service_uuid, const char* p_service_name, UINT8 scn,
                          UINT32 features, UINT32 sdp_handle);
void bta_ag_del_records(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
BOOLEAN bta_ag_sdp_find_attr(tBTA_AG_SCB* p_scb, UINT32 service);
void bta_ag_do_disc(tBTA_AG_SCB* p_scb, UINT32 service);
void bta_ag_free_db(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);

// ---- RFCOMM ----
void bta_ag_start_servers(tBTA_AG_SCB* p_scb, UINT32 services);
void bta_ag_close_servers(tBTA_AG_SCB* p_scb, UINT32 services);
void bta_ag_rfc_do_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_do_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);

// ---- Actions ----
void bta_ag_register(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_deregister(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_start_dereg(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_start_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_disc_int_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_disc_acp_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_disc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_acp_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_start_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_post_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_post_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_svc_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_result(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_setcodec(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_send_ring(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_ci_sco_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_ci_rx_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rcvd_slc_ready(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_tx_flow(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);

// ---- AT commands and results ----
void bta_ag_at_hsp_cback(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg);
void bta_ag_at_hfp_cback(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg);
void bta_ag_at_err_cback(void* p_user, BOOLEAN unknown, char* p_arg);
void bta_ag_send_call_inds(tBTA_AG_SCB* p_scb, UINT8 result);
BOOLEAN bta_ag_inband_enabled(tBTA_AG_SCB* p_scb);

// ---- SCO ----
void bta_ag_sco_listen(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_shutdown(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_conn_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
BOOLEAN bta_ag_sco_is_open(tBTA_AG_SCB* p_scb);
BOOLEAN bta_ag_sco_is_opening(tBTA_AG_SCB* p_scb);
void bta_ag_sco_conn_rsp(tBTA_AG_SCB* p_scb, tBTM_ESCO_CONN_REQ_EVT_DATA* p_data);
void bta_ag_sco_conn_cback(UINT16 sco_idx);
void bta_ag_sco_disc_cback(UINT16 sco_idx);
void bta_ag_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA* p_data);

// ---- Call-outs (adaptation/bta_co) ----
void bta_ag_co_init(void);
void bta_ag_co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state);
void bta_ag_co_data_open(UINT16 handle, UINT8 service);
void bta_ag_co_data_close(UINT16 handle);
void bta_ag_co_tx_write(UINT16 handle, UINT8* p_data, UINT16 len);
