// RFCOMM socket service for the framework: answers the framework's bind,
// listen, connect and close requests and moves each socket's bytes between
// its data channel and its RFCOMM channel with flow control both ways.
#include "btapp_bts.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "bt_trace.h"
#include "btapp_api.h"
#include "bta_sys_api.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "hci_api.h"
#include "kst_if_api.h"
#include "port_api.h"
#include "qre_stack_call.h"
#include "sdp_api.h"
#include "utl_api.h"

#define KSTIF_BTS_RFC_BIND_REQ 0x1176
#define KSTIF_BTS_RFC_BIND_RSP 0x1177
#define KSTIF_BTS_RFC_LISTEN_REQ 0x1178
#define KSTIF_BTS_RFC_LISTEN_RSP 0x1179
#define KSTIF_BTS_RFC_LISTEN_CANCEL 0x117A
#define KSTIF_BTS_RFC_CON_IND 0x117B
#define KSTIF_BTS_RFC_CON_IND_ACK 0x117C
#define KSTIF_BTS_RFC_CON_REQ 0x117D
#define KSTIF_BTS_RFC_CON_RSP 0x117E
#define KSTIF_BTS_RFC_CLOSE 0x117F
#define KSTIF_BTS_RFC_CLOSE_CFM 0x1180
#define KSTIF_BTS_RFC_DISC_IND 0x1181
#define KSTIF_BTS_RFC_DISC_IND_ACK 0x1182
#define KSTIF_BTS_RFC_LST_NOTIFY_DSOCK 0x1183

#define BTS_SEC_IN_AUTH 0x02
#define BTS_SEC_IN_ENC 0x04
#define BTS_SEC_OUT_AUTH 0x10
#define BTS_SEC_OUT_ENC 0x20

tBTS_MAIN bts_main;

