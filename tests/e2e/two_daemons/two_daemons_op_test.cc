// Object push between two daemons, each driven only by its own framework
// client: B's framework sets its exchange folder and owner card, and
// approves each access request with the path to use; A discovers B,
// pushes a card and an object of many packets, then pulls B's owner card
// into its own exchange folder.
// Both frameworks follow the progress signals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dtun_api.h"
#include "kst_client_op.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace {

using kstc::Bytes;
using two_daemons::slurp;
using two_daemons::spill;
using two_daemons::text;

constexpr uint16_t kSetName = 13, kSetMode = 12;
constexpr uint16_t kSigRmtName = 46;
constexpr uint16_t kOpcEnable = 27, kOpcPush = 30, kOpcPull = 31, kSetOwner = 34,
                   kSetExchFolder = 35;

const char kCard[] =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nFN:Jane Doe\r\nTEL;CELL:+15550100\r\n"
    "END:VCARD\r\n";
const char kOwner[] =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Owner;Bea\r\nFN:Bea Owner\r\nEMAIL:bea@example.org\r\n"
    "END:VCARD\r\n";

// An object of many OBEX packets, every byte position its own.
std::string big_object() {
  std::string b(96 * 1024 + 7, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = (char)x;
  }
  return b;
}

// What the framework of phone B does with an access request.
std::vector<kstc::OpAccess> granted;

// Reads signals until `want` arrives, as a framework whose user accepts
// pairing and authorization and whose object push approves each request.
bool until(kstc::Connection& c, uint16_t want, int ms, std::vector<kstc::Signal>* seen,
           kstc::Signal* got = nullptr) {
  return two_daemons::until_signal(
      c, want, ms,
      [&](const kstc::Signal& s) {
        if (seen) seen->push_back(s);
        kstc::answer_pairing(c, s, {true, "1357", 0});  // granted for good
        kstc::OpAccess a;
        if (kstc::op_decode_access(s, &a)) {
          granted.push_back(a);
          kstc::op_grant(c, a, 0);
        }
      },
      got);
}

bool has(const std::vector<kstc::Signal>& seen, uint16_t id) {
  for (const auto& s : seen)
    if (s.id == id) return true;
  return false;
}

std::string path_of(const kstc::Signal& s, size_t off = 1) {
  std::string t;
  for (size_t i = off; i < s.params.size() && s.params[i]; i++) t += (char)s.params[i];
  return t;
}

