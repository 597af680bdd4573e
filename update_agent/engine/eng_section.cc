// Section apply driver: opens a section's sub-streams, has the plan built,
// finds or takes the resume position and applies a plain section; keeps the
// saved section states of the two-step operations.
#include <cstring>

#include "eng_cimg.h"
#include "eng_image_int.h"
#include "eng_progress.h"
#include "eng_stream.h"

apply_env* g_section_env;

namespace {

apply_env s_env;  // the live section
uint32_t s_low_mark_pad;

// Hooks of the plan, over the engine's I/O hooks (addresses from the image
// start of the section).
uint32_t hk_read_source(void*, uint32_t off, uint8_t* dst, uint32_t len) {
  if (!dlxG.hooks.read_source) return 0x8000002B;
  return dlxG.hooks.read_source(dlxG.image_start + off, dst, len);
}
uint32_t hk_read_source_new(void*, uint32_t off, uint8_t* dst, uint32_t len) {
  if (!dlxG.hooks.read_source_new) return hk_read_source(nullptr, off, dst, len);
  return dlxG.hooks.read_source_new(dlxG.image_start + off, dst, len);
}
uint32_t hk_write_target(void*, uint32_t off, uint8_t* data, uint32_t len) {
  return dlxG.hooks.write_target ? dlxG.hooks.write_target(off, data, len) : 0x8000002B;
}
uint32_t hk_write_backup(void*, uint32_t k, uint8_t* data, uint32_t len) {
  return dlxG.hooks.write_backup ? dlxG.hooks.write_backup(k, data, len) : 0;
}
uint32_t hk_read_backup(void*, uint32_t k, uint32_t off, uint8_t* dst, uint32_t len) {
  return dlxG.hooks.read_backup ? dlxG.hooks.read_backup(k, off, dst, len) : 0;
}
uint32_t hk_step_done(void*) {
  g_progress.progress_steps += 2;
  return report_progress();
}
uint32_t hk_kick(void*) {
  return MV_KickWatchdog();
}

// The section's stream table: mode byte, then six little-endian sizes.
uint32_t stream_size(uint32_t i) {
  const uint8_t* t = dlxG.stream_table + 1 + 4 * i;
  return load_le32(t);
}

}  // namespace

uint32_t image_count_check(bool plan_step) {
  g_progress.scout_done++;
  if (plan_step) g_progress.progress_steps += 2;
  return report_progress();
}

void init_section_env(apply_env* env) {
  std::memset(env, 0, sizeof(*env));
  env->sector_sz = dlxG.sector_size;
  env->old_size = dlxG.old_size;
  env->new_size = dlxG.new_size;
  env->old_sig = dlxG.old_crc;
  env->new_sig = dlxG.new_crc;
  env->flags = dlxG.flags;
  env->flags2 = dlxG.flags2;
  env->total_buffers = dlxG.total_buffers;
  env->op_state = dlxG.op;
  env->read_source = hk_read_source;
  env->read_source_new = hk_read_source_new;
  env->write_target = hk_write_target;
  env->write_backup = hk_write_backup;
  env->read_backup = hk_read_backup;
  env->step_done = hk_step_done;
  env->kick = hk_kick;
}

// Sets up the live section over the window's free space, keeping a little
// of it for the hooks' own reads.
static apply_env* begin_section() {
  apply_env* env = &s_env;
  init_section_env(env);
  s_low_mark_pad = 2 * dlxG.sector_size + 0x10000;
  uint32_t free = mal_free_size();
  if (free <= s_low_mark_pad) {
    eng_fail(DLX_ERR_NO_MEMORY);
    return nullptr;
  }
  uint32_t size = (free - s_low_mark_pad) & ~7u;
  auto* area = static_cast<uint8_t*>(mal_allocate(size));
  if (!area) return nullptr;
  // Tables hold pointers: keep the area 8-byte aligned.
  uint8_t* lo = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(area) + 7) & ~uintptr_t(7));
  env->arena = {lo, area + size - ((reinterpret_cast<uintptr_t>(area) + size) & 7)};
  g_section_env = env;
  return env;
}