namespace {

// Every read and change of the channel list is made under the OS layer's
// global lock; control messages made meanwhile go out once it is released,
// so that a slow framework never holds up the stack.
struct Queued {
  INT32 ctrl_hdl;
  UINT16 id;
  std::vector<UINT8> p;
};
thread_local int lock_depth;
thread_local std::vector<Queued> queued;

struct Locked {
  Locked() {
    GKI_disable();
    lock_depth++;
  }
  ~Locked() {
    bool outer = --lock_depth == 0;
    GKI_enable();
    if (!outer) return;
    std::vector<Queued> out;
    out.swap(queued);
    for (const Queued& q : out)
      KST_IF_CtrlSend(q.ctrl_hdl, KSTIF_SUBSYSTEM_BTS, q.id, q.p.data(), (UINT16)q.p.size());
  }
};

// Listen and connect requests waiting for the module's first event, in the
// order they were posted; the module answers them in that order.
std::deque<tBTS_CHAN*> waiting_srv, waiting_cl;

void bts_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void bts_info(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  size_t n = strlen(line);
  while (n && line[n - 1] == '\n') line[--n] = 0;
  printf("##### %s #####\n", line);
  fflush(stdout);
}

void bts_err(const char* func, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void bts_err(const char* func, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "##### ERROR : %s: ", func);
  vfprintf(stderr, fmt, ap);
  fprintf(stderr, " #####\n");
  va_end(ap);
}

#define BTS_ASSERT(text, val)                                                                  \
  fprintf(stderr, "##### ERROR : %s:  ### ASSERT : %s line %d %s (%d) ### #####\n", __func__, \
          "adaptation/btapp/btapp_bts", __LINE__, text, (int)(val))

// Little-endian writer of control parameters.
struct Out {
  UINT8 b[32];
  UINT16 n = 0;
  void u8(UINT32 v) { b[n++] = (UINT8)v; }
  void u32(UINT32 v) {
    for (int i = 0; i < 4; i++) b[n++] = (UINT8)(v >> (8 * i));
  }
  void addr(const UINT8* a, bool lsb_first) {
    for (int i = 0; i < BD_ADDR_LEN; i++) b[n++] = a ? a[lsb_first ? BD_ADDR_LEN - 1 - i : i] : 0;
  }
};

UINT32 rd32(const UINT8* p) {
  return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

void send(INT32 ctrl_hdl, UINT16 id, const Out& o) {
  if (lock_depth > 0) {
    queued.push_back({ctrl_hdl, id, std::vector<UINT8>(o.b, o.b + o.n)});
    return;
  }
  KST_IF_CtrlSend(ctrl_hdl, KSTIF_SUBSYSTEM_BTS, id, o.b, o.n);
}

UINT16 subport(const tBTS_CHAN* c) {
  return (UINT16)(c->kstifport - KSTIF_DYN_PORT_BASE);
}

void bts_update_stats(tBTS_CHAN* c) {
  if (c->tx_q > c->max_tx_q) c->max_tx_q = c->tx_q;
  tPORT_QUEUE_STATUS qs;
  // The port's state belongs to the stack task: the framework's thread
  // leaves the receive figures to the stack task's next update.
  if (c->phdl != BTS_INVALID_PHDL && !btu_off_stack_task() &&
      PORT_GetQueueStatus(c->phdl, &qs) == PORT_SUCCESS) {
    c->rx_q = qs.in_queue_size;
    if (c->rx_q > c->max_rx_q) c->max_rx_q = c->rx_q;
  }
  APPL_TRACE_DEBUG("%s: [%s] ts %10d, bta hdl %d, diff %08d, tx_q %d (%d), rx_q %d (%d)\n",
                   "bts_log_tstamps_us", "update stats", 0, c->bta_hdl, 0, c->tx_q, c->max_tx_q,
                   c->rx_q, c->max_rx_q);
}

// The data channel is read only into a waiting buffer of our own, while
// fewer than the limit are in flight and the peer takes data.
void update_rx_flow(tBTS_CHAN* c) {
  if (c->dhdl == -1) return;
  UINT8 on = c->rx_buf != nullptr && !c->cong && c->tx_q < BTS_MAX_TX_Q;
  if (on == c->rx_flow_on) return;
  c->rx_flow_on = on;
  if (!on && c->tx_q >= BTS_MAX_TX_Q)
    APPL_TRACE_DEBUG(" %s Tx queue full, flow off on btahdl %d", "rfc_setup_rx_buf", c->bta_hdl);
  KST_IF_SetupRxFlow(c->dhdl, on);
}

// Bytes to read from the data channel for one RFCOMM frame: the MTU, or
// less when that makes the frame end on an ACL packet boundary and so
// carry more bytes per packet (a 990-byte frame over 188-byte packets
// needs six, 950 bytes fill five).
UINT16 bts_frame_size(UINT16 mtu) {
  // L2CAP header, then RFCOMM address, control, two length octets,
  // credit octet and FCS.
  const UINT32 ovh = 4 + 6;
  UINT32 pkt = BTU_AclPktSize();
  if (pkt <= 4) return mtu;
  UINT32 d = pkt - 4;
  UINT32 n = (mtu + ovh + d - 1) / d;
  if (n < 2 || (n - 1) * d <= ovh) return mtu;
  UINT32 fit = (n - 1) * d - ovh;
  // Fewer bytes per frame only pay when they fill the packets better.
  return fit * n > (UINT32)mtu * (n - 1) ? (UINT16)fit : mtu;
}

// A closing channel reads what its data channel held when the close came,
// nothing written after.
bool close_read_done(const tBTS_CHAN* c) {
  return c->closing == 2 || (c->closing == 1 && c->close_left <= 0);
}

void rfc_setup_rx_buf(tBTS_CHAN* c) {
  if (c->rx_buf || c->dhdl == -1) {
    update_rx_flow(c);
    return;
  }
  if (close_read_done(c)) {
    KST_IF_SetupRxBuf(c->dhdl, nullptr, 0);
    update_rx_flow(c);
    return;
  }
  // It waits for the port's copy: refused well before the copies are, and
  // the pool's room event sets one up again. A channel whose peer holds it
  // back keeps only its part once the pool fills: the rest of its data
  // waits in its own socket, not in the pool the other channels need.
  // Channels with writes queued share the part; an idle one holds only its
  // waiting buffer.
  UINT16 holders = c->cong_q.count ? 0 : 1;
  tBTS_CHAN* o = bts_main.first;
  for (INT32 i = 0; o && i < bts_main.count; i++, o = o->next) holders += o->cong_q.count ? 1 : 0;
  auto* b = (BT_HDR*)GKI_getpoolbuf_tx(
      BTS_POOL, GKI_tx_fair_limit(BTS_POOL, GKI_TX_QUEUED_UTIL_LIMIT, (UINT16)c->tx_q, holders));
  if (b && c->peer_mtu > BTS_MAX_MTU) {
    BTS_ASSERT("rfcomm pool not tuned", c->peer_mtu);
    GKI_freebuf(b);
    b = nullptr;
  }
  if (!b) {
    // Once per stop: the pool stays short for a while under load.
    if (c->rx_flow_on) bts_err(__func__, "out of buffers");
    // Nothing may be read into a buffer already handed to RFCOMM.
    KST_IF_SetupRxBuf(c->dhdl, nullptr, 0);
    update_rx_flow(c);
    return;
  }
  b->offset = BTS_BUF_OFFSET;
  b->len = 0;
  b->event = 0;
  b->layer_specific = 0;
  c->tx_q++;
  c->rx_buf = b;
  bts_update_stats(c);
  UINT16 mtu = bts_frame_size(c->peer_mtu ? c->peer_mtu : BTS_MAX_MTU);
  if (KST_IF_SetupRxBuf(c->dhdl, (UINT8*)(b + 1) + BTS_BUF_OFFSET, mtu) != 0) {
    bts_err(__func__, "setup rx buffer failed");
    c->tx_q--;
    c->rx_buf = nullptr;
    GKI_freebuf(b);
  }
  update_rx_flow(c);
}

// Pool 3 has room again: every data channel left without a waiting
// buffer gets one, whether or not a write of its own is still to come.
void bts_pool_room(void) {
  Locked l;
  tBTS_CHAN* c = bts_main.first;
  for (INT32 i = 0; c && i < bts_main.count; i++, c = c->next)
    if (!c->rx_buf && c->dhdl != -1) rfc_setup_rx_buf(c);
}

void drop_fw_hold(tBTS_CHAN* c);
void bts_fw_writable(void* p);

void start_data_path(tBTS_CHAN* c) {
  c->dchan_seen = 1;
  if (!c->conn_up) {
    // The peer closed before the data channel came: what it sent goes
    // first (on the stack task, which keeps those bytes), then its close.
    if (c->disc_pending) qre_stack_post(bts_fw_writable, &c->dhdl, sizeof c->dhdl);
    return;
  }
  rfc_setup_rx_buf(c);
  if (c->phdl == BTS_INVALID_PHDL) return;
  // What was parked while no data channel was there goes first; the port
  // flows once it is out.
  if (c->fw.p) {
    int n = KST_IF_SendData(c->dhdl, c->fw.p + c->fw.off, (int)(c->fw.len - c->fw.off));
    if (n >= 0 && c->fw.off + (UINT32)n < c->fw.len) {
      c->fw.off += (UINT32)n;
      c->fw_port_off = 1;
      return;
    }
    drop_fw_hold(c);
  }
  PORT_FlowControl(c->phdl, TRUE);
  bts_info("Set rfc flow on");
}

tBTS_CHAN* bts_chan_alloc_add(INT32 ctrl_hdl) {
  auto* c = (tBTS_CHAN*)calloc(1, sizeof(tBTS_CHAN));
  if (!c) {
    bts_err(__func__, "no mem");
    BTS_ASSERT("bts chan alloc failed", 0);
    return nullptr;
  }
  c->dhdl = c->bta_hdl = c->scn = c->rc_chan = c->lsock = c->dsock = -1;
  c->phdl = BTS_INVALID_PHDL;
  GKI_init_q(&c->cong_q);
  c->ctrl_hdl = ctrl_hdl;
  if (!bts_main.first) {
    bts_main.first = bts_main.last = c;
    c->next = c->prev = c;
  } else {
    c->prev = bts_main.last;
    c->next = bts_main.first;
    bts_main.last->next = c;
    bts_main.first->prev = c;
    bts_main.last = c;
  }
  bts_main.count++;
  bts_info("%s: success (tot %d)\n", __func__, bts_main.count);
  return c;
}

void forget_waiting(tBTS_CHAN* c) {
  for (auto* q : {&waiting_srv, &waiting_cl})
    for (auto it = q->begin(); it != q->end();)
      it = *it == c ? q->erase(it) : it + 1;
}

bool hold_for_fw(tBTS_CHAN* c, const UINT8* p, UINT32 len) {
  if (btapp_fw_hold_add(&c->fw, p, len)) return true;
  bts_err("hold_for_fw", "no memory for %u bytes", (unsigned)len);
  return false;
}

void drop_fw_hold(tBTS_CHAN* c) {
  btapp_fw_hold_free(&c->fw);
  c->fw_port_off = 0;
}

// Moves what a stopped channel's port holds into its kept bytes, freeing
// the pool buffers; the port stays flowed off, so no credit goes back and
// the peer stays held. The credits it had bound what a peer that keeps to
// them can add; one that does not stops at the port's own limits, in the
// pool, once this much is kept.
#define BTS_HOLD_MAX 32768u
void park_port_data(tBTS_CHAN* c) {
  BT_HDR* b = nullptr;
  while (c->fw.len - c->fw.off < BTS_HOLD_MAX && PORT_Read(c->phdl, &b) == PORT_SUCCESS && b) {
    hold_for_fw(c, (UINT8*)(b + 1) + b->offset, b->len);
    GKI_freebuf(b);
    b = nullptr;
  }
}

// Pool 3 runs short, or stopped ports hold their share of it: frames in
// the ports of channels whose framework reader stopped, and of connections
// the framework has not taken yet or has let go, leave it (up to the
// credits the peer had, about 10 frames a channel), so that they never
// starve senders or received packets.
void bts_pool_short(void) {
  Locked l;
  tBTS_CHAN* c = bts_main.first;
  for (INT32 i = 0; c && i < bts_main.count; i++, c = c->next)
    if ((c->fw_port_off || c->dhdl == -1) && c->phdl != BTS_INVALID_PHDL) park_port_data(c);
}

void free_rx_buf(tBTS_CHAN* c) {
  if (!c->rx_buf) return;
  if (c->dhdl != -1) {
    KST_IF_SetupRxFlow(c->dhdl, FALSE);
    c->rx_flow_on = 0;
    KST_IF_SetupRxBuf(c->dhdl, nullptr, 0);
  }
  bts_info("%s: tx_q:%d, GKI_free:%p, free left over tx_q buffer\n", __func__, c->tx_q,
           (void*)c->rx_buf);
  GKI_freebuf(c->rx_buf);
  c->rx_buf = nullptr;
}

// The framework's data channel goes, with what waited to go down it.
void drop_data_chan(tBTS_CHAN* c) {
  if (c->dhdl == -1) return;
  free_rx_buf(c);
  drop_fw_hold(c);
  KST_IF_DisconnectDatapath(c->dhdl);
  c->dhdl = -1;
}

// The bytes of an ended connection never go down the next one a listening
// socket takes. The buffer the module holds is left to its write event,
// which always comes.
void drop_tx(tBTS_CHAN* c) {
  if (c->tx_busy && !c->tx_orphan) c->tx_orphan = (BT_HDR*)GKI_dequeue(&c->cong_q);
  while (void* b = GKI_dequeue(&c->cong_q)) {
    bts_err(__func__, " free congested buffer [%p]", b);
    GKI_freebuf(b);
  }
  c->cong = 0;
}

void bts_close_timeout(void* p_tle);

void close_timer_start(tBTS_CHAN* c) {
  c->close_tle.p_cback = bts_close_timeout;
  btu_start_timer(&c->close_tle, BTU_TTYPE_USER_FUNC, BTS_CLOSE_TIMEOUT);
}

void close_timer_stop(tBTS_CHAN* c) {
  btu_stop_timer(&c->close_tle);
}

UINT32 cong_q_bytes(tBTS_CHAN* c) {
  UINT32 n = 0;
  for (auto* b = (BT_HDR*)GKI_getfirst(&c->cong_q); b; b = (BT_HDR*)GKI_getnext(b)) n += b->len;
  return n;
}

void bts_chan_free(tBTS_CHAN* c) {
  bts_info("%s: p = 0x%x, tx_q:%d, tx_buf:%p\n", __func__, (unsigned)(uintptr_t)c, c->tx_q,
           (void*)c->rx_buf);
  close_timer_stop(c);
  free_rx_buf(c);
  drop_fw_hold(c);
  if (c->dhdl != -1) KST_IF_DisconnectDatapath(c->dhdl);
  KST_IF_CancelListener(c->ctrl_hdl, KSTIF_SUBSYSTEM_BTS, subport(c));
  wrp_free_dynamicport(KSTIF_SUBSYSTEM_BTS, c->kstifport);
  forget_waiting(c);
  if (bts_main.count == 1) {
    bts_main.first = bts_main.last = nullptr;
  } else {
    c->prev->next = c->next;
    c->next->prev = c->prev;
    if (bts_main.first == c) bts_main.first = c->next;
    if (bts_main.last == c) bts_main.last = c->prev;
  }
  drop_tx(c);
  INT32 hdl = c->bta_hdl;
  free(c);
  bts_main.count--;
  bts_info("%s: success, bta hdl %d (tot %d)\n", __func__, hdl, bts_main.count);
  bts_chan_dump_all();
}

// The server-channel bitmap is the stack task's: channels are taken and
// given back there.
void free_scn_on_stack(void* p) {
  BTM_FreeSCN(*(const UINT8*)p);
}

void stop_server_and_scn(tBTS_CHAN* c) {
  // A listen whose channel the stack task has not yet taken has nothing to stop.
  if (c->scn <= 0) return;
  BTA_JvRfcommStopServer((UINT8)c->scn);
  UINT8 scn = (UINT8)c->scn;
  qre_stack_post(free_scn_on_stack, &scn, sizeof scn);
}

void answer_listen(tBTS_CHAN* c, UINT8 scn, INT32 handle, UINT32 status) {
  Out o;
  o.u32((UINT32)c->rc_chan);
  o.u8(scn);
  o.u32((UINT32)handle);
  o.u32(status);
  o.u32((UINT32)c->lsock);
  send(c->ctrl_hdl, KSTIF_BTS_RFC_LISTEN_RSP, o);
}

void answer_connect_failed(INT32 ctrl_hdl, UINT16 port, INT32 rc_chan, INT32 dsock) {
  Out o;
  o.u8(1);
  o.u32(0xFFFFFFFF);
  o.u32(port);
  o.addr(nullptr, false);
  o.u8((UINT32)rc_chan);
  o.u32((UINT32)dsock);
  send(ctrl_hdl, KSTIF_BTS_RFC_CON_RSP, o);
}

// ---- control messages ----

void rfc_bind_req(int handle, const UINT8* p) {
  INT32 rc_chan = (INT32)rd32(p), sock = (INT32)rd32(p + 4);
  Out o;
  int port;
  {
    Locked l;
    port = wrp_alloc_dynamicport(KSTIF_SUBSYSTEM_BTS, sock);
    tBTS_CHAN* c = port >= 0 ? bts_chan_alloc_add(handle) : nullptr;
    if (port < 0) {
      bts_err(__func__, "no ports available");
    } else if (!c) {
      wrp_free_dynamicport(KSTIF_SUBSYSTEM_BTS, port);
      port = -1;
    } else {
      c->rc_chan = rc_chan;
      c->kstifport = (UINT16)port;
    }
  }
  o.u32(port < 0 ? 1 : 0);
  o.u32((UINT32)port);
  o.u32((UINT32)sock);
  send(handle, KSTIF_BTS_RFC_BIND_RSP, o);
}

struct tLISTEN {
  tBTS_CHAN* c;  // compared only: the channel may be gone when this runs
  INT32 port, lsock, want;
  UINT16 sec;
  UINT8 role;
};

void listen_on_stack(void* p) {
  const tLISTEN& r = *(const tLISTEN*)p;
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_PORT, r.port);
  if (!c || c != r.c || c->lsock != r.lsock) {
    bts_info("%s: listen on port %d closed before it started\n", __func__, r.port);
    return;
  }
  UINT8 scn;
  if (r.want > 0 && r.want <= BTM_MAX_SCN && BTM_TryAllocateSCN((UINT8)r.want)) {
    scn = (UINT8)r.want;
    bts_info("%s: Allocated supplied server channel %d\n", "rfc_listen_req", scn);
  } else {
    scn = BTM_AllocateSCN();
    bts_info("%s: Allocated dynamic server channel %d (supplied %d)\n", "rfc_listen_req", scn,
             r.want);
  }
  c->scn = scn;
  bts_info("%s: start rfcomm server on scn %d, role %d, sec_mask 0x%x, kstifport %d\n",
           "rfc_listen_req", scn, r.role, r.sec, c->kstifport);
  waiting_srv.push_back(c);
  tBTA_JV_STATUS st =
      scn ? BTA_JvRfcommStartServer(r.sec, r.role, scn, 1, bts_rfcomm_srv_cback) : BTA_JV_FAILURE;
  if (st != BTA_JV_SUCCESS) {
    bts_err("rfc_listen_req", "start server failed due to %d", st);
    answer_listen(c, 0xFF, -1, 1);
    // A failed listen gives back its server channel and port.
    if (scn) BTM_FreeSCN(scn);
    bts_chan_free(c);
  }
}

void rfc_listen_req(const UINT8* p) {
  tLISTEN r;
  r.want = (INT32)rd32(p);
  UINT32 auth = rd32(p + 4), enc = rd32(p + 8), master = rd32(p + 12);
  r.lsock = (INT32)rd32(p + 16);
  r.port = (INT32)rd32(p + 20);
  r.sec = (UINT16)((auth ? BTS_SEC_IN_AUTH : 0) | (enc ? BTS_SEC_IN_ENC : 0));
  r.role = master == 0 ? 1 : 0;
  {
    Locked l;
    r.c = bts_chan_find_by_key(BTS_KEY_PORT, r.port);
    if (!r.c) {
      BTS_ASSERT("bts chan not found", r.port);
      return;
    }
    r.c->lsock = r.lsock;
    r.c->bta_hdl = BTS_WAITING_HDL;
  }
  // The server channel is taken, and the server started, on the stack task.
  if (!qre_stack_post(listen_on_stack, &r, sizeof r)) {
    Locked l;
    tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_PORT, r.port);
    if (c != r.c) return;
    answer_listen(c, 0xFF, -1, 1);
    bts_chan_free(c);
  }
}

