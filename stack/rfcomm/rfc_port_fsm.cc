// RFCOMM DLC state machine, the requests of the port entity and the
// multiplexer commands that concern one DLC or the whole multiplexer.
#include <string.h>

#include "btm_api.h"
#include "rfc_int.h"

namespace {

// Access is checked per server channel, which is the DLCI without its direction bit: DLCIs 10 and
// 11 both give channel 5. p_port travels as the reference that rfc_sec_check_complete gets back.
void port_sec_check(tPORT* p_port, BOOLEAN is_originator) {
  tRFC_MCB* p_mcb = p_port->p_mcb;
  btm_sec_mx_access_request(p_mcb->bd_addr, RFCOMM_PSM, is_originator, BTM_SEC_PROTO_RFCOMM,
                            (UINT32)(p_port->dlci >> 1), rfc_sec_check_complete, p_port);
}

void port_error(tPORT* p_port, UINT16 event) {
  RFCOMM_TRACE_ERROR("Port error state %d event %d", p_port->rfc_state, event);
}

void port_ignored(const char* state, UINT16 event) {
  RFCOMM_TRACE_WARNING("Port state %s Event ignored %d", state, event);
}

// Only UIH and DATA events carry a buffer in p_data. Other events pass null or the address of a
// local variable, which must not be given to GKI_freebuf.
void free_data(UINT16 event, void* p_data) {
  if ((event == RFC_EVENT_UIH || event == RFC_EVENT_DATA) && p_data) GKI_freebuf(p_data);
}

void state_closed(tPORT* p_port, UINT16 event, void* p_data) {
  tRFC_MCB* p_mcb = p_port->p_mcb;
  switch (event) {
    case RFC_EVENT_SABME:
      // An incoming SABME shows that the multiplexer is in use, so its timer is stopped before the
      // port moves on.
      rfc_timer_stop(p_mcb);
      // The state is set before the check is requested. If the check completes inside the call,
      // rfc_sec_check_complete would otherwise find a port that is not waiting and drop the
      // result.
      p_port->rfc_state = RFC_STATE_TERM_WAIT_SEC_CHECK;
      port_sec_check(p_port, FALSE);
      return;
    case RFC_EVENT_OPEN:
      p_port->rfc_state = RFC_STATE_ORIG_WAIT_SEC_CHECK;
      port_sec_check(p_port, TRUE);
      return;
    case RFC_EVENT_UA:
      return;
    case RFC_EVENT_DM:
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_DISC:
      rfc_send_dm(p_mcb, p_port->dlci, FALSE);
      return;
    case RFC_EVENT_UIH:
      // There is no open DLC to take the data. The buffer is freed here and DM tells the peer that
      // the DLC is down.
      GKI_freebuf(p_data);
      rfc_send_dm(p_mcb, p_port->dlci, FALSE);
      return;
    case RFC_EVENT_TIMEOUT:
      Port_TimeOutCloseMux(p_mcb);
      port_error(p_port, event);
      return;
    default:
      free_data(event, p_data);
      port_ignored("closed", event);
  }
}

void state_sabme_wait_ua(tPORT* p_port, UINT16 event, void* p_data) {
  tRFC_MCB* p_mcb = p_port->p_mcb;
  switch (event) {
    // The timer guarding our SABME is stopped before the port opens. The confirmation carries the
    // multiplexer's peer MTU, the upper limit for this DLC.
    case RFC_EVENT_UA:
      rfc_port_timer_stop(p_port);
      p_port->rfc_state = RFC_STATE_OPENED;
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, p_mcb->peer_l2cap_mtu, 0);
      return;
    case RFC_EVENT_SABME:
      // The state stays the same: our own SABME still needs its UA, and only that UA opens the
      // port here.
      rfc_send_ua(p_mcb, p_port->dlci);  // both sides opened the DLC
      return;
    case RFC_EVENT_DM:
      p_mcb->is_disc_initiator = TRUE;
      // The failed open is confirmed before rfc_port_closed, which detaches the port from the
      // multiplexer's table and may lead to the multiplexer being released.
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, 0, 1);
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_DISC:
      rfc_send_ua(p_mcb, p_port->dlci);
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, 0, 1);
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_TIMEOUT:
      p_port->rfc_state = RFC_STATE_CLOSED;
      PORT_DlcEstablishCnf(p_mcb, p_port->dlci, 0, 1);
      return;
    // The SABME may already have reached the peer, so closing sends DISC rather than just dropping
    // the port. Clearing rfc_expected_rsp makes late command responses be ignored.
    case RFC_EVENT_CLOSE:
      rfc_port_timer_start(p_port, RFC_DISC_TIMEOUT);
      rfc_send_disc(p_mcb, p_port->dlci);
      p_port->rfc_expected_rsp = 0;
      p_port->rfc_state = RFC_STATE_DISC_WAIT_UA;
      return;
    case RFC_EVENT_UIH:
      GKI_freebuf(p_data);
      return;
    case RFC_EVENT_DATA:
      GKI_freebuf(p_data);
      port_ignored("sabme_wait_ua", event);
      return;
    case RFC_EVENT_OPEN:
    case RFC_EVENT_ESTABLISH_RSP:
      port_error(p_port, event);
      return;
    default:
      port_ignored("sabme_wait_ua", event);
  }
}

