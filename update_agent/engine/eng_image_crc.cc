// Run-list image update with whole-image checksums: the new image is written
// front to back through a one-sector buffer from runs that insert bytes of a
// sub-stream, keep bytes of the old image, or embed a plain section that the
// plan rebuilds.
#include <algorithm>
#include <cstring>

#include "eng_entry.h"
#include "eng_image_int.h"
#include "eng_progress.h"
#include "eng_stream.h"

namespace {

constexpr uint32_t ERR_DELTA_SIG = 0x8000013C;
constexpr uint32_t ERR_NOT_A = 0x8000013E;
constexpr uint32_t ERR_NOT_B = 0x8000013F;
constexpr uint32_t MAX_STREAMS = 100;
constexpr uint32_t EMBED_HEAD = 2 + 25;  // type, buffer count, stream table

struct list_run {
  uint32_t old_pos, new_pos, len_word, field_a, field_b;
};

struct writer_state {
  uint32_t wpos;  // device address of the sector in the buffer
  uint32_t fill;  // valid bytes in the buffer
  uint8_t* buf;
  uint32_t run_new, run_old, run_len;  // current run, device addresses
  uint32_t run_old_len;
  uint32_t new_end, old_end;  // ends of the two images
  uint32_t old_start, new_start;
  const uint8_t* embed;  // embedded section's block while it runs
  uint32_t embed_len;
  uint32_t sz;  // the run list's sector, whatever an embedded section uses
};
writer_state w;

uint32_t block_size() {
  uint32_t bs = MV_GetBlockSize(dlxG.device);
  return bs ? bs : dlxG.sector_size;
}

uint32_t flush_sector() {
  uint32_t bs = block_size(), sz = w.sz;
  for (uint32_t j = 0; j < sz; j += bs) {
    uint32_t r = MV_WriteTarget(dlxG.device, w.wpos + j, w.buf + j);
    if (r) return eng_fail(r);
  }
  w.wpos += sz;
  w.fill = 0;
  return 0;
}

// Old bytes at device address `addr`. Bytes of the old image that the new
// one has already overwritten are gone: such a run cannot be applied.
uint32_t read_old_at(uint32_t addr, uint8_t* dst, uint32_t n) {
  if (n == 0) return 0;
  bool overlaps = w.old_start < w.new_end && w.new_start < w.old_end;
  if (overlaps && addr < w.wpos && uint64_t(addr) + n > w.new_start)
    return eng_fail(MV_ERR_PLAN_DATA);
  uint32_t r = MV_ReadSource(dlxG.device, dst, addr, n);
  return r ? eng_fail(r) : 0;
}

// Fills the buffer up to device address `to` (inside the buffer's sector):
// from the old image inside the current run, zeros outside it.
uint32_t fill_to(uint32_t to) {
  uint32_t at = w.wpos + w.fill;
  if (to <= at) return 0;
  uint32_t run_start = w.run_new > at ? w.run_new : at;
  if (run_start > to) run_start = to;
  std::memset(w.buf + w.fill, 0, run_start - at);
  if (to > run_start && read_old_at(w.run_old + (run_start - w.run_new),
                                    w.buf + (run_start - w.wpos), to - run_start))
    return dlxG.error;
  w.fill = to - w.wpos;
  return 0;
}

}  // namespace

// Writes n bytes at offset p of the current run.
static uint32_t write_new_bytes(uint32_t p, uint8_t* data, uint32_t n) {
  uint32_t sz = w.sz;
  if (p > w.run_len) p = w.run_len;
  if (n > w.run_len - p) n = w.run_len - p;
  uint32_t at = w.run_new + p;
  // The writer only moves forward.
  if (at < w.wpos + w.fill) return eng_fail(MV_ERR_PLAN_DATA);
  while (at >= w.wpos + sz) {
    if (fill_to(w.wpos + sz) || flush_sector()) return dlxG.error;
  }
  if (fill_to(at)) return dlxG.error;
  while (n > 0) {
    uint32_t room = sz - w.fill, k = n < room ? n : room;
    std::memcpy(w.buf + w.fill, data, k);
    w.fill += k;
    data += k;
    n -= k;
    if (w.fill == sz && flush_sector()) return dlxG.error;
  }
  return 0;
}

static uint32_t hook_write_new(uint32_t pos, uint8_t* buf, uint32_t len) {
  return write_new_bytes(pos, buf, len);
}

