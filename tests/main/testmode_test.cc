// Engineering test mode: requests of the TEST subsystem as the framework
// sends them, the vendor commands they cause, and the answers.
#include <gtest/gtest.h>

#include "bt_trace.h"
#include "btapp_api.h"
#include "btm_api.h"
#include "hci_api.h"
#include "kst_cfg.h"
#include "kst_if_api.h"
#include "kst_testmode.h"
#include "kstd_test_root.h"
#include "qre_appl.h"
#include "task_collector.h"

namespace {

typedef std::vector<UINT8> Bytes;

// Records what the code under test asks of the stack and sends to the client. SetUp replaces it
// whole, so the counters and lists start empty in each test.
struct Fake {
  std::vector<std::pair<UINT16, Bytes>> vsc;      // opcode, parameters
  std::vector<std::pair<UINT16, Bytes>> answers;  // message id, parameters
  std::vector<std::pair<void*, BOOLEAN>> vse;
  int resets = 0;
  UINT8 dut_result = 0;
  int snoop_open = 0;
  std::vector<UINT8> sec_modes;
  std::vector<std::pair<UINT8, UINT8>> afh;
};
// Global because kst_tst_ops takes plain functions, which have no fixture to refer to.
Fake fake;

// Ignores the completion callback, so a command stays outstanding until a test calls Complete.
UINT8 FakeVsc(UINT16 op, UINT8 len, const UINT8* p, tBTM_VSC_CMPL_CB*) {
  fake.vsc.push_back({op, Bytes(p, p + len)});
  return 1;
}
UINT8 FakeVse(void (*cb)(UINT8, UINT8*), BOOLEAN reg) {
  fake.vse.push_back({(void*)cb, reg});
  return 0;
}
// Drops the callback; ControllerUp calls qre_dev_notify_cback itself.
void* FakeDevStatus(void (*)(UINT8)) {
  return nullptr;
}
// Only counts the reset. The controller does not come back until the test calls ControllerUp,
// which lets a test look at the state in between.
UINT8 FakeReset(void) {
  fake.resets++;
  return 1;
}
UINT8 FakeDut(void) {
  return fake.dut_result;
}
// Accepts ordered ranges up to channel 78, the last of the 79 classic Bluetooth channels: 10 to 20
// returns 0, 20 to 10 returns 5.
UINT8 FakeAfh(UINT8 a, UINT8 b) {
  fake.afh.push_back({a, b});
  return b <= 78 && a <= b ? 0 : 5;
}
UINT8 FakeSec(UINT8 m) {
  fake.sec_modes.push_back(m);
  return 0;
}
int FakeSend(UINT8, UINT8 subsystem, UINT16 id, const UINT8* p, UINT16 len) {
  EXPECT_EQ(subsystem, 14);
  fake.answers.push_back({id, Bytes(p, p + len)});
  return 0;
}
int SnoopOpen(void) {
  fake.snoop_open = 1;
  return 1;
}
int SnoopClose(void) {
  fake.snoop_open = 0;
  return 1;
}
int SnoopIsOpen(void) {
  return fake.snoop_open;
}

// Least significant byte first: 0x11 becomes 11 00 00 00.
Bytes Le32(UINT32 v) {
  return {(UINT8)v, (UINT8)(v >> 8), (UINT8)(v >> 16), (UINT8)(v >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 23-byte radio test request; bytes 13..20 are set through `p`.
Bytes TxRx(UINT32 mode, UINT8 carrier, std::initializer_list<std::pair<int, UINT8>> p) {
  // Bytes 0..3 hold the mode, 4 the carrier, 5..10 the six bytes A1..A6, and 11..12 and 21..22 two
  // more fixed pairs. Each field has its own values, so a swapped or dropped byte shows up in the
  // expected command.
  Bytes r = Cat({Le32(mode), {carrier, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x34, 0x12}});
  r.resize(23, 0);
  r[21] = 0x78;
  r[22] = 0x56;
  for (auto& [i, v] : p) r[i] = v;
  return r;
}

class TestModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Order matters here: GKI must be up before the collector tasks start, and the fake operations
    // must be in place before any request can reach the stack.
    fake = Fake();
    GKI_init();
    tasktest::Start<APPL_TASK>();
    tasktest::Start<BTU_TASK>();
    tasktest::Start<HCI_TASK>();
    kst_cfg_reset_boot_record();
    kst_testmode_reset();
    kst_tst_ops = {FakeVsc, FakeVse,  FakeDevStatus, FakeReset,  FakeDut,    FakeAfh,
                   FakeSec, FakeSend, SnoopOpen,     SnoopClose, SnoopIsOpen};
    flag_ = FALSE;
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    // Sets every bit of both module words, so each test starts with the profile modules off and
    // sees only what it enables itself.
    UINT32 all[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    BTAPP_disable_bta(all);
    KST_IF_ServerShutdown();  // a fresh subsystem table
    ASSERT_EQ(KST_TestmodeInit(), 0);
  }
  void TearDown() override {
    // The operations go back first, then the mailboxes are drained while the buffer pools still
    // exist.
    kst_tst_ops_reset();
    for (UINT8 t : {APPL_TASK, BTU_TASK, HCI_TASK}) tasktest::Reset(t);
    GKI_shutdown();
    appl_trace_level = BT_DEFAULT_TRACE_LEVEL;
  }

  // Sends a request as the socket server thread would and runs the mail
  // it caused on the application task's handler.
  void Request(UINT16 id, const Bytes& params) {
    kst_testmode_rx_ctrl(0, id, params.data(), (UINT16)params.size());
    RunMail();
  }
  void RunMail() {
    // Waits up to 200 ms for a first mail. A request that causes none is not an error: the loop
    // then has nothing to do. Mail posted by a handler during this loop is left for the next call.
    auto mails = tasktest::Take(APPL_TASK, 1, 200);
    for (BT_HDR* m : mails) {
      if (m->event == BTAPP_TST_MODE_EVT)
        KST_TstHandleTestModeEvent(m, &flag_);
      else if (m->event == BTAPP_TST_HCI_CBACK_EVT)
        QRE_TstHandleHciCbackEvent(m);
      // The loop owns each mail, including those with an event it does not dispatch, so the
      // handlers must not free it.
      GKI_freebuf(m);
    }
  }
  void SetMode(UINT32 m) { Request(KSTIF_TST_SET_TESTMODE, Le32(m)); }
  void Cmd(UINT32 word, const Bytes& params) {
    // The length is two bytes, low byte first. Word 0x01000C3F with {10, 20} becomes 3F 0C 00 01
    // 02 00 0A 14.
    Bytes b = Cat({Le32(word), {(UINT8)params.size(), (UINT8)(params.size() >> 8)}, params});
    Request(KSTIF_TST_SEND_TST_CMD, b);
  }
  // The vendor command completes with the given status.
  void Complete(UINT16 op, UINT8 status) {
    // The result points at the local status byte, which stays valid until RunMail has handled the
    // mail.
    tBTM_VSC_CMPL c = {op, 1, &status};
    qre_vs_tst_cmd_cback(&c);
    RunMail();
  }
  void ControllerUp() {
    qre_dev_notify_cback(BTM_DEV_STATUS_UP);
    RunMail();
  }
  std::pair<UINT16, Bytes> LastAnswer() {
    // Without an answer this gives message id 0, which matches none of the expected ids.
    return fake.answers.empty() ? std::pair<UINT16, Bytes>{0, {}} : fake.answers.back();
  }

  // Handed to the test mode handler by address; the command tests set it directly to choose
  // between inside and outside test mode.
  BOOLEAN flag_;
  ScratchRoot root_;
  LogCapture log_;
};

TEST_F(TestModeTest, EnteringTwiceAnswersOneBothTimes) {
  SetMode(1);
  EXPECT_EQ(LastAnswer(), (std::pair<UINT16, Bytes>{0x11E8, Le32(1)}));
  SetMode(1);
  EXPECT_EQ(LastAnswer(), (std::pair<UINT16, Bytes>{0x11E8, Le32(1)}));
  EXPECT_EQ(KST_GetTestmodeState(), KST_TST_ST_IDLE);
  // The state query is answered under its own id, 0x11E9, with the same state word that entering
  // returned.
  Request(KSTIF_TST_GET_TST_STATE, Le32(0xFFFFFFFF));
  EXPECT_EQ(LastAnswer(), (std::pair<UINT16, Bytes>{0x11E9, Le32(1)}));
  SetMode(0);
  EXPECT_EQ(LastAnswer(), (std::pair<UINT16, Bytes>{0x11E8, Le32(0)}));
  EXPECT_EQ(KST_GetTestmodeState(), KST_TST_ST_OFF);
  EXPECT_FALSE(flag_);
}

TEST_F(TestModeTest, TraceLevelWordIsEchoed) {
  // The low byte is the level (5) and the byte above it the layer (3).
  SetMode(0xFFFF0305);
  EXPECT_EQ(LastAnswer(), (std::pair<UINT16, Bytes>{0x11E8, Le32(0xFFFF0305)}));
  EXPECT_TRUE(log_.has("SET_TRACE_LEVEL layer_id: x03, x05"));
  EXPECT_EQ(btu_cb.trace_level, 5);  // trace module 3 is the HCI layer
  size_t n = fake.answers.size();
  SetMode(0x77);  // not supported: no answer
  EXPECT_EQ(fake.answers.size(), n);
}

TEST_F(TestModeTest, RadioTestCommandBytes) {
  // The command is not a plain copy of the request. Both transmit forms skip request bytes 11 and
  // 12 and put byte 18 after the pair from 21 and 22. With byte 15 = 1 and byte 18 = 9, bytes 13
  // (0xD0) and 19 (0x19) are sent too; the short form leaves both out. The receive form keeps 11
  // and 12. A carrier request with byte 4 = 1 shrinks to 01 02, while the full form sends bytes 4,
  // 13, 14, 16, 18 and 19.
  struct Case {
    const char* name;
    Bytes req;
    UINT16 opcode;
    Bytes params;
  } cases[] = {
      {"transmit, byte 15 = 1 and byte 18 = 9",
       TxRx(0x31, 0,
            {{13, 0xD0}, {15, 1}, {16, 0x16}, {17, 0x17}, {18, 9}, {19, 0x19}, {20, 0x20}}),
       0xFC51,
       {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 1, 0xD0, 0x16, 0x17, 0x20, 0x78, 0x56, 9, 0x19}},
      {"transmit, short form",
       TxRx(0x31, 0, {{15, 0}, {16, 1}, {17, 2}, {18, 3}, {20, 4}}),
       0xFC51,
       {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0, 1, 2, 4, 0x78, 0x56, 3}},
      {"receive",
       TxRx(0x41, 0, {{13, 5}, {16, 6}, {17, 7}, {20, 8}}),
       0xFC52,
       {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x34, 0x12, 5, 6, 7, 8, 0x78, 0x56}},
      {"carrier with byte 4", TxRx(0x21, 1, {}), 0xFC14, {0x01, 0x02}},
      {"carrier, full form",
       TxRx(0x21, 0, {{13, 3}, {14, 1}, {16, 6}, {18, 8}, {19, 9}}),
       0xFC14,
       {0, 3, 1, 6, 8, 9}},
  };
  for (const auto& c : cases) {
    // The previous case left its test running, so state and subsystem registration are rebuilt
    // before test mode is entered again.
    kst_testmode_reset();
    KST_IF_ServerShutdown();
    ASSERT_EQ(KST_TestmodeInit(), 0);
    fake.vsc.clear();
    SetMode(1);
    Request(KSTIF_TST_TX_RX_TEST, c.req);
    ASSERT_EQ(fake.vsc.size(), 1u) << c.name;
    EXPECT_EQ(fake.vsc[0].first, c.opcode) << c.name;
    EXPECT_EQ(fake.vsc[0].second, c.params) << c.name;
  }
}

TEST_F(TestModeTest, CompletionAnswersTheClient) {
  SetMode(1);
  Request(KSTIF_TST_TX_RX_TEST, TxRx(0x41, 0, {}));
  EXPECT_EQ(KST_GetTestmodeState(), KST_TST_ST_RX);
  size_t n = fake.answers.size();
  Complete(0xFC52, 0);
  ASSERT_EQ(fake.answers.size(), n + 1);
  // The answer carries the requested mode and then the status, widened from one byte to four.
  EXPECT_EQ(LastAnswer(), (std::pair<UINT16, Bytes>{0x11EA, Cat({Le32(0x41), Le32(0)})}));
  // The receive test's reports now reach the client; other events do not.
  ASSERT_EQ(fake.vse.size(), 1u);
  EXPECT_TRUE(fake.vse[0].second);
  Bytes report(200, 0x55);
  // The first byte selects what is forwarded: 7 reaches the client, while the 8 below is dropped.
  report[0] = 7;
  qre_vs_rx_test_cback((UINT8)report.size(), report.data());
  Bytes other = {8, 1, 2};
  qre_vs_rx_test_cback((UINT8)other.size(), other.data());
  RunMail();
  ASSERT_EQ(fake.answers.size(), n + 2);
  EXPECT_EQ(LastAnswer().first, 0x11EB);
  // The length 201 counts the 0xFF byte plus the 200 report bytes, and is sent low byte first as
  // 201, 0.
  EXPECT_EQ(LastAnswer().second, Cat({{0xFF, 0xFF, 0x01, 0x02, 201, 0, 0xFF}, report}));
}

TEST_F(TestModeTest, TestWhileDutResetsFirstAndAnswersNothing) {
  SetMode(1);
  SetMode(0x11);
  EXPECT_EQ(LastAnswer(), (std::pair<UINT16, Bytes>{0x11E8, Le32(0x11)}));
  EXPECT_EQ(KST_GetTestmodeState(), KST_TST_ST_DUT);
  size_t n = fake.answers.size();
  // While the device is in DUT mode the request only triggers a controller reset; the client gets
  // neither a command nor an answer for it.
  Request(KSTIF_TST_TX_RX_TEST, TxRx(0x31, 0, {}));
  EXPECT_EQ(fake.resets, 1);
  EXPECT_TRUE(fake.vsc.empty());
  EXPECT_EQ(fake.answers.size(), n);
  ControllerUp();
  EXPECT_EQ(KST_GetTestmodeState(), KST_TST_ST_IDLE);
  Request(KSTIF_TST_TX_RX_TEST, TxRx(0x31, 0, {}));
  // Exactly one command shows that the request made before the reset was dropped and not replayed,
  // so the client has to send it again.
  ASSERT_EQ(fake.vsc.size(), 1u);
  EXPECT_EQ(fake.vsc[0].first, 0xFC51);
}

TEST_F(TestModeTest, FailedDutAnswersZeroAndRestoresTheProfiles) {
  // A nonzero result makes entering DUT mode fail. The answer then holds the current state word,
  // 0x01, instead of the requested 0x11.
  fake.dut_result = 3;
  SetMode(1);
  SetMode(0x11);
  EXPECT_EQ(LastAnswer(), (std::pair<UINT16, Bytes>{0x11E8, Le32(0x01)}));  // still idle
  EXPECT_FALSE(kst_test_mode_cb.prof_off);
}

TEST_F(TestModeTest, LeavingDuringReceiveTestWaitsForTheReset) {
  // Marks module 5 as configured, so that leaving test mode has something to switch back on.
  qre_appl_cfg.bta_module_state[0] = 1u << 5;
  SetMode(1);
  Request(KSTIF_TST_TX_RX_TEST, TxRx(0x41, 0, {}));
  Complete(0xFC52, 0);
  UINT32 m[2];
  btapp_get_enabled_modules(m);
  constexpr UINT32 kBts = 1u << 26;  // the socket service is never disabled
  EXPECT_EQ(m[0] & ~kBts, 0u);       // the profile layer is off during the test
  size_t n = fake.answers.size();
  // Leaving during a receive test unregisters the report callback at once, but the answer is held
  // back until the controller is up again.
  SetMode(0);
  EXPECT_EQ(fake.answers.size(), n);  // pending
  EXPECT_EQ(fake.vse.back(), (std::pair<void*, BOOLEAN>{(void*)qre_vs_rx_test_cback, FALSE}));
  ControllerUp();
  EXPECT_EQ(KST_GetTestmodeState(), KST_TST_ST_OFF);
  btapp_get_enabled_modules(m);
  // The configured module returns together with the FM bits; the socket service bit is masked out
  // because it stays set throughout.
  EXPECT_EQ(m[0] & ~kBts, (1u << 5) | BTAPP_FM_MASK_W0);
  EXPECT_FALSE(flag_);
}

TEST_F(TestModeTest, RadioTestOutsideTestModeFails) {
  Request(KSTIF_TST_TX_RX_TEST, TxRx(0x31, 0, {}));
  // The failure answer echoes the requested mode followed by a status of all ones, and no command
  // reaches the controller.
  EXPECT_EQ(LastAnswer(), (std::pair<UINT16, Bytes>{0x11EA, Cat({Le32(0x31), Le32(0xFFFFFFFF)})}));
  EXPECT_TRUE(fake.vsc.empty());
}

TEST_F(TestModeTest, TestCommands) {
  // The top byte of the word picks the channel. On channel 1 the low 16 bits are the opcode and
  // the answer adds one byte, 0 for success and 1 for refusal. On channel 3 the answer repeats the
  // letter before its result byte. An unknown channel gets no answer at all.
  struct Case {
    const char* name;
    bool in_test_mode;
    UINT32 word;
    Bytes params;
    Bytes answer;  // empty: none
  } cases[] = {
      {"SSP debug on", true, 0x01001804, {5}, Cat({Le32(0x01001804), {1, 0, 0}})},
      {"SSP debug value 3", true, 0x01001804, {3}, Cat({Le32(0x01001804), {1, 0, 1}})},
      {"SSP debug outside test mode", false, 0x01001804, {5}, Cat({Le32(0x01001804), {1, 0, 1}})},
      {"AFH range", true, 0x01000C3F, {10, 20}, Cat({Le32(0x01000C3F), {1, 0, 0}})},
      {"AFH outside test mode", false, 0x01000C3F, {10, 20}, Cat({Le32(0x01000C3F), {1, 0, 1}})},
      {"other opcode", true, 0x01000C03, {}, Cat({Le32(0x01000C03), {1, 0, 1}})},
      {"capture query while closed",
       true,
       0x03000000,
       {'S'},
       Cat({Le32(0x03000000), {2, 0, 'S', 1}})},
      {"capture open", true, 0x03000000, {'Q'}, Cat({Le32(0x03000000), {2, 0, 'Q', 0}})},
      {"capture outside test mode",
       false,
       0x03000000,
       {'R'},
       Cat({Le32(0x03000000), {2, 0, 'R', 1}})},
      {"unknown channel", true, 0x07000000, {1}, {}},
  };
  for (const auto& c : cases) {
    flag_ = c.in_test_mode;
    // Only the answers are cleared. The other records add up over all cases and are checked after
    // the loop.
    fake.answers.clear();
    Cmd(c.word, c.params);
    if (c.answer.empty()) {
      EXPECT_TRUE(fake.answers.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(fake.answers.size(), 1u) << c.name;
    EXPECT_EQ(fake.answers[0], (std::pair<UINT16, Bytes>{0x11EB, c.answer})) << c.name;
  }
  // The single entry shows that value 3, and value 5 outside test mode, were refused before they
  // reached the stack.
  EXPECT_EQ(fake.sec_modes, (std::vector<UINT8>{5}));
  EXPECT_EQ(fake.afh, (std::vector<std::pair<UINT8, UINT8>>{{10, 20}}));
  EXPECT_EQ(fake.snoop_open, 1);
}

TEST_F(TestModeTest, ShortFramesAreNotOverRead) {
  // Two bytes cannot hold the four-byte mode word, so both requests must be dropped without a
  // mail.
  UINT8 two[2] = {1, 0};
  kst_testmode_rx_ctrl(0, KSTIF_TST_SET_TESTMODE, two, 2);
  kst_testmode_rx_ctrl(0, KSTIF_TST_TX_RX_TEST, two, 2);
  EXPECT_TRUE(tasktest::Take(APPL_TASK, 1, 50).empty());
  // A command that declares 100 parameter bytes but brings 3.
  Bytes b = Cat({Le32(0x04000000), {100, 0}, {9, 9, 9}});
  kst_testmode_rx_ctrl(0, KSTIF_TST_SEND_TST_CMD, b.data(), (UINT16)b.size());
  auto mails = tasktest::Take(APPL_TASK, 1);
  ASSERT_EQ(mails.size(), 1u);
  const auto* c = (const tKST_TST_CMD*)(mails[0] + 1);
  // The length is cut to the three bytes that arrived, and the mail's own length follows the cut
  // value, not the declared 100.
  EXPECT_EQ(c->len, 3);
  EXPECT_EQ(mails[0]->len, 3 + 14);
  tasktest::FreeAll(&mails);
}

TEST_F(TestModeTest, NoiseFloorAnswerGoesToWhoAsked) {
  Cmd(0x04000000, {42});
  EXPECT_TRUE(kst_isCmdFromTst);
  // Profile modules switched off by the test mode post their own disables.
  std::vector<BT_HDR*> posted;
  // Polls for about a second at most (100 rounds of 10 ms), frees unrelated mail and stops once a
  // mail with 0x1F in the event's high byte turns up.
  for (int i = 0; i < 100 && posted.empty(); i++) {
    for (BT_HDR* p : tasktest::Take(BTU_TASK, 1, 10)) {
      if ((p->event >> 8) == 0x1F)
        posted.push_back(p);
      else
        GKI_freebuf(p);
    }
  }
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]->event, 0x1F0D);
  EXPECT_EQ(posted[0]->layer_specific, 42);
  tasktest::FreeAll(&posted);
  // The answer carries only the second argument, 0x33. Delivering it clears kst_isCmdFromTst,
  // which had marked the request as coming from the test client.
  EXPECT_EQ(KST_TstFmCmdRsp(5, 0x33), 0);
  EXPECT_EQ(LastAnswer(),
            (std::pair<UINT16, Bytes>{0x11EB, Cat({Le32(0x04000000), {1, 0, 0x33}})}));
  EXPECT_FALSE(kst_isCmdFromTst);
}

}  // namespace
