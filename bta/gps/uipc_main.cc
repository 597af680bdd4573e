// Channels between the stack and local daemons. Channel 2 is the GPS data
// tunnel: one TCP client on 127.0.0.1:27015 at a time; its bytes go to the
// controller as vendor commands 0xFC89, the controller's GPS events come
// back to it.
#include "uipc_api.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "bt_trace.h"

namespace {

typedef BOOLEAN (*tUIPC_SEND_FCN)(const UINT8* p, UINT16 len);

struct Cb {
  // Read by the socket task while the stack or the signal thread opens and
  // closes the channel.
  std::atomic<tUIPC_RCV_CBACK*> p_cback[UIPC_CH_NUM];
  std::atomic<tUIPC_SEND_FCN> p_send[UIPC_CH_NUM];
  std::atomic<bool> conn_active;
  std::atomic<int> listen_fd;
  std::atomic<int> accept_fd;
  std::atomic<bool> running;
  UINT8 rcv_buf[UIPC_RCV_BUF_LEN];
};
Cb cb;

constexpr const char* kAddr = "127.0.0.1";
constexpr UINT16 kPort = 27015;
constexpr UINT16 kGpsOpcode = 0xFC89;
constexpr UINT8 kGpsPool = 2;
constexpr UINT16 kCbackSlot = sizeof(void*);

// True when an open socket was closed.
bool close_fd(std::atomic<int>& fd) {
  int f = fd.exchange(-1);
  if (f < 0) return false;
  shutdown(f, SHUT_RDWR);
  return close(f) == 0;
}

// Waits until fd is readable, or writable while *want_out holds; false
// when the channel closes or the OS layer shuts the task down.
bool wait_ready(int fd, const std::atomic<bool>* want_out = nullptr, short* revents = nullptr) {
  for (;;) {
    if (!cb.running.load() || !cb.p_cback[UIPC_CH_ID_GPS]) return false;
    if (GKI_wait(GKI_SHUTDOWN_EVT, 1) & GKI_SHUTDOWN_EVT) {
      cb.running.store(false);
      return false;
    }
    pollfd p = {fd, (short)(POLLIN | (want_out && want_out->load() ? POLLOUT : 0)), 0};
    int r = poll(&p, 1, 50);
    if (revents) *revents = p.revents;
    if (r > 0) return cb.running.load() && !(p.revents & POLLNVAL);
    if (r < 0 && errno != EINTR) return false;
  }
}

// GPS events the client has not taken yet, whole and in order, so that its
// stream stays framed. Neither the stack task nor the socket task ever
// waits for the client: at the bound the oldest events go.
constexpr int kTxSlots = 64;
constexpr UINT16 kTxSlotLen = 256;
struct TxQueue {
  std::mutex mu;  // also held while the accepted socket is closed
  struct {
    UINT16 len;
    UINT8 data[kTxSlotLen];
  } slot[kTxSlots];
  int head, count;
  UINT16 head_sent;  // bytes of the head event already in the socket
  bool dropping;     // in a stretch of drops: logged once
};
TxQueue txq;
std::atomic<bool> tx_pending{false};

void tx_reset_locked() {
  txq.head = txq.count = 0;
  txq.head_sent = 0;
  txq.dropping = false;
  tx_pending.store(false);
}

// One non-blocking send; the count taken, 0 when the socket is full, -1 on
// an error (logged).
ssize_t send_some(int fd, const UINT8* p, UINT16 len) {
  for (;;) {
    // A client that has gone never raises SIGPIPE in the daemon.
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    APPL_TRACE_ERROR(
        "uipc_gps_tcp_send_buf(len: %d): iResult: %d, AcceptSocket: %d could not send gps data, "
        "errno: %d",
        len, (int)n, fd, errno);
    return -1;
  }
}

// Sends from the head of the queue while the socket takes it; false on an
// error. The stretch of drops ends once the client has taken everything.
bool tx_flush_locked(int fd) {
  while (txq.count) {
    auto& e = txq.slot[txq.head];
    ssize_t n = send_some(fd, e.data + txq.head_sent, (UINT16)(e.len - txq.head_sent));
    if (n < 0) return false;
    if (n == 0) break;
    txq.head_sent = (UINT16)(txq.head_sent + n);
    if (txq.head_sent < e.len) break;
    txq.head = (txq.head + 1) % kTxSlots;
    txq.count--;
    txq.head_sent = 0;
  }
  if (!txq.count) txq.dropping = false;
  tx_pending.store(txq.count != 0);
  return true;
}

void tx_queue_locked(int fd, const UINT8* p, UINT16 len, UINT16 sent) {
  if (txq.count == kTxSlots) {
    if (!txq.dropping)
      APPL_TRACE_WARNING(
          "uipc_gps_tcp_send_buf(): AcceptSocket: %d takes no data, the oldest GPS data is "
          "dropped",
          fd);
    txq.dropping = true;
    // A head already begun must end whole: the one after it goes instead.
    int next = (txq.head + 1) % kTxSlots;
    if (txq.head_sent) txq.slot[next] = txq.slot[txq.head];
    txq.head = next;
    txq.count--;
  }
  auto& e = txq.slot[(txq.head + txq.count) % kTxSlots];
  e.len = len;
  memcpy(e.data, p, len);
  if (!txq.count) txq.head_sent = sent;
  txq.count++;
  tx_pending.store(true);
}

// Called on the stack task: never waits. What the client does not take at
// once is kept for the socket task to send when the client reads again.
BOOLEAN gps_tcp_send(const UINT8* p, UINT16 len) {
  if (len > kTxSlotLen) {
    APPL_TRACE_ERROR("uipc_gps_tcp_send_buf(len: %d): longer than a GPS event, dropped", len);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(txq.mu);
  int fd = cb.accept_fd.load();
  if (fd < 0 || !tx_flush_locked(fd)) return FALSE;
  UINT16 sent = 0;
  if (!txq.count) {
    ssize_t n = send_some(fd, p, len);
    if (n < 0) return FALSE;
    if (n == len) return TRUE;
    sent = (UINT16)n;
  }
  tx_queue_locked(fd, p, len, sent);
  return TRUE;
}

// The accepted socket closes under the queue's lock, so a send never
// reaches a reused descriptor; what waited for that client goes with it.
bool close_accept() {
  std::lock_guard<std::mutex> g(txq.mu);
  tx_reset_locked();
  return close_fd(cb.accept_fd);
}

}  // namespace

void uipc_send_gps_cmd_buf(const UINT8* p, UINT16 len) {
  while (len) {
    auto* b = (BT_HDR*)GKI_getpoolbuf(kGpsPool);
    if (!b) {
      APPL_TRACE_ERROR("uipc_send_gps_cmd_buf(): could not allocate a buffer for gps traffic");
      return;
    }
    UINT16 room = (UINT16)(GKI_get_buf_size(b) - 16);
    UINT16 n = len < UIPC_GPS_MAX_CHUNK ? len : UIPC_GPS_MAX_CHUNK;
    if (n > room - BT_HDR_SIZE - kCbackSlot - 4) n = (UINT16)(room - BT_HDR_SIZE - kCbackSlot - 4);
    // The command queue keeps a vendor command's callback in front of the
    // packet: this one has none.
    memset(b + 1, 0, kCbackSlot);
    b->event = BT_EVT_TO_BTU_HCI_CMD;
    b->offset = kCbackSlot;
    b->len = (UINT16)(n + 4);
    b->layer_specific = 0;
    UINT8* d = (UINT8*)(b + 1) + b->offset;
    d[0] = (UINT8)kGpsOpcode;
    d[1] = (UINT8)(kGpsOpcode >> 8);
    d[2] = (UINT8)(n + 1);
    d[3] = (UINT8)n;
    memcpy(d + 4, p, n);
    tUIPC_RCV_CBACK* cback = cb.p_cback[UIPC_CH_ID_GPS].load();
    if (!cback) {
      GKI_freebuf(b);
      APPL_TRACE_WARNING("UIPC_CH_ID_1(GPS): No UIPC call back -> buffer dropped");
      return;
    }
    cback(b);
    p += n;
    len = (UINT16)(len - n);
  }
}

namespace {

// Serves one client, then the next, until the channel closes.
void process_socket_msg() {
  APPL_TRACE_API("uipc_process_socket_msg( UIPC_CH_ID_1 ) starting");
  while (cb.running.load() && cb.p_cback[UIPC_CH_ID_GPS]) {
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ls < 0) {
      APPL_TRACE_ERROR("uipc_process_socket_msg():Error at socket(AF_INET, ...)");
      return;
    }
    int one = 1;
    if (setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
      APPL_TRACE_ERROR("uipc_process_socket_msg()Error at setsockopt!!");
    APPL_TRACE_DEBUG("uipc_process_socket_msg(): tezloc socket %s, port %i", kAddr, kPort);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    inet_pton(AF_INET, kAddr, &a.sin_addr);
    if (bind(ls, (sockaddr*)&a, sizeof a) < 0) {
      APPL_TRACE_ERROR("uipc_process_socket_msg(): bind() FAILED on ListenSocket: %d", ls);
      close(ls);
      return;
    }
    if (listen(ls, 1) < 0) {
      APPL_TRACE_ERROR("uipc_process_socket_msg(): FAILED listening on ListenSocket: %d", ls);
      close(ls);
      return;
    }
    cb.listen_fd.store(ls);
    if (!wait_ready(ls)) {
      close_fd(cb.listen_fd);
      return;
    }
    int as = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    // Only one client: the listening socket goes once it is taken.
    close_fd(cb.listen_fd);
    if (as < 0) {
      if (!cb.running.load()) return;
      APPL_TRACE_ERROR("uipc_process_socket_msg(): accept failed closing ListenSocket: %d", ls);
      return;
    }
    cb.accept_fd.store(as);
    cb.conn_active.store(true);
    APPL_TRACE_API("uipc_process_socket_msg(): Client accepted on AcceptSocket: %d ", as);
    for (;;) {
      short ev = 0;
      if (!wait_ready(as, &tx_pending, &ev)) break;
      if (ev & POLLOUT) {
        // The client reads again: what waited for it goes first.
        std::lock_guard<std::mutex> g(txq.mu);
        if (!tx_flush_locked(as)) tx_reset_locked();
      }
      if (!(ev & ~POLLOUT)) continue;
      ssize_t n = recv(as, cb.rcv_buf, sizeof cb.rcv_buf, 0);
      if (n > 0) {
        uipc_send_gps_cmd_buf(cb.rcv_buf, (UINT16)n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0)
        APPL_TRACE_API(
            "uipc_process_socket_msg(): Connection closed by peer on recv(AcceptSocket: %d)", as);
      else
        APPL_TRACE_WARNING(
            "uipc_process_socket_msg(): iResult: %i recv(AcceptSocket: %d), errno: %d", (int)n, as,
            errno);
      break;
    }
    // The connection is cleared when the client leaves.
    cb.conn_active.store(false);
    close_accept();
  }
}

void uipc_socket_read_task(UINT32) {
  APPL_TRACE_API("uipc_socket_read_task() starting...");
  process_socket_msg();
  cb.conn_active.store(false);
  APPL_TRACE_API("uipc_socket_read_task() exit");
  // The OS layer's shutdown waits for the task's end.
  while (cb.running.load() && !(GKI_wait(GKI_SHUTDOWN_EVT, 100) & GKI_SHUTDOWN_EVT)) {
  }
}

}  // namespace

void UIPC_Init(void*) {
  for (auto& c : cb.p_cback) c = nullptr;
  for (auto& s : cb.p_send) s = nullptr;
  cb.conn_active.store(false);
  cb.listen_fd.store(-1);
  cb.accept_fd.store(-1);
  cb.running.store(false);
  {
    std::lock_guard<std::mutex> g(txq.mu);
    tx_reset_locked();
  }
  APPL_TRACE_API("UIPC_Init(p_init_info: x%x):  ch_id0: %d, ch_id1: %d", 0, 1, UIPC_CH_ID_GPS);
}

BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback) {
  APPL_TRACE_API("UIPC_Open( ch_id: %d, rcv_cback: p_cback: x%x )", ch_id,
                 (unsigned)(uintptr_t)p_cback);
  // Channel numbers beyond the table are refused.
  if (ch_id == UIPC_CH_ID_ALL || ch_id >= UIPC_CH_NUM) return FALSE;
  if (cb.p_cback[ch_id].load()) return FALSE;
  cb.conn_active.store(false);
  // Set before the socket task starts: it runs only while the channel has one.
  cb.p_cback[ch_id].store(p_cback);
  if (ch_id == 1) {
    APPL_TRACE_WARNING("##### UIPC_Open( ch_id: %d ) NOT SUPPORTED! #####", ch_id);
  } else if (ch_id == UIPC_CH_ID_GPS) {
    cb.p_send[ch_id].store(gps_tcp_send);
    cb.running.store(true);
    GKI_create_task(uipc_socket_read_task, UIPC_TASK, "uipc_socket_task", nullptr, 0);
    APPL_TRACE_API("UIPC_Open(UIPC_CH_ID_1): task_id: %d, p_send_fcn: x%x", UIPC_TASK,
                   (unsigned)(uintptr_t)gps_tcp_send);
  }
  return TRUE;
}

namespace {

constexpr UINT16 kCh1HdrLen = 8;
constexpr UINT8 kCh1 = 1;

void put16(UINT8* p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

UINT16 get16(const UINT8* p) {
  return (UINT16)(p[0] | p[1] << 8);
}

bool can_send(UINT8 ch_id) {
  if (ch_id == UIPC_CH_ID_ALL || ch_id >= UIPC_CH_NUM) return false;
  if (cb.conn_active.load() && cb.p_send[ch_id]) return true;
  APPL_TRACE_WARNING("UIPC_Send(ch_id: %d, conn_active: %d ): no active connection - drop packet!",
                     ch_id, cb.conn_active.load() ? 1 : 0);
  return false;
}

BOOLEAN sent(UINT8 ch_id, BOOLEAN ok) {
  if (!ok) APPL_TRACE_WARNING("UIPC_Send(ch_id: %d): p_send_fcn FAILED", ch_id);
  return ok;
}

// Channel 1 carries each message behind its 8-byte header.
BOOLEAN send_ch1(const UINT8 hdr[kCh1HdrLen], const UINT8* p, UINT16 len) {
  if (len > UIPC_RCV_BUF_LEN - kCh1HdrLen) return FALSE;
  UINT8 out[UIPC_RCV_BUF_LEN];
  memcpy(out, hdr, kCh1HdrLen);
  memcpy(out + kCh1HdrLen, p, len);
  tUIPC_SEND_FCN send = cb.p_send[kCh1].load();
  return sent(kCh1, send && send(out, (UINT16)(kCh1HdrLen + len)));
}

}  // namespace

BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 msg_evt, const UINT8* p_buf, UINT16 msglen) {
  if (!can_send(ch_id)) return FALSE;
  if (ch_id == kCh1) {
    UINT8 hdr[kCh1HdrLen] = {0};
    put16(hdr, msg_evt);
    put16(hdr + 2, msglen);
    return send_ch1(hdr, p_buf, msglen);
  }
  tUIPC_SEND_FCN send = cb.p_send[ch_id].load();
  return sent(ch_id, send && send(p_buf, msglen));
}

BOOLEAN UIPC_SendBuf(UINT8 ch_id, BT_HDR* p_msg) {
  BOOLEAN ok = FALSE;
  if (can_send(ch_id)) {
    UINT8 hdr[kCh1HdrLen];
    put16(hdr, p_msg->event);
    put16(hdr + 2, p_msg->len);
    put16(hdr + 4, p_msg->offset);
    put16(hdr + 6, p_msg->layer_specific);
    ok = send_ch1(hdr, (const UINT8*)(p_msg + 1), (UINT16)(p_msg->offset + p_msg->len));
  }
  GKI_freebuf(p_msg);
  return ok;
}

void uipc_linux_receive(const UINT8* p, UINT16 len) {
  if (len < kCh1HdrLen) return;
  const UINT16 event = get16(p), msg_len = get16(p + 2), offset = get16(p + 4);
  const UINT32 body = (UINT32)offset + msg_len;
  // The header's own lengths must fit the bytes that came with it.
  if (body > (UINT32)(len - kCh1HdrLen)) return;
  BT_HDR* b = event == BT_EVT_TO_BTU_HCI_ACL ? (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3)
                                             : (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + body));
  if (b && GKI_get_buf_size(b) < BT_HDR_SIZE + body) {
    GKI_freebuf(b);
    b = nullptr;
  }
  if (!b) {
    APPL_TRACE_ERROR("uipc_linux_receive() - No buffer for len: %d", len);
    return;
  }
  b->event = event;
  b->len = msg_len;
  b->offset = offset;
  b->layer_specific = get16(p + 6);
  memcpy(b + 1, p + kCh1HdrLen, body);
  if (tUIPC_RCV_CBACK* cback = cb.p_cback[kCh1].load())
    cback(b);
  else
    GKI_freebuf(b);
}

UINT16 UIPC_Recv(void) {
  APPL_TRACE_WARNING("UIPC_Recv(): not supported");
  return 0;
}

void UIPC_Close(UINT8 ch_id) {
  APPL_TRACE_API("UIPC_Close( ch_id: %d )", ch_id);
  if (ch_id >= UIPC_CH_NUM) return;
  for (UINT8 ch = 1; ch < UIPC_CH_NUM; ch++) {
    if (ch_id != UIPC_CH_ID_ALL && ch != ch_id) continue;
    if (!cb.p_cback[ch].exchange(nullptr)) continue;
    cb.p_send[ch].store(nullptr);
    if (ch == UIPC_CH_ID_GPS) {
      // The task sees the channel closed within one poll and ends.
      cb.running.store(false);
      cb.conn_active.store(false);
      const bool listen_closed = close_fd(cb.listen_fd);
      if (!close_accept() && !listen_closed)
        APPL_TRACE_ERROR("uipc_close: error close accept failed ");
    }
  }
}
