// Task timers, the 10 ms tick and delta timer lists.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include "gki_int.h"
#include "plat_log.h"
#include "plat_wakelock.h"

std::atomic<int> gki_wake_lock_held{0};

// Trace level used by the tick's own scheduling messages: the application
// layer's level byte, set on other tasks while the tick starts.
extern std::atomic<UINT8> appl_trace_level;
static UINT8 tick_trace_level() {
  return appl_trace_level.load(std::memory_order_relaxed);
}

void gki_timers_init(void) {
  gki_cb.OSTicksTilExp = 0;
  gki_cb.OSNumOrigTicks = 0;
  memset(gki_cb.OSWaitTmr, 0, sizeof(gki_cb.OSWaitTmr));
  memset(gki_cb.OSTaskTmr, 0, sizeof(gki_cb.OSTaskTmr));
  memset(gki_cb.OSTaskTmrR, 0, sizeof(gki_cb.OSTaskTmrR));
  memset(gki_cb.timer_queues, 0, sizeof(gki_cb.timer_queues));
  gki_cb.ticks_to_stop = 0;
  gki_cb.timer_nesting = 0;
  gki_cb.p_tick_cb.store(nullptr);
  gki_cb.system_tick_running = FALSE;
}

static bool any_task_timer_running(void) {
  for (int t = 0; t < GKI_MAX_TASKS; t++)
    for (int i = 0; i < GKI_MAX_TIMERS; i++)
      if (gki_cb.OSTaskTmr[t][i] > 0) return true;
  return false;
}

void gki_system_tick_start_stop_cback(BOOLEAN start) {
  if (start) {
    acquire_wake_lock(PARTIAL_WAKE_LOCK, GKI_WAKE_LOCK_NAME);
    gki_wake_lock_held.store(1);
    pthread_mutex_lock(&gki_cb.tick_mutex);
    gki_cb.tick_running = 1;
    pthread_cond_signal(&gki_cb.tick_cond);
    pthread_mutex_unlock(&gki_cb.tick_mutex);
  } else {
    pthread_mutex_lock(&gki_cb.tick_mutex);
    gki_cb.tick_running = 0;
    pthread_mutex_unlock(&gki_cb.tick_mutex);
    release_wake_lock(GKI_WAKE_LOCK_NAME);
    gki_wake_lock_held.store(0);
  }
}

void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous) {
  UINT8 task_id = GKI_get_taskid();
  if (task_id >= GKI_MAX_TASKS) return;
  if (ticks <= 0) ticks = 1;
  INT32 orig_ticks = ticks;
  INT32 reload = is_continuous ? ticks : 0;

  GKI_disable();
  if (!any_task_timer_running()) {
    if (gki_cb.ticks_to_stop) {
      gki_cb.ticks_to_stop = 0;
    } else if (SYSTEM_TICK_CBACK* cb = gki_cb.p_tick_cb.load()) {
      gki_cb.system_tick_running = TRUE;
      cb(TRUE);
    }
  }
  // Charge the ticks already passed in this period, so that the tick's next
  // subtraction of the whole span leaves exactly the requested ticks.
  INT64 passed = (INT64)gki_cb.OSNumOrigTicks - gki_cb.OSTicksTilExp;
  INT64 v = (INT64)ticks + passed;
  ticks = v > 0x7FFFFFFF ? 0x7FFFFFFF : (INT32)v;
  if (tnum < GKI_MAX_TIMERS) {
    gki_cb.OSTaskTmr[task_id][tnum] = ticks;
    gki_cb.OSTaskTmrR[task_id][tnum] = reload;
  }
  if (orig_ticks < gki_cb.OSTicksTilExp || gki_cb.OSTicksTilExp <= 0) {
    gki_cb.OSNumOrigTicks = (gki_cb.OSNumOrigTicks - gki_cb.OSTicksTilExp) + orig_ticks;
    gki_cb.OSTicksTilExp = orig_ticks;
  }
  GKI_enable();
}

void GKI_stop_timer(UINT8 tnum) {
  UINT8 task_id = GKI_get_taskid();
  if (task_id >= GKI_MAX_TASKS) return;
  GKI_disable();
  if (tnum < GKI_MAX_TIMERS) {
    gki_cb.OSTaskTmr[task_id][tnum] = 0;
    gki_cb.OSTaskTmrR[task_id][tnum] = 0;
  }
  if (!any_task_timer_running() && gki_cb.p_tick_cb.load() && gki_cb.system_tick_running &&
      gki_cb.ticks_to_stop == 0) {
    gki_cb.ticks_to_stop = GKI_TIMER_TICK_STOP_COUNT;
  }
  GKI_enable();
}

