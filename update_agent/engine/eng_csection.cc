#include "eng_csection.h"

#include <algorithm>
#include <cstring>

#include "eng_progress.h"
#include "eng_stream.h"
#include "engine_int.h"

namespace {

const block_desc* first_block(const image_map* m) {
  return m->descs + 1;
}
const block_desc* end_block(const image_map* m) {
  return m->descs + 1 + m->block_count;
}

// Uncompressed offset of compressed offset c, at chunk granularity inside
// blocks (a chunk's bytes only exist once it is decompressed).
uint32_t uncompressed_at(const image_map* m, uint32_t c) {
  uint32_t pc = 0, pu = 0;
  for (const block_desc* b = first_block(m); b != end_block(m); b++) {
    if (c <= b->cstart) return pu + std::min(c - pc, b->ustart - pu);
    if (c < b->cstart + b->clen) {
      uint32_t k = 0;
      while (k + 1 < block_chunks(b) && (b->chunks[k] & CIMG_OFFSET) <= c) k++;
      uint32_t cs = b->chunk_size == CIMG_NOT_CHUNKED ? b->ulen : b->chunk_size;
      return b->ustart + k * cs;
    }
    pc = b->cstart + b->clen;
    pu = b->ustart + b->ulen;
  }
  return pu + (c - pc);
}

}  // namespace

uint32_t sector_ustart(const csection* cs, const image_map* map, uint32_t sector) {
  if (!map->is_source) {
    const section_plan* pl = &cs->env->plan;
    if (!pl->descs || sector > pl->new_sectors) return PLAN_END;
    return pl->descs[sector].w[DW_START];
  }
  if (cs->old_sector_ends) return cs->old_sector_ends[sector];
  return uncompressed_at(map, sector * cs->env->sector_sz);
}

uint32_t chunk_in_block(const block_desc* b, uint32_t offset, uint32_t sector_start,
                        uint32_t chunk_size, uint32_t* out_index) {
  uint32_t size = (b->chunk_size == CIMG_NOT_CHUNKED || chunk_size == 0) ? b->ulen : chunk_size;
  uint32_t n = block_chunks(b);
  uint32_t rel = offset > b->ustart ? offset - b->ustart : 0;
  uint32_t k = size ? rel / size : 0;
  if (k >= n) k = n - 1;
  if (k > 0 && sector_start < (b->chunks[k - 1] & CIMG_OFFSET)) k--;
  *out_index = k;
  uint32_t cstart = b->ustart + k * size;
  return offset > cstart ? offset - cstart : 0;
}

uint32_t sector_limit(const csection* cs, const image_map* map, uint32_t sector, int strict) {
  const apply_env* env = cs->env;
  uint32_t r = sector_ustart(cs, map, sector);
  const image_map* nm = cs->new_map;
  if (!nm || sector >= nm->sector_count) return r;
  const block_desc* b = nm->sector_blocks[sector];
  uint32_t c = sector * env->sector_sz;
  if (!b || c <= b->cstart || c >= b->cstart + b->clen) return r;
  uint32_t k;
  uint32_t d = chunk_in_block(b, r, c, g_cimg.chunk_size, &k);
  uint32_t size = b->chunk_size == CIMG_NOT_CHUNKED ? b->ulen : b->chunk_size;
  const uint16_t* op = env->plan.order_pos;
  // A sector without a predecessor counts as one written earlier.
  bool prev_later = sector > 0 && op && op[sector - 1] >= op[sector];
  if (prev_later) {
    uint32_t start = r - d;
    if (!strict && sector_ustart(cs, map, sector - 1) >= start) return r;
    return start;
  }
  uint32_t block_end = b->ustart + b->ulen;
  uint32_t rest = block_end > r ? block_end - r : 0;
  uint32_t end = r + std::min(size - d, rest);
  if (!strict && end >= sector_ustart(cs, map, sector + 1)) return r;
  return end;
}

uint32_t target_sector_limit(const csection* cs, uint32_t sector) {
  if (!cs->new_map) return PLAN_END;
  return sector_limit(cs, cs->new_map, sector, 1);
}

int desc_state_needed(const csection* cs, uint32_t sector) {
  const apply_env* env = cs->env;
  if (!(env->flags & FL_IFS) || !env->plan.descs || sector > env->plan.new_sectors) return 0;
  return target_sector_limit(cs, sector) < env->plan.descs[sector].w[DW_START] ? 1 : 0;
}

uint32_t store_desc_state_if_needed(const csection* cs, const image_map* map, uint32_t sector,
                                    uint8_t* bytes) {
  uint32_t s = map->is_source ? sector + 1 : sector;
  if (s > cs->env->plan.new_sectors || s >= map->sector_count + 1) return 0;
  if (map->status && map->status[s] == 2) return 0;
  if (!desc_state_needed(cs, s)) return 0;
  return store_desc_state(bytes, &cs->env->plan.descs[s]);
}

// ---- staging list ----------------------------------------------------------------

namespace {

uint16_t rec_key(const uint8_t* p) {
  return uint16_t(load_le16(p));
}
uint32_t rec_len(const uint8_t* p) {
  return load_le32(p + 2);
}
void put_rec(uint8_t* p, uint16_t key, uint32_t len) {
  store_le16(p, key);
  store_le32(p + 2, len);
}

// One record of `n` bytes: into a run of free records large enough, else
// before the end mark. Null when the list has no room.
uint8_t* place_record(stage_list* l, uint16_t key, const uint8_t* data, uint32_t n,
                      int64_t* grown) {
  uint8_t* p = l->base;
  uint8_t* run = nullptr;
  uint64_t run_size = 0;
  while (rec_key(p) != STAGE_END) {
    uint64_t size = uint64_t(rec_len(p)) + STAGE_HEADER;
    if (rec_key(p) == STAGE_FREE) {
      if (!run) run = p, run_size = 0;
      run_size += size;
      if (run_size >= uint64_t(n) + 12) {
        put_rec(run, key, n);
        std::memcpy(run + STAGE_HEADER, data, n);
        uint64_t left = run_size - n - STAGE_HEADER;
        put_rec(run + STAGE_HEADER + n, STAGE_FREE, uint32_t(left - STAGE_HEADER));
        return run;
      }
    } else {
      run = nullptr;
    }
    p += size;
  }
  uint64_t used = uint64_t(p - l->base) + 2;
  if (used + STAGE_HEADER + n > l->cap) return nullptr;
  put_rec(p, key, n);
  std::memcpy(p + STAGE_HEADER, data, n);
  store_le16(p + STAGE_HEADER + n, STAGE_END);
  *grown += STAGE_HEADER + n;
  return p;
}

}  // namespace

