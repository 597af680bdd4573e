// OS layer internals: the control block gki_cb and helpers shared by the
// task, buffer and timer sources (and the layer's own tests).
#pragma once
#include <pthread.h>

#include <atomic>

#include "gki_api.h"

// Hidden header in front of every pool buffer. The platform's 4-byte
// pointer makes it 8 bytes there; here it is padded to keep the data area
// 8-byte aligned.
typedef struct tGKI_BUF_HEADER {
  struct tGKI_BUF_HEADER* p_next;
  UINT8 q_id;     // pool id
  UINT8 task_id;  // owner task; GKI_OWNER_FREE while free
  UINT8 status;   // BUF_STATUS_*
  UINT8 Type;
  UINT32 pad;
} tGKI_BUF_HEADER;
typedef tGKI_BUF_HEADER BUFFER_HDR_T;

#define BUFFER_HDR_SIZE ((UINT32)sizeof(tGKI_BUF_HEADER))
#define BUFFER_PADDING_SIZE ((UINT32)sizeof(UINT32))  // the trailer
#define GKI_BUF_MAGIC 0xDDBADDBAu
#define GKI_OWNER_FREE 0xF0
#define BUF_STATUS_FREE 0
#define BUF_STATUS_UNLINKED 1
#define BUF_STATUS_QUEUED 2
#define GKI_DEF_BUFPOOL_PERM_MASK 0xFFE0

typedef struct {
  tGKI_BUF_HEADER* p_first;
  tGKI_BUF_HEADER* p_last;
  UINT16 size;  // data size (multiple of 4)
  UINT16 total;
  UINT16 cur_cnt;  // in use
  UINT16 max_cnt;  // high-water mark
} FREE_QUEUE_T;

typedef struct {
  // Tasks.
  std::atomic<pthread_t> thread_id[GKI_MAX_TASKS];
  std::atomic<bool> thread_valid[GKI_MAX_TASKS];
  pthread_mutex_t evt_mutex[GKI_MAX_TASKS];
  // The event condition, as a futex word: bumped by every post, so a
  // waiter sleeps only while nothing came. A poster wakes the task only
  // when it sleeps (evt_sleeping), and clears that, so a burst of posts
  // makes one wake-up; no condition variable leaves the event lock marked
  // contended after each wake (an extra futex call per wake-up).
  std::atomic<UINT32> evt_seq[GKI_MAX_TASKS];
  std::atomic<UINT32> evt_sleeping[GKI_MAX_TASKS];
  pthread_mutex_t thread_mutex2[GKI_MAX_TASKS];  // unused second pair
  pthread_cond_t thread_cond2[GKI_MAX_TASKS];
  std::atomic<const char*> task_name[GKI_MAX_TASKS];  // any thread prints them
  std::atomic<UINT8> task_state[GKI_MAX_TASKS];
  UINT16 task_evt[GKI_MAX_TASKS];
  UINT16 task_wait_mask[GKI_MAX_TASKS];
  tGKI_BUF_HEADER* mbox_first[GKI_MAX_TASKS][NUM_TASK_MBOX];
  tGKI_BUF_HEADER* mbox_last[GKI_MAX_TASKS][NUM_TASK_MBOX];

  // Timers.
  std::atomic<UINT32> OSTicks;  // read by any task without the lock
  INT32 OSTicksTilExp;          // ticks until the next task-timer expiry
  INT32 OSNumOrigTicks;         // span of the current expiry period
  UINT32 OSWaitTmr[GKI_MAX_TASKS];
  INT32 OSTaskTmr[GKI_MAX_TASKS][GKI_MAX_TIMERS];
  INT32 OSTaskTmrR[GKI_MAX_TASKS][GKI_MAX_TIMERS];
  UINT32 ticks_to_stop;  // idle countdown; 0 = none
  UINT8 timer_nesting;   // update in progress
  TIMER_LIST_Q* timer_queues[GKI_MAX_TIMER_QUEUES];
  std::atomic<SYSTEM_TICK_CBACK*> p_tick_cb;  // set by the tick thread as it starts
  BOOLEAN system_tick_running;
  UINT32 tick_running;  // the tick thread sleeps while 0
  pthread_mutex_t tick_mutex;
  pthread_cond_t tick_cond;

  // Buffers.
  FREE_QUEUE_T freeq[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8* pool_start[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8* pool_end[GKI_NUM_TOTAL_BUF_POOLS];
  UINT16 pool_size[GKI_NUM_TOTAL_BUF_POOLS];  // stride
  BOOLEAN pool_mem_owned[GKI_NUM_TOTAL_BUF_POOLS];
  UINT16 pool_access_mask;
  UINT8 pool_list[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 curr_total_no_of_pools;
  void* p_user_mempool;
  // Futex word bumped by a free while a GKI_getpoolbuf_wait sleeps.
  std::atomic<UINT32> buf_free_seq;
  std::atomic<UINT32> buf_waiters;
  // Senders' shares of a pool (GKI_getpoolbuf_tx), under the global lock:
  // whether the pool has them, the highest limit a sender was refused at
  // since the last room event (0: none), and the task and event told.
  BOOLEAN tx_limited[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 tx_refused_pct[GKI_NUM_TOTAL_BUF_POOLS];
  UINT8 tx_room_task[GKI_NUM_TOTAL_BUF_POOLS];
  UINT16 tx_room_evt[GKI_NUM_TOTAL_BUF_POOLS];
  UINT16 tx_short_evt[GKI_NUM_TOTAL_BUF_POOLS];  // told at a refusal with none before
  // Buffers of a pool that only control takes may use (GKI_set_pool_reserve).
  UINT16 reserve[GKI_NUM_TOTAL_BUF_POOLS];

  // Global lock.
  pthread_mutex_t GKI_mutex;

  // Last misuse reported through GKI_exception.
  std::atomic<UINT16> last_exception;
  std::atomic<UINT32> exception_count;
} tGKI_CB;

extern tGKI_CB gki_cb;
extern std::atomic<int> gki_wake_lock_held;

void gki_buffer_init(void);
void gki_buffer_release_all(void);
void gki_timers_init(void);
void gki_system_tick_start_stop_cback(BOOLEAN start);
// Sleeps while *word is still seen (until the monotonic deadline when one
// is given); callers look again after any return.
void gki_futex_sleep(std::atomic<UINT32>* word, UINT32 seen, const struct timespec* deadline);
void gki_futex_wake_all(std::atomic<UINT32>* word);

// Test hook: the next n pool-memory allocations fail.
void gki_fail_next_pool_alloc(int n);
