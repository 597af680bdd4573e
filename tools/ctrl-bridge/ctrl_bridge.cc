// Test peer: gives the daemon a pseudo-terminal (or a loopback TCP tunnel)
// as its UART and relays H4 to one emulated controller on a local socket.
// Vendor-specific commands, which the emulator does not know, are answered
// here; each is logged.
#include <algorithm>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fm_bridge.h"
#include "h4_frame.h"

namespace {

using h4peer::Packet;

struct Options {
  std::string server = "/tmp/bt-server-bredr";
  std::string link;         // symlink to the pty slave
  std::string tcp_listen;   // [addr:]port the daemon connects to
  std::string tcp_connect;  // addr:port where the daemon listens
  uint8_t bdaddr[6] = {0};  // HCI order (least significant first)
  bool have_bdaddr = false;
};

void Usage() {
  fprintf(stderr,
          "usage: ctrl-bridge [--server PATH] [--link PATH] [--tcp-listen [ADDR:]PORT]\n"
          "                   [--tcp-connect ADDR:PORT] [--bdaddr XX:XX:XX:XX:XX:XX]\n");
}

bool ParseAddr(const char* s, uint8_t out[6]) {
  unsigned b[6];
  if (sscanf(s, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return false;
  for (int i = 0; i < 6; i++) out[i] = b[5 - i];
  return true;
}

bool SplitHostPort(const std::string& s, std::string* host, int* port) {
  size_t c = s.rfind(':');
  *host = c == std::string::npos ? "127.0.0.1" : s.substr(0, c);
  std::string p = c == std::string::npos ? s : s.substr(c + 1);
  char* end = nullptr;
  long v = strtol(p.c_str(), &end, 10);
  if (p.empty() || *end || v <= 0 || v > 65535) return false;
  *port = static_cast<int>(v);
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= r;
  }
  return true;
}

int ConnectController(const std::string& path) {
  for (int i = 0; i < 100; i++) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    usleep(50000);
  }
  return -1;
}

const char* VendorName(uint16_t op) {
  switch (op) {
    case 0xFC01:
      return "write local address";
    case 0xFC18:
      return "UART speed";
    case 0xFC27:
      return "sleep mode";
    case 0xFC2E:
      return "patch download mode";
    case 0xFC4C:
      return "write RAM";
    case 0xFC4E:
      return "launch RAM";
    case 0xFC6E:
      return "maker features";
    case 0xFC1D:
      return "SCO PCM parameters";
    case 0xFC79:
      return "configuration version";
    case 0xFC45:
      return "UART clock";
    default:
      return "vendor command";
  }
}

class Bridge {
 public:
  Bridge(const Options& o, int host, int ctrl) : opt_(o), host_(host), ctrl_(ctrl) {}

  int Run() {
    uint8_t buf[8192];
    for (;;) {
      pollfd fds[2] = {{host_, POLLIN, 0}, {ctrl_, POLLIN, 0}};
      if (poll(fds, 2, fm_bridge_timeout_ms()) < 0) {
        if (errno == EINTR) continue;
        return 1;
      }
      std::vector<uint8_t> fm;
      fm_bridge_tick(&fm);
      if (!fm.empty()) WriteAll(host_, fm.data(), fm.size());
      for (int i = 0; i < 2; i++) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          fprintf(stderr, "ctrl-bridge: %s closed\n", i == 0 ? "host" : "controller");
          return 0;
        }
        if (i == 0)
          FromHost(buf, n);
        else
          FromController(buf, n);
      }
    }
  }

 private:
  static void Put(std::vector<uint8_t>* v, const Packet& p) {
    v->push_back(p.type);
    v->insert(v->end(), p.bytes.begin(), p.bytes.end());
  }

  void FromHost(const uint8_t* p, size_t n) {
    host_framer_.Feed(p, n);
    Packet pk;
    std::vector<uint8_t> to_ctrl, to_host;
    while (host_framer_.Next(&pk)) {
      if (pk.type == h4peer::kCmd && (pk.opcode() & 0xFC00) == 0xFC00) {
        AnswerVendor(pk, &to_host);
        continue;
      }
      Put(&to_ctrl, pk);
    }
    if (host_framer_.stray_bytes() != stray_) {
      fprintf(stderr, "ctrl-bridge: %zu stray bytes from host dropped\n",
              host_framer_.stray_bytes() - stray_);
      stray_ = host_framer_.stray_bytes();
    }
    if (!to_ctrl.empty()) WriteAll(ctrl_, to_ctrl.data(), to_ctrl.size());
    if (!to_host.empty()) WriteAll(host_, to_host.data(), to_host.size());
  }

  void FromController(const uint8_t* p, size_t n) {
    ctrl_framer_.Feed(p, n);
    Packet pk;
    std::vector<uint8_t> out;
    while (ctrl_framer_.Next(&pk)) {
      // The emulator has a fixed address; report the one the daemon wrote.
      if (opt_.have_bdaddr || addr_written_) {
        if (pk.type == h4peer::kEvt && pk.bytes.size() >= 12 && pk.bytes[0] == 0x0E &&
            pk.bytes[3] == 0x09 && pk.bytes[4] == 0x10 && pk.bytes[5] == 0)
          memcpy(&pk.bytes[6], addr_, 6);
      }
      Put(&out, pk);
    }
    if (!out.empty()) WriteAll(host_, out.data(), out.size());
  }

  void AnswerVendor(const Packet& pk, std::vector<uint8_t>* to_host) {
    uint16_t op = pk.opcode();
    const uint8_t* prm = pk.bytes.data() + 3;
    size_t plen = pk.bytes.size() - 3;
    if (fm_bridge_answer(op, prm, plen, to_host)) return;
    std::string detail;
    char tmp[64];
    if (op == 0xFC18 && plen >= 6) {
      uint32_t bps = prm[2] | prm[3] << 8 | prm[4] << 16 | static_cast<uint32_t>(prm[5]) << 24;
      snprintf(tmp, sizeof tmp, " %u bit/s", bps);
      detail = tmp;
    } else if (op == 0xFC01 && plen >= 6) {
      memcpy(addr_, prm, 6);
      addr_written_ = true;
      snprintf(tmp, sizeof tmp, " %02X:%02X:%02X:%02X:%02X:%02X", prm[5], prm[4], prm[3], prm[2],
               prm[1], prm[0]);
      detail = tmp;
    } else if (op == 0xFC4C && plen >= 4) {
      uint32_t addr = prm[0] | prm[1] << 8 | prm[2] << 16 | static_cast<uint32_t>(prm[3]) << 24;
      snprintf(tmp, sizeof tmp, " at 0x%08x, %zu bytes", addr, plen - 4);
      detail = tmp;
    }
    fprintf(stderr, "ctrl-bridge: answered 0x%04X (%s), %zu parameter bytes%s\n", op,
            VendorName(op), plen, detail.c_str());
    std::vector<uint8_t> ret{0x00};
    // The reads return what the chip would: maker feature bytes, SCO PCM
    // parameters, the configuration version text, RAM and register bytes.
    if (op == 0xFC6E) {
      ret.insert(ret.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    } else if (op == 0xFC1D) {
      ret.insert(ret.end(), {0x00, 0x04, 0x00, 0x03, 0x03});
    } else if (op == 0xFC79) {
      for (const char* c = "cfg 1.0"; *c; c++) ret.push_back(static_cast<uint8_t>(*c));
    } else if (op == 0xFC4D && plen >= 5) {
      ret.insert(ret.end(), std::min<size_t>(prm[4], 250), 0x00);
    } else if (op == 0xFC0A && plen >= 1) {
      ret.insert(ret.end(), prm[0] == 1 ? 1 : prm[0] == 4 ? 4 : 0, 0x00);
    }
    auto ev = h4peer::CommandComplete(op, ret, 1);
    to_host->insert(to_host->end(), ev.begin(), ev.end());
  }

  const Options& opt_;
  int host_, ctrl_;
  h4peer::Framer host_framer_, ctrl_framer_;
  size_t stray_ = 0;
  uint8_t addr_[6] = {0};
  bool addr_written_ = false;

 public:
  void SetAddr(const uint8_t a[6]) { memcpy(addr_, a, 6); }
};

