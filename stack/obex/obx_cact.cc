// OBEX client actions: sending requests and their rest, turning responses
// into events, the server's challenges, reliable sessions and single
// response mode.
#include <string.h>

#include "btm_api.h"
#include "obx_int.h"
#include "trace_gates.h"

namespace {

// Each action here takes the client record and a packet, and returns the next state, or 0 when it
// names none. Outgoing requests pass through ca_snd_req, which keeps a copy and records a partly
// sent packet so that ca_snd_part can finish it later. Most responses end in ca_notify, which
// either calls the client itself or leaves the event in api_evt for its caller to deliver. Session
// progress lives in sess_st, ssn and sess_info, and single response mode in the srm and srm2 bits.
// The client's callback may release the record, so code that goes on after a callback looks the
// handle up again first.
constexpr UINT8 obx_cl_state_2_event_map[OBX_CS_MAX - 1] = {OBX_DISCONNECT_RSP_EVT,
                                                            OBX_SESSION_RSP_EVT,
                                                            OBX_CONNECT_RSP_EVT,
                                                            0,
                                                            OBX_ABORT_RSP_EVT,
                                                            OBX_DISCONNECT_RSP_EVT,
                                                            0,
                                                            OBX_SETPATH_RSP_EVT,
                                                            OBX_ACTION_RSP_EVT,
                                                            OBX_ABORT_RSP_EVT,
                                                            OBX_PUT_RSP_EVT,
                                                            OBX_GET_RSP_EVT,
                                                            OBX_PUT_RSP_EVT,
                                                            OBX_GET_RSP_EVT,
                                                            OBX_PUT_RSP_EVT,
                                                            OBX_GET_RSP_EVT,
                                                            0};

// The table has no entry for state 0, so state 1 reads index 0. A result of 0 means there is no
// response event for that state.
UINT8 map_event(UINT8 state) {
  return state >= 1 && state < OBX_CS_MAX ? obx_cl_state_2_event_map[state - 1] : 0;
}

// Ownership of p_pkt passes to the callback. Without a callback the packet is freed here, so
// callers must not touch it after this call in either case.
void call(tOBX_CL_CB* p_cb, UINT8 evt, UINT8 code, tOBX_EVENT_PARAMS param, BT_HDR* p_pkt) {
  if (p_cb->p_cback)
    p_cb->p_cback(p_cb->ll_cb.handle, evt, code, param, p_pkt);
  else if (p_pkt)
    GKI_freebuf(p_pkt);
}

void close_transport(tOBX_CL_CB* p_cb) {
  if (p_cb->ll_cb.port_handle && p_cb->ll_cb.p_close_fn)
    p_cb->ll_cb.p_close_fn(p_cb->ll_cb.port_handle);
}

// Hands one queued response to the packet layer.
void take_queued(tOBX_CL_CB* p_cb) {
  if (BT_HDR* q = (BT_HDR*)GKI_dequeue(&p_cb->ll_cb.rx_q)) {
    obx_cl_proc_pkt(p_cb, q);
  }
  // Processing the packet may have released the record, so flow control is updated only if the
  // handle still leads to it.
  if (obx_cl_get_cb(p_cb->ll_cb.handle) == p_cb) obx_flow_control(&p_cb->ll_cb);
}

bool is_op_state(UINT8 st) {
  return st == OBX_CS_PUT_REQ_SENT || st == OBX_CS_GET_REQ_SENT || st == OBX_CS_PUT_TRANSACTION ||
         st == OBX_CS_GET_TRANSACTION || st == OBX_CS_PUT_SRM || st == OBX_CS_GET_SRM;
}

// Expects rsp_code and param to be filled in already. The event is worked out from the state at
// entry, since the paths below may change p_cb->state before the client is told.
UINT8 ca_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  UINT8 state = p_cb->state;
  UINT8 evt = map_event(state);
  UINT8 rsp = p_cb->rsp_code;
  // With a reliable session, the sequence number carried by the response replaces the local count.
  if (p_pkt && p_cb->sess_st == OBX_SESS_ACTIVE && OBX_CheckHdr(p_pkt, OBX_HI_SESSION_SN))
    p_cb->ssn = p_cb->param.ssn;
  // A final PUT must not be answered with Continue, and a request without the final bit must not
  // be answered with anything else. For example, OBX_RSP_OK while final is FALSE ends here: the
  // state machine goes to not connected, and the client still receives the event of the operation
  // it had under way.
  if (is_op_state(state) &&
      ((rsp == OBX_RSP_CONTINUE && p_cb->final && state == OBX_CS_PUT_TRANSACTION) ||
       (rsp != OBX_RSP_CONTINUE && !p_cb->final))) {
    OBX_TRACE_WARNING("final:%d on the request mismatch the responde code:0x%x", p_cb->final, rsp);
    p_cb->next_state = OBX_CS_NOT_CONNECTED;
    tOBX_HANDLE h = p_cb->ll_cb.handle;
    obx_csm_event(p_cb, OBX_STATE_CEVT, nullptr);
    // The parameters are copied and cleared before the callback, so that a request made from
    // inside it starts with an empty param.
    tOBX_EVENT_PARAMS param = p_cb->param;
    memset(&p_cb->param, 0, sizeof p_cb->param);
    call(p_cb, evt, rsp, param, p_pkt);
    if (obx_cl_get_cb(h) == p_cb) obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, nullptr);
    return 0;
  }
  switch (state) {
    case OBX_CS_NOT_CONNECTED:
      // A disconnect answered inside an active session first closes that session. The response
      // code and event of the disconnect are put back after the nested event. If the close request
      // cannot be built, the disconnect is reported directly below.
      if (p_cb->sess_st == OBX_SESS_ACTIVE && p_cb->prev_state == OBX_CS_DISCNT_REQ_SENT) {
        if (BT_HDR* s = obx_ca_close_sess_req(p_cb)) {
          obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, s);
          p_cb->rsp_code = rsp;
          p_cb->api_evt = OBX_DISCONNECT_RSP_EVT;
          return 0;
        }
      }
      {
        tOBX_HANDLE h = p_cb->ll_cb.handle;
        tOBX_EVENT_PARAMS param = p_cb->param;
        memset(&p_cb->param, 0, sizeof p_cb->param);
        call(p_cb, OBX_DISCONNECT_RSP_EVT, rsp, param, p_pkt);
        if (obx_cl_get_cb(h) == p_cb) obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, nullptr);
      }
      return 0;
    case OBX_CS_CONNECT_REQ_SENT:
      if (rsp == OBX_RSP_FAILED) {
        tOBX_EVENT_PARAMS param = p_cb->param;
        memset(&p_cb->param, 0, sizeof p_cb->param);
        call(p_cb, OBX_CONNECT_RSP_EVT, OBX_RSP_FAILED, param, p_pkt);
        p_cb->rsp_code = 0;
        obx_csm_event(p_cb, OBX_DISCNT_REQ_CEVT, nullptr);
        return 0;
      }
      p_cb->api_evt = OBX_CONNECT_RSP_EVT;
      return OBX_CS_CONNECTED;
    case OBX_CS_ABORT_REQ_SENT:
      // Drops the engaged and wait bits but keeps the permission, so the next operation can
      // negotiate single response mode afresh.
      p_cb->srm &= OBX_SRM_ALLOWED;
      p_cb->api_evt = OBX_ABORT_RSP_EVT;
      return OBX_CS_CONNECTED;
    case OBX_CS_PUT_REQ_SENT:
    case OBX_CS_GET_REQ_SENT:
    case OBX_CS_PUT_TRANSACTION:
    case OBX_CS_GET_TRANSACTION:
    case OBX_CS_PUT_SRM:
    case OBX_CS_GET_SRM:
      if (rsp == OBX_RSP_CONTINUE) {
        // Without single response mode, Continue is just reported and the state stays, as the
        // operation still has packets to exchange.
        if (!(p_cb->srm & OBX_SRM_ENGAGE)) {
          p_cb->api_evt = evt;
          return 0;
        }
        if (state == OBX_CS_PUT_TRANSACTION || state == OBX_CS_PUT_REQ_SENT)
          p_cb->state = OBX_CS_PUT_SRM;
        if (state == OBX_CS_GET_TRANSACTION || state == OBX_CS_GET_REQ_SENT)
          p_cb->state = OBX_CS_GET_SRM;
        // This tests the state at entry, not the one assigned just above, so the response that
        // first engages the mode is accepted. Only a later real packet during a PUT, with no wait
        // agreed, closes the transport. Reports from notify_now carry no packet and pass.
        if (state == OBX_CS_PUT_SRM && p_pkt && !(p_cb->srm & OBX_SRM_WAIT)) {
          OBX_TRACE_WARNING("unexpected PUT response. disconnect now!!");
          GKI_freebuf(p_pkt);
          close_transport(p_cb);
          return 0;
        }
        // A wait lasts for one response. One noted in srm2 is moved into srm here and so holds for
        // the following round.
        p_cb->srm &= (UINT8)~OBX_SRM_WAIT;
        if (p_cb->srm2 & OBX_SRM2_WAIT) {
          p_cb->srm |= OBX_SRM_WAIT;
          p_cb->srm2 &= (UINT8)~OBX_SRM2_WAIT;
        }
        p_cb->api_evt = evt;
        return 0;
      }
      p_cb->srm &= OBX_SRM_ALLOWED;
      p_cb->api_evt = evt;
      return OBX_CS_CONNECTED;
    default:
      p_cb->api_evt = evt;
      return OBX_CS_CONNECTED;
  }
}