void stage_init(stage_list* l) {
  store_le16(l->base, STAGE_END);
}

uint32_t stage_used(const stage_list* l) {
  const uint8_t* p = l->base;
  while (rec_key(p) != STAGE_END) p += rec_len(p) + STAGE_HEADER;
  return uint32_t(p - l->base) + 2;
}

const uint8_t* find_staged(stage_list* l, uint16_t key, uint32_t* length) {
  for (uint8_t* p = l->base; rec_key(p) != STAGE_END; p += rec_len(p) + STAGE_HEADER) {
    if (rec_key(p) != key) continue;
    store_le16(p, STAGE_FREE);
    *length = rec_len(p);
    return p + STAGE_HEADER;
  }
  *length = 0;
  return nullptr;
}

int64_t stage_bytes(stage_list* l, uint32_t sector, const uint8_t* data, uint32_t length, bool head,
                    uint32_t ss) {
  if (ss == 0) return -1;
  // Plain keys and tail keys share 16 bits: keep each in its own half, and
  // a head of whole sectors needs a sector before this one.
  if (uint64_t(sector) + length / ss + 1 >= 0x8000) return -1;
  if (head && length && length % ss == 0 && sector == 0) return -1;
  // Room first, so that a failure leaves the list as it was.
  uint32_t records = length / ss + 2;
  if (uint64_t(stage_used(l)) + uint64_t(records) * STAGE_HEADER + length > l->cap) return -1;
  int64_t grown = 0;
  uint32_t key = sector;
  uint32_t off = 0;
  if (head) {
    uint32_t part = length % ss;
    if (part) {
      if (!place_record(l, stage_tail_key(sector), data, part, &grown)) return -1;
      off = part;
    } else if (length) {
      key = sector - 1;
    }
  }
  while (off < length) {
    uint32_t n = std::min(ss, length - off);
    if (!place_record(l, uint16_t(key), data + off, n, &grown)) return -1;
    off += n;
    key++;
  }
  return grown;
}

// ---- re-compression of target chunks ---------------------------------------------

uint32_t compress_chunk(const block_desc* b, uint32_t k, uint32_t param, const uint8_t* plain,
                        uint32_t plain_len, uint8_t* out, uint32_t room) {
  uint32_t clen = chunk_length(b, k);
  if (clen > room) return eng_fail(MV_ERR_PLAN_DATA);
  uint32_t kind = b->kind & 0x1F;
  if (b->chunks[k] & (CIMG_STORED | CIMG_UNCHANGED)) {
    // Stored as it is: the uncompressed bytes are the image's.
    if (plain_len < clen) return eng_fail(MV_ERR_PLAN_DATA);
    std::memcpy(out, plain, clen);
    return 0;
  }
  if (!g_cimg.open[kind] || !g_cimg.compress[kind]) return eng_fail(CIMG_ERR_COMP_TYPE);
  void* mark = mal_allocate_from_end(0);
  // The compressor makes the whole chunk in one call: a chunk longer than
  // the usual room gets its own length (also the room a fix-up row needs).
  uint32_t n = std::max(chunk_out_room(clen), clen);
  auto* tmp = static_cast<uint8_t*>(mal_allocate_from_end(n));
  if (!tmp) return dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
  ez::stream* s = g_cimg.open[kind](param, b->cstart);
  uint32_t produced = 0, consumed = 0;
  int r = -1;
  // A fix-up row is keyed by the room: the chunk's length exactly.
  uint32_t space = kind == 6 && zimg_row_for(clen) ? clen : n;
  if (s || kind == 9)  // the two-stage kind keeps no stream
    r = g_cimg.compress[kind](s, plain, tmp, space, plain_len, &produced, &consumed, 1);
  if (g_cimg.close[kind]) g_cimg.close[kind](s);
  // The image's chunk has exactly its recorded length; anything else means
  // the re-compression would not give the target bytes.
  uint32_t e = 0;
  if (r < 0 || produced != clen || consumed != plain_len)
    e = dlxG.error ? dlxG.error : eng_fail(MV_ERR_PLAN_DATA);
  else
    std::memcpy(out, tmp, clen);
  mal_set_free_finish(mark);
  return e;
}

uint32_t produce_compressed(const image_map* map, const uint32_t* params, const uint8_t* u,
                            uint32_t ulen, uint32_t c0, uint32_t c1, uint8_t* out) {
  return produce_compressed_at(map, params, u, 0, ulen, c0, c1, out);
}

