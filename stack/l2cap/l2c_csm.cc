// L2CAP channel state machine: one handler per state. States change before
// callbacks run, as a callback may call back into L2CAP.
#include <string.h>

#include "btm_api.h"
#include "hcimsgs.h"
#include "l2c_int.h"

// Indexed by chnl_state, so the order must match the CST_ values from CLOSED up to AMP_MOVING.
static const char* const STATE_NAMES[] = {"CLOSED",
                                          "ORIG_W4_SEC_COMP",
                                          "TERM_W4_SEC_COMP",
                                          "W4_L2CAP_CON_RSP",
                                          "W4_L2CA_CON_RSP",
                                          "CONFIG",
                                          "OPEN",
                                          "W4_L2CAP_DISC_RSP",
                                          "W4_L2CA_DISC_RSP",
                                          "AMP_MOVING"};

// The position in the table is the event number. Numbers 9 and 31 have no name, and the nullptr
// entries keep the later names in place; these and out-of-range numbers give the unknown text.
const char* l2c_csm_get_event_name(UINT16 event) {
  static const char* const names[] = {"LOWER_LAYER_CONNECT_CFM",
                                      "LOWER_LAYER_CONNECT_CFM_NEG",
                                      "LOWER_LAYER_CONNECT_IND",
                                      "LOWER_LAYER_DISCONNECT_IND",
                                      "LOWER_LAYER_QOS_CFM",
                                      "LOWER_LAYER_QOS_CFM_NEG",
                                      "LOWER_LAYER_QOS_VIOLATION_IND",
                                      "SECURITY_COMPLETE",
                                      "SECURITY_COMPLETE_NEG",
                                      nullptr,
                                      "PEER_CONNECT_REQ",
                                      "PEER_CONNECT_RSP",
                                      "PEER_CONNECT_RSP_PND",
                                      "PEER_CONNECT_RSP_NEG",
                                      "PEER_CONFIG_REQ",
                                      "PEER_CONFIG_RSP",
                                      "PEER_CONFIG_RSP_NEG",
                                      "PEER_DISCONNECT_REQ",
                                      "PEER_DISCONNECT_RSP",
                                      "L2CEVT_L2CAP_INFO_RSP",
                                      "PEER_DATA",
                                      "UPPER_LAYER_CONNECT_REQ",
                                      "UPPER_LAYER_CONNECT_RSP",
                                      "UPPER_LAYER_CONNECT_RSP_NEG",
                                      "UPPER_LAYER_CONFIG_REQ",
                                      "UPPER_LAYER_CONFIG_RSP",
                                      "UPPER_LAYER_CONFIG_RSP_NEG",
                                      "UPPER_LAYER_DISCONNECT_REQ",
                                      "UPPER_LAYER_DISCONNECT_RSP",
                                      "UPPER_LAYER_DATA_READ",
                                      "UPPER_LAYER_DATA_WRITE",
                                      nullptr,
                                      "TIMEOUT",
                                      "SEC_RE_SEND_CMD",
                                      "L2CEVT_AMP_MOVE_REQ",
                                      "L2CEVT_AMP_MOVE_RSP",
                                      "L2CEVT_AMP_MOVE_CFM",
                                      "L2CEVT_AMP_MOVE_CFM_RSP",
                                      "L2CEVT_ACK_TIMEOUT"};
  if (event < sizeof names / sizeof names[0] && names[event]) return names[event];
  return "???? UNKNOWN EVENT";
}

// Saved before a release so that callbacks can run after it.
struct Cbs {
  UINT16 cid;
  // Held by value, since the registration can no longer be reached through the channel once the
  // block is released.
  tL2CAP_APPL_INFO api;
  bool amp;
};
// Has to run before l2cu_release_ccb. Without a registration the callbacks stay null, and the
// functions that use the copy then call nothing.
static Cbs save(tL2C_CCB* c) {
  Cbs s{c->local_cid, {}, c->ctrl_id != 0};
  if (c->p_rcb) s.api = c->p_rcb->api;
  return s;
}

// Ends a channel that needs no answer from the user. The release comes first, so the callback may
// open a new channel and may even get the same block; callers must not use c after this.
static void release_disc_ind(tL2C_CCB* c) {
  Cbs s = save(c);
  bool has_rcb = c->p_rcb != nullptr;
  l2cu_release_ccb(c);
  if (has_rcb && s.api.pL2CA_DisconnectInd_Cb) {
    L2CAP_TRACE_API("L2CAP - Calling Disconnect_Ind_Cb(), CID: 0x%04x  No Conf Needed", s.cid);
    s.api.pL2CA_DisconnectInd_Cb(s.cid, FALSE);
  }
}

// A channel on another controller is reported to the channel manager and not to the user of the
// PSM.
static void connect_cfm(const Cbs& s, UINT16 result) {
  if (s.amp) {
    if (l2cb.amp_cbacks.pL2CA_AmpCreateCfm_Cb) l2cb.amp_cbacks.pL2CA_AmpCreateCfm_Cb(s.cid, result);
  } else if (s.api.pL2CA_ConnectCfm_Cb) {
    s.api.pL2CA_ConnectCfm_Cb(s.cid, result);
  }
}

static void release_connect_cfm(tL2C_CCB* c, UINT16 result) {
  Cbs s = save(c);
  l2cu_release_ccb(c);
  connect_cfm(s, result);
}

static void wake_link(tL2C_CCB* c) {
  if (c->p_lcb == nullptr) return;
  tBTM_PM_PWR_MD md = {};
  BTM_SetPowerMode(BTM_PM_L2CAP_ID, c->p_lcb->remote_bd_addr, &md);
}

