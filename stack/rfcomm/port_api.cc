// Port API: how profiles open, use and close RFCOMM serial ports.
#include <string.h>

#include "hci_api.h"
#include "rfc_int.h"

namespace {

// A usable port for the handle, or the result that refuses the call.
int check_handle(UINT16 handle, tPORT** pp_port) {
  // Handles count from 1, so handle 1 is port[0] and handle 30 is port[29]. Zero never names a
  // port, and the range test has to come before the array is indexed.
  if (handle == 0 || handle > MAX_RFC_PORTS) return PORT_HANDLE_INVALID;
  tPORT* p = &rfc_cb.port[handle - 1];
  // A port that is still opening or closing passes. That lets a profile set callbacks and the
  // event mask right after RFCOMM_CreateConnection, before the peer has answered. *pp_port is
  // written only on success.
  if (!p->in_use || p->state == PORT_STATE_CLOSED) return PORT_NOT_CONNECTED;
  *pp_port = p;
  return PORT_SUCCESS;
}

// The closed bit alone does not count as an error: line_status 0x10 gives FALSE, while 0x12
// (closed and overrun) gives TRUE. Calls that test this refuse work until PORT_ClearError has run.
BOOLEAN line_errors(const tPORT* p) {
  return (p->line_status & ~PORT_LINE_ERR_CLOSED) != 0;
}

// Shared close path for clients and servers. Removing a port that is not open counts as success,
// so callers may remove twice; only a handle out of range is an error.
int remove_port(UINT16 handle, BOOLEAN is_server) {
  if (handle == 0 || handle > MAX_RFC_PORTS) {
    RFCOMM_TRACE_ERROR(is_server ? "RFCOMM_RemoveServer() BAD handle:%d"
                                 : "RFCOMM_RemoveConnection() BAD handle:%d",
                       handle);
    return PORT_HANDLE_INVALID;
  }
  tPORT* p = &rfc_cb.port[handle - 1];
  if (is_server) {
    p->p_mgmt_callback = nullptr;  // no close report for a removed server
  }
  if (!p->in_use || p->state == PORT_STATE_CLOSED) {
    RFCOMM_TRACE_EVENT(is_server ? "RFCOMM_RemoveServer() Not opened:%d"
                                 : "RFCOMM_RemoveConnection() Not opened:%d",
                       handle);
    return PORT_SUCCESS;
  }
  // Cleared before the close starts, because RFCOMM_CreateConnection set it for servers.
  // RFCOMM_RemoveConnection leaves it as it is, so closing a server's connection and removing the
  // server stay different requests.
  if (is_server) p->keep_port_handle = FALSE;
  p->state = PORT_STATE_CLOSING;
  port_start_close(p);
  return PORT_SUCCESS;
}

}  // namespace

void RFCOMM_Init(void) {
  // Wipes all ports and the test hook as well, so this must run before any port is created and
  // before RFCOMM_SetTestSendsPastCredits. The nonzero defaults can only be set after it.
  memset(&rfc_cb, 0, sizeof(rfc_cb));
  rfc_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  rfc_cb.last_mux = 2;
  rfcomm_l2cap_if_init();
  btu_register_pool_room_cback(port_pool_room);
}

void RFCOMM_SetTestSendsPastCredits(tRFC_SENDS_PAST_CREDITS* p_fn) {
  rfc_cb.p_sends_past_credits = p_fn;
}

// Returns the level in force after the call. BT_TRACE_LEVEL_QUERY reads it without changing it.
UINT8 PORT_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) rfc_cb.trace_level = new_level;
  return rfc_cb.trace_level;
}

