// In-place rebuild of plain sections: builder-made deltas over tiny images
// with the layouts that stress the plan and the decoder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>

#include "builder_csection.h"
#include "builder_plan.h"
#include "eng_cimg_samples.h"
#include "eng_plan_int.h"

namespace {

using db::bytes;

bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Applies `d` to a copy of `old_img` on a fresh device and returns the image.
bytes apply_fresh(const db::plan_delta& d, const bytes& old_img, uint32_t* err) {
  db::mem_device dev;
  dev.image = old_img;
  size_t room =
      ((std::max(old_img.size(), size_t(d.new_size)) + d.sector_size - 1) / d.sector_size) *
      d.sector_size;
  dev.image.resize(room, 0xFF);
  *err = db::apply_plan_in_memory(d, &dev);
  dev.image.resize(d.new_size);
  return dev.image;
}

struct layout_case {
  const char* name;
  uint32_t sector;
  uint32_t buffers;
  bool trailer;
  bool image_order;
  bytes (*make_new)(const bytes& old_img);
  size_t old_size;
};

bytes insert_front(const bytes& o) {
  bytes n = o;
  bytes ins = random_bytes(37, 7);
  n.insert(n.begin() + 5, ins.begin(), ins.end());
  return n;
}

bytes delete_middle(const bytes& o) {
  bytes n = o;
  n.erase(n.begin() + 300, n.begin() + 413);
  return n;
}

bytes swap_halves(const bytes& o) {
  size_t h = o.size() / 2;
  bytes n(o.begin() + h, o.end());
  n.insert(n.end(), o.begin(), o.begin() + h);
  return n;
}

bytes scattered_edits(const bytes& o) {
  bytes n = o;
  std::mt19937 rng(11);
  for (int i = 0; i < 40; i++) n[rng() % n.size()] ^= 0x5A;
  // A modified piece of exactly 60 bytes and one of 59.
  for (int i = 0; i < 60; i++) n[700 + i] ^= 0xFF;
  for (int i = 0; i < 59; i++) n[900 + i] ^= 0xFF;
  return n;
}

bytes grow_tail(const bytes& o) {
  bytes n = o;
  bytes t = random_bytes(777, 3);
  n.insert(n.end(), t.begin(), t.end());
  return n;
}

bytes shrink_short_last(const bytes& o) {
  bytes n(o.begin() + 64, o.end() - 200);
  n[10] ^= 1;
  return n;
}

bytes all_new(const bytes& o) {
  return random_bytes(o.size() + 3, 99);
}

bytes one_sector(const bytes& o) {
  bytes n(o.begin(), o.begin() + 40);
  n[3] ^= 0x10;
  return n;
}

bytes unchanged(const bytes& o) {
  return o;
}

const layout_case kCases[] = {
    {"insert_front", 64, 1, false, false, insert_front, 1024},
    {"insert_front_trailer_one_buffer", 64, 1, true, false, insert_front, 1024},
    {"delete_middle", 64, 2, true, false, delete_middle, 1024},
    {"swap_halves_cycle", 128, 2, true, false, swap_halves, 2048},
    {"scattered_edits_image_order", 256, 2, true, true, scattered_edits, 4096},
    {"scattered_edits", 256, 3, false, false, scattered_edits, 4096},
    {"grow_tail", 128, 2, true, false, grow_tail, 1500},
    {"shrink_short_last", 64, 2, true, false, shrink_short_last, 1000},
    {"all_new", 64, 1, false, false, all_new, 500},
    {"one_sector", 64, 1, false, false, one_sector, 50},
    {"unchanged", 64, 1, false, false, unchanged, 640},
};

// Each layout also with the buffer area of IFS mode, copies from sectors
// rewritten earlier kept (their pieces wait in the area over several steps),
// and with buffers given over whole to the source sector they save.
TEST(PlanRebuild, LayoutsRebuildTargetExactly) {
  for (const char* mode : {"", " ifs", " whole"})
    for (const layout_case& c : kCases) {
      bool ifs = std::strcmp(mode, " ifs") == 0;
      SCOPED_TRACE(std::string(c.name) + mode);
      bytes o = random_bytes(c.old_size, 1);
      bytes n = c.make_new(o);
      db::plan_options opt;
      opt.sector_size = c.sector;
      opt.num_buffers = c.buffers;
      opt.trailer = c.trailer;
      opt.image_order = c.image_order;
      opt.ifs = ifs;
      opt.keep_backward = ifs;
      opt.whole_spans = std::strcmp(mode, " whole") == 0;
      db::plan_delta d;
      std::string err;
      ASSERT_TRUE(db::make_plan_delta(o, n, opt, &d, &err)) << err;
      // Without filters only bridged mismatches need one refinement.
      EXPECT_LE(d.refine_passes, 1u);
      uint32_t e = 0;
      EXPECT_EQ(apply_fresh(d, o, &e), n);
      EXPECT_EQ(e, 0u);
    }
}

// Code filters cannot run backwards, which a resumed IFS section needs: such
// a delta is refused before anything is written.
TEST(PlanRebuild, IfsWithCodeFiltersIsRefusedBeforeAnyWrite) {
  bytes o = random_bytes(1024, 4);
  bytes n = insert_front(o);
  db::plan_options opt;
  opt.sector_size = 64;
  opt.ifs = true;
  db::plan_delta d;
  std::string err;
  ASSERT_TRUE(db::make_plan_delta(o, n, opt, &d, &err)) << err;
  opt.filters = {{0, 4}, {256, 2}};
  db::encode_plan_streams(&d, o, n, opt);
  db::mem_device dev;
  dev.image = o;
  dev.image.resize(2048, 0xFF);
  EXPECT_EQ(db::apply_plan_in_memory(d, &dev), MV_ERR_PLAN_MODE);
  EXPECT_EQ(dev.writes, 0u);
}

// Hand-made piece layouts over one copy run.
TEST(PlanRebuild, ModifiedPiecesAtTheLiteralBoundaryAndCutAtSectorEnds) {
  bytes o = random_bytes(512, 2);
  bytes n = o;
  for (int i = 100; i < 160; i++) n[i] ^= 0xFF;  // 60 bytes, across the end of sector 1
  for (int i = 300; i < 359; i++) n[i] ^= 0xFF;  // 59 bytes, across the end of sector 4
  db::plan_options opt;
  opt.sector_size = 64;
  db::plan_delta d;
  std::string err;
  ASSERT_TRUE(db::make_plan_delta(o, n, opt, &d, &err)) << err;
  d.runs = {{0, 0, 512, {100, 60, 140, 59, 153}}};
  db::encode_plan_streams(&d, o, n, opt);
  EXPECT_EQ(d.literal_bytes, 60u);
  EXPECT_EQ(d.diff_bytes, 59u);
  uint32_t e = 0;
  EXPECT_EQ(apply_fresh(d, o, &e), n);
  EXPECT_EQ(e, 0u);
}

// Big-endian pointer words moved by an insertion come back in the image's
// own byte order.
TEST(PlanRebuild, BigEndianPointerWordsKeepTheirByteOrder) {
  const uint32_t base = 0x40000000;
  auto image = [&](uint32_t shift) {
    // Records of a pointer and two words of their own.
    bytes b(shift, 0x5A);
    for (uint32_t i = 0; i < 1024; i++) {
      uint32_t v[3] = {base + shift + ((i * 613) % 1024) * 12, i * 2654435761u, ~i * 40503u};
      for (uint32_t x : v)
        for (int k = 3; k >= 0; k--) b.push_back(uint8_t(x >> (8 * k)));
    }
    return b;
  };
  bytes o = image(0), n = image(4);
  db::plan_options opt;
  opt.sector_size = 256;
  opt.little_endian = false;
  opt.filters = {{0, 0}};
  opt.from_list = {{base, base + 0x10000, uint32_t(0) - base}};
  opt.to_list = {{0, 0x10000, uint32_t(0) - base}};
  db::plan_delta d;
  std::string err;
  ASSERT_TRUE(db::make_plan_delta(o, n, opt, &d, &err)) << err;
  EXPECT_EQ(d.refine_passes, 0u) << "every moved pointer predicted";
  EXPECT_LE(d.literal_bytes + d.diff_bytes, 16u);
  uint32_t e = 0;
  EXPECT_EQ(apply_fresh(d, o, &e), n);
}

// Pointers whose targets moved further than the copy runs say are put
// right by the correction table.
TEST(PlanRebuild, CorrectionTableMovesTranslatedAddresses) {
  const uint32_t base = 0x40000000;
  auto image = [&](uint32_t shift, uint32_t extra) {
    bytes b(shift, 0x5A);
    for (uint32_t i = 0; i < 512; i++) {
      uint32_t v[3] = {base + shift + extra + ((i * 613) % 512) * 12, i * 2654435761u, ~i * 40503u};
      for (uint32_t x : v)
        for (int k = 0; k < 4; k++) b.push_back(uint8_t(x >> (8 * k)));
    }
    return b;
  };
  bytes o = image(0, 0), n = image(4, 16);
  db::plan_options opt;
  opt.sector_size = 256;
  opt.filters = {{0, 0}};
  opt.from_list = {{base, base + 0x10000, uint32_t(0) - base}};
  opt.to_list = {{0, 0x10000, uint32_t(0) - base}};
  db::plan_delta without, with;
  std::string err;
  ASSERT_TRUE(db::make_plan_delta(o, n, opt, &without, &err)) << err;
  opt.corrections = {{0, 16}};
  EXPECT_GT(without.literal_bytes + without.diff_bytes, 500u);
  // Also with alternatives, whose tables follow the first one.
  for (bool alt : {false, true}) {
    opt.alternatives = alt;
    ASSERT_TRUE(db::make_plan_delta(o, n, opt, &with, &err)) << err;
    EXPECT_LE(with.literal_bytes + with.diff_bytes, 16u) << alt;
    uint32_t e = 0;
    EXPECT_EQ(apply_fresh(with, o, &e), n) << alt;
  }
}

// Plan data that is out of range fails the section before anything is
// written.
TEST(PlanRebuild, BadPlanDataIsRefusedBeforeAnyWrite) {
  bytes o = random_bytes(1024, 8);
  bytes n = insert_front(o);
  db::plan_options opt;
  opt.sector_size = 64;
  db::plan_delta good;
  std::string err;
  ASSERT_TRUE(db::make_plan_delta(o, n, opt, &good, &err)) << err;
  ASSERT_GE(good.order.size(), 2u);
  struct bad_case {
    const char* name;
    void (*spoil)(db::plan_delta*);
  };
  const bad_case cases[] = {
      {"duplicate order entry",
       [](db::plan_delta* d) { d->sub[3][2] = d->sub[3][0], d->sub[3][3] = d->sub[3][1]; }},
      {"order entry beyond the target",
       [](db::plan_delta* d) { d->sub[3][0] = 0xF0, d->sub[3][1] = 0x00; }},
      {"truncated control data", [](db::plan_delta* d) { d->sub[2].resize(d->sub[2].size() / 2); }},
      {"more runs than announced",
       [](db::plan_delta* d) { d->sub[2][0] = 1, d->sub[2][1] = d->sub[2][2] = d->sub[2][3] = 0; }},
      {"no span records", [](db::plan_delta* d) { d->sub[2][8] = d->sub[2][9] = 0; }},
      {"truncated plan data", [](db::plan_delta* d) { d->sub[3].resize(d->sub[3].size() - 3); }},
      {"literal data too short", [](db::plan_delta* d) { d->sub[0].resize(d->sub[0].size() - 1); }},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    db::plan_delta d = good;
    c.spoil(&d);
    db::mem_device dev;
    dev.image = o;
    dev.image.resize(((n.size() + 63) / 64) * 64, 0xFF);
    uint32_t e = db::apply_plan_in_memory(d, &dev);
    EXPECT_EQ(e & 0xFFFFFFF0u, 0x80000140u) << std::hex << e;
    EXPECT_EQ(dev.writes, 0u);
  }
  // Pieces that must be saved but find no buffer sector: the plan fails
  // instead of asking for room for ever.
  db::plan_delta d = good;
  d.num_buffers = 0;
  db::encode_plan_streams(&d, o, n, opt);
  db::mem_device dev;
  dev.image = o;
  dev.image.resize(((n.size() + 63) / 64) * 64, 0xFF);
  EXPECT_EQ(db::apply_plan_in_memory(d, &dev), 0x80000145u);
  EXPECT_EQ(dev.writes, 0u);
}

}  // namespace

