// Compressed sections: target chunks compressed again from their
// uncompressed bytes, the staging list, and where a sector's own bytes can
// be produced.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "builder_cimg.h"
#include "eng_cimg_samples.h"
#include "builder_csection.h"
#include "eng_csection.h"
#include "eng_port_fake.h"
#include "eng_image_int.h"
#include "writer/cimg_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Window {
  Bytes ram = Bytes(4 << 20);
  Window() {
    mal_create(ram.data(), uint32_t(ram.size()));
    dlxG.error = 0;
    zimg_set_table(nullptr, 0);
    zimg_inflate_zlib = 0;
  }
};

using cimg_samples::text;
using cimg_samples::zlib_at;

uint32_t param(int level) {
  return 6u | (uint32_t(level) << 8) | 0x1000u;
}

// A small image: a header, a block of zlib chunks (4 KiB each), a gap, a
// stored block and a tail; with its uncompressed form and map.
struct Image {
  Bytes packed, plain, map_stream;
  std::vector<db::map_block> blocks;
  explicit Image(int level) {
    Bytes head(16, 0xA5), gap = {1, 2, 3, 4, 5, 6}, stored = text(300, 9), tail(10, 0x5A);
    Bytes data = text(10000, 3);
    db::map_block b1{6, uint32_t(head.size()), uint32_t(data.size()), 0, false, {}};
    Bytes chunks;
    for (size_t at = 0; at < data.size(); at += 4096) {
      Bytes c =
          zlib_at(Bytes(data.begin() + at, data.begin() + std::min(at + 4096, data.size())), level);
      if (at + 4096 < data.size()) b1.chunk_lens.push_back(uint32_t(c.size()));
      chunks.insert(chunks.end(), c.begin(), c.end());
    }
    b1.clen = uint32_t(chunks.size());
    db::map_block b2{
        6, uint32_t(gap.size()), uint32_t(stored.size()), uint32_t(stored.size()), true, {}};
    blocks = {b1, b2};
    for (const Bytes* p : {&head, &chunks, &gap, &stored, &tail})
      packed.insert(packed.end(), p->begin(), p->end());
    // Uncompressed: blocks start at multiples of 4.
    for (const Bytes* p : {&head, &data, &gap}) plain.insert(plain.end(), p->begin(), p->end());
    plain.resize((plain.size() + 3) & ~size_t(3));
    for (const Bytes* p : {&stored, &tail}) plain.insert(plain.end(), p->begin(), p->end());
    map_stream = db::image_map_stream(4096, blocks, {99}, {});
  }
  // The map read back in 1 KiB sectors, set up as a type 1 section.
  uint32_t load(image_map* map, uint32_t sector = 1024) {
    plan_view v{map_stream.data(), uint32_t(map_stream.size()), 0, false, nullptr};
    uint32_t align = 0;
    if (uint32_t e = build_image_map(map, uint32_t(packed.size()), sector, &v, 1)) return e;
    uint32_t e = compression_setup(1, &align, map);
    zimg_inflate_zlib = 1;  // the chunks carry zlib framing
    return e;
  }
};

TEST(EngCsection, ZlibImageRebuiltByteExactWholeAndSectorBySector) {
  for (int level : {1, 6, 9}) {
    Window w;
    Image img(level);
    image_map map;
    ASSERT_EQ(img.load(&map), 0u);
    uint32_t params[2] = {param(level), param(level)};
    uint32_t n = uint32_t(img.packed.size());
    Bytes out(n, 0);
    ASSERT_EQ(produce_compressed(&map, params, img.plain.data(), uint32_t(img.plain.size()), 0, n,
                                 out.data()),
              0u);
    EXPECT_EQ(out, img.packed) << level;
    // Sector by sector, chunks cut at any boundary.
    Bytes pieces(n, 0);
    for (uint32_t c = 0; c < n; c += 1000) {
      uint32_t e = std::min(n, c + 1000);
      ASSERT_EQ(produce_compressed(&map, params, img.plain.data(), uint32_t(img.plain.size()), c, e,
                                   pieces.data() + c),
                0u);
    }
    EXPECT_EQ(pieces, img.packed) << level;
  }
}

