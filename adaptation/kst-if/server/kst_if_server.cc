// The control socket: accepts framework clients, binds each to a subsystem
// by the registration handshake, reads their control frames and sends
// frames back on behalf of any daemon thread.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "dtun_api.h"
#include "kst_if_int.h"
#include "plat_log.h"
#include "plat_socket.h"

tKSTIF_CB kst_if_cb;
std::recursive_mutex activeset_mutex;
tKSTIF_OUTBOX kst_if_outbox[KSTIF_MAX_CONNS];

namespace {

// How long a client may take none of the bytes that wait for it.
constexpr int kSendTimeoutMs = 1000;

// Sends made here never wait for a client.
thread_local bool on_server_thread = false;

void put16(UINT8* p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}
UINT16 get16(const UINT8* p) {
  return (UINT16)(p[0] | p[1] << 8);
}

BOOLEAN is_multi(UINT8 s) {
  return (kst_if_cb.sub_cb[s].flags & KSTIF_FLAG_MULTI_CLIENT) != 0;
}

int conn_by_fd(int fd) {
  for (int i = 0; i < KSTIF_MAX_CONNS; i++)
    if (kst_if_cb.conns[i].fd == fd) return i;
  return -1;
}

// ---- Sending control frames (every function named _locked runs under
// the slot's outbox lock) ----

size_t waiting(const tKSTIF_OUTBOX& o) {
  return o.bytes.size() - o.off;
}

void outbox_clear_locked(tKSTIF_OUTBOX& o) {
  std::vector<UINT8>().swap(o.bytes);
  o.off = 0;
  o.queued = o.sent = 0;
  o.cut = false;
}

// Ends a client that does not take its frames; what waits for it is
// dropped. The server thread detaches it at its next read.
void cut_off_locked(int slot, int fd, const char* why) {
  tKSTIF_OUTBOX& o = kst_if_outbox[slot];
  if (o.cut) return;
  KSTIF_ERR("client %d cut off: %s", fd, why);
  o.cut = true;
  o.bytes.clear();
  o.off = 0;
  shutdown(fd, SHUT_RDWR);
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  kst_if_watch_out(fd, false);
}

// Gives the socket what it takes of the waiting bytes, without waiting;
// false when the client is cut off.
bool flush_locked(int slot, int fd) {
  tKSTIF_OUTBOX& o = kst_if_outbox[slot];
  if (o.cut) return false;
  if (waiting(o) == 0) return true;
  while (waiting(o) > 0) {
    ssize_t n = send(fd, o.bytes.data() + o.off, waiting(o), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      cut_off_locked(slot, fd, n < 0 ? strerror(errno) : "nothing sent");
      return false;
    }
    o.off += (size_t)n;
    o.sent += (UINT64)n;
    o.progress_ms = kst_if_now_ms();
  }
  if (waiting(o) == 0) {
    o.bytes.clear();
    o.off = 0;
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    kst_if_watch_out(fd, false);
  }
  return true;
}

// Sends a frame behind the bytes that wait, or at once when none do; what
// the socket does not take of it waits, the whole rest, and the server
// thread is asked to send it when the socket is writable.
bool put_locked(int slot, int fd, const UINT8* f, size_t len) {
  tKSTIF_OUTBOX& o = kst_if_outbox[slot];
  size_t n = 0;
  if (waiting(o) == 0) {
    ssize_t r;
    do {
      r = send(fd, f, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      cut_off_locked(slot, fd, strerror(errno));
      return false;
    }
    if (r > 0) n = (size_t)r;
    o.sent += n;
    o.progress_ms = kst_if_now_ms();
  }
  o.queued += len;
  if (n == len) return true;
  bool first = waiting(o) == 0;
  if (o.off > 0 && o.off >= waiting(o)) {
    o.bytes.erase(o.bytes.begin(), o.bytes.begin() + (long)o.off);
    o.off = 0;
  }
  o.bytes.insert(o.bytes.end(), f + n, f + len);
  if (first) {
    KSTIF_INFO("%zu bytes wait for client %d", len - n, fd);
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    kst_if_watch_out(fd, true);
    if (!on_server_thread) kst_if_wakeup();
  }
  return true;
}

// Off the server thread: waits, with the lock released, until the socket
// takes more, and gives it what it takes. False when the client is cut
// off, or took nothing for the time-out (it is cut off then).
bool wait_writable_locked(std::unique_lock<std::mutex>& lk, int slot, int fd) {
  tKSTIF_OUTBOX& o = kst_if_outbox[slot];
  if (o.cut) return false;
  UINT64 now = kst_if_now_ms(), end = o.progress_ms + kSendTimeoutMs;
  if (now >= end) {
    cut_off_locked(slot, fd, "took nothing in time");
    return false;
  }
  // The close waits for this poll to end, so fd is not reused meanwhile;
  // its shutdown ends the poll at once.
  o.pollers++;
  lk.unlock();
  pollfd p = {fd, POLLOUT, 0};
  poll(&p, 1, (int)(end - now));
  lk.lock();
  if (--o.pollers == 0) o.gone.notify_all();
  return flush_locked(slot, fd);
}

// One whole frame to the client in slot, which held fd at generation gen
// when it was looked up. The server thread never waits for a client: its
// frame may be left waiting behind the others. Another thread waits until
// its frame is out. Returns nullptr then, otherwise why it failed.
const char* conn_send(int slot, int fd, UINT32 gen, const UINT8* f, size_t len) {
  tKSTIF_OUTBOX& o = kst_if_outbox[slot];
  std::unique_lock<std::mutex> lk(o.m);
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    if (kst_if_cb.conns[slot].fd != fd || kst_if_cb.conns[slot].gen != gen) return "client left";
  }
  if (o.cut) return "client cut off";
  bool full = waiting(o) > 0 && waiting(o) + len > KSTIF_OUTBOX_LEN;
  if (on_server_thread) {
    if (full) {
      cut_off_locked(slot, fd, "too many bytes wait for it");
      return "client cut off";
    }
    return put_locked(slot, fd, f, len) ? nullptr : "client cut off";
  }
  while (waiting(o) > 0 && waiting(o) + len > KSTIF_OUTBOX_LEN)
    if (!wait_writable_locked(lk, slot, fd)) return "client cut off";
  if (!put_locked(slot, fd, f, len)) return "client cut off";
  UINT64 end = o.queued;
  while (o.sent < end)
    if (!wait_writable_locked(lk, slot, fd)) return "client cut off";
  return nullptr;
}

bool is_cut(int slot) {
  std::lock_guard<std::mutex> l(kst_if_outbox[slot].m);
  return kst_if_outbox[slot].cut;
}

// On the server thread, which alone closes a connection: the slot still
// holds fd.
void reg_answer(int fd, UINT16 msg_id, UINT16 result) {
  UINT8 f[8];
  put16(f, msg_id);
  put16(f + 2, 4);
  put16(f + 4, KSTIF_SUBSYSTEM_CTRL);
  put16(f + 6, result);
  int slot = conn_by_fd(fd);
  if (slot < 0) return;
  const char* why = conn_send(slot, fd, kst_if_cb.conns[slot].gen, f, sizeof f);
  if (why) KSTIF_ERR("answer failed (%s)", why);
}

void call_ctrl(UINT8 s, int fd, UINT16 msg_id, const UINT8* p, UINT16 len) {
  tKSTIF_CTRL_CBACK* cb;
  int handle;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    cb = kst_if_cb.sub_cb[s].p_ctrl_cb;
    handle = is_multi(s) ? fd : s;
  }
  if (cb) cb(handle, msg_id, p, len);
}

