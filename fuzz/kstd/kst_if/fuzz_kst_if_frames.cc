// A framework client's bytes through the server's frame reader, the
// registration handshake and the tunnel's method dispatch, as the server
// thread reads them from a connection: every callback gets no more bytes
// than arrived and at most a frame's worth, every method handler at most a
// tunnel message's, and the connection always ends.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dtun_api.h"
#include "kst_if_api.h"
#include "kst_if_int.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "framework frame invariant broken: %s\n", what);
    abort();
  }
}

size_t arrived;  // bytes of the current input
volatile UINT8 sink;

void read_all(const UINT8* p, size_t n) {
  for (size_t i = 0; i < n; i++) sink = sink + p[i];
}

void ctrl_cb(int, UINT16, const UINT8* p, UINT16 len) {
  check(len <= KSTIF_MAX_PARAM_LEN, "callback got more than a frame");
  check(len <= arrived, "callback got more than arrived");
  if (p) read_all(p, len);
}

void method(tDTUN_DEVICE_METHOD* m) {
  check(m->hdr.len <= DTUN_MAX_PARAM_LEN, "method got more than a tunnel message");
  check(m->hdr.len <= arrived, "method got more than arrived");
  read_all(m->params, sizeof m->params);  // the whole buffer is the handler's to read
}
tDTUN_METHOD table[DTUN_METHOD_COUNT];

void drain(int fd) {
  char b[4096];
  while (recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = false;
  if (!once) {
    once = true;
    kst_if_set_log_quiet(true);
    for (auto& m : table) m = method;
    dtun_server_register_interface(0, table);
  }
  if (size > 60000) size = 60000;  // what one socket buffer holds
  arrived = size;
  kst_if_reset();
  int h;
  KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_DTUN, nullptr, dtun_receive_msg);
  KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_TEST, nullptr, ctrl_cb);
  KST_IF_RegisterSubSystemMultiClnt(KSTIF_SUBSYSTEM_BTS, nullptr, ctrl_cb);

  int s[2];
  check(socketpair(AF_UNIX, SOCK_STREAM, 0, s) == 0, "socketpair");
  int big = 1 << 20;
  setsockopt(s[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(s[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  size_t off = 0;
  while (off < size) {
    ssize_t n = send(s[1], data + off, size - off, MSG_DONTWAIT);
    if (n <= 0) break;
    off += (size_t)n;
  }
  arrived = off;
  shutdown(s[1], SHUT_WR);
  {
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    tKSTIF_CONN* c = &kst_if_cb.conns[0];
    c->fd = s[0];
    c->subsystem = KSTIF_CONN_REGISTERING;
    c->deadline_ms = ~0ull;
  }
  // Each call reads once; the end of stream closes the connection.
  for (size_t i = 0; kst_if_cb.conns[0].fd >= 0; i++) {
    check(i <= off + 2, "connection never ended");
    kst_ifs_serve_conn(0);
    drain(s[1]);
  }
  close(s[1]);
  KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_DTUN);
  KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_TEST);
  KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_BTS);
  return 0;
}
