// Stands in for a daemon task in tests: keeps every buffer that reaches
// its mailboxes, or hands it to a hook that runs on that task.
#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "gki_api.h"

namespace tasktest {

struct Box {
  std::mutex mu;
  std::vector<BT_HDR*> msgs;
  std::function<bool(BT_HDR*)> hook;  // true: the hook took the buffer
};
inline Box& box(UINT8 id) {
  static Box boxes[GKI_MAX_TASKS];
  return boxes[id];
}

template <UINT8 ID>
void Collector(UINT32) {
  for (;;) {
    UINT16 evt = GKI_wait(GKI_ALL_EVTS, 0);
    for (UINT8 mbox = 0; mbox < NUM_TASK_MBOX; mbox++) {
      while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(mbox)) {
        Box& b = box(ID);
        std::function<bool(BT_HDR*)> hook;
        {
          // The test thread may clear the hook while this task still runs.
          std::lock_guard<std::mutex> g(b.mu);
          hook = b.hook;
        }
        if (hook && hook(p)) continue;
        std::lock_guard<std::mutex> g(b.mu);
        b.msgs.push_back(p);
      }
    }
    if (evt & GKI_SHUTDOWN_EVT) return;
  }
}

template <UINT8 ID>
void Start(std::function<bool(BT_HDR*)> hook = nullptr) {
  {
    std::lock_guard<std::mutex> g(box(ID).mu);
    box(ID).hook = std::move(hook);
    // What a task that ran late kept after the last Reset lies in pools
    // the GKI_init before this start released.
    box(ID).msgs.clear();
  }
  GKI_create_task(Collector<ID>, ID, "COLLECT", nullptr, 0);
}

// Takes the buffers kept so far (waits until at least n are there).
inline std::vector<BT_HDR*> Take(UINT8 id, size_t n = 0, int wait_ms = 1000) {
  Box& b = box(id);
  for (int waited = 0;; waited += 5) {
    {
      std::lock_guard<std::mutex> g(b.mu);
      if (b.msgs.size() >= n || waited >= wait_ms) {
        std::vector<BT_HDR*> out;
        out.swap(b.msgs);
        return out;
      }
    }
    GKI_delay(5);
  }
}

inline void FreeAll(std::vector<BT_HDR*>* v) {
  for (BT_HDR* p : *v) GKI_freebuf(p);
  v->clear();
}

// Drops what is left; call before GKI_shutdown.
inline void Reset(UINT8 id) {
  auto v = Take(id, 0, 0);
  FreeAll(&v);
  std::lock_guard<std::mutex> g(box(id).mu);
  box(id).hook = nullptr;
}

}  // namespace tasktest
