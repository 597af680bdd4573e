// The pairing state machine driven by its events and the application's
// answers: the HCI replies each step sends and the state it leaves, with
// the PIN of one pairing never reaching another device, no made-up names,
// and no PIN, passkey or key in the log.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "btm_test_util.h"
#include "hci_ext.h"
#include "l2c_api.h"
#include "plat_log.h"

using btmtest::Cmd;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

// The two addresses differ in the last byte alone, so a comparison that stops short of it would
// take kB for kA.
const BD_ADDR kA = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
const BD_ADDR kB = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0B};
// Spells "Zq8x", the text the log test searches for, so a change here must be made there too.
const UINT8 kPin[4] = {'Z', 'q', '8', 'x'};
const UINT8 kKey[16] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                        0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};

// Each opcode is the HCI command group shifted left by ten bits plus the command number: group 1
// gives 0x0400, and command 0x0D makes kPinReply 0x040D.
constexpr UINT16 kPinReply = 0x040D, kPinNeg = 0x040E, kKeyReply = 0x040B, kKeyNeg = 0x040C;
constexpr UINT16 kIoReply = 0x042B, kIoNeg = 0x0434, kCfmReply = 0x042C, kCfmNeg = 0x042D;
constexpr UINT16 kPasskeyReply = 0x042E, kPasskeyNeg = 0x042F, kNameReq = 0x0419;
constexpr UINT16 kOobNeg = 0x0433, kDisconnect = 0x0406;

// What the application callbacks were told. They get no context pointer, so the record sits at
// file scope and a test that reads it resets it first. auth_done starts at -1 because 0 is the HCI
// success status and could not stand for "not called".
struct Seen {
  int pin_asked = 0;
  std::string pin_name;
  int auth_done = -1;
  int keys = 0;
  UINT8 key_type = 0;
  std::vector<UINT8> sp_events;
} seen;

// Records the question without answering it, which leaves the pairing waiting until a test calls
// BTM_PINCodeReply itself. A null name becomes "(none)", so that a test can tell it from an empty
// name.
UINT8 PinCb(const BD_ADDR, const DEV_CLASS, const char* name) {
  seen.pin_asked++;
  seen.pin_name = name ? name : "(none)";
  return 0;
}
UINT8 AuthDone(const BD_ADDR, const DEV_CLASS, const char*, int result) {
  seen.auth_done = result;
  return 0;
}
UINT8 KeyCb(const BD_ADDR, const DEV_CLASS, const char*, const UINT8*, UINT8 type) {
  seen.keys++;
  seen.key_type = type;
  return 0;
}
// Leaves the event data untouched; whatever answer the pairing still waits for has to come from
// the test.
UINT8 SpCb(UINT8 event, tBTM_SP_EVT_DATA*) {
  seen.sp_events.push_back(event);
  return BTM_SUCCESS;
}

// A peer record with a link and a known name; the pairing record as given.
tBTM_DEVICE_RECORD* Peer(const BD_ADDR a, UINT16 handle) {
  // The name matters: with a name on record a PIN request goes straight to the application,
  // without one the stack first sends a remote name request. No link key is given, so KeyKnown has
  // to add one where a row needs it.
  BTM_SecAddDevice(a, nullptr, "peer", nullptr, nullptr, nullptr, 0, 0);
  tBTM_DEVICE_RECORD* r = btm_find_dev(a);
  // Written straight into the record, as no connection is made here. BTM_SEC_INVALID_HANDLE stands
  // for a peer without a link.
  r->hci_handle = handle;
  return r;
}

// Sets the state by plain assignment and so skips the work btm_sec_change_pairing_state does on a
// change. A row that depends on that work must call the real function. With a null address
// pairing_bda keeps its old content.
void Pairing(UINT8 state, const BD_ADDR a, UINT8 flags) {
  btm_cb.pairing_state = state;
  btm_cb.pairing_flags = flags;
  if (a) memcpy(btm_cb.pairing_bda, a, BD_ADDR_LEN);
}

// The braces zero every callback, so with_sp false registers a null p_sp_callback; the rows named
// "without an application" rest on that. A setup step may call this again with true to put the
// callback in place.
void Register(bool with_sp) {
  tBTM_SECURITY_CALLBACKS cbs{};
  cbs.p_pin_callback = PinCb;
  cbs.p_auth_complete_callback = AuthDone;
  cbs.p_link_key_callback = KeyCb;
  if (with_sp) cbs.p_sp_callback = SpCb;
  BTM_SecRegister(&cbs);
}

