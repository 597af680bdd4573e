// Update plan of a plain section: update order, buffer spans, signatures,
// copy runs with per-sector decoder states, and the buffer plan.
#include <algorithm>
#include <cstring>

#include "eng_plan_int.h"
#include "eng_progress.h"
#include "engine_int.h"

pv_stream_ops g_pv_stream_ops;

// ---- bounded readers -------------------------------------------------------

// Copies n bytes out of the reader (adds them to dst with `add`).
static bool pv_take(plan_view* v, uint8_t* dst, uint32_t n, bool add) {
  if (v->pos > v->size || v->size - v->pos < n) {
    v->bad = true;
    v->pos = v->size;
    return false;
  }
  if (v->ds) {
    uint32_t before = dlxG.error;
    (add ? g_pv_stream_ops.add : g_pv_stream_ops.read)(v->ds, dst, n);
    if (dlxG.error && !before) v->bad = true;
  } else if (add) {
    const uint8_t* s = v->data + v->pos;
    for (uint32_t i = 0; i < n; i++) dst[i] = uint8_t(dst[i] + s[i]);
  } else {
    std::memcpy(dst, v->data + v->pos, n);
  }
  v->pos += n;
  return !v->bad;
}

uint8_t pv_u8(plan_view* v) {
  uint8_t b = 0;
  if (!v->ds) {
    if (v->pos >= v->size) {
      v->bad = true;
      return 0;
    }
    return v->data[v->pos++];
  }
  pv_take(v, &b, 1, false);
  return b;
}

uint32_t pv_le16(plan_view* v) {
  uint8_t b[2] = {};
  if (!pv_take(v, b, 2, false)) return 0;
  return b[0] | (uint32_t(b[1]) << 8);
}

