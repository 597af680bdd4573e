// Serial-port and dial-up application: the SPP and DUN framework
// subsystems, the data gateway's callback and the data paths between the
// port slots and the framework's data channels.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_sys_utl.h"
#include "btapp_dg.h"
#include "hci_api.h"
#include "kst_if_api.h"
#include "plat_log.h"
#include "port_api.h"
#include "qre_stack_call.h"

tBTUI_DG_APP_CB btui_dg_cb[BTUI_DG_NUM_APP];
tDUN_PORT dport_cb[BTUI_DG_NUM_DUN];
INT32 dun_buf_total_cnt;
int dun_nbr_open_ports;
std::mutex gkibuf_mutex;
std::recursive_mutex btapp_dg_lock;

namespace {

int btapp_spp_ctrl = -1;
int btapp_dun_ctrl = -1;
bool dg_included, dg_enabled;

// Security of a serial-port server when the framework names none.
constexpr tBTA_SEC kSppDefaultSec = 0x36;  // authentication and encryption, both ways
constexpr tBTA_SEC kDunSec = 0x37;
constexpr UINT16 kRxHeadroom = sizeof(BT_HDR) + BTUI_DG_RX_OFFSET;

bool is_dun_app(UINT8 app_id) {
  return app_id >= BTUI_DG_DUN_APP0 && app_id < BTUI_DG_DUN_APP0 + BTUI_DG_NUM_DUN;
}

void send_app_id(int ctrl, UINT8 subsystem, UINT16 msg, UINT8 app_id) {
  KST_IF_CtrlSend(ctrl, subsystem, msg, &app_id, 1);
}

void send_open_evt(int ctrl, UINT8 subsystem, const BD_ADDR bd, UINT8 app_id, UINT8 redir) {
  UINT8 p[KSTIF_DG_OPEN_EVT_LEN] = {};
  memcpy(p, bd, BD_ADDR_LEN);
  p[7] = app_id;
  p[40] = redir;
  KST_IF_CtrlSend(ctrl, subsystem, KSTIF_DG_OPEN_EVT, p, sizeof p);
}

void send_close_evt(int ctrl, UINT8 subsystem, UINT8 app_id) {
  UINT8 p[2] = {app_id, (UINT8)(BTPORT_IsEnabled() ? 1 : 0)};
  KST_IF_CtrlSend(ctrl, subsystem, KSTIF_DG_CLOSE_EVT, p, sizeof p);
}

// A fresh pool-3 buffer for the data channel to read into; the MTU bounds
// the read. Returns false when there is none: nothing is then read into the
// buffer already queued, and when the pool refused it the channel is not
// read at all until the pool has room (pool_room).
bool setup_rx(int chan, tBTUI_DG_APP_CB* s, UINT16 mtu, bool dun) {
  const char* fn = dun ? "setup_rx_buf" : "spp_setup_rx_buffer";
  // It waits in the slot's queue for the port: refused well before the
  // port's copies are, so that received packets keep their buffers. A slot
  // whose peer holds it back keeps only its part once the pool fills.
  GKI_disable();
  const UINT16 held = s->queue.count;
  UINT16 holders = held ? 0 : 1;
  for (const tBTUI_DG_APP_CB& o : btui_dg_cb) holders += o.queue.count ? 1 : 0;
  GKI_enable();
  BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf_tx(
      BTUI_DG_RX_POOL, GKI_tx_fair_limit(BTUI_DG_RX_POOL, GKI_TX_QUEUED_UTIL_LIMIT, held, holders));
  KST_IF_SetupRxBuf(chan, nullptr, 0);
  if (!p_buf) {
    // Once per stop: the pool stays short for a while under load.
    if (!s->rx_wait_pool) APPL_TRACE_ERROR("%s: Out of buffers", fn);
    s->rx_wait_pool = 1;
    KST_IF_SetupRxFlow(chan, FALSE);
    return false;
  }
  s->rx_wait_pool = 0;
  if (mtu > BTUI_DG_RX_MAX) {
    GKI_freebuf(p_buf);
    if (dun)
      APPL_TRACE_WARNING("warning : gki buffer too small !");
    else
      APPL_TRACE_ERROR("error : gki buffer smaller than peer mtu");
    return false;
  }
  UINT8* p = (UINT8*)p_buf + kRxHeadroom;
  s->p_rx = p;
  if (KST_IF_SetupRxBuf(chan, p, mtu) != 0) {
    APPL_TRACE_ERROR("%s: setup rx buffer failed", fn);
    s->p_rx = nullptr;
    GKI_freebuf(p_buf);
    return false;
  }
  return true;
}

// The received bytes as a queued buffer: the dedicated buffer itself, or
// a copy when the channel read into its shared area.
BT_HDR* take_rx(tBTUI_DG_APP_CB* s, const UINT8* p, int len) {
  if (!s->p_rx || p != s->p_rx) return btapp_dg_copy_buf(p, len);
  BT_HDR* p_buf = (BT_HDR*)(s->p_rx - kRxHeadroom);
  s->p_rx = nullptr;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  p_buf->offset = BTUI_DG_RX_OFFSET;
  p_buf->len = (UINT16)len;
  return p_buf;
}

// A closing slot reads no more than its channel held at the close.
bool close_read_done(const tBTUI_DG_APP_CB& s) {
  return s.closing && s.close_left <= 0;
}

// The data channel of a slot, or -1.
int slot_chan(UINT8 app_id) {
  return is_dun_app(app_id) ? dport_cb[app_id - BTUI_DG_DUN_APP0].data_chan
                            : btui_dg_cb[app_id].data_chan;
}

// Whether the slot's queue for the peer is short enough to read on.
bool queue_short(UINT8 app_id) {
  if (is_dun_app(app_id)) {
    std::lock_guard<std::mutex> b(gkibuf_mutex);
    return dport_cb[app_id - BTUI_DG_DUN_APP0].buf_cnt <= BTUI_DG_RX_FLOW_HIGH;
  }
  GKI_disable();
  const UINT16 n = btui_dg_cb[app_id].queue.count;
  GKI_enable();
  return n <= BTUI_DG_RX_FLOW_HIGH;
}

// Pool 3 has room again (stack task): each slot the pool refused its
// buffer gets one and its channel is read again. The server thread left
// such a slot with no buffer and its channel unread, so it touches
// neither meanwhile. A slot refused for holding its part is served again
// as its own queue moves too.
void serve_again(UINT8 app_id) {
  tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
  if (!s.rx_wait_pool) return;
  s.rx_wait_pool = 0;
  int chan = slot_chan(app_id);
  if (chan < 0 || s.p_rx || close_read_done(s)) return;
  bool dun = is_dun_app(app_id);
  UINT16 mtu = dun ? (UINT16)dport_cb[app_id - BTUI_DG_DUN_APP0].mtu : s.mtu;
  setup_rx(chan, &s, mtu, dun);
  if (!s.rx_wait_pool && queue_short(app_id)) KST_IF_SetupRxFlow(chan, TRUE);
}

void pool_room(void) {
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  for (UINT8 app_id = 0; app_id < BTUI_DG_NUM_APP; app_id++) serve_again(app_id);
}

void release_pending(const UINT8* p, UINT16 len) {
  if (len < sizeof(tKSTIF_RX_BUF_PENDING_PARAMS)) return;
  tKSTIF_RX_BUF_PENDING_PARAMS r;
  memcpy(&r, p, sizeof r);
  printf("%s: free rx buf (0x%lx)\n", "btapp_dg", (unsigned long)(uintptr_t)r.p_buf);
  if (!r.p_buf) return;
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  for (auto& s : btui_dg_cb)
    if (s.p_rx == r.p_buf) s.p_rx = nullptr;
  GKI_freebuf(r.p_buf - kRxHeadroom);
}

bool read_chan(const UINT8* p, UINT16 len, tKSTIF_DATA_CHAN_PARAMS* d) {
  if (len < sizeof(*d)) return false;
  memcpy(d, p, sizeof *d);
  return true;
}

// ---- Dial-up ports ----

bool dun_ports_have_state() {
  for (int i = 0; i < BTUI_DG_NUM_DUN; i++) {
    APPL_TRACE_EVENT("bta_dg_dun_ports_have_state(enable): port %d hdl = %d", i,
                     dport_cb[i].server_handle);
    if (!dport_cb[i].server_handle) return false;
  }
  APPL_TRACE_EVENT("bta_dg_dun_ports_have_state() returning TRUE");
  return true;
}

void dun_close_port(int port) {
  if (port < 0 || port >= BTUI_DG_NUM_DUN) {
    APPL_TRACE_ERROR("dun_close_port : invalid subport (%d)", port);
    return;
  }
  APPL_TRACE_EVENT("#### dun_close_port %d ####", port);
  stop_pppd(port);
  dun_init_port(port);
}

void dun_close_connection(int port) {
  if (port < 0 || port >= BTUI_DG_NUM_DUN) return;
  if (BTPORT_IsEnabled())
    BTPORT_StopRedirection(BTA_DUN_SERVICE_ID, dport_cb[port].data_chan);
  else if (dport_cb[port].data_chan < 0)
    KST_IF_CancelListener(btapp_dun_ctrl, KSTIF_SUBSYSTEM_DUN, (UINT16)port);
  dun_close_port(port);
}

void spp_close(UINT8 app_id) {
  if (spp_is_reserved_app_id(app_id)) return;
  BTA_DgClose(btui_dg_cb[app_id].dg_handle);
}

UINT32 queued_bytes(tBTUI_DG_APP_CB* s) {
  UINT32 n = 0;
  GKI_disable();
  for (auto* b = (BT_HDR*)GKI_getfirst(&s->queue); b; b = (BT_HDR*)GKI_getnext(b)) n += b->len;
  GKI_enable();
  return n;
}

// Stack task: the framework's close made no progress for the bound.
void spp_close_timeout(void* p_tle) {
  UINT8 app_id = BTUI_DG_NUM_SPP;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    for (UINT8 i = 0; i < BTUI_DG_NUM_SPP; i++)
      if (&btui_dg_cb[i].close_tle == p_tle && btui_dg_cb[i].closing) app_id = i;
    if (app_id == BTUI_DG_NUM_SPP) return;
    tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
    UINT32 lost = queued_bytes(&s);
    int unread = s.data_chan >= 0 && s.close_left > 0 ? KST_IF_RxPending(s.data_chan) : 0;
    if (unread > 0) lost += (UINT32)unread;
    APPL_TRACE_ERROR("btapp_dg: close of app id %d: no progress for %d s, %u bytes not delivered",
                     app_id, BTUI_DG_CLOSE_TIMEOUT, lost);
    s.closing = 0;
    GKI_disable();
    while (void* b = GKI_dequeue(&s.queue)) GKI_freebuf(b);
    GKI_enable();
  }
  spp_close(app_id);
}

