// The bridge with a chip's buffers, between a scripted emulator on a local
// socket and the daemon's end of its pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "h4_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// H4 ACL on handle 1: pb 2 starts a frame, 1 continues one.
Bytes Acl(uint8_t pb, const Bytes& payload) {
  Bytes b(5 + payload.size());
  b[0] = 2;
  b[1] = 0x01;
  b[2] = static_cast<uint8_t>(pb << 4);
  b[3] = static_cast<uint8_t>(payload.size());
  b[4] = static_cast<uint8_t>(payload.size() >> 8);
  std::copy(payload.begin(), payload.end(), b.begin() + 5);
  return b;
}
// An L2CAP frame's first bytes: its length and CID 0x0040, then have - 4 bytes.
Bytes L2Start(uint16_t l2len, size_t have, uint8_t fill) {
  Bytes b(have, fill);
  b[0] = static_cast<uint8_t>(l2len);
  b[1] = static_cast<uint8_t>(l2len >> 8);
  b[2] = 0x40;
  b[3] = 0x00;
  return b;
}

class BridgeTest : public ::testing::Test {
 protected:
  // The bridge's options beyond its sockets.
  virtual std::vector<std::string> Args() const { return {"--acl-buffers", "8:1021"}; }
  void SetUp() override {
    char tmpl[] = "/tmp/ctrl_bridge_testXXXXXX";
    dir_ = mkdtemp(tmpl);
    listen_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s/ctrl", dir_.c_str());
    ASSERT_EQ(0, bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(listen_, 1));
    std::vector<std::string> args = {CTRL_BRIDGE, "--server", a.sun_path, "--link", dir_ + "/tty"};
    for (const std::string& x : Args()) args.push_back(x);
    bridge_ = fork();
    if (bridge_ == 0) {
      freopen((dir_ + "/bridge.out").c_str(), "w", stdout);
      freopen((dir_ + "/bridge.log").c_str(), "w", stderr);
      std::vector<char*> argv;
      for (std::string& x : args) argv.push_back(x.data());
      argv.push_back(nullptr);
      execv(CTRL_BRIDGE, argv.data());
      _exit(127);
    }
    ctrl_ = accept(listen_, nullptr, nullptr);
    ASSERT_GE(ctrl_, 0);
    for (int i = 0; i < 100 && host_ < 0; i++) {
      if (File("bridge.out").find("ready") != std::string::npos)
        host_ = open((dir_ + "/tty").c_str(), O_RDWR | O_NOCTTY);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(host_, 0);
  }
  void TearDown() override {
    if (bridge_ > 0) {
      kill(bridge_, SIGTERM);
      waitpid(bridge_, nullptr, 0);
    }
    for (int fd : {host_, ctrl_, listen_})
      if (fd >= 0) close(fd);
    std::string rm = "rm -rf " + dir_;
    EXPECT_EQ(0, system(rm.c_str()));
  }

  std::string File(const char* name) const {
    std::ifstream f(dir_ + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Stops the bridge and returns what it logged.
  std::string StopBridge() {
    kill(bridge_, SIGTERM);
    int st = 0;
    waitpid(bridge_, &st, 0);
    bridge_ = -1;
    return File("bridge.log");
  }
  void FromController(const Bytes& b) const {
    ASSERT_EQ(static_cast<ssize_t>(b.size()), write(ctrl_, b.data(), b.size()));
  }
  // ACL packets the daemon gets, up to and with the one whose payload is last.
  std::vector<h4peer::Packet> ToHostUntil(const Bytes& last) const {
    std::vector<h4peer::Packet> got;
    h4peer::Framer f;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p = {host_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[4096];
      ssize_t n = read(host_, buf, sizeof buf);
      if (n <= 0) break;
      f.Feed(buf, n);
      h4peer::Packet pk;
      while (f.Next(&pk)) {
        if (pk.type != h4peer::kAcl) continue;
        got.push_back(pk);
        if (Bytes(pk.bytes.begin() + 4, pk.bytes.end()) == last) return got;
      }
    }
    ADD_FAILURE() << "the last packet never came";
    return got;
  }

  std::string dir_;
  int listen_ = -1, ctrl_ = -1, host_ = -1;
  pid_t bridge_ = -1;
};

// Pieces that cannot make one L2CAP frame mean the emulator lost some: the
// bridge says so and hands the daemon none of them, only whole frames; and
// a frame of more than one chip buffer still comes whole, cut at its size.
TEST_F(BridgeTest, PiecesTheEmulatorLostAreReportedAndGoNoFurther) {
  const Bytes whole = L2Start(10, 14, 0x22);
  const Bytes last = L2Start(4, 8, 0x55);
  const Bytes big = L2Start(1500, 192, 0x33);
  FromController(Acl(2, L2Start(300, 100, 0x11)));  // its rest never comes
  FromController(Acl(2, whole));
  FromController(Acl(1, Bytes(20, 0x44)));       // continues no frame
  FromController(Acl(2, L2Start(4, 12, 0x66)));  // 4 bytes more than its length
  FromController(Acl(2, big));
  for (size_t at = 192; at < 1504; at += 192)
    FromController(Acl(1, Bytes(std::min<size_t>(192, 1504 - at), 0x33)));
  FromController(Acl(2, last));
  auto got = ToHostUntil(last);
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(Bytes(got[0].bytes.begin() + 4, got[0].bytes.end()), whole);
  EXPECT_EQ(0x20, got[0].bytes[1]);
  EXPECT_EQ(4u + 1021, got[1].bytes.size());
  EXPECT_EQ(0x20, got[1].bytes[1]);
  EXPECT_EQ(4u + 1504 - 1021, got[2].bytes.size());
  EXPECT_EQ(0x10, got[2].bytes[1]);

  std::string log = StopBridge();
  size_t losses = 0;
  for (size_t at = 0;
       (at = log.find("LOSS by the emulator on handle 0x001", at)) != std::string::npos; at++)
    losses++;
  EXPECT_EQ(3u, losses) << log;
  EXPECT_NE(std::string::npos,
            log.find("from the emulator 13 packets (5 frame starts, 1658 bytes), 3 frames whole; "
                     "to the daemon 4 packets; lost: 1 frames cut short, 1 pieces without a "
                     "start, 1 frames overlong"))
      << log;
}

// With btvirt's own buffers: what the daemon writes goes on unchanged.
class EmulatorBuffersTest : public BridgeTest {
 protected:
  std::vector<std::string> Args() const override { return {}; }
};

// The length of the H4 packet at p (all of it in n bytes), or 0 when its
// header is not all there or its type unknown.
size_t PacketAt(const uint8_t* p, size_t n) {
  int hl = n ? h4peer::HeaderLen(p[0]) : -1;
  if (hl < 0 || n < 1u + hl) return 0;
  return 1 + hl + h4peer::PayloadLen(p[0], p + 1);
}

// The emulator reads its socket in 4096-byte chunks and misreads a packet
// cut between two reads. While it reads slowly, the daemon writes commands
// and ACL packets of mixed lengths in pieces of any size: each read still
// begins and ends at a packet's edge, and every packet arrives once, in order.
TEST_F(EmulatorBuffersTest, EmulatorReadsOnlyWholePackets) {
  FromController(h4peer::Event(0x03, {0x00, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 0x01, 0x00}));
  std::minstd_rand rng(74);
  Bytes stream;
  for (int i = 0; i < 600; i++) {
    Bytes pk;
    if (rng() % 2) {
      size_t plen = rng() % 256;
      pk = {h4peer::kCmd, static_cast<uint8_t>(0x13 + i % 3), 0x0C, static_cast<uint8_t>(plen)};
      pk.resize(4 + plen, static_cast<uint8_t>(i));
    } else {
      pk = Acl(2, Bytes(1 + rng() % 1021, static_cast<uint8_t>(i)));
    }
    stream.insert(stream.end(), pk.begin(), pk.end());
  }
  // The daemon: once its link is up, the stream in random pieces and bursts.
  std::thread daemon([&] {
    h4peer::Framer f;
    for (bool up = false; !up;) {
      uint8_t buf[256];
      ssize_t n = read(host_, buf, sizeof buf);
      if (n <= 0) return;
      f.Feed(buf, n);
      h4peer::Packet pk;
      while (f.Next(&pk)) up |= pk.type == h4peer::kEvt && pk.bytes[0] == 0x03;
    }
    std::minstd_rand r(7);
    for (size_t at = 0; at < stream.size();) {
      size_t n = std::min<size_t>(stream.size() - at, 1 + r() % 3000);
      ssize_t w = write(host_, stream.data() + at, n);
      if (w <= 0) return;
      at += w;
      if (r() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(r() % 5));
    }
  });
  Bytes got;
  size_t reads = 0, cut = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < stream.size() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 3));
    pollfd p = {ctrl_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t buf[4096];
    ssize_t n = read(ctrl_, buf, sizeof buf);
    if (n <= 0) break;
    reads++;
    size_t at = 0;
    for (size_t len; at < static_cast<size_t>(n) && (len = PacketAt(buf + at, n - at)) &&
                     at + len <= static_cast<size_t>(n);)
      at += len;
    if (at != static_cast<size_t>(n)) cut++;
    got.insert(got.end(), buf, buf + n);
  }
  daemon.join();
  EXPECT_EQ(0u, cut) << cut << " of " << reads << " reads did not end at a packet's end";
  EXPECT_TRUE(got == stream) << got.size() << " of " << stream.size() << " bytes, or not as sent";
}

}  // namespace