uint32_t produce_compressed_at(const image_map* map, const uint32_t* params, const uint8_t* u,
                               uint32_t ubase, uint32_t ulen, uint32_t c0, uint32_t c1,
                               uint8_t* out) {
  uint32_t pc = 0, pu = 0;
  // A cramfs file's block pointers come from the map.
  auto copy_gap = [&](uint32_t from, uint32_t to, const block_desc* next) -> bool {
    uint32_t a = std::max(from, c0), z = std::min(to, c1);
    if (a >= z) return true;
    uint64_t src = uint64_t(pu) + (a - pc);
    if (src < ubase || src - ubase + (z - a) > ulen) return false;
    std::memcpy(out + (a - c0), u + (src - ubase), z - a);
    if (g_cimg.cramfs_pointers) cramfs_to_image(map, next, a, z - a, out + (a - c0));
    return true;
  };
  for (const block_desc* b = first_block(map); b != end_block(map) && pc < c1; b++) {
    if (!copy_gap(pc, b->cstart, b)) return eng_fail(MV_ERR_PLAN_DATA);
    uint32_t size = b->chunk_size == CIMG_NOT_CHUNKED ? b->ulen : b->chunk_size;
    uint32_t n = block_chunks(b);
    uint32_t chunk_c = b->cstart;
    for (uint32_t k = 0; k < n && chunk_c < c1; k++) {
      uint32_t chunk_end = b->chunks[k] & CIMG_OFFSET;
      if (chunk_end > c0) {
        uint32_t us = b->ustart + k * size;
        uint32_t ue = std::min(us + size, b->ustart + b->ulen);
        if (us < ubase || uint64_t(ue) - ubase > ulen || us > ue) return eng_fail(MV_ERR_PLAN_DATA);
        uint32_t clen = chunk_end - chunk_c;
        void* mark = mal_allocate_from_end(0);
        auto* tmp = static_cast<uint8_t*>(mal_allocate_from_end(std::max(clen, 1u)));
        if (!tmp) return dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
        uint32_t param = params ? params[b - first_block(map)] : b->kind;
        uint32_t e = compress_chunk(b, k, param, u + (us - ubase), ue - us, tmp, clen);
        if (e == 0) {
          uint32_t a = std::max(chunk_c, c0), z = std::min(chunk_end, c1);
          std::memcpy(out + (a - c0), tmp + (a - chunk_c), z - a);
        }
        mal_set_free_finish(mark);
        if (e) return e;
      }
      chunk_c = chunk_end;
    }
    pc = b->cstart + b->clen;
    pu = b->ustart + b->ulen;
  }
  if (!copy_gap(pc, c1, nullptr)) return eng_fail(MV_ERR_PLAN_DATA);
  return 0;
}

// ---- uncompressed bytes of an image ----------------------------------------------

namespace {

// Chunk k of b decompressed into `out` (room for the chunk's bytes).
uint32_t decompress_chunk(apply_env* env, const block_desc* b, uint32_t k, uint32_t c0,
                          uint32_t clen, uint8_t* out, uint32_t ulen) {
  void* mark = mal_allocate_from_end(0);
  auto* in = static_cast<uint8_t*>(mal_allocate_from_end(std::max(clen, 1u)));
  if (!in) return dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
  uint32_t e = env->read_source(env->user, c0, in, clen);
  if (e) {
    mal_set_free_finish(mark);
    return eng_fail(e);
  }
  if (b->chunks[k] & (CIMG_STORED | CIMG_UNCHANGED)) {
    uint32_t n = std::min(clen, ulen);
    std::memcpy(out, in, n);
    std::memset(out + n, 0xFF, ulen - n);
  } else {
    uint32_t kind = b->kind & 0x1F;
    int32_t got = -1;
    if (g_cimg.decompress[kind])
      got = g_cimg.decompress[kind](in, out, nullptr, nullptr, nullptr, nullptr, nullptr, clen,
                                    ulen, zimg_alloc, zimg_release);
    if (got != int32_t(ulen)) e = dlxG.error ? dlxG.error : eng_fail(DLX_ERR_DELTA_CORRUPT);
  }
  mal_set_free_finish(mark);
  return e;
}

const uint32_t* record_key(const image_map* map, uint32_t sector) {
  return reinterpret_cast<const uint32_t*>(&map->restart[sector]);
}

// Where a chunk's bytes at uncompressed `a` are inflated from (compressed
// [chunk_c, chunk_end), uncompressed from `us`): a start the cache holds
// (the chunk's own, or a restart record's at or before `a`), else the
// latest restart record of the delta at or before `a`, so that the flash
// sectors before it are not read, else the chunk's start. Returns the
// record's sector, 0 for the chunk's start; *from gets the start.
uint32_t inflate_start(const apply_env* env, const image_map* map, const chunk_cache* cache,
                       const uint32_t* chunk_key, uint32_t chunk_c, uint32_t chunk_end, uint32_t us,
                       uint32_t a, uint32_t* from) {
  uint32_t ss = env->sector_sz, found = 0;
  *from = us;
  if ((cache && chunk_cache_holds(cache, chunk_key)) || !map->restart || ss == 0) return 0;
  for (uint64_t s = chunk_c / ss + 1; s * ss < chunk_end && s < map->sector_count; s++) {
    const uint8_t* r = map->restart[s];
    // {u16 length, {u16 n, u32 bytes made before the sector, ...}}
    if (!r || load_le16(r) < 6) continue;
    uint64_t at = uint64_t(us) + load_le32(r + 4);
    if (at > a) break;
    found = uint32_t(s);
    *from = uint32_t(at);
    if (cache && chunk_cache_holds(cache, record_key(map, found))) break;
  }
  return found;
}

}  // namespace

