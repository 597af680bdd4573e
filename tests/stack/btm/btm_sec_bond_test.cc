// Bonding and its exceptional paths (watchdog, cancel, collision retry, the
// refused incoming connection), the link events' effect on security, the
// link key upgrade check and the out-of-band data block.
#include <gtest/gtest.h>

#include "btm_test_util.h"
#include "hci_ext.h"
#include "l2c_api.h"

using btmtest::AddLink;
using btmtest::Cmd;
using btmtest::Expire;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

// Tests that need an existing link attach this address and handle with LinkedPeer(). Tests where
// the stack makes the connection itself use the address without it.
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
constexpr UINT16 kHandle = 0x0041;
// Only passed along: KeyCb() counts notifications and keeps the type, and does not look at the
// bytes.
const UINT8 kKey[16] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                        0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};

// What the application callbacks were told. They are plain functions, so this lives at file level
// and Start() renews it for each scenario.
struct Seen {
  // -1 means not called. 0 cannot serve for that, since it is the success result.
  int auth_done = -1;
  int cancel_done = -1;
  // A count, so that a key reported too early or twice shows up as well as one not reported.
  int keys = 0;
  UINT8 key_type = 0;
  std::vector<UINT8> results;
  std::vector<UINT8> sp_events;
  BOOLEAN keep_upgrade = TRUE;
} seen;

UINT8 AuthDone(const BD_ADDR, const DEV_CLASS, const char*, int result) {
  seen.auth_done = result;
  return 0;
}
void CancelDone(tBTM_STATUS result) {
  seen.cancel_done = result;
}
UINT8 KeyCb(const BD_ADDR, const DEV_CLASS, const char*, const UINT8*, UINT8 type) {
  seen.keys++;
  seen.key_type = type;
  return 0;
}
UINT8 PinCb(const BD_ADDR, const DEV_CLASS, const char*) {
  return 0;
}
// An upgrade event is a question: the answer is written back into the event data, not given by the
// return value.
UINT8 SpCb(UINT8 event, tBTM_SP_EVT_DATA* p) {
  seen.sp_events.push_back(event);
  if (event == BTM_SP_UPGRADE_EVT) p->upgrade.upgrade = seen.keep_upgrade;
  return BTM_SUCCESS;
}
void Result(const BD_ADDR, void*, UINT8 res) {
  seen.results.push_back(res);
}

// Has to run before the rest of a scenario: it sets up L2CAP, clears what was seen and registers
// the callbacks. A test that needs a certain security mode sets it afterwards.
void Start() {
  l2c_init();
  seen = Seen{};
  tBTM_SECURITY_CALLBACKS cbs{};
  cbs.p_pin_callback = PinCb;
  cbs.p_auth_complete_callback = AuthDone;
  cbs.p_link_key_callback = KeyCb;
  cbs.p_bond_cancel_cmpl_callback = CancelDone;
  cbs.p_sp_callback = SpCb;
  BTM_SecRegister(&cbs);
}

// Passing a name marks the name as known, so a procedure on this peer starts with authentication.
// Tests about the name step take the flag off again.
tBTM_DEVICE_RECORD* LinkedPeer() {
  AddLink(0, kPeer, kHandle);
  BTM_SecAddDevice(kPeer, nullptr, "peer", nullptr, nullptr, nullptr, 0, 0);
  tBTM_DEVICE_RECORD* r = btm_find_dev(kPeer);
  // The link was added before the record existed, so the handle is filled in by hand. The
  // authentication, encryption and disconnection events name the peer by handle alone.
  r->hci_handle = kHandle;
  return r;
}

// Puts a pairing with the peer into the given state without playing the events that lead there.
// The state goes through the stack's own function because that starts the watchdog the timeout
// test relies on.
void Pairing(UINT8 state, UINT8 flags) {
  memcpy(btm_cb.pairing_bda, kPeer, BD_ADDR_LEN);
  btm_sec_change_pairing_state(state);
  // Written last, so the case's flags stand whatever the state change did to them.
  btm_cb.pairing_flags = flags;
}

