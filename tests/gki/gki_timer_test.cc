/*
 * Checks the delta timer lists and, on top of them, task timers with the wake lock that follows
 * the tick. A list entry stores only the ticks after the entry before it, and last_ticks holds the
 * sum, so each insert, removal and update must keep both in agreement. The task timer tests start
 * and stop timers on the owning task's thread, then advance time by hand with tick. Results are
 * read from the pending event bits and from the wake lock files in a scratch root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gki_test_util.h"
#include "kstd_test_root.h"

// ---- Delta timer lists ----

class TimerList : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_init_timer_list(&list);
    for (auto& e : ent) GKI_init_timer_list_entry(&e);
  }
  // The index is kept in param so that deltas can tell which entry stands where.
  void add(int i, INT32 ticks) {
    ent[i].ticks = ticks;
    ent[i].param = (UINT32)i;
    GKI_add_to_timer_list(&list, &ent[i]);
  }
  // (entry index, delta) from first to last.
  std::vector<std::pair<int, INT32>> deltas() {
    std::vector<std::pair<int, INT32>> v;
    for (TIMER_LIST_ENT* p = list.p_first; p; p = p->p_next) v.push_back({(int)p->param, p->ticks});
    return v;
  }
  using D = std::vector<std::pair<int, INT32>>;
  TIMER_LIST_Q list;
  // Zeroed here and then prepared one by one in SetUp, so an entry never added reads as not in
  // use.
  TIMER_LIST_ENT ent[6]{};
};

TEST_F(TimerList, InsertKeepsDeltasAndOrdersEqualTimeouts) {
  add(0, 5);
  add(1, 3);
  add(2, 5);
  // Entry 0 is due at 5 behind entry 1 at 3, so it stores 2. Entry 2 is due at 5 as well, goes
  // after the tail and stores 0.
  EXPECT_EQ(deltas(), (D{{1, 3}, {0, 2}, {2, 0}}));
  EXPECT_EQ(list.last_ticks, 5);
  add(3, 3);  // due with a middle entry: goes before it
  EXPECT_EQ(deltas(), (D{{3, 3}, {1, 0}, {0, 2}, {2, 0}}));
  // Negative ticks are refused and the four entries stay as they were.
  ent[4].ticks = -1;
  GKI_add_to_timer_list(&list, &ent[4]);
  EXPECT_EQ(deltas().size(), 4u);
  EXPECT_FALSE(GKI_timer_queue_empty());
}

TEST_F(TimerList, RemoveGivesTicksToTheSuccessor) {
  add(0, 3);
  add(1, 5);
  add(2, 9);
  GKI_remove_from_timer_list(&list, &ent[1]);
  // The removed entry stored 2, which its successor takes over: 4 + 2 = 6, so it is still due at
  // 9.
  EXPECT_EQ(deltas(), (D{{0, 3}, {2, 6}}));
  EXPECT_EQ(list.last_ticks, 9);
  EXPECT_EQ(ent[1].ticks, GKI_UNUSED_LIST_ENTRY);
  EXPECT_FALSE(ent[1].in_use);
  GKI_remove_from_timer_list(&list, &ent[1]);  // not in use: nothing
  GKI_remove_from_timer_list(&list, &ent[2]);  // the tail
  // Removing the tail takes its 6 ticks off the total, 9 - 6 = 3.
  EXPECT_EQ(list.last_ticks, 3);
  EXPECT_EQ(list.p_last, &ent[0]);
  GKI_remove_from_timer_list(&list, &ent[0]);
  EXPECT_EQ(list.p_first, nullptr);
  EXPECT_EQ(list.p_last, nullptr);
  EXPECT_TRUE(GKI_timer_queue_empty());
}

// A block about to be cleared takes its entries out, wherever they stand; the
// others keep their expiry times.
TEST_F(TimerList, RemovingABlockTakesOutOnlyItsEntries) {
  add(0, 2);
  add(1, 4);
  add(2, 6);
  add(3, 8);
  add(4, 10);
  // Entries are chosen by whether their address lies in the given bytes, not by their place in the
  // list.
  GKI_remove_block_from_timer_list(&list, &ent[1], 2 * sizeof ent[0]);  // entries 1 and 2
  // Entry 3 stored 2 and takes over 2 from each of the two removed, giving 6, so it is still due
  // at 8.
  EXPECT_EQ(deltas(), (D{{0, 2}, {3, 6}, {4, 2}}));
  EXPECT_EQ(list.last_ticks, 10);
  EXPECT_FALSE(ent[1].in_use);
  EXPECT_FALSE(ent[2].in_use);
  GKI_remove_block_from_timer_list(&list, &ent[3], 2 * sizeof ent[0]);  // the tail too
  EXPECT_EQ(deltas(), (D{{0, 2}}));
  EXPECT_EQ(list.p_last, &ent[0]);
  EXPECT_EQ(list.last_ticks, 2);
}

TEST_F(TimerList, UpdateCountsDueEntriesAtTheHead) {
  add(0, 3);
  add(1, 5);
  add(2, 9);
  // Of the 4 ticks, 3 use up the first entry and the 1 left over comes off the second, 2 - 1 = 1.
  EXPECT_EQ(GKI_update_timer_list(&list, 4), 1);
  EXPECT_EQ(deltas(), (D{{0, 0}, {1, 1}, {2, 4}}));
  // Entry 0 was due before and is still listed, so it is counted again along with entry 1. Due
  // entries stay until someone removes them.
  EXPECT_EQ(GKI_update_timer_list(&list, 1), 2);
  EXPECT_EQ(list.last_ticks, 4);
  EXPECT_EQ(GKI_get_remaining_ticks(&list, &ent[2]), 4u);
}

TEST_F(TimerList, EntriesDueTogetherAreCountedTogether) {
  add(0, 3);
  add(1, 3);
  add(2, 4);
  // The second entry stores 0, so it falls due with the first even though no ticks are left for
  // it.
  EXPECT_EQ(GKI_update_timer_list(&list, 3), 2);
  EXPECT_EQ(deltas(), (D{{0, 0}, {1, 0}, {2, 1}}));
}

TEST_F(TimerList, RemainingTicksOfAnEntryNotListed) {
  LogCapture cap;
  EXPECT_EQ(GKI_get_remaining_ticks(&list, &ent[5]), 0u);
  EXPECT_TRUE(cap.has("GKI_get_remaining_ticks: timer entry is not active"));
  add(0, 7);
  // ent[0] is active but in another list, which must give a different message from an entry that
  // was never started.
  TIMER_LIST_Q other;
  GKI_init_timer_list(&other);
  EXPECT_EQ(GKI_get_remaining_ticks(&other, &ent[0]), 0u);
  EXPECT_TRUE(cap.has("GKI_get_remaining_ticks: No timer entry in the list"));
}

// ---- Task timers, the tick and the wake lock ----

class TaskTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files have to exist before the first timer starts, since that start takes the wake lock.
    root.write("/sys/power/wake_lock", "");
    root.write("/sys/power/wake_unlock", "");
    GKI_init();
    GKI_timer_queue_register_callback(gki_system_tick_start_stop_cback);
    jobs.create(BTU_TASK, "BTU");
    jobs.create(HCI_TASK, "HCI");
  }
  void TearDown() override { GKI_shutdown(); }
  // GKI_start_timer acts on the calling task, so it has to run inside a job on that task.
  void start(UINT8 task, UINT8 tnum, INT32 ticks, bool cont) {
    jobs.run(task, [&] { GKI_start_timer(tnum, ticks, cont); });
  }
  void stop(UINT8 task, UINT8 tnum) {
    jobs.run(task, [&] { GKI_stop_timer(tnum); });
  }
  // Goes one tick at a time so that a periodic timer can fire and be armed again on its exact
  // tick.
  void tick(int n) {
    for (int i = 0; i < n; i++) GKI_timer_update(1);
  }
  int locks() { return count_lines(root.read("/sys/power/wake_lock")); }
  int unlocks() { return count_lines(root.read("/sys/power/wake_unlock")); }
  // Each acquire or release adds one line to its file, so the number of newlines is the number of
  // calls.
  static int count_lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
  }
  ScratchRoot root;
  TaskJobs& jobs = TaskJobs::get();
};

TEST_F(TaskTimer, ZeroTicksActsAsOneAndAOneShotFiresOnce) {
  start(BTU_TASK, TIMER_1, 0, false);
  tick(1);
  EXPECT_EQ(pending_events(BTU_TASK) & TIMER_1_EVT_MASK, TIMER_1_EVT_MASK);
  clear_events(BTU_TASK, TIMER_1_EVT_MASK);
  tick(50);
  EXPECT_EQ(pending_events(BTU_TASK) & TIMER_1_EVT_MASK, 0);
  // A one-shot that expires does not arm the countdown: the lock stays.
  EXPECT_EQ(gki_cb.ticks_to_stop, 0u);
  EXPECT_EQ(locks(), 1);
  EXPECT_EQ(unlocks(), 0);
}

TEST_F(TaskTimer, ContinuousTimerFiresEveryPeriodUntilStopped) {
  start(BTU_TASK, TIMER_0, 100, true);
  int fired = 0;
  for (int i = 0; i < 350; i++) {
    tick(1);
    if (pending_events(BTU_TASK) & TIMER_0_EVT_MASK) {
      fired++;
      // Ticks are counted from 1, so the timer must fire at 100, 200 and 300 and at no other.
      EXPECT_EQ((i + 1) % 100, 0) << "fired at tick " << i + 1;
      // An event bit stays set until it is taken, and would be counted again on the next tick.
      clear_events(BTU_TASK, TIMER_0_EVT_MASK);
    }
  }
  EXPECT_EQ(fired, 3);
  stop(BTU_TASK, TIMER_0);
  tick(200);
  EXPECT_EQ(pending_events(BTU_TASK) & TIMER_0_EVT_MASK, 0);
}

TEST_F(TaskTimer, TimersStartedMidPeriodGetTheirFullTime) {
  start(BTU_TASK, TIMER_0, 10, false);
  tick(4);
  start(HCI_TASK, TIMER_2, 3, false);  // due at tick 7, before the first
  // 4 + 2 = 6 ticks, one short of the second timer's 4 + 3 = 7.
  tick(2);
  EXPECT_EQ(pending_events(HCI_TASK) & TIMER_2_EVT_MASK, 0);
  tick(1);
  EXPECT_EQ(pending_events(HCI_TASK) & TIMER_2_EVT_MASK, TIMER_2_EVT_MASK);
  EXPECT_EQ(pending_events(BTU_TASK) & TIMER_0_EVT_MASK, 0);
  tick(3);
  EXPECT_EQ(pending_events(BTU_TASK) & TIMER_0_EVT_MASK, TIMER_0_EVT_MASK);
}

TEST_F(TaskTimer, WakeLockIsReleasedTenIdleTicksAfterTheLastStop) {
  start(BTU_TASK, TIMER_0, 100, true);
  EXPECT_EQ(locks(), 1);
  start(HCI_TASK, TIMER_2, 1, true);  // another timer: no second acquire
  EXPECT_EQ(locks(), 1);
  stop(HCI_TASK, TIMER_2);
  stop(BTU_TASK, TIMER_0);
  tick(9);
  EXPECT_EQ(unlocks(), 0);
  start(BTU_TASK, TIMER_0, 5, false);  // within the countdown: cancels it
  tick(20);
  EXPECT_EQ(locks(), 1);
  EXPECT_EQ(unlocks(), 0);
  // The timer expired long ago, yet stopping it still starts the countdown, which is what lets the
  // lock go after ten ticks.
  stop(BTU_TASK, TIMER_0);
  tick(10);
  EXPECT_EQ(unlocks(), 1);
  EXPECT_EQ(gki_wake_lock_held.load(), 0);
  EXPECT_EQ(gki_cb.tick_running, 0u);
  start(BTU_TASK, TIMER_0, 5, false);  // the tick starts again
  EXPECT_EQ(locks(), 2);
  EXPECT_EQ(gki_cb.tick_running, 1u);
}

TEST_F(TaskTimer, ShutdownReleasesAHeldWakeLock) {
  start(BTU_TASK, TIMER_0, 100, true);
  // TearDown calls this again, so a second shutdown must do no harm.
  GKI_shutdown();
  EXPECT_EQ(unlocks(), 1);
  EXPECT_EQ(gki_wake_lock_held.load(), 0);
}

TEST(TimeStamp, HoursMinutesSecondsHundredths) {
  char buf[13];
  GKI_get_time_stamp(buf);
  // Four groups of two digits, each followed by a colon, make 12 characters, and the end mark
  // fills the 13th byte.
  ASSERT_EQ(strlen(buf), 12u);
  for (int i : {2, 5, 8, 11}) EXPECT_EQ(buf[i], ':');
}