// The answer may arrive inside the call through l2c_link_sec_comp, which runs this state machine
// again on the same channel. On return the block may have changed state or been released, so
// callers set the state first or check the block afterwards.
static void sec_check(tL2C_CCB* c, BOOLEAN originator, UINT8* p_rc) {
  UINT8 rc = btm_sec_l2cap_access_req(c->p_lcb->remote_bd_addr, c->p_rcb->psm, c->p_lcb->handle,
                                      originator, l2c_link_sec_comp, c);
  if (p_rc) *p_rc = rc;
}

// Expiry comes back as L2CEVT_TIMEOUT, and the state at that time gives it its meaning: a failed
// connect, a silent peer or user, or an ERTM retransmission in OPEN.
static void timer(tL2C_CCB* c, UINT32 secs) {
  btu_start_timer(&c->timer_entry, BTU_TTYPE_L2CAP_CHNL, secs);
}

// A channel with a logical link sends through that link, otherwise through the ACL link. No buffer
// is passed: this just gets queued data moving.
static void start_transmission(tL2C_CCB* c) {
  if (c->p_llcb)
    l2c_amp_check_send_pkts((tL2C_LLCB*)c->p_llcb, nullptr, nullptr);
  else if (c->p_lcb)
    l2c_link_check_send_pkts(c->p_lcb, nullptr, nullptr);
}

void l2c_fixed_data_ind(tL2C_CCB* c, BT_HDR* b) {
  // The subtraction is unsigned, so a CID below 3 wraps to a large number and fails the range
  // test: CID 2 gives 0xFFFF, CID 3 gives entry 0.
  UINT16 i = (UINT16)(c->local_cid - L2CAP_FIRST_FIXED_CHNL);
  tL2CA_FIXED_DATA_CB* cb =
      i < L2CAP_NUM_FIXED_CHNLS ? l2cb.fixed_reg[i].pL2CA_FixedData_Cb : nullptr;
  if (cb && c->p_lcb)
    cb(c->p_lcb->remote_bd_addr, b);
  else
    GKI_freebuf(b);
}

// Hands the buffer to exactly one owner, which is the registered callback or, without one, the
// buffer pool.
static void data_ind(tL2C_CCB* c, BT_HDR* b) {
  L2CAP_TRACE_DEBUG("L2CAP - Calling DataInd_Cb(), CID: 0x%04x", c->local_cid);
  if (c->local_cid < L2CAP_BASE_APPL_CID) {
    l2c_fixed_data_ind(c, b);
    return;
  }
  if (c->p_rcb && c->p_rcb->api.pL2CA_DataInd_Cb)
    c->p_rcb->api.pL2CA_DataInd_Cb(c->local_cid, b);
  else
    GKI_freebuf(b);
}

// Security passed on the originating side.
static void sec_passed_orig(tL2C_CCB* c) {
  c->chnl_state = CST_W4_L2CAP_CONNECT_RSP;
  // The peer's features are still unknown, so the request waits. L2CEVT_L2CAP_INFO_RSP in the
  // state just set repeats the mode check and sends it.
  if (c->p_lcb->w4_info_rsp) return;
  if (l2c_fcr_chk_chan_modes(c)) {
    l2cu_send_peer_connect_req(c);
    timer(c, L2CAP_CHNL_CONNECT_TOUT);
  } else {
    release_connect_cfm(c, L2CAP_CONN_NO_LINK);
  }
}

// Just these two events carry a buffer that belongs to the state machine. The p_data of other
// events is left alone here.
static void free_data(UINT16 event, void* p_data) {
  if ((event == L2CEVT_L2CAP_DATA || event == L2CEVT_L2CA_DATA_WRITE) && p_data)
    GKI_freebuf(p_data);
}

// Start of both directions: an outgoing channel waits here for its link, and an incoming one
// passes through on the peer's connect request. Security is the first step for both.
static void csm_closed(tL2C_CCB* c, UINT16 event, void* p_data) {
  tL2C_CONN_INFO* ci = (tL2C_CONN_INFO*)p_data;
  // The security check reads the PSM from the registration, so nothing below may run without one.
  if (c->p_rcb == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - LCID: 0x%04x  st: CLOSED  evt: %s p_rcb == NULL", c->local_cid,
                      l2c_csm_get_event_name(event));
    free_data(event, p_data);
    return;
  }
  switch (event) {
    case L2CEVT_LP_CONNECT_CFM:
      // Set before the check, because a grant given inside the call has to find the channel in its
      // new state.
      c->chnl_state = CST_ORIG_W4_SEC_COMP;
      sec_check(c, TRUE, nullptr);
      break;
    case L2CEVT_LP_CONNECT_CFM_NEG:
      // 0x0B says that a link to this peer exists already. The channel is kept in CLOSED and not
      // failed.
      if (ci && ci->status == 0x0B) {
        L2CAP_TRACE_DEBUG("L2CAP - Received HCI_ERR_CONNECTION_EXISTS(0x%x), CID: 0x%04x",
                          ci->status, c->local_cid);
      } else {
        L2CAP_TRACE_API("L2CAP - Calling ConnectCfm_Cb(), CID: 0x%04x  Status: %d", c->local_cid,
                        ci ? ci->status : 0);
        release_connect_cfm(c, ci ? ci->status : 0);
      }
      break;
    case L2CEVT_LP_DISCONNECT_IND:
      release_disc_ind(c);
      break;
    // Reached when security grants access while the connect request below is still inside
    // sec_check, before the state has been changed.
    case L2CEVT_SEC_COMP:
      sec_passed_orig(c);
      break;
    case L2CEVT_SEC_COMP_NEG:
      release_connect_cfm(c, L2CAP_CONN_SECURITY_BLOCK);
      break;
    case L2CEVT_L2CAP_CONNECT_REQ: {
      wake_link(c);
      c->chnl_state = CST_TERM_W4_SEC_COMP;
      // Kept to notice a block that was released, and perhaps given to another channel, during the
      // check.
      UINT16 cid = c->local_cid;
      UINT8 rc = 0;
      sec_check(c, FALSE, &rc);
      // Security is still running, so the peer is told to wait. If the check has already finished,
      // its own event has sent the answer.
      if (rc == BTM_CMD_STARTED && c->in_use && c->local_cid == cid)
        l2cu_send_peer_connect_rsp(c, L2CAP_CONN_PENDING, 0);
      break;
    }
    case L2CEVT_L2CA_CONNECT_REQ: {
      wake_link(c);
      UINT8 rc = 0;
      sec_check(c, TRUE, &rc);
      // Moves on just if the channel is still CLOSED. A grant inside the call has already taken it
      // further, and setting the state here would throw that back.
      if (rc == BTM_CMD_STARTED && c->in_use && c->chnl_state == CST_CLOSED)
        c->chnl_state = CST_ORIG_W4_SEC_COMP;
      break;
    }
    // The peer has not heard of this channel yet, so no disconnect request is sent.
    case L2CEVT_L2CA_DISCONNECT_REQ:
      l2cu_release_ccb(c);
      break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE:
      GKI_freebuf(p_data);
      break;
    case L2CEVT_TIMEOUT:
      L2CAP_TRACE_API("L2CAP - Calling ConnectCfm_Cb(), CID: 0x%04x  Status: %d", c->local_cid,
                      L2CAP_CONN_TIMEOUT);
      release_connect_cfm(c, L2CAP_CONN_TIMEOUT);
      break;
  }
}