// Checks the channel, takes a port, fills it in, and then either leaves it waiting (server) or
// starts the connection (client). bd_addr is copied into the port for servers too, so it must
// point to a full address in both cases. *p_handle stays 0 on each refusal up to and including a
// failed allocation.
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu,
                            const BD_ADDR bd_addr, UINT16* p_handle, tPORT_MGMT_CBACK* p_mgmt_cb) {
  RFCOMM_TRACE_API("RFCOMM_CreateConnection() called SCN: %d is_server:%d mtu:%d", scn, is_server,
                   mtu);
  RFCOMM_TRACE_API("RFCOMM_CreateConnection()  BDA: %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0],
                   bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  *p_handle = 0;
  if (scn == 0 || scn > MAX_RFC_PORTS) {
    RFCOMM_TRACE_ERROR("RFCOMM_CreateConnection - invalid SCN");
    return PORT_SCN_INVALID;
  }
  // A DLCI is the server channel shifted left with a direction bit below it. Channel 5 gives 10,
  // or 11 when the peer started the existing link to it. The largest channel, 30, gives at most
  // 61, which is RFCOMM_MAX_DLCI.
  UINT8 dlci = (UINT8)(scn << 1);
  tRFC_MCB* p_mcb = is_server ? nullptr : port_find_mcb(bd_addr);
  if (p_mcb && !p_mcb->is_initiator) dlci |= 1;
  // Only clients are tested for duplicates, and this must precede the allocation, or the search
  // could meet the new port itself.
  if (!is_server) {
    tPORT* p_dup = port_find_port(dlci, bd_addr);
    if (p_dup) {
      RFCOMM_TRACE_ERROR(
          "RFCOMM_CreateConnection - already opened state:%d, RFC state:%d, MCB state:%d",
          p_dup->state, p_dup->rfc_state, p_dup->p_mcb ? p_dup->p_mcb->state : 0);
      return PORT_DUPLICATE;
    }
  }
  tPORT* p_port = port_allocate_port(dlci, bd_addr);
  if (!p_port) {
    RFCOMM_TRACE_WARNING("RFCOMM_CreateConnection - no resources");
    return PORT_NO_FREE_ENTRY;
  }
  // These two service UUIDs start without the DCD signal; every other one starts with all three
  // signals on. The value becomes the first local modem signal below.
  p_port->default_signal_state = (uuid == 0x1103 || uuid == 0x1111)
                                     ? (PORT_DTRDSR_ON | PORT_CTSRTS_ON)
                                     : (PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON);
  RFCOMM_TRACE_EVENT("RFCOMM_CreateConnection dlci:%d signal state:0x%x", dlci,
                     p_port->default_signal_state);
  *p_handle = p_port->handle;
  p_port->state = PORT_STATE_OPENING;
  p_port->uuid = uuid;
  p_port->scn = scn;
  p_port->is_server = is_server;
  // No event is enabled yet, so the owner has to call PORT_SetEventMask as well as
  // PORT_SetEventCallback to hear of any.
  p_port->ev_mask = 0;
  // Zero asks for the default, and larger requests are cut to it: 0 and 2000 both become 1685,
  // while 512 stays 512.
  p_port->mtu = (mtu == 0 || mtu > RFCOMM_DEFAULT_MTU) ? RFCOMM_DEFAULT_MTU : mtu;
  if (is_server) {
    // A server's handle is marked to be kept, along with the MTU chosen here, until
    // RFCOMM_RemoveServer clears the mark.
    p_port->keep_port_handle = TRUE;
    p_port->keep_mtu = p_port->mtu;
  }
  p_port->p_mgmt_callback = p_mgmt_cb;
  p_port->local_ctrl.modem_signal = p_port->default_signal_state;
  p_port->local_ctrl.fc = FALSE;
  memcpy(p_port->bd_addr, bd_addr, BD_ADDR_LEN);
  // A server has nothing to send yet; it stays in the opening state. A client goes on at once, and
  // the result of that step is the caller's result.
  if (is_server) return PORT_SUCCESS;
  return port_open_continue(p_port);
}

int RFCOMM_RemoveConnection(UINT16 handle) {
  RFCOMM_TRACE_API("RFCOMM_RemoveConnection() handle:%d", handle);
  return remove_port(handle, FALSE);
}

int RFCOMM_RemoveServer(UINT16 handle) {
  RFCOMM_TRACE_API("RFCOMM_RemoveServer() handle:%d", handle);
  return remove_port(handle, TRUE);
}

int PORT_SetEventCallback(UINT16 handle, tPORT_EVENT_CBACK* p_cb) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_SetEventCallback() handle:%d", handle);
  p->p_callback = p_cb;
  return PORT_SUCCESS;
}

