// The HCI command queue against the fake controller (credits, copies, the
// timeout on the driven tick) and the length checks of event dispatch.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_controller.h"
#include "hci_ext.h"
#include "hci_test_env.h"
#include "hcimsgs.h"

using h4peer::CommandComplete;
using h4peer::CommandStatus;
using h4peer::FakeController;
using h4peer::Packet;

// ---- What the device manager and L2CAP would be told ----
namespace {
struct Seen {
  UINT8 dev_state = 1;
  std::vector<UINT8> dev_status;
  struct Vsc {
    UINT16 opcode;
    std::vector<UINT8> params;
    void* cb;
  };
  std::vector<Vsc> vsc;
  std::vector<std::pair<UINT16, UINT8>> sec_connected;  // handle, status
  std::vector<UINT8> sec_connected_bda;
  int conn_comp = 0, num_cmpl = 0, link_keys = 0, inq_results = 0, resets = 0, amp_blocks = 0;
  bool device_up = false;
  std::vector<UINT8> addr_cmpl;
  std::vector<UINT8> sec_name;  // the whole field security reads
};
Seen seen;
}  // namespace

// These stand in for the device manager, which is linked too: the test
// executable is linked with --allow-multiple-definition, so these (seen
// first) win over its definitions.
#define TEST_WEAK
TEST_WEAK UINT8 btm_get_device_state(void) {
  return seen.dev_state;
}
TEST_WEAK void btm_report_device_status(UINT8 s) {
  seen.dev_status.push_back(s);
}
TEST_WEAK void btm_vsc_complete(const UINT8* p, UINT16 opcode, UINT16 len, tBTM_VSC_CMPL_CB* cb) {
  seen.vsc.push_back({opcode, std::vector<UINT8>(p, p + len), (void*)cb});
}
TEST_WEAK void btm_sec_connected(const UINT8* bda, UINT16 handle, UINT8 status, UINT8) {
  seen.sec_connected.push_back({handle, status});
  seen.sec_connected_bda.assign(bda, bda + 6);
}
TEST_WEAK void l2c_link_hci_conn_comp(UINT8, UINT16, const UINT8*) {
  seen.conn_comp++;
}
TEST_WEAK void l2c_link_process_num_completed_pkts(const UINT8*) {
  seen.num_cmpl++;
}
TEST_WEAK void btm_sec_rmt_name_request_complete(const UINT8*, const UINT8* name, UINT8) {
  if (name) seen.sec_name.assign(name, name + 248);
}
TEST_WEAK void btm_return_link_keys_evt(const UINT8*) {
  seen.link_keys++;
}
TEST_WEAK void btm_process_inq_results(const UINT8*, UINT8) {
  seen.inq_results++;
}
TEST_WEAK BOOLEAN BTM_IsDeviceUp(void) {
  return seen.device_up;
}
TEST_WEAK UINT8 BTM_DeviceReset(tBTM_CMPL_CB*) {
  seen.resets++;
  return 1;
}
TEST_WEAK void l2c_amp_process_num_compl_data_blocks_evt(UINT8, const UINT8*, UINT16) {
  seen.amp_blocks++;
}
TEST_WEAK void btm_reset_complete(void) {}
TEST_WEAK void btm_read_local_version_complete(const UINT8*, UINT16) {}
TEST_WEAK void btm_read_local_features_complete(const UINT8*, UINT16) {}
TEST_WEAK void btm_read_hci_buf_size_complete(const UINT8*, UINT16) {}
TEST_WEAK void btm_read_local_addr_complete(const UINT8* p, UINT16 len) {
  seen.addr_cmpl.assign(p, p + len);
}

namespace {

void VscCallback(tBTM_VSC_CMPL*) {}

class CmdQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen();
    hcitest::FreshStack();
    ASSERT_TRUE(fake_.Start());
    snprintf(qre_uart_name, sizeof qre_uart_name, "%s", fake_.path().c_str());
  }
  void TearDown() override {
    GKI_shutdown();
    fake_.Stop();
  }

  // Runs body on the stack task with the real HCI task and transport.
  void OnStack(std::function<void()> body) {
    hcitest::RunOnTask<BTU_TASK>([&] {
      hcitest::StartTask(HCI_TASK, qre_hcisu_task, "HCI");
      GKI_wait(TASK_MBOX_0_EVT_MASK, 3000);  // the transport is open
      body();
    });
  }

  // Handles the stack task's events until pred holds (or 3 s pass).
  static bool PumpUntil(std::function<bool()> pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      btu_handle_events(GKI_wait(0xFFFF, 10));
    }
    return true;
  }
  static void Pump(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) btu_handle_events(GKI_wait(0xFFFF, 10));
  }
  // Next command the controller got.
  // Handles the stack task's events meanwhile, as the task would.
  UINT16 NextOpcode(int ms = 2000) {
    Packet p;
    for (int waited = 0; waited < ms; waited += 10) {
      if (fake_.WaitPacket(&p, 0)) return p.opcode();
      btu_handle_events(GKI_wait(0xFFFF, 10));
    }
    return 0xFFFF;
  }
  static tBTU_HCI_CMD_CTRL& ctrl() { return btu_cb.hci_cmd_cb[0]; }

  FakeController fake_;
};

