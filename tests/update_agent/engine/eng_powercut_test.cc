// Power cuts during a raw-image update: the flash model stops after N block
// writes (tearing the N-th in half), the update is run again from the start,
// and every run must end with the exact target image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "builder_cimg.h"
#include "eng_cimg_samples.h"
#include "builder_csection.h"
#include "builder_plan.h"
#include "writer/cimg_writer.h"
#include "eng_entry.h"
#include "eng_image_int.h"
#include "eng_port_fake.h"
#include "eng_progress.h"
#include "eng_zimg.h"

namespace {

using db::bytes;

constexpr uint32_t kCut = 0x80007777;

// Flash with its backup store. Every block write counts; once the budget
// is used up the write is torn (first half programmed, rest left erased)
// and everything after fails as if the power were gone.
struct flash_model {
  bytes image;
  bytes backup;
  uint32_t block = 256;
  uint64_t writes = 0;
  uint64_t image_writes = 0;  // of those, to the image
  int64_t cut_at = -1;        // index of the write that is torn; -1 never
  bool dead = false;
  size_t spoil = SIZE_MAX;            // image byte flipped by the first image write
  std::vector<uint32_t> image_addrs;  // of the image writes, in order

  uint32_t write(bytes& store, uint32_t addr, const uint8_t* data) {
    if (dead) return kCut;
    if (uint64_t(addr) + block > store.size()) return 0x80007778;
    if (cut_at >= 0 && int64_t(writes) == cut_at) {
      std::memset(&store[addr], 0xFF, block);
      std::memcpy(&store[addr], data, block / 2);
      dead = true;
      writes++;
      return kCut;
    }
    std::memcpy(&store[addr], data, block);
    writes++;
    image_writes += &store == &image;
    if (&store == &image) image_addrs.push_back(addr);
    if (&store == &image && spoil < image.size()) {
      image[spoil] ^= 1;
      spoil = SIZE_MAX;
    }
    return 0;
  }
  uint32_t read(const bytes& store, uint8_t* buf, uint32_t addr, uint32_t size) const {
    if (dead) return kCut;
    if (uint64_t(addr) + size > store.size()) return 0x80007778;
    std::memcpy(buf, &store[addr], size);
    return 0;
  }
};

flash_model* g_flash;

}  // namespace

// The agent's flash porting functions, over the model. Weak, so that a
// shared stand-in of these takes over when one exists.
__attribute__((weak)) uint32_t MV_ReadSource(ua_device_ops*, uint8_t* buf, uint32_t address,
                                             uint32_t size) {
  return g_flash->read(g_flash->image, buf, address, size);
}
__attribute__((weak)) uint32_t MV_ReadSourceNew(ua_device_ops*, uint8_t* buf, uint32_t address,
                                                uint32_t size) {
  return g_flash->read(g_flash->image, buf, address, size);
}
__attribute__((weak)) uint32_t MV_WriteTarget(ua_device_ops*, uint32_t address, uint8_t* buf) {
  return g_flash->write(g_flash->image, address, buf);
}
__attribute__((weak)) uint32_t MV_GetBlockSize(ua_device_ops*) {
  return g_flash->block;
}
__attribute__((weak)) uint32_t MV_ReadBackupBlock(ua_device_ops*, uint8_t* buf, uint32_t offset,
                                                  uint32_t size) {
  return g_flash->read(g_flash->backup, buf, offset, size);
}
__attribute__((weak)) uint32_t MV_WriteBackupBlock(ua_device_ops*, uint32_t offset, uint8_t* buf) {
  return g_flash->write(g_flash->backup, offset, buf);
}
std::vector<uint32_t> g_percents;
__attribute__((weak)) uint32_t MV_Progress(ua_device_ops*, uint32_t percent) {
  g_percents.push_back(percent);
  return 0;
}

namespace {

bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// An image pair with insertions, deletions, moved blocks and edits.
bytes edited(const bytes& o, uint32_t seed, size_t moves) {
  std::mt19937 rng(seed);
  bytes n = o;
  for (int i = 0; i < 6; i++) {
    size_t at = rng() % n.size();
    bytes ins = random_bytes(1 + rng() % 90, rng());
    n.insert(n.begin() + at, ins.begin(), ins.end());
    size_t del = rng() % (n.size() - 200);
    n.erase(n.begin() + del, n.begin() + del + 1 + rng() % 70);
  }
  for (size_t i = 0; i < moves; i++) {
    size_t len = 300 + rng() % 300, a = rng() % (n.size() - len), b = rng() % (n.size() - len);
    bytes blk(n.begin() + a, n.begin() + a + len);
    std::memcpy(&n[b], blk.data(), len);
  }
  for (int i = 0; i < 20; i++) n[rng() % n.size()] ^= uint8_t(1 + rng() % 255);
  return n;
}

struct rig {
  bytes old_img, new_img, delta;
  uint32_t sector, block, buffers;
  std::vector<uint32_t> backup_addrs;
  flash_model flash;
  std::vector<uint8_t> ram = std::vector<uint8_t>(8u << 20);