// The mask replaces the earlier one as a whole, so a caller adding one event must pass the old
// bits too.
int PORT_SetEventMask(UINT16 handle, UINT32 mask) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_SetEventMask() handle:%d mask:0x%x", handle, mask);
  p->ev_mask = mask;
  return PORT_SUCCESS;
}

int PORT_SetDataCallback(UINT16 handle, tPORT_DATA_CBACK* p_cb) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_SetDataCallback() handle:%d cb 0x%x", handle, (unsigned)(uintptr_t)p_cb);
  p->p_data_callback = p_cb;
  return PORT_SUCCESS;
}

// The buffer belongs to this call from the start, whatever the result. Each refusal here frees it,
// so the caller must not touch or free it afterwards.
int PORT_Write(UINT16 handle, BT_HDR* p_buf) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) {
    GKI_freebuf(p_buf);
    return r;
  }
  RFCOMM_TRACE_API("PORT_Write() handle:%d", handle);
  if (line_errors(p)) {
    RFCOMM_TRACE_WARNING("PORT_Write: Data dropped line_status:0x%x", p->line_status);
    GKI_freebuf(p_buf);
    return PORT_LINE_STATUS_SET;
  }
  int w = port_write(p, p_buf);
  // Evaluated after port_write, so that the flow decision takes in the buffer just handed over.
  UINT32 events = port_flow_control_user(p);
  // A buffer that was only queued (PORT_CMD_PENDING) raises neither event. A full queue is told
  // through the line-error event, as the function still returns PORT_SUCCESS.
  if (w == PORT_SUCCESS) events |= PORT_EVT_TX_DONE | PORT_EVT_TX_EMPTY;
  if (w == PORT_TX_FULL) events |= PORT_EVT_LINE_ERROR;
  port_report(p, events);
  return PORT_SUCCESS;
}