namespace {

// The last stretch of a source stream inflated between flash-sector
// boundaries: nearby reads are served from it.
struct range_cache {
  const image_map* map;
  uint32_t u0, u1;
  uint8_t* buf;
  uint32_t cap;
};
range_cache s_rc;

constexpr uint32_t kInflateSlack = 1024;

// Inflates compressed [c0, c1) of chunk `sp` into dest (room for `expect`
// plus the slack), from the restart record of sector `rs` (0: from the
// chunk's start); exactly `expect` bytes must come out.
uint32_t inflate_between(apply_env* env, const image_map* map, uint32_t rs, uint32_t c0,
                         uint32_t c1, uint8_t* dest, uint32_t expect) {
  void* mark = mal_allocate_from_end(0);
  uint32_t clen = c1 - c0;
  auto* in = static_cast<uint8_t*>(mal_allocate_from_end(std::max(clen, 1u)));
  if (!in) return dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
  uint32_t e = env->read_source(env->user, c0, in, clen);
  if (e) {
    mal_set_free_finish(mark);
    return eng_fail(e);
  }
  const uint8_t* blob = nullptr;
  uint8_t* hist = nullptr;
  if (rs) {
    const uint8_t* r = map->restart[rs];
    uint32_t rlen = uint16_t(load_le16(r));
    const uint8_t* rec = r + 2;
    uint32_t part1 = uint16_t(load_le16(rec));
    uint32_t blob_len = part1 >= 6 ? uint16_t(load_le16(rec + 6)) : 0;
    if (rlen < 4 || part1 < 4 + ZIMG_BLOB_FIXED + 1 || 2 + uint64_t(part1) + 2 > rlen ||
        blob_len + 2 < ZIMG_BLOB_FIXED || blob_len + 2 > ZIMG_BLOB_MAX ||
        4 + blob_len + 2 + 1 > part1) {
      mal_set_free_finish(mark);
      return eng_fail(MV_ERR_PLAN_DATA);
    }
    uint32_t hist_len = uint16_t(load_le16(rec + 2 + part1));
    if (2 + uint64_t(part1) + 2 + hist_len > rlen) {
      mal_set_free_finish(mark);
      return eng_fail(MV_ERR_PLAN_DATA);
    }
    blob = rec + 6;
    // The history list has no length of its own: padded to the most this
    // stretch can take, a short list is never overread.
    uint32_t most = std::min(expect + kInflateSlack, ZIMG_HIST_MAX);
    hist = static_cast<uint8_t*>(mal_allocate_from_end(most));
    if (!hist) return dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
    std::memcpy(hist, rec + 2 + part1 + 2, std::min(hist_len, most));
    if (hist_len < most) std::memset(hist + hist_len, 0, most - hist_len);
  }
  int32_t got = zimg_inflate_region(in, dest, blob, hist, nullptr, nullptr, nullptr, clen,
                                    expect + kInflateSlack, zimg_alloc, zimg_release);
  mal_set_free_finish(mark);
  if (got < 0 || uint32_t(got) != expect) {
    return dlxG.error ? dlxG.error : eng_fail(DLX_ERR_DELTA_CORRUPT);
  }
  return 0;
}

// Bytes [a, z) of a source deflate chunk whose flash sectors begin inside
// it: inflated only between the sector boundaries around them, from the
// latest restart record at or before a. False when the chunk has no such
// boundary (the whole chunk is the unit then).
bool read_between_sectors(apply_env* env, const image_map* map, const block_desc* b, uint32_t k,
                          uint32_t chunk_c, uint32_t chunk_end, uint32_t us, uint32_t ue,
                          uint32_t a, uint32_t z, uint8_t* dest, uint32_t* err) {
  const section_plan* pl = &env->plan;
  const uint32_t* ends = pl->old_sector_ends;
  uint32_t ss = env->sector_sz;
  *err = 0;
  if (!ends || !map->is_source || !map->restart || ss == 0 || (b->kind & 0x1F) != 6 ||
      (b->chunks[k] & (CIMG_STORED | CIMG_UNCHANGED)))
    return false;
  uint32_t s_lo = chunk_c / ss + 1, s_hi = (chunk_end - 1) / ss;
  if (s_lo > s_hi || s_hi > pl->old_sectors || s_hi >= map->sector_count) return false;
  // Where the inflate starts: the latest record at or before a.
  uint32_t rs = 0, from_c = chunk_c, from_u = us;
  int32_t at = engine_bsearch(ends, pl->old_sectors + 1, 4, 0, 0xFFFFFFFF, a);
  for (int64_t s = std::min<int64_t>(at, s_hi); s >= s_lo; s--) {
    const uint8_t* r = map->restart[s];
    if (!r || load_le16(r) < 6) continue;
    if (ends[s] < us || ends[s] > a || uint64_t(us) + load_le32(r + 4) != ends[s]) {
      *err = eng_fail(MV_ERR_PLAN_DATA);
      return true;
    }
    rs = uint32_t(s);
    from_c = rs * ss;
    from_u = ends[s];
    break;
  }
  // Where it ends: the first boundary at or after z.
  uint32_t to_c = chunk_end, to_u = ue;
  uint32_t above = engine_bsearch_above(ends, pl->old_sectors + 1, 4, 0, z - 1);
  if (above >= s_lo && above <= s_hi) {
    to_c = above * ss;
    to_u = ends[above];
  }
  if (from_c == chunk_c && to_c == chunk_end) return false;
  if (to_u < z || from_u > a || to_u > ue || to_c <= from_c) {
    *err = eng_fail(MV_ERR_PLAN_DATA);
    return true;
  }
  uint32_t n = to_u - from_u;
  if (!(s_rc.map == map && s_rc.u0 == from_u && s_rc.u1 >= z && s_rc.buf)) {
    uint8_t* buf = s_rc.buf && n + kInflateSlack <= s_rc.cap ? s_rc.buf : nullptr;
    void* mark = mal_allocate_from_end(0);
    if (!buf) buf = static_cast<uint8_t*>(mal_allocate_from_end(n + kInflateSlack));
    if (!buf) {
      *err = dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
      return true;
    }
    if (buf == s_rc.buf) s_rc.map = nullptr;
    *err = inflate_between(env, map, rs, from_c, to_c, buf, n);
    if (*err == 0) std::memcpy(dest, buf + (a - from_u), z - a);
    if (*err == 0 && buf == s_rc.buf) s_rc = {map, from_u, to_u, s_rc.buf, s_rc.cap};
    if (buf != s_rc.buf) mal_set_free_finish(mark);
    return true;
  }
  std::memcpy(dest, s_rc.buf + (a - from_u), z - a);
  return true;
}

}  // namespace

