#include "eng_stream.h"

#include <cstring>

#include "eng_zlib.h"

namespace {

// liblzma's memory comes from the RAM window's low end; it is given back by
// rolling the window's marks back, never block by block.
void* lzma_window_alloc(void*, size_t nmemb, size_t size) {
  if (size != 0 && nmemb > 0xFFFFFFFFu / size) return nullptr;
  return mal_allocate_aligned(uint64_t(nmemb) * size);
}
void lzma_window_free(void*, void*) {}
const lzma_allocator kLzmaAllocator = {lzma_window_alloc, lzma_window_free, nullptr};

uint32_t stream_error(uint32_t code) {
  if (dlxG.error == 0) dlxG.error = code;
  return code;
}

uint32_t read_delta(uint8_t* buf, uint32_t offset, uint32_t size) {
  uint32_t r = eng_read_delta(buf, offset, size);
  if (r == 0 && (dlxG.flags & DLX_FLAG_DELTA_READ_LOG)) {
    eng_log("Mirvato: Read from delta. offset 0x%08x size 0x%08x sig 0x%08x\n", offset, size,
            calc_sig(buf, size, 0));
  }
  return r;
}

uint32_t kick_if_asked() {
  if ((dlxG.flags2 & DLX_FLAG2_WATCHDOG) == 0) return 0;
  uint32_t r = MV_KickWatchdog();
  if (r != 0) stream_error(r);
  return r;
}

// Decodes up to n LZMA bytes into out; returns the count produced.
uint32_t lzma_decode(delta_stream* s, uint8_t* out, uint32_t n) {
  lzma_stream* lz = s->lz;
  lz->next_out = out;
  lz->avail_out = n;
  while (lz->avail_out > 0) {
    if (lz->avail_in == 0 && s->to_hand > 0) {
      uint32_t take = s->to_hand < STREAM_BUF_SIZE ? s->to_hand : STREAM_BUF_SIZE;
      if (read_delta(s->in_buf, s->read_off, take) != 0) break;
      s->read_off += STREAM_BUF_SIZE;
      s->to_hand -= take;
      lz->next_in = s->in_buf;
      lz->avail_in = take;
    }
    size_t before = lz->avail_out;
    lzma_ret ret = lzma_code(lz, LZMA_RUN);
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK || (lz->avail_out == before && lz->avail_in == 0 && s->to_hand == 0)) {
      // Damaged data, or the compressed bytes ran out early.
      stream_error(DLX_ERR_STREAM);
      break;
    }
  }
  return n - static_cast<uint32_t>(lz->avail_out);
}

// One chunk of a chunked-deflate stream: raw deflate, decoded on its own.
uint32_t inflate_chunk(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len) {
  ez::stream z{};
  z.state = &ez::engine_inflate_state;
  if (ez::inflateInit2_(&z, -15, ez::EZ_VERSION, sizeof(z)) != ez::EZ_OK) return 0;
  z.next_in = in;
  z.avail_in = in_len;
  z.next_out = out;
  z.avail_out = out_len;
  int r = ez::inflate(&z, ez::EZ_FINISH);
  uint32_t produced = out_len - z.avail_out;
  if (r != ez::EZ_STREAM_END) produced = (r == ez::EZ_OK && z.avail_out == 0) ? produced : 0;
  return produced;
}

void refill(delta_stream* s) {
  s->cursor = 0;
  s->buf_len = 0;
  if (s->buf == nullptr || s->buf_pos >= s->size || dlxG.error != 0) return;
  uint32_t want = s->size - s->buf_pos;
  if (want > s->chunk) want = s->chunk;
  switch (s->kind) {
    case STREAM_PLAIN:
      if (read_delta(s->buf, s->start + s->buf_pos, want) == 0) s->buf_len = want;
      break;
    case STREAM_DEFLATE: {
      uint32_t idx = s->buf_pos / DEFLATE_CHUNK;
      if (idx >= s->chunks) break;
      uint32_t len = s->chunk_offs[idx + 1] - s->chunk_offs[idx];
      uint8_t* work = static_cast<uint8_t*>(s->dec);
      if (read_delta(work, s->chunk_offs[idx], len) != 0) break;
      uint32_t got = inflate_chunk(work, len, s->buf, want);
      if (got != want) {
        stream_error(DLX_ERR_STREAM);
        break;
      }
      s->buf_len = got;
      break;
    }
    case STREAM_LZMA:
      if (kick_if_asked() != 0) break;
      s->buf_len = lzma_decode(s, s->buf, want);
      break;
  }
}

