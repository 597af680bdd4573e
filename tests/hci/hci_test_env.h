// Shared set-up of the HCI layer's tests: a fresh OS layer and stack
// control block per test, and running a test body on a GKI task so that
// it can wait for events and read that task's mailboxes.
#pragma once
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <future>
#include <vector>

#include "gki_api.h"
#include "hci_api.h"
#include "hci_int.h"
#include "qre_main_api.h"

namespace hcitest {

inline std::function<void()>& task_body(UINT8 id) {
  static std::function<void()> bodies[GKI_MAX_TASKS];
  return bodies[id];
}
inline std::promise<void>& task_done(UINT8 id) {
  static std::promise<void> done[GKI_MAX_TASKS];
  return done[id];
}

template <UINT8 ID>
void trampoline(UINT32) {
  task_body(ID)();
  task_done(ID).set_value();
  while (!(GKI_wait(GKI_SHUTDOWN_EVT, 0) & GKI_SHUTDOWN_EVT)) {
  }
}

inline void StartTask(UINT8 id, TASKPTR entry, const char* name) {
  GKI_create_task(entry, id, name, nullptr, 0);
}

// Runs fn on task `ID` and waits until it returns.
template <UINT8 ID>
void RunOnTask(std::function<void()> fn) {
  task_body(ID) = std::move(fn);
  task_done(ID) = std::promise<void>();
  auto f = task_done(ID).get_future();
  GKI_create_task(trampoline<ID>, ID, "TEST", nullptr, 0);
  f.wait();
}

inline void FreshStack() {
  setenv("KSTD_ROOT", "", 1);
  GKI_init();
  QRE_Init();
  USERIAL_Init(nullptr);
}

// Every buffer of the given size the pools can give, to empty them.
inline std::vector<void*> DrainPools(UINT16 size) {
  std::vector<void*> held;
  while (void* p = GKI_getbuf(size)) held.push_back(p);
  return held;
}
inline void Release(std::vector<void*>* held) {
  for (void* p : *held) GKI_freebuf(p);
  held->clear();
}

inline std::vector<UINT8> Bytes(const BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  return std::vector<UINT8>(d, d + p->len);
}

}  // namespace hcitest
