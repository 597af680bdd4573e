// Data channels: listeners the framework connects to, outgoing channels to
// its listeners and adopted descriptors, read by the server thread.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kst_if_int.h"
#include "plat_socket.h"

namespace {

// Stored in the sub field by wrp_wsock_free and replaced in wrp_sock_create. Whether a record is
// taken is decided by in_use, not by this value.
#define KSTIF_SUB_FREE KSTIF_SUBSYSTEM_COUNT

// A channel's port is its subsystem's base plus the sub port, so AG sub port 2 is 9007 + 2 = 9009.
// wrp_getport adds the base and wrp_getsubport takes it off again, so both must read the same
// table.
struct PortBase {
  UINT8 subsystem;
  int base;
};
constexpr PortBase kPortBase[] = {
    {KSTIF_SUBSYSTEM_DTUN, 9001}, {KSTIF_SUBSYSTEM_SPP, 9002},  {KSTIF_SUBSYSTEM_AG, 9007},
    {KSTIF_SUBSYSTEM_AV, 9038},   {KSTIF_SUBSYSTEM_FM, 9039},   {KSTIF_SUBSYSTEM_SCO, 9040},
    {KSTIF_SUBSYSTEM_PBS, 9041},  {KSTIF_SUBSYSTEM_FTPS, 9042}, {KSTIF_SUBSYSTEM_DUN, 9043},
    {KSTIF_SUBSYSTEM_HH, 9046},   {KSTIF_SUBSYSTEM_TEST, 9047}, {KSTIF_SUBSYSTEM_SAPS, 9048},
    {KSTIF_SUBSYSTEM_BTS, 9049},  {KSTIF_SUBSYSTEM_AVRC, 9114},
};

// Gives -1 for a subsystem without a row; wrp_getport and wrp_getsubport turn that into
// KSTIF_NO_PORT.
int port_base(UINT8 subsystem) {
  for (const auto& b : kPortBase)
    if (b.subsystem == subsystem) return b.base;
  return -1;
}

tKSTIF_WSOCK* listen_head() {
  return &kst_if_cb.ws_listen_list;
}
tKSTIF_WSOCK* active_head() {
  return &kst_if_cb.ws_data_list;
}

// The list is circular, so even the last record has a non-null next link: it points back at the
// head. A null link therefore means "not on the list", which holds because link_del and
// wrp_wsock_free clear the links.
bool on_active(const tKSTIF_WSOCK* w) {
  return w->p_next_active != nullptr;
}
bool on_listen(const tKSTIF_WSOCK* w) {
  return w->p_next_listen != nullptr;
}

// The two circular lists share their link code: each record has one pair
// of links per list.
typedef tKSTIF_WSOCK* tKSTIF_WSOCK::*tLINK;
// Inserts before the head, which is the tail of the list. The old tail is read from h->prev, so
// that link must be overwritten last. On an empty list h->prev is h itself, and the third step
// then sets the head's own next link.
void link_add(tKSTIF_WSOCK* h, tKSTIF_WSOCK* w, tLINK next, tLINK prev) {
  w->*next = h;
  w->*prev = h->*prev;
  (h->*prev)->*next = w;
  h->*prev = w;
}
// Follows both links without a check, so the record must be on the list. Clearing them afterwards
// is what makes on_active or on_listen report false.
void link_del(tKSTIF_WSOCK* w, tLINK next, tLINK prev) {
  (w->*prev)->*next = w->*next;
  (w->*next)->*prev = w->*prev;
  w->*next = w->*prev = nullptr;
}

// The caller holds activeset_mutex and has already set data_fd, since the descriptor is watched
// here. Adding a record twice would corrupt the links, hence the early return.
void wrp_add_to_active_set(tKSTIF_WSOCK* w) {
  if (on_active(w)) return;
  KSTIF_INFO("add wsock %d to active list [%x]", w->data_fd, w->port);
  link_add(active_head(), w, &tKSTIF_WSOCK::p_next_active, &tKSTIF_WSOCK::p_prev_active);
  kst_if_watch_fd(w->data_fd);
}

// Stops reading only: the descriptor stays open and the record stays in use, so KST_IF_SetupRxFlow
// can turn a channel off and later on again.
void wrp_remove_active_set(tKSTIF_WSOCK* w) {
  if (!on_active(w)) {
    KSTIF_INFO("wrp_remove_active_set : %d not in list", w->data_fd);
    return;
  }
  KSTIF_INFO("delete wsock %d from active list [%x]", w->data_fd, w->port);
  link_del(w, &tKSTIF_WSOCK::p_next_active, &tKSTIF_WSOCK::p_prev_active);
  kst_if_unwatch_fd(w->data_fd);
}

void ws_listener_add(tKSTIF_WSOCK* w) {
  if (on_listen(w)) return;
  link_add(listen_head(), w, &tKSTIF_WSOCK::p_next_listen, &tKSTIF_WSOCK::p_prev_listen);
  kst_if_watch_fd(w->listen_fd);
}

// Closes the listen descriptor but keeps the record and its data descriptor, so a channel accepted
// on this listener survives. The descriptor is unwatched before the close, because its number may
// be handed out again straight after. A record that is not on the list is left untouched,
// listen_fd included.
void ws_listener_del(tKSTIF_WSOCK* w) {
  if (!on_listen(w)) return;
  link_del(w, &tKSTIF_WSOCK::p_next_listen, &tKSTIF_WSOCK::p_prev_listen);
  if (w->listen_fd >= 0) {
    kst_if_unwatch_fd(w->listen_fd);
    close(w->listen_fd);
    w->listen_fd = -1;
  }
}

// Keeps the record and the table by descriptor in step; wrp_find_wsock relies on both agreeing.
// The range check guards the table index.
void set_data_fd(tKSTIF_WSOCK* w, int fd) {
  w->data_fd = fd;
  if (fd >= 0 && fd < FD_SETSIZE) kst_if_cb.wsock_by_fd[fd] = w;
}

// Resets the record without closing or unlinking anything. Descriptors must be closed and the
// record taken off both lists first, or the neighbours would still point at it after the memset
// wipes its links.
void wrp_wsock_free(tKSTIF_WSOCK* w) {
  // The table entry is cleared only if it still names this record, so an entry that belongs to
  // another channel under the same number is kept.
  if (w->data_fd >= 0 && w->data_fd < FD_SETSIZE && kst_if_cb.wsock_by_fd[w->data_fd] == w)
    kst_if_cb.wsock_by_fd[w->data_fd] = nullptr;
  memset(w, 0, sizeof *w);
  w->owner = -1;
  // Zero is a valid descriptor, so the zeroed fields need an explicit -1 to mean "none".
  w->data_fd = -1;
  w->listen_fd = -1;
  w->name = "";
  w->sub = KSTIF_SUB_FREE;
  w->rx_flow = 1;
}

// A handle is simply the data descriptor. The entry must be in use and still carry the same
// number, so a stale entry gives null. The caller holds activeset_mutex, and the pointer is good
// only while it does.
tKSTIF_WSOCK* wrp_find_wsock(int handle) {
  if (handle < 0) {
    KSTIF_INFO("invalid hdl %d", handle);
    return nullptr;
  }
  if (handle >= FD_SETSIZE) return nullptr;  // never taken as a channel
  tKSTIF_WSOCK* w = kst_if_cb.wsock_by_fd[handle];
  return w && w->in_use && w->data_fd == handle ? w : nullptr;
}

// Returns the first record in use with the port, whether it is still listening or already
// connected, because accepting a connection does not change the port. The subsystem indexes the
// table unchecked, so the public functions validate it beforehand.
tKSTIF_WSOCK* wrp_find_wsock_by_port(UINT8 subsystem, int port) {
  for (auto& w : kst_if_cb.wcb_main[subsystem])
    if (w.in_use && w.port == port) return &w;
  return nullptr;
}

// Takes the first free record of the subsystem; with listen set, opens a
// stream socket as its listen descriptor, else as its data descriptor.
tKSTIF_WSOCK* wrp_sock_create(UINT8 subsystem, int owner, int port, bool listen, bool open_socket) {
  for (auto& w : kst_if_cb.wcb_main[subsystem]) {
    if (w.in_use) continue;
    // Wipes what an earlier channel left, so the record starts with receive flow on, no dedicated
    // buffer and no waiting send.
    wrp_wsock_free(&w);
    w.in_use = 1;
    w.owner = owner;
    w.subsystem = subsystem;
    w.sub = subsystem;
    w.port = port;
    w.name = KSTIF_SOCKET_BASE;
    // For an adopted descriptor both descriptors are still -1 here; KST_IF_AttachExtFd fills in
    // the data descriptor.
    if (!open_socket) return &w;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Descriptors from FD_SETSIZE up cannot be held in an fd_set or in wsock_by_fd, so such a
    // socket is closed and the record given back.
    if (fd < 0 || fd >= FD_SETSIZE) {
      KSTIF_ERR("socket create failed %s", fd < 0 ? strerror(errno) : "descriptor above 1023");
      if (fd >= 0) close(fd);
      wrp_wsock_free(&w);
      return nullptr;
    }
    if (listen)
      w.listen_fd = fd;
    else
      set_data_fd(&w, fd);
    return &w;
  }
  KSTIF_ERR("wrp_sock_create : out of wsock blocks");
  return nullptr;
}

// True when the process at the other end of fd runs as the framework's user.
bool framework_peer(int fd, int port) {
  uid_t uid = (uid_t)-1;
  // A failed lookup counts as a refusal, just like a wrong uid. The descriptor is left open for
  // the caller to close.
  if (plat_socket_peer_uid(fd, &uid) == 0 && uid == plat_framework_uid()) return true;
  KSTIF_ERR("[DATA] peer of uid %d refused on port %d: only uid %d may use a data channel",
            (int)uid, port, (int)plat_framework_uid());
  return false;
}

// On any failure the descriptor stays open and the record stays taken; KST_IF_ConnectDatapath
// releases both. The 108 bytes match the path field of a Linux Unix socket address.
int wrp_sock_connect(tKSTIF_WSOCK* w) {
  char name[108];
  if (!kst_if_make_local_server_name(w->name, w->port, name)) return -1;
  if (socket_local_client_connect(w->data_fd, name, ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                  SOCK_STREAM) < 0) {
    KSTIF_ERR("connect failed (%s)", strerror(errno));
    return -1;
  }
  // Anyone may bind a free name: only the framework's user gets our bytes.
  if (!framework_peer(w->data_fd, w->port)) return -1;
  KSTIF_INFO("Connected. (%d)", w->data_fd);
  return 0;
}

// Closes a channel: off the active list, descriptor closed, record freed.
void wrp_close_data(tKSTIF_WSOCK* w) {
  KSTIF_INFO("wrp_close %d [%s]", w->data_fd, w->name);
  // Without a data descriptor nothing is released, not even the record, so a record that only
  // listens has to be freed by its caller.
  if (w->data_fd < 0) {
    KSTIF_INFO("wrp_close_data : already closed");
    return;
  }
  if (on_active(w)) wrp_remove_active_set(w);
  // Also needed for channels that were not on the active list. Both watches go before the close:
  // once closed, the number can belong to a new descriptor, which would then lose its watch.
  kst_if_unwatch_fd(w->data_fd);
  kst_if_watch_out(w->data_fd, false);
  close(w->data_fd);
  // Covers a record that is still listening while it has a data channel. It must come before the
  // free, which wipes the list links and listen_fd.
  ws_listener_del(w);
  wrp_wsock_free(w);
}

// The reverse of wrp_getport: for AG, port 9009 gives 9009 - 9007 = 2. A null record or a
// subsystem without a base gives KSTIF_NO_PORT.
int wrp_getsubport(const tKSTIF_WSOCK* w) {
  if (!w) return KSTIF_NO_PORT;
  int base = port_base((UINT8)w->subsystem);
  if (base < 0) {
    KSTIF_INFO("unsupported subsystem : %d", w->subsystem);
    return KSTIF_NO_PORT;
  }
  return w->port - base;
}

// Captured before the channel closes: what the pending-buffer notice names.
struct Pending {
  bool pending;
  tKSTIF_RX_BUF_PENDING_PARAMS params;
  UINT8 subsystem;
};

// Must run under the mutex and before wrp_close_data, which wipes the fields copied here. Clearing
// the flag makes sure that the same buffer is announced only once.
Pending take_pending(tKSTIF_WSOCK* w) {
  Pending p = {};
  if (w->p_rx_buf && w->rx_buf_pending) {
    KSTIF_INFO("rx buffer pending, notify user (0x%x %d)", w->data_fd, w->rx_buf_size);
    w->rx_buf_pending = 0;
    p.pending = true;
    p.params.handle = w->data_fd;
    p.params.p_buf = w->p_rx_buf;
    p.params.size = (INT32)w->rx_buf_size;
    p.subsystem = (UINT8)w->subsystem;
  }
  return p;
}

void notify_pending(const Pending& p) {
  if (!p.pending) return;
  int handle;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    const tKSTIF_SUBSYS_CB* sc = &kst_if_cb.sub_cb[p.subsystem];
    // A subsystem with several clients has no single descriptor to address, so -1 is passed for
    // it. The mutex covers just this lookup and is released before the notice goes out.
    handle = (sc->flags & KSTIF_FLAG_MULTI_CLIENT) ? -1 : sc->client_fd;
  }
  kst_if_notify_local_event(handle, p.subsystem, KSTIF_DISC_RX_BUF_PENDING, &p.params,
                            sizeof p.params);
}

