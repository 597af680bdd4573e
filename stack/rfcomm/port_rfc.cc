// Port entity answers to RFCOMM: multiplexer start, parameter and port
// negotiation, DLC establishment, modem signals, line status, data, flow
// and closing.
#include <string.h>

#include "hci_api.h"
#include "rfc_int.h"

namespace {

// The port of the DLCI on this multiplexer, else a listening port attached now.
tPORT* find_or_attach(tRFC_MCB* p_mcb, UINT8 dlci) {
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port) return p_port;
  // This lookup matches in-use ports that have no multiplexer yet. It may also change the port's
  // DLCI to the odd one asked for, so the index entry written below and the port's own dlci agree.
  p_port = port_find_dlci_port(dlci);
  if (!p_port) return nullptr;
  // Both links are set together: port_inx lets later frames of this DLCI find the port, and p_mcb
  // takes the port out of the listening set, so a second multiplexer cannot attach to it.
  p_mcb->port_inx[dlci] = p_port->handle;
  p_port->p_mcb = p_mcb;
  return p_port;
}

}  // namespace

// Refuses the multiplexer only when every slot is in use on another one; a free slot, a listening
// port or a port already on this multiplexer is enough to accept. Whether a server exists for a
// given DLCI is settled later, when PORT_ParNegInd or PORT_DlcEstablishInd looks for its port.
void PORT_StartInd(tRFC_MCB* p_mcb) {
  RFCOMM_TRACE_EVENT("PORT_StartInd");
  for (auto& p : rfc_cb.port) {
    if (!p.in_use || !p.p_mcb || p.p_mcb == p_mcb) {
      RFCOMM_StartRsp(p_mcb, 0);
      return;
    }
  }
  RFCOMM_StartRsp(p_mcb, 1);
}

// Continues every port that was waiting for this multiplexer. On success each one starts its own
// parameter negotiation; on failure each one is reported as failed and released. The management
// callback gets PORT_MUX_START_FAILED whatever the result value was.
void PORT_StartCnf(tRFC_MCB* p_mcb, UINT16 result) {
  RFCOMM_TRACE_EVENT("PORT_StartCnf result:%d", result);
  BOOLEAN any = FALSE;
  for (auto& p : rfc_cb.port) {
    if (!p.in_use || p.p_mcb != p_mcb) continue;
    any = TRUE;
    if (result == 0) {
      RFCOMM_ParNegReq(p_mcb, p.dlci, p.mtu);
      continue;
    }
    RFCOMM_TRACE_WARNING("PORT_StartCnf failed result:%d", result);
    rfc_release_multiplexer_channel(p_mcb);
    // With p_mcb cleared and the DLC state closed, port_release_port below runs to its end instead
    // of waiting for the DLC, and does not touch the multiplexer released just above.
    p.p_mcb = nullptr;
    p.rfc_state = RFC_STATE_CLOSED;
    port_report(&p, PORT_EVT_CONNECT_ERROR);
    if (p.p_mgmt_callback) p.p_mgmt_callback(PORT_MUX_START_FAILED, p.handle);
    port_release_port(&p);
  }
  if (!any) rfc_check_mcb_active(p_mcb);
}