  void make(const bytes& o, const bytes& n, uint32_t sector_size, uint32_t block_size,
            uint32_t nbuf, void (*tweak)(db::plan_options*) = nullptr) {
    old_img = o;
    new_img = n;
    sector = sector_size;
    block = block_size;
    db::plan_options opt;
    opt.sector_size = sector;
    opt.num_buffers = nbuf;
    opt.trailer = true;
    if (tweak) tweak(&opt);
    db::plan_delta d;
    std::string err;
    ASSERT_TRUE(db::make_plan_delta(o, n, opt, &d, &err)) << err;
    buffers = d.num_buffers;
    delta = db::raw_image_delta(d);
    reset_flash();
  }
  void reset_flash() {
    size_t room = ((std::max(old_img.size(), new_img.size()) + sector - 1) / sector) * sector;
    flash.image = old_img;
    flash.image.resize(room, 0xFF);
    flash.backup.assign(size_t(buffers) * sector, 0xFF);
    flash.block = block;
    backup_addrs.clear();
    for (uint32_t k = 0; k < buffers * (sector / block); k++) backup_addrs.push_back(k * block);
  }
  uint32_t run(int64_t cut_at) { return run_op(0, cut_at); }
  uint32_t run_op(uint32_t op, int64_t cut_at) {
    fake_port::reset();
    fake_port::delta = delta;
    std::memset(&g_progress, 0, sizeof(g_progress));
    flash.writes = 0;
    flash.image_addrs.clear();
    flash.cut_at = cut_at;
    flash.dead = false;
    g_flash = &flash;
    uint32_t zeros[3] = {0, 0, 0};
    return image_update_main(nullptr, 0, uint32_t(flash.image.size()), ram.data(),
                             uint32_t(ram.size()), nullptr, 0, backup_addrs.data(),
                             uint32_t(backup_addrs.size()), op, 12, zeros);
  }
  // A delta made elsewhere (a compressed section) with its buffer count.
  void use(const bytes& o, const bytes& n, const bytes& d, uint32_t sector_size,
           uint32_t block_size, uint32_t nbuf) {
    old_img = o;
    new_img = n;
    delta = d;
    sector = sector_size;
    block = block_size;
    buffers = nbuf;
    reset_flash();
  }
  bool target_exact() const {
    return std::memcmp(flash.image.data(), new_img.data(), new_img.size()) == 0;
  }
};

TEST(PowerCut, CleanRunRebuildsTargetAndErasesBackup) {
  rig r;
  bytes o = random_bytes(8192, 5);
  r.make(o, edited(o, 9, 2), 512, 256, 2);
  g_percents.clear();
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  EXPECT_TRUE(r.target_exact());
  EXPECT_EQ(r.flash.backup, bytes(r.flash.backup.size(), 0xFF));
  // The final check read the new image back: its range and CRC are named.
  EXPECT_EQ(eng_written_image.valid, 1u);
  EXPECT_EQ(eng_written_image.start, 0u);
  EXPECT_EQ(eng_written_image.size, r.new_img.size());
  EXPECT_EQ(eng_written_image.crc, calc_sig(r.new_img.data(), uint32_t(r.new_img.size()), 0));
  // Progress only grows, up to the end of the update (the installation
  // flow reports the final 100).
  ASSERT_FALSE(g_percents.empty());
  EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
  EXPECT_GE(g_percents.back(), 95u);
  EXPECT_LE(g_percents.back(), 100u);
  // The target is there already: a second run writes nothing but the
  // backup erase.
  uint64_t first = r.flash.writes;
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  EXPECT_TRUE(r.target_exact());
  EXPECT_LT(r.flash.writes, first);
}

TEST(PowerCut, DryRunChecksEverySectorAndWritesNothing) {
  rig r;
  bytes o = random_bytes(8192, 71);
  r.make(o, edited(o, 72, 2), 512, 256, 2);
  ASSERT_EQ(r.run_op(2, -1), 0u) << fake_port::log;
  EXPECT_EQ(r.flash.writes, 0u);
  EXPECT_EQ(bytes(r.flash.image.begin(), r.flash.image.begin() + o.size()), o);
  // A delta whose target signatures do not hold fails the dry run.
  db::plan_options opt;
  opt.sector_size = 512;
  db::plan_delta d;
  std::string err;
  bytes other = r.new_img;
  other[100] ^= 1;
  ASSERT_TRUE(db::make_plan_delta(o, r.new_img, opt, &d, &err));
  db::plan_delta wrong;
  ASSERT_TRUE(db::make_plan_delta(o, other, opt, &wrong, &err));
  d.sub[3] = wrong.sub[3];  // signatures of another target
  d.sub[0] = wrong.sub[0];
  r.delta = db::raw_image_delta(d);
  r.reset_flash();
  EXPECT_NE(r.run_op(2, -1), 0u);
  EXPECT_EQ(r.flash.writes, 0u);
}

// The closing whole-image check takes what this run wrote from the checks
// made before writing, but still reads every sector it did not write: one
// spoilt behind the scout's back is found before the backup is erased.
TEST(PowerCut, SectorSpoiltOutsideTheWritesFailsTheFinalCheck) {
  rig r;
  bytes o = random_bytes(8192, 91);
  bytes n = o;
  n[10] ^= 0x5A;
  r.make(o, n, 512, 256, 2);
  r.flash.spoil = 5000;
  EXPECT_EQ(r.run(-1), 0x8000013Fu) << fake_port::log;
  EXPECT_NE(fake_port::log.find("mismatch after update"), std::string::npos);
  EXPECT_GT(r.flash.image_writes, 0u);
}

// Prepare (operation 5) applies the plain sections and saves their states;
// applying the prepared sections (operation 100) leaves them as they are.
TEST(PowerCut, PrepareThenApplyPreparedSections) {
  rig r;
  bytes o = random_bytes(8192, 81);
  r.make(o, edited(o, 82, 2), 512, 256, 2);
  ASSERT_EQ(r.run_op(5, -1), 0u) << fake_port::log;
  EXPECT_TRUE(r.target_exact());
  uint64_t writes = r.flash.writes;
  EXPECT_GT(writes, 0u);
  ASSERT_EQ(r.run_op(100, -1), 0u) << fake_port::log;
  EXPECT_EQ(r.flash.writes, 0u);
  EXPECT_TRUE(r.target_exact());
}

// Every sector is checked against its signature before it is written, not
// only the first: a wrong byte in the data of the second sector written (its
// delta sealed again) stops the update before that sector reaches flash.
TEST(PowerCut, WrongSecondSectorIsRefusedBeforeItsWrite) {
  rig r;
  bytes o = random_bytes(8 * 512, 121), n = o;
  bytes fresh = random_bytes(2 * 512, 122);  // literal data, one sector each
  std::memcpy(&n[2 * 512], fresh.data(), 512);
  std::memcpy(&n[5 * 512], fresh.data() + 512, 512);
  r.make(o, n, 512, 256, 2);
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  std::vector<uint32_t> sectors;
  for (uint32_t a : r.flash.image_addrs)
    if (std::find(sectors.begin(), sectors.end(), a / 512) == sectors.end())
      sectors.push_back(a / 512);
  ASSERT_EQ(sectors.size(), 2u);
  uint32_t second = sectors[1];
  // Its new bytes, stored as they are in the delta.
  const uint8_t* lit = &n[second * 512 + 100];
  auto at = std::search(r.delta.begin(), r.delta.end(), lit, lit + 64);
  ASSERT_NE(at, r.delta.end());
  at[10] ^= 0x41;
  db::seal_record(r.delta);
  r.reset_flash();
  EXPECT_EQ(r.run(-1), 0x8000013Fu);
  EXPECT_NE(fake_port::log.find("Mismatch in signature"), std::string::npos) << fake_port::log;
  EXPECT_FALSE(r.flash.image_addrs.empty()) << "the first sector was written";
  for (uint32_t a : r.flash.image_addrs) EXPECT_NE(a / 512, second) << "wrong sector written";
  EXPECT_TRUE(std::equal(o.begin() + second * 512, o.begin() + (second + 1) * 512,
                         r.flash.image.begin() + second * 512));
}

// A section whose image is neither the source, nor resumable (two sectors
// in the order hold neither version) is refused before anything is written.
TEST(PowerCut, ImageNeitherSourceNorResumableIsRefused) {
  rig r;
  bytes o = random_bytes(8192, 111);
  r.make(o, edited(o, 112, 1), 512, 256, 2);
  db::plan_options opt;
  opt.sector_size = 512;
  db::plan_delta d;
  std::string err;
  ASSERT_TRUE(db::make_plan_delta(o, r.new_img, opt, &d, &err));
  ASSERT_GE(d.order.size(), 6u);
  r.reset_flash();
  for (size_t i = 0; i < 3; i++)
    std::memcpy(&r.flash.image[d.order[i] * 512], &r.new_img[d.order[i] * 512], 512);
  for (size_t i = 3; i < 5; i++) std::memset(&r.flash.image[d.order[i] * 512], 0x33, 512);
  EXPECT_EQ(r.run(-1), 0x8000000Eu);
  EXPECT_EQ(r.flash.writes, 0u);
  // With one sector in between the update would resume there from its saved
  // buffer sectors; these were never written, so the rebuilt sector fails
  // its signature and nothing is written either.
  std::memcpy(&r.flash.image[d.order[4] * 512], &o[d.order[4] * 512], 512);
  EXPECT_EQ(r.run(-1), 0x8000013Fu);
  EXPECT_EQ(r.flash.writes, 0u);
}

// Damaged headers, prologues and stream tables, sealed again so that they
// pass the delta signature: every run ends in a result code, never out of
// bounds (the sanitizers watch).
TEST(PowerCut, DamagedSealedDeltasFailCleanly) {
  rig r;
  bytes o = random_bytes(4096, 131);
  r.make(o, edited(o, 132, 1), 512, 256, 2);
  const bytes good = r.delta;
  std::mt19937 rng(7);
  for (int round = 0; round < 500; round++) {
    bytes d = good;
    size_t span = 104 + 25;
    for (int k = 0, flips = 1 + rng() % 3; k < flips; k++) {
      size_t at = 24 + rng() % (span - 24);
      d[at] = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
    }
    db::seal_record(d);
    r.delta = d;
    r.reset_flash();
    uint32_t e = r.run(-1);
    EXPECT_TRUE(e == 0 || (e & 0x80000000u)) << std::hex << e;
  }
}

// Bytes excluded from the signatures (a per-device serial number) may differ
// on the device: the update still applies and leaves them as they are.
TEST(SigExclusions, DeviceBytesInAnExcludedRangeDoNotStopTheUpdate) {
  rig r;
  bytes o = random_bytes(8192, 141);
  bytes n = edited(o, 142, 1);
  std::memcpy(n.data(), o.data(), 0x200);
  n[0x20] ^= 1;  // the serial's sector changes around it
  r.old_img = o;
  r.new_img = n;
  r.sector = 512;
  r.block = 256;
  for (bool excluded : {false, true}) {
    db::plan_options opt;
    opt.sector_size = 512;
    if (excluded) opt.exclusions = {{0x100, 0x100, 16}};
    db::plan_delta d;
    std::string err;
    ASSERT_TRUE(db::make_plan_delta(o, n, opt, &d, &err)) << err;
    r.buffers = d.num_buffers;
    r.delta = db::raw_image_delta(d);
    r.reset_flash();
    for (int i = 0; i < 16; i++) r.flash.image[0x100 + i] = uint8_t(0xA0 + i);
    uint32_t e = r.run(-1);
    if (!excluded) {
      EXPECT_NE(e, 0u) << "without the exclusion the device is not the source";
      continue;
    }
    ASSERT_EQ(e, 0u) << fake_port::log;
    EXPECT_EQ(eng_written_image.valid, 0u) << "its check was no plain CRC of the image";
  }
  bytes want = n;
  for (int i = 0; i < 16; i++) want[0x100 + i] = uint8_t(0xA0 + i);
  EXPECT_EQ(bytes(r.flash.image.begin(), r.flash.image.begin() + n.size()), want);
}

TEST(SigExclusions, ExcludedBytesLeaveTheSignature) {
  bytes buf = random_bytes(0x1000, 121);
  auto crc_of = [&](std::initializer_list<std::pair<uint32_t, uint32_t>> keep) {
    uint32_t c = 0;
    for (auto [a, n] : keep) c = calc_sig(buf.data() + a, n, c);
    return c;
  };
  struct row_case {
    const char* name;
    std::vector<uint32_t> rows;  // {old, new, length} ...
    uint32_t expect;
  };
  const row_case cases[] = {
      {"none", {}, crc_of({{0, 0x1000}})},
      {"four bytes at 0x10", {0, 0x10, 4}, crc_of({{0, 0x10}, {0x14, 0x1000 - 0x14}})},
      {"row ending at the range start", {0, 0, 0}, crc_of({{0, 0x1000}})},
      {"row for the old side only", {0x10, 0xFFFFFFFF, 4}, crc_of({{0, 0x1000}})},
      {"two rows", {0, 0x10, 4, 0, 0xFF0, 0x20}, crc_of({{0, 0x10}, {0x14, 0xFF0 - 0x14}})},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> t = c.rows;
    t.insert(t.end(), {0x7FFFFFFF, 0x7FFFFFFF, 0});
    EXPECT_EQ(calc_sig_new_excluding(t.data(), buf.data(), 0, 0x1000, 0), c.expect);
    EXPECT_EQ(new_side_excludes_nothing(t.data()), c.expect == crc_of({{0, 0x1000}}));
  }
}

// Cuts every write and erase of the update of `r`, and every resume again
// at each of its own writes; each run must end with the exact target.
void cut_everywhere(rig& r, bool cut_resumes = true) {
  r.reset_flash();
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  uint64_t total = r.flash.writes;
  ASSERT_GT(total, 20u);
  for (uint64_t c = 0; c < total; c++) {
    r.reset_flash();
    ASSERT_EQ(r.run(int64_t(c)), kCut);
    bytes image_after_cut = r.flash.image, backup_after_cut = r.flash.backup;
    // Resume without a further cut.
    ASSERT_EQ(r.run(-1), 0u) << "cut at " << c << "\n" << fake_port::log;
    ASSERT_TRUE(r.target_exact()) << "cut at " << c;
    uint64_t resume_writes = cut_resumes ? r.flash.writes : 0;
    for (uint64_t c2 = 0; c2 < resume_writes; c2++) {
      r.flash.image = image_after_cut;
      r.flash.backup = backup_after_cut;
      ASSERT_EQ(r.run(int64_t(c2)), kCut);
      ASSERT_EQ(r.run(-1), 0u) << "cut at " << c << " then " << c2 << "\n" << fake_port::log;
      ASSERT_TRUE(r.target_exact()) << "cut at " << c << " then " << c2;
    }
  }
}

TEST(PowerCut, EveryWriteCutAndEveryResumeCutAgain) {
  rig r;
  bytes o = random_bytes(16384, 21);
  r.make(o, edited(o, 4, 1), 512, 256, 2);
  cut_everywhere(r);
}

// IFS mode: the buffer area is saved once as parity; a cut anywhere is
// resumed by decoding the written sectors back to their source.
TEST(PowerCut, IfsEveryWriteCutAndEveryResumeCutAgain) {
  rig r;
  bytes o = random_bytes(8192, 23);
  r.make(o, edited(o, 6, 3), 512, 256, 1, [](db::plan_options* opt) {
    opt->ifs = true;
    opt->keep_backward = true;
  });
  cut_everywhere(r);
}

// A delta with alternatives (flags2 bit 0x4) whose pointer words, moved by
// an insertion, are predicted by the data-word filter.
TEST(PowerCut, AlternativesEveryWriteCutAndEveryResumeCutAgain) {
  const uint32_t base = 0x40000000;
  auto image = [&](uint32_t shift) {
    bytes b = random_bytes(shift, 3);
    for (uint32_t i = 0; i < 700; i++) {
      uint32_t v[3] = {base + shift + ((i * 613) % 700) * 12, i * 2654435761u, ~i * 40503u};
      for (uint32_t x : v)
        for (int k = 0; k < 4; k++) b.push_back(uint8_t(x >> (8 * k)));
    }
    return b;
  };
  // In place with buffer sectors, then in IFS mode, where a resume runs the
  // filter backwards over the sectors already written.
  for (bool ifs : {false, true}) {
    SCOPED_TRACE(ifs ? "ifs" : "buffers");
    rig r;
    r.make(image(0), image(40), 512, 256, 2, [](db::plan_options* opt) {
      opt->alternatives = true;
      opt->filters = {{0, 0}};
      opt->from_list = {{0x40000000, 0x40010000, 0xC0000000}};
      opt->to_list = {{0, 0x10000, 0xC0000000}};
    });
    if (ifs)
      r.make(image(0), image(40), 512, 256, 2, [](db::plan_options* opt) {
        opt->alternatives = true;
        opt->ifs = true;
        opt->keep_backward = true;
        opt->filters = {{0, 0}};
        opt->from_list = {{0x40000000, 0x40010000, 0xC0000000}};
        opt->to_list = {{0, 0x10000, 0xC0000000}};
      });
    cut_everywhere(r);
  }
}

// Buffer sectors given over whole to the source sector they save.
TEST(PowerCut, WholeBufferSpansEveryWriteCut) {
  rig r;
  bytes o = random_bytes(8192, 25);
  r.make(o, edited(o, 8, 2), 512, 256, 2, [](db::plan_options* opt) { opt->whole_spans = true; });
  cut_everywhere(r);
}

// Two sections, each in place over its own stretch; cuts in either one.
TEST(PowerCut, EveryWriteCutInATwoSectionDelta) {
  rig r;
  const uint32_t half = 4096;
  bytes o = random_bytes(2 * half, 51);
  bytes n = o;
  for (uint32_t base : {0u, half}) {
    bytes part(o.begin() + base, o.begin() + base + half);
    bytes moved = edited(part, 52 + base, 2);
    moved.resize(half);
    std::memcpy(&n[base], moved.data(), half);
  }
  r.old_img = o;
  r.new_img = n;
  r.sector = 512;
  r.block = 256;
  std::vector<db::image_section> secs;
  for (uint32_t base : {0u, half}) {
    db::plan_options opt;
    opt.sector_size = r.sector;
    opt.num_buffers = 2;
    opt.trailer = true;
    db::image_section s;
    std::string err;
    ASSERT_TRUE(db::make_plan_delta(bytes(o.begin() + base, o.begin() + base + half),
                                    bytes(n.begin() + base, n.begin() + base + half), opt, &s.delta,
                                    &err))
        << err;
    s.old_offset = s.new_offset = base;
    secs.push_back(s);
  }
  r.buffers = std::max(secs[0].delta.num_buffers, secs[1].delta.num_buffers);
  r.delta = db::raw_image_delta_sections(secs);
  // The extents query reads both section headers.
  uint32_t ext[2 * 5] = {};
  fake_port::reset();
  fake_port::delta = r.delta;
  ASSERT_EQ(section_extents(nullptr, 2, ext, r.ram.data(), uint32_t(r.ram.size())), 2u);
  EXPECT_EQ(ext[5], half);
  EXPECT_EQ(ext[6], half);
  EXPECT_EQ(ext[7], half);
  EXPECT_EQ(section_extents(nullptr, 1, ext, r.ram.data(), uint32_t(r.ram.size())), uint32_t(-2));
  r.reset_flash();
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  ASSERT_TRUE(r.target_exact());
  cut_everywhere(r);
}

// An LZMA-coded delta expanded to plain sub-streams lands sector by sector
// at its own output positions and still applies.
TEST(PowerCut, ExpandedDeltaIsPlainAndApplies) {
  rig r;
  bytes o = random_bytes(8192, 61);
  r.make(o, edited(o, 62, 1), 512, 256, 2);
  db::plan_options opt;
  opt.sector_size = 512;
  db::plan_delta d;
  std::string err;
  ASSERT_TRUE(db::make_plan_delta(o, r.new_img, opt, &d, &err)) << err;
  bytes packed = db::raw_image_delta(d, 0, 1);
  bytes plain = db::raw_image_delta(d, 0, 0);
  flash_model out;
  out.block = 256;
  out.image.assign(plain.size() + 4096, 0xEE);
  fake_port::reset();
  fake_port::delta = packed;
  g_flash = &out;
  ASSERT_EQ(expand_delta(nullptr, r.ram.data(), uint32_t(r.ram.size())), 0u) << fake_port::log;
  EXPECT_EQ(bytes(out.image.begin(), out.image.begin() + plain.size()), plain);
  r.delta = bytes(out.image.begin(), out.image.begin() + plain.size());
  r.reset_flash();
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  EXPECT_TRUE(r.target_exact());
}

// Literal data is read as a stream: plain, larger than the RAM window; and
// LZMA-coded, whose decoder needs its dictionary in the window. A cut run
// still resumes.
TEST(PowerCut, LiteralDataIsStreamed) {
  for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(mode));
    rig r;
    bytes o = random_bytes(2 << 20, 91);
    bytes n = random_bytes(2 << 20, 92);
    r.make(o, n, 4096, 2048, 2);
    db::plan_options opt;
    opt.sector_size = 4096;
    db::plan_delta d;
    std::string err;
    ASSERT_TRUE(db::make_plan_delta(o, n, opt, &d, &err)) << err;
    r.delta = db::raw_image_delta(d, 0, mode);
    r.ram.assign(mode == 0 ? 1u << 20 : 6u << 20, 0);
    ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
    ASSERT_TRUE(r.target_exact());
    uint64_t total = r.flash.writes;
    r.reset_flash();
    ASSERT_EQ(r.run(int64_t(total / 2)), kCut);
    ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
    ASSERT_TRUE(r.target_exact());
  }
}

