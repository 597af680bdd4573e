// Compressed target bytes made in ascending flash-sector order with the
// compressor's state carried from sector to sector, so that a deflate
// stream of any length needs one stretch of uncompressed bytes, one
// compressor and the output made ahead of the sector in hand.
#include <algorithm>
#include <cstring>

#include "eng_csection.h"
#include "eng_progress.h"
#include "eng_stream.h"
#include "engine_int.h"

namespace {

// The compressor's structures come from the producer's own arena: they
// live from one sector to the next, across the window marks the loop rolls
// back after each sector.
tproducer* s_active;

void* arena_alloc(uint32_t size) {
  tproducer* p = s_active;
  if (!p) return nullptr;
  if (size == 0) return p->arena + p->arena_used;
  uint32_t n = (size + 7) & ~7u;
  if (size > p->arena_size || n > p->arena_size - p->arena_used) return nullptr;
  void* at = p->arena + p->arena_used;
  p->arena_used += n;
  return at;
}
void arena_free(void*) {}

uint32_t ustart_of(const tproducer* p, uint32_t t) {
  return p->descs[t].w[DW_START];
}

// The stretch holding uncompressed offset u: stretches are read in order.
uint32_t hold(tproducer* p, uint32_t u) {
  if (p->held && u >= ustart_of(p, p->held_t) && u < ustart_of(p, p->held_t + 1)) return 0;
  uint32_t t = p->t_next;
  while (t < p->stretches && ustart_of(p, t + 1) <= u) t++;
  if (t >= p->stretches || ustart_of(p, t) > u) return eng_fail(MV_ERR_PLAN_DATA);
  const uint8_t* data = nullptr;
  uint32_t e = p->load(p->user, t, &data);
  if (e) return dlxG.error ? dlxG.error : eng_fail(e);
  p->held = true;
  p->held_t = t;
  p->held_data = data;
  p->t_next = t + 1;
  return 0;
}

// Target bytes [u, u + n) to dst.
uint32_t copy_target(tproducer* p, uint32_t u, uint32_t n, uint8_t* dst) {
  while (n > 0) {
    if (hold(p, u)) return dlxG.error;
    uint32_t s0 = ustart_of(p, p->held_t), s1 = ustart_of(p, p->held_t + 1);
    uint32_t k = std::min(n, s1 - u);
    std::memcpy(dst, p->held_data + (u - s0), k);
    dst += k;
    u += k;
    n -= k;
  }
  return 0;
}

// The end of the compressor piece that starts at uncompressed u: the end
// of its stretch, TP_PIECE on, or the chunk's end, whichever comes first.
// The same cut whether the bytes are decoded or inflated back.
uint32_t piece_end(const tproducer* p, uint32_t u, uint32_t ue) {
  int32_t t =
      engine_bsearch(p->descs, p->stretches + 1, sizeof(sector_desc), DW_START * 4, 0xFFFFFFFF, u);
  uint32_t s1 = t >= 0 && uint32_t(t) < p->stretches ? ustart_of(p, uint32_t(t) + 1) : ue;
  return std::min({s1, ue, u + TP_PIECE});
}

// Output before chunk offset x is no longer needed.
void drop_before(tproducer* p, uint32_t x) {
  uint32_t drop = std::min(p->carry_len, x > p->carry_at ? x - p->carry_at : 0);
  std::memmove(p->carry, p->carry + drop, p->carry_len - drop);
  p->carry_len -= drop;
  p->carry_at += drop;
}

const uint8_t* find_row(uint32_t size, uint32_t* n) {
  const uint8_t* t = zimg_fixup_table;
  uint32_t left = zimg_fixup_left > 7 ? zimg_fixup_left : 0;
  while (left >= 6) {
    uint32_t len = uint16_t(load_le16(t + 4));
    if (6 + len > left) break;
    if (load_le32(t) == size) {
      *n = std::min(len, size);
      return t + 6 + (len - *n);
    }
    t += 6 + len;
    left -= 6 + len;
  }
  *n = 0;
  return nullptr;
}

struct chunk_at {
  const block_desc* b;
  uint32_t k, cstart, cend, ustart, uend;
};

chunk_at chunk_of(const block_desc* b, uint32_t k) {
  uint32_t size = b->chunk_size == CIMG_NOT_CHUNKED ? b->ulen : b->chunk_size;
  uint32_t us = b->ustart + k * size;
  return {b,
          k,
          k ? b->chunks[k - 1] & CIMG_OFFSET : b->cstart,
          b->chunks[k] & CIMG_OFFSET,
          us,
          std::min(us + size, b->ustart + b->ulen)};
}

uint32_t open_compressor(tproducer* p, const chunk_at& c) {
  s_active = p;
  p->arena_used = 0;
  std::memset(&p->z, 0, sizeof(p->z));
  p->z.zalloc = arena_alloc;
  p->z.zfree = arena_free;
  uint32_t param = c.b->kind;
  ez::deflate_switches = uint16_t(param);
  int r = ez::deflateInit2_(&p->z, (param >> 8) & 0xF, ez::EZ_DEFLATED, (param & 0x1000) ? 15 : -15,
                            8, 0, ez::EZ_VERSION, sizeof(ez::stream));
  if (r != ez::EZ_OK) return eng_fail(r == ez::EZ_MEM_ERROR ? MV_ERR_NO_MEMORY : MV_ERR_PLAN_DATA);
  p->zb = c.b;
  p->zk = c.k;
  p->z_open = true;
  p->z_done = false;
  p->fed = 0;
  p->carry_at = 0;
  p->carry_len = 0;
  p->row = find_row(c.cend - c.cstart, &p->row_len);
  return 0;
}

void close_compressor(tproducer* p) {
  if (p->z_open) {
    s_active = p;
    ez::deflateEnd(&p->z);
  }
  p->z_open = false;
  p->zb = nullptr;
  p->arena_used = 0;
}

// One compressor call over `in` (all of it consumed), or the finish.
uint32_t compress_more(tproducer* p, const uint8_t* in, uint32_t n, bool finish) {
  s_active = p;
  ez::deflate_switches = uint16_t(p->zb->kind);
  p->z.next_in = in;
  p->z.avail_in = n;
  for (;;) {
    p->z.next_out = p->carry + p->carry_len;
    p->z.avail_out = p->carry_cap - p->carry_len;
    uint32_t room = p->z.avail_out;
    int r = ez::deflate(&p->z, finish ? ez::EZ_FINISH : ez::EZ_NO_FLUSH);
    p->carry_len += room - p->z.avail_out;
    if (r < 0 && r != ez::EZ_BUF_ERROR) return eng_fail(MV_ERR_PLAN_DATA);
    if (r == ez::EZ_STREAM_END) {
      p->z_done = true;
      return 0;
    }
    // Every call has the room it can fill: output never waits inside the
    // compressor, so what a number of bytes in gives is always the same.
    if (p->z.avail_out == 0) return eng_fail(MV_ERR_NO_MEMORY);
    if (!finish && p->z.avail_in == 0) return 0;
  }
}

// Gives the compressor the next piece of the chunk (or finishes it).
uint32_t feed(tproducer* p, const chunk_at& c) {
  uint32_t u = c.ustart + p->fed;
  if (u >= c.uend) return compress_more(p, nullptr, 0, true);
  if (hold(p, u)) return dlxG.error;
  uint32_t z = piece_end(p, u, c.uend);
  uint32_t s0 = ustart_of(p, p->held_t);
  uint32_t e = compress_more(p, p->held_data + (u - s0), z - u, false);
  p->fed += z - u;
  return e;
}

// Chunk bytes [off, off + n) of the deflate chunk c.
uint32_t chunk_bytes(tproducer* p, const chunk_at& c, uint32_t off, uint32_t n, uint8_t* dst) {
  uint32_t clen = c.cend - c.cstart;
  // A fix-up row supplies the chunk's last bytes: the compressor need not
  // make them (and, ending short, leaves zeros before them).
  uint32_t from_row = p->row ? clen - p->row_len : clen;
  uint32_t want = std::min(off + n, from_row);
  while (p->carry_at + p->carry_len < want && !p->z_done)
    if (feed(p, c)) return dlxG.error;
  for (uint32_t i = off; i < off + n; i++) {
    uint8_t v;
    if (i >= from_row) {
      v = p->row[i - from_row];
    } else if (i >= p->carry_at && i < p->carry_at + p->carry_len) {
      v = p->carry[i - p->carry_at];
    } else if (p->row && i >= p->carry_at + p->carry_len) {
      v = 0;
    } else {
      return eng_fail(MV_ERR_PLAN_DATA);
    }
    dst[i - off] = v;
  }
  drop_before(p, off + n);
  if (off + n == clen) {
    // The image's chunk has exactly its recorded length.
    while (!p->z_done)
      if (feed(p, c)) return dlxG.error;
    bool exact = p->row ? true : (p->carry_at + p->carry_len == clen);
    close_compressor(p);
    if (!exact) return eng_fail(MV_ERR_PLAN_DATA);
  }
  return 0;
}

// Where compressed offset c of the map lies: in a gap (b null, u its
// uncompressed offset, `until` the next block), or in a chunk.
struct place {
  bool in_chunk;
  chunk_at ch;
  uint32_t u, until;
  const block_desc* next;  // the block after a gap
};
place place_of(const tproducer* p, uint32_t c) {
  const image_map* m = p->map;
  uint32_t pc = 0, pu = 0;
  for (const block_desc* b = m->descs + 1; b != m->descs + 1 + m->block_count; b++) {
    if (c < b->cstart) return {false, {}, pu + (c - pc), b->cstart, b};
    if (c < b->cstart + b->clen) {
      uint32_t k = 0, n = block_chunks(b);
      while (k + 1 < n && (b->chunks[k] & CIMG_OFFSET) <= c) k++;
      return {true, chunk_of(b, k), 0, 0, nullptr};
    }
    pc = b->cstart + b->clen;
    pu = b->ustart + b->ulen;
  }
  return {false, {}, pu + (c - pc), p->image_size, nullptr};
}

bool copied_as_is(const chunk_at& c) {
  return (c.b->chunks[c.k] & (CIMG_STORED | CIMG_UNCHANGED)) != 0;
}

}  // namespace