bool has_data_cb(UINT8 subsystem) {
  return kst_if_cb.sub_cb[subsystem].p_data_cb != nullptr;
}

// One receive of a readable channel; true when bytes were delivered and
// more may be waiting.
bool serve_channel_once(int fd) {
  // These are copies taken under the mutex, so that the receive and the callback run without this
  // function holding it. The record itself must be looked up again afterwards, because it may have
  // been freed meanwhile.
  tKSTIF_DATA_CBACK* dcb;
  UINT8* buf;
  size_t size;
  bool external, dedicated;
  const char* name;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_WSOCK* w = wrp_find_wsock(fd);
    if (!w || !on_active(w)) return false;  // closed or stopped by a callback
    if (!w->rx_flow) KSTIF_ERR("warning : received data although flow is off");
    dedicated = w->p_rx_buf != nullptr;
    if (dedicated && w->rx_buf_size == 0) KSTIF_ERR("warning : dedicated rx buf is set to 0 bytes");
    // Channels without a buffer of their own share rx_data_buf. The next receive on any of them
    // overwrites it, so a data callback has to use or copy the bytes before it returns.
    buf = dedicated ? w->p_rx_buf : kst_if_cb.rx_data_buf;
    size = dedicated ? w->rx_buf_size : sizeof kst_if_cb.rx_data_buf;
    external = w->external != 0;
    name = w->name;
    dcb = kst_if_cb.sub_cb[w->subsystem].p_data_cb;
  }
  ssize_t n;
  do {
    // An adopted descriptor need not be a socket, and recv works on sockets only. MSG_DONTWAIT
    // keeps the server thread from blocking once the channel is empty.
    n = external ? read(fd, buf, size) : recv(fd, buf, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n > 0) {
    if (dedicated) {
      // The buffer has now been filled, so a later close no longer reports it as pending. The
      // record is looked up again because the mutex was free during the receive.
      std::lock_guard<std::recursive_mutex> g(activeset_mutex);
      tKSTIF_WSOCK* w = wrp_find_wsock(fd);
      if (w) w->rx_buf_pending = 0;
    }
    if (dcb) dcb(fd, buf, (int)n);
    // An external descriptor gets one read per round, whereas a socket is tried again until it is
    // empty or the burst limit is reached.
    return !external;
  }
  if (n == 0 && size > 0)
    KSTIF_INFO("[DATA] Channel disconnected [%s]", name);
  else if (n < 0)
    KSTIF_ERR("[DATA] Read error (%s)", strerror(errno));
  else
    return false;  // a zero-byte buffer reads nothing
  Pending p;
  int owner, sub_port;
  UINT8 subsystem;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    // Another thread may have closed the channel since the receive. In that case there is nothing
    // left to close and no notice is raised from here.
    tKSTIF_WSOCK* w = wrp_find_wsock(fd);
    if (!w) return false;
    // Everything the notices need is copied out first, because wrp_close_data wipes the record.
    owner = w->owner;
    subsystem = (UINT8)w->subsystem;
    sub_port = wrp_getsubport(w);
    p = sub_port != KSTIF_NO_PORT ? take_pending(w) : Pending{};
    wrp_close_data(w);
  }
  kst_if_wakeup();
  // Raised after the close, so a callback that sets up a new channel
  // cannot lose it to this close.
  if (sub_port == KSTIF_NO_PORT) {
    KSTIF_ERR("notify_data_ch_disc : failed to find subport");
    return false;
  }
  // The unused buffer is announced before the disconnect, so its user can take it back while the
  // channel is still known to it.
  notify_pending(p);
  // The descriptor is closed by now; fd only tells the receiver which channel ended.
  tKSTIF_DATA_CHAN_PARAMS d = {(UINT16)sub_port, fd};
  kst_if_notify_local_event(owner, subsystem, KSTIF_DATA_CH_DISC_IND, &d, sizeof d);
  return false;
}

