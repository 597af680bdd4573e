// Deployment packages and delta containers: parsing and checks. Every
// length, count and offset taken from the file is checked against the
// package size, the record size or the RAM window before it is used.
#include <cstring>

#include "engine_int.h"

namespace {

constexpr uint32_t kCrcPiece = 4096;
constexpr uint32_t kSigPiece = 65536;

// Reads of the package go to the file itself, whatever the delta base.
uint32_t pkg_read(ua_device_ops* h, uint8_t* buf, uint32_t off, uint32_t len) {
  uint32_t r = MV_GetDelta(h, buf, off, len);
  return eng_fail(r);
}

uint32_t pkg_word(ua_device_ops* h, uint32_t off, uint32_t* out) {
  uint8_t b[4];
  uint32_t r = pkg_read(h, b, off, 4);
  if (r == 0) *out = load_le32(b);
  return r;
}

uint32_t header_error(uint32_t a, uint32_t b) {
  eng_log(
      "MV Error - %x - Invalid deployment package header. Number of deltas 0x%x, and number of "
      "found entries is 0x%x\n",
      DLX_ERR_DP_HEADER, a, b);
  return eng_fail(DLX_ERR_DP_HEADER);
}

// Package size from the header; bounds every later offset into the package.
uint32_t pkg_size(ua_device_ops* h, uint32_t* size) {
  uint32_t r = pkg_word(h, 28, size);
  if (r != 0) return r;
  if (*size < DP_HEADER_SIZE) {
    eng_log(
        "MV Error - %x - Invalid DP header. DP size is smaller than expected header size. DP size "
        "- 0x%x\n",
        DLX_ERR_DP_HEADER, *size);
    return eng_fail(DLX_ERR_DP_HEADER);
  }
  return 0;
}

// Offset of the entry after `e` at `off`, or 0 when it would leave the package.
uint32_t entry_after(const dp_entry_fields* e, uint32_t off, uint32_t size) {
  uint64_t next = static_cast<uint64_t>(off) + DP_ENTRY_SIZE +
                  static_cast<uint64_t>(DP_ITEM_SIZE) * e->item_count;
  return next > size ? 0 : static_cast<uint32_t>(next);
}

uint32_t read_row(ua_device_ops* h, const dp_cursor* c, uint32_t index, uint32_t* off,
                  uint32_t* size) {
  uint64_t row = static_cast<uint64_t>(c->component_header_offset) + DP_COMPONENT_HEADER_SIZE +
                 static_cast<uint64_t>(DP_COMPONENT_ROW_SIZE) * index;
  if (row + DP_COMPONENT_ROW_SIZE > 0xFFFFFFFFull) return eng_fail(DLX_ERR_DP_HEADER);
  uint8_t b[8];
  uint32_t r = pkg_read(h, b, static_cast<uint32_t>(row), 8);
  if (r != 0) return r;
  *off = load_le32(b);
  *size = load_le32(b + 4);
  return 0;
}

// Walks from the entry at (index, off) to the first selected one.
uint32_t find_selected_from(ua_device_ops* h, dp_cursor* c, uint32_t index, uint32_t off,
                            uint32_t* found) {
  uint32_t size;
  uint32_t r = pkg_size(h, &size);
  if (r != 0) return r;
  for (; index < c->component_count; index++) {
    dp_entry_fields e;
    if (off == 0 || (r = dp_read_entry_fields(h, &e, off)) != 0) {
      return r != 0 ? r : eng_fail(DLX_ERR_DP_HEADER);
    }
    if (dp_entry_selected(c, &e)) {
      c->entry = e;
      c->current_index = index;
      c->current_entry_offset = off;
      *found = 1;
      return 0;
    }
    off = entry_after(&e, off, size);
  }
  *found = 0;
  return 0;
}

uint32_t locate_current(ua_device_ops* h, dp_cursor* c, uint32_t* base) {
  uint32_t off = 0, size = 0;
  uint32_t r = dp_component_location(h, c, c->current_index, &off, &size, 0);
  if (r != 0) return r;
  delta_base = off;
  *base = off;
  return 0;
}

// Walks a component's records to its partition-map record; *end is the
// offset just past that record, relative to the component.
uint32_t walk_to_map(ua_device_ops* h, uint32_t comp_off, uint32_t comp_size, uint32_t* end) {
  uint32_t off = 0;
  for (;;) {
    if (static_cast<uint64_t>(off) + DELTA_PREAMBLE_SIZE > comp_size) {
      return eng_fail(DLX_ERR_DELTA_CORRUPT);
    }
    uint8_t raw[DELTA_PREAMBLE_SIZE];
    uint32_t r = pkg_read(h, raw, comp_off + off, DELTA_PREAMBLE_SIZE);
    if (r != 0) return r;
    delta_preamble p;
    parse_delta_preamble(&p, raw);
    if (p.deltaSize < DELTA_PREAMBLE_SIZE || p.deltaSize > comp_size - off) {
      eng_log("Mirvato: one of the delta size is 0\n");
      return eng_fail(DLX_ERR_DELTA_CORRUPT);
    }
    if (p.flags2 & DLX_FLAG2_PARTITION_MAP) {
      *end = off + p.deltaSize;
      return 0;
    }
    off = next_record_offset(off, p.deltaSize, p.flags2);
  }
}

uint32_t selected_location(ua_device_ops* h, const uint32_t* ids, uint32_t id_count, uint32_t mask,
                           uint32_t k, uint32_t* off, uint32_t* size) {
  dp_cursor c;
  uint32_t r = dp_parse(h, &c, ids, id_count, mask);
  if (r != 0) return r;
  if (k >= c.component_count) return eng_fail(DLX_ERR_DP_COMPONENT_RANGE);
  uint32_t found = 0, entry_off = DP_HEADER_SIZE, index = 0;
  for (uint32_t seen = 0;; seen++) {
    r = find_selected_from(h, &c, index, entry_off, &found);
    if (r != 0) return r;
    if (!found) return eng_fail(DLX_ERR_DP_COMPONENT_RANGE);
    if (seen == k) break;
    uint32_t psize;
    if ((r = pkg_size(h, &psize)) != 0) return r;
    index = c.current_index + 1;
    entry_off = entry_after(&c.entry, c.current_entry_offset, psize);
  }
  return dp_component_location(h, &c, c.current_index, off, size, 1);
}

}  // namespace