TEST_F(CmdQueueTest, CommandsWaitForCredits) {
  fake_.Withhold(0x0C14);
  OnStack([&] {
    btsnd_hcic_read_name();
    btsnd_hcic_read_local_ver(0);
    btsnd_hcic_read_bd_addr();
    EXPECT_EQ(0x0C14, NextOpcode());
    EXPECT_EQ(0xFFFF, NextOpcode(200));
    EXPECT_EQ(2, ctrl().cmd_xmit_q.count);
    fake_.Send(CommandComplete(0x0C14, {0x00}, 1));
    EXPECT_EQ(0x1001, NextOpcode());
    EXPECT_EQ(0x1009, NextOpcode());
    EXPECT_TRUE(PumpUntil([] { return GKI_queue_is_empty(&ctrl().cmd_cmpl_q); }));
  });
}

TEST_F(CmdQueueTest, CompleteGrantingNoCreditHoldsCommandsForOneTimeout) {
  fake_.SetAnswer(0x1001, CommandComplete(0x1001, {0x00}, 0));
  OnStack([&] {
    btsnd_hcic_read_local_ver(0);
    btsnd_hcic_read_bd_addr();
    EXPECT_EQ(0x1001, NextOpcode());
    EXPECT_TRUE(PumpUntil([] { return GKI_queue_is_empty(&ctrl().cmd_cmpl_q); }));
    EXPECT_EQ(0xFFFF, NextOpcode(200));
    EXPECT_EQ(1, ctrl().cmd_xmit_q.count);
    EXPECT_EQ(0, ctrl().cmd_window);
    // No answer is outstanding, so none will bring a credit: the command
    // waits no longer than a command waits for its answer.
    for (int s = 0; s < 7; s++) {
      GKI_timer_update(GKI_SECS_TO_TICKS(1));
      EXPECT_EQ(0xFFFF, NextOpcode(20)) << s + 1 << " s";
    }
    GKI_timer_update(GKI_SECS_TO_TICKS(1));
    EXPECT_EQ(0x1009, NextOpcode());
    EXPECT_TRUE(PumpUntil([] { return GKI_queue_is_empty(&ctrl().cmd_cmpl_q); }));
    EXPECT_TRUE(GKI_queue_is_empty(&ctrl().cmd_xmit_q));
  });
}

TEST_F(CmdQueueTest, ResetLeavesWithoutCreditsBeforeFirstReset) {
  OnStack([&] {
    seen.dev_state = 0;
    ctrl().cmd_window = 0;
    btsnd_hcic_reset(0);
    EXPECT_EQ(0x0C03, NextOpcode());
    EXPECT_TRUE(GKI_queue_is_empty(&ctrl().cmd_cmpl_q));  // no copy of a reset
  });
}

TEST_F(CmdQueueTest, VendorCommandCompletionAndTimeoutReachItsCallback) {
  fake_.SetAnswer(0xFC6E, CommandComplete(0xFC6E, {0x00, 0xAB}, 1));
  fake_.Withhold(0xFC79);
  OnStack([&] {
    const UINT8 prm[2] = {1, 2};
    btsnd_hcic_vendor_spec_cmd((BT_HDR*)GKI_getpoolbuf(2), 0x6E, 2, prm, (void*)VscCallback);
    ASSERT_TRUE(PumpUntil([] { return seen.vsc.size() == 1; }));
    EXPECT_EQ(0xFC6E, seen.vsc[0].opcode);
    EXPECT_EQ((std::vector<UINT8>{0x00, 0xAB}), seen.vsc[0].params);
    EXPECT_EQ((void*)VscCallback, seen.vsc[0].cb);

    btsnd_hcic_vendor_spec_cmd((BT_HDR*)GKI_getpoolbuf(2), 0x79, 0, nullptr, (void*)VscCallback);
    EXPECT_EQ(0xFC6E, NextOpcode());
    EXPECT_EQ(0xFC79, NextOpcode());
    // 7 s: nothing yet; the 8th second fakes the answer.
    for (int s = 0; s < 7; s++) {
      GKI_timer_update(GKI_SECS_TO_TICKS(1));
      Pump(20);
    }
    EXPECT_EQ(1u, seen.vsc.size());
    GKI_timer_update(GKI_SECS_TO_TICKS(1));
    ASSERT_TRUE(PumpUntil([] { return seen.vsc.size() == 2; }));
    EXPECT_EQ(0xFC79, seen.vsc[1].opcode);
    EXPECT_EQ((std::vector<UINT8>{0x1F}), seen.vsc[1].params);
    EXPECT_EQ((void*)VscCallback, seen.vsc[1].cb);
    EXPECT_EQ((std::vector<UINT8>{2}), seen.dev_status);
    EXPECT_EQ(1, ctrl().cmd_window);
  });
}

