#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "delta_builder.h"
#include "eng_port_fake.h"
#include "engine_int.h"

namespace {

class EngFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_port::reset();
    dlxG = {};
    delta_base = 0;
    image_little_endian = 0;
    ram_.assign(1 << 20, 0);
    mal_create(ram_.data(), static_cast<uint32_t>(ram_.size()));
  }
  // Parses and checks the image delta header at the start of the delta.
  uint32_t check_image_delta(uint32_t limit = 0x7FFFFFFF) {
    uint8_t raw[DELTA_HEADER_BLOCK_SIZE];
    uint32_t r = eng_read_delta(raw, 0, sizeof(raw));
    if (r != 0) return r;
    uint32_t consumed = DELTA_HEADER_BLOCK_SIZE;
    delta_header* h = parse_delta_header(raw, &consumed);
    if (h == nullptr || dlxG.error != 0) return dlxG.error;
    return check_delta_header(reinterpret_cast<const delta_preamble*>(h), limit);
  }
  std::vector<uint8_t> ram_;
};

db::bytes sample_delta(const std::function<void(db::image_header&)>& tweak = nullptr) {
  db::image_header h;
  h.old_size = h.tail_old_size = 0x80000;
  h.new_size = h.tail_new_size = 0x80000;
  h.old_crc = 0x11111111;
  h.new_crc = 0x22222222;
  if (tweak) tweak(h);
  return db::image_delta(h, db::bytes(70000, 0x5A));  // body spans two signature pieces
}

TEST_F(EngFormat, ImageDeltaHeaderChecks) {
  struct {
    const char* what;
    std::function<void(db::bytes&)> damage;
    uint8_t op;
    uint32_t want;
  } cases[] = {
      {"good", nullptr, 0, 0},
      {"body byte changed", [](db::bytes& d) { d[5000] ^= 1; }, 0, DLX_ERR_DELTA_CORRUPT},
      {"signature changed", [](db::bytes& d) { d[0] ^= 0x80; }, 0, DLX_ERR_DELTA_CORRUPT},
      {"truncated", [](db::bytes& d) { d.resize(d.size() - 10); }, 0, 0x80000023},
      {"other protocol",
       [](db::bytes& d) {
         db::set_le32(d, 8, 70151);
         db::seal_record(d);
       },
       0, DLX_ERR_VERSION},
      {"other protocol, scout",
       [](db::bytes& d) {
         db::set_le32(d, 8, 70151);
         db::seal_record(d);
       },
       1, 0},
      {"other scout, scout op",
       [](db::bytes& d) {
         db::set_le32(d, 12, 1);
         db::seal_record(d);
       },
       1, DLX_ERR_SCOUT_VERSION},
      {"reverse",
       [](db::bytes& d) {
         db::set_le32(d, 20, 1);
         db::seal_record(d);
       },
       0, DLX_ERR_REVERSE_UNSUPPORTED},
      {"10000 buffers",
       [](db::bytes& d) {
         db::set_le32(d, 32, 10000);
         db::seal_record(d);
       },
       0, 0},
      {"10001 buffers",
       [](db::bytes& d) {
         db::set_le32(d, 32, 10001);
         db::seal_record(d);
       },
       0, DLX_ERR_TOO_MANY_BUFFERS},
  };
  for (const auto& c : cases) {
    SetUp();
    fake_port::delta = sample_delta();
    dlxG.op = c.op;
    if (c.damage) c.damage(fake_port::delta);
    EXPECT_EQ(check_image_delta(), c.want) << c.what;
    if (c.want != 0) {
      EXPECT_EQ(dlxG.error, c.want) << c.what;
    }
  }
}