// Copies the caller's bytes into pool buffers and may take only part of them. The caller must go
// by *p_len, not by the result: PORT_SUCCESS with *p_len below max_len means the rest has to be
// offered again later.
int PORT_WriteData(UINT16 handle, const char* p_data, UINT16 max_len, UINT16* p_len) {
  *p_len = 0;
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r == PORT_HANDLE_INVALID) return r;
  if (r != PORT_SUCCESS) {
    // The range was checked above, so the handle can index the port array here to show its state.
    RFCOMM_TRACE_WARNING("PORT_WriteData() no port state:%d",
                         handle ? rfc_cb.port[handle - 1].state : 0);
    return PORT_NOT_CONNECTED;
  }
  RFCOMM_TRACE_API("PORT_WriteData() handle:%d len:%d", handle, max_len);
  if (max_len == 0 || p->peer_mtu == 0) {
    RFCOMM_TRACE_ERROR("PORT_WriteData() peer_mtu:%d", p->peer_mtu);
    return PORT_FAILED_PARAM;
  }
  // One segment never exceeds what the peer accepts nor PORT_MAX_SEGMENT. A peer MTU of 0 was
  // refused above; it would make every segment empty and the loop below endless.
  UINT16 seg_max = p->peer_mtu < PORT_MAX_SEGMENT ? p->peer_mtu : PORT_MAX_SEGMENT;
  // Small writes join the last queued buffer.
  GKI_disable();
  BT_HDR* p_last = (BT_HDR*)p->tx.queue.p_last;
  // The write joins only as a whole: the sum must fit one segment and the buffer, with one octet
  // left after the data, and the buffer must have the usual headroom. With a segment limit of
  // 1000, 100 bytes join a buffer of 200, but 900 do not. The lock keeps the buffer on the queue
  // while it grows.
  if (p_last && p_last->len + max_len <= seg_max &&
      (UINT32)(PORT_DATA_OFFSET + p_last->len + max_len + 1) <=
          (UINT32)(GKI_get_buf_size(p_last) - BT_HDR_SIZE) &&
      p_last->offset == PORT_DATA_OFFSET) {
    memcpy((UINT8*)(p_last + 1) + p_last->offset + p_last->len, p_data, max_len);
    p_last->len += max_len;
    p->tx.queue_size += max_len;
    *p_len = max_len;
    GKI_enable();
    return PORT_SUCCESS;
  }
  GKI_enable();
  UINT32 events = 0;
  UINT16 left = max_len;
  int w = PORT_SUCCESS;
  while (left > 0) {
    // Checked again for each segment, since the queue grows as the loop runs. A full queue and an
    // empty pool end the loop alike, leaving the remainder with the caller.
    bool full = p->tx.queue_size > PORT_TX_HIGH_WM || p->tx.queue.count > PORT_TX_BUF_HIGH_WM;
    BT_HDR* p_buf = full ? nullptr : (BT_HDR*)GKI_getpoolbuf_tx(PORT_TX_POOL_ID, port_tx_limit(p));
    if (!p_buf) break;
    p_buf->offset = PORT_DATA_OFFSET;
    p_buf->layer_specific = handle;
    p_buf->event = BT_EVT_TO_BTU_SP_DATA;
    UINT16 room = (UINT16)(GKI_get_buf_size(p_buf) - BT_HDR_SIZE - PORT_DATA_OFFSET - 1);
    // With a limit of 1000 and roomy buffers, 2500 bytes go out as 1000, 1000 and 500. A smaller
    // pool buffer lowers the piece further.
    UINT16 n = left < seg_max ? left : seg_max;
    if (n > room) n = room;
    memcpy((UINT8*)(p_buf + 1) + p_buf->offset, p_data, n);
    p_buf->len = n;
    RFCOMM_TRACE_DEBUG("PORT_WriteData %d bytes", n);
    w = port_write(p, p_buf);
    events |= port_flow_control_user(p);
    if (w == PORT_SUCCESS) events |= PORT_EVT_TX_DONE;
    // Sent and queued pieces both count as taken. After any other result the piece is left out of
    // *p_len, so the caller still regards those bytes as its own.
    if (w != PORT_SUCCESS && w != PORT_CMD_PENDING) break;
    *p_len += n;
    left -= n;
    p_data += n;
  }
  // The queue is reported empty only if everything was taken and the last piece went straight out
  // instead of being queued.
  if (left == 0 && w == PORT_SUCCESS) events |= PORT_EVT_TX_EMPTY;
  // Nothing taken: a writer not told to stop would write again at once, for
  // ever, and starve the task that would drain the queue. It hears stop
  // even when it was told so before, and hears go on when the queue drains.
  if (*p_len == 0) {
    p->tx.user_fc = TRUE;
    events |= PORT_EVT_FLOW_CHANGED;
  }
  port_report(p, events);
  return PORT_SUCCESS;
}

// Hands over one whole received buffer, which the caller then owns. An empty queue is not an
// error: the result is PORT_SUCCESS with a null *pp_buf.
int PORT_Read(UINT16 handle, BT_HDR** pp_buf) {
  *pp_buf = nullptr;
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_Read() handle:%d", handle);
  if (line_errors(p)) return PORT_LINE_STATUS_SET;
  // The queue and its byte count change under one lock so that they stay in step. Flow control
  // toward the peer runs after the lock is released.
  GKI_disable();
  BT_HDR* p_buf = (BT_HDR*)GKI_dequeue(&p->rx.queue);
  if (p_buf) p->rx.queue_size -= p_buf->len;
  GKI_enable();
  if (p_buf) port_flow_control_peer(p, TRUE, 1);
  *pp_buf = p_buf;
  return PORT_SUCCESS;
}

