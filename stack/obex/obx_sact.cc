// OBEX server actions: sending responses and their rest, Connect and its
// authentication, Put and Get with and without single response mode, and
// reliable sessions.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "btm_api.h"
#include "obx_int.h"
#include "port_api.h"
#include "trace_gates.h"

namespace {

tOBX_SR_CB* server_of(tOBX_SR_SESS_CB* p_scb) {
  return obx_sr_get_cb(p_scb->handle);
}

void deliver(tOBX_SR_SESS_CB* p_scb, UINT8 evt, tOBX_EVENT_PARAMS param, BT_HDR* p_pkt) {
  tOBX_SR_CB* p_cb = server_of(p_scb);
  if (p_cb && p_cb->p_cback)
    p_cb->p_cback(p_scb->ll_cb.handle, evt, param, p_pkt);
  else if (p_pkt)
    GKI_freebuf(p_pkt);
}

void deliver_empty(tOBX_SR_SESS_CB* p_scb, UINT8 evt) {
  tOBX_EVENT_PARAMS param;
  memset(&param, 0, sizeof param);
  deliver(p_scb, evt, param, nullptr);
}

bool is_op_state(UINT8 st) {
  return st == OBX_SS_PUT_TRANSACTION || st == OBX_SS_GET_TRANSACTION || st == OBX_SS_PUT_SRM ||
         st == OBX_SS_GET_SRM;
}

// The answer code of a Connect (or of the Connect after a challenge).
UINT8 connect_code(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  UINT32 cid = 0;
  BOOLEAN has_cid = OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &cid);
  UINT8* tgt = nullptr;
  UINT16 tlen = 0;
  BOOLEAN has_tgt = OBX_ReadTargetHdr(p_pkt, &tgt, &tlen, 0);
  if (has_cid && has_tgt) return OBX_RSP_BAD_REQUEST;
  if (p_cb->target_len) {
    if (has_cid && cid == p_scb->conn_id && p_scb->conn_id) return OBX_RSP_OK;
    if (p_cb->target_len == 0xFF) return OBX_RSP_OK;
    if (has_tgt && tlen == p_cb->target_len && !memcmp(tgt, p_cb->target, tlen)) return OBX_RSP_OK;
    return OBX_RSP_SERVICE_UNAVAILABLE;
  }
  if (has_cid || has_tgt) return OBX_RSP_SERVICE_UNAVAILABLE;
  return p_scb->param.conn.mtu < OBX_MIN_MTU ? OBX_RSP_FORBIDDEN : OBX_RSP_OK;
}

void refuse_connect(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt, UINT8 code) {
  obx_pkt_data(p_pkt)[0] = (UINT8)(code | OBX_FINAL);
  p_pkt->event = OBX_CONNECT_RSP_EVT;
  obx_sa_snd_rsp(p_scb, p_pkt);
}

// A session response: code, then the Session Parameters header when given.
BT_HDR* session_rsp_pkt(tOBX_SR_SESS_CB* p_scb, UINT8 code, const tOBX_TRIPLET* t, UINT8 n) {
  BT_HDR* p = OBX_HdrInit(p_scb->ll_cb.handle, GKI_BUF2_SIZE);
  if (!p) return nullptr;
  if (n && !OBX_AddTriplet(p, OBX_HI_SESSION_PARAM, t, n)) {
    GKI_freebuf(p);
    return nullptr;
  }
  UINT8 b[5] = {(UINT8)(code | OBX_FINAL), 0, 0};
  UINT16 len = 3;
  if (p_scb->sess_st == OBX_SESS_ACTIVE && code != OBX_RSP_OK) {
    b[3] = OBX_HI_SESSION_SN;
    b[4] = (UINT8)(p_scb->ssn + 1);
    len = 5;
  }
  p = obx_sr_prepend_msg(p, b, len);
  if (p) p->event = OBX_SESSION_RSP_EVT;
  return p;
}

void answer_session(tOBX_SR_SESS_CB* p_scb, UINT8 code) {
  if (BT_HDR* p = session_rsp_pkt(p_scb, code, nullptr, 0))
    obx_ssm_event(p_scb, OBX_SESSION_CFM_SEVT, p);
}

const tOBX_TRIPLET* trip(const tOBX_TRIPLET* t, UINT8 n, UINT8 tag) {
  UINT8 i = obx_read_triplet(t, n, tag);
  return i < n ? &t[i] : nullptr;
}

// The session id of a Create or Resume: from the client's address and
// nonce and the local address and nonce (session information bytes 16-19).
bool make_sess_id(tOBX_SR_SESS_CB* p_scb, const tOBX_TRIPLET* t, UINT8 n, UINT8* p_id) {
  const tOBX_TRIPLET* a = trip(t, n, OBX_TAG_SESS_PARAM_ADDR);
  if (!a || a->len != BD_ADDR_LEN) {
    OBX_TRACE_ERROR("No Device Addr parameter");
    return false;
  }
  if (memcmp(a->p_array, p_scb->peer_addr, BD_ADDR_LEN)) {
    OBX_TRACE_ERROR("Bad Device Addr parameter");
    return false;
  }
  const tOBX_TRIPLET* nc = trip(t, n, OBX_TAG_SESS_PARAM_NONCE);
  if (!nc || nc->len < 4 || nc->len > 16) {
    OBX_TRACE_ERROR("No Nonce parameter");
    return false;
  }
  BD_ADDR local;
  BTM_GetLocalDeviceAddr(local);
  obx_session_id(p_id, a->p_array, nc->p_array, nc->len, local,
                 p_scb->sess_info + OBX_SESSION_INFO_NONCE_IDX, 4);
  return true;
}

