// FM register access with the device manager and the system manager faked:
// command bytes, one command in flight, answer matching, the error rule and
// the flag-register decoding.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <vector>

#include "bta_fm_int.h"
#include "btm_api.h"

namespace {
// Parameter bytes of each command the fake accepted, oldest first. A refused command leaves no
// entry, so the size counts what really went out.
std::vector<std::vector<UINT8>> sent;
tBTM_STATUS vsc_result = BTM_CMD_STARTED;
// Messages the module sent to itself. They are owned here until drain() frees them.
std::deque<BT_HDR*> posted;
std::vector<UINT16> rds_lens;
std::vector<UINT16> timers;
}  // namespace

// The completion callback is ignored on purpose: a command stays in flight until answer() calls
// bta_fm_i2c_cback, which lets a test look at the queue in between.
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 len, const UINT8* p, tBTM_VSC_CMPL_CB*) {
  EXPECT_EQ(opcode, BTA_FM_VSC_OPCODE);
  if (vsc_result == BTM_CMD_STARTED) sent.emplace_back(p, p + len);
  return vsc_result;
}
void bta_sys_sendmsg(void* p) {
  posted.push_back((BT_HDR*)p);
}
// Only the type is noted; no timer ever expires in these tests.
void bta_sys_start_timer(TIMER_LIST_ENT*, UINT16 type, INT32) {
  timers.push_back(type);
}
void bta_sys_stop_timer(TIMER_LIST_ENT*) {}
void bta_fm_co_rds_data(const UINT8*, UINT16 len) {
  rds_lens.push_back(len);
}
void bta_fm_co_init(UINT8) {}
void bta_fm_co_close(void) {}
void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
void bta_sys_hw_register(tBTA_SYS_HW_MODULE, tBTA_SYS_HW_CBACK*) {}
void bta_sys_hw_unregister(tBTA_SYS_HW_MODULE) {}
BOOLEAN BTM_IsDeviceUp(void) {
  return FALSE;
}
tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO*) {
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB*, BOOLEAN) {
  return BTM_SUCCESS;
}