static void csm_orig_w4_sec_comp(tL2C_CCB* c, UINT16 event, void* p_data) {
  switch (event) {
    case L2CEVT_LP_CONNECT_CFM:
    // The check is started again with the same arguments when the link comes up or security asks
    // for a repeat.
    case L2CEVT_SEC_RE_SEND_CMD:
      sec_check(c, TRUE, nullptr);
      break;
    case L2CEVT_LP_DISCONNECT_IND:
      release_disc_ind(c);
      break;
    case L2CEVT_SEC_COMP:
      sec_passed_orig(c);
      break;
    case L2CEVT_SEC_COMP_NEG:
      L2CAP_TRACE_API("L2CAP - Calling ConnectCfm_Cb(), CID: 0x%04x  Status: %d", c->local_cid,
                      L2CAP_CONN_AUTH_FAILED);
      // If this is the sole channel on the link, no idle time is kept for a peer that failed
      // authentication. It must be done before the release, which takes the channel off the link.
      if (c->p_lcb && c->p_lcb->p_first_ccb == c && c->p_lcb->p_last_ccb == c)
        c->p_lcb->idle_timeout = 0;
      release_connect_cfm(c, L2CAP_CONN_AUTH_FAILED);
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ:
      // The running check holds this block as its reference, so it is aborted before the block is
      // released.
      btm_sec_abort_access_req(c->p_lcb->remote_bd_addr);
      l2cu_release_ccb(c);
      break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE:
      GKI_freebuf(p_data);
      break;
  }
}

static void csm_term_w4_sec_comp(tL2C_CCB* c, UINT16 event, void* p_data) {
  tL2C_CONN_INFO* ci = (tL2C_CONN_INFO*)p_data;
  switch (event) {
    // No callback here: the user learns of an incoming channel just after security has passed.
    case L2CEVT_LP_DISCONNECT_IND:
      btm_sec_abort_access_req(c->p_lcb->remote_bd_addr);
      l2cu_release_ccb(c);
      break;
    case L2CEVT_SEC_COMP:
      c->chnl_state = CST_W4_L2CA_CONNECT_RSP;
      // The peer's features are still awaited. It gets a pending answer, and the user's indication
      // follows from L2CEVT_L2CAP_INFO_RSP in the next state.
      if (c->p_lcb->w4_info_rsp) {
        l2cu_send_peer_connect_rsp(c, L2CAP_CONN_PENDING, 0);
        break;
      }
      // Started before the indication, because the user may answer from within the callback; a
      // later start would replace the configuration timer set by that answer.
      timer(c, L2CAP_CHNL_CONNECT_TOUT);
      L2CAP_TRACE_API("L2CAP - Calling Connect_Ind_Cb(), CID: 0x%04x", c->local_cid);
      if (c->ctrl_id == 0) {
        if (c->p_rcb->api.pL2CA_ConnectInd_Cb)
          c->p_rcb->api.pL2CA_ConnectInd_Cb(c->p_lcb->remote_bd_addr, c->local_cid, c->p_rcb->psm,
                                            c->remote_id);
      } else if (l2cb.amp_cbacks.pL2CA_AmpCreateInd_Cb) {
        l2cb.amp_cbacks.pL2CA_AmpCreateInd_Cb(c->p_lcb->remote_bd_addr, c->local_cid, c->p_rcb->psm,
                                              c->remote_id, c->ctrl_id);
      }
      break;
    case L2CEVT_SEC_COMP_NEG:
      // Security wants more time, so the channel is kept and not refused. If nothing follows, the
      // timeout below drops the link.
      if (ci && ci->status == BTM_SEC_DELAY_CHECK) {
        timer(c, L2CAP_DELAY_CHECK_SM4);
      } else {
        l2cu_send_peer_connect_rsp(c, L2CAP_CONN_SECURITY_BLOCK, 0);
        l2cu_release_ccb(c);
      }
      break;
    case L2CEVT_L2CAP_DISCONNECT_REQ:
      // The response needs the link and both CIDs, so it goes out before the block is released.
      l2cu_send_peer_disc_rsp(c->p_lcb, c->remote_id, c->local_cid, c->remote_cid);
      btm_sec_abort_access_req(c->p_lcb->remote_bd_addr);
      l2cu_release_ccb(c);
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ:
      l2cu_release_ccb(c);
      break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE:
      GKI_freebuf(p_data);
      break;
    case L2CEVT_TIMEOUT:
      // Drops the whole link with reason 0x05, authentication failure. The channel itself stays
      // until the link-down event releases it; if the command could not be sent, the timer tries
      // again after one second.
      if (!btsnd_hcic_disconnect(c->p_lcb->handle, 0x05)) {
        L2CAP_TRACE_API("L2CAP - Calling btsnd_hcic_disconnect for handle %i failed",
                        c->p_lcb->handle);
        timer(c, 1);
      }
      break;
    case L2CEVT_SEC_RE_SEND_CMD:
      sec_check(c, FALSE, nullptr);
      break;
  }
}

