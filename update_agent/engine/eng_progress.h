// Progress accounting, and the engine's sorting and searching routines.
#pragma once

#include <cstdint>

// Progress counters, zeroed per installed component.
struct progress_counters {
  uint32_t scout_total;     // source sectors a scout pass checks
  uint32_t scout_done;      // sectors checked so far by the scout
  uint32_t target_done;     // target bytes of the sections already completed
  uint32_t old_total;       // source bytes of the delta (all sections)
  uint32_t target_total;    // target bytes of the delta (all sections)
  uint32_t progress_steps;  // twice the sectors of the current section handled
  uint32_t last_percent;    // last value reported (as computed, not clamped)
  uint32_t delta_count;     // deltas in the run (0 counts as 1)
  uint32_t deltas_done;
  uint8_t scout_first;      // every delta gets a scout pass before its update
  // Ordered sector count of the current section's plan; 0 while no plan
  // exists (between sections).
  uint32_t plan_ordered;
};
extern progress_counters g_progress;

// Computes the overall percentage and reports it through the progress hook
// when it grew; the hook's result goes into the error field and is returned.
uint32_t report_progress();

// In-place sort of `count` records of `size` bytes.
void engine_qsort(void* base, uint32_t count, uint32_t size,
                  int (*compare)(const void*, const void*));
// Stable merge sort of record pointers by each record's first 32-bit word.
void merge_sort_ptrs(const void** array, const void** work, uint32_t count);
// Stable merge sort of 8-byte {key, value} records by key.
struct sort_pair {
  uint32_t key;
  uint32_t value;
};
void merge_sort_pairs(sort_pair* array, sort_pair* work, uint32_t count);

// Over a table of `count` records of `stride` bytes sorted by the unsigned
// 32-bit key at `key_offset` (masked with `key_mask`): the index of the last
// record whose key is at or below `value`, or -1 when every key is above it.
int32_t engine_bsearch(const void* table, uint32_t count, uint32_t stride, uint32_t key_offset,
                       uint32_t key_mask, uint32_t value);
// The index of the first record whose key is above `value` (count when none).
uint32_t engine_bsearch_above(const void* table, uint32_t count, uint32_t stride,
                              uint32_t key_offset, uint32_t value);
