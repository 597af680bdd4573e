// Tunnel methods in tests: called as the framework's server thread calls
// them, then their posted call run as the stack task would run it.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include "bta_sys_api.h"
#include "dtun_api.h"
#include "hci_api.h"
#include "qre_stack_call.h"
#include "task_collector.h"

namespace tasktest {

// The server thread reuses its buffer for the next call at once: whatever
// the method kept of it reads garbage.
inline void CallFromServerThread(void (*method)(tDTUN_DEVICE_METHOD*), tDTUN_DEVICE_METHOD* m) {
  method(m);
  memset(m, 0xEE, sizeof *m);
  delete m;
}

// Runs the one call the method handed to the stack task (with
// btu_cb.task_running set while the test plays the server thread).
inline void RunPostedStackCall(const char* what) {
  auto msgs = Take(BTU_TASK, 1);
  ASSERT_EQ(msgs.size(), 1u) << what;
  EXPECT_EQ(msgs[0]->event >> 8, QRE_STACK_CALL_ID) << what;
  btu_cb.task_running = 0;
  bta_sys_event(msgs[0]);
  btu_cb.task_running = 1;
}

}  // namespace tasktest