// Opens the six sub-streams and decodes each whole into window memory; the
// plan reads them through bounded views.
void load_section_views(plan_view* out) {
  if (!dlxG.stream_table) {
    eng_fail(MV_ERR_PLAN_DATA);
    return;
  }
  dlxG.comp_mode = dlxG.stream_table[0];
  g_pv_stream_ops = {stream_read, stream_add_bytes, stream_seek};
  auto* streams =
      static_cast<delta_stream*>(mal_allocate_aligned(STREAM_COUNT * sizeof(delta_stream)));
  auto* views =
      static_cast<stream_view**>(mal_allocate_aligned(STREAM_COUNT * sizeof(stream_view*)));
  if (!streams || !views) return;
  std::memset(views, 0, STREAM_COUNT * sizeof(stream_view*));
  dlxG.streams = streams;
  dlxG.stream_views = views;
  uint64_t off = dlxG.section_offset;
  uint32_t count = (dlxG.flags2 & FL2_REVERSE_DELTA) ? 7 : 6;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t n = stream_size(i);
    if (off + n > 0xFFFFFFFFull) {
      eng_fail(MV_ERR_PLAN_DATA);
      return;
    }
    stream_init(&streams[i], i, uint32_t(off), n);
    off += n;
  }
  // The literal and difference data can be large: they are read as streams
  // (unless the mode byte asks for them whole); the rest is loaded whole.
  for (uint32_t i = 0; i < 6 && dlxG.error == 0; i++) {
    if (stream_size(i) == 0) {
      if (out) out[i] = {nullptr, 0, 0, false, nullptr};
      continue;
    }
    if (i <= 1) {
      stream_restart(i);
      if (dlxG.error) return;
      if (views[i] == nullptr) {
        if (out) out[i] = {nullptr, streams[i].size, 0, false, &streams[i]};
        continue;
      }
    }
    stream_view* v = stream_load_whole(i);
    if (!v) {
      if (dlxG.error == 0) eng_fail(DLX_ERR_DELTA_CORRUPT);
      return;
    }
    if (out) out[i] = {v->data, v->length, 0, false, nullptr};
  }
}

void open_section_streams(uint8_t, uint8_t) {
  load_section_views(g_section_env ? g_section_env->sub : nullptr);
}

uint32_t verify_section(int pass, uint32_t resume) {
  void* low = mal_allocate(0);
  void* high = mal_allocate_from_end(0);
  // The views come first; the plan's own area is what the window has left.
  plan_view views[6] = {};
  load_section_views(views);
  apply_env* env = dlxG.error ? nullptr : begin_section();
  if (env) std::memcpy(env->sub, views, sizeof(views));
  if (env && dlxG.error == 0) {
    image_little_endian = (env->flags & FL_LITTLE_ENDIAN) ? 1 : 0;
    if (build_section_plan(env, pass) == 0) {
      g_progress.plan_ordered = env->plan.ordered_count;
      if (pass == 1) {
        env->resume_pos = resume;
      } else {
        int32_t r = find_resume_position(env);
        env->resume_pos = uint32_t(r);
      }
      dlxG.resume_pos = env->resume_pos;
      if (env->error == 0 && pass != 0 && env->resume_pos != 2 * env->plan.ordered_count)
        apply_plain_section(env);
    }
    if (env->error) eng_fail(env->error);
  }
  g_progress.plan_ordered = 0;
  g_section_env = nullptr;
  mal_set_free_start(low);
  mal_set_free_finish(high);
  return dlxG.error;
}

// ---- saved section states --------------------------------------------------

namespace {

struct section_slot {
  dlx_state state;
};

section_slot* s_slots;
uint32_t s_slot_count;

}  // namespace

void alloc_section_states(uint32_t count) {
  s_slots = nullptr;
  s_slot_count = 0;
  alloc_prepared_loops(count);
  if (count == 0) return;
  // One pointer per section, then the states (the slot keeps them together).
  if (!scratch_allocate(count * sizeof(void*))) return;
  // The scratch window gives 4-byte alignment; the states hold pointers.
  auto* raw = static_cast<uint8_t*>(scratch_allocate(count * sizeof(section_slot) + 4));
  if (!raw) return;
  s_slots = reinterpret_cast<section_slot*>((reinterpret_cast<uintptr_t>(raw) + 7) & ~uintptr_t(7));
  std::memset(s_slots, 0, count * sizeof(section_slot));
  s_slot_count = count;
}

