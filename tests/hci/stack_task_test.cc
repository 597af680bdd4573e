// The stack task's routing and its timer lists, on the driven tick.
#include <gtest/gtest.h>

#include "hci_test_env.h"

namespace {

std::vector<int> fired;
void Fire1(TIMER_LIST_ENT*) {
  fired.push_back(1);
}
void Fire2(TIMER_LIST_ENT*) {
  fired.push_back(2);
}
void Fire3(TIMER_LIST_ENT*) {
  fired.push_back(3);
}
int range_calls;
void RangeCb(BT_HDR* p, UINT8 slot, UINT16 cls) {
  range_calls += slot == 1 && cls == 0x3300;
  GKI_freebuf(p);
}

class StackTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fired.clear();
    range_calls = 0;
    hcitest::FreshStack();
  }
  void TearDown() override { GKI_shutdown(); }
  static void Seconds(int n) {
    for (int i = 0; i < n; i++) {
      GKI_timer_update(GKI_SECS_TO_TICKS(1));
      btu_handle_events(GKI_wait(0xFFFF, 50));
    }
  }
};

TEST_F(StackTaskTest, TimersExpireInOrderOnTheSecondTick) {
  hcitest::RunOnTask<BTU_TASK>([] {
    TIMER_LIST_ENT a{}, b{}, c{};
    btu_register_timer(&a, 200, 3, Fire1);
    btu_register_timer(&b, 201, 3, Fire2);
    btu_register_timer(&c, 202, 1, Fire3);  // both slots taken: not started
    EXPECT_FALSE(c.in_use);
    for (TIMER_LIST_ENT* t = btu_cb.timer_queue.p_first; t; t = t->p_next) EXPECT_NE(&c, t);
    Seconds(2);
    EXPECT_TRUE(fired.empty());
    Seconds(1);
    EXPECT_EQ((std::vector<int>{1, 2}), fired);
    EXPECT_EQ(nullptr, btu_cb.timer_queue.p_first);
  });
}

TEST_F(StackTaskTest, TimerStartedFromAnotherTaskStartsTheTick) {
  static TIMER_LIST_ENT t{};
  hcitest::RunOnTask<BTU_TASK>([] {
    hcitest::RunOnTask<APPL_TASK>([] { btu_register_timer(&t, 200, 5, Fire1); });
    // The start request arrives as a class 0x3E message.
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(BT_EVT_TO_START_TIMER, p->event);
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
    btu_handle_events(TASK_MBOX_0_EVT_MASK);
    Seconds(4);
    EXPECT_TRUE(fired.empty());
    Seconds(1);
    EXPECT_EQ((std::vector<int>{1}), fired);
  });
}

TEST_F(StackTaskTest, CommandTimeoutTimerOfSecondController) {
  hcitest::RunOnTask<BTU_TASK>([] {
    tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[1];
    BT_HDR* copy = (BT_HDR*)GKI_getpoolbuf(2);
    copy->offset = 0;
    copy->len = 3;
    UINT8* d = (UINT8*)(copy + 1);
    d[0] = 0x09;
    d[1] = 0x14;
    d[2] = 0;  // Read Local AMP Info
    GKI_enqueue(&c.cmd_cmpl_q, copy);
    c.cmd_window = 0;
    btu_start_timer(&c.cmd_cmpl_timer, BTU_TTYPE_BTU_CMD_CMPL + 1, 8);
    Seconds(8);
    EXPECT_TRUE(GKI_queue_is_empty(&c.cmd_cmpl_q));
    EXPECT_EQ(1, c.cmd_window);
  });
}

TEST_F(StackTaskTest, UnknownClassesAreFreedOrGoToTheirRange) {
  hcitest::RunOnTask<BTU_TASK>([] {
    UINT16 free_before = GKI_poolfreecount(0);
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(0);
    p->event = 0x3300;
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
    btu_handle_events(TASK_MBOX_0_EVT_MASK);
    EXPECT_EQ(free_before, GKI_poolfreecount(0));

    btu_register_event_range(0x3300, RangeCb);
    p = (BT_HDR*)GKI_getpoolbuf(0);
    p->event = 0x3300;
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
    btu_handle_events(TASK_MBOX_0_EVT_MASK);
    EXPECT_EQ(1, range_calls);
    btu_deregister_event_range(0x3300);
    EXPECT_EQ(nullptr, btu_cb.event_reg[0].event_cb);
  });
}

}  // namespace