// Copies bytes across buffer borders, up to max_len. With buffers of 100 and 200 bytes and max_len
// 150, it frees the first, takes 50 bytes of the second, and returns 150 with 150 still queued.
int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
  *p_len = 0;
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_ReadData() handle:%d max_len:%d", handle, max_len);
  if (line_errors(p)) return PORT_LINE_STATUS_SET;
  UINT16 freed = 0;
  GKI_disable();
  while (max_len > 0) {
    BT_HDR* p_buf = (BT_HDR*)GKI_getfirst(&p->rx.queue);
    if (!p_buf) break;
    UINT8* src = (UINT8*)(p_buf + 1) + p_buf->offset;
    // A buffer larger than the space left stays at the head of the queue. Moving its offset and
    // shrinking its length makes the next read start at the first byte not yet copied.
    if (p_buf->len > max_len) {
      memcpy(p_data, src, max_len);
      p_buf->offset += max_len;
      p_buf->len -= max_len;
      p->rx.queue_size -= max_len;
      *p_len += max_len;
      break;
    }
    UINT16 n = p_buf->len;
    memcpy(p_data, src, n);
    p_data += n;
    max_len -= n;
    *p_len += n;
    p->rx.queue_size -= n;
    GKI_freebuf(GKI_dequeue(&p->rx.queue));
    freed++;
  }
  GKI_enable();
  if (*p_len == 1)
    RFCOMM_TRACE_EVENT("PORT_ReadData queue:%d returned:%d %x", p->rx.queue_size, *p_len,
                       (UINT8)p_data[-1]);
  else
    RFCOMM_TRACE_EVENT("PORT_ReadData queue:%d returned:%d", p->rx.queue_size, *p_len);
  // Counts only buffers emptied and freed, as credits stand for frames, not bytes. A partly read
  // buffer is counted by the read that finishes it.
  port_flow_control_peer(p, TRUE, freed);
  return PORT_SUCCESS;
}

int PORT_GetRxQueueCnt(UINT16 handle, UINT16* p_rx_queue_count) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  if (line_errors(p)) return PORT_LINE_STATUS_SET;
  *p_rx_queue_count = (UINT16)p->rx.queue_size;
  RFCOMM_TRACE_API("PORT_GetRxQueueCnt() p_rx_queue_count:%d, p_port->rx.queue.count = %d",
                   *p_rx_queue_count, p->rx.queue.count);
  return PORT_SUCCESS;
}

// Does not test for line errors, which lets it serve while some are set.
int PORT_GetQueueStatus(UINT16 handle, tPORT_QUEUE_STATUS* p_q_status) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  p_q_status->in_queue_size = (UINT16)p->rx.queue_size;
  p_q_status->out_queue_size = (UINT16)p->tx.queue_size;
  p_q_status->mtu_size = p->peer_mtu;
  p_q_status->flags = 0;
  UINT8 s = p->peer_ctrl.modem_signal;
  // Hold flags are the reverse of the peer's signals: a peer showing 0x03 (DTR/DSR and CTS/RTS)
  // lacks only DCD, so flags becomes 0x04.
  if (!(s & PORT_CTSRTS_ON)) p_q_status->flags |= PORT_FLAG_CTS_HOLD;
  if (!(s & PORT_DTRDSR_ON)) p_q_status->flags |= PORT_FLAG_DSR_HOLD;
  if (!(s & PORT_DCD_ON)) p_q_status->flags |= PORT_FLAG_RLSD_HOLD;
  return PORT_SUCCESS;
}

int PORT_ClearError(UINT16 handle, UINT16* p_errors, tPORT_QUEUE_STATUS* p_status) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_ClearError() handle:%d", handle);
  *p_errors = p->line_status;
  // Copied out first, then cleared except for the closed bit: 0x12 is returned whole and leaves
  // 0x10. After this, reads and PORT_Write are no longer refused for line errors.
  p->line_status &= PORT_LINE_ERR_CLOSED;
  return PORT_GetQueueStatus(handle, p_status);
}

int PORT_GetState(UINT16 handle, tPORT_LINE_STATE* p_settings) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_GetState() handle:%d", handle);
  if (line_errors(p)) return PORT_LINE_STATUS_SET;
  *p_settings = p->user_port_pars;
  return PORT_SUCCESS;
}

int PORT_SetState(UINT16 handle, const tPORT_LINE_STATE* p_settings) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  if (line_errors(p)) return PORT_LINE_STATUS_SET;
  RFCOMM_TRACE_API("PORT_SetState() handle:%d FC_TYPE:0x%x", handle, p_settings->fc_type);
  // Compared before the copy overwrites the old settings. Only a new baud rate starts a
  // negotiation with the peer; other settings are just stored.
  BOOLEAN baud_changed = p->user_port_pars.baud_rate != p_settings->baud_rate;
  p->user_port_pars = *p_settings;
  if (baud_changed) port_start_par_neg(p);
  return PORT_SUCCESS;
}