TEST(EngCsection, ChunkThatDoesNotCompressBackIsRefused) {
  Window w;
  Image img(9);
  image_map map;
  ASSERT_EQ(img.load(&map), 0u);
  // Level 1 output has other lengths than the image's level 9 chunks.
  uint32_t params[2] = {param(1), param(1)};
  Bytes out(img.packed.size());
  EXPECT_EQ(produce_compressed(&map, params, img.plain.data(), uint32_t(img.plain.size()), 0,
                               uint32_t(out.size()), out.data()),
            MV_ERR_PLAN_DATA);
  // Uncompressed bytes shorter than the map says.
  dlxG.error = 0;
  uint32_t good[2] = {param(9), param(9)};
  EXPECT_EQ(
      produce_compressed(&map, good, img.plain.data(), 5000, 0, uint32_t(out.size()), out.data()),
      MV_ERR_PLAN_DATA);
}

// The image as flash for the section's source hook; reads are counted.
struct Flash {
  const Bytes* image;
  uint32_t reads = 0;
  uint32_t floor = 0;  // bytes below are rewritten: reading them fails
  apply_env env{};
  Flash(const Bytes* img, uint32_t sector_size) : image(img) {
    env.sector_sz = sector_size;
    env.user = this;
    env.read_source = read;
  }
  Flash(const Flash&) = delete;
  static uint32_t read(void* user, uint32_t off, uint8_t* dst, uint32_t len) {
    auto* f = static_cast<Flash*>(user);
    if (uint64_t(off) + len > f->image->size() || off < f->floor) return 0x80000023;
    std::memcpy(dst, f->image->data() + off, len);
    f->reads++;
    return 0;
  }
};

TEST(EngCsection, SourceImageDecompressedAtAnyRangeWithTheChunkCache) {
  Window w;
  Image img(6);
  image_map map;
  ASSERT_EQ(img.load(&map), 0u);
  Flash flash(&img.packed, 1024);
  apply_env& env = flash.env;
  chunk_cache cache{};
  ASSERT_NE(init_chunk_cache(&cache, 1024), nullptr);
  uint32_t n = uint32_t(img.plain.size());
  Bytes whole(n, 0x77);
  ASSERT_EQ(read_uncompressed(&env, &map, &cache, 0, n, whole.data()), 0u);
  EXPECT_EQ(whole, img.plain);
  // Ranges that start and end inside chunks, gaps and the padding; the
  // chunks come from the cache the second time.
  for (auto [a, z] :
       {std::pair<uint32_t, uint32_t>{5, 4200}, {4100, 4101}, {10017, 10030}, {9000, n}, {0, 16}}) {
    Bytes part(z - a);
    ASSERT_EQ(read_uncompressed(&env, &map, &cache, a, z, part.data()), 0u) << a;
    EXPECT_TRUE(std::equal(part.begin(), part.end(), img.plain.begin() + a)) << a;
  }
  uint32_t before = flash.reads;
  Bytes again(4096);
  ASSERT_EQ(read_uncompressed(&env, &map, &cache, 4196 - 4096 + 16, 4196 + 16, again.data()), 0u);
  EXPECT_EQ(flash.reads, before) << "cached chunks are not read again";

  // A damaged chunk is an error, not wrong bytes.
  Bytes bad = img.packed;
  bad[16 + 40] ^= 0xFF;
  Flash broken(&bad, 1024);
  chunk_cache fresh{};
  ASSERT_NE(init_chunk_cache(&fresh, 1024), nullptr);
  Bytes out(n);
  EXPECT_NE(read_uncompressed(&broken.env, &map, &fresh, 0, n, out.data()), 0u);
  zimg_inflate_zlib = 0;
}

// The level 6 image loaded in 1 KiB sectors, as flash.
struct Loaded {
  Window w;
  Image img{6};
  image_map map{};
  Flash flash{&img.packed, 1024};
  uint32_t load() {
    uint32_t e = img.load(&map);
    if (e == 0) build_sector_blocks(&map, 1024);
    return e;
  }
};

