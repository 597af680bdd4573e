// Tasks, events, mailboxes and the global lock on POSIX threads.
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include "gki_int.h"
#include "plat_log.h"
#include "plat_wakelock.h"

#define GKI_TAG "GKI_LINUX"

tGKI_CB gki_cb;

typedef struct {
  UINT8 task_id;
  TASKPTR task_entry;
  UINT32 params;
} gki_pthread_info_t;
static gki_pthread_info_t gki_pthread_info[GKI_MAX_TASKS];

void GKI_TRACE(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  __android_log_write(ANDROID_LOG_INFO, GKI_TAG, line);
}

// Sleeps while *word is still seen; until the monotonic deadline when one
// is given. Returns on a wake-up, a post that came first, a signal or the
// deadline alike: callers look at the event word again.
void gki_futex_sleep(std::atomic<UINT32>* word, UINT32 seen, const struct timespec* deadline) {
  if (deadline)
    syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
  else
    syscall(SYS_futex, word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, seen, nullptr, nullptr, 0);
}

void gki_futex_wake_all(std::atomic<UINT32>* word) {
  syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT32_MAX, nullptr, nullptr, 0);
}

// After an event or a mail was recorded under the task's event lock: the
// post is counted, and the task woken when it sleeps. The lock is released
// before the wake-up, so the woken task does not block on it at once.
static void post_and_unlock(UINT8 task_id) {
  gki_cb.evt_seq[task_id].fetch_add(1, std::memory_order_relaxed);
  bool sleeping = gki_cb.evt_sleeping[task_id].exchange(0, std::memory_order_relaxed) != 0;
  pthread_mutex_unlock(&gki_cb.evt_mutex[task_id]);
  if (sleeping)
    syscall(SYS_futex, &gki_cb.evt_seq[task_id], FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr,
            nullptr, 0);
}

void GKI_init(void) {
  gki_buffer_release_all();
  // The control block holds atomics; reset it field by field.
  for (int i = 0; i < GKI_MAX_TASKS; i++) {
    gki_cb.thread_id[i].store(0);
    gki_cb.thread_valid[i].store(false);
    gki_cb.task_state[i].store(TASK_DEAD);
    gki_cb.task_name[i].store(nullptr);
  }
  memset((void*)gki_cb.evt_mutex, 0, sizeof(gki_cb.evt_mutex));
  memset((void*)gki_cb.thread_mutex2, 0, sizeof(gki_cb.thread_mutex2));
  memset((void*)gki_cb.thread_cond2, 0, sizeof(gki_cb.thread_cond2));
  memset(gki_cb.task_evt, 0, sizeof(gki_cb.task_evt));
  memset(gki_cb.task_wait_mask, 0, sizeof(gki_cb.task_wait_mask));
  memset(gki_cb.mbox_first, 0, sizeof(gki_cb.mbox_first));
  memset(gki_cb.mbox_last, 0, sizeof(gki_cb.mbox_last));
  for (int i = 0; i < GKI_MAX_TASKS; i++) {
    pthread_mutex_init(&gki_cb.evt_mutex[i], nullptr);
    gki_cb.evt_seq[i].store(0);
    gki_cb.evt_sleeping[i].store(0);
  }
  gki_cb.last_exception.store(0);
  gki_cb.exception_count.store(0);

  gki_buffer_init();
  gki_timers_init();
  struct tms t;
  gki_cb.OSTicks = (UINT32)times(&t);

  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&gki_cb.GKI_mutex, &attr);
  pthread_mutexattr_destroy(&attr);

  gki_cb.tick_running = 1;
  pthread_mutex_init(&gki_cb.tick_mutex, nullptr);
  pthread_cond_init(&gki_cb.tick_cond, nullptr);
}

static void* gki_task_entry(void* arg) {
  gki_pthread_info_t* p = (gki_pthread_info_t*)arg;
  // Recorded here as well so GKI_get_taskid works from the first instruction.
  gki_cb.thread_id[p->task_id].store(pthread_self());
  gki_cb.thread_valid[p->task_id].store(true);
  __android_log_print(ANDROID_LOG_INFO, GKI_TAG, "gki_task_entry task_id=%i\n", p->task_id);
  p->task_entry(p->params);
  __android_log_print(ANDROID_LOG_INFO, GKI_TAG, "gki_task task_id=%i terminating\n", p->task_id);
  return nullptr;
}

UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char* taskname, UINT16* stack,
                      UINT16 stacksize) {
  if (task_id >= GKI_MAX_TASKS) {
    GKI_TRACE("Error! task ID > max task allowed");
    return 1;
  }
  gki_cb.task_name[task_id].store(taskname);
  gki_cb.task_state[task_id].store(TASK_READY);
  // The tick walks the wait timers under the global lock.
  GKI_disable();
  gki_cb.OSWaitTmr[task_id] = 0;
  GKI_enable();
  pthread_mutex_lock(&gki_cb.evt_mutex[task_id]);
  gki_cb.task_evt[task_id] = 0;
  gki_cb.task_wait_mask[task_id] = 0;
  gki_cb.evt_sleeping[task_id].store(0);
  pthread_mutex_unlock(&gki_cb.evt_mutex[task_id]);
  pthread_mutex_init(&gki_cb.thread_mutex2[task_id], nullptr);
  pthread_cond_init(&gki_cb.thread_cond2[task_id], nullptr);

  __android_log_print(ANDROID_LOG_INFO, GKI_TAG, "GKI creating JOINABLE task %i\n", task_id);
  gki_pthread_info[task_id] = {task_id, task_entry, 0};
  pthread_t tid;
  int ret = pthread_create(&tid, nullptr, gki_task_entry, &gki_pthread_info[task_id]);
  if (ret != 0) {
    printf("pthread_create failed(%d), %s!\n\r", ret, taskname);
    gki_cb.task_state[task_id].store(TASK_DEAD);
    return 1;
  }
  gki_cb.thread_id[task_id].store(tid);
  gki_cb.thread_valid[task_id].store(true);

  int policy;
  struct sched_param param;
  if (pthread_getschedparam(tid, &policy, &param) == 0) {
    pthread_setschedparam(tid, SCHED_OTHER, &param);
  }
  __android_log_print(ANDROID_LOG_INFO, GKI_TAG, "Leaving GKI_create_task %lx %d %lx %s %lx %d\n",
                      (unsigned long)(uintptr_t)task_entry, task_id, (unsigned long)tid,
                      taskname ? taskname : "", (unsigned long)(uintptr_t)stack, stacksize);
  return 0;
}

UINT8 GKI_get_taskid(void) {
  pthread_t self = pthread_self();
  for (int i = 0; i < GKI_MAX_TASKS; i++) {
    if (gki_cb.thread_valid[i].load() && pthread_equal(gki_cb.thread_id[i].load(), self))
      return (UINT8)i;
  }
  return GKI_INVALID_TASK;
}

const char* GKI_map_taskname(UINT8 task_id) {
  GKI_TRACE("GKI_map_taskname %d", task_id);
  if (task_id < GKI_MAX_TASKS) {
    const char* name = gki_cb.task_name[task_id].load();
    if (!name) name = "";
    GKI_TRACE("GKI_map_taskname %d %s done", task_id, name);
    return name;
  }
  if (task_id == GKI_CALLING_TASK) {
    UINT8 me = GKI_get_taskid();
    const char* name = me < GKI_MAX_TASKS ? gki_cb.task_name[me].load() : nullptr;
    if (name) return name;
  }
  return "BAD";
}

UINT8 GKI_suspend_task(UINT8 task_id) {
  GKI_TRACE("GKI_suspend_task %d - NOT implemented", task_id);
  GKI_TRACE("GKI_suspend_task %d done", task_id);
  return 0;
}

UINT8 GKI_resume_task(UINT8 task_id) {
  GKI_TRACE("GKI_resume_task %d - NOT implemented", task_id);
  GKI_TRACE("GKI_resume_task %d done", task_id);
  return 0;
}

