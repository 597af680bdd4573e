// Buffer pools, buffers and buffer queues.
#include <stdio.h>
#include <string.h>

#include "gki_int.h"

static const UINT16 kPoolSize[GKI_NUM_FIXED_BUF_POOLS] = {
    GKI_BUF0_SIZE, GKI_BUF1_SIZE, GKI_BUF2_SIZE, GKI_BUF3_SIZE,
    GKI_BUF4_SIZE, GKI_BUF5_SIZE, GKI_BUF6_SIZE, GKI_BUF7_SIZE};
static const UINT16 kPoolMax[GKI_NUM_FIXED_BUF_POOLS] = {GKI_BUF0_MAX, GKI_BUF1_MAX, GKI_BUF2_MAX,
                                                         GKI_BUF3_MAX, GKI_BUF4_MAX, GKI_BUF5_MAX,
                                                         GKI_BUF6_MAX, GKI_BUF7_MAX};

static int fail_next_pool_alloc;
void gki_fail_next_pool_alloc(int n) {
  fail_next_pool_alloc = n;
}

static inline tGKI_BUF_HEADER* buf_hdr(void* p_buf) {
  return (tGKI_BUF_HEADER*)((UINT8*)p_buf - BUFFER_HDR_SIZE);
}
static inline void* buf_data(tGKI_BUF_HEADER* p_hdr) {
  return (UINT8*)p_hdr + BUFFER_HDR_SIZE;
}

static UINT16 align4(UINT16 size) {
  return (UINT16)((size + 3) & ~3);
}
// Keeps every data area 8-byte aligned; the trailer still sits right after
// the data.
static UINT32 stride_of(UINT16 size) {
  return (align4(size) + BUFFER_HDR_SIZE + BUFFER_PADDING_SIZE + 7u) & ~7u;
}

static void gki_init_free_queue(UINT8 id, UINT16 size, UINT16 total, UINT8* p_mem) {
  FREE_QUEUE_T* q = &gki_cb.freeq[id];
  UINT32 stride = stride_of(size);
  q->size = align4(size);
  q->total = total;
  q->cur_cnt = 0;
  q->max_cnt = 0;
  gki_cb.pool_size[id] = (UINT16)stride;
  q->p_first = q->p_last = nullptr;
  if (!p_mem) return;
  // Other threads look buffers up by address without the lock: the end is
  // published before the start.
  __atomic_store_n(&gki_cb.pool_end[id], p_mem + stride * total, __ATOMIC_RELAXED);
  __atomic_store_n(&gki_cb.pool_start[id], p_mem, __ATOMIC_RELEASE);
  tGKI_BUF_HEADER* prev = nullptr;
  for (UINT16 i = 0; i < total; i++) {
    tGKI_BUF_HEADER* h = (tGKI_BUF_HEADER*)(p_mem + stride * i);
    memset(h, 0, BUFFER_HDR_SIZE);
    h->q_id = id;
    h->task_id = GKI_OWNER_FREE;
    h->status = BUF_STATUS_FREE;
    UINT32 magic = GKI_BUF_MAGIC;
    memcpy((UINT8*)buf_data(h) + q->size, &magic, sizeof(magic));
    if (prev)
      prev->p_next = h;
    else
      q->p_first = h;
    prev = h;
  }
  q->p_last = prev;
}