// A readable channel is read until it is empty, a few receives at most,
// so that one busy channel costs one wait per burst and cannot starve the
// others. Each receive reaches the data callback before the next.
void serve_channel(int fd) {
  // If more is waiting after 16 receives, the channel stays readable and the next wait reports it
  // again.
  for (int i = 0; i < 16 && serve_channel_once(fd); i++) {
  }
}

// A channel whose short send was waiting can take more: its owner hears
// of it once, and sends the rest itself.
void notify_writable(int fd) {
  int owner, sub_port;
  UINT8 subsystem;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    // The write watch is dropped even when the channel is gone or nobody waits. A descriptor with
    // room to send is writable all the time and would otherwise be reported on each wait.
    kst_if_watch_out(fd, false);
    tKSTIF_WSOCK* w = wrp_find_wsock(fd);
    if (!w || !w->tx_wait) return;
    // Cleared before the notice goes out, so that another short send from within the callback can
    // set the watch again.
    w->tx_wait = 0;
    owner = w->owner;
    subsystem = (UINT8)w->subsystem;
    sub_port = wrp_getsubport(w);
  }
  tKSTIF_DATA_CHAN_PARAMS d = {(UINT16)sub_port, fd};
  kst_if_notify_local_event(owner, subsystem, KSTIF_DATA_CHAN_WRITABLE, &d, sizeof d);
}

