// Compressed sections: the target flash sectors are rebuilt in the update
// order from the uncompressed form of both images. The section's one plan
// orders flash sectors and gives each its uncompressed stretch; copy runs
// and the decoder work in uncompressed offsets. For each flash sector the
// target stretches that meet its chunks are decoded, the chunks compressed
// again with their block's compressor and fix-up table, and cut at the
// sector's ends; output that belongs to a sector written later waits in the
// staging list. Target sectors already written are inflated back from
// flash; a source stream is inflated from the delta's restart record of
// the sector where the bytes wanted begin. A source sector that is
// overwritten while later steps still read it is first saved whole in a
// buffer sector (a span given over whole to it), so every step (and every
// resume) reads the source as it was.
#include <algorithm>
#include <cstring>

#include "eng_csection.h"
#include "eng_fs.h"
#include "eng_image_int.h"
#include "eng_progress.h"
#include "eng_stream.h"

namespace {

constexpr uint16_t NO_BUFFER = 0xFFFF;

struct cloop {
  apply_env flash;  // the plan over flash sectors; hooks in compressed offsets
  apply_env src;    // source reads in compressed offsets for read_uncompressed
  apply_env tgt;    // target bytes already in flash, in compressed offsets
  uint32_t (*read_raw)(void* user, uint32_t off, uint8_t* dst, uint32_t len);
  image_map new_map, old_map;
  chunk_cache cache;
  uint32_t unew, uold;
  uint16_t* held;         // per source sector: the buffer its whole span is in
  uint32_t* held_until;   // per source sector: the step at which that span ends
  buffer_span** span_at;  // per buffer: the span of the current step
  uint8_t* buffers_ram;
  uint32_t step;
  // Filling a buffer span at the step it begins: that step's own sector
  // still holds the source.
  bool filling;
  // Per source sector: 1 + the last update position that reads it, 0 none.
  uint32_t* last_read;
  stage_list stage;
  bool staging;      // compressed bytes made for later sectors wait in `stage`
  uint16_t section;  // the section the state was prepared for
  bool ready;
};
cloop s_cl;
// Operation 5 prepares every compressed section before operation 100
// applies them: each keeps a copy of its loop state, restored in place so
// that the pointers inside it stay good.
cloop* s_prepared;
uint32_t s_prepared_count;

uint32_t fail_from(const apply_env* env) {
  return env->error ? eng_fail(env->error) : dlxG.error;
}

// Uncompressed length of an image of `size` compressed bytes.
bool map_ulen(const image_map* m, uint32_t size, uint32_t* out) {
  uint32_t pc = 0, pu = 0;
  if (m->block_count) {
    const block_desc* b = m->descs + m->block_count;
    pc = b->cstart + b->clen;
    pu = b->ustart + b->ulen;
  }
  if (pc > size || uint64_t(pu) + (size - pc) > 0x7FFFFFFF) return false;
  *out = pu + (size - pc);
  return true;
}

// The compressed range [*e0, *e1) of the whole chunks and gap bytes that
// hold [c0, c1), and their uncompressed range [*ua, *ub).
void cover_range(const image_map* m, uint32_t size, uint32_t c0, uint32_t c1, uint32_t* e0,
                 uint32_t* e1, uint32_t* ua, uint32_t* ub) {
  uint32_t pc = 0, pu = 0;
  *e0 = *ua = 0xFFFFFFFF;
  *e1 = *ub = 0;
  auto take = [&](uint32_t a, uint32_t z, uint32_t ua_, uint32_t ub_) {
    *e0 = std::min(*e0, a);
    *e1 = std::max(*e1, z);
    *ua = std::min(*ua, ua_);
    *ub = std::max(*ub, ub_);
  };
  auto gap = [&](uint32_t cend) {
    uint32_t a = std::max(pc, c0), z = std::min(cend, c1);
    if (a < z) take(a, z, pu + (a - pc), pu + (z - pc));
  };
  for (const block_desc* b = m->descs + 1; b != m->descs + 1 + m->block_count; b++) {
    gap(b->cstart);
    uint32_t size_k = b->chunk_size == CIMG_NOT_CHUNKED ? b->ulen : b->chunk_size;
    uint32_t chunk_c = b->cstart;
    for (uint32_t k = 0, n = block_chunks(b); k < n; k++) {
      uint32_t chunk_end = b->chunks[k] & CIMG_OFFSET;
      uint32_t us = b->ustart + k * size_k;
      uint32_t ue = std::min(us + size_k, b->ustart + b->ulen);
      if (chunk_end > c0 && chunk_c < c1) take(chunk_c, chunk_end, us, ue);
      chunk_c = chunk_end;
    }
    pc = b->cstart + b->clen;
    pu = b->ustart + b->ulen;
  }
  gap(size);
}

// Source bytes in compressed offsets as they were before the update: from
// flash while the sector is not yet rewritten, else from its buffer.
uint32_t src_read(void*, uint32_t off, uint8_t* dst, uint32_t len) {
  const apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  uint32_t ss = f->sector_sz;
  // A separate target leaves the source as it is.
  bool in_place = !(f->flags2 & FL2_NO_BUFFERS);
  while (len > 0) {
    uint32_t s = off / ss, in = off % ss, n = std::min(len, ss - in);
    bool rewritten = in_place && s < pl->new_sectors && pl->order_pos[s] < pl->ordered_count &&
                     (s_cl.filling ? pl->order_pos[s] < s_cl.step : pl->order_pos[s] <= s_cl.step);
    uint32_t e;
    if (rewritten) {
      uint16_t k = s_cl.held[s];
      // The delta did not keep these bytes: they cannot be read any more.
      if (k == NO_BUFFER || s_cl.step >= s_cl.held_until[s]) return eng_fail(MV_ERR_PLAN_BUFFERS);
      if (s_cl.buffers_ram) {
        std::memcpy(dst, s_cl.buffers_ram + uint64_t(k) * ss + in, n);
        e = 0;
      } else {
        e = f->read_backup(f->user, k, in, dst, n);
      }
    } else {
      e = s_cl.read_raw(f->user, off, dst, n);
    }
    if (e) return eng_fail(e);
    off += n;
    dst += n;
    len -= n;
  }
  return 0;
}

// Uncompressed source bytes for the decoder.
uint32_t dec_read(void*, uint32_t off, uint8_t* dst, uint32_t len) {
  return read_uncompressed(&s_cl.src, &s_cl.old_map, &s_cl.cache, off, off + len, dst);
}

// The source sector a span given over whole holds, or NO_SECTOR.
uint32_t span_whole_source(const section_plan* pl, const buffer_span* sp) {
  if (sp->fill != -2) return NO_SECTOR;
  uint32_t pos = sp[1].first - sp->first <= 1 ? sp->first : uint32_t(sp->key_pos - sp->key_dist);
  return pos < pl->ordered_count ? pl->order[pos] : NO_SECTOR;
}

// Where compressed offset c of `m` lies: in a gap or at a chunk's start
// (`inside` false, `u` its uncompressed offset), or after a chunk's first
// byte (`inside` true, the chunk's compressed start and uncompressed end).
struct cpos {
  bool inside;
  uint32_t chunk_c, u;
};
cpos locate(const image_map* m, uint32_t c) {
  uint32_t pc = 0, pu = 0;
  for (const block_desc* b = m->descs + 1; b != m->descs + 1 + m->block_count; b++) {
    if (c < b->cstart) return {false, 0, pu + (c - pc)};
    uint32_t size = b->chunk_size == CIMG_NOT_CHUNKED ? b->ulen : b->chunk_size;
    uint32_t chunk_c = b->cstart;
    for (uint32_t k = 0, n = block_chunks(b); k < n; k++) {
      uint32_t chunk_end = b->chunks[k] & CIMG_OFFSET;
      uint32_t us = b->ustart + k * size;
      if (c == chunk_c) return {false, 0, us};
      if (c < chunk_end) return {true, chunk_c, std::min(us + size, b->ustart + b->ulen)};
      chunk_c = chunk_end;
    }
    pc = b->cstart + b->clen;
    pu = b->ustart + b->ulen;
  }
  return {false, 0, pu + (c - pc)};
}

// Bytes of buffer sector k the plan may use: the last one keeps the
// trailer's room.
uint32_t buffer_room(uint32_t k) {
  const apply_env* f = &s_cl.flash;
  bool trailer = (f->flags & FL_TRAILER) && k + 1 == f->total_buffers;
  return f->sector_sz - (trailer ? 6 : 0);
}

// The span buffer k holds at step i.
const buffer_span* span_now(uint32_t k, uint32_t i) {
  buffer_span*& sp = s_cl.span_at[k];
  while (sp[1].first <= i && sp->first < s_cl.flash.plan.ordered_count) sp++;
  return sp;
}

// Target sector at update position pos decoded into the sector buffer.
// Source bytes kept in a buffer span are read from there once their source
// sector has been overwritten, and only while that span is still held; the
// rest come from the source as it was.
uint32_t rebuild_stretch(uint32_t pos) {
  apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  uint32_t sector = pl->order[pos];
  f->cur_sector = sector;
  std::memset(f->sector_buf, 0, pl->max_piece);
  for (uint32_t di = pl->dep_first[pos]; di < pl->dep_first[pos + 1] && !f->error; di++) {
    const sector_dep* d = &pl->deps[di];
    bool buffered = d->buf_off >= 0 && d->src_pos <= s_cl.step;
    if (buffered) {
      uint32_t k = uint32_t(d->buf_off) / f->sector_sz;
      const buffer_span* sp = k < f->total_buffers ? span_now(k, s_cl.step) : nullptr;
      if (!sp || sp->first > d->tgt_pos || sp[1].first <= d->tgt_pos)
        return eng_fail(MV_ERR_PLAN_BUFFERS);
    }
    gather_sector_sources(f, buffered ? int32_t(s_cl.step) : -1, di, di + 1);
  }
  if (f->error) return f->error;
  prepare_sector_decode(f, &pl->descs[sector], f->sector_buf);
  return decode_target_range(f, pl->descs[sector + 1].w[DW_START]);
}

// For spans of buffered bytes: the last update position that reads each
// source sector, directly or to inflate a later sector of the same chunk.
uint32_t note_last_reads() {
  apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  uint32_t count = pl->count, ss = f->sector_sz;
  s_cl.last_read = static_cast<uint32_t*>(mal_allocate((count + 1) * 4));
  auto* inside = static_cast<uint8_t*>(mal_allocate(count + 1));
  if (!s_cl.last_read || !inside) return dlxG.error;
  std::memset(s_cl.last_read, 0, (count + 1) * 4);
  std::memset(inside, 0, count + 1);
  for (uint32_t di = 0; di < pl->dep_count; di++) {
    const sector_dep* d = &pl->deps[di];
    uint32_t s = pl->order[d->src_pos];
    if (s < count) s_cl.last_read[s] = std::max(s_cl.last_read[s], d->tgt_pos + 1u);
  }
  const image_map* om = &s_cl.old_map;
  for (const block_desc* b = om->descs + 1; b != om->descs + 1 + om->block_count; b++) {
    uint32_t chunk_c = b->cstart;
    for (uint32_t k = 0, n = block_chunks(b); k < n; k++) {
      uint32_t chunk_end = b->chunks[k] & CIMG_OFFSET;
      for (uint64_t s = chunk_c / ss + 1; s * ss < chunk_end && s < count; s++) inside[s] = 1;
      chunk_c = chunk_end;
    }
  }
  for (uint32_t s = std::min(pl->old_sectors, count); s-- > 1;)
    if (inside[s]) s_cl.last_read[s - 1] = std::max(s_cl.last_read[s - 1], s_cl.last_read[s]);
  return 0;
}

// Which buffer holds each overwritten source sector, and until which step.
uint32_t map_whole_spans() {
  apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  uint32_t count = pl->count, nbuf = f->total_buffers;
  s_cl.held = static_cast<uint16_t*>(mal_allocate((count + 1) * 2));
  s_cl.held_until = static_cast<uint32_t*>(mal_allocate((count + 1) * 4));
  s_cl.span_at =
      static_cast<buffer_span**>(mal_allocate_aligned(uint64_t(nbuf + 1) * sizeof(void*)));
  if (dlxG.error) return dlxG.error;
  std::memset(s_cl.held, 0xFF, (count + 1) * 2);
  std::memset(s_cl.held_until, 0, (count + 1) * 4);
  for (uint32_t k = 0; k < nbuf; k++) {
    s_cl.span_at[k] = pl->span_start[k];
    for (const buffer_span* sp = pl->span_start[k]; sp->first < pl->ordered_count; sp++) {
      if (sp->fill != -2) continue;
      uint32_t s = span_whole_source(pl, sp);
      // A sector is saved once, by the span that starts at or before its
      // own step.
      if (s >= pl->old_sectors || s_cl.held[s] != NO_BUFFER || pl->order_pos[s] < sp->first)
        return eng_fail(MV_ERR_PLAN_DATA);
      s_cl.held[s] = uint16_t(k);
      s_cl.held_until[s] = sp[1].first;
    }
  }
  for (uint32_t k = 0; k < nbuf; k++)
    for (const buffer_span* sp = pl->span_start[k]; sp->first < pl->ordered_count; sp++)
      if (sp->fill >= 0) return note_last_reads();
  return 0;
}

// The section's plan in all the window has left; what it did not take is
// given back.
uint32_t build_plan(const plan_view* views, const plan_view& literal, int pass) {
  apply_env* f = &s_cl.flash;
  f->sub[0] = literal;
  for (int i = 1; i < 6; i++) f->sub[i] = views[i];
  auto* lo = static_cast<uint8_t*>(mal_allocate(0));
  auto* hi = static_cast<uint8_t*>(mal_allocate_from_end(0));
  auto* alo = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(lo) + 7) & ~uintptr_t(7));
  auto* ahi = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(hi) & ~uintptr_t(7));
  if (ahi <= alo) return eng_fail(DLX_ERR_NO_MEMORY);
  f->arena = {alo, ahi};
  if (build_section_plan(f, pass ? 1 : 0) == 0 && pass != 0 && plan_section_order(f) == 0)
    rebase_stream_positions(f);
  if (f->error) return fail_from(f);
  mal_set_free_start(f->arena.lo);
  mal_set_free_finish(f->arena.hi);
  f->arena.hi = f->arena.lo;  // nothing more comes from the plan's area
  const section_plan* pl = &f->plan;
  if (pl->new_total != s_cl.unew || pl->old_total != s_cl.uold || !pl->old_sector_ends)
    return eng_fail(MV_ERR_PLAN_DATA);
  return 0;
}