void close_timer_start(tBTUI_DG_APP_CB* s) {
  s->close_tle.p_cback = spp_close_timeout;
  btu_start_timer(&s->close_tle, BTU_TTYPE_USER_FUNC, BTUI_DG_CLOSE_TIMEOUT);
}

// The framework's close of a serial port (server thread, which reads its
// channel): the bytes the channel holds now and the slot's queue go to the
// port first; the port sends its own queue before the DISC.
void spp_close_when_sent(UINT8 app_id) {
  if (spp_is_reserved_app_id(app_id)) return;
  UINT16 port_handle;
  bool wait;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
    if (s.closing) return;
    GKI_disable();
    const bool queued = s.queue.count != 0;
    GKI_enable();
    if (s.data_chan >= 0 || queued) {
      s.closing = 1;
      s.close_left = s.data_chan >= 0 ? KST_IF_RxPending(s.data_chan) : 0;
      if (s.close_left <= 0 && s.data_chan >= 0) KST_IF_SetupRxFlow(s.data_chan, FALSE);
      close_timer_start(&s);
    }
    port_handle = s.port_handle;
    wait = s.closing;
  }
  if (wait)
    bta_dg_ci_rx_ready(port_handle);  // the stack task sees when all is sent
  else
    spp_close(app_id);
}