// Target bytes inflated back from flash between any gap or chunk start and
// any cut: a deflate chunk cut short gives what its bytes there give, a
// stored one ends the range at its start.
TEST(EngCsection, InflatedBackFromAGapOrChunkStartUpToAnyCut) {
  Loaded l;
  ASSERT_EQ(l.load(), 0u);
  const Image& img = l.img;
  image_map& map = l.map;
  Flash& flash = l.flash;
  const block_desc& b1 = map.descs[1];
  const block_desc& b2 = map.descs[2];
  uint32_t c1 = b1.chunks[0] & CIMG_OFFSET, c2 = b1.chunks[1] & CIMG_OFFSET;
  uint32_t n = uint32_t(img.packed.size()), un = uint32_t(img.plain.size());
  struct Case {
    const char* name;
    uint32_t c0, c1;
    uint32_t u0, u1;  // 0xFFFFFFFF: somewhere inside the chunk that begins at u0
  } cases[] = {
      {"header to a chunk's end", 0, c1, 0, b1.ustart + 4096},
      {"block start into its first chunk", b1.cstart, c1 - 100, b1.ustart, 0xFFFFFFFF},
      {"second chunk cut in its middle", c1, (c1 + c2) / 2, b1.ustart + 4096, 0xFFFFFFFF},
      {"a stored chunk ends the range", c2, b2.cstart + 10, b1.ustart + 8192, b2.ustart},
      {"the tail", b2.cstart + b2.clen, n, b2.ustart + b2.ulen, un},
      {"everything", 0, n, 0, un},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(un + 8, 0xEE);
    uint32_t u0 = 1, u1 = 0;
    ASSERT_EQ(read_back_uncompressed(&flash.env, &map, c.c0, c.c1, out.data(), un, &u0, &u1), 0u);
    EXPECT_EQ(u0, c.u0);
    if (c.u1 == 0xFFFFFFFF) {
      EXPECT_GT(u1, c.u0);
      EXPECT_LT(u1, c.u0 + 4096);
    } else {
      EXPECT_EQ(u1, c.u1);
    }
    ASSERT_LE(u1, un);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + (u1 - u0), img.plain.begin() + u0));
  }
  // Inflating cannot begin inside a chunk, and the room is kept to.
  Bytes out(un);
  uint32_t u0, u1;
  EXPECT_EQ(read_back_uncompressed(&flash.env, &map, c1 + 5, c2, out.data(), un, &u0, &u1),
            MV_ERR_PLAN_DATA);
  dlxG.error = 0;
  EXPECT_EQ(read_back_uncompressed(&flash.env, &map, 0, n, out.data(), 100, &u0, &u1),
            MV_ERR_PLAN_DATA);
  dlxG.error = 0;
  zimg_inflate_zlib = 0;
}

// A source chunk whose first sectors are rewritten is inflated from the
// delta's restart record of a later sector; the cache keeps that apart
// from the whole chunk.
TEST(EngCsection, SourceChunkInflatedFromTheLatestRecordBeforeTheRange) {
  Loaded l;
  ASSERT_EQ(l.load(), 0u);
  const Image& img = l.img;
  image_map& map = l.map;
  Flash& flash = l.flash;
  const block_desc& b1 = map.descs[1];
  // A sector that begins inside a chunk, after the block's first sector.
  uint32_t s = 0, k = 0;
  for (uint32_t t = 1; t * 1024 < b1.cstart + b1.clen && !s; t++) {
    for (k = 0; k < 3; k++) {
      uint32_t from = k ? b1.chunks[k - 1] & CIMG_OFFSET : b1.cstart;
      if (t * 1024 > from && t * 1024 < (b1.chunks[k] & CIMG_OFFSET) && from / 1024 < t) break;
    }
    if (k < 3) s = t;
  }
  ASSERT_NE(s, 0u);
  Bytes rec(0x12000);
  uint32_t len = make_restart_record(&flash.env, &map, s, rec.data() + 2, uint32_t(rec.size() - 2));
  ASSERT_GT(len, 6u);
  store_le16(rec.data(), uint16_t(len));  // as the delta's record block holds it
  map.restart[s] = rec.data();
  uint32_t us = b1.ustart + k * 4096, ue = std::min(us + 4096, b1.ustart + b1.ulen);
  uint32_t from = us + load_le32(rec.data() + 4);
  chunk_cache cache{};
  ASSERT_NE(init_chunk_cache(&cache, 1024), nullptr);
  flash.floor = s * 1024;
  Bytes part(ue - from);
  ASSERT_EQ(read_uncompressed(&flash.env, &map, &cache, from, ue, part.data()), 0u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), img.plain.begin() + from));
  // Bytes before the record need the rewritten sectors.
  Bytes early(ue - us);
  EXPECT_NE(read_uncompressed(&flash.env, &map, &cache, us, ue, early.data()), 0u);
  dlxG.error = 0;
  flash.floor = 0;
  ASSERT_EQ(read_uncompressed(&flash.env, &map, &cache, us, ue, early.data()), 0u);
  EXPECT_TRUE(std::equal(early.begin(), early.end(), img.plain.begin() + us));
  // The whole chunk, once cached, serves a range past the record too.
  chunk_cache fresh{};
  ASSERT_NE(init_chunk_cache(&fresh, 1024), nullptr);
  ASSERT_EQ(read_uncompressed(&flash.env, &map, &fresh, us, ue, early.data()), 0u);
  uint32_t before = flash.reads;
  ASSERT_EQ(read_uncompressed(&flash.env, &map, &fresh, from, ue, part.data()), 0u);
  EXPECT_EQ(flash.reads, before);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), img.plain.begin() + from));
  zimg_inflate_zlib = 0;
}

