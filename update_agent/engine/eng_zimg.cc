#include "eng_zimg.h"

#include <algorithm>
#include <cstring>

const uint8_t* zimg_fixup_table;
uint32_t zimg_fixup_left;
uint32_t zimg_stage1_left;
uint16_t zimg_stage2_params;
uint8_t zimg_inflate_zlib;

namespace {

// A deflate stream and the window mark to roll back to when it closes.
struct zimg_holder {
  ez::stream s;
  void* mark;
};

// Blocks are given back by rolling the window's high end back, never one
// by one.
void zimg_free_none(void*) {}

uint32_t le32(const uint8_t* p) {
  return load_le32(p);
}

}  // namespace

void zimg_set_table(const uint8_t* table, uint32_t length) {
  zimg_fixup_table = table;
  zimg_fixup_left = zimg_stage1_left = table ? length : 0;
}

void* zimg_alloc(uint32_t size) {
  if (size == 0) return reinterpret_cast<void*>(g_mal.curr_finish);
  // The compressor's structures hold pointers: keep them 8-byte aligned
  // whatever was taken from the end before.
  if ((g_mal.curr_finish & 7) && !mal_allocate_from_end(4)) return nullptr;
  return mal_allocate_from_end(size > 0xFFFFFFF8u ? size : (size + 7) & ~7u);
}

void zimg_release(void* address) {
  mal_set_free_finish(address);
}

ez::stream* zimg_deflate_open(uint32_t param, uint32_t) {
  void* mark = zimg_alloc(0);
  auto* h = static_cast<zimg_holder*>(zimg_alloc(sizeof(zimg_holder)));
  if (h == nullptr) return nullptr;
  std::memset(h, 0, sizeof(*h));
  h->mark = mark;
  h->s.zalloc = zimg_alloc;
  h->s.zfree = zimg_free_none;
  ez::deflate_switches = static_cast<uint16_t>(param);
  int level = (param >> 8) & 0xF;
  int bits = (param & 0x1000) ? 15 : -15;
  int r = ez::deflateInit2_(&h->s, level, ez::EZ_DEFLATED, bits, 8, 0, ez::EZ_VERSION,
                            sizeof(ez::stream));
  if (r != ez::EZ_OK) {
    mal_set_free_finish(mark);
    eng_fail(r == ez::EZ_MEM_ERROR ? DLX_ERR_NO_MEMORY : DLX_ERR_DELTA_CORRUPT);
    return nullptr;
  }
  return &h->s;
}

void zimg_deflate_close(ez::stream* s) {
  if (s == nullptr) return;
  auto* h = reinterpret_cast<zimg_holder*>(s);
  ez::deflateEnd(s);
  mal_set_free_finish(h->mark);
}

int zimg_deflate_chunk(ez::stream* s, const uint8_t* in, uint8_t* out, uint32_t out_size,
                       uint32_t in_size, uint32_t* produced, uint32_t* consumed, int finish) {
  s->next_in = s->in_start = in;
  s->avail_in = in_size;
  s->next_out = s->out_start = out;
  s->avail_out = s->out_size_start = out_size;
  int r = ez::EZ_OK;
  while (s->avail_out != 0 && s->avail_in != 0) {
    r = ez::deflate(s, ez::EZ_NO_FLUSH);
    if (r < 0) return -1;
  }
  if (finish && s->avail_in == 0 && s->avail_out != 0) r = ez::deflate(s, ez::EZ_FINISH);
  // A row keyed by this chunk's compressed size supplies its last bytes.
  if (zimg_fixup_left > 7) {
    const uint8_t* p = zimg_fixup_table;
    uint32_t left = zimg_fixup_left;
    while (left >= 6) {
      uint32_t key = le32(p);
      uint32_t n = static_cast<uint16_t>(load_le16(p + 4));
      if (6 + n > left) break;
      if (key == out_size) {
        s->avail_in = 0;
        // The row completes the chunk to its whole length, also when the
        // compressor ended short of it (the gap reads as zeros, as the
        // rows were made).
        if (n <= out_size) {
          std::memset(s->next_out, 0, s->avail_out);
          std::memcpy(out + out_size - n, p + 6, n);
          s->avail_out = 0;
        }
        break;
      }
      p += 6 + n;
      left -= 6 + n;
    }
  }
  *produced = out_size - s->avail_out;
  *consumed = in_size - s->avail_in;
  s->reserved = static_cast<uint32_t>(r);
  return r;
}