// --- package -------------------------------------------------------------------

uint32_t dp_is_package(ua_device_ops* h, int* is_package) {
  uint8_t b[20];
  *is_package = 0;
  uint32_t r = pkg_read(h, b, 0, 20);
  if (r != 0) return r;
  *is_package = memcmp(b, DP_MAGIC, 20) == 0;
  return 0;
}

uint32_t dp_read_version(ua_device_ops* h, uint32_t* version) {
  return pkg_word(h, 20, version);
}

uint32_t dp_check_version(ua_device_ops* h) {
  uint32_t v;
  uint32_t r = dp_read_version(h, &v);
  if (r != 0) return r;
  if (v != DP_FORMAT_VERSION) {
    eng_log("MV Error - %x - Mismatch in DP version support. Received 0x%x, and supporting 0x%x\n",
            DLX_ERR_DP_VERSION, v, DP_FORMAT_VERSION);
    return eng_fail(DLX_ERR_DP_VERSION);
  }
  return 0;
}

uint32_t dp_package_crc(ua_device_ops* h, uint32_t* crc) {
  uint32_t size;
  uint32_t r = pkg_size(h, &size);
  if (r != 0) return r;
  uint8_t* buf = static_cast<uint8_t*>(mal_allocate(kCrcPiece));
  if (buf == nullptr) {
    eng_log("MV Error - %x - Cannot allocateRAM - size: 0x%x\n", DLX_ERR_NO_MEMORY, kCrcPiece);
    return eng_fail(DLX_ERR_NO_MEMORY);
  }
  uint32_t v = 0;
  for (uint32_t off = 0; off < size - 4; off += kCrcPiece) {
    uint32_t n = size - 4 - off < kCrcPiece ? size - 4 - off : kCrcPiece;
    if ((r = pkg_read(h, buf, off, n)) != 0) break;
    v = calc_sig(buf, n, v);
    if (dlxG.flags & DLX_FLAG_SIG_LOG)
      eng_log("Mirvato: delta intermediate signature value 0x%08x\n", v);
  }
  mal_set_free_start(buf);
  if (r == 0) *crc = v;
  return r;
}