// Sends the pending packet; false when part of it is still to go.
bool send_now(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  // The link block owns the packet from here on, which lets ca_snd_part resume it through the same
  // send function.
  if (p_cb->ll_cb.p_txmsg) GKI_freebuf(p_cb->ll_cb.p_txmsg);
  p_cb->ll_cb.p_txmsg = p_pkt;
  DispObxMsg(p_pkt, obx_disp_type(p_pkt, false));
  return p_cb->ll_cb.p_send_fn && p_cb->ll_cb.p_send_fn(&p_cb->ll_cb);
}

// Callers that want another state after sending must set p_cb->state before the call or overwrite
// next_state after it, because a partial send remembers the current state as the one to return to.
UINT8 ca_snd_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (!p_pkt) return 0;
  p_cb->final = (obx_pkt_data(p_pkt)[0] & OBX_FINAL) ? TRUE : FALSE;
  if (p_cb->p_saved_req) GKI_freebuf(p_cb->p_saved_req);
  // The copy is made before the packet is handed to the transport.
  p_cb->p_saved_req = obx_dup_pkt(p_pkt);
  p_cb->srm2 &= (UINT8)~OBX_SRM2_RESUMED;
  if (p_cb->sess_st == OBX_SESS_ACTIVE) p_cb->ssn++;
  if (send_now(p_cb, p_pkt)) return 0;
  p_cb->next_state = p_cb->state;
  return OBX_CS_PARTIAL_SENT;
}

