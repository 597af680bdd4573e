// Difference application: the decoder that rebuilds target bytes from the
// gathered source bytes, literal bytes and difference bytes, and the code
// filters that move branch targets, literal-pool loads and pointer words by
// the displacement of the code they point at.
#include <cstring>

#include "eng_plan_int.h"
#include "engine_int.h"

constexpr uint32_t NO_POOL = 0xFFFFFFFF;

// ---- filter tables (head of sub-stream 1) ---------------------------------

static uint32_t read_long_range_list(apply_env* env, plan_view* v, range_list* out) {
  uint32_t groups = pv_le16(v);
  // Entry counts per group; bounded by what the stream can still hold.
  uint32_t* counts = static_cast<uint32_t*>(plan_alloc_end(env, (groups + 1) * 4));
  if (env->error) return env->error;
  uint64_t total = 0;
  for (uint32_t g = 0; g < groups; g++) {
    counts[g] = pv_number(v);
    total += counts[g];
  }
  uint32_t m = pv_u8(v);
  if (v->bad || total * 2 > v->size - v->pos) return plan_fail(env, MV_ERR_PLAN_DATA);
  out->e = static_cast<range_entry*>(plan_alloc_end(env, (total + 1) * sizeof(range_entry)));
  if (env->error) return env->error;
  uint32_t n = 0, base = 0, run_value = 0, run_left = 0;
  for (uint32_t g = 0; g < groups; g++) {
    if (counts[g] == 0) continue;
    base += pv_le32(v);
    uint32_t offset = 0;
    run_value = 0;
    for (uint32_t i = 0; i < counts[g]; i++) {
      if (m == 0 && run_left == 0) {
        run_value = pv_le32(v);
        run_left = pv_le32(v);
      }
      uint32_t s = pv_number(v), t = pv_number(v);
      range_entry& e = out->e[n++];
      e.start = offset + s;
      e.end = e.start + t;
      offset = e.end;
      if (m != 0) {
        e.value = base + pv_le32(v);
      } else {
        e.value = run_value;
        if (run_left) run_left--;
      }
      e.base = base;
    }
  }
  out->e[n] = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF};
  out->count = n;
  return v->bad ? plan_fail(env, MV_ERR_PLAN_DATA) : env->error;
}

static uint32_t read_short_range_list(apply_env* env, plan_view* v, range_list* out) {
  uint32_t n = pv_u8(v);
  out->e = static_cast<range_entry*>(plan_alloc_end(env, (n + 1) * sizeof(range_entry)));
  if (env->error) return env->error;
  for (uint32_t i = 0; i < n; i++) {
    out->e[i].start = pv_le32(v);
    out->e[i].end = pv_le32(v);
    out->e[i].value = pv_le32(v);
    out->e[i].base = 0;
  }
  out->e[n] = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF};
  out->count = n;
  return v->bad ? plan_fail(env, MV_ERR_PLAN_DATA) : env->error;
}