// A target sector holds target bytes at this step: written by an earlier
// step, or one the update leaves as it is.
bool target_in_flash(uint32_t t) {
  const section_plan* pl = &s_cl.flash.plan;
  return pl->order_pos[t] >= pl->ordered_count || pl->order_pos[t] < s_cl.step;
}

// A target restart record of sector k: its bytes can be inflated from there.
bool target_record(uint32_t k) {
  const image_map* m = &s_cl.new_map;
  return m->restart && k < m->sector_count && m->restart[k] && load_le16(m->restart[k]) >= 6;
}

// Whether target sector t's own bytes can be inflated back from flash, and
// from where: its start, or, when it begins inside a chunk, the nearest
// sector at or before it with a restart record (else the chunk's start)
// when every sector from there on is in flash too.
bool target_readable(uint32_t t, uint32_t* from) {
  uint32_t ss = s_cl.flash.sector_sz;
  if (!target_in_flash(t)) return false;
  cpos p = locate(&s_cl.new_map, t * ss);
  if (!p.inside) {
    *from = t * ss;
    return true;
  }
  for (uint32_t k = t;; k--) {
    if (uint64_t(k) * ss <= p.chunk_c) {
      *from = p.chunk_c;
      return target_in_flash(k);
    }
    if (!target_in_flash(k)) return false;
    if (target_record(k)) {
      *from = k * ss;
      return true;
    }
  }
}