UINT16 GKI_wait(UINT16 flag, UINT32 timeout) {
  UINT8 rtask = GKI_get_taskid();
  if (rtask >= GKI_MAX_TASKS) return 0;
  pthread_mutex_lock(&gki_cb.evt_mutex[rtask]);
  gki_cb.task_wait_mask[rtask] = flag;
  if (!(gki_cb.task_evt[rtask] & flag)) {
    // A task stopped while it was busy would otherwise block for ever
    // here, its stop event outside the mask, and the shutdown join hang.
    if (gki_cb.task_state[rtask].load() == TASK_DEAD) {
      gki_cb.task_evt[rtask] = 0;
      gki_cb.task_wait_mask[rtask] = 0;
      pthread_mutex_unlock(&gki_cb.evt_mutex[rtask]);
      return GKI_SHUTDOWN_EVT;
    }
    struct timespec abstime = {};
    if (timeout != 0) {
      clock_gettime(CLOCK_MONOTONIC, &abstime);
      abstime.tv_sec += timeout / 1000;
      abstime.tv_nsec += (long)(timeout % 1000) * 1000000L;
      if (abstime.tv_nsec >= 1000000000L) {
        abstime.tv_sec += abstime.tv_nsec / 1000000000L;
        abstime.tv_nsec %= 1000000000L;
      }
    }
    // Sleep once; a post after the unlock changes the count, so it either
    // stops the sleep before it starts or wakes it.
    UINT32 seen = gki_cb.evt_seq[rtask].load(std::memory_order_relaxed);
    gki_cb.evt_sleeping[rtask].store(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&gki_cb.evt_mutex[rtask]);
    gki_futex_sleep(&gki_cb.evt_seq[rtask], seen, timeout != 0 ? &abstime : nullptr);
    pthread_mutex_lock(&gki_cb.evt_mutex[rtask]);
    gki_cb.evt_sleeping[rtask].store(0, std::memory_order_relaxed);
    // Mailbox bits are recomputed from the mailboxes themselves. The event
    // lock is held here, so peek without the global lock (lock order).
    for (int i = 0; i < NUM_TASK_MBOX; i++) {
      if (__atomic_load_n(&gki_cb.mbox_first[rtask][i], __ATOMIC_ACQUIRE) != nullptr)
        gki_cb.task_evt[rtask] |= TASK_MBOX_EVT_MASK(i);
    }
    if (gki_cb.task_state[rtask].load() == TASK_DEAD) {
      gki_cb.task_evt[rtask] = 0;
      gki_cb.task_wait_mask[rtask] = 0;
      pthread_mutex_unlock(&gki_cb.evt_mutex[rtask]);
      return GKI_SHUTDOWN_EVT;
    }
  }
  UINT16 evt = gki_cb.task_evt[rtask];
  gki_cb.task_wait_mask[rtask] = 0;
  gki_cb.task_evt[rtask] &= ~flag;
  pthread_mutex_unlock(&gki_cb.evt_mutex[rtask]);
  return evt & flag;
}

UINT8 GKI_send_event(UINT8 task_id, UINT16 event) {
  if (task_id >= GKI_MAX_TASKS) return 1;
  pthread_mutex_lock(&gki_cb.evt_mutex[task_id]);
  gki_cb.task_evt[task_id] |= event;
  post_and_unlock(task_id);
  return 0;
}

UINT8 GKI_isend_event(UINT8 task_id, UINT16 event) {
  GKI_TRACE("GKI_isend_event %d %x", task_id, event);
  GKI_TRACE("GKI_isend_event %d %x done", task_id, event);
  return GKI_send_event(task_id, event);
}

void GKI_send_msg(UINT8 task_id, UINT8 mbox, void* msg) {
  if (task_id >= GKI_MAX_TASKS || mbox >= NUM_TASK_MBOX ||
      gki_cb.task_state[task_id].load() == TASK_DEAD) {
    GKI_exception(GKI_ERROR_SEND_MSG_BAD_DEST, "Sending to unknown dest");
    GKI_freebuf(msg);
    return;
  }
  if (gki_chk_buf_damage(msg)) {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Send - Buffer corrupted");
    return;
  }
  tGKI_BUF_HEADER* p_hdr = (tGKI_BUF_HEADER*)((UINT8*)msg - BUFFER_HDR_SIZE);
  // A mailbox has one reader, its task: it is guarded by that task's event
  // lock, so a post takes one lock and signals once, and never contends
  // for the global lock with unrelated buffer and queue work.
  pthread_mutex_lock(&gki_cb.evt_mutex[task_id]);
  if (p_hdr->status != BUF_STATUS_UNLINKED) {
    pthread_mutex_unlock(&gki_cb.evt_mutex[task_id]);
    GKI_exception(GKI_ERROR_SEND_MSG_BUF_LINKED, "Send - buffer linked");
    return;
  }
  p_hdr->p_next = nullptr;
  p_hdr->status = BUF_STATUS_QUEUED;
  p_hdr->task_id = task_id;
  if (gki_cb.mbox_first[task_id][mbox])
    gki_cb.mbox_last[task_id][mbox]->p_next = p_hdr;
  else
    __atomic_store_n(&gki_cb.mbox_first[task_id][mbox], p_hdr, __ATOMIC_RELEASE);
  gki_cb.mbox_last[task_id][mbox] = p_hdr;
  gki_cb.task_evt[task_id] |= TASK_MBOX_EVT_MASK(mbox);
  post_and_unlock(task_id);
}

void* GKI_read_mbox(UINT8 mbox) {
  UINT8 task_id = GKI_get_taskid();
  if (mbox >= NUM_TASK_MBOX || task_id >= GKI_MAX_TASKS) return nullptr;
  void* p_buf = nullptr;
  pthread_mutex_lock(&gki_cb.evt_mutex[task_id]);
  tGKI_BUF_HEADER* p_hdr = gki_cb.mbox_first[task_id][mbox];
  if (p_hdr) {
    __atomic_store_n(&gki_cb.mbox_first[task_id][mbox], p_hdr->p_next, __ATOMIC_RELEASE);
    p_hdr->p_next = nullptr;
    p_hdr->status = BUF_STATUS_UNLINKED;
    p_buf = (UINT8*)p_hdr + BUFFER_HDR_SIZE;
  }
  pthread_mutex_unlock(&gki_cb.evt_mutex[task_id]);
  return p_buf;
}

