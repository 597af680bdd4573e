// RAM window: the engine's only memory. Two ends, released by rolling a mark.
#include "engine_int.h"

mal_window g_mal;
scratch_window g_scratch;

static inline uintptr_t round_up4(uintptr_t a) {
  return (a + 3) & ~static_cast<uintptr_t>(3);
}
static inline uintptr_t round_down4(uintptr_t a) {
  return a & ~static_cast<uintptr_t>(3);
}

static inline bool mal_logging() {
  return (dlxG.flags & DLX_FLAG_MAL_LOG) != 0;
}
static inline uint32_t used_low() {
  return static_cast<uint32_t>(g_mal.curr_start - g_mal.start);
}
static inline uint32_t used_high() {
  return static_cast<uint32_t>(g_mal.end - g_mal.curr_finish);
}

uint32_t mal_free_size() {
  return static_cast<uint32_t>(g_mal.curr_finish - g_mal.curr_start);
}

// True when `size`, rounded up to 4, fits in what is left. Compared in 64 bits
// before rounding so that a huge request cannot wrap around.
static bool fits(uint32_t size, uint64_t* rounded) {
  uint64_t r = (static_cast<uint64_t>(size) + 3) & ~static_cast<uint64_t>(3);
  *rounded = r;
  return r <= static_cast<uint64_t>(g_mal.curr_finish - g_mal.curr_start);
}

void mal_create(void* address, uint32_t size) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  g_mal.start = g_mal.curr_start = round_up4(a);
  g_mal.end = g_mal.curr_finish = round_down4(a + size);
  if (g_mal.end < g_mal.start) g_mal.end = g_mal.curr_finish = g_mal.start;
  if (mal_logging()) {
    eng_log("Mirvato: mal_create size 0x%08x memory_position 0x%08x\n", size,
            static_cast<uint32_t>(a));
  }
}

void* mal_allocate(uint32_t size) {
  uint64_t rounded;
  if (!fits(size, &rounded)) {
    eng_fail(DLX_ERR_NO_MEMORY);
    eng_log("Mirvato: Not enough memory\n");
    return nullptr;
  }
  uintptr_t p = g_mal.curr_start;
  g_mal.curr_start += rounded;
  if (mal_logging()) {
    eng_log("Mirvato: mal_allocate size 0x%08x curr_start 0x%08x curr_finish 0x%08x\n", size,
            used_low(), used_high());
  }
  return reinterpret_cast<void*>(p);
}

void* mal_allocate_from_end(uint32_t size) {
  uint64_t rounded;
  if (!fits(size, &rounded)) {
    eng_fail(DLX_ERR_NO_MEMORY);
    eng_log("Mirvato: Not enough memory [0x%08x]\n", size);
    return nullptr;
  }
  g_mal.curr_finish -= rounded;
  if (mal_logging()) {
    eng_log(
        "Mirvato: mal_allocate_from_end. request size 0x%08x size 0x%08x curr_start 0x%08x "
        "curr_finish 0x%08x\n",
        size, static_cast<uint32_t>(rounded), used_low(), used_high());
  }
  return reinterpret_cast<void*>(g_mal.curr_finish);
}

void mal_free_all() {
  g_mal.curr_start = g_mal.start;
  g_mal.curr_finish = g_mal.end;
  if (mal_logging()) {
    eng_log("Mirvato: mal_free_all curr_start 0x%08x curr_finish 0x%08x\n", used_low(),
            used_high());
  }
}

void mal_free_to_start() {
  g_mal.curr_start = g_mal.start;
  if (mal_logging()) eng_log("Mirvato: mal_free_to_start curr_start 0x%08x\n", used_low());
}

void mal_free_to_finish() {
  g_mal.curr_finish = g_mal.end;
  if (mal_logging()) eng_log("Mirvato: mal_free_to_finish curr_finish 0x%08x\n", used_high());
}

// A mark below the window start would hand out memory that is not ours.
static bool mark_in_low_range(uintptr_t a) {
  return a >= g_mal.start && round_up4(a) <= g_mal.curr_finish;
}

void mal_free_start(void* address) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (mark_in_low_range(a)) g_mal.curr_start = round_up4(a);
  if (mal_logging()) eng_log("Mirvato: mal_free_start curr_start 0x%08x\n", used_low());
}