// The OK answer to a Create or Resume, fed as SESS_C.
void session_ok(tOBX_SR_SESS_CB* p_scb, UINT8 op, const tOBX_TRIPLET* t, UINT8 n, UINT32 offset) {
  BD_ADDR local;
  BTM_GetLocalDeviceAddr(local);
  tOBX_TRIPLET r[6];
  UINT8 rn = 0;
  UINT8 ssn = p_scb->ssn, off[4], tout[4];
  r[rn++] = {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, local};
  r[rn++] = {OBX_TAG_SESS_PARAM_NONCE, 4, p_scb->sess_info + OBX_SESSION_INFO_NONCE_IDX};
  r[rn++] = {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, p_scb->sess_info};
  if (op == OBX_SESS_OP_RESUME) {
    r[rn++] = {OBX_TAG_SESS_PARAM_NSEQNUM, 1, &ssn};
    if (offset) {
      obx_put_be32(off, offset);
      r[rn++] = {OBX_TAG_SESS_PARAM_OBJ_OFF, 4, off};
    }
  }
  const tOBX_TRIPLET* to = trip(t, n, OBX_TAG_SESS_PARAM_TOUT);
  UINT32 timeout = to && to->len == 4 ? obx_get_be32(to->p_array) : OBX_INFINITE_TIMEOUT;
  if (timeout < obx_cb.sess_tout_val) {
    timeout = obx_cb.sess_tout_val;
    tOBX_TRIPLET* tt = &r[rn++];
    tt->p_array = tout;
    obx_add_timeout(tt, timeout, nullptr);
  }
  obx_put_be32(p_scb->sess_info + OBX_SESSION_INFO_TO_IDX, timeout);
  BT_HDR* p = session_rsp_pkt(p_scb, OBX_RSP_OK, r, rn);
  if (!p) {
    answer_session(p_scb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  memset(&p_scb->param, 0, sizeof p_scb->param);
  p_scb->param.sess.sess_st = OBX_SESS_ACTIVE;
  p_scb->param.sess.sess_op = op;
  p_scb->param.ssn = p_scb->ssn;
  p_scb->param.sess.nssn = p_scb->ssn;
  p_scb->param.sess.timeout = timeout;
  p_scb->param.sess.p_sess_info = p_scb->sess_info;
  p_scb->param.sess.obj_offset = offset;
  memcpy(p_scb->param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
  p_scb->sess_st = OBX_SESS_ACTIVE;
  tOBX_EVENT_PARAMS sess_param = p_scb->param;
  obx_ssm_event(p_scb, OBX_SESSION_CFM_SEVT, p);
  if (op == OBX_SESS_OP_RESUME && p_scb->sess_st == OBX_SESS_ACTIVE) {
    deliver(p_scb, OBX_SESSION_REQ_EVT, sess_param, nullptr);
    tOBX_EVENT_PARAMS c;
    memset(&c, 0, sizeof c);
    c.conn.ssn = p_scb->ssn;
    memcpy(c.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    c.conn.handle = p_scb->ll_cb.handle;
    UINT8* m = p_scb->sess_info + OBX_SESSION_INFO_MTU_IDX;
    c.conn.mtu = (UINT16)((m[0] << 8) | m[1]);
    if (c.conn.mtu >= OBX_MIN_MTU) p_scb->ll_cb.tx_mtu = c.conn.mtu;
    deliver(p_scb, OBX_CONNECT_REQ_EVT, c, nullptr);
  }
}

bool read_sess_params(BT_HDR* p_pkt, tOBX_TRIPLET* t, UINT8* p_n, UINT8* p_op) {
  *p_n = OBX_MAX_SESS_PARAM_TRIP;
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_SESSION_PARAM, t, p_n) || *p_n == 0) return false;
  const tOBX_TRIPLET* o = trip(t, *p_n, OBX_TAG_SESS_PARAM_SESS_OP);
  *p_op = o && o->len == 1 ? o->p_array[0] : 0xFF;
  return true;
}

// Appends the headers of next (after its prefix and a leading Connection
// Id) to first; false when the merged request would be too large.
bool obx_merge_get_req(BT_HDR** pp_first, BT_HDR* p_next) {
  UINT8* nd = obx_pkt_data(p_next);
  UINT16 skip = 3;
  if (p_next->len >= 8 && nd[3] == OBX_HI_CONN_ID) skip = 8;
  if (p_next->len <= skip) {
    GKI_freebuf(p_next);
    return true;
  }
  UINT16 add = (UINT16)(p_next->len - skip);
  BT_HDR* f = *pp_first;
  if ((UINT32)f->len + add > OBX_MAX_GET_MERGE) {
    GKI_freebuf(p_next);
    return false;
  }
  UINT32 need = (UINT32)BT_HDR_SIZE + f->offset + f->len + add;
  if (need > GKI_get_buf_size(f)) {
    UINT32 size = (UINT32)BT_HDR_SIZE + f->len + add;
    BT_HDR* n = size > OBX_LARGE_PKT ? (BT_HDR*)GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID)
                                     : (BT_HDR*)GKI_getbuf(OBX_LRG_DATA_POOL_SIZE);
    if (!n || size > GKI_get_buf_size(n)) {
      if (n) GKI_freebuf(n);
      GKI_freebuf(p_next);
      return false;
    }
    *n = *f;
    n->offset = 0;
    memcpy(obx_pkt_data(n), obx_pkt_data(f), f->len);
    GKI_freebuf(f);
    f = *pp_first = n;
  }
  memcpy(obx_pkt_data(f) + f->len, nd + skip, add);
  f->len = (UINT16)(f->len + add);
  obx_adjust_packet_len(f);
  f->layer_specific = obx_buf_room(f);
  GKI_freebuf(p_next);
  return true;
}

// Answers the Get being merged and drops what was merged so far.
void merge_too_large(tOBX_SR_SESS_CB* p_scb) {
  p_scb->srm2 &= (UINT8)~OBX_SRM2_MERGING;
  if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
  p_scb->p_saved_msg = nullptr;
  p_scb->api_evt = 0;
  OBX_GetRsp(p_scb->ll_cb.handle, OBX_RSP_REQUESTED_ENTITY_TOO_LARGE, nullptr);
}

UINT8 sa_close_port(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  if (p_scb->ll_cb.port_handle && p_scb->ll_cb.p_close_fn)
    p_scb->ll_cb.p_close_fn(p_scb->ll_cb.port_handle);
  for (BT_HDR** pp : {&p_scb->p_saved_msg, &p_scb->p_next_req}) {
    if (*pp) GKI_freebuf(*pp);
    *pp = nullptr;
  }
  obx_free_buf(&p_scb->ll_cb);
  obx_stop_timer(&p_scb->ll_cb.tle);
  obx_start_timer(&p_scb->ll_cb);
  return 0;
}

UINT8 sa_clean_port(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  p_scb->api_evt = 0;
  return sa_close_port(p_scb, p_pkt);
}

UINT8 sa_state(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  return p_scb->next_state;
}

UINT8 sa_rej_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  p_scb->api_evt = 0;
  BT_HDR* p = OBX_HdrInit(p_scb->ll_cb.handle, GKI_BUF2_SIZE);
  if (!p) return 0;
  UINT8 b[10];
  UINT16 n = 3;
  b[0] = OBX_RSP_SERVICE_UNAVAILABLE | OBX_FINAL;
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    b[n++] = OBX_HI_SESSION_SN;
    b[n++] = (UINT8)(p_scb->ssn + 1);
  }
  if (p_scb->conn_id) {
    b[n++] = OBX_HI_CONN_ID;
    obx_put_be32(b + n, p_scb->conn_id);
    n = (UINT16)(n + 4);
  }
  p = obx_sr_prepend_msg(p, b, n);
  if (!p) return 0;
  p->event = OBX_PUT_RSP_EVT;
  return obx_sa_snd_rsp(p_scb, p);
}

