// Runs code on real OS-layer tasks, so that calls that act on the calling
// task (waits, mailbox reads, task timers) can be tested.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "gki_int.h"

#define TEST_JOB_EVT APPL_EVT_6

class TaskJobs {
 public:
  static TaskJobs& get() {
    static TaskJobs j;
    return j;
  }
  // Creates task id running the job loop.
  void create(UINT8 id, const char* name = "TEST") {
    GKI_create_task(&TaskJobs::entry, id, name, nullptr, 0);
  }
  // Runs fn on task id and waits for it to finish.
  void run(UINT8 id, std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> g(mu_);
      job_[id] = std::move(fn);
      done_[id] = false;
    }
    GKI_send_event(id, TEST_JOB_EVT);
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return done_[id]; });
  }

 private:
  static void entry(UINT32) {
    TaskJobs& j = get();
    UINT8 id = GKI_get_taskid();
    for (;;) {
      UINT16 evt = GKI_wait(TEST_JOB_EVT | GKI_SHUTDOWN_EVT, 0);
      if (evt & GKI_SHUTDOWN_EVT) return;
      if (!(evt & TEST_JOB_EVT)) continue;
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> g(j.mu_);
        fn = j.job_[id];
      }
      if (fn) fn();
      {
        std::lock_guard<std::mutex> g(j.mu_);
        j.done_[id] = true;
      }
      j.cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_[GKI_MAX_TASKS];
  bool done_[GKI_MAX_TASKS] = {};
};

inline UINT16 pending_events(UINT8 task) {
  pthread_mutex_lock(&gki_cb.evt_mutex[task]);
  UINT16 e = gki_cb.task_evt[task];
  pthread_mutex_unlock(&gki_cb.evt_mutex[task]);
  return e;
}

inline void clear_events(UINT8 task, UINT16 bits) {
  pthread_mutex_lock(&gki_cb.evt_mutex[task]);
  gki_cb.task_evt[task] &= ~bits;
  pthread_mutex_unlock(&gki_cb.evt_mutex[task]);
}