// Every sector that begins inside a compressed chunk gets a restart record;
// the rest of the chunk decompressed from it is the image's.
TEST(EngCsection, RestartRecordsResumeInsideChunks) {
  Window w;
  Image img(6);
  image_map map;
  ASSERT_EQ(img.load(&map), 0u);
  // Small sectors, so that several begin inside each chunk.
  Flash flash(&img.packed, 128);
  uint32_t made = 0, empty = 0;
  for (uint32_t s = 0; s * 128 < img.packed.size(); s++) {
    SCOPED_TRACE(s);
    Bytes rec(0x12000);
    uint32_t n = make_restart_record(&flash.env, &map, s, rec.data(), uint32_t(rec.size()));
    ASSERT_GE(n, 2u);
    if (n == 2) {
      empty++;
      continue;
    }
    made++;
    Bytes out(4096);
    uint32_t ustart = 0, produced = 0;
    ASSERT_EQ(resume_from_record(&flash.env, &map, s, rec.data(), n, out.data(),
                                 uint32_t(out.size()), &ustart, &produced),
              0u);
    ASSERT_GT(produced, 0u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + produced, img.plain.begin() + ustart));
    // A record cut short is refused, and one that does not fit is not made.
    EXPECT_NE(resume_from_record(&flash.env, &map, s, rec.data(), n - 1, out.data(),
                                 uint32_t(out.size()), &ustart, &produced),
              0u);
    dlxG.error = 0;
    EXPECT_EQ(make_restart_record(&flash.env, &map, s, rec.data(), n - 1), 0u);
  }
  EXPECT_GE(made, 8u);
  EXPECT_GE(empty, 1u) << "sectors in the header, the gap and the stored block";
  zimg_inflate_zlib = 0;
}

// A record made from the nearest earlier record of its chunk is the one
// made from the chunk's start, and reads no flash before that record.
TEST(EngCsection, RestartRecordMadeFromTheNearestEarlierRecord) {
  Window w;
  Image img(6);
  image_map map, plain_map;
  ASSERT_EQ(img.load(&map, 32), 0u);
  ASSERT_EQ(img.load(&plain_map, 32), 0u);
  Flash flash(&img.packed, 32);
  std::vector<Bytes> kept(map.sector_count);
  uint32_t chained = 0;
  for (uint32_t s = 1; s < map.sector_count; s++) {
    SCOPED_TRACE(s);
    Bytes want(0x12000);
    flash.floor = 0;
    uint32_t n = make_restart_record(&flash.env, &plain_map, s, want.data(), uint32_t(want.size()));
    if (n <= 2) continue;
    const uint8_t* prev = map.restart[s - 1];
    // The sector before holds a record of the same chunk: nothing below it
    // may be read.
    if (prev && load_le32(prev + 4) < load_le32(want.data() + 2)) {
      flash.floor = (s - 1) * 32;
      chained++;
    }
    Bytes got(0x12000);
    ASSERT_EQ(make_restart_record(&flash.env, &map, s, got.data(), uint32_t(got.size())), n);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, want.begin()));
    kept[s].assign(2, 0);
    store_le16(kept[s].data(), uint16_t(n));
    kept[s].insert(kept[s].end(), got.begin(), got.begin() + n);
    map.restart[s] = kept[s].data();
  }
  flash.floor = 0;
  EXPECT_GE(chained, 8u);
  zimg_inflate_zlib = 0;
}

