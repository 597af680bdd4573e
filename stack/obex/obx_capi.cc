// OBEX client interface: connecting, reliable sessions, and one request
// operation per OBEX operation.
#include <string.h>

#include "btm_api.h"
#include "obx_int.h"

namespace {

// An L2CAP PSM must be odd and have the lowest bit of its upper byte clear: 0x1001 passes, while
// 0x1002 (even) and 0x0101 (bit 8 set) fail. OBX_AllocSession falls back to the RFCOMM channel
// number when this is false.
bool valid_psm(UINT16 psm) {
  return (psm & 0x0001) && !(psm & 0x0100);
}

// Opens the client's channel: L2CAP when a PSM is registered, else RFCOMM.
tOBX_STATUS open_channel(tOBX_CL_CB* p_cb, const BD_ADDR bd_addr) {
  memcpy(p_cb->peer_addr, bd_addr, BD_ADDR_LEN);
  if (p_cb->psm) return obx_open_l2c(p_cb, bd_addr);
  // With neither a PSM nor a channel number there is nothing to open.
  if (!p_cb->scn) return OBX_NO_RESOURCES;
  return obx_open_port(&p_cb->ll_cb, bd_addr, p_cb->scn);
}

// The n > 0 test matters because a packet without headers would otherwise match with 0 == 0.
bool only_body(BT_HDR* p) {
  UINT8 body = 0;
  UINT8 n = OBX_ReadNumHdrs(p, &body);
  return n > 0 && n == body;
}

}  // namespace

// Shared path of the Put, Get, Abort, Disconnect and Action requests. It writes the opcode and
// leading headers into a small array, puts that in front of the caller's packet and feeds the
// result to the state machine. OBX_SUCCESS means the event was handed over, not that the peer has
// answered.
tOBX_STATUS obx_prepend_req_msg(tOBX_HANDLE handle, UINT8 event, UINT8 req_code, BT_HDR* p_pkt) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (!p_cb) return OBX_BAD_HANDLE;
  // Asked before anything is built, because obx_csm_event frees a packet it has no cell for. A
  // refusal here leaves p_pkt untouched.
  if (!obx_csm_accepts(p_cb, event)) {
    OBX_TRACE_WARNING("request %s refused in state %s", obx_cl_get_event_name(event),
                      obx_cl_get_state_name(p_cb->state));
    return OBX_BAD_STATE;
  }
  // Twelve bytes is the exact worst case: 3 for opcode and length, 2 for the session sequence
  // number, 5 for the connection id and 2 for SRM. One more header needs a larger array.
  UINT8 b[12];
  UINT16 n = 3;
  b[0] = req_code;
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    b[n++] = OBX_HI_SESSION_SN;
    b[n++] = p_cb->ssn;
  }
  // The connection id goes on the packet that opens an operation, and on an abort or disconnect
  // from whatever state. A PUT sent from OBX_CS_PUT_TRANSACTION continues an operation and goes
  // without it.
  if (p_cb->conn_id != OBX_INVALID_CONN_ID &&
      (p_cb->state == OBX_CS_CONNECTED || p_cb->state == OBX_CS_OP_UNAUTH ||
       event == OBX_ABORT_REQ_CEVT || event == OBX_DISCNT_REQ_CEVT)) {
    b[n++] = OBX_HI_CONN_ID;
    obx_put_be32(b + n, p_cb->conn_id);
    n = (UINT16)(n + 4);
  }
  // SRM is requested on the opening packet of a PUT or GET. Later packets leave from states other
  // than OBX_CS_CONNECTED and skip this block.
  if ((p_cb->srm & OBX_SRM_ALLOWED) && p_cb->state == OBX_CS_CONNECTED) {
    bool add = false;
    if (event == OBX_PUT_REQ_CEVT) {
      // In the connected state, a PUT made of body headers alone is taken as the tail of an
      // operation that has ended. Sending it would start a new object with no name.
      if (p_pkt && only_body(p_pkt)) {
        OBX_TRACE_WARNING("it is left-over, drop it");
        return OBX_BAD_PARAMS;
      }
      p_cb->srm |= OBX_SRM_REQING | OBX_SRM_WAIT;
      add = true;
    } else if (event == OBX_GET_REQ_CEVT) {
      p_cb->srm |= OBX_SRM_REQING;
      add = true;
    }
    if (add) {
      b[n++] = OBX_HI_SRM;
      b[n++] = OBX_SRM_ENABLE;
    }
  }
  BT_HDR* p = obx_cl_prepend_msg(p_cb, p_pkt, b, n);
  if (!p) return OBX_NO_RESOURCES;
  // The event code also tells the header readers to skip the packet's fixed part, see walk_start.
  p->event = obx_sm_evt_to_api_evt(event);
  obx_csm_event(p_cb, event, p);
  return OBX_SUCCESS;
}