// A row: the pairing before, one event, the replies sent and the state after.
struct Row {
  // setup and event are plain function pointers, so their lambdas cannot capture anything and work
  // through btm_cb and the file's constants. An empty sent means that the event must cause no
  // command at all.
  const char* name;
  UINT8 state;
  UINT8 flags;
  void (*setup)();
  void (*event)();
  std::vector<UINT16> sent;
  UINT8 next;
};

void None() {}
// Plants a PIN as if an earlier reply had left it. The bytes and the saved length belong together,
// since a repeated request is answered from both.
void KeepLastPin() {
  memcpy(btm_cb.pairing_pin, kPin, sizeof kPin);
  btm_cb.pin_code_len_saved = sizeof kPin;
}
// Setting the type can itself queue an HCI command; the table test discards it before the event
// runs.
void FixedPin() {
  BTM_SetPinType(BTM_PIN_TYPE_FIXED, kPin, sizeof kPin);
}
void PairingOff() {
  btm_cb.pairing_disabled = TRUE;
}
// Both sides can show a number and take a yes or no, and the peer demands protection, so the
// comparison needs a person to decide.
void PeerIoYesNoWithMitm() {
  tBTM_DEVICE_RECORD* r = btm_find_dev(kA);
  r->rmt_io_caps = BTM_IO_CAP_IO;
  r->rmt_auth_req = BTM_AUTH_SP_YES;
  btm_cb.loc_io_caps = BTM_IO_CAP_IO;
}
// A peer that can only display cannot confirm the number, so the comparison falls back to just
// works and needs no user.
void PeerDisplayOnly() {
  btm_find_dev(kA)->rmt_io_caps = BTM_IO_CAP_OUT;
  btm_cb.loc_io_caps = BTM_IO_CAP_IO;
}
// The flag and the key bytes are set together, as the stack's own record of a bonded peer would
// have them.
void KeyKnown() {
  tBTM_DEVICE_RECORD* r = btm_find_dev(kA);
  r->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
  memcpy(r->link_key, kKey, 16);
}