void state_orig_wait_sec_check(tPORT* p_port, UINT16 event, void* p_data) {
  tRFC_MCB* p_mcb = p_port->p_mcb;
  switch (event) {
    case RFC_EVENT_SEC_COMPLETE:
      // p_data is the one-byte result from rfc_sec_check_complete, where zero means granted. SABME
      // is sent only after that, so a refused check never shows the peer an open request for this
      // DLC.
      if (*(UINT8*)p_data != 0) {
        p_mcb->is_disc_initiator = TRUE;
        PORT_DlcEstablishCnf(p_mcb, p_port->dlci, 0, 112);
        rfc_port_closed(p_port);
        return;
      }
      rfc_send_sabme(p_mcb, p_port->dlci);
      rfc_port_timer_start(p_port, RFC_PORT_T1_TIMEOUT);
      p_port->rfc_state = RFC_STATE_SABME_WAIT_UA;
      return;
    case RFC_EVENT_CLOSE:
      // The outstanding check is cancelled before the port closes. No SABME has gone out in this
      // state, so there is no DLC to disconnect with the peer.
      btm_sec_abort_access_req(p_mcb->bd_addr);
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_UIH:
      GKI_freebuf(p_data);
      return;
    case RFC_EVENT_DATA:
      RFCOMM_TRACE_ERROR("Port error state Orig Wait Sec event Data");
      GKI_freebuf(p_data);
      return;
    case RFC_EVENT_SABME:
    case RFC_EVENT_OPEN:
      port_error(p_port, event);
      return;
    default:
      port_ignored("orig_wait_sec_check", event);
  }
}

void state_term_wait_sec_check(tPORT* p_port, UINT16 event, void* p_data) {
  tRFC_MCB* p_mcb = p_port->p_mcb;
  switch (event) {
    // This state covers two waits: first the security result, then the port entity's answer to
    // PORT_DlcEstablishInd. A granted check therefore leaves the state unchanged, and UA waits for
    // RFC_EVENT_ESTABLISH_RSP.
    case RFC_EVENT_SEC_COMPLETE:
      if (*(UINT8*)p_data != 0) {
        rfc_send_dm(p_mcb, p_port->dlci, TRUE);
        p_mcb->is_disc_initiator = TRUE;
        port_rfc_closed(p_port, PORT_SECURITY_DENIED);
        return;
      }
      PORT_DlcEstablishInd(p_mcb, p_port->dlci, p_mcb->peer_l2cap_mtu);
      return;
    case RFC_EVENT_ESTABLISH_RSP:
      // Read as a UINT16, as RFCOMM_DlcEstablishRsp passes it, unlike the one-byte security result
      // above. Only a zero result sends UA and opens the port.
      if (*(UINT16*)p_data != 0) {
        rfc_send_dm(p_mcb, p_port->dlci, TRUE);
      } else {
        rfc_send_ua(p_mcb, p_port->dlci);
        p_port->rfc_state = RFC_STATE_OPENED;
      }
      return;
    case RFC_EVENT_DISC:
      // The peer withdrew its open request while it was being checked. The check is cancelled, the
      // DISC is acknowledged and the port entity is told of the release.
      btm_sec_abort_access_req(p_mcb->bd_addr);
      rfc_send_ua(p_mcb, p_port->dlci);
      p_port->rfc_state = RFC_STATE_CLOSED;
      PORT_DlcReleaseInd(p_mcb, p_port->dlci);
      return;
    // A repeated SABME is dropped, because the answer to the first one is still being decided.
    case RFC_EVENT_SABME:
      return;
    case RFC_EVENT_UIH:
      GKI_freebuf(p_data);
      return;
    case RFC_EVENT_DATA:
      RFCOMM_TRACE_ERROR("Port error state Term Wait Sec event Data");
      GKI_freebuf(p_data);
      return;
    case RFC_EVENT_OPEN:
    case RFC_EVENT_CLOSE:
      port_error(p_port, event);
      return;
    default:
      port_ignored("term_wait_sec_check", event);
  }
}

