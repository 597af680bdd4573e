// Sorting and searching over the engine's tables.
#include <algorithm>
#include <cstring>

#include "eng_progress.h"

namespace {

// How records are exchanged: 0 one 32-bit word, 1 word by word, 2 byte-wise.
int swap_type(const void* a, uint32_t es) {
  if (reinterpret_cast<uintptr_t>(a) % 4 != 0 || es % 4 != 0) return 2;
  return es == 4 ? 0 : 1;
}

void swap_bytes(uint8_t* a, uint8_t* b, uint32_t n, int type) {
  if (type <= 1) {
    for (uint32_t i = 0; i < n; i += 4) {
      uint32_t t;
      uint32_t u;
      std::memcpy(&t, a + i, 4);
      std::memcpy(&u, b + i, 4);
      std::memcpy(a + i, &u, 4);
      std::memcpy(b + i, &t, 4);
    }
  } else {
    for (uint32_t i = 0; i < n; i++) {
      uint8_t t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
}

using cmp_fn = int (*)(const void*, const void*);

uint8_t* med3(uint8_t* a, uint8_t* b, uint8_t* c, cmp_fn cmp) {
  return cmp(a, b) < 0 ? (cmp(b, c) < 0 ? b : (cmp(a, c) < 0 ? c : a))
                       : (cmp(b, c) > 0 ? b : (cmp(a, c) < 0 ? a : c));
}

void insertion_sort(uint8_t* a, uint32_t n, uint32_t es, cmp_fn cmp, int type) {
  for (uint8_t* pm = a + es; pm < a + size_t(n) * es; pm += es) {
    for (uint8_t* pl = pm; pl > a && cmp(pl - es, pl) > 0; pl -= es) swap_bytes(pl, pl - es, es, type);
  }
}

template <typename T, typename Key>
void merge_sort(T* array, T* work, uint32_t count, Key key) {
  uint32_t left = count / 2;
  uint32_t right = count - left;
  if (left > 1) merge_sort(array, work, left, key);
  if (right > 1) merge_sort(array + left, work, right, key);
  uint32_t i = 0;
  uint32_t j = left;
  uint32_t k = 0;
  while (i < left && j < count) work[k++] = key(array[j]) < key(array[i]) ? array[j++] : array[i++];
  while (i < left) work[k++] = array[i++];
  while (j < count) work[k++] = array[j++];
  for (k = 0; k < count; k++) array[k] = work[k];
}

uint32_t key_at(const void* table, uint32_t index, uint32_t stride, uint32_t key_offset) {
  uint32_t k;
  std::memcpy(&k, static_cast<const uint8_t*>(table) + size_t(index) * stride + key_offset, 4);
  return k;
}

}  // namespace

void engine_qsort(void* base, uint32_t n, uint32_t es, cmp_fn cmp) {
  uint8_t* a = static_cast<uint8_t*>(base);
  for (;;) {
    if (n < 2 || es == 0) return;
    int type = swap_type(a, es);
    if (n < 7) {
      insertion_sort(a, n, es, cmp, type);
      return;
    }
    uint8_t* pm = a + size_t(n / 2) * es;
    if (n > 7) {
      uint8_t* pl = a;
      uint8_t* pn = a + size_t(n - 1) * es;
      if (n > 40) {
        size_t d = size_t(n / 8) * es;
        pl = med3(pl, pl + d, pl + 2 * d, cmp);
        pm = med3(pm - d, pm, pm + d, cmp);
        pn = med3(pn - 2 * d, pn - d, pn, cmp);
      }
      pm = med3(pl, pm, pn, cmp);
    }
    swap_bytes(a, pm, es, type);
    uint8_t* pa = a + es;
    uint8_t* pb = pa;
    uint8_t* pc = a + size_t(n - 1) * es;
    uint8_t* pd = pc;
    bool swapped = false;
    for (;;) {
      int r;
      while (pb <= pc && (r = cmp(pb, a)) <= 0) {
        if (r == 0) {
          swapped = true;
          swap_bytes(pa, pb, es, type);
          pa += es;
        }
        pb += es;
      }
      while (pb <= pc && (r = cmp(pc, a)) >= 0) {
        if (r == 0) {
          swapped = true;
          swap_bytes(pc, pd, es, type);
          pd -= es;
        }
        pc -= es;
      }
      if (pb > pc) break;
      swap_bytes(pb, pc, es, type);
      swapped = true;
      pb += es;
      pc -= es;
    }
    if (!swapped) {
      // Already in order around the pivot: finish by insertion.
      insertion_sort(a, n, es, cmp, type);
      return;
    }
    uint8_t* pn = a + size_t(n) * es;
    size_t r = std::min<size_t>(size_t(pa - a), size_t(pb - pa));
    if (r > 0) swap_bytes(a, pb - r, uint32_t(r), type);
    r = std::min<size_t>(size_t(pd - pc), size_t(pn - pd) - es);
    if (r > 0) swap_bytes(pb, pn - r, uint32_t(r), type);
    if ((r = size_t(pb - pa)) > es) engine_qsort(a, uint32_t(r / es), es, cmp);
    if ((r = size_t(pd - pc)) > es) {
      // The right part by iteration, so the stack only grows with the left.
      a = pn - r;
      n = uint32_t(r / es);
      continue;
    }
    return;
  }
}

void merge_sort_ptrs(const void** array, const void** work, uint32_t count) {
  if (count < 2) return;
  merge_sort(array, work, count, [](const void* p) {
    uint32_t k;
    std::memcpy(&k, p, 4);
    return k;
  });
}

void merge_sort_pairs(sort_pair* array, sort_pair* work, uint32_t count) {
  if (count < 2) return;
  merge_sort(array, work, count, [](const sort_pair& p) { return p.key; });
}

int32_t engine_bsearch(const void* table, uint32_t count, uint32_t stride, uint32_t key_offset,
                       uint32_t key_mask, uint32_t value) {
  if (table == nullptr) return -1;
  uint32_t lo = 0;
  uint32_t hi = count;  // first index whose key is above value
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if ((key_at(table, mid, stride, key_offset) & key_mask) <= value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return int32_t(lo) - 1;
}

uint32_t engine_bsearch_above(const void* table, uint32_t count, uint32_t stride,
                              uint32_t key_offset, uint32_t value) {
  return uint32_t(engine_bsearch(table, count, stride, key_offset, 0xFFFFFFFFu, value) + 1);
}