// Each row starts with kA as the known peer. Where the event names kB, next equals state: another
// device may be refused, ignored or disconnected, but it must not move the running pairing.
const Row kRows[] = {
    {"pin request while idle asks the application",
     BTM_PAIR_STATE_IDLE,
     0,
     None,
     [] { btm_sec_pin_code_request(kA); },
     {},
     BTM_PAIR_STATE_WAIT_LOCAL_PIN},
    {"fixed pin answers at once",
     BTM_PAIR_STATE_IDLE,
     0,
     FixedPin,
     [] { btm_sec_pin_code_request(kA); },
     {kPinReply},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"pairing disabled refuses the pin",
     BTM_PAIR_STATE_IDLE,
     0,
     PairingOff,
     [] { btm_sec_pin_code_request(kA); },
     {kPinNeg},
     BTM_PAIR_STATE_IDLE},
    {"application's pin is sent",
     BTM_PAIR_STATE_WAIT_LOCAL_PIN,
     BTM_PAIR_FLAGS_PEER_STARTED_DD,
     None,
     [] { BTM_PINCodeReply(kA, BTM_SUCCESS, sizeof kPin, kPin, nullptr); },
     {kPinReply},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"pin for another address is ignored",
     BTM_PAIR_STATE_WAIT_LOCAL_PIN,
     0,
     None,
     [] { BTM_PINCodeReply(kB, BTM_SUCCESS, sizeof kPin, kPin, nullptr); },
     {},
     BTM_PAIR_STATE_WAIT_LOCAL_PIN},
    {"pin of 17 bytes is a refusal",
     BTM_PAIR_STATE_WAIT_LOCAL_PIN,
     BTM_PAIR_FLAGS_PEER_STARTED_DD,
     None,
     [] {
       // One byte more than the 16 a Bluetooth PIN may have. The status is still BTM_SUCCESS, so
       // the length alone has to turn the answer into a refusal.
       UINT8 pin[17] = {};
       BTM_PINCodeReply(kA, BTM_SUCCESS, sizeof pin, pin, nullptr);
     },
     {kPinNeg},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"repeated pin request gets the same pin",
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
     0,
     KeepLastPin,
     [] { btm_sec_pin_code_request(kA); },
     {kPinReply},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"pin of a finished pairing is not given to the next one",
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
     0,
     [] {
       // Replaces the pairing the test has just set up with one for kB, finishes that, then starts
       // one for kA. If kB's PIN survived the end, the request from kA would be answered with it
       // and kPinReply would appear.
       Pairing(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, kB, 0);
       KeepLastPin();
       // Has to be the real state change and not Pairing(), because the saved PIN is dropped on
       // the way to idle.
       btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
       Pairing(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, kA, 0);
     },
     [] { btm_sec_pin_code_request(kA); },
     {kPinNeg},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"pin request from another device while waiting for the result is refused",
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
     0,
     KeepLastPin,
     [] { btm_sec_pin_code_request(kB); },
     {kPinNeg},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"pin request from another device while the pin is typed is refused",
     BTM_PAIR_STATE_WAIT_LOCAL_PIN,
     0,
     KeepLastPin,
     [] { btm_sec_pin_code_request(kB); },
     {kPinNeg},
     BTM_PAIR_STATE_WAIT_LOCAL_PIN},
    {"pin request from another device during simple pairing is refused",
     BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM,
     0,
     KeepLastPin,
     [] { btm_sec_pin_code_request(kB); },
     {kPinNeg},
     BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM},
    {"link key request while pairing with it is refused",
     BTM_PAIR_STATE_WAIT_PIN_REQ,
     0,
     None,
     [] { btm_sec_link_key_request(kA); },
     {kKeyNeg},
     BTM_PAIR_STATE_WAIT_PIN_REQ},
    {"stored key is given",
     BTM_PAIR_STATE_IDLE,
     0,
     KeyKnown,
     [] { btm_sec_link_key_request(kA); },
     {kKeyReply},
     BTM_PAIR_STATE_IDLE},
    {"new key of a pairing the peer started ends it",
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
     BTM_PAIR_FLAGS_PEER_STARTED_DD,
     None,
     [] { btm_sec_link_key_notification(kA, kKey, 4); },
     {},
     BTM_PAIR_STATE_IDLE},
    {"io capability request while a pin is typed is refused",
     BTM_PAIR_STATE_WAIT_LOCAL_PIN,
     0,
     None,
     [] { btm_io_capabilities_req(kA); },
     {kIoNeg},
     BTM_PAIR_STATE_WAIT_LOCAL_PIN},
    {"io capability request with pairing disabled is refused",
     BTM_PAIR_STATE_IDLE,
     0,
     PairingOff,
     [] { btm_io_capabilities_req(kA); },
     {kIoNeg},
     BTM_PAIR_STATE_IDLE},
    {"io capability request while idle is answered",
     BTM_PAIR_STATE_IDLE,
     0,
     None,
     [] { btm_io_capabilities_req(kA); },
     {kIoReply},
     BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS},
    {"peer's io capabilities first start incoming pairing",
     BTM_PAIR_STATE_IDLE,
     0,
     None,
     [] { btm_io_capabilities_rsp(kA, BTM_IO_CAP_IO, 0, BTM_AUTH_SP_NO); },
     {},
     BTM_PAIR_STATE_INCOMING_SSP},
    {"just works comparison is accepted",
     BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS,
     0,
     PeerDisplayOnly,
     [] { btm_proc_sp_req_evt(0x33, kA, 123456); },
     {kCfmReply},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"comparison needing the user is refused without an application",
     BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS,
     0,
     PeerIoYesNoWithMitm,
     [] { btm_proc_sp_req_evt(0x33, kA, 123456); },
     {kCfmNeg},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"comparison from another device is refused",
     BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS,
     0,
     [] { Peer(kB, 0x0042); },
     [] { btm_proc_sp_req_evt(0x33, kB, 1); },
     {kCfmNeg},
     BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS},
    {"passkey request is refused without an application",
     BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS,
     0,
     None,
     [] { btm_proc_sp_req_evt(0x34, kA, 0); },
     {kPasskeyNeg},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"passkey above 999999 is refused",
     BTM_PAIR_STATE_KEY_ENTRY,
     0,
     None,
     [] { BTM_PasskeyReqReply(BTM_SUCCESS, kA, 1000000); },
     {kPasskeyNeg},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"passkey is sent",
     BTM_PAIR_STATE_KEY_ENTRY,
     0,
     None,
     [] { BTM_PasskeyReqReply(BTM_SUCCESS, kA, 999999); },
     {kPasskeyReply},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
    {"out-of-band request is handed to the application",
     BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS,
     0,
     [] { Register(true); },
     [] { btm_rem_oob_req(kA); },
     {},
     BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP},
    {"out-of-band request from another device is refused",
     BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS,
     0,
     [] {
       // With a callback in place the refusal cannot be blamed on a missing application; it must
       // come from the address not being the pairing peer's.
       Register(true);
       Peer(kB, 0x0042);
     },
     [] { btm_rem_oob_req(kB); },
     {kOobNeg},
     BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS},
    {"peer refusing simple pairing waits to disconnect",
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
     0,
     None,
     [] { btm_simple_pair_complete(0x18, kA); },
     {},
     BTM_PAIR_STATE_WAIT_DISCONNECT},
    {"out-of-band request while idle pairs with the device that asked",
     BTM_PAIR_STATE_IDLE,
     0,
     [] { Register(true); },
     [] { btm_rem_oob_req(kA); },
     {},
     BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP},
    {"out-of-band answer for another device is ignored",
     BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP,
     0,
     None,
     [] {
       BT_OCTET16 c = {1}, r = {2};
       BTM_RemoteOobDataReply(BTM_SUCCESS, kB, c, r);
     },
     {},
     BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP},
    {"another device refusing simple pairing is disconnected, the pairing kept",
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
     0,
     [] { Peer(kB, 0x0042); },
     [] { btm_simple_pair_complete(0x18, kB); },
     {kDisconnect},
     BTM_PAIR_STATE_WAIT_AUTH_COMPLETE},
};

TEST(BtmSecPairTest, StateMachineTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    OnStack(BTM_DEV_STATE_READY, [&] {
      l2c_init();
      // Without the reset, counts and names from the row before would carry over.
      seen = Seen{};
      Register(false);
      Peer(kA, 0x0041);
      // An idle row gets no address, so the peer check further down shows that the event itself
      // stored kA when it started a pairing.
      Pairing(row.state, row.state == BTM_PAIR_STATE_IDLE ? nullptr : kA, row.flags);
      row.setup();
      // Throws away what initialisation and setup queued, such as the command behind a fixed PIN,
      // so that cmds holds the replies to the event alone.
      TakeCommands();
      row.event();
      std::vector<Cmd> cmds = TakeCommands();
      EXPECT_EQ(row.sent, Opcodes(cmds));
      EXPECT_EQ(row.next, btm_cb.pairing_state) << btm_pair_state_descr(btm_cb.pairing_state);
      // The running pairing still belongs to its peer.
      if (row.next != BTM_PAIR_STATE_IDLE) {
        EXPECT_EQ(0, memcmp(btm_cb.pairing_bda, kA, 6));
      }
      // A refused PIN request carries no PIN.
      for (const Cmd& c : cmds) {
        // The six bytes are the address. A positive reply goes on with a length byte and 16 PIN
        // bytes, 23 in all, so a larger size here would mean PIN data was attached.
        if (c.opcode == kPinNeg) {
          EXPECT_EQ(6u, c.params.size());
        }
      }
    });
  }
}

