// Pairing between two phones, each this program's stack on its own bridge
// to one btvirt (see two_phones_pairing_e2e.sh, which names the kind in
// TWO_PHONES_PAIRING). Both phones drive the device manager through GAP,
// answer PINs and comparisons as a user would, and keep what they learn of
// the peer as an application does: the link key and its type from the key
// notification, restored into the device manager with BTM_SecAddDevice.
// Without the scenario's environment the tests are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "amp_api.h"
#include "btm_int.h"
#include "gap_api.h"
#include "gap_conn_api.h"
#include "hcimsgs.h"
#include "l2c_api.h"
#include "two_phones_harness.h"

namespace {

using twophones::RunUntil;

const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
constexpr UINT16 kSecurePsm = 0x1005;
constexpr UINT8 kSecureServiceId = 40;
constexpr UINT16 kSecureIn = BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT;
constexpr UINT16 kSecureOut = BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT;

std::string kind;
char me;

bool Legacy() {
  return kind == "pin" || kind == "wrong_pin" || kind == "cancel" || kind == "stuck";
}
// B's user never answers the PIN request.
bool BWalksAway() {
  return me == 'B' && (kind == "cancel" || kind == "stuck");
}
// B serves an authenticated and encrypted channel that A opens.
bool SecureChannel() {
  return kind == "channel" || kind == "wrong_pin" || kind == "reconnect";
}
const char* Pin() {
  return kind == "wrong_pin" && me == 'B' ? "739164" : "739146";
}

// What this phone's application knows of the peer and what it was asked.
struct Peer {
  bool have_key = false;
  LINK_KEY key;
  UINT8 key_type = 0xFF;
  DEV_CLASS dev_class;
  UINT8 features[8];
  int auth_result = -1;
  std::vector<int> auth_results;  // every one, in order
  int pin_asks = 0, confirms = 0, upgrades = 0, sp_result = -1, cancelled = -1;
  bool pin_due = false, confirm_due = false;
  BD_ADDR asker;
};
Peer peer;

UINT8 Authorize(const BD_ADDR, const DEV_CLASS, const char*, const char* service, UINT8 id,
                BOOLEAN) {
  printf("%c: authorized %s (%u)\n", me, service ? service : "-", id);
  return BTM_SUCCESS;
}

// PINs and confirmations are answered later from the loop, as a user would.
UINT8 PinAsked(const BD_ADDR bda, const DEV_CLASS, const char*) {
  peer.pin_asks++;
  peer.pin_due = true;
  memcpy(peer.asker, bda, BD_ADDR_LEN);
  printf("%c: PIN asked\n", me);
  return 0;
}

UINT8 KeyNotified(const BD_ADDR, const DEV_CLASS dev_class, const char* name, const UINT8* key,
                  UINT8 key_type) {
  peer.have_key = true;
  memcpy(peer.key, key, sizeof(LINK_KEY));
  peer.key_type = key_type;
  if (dev_class) memcpy(peer.dev_class, dev_class, DEV_CLASS_LEN);
  printf("%c: link key of %s stored, type %u\n", me, name ? name : "?", key_type);
  return 0;
}

// Keys live in the device manager's records only.
UINT8 KeyAsked(const BD_ADDR, LINK_KEY) {
  printf("%c: link key asked of the application\n", me);
  return 1;
}

UINT8 AuthDone(const BD_ADDR, const DEV_CLASS, const char*, int result) {
  peer.auth_result = result;
  peer.auth_results.push_back(result);
  printf("%c: authentication complete 0x%02x\n", me, result);
  return 0;
}

UINT8 SimplePairing(UINT8 event, tBTM_SP_EVT_DATA* p) {
  switch (event) {
    case BTM_SP_IO_REQ_EVT:
      if (kind == "jw") {
        p->io_req.io_cap = BTM_IO_CAP_NONE;
        p->io_req.auth_req = BTM_AUTH_SP_NO;
      }
      printf("%c: IO capabilities %u, requirements %u\n", me, p->io_req.io_cap, p->io_req.auth_req);
      break;
    case BTM_SP_IO_RSP_EVT:
      printf("%c: peer IO capabilities %u, requirements %u\n", me, p->io_rsp.io_cap,
             p->io_rsp.auth_req);
      break;
    case BTM_SP_CFM_REQ_EVT:
      peer.confirms++;
      peer.confirm_due = true;
      memcpy(peer.asker, p->cfm_req.bd_addr, BD_ADDR_LEN);
      printf("%c: compare %06u, just works %u\n", me, p->cfm_req.num_val, p->cfm_req.just_works);
      break;
    case BTM_SP_UPGRADE_EVT:
      peer.upgrades++;
      printf("%c: key upgrade %u\n", me, p->upgrade.upgrade);
      break;
    case BTM_SP_COMPLT_EVT:
      peer.sp_result = p->complt.status;
      printf("%c: simple pairing complete %u\n", me, p->complt.status);
      break;
    default:
      printf("%c: simple pairing event %u\n", me, event);
      break;
  }
  return BTM_SUCCESS;
}

void BondCancelled(tBTM_STATUS result) {
  peer.cancelled = result;
  printf("%c: bond cancel complete %u\n", me, result);
}

const tBTM_SECURITY_CALLBACKS kSecurity = {Authorize, PinAsked, KeyNotified,   KeyAsked,
                                           AuthDone,  nullptr,  BondCancelled, SimplePairing};

// The user's answers.
void Answer() {
  if (peer.pin_due && !BWalksAway()) {
    peer.pin_due = false;
    const char* pin = Pin();
    GAP_PinRsp(peer.asker, BTM_SUCCESS, (UINT8)strlen(pin), (const UINT8*)pin, nullptr);
  }
  if (peer.confirm_due) {
    peer.confirm_due = false;
    BTM_ConfirmReqReply(BTM_SUCCESS, peer.asker);
  }
}

bool Serve(const std::function<bool()>& cond, int seconds) {
  return RunUntil(
      [&cond] {
        Answer();
        return cond();
      },
      seconds);
}

struct GapChannel {
  UINT16 handle = GAP_INVALID_HANDLE;
  int opened = 0, closed = 0;
};
GapChannel chan;
void ChannelEvent(UINT16, UINT16 event) {
  if (event == GAP_EVT_CONN_OPENED) chan.opened++;
  if (event == GAP_EVT_CONN_CLOSED) chan.closed++;
}

// A phone with the channel manager and GAP started, its security callbacks
// registered and, for the legacy kinds, simple pairing off as on a
// controller without it.
void Phone(const char* role, const char* addr, const std::function<void()>& body) {
  const char* k = getenv("TWO_PHONES_PAIRING");
  kind = k ? k : "";
  me = (char)toupper(role[0]);
  peer = Peer{};
  chan = GapChannel{};
  twophones::Phone(
      role, addr,
      [body] {
        ASSERT_TRUE(GAP_SecRegister(&kSecurity));
        if (Legacy()) {
          btm_cb.devcb.local_features[6] &= (UINT8)~0x08;
          btsnd_hcic_write_simple_pairing_mode(0);
          GAP_SetSecurityMode(BTM_SEC_MODE_SERVICE);
        }
        body();
      },
      [] {
        amp_init();
        GAP_Init();
      });
}

TEST(TwoPhonesPairingTest, PhoneBWaitsPairable) {
  Phone("b", "\x00\xAA\x01\x00\x00\x42", [] {
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetLocalDeviceName("phone-b"));
    ASSERT_EQ(GAP_SUCCESS, GAP_SetDiscoverableMode(BTM_GENERAL_DISCOVERABLE, 0, 0));
    ASSERT_EQ(GAP_SUCCESS, GAP_SetPairableMode(TRUE, FALSE));
    if (SecureChannel()) {
      UINT16 security = kind == "reconnect" ? BTM_SEC_NONE : kSecureIn;
      chan.handle = GAP_ConnOpen("secure", kSecureServiceId, TRUE, nullptr, kSecurePsm, nullptr,
                                 security, 0, ChannelEvent);
      ASSERT_NE(GAP_INVALID_HANDLE, chan.handle);
    }
    if (kind == "stuck") {
      ASSERT_TRUE(Serve([] { return peer.pin_asks > 0; }, 30)) << "no PIN request";
      // The user walks away: the pairing watchdog's 35 s go by at once.
      for (int s = 0; s < 36 && peer.auth_result < 0; s++) {
        GKI_timer_update(GKI_SECS_TO_TICKS(1));
        btu_handle_events(GKI_wait(0xFFFF, 10));
      }
    }
    const char* done = getenv("TWO_PHONES_DONE");
    Serve([done] { return done && access(done, F_OK) == 0; }, 60);
    printf("B: PIN asked %d, confirmations %d, channel opened %d\n", peer.pin_asks, peer.confirms,
           chan.opened);
    if (kind == "wrong_pin") {
      EXPECT_EQ(0, chan.opened) << "opened without pairing";
      EXPECT_FALSE(peer.have_key);
    } else if (kind == "channel") {
      EXPECT_EQ(1, chan.opened);
      EXPECT_EQ(0, peer.upgrades) << "the key A made was not good enough";
      EXPECT_EQ(5, peer.key_type);
    } else if (kind == "stuck") {
      // The pairing watchdog ends the unanswered PIN request.
      EXPECT_EQ(1, peer.pin_asks);
      ASSERT_FALSE(peer.auth_results.empty());
      EXPECT_EQ(0x08, peer.auth_results[0]);  // connection timeout
      EXPECT_TRUE(Serve([] { return btm_cb.pairing_state == BTM_PAIR_STATE_IDLE; }, 10))
          << "pairing state " << (int)btm_cb.pairing_state;
      EXPECT_FALSE(peer.have_key);
    }
  });
}