uint32_t read_filter_tables(apply_env* env) {
  apply_context* c = &env->ctx;
  section_plan* pl = &env->plan;
  plan_view* v = &c->diff;
  bool alt = env->flags2 & FL2_ALTERNATIVES;
  if (read_long_range_list(env, v, &c->list_a)) return env->error;
  bool grouped = c->list_a.count > 0 && c->list_a.e[c->list_a.count - 1].base != 0;
  if (grouped ? read_long_range_list(env, v, &c->list_b)
              : read_short_range_list(env, v, &c->list_b))
    return env->error;
  c->groups_switch = grouped;
  c->list_c = c->list_d = c->list_e = {nullptr, 0};
  if (alt) {
    if (read_long_range_list(env, v, &c->list_c)) return env->error;
    if (grouped) {
      if (read_long_range_list(env, v, &c->list_d)) return env->error;
      c->list_e = c->list_c;
    } else if (read_short_range_list(env, v, &c->list_d) ||
               read_short_range_list(env, v, &c->list_e)) {
      return env->error;
    }
  }

  for (uint32_t i = 0; i <= pl->new_sectors; i++) {
    pl->descs[i].w[DW_POOL_START] = NO_POOL;
    pl->descs[i].w[DW_POOL_LEN] = 0xFFFF;
  }
  uint32_t e = pv_le32(v);
  if (v->bad) return plan_fail(env, MV_ERR_PLAN_DATA);
  if (e == 0xFFFFFFFF) {
    c->filter_runs = static_cast<filter_run*>(plan_alloc_end(env, 2 * sizeof(filter_run)));
    if (env->error) return env->error;
    c->filter_runs[0] = {0, 4};
    c->filter_runs[1] = {PLAN_END, 4};
    c->filter_run_count = 1;
    c->list_a.count = 0;
    c->list_b.count = 0;
    c->list_c.count = c->list_d.count = c->list_e.count = 0;
    c->list_a.e[0].start = c->list_b.e[0].start = 0xFFFFFFFF;
    c->toggle1_data = {nullptr, 0, 0, false, nullptr};
    c->toggle2_data = {nullptr, 0, 0, false, nullptr};
    return env->error;
  }
  uint32_t g = pv_le32(v), h = pv_le32(v);
  if (v->bad || uint64_t(e) + g + h > v->size - v->pos) return plan_fail(env, MV_ERR_PLAN_DATA);
  // The block is read into the window so that its three parts can be read
  // side by side.
  auto* blk = static_cast<uint8_t*>(plan_alloc_end(env, uint64_t(e) + g + h));
  if (!blk || !pv_bytes(v, blk, e + g + h)) return plan_fail(env, MV_ERR_PLAN_DATA);
  plan_view pos = {blk, e, 0, false, nullptr};
  plan_view kinds = {blk + e, g, 0, false, nullptr};
  plan_view tog = {blk + e + g, h, 0, false, nullptr};

  uint32_t n = pv_number_wide(&pos);
  if (pos.bad || n > e) return plan_fail(env, MV_ERR_PLAN_DATA);
  c->filter_runs =
      static_cast<filter_run*>(plan_alloc_end(env, (uint64_t(n) + 1) * sizeof(filter_run)));
  if (env->error) return env->error;
  uint64_t start = 0;
  for (uint32_t i = 0; i < n; i++) {
    start += pv_number(&pos);
    if (i > 0 && start >= PLAN_END) return plan_fail(env, MV_ERR_PLAN_DATA);
    c->filter_runs[i].start = uint32_t(start);
    c->filter_runs[i].kind = pv_u8(&kinds);
  }
  c->filter_runs[n] = {PLAN_END, 4};
  c->filter_run_count = n;
  if (pos.bad || kinds.bad) return plan_fail(env, MV_ERR_PLAN_DATA);

  // Toggle 1 (and toggle 2): per sector its read position and starting
  // count, then its data.
  c->toggle2_data = {nullptr, 0, 0, false, nullptr};
  for (int t = 0; t < (alt ? 2 : 1); t++) {
    uint32_t wpos = t ? DW_T2_POS : DW_T1_POS, wcount = t ? DW_T2_COUNT : DW_T1_COUNT;
    uint64_t tpos = 0;
    for (uint32_t i = 0; i < pl->new_sectors; i++) {
      tpos += pv_number_wide(&tog);
      pl->descs[i].w[wpos] = uint32_t(tpos);
    }
    for (uint32_t i = 0; i < pl->new_sectors; i++)
      pl->descs[i].w[wcount] = uint32_t(pv_signed(&tog));
    uint32_t len = pv_number(&tog);
    if (tog.bad || len > tog.size - tog.pos) return plan_fail(env, MV_ERR_PLAN_DATA);
    (t ? c->toggle2_data : c->toggle1_data) = {tog.data + tog.pos, len, 0, false, nullptr};
    tog.pos += len;
    for (uint32_t i = 0; i < pl->new_sectors; i++)
      if (pl->descs[i].w[wpos] > len) return plan_fail(env, MV_ERR_PLAN_DATA);
  }
  return env->error;
}

// ---- correction tables (sub-streams 5 and 4) -------------------------------