// *p_handle is read as well as written: if it matches no record, a new one is taken. When the
// handle's channel is already open, scn, mtu and p_cback are ignored and just the CONNECT is sent.
tOBX_STATUS OBX_ConnectReq(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CLIENT_CBACK* p_cback,
                           tOBX_HANDLE* p_handle, BT_HDR* p_pkt) {
  if (!p_handle) return OBX_BAD_PARAMS;
  tOBX_CL_CB* p_cb = obx_cl_get_cb(*p_handle);
  if (!p_cb) {
    p_cb = obx_cl_alloc_cb();
    if (!p_cb) return OBX_NO_RESOURCES;
  }
  if (!p_cb->ll_cb.port_handle) {
    p_cb->ll_cb.rx_mtu = mtu;
    p_cb->state = OBX_CS_NOT_CONNECTED;
    p_cb->p_cback = p_cback;
    // A zero scn keeps the channel number that OBX_AllocSession may have stored.
    if (scn) p_cb->scn = scn;
    tOBX_STATUS st = open_channel(p_cb, bd_addr);
    if (st != OBX_SUCCESS) {
      OBX_TRACE_ERROR("Error opening port for scn: %d", scn);
      // The record goes away even if the caller came in with it, so its old handle must not be
      // used again.
      obx_cl_free_cb(p_cb);
      return st;
    }
    *p_handle = p_cb->ll_cb.handle;
  }
  if (!obx_csm_accepts(p_cb, OBX_CONNECT_REQ_CEVT)) return OBX_BAD_STATE;
  return obx_ca_connect_req(p_cb, p_pkt);
}

// Prepares a record without sending anything. With p_session_info it brings back a suspended
// session; otherwise it reuses the record behind *p_handle or takes a new one. OBX_CreateSession
// or OBX_ResumeSession follows.
tOBX_STATUS OBX_AllocSession(const UINT8* p_session_info, UINT8 scn, UINT16* p_psm,
                             tOBX_CLIENT_CBACK* p_cback, tOBX_HANDLE* p_handle) {
  if (!p_handle) return OBX_BAD_PARAMS;
  tOBX_CL_CB* p_cb;
  // Marks a record taken in this call, so that the failure path below does not free one the caller
  // already had.
  bool fresh = false;
  if (p_session_info) {
    p_cb = obx_cl_get_suspended_cb(p_handle, p_session_info);
    if (!p_cb) return OBX_NO_RESOURCES;
    p_cb->srm = p_session_info[OBX_SESSION_INFO_SRM_IDX];
  } else {
    p_cb = obx_cl_get_cb(*p_handle);
    if (!p_cb) {
      p_cb = obx_cl_alloc_cb();
      fresh = true;
    }
    if (!p_cb) return OBX_NO_RESOURCES;
    p_cb->sess_st = OBX_SESS_NONE;
  }
  // Cleared first so that an old channel number does not linger beside a PSM. A valid PSM wins
  // over scn.
  p_cb->scn = 0;
  if (p_psm && valid_psm(*p_psm)) {
    obx_register_l2c(p_cb, *p_psm);
    *p_psm = p_cb->psm;
  } else if (scn) {
    p_cb->scn = scn;
  } else if (fresh) {
    obx_cl_free_cb(p_cb);
    return OBX_NO_RESOURCES;
  }
  p_cb->p_cback = p_cback;
  *p_handle = p_cb->ll_cb.handle;
  p_cb->state = OBX_CS_NOT_CONNECTED;
  return OBX_SUCCESS;
}