uint32_t raw_open(delta_stream* s) {
  s->chunk = STREAM_BUF_SIZE;
  s->read_off = s->start;
  s->size = s->stored;
  s->buf = static_cast<uint8_t*>(mal_allocate(STREAM_BUF_SIZE));
  if (s->buf == nullptr) return stream_error(DLX_ERR_NO_MEMORY);
  s->buf_cap = STREAM_BUF_SIZE;
  s->dec = s->buf;
  s->buf_pos = 0;
  refill(s);
  return dlxG.error;
}

uint32_t deflate_chunk_open(delta_stream* s) {
  s->chunk = DEFLATE_CHUNK;
  if (s->stored < 4) return stream_error(DLX_ERR_DELTA_CORRUPT);
  uint8_t* work = static_cast<uint8_t*>(mal_allocate(DEFLATE_WORK_SIZE));
  uint8_t* buf = static_cast<uint8_t*>(mal_allocate(DEFLATE_CHUNK));
  uint8_t* head = static_cast<uint8_t*>(mal_allocate(512));
  if (work == nullptr || buf == nullptr || head == nullptr) return stream_error(DLX_ERR_NO_MEMORY);
  uint32_t first = s->stored < 512 ? s->stored : 512;
  if (read_delta(head, s->start, first) != 0) return dlxG.error;
  uint32_t size = load_le32(head);
  uint32_t n = size / DEFLATE_CHUNK + (size % DEFLATE_CHUNK ? 1 : 0);
  uint64_t list_end = 4 + 2ull * n;
  if (list_end > s->stored) return stream_error(DLX_ERR_DELTA_CORRUPT);
  uint32_t* offs = static_cast<uint32_t*>(mal_allocate_from_end((n + 1) * 4));
  if (offs == nullptr) return stream_error(DLX_ERR_NO_MEMORY);
  // Walk the length list 512 bytes at a time; every chunk must fit the
  // work area and lie inside the stream.
  uint32_t at = s->start + static_cast<uint32_t>(list_end);
  const uint32_t end = s->start + s->stored;
  uint32_t have = first;  // bytes of the list area in head, from list offset `base`
  uint32_t base = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t off = 4 + 2 * i;
    if (off + 2 > base + have) {
      base = off;
      uint32_t left = static_cast<uint32_t>(list_end) - off;
      have = left < 512 ? left : 512;
      if (read_delta(head, s->start + off, have) != 0) return dlxG.error;
    }
    uint32_t len = load_le16(head + (off - base)) & 0xFFFF;
    if (len > DEFLATE_WORK_SIZE || len > end - at) return stream_error(DLX_ERR_DELTA_CORRUPT);
    offs[i] = at;
    at += len;
  }
  offs[n] = at;
  mal_set_free_start(head);
  s->size = size;
  s->chunks = n;
  s->chunk_offs = offs;
  s->dec = work;
  s->buf = buf;
  s->buf_cap = DEFLATE_CHUNK;
  s->buf_pos = 0;
  refill(s);
  return dlxG.error;
}

void copy_out(delta_stream* s, uint8_t* dst, uint32_t n, int op) {
  for (;;) {
    uint32_t avail = s->buf_len > s->cursor ? s->buf_len - s->cursor : 0;
    uint32_t take = avail < n ? avail : n;
    const uint8_t* src = s->buf ? s->buf + s->cursor : nullptr;
    for (uint32_t i = 0; i < take; i++) {
      if (op == 0) {
        dst[i] = src[i];
      } else if (op > 0) {
        dst[i] = static_cast<uint8_t>(dst[i] + src[i]);
      } else {
        dst[i] = static_cast<uint8_t>(dst[i] - src[i]);
      }
    }
    s->cursor += take;
    dst += take;
    n -= take;
    if (n == 0) return;
    if (s->buf_len == s->chunk && dlxG.error == 0 && s->buf_pos + s->chunk < s->size) {
      s->buf_pos += s->chunk;
      refill(s);
      if (s->buf_len != 0) continue;
    }
    // Past the end of the data (or a failed refill): zeros, and an error.
    if (op == 0) std::memset(dst, 0, n);
    stream_error(DLX_ERR_DELTA_CORRUPT);
    return;
  }
}

}  // namespace