// Takes a pool's memory on its first use. Called under the global lock.
static bool gki_alloc_free_queue(UINT8 id) {
  FREE_QUEUE_T* q = &gki_cb.freeq[id];
  printf("\ngki_alloc_free_queue in, id:%d \n", id);
  if (q->p_first != nullptr || gki_cb.pool_start[id] != nullptr) {
    printf("\ngki_alloc_free_queue out failed, id:%d\n", id);
    return false;
  }
  UINT8* p_mem = nullptr;
  if (fail_next_pool_alloc > 0)
    fail_next_pool_alloc--;
  else
    p_mem = (UINT8*)GKI_os_malloc(stride_of(q->size) * q->total);
  if (!p_mem) {
    GKI_exception(GKI_ERROR_BUF_SIZE_TOOBIG, "gki_alloc_free_queue: Not enough memory");
    printf("\ngki_alloc_free_queue out failed, id:%d\n", id);
    return false;
  }
  printf("\ngki_alloc_free_queue calling  gki_init_free_queue, id:%d  size:%d, totol:%d\n", id,
         q->size, q->total);
  gki_init_free_queue(id, q->size, q->total, p_mem);
  gki_cb.pool_mem_owned[id] = true;
  printf("\ngki_alloc_free_queue ret OK, id:%d  size:%d, totol:%d\n", id, q->size, q->total);
  return true;
}

void gki_buffer_release_all(void) {
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) {
    if (gki_cb.pool_mem_owned[i]) GKI_os_free(gki_cb.pool_start[i]);
    gki_cb.pool_mem_owned[i] = false;
    gki_cb.pool_start[i] = gki_cb.pool_end[i] = nullptr;
  }
}

void gki_buffer_init(void) {
  memset(gki_cb.freeq, 0, sizeof(gki_cb.freeq));
  memset(gki_cb.pool_size, 0, sizeof(gki_cb.pool_size));
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) {
    gki_cb.pool_start[i] = gki_cb.pool_end[i] = nullptr;
    gki_cb.pool_mem_owned[i] = false;
    gki_cb.pool_list[i] = 0;
  }
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++) {
    gki_init_free_queue(i, kPoolSize[i], kPoolMax[i], nullptr);
    gki_cb.pool_list[i] = i;
  }
  gki_cb.curr_total_no_of_pools = GKI_NUM_FIXED_BUF_POOLS;
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) {
    gki_cb.tx_limited[i] = FALSE;
    gki_cb.tx_refused_pct[i] = 0;
    gki_cb.tx_room_task[i] = GKI_INVALID_TASK;
    gki_cb.tx_room_evt[i] = 0;
    gki_cb.tx_short_evt[i] = 0;
    gki_cb.reserve[i] = 0;
  }
  gki_cb.tx_limited[HCI_ACL_POOL_ID] = TRUE;
  gki_cb.pool_access_mask = GKI_DEF_BUFPOOL_PERM_MASK;
  gki_cb.p_user_mempool = nullptr;
}

// Takes the first free buffer of pool id; the global lock is held.
static void* take_from_pool(UINT8 id) {
  FREE_QUEUE_T* q = &gki_cb.freeq[id];
  tGKI_BUF_HEADER* h = q->p_first;
  q->p_first = h->p_next;
  if (!q->p_first) q->p_last = nullptr;
  // Stored atomically: the counters are read without the lock.
  UINT16 n = (UINT16)(q->cur_cnt + 1);
  __atomic_store_n(&q->cur_cnt, n, __ATOMIC_RELAXED);
  if (n > q->max_cnt) q->max_cnt = n;
  return h;
}

static void* finish_take(tGKI_BUF_HEADER* h) {
  h->task_id = GKI_get_taskid();
  h->status = BUF_STATUS_UNLINKED;
  h->Type = 0;
  h->p_next = nullptr;
  return buf_data(h);
}

// Whether a take of the given class finds a buffer it may use in pool id
// (memory not yet taken counts as free); the global lock is held.
static bool pool_has_room(UINT8 id, bool ctrl) {
  const FREE_QUEUE_T* q = &gki_cb.freeq[id];
  UINT32 keep = ctrl ? 0u : gki_cb.reserve[id];
  return (UINT32)q->cur_cnt + keep < q->total;
}