// Sends one buffer and uses up one of our credits. Where possible the frame also returns receive
// credits to the peer, carried in layer_specific, which saves a separate credit frame.
void send_data(tPORT* p_port, BT_HDR* p_buf) {
  tRFC_MCB* p_mcb = p_port->p_mcb;
  p_buf->layer_specific = 0;
  // The length must be strictly below peer_mtu because the credit takes one more byte: with an MTU
  // of 127, a 126-byte buffer can carry it and a 127-byte one cannot. No credits are returned
  // while the user holds reception off.
  if (p_mcb->flow == RFC_FLOW_CREDIT && p_buf->len < p_port->peer_mtu && !p_port->rx.user_fc &&
      p_port->credit_rx < p_port->credit_rx_max) {
    // With credit_rx_max 10 and credit_rx 4, the frame grants 6 credits, and credit_rx becomes 10
    // to match what the peer may now send.
    p_buf->layer_specific = (UINT16)((p_port->credit_rx_max - p_port->credit_rx) & 0xFF);
    p_port->credit_rx = p_port->credit_rx_max;
  }
  rfc_send_buf_uih(p_mcb, p_port->dlci, p_buf);
  rfc_dec_credit(p_port);
}

void state_opened(tPORT* p_port, UINT16 event, void* p_data) {
  tRFC_MCB* p_mcb = p_port->p_mcb;
  switch (event) {
    case RFC_EVENT_UIH:
      // The buffer passes to the port entity here, so it must not be touched afterwards.
      PORT_DataInd(p_mcb, p_port->dlci, (BT_HDR*)p_data);
      return;
    case RFC_EVENT_DATA:
      send_data(p_port, (BT_HDR*)p_data);
      return;
    case RFC_EVENT_SABME:
      // A SABME on an open DLC is answered with UA again and changes nothing, which covers a peer
      // that missed the first UA.
      rfc_send_ua(p_mcb, p_port->dlci);
      return;
    case RFC_EVENT_UA:
      return;
    case RFC_EVENT_DM:
      PORT_DlcReleaseInd(p_mcb, p_port->dlci);
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_DISC:
      rfc_send_ua(p_mcb, p_port->dlci);
      p_port->rfc_state = RFC_STATE_CLOSED;
      // With an empty queue the release is reported at once. Otherwise it is held back and a timer
      // limits the wait; the state is already closed, so a timeout event after that goes to
      // state_closed.
      if (GKI_queue_is_empty(&p_port->rx.queue)) {
        PORT_DlcReleaseInd(p_mcb, p_port->dlci);
      } else {
        // Let the application read what arrived before the close.
        RFCOMM_TRACE_DEBUG("port queue is not empty");
        rfc_port_timer_start(p_port, RFC_CLOSE_TIMEOUT);
      }
      return;
    case RFC_EVENT_TIMEOUT:
      Port_TimeOutCloseMux(p_mcb);
      port_error(p_port, event);
      return;
    // Responses still expected are forgotten, because the DLC is going down. The timer bounds the
    // wait for UA, and state_disc_wait_ua closes the port if none comes.
    case RFC_EVENT_CLOSE:
      rfc_port_timer_start(p_port, RFC_DISC_TIMEOUT);
      rfc_send_disc(p_mcb, p_port->dlci);
      p_port->rfc_expected_rsp = 0;
      p_port->rfc_state = RFC_STATE_DISC_WAIT_UA;
      return;
    case RFC_EVENT_OPEN:
      port_error(p_port, event);
      return;
    default:
      port_ignored("opened", event);
  }
}

