// Device management between two daemons, each driven only by its own
// framework client: B names itself and becomes discoverable; A discovers
// it (started, found once with its name, complete), bonds with it (both
// users type the same PIN), unbonds, looks up its services, and bonds
// again with a 17-digit PIN, which is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "dtun_api.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace {

using kstc::Bytes;
using two_daemons::text;

constexpr uint16_t kGetScn = 4, kFetchDi = 21, kSdpAddRecord = 38, kSigScn = 47, kSigDiInfo = 60,
                   kSigDiRec = 61, kSigAddRecord = 81;
constexpr uint16_t kCreateBonding = 7, kRemoveBonding = 8, kGetAllServices = 6, kSigPinReq = 49;
// The PIN the user types; after one answer the user types next_pin.
// B's user first types 17 digits, then the PIN A's user types.
std::string pin = "2468", next_pin = "2468";
constexpr uint16_t kSigRmtName = 46, kSigRmtServices = 48, kSigAuthComp = 51, kSigLinkDown = 54,
                   kSigCfmReq = 55;

Bytes addr_bytes(const std::string& a) {
  Bytes b;
  for (size_t i = 0; i < a.size(); i += 3)
    b.push_back((uint8_t)strtoul(a.substr(i, 2).c_str(), nullptr, 16));
  return b;
}

std::string addr_of(const uint8_t* p) {
  char t[18];
  snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
  return t;
}

// Reads signals until `want` arrives, answering confirm requests as a user
// who accepts and PIN requests with `pin`; every signal is printed and kept
// in `seen`.
bool until(kstc::Connection& c, uint16_t want, int ms, std::vector<kstc::Signal>* seen,
           kstc::Signal* got = nullptr) {
  return two_daemons::until_signal(
      c, want, ms,
      [&](const kstc::Signal& s) {
        if (seen) seen->push_back(s);
        if (kstc::answer_pairing(c, s, {true, pin, -1}) && s.id == kSigPinReq) pin = next_pin;
      },
      got);
}