void rfc_listen_cancel(const UINT8* p) {
  INT32 sock = (INT32)rd32(p + 4);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_SOCK, sock);
  if (!c) return;
  bts_chan_dump_all();
  if (c->phdl == BTS_INVALID_PHDL) {
    stop_server_and_scn(c);
    bts_chan_free(c);
  } else {
    c->lsock = -1;
    c->lstpnd = 1;
    bts_info("%s: active connection for this port, mark channel and remove server once connection is closed\n",
             __func__);
  }
}

void rfc_connect_ind_ack(const UINT8* p) {
  INT32 h = (INT32)rd32(p);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_BTA_HDL, h);
  if (!c) {
    BTS_ASSERT("ch not found", h);
    return;
  }
  int dh = -1;
  if (KST_IF_ConnectDatapath(c->ctrl_hdl, &dh, KSTIF_SUBSYSTEM_BTS, subport(c)) != 0 || dh < 0) {
    BTS_ASSERT("no acceptor setup", dh);
    return;
  }
  c->dhdl = dh;
  start_data_path(c);
}

void rfc_connect_req(int handle, const UINT8* p) {
  UINT8 scn = p[0];
  BD_ADDR bd;
  for (int i = 0; i < BD_ADDR_LEN; i++) bd[i] = p[1 + BD_ADDR_LEN - 1 - i];
  UINT32 auth = rd32(p + 7), enc = rd32(p + 11), master = rd32(p + 15);
  INT32 dsock = (INT32)rd32(p + 19);
  UINT16 sec = (UINT16)((auth ? BTS_SEC_OUT_AUTH : 0) | (enc ? BTS_SEC_OUT_ENC : 0));
  UINT8 role = master == 0 ? 1 : 0;
  Locked l;
  int port = wrp_alloc_dynamicport(KSTIF_SUBSYSTEM_BTS, dsock);
  tBTS_CHAN* c = port >= 0 ? bts_chan_alloc_add(handle) : nullptr;
  if (!c) {
    if (port >= 0) wrp_free_dynamicport(KSTIF_SUBSYSTEM_BTS, port);
    answer_connect_failed(handle, (UINT16)(port < 0 ? 0 : port), scn, dsock);
    return;
  }
  c->scn = c->rc_chan = scn;
  c->dsock = dsock;
  c->kstifport = (UINT16)port;
  c->bta_hdl = BTS_WAITING_HDL;
  bts_info("%s: bts_rfcomm_connect_req : bd %02x:%02x:%02x:%02x:%02x:%02x, sec_mask %x, role %d, scn %d, kstifport %d\n",
           __func__, bd[0], bd[1], bd[2], bd[3], bd[4], bd[5], sec, role, scn, port);
  waiting_cl.push_back(c);
  if (BTA_JvRfcommConnect(sec, role, scn, bd, bts_rfcomm_cl_cback) != BTA_JV_SUCCESS) {
    answer_connect_failed(handle, (UINT16)port, scn, dsock);
    bts_chan_free(c);
  }
}