void drop_fw_rest(tBTUI_DG_APP_CB* s, bool port_on = true) {
  btapp_fw_hold_free(&s->fw);
  s->fw_chan = -1;
  if (s->fw_port_off && port_on && !s->modem_port_off) bta_dg_ci_tx_flow(s->port_handle, TRUE);
  s->fw_port_off = 0;
}

// Writes peer bytes to the slot's channel without waiting. What it does not
// take waits in the slot and the port stops, so that RFCOMM's credits hold
// the peer; the channel's writable notice goes on (btapp_dg_fw_flush).
void fw_send(UINT8 app_id, int chan, const UINT8* p, int len) {
  int n = KST_IF_SendData(chan, p, len);
  if (n < 0 || n == len) return;  // a failed write is dropped, as the channel is going
  tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
  if (!btapp_fw_hold_add(&s.fw, p + n, (UINT32)(len - n))) {
    APPL_TRACE_ERROR("btapp_dg: no memory for %d bytes of app id %d", len - n, app_id);
    return;
  }
  s.fw_chan = chan;
  s.fw_port_off = 1;
  APPL_TRACE_DEBUG("btapp_dg: data channel %d full, port of app id %d stopped", chan, app_id);
  bta_dg_ci_tx_flow(s.port_handle, FALSE);
}

// The frames a stopped port holds join the slot's waiting bytes, behind them.
void park_port_frames(tBTUI_DG_APP_CB* s) {
  BT_HDR* b = nullptr;
  while (PORT_Read(s->port_handle, &b) == PORT_SUCCESS && b) {
    if (!btapp_fw_hold_add(&s->fw, (UINT8*)(b + 1) + b->offset, b->len))
      APPL_TRACE_ERROR("btapp_dg: no memory for %d parked bytes", b->len);
    GKI_freebuf(b);
    b = nullptr;
  }
}

// Pool 3 runs short (stack task): frames parked in the ports of slots whose
// channel is full join the slot's waiting bytes, freeing the pool buffers;
// the port stays stopped, so no credit goes back.
void pool_short(void) {
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  for (tBTUI_DG_APP_CB& s : btui_dg_cb)
    if (s.fw.p && s.fw_port_off) park_port_frames(&s);
}

// The slot whose channel or device is handle, or -1.
int slot_of_chan(int handle) {
  for (UINT8 app_id = 0; app_id < BTUI_DG_NUM_APP; app_id++)
    if (handle >= 0 && slot_chan(app_id) == handle) return app_id;
  return -1;
}

void report_close(UINT8 app_id, UINT16 hdl);

// The peer's close waited for the bytes it sent before to reach the reader.
void end_disc_pending(UINT8 app_id) {
  UINT16 hdl;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
    if (!s.disc_pending) return;
    s.disc_pending = 0;
    btu_stop_timer(&s.close_tle);
    hdl = s.disc_hdl;
  }
  report_close(app_id, hdl);
}

// The peer's bytes still kept go, said so; the close is told.
void give_up_disc(UINT8 app_id, bool timed_out) {
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
    if (!s.disc_pending) return;
    if (timed_out)
      APPL_TRACE_ERROR(
          "btapp_dg: app id %d: the framework took nothing for %d s, %u received bytes not "
          "delivered",
          app_id, BTUI_DG_CLOSE_TIMEOUT, s.fw.len - s.fw.off);
    else
      APPL_TRACE_ERROR(
          "btapp_dg: app id %d: a new connection came, %u received bytes not delivered", app_id,
          s.fw.len - s.fw.off);
    drop_fw_rest(&s, false);
  }
  end_disc_pending(app_id);
}

// Stack task: the reader of a closed connection took nothing for the bound.
void disc_timeout(void* p_tle) {
  UINT8 app_id = BTUI_DG_NUM_APP;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    for (UINT8 i = 0; i < BTUI_DG_NUM_APP; i++)
      if (&btui_dg_cb[i].close_tle == p_tle && btui_dg_cb[i].disc_pending) app_id = i;
  }
  if (app_id < BTUI_DG_NUM_APP) give_up_disc(app_id, true);
}

void disc_timer_start(tBTUI_DG_APP_CB* s) {
  s->close_tle.p_cback = disc_timeout;
  btu_start_timer(&s->close_tle, BTU_TTYPE_USER_FUNC, BTUI_DG_CLOSE_TIMEOUT);
}

// Stack task: the closed connection's kept bytes go on to its reader, or
// with its channel; the close is told once they are out.
void disc_flush(void* p) {
  UINT8 app_id = *(const UINT8*)p;
  if (app_id >= BTUI_DG_NUM_APP) return;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
    if (!s.disc_pending) return;
    const UINT32 off = s.fw.off;
    if (!btapp_dg_fw_flush(app_id)) {
      if (s.fw.off != off) disc_timer_start(&s);  // moving: the bound starts again
      return;
    }
  }
  end_disc_pending(app_id);
}

void post_disc_flush(UINT8 app_id) {
  qre_stack_post(disc_flush, &app_id, sizeof app_id);
}

