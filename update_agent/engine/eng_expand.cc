// Expansion of an image delta into one whose sub-streams are all stored
// plain, written to the target device sector by sector at the sector's own
// output position; the first sector, which carries the new deltaSig, last.
// Also the section-extents query and two small helpers of the image update.
#include <cstring>

#include "eng_image_int.h"
#include "eng_stream.h"

namespace {

struct out_writer {
  uint8_t* buf;
  uint8_t* first;
  uint32_t sector;
  uint32_t block;
  uint32_t fill;
  uint64_t pos;   // output bytes so far
  uint32_t crc;   // of the output from byte 4 on
  bool counting;  // sizing pass: nothing is written
};

uint32_t write_out_sector(out_writer* w, const uint8_t* data, uint64_t at) {
  for (uint32_t j = 0; j < w->sector; j += w->block) {
    uint32_t r = MV_WriteTarget(dlxG.device, uint32_t(at + j), const_cast<uint8_t*>(data + j));
    if (r) return eng_fail(r);
  }
  return 0;
}

uint32_t emit(out_writer* w, const uint8_t* data, uint32_t n) {
  uint32_t skip = w->pos < 4 ? uint32_t(4 - w->pos < n ? 4 - w->pos : n) : 0;
  w->crc = calc_sig(data + skip, n - skip, w->crc);
  if (w->counting) {
    w->pos += n;
    return 0;
  }
  while (n > 0) {
    uint32_t k = w->sector - w->fill < n ? w->sector - w->fill : n;
    std::memcpy(w->buf + w->fill, data, k);
    w->fill += k;
    w->pos += k;
    data += k;
    n -= k;
    if (w->fill == w->sector) {
      uint64_t at = w->pos - w->sector;
      if (at == 0) {
        std::memcpy(w->first, w->buf, w->sector);
      } else if (write_out_sector(w, w->buf, at)) {
        return dlxG.error;
      }
      w->fill = 0;
    }
  }
  return 0;
}

struct section_out {
  uint32_t size;  // new record size
  uint32_t sig;   // new record signature
};

// Emits (or, with w->counting, only sizes) one section record starting at
// delta offset `off`: header block with `hdr_size`/`hdr_sig`, prologue with
// mode 0 and decoded sizes, decoded streams. Returns the record's new size.
uint32_t emit_section(out_writer* w, uint32_t off, uint32_t hdr_size, uint32_t hdr_sig,
                      uint32_t* record_crc, uint32_t* stored_size) {
  void* mark = mal_allocate(0);
  uint8_t hb[DELTA_HEADER_BLOCK_SIZE];
  if (eng_read_delta(hb, off, DELTA_HEADER_BLOCK_SIZE)) return 0;
  uint32_t x = load_le32(hb + 24), ib = load_le32(hb + 36);
  *stored_size = load_le32(hb + 4);
  uint64_t plen = (uint64_t(ib) + 6ull * x + 12) * 2 + 1;
  if (plen > mal_free_size()) return eng_fail(DLX_ERR_NO_MEMORY), 0;
  auto* pro = static_cast<uint8_t*>(mal_allocate(uint32_t(plen)));
  if (!pro || eng_read_delta(pro, off + DELTA_HEADER_BLOCK_SIZE, uint32_t(plen))) return 0;
  uint8_t* table = pro + plen - 25;
  dlxG.comp_mode = table[0];
  auto* streams =
      static_cast<delta_stream*>(mal_allocate_aligned(STREAM_COUNT * sizeof(delta_stream)));
  auto* views =
      static_cast<stream_view**>(mal_allocate_aligned(STREAM_COUNT * sizeof(stream_view*)));
  auto* chunk = static_cast<uint8_t*>(mal_allocate(STREAM_BUF_SIZE));
  if (!streams || !views || !chunk) return 0;
  std::memset(views, 0, STREAM_COUNT * sizeof(stream_view*));
  dlxG.streams = streams;
  dlxG.stream_views = views;
  uint64_t soff = off + DELTA_HEADER_BLOCK_SIZE + plen;
  uint64_t total = DELTA_HEADER_BLOCK_SIZE + plen;
  for (uint32_t i = 0; i < 6; i++) {
    uint32_t n = load_le32(table + 1 + 4 * i);
    stream_init(&streams[i], i, uint32_t(soff), n);
    soff += n;
    if (n && stream_open(&streams[i]) > 1) return 0;
    if (dlxG.error) return 0;
    total += streams[i].size;
  }
  if (total > 0xFFFFFFFFull) return eng_fail(MV_ERR_PLAN_DATA), 0;
  table[0] = 0;
  for (uint32_t i = 0; i < 6; i++) store_le32(table + 1 + 4 * i, streams[i].size);
  store_le32(hb + 4, hdr_size ? hdr_size : uint32_t(total));
  store_le32(hb, hdr_sig);
  // The record's own CRC covers everything after its first 4 bytes.
  uint32_t crc = calc_sig(hb + 4, DELTA_HEADER_BLOCK_SIZE - 4, 0);
  crc = calc_sig(pro, uint32_t(plen), crc);
  if (emit(w, hb, DELTA_HEADER_BLOCK_SIZE) || emit(w, pro, uint32_t(plen))) return 0;
  for (uint32_t i = 0; i < 6; i++) {
    for (uint32_t done = 0; done < streams[i].size;) {
      uint32_t k =
          streams[i].size - done < STREAM_BUF_SIZE ? streams[i].size - done : STREAM_BUF_SIZE;
      stream_read(&streams[i], chunk, k);
      if (dlxG.error) return 0;
      crc = calc_sig(chunk, k, crc);
      if (emit(w, chunk, k)) return 0;
      done += k;
    }
  }
  static const uint8_t pad[3] = {0, 0, 0};
  if (emit(w, pad, uint32_t((4 - total % 4) % 4))) return 0;
  *record_crc = crc;
  mal_set_free_start(mark);
  return uint32_t(total);
}

}  // namespace