// Answers the peer's parameter negotiation. The smaller MTU wins: a port set to 990 that is
// offered 667 answers 667, while one set to 500 answers 500. Without a port for the DLCI the peer
// gets a DM, and the multiplexer is checked in case nothing uses it.
void PORT_ParNegInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  RFCOMM_TRACE_EVENT("PORT_ParNegInd dlci:%d mtu:%d", dlci, mtu);
  tPORT* p_port = find_or_attach(p_mcb, dlci);
  if (!p_port) {
    rfc_send_dm(p_mcb, dlci, FALSE);
    rfc_check_mcb_active(p_mcb);
    RFCOMM_TRACE_EVENT("PORT_ParNegInd: port not found");
    return;
  }
  memcpy(p_port->bd_addr, p_mcb->bd_addr, BD_ADDR_LEN);
  // Runs before the peer's smaller MTU is applied, because it replaces an MTU of 0 with the
  // default; compared first, a 0 would stay and end up as the agreed size. The credit limits
  // therefore follow the port's own MTU.
  port_select_mtu(p_port);
  if (mtu < p_port->mtu) p_port->mtu = mtu;
  p_port->peer_mtu = p_port->mtu;
  // The first negotiation fixes the flow mode for the whole multiplexer; later DLCs on it keep
  // that mode whatever they offer.
  if (p_mcb->flow == RFC_FLOW_UNDECIDED) p_mcb->flow = cl ? RFC_FLOW_CREDIT : RFC_FLOW_TS0710;
  if (p_mcb->flow == RFC_FLOW_CREDIT && cl != 0) {
    port_get_credits(p_port, k);
    // credit_rx_max can be as high as 10, but the answer grants at most RFCOMM_K_MAX, that is 7.
    // credit_rx records what was really granted; port_flow_control_peer raises it to the full
    // limit with its first refill.
    p_port->credit_rx =
        p_port->credit_rx_max < RFCOMM_K_MAX ? p_port->credit_rx_max : (UINT16)RFCOMM_K_MAX;
    RFCOMM_ParNegRsp(p_mcb, dlci, p_port->mtu, RFCOMM_PN_CONV_LAYER_CBFC_R,
                     (UINT8)p_port->credit_rx);
  } else {
    RFCOMM_ParNegRsp(p_mcb, dlci, p_port->mtu, 0, 0);
  }
}

// Takes the peer's answer to our negotiation. Credit flow is chosen only if the answer carries the
// response value of the convergence layer; any other value falls back to TS 07.10 flow. k becomes
// our first stock of transmit credits.
void PORT_ParNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
  RFCOMM_TRACE_EVENT("PORT_ParNegCnf dlci:%d mtu:%d cl:%d k:%d", dlci, mtu, cl, k);
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) return;
  if (p_mcb->flow == RFC_FLOW_UNDECIDED)
    p_mcb->flow = (cl == RFCOMM_PN_CONV_LAYER_CBFC_R) ? RFC_FLOW_CREDIT : RFC_FLOW_TS0710;
  if (mtu < p_port->mtu) p_port->mtu = mtu;
  p_port->peer_mtu = p_port->mtu;
  if (p_mcb->flow == RFC_FLOW_CREDIT) port_get_credits(p_port, k);
  // A port that has left the opening state, for instance because it was released while the answer
  // was on its way, does not go on to establish the DLC.
  if (p_port->state == PORT_STATE_OPENING) RFCOMM_DlcEstablishReq(p_mcb, dlci, p_port->mtu);
}

// Accepts a DLC the peer opens. A peer may come here without negotiating parameters first, so the
// port is looked up with attachment, as in PORT_ParNegInd. Result 1 refuses a DLCI that has no
// port.
void PORT_DlcEstablishInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu) {
  RFCOMM_TRACE_EVENT("PORT_DlcEstablishInd dlci:%d mtu:%d", dlci, mtu);
  tPORT* p_port = find_or_attach(p_mcb, dlci);
  if (!p_port) {
    RFCOMM_DlcEstablishRsp(p_mcb, dlci, 0, 1);
    return;
  }
  // An MTU of 0 carries no information and leaves peer_mtu as negotiated; another value can lower
  // it but not raise it.
  if (mtu && mtu < p_port->peer_mtu) p_port->peer_mtu = mtu;
  rfc_timer_stop(p_mcb);
  RFCOMM_DlcEstablishRsp(p_mcb, dlci, p_port->mtu, 0);
  port_report(p_port, PORT_EVT_CONNECTED);
  if (p_port->p_mgmt_callback) p_port->p_mgmt_callback(PORT_SUCCESS, p_port->handle);
  p_port->state = PORT_STATE_OPENED;
}

