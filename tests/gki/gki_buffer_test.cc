/*
 * Checks the GKI buffer pools and the queues built on them, reading gki_cb directly where the
 * calls do not show an exception, a pool address or a task event. A test runs between GKI_init and
 * a release of all pool memory, so some tests leave buffers out when they end. The usual pattern
 * is to drain a pool, look at which pool the next request lands in, then free and look again. The
 * order of takes and frees is part of each check, because the expected counts, reuse order and
 * events follow from it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gki_int.h"
#include "kstd_test_root.h"

class GkiBuffer : public ::testing::Test {
 protected:
  void SetUp() override { GKI_init(); }
  void TearDown() override { gki_buffer_release_all(); }
  // The header sits BUFFER_HDR_SIZE bytes before the pointer callers hold, and its q_id names the
  // pool. p must be a real buffer, not null, since the header is read without a check.
  static UINT8 pool_of(void* p) { return ((tGKI_BUF_HEADER*)((UINT8*)p - BUFFER_HDR_SIZE))->q_id; }
  // n counts requests, not successes: a null or a buffer spilled from another pool is stored like
  // any other, so callers that care check pool_of on the result.
  std::vector<void*> take(UINT8 pool, int n) {
    std::vector<void*> v;
    for (int i = 0; i < n; i++) v.push_back(GKI_getpoolbuf(pool));
    return v;
  }
  // Frees in the order taken and empties the vector, so the same vector can be filled again in a
  // later round.
  static void give_back(std::vector<void*>& v) {
    for (void* p : v) GKI_freebuf(p);
    v.clear();
  }
};

TEST_F(GkiBuffer, SizeSelectsTheFirstFittingPublicPool) {
  // The sizes come in pairs on either side of a pool limit: 64 still fits pool 0 and 65 moves to
  // pool 1, 4112 fits pool 3 and 4113 moves to pool 4.
  struct Case {
    UINT16 size;
    UINT8 pool;
  } cases[] = {{1, 0},   {64, 0},  {65, 1},   {288, 1},  {289, 2},  {660, 2},
               {661, 3}, {700, 3}, {4112, 3}, {4113, 4}, {49152, 4}};
  for (const auto& c : cases) {
    void* p = GKI_getbuf(c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(pool_of(p), c.pool) << c.size;
    EXPECT_GE(GKI_get_buf_size(p), c.size);
    GKI_freebuf(p);
  }
  // 50000 is above 49152, which pool 4 still served, so no pool fits. Too big and zero both give
  // null but must leave different exception codes.
  EXPECT_EQ(GKI_getbuf(50000), nullptr);
  EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_BUF_SIZE_TOOBIG);
  EXPECT_EQ(GKI_getbuf(0), nullptr);
  EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_BUF_SIZE_ZERO);
}

TEST_F(GkiBuffer, ExhaustedPoolsFallBackToTheNextPublicOne) {
  // With pool 0 drained, a request of 10 bytes that would fit there has to come from pool 1.
  auto pool0 = take(GKI_POOL_ID_0, GKI_BUF0_MAX);
  void* p = GKI_getbuf(10);
  EXPECT_EQ(pool_of(p), 1);
  GKI_freebuf(p);
  give_back(pool0);

  // Restricted pools are reached only by id; when empty they spill into the
  // public pools by size (268 -> pool 1).
  EXPECT_EQ(pool_of(GKI_getpoolbuf(GKI_POOL_ID_5)), 5);
  auto pool6 = take(GKI_POOL_ID_6, GKI_BUF6_MAX);
  for (void* b : pool6) ASSERT_EQ(pool_of(b), 6);
  void* spill = GKI_getpoolbuf(GKI_POOL_ID_6);
  EXPECT_EQ(pool_of(spill), 1);
  GKI_freebuf(spill);
  give_back(pool6);
  // Pool 8 is the id that GKI_create_pool hands out in a later test, so nothing backs it here.
  EXPECT_EQ(GKI_getpoolbuf(GKI_POOL_ID_8), nullptr);
  EXPECT_EQ(GKI_getpoolbuf(9), nullptr);

  // Everything public exhausted: null with no report.
  auto p4 = take(GKI_POOL_ID_4, GKI_BUF4_MAX);
  // Zeroed so that the check below sees only what the 40000 byte request adds. That size is above
  // pool 3's 4112 bytes, so pool 4 is the only one that could serve it.
  gki_cb.exception_count = 0;
  EXPECT_EQ(GKI_getbuf(40000), nullptr);
  EXPECT_EQ(gki_cb.exception_count.load(), 0u);
  give_back(p4);
}

TEST_F(GkiBuffer, PoolMemoryIsTakenOnceAndAFailedTakeLeavesTheLockFree) {
  // Makes the next allocation of pool memory fail, so this first request of the test gets null and
  // the exception also used for oversized requests.
  gki_fail_next_pool_alloc(1);
  EXPECT_EQ(GKI_getbuf(10), nullptr);
  EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_BUF_SIZE_TOOBIG);
  void* from_other_thread = nullptr;
  // A lock left held by the failed take would block another thread here. The request also shows
  // that the pool can still get its memory on a later try.
  std::thread([&] { from_other_thread = GKI_getbuf(10); }).join();
  ASSERT_NE(from_other_thread, nullptr);
  // An unchanged start address after a second request shows that the pool was not allocated again.
  UINT8* start = gki_cb.pool_start[0];
  void* second = GKI_getbuf(10);
  EXPECT_EQ(gki_cb.pool_start[0], start);
  GKI_freebuf(second);
  GKI_freebuf(from_other_thread);
}

TEST_F(GkiBuffer, DoubleFreeAndOverrunAreDetectedAndLeaveBuffersAlone) {
  void* a = GKI_getbuf(10);
  void* b = GKI_getbuf(10);
  GKI_freebuf(a);
  // Read after the first free of a, so neither the second free nor the refused free of b may
  // change it.
  UINT16 free_before = GKI_poolfreecount(0);
  {
    LogCapture cap;
    GKI_freebuf(a);
    EXPECT_TRUE(cap.has("GKI_exception(): Task State Table"));
    EXPECT_TRUE(cap.has("* GKI_exception(): 65532 Freeing Linked Buf"));
    // The exception report prints one line for each task slot, whether or not a task was created
    // in it.
    EXPECT_EQ(cap.count("TASK ID ["), GKI_MAX_TASKS);
  }
  EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_FREEBUF_BUF_LINKED);
  EXPECT_EQ(GKI_poolfreecount(0), free_before);

  // One byte past the data area damages the trailer.
  ((UINT8*)b)[GKI_get_buf_size(b)] ^= 0x55;
  // The XOR with a nonzero value changes the byte whatever it held, so the damage is certain to
  // show.
  EXPECT_TRUE(gki_chk_buf_damage(b));
  BUFFER_Q q;
  GKI_init_q(&q);
  GKI_enqueue(&q, b);
  EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_BUF_CORRUPTED);
  // A damaged buffer is refused before it is linked, which leaves the queue empty and b still with
  // the test.
  EXPECT_EQ(q.count, 0);
  GKI_freebuf(b);
  EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_BUF_CORRUPTED);
  EXPECT_EQ(GKI_poolfreecount(0), free_before);  // not returned to the pool

  // A pointer that is no pool buffer counts as damaged.
  UINT8 stack_bytes[32] = {};
  // Sixteen zero bytes lie on either side of this pointer, so looking for a header before it or a
  // trailer after it finds no valid mark.
  EXPECT_TRUE(gki_chk_buf_damage(stack_bytes + 16));
  EXPECT_EQ(GKI_get_buf_size(stack_bytes + 16), 0);
}

TEST_F(GkiBuffer, FreedBuffersAreReusedInTheOrderFreed) {
  // The whole pool is taken first, so its free list then holds just the two buffers freed below
  // and the order they return in is not hidden by untouched ones.
  auto v = take(GKI_POOL_ID_1, GKI_BUF1_MAX);
  GKI_freebuf(v[3]);
  GKI_freebuf(v[1]);
  EXPECT_EQ(GKI_getpoolbuf(GKI_POOL_ID_1), v[3]);
  EXPECT_EQ(GKI_getpoolbuf(GKI_POOL_ID_1), v[1]);
}

// Senders stop at their limit of pool 3 without spilling into pool 4:
// buffers waiting for a copy at 60 percent, the copies at 90, so the copies
// always find some and received packets the rest. A refusal hears of room
// once, when the pool is 10 percent below the highest limit refused. Other
// pools have no limits.
TEST_F(GkiBuffer, SendersStopAtTheirLimitOfPool3AndHearOfRoomOnce) {
  GKI_set_pool_tx_room(GKI_POOL_ID_3, UIPC_TASK, APPL_EVT_3);
  // Reads and clears the event word, so each call reports only what was sent since the last one.
  auto room = [] {
    bool r = gki_cb.task_evt[UIPC_TASK] & APPL_EVT_3;
    gki_cb.task_evt[UIPC_TASK] = 0;
    return r;
  };
  // Ends on a refusal, and that refusal is what registers the wish to hear of room.
  auto take_tx = [](UINT8 limit) {
    std::vector<void*> v;
    while (void* p = GKI_getpoolbuf_tx(GKI_POOL_ID_3, limit)) {
      EXPECT_EQ(pool_of(p), GKI_POOL_ID_3);
      v.push_back(p);
    }
    return v;
  };
  // Frees from the back until the whole pool, not just v, has in_use buffers out. v must hold
  // enough of them, since back() is not valid on an empty vector.
  auto free_to = [](std::vector<void*>& v, UINT16 in_use) {
    while (GKI_poolcount(GKI_POOL_ID_3) - GKI_poolfreecount(GKI_POOL_ID_3) > in_use) {
      GKI_freebuf(v.back());
      v.pop_back();
    }
  };
  std::vector<void*> queued = take_tx(GKI_TX_QUEUED_UTIL_LIMIT);
  EXPECT_EQ(queued.size(), 61u);
  std::vector<void*> copies = take_tx(GKI_TX_UTIL_LIMIT);
  EXPECT_EQ(copies.size(), 30u);
  // 61 queued and 30 copies make 91 in use; plain requests ignore the sender limits and can take
  // all the rest.
  auto received = take(GKI_POOL_ID_3, GKI_BUF3_MAX - 91);
  for (void* p : received) ASSERT_EQ(pool_of(p), GKI_POOL_ID_3);
  give_back(received);
  EXPECT_FALSE(room());
  // The highest limit refused is 90, so room is told at 80 percent: 81 in use stays silent and 80
  // sends the event.
  free_to(copies, 81);
  EXPECT_FALSE(room());
  free_to(copies, 80);
  EXPECT_TRUE(room());
  EXPECT_TRUE(GKI_pool_tx_ok(GKI_POOL_ID_3, GKI_TX_UTIL_LIMIT));
  // This refusal at 60 percent is itself a new request to hear of room, which is why the next
  // event comes at 50 in use and not at 51.
  EXPECT_FALSE(GKI_pool_tx_ok(GKI_POOL_ID_3, GKI_TX_QUEUED_UTIL_LIMIT));
  give_back(copies);
  free_to(queued, 51);
  EXPECT_FALSE(room());
  free_to(queued, 50);
  EXPECT_TRUE(room());
  // No one has been refused since the last event, so falling further sends nothing.
  free_to(queued, 40);
  EXPECT_FALSE(room());
  give_back(queued);

  std::vector<void*> pool2;
  while (void* p = GKI_getpoolbuf_tx(GKI_POOL_ID_2, GKI_TX_QUEUED_UTIL_LIMIT)) {
    // Without a limit, pool 2 is used to its last buffer and the request then spills. The first
    // buffer of another pool ends the loop and is not counted.
    if (pool_of(p) != GKI_POOL_ID_2) {
      GKI_freebuf(p);
      break;
    }
    pool2.push_back(p);
  }
  EXPECT_EQ(pool2.size(), (size_t)GKI_BUF2_MAX);
  give_back(pool2);
}

// The first refusal since the last room event says the pool runs short,
// once, to the task that hears of room; the next episode says it again.
TEST_F(GkiBuffer, FirstRefusalSaysThePoolRunsShortOnce) {
  GKI_set_pool_tx_room(GKI_POOL_ID_3, UIPC_TASK, APPL_EVT_3);
  GKI_set_pool_tx_short(GKI_POOL_ID_3, APPL_EVT_2);
  // Clears only the bit asked for, so the short and room events can be checked separately.
  auto told = [](UINT16 evt) {
    bool r = gki_cb.task_evt[UIPC_TASK] & evt;
    gki_cb.task_evt[UIPC_TASK] &= (UINT16)~evt;
    return r;
  };
  std::vector<void*> held;
  // The second round shows that the room event ends the episode and arms the short event again.
  for (int round = 0; round < 2; round++) {
    while (void* p = GKI_getpoolbuf_tx(GKI_POOL_ID_3, GKI_TX_QUEUED_UTIL_LIMIT)) held.push_back(p);
    EXPECT_TRUE(told(APPL_EVT_2)) << "round " << round;
    EXPECT_EQ(GKI_getpoolbuf_tx(GKI_POOL_ID_3, GKI_TX_QUEUED_UTIL_LIMIT), nullptr);
    EXPECT_FALSE(GKI_pool_tx_ok(GKI_POOL_ID_3, GKI_TX_QUEUED_UTIL_LIMIT));
    EXPECT_FALSE(told(APPL_EVT_2)) << "told again in one episode";
    give_back(held);
    EXPECT_TRUE(told(APPL_EVT_3));
  }
  GKI_set_pool_tx_short(GKI_POOL_ID_3, 0);
}

TEST_F(GkiBuffer, DataLeavesEachPoolsReserveToControl) {
  struct {
    UINT8 pool;
    UINT16 reserve;
  } const kReserve[] = {{GKI_POOL_ID_0, 6},
                        {GKI_POOL_ID_1, 3},
                        {GKI_POOL_ID_2, 6},
                        {GKI_POOL_ID_3, 6},
                        {GKI_POOL_ID_4, 2}};
  int data_room = 0, reserved = 0;
  for (const auto& r : kReserve) {
    GKI_set_pool_reserve(r.pool, r.reserve);
    // Adds up what data may take; the reserves come to 6 + 3 + 6 + 6 + 2 = 23.
    data_room += GKI_poolcount(r.pool) - r.reserve;
    reserved += r.reserve;
  }
  // Data of any size cascades through the public pools and stops at each
  // pool's reserve.
  std::vector<void*> data;
  while (void* p = GKI_getbuf(10)) data.push_back(p);
  EXPECT_EQ((int)data.size(), data_room);
  for (const auto& r : kReserve) EXPECT_EQ(GKI_poolfreecount(r.pool), r.reserve) << (int)r.pool;
  // Plain requests by pool id are held to the reserve too, and find no other public pool to spill
  // into.
  EXPECT_EQ(GKI_getpoolbuf(GKI_POOL_ID_2), nullptr);
  EXPECT_EQ(GKI_getpoolbuf(GKI_POOL_ID_3), nullptr);
  EXPECT_EQ(GKI_getbuf(700), nullptr);
  // A command, its copy, a received packet, a timer message still find theirs.
  std::vector<void*> ctrl;
  ctrl.push_back(GKI_getpoolbuf_ctrl(GKI_POOL_ID_2));
  EXPECT_EQ(pool_of(ctrl.back()), GKI_POOL_ID_2);
  ctrl.push_back(GKI_getpoolbuf_ctrl(GKI_POOL_ID_3));
  EXPECT_EQ(pool_of(ctrl.back()), GKI_POOL_ID_3);
  ctrl.push_back(GKI_getbuf_ctrl(sizeof(BT_HDR)));
  EXPECT_EQ(pool_of(ctrl.back()), GKI_POOL_ID_0);
  while (void* p = GKI_getbuf_ctrl(10)) ctrl.push_back(p);
  // The three control buffers taken one by one and those from the loop together use up the reserve
  // of 23 exactly.
  EXPECT_EQ((int)ctrl.size(), reserved);
  // Freed data room is data's again; the reserve stays control's.
  GKI_freebuf(data.back());
  data.pop_back();
  give_back(ctrl);
  // One data buffer was freed, so one request succeeds and the next fails, although all 23 control
  // buffers are free again.
  data.push_back(GKI_getbuf(10));
  EXPECT_NE(data.back(), nullptr);
  EXPECT_EQ(GKI_getbuf(10), nullptr);
  give_back(data);
}

TEST_F(GkiBuffer, CountersAndUtilization) {
  auto v = take(GKI_POOL_ID_1, 13);
  // 13 taken and 13 left means a pool of 26, so 13 * 100 / 26 = 50.
  EXPECT_EQ(GKI_poolutilization(GKI_POOL_ID_1), 50);
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_1), 13);
  EXPECT_EQ(GKI_poolcount(GKI_POOL_ID_1), GKI_BUF1_MAX);
  EXPECT_EQ(GKI_get_pool_bufsize(GKI_POOL_ID_6), GKI_BUF6_SIZE);
  // A pool with no buffers reports full use, so a caller that holds back on a busy pool holds back
  // here as well.
  EXPECT_EQ(GKI_poolutilization(GKI_POOL_ID_8), 100);
  EXPECT_EQ(GKI_poolcount(12), 0);
  give_back(v);
}

TEST_F(GkiBuffer, QueuesKeepOrderAndRefuseForeignBuffers) {
  BUFFER_Q q1, q2;
  GKI_init_q(&q1);
  GKI_init_q(&q2);
  void* a = GKI_getbuf(10);
  void* b = GKI_getbuf(10);
  void* c = GKI_getbuf(10);
  void* x = GKI_getbuf(10);
  GKI_enqueue(&q1, b);
  GKI_enqueue(&q1, c);
  // Put in front of b and c, so q1 now reads a, b, c.
  GKI_enqueue_head(&q1, a);
  GKI_enqueue(&q2, x);
  GKI_enqueue(&q2, a);  // already in q1
  EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_ENQUEUE_BUF_LINKED);
  EXPECT_EQ(q2.count, 1);

  EXPECT_EQ(GKI_remove_from_queue(&q1, x), nullptr);  // in the other queue
  EXPECT_EQ(q1.count, 3);
  EXPECT_EQ(GKI_remove_from_queue(&q1, c), c);  // the tail
  // The tail pointer must step back to b, or the next enqueue would link c behind a buffer no
  // longer in the queue.
  EXPECT_EQ(q1.p_last, b);
  GKI_enqueue(&q1, c);
  EXPECT_EQ(GKI_getfirst(&q1), a);
  EXPECT_EQ(GKI_getnext(a), b);
  EXPECT_EQ(GKI_dequeue(&q1), a);
  EXPECT_EQ(GKI_dequeue(&q1), b);
  EXPECT_EQ(GKI_dequeue(&q1), c);
  EXPECT_EQ(GKI_dequeue(&q1), nullptr);
  EXPECT_TRUE(GKI_queue_is_empty(&q1));
  EXPECT_EQ(q1.p_last, nullptr);
  EXPECT_EQ(GKI_dequeue(nullptr), nullptr);
  for (void* p : {a, b, c}) GKI_freebuf(p);
  GKI_freebuf(GKI_dequeue(&q2));
}

TEST_F(GkiBuffer, RunTimePoolsKeepTheListInSizeOrder) {
  // 100 bytes falls between pool 0 at 64 and pool 1 at 288, so the new pool must be listed between
  // them although its id is higher.
  UINT8 id = GKI_create_pool(100, 4, GKI_PUBLIC_POOL, nullptr);
  ASSERT_EQ(id, GKI_POOL_ID_8);
  void* p = GKI_getbuf(90);  // pool 0 is too small; the new pool comes next
  EXPECT_EQ(pool_of(p), 8);
  // Refused while p is still out; the same call works once p has been freed.
  GKI_delete_pool(id);
  EXPECT_EQ(gki_cb.last_exception.load(), GKI_ERROR_DELETE_POOL_BAD_QID);
  GKI_freebuf(p);
  GKI_delete_pool(id);
  EXPECT_EQ(GKI_poolcount(id), 0);
  // With the new pool gone from the list, 90 bytes goes to pool 1 again.
  EXPECT_EQ(pool_of(GKI_getbuf(90)), 1);
  EXPECT_EQ(GKI_find_buf_start((UINT8*)GKI_getbuf(10) + 5) != nullptr, true);
}