namespace {

class FmVcmd : public ::testing::Test {
 protected:
  // Puts the module in the middle of an operation (busy, pending event 4), so that register
  // commands can be queued without going through the API. ErrorRule also calls this by hand to
  // start each of its rows afresh.
  void SetUp() override {
    GKI_init();
    memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    bta_fm_cb.state = BTA_FM_BUSY_ST;
    bta_fm_cb.pending_evt = 4;
    sent.clear();
    rds_lens.clear();
    timers.clear();
    vsc_result = BTM_CMD_STARTED;
  }
  void TearDown() override {
    // Left-over messages must go back to their pool before GKI is shut down.
    drain();
    GKI_shutdown();
  }
  // Runs the register traffic among the posted messages through the
  // module; returns the events seen. Operation events are only recorded.
  std::vector<UINT16> drain() {
    std::vector<UINT16> seen;
    while (!posted.empty()) {
      BT_HDR* p = posted.front();
      // The message leaves the queue before it is handled, since handling may post more; those go
      // to the back and are run by this same loop.
      posted.pop_front();
      seen.push_back(p->event);
      if (p->event == BTA_FM_VSC_EVT || p->event == BTA_FM_VSC_CMPL_EVT ||
          p->event == BTA_FM_VSE_EVT) {
        // Operation events are recorded but not executed, so the state is set back to busy before
        // each register message, whatever the one before it left behind.
        bta_fm_cb.state = BTA_FM_BUSY_ST;
        bta_fm_sm_execute(p);
      }
      GKI_freebuf(p);
    }
    return seen;
  }
  // The controller's answer to the command in flight.
  std::vector<UINT16> answer(UINT8 status, UINT8 reg, UINT8 echo, std::vector<UINT8> data = {}) {
    // Layout of an answer: status, register, echo of the direction (1 for a read, 0 for a write),
    // then data. Thus answer(0, 0x0F, 1, {0xB0}) delivers 00 0F 01 B0.
    std::vector<UINT8> prm = {status, reg, echo};
    prm.insert(prm.end(), data.begin(), data.end());
    // The structure only points into prm, which stays alive until the drain below has finished.
    tBTM_VSC_CMPL c = {BTA_FM_VSC_OPCODE, (UINT16)prm.size(), prm.data()};
    bta_fm_i2c_cback(&c);
    return drain();
  }
  static bool has(const std::vector<UINT16>& v, UINT16 e) {
    for (UINT16 x : v)
      if (x == e) return true;
    return false;
  }
};

TEST_F(FmVcmd, CommandBytes) {
  for (int i = 0; i < 8; i++) bta_fm_cb.blnd_mute_params[i] = (UINT8)(0xA0 + i);
  // Expected bytes are the register, 1 for a read or 0 for a write, then the read length or the
  // data with the low byte first: 44000 is 0xABE0 and goes out as E0 AB. The 0x80 given to one
  // write steers the queue and does not appear among the bytes.
  struct Case {
    void (*queue)();
    std::vector<UINT8> bytes;
  } cases[] = {
      {[] { bta_fm_vnd_cmd_read(0xFF, 0, 200); }, {0xFF, 0x01, 0xC8}},
      {[] { bta_fm_vnd_cmd_write_2b(0x05, 0x1234, 0); }, {0x05, 0x00, 0x34, 0x12}},
      {[] { bta_fm_vnd_cmd_write_1b(0x09, 1, 0x80); }, {0x09, 0x00, 0x01}},
      {[] { bta_fm_write_search_boundary(44000, 23500, 0); }, {0xFB, 0x00, 0xE0, 0xAB, 0xCC, 0x5B}},
      // The blend register always carries the parameter block.
      {[] { bta_fm_vnd_cmd_write_1b(0xF9, 0x55, 0); },
       {0xF9, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}},
  };
  for (const Case& c : cases) {
    sent.clear();
    // No answer arrives in this test, so the previous row's command would still be in flight and
    // hold the next one back; the reset drops it.
    bta_fm_vcmd_reset();
    c.queue();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.bytes);
  }
}

TEST_F(FmVcmd, OneInFlightAndCompletion) {
  // Three commands are queued and only the last carries 0x80, the mark that ends the operation.
  // Each answer releases one more command, and completion may be reported only after the marked
  // one.
  bta_fm_vnd_cmd_write_1b(0x00, 1, 0);
  bta_fm_vnd_cmd_read(0x0F, 0, 1);
  bta_fm_vnd_cmd_read(0x0A, 0x80, 2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(has(answer(0, 0x00, 0), BTA_FM_INT_CMPL_EVT));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1][0], 0x0F);
  EXPECT_FALSE(has(answer(0, 0x0F, 1, {0xB0}), BTA_FM_INT_CMPL_EVT));
  // 0xB0 as a signed byte is -80; the strength is kept as its magnitude.
  EXPECT_EQ(bta_fm_cb.rssi, 80);
  ASSERT_EQ(sent.size(), 3u);
  auto evts = answer(0, 0x0A, 1, {0x9C, 0x5B});
  EXPECT_TRUE(has(evts, BTA_FM_INT_CMPL_EVT));
  // 9C 5B is read low byte first: 0x5B9C is 23452.
  EXPECT_EQ(bta_fm_cb.cur_freq, 23452);
  EXPECT_EQ(bta_fm_cb.status, 0);
  // Completion keeps the pending event and sets its top bit: 4 becomes 0x84.
  EXPECT_EQ(bta_fm_cb.pending_evt, 0x84);
}

