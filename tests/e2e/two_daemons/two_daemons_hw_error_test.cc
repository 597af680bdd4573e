// A controller Hardware Error on phone A, as its framework hears of it. A
// finds B ("Phone B", discoverable, its user types A's PIN), then:
// - BondedLinkDown: A bonds with B; with the bonded link still up A's
//   framework reads the local out-of-band data, and A's bridge sends the
//   error after that command. A's framework hears the link go down.
// - BondingCut: A bonds with B; A's bridge sends the error after A's first
//   Read Clock Offset, the first command after Connect Complete. A's
//   framework hears how the bonding ended.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dtun_api.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace {

using kstc::Bytes;
using two_daemons::text;

constexpr uint16_t kCreateBonding = 7, kSigRmtName = 46, kSigAuthComp = 51, kSigLinkDown = 54;

std::string addr_of(const uint8_t* p) {
  char t[18];
  snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
  return t;
}

// Reads signals until one of id `want` arrives, answering PIN requests with
// the PIN both users type and confirm requests as a user who accepts.
bool until(kstc::Connection& c, uint16_t want, int ms, kstc::Signal* got = nullptr) {
  return two_daemons::until_signal(
      c, want, ms,
      [&](const kstc::Signal& s) {
        kstc::answer_pairing(c, s, {true, "2468", -1});
      },
      got);
}

// Phone A's framework, up to B found by name; the address as the signals
// carry it.
Bytes find_phone_b(kstc::Connection& c) {
  EXPECT_TRUE(c.call_method(DTUN_METHOD_DM_SET_MODE, {1}));
  EXPECT_TRUE(two_daemons::wait_peer("visible", 30000));
  EXPECT_TRUE(c.call_method(DTUN_METHOD_DM_START_DISCOVERY, {}));
  int64_t end = kstc::now_ms() + 40000;
  Bytes peer;
  while (kstc::now_ms() < end) {
    kstc::Signal s;
    if (c.read_signal(&s, (int)(end - kstc::now_ms())) != 1) break;
    if (s.id == kSigRmtName && s.params.size() == 254 &&
        strcmp((const char*)s.params.data() + 6, "Phone B") == 0)
      peer.assign(s.params.begin(), s.params.begin() + 6);
    if (s.id == DTUN_SIG_DM_DISCOVERY_COMPLETE) break;
  }
  return peer;
}

// Both phones, to the point where A's test starts bonding with `peer`.
// B answers every question until A is done; A is done when its test ends.
bool start(kstc::Connection& c, Bytes* peer) {
  const bool a = two_daemons::role() == "a";
  static std::optional<two_daemons::MarkOnExit> a_done;
  if (a) a_done.emplace("done");
  if (!c.open() || c.register_subsystem(KSTIF_SUBSYSTEM_DTUN) != 0) return false;
  if (!c.call_method(DTUN_METHOD_DM_SET_NAME, text(a ? "Phone A" : "Phone B"))) return false;
  if (!a) {
    two_daemons::MarkOnExit done("done");
    if (!c.call_method(DTUN_METHOD_DM_SET_MODE, {2})) return false;
    two_daemons::mark_ready("visible");
    const int64_t give_up = kstc::now_ms() + 200000;
    while (!two_daemons::wait_peer("done", 100) && kstc::now_ms() < give_up) until(c, 0xFFFF, 200);
    return false;
  }
  *peer = find_phone_b(c);
  return !peer->empty();
}

// Phone A asks to bond with B and waits `ms` for the answer, `ac`; false
// on phone B and when A fails (a failure of the test).
bool phone_a_bonds(kstc::Connection& c, Bytes* peer, int ms, kstc::Signal* ac) {
  if (!start(c, peer)) {
    if (two_daemons::role() == "a") ADD_FAILURE() << "phone B not found";
    return false;
  }
  Bytes bond = *peer;
  bond.resize(9, 0);
  if (!c.call_method(kCreateBonding, bond)) {
    ADD_FAILURE() << "CreateBonding not sent";
    return false;
  }
  if (!until(c, kSigAuthComp, ms, ac)) {
    ADD_FAILURE() << "the bonding was never answered";
    return false;
  }
  EXPECT_EQ(ac->params.size(), 25u);
  return ac->params.size() == 25;
}

TEST(HwError, BondedLinkDown) {
  kstc::Connection c;
  Bytes peer;
  kstc::Signal ac;
  if (!phone_a_bonds(c, &peer, 60000, &ac)) return;
  ASSERT_EQ(ac.params[0], 0) << "bonding status";
  // The bonded link is up (the daemon holds the completion until it is);
  // the bridge sends the error after the read.
  ASSERT_TRUE(c.call_method(DTUN_METHOD_READ_LOCAL_OOB_DATA, {}));
  kstc::Signal ld;
  ASSERT_TRUE(until(c, kSigLinkDown, 12000, &ld)) << "no LINK_DOWN after the error";
  ASSERT_EQ(ld.params.size(), 7u);
  EXPECT_EQ(addr_of(ld.params.data()), addr_of(peer.data()));
  EXPECT_EQ(ld.params[6], 0x03) << "reason: the reset's hardware failure";
}

TEST(HwError, BondingCut) {
  kstc::Connection c;
  Bytes peer;
  kstc::Signal ac;
  if (!phone_a_bonds(c, &peer, 15000, &ac)) return;
  EXPECT_EQ(addr_of(ac.params.data() + 3), addr_of(peer.data()));
  // Success only with the key, a failure without one.
  EXPECT_EQ(ac.params[0] == 0, ac.params[1] == 1) << "status " << (int)ac.params[0];
}

}  // namespace
