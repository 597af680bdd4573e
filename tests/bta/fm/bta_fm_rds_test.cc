// The RDS decoder against groups a station broadcasts: the test tree's own
// generator encodes them with checkwords and offset words, bit errors and
// lost blocks are put in on the air, a receiver gives each block its
// correction class, and the tuples go to the decoder in pieces of at most
// 24 bytes, as the receiver hands them over.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bta_fm_rds_int.h"
#include "rds_groups.h"

namespace {

struct Seen {
  std::map<int, int> count;
  std::vector<UINT16> pi;
  std::string ps, ptyn, pty_name, rt;
  bool rt_complete = false;
  std::vector<UINT16> af;
  UINT16 af_num = 0;
  tBTA_RDS_CT ct{};
  tBTA_RDS_PIN pin{};
  tBTA_RDS_BLK_STATS stats{};
  tBTA_RDS_TDC tdc{};
  tBTA_RDS_RTP rtp{};
  std::vector<UINT16> oda_aids;
  std::vector<tBTA_RDS_EON_INFO> eon;
  UINT8 tp_ta = 0, di = 0, ms = 0;
};
Seen seen;

void cback(UINT8 evt, tBTA_FM_RDS_EVENT_INFO* p, UINT8 /*app_id*/) {
  seen.count[evt]++;
  switch (evt) {
    case BTA_RDS_PI_EVT:
      seen.pi.push_back(p->pi);
      break;
    case BTA_RDS_TPY_EVT:
      seen.pty_name = p->pty.p_name;
      break;
    case BTA_RDS_TP_EVT:
      seen.tp_ta = p->tp_ta;
      break;
    case BTA_RDS_DI_EVT:
      seen.di = p->di;
      break;
    case BTA_RDS_MS_EVT:
      seen.ms = p->ms;
      break;
    case BTA_RDS_PS_EVT:
      seen.ps = std::string(p->p_ps, 8);
      break;
    case BTA_RDS_TPYN_EVT:
      seen.ptyn = std::string(p->p_ptyn, 8);
      break;
    case BTA_RDS_RT_EVT:
      seen.rt = p->rt.p_text;
      seen.rt_complete = p->rt.complete;
      break;
    case BTA_RDS_AF_EVT:
      seen.af.assign(p->af.freq, p->af.freq + (p->af.num > 25 ? 25 : p->af.num));
      seen.af_num = p->af.num;
      break;
    case BTA_RDS_CT_EVT:
      seen.ct = p->ct;
      break;
    case BTA_RDS_PIN_EVT:
      seen.pin = p->pin;
      break;
    case BTA_RDS_STATS_EVT:
      seen.stats = p->stats;
      break;
    case BTA_RDS_TDC_EVT:
      seen.tdc = p->tdc;
      break;
    case BTA_RDS_RTP_EVT:
      seen.rtp = p->rtp;
      break;
    case BTA_RDS_ODA_EVT:
    case BTA_RDS_TMC_EVT:
      seen.oda_aids.push_back(p->oda.aid);
      break;
    case BTA_RDS_EON_EVT:
      seen.eon.push_back(p->eon);
      break;
    default:
      break;
  }
}

void start(UINT8 mode = BTA_RDS_MODE_RDS) {
  seen = Seen();
  BTA_FmRDSInitDecoder();
  ASSERT_EQ(BTA_FmRDSRegister(mode, 0xFFFFFFFF, cback, 1), 0);
  ASSERT_EQ(BTA_FmRDSResetDecoder(1), 0);
}

// Hands data over in pieces of the given size.
void feed(const std::vector<UINT8>& d, size_t piece = 24) {
  for (size_t i = 0; i < d.size(); i += piece) {
    size_t n = std::min(piece, d.size() - i);
    ASSERT_EQ(BTA_FmRDSDecode(1, d.data() + i, (UINT16)n), 0);
  }
}

// One group received clean.
std::vector<UINT8> grp(UINT16 a, UINT16 b, UINT16 c, UINT16 d, bool ver_b = false) {
  return rdsgen::OnAir({{{a, b, c, d}, ver_b}});
}
std::vector<UINT8> grp(const rdsgen::Group& g) {
  return rdsgen::OnAir({g});
}

std::vector<UINT8> cat(std::initializer_list<std::vector<UINT8>> parts) {
  std::vector<UINT8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

rdsgen::Station station() {
  rdsgen::Station s;
  s.pi = 0xC201;
  s.pty = 10;
  s.tp = true;
  s.ps = "KST FM 1";
  s.rt = "Morning news";
  s.af = {rdsgen::AfCode(8810), rdsgen::AfCode(9050), rdsgen::AfCode(10170)};
  return s;
}

// One cycle of the station and its clock time.
std::vector<rdsgen::Group> station_groups(const rdsgen::Station& s) {
  auto groups = rdsgen::Cycle(s);
  groups.push_back(rdsgen::G4A(s, 61036, 7, 45, 2));
  return groups;
}

// What happens on the air to one cycle of blocks.
enum Damage { kClean, kOneBitEveryBlock, kLoseBlockB, kUncorrectableC, kJunkBetween };

std::vector<UINT8> on_air(const rdsgen::Station& s, Damage dmg, int cycles) {
  auto groups = station_groups(s);
  auto pos = rdsgen::Positions(groups);
  std::vector<UINT8> out;
  for (int c = 0; c < cycles; c++) {
    auto blocks = rdsgen::Blocks(groups);
    for (size_t i = 0; i < blocks.size(); i++) {
      uint32_t b = blocks[i];
      int at = (int)(i % 4);
      bool first = c == 0;
      if (first && dmg == kOneBitEveryBlock) b ^= 1u << ((i * 7) % 26);
      if (first && dmg == kUncorrectableC && at == 2) b ^= 0x2A5A5A5;
      if (first && dmg == kLoseBlockB && at == 1 && (i / 4) % 3 == 0) continue;
      auto t = rdsgen::Receive(b, pos[i]);
      if (first && dmg == kOneBitEveryBlock) {
        EXPECT_EQ((t[0] >> 2) & 3, 1);
      }
      if (first && dmg == kUncorrectableC && at == 2) {
        EXPECT_EQ((t[0] >> 2) & 3, 3);
      }
      out.insert(out.end(), t.begin(), t.end());
      if (first && dmg == kJunkBetween && at == 3) out.insert(out.end(), {0x34, 0x12, 0x34});
    }
  }
  return out;
}

TEST(RdsDecoder, StationOnTheAir) {
  struct Case {
    const char* name;
    Damage dmg;
    size_t piece;
  } cases[] = {
      {"clean, 24-byte pieces", kClean, 24},
      {"clean, pieces splitting groups", kClean, 21},
      {"one bit wrong in every block", kOneBitEveryBlock, 24},
      {"lost block B", kLoseBlockB, 24},
      {"uncorrectable block C", kUncorrectableC, 15},
      {"a stray block after every group", kJunkBetween, 24},
  };
  rdsgen::Station s = station();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    feed(on_air(s, c.dmg, 4), c.piece);
    EXPECT_EQ(seen.pi, std::vector<UINT16>{0xC201});
    EXPECT_EQ(seen.pty_name, "Pop_M   ");
    EXPECT_EQ(seen.tp_ta, 0x01);
    EXPECT_EQ(seen.ps, "KST FM 1");
    EXPECT_EQ(seen.count[BTA_RDS_PS_EVT], 1);
    EXPECT_EQ(seen.rt, "Morning news");
    EXPECT_TRUE(seen.rt_complete);
    // Method A restarts its list on the round after a report, so the list
    // comes again each round, starting where the restart found it.
    std::vector<UINT16> af = seen.af;
    std::sort(af.begin(), af.end());
    EXPECT_EQ(af, (std::vector<UINT16>{8810, 9050, 10170}));
    EXPECT_GE(seen.count[BTA_RDS_AF_EVT], 1);
    EXPECT_EQ(seen.ct.mjd, 61036u);
    EXPECT_EQ(seen.ct.hour, 7);
    EXPECT_EQ(seen.ct.minute, 45);
    EXPECT_EQ(seen.ct.offset, 2);
    EXPECT_EQ(seen.ms, 2);
    EXPECT_GT(seen.stats.cnt[0], 0u);
  }
}

TEST(RdsDecoder, GroupAssemblyAcrossCalls) {
  const UINT16 pi = 0x1234, b0 = 0x0400;
  auto g = grp(pi, b0, 0xE0CD, 0x4142);
  start();
  // Two clean groups in one 24-byte call leave nothing over.
  feed(cat({g, g}));
  EXPECT_EQ(seen.stats.cnt[0], 8u);
  EXPECT_TRUE(seen.pi.empty());  // received twice
  // Blocks A and B at the end of a call, C and D in the next: decoded first.
  feed(cat({g, {g.begin(), g.begin() + 6}}));
  EXPECT_EQ(seen.pi, std::vector<UINT16>{pi});  // third reception
  EXPECT_EQ(seen.stats.cnt[0], 12u);
  feed({g.begin() + 6, g.end()});
  EXPECT_EQ(seen.stats.cnt[0], 16u);
  // A held partial group followed by data beginning with block A is dropped.
  feed({g.begin(), g.begin() + 6});
  feed(g);
  EXPECT_EQ(seen.stats.cnt[0], 20u);
  EXPECT_EQ(seen.count[BTA_RDS_STATS_EVT], 5);
  EXPECT_EQ(seen.pi.size(), 1u);
  // Another client or none is refused.
  EXPECT_EQ(BTA_FmRDSDecode(2, g.data(), 12), BTA_RDS_NOT_CLIENT);
  EXPECT_EQ(BTA_FmRDSRegister(0, 0, cback, 2), BTA_RDS_REFUSED);
  BTA_FmRDSInitDecoder();
  EXPECT_EQ(BTA_FmRDSDecode(1, g.data(), 12), BTA_RDS_NOT_CLIENT);
}

TEST(RdsDecoder, ProgrammeServiceAndRadiotext) {
  start();
  auto ps = [](UINT8 seg, const char* two) {
    return grp(0x1234, (UINT16)(0x0000 | seg), 0xE0CD, (UINT16)((two[0] << 8) | two[1]));
  };
  feed(cat({ps(0, "AB"), ps(1, "CD")}));
  feed(ps(2, "EF"));
  EXPECT_EQ(seen.count[BTA_RDS_PS_EVT], 0);
  feed(ps(3, "GH"));
  EXPECT_EQ(seen.ps, "ABCDEFGH");
  feed(ps(1, "CD"));  // unchanged: no new report
  EXPECT_EQ(seen.count[BTA_RDS_PS_EVT], 1);
  feed(ps(1, "XY"));  // a change starts a new name
  feed(cat({ps(0, "AB"), ps(2, "EF")}));
  EXPECT_EQ(seen.count[BTA_RDS_PS_EVT], 1);
  feed(ps(3, "GH"));
  EXPECT_EQ(seen.ps, "ABXYEFGH");

  // Radiotext with a carriage return in segment 3 block C.
  auto rt = [](UINT8 seg, const char* four, bool ab = false) {
    return grp(0x1234, (UINT16)(0x2000 | (ab ? 0x10 : 0) | seg), (UINT16)((four[0] << 8) | four[1]),
               (UINT16)((four[2] << 8) | four[3]));
  };
  feed(cat({rt(0, "One "), rt(1, "two ")}));
  feed(rt(2, "thre"));
  EXPECT_FALSE(seen.rt_complete);
  feed(rt(3, "e\r  "));
  EXPECT_TRUE(seen.rt_complete);
  EXPECT_EQ(seen.rt, "One two three");
  // Toggling A/B clears the text before the new segment goes in.
  feed(rt(1, "new ", true));
  EXPECT_EQ(seen.rt, std::string(4, ' ') + "new " + std::string(56, ' '));
  EXPECT_FALSE(seen.rt_complete);
}

TEST(RdsDecoder, FiltersAndFields) {
  start(BTA_RDS_MODE_RBDS);
  // PTY 5 in RBDS, PIN with a bad hour, clock time, programme type name.
  auto g = grp(0x5555, (UINT16)(0x1000 | (5 << 5)), 0x0000, (UINT16)((12 << 11) | (24 << 6) | 10));
  feed(cat({g, g}));
  feed(g);
  EXPECT_EQ(seen.pty_name, "Rock    ");
  EXPECT_EQ(seen.count[BTA_RDS_PIN_EVT], 0);
  feed(grp(0x5555, 0x1000 | (5 << 5), 0, (UINT16)((12 << 11) | (9 << 6) | 30)));
  EXPECT_EQ(seen.pin.day, 12);
  EXPECT_EQ(seen.pin.hour, 9);
  EXPECT_EQ(seen.pin.minute, 30);
  feed(cat({grp(0x5555, 0xA000, 0x4C6F, 0x6361), grp(0x5555, 0xA001, 0x6C20, 0x4E65)}));
  EXPECT_EQ(seen.ptyn, "Local Ne");
  // Decoder identification from the four segments, reported on the third
  // complete pass.
  for (int round = 0; round < 3; round++)
    for (UINT8 seg = 0; seg < 4; seg++)
      feed(grp(0x5555, (UINT16)(0x0000 | (seg == 0 || seg == 3 ? 0x04 : 0) | seg), 0xE0CD, 0x2020));
  EXPECT_EQ(seen.di, 0x09);
}

TEST(RdsDecoder, AlternativeFrequencies) {
  rdsgen::Station st;
  st.pi = 0x1234;
  auto af = [&st](UINT8 b1, UINT8 b2) { return grp(rdsgen::G0(st, 0, false, b1, b2)); };
  struct Case {
    const char* name;
    std::vector<std::pair<UINT8, UINT8>> pairs;
    std::vector<UINT16> list;
    int reports;
  } cases[] = {
      // A single AF fixes method A and makes its own list first.
      {"method A, three", {{225, 99}, {227, 6}, {30, 142}}, {8810, 9050, 10170}, 2},
      {"method A, early report on the next round",
       {{225, 99}, {227, 6}, {30, 205}, {227, 6}},
       {8810, 9050},
       2},
      {"method A, single already held", {{225, 6}, {225, 6}}, {8810}, 1},
      {"method A, LF and MF", {{225, 99}, {228, 6}, {250, 16}, {250, 1}}, {9740}, 1},
      // The method is found on the second round; the descending pair only
      // lowers the count.
      {"method B",
       {{229, 20}, {20, 30}, {20, 40}, {50, 20}, {229, 20}, {20, 30}, {20, 40}, {50, 20}},
       {8950, 9050, 9150},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    for (auto [b1, b2] : c.pairs) feed(af(b1, b2));
    EXPECT_EQ(seen.count[BTA_RDS_AF_EVT], c.reports);
    EXPECT_EQ(seen.af, c.list);
  }
  // LF/MF entries are held even before the list is reported.
  start();
  for (auto [b1, b2] :
       std::vector<std::pair<UINT8, UINT8>>{{225, 99}, {228, 6}, {250, 16}, {250, 1}, {7, 205}})
    feed(af(b1, b2));
  EXPECT_EQ(seen.af, (std::vector<UINT16>{8810, 531, 153, 8820}));

  // An established method A needs six method-B verdicts in a row to change;
  // a method-A verdict in between starts the count again.
  start();
  UINT8& method = bta_rds_cb.af.list.method;
  feed(af(225, 99));
  feed(af(229, 20));
  feed(af(20, 30));
  for (UINT8 f = 40; f <= 80; f = (UINT8)(f + 10)) feed(af(20, f));  // five B verdicts
  EXPECT_EQ(method, BTA_RDS_METHOD_A);
  feed(af(30, 41));  // A verdicts
  feed(af(30, 51));
  for (UINT8 f = 61; f <= 101; f = (UINT8)(f + 10)) feed(af(30, f));
  EXPECT_EQ(method, BTA_RDS_METHOD_A);
  feed(af(30, 111));
  EXPECT_EQ(method, BTA_RDS_METHOD_B);

  // Lists as a station codes them, each method.
  using rdsgen::AfCode;
  const struct {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    std::vector<UINT16> list;
    UINT8 method;
  } lists[] = {
      {"method A, four and a filler",
       rdsgen::AfMethodA({AfCode(8810), AfCode(9050), AfCode(10170), AfCode(10760)}),
       {8810, 9050, 10170, 10760},
       BTA_RDS_METHOD_A},
      {"method B",
       rdsgen::AfMethodB(AfCode(8950), {AfCode(9050), AfCode(9150)}),
       {8950, 9050, 9150},
       BTA_RDS_METHOD_B},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name);
    start();
    for (int round = 0; round < 2; round++)
      for (auto [b1, b2] : l.pairs) feed(af(b1, b2));
    EXPECT_GE(seen.count[BTA_RDS_AF_EVT], 1);
    std::vector<UINT16> got = seen.af;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, l.list);
    EXPECT_EQ(method, l.method);
  }
}