#include "eng_image_int.h"

namespace {

// Saved section states: sorting by address keeps each state whole, with its
// own section number and resume position, even for addresses whose
// difference does not fit a signed 32-bit value.
TEST(SectionStates, SortKeepsEachStateWithItsSection) {
  std::vector<uint8_t> ram(1 << 20);
  mal_create(ram.data(), uint32_t(ram.size()));
  scratch_set_window(nullptr, 0);
  std::memset(&dlxG, 0, sizeof(dlxG));
  dlxG.num_sections = 3;
  EXPECT_EQ(find_section_slot(0), 0) << "no slots yet";
  alloc_section_states(3);
  const uint32_t addr[3] = {0xF0000000u, 0x00002000u, 0x00001000u};
  for (uint16_t i = 0; i < 3; i++) {
    dlxG.cur_section = i;
    dlxG.image_start = addr[i];
    dlxG.resume_pos = 100 + i;
    dlxG.sector_size = 0x1000;
    dlxG.new_size = 0x1800;
    save_section_state(i);
  }
  sort_section_states(0);
  EXPECT_EQ(find_section_slot(2), 0);
  EXPECT_EQ(find_section_slot(7), -1);
  for (uint16_t i = 0; i < 3; i++) {
    restore_section_state(uint32_t(find_section_slot(i)));
    EXPECT_EQ(dlxG.cur_section, i);
    EXPECT_EQ(dlxG.image_start, addr[i]);
    EXPECT_EQ(dlxG.resume_pos, 100u + i);
  }
  // The resume position goes to the slot of the current section.
  dlxG.cur_section = 0;
  dlxG.resume_pos = 7;
  store_resume_position();
  restore_section_state(uint32_t(find_section_slot(0)));
  EXPECT_EQ(dlxG.resume_pos, 7u);
  // Extents: the section at 0x2000 begins inside the last sector of the one
  // at 0x1000 (which ends at 0x2800), so it starts at that sector's end.
  uint32_t out[3 * 6] = {};
  EXPECT_EQ(compute_section_extents(out), 3u);
  EXPECT_EQ(out[2], 0x1000u);
  EXPECT_EQ(out[3], 0x2000u);
  EXPECT_EQ(out[8], 0x3000u);
  EXPECT_EQ(out[9], 0x1000u);
}

}  // namespace