// The connection closed (stack task): the framework hears of it now, or,
// while what the peer sent before still waits for a slow reader, once that
// reached it (disc_flush) or at the bound.
bool hold_close(UINT8 app_id, UINT16 hdl) {
  if (app_id >= BTUI_DG_NUM_APP) return false;
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
  if (!s.fw.p || s.fw_chan != slot_chan(app_id) || s.closing) return false;
  APPL_TRACE_EVENT("btapp_dg: app id %d: %u received bytes go to the framework before the close",
                   app_id, s.fw.len - s.fw.off);
  s.disc_pending = 1;
  s.disc_hdl = hdl;
  disc_timer_start(&s);
  return true;
}

void report_close(UINT8 app_id, UINT16 hdl) {
  if (is_dun_app(app_id)) {
    int port = app_id - BTUI_DG_DUN_APP0;
    APPL_TRACE_EVENT("DG-DUN [BTA_DG_CLOSE_EVT] : hdl %d, app_id %d, dp %d", hdl, app_id, port);
    dun_close_connection(port);
    if (dun_nbr_open_ports > 0) dun_nbr_open_ports--;
    send_close_evt(btapp_dun_ctrl, KSTIF_SUBSYSTEM_DUN, app_id);
  } else if (app_id < BTUI_DG_NUM_SPP) {
    tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
    APPL_TRACE_DEBUG("DG-SPP [BTA_DG_CLOSE_EVT] : app id %d", app_id);
    {
      std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
      // The peer or the link ended the connection before all was sent.
      if (s.closing) {
        UINT32 lost = queued_bytes(&s);
        if (lost)
          APPL_TRACE_ERROR("btapp_dg: app id %d closed: %u bytes not delivered", app_id, lost);
        s.closing = 0;
        btu_stop_timer(&s.close_tle);
      }
    }
    if (spp_is_reserved_app_id(app_id)) {
      BTPORT_StopRedirection(BTA_SPP_SERVICE_ID, s.data_chan);
      s.data_chan = -1;
    } else if (s.data_chan < 0) {
      APPL_TRACE_EVENT("%s CLOSE EVT Cancel Listener on Port %d", "DG-SPP", app_id);
      KST_IF_CancelListener(btapp_spp_ctrl, KSTIF_SUBSYSTEM_SPP, app_id);
    }
    send_close_evt(btapp_spp_ctrl, KSTIF_SUBSYSTEM_SPP, app_id);
  } else {
    APPL_TRACE_ERROR("Invalid service id %d", app_id);
  }
}

// A full channel can take more (server thread): the stack task sends.
void fw_writable(const UINT8* p, UINT16 len) {
  tKSTIF_DATA_CHAN_PARAMS d;
  if (!read_chan(p, len, &d)) return;
  UINT16 port_handle;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    int app_id = slot_of_chan(d.handle);
    if (app_id < 0) return;
    if (btui_dg_cb[app_id].disc_pending) {
      post_disc_flush((UINT8)app_id);
      return;
    }
    port_handle = btui_dg_cb[app_id].port_handle;
  }
  bta_dg_ci_tx_ready(port_handle);
}

}  // namespace

BOOLEAN btapp_dg_fw_flush(UINT8 app_id) {
  if (app_id >= BTUI_DG_NUM_APP) return TRUE;
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
  if (!s.fw.p) return TRUE;
  // Bytes of a channel that closed go with it.
  if (slot_chan(app_id) != s.fw_chan) {
    drop_fw_rest(&s);
    return TRUE;
  }
  int n = KST_IF_SendData(s.fw_chan, s.fw.p + s.fw.off, (int)(s.fw.len - s.fw.off));
  if (n >= 0 && s.fw.off + (UINT32)n < s.fw.len) {
    s.fw.off += (UINT32)n;
    return FALSE;
  }
  drop_fw_rest(&s);
  return TRUE;
}

void btapp_dg_close_check(UINT8 app_id, BOOLEAN sent) {
  if (app_id >= BTUI_DG_NUM_SPP) return;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
    if (!s.closing) return;
    GKI_disable();
    const bool empty = s.queue.count == 0;
    GKI_enable();
    if (!empty || (s.data_chan >= 0 && s.close_left > 0)) {
      if (sent) close_timer_start(&s);  // moving: the bound starts again
      return;
    }
    s.closing = 0;
    btu_stop_timer(&s.close_tle);
  }
  spp_close(app_id);
}

void btapp_dg_fw_closed(UINT8 app_id) {
  if (app_id >= BTUI_DG_NUM_APP) return;
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
  s.modem_port_off = 0;  // its port is gone
  // Bytes for a slow reader outlive the port; a framework that closed
  // itself wants none.
  if (s.fw.p && s.fw_chan == slot_chan(app_id) && !s.closing) {
    park_port_frames(&s);
    s.fw_port_off = 0;
    return;
  }
  drop_fw_rest(&s, false);
}

BOOLEAN btapp_dg_modem_may_read(UINT8 app_id) {
  if (app_id >= BTUI_DG_NUM_APP) return TRUE;
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  return !btui_dg_cb[app_id].modem_port_off;
}

BT_HDR* btapp_dg_copy_buf(const void* p, int len) {
  if (len < 0 || len > BTUI_DG_RX_MAX) return nullptr;
  // Within the senders' share of the pool while it has it, else from the
  // rest: the bytes cannot be had again, and the caller takes no more.
  BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf_tx(BTUI_DG_RX_POOL, GKI_TX_QUEUED_UTIL_LIMIT);
  if (!p_buf) p_buf = (BT_HDR*)GKI_getpoolbuf(BTUI_DG_RX_POOL);
  if (!p_buf) return nullptr;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  p_buf->offset = BTUI_DG_RX_OFFSET;
  p_buf->len = (UINT16)len;
  memcpy((UINT8*)(p_buf + 1) + BTUI_DG_RX_OFFSET, p, (size_t)len);
  return p_buf;
}