// Finds phone B by its name through GAP.
void FindPhoneB() {
  static bool found;
  static tGAP_FINDADDR_RESULTS res;
  found = false;
  tBTM_INQ_PARMS parms{};
  parms.mode = BTM_GENERAL_INQUIRY;
  parms.duration = 4;
  BD_ADDR addr;
  ASSERT_EQ(GAP_CMD_INITIATED, GAP_FindAddrByName(
                                   "phone-b", &parms,
                                   [](UINT16 event, void* p) {
                                     EXPECT_EQ(GAP_EVT_FIND_ADDR_COMPLETE, event);
                                     res = *(tGAP_FINDADDR_RESULTS*)p;
                                     found = true;
                                   },
                                   addr));
  ASSERT_TRUE(Serve([] { return found; }, 30)) << "find by name";
  ASSERT_EQ(GAP_SUCCESS, res.status);
  ASSERT_EQ(0, memcmp(kPhoneB, res.bd_addr, BD_ADDR_LEN));
  printf("A: found phone-b by name\n");
}

// Bonds with phone B. The emulator never reports the peer's host features
// on a name request, so an unconnected peer is taken for a legacy one:
// simple pairing bonds over a link brought up first.
void Bond() {
  if (!Legacy()) {
    static int echo;
    echo = -1;
    ASSERT_TRUE(L2CA_Ping(kPhoneB, [](UINT16 result) { echo = result; }));
    ASSERT_TRUE(Serve([] { return echo >= 0; }, 20)) << "link";
  }
  ASSERT_EQ(BTM_CMD_STARTED, GAP_Bond(kPhoneB, 0, nullptr, nullptr));
  ASSERT_TRUE(Serve([] { return peer.auth_result >= 0; }, 40)) << "bonding";
  EXPECT_EQ(0, peer.auth_result);
  EXPECT_TRUE(peer.have_key);
  UINT8 flags = 0;
  ASSERT_TRUE(BTM_GetSecurityFlags(kPhoneB, &flags));
  EXPECT_TRUE(flags & BTM_SEC_LINK_KEY_KNOWN);
}