UINT32 GKI_get_tick_count(void) {
  return gki_cb.OSTicks;
}
UINT32 GKI_get_os_tick_count(void) {
  return gki_cb.OSTicks;
}
INT32 GKI_ready_to_sleep(void) {
  return gki_cb.OSTicksTilExp;
}

BOOLEAN GKI_timer_queue_empty(void) {
  for (int i = 0; i < GKI_MAX_TIMER_QUEUES; i++)
    if (gki_cb.timer_queues[i]) return FALSE;
  return TRUE;
}

void GKI_timer_queue_register_callback(SYSTEM_TICK_CBACK* p_callback) {
  gki_cb.p_tick_cb.store(p_callback);
}

void GKI_timer_update(INT32 ticks_since_last_update) {
  GKI_disable();
  gki_cb.OSTicks += (UINT32)ticks_since_last_update;
  gki_cb.OSTicksTilExp -= ticks_since_last_update;
  if (gki_cb.timer_nesting) {
    GKI_enable();
    return;
  }
  gki_cb.timer_nesting = 1;

  if (gki_cb.ticks_to_stop) {
    if ((UINT32)ticks_since_last_update >= gki_cb.ticks_to_stop) {
      gki_cb.system_tick_running = FALSE;
      if (SYSTEM_TICK_CBACK* cb = gki_cb.p_tick_cb.load()) cb(FALSE);
      gki_cb.ticks_to_stop = 0;
      gki_cb.timer_nesting = 0;
      GKI_enable();
      return;
    }
    gki_cb.ticks_to_stop -= (UINT32)ticks_since_last_update;
  }

  if (gki_cb.OSTicksTilExp > 0) {
    gki_cb.timer_nesting = 0;
    GKI_enable();
    return;
  }
  gki_cb.OSNumOrigTicks -= gki_cb.OSTicksTilExp;

  INT32 next_expiration = 0x7FFFFFFF;
  for (int task_id = 0; task_id < GKI_MAX_TASKS; task_id++) {
    if (gki_cb.OSWaitTmr[task_id] > 0) {
      INT64 w = (INT64)gki_cb.OSWaitTmr[task_id] - gki_cb.OSNumOrigTicks;
      gki_cb.OSWaitTmr[task_id] = w > 0 ? (UINT32)w : 0;
      if (w <= 0) gki_cb.task_state[task_id].store(TASK_READY);
    }
    for (int t = 0; t < GKI_MAX_TIMERS; t++) {
      if (gki_cb.OSTaskTmr[task_id][t] <= 0) continue;
      gki_cb.OSTaskTmr[task_id][t] -= gki_cb.OSNumOrigTicks;
      if (gki_cb.OSTaskTmr[task_id][t] <= 0) {
        gki_cb.OSTaskTmr[task_id][t] = gki_cb.OSTaskTmrR[task_id][t];
        GKI_send_event((UINT8)task_id, (UINT16)(TIMER_0_EVT_MASK << t));
      }
      if (gki_cb.OSTaskTmr[task_id][t] > 0 && gki_cb.OSTaskTmr[task_id][t] < next_expiration)
        next_expiration = gki_cb.OSTaskTmr[task_id][t];
    }
  }
  if (next_expiration < 0x7FFFFFFF) {
    gki_cb.OSTicksTilExp = gki_cb.OSNumOrigTicks = next_expiration;
  } else {
    gki_cb.OSTicksTilExp = gki_cb.OSNumOrigTicks = 0;
  }
  gki_cb.timer_nesting = 0;
  GKI_enable();
}

static void gki_set_timer_scheduling(void) {
  pid_t main_pid = getpid();
  int policy = sched_getscheduler(main_pid);
  if (policy == -1) {
    if (tick_trace_level() >= 2)
      __android_log_print(ANDROID_LOG_WARN, "GKI_LINUX", "getscheduler failed: %d", errno);
    return;
  }
  if (tick_trace_level() >= 2)
    __android_log_print(ANDROID_LOG_WARN, "GKI_LINUX",
                        "gki_set_timer_scheduling(()::scheduler current policy: %d", policy);
  struct sched_param param;
  memset(&param, 0, sizeof(param));
  param.sched_priority = 12;
  if (sched_setscheduler(main_pid, SCHED_FIFO, &param) != 0 && tick_trace_level() >= 2)
    __android_log_print(ANDROID_LOG_WARN, "GKI_LINUX", "sched_setscheduler() failed with error: %d",
                        errno);
}

