// The code filters against real ARM and Thumb objects: the same program
// linked twice, the second time with code inserted early (so everything
// after it moves) and at another load address. With the filters most moved
// branches, calls, literal loads and pool pointers are predicted, so the
// delta carries far fewer literal and difference bytes; either way the
// target is rebuilt exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "builder_plan.h"

namespace {

using db::bytes;

std::string make_source(bool thumb, bool grown) {
  std::string s = thumb ? ".syntax unified\n.thumb\n.text\n" : ".arm\n.text\n";
  const int n = 120;
  // The grown build has new code in front and a gap in the middle, so the
  // functions move by two different displacements.
  if (grown) s += "  .space 48, 0\n";
  for (int i = 0; i < n; i++) {
    if (grown && i == 60) s += "  .space 64, 0\n";
    if (thumb) s += ".thumb_func\n";
    s += 'f';
    s += std::to_string(i);
    s += ":\n";
    s += "  push {r4, lr}\n";
    s += "  movs r2, #" + std::to_string(i) + "\n";
    s += "  adds r3, r3, #" + std::to_string((i * 7) % 200) + "\n";
    s += "  bl f" + std::to_string((i * 37 + 11) % n) + "\n";
    s += "  ldr r0, =f" + std::to_string((i * 13 + 5) % n) + "\n";
    s += "  ldr r1, =f" + std::to_string((i * 29 + 1) % n) + " + " + std::to_string(4 * (i % 4)) +
         "\n";
    s += "  cmp r0, r1\n";
    s += "  beq 1f\n";
    s += "  bl f" + std::to_string((i * 7 + 3) % n) + "\n";
    s += "  b 2f\n";
    s += "1:\n  adds r4, r4, #1\n";
    if (thumb) s += "  adr r2, 3f\n";
    s += "2:\n  pop {r4, pc}\n";
    s += "  .align 2\n3:\n  .word 0\n";
    s += "  .ltorg\n";
  }
  return s;
}

// Assembles and links `src` at `base`; the flat image, or empty when the
// cross tools are missing.
bytes build_image(const std::string& dir, const std::string& name, const std::string& src,
                  uint32_t base, bool thumb) {
  std::string s = dir + "/" + name + ".s", o = dir + "/" + name + ".o",
              e = dir + "/" + name + ".elf", b = dir + "/" + name + ".bin";
  FILE* f = std::fopen(s.c_str(), "w");
  if (!f) return {};
  std::fputs(src.c_str(), f);
  std::fclose(f);
  char cmd[1024];
  std::snprintf(cmd, sizeof(cmd),
                "arm-linux-gnueabi-as %s -o %s %s && arm-linux-gnueabi-ld -Ttext=0x%x -Tdata=0x%x "
                "-o %s %s && "
                "arm-linux-gnueabi-objcopy -O binary %s %s",
                thumb ? "-march=armv5te -mthumb" : "-march=armv5te", o.c_str(), s.c_str(), base,
                base + 0x10000, e.c_str(), o.c_str(), e.c_str(), b.c_str());
  if (std::system(cmd) != 0) return {};
  bytes out;
  db::read_file(b, &out);
  return out;
}

struct object_case {
  const char* name;
  bool thumb;
  uint8_t kind;
};

TEST(CodeFilters, MovedArmAndThumbCodeIsPredicted) {
  if (std::system("command -v arm-linux-gnueabi-as >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ARM cross binutils not installed";
  char tmpl[] = "/tmp/mv_filters_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  const uint32_t old_base = 0x8000, new_base = 0x9000;
  for (const object_case& c : {object_case{"arm", false, 2}, object_case{"thumb", true, 1}}) {
    SCOPED_TRACE(c.name);
    bytes o = build_image(dir, std::string(c.name) + "_a", make_source(c.thumb, false), old_base,
                          c.thumb);
    bytes n =
        build_image(dir, std::string(c.name) + "_b", make_source(c.thumb, true), new_base, c.thumb);
    ASSERT_FALSE(o.empty());
    ASSERT_FALSE(n.empty());
    ASSERT_NE(o, n);

    db::plan_options plain;
    plain.sector_size = 1024;
    db::plan_delta without;
    std::string err;
    ASSERT_TRUE(db::make_plan_delta(o, n, plain, &without, &err)) << err;

    // Also in the table layout with alternatives (flags2 bit 0x4), and in
    // IFS mode, where the filters must also run backwards exactly.
    for (const char* mode : {"basic", "alternatives", "ifs"}) {
      SCOPED_TRACE(mode);
      bool alt = mode[0] != 'b', ifs = mode[0] == 'i';
      db::plan_options filtered = plain;
      filtered.filters = {{0, c.kind}};
      filtered.from_list = {{old_base, old_base + 0x20000, uint32_t(0) - old_base}};
      filtered.to_list = {{0, 0x20000, uint32_t(0) - new_base}};
      filtered.alternatives = alt;
      filtered.ifs = ifs;
      db::plan_delta with;
      ASSERT_TRUE(db::make_plan_delta(o, n, filtered, &with, &err)) << err;

      db::mem_device dev;
      dev.image = o;
      dev.image.resize(((std::max(o.size(), n.size()) + 1023) / 1024) * 1024, 0xFF);
      ASSERT_EQ(db::apply_plan_in_memory(with, &dev), 0u);
      dev.image.resize(n.size());
      EXPECT_EQ(dev.image, n);

      uint32_t cost_without = without.literal_bytes + without.diff_bytes;
      uint32_t cost_with = with.literal_bytes + with.diff_bytes;
      // Only the 112 inserted bytes and a few fix-ups are left.
      EXPECT_LT(cost_with, 112u + 48u);
      EXPECT_LT(cost_with * 4, cost_without)
          << "with filters " << cost_with << ", without " << cost_without;
    }
  }
  std::system(("rm -rf " + dir).c_str());
}

// The selection toggle: a data word that looks like a branch into moved
// code is left alone when the toggle drops it, while the real call around
// it is translated.
TEST(CodeFilters, ToggleDropsDataThatLooksLikeABranch) {
  auto put = [](bytes& b, uint32_t w) {
    for (int k = 0; k < 4; k++) b.push_back(uint8_t(w >> (8 * k)));
  };
  auto image = [&](bool grown) {
    bytes b;
    for (uint32_t i = 0; i < 64; i++) put(b, 0xE3A00000u | i);   // mov r0, #i
    put(b, 0xEB000000u | 0x7C);                                  // bl into the tail
    put(b, 0xEB000000u | 0x7D);                                  // data, not code
    put(b, 0xEB000000u | 0x7E);                                  // bl
    for (uint32_t i = 0; i < 60; i++) put(b, 0xE3A01000u | i);   // mov r1, #i
    if (grown) put(b, 0xE1A00000u);                              // inserted nop
    for (uint32_t i = 0; i < 128; i++) put(b, 0xE3A02000u | i);  // mov r2, #i
    return b;
  };
  bytes o = image(false), n = image(true);
  // The calls target the moved tail: they grow by one word; the data not.
  n[64 * 4] += 1;
  n[66 * 4] += 1;
  db::plan_options opt;
  opt.sector_size = 1024;
  opt.filters = {{0, 2}};
  db::plan_delta all, dropped;
  std::string err;
  ASSERT_TRUE(db::make_plan_delta(o, n, opt, &all, &err)) << err;
  opt.toggles = {{0, {1, 1, 1}}};
  ASSERT_TRUE(db::make_plan_delta(o, n, opt, &dropped, &err)) << err;
  // Whether the byte at new position x had to be carried as delta data.
  auto carried = [](const db::plan_delta& d, uint32_t x) {
    for (const db::plan_run& r : d.runs) {
      uint32_t at = r.new_pos;
      for (size_t k = 0; k < r.pieces.size(); at += r.pieces[k], k++)
        if (x >= at && x < at + r.pieces[k]) return k % 2 == 1;
    }
    return true;
  };
  EXPECT_TRUE(carried(all, 65 * 4)) << "selecting every candidate mistranslates the data word";
  for (uint32_t w : {64u, 65u, 66u}) EXPECT_FALSE(carried(dropped, w * 4)) << w;
  EXPECT_LT(dropped.literal_bytes + dropped.diff_bytes, all.literal_bytes + all.diff_bytes);
}

}  // namespace