// A refused PIN in a bonding this side started: on the bonding's link the
// controller gets the negative reply and its authentication failure ends
// the bonding; asked before the link existed, the bonding ends at once.
TEST(BtmSecPairTest, RefusedPinEndsOwnBonding) {
  // The casts give both values one type, which the braced list needs for deduction.
  for (UINT16 handle : {(UINT16)0x0041, (UINT16)BTM_SEC_INVALID_HANDLE}) {
    SCOPED_TRACE(handle);
    OnStack(BTM_DEV_STATE_READY, [&] {
      l2c_init();
      seen = Seen{};
      Register(false);
      Peer(kA, handle);
      Pairing(BTM_PAIR_STATE_WAIT_LOCAL_PIN, kA, BTM_PAIR_FLAGS_WE_STARTED_DD);
      TakeCommands();
      BTM_PINCodeReply(kA, BTM_NOT_AUTHORIZED, 0, nullptr, nullptr);
      std::vector<Cmd> cmds = TakeCommands();
      // With no link there is no controller request to answer, so no command goes out and the
      // application hears the failure straight away. The return leaves the lambda only, and the
      // loop goes on.
      if (handle == BTM_SEC_INVALID_HANDLE) {
        EXPECT_TRUE(cmds.empty());
        EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
        EXPECT_EQ(0x05, seen.auth_done) << "authentication failure";
        return;
      }
      // A failed ASSERT returns from the lambda, so the steps below run only after the refusal was
      // seen.
      ASSERT_EQ(std::vector<UINT16>{kPinNeg}, Opcodes(cmds));
      EXPECT_EQ(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, btm_cb.pairing_state);
      // Plays the controller's part: after the negative reply the state machine waits for this
      // event, and its status must reach the callback unchanged.
      btm_sec_auth_complete(handle, 0x06);  // PIN or key missing
      EXPECT_EQ(0x06, seen.auth_done);
      EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
    });
  }
}