// Reports at once, without a packet, what the state says; the request it
// answers has gone to the transport or was never sent.
void notify_now(tOBX_CL_CB* p_cb, UINT8 code) {
  p_cb->rsp_code = code;
  ca_notify(p_cb, nullptr);
  // An empty api_evt means ca_notify has already dealt with the matter itself. Its returned state
  // is dropped, so the caller of notify_now decides on the state.
  if (!p_cb->api_evt) return;
  UINT8 evt = p_cb->api_evt;
  tOBX_EVENT_PARAMS param = p_cb->param;
  memset(&p_cb->param, 0, sizeof p_cb->param);
  p_cb->api_evt = 0;
  p_cb->rsp_code = 0;
  call(p_cb, evt, code, param, nullptr);
}

// During a PUT in single response mode the server does not answer each packet. This produces the
// Continue locally, so that the client supplies its next piece.
void report_continue(tOBX_CL_CB* p_cb) {
  p_cb->param.ssn = 0;
  p_cb->param.sess.sess_op = 0;
  p_cb->param.sess.sess_st = 0;
  notify_now(p_cb, OBX_RSP_CONTINUE);
}

// Runs when the link is gone. An active session is saved into sess_info and offered to the client
// for a later resume, and only then is the record released and the close reported.
UINT8 ca_connect_error(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  tOBX_EVENT_PARAMS param = p_cb->param;
  // The callback and handle are copied because they are needed after obx_cl_free_cb.
  tOBX_CLIENT_CBACK* cb = p_cb->p_cback;
  tOBX_HANDLE h = p_cb->ll_cb.handle;
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    // A partly sent request hides the real operation state, which is then in next_state.
    UINT8 st = p_cb->prev_state == OBX_CS_PARTIAL_SENT ? p_cb->next_state : p_cb->prev_state;
    if (p_cb->srm & OBX_SRM_ENGAGE) {
      if (st == OBX_CS_GET_SRM) p_cb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
    } else {
      // The top bit marks a break outside single response mode, when the last request or its
      // response may have been lost. ca_session_ok tests it to allow a sequence number that is off
      // by one, then strips it.
      st |= 0x80;
    }
    p_cb->sess_info[OBX_SESSION_INFO_ST_IDX] = st;
    p_cb->sess_info[OBX_SESSION_INFO_SRM_IDX] = p_cb->srm;
    p_cb->sess_st = OBX_SESS_NONE;
    memset(&param, 0, sizeof param);
    param.ssn = p_cb->ssn;
    param.sess.sess_op = OBX_SESS_OP_TRANSPORT;
    param.sess.sess_st = OBX_SESS_ACTIVE;
    memcpy(param.sess.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
    param.sess.p_sess_info = p_cb->sess_info;
    param.sess.timeout = OBX_SESS_TIMEOUT_VALUE;
    param.sess.nssn = p_cb->ssn;
    // The profile copies the information; the record goes below.
    if (cb) cb(h, OBX_SESSION_INFO_EVT, OBX_RSP_OK, param, nullptr);
  }
  obx_cl_free_cb(p_cb);
  // The pointer led into the record just released, so it must not reach the close event.
  param.sess.p_sess_info = nullptr;
  if (cb)
    cb(h, OBX_CLOSE_IND_EVT, 0, param, p_pkt);
  else if (p_pkt)
    GKI_freebuf(p_pkt);
  return 0;
}

// Completes a move prepared elsewhere: whoever raises OBX_STATE_CEVT sets next_state beforehand.
UINT8 ca_state(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  return p_cb->next_state;
}

UINT8 ca_close_port(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  close_transport(p_cb);
  return 0;
}