namespace {

// Damaged instruction streams never make the plan read or write out of
// bounds: every run ends in success or an error code (the sanitizers watch).
TEST(PlanRebuild, DamagedStreamsFailCleanly) {
  bytes o = random_bytes(4096, 17);
  bytes n = scattered_edits(o);
  n.insert(n.begin() + 1000, o.begin() + 50, o.begin() + 400);
  db::plan_options opt;
  opt.sector_size = 256;
  opt.num_buffers = 2;
  opt.filters = {{0, 2}, {1024, 1}, {2048, 0}, {3072, 3}};
  opt.from_list = {{0, 0x2000, 0}};
  opt.to_list = {{0, 0x2000, 0}};
  opt.corrections = {{100, 4}, {2000, -8}};
  db::plan_delta good;
  std::string err;
  ASSERT_TRUE(db::make_plan_delta(o, n, opt, &good, &err)) << err;
  std::mt19937 rng(5);
  int failed = 0;
  for (int round = 0; round < 400; round++) {
    db::plan_delta d = good;
    bytes& s = d.sub[1 + rng() % 5];
    if (s.empty()) continue;
    for (int k = 0, flips = 1 + rng() % 4; k < flips; k++) s[rng() % s.size()] = uint8_t(rng());
    if (rng() % 4 == 0) s.resize(rng() % s.size());
    db::mem_device dev;
    dev.image = o;
    dev.image.resize(((std::max(o.size(), n.size()) + 255) / 256) * 256, 0xFF);
    uint32_t e = db::apply_plan_in_memory(d, &dev);
    failed += e != 0;
    EXPECT_TRUE(e == 0 || (e & 0x80000000u)) << std::hex << e;
  }
  EXPECT_GT(failed, 100);
}

}  // namespace