UINT8 sa_save_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_scb->p_next_req) GKI_freebuf(p_scb->p_next_req);
  p_scb->p_next_req = p_pkt;
  p_scb->api_evt = 0;
  return 0;
}

UINT8 sa_snd_part(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  BT_HDR* t = p_scb->ll_cb.p_txmsg;
  UINT8 code = t ? (UINT8)(obx_pkt_data(t)[0] & 0x7F) : 0;
  if (!p_scb->ll_cb.p_send_fn(&p_scb->ll_cb)) return 0;
  obx_ssm_event(p_scb, OBX_STATE_SEVT, nullptr);
  if (BT_HDR* req = p_scb->p_next_req) {
    p_scb->p_next_req = nullptr;
    p_scb->api_evt = (UINT8)req->event;
    UINT8 sm = obx_verify_request(obx_pkt_data(req)[0], nullptr);
    obx_ssm_event(p_scb, sm, req);
  }
  if (p_scb->state == OBX_SS_GET_SRM && !(p_scb->srm2 & (OBX_SRM2_WAIT | OBX_SRM2_MERGING)) &&
      code == OBX_RSP_CONTINUE) {
    p_scb->srm2 |= OBX_SRM2_ASKED;
    deliver(p_scb, OBX_GET_REQ_EVT, p_scb->param, nullptr);
  }
  return 0;
}