bool tp_supported(const image_map* map) {
  for (uint32_t i = 1; i <= map->block_count; i++) {
    const block_desc* b = &map->descs[i];
    for (uint32_t k = 0, n = block_chunks(b); k < n; k++) {
      if (b->chunks[k] & (CIMG_STORED | CIMG_UNCHANGED)) continue;
      if ((b->kind & 0x1F) != 6) return false;
    }
  }
  return true;
}

uint32_t tp_init(tproducer* p) {
  p->carry_cap = p->sector_sz + TP_CARRY_EXTRA;
  p->carry = static_cast<uint8_t*>(mal_allocate(p->carry_cap));
  p->arena_size = TP_ARENA;
  p->arena = static_cast<uint8_t*>(mal_allocate_aligned(p->arena_size));
  if (!p->carry || !p->arena) return dlxG.error ? dlxG.error : eng_fail(MV_ERR_NO_MEMORY);
  p->t_next = 0;
  p->held = false;
  p->z_open = false;
  return 0;
}

void tp_close(tproducer* p) {
  close_compressor(p);
  if (s_active == p) s_active = nullptr;
}

uint32_t tp_sector(tproducer* p, uint32_t h, uint8_t* out) {
  uint64_t c64 = uint64_t(h) * p->sector_sz;
  if (c64 >= p->image_size) return eng_fail(MV_ERR_PLAN_DATA);
  uint32_t c0 = uint32_t(c64), c1 = uint32_t(std::min<uint64_t>(p->image_size, c64 + p->sector_sz));
  for (uint32_t c = c0; c < c1;) {
    place at = place_of(p, c);
    uint32_t n;
    if (!at.in_chunk) {
      n = std::min(c1, at.until) - c;
      if (copy_target(p, at.u, n, out + (c - c0))) return dlxG.error;
      if (p->cramfs) cramfs_to_image(p->map, at.next, c, n, out + (c - c0));
    } else if (copied_as_is(at.ch)) {
      n = std::min(c1, at.ch.cend) - c;
      if (copy_target(p, at.ch.ustart + (c - at.ch.cstart), n, out + (c - c0))) return dlxG.error;
    } else {
      n = std::min(c1, at.ch.cend) - c;
      if (!p->z_open || p->zb != at.ch.b || p->zk != at.ch.k) {
        // A chunk is compressed from its first byte on (a resume brings
        // the compressor to a later one first).
        close_compressor(p);
        if (c != at.ch.cstart) return eng_fail(MV_ERR_PLAN_DATA);
        if (open_compressor(p, at.ch)) return dlxG.error;
      }
      if (chunk_bytes(p, at.ch, c - at.ch.cstart, n, out + (c - c0))) return dlxG.error;
    }
    c += n;
  }
  return 0;
}

