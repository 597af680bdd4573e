// Progress percentage and the engine's sorts and searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "eng_progress.h"
#include "engine_int.h"

namespace {

// The progress hook gets only the percentage, so the test hook records its calls in these globals,
// which SetUp clears.
std::vector<uint32_t> reported;
uint32_t hook_result = 0;
uint32_t record_progress(uint32_t percent) {
  reported.push_back(percent);
  return hook_result;
}

class EngProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine keeps its progress state in globals, and a percentage left from an earlier test
    // would suppress reports expected in the next.
    dlxG = {};
    g_progress = {};
    reported.clear();
    hook_result = 0;
    dlxG.hooks.progress = record_progress;
  }
};

TEST_F(EngProgress, ScoutThenUpdateFillsFifthsAndNeverGoesBack) {
  g_progress.scout_first = 1;
  g_progress.delta_count = 2;
  g_progress.scout_total = 10;
  g_progress.target_total = 1000;
  dlxG.op = 101;
  g_progress.scout_done = 5;
  report_progress();  // share 50 / 5 = 10; half of it
  g_progress.scout_done = 10;
  report_progress();
  // The clamp keeps the result at 10, which was already reported, so the hook is not called again
  // and the list stays at two entries.
  g_progress.scout_done = 12;  // clamped to the total
  report_progress();
  EXPECT_EQ(reported, (std::vector<uint32_t>{5, 10}));

  // The scout pass has used its fifth, so the remaining 80 is split over two deltas at 40 each.
  // Half of the first one's target gives 20 + 20 = 40.
  dlxG.op = 3;
  g_progress.target_done = 500;
  report_progress();  // 20 + 40 * 50 / 100
  EXPECT_EQ(reported.back(), 40u);
  g_progress.target_done = 1000;
  // The finished delta adds a full 40 while target_done still stands at its total, giving 20 + 40
  // + 40 = 100.
  g_progress.deltas_done = 1;
  report_progress();  // 40 * 100 / 100 + 20 + 40
  EXPECT_EQ(reported.back(), 100u);
  EXPECT_EQ(g_progress.last_percent, 100u);
}

TEST_F(EngProgress, PlanShareAndOneRunWeighting) {
  // Update and scout in one run: p = s / 5 + n * 4 / 5.
  dlxG.op = 0;
  dlxG.new_size = 400;
  g_progress.target_total = 1000;
  g_progress.target_done = 200;
  g_progress.scout_total = 4;
  g_progress.scout_done = 4;
  report_progress();
  // The scout count is complete, so s = 100 gives 20; 200 of 1000 target bytes gives n = 20, which
  // contributes 16.
  EXPECT_EQ(reported.back(), 20u + 16u);
  // Half the current section: (50 * 10 / 10) * (400 / 10) / 100 = 20 more.
  g_progress.plan_ordered = 10;
  g_progress.progress_steps = 10;
  report_progress();
  EXPECT_EQ(reported.back(), 20u + (20u + 20u) * 4 / 5);
  // Between sections only finished sections and the scout count.
  g_progress.plan_ordered = 0;
  // Dropping the section share brings the sum back to 36, below the 52 already reported, so the
  // hook must stay silent.
  report_progress();
  EXPECT_EQ(reported.size(), 2u);
}

TEST_F(EngProgress, AboveHundredIsClampedButRememberedAndHookErrorsLand) {
  dlxG.op = 3;
  // With no scout pass the single delta owns the whole 100. A full target plus one finished delta
  // then adds up to 200, of which the hook sees 100.
  g_progress.delta_count = 0;  // counts as one
  g_progress.target_total = 100;
  g_progress.target_done = 100;
  g_progress.deltas_done = 1;
  hook_result = 0x80000099;
  EXPECT_EQ(report_progress(), 0x80000099u);
  EXPECT_EQ(reported, (std::vector<uint32_t>{100}));
  EXPECT_EQ(g_progress.last_percent, 200u);
  EXPECT_EQ(dlxG.error, 0x80000099u);
}

struct Rec {
  // The key must stay first, because merge_sort_ptrs receives no comparator and the test expects
  // order by this leading word. The seq field holds the input position, which reveals whether
  // equal keys kept their order.
  uint32_t key;
  uint32_t seq;
  uint8_t pad[5];
};