// A challenge is not treated as a failure: a copy is kept in p_auth for the answer, and the client
// is asked for a password. Other refusals are reported, and then the connection is taken down.
UINT8 ca_connect_fail(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_cb->rsp_code == OBX_RSP_UNAUTHORIZED && OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE)) {
    if (p_cb->p_auth) GKI_freebuf(p_cb->p_auth);
    p_cb->p_auth = obx_dup_pkt(p_pkt);
    p_cb->api_evt = OBX_PASSWORD_EVT;
    return 0;
  }
  tOBX_EVENT_PARAMS param = p_cb->param;
  memset(&p_cb->param, 0, sizeof p_cb->param);
  UINT8 rsp = p_cb->rsp_code;
  p_cb->rsp_code = 0;
  tOBX_HANDLE h = p_cb->ll_cb.handle;
  call(p_cb, OBX_CONNECT_RSP_EVT, rsp, param, p_pkt);
  if (obx_cl_get_cb(h) == p_cb) {
    // The disconnect event must be handled as from a pending connect, so the state is set back
    // before it is raised.
    p_cb->state = OBX_CS_CONNECT_REQ_SENT;
    obx_csm_event(p_cb, OBX_DISCNT_REQ_CEVT, nullptr);
  }
  return 0;
}

// Sends an OBEX Disconnect only when auth_st is 2. Otherwise, or when no packet can be built, it
// closes the transport at once.
UINT8 ca_discnt_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  if (p_cb->auth_st == 2) {
    p_cb->auth_st = 0;
    // Sized for the largest case: 3 bytes of packet header, 2 for the session sequence number and
    // 5 for the connection id make 10.
    UINT8 b[10];
    UINT16 n = 3;
    b[0] = OBX_DISCONNECT;
    if (p_cb->sess_st == OBX_SESS_ACTIVE) {
      b[n++] = OBX_HI_SESSION_SN;
      b[n++] = p_cb->ssn;
    }
    if (p_cb->conn_id != OBX_INVALID_CONN_ID) {
      b[n++] = OBX_HI_CONN_ID;
      obx_put_be32(b + n, p_cb->conn_id);
      n = (UINT16)(n + 4);
    }
    BT_HDR* p = obx_cl_prepend_msg(p_cb, nullptr, b, n);
    if (p) {
      p->event = OBX_DISCONNECT_REQ_EVT;
      // Set before sending, so that a partial send returns to this state.
      p_cb->state = OBX_CS_DISCNT_REQ_SENT;
      UINT8 r = ca_snd_req(p_cb, p);
      return r ? r : (UINT8)OBX_CS_DISCNT_REQ_SENT;
    }
  }
  p_cb->auth_st = 0;
  close_transport(p_cb);
  return OBX_CS_NOT_CONNECTED;
}

UINT8 ca_start_timer(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  obx_stop_timer(&p_cb->ll_cb.tle);
  obx_start_timer(&p_cb->ll_cb);
  return 0;
}

UINT8 ca_fail_rsp(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  p_cb->srm &= OBX_SRM_ALLOWED;
  if (p_cb->rsp_code == OBX_RSP_UNAUTHORIZED && p_pkt && OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE)) {
    if (p_cb->p_auth) GKI_freebuf(p_cb->p_auth);
    p_cb->p_auth = obx_dup_pkt(p_pkt);
    p_cb->api_evt = OBX_PASSWORD_EVT;
    // The operation waits in its own state for the password, while p_auth keeps the challenge.
    return OBX_CS_OP_UNAUTH;
  }
  p_cb->api_evt = map_event(p_cb->state);
  return OBX_CS_CONNECTED;
}

// Does nothing more until the send function reports that the whole packet has gone. After that the
// order matters: first the real state is restored, then a held request goes out, then waiting
// responses are handled.
UINT8 ca_snd_part(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  if (!p_cb->ll_cb.p_send_fn || !p_cb->ll_cb.p_send_fn(&p_cb->ll_cb)) return 0;
  tOBX_HANDLE h = p_cb->ll_cb.handle;
  obx_csm_event(p_cb, OBX_STATE_CEVT, nullptr);
  // While a session is being created, p_next_req holds the connect request, which must wait for
  // the server's session answer.
  if (p_cb->p_next_req && p_cb->sess_st != OBX_SESS_CREATE) {
    BT_HDR* req = p_cb->p_next_req;
    p_cb->p_next_req = nullptr;
    UINT8 op = obx_pkt_data(req)[0];
    UINT8 ev = op == OBX_SESSION  ? OBX_SESSION_REQ_CEVT
               : op == OBX_ACTION ? OBX_ACTION_REQ_CEVT
                                  : OBX_ABORT_REQ_CEVT;
    obx_csm_event(p_cb, ev, req);
  }
  if (obx_cl_get_cb(h) != p_cb) return 0;
  if (!GKI_queue_is_empty(&p_cb->ll_cb.rx_q)) {
    take_queued(p_cb);
  } else if (p_cb->state == OBX_CS_PUT_SRM && !(p_cb->srm & OBX_SRM_WAIT) && !p_cb->final) {
    // The PUT packet has now gone completely, so the Continue that could not be given at the
    // partial send is given here.
    report_continue(p_cb);
  }
  return 0;
}