uint32_t tp_resume(tproducer* p, uint32_t h) {
  uint64_t c64 = uint64_t(h) * p->sector_sz;
  p->t_next = h;
  p->held = false;
  close_compressor(p);
  if (c64 >= p->image_size || h >= p->stretches) return 0;
  uint32_t c = uint32_t(c64);
  place at = place_of(p, c);
  if (!at.in_chunk || copied_as_is(at.ch) || c == at.ch.cstart) return 0;
  // The chunk's bytes before sector h are in place: inflate them back and
  // give them to the compressor in the pieces the first run gave.
  if (open_compressor(p, at.ch)) return dlxG.error;
  uint32_t want = ustart_of(p, h) - at.ch.ustart;
  if (ustart_of(p, h) < at.ch.ustart) return eng_fail(MV_ERR_PLAN_DATA);
  void* mark = mal_allocate(0);
  auto* st = static_cast<ez::inflate_state*>(mal_allocate_aligned(sizeof(ez::inflate_state)));
  auto* win = static_cast<uint8_t*>(mal_allocate(0x8000));
  auto* in = static_cast<uint8_t*>(mal_allocate(TP_PIECE));
  auto* plain = static_cast<uint8_t*>(mal_allocate(TP_PIECE));
  if (!st || !win || !in || !plain) return dlxG.error;
  ez::stream z;
  std::memset(&z, 0, sizeof(z));
  z.state = st;
  // The inflate's window is the one buffer taken above.
  static uint8_t* s_win;
  s_win = win;
  z.zalloc = [](uint32_t) -> void* { return s_win; };
  z.zfree = arena_free;
  uint32_t e = 0;
  if (ez::inflateInit2_(&z, zimg_inflate_zlib ? 15 : -15, ez::EZ_VERSION, sizeof(z)) != ez::EZ_OK)
    e = eng_fail(MV_ERR_PLAN_DATA);
  uint32_t cpos = at.ch.cstart, made = 0, given = 0;
  // Plain bytes wait in `plain` until a piece is whole.
  uint32_t pend = 0;
  while (e == 0 && made < want) {
    if (z.avail_in == 0) {
      if (cpos >= c) {
        e = eng_fail(MV_ERR_PLAN_DATA);
        break;
      }
      uint32_t n = std::min(TP_PIECE, c - cpos);
      if (uint32_t r = p->read_image(p->user, cpos, in, n)) {
        e = eng_fail(r);
        break;
      }
      cpos += n;
      z.next_in = in;
      z.avail_in = n;
    }
    uint32_t cut = piece_end(p, at.ch.ustart + given, at.ch.uend) - (at.ch.ustart + given);
    uint32_t room = std::min(cut - pend, want - made);
    z.next_out = plain + pend;
    z.avail_out = room;
    int r = ez::inflate(&z, ez::EZ_NO_FLUSH);
    uint32_t got = room - z.avail_out;
    pend += got;
    made += got;
    if (r < 0 && !(r == ez::EZ_BUF_ERROR && got == 0 && z.avail_in == 0)) {
      e = eng_fail(DLX_ERR_DELTA_CORRUPT);
      break;
    }
    if (r == ez::EZ_STREAM_END && made < want) {
      e = eng_fail(MV_ERR_PLAN_DATA);
      break;
    }
    if (pend == cut || made == want) {
      e = compress_more(p, plain, pend, false);
      drop_before(p, c - at.ch.cstart);
      given += pend;
      p->fed += pend;
      pend = 0;
    }
  }
  ez::inflateEnd(&z);
  mal_set_free_start(mark);
  if (e) return e;
  // The compressor's output before sector h is in place already.
  uint32_t before = c - at.ch.cstart;
  uint32_t from_row = p->row ? at.ch.cend - at.ch.cstart - p->row_len : before;
  while (p->carry_at + p->carry_len < std::min(before, from_row) && !p->z_done)
    if (feed(p, at.ch)) return dlxG.error;
  drop_before(p, before);
  return 0;
}