UINT8 sa_connection_error(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  obx_free_buf(&p_scb->ll_cb);
  tOBX_EVENT_PARAMS param;
  memset(&param, 0, sizeof param);
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    p_scb->sess_info[OBX_SESSION_INFO_SRM_IDX] = p_scb->srm;
    UINT8 st = p_scb->prev_state == OBX_SS_PARTIAL_SENT ? p_scb->next_state : p_scb->prev_state;
    if (!(p_scb->srm & OBX_SRM_ENGAGE)) {
      if (st == OBX_SS_PUT_INDICATED) st = OBX_SS_PUT_TRANSACTION;
      if (st == OBX_SS_GET_INDICATED) st = OBX_SS_GET_TRANSACTION;
    }
    p_scb->sess_info[OBX_SESSION_INFO_ST_IDX] = st;
    p_scb->sess_st = OBX_SESS_NONE;
    param.ssn = p_scb->ssn;
    param.sess.sess_op = OBX_SESS_OP_TRANSPORT;
    param.sess.sess_st = OBX_SESS_ACTIVE;
    memcpy(param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    param.sess.p_sess_info = p_scb->sess_info;
    param.sess.timeout = OBX_SESS_TIMEOUT_VALUE;
    param.sess.nssn = p_scb->ssn;
    deliver(p_scb, OBX_SESSION_INFO_EVT, param, nullptr);
  }
  if (p_scb->sess_st == OBX_SESS_CLOSE || p_scb->prev_state == OBX_SS_NOT_CONNECTED)
    p_scb->sess_st = OBX_SESS_NONE;
  p_scb->cur_op = OBX_NO_OP_PENDING;
  for (BT_HDR** pp : {&p_scb->p_saved_msg, &p_scb->p_next_req}) {
    if (*pp) GKI_freebuf(*pp);
    *pp = nullptr;
  }
  bool l2c = obx_is_l2c(&p_scb->ll_cb);
  if (l2c) {
    UINT16 lcid = p_scb->ll_cb.port_handle;
    if (lcid >= L2CAP_BASE_APPL_CID && lcid < L2CAP_BASE_APPL_CID + OBX_NUM_L2C_CHANNELS)
      obx_cb.l2c_map[lcid - L2CAP_BASE_APPL_CID] = 0;
    p_scb->ll_cb.port_handle = 0;
    p_scb->ll_cb.ch_state = OBX_CH_IDLE;
    p_scb->ll_cb.ch_flags = 0;
    p_scb->ll_cb.p_send_fn = nullptr;
    p_scb->srm &= OBX_SRM_ALLOWED;
  } else {
    p_scb->srm &= OBX_SRM_ALLOWED;
  }
  tOBX_HANDLE server = p_scb->handle;
  if (p_scb->ll_cb.tx_mtu) {
    p_scb->ll_cb.tx_mtu = 0;
    obx_stop_timer(&p_scb->ll_cb.tle);
    p_scb->conn_id = 0;
    deliver(p_scb, OBX_CLOSE_IND_EVT, param, p_pkt);
  } else if (p_pkt) {
    GKI_freebuf(p_pkt);
  }
  if (l2c) obx_add_port(server);
  return 0;
}

UINT8 sa_nc_to(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  return obx_sa_nc_to(p_scb, p_pkt);
}

UINT8 sa_connect_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  tOBX_SR_CB* p_cb = server_of(p_scb);
  p_scb->srm &= OBX_SRM_ALLOWED;
  p_scb->api_evt = 0;
  UINT8 code = connect_code(p_cb, p_scb, p_pkt);
  if (code != OBX_RSP_OK) {
    refuse_connect(p_scb, p_pkt, code);
    return OBX_SS_NOT_CONNECTED;
  }
  if (p_cb->target_len && !p_scb->conn_id) p_scb->conn_id = obx_sr_get_next_conn_id();
  if (p_cb->p_auth) {
    obx_sa_snd_rsp(p_scb, obx_unauthorize_rsp(p_cb, p_scb, p_pkt));
    return OBX_SS_WAIT_AUTH;
  }
  if (OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE)) {
    if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
    p_scb->p_saved_msg = obx_dup_pkt(p_pkt);
    p_scb->api_evt = OBX_PASSWORD_EVT;
    return OBX_SS_AUTH_INDICATED;
  }
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    obx_put_be32(p_scb->sess_info + OBX_SESSION_INFO_CONN_ID_IDX, p_scb->conn_id);
    p_scb->sess_info[OBX_SESSION_INFO_MTU_IDX] = (UINT8)(p_scb->param.conn.mtu >> 8);
    p_scb->sess_info[OBX_SESSION_INFO_MTU_IDX + 1] = (UINT8)p_scb->param.conn.mtu;
    tOBX_EVENT_PARAMS s;
    memset(&s, 0, sizeof s);
    s.ssn = p_scb->ssn;
    s.sess.sess_op = OBX_SESS_OP_CREATE;
    s.sess.sess_st = p_scb->sess_st;
    memcpy(s.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    s.sess.p_sess_info = p_scb->sess_info;
    s.sess.timeout = obx_get_be32(p_scb->sess_info + OBX_SESSION_INFO_TO_IDX);
    s.sess.nssn = p_scb->ssn;
    deliver(p_scb, OBX_SESSION_REQ_EVT, s, nullptr);
  }
  tOBX_EVENT_PARAMS c = p_scb->param;
  memset(&p_scb->param, 0, sizeof p_scb->param);
  deliver(p_scb, OBX_CONNECT_REQ_EVT, c, p_pkt);
  return 0;
}

UINT8 sa_wc_conn_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  obx_stop_timer(&p_scb->ll_cb.tle);
  deliver_empty(p_scb, OBX_CLOSE_IND_EVT);
  sa_connect_ind(p_scb, p_pkt);
  return OBX_SS_CONNECT_INDICATED;
}

