// OS layer of kstd: tasks, events, mailboxes, the global lock, buffer pools,
// buffer queues, task timers, the tick and delta timer lists.
#pragma once
#include <atomic>

#include "bt_types.h"

// ---- Tasks ----
typedef UINT8 tGKI_TASK_ID;
#define GKI_MAX_TASKS 7
#define HCI_TASK 0
#define BTU_TASK 1
#define APPL_TASK 2
#define SBC_TASK 3
#define AVR_TASK 4
#define PBS_TASK 5
#define UIPC_TASK 6
#define GKI_INVALID_TASK 255  // caller is not a task
#define GKI_CALLING_TASK 7    // GKI_map_taskname: the calling task

#define TASK_DEAD 0
#define TASK_READY 1

typedef void (*TASKPTR)(UINT32 param);

// ---- Events (tGKI_EVENT_MASK) ----
typedef UINT16 tGKI_EVENT_MASK;
#define TASK_MBOX_0_EVT_MASK 0x0001
#define TASK_MBOX_1_EVT_MASK 0x0002
#define TASK_MBOX_2_EVT_MASK 0x0004
#define TASK_MBOX_3_EVT_MASK 0x0008
#define TIMER_0_EVT_MASK 0x0010
#define TIMER_1_EVT_MASK 0x0020
#define TIMER_2_EVT_MASK 0x0040
#define APPL_EVT_0 0x0100
#define APPL_EVT_1 0x0200
#define APPL_EVT_2 0x0400
#define APPL_EVT_3 0x0800
#define APPL_EVT_4 0x1000
#define APPL_EVT_5 0x2000
#define APPL_EVT_6 0x4000
#define EVENT_MASK(evt) ((UINT16)(0x0001 << (evt)))
#define TASK_MBOX_EVT_MASK(mbox) ((UINT16)(0x0001 << (mbox)))
#define GKI_SHUTDOWN_EVT 0x8000  // stop: leave the task loop
#define GKI_ALL_EVTS 0xFFFF

// ---- Mailboxes (tGKI_MAILBOX_ID) ----
typedef UINT8 tGKI_MAILBOX_ID;
#define NUM_TASK_MBOX 4
#define TASK_MBOX_0 0
#define TASK_MBOX_1 1
#define TASK_MBOX_2 2
#define TASK_MBOX_3 3

// ---- Task timers ----
#define GKI_MAX_TIMERS 3
#define TIMER_0 0
#define TIMER_1 1
#define TIMER_2 2
#define GKI_TICKS_PER_SEC 100  // one tick is 10 ms
#define GKI_MS_TO_TICKS(ms) ((ms) / 10)
#define GKI_SECS_TO_TICKS(s) ((s)*GKI_TICKS_PER_SEC)
#define GKI_TIMER_TICK_STOP_COUNT 10  // idle ticks before the tick stops
#define GKI_WAKE_LOCK_NAME "vltn_kstd"

// ---- Buffer pools (tGKI_POOL_ID) ----
typedef UINT8 tGKI_POOL_ID;
#define GKI_NUM_FIXED_BUF_POOLS 8
#define GKI_NUM_TOTAL_BUF_POOLS 9
#define GKI_POOL_ID_0 0
#define GKI_POOL_ID_1 1
#define GKI_POOL_ID_2 2
#define GKI_POOL_ID_3 3
#define GKI_POOL_ID_4 4
#define GKI_POOL_ID_5 5
#define GKI_POOL_ID_6 6
#define GKI_POOL_ID_7 7
#define GKI_POOL_ID_8 8
#define GKI_INVALID_POOL 0xFF
#define GKI_PUBLIC_POOL 0
#define GKI_RESTRICTED_POOL 1
#define GKI_BUF0_SIZE 64
#define GKI_BUF1_SIZE 288
#define GKI_BUF2_SIZE 660
#define GKI_BUF3_SIZE 4112
#define GKI_BUF4_SIZE 49152
#define GKI_BUF5_SIZE 748
#define GKI_BUF6_SIZE 268
#define GKI_BUF7_SIZE 9472
#define GKI_BUF0_MAX 48
#define GKI_BUF1_MAX 26
#define GKI_BUF2_MAX 45
#define GKI_BUF3_MAX 100
#define GKI_BUF4_MAX 20
#define GKI_BUF5_MAX 64
#define GKI_BUF6_MAX 60
#define GKI_BUF7_MAX 2
#define GKI_MAX_BUF_SIZE GKI_BUF4_SIZE
// Fixed uses of pools.
#define HCI_CMD_POOL_ID GKI_POOL_ID_2
#define HCI_EVT_POOL_ID GKI_POOL_ID_2
#define HCI_ACL_POOL_ID GKI_POOL_ID_3
#define HCI_SCO_POOL_ID GKI_POOL_ID_6