static uint32_t hook_read_old(uint32_t addr, uint8_t* buf, uint32_t size) {
  if (uint64_t(addr) + size > w.run_old_len) {
    // Past the run's old bytes: nothing there belongs to the section.
    std::memset(buf, 0, size);
    return 0;
  }
  return read_old_at(w.run_old + addr, buf, size);
}

static uint32_t read_delta_embedded(uint8_t* buf, uint32_t offset, uint32_t size) {
  if (uint64_t(offset) + size > w.embed_len - EMBED_HEAD) return eng_fail(MV_ERR_PLAN_DATA);
  std::memcpy(buf, w.embed + EMBED_HEAD + offset, size);
  return 0;
}

// CRC-32 of [addr, addr + size) read a sector at a time; progress per piece
// when `count` is set.
static uint32_t image_crc(uint32_t addr, uint32_t size, uint8_t* buf, bool count, uint32_t* out) {
  uint32_t crc = 0, sz = dlxG.sector_size;
  for (uint32_t done = 0; done < size;) {
    uint32_t n = size - done < sz ? size - done : sz;
    uint32_t r = MV_ReadSource(dlxG.device, buf, addr + done, n);
    if (r) return eng_fail(r);
    crc = calc_sig(buf, n, crc);
    done += n;
    if (count) {
      g_progress.scout_done++;
      if (report_progress()) {
        eng_log("Mirvato: Progress bar fail\n");
        return dlxG.error;
      }
    }
  }
  *out = crc;
  return 0;
}