// Stops watching and closes a control connection, dropping what waits
// for it. A sender that waits for this client in a poll is woken at once
// by the shutdown, and the close waits for it to leave the poll, so no
// sender writes to the descriptor once it is reused.
void close_conn(int slot) {
  tKSTIF_CONN* c = &kst_if_cb.conns[slot];
  if (c->fd < 0) return;
  shutdown(c->fd, SHUT_RDWR);
  tKSTIF_OUTBOX& o = kst_if_outbox[slot];
  std::unique_lock<std::mutex> lk(o.m);
  o.cut = true;
  o.gone.wait(lk, [&] { return o.pollers == 0; });
  outbox_clear_locked(o);
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  kst_if_watch_out(c->fd, false);
  kst_if_unwatch_fd(c->fd);
  close(c->fd);
  c->fd = -1;
  c->gen++;
  c->subsystem = KSTIF_CONN_REGISTERING;
  c->have = 0;
  c->discard = 0;
}

// Takes a client off its subsystem, closes it and tells the subsystem.
void detach_client(UINT8 s, int fd) {
  KSTIF_INFO("########  Detached client subsystem (%s) fd %d ######## ", kst_if_sub2str(s), fd);
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_SUBSYS_CB* sc = &kst_if_cb.sub_cb[s];
    if (is_multi(s)) {
      for (int& c : sc->client_fds)
        if (c == fd) {
          c = -1;
          found = true;
        }
      if (!found) {
        KSTIF_ERR("find failed (%d)", fd);
        KSTIF_ERR("invalid ctrl fd %d (sub %d)", fd, s);
      }
    } else if (sc->client_fd == fd) {
      sc->client_fd = -1;
      found = true;
    }
  }
  int slot = conn_by_fd(fd);
  if (slot >= 0) close_conn(slot);
  if (!found) return;  // unregistered meanwhile: nobody to tell
  ws_del_sub_listeners(s);
  INT32 p = fd;
  kst_if_notify_local_event(fd, s, KSTIF_SUBSYSTEM_DETACHED, &p, sizeof p);
}

// The first frame of a connection: registration for one subsystem.
// Returns the answer; 0 attaches the connection.
UINT16 process_new_conn(int slot, UINT16 msg_id, UINT16 subsystem) {
  tKSTIF_CONN* c = &kst_if_cb.conns[slot];
  if (msg_id != KSTIF_REGISTER_SUBSYS_REQ) {
    KSTIF_ERR("error : protocol error [%x]", msg_id);
    return KSTIF_REG_PROTOCOL_ERROR;
  }
  if (subsystem > KSTIF_SUBSYSTEM_MAX) {
    KSTIF_ERR("error : invalid sub system");
    return KSTIF_REG_INVALID_SUBSYS;
  }
  UINT8 s = (UINT8)subsystem;
  bool multi;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_SUBSYS_CB* sc = &kst_if_cb.sub_cb[s];
    if (sc->reg_id == 0) {
      KSTIF_ERR("error : subsystem not registered");
      return KSTIF_REG_NOT_REGISTERED;
    }
    multi = is_multi(s);
    if (multi) {
      int i = 0;
      while (i < KSTIF_MAX_CLIENTS && sc->client_fds[i] != -1) i++;
      if (i == KSTIF_MAX_CLIENTS) {
        KSTIF_ERR("no available handles");
        KSTIF_ERR("error : subsystem busy");
        return KSTIF_REG_BUSY;
      }
      KSTIF_INFO("multiclient index %d", i);
      sc->client_fds[i] = c->fd;
    } else {
      if (sc->client_fd != -1) {
        KSTIF_ERR("error : subsystem busy");
        return KSTIF_REG_BUSY;
      }
      sc->client_fd = c->fd;
    }
    c->subsystem = s;
  }
  KSTIF_INFO("######## Attached client subsystem %s (%d) ######## ", kst_if_sub2str(s), c->fd);
  reg_answer(c->fd, KSTIF_REGISTER_SUBSYS_RSP, KSTIF_REG_DONE);
  if (multi) {
    INT32 p = c->fd;
    kst_if_notify_local_event(c->fd, s, KSTIF_SUBSYSTEM_ATTACHED, &p, sizeof p);
  }
  return KSTIF_REG_DONE;
}