bool zimg_row_for(uint32_t size) {
  const uint8_t* p = zimg_fixup_table;
  uint32_t left = zimg_fixup_left > 7 ? zimg_fixup_left : 0;
  while (left >= 6) {
    uint32_t n = static_cast<uint16_t>(load_le16(p + 4));
    if (6 + n > left) break;
    if (le32(p) == size) return true;
    p += 6 + n;
    left -= 6 + n;
  }
  return false;
}

ez::stream* zimg_double_open(uint32_t param, uint32_t) {
  zimg_stage2_params = static_cast<uint16_t>(param);
  return nullptr;
}

void zimg_double_close(ez::stream*) {}

int zimg_double_chunk(ez::stream*, const uint8_t* in, uint8_t* out, uint32_t out_size,
                      uint32_t in_size, uint32_t* produced, uint32_t* consumed, int finish) {
  *produced = *consumed = 0;
  if (in_size < 8 || zimg_stage1_left < 2) return -1;
  void* mark = zimg_alloc(0);
  // The stage-1 output must fit what the window gave: no unlimited output.
  uint64_t want = uint64_t(out_size) * 3 / 2;
  uint32_t work_size = want < 16 ? 16 : want > 0x7FFFFFF0u ? 0x7FFFFFF0u : uint32_t(want);
  auto* work = static_cast<uint8_t*>(zimg_alloc(work_size));
  if (work == nullptr) {
    eng_fail(ZIMG_ERR_WORK_BUFFER);
    return -1;
  }
  uint16_t stage1 = static_cast<uint16_t>(load_le16(zimg_fixup_table));
  zimg_fixup_table += 2;
  zimg_stage1_left -= 2;
  zimg_fixup_left = 0;  // the rows end with the first two-stage chunk
  int result = -1;
  uint32_t p1 = 0, c1 = 0;
  if (ez::stream* s1 = zimg_deflate_open(stage1, 0)) {
    int r = zimg_deflate_chunk(s1, in + 8, work + 8, work_size - 8, in_size - 8, &p1, &c1, 1);
    zimg_deflate_close(s1);
    if (r == ez::EZ_STREAM_END) {
      std::memcpy(work, in, 8);
      if (ez::stream* s2 = zimg_deflate_open(zimg_stage2_params, 0)) {
        r = zimg_deflate_chunk(s2, work, out, out_size, 8 + p1, produced, consumed, finish);
        zimg_deflate_close(s2);
        result = r < 0 ? -1 : 0;
      }
    } else {
      eng_fail(ZIMG_ERR_WORK_BUFFER);
    }
  }
  mal_set_free_finish(mark);
  return result;
}

// ---- stream helpers -------------------------------------------------------------

void zimg_stream_clear(ez::stream* s) {
  s->zalloc = nullptr;
  s->zfree = nullptr;
  s->opaque = 0;
  s->reserved = 0;
  s->next_in = s->in_start = nullptr;
  s->avail_in = 0;
  s->cap_len = s->carry_len = 0;
  s->hist_boundary = s->list_boundary = 0;
  s->hist_list = nullptr;
  s->hist_log = nullptr;
}

int zimg_stream_init(ez::stream* s, int deflate) {
  if (deflate)
    return ez::deflateInit2_(s, 1, ez::EZ_DEFLATED, 15, 8, 0, ez::EZ_VERSION, sizeof(ez::stream));
  s->state = &ez::engine_inflate_state;
  int r = ez::inflateInit2_(s, 15, ez::EZ_VERSION, sizeof(ez::stream));
  if (r != ez::EZ_OK) return r;
  ez::inflate_state* st = &ez::engine_inflate_state;
  st->external_history = st->replay = 0;
  st->mode = ez::HEAD;
  st->length = st->bits = 0;
  st->hold = 0;
  return 0;
}