void set_source_range_cache(uint8_t* buf, uint32_t cap) {
  s_rc = {nullptr, 0, 0, buf, buf ? cap : 0};
}

namespace {

const cramfs_plan kNoInodes = {};

// A file's pointer table has one word per chunk-table entry only when its
// block is chunked at the pages; any other block has no table to write.
const block_desc* file_of(const block_desc* b) {
  return b && b->chunk_size == 4096 ? b : nullptr;
}

cramfs_region region_of(const image_map* map, const block_desc* b) {
  return {b->cstart, b->ustart, b->ulen, b->chunks, uint32_t(b->chunks - map->chunk_table)};
}

}  // namespace

uint32_t load_cramfs_form(image_map* nm, image_map* om, plan_view* v) {
  uint32_t form = pv_u8(v);
  if (v->bad || (form != 1 && form != 2)) return eng_fail(MV_ERR_PLAN_DATA);
  if (form == 1) return 0;
  // {position, block} of the target's inodes, which the source's may share.
  const uint32_t* shared = nullptr;
  uint32_t shared_n = 0;
  for (image_map* m : {nm, om}) {
    auto* f = static_cast<cramfs_form*>(mal_allocate_aligned(sizeof(cramfs_form)));
    if (!f) return dlxG.error;
    std::memset(f, 0, sizeof(*f));
    f->size_word = pv_le32(v);
    f->plan.inode_extent = pv_le32(v);
    bool same = pv_u8(v) != 0;
    uint32_t n = same ? shared_n : pv_number(v);
    if (v->bad || (same && m == nm) || (!same && uint64_t(n) * 2 > v->size - v->pos))
      return eng_fail(MV_ERR_PLAN_DATA);
    auto* inter = static_cast<uint32_t*>(mal_allocate_aligned((uint64_t(n) + 1) * 8));
    f->real = static_cast<uint32_t*>(mal_allocate_aligned((uint64_t(n) + 1) * 8));
    // The source's own list is not kept.
    uint32_t* pairs =
        m == nm ? static_cast<uint32_t*>(mal_allocate_aligned(uint64_t(n) * 8 + 8)) : nullptr;
    if (!inter || !f->real || (m == nm && !pairs)) return dlxG.error;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t at, k;
      if (same) {
        at = shared[2 * i];
        k = shared[2 * i + 1];
      } else {
        uint32_t step = pv_number(v);
        k = pv_number(v);
        at = prev + step;
        // Sorted, and never 0: position 0 ends the table.
        if (v->bad || step == 0 || at < prev) return eng_fail(MV_ERR_PLAN_DATA);
      }
      if (k >= m->block_count) return eng_fail(MV_ERR_PLAN_DATA);
      prev = at;
      if (pairs) {
        pairs[2 * i] = at;
        pairs[2 * i + 1] = k;
      }
      const block_desc* g = m->descs + 1 + k;
      uint32_t blocks = (g->ulen + 4095) / 4096;
      if (g->cstart < 4 * blocks) return eng_fail(MV_ERR_PLAN_DATA);
      // The file's pointer table lies just before its first block.
      uint32_t real = (g->cstart - 4 * blocks) >> 2;
      uint32_t index = uint32_t(g->chunks - m->chunk_table);
      inter[2 * i] = f->real[2 * i] = at;
      f->real[2 * i + 1] = real;
      inter[2 * i + 1] = real + ((g->ustart + 12 * index - g->cstart) >> 2) - blocks;
    }
    inter[2 * n] = inter[2 * n + 1] = f->real[2 * n] = f->real[2 * n + 1] = 0;
    shared = pairs;
    shared_n = n;
    f->plan.inode_table = inter;
    if (m->block_count) {
      const block_desc* z = m->descs + m->block_count;
      f->plan.inter_end = z->ustart + z->ulen;
    }
    f->plan.last_index = m->chunk_entries;
    m->cramfs = f;
  }
  return 0;
}

void cramfs_to_plain(const image_map* map, const block_desc* next, uint32_t pos, uint32_t len,
                     uint8_t* buf) {
  next = file_of(next);
  cramfs_region r = next ? region_of(map, next) : cramfs_region{};
  cramfs_fix_pointers(pos, len, buf, next ? &r : nullptr, map->cramfs ? 2 : 1,
                      map->cramfs ? &map->cramfs->plan : &kNoInodes);
}

void cramfs_to_image(const image_map* map, const block_desc* next, uint32_t pos, uint32_t len,
                     uint8_t* buf) {
  if (file_of(next)) {
    cramfs_region r = region_of(map, next);
    cramfs_fix_pointers(pos, len, buf, &r, 0, &kNoInodes);
  }
  if (map->cramfs)
    cramfs_restore_inodes(buf, pos, len, &map->cramfs->plan, map->cramfs->real,
                          map->cramfs->size_word);
}

