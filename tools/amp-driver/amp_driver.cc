// Scripted WLAN driver with an 802.11 AMP controller, standing where the
// daemon's platform layer looks for the driver under a scratch root: it
// makes the interface wlan0 (index 7) visible there, serves the driver's
// sockets ("ioctl", "event", "packet" in ROOT/dev/wlan/wlan0/) and answers
// the HCI commands of the set-variable requests with driver event frames.
// Every command is logged as "cmd 0xOOOO" on standard output.
// With an air socket two drivers are two AMP radios in one room: physical
// links come up when both hosts gave the same dedicated key (the drivers
// compare them and log only whether they match), logical links are
// answered locally and ACL data crosses to the other driver's host.
// AMP_DRIVER_WRONG_KEY=1 makes this radio hold a key other than its host's,
// so that the two radios disagree and the link fails.
//   amp-driver ROOT [MAC_LAST_BYTE (--listen|--connect) AIR_SOCKET]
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
unsigned char kMac[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x07};
unsigned char peer_mac[6] = {};
bool peer_mac_known = false;
int air_fd = -1, pkt_fd = -1;

// The one physical link to the other radio, and its logical links.
struct PhysLink {
  bool active = false, created = false, assoc_written = false, key_sent = false, up = false;
  unsigned char handle = 0, key_type = 0;
  Bytes key;
};
PhysLink pl;
Bytes peer_key;
unsigned char peer_key_type = 0;
bool peer_key_known = false;
std::vector<unsigned> logical;  // handles, newest last
unsigned next_ll = 0x10;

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

void air_send(unsigned char type, const Bytes& body) {
  if (air_fd < 0) return;
  Bytes m = {type};
  m.insert(m.end(), body.begin(), body.end());
  send(air_fd, m.data(), m.size(), MSG_NOSIGNAL);
}

void drop_logical(unsigned char reason) {
  for (unsigned h : logical)
    send_event({0x46, 4, 0, (unsigned char)h, (unsigned char)(h >> 8), reason});
  logical.clear();
}

// The link is up once this host wrote the peer's assoc and both hosts gave
// their key; a key that differs fails the link as the radios' handshake would.
void try_link_up() {
  if (!pl.active || pl.up || !pl.assoc_written || !peer_key_known) return;
  const bool same = pl.key == peer_key && pl.key_type == peer_key_type;
  printf("key %s len %zu type 0x%02X\n", same ? "match" : "mismatch", pl.key.size(), pl.key_type);
  fflush(stdout);
  // A test may ask for the key to look for it where it must not be.
  if (const char* out = getenv("AMP_DRIVER_KEY_OUT")) {
    std::string hex;
    char b[3];
    for (unsigned char c : pl.key) {
      snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    write_file(out, hex + "\n");
  }
  send_event({0x40, 2, (unsigned char)(same ? 0 : 0x06), pl.handle});
  if (same) {
    pl.up = true;
  } else {
    pl = PhysLink();
  }
}

void assoc_written() {
  pl.assoc_written = true;
  if (pl.created) send_event({0x41, 1, pl.handle});  // channel selected
  if (!pl.key_sent) {
    Bytes k = {pl.key_type};
    k.insert(k.end(), pl.key.begin(), pl.key.end());
    air_send('K', k);
    pl.key_sent = true;
  }
  try_link_up();
}

void phys_link_gone(unsigned char reason) {
  if (!pl.active) return;
  drop_logical(reason);
  send_event({0x42, 3, 0, pl.handle, reason});
  pl = PhysLink();
  peer_key_known = false;
}

// ACL data of a logical link goes to the other radio; the host gets its
// block back at once.
void acl_out(const unsigned char* p, size_t n) {
  if (n < 4) return;
  const unsigned h = (p[0] | p[1] << 8) & 0x0FFF;
  const size_t len = p[2] | p[3] << 8;
  if (len + 4 > n) return;
  printf("data %zu\n", len);
  fflush(stdout);
  air_send('A', Bytes(p + 4, p + 4 + len));
  send_event({0x48, 9, 8, 0, 1, (unsigned char)h, (unsigned char)(h >> 8), 1, 0, 1, 0});
}

void acl_in(const unsigned char* p, size_t n) {
  if (pkt_fd < 0 || logical.empty() || !peer_mac_known) {
    printf("data dropped: no logical link\n");
    fflush(stdout);
    return;
  }
  const unsigned h = logical.back() | 0x2000;
  Bytes m = {kIfIndex & 0xFF, 0, 0, 0};
  m.insert(m.end(), peer_mac, peer_mac + 6);
  static const unsigned char snap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x19, 0x58, 0x00, 0x01};
  m.insert(m.end(), snap, snap + 8);
  m.push_back((unsigned char)h);
  m.push_back((unsigned char)(h >> 8));
  m.push_back((unsigned char)n);
  m.push_back((unsigned char)(n >> 8));
  m.insert(m.end(), p, p + n);
  send(pkt_fd, m.data(), m.size(), MSG_NOSIGNAL);
}