void GKI_delay(UINT32 timeout_ms) {
  struct timespec delay, rem;
  delay.tv_sec = timeout_ms / 1000;
  delay.tv_nsec = (long)(timeout_ms % 1000) * 1000000L;
  while (nanosleep(&delay, &rem) != 0 && errno == EINTR) delay = rem;
}

void GKI_disable(void) {
  pthread_mutex_lock(&gki_cb.GKI_mutex);
}
void GKI_enable(void) {
  pthread_mutex_unlock(&gki_cb.GKI_mutex);
}
void GKI_sched_lock(void) {
  GKI_TRACE("GKI_sched_lock");
}
void GKI_sched_unlock(void) {
  GKI_TRACE("GKI_sched_unlock");
}

void GKI_exit_task(UINT8 task_id) {
  if (task_id >= GKI_MAX_TASKS) return;
  GKI_disable();
  gki_cb.task_state[task_id].store(TASK_DEAD);
  // The event pair stays usable: a late sender must not touch a destroyed
  // mutex, and GKI_create_task initialises it again.
  pthread_mutex_destroy(&gki_cb.thread_mutex2[task_id]);
  pthread_cond_destroy(&gki_cb.thread_cond2[task_id]);
  GKI_enable();
  GKI_TRACE("GKI_exit_task %d done", task_id);
}

void GKI_stop(void) {
  for (int i = 0; i < GKI_MAX_TASKS; i++) {
    if (gki_cb.task_state[i].load() != TASK_DEAD) GKI_exit_task((UINT8)i);
  }
}

void GKI_shutdown(void) {
  pthread_t self = pthread_self();
  for (int task_id = GKI_MAX_TASKS - 1; task_id >= 0; task_id--) {
    if (gki_cb.task_state[task_id].load() == TASK_DEAD) continue;
    gki_cb.task_state[task_id].store(TASK_DEAD);
    pthread_mutex_lock(&gki_cb.evt_mutex[task_id]);
    gki_cb.task_evt[task_id] &= ~(TASK_MBOX_0_EVT_MASK | TASK_MBOX_1_EVT_MASK |
                                  TASK_MBOX_2_EVT_MASK | TASK_MBOX_3_EVT_MASK);
    pthread_mutex_unlock(&gki_cb.evt_mutex[task_id]);
    GKI_send_event((UINT8)task_id, GKI_SHUTDOWN_EVT);
    if (gki_cb.thread_valid[task_id].load()) {
      pthread_t tid = gki_cb.thread_id[task_id].load();
      if (!pthread_equal(tid, self)) {
        int result = pthread_join(tid, nullptr);
        if (result != 0)
          __android_log_print(ANDROID_LOG_ERROR, GKI_TAG, "pthread_join() FAILED: result: %d",
                              result);
      }
      gki_cb.thread_valid[task_id].store(false);
    }
    GKI_exit_task((UINT8)task_id);
  }
  // The global lock is left intact: the tick thread may still take it
  // until the process exits.
  if (gki_wake_lock_held.exchange(0)) {
    GKI_TRACE("GKI_shutdown :  release_wake_lock(%s)", GKI_WAKE_LOCK_NAME);
    release_wake_lock(GKI_WAKE_LOCK_NAME);
  }
}

void GKI_exception(UINT16 code, const char* msg) {
  if (!msg) msg = "";
  gki_cb.last_exception.store(code);
  gki_cb.exception_count.fetch_add(1);
  GKI_TRACE("GKI_exception(): Task State Table\n");
  for (int i = 0; i < GKI_MAX_TASKS; i++) {
    const char* name = gki_cb.task_name[i].load();
    GKI_TRACE("TASK ID [%d] task name [%s] state [%d]\n", i, name ? name : "",
              gki_cb.task_state[i].load());
  }
  GKI_TRACE("GKI_exception %d %s", code, msg);
  static const char kStars[] =
      "********************************************************************";
  GKI_TRACE("\n%s\n", kStars);
  GKI_TRACE("* GKI_exception(): %d %s\n", code, msg);
  GKI_TRACE("\n%s\n", kStars);
  GKI_TRACE("GKI_exception %d %s done", code, msg);
}

void* GKI_os_malloc(UINT32 size) {
  return malloc(size);
}
void GKI_os_free(void* p) {
  if (p) free(p);
}