// Closes the connection now; the framework hears when the module is done.
void close_now(tBTS_CHAN* c) {
  close_timer_stop(c);
  c->closing = 2;
  c->disc_pending = 0;
  bts_info("%s: close rfcomm connection\n", "rfc_close");
  BOOLEAN closing = BTA_JvRfcommClose((UINT32)c->bta_hdl) == BTA_JV_SUCCESS;
  if (c->lstpnd) {
    bts_info("%s: connection down, pending listener cancel found\n", "rfc_close");
    stop_server_and_scn(c);
    c->lstpnd = 0;
  }
  if (c->lsock == -1) {
    // Kept until the close is confirmed, so that the framework hears of it.
    if (closing) {
      c->close_pending = 1;
      free_rx_buf(c);
    } else {
      bts_chan_free(c);
    }
  } else {
    c->closing = 0;
    drop_data_chan(c);
    c->dsock = -1;
  }
}

// A framework close goes on once all it wrote is with the port.
void try_finish_close(tBTS_CHAN* c) {
  if (c->closing != 1) return;
  if (c->dhdl != -1 && c->close_left > 0) return;
  if (c->tx_busy || GKI_getfirst(&c->cong_q)) return;
  close_now(c);
}

// The peer took nothing for the bound: what is left is dropped and said so.
void give_up_close(tBTS_CHAN* c) {
  UINT32 lost = cong_q_bytes(c);
  if (c->dhdl != -1 && c->close_left > 0) {
    int unread = KST_IF_RxPending(c->dhdl);
    if (unread > 0) lost += (UINT32)unread;
  }
  tPORT_QUEUE_STATUS qs;
  if (c->phdl != BTS_INVALID_PHDL && PORT_GetQueueStatus(c->phdl, &qs) == PORT_SUCCESS)
    lost += qs.out_queue_size;
  bts_err("rfc_close", "bta hdl %d: no progress for %d s, %u bytes not delivered", c->bta_hdl,
          BTS_CLOSE_TIMEOUT, lost);
  // Nothing more is read or written, so that the flow the purge reports
  // finds nothing to send.
  c->close_left = 0;
  drop_tx(c);
  if (c->phdl != BTS_INVALID_PHDL) PORT_Purge(c->phdl, PORT_PURGE_TXCLEAR);
  close_now(c);
}

void send_disc_ind(tBTS_CHAN* c, UINT8 result) {
  INT32 sock = c->lsock != -1 ? c->lsock : c->dsock;
  if (sock == -1) BTS_ASSERT("no valid sockets", sock);
  bts_info("%s: scn  %d, sock %d\n", "jv_rfc_close", c->scn, sock);
  Out m;
  m.u8(result);
  m.u32((UINT32)c->scn);
  m.u32((UINT32)sock);
  send(c->ctrl_hdl, KSTIF_BTS_RFC_DISC_IND, m);
}

// What the peer sent before it closed has reached the framework, or the
// framework's data channel went: the close is told now.
void end_disc_pending(tBTS_CHAN* c) {
  if (!c->disc_pending) return;
  c->disc_pending = 0;
  close_timer_stop(c);
  send_disc_ind(c, c->disc_result);
}

void rfc_close(const UINT8* p) {
  INT32 scn = (INT32)rd32(p), sock = (INT32)rd32(p + 4);
  bts_info("%s: scn %d, sock %d\n", __func__, scn, sock);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_SOCK, sock);
  if (!c) {
    bts_info("%s: channel not found scn %d, sock %d\n", __func__, scn, sock);
    return;
  }
  if (c->bta_hdl == -1) {
    bts_info("%s: rfcomm connection already closed\n", __func__);
    // A connecting socket the peer closed goes with the framework's close.
    if (c->lsock == -1 && c->lstpnd == 0) bts_chan_free(c);
    return;
  }
  if (c->closing) {
    bts_info("%s: close already under way\n", __func__);
    return;
  }
  if (!c->conn_up || c->phdl == BTS_INVALID_PHDL || c->bta_hdl == BTS_WAITING_HDL) {
    close_now(c);
    return;
  }
  // What the framework wrote goes first: the bytes its data channel holds
  // now, what waits here, then the port's queue before the DISC.
  c->closing = 1;
  c->close_left = c->dhdl != -1 ? KST_IF_RxPending(c->dhdl) : 0;
  bts_info("%s: sending %d unread and %u queued bytes before the close\n", __func__, c->close_left,
           cong_q_bytes(c));
  close_timer_start(c);
  // Nothing read here is in flight: this is the thread that reads.
  if (c->close_left <= 0) free_rx_buf(c);
  try_finish_close(c);
}