void GKI_run(void) {
  gki_set_timer_scheduling();
  GKI_timer_queue_register_callback(gki_system_tick_start_stop_cback);
  if (tick_trace_level() >= 5)
    __android_log_print(ANDROID_LOG_DEBUG, "GKI_LINUX",
                        "GKI_run(): Start/Stop GKI_timer_update_registered!");
  GKI_TRACE("GKI_run ");
  for (;;) {
    GKI_delay(10);
    GKI_timer_update(1);
    pthread_mutex_lock(&gki_cb.tick_mutex);
    while (gki_cb.tick_running == 0) pthread_cond_wait(&gki_cb.tick_cond, &gki_cb.tick_mutex);
    pthread_mutex_unlock(&gki_cb.tick_mutex);
  }
}

// ---- Timer lists ----

void GKI_init_timer_list(TIMER_LIST_Q* p_timer_listq) {
  p_timer_listq->p_first = nullptr;
  p_timer_listq->p_last = nullptr;
  p_timer_listq->last_ticks = 0;
}

void GKI_init_timer_list_entry(TIMER_LIST_ENT* p_tle) {
  p_tle->p_next = nullptr;
  p_tle->p_prev = nullptr;
  p_tle->ticks = GKI_UNUSED_LIST_ENTRY;
  p_tle->in_use = FALSE;
}

void GKI_add_to_timer_list(TIMER_LIST_Q* p_timer_listq, TIMER_LIST_ENT* p_tle) {
  if (p_tle->ticks < 0) return;
  if (p_tle->ticks >= p_timer_listq->last_ticks) {
    if (p_timer_listq->p_first == nullptr) {
      p_timer_listq->p_first = p_tle;
      p_tle->p_prev = nullptr;
    } else {
      p_timer_listq->p_last->p_next = p_tle;
      p_tle->p_prev = p_timer_listq->p_last;
    }
    p_tle->p_next = nullptr;
    p_timer_listq->p_last = p_tle;
    INT32 timeout = p_tle->ticks;
    p_tle->ticks -= p_timer_listq->last_ticks;
    p_timer_listq->last_ticks = timeout;
  } else {
    TIMER_LIST_ENT* p_temp = p_timer_listq->p_first;
    while (p_tle->ticks > p_temp->ticks) {
      if (p_temp->ticks > 0) p_tle->ticks -= p_temp->ticks;
      p_temp = p_temp->p_next;
    }
    if (p_temp == p_timer_listq->p_first) {
      p_tle->p_next = p_timer_listq->p_first;
      p_timer_listq->p_first->p_prev = p_tle;
      p_tle->p_prev = nullptr;
      p_timer_listq->p_first = p_tle;
    } else {
      p_temp->p_prev->p_next = p_tle;
      p_tle->p_prev = p_temp->p_prev;
      p_temp->p_prev = p_tle;
      p_tle->p_next = p_temp;
    }
    p_temp->ticks -= p_tle->ticks;
  }
  p_tle->in_use = TRUE;
  for (int i = 0; i < GKI_MAX_TIMER_QUEUES; i++)
    if (gki_cb.timer_queues[i] == p_timer_listq) return;
  for (int i = 0; i < GKI_MAX_TIMER_QUEUES; i++) {
    if (gki_cb.timer_queues[i] == nullptr) {
      gki_cb.timer_queues[i] = p_timer_listq;
      return;
    }
  }
}