static void* getbuf(UINT16 size, bool ctrl) {
  if (size == 0) {
    GKI_exception(GKI_ERROR_BUF_SIZE_ZERO, "getbuf: Size is zero");
    return nullptr;
  }
  UINT8 i;
  for (i = 0; i < gki_cb.curr_total_no_of_pools; i++) {
    if (size <= gki_cb.freeq[gki_cb.pool_list[i]].size) break;
  }
  if (i == gki_cb.curr_total_no_of_pools) {
    GKI_exception(GKI_ERROR_BUF_SIZE_TOOBIG, "getbuf: Size is too big");
    return nullptr;
  }
  GKI_disable();
  for (; i < gki_cb.curr_total_no_of_pools; i++) {
    UINT8 id = gki_cb.pool_list[i];
    if ((1u << id) & gki_cb.pool_access_mask) continue;
    FREE_QUEUE_T* q = &gki_cb.freeq[id];
    if (!pool_has_room(id, ctrl)) continue;
    if (q->p_first == nullptr && !gki_alloc_free_queue(id)) {
      GKI_enable();
      return nullptr;
    }
    if (q->p_first == nullptr) continue;
    tGKI_BUF_HEADER* h = (tGKI_BUF_HEADER*)take_from_pool(id);
    GKI_enable();
    return finish_take(h);
  }
  GKI_enable();
  return nullptr;
}

static void* getpoolbuf(UINT8 pool_id, bool ctrl) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return nullptr;
  GKI_disable();
  FREE_QUEUE_T* q = &gki_cb.freeq[pool_id];
  if (!pool_has_room(pool_id, ctrl)) {
    GKI_enable();
    return getbuf(q->size, ctrl);
  }
  if (q->p_first == nullptr && !gki_alloc_free_queue(pool_id)) {
    GKI_enable();
    return nullptr;
  }
  if (q->p_first == nullptr) {
    GKI_enable();
    return nullptr;
  }
  tGKI_BUF_HEADER* h = (tGKI_BUF_HEADER*)take_from_pool(pool_id);
  GKI_enable();
  return finish_take(h);
}

void* GKI_getbuf(UINT16 size) {
  return getbuf(size, false);
}

void* GKI_getpoolbuf(UINT8 pool_id) {
  return getpoolbuf(pool_id, false);
}

void* GKI_getbuf_ctrl(UINT16 size) {
  return getbuf(size, true);
}

void* GKI_getpoolbuf_ctrl(UINT8 pool_id) {
  return getpoolbuf(pool_id, true);
}

void GKI_set_pool_reserve(UINT8 pool_id, UINT16 count) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return;
  GKI_disable();
  gki_cb.reserve[pool_id] = count;
  GKI_enable();
}

void* GKI_igetpoolbuf(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return nullptr;
  FREE_QUEUE_T* q = &gki_cb.freeq[pool_id];
  if (!pool_has_room(pool_id, false) || q->p_first == nullptr) return nullptr;
  return finish_take((tGKI_BUF_HEADER*)take_from_pool(pool_id));
}

// The pool whose memory holds the address, or GKI_INVALID_POOL.
static UINT8 pool_of(const void* p) {
  const UINT8* a = (const UINT8*)p;
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) {
    const UINT8* start = __atomic_load_n(&gki_cb.pool_start[i], __ATOMIC_ACQUIRE);
    if (start && a > start && a < __atomic_load_n(&gki_cb.pool_end[i], __ATOMIC_RELAXED)) return i;
  }
  return GKI_INVALID_POOL;
}

// True when p_buf is the data area of a buffer in pool memory. Pointers
// that are not checked here would have their header read from memory that
// is not ours.
static bool is_pool_buffer(void* p_buf) {
  UINT8 id = pool_of(p_buf);
  if (id == GKI_INVALID_POOL) return false;
  size_t off = (size_t)((UINT8*)p_buf - gki_cb.pool_start[id]);
  return off % gki_cb.pool_size[id] == BUFFER_HDR_SIZE;
}