int mal_set_free_start(void* address) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (!mark_in_low_range(a)) return 0;
  g_mal.curr_start = round_up4(a);
  if (mal_logging()) eng_log("Mirvato: mal_set_free_start curr_start 0x%08x\n", used_low());
  return 1;
}

void mal_set_free_finish(void* address) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (a >= g_mal.curr_start && round_up4(a) <= g_mal.end) g_mal.curr_finish = round_up4(a);
  if (mal_logging()) {
    eng_log("Mirvato: mal_set_free_finish curr_finish 0x%08x curr_start 0x%08x\n", used_high(),
            used_low());
  }
}

void* eng_alloc(uint32_t size) {
  return mal_allocate(size);
}

int eng_set_free_start(void* address) {
  return mal_set_free_start(address);
}

void scratch_set_window(void* address, uint32_t size) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (a == 0) {
    g_scratch = {};
    return;
  }
  g_scratch.start = g_scratch.cursor = round_up4(a);
  g_scratch.end = round_down4(a + size);
}

void* scratch_allocate(uint32_t size) {
  if (g_scratch.start != 0) {
    uint64_t rounded = (static_cast<uint64_t>(size) + 3) & ~static_cast<uint64_t>(3);
    if (g_scratch.cursor <= g_scratch.end && rounded <= g_scratch.end - g_scratch.cursor) {
      uintptr_t p = g_scratch.cursor;
      g_scratch.cursor += rounded;
      return reinterpret_cast<void*>(p);
    }
    // Later scratch requests go to the main window too.
    g_scratch.cursor = g_scratch.end + 1;
  }
  return mal_allocate(size);
}

uint32_t check_memory() {
  if (dlxG.flags & DLX_FLAG_INFO_LOG) eng_log("Mirvato: %s", "Beginning of check_memory\n");
  uintptr_t first = round_up4(g_mal.curr_start);
  for (uintptr_t a = first; a + 4 <= g_mal.curr_finish; a += 4) {
    if ((dlxG.flags2 & DLX_FLAG2_WATCHDOG) && (a % 0x20000) == 0) {
      uint32_t r = MV_KickWatchdog();
      if (r != 0) return eng_fail(r);
    }
    volatile uint32_t* w = reinterpret_cast<volatile uint32_t*>(a);
    uint32_t pattern = a == first ? 4321u : 1234u;
    *w = pattern;
    if (*w != pattern) {
      eng_log("Mirvato: RAM is corrupt (cant write to it) mem_addr 0x%08x mem 0x%08x\n",
              static_cast<uint32_t>(a), *w);
      return eng_fail(DLX_ERR_RAM_CORRUPT);
    }
  }
  if (first + 4 > g_mal.curr_finish) return 0;
  uint32_t v = *reinterpret_cast<volatile uint32_t*>(first);
  if (v == 1234u) {
    eng_log("Mirvato: RAM seems to be cyclic start_mem_addr 0x%08x \n",
            static_cast<uint32_t>(first));
    return eng_fail(DLX_ERR_RAM_CORRUPT);
  }
  if (v != 4321u) {
    eng_log("Mirvato: RAM seems to be totaly corrupted start_mem_addr 0x%08x \n",
            static_cast<uint32_t>(first));
    return eng_fail(DLX_ERR_RAM_CORRUPT);
  }
  if (dlxG.flags & DLX_FLAG_INFO_LOG) eng_log("End of check_memory with succsess\n");
  return 0;
}

uint32_t mem_view_position(const mem_view* v) {
  return v->position;
}

uint32_t mem_view_length(const mem_view* v) {
  return v->length;
}

void mem_view_set_flags(mem_view* v, uint32_t flags) {
  v->flags = flags;
}

uint32_t mem_view_read(mem_view* v, uint8_t* dst, uint32_t n) {
  if (v->position > v->length || n > v->length - v->position)
    return eng_fail(DLX_ERR_DELTA_CORRUPT);
  engine_memmove(dst, v->data + v->position, n);
  v->position += n;
  return 0;
}

uint32_t mem_view_write(mem_view* v, const uint8_t* src, uint32_t n) {
  if (v->position > v->length || n > v->length - v->position)
    return eng_fail(DLX_ERR_DELTA_CORRUPT);
  engine_memmove(v->data + v->position, src, n);
  v->position += n;
  return 0;
}