TEST(PowerCut, SampledCutsOnLargerImage) {
  // Plain buffers, then the IFS buffer area with pieces waiting over steps.
  for (bool ifs : {false, true}) {
    SCOPED_TRACE(ifs ? "ifs" : "plain");
    rig r;
    bytes o = random_bytes(1 << 20, 77);
    void (*tweak)(db::plan_options*) = nullptr;
    if (ifs)
      tweak = [](db::plan_options* opt) {
        opt->ifs = true;
        opt->keep_backward = true;
      };
    r.make(o, edited(o, 78, 6), 4096, 2048, 2, tweak);
    ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
    uint64_t total = r.flash.writes;
    std::mt19937 rng(3);
    for (int i = 0; i < 40; i++) {
      uint64_t c = rng() % total;
      r.reset_flash();
      ASSERT_EQ(r.run(int64_t(c)), kCut);
      ASSERT_EQ(r.run(-1), 0u) << "cut at " << c << "\n" << fake_port::log;
      ASSERT_TRUE(r.target_exact()) << "cut at " << c;
    }
  }
}

// Resume positions beyond 65535 half steps: a section of more than 32767
// ordered sectors, cut late.
TEST(PowerCut, ResumeBeyondSixteenBitPositions) {
  rig r;
  bytes o = random_bytes(40000 * 16, 13);
  bytes n = o;
  for (size_t i = 0; i < n.size(); i += 16) n[i + 3] ^= 0xA5;
  r.make(o, n, 16, 16, 1);
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  uint64_t total = r.flash.writes;
  for (uint64_t c : {total - 7, total - 40000 / 2 + 1}) {
    r.reset_flash();
    ASSERT_EQ(r.run(int64_t(c)), kCut);
    ASSERT_EQ(r.run(-1), 0u) << "cut at " << c << "\n" << fake_port::log;
    ASSERT_TRUE(r.target_exact()) << "cut at " << c;
  }
}