void state_disc_wait_ua(tPORT* p_port, UINT16 event, void* p_data) {
  tRFC_MCB* p_mcb = p_port->p_mcb;
  switch (event) {
    // UA, DM and a timeout all close the port. Only a UA, the peer's agreement to our DISC, marks
    // this side as the one that started the disconnect.
    case RFC_EVENT_UA:
      p_mcb->is_disc_initiator = TRUE;
      rfc_port_closed(p_port);
      return;
    case RFC_EVENT_DM:
    case RFC_EVENT_TIMEOUT:
      rfc_port_closed(p_port);
      return;
    // The port is already closing, so a new open or a crossing DISC gets DM and the wait goes on.
    case RFC_EVENT_SABME:
    case RFC_EVENT_DISC:
      rfc_send_dm(p_mcb, p_port->dlci, TRUE);
      return;
    case RFC_EVENT_UIH:
      GKI_freebuf(p_data);
      rfc_send_dm(p_mcb, p_port->dlci, FALSE);
      return;
    case RFC_EVENT_DATA:
      GKI_freebuf(p_data);
      return;
    case RFC_EVENT_OPEN:
    case RFC_EVENT_ESTABLISH_RSP:
      port_error(p_port, event);
      return;
    default:
      port_ignored("disc_wait_ua", event);
  }
}

// Accepts a null multiplexer, so the request functions below can use it as their only check before
// touching p_mcb.
BOOLEAN mcb_connected(const tRFC_MCB* p_mcb) {
  return p_mcb && p_mcb->state == RFC_MX_STATE_CONNECTED;
}

// Returns the port only if its DLC is open and the port itself is open or still draining, and null
// otherwise. The callers then drop the request without telling the port entity.
tPORT* opened_port(tRFC_MCB* p_mcb, UINT8 dlci) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  // A port closed with data queued still signals: its data waits for the
  // control exchange.
  if (!p_port || p_port->rfc_state != RFC_STATE_OPENED ||
      (p_port->state != PORT_STATE_OPENED &&
       !(p_port->state == PORT_STATE_CLOSING && p_port->close_drain)))
    return nullptr;
  return p_port;
}

}  // namespace

// Entry point for the port events. It owns any buffer passed with UIH or DATA: when no handler can
// run, the buffer is freed here, so callers such as RFCOMM_DataReq need no lookup check of their
// own.
void rfc_port_sm_execute(tPORT* p_port, UINT16 event, void* p_data) {
  if (!p_port) {
    RFCOMM_TRACE_WARNING("NULL port event %d", event);
    free_data(event, p_data);
    return;
  }
  // Every state handler works on an attached multiplexer.
  if (!p_port->p_mcb) {
    free_data(event, p_data);
    return;
  }
  switch (p_port->rfc_state) {
    case RFC_STATE_CLOSED:
      state_closed(p_port, event, p_data);
      break;
    case RFC_STATE_SABME_WAIT_UA:
      state_sabme_wait_ua(p_port, event, p_data);
      break;
    case RFC_STATE_ORIG_WAIT_SEC_CHECK:
      state_orig_wait_sec_check(p_port, event, p_data);
      break;
    case RFC_STATE_TERM_WAIT_SEC_CHECK:
      state_term_wait_sec_check(p_port, event, p_data);
      break;
    case RFC_STATE_OPENED:
      state_opened(p_port, event, p_data);
      break;
    case RFC_STATE_DISC_WAIT_UA:
      state_disc_wait_ua(p_port, event, p_data);
      break;
    default:
      free_data(event, p_data);
  }
}

void rfc_sec_check_complete(const BD_ADDR, void* p_ref_data, UINT8 res) {
  tPORT* p_port = (tPORT*)p_ref_data;
  // The answer can arrive after the port was closed or moved on, for example after a DISC during
  // the check. It counts only while the port is in use and in one of the two waiting states.
  if (!p_port->in_use || (p_port->rfc_state != RFC_STATE_ORIG_WAIT_SEC_CHECK &&
                          p_port->rfc_state != RFC_STATE_TERM_WAIT_SEC_CHECK))
    return;
  rfc_port_sm_execute(p_port, RFC_EVENT_SEC_COMPLETE, &res);
}