void* mal_allocate_aligned(uint64_t size) {
  if (size > 0xFFFFFFFFull - 16) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(mal_allocate(static_cast<uint32_t>(size + 12)));
  if (p == nullptr) return nullptr;
  return p + ((16 - reinterpret_cast<uintptr_t>(p) % 16) % 16);
}

stream_kind stream_kind_for(uint8_t mode, uint32_t index) {
  if (mode == 0) return STREAM_PLAIN;
  if (mode == 0xFF && index < 2) return STREAM_DEFLATE;
  return STREAM_LZMA;
}

delta_stream* section_streams() { return static_cast<delta_stream*>(dlxG.streams); }
stream_view** section_views() { return static_cast<stream_view**>(dlxG.stream_views); }

void stream_init(delta_stream* s, uint32_t index, uint32_t start, uint32_t stored_size) {
  std::memset(s, 0, sizeof(*s));
  s->start = start;
  s->stored = stored_size;
  s->lz_len = s->to_hand = stored_size > LZMA_HEADER_SIZE ? stored_size - LZMA_HEADER_SIZE : 0;
  s->index = static_cast<uint8_t>(index);
  s->kind = stream_kind_for(dlxG.comp_mode, index);
  s->chunk = s->kind == STREAM_DEFLATE ? DEFLATE_CHUNK : STREAM_BUF_SIZE;
}

uint32_t stream_open(delta_stream* s) {
  switch (s->kind) {
    case STREAM_PLAIN:
      return raw_open(s);
    case STREAM_DEFLATE:
      return deflate_chunk_open(s);
    default: {
      uint32_t r = initLzma(s, false, nullptr);
      return r == 1 ? 0 : r;
    }
  }
}

void stream_restart(uint32_t index) {
  delta_stream* s = &section_streams()[index];
  if ((dlxG.comp_mode & 0x80) && s->kind == STREAM_LZMA) {
    stream_load_whole(index);
  } else if (s->dec == nullptr) {
    stream_open(s);
  }
}

uint32_t initLzma(delta_stream* s, bool whole, void** out_mark) {
  s->chunk = STREAM_BUF_SIZE;
  s->kind = STREAM_LZMA;
  if (dlxG.hooks.read_delta == nullptr) return stream_error(DLX_ERR_NO_READ_HOOK);
  uint8_t hdr[LZMA_HEADER_SIZE];
  if (s->stored < LZMA_HEADER_SIZE) return stream_error(DLX_ERR_LZMA_HEADER);
  if (read_delta(hdr, s->start, LZMA_HEADER_SIZE) != 0) return dlxG.error;
  s->read_off = s->start + LZMA_HEADER_SIZE;
  uint32_t size = load_le32(hdr + 5);
  if (size == 0xFFFFFFFFu) return stream_error(DLX_ERR_LZMA_HEADER);
  if (static_cast<int32_t>(size) <= 0) {
    s->size = 0;
    s->buf = s->in_buf = nullptr;
    s->buf_len = s->cursor = s->buf_pos = 0;
    return 1;
  }
  if (load_le32(hdr + 9) != 0 || hdr[0] >= 225) return stream_error(DLX_ERR_LZMA_HEADER);
  s->size = size;
  // The decoder never needs a dictionary larger than the data.
  if (load_le32(hdr + 1) > size) store_le32(hdr + 1, size < 4096 ? 4096 : size);

  bool reopen = !whole && s->lz != nullptr && s->buf != nullptr && s->in_buf != nullptr;
  if (!reopen) {
    if (whole) {
      s->buf = static_cast<uint8_t*>(mal_allocate(size));
      s->buf_cap = size;
      if (out_mark) *out_mark = s->buf ? mal_allocate(0) : nullptr;
    } else {
      s->buf = static_cast<uint8_t*>(mal_allocate(STREAM_BUF_SIZE));
      s->buf_cap = STREAM_BUF_SIZE;
    }
    s->in_buf = s->buf ? static_cast<uint8_t*>(mal_allocate(STREAM_BUF_SIZE)) : nullptr;
    s->lz = s->in_buf ? static_cast<lzma_stream*>(mal_allocate_aligned(sizeof(lzma_stream))) : nullptr;
    if (s->lz) {
      lzma_stream init = LZMA_STREAM_INIT;
      *s->lz = init;
      s->lz->allocator = &kLzmaAllocator;
    }
  }
  if (s->buf == nullptr || s->in_buf == nullptr || s->lz == nullptr) {
    eng_log("Mirvato: Not enough RAM for initLzma\n");
    return eng_fail(DLX_ERR_NO_MEMORY);
  }
  s->buf_pos = 0;
  s->cursor = 0;
  s->buf_len = 0;
  s->to_hand = s->lz_len;
  if (lzma_alone_decoder(s->lz, UINT64_MAX) != LZMA_OK) {
    eng_log("Mirvato: Not enough RAM for initLzma\n");
    return eng_fail(DLX_ERR_NO_MEMORY);
  }
  std::memcpy(s->in_buf, hdr, LZMA_HEADER_SIZE);
  s->lz->next_in = s->in_buf;
  s->lz->avail_in = LZMA_HEADER_SIZE;
  s->dec = s->lz;
  if (!whole) refill(s);
  return dlxG.error;
}