UINT16 GKI_get_buf_size(void* p_buf) {
  if (!p_buf || !is_pool_buffer(p_buf)) return 0;
  tGKI_BUF_HEADER* h = buf_hdr(p_buf);
  if (((uintptr_t)h & 1) || h->q_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
  return gki_cb.freeq[h->q_id].size;
}

BOOLEAN gki_chk_buf_damage(void* p_buf) {
  UINT16 size = GKI_get_buf_size(p_buf);
  if (size == 0) return TRUE;
  const UINT8* p = (const UINT8*)p_buf + size;
  if ((uintptr_t)p & 1) return TRUE;
  UINT32 magic;
  memcpy(&magic, p, sizeof(magic));
  return magic != GKI_BUF_MAGIC;
}

void GKI_change_buf_owner(void* p_buf, UINT8 task_id) {
  if (!is_pool_buffer(p_buf)) return;
  buf_hdr(p_buf)->task_id = task_id;
}

void* GKI_find_buf_start(void* p_user_area) {
  UINT8 id = pool_of(p_user_area);
  if (id == GKI_INVALID_POOL) {
    GKI_exception(GKI_ERROR_BUF_SIZE_ZERO, "GKI_get_buf_start:: bad addr");
    return nullptr;
  }
  size_t stride = gki_cb.pool_size[id];
  size_t off = (size_t)((UINT8*)p_user_area - gki_cb.pool_start[id]);
  return gki_cb.pool_start[id] + stride * (off / stride) + BUFFER_HDR_SIZE;
}

void GKI_freebuf(void* p_buf) {
  if (!p_buf || gki_chk_buf_damage(p_buf)) {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Free - Buf Corrupted");
    return;
  }
  tGKI_BUF_HEADER* h = buf_hdr(p_buf);
  GKI_disable();
  if (h->status != BUF_STATUS_UNLINKED) {
    GKI_enable();
    GKI_exception(GKI_ERROR_FREEBUF_BUF_LINKED, "Freeing Linked Buf");
    return;
  }
  if (h->q_id >= GKI_NUM_TOTAL_BUF_POOLS) {
    GKI_enable();
    GKI_exception(GKI_ERROR_FREEBUF_BAD_QID, "Bad Buf QId");
    return;
  }
  FREE_QUEUE_T* q = &gki_cb.freeq[h->q_id];
  h->p_next = nullptr;
  h->task_id = GKI_OWNER_FREE;
  h->status = BUF_STATUS_FREE;
  if (q->p_first)
    q->p_last->p_next = h;
  else
    q->p_first = h;
  q->p_last = h;
  if (q->cur_cnt > 0) __atomic_store_n(&q->cur_cnt, (UINT16)(q->cur_cnt - 1), __ATOMIC_RELAXED);
  // Read under the lock: a waiter counts itself before it looks at the
  // pools, so either it finds this buffer or it is told of it.
  bool waiters = gki_cb.buf_waiters.load() != 0;
  if (waiters) gki_cb.buf_free_seq.fetch_add(1);
  UINT8 id = h->q_id, room_task = GKI_INVALID_TASK;
  UINT16 room_evt = 0;
  UINT8 refused = gki_cb.tx_refused_pct[id];
  if (refused && (UINT32)q->cur_cnt * 100u <= (UINT32)(refused - GKI_TX_ROOM_MARGIN) * q->total) {
    gki_cb.tx_refused_pct[id] = 0;
    room_task = gki_cb.tx_room_task[id];
    room_evt = gki_cb.tx_room_evt[id];
  }
  GKI_enable();
  if (waiters) gki_futex_wake_all(&gki_cb.buf_free_seq);
  if (room_task != GKI_INVALID_TASK && room_evt) GKI_send_event(room_task, room_evt);
}

// Called under the global lock. The first refusal since the last room
// event names the event that says the pool runs short (0: none).
static BOOLEAN tx_ok_locked(UINT8 pool_id, UINT8 limit_pct, UINT16* p_short_evt) {
  const FREE_QUEUE_T* q = &gki_cb.freeq[pool_id];
  if (!gki_cb.tx_limited[pool_id] || (UINT32)q->cur_cnt * 100u <= (UINT32)limit_pct * q->total)
    return TRUE;
  if (gki_cb.tx_refused_pct[pool_id] == 0) *p_short_evt = gki_cb.tx_short_evt[pool_id];
  if (limit_pct > gki_cb.tx_refused_pct[pool_id]) gki_cb.tx_refused_pct[pool_id] = limit_pct;
  return FALSE;
}

static void tell_short(UINT8 pool_id, UINT16 short_evt) {
  UINT8 task = gki_cb.tx_room_task[pool_id];
  if (short_evt && task != GKI_INVALID_TASK) GKI_send_event(task, short_evt);
}

BOOLEAN GKI_pool_tx_ok(UINT8 pool_id, UINT8 limit_pct) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS || limit_pct <= GKI_TX_ROOM_MARGIN) return FALSE;
  UINT16 short_evt = 0;
  GKI_disable();
  BOOLEAN ok = tx_ok_locked(pool_id, limit_pct, &short_evt);
  GKI_enable();
  tell_short(pool_id, short_evt);
  return ok;
}