UINT8 ca_connect_ok(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    // Connection id and MTU are stored high byte first, so an MTU of 1024 becomes 0x04, 0x00. A
    // resume reads the MTU back, since it involves no new connect exchange. The client gets the
    // updated information before the connect response.
    obx_put_be32(p_cb->sess_info + OBX_SESSION_INFO_CONN_ID_IDX, p_cb->conn_id);
    UINT16 mtu = p_cb->param.conn.mtu;
    p_cb->sess_info[OBX_SESSION_INFO_MTU_IDX] = (UINT8)(mtu >> 8);
    p_cb->sess_info[OBX_SESSION_INFO_MTU_IDX + 1] = (UINT8)mtu;
    tOBX_EVENT_PARAMS s;
    memset(&s, 0, sizeof s);
    s.sess.sess_st = OBX_SESS_ACTIVE;
    s.sess.p_sess_info = p_cb->sess_info;
    s.sess.nssn = p_cb->ssn;
    s.ssn = p_cb->ssn;
    call(p_cb, OBX_SESSION_RSP_EVT, p_cb->rsp_code, s, nullptr);
  }
  return ca_notify(p_cb, p_pkt);
}

UINT8 ca_session_fail(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);

// Which session command was answered is known only from sess_st. Suspend, close and resume are
// reported to the client, while a successful create goes straight on to the held connect request.
UINT8 ca_session_ok(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  tOBX_TRIPLET t[OBX_MAX_SESS_PARAM_TRIP];
  UINT8 n = OBX_MAX_SESS_PARAM_TRIP;
  bool have = OBX_ReadTriplet(p_pkt, OBX_HI_SESSION_PARAM, t, &n) && n;
  // The stored timeout stands unless the response carries its own.
  UINT32 timeout = obx_get_be32(p_cb->sess_info + OBX_SESSION_INFO_TO_IDX);
  if (have) obx_read_timeout(t, n, &timeout, p_cb->sess_info + OBX_SESSION_INFO_TO_IDX);
  p_cb->param.sess.timeout = timeout;
  UINT8 op = 0xFF, resume_state = 0;
  UINT32 offset = p_cb->param.sess.obj_offset;
  // Suspend and Close answers need no parameters.
  bool ok = have || p_cb->sess_st == OBX_SESS_SUSPEND || p_cb->sess_st == OBX_SESS_CLOSE;
  auto find = [&](UINT8 tag) -> const tOBX_TRIPLET* {
    UINT8 i = obx_read_triplet(t, n, tag);
    return i < n ? &t[i] : nullptr;
  };
  if (ok) switch (p_cb->sess_st) {
      case OBX_SESS_SUSPEND:
        p_cb->sess_st = OBX_SESS_SUSPENDED;
        p_cb->sess_info[OBX_SESSION_INFO_SRM_IDX] = p_cb->srm;
        op = OBX_SESS_OP_SUSPEND;
        break;
      case OBX_SESS_CLOSE:
        p_cb->sess_st = OBX_SESS_NONE;
        op = OBX_SESS_OP_CLOSE;
        break;
      case OBX_SESS_CREATE: {
        const tOBX_TRIPLET* a = find(OBX_TAG_SESS_PARAM_ADDR);
        const tOBX_TRIPLET* nc = find(OBX_TAG_SESS_PARAM_NONCE);
        const tOBX_TRIPLET* id = find(OBX_TAG_SESS_PARAM_SESS_ID);
        // The nonce length is checked along with the fixed sizes because all three values feed the
        // id calculation or comparison below.
        if (!a || a->len != BD_ADDR_LEN || !nc || nc->len < 4 || nc->len > 16 || !id ||
            id->len != OBX_SESSION_ID_SIZE) {
          ok = false;
          break;
        }
        BD_ADDR local;
        BTM_GetLocalDeviceAddr(local);
        obx_put_be32(p_cb->sess_info + OBX_SESSION_INFO_NONCE_IDX, p_cb->nonce);
        // Both sides derive the id from the two addresses and nonces. Computing it here and
        // comparing it with the server's shows that they agree on the session.
        obx_session_id(p_cb->sess_info, local, p_cb->sess_info + OBX_SESSION_INFO_NONCE_IDX, 4,
                       a->p_array, nc->p_array, nc->len);
        OBX_TRACE_DEBUG("verify session id");
        obxu_dump_hex(p_cb->sess_info, "cl sess id", OBX_SESSION_ID_SIZE);
        obxu_dump_hex(id->p_array, "sr sess id", OBX_SESSION_ID_SIZE);
        if (memcmp(p_cb->sess_info, id->p_array, OBX_SESSION_ID_SIZE)) {
          ok = false;
          break;
        }
        p_cb->sess_st = OBX_SESS_ACTIVE;
        // Numbering starts at 0, and obx_ca_connect_req puts this value in the connect request
        // because the session is already active.
        p_cb->ssn = 0;
        GKI_freebuf(p_pkt);
        BT_HDR* c = p_cb->p_next_req;
        p_cb->p_next_req = nullptr;
        obx_ca_connect_req(p_cb, c);
        return 0;
      }
      case OBX_SESS_RESUME: {
        const tOBX_TRIPLET* ns = find(OBX_TAG_SESS_PARAM_NSEQNUM);
        if (!ns || ns->len != 1) {
          OBX_TRACE_ERROR("RESUME:do not have valid NSSN tag");
          ok = false;
          break;
        }
        UINT8 nssn = ns->p_array[0];
        UINT8 saved_srm = p_cb->sess_info[OBX_SESSION_INFO_SRM_IDX];
        UINT8 saved_st = p_cb->sess_info[OBX_SESSION_INFO_ST_IDX];
        // In single response mode the object offset decides. If the client stands at 5000 and the
        // server reports 4000, the transfer goes back to 4000 and takes the server's sequence
        // number. A server offset that is equal or higher changes nothing.
        if (saved_srm & OBX_SRM_ENGAGE) {
          UINT32 sr_off = obx_read_obj_offset(t, n);
          if (sr_off < offset) {
            offset = sr_off;
            p_cb->ssn = nssn;
          }
        } else if (nssn != p_cb->ssn) {
          if (!(saved_st & 0x80)) {
            OBX_TRACE_ERROR("RESUME:bad NSSN:%d (%d)", nssn, p_cb->ssn);
            ok = false;
          } else if (nssn == (UINT8)(p_cb->ssn - 1)) {
            OBX_TRACE_DEBUG("RESUME:nssn matches expected(ssn-1)");
            p_cb->ssn--;
          } else if (nssn == (UINT8)(p_cb->ssn + 1)) {
            OBX_TRACE_DEBUG("RESUME:nssn matches expected(ssn+1)");
          } else {
            ok = false;
          }
        }
        if (!ok) break;
        p_cb->sess_st = OBX_SESS_ACTIVE;
        p_cb->srm = saved_srm;
        saved_st &= 0x7F;
        p_cb->sess_info[OBX_SESSION_INFO_ST_IDX] = saved_st;
        resume_state = saved_st;
        // An operation outside single response mode resumes as connected, with a flag that tells
        // ca_abort the saved operation may still be open. A GET in that mode returns to its own
        // state and holds responses back until the client asks.
        if (!(saved_srm & OBX_SRM_ENGAGE)) {
          resume_state = OBX_CS_CONNECTED;
          p_cb->srm2 |= OBX_SRM2_RESUMED;
        } else if (saved_st == OBX_CS_GET_SRM) {
          p_cb->srm |= OBX_SRM_WAIT_UL;
        }
        op = OBX_SESS_OP_RESUME;
        break;
      }
      default:
        ok = false;
    }
  // Failure is turned into a timeout event, so the state machine handles it. A failed close still
  // ends the session locally.
  if (!ok) {
    if (p_cb->sess_st == OBX_SESS_CLOSE) p_cb->sess_st = OBX_SESS_NONE;
    GKI_freebuf(p_pkt);
    obx_csm_event(p_cb, OBX_TIMEOUT_CEVT, nullptr);
    return 0;
  }
  tOBX_EVENT_PARAMS param;
  memset(&param, 0, sizeof param);
  param.sess.sess_st = p_cb->sess_st;
  param.ssn = p_cb->ssn;
  param.sess.nssn = p_cb->ssn;
  param.sess.sess_op = op;
  param.sess.p_sess_info = p_cb->sess_info;
  param.sess.obj_offset = offset;
  param.sess.timeout = timeout;
  memcpy(param.sess.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
  tOBX_HANDLE h = p_cb->ll_cb.handle;
  call(p_cb, OBX_SESSION_RSP_EVT, p_cb->rsp_code, param, p_pkt);
  if (obx_cl_get_cb(h) != p_cb) return 0;
  // The client also gets a connect response on resume, built from the saved information. The
  // stored MTU is applied only if it reaches the minimum.
  if (op == OBX_SESS_OP_RESUME) {
    tOBX_EVENT_PARAMS c;
    memset(&c, 0, sizeof c);
    c.conn.ssn = p_cb->ssn;
    memcpy(c.conn.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
    c.conn.handle = h;
    UINT8* m = p_cb->sess_info + OBX_SESSION_INFO_MTU_IDX;
    c.conn.mtu = (UINT16)((m[0] << 8) | m[1]);
    if (c.conn.mtu >= OBX_MIN_MTU) p_cb->ll_cb.tx_mtu = c.conn.mtu;
    p_cb->rsp_code = 0;
    call(p_cb, OBX_CONNECT_RSP_EVT, OBX_RSP_OK, c, nullptr);
    if (obx_cl_get_cb(h) != p_cb) return 0;
    // The machine passes through connected first, and the returned state then puts it back into
    // the interrupted operation.
    p_cb->next_state = OBX_CS_CONNECTED;
    obx_csm_event(p_cb, OBX_STATE_CEVT, nullptr);
    return resume_state;
  }
  p_cb->rsp_code = 0;
  obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, nullptr);
  return 0;
}

// A server that refuses to create a session can still be used without one: the client is told, and
// the held connect request goes out with sess_st already cleared, so it carries no sequence
// number. Other failures close the transport.
UINT8 ca_session_fail(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  bool create = p_cb->sess_st == OBX_SESS_CREATE;
  p_cb->sess_st = OBX_SESS_NONE;
  UINT8 rsp = p_cb->rsp_code;
  tOBX_EVENT_PARAMS param;
  memset(&param, 0, sizeof param);
  tOBX_HANDLE h = p_cb->ll_cb.handle;
  if (create && p_pkt && rsp != OBX_RSP_OK) {
    call(p_cb, OBX_SESSION_RSP_EVT, rsp, param, nullptr);
    GKI_freebuf(p_pkt);
    if (obx_cl_get_cb(h) != p_cb) return 0;
    p_cb->rsp_code = 0;
    BT_HDR* c = p_cb->p_next_req;
    p_cb->p_next_req = nullptr;
    p_cb->state = OBX_CS_NOT_CONNECTED;
    obx_ca_connect_req(p_cb, c);
    return 0;
  }
  if (p_pkt) GKI_freebuf(p_pkt);
  p_cb->rsp_code = 0;
  call(p_cb, OBX_SESSION_RSP_EVT, OBX_RSP_FAILED, param, nullptr);
  if (obx_cl_get_cb(h) == p_cb) close_transport(p_cb);
  return 0;
}

// Handles a response to the earlier GET that arrives while a suspend is pending. It is still
// delivered, or put back at the head of the queue if the client has not asked for more. Other
// packets are dropped.
UINT8 ca_session_cont(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_pkt && p_cb->sess_st == OBX_SESS_SUSPEND) {
    UINT8 before = p_cb->sess_info[OBX_SESSION_INFO_ST_IDX];
    if (before == OBX_CS_GET_SRM) {
      if (p_cb->srm & OBX_SRM_WAIT_UL) {
        GKI_enqueue_head(&p_cb->ll_cb.rx_q, p_pkt);
        return 0;
      }
      p_cb->srm |= OBX_SRM_WAIT_UL;
      p_cb->api_evt = OBX_GET_RSP_EVT;
      return 0;
    }
    if (before == OBX_CS_GET_REQ_SENT) {
      p_cb->api_evt = OBX_GET_RSP_EVT;
      return 0;
    }
  }
  if (p_pkt) GKI_freebuf(p_pkt);
  return 0;
}