UINT8 sa_auth_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  tOBX_SR_CB* p_cb = server_of(p_scb);
  p_scb->api_evt = 0;
  UINT8 code = connect_code(p_cb, p_scb, p_pkt);
  if (code != OBX_RSP_OK) {
    refuse_connect(p_scb, p_pkt, code);
    return OBX_SS_NOT_CONNECTED;
  }
  if (OBX_CheckHdr(p_pkt, OBX_HI_AUTH_RSP)) {
    if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
    p_scb->p_saved_msg = obx_dup_pkt(p_pkt);
    tOBX_EVENT_PARAMS c = p_scb->param;
    memset(&p_scb->param, 0, sizeof p_scb->param);
    deliver(p_scb, OBX_PASSWORD_EVT, c, p_pkt);
    return 0;
  }
  obx_sa_snd_rsp(p_scb, obx_unauthorize_rsp(p_cb, p_scb, p_pkt));
  return OBX_SS_NOT_CONNECTED;
}

UINT8 sa_connect_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
  p_scb->p_saved_msg = nullptr;
  UINT8 b0 = obx_pkt_data(p_pkt)[0];
  UINT8 next = OBX_SS_NOT_CONNECTED;
  if (b0 == (OBX_RSP_UNAUTHORIZED | OBX_FINAL) && OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE))
    next = OBX_SS_WAIT_AUTH;
  else if (b0 == (OBX_RSP_OK | OBX_FINAL))
    next = OBX_SS_CONNECTED;
  UINT8 r = obx_sa_snd_rsp(p_scb, p_pkt);
  if (r == OBX_SS_PARTIAL_SENT) {
    p_scb->next_state = next;
    return r;
  }
  return next;
}

UINT8 sa_abort_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_scb->cur_op != OBX_NO_OP_PENDING && !(p_scb->srm & OBX_SRM_ENGAGE)) {
    if (BT_HDR* c = obx_build_dummy_rsp(p_scb, OBX_RSP_CONTINUE)) {
      UINT8 saved = p_scb->state;
      obx_sa_snd_rsp(p_scb, c);
      p_scb->state = saved;
    }
  }
  p_scb->srm &= OBX_SRM_ALLOWED;
  UINT8 r = obx_sa_snd_rsp(p_scb, p_pkt);
  if (r == OBX_SS_PARTIAL_SENT) {
    p_scb->next_state = OBX_SS_CONNECTED;
    return r;
  }
  return OBX_SS_CONNECTED;
}

UINT8 sa_op_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_scb->cur_op != OBX_NO_OP_PENDING) {
    UINT8 r = obx_sa_snd_rsp(p_scb, p_pkt);
    return r == OBX_SS_PARTIAL_SENT ? r : (UINT8)OBX_SS_ABORT_INDICATED;
  }
  OBX_TRACE_WARNING("OBX is not waiting for a rsp API!!");
  GKI_freebuf(p_pkt);
  return 0;
}

UINT8 sa_put_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR*) {
  return (p_scb->srm & OBX_SRM_ALLOWED) && (p_scb->srm & OBX_SRM_REQING) ? OBX_SS_PUT_SRM : 0;
}

UINT8 sa_srm_put_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (!(obx_pkt_data(p_pkt)[0] & OBX_FINAL)) p_scb->srm |= OBX_SRM_WAIT_UL;
  return 0;
}

UINT8 sa_srm_put_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  UINT8 code = obx_pkt_data(p_pkt)[0] & 0x7F;
  if (code != OBX_RSP_CONTINUE) {
    p_scb->srm |= OBX_SRM_NEXT;
    if (code != OBX_RSP_OK) p_scb->srm |= OBX_SRM_ABORT;
  }
  p_scb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
  UINT8 st = 0;
  if (p_scb->srm & OBX_SRM_NEXT) {
    p_scb->srm &= (UINT8)~OBX_SRM_NEXT;
    st = obx_sa_snd_rsp(p_scb, p_pkt);
  } else {
    if (p_scb->sess_st == OBX_SESS_ACTIVE) p_scb->ssn++;
    p_scb->cur_op = OBX_NO_OP_PENDING;
    obx_stop_timer(&p_scb->ll_cb.tle);
    obx_start_timer(&p_scb->ll_cb);
    GKI_freebuf(p_pkt);
  }
  bool processed = false;
  while (BT_HDR* q = (BT_HDR*)GKI_dequeue(&p_scb->ll_cb.rx_q)) {
    if (st) p_scb->state = st;
    st = 0;
    processed = true;
    tOBX_HANDLE h = p_scb->ll_cb.handle;
    UINT8 before = p_scb->ssn;
    obx_sr_proc_pkt(p_scb, q);
    if (!obx_sr_get_scb(h)) return 0;
    obx_flow_control(&p_scb->ll_cb);
    bool dropped = (p_scb->srm & OBX_SRM_ABORT) && p_scb->ssn != before;
    if (!dropped) break;
  }
  return processed ? 0 : st;
}

