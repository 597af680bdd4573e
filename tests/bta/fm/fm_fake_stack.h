// The stack task as FM tests run it: profile messages and controller
// answers in two queues, run until both are empty.
#pragma once
#include <deque>
#include <functional>

#include "gki_api.h"

namespace fmtest {

// Runs every posted message through on_msg (then frees it), and between
// them the controller's answers in order.
inline void pump(std::deque<BT_HDR*>& posted, std::deque<std::function<void()>>& hci,
                 const std::function<void(BT_HDR*)>& on_msg) {
  for (;;) {
    if (!posted.empty()) {
      BT_HDR* p = posted.front();
      posted.pop_front();
      on_msg(p);
      GKI_freebuf(p);
    } else if (!hci.empty()) {
      auto f = hci.front();
      hci.pop_front();
      f();
    } else {
      return;
    }
  }
}

}  // namespace fmtest