TEST(RdsDecoder, OpenDataAndOtherNetworks) {
  start();
  // 3A announcing RadioText Plus on 11A: nothing reported for it.
  feed(grp(0x1234, 0x3000 | 0x16, 0x0000, 0x4BD7));
  EXPECT_TRUE(seen.oda_aids.empty());
  feed(grp(0x1234, (UINT16)(0xB000 | 0x10 | 0x08 | 1), (UINT16)((1 << 13) | (5 << 1)), 0x0000));
  EXPECT_EQ(seen.count[BTA_RDS_RTP_EVT], 1);
  EXPECT_EQ(seen.rtp.num_tags, 1);
  EXPECT_EQ(seen.rtp.tag[0].content, 8 + 1);
  EXPECT_EQ(seen.rtp.toggle, 1);
  // Nine more distinct codes fill the table; the eleventh is refused.
  for (UINT8 app = 0; app < 9; app++)
    feed(grp(0x1234, (UINT16)(0x3000 | (app * 2 + 1)), 0, 0x1000 + app));
  EXPECT_EQ(seen.oda_aids.size(), 9u);
  feed(grp(0x1234, 0x3000 | 0x1E, 0, 0xCD46));
  EXPECT_EQ(seen.oda_aids.size(), 9u);
  // 5A without registration is transparent data.
  feed(grp(0x1234, 0x5000 | 3, 0x0102, 0x0304));
  EXPECT_EQ(seen.tdc.chan, 3);
  EXPECT_EQ(seen.tdc.len, 4);
  EXPECT_EQ(seen.tdc.data[3], 4);
  // Other network: PS segment and the PTY/TA variant.
  feed(grp(0x1234, 0xE000 | 1, 0x4142, 0xD301));
  feed(grp(0x1234, 0xE000 | 13, (UINT16)(5 << 11) | 1, 0xD301));
  ASSERT_EQ(seen.eon.size(), 3u);
  EXPECT_EQ(seen.eon[0].pi_on, 0xD301);
  EXPECT_EQ(std::string(seen.eon[0].u.p_ps, 8), "  AB    ");
  EXPECT_EQ(seen.eon[1].kind, BTA_RDS_EON_PTY);
  EXPECT_STREQ(seen.eon[1].u.p_pty_name, "Educate ");
  EXPECT_EQ(seen.eon[2].u.ta, 1);
}