uint32_t expand_delta(ua_device_ops* handle, uint8_t* ram, uint32_t ram_size) {
  std::memset(&dlxG, 0, sizeof(dlxG));
  dlxG.device = handle;
  dlxG.hooks.read_delta = read_delta_at;
  mal_create(ram, ram_size);
  uint8_t hb[DELTA_HEADER_BLOCK_SIZE];
  if (eng_read_delta(hb, 0, DELTA_HEADER_BLOCK_SIZE)) return dlxG.error;
  out_writer w = {};
  w.sector = load_le32(hb + 56);
  w.block = MV_GetBlockSize(handle);
  if (w.sector == 0 || w.block == 0 || w.sector % w.block) return eng_fail(0x80000131);
  w.buf = static_cast<uint8_t*>(mal_allocate(w.sector));
  w.first = static_cast<uint8_t*>(mal_allocate(w.sector));
  if (!w.buf || !w.first) return dlxG.error;
  image_little_endian = (load_le32(hb + 16) & FL_LITTLE_ENDIAN) ? 1 : 0;
  bool multi = load_le32(hb + 16) & 0x40;
  uint32_t count = multi ? load_le32(hb + 28) : 1;
  if (count == 0 || count > 0xFFFF) return eng_fail(MV_ERR_PLAN_DATA);
  uint32_t record_crc = 0, stored = 0;
  if (!multi) {
    // The section is the whole delta; its signature is the delta's.
    uint32_t size = emit_section(&w, 0, 0, 0, &record_crc, &stored);
    if (dlxG.error || size == 0) return dlxG.error ? dlxG.error : eng_fail(MV_ERR_PLAN_DATA);
  } else {
    // Sizing pass: every section's new size and signature.
    auto* outs = static_cast<section_out*>(mal_allocate(count * sizeof(section_out)));
    if (!outs) return dlxG.error;
    out_writer sizing = w;
    sizing.counting = true;
    uint64_t total = DELTA_HEADER_BLOCK_SIZE;
    uint32_t off = DELTA_HEADER_BLOCK_SIZE;
    for (uint32_t m = 0; m < count; m++) {
      outs[m].size = emit_section(&sizing, off, 0, 0, &outs[m].sig, &stored);
      if (dlxG.error || outs[m].size == 0)
        return dlxG.error ? dlxG.error : eng_fail(MV_ERR_PLAN_DATA);
      // Its signature with its own size in place.
      outs[m].size = emit_section(&sizing, off, outs[m].size, 0, &outs[m].sig, &stored);
      total += (uint64_t(outs[m].size) + 3) & ~3ull;
      off += (stored + 3) & ~3u;
    }
    if (total > 0xFFFFFFFFull) return eng_fail(MV_ERR_PLAN_DATA);
    store_le32(hb + 4, uint32_t(total));
    store_le32(hb, 0);
    if (emit(&w, hb, DELTA_HEADER_BLOCK_SIZE)) return dlxG.error;
    off = DELTA_HEADER_BLOCK_SIZE;
    for (uint32_t m = 0; m < count; m++) {
      emit_section(&w, off, outs[m].size, outs[m].sig, &record_crc, &stored);
      if (dlxG.error) return dlxG.error;
      off += (stored + 3) & ~3u;
    }
  }
  // Last partial sector, then the first with the new deltaSig.
  uint64_t total = w.pos;
  if (w.fill) {
    std::memset(w.buf + w.fill, 0xFF, w.sector - w.fill);
    if (total <= w.sector) {
      std::memcpy(w.first, w.buf, w.sector);
    } else if (write_out_sector(&w, w.buf, total - w.fill)) {
      return dlxG.error;
    }
  }
  store_le32(w.first, multi ? w.crc : record_crc);
  write_out_sector(&w, w.first, 0);
  return dlxG.error;
}