// What the watchdog does in each state: the refusal it sends, the state it leaves, and which
// callback hears of it. After refusing a confirmation or a passkey the state stays as it was; in
// the other cases the pairing is over.
TEST(BtmSecBondTest, PairingTimeoutPerState) {
  struct Case {
    UINT8 state;
    UINT8 flags;
    std::vector<UINT16> sent;
    UINT8 next;
    // -1 here and below means that the callback must stay silent. A PIN nobody entered is reported
    // as 0x08 to AuthDone(), while a bonding still waiting for its link ends through CancelDone()
    // with 0.
    int auth_done;
    int cancel_done;
  } cases[] = {
      {BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM,
       0,
       {0x042D},
       BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM,
       -1,
       -1},
      {BTM_PAIR_STATE_KEY_ENTRY, 0, {0x042F}, BTM_PAIR_STATE_KEY_ENTRY, -1, -1},
      {BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP, 0, {0x0433}, BTM_PAIR_STATE_IDLE, -1, -1},
      {BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS, 0, {0x042B}, BTM_PAIR_STATE_IDLE, -1, -1},
      {BTM_PAIR_STATE_WAIT_LOCAL_PIN, 0, {0x040E}, BTM_PAIR_STATE_IDLE, 0x08, -1},
      {BTM_PAIR_STATE_WAIT_PIN_REQ,
       BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_DISC_WHEN_DONE,
       {},
       BTM_PAIR_STATE_IDLE,
       -1,
       0},
      {BTM_PAIR_STATE_WAIT_DISCONNECT, 0, {0x0406}, BTM_PAIR_STATE_IDLE, -1, -1},
      {BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, 0, {}, BTM_PAIR_STATE_IDLE, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(btm_pair_state_descr(c.state));
    OnStack(BTM_DEV_STATE_READY, [&] {
      Start();
      LinkedPeer();
      Pairing(c.state, c.flags);
      TakeCommands();
      // The limit is 35 seconds: nothing may happen at 34, and the one second more brings the
      // action.
      Expire(34);
      EXPECT_TRUE(TakeCommands().empty());
      Expire(1);
      std::vector<Cmd> cmds = TakeCommands();
      EXPECT_EQ(c.sent, Opcodes(cmds));
      EXPECT_EQ(c.next, btm_cb.pairing_state);
      EXPECT_EQ(c.auth_done, seen.auth_done);
      EXPECT_EQ(c.cancel_done, seen.cancel_done);
      if (c.state == BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS) {
        // The IO capability reply holds six address bytes, then IO capability, out-of-band flag
        // and authentication requirements. That makes nine, with the requirements at index 8.
        ASSERT_EQ(9u, cmds[0].params.size());
        EXPECT_EQ(BTM_AUTH_AP_YES, cmds[0].params[8]);
      }
    });
  }
}

// A controller reset forgets the pairing under way: it ends at once,
// failed with 0x03 (hardware failure), unless its key already reached the
// application (which took that as success).
TEST(BtmSecBondTest, ControllerResetEndsThePairing) {
  struct Case {
    const char* what;
    UINT8 state;
    UINT8 flags;
    // Delivers the link key before the reset, the one case where a pairing under way ends without
    // a failure report.
    bool key_first;
    // The value AuthDone() gets from the reset itself; -1 if it must not be called.
    int auth_done;
  } cases[] = {
      {"own bonding, the user's PIN awaited", BTM_PAIR_STATE_WAIT_LOCAL_PIN,
       BTM_PAIR_FLAGS_WE_STARTED_DD, false, 0x03},
      {"the peer's pairing, the user's PIN awaited", BTM_PAIR_STATE_WAIT_LOCAL_PIN,
       BTM_PAIR_FLAGS_PEER_STARTED_DD, false, 0x03},
      {"the user's confirmation awaited", BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM, 0, false, 0x03},
      {"own bonding, its link not yet up", BTM_PAIR_STATE_WAIT_PIN_REQ,
       BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_DISC_WHEN_DONE, false, 0x03},
      {"own bonding, key reported, authentication complete awaited",
       BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, BTM_PAIR_FLAGS_WE_STARTED_DD, true, -1},
      {"no pairing", BTM_PAIR_STATE_IDLE, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnStack(BTM_DEV_STATE_READY, [&] {
      Start();
      btm_cb.devcb.local_version.hci_version = 4;
      LinkedPeer();
      // The last case needs the untouched idle state, without a pairing address or a watchdog.
      if (c.state != BTM_PAIR_STATE_IDLE) Pairing(c.state, c.flags);
      if (c.key_first) btm_sec_link_key_notification(kPeer, kKey, 4);
      EXPECT_EQ(c.key_first ? 1 : 0, seen.keys);
      // Forgets a report that the key may already have caused, so that the check below sees the
      // reset's own.
      seen.auth_done = -1;
      BTM_DeviceReset(nullptr);
      // Checked with no time passed: the pairing ends inside the reset call and does not wait for
      // the watchdog.
      EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
      EXPECT_EQ(c.auth_done, seen.auth_done);
      EXPECT_FALSE(btm_cb.pairing_tle.in_use) << "the pairing watchdog runs on";
    });
  }
}

// The peer refusing simple pairing is disconnected 2 seconds later, not at once.
TEST(BtmSecBondTest, PairingNotAllowedDisconnectsAfterTwoSeconds) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    LinkedPeer();
    Pairing(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, 0);
    // 0x18 is the HCI status "pairing not allowed". The application hears of the end at once; only
    // the disconnection waits.
    btm_simple_pair_complete(0x18, kPeer);
    EXPECT_EQ(std::vector<UINT8>{BTM_SP_COMPLT_EVT}, seen.sp_events);
    Expire(1);
    EXPECT_TRUE(TakeCommands().empty());
    Expire(1);
    std::vector<Cmd> cmds = TakeCommands();
    ASSERT_EQ(std::vector<UINT16>{0x0406}, Opcodes(cmds));
    // A disconnect command carries the two handle bytes and then the reason, here 0x05,
    // authentication failure.
    EXPECT_EQ(0x05, cmds[0].params[2]);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
  });
}