// Run-list deltas with whole-image checksums: the new image goes to its own
// region, so a cut run is simply run again.
struct runlist_rig {
  bytes old_img, new_img, delta;
  uint32_t new_off = 0x20000, sector = 0x1000;
  flash_model flash;
  std::vector<uint8_t> ram = std::vector<uint8_t>(8u << 20);

  void make(const std::vector<db::runlist_part>& parts) {
    std::string err;
    ASSERT_TRUE(db::runlist_delta(old_img, new_img, 0, new_off, sector, parts, &delta, &err))
        << err;
    flash.image.assign(new_off + ((new_img.size() + sector - 1) / sector) * sector, 0xEE);
    std::memcpy(flash.image.data(), old_img.data(), old_img.size());
    flash.block = 0x800;
  }
  uint32_t run(uint32_t op, int64_t cut_at = -1) {
    fake_port::reset();
    fake_port::delta = delta;
    std::memset(&g_progress, 0, sizeof(g_progress));
    flash.writes = 0;
    flash.cut_at = cut_at;
    flash.dead = false;
    g_flash = &flash;
    uint32_t zeros[3] = {0, 0, 0};
    return image_update_main(nullptr, 0, uint32_t(flash.image.size()), ram.data(),
                             uint32_t(ram.size()), nullptr, 0, nullptr, 0, op, 12, zeros);
  }
  bytes target() const {
    return bytes(flash.image.begin() + new_off, flash.image.begin() + new_off + new_img.size());
  }
};

TEST(RunList, KeepEmbedInsertRebuildAndVerify) {
  runlist_rig r;
  r.old_img = random_bytes(0x9000, 31);
  r.new_img = r.old_img;
  for (uint32_t i = 0x3000; i < 0x7000; i += 97) r.new_img[i] ^= 0x3C;
  bytes tail = random_bytes(0x1234, 32);
  r.new_img.insert(r.new_img.end(), tail.begin(), tail.end());
  // 0x2400 kept bytes: two whole sectors from the old image and 0x400
  // bytes left in the write buffer for the next run.
  r.make({{db::runlist_part::KEEP, 0x2400, 0},
          {db::runlist_part::EMBED, 0x9000 - 0x2400, 0x2400, 0x9000 - 0x2400},
          {db::runlist_part::INSERT, 0x1234}});
  EXPECT_EQ(r.run(101), 0u) << fake_port::log;
  EXPECT_EQ(r.flash.writes, 0u);
  EXPECT_EQ(r.run(6), 0x8000013Fu) << "the target region does not hold the new image yet";
  ASSERT_EQ(r.run(0), 0u) << fake_port::log;
  EXPECT_EQ(r.target(), r.new_img);
  EXPECT_EQ(eng_written_image.valid, 1u) << "the final check read the new image back";
  EXPECT_EQ(eng_written_image.start, r.new_off);
  EXPECT_EQ(eng_written_image.size, r.new_img.size());
  EXPECT_EQ(eng_written_image.crc, calc_sig(r.new_img.data(), uint32_t(r.new_img.size()), 0));
  EXPECT_EQ(r.run(6), 0u) << fake_port::log;
  EXPECT_EQ(r.flash.writes, 0u);
  // A foreign source is refused before anything is written.
  r.flash.image[5] ^= 1;
  EXPECT_EQ(r.run(0), 0x8000013Eu);
  EXPECT_EQ(r.flash.writes, 0u);
}

TEST(RunList, EveryWriteCutThenRunAgain) {
  runlist_rig r;
  r.old_img = random_bytes(0x6000, 41);
  bytes rest = edited(bytes(r.old_img.begin() + 0x1800, r.old_img.end()), 42, 2);
  rest.resize(0x5000);
  r.new_img.assign(r.old_img.begin(), r.old_img.begin() + 0x1800);
  r.new_img.insert(r.new_img.end(), rest.begin(), rest.end());
  r.make({{db::runlist_part::KEEP, 0x1800, 0},
          {db::runlist_part::EMBED, 0x6800 - 0x1800, 0x1800, 0x6000 - 0x1800}});
  ASSERT_EQ(r.run(0), 0u) << fake_port::log;
  ASSERT_EQ(r.target(), r.new_img);
  uint64_t total = r.flash.writes;
  for (uint64_t c = 0; c < total; c++) {
    std::fill(r.flash.image.begin() + r.new_off, r.flash.image.end(), 0xEE);
    ASSERT_EQ(r.run(0, int64_t(c)), kCut);
    ASSERT_EQ(r.run(0), 0u) << "cut at " << c << "\n" << fake_port::log;
    ASSERT_EQ(r.target(), r.new_img) << "cut at " << c;
  }
}

// A run list whose embedded section is a compressed image (a zlib stream,
// or an archive's raw deflate member made as one sector): rebuilt through
// its uncompressed form between kept and inserted bytes, also after a cut.
TEST(RunList, EmbeddedCompressedSectionsRebuildExactly) {
  auto raw_deflate = [](const bytes& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    bytes out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  struct embed_case {
    const char* name;
    uint32_t comp_type;
    uint16_t kind;
    bool zlib;
  } cases[] = {{"zlib stream", 4, 6 | 0x600 | 0x1000, true},
               {"archive member", 11, 6 | 0x600, false}};
  for (const embed_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes a = cimg_samples::text(60000, 51), b = a;
    std::memcpy(&b[30000], "a changed line of the new version", 33);
    bytes pa = c.zlib ? cimg_samples::zlib_at(a, 6) : raw_deflate(a);
    bytes pb = c.zlib ? cimg_samples::zlib_at(b, 6) : raw_deflate(b);
    runlist_rig r;
    bytes head = random_bytes(0x1000, 52), tail = random_bytes(0x321, 53);
    r.old_img = head;
    r.old_img.insert(r.old_img.end(), pa.begin(), pa.end());
    r.new_img = head;
    r.new_img.insert(r.new_img.end(), pb.begin(), pb.end());
    r.new_img.insert(r.new_img.end(), tail.begin(), tail.end());
    db::runlist_part embed{db::runlist_part::EMBED, uint32_t(pb.size()), 0x1000,
                           uint32_t(pa.size())};
    embed.comp_type = c.comp_type;
    embed.kind_word = c.kind;
    embed.old_streams = {{0, a, pa}};
    embed.new_streams = {{0, b, pb}};
    r.make({{db::runlist_part::KEEP, 0x1000, 0}, embed, {db::runlist_part::INSERT, 0x321}});
    if (HasFatalFailure()) return;
    EXPECT_LT(r.delta.size(), pb.size() / 2) << "the delta carries the change only";
    ASSERT_EQ(r.run(0), 0u) << fake_port::log;
    EXPECT_EQ(r.target(), r.new_img);
    uint64_t total = r.flash.writes;
    r.flash.image.assign(r.flash.image.size(), 0xEE);
    std::memcpy(r.flash.image.data(), r.old_img.data(), r.old_img.size());
    ASSERT_EQ(r.run(0, int64_t(total / 2)), kCut);
    ASSERT_EQ(r.run(0), 0u) << fake_port::log;
    EXPECT_EQ(r.target(), r.new_img);
  }
}

// A run list after an image update must not use that update's section
// states: they lie in its window, here gone (the sanitizer watches), in the
// agent reused for this call.
TEST(RunList, EmbeddedSectionAfterAnImageUpdateFindsNoStaleState) {
  {
    rig first;
    bytes o = random_bytes(8192, 61);
    first.make(o, edited(o, 62, 2), 512, 256, 2);
    ASSERT_EQ(first.run(-1), 0u) << fake_port::log;
    ASSERT_TRUE(first.target_exact());
  }
  bytes a = cimg_samples::text(60000, 63), b = a;
  std::memcpy(&b[20000], "another changed line", 20);
  bytes pa = cimg_samples::zlib_at(a, 6), pb = cimg_samples::zlib_at(b, 6);
  runlist_rig r;
  bytes head = random_bytes(0x1000, 64);
  r.old_img = head;
  r.old_img.insert(r.old_img.end(), pa.begin(), pa.end());
  r.new_img = head;
  r.new_img.insert(r.new_img.end(), pb.begin(), pb.end());
  db::runlist_part embed{db::runlist_part::EMBED, uint32_t(pb.size()), 0x1000, uint32_t(pa.size())};
  embed.comp_type = 4;
  embed.kind_word = 6 | 0x600 | 0x1000;
  embed.old_streams = {{0, a, pa}};
  embed.new_streams = {{0, b, pb}};
  r.make({{db::runlist_part::KEEP, 0x1000, 0}, embed});
  if (HasFatalFailure()) return;
  ASSERT_EQ(r.run(0), 0u) << fake_port::log;
  EXPECT_EQ(r.target(), r.new_img);
}

// ---- compressed images ---------------------------------------------------------

using cimg_samples::text;
using cimg_samples::zlib_at;

// An image of zlib streams at `level` between stretches stored as they are.
db::cimg_side zlib_image(const std::vector<bytes>& parts, int level, uint32_t seed) {
  db::cimg_side s;
  for (size_t i = 0; i < parts.size(); i++) {
    bytes head = random_bytes(7 + 13 * i, seed + uint32_t(i));
    s.image.insert(s.image.end(), head.begin(), head.end());
    db::cimg_chunk c{uint32_t(s.image.size()), parts[i], zlib_at(parts[i], level)};
    s.image.insert(s.image.end(), c.packed.begin(), c.packed.end());
    s.streams.push_back(c);
  }
  bytes tail = random_bytes(21, seed + 99);
  s.image.insert(s.image.end(), tail.begin(), tail.end());
  return s;
}

// The text of `t` edited: a few words replaced, a stretch inserted.
bytes edit_text(bytes t, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 4; i++) {
    size_t at = rng() % (t.size() - 8);
    std::memcpy(&t[at], "UPDATED!", 8);
  }
  bytes ins = text(200 + rng() % 300, seed * 7);
  t.insert(t.begin() + rng() % t.size(), ins.begin(), ins.end());
  return t;
}