// An unregistration request on an attached connection.
void process_unregister(int fd, UINT16 subsystem) {
  UINT16 result = KSTIF_REG_DONE;
  UINT8 s = (UINT8)subsystem;
  if (subsystem > KSTIF_SUBSYSTEM_MAX) {
    result = KSTIF_REG_INVALID_SUBSYS;
  } else {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    const tKSTIF_SUBSYS_CB* sc = &kst_if_cb.sub_cb[s];
    // Only the client attached to the named subsystem may leave it.
    if (is_multi(s) || sc->client_fd == -1 || sc->client_fd != fd) result = KSTIF_REG_NOT_ATTACHED;
  }
  reg_answer(fd, KSTIF_UNREGISTER_SUBSYS_RSP, result);
  if (result == KSTIF_REG_DONE) detach_client(s, fd);
}

// One whole frame of an attached connection.
void handle_frame(int slot, const UINT8* f, UINT32 body_len) {
  tKSTIF_CONN* c = &kst_if_cb.conns[slot];
  UINT16 msg_id = get16(f);
  UINT16 subsystem = get16(f + 4);
  if (msg_id == KSTIF_UNREGISTER_SUBSYS_REQ) {
    process_unregister(c->fd, subsystem);
    return;
  }
  call_ctrl(c->subsystem, c->fd, msg_id, f + KSTIF_CTRL_HDR_LEN, (UINT16)(body_len - 2));
}

void conn_lost(int slot, const char* why) {
  tKSTIF_CONN* c = &kst_if_cb.conns[slot];
  if (why)
    KSTIF_ERR("failed (%s)", why);
  else
    KSTIF_INFO("socket disconnected.");
  if (c->subsystem == KSTIF_CONN_REGISTERING) {
    KSTIF_ERR("Client registration failed, disconnecting socket... (%d)", c->fd);
    close_conn(slot);
  } else {
    detach_client(c->subsystem, c->fd);
  }
}