// Version-B groups: PS from 0B, radiotext two characters at a time from
// 2B, PI read from block C' as well.
TEST(RdsDecoder, VersionBGroups) {
  rdsgen::Station st;
  st.pi = 0x5A5A;
  st.ps = "VERSIONB";
  st.rt = "Short B";
  start();
  std::vector<rdsgen::Group> groups;
  for (uint8_t seg = 0; seg < 4; seg++) groups.push_back(rdsgen::G0(st, seg, true));
  for (uint8_t seg = 0; seg < 4; seg++) groups.push_back(rdsgen::G2(st, seg, true));
  auto air = rdsgen::OnAir(groups);
  EXPECT_EQ(air[6] >> 4, 0x4) << "third block is C'";
  feed(air);
  EXPECT_EQ(seen.ps, "VERSIONB");
  EXPECT_EQ(seen.rt, "Short B");
  EXPECT_TRUE(seen.rt_complete);
  EXPECT_EQ(seen.pi, std::vector<UINT16>{0x5A5A});
  // With block A damaged, block C' still carries PI.
  start();
  auto blocks = rdsgen::Blocks(groups);
  for (size_t i = 0; i < blocks.size(); i += 4) blocks[i] ^= 0x1;
  feed(rdsgen::Receive(blocks, rdsgen::Positions(groups)));
  EXPECT_EQ(seen.pi, std::vector<UINT16>{0x5A5A});
}