int PORT_GetModemStatus(UINT16 handle, UINT8* p_signal) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  *p_signal = p->peer_ctrl.modem_signal;
  RFCOMM_TRACE_API("PORT_GetModemStatus() handle:%d signal:%x", handle, *p_signal);
  return PORT_SUCCESS;
}

int PORT_Control(UINT16 handle, UINT8 signal) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_Control() handle:%d signal:%d", handle, signal);
  UINT8 old = p->local_ctrl.modem_signal;
  // A break belongs to one request, so each call drops the earlier one before a later signal
  // change can carry it again.
  p->local_ctrl.break_signal = 0;
  UINT8& s = p->local_ctrl.modem_signal;
  switch (signal) {
    case PORT_SET_DTRDSR:
      s |= PORT_DTRDSR_ON;
      break;
    case PORT_CLR_DTRDSR:
      s &= ~PORT_DTRDSR_ON;
      break;
    case PORT_SET_CTSRTS:
      s |= PORT_CTSRTS_ON;
      break;
    case PORT_CLR_CTSRTS:
      s &= ~PORT_CTSRTS_ON;
      break;
    case PORT_SET_RI:
      s |= PORT_RING_ON;
      break;
    case PORT_CLR_RI:
      s &= ~PORT_RING_ON;
      break;
    case PORT_SET_DCD:
      s |= PORT_DCD_ON;
      break;
    case PORT_CLR_DCD:
      s &= ~PORT_DCD_ON;
      break;
    case PORT_BREAK:
      p->local_ctrl.break_signal = 1;
      break;
    // An unknown code is ignored: nothing is sent, and the caller still gets PORT_SUCCESS.
    default:
      return PORT_SUCCESS;
  }
  // Setting a signal that is already on sends nothing. A break is always sent, since it leaves the
  // signal bits unchanged and would otherwise go unnoticed.
  if (signal == PORT_BREAK || old != s) {
    port_start_control(p);
    RFCOMM_TRACE_EVENT("PORT_Control DTR_DSR : %d, RTS_CTS : %d, RI : %d, DCD : %d",
                       (s & PORT_DTRDSR_ON) ? 1 : 0, (s & PORT_CTSRTS_ON) ? 1 : 0,
                       (s & PORT_RING_ON) ? 1 : 0, (s & PORT_DCD_ON) ? 1 : 0);
  }
  return PORT_SUCCESS;
}

int PORT_FlowControl(UINT16 handle, BOOLEAN enable) {
  if (btu_off_stack_task()) {
    // The stack task checks the port when it runs the work.
    if (handle == 0 || handle > MAX_RFC_PORTS) return PORT_HANDLE_INVALID;
    // Success here means only that the request was posted. A port that turns out to be closed is
    // not reported back to this caller.
    port_post_stack_work(handle, PORT_WORK_FLOW, enable);
    return PORT_SUCCESS;
  }
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_FlowControl() handle:%d enable:%d", handle, enable);
  if (!p->p_mcb) return PORT_NOT_CONNECTED;
  p->rx.user_fc = !enable;
  // With credits, enabling lets port_flow_control_peer act with no newly read buffers, and
  // disabling sends nothing from here. Without credits, the peer is told through the FC bit, and
  // only when the combined state changes.
  if (p->p_mcb->flow == RFC_FLOW_CREDIT) {
    if (enable) port_flow_control_peer(p, TRUE, 0);
  } else {
    BOOLEAN old_fc = p->local_ctrl.fc;
    // Either side's reason is enough to hold the peer back, so enabling the user's side does not
    // lift a stop that peer_fc still asks for.
    p->local_ctrl.fc = p->rx.user_fc || p->rx.peer_fc;
    if (p->local_ctrl.fc != old_fc) port_start_control(p);
  }
  // Data already queued may bring no further event by itself, so the reader is told of it again. A
  // held-back RX_FLAG goes with it once and is then forgotten.
  if (enable && p->rx.queue_size != 0) {
    UINT32 events = PORT_EVT_RX_DATA;
    if (p->rx_flag_ev_pending) {
      p->rx_flag_ev_pending = FALSE;
      events |= PORT_EVT_RX_FLAG;
    }
    port_report(p, events);
  }
  return PORT_SUCCESS;
}

