// Port control blocks: allocation, defaults, release, lookups, and flow
// control toward the application and the peer.
#include <string.h>

#include <atomic>

#include "hci_api.h"
#include "rfc_int.h"

namespace {
// Counts each handle's allocations; other threads read it, never the port.
std::atomic<UINT32> port_gen[MAX_RFC_PORTS];
}  // namespace

// Starting value of both the user's and the peer's line parameters.
const tPORT_LINE_STATE default_port_pars = {PORT_BAUD_RATE_9600, PORT_8_BITS, 0,    0,   0,
                                            PORT_FC_OFF,         0,           0x11, 0x13};

// Searches the slots round-robin from the one after the last allocation, so a handle just released
// is not handed out again while other slots are free. Returns null when all slots are in use.
tPORT* port_allocate_port(UINT8 dlci, const BD_ADDR bd_addr) {
  UINT8 yy = rfc_cb.last_port;
  for (UINT8 i = 0; i < MAX_RFC_PORTS; i++) {
    yy = (UINT8)((yy + 1) % MAX_RFC_PORTS);
    tPORT* p = &rfc_cb.port[yy];
    if (p->in_use) continue;
    // Timers are stopped before the memset, which would otherwise wipe entries that a timer list
    // still links.
    rfc_port_timer_stop(p);
    btu_stop_timer(&p->close_timer);
    memset(p, 0, sizeof(*p));
    p->in_use = TRUE;
    // The counter lives outside the port so that the memset cannot reset it. Raising it makes work
    // posted for the slot's earlier user fail port_work_is_current.
    port_gen[yy].fetch_add(1, std::memory_order_release);
    // Handles start at 1, so 0 in port_inx can mean that no port is attached.
    p->handle = (UINT8)(yy + 1);
    p->dlci = dlci;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    port_set_defaults(p);
    rfc_cb.last_port = yy;
    return p;
  }
  return nullptr;
}

// Resets the per-connection fields and the user's event settings, but leaves the handle, DLCI,
// MTU, multiplexer link, states and management callback alone. Both queues must be empty on entry:
// their memory is overwritten, not freed, which is why port_release_port empties them first.
void port_set_defaults(tPORT* p_port) {
  p_port->ev_mask = 0;
  p_port->p_callback = nullptr;
  p_port->port_ctrl = 0;
  p_port->line_status = 0;
  p_port->rx_flag_ev_pending = FALSE;
  p_port->peer_mtu = 127;
  p_port->user_port_pars = default_port_pars;
  p_port->peer_port_pars = default_port_pars;
  p_port->credit_tx = 0;
  p_port->credit_rx = 0;
  memset(&p_port->local_ctrl, 0, sizeof(p_port->local_ctrl));
  memset(&p_port->peer_ctrl, 0, sizeof(p_port->peer_ctrl));
  memset(&p_port->rx, 0, sizeof(p_port->rx));
  memset(&p_port->tx, 0, sizeof(p_port->tx));
  GKI_init_q(&p_port->rx.queue);
  GKI_init_q(&p_port->tx.queue);
}

// Derives the receive limits from the MTU, so that a number of full frames stands for a number of
// bytes. If the high mark were 6000 bytes, an MTU of 1000 would allow 6 credits, while an MTU of
// 100 would give 60 and be cut to 10. The MTU is made nonzero first because it is the divisor.
void port_select_mtu(tPORT* p_port) {
  if (p_port->mtu == 0) p_port->mtu = RFCOMM_DEFAULT_MTU;
  RFCOMM_TRACE_EVENT("port_select_mtu application selected %d", p_port->mtu);
  UINT16 mtu = p_port->mtu;
  p_port->credit_rx_max = (UINT16)(PORT_RX_HIGH_WM / mtu);
  if (p_port->credit_rx_max > 10) p_port->credit_rx_max = 10;
  p_port->credit_rx_low = (UINT16)((PORT_RX_LOW_WM + 1) / mtu);
  if (p_port->credit_rx_low > 4) p_port->credit_rx_low = 4;
  p_port->rx_buf_critical = (UINT16)(PORT_RX_CRITICAL_WM / mtu);
  if (p_port->rx_buf_critical > 15) p_port->rx_buf_critical = 15;
  RFCOMM_TRACE_EVENT("port_select_mtu credit_rx_max %d, credit_rx_low %d, rx_buf_critical %d",
                     p_port->credit_rx_max, p_port->credit_rx_low, p_port->rx_buf_critical);
}

