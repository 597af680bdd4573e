#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder_cimg.h"
#include "eng_cimg.h"
#include "eng_port_fake.h"
#include "eng_zimg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like data with repeats near and far, so blocks are dynamic and
// matches reach back across any split.
Bytes sample(size_t n, uint32_t seed) {
  static const char* words[] = {"cramfs ", "inode ",  "block ", "pointer ", "chunk ",
                                "\n",      "squash ", "zip ",   "kernel ",  "0x1f8b "};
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

uint32_t param(int level, bool zlib) {
  return 6u | (uint32_t(level) << 8) | (zlib ? 0x1000u : 0);
}

// Compresses `in` as one chunk of `out_size` bytes.
Bytes chunk(const Bytes& in, uint32_t p, uint32_t out_size, uint32_t* consumed = nullptr) {
  ez::stream* s = zimg_deflate_open(p, 0);
  EXPECT_NE(s, nullptr);
  Bytes out(out_size);
  uint32_t produced = 0, used = 0;
  EXPECT_GE(zimg_deflate_chunk(s, in.data(), out.data(), out_size, static_cast<uint32_t>(in.size()),
                               &produced, &used, 1),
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
  int32_t n =
      zimg_double_inflate(ref.data(), back.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                          uint32_t(ref.size()), uint32_t(back.size()), zimg_alloc, zimg_release);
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
  EXPECT_LT(
      zimg_inflate_region(z.data(), small.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                          uint32_t(z.size()), uint32_t(small.size()), zimg_alloc, zimg_release),
      0);
}

TEST(EngCimg, RegionsResumeFromTheirBlobAndHistory) {
  Window w;
  Bytes data = sample(200000, 7);
  for (int zlib : {0, 1})
    for (uint32_t part : {3u, 2u}) {
      Bytes z = zlib_deflate(data, 6, zlib ? 15 : -15);
      zimg_inflate_zlib = uint8_t(zlib);
      uint32_t split = uint32_t(z.size() / part) + part * 7;
      SCOPED_TRACE(split);
      Bytes out1(data.size()), blob(ZIMG_BLOB_MAX);
      uint32_t used = 0;
      int32_t n1 = zimg_inflate_region_ex(z.data(), out1.data(), nullptr, nullptr, blob.data(),
                                          nullptr, nullptr, split, uint32_t(out1.size()),
                                          zimg_alloc, zimg_release, &used);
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
  zimg_inflate_zlib = 0;
  Bytes z = zlib_deflate(data, 6, -15);
  // A blob whose first word is 0 is no state: the inflate starts at the header.
  Bytes none(ZIMG_BLOB_MAX, 0), out(data.size());
  EXPECT_EQ(
      zimg_inflate_region(z.data(), out.data(), none.data(), nullptr, nullptr, nullptr, nullptr,
                          uint32_t(z.size()), uint32_t(out.size()), zimg_alloc, zimg_release),
      int32_t(data.size()));
  EXPECT_EQ(out, data);
}

TEST(EngCimgMap, CompressionTypesAcceptedAndRefused) {
  Window w;
  struct Case {
    uint32_t type;
    bool ok;
    const char* name;
    uint8_t zlib;
  } cases[] = {
      {1, true, "core", 0},     {3, true, "cramfs", 1}, {4, true, "squashfs", 1},
      {6, true, "zImage", 0},   {11, true, "pkzip", 0}, {14, true, "valid but not updated!", 0},
      {16, true, "kt", 1},      {17, true, "romfs", 0}, {2, false, "rofs", 0},
      {5, false, "extcomp", 0}, {10, false, "lzma", 0}, {18, false, "lzo", 0},
      {0, false, "", 0},        {9, false, "", 0},      {25, false, "", 0}};
  for (const Case& c : cases) {
    fake_port::reset();
    dlxG.error = 0;
    dlxG.flags = DLX_FLAG_INFO_LOG;
    g_cimg = {};
    uint32_t align = 0;
    uint32_t r = compression_setup(c.type, &align, nullptr);
    EXPECT_EQ(r, c.ok ? 0u : CIMG_ERR_COMP_TYPE) << c.type;
    if (c.ok) {
      EXPECT_NE(fake_port::log.find(std::string("comp_type is ") + c.name), std::string::npos)
          << c.type;
      EXPECT_EQ(zimg_inflate_zlib, c.zlib) << c.type;
      EXPECT_EQ(g_cimg.compress[9] != nullptr,
                c.type == 3 || c.type == 4 || c.type == 11 || c.type == 16);
      EXPECT_EQ(g_cimg.compress[6] != nullptr, c.type != 17);
    } else {
      EXPECT_EQ(dlxG.error, CIMG_ERR_COMP_TYPE);
      EXPECT_NE(fake_port::log.find("unsupported compression type"), std::string::npos);
    }
  }
  dlxG.flags = 0;
}

TEST(EngCimgMap, BlocksChunksRunsAndSectors) {
  Window w;
  std::vector<db::map_block> blocks(2);
  blocks[0] = {6, 10, 10000, 7000, false, {1200, 4096}};
  blocks[1] = {6, 3, 500, 500, true, {}};
  Bytes fix = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes m = db::image_map_stream(4096, blocks, {2, 3, 99}, fix);
  plan_view v{m.data(), uint32_t(m.size()), 0, false, nullptr};
  image_map map;
  ASSERT_EQ(build_image_map(&map, 8192, 4096, &v, 1), 0u);
  ASSERT_EQ(map.block_count, 2u);
  const block_desc& a = map.descs[1];
  const block_desc& b = map.descs[2];
  EXPECT_EQ(a.cstart, 10u);
  EXPECT_EQ(a.ustart, 12u);  // the gap, then rounded up to a multiple of 4
  EXPECT_EQ(b.cstart, 7013u);
  EXPECT_EQ(b.ustart, 10016u);
  EXPECT_EQ(b.chunk_size, CIMG_NOT_CHUNKED);
  ASSERT_EQ(block_chunks(&a), 3u);
  EXPECT_EQ(a.chunks[0], 1210u);
  EXPECT_EQ(a.chunks[1], 5306u | CIMG_STORED);  // a chunk as long as the chunk size
  EXPECT_EQ(a.chunks[2], 7010u | CIMG_UNCHANGED);
  EXPECT_EQ(chunk_length(&a, 2), 1704u);
  // Last chunk as long as its bytes; the second run reaches into this block.
  EXPECT_EQ(b.chunks[0], 7513u | CIMG_STORED | CIMG_UNCHANGED);
  EXPECT_EQ(map.fixup_length, fix.size());
  EXPECT_EQ(map.sector_count, 2u);

  build_sector_blocks(&map, 4096);
  EXPECT_EQ(map.sector_blocks[0], &map.descs[0]);  // in the gap before the first block
  EXPECT_EQ(map.status[0], 0);
  EXPECT_EQ(map.sector_blocks[1], &map.descs[1]);  // inside the block: a record is needed
  EXPECT_EQ(map.status[1], 1);

  // Truncated anywhere, the map is refused.
  for (size_t cut = 0; cut < m.size(); cut += 3) {
    Window w2;
    plan_view t{m.data(), uint32_t(cut), 0, false, nullptr};
    image_map bad;
    EXPECT_NE(build_image_map(&bad, 8192, 4096, &t, 1), 0u) << cut;
  }
  // A block that ends past the image is refused.
  Window w3;
  plan_view t{m.data(), uint32_t(m.size()), 0, false, nullptr};
  image_map small;
  EXPECT_EQ(build_image_map(&small, 7000, 4096, &t, 1), MV_ERR_PLAN_DATA);
}

TEST(EngCimgMap, RestartRecordsAreBounded) {
  Window w;
  Bytes m =
      db::image_map_stream(4096, {{6, 0, 20000, 12000, false, {3000, 3000, 3000, 2000}}}, {99}, {});
  plan_view v{m.data(), uint32_t(m.size()), 0, false, nullptr};
  image_map map;
  ASSERT_EQ(build_image_map(&map, 12288, 4096, &v, 0), 0u);
  build_sector_blocks(&map, 4096);
  Bytes rec;
  db::put_le32(rec, 9);
  db::put_le16(rec, 1);
  db::put_le16(rec, 5);
  rec.insert(rec.end(), {1, 2, 3, 4, 5});
  db::put_le16(rec, 0xFFFF);
  plan_view r{rec.data(), uint32_t(rec.size()), 0, false, nullptr};
  ASSERT_EQ(load_restart_records(&map, &r), 0u);
  ASSERT_NE(map.restart[1], nullptr);
  EXPECT_EQ(load_le16(map.restart[1]), 5);
  EXPECT_EQ(map.restart[1][2 + 4], 5);
  EXPECT_EQ(map.status[1], 0);
  // A record for a sector past the image, or longer than its area, is refused.
  for (auto [sector, len] : {std::pair<uint16_t, uint16_t>{7, 5}, {1, 40}}) {
    Bytes bad = rec;
    bad[4] = uint8_t(sector);
    bad[6] = uint8_t(len);
    plan_view b{bad.data(), uint32_t(bad.size()), 0, false, nullptr};
    EXPECT_EQ(load_restart_records(&map, &b), MV_ERR_PLAN_DATA);
  }
}

TEST(EngCimgCramfs, BlockPointersAndInodeOffsets) {
  image_little_endian = 1;
  const uint32_t entries[3] = {2000, 5000, 7000};
  cramfs_region r{100, 50000, 10000, entries, 4};
  cramfs_plan plan{0, nullptr, 0, false, 0, 0};
  auto fixed = [&](uint32_t pos, uint32_t len, uint32_t type, const cramfs_region* reg) {
    Bytes img(200, 0xEE);
    cramfs_fix_pointers(pos, len, img.data() + pos, reg, type, &plan);
    return img;
  };
  auto word = [](const Bytes& b, size_t at) { return load_le32(b.data() + at); };
  // The whole pointer table (88 to 100) inside the buffer.
  Bytes real = fixed(0, 200, 0, &r);
  EXPECT_EQ(word(real, 88), 2000u);
  EXPECT_EQ(word(real, 96), 7000u);
  EXPECT_EQ(real[100], 0xEE);
  Bytes inter = fixed(0, 200, 2, &r);
  EXPECT_EQ(word(inter, 88), 50000u + 12 * 5 + 4096);
  EXPECT_EQ(word(inter, 96), 50000u + 12 * 7 + 10000);  // the last block ends at the size
  Bytes zero = fixed(0, 200, 1, &r);
  EXPECT_EQ(word(zero, 92), 0u);
  // A buffer that cuts words gets the same bytes as the whole word.
  for (uint32_t type : {0u, 1u, 2u}) {
    Bytes whole = fixed(0, 200, type, &r);
    Bytes part = fixed(90, 8, type, &r);
    EXPECT_TRUE(std::equal(part.begin() + 90, part.begin() + 98, whole.begin() + 90)) << type;
    EXPECT_EQ(part[89], 0xEE);
    EXPECT_EQ(part[98], 0xEE);
  }
  // Stored as it is: the pointers stay; types 3 and 4 change nothing.
  const uint32_t stored[3] = {2000 | 0x80000000u, 5000, 7000};
  cramfs_region rs{100, 50000, 10000, stored, 4};
  EXPECT_EQ(fixed(0, 200, 0, &rs), Bytes(200, 0xEE));
  Bytes img(200, 0xEE);
  EXPECT_EQ(cramfs_fix_pointers(30, 100, img.data() + 30, &r, 3, &plan), 30u);
  EXPECT_EQ(img, Bytes(200, 0xEE));

  // Inode offsets: the third word gets the new offset above its 6-bit name length.
  const uint32_t inodes[] = {120, 0x1234, 0, 0};
  cramfs_plan ip{0, inodes, 1000, false, 60000, 3};
  Bytes fs(200, 0);
  fs[128] = 0x05;  // name length 5
  cramfs_fix_pointers(0, 200, fs.data(), nullptr, 2, &ip);
  EXPECT_EQ(word(fs, 128), (0x1234u << 6) | 5);
  EXPECT_EQ(word(fs, 4), (60000u + 36 + 0x80000004u) & ~3u);
  Bytes cut(200, 0);
  cut[128] = 0x05;
  cramfs_fix_pointers(126, 4, cut.data() + 126, nullptr, 2, &ip);
  EXPECT_EQ(cut[128], fs[128]);
  EXPECT_EQ(cut[129], fs[129]);
  EXPECT_EQ(cut[130], 0);  // outside the buffer
  ip.no_patch = true;
  Bytes off(200, 0);
  cramfs_fix_pointers(0, 200, off.data(), nullptr, 2, &ip);
  EXPECT_EQ(word(off, 128), 0u);
  image_little_endian = 0;
}

TEST(EngCimgMap, ChunkCacheReplacesTheLeastRecentlyUsed) {
  Window w;
  g_cimg.chunk_size = 4096;
  chunk_cache c;
  ASSERT_NE(init_chunk_cache(&c, 4096), nullptr);
  uint32_t keys[7] = {};
  int hit = 0;
  for (int i = 0; i < 5; i++) EXPECT_EQ(chunk_cache_get(&c, &keys[i], 4096, &hit), i);
  EXPECT_EQ(chunk_cache_get(&c, &keys[0], 100, &hit), 0);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(chunk_cache_get(&c, &keys[5], 4096, &hit), 1);  // keys[1] was used least recently
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(chunk_cache_get(&c, &keys[6], 4097, &hit), -1);  // larger than a chunk
  chunk_cache_release(&c, 0);
  EXPECT_EQ(chunk_cache_get(&c, &keys[0], 10, &hit), 0);
  EXPECT_EQ(hit, 0);

  // Unchunked blocks: two entries from the high end, dropped together.
  Window small(64 * 1024);
  g_cimg.chunk_size = CIMG_NOT_CHUNKED;
  ASSERT_NE(init_chunk_cache(&c, 4096), nullptr);
  void* top = zimg_alloc(0);
  EXPECT_EQ(chunk_cache_get(&c, &keys[0], 20000, &hit), 0);
  EXPECT_EQ(chunk_cache_get(&c, &keys[1], 20000, &hit), 1);
  EXPECT_EQ(chunk_cache_get(&c, &keys[0], 20000, &hit), 0);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(chunk_cache_get(&c, &keys[2], 20000, &hit), 0);  // both released, then reused
  EXPECT_EQ(hit, 0);
  chunk_cache_release(&c, 0);
  EXPECT_EQ(zimg_alloc(0), top);
  // No room at all: caching is switched off for the section.
  EXPECT_EQ(chunk_cache_get(&c, &keys[3], 100000, &hit), -1);
  EXPECT_EQ(g_cimg.chunk_size, 1u);
  EXPECT_EQ(chunk_cache_get(&c, &keys[3], 10, &hit), -1);
}

TEST(EngCimgMap, DescriptorStateRoundTripsInImageByteOrder) {
  sector_desc d{};
  for (uint32_t i = 0; i < DW_COUNT; i++) d.w[i] = 0x01020300u + i;
  uint8_t b[CIMG_DESC_STATE_SIZE];
  for (int le : {0, 1}) {
    image_little_endian = le;
    ASSERT_EQ(store_desc_state(b, &d), 52u);
    EXPECT_EQ(b[0], le ? 0x05 : 0x01) << "run index first";
    sector_desc back{};
    back.w[DW_START] = 77;
    ASSERT_EQ(load_desc_state(b, &back), 52u);
    for (uint32_t i = 0; i < DW_COUNT; i++) {
      if (i != DW_START && i != DW_RES1 && i != DW_RES2) {
        EXPECT_EQ(back.w[i], d.w[i]) << i;
      }
    }
    EXPECT_EQ(back.w[DW_START], 77u) << "the start is not part of the state";
  }
  image_little_endian = 0;
}

}  // namespace