TEST(TwoDaemons, PushAndPullWithTheFrameworksApproval) {
  const bool a = two_daemons::role() == "a";
  kstc::Connection c;
  ASSERT_TRUE(c.open());
  ASSERT_EQ(c.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(c.call_method(kSetName, text(a ? "Phone A" : "Phone B")));
  std::vector<kstc::Signal> seen;

  if (!a) {
    spill("/sdcard/opp/owner.vcf", kOwner);
    // Without a trailing slash: the daemon adds it.
    ASSERT_TRUE(c.call_method(kSetExchFolder, text("/sdcard/opp")));
    ASSERT_TRUE(c.call_method(kSetOwner, text("owner.vcf")));
    ASSERT_TRUE(c.call_method(kSetMode, {2}));
    two_daemons::mark_ready("visible");
    kstc::Signal got;
    ASSERT_TRUE(until(c, kstc::kSigOpsObjectReceived, 90000, &seen, &got));
    EXPECT_EQ(got.params[0], 1) << "format vCard 2.1";
    EXPECT_EQ(path_of(got), "/sdcard/opp/card.vcf");
    EXPECT_EQ(slurp("/sdcard/opp/card.vcf"), kCard);
    ASSERT_TRUE(until(c, kstc::kSigOpsObjectReceived, 90000, &seen, &got));
    EXPECT_EQ(path_of(got), "/sdcard/opp/big.bin");
    EXPECT_TRUE(slurp("/sdcard/opp/big.bin") == big_object()) << "the object's bytes";
    while (!two_daemons::wait_peer("done", 100)) until(c, 0xFFFF, 200, &seen);
    ASSERT_EQ(granted.size(), 3u);
    EXPECT_EQ(granted[0].oper, 1);
    EXPECT_EQ(granted[0].format, 1);
    EXPECT_EQ(granted[0].path, "/sdcard/opp/card.vcf");
    EXPECT_EQ(granted[0].size, sizeof kCard - 1);
    EXPECT_EQ(granted[0].dev_name, "Phone A");
    EXPECT_EQ(granted[1].oper, 1);
    EXPECT_EQ(granted[1].size, big_object().size());
    EXPECT_EQ(granted[2].oper, 2);
    EXPECT_EQ(granted[2].path, "/sdcard/opp/owner.vcf");
    EXPECT_TRUE(has(seen, kstc::kSigOpsOpen));
    EXPECT_TRUE(has(seen, kstc::kSigOpsProgress));
    return;
  }

  ASSERT_TRUE(c.call_method(kSetMode, {1}));
  ASSERT_TRUE(two_daemons::wait_peer("visible", 30000));
  ASSERT_TRUE(c.call_method(DTUN_METHOD_DM_START_DISCOVERY, {}));
  ASSERT_TRUE(until(c, DTUN_SIG_DM_DISCOVERY_COMPLETE, 40000, &seen));
  Bytes peer;
  for (const auto& s : seen)
    if (s.id == kSigRmtName && s.params.size() == 254 &&
        strcmp((const char*)s.params.data() + 6, "Phone B") == 0)
      peer.assign(s.params.begin(), s.params.begin() + 6);
  ASSERT_EQ(peer.size(), 6u) << "no device named Phone B";

  spill("/sdcard/out/card.vcf", kCard);
  std::filesystem::create_directories(two_daemons::root() + "/sdcard/in");
  ASSERT_TRUE(c.call_method(kSetExchFolder, text("/sdcard/in/")));
  ASSERT_TRUE(c.call_method(kOpcEnable, {}));
  ASSERT_TRUE(until(c, kstc::kSigOpcEnable, 5000, &seen));

  Bytes push = peer;
  Bytes path = text("/sdcard/out/card.vcf");
  push.insert(push.end(), path.begin(), path.end());
  ASSERT_TRUE(c.call_method(kOpcPush, push));
  kstc::Signal got;
  ASSERT_TRUE(until(c, kstc::kSigOpcObjectPushed, 90000, &seen, &got));
  EXPECT_EQ(got.params[0], 0) << "push status";
  EXPECT_EQ(path_of(got), "/sdcard/out/card.vcf");
  EXPECT_TRUE(has(seen, kstc::kSigOpcOpen));
  EXPECT_TRUE(has(seen, kstc::kSigOpcProgress));
  until(c, kstc::kSigOpcClose, 10000, &seen);

  spill("/sdcard/out/big.bin", big_object());
  push = peer;
  path = text("/sdcard/out/big.bin");
  push.insert(push.end(), path.begin(), path.end());
  ASSERT_TRUE(c.call_method(kOpcPush, push));
  ASSERT_TRUE(until(c, kstc::kSigOpcObjectPushed, 90000, &seen, &got));
  EXPECT_EQ(got.params[0], 0) << "push status";
  until(c, kstc::kSigOpcClose, 10000, &seen);

  ASSERT_TRUE(c.call_method(kOpcPull, peer));
  ASSERT_TRUE(until(c, kstc::kSigOpcObjectReceived, 60000, &seen, &got));
  EXPECT_EQ(got.params[0], 0) << "pull status";
  std::string pulled = path_of(got);
  EXPECT_EQ(pulled.rfind("/sdcard/in/", 0), 0u) << pulled;
  EXPECT_EQ(slurp(pulled), kOwner);
  until(c, kstc::kSigOpcClose, 10000, &seen);
  // The script checks the pulled card with a vCard parser.
  std::ofstream(two_daemons::root() + "/../pulled.txt") << pulled;
  two_daemons::mark_ready("done");
}

}  // namespace