uint32_t read_range_tables(apply_env* env) {
  apply_context* c = &env->ctx;
  section_plan* pl = &env->plan;
  c->ranges = env->sub[5];
  c->ranges.pos = 0;
  c->corr = nullptr;
  c->corr_count = 0;
  c->corr2 = nullptr;
  c->corr2_count = 0;
  c->corr_moved = nullptr;
  c->corr_cache = 0;
  c->countdown = 0;
  plan_view* r = &c->ranges;
  if (r->size == 0) return env->error;  // no correction data at all
  uint32_t n = pv_le32(r);
  if (r->bad || n == 0) return plan_fail(env, MV_ERR_PLAN_DATA);
  if (n == 1) return env->error;
  uint32_t k2 = (env->flags2 & FL2_ALTERNATIVES) ? pv_le32(r) : 0;
  if (r->bad) return plan_fail(env, MV_ERR_PLAN_DATA);

  plan_view t = env->sub[4];
  t.pos = 0;
  if (uint64_t(n) > t.size + 2ull) return plan_fail(env, MV_ERR_PLAN_DATA);
  c->corr = static_cast<corr_entry*>(plan_alloc_end(env, uint64_t(n) * sizeof(corr_entry)));
  if (env->error) return env->error;
  c->corr[0] = {0, 0};
  uint64_t p = 0;
  int64_t corr = 0;
  for (uint32_t i = 1; i + 1 < n; i++) {
    p += pv_number(&t);
    corr += pv_signed(&t);
    if (p >= 0xFFFFFFFFull || p < c->corr[i - 1].pos) return plan_fail(env, MV_ERR_PLAN_DATA);
    c->corr[i] = {uint32_t(p), int32_t(corr)};
  }
  c->corr[n - 1] = {0xFFFFFFFF, c->corr[n - 2].corr};
  c->corr_count = n;
  if (env->flags2 & FL2_ALTERNATIVES) {
    // The second table: k entries of the same form, closed by {-1, 0}.
    if (uint64_t(k2) > t.size - t.pos) return plan_fail(env, MV_ERR_PLAN_DATA);
    c->corr2 =
        static_cast<corr_entry*>(plan_alloc_end(env, (uint64_t(k2) + 1) * sizeof(corr_entry)));
    if (env->error) return env->error;
    uint64_t p2 = 0;
    int64_t c2 = 0;
    for (uint32_t i = 0; i < k2; i++) {
      p2 += pv_number(&t);
      c2 += pv_signed(&t);
      if (p2 >= 0xFFFFFFFFull || (i > 0 && p2 < c->corr2[i - 1].pos))
        return plan_fail(env, MV_ERR_PLAN_DATA);
      c->corr2[i] = {uint32_t(p2), int32_t(c2)};
    }
    c->corr2[k2] = {0xFFFFFFFF, 0};
    c->corr2_count = k2 + 1;
  }
  if (t.bad) return plan_fail(env, MV_ERR_PLAN_DATA);

  // Per-sector starts in update order, closing descriptor last.
  uint32_t cnt = pv_number(r);
  if (r->bad || cnt != pl->new_sectors + 1) return plan_fail(env, MV_ERR_PLAN_DATA);
  uint64_t sum = 0;
  for (uint32_t i = 1; i < cnt; i++) {
    sum += pv_number(r);
    uint32_t s = i < pl->new_sectors ? pl->order[i] : pl->new_sectors;
    pl->descs[s].w[DW_RANGE_POS] = uint32_t(sum);
  }
  for (uint32_t i = 1; i < cnt; i++) {
    uint32_t s = i < pl->new_sectors ? pl->order[i] : pl->new_sectors;
    pl->descs[s].w[DW_RANGE_COUNT] = pv_number(r);
  }
  uint32_t first = pl->new_sectors ? pl->order[0] : 0;
  pl->descs[first].w[DW_RANGE_COUNT] = pv_number(r);
  uint32_t base = r->pos;
  for (uint32_t i = 1; i < cnt; i++) {
    uint32_t s = i < pl->new_sectors ? pl->order[i] : pl->new_sectors;
    uint64_t at = uint64_t(pl->descs[s].w[DW_RANGE_POS]) + base;
    if (at > r->size) return plan_fail(env, MV_ERR_PLAN_DATA);
    pl->descs[s].w[DW_RANGE_POS] = uint32_t(at);
  }
  pl->descs[first].w[DW_RANGE_POS] = base;
  c->range_end = pl->descs[pl->new_sectors].w[DW_RANGE_POS];
  if (c->range_end < r->pos) c->range_end = r->pos;
  if (env->flags2 & FL2_ALTERNATIVES) {
    // The first table keyed by translated position, for going backwards.
    c->corr_moved = static_cast<corr_entry*>(plan_alloc_end(env, uint64_t(n) * sizeof(corr_entry)));
    if (env->error) return env->error;
    for (uint32_t i = 0; i < n; i++) {
      corr_entry e = c->corr[i];
      if (e.pos != 0xFFFFFFFF)
        e.pos +=
            uint32_t(e.corr) + (e.pos < pl->old_total ? uint32_t(translate_old(pl, e.pos)) : 0);
      // Insertion sort: the table is nearly sorted already.
      uint32_t j = i;
      while (j > 0 && c->corr_moved[j - 1].pos > e.pos) {
        c->corr_moved[j] = c->corr_moved[j - 1];
        j--;
      }
      c->corr_moved[j] = e;
    }
  }
  return r->bad ? plan_fail(env, MV_ERR_PLAN_DATA) : env->error;
}