uint32_t pv_le32(plan_view* v) {
  uint8_t p[4] = {};
  if (!pv_take(v, p, 4, false)) return 0;
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t pv_number_wide(plan_view* v) {
  uint32_t w = pv_le16(v);
  return w < 0xFFFF ? w : pv_le32(v);
}

uint32_t pv_number(plan_view* v) {
  uint32_t b = pv_u8(v);
  return b < 0xFF ? b : pv_number_wide(v);
}

int32_t pv_signed(plan_view* v) {
  uint32_t u = pv_number(v);
  if (u == 0xFFFFFFFFu) return int32_t(pv_le32(v));
  if (u & 1) return int32_t(-int64_t((uint64_t(u) + 1) / 2));
  return int32_t(u / 2);
}

bool pv_bytes(plan_view* v, uint8_t* dst, uint32_t n) {
  return pv_take(v, dst, n, false);
}

bool pv_add_bytes(plan_view* v, uint8_t* dst, uint32_t n) {
  return pv_take(v, dst, n, true);
}

bool pv_sub_bytes(plan_view* v, uint8_t* dst, uint32_t n) {
  uint8_t tmp[256];
  while (n > 0) {
    uint32_t k = n < sizeof(tmp) ? n : uint32_t(sizeof(tmp));
    if (!pv_take(v, tmp, k, false)) return false;
    for (uint32_t i = 0; i < k; i++) dst[i] = uint8_t(dst[i] - tmp[i]);
    dst += k;
    n -= k;
  }
  return true;
}

bool pv_seek(plan_view* v, uint32_t pos) {
  if (pos > v->size) {
    v->bad = true;
    return false;
  }
  if (v->ds && pos != v->pos) {
    uint32_t before = dlxG.error;
    g_pv_stream_ops.seek(v->ds, pos);
    if (dlxG.error && !before) v->bad = true;
  }
  v->pos = pos;
  return !v->bad;
}

// ---- memory and errors -----------------------------------------------------

void* plan_alloc(apply_env* env, size_t size) {
  size = (size + 7) & ~size_t(7);
  if (size_t(env->arena.hi - env->arena.lo) < size) {
    plan_fail(env, MV_ERR_NO_MEMORY);
    return nullptr;
  }
  void* p = env->arena.lo;
  env->arena.lo += size;
  std::memset(p, 0, size);
  return p;
}

void* plan_alloc_end(apply_env* env, size_t size) {
  size = (size + 7) & ~size_t(7);
  if (size_t(env->arena.hi - env->arena.lo) < size) {
    plan_fail(env, MV_ERR_NO_MEMORY);
    return nullptr;
  }
  env->arena.hi -= size;
  std::memset(env->arena.hi, 0, size);
  return env->arena.hi;
}

uint32_t plan_fail(apply_env* env, uint32_t code) {
  if (env->error == 0) env->error = code;
  return env->error;
}

uint32_t plan_kick(apply_env* env, uint32_t flag2_bit) {
  if ((env->flags2 & flag2_bit) && env->kick) {
    uint32_t r = env->kick(env->user);
    if (r) plan_fail(env, r);
  }
  return env->error;
}

static uint32_t view_fail(apply_env* env, const plan_view* v) {
  return v->bad ? plan_fail(env, MV_ERR_PLAN_DATA) : env->error;
}

// ---- order, spans, signatures ---------------------------------------------

uint32_t read_order_and_spans(apply_env* env, plan_view* ps) {
  section_plan* pl = &env->plan;
  uint32_t count = pl->count;
  pl->order = static_cast<uint16_t*>(plan_alloc_end(env, (count + 2) * 2));
  uint16_t* op = static_cast<uint16_t*>(plan_alloc_end(env, (count + 3) * 2));
  if (env->error) return env->error;
  std::memset(pl->order, 0xFF, (count + 2) * 2);
  std::memset(op, 0xFF, (count + 3) * 2);
  pl->order_pos = op + 1;
  if (plan_kick(env, FL2_WATCHDOG_STEP)) return env->error;

  // Explicit order: only target sectors, each once.
  uint32_t n = 0;
  for (;;) {
    uint32_t s = pv_le16(ps);
    if (ps->bad) return view_fail(env, ps);
    if (s == NO_SECTOR) break;
    if (s >= pl->new_sectors || pl->order_pos[s] != NO_SECTOR || n >= count)
      return plan_fail(env, MV_ERR_PLAN_DATA);
    pl->order[n] = uint16_t(s);
    pl->order_pos[s] = uint16_t(n);
    n++;
  }
  pl->ordered_count = n;
  for (uint32_t k = 0, j = n; k < count; k++) {
    if (pl->order_pos[k] != NO_SECTOR) continue;
    pl->order[j] = uint16_t(k);
    pl->order_pos[k] = uint16_t(j);
    j++;
  }

  uint32_t nbuf = env->total_buffers ? env->total_buffers : 1;
  pl->span_start = static_cast<buffer_span**>(plan_alloc_end(env, nbuf * sizeof(buffer_span*)));
  pl->span_cur = static_cast<buffer_span**>(plan_alloc_end(env, nbuf * sizeof(buffer_span*)));
  if (env->error) return env->error;
  if (env->flags & FL_IFS) {
    // One span over the whole order for the one buffer area; nothing is
    // read from the delta for it.
    buffer_span* sp = static_cast<buffer_span*>(plan_alloc_end(env, 2 * sizeof(buffer_span)));
    if (!sp) return env->error;
    sp[0] = {0, 0xFFFF, 0, 0};
    sp[1] = {uint16_t(n), 0xFFFF, 0, 0};
    for (uint32_t k = 0; k < nbuf; k++) pl->span_start[k] = pl->span_cur[k] = sp;
    return env->error;
  }

  uint32_t used = 0;
  for (uint32_t k = 0; k < env->total_buffers; k++) {
    bool last = k + 1 == env->total_buffers;
    buffer_span* first = pl->spans + used;
    // First positions: escaped steps until the closing record.
    uint32_t pos = 0;
    uint32_t recs = 0;
    for (;;) {
      if (used >= pl->span_records) return plan_fail(env, MV_ERR_PLAN_DATA);
      buffer_span* sp = &pl->spans[used++];
      recs++;
      sp->first = uint16_t(pos < n ? pos : n);
      if (pos >= n) break;
      pos += pv_number(ps);
      if (ps->bad || pos > 0xFFFE) return plan_fail(env, MV_ERR_PLAN_DATA);
    }
    for (uint32_t j = 0; j + 1 < recs; j++) {
      buffer_span* sp = &first[j];
      uint32_t len = first[j + 1].first - sp->first;
      if (!last && len <= 1) {
        sp->key_dist = 0;
        sp->key_pos = sp->first;
        sp->fill = int32_t(env->sector_sz);
        continue;
      }
      uint32_t c = pv_number(ps);
      if (c == 0) {
        sp->key_dist = 0;
        sp->key_pos = 0xFFFF;
        sp->fill = 0;
        continue;
      }
      uint32_t d = pv_number(ps);
      if (ps->bad || len == 0) return plan_fail(env, MV_ERR_PLAN_DATA);
      uint64_t e = d / len;
      uint64_t key = uint64_t(d) + sp->first - e * (len - 1);
      if (e > 0xFFFF || key > 0xFFFF || c - 1 > env->sector_sz)
        return plan_fail(env, MV_ERR_PLAN_DATA);
      sp->key_dist = uint16_t(e);
      sp->key_pos = uint16_t(key);
      sp->fill = int32_t(c - 1);
    }
    // Spans given over whole to one source sector: the buffer then holds
    // that sector as it is (never in the trailer's buffer).
    for (uint32_t c = pv_le16(ps); c + 1 < recs;) {
      if (ps->bad || (last && (env->flags & FL_TRAILER))) return plan_fail(env, MV_ERR_PLAN_DATA);
      buffer_span* sp = &first[c];
      sp->fill = -2;
      if (sp->key_pos == 0xFFFF) {
        uint32_t d = pv_le16(ps), f = pv_le16(ps);
        if (d + f >= 0xFFFF) return plan_fail(env, MV_ERR_PLAN_DATA);
        sp->key_dist = uint16_t(d);
        sp->key_pos = uint16_t(d + f);
      }
      if (sp->key_pos < sp->key_dist || uint32_t(sp->key_pos - sp->key_dist) >= n)
        return plan_fail(env, MV_ERR_PLAN_DATA);
      // Steps of 0 would mark the same span for ever.
      uint32_t step = pv_le16(ps);
      if (step == 0) return plan_fail(env, MV_ERR_PLAN_DATA);
      c += step;
    }
    if (ps->bad) return view_fail(env, ps);
    pl->span_start[k] = first;
    pl->span_cur[k] = first;
  }
  return view_fail(env, ps);
}

uint32_t read_sector_sigs(apply_env* env, plan_view* ps) {
  section_plan* pl = &env->plan;
  if (plan_kick(env, FL2_WATCHDOG_STEP)) return env->error;
  uint32_t nn = pl->new_sectors, no = pl->old_sectors;
  pl->new_sigs = static_cast<uint32_t*>(plan_alloc_end(env, (nn + 1) * 4));
  pl->old_sigs = static_cast<uint32_t*>(plan_alloc_end(env, (pl->count + 1) * 4));
  if (env->error) return env->error;
  if (no < 2) {
    pl->old_sigs[0] = env->old_sig;
  } else {
    for (uint32_t i = 0; i < no; i++) pl->old_sigs[i] = pv_le32(ps);
  }
  if (nn < 2) {
    pl->new_sigs[0] = env->new_sig;
  } else {
    for (uint32_t i = 0; i < nn; i++) pl->new_sigs[i] = pv_le32(ps);
  }
  pl->max_piece = env->sector_sz;
  if (!(env->flags & FL_COMP_TYPE)) {
    for (uint32_t i = 0; i <= nn; i++)
      pl->descs[i].w[DW_START] = i < nn ? i * env->sector_sz : env->new_size;
    return view_fail(env, ps);
  }
  // A compressed section's sectors are flash sectors; each covers as many
  // uncompressed bytes as the delta says.
  pl->old_sector_ends = static_cast<uint32_t*>(plan_alloc_end(env, (no + 2) * 4));
  if (!pl->old_sector_ends) return env->error;
  uint64_t sum = 0, most = 0;
  pl->old_sector_ends[0] = 0;
  for (uint32_t i = 0; i < no; i++) {
    uint32_t n = pv_le32(ps);
    sum += n;
    most = n > most ? n : most;
    if (sum >= PLAN_END) return plan_fail(env, MV_ERR_PLAN_DATA);
    pl->old_sector_ends[i + 1] = uint32_t(sum);
  }
  pl->old_sector_ends[no + 1] = PLAN_END;
  pl->old_total = uint32_t(sum);
  sum = 0;
  pl->descs[0].w[DW_START] = 0;
  for (uint32_t i = 0; i < nn; i++) {
    uint32_t n = pv_le32(ps);
    sum += n;
    most = n > most ? n : most;
    if (sum >= PLAN_END) return plan_fail(env, MV_ERR_PLAN_DATA);
    pl->descs[i + 1].w[DW_START] = uint32_t(sum);
  }
  pl->new_total = uint32_t(sum);
  pl->max_piece = uint32_t(most ? most : 1);
  return view_fail(env, ps);
}

// ---- copy runs -------------------------------------------------------------

uint32_t build_copy_runs(apply_env* env, plan_view* ps) {
  section_plan* pl = &env->plan;
  plan_view* cv = &env->ctx.control;
  uint64_t N = 0, O = 0, L = 0, D = 0;
  uint32_t r = 0, g = 0, nd = 0;
  uint32_t announced_runs = pl->run_count;
  uint32_t announced_groups = pl->group_count;
  pl->groups[0] = {0, 0, 0};
  uint64_t S = pl->descs[0].w[DW_START];
  bool ifs = env->flags & FL_IFS;

  while (N < pl->new_total) {
    if (r >= announced_runs) return plan_fail(env, MV_ERR_PLAN_DATA);
    uint32_t p = pv_number(ps);
    if (ps->bad || p == 0) return plan_fail(env, MV_ERR_PLAN_DATA);
    pl->runs[r] = {uint32_t(O), uint32_t(N), 0};
    bool in_copy = true;
    while (p != 0) {
      uint32_t n = pv_number(cv);
      if (plan_kick(env, FL2_WATCHDOG_WORD)) return env->error;
      if (cv->bad || N + n > pl->new_total || O + n > 0xFFFFFFFFull)
        return plan_fail(env, MV_ERR_PLAN_DATA);
      bool long_lit = !in_copy && n >= LONG_LITERAL && !ifs;
      while (nd <= pl->new_sectors && S < N + n) {
        uint32_t* w = pl->descs[nd].w;
        w[DW_MARK] = cv->pos | (in_copy ? 0x80000000u : 0);
        w[DW_RUN] = r;
        int64_t o = int64_t(S) - int64_t(pl->runs[r].new_pos);
        uint32_t rem;
        if (o < 0) {
          rem = n;
          w[DW_LITERAL] = uint32_t(int64_t(L) + o);
          w[DW_DIFF] = uint32_t(D);
        } else {
          uint32_t in = uint32_t(S - N);
          rem = n - in;
          w[DW_LITERAL] = uint32_t(L + (long_lit ? in : 0));
          w[DW_DIFF] = uint32_t(D + (!in_copy && !long_lit ? in : 0));
        }
        w[DW_REMAINDER] = rem | (long_lit ? 0x80000000u : 0);
        nd++;
        S = nd <= pl->new_sectors ? pl->descs[nd].w[DW_START] : ~0ull;
      }
      N += n;
      O += n;
      if (in_copy) {
        p--;
      } else if (long_lit) {
        L += n;
      } else {
        D += n;
      }
      in_copy = !in_copy;
    }
    pl->runs[r].len = uint32_t(N - pl->runs[r].new_pos);
    r++;
    if (N >= pl->new_total) break;
    uint64_t run_end = N;
    int32_t j = pv_signed(ps);
    if (j != 0) {
      uint32_t c = pv_number(ps);
      N += c;
      O += c;
      if (j > 0) {
        N += uint32_t(j);
      } else {
        O += uint64_t(-int64_t(j));
      }
    } else {
      int32_t od = pv_signed(ps);
      uint32_t nd_step = pv_number(ps);
      if (od < 0 && uint64_t(-int64_t(od)) > O) return plan_fail(env, MV_ERR_PLAN_DATA);
      O = uint64_t(int64_t(O) + od);
      N += nd_step;
      pl->groups[g].run_count = r - pl->groups[g].first_run;
      g++;
      if (g >= announced_groups) return plan_fail(env, MV_ERR_PLAN_DATA);
      pl->groups[g] = {uint32_t(O), r, 0};
    }
    if (ps->bad || N > pl->new_total || O > 0xFFFFFFFFull) return plan_fail(env, MV_ERR_PLAN_DATA);
    L += N - run_end;
  }
  if (plan_kick(env, FL2_WATCHDOG_STEP)) return env->error;
  pl->runs[r] = {PLAN_END, PLAN_END, 0};
  pl->run_count = r;
  for (; nd <= pl->new_sectors; nd++) {
    uint32_t* w = pl->descs[nd].w;
    uint64_t s = w[DW_START];
    w[DW_MARK] = cv->pos;
    w[DW_RUN] = r;
    w[DW_DIFF] = uint32_t(D);
    w[DW_LITERAL] = uint32_t(L - (s < N ? N - s : 0));
    w[DW_REMAINDER] = 0;
  }
  pl->groups[g].run_count = r - pl->groups[g].first_run;
  g++;
  pl->groups[g] = {PLAN_END, r, 0};
  pl->group_count = g;
  return view_fail(env, ps);
}

// Groups sorted by old start, trimmed so that their old ranges do not overlap.
static void sort_trim_groups(apply_env* env) {
  section_plan* pl = &env->plan;
  uint32_t n = pl->group_count;
  uint8_t* mark = env->arena.lo;
  auto* a = static_cast<run_group*>(plan_alloc(env, n * sizeof(run_group)));
  auto* tmp = static_cast<run_group*>(plan_alloc(env, n * sizeof(run_group)));
  if (env->error) return;
  std::memcpy(a, pl->groups, n * sizeof(run_group));
  // Bottom-up merge sort: stable, no recursion.
  for (uint32_t w = 1; w < n; w *= 2) {
    for (uint32_t lo = 0; lo < n; lo += 2 * w) {
      uint32_t mid = lo + w < n ? lo + w : n, hi = lo + 2 * w < n ? lo + 2 * w : n;
      uint32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = a[j].old_start < a[i].old_start ? a[j++] : a[i++];
      while (i < mid) tmp[k++] = a[i++];
      while (j < hi) tmp[k++] = a[j++];
    }
    run_group* t = a;
    a = tmp;
    tmp = t;
  }
  int64_t covered = -1;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; i++) {
    run_group grp = a[i];
    if (grp.run_count == 0) continue;
    const copy_run& last = pl->runs[grp.first_run + grp.run_count - 1];
    int64_t end = int64_t(last.old_pos) + last.len;
    if (end <= covered) continue;
    if (int64_t(grp.old_start) < covered) {
      uint32_t start = uint32_t(covered);
      for (uint32_t k = grp.first_run; k < grp.first_run + grp.run_count; k++) {
        const copy_run& cr = pl->runs[k];
        if (int64_t(cr.old_pos) + cr.len > covered) {
          if (cr.old_pos > start) start = cr.old_pos;
          break;
        }
      }
      grp.old_start = start;
    }
    pl->groups[kept++] = grp;
    covered = end;
  }
  pl->groups[kept] = {PLAN_END, pl->run_count, 0};
  pl->group_count = kept;
  env->arena.lo = mark;
}

