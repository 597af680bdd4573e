// SDP internals: the control block sdp_cb, the local records, the
// connection blocks and the helpers shared by server, client and database.
#pragma once
#include "bt_trace.h"
#include "sdp_api.h"
#include "sdp_least.h"

#define SDP_TRACE_AT(kind, ...) \
  BT_TRACE(sdp_cb.trace_level, TRACE_LAYER_SDP, TRACE_ORG_STACK, (kind), __VA_ARGS__)
#define SDP_TRACE_ERROR(...) SDP_TRACE_AT(TRACE_TYPE_ERROR, __VA_ARGS__)
#define SDP_TRACE_WARNING(...) SDP_TRACE_AT(TRACE_TYPE_WARNING, __VA_ARGS__)
#define SDP_TRACE_API(...) SDP_TRACE_AT(TRACE_TYPE_API, __VA_ARGS__)
#define SDP_TRACE_EVENT(...) SDP_TRACE_AT(TRACE_TYPE_EVENT, __VA_ARGS__)
#define SDP_TRACE_DEBUG(...) SDP_TRACE_AT(TRACE_TYPE_DEBUG, __VA_ARGS__)

// ---- PDU ids ----
#define SDP_PDU_ERROR_RESPONSE 0x01
#define SDP_PDU_SERVICE_SEARCH_REQ 0x02
#define SDP_PDU_SERVICE_SEARCH_RSP 0x03
#define SDP_PDU_SERVICE_ATTR_REQ 0x04
#define SDP_PDU_SERVICE_ATTR_RSP 0x05
#define SDP_PDU_SERVICE_SEARCH_ATTR_REQ 0x06
#define SDP_PDU_SERVICE_SEARCH_ATTR_RSP 0x07

// ---- Limits ----
#define SDP_MAX_RECORDS 20
#define SDP_MAX_REC_ATTR 13
#define SDP_MAX_PAD_LEN 350
#define SDP_MAX_ATTR_BUILD 200  // builders' working buffer
#define SDP_MAX_SEQ_LEN 100     // SDP_AddSequence
#define SDP_MAX_UUID_SEQ_LEN 99
#define SDP_MAX_CONNECTIONS 4
#define SDP_MTU_SIZE 256
#define SDP_FLUSH_TO 0xFFFF
#define SDP_MAX_RECORDS_PER_SEARCH 20  // server
#define SDP_MAX_DISC_SERVER_RECS 21    // client
#define SDP_MAX_ATTR_BYTE_COUNT 240
#define SDP_MAX_LIST_BYTE_COUNT 4096
#define SDP_MAX_CONTINUATION_LEN 16
#define SDP_CONTINUATION_LEN 2
#define SDP_INACT_TIMEOUT 30
#define SDP_MAX_UUID_PATTERN 15
#define SDP_MAX_ATTR_RANGES 15
#define SDP_MAX_NEST_LEVELS 4  // client
#define SDP_RSP_BUF_OFFSET 15  // payload offset of every PDU buffer
#define SDP_ADDITION_LIST_FLAG 0x80
#define SDP_FIRST_RECORD_HANDLE 0x00010000
#define SDP_PARTIAL_SCRATCH 256

// ---- Local database ----
typedef struct {
  UINT32 len;
  UINT8* value_ptr;  // into the owning record's attr_pad
  UINT16 id;
  UINT8 type;
} tSDP_ATTRIBUTE;

typedef struct {
  UINT32 record_handle;
  UINT32 free_pad_ptr;  // bytes of attr_pad in use
  UINT16 num_attributes;
  tSDP_ATTRIBUTE attribute[SDP_MAX_REC_ATTR];
  UINT8 attr_pad[SDP_MAX_PAD_LEN];
} tSDP_RECORD;

// ---- Parsed request lists ----
typedef struct {
  UINT16 num_uids;
  struct {
    UINT16 len;
    UINT8 value[16];
  } uuid_entry[SDP_MAX_UUID_PATTERN];
} tSDP_UUID_SEQ;

typedef struct {
  UINT16 num_attr;
  struct {
    UINT16 start;
    UINT16 end;
  } attr_entry[SDP_MAX_ATTR_RANGES];
} tSDP_ATTR_SEQ;

// ---- Connections ----
#define SDP_STATE_IDLE 0
#define SDP_STATE_CONN_SETUP 1
#define SDP_STATE_CFG_SETUP 2
#define SDP_STATE_CONNECTED 3