TEST_F(FmVcmd, ErrorRule) {
  struct Case {
    UINT8 status, reg, echo;
    bool fails;
  } cases[] = {
      {0, 0x0F, 0, true},      // answer for another register
      {0x1F, 0x09, 0, true},   // time-out
      {0x0C, 0x09, 0, true},   // controller refused
      {0, 0x09, 1, true},      // a checked write echoed as read
      {0x0C, 0xFC, 0, false},  // the search method never fails an operation
  };
  for (const Case& c : cases) {
    SetUp();
    // The row for 0xFC must answer the command that was sent, so that register goes first there.
    // The others send 0x09, which makes the answer for 0x0F a mismatch.
    UINT8 first = c.reg == 0xFC ? 0xFC : 0x09;
    bta_fm_vnd_cmd_write_1b(first, 1, BTA_FM_VCMD_CHECK);
    // Two more commands wait behind the first. After a failure neither may go out, so the count
    // stays at 1; when the answer is tolerated, 0x07 follows and makes it 2.
    bta_fm_vnd_cmd_write_1b(0x07, 1, 0);
    bta_fm_vnd_cmd_write_1b(0x08, 1, 0x80);
    auto evts = answer(c.status, c.reg, c.echo);
    if (c.fails) {
      EXPECT_EQ(sent.size(), 1u) << (int)c.status << " " << (int)c.reg;
      EXPECT_EQ(bta_fm_cb.status, 9);
      EXPECT_TRUE(has(evts, BTA_FM_INT_CMPL_EVT));
      EXPECT_TRUE(bta_fm_vcmd_empty());
    } else {
      EXPECT_EQ(sent.size(), 2u);
      EXPECT_EQ(bta_fm_cb.status, 0);
    }
  }
}

// An operation longer than any ring slot count goes out whole, in order.
TEST_F(FmVcmd, LongOperationIsNotWrapped) {
  // Only the twentieth command ends the operation, so all of them belong together and must be held
  // at the same time.
  for (UINT8 i = 0; i < 20; i++) bta_fm_vnd_cmd_write_1b(i, i, i == 19 ? 0x80 : 0);
  std::vector<UINT16> evts;
  for (UINT8 i = 0; i < 20; i++) {
    ASSERT_EQ(sent.size(), (size_t)i + 1);
    EXPECT_EQ(sent[i][0], i);
    // Overwritten on every round, so the check after the loop sees just the events of the last
    // answer.
    evts = answer(0, i, 0);
  }
  EXPECT_TRUE(has(evts, BTA_FM_INT_CMPL_EVT));
  EXPECT_EQ(bta_fm_cb.status, 0);
}

// A command that cannot be handed to the controller ends the operation at
// once; the rest of the action's commands are not sent.
TEST_F(FmVcmd, SendFailureEndsOperation) {
  vsc_result = BTM_NO_RESOURCES;
  // Holds if the call reports failure or if nothing is left pending; either way the command is not
  // waiting.
  EXPECT_FALSE(bta_fm_vnd_cmd_write_1b(0x09, 1, 0) && bta_fm_vcmd_pending());
  vsc_result = BTM_CMD_STARTED;
  // Sending works again, yet this command belongs to the operation that has already failed and is
  // refused as well.
  EXPECT_FALSE(bta_fm_vnd_cmd_write_1b(0x07, 1, 0x80));
  EXPECT_TRUE(sent.empty());
  // Completion comes without any controller answer, since none can arrive for a command that was
  // not sent.
  EXPECT_TRUE(has(drain(), BTA_FM_INT_CMPL_EVT));
  EXPECT_EQ(bta_fm_cb.status, 9);
  // The next operation runs normally.
  bta_fm_cb.pending_evt = 4;
  // The completion event was only recorded, so the state for a new operation is put in place by
  // hand.
  bta_fm_cb.status = 0;
  EXPECT_TRUE(bta_fm_vnd_cmd_write_1b(0x09, 1, 0x80));
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(FmVcmd, RdsAnswerLength) {
  // Data comes in 3-byte tuples and only whole ones before the end marker count: 7 bytes give two
  // tuples, hence 6, and 2 bytes give none.
  struct Case {
    std::vector<UINT8> data;
    UINT16 len;
  } cases[] = {
      {{0x00, 0x12}, 0},                                            // parameter length 5
      {{0x00, 0x12, 0x34, 0x10, 0x05, 0x61, 0x20}, 6},              // a cut tuple is not counted
      {{0x00, 0x12, 0x34, 0x7C, 0xFF, 0xFF, 0x20, 0x00, 0x00}, 3},  // end marker
  };
  for (const Case& c : cases) {
    rds_lens.clear();
    bta_fm_vnd_cmd_read(0x80, 0, 240);
    answer(0, 0x80, 1, c.data);
    // The data hook is called once per answer, even when the length is 0.
    ASSERT_EQ(rds_lens.size(), 1u);
    EXPECT_EQ(rds_lens[0], c.len);
  }
}

TEST_F(FmVcmd, FlagsAfterMaskChangeAndDroppedInterrupts) {
  bta_fm_set_mask(0x0203, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 1000);
  EXPECT_EQ(timers, std::vector<UINT16>{BTA_FM_RDS_FLAG_TOUT_EVT});
  // The flag read right after the mask change is discarded.
  EXPECT_FALSE(has(answer(0, 0x12, 1, {0x01, 0x00}), BTA_FM_INTRP_EVT));
  // Answers the mask write that followed the discarded flag read, which leaves the queue empty for
  // the interrupts below.
  answer(0, 0x10, 0);
  // While the mask is being changed, interrupts are dropped.
  bta_fm_cb.int_ctrl |= BTA_FM_INT_MASK_CHANGE;
  UINT8 vse[] = {8, 0, 0};
  bta_fm_rcv_intrp_cback(3, vse);
  EXPECT_TRUE(posted.empty());
  // With the change over, the same event bytes are accepted and lead to a two-byte read of the
  // flag register. The answer that was discarded above now counts and marks the receiver as tuned.
  bta_fm_cb.int_ctrl = 0;
  bta_fm_rcv_intrp_cback(3, vse);
  auto evts = drain();
  EXPECT_TRUE(has(evts, BTA_FM_VSE_EVT));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (std::vector<UINT8>{0x12, 0x01, 0x02}));
  evts = answer(0, 0x12, 1, {0x01, 0x00});
  EXPECT_TRUE(has(evts, BTA_FM_INTRP_EVT));
  EXPECT_TRUE(bta_fm_cb.live_flags & BTA_FM_LIVE_TUNED);
}