uint32_t construct_plan(apply_env* env, int pass) {
  section_plan* pl = &env->plan;
  std::memset(pl, 0, sizeof(*pl));
  if (env->sector_sz == 0) return plan_fail(env, MV_ERR_PLAN_DATA);
  pl->new_sectors = uint32_t((uint64_t(env->new_size) + env->sector_sz - 1) / env->sector_sz);
  pl->old_sectors = uint32_t((uint64_t(env->old_size) + env->sector_sz - 1) / env->sector_sz);
  pl->count = pl->new_sectors > pl->old_sectors ? pl->new_sectors : pl->old_sectors;
  // Sector numbers are 16-bit and 0xFFFF ends the order.
  if (pl->count >= NO_SECTOR) return plan_fail(env, MV_ERR_PLAN_DATA);
  pl->new_total = env->new_size;
  pl->old_total = env->old_size;

  env->ctx.control = env->sub[2];
  env->ctx.control.pos = 0;
  plan_view* cv = &env->ctx.control;
  uint32_t runs = pv_le32(cv);
  uint32_t groups = pv_le32(cv);
  uint32_t spans = pv_le16(cv);
  // Every run has at least one piece length in the control data.
  if (cv->bad || runs > cv->size || groups > runs + 1) return plan_fail(env, MV_ERR_PLAN_DATA);

  pl->descs = static_cast<sector_desc*>(plan_alloc(env, (pl->count + 2) * sizeof(sector_desc)));
  pl->runs = static_cast<copy_run*>(plan_alloc_end(env, (uint64_t(runs) + 1) * sizeof(copy_run)));
  pl->groups =
      static_cast<run_group*>(plan_alloc_end(env, (uint64_t(groups) + 2) * sizeof(run_group)));
  pl->spans = static_cast<buffer_span*>(plan_alloc_end(env, (spans + 1) * sizeof(buffer_span)));
  if (env->error) return env->error;
  pl->run_count = runs;
  pl->group_count = groups + 1;
  pl->span_records = spans;

  plan_view* ps = &env->sub[3];
  ps->pos = 0;
  ps->bad = false;
  if (read_order_and_spans(env, ps) || read_sector_sigs(env, ps)) return env->error;
  if (pass != 0) {
    pl->group_hint = 0;
    pl->run_hint = 0;
    if (build_copy_runs(env, ps)) return env->error;
    sort_trim_groups(env);
  }
  return env->error;
}