// Uncompressed target stretches of sectors [t, t2) into `u` (which starts
// at uncompressed U), inflated back from flash from compressed `from`; a
// stretch the bytes there do not cover is decoded instead.
uint32_t read_back_sectors(uint32_t t, uint32_t t2, uint32_t from, uint8_t* u, uint32_t U) {
  apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  uint32_t ss = f->sector_sz;
  uint32_t to = uint32_t(std::min<uint64_t>(f->new_size, uint64_t(t2) * ss));
  cpos a = locate(&s_cl.new_map, from), z = locate(&s_cl.new_map, to);
  // From a sector inside a chunk: its record's offset.
  uint32_t rs = a.inside && from % ss == 0 && target_record(from / ss) ? from / ss : 0;
  if (rs) a.u = locate(&s_cl.new_map, a.chunk_c).u + load_le32(s_cl.new_map.restart[rs] + 4);
  uint32_t u0 = 0, u1 = 0;
  void* mark = mal_allocate(0);
  uint8_t* back = nullptr;
  if (z.u >= a.u) {
    back = static_cast<uint8_t*>(mal_allocate(z.u - a.u + 1));
    if (!back) return dlxG.error;
    if (rs ? read_back_from_record(&s_cl.tgt, &s_cl.new_map, rs, to, back, z.u - a.u, &u0, &u1)
           : read_back_uncompressed(&s_cl.tgt, &s_cl.new_map, from, to, back, z.u - a.u, &u0,
                                    &u1)) {
      mal_set_free_start(mark);
      return dlxG.error;
    }
  }
  for (uint32_t k = t; k < t2 && f->error == 0; k++) {
    uint32_t s0 = pl->descs[k].w[DW_START], s1 = pl->descs[k + 1].w[DW_START];
    if (back && s0 >= u0 && s1 <= u1) {
      std::memcpy(u + (s0 - U), back + (s0 - u0), s1 - s0);
      continue;
    }
    if (rebuild_stretch(pl->order_pos[k])) break;
    std::memcpy(u + (s0 - U), f->sector_buf, s1 - s0);
  }
  mal_set_free_start(mark);
  return f->error ? fail_from(f) : dlxG.error;
}