// Buffer queue: buffers linked through their hidden headers.
typedef struct {
  void* p_first;
  void* p_last;
  UINT16 count;
} tGKI_BUF_QUEUE;
typedef tGKI_BUF_QUEUE BUFFER_Q;

// ---- Timer lists ----
typedef void (*tGKI_TIMER_CBACK)(void* p_entry);

typedef struct tGKI_TIMER_ENTRY {
  struct tGKI_TIMER_ENTRY* p_next;
  struct tGKI_TIMER_ENTRY* p_prev;
  tGKI_TIMER_CBACK p_cback;  // for the list's owner; not called here
  INT32 ticks;  // after the previous entry; 0 expired; GKI_UNUSED_LIST_ENTRY not listed
  UINT32 param;
  UINT16 event;  // timer type chosen by the owner (tBTU_TIMER_TYPE)
  UINT8 in_use;
} tGKI_TIMER_ENTRY;
typedef tGKI_TIMER_ENTRY TIMER_LIST_ENT;

typedef struct {
  tGKI_TIMER_ENTRY* p_first;
  tGKI_TIMER_ENTRY* p_last;
  INT32 last_ticks;  // ticks from now until the last entry expires
} tGKI_TIMER_LIST;
typedef tGKI_TIMER_LIST TIMER_LIST_Q;

#define GKI_UNUSED_LIST_ENTRY ((INT32)0x80000000)
#define GKI_MAX_TIMER_QUEUES 3

typedef void(SYSTEM_TICK_CBACK)(BOOLEAN start);

// ---- Task management (tasks, events, mailboxes, global lock) ----
void GKI_init(void);
UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char* taskname, UINT16* stack,
                      UINT16 stacksize);