// ---- translation between old and new positions ----------------------------

int32_t translate_old(section_plan* pl, uint32_t a) {
  if (a >= pl->old_total || pl->group_count == 0) return 0;
  const run_group* hg = &pl->groups[pl->group_hint];
  const copy_run* hr = &pl->runs[pl->run_hint];
  if (pl->group_hint < pl->group_count && hg->old_start <= a &&
      a < pl->groups[pl->group_hint + 1].old_start && hr->old_pos <= a && a - hr->old_pos < hr->len)
    return int32_t(hr->new_pos - hr->old_pos);
  // Last group whose old start is at or below a.
  uint32_t lo = 0, hi = pl->group_count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (pl->groups[mid].old_start <= a) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return 0;
  uint32_t gi = lo - 1;
  const run_group& grp = pl->groups[gi];
  lo = grp.first_run;
  hi = grp.first_run + grp.run_count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (pl->runs[mid].old_pos <= a) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  uint32_t ri = lo > grp.first_run ? lo - 1 : grp.first_run;
  pl->group_hint = gi;
  pl->run_hint = ri;
  return int32_t(pl->runs[ri].new_pos - pl->runs[ri].old_pos);
}

int32_t translate_new(section_plan* pl, uint32_t a) {
  if (a >= pl->new_total) return 0;
  uint32_t lo = 0, hi = pl->run_count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (pl->runs[mid].new_pos <= a) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return 0;
  return int32_t(pl->runs[lo - 1].old_pos - pl->runs[lo - 1].new_pos);
}

