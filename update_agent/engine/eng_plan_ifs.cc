// IFS mode of a plain section: the buffer sectors form one byte area in
// which buffered pieces are placed first-fit and reused once consumed. The
// area is saved once, as the XOR of every piece placed in it, before the
// first target sector is written; after an interruption the pieces still
// needed are recovered from that parity, the sectors already written
// (decoded back to their source) and the sectors not yet written.
#include <cstring>

#include "eng_plan_int.h"

namespace {

struct ifs_frag {
  uint32_t piece;
  uint32_t off;
  uint32_t len;
  uint32_t pad;
};

struct ifs_live {
  uint32_t off;
  uint32_t len;
  uint32_t tgt;
  uint32_t pad;
};

void xor_into_parity(uint8_t* parity, const uint8_t* src, uint32_t off, uint32_t len) {
  uint8_t* p = parity + off;
  for (uint32_t i = 0; i < len; i++) p[i] ^= src[i];
}

}  // namespace

uint32_t build_deps_ifs(apply_env* env) {
  section_plan* pl = &env->plan;
  uint32_t sz = env->sector_sz;
  if (plan_kick(env, FL2_WATCHDOG_STEP)) return env->error;
  // The trailer of the last buffer sector must not land on parity bytes.
  uint32_t reserve = (env->flags & FL_TRAILER) ? 6 : 0;
  uint64_t capacity = uint64_t(env->total_buffers) * sz;
  capacity = capacity > reserve ? capacity - reserve : 0;
  pl->dep_first = static_cast<uint32_t*>(plan_alloc_end(env, (pl->new_sectors + 1) * 4));
  if (env->error) return env->error;

  // Pieces in update order of their target; counted first, then recorded.
  uint32_t np = 0;
  for (int pass = 0; pass < 2; pass++) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < pl->new_sectors; i++) {
      piece_walk w;
      start_sector_walk(pl, pl->order[i], &w);
      sector_dep piece;
      uint32_t src_sector;
      while (next_piece(env, &w, &piece, &src_sector)) {
        if (src_sector >= pl->old_sectors || piece.len == 0) continue;
        if (pass == 1) {
          sector_dep* d = &pl->deps[k];
          *d = piece;
          d->src_pos = pl->order_pos[src_sector];
          d->tgt_pos = uint16_t(i);
          d->buf_off = -1;
          // Without buffers (a separate target) every piece is read from the image.
          d->reserved = d->src_pos <= i && i < pl->ordered_count && !(env->flags2 & FL2_NO_BUFFERS);
        }
        k++;
      }
      if (w.bad) return plan_fail(env, MV_ERR_PLAN_DATA);
    }
    if (pass == 0) {
      np = k;
      pl->deps =
          static_cast<sector_dep*>(plan_alloc_end(env, (uint64_t(np) + 1) * sizeof(sector_dep)));
      if (env->error) return env->error;
    }
  }
  sector_dep* pieces = pl->deps;

  // Buffered pieces bucketed by the update position of their source.
  uint32_t count = pl->count;
  uint32_t* bfirst = static_cast<uint32_t*>(plan_alloc_end(env, (uint64_t(count) + 2) * 4));
  uint32_t* blist = static_cast<uint32_t*>(plan_alloc_end(env, (uint64_t(np) + 1) * 4));
  if (env->error) return env->error;
  uint32_t nb = 0;
  for (uint32_t p = 0; p < np; p++)
    if (pieces[p].reserved) bfirst[pieces[p].src_pos + 1]++, nb++;
  for (uint32_t k = 0; k < count; k++) bfirst[k + 1] += bfirst[k];
  {
    uint32_t* at = static_cast<uint32_t*>(plan_alloc_end(env, (uint64_t(count) + 1) * 4));
    if (env->error) return env->error;
    std::memcpy(at, bfirst, count * 4);
    for (uint32_t p = 0; p < np; p++)
      if (pieces[p].reserved) blist[at[pieces[p].src_pos]++] = p;
  }

  // First-fit placement; the fragments grow up from the low end, the live
  // intervals (ordered by offset) down from the high end.
  auto* frags = reinterpret_cast<ifs_frag*>(env->arena.lo);
  auto* live_top = reinterpret_cast<ifs_live*>(env->arena.hi);
  uint32_t nf = 0, nl = 0;
  uint64_t max_end = 0;
  auto room_for = [&](uint32_t f, uint32_t l) {
    return uint64_t(f) * sizeof(ifs_frag) + uint64_t(l) * sizeof(ifs_live) <=
           uint64_t(env->arena.hi - env->arena.lo);
  };
  auto live = [&](uint32_t j) -> ifs_live& { return live_top[-int64_t(nl) + j]; };
  for (uint32_t k = 0; k < count && nb > 0; k++) {
    if (bfirst[k] == bfirst[k + 1]) continue;
    // Intervals whose data has been consumed before step k are free again.
    uint32_t kept = 0;
    for (uint32_t j = 0; j < nl; j++)
      if (live(j).tgt >= k) live_top[-int64_t(nl) + kept++] = live(j);
    if (kept < nl) {
      std::memmove(live_top - kept, live_top - nl, kept * sizeof(ifs_live));
      nl = kept;
    }
    for (uint32_t b = bfirst[k]; b < bfirst[k + 1]; b++) {
      sector_dep* pc = &pieces[blist[b]];
      uint32_t left = pc->len;
      uint64_t at = 0;
      uint32_t idx = 0;
      pc->reserved = 1 + nf;  // first fragment, biased so that 0 is "not buffered"
      pc->buf_off = 0;        // fragment count
      while (left > 0) {
        uint64_t gap_end = idx < nl ? live(idx).off : ~0ull;
        if (gap_end <= at) {
          at = uint64_t(live(idx).off) + live(idx).len;
          idx++;
          continue;
        }
        uint32_t take = gap_end - at < left ? uint32_t(gap_end - at) : left;
        if (at + take > capacity) return plan_fail(env, MV_ERR_PLAN_BUFFERS);
        if (!room_for(nf + 1, nl + 1)) return plan_fail(env, MV_ERR_NO_MEMORY);
        frags[nf++] = {blist[b], uint32_t(at), take, 0};
        pc->buf_off++;
        // Insert at idx, keeping the order by offset.
        std::memmove(live_top - nl - 1, live_top - nl, idx * sizeof(ifs_live));
        nl++;
        live(idx) = {uint32_t(at), take, pc->tgt_pos, 0};
        idx++;
        at += take;
        left -= take;
        if (at > max_end) max_end = at;
      }
    }
  }

  // Final entries per target position, fragments of a piece one after the
  // other; the fragments stay below the entries while these are made.
  uint32_t ndeps = 0;
  for (uint32_t p = 0; p < np; p++) ndeps += pieces[p].reserved ? uint32_t(pieces[p].buf_off) : 1;
  env->arena.lo += (uint64_t(nf) * sizeof(ifs_frag) + 7) & ~uint64_t(7);
  uint8_t* frag_mark = reinterpret_cast<uint8_t*>(frags);
  auto* deps =
      static_cast<sector_dep*>(plan_alloc_end(env, (uint64_t(ndeps) + 1) * sizeof(sector_dep)));
  if (!deps) return env->error;
  uint32_t nd = 0, p = 0;
  for (uint32_t i = 0; i < pl->new_sectors; i++) {
    pl->dep_first[i] = nd;
    for (; p < np && pieces[p].tgt_pos == i; p++) {
      const sector_dep& pc = pieces[p];
      if (!pc.reserved) {
        deps[nd] = pc;
        deps[nd].reserved = 0;
        nd++;
        continue;
      }
      uint32_t run = pc.run, off = pc.run_off;
      for (uint32_t f = 0; f < uint32_t(pc.buf_off); f++) {
        const ifs_frag& fr = frags[pc.reserved - 1 + f];
        deps[nd++] = {run, off, fr.len, pc.src_pos, pc.tgt_pos, int32_t(fr.off), 0};
        advance_piece(pl, &run, &off, fr.len);
      }
    }
  }
  pl->dep_first[pl->new_sectors] = nd;
  pl->deps = deps;
  pl->dep_count = nd;
  env->arena.lo = frag_mark;

  // Buffered entries by source position, for the fills.
  pl->src_first = static_cast<uint32_t*>(plan_alloc_end(env, (uint64_t(count) + 2) * 4));
  pl->src_list = static_cast<uint32_t*>(plan_alloc_end(env, (uint64_t(nd) + 1) * 4));
  uint32_t* at = static_cast<uint32_t*>(plan_alloc_end(env, (uint64_t(count) + 1) * 4));
  if (env->error) return env->error;
  for (uint32_t d = 0; d < nd; d++)
    if (deps[d].buf_off >= 0) pl->src_first[deps[d].src_pos + 1]++;
  for (uint32_t k = 0; k < count; k++) pl->src_first[k + 1] += pl->src_first[k];
  std::memcpy(at, pl->src_first, count * 4);
  for (uint32_t d = 0; d < nd; d++)
    if (deps[d].buf_off >= 0) pl->src_list[at[deps[d].src_pos]++] = d;

  pl->ifs_area = max_end ? uint32_t(max_end) + reserve : 0;
  pl->buffer_sectors_used = uint32_t((uint64_t(pl->ifs_area) + sz - 1) / sz);
  pl->span_start[0]->fill = int32_t(pl->ifs_area);
  return env->error;
}