void GKI_remove_from_timer_list(TIMER_LIST_Q* p_timer_listq, TIMER_LIST_ENT* p_tle) {
  if (p_tle == nullptr || !p_tle->in_use || p_timer_listq->p_first == nullptr) return;
  if (p_tle->p_next != nullptr)
    p_tle->p_next->ticks += p_tle->ticks;
  else
    p_timer_listq->last_ticks -= p_tle->ticks;

  if (p_timer_listq->p_first == p_tle) {
    p_timer_listq->p_first = p_tle->p_next;
    if (p_timer_listq->p_first != nullptr) p_timer_listq->p_first->p_prev = nullptr;
    if (p_timer_listq->p_last == p_tle) p_timer_listq->p_last = nullptr;
  } else if (p_timer_listq->p_last == p_tle) {
    p_timer_listq->p_last = p_tle->p_prev;
    if (p_timer_listq->p_last != nullptr) p_timer_listq->p_last->p_next = nullptr;
  } else {
    if (p_tle->p_next != nullptr && p_tle->p_next->p_prev == p_tle)
      p_tle->p_next->p_prev = p_tle->p_prev;
    else
      return;
    if (p_tle->p_prev != nullptr && p_tle->p_prev->p_next == p_tle)
      p_tle->p_prev->p_next = p_tle->p_next;
    else
      return;
  }
  p_tle->p_next = p_tle->p_prev = nullptr;
  p_tle->ticks = GKI_UNUSED_LIST_ENTRY;
  p_tle->in_use = FALSE;
  if (p_timer_listq->p_first == nullptr) {
    for (int i = 0; i < GKI_MAX_TIMER_QUEUES; i++)
      if (gki_cb.timer_queues[i] == p_timer_listq) gki_cb.timer_queues[i] = nullptr;
  }
}

// Takes out every entry that lives inside [p_block, p_block + len): the block
// is about to be cleared or freed, and a wiped entry left linked breaks the list.
void GKI_remove_block_from_timer_list(TIMER_LIST_Q* p_timer_listq, const void* p_block,
                                      UINT32 len) {
  const UINT8* lo = (const UINT8*)p_block;
  const UINT8* hi = lo + len;
  TIMER_LIST_ENT* p_tle = p_timer_listq->p_first;
  while (p_tle) {
    TIMER_LIST_ENT* p_next = p_tle->p_next;
    if ((const UINT8*)p_tle >= lo && (const UINT8*)p_tle < hi)
      GKI_remove_from_timer_list(p_timer_listq, p_tle);
    p_tle = p_next;
  }
}

UINT16 GKI_update_timer_list(TIMER_LIST_Q* p_timer_listq, INT32 num_units_since_last_update) {
  UINT16 num_time_out = 0;
  TIMER_LIST_ENT* p_tle = p_timer_listq->p_first;
  while (p_tle && p_tle->ticks <= 0) {
    num_time_out++;
    p_tle = p_tle->p_next;
  }
  INT32 rem_ticks = num_units_since_last_update;
  while (p_tle && rem_ticks > 0) {
    INT32 temp_ticks = p_tle->ticks;
    p_tle->ticks -= rem_ticks;
    if (p_tle->ticks <= 0) {
      p_tle->ticks = 0;
      num_time_out++;
    }
    rem_ticks -= temp_ticks;
    p_tle = p_tle->p_next;
  }
  // Entries due at the same time as the last one counted (delta 0) are
  // due now too; leaving them would delay them by a whole period.
  if (num_time_out > 0) {
    while (p_tle && p_tle->ticks <= 0) {
      num_time_out++;
      p_tle = p_tle->p_next;
    }
  }
  if (p_timer_listq->last_ticks > 0) {
    p_timer_listq->last_ticks -= num_units_since_last_update;
    if (p_timer_listq->last_ticks < 0) p_timer_listq->last_ticks = 0;
  }
  return num_time_out;
}

UINT32 GKI_get_remaining_ticks(TIMER_LIST_Q* p_timer_listq, TIMER_LIST_ENT* p_target_tle) {
  if (!p_target_tle->in_use) {
    GKI_TRACE("GKI_get_remaining_ticks: timer entry is not active");
    return 0;
  }
  UINT32 rem_ticks = 0;
  for (TIMER_LIST_ENT* p = p_timer_listq->p_first; p; p = p->p_next) {
    if (p->ticks > 0) rem_ticks += (UINT32)p->ticks;
    if (p == p_target_tle) return rem_ticks;
  }
  GKI_TRACE("GKI_get_remaining_ticks: No timer entry in the list");
  return 0;
}

char* GKI_get_time_stamp(char* tbuf) {
  struct tms t;
  clock_t now = times(&t);
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  UINT64 hundredths = (UINT64)(UINT32)now * 100u / (UINT64)hz;
  gki_cb.OSTicks = (UINT32)hundredths;
  UINT64 s = hundredths / 100, m = s / 60, h = m / 60;
  snprintf(tbuf, 13, "%02u:%02u:%02u:%02u:", (unsigned)(h % 100), (unsigned)(m % 60),
           (unsigned)(s % 60), (unsigned)(hundredths % 100));
  return tbuf;
}