void accept_client(void) {
  int fd;
  do {
    fd = accept(kst_if_cb.ctrl_fd, nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    KSTIF_ERR("accept failed (%s)", strerror(errno));
    return;
  }
  KSTIF_INFO("[CTRL] Client connected (%d)", fd);
  uid_t uid = (uid_t)-1;
  if (plat_socket_peer_uid(fd, &uid) < 0 || uid != plat_framework_uid()) {
    KSTIF_ERR("client of uid %d refused: only uid %d may connect", (int)uid,
              (int)plat_framework_uid());
    close(fd);
    return;
  }
  if (fd >= FD_SETSIZE) {
    KSTIF_ERR("descriptor %d cannot be watched, client refused", fd);
    close(fd);
    return;
  }
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  int slot = conn_by_fd(-1);
  if (slot < 0) {
    KSTIF_ERR("too many connections, client refused (%d)", fd);
    close(fd);
    return;
  }
  tKSTIF_CONN* c = &kst_if_cb.conns[slot];
  c->fd = fd;
  c->subsystem = KSTIF_CONN_REGISTERING;
  c->have = 0;
  c->discard = 0;
  c->deadline_ms = kst_if_now_ms() + kst_if_cb.reg_timeout_ms;
  kst_if_watch_fd(fd);
}

// Registering connections that sent nothing whole in time are dropped,
// clients that took none of the bytes waiting for them in time are cut
// off; returns the wait until the next deadline (-1: none).
int expire_deadlines(void) {
  UINT64 now = kst_if_now_ms();
  int wait = -1;
  auto until = [&](UINT64 end) {
    int left = (int)(end - now);
    if (wait < 0 || left < wait) wait = left;
  };
  for (int i = 0; i < KSTIF_MAX_CONNS; i++) {
    tKSTIF_CONN* c = &kst_if_cb.conns[i];
    if (c->fd < 0) continue;
    if (c->subsystem == KSTIF_CONN_REGISTERING) {
      if (c->deadline_ms <= now) {
        KSTIF_ERR("no registration within %u ms", kst_if_cb.reg_timeout_ms);
        KSTIF_ERR("Client registration failed, disconnecting socket... (%d)", c->fd);
        close_conn(i);
        continue;
      }
      until(c->deadline_ms);
    }
    tKSTIF_OUTBOX& o = kst_if_outbox[i];
    std::lock_guard<std::mutex> l(o.m);
    if (o.cut || waiting(o) == 0) continue;
    UINT64 end = o.progress_ms + kSendTimeoutMs;
    if (end <= now)
      cut_off_locked(i, c->fd, "took nothing in time");
    else
      until(end);
  }
  return wait;
}

// Gives the control sockets the last wait found writable what waits for
// them; the data channels' writable notices are not theirs.
void flush_conns(void) {
  for (int i = 0; i < KSTIF_MAX_CONNS; i++) {
    int fd = kst_if_cb.conns[i].fd;
    if (fd < 0 || !FD_ISSET(fd, &kst_if_cb.wready_set)) continue;
    FD_CLR(fd, &kst_if_cb.wready_set);
    std::lock_guard<std::mutex> l(kst_if_outbox[i].m);
    flush_locked(i, fd);
  }
}

void close_all_clients(void) {
  KSTIF_INFO("Closing all open sockets");
  wrp_close_all();
  for (int i = 0; i < KSTIF_MAX_CONNS; i++) {
    tKSTIF_CONN* c = &kst_if_cb.conns[i];
    if (c->fd < 0) continue;
    if (c->subsystem == KSTIF_CONN_REGISTERING)
      close_conn(i);
    else
      detach_client(c->subsystem, c->fd);
  }
}

// The watched set is mirrored in an epoll set, which wakes the server
// thread sooner than a select over it. A descriptor epoll refuses (a
// regular file) is watched by a poll over the whole set instead, as long as
// one is watched; so is everything when there is no epoll set.
int epoll_fd = -1;  // made by a reset, before any descriptor is watched
fd_set poll_only;   // under activeset_mutex
std::atomic<int> n_poll_only{0};

// Waits as select on the watched sets would: the ready descriptors become
// the read set and the writable ones the write-ready set; returns their
// number, 0 at the time-out, -1 on an error.
int wait_watched(int wait_ms) {
  int n_ready = 0;
  if (epoll_fd >= 0 && n_poll_only == 0) {
    epoll_event ev[64];
    n_ready = epoll_wait(epoll_fd, ev, 64, wait_ms);
    if (n_ready <= 0) return n_ready;
    FD_ZERO(&kst_if_cb.read_set);
    FD_ZERO(&kst_if_cb.wready_set);
    for (int i = 0; i < n_ready; i++) {
      int fd = ev[i].data.fd;
      if (ev[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP))
        FD_SET(fd, &kst_if_cb.read_set);
      if (ev[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) FD_SET(fd, &kst_if_cb.wready_set);
    }
    return n_ready;
  }
  static pollfd pfds[FD_SETSIZE];
  nfds_t n = 0;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    for (int fd = 0; fd <= kst_if_cb.max_fd; fd++) {
      short e = (short)((FD_ISSET(fd, &kst_if_cb.active_set) ? POLLIN : 0) |
                        (FD_ISSET(fd, &kst_if_cb.write_set) ? POLLOUT : 0));
      if (e) pfds[n++] = {fd, e, 0};
    }
  }
  n_ready = poll(pfds, n, wait_ms);
  if (n_ready <= 0) return n_ready;
  FD_ZERO(&kst_if_cb.read_set);
  FD_ZERO(&kst_if_cb.wready_set);
  for (nfds_t i = 0; i < n; i++) {
    short r = pfds[i].revents;
    if ((r & ~POLLOUT) && (pfds[i].events & POLLIN)) FD_SET(pfds[i].fd, &kst_if_cb.read_set);
    if ((r & (POLLOUT | POLLHUP | POLLERR)) && (pfds[i].events & POLLOUT))
      FD_SET(pfds[i].fd, &kst_if_cb.wready_set);
  }
  return n_ready;
}

void* main_server_thread(void*) {
  if (kst_if_cb.state == KSTIF_ST_STOPPING) {
    KSTIF_INFO("KST-IF server start cancelled");
    return nullptr;
  }
  kst_if_cb.state = KSTIF_ST_RUNNING;
  on_server_thread = true;
  while (kst_if_cb.state == KSTIF_ST_RUNNING) {
    int wait_ms = expire_deadlines();
    int r = wait_watched(wait_ms);
    if (r == 0) continue;
    if (r < 0) {
      if (errno != EINTR) KSTIF_ERR("select err %s", strerror(errno));
      continue;
    }
    int sig = kst_if_cb.signal_fds[0];
    if (sig >= 0 && FD_ISSET(sig, &kst_if_cb.read_set)) {
      UINT8 b;
      if (recv(sig, &b, 1, MSG_DONTWAIT) < 0 && errno != EAGAIN)
        KSTIF_ERR("wake-up read failed (%s)", strerror(errno));
      if (kst_if_cb.state != KSTIF_ST_RUNNING) {
        KSTIF_INFO("main_server_thread: bt shutdown while waiting for select");
        break;
      }
    }
    if (FD_ISSET(kst_if_cb.ctrl_fd, &kst_if_cb.read_set)) {
      accept_client();
      continue;
    }
    flush_conns();
    wrp_monitor_data_fds();
    // Attached connections by subsystem id and client slot, then those a
    // subsystem let go of (its unregistration ended them), then the
    // registering ones, so a client that left in this pass is detached
    // before its successor asks for its place.
    bool served[KSTIF_MAX_CONNS] = {};
    auto serve = [&](int slot) {
      const tKSTIF_CONN* c = &kst_if_cb.conns[slot];
      if (served[slot] || c->fd < 0 || !FD_ISSET(c->fd, &kst_if_cb.read_set)) return;
      served[slot] = true;
      kst_ifs_serve_conn(slot);
    };
    // The clients of every subsystem taken at once: one lock per pass.
    struct {
      UINT8 s;
      int fd;
    } clients[KSTIF_SUBSYSTEM_COUNT * KSTIF_MAX_CLIENTS];
    int n_clients = 0;
    {
      std::lock_guard<std::recursive_mutex> g(activeset_mutex);
      for (UINT8 s = 0; s < KSTIF_SUBSYSTEM_COUNT; s++) {
        const tKSTIF_SUBSYS_CB* sc = &kst_if_cb.sub_cb[s];
        if (is_multi(s)) {
          for (int fd : sc->client_fds)
            if (fd >= 0) clients[n_clients++] = {s, fd};
        } else if (sc->client_fd >= 0) {
          clients[n_clients++] = {s, sc->client_fd};
        }
      }
    }
    for (int k = 0; k < n_clients; k++) {
      int slot = conn_by_fd(clients[k].fd);
      if (slot >= 0 && kst_if_cb.conns[slot].subsystem == clients[k].s) serve(slot);
    }
    for (int pass = 0; pass < 2; pass++)
      for (int i = 0; i < KSTIF_MAX_CONNS; i++)
        if ((kst_if_cb.conns[i].subsystem == KSTIF_CONN_REGISTERING) == (pass == 1)) serve(i);
  }
  close_all_clients();
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    kst_if_unwatch_fd(kst_if_cb.ctrl_fd);
    close(kst_if_cb.ctrl_fd);
    kst_if_cb.ctrl_fd = -1;
  }
  kst_if_cb.state = KSTIF_ST_NOT_STARTED;
  KSTIF_INFO("KST-IF server thread terminating...");
  return nullptr;
}