static void csm_w4_l2cap_connect_rsp(tL2C_CCB* c, UINT16 event, void* p_data) {
  tL2C_CONN_INFO* ci = (tL2C_CONN_INFO*)p_data;
  switch (event) {
    case L2CEVT_LP_DISCONNECT_IND: {
      c->chnl_state = CST_CLOSED;
      UINT8* reason = (UINT8*)p_data;
      // The peer ended the link (0x13) while we were connecting. The first time, the channel is
      // kept in CLOSED, from where a new link can restart it. The flag set below makes a second
      // loss release it.
      bool keep = reason && !(c->flags & CCB_FLAG_NO_RETRY) && *reason == 0x13;
      c->flags |= CCB_FLAG_NO_RETRY;
      if (!keep) release_disc_ind(c);
      break;
    }
    case L2CEVT_L2CAP_CONNECT_RSP: {
      // CID, state and timer are all set before the confirmation, as the user may send its
      // configuration request from inside that callback.
      c->remote_cid = ci->remote_cid;
      c->chnl_state = CST_CONFIG;
      timer(c, L2CAP_CHNL_CFG_TIMEOUT);
      L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Success", c->local_cid);
      connect_cfm(save(c), L2CAP_CONN_OK);
      break;
    }
    case L2CEVT_L2CAP_CONNECT_RSP_PND:
      // A pending answer may already name the peer's CID. It is stored now because a disconnect
      // from our side depends on it.
      c->remote_cid = ci->remote_cid;
      timer(c, L2CAP_CHNL_CONNECT_TOUT_EXT);
      if (c->p_rcb->api.pL2CA_ConnectPnd_Cb) {
        L2CAP_TRACE_API("L2CAP - Calling Connect_Pnd_Cb(), CID: 0x%04x", c->local_cid);
        c->p_rcb->api.pL2CA_ConnectPnd_Cb(c->local_cid);
      }
      break;
    case L2CEVT_L2CAP_CONNECT_RSP_NEG:
      L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Failure Code: %d",
                      c->local_cid, ci->l2cap_result);
      release_connect_cfm(c, ci->l2cap_result);
      break;
    // Carries on the connect that sec_passed_orig put off, with the same mode check.
    case L2CEVT_L2CAP_INFO_RSP:
      if (l2c_fcr_chk_chan_modes(c)) {
        timer(c, L2CAP_CHNL_CONNECT_TOUT);
        l2cu_send_peer_connect_req(c);
      } else {
        release_connect_cfm(c, L2CAP_CONN_NO_LINK);
      }
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ:
      // Without a remote CID there is nothing on the peer's side to disconnect, so the block is
      // released at once.
      if (c->remote_cid) {
        l2cu_send_peer_disc_req(c);
        c->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
        timer(c, L2CAP_CHNL_DISCONNECT_TOUT);
      } else {
        l2cu_release_ccb(c);
      }
      break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE:
      GKI_freebuf(p_data);
      break;
    case L2CEVT_TIMEOUT:
      L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Timeout", c->local_cid);
      release_connect_cfm(c, L2CAP_CONN_TIMEOUT);
      break;
  }
}

static void csm_w4_l2ca_connect_rsp(tL2C_CCB* c, UINT16 event, void* p_data) {
  tL2C_CONN_INFO* ci = (tL2C_CONN_INFO*)p_data;
  switch (event) {
    case L2CEVT_LP_DISCONNECT_IND:
      release_disc_ind(c);
      break;
    // Delivers the indication that was held back until the peer's features were known.
    case L2CEVT_L2CAP_INFO_RSP:
      timer(c, L2CAP_CHNL_CONNECT_TOUT);
      L2CAP_TRACE_API("L2CAP - Calling Connect_Ind_Cb(), CID: 0x%04x", c->local_cid);
      if (c->p_rcb->api.pL2CA_ConnectInd_Cb)
        c->p_rcb->api.pL2CA_ConnectInd_Cb(c->p_lcb->remote_bd_addr, c->local_cid, c->p_rcb->psm,
                                          c->remote_id);
      break;
    case L2CEVT_L2CA_CONNECT_RSP:
      // Missing data counts as acceptance. Any other result, such as pending, is passed on to the
      // peer, and the channel stays here with the longer timer.
      if (ci == nullptr || ci->l2cap_result == L2CAP_CONN_OK) {
        l2cu_send_peer_connect_rsp(c, L2CAP_CONN_OK, 0);
        c->chnl_state = CST_CONFIG;
        timer(c, L2CAP_CHNL_CFG_TIMEOUT);
      } else {
        l2cu_send_peer_connect_rsp(c, ci->l2cap_result, ci->l2cap_status);
        timer(c, L2CAP_CHNL_CONNECT_TOUT_EXT);
      }
      break;
    case L2CEVT_L2CA_CONNECT_RSP_NEG:
      l2cu_send_peer_connect_rsp(c, ci->l2cap_result, ci->l2cap_status);
      l2cu_release_ccb(c);
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ:
      l2cu_send_peer_disc_req(c);
      c->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
      timer(c, L2CAP_CHNL_DISCONNECT_TOUT);
      break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE:
      GKI_freebuf(p_data);
      break;
    // The user did not answer. The peer is refused and the user is told that the channel is gone,
    // in that order, because the refusal needs the block.
    case L2CEVT_TIMEOUT:
      l2cu_send_peer_connect_rsp(c, L2CAP_CONN_NO_PSM, 0);
      release_disc_ind(c);
      break;
  }
}

