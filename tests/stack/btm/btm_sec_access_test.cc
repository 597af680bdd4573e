// Access checks: the steps the security procedure runs for each service
// level and kind of peer (name, authentication, encryption, authorization),
// each step completed by its event; requests held back while a pairing runs
// and resubmitted after it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "btm_test_util.h"
#include "hci_ext.h"
#include "l2c_api.h"

using btmtest::AddLink;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

// Drive() answers a command without reading its parameters, so a test that uses it has to keep to
// one link. This address goes into the name result and the user's answer, the handle into the
// authentication and encryption results.
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
constexpr UINT16 kHandle = 0x0041;
// An ordinary service channel: not 1 (SDP), not 3 (shared by services behind the multiplexer), and
// below the dynamic range that starts at 0x1001. Those take paths of their own in the tests
// further down.
constexpr UINT16 kPsm = 0x0019;

// The access callback is a plain function that can carry no test state, so its answers collect
// here. A list rather than a last value lets a second, unwanted answer fail the comparison too.
std::vector<UINT8> results;
void Result(const BD_ADDR, void*, UINT8 res) {
  results.push_back(res);
}

// One word with a trailing space per step, in the order taken. Drive() and Authorize() both append
// to it.
std::string steps;
// Set in the callback and cleared in Drive(), so the user's answer comes after the stack has
// returned from asking.
bool authz_asked;
// The service id is written into the step, so a row also proves that the id survived the trip to
// the callback, as with 70 and 100.
UINT8 Authorize(const BD_ADDR, const DEV_CLASS, const char*, const char*, UINT8 id, BOOLEAN) {
  steps += "authz(" + std::to_string(id) + ") ";
  authz_asked = true;
  return BTM_CMD_STARTED;  // the user answers later
}

// LinkedPeer() turns these into BTM_SM4_KNOWN and BTM_SM4_TRUE. Both differ from 0, which stands
// for a peer whose support is still unknown and makes a mode 4 request wait.
enum Peer { kLegacy, kSsp };

// One access request: the link and service it meets, the answers Drive() gives, and the exact
// outcome. The table fills the fields by position, so a new field anywhere but at the end shifts
// the values of the rows.
struct Row {
  const char* name;
  UINT8 mode;
  Peer peer;
  bool name_known;
  BOOLEAN outgoing;
  UINT16 level;
  UINT8 service_id;
  // One bit per service id: bit id % 32 of word id / 32. Service 5 is bit 5 of word 0, service 70
  // is bit 6 of word 2.
  std::array<UINT32, 3> trusted;
  // Status handed to the authentication result; 0 is success. A failure must end the row there, so
  // "auth " is wanted with no "enc " after it.
  UINT8 auth_status;
  UINT8 authz_answer;
  // Compared as a whole string, trailing space included. Empty means that the request was settled
  // without a command or a question to the user.
  const char* want_steps;
  std::vector<UINT8> want_results;
};

// kBelow64 has word 2 empty, so service 70 is not trusted. kBelow96 leaves bit 0 of its last word
// clear and therefore differs from kAll; service 100 would need word 100 / 32 = 3, past the three
// there are.
constexpr std::array<UINT32, 3> kNone = {0, 0, 0}, kOnly5 = {1u << 5, 0, 0},
                                kAll = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                                kBelow64 = {0xFFFFFFFF, 0xFFFFFFFF, 0},
                                kBelow96 = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE};