TEST_F(EngFormat, SizeLimitAndFlagsAndTail) {
  fake_port::delta = sample_delta([](db::image_header& h) { h.pre.flags = 0x80002000; });
  dlxG.flags = 0x00000100 | 0x40;  // an option bit is kept, a delta bit is not
  EXPECT_EQ(check_image_delta(static_cast<uint32_t>(fake_port::delta.size()) - 1),
            DLX_ERR_DELTA_TOO_BIG);
  SetUp();
  fake_port::delta = sample_delta([](db::image_header& h) { h.pre.flags = 0x80002000; });
  dlxG.flags = 0x100 | 0x40;
  EXPECT_EQ(check_image_delta(), 0u);
  EXPECT_EQ(dlxG.flags, 0x80002100u);
  EXPECT_EQ(image_little_endian, 1);
  parse_header_tail(fake_port::delta.data() + DELTA_HEADER_SIZE);
  EXPECT_EQ(dlxG.old_crc, 0x11111111u);
  EXPECT_EQ(dlxG.new_size, 0x80000u);
}

TEST_F(EngFormat, ShortHeaderTakesDefaults) {
  uint8_t raw[28] = {};
  raw[0] = 0x78;
  db::bytes w;
  db::put_le32(w, 0x100);
  std::copy(w.begin(), w.end(), raw + 4);  // raw deltaSize 0x100
  uint32_t consumed = 104;
  delta_header* h = parse_delta_header(raw, &consumed);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(consumed, 28u);
  EXPECT_EQ(h->deltaSig, 0x78u);
  EXPECT_EQ(h->deltaSize, 0xFFFFFF00u);
  EXPECT_EQ(h->sector_size, 0x10000u);
  EXPECT_EQ(h->version, DLX_PROTOCOL_VERSION);
  EXPECT_EQ(h->extents_value, 0x20000u);
}

TEST_F(EngFormat, PackageChecks) {
  db::bytes comp = sample_delta();
  struct {
    const char* what;
    std::function<db::bytes()> make;
    uint32_t want;
  } cases[] = {
      {"good",
       [&] {
         return db::package({{7, 0xF, 0, comp}});
       },
       0},
      {"version 3",
       [&] {
         return db::package({{7, 0xF, 0, comp}}, nullptr, 3);
       },
       DLX_ERR_DP_VERSION},
      {"version 5",
       [&] {
         return db::package({{7, 0xF, 0, comp}}, nullptr, 5);
       },
       DLX_ERR_DP_VERSION},
      {"byte after version",
       [&] {
         auto p = db::package({{7, 0xF, 0, comp}});
         p[40] ^= 1;
         return p;
       },
       DLX_ERR_DP_SIGNATURE},
      {"byte before the CRC",
       [&] {
         auto p = db::package({{7, 0xF, 0, comp}});
         p[p.size() - 5] ^= 1;
         return p;
       },
       DLX_ERR_DP_SIGNATURE},
      {"magic changed: a plain delta",
       [&] {
         auto p = db::package({{7, 0xF, 0, comp}});
         p[3] ^= 1;
         return p;
       },
       0},
      {"size below the header",
       [&] {
         auto p = db::package({{7, 0xF, 0, comp}});
         db::set_le32(p, 28, 40);
         return p;
       },
       DLX_ERR_DP_HEADER},
      {"size past the file",
       [&] {
         auto p = db::package({{7, 0xF, 0, comp}});
         db::set_le32(p, 28, 0xFFFFFFF0);
         return p;
       },
       0x80000023},
  };
  for (const auto& c : cases) {
    SetUp();
    fake_port::delta = c.make();
    EXPECT_EQ(dp_validate(nullptr), c.want) << c.what;
  }
}