// Compressed image bytes [c0, c1) into `out`: the target stretches that
// meet their chunks are decoded whole, the chunks compressed again. Bytes
// of the other sectors this makes that are written later are staged for
// them: whole sectors, the bytes that begin a sector, those that end one.
uint32_t produce_range(uint32_t c0, uint32_t c1, uint8_t* out) {
  apply_env* f = &s_cl.flash;
  uint32_t ss = f->sector_sz;
  uint32_t e0, e1, ua, ub;
  cover_range(&s_cl.new_map, f->new_size, c0, c1, &e0, &e1, &ua, &ub);
  if (e0 > c0 || e1 < c1 || ua > ub || ub > s_cl.unew) return eng_fail(MV_ERR_PLAN_DATA);
  const section_plan* pl = &f->plan;
  constexpr uint32_t kStart = DW_START * 4;
  auto t_of = [&](uint32_t u) {
    return uint32_t(
        engine_bsearch(pl->descs, pl->new_sectors, sizeof(sector_desc), kStart, 0xFFFFFFFF, u));
  };
  uint32_t ta = t_of(ua), tb = ub > ua ? t_of(ub - 1) : ta;
  if (ta >= pl->new_sectors || tb >= pl->new_sectors) return eng_fail(MV_ERR_PLAN_DATA);
  uint32_t U = pl->descs[ta].w[DW_START], V = pl->descs[tb + 1].w[DW_START];
  if (U > ua || V < ub) return eng_fail(MV_ERR_PLAN_DATA);
  void* mark = mal_allocate(0);
  auto* u = static_cast<uint8_t*>(mal_allocate(V - U + 1));
  auto* packed = static_cast<uint8_t*>(mal_allocate(e1 - e0 + 1));
  if (!u || !packed) return dlxG.error;
  // The decoder reads the source in uncompressed offsets.
  f->read_source = dec_read;
  // Target sectors already in flash are inflated back rather than decoded:
  // the source they were made from may be gone.
  for (uint32_t t = ta, from = 0; t <= tb && f->error == 0 && dlxG.error == 0;) {
    if (target_readable(t, &from)) {
      uint32_t t2 = t + 1, next;
      while (t2 <= tb && target_readable(t2, &next)) t2++;
      read_back_sectors(t, t2, from, u, U);
      t = t2;
      continue;
    }
    if (rebuild_stretch(pl->order_pos[t])) break;
    uint32_t a = pl->descs[t].w[DW_START], z = pl->descs[t + 1].w[DW_START];
    std::memcpy(u + (a - U), f->sector_buf, z - a);
    t++;
  }
  f->read_source = s_cl.read_raw;
  if (f->error || dlxG.error) {
    fail_from(f);
    mal_set_free_start(mark);
    return dlxG.error;
  }
  if (produce_compressed_at(&s_cl.new_map, nullptr, u, U, V - U, e0, e1, packed) == 0) {
    std::memcpy(out, packed + (c0 - e0), c1 - c0);
    // A list without room just makes them again.
    for (uint32_t k = e0 / ss; s_cl.staging && uint64_t(k) * ss < e1; k++) {
      uint32_t k0 = k * ss, k1 = std::min(f->new_size, k0 + ss);
      uint32_t a = std::max(k0, e0), z = std::min(k1, e1);
      if ((a < c1 && z > c0) || a >= z) continue;
      if (pl->order_pos[k] >= pl->ordered_count || pl->order_pos[k] <= s_cl.step) continue;
      // Bytes in the middle of a sector alone are not kept.
      if (a == k0)
        stage_bytes(&s_cl.stage, k, packed + (a - e0), z - a, false, ss);
      else if (z == k1)
        stage_bytes(&s_cl.stage, k + 1, packed + (a - e0), z - a, true, ss);
    }
  }
  mal_set_free_start(mark);
  return dlxG.error;
}