#define SDP_FLAGS_IS_ORIG 0x01
#define SDP_FLAGS_HIS_CFG_DONE 0x02
#define SDP_FLAGS_MY_CFG_DONE 0x04

#define SDP_DISC_WAIT_CONN 0
#define SDP_DISC_WAIT_HANDLES 1
#define SDP_DISC_WAIT_ATTR 2
#define SDP_DISC_WAIT_SEARCH_ATTR 3
#define SDP_DISC_WAIT_CANCEL 5

typedef struct {
  UINT8 con_state;
  UINT8 con_flags;
  BD_ADDR device_address;
  TIMER_LIST_ENT timer_entry;
  UINT16 rem_mtu_size;
  UINT16 connection_id;
  UINT16 list_len;
  UINT8* rsp_list;       // server scratch buffer or client collection buffer
  UINT16 rsp_list_size;  // its capacity
  tSDP_DISC_DB* p_db;
  tSDP_DISC_DONE_CBACK* p_cb;
  UINT32 handles[SDP_MAX_DISC_SERVER_RECS];
  UINT16 num_handles;
  UINT16 cur_handle;
  UINT16 transaction_id;
  UINT16 disconnect_reason;
  UINT8 disc_state;
  BOOLEAN is_attr_search;
  // Server continuation context.
  UINT16 cont_offset;
  UINT16 next_attr_index;
  UINT16 next_attr_start_id;
  tSDP_RECORD* prev_sdp_rec;
  BOOLEAN last_attr_seq_desc_sent;
  UINT16 attr_offset;
} tSDP_CONN_CB;

typedef struct {
  tL2CAP_CFG_INFO l2cap_my_cfg;
  tSDP_CONN_CB ccb[SDP_MAX_CONNECTIONS];
  UINT32 di_primary_handle;
  UINT16 num_records;
  tSDP_RECORD record[SDP_MAX_RECORDS];
  tL2CAP_APPL_INFO reg_info;
  UINT16 max_attr_list_size;
  UINT16 max_recs_per_search;
  UINT8 trace_level;
} tSDP_CB;

extern tSDP_CB sdp_cb;

// ---- Checked reader of peer data ----
struct SdpReader {
  const UINT8* p;
  const UINT8* end;
  bool ok = true;
  UINT32 left() const { return ok ? (UINT32)(end - p) : 0; }
  bool need(UINT32 n) {
    if (!ok || (UINT32)(end - p) < n) ok = false;
    return ok;
  }
  UINT8 u8() { return need(1) ? *p++ : 0; }
  UINT16 be16() {
    if (!need(2)) return 0;
    UINT16 v = (UINT16)(p[0] << 8 | p[1]);
    p += 2;
    return v;
  }
  UINT32 be32() {
    if (!need(4)) return 0;
    UINT32 v = (UINT32)p[0] << 24 | (UINT32)p[1] << 16 | (UINT32)p[2] << 8 | p[3];
    p += 4;
    return v;
  }
  const UINT8* take(UINT32 n) {
    if (!need(n)) return nullptr;
    const UINT8* r = p;
    p += n;
    return r;
  }
};

// Big-endian writers for data we build ourselves.
inline UINT8* sdp_put_be16(UINT8* p, UINT16 v) {
  p[0] = (UINT8)(v >> 8);
  p[1] = (UINT8)v;
  return p + 2;
}
inline UINT8* sdp_put_be32(UINT8* p, UINT32 v) {
  p[0] = (UINT8)(v >> 24);
  p[1] = (UINT8)(v >> 16);
  p[2] = (UINT8)(v >> 8);
  p[3] = (UINT8)v;
  return p + 4;
}
inline UINT16 sdp_be16(const UINT8* p) {
  return (UINT16)(p[0] << 8 | p[1]);
}
inline UINT32 sdp_be32(const UINT8* p) {
  return (UINT32)p[0] << 24 | (UINT32)p[1] << 16 | (UINT32)p[2] << 8 | p[3];
}

// ---- Database (sdp_db.cc) ----
tSDP_RECORD* sdp_db_find_record(UINT32 handle);
tSDP_ATTRIBUTE* sdp_db_find_attr_in_rec(tSDP_RECORD* p_rec, UINT16 start_attr, UINT16 end_attr);
tSDP_RECORD* sdp_db_service_search(tSDP_RECORD* p_rec, const tSDP_UUID_SEQ* p_seq);