std::string device_list() {
  std::ifstream f(two_daemons::root() + "/data/misc/kstd/bt_devices");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string lower_hex(const std::string& a) {
  std::string h;
  for (char c : a)
    if (c != ':') h += (char)tolower(c);
  return h;
}

TEST(TwoDaemons, DiscoverBondUnbond) {
  const bool a = two_daemons::role() == "a";
  kstc::Connection c;
  ASSERT_TRUE(c.open());
  ASSERT_EQ(c.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(c.call_method(DTUN_METHOD_DM_SET_NAME, text(a ? "Phone A" : "Phone B")));

  if (!a) {
    // A serial-port record on RFCOMM channel 5, as attribute entries.
    const Bytes rec = {8,    0,    0x09, 0x00, 0x01, 0x35, 3,    0x19, 0x11, 0x01,  // classes
                       17,   0,    0x09, 0x00, 0x04, 0x35, 12,   0x35, 3,    0x19,
                       0x01, 0x00, 0x35, 5,    0x19, 0x00, 0x03, 0x08, 5};  // L2CAP, RFCOMM 5
    ASSERT_TRUE(c.call_method(kSdpAddRecord, rec));
    kstc::Signal h;
    ASSERT_TRUE(until(c, kSigAddRecord, 5000, nullptr, &h));
    ASSERT_EQ(h.params.size(), 4u);
    EXPECT_NE(h.params[0] | h.params[1] | h.params[2] | h.params[3], 0) << "record handle";
    ASSERT_TRUE(c.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
    pin = "12345678901234567";
    two_daemons::mark_ready("visible");
    // B's user answers every question until A is done; its bondings end
    // with a key.
    std::vector<kstc::Signal> seen;
    const int64_t give_up = kstc::now_ms() + 200000;
    while (!two_daemons::wait_peer("done", 100)) {
      ASSERT_LT(kstc::now_ms(), give_up) << "phone A never finished";
      until(c, 0xFFFF, 200, &seen);
    }
    int keyed = 0;
    for (const auto& s : seen)
      if (s.id == kSigAuthComp && s.params.size() == 25 && s.params[0] == 0 && s.params[1] == 1)
        keyed++;
    EXPECT_GE(keyed, 1);
    two_daemons::mark_ready("done");
    return;
  }

  two_daemons::MarkOnExit done("done");
  ASSERT_TRUE(c.call_method(DTUN_METHOD_DM_SET_MODE, {1}));
  ASSERT_TRUE(two_daemons::wait_peer("visible", 30000));
  // The emulator gives each controller its own address on the air: B is
  // the device that calls itself "Phone B".
  std::vector<kstc::Signal> seen;
  ASSERT_TRUE(c.call_method(DTUN_METHOD_DM_START_DISCOVERY, {}));
  ASSERT_TRUE(until(c, DTUN_SIG_DM_DISCOVERY_COMPLETE, 40000, &seen));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().id, DTUN_SIG_DM_DISCOVERY_STARTED);
  std::string peer;
  for (const auto& s : seen)
    if (s.id == kSigRmtName && s.params.size() == 254 &&
        strcmp((const char*)s.params.data() + 6, "Phone B") == 0)
      peer = addr_of(s.params.data());
  ASSERT_FALSE(peer.empty()) << "no device named Phone B";
  const Bytes pa = addr_bytes(peer);
  // Discovery: started first, complete last, B found once with its class.
  int found = 0;
  for (const auto& s : seen) {
    if (s.id == DTUN_SIG_DM_DEVICE_FOUND && s.params.size() == 253 &&
        addr_of(s.params.data()) == peer) {
      found++;
      uint32_t cod = s.params[8] | s.params[9] << 8 | s.params[10] << 16;
      EXPECT_EQ(cod, 0x40020Cu) << "class of device";
    }
  }
  EXPECT_EQ(found, 1);

  Bytes bond = pa;
  bond.resize(9, 0);
  std::vector<kstc::Signal> all;
  auto seen_id = [&](size_t from, uint16_t id) {
    for (size_t k = from; k < all.size(); k++)
      if (all[k].id == id) return true;
    return false;
  };
  auto bond_once = [&](kstc::Signal* ac) {
    EXPECT_TRUE(c.call_method(kCreateBonding, bond));
    EXPECT_TRUE(until(c, kSigAuthComp, 60000, &all, ac));
    EXPECT_EQ(ac->params.size(), 25u);
    EXPECT_EQ(addr_of(ac->params.data() + 3), peer);
  };
  // The first pairing of two emulated controllers is with PINs (neither
  // knows the other's host features yet). B's user types 17 digits: B's
  // daemon answers with a negative reply, the bonding fails and no key is
  // kept.
  kstc::Signal ac;
  bond_once(&ac);
  EXPECT_TRUE(seen_id(0, kSigPinReq)) << "no PIN request";
  EXPECT_NE(ac.params[0], 0) << "status";
  EXPECT_EQ(ac.params[1], 0) << "key present";
  EXPECT_EQ(device_list().find(lower_hex(peer)), std::string::npos);
  until(c, kSigLinkDown, 10000, &all);
  usleep(500000);

  // With a PIN both users type, the bonding succeeds; the key is kept in
  // a device list only the daemon's user can read.
  size_t from = all.size();
  bond_once(&ac);
  EXPECT_EQ(ac.params[0], 0) << "status";
  EXPECT_EQ(ac.params[1], 1) << "key present";
  EXPECT_TRUE(seen_id(from, kSigPinReq) || seen_id(from, kSigCfmReq));
  struct stat st;
  std::string list = two_daemons::root() + "/data/misc/kstd/bt_devices";
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(device_list().find(lower_hex(peer)), std::string::npos);

  // Unbonding a connected device drops its link first; the record goes
  // when the link is down.
  ASSERT_TRUE(c.call_method(kRemoveBonding, bond));
  kstc::Signal ld;
  ASSERT_TRUE(until(c, kSigLinkDown, 20000, &all, &ld));
  EXPECT_EQ(addr_of(ld.params.data()), peer);
  for (int t = 0; t < 40 && device_list().find(lower_hex(peer)) != std::string::npos; t++)
    usleep(50000);
  EXPECT_EQ(device_list().find(lower_hex(peer)), std::string::npos);
  // The emulated peer needs a moment after a link goes before the next
  // connection is answered.
  usleep(1000000);

  // All services of B: answered with success.
  ASSERT_TRUE(c.call_method(kGetAllServices, pa));
  kstc::Signal rs;
  ASSERT_TRUE(until(c, kSigRmtServices, 40000, &all, &rs));
  ASSERT_EQ(rs.params.size(), 4106u);
  EXPECT_EQ(rs.params[0], 1) << "success";
  EXPECT_EQ(rs.params[1], 0) << "busy";
  EXPECT_NE(rs.params[2] & 1, 0) << "B's Device ID record";
  until(c, kSigLinkDown, 10000, &all);
  usleep(500000);

  // The RFCOMM channel of B's serial port: result 3 + channel 5.
  Bytes scn(24, 0);
  scn[1] = 0;
  scn[2] = 0x01;
  scn[3] = 0x11;
  std::copy(pa.begin(), pa.end(), scn.begin() + 18);
  ASSERT_TRUE(c.call_method(kGetScn, scn));
  kstc::Signal ch;
  ASSERT_TRUE(until(c, kSigScn, 40000, &all, &ch));
  ASSERT_EQ(ch.params.size(), 4105u);
  EXPECT_EQ(ch.params[0], 8) << "result";
  until(c, kSigLinkDown, 10000, &all);
  usleep(500000);

  // B's Device ID record, searched right after the last link went.
  ASSERT_TRUE(c.call_method(kFetchDi, pa));
  kstc::Signal di, dr;
  ASSERT_TRUE(until(c, kSigDiInfo, 40000, &all, &di));
  ASSERT_EQ(di.params.size(), 10u);
  EXPECT_GE(di.params[6], 1) << "records";
  EXPECT_EQ(di.params[8], 0) << "result";
  ASSERT_TRUE(until(c, kSigDiRec, 5000, &all, &dr));
  ASSERT_EQ(dr.params.size(), 402u);
  EXPECT_EQ(dr.params[0], 1) << "index";
  EXPECT_EQ(dr.params[2], 0) << "read";
  until(c, kSigLinkDown, 10000, &all);
  usleep(500000);

  // Now both know each other's host features: simple pairing, numeric
  // comparison confirmed by both users.
  from = all.size();
  bond_once(&ac);
  EXPECT_EQ(ac.params[0], 0) << "status";
  EXPECT_EQ(ac.params[1], 1) << "key present";
  EXPECT_TRUE(seen_id(from, kSigCfmReq)) << "no confirm request";

  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 20000));
}

}  // namespace