// ---- translation ----------------------------------------------------------

// Correction in effect at a in a table closed by {-1, ...} (no cache).
static int32_t table_correction(const corr_entry* t, uint32_t n, uint32_t a) {
  if (!t || n == 0) return 0;
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (t[mid].pos <= a) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo ? t[lo - 1].corr : 0;
}

static int32_t correction_at(apply_context* c, uint32_t a) {
  if (!c->corr) return 0;
  uint32_t k = c->corr_cache;
  if (!(c->corr[k].pos <= a && a < c->corr[k + 1].pos)) {
    uint32_t lo = 0, hi = c->corr_count;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (c->corr[mid].pos <= a) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    k = lo ? lo - 1 : 0;
    if (k + 1 >= c->corr_count) k = c->corr_count - 2;
    c->corr_cache = k;
  }
  return c->corr[k].corr;
}

// Old position a (an address taken as a position) to its new position;
// backwards, a new position to its old one.
static uint32_t translate_forward(apply_env* env, uint32_t a) {
  apply_context* c = &env->ctx;
  bool explicit_due = c->countdown > 0 && --c->countdown == 0;
  int32_t x = 0;
  if (explicit_due) {
    x = pv_signed(&c->ranges);
    c->countdown = int32_t(pv_number(&c->ranges));
    if (c->ranges.bad) plan_fail(env, MV_ERR_PLAN_DATA);
  }
  if (c->reverse) {
    if (explicit_due) return a - uint32_t(x);
    int32_t c1 = table_correction(c->corr_moved, c->corr_count, a);
    int32_t c2 = table_correction(c->corr2, c->corr2_count, a);
    return a + uint32_t(translate_new(&env->plan, a - uint32_t(c1))) - uint32_t(c1) - uint32_t(c2);
  }
  int32_t d = translate_old(&env->plan, a);
  if (explicit_due) {
    // With alternatives an explicit correction is the whole move.
    if (env->flags2 & FL2_ALTERNATIVES) return a + uint32_t(x);
    return a + uint32_t(d) + uint32_t(x);
  }
  return a + uint32_t(d) + uint32_t(correction_at(c, a));
}

// ---- selection toggle -----------------------------------------------------

bool toggle_step(apply_env* env, sel_toggle* t) {
  if (t->count == 0) {
    bool was_on = t->on;
    t->on = !t->on;
    t->count = was_on ? pv_number(&t->data) : pv_number_wide(&t->data);
    if (t->data.bad) plan_fail(env, MV_ERR_PLAN_DATA);
  } else {
    t->count--;
  }
  return t->on;
}

// ---- range lists ----------------------------------------------------------