int kst_if_ctrl_listen(void) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (fd >= FD_SETSIZE || wrp_sock_listen_on(fd, KSTIF_CTRL_PORT) != 0) {
    int e = fd >= FD_SETSIZE ? EMFILE : errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

static bool log_quiet;
void kst_if_set_log_quiet(bool quiet) {
  log_quiet = quiet;
}

bool kst_if_log_on(bool error) {
  return !log_quiet && plat_log_enabled(error ? ANDROID_LOG_ERROR : ANDROID_LOG_INFO);
}

// Lines below the log level cost nothing: no formatting, no write.
void kst_if_log(bool error, const char* fn, const char* fmt, ...) {
  if (!kst_if_log_on(error)) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (error) {
    fprintf(stderr, "##### ERROR : %s:  %s #####\n", fn, text);
  } else {
    fprintf(stdout, "%s: %s\n", fn, text);
    fflush(stdout);
  }
}

UINT64 kst_if_now_ms(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (UINT64)ts.tv_sec * 1000 + (UINT64)ts.tv_nsec / 1000000;
}

void kst_if_set_reg_timeout_ms(UINT32 ms) {
  kst_if_cb.reg_timeout_ms = ms;
}

void kst_if_wakeup(void) {
  int fd = kst_if_cb.signal_fds[1];
  if (fd < 0) return;
  UINT8 one = 1;
  if (send(fd, &one, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
    KSTIF_ERR("wake-up failed (%s)", strerror(errno));
}

namespace {
// Mirrors a descriptor's read and write interests into the epoll set; one
// epoll refuses (a regular file) is polled instead while watched at all.
fd_set in_epoll;  // under activeset_mutex
void sync_watch(int fd) {
  UINT32 want = (FD_ISSET(fd, &kst_if_cb.active_set) ? (UINT32)EPOLLIN : 0u) |
                (FD_ISSET(fd, &kst_if_cb.write_set) ? (UINT32)EPOLLOUT : 0u);
  if (FD_ISSET(fd, &poll_only)) {
    if (!want) {
      FD_CLR(fd, &poll_only);
      n_poll_only--;
    }
    return;
  }
  if (epoll_fd < 0) return;
  bool had = FD_ISSET(fd, &in_epoll);
  if (!want) {
    if (had) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    FD_CLR(fd, &in_epoll);
    return;
  }
  epoll_event e = {};
  e.events = want;
  e.data.fd = fd;
  if (epoll_ctl(epoll_fd, had ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e) == 0) {
    FD_SET(fd, &in_epoll);
  } else if (!had && errno != EEXIST) {
    FD_SET(fd, &poll_only);
    n_poll_only++;
  }
}
}  // namespace

void kst_if_watch_fd(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  FD_SET(fd, &kst_if_cb.active_set);
  if (fd > kst_if_cb.max_fd) kst_if_cb.max_fd = fd;
  sync_watch(fd);
}

void kst_if_unwatch_fd(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  FD_CLR(fd, &kst_if_cb.active_set);
  sync_watch(fd);
}

void kst_if_watch_out(int fd, bool on) {
  if (fd < 0 || fd >= FD_SETSIZE || on == (bool)FD_ISSET(fd, &kst_if_cb.write_set)) return;
  if (on) {
    FD_SET(fd, &kst_if_cb.write_set);
    if (fd > kst_if_cb.max_fd) kst_if_cb.max_fd = fd;
  } else {
    FD_CLR(fd, &kst_if_cb.write_set);
  }
  sync_watch(fd);
}

BOOLEAN kst_if_valid_subsys(UINT8 subsystem, const char* fn) {
  if (subsystem <= KSTIF_SUBSYSTEM_MAX) return TRUE;
  KSTIF_ERR("%s :: invalid subsystem [%d]", fn, subsystem);
  return FALSE;
}

BOOLEAN kst_if_parse_head(const UINT8* p, UINT16* p_msg_id, UINT16* p_len) {
  *p_msg_id = get16(p);
  *p_len = get16(p + 2);
  return *p_len >= 2;
}

// One read of whatever the connection has (up to a buffer), then every
// whole frame in it, in order; a partial frame waits in the buffer for the
// next read. A registering connection's first frame is its registration;
// an over-long frame is cut to the limit and the rest skipped.
void kst_ifs_serve_conn(int slot) {
  tKSTIF_CONN* c = &kst_if_cb.conns[slot];
  if (c->fd < 0) return;
  // Whoever feeds a connection stands for the server thread.
  struct Serving {
    bool was = on_server_thread;
    Serving() { on_server_thread = true; }
    ~Serving() { on_server_thread = was; }
  } serving;
  // What a cut-off client still sent is not handled: it is detached.
  if (is_cut(slot)) {
    conn_lost(slot, "cut off");
    return;
  }
  ssize_t n;
  do {
    n = recv(c->fd, c->buf + c->have, sizeof c->buf - c->have, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    conn_lost(slot, n < 0 ? strerror(errno) : nullptr);
    return;
  }
  UINT32 end = c->have + (UINT32)n, off = 0;
  for (;;) {
    UINT32 left = end - off;
    if (c->discard > 0) {
      UINT32 k = c->discard < left ? c->discard : left;
      c->discard -= k;
      off += k;
      if (c->discard > 0) break;
      continue;
    }
    if (left < KSTIF_CTRL_HEAD_LEN) break;
    const UINT8* f = c->buf + off;
    UINT16 msg_id, len;
    if (!kst_if_parse_head(f, &msg_id, &len)) {
      KSTIF_ERR("length %d below the subsystem field, client dropped (%d)", len, c->fd);
      if (c->subsystem == KSTIF_CONN_REGISTERING) {
        reg_answer(c->fd, KSTIF_REGISTER_SUBSYS_RSP, KSTIF_REG_PROTOCOL_ERROR);
        conn_lost(slot, "bad length");
      } else {
        detach_client(c->subsystem, c->fd);
      }
      return;
    }
    UINT32 body = len > KSTIF_MAX_BODY_LEN ? KSTIF_MAX_BODY_LEN : len;
    if (left < KSTIF_CTRL_HEAD_LEN + body) break;
    // A whole frame (or its first 4112 body bytes).
    off += KSTIF_CTRL_HEAD_LEN + body;
    if (len > KSTIF_MAX_BODY_LEN) {
      KSTIF_ERR("[KST_IFS] ERROR rx pkt size too big, truncate data (%d out of %d)",
                len - KSTIF_MAX_BODY_LEN, len);
      c->discard = len - KSTIF_MAX_BODY_LEN;
    }
    if (c->subsystem == KSTIF_CONN_REGISTERING) {
      UINT16 r = process_new_conn(slot, msg_id, get16(f + 4));
      if (r != KSTIF_REG_DONE) {
        reg_answer(c->fd, KSTIF_REGISTER_SUBSYS_RSP, r);
        KSTIF_ERR("Client registration failed, disconnecting socket... (%d)", c->fd);
        close_conn(slot);
        return;
      }
    } else {
      // Handled from a copy: the callback may close this connection.
      static UINT8 frame[KSTIF_MAX_FRAME_LEN];
      memcpy(frame, f, KSTIF_CTRL_HEAD_LEN + body);
      handle_frame(slot, frame, body);
    }
    if (c->fd < 0) return;  // closed meanwhile: the rest goes with it
    if (is_cut(slot)) {
      conn_lost(slot, "cut off");
      return;
    }
  }
  // Keep the start of the next frame.
  c->have = end - off;
  if (c->have && off) memmove(c->buf, c->buf + off, c->have);
}

// Channel records, descriptor sets, the wake-up pair, subsystems and
// connections as a start finds them.
void kst_if_reset(void) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  wrp_sock_init();
  FD_ZERO(&kst_if_cb.active_set);
  FD_ZERO(&kst_if_cb.read_set);
  FD_ZERO(&kst_if_cb.write_set);
  FD_ZERO(&kst_if_cb.wready_set);
  FD_ZERO(&poll_only);
  FD_ZERO(&in_epoll);
  n_poll_only = 0;
  if (epoll_fd >= 0) close(epoll_fd);
  epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) KSTIF_ERR("epoll_create1 failed: %s", strerror(errno));
  if (kst_if_cb.reg_timeout_ms == 0) kst_if_cb.reg_timeout_ms = KSTIF_REG_TIMEOUT_MS;
  // The wake-up pair is made once and kept for later starts.
  static bool pair_made = false;
  if (!pair_made) {
    kst_if_cb.signal_fds[0] = kst_if_cb.signal_fds[1] = -1;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, kst_if_cb.signal_fds) < 0) {
      KSTIF_ERR("create_signal_sockets:socketpair failed: %s", strerror(errno));
      kst_if_cb.signal_fds[0] = kst_if_cb.signal_fds[1] = -1;
    } else {
      pair_made = true;
    }
  }
  kst_if_cb.max_fd = -1;
  kst_if_watch_fd(kst_if_cb.signal_fds[0]);
  for (auto& sc : kst_if_cb.sub_cb) {
    sc.client_fd = -1;
    for (int& f : sc.client_fds) f = -1;
    sc.flags = 0;
    sc.reg_id = 0;
    sc.p_data_cb = nullptr;
    sc.p_ctrl_cb = nullptr;
  }
  for (auto& c : kst_if_cb.conns) {
    c.fd = -1;
    c.subsystem = KSTIF_CONN_REGISTERING;
    c.have = c.discard = 0;
  }
  // No sender runs before a start; their locks come before the mutex held here.
  for (auto& o : kst_if_outbox) outbox_clear_locked(o);
}

