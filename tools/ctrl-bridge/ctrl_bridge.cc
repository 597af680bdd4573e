// Test peer: gives the daemon a pseudo-terminal (or a loopback TCP tunnel)
// as its UART and relays H4 to one emulated controller on a local socket.
// Vendor-specific commands, which the emulator does not know, are answered
// here; each is logged.
#include <algorithm>
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "byte_append.h"
#include "fm_bridge.h"
#include "h4_frame.h"

namespace {

using h4peer::Packet;

// The emulator drops what it cannot write at once to a bridge's socket, and
// a local stream socket holds only its sender's send buffer: a few hundred
// small packets, less than a bridge kept off the CPU for some tens of
// milliseconds lets in. Its sockets get a send buffer of 8 MiB instead,
// through copies of its descriptors (needs the right to trace it, as root
// has): what it sends then waits for the bridge, as over a radio that
// retransmits. Returns how many sockets were grown.
int GrowPeerSendBuffers(int sock) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return -1;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, cred.pid, 0));
  if (pidfd < 0) return -1;
  std::string dir = "/proc/" + std::to_string(cred.pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  int grown = -1;
  if (d != nullptr) {
    grown = 0;
    while (dirent* e = readdir(d)) {
      char link[64];
      ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
      if (n <= 0) continue;
      link[n] = 0;
      if (strncmp(link, "socket:", 7) != 0) continue;
      int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, atoi(e->d_name), 0));
      if (fd < 0) continue;
      int big = 8 << 20;
      if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) == 0) grown++;
      close(fd);
    }
    closedir(d);
  }
  close(pidfd);
  return grown;
}

volatile sig_atomic_t stop_requested = 0;
void OnStop(int) {
  stop_requested = 1;
}

struct Options {
  std::string server = "/tmp/bt-server-bredr";
  std::string link;         // symlink to the pty slave
  std::string tcp_listen;   // [addr:]port the daemon connects to
  std::string tcp_connect;  // addr:port where the daemon listens
  uint8_t bdaddr[6] = {0};  // HCI order (least significant first)
  bool have_bdaddr = false;
  // ACL buffers reported to the daemon in place of the emulator's (a chip's
  // count and size); 0 keeps the emulator's.
  unsigned chip_count = 0, chip_size = 0;
  // A seeded share (per mille) of the daemon's L2CAP frames on one channel
  // is lost, as over a bad radio link.
  unsigned drop_per_mille = 0;
  uint16_t drop_cid = 0;
  unsigned seed = 1;
  // One Hardware Error event (with this hardware code) follows the answer
  // to the daemon's hw_error_after-th command; 0 sends none.
  unsigned hw_error_after = 0;
  uint8_t hw_error_code = 0x01;
  // Or after the answer to the hw_error_nth command of opcode
  // hw_error_opcode (a point the daemon reaches at a time of its own).
  uint16_t hw_error_opcode = 0;
  unsigned hw_error_nth = 0;
  // The GPS receiver answers each GPS command with this many events, as a
  // chip streaming fixes does.
  unsigned gps_echoes = 1;
};

void Usage() {
  fprintf(stderr,
          "usage: ctrl-bridge [--server PATH] [--link PATH] [--tcp-listen [ADDR:]PORT]\n"
          "                   [--tcp-connect ADDR:PORT] [--bdaddr XX:XX:XX:XX:XX:XX]\n"
          "                   [--acl-buffers COUNT:SIZE] [--drop-acl PER-MILLE:CID[:SEED]]\n"
          "                   [--hw-error-after N[:CODE]] [--hw-error-after-opcode OP[:K]]\n"
          "                   [--gps-echoes N]\n"
          "  --hw-error-after N[:CODE]  one Hardware Error event (code CODE, default 0x01)\n"
          "      right after the answer (Command Complete or Status) to the daemon's N-th\n"
          "      command, counting from 1 every command packet, the vendor commands this\n"
          "      bridge answers included; a command never answered sends none\n"
          "  --hw-error-after-opcode OP[:K]  the same event (code 0x01) after the answer\n"
          "      to the daemon's K-th (default first) command of opcode OP\n"
          "  --gps-echoes N  the GPS receiver answers each GPS command (0xFC89) with N\n"
          "      events that echo its bytes (default 1)\n");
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
    case 0xFC89:
      return "GPS data";
    default:
      return "vendor command";
  }
}