UINT8 ca_srm_get_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);

// A client may go on reading during a suspend, but only for a GET that was in single response
// mode.
UINT8 ca_session_get(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_cb->sess_st == OBX_SESS_SUSPEND &&
      p_cb->sess_info[OBX_SESSION_INFO_ST_IDX] == OBX_CS_GET_SRM)
    return ca_srm_get_req(p_cb, p_pkt);
  if (p_pkt) GKI_freebuf(p_pkt);
  return 0;
}

// An abort goes to the server only if a resumed session had an operation open. Otherwise there is
// nothing to stop there, so the packet is dropped and success is reported locally.
UINT8 ca_abort(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if ((p_cb->srm2 & OBX_SRM2_RESUMED) &&
      p_cb->sess_info[OBX_SESSION_INFO_ST_IDX] != OBX_CS_CONNECTED) {
    p_cb->state = OBX_CS_ABORT_REQ_SENT;
    UINT8 r = ca_snd_req(p_cb, p_pkt);
    return r ? r : (UINT8)OBX_CS_ABORT_REQ_SENT;
  }
  p_cb->srm2 &= (UINT8)~OBX_SRM2_RESUMED;
  if (p_pkt) GKI_freebuf(p_pkt);
  // ca_notify picks the abort event from this state, so it must be set before notify_now.
  p_cb->state = OBX_CS_ABORT_REQ_SENT;
  notify_now(p_cb, OBX_RSP_OK);
  return OBX_CS_CONNECTED;
}