int KST_IF_ServerInit(void) {
  if (kst_if_cb.state != KSTIF_ST_NOT_STARTED) return KSTIF_SERVER_STARTED_ALREADY;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    // A retry after a failed start keeps what registered in between.
    static bool last_start_failed = false;
    if (!last_start_failed) kst_if_reset();
    // The control socket is opened here, so a failure reaches the caller.
    kst_if_cb.ctrl_fd = kst_if_ctrl_listen();
    last_start_failed = kst_if_cb.ctrl_fd < 0;
    if (last_start_failed) {
      KSTIF_ERR("critical error :: main ctrl channel listen failed: %s", strerror(errno));
      return 1;
    }
    kst_if_watch_fd(kst_if_cb.ctrl_fd);
  }
  kst_if_cb.state = KSTIF_ST_STARTING;
  int e = pthread_create(&kst_if_cb.server_thread_id, nullptr, main_server_thread, nullptr);
  if (e != 0) {
    KSTIF_ERR("pthread_create : %s", strerror(e));
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    close(kst_if_cb.ctrl_fd);
    kst_if_cb.ctrl_fd = -1;
    kst_if_cb.state = KSTIF_ST_NOT_STARTED;
    return 1;
  }
  return 0;
}

int KST_IF_ServerShutdown(void) {
  if (kst_if_cb.state != KSTIF_ST_RUNNING && kst_if_cb.state != KSTIF_ST_STARTING) {
    KSTIF_INFO("KST-IF server never started, ignore shutdown request");
    return 1;
  }
  kst_if_cb.state = KSTIF_ST_STOPPING;
  kst_if_wakeup();
  KSTIF_INFO("KST-IF Server shutting down...");
  if (pthread_join(kst_if_cb.server_thread_id, nullptr) != 0)
    KSTIF_ERR("Failed to join main_server_thread");
  // A thread that never ran leaves the control socket behind.
  if (kst_if_cb.ctrl_fd >= 0) {
    close(kst_if_cb.ctrl_fd);
    kst_if_cb.ctrl_fd = -1;
  }
  kst_if_cb.state = KSTIF_ST_NOT_STARTED;
  KSTIF_INFO("KST-IF Server shutdown complete.");
  dtun_server_stop();
  return 0;
}