UINT8 sa_get_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  UINT8 r = (p_scb->srm & OBX_SRM_ALLOWED) && (p_scb->srm & OBX_SRM_REQING) ? OBX_SS_GET_SRM : 0;
  if (!(obx_pkt_data(p_pkt)[0] & OBX_FINAL) && !(p_scb->srm2 & OBX_SRM2_GET_EACH)) {
    p_scb->srm2 |= OBX_SRM2_MERGING;
    if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
    p_scb->p_saved_msg = p_pkt;
    p_scb->api_evt = 0;
    if (r) p_scb->state = r;
    OBX_GetRsp(p_scb->ll_cb.handle, OBX_RSP_CONTINUE, nullptr);
    return 0;
  }
  if (r) p_scb->srm2 |= OBX_SRM2_ASKED;
  return r;
}

UINT8 get_req_common(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt, bool srm) {
  if (!(p_scb->srm2 & OBX_SRM2_MERGING)) {
    if (srm) p_scb->srm2 |= OBX_SRM2_ASKED;
    return 0;
  }
  BOOLEAN final = (obx_pkt_data(p_pkt)[0] & OBX_FINAL) != 0;
  if (!p_scb->p_saved_msg || !obx_merge_get_req(&p_scb->p_saved_msg, p_pkt)) {
    merge_too_large(p_scb);
    return 0;
  }
  p_scb->api_evt = 0;
  if (!final) {
    if (!srm) OBX_GetRsp(p_scb->ll_cb.handle, OBX_RSP_CONTINUE, nullptr);
    return 0;
  }
  p_scb->srm2 &= (UINT8)~OBX_SRM2_MERGING;
  if (srm) p_scb->srm2 |= OBX_SRM2_ASKED;
  BT_HDR* merged = p_scb->p_saved_msg;
  p_scb->p_saved_msg = nullptr;
  DispObxMsg(merged, obx_disp_type(merged, true));
  tOBX_EVENT_PARAMS param = p_scb->param;
  memset(&p_scb->param, 0, sizeof p_scb->param);
  deliver(p_scb, OBX_GET_REQ_EVT, param, merged);
  return 0;
}

UINT8 sa_get_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  return get_req_common(p_scb, p_pkt, false);
}

UINT8 sa_srm_get_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  return get_req_common(p_scb, p_pkt, true);
}

UINT8 sa_srm_get_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  p_scb->srm2 &= (UINT8)~OBX_SRM2_ASKED;
  return obx_sa_snd_rsp(p_scb, p_pkt);
}

UINT8 sa_srm_get_fcs(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  if (!(obx_is_l2c(&p_scb->ll_cb) && p_scb->ll_cb.cong) &&
      !(p_scb->srm2 & (OBX_SRM2_ASKED | OBX_SRM2_MERGING)) && !p_scb->ll_cb.p_txmsg) {
    p_scb->srm2 |= OBX_SRM2_ASKED;
    p_scb->api_evt = OBX_GET_REQ_EVT;
  }
  return 0;
}

UINT8 sa_sess_conn_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  tOBX_SR_CB* p_cb = server_of(p_scb);
  p_scb->api_evt = 0;
  tOBX_TRIPLET t[OBX_MAX_SESS_PARAM_TRIP];
  UINT8 n, op;
  UINT8 code = OBX_RSP_OK;
  UINT32 offset = 0;
  if (!p_cb->nonce) {
    OBX_TRACE_WARNING("reliable session is not supported by this server");
    code = OBX_RSP_NOT_IMPLEMENTED;
  } else if (!read_sess_params(p_pkt, t, &n, &op)) {
    code = OBX_RSP_BAD_REQUEST;
  } else if (op == OBX_SESS_OP_CREATE) {
    if (p_scb->sess_st == OBX_SESS_ACTIVE) {
      code = OBX_RSP_FORBIDDEN;
    } else {
      obx_put_be32(p_scb->sess_info + OBX_SESSION_INFO_NONCE_IDX, p_cb->nonce);
      p_cb->nonce = p_cb->nonce == 0xFFFFFFFFu ? 1 : p_cb->nonce + 1;
      if (!make_sess_id(p_scb, t, n, p_scb->sess_info)) {
        code = OBX_RSP_FORBIDDEN;
      } else {
        p_scb->sess_st = OBX_SESS_CREATE;
        p_scb->ssn = 0;
      }
    }
  } else if (op == OBX_SESS_OP_RESUME) {
    tOBX_SPND_CB* s = obx_find_suspended_session(p_scb, t, n);
    UINT8 id[OBX_SESSION_ID_SIZE];
    if (!s) {
      code = OBX_RSP_SERVICE_UNAVAILABLE;
    } else {
      memcpy(p_scb->sess_info, s->sess_info, OBX_SESSION_INFO_SIZE);
      if (!make_sess_id(p_scb, t, n, id) || memcmp(id, p_scb->sess_info, OBX_SESSION_ID_SIZE)) {
        code = OBX_RSP_SERVICE_UNAVAILABLE;
      } else {
        s->state = 0;
        obx_stop_timer(&s->timer);
        p_scb->sess_st = OBX_SESS_RESUME;
        p_scb->srm2 |= OBX_SRM2_RESUMED;
        const tOBX_TRIPLET* ns = trip(t, n, OBX_TAG_SESS_PARAM_NSEQNUM);
        UINT8 nssn = ns && ns->len == 1 ? ns->p_array[0] : s->ssn;
        UINT32 cl_off = obx_read_obj_offset(t, n);
        if (p_scb->sess_info[OBX_SESSION_INFO_SRM_IDX] & OBX_SRM_ENGAGE) {
          offset = s->offset;
          p_scb->ssn = s->ssn;
          if (cl_off && cl_off < offset) {
            offset = cl_off;
            p_scb->ssn = nssn;
          }
        } else {
          p_scb->ssn = nssn;
          offset = 0;
        }
      }
    }
  } else {
    code = OBX_RSP_FORBIDDEN;
  }
  if (code != OBX_RSP_OK) {
    if (p_scb->sess_st != OBX_SESS_ACTIVE) p_scb->sess_st = OBX_SESS_NONE;
    GKI_freebuf(p_pkt);
    answer_session(p_scb, code);
    return 0;
  }
  session_ok(p_scb, op, t, n, offset);
  GKI_freebuf(p_pkt);
  return 0;
}