const char* bd2str(const BD_ADDR bd) {
  static char s[13];
  snprintf(s, sizeof s, "%02x%02x%02x%02x%02x%02x", bd[0], bd[1], bd[2], bd[3], bd[4], bd[5]);
  return s;
}

BOOLEAN spp_is_reserved_app_id(UINT8 app_id) {
  if (app_id > BTUI_DG_SPP_REDIR_APP || (app_id == BTUI_DG_SPP_REDIR_APP && BTPORT_IsEnabled())) {
    __android_log_print(ANDROID_LOG_INFO, "BTAPP_DG:", "reserved or invalid application id (%d)",
                        app_id);
    return TRUE;
  }
  return FALSE;
}

void dun_init_port(int port) {
  if (port < 0 || port >= BTUI_DG_NUM_DUN) {
    APPL_TRACE_ERROR("dun_init_port : invalid port (%d)", port);
    return;
  }
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  tDUN_PORT& d = dport_cb[port];
  {
    std::lock_guard<std::mutex> b(gkibuf_mutex);
    d.buf_cnt = 0;
  }
  d.sub_port = d.data_chan = d.pid = d.chan_port = -1;
}

void btapp_dg_init(void) {
  APPL_TRACE_EVENT("btapp_dg_init");
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    for (auto& s : btui_dg_cb) {
      btapp_fw_hold_free(&s.fw);
      btu_stop_timer(&s.close_tle);
    }
    memset(btui_dg_cb, 0, sizeof btui_dg_cb);
    for (int i = 0; i < BTUI_DG_NUM_APP; i++) {
      btui_dg_cb[i].service = i < BTUI_DG_NUM_SPP ? BTA_SPP_SERVICE_ID : BTA_DUN_SERVICE_ID;
      btui_dg_cb[i].data_chan = -1;
    }
    memset(dport_cb, 0, sizeof dport_cb);
  }
  for (int i = 0; i < BTUI_DG_NUM_DUN; i++) dun_init_port(i);
  {
    std::lock_guard<std::mutex> b(gkibuf_mutex);
    dun_buf_total_cnt = 0;
  }
  dun_nbr_open_ports = 0;
  BTPORT_Init();
  dg_included = true;
  btu_register_pool_room_cback(pool_room);
  btu_register_pool_short_cback(pool_short);
  BTA_DgEnable(bta_dg_cback);
}

void btapp_dg_disable(void) {
  APPL_TRACE_EVENT("btapp_dg_disable");
  // A module that was never enabled has nothing to take down.
  if (!dg_included) return;
  dg_included = false;
  BTA_DgDisable();
}

void bta_dg_cback(tBTA_DG_EVT event, tBTA_DG* p_data) {
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  switch (event) {
    case BTA_DG_ENABLE_EVT: {
      APPL_TRACE_EVENT("DG-DUN [BTA_DG_ENABLE_EVT]");
      dg_enabled = true;
      KST_IF_RegisterSubSystem(&btapp_dun_ctrl, KSTIF_SUBSYSTEM_DUN, kstif_dun_ppp_data_cb,
                               kstif_dun_ctrl_cb);
      KST_IF_RegisterSubSystem(&btapp_spp_ctrl, KSTIF_SUBSYSTEM_SPP, kstif_dg_spp_on_rx_data,
                               kstif_dg_spp_on_rx_ctrl);
      tUTL_DEV_CLASS cod = {0, 0, 0x4200};
      utl_set_device_class(&cod, UTL_SET_COD_SERVICE_CLASS);
      return;
    }
    case BTA_DG_LISTEN_EVT: {
      UINT8 app_id = p_data->listen.app_id;
      if (app_id < BTUI_DG_NUM_SPP) {
        btui_dg_cb[app_id].dg_handle = p_data->listen.handle;
        APPL_TRACE_EVENT("DG-SPP [BTA_DG_LISTEN_EVT] server handle %d on port %d",
                         p_data->listen.handle, app_id);
        if (!spp_is_reserved_app_id(app_id))
          send_app_id(btapp_spp_ctrl, KSTIF_SUBSYSTEM_SPP, KSTIF_DG_LISTEN_EVT, app_id);
      } else if (is_dun_app(app_id)) {
        int port = app_id - BTUI_DG_DUN_APP0;
        dport_cb[port].server_handle = p_data->listen.handle;
        APPL_TRACE_EVENT("DG-DUN [BTA_DG_LISTEN_EVT] dun_port %d, app_id %d, server handle %d",
                         port, app_id, p_data->listen.handle);
        if (!BTPORT_IsEnabled())
          send_app_id(btapp_dun_ctrl, KSTIF_SUBSYSTEM_DUN, KSTIF_DG_LISTEN_EVT, app_id);
        if (dun_ports_have_state())
          KST_IF_CtrlSend(btapp_dun_ctrl, KSTIF_SUBSYSTEM_DUN, KSTIF_DG_ENABLE_EVT, nullptr, 0);
      }
      return;
    }
    case BTA_DG_OPENING_EVT: {
      UINT8 app_id = p_data->opening.app_id;
      APPL_TRACE_EVENT("DG [BTA_DG_OPENING_EVT] service %d, hdl %d, app_id %d",
                       app_id < BTUI_DG_NUM_APP ? btui_dg_cb[app_id].service : 0,
                       p_data->opening.handle, app_id);
      if (app_id < BTUI_DG_NUM_SPP) {
        btui_dg_cb[app_id].dg_handle = p_data->opening.handle;
        send_app_id(btapp_spp_ctrl, KSTIF_SUBSYSTEM_SPP, KSTIF_DG_OPENING_EVT, app_id);
      }
      return;
    }
    case BTA_DG_OPEN_EVT: {
      const tBTA_DG_OPEN& o = p_data->open;
      UINT8 app_id = o.app_id;
      // The last connection's close goes before the new one opens.
      if (app_id < BTUI_DG_NUM_APP) give_up_disc(app_id, false);
      if (app_id < BTUI_DG_NUM_SPP) {
        tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
        APPL_TRACE_DEBUG("DG-SPP [BTA_DG_OPEN_EVT] :  port %d, handle %d", app_id, o.handle);
        UINT8 redir = 0;
        if (spp_is_reserved_app_id(app_id)) {
          BTPORT_StartRedirection(btapp_spp_ctrl, BTA_SPP_SERVICE_ID, app_id, s.port_handle);
          redir = 1;
        } else {
          KST_IF_SetupListener(btapp_spp_ctrl, KSTIF_SUBSYSTEM_SPP, app_id);
        }
        send_open_evt(btapp_spp_ctrl, KSTIF_SUBSYSTEM_SPP, o.bd_addr, app_id, redir);
      } else if (is_dun_app(app_id)) {
        int port = app_id - BTUI_DG_DUN_APP0;
        dun_nbr_open_ports++;
        APPL_TRACE_EVENT("DUN client connected [%s] (servers in use %d out of %d)",
                         bd2str(o.bd_addr), dun_nbr_open_ports, BTUI_DG_NUM_DUN);
        APPL_TRACE_EVENT(
            "DG-DUN [BTA_DG_OPEN_EVT] : remote bd %s, hdl %d, svc %d, app_id %d, port handle %d, "
            "nbr open ports %d",
            bd2str(o.bd_addr), o.handle, o.service, app_id, btui_dg_cb[app_id].port_handle,
            dun_nbr_open_ports);
        tDUN_PORT& d = dport_cb[port];
        d.mtu = btui_dg_cb[app_id].mtu;
        d.sub_port = port;
        d.chan_port = wrp_getport(KSTIF_SUBSYSTEM_DUN, (UINT16)port);
        UINT8 redir = 0;
        if (BTPORT_IsEnabled()) {
          BTPORT_StartRedirection(btapp_dun_ctrl, BTA_DUN_SERVICE_ID, app_id,
                                  btui_dg_cb[app_id].port_handle);
          redir = 1;
        } else {
          KST_IF_SetupListener(btapp_dun_ctrl, KSTIF_SUBSYSTEM_DUN, (UINT16)port);
        }
        send_open_evt(btapp_dun_ctrl, KSTIF_SUBSYSTEM_DUN, o.bd_addr, app_id, redir);
      }
      return;
    }
    case BTA_DG_CLOSE_EVT: {
      UINT8 app_id = p_data->close.app_id;
      if (!hold_close(app_id, p_data->close.handle)) report_close(app_id, p_data->close.handle);
      return;
    }
    default:
      APPL_TRACE_ERROR("### DG unknown event:%d ###", event);
  }
}