static int register_subsys(UINT8 subsystem, BOOLEAN multi, tKSTIF_DATA_CBACK* p_data_cb,
                           tKSTIF_CTRL_CBACK* p_ctrl_cb) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  tKSTIF_SUBSYS_CB* sc = &kst_if_cb.sub_cb[subsystem];
  if (sc->reg_id != 0) {
    KSTIF_ERR("register failed");
    return 1;
  }
  sc->client_fd = -1;
  for (int& f : sc->client_fds) f = -1;
  sc->flags = multi ? KSTIF_FLAG_MULTI_CLIENT : 0;
  sc->reg_id = subsystem;
  sc->p_data_cb = p_data_cb;
  sc->p_ctrl_cb = p_ctrl_cb;
  KSTIF_INFO("Registered subsystem [%s]", kst_if_sub2str(subsystem));
  return 0;
}

int KST_IF_RegisterSubSystem(int* p_handle, UINT8 subsystem, tKSTIF_DATA_CBACK* p_data_cb,
                             tKSTIF_CTRL_CBACK* p_ctrl_cb) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return 1;
  int r = register_subsys(subsystem, FALSE, p_data_cb, p_ctrl_cb);
  if (r == 0 && p_handle) *p_handle = subsystem;
  return r;
}

int KST_IF_RegisterSubSystemMultiClnt(UINT8 subsystem, tKSTIF_DATA_CBACK* p_data_cb,
                                      tKSTIF_CTRL_CBACK* p_ctrl_cb) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return 1;
  return register_subsys(subsystem, TRUE, p_data_cb, p_ctrl_cb);
}

int KST_IF_UnregisterSubSystem(UINT8 subsystem) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return 1;
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  tKSTIF_SUBSYS_CB* sc = &kst_if_cb.sub_cb[subsystem];
  KSTIF_INFO("Unregistered subsystem [%s]", kst_if_sub2str(subsystem));
  if (!sc->p_data_cb && !sc->p_ctrl_cb) {
    KSTIF_ERR("unregister failed");
    return 1;
  }
  // Clients still attached would stay watched but never read: end them;
  // the server thread closes them when it reads the end of stream.
  if (sc->client_fd >= 0) shutdown(sc->client_fd, SHUT_RDWR);
  for (int fd : sc->client_fds)
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  sc->client_fd = -1;
  for (int& f : sc->client_fds) f = -1;
  sc->flags = 0;
  sc->reg_id = 0;
  sc->p_data_cb = nullptr;
  sc->p_ctrl_cb = nullptr;
  return 0;
}

