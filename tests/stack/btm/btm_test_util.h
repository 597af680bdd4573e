// Device manager tests: a fresh stack per test, the body run on the stack
// task, and the HCI commands left on the command queue (no credits) read
// back as opcode and parameter bytes.
#pragma once
#include <string.h>

#include <functional>
#include <vector>

#include "btm_int.h"
#include "hci_test_env.h"
#include "hcimsgs.h"

namespace btmtest {

struct Cmd {
  UINT16 opcode;
  std::vector<UINT8> params;
};

// Commands queued for controller 0, oldest first; the queue is emptied
// and, as nothing waits for a credit any more, its timeout stopped.
inline std::vector<Cmd> TakeCommands() {
  std::vector<Cmd> out;
  btu_stop_timer(&btu_cb.hci_cmd_cb[0].cmd_cmpl_timer);
  BUFFER_Q* q = &btu_cb.hci_cmd_cb[0].cmd_xmit_q;
  while (BT_HDR* p = (BT_HDR*)GKI_dequeue(q)) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    Cmd c;
    c.opcode = (UINT16)(d[0] | d[1] << 8);
    c.params.assign(d + 3, d + 3 + d[2]);
    out.push_back(c);
    GKI_freebuf(p);
  }
  return out;
}

inline std::vector<UINT16> Opcodes(const std::vector<Cmd>& cmds) {
  std::vector<UINT16> ops;
  for (const Cmd& c : cmds) ops.push_back(c.opcode);
  return ops;
}

// An ACL link entry as the link table holds it once the link is up.
inline void AddLink(UINT8 i, const BD_ADDR a, UINT16 h) {
  tACL_CONN& p = btm_cb.acl_db[i];
  memset(&p, 0, sizeof p);
  p.in_use = TRUE;
  p.hci_handle = h;
  memcpy(p.remote_addr, a, BD_ADDR_LEN);
  btm_pm_sm_alloc(i);
}

// Stack timers count whole seconds, one tick event each.
inline void Expire(int secs) {
  for (int i = 0; i < secs; i++) {
    GKI_timer_update(GKI_SECS_TO_TICKS(1));
    btu_handle_events(GKI_wait(0xFFFF, 100));
  }
}

// Runs body on the stack task with the device manager initialised in the
// given bring-up state; commands stay queued (no credits, no transport).
inline void OnStack(UINT8 state, std::function<void()> body) {
  hcitest::FreshStack();
  hcitest::RunOnTask<BTU_TASK>([&] {
    btm_init();
    btm_cb.devcb.state = state;
    btu_cb.hci_cmd_cb[0].cmd_window = 0;
    body();
    TakeCommands();
  });
  GKI_shutdown();
}

}  // namespace btmtest