// ---- dependencies and buffer plan -----------------------------------------

bool sector_changed(apply_env* env, uint32_t sector) {
  const section_plan* pl = &env->plan;
  // Past the source image's end there is nothing to keep.
  if (sector >= pl->old_sectors) return true;
  uint32_t n = pl->new_sectors < 2 ? env->new_sig : pl->new_sigs[sector];
  uint32_t o = pl->old_sectors < 2 ? env->old_sig : pl->old_sigs[sector];
  return n != o;
}

void start_sector_walk(const section_plan* pl, uint32_t sector, piece_walk* w) {
  const sector_desc& d = pl->descs[sector];
  uint32_t start = d.w[DW_START];
  w->run = d.w[DW_RUN];
  w->end = pl->descs[sector + 1].w[DW_START];
  w->bad = false;
  if (w->run > pl->run_count) w->run = pl->run_count;
  // A compressed section's sector may start beyond the run in effect.
  while (w->run < pl->run_count &&
         uint64_t(pl->runs[w->run].new_pos) + pl->runs[w->run].len <= start)
    w->run++;
  const copy_run& r = pl->runs[w->run];
  w->off = start > r.new_pos ? start - r.new_pos : 0;
}

// Next piece; false when the sector has no more copied bytes.
bool next_piece(const apply_env* env, piece_walk* w, sector_dep* out, uint32_t* src_sector) {
  const section_plan* pl = &env->plan;
  for (;;) {
    if (w->run >= pl->run_count) return false;
    const copy_run& r = pl->runs[w->run];
    if (r.new_pos >= w->end || uint64_t(r.new_pos) + w->off >= w->end) return false;
    if (w->off < r.len) break;
    w->run++;
    w->off = 0;
  }
  const copy_run& first = pl->runs[w->run];
  uint32_t old = first.old_pos + w->off;
  uint32_t sec = old / env->sector_sz;
  uint64_t sec_lo = uint64_t(sec) * env->sector_sz, sec_hi = sec_lo + env->sector_sz;
  if (const uint32_t* ends = pl->old_sector_ends) {
    sec = uint32_t(engine_bsearch(ends, pl->old_sectors + 1, 4, 0, 0xFFFFFFFF, old));
    sec_lo = ends[sec];
    sec_hi = ends[sec + 1];
  }
  // A source position no sector holds (past the last one) would never be
  // consumed: the walk stops there and the caller fails the plan.
  if (old < sec_lo || old >= sec_hi) {
    w->bad = true;
    return false;
  }
  out->run = w->run;
  out->run_off = w->off;
  out->len = 0;
  *src_sector = sec;
  while (w->run < pl->run_count) {
    const copy_run& r = pl->runs[w->run];
    if (r.new_pos >= w->end) break;
    uint64_t o = uint64_t(r.old_pos) + w->off, nw = uint64_t(r.new_pos) + w->off;
    if (w->off >= r.len) {
      w->run++;
      w->off = 0;
      continue;
    }
    if (o < sec_lo || o >= sec_hi) break;
    uint64_t avail = r.len - w->off;
    if (w->end - nw < avail) avail = w->end - nw;
    if (sec_hi - o < avail) avail = sec_hi - o;
    out->len += uint32_t(avail);
    if (avail < r.len - w->off) {
      w->off += uint32_t(avail);
      break;
    }
    w->run++;
    w->off = 0;
  }
  return true;
}