TEST(BtmSecBondTest, BondCancel) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    LinkedPeer();
    static const BD_ADDR kOther = {1, 2, 3, 4, 5, 6};
    BTM_SecAddDevice(kOther, nullptr, "other", nullptr, nullptr, nullptr, 0, 0);
    Pairing(BTM_PAIR_STATE_WAIT_LOCAL_PIN, BTM_PAIR_FLAGS_WE_STARTED_DD);
    // This device is known to the stack but is not the one being paired. The call must leave the
    // running pairing alone, which the next line checks.
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SecBondCancel(kOther));
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_LOCAL_PIN, btm_cb.pairing_state);
    // The bonding did not make the link (no BTM_PAIR_FLAGS_DISC_WHEN_DONE), so nothing has to be
    // taken down and the cancel is complete when the call returns.
    EXPECT_EQ(BTM_SUCCESS, BTM_SecBondCancel(kPeer));
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
    EXPECT_EQ(0, seen.cancel_done);
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SecBondCancel(kPeer));  // nothing to cancel now
  });
  // This side made the link for the bonding: the link goes.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    Pairing(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
            BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_DISC_WHEN_DONE);
    TakeCommands();
    // "Started" and not success: the cancel has to wait for the disconnection.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBondCancel(kPeer));
    std::vector<Cmd> cmds = TakeCommands();
    ASSERT_EQ(std::vector<UINT16>{0x0406}, Opcodes(cmds));
    EXPECT_EQ(0x13, cmds[0].params[2]);
    EXPECT_EQ(BTM_SEC_STATE_DISCONNECTING, r->sec_state);
    // Cancelling again while the link is going down gets the same answer but must not send a
    // second disconnect.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBondCancel(kPeer));
    EXPECT_TRUE(TakeCommands().empty());
  });
  // The link is still being paged: the page is cancelled.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    // Takes back the link that LinkedPeer() set up, both here and in the ACL table, so the peer
    // looks as it does while the page is still running.
    r->hci_handle = BTM_SEC_INVALID_HANDLE;
    btm_cb.acl_db[0].in_use = FALSE;
    Pairing(BTM_PAIR_STATE_WAIT_PIN_REQ,
            BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_DISC_WHEN_DONE);
    TakeCommands();
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBondCancel(kPeer));
    EXPECT_EQ(std::vector<UINT16>{0x0408}, Opcodes(TakeCommands()));
    // Status 0x0C, command disallowed: the page could not be cancelled. The application is told of
    // the failure.
    const UINT8 failed[] = {0x0C};
    btm_create_conn_cancel_complete(failed);
    EXPECT_EQ(BTM_ERR_PROCESSING, seen.cancel_done);
    const UINT8 done[] = {0};
    // Status 0 completes the cancel: the second report replaces the failure with 0, and the
    // pairing ends.
    btm_create_conn_cancel_complete(done);
    EXPECT_EQ(0, seen.cancel_done);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
  });
}