void GKI_run(void);
void GKI_stop(void);
void GKI_shutdown(void);
void GKI_exit_task(UINT8 task_id);
UINT8 GKI_get_taskid(void);
const char* GKI_map_taskname(UINT8 task_id);
UINT8 GKI_suspend_task(UINT8 task_id);
UINT8 GKI_resume_task(UINT8 task_id);
UINT16 GKI_wait(UINT16 flag, UINT32 timeout);
UINT8 GKI_send_event(UINT8 task_id, UINT16 event);
UINT8 GKI_isend_event(UINT8 task_id, UINT16 event);
void GKI_send_msg(UINT8 task_id, UINT8 mbox, void* msg);
void* GKI_read_mbox(UINT8 mbox);
void GKI_delay(UINT32 timeout_ms);
void GKI_disable(void);
void GKI_enable(void);
void GKI_sched_lock(void);
void GKI_sched_unlock(void);
void GKI_exception(UINT16 code, const char* msg);
void GKI_TRACE(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void* GKI_os_malloc(UINT32 size);
void GKI_os_free(void* p);

// ---- Buffers and queues ----
void* GKI_getbuf(UINT16 size);
void* GKI_getpoolbuf(UINT8 pool_id);
void* GKI_igetpoolbuf(UINT8 pool_id);
// GKI_getpoolbuf_ctrl (a receiver) that, while no buffer can be had, sleeps until one is
// freed. Null once *p_stop is set and GKI_wake_buf_waiters called.
void* GKI_getpoolbuf_wait(UINT8 pool_id, const std::atomic<bool>* p_stop);
void GKI_wake_buf_waiters(void);
// Pool 3 holds what is sent and every received ACL packet, which is lost
// when the pool is empty. Senders take their buffers through these, each at
// a limit: refused while the pool is more than that percentage used, as
// L2CAP passes over its channels. Buffers that wait for a further copy on
// their way down stop at a lower limit than the copies themselves, so the
// copies always find a buffer and the waiting ones drain. Once a sender
// was refused, the task named by GKI_set_pool_tx_room gets its event when
// the pool is back to GKI_TX_ROOM_MARGIN percent below the highest limit
// refused. Other pools have no such limits.
#define GKI_TX_UTIL_LIMIT 90         // copies that go straight down to the link
#define GKI_TX_QUEUED_UTIL_LIMIT 60  // buffers waiting for such a copy
#define GKI_TX_ROOM_MARGIN 10
void* GKI_getpoolbuf_tx(UINT8 pool_id, UINT8 limit_pct);
// A channel the peer holds back keeps what it took. So past
// GKI_TX_FAIR_UTIL_LIMIT a sender's channel that already holds its part
// (GKI_TX_FAIR_SHARE_PCT percent of the pool shared among the holders
// channels with buffers queued, at least one buffer) takes its next one at
// that limit, not at limit_pct: stalled channels cannot take the share of
// the others, and a lone channel keeps all it takes today. Returns the
// limit to take the buffer at.
#define GKI_TX_FAIR_UTIL_LIMIT 20
#define GKI_TX_FAIR_SHARE_PCT 15
UINT8 GKI_tx_fair_limit(UINT8 pool_id, UINT8 limit_pct, UINT16 held, UINT16 holders);
// Whether a sender may take a buffer of the pool now; false counts as a
// refusal, so the room event follows.
BOOLEAN GKI_pool_tx_ok(UINT8 pool_id, UINT8 limit_pct);
void GKI_set_pool_tx_room(UINT8 pool_id, UINT8 task_id, UINT16 event);
// The same task gets this event at a sender's first refusal since the last
// room event: the pool runs short, and buffers parked for a while (data
// held for a reader that stopped) should leave it.
void GKI_set_pool_tx_short(UINT8 pool_id, UINT16 event);
// Control (HCI commands and their copies, received HCI packets, work posted
// to the stack task, timer messages) keeps the last count buffers of a pool:
// the plain takes skip a pool that has no more free than that, the _ctrl
// takes may use them. Whatever data fills, control still finds a buffer.
void GKI_set_pool_reserve(UINT8 pool_id, UINT16 count);
void* GKI_getbuf_ctrl(UINT16 size);
void* GKI_getpoolbuf_ctrl(UINT8 pool_id);
void GKI_freebuf(void* p_buf);
UINT16 GKI_get_buf_size(void* p_buf);
BOOLEAN gki_chk_buf_damage(void* p_buf);
void GKI_change_buf_owner(void* p_buf, UINT8 task_id);
void* GKI_find_buf_start(void* p_user_area);
UINT16 GKI_poolcount(UINT8 pool_id);
UINT16 GKI_poolfreecount(UINT8 pool_id);
UINT16 GKI_get_pool_bufsize(UINT8 pool_id);
UINT16 GKI_poolutilization(UINT8 pool_id);
UINT8 GKI_set_pool_permission(UINT8 pool_id, UINT8 permission);
UINT8 GKI_create_pool(UINT16 size, UINT16 count, UINT8 permission, void* p_mem_pool);
void GKI_delete_pool(UINT8 pool_id);
void GKI_register_mempool(void* p_mem);

void GKI_init_q(BUFFER_Q* p_q);
void GKI_enqueue(BUFFER_Q* p_q, void* p_buf);
void GKI_enqueue_head(BUFFER_Q* p_q, void* p_buf);
void* GKI_dequeue(BUFFER_Q* p_q);
void* GKI_remove_from_queue(BUFFER_Q* p_q, void* p_buf);
void* GKI_getfirst(BUFFER_Q* p_q);
void* GKI_getnext(void* p_buf);
BOOLEAN GKI_queue_is_empty(BUFFER_Q* p_q);

// ---- Timers, tick and timer lists ----
void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous);
void GKI_stop_timer(UINT8 tnum);
UINT32 GKI_get_tick_count(void);
UINT32 GKI_get_os_tick_count(void);
INT32 GKI_ready_to_sleep(void);
BOOLEAN GKI_timer_queue_empty(void);
void GKI_timer_queue_register_callback(SYSTEM_TICK_CBACK* p_callback);
void GKI_timer_update(INT32 ticks_since_last_update);
void GKI_init_timer_list(TIMER_LIST_Q* p_timer_listq);
void GKI_init_timer_list_entry(TIMER_LIST_ENT* p_tle);
void GKI_add_to_timer_list(TIMER_LIST_Q* p_timer_listq, TIMER_LIST_ENT* p_tle);
void GKI_remove_from_timer_list(TIMER_LIST_Q* p_timer_listq, TIMER_LIST_ENT* p_tle);
void GKI_remove_block_from_timer_list(TIMER_LIST_Q* p_timer_listq, const void* p_block, UINT32 len);
UINT16 GKI_update_timer_list(TIMER_LIST_Q* p_timer_listq, INT32 num_units_since_last_update);
UINT32 GKI_get_remaining_ticks(TIMER_LIST_Q* p_timer_listq, TIMER_LIST_ENT* p_target_tle);
char* GKI_get_time_stamp(char* tbuf);

// GKI_exception codes.
#define GKI_ERROR_BUF_CORRUPTED 0xFFFF
#define GKI_ERROR_NOT_BUF_OWNER 0xFFFE
#define GKI_ERROR_FREEBUF_BAD_QID 0xFFFD
#define GKI_ERROR_FREEBUF_BUF_LINKED 0xFFFC
#define GKI_ERROR_SEND_MSG_BAD_DEST 0xFFFB
#define GKI_ERROR_SEND_MSG_BUF_LINKED 0xFFFA
#define GKI_ERROR_ENQUEUE_BUF_LINKED 0xFFF9
#define GKI_ERROR_DELETE_POOL_BAD_QID 0xFFF8
#define GKI_ERROR_BUF_SIZE_TOOBIG 0xFFF7
#define GKI_ERROR_BUF_SIZE_ZERO 0xFFF6