void save_section_state(uint32_t slot) {
  if (slot >= s_slot_count) {
    eng_fail(MV_ERR_PLAN_DATA);
    return;
  }
  s_slots[slot].state = dlxG;
}

void restore_section_state(uint32_t slot) {
  if (dlxG.num_sections < 2) return;
  if (slot >= s_slot_count) {
    eng_fail(MV_ERR_PLAN_DATA);
    return;
  }
  dlxG = s_slots[slot].state;
}

int32_t find_section_slot(uint32_t section) {
  if (s_slot_count == 0) return 0;
  for (uint32_t i = 0; i < s_slot_count; i++)
    if (s_slots[i].state.cur_section == section) return int32_t(i);
  return -1;
}

// The slot of the current section, wherever the sort has put it.
void store_resume_position() {
  int32_t slot = find_section_slot(dlxG.cur_section);
  if (slot < 0 || uint32_t(slot) >= s_slot_count) return;
  s_slots[slot].state.resume_pos = dlxG.resume_pos;
}

static int compare_section_address(const void* a, const void* b) {
  uint32_t x = static_cast<const section_slot*>(a)->state.image_start;
  uint32_t y = static_cast<const section_slot*>(b)->state.image_start;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Whole slots move, so each state keeps its own section's data.
uint32_t sort_section_states(uint32_t value) {
  if (s_slot_count < 2) return value;
  engine_qsort(s_slots, s_slot_count, sizeof(section_slot), compare_section_address);
  return 0;
}

uint32_t compute_section_extents(uint32_t* out) {
  uint64_t carry = 0;
  for (uint32_t i = 0; i < s_slot_count; i++) {
    const dlx_state& st = s_slots[i].state;
    uint64_t sz = st.sector_size ? st.sector_size : 1;
    uint64_t start = uint64_t(st.image_start) + carry;
    uint64_t end = (uint64_t(st.image_start) + st.new_size + sz - 1) / sz * sz;
    if (end < start) end = start;
    out[i * 6 + 2] = uint32_t(start);
    out[i * 6 + 3] = uint32_t(end - start);
    carry = 0;
    if (i + 1 < s_slot_count) {
      uint64_t next = s_slots[i + 1].state.image_start;
      carry = end > next ? end - next : 0;
    }
  }
  return dlxG.num_sections;
}

uint32_t section_begin_stub(uint32_t, uint32_t, uint32_t) {
  return 0;
}
uint32_t section_end_stub(uint32_t, uint32_t) {
  return 0;
}
uint32_t section_enter_stub(uint32_t, uint32_t, uint32_t) {
  return 0;
}
uint32_t section_leave_stub(uint32_t, uint32_t, uint32_t) {
  return 0;
}

uint32_t run_section_loop(ua_device_ops* handle) {
  for (uint32_t i = 0; i < dlxG.num_sections && dlxG.error == 0; i++) {
    int32_t slot = find_section_slot(i);
    // A section without a slot cannot be replayed.
    if (slot < 0 || (s_slot_count && uint32_t(slot) >= s_slot_count))
      return eng_fail(MV_ERR_PLAN_DATA);
    restore_section_state(uint32_t(slot));
    if (uint32_t r = section_enter_stub(0, 0, 1)) return eng_fail(r);
    dlxG.cur_section = uint16_t(i);
    if (uint32_t r = section_leave_stub(0, 0, 1)) return eng_fail(r);
    dlxG.device = handle;
    if (dlxG.comp_type != 0) {
      // The function tables are global: another section may have set them.
      if (compression_setup(dlxG.comp_type, nullptr, nullptr)) break;
      apply_section_sectors();
      if (dlxG.error) break;
      dlxG.resume_pos = 0x7FFFFFFF;
      save_section_state(uint32_t(slot));
    }
  }
  return dlxG.error;
}