uint32_t dp_validate(ua_device_ops* h) {
  int is_pkg;
  uint32_t r = dp_is_package(h, &is_pkg);
  if (r != 0 || !is_pkg) return r;
  int saved_order = image_little_endian;
  image_little_endian = 1;
  if ((r = dp_check_version(h)) != 0) return r;
  uint32_t size, crc;
  if ((r = pkg_size(h, &size)) != 0) return r;
  uint8_t stored[4];
  if ((r = pkg_read(h, stored, size - 4, 4)) != 0) return r;
  if ((r = dp_package_crc(h, &crc)) != 0) return r;
  if (load_le32(stored) != crc) {
    eng_log("MV Error - %x - Invalid DP signature. Expected 0x%8x, computed 0x%8x\n",
            DLX_ERR_DP_SIGNATURE, load_le32(stored), crc);
    return eng_fail(DLX_ERR_DP_SIGNATURE);
  }
  image_little_endian = saved_order;
  return 0;
}

uint32_t dp_validate_with_stack_window(ua_device_ops* h) {
  alignas(4) static uint8_t window[65536];
  mal_window saved = g_mal;
  mal_create(window, sizeof(window));
  uint32_t r = dp_validate(h);
  g_mal = saved;
  return r;
}

uint32_t dp_read_entry_fields(ua_device_ops* h, dp_entry_fields* e, uint32_t entry_offset) {
  uint8_t b[12];
  if (entry_offset > 0xFFFFFFFFu - 28) return eng_fail(DLX_ERR_DP_HEADER);
  uint32_t r = pkg_read(h, b, entry_offset + 16, 12);
  if (r != 0) return r;
  e->selector = load_le32(b);
  e->component_id = load_le32(b + 4);
  e->item_count = load_le32(b + 8);
  return 0;
}

void dp_next_entry_offset(const dp_entry_fields* e, uint32_t* offset) {
  *offset += DP_ENTRY_SIZE + DP_ITEM_SIZE * e->item_count;
}

bool dp_entry_selected(const dp_cursor* c, const dp_entry_fields* e) {
  bool listed = false;
  for (uint32_t i = 0; i < c->id_count && c->ids != nullptr; i++) {
    if (c->ids[i] == e->component_id) listed = true;
  }
  if (!listed) return false;
  return c->mask == 0xFFFFFFFF || (e->selector & c->mask) == c->mask;
}

uint32_t dp_parse(ua_device_ops* h, dp_cursor* c, const uint32_t* ids, uint32_t id_count,
                  uint32_t mask) {
  *c = {};
  uint32_t size;
  uint32_t r = pkg_size(h, &size);
  if (r != 0) return r;
  if ((r = pkg_word(h, 32, &c->component_header_offset)) != 0) return r;
  if (c->component_header_offset > size ||
      size - c->component_header_offset < DP_COMPONENT_HEADER_SIZE) {
    return header_error(0, 0);
  }
  uint8_t ch[DP_COMPONENT_HEADER_SIZE];
  if ((r = pkg_read(h, ch, c->component_header_offset, sizeof(ch))) != 0) return r;
  c->component_word0 = load_le32(ch);
  uint64_t count =
      static_cast<uint64_t>(load_le32(ch + 8)) + load_le32(ch + 12) + load_le32(ch + 16);
  c->ids = ids;
  c->id_count = id_count;
  c->mask = mask;
  c->current_index = 0;
  uint32_t entries, version;
  if ((r = pkg_word(h, 24, &entries)) != 0 || (r = pkg_word(h, 20, &version)) != 0) return r;
  c->entry.version = version;
  if (count != entries) return header_error(static_cast<uint32_t>(count), entries);
  // Every entry and table row must lie inside the package.
  uint64_t table_end = static_cast<uint64_t>(c->component_header_offset) +
                       DP_COMPONENT_HEADER_SIZE + count * DP_COMPONENT_ROW_SIZE;
  if (count * DP_ENTRY_SIZE > size - DP_HEADER_SIZE || table_end > size) {
    return header_error(static_cast<uint32_t>(count), entries);
  }
  c->component_count = static_cast<uint32_t>(count);
  uint32_t off = DP_HEADER_SIZE;
  for (uint32_t i = 0; i < c->component_count; i++) {
    if (off == 0) return header_error(c->component_count, i);
    dp_entry_fields e;
    if ((r = dp_read_entry_fields(h, &e, off)) != 0) return r;
    if (dp_entry_selected(c, &e)) c->selected_count++;
    off = entry_after(&e, off, size);
  }
  return 0;
}