void rfc_disc_ind_ack(const UINT8* p) {
  INT32 scn = (INT32)rd32(p + 1), sock = (INT32)rd32(p + 5);
  bts_info("%s: scn remote %d\n", __func__, scn);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_SOCK, sock);
  if (!c) {
    bts_info("%s: bts channel already closed\n", __func__);
    return;
  }
  if (c->dhdl != -1) {
    free_rx_buf(c);
    KST_IF_DisconnectDatapath(c->dhdl);
    c->dhdl = -1;
  }
  // Parked for a data channel or not: the connection is over.
  drop_fw_hold(c);
  if (c->lstpnd) {
    bts_info("%s: connection down, pending listener cancel found\n", __func__);
    stop_server_and_scn(c);
    bts_chan_free(c);
  } else if (c->lsock == -1) {
    bts_chan_free(c);
  } else {
    c->phdl = BTS_INVALID_PHDL;
  }
}

void rfc_notify_dsock(const UINT8* p) {
  INT32 lsock = (INT32)rd32(p), dsock = (INT32)rd32(p + 4);
  bts_info("%s: listen_fd %d, dsock %d\n", __func__, lsock, dsock);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_SOCK, lsock);
  if (c) c->dsock = dsock;
}

void data_chan_ind(const UINT8* p) {
  tKSTIF_DATA_CHAN_PARAMS d;
  memcpy(&d, p, sizeof d);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_PORT, KSTIF_DYN_PORT_BASE + d.sub_port);
  if (!c) {
    bts_info("%s: bts channel already closed\n", __func__);
    return;
  }
  if (c->dhdl == d.handle) return;  // the accepting side set it already
  c->dhdl = d.handle;
  bts_info("%s: connected, set dhdl %d\n", __func__, c->dhdl);
  start_data_path(c);
}

void data_chan_disc_ind(const UINT8* p) {
  tKSTIF_DATA_CHAN_PARAMS d;
  memcpy(&d, p, sizeof d);
  bts_info("%s: disconnected hdl %d\n", __func__, d.handle);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_DHDL, d.handle);
  if (!c) return;
  c->dhdl = -1;
  c->rx_flow_on = 0;
  // What waited for the closed channel goes with it.
  drop_fw_hold(c);
  end_disc_pending(c);
  // Peer data waits in RFCOMM until a data channel is there again.
  if (c->phdl != BTS_INVALID_PHDL && c->conn_up) PORT_FlowControl(c->phdl, FALSE);
  // The framework's close has read its data channel to the end.
  try_finish_close(c);
}

void rx_buf_pending(const UINT8* p) {
  tKSTIF_RX_BUF_PENDING_PARAMS d;
  memcpy(&d, p, sizeof d);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_DHDL, d.handle);
  if (!c || c->tx_q <= 0 || !c->rx_buf) return;
  UINT8* payload = (UINT8*)(c->rx_buf + 1) + BTS_BUF_OFFSET;
  if (d.p_buf != payload) return;  // not the buffer waiting on this channel
  bts_info("%s: free rx buf %p, GKI_free:%p\n", __func__, (void*)d.p_buf, (void*)c->rx_buf);
  GKI_freebuf(c->rx_buf);
  c->rx_buf = nullptr;
  c->tx_q--;
}

void ctrl_chan_detached(int handle) {
  bts_info("%s: client detached ctrl handle %d\n", __func__, handle);
  Locked l;
  tBTS_CHAN* c = bts_main.first;
  for (INT32 n = bts_main.count; n > 0 && c; n--) {
    tBTS_CHAN* next = c->next;
    if (c->ctrl_hdl == handle) {
      bts_info("%s: free bts chan resources (bta hdl %d, dhdl %d)\n", __func__, c->bta_hdl, c->dhdl);
      if (c->lsock == -1) {
        if (c->bta_hdl != -1 && c->bta_hdl != BTS_WAITING_HDL) BTA_JvRfcommClose((UINT32)c->bta_hdl);
      } else {
        stop_server_and_scn(c);
      }
      bts_chan_free(c);
    }
    c = bts_main.count ? next : nullptr;
  }
  bts_info("%s: done\n", __func__);
}

// ---- module events ----

tBTS_CHAN* take_waiting(std::deque<tBTS_CHAN*>* q) {
  if (q->empty()) return nullptr;
  tBTS_CHAN* c = q->front();
  q->pop_front();
  return c;
}

void jv_rfc_srv_listen_started(tBTA_JV_RFCOMM_START* s) {
  bts_info("%s: handle %d\n", __func__, s->handle);
  Locked l;
  tBTS_CHAN* c = take_waiting(&waiting_srv);
  if (!c) {
    BTS_ASSERT("chan not found", s->handle);
    return;
  }
  if (s->status == BTA_JV_SUCCESS) {
    c->bta_hdl = (INT32)s->handle;
    answer_listen(c, (UINT8)c->scn, c->bta_hdl, 0);
    return;
  }
  bts_err(__func__, "failed with status %d", s->status);
  c->bta_hdl = -1;
  answer_listen(c, 0xFF, -1, 1);
  // Nothing listens: the server channel and the port go back.
  if (c->scn > 0) BTM_FreeSCN((UINT8)c->scn);
  bts_chan_free(c);
}

void peer_connected(tBTS_CHAN* c, UINT32 handle) {
  c->phdl = BTA_JvRfcommGetPortHdl(handle);
  c->conn_up = 1;
  c->closing = 0;
  c->dchan_seen = 0;
  if (c->phdl == BTS_INVALID_PHDL) bts_err(__func__, "failed to get port handle, bta hdl %u", handle);
  tPORT_QUEUE_STATUS qs;
  if (c->phdl != BTS_INVALID_PHDL && PORT_GetQueueStatus(c->phdl, &qs) == PORT_SUCCESS)
    c->peer_mtu = qs.mtu_size;
  bts_info("%s: retrieved peer mtu = %d\n", __func__, c->peer_mtu);
  if (c->phdl != BTS_INVALID_PHDL) PORT_FlowControl(c->phdl, FALSE);
  bts_info("Set rfc flow off until data socket up");
}

void jv_rfc_srv_connect_ind(tBTA_JV_RFCOMM_OPEN* o) {
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_BTA_HDL, (INT32)(o->handle & 0xFF));
  if (!c || c->lsock == -1) {
    bts_info("%s: No listener channel found, disconnect connection\n", __func__);
    BTA_JvRfcommClose(o->handle);
    return;
  }
  peer_connected(c, o->handle);
  Out m;
  m.u8(o->status);
  m.u32(o->handle);
  m.addr(o->rem_bda, true);
  m.u32((UINT32)c->lsock);
  send(c->ctrl_hdl, KSTIF_BTS_RFC_CON_IND, m);
}