void serve_listener(int listen_fd) {
  int owner, sub_port, fd;
  UINT8 subsystem;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_WSOCK* w = nullptr;
    // The snapshot holds descriptors, not records, so the listener is searched for again on the
    // live list.
    for (tKSTIF_WSOCK* l = listen_head()->p_next_listen; l != listen_head(); l = l->p_next_listen)
      if (l->listen_fd == listen_fd) w = l;
    if (!w) return;  // closed by an accept on another listener
    KSTIF_INFO("[DATA] Incoming connection on [%s] (%d)", w->name, w->port);
    do {
      fd = accept(listen_fd, nullptr, nullptr);
    } while (fd < 0 && errno == EINTR);
    subsystem = (UINT8)w->subsystem;
    if (fd >= FD_SETSIZE) {
      KSTIF_ERR("accept failed (%s)", "descriptor above 1023");
      close(fd);
      fd = -1;
    }
    if (fd < 0) {
      if (errno) KSTIF_ERR("accept failed (%s)", strerror(errno));
      // A failed accept also ends the subsystem's other listeners, and no notice is raised.
      ws_del_sub_listeners(subsystem);
      return;
    }
    // A stranger is sent away; the listener waits on for the framework.
    if (!framework_peer(fd, w->port)) {
      close(fd);
      return;
    }
    // From here the record has both descriptors. Closing the listeners below drops only listen_fd,
    // and the record lives on as the data channel.
    set_data_fd(w, fd);
    owner = w->owner;
    sub_port = wrp_getsubport(w);
    KSTIF_INFO("[DATA] Connected (%d) [%s]", fd, w->name);
    // Each listener serves one connection; the subsystem's others end too.
    ws_del_sub_listeners(subsystem);
  }
  // The new channel is not read yet: it joins the active list when wrp_activate_channel is called
  // with this handle.
  tKSTIF_DATA_CHAN_PARAMS d = {(UINT16)sub_port, fd};
  kst_if_notify_local_event(owner, subsystem, KSTIF_DATA_CHAN_IND, &d, sizeof d);
}

}  // namespace