// Entry with the last start at or below key, inside the group in effect at
// group_pos (the first group when groups do not switch).
static const range_entry* range_lookup(const apply_context* c, const range_list* l,
                                       uint32_t group_pos, uint32_t key) {
  if (l->count == 0) return nullptr;
  uint32_t lo = 0, hi = l->count;
  if (c->groups_switch) {
    // Last group whose base is at or below group_pos + 1.
    uint32_t a = 0, b = l->count;
    while (a < b) {
      uint32_t mid = (a + b) / 2;
      if (l->e[mid].base <= group_pos + 1ull) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    if (a == 0) return nullptr;
    uint32_t base = l->e[a - 1].base;
    hi = a;
    lo = a - 1;
    while (lo > 0 && l->e[lo - 1].base == base) lo--;
  } else {
    uint32_t base = l->e[0].base;
    while (hi > 0 && l->e[hi - 1].base != base) hi--;
  }
  uint32_t first = lo;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (l->e[mid].start <= key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo > first ? &l->e[lo - 1] : nullptr;
}

// ---- filters --------------------------------------------------------------

static inline int32_t sext(uint32_t v, int bits) {
  return int32_t(v << (32 - bits)) >> (32 - bits);
}

static void extend_pool(apply_context* c, uint32_t a) {
  if (c->pool_start == NO_POOL) {
    c->pool_start = a;
    c->pool_end = a + 4;
    return;
  }
  if (a < c->pool_start) c->pool_start = a;
  if (a >= c->pool_end) c->pool_end = a + 4;
}

static int32_t displacement(const copy_run* r) {
  return int32_t(r->new_pos - r->old_pos);
}

static void filter_data_words(apply_env* env, uint32_t first, uint32_t end) {
  apply_context* c = &env->ctx;
  if (c->filter_value == 0 || !c->cur_copy_run) return;
  if (c->reverse ? c->list_c.count + c->list_e.count == 0 : c->list_a.count == 0) return;
  if (plan_kick(env, FL2_WATCHDOG_BLOCK)) return;
  int32_t disp = displacement(c->cur_copy_run);
  for (uint32_t q = first; q + 4 <= end && !env->error; q += 4) {
    if (plan_kick(env, FL2_WATCHDOG_WORD)) return;
    uint8_t* p = c->data_base + q;
    uint32_t w = load_image_u32(p);
    // Toggle 2 steps on every word; forwards its choice changes nothing.
    bool alt = (env->flags2 & FL2_ALTERNATIVES) && toggle_step(env, &c->toggle2) && c->reverse;
    const range_list* from = c->reverse ? &c->list_c : &c->list_a;
    const range_entry* f = range_lookup(c, from, c->reverse ? q : q - uint32_t(disp), w);
    bool candidate = f && w < f->end;
    if (alt) {
      // Backwards the candidate test is turned round for this word, and
      // its value comes from the alternatives.
      candidate = !candidate;
      f = range_lookup(c, &c->list_e, q, w);
      if (!f) candidate = false;
    }
    if (!candidate) continue;
    if (!toggle_step(env, &c->toggle1)) continue;
    uint32_t np = translate_forward(env, w + f->value);
    const range_entry* t = range_lookup(c, c->reverse ? &c->list_d : &c->list_b, q, np);
    if (!t) continue;
    // Written back in the image's own byte order, as it was read.
    store_image_u32(p, np - t->value);
  }
}

static void filter_rel_words(apply_env* env, uint32_t start, uint32_t end) {
  apply_context* c = &env->ctx;
  const copy_run* r = c->cur_copy_run;
  if (!r) return;
  for (uint32_t q = (start + 3) & ~3u; q + 4 <= end && !env->error; q += 4) {
    uint8_t* p = c->data_base + q;
    uint32_t v = load_le32(p);
    if (v == 0) continue;
    if (c->reverse) {
      store_le32(p, r->new_pos + translate_forward(env, q + v) - r->old_pos - q);
      continue;
    }
    uint32_t nt = translate_forward(env, r->old_pos + q + v - r->new_pos);
    store_le32(p, nt - q);
  }
}

static uint32_t filter_arm_ldr(apply_env* env, uint32_t old_pos, uint32_t new_pos, uint32_t insn) {
  apply_context* c = &env->ctx;
  int32_t o = int32_t(insn & 0xFFC);
  if (!(insn & 0x00800000)) o = -o;
  int32_t e = o + 8;
  int32_t f;
  if (c->reverse) {
    if (o != -8 && e >= 0 && e <= 1023) extend_pool(c, new_pos + uint32_t(e));
    f = int32_t(translate_forward(env, new_pos + uint32_t(e)) - old_pos);
  } else {
    uint32_t t = translate_forward(env, old_pos + uint32_t(e));
    f = int32_t(t - new_pos);
    if (f > 0 && f <= 1023) extend_pool(c, t);
  }
  insn &= ~0x00800FFCu;
  if (f - 8 < 0) {
    insn |= uint32_t(8 - f) & 0xFFC;
  } else {
    insn |= 0x00800000u | (uint32_t(f - 8) & 0xFFC);
  }
  return insn;
}

static void filter_arm(apply_env* env, uint32_t start, uint32_t end) {
  apply_context* c = &env->ctx;
  if (c->filter_value == 0) {
    c->pool_start = NO_POOL;
    return;
  }
  uint32_t q = (start + 3) & ~3u, last = end & ~3u;
  const copy_run* r = c->cur_copy_run;
  int32_t D = r ? displacement(r) : 0;
  while (q + 4 <= last && !env->error) {
    if (c->pool_start != NO_POOL && q >= c->pool_start) {
      uint32_t pe = c->pool_end < last ? c->pool_end : last;
      if (r) filter_data_words(env, q, pe);
      q = pe;
      if (pe == c->pool_end) c->pool_start = NO_POOL;
      continue;
    }
    uint8_t* p = c->data_base + q;
    uint32_t g = load_image_u32(p);
    bool ldr = (g & 0x0F5F0000) == 0x051F0000;
    if (r) {
      if ((g & 0x0E000000) == 0x0A000000) {
        if (toggle_step(env, &c->toggle1)) {
          // Backwards the target is taken where it is now and the field
          // made relative to the instruction's old place.
          bool rv = c->reverse;
          if (g < 0xF0000000) {
            int32_t l = sext(g & 0xFFFFFF, 24) * 4 + 8;
            uint32_t np = rv ? translate_forward(env, q + uint32_t(l)) + uint32_t(D)
                             : translate_forward(env, q + uint32_t(l - D));
            uint32_t field = (np - q - 8) >> 2;
            g = (g & 0xFF000000) | (field & 0xFFFFFF);
          } else {
            int32_t l = sext(g & 0xFFFFFF, 24) * 4 + int32_t((g >> 24) & 1) * 2 + 8;
            uint32_t np = rv ? translate_forward(env, q + uint32_t(l)) + uint32_t(D)
                             : translate_forward(env, q + uint32_t(l - D));
            uint32_t off = np - q - 8;
            g = (g & 0xFE000000) | (((off >> 1) & 1) << 24) | ((off >> 2) & 0xFFFFFF);
          }
          store_image_u32(p, g);
        }
      } else if (ldr) {
        if (toggle_step(env, &c->toggle1))
          store_image_u32(p, filter_arm_ldr(env, q - uint32_t(D), q, g));
      }
    } else if (ldr && toggle_step(env, &c->toggle1)) {
      int32_t o = int32_t(g & 0xFFC);
      if (!(g & 0x00800000)) o = -o;
      if (o + 8 >= 1 && o + 8 <= 1023) extend_pool(c, q + uint32_t(o + 8));
    }
    q += 4;
  }
}

static uint16_t filter_thumb_pcrel(apply_env* env, uint32_t old_pos, uint32_t new_pos,
                                   uint32_t imm8, uint16_t insn) {
  if (env->ctx.reverse) {
    uint32_t a = (new_pos & ~3u) + imm8 * 4 + 4;
    if (insn >= 0x4800 && insn < 0x5000) extend_pool(&env->ctx, a);
    uint32_t e = (translate_forward(env, a) - (old_pos & ~3u)) & 0xFFFF;
    return uint16_t((insn & 0xFF00) | ((e / 4 - 1) & 0xFF));
  }
  uint32_t t = translate_forward(env, imm8 * 4 + (old_pos & ~3u) + 4);
  uint32_t e = t - (new_pos & ~3u);
  if (insn >= 0x4800 && insn < 0x5000) extend_pool(&env->ctx, t);
  return uint16_t((insn & 0xFF00) | ((e / 4 - 1) & 0xFF));
}

static void filter_thumb(apply_env* env, uint32_t start, uint32_t end) {
  apply_context* c = &env->ctx;
  const copy_run* r = c->cur_copy_run;
  uint32_t q = (start + 1) & ~1u, last = end & ~1u;
  while (q + 2 <= last && !env->error) {
    if (r && c->pool_start != NO_POOL && q >= c->pool_start) {
      uint32_t pe = c->pool_end < last ? c->pool_end : last;
      filter_data_words(env, (q + 3) & ~3u, pe & ~3u);
      q = pe > q ? pe : q + 2;
      if (pe == c->pool_end) c->pool_start = NO_POOL;
      continue;
    }
    uint8_t* p = c->data_base + q;
    uint16_t h = uint16_t(load_le16(p));
    if (!r) {
      if (h >= 0x4800 && h < 0x5000) {
        if (toggle_step(env, &c->toggle1)) extend_pool(c, (q & ~3u) + (h & 0xFF) * 4 + 4);
      } else if ((h & 0xF800) == 0xA000) {
        toggle_step(env, &c->toggle1);
      }
      q += 2;
      continue;
    }
    uint32_t g = r->new_pos, n = r->len;
    uint32_t t = q - g + r->old_pos;
    auto outside = [&](uint32_t target) { return target < g || target - g >= n; };
    if ((h & 0xF000) == 0xD000 || (h & 0xF800) == 0xE000) {
      bool cond = (h & 0xF000) == 0xD000;
      int bits = cond ? 8 : 11;
      uint32_t mask = (1u << bits) - 1;
      int32_t u = sext(h & mask, bits) * 2 + 4;
      if (outside(q + uint32_t(u)) && toggle_step(env, &c->toggle1)) {
        uint32_t np = c->reverse ? translate_forward(env, q + uint32_t(u)) + g - r->old_pos
                                 : translate_forward(env, t + uint32_t(u));
        uint32_t field = uint32_t(int32_t(np - q) / 2 - 2);
        store_le16(p, uint16_t((h & ~mask) | (field & mask)));
      }
      q += 2;
      continue;
    }
    if ((h & 0xF800) == 0xF000 && q + 4 <= last &&
        (c->pool_start == NO_POOL || q + 2 < c->pool_start)) {
      uint16_t v = uint16_t(load_le16(p + 2));
      if ((v & 0xE800) == 0xE800) {
        int32_t off = sext(h & 0x7FF, 11) * 4096 + int32_t(v & 0x7FF) * 2 + 4;
        if (!outside(q + uint32_t(off))) {
          q += 2;
          continue;
        }
        if (toggle_step(env, &c->toggle1)) {
          uint32_t x = c->reverse ? g - r->old_pos - q + translate_forward(env, q + uint32_t(off))
                                  : translate_forward(env, t + uint32_t(off)) - q;
          store_le16(p, uint16_t((h & 0xF800) | (((x - 4) >> 12) & 0x7FF)));
          store_le16(p + 2, uint16_t((v & 0xF800) | (((x - 4) >> 1) & 0x7FF)));
        }
        q += 4;
        continue;
      }
    }
    if ((h >= 0x4800 && h < 0x5000) || (h & 0xF800) == 0xA000) {
      if (toggle_step(env, &c->toggle1)) store_le16(p, filter_thumb_pcrel(env, t, q, h & 0xFF, h));
    }
    q += 2;
  }
}

uint32_t run_filters(apply_env* env, const copy_run* run, uint32_t start, uint32_t end,
                     bool in_copy, uint32_t value) {
  apply_context* c = &env->ctx;
  if (plan_kick(env, FL2_WATCHDOG_STEP)) return env->error;
  c->cur_copy_run = in_copy ? run : nullptr;
  c->filter_value = value;
  while (start < end && !env->error) {
    uint32_t next = c->filter_runs[c->cur_filter_run + 1].start;
    uint32_t stop = next < end ? next : end;
    switch (c->filter_runs[c->cur_filter_run].kind) {
      case 0:
        if (in_copy) filter_data_words(env, (start + 3) & ~3u, stop & ~3u);
        break;
      case 1:
        filter_thumb(env, start, stop);
        break;
      case 2:
        filter_arm(env, start, stop);
        break;
      case 3:
        if (in_copy) filter_rel_words(env, start, stop);
        break;
      default:
        break;
    }
    if (stop == next) {
      c->cur_filter_run++;
      c->pool_start = NO_POOL;
    }
    start = stop;
  }
  return env->error;
}

static void skip_filter_runs(apply_context* c, uint32_t position) {
  while (c->filter_runs[c->cur_filter_run + 1].start <= position) {
    c->cur_filter_run++;
    c->pool_start = NO_POOL;
  }
}

// ---- decoder --------------------------------------------------------------

void prepare_sector_decode(apply_env* env, const sector_desc* desc, uint8_t* data) {
  apply_context* c = &env->ctx;
  std::memcpy(c->st, desc->w, sizeof(c->st));
  uint32_t start = desc->w[DW_START];
  c->data_base = data - start;
  c->position = start;
  c->decode_start = start;
  pv_seek(&c->literal, c->st[DW_LITERAL]);
  pv_seek(&c->diff, c->st[DW_DIFF]);
  if (c->corr) {
    pv_seek(&c->ranges, c->st[DW_RANGE_POS]);
    c->countdown = int32_t(c->st[DW_RANGE_COUNT]);
  }
  auto load = [&](sel_toggle* t, const plan_view& data, uint32_t pos, uint32_t count) {
    t->data = data;
    pv_seek(&t->data, pos);
    int32_t stored = int32_t(count);
    t->on = stored >= 0;
    t->count = stored >= 0 ? uint32_t(stored) : ~uint32_t(stored);
  };
  load(&c->toggle1, c->toggle1_data, c->st[DW_T1_POS], c->st[DW_T1_COUNT]);
  if (env->flags2 & FL2_ALTERNATIVES)
    load(&c->toggle2, c->toggle2_data, c->st[DW_T2_POS], c->st[DW_T2_COUNT]);
  c->pool_start = c->st[DW_POOL_START];
  c->pool_end = c->pool_start == NO_POOL ? NO_POOL : c->pool_start + (c->st[DW_POOL_LEN] & 0xFFFF);
  c->thumb_prefix = c->st[DW_POOL_LEN] >> 16;
  c->cur_copy_run = nullptr;
  // Filter run in effect at the sector start.
  uint32_t lo = 0, hi = c->filter_run_count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (c->filter_runs[mid].start <= start) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  c->cur_filter_run = lo ? lo - 1 : 0;
}

static void read_literal(apply_env* env, uint32_t from, uint32_t to) {
  apply_context* c = &env->ctx;
  if (to > from && !pv_bytes(&c->literal, c->data_base + from, to - from))
    plan_fail(env, MV_ERR_PLAN_DATA);
}

uint32_t decode_target_range(apply_env* env, uint32_t end) {
  apply_context* c = &env->ctx;
  const section_plan* pl = &env->plan;
  bool ifs = env->flags & FL_IFS;
  uint32_t p = c->st[DW_RUN];
  if (p > pl->run_count) return plan_fail(env, MV_ERR_PLAN_DATA);
  uint32_t d = c->position;
  uint32_t f = c->st[DW_REMAINDER] & 0x7FFFFFFF;
  bool long_lit = c->st[DW_REMAINDER] >> 31;
  bool in_copy = c->st[DW_MARK] >> 31;
  pv_seek(&c->control, c->st[DW_MARK] & 0x7FFFFFFF);
  bool cut = false;
  uint32_t leftover = 0;

  while (!cut && pl->runs[p].new_pos < end && !env->error) {
    const copy_run* run = &pl->runs[p];
    if (d < run->new_pos) {
      // Backwards the inserted bytes are already there and have no source.
      if (!c->reverse) read_literal(env, d, run->new_pos);
      run_filters(env, nullptr, d, run->new_pos, false, 1);
      d = run->new_pos;
    }
    uint32_t run_end = run->new_pos + run->len;
    int32_t disp = displacement(run);
    uint32_t o = d;
    for (;;) {
      uint64_t piece_end = uint64_t(o) + f;
      if (piece_end > run_end) return plan_fail(env, MV_ERR_PLAN_DATA);
      uint32_t seg_end = piece_end >= end ? end : uint32_t(piece_end);
      uint32_t n = seg_end - o;
      if (!in_copy) {
        // Long literals replace their source bytes: they cannot be undone.
        if (c->reverse && long_lit && !ifs) return plan_fail(env, MV_ERR_PLAN_MODE);
        bool ok = c->reverse           ? true
                  : (long_lit && !ifs) ? pv_bytes(&c->literal, c->data_base + o, n)
                                       : pv_add_bytes(&c->diff, c->data_base + o, n);
        if (!ok) return plan_fail(env, MV_ERR_PLAN_DATA);
      }
      if ((disp & 1) == 0) {
        run_filters(env, run, o, seg_end, in_copy, (disp & 3) == 0 ? 1 : 0);
      } else {
        skip_filter_runs(c, seg_end);
      }
      // Backwards the difference bytes come off after the filters.
      if (!in_copy && c->reverse && !pv_sub_bytes(&c->diff, c->data_base + o, n))
        return plan_fail(env, MV_ERR_PLAN_DATA);
      if (piece_end > end) {
        cut = true;
        leftover = uint32_t(piece_end - end);
        d = end;
        break;
      }
      d = seg_end;
      if (d >= run_end) {
        // The run's last copy piece; the next length opens the next run.
        p++;
        in_copy = true;
        f = c->control.pos < c->control.size ? pv_number(&c->control) : 0;
        long_lit = false;
        break;
      }
      f = pv_number(&c->control);
      if (c->control.bad) return plan_fail(env, MV_ERR_PLAN_DATA);
      in_copy = !in_copy;
      long_lit = !in_copy && f >= LONG_LITERAL && !ifs;
      o = d;
    }
  }
  if (!cut && d < end) {
    if (!c->reverse) read_literal(env, d, end);
    run_filters(env, nullptr, d, end, false, 1);
  }
  c->position = end;
  c->st[DW_REMAINDER] = (cut ? leftover : f) | (long_lit && !in_copy ? 0x80000000u : 0);
  c->st[DW_MARK] = c->control.pos | (in_copy ? 0x80000000u : 0);
  c->st[DW_RUN] = p;
  c->st[DW_LITERAL] = c->literal.pos;
  c->st[DW_DIFF] = c->diff.pos;
  if (c->literal.bad || c->diff.bad || c->toggle1.data.bad || c->toggle2.data.bad)
    plan_fail(env, MV_ERR_PLAN_DATA);
  return env->error;
}
