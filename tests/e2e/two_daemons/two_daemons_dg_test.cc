// A serial port between two daemons, each driven by its own framework
// client: B enables dial-up networking (three servers, then the enable
// event) and listens on a serial port without naming a security mask; A
// finds B, opens the port, and the bytes each side writes into its data
// channel come out of the other's; A closes. With DG_STALL set, B's reader
// stops until A has all of B's 256 KiB, while A writes 1 MiB: the port's
// other direction must go on meanwhile, and A's bytes arrive whole after.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "dtun_api.h"
#include "kst_if_api.h"
#include "kst_client_dg.h"
#include "two_daemons_client.h"

namespace {

using kstc::Bytes;
using two_daemons::text;

constexpr uint16_t kSigRmtName = 46;
constexpr uint8_t kAppId = 1;
const bool kStall = getenv("DG_STALL") != nullptr;
const size_t kBytesAtoB = kStall ? 1 << 20 : 20000, kBytesBtoA = kStall ? 256 << 10 : 3000;

std::string me() {
  return "phone " + two_daemons::role() + ": ";
}

// The user of each phone: answers PIN, confirm and authorize questions on
// the tunnel while waiting for a frame of `want` on the profile's
// connection (0: none, just serve for `ms`).
struct User {
  kstc::Connection dtun, dg;
  std::vector<kstc::Signal> signals;

  void answer(const kstc::Signal& s) {
    kstc::answer_pairing(dtun, s, {true, "2468", 1});  // authorized this time
  }

  bool until(uint16_t want, int ms, kstc::Frame* got = nullptr) {
    int64_t end = kstc::now_ms() + ms;
    while (kstc::now_ms() < end) {
      kstc::Signal s;
      while (dtun.read_signal(&s, 20) == 1) {
        printf("%s%s\n", me().c_str(), kstc::format_signal(s).c_str());
        signals.push_back(s);
        answer(s);
      }
      kstc::Frame f;
      pollfd pf = {dg.fd(), POLLIN, 0};
      // Read once the frame's first bytes are there, with time for the rest:
      // a read cut short by its time-out would lose the frame's head.
      if (dg.fd() >= 0 && poll(&pf, 1, 50) == 1 && dg.read_frame(&f, 3000) == 1) {
        printf("%sframe 0x%04x app %d (%zu bytes)\n", me().c_str(), f.msg_id,
               kstc::dg_event_app_id(f), f.params.size());
        fflush(stdout);
        if (f.msg_id == want) {
          if (got) *got = f;
          return true;
        }
      }
    }
    return want == 0;
  }
};

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(seed + i * 7 + (i >> 8));
  return b;
}

// Reads n bytes from a data channel while the user keeps answering.
bool read_all(User& u, int fd, size_t n, Bytes* out, int ms) {
  int64_t end = kstc::now_ms() + ms;
  uint8_t buf[4096];
  while (out->size() < n && kstc::now_ms() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) == 1) {
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) return false;
      out->insert(out->end(), buf, buf + r);
    } else {
      u.until(0, 1);
    }
  }
  return out->size() == n;
}

bool write_all(int fd, const Bytes& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t w = write(fd, b.data() + off, std::min<size_t>(b.size() - off, 1000));
    if (w <= 0) return false;
    off += (size_t)w;
  }
  return true;
}

// The profile registers its subsystems once the application has started
// it, a moment after the controller is up.
bool register_when_up(kstc::Connection& c, uint16_t subsystem) {
  for (int i = 0; i < 200; i++) {
    if (c.register_subsystem(subsystem) == 0) return true;
    c.close();  // the server drops a refused client
    usleep(100000);
    if (!c.open()) return false;
  }
  return false;
}

std::string addr_of(const uint8_t* p) {
  char t[18];
  snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
  return t;
}