// Collisions within the window retry the authentication after 2 seconds;
// one reported after the window is ignored.
TEST(BtmSecBondTest, CollisionRetry) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    // collision_start_time uses 0 for "no window open", so a collision at tick 0 could not be told
    // from none.
    Expire(1);  // a tick count that is not zero
    // Outgoing authentication is all the service asks for, so the access request leads straight to
    // the command whose collision is tested.
    BTM_SetSecurityLevel(TRUE, "svc", 5, BTM_SEC_OUT_AUTHENTICATE, 0x0019, 0, 0);
    btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
    btm_sec_l2cap_access_req(kPeer, 0x0019, kHandle, TRUE, Result, nullptr);
    EXPECT_EQ(std::vector<UINT16>{0x0411}, Opcodes(TakeCommands()));
    for (int round = 0; round < 2; round++) {
      // The two HCI collision statuses, 0x23 and 0x2A, have to be treated alike.
      btm_sec_auth_complete(kHandle, round == 0 ? 0x23 : 0x2A);
      // The device is idle during the delay, while the request itself stays open: no result is
      // reported until the very end.
      EXPECT_EQ(BTM_SEC_STATE_IDLE, r->sec_state);
      Expire(1);
      EXPECT_TRUE(TakeCommands().empty());
      Expire(1);
      EXPECT_EQ(std::vector<UINT16>{0x0411}, Opcodes(TakeCommands())) << "round " << round;
    }
    // On the test's clock the first collision comes at second 1 and its retry at 3. The second
    // comes at 3 with its retry at 5, and this one at 7.
    Expire(2);  // 6 seconds after the first collision
    btm_sec_auth_complete(kHandle, 0x23);
    // Longer than the two seconds a retry takes, so the empty list means that none was planned.
    Expire(3);
    EXPECT_TRUE(TakeCommands().empty());
    // An ignored collision does not fail the request either; it is still waiting for an
    // authentication result.
    EXPECT_TRUE(seen.results.empty());
    // Another status clears the window; success ends the request.
    btm_sec_auth_complete(kHandle, 0);
    EXPECT_EQ(0u, btm_cb.collision_start_time);
    EXPECT_EQ(std::vector<UINT8>{0}, seen.results);
  });
}

// An incoming connection from the device being bonded is refused, and the
// bonding goes on with this side's own connection.
TEST(BtmSecBondTest, RefusedIncomingConnectionRetriesTheBondingLink) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    // Only the device is added, without a link: the bonding is still waiting for its own
    // connection.
    BTM_SecAddDevice(kPeer, nullptr, "peer", nullptr, nullptr, nullptr, 0, 0);
    Pairing(BTM_PAIR_STATE_WAIT_PIN_REQ, BTM_PAIR_FLAGS_WE_STARTED_DD);
    TakeCommands();
    const DEV_CLASS dc = {0x5A, 0x02, 0x0C};
    btm_sec_conn_req(kPeer, dc);
    std::vector<Cmd> cmds = TakeCommands();
    ASSERT_EQ(std::vector<UINT16>{0x040A}, Opcodes(cmds));
    // The refusal carries the six address bytes and then the reason, 0x0F.
    EXPECT_EQ(0x0F, cmds[0].params[6]);
    // Remembers that the failure about to be reported belongs to the refused connection and must
    // not be taken for the failure of the bonding.
    EXPECT_TRUE(btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT);
    // The failed connection that follows from the refusal. It uses up the flag, so a later failure
    // counts again.
    btm_sec_connected(kPeer, BTM_SEC_INVALID_HANDLE, 0x0F, 0);
    EXPECT_FALSE(btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT);
    Expire(1);
    // This side's own connection goes out a second later, with the pairing still waiting in the
    // same state.
    EXPECT_EQ(std::vector<UINT16>{0x0405}, Opcodes(TakeCommands()));
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_PIN_REQ, btm_cb.pairing_state);
  });
  // The bonding ends before the retry: no link is made for it.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    BTM_SecAddDevice(kPeer, nullptr, "peer", nullptr, nullptr, nullptr, 0, 0);
    Pairing(BTM_PAIR_STATE_WAIT_PIN_REQ, BTM_PAIR_FLAGS_WE_STARTED_DD);
    const DEV_CLASS dc = {0x5A, 0x02, 0x0C};
    btm_sec_conn_req(kPeer, dc);
    btm_sec_connected(kPeer, BTM_SEC_INVALID_HANDLE, 0x0F, 0);
    // The retry is already planned at this point. When its time comes it must find no bonding and
    // do nothing.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    TakeCommands();
    Expire(1);
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
  });
}

