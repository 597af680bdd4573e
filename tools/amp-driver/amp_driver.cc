// Scripted WLAN driver with an 802.11 AMP controller, standing where the
// daemon's platform layer looks for the driver under a scratch root: it
// makes the interface wlan0 (index 7) visible there, serves the driver's
// sockets ("ioctl", "event", "packet" in ROOT/dev/wlan/wlan0/) and answers
// the HCI commands of the set-variable requests with driver event frames.
// Every command is logged as "cmd 0xOOOO" on standard output.
//   amp-driver ROOT
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned kIfIndex = 7;
const unsigned char kMac[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x07};

int listen_at(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof(sa.sun_path)) return -1;
  memcpy(sa.sun_path, path.c_str(), path.size());
  unlink(path.c_str());
  if (fd < 0 || bind(fd, (sockaddr*)&sa, sizeof(sa)) < 0 || listen(fd, 4) < 0) return -1;
  return fd;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fputs(text.c_str(), f);
  return fclose(f) == 0;
}

int evt_fd = -1;

// One HCI event in a driver event frame (type 53) on the event socket.
void send_event(const Bytes& hci) {
  if (evt_fd < 0) return;
  Bytes m = {kIfIndex & 0xFF, 0, 0, 0};
  m.insert(m.end(), kMac, kMac + 6);
  Bytes frame(72, 0);
  frame[31] = 53;
  frame[47] = (unsigned char)hci.size();
  frame[46] = (unsigned char)(hci.size() >> 8);
  m.insert(m.end(), frame.begin(), frame.end());
  m.insert(m.end(), hci.begin(), hci.end());
  send(evt_fd, m.data(), m.size(), MSG_NOSIGNAL);
}

void complete(unsigned op, const Bytes& ret) {
  Bytes e = {0x0E, (unsigned char)(3 + ret.size()), 1, (unsigned char)op, (unsigned char)(op >> 8)};
  e.insert(e.end(), ret.begin(), ret.end());
  send_event(e);
}

void status(unsigned op, unsigned char st) {
  send_event({0x0F, 4, st, 1, (unsigned char)op, (unsigned char)(op >> 8)});
}

void le16(Bytes& b, unsigned v) {
  b.push_back((unsigned char)v);
  b.push_back((unsigned char)(v >> 8));
}
void le32(Bytes& b, unsigned v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

void command(const unsigned char* p, size_t n) {
  if (n < 3) return;
  const unsigned op = p[0] | p[1] << 8;
  const unsigned char* par = p + 3;
  const size_t plen = n - 3 < p[2] ? n - 3 : p[2];
  printf("cmd 0x%04X\n", op);
  fflush(stdout);
  switch (op) {
    case 0x1409: {  // Read Local AMP Info: available 802.11 controller
      Bytes r = {0, 1};
      le32(r, 30000);  // total bandwidth
      le32(r, 20000);  // guaranteed bandwidth
      le32(r, 100);    // minimum latency
      le32(r, 1492);   // maximum PDU
      r.push_back(1);  // 802.11
      le16(r, 0);      // PAL capabilities
      le16(r, 672);    // maximum assoc length
      le32(r, 0xFFFFFFFF);
      le32(r, 0xFFFFFFFF);
      complete(op, r);
      break;
    }
    case 0x100A: {  // Read Data Block Size
      Bytes r = {0};
      le16(r, 1492);
      le16(r, 1492);
      le16(r, 8);
      complete(op, r);
      break;
    }
    case 0x0C61: {  // Read Logical Link Accept Timeout
      Bytes r = {0};
      le16(r, 0x1F40);
      complete(op, r);
      break;
    }
    case 0x140A: {  // Read Local AMP Assoc: MAC address and channel list
      const unsigned char handle = plen > 0 ? par[0] : 0;
      Bytes assoc = {0x01, 6, 0, 0x02, 0xA0, 0, 0, 0, 0x07, 0x02, 3, 0, 'X', 'X', 0x20};
      Bytes r = {0, handle};
      le16(r, (unsigned)assoc.size());
      r.insert(r.end(), assoc.begin(), assoc.end());
      complete(op, r);
      break;
    }
    case 0x140B:  // Write Remote AMP Assoc
      complete(op, {0, (unsigned char)(plen > 0 ? par[0] : 0)});
      break;
    case 0x0435:
    case 0x0436:
    case 0x0437:
      status(op, 0);
      break;
    default:
      complete(op, {0});
      break;
  }
}

volatile sig_atomic_t stop = 0;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: amp-driver ROOT\n");
    return 2;
  }
  signal(SIGTERM, [](int) { stop = 1; });
  signal(SIGPIPE, SIG_IGN);
  const std::string root = argv[1];
  const std::string net = root + "/sys/class/net/wlan0";
  const std::string dev = root + "/dev/wlan/wlan0";
  std::string mk = "mkdir -p '" + root + "/proc/net' '" + net + "/device' '" + dev + "' '" + root +
                   "/sys/bus/sdio/drivers/wl_pal'";
  if (system(mk.c_str()) != 0) return 1;
  write_file(root + "/proc/net/dev",
             "Inter-|   Receive\n face |bytes    packets\n    lo: 0 0\n wlan0: 0 0\n");
  write_file(net + "/ifindex", std::to_string(kIfIndex) + "\n");
  unlink((net + "/device/driver").c_str());
  if (symlink("../../../../bus/sdio/drivers/wl_pal", (net + "/device/driver").c_str()) < 0)
    return 1;
  int ioctl_l = listen_at(dev + "/ioctl"), evt_l = listen_at(dev + "/event"),
      pkt_l = listen_at(dev + "/packet");
  if (ioctl_l < 0 || evt_l < 0 || pkt_l < 0) {
    perror("amp-driver: listen");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  int pkt_fd = -1;
  while (!stop) {
    pollfd fds[3] = {{ioctl_l, POLLIN, 0}, {evt_l, POLLIN, 0}, {pkt_l, POLLIN, 0}};
    if (poll(fds, 3, 200) <= 0) continue;
    if (fds[1].revents & POLLIN) {
      if (evt_fd >= 0) close(evt_fd);
      evt_fd = accept(evt_l, nullptr, nullptr);
    }
    if (fds[2].revents & POLLIN) {
      if (pkt_fd >= 0) close(pkt_fd);
      pkt_fd = accept(pkt_l, nullptr, nullptr);
    }
    if (fds[0].revents & POLLIN) {
      int c = accept(ioctl_l, nullptr, nullptr);
      if (c < 0) continue;
      unsigned char m[4096];
      ssize_t n = recv(c, m, sizeof(m), 0);
      int result = 0;
      // {cmd, set, magic} then the payload: "HCI_cmd" or "HCI_ACL_data".
      if (n < 9 || m[0] != 3 || m[4] != 1 || memcmp(m + 5, "DID", 4) != 0) result = EINVAL;
      send(c, &result, sizeof(result), MSG_NOSIGNAL);
      close(c);
      if (result == 0 && n >= 9 + 8 && memcmp(m + 9, "HCI_cmd", 8) == 0)
        command(m + 17, (size_t)n - 17);
    }
  }
  return 0;
}