static void free_queue(BUFFER_Q* q) {
  while (!GKI_queue_is_empty(q)) GKI_freebuf(GKI_dequeue(q));
}

static void port_close_timer_start(tPORT* p_port) {
  // The parameter joins the timer's kind and the handle in one value, so the handle must not reach
  // into the bits of PORT_CLOSE_TIMER_PARAM.
  p_port->close_timer.param = PORT_CLOSE_TIMER_PARAM | p_port->handle;
  btu_start_timer(&p_port->close_timer, BTU_TTYPE_RFCOMM_PORT, PORT_CLOSE_DRAIN_TIMEOUT);
}

// Works in two stages. The first empties the queues and marks the port closed; if the DLC is still
// up it stops there, and port_rfc_closed calls again once the DLC is down. The second detaches the
// port from its multiplexer, then either frees the slot or, with keep_port_handle, turns it back
// into a listening port.
void port_release_port(tPORT* p_port) {
  btu_stop_timer(&p_port->close_timer);
  // The peer or the link ended the connection before the queue was sent.
  if (p_port->close_drain && p_port->tx.queue_size)
    RFCOMM_TRACE_ERROR("port %d closed: %u bytes not delivered", p_port->handle,
                       p_port->tx.queue_size);
  p_port->close_drain = FALSE;
  GKI_disable();
  free_queue(&p_port->rx.queue);
  p_port->rx.queue_size = 0;
  free_queue(&p_port->tx.queue);
  p_port->tx.queue_size = 0;
  GKI_enable();
  p_port->state = PORT_STATE_CLOSED;
  if (p_port->rfc_state != RFC_STATE_CLOSED) return;  // the DLC machine calls back
  RFCOMM_TRACE_DEBUG("rfc_port_closed DONE");
  // Work posted for this connection must not reach the handle's next one.
  port_gen[p_port - rfc_cb.port].fetch_add(1, std::memory_order_release);
  // The index entry goes first, so the check runs with this port already gone from the
  // multiplexer.
  if (p_port->p_mcb) {
    p_port->p_mcb->port_inx[p_port->dlci] = 0;
    rfc_check_mcb_active(p_port->p_mcb);
  }
  rfc_port_timer_stop(p_port);
  if (!p_port->keep_port_handle) {
    RFCOMM_TRACE_DEBUG("port_release_port:Clean-up handle:%d", p_port->handle);
    // Clearing the whole block also clears in_use, which is what frees the slot. Nothing may read
    // the port afterwards.
    memset(p_port, 0, sizeof(*p_port));
    return;
  }
  RFCOMM_TRACE_DEBUG("port_release_port:Initialize handle:%d", p_port->handle);
  // The user's own settings are saved across port_set_defaults, which would wipe them; the
  // application of a kept server does not register them again.
  tPORT_LINE_STATE user = p_port->user_port_pars;
  UINT32 mask = p_port->ev_mask;
  tPORT_EVENT_CBACK* cb = p_port->p_callback;
  port_set_defaults(p_port);
  p_port->user_port_pars = user;
  p_port->ev_mask = mask;
  p_port->p_callback = cb;
  // Negotiation may have lowered the MTU for the last peer; the next one starts from the value
  // kept for the port.
  p_port->mtu = p_port->keep_mtu;
  // Back to the even listening DLCI: 11 becomes 10. port_find_dlci_port made it odd when the peer
  // attached.
  p_port->dlci &= 0xFE;
  p_port->p_mcb = nullptr;
  // A server port in the opening state without a multiplexer is a listening one:
  // port_find_dlci_port can attach it again.
  p_port->state = PORT_STATE_OPENING;
  p_port->local_ctrl.modem_signal = p_port->default_signal_state;
  memset(p_port->bd_addr, 0xFF, BD_ADDR_LEN);  // any peer
}

// Finds an attached port through the multiplexer's index. A null multiplexer, a DLCI beyond the
// table, an empty entry and a handle out of range all give null, so callers need just one test.
tPORT* port_find_mcb_dlci_port(tRFC_MCB* p_mcb, UINT8 dlci) {
  if (!p_mcb || dlci > RFCOMM_MAX_DLCI) return nullptr;
  UINT8 h = p_mcb->port_inx[dlci];
  if (h == 0 || h > MAX_RFC_PORTS) return nullptr;
  return &rfc_cb.port[h - 1];
}