// Target flash sector h into `out` (one sector of room): what other steps
// staged for it, the rest made here.
uint32_t produce_sector(uint32_t h, uint8_t* out) {
  apply_env* f = &s_cl.flash;
  uint32_t ss = f->sector_sz;
  uint32_t c0 = h * ss, c1 = std::min(f->new_size, c0 + ss), n = c1 - c0;
  uint32_t head = 0, tail = 0;
  const uint8_t* hp = nullptr;
  const uint8_t* tp = nullptr;
  if (s_cl.staging) {
    hp = find_staged(&s_cl.stage, uint16_t(h), &head);
    if (!hp || head > n) head = 0;
    tp = head < n ? find_staged(&s_cl.stage, stage_tail_key(h + 1), &tail) : nullptr;
    if (!tp || tail > n - head) tail = 0;
  }
  if (head + tail == n) {
    if (head) std::memcpy(out, hp, head);
    if (tail) std::memcpy(out + head, tp, tail);
    return 0;
  }
  // `out` is the decoder's sector buffer, and new records may reuse the
  // ones just taken: the staged bytes wait aside.
  void* mark = mal_allocate(0);
  auto* kept = static_cast<uint8_t*>(mal_allocate(head + tail + 1));
  if (!kept) return dlxG.error;
  if (head) std::memcpy(kept, hp, head);
  if (tail) std::memcpy(kept + head, tp, tail);
  if (produce_range(c0 + head, c1 - tail, out + head) == 0) {
    std::memcpy(out, kept, head);
    std::memcpy(out + (n - tail), kept + head, tail);
  }
  mal_set_free_start(mark);
  return dlxG.error;
}

// The source sectors whose restart records travel with a span of buffered
// bytes that begins at step i: the sector after the one each step of the span
// overwrites, while that sector is still intact, read at or after that
// step and not after the span, and the chunk it begins inside lies wholly
// in sectors still intact now.
uint32_t record_sectors(const buffer_span* sp, uint32_t i, uint32_t* out) {
  const apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  const image_map* m = &s_cl.old_map;
  uint32_t n = 0, end = std::min<uint32_t>(sp[1].first, pl->ordered_count);
  for (uint32_t p = i; p < end; p++) {
    uint32_t b = pl->order[p] + 1u;
    if (b >= pl->old_sectors || b >= m->sector_count || m->status[b] == 0) continue;
    if (s_cl.last_read[b] == 0) continue;  // never read
    uint32_t w = s_cl.last_read[b] - 1;
    if (pl->order_pos[b] <= p || w < p || (w >= end && end < pl->ordered_count)) continue;
    cpos c = locate(m, b * f->sector_sz);
    if (!c.inside) continue;
    // A record is made from its chunk whole: one too large for the window
    // is left out rather than failing the update.
    uint32_t e0, e1, ua, ub;
    cover_range(m, f->old_size, b * f->sector_sz, b * f->sector_sz + 1, &e0, &e1, &ua, &ub);
    if (e1 <= e0 || uint64_t(e1 - e0) + (ub - ua) + 0x20000 > mal_free_size()) continue;
    bool intact = true;
    for (uint32_t t = c.chunk_c / f->sector_sz; t < b && intact; t++)
      intact = pl->order_pos[t] >= i || (s_cl.held[t] != NO_BUFFER && i < s_cl.held_until[t]);
    if (intact) out[n++] = b;
  }
  return n;
}