// Common end of a DLC. The timer is stopped and the state set first, so nothing can fire on the
// port while the rest of the teardown runs.
void rfc_port_closed(tPORT* p_port) {
  RFCOMM_TRACE_DEBUG("rfc_port_closed");
  rfc_port_timer_stop(p_port);
  p_port->rfc_state = RFC_STATE_CLOSED;
  tRFC_MCB* p_mcb = p_port->p_mcb;
  if (p_mcb) {
    // The table entry is cleared before rfc_check_mcb_active, so this port no longer counts as a
    // user of the multiplexer. The port entity is told last, once the DLC is detached.
    p_mcb->port_inx[p_port->dlci] = 0;
    rfc_check_mcb_active(p_mcb);
  }
  port_rfc_closed(p_port, PORT_DLC_CLOSED);
}

// ---- Requests of the port entity ----

void RFCOMM_ParNegReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu) {
  if (!mcb_connected(p_mcb)) return;
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) return;
  UINT8 cl, k;
  // Any mode other than TS 07.10 flow control offers credits. The first grant is credit_rx_max,
  // capped at RFCOMM_K_MAX to fit the PN field, and credit_rx records exactly what was offered.
  if (p_mcb->flow == RFC_FLOW_TS0710) {
    cl = RFCOMM_PN_CONV_LAYER_TYPE_1;
    k = 0;
  } else {
    cl = RFCOMM_PN_CONV_LAYER_CBFC_I;
    k = (UINT8)(p_port->credit_rx_max < RFCOMM_K_MAX ? p_port->credit_rx_max : RFCOMM_K_MAX);
    p_port->credit_rx = k;
  }
  // Marking the response as expected is what makes rfc_process_pn accept the answer; without the
  // bit it would be ignored.
  p_port->rfc_expected_rsp |= RFC_RSP_PN;
  rfc_send_pn(p_mcb, dlci, TRUE, mtu, cl, k);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_ParNegRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  if (mcb_connected(p_mcb)) rfc_send_pn(p_mcb, dlci, FALSE, mtu, cl, k);
}

void RFCOMM_PortNegReq(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_LINE_STATE* p_pars) {
  if (!mcb_connected(p_mcb)) {
    PORT_PortNegCnf(p_mcb, dlci, nullptr, 1);
    return;
  }
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) return;
  // A null p_pars asks for the peer's current settings, while a non-null one proposes new ones.
  // The two bits are kept apart because rfc_process_rpn treats the answers differently.
  p_port->rfc_expected_rsp |= p_pars ? RFC_RSP_RPN : RFC_RSP_RPN_REPLY;
  rfc_send_rpn(p_mcb, dlci, TRUE, p_pars, RFCOMM_RPN_PM_MASK);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_PortNegRsp(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_LINE_STATE* p_pars, UINT16 mask) {
  if (mcb_connected(p_mcb)) rfc_send_rpn(p_mcb, dlci, FALSE, p_pars, mask);
}

void RFCOMM_DlcEstablishReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16) {
  if (!mcb_connected(p_mcb)) {
    // Without a connected multiplexer no SABME can go out, so the failure is confirmed right away
    // and the requester is not left waiting.
    PORT_DlcEstablishCnf(p_mcb, dlci, 0, 1);
    return;
  }
  rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_EVENT_OPEN, nullptr);
}

void RFCOMM_DlcEstablishRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16, UINT16 result) {
  // An acceptance that comes after the multiplexer went down is turned into a release, since the
  // DLC cannot open any more. A refusal still goes to the state machine.
  if (!mcb_connected(p_mcb) && result == 0) {
    PORT_DlcReleaseInd(p_mcb, dlci);
    return;
  }
  rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_EVENT_ESTABLISH_RSP, &result);
}

void RFCOMM_DlcReleaseReq(tRFC_MCB* p_mcb, UINT8 dlci) {
  rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_EVENT_CLOSE, nullptr);
}

void RFCOMM_DataReq(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
  rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_EVENT_DATA, p_buf);
}