uint32_t dp_component_location(ua_device_ops* h, const dp_cursor* c, uint32_t index,
                               uint32_t* offset, uint32_t* size, int raw) {
  if (index >= c->component_count) return eng_fail(DLX_ERR_DP_NO_COMPONENT);
  uint32_t off = 0, sz = 0;
  uint32_t r = read_row(h, c, index, &off, &sz);
  if (r != 0) return r;
  uint32_t psize;
  if ((r = pkg_size(h, &psize)) != 0) return r;
  if (off > psize || sz > psize - off) return eng_fail(DLX_ERR_DP_HEADER);
  if (raw) {
    *offset = off;
    *size = sz;
    return 0;
  }
  uint32_t mapped = off;
  if ((r = eng_fail(MV_MapDeltaOffset(h, off, &mapped))) != 0) return r;
  *offset = mapped;
  *size = sz + (off - mapped);
  return 0;
}

uint32_t dp_first_component(ua_device_ops* h, dp_cursor* c, uint32_t* base) {
  uint32_t found = 0;
  uint32_t r = find_selected_from(h, c, 0, DP_HEADER_SIZE, &found);
  if (r != 0) return r;
  if (!found) {
    eng_log("No component delta was found in DP.\n");
    return eng_fail(DLX_ERR_DP_NO_COMPONENT);
  }
  return locate_current(h, c, base);
}

uint32_t dp_next_component(ua_device_ops* h, dp_cursor* c, uint32_t* base) {
  uint32_t size;
  uint32_t r = pkg_size(h, &size);
  if (r != 0) return r;
  uint32_t found = 0;
  uint32_t next = entry_after(&c->entry, c->current_entry_offset, size);
  if (c->current_index + 1 < c->component_count) {
    r = find_selected_from(h, c, c->current_index + 1, next, &found);
    if (r != 0) return r;
  }
  if (!found) {
    c->current_index = c->component_count;
    return 0;
  }
  return locate_current(h, c, base);
}

uint32_t dp_current_component(ua_device_ops* h, dp_cursor* c, uint32_t* offset, uint32_t* size) {
  uint32_t r = dp_component_location(h, c, c->current_index, offset, size, 0);
  if (r == 0) c->current_index++;
  return r;
}

uint32_t dp_count_selected(ua_device_ops* h, const uint32_t* ids, uint32_t id_count, uint32_t mask,
                           uint32_t* count) {
  dp_cursor c;
  uint32_t r = dp_parse(h, &c, ids, id_count, mask);
  if (r == 0) *count = c.selected_count;
  return r;
}

uint32_t dp_find_selected(ua_device_ops* h, const uint32_t* ids, uint32_t id_count, uint32_t mask,
                          uint32_t k, uint32_t* offset, uint32_t* size, int raw) {
  dp_cursor c;
  uint32_t r = dp_parse(h, &c, ids, id_count, mask);
  if (r != 0) return r;
  uint32_t found = 0, off = DP_HEADER_SIZE, index = 0, psize;
  if ((r = pkg_size(h, &psize)) != 0) return r;
  for (uint32_t seen = 0;; seen++) {
    if ((r = find_selected_from(h, &c, index, off, &found)) != 0) return r;
    if (!found) return eng_fail(DLX_ERR_DP_NOT_SELECTED);
    if (seen == k) break;
    index = c.current_index + 1;
    off = entry_after(&c.entry, c.current_entry_offset, psize);
  }
  return dp_component_location(h, &c, c.current_index, offset, size, raw);
}