const Row kRows[] = {
    {"no security still learns the name",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     false,
     FALSE,
     BTM_SEC_NONE,
     5,
     kNone,
     0,
     0,
     "name ",
     {0}},
    {"incoming authentication",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     true,
     FALSE,
     BTM_SEC_IN_AUTHENTICATE,
     5,
     kNone,
     0,
     0,
     "auth ",
     {0}},
    {"incoming encryption authenticates first",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     true,
     FALSE,
     BTM_SEC_IN_ENCRYPT,
     5,
     kNone,
     0,
     0,
     "auth enc ",
     {0}},
    {"everything, in order",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     false,
     FALSE,
     BTM_SEC_IN_AUTHORIZE | BTM_SEC_IN_ENCRYPT,
     5,
     kNone,
     0,
     0,
     "name auth enc authz(5) ",
     {0}},
    {"outgoing authentication and encryption",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     true,
     TRUE,
     BTM_SEC_OUT_ENCRYPT,
     5,
     kNone,
     0,
     0,
     "auth enc ",
     {0}},
    {"trusted service skips authorization",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     true,
     FALSE,
     BTM_SEC_IN_AUTHORIZE,
     5,
     kOnly5,
     0,
     0,
     "",
     {0}},
    {"all-trusted peer skips authorization",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     true,
     FALSE,
     BTM_SEC_IN_AUTHORIZE,
     5,
     kAll,
     0,
     0,
     "",
     {0}},
    {"service id above 64 is still authorized",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     true,
     FALSE,
     BTM_SEC_IN_AUTHORIZE,
     70,
     kBelow64,
     0,
     0,
     "authz(70) ",
     {0}},
    {"service id beyond the mask is untrusted",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     true,
     FALSE,
     BTM_SEC_IN_AUTHORIZE,
     100,
     kBelow96,
     0,
     0,
     "authz(100) ",
     {0}},
    {"user refuses authorization",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     true,
     FALSE,
     BTM_SEC_IN_AUTHORIZE,
     5,
     kNone,
     0,
     BTM_NOT_AUTHORIZED,
     "authz(5) ",
     {BTM_NOT_AUTHORIZED}},
    {"failed authentication fails the request",
     BTM_SEC_MODE_SERVICE,
     kLegacy,
     true,
     FALSE,
     BTM_SEC_IN_ENCRYPT,
     5,
     kNone,
     0x05,
     0,
     "auth ",
     {BTM_ERR_PROCESSING}},
    {"simple-pairing peer outgoing gets authentication and encryption",
     BTM_SEC_MODE_SP,
     kSsp,
     true,
     TRUE,
     BTM_SEC_NONE,
     5,
     kNone,
     0,
     0,
     "auth enc ",
     {0}},
    {"legacy peer in mode 4 gets only what the service asks",
     BTM_SEC_MODE_SP,
     kLegacy,
     true,
     FALSE,
     BTM_SEC_IN_AUTHENTICATE,
     5,
     kNone,
     0,
     0,
     "auth ",
     {0}},
    {"simple-pairing peer incoming waits for the peer to encrypt",
     BTM_SEC_MODE_SP,
     kSsp,
     true,
     FALSE,
     BTM_SEC_NONE,
     5,
     kNone,
     0,
     0,
     "",
     {BTM_SEC_DELAY_CHECK}},
};

// Answers every step the procedure starts, as the controller and the user would.
void Drive(const Row& row) {
  // TakeCommands() is called once per round, so a command sent by a completion is answered in the
  // next one. The longest row takes three rounds (name; auth; enc with authz) and a fourth that
  // finds nothing. The limit stops a procedure that keeps sending, and the comparison of the steps
  // then fails.
  for (int i = 0; i < 8; i++) {
    bool acted = false;
    for (const btmtest::Cmd& c : TakeCommands()) {
      acted = true;
      // Remote name request, authentication and encryption, by HCI opcode. Another command counts
      // as activity but is neither recorded nor answered.
      if (c.opcode == 0x0419) {
        steps += "name ";
        btm_sec_rmt_name_request_complete(kPeer, (const UINT8*)"peer", 0);
      } else if (c.opcode == 0x0411) {
        steps += "auth ";
        btm_sec_auth_complete(kHandle, row.auth_status);
      } else if (c.opcode == 0x0413) {
        // Recorded before the completion is delivered, because btm_sec_encrypt_change() can call
        // Authorize() before it returns. The other way round the steps would read "authz(5) enc ".
        steps += "enc ";
        btm_sec_encrypt_change(kHandle, 0, 1);
      }
    }
    // Looked at even in a round without commands: when authorization is the first step,
    // Authorize() has already run inside the access request.
    if (authz_asked) {
      // Cleared before the answer goes in, so a further question raised by that answer is kept for
      // the next round.
      authz_asked = false;
      acted = true;
      BTM_DeviceAuthorized(kPeer, row.authz_answer, nullptr);
    }
    if (!acted) return;
  }
}