struct cimage_pair {
  db::cimg_side old_side, new_side;
  bytes delta;
  db::csection_info info;
};

void make_zlib_pair(cimage_pair* p, uint32_t sector, int level, bool pack = true) {
  std::vector<bytes> a = {text(3000, 1), text(9000, 2), text(2500, 3)};
  std::vector<bytes> b = {a[0], edit_text(a[1], 5), edit_text(a[2], 6)};
  p->old_side = zlib_image(a, level, 40);
  p->new_side = zlib_image(b, level, 40);
  db::csection_options o;
  o.sector_size = sector;
  o.comp_type = 4;
  o.kind = uint16_t(6 | (level << 8) | 0x1000);
  o.pack_streams = pack;
  std::string err;
  ASSERT_TRUE(db::csection_delta(p->old_side, p->new_side, o, &p->delta, &p->info, &err)) << err;
}

TEST(CompressedImage, ZlibStreamsRebuiltByteExactInPlace) {
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    cimage_pair p;
    make_zlib_pair(&p, 512, level);
    rig r;
    r.use(p.old_side.image, p.new_side.image, p.delta, 512, 256, p.info.buffers);
    ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
    EXPECT_TRUE(r.target_exact());
    EXPECT_GT(p.info.saved, 0u) << "some source sectors are read after they are rewritten";
    // Run again on the target: nothing to write but the backup erase.
    uint64_t first = r.flash.writes;
    ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
    EXPECT_TRUE(r.target_exact());
    EXPECT_LT(r.flash.writes, first);
  }
}

// Every sector is in the order (the compressor is carried through them):
// the unchanged ones are made and checked but not written again.
TEST(CompressedImage, UnchangedSectorsInTheOrderAreNotWritten) {
  cimage_pair p;
  make_zlib_pair(&p, 512, 6, true);
  rig r;
  r.use(p.old_side.image, p.new_side.image, p.delta, 512, 256, p.info.buffers);
  r.flash.image_writes = 0;
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  EXPECT_TRUE(r.target_exact());
  uint32_t sectors = uint32_t((p.new_side.image.size() + 511) / 512), changed = 0;
  for (uint32_t h = 0; h < sectors; h++) {
    size_t a = size_t(h) * 512, z = std::min(p.new_side.image.size(), a + 512);
    changed += z > p.old_side.image.size() ||
               !std::equal(p.new_side.image.begin() + a, p.new_side.image.begin() + z,
                           p.old_side.image.begin() + a);
  }
  EXPECT_EQ(p.info.ordered, sectors);
  ASSERT_LT(changed, sectors) << "some sectors are the same in both images";
  EXPECT_EQ(r.flash.image_writes, changed * (512 / 256)) << "two flash blocks a sector";
}

// Images compressed at another level than the builder's default: the level
// found from the new image needs no fix-up rows, so the delta stays small;
// the default level's rows carry whole streams.
TEST(CompressedImage, LevelFoundFromTheImageKeepsTheDeltaSmall) {
  for (int level : {1, 9}) {
    SCOPED_TRACE(level);
    cimage_pair p;
    make_zlib_pair(&p, 512, level);
    EXPECT_EQ(db::csection_best_level(p.new_side.streams, 0x1000), uint32_t(level));
    EXPECT_EQ(p.info.rows, 0u);
    db::csection_options o;
    o.sector_size = 512;
    db::csection_info info;
    bytes at_default;
    std::string err;
    ASSERT_TRUE(db::csection_delta(p.old_side, p.new_side, o, &at_default, &info, &err)) << err;
    EXPECT_GT(info.rows, 0u);
    EXPECT_LT(p.delta.size() * 2, at_default.size());
    rig r;
    r.use(p.old_side.image, p.new_side.image, p.delta, 512, 256, p.info.buffers);
    ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
    EXPECT_TRUE(r.target_exact());
  }
}

// Two compressed sections, one with fix-up rows and one without: applied
// in one run, and prepared (operation 5) then applied (operation 100),
// each section with its own maps and fix-up table.
TEST(CompressedImage, TwoSectionsPreparedThenApplied) {
  const uint32_t sector = 512;
  cimage_pair a, b;
  make_zlib_pair(&a, sector, 6);
  make_zlib_pair(&b, sector, 1);
  db::csection_options o;
  o.sector_size = sector;
  o.comp_type = 4;
  std::string err;
  db::image_section sa, sb;
  db::csection_info ia, ib;
  ASSERT_TRUE(db::csection_plan(a.old_side, a.new_side, o, &sa.delta, &ia, &err)) << err;
  o.kind = uint16_t(6 | 0x900 | 0x1000);  // level 9 for level-1 streams: rows needed
  ASSERT_TRUE(db::csection_plan(b.old_side, b.new_side, o, &sb.delta, &ib, &err)) << err;
  ASSERT_EQ(ia.rows, 0u);
  ASSERT_GT(ib.rows, 0u);
  size_t longer = std::max(a.old_side.image.size(), a.new_side.image.size());
  uint32_t half = uint32_t((longer + sector - 1) / sector * sector);
  bytes o_img = a.old_side.image, n_img = a.new_side.image;
  o_img.resize(half, 0x5A);
  n_img.resize(half, 0x5A);
  o_img.insert(o_img.end(), b.old_side.image.begin(), b.old_side.image.end());
  n_img.insert(n_img.end(), b.new_side.image.begin(), b.new_side.image.end());
  sb.old_offset = sb.new_offset = half;
  rig r;
  r.use(o_img, n_img, db::raw_image_delta_sections({sa, sb}), sector, 256,
        std::max(ia.buffers, ib.buffers));
  // The bytes after a section's end in its last sector are not its own.
  auto both_exact = [&] {
    const bytes& f = r.flash.image;
    return std::equal(n_img.begin(), n_img.begin() + long(a.new_side.image.size()), f.begin()) &&
           std::equal(n_img.begin() + half, n_img.end(), f.begin() + half);
  };
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  EXPECT_TRUE(both_exact());
  r.reset_flash();
  ASSERT_EQ(r.run_op(5, -1), 0u) << fake_port::log;
  EXPECT_EQ(r.flash.writes, 0u) << "compressed sections wait for operation 100";
  ASSERT_EQ(r.run_op(100, -1), 0u) << fake_port::log;
  EXPECT_TRUE(both_exact());
  // A cut while the prepared sections are applied: an ordinary run resumes.
  uint64_t total = r.flash.writes;
  for (uint64_t c = 0; c < total; c += 3) {
    r.reset_flash();
    ASSERT_EQ(r.run_op(5, -1), 0u) << fake_port::log;
    ASSERT_EQ(r.run_op(100, int64_t(c)), kCut);
    ASSERT_EQ(r.run(-1), 0u) << "cut at " << c << "\n" << fake_port::log;
    ASSERT_TRUE(both_exact()) << "cut at " << c;
  }
}

// A cut at every write of a small compressed update, and again at every
// write of each resume.
TEST(CompressedImage, ZlibStreamsEveryWriteCutAndEveryResumeCutAgain) {
  cimage_pair p;
  make_zlib_pair(&p, 1024, 6);
  rig r;
  r.use(p.old_side.image, p.new_side.image, p.delta, 1024, 256, p.info.buffers);
  RecordProperty("ordered", int(p.info.ordered));
  RecordProperty("buffers", int(p.info.buffers));
  cut_everywhere(r);
}

// An update that reads little back: the new image is new random bytes but
// for two stretches of the old second stream. One is read back from a
// sector already overwritten (a buffered stretch); the other is read ahead
// from the sector after the one being overwritten, in the middle of the
// stream whose start lies there, so it comes from a restart record the
// engine keeps in its buffer sector, also after a cut. The old first
// stream is sized so that the second ends just past that sector's start,
// which keeps the record small.
struct readback_case {
  static constexpr uint32_t ss = 2048;
  std::vector<bytes> a = {{}, text(9000, 2), text(2500, 3)};
  db::cimg_side old_side, new_side;
  uint32_t ahead_at = 0, back_at = 0;  // where the two stretches go in the new streams

  readback_case() {
    for (size_t n = 10000; n < 16000; n += 25) {
      a[0] = text(n, 1);
      old_side = zlib_image(a, 6, 40);
      const db::cimg_chunk& b = old_side.streams[1];
      uint32_t end = b.offset + uint32_t(b.packed.size());
      if (b.offset > ss && end >= 2 * ss + 60 && end <= 2 * ss + 160) break;
    }
    bytes s1 = random_bytes(2300, 77), s2 = random_bytes(1500, 78);
    ahead_at = uint32_t(s1.size());
    back_at = uint32_t(s2.size());
    s1.insert(s1.end(), a[1].end() - 250, a[1].end());
    s2.insert(s2.end(), a[1].begin() + 100, a[1].begin() + 300);
    new_side = zlib_image({s1, s2, random_bytes(900, 79)}, 6, 40);
  }
};