int zimg_stream_setup(ez::stream* s, int deflate, void* (*allocate)(uint32_t),
                      void (*release)(void*)) {
  zimg_stream_clear(s);
  s->zalloc = allocate;
  s->zfree = release;
  zimg_stream_init(s, deflate);
  return 0;
}

int zimg_stream_end(ez::stream* s, int deflate) {
  if (deflate) {
    s->out_start = nullptr;
    return ez::deflateEnd(s);
  }
  return ez::inflateEnd(s);
}

// ---- region inflate -------------------------------------------------------------

namespace {

// Feeds the captured block header through the inflate so that it rebuilds
// the tables of the block in progress.
int zimg_replay_header(const uint8_t* blob, ez::stream* s) {
  ez::inflate_state* st = static_cast<ez::inflate_state*>(s->state);
  uint32_t count = static_cast<uint16_t>(load_le16(blob + 33));
  if (count < 8 || count - 8 > sizeof(s->cap_hdr)) return ez::EZ_DATA_ERROR;
  count -= 8;
  s->next_in = s->in_start = blob + ZIMG_BLOB_FIXED;
  s->avail_in = count;
  st->mode = ez::HEAD;
  st->wrap = 0;
  st->last = 0;
  st->bits = le32(blob + 35);
  st->hold = le32(blob + 39);
  st->replay = 1;
  st->external_history = 0;
  uint8_t none[1];
  s->next_out = none;
  s->avail_out = 0;
  int r = ez::inflate(s, ez::EZ_NO_FLUSH);
  st->replay = 0;
  s->next_in = s->in_start;
  return r;
}

void zimg_restore_state(const uint8_t* blob, ez::inflate_state* st) {
  st->mode = static_cast<ez::inflate_mode>(blob[2]);
  st->extra = blob[3];
  st->wrap = blob[4];
  st->bits = le32(blob + 5);
  st->hold = le32(blob + 9);
  st->length = le32(blob + 13);
  st->offset = le32(blob + 17);
  st->last = static_cast<int>(le32(blob + 21));
  std::memcpy(st->last_in, blob + 25, 4);
}

void zimg_write_blob(uint8_t* b, const ez::stream* s, const ez::inflate_state* st) {
  uint32_t count = s->cap_len;
  store_le16(b, static_cast<uint16_t>(count + 41));
  b[2] = static_cast<uint8_t>(st->mode);
  b[3] = static_cast<uint8_t>(st->extra);
  b[4] = static_cast<uint8_t>(st->wrap);
  store_le32(b + 5, st->bits);
  store_le32(b + 9, st->hold);
  store_le32(b + 13, st->length);
  store_le32(b + 17, st->offset);
  store_le32(b + 21, static_cast<uint32_t>(st->last));
  std::memcpy(b + 25, st->last_in, 4);
  std::memset(b + 29, 0, 4);
  store_le16(b + 33, static_cast<uint16_t>(count + 8));
  std::memcpy(b + 35, s->cap_bits, 4);
  std::memcpy(b + 39, s->cap_hold, 4);
  std::memcpy(b + ZIMG_BLOB_FIXED, s->cap_hdr, count);
}

int zimg_inflate_resume(ez::stream* s, const uint8_t* in, uint8_t* out, const uint8_t* blob,
                        const uint8_t* hist_list, uint8_t* hist_log, uint8_t* window,
                        uint32_t in_size, uint32_t out_cap, int32_t list_boundary) {
  ez::inflate_state* st = static_cast<ez::inflate_state*>(s->state);
  st->window = window;
  if (blob != nullptr && load_le16(blob) != 0) {
    int r = zimg_replay_header(blob, s);
    if (r != ez::EZ_OK) return -1;
    zimg_restore_state(blob, st);
    if (hist_list != nullptr) s->hist_list = hist_list;
    // A list that stands only for the bytes before its boundary leaves the
    // nearer ones to the window.
    if (window != nullptr && (hist_list == nullptr || list_boundary < 0)) {
      st->write = 0;
      st->wsize = st->whave = 1u << st->wbits;
    }
  }
  s->list_boundary = hist_list != nullptr ? list_boundary : 0;
  s->next_in = s->in_start = in;
  s->avail_in = in_size;
  st->external_history = hist_list != nullptr ? 1 : 0;
  if (hist_log != nullptr) s->hist_log = hist_log;
  s->total_out = 0;
  s->next_out = s->out_start = out;
  s->avail_out = s->out_size_start = out_cap;
  int r = ez::EZ_OK;
  s->reserved = 0;
  while (s->avail_in != 0 && r == ez::EZ_OK) {
    r = ez::inflate(s, ez::EZ_NO_FLUSH);
    s->reserved = static_cast<uint32_t>(r);
    if (r < 0) return -1;
    // Output beyond the caller's room is a damaged stream, not more room.
    if (r == ez::EZ_OK && s->avail_out == 0 && s->avail_in != 0) return -1;
  }
  s->next_in = s->in_start;
  return 0;
}

int32_t inflate_core(const uint8_t* in, uint8_t* out, const uint8_t* blob_in,
                     const uint8_t* hist_list, uint8_t* blob_out, uint8_t* hist_log,
                     uint8_t* window, uint32_t in_size, uint32_t out_cap, zimg_alloc_fn allocate,
                     zimg_release_fn release, uint32_t* consumed, int32_t list_boundary,
                     uint32_t* list_used) {
  void* mark = allocate ? allocate(0) : nullptr;
  ez::stream s;
  std::memset(&s, 0, sizeof(s));
  s.state = &ez::engine_inflate_state;
  s.zalloc = allocate ? allocate : zimg_alloc;
  s.zfree = zimg_free_none;
  int r = ez::inflateInit2_(&s, zimg_inflate_zlib ? 15 : -15, ez::EZ_VERSION, sizeof(s));
  if (r == ez::EZ_OK)
    r = zimg_inflate_resume(&s, in, out, blob_in, hist_list, hist_log ? hist_log + 2 : nullptr,
                            window, in_size, out_cap, list_boundary);
  if (r != 0) {
    ez::engine_inflate_state.window = nullptr;
    if (release && mark) release(mark);
    return -1;
  }
  if (hist_log != nullptr && window != nullptr)
    store_le16(hist_log, static_cast<uint16_t>(s.hist_log - (hist_log + 2)));
  if (blob_out != nullptr && s.reserved == ez::EZ_OK)
    zimg_write_blob(blob_out, &s, &ez::engine_inflate_state);
  if (consumed) *consumed = s.total_in;
  if (list_used) *list_used = hist_list && s.hist_list ? uint32_t(s.hist_list - hist_list) : 0;
  int32_t produced = static_cast<int32_t>(s.total_out);
  if (window != nullptr) ez::engine_inflate_state.window = nullptr;
  ez::inflateEnd(&s);
  if (release && mark) release(mark);
  return produced;
}

}  // namespace