UINT8 sa_session_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  tOBX_TRIPLET t[OBX_MAX_SESS_PARAM_TRIP];
  UINT8 n, op = 0xFF;
  UINT8 code = OBX_RSP_FORBIDDEN;
  bool immediate = true;
  UINT8 result = 0;
  p_scb->next_state = p_scb->prev_state;
  if (read_sess_params(p_pkt, t, &n, &op)) {
    switch (op) {
      case OBX_SESS_OP_CLOSE: {
        const tOBX_TRIPLET* id = trip(t, n, OBX_TAG_SESS_PARAM_SESS_ID);
        if (p_scb->sess_st != OBX_SESS_NONE && id && id->len == OBX_SESSION_ID_SIZE &&
            !memcmp(id->p_array, p_scb->sess_info, OBX_SESSION_ID_SIZE)) {
          p_scb->sess_st = OBX_SESS_CLOSE;
          code = OBX_RSP_OK;
        }
        break;
      }
      case OBX_SESS_OP_SUSPEND:
        if (p_scb->sess_st != OBX_SESS_ACTIVE) break;
        p_scb->sess_st = OBX_SESS_SUSPEND;
        p_scb->sess_info[OBX_SESSION_INFO_SRM_IDX] = p_scb->srm;
        p_scb->sess_info[OBX_SESSION_INFO_ST_IDX] = p_scb->prev_state;
        if (p_scb->prev_state == OBX_SS_PUT_INDICATED ||
            p_scb->prev_state == OBX_SS_GET_INDICATED) {
          p_scb->api_evt = 0;
          p_scb->sess_st = OBX_SESS_SUSPEND_PENDING;
          result = p_scb->prev_state;
        }
        immediate = false;
        break;
      case OBX_SESS_OP_CREATE:
      case OBX_SESS_OP_RESUME:
        p_scb->api_evt = 0;
        code = OBX_RSP_SERVICE_UNAVAILABLE;
        break;
      default:
        break;
    }
  }
  if (code == OBX_RSP_OK) {
    const tOBX_TRIPLET* to = trip(t, n, OBX_TAG_SESS_PARAM_TOUT);
    obx_put_be32(p_scb->sess_info + OBX_SESSION_INFO_TO_IDX,
                 to && to->len == 4 ? obx_get_be32(to->p_array) : OBX_INFINITE_TIMEOUT);
  }
  memset(&p_scb->param, 0, sizeof p_scb->param);
  p_scb->param.sess.sess_op = op;
  p_scb->param.sess.sess_st = p_scb->sess_st;
  p_scb->param.ssn = p_scb->ssn;
  p_scb->param.sess.nssn = p_scb->ssn;
  p_scb->param.sess.p_sess_info = p_scb->sess_info;
  p_scb->param.sess.timeout = obx_get_be32(p_scb->sess_info + OBX_SESSION_INFO_TO_IDX);
  memcpy(p_scb->param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
  if (immediate) {
    UINT8 api = p_scb->api_evt;
    tOBX_EVENT_PARAMS param = p_scb->param;
    p_scb->api_evt = 0;
    answer_session(p_scb, code);
    if (api) {
      // The answer already went out; the profile only learns of the request.
      GKI_freebuf(p_pkt);
      deliver(p_scb, OBX_SESSION_REQ_EVT, param, nullptr);
    } else {
      GKI_freebuf(p_pkt);
    }
    memset(&p_scb->param, 0, sizeof p_scb->param);
    return 0;
  }
  if (result) {
    GKI_freebuf(p_pkt);
    return result;
  }
  return 0;  // the profile answers the Suspend; the request is delivered
}

UINT8 sa_wc_sess_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    sa_session_ind(p_scb, p_pkt);
  } else {
    sa_sess_conn_ind(p_scb, p_pkt);
    if (p_scb->sess_st == OBX_SESS_ACTIVE) deliver_empty(p_scb, OBX_CLOSE_IND_EVT);
  }
  return p_scb->state == OBX_SS_WAIT_CLOSE ? OBX_SS_SESS_INDICATED : 0;
}