uint32_t ifs_copy_source_pieces(apply_env* env, uint32_t pos, uint8_t* parity) {
  section_plan* pl = &env->plan;
  if (!env->buffers_ram || pos >= pl->count) return env->error;
  for (uint32_t j = pl->src_first[pos]; j < pl->src_first[pos + 1] && !env->error; j++) {
    const sector_dep* d = &pl->deps[pl->src_list[j]];
    if (d->tgt_pos >= pl->ordered_count) continue;
    uint8_t* dst = env->buffers_ram + d->buf_off;
    if (copy_piece(env, d, dst, nullptr)) break;
    if (parity) xor_into_parity(parity, dst, uint32_t(d->buf_off), d->len);
  }
  return env->error;
}

uint32_t rebuild_buffers(apply_env* env) {
  section_plan* pl = &env->plan;
  apply_context* c = &env->ctx;
  uint32_t sz = env->sector_sz;
  uint32_t used = pl->buffer_sectors_used;
  uint32_t resume = env->resume_pos;
  if (used == 0) return env->error;
  if (!env->buffers_ram) return plan_fail(env, MV_ERR_NO_MEMORY);
  uint8_t* mark = env->arena.lo;
  auto* parity = static_cast<uint8_t*>(plan_alloc(env, uint64_t(used) * sz));
  if (!parity) return env->error;
  if (resume != 0) std::memcpy(parity, env->buffers_ram, uint64_t(used) * sz);
  uint32_t lit = c->literal.pos, diff = c->diff.pos;

  // Sectors already written, last first: decoded back, they give again the
  // source pieces they consumed.
  c->reverse = true;
  for (int64_t i = int64_t(resume / 2) - 1; i >= 0 && !env->error; i--) {
    uint32_t sector = pl->order[i];
    env->cur_sector = sector;
    uint32_t start = pl->descs[sector].w[DW_START], end = pl->descs[sector + 1].w[DW_START];
    auto rd = env->read_source_new ? env->read_source_new : env->read_source;
    uint32_t e = rd(env->user, start, env->sector_buf, end - start);
    if (e) {
      plan_fail(env, e);
      break;
    }
    prepare_sector_decode(env, &pl->descs[sector], env->sector_buf);
    if (decode_target_range(env, end)) break;
    const uint8_t* base = env->sector_buf - start;
    for (uint32_t di = pl->dep_first[i]; di < pl->dep_first[i + 1]; di++) {
      const sector_dep* d = &pl->deps[di];
      if (d->buf_off < 0) continue;
      uint32_t run = d->run, off = d->run_off, left = d->len, at = uint32_t(d->buf_off);
      while (left > 0 && run < pl->run_count) {
        const copy_run& r = pl->runs[run];
        uint32_t part = r.len - off < left ? r.len - off : left;
        const uint8_t* src = base + r.new_pos + off;
        std::memcpy(env->buffers_ram + at, src, part);
        xor_into_parity(parity, src, at, part);
        at += part;
        left -= part;
        run++;
        off = 0;
      }
    }
  }
  c->reverse = false;
  pv_seek(&c->literal, lit);
  pv_seek(&c->diff, diff);

  // Sectors not written yet still hold their source.
  for (uint32_t i = (uint64_t(resume) + 1) / 2; i < pl->ordered_count && !env->error; i++)
    ifs_copy_source_pieces(env, i, parity);
  if (env->error) return env->error;

  if (resume != 0) {
    // Left in the parity: exactly the pieces nothing else could give back.
    std::memcpy(env->buffers_ram, parity, uint64_t(used) * sz);
  } else {
    uint32_t e_sectors = pl->ifs_area / sz;
    bool all = (env->flags & FL_TRAILER) || pl->ifs_area % sz;
    uint32_t n = all ? env->total_buffers : e_sectors;
    for (uint32_t k = 0; k < n && !env->error; k++) {
      uint8_t* buf = env->sector_buf;
      if (k < used) {
        buf = parity + uint64_t(k) * sz;
      } else {
        std::memset(buf, 0, sz);
      }
      uint32_t e = env->write_backup(env->user, k, buf, sz);
      if (e) plan_fail(env, e);
    }
  }
  env->arena.lo = mark;
  return env->error;
}