TEST(CompressedImage, BufferedSpanWithRecordsInTheBufferEveryWriteCut) {
  readback_case c;
  const db::cimg_chunk& b = c.old_side.streams[1];
  ASSERT_LE(b.offset + b.packed.size(), 2 * c.ss + 160);
  db::csection_options o;
  o.sector_size = c.ss;
  o.buffered_span = true;
  cimage_pair p;
  std::string err;
  ASSERT_TRUE(db::csection_delta(c.old_side, c.new_side, o, &p.delta, &p.info, &err)) << err;
  EXPECT_EQ(p.info.buffers, 1u);
  EXPECT_EQ(p.info.records, 0u) << "the delta carries no source records";
  rig r;
  r.use(c.old_side.image, c.new_side.image, p.delta, c.ss, 256, 1);
  cut_everywhere(r);

  // More than one buffer sector of bytes read back is refused, and so are
  // bytes that fit alone but leave no room for the record.
  db::cimg_side swapped = zlib_image({c.a[1], c.a[0]}, 6, 40);
  EXPECT_FALSE(db::csection_delta(c.old_side, swapped, o, &p.delta, &p.info, &err));
  EXPECT_NE(err.find("do not fit"), std::string::npos) << err;
  bytes s1(c.new_side.streams[0].plain), s2 = random_bytes(1500, 78);
  s2.insert(s2.end(), c.a[1].begin() + 100, c.a[1].begin() + 1900);
  db::cimg_side crowded = zlib_image({s1, s2, random_bytes(900, 79)}, 6, 40);
  err.clear();
  // Made anyway, such a delta fails after a cut: the record was not kept.
  EXPECT_FALSE(db::csection_delta(c.old_side, crowded, o, &p.delta, &p.info, &err));
  EXPECT_NE(err.find("restart records"), std::string::npos) << err;
}

cw::image writer_image(const db::cimg_side& s) {
  cw::image w{s.image, {}, {}};
  for (const db::cimg_chunk& c : s.streams) w.streams.push_back({c.offset, c.packed, c.plain});
  return w;
}

// The same update made by the tests' own writer, which shares no code with
// the builder or the engine: the engine applies it byte-exact after every
// cut, with one span over the whole update or a span begun at every step
// (each step's records then replace the last step's in the buffer).
TEST(CompressedImage, OwnWriterDeltaWithBufferedBytesEveryWriteCut) {
  readback_case c;
  cw::image o = writer_image(c.old_side), n = writer_image(c.new_side);
  uint32_t b1 = cw::plain_offset(o, 1);
  std::vector<cw::copy> copies = {
      {b1 + uint32_t(c.a[1].size()) - 250, cw::plain_offset(n, 0) + c.ahead_at, 250},
      {b1 + 100, cw::plain_offset(n, 1) + c.back_at, 200}};
  for (bool per_step : {false, true}) {
    SCOPED_TRACE(per_step ? "a span per step" : "one span");
    cw::options opt;
    opt.sector_size = c.ss;
    opt.span_per_step = per_step;
    bytes delta = cw::compressed_delta(o, n, copies, opt);
    ASSERT_FALSE(delta.empty());
    rig r;
    r.use(o.data, n.data, delta, c.ss, 256, 1);
    cut_everywhere(r);
  }
}

// Target sectors written from the last to the first, the delta carrying
// restart records of the target sectors that begin inside the stream: a
// sector already written is inflated back from its record, not from the
// stream's start, before and after every cut.
TEST(CompressedImage, OwnWriterDeltaWithTargetRecordsEveryWriteCut) {
  const uint32_t ss = 1024;
  bytes a = text(30000, 5), b = edit_text(a, 6);
  cw::image o = writer_image(zlib_image({a}, 6, 40)), n = writer_image(zlib_image({b}, 6, 40));
  const cw::stream& st = n.streams[0];
  ASSERT_GT(st.packed.size(), 4u * ss);
  std::vector<cw::copy> copies = {
      {cw::plain_offset(o, 0) + 100, cw::plain_offset(n, 0) + 100, 500}};
  cw::options opt;
  opt.sector_size = ss;
  opt.descending = true;
  bytes ram(4 << 20);
  mal_create(ram.data(), uint32_t(ram.size()));
  zimg_inflate_zlib = 1;
  for (uint32_t s = st.offset / ss + 1; s * ss < st.offset + st.packed.size(); s++) {
    bytes rec(0x12000);
    uint32_t len =
        zimg_make_record(st.packed.data(), uint32_t(st.packed.size()), s * ss - st.offset,
                         uint32_t(st.plain.size()), rec.data(), uint32_t(rec.size()));
    ASSERT_GT(len, 6u);
    rec.resize(len);
    opt.new_records.push_back({s, rec});
  }
  zimg_inflate_zlib = 0;
  bytes delta = cw::compressed_delta(o, n, copies, opt);
  ASSERT_FALSE(delta.empty());
  rig r;
  r.use(o.data, n.data, delta, ss, 256, 1);
  cut_everywhere(r);
}

// An image that is one zlib stream of `length` bytes of text, edited, and
// the delta in sectors of `sector` bytes.
void make_one_stream_pair(cimage_pair* p, size_t length, uint32_t sector) {
  bytes a = text(length, 9), b = edit_text(a, 10);
  p->old_side = zlib_image({a}, 6, 70);
  p->new_side = zlib_image({b}, 6, 70);
  db::csection_options opt;
  opt.sector_size = sector;
  std::string err;
  ASSERT_TRUE(db::csection_delta(p->old_side, p->new_side, opt, &p->delta, &p->info, &err)) << err;
}

// One stream over many sectors, as a compressed kernel is: each sector's
// bytes come from re-compressing the whole stream, before and after a cut.
TEST(CompressedImage, OneStreamOverManySectorsEveryWriteCut) {
  cimage_pair p;
  make_one_stream_pair(&p, 40000, 512);
  if (HasFatalFailure()) return;
  const db::cimg_side &o = p.old_side, &n = p.new_side;
  db::csection_info& info = p.info;
  bytes& delta = p.delta;
  ASSERT_GT(n.image.size(), 8u * 512);
  // Written sectors are inflated back and the source from its restart
  // records: only the few source sectors a later step still reads are kept.
  EXPECT_LT(info.buffers * 4, info.ordered);
  EXPECT_GT(info.records, 0u);
  rig r;
  r.use(o.image, n.image, delta, 512, 512, info.buffers);
  RecordProperty("buffers", int(info.buffers));
  cut_everywhere(r);

  // A change after the stream alone.
  db::cimg_side tail = o;
  tail.image.back() ^= 0xFF;
  db::csection_options opt;
  opt.sector_size = 512;
  std::string err;
  ASSERT_TRUE(db::csection_delta(o, tail, opt, &delta, &info, &err)) << err;
  r.use(o.image, tail.image, delta, 512, 512, info.buffers);
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  EXPECT_TRUE(r.target_exact());
}

// A stream whose compressed bytes pass the compressor's usual output room:
// rebuilt exactly, also after cuts.
TEST(CompressedImage, StreamLongerThanTheUsualCompressorRoom) {
  cimage_pair p;
  make_one_stream_pair(&p, 1200000, 0x10000);
  if (HasFatalFailure()) return;
  ASSERT_GT(p.new_side.streams[0].packed.size(), 0x18000u);
  rig r;
  r.use(p.old_side.image, p.new_side.image, p.delta, 0x10000, 0x1000, p.info.buffers);
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  EXPECT_TRUE(r.target_exact());
  uint64_t total = r.flash.writes;
  for (uint64_t c : {total / 3, total - 2}) {
    r.reset_flash();
    ASSERT_EQ(r.run(int64_t(c)), kCut);
    ASSERT_EQ(r.run(-1), 0u) << "cut at " << c << "\n" << fake_port::log;
    EXPECT_TRUE(r.target_exact()) << "cut at " << c;
  }
}

// File-system images and archives made by the system's own tools.
using finder = bool (*)(const bytes&, std::vector<db::cimg_chunk>*, std::string*);
struct tool_case {
  const char* name;
  const char* make;  // run in the scratch directory, writes img
  finder chunks;
  uint32_t comp_type;
  uint16_t kind;
  bool rows;  // the maker's deflate is not the engine's: fix-up rows carry tails
};
bool cramfs_finder(const bytes& b, std::vector<db::cimg_chunk>* c, std::string* e) {
  return db::cramfs_chunks(b, c, e);
}
const tool_case kToolCases[] = {
    {"cramfs", "mkfs.cramfs tree img", cramfs_finder, 3, 6 | 0x600 | 0x1000, false},
    {"squashfs", "rm -f img && mksquashfs tree img -comp gzip -noappend -no-progress",
     db::squashfs_chunks, 4, 6 | 0x900 | 0x1000, false},
    {"zip", "rm -f img img.zip && cd tree && zip -q -X -r -6 ../img.zip . && mv ../img.zip ../img",
     db::zip_chunks, 11, 6 | 0x600, true},
};

// The tool's image of the sample tree, and again after a file was edited
// and one added, with the delta between them.
void make_tool_pair(const tool_case& c, uint32_t sector, cimage_pair* p, bool hard = false,
                    uint32_t cramfs_form = 0) {
  db::cimg_side* old_side = &p->old_side;
  db::cimg_side* new_side = &p->new_side;
  cimg_samples::Scratch sc;
  if (hard) {
    // Files with the same content (one copy of their data in cramfs and
    // squashfs) and an incompressible one well over 64 KiB.
    sc.write("/tree/same1.txt", text(20000, 31));
    sc.write("/tree/sub/same2.txt", text(20000, 31));
    sc.write("/tree/noise.bin", random_bytes(300000, 32));
  }
  ASSERT_TRUE(sc.run(c.make));
  old_side->image = sc.read("/img");
  bytes a = sc.read("/tree/a.txt");
  std::memcpy(&a[5000], "edited in the new version", 25);
  sc.write("/tree/a.txt", a);
  sc.write("/tree/sub/added.txt", text(9000, 77));
  ASSERT_TRUE(sc.run(c.make));
  new_side->image = sc.read("/img");
  std::string err;
  ASSERT_TRUE(c.chunks(old_side->image, &old_side->streams, &err)) << err;
  ASSERT_TRUE(c.chunks(new_side->image, &new_side->streams, &err)) << err;
  db::csection_options o;
  o.sector_size = sector;
  o.comp_type = c.comp_type;
  o.kind = c.kind;
  o.cramfs_form = cramfs_form;
  ASSERT_TRUE(db::csection_delta(*old_side, *new_side, o, &p->delta, &p->info, &err)) << err;
}