BOOLEAN kst_if_make_local_server_name(const char* p_base, int port, char out[108]) {
  // At most 97 characters of base, the dot, nine digits of port and the closing zero make 97 + 1 +
  // 9 + 1 = 108 bytes, so the name is not cut short.
  if (!p_base || strlen(p_base) >= 98) {
    KSTIF_ERR("KSTIF_MAKE_LOCAL_SERVER_NAME failed, the name is null or too long!");
    return FALSE;
  }
  snprintf(out, 108, "%s.%d", p_base, port);
  return TRUE;
}

// The name is built in a buffer shared through kst_if_cb, hence the mutex. On failure fd is left
// open, and the caller closes it.
int wrp_sock_listen_on(int fd, int port) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  char* name = kst_if_cb.local_server_name;
  if (!kst_if_make_local_server_name(KSTIF_SOCKET_BASE, port, name)) return -1;
  KSTIF_INFO("KSTIF_MAKE_LOCAL_SERVER_NAME return name: %s", name);
  if (socket_local_server_bind(fd, name, ANDROID_SOCKET_NAMESPACE_ABSTRACT) < 0) {
    KSTIF_ERR("bind failed (%s)", strerror(errno));
    return -1;
  }
  if (listen(fd, 5) < 0) {
    KSTIF_ERR("listen failed (%s)", strerror(errno));
    return -1;
  }
  return 0;
}

// Must run before any list is used and with no channel open, since it wipes the records without
// closing descriptors.
void wrp_sock_init(void) {
  memset(kst_if_cb.wsock_by_fd, 0, sizeof kst_if_cb.wsock_by_fd);
  for (auto& row : kst_if_cb.wcb_main)
    for (auto& w : row) {
      // Keeps wrp_wsock_free from looking up a descriptor that this record never had.
      w.data_fd = -1;
      wrp_wsock_free(&w);
    }
  // An empty list is a head linked to itself, which is where the walks stop. The links are set
  // after wrp_wsock_free because that call zeroes them.
  for (tKSTIF_WSOCK* h : {listen_head(), active_head()}) {
    wrp_wsock_free(h);
    h->p_next_active = h->p_prev_active = h;
    h->p_next_listen = h->p_prev_listen = h;
  }
  memset(kst_if_cb.port_map, 0, sizeof kst_if_cb.port_map);
}

// Records stay in use; only their listen descriptors go. serve_listener and KST_IF_WaitForDataChan
// call this with the mutex already held, which works because it is recursive.
void ws_del_sub_listeners(UINT8 subsystem) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  for (auto& w : kst_if_cb.wcb_main[subsystem])
    if (w.in_use && on_listen(&w)) ws_listener_del(&w);
}

void wrp_close_all(void) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  // Each close unlinks the record, so the loop takes the first entry again instead of stepping on
  // from a freed one.
  while (active_head()->p_next_active != active_head())
    wrp_close_data(active_head()->p_next_active);
  // The second pass catches what is not on the active list: listeners, and channels whose flow is
  // off or that have no data callback. No disconnect notices are raised here.
  for (auto& row : kst_if_cb.wcb_main)
    for (auto& w : row) {
      if (!w.in_use) continue;
      ws_listener_del(&w);
      if (w.data_fd >= 0) {
        kst_if_unwatch_fd(w.data_fd);
        kst_if_watch_out(w.data_fd, false);
        close(w.data_fd);
      }
      wrp_wsock_free(&w);
    }
}