uint32_t image_update_main_crc(ua_device_ops* handle, uint32_t, uint32_t, uint8_t* ram,
                               uint32_t ram_size, uint32_t operation) {
  std::memset(&w, 0, sizeof(w));
  // An embedded section stores its resume position through these.
  alloc_section_states(0);
  dlxG.device = handle;
  mal_create(ram, ram_size);
  auto* hd = static_cast<uint8_t*>(mal_allocate(DELTA_RUNLIST_HEADER_SIZE));
  if (!hd) return dlxG.error;
  dlxG.hooks.read_delta = read_delta_at;
  if (eng_read_delta(hd, 0, DELTA_RUNLIST_HEADER_SIZE)) return dlxG.error;
  auto word = [&](int i) { return load_le32(hd + 4 * i); };
  uint32_t delta_size = word(1), sz = word(14);
  uint32_t old_off = word(10), new_off = word(11), old_size = word(12), new_size = word(13);
  uint32_t src_crc = word(22), tgt_crc = word(23);
  if (sz == 0 || delta_size < DELTA_RUNLIST_HEADER_SIZE) return eng_fail(ERR_DELTA_SIG);
  if (new_size == 0) return eng_fail(MV_ERR_PLAN_DATA);
  dlxG.sector_size = sz;
  auto* sector = static_cast<uint8_t*>(mal_allocate(sz));
  if (!sector) return dlxG.error;

  // Signature of the whole delta.
  uint32_t crc = calc_sig(hd + 4, DELTA_RUNLIST_HEADER_SIZE - 4, 0);
  for (uint32_t at = DELTA_RUNLIST_HEADER_SIZE; at < delta_size;) {
    uint32_t n = delta_size - at < sz ? delta_size - at : sz;
    if (eng_read_delta(sector, at, n)) return dlxG.error;
    crc = calc_sig(sector, n, crc);
    at += n;
  }
  if (crc != word(0)) {
    eng_log("Mirvato: Delta signature 0x%08x and CRC 0x%08x mismatch\n", word(0), crc);
    return eng_fail(ERR_DELTA_SIG);
  }
  if (operation != 1 && word(2) != DLX_PROTOCOL_VERSION) {
    eng_log("Mirvato: IKN version %d does not match delta version %d and not scout mode\n",
            DLX_PROTOCOL_VERSION, word(2));
    return eng_fail(DLX_ERR_VERSION);
  }
  if (word(3) != DLX_SCOUT_VERSION) {
    eng_log("Mirvato: delta scout version %d and IKN scout version %d does not match\n", word(3),
            DLX_SCOUT_VERSION);
    return eng_fail(DLX_ERR_SCOUT_VERSION);
  }
  dlxG.flags = word(4);
  dlxG.flags2 = word(5);

  if (operation == 6) {
    if (image_crc(new_off, new_size, sector, false, &crc)) return dlxG.error;
    if (crc != tgt_crc) {
      eng_log("Mirvato: Target signature 0x%08x and CRC 0x%08x mismatch\n", tgt_crc, crc);
      return eng_fail(ERR_NOT_B);
    }
    return 0;
  }
  if (image_crc(old_off, old_size, sector, true, &crc)) return dlxG.error;
  if (crc != src_crc) {
    eng_log("Mirvato: Source signature 0x%08x and CRC 0x%08x mismatch\n", src_crc, crc);
    return eng_fail(ERR_NOT_A);
  }
  if (operation == 1 || operation == 101) return 0;

  // Update.
  g_progress.target_total = new_size;
  g_progress.scout_total = (new_size + sz - 1) / sz ? (new_size + sz - 1) / sz : 1;
  uint32_t run_count = word(7) & 0xFFFFFF, stream_count = word(7) >> 24;
  if (stream_count == 0 || stream_count > MAX_STREAMS) return eng_fail(MV_ERR_PLAN_DATA);
  if (uint64_t(run_count) * 9 > delta_size) return eng_fail(MV_ERR_PLAN_DATA);
  auto* sizes = static_cast<uint8_t*>(mal_allocate(4 * stream_count));
  auto* streams =
      static_cast<delta_stream*>(mal_allocate_aligned(stream_count * sizeof(delta_stream)));
  auto* views =
      static_cast<stream_view**>(mal_allocate_aligned(stream_count * sizeof(stream_view*)));
  auto* runs =
      static_cast<list_run*>(mal_allocate_aligned(uint64_t(run_count) * sizeof(list_run) + 1));
  w.buf = static_cast<uint8_t*>(mal_allocate(sz));
  if (!sizes || !streams || !views || !runs || !w.buf) return dlxG.error;
  std::memset(views, 0, stream_count * sizeof(stream_view*));
  if (eng_read_delta(sizes, DELTA_RUNLIST_HEADER_SIZE, 4 * stream_count)) return dlxG.error;
  dlxG.comp_mode = 15;
  dlxG.streams = streams;
  dlxG.stream_views = views;
  uint64_t off = DELTA_RUNLIST_HEADER_SIZE + 4ull * stream_count;
  for (uint32_t i = 0; i < stream_count; i++) {
    uint32_t n = load_le32(sizes + 4 * i);
    if (off + n > delta_size) return eng_fail(MV_ERR_PLAN_DATA);
    stream_init(&streams[i], i, uint32_t(off), n);
    stream_restart(i);
    if (dlxG.error) return dlxG.error;
    off += n;
  }

  // The run list.
  delta_stream* s0 = &streams[0];
  uint64_t new_pos = 0, old_pos = 0;
  for (uint32_t i = 0; i < run_count; i++) {
    list_run& r = runs[i];
    new_pos += stream_read_le32(s0);
    r.new_pos = uint32_t(new_pos);
    r.len_word = stream_read_le32(s0);
    uint32_t len = r.len_word & 0x3FFFFFFF;
    if ((r.len_word >> 30) == 0) {
      r.field_a = stream_read_byte(s0);
      r.field_b = r.len_word;
      r.old_pos = r.new_pos;
      if (r.field_a >= stream_count) return eng_fail(MV_ERR_PLAN_DATA);
    } else {
      if (r.len_word & 0x80000000u) {
        r.field_a = stream_read_le32(s0);
        r.field_b = stream_read_le32(s0);
      } else {
        r.field_a = len;
      }
      old_pos += int32_t(stream_read_le32(s0));
      r.old_pos = uint32_t(old_pos);
      if (old_pos > old_size || r.field_a > old_size - old_pos) return eng_fail(MV_ERR_PLAN_DATA);
      old_pos += r.field_a;
    }
    new_pos += len;
    if (new_pos > new_size || dlxG.error)
      return dlxG.error ? dlxG.error : eng_fail(MV_ERR_PLAN_DATA);
  }

  w.wpos = new_off;
  w.sz = sz;
  w.new_start = new_off;
  w.old_start = old_off;
  w.new_end = new_off + new_size;
  w.old_end = old_off + old_size;
  uint32_t flags = word(4), flags2 = word(5);
  for (uint32_t i = 0; i < run_count && dlxG.error == 0; i++) {
    const list_run& r = runs[i];
    uint32_t len = r.len_word & 0x3FFFFFFF;
    void* mark = mal_allocate(0);
    w.run_new = r.new_pos + new_off;
    w.run_old = r.old_pos + old_off;
    w.run_len = len;
    w.run_old_len = r.field_a;
    uint32_t kind = r.len_word >> 30;
    if (kind & 2) {
      // Embedded section: its type, buffer count and stream table, then its
      // sub-streams, all in one block of stream 0.
      uint32_t blen = r.field_b + 1;
      if (blen < EMBED_HEAD) return eng_fail(MV_ERR_PLAN_DATA);
      auto* blk = static_cast<uint8_t*>(mal_allocate(blen));
      if (!blk) return dlxG.error;
      stream_read(s0, blk, blen);
      if (dlxG.error) return dlxG.error;
      uint32_t comp_type = blk[0];
      dlx_state outer = dlxG;
      w.embed = blk;
      w.embed_len = blen;
      // The section reads every source piece from the old image, which this
      // update never overwrites before it is read; it needs no backup sectors
      // and gets a backup table of its own, empty.
      dlxG.hooks = {};
      dlxG.hooks.read_delta = read_delta_embedded;
      dlxG.hooks.read_source = hook_read_old;
      dlxG.hooks.read_source_new = hook_read_old;
      dlxG.hooks.write_target = hook_write_new;
      dlxG.hooks.progress = engine_progress;
      dlxG.num_buffers = dlxG.num_internal_buffers = dlxG.total_buffers = 0;
      dlxG.backup_addrs = nullptr;
      dlxG.flags = flags | 0x10000000;
      dlxG.flags &= ~uint32_t(FL_TRAILER | FL_IFS);
      dlxG.flags2 = (flags2 & ~0x40u) | FL2_NO_BUFFERS;
      dlxG.op = 0;
      dlxG.image_start = 0;
      dlxG.old_size = r.field_a;
      dlxG.new_size = len;
      dlxG.old_crc = 1;
      dlxG.new_crc = 0;
      dlxG.comp_type = 0;
      dlxG.cur_section = 0;
      dlxG.num_sections = 1;
      dlxG.stream_table = blk + 2;
      dlxG.section_offset = 0;
      static const uint32_t no_exclusions[3] = {0x7FFFFFFF, 0x7FFFFFFF, 0};
      dlxG.sig_exclusions = const_cast<uint32_t*>(no_exclusions);
      if (comp_type) {
        // Made through its uncompressed form; an archive is one sector.
        dlxG.flags = (dlxG.flags & ~FL_COMP_TYPE) | (comp_type & FL_COMP_TYPE);
        dlxG.comp_type = comp_type;
        dlxG.comp_mode = 0;
        if (comp_type == 11) dlxG.sector_size = std::max(r.field_a, len);
        if (apply_section(comp_type, 1, 0) == 0) apply_section_sectors();
      } else {
        verify_section(1, 0);
      }
      uint32_t e = dlxG.error;
      dlxG = outer;
      dlxG.error = e;
      w.embed = nullptr;
      if (e) return e;
      // Bytes of the run the section did not write come from the old image.
      if (write_new_bytes(len, nullptr, 0)) return dlxG.error;
    } else if (kind == 0) {
      delta_stream* src = &streams[r.field_a];
      for (uint32_t done = 0; done < len && dlxG.error == 0;) {
        uint32_t n = len - done < sz ? len - done : sz;
        stream_read(src, sector, n);
        if (dlxG.error || write_new_bytes(done, sector, n)) return dlxG.error;
        done += n;
      }
    } else {
      // Keep old bytes: the whole sectors come from the old image through
      // the writer, the rest through the sector buffer.
      uint32_t q = len - len % sz;
      uint32_t rest = len - q;
      if (rest && read_old_at(w.run_old + q, sector, rest)) return dlxG.error;
      if (write_new_bytes(q, sector, rest)) return dlxG.error;
    }
    g_progress.target_done += len;
    if (report_progress()) {
      eng_log("Mirvato: Progress bar fail\n");
      return dlxG.error;
    }
    mal_set_free_start(mark);
  }
  while (dlxG.error == 0 && w.wpos < w.new_end) {
    std::memset(w.buf + w.fill, 0, sz - w.fill);
    if (flush_sector()) break;
  }
  // What was written must be the target before the caller drops its delta.
  if (dlxG.error == 0 && image_crc(new_off, new_size, sector, false, &crc) == 0 && crc != tgt_crc) {
    eng_log("Mirvato: Target signature 0x%08x and CRC 0x%08x mismatch\n", tgt_crc, crc);
    return eng_fail(ERR_NOT_B);
  }
  if (dlxG.error) return dlxG.error;
  eng_written_image = WrittenImage{1, new_off, new_size, crc, 0, 0};
  report_progress();
  return dlxG.error;
}