// With a nonce this sends a CREATE session command and keeps p_pkt for later; with nonce 0 it
// connects without a session. The error returns below the state check free the record, which ends
// the handle's life.
tOBX_STATUS OBX_CreateSession(const BD_ADDR bd_addr, UINT16 mtu, BOOLEAN srm, UINT32 nonce,
                              tOBX_HANDLE handle, BT_HDR* p_pkt) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (!p_cb) return OBX_NO_RESOURCES;
  if (p_cb->state != OBX_CS_NOT_CONNECTED || p_cb->sess_st != OBX_SESS_NONE) {
    OBX_TRACE_ERROR("bad state: %d, or sess_st:%d", p_cb->state, p_cb->sess_st);
    return OBX_NO_RESOURCES;
  }
  if (!p_cb->ll_cb.port_handle) {
    p_cb->ll_cb.rx_mtu = mtu;
    if (!p_cb->psm && !p_cb->scn) {
      obx_cl_free_cb(p_cb);
      return OBX_NO_RESOURCES;
    }
    tOBX_STATUS st = open_channel(p_cb, bd_addr);
    if (st != OBX_SUCCESS) {
      obx_cl_free_cb(p_cb);
      return st;
    }
  }
  p_cb->srm = srm ? OBX_SRM_ALLOWED : 0;
  p_cb->nonce = nonce;
  if (nonce == 0) return obx_ca_connect_req(p_cb, p_pkt);
  BT_HDR* p = OBX_HdrInit(handle, GKI_BUF2_SIZE);
  if (!p) {
    obx_cl_free_cb(p_cb);
    return OBX_NO_RESOURCES;
  }
  BD_ADDR local;
  BTM_GetLocalDeviceAddr(local);
  UINT8 op = OBX_SESS_OP_CREATE, nb[4], tb[4];
  obx_put_be32(nb, nonce);
  // Kept in wire byte order, so OBX_ResumeSession can send the same four bytes without converting
  // them.
  memcpy(p_cb->sess_info + OBX_SESSION_INFO_NONCE_IDX, nb, 4);
  tOBX_TRIPLET t[4] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op},
                       {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, local},
                       {OBX_TAG_SESS_PARAM_NONCE, 4, nb},
                       {0, 0, tb}};
  UINT8 n = 3;
  // t[3] already points at tb, which receives the timeout. If no triplet results, three are sent
  // and the saved info records an infinite timeout. With all four the header takes 3 + 3 + 8 + 6 +
  // 6 = 26 bytes.
  if (obx_add_timeout(&t[3], obx_cb.sess_tout_val, &p_cb->param.sess)) {
    memcpy(p_cb->sess_info + OBX_SESSION_INFO_TO_IDX, tb, 4);
    n = 4;
  } else {
    obx_put_be32(p_cb->sess_info + OBX_SESSION_INFO_TO_IDX, OBX_INFINITE_TIMEOUT);
  }
  OBX_AddTriplet(p, OBX_HI_SESSION_PARAM, t, n);
  UINT8 b[3] = {OBX_SESSION, 0, 0};
  p = obx_cl_prepend_msg(p_cb, p, b, 3);
  if (!p) {
    obx_cl_free_cb(p_cb);
    return OBX_NO_RESOURCES;
  }
  p->event = OBX_SESSION_REQ_EVT;
  // The caller's packet waits in the record instead of being sent now. One still parked from
  // before is freed so that it does not leak.
  if (p_cb->p_next_req) GKI_freebuf(p_cb->p_next_req);
  p_cb->p_next_req = p_pkt;
  // Set before the event, since the action runs inside obx_csm_event.
  p_cb->sess_st = OBX_SESS_CREATE;
  obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p);
  return OBX_SUCCESS;
}

