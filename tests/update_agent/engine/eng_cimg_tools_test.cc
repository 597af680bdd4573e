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

#include "builder_cimg.h"
#include "eng_zimg.h"

namespace {

using db::bytes;

struct Scratch {
  std::string dir;
  Scratch() {
    char t[] = "/tmp/mv-cimg-XXXXXX";
    dir = mkdtemp(t);
    mkdir((dir + "/tree").c_str(), 0755);
    mkdir((dir + "/tree/sub").c_str(), 0755);
    // Text, repeated records and noise, over several 4 KiB pages.
    std::string text;
    for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
    write("/tree/a.txt", bytes(text.begin(), text.end()));
    bytes mixed(50000);
    uint32_t x = 1;
    for (size_t i = 0; i < mixed.size(); i++) {
      x = x * 1103515245 + 12345;
      mixed[i] = (i / 512) % 3 == 0 ? uint8_t(x >> 24) : uint8_t("update agent"[i % 12]);
    }
    write("/tree/sub/b.bin", mixed);
    write("/tree/sub/small", bytes{1, 2, 3});
  }
  ~Scratch() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  void write(const std::string& p, const bytes& b) const {
    std::ofstream f(dir + p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  bytes read(const std::string& p) const {
    std::ifstream f(dir + p, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  bool run(const std::string& cmd) const {
    return system(("cd '" + dir + "' && " + cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
};

// One chunk through the engine's one-stage deflate with the current table.
bytes recompress(const bytes& plain, uint32_t size, uint32_t param) {
  ez::stream* s = zimg_deflate_open(param, 0);
  EXPECT_NE(s, nullptr);
  bytes out(size);
  uint32_t produced = 0, used = 0;
  zimg_deflate_chunk(s, plain.data(), out.data(), size, uint32_t(plain.size()), &produced, &used, 1);
  zimg_deflate_close(s);
  return out;
}

void rebuild_exactly(const std::vector<db::cimg_chunk>& chunks, uint32_t param, uint32_t* identical,
                     uint32_t* rows) {
  std::vector<uint8_t> ram(4 << 20);
  mal_create(ram.data(), uint32_t(ram.size()));
  zimg_set_table(nullptr, 0);
  *identical = 0;
  for (const auto& c : chunks) *identical += recompress(c.plain, uint32_t(c.packed.size()), param) == c.packed;
  bytes table;
  std::string err;
  ASSERT_TRUE(db::fixup_rows(chunks, [&](const bytes& p, uint32_t n) { return recompress(p, n, param); },
                             &table, rows, &err))
      << err;
  zimg_set_table(table.data(), uint32_t(table.size()));
  for (const auto& c : chunks)
    EXPECT_EQ(recompress(c.plain, uint32_t(c.packed.size()), param), c.packed) << "chunk at " << c.offset;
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

}  // namespace