int OpenPty(const std::string& link, int* keep) {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0 || grantpt(m) || unlockpt(m)) return -1;
  const char* name = ptsname(m);
  if (!name) return -1;
  *keep = open(name, O_RDWR | O_NOCTTY);
  if (*keep < 0) return -1;
  termios t;
  tcgetattr(*keep, &t);
  cfmakeraw(&t);
  tcsetattr(*keep, TCSANOW, &t);
  if (!link.empty()) {
    unlink(link.c_str());
    if (symlink(name, link.c_str()) != 0) {
      perror("symlink");
      return -1;
    }
  }
  printf("pty %s\n", name);
  return m;
}

int TcpListen(const std::string& addr) {
  std::string host;
  int port;
  if (!SplitHostPort(addr, &host, &port)) return -1;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
      bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
    perror("tcp listen");
    return -1;
  }
  printf("listening %s:%d\n", host.c_str(), port);
  fflush(stdout);
  int c = accept(s, nullptr, nullptr);
  close(s);
  return c;
}

int TcpConnect(const std::string& addr) {
  std::string host;
  int port;
  if (!SplitHostPort(addr, &host, &port)) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return -1;
  for (int i = 0; i < 200; i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(50000);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      Usage();
      return 2;
    }
    if (a == "--server")
      o.server = v;
    else if (a == "--link")
      o.link = v;
    else if (a == "--tcp-listen")
      o.tcp_listen = v;
    else if (a == "--tcp-connect")
      o.tcp_connect = v;
    else if (a == "--bdaddr") {
      if (!ParseAddr(v, o.bdaddr)) {
        fprintf(stderr, "ctrl-bridge: bad address %s\n", v);
        return 2;
      }
      o.have_bdaddr = true;
    } else {
      Usage();
      return 2;
    }
    i++;
  }
  signal(SIGPIPE, SIG_IGN);
  int ctrl = ConnectController(o.server);
  if (ctrl < 0) {
    fprintf(stderr, "ctrl-bridge: cannot reach the controller at %s\n", o.server.c_str());
    return 1;
  }
  int keep = -1, host = -1;
  if (!o.tcp_listen.empty() || !o.tcp_connect.empty()) {
    host = o.tcp_listen.empty() ? TcpConnect(o.tcp_connect) : TcpListen(o.tcp_listen);
    uint8_t speed[4];
    if (host < 0 || !ReadAll(host, speed, 4)) {
      fprintf(stderr, "ctrl-bridge: tunnel not connected\n");
      return 1;
    }
    fprintf(stderr, "ctrl-bridge: tunnel speed %u bit/s\n",
            speed[0] | speed[1] << 8 | speed[2] << 16 | static_cast<uint32_t>(speed[3]) << 24);
  } else {
    host = OpenPty(o.link, &keep);
    if (host < 0) {
      fprintf(stderr, "ctrl-bridge: no pseudo-terminal\n");
      return 1;
    }
  }
  printf("ready\n");
  fflush(stdout);
  Bridge b(o, host, ctrl);
  if (o.have_bdaddr) b.SetAddr(o.bdaddr);
  return b.Run();
}