// A span of buffered bytes that begins at step i: the uncompressed source
// bytes the plan places in buffer k for the span's steps, then restart
// records of the source sectors the span's steps leave behind.
uint32_t fill_buffer_span(uint32_t k, const buffer_span* sp, uint32_t i) {
  apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  uint32_t ss = f->sector_sz;
  void* mark = mal_allocate(0);
  uint8_t* buf = s_cl.buffers_ram ? s_cl.buffers_ram + uint64_t(k) * ss
                                  : static_cast<uint8_t*>(mal_allocate(ss));
  if (!buf) return dlxG.error;
  // Records the span before this one kept here are gone with it.
  image_map* om = &s_cl.old_map;
  for (uint32_t s = 0; s < om->sector_count; s++) {
    auto at = reinterpret_cast<uintptr_t>(om->restart[s]), lo = reinterpret_cast<uintptr_t>(buf);
    if (at < lo || at >= lo + ss) continue;
    om->restart[s] = nullptr;
    om->status[s] = 1;
  }
  std::memset(buf, 0, ss);
  uint32_t end = std::min<uint32_t>(sp[1].first, pl->ordered_count);
  f->read_source = dec_read;
  s_cl.filling = true;
  for (uint32_t j = i; j < end && !f->error && !dlxG.error; j++) {
    for (uint32_t di = pl->dep_first[j]; di < pl->dep_first[j + 1]; di++) {
      const sector_dep* d = &pl->deps[di];
      if (d->buf_off < 0 || uint32_t(d->buf_off) / ss != k) continue;
      if (copy_piece(f, d, buf + (d->buf_off - k * ss), nullptr)) break;
    }
  }
  uint32_t used = uint32_t(sp->fill);
  // The records point into the RAM copy of the buffers; without one the
  // sectors they would serve are read from the saved sectors instead.
  if (!f->error && !dlxG.error && s_cl.buffers_ram && used + 2 <= buffer_room(k)) {
    auto* list = static_cast<uint32_t*>(mal_allocate(uint64_t(end - i + 1) * 4));
    if (list) {
      uint32_t count = record_sectors(sp, i, list);
      used = store_buffer_records(&s_cl.src, &s_cl.old_map, list, count, buf, used, buffer_room(k));
    }
  }
  s_cl.filling = false;
  f->read_source = s_cl.read_raw;
  uint32_t e = f->error ? fail_from(f) : dlxG.error;
  if (!e) e = f->write_backup(f->user, k, buf, ss);
  mal_set_free_start(mark);
  return e ? eng_fail(e) : 0;
}

// Saves the buffer spans that begin at step i: a source sector whole, or
// the source bytes and restart records of a span of buffered bytes.
uint32_t save_whole_sector_buffers(uint32_t i) {
  apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  uint32_t ss = f->sector_sz;
  for (uint32_t k = 0; k < f->total_buffers; k++) {
    const buffer_span* sp = span_now(k, i);
    if (sp->first != i || i >= pl->ordered_count) continue;
    if (sp->fill >= 0) {
      if (fill_buffer_span(k, sp, i)) return dlxG.error;
      continue;
    }
    uint32_t s = span_whole_source(pl, sp);
    if (s == NO_SECTOR) continue;
    uint8_t* buf = s_cl.buffers_ram ? s_cl.buffers_ram + uint64_t(k) * ss : f->source_buf;
    uint32_t start = s * ss, n = std::min(ss, f->old_size - start);
    std::memset(buf, 0xFF, ss);
    // Straight from flash: the sector is still the source version here.
    uint32_t e = s_cl.read_raw(f->user, start, buf, n);
    if (!e) e = f->write_backup(f->user, k, buf, ss);
    if (e) return eng_fail(e);
  }
  return 0;
}

// On resume: the restart records that the spans of buffered bytes held at
// the resume step carry go back into the source map. A span that begins
// right there is filled again instead.
uint32_t restore_buffer_records() {
  apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  uint32_t i = f->resume_pos / 2;
  if (!s_cl.buffers_ram || f->resume_pos == 0 || i >= pl->ordered_count) return 0;
  for (uint32_t k = 0; k < f->total_buffers; k++) {
    const buffer_span* sp = span_now(k, i);
    if (sp->fill < 0 || (sp->first == i && 2 * i >= f->resume_pos)) continue;
    uint32_t used = uint32_t(sp->fill), room = buffer_room(k);
    if (used + 2 > room) continue;
    if (restore_backup_records(&s_cl.old_map, s_cl.buffers_ram + uint64_t(k) * f->sector_sz + used,
                               room - used))
      return dlxG.error;
  }
  return 0;
}