// Records stored after a buffer sector's data come back into a fresh map
// and resume the decompression there.
TEST(EngCsection, RestartRecordsTravelInBufferSectors) {
  Window w;
  Image img(6);
  image_map map, again;
  ASSERT_EQ(img.load(&map), 0u);
  ASSERT_EQ(img.load(&again), 0u);
  Flash flash(&img.packed, 1024);
  build_sector_blocks(&map, 1024);
  build_sector_blocks(&again, 1024);
  std::vector<uint32_t> sectors;
  for (uint32_t s = 0; s < map.sector_count; s++) sectors.push_back(s);
  Bytes buf(0x20000, 0xEE);
  const uint32_t data = 100;  // the saved source bytes come first
  uint32_t used = store_buffer_records(&flash.env, &map, sectors.data(), uint32_t(sectors.size()),
                                       buf.data(), data, uint32_t(buf.size()));
  ASSERT_GT(used, data + 2);
  ASSERT_EQ(restore_backup_records(&again, buf.data() + data, used - data), 0u);
  uint32_t resumed = 0;
  for (uint32_t s = 0; s < again.sector_count; s++) {
    if (!again.restart[s] || load_le16(again.restart[s] + 2) == 0) continue;
    Bytes out(4096);
    uint32_t ustart = 0, produced = 0;
    ASSERT_EQ(restart_record_size(again.restart[s] + 2), load_le16(again.restart[s]));
    ASSERT_EQ(resume_from_record(&flash.env, &again, s, again.restart[s] + 2,
                                 load_le16(again.restart[s]), out.data(),
                                 uint32_t(out.size()), &ustart, &produced),
              0u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + produced, img.plain.begin() + ustart));
    resumed++;
  }
  EXPECT_GE(resumed, 1u);

  // Too little room: the record is not stored and its sector keeps status 1.
  image_map tight;
  ASSERT_EQ(img.load(&tight), 0u);
  build_sector_blocks(&tight, 1024);
  uint32_t inside = 0;
  while (inside < tight.sector_count && tight.status[inside] == 0) inside++;
  ASSERT_LT(inside, tight.sector_count);
  Bytes small(40);
  EXPECT_EQ(store_buffer_records(&flash.env, &tight, &inside, 1, small.data(), 0, 40), 2u);
  EXPECT_EQ(tight.restart[inside], nullptr);
  EXPECT_EQ(tight.status[inside], 1);
  // An area whose record runs past its end is refused.
  for (uint32_t cut = 3; cut < used - data - 2; cut += 7) {
    image_map bad;
    ASSERT_EQ(img.load(&bad), 0u);
    build_sector_blocks(&bad, 1024);
    uint32_t r = restore_backup_records(&bad, buf.data() + data, cut);
    // Either every record read lies whole inside the cut, or it is refused.
    for (uint32_t s = 0; r == 0 && s < bad.sector_count; s++) {
      const uint8_t* p = bad.restart[s];
      if (p < buf.data() || p >= buf.data() + buf.size()) continue;  // not from the area
      EXPECT_LE(p + 2 + load_le16(p), buf.data() + data + cut);
    }
    dlxG.error = 0;
  }
}

// An image made by its own tool: its compressed streams inflated through the
// map into the image's uncompressed form, then deflated again with the
// fix-up rows, give the image byte for byte.
struct ToolImage {
  const char* make;  // run in a folder holding a.txt and b.txt, writes img
  bool (*chunks)(const Bytes&, std::vector<db::cimg_chunk>*, std::string*);
  uint32_t comp_type;
  uint32_t param;
};

bool zip_members(const Bytes& b, std::vector<db::cimg_chunk>* out, std::string* err) {
  return db::zip_chunks(b, out, err);
}
bool cramfs_pages(const Bytes& b, std::vector<db::cimg_chunk>* out, std::string* err) {
  return db::cramfs_chunks(b, out, err);
}
bool squashfs_streams(const Bytes& b, std::vector<db::cimg_chunk>* out, std::string* err) {
  return db::squashfs_chunks(b, out, err);
}