// File scope again, as SpSetsRequirements gets no context of its own.
UINT8 app_auth_req;
// Overwrites the requirements on the capability event alone and accepts other events as they are.
UINT8 SpSetsRequirements(UINT8 event, tBTM_SP_EVT_DATA* p) {
  if (event == BTM_SP_IO_REQ_EVT) p->io_req.auth_req = app_auth_req;
  return BTM_SUCCESS;
}

// In this side's dedicated bonding the application's requirements are sent
// as dedicated bonding, protection kept.
TEST(BtmSecPairTest, OwnBondingSendsDedicatedBondingRequirements) {
  // The pairs are what the application asks for and what must be sent. The first asks for
  // protection and keeps it, the second asks for none and gains none; both end up as dedicated
  // bonding.
  const std::pair<UINT8, UINT8> cases[] = {{BTM_AUTH_SPGB_YES, BTM_AUTH_AP_YES},
                                           {BTM_AUTH_SP_NO, BTM_AUTH_DD_BOND}};
  for (const auto& row : cases) {
    UINT8 from_app = row.first, sent = row.second;  // a lambda cannot capture a binding in C++20
    OnStack(BTM_DEV_STATE_READY, [&] {
      l2c_init();
      tBTM_SECURITY_CALLBACKS cbs{};
      cbs.p_sp_callback = SpSetsRequirements;
      BTM_SecRegister(&cbs);
      app_auth_req = from_app;
      Peer(kA, 0x0041);
      // The flag marks the bonding as started by this side, the condition under which the
      // requirements are rewritten.
      Pairing(BTM_PAIR_STATE_WAIT_PIN_REQ, kA, BTM_PAIR_FLAGS_WE_STARTED_DD);
      btm_io_capabilities_req(kA);
      std::vector<Cmd> cmds = TakeCommands();
      ASSERT_EQ(std::vector<UINT16>{kIoReply}, Opcodes(cmds));
      // Parameters 0 to 5 are the address, 6 the IO capability, 7 the out-of-band flag and 8 the
      // authentication requirements.
      EXPECT_EQ(sent, cmds[0].params[8]) << (int)from_app;
    });
  }
}

// The table's row plants the saved PIN; here it is saved by BTM_PINCodeReply itself, so storing
// and resending are tested together.
TEST(BtmSecPairTest, RepeatedPinRequestRepliesWithTheSamePin) {
  OnStack(BTM_DEV_STATE_READY, [] {
    l2c_init();
    Register(false);
    Peer(kA, 0x0041);
    btm_sec_pin_code_request(kA);
    BTM_PINCodeReply(kA, BTM_SUCCESS, sizeof kPin, kPin, nullptr);
    // Taken before the second request, so that each list holds one reply.
    std::vector<Cmd> first = TakeCommands();
    btm_sec_pin_code_request(kA);
    std::vector<Cmd> again = TakeCommands();
    ASSERT_EQ(std::vector<UINT16>{kPinReply}, Opcodes(first));
    ASSERT_EQ(std::vector<UINT16>{kPinReply}, Opcodes(again));
    // Compares address, length and PIN bytes, which equal opcodes would not prove.
    EXPECT_EQ(first[0].params, again[0].params);
  });
}