int KST_IF_CtrlSend(int handle, UINT8 subsystem, UINT16 msg_id, const UINT8* p_params, UINT16 len) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return 1;
  if (len > KSTIF_MAX_PARAM_LEN || (len > 0 && !p_params)) {
    KSTIF_ERR("%d parameter bytes refused (at most %d)", len, KSTIF_MAX_PARAM_LEN);
    return 1;
  }
  UINT8 frame[KSTIF_MAX_FRAME_LEN];
  put16(frame, msg_id);
  put16(frame + 2, (UINT16)(len + 2));
  put16(frame + 4, subsystem);
  if (len) memcpy(frame + KSTIF_CTRL_HDR_LEN, p_params, len);

  int fd = -1, slot = -1;
  UINT32 gen = 0;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    if (is_multi(subsystem)) {
      // Only a descriptor of one of this subsystem's clients.
      for (int c : kst_if_cb.sub_cb[subsystem].client_fds)
        if (c >= 0 && c == handle) fd = c;
    } else if (handle > 0 && handle <= KSTIF_SUBSYSTEM_MAX && kst_if_cb.sub_cb[handle].reg_id) {
      // Only a registered subsystem's client: before that the slot holds
      // no descriptor (0 would be standard input).
      fd = kst_if_cb.sub_cb[handle].client_fd;
    }
    if (fd >= 0) slot = conn_by_fd(fd);
    if (slot >= 0) gen = kst_if_cb.conns[slot].gen;
  }
  KSTIF_INFO("[KST_IFS CTRL] send %s (%s) %d pbytes (hdl %d)", dump_msg_id(msg_id),
             kst_if_sub2str(subsystem), len, fd);
  if (slot < 0) {
    KSTIF_ERR("failed : %s (%d)", "no client attached", handle);
    return 1;
  }
  // Only this client's lock, never held while it waits: a client that
  // does not read holds up the senders to itself alone, until its time-out.
  const char* why = conn_send(slot, fd, gen, frame, KSTIF_CTRL_HDR_LEN + len);
  if (why) {
    KSTIF_ERR("failed : %s (%d)", why, fd);
    return 1;
  }
  return 0;
}

int KST_IF_SendMsgNoParams(int handle, UINT8 subsystem, UINT16 msg_id) {
  return KST_IF_CtrlSend(handle, subsystem, msg_id, nullptr, 0);
}

static int send_addr_u16(int handle, UINT8 s, UINT16 id, const BD_ADDR a, UINT16 v) {
  UINT8 p[8];
  memcpy(p, a, BD_ADDR_LEN);
  put16(p + 6, v);
  return KST_IF_CtrlSend(handle, s, id, p, sizeof p);
}
static int send_u16_pair(int handle, UINT8 s, UINT16 id, UINT16 a, UINT16 b, UINT16 len) {
  UINT8 p[8] = {};
  put16(p, a);
  put16(p + 2, b);
  return KST_IF_CtrlSend(handle, s, id, p, len);
}

int KSTIF_AG_ConnectReq(int handle, const BD_ADDR bd_addr, UINT16 value) {
  return send_addr_u16(handle, KSTIF_SUBSYSTEM_AG, KSTIF_CONNECT_REQ, bd_addr, value);
}
int KSTIF_AG_ConnectRsp(int handle, UINT16 a, UINT16 b) {
  return send_u16_pair(handle, KSTIF_SUBSYSTEM_AG, KSTIF_CONNECT_RSP, a, b, 4);
}
int KSTIF_AG_ConnectInd(int handle, const BD_ADDR bd_addr, UINT16 channel) {
  return send_addr_u16(handle, KSTIF_SUBSYSTEM_AG, KSTIF_CONNECT_IND, bd_addr, channel);
}
int KSTIF_AG_DisconnectRsp(int handle, UINT16 status) {
  return send_u16_pair(handle, KSTIF_SUBSYSTEM_AG, KSTIF_DISCONNECT_RSP, status, 0, 8);
}
int KSTIF_AG_DisconnectInd(int handle, UINT16 reason) {
  return send_u16_pair(handle, KSTIF_SUBSYSTEM_AG, KSTIF_DISCONNECT_IND, reason, 0, 8);
}
int KSTIF_SCO_ConnectRsp(int handle, UINT16 a, UINT16 b) {
  return send_u16_pair(handle, KSTIF_SUBSYSTEM_SCO, KSTIF_CONNECT_RSP, a, b, 4);
}
int KSTIF_ConnectRsp(int handle, UINT8 subsystem, UINT16 a, UINT16 b) {
  return send_u16_pair(handle, subsystem, KSTIF_CONNECT_RSP, a, b, 4);
}

void kst_if_notify_local_event(int handle, UINT8 subsystem, UINT16 msg_id, const void* p_params,
                               UINT16 len) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return;
  KSTIF_INFO("Notify local event %s", dump_msg_id(msg_id));
  kst_if_wakeup();
  tKSTIF_CTRL_CBACK* cb;
  tKSTIF_DATA_CBACK* dcb;
  BOOLEAN multi;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    cb = kst_if_cb.sub_cb[subsystem].p_ctrl_cb;
    dcb = kst_if_cb.sub_cb[subsystem].p_data_cb;
    multi = is_multi(subsystem);
  }
  if (cb) cb(multi ? handle : subsystem, msg_id, (const UINT8*)p_params, len);
  if (msg_id == KSTIF_DATA_CHAN_IND && dcb && len >= sizeof(tKSTIF_DATA_CHAN_PARAMS)) {
    tKSTIF_DATA_CHAN_PARAMS d;
    memcpy(&d, p_params, sizeof d);
    wrp_activate_channel(subsystem, d.handle);
  }
}