class Bridge {
 public:
  Bridge(const Options& o, int host, int ctrl) : opt_(o), host_(host), ctrl_(ctrl) {}

  // Neither side is ever waited on for a write: what a side cannot take yet
  // stays in its output buffer while the bridge keeps reading, because the
  // emulator loses what its socket to the bridge cannot hold.
  int Run() {
    uint8_t buf[8192];
    fcntl(host_, F_SETFL, fcntl(host_, F_GETFL) | O_NONBLOCK);
    fcntl(ctrl_, F_SETFL, fcntl(ctrl_, F_GETFL) | O_NONBLOCK);
    int big = 1 << 20;
    setsockopt(ctrl_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    for (;;) {
      // A SIGTERM taken outside poll would otherwise wait for the next EINTR.
      if (stop_requested) {
        Report();
        return 0;
      }
      // Held back for the emulator to read its last write: looked at again
      // soon, as its socket says nothing when that happens.
      const int ms = fm_bridge_timeout_ms();
      timespec wait = {ms / 1000, ms % 1000 * 1000000L};
      if (EmulatorWaits() && (wait.tv_sec > 0 || wait.tv_nsec > emu_wait_ns_)) {
        wait = {0, emu_wait_ns_};
        emu_wait_ns_ = std::min(emu_wait_ns_ * 2, kEmuWaitMaxNs);
      }
      pollfd fds[2] = {{host_, static_cast<short>(POLLIN | (Pending(0) ? POLLOUT : 0)), 0},
                       {ctrl_, static_cast<short>(POLLIN | (ctrl_full_ ? POLLOUT : 0)), 0}};
      if (ppoll(fds, 2, &wait, nullptr) < 0) {
        if (errno == EINTR && stop_requested) {
          Report();
          return 0;
        }
        if (errno == EINTR) continue;
        return 1;
      }
      std::vector<uint8_t> fm;
      fm_bridge_tick(&fm);
      Send(0, fm);
      if (EmulatorWaits() && !Flush(1)) return 1;
      for (int i = 0; i < 2; i++) {
        if ((fds[i].revents & POLLOUT) && !Flush(i)) return 1;
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          fprintf(stderr, "ctrl-bridge: %s closed\n", i == 0 ? "host" : "controller");
          return 0;
        }
        if (i == 1 && !peer_grown_) {
          // The emulator has taken this connection by now: it answered.
          peer_grown_ = true;
          int grown = GrowPeerSendBuffers(ctrl_);
          if (grown > 0)
            fprintf(stderr, "ctrl-bridge: emulator send buffers of 8 MiB on %d sockets\n", grown);
          else
            fprintf(stderr, "ctrl-bridge: the emulator's send buffers stay as they are (%s)\n",
                    strerror(errno));
        }
        if (i == 0)
          FromHost(buf, n);
        else
          FromController(buf, n);
      }
    }
  }