TEST(RdsDecoder, OtherNetworkTrafficFlags) {
  rdsgen::Station st;
  st.pi = 0x1234;
  start();
  for (int i = 0; i < 3; i++) feed(grp(rdsgen::G14B(st, 0xD301, true, true)));
  ASSERT_EQ(seen.eon.size(), 1u);
  EXPECT_EQ(seen.eon[0].kind, BTA_RDS_EON_TPTA);
  EXPECT_EQ(seen.eon[0].pi_on, 0xD301);
  EXPECT_EQ(seen.eon[0].u.tp_ta, 0x11);
}

// One block damaged on the air, per correction class: the receiver
// corrects it, and the decoder uses it only where its reader allows that
// class.
TEST(RdsDecoder, DamagedBlockPerCorrectionClass) {
  rdsgen::Station st;
  st.pi = 0x2345;
  st.ps = "DAMAGED ";
  std::vector<rdsgen::Group> ps;
  for (uint8_t seg = 0; seg < 4; seg++) ps.push_back(rdsgen::G0(st, seg, false));
  const std::vector<rdsgen::Group> ct = {rdsgen::G4A(st, 60000, 12, 30, -4)};
  const std::vector<rdsgen::Group> slc = {
      {{st.pi, rdsgen::BlockB(1, false, false, 0, 0), 0x3123, 0x0000}, false}};
  const std::vector<rdsgen::Group> eon = {rdsgen::G14A(st, 0, 0x4142, 0xD301)};
  constexpr uint32_t kOneBit = 1u << 12, kTwoBits = 0x3u << 20, kBurst = 0x1Bu << 3,
                     kWide = 0x2A5A5A5;
  const struct {
    const char* name;
    const std::vector<rdsgen::Group>* groups;
    size_t block;  // in the whole run
    uint32_t error;
    int cls;
    UINT8 evt;
    int reports;
  } rows[] = {
      {"PS block D, one bit", &ps, 2 * 4 + 3, kOneBit, 1, BTA_RDS_PS_EVT, 1},
      {"PS block D, two bits", &ps, 2 * 4 + 3, kTwoBits, 1, BTA_RDS_PS_EVT, 1},
      {"PS block D, a burst of four", &ps, 2 * 4 + 3, kBurst, 2, BTA_RDS_PS_EVT, 0},
      {"PS block D, uncorrectable", &ps, 2 * 4 + 3, kWide, 3, BTA_RDS_PS_EVT, 0},
      {"block B, one bit: the group is not decoded", &ps, 1 * 4 + 1, kOneBit, 1, BTA_RDS_PS_EVT, 0},
      {"clock time block C, one bit", &ct, 2, kOneBit, 1, BTA_RDS_CT_EVT, 1},
      {"clock time block D, a burst", &ct, 3, kBurst, 2, BTA_RDS_CT_EVT, 0},
      {"slow labelling block C, a burst", &slc, 2, kBurst, 2, BTA_RDS_SLC_EVT, 1},
      {"slow labelling block C, uncorrectable", &slc, 2, kWide, 3, BTA_RDS_SLC_EVT, 0},
      {"other network block C, one bit", &eon, 2, kOneBit, 1, BTA_RDS_EON_EVT, 0},
      {"other network block C, clean", &eon, 2, 0, 0, BTA_RDS_EON_EVT, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    start();
    auto blocks = rdsgen::Blocks(*r.groups);
    auto pos = rdsgen::Positions(*r.groups);
    blocks[r.block] ^= r.error;
    auto air = rdsgen::Receive(blocks, pos);
    EXPECT_EQ((air[r.block * 3] >> 2) & 3, r.cls);
    // Whatever the receiver could correct, it corrected.
    if (r.cls < 3) {
      auto want = rdsgen::OnAir(*r.groups);
      want[r.block * 3] = air[r.block * 3];
      EXPECT_EQ(air, want);
    }
    feed(air);
    EXPECT_EQ(seen.count[r.evt], r.reports);
    EXPECT_EQ(seen.stats.cnt[r.cls], r.cls == 0 ? 4u * r.groups->size() : 1u);
  }
  EXPECT_EQ(seen.eon.back().kind, BTA_RDS_EON_PS);
}

}  // namespace