// Room for (part of) a buffered piece; the cursor k moves over the buffers.
static uint32_t alloc_buffer_space(apply_env* env, int32_t* out, uint32_t i, uint32_t src,
                                   uint32_t length, uint32_t* k, uint32_t* fill) {
  section_plan* pl = &env->plan;
  uint32_t sz = env->sector_sz;
  while (*k < pl->buffer_sectors_used) {
    buffer_span*& sp = pl->span_cur[*k];
    while (sp[1].first <= i && sp[1].first < pl->ordered_count) {
      if (sp->fill != -2) {
        sp->fill = int32_t(fill[*k] - *k * sz);
        fill[*k] = *k * sz;
      }
      sp++;
    }
    if (sp->fill == -2) {
      if (uint32_t(sp->key_pos - sp->key_dist) == src && sp->first <= src) {
        *out = -int32_t(*k + 2);
        return length;
      }
    } else if (sp->first <= src) {
      uint32_t dist = i - src;
      bool fits = dist > sp->key_dist || (dist == sp->key_dist && i <= sp->key_pos);
      if (fits) {
        uint32_t grant = length;
        if (dist == sp->key_dist && i == sp->key_pos) {
          if (length >= uint32_t(sp->fill)) {
            grant = uint32_t(sp->fill);
            sp->fill = 0;
            if (grant == 0) {
              (*k)++;
              continue;
            }
          } else {
            sp->fill -= int32_t(length);
          }
        }
        *out = int32_t(fill[*k]);
        fill[*k] += grant;
        return grant;
      }
    }
    (*k)++;
  }
  return 0;
}

static sector_dep* push_dep(apply_env* env) {
  // Entries grow at the low end; nothing else is taken from it meanwhile.
  auto* d = static_cast<sector_dep*>(plan_alloc(env, sizeof(sector_dep)));
  if (d && env->plan.dep_count == 0) env->plan.deps = d;
  if (d) env->plan.dep_count++;
  return d;
}

void advance_piece(const section_plan* pl, uint32_t* run, uint32_t* off, uint32_t n) {
  while (n > 0) {
    uint32_t left = pl->runs[*run].len - *off;
    if (n < left) {
      *off += n;
      return;
    }
    n -= left;
    (*run)++;
    *off = 0;
  }
  while (*run < pl->run_count && pl->runs[*run].len == *off) {
    (*run)++;
    *off = 0;
  }
}