uint32_t read_uncompressed(apply_env* env, const image_map* map, chunk_cache* cache, uint32_t u0,
                           uint32_t u1, uint8_t* dest) {
  uint32_t pc = 0, pu = 0;
  // Bytes between blocks are the same in both coordinates; alignment
  // padding has no stored bytes. A cramfs file's block pointers read as
  // zeros, as the uncompressed form holds them.
  auto gap = [&](uint32_t cend, uint32_t uend, const block_desc* next) -> uint32_t {
    uint32_t stored_end = pu + (cend - pc);
    uint32_t a = std::max(pu, u0), z = std::min(std::min(stored_end, uend), u1);
    if (a < z) {
      uint32_t e = env->read_source(env->user, pc + (a - pu), dest + (a - u0), z - a);
      if (e) return eng_fail(e);
      if (g_cimg.cramfs_pointers) cramfs_to_plain(map, next, pc + (a - pu), z - a, dest + (a - u0));
    }
    a = std::max(stored_end, u0);
    z = std::min(uend, u1);
    if (a < z) std::memset(dest + (a - u0), 0, z - a);
    return 0;
  };
  for (const block_desc* b = first_block(map); b != end_block(map) && pu < u1; b++) {
    if (gap(b->cstart, b->ustart, b)) return dlxG.error;
    uint32_t size = b->chunk_size == CIMG_NOT_CHUNKED ? b->ulen : b->chunk_size;
    uint32_t chunk_c = b->cstart;
    for (uint32_t k = 0, n = block_chunks(b); k < n; k++) {
      uint32_t chunk_end = b->chunks[k] & CIMG_OFFSET;
      uint32_t us = b->ustart + k * size;
      uint32_t ue = std::min(us + size, b->ustart + b->ulen);
      if (us >= u1) break;
      if (ue > u0) {
        if (chunk_end < chunk_c) return eng_fail(MV_ERR_PLAN_DATA);
        uint32_t a = std::max(us, u0), z = std::min(ue, u1);
        uint32_t err = 0;
        if (read_between_sectors(env, map, b, k, chunk_c, chunk_end, us, ue, a, z, dest + (a - u0),
                                 &err)) {
          if (err) return err;
          chunk_c = chunk_end;
          continue;
        }
        uint32_t from = us;
        uint32_t rs =
            inflate_start(env, map, cache, &b->chunks[k], chunk_c, chunk_end, us, a, &from);
        const uint32_t* key = rs ? record_key(map, rs) : &b->chunks[k];
        int hit = 0;
        int32_t slot = cache ? chunk_cache_get(cache, key, ue - from, &hit) : -1;
        void* mark = mal_allocate_from_end(0);
        uint8_t* buf = slot >= 0 ? cache->e[slot].buf
                                 : static_cast<uint8_t*>(mal_allocate_from_end(ue - from + 1));
        if (!buf) return dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
        uint32_t e = 0;
        if (!hit && rs) {
          const uint8_t* r = map->restart[rs];
          uint32_t got_at = 0, got = 0;
          e = resume_from_record(env, map, rs, r + 2, load_le16(r), buf, ue - from, &got_at, &got);
          if (e == 0 && (got_at != from || got != ue - from)) e = eng_fail(MV_ERR_PLAN_DATA);
        } else if (!hit) {
          e = decompress_chunk(env, b, k, chunk_c, chunk_end - chunk_c, buf, ue - us);
        }
        if (e && slot >= 0) chunk_cache_release(cache, slot);
        if (e == 0) std::memcpy(dest + (a - u0), buf + (a - from), z - a);
        if (slot < 0) mal_set_free_finish(mark);
        if (e) return e;
      }
      chunk_c = chunk_end;
    }
    pc = b->cstart + b->clen;
    pu = b->ustart + b->ulen;
  }
  if (pu < u1 && gap(pc + (u1 - pu), u1, nullptr)) return dlxG.error;
  return 0;
}

uint32_t read_back_uncompressed(apply_env* env, const image_map* map, uint32_t c0, uint32_t c1,
                                uint8_t* dest, uint32_t cap, uint32_t* u0, uint32_t* u1) {
  uint32_t pc = 0, pu = 0, c = c0, n = 0;
  bool begun = false;
  *u0 = *u1 = 0;
  auto begin_at = [&](uint32_t u) {
    if (!begun) *u0 = u;
    begun = true;
  };
  // Bytes between blocks are stored as they are.
  auto copy = [&](uint32_t z) -> uint32_t {
    if (z - c > cap - n) return eng_fail(MV_ERR_PLAN_DATA);
    uint32_t e = env->read_source(env->user, c, dest + n, z - c);
    if (e) return eng_fail(e);
    n += z - c;
    c = z;
    return 0;
  };
  bool cut = false;
  for (const block_desc* b = first_block(map); b != end_block(map) && c < c1 && !cut; b++) {
    uint32_t bend = b->cstart + b->clen;
    if (c < b->cstart) {
      begin_at(pu + (c - pc));
      if (copy(std::min(c1, b->cstart))) return dlxG.error;
      if (c == b->cstart) {
        // Alignment padding before the block reads as zeros.
        uint32_t stored_end = pu + (b->cstart - pc);
        if (b->ustart < stored_end || b->ustart - stored_end > cap - n)
          return eng_fail(MV_ERR_PLAN_DATA);
        std::memset(dest + n, 0, b->ustart - stored_end);
        n += b->ustart - stored_end;
      }
    }
    uint32_t size = b->chunk_size == CIMG_NOT_CHUNKED ? b->ulen : b->chunk_size;
    uint32_t chunk_c = b->cstart;
    for (uint32_t k = 0, nk = block_chunks(b); k < nk && c < c1 && c < bend; k++) {
      uint32_t chunk_end = b->chunks[k] & CIMG_OFFSET;
      uint32_t us = b->ustart + k * size;
      uint32_t ue = std::min(us + size, b->ustart + b->ulen);
      if (chunk_end <= c) {
        chunk_c = chunk_end;
        continue;
      }
      // Decompression starts only at a chunk's first byte.
      if (chunk_c != c || chunk_end < chunk_c || us > ue) return eng_fail(MV_ERR_PLAN_DATA);
      begin_at(us);
      if (ue - us > cap - n) return eng_fail(MV_ERR_PLAN_DATA);
      if (chunk_end <= c1) {
        if (decompress_chunk(env, b, k, chunk_c, chunk_end - chunk_c, dest + n, ue - us))
          return dlxG.error;
        n += ue - us;
        c = chunk_end;
      } else if (!(b->chunks[k] & (CIMG_STORED | CIMG_UNCHANGED)) && (b->kind & 0x1F) == 6) {
        void* mark = mal_allocate_from_end(0);
        auto* in = static_cast<uint8_t*>(mal_allocate_from_end(c1 - c));
        auto* blob = static_cast<uint8_t*>(mal_allocate_from_end(ZIMG_BLOB_MAX));
        uint32_t e = in && blob ? env->read_source(env->user, c, in, c1 - c) : MV_ERR_NO_MEMORY;
        int32_t got = e ? -1
                        : zimg_inflate_region(in, dest + n, nullptr, nullptr, blob, nullptr,
                                              nullptr, c1 - c, ue - us, zimg_alloc, zimg_release);
        mal_set_free_finish(mark);
        if (e) return dlxG.error ? dlxG.error : eng_fail(e);
        if (got < 0 || uint32_t(got) > ue - us) return eng_fail(DLX_ERR_DELTA_CORRUPT);
        n += uint32_t(got);
        c = c1;
      } else {
        cut = true;
        break;
      }
      chunk_c = chunk_end;
    }
    pc = bend;
    pu = b->ustart + b->ulen;
  }
  if (c < c1 && !cut) {
    begin_at(pu + (c - pc));
    if (copy(c1)) return dlxG.error;
  }
  *u1 = *u0 + n;
  return 0;
}