// The stack with a link to the peer and the authorization callback.
tBTM_DEVICE_RECORD* LinkedPeer(UINT8 mode, Peer peer, bool name_known) {
  l2c_init();
  // The table runs many rows through the same file-level state, so what the last row left must go
  // before the new request.
  results.clear();
  steps.clear();
  authz_asked = false;
  btm_cb.security_mode = mode;
  tBTM_SECURITY_CALLBACKS cbs{};
  cbs.p_authorize_callback = Authorize;
  BTM_SecRegister(&cbs);
  AddLink(0, kPeer, kHandle);
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(kPeer);
  r->hci_handle = kHandle;
  // Written straight into the record, in place of the feature exchange that would settle it on a
  // real link.
  r->sm4 = peer == kSsp ? BTM_SM4_TRUE : BTM_SM4_KNOWN;
  // Added to the flags so that those set when the record was allocated stay. With the name known
  // the procedure starts at the step after it.
  if (name_known) r->sec_flags |= BTM_SEC_NAME_KNOWN;
  return r;
}

TEST(BtmSecAccessTest, ProcedureStepsPerServiceLevel) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    OnStack(BTM_DEV_STATE_READY, [&] {
      tBTM_DEVICE_RECORD* r = LinkedPeer(row.mode, row.peer, row.name_known);
      // The record exists only after LinkedPeer(). The size is that of the destination, which has
      // to stay equal to the three words of a row.
      memcpy(r->trusted_mask, row.trusted.data(), sizeof r->trusted_mask);
      // A failed assertion leaves the lambda, not the loop, so the remaining rows still run.
      ASSERT_TRUE(BTM_SetSecurityLevel(row.outgoing, "svc", row.service_id, row.level, kPsm, 0, 0));
      // The return value is not looked at here; the outcome is read from the callback once Drive()
      // has played the steps out.
      btm_sec_l2cap_access_req(kPeer, kPsm, kHandle, row.outgoing, Result, nullptr);
      Drive(row);
      EXPECT_EQ(row.want_steps, steps);
      EXPECT_EQ(row.want_results, results);
    });
  }
}

// The returned answer and the result given to the callback are checked apart because they can
// differ: for SDP the call returns 0 while the callback gets BTM_SUCCESS_NO_SECURITY.
TEST(BtmSecAccessTest, ChannelsGrantedOrPostponedWithoutSteps) {
  struct Case {
    const char* name;
    UINT8 mode;
    Peer peer;
    BOOLEAN outgoing;
    UINT16 psm;
    bool shared;
    UINT8 want_answer;
    UINT8 want_result;
  } cases[] = {
      {"SDP needs no security", BTM_SEC_MODE_SP, kSsp, FALSE, 1, false, 0, BTM_SUCCESS_NO_SECURITY},
      {"unregistered PSM", BTM_SEC_MODE_SERVICE, kLegacy, FALSE, 0x0021, false,
       BTM_MODE_UNSUPPORTED, BTM_MODE_UNSUPPORTED},
      {"shared PSM goes to the multiplexer for a legacy peer", BTM_SEC_MODE_SP, kLegacy, FALSE, 3,
       true, 0, 0},
      {"dynamic PSM in legacy mode goes to the upper layer", BTM_SEC_MODE_SERVICE, kLegacy, TRUE,
       0x1001, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnStack(BTM_DEV_STATE_READY, [&] {
      LinkedPeer(c.mode, c.peer, true);
      BTM_SetSecurityLevel(FALSE, "sdp", 0, BTM_SEC_NONE, 1, 0, 0);
      if (c.psm != 0x0021) {
        // The service asks for encryption both ways, SDP's channel included. A grant without a
        // command therefore comes from the kind of channel and not from a lenient service.
        BTM_SetSecurityLevel(c.outgoing, "a", 7, BTM_SEC_IN_ENCRYPT | BTM_SEC_OUT_ENCRYPT, c.psm, 0,
                             1);
        if (c.shared) BTM_SetSecurityLevel(c.outgoing, "b", 8, BTM_SEC_IN_ENCRYPT, c.psm, 3, 2);
      }
      // Drops what the setup sent, so that the empty list expected at the end speaks for the
      // access request alone.
      TakeCommands();
      EXPECT_EQ(c.want_answer,
                btm_sec_l2cap_access_req(kPeer, c.psm, kHandle, c.outgoing, Result, nullptr));
      EXPECT_EQ(std::vector<UINT8>{c.want_result}, results);
      EXPECT_TRUE(TakeCommands().empty());
    });
  }
}

// The counterpart of the shared PSM case above: there a legacy peer was passed on with 0, here
// authentication starts although both services ask for nothing.
TEST(BtmSecAccessTest, SharedPsmIsCheckedAtOnceForASimplePairingPeer) {
  OnStack(BTM_DEV_STATE_READY, [] {
    LinkedPeer(BTM_SEC_MODE_SP, kSsp, true);
    BTM_SetSecurityLevel(TRUE, "a", 7, BTM_SEC_NONE, 3, 3, 1);
    BTM_SetSecurityLevel(TRUE, "b", 8, BTM_SEC_NONE, 3, 3, 2);
    TakeCommands();
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_l2cap_access_req(kPeer, 3, kHandle, TRUE, Result, nullptr));
    EXPECT_EQ(std::vector<UINT16>{0x0411}, Opcodes(TakeCommands()));
  });
}