UINT8 ca_snd_put_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  UINT8 r = ca_snd_req(p_cb, p_pkt);
  if (p_cb->srm & OBX_SRM_ENGAGE) {
    if (r) {
      // Replaces the state remembered by ca_snd_req, so that ca_snd_part ends up in the single
      // response state and gives the Continue then.
      p_cb->next_state = OBX_CS_PUT_SRM;
      return r;
    }
    p_cb->state = OBX_CS_PUT_SRM;
    if (!(p_cb->srm & OBX_SRM_WAIT)) report_continue(p_cb);
    return 0;
  }
  return r;
}

UINT8 ca_srm_put_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  UINT8 r = ca_snd_req(p_cb, p_pkt);
  if (r) return r;
  // After the final packet the server's real response is due, so no local Continue is given.
  if (!p_cb->final && !(p_cb->srm & OBX_SRM_WAIT)) report_continue(p_cb);
  return 0;
}

UINT8 ca_srm_put_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  return ca_notify(p_cb, p_pkt);
}

UINT8 ca_snd_get_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  UINT8 r = ca_snd_req(p_cb, p_pkt);
  // The GET moves on as soon as the mode is allowed, before the server has agreed.
  // ca_srm_get_notify falls back to the ordinary transaction if the response did not engage it.
  if (p_cb->srm & OBX_SRM_ALLOWED) {
    p_cb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
    if (r) {
      p_cb->next_state = OBX_CS_GET_SRM;
      return r;
    }
    return OBX_CS_GET_SRM;
  }
  return r;
}

