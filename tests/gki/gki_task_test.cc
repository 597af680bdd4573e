/*
 * Checks task waits, events and mailboxes on real task threads. A test creates a task whose loop
 * waits for jobs, and jobs.run hands it a closure and blocks until the closure has finished, so
 * results written to captured locals can be read straight after. Messages and events come from the
 * test's thread, from extra threads or from the task itself. Shutdown is imitated by marking a
 * task dead and sending the stop event, after which the state must be put back so that TearDown
 * can end the thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "gki_test_util.h"

class GkiTask : public ::testing::Test {
 protected:
  void SetUp() override { GKI_init(); }
  void TearDown() override { GKI_shutdown(); }
  // One object shared by all tests, because the task entry function finds its job through the same
  // singleton.
  TaskJobs& jobs = TaskJobs::get();
};

TEST_F(GkiTask, WaitReturnsAtOnceForAMessageAlreadyQueued) {
  jobs.create(BTU_TASK, "BTU");
  void* p = GKI_getbuf(10);
  GKI_send_msg(BTU_TASK, TASK_MBOX_2, p);
  UINT16 got = 0;
  void* read = nullptr;
  jobs.run(BTU_TASK, [&] {
    // A timeout of 0 means no time limit, so a missed event would hang here instead of returning
    // 0.
    got = GKI_wait(TASK_MBOX_2_EVT_MASK, 0);
    read = GKI_read_mbox(TASK_MBOX_2);
    GKI_freebuf(read);
  });
  EXPECT_EQ(got, TASK_MBOX_2_EVT_MASK);
  EXPECT_EQ(read, p);
}

TEST_F(GkiTask, EventOutsideTheMaskStaysPending) {
  jobs.create(BTU_TASK);
  // Starts at a value the wait should not return, so a 0 afterwards must have come from the wait.
  UINT16 first = 0xFFFF, second = 0;
  jobs.run(BTU_TASK, [&] {
    GKI_send_event(BTU_TASK, APPL_EVT_2);
    first = GKI_wait(APPL_EVT_0, 50);  // woken by nothing it waits for
    // The earlier wait did not ask for this event, so it must have left the bit set for this one
    // to collect.
    second = GKI_wait(APPL_EVT_2, 0);
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, APPL_EVT_2);
}

TEST_F(GkiTask, WaitTimesOutWithNoEvent) {
  jobs.create(BTU_TASK);
  UINT16 got = 0xFFFF;
  auto t0 = std::chrono::steady_clock::now();
  jobs.run(BTU_TASK, [&] { got = GKI_wait(APPL_EVT_0, 150); });
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_EQ(got, 0);
  // Asks for 140 ms instead of the full 150 to leave a little slack for timer rounding.
  EXPECT_GE(ms, 140);
}

TEST_F(GkiTask, MailboxesAreFifoAcrossThreads) {
  jobs.create(APPL_TASK, "APPL");
  const int kCount = 40;
  std::vector<std::thread> senders;
  for (int t = 0; t < 2; t++)
    senders.emplace_back([t] {
      for (int i = 0; i < kCount / 2; i++) {
        BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
        // The high byte names the sender and the low byte its running number: sender 1, message 5
        // gives 0x0105.
        p->event = (UINT16)(t << 8 | i);
        GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
      }
    });
  for (auto& s : senders) s.join();
  int next[2] = {0, 0};
  bool in_order = true;
  int received = 0;
  jobs.run(APPL_TASK, [&] {
    while (received < kCount) {
      // A wait that runs out after a second ends the loop, so a lost message fails the count below
      // instead of hanging the test.
      if (!(GKI_wait(TASK_MBOX_0_EVT_MASK, 1000) & TASK_MBOX_0_EVT_MASK)) break;
      while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) {
        int t = p->event >> 8, i = p->event & 0xFF;
        // Order is checked for each sender on its own, since the two threads may interleave in any
        // way.
        if (i != next[t]++) in_order = false;
        received++;
        GKI_freebuf(p);
      }
    }
  });
  EXPECT_EQ(received, kCount);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), GKI_BUF0_MAX);
}

// Each post lands just as the task goes back to sleep after the last one:
// a post that slips in between its look at the event word and its sleep
// must still wake it (or stop the sleep), else a wait runs to its timeout.
TEST_F(GkiTask, APostAsTheTaskGoesToSleepWakesIt) {
  jobs.create(APPL_TASK, "APPL");
  const int kRounds = 20000;
  // Keeps both sides in step: the sender posts round i only once the task has finished i rounds,
  // which is just before it waits again.
  std::atomic<int> consumed{0};
  std::atomic<bool> stop{false};
  int late = 0;
  std::thread sender([&] {
    for (int i = 0; i < kRounds && !stop; i++) {
      while (consumed.load() < i && !stop) std::this_thread::yield();
      // Alternates plain events and messages, so both ways of waking a task meet the same race.
      if (i % 2)
        GKI_send_event(APPL_TASK, APPL_EVT_1);
      else
        GKI_send_msg(APPL_TASK, TASK_MBOX_1, GKI_getbuf(10));
    }
  });
  jobs.run(APPL_TASK, [&] {
    for (int i = 0; i < kRounds; i++) {
      // A lost wake-up shows as a wait that ends only at its timeout.
      UINT16 want = i % 2 ? APPL_EVT_1 : TASK_MBOX_1_EVT_MASK, got = 0;
      auto t0 = std::chrono::steady_clock::now();
      while (!(got & want)) got |= GKI_wait(want, 2000);
      // The wait's own timeout is 2000 ms, so a round above 1000 ms points to a wait that no post
      // ended.
      if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(1000)) {
        late++;
        break;
      }
      if (void* p = GKI_read_mbox(TASK_MBOX_1)) GKI_freebuf(p);
      consumed.store(i + 1);
    }
  });
  // If the loop above broke off early, the sender would spin for a round that never completes; the
  // flag lets the join return.
  stop = true;
  sender.join();
  EXPECT_EQ(late, 0) << "a post did not wake the task after " << consumed.load() << " rounds";
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), GKI_BUF0_MAX);
}

TEST_F(GkiTask, ShutdownEndsWaitsWithTheStopEventOnly) {
  jobs.create(BTU_TASK);
  std::atomic<UINT16> got{0};
  std::atomic<bool> entered{false};
  // A task blocked on a mask without the stop bit still returns 0x8000.
  std::thread waiter([&] {
    jobs.run(BTU_TASK, [&] {
      entered = true;
      got = GKI_wait(APPL_EVT_0, 0);
    });
  });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The flag is set just before the wait is entered, so this pause gives the task time to be
  // really blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The state is set before the event, so the woken task already finds itself marked dead.
  gki_cb.task_state[BTU_TASK].store(TASK_DEAD);
  GKI_send_event(BTU_TASK, GKI_SHUTDOWN_EVT);
  waiter.join();
  EXPECT_EQ(got.load(), GKI_SHUTDOWN_EVT);
  // The stop bit is taken out of the event word when the wait returns it.
  EXPECT_EQ(pending_events(BTU_TASK), 0);
  gki_cb.task_state[BTU_TASK].store(TASK_READY);  // let TearDown stop the thread
}

TEST_F(GkiTask, ATaskStoppedWhileBusyDoesNotBlockInItsNextWait) {
  jobs.create(BTU_TASK);
  UINT16 got = 0;
  jobs.run(BTU_TASK, [&] {
    // The stop arrives while the task is working, not waiting.
    gki_cb.task_state[BTU_TASK].store(TASK_DEAD);
    GKI_send_event(BTU_TASK, GKI_SHUTDOWN_EVT);
    // Nothing will send another event, so only the stop already pending can end this wait.
    got = GKI_wait(APPL_EVT_0, 0);
  });
  EXPECT_EQ(got, GKI_SHUTDOWN_EVT);
  gki_cb.task_state[BTU_TASK].store(TASK_READY);
}

TEST_F(GkiTask, BadDestinationsFreeTheBuffer) {
  // A task id out of range, a mailbox number out of range, and a valid task that has no thread.
  struct Case {
    UINT8 task, mbox;
  } cases[] = {{7, 0}, {BTU_TASK, 4}, {PBS_TASK, 0}};  // PBS never created
  jobs.create(BTU_TASK);
  for (const auto& c : cases) {
    void* p = GKI_getbuf(10);
    // Cleared for each case, or the code left by the one before would satisfy the check.
    gki_cb.last_exception = 0;
    GKI_send_msg(c.task, c.mbox, p);
    EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_SEND_MSG_BAD_DEST) << int(c.task);
    // The sender has given the buffer up, so a refused send must return it to its pool.
    EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), GKI_BUF0_MAX) << int(c.task);
  }
}

TEST_F(GkiTask, SendingAQueuedBufferIsRefusedAndLeavesTheQueue) {
  jobs.create(BTU_TASK);
  BUFFER_Q q;
  GKI_init_q(&q);
  void* p = GKI_getbuf(10);
  GKI_enqueue(&q, p);
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
  // Unlike a bad destination, this refusal must not free the buffer, because the queue still holds
  // it.
  EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_SEND_MSG_BUF_LINKED);
  EXPECT_EQ(q.count, 1);
  EXPECT_EQ(GKI_getfirst(&q), p);
  EXPECT_EQ(gki_cb.mbox_first[BTU_TASK][0], nullptr);
  GKI_freebuf(GKI_dequeue(&q));
}

TEST_F(GkiTask, TaskIdsAndNames) {
  jobs.create(HCI_TASK, "HCI");
  UINT8 id = 0;
  const char* self = nullptr;
  jobs.run(HCI_TASK, [&] {
    id = GKI_get_taskid();
    self = GKI_map_taskname(GKI_CALLING_TASK);
  });
  EXPECT_EQ(id, HCI_TASK);
  EXPECT_STREQ(self, "HCI");
  EXPECT_EQ(GKI_get_taskid(), GKI_INVALID_TASK);  // the test's own thread
  EXPECT_STREQ(GKI_map_taskname(0), "HCI");
  EXPECT_STREQ(GKI_map_taskname(9), "BAD");
  // The test's own thread is not a task, so asking for the caller's name finds none.
  EXPECT_STREQ(GKI_map_taskname(GKI_CALLING_TASK), "BAD");
  EXPECT_EQ(GKI_send_event(7, 1), 1);
  EXPECT_EQ(GKI_create_task(nullptr, 7, "X", nullptr, 0), 1);
}