// Rebuilds the session from sess_info: nonce, session id, SRM flags and connection id. Failures
// after the state check leave the session suspended and the record in place, so the call can be
// repeated.
tOBX_STATUS OBX_ResumeSession(const BD_ADDR bd_addr, UINT8 ssn, UINT32 offset, tOBX_HANDLE handle) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (!p_cb) return OBX_NO_RESOURCES;
  if (p_cb->sess_st != OBX_SESS_SUSPENDED) {
    OBX_TRACE_ERROR("Handle is not in a right state: %d for RESUME", p_cb->sess_st);
    return OBX_BAD_HANDLE;
  }
  BT_HDR* p = OBX_HdrInit(handle, GKI_BUF2_SIZE);
  if (!p) return OBX_NO_RESOURCES;
  BD_ADDR local;
  BTM_GetLocalDeviceAddr(local);
  UINT8 op = OBX_SESS_OP_RESUME, ob[4];
  tOBX_TRIPLET t[6] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op},
                       {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, local},
                       {OBX_TAG_SESS_PARAM_NONCE, 4, p_cb->sess_info + OBX_SESSION_INFO_NONCE_IDX},
                       {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, p_cb->sess_info}};
  UINT8 n = 4;
  memset(&p_cb->param, 0, sizeof p_cb->param);
  // The sequence number and offset are sent only if SRM was engaged at the suspend, and a zero
  // offset is left out. That makes 4, 5 or 6 triplets, which fits t.
  if (p_cb->sess_info[OBX_SESSION_INFO_SRM_IDX] & OBX_SRM_ENGAGE) {
    t[n++] = {OBX_TAG_SESS_PARAM_NSEQNUM, 1, &ssn};
    if (offset) {
      obx_put_be32(ob, offset);
      t[n++] = {OBX_TAG_SESS_PARAM_OBJ_OFF, 4, ob};
      p_cb->param.sess.obj_offset = offset;
    }
  }
  OBX_AddTriplet(p, OBX_HI_SESSION_PARAM, t, n);
  UINT8 b[3] = {OBX_SESSION, 0, 0};
  p = obx_cl_prepend_msg(p_cb, p, b, 3);
  if (!p) return OBX_NO_RESOURCES;
  p->event = OBX_SESSION_REQ_EVT;
  p_cb->sess_st = OBX_SESS_RESUME;
  if (!p_cb->ll_cb.port_handle) {
    p_cb->ll_cb.rx_mtu = OBX_MAX_MTU;
    tOBX_STATUS st = open_channel(p_cb, bd_addr);
    if (st != OBX_SUCCESS) {
      // The packet has not reached the state machine yet, so it must be freed here.
      GKI_freebuf(p);
      p_cb->sess_st = OBX_SESS_SUSPENDED;
      return st;
    }
  }
  // Later requests carry the old connection id again without a new CONNECT.
  p_cb->conn_id = obx_get_be32(p_cb->sess_info + OBX_SESSION_INFO_CONN_ID_IDX);
  p_cb->ssn = ssn;
  p_cb->param.ssn = ssn;
  obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p);
  return OBX_SUCCESS;
}

