/*
 * Compresses byte vectors with zlib or liblzma and frames them with explicit sizes, so that a
 * reader can find each piece without decoding the ones before it. encode_streams picks a codec for
 * each sub-stream by mode and index, then stream_table puts the sizes in front. The number writers
 * append to a caller's buffer and work independently of the compressors. A failing compression
 * call ends the process, so callers get no error result to check.
 */
#include "builder_streams.h"

#include <lzma.h>
#include <zlib.h>

#include <cstdlib>
#include <cstdio>

namespace db {

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "delta builder: %s\n", what);
  std::abort();
}

bytes raw_deflate(const uint8_t* p, size_t n, int level) {
  z_stream z{};
  // Negative window bits give raw deflate, without zlib header or checksum.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
  // The output is sized from deflateBound because a single Z_FINISH call must complete the stream;
  // running out of room would end in die.
  bytes out(deflateBound(&z, static_cast<uLong>(n)) + 16);
  z.next_in = const_cast<uint8_t*>(p);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) die("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

bytes deflate_chunked(const bytes& data, int level) {
  constexpr size_t kChunk = 4096;
  // Rounds up: 5000 bytes make two chunks, of 4096 and 904 bytes. Empty data makes none, leaving
  // just the size word.
  size_t n = (data.size() + kChunk - 1) / kChunk;
  bytes out;
  put_le32(out, static_cast<uint32_t>(data.size()));
  std::vector<bytes> chunks;
  for (size_t i = 0; i < n; i++) {
    size_t len = std::min(kChunk, data.size() - i * kChunk);
    chunks.push_back(raw_deflate(data.data() + i * kChunk, len, level));
    put_le16(out, static_cast<uint16_t>(chunks.back().size()));
  }
  for (const bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

bytes lzma_classic(const bytes& data, uint32_t preset) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, preset)) die("lzma preset");
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&z, &opt) != LZMA_OK) die("lzma_alone_encoder");
  bytes out(data.size() + data.size() / 2 + 4096);
  z.next_in = data.data();
  z.avail_in = data.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  if (lzma_code(&z, LZMA_FINISH) != LZMA_STREAM_END) die("lzma encode");
  out.resize(z.total_out);
  lzma_end(&z);
  // The encoder writes an unknown size; the engine wants the real one.
  uint64_t size = data.size();
  // The size field starts at offset 5, after one property byte and the four-byte dictionary size.
  for (int i = 0; i < 8; i++) out[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  return out;
}

bytes stream_table(uint8_t mode, const std::vector<bytes>& stored) {
  bytes out{mode};
  for (const bytes& s : stored) put_le32(out, static_cast<uint32_t>(s.size()));
  for (const bytes& s : stored) out.insert(out.end(), s.begin(), s.end());
  return out;
}

bytes encode_streams(uint8_t mode, const std::vector<bytes>& data) {
  std::vector<bytes> stored;
  for (size_t i = 0; i < data.size(); i++) {
    if (mode == 0) {
      stored.push_back(data[i]);
    } else if (mode == 0xFF && i < 2) {
      stored.push_back(deflate_chunked(data[i]));
    } else {
      stored.push_back(lzma_classic(data[i]));
    }
  }
  return stream_table(mode, stored);
}

void put_number_wide(bytes& b, uint32_t v) {
  if (v < 0xFFFF) {
    put_le16(b, static_cast<uint16_t>(v));
  } else {
    put_le16(b, 0xFFFF);
    put_le32(b, v);
  }
}

// Values below 0xFF take one byte; 255 becomes FF FF 00, and 65535 becomes FF FF FF followed by
// the four-byte value.
void put_number(bytes& b, uint32_t v) {
  if (v < 0xFF) {
    b.push_back(static_cast<uint8_t>(v));
  } else {
    b.push_back(0xFF);
    put_number_wide(b, v);
  }
}

void put_signed_number(bytes& b, int32_t v) {
  int64_t w = v;
  // Zigzag mapping keeps small magnitudes short: 0, -1, 1, -2 become 0, 1, 2, 3. Only INT32_MIN
  // reaches 0xFFFFFFFF, which is therefore followed by the raw value.
  uint64_t z = w >= 0 ? uint64_t(w) * 2 : uint64_t(-w) * 2 - 1;
  if (z >= 0xFFFFFFFFu) {
    put_number(b, 0xFFFFFFFFu);
    put_le32(b, static_cast<uint32_t>(v));
  } else {
    put_number(b, static_cast<uint32_t>(z));
  }
}

}  // namespace db