uint32_t dp_component_extra_size(ua_device_ops* h, const uint32_t* ids, uint32_t id_count,
                                 uint32_t mask, uint32_t k, uint32_t* size, uint8_t* kind) {
  uint32_t off = 0, csize = 0, end = 0;
  uint32_t r = selected_location(h, ids, id_count, mask, k, &off, &csize);
  if (r != 0 || (r = walk_to_map(h, off, csize, &end)) != 0) return r;
  if (csize - end < 4) return eng_fail(DLX_ERR_DP_POSITION);
  if ((r = pkg_word(h, off + end, size)) != 0) return r;
  *kind = 100;
  return 0;
}

uint32_t dp_component_extra_data(ua_device_ops* h, const uint32_t* ids, uint32_t id_count,
                                 uint32_t mask, uint32_t k, uint8_t* buf, uint32_t buf_size) {
  uint32_t off = 0, csize = 0, end = 0, n = 0;
  uint32_t r = selected_location(h, ids, id_count, mask, k, &off, &csize);
  if (r != 0 || (r = walk_to_map(h, off, csize, &end)) != 0) return r;
  if (csize - end < 4) return eng_fail(DLX_ERR_DP_POSITION);
  if ((r = pkg_word(h, off + end, &n)) != 0) return r;
  if (n > csize - end - 4) return eng_fail(DLX_ERR_DP_POSITION);
  if (n > buf_size) return eng_fail(DLX_ERR_DP_BUFFER_SMALL);
  return pkg_read(h, buf, off + end + 4, n);
}

static uint32_t first_delta_word(ua_device_ops* h, uint32_t word, uint32_t* out) {
  int is_pkg;
  uint32_t r = dp_is_package(h, &is_pkg);
  if (r != 0) return r;
  uint32_t base = 0;
  if (is_pkg) {
    static const uint32_t kAll[1] = {0};
    dp_cursor c;
    // The first component of the package, whatever its id.
    if ((r = dp_parse(h, &c, kAll, 0, 0xFFFFFFFF)) != 0) return r;
    uint32_t size;
    if ((r = dp_component_location(h, &c, 0, &base, &size, 0)) != 0) return r;
  }
  if (base > 0xFFFFFFFFu - 4 * word - 4) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  return pkg_word(h, base + 4 * word, out);
}

uint32_t delta_version_query(ua_device_ops* h, uint32_t* version) {
  return first_delta_word(h, 2, version);
}

uint32_t delta_scout_version_query(ua_device_ops* h, uint32_t* version) {
  return first_delta_word(h, 3, version);
}

uint32_t delta_header_field_query(ua_device_ops* h, void* ram, uint32_t ram_size, uint32_t word,
                                  uint32_t* out) {
  if (word != 2 && word != 3 && word != 16) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  mal_window saved = g_mal;
  mal_create(ram, ram_size);
  uint8_t* raw = static_cast<uint8_t*>(mal_allocate(DELTA_HEADER_BLOCK_SIZE));
  uint32_t r = raw ? pkg_read(h, raw, delta_base, DELTA_HEADER_SIZE) : DLX_ERR_NO_MEMORY;
  if (r == 0) {
    uint32_t consumed = DELTA_HEADER_BLOCK_SIZE;
    delta_header* hd = parse_delta_header(raw, &consumed);
    if (hd == nullptr) {
      r = dlxG.error;
    } else {
      *out = word == 2 ? hd->version : word == 3 ? hd->scout : hd->extents_value;
    }
  }
  g_mal = saved;
  return r;
}

uint32_t dp_stub_query(uint32_t* out) {
  *out = 0;
  return 0;
}

uint32_t dp_stub_query2() {
  return 0;
}

// --- delta records ------------------------------------------------------------------