TEST_F(FmVcmd, FlagDecoding) {
  // The same flag can mean different things by mode: 0x0001 ends a plain tune, but during an RDS
  // search it is reported as a scan event, and 0x0200 matters only while rds_mode is set.
  struct Case {
    UINT16 flags;
    UINT8 rds_sch, rds_mode, pending;
    UINT16 evt;
    UINT8 status;
  } cases[] = {
      {0x0001, 0, 0, 4, BTA_FM_INTRP_EVT, 0},         {0x0002, 0, 0, 3, BTA_FM_INTRP_EVT, 2},
      {0x0001, 1, 0, 17, BTA_FM_RDS_SCAN_EVT, 0},     {0x0800, 1, 0, 17, BTA_FM_INTRP_EVT, 0},
      {0x0200, 0, 1, 4, BTA_FM_RDS_READ_TOUT_EVT, 0}, {0x0200, 0, 0, 4, 0, 0},
      {0x0010, 0, 0, 4, BTA_FM_AUD_PAUSE_EVT, 0},
  };
  for (const Case& c : cases) {
    memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    bta_fm_cb.state = BTA_FM_BUSY_ST;
    bta_fm_cb.rds_sch = c.rds_sch;
    bta_fm_cb.rds_mode = c.rds_mode;
    bta_fm_cb.pending_evt = c.pending;
    bta_fm_cb.live_flags = BTA_FM_LIVE_TUNED;
    // Starts at a value no row expects, so the row with event 0 shows that the function really
    // writes it.
    UINT16 evt = 0xFFFF;
    EXPECT_EQ(bta_fm_check_intp_evt(c.flags, &evt), c.status) << c.flags;
    EXPECT_EQ(evt, c.evt) << c.flags;
    // Frees whatever the decoding posted, so that the next row starts with an empty queue.
    drain();
  }
  EXPECT_STREQ(bta_fm_dbg_reg_code(0x0F), "I2C_FM_REG_RSSI (0x0f)");
  EXPECT_STREQ(bta_fm_dbg_reg_code(0x03), "??? Uknown register ???");
}

}  // namespace