 private:
  // Output for side i (0 the daemon, 1 the emulator), written as it drains.
  void Send(int i, const std::vector<uint8_t>& b) {
    if (b.empty()) return;
    out_[i].insert(out_[i].end(), b.begin(), b.end());
    Flush(i);
  }
  bool Pending(int i) const { return sent_[i] < out_[i].size(); }
  bool EmulatorWaits() const { return Pending(1) && !ctrl_full_; }
  // The daemon's side takes what it can. The emulator reads each socket
  // into a buffer of 4096 bytes that it shares among its controllers and
  // misreads a packet cut between two reads, so it is written to only once
  // it has read all of the last write (nothing unread on its socket), and
  // then whole packets, 4096 bytes at most: each of its reads takes one
  // write whole.
  bool Flush(int i) {
    bool ok = true;
    while (Pending(i)) {
      size_t n = out_[i].size() - sent_[i];
      if (i == 1) {
        ctrl_full_ = false;
        int unread = 0;
        if (ioctl(ctrl_, SIOCOUTQ, &unread) != 0) {
          ok = false;
          break;
        }
        if (unread > 0) break;
        n = WholePackets(out_[1].data() + sent_[1], n, kEmuReadSize);
      }
      ssize_t w = write(i == 0 ? host_ : ctrl_, out_[i].data() + sent_[i], n);
      if (w < 0 && errno == EINTR) continue;
      if (i == 1 && w < 0 && errno == EAGAIN) ctrl_full_ = true;
      if (w < 0 && errno == EAGAIN) break;
      if (w <= 0) {
        ok = false;
        break;
      }
      sent_[i] += w;
      if (i == 1) emu_wait_ns_ = kEmuWaitMinNs;
      if (i == 1 && static_cast<size_t>(w) < n)
        fprintf(stderr, "ctrl-bridge: the emulator's socket took %zd of %zu bytes\n", w, n);
    }
    // What went is dropped once it is all of the buffer or most of a big one.
    if (!Pending(i) || (sent_[i] >= 1 << 16 && sent_[i] * 2 >= out_[i].size())) {
      out_[i].erase(out_[i].begin(), out_[i].begin() + sent_[i]);
      sent_[i] = 0;
    }
    return ok;
  }
  // The length of the whole H4 packets at p that fit in max bytes (the
  // first one even when it alone is longer).
  static size_t WholePackets(const uint8_t* p, size_t n, size_t max) {
    size_t at = 0;
    while (at < n) {
      int hl = h4peer::HeaderLen(p[at]);
      if (hl < 0 || at + 1 + hl > n) return at ? at : n;  // not of this bridge's making
      size_t len = 1 + hl + h4peer::PayloadLen(p[at], p + at + 1);
      if (at > 0 && at + len > max) break;
      at += std::min(len, n - at);
    }
    return at;
  }

  static void Put(std::vector<uint8_t>* v, const Packet& p) {
    v->push_back(p.type);
    v->insert(v->end(), p.bytes.begin(), p.bytes.end());
  }

  // What the ACL accounting holds when the bridge is stopped.
  void Report() const {
    fprintf(stderr,
            "ctrl-bridge: stopped: %u of the daemon's packets held, %zu pieces queued, %zu with "
            "the emulator, %u emulator credits, %u frames lost\n",
            total_out_, queue_.size(), inflight_.size(), emu_credits_, dropped_);
    for (const Piece& p : inflight_)
      fprintf(stderr, "ctrl-bridge: with the emulator: %02x %02x %02x %02x, %zu bytes%s\n",
              p.bytes[0], p.bytes[1], p.bytes[2], p.bytes[3], p.bytes.size(),
              p.last ? ", last piece" : "");
    if (ctrl_framer_.stray_bytes())
      fprintf(stderr, "ctrl-bridge: %zu stray bytes from the controller\n",
              ctrl_framer_.stray_bytes());
    // Set beside the other phone's bridge, these show which side of the
    // emulator a piece went missing on.
    for (const auto& [h, c] : acl_counts_)
      fprintf(stderr,
              "ctrl-bridge: handle 0x%03x: to the emulator %u pieces (%u frame starts, %llu "
              "bytes), %u completed, %u completions of no piece; from the emulator %u packets (%u "
              "frame starts, %llu bytes), "
              "%u frames whole; to the daemon %u packets; lost: %u frames cut short, %u pieces "
              "without a start, %u frames overlong\n",
              h, c.to_emu, c.to_emu_starts, c.to_emu_bytes, c.emu_completed, c.unmatched,
              c.from_emu, c.from_emu_starts, c.from_emu_bytes, c.frames_whole, c.to_host,
              c.cut_short, c.no_start, c.overlong);
  }

