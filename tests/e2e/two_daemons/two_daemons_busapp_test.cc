// Object share between two daemons, each driven only by its own framework
// client: both frameworks start a session at once, the phones find each
// other by the application's hash, exchange it, and each sends the other a
// file through the session; then A ends the session and both finish.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kst_client_busapp.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace {

using kstc::Bytes;
using two_daemons::slurp;
using two_daemons::spill;
using two_daemons::text;

constexpr uint16_t kSetName = 13, kSetExchFolder = 35;

std::string payload(char seed, size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = (char)(seed + i * 7 % 53);
  return s;
}

struct Phone {
  kstc::Connection dtun, vornu;
  std::vector<kstc::Frame> seen;

  // Reads object-share frames until `want` (and, for a status record,
  // `kind`) or `or_this` arrives, answering pairing questions on the
  // tunnel meanwhile.
  bool until(uint16_t want, int ms, kstc::Frame* got = nullptr, int kind = -1,
             uint16_t or_this = 0xFFFF) {
    int64_t end = kstc::now_ms() + ms;
    while (kstc::now_ms() < end) {
      kstc::Signal s;
      if (dtun.read_signal(&s, 1) == 1) kstc::answer_pairing(dtun, s, {true, "", 0});
      kstc::Frame f;
      if (vornu.read_frame(&f, 100) != 1) continue;
      printf("phone %s: %s\n", two_daemons::role().c_str(), kstc::vornu_format_frame(f).c_str());
      fflush(stdout);
      seen.push_back(f);
      kstc::VornuStatus st;
      if (f.msg_id == or_this) {
        if (got) *got = f;
        return true;
      }
      if (f.msg_id != want) continue;
      if (kind >= 0 && (!kstc::vornu_decode_status(f, &st) || st.kind != kind)) continue;
      if (got) *got = f;
      return true;
    }
    return false;
  }
  int count(uint16_t id) const {
    int n = 0;
    for (const auto& f : seen) n += f.msg_id == id;
    return n;
  }
};

TEST(TwoDaemons, BothShareAtOnceAndEachSendsAFile) {
  const bool a = two_daemons::role() == "a";
  two_daemons::MarkOnExit done("done");
  Phone p;
  ASSERT_TRUE(p.dtun.open());
  ASSERT_EQ(p.dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(p.vornu.open());
  ASSERT_EQ(p.vornu.register_subsystem(kstc::kSubsysVornu), 0);
  ASSERT_TRUE(p.dtun.call_method(kSetName, text(a ? "Phone A" : "Phone B")));
  // With a trailing slash: the received path has no doubled one.
  std::filesystem::create_directories(two_daemons::root() + "/sdcard/share");
  ASSERT_TRUE(p.dtun.call_method(kSetExchFolder, text("/sdcard/share/")));
  const std::string mine = a ? "from_a.txt" : "from_b.bin",
                    theirs = a ? "from_b.bin" : "from_a.txt";
  const std::string bytes = payload(a ? 'A' : 'B', a ? 3000 : 20000);
  const std::string other = payload(a ? 'B' : 'A', a ? 20000 : 3000);
  spill("/sdcard/out/" + mine, bytes);

  // Both frameworks start at once, once each daemon has written its first
  // inquiry response data (btvirt reports each device once per inquiry).
  usleep(2000000);
  two_daemons::mark_ready("set");
  ASSERT_TRUE(two_daemons::wait_peer("set", 30000));
  // A search that ends without the other (a loaded machine may start one
  // phone's inquiry before the other advertises) is started again, as a
  // user would.
  kstc::Frame got;
  bool connected = false;
  for (int attempt = 0; attempt < 3 && !connected; attempt++) {
    p.seen.clear();
    // The ended session's deregistration runs after its last event.
    if (attempt) usleep(500000);
    ASSERT_TRUE(kstc::vornu_enable(p.vornu));
    ASSERT_TRUE(p.until(kstc::kVornuSearchStarted, 10000));
    ASSERT_TRUE(p.until(kstc::kVornuConnected, 90000, &got, -1, kstc::kVornuFinished));
    connected = got.msg_id == kstc::kVornuConnected;
  }
  ASSERT_TRUE(connected);
  std::string addr, name;
  ASSERT_TRUE(kstc::vornu_decode_connected(got, &addr, &name));
  EXPECT_NE(addr, "00:00:00:00:00:00");
  EXPECT_EQ(name, a ? "Phone B" : "Phone A");

  ASSERT_TRUE(kstc::vornu_send(p.vornu, "/sdcard/out/" + mine));
  kstc::VornuStatus st;
  ASSERT_TRUE(p.until(kstc::kVornuTxRxStatus, 60000, &got, kstc::kVornuObjectSent));
  ASSERT_TRUE(kstc::vornu_decode_status(got, &st));
  EXPECT_EQ(st.value, 0) << "sent status";
  EXPECT_EQ(got.params.size(), 11u);
  bool received = false;
  for (const auto& f : p.seen)
    if (kstc::vornu_decode_status(f, &st) && st.kind == kstc::kVornuObjectReceived) received = true;
  if (!received) {
    ASSERT_TRUE(p.until(kstc::kVornuTxRxStatus, 60000, &got, kstc::kVornuObjectReceived));
  }
  for (const auto& f : p.seen)
    if (kstc::vornu_decode_status(f, &st) && st.kind == kstc::kVornuObjectReceived) {
      EXPECT_EQ(f.params.size(), 266u);
      EXPECT_EQ(st.path, "/sdcard/share/" + theirs);
      EXPECT_EQ(st.value, (uint8_t)theirs[0]);
    }
  EXPECT_EQ(slurp("/sdcard/share/" + theirs), other);
  bool progress = false;
  for (const auto& f : p.seen)
    if (kstc::vornu_decode_status(f, &st) && st.kind == kstc::kVornuSendProgress) progress = true;
  EXPECT_TRUE(progress);

  // A ends the session; B's ends with it.
  two_daemons::mark_ready("got");
  ASSERT_TRUE(two_daemons::wait_peer("got", 60000));
  if (a) {
    ASSERT_TRUE(kstc::vornu_disable(p.vornu));
  }
  ASSERT_TRUE(p.until(kstc::kVornuFinished, 30000));
  EXPECT_EQ(p.count(kstc::kVornuFinished), 1);
  // Nothing else comes after the end.
  p.until(0xFFFF, 1500);
  EXPECT_EQ(p.count(kstc::kVornuFinished), 1);
  two_daemons::mark_ready("finished");
  ASSERT_TRUE(two_daemons::wait_peer("finished", 30000));
}

}  // namespace