void RFCOMM_ControlReq(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_CTRL* p_pars) {
  tPORT* p_port = opened_port(p_mcb, dlci);
  if (!p_port) return;
  // PORT_CTRL_REQ_SENT records that our signals went out. The expected bit and the timer then
  // track the peer's MSC response.
  p_port->port_ctrl |= PORT_CTRL_REQ_SENT;
  p_port->rfc_expected_rsp |= RFC_RSP_MSC;
  rfc_send_msc(p_mcb, dlci, TRUE, p_pars);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_FlowReq(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable) {
  tPORT* p_port = opened_port(p_mcb, dlci);
  if (!p_port) return;
  // The fc bit means "stop", the reverse of enable: enabling reception sends fc = 0. The whole of
  // local_ctrl is sent, so the modem signals keep their last values.
  p_port->local_ctrl.fc = !enable;
  p_port->rfc_expected_rsp |= RFC_RSP_MSC;
  rfc_send_msc(p_mcb, dlci, TRUE, &p_port->local_ctrl);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_LineStatusReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 status) {
  tPORT* p_port = opened_port(p_mcb, dlci);
  if (!p_port) return;
  p_port->rfc_expected_rsp |= RFC_RSP_RLS;
  rfc_send_rls(p_mcb, dlci, TRUE, status);
  rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

// ---- Multiplexer commands received ----

void rfc_process_pn(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_RX_FRAME* p_frame) {
  UINT8 dlci = p_frame->dlci;
  if (is_command) {
    // While the multiplexer is shutting down no new DLC may be negotiated, so the peer gets DM
    // rather than a PN response.
    if (p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA) {
      rfc_send_dm(p_mcb, dlci, FALSE);
      RFCOMM_TRACE_WARNING("***** MX PN while disconnecting *****");
      return;
    }
    PORT_ParNegInd(p_mcb, dlci, p_frame->u.pn.mtu, p_frame->u.pn.conv_layer, p_frame->u.pn.k);
    return;
  }
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  // A response counts only while one is outstanding. A repeated or late PN is dropped and cannot
  // change the negotiated values or stop a timer that guards something else.
  if (!p_port || !(p_port->rfc_expected_rsp & RFC_RSP_PN)) return;
  p_port->rfc_expected_rsp &= ~RFC_RSP_PN;
  rfc_port_timer_stop(p_port);
  PORT_ParNegCnf(p_mcb, dlci, p_frame->u.pn.mtu, p_frame->u.pn.conv_layer, p_frame->u.pn.k);
}

// Serves three cases: a query from the peer, a proposal from the peer, and the answer to our own
// RPN. For our own RPN it steps through RTR, then RTC, then no flow control until the peer agrees.
void rfc_process_rpn(tRFC_MCB* p_mcb, BOOLEAN is_command, BOOLEAN is_request,
                     tRFC_RX_FRAME* p_frame) {
  UINT8 dlci = p_frame->dlci;
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  // A query for an existing port is answered from the stored settings. Without a port it goes on
  // with zeroed settings and mask 0, and the port entity gets to answer it.
  if (p_port && is_command && is_request) {
    rfc_send_rpn(p_mcb, dlci, FALSE, &p_port->peer_port_pars, 0);
    return;
  }
  tPORT_LINE_STATE pars;
  if (p_port)
    pars = p_port->peer_port_pars;
  else
    memset(&pars, 0, sizeof(pars));
  // Only fields named in the mask are taken from the frame; the rest keep the stored values. A
  // request carries no values, so its mask is forced to 0 and nothing is overwritten.
  UINT16 mask = is_request ? 0 : p_frame->u.rpn.param_mask;
  if (mask & RFCOMM_RPN_PM_BIT_RATE) pars.baud_rate = p_frame->u.rpn.baud_rate;
  if (mask & RFCOMM_RPN_PM_DATA_BITS) pars.byte_size = p_frame->u.rpn.byte_size;
  if (mask & RFCOMM_RPN_PM_STOP_BITS) pars.stop_bits = p_frame->u.rpn.stop_bits;
  if (mask & RFCOMM_RPN_PM_PARITY) pars.parity = p_frame->u.rpn.parity;
  if (mask & RFCOMM_RPN_PM_PARITY_TYPE) pars.parity_type = p_frame->u.rpn.parity_type;
  if (mask & RFCOMM_RPN_PM_FC) pars.fc_type = p_frame->u.rpn.fc_type;
  if (mask & RFCOMM_RPN_PM_XON_CHAR) pars.xon_char = p_frame->u.rpn.xon_char;
  if (mask & RFCOMM_RPN_PM_XOFF_CHAR) pars.xoff_char = p_frame->u.rpn.xoff_char;
  if (is_command) {
    PORT_PortNegInd(p_mcb, dlci, &pars, mask);
    return;
  }
  if (!p_port || !(p_port->rfc_expected_rsp & (RFC_RSP_RPN | RFC_RSP_RPN_REPLY))) return;
  // Answer to our query for the peer's settings. They are stored first, so that a follow-up
  // proposal changes only the flow control type.
  if (p_port->rfc_expected_rsp & RFC_RSP_RPN_REPLY) {
    p_port->rfc_expected_rsp &= ~RFC_RSP_RPN_REPLY;
    rfc_port_timer_stop(p_port);
    p_port->peer_port_pars = pars;
    // Flow control must cover both directions. A type with only PORT_FC_CTS_ON_INPUT set does not
    // match, and the RTR proposal follows.
    if (pars.fc_type == (PORT_FC_CTS_ON_INPUT | PORT_FC_CTS_ON_OUTPUT) ||
        pars.fc_type == (PORT_FC_DSR_ON_INPUT | PORT_FC_DSR_ON_OUTPUT)) {
      PORT_PortNegCnf(p_mcb, dlci, &pars, 0);
      return;
    }
    // Ask for RTR flow control first.
    p_port->peer_port_pars.fc_type = PORT_FC_CTS_ON_INPUT | PORT_FC_CTS_ON_OUTPUT;
    p_port->rfc_expected_rsp |= RFC_RSP_RPN;
    rfc_send_rpn(p_mcb, dlci, TRUE, &p_port->peer_port_pars,
                 RFCOMM_RPN_PM_RTR_ON_INPUT | RFCOMM_RPN_PM_RTR_ON_OUTPUT);
    rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
    return;
  }
  p_port->rfc_expected_rsp &= ~RFC_RSP_RPN;
  rfc_port_timer_stop(p_port);
  const UINT16 rtr = RFCOMM_RPN_PM_RTR_ON_INPUT | RFCOMM_RPN_PM_RTR_ON_OUTPUT;
  const UINT16 rtc = RFCOMM_RPN_PM_RTC_ON_INPUT | RFCOMM_RPN_PM_RTC_ON_OUTPUT;
  // Here the mask tells which proposed parameters the peer accepted. Both bits of a pair are
  // needed: RTR on input alone is not agreement, and the next choice is tried.
  if ((mask & rtr) == rtr || (mask & rtc) == rtc) {
    PORT_PortNegCnf(p_mcb, dlci, &pars, 0);
    return;
  }
  // fc_type holds our last proposal, so it tells how far the fallback has come. A peer that starts
  // with no flow control and refuses both offers sees RTR, then RTC, then PORT_FC_OFF.
  if (p_port->peer_port_pars.fc_type == (PORT_FC_CTS_ON_INPUT | PORT_FC_CTS_ON_OUTPUT)) {
    p_port->peer_port_pars.fc_type = PORT_FC_DSR_ON_INPUT | PORT_FC_DSR_ON_OUTPUT;
    p_port->rfc_expected_rsp |= RFC_RSP_RPN;
    rfc_send_rpn(p_mcb, dlci, TRUE, &p_port->peer_port_pars, rtc);
    rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
    return;
  }
  p_port->peer_port_pars.fc_type = PORT_FC_OFF;
  // Refusing each flow control type is not an error: the negotiation is still confirmed with
  // result 0, and the port works without it.
  PORT_PortNegCnf(p_mcb, dlci, &pars, 0);
}

void rfc_process_msc(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_RX_FRAME* p_frame) {
  UINT8 dlci = p_frame->dlci;
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) return;
  UINT8 v = p_frame->u.msc.signals;
  tPORT_CTRL ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  // Translates the wire bits to port signals. A frame with RTC, RTR and DV set gives
  // PORT_DTRDSR_ON, PORT_CTSRTS_ON and PORT_DCD_ON, with no ring.
  ctrl.modem_signal =
      (UINT8)(((v & MX_MSC_RTC) ? PORT_DTRDSR_ON : 0) | ((v & MX_MSC_RTR) ? PORT_CTSRTS_ON : 0) |
              ((v & MX_MSC_IC) ? PORT_RING_ON : 0) | ((v & MX_MSC_DV) ? PORT_DCD_ON : 0));
  ctrl.fc = (v & MX_MSC_FC) ? TRUE : FALSE;
  ctrl.break_signal = p_frame->u.msc.break_present ? p_frame->u.msc.break_duration : 0;
  if (!is_command) {
    // The response echoes our own signals, so it only clears the expected bit and the timer and is
    // confirmed to the port. peer_ctrl is left alone.
    if (!(p_port->rfc_expected_rsp & RFC_RSP_MSC)) return;
    p_port->rfc_expected_rsp &= ~RFC_RSP_MSC;
    rfc_port_timer_stop(p_port);
    PORT_ControlCnf(p_mcb, dlci, &ctrl);
    return;
  }
  // The command is acknowledged with the same signals before the port entity hears of it, so the
  // response precedes anything the port sends in reaction.
  rfc_send_msc(p_mcb, dlci, FALSE, &ctrl);
  // Under credit flow control the credits alone govern sending, so the peer's FC bit is not acted
  // on. Otherwise a flow indication is given only when the bit differs from tx.peer_fc.
  if (p_mcb->flow != RFC_FLOW_CREDIT) {
    p_port->peer_ctrl.fc = ctrl.fc;
    if (ctrl.fc != p_port->tx.peer_fc) PORT_FlowInd(p_mcb, dlci, !ctrl.fc);
  }
  PORT_ControlInd(p_mcb, dlci, &ctrl);
}

void rfc_process_rls(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_RX_FRAME* p_frame) {
  UINT8 dlci = p_frame->dlci;
  if (is_command) {
    // A line status command is reported and echoed whether or not a port exists; only the response
    // path needs one, to clear its expected bit.
    PORT_LineStatusInd(p_mcb, dlci, p_frame->u.rls.line_status);
    rfc_send_rls(p_mcb, dlci, FALSE, p_frame->u.rls.line_status);
    return;
  }
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port && (p_port->rfc_expected_rsp & RFC_RSP_RLS)) {
    p_port->rfc_expected_rsp &= ~RFC_RSP_RLS;
    rfc_port_timer_stop(p_port);
  }
}