uint32_t section_extents(ua_device_ops* handle, uint32_t room, uint32_t* out, uint8_t* ram,
                         uint32_t ram_size) {
  if (!ram) return compute_section_extents(out);
  dlxG.device = handle;
  if (!dlxG.hooks.read_delta) dlxG.hooks.read_delta = read_delta_at;
  mal_create(ram, ram_size);
  uint8_t hb[DELTA_HEADER_BLOCK_SIZE];
  if (eng_read_delta(hb, 0, DELTA_HEADER_BLOCK_SIZE)) return dlxG.error;
  bool multi = load_le32(hb + 16) & 0x40;
  uint32_t count = multi ? load_le32(hb + 28) : 1;
  if (count > room) return uint32_t(-2);
  uint32_t off = (multi && count > 1) ? DELTA_HEADER_BLOCK_SIZE : 0;
  for (uint32_t m = 0; m < count; m++) {
    void* mark = mal_allocate(0);
    if (eng_read_delta(hb, off, DELTA_HEADER_BLOCK_SIZE)) return dlxG.error;
    uint32_t x = load_le32(hb + 24), new_size = load_le32(hb + 52);
    uint64_t rows = 12ull * x;
    if (rows > mal_free_size()) return eng_fail(DLX_ERR_NO_MEMORY);
    auto* ex = static_cast<uint8_t*>(mal_allocate(uint32_t(rows) + 4));
    if (!ex || (rows && eng_read_delta(ex, off + DELTA_HEADER_BLOCK_SIZE, uint32_t(rows))))
      return dlxG.error;
    uint32_t a = new_size, b = new_size;
    for (uint32_t i = x; i-- > 0;) {
      uint32_t op = load_le32(ex + 12 * i), np = load_le32(ex + 12 * i + 4),
               len = load_le32(ex + 12 * i + 8);
      if (op != 0xFFFFFFFF && uint64_t(op) + len == a) a = op;
      if (np != 0xFFFFFFFF && uint64_t(np) + len == b) b = np;
    }
    uint32_t* e = out + 5 * m;
    e[0] = load_le32(hb + 40);
    e[1] = a;
    e[2] = load_le32(hb + 44);
    e[3] = b;
    e[4] = load_le32(hb + 64);
    off += (load_le32(hb + 4) + 3) & ~3u;
    mal_set_free_start(mark);
  }
  return count;
}

uint32_t image_stub_zero() {
  return 0;
}

// Sum of values[i] / divisors[i] over the pairs where both are non-zero.
uint32_t sum_of_ratios(const uint32_t* values, const uint32_t* divisors, uint32_t count) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; i++)
    if (values[i] && divisors[i]) sum += values[i] / divisors[i];
  return sum;
}