int32_t zimg_inflate_region_ex(const uint8_t* in, uint8_t* out, const uint8_t* blob_in,
                               const uint8_t* hist_list, uint8_t* blob_out, uint8_t* hist_log,
                               uint8_t* window, uint32_t in_size, uint32_t out_cap,
                               zimg_alloc_fn allocate, zimg_release_fn release,
                               uint32_t* consumed) {
  return inflate_core(in, out, blob_in, hist_list, blob_out, hist_log, window, in_size, out_cap,
                      allocate, release, consumed, 0, nullptr);
}

int32_t zimg_inflate_region(const uint8_t* in, uint8_t* out, const uint8_t* blob_in,
                            const uint8_t* hist_list, uint8_t* blob_out, uint8_t* hist_log,
                            uint8_t* window, uint32_t in_size, uint32_t out_cap,
                            zimg_alloc_fn allocate, zimg_release_fn release) {
  return zimg_inflate_region_ex(in, out, blob_in, hist_list, blob_out, hist_log, window, in_size,
                                out_cap, allocate, release, nullptr);
}

int32_t zimg_double_inflate(const uint8_t* in, uint8_t* out, const uint8_t* blob_in,
                            const uint8_t* hist_list, uint8_t* blob_out, uint8_t* hist_log,
                            uint8_t* window, uint32_t in_size, uint32_t out_cap,
                            zimg_alloc_fn allocate, zimg_release_fn release) {
  if (out_cap < 8) return -1;
  void* mark = zimg_alloc(0);
  uint64_t want = uint64_t(in_size) * 3 / 2 + 16;
  uint32_t work_size = want > 0x7FFFFFF0u ? 0x7FFFFFF0u : uint32_t(want);
  auto* work = static_cast<uint8_t*>(zimg_alloc(work_size));
  if (work == nullptr) {
    eng_fail(ZIMG_ERR_WORK_BUFFER);
    return -1;
  }
  uint8_t framing = zimg_inflate_zlib;
  int32_t n1 = zimg_inflate_region(in, work, nullptr, nullptr, nullptr, nullptr, nullptr, in_size,
                                   work_size, allocate, release);
  int32_t n2 = -1;
  if (n1 >= 8) {
    zimg_inflate_zlib = 1;
    n2 = zimg_inflate_region(work + 8, out + 8, blob_in, hist_list, blob_out, hist_log, window,
                             uint32_t(n1) - 8, out_cap - 8, allocate, release);
    std::memcpy(out, work, 8);
  }
  zimg_inflate_zlib = framing;
  mal_set_free_finish(mark);
  return n2 < 0 ? -1 : n2 + 8;
}