// Both directions configured: open, or close on a mode mismatch. Returns
// false when the channel was released.
static bool finish_config(tL2C_CCB* c, bool peer_rsp) {
  // Both sides must have ended up with the same mode. The peer is told while the block still
  // exists, then it is released.
  if (c->our_cfg.fcr.mode != c->peer_cfg.fcr.mode) {
    l2cu_send_peer_disc_req(c);
    L2CAP_TRACE_WARNING(
        "L2CAP - Calling Disconnect_Ind_Cb(Incompatible CFG), CID: 0x%04x  No Conf Needed",
        c->local_cid);
    release_disc_ind(c);
    return false;
  }
  // A later reconfiguration clears just the two direction bits, so this flag stays set from the
  // first opening on.
  c->config_done |= RECONFIG_FLAG;
  c->chnl_state = CST_OPEN;
  l2c_link_adjust_chnl_allocation();
  btu_stop_timer(&c->timer_entry);
  // Data starts at once when the peer's response completed the setup. When our own response does,
  // csm_config sends that response first and then starts the data itself.
  if (peer_rsp) {
    if (c->fcrb.wait_ack) l2c_fcr_start_timer(c);
    if (!GKI_queue_is_empty(&c->xmit_hold_q)) start_transmission(c);
  }
  return true;
}

static void peer_cfg_req(tL2C_CCB* c, tL2CAP_CFG_INFO* cfg, bool from_open) {
  // Lets a refused reconfiguration of an open channel be undone, so that it goes on with its old
  // settings.
  UINT8 saved_state = c->chnl_state, saved_done = c->config_done;
  // The channel leaves OPEN before the options are processed, so an answer given inside the
  // callback is handled as configuration.
  if (from_open) {
    c->config_done &= (UINT8) ~(IB_CFG_DONE | OB_CFG_DONE);
    c->chnl_state = CST_CONFIG;
    timer(c, L2CAP_CHNL_CFG_TIMEOUT);
  }
  UINT8 rc = l2cu_process_peer_cfg_req(c, cfg);
  if (rc == L2CAP_PEER_CFG_OK) {
    L2CAP_TRACE_EVENT("L2CAP - Calling Config_Req_Cb(), CID: 0x%04x, C-bit %d", c->local_cid,
                      cfg->flags & 1);
    // The user has to answer with L2CA_ConfigRsp; that answer, and not this request, completes the
    // inbound direction.
    c->p_rcb->api.pL2CA_ConfigInd_Cb(c->local_cid, cfg);
  } else if (rc == L2CAP_PEER_CFG_UNACCEPTABLE) {
    L2CAP_TRACE_EVENT("L2CAP - incompatible configurations trying reconfig");
    if (from_open) {
      // The configuration timer must not run on in OPEN, where its end would be taken for an ERTM
      // timeout.
      btu_stop_timer(&c->timer_entry);
      c->chnl_state = saved_state;
      c->config_done = saved_done;
    }
    l2cu_send_peer_config_rsp(c, cfg);
  } else {
    L2CAP_TRACE_EVENT("L2CAP - incompatible configurations disconnect");
    l2cu_disconnect_chnl(c);
  }
}