// ---- Subsystem SPP ----

void kstif_dg_spp_on_rx_ctrl(int, UINT16 msg_id, const UINT8* p, UINT16 len) {
  APPL_TRACE_EVENT("kstif_dg_spp_on_rx_ctrl called with event %s", dump_msg_id(msg_id));
  switch (msg_id) {
    case KSTIF_DATA_CHAN_IND: {
      tKSTIF_DATA_CHAN_PARAMS d;
      if (!read_chan(p, len, &d) || d.sub_port >= BTUI_DG_NUM_SPP) return;
      UINT16 port_handle;
      {
        std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
        tBTUI_DG_APP_CB& s = btui_dg_cb[d.sub_port];
        s.data_chan = d.handle;
        setup_rx(d.handle, &s, s.mtu, false);
        port_handle = s.port_handle;
      }
      // What the peer sent before the channel came waits in the port.
      bta_dg_ci_tx_ready(port_handle);
      return;
    }
    case KSTIF_DATA_CH_DISC_IND: {
      tKSTIF_DATA_CHAN_PARAMS d;
      if (!read_chan(p, len, &d) || d.sub_port >= BTUI_DG_NUM_SPP) return;
      UINT16 port_handle;
      {
        std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
        KST_IF_DisconnectDatapath(d.handle);
        btui_dg_cb[d.sub_port].data_chan = -1;
        btui_dg_cb[d.sub_port].close_left = 0;
        port_handle = btui_dg_cb[d.sub_port].port_handle;
      }
      // The stack task drops what waited for the channel and frees its port.
      bta_dg_ci_tx_ready(port_handle);
      // A close waiting for the channel's end goes on (the stack task checks).
      bta_dg_ci_rx_ready(port_handle);
      post_disc_flush(d.sub_port);
      return;
    }
    case KSTIF_DISC_RX_BUF_PENDING:
      release_pending(p, len);
      return;
    case KSTIF_DATA_CHAN_WRITABLE:
      fw_writable(p, len);
      return;
    case KSTIF_DG_LISTEN: {
      if (len < 2) return;
      UINT8 app_id = p[1];
      if (spp_is_reserved_app_id(app_id)) return;
      char name[BTA_DG_SERVICE_NAME_LEN + 1] = {};
      memcpy(name, p + 2, std::min<size_t>(len - 2, BTA_DG_SERVICE_NAME_LEN));
      // Never an open server: without a mask asked for, both
      // authentication and encryption.
      BTA_DgListen(BTA_SPP_SERVICE_ID, p[0] ? p[0] : kSppDefaultSec, name, app_id);
      return;
    }
    case KSTIF_DG_OPEN: {
      if (len < BD_ADDR_LEN + 2) return;
      UINT8 app_id = p[BD_ADDR_LEN + 1];
      if (spp_is_reserved_app_id(app_id)) return;
      char name[BTA_DG_SERVICE_NAME_LEN + 1] = {};
      memcpy(name, p + BD_ADDR_LEN + 2,
             std::min<size_t>(len - BD_ADDR_LEN - 2, BTA_DG_SERVICE_NAME_LEN));
      BTA_DgOpen(p, BTA_SPP_SERVICE_ID, p[BD_ADDR_LEN], name, app_id);
      return;
    }
    case KSTIF_DG_CLOSE:
      if (len >= 1) spp_close_when_sent(p[0]);
      return;
    case KSTIF_DG_SHUTDOWN:
      if (len >= 1 && !spp_is_reserved_app_id(p[0])) BTA_DgShutdown(btui_dg_cb[p[0]].dg_handle);
      return;
    default:
      printf("%s: signal not handled\n", "kstif_dg_spp_on_rx_ctrl");
  }
}

