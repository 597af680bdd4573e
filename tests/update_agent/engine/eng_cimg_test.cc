#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "eng_zimg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like data with repeats near and far, so blocks are dynamic and
// matches reach back across any split.
Bytes sample(size_t n, uint32_t seed) {
  static const char* words[] = {"cramfs ", "inode ", "block ", "pointer ", "chunk ",
                                "\n", "squash ", "zip ", "kernel ", "0x1f8b "};
  Bytes b;
  uint32_t x = seed * 2654435761u + 7;
  while (b.size() < n) {
    x = x * 1103515245 + 12345;
    const char* w = words[(x >> 16) % 10];
    b.insert(b.end(), w, w + strlen(w));
    if ((x >> 8) % 7 == 0) b.push_back(static_cast<uint8_t>(x >> 24));
  }
  b.resize(n);
  return b;
}

Bytes zlib_deflate(const Bytes& in, int level, int wbits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, wbits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Window {
  std::vector<uint8_t> ram = std::vector<uint8_t>(4 << 20);
  explicit Window(size_t size = 4 << 20) {
    ram.resize(size);
    mal_create(ram.data(), static_cast<uint32_t>(ram.size()));
    dlxG.error = 0;
    zimg_set_table(nullptr, 0);
    zimg_inflate_zlib = 0;
  }
};

uint32_t param(int level, bool zlib) { return 6u | (uint32_t(level) << 8) | (zlib ? 0x1000u : 0); }

// Compresses `in` as one chunk of `out_size` bytes.
Bytes chunk(const Bytes& in, uint32_t p, uint32_t out_size, uint32_t* consumed = nullptr) {
  ez::stream* s = zimg_deflate_open(p, 0);
  EXPECT_NE(s, nullptr);
  Bytes out(out_size);
  uint32_t produced = 0, used = 0;
  EXPECT_GE(zimg_deflate_chunk(s, in.data(), out.data(), out_size,
                               static_cast<uint32_t>(in.size()), &produced, &used, 1),
            0);
  zimg_deflate_close(s);
  if (consumed) *consumed = used;
  out.resize(produced);
  return out;
}

TEST(EngCimg, ChunksRecompressByteIdenticalWithZlib) {
  Window w;
  void* high = zimg_alloc(0);
  for (int level : {1, 6, 9}) {
    for (bool zlib : {false, true}) {
      Bytes in = sample(32768, uint32_t(level));
      Bytes ref = zlib_deflate(in, level, zlib ? 15 : -15);
      uint32_t used = 0;
      EXPECT_EQ(chunk(in, param(level, zlib), static_cast<uint32_t>(ref.size()), &used), ref)
          << level << " " << zlib;
      EXPECT_EQ(used, in.size());
      EXPECT_EQ(zimg_alloc(0), high) << "stream memory rolled back";
    }
  }
}

TEST(EngCimg, FixupRowsOverwriteTheTailOfChunksOfTheirSize) {
  Window w;
  Bytes a = sample(20000, 3), b = sample(20000, 4);
  Bytes ra = zlib_deflate(a, 9, -15);
  // A chunk one byte shorter than the deflate needs, fixed by its row.
  uint32_t size = static_cast<uint32_t>(ra.size()) - 1;
  Bytes table;
  auto row = [&](uint32_t key, const Bytes& tail) {
    for (int i = 0; i < 4; i++) table.push_back(uint8_t(key >> (8 * i)));
    table.push_back(uint8_t(tail.size()));
    table.push_back(uint8_t(tail.size() >> 8));
    table.insert(table.end(), tail.begin(), tail.end());
  };
  row(12345, {1, 2});
  row(size, {0xAA, 0xBB, 0xCC});
  zimg_set_table(table.data(), static_cast<uint32_t>(table.size()));
  uint32_t used = 0;
  Bytes out = chunk(a, param(9, false), size, &used);
  ASSERT_EQ(out.size(), size);
  EXPECT_EQ(used, a.size()) << "all input counts as consumed";
  EXPECT_EQ(Bytes(out.begin(), out.end() - 3), Bytes(ra.begin(), ra.begin() + size - 3));
  EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{0xAA, 0xBB, 0xCC}));
  // Another chunk of the same compressed size gets the same row.
  Bytes out2 = chunk(b, param(9, false), size);
  EXPECT_EQ(Bytes(out2.end() - 3, out2.end()), (Bytes{0xAA, 0xBB, 0xCC}));
  // A table of seven bytes or less holds no row.
  zimg_set_table(table.data() + 8, 7);
  Bytes plain = chunk(a, param(9, false), size);
  EXPECT_EQ(plain, Bytes(ra.begin(), ra.begin() + size));
}