static void csm_config(tL2C_CCB* c, UINT16 event, void* p_data) {
  tL2CAP_CFG_INFO* cfg = (tL2CAP_CFG_INFO*)p_data;
  switch (event) {
    case L2CEVT_LP_DISCONNECT_IND:
      release_disc_ind(c);
      break;
    case L2CEVT_L2CAP_CONFIG_REQ:
      peer_cfg_req(c, cfg, false);
      break;
    case L2CEVT_L2CAP_CONFIG_RSP:
      l2cu_process_peer_cfg_rsp(c, cfg);
      // A pending result leaves the outbound direction open, but the user still gets the
      // confirmation below.
      if (cfg->result != L2CAP_CFG_PENDING) {
        c->config_done |= OB_CFG_DONE;
        // False means the channel was released, so neither the block nor the confirmation may be
        // used any more.
        if ((c->config_done & IB_CFG_DONE) && !finish_config(c, true)) return;
      }
      L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x", c->local_cid);
      c->p_rcb->api.pL2CA_ConfigCfm_Cb(c->local_cid, cfg);
      break;
    case L2CEVT_L2CAP_CONFIG_RSP_NEG: {
      btu_stop_timer(&c->timer_entry);
      UINT16 cid = c->local_cid;
      // Renegotiation may settle the matter with another mode, and then the user hears nothing. It
      // may also release the channel, hence the saved CID and the checks before the user is told.
      if (l2c_fcr_renegotiate_chan(c, cfg)) return;
      if (!c->in_use || c->local_cid != cid || c->chnl_state != CST_CONFIG) return;
      L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x, Failure: %d", c->local_cid,
                      cfg->result);
      c->p_rcb->api.pL2CA_ConfigCfm_Cb(c->local_cid, cfg);
      break;
    }
    case L2CEVT_L2CAP_DISCONNECT_REQ:
      // Timer and state come first, since the user may give its disconnect response from inside
      // the callback.
      timer(c, L2CAP_CHNL_DISCONNECT_TOUT);
      c->chnl_state = CST_W4_L2CA_DISCONNECT_RSP;
      L2CAP_TRACE_API("L2CAP - Calling Disconnect_Ind_Cb(), CID: 0x%04x  Conf Needed",
                      c->local_cid);
      c->p_rcb->api.pL2CA_DisconnectInd_Cb(c->local_cid, TRUE);
      break;
    case L2CEVT_L2CAP_DATA:
      data_ind(c, (BT_HDR*)p_data);
      break;
    case L2CEVT_L2CA_CONFIG_REQ:
      // Processing corrects the options in place, and the request then sends the corrected set.
      l2cu_process_our_cfg_req(c, cfg);
      l2cu_send_peer_config_req(c, cfg);
      timer(c, L2CAP_CHNL_CFG_TIMEOUT);
      break;
    case L2CEVT_L2CA_CONFIG_RSP:
      l2cu_process_our_cfg_rsp(c, cfg);
      // A partial or pending response is sent, but it does not complete the inbound direction.
      if ((cfg->flags & 1) || cfg->result == L2CAP_CFG_PENDING) {
        l2cu_send_peer_config_rsp(c, cfg);
        break;
      }
      c->config_done |= IB_CFG_DONE;
      // These options are now settled. Clearing the flags keeps them from being filled into the
      // next request, which then starts afresh.
      c->peer_cfg.mtu_present = c->peer_cfg.qos_present = c->peer_cfg.flush_to_present = FALSE;
      if ((c->config_done & OB_CFG_DONE) && !finish_config(c, false)) return;
      // Sent before any queued data, so the peer knows that its settings were accepted when the
      // first frame arrives.
      l2cu_send_peer_config_rsp(c, cfg);
      if (c->fcrb.wait_ack) l2c_fcr_start_timer(c);
      if (c->chnl_state == CST_OPEN && !GKI_queue_is_empty(&c->xmit_hold_q)) start_transmission(c);
      break;
    case L2CEVT_L2CA_CONFIG_RSP_NEG:
      l2cu_send_peer_config_rsp(c, cfg);
      timer(c, L2CAP_CHNL_CFG_TIMEOUT);
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ:
      l2cu_send_peer_disc_req(c);
      c->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
      timer(c, L2CAP_CHNL_DISCONNECT_TOUT);
      break;
    case L2CEVT_L2CA_DATA_WRITE:
      // Once the peer has accepted our settings, data is queued until the channel opens; before
      // that it is dropped.
      if (c->config_done & OB_CFG_DONE)
        l2c_enqueue_peer_data(c, (BT_HDR*)p_data);
      else
        GKI_freebuf(p_data);
      break;
    case L2CEVT_TIMEOUT:
      l2cu_send_peer_disc_req(c);
      release_disc_ind(c);
      break;
  }
}

static void csm_open(tL2C_CCB* c, UINT16 event, void* p_data) {
  switch (event) {
    case L2CEVT_LP_DISCONNECT_IND:
      release_disc_ind(c);
      break;
    case L2CEVT_LP_QOS_VIOLATION_IND:
      if (c->p_rcb && c->p_rcb->api.pL2CA_QoSViolationInd_Cb && c->p_lcb)
        c->p_rcb->api.pL2CA_QoSViolationInd_Cb(c->p_lcb->remote_bd_addr);
      break;
    case L2CEVT_L2CAP_CONFIG_REQ:
      peer_cfg_req(c, (tL2CAP_CFG_INFO*)p_data, true);
      break;
    case L2CEVT_L2CAP_DISCONNECT_REQ:
      wake_link(c);
      c->chnl_state = CST_W4_L2CA_DISCONNECT_RSP;
      timer(c, L2CAP_CHNL_DISCONNECT_TOUT);
      L2CAP_TRACE_API("L2CAP - Calling Disconnect_Ind_Cb(), CID: 0x%04x  Conf Needed",
                      c->local_cid);
      c->p_rcb->api.pL2CA_DisconnectInd_Cb(c->local_cid, TRUE);
      break;
    case L2CEVT_L2CAP_DATA:
      data_ind(c, (BT_HDR*)p_data);
      break;
    case L2CEVT_L2CA_CONFIG_REQ: {
      tL2CAP_CFG_INFO* cfg = (tL2CAP_CFG_INFO*)p_data;
      c->chnl_state = CST_CONFIG;
      // Both directions have to be settled again before finish_config lets the channel return to
      // OPEN.
      c->config_done &= (UINT8) ~(IB_CFG_DONE | OB_CFG_DONE);
      l2cu_process_our_cfg_req(c, cfg);
      l2cu_send_peer_config_req(c, cfg);
      timer(c, L2CAP_CHNL_CFG_TIMEOUT);
      break;
    }
    case L2CEVT_L2CA_DISCONNECT_REQ:
      wake_link(c);
      l2cu_send_peer_disc_req(c);
      c->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
      timer(c, L2CAP_CHNL_DISCONNECT_TOUT);
      break;
    case L2CEVT_L2CA_DATA_WRITE:
      l2c_enqueue_peer_data(c, (BT_HDR*)p_data);
      start_transmission(c);
      break;
    case L2CEVT_TIMEOUT:
      // In OPEN a timeout concerns ERTM retransmission; in other modes it is ignored.
      if (c->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) l2c_fcr_proc_tout(c);
      break;
    case L2CEVT_AMP_MOVE_REQ:
      wake_link(c);
      c->chnl_state = CST_AMP_MOVING;
      L2CAP_TRACE_EVENT("L2CAP - calling pL2CA_AmpMoveInd_Cb  CID: 0x%04x  Ctrlr: %u", c->local_cid,
                        p_data ? *(UINT8*)p_data : 0);
      // Retransmission stops for the move, and the channel timer then guards the move itself: if
      // it ends in AMP_MOVING, the channel is disconnected.
      l2c_fcr_stop_timer(c);
      timer(c, L2CAP_CHNL_CONNECT_TOUT);
      if (l2cb.amp_cbacks.pL2CA_AmpMoveInd_Cb)
        l2cb.amp_cbacks.pL2CA_AmpMoveInd_Cb(c->local_cid, p_data ? *(UINT8*)p_data : 0);
      break;
    case L2CEVT_AMP_MOVE_CFM:  // ends a move we refused
      // A missing result is reported as 1 here, whereas in AMP_MOVING it is reported as 0.
      if (l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb)
        l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb(c->local_cid, p_data ? *(UINT16*)p_data : 1, FALSE);
      break;
    case L2CEVT_ACK_TIMEOUT:
      l2c_fcr_proc_ack_tout(c);
      break;
  }
}