void kstif_dg_spp_on_rx_data(int handle, const UINT8* p, int len) {
  UINT16 port_handle = 0;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    int app_id = -1;
    for (int i = 0; i < BTUI_DG_NUM_SPP; i++)
      if (btui_dg_cb[i].data_chan == handle) app_id = i;
    if (app_id < 0) return;
    tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
    APPL_TRACE_DEBUG(" %s %d bytes data received on port %d", "kstif_dg_spp_on_rx_data", len,
                     app_id);
    if (len <= 0) return;
    BT_HDR* p_buf = take_rx(&s, p, len);
    if (p_buf) {
      APPL_TRACE_DEBUG("bt <-- spp %d bytes on app id %d [spp] port handle is %d ", len, app_id,
                       s.port_handle);
      // The stack task takes from the queue meanwhile: its count is read
      // under the lock that guards the queue.
      GKI_disable();
      GKI_enqueue(&s.queue, p_buf);
      const UINT16 queued = s.queue.count;
      GKI_enable();
      if (queued > BTUI_DG_RX_FLOW_HIGH) {
        APPL_TRACE_DEBUG("Turn the receiving socket off");
        KST_IF_SetupRxFlow(handle, FALSE);
      }
    }
    port_handle = s.port_handle;
    if (s.closing) {
      s.close_left -= len;
      close_timer_start(&s);
    }
    if (close_read_done(s))
      KST_IF_SetupRxFlow(handle, FALSE);
    else if (!s.p_rx)
      setup_rx(handle, &s, s.mtu, false);
  }
  bta_dg_ci_rx_ready(port_handle);
}

void btapp_dg_spp_tx_dequeued(UINT8 app_id, BT_HDR*, int count_left) {
  if (app_id >= BTUI_DG_NUM_SPP || count_left > BTUI_DG_RX_FLOW_HIGH) return;
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  int chan = btui_dg_cb[app_id].data_chan;
  // A slot the pool refused its buffer is read again on the pool's room,
  // or now that its own queue moves (refused for holding its part).
  if (btui_dg_cb[app_id].rx_wait_pool) serve_again(app_id);
  if (chan < 0 || btui_dg_cb[app_id].rx_wait_pool || close_read_done(btui_dg_cb[app_id])) return;
  APPL_TRACE_DEBUG("%s  turn on the receiving socket %d", "btapp_dg_spp_tx_dequeued", chan);
  KST_IF_SetupRxFlow(chan, TRUE);
}