// The new session state waits in new_st until the packet is built, so a refused state or a failed
// allocation leaves sess_st as it was.
tOBX_STATUS OBX_SessionReq(tOBX_HANDLE handle, UINT8 opcode, UINT32 timeout) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (!p_cb) return OBX_NO_RESOURCES;
  if (timeout == 0) {
    timeout = obx_cb.sess_tout_val;
    // A default of 60 is sent as 120 when SRM is allowed; a timeout given by the caller is not
    // scaled.
    if (p_cb->srm & OBX_SRM_ALLOWED) timeout *= 2;
  }
  UINT8 op = opcode, tb[4];
  tOBX_TRIPLET t[3] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op}};
  UINT8 n = 1;
  UINT8 new_st;
  switch (opcode) {
    case OBX_SESS_OP_SUSPEND:
      if (p_cb->sess_st != OBX_SESS_ACTIVE) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for SUSPEND", p_cb->sess_st);
        return OBX_BAD_HANDLE;
      }
      // The triplet needs its buffer before the call and is counted only if obx_add_timeout
      // reports one; otherwise n stays 1.
      t[n].p_array = tb;
      if (obx_add_timeout(&t[n], timeout, nullptr)) n++;
      new_st = OBX_SESS_SUSPEND;
      break;
    case OBX_SESS_OP_SET_TIME:
      if (p_cb->sess_st != OBX_SESS_ACTIVE) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for SET_TIME", p_cb->sess_st);
        return OBX_BAD_HANDLE;
      }
      t[n].p_array = tb;
      if (obx_add_timeout(&t[n], timeout, nullptr)) n++;
      new_st = OBX_SESS_TIMEOUT;
      break;
    case OBX_SESS_OP_CLOSE:
      // CLOSE needs a session but not an active one, and names it by the id at the start of
      // sess_info.
      if (p_cb->sess_st == OBX_SESS_NONE) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for CLOSE", p_cb->sess_st);
        return OBX_BAD_HANDLE;
      }
      t[n++] = {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, p_cb->sess_info};
      new_st = OBX_SESS_CLOSE;
      break;
    default:
      OBX_TRACE_ERROR("bad session opcode :%d", opcode);
      return OBX_BAD_PARAMS;
  }
  if (!obx_csm_accepts(p_cb, OBX_SESSION_REQ_CEVT)) return OBX_BAD_STATE;
  BT_HDR* p = OBX_HdrInit(handle, GKI_BUF2_SIZE);
  if (!p) return OBX_NO_RESOURCES;
  OBX_AddTriplet(p, OBX_HI_SESSION_PARAM, t, n);
  UINT8 b[3] = {OBX_SESSION, 0, 0};
  p = obx_cl_prepend_msg(p_cb, p, b, 3);
  if (!p) return OBX_NO_RESOURCES;
  p->event = OBX_SESSION_REQ_EVT;
  if (opcode == OBX_SESS_OP_SUSPEND) {
    // OBX_CS_PARTIAL_SENT describes a packet that is half way out, not an operation. The state
    // beneath it, such as OBX_CS_PUT_REQ_SENT, is the one to save.
    UINT8 st = p_cb->state == OBX_CS_PARTIAL_SENT ? p_cb->prev_state : p_cb->state;
    p_cb->sess_info[OBX_SESSION_INFO_ST_IDX] = st;
    p_cb->sess_info[OBX_SESSION_INFO_SRM_IDX] = p_cb->srm;
    OBX_TRACE_DEBUG("suspend saved st:%d, srm:0x%x", st, p_cb->srm);
    // Without a timeout triplet tb was not filled, so the saved timeout is kept.
    if (n > 1) memcpy(p_cb->sess_info + OBX_SESSION_INFO_TO_IDX, tb, 4);
  }
  p_cb->sess_st = new_st;
  obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p);
  return OBX_SUCCESS;
}

// The state table decides the effect: from OBX_CS_CONNECTED the request is sent, but during a PUT
// the port is closed instead.
tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE handle, BT_HDR* p_pkt) {
  return obx_prepend_req_msg(handle, OBX_DISCNT_REQ_CEVT, OBX_DISCONNECT, p_pkt);
}
tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt) {
  return obx_prepend_req_msg(handle, OBX_PUT_REQ_CEVT,
                             (UINT8)(final ? OBX_PUT | OBX_FINAL : OBX_PUT), p_pkt);
}
tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt) {
  return obx_prepend_req_msg(handle, OBX_GET_REQ_CEVT,
                             (UINT8)(final ? OBX_GET | OBX_FINAL : OBX_GET), p_pkt);
}
tOBX_STATUS OBX_AbortReq(tOBX_HANDLE handle, BT_HDR* p_pkt) {
  return obx_prepend_req_msg(handle, OBX_ABORT_REQ_CEVT, OBX_ABORT, p_pkt);
}