uint32_t zimg_make_record(const uint8_t* in, uint32_t clen, uint32_t at, uint32_t ulen,
                          uint8_t* out, uint32_t room) {
  constexpr uint32_t kWindow = 0x8000;
  if (at == 0 || at >= clen) return 0;
  void* mark = mal_allocate_from_end(0);
  auto* plain = static_cast<uint8_t*>(mal_allocate_from_end(ulen + 1));
  auto* window = static_cast<uint8_t*>(mal_allocate_from_end(kWindow));
  auto* blob = static_cast<uint8_t*>(mal_allocate_from_end(ZIMG_BLOB_MAX));
  auto* hist = static_cast<uint8_t*>(mal_allocate_from_end(std::min(ulen, ZIMG_HIST_MAX) + 2));
  uint32_t used = 0;
  if (plain && window && blob && hist) {
    store_le16(blob, 0);
    int32_t n1 = zimg_inflate_region(in, plain, nullptr, nullptr, blob, nullptr, nullptr, at, ulen,
                                     zimg_alloc, zimg_release);
    uint32_t blob_len = uint16_t(load_le16(blob));
    if (n1 >= 0 && uint32_t(n1) <= ulen && blob_len != 0 && blob_len + 2 <= ZIMG_BLOB_MAX) {
      // The window ends with the output so far.
      uint32_t have = std::min(uint32_t(n1), kWindow);
      std::memset(window, 0, kWindow - have);
      std::memcpy(window + kWindow - have, plain + n1 - have, have);
      int32_t n2 = zimg_inflate_region(in + at, plain + n1, blob, nullptr, nullptr, hist, window,
                                       clen - at, ulen - uint32_t(n1), zimg_alloc, zimg_release);
      uint32_t carry = uint32_t(n1) & 3;
      uint32_t part1 = 4 + blob_len + 2 + carry + 1;
      uint32_t hist_len = uint16_t(load_le16(hist));
      if (n2 >= 0 && uint32_t(n1) + uint32_t(n2) == ulen && part1 <= 0xFFFF &&
          uint64_t(2) + part1 + 2 + hist_len <= room) {
        uint8_t* p = out;
        store_le16(p, uint16_t(part1));
        store_le32(p + 2, uint32_t(n1));
        std::memcpy(p + 6, blob, blob_len + 2);
        p += 6 + blob_len + 2;
        std::memcpy(p, plain + n1 - carry, carry);
        p[carry] = uint8_t(carry);
        p += carry + 1;
        std::memcpy(p, hist, hist_len + 2);
        used = 2 + part1 + 2 + hist_len;
      }
    }
  }
  mal_set_free_finish(mark);
  return used;
}