  void FromHost(const uint8_t* p, size_t n) {
    host_framer_.Feed(p, n);
    Packet pk;
    std::vector<uint8_t> to_ctrl, to_host;
    while (host_framer_.Next(&pk)) {
      if (pk.type == h4peer::kCmd) {
        ++commands_;
        if (commands_ == opt_.hw_error_after ||
            (opt_.hw_error_nth && pk.opcode() == opt_.hw_error_opcode &&
             ++opcode_seen_ == opt_.hw_error_nth)) {
          hw_error_op_ = pk.opcode();
          hw_error_at_ = commands_;
          hw_error_armed_ = true;
        }
      }
      if (pk.type == h4peer::kCmd && (pk.opcode() & 0xFC00) == 0xFC00) {
        AnswerVendor(pk, &to_host);
        HwErrorAfterAnswer(0x0E, pk.opcode(), &to_host);
        continue;
      }
      if (pk.type == h4peer::kCmd && pk.opcode() == 0x0C03) ResetAcl();
      if (pk.type == h4peer::kCmd && pk.opcode() == 0x0C1A && pk.bytes.size() >= 4)
        scan_asked_ = pk.bytes[3];
      if (pk.type == h4peer::kAcl) {
        HostAcl(pk, &to_ctrl, &to_host);
        continue;
      }
      Put(&to_ctrl, pk);
    }
    if (host_framer_.stray_bytes() != stray_) {
      fprintf(stderr, "ctrl-bridge: %zu stray bytes from host dropped\n",
              host_framer_.stray_bytes() - stray_);
      stray_ = host_framer_.stray_bytes();
    }
    Send(1, to_ctrl);
    Send(0, to_host);
  }

  void FromController(const uint8_t* p, size_t n) {
    ctrl_framer_.Feed(p, n);
    Packet pk;
    std::vector<uint8_t> out, to_ctrl;
    while (ctrl_framer_.Next(&pk)) {
      if (pk.type == h4peer::kEvt && !ControllerEvent(&pk, &out, &to_ctrl)) continue;
      // Scenarios start paging this phone once it says so, on stdout.
      if (pk.type == h4peer::kEvt && pk.bytes.size() >= 6 && pk.bytes[0] == 0x0E &&
          Le16(pk.bytes, 3) == 0x0C1A && pk.bytes[5] == 0 && (scan_asked_ & 2) &&
          !page_scan_told_) {
        page_scan_told_ = true;
        printf("page scan on\n");
        fflush(stdout);
      }
      if (pk.type == h4peer::kAcl && Chip()) {
        ControllerAcl(pk, &out);
        continue;
      }
      // The emulator has a fixed address; report the one the daemon wrote.
      if (opt_.have_bdaddr || addr_written_) {
        if (pk.type == h4peer::kEvt && pk.bytes.size() >= 12 && pk.bytes[0] == 0x0E &&
            pk.bytes[3] == 0x09 && pk.bytes[4] == 0x10 && pk.bytes[5] == 0)
          memcpy(&pk.bytes[6], addr_, 6);
      }
      Put(&out, pk);
      if (pk.type == h4peer::kEvt && pk.bytes.size() >= 6 &&
          (pk.bytes[0] == 0x0E || pk.bytes[0] == 0x0F))
        HwErrorAfterAnswer(pk.bytes[0], Le16(pk.bytes, pk.bytes[0] == 0x0E ? 3 : 4), &out);
    }
    Send(1, to_ctrl);
    Send(0, out);
  }

  // ---- ACL buffers, as the controller the daemon is told of ----
  //
  // The daemon may hold as many ACL packets in the controller as Read
  // Buffer Size reported, each at most the reported size; a packet beyond
  // them is what a real controller would lose, so it is a fault. With a
  // chip's count and size the bridge keeps the daemon's packets itself and
  // hands them on in pieces as the emulator's buffers allow, completing a
  // packet to the daemon once its last piece went out; pieces coming from
  // the emulator are joined again up to the chip's size.

  struct Piece {
    std::vector<uint8_t> bytes;  // ACL header and payload
    bool last;                   // completes the daemon's packet
  };