uint32_t next_record_offset(uint32_t offset, uint32_t size, uint32_t flags2) {
  uint64_t next = static_cast<uint64_t>(offset) + size;
  if ((flags2 & (DLX_FLAG2_FS_DELTA | DLX_FLAG2_PARTITION_MAP)) == 0) next = (next + 3) & ~3ull;
  return next > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(next);
}

uint32_t read_delta_at(uint8_t* buf, uint32_t offset, uint32_t size) {
  uint32_t r;
  if (static_cast<uint64_t>(delta_base) + offset > 0xFFFFFFFFull) {
    r = DLX_ERR_DELTA_CORRUPT;
  } else {
    r = MV_GetDelta(dlxG.device, buf, delta_base + offset, size);
  }
  dlxG.error = r;
  return r;
}

uint32_t eng_read_delta(uint8_t* buf, uint32_t offset, uint32_t size) {
  uint32_t r;
  if (dlxG.hooks.read_delta != nullptr) {
    r = dlxG.hooks.read_delta(buf, offset, size);
  } else if (static_cast<uint64_t>(delta_base) + offset > 0xFFFFFFFFull) {
    r = DLX_ERR_DELTA_CORRUPT;
  } else {
    r = MV_GetDelta(dlxG.device, buf, delta_base + offset, size);
  }
  return eng_fail(r);
}

void parse_delta_preamble(delta_preamble* out, const uint8_t* raw) {
  out->deltaSig = load_le32(raw);
  out->deltaSize = load_le32(raw + 4);
  out->version = load_le32(raw + 8);
  out->scout = load_le32(raw + 12);
  out->flags = load_le32(raw + 16);
  out->flags2 = load_le32(raw + 20);
  image_little_endian = (out->flags & DLX_FLAG_LITTLE_ENDIAN) != 0;
}

delta_header* parse_delta_header(const uint8_t* raw, uint32_t* consumed) {
  auto* hd = static_cast<delta_header*>(mal_allocate(DELTA_HEADER_SIZE));
  if (hd == nullptr) return nullptr;
  uint32_t* w = reinterpret_cast<uint32_t*>(hd);
  if (load_le32(raw + 8) == 0) {
    static const uint32_t kDefault[22] = {0,
                                          0,
                                          DLX_PROTOCOL_VERSION,
                                          DLX_SCOUT_VERSION,
                                          0,
                                          1,
                                          1,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0x10000,
                                          0,
                                          0x20000,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0};
    for (int i = 0; i < 22; i++) w[i] = kDefault[i];
    w[0] = load_le32(raw);
    w[1] = 0u - load_le32(raw + 4);
    *consumed = DELTA_SHORT_HEADER_SIZE;
    return hd;
  }
  for (int i = 0; i < 22; i++) w[i] = load_le32(raw + 4 * i);
  dlxG.num_buffers = hd->numBuffers;
  if (hd->numBuffers > DLX_MAX_BUFFERS) {
    eng_fail(DLX_ERR_TOO_MANY_BUFFERS);
    return hd;
  }
  dlxG.flags = (dlxG.flags & 0x07FFFF00) | hd->flags;
  dlxG.flags2 = (dlxG.flags2 & 0x07FFFF00) | hd->flags2;
  image_little_endian = (dlxG.flags & DLX_FLAG_LITTLE_ENDIAN) != 0;
  return hd;
}

void parse_header_tail(const uint8_t* raw) {
  dlxG.old_size = load_le32(raw);
  dlxG.new_size = load_le32(raw + 4);
  dlxG.old_crc = load_le32(raw + 8);
  dlxG.new_crc = load_le32(raw + 12);
}

void parse_section_header(section_header* out, const uint8_t* raw) {
  uint32_t* w = &out->deltaSig;
  for (int i = 0; i < 10; i++) w[i] = load_le32(raw + 4 * i);
  uint16_t* c = &out->moved_files;
  for (int i = 0; i < 8; i++) c[i] = static_cast<uint16_t>(load_le16(raw + 40 + 2 * i));
  image_little_endian = (out->flags & DLX_FLAG_LITTLE_ENDIAN) != 0;
}