void jv_rfc_cl_init_evt(tBTA_JV_RFCOMM_CL_INIT* e) {
  bts_info("%s: CL init status: %d, handle:%d, security id: %d\n", __func__, e->status, e->handle,
           e->sec_id);
  Locked l;
  tBTS_CHAN* c = take_waiting(&waiting_cl);
  if (!c) {
    BTS_ASSERT("chan not found", e->handle);
    return;
  }
  if (e->status != BTA_JV_SUCCESS) {
    answer_connect_failed(c->ctrl_hdl, c->kstifport, c->rc_chan, c->dsock);
    bts_chan_free(c);
    return;
  }
  c->bta_hdl = (INT32)e->handle;
}

void jv_rfc_cl_open_evt(tBTA_JV_RFCOMM_OPEN* o) {
  bts_info("%s: handle %d, status %d, bd %02x:%02x:%02x:%02x:%02x:%02x\n", __func__, o->handle,
           o->status, o->rem_bda[0], o->rem_bda[1], o->rem_bda[2], o->rem_bda[3], o->rem_bda[4],
           o->rem_bda[5]);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_BTA_HDL, (INT32)o->handle);
  if (!c) {
    BTS_ASSERT("chan not found", o->handle);
    return;
  }
  peer_connected(c, o->handle);
  KST_IF_SetupListener(c->ctrl_hdl, KSTIF_SUBSYSTEM_BTS, subport(c));
  Out m;
  m.u8(0);
  m.u32(o->handle);
  m.u32(c->kstifport);
  m.addr(o->rem_bda, false);
  m.u8((UINT32)c->rc_chan);
  m.u32((UINT32)c->dsock);
  send(c->ctrl_hdl, KSTIF_BTS_RFC_CON_RSP, m);
}

void jv_rfc_close(tBTA_JV_RFCOMM_CLOSE* e) {
  bts_info("%s: hdl %d, status %d, remotely initiated %d, result %d, port status %d\n", __func__,
           e->handle, e->status, e->async, e->status, e->port_status);
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_BTA_HDL, (INT32)e->handle);
  if (!c) {
    bts_info("%s: channel already disconnected\n", __func__);
    return;
  }
  c->conn_up = 0;
  close_timer_stop(c);
  if (c->closing == 1) {
    // The peer or the link ended the connection before all was sent.
    UINT32 lost = cong_q_bytes(c);
    if (lost) bts_err(__func__, "bta hdl %d closed: %u bytes not delivered", c->bta_hdl, lost);
    if (c->lstpnd) {
      stop_server_and_scn(c);
      c->lstpnd = 0;
    }
    if (c->lsock == -1) {
      c->close_pending = 1;
    } else {
      drop_data_chan(c);
      c->dsock = -1;
    }
  }
  bool asked = !e->async || c->close_pending || c->closing == 1;
  c->closing = 0;
  free_rx_buf(c);
  drop_tx(c);
  c->tx_q = 0;
  // The port goes with its connection: what it still holds for the data
  // channel joins the kept bytes, which reach the framework before it
  // hears of the close.
  // A data channel not up yet gets them when it comes; one the framework
  // closed gets nothing.
  bool for_fw = c->dhdl != -1 || !c->dchan_seen;
  if (!asked && for_fw && c->phdl != BTS_INVALID_PHDL) park_port_data(c);
  c->fw_port_off = 0;
  Out m;
  m.u8(e->port_status & 0xFF);
  if (asked) {
    m.u32(e->handle);
    INT32 ctrl = c->ctrl_hdl;
    if (c->close_pending) bts_chan_free(c);
    send(ctrl, KSTIF_BTS_RFC_CLOSE_CFM, m);
    return;
  }
  // The module has let a connecting socket's handle go: the next
  // connection may get it, and its events must not come here.
  if (c->lsock == -1 && !c->lstpnd) c->bta_hdl = -1;
  if (c->fw.p && for_fw) {
    bts_info("%s: %u received bytes go to the framework before the close\n", __func__,
             c->fw.len - c->fw.off);
    c->disc_pending = 1;
    c->disc_result = (UINT8)(e->port_status & 0xFF);
    close_timer_start(c);
    return;
  }
  send_disc_ind(c, (UINT8)(e->port_status & 0xFF));
}

// Received frames go to the data channel while it takes them whole. One it
// takes in part keeps its rest and stops the port, so that RFCOMM's
// credits hold this peer only; the socket server's writable notice goes on.
// No send waits: the stack task never waits for the framework.
void forward_to_fw(tBTS_CHAN* c) {
  while (!c->fw.p) {
    BT_HDR* b = nullptr;
    int r = PORT_Read(c->phdl, &b);
    if (r != PORT_SUCCESS) {
      bts_err("jv_forward_data_to_jni", " PORT_ReadData error status:%d", r);
      if (r == PORT_LINE_STATUS_SET) {
        UINT16 errs;
        tPORT_QUEUE_STATUS qs;
        PORT_ClearError(c->phdl, &errs, &qs);
      }
      return;
    }
    if (!b) return;
    bts_update_stats(c);
    const UINT8* p = (UINT8*)(b + 1) + b->offset;
    int n = KST_IF_SendData(c->dhdl, p, b->len);
    if (n >= 0 && n < b->len && hold_for_fw(c, p + n, (UINT32)(b->len - n))) {
      c->fw_port_off = 1;
      PORT_FlowControl(c->phdl, FALSE);
    }
    GKI_freebuf(b);
  }
}

// The data channel can take more (stack task, posted by the server
// thread's notice): the kept bytes go first, then the port flows again and
// its data event reads on.
void bts_fw_writable(void* p) {
  INT32 dhdl;
  memcpy(&dhdl, p, sizeof dhdl);
  Locked l;
  tBTS_CHAN* c = dhdl != -1 ? bts_chan_find_by_key(BTS_KEY_DHDL, dhdl) : nullptr;
  if (!c || !c->fw.p) return;
  int n = KST_IF_SendData(dhdl, c->fw.p + c->fw.off, (int)(c->fw.len - c->fw.off));
  if (n >= 0 && c->fw.off + (UINT32)n < c->fw.len) {
    c->fw.off += (UINT32)n;
    if (n > 0 && c->disc_pending) close_timer_start(c);  // moving: the bound starts again
    return;
  }
  bool resume = c->fw_port_off && c->phdl != BTS_INVALID_PHDL;
  drop_fw_hold(c);
  if (resume) PORT_FlowControl(c->phdl, TRUE);
  end_disc_pending(c);
}

void jv_forward_data_to_jni(tBTA_JV_DATA_IND* d) {
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_BTA_HDL, (INT32)d->handle);
  if (!c) {
    bts_err(__func__, " chan not found");
    return;
  }
  if (c->dhdl == -1) {
    // Kept queued in RFCOMM, flow off, until the framework's data channel is up.
    BTS_ASSERT("data socket not up", c->dhdl);
    if (c->phdl != BTS_INVALID_PHDL) PORT_FlowControl(c->phdl, FALSE);
    return;
  }
  forward_to_fw(c);
}

// Buffers from the data channel wait in cong_q, oldest first, and go to the
// module one at a time from its head: a refused or partly taken buffer is
// written again before any later one, however the congestion events fall
// between writes already posted.
void send_next(tBTS_CHAN* c) {
  while (!c->tx_busy && !c->cong) {
    auto* b = (BT_HDR*)GKI_getfirst(&c->cong_q);
    if (!b) return;
    c->tx_busy = 1;
    if (BTA_JvRfcommWrite((UINT32)c->bta_hdl, (tBTA_JV_REQ_ID)b, (UINT8*)(b + 1) + b->offset,
                          b->len) == BTA_JV_SUCCESS)
      return;
    c->tx_busy = 0;
    GKI_dequeue(&c->cong_q);
    GKI_freebuf(b);
    c->tx_q--;
  }
}

