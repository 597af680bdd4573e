// RFCOMM multiplexer state machine: the L2CAP channel to one peer and the
// control channel (DLCI 0) on it.
#include <string.h>

#include "rfc_int.h"

namespace {

const tAMP_UUID rfc_service_uuid = {2, {0x0008}};

// Basic mode only: keeps the multiplexer on BR/EDR.
tL2CAP_ERTM_SETUP rfc_ertm_basic = {
    L2CAP_FCR_BASIC_MODE, L2CAP_FCR_CHAN_OPT_BASIC, 0xFF, 0xFF, 0xFF, 0xFF};

// Zeroing the struct marks each option as absent, so the request proposes an MTU and nothing else.
void rfc_mx_send_config_req(tRFC_MCB* p_mcb) {
  RFCOMM_TRACE_EVENT("rfc_mx_send_config_req");
  tL2CAP_CONFIG_PARAMS cfg;
  memset(&cfg, 0, sizeof(cfg));
  cfg.mtu_present = TRUE;
  cfg.mtu = RFCOMM_L2CAP_MTU;
  AMP_ConfigReq(p_mcb->lcid, &cfg);
}

// A peer MTU of 1000 gives 994. At 6 or below the subtraction would leave nothing or wrap, so
// RFCOMM_MIN_MTU is used. An absent MTU selects the default.
void rfc_mx_conf_ind(tRFC_MCB* p_mcb, tL2CAP_CONFIG_PARAMS* p_cfg) {
  // The peer's MTU less the RFCOMM header and FCS caps every DLC.
  if (p_cfg->mtu_present)
    p_mcb->peer_l2cap_mtu = p_cfg->mtu > 6 ? p_cfg->mtu - 6 : RFCOMM_MIN_MTU;
  else
    p_mcb->peer_l2cap_mtu = RFCOMM_DEFAULT_PEER_L2CAP_MTU;
  // The peer's own struct is reused as the response. Clearing the flags keeps its options from
  // being echoed back, so the answer carries just the OK result.
  p_cfg->mtu_present = FALSE;
  p_cfg->qos_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  AMP_ConfigRsp(p_mcb->lcid, p_cfg);
}

// Both directions configured: the initiator opens DLCI 0.
void rfc_mx_configured(tRFC_MCB* p_mcb) {
  // Only the initiator sends SABME; the acceptor waits for it. Both start a timer, so a silent
  // peer cannot hold the multiplexer in either state.
  if (p_mcb->is_initiator) {
    rfc_send_sabme(p_mcb, 0);
    rfc_timer_start(p_mcb, RFC_T1_TIMEOUT);
    p_mcb->state = RFC_MX_STATE_SABME_WAIT_UA;
  } else {
    rfc_timer_start(p_mcb, RFC_T2_TIMEOUT);
    p_mcb->state = RFC_MX_STATE_WAIT_SABME;
  }
}

void rfc_mx_error(tRFC_MCB* p_mcb, UINT16 event) {
  RFCOMM_TRACE_ERROR("Mx error state %d event %d", p_mcb->state, event);
}

void rfc_mx_ignored(tRFC_MCB* p_mcb, UINT16 event) {
  RFCOMM_TRACE_EVENT("RFCOMM MX ignored - evt:%d in state:%d", event, p_mcb->state);
}

// Ends a disconnect. Unless a start request arrived meanwhile, the multiplexer is released and
// p_mcb must not be used afterwards; otherwise the same block is reused for a new outgoing
// channel.
void rfc_mx_restart_or_release(tRFC_MCB* p_mcb) {
  if (!p_mcb->restart_required) {
    rfc_release_multiplexer_channel(p_mcb);
    return;
  }
  UINT16 lcid = AMP_ConnectReq(RFCOMM_PSM, p_mcb->bd_addr, nullptr, &rfc_service_uuid);
  // A zero LCID means no connection request is under way, so there is no confirmation to wait for
  // and the failure is reported at once.
  if (lcid == 0) {
    PORT_StartCnf(p_mcb, 1);
    return;
  }
  rfc_save_lcid_mcb(p_mcb, lcid);
  p_mcb->lcid = lcid;
  while (!GKI_queue_is_empty(&p_mcb->cmd_q)) GKI_freebuf(GKI_dequeue(&p_mcb->cmd_q));
  rfc_timer_start(p_mcb, RFC_MCB_INIT_INACT_TIMER);
  p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
  p_mcb->is_initiator = TRUE;
  // Flags left set from the old channel would make state_configure open DLCI 0 after only one
  // direction of the new channel was configured.
  p_mcb->cfg_cnf_done = p_mcb->cfg_ind_done = p_mcb->restart_required = 0;
}

void state_idle(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_idle - evt:%d", event);
  switch (event) {
    // UA and DM are answers. With nothing outstanding in this state they are dropped without a
    // reply.
    case RFC_EVENT_UA:
    case RFC_EVENT_DM:
      return;
    case RFC_EVENT_DISC:
      rfc_send_dm(p_mcb, 0, TRUE);
      return;
    case RFC_MX_EVENT_START_REQ: {
      p_mcb->peer_l2cap_mtu = RFCOMM_DEFAULT_PEER_L2CAP_MTU;
      UINT16 lcid = AMP_ConnectReq(RFCOMM_PSM, p_mcb->bd_addr, &rfc_ertm_basic, &rfc_service_uuid);
      if (lcid == 0) {
        PORT_StartCnf(p_mcb, 1);
        return;
      }
      // The LCID is mapped before the state changes because RFCOMM_ConnectCnf finds the
      // multiplexer through that mapping.
      rfc_save_lcid_mcb(p_mcb, lcid);
      p_mcb->lcid = lcid;
      p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
      return;
    }
    case RFC_MX_EVENT_CONN_IND:
      rfc_timer_start(p_mcb, RFCOMM_CONN_TIMEOUT);
      // p_data points to the one-byte signalling id from RFCOMM_ConnectInd or
      // rfc_mx_switch_to_acceptor. The connection has to be accepted before our configuration
      // request goes out on the same LCID.
      AMP_ConnectRsp(p_mcb->bd_addr, *(UINT8*)p_data, p_mcb->lcid, L2CAP_CONN_OK, 0,
                     &rfc_ertm_basic, &rfc_service_uuid);
      p_mcb->state = RFC_MX_STATE_CONFIGURE;
      rfc_mx_send_config_req(p_mcb);
      return;
    case RFC_MX_EVENT_START_RSP:
    case RFC_MX_EVENT_CONN_CNF:
    case RFC_MX_EVENT_CONF_CNF:
    case RFC_MX_EVENT_CONF_IND:
      rfc_mx_error(p_mcb, event);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

void state_wait_conn_cnf(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_wait_conn_cnf - evt:%d", event);
  switch (event) {
    case RFC_MX_EVENT_CONN_CNF: {
      UINT16 result = *(UINT16*)p_data;
      if (result != L2CAP_CONN_OK) {
        // The state goes back to idle before the ports are told, so a new start request made from
        // that callback is handled by state_idle.
        p_mcb->state = RFC_MX_STATE_IDLE;
        PORT_StartCnf(p_mcb, result);
        return;
      }
      p_mcb->state = RFC_MX_STATE_CONFIGURE;
      rfc_mx_send_config_req(p_mcb);
      return;
    }
    // The peer may configure before our confirmation is handled. Its request is answered now and
    // remembered in cfg_ind_done, so state_configure then needs only our own confirmation.
    case RFC_MX_EVENT_CONF_IND:
      rfc_mx_conf_ind(p_mcb, (tL2CAP_CONFIG_PARAMS*)p_data);
      p_mcb->cfg_ind_done = 1;
      return;
    case RFC_EVENT_TIMEOUT:
      // Our own attempt is dropped first, while p_mcb->lcid still names it;
      // rfc_mx_switch_to_acceptor overwrites that field with the held LCID.
      AMP_DisconnectReq(p_mcb->lcid);
      if (p_mcb->pending_lcid) {
        RFCOMM_TRACE_DEBUG("RFCOMM MX retry as acceptor in collision case - evt:%d in state:%d",
                           event, p_mcb->state);
        rfc_mx_switch_to_acceptor(p_mcb);
        return;
      }
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    case RFC_MX_EVENT_START_REQ:
      rfc_mx_error(p_mcb, event);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

// The two directions finish in either order. Each handler sets its own flag and checks the
// other's, so whichever comes second calls rfc_mx_configured, exactly once.
void state_configure(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_configure - evt:%d", event);
  switch (event) {
    case RFC_MX_EVENT_CONF_CNF: {
      auto* p_cfg = (tL2CAP_CONFIG_PARAMS*)p_data;
      RFCOMM_TRACE_EVENT("rfc_mx_conf_cnf p_cfg:%08x res:%d ", (unsigned)(uintptr_t)p_cfg,
                         p_cfg ? p_cfg->result : 0);
      // A null p_cfg counts as a failure with result 1. Only an initiator has ports waiting for a
      // start confirmation, so only then is PORT_StartCnf called.
      if (!p_cfg || p_cfg->result != L2CAP_CFG_OK) {
        if (p_mcb->is_initiator) {
          PORT_StartCnf(p_mcb, p_cfg ? p_cfg->result : 1);
          AMP_DisconnectReq(p_mcb->lcid);
        }
        rfc_release_multiplexer_channel(p_mcb);
        return;
      }
      p_mcb->cfg_cnf_done = 1;
      if (p_mcb->cfg_ind_done) rfc_mx_configured(p_mcb);
      return;
    }
    case RFC_MX_EVENT_CONF_IND:
      rfc_mx_conf_ind(p_mcb, (tL2CAP_CONFIG_PARAMS*)p_data);
      p_mcb->cfg_ind_done = 1;
      if (p_mcb->cfg_cnf_done) rfc_mx_configured(p_mcb);
      return;
    case RFC_EVENT_TIMEOUT:
      p_mcb->state = RFC_MX_STATE_IDLE;
      L2CA_DisconnectReq(p_mcb->lcid);
      PORT_StartCnf(p_mcb, 1);
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    case RFC_MX_EVENT_START_REQ:
    case RFC_MX_EVENT_CONN_CNF:
      rfc_mx_error(p_mcb, event);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

void state_sabme_wait_ua(tRFC_MCB* p_mcb, UINT16 event, void*) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_sabme_wait_ua - evt:%d", event);
  switch (event) {
    case RFC_EVENT_UA:
      rfc_timer_stop(p_mcb);
      p_mcb->state = RFC_MX_STATE_CONNECTED;
      p_mcb->peer_ready = TRUE;
      PORT_StartCnf(p_mcb, 0);
      return;
    // DM refuses DLCI 0. The timer is still running in this case, so it is stopped before joining
    // the common failure path.
    case RFC_EVENT_DM:
      rfc_timer_stop(p_mcb);
      [[fallthrough]];
    case RFC_EVENT_TIMEOUT:
    // Configuration events are not expected once SABME has been sent, so they end the attempt just
    // as a timeout does.
    case RFC_MX_EVENT_CONF_CNF:
    case RFC_MX_EVENT_CONF_IND:
      AMP_DisconnectReq(p_mcb->lcid);
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_StartCnf(p_mcb, 1);
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    case RFC_MX_EVENT_START_REQ:
    case RFC_MX_EVENT_CONN_CNF:
      rfc_mx_error(p_mcb, event);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

void state_wait_sabme(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_wait_sabme - evt:%d", event);
  switch (event) {
    case RFC_EVENT_SABME:
      // pending_lcid is still set after a switch to acceptor. Our ports then asked for this
      // multiplexer themselves, so they get a start confirmation with UA sent at once, rather than
      // an indication that needs RFCOMM_StartRsp.
      if (p_mcb->pending_lcid) {
        p_mcb->pending_lcid = 0;
        rfc_send_ua(p_mcb, 0);
        rfc_timer_stop(p_mcb);
        p_mcb->state = RFC_MX_STATE_CONNECTED;
        p_mcb->peer_ready = TRUE;
        PORT_StartCnf(p_mcb, 0);
      } else {
        rfc_timer_stop(p_mcb);
        PORT_StartInd(p_mcb);
      }
      return;
    // The answer to PORT_StartInd arrives here through RFCOMM_StartRsp. A non-zero result sends DM
    // and leaves the state as it is; zero sends UA and opens the multiplexer.
    case RFC_MX_EVENT_START_RSP:
      if (*(UINT16*)p_data != 0) {
        rfc_send_dm(p_mcb, 0, TRUE);
      } else {
        rfc_send_ua(p_mcb, 0);
        p_mcb->state = RFC_MX_STATE_CONNECTED;
        p_mcb->peer_ready = TRUE;
      }
      return;
    case RFC_EVENT_TIMEOUT:
    case RFC_MX_EVENT_CONF_CNF:
    case RFC_MX_EVENT_CONF_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      L2CA_DisconnectReq(p_mcb->lcid);
      PORT_CloseInd(p_mcb);
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

void state_connected(tRFC_MCB* p_mcb, UINT16 event, void*) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_connected - evt:%d", event);
  switch (event) {
    // UA goes out before the channel is dropped, while there is still a link to carry it. Only the
    // initiator disconnects L2CAP; the acceptor leaves that to the peer.
    case RFC_EVENT_DISC: {
      rfc_send_ua(p_mcb, 0);
      if (p_mcb->is_initiator) AMP_DisconnectReq(p_mcb->lcid);
      p_mcb->state = RFC_MX_STATE_IDLE;  // the ports' closing must not send DISC
      PORT_CloseInd(p_mcb);              // releases the multiplexer
      return;
    }
    // A timer that expires while connected has the same effect as a close request: DISC is sent on
    // DLCI 0 and its answer is awaited under a new timer.
    case RFC_EVENT_TIMEOUT:
    case RFC_MX_EVENT_CLOSE_REQ:
      rfc_timer_start(p_mcb, RFC_DISC_TIMEOUT);
      rfc_send_disc(p_mcb, 0);
      p_mcb->state = RFC_MX_STATE_DISC_WAIT_UA;
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

void state_disc_wait_ua(tRFC_MCB* p_mcb, UINT16 event, void*) {
  RFCOMM_TRACE_EVENT("rfc_mx_sm_state_disc_wait_ua - evt:%d", event);
  switch (event) {
    // A UA, a DM or no answer at all ends the wait in the same way, since the L2CAP channel is
    // dropped in each case.
    case RFC_EVENT_UA:
    case RFC_EVENT_DM:
    case RFC_EVENT_TIMEOUT:
      AMP_DisconnectReq(p_mcb->lcid);
      // The old mapping is removed before a restart overwrites p_mcb->lcid. Late events for the
      // old channel then find no multiplexer and cannot disturb the new one.
      rfc_save_lcid_mcb(nullptr, p_mcb->lcid);
      rfc_mx_restart_or_release(p_mcb);
      return;
    case RFC_EVENT_DISC:
      rfc_send_ua(p_mcb, 0);
      return;
    case RFC_MX_EVENT_START_REQ:
      // A start request cannot be served while DISC is outstanding, so it is only noted;
      // rfc_mx_restart_or_release acts on it once the wait ends.
      p_mcb->restart_required = TRUE;
      return;
    case RFC_MX_EVENT_CLOSE_REQ:
      return;
    case RFC_MX_EVENT_DISC_IND:
      p_mcb->state = RFC_MX_STATE_IDLE;
      PORT_CloseInd(p_mcb);
      return;
    default:
      rfc_mx_ignored(p_mcb, event);
  }
}

}  // namespace

// Turns our outgoing attempt into acceptance of the peer's held request. It needs valid
// pending_lcid and pending_id, and ends by running the idle state's connect indication as if the
// request had just arrived.
void rfc_mx_switch_to_acceptor(tRFC_MCB* p_mcb) {
  rfc_save_lcid_mcb(nullptr, p_mcb->lcid);
  p_mcb->lcid = p_mcb->pending_lcid;
  rfc_save_lcid_mcb(p_mcb, p_mcb->lcid);
  p_mcb->is_initiator = FALSE;
  p_mcb->state = RFC_MX_STATE_IDLE;
  // The peer initiated: our ports move to the odd DLCIs of the acceptor.
  for (int i = 0; i <= 30; i++) {
    UINT8 even = (UINT8)(2 * i);
    // DLCI 10 with handle 3 becomes DLCI 11: port_inx[11] = 3, port_inx[10] = 0 and port[2].dlci =
    // 11. The server channel, DLCI >> 1, remains 5. Handles start at 1, so 0 marks a free entry.
    if (even + 1 > RFCOMM_MAX_DLCI || !p_mcb->port_inx[even]) continue;
    UINT8 h = p_mcb->port_inx[even];
    p_mcb->port_inx[even + 1] = h;
    p_mcb->port_inx[even] = 0;
    rfc_cb.port[h - 1].dlci = (UINT8)(even + 1);
    RFCOMM_TRACE_DEBUG("RFCOMM MX - DLCI:%d -> %d", even, even + 1);
  }
  UINT8 id = p_mcb->pending_id;
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &id);
}

// Dispatches on the state at entry. Handlers can change the state and re-enter this function, as
// the collision path does through rfc_mx_switch_to_acceptor, so nothing here relies on the state
// after the call.
void rfc_mx_sm_execute(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
  switch (p_mcb->state) {
    case RFC_MX_STATE_IDLE:
      state_idle(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_WAIT_CONN_CNF:
      state_wait_conn_cnf(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_CONFIGURE:
      state_configure(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_SABME_WAIT_UA:
      state_sabme_wait_ua(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_WAIT_SABME:
      state_wait_sabme(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_CONNECTED:
      state_connected(p_mcb, event, p_data);
      break;
    case RFC_MX_STATE_DISC_WAIT_UA:
      state_disc_wait_ua(p_mcb, event, p_data);
      break;
    default:
      break;
  }
}

void RFCOMM_StartReq(tRFC_MCB* p_mcb) {
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_START_REQ, nullptr);
}

// The result is passed by address and read as a UINT16 by state_wait_sabme before this returns. In
// other states the event changes nothing.
void RFCOMM_StartRsp(tRFC_MCB* p_mcb, UINT16 result) {
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_START_RSP, &result);
}