void air_in(const unsigned char* p, size_t n) {
  if (n < 1) return;
  switch (p[0]) {
    case 'M':
      if (n >= 7) {
        memcpy(peer_mac, p + 1, 6);
        peer_mac_known = true;
      }
      break;
    case 'K':
      if (n >= 2) {
        peer_key_type = p[1];
        peer_key.assign(p + 2, p + n);
        peer_key_known = true;
        try_link_up();
      }
      break;
    case 'D':
      phys_link_gone(0x13);
      break;
    case 'A':
      acl_in(p + 1, n - 1);
      break;
  }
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
      Bytes assoc = {0x01, 6, 0};
      assoc.insert(assoc.end(), kMac, kMac + 6);
      assoc.insert(assoc.end(), {0x02, 3, 0, 'X', 'X', 0x20});
      Bytes r = {0, handle};
      le16(r, (unsigned)assoc.size());
      r.insert(r.end(), assoc.begin(), assoc.end());
      complete(op, r);
      break;
    }
    case 0x140B:  // Write Remote AMP Assoc: handle, length so far, remaining, fragment
      complete(op, {0, (unsigned char)(plen > 0 ? par[0] : 0)});
      if (plen >= 5 && pl.active && par[0] == pl.handle &&
          (size_t)(par[3] | par[4] << 8) <= plen - 5)
        assoc_written();
      break;
    case 0x0435:  // Create / Accept Physical Link: handle, key length, type, key
    case 0x0436:
      if (plen < 3 || plen < 3u + par[1] || pl.active) {
        status(op, 0x0C);
        break;
      }
      pl = PhysLink();
      pl.active = true;
      pl.created = op == 0x0435;
      pl.handle = par[0];
      pl.key_type = par[2];
      pl.key.assign(par + 3, par + 3 + par[1]);
      if (getenv("AMP_DRIVER_WRONG_KEY") && !pl.key.empty()) pl.key[0] ^= 0x01;
      status(op, 0);
      break;
    case 0x0437:  // Disconnect Physical Link
      status(op, 0);
      if (plen >= 1 && pl.active && par[0] == pl.handle) {
        air_send('D', {});
        phys_link_gone(0x16);
      }
      break;
    case 0x0438:  // Create / Accept Logical Link: physical handle, flow parameters
    case 0x0439: {
      if (plen < 2 || !pl.up || par[0] != pl.handle) {
        status(op, 0x02);
        break;
      }
      status(op, 0);
      const unsigned h = next_ll++;
      logical.push_back(h);
      send_event({0x45, 5, 0, (unsigned char)h, (unsigned char)(h >> 8), pl.handle, par[1]});
      break;
    }
    case 0x043A: {  // Disconnect Logical Link
      const unsigned h = plen >= 2 ? par[0] | par[1] << 8 : 0;
      status(op, 0);
      for (size_t i = 0; i < logical.size(); i++)
        if (logical[i] == h) {
          logical.erase(logical.begin() + (long)i);
          send_event({0x46, 4, 0, (unsigned char)h, (unsigned char)(h >> 8), 0x16});
          break;
        }
      break;
    }
    case 0x043B:  // Logical Link Cancel
      complete(op, {0x02, (unsigned char)(plen > 0 ? par[0] : 0),
                    (unsigned char)(plen > 1 ? par[1] : 0)});
      break;
    case 0x043C:  // flow modify
      status(op, 0);
      if (plen >= 2) send_event({0x47, 3, 0, par[0], par[1]});
      break;
    case 0x0C03:  // Reset
      pl = PhysLink();
      logical.clear();
      peer_key_known = false;
      complete(op, {0});
      break;
    default:
      complete(op, {0});
      break;
  }
}

// The air between two drivers: one listens, the other connects (retrying
// while the first one starts).
int air_listen(const std::string& path) {
  int l = listen_at(path);
  if (l < 0) return -1;
  int c = accept(l, nullptr, nullptr);
  close(l);
  return c;
}

int air_connect(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof(sa.sun_path)) return -1;
  memcpy(sa.sun_path, path.c_str(), path.size());
  for (int i = 0; i < 100; i++) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd >= 0 && connect(fd, (sockaddr*)&sa, sizeof(sa)) == 0) return fd;
    if (fd >= 0) close(fd);
    usleep(100000);
  }
  return -1;
}

volatile sig_atomic_t stop = 0;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    fprintf(stderr, "usage: amp-driver ROOT [MAC_LAST_BYTE (--listen|--connect) AIR_SOCKET]\n");
    return 2;
  }
  if (argc == 5) {
    kMac[5] = (unsigned char)strtoul(argv[2], nullptr, 0);
    air_fd = std::string(argv[3]) == "--listen" ? air_listen(argv[4]) : air_connect(argv[4]);
    if (air_fd < 0) {
      perror("amp-driver: air");
      return 1;
    }
    air_send('M', Bytes(kMac, kMac + 6));
    argc = 2;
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
  while (!stop) {
    pollfd fds[4] = {
        {ioctl_l, POLLIN, 0}, {evt_l, POLLIN, 0}, {pkt_l, POLLIN, 0}, {air_fd, POLLIN, 0}};
    if (poll(fds, air_fd >= 0 ? 4 : 3, 200) <= 0) continue;
    if (air_fd >= 0 && (fds[3].revents & (POLLIN | POLLHUP))) {
      unsigned char m[4096];
      ssize_t n = recv(air_fd, m, sizeof(m), 0);
      if (n <= 0) {
        close(air_fd);
        air_fd = -1;
      } else {
        air_in(m, (size_t)n);
      }
    }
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
      else if (result == 0 && n >= 9 + 13 && memcmp(m + 9, "HCI_ACL_data", 13) == 0)
        acl_out(m + 22, (size_t)n - 22);
    }
  }
  return 0;
}