// Finds a listening port, meaning one in use but without a multiplexer. The lowest DLCI bit tells
// the two directions apart and servers wait on the even value: a request for 11 matches a port on
// 10, which then becomes 11 so that everything sent later carries the peer's DLCI.
tPORT* port_find_dlci_port(UINT8 dlci) {
  for (auto& p : rfc_cb.port) {
    if (!p.in_use || p.p_mcb) continue;
    if (p.dlci == dlci) return &p;
    if ((dlci & 1) && p.dlci == dlci - 1) {
      p.dlci = dlci;
      return &p;
    }
  }
  return nullptr;
}

tPORT* port_find_port(UINT8 dlci, const BD_ADDR bd_addr) {
  for (auto& p : rfc_cb.port) {
    // Both the DLCI and the address must match exactly; the all-0xFF address of a listening port
    // is not treated as a wildcard here.
    if (p.in_use && p.dlci == dlci && memcmp(p.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return &p;
  }
  return nullptr;
}

// Turns a signal change into events. A changed signal raises its CHANGED event on both edges and
// its ON event just when it rises: DSR going up gives both, going down gives CHANGED alone. Ring
// has a single event for either edge. The result is already limited to what the user asked for.
UINT32 port_get_signal_changes(tPORT* p_port, UINT8 old_signals, UINT8 signal) {
  UINT8 changed = old_signals ^ signal;
  UINT32 events = 0;
  if (changed & PORT_DTRDSR_ON) {
    events |= PORT_EVT_DSR_CHANGED;
    if (signal & PORT_DTRDSR_ON) events |= PORT_EVT_DSR_ON;
  }
  if (changed & PORT_CTSRTS_ON) {
    events |= PORT_EVT_CTS_CHANGED;
    if (signal & PORT_CTSRTS_ON) events |= PORT_EVT_CTS_ON;
  }
  if (changed & PORT_RING_ON) events |= PORT_EVT_RING;
  if (changed & PORT_DCD_ON) {
    events |= PORT_EVT_RLSD_CHANGED;
    if (signal & PORT_DCD_ON) events |= PORT_EVT_RLSD_ON;
  }
  return events & p_port->ev_mask;
}

void port_report(tPORT* p_port, UINT32 events) {
  // Flow results of several steps may be joined in one report: the writer
  // hears the flow the port ends in, never a "go on" that a later step took
  // back, or it would write into a full queue that answers nothing.
  if (events & PORT_EVT_FLOW_CHANGED) {
    // For example, one step returned CHANGED with ON and the next returned CHANGED for a stop. The
    // joined bits still hold ON, but user_fc is now set, so the user hears a stop.
    events &= ~PORT_EVT_FLOW_ON;
    if (!p_port->tx.user_fc) events |= PORT_EVT_FLOW_ON;
  }
  events &= p_port->ev_mask;
  if (events && p_port->p_callback) p_port->p_callback(events, p_port->handle);
}

UINT8 port_tx_limit(const tPORT* p_port) {
  // Copies queued for a peer that gives no credits stay in the pool: once it
  // fills, such a port keeps only its part and the others still find room.
  GKI_disable();
  UINT16 held = p_port->tx.queue.count;
  // This port counts as a holder even with an empty queue, because it is about to write. The loop
  // counts it when it holds frames, so 1 is added here just for the empty case: with two other
  // ports holding, the answer is 3 either way.
  UINT16 holders = held ? 0 : 1;
  for (const tPORT& p : rfc_cb.port) holders += p.in_use && p.tx.queue.count ? 1 : 0;
  GKI_enable();
  return GKI_tx_fair_limit(PORT_TX_POOL_ID, GKI_TX_UTIL_LIMIT, held, holders);
}

// Decides whether the application may write. Any single condition is enough to stop it, and events
// are returned just when the decision differs from the last one. The new state is stored here, so
// a caller that drops the result loses the notification for good.
UINT32 port_flow_control_user(tPORT* p_port) {
  // A writer also stops while its copies would take the buffers received
  // packets need; the pool's room event lets it go on.
  BOOLEAN fc = p_port->tx.peer_fc || !p_port->p_mcb || !p_port->p_mcb->peer_ready ||
               p_port->tx.queue_size > PORT_TX_HIGH_WM ||
               p_port->tx.queue.count > PORT_TX_BUF_HIGH_WM ||
               !GKI_pool_tx_ok(PORT_TX_POOL_ID, port_tx_limit(p_port));
  if (fc == p_port->tx.user_fc) return 0;
  p_port->tx.user_fc = fc;
  return fc ? PORT_EVT_FLOW_CHANGED : (PORT_EVT_FLOW_CHANGED | PORT_EVT_FLOW_ON);
}

void port_pool_room(void) {
  for (tPORT& p : rfc_cb.port) {
    // Writers that are not stopped need no news. A stopped one may stay stopped for another
    // reason, such as a peer without credits; it then gets no event.
    if (!p.in_use || !p.tx.user_fc) continue;
    UINT32 events = port_flow_control_user(&p);
    if (events) port_report(&p, events);
  }
}

// Hands flow work to the stack task from another thread. The handle must lie between 1 and
// MAX_RFC_PORTS, since it indexes port_gen unchecked. Without a buffer the work is lost and just
// logged.
void port_post_stack_work(UINT16 handle, UINT8 op, UINT16 value) {
  auto* w = (tPORT_WORK*)GKI_getbuf(sizeof(tPORT_WORK));
  if (!w) {
    RFCOMM_TRACE_ERROR("port_post_stack_work: no buffer, flow work %d of port %d lost", op, handle);
    return;
  }
  memset(w, 0, sizeof *w);
  w->hdr.event = BT_EVT_TO_BTU_SP_EVT;
  // Read when the work is posted, not when it runs, so the stack task can tell whether the port
  // has changed hands in between.
  w->gen = port_gen[handle - 1].load(std::memory_order_acquire);
  w->handle = handle;
  w->value = value;
  w->op = op;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, w);
}

// The range test comes first because it guards the index. Work posted at generation 4 is stale
// once the port was released (5) and allocated again (6).
BOOLEAN port_work_is_current(const tPORT_WORK* w) {
  return w->handle >= 1 && w->handle <= MAX_RFC_PORTS &&
         port_gen[w->handle - 1].load(std::memory_order_relaxed) == w->gen;
}

// Manages what the peer may send. With enable TRUE a reader has taken count frames; with FALSE a
// frame was just queued and only the upper limits are checked.
void port_flow_control_peer(tPORT* p_port, BOOLEAN enable, UINT16 count) {
  // A reader on another thread: the credit counts and the frame that gives
  // credits back (down to L2CAP's controller credits) are the stack task's.
  if (enable && btu_off_stack_task()) {
    port_post_stack_work((UINT16)(p_port - rfc_cb.port + 1), PORT_WORK_CREDIT, count);
    return;
  }
  tRFC_MCB* p_mcb = p_port->p_mcb;
  if (!p_mcb) return;
  if (p_mcb->flow == RFC_FLOW_CREDIT) {
    if (enable) {
      // Stops at 0 instead of wrapping around when count exceeds the credits on record.
      p_port->credit_rx = p_port->credit_rx > count ? (UINT16)(p_port->credit_rx - count) : 0;
      // Credits go back in batches, not frame by frame. With a maximum of 10 and a low mark of 4,
      // nothing is sent at 5; at 4 the peer gets 6 and the record returns to 10. While the user
      // has stopped reading they are withheld, and a later call, even with count 0, can send them.
      if (p_port->credit_rx <= p_port->credit_rx_low && !p_port->rx.user_fc &&
          p_port->credit_rx < p_port->credit_rx_max) {
        rfc_send_credit(p_mcb, p_port->dlci, (UINT8)(p_port->credit_rx_max - p_port->credit_rx));
        p_port->rx.peer_fc = FALSE;
        p_port->credit_rx = p_port->credit_rx_max;
      }
    } else if (p_port->rx.queue.count >= p_port->credit_rx_max) {
      p_port->rx.peer_fc = TRUE;  // the peer simply runs out of credits
    }
    return;
  }
  // Without credits the peer is stopped and started by command. The gap between the high mark that
  // stops it and the low mark that restarts it avoids a command for each frame.
  if (enable) {
    if (p_port->rx.peer_fc && p_port->rx.queue_size <= PORT_RX_LOW_WM &&
        p_port->rx.queue.count <= PORT_RX_BUF_LOW_WM) {
      p_port->rx.peer_fc = FALSE;
      // If the user has stopped reading, the peer is not told to go on merely because the queue is
      // short.
      if (!p_port->rx.user_fc) RFCOMM_FlowReq(p_mcb, p_port->dlci, TRUE);
    }
  } else if (!p_port->rx.peer_fc && (p_port->rx.queue_size > PORT_RX_HIGH_WM ||
                                     p_port->rx.queue.count > PORT_RX_BUF_HIGH_WM)) {
    RFCOMM_TRACE_EVENT("PORT_DataInd Data reached HW. Sending FC set.");
    p_port->rx.peer_fc = TRUE;
    RFCOMM_FlowReq(p_mcb, p_port->dlci, FALSE);
  }
}

// Takes the peer's first credits. With none the port starts blocked until credits arrive, unless
// the registered hook exempts it; the hook is asked with the server channel, so DLCI 11 asks for
// 5.
void port_get_credits(tPORT* p_port, UINT8 k) {
  p_port->credit_tx = k;
  p_port->sends_past_credits =
      rfc_cb.p_sends_past_credits && rfc_cb.p_sends_past_credits((UINT8)(p_port->dlci >> 1));
  if (k == 0 && !p_port->sends_past_credits) p_port->tx.peer_fc = TRUE;
}

// Starts an outgoing connection. PORT_SUCCESS means that setup is under way, not that the port is
// connected; the result arrives through the callbacks.
int port_open_continue(tPORT* p_port) {
  RFCOMM_TRACE_EVENT("port_open_continue");
  tRFC_MCB* p_mcb = rfc_alloc_multiplexer_channel(p_port->bd_addr, TRUE);
  if (!p_mcb) {
    RFCOMM_TRACE_WARNING("port_open_continue no mx channel");
    port_release_port(p_port);
    return PORT_NO_FREE_ENTRY;
  }
  // Both links must exist before any request goes out, because the confirmations find their port
  // through them.
  p_port->p_mcb = p_mcb;
  p_mcb->port_inx[p_port->dlci] = p_port->handle;
  port_select_mtu(p_port);
  if (p_mcb->state == RFC_MX_STATE_CONNECTED) {
    RFCOMM_ParNegReq(p_mcb, p_port->dlci, p_port->mtu);
  } else if (p_mcb->state == RFC_MX_STATE_IDLE || p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA) {
    RFCOMM_StartReq(p_mcb);
  } else {
    // The multiplexer is already being set up for another port. Nothing is sent now: PORT_StartCnf
    // starts negotiation for every port attached by then, this one included.
    RFCOMM_TRACE_DEBUG("port_open_continue: mx state(%d) mx channel is openning", p_mcb->state);
  }
  return PORT_SUCCESS;
}

// Sends the user's line parameters (RPN), not the MTU and credit negotiation that RFCOMM_ParNegReq
// starts.
void port_start_par_neg(tPORT* p_port) {
  if (p_port->p_mcb) RFCOMM_PortNegReq(p_port->p_mcb, p_port->dlci, &p_port->user_port_pars);
}

void port_start_control(tPORT* p_port) {
  if (p_port->p_mcb) RFCOMM_ControlReq(p_port->p_mcb, p_port->dlci, &p_port->local_ctrl);
}

// The port closed locally: the peer's signals drop, the line reads closed.
static UINT32 port_drop_peer_signals(tPORT* p_port) {
  // The old signals are kept for the comparison below. Ring is left as it was.
  UINT8 old = p_port->peer_ctrl.modem_signal;
  p_port->peer_ctrl.modem_signal &= ~(PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON);
  p_port->line_status |= PORT_LINE_ERR_CLOSED;
  return port_get_signal_changes(p_port, old, p_port->peer_ctrl.modem_signal);
}

// Closes a port on the user's request. The user hears the loss of signals first; then the DLC is
// released at once, released after the transmit queue has been sent, or, if there is no DLC, the
// port is released directly.
void port_start_close(tPORT* p_port) {
  UINT32 events = port_drop_peer_signals(p_port);
  events |= (PORT_EVT_CONNECT_ERROR | PORT_EVT_LINE_ERROR) & p_port->ev_mask;
  if (events && p_port->p_callback) p_port->p_callback(events, p_port->handle);
  if (p_port->p_mcb && p_port->rfc_state != RFC_STATE_CLOSED) {
    // What the user wrote before it closed goes first: the DISC follows the
    // transmit queue (port_rfc_send_tx_data), within the drain's bound.
    if (p_port->rfc_state == RFC_STATE_OPENED && p_port->tx.queue_size > 0) {
      RFCOMM_TRACE_EVENT("port %d closing after %u queued bytes", p_port->handle,
                         p_port->tx.queue_size);
      // From here port_rfc_send_tx_data finishes the close when the queue is empty, or
      // port_close_drain_timeout does when the timer runs out.
      p_port->close_drain = TRUE;
      port_close_timer_start(p_port);
      return;
    }
    RFCOMM_DlcReleaseReq(p_port->p_mcb, p_port->dlci);
    return;
  }
  // No DLC is up, so no closing report will come from below: the management callback and the
  // release have to happen here.
  if (p_port->p_mgmt_callback) p_port->p_mgmt_callback(PORT_DLC_CLOSED, p_port->handle);
  port_release_port(p_port);
}

// The peer took nothing for the drain's bound: the rest is dropped, said
// so, and the DLC closes as it would have at once.
void port_close_drain_timeout(tPORT* p_port) {
  // A timeout that arrives after the drain ended, or after the slot was freed, must do nothing.
  if (!p_port->in_use || !p_port->close_drain) return;
  RFCOMM_TRACE_ERROR("port %d closed after %d s without progress: %u bytes not delivered",
                     p_port->handle, PORT_CLOSE_DRAIN_TIMEOUT, p_port->tx.queue_size);
  // Cleared before the release, so that port_rfc_send_tx_data does not request it again and
  // port_release_port does not log the loss a second time.
  p_port->close_drain = FALSE;
  GKI_disable();
  free_queue(&p_port->tx.queue);
  p_port->tx.queue_size = 0;
  GKI_enable();
  if (p_port->p_mcb && p_port->rfc_state == RFC_STATE_OPENED)
    RFCOMM_DlcReleaseReq(p_port->p_mcb, p_port->dlci);
}

// Called when the DLC is gone, whatever the cause. A server still waiting for its connection goes
// back to listening without a report; any other port has its events and management callback
// delivered and is then released.
void port_rfc_closed(tPORT* p_port, UINT8 res) {
  tRFC_MCB* p_mcb = p_port->p_mcb;
  if (p_port->state == PORT_STATE_OPENING && p_port->is_server) {
    RFCOMM_TRACE_DEBUG("port_rfc_closed in OPENING state ignored");
    rfc_port_timer_stop(p_port);
    p_port->rfc_state = RFC_STATE_CLOSED;
    if (p_mcb) {
      p_mcb->port_inx[p_port->dlci] = 0;
      rfc_check_mcb_active(p_mcb);
    }
    // Clearing the multiplexer link and the odd DLCI bit makes the server visible to
    // port_find_dlci_port again, ready for the next peer.
    p_port->p_mcb = nullptr;
    p_port->dlci &= 0xFE;
    return;
  }
  // A port already released by an earlier report only finishes its release.
  if (p_port->state != PORT_STATE_CLOSED) {
    UINT32 events = 0;
    if (p_port->state == PORT_STATE_OPENING || p_port->state == PORT_STATE_OPENED) {
      events = port_drop_peer_signals(p_port);
      events |= PORT_EVT_CONNECT_ERROR & p_port->ev_mask;
    }
    RFCOMM_TRACE_EVENT("port_rfc_closed state:%d sending events:%x", p_port->state, events);
    if (events && p_port->p_callback) p_port->p_callback(events, p_port->handle);
    if (p_port->p_mgmt_callback) p_port->p_mgmt_callback(res, p_port->handle);
  }
  // Set before the release, which would otherwise stop after its first stage and leave the slot
  // taken.
  p_port->rfc_state = RFC_STATE_CLOSED;
  port_release_port(p_port);
}

// Sends queued frames for as long as the peer accepts them and returns the resulting events,
// limited to the user's mask. It also completes a pending close.
UINT32 port_rfc_send_tx_data(tPORT* p_port) {
  UINT32 events = 0;
  if (p_port->tx.queue_size > 0) {
    // The conditions are read again for each frame, since sending one may use up the last credit
    // and block the port.
    while (!p_port->tx.peer_fc && p_port->p_mcb && p_port->p_mcb->peer_ready) {
      GKI_disable();
      BT_HDR* p_buf = (BT_HDR*)GKI_dequeue(&p_port->tx.queue);
      if (p_buf) p_port->tx.queue_size -= p_buf->len;
      // The lock is dropped before the frame is handed down, so it covers just the queue and its
      // byte count.
      GKI_enable();
      if (!p_buf) {
        events |= PORT_EVT_TX_EMPTY;
        break;
      }
      RFCOMM_TRACE_DEBUG("Sending RFCOMM_DataReq tx.queue_size=%u", p_port->tx.queue_size);
      RFCOMM_DataReq(p_port->p_mcb, p_port->dlci, p_buf);
      events |= PORT_EVT_TX_DONE;
      if (p_port->tx.queue_size == 0) {
        events |= PORT_EVT_TX_EMPTY;
        break;
      }
    }
  }
  // The release request may go out only after the last queued frame, or the peer would lose the
  // end of the data.
  if (p_port->close_drain) {
    if (p_port->tx.queue_size == 0) {
      p_port->close_drain = FALSE;
      btu_stop_timer(&p_port->close_timer);
      if (p_port->p_mcb) RFCOMM_DlcReleaseReq(p_port->p_mcb, p_port->dlci);
    } else if (events & PORT_EVT_TX_DONE) {
      port_close_timer_start(p_port);  // progress: the bound starts again
    }
  }
  // Evaluated after sending, when the queue is shorter, so a stopped writer can resume in the same
  // report.
  events |= port_flow_control_user(p_port);
  return events & p_port->ev_mask;
}

// Takes over p_buf on every path: it is sent, queued or freed. PORT_SUCCESS means handed down at
// once, PORT_CMD_PENDING means queued for port_rfc_send_tx_data. Direct sending needs an open DLC,
// a willing peer and modem signals both sent and received.
int port_write(tPORT* p_port, BT_HDR* p_buf) {
  // A server without a connection has nobody to write to, so its data is refused; a client's data
  // is queued while its DLC is still opening.
  if (p_port->is_server && p_port->rfc_state != RFC_STATE_OPENED) {
    GKI_freebuf(p_buf);
    return PORT_DLC_CLOSED;
  }
  // Data already queued goes first: nothing overtakes it.
  if (GKI_queue_is_empty(&p_port->tx.queue) && !p_port->tx.peer_fc && p_port->p_mcb &&
      p_port->p_mcb->peer_ready && p_port->rfc_state == RFC_STATE_OPENED &&
      (p_port->port_ctrl & (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED)) ==
          (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED)) {
    RFCOMM_TRACE_DEBUG("PORT_Write : Data is being sent");
    RFCOMM_DataReq(p_port->p_mcb, p_port->dlci, p_buf);
    return PORT_SUCCESS;
  }
  // Tested before this frame is added, so the queue may pass the mark by one frame. Beyond that
  // the frame is dropped and the user gets both the return value and a line error.
  if (p_port->tx.queue_size > PORT_TX_CRITICAL_WM ||
      p_port->tx.queue.count > PORT_TX_BUF_CRITICAL_WM) {
    RFCOMM_TRACE_WARNING("PORT_Write: Queue size: %u", p_port->tx.queue_size);
    GKI_freebuf(p_buf);
    if ((p_port->ev_mask & PORT_EVT_LINE_ERROR) && p_port->p_callback)
      p_port->p_callback(PORT_EVT_LINE_ERROR, p_port->handle);
    return PORT_TX_FULL;
  }
  RFCOMM_TRACE_DEBUG(
      "PORT_Write : Data is enqued. flow disabled %d peer_ready %d state %d ctrl_state %x",
      p_port->tx.peer_fc, p_port->p_mcb && p_port->p_mcb->peer_ready, p_port->rfc_state,
      p_port->port_ctrl);
  GKI_disable();
  GKI_enqueue(&p_port->tx.queue, p_buf);
  p_port->tx.queue_size += p_buf->len;
  GKI_enable();
  return PORT_CMD_PENDING;
}