UINT8 sa_session_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  UINT8 op = p_scb->param.sess.sess_op;
  UINT8 r = obx_sa_snd_rsp(p_scb, p_pkt);
  if (p_scb->sess_st != OBX_SESS_ACTIVE)
    return p_scb->sess_st == OBX_SESS_CLOSE ? (UINT8)OBX_SS_WAIT_CLOSE : r;
  if (op == OBX_SESS_OP_RESUME) {
    p_scb->srm = p_scb->sess_info[OBX_SESSION_INFO_SRM_IDX];
    p_scb->conn_id = obx_get_be32(p_scb->sess_info + OBX_SESSION_INFO_CONN_ID_IDX);
    UINT8 st = p_scb->sess_info[OBX_SESSION_INFO_ST_IDX] & 0x7F;
    if (st == OBX_SS_GET_SRM && (p_scb->srm & OBX_SRM_ENGAGE))
      obx_l2c_snd_evt(&p_scb->ll_cb, 0, 0, 0, OBX_L2C_EVT_RESUME_SRM);
    return st ? st : (UINT8)OBX_SS_CONNECTED;
  }
  if (op == OBX_SESS_OP_CREATE) return OBX_SS_NOT_CONNECTED;
  // A refused request of a connected session leaves it where it was.
  return p_scb->next_state >= OBX_SS_CONNECTED ? p_scb->next_state : r;
}

}  // namespace

UINT8 obx_sa_nc_to(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  obx_stop_timer(&p_scb->ll_cb.tle);
  if (p_scb->ll_cb.port_handle && p_scb->ll_cb.tx_mtu && p_scb->ll_cb.p_close_fn) {
    p_scb->ll_cb.p_close_fn(p_scb->ll_cb.port_handle);
    p_scb->conn_id = 0;
  }
  return 0;
}

UINT8 obx_sa_snd_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (!p_pkt) return 0;
  UINT8 result = p_scb->state;
  UINT8 code = obx_pkt_data(p_pkt)[0] & 0x7F;
  p_scb->cur_op = OBX_NO_OP_PENDING;
  DispObxMsg(p_pkt, obx_disp_type(p_pkt, false));
  if (p_scb->ll_cb.p_txmsg) GKI_freebuf(p_scb->ll_cb.p_txmsg);
  p_scb->ll_cb.p_txmsg = p_pkt;
  if (code != OBX_RSP_CONTINUE && is_op_state(p_scb->state)) {
    if (!(p_scb->srm & OBX_SRM_ABORT)) p_scb->srm &= OBX_SRM_ALLOWED;
    result = OBX_SS_CONNECTED;
  }
  if (p_scb->sess_st == OBX_SESS_ACTIVE && p_pkt->event != OBX_SESSION_RSP_EVT) p_scb->ssn++;
  if (!p_scb->ll_cb.p_send_fn || !p_scb->ll_cb.p_send_fn(&p_scb->ll_cb)) {
    p_scb->next_state = result;
    return OBX_SS_PARTIAL_SENT;
  }
  if (p_scb->state == OBX_SS_GET_SRM) {
    bool go = !(p_scb->srm2 & (OBX_SRM2_WAIT | OBX_SRM2_MERGING)) && code == OBX_RSP_CONTINUE &&
              !(obx_is_l2c(&p_scb->ll_cb) && p_scb->ll_cb.cong);
    p_scb->srm2 &= (UINT8)~OBX_SRM2_WAIT;
    if (go) {
      p_scb->srm2 |= OBX_SRM2_ASKED;
      tOBX_EVENT_PARAMS param = p_scb->param;
      param.ssn = p_scb->ssn;
      deliver(p_scb, OBX_GET_REQ_EVT, param, nullptr);
      // The profile may have answered inside the callback, down to the end.
      return p_scb->state;
    }
    return result;
  }
  if (p_scb->sess_st == OBX_SESS_SUSPEND_PENDING) {
    p_scb->ssn++;
    memset(&p_scb->param, 0, sizeof p_scb->param);
    p_scb->param.ssn = p_scb->ssn;
    p_scb->param.sess.nssn = p_scb->ssn;
    p_scb->param.sess.sess_op = OBX_SESS_OP_SUSPEND;
    p_scb->sess_st = OBX_SESS_SUSPEND;
    p_scb->param.sess.sess_st = OBX_SESS_SUSPEND;
    p_scb->param.sess.p_sess_info = p_scb->sess_info;
    memcpy(p_scb->param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    p_scb->sess_info[OBX_SESSION_INFO_ST_IDX] = result;
    p_scb->api_evt = OBX_SESSION_REQ_EVT;
    return OBX_SS_SESS_INDICATED;
  }
  return result;
}

const tOBX_SR_ACT obx_sr_action[] = {
    sa_close_port,  sa_connection_error, sa_state,         sa_connect_ind, sa_wc_conn_ind,
    sa_nc_to,       sa_connect_rsp,      sa_auth_ind,      obx_sa_snd_rsp, sa_save_req,
    sa_snd_part,    sa_rej_req,          sa_abort_rsp,     sa_op_rsp,      sa_get_ind,
    sa_get_req,     sa_session_ind,      sa_sess_conn_ind, sa_wc_sess_ind, sa_session_rsp,
    sa_put_ind,     sa_srm_put_req,      sa_srm_put_rsp,   sa_srm_get_fcs, sa_srm_get_rsp,
    sa_srm_get_req, sa_clean_port};