// ---- restart records --------------------------------------------------------------

namespace {

// The chunk of the sector's block that holds the sector's first byte
// strictly inside it; false when the sector needs no record.
bool record_chunk(const image_map* map, uint32_t c, const block_desc** out, uint32_t* k_out) {
  for (const block_desc* b = first_block(map); b != end_block(map); b++) {
    if (c <= b->cstart || c >= b->cstart + b->clen) continue;
    uint32_t k = 0, n = block_chunks(b);
    while (k + 1 < n && (b->chunks[k] & CIMG_OFFSET) <= c) k++;
    uint32_t start = k ? b->chunks[k - 1] & CIMG_OFFSET : b->cstart;
    // A chunk begins right there, or its bytes are read as they are.
    if (start == c || (b->chunks[k] & (CIMG_STORED | CIMG_UNCHANGED)) || (b->kind & 0x1F) != 6)
      return false;
    *out = b;
    *k_out = k;
    return true;
  }
  return false;
}

struct chunk_span {
  uint32_t cstart, cend, ustart, ulen;
};
chunk_span span_of(const block_desc* b, uint32_t k) {
  uint32_t size = b->chunk_size == CIMG_NOT_CHUNKED ? b->ulen : b->chunk_size;
  uint32_t us = b->ustart + k * size;
  return {k ? b->chunks[k - 1] & CIMG_OFFSET : b->cstart, b->chunks[k] & CIMG_OFFSET, us,
          std::min(size, b->ustart + b->ulen - us)};
}

}  // namespace

uint32_t make_restart_record(apply_env* env, const image_map* map, uint32_t sector, uint8_t* out,
                             uint32_t room) {
  uint64_t c64 = uint64_t(sector) * env->sector_sz;
  const block_desc* b = nullptr;
  uint32_t k = 0;
  if (c64 > CIMG_OFFSET || !record_chunk(map, uint32_t(c64), &b, &k)) {
    if (room < 2) return 0;
    store_le16(out, 0);
    return 2;
  }
  uint32_t c = uint32_t(c64);
  chunk_span sp = span_of(b, k);
  if (sp.cend <= c) return 0;
  // From the nearest earlier sector of the chunk that has a record: the
  // flash before it is not read.
  uint32_t ss = env->sector_sz, from = sp.cstart;
  const uint8_t* rec = nullptr;
  for (uint32_t s = sector; map->restart && s-- > 0 && uint64_t(s) * ss > sp.cstart;) {
    const uint8_t* r = s < map->sector_count ? map->restart[s] : nullptr;
    if (!r || load_le16(r) < 6) continue;
    rec = r;
    from = s * ss;
    break;
  }
  void* mark = mal_allocate_from_end(0);
  uint32_t clen = sp.cend - from;
  auto* in = static_cast<uint8_t*>(mal_allocate_from_end(clen));
  uint32_t used = 0;
  if (in && env->read_source(env->user, from, in, clen) == 0)
    used = rec ? zimg_make_record_from(in, clen, c - from, sp.ulen, rec + 2, load_le16(rec), out,
                                       room)
               : zimg_make_record(in, clen, c - sp.cstart, sp.ulen, out, room);
  mal_set_free_finish(mark);
  return used;
}

