// A stand-in for the PPP helper program: checks the arguments the daemon
// starts it with, connects to the data channel it is named and answers LCP
// (Configure-Request with an Ack and a request of its own, Echo-Request,
// Terminate-Request, after which it ends). What it does goes to standard
// error, one "ppp-helper-sim:" line each.
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ppp_hdlc.h"

namespace {

const ppp::Bytes kMagic = {0x05, 0x06, 0x12, 0x34, 0x56, 0x78};

bool send_all(int fd, const ppp::Bytes& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = write(fd, b.data() + off, b.size() - off);
    if (n <= 0) return false;
    off += (size_t)n;
  }
  return true;
}

int connect_abstract(const char* name) {
  for (int tries = 0; tries < 100; tries++) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    size_t n = strnlen(name, sizeof a.sun_path - 2);
    memcpy(a.sun_path + 1, name, n);
    if (connect(fd, (sockaddr*)&a, (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + n)) == 0)
      return fd;
    close(fd);
    usleep(20000);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int peer = -1;
  if (argc != 4 || strcmp(argv[1], "pppd") != 0 ||
      sscanf(argv[2], "172.16.0.1:172.16.0.%d", &peer) != 1 || peer < 10 || peer > 12 ||
      strncmp(argv[3], "vltn.bt.kstif.", 14) != 0) {
    fprintf(stderr, "ppp-helper-sim: bad arguments (%d)\n", argc);
    return 2;
  }
  fprintf(stderr, "ppp-helper-sim: started as %s %s %s %s\n", argv[0], argv[1], argv[2], argv[3]);
  signal(SIGPIPE, SIG_IGN);
  int fd = connect_abstract(argv[3]);
  if (fd < 0) {
    fprintf(stderr, "ppp-helper-sim: cannot connect to %s\n", argv[3]);
    return 3;
  }
  fprintf(stderr, "ppp-helper-sim: connected to %s\n", argv[3]);
  ppp::Deframer d;
  bool end = false;
  uint8_t buf[2048];
  while (!end) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    d.feed(buf, (size_t)n, [&](const ppp::Lcp& l) {
      switch (l.code) {
        case ppp::kConfReq:
          fprintf(stderr, "ppp-helper-sim: LCP Configure-Request id %d, acked\n", l.id);
          send_all(fd, ppp::frame_lcp(ppp::kConfAck, l.id, l.data));
          send_all(fd, ppp::frame_lcp(ppp::kConfReq, 1, kMagic));
          break;
        case ppp::kConfAck:
          fprintf(stderr, "ppp-helper-sim: LCP Configure-Ack id %d, link open\n", l.id);
          break;
        case ppp::kEchoReq:
          fprintf(stderr, "ppp-helper-sim: LCP Echo-Request id %d, replied\n", l.id);
          send_all(fd, ppp::frame_lcp(ppp::kEchoRep, l.id, {0x12, 0x34, 0x56, 0x78}));
          break;
        case ppp::kTermReq:
          fprintf(stderr, "ppp-helper-sim: LCP Terminate-Request id %d, acked\n", l.id);
          send_all(fd, ppp::frame_lcp(ppp::kTermAck, l.id, {}));
          end = true;
          break;
        default:
          fprintf(stderr, "ppp-helper-sim: LCP code %d ignored\n", l.code);
      }
    });
  }
  if (d.bad) fprintf(stderr, "ppp-helper-sim: %d bad frames\n", d.bad);
  close(fd);
  fprintf(stderr, "ppp-helper-sim: done\n");
  return 0;
}