void* GKI_getpoolbuf_tx(UINT8 pool_id, UINT8 limit_pct) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS || limit_pct <= GKI_TX_ROOM_MARGIN) return nullptr;
  // The check and the take under one hold of the lock: a free between them
  // could otherwise miss the refusal and never tell of room.
  UINT16 short_evt = 0;
  GKI_disable();
  void* p = tx_ok_locked(pool_id, limit_pct, &short_evt) ? GKI_getpoolbuf(pool_id) : nullptr;
  GKI_enable();
  tell_short(pool_id, short_evt);
  return p;
}

UINT8 GKI_tx_fair_limit(UINT8 pool_id, UINT8 limit_pct, UINT16 held, UINT16 holders) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS || limit_pct <= GKI_TX_FAIR_UTIL_LIMIT) return limit_pct;
  UINT32 part =
      (UINT32)gki_cb.freeq[pool_id].total * GKI_TX_FAIR_SHARE_PCT / 100u / (holders ? holders : 1u);
  if (part < 1) part = 1;
  return held >= part ? (UINT8)GKI_TX_FAIR_UTIL_LIMIT : limit_pct;
}

void GKI_set_pool_tx_short(UINT8 pool_id, UINT16 event) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return;
  GKI_disable();
  gki_cb.tx_short_evt[pool_id] = event;
  GKI_enable();
}

void GKI_set_pool_tx_room(UINT8 pool_id, UINT8 task_id, UINT16 event) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return;
  GKI_disable();
  gki_cb.tx_room_task[pool_id] = task_id;
  gki_cb.tx_room_evt[pool_id] = event;
  GKI_enable();
}

void* GKI_getpoolbuf_wait(UINT8 pool_id, const std::atomic<bool>* p_stop) {
  gki_cb.buf_waiters.fetch_add(1);
  void* p;
  for (;;) {
    UINT32 seen = gki_cb.buf_free_seq.load();
    p = GKI_getpoolbuf_ctrl(pool_id);
    if (p || (p_stop && p_stop->load())) break;
    gki_futex_sleep(&gki_cb.buf_free_seq, seen, nullptr);
  }
  gki_cb.buf_waiters.fetch_sub(1);
  return p;
}

void GKI_wake_buf_waiters(void) {
  gki_cb.buf_free_seq.fetch_add(1);
  gki_futex_wake_all(&gki_cb.buf_free_seq);
}

UINT16 GKI_poolcount(UINT8 pool_id) {
  return pool_id < GKI_NUM_TOTAL_BUF_POOLS ? gki_cb.freeq[pool_id].total : 0;
}

UINT16 GKI_poolfreecount(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
  return (UINT16)(gki_cb.freeq[pool_id].total -
                  __atomic_load_n(&gki_cb.freeq[pool_id].cur_cnt, __ATOMIC_RELAXED));
}