void btapp_dg_spp_tx_data(UINT8 app_id, BT_HDR* p_buf) {
  int chan;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    chan = app_id < BTUI_DG_NUM_SPP ? btui_dg_cb[app_id].data_chan : -1;
  }
  if (chan < 0) {
    APPL_TRACE_DEBUG("%s data socket invalid", "btapp_dg_spp_tx_data");
    return;
  }
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  fw_send(app_id, chan, (const UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
}

// ---- Subsystem DUN ----

void kstif_dun_ctrl_cb(int, UINT16 msg_id, const UINT8* p, UINT16 len) {
  APPL_TRACE_EVENT("kstif_dun_ctrl_cb : id %s", dump_msg_id(msg_id));
  switch (msg_id) {
    case KSTIF_DATA_CHAN_IND: {
      tKSTIF_DATA_CHAN_PARAMS d;
      if (!read_chan(p, len, &d)) return;
      if (d.sub_port >= BTUI_DG_NUM_DUN) {
        APPL_TRACE_ERROR("btapp_dun_receive_ctrl : KSTIF_DATA_CHAN_IND, invalid subport (%d)",
                         d.sub_port);
        return;
      }
      std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
      tDUN_PORT& dp = dport_cb[d.sub_port];
      dp.data_chan = d.handle;
      APPL_TRACE_EVENT("Got data channel fd %d", d.handle);
      APPL_TRACE_DEBUG("setup_rx_buf on dunport %d", d.sub_port);
      setup_rx(d.handle, &btui_dg_cb[BTUI_DG_DUN_APP0 + d.sub_port], (UINT16)dp.mtu, true);
      return;
    }
    case KSTIF_DATA_CH_DISC_IND: {
      tKSTIF_DATA_CHAN_PARAMS d;
      if (!read_chan(p, len, &d)) return;
      if (d.sub_port >= BTUI_DG_NUM_DUN) {
        APPL_TRACE_ERROR("btapp_dun_receive_ctrl : KSTIF_DATA_CHAN_DISC_IND, invalid subport (%d)",
                         d.sub_port);
        return;
      }
      std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
      // Back to the modem emulator while the RFCOMM connection stays; the
      // next channel listens on the same sub-port.
      INT32 mtu = dport_cb[d.sub_port].mtu;
      stop_pppd(d.sub_port);
      dun_init_port(d.sub_port);
      if (btui_dg_cb[BTUI_DG_DUN_APP0 + d.sub_port].port_handle && !BTPORT_IsEnabled()) {
        dport_cb[d.sub_port].sub_port = d.sub_port;
        dport_cb[d.sub_port].mtu = mtu;
        dport_cb[d.sub_port].chan_port = wrp_getport(KSTIF_SUBSYSTEM_DUN, d.sub_port);
      }
      // The stack task drops what waited for the channel and frees its port.
      if (UINT16 ph = btui_dg_cb[BTUI_DG_DUN_APP0 + d.sub_port].port_handle) bta_dg_ci_tx_ready(ph);
      post_disc_flush((UINT8)(BTUI_DG_DUN_APP0 + d.sub_port));
      return;
    }
    case KSTIF_DISC_RX_BUF_PENDING:
      release_pending(p, len);
      return;
    case KSTIF_DATA_CHAN_WRITABLE:
      fw_writable(p, len);
      return;
    case KSTIF_DG_ENABLE:
      for (auto& d : dport_cb) d.server_handle = 0;
      for (UINT8 i = 0; i < BTUI_DG_NUM_DUN; i++)
        BTA_DgListen(BTA_DUN_SERVICE_ID, kDunSec, "Dial-up Networking", BTUI_DG_DUN_APP0 + i);
      if (BTPORT_IsEnabled()) {
        APPL_TRACE_EVENT("bta_dg_dun_enable_ports(): starting accompanying spp port %d",
                         BTUI_DG_SPP_REDIR_APP);
        BTA_DgListen(BTA_SPP_SERVICE_ID, kSppDefaultSec, "Serial Port", BTUI_DG_SPP_REDIR_APP);
      }
      return;
    case KSTIF_DG_DISABLE: {
      std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
      for (int i = 0; i < BTUI_DG_NUM_DUN; i++) {
        if (dport_cb[i].data_chan < 0 && !BTPORT_IsEnabled())
          KST_IF_CancelListener(btapp_dun_ctrl, KSTIF_SUBSYSTEM_DUN, (UINT16)i);
        dun_close_connection(i);
        if (dport_cb[i].server_handle) {
          APPL_TRACE_EVENT("bta_dg_dun_disable_ports(): shutting down port %d", i);
          BTA_DgShutdown(dport_cb[i].server_handle);
          dport_cb[i].server_handle = 0;
        }
      }
      if (BTPORT_IsEnabled()) {
        APPL_TRACE_EVENT("bta_dg_dun_disable_ports(): shutting down accompanying spp port %d",
                         BTUI_DG_SPP_REDIR_APP);
        BTA_DgShutdown(btui_dg_cb[BTUI_DG_SPP_REDIR_APP].dg_handle);
      }
      KST_IF_CtrlSend(btapp_dun_ctrl, KSTIF_SUBSYSTEM_DUN, KSTIF_DG_DISABLE_EVT, nullptr, 0);
      dun_nbr_open_ports = 0;
      return;
    }
    case KSTIF_DG_CLOSE:
      // It closes a serial-port slot, as the serial port's own close does.
      if (len >= 1) spp_close_when_sent(p[0]);
      return;
    default:
      printf("%s: signal not handled\n", "kstif_dun_ctrl_cb");
  }
}

void kstif_dun_ppp_data_cb(int handle, const UINT8* p, int len) {
  UINT16 port_handle = 0;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    int port = -1;
    for (int i = 0; i < BTUI_DG_NUM_DUN; i++)
      if (dport_cb[i].data_chan == handle) port = i;
    if (port < 0) {
      APPL_TRACE_ERROR("dun_rx_ppp_data : ERROR, no dun port found for this handle (%d)", handle);
      return;
    }
    tBTUI_DG_APP_CB& s = btui_dg_cb[BTUI_DG_DUN_APP0 + port];
    if (len <= 0) return;
    BT_HDR* p_buf = take_rx(&s, p, len);
    if (p_buf) {
      GKI_enqueue(&s.queue, p_buf);
      bool off;
      {
        std::lock_guard<std::mutex> b(gkibuf_mutex);
        dport_cb[port].buf_cnt++;
        dun_buf_total_cnt++;
        off = dport_cb[port].buf_cnt > BTUI_DG_RX_FLOW_HIGH;
      }
      if (off) KST_IF_SetupRxFlow(handle, FALSE);
    }
    port_handle = s.port_handle;
    if (!s.p_rx) setup_rx(handle, &s, (UINT16)dport_cb[port].mtu, true);
  }
  bta_dg_ci_rx_ready(port_handle);
}

void btapp_dg_dun_tx_dequeued(UINT8 app_id, BT_HDR*) {
  if (!is_dun_app(app_id)) return;
  int port = app_id - BTUI_DG_DUN_APP0;
  int cnt;
  {
    std::lock_guard<std::mutex> b(gkibuf_mutex);
    if (dport_cb[port].buf_cnt > 0) dport_cb[port].buf_cnt--;
    if (dun_buf_total_cnt > 0) dun_buf_total_cnt--;
    cnt = dport_cb[port].buf_cnt;
  }
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
  if (s.rx_wait_pool) serve_again(app_id);
  if (dport_cb[port].data_chan >= 0 && !s.rx_wait_pool && cnt <= BTUI_DG_RX_FLOW_HIGH)
    KST_IF_SetupRxFlow(dport_cb[port].data_chan, TRUE);
  if (s.modem_port_off && cnt <= BTUI_DG_RX_FLOW_HIGH) {
    s.modem_port_off = 0;
    if (!s.fw_port_off) bta_dg_ci_tx_flow(s.port_handle, TRUE);
  }
}

void btapp_dg_dun_rx_data(UINT8 app_id, BT_HDR* p_buf) {
  if (!is_dun_app(app_id)) return;
  int port = app_id - BTUI_DG_DUN_APP0;
  const UINT8* p = (const UINT8*)(p_buf + 1) + p_buf->offset;
  int chan;
  bool pass;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    pass = BTPORT_IsEnabled() || dport_cb[port].pid > 0;
    chan = dport_cb[port].data_chan;
  }
  if (pass) {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    if (chan >= 0) fw_send(app_id, chan, p, p_buf->len);
    return;
  }
  if (fake_modem(port, p, p_buf->len) == 1) start_pppd(port);
}