  bool Chip() const { return opt_.chip_count != 0; }
  static uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
  }
  static std::vector<uint8_t> AclPacket(uint16_t handle, uint8_t pb, const uint8_t* p, size_t n) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(handle),
                              static_cast<uint8_t>(handle >> 8 | pb << 4), static_cast<uint8_t>(n),
                              static_cast<uint8_t>(n >> 8)};
    b.insert(b.end(), p, p + n);
    return b;
  }
  static void PutAcl(std::vector<uint8_t>* v, const std::vector<uint8_t>& acl) {
    v->push_back(h4peer::kAcl);
    v->insert(v->end(), acl.begin(), acl.end());
  }
  void Fault(const char* fmt, unsigned a, unsigned b) {
    fprintf(stderr, "ctrl-bridge: FAULT: ");
    fprintf(stderr, fmt, a, b);
    fprintf(stderr, "\n");
    faults_++;
  }
  void CompleteToHost(uint16_t handle, std::vector<uint8_t>* to_host) {
    auto it = outstanding_.find(handle);
    if (it != outstanding_.end() && it->second > 0) {
      it->second--;
      total_out_--;
    }
    auto ev = h4peer::Event(
        0x13, {1, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8), 1, 0});
    to_host->insert(to_host->end(), ev.begin(), ev.end());
  }
  void ResetAcl() {
    outstanding_.clear();
    acl_up_.clear();
    total_out_ = 0;
    queue_.clear();
    inflight_.clear();
    rx_.clear();
    dropping_.clear();
    emu_credits_ = emu_count_;
  }

  void HostAcl(const Packet& pk, std::vector<uint8_t>* to_ctrl, std::vector<uint8_t>* to_host) {
    if (pk.bytes.size() < 4) return;
    uint16_t handle = Le16(pk.bytes, 0) & 0x0FFF;
    uint8_t pb = (pk.bytes[1] >> 4) & 3;
    size_t len = pk.bytes.size() - 4;
    if (host_size_ && len > host_size_) {
      Fault("ACL packet of %u bytes beyond the controller's %u-byte buffers; lost",
            static_cast<unsigned>(len), host_size_);
      return;
    }
    // A chip drops what comes for a link that is gone, buffer and all: a
    // packet the daemon sent as the link went must not hold a buffer of
    // the next link that gets the same handle.
    if (!acl_up_.count(handle)) {
      fprintf(stderr, "ctrl-bridge: ACL packet on handle 0x%03x without a link; dropped\n", handle);
      return;
    }
    if (host_count_ && total_out_ >= host_count_) {
      Fault("ACL packet on handle 0x%03x beyond the controller's %u buffers; lost", handle,
            host_count_);
      return;
    }
    outstanding_[handle]++;
    total_out_++;
    if (opt_.drop_per_mille) {
      if (pb != 1)
        dropping_[handle] =
            len >= 4 && Le16(pk.bytes, 6) == opt_.drop_cid && rng_() % 1000 < opt_.drop_per_mille;
      if (dropping_[handle]) {
        if (pb != 1)
          fprintf(stderr, "ctrl-bridge: lost frame %u on CID 0x%04x\n", ++dropped_, opt_.drop_cid);
        CompleteToHost(handle, to_host);
        return;
      }
    }
    if (!Chip()) {
      Put(to_ctrl, pk);
      return;
    }
    const uint8_t* d = pk.bytes.data() + 4;
    size_t piece = emu_size_ ? emu_size_ : len;
    size_t at = 0;
    do {
      size_t n = std::min(piece, len - at);
      queue_.push_back({AclPacket(handle, at == 0 ? pb : 1, d + at, n), at + n == len});
      at += n;
    } while (at < len);
    Pump(to_ctrl);
  }

  void Pump(std::vector<uint8_t>* to_ctrl) {
    while (emu_credits_ > 0 && !queue_.empty()) {
      const std::vector<uint8_t>& b = queue_.front().bytes;
      AclCount& c = acl_counts_[Le16(b, 0) & 0x0FFF];
      c.to_emu++;
      c.to_emu_starts += ((b[1] >> 4) & 3) != 1;
      c.to_emu_bytes += b.size() - 4;
      PutAcl(to_ctrl, b);
      inflight_.push_back(std::move(queue_.front()));
      queue_.pop_front();
      emu_credits_--;
    }
  }

  // False when the event is the bridge's own business and goes no further.
  bool ControllerEvent(Packet* pk, std::vector<uint8_t>* to_host, std::vector<uint8_t>* to_ctrl) {
    std::vector<uint8_t>& e = pk->bytes;
    if (e.size() >= 13 && e[0] == 0x0E && Le16(e, 3) == 0x1005 && e[5] == 0) {
      emu_size_ = Le16(e, 6);
      emu_count_ = emu_credits_ = Le16(e, 9);
      if (Chip()) {
        e[6] = static_cast<uint8_t>(opt_.chip_size);
        e[7] = static_cast<uint8_t>(opt_.chip_size >> 8);
        e[9] = static_cast<uint8_t>(opt_.chip_count);
        e[10] = static_cast<uint8_t>(opt_.chip_count >> 8);
      }
      host_size_ = Le16(e, 6);
      host_count_ = Le16(e, 9);
      fprintf(stderr, "ctrl-bridge: controller buffers %u of %u bytes, daemon told %u of %u\n",
              emu_count_, emu_size_, host_count_, host_size_);
      return true;
    }
    if (e.size() >= 12 && e[0] == 0x03 && e[2] == 0 && e[11] == 1)
      acl_up_.insert(Le16(e, 3) & 0x0FFF);
    if (e.size() >= 6 && e[0] == 0x05 && e[2] == 0) {
      uint16_t h = Le16(e, 3) & 0x0FFF;
      acl_up_.erase(h);
      total_out_ -= outstanding_[h];
      outstanding_.erase(h);
      for (auto it = queue_.begin(); it != queue_.end();)
        it = (Le16(it->bytes, 0) & 0x0FFF) == h ? queue_.erase(it) : it + 1;
      for (auto it = inflight_.begin(); it != inflight_.end();) {
        if ((Le16(it->bytes, 0) & 0x0FFF) == h) {
          it = inflight_.erase(it);
          emu_credits_++;
        } else {
          ++it;
        }
      }
      rx_.erase(h);
      Pump(to_ctrl);
      return true;
    }
    if (e.size() >= 3 && e[0] == 0x13) {
      size_t pairs = e[2];
      if (e.size() < 3 + 4 * pairs) return true;
      for (size_t i = 0; i < pairs; i++) {
        uint16_t h = Le16(e, 3 + 4 * i) & 0x0FFF;
        unsigned count = Le16(e, 5 + 4 * i);
        if (!Chip()) {
          unsigned& o = outstanding_[h];
          unsigned n = std::min(o, count);
          o -= n;
          total_out_ -= n;
          continue;
        }
        emu_credits_ += count;
        // The emulator completes a handle's pieces in the order they went.
        for (auto it = inflight_.begin(); count > 0 && it != inflight_.end();) {
          if ((Le16(it->bytes, 0) & 0x0FFF) != h) {
            ++it;
            continue;
          }
          if (it->last) CompleteToHost(h, to_host);
          acl_counts_[h].emu_completed++;
          it = inflight_.erase(it);
          count--;
        }
        acl_counts_[h].unmatched += count;
      }
      if (!Chip()) return true;
      Pump(to_ctrl);
      return false;
    }
    return true;
  }

  // Pieces from the emulator joined again into packets of the chip's size.
  // Pieces that cannot be one L2CAP frame (a frame begun before the open
  // one is whole, a continuation of none, more bytes than the frame's
  // length) mean the emulator lost pieces: that is reported here and the
  // broken frame goes no further, so the daemon never joins pieces of two.
  void ControllerAcl(const Packet& pk, std::vector<uint8_t>* to_host) {
    if (pk.bytes.size() < 4) return;
    uint16_t h = Le16(pk.bytes, 0) & 0x0FFF;
    uint8_t pb = (pk.bytes[1] >> 4) & 3;
    const uint8_t* d = pk.bytes.data() + 4;
    size_t n = pk.bytes.size() - 4;
    AclCount& c = acl_counts_[h];
    c.from_emu++;
    c.from_emu_bytes += n;
    Rx& r = rx_[h];
    bool open = r.got < r.want;
    if (pb != 1) {
      c.from_emu_starts++;
      if (open) {
        c.cut_short++;
        Loss(h, "a frame began with %zu of the open frame's %zu bytes in; the open one is lost",
             r.got, r.want);
      }
      r = Rx();
      r.pb = pb;
      r.want = n >= 2 ? static_cast<size_t>(d[0] | d[1] << 8) + 4 : n;
    } else if (!open) {
      c.no_start++;
      Loss(h, "a continuation of %zu bytes without a frame begun; dropped", n, 0);
      rx_.erase(h);
      return;
    }
    if (r.got + n > r.want) {
      c.overlong++;
      Loss(h, "%zu bytes for a frame of %zu; the frame is lost", r.got + n, r.want);
      rx_.erase(h);
      return;
    }
    r.data.insert(r.data.end(), d, d + n);
    r.got += n;
    while (r.data.size() >= opt_.chip_size || (r.got >= r.want && !r.data.empty())) {
      size_t k = std::min<size_t>(r.data.size(), opt_.chip_size);
      PutAcl(to_host, AclPacket(h, r.pb, r.data.data(), k));
      c.to_host++;
      r.data.erase(r.data.begin(), r.data.begin() + k);
      r.pb = 1;
    }
    if (r.got >= r.want) {
      c.frames_whole++;
      rx_.erase(h);
    }
  }
  void Loss(uint16_t h, const char* fmt, size_t a, size_t b) {
    if (++losses_ > 20) return;  // the counts at the end say the rest
    fprintf(stderr, "ctrl-bridge: LOSS by the emulator on handle 0x%03x: ", h);
    fprintf(stderr, fmt, a, b);
    fprintf(stderr, "\n");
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
      AppendBytes(&ret, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    } else if (op == 0xFC1D) {
      AppendBytes(&ret, {0x00, 0x04, 0x00, 0x03, 0x03});
    } else if (op == 0xFC79) {
      for (const char* c = "cfg 1.0"; *c; c++) ret.push_back(static_cast<uint8_t>(*c));
    } else if (op == 0xFC4D && plen >= 5) {
      AppendFill(&ret, std::min<size_t>(prm[4], 250), 0x00);
    } else if (op == 0xFC0A && plen >= 1) {
      AppendFill(&ret, prm[0] == 1 ? 1 : prm[0] == 4 ? 4 : 0, 0x00);
    }
    auto ev = h4peer::CommandComplete(op, ret, 1);
    to_host->insert(to_host->end(), ev.begin(), ev.end());
    // The GPS receiver echoes what it is sent, as a GPS vendor event.
    if (op == 0xFC89 && plen >= 1) {
      size_t n = std::min<size_t>(prm[0], plen - 1);
      std::vector<uint8_t> gps = {0x10};
      AppendBytes(&gps, prm + 1, n);
      auto vse = h4peer::Event(0xFF, gps);
      for (unsigned k = 0; k < opt_.gps_echoes; k++)
        to_host->insert(to_host->end(), vse.begin(), vse.end());
    }
  }

  // The Hardware Error event, once the armed command's answer (an event of
  // code evt for opcode op) is in to_host.
  void HwErrorAfterAnswer(uint8_t evt, uint16_t op, std::vector<uint8_t>* to_host) {
    if (!hw_error_armed_ || op != hw_error_op_) return;
    hw_error_armed_ = false;
    auto ev = h4peer::Event(0x10, {opt_.hw_error_code});
    to_host->insert(to_host->end(), ev.begin(), ev.end());
    fprintf(stderr,
            "ctrl-bridge: Hardware Error 0x%02x sent after the answer (event 0x%02X) to command %u "
            "(0x%04X)\n",
            opt_.hw_error_code, evt, hw_error_at_, op);
  }

  // What went each way on one handle, and what the emulator lost.
  struct AclCount {
    unsigned to_emu = 0, to_emu_starts = 0, emu_completed = 0, unmatched = 0;
    unsigned long long to_emu_bytes = 0, from_emu_bytes = 0;
    unsigned from_emu = 0, from_emu_starts = 0, frames_whole = 0, to_host = 0;
    unsigned cut_short = 0, no_start = 0, overlong = 0;
  };

  struct Rx {
    std::vector<uint8_t> data;  // payload not yet handed to the daemon
    size_t want = 0, got = 0;   // the L2CAP frame's length and what came
    uint8_t pb = 2;
  };

  const Options& opt_;
  int host_, ctrl_;
  bool peer_grown_ = false;
  uint8_t scan_asked_ = 0;  // the last Write Scan Enable's parameter
  bool page_scan_told_ = false;
  h4peer::Framer host_framer_, ctrl_framer_;
  size_t stray_ = 0;
  uint8_t addr_[6] = {0};
  bool addr_written_ = false;
  // What the daemon was told (0 until Read Buffer Size is answered) and what
  // the emulator has.
  unsigned host_count_ = 0, host_size_ = 0, emu_count_ = 0, emu_size_ = 0, emu_credits_ = 0;
  std::map<uint16_t, unsigned> outstanding_;  // the daemon's packets per handle
  std::set<uint16_t> acl_up_;                 // handles of the ACL links up now
  unsigned total_out_ = 0;
  std::deque<Piece> queue_, inflight_;
  std::map<uint16_t, Rx> rx_;
  std::map<uint16_t, AclCount> acl_counts_;
  unsigned losses_ = 0;
  std::map<uint16_t, bool> dropping_;
  std::minstd_rand rng_;
  std::vector<uint8_t> out_[2];
  size_t sent_[2] = {0, 0};  // of out_[i], written already
  bool ctrl_full_ = false;   // the emulator's socket took nothing last time
  static constexpr size_t kEmuReadSize = 4096;
  static constexpr long kEmuWaitMinNs = 50000, kEmuWaitMaxNs = 1000000;
  long emu_wait_ns_ = kEmuWaitMinNs;
  unsigned dropped_ = 0;
  unsigned faults_ = 0;
  unsigned commands_ = 0;  // command packets from the daemon so far
  uint16_t hw_error_op_ = 0;
  unsigned hw_error_at_ = 0, opcode_seen_ = 0;
  bool hw_error_armed_ = false;

 public:
  void SetAddr(const uint8_t a[6]) { memcpy(addr_, a, 6); }
  void Seed(unsigned s) { rng_.seed(s); }
  unsigned faults() const { return faults_; }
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
  // Every option takes a value.
  for (int i = 1; i < argc; i += 2) {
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
    } else if (a == "--acl-buffers") {
      if (sscanf(v, "%u:%u", &o.chip_count, &o.chip_size) != 2 || o.chip_count == 0 ||
          o.chip_count > 255 || o.chip_size < 27 || o.chip_size > 1021) {
        fprintf(stderr, "ctrl-bridge: bad buffers %s (COUNT 1-255 : SIZE 27-1021)\n", v);
        return 2;
      }
    } else if (a == "--drop-acl") {
      int cid = 0;
      int got = sscanf(v, "%u:%i:%u", &o.drop_per_mille, &cid, &o.seed);
      if (got < 2 || o.drop_per_mille > 1000 || cid <= 0 || cid > 0xFFFF) {
        fprintf(stderr, "ctrl-bridge: bad loss %s (PER-MILLE:CID[:SEED])\n", v);
        return 2;
      }
      o.drop_cid = static_cast<uint16_t>(cid);
    } else if (a == "--hw-error-after") {
      int code = 0x01;
      int got = sscanf(v, "%u:%i", &o.hw_error_after, &code);
      if (got < 1 || o.hw_error_after == 0 || code < 0 || code > 0xFF) {
        fprintf(stderr, "ctrl-bridge: bad hardware error %s (N from 1[:CODE 0-255])\n", v);
        return 2;
      }
      o.hw_error_code = static_cast<uint8_t>(code);
    } else if (a == "--hw-error-after-opcode") {
      int op = 0;
      o.hw_error_nth = 1;
      int got = sscanf(v, "%i:%u", &op, &o.hw_error_nth);
      if (got < 1 || op <= 0 || op > 0xFFFF || o.hw_error_nth == 0) {
        fprintf(stderr, "ctrl-bridge: bad hardware error %s (OP 0x0001-0xFFFF[:K from 1])\n", v);
        return 2;
      }
      o.hw_error_opcode = static_cast<uint16_t>(op);
    } else if (a == "--gps-echoes") {
      if (sscanf(v, "%u", &o.gps_echoes) != 1 || o.gps_echoes == 0 || o.gps_echoes > 1000) {
        fprintf(stderr, "ctrl-bridge: bad GPS echo count %s (1-1000)\n", v);
        return 2;
      }
    } else {
      Usage();
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa = {};
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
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
  b.Seed(o.seed);
  int r = b.Run();
  return b.faults() ? 3 : r;
}