// Opens B's secure channel; true when it opened.
bool OpenSecureChannel(UINT16 security) {
  chan = GapChannel{};
  chan.handle = GAP_ConnOpen("secure", kSecureServiceId, FALSE, kPhoneB, kSecurePsm, nullptr,
                             security, 0, ChannelEvent);
  EXPECT_NE(GAP_INVALID_HANDLE, chan.handle);
  EXPECT_TRUE(Serve([] { return chan.opened > 0 || chan.closed > 0; }, 40)) << "channel";
  printf("A: secure channel %s\n", chan.opened ? "opened" : "refused");
  return chan.opened > 0;
}

void DropLink() {
  ASSERT_EQ(BTM_SUCCESS, btm_remove_acl(kPhoneB));
  ASSERT_TRUE(Serve([] { return !BTM_IsAclConnectionUp(kPhoneB); }, 10)) << "disconnect";
}

TEST(TwoPhonesPairingTest, PhoneAPairsWithPhoneB) {
  Phone("a", "\x00\xAA\x01\x00\x00\x41", [] {
    FindPhoneB();
    if (kind == "pin" || kind == "nc" || kind == "jw") {
      Bond();
      EXPECT_EQ(kind == "pin" ? 1 : 0, peer.pin_asks);
      EXPECT_EQ(kind == "pin" ? 0 : 1, peer.confirms);
      EXPECT_EQ(kind == "pin" ? 0 : kind == "jw" ? 4 : 5, peer.key_type);
    } else if (kind == "wrong_pin") {
      EXPECT_FALSE(OpenSecureChannel(BTM_SEC_NONE));
      EXPECT_EQ(1, peer.pin_asks);
      EXPECT_FALSE(peer.have_key);
    } else if (kind == "channel") {
      // Authentication asked for on this side too makes the pairing a
      // protected one, which B's service needs.
      EXPECT_TRUE(OpenSecureChannel(kSecureOut));
      EXPECT_EQ(1, peer.confirms);
      EXPECT_EQ(0, peer.upgrades);
      EXPECT_EQ(5, peer.key_type);
      EXPECT_EQ(GAP_SUCCESS, GAP_ConnClose(chan.handle));
    } else if (kind == "reconnect") {
      Bond();
      memcpy(peer.features, BTM_ReadRemoteFeatures(kPhoneB), sizeof peer.features);
      DropLink();
      // The application restores what it kept, as at the next start.
      ASSERT_TRUE(BTM_SecDeleteDevice(kPhoneB));
      UINT8 flags = 0;
      EXPECT_FALSE(BTM_GetSecurityFlags(kPhoneB, &flags));
      ASSERT_TRUE(BTM_SecAddDevice(kPhoneB, peer.dev_class, "phone-b", peer.features, nullptr,
                                   peer.key, peer.key_type, BTM_IO_CAP_IO));
      const int confirms = peer.confirms;
      peer.auth_result = -1;
      EXPECT_TRUE(OpenSecureChannel(kSecureOut));
      EXPECT_EQ(confirms, peer.confirms) << "asked to pair again";
      ASSERT_TRUE(BTM_GetSecurityFlags(kPhoneB, &flags));
      EXPECT_TRUE(flags & BTM_SEC_AUTHENTICATED);
      EXPECT_TRUE(flags & BTM_SEC_ENCRYPTED);
      EXPECT_EQ(GAP_SUCCESS, GAP_ConnClose(chan.handle));
    } else if (kind == "cancel") {
      // B's user never answers; A's user gives up.
      ASSERT_EQ(BTM_CMD_STARTED, GAP_Bond(kPhoneB, 0, nullptr, nullptr));
      ASSERT_TRUE(Serve([] { return peer.pin_asks > 0 && !peer.pin_due; }, 20)) << "PIN";
      Serve([] { return false; }, 2);
      tBTM_STATUS st = BTM_SecBondCancel(kPhoneB);
      printf("A: bond cancel answered %u\n", st);
      EXPECT_EQ(BTM_CMD_STARTED, st);
      EXPECT_TRUE(Serve([] { return btm_cb.pairing_state == BTM_PAIR_STATE_IDLE; }, 10))
          << "still pairing";
      EXPECT_TRUE(Serve([] { return !BTM_IsAclConnectionUp(kPhoneB); }, 10));
      EXPECT_FALSE(peer.have_key);
    } else if (kind == "stuck") {
      ASSERT_EQ(BTM_CMD_STARTED, GAP_Bond(kPhoneB, 0, nullptr, nullptr));
      ASSERT_TRUE(Serve([] { return peer.auth_result >= 0; }, 30)) << "bonding never ended";
      EXPECT_NE(0, peer.auth_result);
      EXPECT_FALSE(peer.have_key);
    } else {
      FAIL() << "unknown pairing kind '" << kind << "'";
    }
    if (BTM_IsAclConnectionUp(kPhoneB)) DropLink();
  });
}

}  // namespace