Bytes make_with_tool(const char* cmd) {
  char dir[] = "/tmp/mv-csec-XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string d = dir;
  {
    std::ofstream a(d + "/a.txt"), b(d + "/b.txt");
    Bytes t = text(30000, 5), u = text(7000, 11);
    a.write(reinterpret_cast<const char*>(t.data()), std::streamsize(t.size()));
    b.write(reinterpret_cast<const char*>(u.data()), std::streamsize(u.size()));
  }
  Bytes img;
  if (system(("cd " + d + " && " + cmd + " >/dev/null 2>&1").c_str()) == 0) {
    std::ifstream f(d + "/img", std::ios::binary);
    img.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (system(("rm -rf " + d).c_str()) != 0) return {};
  return img;
}

TEST(EngCsection, ToolImagesRoundTripThroughTheirUncompressedForm) {
  const ToolImage kinds[] = {
      {"zip -q -6 img.zip a.txt b.txt && mv img.zip img", zip_members, 11, 6 | 0x600},
      {"mkdir t && mv a.txt b.txt t && mksquashfs t img -comp gzip -noappend -no-progress",
       squashfs_streams, 4, 6 | 0x900 | 0x1000},
      // Each file one block chunked at its pages; its block pointers read
      // as zeros and are written from the map.
      {"mkdir t && mv a.txt b.txt t && mkfs.cramfs t img", cramfs_pages, 3, 6 | 0x600 | 0x1000},
  };
  for (const ToolImage& k : kinds) {
    SCOPED_TRACE(k.make);
    Bytes image = make_with_tool(k.make);
    ASSERT_FALSE(image.empty());
    std::vector<db::cimg_chunk> chunks;
    std::string err;
    ASSERT_TRUE(k.chunks(image, &chunks, &err)) << err;
    ASSERT_GE(chunks.size(), 2u);

    Window w;
    auto recompress = [&](const Bytes& plain, uint32_t size) {
      Bytes out(size);
      // A chunk the engine cannot give exactly still yields its prefix.
      ez::stream* st = zimg_deflate_open(k.param, 0);
      uint32_t produced = 0, used = 0;
      zimg_deflate_chunk(st, plain.data(), out.data(), size, uint32_t(plain.size()), &produced,
                         &used, 1);
      zimg_deflate_close(st);
      return out;
    };
    db::cimg_layout lay;
    uint32_t chunk = k.comp_type == 3 ? 4096 : 0x7FFFFFFF;
    std::vector<uint32_t> groups = db::group_chunks(&chunks, chunk);
    ASSERT_TRUE(db::cimg_layout_from_streams(image, chunks, recompress, &lay, &err, 6, nullptr,
                                             chunk, &groups))
        << err;
    const Bytes& plain = lay.plain;
    const Bytes& m = lay.map;
    plan_view v{m.data(), uint32_t(m.size()), 0, false, nullptr};
    image_map map;
    uint32_t align = 0;
    ASSERT_EQ(build_image_map(&map, uint32_t(image.size()), 4096, &v, 1), 0u);
    ASSERT_EQ(compression_setup(k.comp_type, &align, &map), 0u);
    image_little_endian = 1;  // cramfs words, as the section's flags give it

    Flash flash(&image, 4096);
    chunk_cache cache{};
    ASSERT_NE(init_chunk_cache(&cache, 4096), nullptr);
    Bytes u(plain.size(), 0x77);
    ASSERT_EQ(read_uncompressed(&flash.env, &map, &cache, 0, uint32_t(u.size()), u.data()), 0u);
    EXPECT_EQ(u, plain);
    std::vector<uint32_t> params(chunks.size(), k.param);
    Bytes back(image.size());
    ASSERT_EQ(produce_compressed(&map, params.data(), u.data(), uint32_t(u.size()), 0,
                                 uint32_t(back.size()), back.data()),
              0u);
    EXPECT_EQ(back, image) << lay.rows << " rows";
    zimg_set_table(nullptr, 0);
  }
}

// A cramfs image read into its uncompressed form from the maps and the
// pointer-form record of the tests' own writer: the engine's block
// pointers, inode offsets and size word are the writer's, in both forms.
TEST(EngCsection, CramfsUncompressedFormAsTheOwnWriterMakesIt) {
  cimg_samples::Scratch sc;
  sc.write("/tree/same1.txt", text(9000, 31));
  sc.write("/tree/sub/same2.txt", text(9000, 31));
  ASSERT_TRUE(sc.run("ln -s a.txt tree/link && mkfs.cramfs tree img"));
  cw::image img = cw::cramfs_image(sc.read("/img"));
  ASSERT_FALSE(img.data.empty());
  ASSERT_EQ(img.files.size(), 5u);
  for (uint32_t form : {1u, 2u}) {
    SCOPED_TRACE(form);
    Window w;
    cw::options o;
    o.comp_type = 3;
    o.cramfs_form = form;
    Bytes head = cw::maps_and_records(img, img, o);
    ASSERT_FALSE(head.empty());
    plan_view v{head.data(), uint32_t(head.size()), 0, false, nullptr};
    image_map nm, om;
    uint32_t align = 1, size = uint32_t(img.data.size());
    ASSERT_EQ(build_image_map(&nm, size, 1024, &v, align), 0u);
    ASSERT_EQ(build_image_map(&om, size, 1024, &v, align), 0u);
    ASSERT_EQ(load_restart_records(&nm, &v), 0u);
    ASSERT_EQ(load_restart_records(&om, &v), 0u);
    ASSERT_EQ(load_cramfs_form(&nm, &om, &v), 0u);
    ASSERT_EQ(v.pos, v.size);
    ASSERT_EQ(compression_setup(3, &align, &nm), 0u);
    build_sector_blocks(&om, 1024);
    image_little_endian = 1;
    Flash flash(&img.data, 1024);
    chunk_cache cache{};
    ASSERT_NE(init_chunk_cache(&cache, 1024), nullptr);
    Bytes want = cw::plain_form(img, form), got(want.size(), 0x77);
    ASSERT_EQ(read_uncompressed(&flash.env, &om, &cache, 0, uint32_t(got.size()), got.data()), 0u);
    EXPECT_EQ(got, want);
    image_little_endian = 0;
    zimg_inflate_zlib = 0;
  }
}

// A cramfs section whose map does not chunk a block at its pages (or
// stores it) has no pointer table for it: the bytes before it stay as they
// are instead of taking words from chunk-table entries past the block's.
TEST(EngCsection, CramfsBlockNotChunkedAtItsPagesKeepsTheBytesBeforeIt) {
  for (uint32_t chunk : {0x7FFFFFFFu, 8192u}) {
    SCOPED_TRACE(chunk);
    Window w;
    db::map_block b{6, 64, 40000, 100, false, {}};
    for (uint32_t at = chunk; at < 40000; at += chunk) b.chunk_lens.push_back(10);
    Bytes m = db::image_map_stream(chunk, {b}, {99}, {});
    plan_view v{m.data(), uint32_t(m.size()), 0, false, nullptr};
    image_map map;
    ASSERT_EQ(build_image_map(&map, 1000, 1024, &v, 1), 0u);
    Bytes gap(64, 0xA5), before = gap;
    cramfs_to_image(&map, map.descs + 1, 0, 64, gap.data());
    cramfs_to_plain(&map, map.descs + 1, 0, 64, gap.data());
    EXPECT_EQ(gap, before);
  }
}

// A reverse update fails before anything is read: without the reverse
// flag as not made for it, with it at the delete lists this engine lacks.
TEST(EngCsection, ReverseUpdateRefusedWithItsCode) {
  struct {
    uint32_t flags2, code;
    const char* message;
  } cases[] = {
      {0, 0x8000012F, "Can not apply reverse update for delta not generated as reverse delta"},
      {1, 0x8000002B, "Using wrong read_all_deletes function!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    fake_port::log.clear();
    dlxG.error = 0;
    dlxG.op = 4;
    dlxG.flags2 = c.flags2;
    EXPECT_EQ(apply_section(4, 1, 0), c.code);
    EXPECT_NE(fake_port::log.find(c.message), std::string::npos) << fake_port::log;
    dlxG.op = 0;
    dlxG.flags2 = 0;
    dlxG.error = 0;
  }
}

TEST(EngCsection, StagingListCutsReusesAndRefuses) {
  Bytes mem(200, 0xEE);
  stage_list l{mem.data(), uint32_t(mem.size())};
  stage_init(&l);
  Bytes data(25);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i);
  // Head form: 25 % 10 bytes end sector 3, then whole sectors 4 and 5.
  EXPECT_EQ(stage_bytes(&l, 4, data.data(), 25, true, 10), 3 * 6 + 25);
  uint32_t len = 0;
  const uint8_t* p = find_staged(&l, stage_tail_key(4), &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(p[0], 0);
  p = find_staged(&l, 5, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(p[0], 15);
  EXPECT_EQ(find_staged(&l, 5, &len), nullptr);  // taken once
  // A whole number of sectors in head form starts one sector earlier.
  EXPECT_EQ(stage_bytes(&l, 8, data.data(), 20, true, 10), 2 * 6 + 20);
  ASSERT_NE(find_staged(&l, 7, &len), nullptr);
  EXPECT_EQ(len, 10u);
  // The free run of the first two records (11 + 16 bytes) takes a record of
  // up to 15 bytes without growing the list.
  uint32_t before = stage_used(&l);
  EXPECT_EQ(stage_bytes(&l, 20, data.data(), 9, false, 10), 0);
  EXPECT_EQ(stage_used(&l), before);
  p = find_staged(&l, 20, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 9u);
  // No room: nothing is added.
  before = stage_used(&l);
  Bytes big(300);
  EXPECT_EQ(stage_bytes(&l, 30, big.data(), uint32_t(big.size()), false, 100), -1);
  EXPECT_EQ(stage_used(&l), before);
  EXPECT_EQ(find_staged(&l, 30, &len), nullptr);
  // Keys that would collide with the end mark or the tail keys are refused.
  EXPECT_EQ(stage_bytes(&l, 0, data.data(), 20, true, 10), -1);
  EXPECT_EQ(stage_bytes(&l, 0x7FFF, data.data(), 5, false, 10), -1);
  EXPECT_EQ(stage_used(&l), before);
}

// One block from compressed 100 (chunks end at 3100, 6100, 9100, 11100,
// 12100) and uncompressed 100 (chunks of 4096); sector 1 starts inside
// chunk 1, whose uncompressed bytes are [4196, 8292).
TEST(EngCsection, SectorLimitFollowsTheUpdateOrder) {
  Window w;
  Bytes m = db::image_map_stream(4096, {{6, 100, 20000, 12000, false, {3000, 3000, 3000, 2000}}},
                                 {99}, {});
  plan_view v{m.data(), uint32_t(m.size()), 0, false, nullptr};
  image_map map;
  ASSERT_EQ(build_image_map(&map, 12100, 4096, &v, 1), 0u);
  build_sector_blocks(&map, 4096);
  uint32_t k = 9;
  EXPECT_EQ(chunk_in_block(&map.descs[1], 5000, 4096, 4096, &k), 804u);
  EXPECT_EQ(k, 1u);
  // The chunk that holds 8300 begins after the sector's first byte.
  EXPECT_EQ(chunk_in_block(&map.descs[1], 8300, 4096, 4096, &k), 4104u);
  EXPECT_EQ(k, 1u);

  struct Case {
    uint16_t pos[3];
    uint32_t next_start;
    int strict;
    uint32_t flags;
    uint32_t limit;
    int needed;
  } cases[] = {
      {{0, 1, 2}, 9000, 1, FL_IFS, 8292, 0},  // predecessor first: up to the chunk end
      {{0, 1, 2}, 8000, 0, FL_IFS, 5000, 0},  // the next sector makes that end
      {{0, 1, 2}, 8000, 1, FL_IFS, 8292, 0},
      {{1, 0, 2}, 9000, 1, FL_IFS, 4196, 1},  // predecessor later: from the chunk start
      {{1, 0, 2}, 9000, 1, 0, 4196, 0},       // outside IFS mode no state travels
  };
  for (const Case& c : cases) {
    apply_env env{};
    env.sector_sz = 4096;
    env.flags = c.flags;
    sector_desc descs[4] = {};
    descs[1].w[DW_START] = 5000;
    descs[2].w[DW_START] = c.next_start;
    descs[3].w[DW_START] = 20100;
    uint16_t order_pos[3] = {c.pos[0], c.pos[1], c.pos[2]};
    env.plan.descs = descs;
    env.plan.new_sectors = 3;
    env.plan.order_pos = order_pos;
    csection cs{&env, &map, nullptr, nullptr};
    EXPECT_EQ(sector_limit(&cs, &map, 1, c.strict), c.limit) << c.pos[0] << " " << c.next_start;
    EXPECT_EQ(desc_state_needed(&cs, 1), c.needed);
    // A sector that starts in the gap before the block: its own start.
    EXPECT_EQ(sector_limit(&cs, &map, 0, c.strict), 0u);
    uint8_t state[CIMG_DESC_STATE_SIZE];
    EXPECT_EQ(store_desc_state_if_needed(&cs, &map, 1, state),
              c.needed ? CIMG_DESC_STATE_SIZE : 0u);
  }
}

}  // namespace