TEST_F(EngFormat, PackageSelectionAndComponents) {
  db::bytes a = sample_delta(), b = sample_delta([](db::image_header&h) { h.new_size = 1; });
  fake_port::delta = db::package({{1, 0x0F, 2, a}, {2, 0x12, 0, b}, {1, 0x05, 1, b}});
  ASSERT_EQ(dp_validate(nullptr), 0u);
  const uint32_t ids[] = {1};
  struct {
    uint32_t mask;
    uint32_t selected;
  } cases[] = {{0x05, 2}, {0x12, 0}, {0xFFFFFFFF, 2}, {0x0F, 1}};
  for (const auto& c : cases) {
    uint32_t n = 99;
    EXPECT_EQ(dp_count_selected(nullptr, ids, 1, c.mask, &n), 0u);
    EXPECT_EQ(n, c.selected) << std::hex << c.mask;
  }
  dp_cursor cur;
  ASSERT_EQ(dp_parse(nullptr, &cur, ids, 1, 0x05), 0u);
  uint32_t base = 0;
  ASSERT_EQ(dp_first_component(nullptr, &cur, &base), 0u);
  EXPECT_EQ(cur.current_index, 0u);
  EXPECT_EQ(db::get_le32(fake_port::delta, base + 4), a.size());
  EXPECT_EQ(delta_base, base);
  ASSERT_EQ(dp_next_component(nullptr, &cur, &base), 0u);
  EXPECT_EQ(cur.current_index, 2u);  // entry 1 has another id
  EXPECT_EQ(db::get_le32(fake_port::delta, base + 4), b.size());
  ASSERT_EQ(dp_next_component(nullptr, &cur, &base), 0u);
  EXPECT_EQ(cur.current_index, 3u);  // none left: the component count
  uint32_t off, size;
  EXPECT_EQ(dp_component_location(nullptr, &cur, 3, &off, &size, 1), DLX_ERR_DP_NO_COMPONENT);

  const uint32_t none[] = {9};
  ASSERT_EQ(dp_parse(nullptr, &cur, none, 1, 0xFFFFFFFF), 0u);
  EXPECT_EQ(dp_first_component(nullptr, &cur, &base), DLX_ERR_DP_NO_COMPONENT);
  EXPECT_EQ(dp_find_selected(nullptr, ids, 1, 0x05, 2, &off, &size, 1), DLX_ERR_DP_NOT_SELECTED);
  ASSERT_EQ(dp_find_selected(nullptr, ids, 1, 0x05, 1, &off, &size, 1), 0u);
  EXPECT_EQ(size, b.size());
}

TEST_F(EngFormat, DamagedPackageTablesAreRefused) {
  db::bytes comp = sample_delta();
  const uint32_t ids[] = {1};
  struct {
    const char* what;
    std::function<db::bytes()> make;
  } cases[] = {
      {"counts differ from entries",
       [&] {
         const uint32_t counts[3] = {1, 1, 0};
         return db::package({{1, 0xF, 0, comp}}, counts);
       }},
      {"counts wrap to the entry count",
       [&] {
         const uint32_t counts[3] = {0xFFFFFFFF, 2, 0};
         return db::package({{1, 0xF, 0, comp}}, counts);
       }},
      {"entry count past the file",
       [&] {
         const uint32_t counts[3] = {0x10000000, 0, 0};
         auto p = db::package({{1, 0xF, 0, comp}}, counts);
         db::set_le32(p, 24, 0x10000000);
         return p;
       }},
      {"component header offset past the file",
       [&] {
         auto p = db::package({{1, 0xF, 0, comp}});
         db::set_le32(p, 32, 0xFFFFFFF0);
         return p;
       }},
  };
  for (const auto& c : cases) {
    SetUp();
    fake_port::delta = c.make();
    dp_cursor cur;
    EXPECT_EQ(dp_parse(nullptr, &cur, ids, 1, 0xFFFFFFFF), DLX_ERR_DP_HEADER) << c.what;
  }
  // A table row that points outside the package.
  SetUp();
  fake_port::delta = db::package({{1, 0xF, 0, comp}});
  uint32_t table = db::get_le32(fake_port::delta, 32) + 20;
  db::set_le32(fake_port::delta, table + 4, 0x7FFFFFFF);
  dp_cursor cur;
  ASSERT_EQ(dp_parse(nullptr, &cur, ids, 1, 0xFFFFFFFF), 0u);
  uint32_t base;
  EXPECT_EQ(dp_first_component(nullptr, &cur, &base), DLX_ERR_DP_HEADER);
}

