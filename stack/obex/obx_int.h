// OBEX engine internals: the control block, the transport part of every
// client and server session, the state machines' types and the helpers
// the engine files share.
#pragma once
#include "amp_api.h"
#include "bt_trace.h"
#include "obx_api.h"

#define OBX_TRACE_ERROR(...) \
  BT_TRACE(obx_trace_level, TRACE_LAYER_OBEX, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define OBX_TRACE_WARNING(...) \
  BT_TRACE(obx_trace_level, TRACE_LAYER_OBEX, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define OBX_TRACE_API(...) \
  BT_TRACE(obx_trace_level, TRACE_LAYER_OBEX, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define OBX_TRACE_EVENT(...) \
  BT_TRACE(obx_trace_level, TRACE_LAYER_OBEX, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define OBX_TRACE_DEBUG(...) \
  BT_TRACE(obx_trace_level, TRACE_LAYER_OBEX, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define OBX_NUM_PORTS 31
#define OBX_NUM_L2C_CHANNELS 11
#define OBX_DEF_RESPONSE_TIMEOUT 60
#define OBX_DISC_TIMEOUT 5
#define OBX_SESS_TIMEOUT_VALUE 600
#define OBX_MAX_RX_QUEUE_COUNT 3
#define OBX_DEFAULT_L2C_MTU 672
#define OBX_CRITERIA_DEFAULT 0x80000005u
#define OBX_BAD_SM_EVT 255
#define OBX_NO_OP_PENDING 0x7F
#define OBX_LARGE_PKT 4111

// srm bits.
#define OBX_SRM_ALLOWED 0x01
#define OBX_SRM_PARAM_AL 0x02
#define OBX_SRM_REQING 0x04
#define OBX_SRM_ABORT 0x08
#define OBX_SRM_ENGAGE 0x10
#define OBX_SRM_NEXT 0x20
#define OBX_SRM_WAIT 0x40
#define OBX_SRM_WAIT_UL 0x80
// srm2 bits.
#define OBX_SRM2_RESUMED 0x01
#define OBX_SRM2_ASKED 0x02  // the profile owes the next single-response-mode Get response
#define OBX_SRM2_GET_EACH 0x20
#define OBX_SRM2_WAIT 0x40
#define OBX_SRM2_MERGING 0x80

// Server machine states and events.
enum {
  OBX_SS_NULL,
  OBX_SS_NOT_CONNECTED,
  OBX_SS_SESS_INDICATED,
  OBX_SS_CONNECT_INDICATED,
  OBX_SS_WAIT_AUTH,
  OBX_SS_AUTH_INDICATED,
  OBX_SS_CONNECTED,
  OBX_SS_DISCNT_INDICATED,
  OBX_SS_SETPATH_INDICATED,
  OBX_SS_ACTION_INDICATED,
  OBX_SS_ABORT_INDICATED,
  OBX_SS_PUT_INDICATED,
  OBX_SS_GET_INDICATED,
  OBX_SS_PUT_TRANSACTION,
  OBX_SS_GET_TRANSACTION,
  OBX_SS_PUT_SRM,
  OBX_SS_GET_SRM,
  OBX_SS_PARTIAL_SENT,
  OBX_SS_WAIT_CLOSE,
  OBX_SS_MAX
};
enum {
  OBX_CONNECT_REQ_SEVT,
  OBX_SESSION_REQ_SEVT,
  OBX_DISCNT_REQ_SEVT,
  OBX_PUT_REQ_SEVT,
  OBX_GET_REQ_SEVT,
  OBX_SETPATH_REQ_SEVT,
  OBX_ACTION_REQ_SEVT,
  OBX_ABORT_REQ_SEVT,
  OBX_CONNECT_CFM_SEVT,
  OBX_SESSION_CFM_SEVT,
  OBX_DISCNT_CFM_SEVT,
  OBX_PUT_CFM_SEVT,
  OBX_GET_CFM_SEVT,
  OBX_SETPATH_CFM_SEVT,
  OBX_ACTION_CFM_SEVT,
  OBX_ABORT_CFM_SEVT,
  OBX_PORT_CLOSE_SEVT,
  OBX_FCS_SET_SEVT,
  OBX_STATE_SEVT,
  OBX_TIMEOUT_SEVT,
  OBX_BAD_REQ_SEVT,
  OBX_TX_EMPTY_SEVT,
  OBX_MAX_SEVT
};

// Client machine states and events.
enum {
  OBX_CS_NULL,
  OBX_CS_NOT_CONNECTED,
  OBX_CS_SESSION_REQ_SENT,
  OBX_CS_CONNECT_REQ_SENT,
  OBX_CS_UNAUTH,
  OBX_CS_CONNECTED,
  OBX_CS_DISCNT_REQ_SENT,
  OBX_CS_OP_UNAUTH,
  OBX_CS_SETPATH_REQ_SENT,
  OBX_CS_ACTION_REQ_SENT,
  OBX_CS_ABORT_REQ_SENT,
  OBX_CS_PUT_REQ_SENT,
  OBX_CS_GET_REQ_SENT,
  OBX_CS_PUT_TRANSACTION,
  OBX_CS_GET_TRANSACTION,
  OBX_CS_PUT_SRM,
  OBX_CS_GET_SRM,
  OBX_CS_PARTIAL_SENT,
  OBX_CS_MAX
};
enum {
  OBX_CONNECT_REQ_CEVT,
  OBX_SESSION_REQ_CEVT,
  OBX_DISCNT_REQ_CEVT,
  OBX_PUT_REQ_CEVT,
  OBX_GET_REQ_CEVT,
  OBX_SETPATH_REQ_CEVT,
  OBX_ACTION_REQ_CEVT,
  OBX_ABORT_REQ_CEVT,
  OBX_OK_CFM_CEVT,
  OBX_CONT_CFM_CEVT,
  OBX_FAIL_CFM_CEVT,
  OBX_PORT_CLOSE_CEVT,
  OBX_TX_EMPTY_CEVT,
  OBX_FCS_SET_CEVT,
  OBX_STATE_CEVT,
  OBX_TIMEOUT_CEVT,
  OBX_MAX_CEVT
};

// L2CAP channel states and flags of a transport part.
#define OBX_CH_IDLE 0
#define OBX_CH_CONN 1
#define OBX_CH_CFG 2
#define OBX_CH_OPEN 3
#define OBX_L2C_CFG_IND_DONE 0x01
#define OBX_L2C_CFG_CFM_DONE 0x02
#define OBX_L2C_SEC_CMPL 0x04
#define OBX_L2C_CONN_RQS_DONE 0x07

// L2CAP transport message types.
#define OBX_L2C_EVT_CONG 0
#define OBX_L2C_EVT_CLOSE 1
#define OBX_L2C_EVT_CONN_IND 2
#define OBX_L2C_EVT_DATA_IND 3
#define OBX_L2C_EVT_RESUME_SRM 4
#define OBX_L2C_EVT_MOVE_CH 5

struct tOBX_LL_CB;
typedef void(tOBX_CLOSE_FN)(UINT16 handle);
typedef BOOLEAN(tOBX_SEND_FN)(tOBX_LL_CB* p_lcb);

// The transport part of a client or server session.
struct tOBX_LL_CB {
  tOBX_HANDLE handle;
  UINT16 port_handle;  // RFCOMM port or L2CAP local channel id; 0 unconnected
  UINT16 tx_mtu;
  UINT16 rx_mtu;
  TIMER_LIST_ENT tle;
  tOBX_CLOSE_FN* p_close_fn;
  tOBX_SEND_FN* p_send_fn;
  BT_HDR* p_txmsg;
  BUFFER_Q rx_q;
  UINT8 stopped;
  UINT8 ch_state;
  UINT8 ch_flags;
  UINT8 cong;
  BT_HDR* p_rxmsg;  // RFCOMM reassembly
};

typedef struct {
  UINT8 auth_option;
  UINT8 realm_len;
  UINT8 realm_charset;
  UINT8 realm[OBX_MAX_REALM_LEN];
} tOBX_AUTH_PARAMS;

typedef struct {
  TIMER_LIST_ENT timer;
  BD_ADDR peer_addr;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  UINT32 offset;
  UINT8 state;  // 0 free
  UINT8 ssn;
} tOBX_SPND_CB;

typedef struct {
  tOBX_SERVER_CBACK* p_cback;
  UINT16 target_len;
  UINT8 target[OBX_MAX_TARGET_LEN];
  tOBX_AUTH_PARAMS* p_auth;
  UINT8 sess[OBX_MAX_SR_SESSION];
  tOBX_SPND_CB* p_suspend;
  UINT32 nonce;
  UINT16 psm;
  UINT8 max_suspend;
  UINT8 scn;
  UINT8 num_sess;
} tOBX_SR_CB;

typedef struct {
  BT_HDR* p_saved_msg;
  BT_HDR* p_next_req;
  tOBX_LL_CB ll_cb;
  tOBX_CONNECTION_ID conn_id;
  BD_ADDR peer_addr;
  UINT8 state;
  UINT8 prev_state;
  UINT8 next_state;
  tOBX_HANDLE handle;
  UINT8 api_evt;
  tOBX_EVENT_PARAMS param;
  UINT8 srm2;
  UINT8 srm;
  UINT8 sess_st;
  UINT8 ssn;
  UINT32 criteria;
  UINT8 cur_op;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  // The challenge in force on this session: sessions of one server are
  // challenged apart, so one's answer is never checked against another's.
  UINT32 nonce;  // the tick count the challenge was sent at
  UINT8 nonce_bytes[OBX_NONCE_SIZE];
  BOOLEAN challenged;  // nonce_bytes were sent in a challenge
} tOBX_SR_SESS_CB;

typedef struct {
  tOBX_CLIENT_CBACK* p_cback;
  BT_HDR* p_next_req;
  BT_HDR* p_saved_req;
  BT_HDR* p_auth;
  tOBX_LL_CB ll_cb;
  tOBX_CONNECTION_ID conn_id;
  BD_ADDR peer_addr;
  tOBX_EVENT_PARAMS param;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  UINT32 nonce;
  UINT32 criteria;
  UINT16 psm;
  UINT8 state;
  UINT8 prev_state;
  UINT8 next_state;
  UINT8 api_evt;
  UINT8 rsp_code;
  UINT8 final;
  UINT8 srm;
  UINT8 srm2;
  UINT8 ssn;
  UINT8 sess_st;
  UINT8 auth_st;
  UINT8 scn;
} tOBX_CL_CB;

typedef struct {
  tOBX_SR_CB server[OBX_NUM_SERVERS];
  UINT32 next_cid;
  tOBX_SR_SESS_CB sr_sess[OBX_NUM_SR_SESSIONS];
  tOBX_LL_CB sr_l2cb;  // carries L2CAP connect indications
  tOBX_CL_CB client[OBX_NUM_CLIENTS];
  tOBX_LL_CB* p_temp_plcb;
  UINT16 hdl_map[OBX_NUM_PORTS];
  UINT16 l2c_map[OBX_NUM_L2C_CHANNELS];
  UINT32 timeout_val;
  UINT32 sess_tout_val;
  UINT8 trace_level;
  UINT8 num_client;
  UINT8 num_server;
  UINT8 num_sr_sess;
  UINT8 max_rx_qcount;
} tOBX_CB;

extern tOBX_CB obx_cb;

// Transport event messages (after BT_HDR).
typedef struct {
  tOBX_LL_CB* p_lcb;
  UINT32 code;
} tOBX_PORT_EVT;

typedef struct {
  tOBX_LL_CB* p_lcb;
  UINT32 param1;
  UINT32 param2;
  UINT32 param3;
  UINT8 type;
} tOBX_L2C_EVT_MSG;

// Connect-indication parameters packed into an L2CAP message.
typedef struct {
  BD_ADDR bd_addr;
  UINT16 lcid;
  UINT16 psm;
  UINT8 id;
} tOBX_L2C_IND;

// ---- State machine tables ----
typedef UINT8 (*tOBX_SR_ACT)(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
typedef UINT8 (*tOBX_CL_ACT)(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);

// ---- Packet helpers (obx_hdrs.cc, obx_utils.cc) ----
inline UINT8* obx_pkt_data(BT_HDR* p) {
  return (UINT8*)(p + 1) + p->offset;
}
// What the protocol trace is told of a packet: its event code names the
// row, bit 7 says it was received.
inline UINT16 obx_disp_type(const BT_HDR* p, bool rcvd) {
  return (UINT16)((p->event & 0x7F) | (rcvd ? 0x80 : 0));
}
UINT16 obx_read_header_len(const UINT8* ph);
UINT8 obx_hdr_start_offset_of(UINT16 event);
BT_HDR* obx_dup_pkt(BT_HDR* pkt);
void obx_access_rsp_code(BT_HDR* pkt, UINT8* p_rsp_code);
void obx_adjust_packet_len(BT_HDR* pkt);
void obxu_dump_hex(const UINT8* data, const char* title, UINT16 count);
UINT16 obx_buf_room(BT_HDR* p);

// ---- Engine core (obx_main.cc, obx_utils.cc) ----
tOBX_CL_CB* obx_cl_get_cb(tOBX_HANDLE handle);
tOBX_SR_CB* obx_sr_get_cb(tOBX_HANDLE handle);
tOBX_SR_SESS_CB* obx_sr_get_scb(tOBX_HANDLE handle);
tOBX_CL_CB* obx_cl_alloc_cb(void);
tOBX_CL_CB* obx_cl_get_suspended_cb(tOBX_HANDLE* p_handle, const UINT8* p_sess_info);
void obx_cl_free_cb(tOBX_CL_CB* p_cb);
tOBX_HANDLE obx_sr_alloc_cb(tOBX_SERVER_PARAMS* p_params);
void obx_sr_free_cb(tOBX_HANDLE handle);
void obx_sr_free_scb(tOBX_SR_SESS_CB* p_scb);
tOBX_LL_CB* obx_port_handle_2cb(UINT16 port_handle);
UINT32 obx_sr_get_next_conn_id(void);
void obx_start_timer(tOBX_LL_CB* p_lcb);
void obx_stop_timer(TIMER_LIST_ENT* p_tle);
UINT8 obx_verify_request(UINT8 opcode, UINT8* p_scratch);
UINT8 obx_verify_response(UINT8 opcode, UINT8* p_scratch);
BOOLEAN obx_check_pkt_len(UINT8 sm_evt_kind, BOOLEAN is_req, BT_HDR* p_pkt);
void obx_sr_proc_pkt(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
void obx_cl_proc_pkt(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
UINT8 obx_read_srm(UINT8* p_srm, BOOLEAN is_client, BT_HDR* p_pkt);
BT_HDR* obx_sr_prepend_msg(BT_HDR* p_pkt, const UINT8* p_data, UINT16 data_len);
BT_HDR* obx_cl_prepend_msg(tOBX_CL_CB* p_cb, BT_HDR* p_pkt, const UINT8* p_data, UINT16 data_len);
BT_HDR* obx_build_dummy_rsp(tOBX_SR_SESS_CB* p_scb, UINT8 rsp_code);
void obx_free_buf(tOBX_LL_CB* p_lcb);
void obx_flow_control(tOBX_LL_CB* p_lcb);
BOOLEAN obx_is_get_or_put_cont(tOBX_SR_SESS_CB* p_scb, UINT8 opcode);
UINT8 obx_read_triplet(const tOBX_TRIPLET* p_trip, UINT8 num_trip, UINT8 tag);
UINT32 obx_read_obj_offset(const tOBX_TRIPLET* p_trip, UINT8 num_trip);
void obx_read_timeout(const tOBX_TRIPLET* p_trip, UINT8 num, UINT32* p_timeout, UINT8* p_toa);
BOOLEAN obx_add_timeout(tOBX_TRIPLET* p_trip, UINT32 timeout, tOBX_SESS_EVT* p_param);
tOBX_SPND_CB* obx_find_suspended_session(tOBX_SR_SESS_CB* p_scb, const tOBX_TRIPLET* p_triplet,
                                         UINT8 num);
BOOLEAN obx_is_l2c(const tOBX_LL_CB* p_lcb);
void obx_enqueue_rx(tOBX_LL_CB* p_lcb, BT_HDR* p_pkt);
// A complete received packet: processed now, or queued behind others and
// while the profile still holds one.
void obx_rx_pkt(tOBX_LL_CB* p_lcb, BT_HDR* p_pkt, BOOLEAN is_client);
UINT8 obx_sm_evt_to_api_evt(UINT8 sm_evt);
const char* obx_cl_get_state_name(UINT8 state);
const char* obx_cl_get_event_name(UINT8 event);
const char* obx_sr_get_state_name(UINT8 state);
const char* obx_sr_get_event_name(UINT8 event);
void obx_put_be32(UINT8* p, UINT32 v);
UINT32 obx_get_be32(const UINT8* p);
void obx_post_msg(BT_HDR* p_msg);

// ---- RFCOMM (obx_rfc.cc) ----
tOBX_STATUS obx_open_port(tOBX_LL_CB* p_lcb, const BD_ADDR bd_addr, UINT8 scn);
void obx_close_port(UINT16 port_handle);
BOOLEAN obx_rfc_snd_msg(tOBX_LL_CB* p_lcb);
BT_HDR* obx_read_data(tOBX_LL_CB* p_lcb, UINT8 (*p_verify)(UINT8, UINT8*));
void obx_add_port(tOBX_HANDLE obx_handle);

// ---- L2CAP (obx_l2c.cc) ----
void obx_register_l2c(tOBX_CL_CB* p_cl_cb, UINT16 psm);
tOBX_STATUS obx_l2c_sr_register(tOBX_SR_CB* p_cb);
tOBX_STATUS obx_open_l2c(tOBX_CL_CB* p_cl_cb, const BD_ADDR bd_addr);
void obx_close_l2c(UINT16 lcid);
BOOLEAN obx_l2c_snd_msg(tOBX_LL_CB* p_lcb);
tOBX_LL_CB* obx_lcid_2lcb(UINT16 lcid);
tOBX_CL_CB* obx_lcb_2_clcb(tOBX_LL_CB* p_lcb);
tOBX_SR_SESS_CB* obx_lcb_2_sr_sess_cb(tOBX_LL_CB* p_lcb);
tOBX_SR_SESS_CB* obx_sr_scb_by_psm(UINT16 psm);
void obx_l2c_snd_evt(tOBX_LL_CB* p_lcb, UINT32 param1, UINT32 param2, UINT32 param3, UINT8 type);
extern const tAMP_UUID obx_amp_uuid;

// ---- Digest authentication (obx_auth.cc, obx_md5.cc) ----
struct tOBX_MD5_CTX {
  UINT32 state[4];
  UINT64 count;  // bytes
  UINT8 buf[64];
};
void obx_md5_init(tOBX_MD5_CTX* ctx);
void obx_md5_update(tOBX_MD5_CTX* ctx, const UINT8* p, UINT32 len);
void obx_md5_final(UINT8 digest[16], tOBX_MD5_CTX* ctx);
void obx_session_id(UINT8* p_sess_id, const UINT8* p_cl_addr, const UINT8* p_cl_nonce,
                    int cl_nonce_len, const UINT8* p_sr_addr, const UINT8* p_sr_nonce,
                    int sr_nonce_len);
BT_HDR* obx_unauthorize_rsp(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
tOBX_STATUS obx_copy_and_rm_auth_hdrs(BT_HDR* p_src, BT_HDR* p_dest, const UINT8* hi);
BOOLEAN obx_cl_check_digest(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
BOOLEAN obx_random_nonce(UINT8* p_nonce);

// ---- Server machine (obx_ssm.cc, obx_sact.cc, obx_sapi.cc) ----
BOOLEAN obx_ssm_event(tOBX_SR_SESS_CB* p_scb, UINT8 event, BT_HDR* p_msg);
BOOLEAN obx_ssm_accepts(const tOBX_SR_SESS_CB* p_scb, UINT8 event);
UINT8 obx_sa_snd_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
UINT8 obx_sa_nc_to(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
tOBX_STATUS obx_prepend_rsp_msg(tOBX_HANDLE shandle, UINT8 event, UINT8 rsp_code, BT_HDR* p_pkt);
extern const tOBX_SR_ACT obx_sr_action[];

// ---- Client machine (obx_csm.cc, obx_cact.cc, obx_capi.cc) ----
BOOLEAN obx_csm_event(tOBX_CL_CB* p_cb, UINT8 event, BT_HDR* p_msg);
BOOLEAN obx_csm_accepts(const tOBX_CL_CB* p_cb, UINT8 event);
UINT8 obx_ca_connect_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
BT_HDR* obx_ca_close_sess_req(tOBX_CL_CB* p_cb);
tOBX_STATUS obx_prepend_req_msg(tOBX_HANDLE handle, UINT8 event, UINT8 req_code, BT_HDR* p_pkt);
extern const tOBX_CL_ACT obx_cl_action[];