TEST(BtmSecBondTest, SecBond) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBond(kPeer, 0, nullptr, nullptr));
    // The stored key is deleted first, so that the authentication pairs anew instead of using the
    // old key. No connection command is sent because the link is already up.
    EXPECT_EQ((std::vector<UINT16>{0x0C12, 0x0411}), Opcodes(TakeCommands()));
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_PIN_REQ, btm_cb.pairing_state);
    EXPECT_EQ(BTM_SEC_STATE_AUTHENTICATING, r->sec_state);
    // A second bonding leaves the first alone.
    EXPECT_EQ(BTM_WRONG_MODE, BTM_SecBond(kPeer, 0, nullptr, nullptr));
    EXPECT_TRUE(TakeCommands().empty());
    // L2CAP's idle disconnect waits for the bonding to end.
    EXPECT_EQ(BTM_BUSY, btm_sec_disconnect(kHandle, 0x13));
    EXPECT_TRUE(TakeCommands().empty());
    // The key comes before the authentication result. The bonding is over only with the latter.
    btm_sec_link_key_notification(kPeer, kKey, 5);
    EXPECT_EQ(1, seen.keys);
    btm_sec_auth_complete(kHandle, 0);
    EXPECT_EQ(0, seen.auth_done);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
  });
  // Mode 4 with the peer's host support unknown: its name (and features) first;
  // a name result for another device asks again for the bonding peer's.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    btm_cb.security_mode = BTM_SEC_MODE_SP;
    btm_cb.devcb.local_features[6] |= 0x08;  // simple pairing
    static const BD_ADDR kOther = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBond(kPeer, 0, nullptr, nullptr));
    EXPECT_EQ((std::vector<UINT16>{0x0C12, 0x0419}), Opcodes(TakeCommands()));
    EXPECT_EQ(BTM_PAIR_STATE_GET_REM_NAME, btm_cb.pairing_state);
    // Marks the inquiry side's name request as finished, so that the stack may send another.
    btm_cb.btm_inq_vars.remname_active = FALSE;
    BTM_SecAddDevice(kOther, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    // A result for a different device must neither end the bonding nor count as the bonding peer's
    // name.
    btm_sec_rmt_name_request_complete(kOther, (const UINT8*)"x", 0);
    std::vector<Cmd> cmds = TakeCommands();
    ASSERT_EQ(std::vector<UINT16>{0x0419}, Opcodes(cmds));
    // HCI sends an address least significant byte first, so the last array byte, 0x0A, comes
    // first. It shows that the peer and not kOther (6) is asked.
    EXPECT_EQ(kPeer[5], cmds[0].params[0]);
  });
}

// A car kit on a legacy controller: link-level authentication while the
// link is set up instead of a PIN asked first, switched off again after.
TEST(BtmSecBondTest, CarKitBondingUsesLinkLevelAuthentication) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
    const DEV_CLASS carkit = {0x20, 0x04, 0x08};  // audio/video, hands-free
    BTM_SecAddDevice(kPeer, carkit, "car", nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBond(kPeer, 0, nullptr, nullptr));
    std::vector<Cmd> cmds = TakeCommands();
    // Authentication has to be switched on before the connection is created, because it acts while
    // a link is being set up.
    ASSERT_EQ((std::vector<UINT16>{0x0C12, 0x0C20, 0x0405}), Opcodes(cmds));
    EXPECT_EQ(1, cmds[1].params[0]);
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_PIN_REQ, btm_cb.pairing_state);
    // Ending the pairing by hand is enough to switch it off. Left on, it would make later links to
    // other devices authenticate as well.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    cmds = TakeCommands();
    ASSERT_EQ(std::vector<UINT16>{0x0C20}, Opcodes(cmds));
    EXPECT_EQ(0, cmds[0].params[0]);
  });
}