void wrp_activate_channel(UINT8 subsystem, int handle) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  tKSTIF_WSOCK* w = wrp_find_wsock(handle);
  // The subsystem must match, so a number since reused for another subsystem's channel is not
  // activated. A channel whose flow was turned off stays off the list.
  if (w && w->subsystem == subsystem && w->rx_flow) wrp_add_to_active_set(w);
  kst_if_wakeup();
}

void wrp_monitor_data_fds(void) {
  // Snapshots of what was readable: callbacks may change both lists.
  int fds[KSTIF_SUBSYSTEM_COUNT * KSTIF_WSOCK_PER_SUBSYS];
  int n = 0;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    for (tKSTIF_WSOCK* w = active_head()->p_next_active; w != active_head(); w = w->p_next_active)
      if (w->data_fd >= 0 && FD_ISSET(w->data_fd, &kst_if_cb.read_set)) fds[n++] = w->data_fd;
  }
  for (int i = 0; i < n; i++) serve_channel(fds[i]);
  n = 0;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    for (tKSTIF_WSOCK* w = listen_head()->p_next_listen; w != listen_head(); w = w->p_next_listen)
      if (w->listen_fd >= 0 && FD_ISSET(w->listen_fd, &kst_if_cb.read_set)) fds[n++] = w->listen_fd;
  }
  for (int i = 0; i < n; i++) serve_listener(fds[i]);
  n = 0;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    // Descriptors waiting to send are found by number, since a channel may wait for room without
    // being on the active list.
    for (int fd = 0; fd <= kst_if_cb.max_fd; fd++)
      if (FD_ISSET(fd, &kst_if_cb.wready_set) && FD_ISSET(fd, &kst_if_cb.write_set)) fds[n++] = fd;
  }
  for (int i = 0; i < n; i++) notify_writable(fds[i]);
}

// SPP sub port 3 gives 9002 + 3 = 9005. A subsystem without a base gives KSTIF_NO_PORT, which
// callers compare against before opening a socket.
int wrp_getport(UINT8 subsystem, UINT16 sub_port) {
  int base = port_base(subsystem);
  if (base < 0) {
    KSTIF_INFO("unsupported subsystem : %d", subsystem);
    return KSTIF_NO_PORT;
  }
  return base + sub_port;
}

int KST_IF_SetupListener(int owner, UINT8 subsystem, UINT16 sub_port) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return 1;
  KSTIF_INFO("[KST_IFS] setup datachannel listener [%s], sub_port %d", kst_if_sub2str(subsystem),
             sub_port);
  int port = wrp_getport(subsystem, sub_port);
  if (port == KSTIF_NO_PORT) return 1;
  // Held until the listener is on the list, so the server thread never meets a half-built record.
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  tKSTIF_WSOCK* w = wrp_sock_create(subsystem, owner, port, true, true);
  if (!w) {
    KSTIF_ERR("wrp_setup_data_listener failed due to out of resources");
    return 1;
  }
  if (wrp_sock_listen_on(w->listen_fd, port) != 0) {
    // A listener nobody can reach is released, not left on the list.
    close(w->listen_fd);
    wrp_wsock_free(w);
    return 1;
  }
  w->addr[0] = 1;  // family, then the port in network order
  // Port 9009 is 0x2331, so these two bytes become 0x23 and 0x31.
  w->addr[2] = (UINT8)(port >> 8);
  w->addr[3] = (UINT8)port;
  ws_listener_add(w);
  kst_if_wakeup();
  return 0;
}

// Ends a channel already accepted on this port as well as one still listening. An unknown sub port
// counts as success, so cancelling twice does no harm.
int KST_IF_CancelListener(int /*owner*/, UINT8 subsystem, UINT16 sub_port) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return 1;
  KSTIF_INFO("[KST_IFS] cancel datachannel listener [%s], sub_port %d", kst_if_sub2str(subsystem),
             sub_port);
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  tKSTIF_WSOCK* w = wrp_find_wsock_by_port(subsystem, wrp_getport(subsystem, sub_port));
  if (!w) {
    KSTIF_INFO("[KST_IFS] subport not found");
    return 0;
  }
  ws_listener_del(w);
  // wrp_close_data frees the record itself but does nothing without a data descriptor, so a mere
  // listener is freed directly.
  if (w->data_fd >= 0)
    wrp_close_data(w);
  else
    wrp_wsock_free(w);
  kst_if_wakeup();
  return 0;
}