uint32_t build_deps(apply_env* env) {
  section_plan* pl = &env->plan;
  uint32_t sz = env->sector_sz;
  if (plan_kick(env, FL2_WATCHDOG_STEP)) return env->error;
  pl->buffer_sectors_used = env->total_buffers;
  pl->dep_first = static_cast<uint32_t*>(plan_alloc_end(env, (pl->new_sectors + 1) * 4));
  uint32_t* fill = static_cast<uint32_t*>(plan_alloc_end(env, (env->total_buffers + 1) * 4));
  if (env->error) return env->error;
  for (uint32_t k = 0; k < env->total_buffers; k++) fill[k] = k * sz;
  pl->dep_count = 0;
  pl->deps = reinterpret_cast<sector_dep*>(env->arena.lo);

  for (uint32_t i = 0; i < pl->new_sectors; i++) {
    pl->dep_first[i] = pl->dep_count;
    piece_walk w;
    start_sector_walk(pl, pl->order[i], &w);
    sector_dep piece;
    uint32_t src_sector;
    while (next_piece(env, &w, &piece, &src_sector)) {
      if (src_sector >= pl->old_sectors || piece.len == 0) continue;
      uint32_t src_pos = pl->order_pos[src_sector];
      // Without buffers (a separate target) every piece is read from the image.
      if (src_pos <= i && i < pl->ordered_count && !(env->flags2 & FL2_NO_BUFFERS)) {
        uint32_t left = piece.len, k = 0, run = piece.run, off = piece.run_off;
        while (left > 0) {
          int32_t at = -1;
          uint32_t got = alloc_buffer_space(env, &at, i, src_pos, left, &k, fill);
          if (got == 0) return plan_fail(env, MV_ERR_PLAN_BUFFERS);
          // The grant must stay inside its buffer sector (and clear of the
          // trailer of the last one).
          uint32_t cap = (k + 1) * sz;
          if ((env->flags & FL_TRAILER) && k + 1 == env->total_buffers) cap -= 6;
          if (at >= 0 && uint64_t(at) + got > cap) return plan_fail(env, MV_ERR_PLAN_BUFFERS);
          sector_dep* d = push_dep(env);
          if (!d) return env->error;
          *d = {run, off, got, uint16_t(src_pos), uint16_t(i), at, 0};
          advance_piece(pl, &run, &off, got);
          left -= got;
        }
      } else {
        sector_dep* d = push_dep(env);
        if (!d) return env->error;
        *d = piece;
        d->src_pos = uint16_t(src_pos);
        d->tgt_pos = uint16_t(i);
        d->buf_off = -1;
      }
    }
    if (w.bad) return plan_fail(env, MV_ERR_PLAN_DATA);
  }
  pl->dep_first[pl->new_sectors] = pl->dep_count;
  for (uint32_t k = 0; k < env->total_buffers; k++) {
    buffer_span* sp = pl->span_cur[k];
    if (sp->fill != -2) sp->fill = int32_t(fill[k] - k * sz);
    pl->span_cur[k] = pl->span_start[k];
  }
  return env->error;
}

// ---- filling buffers and gathering sources --------------------------------

// Source bytes of a piece, run part by run part, to dst + each part's offset
// from the piece start (to_new: at base + the part's new position instead).
uint32_t copy_piece(apply_env* env, const sector_dep* d, uint8_t* dst, uint8_t* base) {
  const section_plan* pl = &env->plan;
  uint32_t run = d->run, off = d->run_off, left = d->len, done = 0;
  // The piece's old range, read in one hook call; straight into place when
  // its parts follow each other both in the old image and where they go.
  uint64_t lo = ~0ull, hi = 0;
  bool in_place = true;
  {
    uint32_t r = run, o = off, n = left;
    uint64_t next_old = 0, next_to = 0;
    for (bool first = true; n > 0 && r < pl->run_count; first = false) {
      uint32_t part = pl->runs[r].len - o;
      if (part > n) part = n;
      uint64_t a = uint64_t(pl->runs[r].old_pos) + o;
      uint64_t to = base ? uint64_t(pl->runs[r].new_pos) + o : next_to;
      if (!first && (a != next_old || to != next_to)) in_place = false;
      next_old = a + part;
      next_to = to + part;
      if (a < lo) lo = a;
      if (a + part > hi) hi = a + part;
      n -= part;
      r++;
      o = 0;
    }
  }
  if (hi <= lo) return env->error;
  if (hi - lo > pl->max_piece) return plan_fail(env, MV_ERR_PLAN_DATA);
  if (in_place && hi - lo == left) {
    uint8_t* to = base ? base + pl->runs[run].new_pos + off : dst;
    uint32_t e = env->read_source(env->user, uint32_t(lo), to, left);
    return e ? plan_fail(env, e) : env->error;
  }
  uint32_t e = env->read_source(env->user, uint32_t(lo), env->source_buf, uint32_t(hi - lo));
  if (e) return plan_fail(env, e);
  while (left > 0 && run < pl->run_count) {
    const copy_run& r = pl->runs[run];
    uint32_t part = r.len - off;
    if (part > left) part = left;
    const uint8_t* src = env->source_buf + (r.old_pos + off - lo);
    if (base) {
      std::memcpy(base + r.new_pos + off, src, part);
    } else {
      std::memcpy(dst + done, src, part);
    }
    done += part;
    left -= part;
    run++;
    off = 0;
  }
  return env->error;
}