static void disc_cfm(const Cbs& s, UINT16 result) {
  L2CAP_TRACE_API("L2CAP - Calling DisconnectCfm_Cb(), CID: 0x%04x", s.cid);
  if (s.api.pL2CA_DisconnectCfm_Cb) s.api.pL2CA_DisconnectCfm_Cb(s.cid, result);
}

static void csm_w4_l2cap_disconnect_rsp(tL2C_CCB* c, UINT16 event, void* p_data) {
  // Taken at the top because most branches release the block and report afterwards.
  Cbs s = save(c);
  switch (event) {
    case L2CEVT_LP_DISCONNECT_IND:
    case L2CEVT_TIMEOUT:
      l2cu_release_ccb(c);
      disc_cfm(s, L2CAP_CONN_TIMEOUT);
      break;
    // Both sides asked to disconnect at the same time. The peer gets its answer, and its request
    // also serves as the confirmation of ours.
    case L2CEVT_L2CAP_DISCONNECT_REQ:
      l2cu_send_peer_disc_rsp(c->p_lcb, c->remote_id, c->local_cid, c->remote_cid);
      l2cu_release_ccb(c);
      disc_cfm(s, 0);
      break;
    case L2CEVT_L2CAP_DISCONNECT_RSP:
      l2cu_release_ccb(c);
      disc_cfm(s, 0);
      break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE:
      GKI_freebuf(p_data);
      break;
  }
}

static void csm_w4_l2ca_disconnect_rsp(tL2C_CCB* c, UINT16 event, void* p_data) {
  switch (event) {
    case L2CEVT_LP_DISCONNECT_IND:
      release_disc_ind(c);
      break;
    // The user stayed silent, so the peer is answered on its behalf, and the user gets a second
    // indication that needs no answer.
    case L2CEVT_TIMEOUT:
      l2cu_send_peer_disc_rsp(c->p_lcb, c->remote_id, c->local_cid, c->remote_cid);
      release_disc_ind(c);
      break;
    // A disconnect request from the user at this point counts as the answer to the peer's.
    case L2CEVT_L2CA_DISCONNECT_REQ:
    case L2CEVT_L2CA_DISCONNECT_RSP:
      l2cu_send_peer_disc_rsp(c->p_lcb, c->remote_id, c->local_cid, c->remote_cid);
      l2cu_release_ccb(c);
      break;
    case L2CEVT_L2CAP_DATA:
    case L2CEVT_L2CA_DATA_WRITE:
      GKI_freebuf(p_data);
      break;
  }
}