TEST(EngCimg, TwoStageChunksMatchZlibAndInflateBack) {
  Window w;
  Bytes in = sample(30000, 5);
  // Stage 1: the tail after 8 plain bytes, zlib framing, level 9; stage 2:
  // the whole again, raw, level 6.
  Bytes s1 = zlib_deflate(Bytes(in.begin() + 8, in.end()), 9, 15);
  Bytes mid(in.begin(), in.begin() + 8);
  mid.insert(mid.end(), s1.begin(), s1.end());
  Bytes ref = zlib_deflate(mid, 6, -15);
  uint8_t words[2] = {uint8_t(param(9, true)), uint8_t(param(9, true) >> 8)};
  zimg_set_table(words, 2);
  zimg_fixup_left = 40;  // rows would apply, but a two-stage chunk ends them
  ez::stream* s = zimg_double_open(param(6, false), 0);
  Bytes out(ref.size());
  uint32_t produced = 0, used = 0;
  ASSERT_EQ(zimg_double_chunk(s, in.data(), out.data(), uint32_t(out.size()), uint32_t(in.size()),
                              &produced, &used, 1),
            0);
  zimg_double_close(s);
  EXPECT_EQ(zimg_fixup_left, 0u);
  EXPECT_EQ(produced, ref.size());
  EXPECT_EQ(out, ref);
  // No stage-1 word left: the next chunk is refused, not read past the table.
  EXPECT_EQ(zimg_double_chunk(s, in.data(), out.data(), uint32_t(out.size()), uint32_t(in.size()),
                              &produced, &used, 1),
            -1);

  Bytes back(in.size() + 100);
  int32_t n = zimg_double_inflate(ref.data(), back.data(), nullptr, nullptr, nullptr, nullptr,
                                  nullptr, uint32_t(ref.size()), uint32_t(back.size()), zimg_alloc,
                                  zimg_release);
  ASSERT_EQ(n, int32_t(in.size()));
  back.resize(in.size());
  EXPECT_EQ(back, in);
}

TEST(EngCimg, WorkBuffersAreBoundedByTheWindow) {
  Window w(64 * 1024);
  Bytes in = sample(30000, 6);
  uint8_t words[2] = {uint8_t(param(9, true)), uint8_t(param(9, true) >> 8)};
  zimg_set_table(words, 2);
  zimg_double_open(param(6, false), 0);
  Bytes out(60000);
  uint32_t produced = 0, used = 0;
  EXPECT_EQ(zimg_double_chunk(nullptr, in.data(), out.data(), uint32_t(out.size()),
                              uint32_t(in.size()), &produced, &used, 1),
            -1);
  EXPECT_NE(dlxG.error, 0u);
  // An inflate whose output does not fit its room fails instead of writing on.
  Window w2;
  Bytes z = zlib_deflate(in, 6, -15);
  Bytes small(1000);
  EXPECT_LT(zimg_inflate_region(z.data(), small.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                uint32_t(z.size()), uint32_t(small.size()), zimg_alloc, zimg_release),
            0);
}

TEST(EngCimg, RegionsResumeFromTheirBlobAndHistory) {
  Window w;
  Bytes data = sample(200000, 7);
  Bytes z = zlib_deflate(data, 6, -15);
  for (uint32_t split : {uint32_t(z.size() / 3), uint32_t(z.size() / 2) + 17}) {
    SCOPED_TRACE(split);
    Bytes out1(data.size()), blob(ZIMG_BLOB_MAX);
    uint32_t used = 0;
    int32_t n1 = zimg_inflate_region_ex(z.data(), out1.data(), nullptr, nullptr, blob.data(), nullptr,
                                        nullptr, split, uint32_t(out1.size()), zimg_alloc, zimg_release,
                                        &used);
    ASSERT_GT(n1, 0);
    EXPECT_EQ(used, split);
    ASSERT_NE(load_le16(blob.data()), 0) << "the stream goes on: a blob is written";

    // With the real preceding output as window, log what reaches before it.
    Bytes window(out1.begin() + n1 - 32768, out1.begin() + n1);
    Bytes log(2 + data.size());
    Bytes out2(data.size());
    int32_t n2 = zimg_inflate_region(z.data() + split, out2.data(), blob.data(), nullptr, nullptr,
                                     log.data(), window.data(), uint32_t(z.size() - split),
                                     uint32_t(out2.size()), zimg_alloc, zimg_release);
    ASSERT_EQ(n1 + n2, int32_t(data.size()));
    EXPECT_TRUE(std::equal(out2.begin(), out2.begin() + n2, data.begin() + n1));
    uint32_t logged = uint16_t(load_le16(log.data()));
    EXPECT_GT(logged, 0u);

    // Without any window: the history list serves the same matches.
    Bytes out3(data.size());
    int32_t n3 = zimg_inflate_region(z.data() + split, out3.data(), blob.data(), log.data() + 2,
                                     nullptr, nullptr, nullptr, uint32_t(z.size() - split),
                                     uint32_t(out3.size()), zimg_alloc, zimg_release);
    ASSERT_EQ(n3, n2);
    EXPECT_TRUE(std::equal(out3.begin(), out3.begin() + n3, data.begin() + n1));
  }
  // A blob whose first word is 0 is no state: the inflate starts at the header.
  Bytes none(ZIMG_BLOB_MAX, 0), out(data.size());
  EXPECT_EQ(zimg_inflate_region(z.data(), out.data(), none.data(), nullptr, nullptr, nullptr, nullptr,
                                uint32_t(z.size()), uint32_t(out.size()), zimg_alloc, zimg_release),
            int32_t(data.size()));
  EXPECT_EQ(out, data);
}

}  // namespace
