// Printing between two daemons, each driven only by its own framework
// client: A's framework prints a text document on B asking for the
// printing protocol or object push; B offers only object push, so the
// document goes there, and B's framework approves it into its exchange
// folder.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dtun_api.h"
#include "kst_client_op.h"
#include "kst_client_pr.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace {

using kstc::Bytes;
using two_daemons::slurp;
using two_daemons::text;

constexpr uint16_t kSetName = 13, kSetMode = 12, kSetExchFolder = 35;
constexpr uint16_t kSigRmtName = 46;
constexpr uint8_t kTextFmt = 6;

std::string doc() {
  std::string d;
  for (int i = 0; i < 900; i++) d += "line " + std::to_string(i) + " of the printed page\n";
  return d;
}

// Answers pairing and object push access as an accepting user would.
void serve(kstc::Connection& dtun, std::vector<kstc::OpAccess>* granted) {
  kstc::Signal s;
  while (dtun.read_signal(&s, 10) == 1) {
    printf("phone %s: %s\n", two_daemons::role().c_str(), kstc::format_signal(s).c_str());
    fflush(stdout);
    kstc::answer_pairing(dtun, s, {true, "1357", 0});
    kstc::OpAccess a;
    if (kstc::op_decode_access(s, &a)) {
      if (granted) granted->push_back(a);
      kstc::op_grant(dtun, a, 0);
    }
  }
}

TEST(TwoDaemonsPr, PrintsOverObjectPush) {
  const bool a = two_daemons::role() == "a";
  kstc::Connection dtun;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(kSetName, text(a ? "Phone A" : "Phone B")));

  if (!a) {
    std::filesystem::create_directories(two_daemons::root() + "/sdcard/opp");
    ASSERT_TRUE(dtun.call_method(kSetExchFolder, text("/sdcard/opp/")));
    ASSERT_TRUE(dtun.call_method(kSetMode, {2}));
    two_daemons::mark_ready("visible");
    std::vector<kstc::OpAccess> granted;
    for (int64_t end = kstc::now_ms() + 120000;
         !two_daemons::wait_peer("done", 20) && kstc::now_ms() < end;)
      serve(dtun, &granted);
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0].path, "/sdcard/opp/page.txt");
    EXPECT_EQ(granted[0].size, doc().size());
    EXPECT_EQ(slurp("/sdcard/opp/page.txt"), doc());
    return;
  }

  ASSERT_TRUE(dtun.call_method(kSetMode, {1}));
  std::filesystem::create_directories(two_daemons::root() + "/sdcard");
  std::ofstream(two_daemons::root() + "/sdcard/page.txt", std::ios::binary) << doc();
  // The subsystem is there once the profile modules are up.
  kstc::Connection pr;
  int reg = -1;
  for (int i = 0; i < 100 && reg != 0; i++) {
    pr.close();
    if (pr.open()) reg = pr.register_subsystem(kstc::kSubsysPr);
    if (reg != 0) usleep(100000);
  }
  ASSERT_EQ(reg, 0);
  ASSERT_TRUE(kstc::pr_enable(pr, 5000));
  ASSERT_TRUE(two_daemons::wait_peer("visible", 30000));
  // The framework finds the printer first, as a user picks it from a list.
  bool found = false;
  uint8_t peer[6];
  for (int round = 0; round < 3 && !found; round++) {
    ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_START_DISCOVERY, {}));
    bool complete = false;
    for (int64_t end = kstc::now_ms() + 40000; !complete && kstc::now_ms() < end;) {
      kstc::Signal s;
      if (dtun.read_signal(&s, 100) != 1) continue;
      printf("phone a: %s\n", kstc::format_signal(s).c_str());
      fflush(stdout);
      complete = s.id == DTUN_SIG_DM_DISCOVERY_COMPLETE;
      if (s.id == kSigRmtName && s.params.size() == 254 &&
          strcmp((const char*)s.params.data() + 6, "Phone B") == 0) {
        memcpy(peer, s.params.data(), 6);
        found = true;
      }
    }
  }
  ASSERT_TRUE(found) << "no device named Phone B";
  ASSERT_TRUE(pr.send_frame(
      kstc::kPrPrint, kstc::kSubsysPr,
      kstc::pr_print_req(peer, kstc::kPrBpp | kstc::kPrOpp, kTextFmt, "", "/sdcard/page.txt")));
  std::vector<std::string> evts;
  uint32_t bytes = 0;
  int close_status = -1;
  for (int64_t end = kstc::now_ms() + 90000; close_status < 0 && kstc::now_ms() < end;) {
    serve(dtun, nullptr);
    kstc::Frame f;
    if (pr.read_frame(&f, 100) != 1) continue;
    std::string t = kstc::pr_format_frame(f);
    printf("phone a: printing%s\n", t.c_str());
    fflush(stdout);
    if (f.msg_id == kstc::kPrProgressEvt && f.params.size() >= 8)
      bytes += f.params[4] | f.params[5] << 8 | f.params[6] << 16 | (uint32_t)f.params[7] << 24;
    else
      evts.push_back(t);
    if (f.msg_id == kstc::kPrCloseEvt && !f.params.empty()) close_status = f.params[0];
  }
  two_daemons::mark_ready("done");
  EXPECT_EQ(evts, (std::vector<std::string>{" open service 7", " close status 0"}));
  EXPECT_EQ(bytes, doc().size());
}

}  // namespace