void jv_rfc_write(tBTA_JV_RFCOMM_WRITE* w) {
  auto* b = (BT_HDR*)w->req_id;
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_BTA_HDL, (INT32)w->handle);
  if (c && b && b == c->tx_orphan) {
    c->tx_orphan = nullptr;
    c->tx_busy = 0;
    GKI_freebuf(b);
    send_next(c);
    rfc_setup_rx_buf(c);
    return;
  }
  if (!c || !c->tx_busy || b != GKI_getfirst(&c->cong_q)) {
    if (b) GKI_freebuf(b);
    return;
  }
  c->tx_busy = 0;
  if (w->status != BTA_JV_SUCCESS) {
    APPL_TRACE_DEBUG("%s: write failed due to %d, enqueue in congested queue\n", __func__,
                     w->status);
    // Held until the congestion ends.
    c->cong = 1;
  } else if (w->len == 0) {
    // RFCOMM took nothing and has stopped us: writing again at once would
    // spin through the stack task. Its flow event says when to go on.
    c->cong = 1;
  } else if (w->len < b->len) {
    // RFCOMM took only the front: the rest is the next thing to go.
    b->offset = (UINT16)(b->offset + w->len);
    b->len = (UINT16)(b->len - w->len);
  } else {
    GKI_dequeue(&c->cong_q);
    GKI_freebuf(b);
    c->tx_q--;
    bts_update_stats(c);
  }
  if (c->closing == 1 && w->status == BTA_JV_SUCCESS && w->len) close_timer_start(c);
  send_next(c);
  // A completed write makes room: reading resumes when the limit stopped it.
  rfc_setup_rx_buf(c);
  try_finish_close(c);
}

// Stack task: a close or a held peer close made no progress for the bound.
void bts_close_timeout(void* p_tle) {
  Locked l;
  tBTS_CHAN* c = bts_main.first;
  for (INT32 i = 0; c && i < bts_main.count && &c->close_tle != p_tle; i++) c = c->next;
  if (!c || &c->close_tle != p_tle) return;
  if (c->closing == 1) {
    give_up_close(c);
  } else if (c->disc_pending) {
    bts_err(__func__,
            "bta hdl %d: the framework took nothing for %d s, %u received bytes not delivered",
            c->bta_hdl, BTS_CLOSE_TIMEOUT, c->fw.len - c->fw.off);
    drop_fw_hold(c);
    end_disc_pending(c);
  }
}

void jv_rfc_cong(tBTA_JV_RFCOMM_CONG* e) {
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_BTA_HDL, (INT32)e->handle);
  if (!c) return;
  c->cong = e->cong;
  if (!e->cong) {
    APPL_TRACE_DEBUG("%s: flow enabled, flush congested queue [p_buf = %p]\n", __func__,
                     GKI_getfirst(&c->cong_q));
    send_next(c);
  }
  rfc_setup_rx_buf(c);
}

}  // namespace

// ---- public ----

void bts_rfcomm_srv_cback(tBTA_JV_EVT event, tBTA_JV* p_data) {
  bts_info("%s: %s", __func__, event <= BTA_JV_MAX_EVT ? jv_evt[event] : "?");
  switch (event) {
    case BTA_JV_RFCOMM_START_EVT:
      bts_info("%s: [BTA_JV_RFCOMM_START_EVT] start status: %d, handle:%d, security id: %d\n",
               __func__, p_data->rfc_start.status, p_data->rfc_start.handle,
               p_data->rfc_start.sec_id);
      jv_rfc_srv_listen_started(&p_data->rfc_start);
      break;
    case BTA_JV_RFCOMM_OPEN_EVT:
      jv_rfc_srv_connect_ind(&p_data->rfc_open);
      break;
    case BTA_JV_RFCOMM_CLOSE_EVT:
      jv_rfc_close(&p_data->rfc_close);
      break;
    case BTA_JV_RFCOMM_DATA_IND_EVT:
      jv_forward_data_to_jni(&p_data->data_ind);
      break;
    case BTA_JV_RFCOMM_CONG_EVT:
      jv_rfc_cong(&p_data->rfc_cong);
      break;
    case BTA_JV_RFCOMM_WRITE_EVT:
      jv_rfc_write(&p_data->rfc_write);
      break;
    default:
      break;
  }
}

void bts_rfcomm_cl_cback(tBTA_JV_EVT event, tBTA_JV* p_data) {
  bts_info("%s: %s", __func__, event <= BTA_JV_MAX_EVT ? jv_evt[event] : "?");
  switch (event) {
    case BTA_JV_RFCOMM_CL_INIT_EVT:
      jv_rfc_cl_init_evt(&p_data->rfc_cl_init);
      break;
    case BTA_JV_RFCOMM_OPEN_EVT:
      jv_rfc_cl_open_evt(&p_data->rfc_open);
      break;
    case BTA_JV_RFCOMM_CLOSE_EVT:
      jv_rfc_close(&p_data->rfc_close);
      break;
    case BTA_JV_RFCOMM_DATA_IND_EVT:
      jv_forward_data_to_jni(&p_data->data_ind);
      break;
    case BTA_JV_RFCOMM_CONG_EVT:
      jv_rfc_cong(&p_data->rfc_cong);
      break;
    case BTA_JV_RFCOMM_WRITE_EVT:
      jv_rfc_write(&p_data->rfc_write);
      break;
    case BTA_JV_RFCOMM_READ_EVT:
      bts_info("%s: BTA_JV_RFCOMM_READ_EVT   FIXME \n", __func__);
      break;
    default:
      break;
  }
}

tBTS_CHAN* bts_chan_find_by_key(int key, INT32 value) {
  if (key < BTS_KEY_RC_CHAN_LISTEN || key > BTS_KEY_PORT) {
    BTS_ASSERT("invalid key", key);
    return nullptr;
  }
  tBTS_CHAN* c = bts_main.first;
  for (INT32 n = 0; c && n < bts_main.count; n++, c = c->next) {
    switch (key) {
      case BTS_KEY_RC_CHAN_LISTEN:
        if (c->rc_chan == value && c->lsock != -1) return c;
        break;
      case BTS_KEY_RC_CHAN_CONNECT:
        if (c->rc_chan == value && c->lsock == -1) return c;
        break;
      case BTS_KEY_DHDL:
        if (c->dhdl == value) return c;
        break;
      case BTS_KEY_BTA_HDL:
        if (c->bta_hdl == value) return c;
        break;
      case BTS_KEY_SOCK:
        if (value != -1 && (c->lsock == value || c->dsock == value)) return c;
        break;
      case BTS_KEY_SCN:
        if (c->scn == value) return c;
        break;
      case BTS_KEY_PORT:
        if (c->kstifport == value) return c;
        break;
    }
  }
  return nullptr;
}