TEST_F(EngFormat, RecordChainPadding) {
  db::preamble plain, fs;
  fs.flags2 = 0x80;
  db::bytes odd = db::record(plain, db::bytes(5, 1));  // 29 bytes
  db::bytes fs_odd = db::record(fs, db::bytes(5, 1));
  EXPECT_EQ(next_record_offset(0, 29, 0), 32u);
  EXPECT_EQ(next_record_offset(0, 29, 0x80), 29u);
  EXPECT_EQ(next_record_offset(4, 29, 0x100), 33u);
  db::bytes chained = db::chain({odd, fs_odd, db::partition_map({"x"})});
  EXPECT_EQ(chained.size(), 32u + 29u + db::partition_map({"x"}).size());
}

TEST_F(EngFormat, PartitionMapMatchesNamesExactly) {
  std::vector<uint16_t> n0 = {'s', 'y', 's', 't', 'e', 'm', 0}, n1 = {'s', 'y', 's', 0},
                        n2 = {'d', 'a', 't', 'a', 0};
  PartitionData parts[3] = {};
  parts[0].partition_name = n0.data();
  parts[1].partition_name = n1.data();
  parts[2].partition_name = n2.data();
  std::vector<uint8_t> ram(4096);
  auto run = [&](const std::vector<std::string>& names, partition_map* map) {
    db::preamble fs;
    fs.flags2 = 0x80 | 0x200;
    fake_port::delta = db::chain({db::record(fs, db::bytes(7, 0)), db::partition_map(names)});
    DeviceDatum dd{};
    dd.ram = ram.data();
    dd.ram_size = static_cast<uint32_t>(ram.size());
    dd.num_partitions = 3;
    dd.pFirstPartitionData = parts;
    return read_partition_map(&dd, map);
  };
  partition_map map;
  ASSERT_EQ(run({"data", "sys"}, &map), 0u);
  ASSERT_EQ(map.count, 2u);
  EXPECT_EQ(map.index[0], 2u);
  EXPECT_EQ(map.index[1], 1u);  // "sys" is not taken as a prefix of "system"
  EXPECT_EQ(run({"sy"}, &map), DLX_ERR_PARTITION_NOT_FOUND);
  EXPECT_EQ(run({}, &map), 0u);
  EXPECT_EQ(map.count, 0u);

  // Counts and lengths that do not fit in the record are refused.
  db::bytes bad = db::partition_map({"data"});
  db::set_le32(bad, 24, 0x40000000);
  db::seal_record(bad);
  fake_port::delta = bad;
  DeviceDatum dd{};
  dd.ram = ram.data();
  dd.ram_size = static_cast<uint32_t>(ram.size());
  dd.num_partitions = 3;
  dd.pFirstPartitionData = parts;
  EXPECT_EQ(read_partition_map(&dd, &map), DLX_ERR_DELTA_CORRUPT);
  bad = db::partition_map({"data"});
  db::set_le32(bad, 28, 0x7FFFFFFF);
  db::seal_record(bad);
  fake_port::delta = bad;
  EXPECT_EQ(read_partition_map(&dd, &map), DLX_ERR_DELTA_CORRUPT);
}

TEST_F(EngFormat, SignatureExclusionsAndSectionHeader) {
  db::bytes raw;
  for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u}) db::put_le32(raw, v);
  const uint8_t* after = read_signature_exclusions(raw.data(), 2);
  EXPECT_EQ(after, raw.data() + 24);
  ASSERT_NE(dlxG.sig_exclusions, nullptr);
  EXPECT_EQ(dlxG.sig_exclusions[3], 4u);
  EXPECT_EQ(dlxG.sig_exclusions[6], 0x7FFFFFFFu);
  EXPECT_EQ(dlxG.sig_exclusions[8], 0u);
  EXPECT_EQ(read_signature_exclusions(raw.data(), 0xFFFFFFFF), nullptr);

  db::preamble p;
  p.flags = 0x80000000;
  const uint32_t words[4] = {0, 0x1000, 10, 20};
  const uint16_t counts[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  db::bytes sec = db::fs_section(p, words, counts, {});
  section_header sh;
  parse_section_header(&sh, sec.data());
  EXPECT_EQ(sh.sector_size, 0x1000u);
  EXPECT_EQ(sh.metadata_size, 20u);
  EXPECT_EQ(sh.links, 8u);
  EXPECT_EQ(image_little_endian, 1);
}

}  // namespace