// Each tool's image updated in place must come out exactly.
TEST(CompressedImage, ToolMadeImagesRebuiltByteExactInPlace) {
  for (const tool_case& c : kToolCases) {
    SCOPED_TRACE(c.name);
    cimage_pair p;
    make_tool_pair(c, 1024, &p);
    const db::cimg_side &old_side = p.old_side, &new_side = p.new_side;
    const bytes& delta = p.delta;
    const db::csection_info& info = p.info;
    if (HasFatalFailure()) return;
    rig r;
    r.use(old_side.image, new_side.image, delta, 1024, 256, info.buffers);
    ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
    EXPECT_TRUE(r.target_exact());
    if (!c.rows) {
      EXPECT_LT(delta.size(), new_side.image.size() / 2) << "the delta carries the changes only";
    }
    EXPECT_EQ(info.rows > 0, c.rows);
  }
}

// Images as the tools make them from a tree with shared file data and a
// large incompressible file (stored or deflated at 0 % in a zip): the
// streams the engine cannot make again stay stored bytes. Cut at sampled
// writes and resumed, each comes out exactly.
TEST(CompressedImage, ToolImagesWithSharedDataAndIncompressibleFilesAcrossCuts) {
  const tool_case stored_zip = {
      "zip stored",
      "rm -f img img.zip && cd tree && zip -q -X -r -0 ../img.zip . && mv ../img.zip ../img",
      db::zip_chunks,
      11,
      6 | 0x600,
      false};
  std::vector<tool_case> cases(std::begin(kToolCases), std::end(kToolCases));
  cases.push_back(stored_zip);
  for (const tool_case& c : cases) {
    SCOPED_TRACE(c.name);
    cimage_pair p;
    make_tool_pair(c, 4096, &p, true);
    if (HasFatalFailure()) return;
    rig r;
    r.use(p.old_side.image, p.new_side.image, p.delta, 4096, 4096, p.info.buffers);
    ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
    ASSERT_TRUE(r.target_exact());
    EXPECT_LT(p.delta.size(), p.new_side.image.size() / 4) << "the delta carries the changes";
    uint64_t total = r.flash.writes;
    for (uint64_t cut = 1; cut < total; cut += std::max<uint64_t>(1, total / 5)) {
      r.reset_flash();
      ASSERT_EQ(r.run(int64_t(cut)), kCut);
      ASSERT_EQ(r.run(-1), 0u) << "cut at " << cut << "\n" << fake_port::log;
      ASSERT_TRUE(r.target_exact()) << "cut at " << cut;
    }
  }
}

// A file system whose compressed blocks pass 64 KiB: the source is inflated
// from restart records of such blocks, before and after a cut at any write.
TEST(CompressedImage, SquashfsEveryWriteCut) {
  cimage_pair p;
  make_tool_pair(kToolCases[1], 1024, &p);
  if (HasFatalFailure()) return;
  bool large = false;
  for (const db::cimg_chunk& c : p.old_side.streams) large |= c.plain.size() > 0xFFFF;
  ASSERT_TRUE(large);
  EXPECT_GT(p.info.records, 0u);
  EXPECT_LT(p.info.buffers * 4, p.info.ordered);
  rig r;
  r.use(p.old_side.image, p.new_side.image, p.delta, 1024, 256, p.info.buffers);
  cut_everywhere(r, false);
}

// A cut at every write of a file-system image update, and at every write of
// each resume; the image's own block pointers must come out exactly too.
TEST(CompressedImage, CramfsEveryWriteCutAndEveryResumeCutAgain) {
  cimage_pair p;
  make_tool_pair(kToolCases[0], 2048, &p);
  if (HasFatalFailure()) return;
  rig r;
  r.use(p.old_side.image, p.new_side.image, p.delta, 2048, 2048, p.info.buffers);
  RecordProperty("ordered", int(p.info.ordered));
  cut_everywhere(r);
}

// cramfs with intermediate block pointers and the inode offsets moved into
// that layout in both uncompressed forms: a file whose compressed size
// changes moves the data of every file after it, which that form hides.
// The engine writes the image's own pointers and offsets back, before and
// after a cut at any write; the builder takes the smaller delta (packed,
// the data-word filters already make the moved offsets cheap).
TEST(CompressedImage, CramfsIntermediatePointersEveryWriteCut) {
  cimg_samples::Scratch sc;
  for (int i = 0; i < 100; i++) sc.write("/tree/f" + std::to_string(100 + i), text(600, 200 + i));
  ASSERT_TRUE(sc.run("mkfs.cramfs tree img"));
  db::cimg_side old_side, new_side;
  old_side.image = sc.read("/img");
  bytes a = sc.read("/tree/a.txt");
  bytes noise = random_bytes(700, 33);
  std::copy(noise.begin(), noise.end(), a.begin() + 3000);  // same size, packs worse
  sc.write("/tree/a.txt", a);
  ASSERT_TRUE(sc.run("mkfs.cramfs tree img"));
  new_side.image = sc.read("/img");
  std::string err;
  ASSERT_TRUE(db::cramfs_chunks(old_side.image, &old_side.streams, &err)) << err;
  ASSERT_TRUE(db::cramfs_chunks(new_side.image, &new_side.streams, &err)) << err;
  bytes delta[3];
  db::csection_info info[3];
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "packed" : "plain");
    for (uint32_t form : {0u, 1u, 2u}) {
      db::csection_options o;
      o.sector_size = 2048;
      o.comp_type = 3;
      o.cramfs_form = form;
      o.pack_streams = pack;
      ASSERT_TRUE(db::csection_delta(old_side, new_side, o, &delta[form], &info[form], &err))
          << err;
    }
    if (!pack) {
      EXPECT_LT(delta[2].size(), delta[1].size());
    }
    EXPECT_EQ(delta[0].size(), std::min(delta[1].size(), delta[2].size()));
  }
  rig r;
  r.use(old_side.image, new_side.image, delta[2], 2048, 2048, info[2].buffers);
  cut_everywhere(r, false);
}

// A cramfs update made by the tests' own writer in both pointer forms (a
// file edited so that every file after it moves, shared data): its pages
// chunked, the inodes listed, copy runs wherever the uncompressed forms
// agree and the source bytes are still to be overwritten. The engine writes
// the image's pointers and inode offsets back after every cut.
TEST(CompressedImage, OwnWriterCramfsDeltaEveryWriteCut) {
  const uint32_t ss = 1024;
  cimg_samples::Scratch sc;
  sc.write("/tree/same1.txt", text(9000, 31));
  sc.write("/tree/sub/same2.txt", text(9000, 31));
  sc.write("/tree/big.txt", text(30000, 35));
  bytes a = sc.read("/tree/a.txt"), noise = random_bytes(500, 34);
  bytes a_old = a;
  std::copy(noise.begin(), noise.end(), a_old.begin() + 2000);
  sc.write("/tree/a.txt", a_old);
  ASSERT_TRUE(sc.run("mkfs.cramfs tree img"));
  cw::image o = cw::cramfs_image(sc.read("/img"));
  sc.write("/tree/a.txt", a);  // packs better: the files after it move back
  ASSERT_TRUE(sc.run("mkfs.cramfs tree img"));
  cw::image n = cw::cramfs_image(sc.read("/img"));
  ASSERT_FALSE(o.data.empty());
  ASSERT_FALSE(n.data.empty());
  std::vector<uint32_t> nu = cw::sector_ustarts(n, ss), from = cw::read_from(o);
  ASSERT_FALSE(nu.empty());
  auto sector_of = [](const std::vector<uint32_t>& starts, uint32_t u) {
    return uint32_t(std::upper_bound(starts.begin(), starts.end() - 1, u) - starts.begin() - 1);
  };
  for (uint32_t form : {1u, 2u}) {
    SCOPED_TRACE(form);
    bytes po = cw::plain_form(o, form), pn = cw::plain_form(n, form);
    std::vector<cw::copy> copies;
    uint32_t end = uint32_t(std::min(po.size(), pn.size())), run = 0;
    for (uint32_t i = 0; i <= end; i++) {
      bool keep = i < end && po[i] == pn[i] && from[i] / ss > sector_of(nu, i);
      if (keep && (run == 0 || sector_of(nu, i) == sector_of(nu, i - 1))) {
        run++;
        continue;
      }
      if (run >= 32) copies.push_back({i - run, i - run, run});
      run = keep ? 1 : 0;
    }
    ASSERT_GT(copies.size(), 10u);
    cw::options opt;
    opt.sector_size = ss;
    opt.comp_type = 3;
    opt.cramfs_form = form;
    bytes delta = cw::compressed_delta(o, n, copies, opt);
    ASSERT_FALSE(delta.empty());
    rig r;
    r.use(o.data, n.data, delta, ss, 256, 1);
    cut_everywhere(r, false);
  }
}