void rfc_process_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command) {
  if (!is_command) return;
  p_mcb->peer_rx_disabled = TRUE;
  // Sending stops if either the peer or L2CAP blocks it. When L2CAP is already congested the ports
  // were told to stop before, so no second indication is given.
  if (!p_mcb->l2cap_congested) PORT_FlowInd(p_mcb, 0, FALSE);
  rfc_send_fcoff(p_mcb, FALSE);
}

void rfc_process_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command) {
  if (!is_command) return;
  p_mcb->peer_rx_disabled = FALSE;
  rfc_send_fcon(p_mcb, FALSE);
  // The ports resume only if L2CAP is clear as well. If it is still congested,
  // rfc_process_l2cap_congestion sends the indication later, because peer_rx_disabled is now
  // FALSE.
  if (!p_mcb->l2cap_congested) PORT_FlowInd(p_mcb, 0, TRUE);
}

// The response needs no action, but the buffer belongs to this function and has to be freed.
void rfc_process_test_rsp(tRFC_MCB*, BT_HDR* p_buf) {
  GKI_freebuf(p_buf);
}

void rfc_process_nsc(tRFC_MCB*, tRFC_RX_FRAME*) {}

void rfc_process_l2cap_congestion(tRFC_MCB* p_mcb, BOOLEAN is_congested) {
  p_mcb->l2cap_congested = is_congested;
  // Queued multiplexer commands go out before the ports may send again, so new data does not
  // overtake them. They are sent even when the peer has sent FCOFF.
  if (!is_congested) rfc_check_send_cmd(p_mcb, nullptr);
  // While the peer's FCOFF is in force the ports stay stopped, whatever L2CAP reports. The new
  // congestion state is stored above, and rfc_process_fcon consults it when the peer resumes.
  if (!p_mcb->peer_rx_disabled) PORT_FlowInd(p_mcb, 0, !is_congested);
}