TEST_F(CmdQueueTest, FailedCreateConnectionStatusReachesSecurityAndL2cap) {
  fake_.SetAnswer(0x0405, CommandStatus(0x0405, 0x0C, 1));
  OnStack([&] {
    const BD_ADDR bda = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    btsnd_hcic_create_conn(bda, 0xCC18, 1, 0, 1);
    ASSERT_TRUE(PumpUntil([] { return seen.conn_comp == 1; }));
    ASSERT_EQ(1u, seen.sec_connected.size());
    EXPECT_EQ(0xFFFF, seen.sec_connected[0].first);
    EXPECT_EQ(0x0C, seen.sec_connected[0].second);
    EXPECT_EQ(std::vector<UINT8>(bda, bda + 6), seen.sec_connected_bda);
  });
}

TEST_F(CmdQueueTest, StrayCommandStatusKeepsOtherCommandsCopy) {
  fake_.Withhold(0xFC6E);
  OnStack([&] {
    btsnd_hcic_vendor_spec_cmd((BT_HDR*)GKI_getpoolbuf(2), 0x6E, 0, nullptr, (void*)VscCallback);
    EXPECT_EQ(0xFC6E, NextOpcode());
    fake_.Send(CommandStatus(0x0401, 0x00, 1));
    Pump(200);
    EXPECT_EQ(1, ctrl().cmd_cmpl_q.count);
    fake_.Send(CommandComplete(0xFC6E, {0x00}, 1));
    ASSERT_TRUE(PumpUntil([] { return seen.vsc.size() == 1; }));
    EXPECT_EQ((void*)VscCallback, seen.vsc[0].cb);
  });
}

TEST_F(CmdQueueTest, CommandWaitsWhileNoCopyBufferIsFree) {
  OnStack([&] {
    ctrl().cmd_window = 0;
    btsnd_hcic_read_bd_addr();
    auto held = hcitest::DrainPools(GKI_BUF2_SIZE);
    ctrl().cmd_window = 1;
    btu_hcif_send_cmd(0, nullptr);
    EXPECT_EQ(1, ctrl().cmd_xmit_q.count);
    EXPECT_EQ(0xFFFF, NextOpcode(200));
    // Nothing is outstanding, so no completion comes: the freed buffers
    // alone must let the command out.
    hcitest::Release(&held);
    UINT16 op = 0xFFFF;
    for (int tick = 0; tick < 5 && op == 0xFFFF; tick++) {
      GKI_timer_update(1);
      op = NextOpcode(20);
    }
    EXPECT_EQ(0x1009, op);
    EXPECT_TRUE(PumpUntil([] { return GKI_queue_is_empty(&ctrl().cmd_cmpl_q); }));
  });
}

// A framework call builds its command on a thread of its own; the queue and
// its credits stay the stack task's, so the command waits in its mailbox.
TEST_F(CmdQueueTest, CommandBuiltOnAnotherTaskIsSentByTheStackTask) {
  OnStack([&] {
    btu_cb.task_running = 1;
    hcitest::RunOnTask<APPL_TASK>([] { btsnd_hcic_read_bd_addr(); });
    Packet p;
    EXPECT_FALSE(fake_.WaitPacket(&p, 200));
    EXPECT_TRUE(GKI_queue_is_empty(&ctrl().cmd_cmpl_q));
    EXPECT_EQ(1, ctrl().cmd_window);
    EXPECT_EQ(0x1009, NextOpcode());
    EXPECT_TRUE(PumpUntil([] { return GKI_queue_is_empty(&ctrl().cmd_cmpl_q); }));
  });
}

// The device manager hears that the controller's transport did not open
// from the stack task, not from the HCI task's thread.
TEST_F(CmdQueueTest, TransportThatCannotOpenIsReportedByTheStackTask) {
  snprintf(qre_uart_name, sizeof qre_uart_name, "%s", "/nonexistent/uart");
  OnStack([&] {
    EXPECT_TRUE(seen.dev_status.empty());
    EXPECT_TRUE(PumpUntil([] { return !seen.dev_status.empty(); }));
    EXPECT_EQ((std::vector<UINT8>{1}), seen.dev_status);
  });
}