// An incoming channel from a simple-pairing peer waits for the peer's own
// encryption; the encryption change releases the device for the resubmission.
TEST(BtmSecAccessTest, PeerEncryptionEndsTheWait) {
  OnStack(BTM_DEV_STATE_READY, [] {
    tBTM_DEVICE_RECORD* r = LinkedPeer(BTM_SEC_MODE_SP, kSsp, true);
    BTM_SetSecurityLevel(FALSE, "svc", 5, BTM_SEC_NONE, kPsm, 0, 0);
    EXPECT_EQ(0, btm_sec_l2cap_access_req(kPeer, kPsm, kHandle, FALSE, Result, nullptr));
    // BTM_SEC_DELAY_CHECK is an interim answer: the request is not granted, and the record stays
    // in the waiting state.
    EXPECT_EQ(std::vector<UINT8>{BTM_SEC_DELAY_CHECK}, results);
    EXPECT_EQ(BTM_SEC_STATE_DELAY_FOR_ENC, r->sec_state);
    btm_sec_auth_complete(kHandle, 0);
    btm_sec_encrypt_change(kHandle, 0, 1);
    EXPECT_EQ(BTM_SEC_STATE_IDLE, r->sec_state);
    // No callback is held for the waiting channel, so the release alone answers nobody. The
    // request has to be made again, as below.
    EXPECT_EQ(nullptr, r->p_callback);
    results.clear();
    // The resubmitted request finds the link secured.
    EXPECT_EQ(0, btm_sec_l2cap_access_req(kPeer, kPsm, kHandle, FALSE, Result, nullptr));
    EXPECT_EQ(std::vector<UINT8>{0}, results);
  });
}

// While a pairing runs, multiplexer requests are held back and run again
// when it ends, but only while their link is still up.
TEST(BtmSecAccessTest, HeldBackRequestsAreResubmittedAfterThePairing) {
  // Static, so that the lambda can use it without a capture. No link is added for this address.
  static const BD_ADDR kGone = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0B};
  OnStack(BTM_DEV_STATE_READY, [] {
    LinkedPeer(BTM_SEC_MODE_SERVICE, kLegacy, true);
    BTM_SetSecurityLevel(FALSE, "rfc", 9, BTM_SEC_NONE, 3, 3, 4);
    memcpy(btm_cb.pairing_bda, kPeer, BD_ADDR_LEN);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_mx_access_request(kPeer, 3, FALSE, 3, 4, Result, nullptr));
    // Accepted just like the first: whether the link is up matters when the queue is run, not when
    // a request enters it.
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_mx_access_request(kGone, 3, FALSE, 3, 4, Result, nullptr));
    // SDP is answered even while pairing.
    BTM_SetSecurityLevel(FALSE, "sdp", 0, BTM_SEC_NONE, 1, 0, 0);
    EXPECT_EQ(0, btm_sec_l2cap_access_req(kPeer, 1, kHandle, FALSE, Result, nullptr));
    EXPECT_EQ(std::vector<UINT8>{BTM_SUCCESS_NO_SECURITY}, results);
    results.clear();
    // The queue is run inside this call, so the result is there on the next line.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    EXPECT_EQ(std::vector<UINT8>{0}, results);  // the request of the vanished link is dropped
    EXPECT_EQ(0, btm_cb.sec_pending_q.count);
  });
}