// A peer with an unknown name: the PIN is asked once its name arrives, and a
// failed name read leaves the name unknown.
TEST(BtmSecPairTest, PinWaitsForTheNameAndAFailedReadInventsNone) {
  OnStack(BTM_DEV_STATE_READY, [] {
    l2c_init();
    seen = Seen{};
    Register(false);
    // Peer() was not called, so there is no name yet and the request has to fetch one before
    // asking the application.
    btm_sec_pin_code_request(kA);
    EXPECT_EQ(std::vector<UINT16>{kNameReq}, Opcodes(TakeCommands()));
    EXPECT_EQ(0, seen.pin_asked);
    // Status 0x04 is a page timeout, and no name comes with it. The PIN question must still be
    // asked, or the pairing would hang on a device that does not give its name.
    btm_sec_rmt_name_request_complete(kA, nullptr, 0x04);
    EXPECT_EQ(1, seen.pin_asked);
    // Empty and not "(none)": the callback gets an empty string, never a null pointer, when the
    // name is unknown.
    EXPECT_EQ("", seen.pin_name);
    tBTM_DEVICE_RECORD* r = btm_find_dev(kA);
    EXPECT_EQ(0, r->sec_flags & BTM_SEC_NAME_KNOWN);
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_LOCAL_PIN, btm_cb.pairing_state);
  });
  // The name request cannot even be queued.
  OnStack(BTM_DEV_STATE_READY, [] {
    l2c_init();
    seen = Seen{};
    Register(false);
    // Takes the buffers an HCI command would need, so the name request fails at allocation and the
    // PIN question has to follow at once.
    std::vector<void*> held = hcitest::DrainPools(GKI_get_pool_bufsize(HCI_CMD_POOL_ID));
    btm_sec_pin_code_request(kA);
    // Given back before the checks, because a failing ASSERT below would leave the lambda with the
    // pools still empty.
    hcitest::Release(&held);
    EXPECT_EQ(1, seen.pin_asked);
    EXPECT_EQ("", seen.pin_name);
    tBTM_DEVICE_RECORD* r = btm_find_dev(kA);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->sec_flags & BTM_SEC_NAME_KNOWN);
    EXPECT_STREQ("", r->sec_bd_name);
  });
}

// Guards log_lines, which Sink fills on whichever thread logs while the test body reads it on its
// own.
std::mutex log_mu;
std::vector<std::string> log_lines;
void Sink(int, const char*, const char* text) {
  std::lock_guard<std::mutex> l(log_mu);
  log_lines.push_back(text);
}

// A whole legacy pairing, a passkey and a new key at the most verbose trace
// level: the log names the steps but holds none of the secrets.
TEST(BtmSecPairTest, SecretsNeverReachTheLog) {
  log_lines.clear();
  plat_log_set_sink(Sink);
  OnStack(BTM_DEV_STATE_READY, [] {
    l2c_init();
    // Raised after l2c_init and put back at the end, so that debug traces are produced for the
    // whole sequence and not for later tests.
    btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    Register(true);
    Peer(kA, 0x0041);
    btm_sec_pin_code_request(kA);
    BTM_PINCodeReply(kA, BTM_SUCCESS, sizeof kPin, kPin, nullptr);
    // The repeat covers the path that resends the saved PIN, a second place where it could be
    // printed.
    btm_sec_pin_code_request(kA);
    btm_sec_link_key_notification(kA, kKey, 0);
    btm_sec_link_key_request(kA);
    // The state is forced here and again below, since the passkey steps belong to simple pairing
    // and do not follow from the legacy pairing above.
    Pairing(BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS, kA, 0);
    // Event 0x3B is the passkey notification, which carries the number to display.
    btm_proc_sp_req_evt(0x3B, kA, 987654);
    Pairing(BTM_PAIR_STATE_KEY_ENTRY, kA, 0);
    BTM_PasskeyReqReply(BTM_SUCCESS, kA, 987654);
    btm_cb.trace_level = BT_DEFAULT_TRACE_LEVEL;
  });
  plat_log_set_sink(nullptr);
  std::lock_guard<std::mutex> l(log_mu);
  bool named_steps = false;
  for (const std::string& s : log_lines) {
    // Proves that the sink received the traces; with an empty log the searches below would pass
    // without testing anything.
    named_steps = named_steps || s.find("BTM_PINCodeReply") != std::string::npos;
    EXPECT_EQ(std::string::npos, s.find("Zq8x")) << s;
    EXPECT_EQ(std::string::npos, s.find("987654")) << s;
    // 987654 in hexadecimal, in case the passkey is printed that way.
    EXPECT_EQ(std::string::npos, s.find("f1206")) << s;
    // The first three bytes of kKey as a hex dump would show them, here in lower case and then in
    // upper case.
    EXPECT_EQ(std::string::npos, s.find("a1b2c3")) << s;
    EXPECT_EQ(std::string::npos, s.find("A1B2C3")) << s;
  }
  EXPECT_TRUE(named_steps);
}

}  // namespace
