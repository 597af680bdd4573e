// HCI hardware tunnel: the H4 stream over TCP to a host that owns the
// controller. The daemon sends the line speed once, then plain H4.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hci_int.h"

namespace {
int listen_fd = -1;
int last_fd = -1;

// Waits for fd to be ready for ev at most ms; false on time-out or error.
bool ready(int fd, short ev, int ms) {
  pollfd p = {fd, ev, 0};
  int r;
  do r = poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// One connection attempt that gives up after a second, so that a host that
// never answers cannot keep the caller from seeing a shutdown.
bool connect_within_a_second(int s, const sockaddr_in& a) {
  int fl = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, fl | O_NONBLOCK);
  bool ok = connect(s, (const sockaddr*)&a, sizeof a) == 0;
  if (!ok && errno == EINPROGRESS && ready(s, POLLOUT, 1000)) {
    int err = 0;
    socklen_t n = sizeof err;
    ok = getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0;
    errno = err ? err : ETIMEDOUT;
  } else if (!ok && errno == EINPROGRESS) {
    errno = ETIMEDOUT;
  }
  fcntl(s, F_SETFL, fl);
  return ok;
}

void send_speed(int fd, UINT32 bps) {
  UINT8 b[4] = {(UINT8)bps, (UINT8)(bps >> 8), (UINT8)(bps >> 16), (UINT8)(bps >> 24)};
  size_t done = 0;
  while (done < sizeof b) {
    ssize_t w = write(fd, b + done, sizeof b - done);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
      perror("write::");
      continue;
    }
    if (w == 0) {
      perror("write");
      printf("bthw: speed not sent\n");
      return;
    }
    if (w < 0) return;
    if ((size_t)w < sizeof b - done) printf("write_n segmentation ");
    done += w;
  }
}
}  // namespace

BOOLEAN bthw_pause_or_stop(UINT32 ms) {
  if (GKI_get_taskid() >= GKI_MAX_TASKS) {
    usleep(ms * 1000);
    return FALSE;
  }
  return (GKI_wait(GKI_SHUTDOWN_EVT, ms) & GKI_SHUTDOWN_EVT) != 0;
}

int wsock_connect(const char* host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
    printf("bthw: bad host address %s\n", host);
    return -1;
  }
  for (;;) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
      perror("socket error");
      return -1;
    }
    printf("Connecting to [%s:%d]\n", host, port);
    fflush(stdout);
    if (connect_within_a_second(s, a)) {
      printf("Connected (%d)\n", s);
      return s;
    }
    perror("connect");
    close(s);
    if (bthw_pause_or_stop(1000)) {
      printf("bthw: shutting down, no tunnel\n");
      return BTHW_STOPPED;
    }
  }
}

int wsock_listen(int port) {
  printf("Starting listener");
  if (listen_fd < 0) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
      printf("Listener not created: listen fd %d\n", s);
      return -1;
    }
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) perror("setsockopt");
    int size = 0;
    socklen_t n = sizeof size;
    int res = getsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, &n);
    printf("listen sock %d: SO_RCVBUF: %d, res: %d, size_n: %d\n", s, size, res, (int)n);
    size = 16384;
    printf("setsockopt(SOL_SOCKET,SO_RCVBUF): %d\n", size);
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0)
      perror("setsockopt(SOL_SOCKET,SO_RCVBUF)");
    n = sizeof size;
    res = getsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, &n);
    if (res < 0) perror("getsockopt::SOL_SOCKET::SO_SNDBUF:");
    printf("listen sock %d: SO_SNDBUF: %d, res: %d, size_n: %d\n", s, size, res, (int)n);
    size = 2048;
    printf("setsockopt(SOL_SOCKET,SO_SNDBUF): %d\n", size);
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) < 0)
      perror("setsockopt(SOL_SOCKET,SO_SNDBUF)");
    // Loopback only: the tunnel carries unauthenticated HCI traffic.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (sockaddr*)&a, sizeof a) < 0) perror("bind");
    if (listen(s, 1) < 0) perror("listen");
    listen_fd = s;
  } else {
    printf("Listener already created");
  }
  fflush(stdout);
  while (!ready(listen_fd, POLLIN, 1000)) {
    if (bthw_pause_or_stop(1)) {
      printf("bthw: shutting down, no tunnel\n");
      return BTHW_STOPPED;
    }
  }
  int c = accept(listen_fd, nullptr, nullptr);
  if (c < 0) {
    perror("accept");
    return -1;
  }
  printf("Connected (%d)\n", c);
  return c;
}

int bthw_client_open(const char* host, int port, UINT32 bps) {
  printf("bthw_client_open :: (%s:%d) @ %u baud\n", host, port, bps);
  fflush(stdout);
  int s = strcmp(host, "0.0.0.0") == 0 ? wsock_listen(port) : wsock_connect(host, port);
  if (s < 0) return s;
  send_speed(s, bps);
  last_fd = s;
  return s;
}