void PORT_DlcEstablishCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result) {
  RFCOMM_TRACE_EVENT("PORT_DlcEstablishCnf dlci:%d mtu:%d result:%d", dlci, mtu, result);
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) return;
  if (result != 0) {
    // port_rfc_closed does the reporting and the release, so nothing may use the port as open
    // after this call.
    port_rfc_closed(p_port, PORT_MUX_START_FAILED);
    return;
  }
  if (mtu && mtu < p_port->peer_mtu) p_port->peer_mtu = mtu;
  rfc_timer_stop(p_mcb);
  port_report(p_port, PORT_EVT_CONNECTED);
  if (p_port->p_mgmt_callback) p_port->p_mgmt_callback(PORT_SUCCESS, p_port->handle);
  p_port->state = PORT_STATE_OPENED;
  // For these two service UUIDs port negotiation goes first and PORT_PortNegCnf sends the modem
  // signals afterwards. All other ports send their signals at once.
  if (p_port->uuid == 0x1103 || p_port->uuid == 0x1111)
    RFCOMM_PortNegReq(p_mcb, dlci, nullptr);
  else
    RFCOMM_ControlReq(p_mcb, dlci, &p_port->local_ctrl);
}

// Stores the peer's line parameters and accepts them unchanged by echoing them with the full mask.
// Without a port the same values go back with mask 0, so no parameter is marked as accepted.
void PORT_PortNegInd(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_LINE_STATE* p_pars, UINT16 param_mask) {
  RFCOMM_TRACE_EVENT("PORT_PortNegInd");
  tPORT* p_port = find_or_attach(p_mcb, dlci);
  if (!p_port) {
    RFCOMM_PortNegRsp(p_mcb, dlci, p_pars, 0);
    return;
  }
  p_port->peer_port_pars = *p_pars;
  RFCOMM_PortNegRsp(p_mcb, dlci, p_pars, param_mask);
}

void PORT_PortNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_LINE_STATE*, UINT16 result) {
  RFCOMM_TRACE_EVENT("PORT_PortNegCnf");
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) {
    RFCOMM_TRACE_WARNING("PORT_PortNegCnf no port");
    return;
  }
  // A refused negotiation ends the connection: the release request goes out while the port is
  // still attached, since port_rfc_closed then detaches it.
  if (result != 0) {
    RFCOMM_DlcReleaseReq(p_mcb, dlci);
    port_rfc_closed(p_port, PORT_RPN_FAILED);
    return;
  }
  // PORT_ControlInd may already have sent our signals in reply to the peer's; they are not sent a
  // second time.
  if (!(p_port->port_ctrl & PORT_CTRL_REQ_SENT))
    RFCOMM_ControlReq(p_mcb, dlci, &p_port->local_ctrl);
  else
    RFCOMM_TRACE_WARNING("PORT_PortNegCnf Control Already sent");
}

// Handles the peer's modem signals, one half of the exchange that completes a connection. The
// other half is our own request and its confirmation in PORT_ControlCnf; port_ctrl records which
// steps are done, in whatever order they arrive.
void PORT_ControlInd(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL* p_pars) {
  RFCOMM_TRACE_EVENT("PORT_ControlInd");
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) return;
  // Must be computed before peer_ctrl is overwritten, as it compares the old signals with the new
  // ones.
  UINT32 events =
      port_get_signal_changes(p_port, p_port->peer_ctrl.modem_signal, p_pars->modem_signal);
  p_port->peer_ctrl = *p_pars;
  if (p_port->port_ctrl & PORT_CTRL_REQ_SENT) {
    if (!(p_port->port_ctrl & PORT_CTRL_IND_RECEIVED)) events |= PORT_EVT_CONNECTED;
    if (p_port->port_ctrl & PORT_CTRL_REQ_CONFIRMED) {
      p_port->port_ctrl |= PORT_CTRL_IND_RECEIVED;
      // Data queued during setup leaves once both halves are done: our signals confirmed and the
      // peer's received.
      events |= port_rfc_send_tx_data(p_port);
    }
  } else {
    // The peer spoke first. Our signals go out now, and PORT_ControlCnf reports the connection
    // when they are confirmed.
    RFCOMM_ControlReq(p_mcb, dlci, &p_port->local_ctrl);
  }
  p_port->port_ctrl |= PORT_CTRL_IND_RECEIVED;
  if (p_pars->break_signal) events |= PORT_EVT_BREAK;
  port_report(p_port, events);
  RFCOMM_TRACE_EVENT("PORT_ControlInd DTR_DSR : %d, RTS_CTS : %d, RI : %d, DCD : %d",
                     (p_pars->modem_signal & PORT_DTRDSR_ON) ? 1 : 0,
                     (p_pars->modem_signal & PORT_CTSRTS_ON) ? 1 : 0,
                     (p_pars->modem_signal & PORT_RING_ON) ? 1 : 0,
                     (p_pars->modem_signal & PORT_DCD_ON) ? 1 : 0);
}