TEST(BtmSecBondTest, NameAndHostFeatureEvents) {
  // A name result without an address (the name timer) completes the device
  // that was getting its name; a failure ends its request.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    // With the name flag off, the encryption request has to start with the name step. The cast is
    // there because ~ yields an int.
    r->sec_flags &= (UINT8)~BTM_SEC_NAME_KNOWN;
    BTM_SetEncryption(kPeer, Result, nullptr);
    EXPECT_EQ(std::vector<UINT16>{0x0419}, Opcodes(TakeCommands()));
    EXPECT_EQ(BTM_SEC_STATE_GETTING_NAME, r->sec_state);
    // With no address given, the device is found by its state, BTM_SEC_STATE_GETTING_NAME.
    btm_sec_rmt_name_request_complete(nullptr, nullptr, 0x04);
    EXPECT_EQ(BTM_SEC_STATE_IDLE, r->sec_state);
    EXPECT_EQ(std::vector<UINT8>{BTM_ERR_PROCESSING}, seen.results);
    EXPECT_EQ(0, r->sec_flags & BTM_SEC_NAME_KNOWN);
  });
  // Host features settle the peer's simple-pairing support once.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    // Bit 0 of the first byte of the host features says that the peer's host supports simple
    // pairing.
    const UINT8 ssp[8] = {0x01}, none[8] = {};
    // No device was added before: the event creates the record that the next line finds.
    btm_sec_rmt_host_support_feat_evt(kPeer, ssp);
    EXPECT_EQ(BTM_SM4_TRUE, btm_find_dev(kPeer)->sm4);
    // A later report without the bit must not take the support back.
    btm_sec_rmt_host_support_feat_evt(kPeer, none);
    EXPECT_EQ(BTM_SM4_TRUE, btm_find_dev(kPeer)->sm4);
  });
}

TEST(BtmSecBondTest, ConnectionAndDisconnectionEndRequests) {
  // A failed connection ends the pending request: 8 for a timeout.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    // Placed in the record directly, to stand for a request already under way.
    r->p_callback = Result;
    btm_sec_connected(kPeer, kHandle, 0x08, 0);
    EXPECT_EQ(std::vector<UINT8>{BTM_DEVICE_TIMEOUT}, seen.results);
  });
  // A key failure of the pairing peer forgets the key and reports it.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    r->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
    Pairing(BTM_PAIR_STATE_WAIT_PIN_REQ, BTM_PAIR_FLAGS_WE_STARTED_DD);
    r->p_callback = Result;
    // One event has to reach two listeners: the bonding through AuthDone() with the raw status
    // 0x05, and the waiting request through its callback with BTM_ERR_PROCESSING.
    btm_sec_connected(kPeer, kHandle, 0x05, 0);
    EXPECT_EQ(0, r->sec_flags & BTM_SEC_LINK_KEY_KNOWN);
    EXPECT_EQ(0x05, seen.auth_done);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
    EXPECT_EQ(std::vector<UINT8>{BTM_ERR_PROCESSING}, seen.results);
  });
  // In mode 3 a new link is authenticated at once.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    btm_cb.security_mode = BTM_SEC_MODE_LINK;
    // Link-level security does its work while the link is set up, so a successful connection
    // counts as authenticated without a further command. The record does not exist yet and is made
    // here.
    btm_sec_connected(kPeer, kHandle, 0, 0);
    tBTM_DEVICE_RECORD* r = btm_find_dev(kPeer);
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(r->sec_flags & BTM_SEC_AUTHENTICATED);
    EXPECT_EQ(kHandle, r->hci_handle);
  });
  // A disconnection drops the request without answering it and ends the pairing.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    r->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED | BTM_SEC_LINK_KEY_KNOWN;
    r->sec_state = BTM_SEC_STATE_ENCRYPTING;
    r->p_callback = Result;
    r->sm4 = BTM_SM4_TRUE | BTM_SM4_UPGRADE;
    Pairing(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, 0);
    // The reason of the disconnection, 0x13, also becomes the result of the pairing that was
    // running.
    btm_sec_disconnected(kHandle, 0x13);
    EXPECT_TRUE(seen.results.empty());
    EXPECT_EQ(0x13, seen.auth_done);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
    // Authenticated and encrypted belong to the link and go with it; the name and the link key
    // belong to the device and stay for the next one.
    EXPECT_EQ(BTM_SEC_IN_USE | BTM_SEC_NAME_KNOWN | BTM_SEC_LINK_KEY_KNOWN, r->sec_flags);
    EXPECT_EQ(BTM_SEC_INVALID_HANDLE, r->hci_handle);
    EXPECT_EQ(BTM_SEC_STATE_IDLE, r->sec_state);
    // A key upgrade still pending is dropped too, while the knowledge that the peer supports
    // simple pairing remains.
    EXPECT_EQ(BTM_SM4_TRUE, r->sm4);
  });
}