// SETPATH has a five-byte fixed part (opcode, length, flags and a zero constant), so it cannot go
// through obx_prepend_req_msg, which starts its headers at byte 3. The worst case is 5 + 2 + 5 =
// 12 bytes, the size of b.
tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, UINT8 flags, BT_HDR* p_pkt) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (!p_cb) return OBX_BAD_HANDLE;
  if (!obx_csm_accepts(p_cb, OBX_SETPATH_REQ_CEVT)) return OBX_BAD_STATE;
  UINT8 b[12];
  UINT16 n = 5;
  b[0] = OBX_SET_PATH;
  b[3] = flags & (OBX_SPF_BACKUP | OBX_SPF_NO_CREATE);
  b[4] = 0;
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    b[n++] = OBX_HI_SESSION_SN;
    b[n++] = p_cb->ssn;
  }
  // No state test is needed: the table takes SETPATH only in OBX_CS_CONNECTED and
  // OBX_CS_OP_UNAUTH, where the other requests carry the id too.
  if (p_cb->conn_id != OBX_INVALID_CONN_ID) {
    b[n++] = OBX_HI_CONN_ID;
    obx_put_be32(b + n, p_cb->conn_id);
    n = (UINT16)(n + 4);
  }
  BT_HDR* p = obx_cl_prepend_msg(p_cb, p_pkt, b, n);
  if (!p) return OBX_NO_RESOURCES;
  p->event = OBX_SETPATH_REQ_EVT;
  obx_csm_event(p_cb, OBX_SETPATH_REQ_CEVT, p);
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_ActionReq(tOBX_HANDLE handle, UINT8 action_id, BT_HDR* p_pkt) {
  if (!p_pkt) {
    OBX_TRACE_ERROR("OBX_ActionReq must include Name & DestName Header for Copy/Move action");
    OBX_TRACE_ERROR(
        "OBX_ActionReq must include Name & Permission Header for Set Object Permission action");
    return OBX_BAD_PARAMS;
  }
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (!p_cb) return OBX_BAD_HANDLE;
  // Checked before the packet is changed, so a refusal hands it back as it came.
  if (!obx_csm_accepts(p_cb, OBX_ACTION_REQ_CEVT)) return OBX_BAD_STATE;
  // The Action Id goes in front of the profile's headers.
  if (p_pkt->layer_specific < 2) return OBX_NO_RESOURCES;
  UINT8* d = obx_pkt_data(p_pkt);
  // The two ranges overlap, hence memmove. A packet with 10 bytes used and 50 free ends up with 12
  // used and 48 free.
  memmove(d + 2, d, p_pkt->len);
  d[0] = OBX_HI_ACTION_ID;
  d[1] = action_id;
  p_pkt->len = (UINT16)(p_pkt->len + 2);
  p_pkt->layer_specific = (UINT16)(p_pkt->layer_specific - 2);
  tOBX_STATUS st = obx_prepend_req_msg(handle, OBX_ACTION_REQ_CEVT, OBX_ACTION, p_pkt);
  if (st != OBX_SUCCESS) {
    memmove(d, d + 2, (size_t)(p_pkt->len - 2));
    p_pkt->len = (UINT16)(p_pkt->len - 2);
    p_pkt->layer_specific = (UINT16)(p_pkt->layer_specific + 2);
  }
  return st;
}

tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, UINT16* port_handle) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (!p_cb) return OBX_BAD_HANDLE;
  // The port handle is given out once both it and the transmit MTU are set.
  if (!p_cb->ll_cb.port_handle || !p_cb->ll_cb.tx_mtu) return OBX_NO_RESOURCES;
  *port_handle = p_cb->ll_cb.port_handle;
  return OBX_SUCCESS;
}