UINT16 GKI_get_pool_bufsize(UINT8 pool_id) {
  return pool_id < GKI_NUM_TOTAL_BUF_POOLS ? gki_cb.freeq[pool_id].size : 0;
}

UINT16 GKI_poolutilization(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS || gki_cb.freeq[pool_id].total == 0) return 100;
  return (UINT16)(__atomic_load_n(&gki_cb.freeq[pool_id].cur_cnt, __ATOMIC_RELAXED) * 100u /
                  gki_cb.freeq[pool_id].total);
}

UINT8 GKI_set_pool_permission(UINT8 pool_id, UINT8 permission) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return GKI_INVALID_POOL;
  if (permission == GKI_RESTRICTED_POOL)
    gki_cb.pool_access_mask = (UINT16)(gki_cb.pool_access_mask | (1u << pool_id));
  else
    gki_cb.pool_access_mask = (UINT16)(gki_cb.pool_access_mask & ~(1u << pool_id));
  return 0;
}

UINT8 GKI_create_pool(UINT16 size, UINT16 count, UINT8 permission, void* p_mem_pool) {
  if (size > 0xFFF3) return GKI_INVALID_POOL;
  GKI_disable();
  UINT8 id;
  for (id = 0; id < GKI_NUM_TOTAL_BUF_POOLS; id++)
    if (gki_cb.freeq[id].size == 0) break;
  if (id == GKI_NUM_TOTAL_BUF_POOLS || count == 0) {
    GKI_enable();
    return GKI_INVALID_POOL;
  }
  bool owned = false;
  if (!p_mem_pool) {
    p_mem_pool = GKI_os_malloc(stride_of(size) * count);
    owned = true;
  }
  if (!p_mem_pool) {
    GKI_enable();
    return GKI_INVALID_POOL;
  }
  gki_init_free_queue(id, size, count, (UINT8*)p_mem_pool);
  gki_cb.pool_mem_owned[id] = owned;
  UINT8 pos;
  for (pos = 0; pos < gki_cb.curr_total_no_of_pools; pos++)
    if (gki_cb.freeq[gki_cb.pool_list[pos]].size >= gki_cb.freeq[id].size) break;
  for (UINT8 j = gki_cb.curr_total_no_of_pools; j > pos; j--)
    gki_cb.pool_list[j] = gki_cb.pool_list[j - 1];
  gki_cb.pool_list[pos] = id;
  gki_cb.curr_total_no_of_pools++;
  GKI_set_pool_permission(id, permission);
  GKI_enable();
  return id;
}

void GKI_delete_pool(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS || !gki_cb.pool_start[pool_id]) return;
  GKI_disable();
  FREE_QUEUE_T* q = &gki_cb.freeq[pool_id];
  if (q->cur_cnt > 0) {
    GKI_enable();
    GKI_exception(GKI_ERROR_DELETE_POOL_BAD_QID, "Deleting bad pool");
    return;
  }
  if (gki_cb.pool_mem_owned[pool_id]) GKI_os_free(gki_cb.pool_start[pool_id]);
  memset(q, 0, sizeof(*q));
  gki_cb.pool_mem_owned[pool_id] = false;
  gki_cb.pool_start[pool_id] = gki_cb.pool_end[pool_id] = nullptr;
  gki_cb.pool_size[pool_id] = 0;
  UINT8 pos;
  for (pos = 0; pos < gki_cb.curr_total_no_of_pools; pos++)
    if (gki_cb.pool_list[pos] == pool_id) break;
  if (pos < gki_cb.curr_total_no_of_pools) {
    for (; pos + 1 < gki_cb.curr_total_no_of_pools; pos++)
      gki_cb.pool_list[pos] = gki_cb.pool_list[pos + 1];
    gki_cb.curr_total_no_of_pools--;
  }
  GKI_enable();
}