TEST(TwoDaemons, SerialPortTransfer) {
  const bool a = two_daemons::role() == "a";
  User u;
  ASSERT_TRUE(u.dtun.open());
  ASSERT_EQ(u.dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(u.dtun.call_method(DTUN_METHOD_DM_SET_NAME, text(a ? "Phone A" : "Phone B")));
  ASSERT_TRUE(u.dg.open());
  ASSERT_TRUE(register_when_up(u.dg, kstc::kSubsysSpp));

  if (!a) {
    kstc::Connection dun;
    ASSERT_TRUE(dun.open());
    ASSERT_TRUE(register_when_up(dun, kstc::kSubsysDun));
    ASSERT_TRUE(dun.send_frame(kstc::kDgEnable, kstc::kSubsysDun, {}));
    int listens = 0;
    for (;;) {
      kstc::Frame f;
      ASSERT_EQ(dun.read_frame(&f, 5000), 1) << "dial-up servers";
      if (f.msg_id == kstc::kDgListenEvt) listens++;
      if (f.msg_id == kstc::kDgEnableEvt) break;
    }
    EXPECT_EQ(listens, 3);
    printf("%sdial-up networking enabled\n", me().c_str());

    ASSERT_TRUE(
        u.dg.send_frame(kstc::kDgListen, kstc::kSubsysSpp, kstc::dg_listen(0, kAppId, "SPP test")));
    kstc::Frame f;
    ASSERT_TRUE(u.until(kstc::kDgListenEvt, 5000, &f));
    EXPECT_EQ(kstc::dg_event_app_id(f), kAppId);
    ASSERT_TRUE(u.dtun.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
    two_daemons::mark_ready("visible");
    ASSERT_TRUE(u.until(kstc::kDgOpenEvt, 90000, &f)) << "no connection";
    ASSERT_EQ(f.params.size(), 41u);
    EXPECT_EQ(f.params[40], 0) << "not redirected";
    int fd = kstc::connect_port(kstc::kSppDataPort + kAppId);
    ASSERT_GE(fd, 0);
    Bytes got;
    if (kStall) {
      // Reads nothing until A has every byte B writes meanwhile.
      bool wrote = false;
      std::thread w([&] { wrote = write_all(fd, pattern(kBytesBtoA, 9)); });
      bool a_got = two_daemons::wait_peer("got", 150000);
      printf("%sreader goes on, %s\n", me().c_str(),
             a_got ? "A has all of B's bytes" : "A still waits for B's bytes");
      fflush(stdout);
      EXPECT_TRUE(a_got);
      EXPECT_TRUE(read_all(u, fd, kBytesAtoB, &got, 150000)) << got.size();
      two_daemons::mark_ready("received");  // A closes only now: nothing is in flight
      w.join();
      EXPECT_TRUE(wrote);
    } else {
      ASSERT_TRUE(read_all(u, fd, kBytesAtoB, &got, 60000)) << got.size();
    }
    EXPECT_EQ(got, pattern(kBytesAtoB, 1));
    printf("%sgot %zu bytes\n", me().c_str(), got.size());
    if (!kStall) ASSERT_TRUE(write_all(fd, pattern(kBytesBtoA, 9)));
    ASSERT_TRUE(u.until(kstc::kDgCloseEvt, 60000, &f));
    EXPECT_EQ(kstc::dg_event_app_id(f), kAppId);
    close(fd);
    two_daemons::mark_ready("done");
    return;
  }

  ASSERT_TRUE(u.dtun.call_method(DTUN_METHOD_DM_SET_MODE, {1}));
  ASSERT_TRUE(two_daemons::wait_peer("visible", 60000));
  ASSERT_TRUE(u.dtun.call_method(DTUN_METHOD_DM_START_DISCOVERY, {}));
  std::string peer;
  Bytes pa;
  for (int64_t end = kstc::now_ms() + 40000; kstc::now_ms() < end && peer.empty();) {
    kstc::Signal s;
    if (u.dtun.read_signal(&s, 200) != 1) continue;
    if (s.id == kSigRmtName && s.params.size() == 254 &&
        strcmp((const char*)s.params.data() + 6, "Phone B") == 0) {
      peer = addr_of(s.params.data());
      pa.assign(s.params.begin(), s.params.begin() + 6);
    }
  }
  ASSERT_FALSE(peer.empty()) << "no device named Phone B";
  ASSERT_TRUE(u.dtun.call_method(DTUN_METHOD_DM_CANCEL_DISCOVERY, {}));
  u.until(0, 1000);
  ASSERT_TRUE(u.dg.send_frame(kstc::kDgOpen, kstc::kSubsysSpp,
                              kstc::dg_open(pa, 0x36, kAppId, "SPP test")));
  kstc::Frame f;
  ASSERT_TRUE(u.until(kstc::kDgOpeningEvt, 10000, &f));
  ASSERT_TRUE(u.until(kstc::kDgOpenEvt, 90000, &f)) << "no connection";
  ASSERT_EQ(f.params.size(), 41u);
  EXPECT_EQ(addr_of(f.params.data()), peer);
  int fd = kstc::connect_port(kstc::kSppDataPort + kAppId);
  ASSERT_GE(fd, 0);
  bool wrote = false;
  std::thread w([&] { wrote = write_all(fd, pattern(kBytesAtoB, 1)); });
  if (!kStall) w.join();
  Bytes got;
  EXPECT_TRUE(read_all(u, fd, kBytesBtoA, &got, kStall ? 120000 : 60000)) << got.size();
  EXPECT_EQ(got, pattern(kBytesBtoA, 9));
  printf("%sgot %zu bytes\n", me().c_str(), got.size());
  if (got == pattern(kBytesBtoA, 9)) two_daemons::mark_ready("got");
  if (w.joinable()) w.join();
  ASSERT_TRUE(wrote);
  if (kStall) ASSERT_TRUE(two_daemons::wait_peer("received", 180000));
  ASSERT_TRUE(u.dg.send_frame(kstc::kDgClose, kstc::kSubsysSpp, {kAppId}));
  ASSERT_TRUE(u.until(kstc::kDgCloseEvt, 30000, &f));
  close(fd);
  ASSERT_TRUE(two_daemons::wait_peer("done", 30000));
}

}  // namespace
