// Controller low-power mode: the sleep-mode command, its completion, the
// idle timer and the wake line (file-backed through rfkill1 in a scratch
// root: '1' asserted, '0' released).
#include <gtest/gtest.h>

#include "hci_test_env.h"
#include "hcilp.h"
#include "kstd_test_root.h"
#include "task_collector.h"

namespace {

int cb_calls;
int cb_last = -1;
void Done(UINT8 status) {
  cb_calls++;
  cb_last = status;
}

class LpmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cb_calls = 0;
    cb_last = -1;
    hcitest::FreshStack();
    // The HCI task handles its low-power requests; everything else is kept.
    tasktest::Start<HCI_TASK>([](BT_HDR* p) {
      if ((p->event & 0xFF00) != 0x5000) return false;
      events_.push_back(p->event);
      hcisu_handle_mbox_msg(p);
      return true;
    });
    tasktest::Start<BTU_TASK>();
    root_ = std::make_unique<ScratchRoot>();
    root_->write("/sys/class/rfkill/rfkill1/state", "0");
    UPIO_Init(nullptr);
    GKI_init_timer_list(&hcisu_quick_timer_queue);
    HCILP_Init(0);
  }
  void TearDown() override {
    tasktest::Reset(HCI_TASK);
    tasktest::Reset(BTU_TASK);
    GKI_shutdown();
    events_.clear();
    root_.reset();
  }

  char WakeLine() const { return root_->read("/sys/class/rfkill/rfkill1/state")[0]; }

  // Commands the queue handed to the HCI task, as bytes after the H4 type.
  static std::vector<std::vector<UINT8>> SentCommands(UINT8 task, UINT16 cls, size_t n) {
    std::vector<std::vector<UINT8>> out;
    for (int i = 0; i < 200 && out.size() < n; i++) {
      auto got = tasktest::Take(task, 0, 0);
      for (BT_HDR* p : got)
        if ((p->event & BT_EVT_MASK) == cls) out.push_back(hcitest::Bytes(p));
      tasktest::FreeAll(&got);
      if (out.size() < n) GKI_delay(5);
    }
    return out;
  }

  static std::vector<UINT16> events_;
  // Enables with the given sleep mode and polarity; the controller accepts.
  void EnableAccepted(UINT8 mode, UINT8 polar, UINT8 host_idle = 2) {
    UINT8 p[HCILP_SLEEP_PARAMS_LEN] = {0, mode, host_idle, 2, polar, 0, 1, 1, 0, 0, 0};
    ASSERT_TRUE(HCILP_Enable(p, Done));
    Complete(0);
  }
  static void Complete(UINT8 status) {
    tBTM_VSC_CMPL c = {HCILP_VSC_SLEEP_MODE, 1, &status};
    hcilp_vs_cback(&c);
  }
  static void ExpireIdleTimer() {
    for (int i = 0; i < 10 && hcilp_cb.idle_timer.in_use; i++)
      process_quick_timer_evt(&hcisu_quick_timer_queue);
  }

  std::unique_ptr<ScratchRoot> root_;
};