static void csm_amp_moving(tL2C_CCB* c, UINT16 event, void* p_data) {
  switch (event) {
    case L2CEVT_LP_DISCONNECT_IND:
      release_disc_ind(c);
      break;
    case L2CEVT_TIMEOUT:
      l2cu_send_peer_disc_req(c);
      release_disc_ind(c);
      break;
    case L2CEVT_L2CAP_DISCONNECT_REQ:
      timer(c, L2CAP_CHNL_DISCONNECT_TOUT);
      c->chnl_state = CST_W4_L2CA_DISCONNECT_RSP;
      c->p_rcb->api.pL2CA_DisconnectInd_Cb(c->local_cid, TRUE);
      break;
    case L2CEVT_L2CAP_DATA:
      // Incoming data is still delivered during the move, while outgoing data is just queued below
      // and not sent.
      data_ind(c, (BT_HDR*)p_data);
      break;
    case L2CEVT_L2CA_DISCONNECT_REQ:
      l2cu_send_peer_disc_req(c);
      c->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
      timer(c, L2CAP_CHNL_DISCONNECT_TOUT);
      break;
    case L2CEVT_L2CA_DATA_WRITE:
      l2c_enqueue_peer_data(c, (BT_HDR*)p_data);
      break;
    // A repeated request is reported again, but the timer of the move is not restarted.
    case L2CEVT_AMP_MOVE_REQ:
      L2CAP_TRACE_EVENT("L2CAP - calling pL2CA_AmpMoveInd_Cb  CID: 0x%04x  Ctrlr: %u", c->local_cid,
                        p_data ? *(UINT8*)p_data : 0);
      if (l2cb.amp_cbacks.pL2CA_AmpMoveInd_Cb)
        l2cb.amp_cbacks.pL2CA_AmpMoveInd_Cb(c->local_cid, p_data ? *(UINT8*)p_data : 0);
      break;
    case L2CEVT_AMP_MOVE_RSP: {
      UINT16 r = p_data ? *(UINT16*)p_data : 0;
      L2CAP_TRACE_EVENT(
          "L2CAP - L2CEVT_AMP_MOVE_RSP - calling pL2CA_AmpMoveRspCfm_Cb  CID: 0x%04x  Result: %u",
          c->local_cid, r);
      if (l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb)
        l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb(c->local_cid, r, TRUE);
      break;
    }
    case L2CEVT_AMP_MOVE_CFM: {
      UINT16 r = p_data ? *(UINT16*)p_data : 0;
      btu_stop_timer(&c->timer_entry);
      // In ERTM the peer counts as busy after the move, which holds back new data frames.
      if (c->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) c->fcrb.remote_busy = TRUE;
      c->chnl_state = CST_OPEN;
      L2CAP_TRACE_EVENT(
          "L2CAP - L2CEVT_AMP_MOVE_CFM - calling pL2CA_AmpMoveRspCfm_Cb  CID: 0x%04x  Result: %u",
          c->local_cid, r);
      if (l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb)
        l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb(c->local_cid, r, FALSE);
      // The callback may have released the channel, so the block is checked before the timer is
      // started for frames not yet acknowledged.
      if (c->in_use && c->fcrb.wait_ack) l2c_fcr_start_timer(c);
      break;
    }
    case L2CEVT_AMP_MOVE_CFM_RSP:
      btu_stop_timer(&c->timer_entry);
      c->chnl_state = CST_OPEN;
      if (l2cb.amp_cbacks.pL2CA_AmpMoveCfmRsp_Cb) {
        L2CAP_TRACE_EVENT("L2CAP - calling pL2CA_AmpMoveCfmRsp_Cb  CID: 0x%04x", c->local_cid);
        l2cb.amp_cbacks.pL2CA_AmpMoveCfmRsp_Cb(c->local_cid);
      }
      // The callback above may have released the channel, and a released block must not send the
      // frame below.
      if (!c->in_use) break;
      l2c_fcr_adj_monitor_retran_timeout(c);
      // The poll bit obliges the peer to answer, which shows which frames it received before the
      // move.
      if (c->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE)
        l2c_fcr_send_S_frame(c, L2CAP_FCR_SUP_RR, L2CAP_FCR_P_BIT_FLAG);
      break;
  }
}

// A refused move leaves the channel on BR/EDR: it is back in service at once,
// whether or not the peer confirms, with the data queued during the move.
void l2c_csm_move_refused(tL2C_CCB* c) {
  // If the move's timer kept running, its end would be taken for a retransmission timeout in OPEN.
  btu_stop_timer(&c->timer_entry);
  c->chnl_state = CST_OPEN;
  // The timer was stopped when the move began, so frames sent before it and still unacknowledged
  // need it again.
  if (c->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE &&
      (c->fcrb.wait_ack || !GKI_queue_is_empty(&c->fcrb.waiting_for_ack_q)))
    l2c_fcr_start_timer(c);
  if (!GKI_queue_is_empty(&c->xmit_hold_q)) start_transmission(c);
}

// Entry point for all channel events. The buffer of a data event is used up here in every state,
// so the caller must not touch it again. On return the channel may have been released, and its
// block must be checked before further use.
void l2c_csm_execute(tL2C_CCB* p_ccb, UINT16 event, void* p_data) {
  // An event can still arrive for a channel that an earlier callback has released; its buffer must
  // not be lost.
  if (!p_ccb->in_use) {
    free_data(event, p_data);
    return;
  }
  // The range test also protects the index into STATE_NAMES.
  if (p_ccb->chnl_state <= CST_AMP_MOVING && l2cb.l2cap_trace_level > 3)
    L2CAP_TRACE_EVENT("L2CAP - LCID: 0x%04x  st: %s  evt: %s", p_ccb->local_cid,
                      STATE_NAMES[p_ccb->chnl_state], l2c_csm_get_event_name(event));
  switch (p_ccb->chnl_state) {
    case CST_CLOSED:
      csm_closed(p_ccb, event, p_data);
      break;
    case CST_ORIG_W4_SEC_COMP:
      csm_orig_w4_sec_comp(p_ccb, event, p_data);
      break;
    case CST_TERM_W4_SEC_COMP:
      csm_term_w4_sec_comp(p_ccb, event, p_data);
      break;
    case CST_W4_L2CAP_CONNECT_RSP:
      csm_w4_l2cap_connect_rsp(p_ccb, event, p_data);
      break;
    case CST_W4_L2CA_CONNECT_RSP:
      csm_w4_l2ca_connect_rsp(p_ccb, event, p_data);
      break;
    case CST_CONFIG:
      csm_config(p_ccb, event, p_data);
      break;
    case CST_OPEN:
      csm_open(p_ccb, event, p_data);
      break;
    case CST_W4_L2CAP_DISCONNECT_RSP:
      csm_w4_l2cap_disconnect_rsp(p_ccb, event, p_data);
      break;
    case CST_W4_L2CA_DISCONNECT_RSP:
      csm_w4_l2ca_disconnect_rsp(p_ccb, event, p_data);
      break;
    case CST_AMP_MOVING:
      csm_amp_moving(p_ccb, event, p_data);
      break;
    default:
      free_data(event, p_data);
      break;
  }
}