// Buffers in RAM when the window has room (a dry run needs them), the
// staging list, the chunk cache.
uint32_t prepare_compressed_apply(bool streaming) {
  apply_env* f = &s_cl.flash;
  uint32_t ss = f->sector_sz;
  uint64_t need = uint64_t(f->total_buffers) * ss;
  s_cl.buffers_ram = nullptr;
  if (need && need + 4 * uint64_t(ss) < mal_free_size() && !(f->flags2 & FL2_NO_BUFFERS)) {
    s_cl.buffers_ram = static_cast<uint8_t*>(mal_allocate(uint32_t(need)));
    if (!s_cl.buffers_ram) return dlxG.error;
    for (uint32_t k = 0; k < f->total_buffers && f->resume_pos != 0; k++) {
      uint32_t e = f->read_backup(f->user, k, 0, s_cl.buffers_ram + uint64_t(k) * ss, ss);
      if (e) return eng_fail(e);
    }
  } else if (need && f->op_state == 2) {
    return eng_fail(MV_ERR_VERIFY_RAM);
  }
  if (restore_buffer_records()) return dlxG.error;
  if (!init_chunk_cache(&s_cl.cache, ss))
    return dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
  s_cl.staging = false;
  // Made in order, nothing waits for a later sector.
  if (streaming) return 0;
  uint32_t cap = (mal_free_size() / 4) & ~3u;
  if (cap < 64) return 0;
  s_cl.stage = {static_cast<uint8_t*>(mal_allocate(cap)), cap};
  if (!s_cl.stage.base) return dlxG.error;
  stage_init(&s_cl.stage);
  s_cl.staging = true;
  return 0;
}

// Every target sector in ascending order, all of them one-stage deflate or
// stored: the sectors are made one after the other with the compressor
// carried along.
bool streaming_order() {
  const section_plan* pl = &s_cl.flash.plan;
  if (pl->ordered_count != pl->new_sectors || s_cl.new_map.sector_count != pl->new_sectors)
    return false;
  for (uint32_t i = 0; i < pl->ordered_count; i++)
    if (pl->order[i] != i) return false;
  return tp_supported(&s_cl.new_map);
}

uint32_t tp_load(void*, uint32_t t, const uint8_t** data) {
  apply_env* f = &s_cl.flash;
  f->read_source = dec_read;
  uint32_t e = rebuild_stretch(t);
  f->read_source = s_cl.read_raw;
  *data = f->sector_buf;
  return e ? fail_from(f) : 0;
}

uint32_t tp_read_image(void* user, uint32_t off, uint8_t* dst, uint32_t len) {
  return s_cl.read_raw(user, off, dst, len);
}

}  // namespace

uint32_t apply_section(uint32_t comp_type, int pass, uint32_t resume) {
  s_cl.ready = false;
  if (dlxG.op == 4 && !(dlxG.flags2 & FL2_REVERSE_DELTA)) {
    MV_PrintLog(
        dlxG.device,
        "Mirvato: Can not apply reverse update for delta not generated as reverse delta.\n");
    return eng_fail(MV_ERR_NOT_REVERSE);
  }
  // The reverse direction reads the source's unused bytes from the delete
  // lists, which this engine lacks.
  if (dlxG.op == 4) {
    read_all_deletes();
    return dlxG.error;
  }
  if (dlxG.flags & FL_IFS) return eng_fail(MV_ERR_PLAN_MODE);
  uint32_t align = 1;
  if (compression_setup(comp_type, &align, nullptr)) return dlxG.error;
  plan_view views[6] = {};
  load_section_views(views);
  if (dlxG.error) return dlxG.error;
  // Maps, records and the sector plan lead sub-stream 0: read it whole.
  stream_view* sv = stream_load_whole(0);
  if (!sv) return dlxG.error ? dlxG.error : eng_fail(DLX_ERR_DELTA_CORRUPT);
  plan_view v0 = {sv->data, sv->length, 0, false, nullptr};
  image_little_endian = (dlxG.flags & FL_LITTLE_ENDIAN) ? 1 : 0;

  std::memset(&s_cl, 0, sizeof(s_cl));
  apply_env* f = &s_cl.flash;
  init_section_env(f);
  uint32_t ss = f->sector_sz;
  image_map* nm = &s_cl.new_map;
  image_map* om = &s_cl.old_map;
  if (build_image_map(nm, dlxG.new_size, ss, &v0, align) ||
      build_image_map(om, dlxG.old_size, ss, &v0, align))
    return dlxG.error;
  om->is_source = 1;
  nm->other = om;
  om->other = nm;
  // The target's fix-up table is the one the compressor honours.
  if (compression_setup(comp_type, &align, om) || compression_setup(comp_type, &align, nm))
    return dlxG.error;
  build_sector_blocks(nm, ss);
  build_sector_blocks(om, ss);
  if (load_restart_records(nm, &v0) || load_restart_records(om, &v0)) return dlxG.error;
  if (comp_type == 3 && load_cramfs_form(nm, om, &v0)) return dlxG.error;
  if (!map_ulen(nm, dlxG.new_size, &s_cl.unew) || !map_ulen(om, dlxG.old_size, &s_cl.uold))
    return eng_fail(MV_ERR_PLAN_DATA);
  s_cl.read_raw = f->read_source;
  plan_view literal = {v0.data + v0.pos, v0.size - v0.pos, 0, false, nullptr};
  if (build_plan(views, literal, pass) || (pass != 0 && map_whole_spans())) return dlxG.error;
  s_cl.src = *f;
  s_cl.src.read_source = src_read;
  s_cl.tgt = *f;

  g_section_env = f;
  if (pass == 1) {
    f->resume_pos = resume;
  } else {
    int32_t r = find_resume_position(f);
    if (f->error) {
      g_section_env = nullptr;
      return fail_from(f);
    }
    f->resume_pos = uint32_t(r);
  }
  dlxG.resume_pos = f->resume_pos;
  if (pass == 0) {
    g_section_env = nullptr;
    return dlxG.error;
  }
  s_cl.section = dlxG.cur_section;
  s_cl.ready = true;
  if (s_cl.section < s_prepared_count) std::memcpy(&s_prepared[s_cl.section], &s_cl, sizeof(s_cl));
  return dlxG.error;
}