TEST_F(LpmTest, SleepModeCommandBytes) {
  UINT8 p[HCILP_SLEEP_PARAMS_LEN] = {0, 1, 2, 2, 1, 0, 1, 1, 0, 0, 0, 0, 50, 0};
  ASSERT_TRUE(HCILP_Enable(p, Done));
  ASSERT_TRUE(HCILP_Disable(Done));
  auto cmds = SentCommands(HCI_TASK, BT_EVT_TO_LM_HCI_CMD, 2);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], (std::vector<UINT8>{0x27, 0xFC, 0x0A, 1, 2, 2, 1, 0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(cmds[1], (std::vector<UINT8>{0x27, 0xFC, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(LpmTest, CommittedOnlyWhenTheControllerAccepts) {
  UINT8 p[HCILP_SLEEP_PARAMS_LEN] = {0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0};
  ASSERT_TRUE(HCILP_Enable(p, Done));
  Complete(0x0C);  // command disallowed
  EXPECT_FALSE(HCILP_IsEnabled());
  EXPECT_EQ(cb_calls, 1);
  EXPECT_EQ(cb_last, 1);
  ASSERT_TRUE(HCILP_Enable(nullptr, Done));
  Complete(0);
  EXPECT_TRUE(HCILP_IsEnabled());
  EXPECT_EQ(cb_calls, 2);
  EXPECT_EQ(cb_last, 0);
}

TEST_F(LpmTest, IdleTimerLengthFollowsTheHostThreshold) {
  for (UINT8 th : {1, 2}) {
    HCILP_Init(0);
    EnableAccepted(1, 0, th);
    HCILP_IsTxDoneCplted(TRUE);
    HCILP_AllowBTDeviceSleep();
    ASSERT_TRUE(hcilp_cb.idle_timer.in_use);
    EXPECT_EQ(hcilp_cb.idle_timer.ticks, th == 1 ? 2 : 5);
    qre_hcisu_stop_quick_timer(&hcilp_cb.idle_timer);
  }
}

TEST_F(LpmTest, SleepStateTransitions) {
  EnableAccepted(1, 0);
  // Allowed to sleep before the write finished: waits for it.
  HCILP_WakeupBTDevice();
  EXPECT_EQ(WakeLine(), '1');
  HCILP_AllowBTDeviceSleep();
  EXPECT_EQ(hcilp_cb.sleep_state, HCILP_ST_WAIT_TX);
  EXPECT_FALSE(hcilp_cb.idle_timer.in_use);
  HCILP_IsTxDoneCplted(TRUE);
  EXPECT_EQ(hcilp_cb.sleep_state, HCILP_ST_IDLE_TIMER);
  EXPECT_TRUE(hcilp_cb.idle_timer.in_use);

  // A packet while the timer runs stops it and keeps the line asserted.
  HCILP_WakeupBTDevice();
  EXPECT_EQ(hcilp_cb.sleep_state, HCILP_ST_AWAKE);
  EXPECT_FALSE(hcilp_cb.idle_timer.in_use);
  EXPECT_EQ(WakeLine(), '1');

  // Written, then nothing more to do: the timer releases the line.
  HCILP_IsTxDoneCplted(TRUE);
  EXPECT_EQ(hcilp_cb.sleep_state, HCILP_ST_AWAKE);
  HCILP_AllowBTDeviceSleep();
  EXPECT_EQ(hcilp_cb.sleep_state, HCILP_ST_IDLE_TIMER);
  ExpireIdleTimer();
  EXPECT_EQ(hcilp_cb.sleep_state, HCILP_ST_ASLEEP);
  EXPECT_EQ(WakeLine(), '0');
  EXPECT_EQ(HCILP_IsSleepState(), 0);  // host wake line reads 0, active low

  // The next packet wakes the controller first.
  HCILP_WakeupBTDevice();
  EXPECT_EQ(WakeLine(), '1');
  EXPECT_EQ(hcilp_cb.sleep_state, HCILP_ST_AWAKE);
}

TEST_F(LpmTest, TimerExpiryWithTransmitPendingKeepsTheLine) {
  EnableAccepted(1, 0);
  HCILP_WakeupBTDevice();
  HCILP_IsTxDoneCplted(TRUE);
  HCILP_AllowBTDeviceSleep();
  hcilp_cb.tx_done = 0;  // a write started meanwhile
  ExpireIdleTimer();
  EXPECT_EQ(hcilp_cb.sleep_state, HCILP_ST_IDLE_TIMER);
  EXPECT_EQ(WakeLine(), '1');
}

TEST_F(LpmTest, SleepModeZeroNeverReleasesTheLine) {
  EnableAccepted(0, 0);
  EXPECT_FALSE(HCILP_IsEnabled());
  HCILP_WakeupBTDevice();
  HCILP_IsTxDoneCplted(TRUE);
  HCILP_AllowBTDeviceSleep();
  HCILP_AppSleeping();
  EXPECT_FALSE(hcilp_cb.idle_timer.in_use);
  EXPECT_EQ(hcilp_cb.sleep_state, HCILP_ST_AWAKE);
  EXPECT_EQ(WakeLine(), '0');  // never driven
}

TEST_F(LpmTest, PolarityOneInvertsTheLevels) {
  EnableAccepted(1, 1);
  HCILP_WakeupBTDevice();  // level 1, which the line layer takes as release
  EXPECT_EQ(WakeLine(), '0');
  HCILP_AppSleeping();  // level 0
  EXPECT_EQ(WakeLine(), '1');
  EXPECT_EQ(HCILP_IsSleepState(), 1);  // host wake line at 0 with active-high polarity
}

TEST_F(LpmTest, DisableCompletionStopsTheIdleTimer) {
  EnableAccepted(1, 0);
  HCILP_IsTxDoneCplted(TRUE);
  HCILP_AllowBTDeviceSleep();
  ASSERT_TRUE(hcilp_cb.idle_timer.in_use);
  ASSERT_TRUE(HCILP_Disable(Done));
  Complete(0);
  EXPECT_FALSE(HCILP_IsEnabled());
  EXPECT_FALSE(hcilp_cb.idle_timer.in_use);
  EXPECT_EQ(cb_last, 0);
}

TEST_F(LpmTest, RequestsReachTheHciTaskMailbox) {
  UINT8 p[HCILP_SLEEP_PARAMS_LEN] = {0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0};
  ASSERT_EQ(qre_hcisu_lp_enable(p, Done), 1);
  ASSERT_EQ(qre_hcisu_lp_allow_bt_device_sleep(), 1);
  ASSERT_EQ(qre_hcisu_lp_disable(Done), 1);
  auto cmds = SentCommands(BTU_TASK, BT_EVT_TO_BTU_HCI_CMD, 2);
  EXPECT_EQ(events_, (std::vector<UINT16>{0x5003, 0x5006, 0x5004}));
  EXPECT_EQ(hcilp_cb.requested, 0);
  // The HCI task handed both sleep commands to the stack task's queue.
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0][0], 0x27);
  EXPECT_EQ(cmds[1][3], 0);  // sleep mode 0
}

std::vector<UINT16> LpmTest::events_;

}  // namespace