void PORT_ControlCnf(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL*) {
  RFCOMM_TRACE_EVENT("PORT_ControlCnf");
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) return;
  UINT32 events = 0;
  // The first confirmation reports the connection if the peer's signals are already here. Later
  // ones belong to signal changes on a running port and just give queued data another chance to
  // go.
  if (!(p_port->port_ctrl & PORT_CTRL_REQ_CONFIRMED)) {
    p_port->port_ctrl |= PORT_CTRL_REQ_CONFIRMED;
    if (p_port->port_ctrl & PORT_CTRL_IND_RECEIVED)
      events = PORT_EVT_CONNECTED | port_rfc_send_tx_data(p_port);
  } else if (p_port->port_ctrl & PORT_CTRL_IND_RECEIVED) {
    events = port_rfc_send_tx_data(p_port);
  }
  port_report(p_port, events);
}

void PORT_LineStatusInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 line_status) {
  RFCOMM_TRACE_EVENT("PORT_LineStatusInd");
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) return;
  // Status bits add up in the port, while the events below describe this report alone. One value
  // can raise several: 0x05 gives a break for bit 0 and a line error for 0x04, which lies in 0xFC.
  p_port->line_status |= line_status;
  UINT32 events = 0;
  if (line_status & PORT_LINE_ERR_OVERRUN) events |= PORT_EVT_OVERRUN;
  if (line_status & 0x01) events |= PORT_EVT_BREAK;
  if (line_status & 0xFC) events |= PORT_EVT_LINE_ERROR;
  port_report(p_port, events);
}

void PORT_DlcReleaseInd(tRFC_MCB* p_mcb, UINT8 dlci) {
  RFCOMM_TRACE_EVENT("PORT_DlcReleaseInd");
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port) port_rfc_closed(p_port, PORT_DLC_CLOSED);
}

static void close_all(tRFC_MCB* p_mcb, UINT8 code) {
  // Walks the port table rather than port_inx, because port_rfc_closed clears index entries as it
  // goes.
  for (auto& p : rfc_cb.port) {
    if (p.in_use && p.p_mcb == p_mcb) port_rfc_closed(&p, code);
  }
}

void PORT_CloseInd(tRFC_MCB* p_mcb) {
  RFCOMM_TRACE_EVENT("PORT_CloseInd");
  close_all(p_mcb, PORT_MUX_CLOSED);
  // Done after the ports have closed and before the block is released, while p_mcb still holds the
  // lcid.
  rfc_save_lcid_mcb(nullptr, p_mcb->lcid);
  rfc_release_multiplexer_channel(p_mcb);
}

void Port_TimeOutCloseMux(tRFC_MCB* p_mcb) {
  RFCOMM_TRACE_EVENT("Port_TimeOutCloseMux");
  close_all(p_mcb, PORT_TIMED_OUT);
}

// Frames queued in the ports of applications that stopped reading.
static UINT32 stopped_rx_frames(void) {
  UINT32 n = 0;
  // The lock keeps the queues from changing under the sum, since readers may take frames on other
  // threads.
  GKI_disable();
  for (const auto& p : rfc_cb.port)
    if (p.in_use && p.rx.user_fc) n += p.rx.queue.count;
  GKI_enable();
  return n;
}