// ---- Data elements and helpers (sdp_utils.cc) ----
UINT8* sdpu_get_len_from_type(UINT8* p, UINT8 type, UINT32* p_len);
// Bounded form for peer data: false when the length field runs past end.
BOOLEAN sdpu_read_de_header(SdpReader& r, UINT8* p_type, UINT32* p_len);
BOOLEAN sdpu_is_base_uuid(const UINT8* p_uuid);
BOOLEAN sdpu_compare_uuid_arrays(const UINT8* p_uuid1, UINT32 len1, const UINT8* p_uuid2,
                                 UINT16 len2);
BOOLEAN sdpu_compare_uuid_with_attr(const tSDP_UUID_VALUE* p_btuuid, const tSDP_DISC_ATTR* p_attr);
BOOLEAN sdpu_compare_bt_uuids(const tSDP_UUID_VALUE* p_uuid1, const tSDP_UUID_VALUE* p_uuid2);
UINT8* sdpu_build_attrib_entry(UINT8* p_out, const tSDP_ATTRIBUTE* p_attr);
UINT16 sdpu_get_attrib_entry_len(const tSDP_ATTRIBUTE* p_attr);
UINT8* sdpu_build_partial_attrib_entry(UINT8* p_out, const tSDP_ATTRIBUTE* p_attr, UINT16 len,
                                       UINT16* offset);
const UINT8* sdpu_extract_uid_seq(const UINT8* p, UINT16 param_len, tSDP_UUID_SEQ* p_seq);
const UINT8* sdpu_extract_attr_seq(const UINT8* p, UINT16 param_len, tSDP_ATTR_SEQ* p_seq);
UINT32 sdpu_get_attrib_seq_len(tSDP_RECORD* p_rec, const tSDP_ATTR_SEQ* attr_seq);
UINT32 sdpu_get_list_len(const tSDP_UUID_SEQ* uid_seq, const tSDP_ATTR_SEQ* attr_seq);
void sdpu_build_n_send_error(tSDP_CONN_CB* p_ccb, UINT16 trans_num, UINT16 error_code,
                             const char* p_error_text);
UINT8* sdpu_build_attrib_seq(UINT8* p_out, const UINT16* p_attr, UINT16 num_attrs);
void sdpu_sort_attr_list(UINT16 num_attr, tSDP_DISC_DB* p_db);
BT_HDR* sdpu_get_pdu_buf(void);
// Sends a built PDU (trace gate, then L2CAP).
// is_fragment: the PDU carries one piece of an attribute list split with a
// continuation (the protocol trace then shows its bytes, not a list).
void sdpu_send_pdu(tSDP_CONN_CB* p_ccb, BT_HDR* p_buf, UINT8* p_end, BOOLEAN is_fragment = FALSE);

tSDP_CONN_CB* sdpu_allocate_ccb(void);
void sdpu_release_ccb(tSDP_CONN_CB* p_ccb);
tSDP_CONN_CB* sdpu_find_ccb_by_cid(UINT16 cid);
tSDP_CONN_CB* sdpu_find_ccb_by_db(const tSDP_DISC_DB* p_db);
void sdpu_start_timer(tSDP_CONN_CB* p_ccb);
void sdpu_stop_timer(tSDP_CONN_CB* p_ccb);

// ---- Connections (sdp_main.cc) ----
tSDP_CONN_CB* sdp_conn_originate(const BD_ADDR p_bd_addr);
void sdp_disconnect(tSDP_CONN_CB* p_ccb, UINT16 reason);
void sdp_conn_timeout(void* p_ccb);
// L2CAP callbacks (registered with PSM 1).
void sdp_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
void sdp_connect_cfm(UINT16 l2cap_cid, UINT16 result);
void sdp_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO* p_cfg);
void sdp_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO* p_cfg);
void sdp_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
void sdp_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
void sdp_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg);

// ---- Server and client ----
void sdp_server_handle_client_req(tSDP_CONN_CB* p_ccb, BT_HDR* p_msg);
void sdp_disc_connected(tSDP_CONN_CB* p_ccb);
void sdp_disc_server_rsp(tSDP_CONN_CB* p_ccb, BT_HDR* p_msg);
