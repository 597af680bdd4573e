// Compressed images made by the system's own tools: every chunk of them is
// re-compressed by the engine and, with the fix-up rows the builder derives,
// comes out byte-identical.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <algorithm>

#include "builder_cimg.h"
#include "eng_cimg_samples.h"
#include "eng_zimg.h"

namespace {

using db::bytes;

using cimg_samples::Scratch;

// One chunk through the engine's one-stage deflate with the current table.
bytes recompress(const bytes& plain, uint32_t size, uint32_t param) {
  ez::stream* s = zimg_deflate_open(param, 0);
  EXPECT_NE(s, nullptr);
  bytes out(size);
  uint32_t produced = 0, used = 0;
  zimg_deflate_chunk(s, plain.data(), out.data(), size, uint32_t(plain.size()), &produced, &used,
                     1);
  zimg_deflate_close(s);
  return out;
}

void rebuild_exactly(const std::vector<db::cimg_chunk>& chunks, uint32_t param, uint32_t* identical,
                     uint32_t* rows) {
  std::vector<uint8_t> ram(4 << 20);
  mal_create(ram.data(), uint32_t(ram.size()));
  zimg_set_table(nullptr, 0);
  *identical = 0;
  for (const auto& c : chunks)
    *identical += recompress(c.plain, uint32_t(c.packed.size()), param) == c.packed;
  bytes table;
  std::string err;
  ASSERT_TRUE(db::fixup_rows(
      chunks, [&](const bytes& p, uint32_t n) { return recompress(p, n, param); }, &table, rows,
      &err))
      << err;
  zimg_set_table(table.data(), uint32_t(table.size()));
  for (const auto& c : chunks)
    EXPECT_EQ(recompress(c.plain, uint32_t(c.packed.size()), param), c.packed)
        << "chunk at " << c.offset;
  zimg_set_table(nullptr, 0);
}

constexpr uint32_t kZlib9 = 6 | 0x900 | 0x1000;

TEST(EngCimgTools, CramfsBlocksRebuildByteExact) {
  Scratch s;
  ASSERT_TRUE(s.run("mkfs.cramfs tree img.cramfs"));
  std::vector<db::cimg_chunk> chunks;
  std::string err;
  ASSERT_TRUE(db::cramfs_chunks(s.read("/img.cramfs"), &chunks, &err)) << err;
  ASSERT_GE(chunks.size(), 10u);
  uint32_t same = 0, rows = 0;
  // The maker compresses each page at zlib's default level.
  rebuild_exactly(chunks, 6 | 0x600 | 0x1000, &same, &rows);
  EXPECT_EQ(same, chunks.size()) << "pages need no rows";
}

TEST(EngCimgTools, SquashfsGzipBlocksRebuildByteExact) {
  Scratch s;
  ASSERT_TRUE(s.run("mksquashfs tree img.sqfs -comp gzip -noappend -no-progress"));
  std::vector<db::cimg_chunk> chunks;
  std::string err;
  ASSERT_TRUE(db::squashfs_chunks(s.read("/img.sqfs"), &chunks, &err)) << err;
  ASSERT_GE(chunks.size(), 2u);
  uint32_t same = 0, rows = 0;
  rebuild_exactly(chunks, kZlib9, &same, &rows);
  EXPECT_EQ(same, chunks.size());
}

TEST(EngCimgTools, ZipMembersRebuildByteExactWithRows) {
  Scratch s;
  ASSERT_TRUE(s.run("cd tree && zip -r -6 ../a.zip ."));
  std::vector<db::cimg_chunk> chunks;
  std::string err;
  ASSERT_TRUE(db::zip_chunks(s.read("/a.zip"), &chunks, &err)) << err;
  ASSERT_GE(chunks.size(), 2u);
  uint32_t same = 0, rows = 0;
  // The archiver's own deflate may end its streams differently: the rows
  // carry what re-compression alone cannot give.
  rebuild_exactly(chunks, 6 | 0x600, &same, &rows);
  RecordProperty("identical_without_rows", int(same));
  RecordProperty("rows", int(rows));
}

TEST(EngCimgTools, CramfsInodeTableFromARealImage) {
  Scratch s;
  ASSERT_TRUE(s.run("ln -s a.txt tree/link && mkfs.cramfs tree img.cramfs"));
  bytes img = s.read("/img.cramfs");
  std::vector<db::cimg_chunk> chunks;
  std::vector<db::cramfs_file> files;
  std::string err;
  ASSERT_TRUE(db::cramfs_chunks(img, &chunks, &err, &files)) << err;
  ASSERT_EQ(files.size(), 3u);
  std::sort(files.begin(), files.end(), [](const db::cramfs_file& a, const db::cramfs_file& b) {
    return a.first_block < b.first_block;
  });
  // Regions laid out as in the image: the move into the intermediate layout
  // is then the block count alone.
  std::vector<cramfs_region> regions;
  for (const auto& f : files) regions.push_back({f.first_block, f.first_block, f.size, nullptr, 0});
  std::vector<uint8_t> ram(1 << 20);
  mal_create(ram.data(), uint32_t(ram.size()));
  dlxG.error = 0;
  cramfs_plan plan{};
  ASSERT_EQ(cramfs_build_inode_table(img.data(), uint32_t(img.size()), &plan, regions.data(),
                                     uint32_t(regions.size())),
            0u);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const uint32_t* p = plan.inode_table; p[0] != 0; p += 2) pairs.push_back({p[0], p[1]});
  ASSERT_EQ(pairs.size(), 4u) << "three files and the link";
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
  for (const auto& f : files) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](auto& q) { return q.first == f.inode; });
    ASSERT_NE(it, pairs.end());
    EXPECT_EQ(it->second, f.pointers / 4 - (f.size + 4095) / 4096);
  }
  EXPECT_GT(plan.inode_extent, pairs.back().first);
  // A count of inodes beyond the image is refused.
  bytes bad = img;
  bad[44] = bad[45] = bad[46] = 0xFF;
  EXPECT_NE(cramfs_build_inode_table(bad.data(), uint32_t(bad.size()), &plan, regions.data(),
                                     uint32_t(regions.size())),
            0u);
}

}  // namespace