// ---- Dispatch, without a transport ----

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen();
    hcitest::FreshStack();
  }
  static void Event(UINT8 id, const std::vector<UINT8>& evt) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(2);
    p->offset = 0;
    p->len = (UINT16)evt.size();
    p->event = (UINT16)(BT_EVT_TO_BTU_HCI_EVT | id);
    memcpy(p + 1, evt.data(), evt.size());
    btu_hcif_process_event(id, p);
    GKI_freebuf(p);
  }
};

TEST_F(DispatchTest, CountsAndFixedPartsAreCheckedBeforeHandlers) {
  std::vector<UINT8> inq1 = {0x02, 15, 1};
  inq1.resize(2 + 15, 0x11);
  std::vector<UINT8> inq2_short = {0x02, 15, 2};
  inq2_short.resize(2 + 15, 0x11);
  std::vector<UINT8> keys1 = {0x15, 23, 1};
  keys1.resize(2 + 23, 0x22);
  std::vector<UINT8> keys3_short = {0x15, 23, 3};
  keys3_short.resize(2 + 23, 0x22);
  struct Case {
    const char* name;
    std::vector<UINT8> evt;
    int* counter;
    int calls;
  } cases[] = {
      {"completed packets, 1 record", {0x13, 5, 1, 0x01, 0x00, 0x01, 0x00}, &seen.num_cmpl, 1},
      {"completed packets, count 2 with 1 record", {0x13, 5, 2, 1, 0, 1, 0}, &seen.num_cmpl, 0},
      {"inquiry result, 1 record", inq1, &seen.inq_results, 1},
      {"inquiry result, count 2 with 1 record", inq2_short, &seen.inq_results, 0},
      {"return link keys, 1 key", keys1, &seen.link_keys, 1},
      {"return link keys, count 3 with 1 key", keys3_short, &seen.link_keys, 0},
      {"length byte beyond the packet", {0x13, 9, 1, 1, 0, 1, 0}, &seen.num_cmpl, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int before = *c.counter;
    Event(0, c.evt);
    EXPECT_EQ(c.calls, *c.counter - before);
  }
  // Command Complete without its opcode reaches nothing (no credit change).
  btu_cb.hci_cmd_cb[0].cmd_window = 0;
  Event(0, {0x0E, 2, 5, 0x03});
  EXPECT_EQ(0, btu_cb.hci_cmd_cb[0].cmd_window);
}

TEST_F(DispatchTest, ShortNameEventIsPaddedForTheWholeNameField) {
  // Five name bytes, then bytes past the event's end that no reader may see.
  std::vector<UINT8> evt = {0x07, 12, 0x00, 6, 5, 4, 3, 2, 1, 'p', 'h', 'o', 'n', 'e'};
  evt.resize(evt.size() + 250, 0xAA);
  Event(0, evt);
  ASSERT_EQ(248u, seen.sec_name.size());
  EXPECT_EQ(0, memcmp(seen.sec_name.data(), "phone", 5));
  for (size_t i = 5; i < seen.sec_name.size(); i++) ASSERT_EQ(0, seen.sec_name[i]) << i;
}

TEST_F(DispatchTest, ShortCompletionReachesItsHandlerAsAFailure) {
  Event(0, {0x0E, 4, 1, 0x09, 0x10, 0x00});  // Read BD_ADDR: status only
  EXPECT_EQ((std::vector<UINT8>{0x1F, 0, 0, 0, 0, 0, 0}), seen.addr_cmpl);
  Event(0, {0x0E, 10, 1, 0x09, 0x10, 0x00, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ((std::vector<UINT8>{0x00, 1, 2, 3, 4, 5, 6}), seen.addr_cmpl);
}

TEST_F(DispatchTest, HardwareErrorRestartsARunningController) {
  Event(0, {0x10, 1, 0x00});
  EXPECT_EQ((std::vector<UINT8>{1}), seen.dev_status);
  EXPECT_EQ(0, seen.resets);
  seen.device_up = true;
  Event(0, {0x10, 1, 0x00});
  EXPECT_EQ(1, seen.resets);
}

TEST_F(DispatchTest, DataBlockCompletionOnlyFromTheHighSpeedController) {
  const std::vector<UINT8> evt = {0x48, 9, 0x10, 0x00, 1, 0x01, 0x00, 1, 0, 1, 0};
  Event(0, evt);
  EXPECT_EQ(0, seen.amp_blocks);
  Event(1, evt);
  EXPECT_EQ(1, seen.amp_blocks);
}

}  // namespace