uint32_t decompressZ(delta_stream* s, stream_view* view) {
  *view = {};
  if (s->kind == STREAM_PLAIN) {
    uint8_t* block = static_cast<uint8_t*>(mal_allocate(s->stored));
    if (block == nullptr) return stream_error(DLX_ERR_NO_MEMORY);
    if (raw_open(s) != 0) return dlxG.error;
    uint8_t* reader = s->buf;
    stream_read(s, block, s->stored);
    mal_set_free_start(reader);
    // From now on the stream reads from the whole block.
    s->buf = block;
    s->dec = block;
    s->buf_cap = s->buf_len = s->size;
    s->chunk = s->size ? s->size : STREAM_BUF_SIZE;
    s->buf_pos = s->cursor = 0;
    if (dlxG.error != 0) return dlxG.error;
    *view = {block, s->size, 0, 0};
    return 0;
  }
  if (s->dec != nullptr && s->buf_cap == s->size) {
    *view = {s->buf, s->size, 0, 0};
    return 0;
  }
  void* mark = nullptr;
  uint32_t r = initLzma(s, true, &mark);
  if (r == 1) return 0;  // empty stream
  if (s->buf == nullptr) {
    eng_log("Mirvato: Not enough RAM for decompressZ\n");
    return eng_fail(DLX_ERR_NO_MEMORY);
  }
  if (r != 0) return r;
  uint32_t got = lzma_decode(s, s->buf, s->size);
  if (got != s->size) return stream_error(DLX_ERR_STREAM);
  // The decoder's areas are not needed once the data is whole.
  lzma_end(s->lz);
  mal_set_free_start(mark);
  s->lz = nullptr;
  s->in_buf = nullptr;
  s->dec = s->buf;
  s->buf_len = s->chunk = s->size;
  s->buf_pos = s->cursor = 0;
  *view = {s->buf, s->size, 0, 0};
  return 0;
}

stream_view* stream_load_whole(uint32_t index) {
  stream_view** views = section_views();
  if (views[index] != nullptr) return views[index];
  stream_view* v = static_cast<stream_view*>(mal_allocate_aligned(sizeof(stream_view)));
  if (v == nullptr) return nullptr;
  if (decompressZ(&section_streams()[index], v) != 0) return nullptr;
  views[index] = v;
  return v;
}

uint32_t stream_tell(const delta_stream* s) { return s->buf_pos + s->cursor; }