TEST(BtmSecBondTest, AuthenticationAndEncryptionResults) {
  // A missing key on a simple-pairing peer pairs again once; a second miss fails.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    r->sm4 = BTM_SM4_TRUE;
    r->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
    BTM_SetSecurityLevel(FALSE, "svc", 5, BTM_SEC_IN_AUTHENTICATE, 0x0019, 0, 0);
    BTM_SetEncryption(kPeer, Result, nullptr);
    EXPECT_EQ(std::vector<UINT16>{0x0411}, Opcodes(TakeCommands()));
    // 0x06 is HCI's "PIN or key missing": the peer no longer has the key. This side forgets its
    // own and authenticates again, and the request is not told.
    btm_sec_auth_complete(kHandle, 0x06);
    EXPECT_EQ(std::vector<UINT16>{0x0411}, Opcodes(TakeCommands()));
    EXPECT_EQ(0, r->sec_flags & BTM_SEC_LINK_KEY_KNOWN);
    EXPECT_TRUE(seen.results.empty());
    btm_sec_auth_complete(kHandle, 0x06);
    EXPECT_EQ(std::vector<UINT8>{BTM_ERR_PROCESSING}, seen.results);
  });
  // Command disallowed on a link already authenticated and encrypted is success.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    r->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
    r->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    r->p_callback = Result;
    // 0x0C is "command disallowed". The flags already show what the step was to achieve, so the
    // request ends with 0.
    btm_sec_auth_complete(kHandle, 0x0C);
    EXPECT_EQ(std::vector<UINT8>{0}, seen.results);
  });
  // A failed encryption ends the request; encryption switched off is noted.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    // Already authenticated, so encryption is the first and only step of the request.
    r->sec_flags |= BTM_SEC_AUTHENTICATED;
    BTM_SetEncryption(kPeer, Result, nullptr);
    EXPECT_EQ(std::vector<UINT16>{0x0413}, Opcodes(TakeCommands()));
    btm_sec_encrypt_change(kHandle, 0x05, 0);
    EXPECT_EQ(std::vector<UINT8>{BTM_ERR_PROCESSING}, seen.results);
    r->sec_flags |= BTM_SEC_ENCRYPTED;
    // Status 0 with encryption off is a successful change, not a failure, so it has to clear the
    // flag.
    btm_sec_encrypt_change(kHandle, 0, 0);
    EXPECT_EQ(0, r->sec_flags & BTM_SEC_ENCRYPTED);
  });
}

TEST(BtmSecBondTest, LinkKeyNotification) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    btm_cb.devcb.local_version.hci_version = 4;
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    btm_sec_link_key_notification(kPeer, kKey, 4);
    // Type 6 says that the key changed, not what kind it is. Taking it over would lose that the
    // key is of type 4; the application gets 4 as well.
    btm_sec_link_key_notification(kPeer, kKey, 6);  // changed combination key keeps the type
    EXPECT_EQ(4, r->link_key_type);
    EXPECT_EQ(4, seen.key_type);
    EXPECT_EQ(2, seen.keys);
  });
  // A phone whose name is unknown is reported once its name arrives; a
  // keyboard at once.
  OnStack(BTM_DEV_STATE_READY, [] {
    Start();
    btm_cb.devcb.local_version.hci_version = 4;
    tBTM_DEVICE_RECORD* r = LinkedPeer();
    r->sec_flags &= (UINT8)~BTM_SEC_NAME_KNOWN;
    // Byte 1 of the device class holds the major class, which decides here whether the report
    // waits for the name.
    r->dev_class[1] = 0x02;  // phone
    btm_sec_link_key_notification(kPeer, kKey, 4);
    EXPECT_EQ(0, seen.keys);
    // The arrival of the name releases the report that was held back.
    btm_sec_rmt_name_request_complete(kPeer, (const UINT8*)"phone", 0);
    EXPECT_EQ(1, seen.keys);
    // Unknown again, so that the class is the one thing that differs from the phone's case.
    r->sec_flags &= (UINT8)~BTM_SEC_NAME_KNOWN;
    r->dev_class[1] = 0x05;  // keyboard
    btm_sec_link_key_notification(kPeer, kKey, 4);
    EXPECT_EQ(2, seen.keys);
  });
}

