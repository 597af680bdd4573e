// AVRCP between two phones, each this program's stack on its own bridge to
// one btvirt (see two_phones_avctp_e2e.sh). Phone B is the target: an
// acceptor connection that answers pass-through and vendor-dependent
// commands (unit and subunit info AVRCP answers itself). Phone A is the
// controller: it connects, asks unit and subunit info, presses and
// releases PLAY, sends a vendor-dependent command longer than one packet
// at MTU 48 and gets a longer answer back, then closes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "avrc_api.h"
#include "btm_api.h"
#include "two_phones_harness.h"

namespace {

using twophones::Phone;
using twophones::RunUntil;

BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
// Used on both sides: A expects it in the unit info answer, and B expects it in the vendor
// command.
constexpr UINT32 kCompany = 0x00AABB;
// Both exceed the 48-byte MTU, so the command takes at least two packets and the answer at least
// three, which exercises fragmentation and reassembly in both directions.
constexpr UINT16 kCmdLen = 60, kRspLen = 120;

// Filled by the callbacks and read by the test bodies. It is never cleared, so counts and indices
// run from the start of the process.
struct Seen {
  int open = 0, close = 0;
  // Shallow copies: a vendor message's data pointer in here must not be followed once the callback
  // has returned.
  std::vector<tAVRC_MSG> msgs;
  // The vendor bytes themselves, copied out while the callback's pointer is still valid.
  std::vector<std::vector<UINT8>> vendor_data;
} seen;

void Ctrl(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR) {
  printf("%s: control event %u handle %u result %u\n", getenv("TWO_PHONES_ROLE"), event, handle,
         result);
  if (event == AVRC_OPEN_IND_EVT) seen.open++;
  if (event == AVRC_CLOSE_IND_EVT) seen.close++;
}

std::vector<UINT8> Pattern(UINT16 n, UINT8 seed) {
  std::vector<UINT8> v(n);
  // Steps by 3 modulo 256: seed 0x10 gives 0x10, 0x13, 0x16. No value recurs within 256 bytes, so
  // a lost, repeated or misplaced fragment breaks the comparison.
  for (UINT16 i = 0; i < n; i++) v[i] = (UINT8)(seed + i * 3);
  return v;
}

// Phone B answers what AVRCP hands up.
void TargetMsg(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p) {
  seen.msgs.push_back(*p);
  printf("B: opcode 0x%02x label %u\n", opcode, label);
  if (opcode == AVRC_OP_PASS_THRU) {
    // Starting from the command keeps its operation and state, so the answer to a release says
    // release again, which phone A checks.
    tAVRC_MSG_PASS rsp = p->pass;
    rsp.hdr.ctype = 9;  // accepted
    EXPECT_EQ(AVRC_SUCCESS, AVRC_PassRsp(handle, label, &rsp));
  } else if (opcode == AVRC_OP_VENDOR) {
    seen.vendor_data.emplace_back(p->vendor.p_vendor_data,
                                  p->vendor.p_vendor_data + p->vendor.vendor_len);
    // Must stay alive until AVRC_VendorRsp returns, because the response only points at it.
    std::vector<UINT8> data = Pattern(kRspLen, 0x40);
    tAVRC_MSG_VENDOR rsp = p->vendor;
    rsp.hdr.ctype = AVRC_RSP_IMPL_STBL;
    rsp.p_vendor_data = data.data();
    rsp.vendor_len = kRspLen;
    EXPECT_EQ(AVRC_SUCCESS, AVRC_VendorRsp(handle, label, &rsp));
  }
}

// Records without replying; the order of arrival gives the indices that the controller's test
// checks.
void ControllerMsg(UINT8, UINT8 label, UINT8 opcode, tAVRC_MSG* p) {
  seen.msgs.push_back(*p);
  if (opcode == AVRC_OP_VENDOR)
    seen.vendor_data.emplace_back(p->vendor.p_vendor_data,
                                  p->vendor.p_vendor_data + p->vendor.vendor_len);
  printf("A: response opcode 0x%02x code %u label %u\n", opcode, p->hdr.ctype, label);
}

// Has to run before AVRC_Open. Registering the smallest control MTU is what forces the long vendor
// messages to be split.
void Start() {
  AVCT_Register(AVCT_MIN_CONTROL_MTU, AVCT_MIN_BROWSE_MTU, 0);
  AVRC_Init();
}

// Takes a running total, not a number of new messages: after the two info answers, WaitMsgs(4)
// waits for two more.
bool WaitMsgs(size_t n) {
  return RunUntil([n] { return seen.msgs.size() >= n; }, 15);
}

TEST(TwoPhonesAvctpTest, PhoneBIsTheTarget) {
  Phone("b", "\x00\xAA\x01\x00\x00\x42", [] {
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
    Start();
    tAVRC_CONN_CB cc = {Ctrl, TargetMsg, kCompany, AVRC_CONN_ACP, AVRC_CT_TARGET};
    UINT8 h = 0xFF;
    ASSERT_EQ(AVRC_SUCCESS, AVRC_Open(&h, &cc, kPhoneB));
    // Allows for phone A starting later, as it is a separate process.
    ASSERT_TRUE(RunUntil([] { return seen.open > 0; }, 30)) << "not connected";
    // Press, release and the vendor command, in that order; the checks below index by it.
    ASSERT_TRUE(WaitMsgs(3)) << "commands missing";
    EXPECT_EQ(seen.msgs[0].pass.op_id, 0x44);
    EXPECT_EQ(seen.msgs[0].pass.state, AVRC_STATE_PRESS);
    EXPECT_EQ(seen.msgs[1].pass.state, AVRC_STATE_RELEASE);
    EXPECT_EQ(seen.msgs[2].vendor.company_id, kCompany);
    ASSERT_EQ(seen.vendor_data.size(), 1u);
    EXPECT_EQ(seen.vendor_data[0], Pattern(kCmdLen, 0x10));
    // Phone A closes the connection, so B waits for the event instead of closing its own end.
    ASSERT_TRUE(RunUntil([] { return seen.close > 0; }, 30)) << "not closed";
    printf("B: PLAY pressed and released, vendor command of %u bytes\n", kCmdLen);
    const char* done = getenv("TWO_PHONES_DONE");
    RunUntil([done] { return done && access(done, F_OK) == 0; }, 20);
  });
}

TEST(TwoPhonesAvctpTest, PhoneAControlsIt) {
  Phone("a", "\x00\xAA\x01\x00\x00\x41", [] {
    Start();
    tAVRC_CONN_CB cc = {Ctrl, ControllerMsg, kCompany, AVRC_CONN_INT, AVRC_CT_CONTROL};
    UINT8 h = 0xFF;
    ASSERT_EQ(AVRC_SUCCESS, AVRC_Open(&h, &cc, kPhoneB));
    ASSERT_TRUE(RunUntil([] { return seen.open > 0; }, 30)) << "not connected";
    // Both ends register the minimum, so any other value would mean the vendor exchange may not be
    // fragmented as intended.
    EXPECT_EQ(AVCT_GetPeerMtu(h), AVCT_MIN_CONTROL_MTU);

    // The second argument is the transaction label; the commands use 1 to 5, so no two outstanding
    // ones share a label.
    ASSERT_EQ(AVRC_SUCCESS, AVRC_UnitCmd(h, 1));
    ASSERT_TRUE(WaitMsgs(1)) << "no unit info";
    EXPECT_EQ(seen.msgs[0].hdr.opcode, AVRC_OP_UNIT_INFO);
    EXPECT_EQ(seen.msgs[0].unit.company_id, kCompany);
    EXPECT_EQ(seen.msgs[0].unit.unit_type, AVRC_SUB_PANEL);
    ASSERT_EQ(AVRC_SUCCESS, AVRC_SubCmd(h, 2, 0));
    ASSERT_TRUE(WaitMsgs(2)) << "no subunit info";
    EXPECT_TRUE(seen.msgs[1].sub.panel);

    tAVRC_MSG_PASS play{};
    play.op_id = 0x44;
    play.state = AVRC_STATE_PRESS;
    // Press and release go out back to back, and the wait below covers both answers: index 2 is
    // for the press, index 3 for the release.
    ASSERT_EQ(AVRC_SUCCESS, AVRC_PassCmd(h, 3, &play));
    play.state = AVRC_STATE_RELEASE;
    ASSERT_EQ(AVRC_SUCCESS, AVRC_PassCmd(h, 4, &play));
    ASSERT_TRUE(WaitMsgs(4)) << "no pass-through answers";
    EXPECT_EQ(seen.msgs[2].hdr.ctype, 9);
    EXPECT_EQ(seen.msgs[3].pass.state, AVRC_STATE_RELEASE);

    // Has to outlive the AVRC_VendorCmd call, since the message carries a pointer and not the
    // bytes.
    std::vector<UINT8> data = Pattern(kCmdLen, 0x10);
    tAVRC_MSG_VENDOR v{};
    v.hdr.ctype = AVRC_CMD_CTRL;
    v.hdr.subunit_type = AVRC_SUB_PANEL;
    v.company_id = kCompany;
    v.p_vendor_data = data.data();
    v.vendor_len = kCmdLen;
    ASSERT_EQ(AVRC_SUCCESS, AVRC_VendorCmd(h, 5, &v));
    ASSERT_TRUE(WaitMsgs(5)) << "no vendor answer";
    // One entry shows that the fragments were joined and handed up as a single message.
    ASSERT_EQ(seen.vendor_data.size(), 1u);
    EXPECT_EQ(seen.vendor_data[0], Pattern(kRspLen, 0x40));

    // Only starts the close; the close event counted in Ctrl confirms it.
    ASSERT_EQ(AVCT_SUCCESS, AVRC_Close(h));
    ASSERT_TRUE(RunUntil([] { return seen.close > 0; }, 15)) << "not closed";
    printf("A: unit, subunit, PLAY and a %u-byte vendor answer received\n", kRspLen);
  });
}

}  // namespace