void port_process_stack_work(BT_HDR* p_msg) {
  auto* w = (const tPORT_WORK*)p_msg;
  tPORT* p;
  // The port closed meanwhile, or its handle now names another channel.
  if (!port_work_is_current(w) || check_handle(w->handle, &p) != PORT_SUCCESS) return;
  // Credit work carries the number of buffers read. Flow work calls PORT_FlowControl again, which,
  // now on the stack task, acts directly instead of posting.
  if (w->op == PORT_WORK_CREDIT)
    port_flow_control_peer(p, TRUE, w->value);
  else if (w->op == PORT_WORK_FLOW)
    PORT_FlowControl(w->handle, (BOOLEAN)w->value);
}

int PORT_SendError(UINT16 handle, UINT8 errors) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_SendError() handle:%d errors:0x%x", handle, errors);
  if (!p->p_mcb) return PORT_NOT_CONNECTED;
  RFCOMM_LineStatusReq(p->p_mcb, p->dlci, errors);
  return PORT_SUCCESS;
}

// Both directions may be purged in one call, receive first.
int PORT_Purge(UINT16 handle, UINT8 purge_flags) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_Purge() handle:%d flags:0x%x", handle, purge_flags);
  if (purge_flags & PORT_PURGE_RXCLEAR) {
    UINT16 count = 0;
    GKI_disable();
    while (!GKI_queue_is_empty(&p->rx.queue)) {
      GKI_freebuf(GKI_dequeue(&p->rx.queue));
      count++;
    }
    p->rx.queue_size = 0;
    GKI_enable();
    // Dropped buffers count as read, so the peer gets its credits back as if the application had
    // taken them.
    if (count) port_flow_control_peer(p, TRUE, count);
  }
  if (purge_flags & PORT_PURGE_TXCLEAR) {
    GKI_disable();
    while (!GKI_queue_is_empty(&p->tx.queue)) GKI_freebuf(GKI_dequeue(&p->tx.queue));
    p->tx.queue_size = 0;
    GKI_enable();
    // Emptying the queue may end a stop on the writer, so user flow control is worked out again
    // and reported together with TX_EMPTY.
    port_report(p, port_flow_control_user(p) | PORT_EVT_TX_EMPTY);
  }
  return PORT_SUCCESS;
}

int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_CheckConnection() handle:%d", handle);
  // An existing port is not enough: the multiplexer must be ready and this channel open. Until
  // then bd_addr and *p_lcid are left unwritten.
  if (!p->p_mcb || !p->p_mcb->peer_ready || p->rfc_state != RFC_STATE_OPENED)
    return PORT_LINE_STATUS_SET;
  memcpy(bd_addr, p->p_mcb->bd_addr, BD_ADDR_LEN);
  if (p_lcid) *p_lcid = p->p_mcb->lcid;
  return PORT_SUCCESS;
}

int PORT_Test(UINT16 handle, const UINT8* p_data, UINT16 len) {
  tPORT* p;
  int r = check_handle(handle, &p);
  if (r != PORT_SUCCESS) return r;
  RFCOMM_TRACE_API("PORT_Test() handle:%d len:%d", handle, len);
  // Without an MTU on the port, the test data is limited to 127 octets.
  UINT16 mtu = p->mtu ? p->mtu : 127;
  if (len > mtu) return PORT_FAILED_PARAM;
  if (!p->p_mcb) return PORT_NOT_CONNECTED;
  BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (!p_buf) return PORT_NO_BUFFER;
  // The data must fit behind the headroom with one octet to spare. The buffer is still owned here,
  // so the refusal has to free it; after rfc_send_test it is no longer this function's.
  if (RFCOMM_TEST_OFFSET + len + 1 > GKI_get_buf_size(p_buf) - BT_HDR_SIZE) {
    GKI_freebuf(p_buf);
    return PORT_FAILED_PARAM;
  }
  p_buf->offset = RFCOMM_TEST_OFFSET;
  p_buf->len = len;
  memcpy((UINT8*)(p_buf + 1) + p_buf->offset, p_data, len);
  rfc_send_test(p->p_mcb, TRUE, p_buf);
  return PORT_SUCCESS;
}