uint32_t resume_from_record(apply_env* env, const image_map* map, uint32_t sector,
                            const uint8_t* record, uint32_t record_len, uint8_t* dest, uint32_t cap,
                            uint32_t* ustart, uint32_t* produced, uint32_t upto) {
  *produced = 0;
  uint64_t c64 = uint64_t(sector) * env->sector_sz;
  const block_desc* b = nullptr;
  uint32_t k = 0;
  if (c64 > CIMG_OFFSET || !record_chunk(map, uint32_t(c64), &b, &k))
    return eng_fail(MV_ERR_PLAN_DATA);
  uint32_t c = uint32_t(c64);
  chunk_span sp = span_of(b, k);
  // The record is checked whole before the inflate trusts any of it.
  if (record_len < 2) return eng_fail(MV_ERR_PLAN_DATA);
  uint32_t part1 = uint16_t(load_le16(record));
  if (part1 < 4 + ZIMG_BLOB_FIXED + 1 || 2 + uint64_t(part1) + 2 > record_len)
    return eng_fail(MV_ERR_PLAN_DATA);
  uint32_t n1 = load_le32(record + 2);
  const uint8_t* blob = record + 6;
  uint32_t blob_len = uint16_t(load_le16(blob));
  uint32_t hist_len = uint16_t(load_le16(record + 2 + part1));
  if (blob_len + 2 < ZIMG_BLOB_FIXED || blob_len + 2 > ZIMG_BLOB_MAX ||
      4 + blob_len + 2 + 1 > part1 || 2 + uint64_t(part1) + 2 + hist_len > record_len ||
      n1 > sp.ulen || sp.ulen - n1 > cap || hist_len > sp.ulen - n1)
    return eng_fail(MV_ERR_PLAN_DATA);
  // Cut short, the bytes up to the cut are what comes out.
  bool cut = upto > c && upto < sp.cend;
  void* mark = mal_allocate_from_end(0);
  uint32_t clen = (cut ? upto : sp.cend) - c;
  auto* in = static_cast<uint8_t*>(mal_allocate_from_end(std::max(clen, 1u)));
  // The history list has no length of its own: a copy padded to the most
  // the rest of the chunk can take keeps a short list from being overread.
  uint32_t most = std::min(sp.ulen - n1, ZIMG_HIST_MAX);
  auto* hist = static_cast<uint8_t*>(mal_allocate_from_end(std::max(most, 1u)));
  uint32_t e = 0;
  if (hist) {
    std::memcpy(hist, record + 2 + part1 + 2, std::min(hist_len, most));
    if (hist_len < most) std::memset(hist + hist_len, 0, most - hist_len);
  }
  if (!in || !hist) {
    e = dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
  } else if (uint32_t r = env->read_source(env->user, c, in, clen)) {
    e = eng_fail(r);
  } else {
    int32_t n = zimg_inflate_region(in, dest, blob, hist, nullptr, nullptr, nullptr, clen,
                                    sp.ulen - n1, zimg_alloc, zimg_release);
    if (n < 0 || (cut ? uint32_t(n) > sp.ulen - n1 : uint32_t(n) != sp.ulen - n1)) {
      e = dlxG.error ? dlxG.error : eng_fail(DLX_ERR_DELTA_CORRUPT);
    } else {
      *ustart = sp.ustart + n1;
      *produced = uint32_t(n);
    }
  }
  mal_set_free_finish(mark);
  return e;
}

uint32_t read_back_from_record(apply_env* env, const image_map* map, uint32_t sector,
                               uint32_t c1, uint8_t* dest, uint32_t cap, uint32_t* u0,
                               uint32_t* u1) {
  const uint8_t* r = sector < map->sector_count ? map->restart[sector] : nullptr;
  uint64_t c64 = uint64_t(sector) * env->sector_sz;
  const block_desc* b = nullptr;
  uint32_t k = 0;
  if (!r || load_le16(r) < 6 || c64 >= c1 || !record_chunk(map, uint32_t(c64), &b, &k))
    return eng_fail(MV_ERR_PLAN_DATA);
  chunk_span sp = span_of(b, k);
  uint32_t produced = 0;
  if (resume_from_record(env, map, sector, r + 2, load_le16(r), dest, cap, u0, &produced, c1))
    return dlxG.error;
  *u1 = *u0 + produced;
  if (c1 <= sp.cend) return 0;
  uint32_t x0 = 0, x1 = 0;
  if (*u1 != sp.ustart + sp.ulen ||
      read_back_uncompressed(env, map, sp.cend, c1, dest + produced, cap - produced, &x0, &x1))
    return dlxG.error ? dlxG.error : eng_fail(MV_ERR_PLAN_DATA);
  if (x0 != *u1) return eng_fail(MV_ERR_PLAN_DATA);
  *u1 = x1;
  return 0;
}

// ---- restart records in buffer sectors -------------------------------------------

uint32_t restart_record_size(const uint8_t* r) {
  uint32_t part1 = uint16_t(load_le16(r));
  if (part1 == 0) return 2;
  return 2 + part1 + 2 + uint16_t(load_le16(r + 2 + part1));
}

uint32_t store_buffer_records(apply_env* env, image_map* map, const uint32_t* sectors,
                              uint32_t count, uint8_t* buf, uint32_t used, uint32_t room) {
  for (uint32_t i = 0; i < count && used + 2 < room; i++) {
    uint32_t s = sectors[i];
    if (s >= map->sector_count || map->status[s] == 0) continue;
    uint32_t n = used + 4 < room ? make_restart_record(env, map, s, buf + used + 4, room - used - 4)
                                 : 0;
    if (n == 0 || n > 0xFFFF) {
      map->status[s] = 1;
      continue;
    }
    // Held as the delta's records are: {u16 length, record}.
    store_le16(buf + used, uint16_t(s));
    store_le16(buf + used + 2, uint16_t(n));
    map->restart[s] = buf + used + 2;
    map->status[s] = 0;
    used += 4 + n;
  }
  if (room - used >= 2) {
    store_le16(buf + used, 0xFFFF);
    used += 2;
  }
  return used;
}

uint32_t restore_backup_records(image_map* map, const uint8_t* data, uint32_t length) {
  uint32_t at = 0;
  while (at + 2 <= length) {
    uint32_t s = uint16_t(load_le16(data + at));
    if (s == 0xFFFF || s >= map->sector_count) break;
    at += 2;
    // The record, and both its parts, must lie inside the data before it is
    // taken.
    if (at + 2 > length) return eng_fail(MV_ERR_PLAN_DATA);
    uint32_t n = uint16_t(load_le16(data + at));
    if (at + 2 + uint64_t(n) > length || n < 2) return eng_fail(MV_ERR_PLAN_DATA);
    uint32_t part1 = uint16_t(load_le16(data + at + 2));
    uint64_t inner = 2 + uint64_t(part1);
    if (part1) {
      if (inner + 2 > n) return eng_fail(MV_ERR_PLAN_DATA);
      inner += 2 + uint16_t(load_le16(data + at + 2 + inner));
    }
    if (inner != n) return eng_fail(MV_ERR_PLAN_DATA);
    map->restart[s] = data + at;
    map->status[s] = 0;
    at += 2 + n;
  }
  return 0;
}