// Takes over p_buf: every path either frees it or puts it in the receive queue.
void PORT_DataInd(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
  RFCOMM_TRACE_EVENT("PORT_DataInd with data length %d", p_buf->len);
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) {
    GKI_freebuf(p_buf);
    return;
  }
  UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  if (p_port->p_data_callback) {
    // The callback uses the frame up at once, so its credit is returned here instead of by a later
    // read. The buffer is freed right after the callback, so the application must copy whatever it
    // wants to keep.
    port_flow_control_peer(p_port, TRUE, 1);
    p_port->p_data_callback(p_port->handle, p, p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  // Every credit the peer was given and has not had back is a frame queued
  // here or one it may still send: a frame beyond them was sent without one.
  BOOLEAN no_credit = p_mcb->flow == RFC_FLOW_CREDIT && p_port->rx.queue.count >= p_port->credit_rx;
  UINT32 stopped = p_port->rx.user_fc ? stopped_rx_frames() : 0;
  UINT32 pool = GKI_poolcount(HCI_ACL_POOL_ID);
  // Compares shares without division: with a limit of 25 percent and a pool of 200 buffers, 50
  // frames held by stopped ports (5000 >= 5000) refuse the next one. Ports that are still being
  // read are not held to this share.
  BOOLEAN over_share = p_port->rx.user_fc && stopped * 100u >= PORT_RX_STOPPED_MAX_PCT * pool;
  // Any one limit is enough to drop the frame. The byte limit may be reached exactly, whereas the
  // frame limit already refuses when the queue holds rx_buf_critical frames.
  if (p_buf->len + p_port->rx.queue_size > PORT_RX_CRITICAL_WM ||
      p_port->rx.queue.count >= p_port->rx_buf_critical || no_credit || over_share) {
    RFCOMM_TRACE_EVENT("PORT_DataInd. Buffer over run. Dropping the buffer");
    RFCOMM_TRACE_WARNING("PORT_DataInd: handle %d dropped a frame: %s", p_port->handle,
                         no_credit    ? "frame without credit"
                         : over_share ? "stopped ports hold their share"
                                      : "receive queue full");
    GKI_freebuf(p_buf);
    RFCOMM_LineStatusReq(p_mcb, dlci, PORT_LINE_ERR_OVERRUN);
    return;
  }
  UINT32 events = 0;
  // A flag character of 0 means none is set, and the payload is searched only if the user asked
  // for the event.
  UINT8 ch = p_port->user_port_pars.rx_char1;
  if (ch != 0 && (p_port->ev_mask & PORT_EVT_RX_FLAG) && memchr(p, ch, p_buf->len))
    events |= PORT_EVT_RX_FLAG;
  // The queue and its byte count change under one lock, so a reader on another thread sees them
  // agree.
  GKI_disable();
  GKI_enqueue(&p_port->rx.queue, p_buf);
  p_port->rx.queue_size += p_buf->len;
  GKI_enable();
  port_flow_control_peer(p_port, FALSE, 0);
  if (p_port->rx.user_fc) {
    // A stopped reader gets no data event; the flag character is remembered so that it can be
    // reported later.
    if (events & PORT_EVT_RX_FLAG) p_port->rx_flag_ev_pending = TRUE;
    // Nobody reads these soon: past their share they leave the pool now.
    if ((stopped + 1) * 100u >= PORT_RX_STOPPED_PARK_PCT * pool) btu_pool_short_now();
    return;
  }
  port_report(p_port, events | PORT_EVT_RX_DATA);
}

void PORT_FlowInd(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable_data) {
  RFCOMM_TRACE_EVENT("PORT_FlowInd fc:%d", enable_data);
  // DLCI 0 speaks for the whole multiplexer: peer_ready gates every port on it, and each open one
  // is re-evaluated. The two joined results may disagree about flow; port_report settles that from
  // the final state.
  if (dlci == 0) {
    p_mcb->peer_ready = enable_data;
    for (auto& p : rfc_cb.port) {
      if (p.in_use && p.p_mcb == p_mcb && p.rfc_state == RFC_STATE_OPENED)
        port_report(&p, port_flow_control_user(&p) | port_rfc_send_tx_data(&p));
    }
    return;
  }
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (!p_port) return;
  // Stops or resumes this one DLC. On resume the transmit queue is sent at once, as no other event
  // is sure to follow.
  p_port->tx.peer_fc = !enable_data;
  port_report(p_port, port_flow_control_user(p_port) | port_rfc_send_tx_data(p_port));
}