// Records may start at odd addresses, so the keys are copied out instead of read through a cast
// pointer. Comparing instead of subtracting keeps keys more than 2^31 apart in the right order.
int cmp_rec(const void* a, const void* b) {
  uint32_t ka, kb;
  std::memcpy(&ka, a, 4);
  std::memcpy(&kb, b, 4);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// Works for bare words because cmp_rec reads only the first four bytes of each element.
int cmp_u32(const void* a, const void* b) { return cmp_rec(a, b); }

TEST(EngSort, QsortMatchesStdSortForAllRecordShapes) {
  std::mt19937 rng(5);
  for (uint32_t n : {0u, 1u, 2u, 6u, 7u, 8u, 40u, 41u, 100u, 1000u, 5000u}) {
    // A range of 3 makes nearly all keys duplicates in the larger arrays, while the wide range
    // makes them mostly distinct.
    for (uint32_t range : {3u, 1000000u}) {
      // 4-byte records (single words).
      std::vector<uint32_t> w(n);
      for (auto& v : w) v = rng() % range;
      std::vector<uint32_t> ws = w;
      std::sort(ws.begin(), ws.end());
      engine_qsort(w.data(), n, 4, cmp_u32);
      EXPECT_EQ(w, ws) << n;
      // 13-byte records (byte-wise swaps) at an odd address.
      std::vector<uint8_t> raw(n * 13 + 1);
      std::vector<uint32_t> keys(n);
      for (uint32_t i = 0; i < n; i++) {
        keys[i] = rng() % range;
        std::memcpy(&raw[1 + i * 13], &keys[i], 4);
        // The last byte is derived from the key, so a swap that moves only part of a record is
        // caught. Key 100 gives 700, stored as 188.
        raw[1 + i * 13 + 12] = static_cast<uint8_t>(keys[i] * 7);
      }
      engine_qsort(raw.data() + 1, n, 13, cmp_rec);
      std::sort(keys.begin(), keys.end());
      for (uint32_t i = 0; i < n; i++) {
        uint32_t k;
        std::memcpy(&k, &raw[1 + i * 13], 4);
        ASSERT_EQ(k, keys[i]) << n << " at " << i;
        ASSERT_EQ(raw[1 + i * 13 + 12], static_cast<uint8_t>(k * 7)) << "record kept whole";
      }
      // Already sorted and reversed input (the no-swap fallback).
      std::vector<uint32_t> rev(ws.rbegin(), ws.rend());
      // ws was sorted by std::sort above, so this call must leave it unchanged and it can serve as
      // the reference for rev.
      engine_qsort(ws.data(), n, 4, cmp_u32);
      engine_qsort(rev.data(), n, 4, cmp_u32);
      EXPECT_EQ(rev, ws);
    }
  }
}

TEST(EngSort, MergeSortsAreStable) {
  std::mt19937 rng(8);
  for (uint32_t n : {0u, 1u, 2u, 3u, 17u, 1000u}) {
    std::vector<Rec> recs(n);
    // Only 20 different keys exist, so 1000 records leave about 50 per key and any instability
    // shows up in seq.
    for (uint32_t i = 0; i < n; i++) recs[i] = {static_cast<uint32_t>(rng() % 20), i, {}};
    std::vector<const void*> ptrs(n), work(n);
    for (uint32_t i = 0; i < n; i++) ptrs[i] = &recs[i];
    // Only the pointers are reordered; recs stays in input order, so it can still be copied below
    // as input for the reference sort.
    merge_sort_ptrs(ptrs.data(), work.data(), n);
    std::vector<Rec> want = recs;
    std::stable_sort(want.begin(), want.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
    for (uint32_t i = 0; i < n; i++) {
      EXPECT_EQ(static_cast<const Rec*>(ptrs[i])->seq, want[i].seq);
    }
    std::vector<sort_pair> pairs(n), pwork(n);
    // Two of every three keys get the top bit, so a signed comparison would wrongly place them
    // first. The value holds the input index for the stability check.
    for (uint32_t i = 0; i < n; i++) pairs[i] = {recs[i].key | (i % 3 ? 0x80000000u : 0), i};
    std::vector<sort_pair> pwant = pairs;
    std::stable_sort(pwant.begin(), pwant.end(),
                     [](const sort_pair& a, const sort_pair& b) { return a.key < b.key; });
    merge_sort_pairs(pairs.data(), pwork.data(), n);
    for (uint32_t i = 0; i < n; i++) EXPECT_EQ(pairs[i].value, pwant[i].value);
  }
}

TEST(EngSort, BinarySearchFindsLastAtOrBelow) {
  struct Run {
    uint32_t a, key, c;
  };
  std::vector<Run> runs = {{0, 10, 0}, {0, 20, 0}, {0, 20, 0}, {0, 35, 0}};
  struct Case {
    uint32_t value;
    int32_t want;
  } cases[] = {{0, -1}, {9, -1}, {10, 0}, {19, 0}, {20, 2}, {34, 2}, {35, 3}, {1000, 3}};
  for (const Case& c : cases) {
    // The arguments are table, count, stride 12, key offset 4, key mask and value. For 20 the two
    // equal keys at 1 and 2 must give 2, and 9 lies below the first key, giving -1.
    EXPECT_EQ(engine_bsearch(runs.data(), 4, 12, 4, 0xFFFFFFFF, c.value), c.want) << c.value;
  }
  EXPECT_EQ(engine_bsearch(nullptr, 4, 12, 4, 0xFFFFFFFF, 5), -1);
  // Source sector ends carry flag bits 30-31, which the search ignores.
  uint32_t ends[] = {0x40000100, 0x80000200, 0xC0000300};
  // Masked, the ends are 0x100, 0x200 and 0x300, so 0x250 lands on index 1. Without the mask even
  // the first entry would exceed it.
  EXPECT_EQ(engine_bsearch(ends, 3, 4, 0, 0x3FFFFFFF, 0x250), 1);
  // This variant returns the index of the first key above the value: past both 20s that is 3, and
  // for 5 it is 0.
  EXPECT_EQ(engine_bsearch_above(runs.data(), 4, 12, 4, 20), 3u);
  EXPECT_EQ(engine_bsearch_above(runs.data(), 4, 12, 4, 5), 0u);
}

}  // namespace