// Writes the buffer sectors whose span starts at update position pos.
uint32_t fill_step_buffers(apply_env* env, uint32_t resume, uint32_t pos) {
  section_plan* pl = &env->plan;
  uint32_t sz = env->sector_sz;
  if (env->flags & FL_IFS) {
    // The parity saved at the start covers these; only the RAM copy grows.
    if (pos < (uint64_t(resume) + 1) / 2) return env->error;
    return ifs_copy_source_pieces(env, pos, nullptr);
  }
  for (uint32_t k = 0; k < pl->buffer_sectors_used; k++) {
    buffer_span*& sp = pl->span_cur[k];
    while (sp->first < pos && sp->first < pl->ordered_count) sp++;
    if (sp->first != pos || pos >= pl->ordered_count || 2ull * pos < resume) continue;
    uint8_t* buf = env->buffers_ram ? env->buffers_ram + uint64_t(k) * sz : env->sector_buf;
    if (sp->fill == -2) {
      // The whole source sector, still intact at this step.
      uint32_t sec = pl->order[sp->key_pos - sp->key_dist];
      uint64_t start = uint64_t(sec) * sz;
      uint32_t len =
          start < env->old_size ? uint32_t(std::min<uint64_t>(sz, env->old_size - start)) : 0;
      std::memset(buf + len, 0, sz - len);
      uint32_t e = len ? env->read_source(env->user, uint32_t(start), buf, len) : 0;
      if (!e) e = env->write_backup(env->user, k, buf, sz);
      if (e) return plan_fail(env, e);
      continue;
    }
    // Not cleared first: only the pieces' bytes are ever read back.
    uint32_t next = sp[1].first;
    for (uint32_t j = pos; j < next && j < pl->ordered_count; j++) {
      for (uint32_t di = pl->dep_first[j]; di < pl->dep_first[j + 1]; di++) {
        const sector_dep* d = &pl->deps[di];
        if (d->buf_off < 0 || uint32_t(d->buf_off) / sz != k) continue;
        if (copy_piece(env, d, buf + (d->buf_off - k * sz), nullptr)) return env->error;
      }
    }
    uint32_t e = env->write_backup(env->user, k, buf, sz);
    if (e) return plan_fail(env, e);
  }
  return env->error;
}

uint32_t gather_sector_sources(apply_env* env, int32_t pos, uint32_t first, uint32_t end) {
  section_plan* pl = &env->plan;
  uint32_t sz = env->sector_sz;
  uint8_t* base = env->sector_buf - pl->descs[env->cur_sector].w[DW_START];
  for (uint32_t di = first; di < end && !env->error; di++) {
    const sector_dep* d = &pl->deps[di];
    if (pos < int32_t(d->src_pos) || d->buf_off == -1) {
      copy_piece(env, d, nullptr, base);
      continue;
    }
    // From the buffers, run part by run part. A buffer given over whole to
    // the source sector holds each byte at its offset in that sector.
    bool whole = d->buf_off < -1;
    uint32_t run = d->run, off = d->run_off, left = d->len, at = uint32_t(d->buf_off);
    while (left > 0 && run < pl->run_count) {
      const copy_run& r = pl->runs[run];
      uint32_t part = r.len - off;
      if (part > left) part = left;
      if (whole) at = uint32_t(-(d->buf_off + 2)) * sz + (r.old_pos + off) % sz;
      uint8_t* dst = base + r.new_pos + off;
      if (env->buffers_ram) {
        std::memcpy(dst, env->buffers_ram + at, part);
      } else {
        uint32_t e = env->read_backup(env->user, at / sz, at % sz, dst, part);
        if (e) return plan_fail(env, e);
      }
      at += part;
      left -= part;
      run++;
      off = 0;
    }
  }
  return env->error;
}

// Literal and difference positions of the descriptors, from update order to
// image order.
uint32_t rebase_stream_positions(apply_env* env) {
  section_plan* pl = &env->plan;
  uint32_t n = pl->new_sectors;
  uint32_t lit0 = env->ctx.literal.pos, diff0 = env->ctx.diff.pos;
  if (env->flags & FL_IMAGE_ORDER) {
    for (uint32_t i = 0; i <= n; i++) {
      pl->descs[i].w[DW_LITERAL] += lit0;
      pl->descs[i].w[DW_DIFF] += diff0;
    }
    return env->error;
  }
  // Lengths per sector, then running sums in update order.
  for (uint32_t i = 0; i < n; i++) {
    uint32_t* w = pl->descs[i].w;
    const uint32_t* nx = pl->descs[i + 1].w;
    if (nx[DW_LITERAL] < w[DW_LITERAL] || nx[DW_DIFF] < w[DW_DIFF])
      return plan_fail(env, MV_ERR_PLAN_DATA);
    w[DW_LITERAL] = nx[DW_LITERAL] - w[DW_LITERAL];
    w[DW_DIFF] = nx[DW_DIFF] - w[DW_DIFF];
  }
  uint64_t lit = lit0, diff = diff0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t* w = pl->descs[pl->order[i]].w;
    uint32_t l = w[DW_LITERAL], d = w[DW_DIFF];
    w[DW_LITERAL] = uint32_t(lit);
    w[DW_DIFF] = uint32_t(diff);
    lit += l;
    diff += d;
  }
  pl->descs[n].w[DW_LITERAL] = uint32_t(lit);
  pl->descs[n].w[DW_DIFF] = uint32_t(diff);
  // Streams too short for what the sectors need fail before any write.
  if (lit > env->ctx.literal.size || diff > env->ctx.diff.size)
    return plan_fail(env, MV_ERR_PLAN_DATA);
  return env->error;
}
