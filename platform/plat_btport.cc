#include "plat_btport.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/major.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// One opened pseudo-terminal node with a driver on its side channel. The
// watcher reads the notice settings through its own duplicate of the
// daemon's descriptor (they belong to the open file, not to the number), so
// it never uses a number that the daemon may close at any time.
struct Chan {
  int fd;
  int own;
  int sock;
  dev_t rdev;
  ino_t ino;
  std::mutex mu;
  std::deque<std::array<uint8_t, PLAT_BTPORT_EVENT_LEN>> events;
  ~Chan() {
    close(sock);
    close(own);
  }
};

std::mutex table_mu;
std::shared_ptr<Chan> table[4];

bool same_file(const Chan& c) {
  struct stat st;
  return fstat(c.fd, &st) == 0 && st.st_rdev == c.rdev && st.st_ino == c.ino;
}

// The channel of a descriptor, as long as the number still names the node
// it was opened on (the daemon closes it elsewhere; the number is reused).
std::shared_ptr<Chan> find(int fd) {
  std::lock_guard<std::mutex> g(table_mu);
  for (auto& c : table) {
    if (!c || c->fd != fd) continue;
    if (same_file(*c)) return c;
    shutdown(c->sock, SHUT_RDWR);
    c.reset();
  }
  return nullptr;
}

// What the driver's notification does: the owner's chosen signal with the
// descriptor in it. Sent to this thread, the only target a positive code
// may be queued to. A notice that reaches the daemon after it closed the
// number is told apart there, by the number's device and inode.
void notify(const Chan& c) {
  int fl = fcntl(c.own, F_GETFL);
  if (fl < 0 || !(fl & O_ASYNC) || fcntl(c.own, F_GETOWN) != getpid()) return;
  int sig = fcntl(c.own, F_GETSIG);
  if (sig <= 0) sig = SIGIO;
  siginfo_t info;
  memset(&info, 0, sizeof info);
  info.si_signo = sig;
  info.si_code = POLL_IN;
  info.si_band = POLLIN | POLLRDNORM;
  info.si_fd = c.fd;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // Unblocked after it is queued, so the handler has run when this returns,
  // also in a build whose runtime runs handlers only on the way out of a
  // library call (a raw system call is none): otherwise the notice would
  // wait for the driver's next record.
  syscall(SYS_rt_tgsigqueueinfo, getpid(), (pid_t)syscall(SYS_gettid), sig, &info);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void watch(std::shared_ptr<Chan> c) {
  uint8_t buf[64];
  for (;;) {
    ssize_t n = recv(c->sock, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
    if (n != PLAT_BTPORT_EVENT_LEN) continue;  // not an event record
    {
      std::lock_guard<std::mutex> g(c->mu);
      if (c->events.size() >= PLAT_BTPORT_EVENT_QUEUE) continue;
      std::array<uint8_t, PLAT_BTPORT_EVENT_LEN> ev;
      memcpy(ev.data(), buf, ev.size());
      c->events.push_back(ev);
    }
    notify(*c);
  }
}

int side_channel(const char* path) {
  sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  std::string side = std::string(path) + PLAT_BTPORT_SIDE_SUFFIX;
  if (side.size() >= sizeof sa.sun_path) return -1;
  memcpy(sa.sun_path, side.data(), side.size());
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (connect(s, (sockaddr*)&sa, sizeof sa) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool is_pty_slave(const struct stat& st) {
  unsigned m = major(st.st_rdev);
  return S_ISCHR(st.st_mode) && m >= UNIX98_PTY_SLAVE_MAJOR &&
         m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

int send_record(Chan& c, unsigned long request, const void* rec, size_t len) {
  uint8_t msg[4 + PLAT_BTPORT_STATUS_LEN];
  uint32_t req = (uint32_t)request;
  memcpy(msg, &req, 4);
  memcpy(msg + 4, rec, len);
  std::lock_guard<std::mutex> g(c.mu);
  if (send(c.sock, msg, 4 + len, MSG_NOSIGNAL) != (ssize_t)(4 + len)) return -1;
  return 0;
}

}  // namespace

int plat_btport_open(const char* path, int flags) {
  int fd = open(path, flags);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !is_pty_slave(st)) return fd;
  int s = side_channel(path);
  if (s < 0) return fd;  // a bare terminal: the calls fail as on one
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    close(s);
    return fd;
  }
  auto c = std::make_shared<Chan>();
  c->fd = fd;
  c->own = own;
  c->sock = s;
  c->rdev = st.st_rdev;
  c->ino = st.st_ino;
  {
    std::lock_guard<std::mutex> g(table_mu);
    std::shared_ptr<Chan>* slot = nullptr;
    for (auto& t : table) {
      if (t && (t->fd == fd || !same_file(*t))) {
        shutdown(t->sock, SHUT_RDWR);
        t.reset();
      }
      if (!t && !slot) slot = &t;
    }
    if (!slot) return fd;
    *slot = c;
  }
  std::thread(watch, c).detach();
  return fd;
}

int plat_btport_ioctl(int fd, unsigned long request, void* arg) {
  std::shared_ptr<Chan> c = find(fd);
  if (!c) return ioctl(fd, request, arg);
  switch (request) {
    case PLAT_BTPORT_IOC_GET_EVENT: {
      std::lock_guard<std::mutex> g(c->mu);
      if (c->events.empty()) {
        errno = EAGAIN;
        return -1;
      }
      memcpy(arg, c->events.front().data(), PLAT_BTPORT_EVENT_LEN);
      c->events.pop_front();
      return 0;
    }
    case PLAT_BTPORT_IOC_SET_STATUS:
      return send_record(*c, request, arg, PLAT_BTPORT_STATUS_LEN);
    case PLAT_BTPORT_IOC_SET_LINES:
      return send_record(*c, request, arg, PLAT_BTPORT_LINES_LEN);
    default:
      return ioctl(fd, request, arg);
  }
}
