#include <gtest/gtest.h>

#include "bta_sys_api.h"
#include "gki_test_util.h"
#include "kstd_test_root.h"

static int handled;
static BOOLEAN keep_hdlr(BT_HDR*) {
  handled++;
  return FALSE;  // the module keeps the buffer
}
static BOOLEAN free_hdlr(BT_HDR*) {
  handled++;
  return TRUE;
}
static const tBTA_SYS_REG kKeep = {keep_hdlr, nullptr};
static const tBTA_SYS_REG kFree = {free_hdlr, nullptr};

class BtaSys : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    TaskJobs::get().create(BTU_TASK, "BTU");
    TaskJobs::get().run(BTU_TASK, [] { bta_sys_init(); });
    handled = 0;
  }
  void TearDown() override { GKI_shutdown(); }
  static BT_HDR* msg(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    p->event = event;
    return p;
  }
};

TEST_F(BtaSys, EventsGoToTheModuleOfTheHighByte) {
  LogCapture cap;
  bta_sys_register(BTA_ID_AG, &kKeep);
  bta_sys_register(BTA_ID_PATCHRAM, &kFree);
  BT_HDR* kept = msg(BTA_ID_AG << 8 | 3);
  bta_sys_event(kept);
  bta_sys_event(msg(BTA_ID_PATCHRAM << 8));
  bta_sys_event(msg(30 << 8));   // not registered
  bta_sys_event(msg(200 << 8));  // not a module id
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(cap.count("BTA got unregistered event id"), 2);
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), GKI_BUF0_MAX - 1);  // only the kept one
  GKI_freebuf(kept);
}

TEST_F(BtaSys, HardwareCallInsPostToTheProfileMailbox) {
  bta_sys_hw_ci_enabled(BTA_SYS_HW_BLUETOOTH);
  EXPECT_EQ(bta_sys_hw_ci_disabled(BTA_SYS_HW_BLUETOOTH), 1);
  UINT16 events[2] = {};
  TaskJobs::get().run(BTU_TASK, [&] {
    for (auto& e : events) {
      BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2);
      ASSERT_NE(p, nullptr);
      e = p->event;
      GKI_freebuf(p);
    }
  });
  EXPECT_EQ(events[0], BTA_SYS_EVT_ENABLED_EVT);
  EXPECT_EQ(events[1], BTA_SYS_EVT_DISABLED_EVT);
}

static int expired;
static void on_expiry(void*) {
  expired++;
}

TEST_F(BtaSys, ProfileTimersStepOncePerPeriod) {
  TIMER_LIST_ENT t;
  GKI_init_timer_list_entry(&t);
  t.p_cback = on_expiry;
  expired = 0;
  TaskJobs::get().run(BTU_TASK, [&] { bta_sys_start_timer(&t, 1, 2500); });  // 3 periods
  for (int i = 0; i < 2; i++) TaskJobs::get().run(BTU_TASK, [] { bta_sys_timer_update(); });
  EXPECT_EQ(expired, 0);
  bta_sys_disable_timers(TRUE);
  TaskJobs::get().run(BTU_TASK, [] { bta_sys_timer_update(); });
  EXPECT_EQ(expired, 0);
  bta_sys_disable_timers(FALSE);
  TaskJobs::get().run(BTU_TASK, [] { bta_sys_timer_update(); });
  EXPECT_EQ(expired, 1);
  EXPECT_FALSE(t.in_use);
  EXPECT_EQ(gki_cb.OSTaskTmr[BTU_TASK][1], 0);  // list empty: timer 1 stopped
}