TEST(BtmSecAccessTest, BusyL2capRequests) {
  // Mode 4, legacy peer on an authenticated link: a service needing only
  // outgoing authentication is granted at once.
  OnStack(BTM_DEV_STATE_READY, [] {
    tBTM_DEVICE_RECORD* r = LinkedPeer(BTM_SEC_MODE_SP, kLegacy, true);
    r->sec_flags |= BTM_SEC_AUTHENTICATED;
    BTM_SetSecurityLevel(TRUE, "svc", 5, BTM_SEC_OUT_AUTHENTICATE, kPsm, 0, 0);
    btm_cb.pairing_state = BTM_PAIR_STATE_WAIT_AUTH_COMPLETE;
    r->security_required = 0;
    EXPECT_EQ(0, btm_sec_l2cap_access_req(kPeer, kPsm, kHandle, TRUE, Result, nullptr));
    EXPECT_EQ(std::vector<UINT8>{0}, results);
  });
  // A simple-pairing peer is told "started" and resubmitted when the pairing ends.
  OnStack(BTM_DEV_STATE_READY, [] {
    LinkedPeer(BTM_SEC_MODE_SP, kSsp, true);
    BTM_SetSecurityLevel(TRUE, "svc", 5, BTM_SEC_NONE, kPsm, 0, 0);
    memcpy(btm_cb.pairing_bda, kPeer, BD_ADDR_LEN);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    EXPECT_EQ(BTM_CMD_STARTED,
              btm_sec_l2cap_access_req(kPeer, kPsm, kHandle, TRUE, Result, nullptr));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(btm_cb.sec_req_pending);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    EXPECT_FALSE(btm_cb.sec_req_pending);
  });
  // Mode 4 before the peer's host features are known: wait for them.
  OnStack(BTM_DEV_STATE_READY, [] {
    tBTM_DEVICE_RECORD* r = LinkedPeer(BTM_SEC_MODE_SP, kLegacy, true);
    // Undoes the BTM_SM4_KNOWN set by LinkedPeer(), which would let the request go ahead.
    r->sm4 = 0;
    BTM_SetSecurityLevel(TRUE, "svc", 5, BTM_SEC_NONE, kPsm, 0, 0);
    EXPECT_EQ(BTM_CMD_STARTED,
              btm_sec_l2cap_access_req(kPeer, kPsm, kHandle, TRUE, Result, nullptr));
    EXPECT_TRUE(r->sm4 & BTM_SM4_REQ_PEND);
    // The request was not stored, although the caller was told "started".
    EXPECT_EQ(nullptr, r->p_callback);
  });
}

TEST(BtmSecAccessTest, SetEncryption) {
  OnStack(BTM_DEV_STATE_READY, [] {
    static const BD_ADDR kNobody = {1, 2, 3, 4, 5, 6};
    tBTM_DEVICE_RECORD* r = LinkedPeer(BTM_SEC_MODE_SERVICE, kLegacy, true);
    // There is no link to this address. The refusal is returned and also given to the callback.
    EXPECT_EQ(BTM_WRONG_MODE, BTM_SetEncryption(kNobody, Result, nullptr));
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetEncryption(kPeer, Result, nullptr));
    // The first request is still under way. Being turned away must not disturb it: its
    // authentication and encryption follow below.
    EXPECT_EQ(BTM_BUSY, BTM_SetEncryption(kPeer, Result, nullptr));
    EXPECT_EQ(std::vector<UINT16>{0x0411}, Opcodes(TakeCommands()));
    btm_sec_auth_complete(kHandle, 0);
    EXPECT_EQ(std::vector<UINT16>{0x0413}, Opcodes(TakeCommands()));
    btm_sec_encrypt_change(kHandle, 0, 1);
    // The two refusals were reported at once, the accepted request only when encryption came on,
    // hence last.
    EXPECT_EQ((std::vector<UINT8>{BTM_WRONG_MODE, BTM_BUSY, 0}), results);
    // The link is already secured, so the call succeeds by itself instead of starting a new
    // procedure.
    EXPECT_EQ(BTM_SUCCESS, BTM_SetEncryption(kPeer, Result, nullptr));
    EXPECT_EQ(BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED,
              r->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED));
  });
}

}  // namespace