void stream_seek(delta_stream* s, uint32_t pos) {
  if (pos > s->size) {
    stream_error(DLX_ERR_DELTA_CORRUPT);
    return;
  }
  if (pos >= s->buf_pos && pos - s->buf_pos < s->buf_len) {
    s->cursor = pos - s->buf_pos;
    return;
  }
  if (s->buf == nullptr) return;
  if (s->kind != STREAM_LZMA) {
    s->buf_pos = pos - pos % s->chunk;
    refill(s);
    s->cursor = pos - s->buf_pos;
    return;
  }
  if (pos < s->buf_pos) {
    // LZMA reads forward only: start the decoder again.
    if (initLzma(s, false, nullptr) != 0) return;
    if (pos < s->buf_len) {
      s->cursor = pos;
      return;
    }
  }
  // Forward chunk by chunk; the end of the data is the end of the last one.
  while (pos - s->buf_pos > s->buf_len ||
         (pos - s->buf_pos == s->buf_len && s->buf_pos + s->buf_len < s->size)) {
    if (s->buf_len == 0 || dlxG.error != 0) return;
    s->buf_pos += s->chunk;
    refill(s);
  }
  s->cursor = pos - s->buf_pos;
}

void stream_read(delta_stream* s, uint8_t* dst, uint32_t n) { copy_out(s, dst, n, 0); }
void stream_add_bytes(delta_stream* s, uint8_t* dst, uint32_t n) { copy_out(s, dst, n, 1); }
void stream_subtract_bytes(delta_stream* s, uint8_t* dst, uint32_t n) { copy_out(s, dst, n, -1); }

uint8_t stream_read_byte(delta_stream* s) {
  uint8_t b = 0;
  stream_read(s, &b, 1);
  return b;
}

uint16_t stream_read_le16(delta_stream* s) {
  uint8_t b[2] = {};
  stream_read(s, b, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t stream_read_le32(delta_stream* s) {
  uint8_t b[4] = {};
  stream_read(s, b, 4);
  return load_le32(b);
}

// Escaped numbers: a byte below 0xFF, else a u16 below 0xFFFF, else a u32.
// Signed numbers are zig-zag coded, with 0xFFFFFFFF escaping a raw u32.
template <typename R>
uint32_t read_number_wide(R* r, uint16_t (*le16)(R*), uint32_t (*le32)(R*)) {
  uint32_t w = le16(r);
  return w < 0xFFFF ? w : le32(r);
}

template <typename R>
uint32_t read_number(R* r, uint8_t (*byte)(R*), uint16_t (*le16)(R*), uint32_t (*le32)(R*)) {
  uint32_t b = byte(r);
  return b < 0xFF ? b : read_number_wide(r, le16, le32);
}

template <typename R>
int32_t read_signed(R* r, uint8_t (*byte)(R*), uint16_t (*le16)(R*), uint32_t (*le32)(R*)) {
  uint32_t v = read_number(r, byte, le16, le32);
  if (v == 0xFFFFFFFFu) return static_cast<int32_t>(le32(r));
  if (v & 1) return -static_cast<int32_t>((v >> 1) + 1);
  return static_cast<int32_t>(v >> 1);
}

uint32_t stream_read_number(delta_stream* s) {
  return read_number(s, stream_read_byte, stream_read_le16, stream_read_le32);
}
uint32_t stream_read_number_wide(delta_stream* s) {
  return read_number_wide(s, stream_read_le16, stream_read_le32);
}
int32_t stream_read_signed_number(delta_stream* s) {
  return read_signed(s, stream_read_byte, stream_read_le16, stream_read_le32);
}

uint8_t buf_read_byte(stream_view* v) {
  uint8_t b = 0;
  if (mem_view_read(v, &b, 1) != 0) stream_error(DLX_ERR_DELTA_CORRUPT);
  return b;
}

uint16_t buf_read_le16(stream_view* v) {
  uint8_t b[2] = {};
  if (mem_view_read(v, b, 2) != 0) stream_error(DLX_ERR_DELTA_CORRUPT);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t buf_read_le32(stream_view* v) {
  uint8_t b[4] = {};
  if (mem_view_read(v, b, 4) != 0) stream_error(DLX_ERR_DELTA_CORRUPT);
  return load_le32(b);
}

uint32_t buf_read_number(stream_view* v) {
  return read_number(v, buf_read_byte, buf_read_le16, buf_read_le32);
}
uint32_t buf_read_number_wide(stream_view* v) {
  return read_number_wide(v, buf_read_le16, buf_read_le32);
}
int32_t buf_read_signed_number(stream_view* v) {
  return read_signed(v, buf_read_byte, buf_read_le16, buf_read_le32);
}