UINT8 ca_srm_get_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  p_cb->srm &= (UINT8)~OBX_SRM_WAIT;
  if (!(p_cb->srm & OBX_SRM_ENGAGE)) {
    p_cb->state = OBX_CS_GET_TRANSACTION;
    UINT8 r = ca_notify(p_cb, p_pkt);
    return r;
  }
  // The client gets one response per request. A further one returns to the head of the queue,
  // which keeps the order, and ca_srm_get_req fetches it later.
  if (p_cb->srm & OBX_SRM_WAIT_UL) {
    GKI_enqueue_head(&p_cb->ll_cb.rx_q, p_pkt);
    return 0;
  }
  p_cb->srm = (UINT8)((p_cb->srm & ~(OBX_SRM_WAIT | OBX_SRM_WAIT_UL)) | OBX_SRM_WAIT_UL);
  return ca_notify(p_cb, p_pkt);
}

// Nothing is transmitted in this mode. The client's request only lifts the hold, counts as a step
// in the session numbering and releases one queued response.
UINT8 ca_srm_get_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  obx_stop_timer(&p_cb->ll_cb.tle);
  obx_start_timer(&p_cb->ll_cb);
  p_cb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
  if (p_cb->sess_st == OBX_SESS_ACTIVE) p_cb->ssn++;
  if (p_pkt) GKI_freebuf(p_pkt);
  take_queued(p_cb);
  return 0;
}

UINT8 ca_srm_snd_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  p_cb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
  UINT8 r = ca_snd_req(p_cb, p_pkt);
  if (BT_HDR* q = (BT_HDR*)GKI_dequeue(&p_cb->ll_cb.rx_q)) GKI_freebuf(q);
  return r;
}

UINT8 ca_save_rsp(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_pkt) GKI_enqueue(&p_cb->ll_cb.rx_q, p_pkt);
  return 0;
}

// There is a single slot, so a newer request replaces and frees an older one. ca_snd_part, or the
// session answer during a create, takes it out.
UINT8 ca_save_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_cb->p_next_req) {
    OBX_TRACE_WARNING("free next req: 0x%x", (unsigned)(uintptr_t)p_cb->p_next_req);
    GKI_freebuf(p_cb->p_next_req);
  }
  p_cb->p_next_req = p_pkt;
  return 0;
}

}  // namespace

UINT8 obx_ca_connect_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  // Leftover bits of an earlier operation are cleared. A value of 0 stays 0, so the mode is not
  // switched on for a client that did not allow it.
  if (p_cb->srm) p_cb->srm = OBX_SRM_ALLOWED;
  // 7 bytes of connect header, with the receive MTU high byte first, plus 2 for the sequence
  // number of an active session.
  UINT8 b[9];
  UINT16 n = 7;
  b[0] = OBX_CONNECT;
  b[3] = OBX_VERSION;
  b[4] = 0;
  b[5] = (UINT8)(p_cb->ll_cb.rx_mtu >> 8);
  b[6] = (UINT8)p_cb->ll_cb.rx_mtu;
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    b[n++] = OBX_HI_SESSION_SN;
    b[n++] = p_cb->ssn;
  }
  BT_HDR* p = obx_cl_prepend_msg(p_cb, p_pkt, b, n);
  if (!p) return OBX_NO_RESOURCES;
  p->event = OBX_CONNECT_REQ_EVT;
  obx_csm_event(p_cb, OBX_CONNECT_REQ_CEVT, p);
  return OBX_SUCCESS;
}

BT_HDR* obx_ca_close_sess_req(tOBX_CL_CB* p_cb) {
  BT_HDR* p = OBX_HdrInit(p_cb->ll_cb.handle, GKI_BUF2_SIZE);
  if (!p) return nullptr;
  UINT8 op = OBX_SESS_OP_CLOSE;
  tOBX_TRIPLET t[2] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op},
                       {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, p_cb->sess_info}};
  OBX_AddTriplet(p, OBX_HI_SESSION_PARAM, t, 2);
  UINT8 b[3] = {OBX_SESSION, 0, 0};
  p = obx_cl_prepend_msg(p_cb, p, b, 3);
  if (!p) return nullptr;
  p->event = OBX_SESSION_REQ_EVT;
  // Changed only once the packet exists, so a failure leaves the session active. ca_session_ok
  // relies on this value to recognise the answer.
  p_cb->sess_st = OBX_SESS_CLOSE;
  return p;
}

// Actions are selected by position, so the order must stay in step with the action codes used by
// the state tables.
const tOBX_CL_ACT obx_cl_action[] = {
    ca_snd_req,      ca_notify,         ca_connect_error,  ca_state,       ca_close_port,
    ca_connect_fail, ca_discnt_req,     ca_start_timer,    ca_fail_rsp,    ca_snd_part,
    ca_connect_ok,   ca_session_ok,     ca_session_cont,   ca_session_get, ca_session_fail,
    ca_abort,        ca_snd_put_req,    ca_snd_get_req,    ca_srm_snd_req, ca_srm_put_req,
    ca_srm_get_req,  ca_srm_put_notify, ca_srm_get_notify, ca_save_rsp,    ca_save_req};