// A type 4 key, made without protection against a man in the middle, meets a service that asks for
// it. Pairing again helps only if the peer's IO capabilities allow protection: keyboard input
// does, none does not.
TEST(BtmSecBondTest, UnauthenticatedKeyUpgrade) {
  struct Case {
    UINT8 peer_io;
    bool upgraded;
  } cases[] = {{BTM_IO_CAP_IN, true}, {BTM_IO_CAP_NONE, false}};
  for (const Case& c : cases) {
    OnStack(BTM_DEV_STATE_READY, [&] {
      Start();
      tBTM_DEVICE_RECORD* r = LinkedPeer();
      r->sec_flags |= BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_AUTHENTICATED;
      r->link_key_type = 4;
      r->rmt_io_caps = c.peer_io;
      r->security_required = BTM_SEC_IN_MITM;
      btm_cb.loc_io_caps = BTM_IO_CAP_IO;
      btm_sec_check_upgrade(r, FALSE);
      EXPECT_EQ(c.upgraded, (r->sm4 & BTM_SM4_UPGRADE) != 0) << (int)c.peer_io;
      // Both go together: the key is forgotten exactly when an upgrade is planned, since a known
      // key would be used again instead of pairing. Otherwise it is kept.
      EXPECT_EQ(c.upgraded, (r->sec_flags & BTM_SEC_LINK_KEY_KNOWN) == 0);
      if (c.upgraded) {
        // The next IO capability request asks for protection with general bonding.
        btm_io_capabilities_req(kPeer);
        std::vector<Cmd> cmds = TakeCommands();
        ASSERT_EQ(std::vector<UINT16>{0x042B}, Opcodes(cmds));
        EXPECT_EQ(BTM_AUTH_SPGB_YES, cmds[0].params[8]);
      }
    });
  }
}

TEST(BtmSecBondTest, OobBlockBuildAndRead) {
  OnStack(BTM_DEV_STATE_READY, [] {
    const BD_ADDR local = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    memcpy(btm_cb.devcb.local_addr, local, BD_ADDR_LEN);
    strcpy(btm_cb.local_name, "phone");
    BT_OCTET16 c, r;
    memset(c, 0xC0, sizeof c);
    memset(r, 0x70, sizeof r);
    // Room for the length (2), the address (6) and one element of 18 bytes: 2 + 6 + 18 = 26. The
    // hash fits and the randomizer is left out whole, not cut.
    UINT8 small[26];
    EXPECT_EQ(26, BTM_BuildOobData(small, sizeof small, c, r, 10));
    // The block starts with its total length, least significant byte first.
    EXPECT_EQ(26, small[0]);
    EXPECT_EQ(0x66, small[2]);  // address least significant byte first
    UINT8 len;
    // The address has a fixed place after the length and no element header, unlike the other
    // types.
    EXPECT_EQ(small + 2, BTM_ReadOobData(small, BTM_OOB_BD_ADDR_TYPE, &len));
    EXPECT_EQ(6, len);
    EXPECT_EQ(nullptr, BTM_ReadOobData(small, BTM_OOB_RAND_R_TYPE, &len));

    UINT8 full[80];
    UINT16 n = BTM_BuildOobData(full, sizeof full, c, r, 3);
    // Length and address 8; hash and randomizer 18 each (length byte, type byte, 16 of data);
    // device class 1 + 1 + 3; name 1 + 1 + 3.
    EXPECT_EQ(8 + 18 + 18 + 5 + 5, n);
    // Three bytes are allowed for the name, so "phone" is cut to "pho" and marked with the type
    // for a shortened name.
    UINT8* p = BTM_ReadOobData(full, 0x08, &len);  // shortened name
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(3, len);
    EXPECT_EQ(0, memcmp(p, "pho", 3));
    p = BTM_ReadOobData(full, BTM_OOB_RAND_R_TYPE, &len);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(16, len);
    EXPECT_EQ(0, memcmp(p, r, 16));

    // An element claiming more than the block holds is not handed out.
    UINT8 bad[12] = {12, 0, 1, 2, 3, 4, 5, 6, 17, BTM_OOB_HASH_C_TYPE, 0, 0};
    // The element starts at offset 8 and claims 17 bytes after its length byte, which would end at
    // 8 + 1 + 17 = 26 in a block of 12.
    EXPECT_EQ(nullptr, BTM_ReadOobData(bad, BTM_OOB_HASH_C_TYPE, &len));
    // The length is set to 0 on failure too, so the size from an earlier read does not linger.
    EXPECT_EQ(0, len);
    // A length of 0 does not even cover the type byte, so the matching type behind it must not
    // count as a find.
    UINT8 zero[10] = {10, 0, 1, 2, 3, 4, 5, 6, 0, BTM_OOB_HASH_C_TYPE};
    EXPECT_EQ(nullptr, BTM_ReadOobData(zero, BTM_OOB_HASH_C_TYPE, &len));
  });
}

}  // namespace