void GKI_register_mempool(void* p_mem) {
  gki_cb.p_user_mempool = p_mem;
}

// ---- Queues ----

void GKI_init_q(BUFFER_Q* p_q) {
  p_q->p_first = p_q->p_last = nullptr;
  p_q->count = 0;
}

static bool enqueue_checks(void* p_buf, const char* linked_msg) {
  if (gki_chk_buf_damage(p_buf)) {
    GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
    return false;
  }
  if (buf_hdr(p_buf)->status != BUF_STATUS_UNLINKED) {
    GKI_exception(GKI_ERROR_ENQUEUE_BUF_LINKED, linked_msg);
    return false;
  }
  return true;
}

void GKI_enqueue(BUFFER_Q* p_q, void* p_buf) {
  if (!p_q || !enqueue_checks(p_buf, "Eneueue - buf already linked")) return;
  tGKI_BUF_HEADER* h = buf_hdr(p_buf);
  GKI_disable();
  h->p_next = nullptr;
  if (p_q->p_first)
    buf_hdr(p_q->p_last)->p_next = h;
  else
    p_q->p_first = p_buf;
  p_q->p_last = p_buf;
  p_q->count++;
  h->status = BUF_STATUS_QUEUED;
  GKI_enable();
}

void GKI_enqueue_head(BUFFER_Q* p_q, void* p_buf) {
  if (!p_q || !enqueue_checks(p_buf, "Eneueue head - buf already linked")) return;
  tGKI_BUF_HEADER* h = buf_hdr(p_buf);
  GKI_disable();
  if (p_q->p_first) {
    h->p_next = buf_hdr(p_q->p_first);
    p_q->p_first = p_buf;
  } else {
    h->p_next = nullptr;
    p_q->p_first = p_q->p_last = p_buf;
  }
  p_q->count++;
  h->status = BUF_STATUS_QUEUED;
  GKI_enable();
}

void* GKI_dequeue(BUFFER_Q* p_q) {
  if (!p_q) return nullptr;
  GKI_disable();
  if (!p_q->p_first) {
    GKI_enable();
    return nullptr;
  }
  tGKI_BUF_HEADER* h = buf_hdr(p_q->p_first);
  if (h->p_next)
    p_q->p_first = buf_data(h->p_next);
  else
    p_q->p_first = p_q->p_last = nullptr;
  p_q->count--;
  h->p_next = nullptr;
  h->status = BUF_STATUS_UNLINKED;
  GKI_enable();
  return buf_data(h);
}

void* GKI_remove_from_queue(BUFFER_Q* p_q, void* p_buf) {
  if (!p_q || !p_buf) return nullptr;
  GKI_disable();
  if (p_q->p_first == p_buf) {
    void* p = GKI_dequeue(p_q);
    GKI_enable();
    return p;
  }
  tGKI_BUF_HEADER* target = buf_hdr(p_buf);
  void* p_prev = p_q->p_first;
  while (p_prev) {
    tGKI_BUF_HEADER* ph = buf_hdr(p_prev);
    if (ph->p_next == target) {
      ph->p_next = target->p_next;
      if (p_q->p_last == p_buf) p_q->p_last = p_prev;
      p_q->count--;
      target->p_next = nullptr;
      target->status = BUF_STATUS_UNLINKED;
      GKI_enable();
      return p_buf;
    }
    p_prev = ph->p_next ? buf_data(ph->p_next) : nullptr;
  }
  GKI_enable();
  return nullptr;
}

void* GKI_getfirst(BUFFER_Q* p_q) {
  return p_q->p_first;
}

void* GKI_getnext(void* p_buf) {
  tGKI_BUF_HEADER* h = buf_hdr(p_buf);
  return h->p_next ? buf_data(h->p_next) : nullptr;
}

BOOLEAN GKI_queue_is_empty(BUFFER_Q* p_q) {
  return p_q->count == 0;
}