int find_duplicates(int key, INT32 value) {
  Locked l;
  int n = 0;
  tBTS_CHAN* c = bts_main.first;
  for (INT32 i = 0; c && i < bts_main.count; i++, c = c->next) {
    bool m = false;
    switch (key) {
      case BTS_KEY_RC_CHAN_LISTEN:
        m = c->rc_chan == value && c->lsock != -1;
        break;
      case BTS_KEY_RC_CHAN_CONNECT:
        m = c->rc_chan == value && c->lsock == -1;
        break;
      case BTS_KEY_DHDL:
        m = c->dhdl == value;
        break;
      case BTS_KEY_BTA_HDL:
        m = c->bta_hdl == value;
        break;
      case BTS_KEY_SOCK:
        m = c->lsock == value || c->dsock == value;
        break;
      case BTS_KEY_SCN:
        m = c->scn == value;
        break;
      case BTS_KEY_PORT:
        m = c->kstifport == value;
        break;
    }
    n += m;
  }
  if (n > 1) {
    bts_info("%s: ### WARNING : Found duplicates for key %d, val %d ! ###", __func__, key, value);
    bts_chan_dump_all();
  }
  return n;
}

void bts_chan_dump_all(void) {
  bts_info("%s: ### channel list ###\n", __func__);
  tBTS_CHAN* c = bts_main.first;
  for (INT32 i = 0; c && i < bts_main.count; i++, c = c->next)
    bts_info("%s: %s type %d, dhdl %d, bta_hdl %d, scn %d, phdl %d, lstpnd %d, %d:%d (L:D)\n",
             __func__, "", 0, c->dhdl, c->bta_hdl, c->scn, c->phdl, c->lstpnd, c->lsock, c->dsock);
}

void btapp_bts_init(void) {
  bts_info("%s", __func__);
  {
    Locked l;
    while (bts_main.count) bts_chan_free(bts_main.first);
    bts_main = {};
    waiting_srv.clear();
    waiting_cl.clear();
  }
  btu_register_pool_room_cback(bts_pool_room);
  btu_register_pool_short_cback(bts_pool_short);
  btapp_mark_enabled(BTA_ID_JV, true, "btapp_bts_init");
  KST_IF_RegisterSubSystemMultiClnt(KSTIF_SUBSYSTEM_BTS, kstif_bts_api_data_cb, kstif_bts_api_ctrl_cb);
  static auto jvapi_if_dm_cback = [](tBTA_JV_EVT event, tBTA_JV*) {
    bts_info("%s: %s", "jvapi_if_dm_cback", event <= BTA_JV_MAX_EVT ? jv_evt[event] : "?");
  };
  tBTA_JV_STATUS st = BTA_JvEnable(jvapi_if_dm_cback);
  bts_info("%s: generic connection enable %s", __func__, st == BTA_JV_SUCCESS ? "started" : "refused");
}

void kstif_bts_api_ctrl_cb(int handle, UINT16 msg_id, const UINT8* p, UINT16 len) {
  struct Need {
    UINT16 id, len;
  };
  static const Need need[] = {{KSTIF_BTS_RFC_BIND_REQ, 8},      {KSTIF_BTS_RFC_LISTEN_REQ, 24},
                              {KSTIF_BTS_RFC_LISTEN_CANCEL, 8}, {KSTIF_BTS_RFC_CON_IND_ACK, 4},
                              {KSTIF_BTS_RFC_CON_REQ, 23},      {KSTIF_BTS_RFC_CLOSE, 8},
                              {KSTIF_BTS_RFC_DISC_IND_ACK, 9},  {KSTIF_BTS_RFC_LST_NOTIFY_DSOCK, 8},
                              {KSTIF_DATA_CHAN_IND, sizeof(tKSTIF_DATA_CHAN_PARAMS)},
                              {KSTIF_DATA_CH_DISC_IND, sizeof(tKSTIF_DATA_CHAN_PARAMS)},
                              {KSTIF_DISC_RX_BUF_PENDING, sizeof(tKSTIF_RX_BUF_PENDING_PARAMS)},
                              {KSTIF_DATA_CHAN_WRITABLE, sizeof(tKSTIF_DATA_CHAN_PARAMS)}};
  for (const Need& n : need)
    if (n.id == msg_id && (len < n.len || !p)) {
      bts_err(__func__, "%s too short (%d)", dump_msg_id(msg_id), len);
      return;
    }
  switch (msg_id) {
    case KSTIF_BTS_RFC_BIND_REQ:
      rfc_bind_req(handle, p);
      break;
    case KSTIF_BTS_RFC_LISTEN_REQ:
      rfc_listen_req(p);
      break;
    case KSTIF_BTS_RFC_LISTEN_CANCEL:
      rfc_listen_cancel(p);
      break;
    case KSTIF_BTS_RFC_CON_IND_ACK:
      rfc_connect_ind_ack(p);
      break;
    case KSTIF_BTS_RFC_CON_REQ:
      rfc_connect_req(handle, p);
      break;
    case KSTIF_BTS_RFC_CLOSE:
      rfc_close(p);
      break;
    case KSTIF_BTS_RFC_DISC_IND_ACK:
      rfc_disc_ind_ack(p);
      break;
    case KSTIF_BTS_RFC_LST_NOTIFY_DSOCK:
      rfc_notify_dsock(p);
      break;
    case KSTIF_DATA_CHAN_IND:
      data_chan_ind(p);
      break;
    case KSTIF_DATA_CH_DISC_IND:
      data_chan_disc_ind(p);
      break;
    case KSTIF_SUBSYSTEM_ATTACHED:
      bts_info("client attached ctrl handle %d", handle);
      break;
    case KSTIF_SUBSYSTEM_DETACHED:
      ctrl_chan_detached(handle);
      break;
    case KSTIF_DISC_RX_BUF_PENDING:
      rx_buf_pending(p);
      break;
    case KSTIF_DATA_CHAN_WRITABLE: {
      tKSTIF_DATA_CHAN_PARAMS d;
      memcpy(&d, p, sizeof d);
      // The kept bytes are the stack task's: it sends them.
      qre_stack_post(bts_fw_writable, &d.handle, sizeof d.handle);
      break;
    }
    default:
      bts_info("%s: not implemented\n", __func__);
      break;
  }
}

void kstif_bts_api_data_cb(int handle, const UINT8* p, int len) {
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_DHDL, handle);
  BT_HDR* b = c ? c->rx_buf : nullptr;
  // Only the bytes read into this channel's own waiting buffer go to RFCOMM.
  if (!b || p != (UINT8*)(b + 1) + BTS_BUF_OFFSET || len < 0 || len > BTS_MAX_MTU) {
    BTS_ASSERT("bts chan not found", handle);
    if (c) {
      c->rx_buf = nullptr;
      if (b) {
        GKI_freebuf(b);
        c->tx_q--;
      }
      rfc_setup_rx_buf(c);
    }
    return;
  }
  c->rx_buf = nullptr;
  if (len == 0) {
    GKI_freebuf(b);
    c->tx_q--;
    rfc_setup_rx_buf(c);
    return;
  }
  b->len = (UINT16)len;
  b->offset = BTS_BUF_OFFSET;
  b->event = 0;
  b->layer_specific = 0;
  GKI_enqueue(&c->cong_q, b);
  if (c->closing == 1) {
    c->close_left -= len;
    close_timer_start(c);
  }
  send_next(c);
  rfc_setup_rx_buf(c);
}

int btapp_bts_convert_rc_chan_to_scn(INT32 rc_chan) {
  Locked l;
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_RC_CHAN_LISTEN, rc_chan);
  if (!c) {
    bts_err(__func__, "rc chan %d not found", rc_chan);
    return -1;
  }
  bts_info("%s: found scn %d\n", __func__, c->scn);
  return c->scn;
}
