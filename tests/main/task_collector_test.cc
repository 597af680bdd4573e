// The stand-in task of the tests: a mail that reached it after a test's
// last Reset points into pools the next GKI_init releases.
#include <gtest/gtest.h>

#include <atomic>

#include "gki_api.h"
#include "task_collector.h"

namespace {

TEST(TaskCollector, NextRunKeepsNothingOfTheLast) {
  GKI_init();
  std::atomic<bool> in_hook{false}, reset{false};
  // Holds the mail until the test has reset the box, as a task that ran
  // late would: the mail lands in the box after the Reset.
  tasktest::Start<BTU_TASK>([&](BT_HDR*) {
    in_hook = true;
    while (!reset) GKI_delay(1);
    return false;
  });
  GKI_send_msg(BTU_TASK, 0, GKI_getbuf(sizeof(BT_HDR)));
  while (!in_hook) GKI_delay(1);
  tasktest::Reset(BTU_TASK);
  reset = true;
  GKI_shutdown();

  GKI_init();
  tasktest::Start<BTU_TASK>();
  EXPECT_TRUE(tasktest::Take(BTU_TASK, 0, 0).empty());
  tasktest::Reset(BTU_TASK);
  GKI_shutdown();
}

}  // namespace