// ---- compressed sections ---------------------------------------------------------

namespace {

// The plan of a compressed section: its sectors are flash sectors whose
// uncompressed stretches come from the sizes, and every piece reads one
// source stretch; a piece whose source is overwritten first is served by a
// buffer given over whole to that sector.
TEST(CompressedPlan, PiecesStayInsideTheirSourceStretch) {
  using cimg_samples::text;
  using cimg_samples::zlib_at;
  auto side = [](const std::vector<bytes>& parts) {
    db::cimg_side s;
    for (const bytes& p : parts) {
      s.image.insert(s.image.end(), 33, 0x5A);
      db::cimg_chunk c{uint32_t(s.image.size()), p, zlib_at(p, 6)};
      s.image.insert(s.image.end(), c.packed.begin(), c.packed.end());
      s.streams.push_back(c);
    }
    return s;
  };
  bytes a = text(6000, 1), b = text(9000, 2);
  bytes a2 = a, b2 = b;
  std::memcpy(&a2[100], "CHANGED", 7);
  b2.insert(b2.begin() + 4000, a.begin(), a.begin() + 700);
  db::cimg_side o = side({a, b}), n = side({b2, a2});
  db::csection_options opt;
  opt.sector_size = 512;
  db::plan_delta d;
  db::csection_info info;
  std::string err;
  ASSERT_TRUE(db::csection_plan(o, n, opt, &d, &info, &err)) << err;
  ASSERT_GT(info.saved, 0u);

  apply_env env;
  std::vector<uint8_t> arena;
  db::plan_env(d, &env, &arena);
  ASSERT_EQ(build_section_plan(&env, 1), 0u);
  ASSERT_EQ(plan_section_order(&env), 0u);
  const section_plan* pl = &env.plan;
  db::cimg_layout plain_new;
  ASSERT_TRUE(db::cimg_layout_from_streams(n.image, n.streams, nullptr, &plain_new, &err));
  EXPECT_EQ(pl->new_total, plain_new.plain.size()) << "the sizes cover the uncompressed image";
  ASSERT_NE(pl->old_sector_ends, nullptr);
  EXPECT_GT(pl->max_piece, env.sector_sz) << "a flash sector holds more than its size";
  uint32_t whole = 0;
  for (uint32_t i = 0; i < pl->dep_count; i++) {
    const sector_dep& dep = pl->deps[i];
    uint32_t s = pl->order[dep.src_pos];
    uint64_t lo = uint64_t(pl->runs[dep.run].old_pos) + dep.run_off;
    ASSERT_LT(s, pl->old_sectors);
    EXPECT_GE(lo, pl->old_sector_ends[s]);
    EXPECT_LT(lo, pl->old_sector_ends[s + 1]);
    bool overwritten = dep.src_pos <= dep.tgt_pos && dep.tgt_pos < pl->ordered_count;
    EXPECT_EQ(dep.buf_off < -1, overwritten);
    whole += overwritten;
  }
  EXPECT_GT(whole, 0u);
}

// A copy run whose source lies past every source stretch (as a damaged
// plan gives it) fails the plan instead of walking the same piece for ever.
TEST(CompressedPlan, RunPastTheSourceFailsInsteadOfLooping) {
  using cimg_samples::text;
  using cimg_samples::zlib_at;
  auto side = [](const bytes& p) {
    db::cimg_side s;
    s.image.assign(40, 0x5A);
    s.streams.push_back({40, p, zlib_at(p, 6)});
    s.image.insert(s.image.end(), s.streams[0].packed.begin(), s.streams[0].packed.end());
    return s;
  };
  bytes a = text(5000, 3), a2 = a;
  std::memcpy(&a2[2000], "EDITED", 6);
  db::cimg_side o = side(a), n = side(a2);
  db::csection_options opt;
  opt.sector_size = 512;
  db::plan_delta d;
  db::csection_info info;
  std::string err;
  ASSERT_TRUE(db::csection_plan(o, n, opt, &d, &info, &err)) << err;
  for (uint32_t far : {0x7FFFFFFFu, 0xFFFFFF00u}) {
    EXPECT_EXIT(
        {
          alarm(20);  // a walk that never ends dies here
          apply_env env;
          std::vector<uint8_t> arena;
          db::plan_env(d, &env, &arena);
          if (build_section_plan(&env, 1)) _exit(2);
          env.plan.runs[0].old_pos = far;
          _exit(plan_section_order(&env) == MV_ERR_PLAN_DATA ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