const uint8_t* read_signature_exclusions(const uint8_t* raw, uint32_t n) {
  uint64_t bytes = (static_cast<uint64_t>(n) + 1) * 12;
  if (bytes > 0xFFFFFFF0ull) {
    eng_fail(DLX_ERR_NO_MEMORY);
    return nullptr;
  }
  auto* rows = static_cast<uint32_t*>(scratch_allocate(static_cast<uint32_t>(bytes)));
  if (rows == nullptr) return nullptr;
  for (uint32_t i = 0; i < n; i++) {
    for (int k = 0; k < 3; k++) rows[3 * i + k] = load_le32(raw + 12 * i + 4 * k);
  }
  rows[3 * n] = 0x7FFFFFFF;
  rows[3 * n + 1] = 0x7FFFFFFF;
  rows[3 * n + 2] = 0;
  dlxG.sig_exclusions = rows;
  return raw + 12 * static_cast<size_t>(n);
}

uint32_t check_delta_signature(const delta_preamble* p) {
  if (dlxG.error != 0) return dlxG.error;
  if (dlxG.flags & DLX_FLAG_INFO_LOG) eng_log("Mirvato: %s", "Beginning of _dalta_calc_sig\n");
  if (p->deltaSize < 4) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  auto* buf = static_cast<uint8_t*>(mal_allocate(kSigPiece));
  if (buf == nullptr) return dlxG.error;
  uint32_t v = 0, r = 0;
  uint32_t base = dlxG.section_offset;
  for (uint32_t off = 4; off < p->deltaSize; off += kSigPiece) {
    uint32_t n = p->deltaSize - off < kSigPiece ? p->deltaSize - off : kSigPiece;
    if (static_cast<uint64_t>(base) + off > 0xFFFFFFFFull) {
      r = eng_fail(DLX_ERR_DELTA_CORRUPT);
      break;
    }
    if ((r = eng_read_delta(buf, base + off, n)) != 0) break;
    if (dlxG.flags & DLX_FLAG_DELTA_READ_LOG) {
      eng_log("Mirvato: Read from delta. offset 0x%08x size 0x%08x sig 0x%08x\n", off, n,
              calc_sig(buf, n, 0));
    }
    v = calc_sig(buf, n, v);
    if (dlxG.flags & DLX_FLAG_SIG_LOG)
      eng_log("Mirvato: delta intermediate signature value 0x%08x\n", v);
  }
  mal_set_free_start(buf);
  if (r != 0) return r;
  if (v != p->deltaSig) {
    eng_log("Mirvato: Error in delta signature!!! found 0x%08x expected 0x%08x\n", v, p->deltaSig);
    return DLX_ERR_DELTA_CORRUPT;
  }
  if (dlxG.flags & DLX_FLAG_INFO_LOG) eng_log("End of _dalta_calc_sig\n");
  return 0;
}

uint32_t check_delta_header(const delta_preamble* p, uint32_t size_limit) {
  dlxG.flags = (dlxG.flags & 0x07FFFF00) | p->flags;
  dlxG.flags2 = (dlxG.flags2 & 0x06001F00) | p->flags2;
  if (p->flags2 & DLX_FLAG2_REVERSE) {
    eng_log("Mirvato: The IKN was not compiled to support reverse delta.\n");
    return eng_fail(DLX_ERR_REVERSE_UNSUPPORTED);
  }
  if (p->deltaSize > size_limit) {
    eng_log("Mirvato: delta size is too big [0x%08x]\n", p->deltaSize);
    return eng_fail(DLX_ERR_DELTA_TOO_BIG);
  }
  if (dlxG.op != 1 && p->version != DLX_PROTOCOL_VERSION) {
    eng_log("Mirvato: IKN version %d does not match delta version %d and not scout mode\n",
            DLX_PROTOCOL_VERSION, p->version);
    return eng_fail(DLX_ERR_VERSION);
  }
  if (p->scout != DLX_SCOUT_VERSION) {
    eng_log("Mirvato: delta scout version %d and IKN scout version %d does not match\n", p->scout,
            DLX_SCOUT_VERSION);
    return eng_fail(DLX_ERR_SCOUT_VERSION);
  }
  bool pending = dlxG.error != 0;
  uint32_t r = check_delta_signature(p);
  if (r == 0) return 0;
  // A failing read of the delta is passed on as it is.
  if (pending || r != DLX_ERR_DELTA_CORRUPT) return eng_fail(r);
  eng_log("Mirvato: delta is corrupt (signature failure) [0x%08x]\n", p->deltaSig);
  return eng_fail(DLX_ERR_DELTA_CORRUPT);
}