uint32_t zimg_make_record_from(const uint8_t* in, uint32_t clen, uint32_t at, uint32_t ulen,
                               const uint8_t* record, uint32_t record_len, uint8_t* out,
                               uint32_t room) {
  constexpr uint32_t kWindow = 0x8000;
  if (at == 0 || at >= clen || record_len < 2) return 0;
  uint32_t part1 = uint16_t(load_le16(record));
  if (part1 < 4 + ZIMG_BLOB_FIXED + 1 || 2 + uint64_t(part1) + 2 > record_len) return 0;
  uint32_t n0 = load_le32(record + 2);
  const uint8_t* blob0 = record + 6;
  uint32_t blob0_len = uint16_t(load_le16(blob0));
  uint32_t list_len = uint16_t(load_le16(record + 2 + part1));
  if (blob0_len + 2 < ZIMG_BLOB_FIXED || blob0_len + 2 > ZIMG_BLOB_MAX ||
      4 + blob0_len + 2 + 1 > part1 || 2 + uint64_t(part1) + 2 + list_len > record_len ||
      n0 > ulen)
    return 0;
  uint32_t rest = ulen - n0;
  void* mark = mal_allocate_from_end(0);
  auto* plain = static_cast<uint8_t*>(mal_allocate_from_end(rest + 1));
  auto* window = static_cast<uint8_t*>(mal_allocate_from_end(kWindow));
  auto* blob = static_cast<uint8_t*>(mal_allocate_from_end(ZIMG_BLOB_MAX));
  auto* hist = static_cast<uint8_t*>(mal_allocate_from_end(std::min(rest, ZIMG_HIST_MAX) + 2));
  // The list has no end of its own: padded, a damaged one is never overread.
  uint32_t most = std::min(rest, ZIMG_HIST_MAX);
  auto* list = static_cast<uint8_t*>(mal_allocate_from_end(most + 1));
  uint32_t used = 0;
  if (plain && window && blob && hist && list) {
    std::memcpy(list, record + 2 + part1 + 2, std::min(list_len, most));
    if (list_len < most) std::memset(list + list_len, 0, most - list_len);
    store_le16(blob, 0);
    uint32_t taken = 0;
    int32_t a = inflate_core(in, plain, blob0, list, blob, nullptr, nullptr, at, rest, zimg_alloc,
                             zimg_release, nullptr, 0, &taken);
    uint32_t blob_len = uint16_t(load_le16(blob));
    uint32_t carry = (n0 + uint32_t(a)) & 3;
    if (a >= 0 && uint32_t(a) <= rest && uint32_t(a) >= carry && taken <= most &&
        blob_len != 0 && blob_len + 2 <= ZIMG_BLOB_MAX) {
      // Matches reaching back past the record's point take the rest of its
      // list; nearer ones come from the window.
      uint32_t have = std::min(uint32_t(a), kWindow);
      std::memset(window, 0, kWindow - have);
      std::memcpy(window + kWindow - have, plain + a - have, have);
      int32_t b = inflate_core(in + at, plain + a, blob, list + taken, nullptr, hist, window,
                               clen - at, rest - uint32_t(a), zimg_alloc, zimg_release, nullptr,
                               -a, nullptr);
      uint32_t n1 = n0 + uint32_t(a);
      uint32_t p1 = 4 + blob_len + 2 + carry + 1;
      uint32_t hist_len = uint16_t(load_le16(hist));
      if (b >= 0 && uint32_t(a) + uint32_t(b) == rest && p1 <= 0xFFFF &&
          uint64_t(2) + p1 + 2 + hist_len <= room) {
        uint8_t* p = out;
        store_le16(p, uint16_t(p1));
        store_le32(p + 2, n1);
        std::memcpy(p + 6, blob, blob_len + 2);
        p += 6 + blob_len + 2;
        std::memcpy(p, plain + a - carry, carry);
        p[carry] = uint8_t(carry);
        p += carry + 1;
        std::memcpy(p, hist, hist_len + 2);
        used = 2 + p1 + 2 + hist_len;
      }
    }
  }
  mal_set_free_finish(mark);
  return used;
}