// Damaged maps and sector plans, sealed again: every run ends in a result
// code (the sanitizers watch), and a run that reports success has written
// exactly the target.
TEST(CompressedImage, DamagedSealedDeltasFailCleanly) {
  cimage_pair p;
  make_zlib_pair(&p, 512, 6, false);
  rig r;
  r.use(p.old_side.image, p.new_side.image, p.delta, 512, 256, p.info.buffers);
  std::mt19937 rng(11);
  for (int round = 0; round < 400; round++) {
    bytes d = p.delta;
    // The streams begin after the header block and prologue: the maps lead
    // them, the order, spans and sector sizes follow the literal bytes.
    for (int k = 0, flips = 1 + rng() % 3; k < flips; k++)
      d[160 + rng() % (d.size() - 164)] = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
    db::seal_record(d);
    r.delta = d;
    r.reset_flash();
    uint32_t e = r.run(-1);
    EXPECT_TRUE(e & 0x80000000u || (e == 0 && r.target_exact())) << std::hex << e;
  }
}

}  // namespace

namespace {

// Kernel-like content: text with stretches of noise, so that it compresses
// about three to one.
bytes kernel_like(size_t n, uint32_t seed) {
  bytes b;
  std::mt19937 rng(seed);
  while (b.size() < n) {
    bytes t = text(48 * 1024 + rng() % 32768, rng());
    b.insert(b.end(), t.begin(), t.end());
    bytes noise = random_bytes(8 * 1024 + rng() % 16384, rng());
    b.insert(b.end(), noise.begin(), noise.end());
  }
  b.resize(n);
  return b;
}

// A new version: edits spread over the image and a few inserted bytes near
// its start, which shift all that follows.
bytes kernel_update(bytes k, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 24; i++) {
    size_t at = rng() % (k.size() - 16);
    std::memcpy(&k[at], "PATCHED-VERSION!", 16);
  }
  bytes ins = text(300, seed);
  k.insert(k.begin() + 5000, ins.begin(), ins.end());
  return k;
}

}  // namespace

// One deflate stream of `mib` MiB uncompressed, updated in a RAM window of
// 8 MiB: memory holds a few sectors and the compressor, never the stream.
// Cut at the sampled writes (the first of them cut once more while
// resuming); every run ends with the exact target.
void large_stream_case(size_t mib, std::initializer_list<double> cuts) {
  const uint32_t sector = 0x10000;
  bytes a = kernel_like(mib << 20, uint32_t(mib)), b = kernel_update(a, uint32_t(mib) + 1);
  db::cimg_side o, n;
  o.image = zlib_at(a, 6);
  o.streams.push_back({0, a, o.image});
  n.image = zlib_at(b, 6);
  n.streams.push_back({0, b, n.image});
  db::csection_options opt;
  opt.sector_size = sector;
  bytes delta;
  db::csection_info info;
  std::string err;
  ASSERT_TRUE(db::csection_delta(o, n, opt, &delta, &info, &err)) << err;
  EXPECT_LE(info.buffers, UA_BACKUP_BUFFERS) << "more backup buffers than the agent offers";
  EXPECT_LT(delta.size(), n.image.size() / 4);
  rig r;
  if (mib > 8) {
    ASSERT_LE(r.ram.size(), a.size() / 2) << "the window is smaller than the stream";
  }
  r.use(o.image, n.image, delta, sector, 0x1000, info.buffers);
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  ASSERT_TRUE(r.target_exact());
  uint64_t total = r.flash.writes;
  bool nested = true;
  for (double at : cuts) {
    uint64_t cut = uint64_t(double(total) * at);
    r.reset_flash();
    ASSERT_EQ(r.run(int64_t(cut)), kCut);
    if (nested) {
      bytes image = r.flash.image, backup = r.flash.backup;
      ASSERT_EQ(r.run(-1), 0u) << "cut at " << cut << "\n" << fake_port::log;
      uint64_t again = r.flash.writes / 2;
      r.flash.image = image;
      r.flash.backup = backup;
      ASSERT_EQ(r.run(int64_t(again)), kCut);
      nested = false;
    }
    ASSERT_EQ(r.run(-1), 0u) << "cut at " << cut << "\n" << fake_port::log;
    ASSERT_TRUE(r.target_exact()) << "cut at " << cut;
  }
}

TEST(CompressedImage, LargeStream4MiBCutAndResumed) {
  large_stream_case(4, {0.1, 0.5, 0.9});
}
TEST(CompressedImage, LargeStream16MiBCutAndResumed) {
  large_stream_case(16, {0.3, 0.7});
}
TEST(CompressedImage, LargeStream24MiBCutAndResumed) {
  large_stream_case(24, {0.6});
}

namespace {

// The image builder's choice: the smallest form of the smallest plan (with
// or without the filters) is taken, and applies like any other delta.
TEST(PowerCut, SmallestImageDeltaAppliesInEachForm) {
  struct pair_case {
    const char* name;
    bytes o, n;
    bool filtered;
  };
  std::vector<pair_case> cases;
  // Text-like data: the LZMA form wins.
  bytes text;
  for (int i = 0; text.size() < (256u << 10); i++) {
    std::string line = "sector " + std::to_string(i % 97) + " of the update\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  cases.push_back({"text", text, edited(text, 71, 3), false});
  // Records with a pointer each, behind an insertion: every pointer moves
  // by the insertion, which the data-word filter predicts.
  bytes table = random_bytes(256u << 10, 73), moved(256, 0x5A);
  for (uint32_t i = 0; i < table.size(); i += 16) {
    store_le32(&table[i + 12], (i * 2654435761u) % uint32_t(table.size()) & ~3u);
  }
  moved.insert(moved.end(), table.begin(), table.end());
  for (uint32_t i = 0; i < table.size(); i += 16) {
    store_le32(&moved[256 + i + 12], load_le32(&table[i + 12]) + 256);
  }
  moved.resize(table.size());
  cases.push_back({"pointers", table, moved, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::plan_delta chosen;
    bytes delta;
    std::string err;
    ASSERT_TRUE(db::smallest_image_delta(c.o, c.n, 4096, &delta, &chosen, &err)) << err;
    db::plan_options plain_opt;
    plain_opt.sector_size = 4096;
    db::plan_delta plain;
    ASSERT_TRUE(db::make_plan_delta(c.o, c.n, plain_opt, &plain, &err)) << err;
    EXPECT_LT(delta.size(), db::raw_image_delta(plain).size());
    // The filtered plan beats the best form of the unfiltered one.
    if (c.filtered) {
      EXPECT_LT(delta.size(), db::smallest_raw_image_delta(plain).size())
          << "plain " << plain.diff_bytes << " difference bytes";
    }
    rig r;
    r.make(c.o, c.n, 4096, 2048, 2);
    r.buffers = chosen.num_buffers;
    r.delta = delta;
    r.reset_flash();
    r.ram.assign(6u << 20, 0);
    ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
    EXPECT_TRUE(r.target_exact());
  }
}

// Blocks moved about at random: about half of the copies read source
// sectors that an earlier step rewrote. Those wait in the buffer area as far
// as the agent's four buffers hold them, the rest become literal data; the
// plan still survives a cut at every write.
TEST(PowerCut, SmallestImageDeltaKeepsBackwardCopiesInTheAgentsBuffers) {
  bytes o = random_bytes(32u << 10, 81), n;
  std::mt19937 rng(82);
  while (n.size() < o.size()) {
    size_t len = 300 + rng() % 900, at = rng() % (o.size() - len);
    n.insert(n.end(), o.begin() + long(at), o.begin() + long(at + len));
  }
  n.resize(o.size());
  db::plan_delta chosen, plain;
  bytes delta;
  std::string err;
  ASSERT_TRUE(db::smallest_image_delta(o, n, 512, &delta, &chosen, &err)) << err;
  db::plan_options plain_opt;
  plain_opt.sector_size = 512;
  ASSERT_TRUE(db::make_plan_delta(o, n, plain_opt, &plain, &err)) << err;
  EXPECT_LT(delta.size(), db::smallest_raw_image_delta(plain).size());
  EXPECT_TRUE(chosen.flags & FL_IFS);
  EXPECT_LE(chosen.num_buffers, UA_BACKUP_BUFFERS);
  rig r;
  r.make(o, n, 512, 256, 2);
  r.buffers = chosen.num_buffers;
  r.delta = delta;
  cut_everywhere(r, false);
}

// Two sectors of a larger image trade places: one of them waits in the
// buffer area. Each buffer sector is saved and erased in every run, so the
// delta asks for the one or two the piece takes, not all the agent offers.
TEST(PowerCut, SmallestImageDeltaAsksOnlyForTheBufferSectorsItsPiecesTake) {
  const uint32_t sz = 4096;
  bytes o = random_bytes(64 * sz, 83), n = o;
  std::copy(o.begin() + 3 * sz, o.begin() + 4 * sz, n.begin() + 40 * sz);
  std::copy(o.begin() + 40 * sz, o.begin() + 41 * sz, n.begin() + 3 * sz);
  db::plan_delta chosen;
  bytes delta;
  std::string err;
  ASSERT_TRUE(db::smallest_image_delta(o, n, sz, &delta, &chosen, &err)) << err;
  ASSERT_TRUE(chosen.flags & FL_IFS);
  EXPECT_EQ(chosen.literal_bytes, 0u);
  EXPECT_LE(chosen.num_buffers, 2u);
  const uint32_t blocks = 8;
  rig r;
  r.make(o, n, sz, sz / blocks, 2);
  r.buffers = chosen.num_buffers;
  r.delta = delta;
  r.reset_flash();
  ASSERT_EQ(r.run(-1), 0u) << fake_port::log;
  EXPECT_TRUE(r.target_exact());
  // The two swapped sectors, and each buffer sector saved once and erased.
  EXPECT_EQ(r.flash.image_writes, 2u * blocks);
  EXPECT_EQ(r.flash.writes - r.flash.image_writes, 2u * blocks * chosen.num_buffers);
  cut_everywhere(r, false);
}

}  // namespace