uint32_t read_partition_map(DeviceDatum* dd, partition_map* map) {
  map->count = 0;
  map->index = nullptr;
  uint32_t off = 0;
  delta_preamble p;
  for (;;) {
    uint8_t raw[DELTA_PREAMBLE_SIZE];
    uint32_t r = eng_read_delta(raw, off, DELTA_PREAMBLE_SIZE);
    if (r != 0) return r;
    parse_delta_preamble(&p, raw);
    if (p.deltaSize < DELTA_PREAMBLE_SIZE) {
      eng_log("Mirvato: one of the delta size is 0\n");
      return eng_fail(DLX_ERR_DELTA_CORRUPT);
    }
    if (p.flags2 & DLX_FLAG2_PARTITION_MAP) break;
    uint32_t next = next_record_offset(off, p.deltaSize, p.flags2);
    if (next == 0xFFFFFFFFu) return eng_fail(DLX_ERR_DELTA_CORRUPT);
    off = next;
  }
  uint8_t nb[4];
  if (p.deltaSize < DELTA_PREAMBLE_SIZE + 4) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  uint32_t r = eng_read_delta(nb, off + DELTA_PREAMBLE_SIZE, 4);
  if (r != 0) return r;
  uint32_t n = load_le32(nb);
  if (n == 0) return 0;
  // The lengths and names must lie in the record and fit in the caller's RAM.
  uint64_t body = static_cast<uint64_t>(p.deltaSize) - DELTA_PREAMBLE_SIZE - 4;
  if (static_cast<uint64_t>(n) * 4 > body) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  uint64_t need = static_cast<uint64_t>(n) * 8;
  if (need > dd->ram_size) return eng_fail(DLX_ERR_NO_MEMORY);
  auto* index = reinterpret_cast<uint32_t*>(dd->ram);
  dd->ram += 4 * n;
  dd->ram_size -= 4 * n;
  uint8_t* lens_raw = dd->ram;
  if ((r = eng_read_delta(lens_raw, off + DELTA_PREAMBLE_SIZE + 4, 4 * n)) != 0) return r;
  uint64_t units = 0;
  for (uint32_t t = 0; t < n; t++) units += load_le32(lens_raw + 4 * t);
  if (units * 2 > body - 4ull * n || 4ull * n + units * 2 > dd->ram_size) {
    return eng_fail(DLX_ERR_DELTA_CORRUPT);
  }
  uint8_t* names = lens_raw + 4 * n;
  if (units > 0 && (r = eng_read_delta(names, off + DELTA_PREAMBLE_SIZE + 4 + 4 * n,
                                       static_cast<uint32_t>(units * 2))) != 0) {
    return r;
  }
  const uint8_t* name = names;
  for (uint32_t t = 0; t < n; t++) {
    uint32_t len = load_le32(lens_raw + 4 * t);
    uint32_t found = 0xFFFFFFFF;
    for (uint32_t hh = 0; hh < dd->num_partitions && found == 0xFFFFFFFF; hh++) {
      const uint16_t* pn = dd->pFirstPartitionData[hh].partition_name;
      if (pn == nullptr || utf16_strlen(pn) != len) continue;
      uint32_t u = 0;
      while (u < len && pn[u] == static_cast<uint16_t>(load_le16(name + 2 * u))) u++;
      if (u == len) found = hh;
    }
    if (found == 0xFFFFFFFF) {
      eng_log("Mirvato: Error, Partition No. %d not found in the device data\n", t);
      return eng_fail(DLX_ERR_PARTITION_NOT_FOUND);
    }
    index[t] = found;
    name += 2 * static_cast<size_t>(len);
  }
  map->count = n;
  map->index = index;
  return 0;
}