void alloc_prepared_loops(uint32_t count) {
  s_prepared = nullptr;
  s_prepared_count = 0;
  if (dlxG.op != 5 || count < 2) return;
  s_prepared = static_cast<cloop*>(mal_allocate_aligned(uint64_t(count) * sizeof(cloop)));
  if (!s_prepared) return;
  std::memset(s_prepared, 0, count * sizeof(cloop));
  s_prepared_count = count;
}

uint32_t apply_section_sectors() {
  uint32_t cur = dlxG.cur_section;
  if ((!s_cl.ready || s_cl.section != cur) && cur < s_prepared_count && s_prepared[cur].ready)
    std::memcpy(&s_cl, &s_prepared[cur], sizeof(s_cl));
  if (!s_cl.ready || s_cl.section != cur) return eng_fail(MV_ERR_PLAN_MODE);
  s_cl.ready = false;
  if (cur < s_prepared_count) s_prepared[cur].ready = false;
  bind_fixup(&s_cl.new_map);
  apply_env* f = &s_cl.flash;
  const section_plan* pl = &f->plan;
  uint32_t n = pl->ordered_count;
  g_section_env = f;
  g_progress.plan_ordered = n;
  void* low = mal_allocate(0);
  void* high = mal_allocate_from_end(0);
  bool streaming = streaming_order();
  tproducer tp;
  std::memset(&tp, 0, sizeof(tp));
  uint8_t* made = f->sector_buf;
  bool saved_first = false;
  const uint32_t first = f->resume_pos / 2;
  if (f->resume_pos < 2 * n && prepare_compressed_apply(streaming) == 0) {
    if (streaming) {
      tp.map = &s_cl.new_map;
      tp.sector_sz = f->sector_sz;
      tp.image_size = f->new_size;
      tp.descs = pl->descs;
      tp.stretches = pl->new_sectors;
      tp.cramfs = g_cimg.cramfs_pointers;
      tp.load = tp_load;
      tp.read_image = tp_read_image;
      tp.user = f->user;
      made = static_cast<uint8_t*>(mal_allocate(f->sector_sz));
      // Nearby source reads share one inflated stretch.
      uint64_t rc = 3 * uint64_t(pl->max_piece) + 0x10000;
      if (rc < mal_free_size() / 4)
        set_source_range_cache(static_cast<uint8_t*>(mal_allocate(uint32_t(rc))), uint32_t(rc));
      // The resume reads the source as the step it resumes at sees it,
      // with that step's buffers saved first.
      s_cl.step = first;
      if (2 * first >= f->resume_pos && first < n && save_whole_sector_buffers(first)) n = 0;
      saved_first = true;
      if (!made || tp_init(&tp) || tp_resume(&tp, f->resume_pos / 2)) streaming = false, n = 0;
    }
    for (uint32_t i = f->resume_pos / 2; i < n && dlxG.error == 0; i++) {
      uint32_t h = pl->order[i];
      s_cl.step = i;
      bool saved = saved_first && i == first;
      if (!saved && 2 * i >= f->resume_pos && save_whole_sector_buffers(i)) break;
      if (streaming ? tp_sector(&tp, h, made) : produce_sector(h, made)) break;
      // A sector made wrong (a compressor that does not give the image's
      // bytes) is never written.
      uint32_t pos = h * f->sector_sz, len = std::min(f->sector_sz, f->new_size - pos);
      uint32_t want = pl->new_sectors < 2 ? f->new_sig : pl->new_sigs[h];
      // A one-sector section embedded in a run list has no signature of its
      // own (0): the whole image's checksum stands for it.
      bool none = pl->new_sectors < 2 && want == 0 && (f->flags2 & FL2_NO_BUFFERS);
      if (!none && calc_sig_new_excluding(dlxG.sig_exclusions, made, pos, len, 0) != want) {
        eng_log("Mirvato: Mismatch in signature. curr_sect 0x%08x\n", h);
        eng_fail(MV_ERR_TARGET_SIG);
        break;
      }
      // A sector the update leaves as it is is made (and checked) only.
      uint32_t e = 0;
      if (sector_changed(f, h)) e = f->write_target(f->user, h * f->sector_sz, made, f->sector_sz);
      if (!e && f->step_done) e = f->step_done(f->user);
      if (e) {
        eng_fail(e);
        break;
      }
      f->resume_pos = 2 * (i + 1);
      dlxG.resume_pos = f->resume_pos;
      store_resume_position();
    }
  }
  tp_close(&tp);
  set_source_range_cache(nullptr, 0);
  mal_set_free_start(low);
  mal_set_free_finish(high);
  g_progress.plan_ordered = 0;
  g_section_env = nullptr;
  return dlxG.error;
}