int KST_IF_ConnectDatapath(int owner, int* p_handle, UINT8 subsystem, UINT16 sub_port) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return 1;
  KSTIF_INFO("[KST_IFS] connect datapath [%s] on sub port %d", kst_if_sub2str(subsystem), sub_port);
  int port = wrp_getport(subsystem, sub_port);
  if (port == KSTIF_NO_PORT) return 1;
  int fd;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_WSOCK* w = wrp_sock_create(subsystem, owner, port, false, true);
    if (!w) {
      KSTIF_ERR("wrp_setup_data_connect failed due to out of resources");
      return 1;
    }
    if (wrp_sock_connect(w) != 0) {
      // The record is on neither list at this point, so closing the descriptor and freeing the
      // record is the whole cleanup.
      close(w->data_fd);
      wrp_wsock_free(w);
      return 1;
    }
    // Copied under the mutex, because the record may be closed and wiped as soon as it is
    // released.
    fd = w->data_fd;
    // Without a data callback the server thread would have nowhere to deliver the bytes, so the
    // channel is left off the list.
    if (has_data_cb(subsystem)) wrp_add_to_active_set(w);
  }
  kst_if_wakeup();
  if (p_handle) *p_handle = fd;
  KSTIF_INFO("[KST_IFS] got datapath handle %d", fd);
  return 0;
}

// On success the descriptor belongs to the channel and is closed with it. When 1 is returned it is
// still open and remains the caller's. Reading starts only after wrp_activate_channel.
int KST_IF_AttachExtFd(int owner, int fd, UINT8 subsystem, UINT16 sub_port) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return 1;
  KSTIF_INFO("[KST_IFS] attach ext fd [%s] on sub port %d (ctrl fd %d)", kst_if_sub2str(subsystem),
             sub_port, owner);
  if (fd < 0 || fd >= FD_SETSIZE) {
    KSTIF_ERR("descriptor %d cannot be watched", fd);
    return 1;
  }
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_WSOCK* w =
        wrp_sock_create(subsystem, owner, wrp_getport(subsystem, sub_port), false, false);
    if (!w) {
      KSTIF_ERR("wrp_sock_create_ext : out of wsock blocks");
      return 1;
    }
    // Selects read and write instead of recv and send, as the descriptor may not be a socket.
    w->external = 1;
    // Written by the stack's tasks, which must never wait on a device.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0 && !(fl & O_NONBLOCK)) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    set_data_fd(w, fd);
    w->name = kst_if_sub2str(subsystem);
  }
  tKSTIF_DATA_CHAN_PARAMS d = {sub_port, fd};
  kst_if_notify_local_event(owner, subsystem, KSTIF_DATA_CHAN_IND, &d, sizeof d);
  KSTIF_INFO("[KST_IFS] attached ext fd %d", fd);
  return 0;
}

// A local close raises the pending-buffer notice but no KSTIF_DATA_CH_DISC_IND, unlike a close by
// the peer. An unknown handle returns 1.
int KST_IF_DisconnectDatapath(int handle) {
  KSTIF_INFO("Disconnect datapath on handle %d", handle);
  Pending p;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_WSOCK* w = wrp_find_wsock(handle);
    if (!w) {
      KSTIF_INFO("wsock not found, already disconnected ?");
      return 1;
    }
    if (on_active(w)) wrp_remove_active_set(w);
    w->rx_flow = 0;
    // Has to come before the close, which forgets the buffer.
    p = take_pending(w);
    wrp_close_data(w);
  }
  kst_if_wakeup();
  notify_pending(p);
  return 0;
}

// Returns the number of bytes taken, which may be fewer than len. If 600 of 1000 bytes fit, the
// result is 600, and after KSTIF_DATA_CHAN_WRITABLE the owner sends the other 400. A full channel
// gives 0, and -1 means an error; the channel is not closed here in either case.
int KST_IF_SendData(int handle, const UINT8* p, int len) {
  // Under the mutex: the server thread closes channels under it, so the
  // descriptor cannot be closed and taken again while it is written.
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  tKSTIF_WSOCK* w = wrp_find_wsock(handle);
  if (!w) {
    KSTIF_ERR("failed : %s (%d)", "no such channel", handle);
    return -1;
  }
  if (len < 0 || (len > 0 && !p)) return -1;
  if (len == 0) return 0;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    n = w->external ? write(handle, p, (size_t)len)
                    : send(handle, p, (size_t)len, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    KSTIF_ERR("failed : %s (%d)", strerror(errno), (int)n);
    return -1;
  }
  if (n < 0) n = 0;
  // tx_wait keeps repeated short sends from setting the watch again; notify_writable clears it.
  if (n < len && !w->tx_wait) {
    w->tx_wait = 1;
    kst_if_watch_out(handle, true);
    kst_if_wakeup();
  }
  return (int)n;
}

// The buffer stays the caller's and must remain valid while it is set. Passing null returns the
// channel to the shared buffer. It counts as pending until the first bytes arrive in it, and a
// close before that reports it through KSTIF_DISC_RX_BUF_PENDING.
int KST_IF_SetupRxBuf(int handle, UINT8* p_buf, UINT32 size) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  tKSTIF_WSOCK* w = wrp_find_wsock(handle);
  if (!w) {
    KSTIF_ERR("KST_IF_SetupRxBuf, could not find wsock");
    return 1;
  }
  w->p_rx_buf = p_buf;
  w->rx_buf_size = p_buf ? size : 0;
  w->rx_buf_pending = p_buf ? 1 : 0;
  return 0;
}

int KST_IF_RxPending(int handle) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  if (!wrp_find_wsock(handle)) return -1;
  int n = 0;
  if (ioctl(handle, FIONREAD, &n) != 0) return -1;
  return n;
}

// Null can mean an unknown handle or a channel that uses the shared buffer.
UINT8* KST_IF_GetRxBuf(int handle) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  tKSTIF_WSOCK* w = wrp_find_wsock(handle);
  if (!w) {
    KSTIF_ERR("Could not find wsock");
    return nullptr;
  }
  return w->p_rx_buf;
}

int KST_IF_SetupRxFlow(int handle, BOOLEAN on) {
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_WSOCK* w = wrp_find_wsock(handle);
    if (!w) {
      KSTIF_ERR("KST_IF_SetupRxFlow, could not find wsock");
      return 1;
    }
    // Asking for the state already set changes nothing. With flow off the bytes wait in the kernel
    // until it is turned on again.
    if (w->rx_flow != (UINT32)on) {
      KSTIF_INFO("wrp_setup_rxflow : %d (fd %d)", on, handle);
      w->rx_flow = on;
      // Only channels the server reads for a data callback go on the list.
      if (on && has_data_cb((UINT8)w->subsystem))
        wrp_add_to_active_set(w);
      else if (!on && on_active(w))
        wrp_remove_active_set(w);
    }
  }
  kst_if_wakeup();
  return 0;
}

// Blocks the calling thread until the framework connects. The handle is returned through p_handle;
// no KSTIF_DATA_CHAN_IND is raised and the channel is not put on the active list.
int KST_IF_WaitForDataChan(int* p_handle, int owner, UINT8 subsystem, UINT16 sub_port) {
  if (!kst_if_valid_subsys(subsystem, __func__)) return 1;
  if (KST_IF_SetupListener(owner, subsystem, sub_port) != 0) return 1;
  int lfd = -1;
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_WSOCK* w = wrp_find_wsock_by_port(subsystem, wrp_getport(subsystem, sub_port));
    if (w) {
      lfd = w->listen_fd;
      // This thread accepts; the server thread must not.
      kst_if_unwatch_fd(lfd);
    }
  }
  int fd = -1;
  // The mutex is not held while waiting, so other channels keep working. If the listener was not
  // found, lfd is -1, the loop is skipped and the failure path below runs.
  while (lfd >= 0) {
    do {
      fd = accept(lfd, nullptr, nullptr);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || framework_peer(fd, wrp_getport(subsystem, sub_port))) break;
    close(fd);  // a stranger: wait on for the framework
  }
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  // Looked up again because the listener may have been cancelled during the wait. The accepted
  // descriptor is then closed, as no record is left to hold it.
  tKSTIF_WSOCK* w = wrp_find_wsock_by_port(subsystem, wrp_getport(subsystem, sub_port));
  ws_del_sub_listeners(subsystem);
  if (fd < 0 || fd >= FD_SETSIZE || !w) {
    KSTIF_ERR("accept failed (%s)", fd < 0 ? strerror(errno) : "descriptor above 1023");
    if (fd >= 0) close(fd);
    if (w) wrp_wsock_free(w);
    return 1;
  }
  set_data_fd(w, fd);
  if (p_handle) *p_handle = fd;
  return 0;
}

int wrp_alloc_dynamicport(UINT8 subsystem, int owner) {
  if (subsystem != KSTIF_SUBSYSTEM_BTS) {
    KSTIF_ERR("subsystem [%s] does not support dynamic port mapping", kst_if_sub2str(subsystem));
    return -1;
  }
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  // Slot i stands for port KSTIF_DYN_PORT_BASE + i, and the lowest free slot is taken, so a freed
  // port can be handed out again at once. With all slots taken the result is -1.
  for (int i = 0; i < KSTIF_DYN_PORT_COUNT; i++) {
    if (kst_if_cb.port_map[i] != 0) continue;
    // Zero marks a free slot, so an owner of 0 is stored as -1.
    kst_if_cb.port_map[i] = owner != 0 ? owner : -1;
    int port = KSTIF_DYN_PORT_BASE + i;
    KSTIF_INFO("allocated port %d (s:%d) (sub %d)", port, subsystem, i);
    return port;
  }
  return -1;
}

void wrp_free_dynamicport(UINT8 subsystem, int port) {
  if (subsystem != KSTIF_SUBSYSTEM_BTS) {
    KSTIF_ERR("subsystem does not support dynamic port mapping");
    return;
  }
  int i = port - KSTIF_DYN_PORT_BASE;
  // A port outside the dynamic range is ignored, so fixed ports can be passed without touching the
  // map.
  if (i < 0 || i >= KSTIF_DYN_PORT_COUNT) return;
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  KSTIF_INFO("free dyn port %d (s:%d), sub %d", port, subsystem, i);
  kst_if_cb.port_map[i] = 0;
}

void hex_dump(const char*, const UINT8*, int, BOOLEAN) {}
