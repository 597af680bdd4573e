// The FM transmitter module with a scripted transmitter core behind its
// register commands: power-up, the transmit frequency on the channel
// raster, busy answers, and the best-channel search over a band whose
// quiet channels are known.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "bta_fmtx_int.h"
#include "fm_fake_stack.h"

namespace {
// Each entry is the register, 1 for a read or 0 for a write, then the data.
std::vector<std::vector<UINT8>> sent;
// What the controller still has to deliver, answers and interrupt events alike, in order. Nothing
// in it runs until pump().
std::deque<std::function<void()>> hci;
std::deque<BT_HDR*> posted;
// Running timers by entry: a restart replaces the type and a stop removes it. They expire only
// when fire() says so.
std::map<TIMER_LIST_ENT*, UINT16> timers;
tBTM_VS_EVT_CB* vse_cb;
// The channel list is copied, because the pointer inside info need not stay valid after the
// callback returns; checks must read list and not info.u.bchnl.p_list.
struct Report {
  UINT8 evt;
  tBTA_FMTX_EVENT_INFO info;
  std::vector<tBTA_FMTX_CHNL> list;
};
std::vector<Report> reports;

// The transmitter core: registers, interrupt flags, a band of RSSI values.
struct Core {
  UINT8 reg[256] = {};
  UINT16 flags = 0, mask = 0, scan_start = 0, scan_end = 0, chnl = 0;
  std::map<UINT16, UINT8> quiet;  // 10 kHz -> RSSI magnitude
  // A channel not listed as quiet reads as 70, meaning -70 dBm.
  UINT8 at(UINT16 f) const {
    auto it = quiet.find(f);
    return it == quiet.end() ? 70 : it->second;
  }
} core;
// Distance between two scan results in 10 kHz units, so 200 kHz.
UINT16 core_spacing = 20;

void core_irq(UINT16 f) {
  // The flag is latched even when masked; the mask decides only whether an event is raised. The
  // event goes through hci, so it cannot reach the module in the middle of its own call.
  core.flags |= f;
  if (core.mask & f)
    hci.push_back([] {
      UINT8 e[] = {8};
      if (vse_cb) vse_cb(1, e);
    });
}
}  // namespace

tBTM_STATUS BTM_VendorSpecificCommand(UINT16 op, UINT8 len, const UINT8* p, tBTM_VSC_CMPL_CB* cb) {
  EXPECT_EQ(op, BTA_FMTX_VSC_OPCODE);
  sent.emplace_back(p, p + len);
  // Every command succeeds; the answer starts with status 0 and echoes register and direction, and
  // reads append their data.
  std::vector<UINT8> ans = {0, p[0], p[1]};
  UINT8 r = p[0];
  // Touches p[2] and p[3], so it is called only for registers written with two bytes.
  auto u16 = [p]() { return (UINT16)(p[2] | (p[3] << 8)); };
  // Work that raises an interrupt waits here until the answer has been queued, so the module sees
  // its command completed before the event.
  std::function<void()> after;
  if (p[1] == 1) {
    if (r == 0xBF) {
      ans.insert(ans.end(), {(UINT8)core.flags, (UINT8)(core.flags >> 8)});
      // Reading the flags clears them, so each interrupt is seen once.
      core.flags = 0;
    } else if (r == 0x6B) {
      ans.insert(ans.end(), {(UINT8)core.chnl, (UINT8)(core.chnl >> 8)});
    } else if (r == 0x77) {
      // Strength as a signed byte: for 70, (128 - 70) | 0x80 is 0xBA, which is -70.
      ans.push_back((UINT8)((128 - core.at(core.scan_start)) | 0x80));
    } else if (r == 0xD7) {
      ans.insert(ans.end(), {core.reg[0xD7], 0});
    } else if (r == 0xFF) {
      // One value per raster step from the scan start. Steps past the scan end read 0, so the
      // module must not take them for channels.
      for (int i = 0; i < p[2]; i++) {
        UINT16 f = (UINT16)(core.scan_start + core_spacing * i);
        ans.push_back(f <= core.scan_end ? (UINT8)((128 - core.at(f)) | 0x80) : 0);
      }
    } else {
      ans.push_back(core.reg[r]);
    }
  } else {
    // Keeps the first data byte only; registers with wider values have fields of their own.
    core.reg[r] = p[2];
    if (r == 0xBB) core.mask = u16();
    if (r == 0x6B) {
      core.chnl = u16();
      // Tuning, the write to 0xB1 and the end of a scan each latch a flag of their own: 0x0008,
      // 0x0100 and 0x0020.
      after = [] { core_irq(0x0008); };
    }
    if (r == 0x77) core.scan_start = u16();
    if (r == 0xB1) after = [] { core_irq(0x0100); };
    if (r == 0x79) {
      core.scan_end = u16();
      after = [] { core_irq(0x0020); };
    }
  }
  // The answer is captured by value, since it is delivered after this function has returned;
  // mutable is needed because the structure takes a non-const pointer.
  hci.push_back([ans, cb]() mutable {
    tBTM_VSC_CMPL c = {BTA_FMTX_VSC_OPCODE, (UINT16)ans.size(), ans.data()};
    cb(&c);
  });
  if (after) after();
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB* cb, BOOLEAN on) {
  vse_cb = on ? cb : nullptr;
  return BTM_SUCCESS;
}
BOOLEAN BTM_IsDeviceUp(void) {
  return TRUE;
}
void bta_fmtx_co_enable(UINT8) {}
void bta_fmtx_co_disable(void) {}
void bta_fmtx_co_aud_path(UINT8) {}
UINT8 bta_fmtx_co_rds_init(UINT8 m) {
  return m;
}
void bta_sys_sendmsg(void* p) {
  posted.push_back((BT_HDR*)p);
}
void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_hw_register(tBTA_SYS_HW_MODULE, tBTA_SYS_HW_CBACK*) {}
void bta_sys_hw_unregister(tBTA_SYS_HW_MODULE) {}
void bta_sys_start_timer(TIMER_LIST_ENT* t, UINT16 type, INT32) {
  timers[t] = type;
}
void bta_sys_stop_timer(TIMER_LIST_ENT* t) {
  timers.erase(t);
}

namespace {

void cback(UINT8 evt, tBTA_FMTX_EVENT_INFO* p) {
  Report r{evt, *p, {}};
  // The list pointer may be null, for example in a busy answer, and is then not followed.
  if (evt == BTA_FMTX_BCHNL_EVT && p->u.bchnl.p_list)
    r.list.assign(p->u.bchnl.p_list, p->u.bchnl.p_list + p->u.bchnl.num);
  reports.push_back(r);
}

void pump() {
  // The high byte of an event names its module; messages for others are just freed.
  fmtest::pump(posted, hci, [](BT_HDR* p) {
    if ((p->event >> 8) == BTA_ID_FMTX) bta_fmtx_hdl_event(p);
  });
}

// Looks for one whole command, so extra or missing data bytes do not match.
bool wrote(UINT8 reg, std::vector<UINT8> data) {
  std::vector<UINT8> want = {reg, 0};
  want.insert(want.end(), data.begin(), data.end());
  for (const auto& s : sent)
    if (s == want) return true;
  return false;
}

// Matches a write to the register whatever its data, which suits checks that nothing was written
// at all.
bool wrote_reg(UINT8 reg) {
  for (const auto& s : sent)
    if (s[0] == reg && s[1] == 0) return true;
  return false;
}

bool fire(UINT16 type) {
  for (auto& [t, ty] : timers)
    if (ty == type) {
      // The entry goes before the event is handled, because the handler may start the same timer
      // again. Erasing also ends the use of this loop's iterator, hence the return below.
      timers.erase(t);
      bta_fmtx_post_msg(type, nullptr);
      pump();
      return true;
    }
  // False means that no such timer is running; BestChannels relies on this to stop its loop.
  return false;
}

// Searches from the newest report back. The pointer leads into reports and is void after the next
// report or clear, so fetch it again after each pump().
const Report* last(UINT8 evt) {
  for (auto it = reports.rbegin(); it != reports.rend(); ++it)
    if (it->evt == evt) return &*it;
  return nullptr;
}

class Fmtx : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    memset(&bta_fmtx_cb, 0, sizeof(bta_fmtx_cb));
    // Gives every test fresh registers, flags and band.
    core = Core();
    sent.clear();
    reports.clear();
    timers.clear();
    BTA_FmtxEnable(cback);
    pump();
    // Power-up includes a wait on a timer, and the enable result is there only after it has
    // expired.
    ASSERT_TRUE(fire(BTA_FMTX_ENABLE_TOUT_EVT));
    ASSERT_NE(last(BTA_FMTX_ENABLE_EVT), nullptr);
    EXPECT_EQ(last(BTA_FMTX_ENABLE_EVT)->info.status, 0);
  }
  void TearDown() override {
    BTA_FmtxDisable();
    // Disabling is also checked for each test: it must be reported and leave the module idle.
    pump();
    EXPECT_NE(last(BTA_FMTX_DISABLE_EVT), nullptr);
    EXPECT_EQ(bta_fmtx_cb.state, BTA_FMTX_IDLE_ST);
    GKI_shutdown();
  }
  void region(UINT8 r) {
    // The region sets the band and the raster that frequencies are checked against.
    BTA_FmtxConfig(BTA_FMTX_CFG_TP_REG, r);
    pump();
    ASSERT_EQ(last(BTA_FMTX_CFG_EVT)->info.status, 0);
  }
};

TEST_F(Fmtx, FrequencyOnTheRaster) {
  // The channel is counted from the lower band edge: in region 0, (8810 - 8750) / 20 is 3, while
  // 8800 falls between two channels and is refused. In region 1 the band starts at 7600, which is
  // channel 0.
  struct Case {
    UINT8 region;
    UINT16 freq;
    UINT8 status;
    UINT16 chnl;
  } cases[] = {
      {2, 8770, 0, 1}, {2, 8760, 3, 0}, {2, 10810, 3, 0},
      {0, 8810, 0, 3}, {0, 8800, 3, 0}, {1, 7600, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.region) + " " + std::to_string(c.freq));
    region(c.region);
    sent.clear();
    BTA_FmtxSetFreq(c.freq);
    pump();
    const Report* r = last(BTA_FMTX_SET_FREQ_EVT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->info.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r->info.u.freq, c.freq);
      EXPECT_EQ(core.chnl, c.chnl);
    } else {
      // A bad frequency is turned down before any register is touched.
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST_F(Fmtx, BusyAndQueued) {
  region(2);
  reports.clear();
  // The three calls are made without a pump between them. pump() runs all posted messages before
  // the first controller answer, so the second and third meet a module that is still tuning.
  BTA_FmtxSetFreq(8770);
  BTA_FmtxPower(1);       // busy
  BTA_FmtxSetFreq(9010);  // queued, runs after
  pump();
  ASSERT_GE(reports.size(), 3u);
  // The refusal comes first, ahead of the tune that caused it.
  EXPECT_EQ(reports[0].evt, BTA_FMTX_POWER_EVT);
  EXPECT_EQ(reports[0].info.status, BTA_FMTX_BUSY);
  EXPECT_EQ(reports[1].evt, BTA_FMTX_SET_FREQ_EVT);
  EXPECT_EQ(reports[1].info.u.freq, 8770);
  EXPECT_EQ(reports[2].evt, BTA_FMTX_SET_FREQ_EVT);
  EXPECT_EQ(reports[2].info.u.freq, 9010);
  // A re-enable without a callback (hardware-error recovery) keeps it.
  BTA_FmtxDisable();
  pump();
  reports.clear();
  // The reports below can arrive only through the callback given in SetUp.
  BTA_FmtxEnable(nullptr);
  pump();
  ASSERT_TRUE(fire(BTA_FMTX_ENABLE_TOUT_EVT));
  ASSERT_NE(last(BTA_FMTX_ENABLE_EVT), nullptr);
  // Raw RDS data outside raw mode fails.
  UINT8 raw[10] = {};
  BTA_FmtxRdsRawData(10, raw);
  pump();
  EXPECT_EQ(last(BTA_FMTX_RDS_CMPL_EVT)->info.status, BTA_FMTX_FAIL);
}

TEST_F(Fmtx, BestChannels) {
  region(2);
  // Five quiet channels (weakest first) among a band at -70 dBm.
  core.quiet = {{8790, 110}, {9510, 120}, {10330, 115}, {10790, 118}, {9990, 112}, {9210, 90}};
  // Ordered by falling magnitude: 120, 118, 115, 112, 110. The sixth quiet channel, 9210 at 90,
  // beats the rest of the band but must drop out of a list of five.
  std::vector<UINT16> want = {9510, 10790, 10330, 9990, 8790};
  struct Case {
    UINT8 optimise;
    int chunks;
  } cases[] = {{1, 7}, {0, 1}};  // 2.8 MHz chunks to 108 MHz, or one chunk
  for (const Case& c : cases) {
    SCOPED_TRACE(c.optimise);
    reports.clear();
    sent.clear();
    BTA_FmtxBestChnls(5, c.optimise);
    pump();
    // The first chunk has already run within the pump above; each expiry of the pause timer then
    // adds one.
    int chunks = 1;
    // A second search while this one pauses between chunks is refused.
    if (c.optimise) {
      // After its first chunk the optimised search waits on a timer, so pump() returns with the
      // search still open.
      BTA_FmtxBestChnls(3, 1);
      pump();
      ASSERT_NE(last(BTA_FMTX_BCHNL_EVT), nullptr);
      EXPECT_EQ(last(BTA_FMTX_BCHNL_EVT)->info.status, BTA_FMTX_BUSY);
      // Drops the busy answer, so that the report found after the loop is the search's own.
      reports.clear();
    }
    while (fire(BTA_FMTX_INT_SCAN_EVT)) chunks++;
    // Chunks of 280 units with one raster step between them: 8750-9030, 9050-9330 and so on, the
    // seventh from 10550 cut off at 10800.
    EXPECT_EQ(chunks, c.chunks);
    const Report* r = last(BTA_FMTX_BCHNL_EVT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->info.status, 0);
    std::vector<UINT16> got;
    for (const auto& e : r->list) got.push_back(e.freq);
    EXPECT_EQ(got, want);
    EXPECT_EQ(bta_fmtx_cb.sch_active, 0);
    // The first chunk of the optimised search covers 87.5-90.3 MHz.
    bool first_chunk = false;
    // 0x79 takes the scan end; only its first write is looked at, as later chunks write it again.
    for (const auto& s : sent)
      if (s[0] == 0x79 && s[1] == 0) {
        first_chunk = (s[2] | (s[3] << 8)) == (c.optimise ? 9030 : 10800);
        break;
      }
    EXPECT_TRUE(first_chunk);
  }
}

TEST_F(Fmtx, RdsSetUpAndUpdates) {
  region(2);
  tBTA_FMTX_RDS_PARAMS ps;
  // Fields not set below stay zero.
  memset(&ps, 0, sizeof(ps));
  memcpy(ps.ps, "KST TX  ", 8);
  ps.ps_len = 8;
  ps.disp_mode = 1;
  ps.disp_size = 8;
  ps.pty = 10;
  ps.pi[0] = 0x01;
  ps.pi[1] = 0xC2;
  // Updates before the encoder runs are refused.
  UINT8 upd[BTA_FMTX_RDS_UPD_LEN] = {};
  // The buffer is all zeros, which does not matter: the refusal depends on the encoder not
  // running.
  BTA_FmtxRdsAutoUpdate(BTA_FMTX_RDST_PI, upd);
  pump();
  ASSERT_NE(last(BTA_FMTX_RDS_UPD_EVT), nullptr);
  EXPECT_EQ(last(BTA_FMTX_RDS_UPD_EVT)->info.status, BTA_FMTX_FAIL);
  sent.clear();
  BTA_FmtxRdsInit(BTA_FMTX_RDS_ENCODER, &ps);
  pump();
  const Report* r = last(BTA_FMTX_RDS_INIT_EVT);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->info.status, 0);
  EXPECT_EQ(r->info.u.item, BTA_FMTX_RDS_ENCODER);
  EXPECT_TRUE(wrote(0xA4, {0x01, 0xC2}));
  // The programme type sits above two low bits, so 10 is written as 40.
  EXPECT_TRUE(wrote(0xA6, {10 << 2}));
  EXPECT_TRUE(wrote(0x80, {'K', 'S', 'T', ' ', 'T', 'X', ' ', ' '}));
  EXPECT_TRUE(wrote(0xAA, {1 | (1 << 2)}));
  EXPECT_TRUE(wrote(0xB1, {1}));

  // The rows build on each other: the radiotext row still expects programme type 10 from the
  // set-up, so it has to come before the row that changes it to 3. Register 0 marks a row in which
  // no AF may be written.
  struct Case {
    const char* name;
    UINT8 type;
    std::vector<UINT8> upd;
    UINT8 status;
    UINT8 reg;  // written, with data
    std::vector<UINT8> data;
  } cases[] = {
      {"radiotext, B", BTA_FMTX_RDST_RT, {'H', 'i'}, 0, 0xA6, {(10 << 2) | 3}},
      {"AF 88.1 MHz", BTA_FMTX_RDST_AF, {0x6A, 0x22}, 0, 0xA8, {7}},
      {"AF below the band", BTA_FMTX_RDST_AF, {0x00, 0x20}, 0, 0, {}},
      {"PI", BTA_FMTX_RDST_PI, {0x34, 0x12}, 0, 0xA4, {0x34, 0x12}},
      {"PTY 3", BTA_FMTX_RDST_PTY, {3}, 0, 0xA6, {3 << 2}},
      {"unknown type", 6, {}, BTA_FMTX_FAIL, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The update buffer has a fixed size and most rows fill only its start, so the rest is cleared
    // of the previous row.
    memset(upd, 0, sizeof(upd));
    if (!c.upd.empty()) memcpy(upd, c.upd.data(), c.upd.size());
    if (c.type == BTA_FMTX_RDST_RT) {
      // In a radiotext update the length follows the 64 text bytes, and the byte after it is set
      // for this row.
      upd[64] = (UINT8)c.upd.size();
      upd[65] = 1;
    }
    sent.clear();
    reports.clear();
    BTA_FmtxRdsAutoUpdate(c.type, upd);
    pump();
    r = last(BTA_FMTX_RDS_UPD_EVT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->info.status, c.status);
    if (c.status) {
      // A refused update must not leave half of its registers written.
      EXPECT_TRUE(sent.empty());
      continue;
    }
    EXPECT_EQ(r->info.u.item, c.type);
    if (c.reg) {
      EXPECT_TRUE(wrote(c.reg, c.data));
    } else {
      // 0x2000 is 8192, or 81.92 MHz, below the band: the update still succeeds, but the AF
      // register is left alone.
      EXPECT_FALSE(wrote_reg(0xA8));
    }
    if (c.type == BTA_FMTX_RDST_RT) {
      EXPECT_TRUE(wrote(0x80, {'H', 'i'}));
    }
    // Every accepted update ends up writing 1 to this register, even when its own value was
    // skipped.
    EXPECT_TRUE(wrote(0xB1, {1}));
  }
  // Raw groups: 300 bytes go out from the end backwards, each command
  // within HCI's 255 parameter bytes.
  BTA_FmtxRdsInit(BTA_FMTX_RDS_RAW, nullptr);
  pump();
  std::vector<UINT8> raw(300);
  // Counts up and wraps after 255, so a shifted or swapped block would show.
  for (size_t i = 0; i < raw.size(); i++) raw[i] = (UINT8)i;
  sent.clear();
  BTA_FmtxRdsRawData((UINT16)raw.size(), raw.data());
  pump();
  std::vector<std::vector<UINT8>> blocks;
  for (const auto& s : sent)
    if (s[0] == 0x80 && s[1] == 0) blocks.emplace_back(s.begin() + 2, s.end());
  // Register and direction take two of the 255 bytes, leaving 253 for data: 300 splits into bytes
  // 47 to 299, sent first, and bytes 0 to 46.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], std::vector<UINT8>(raw.begin() + 47, raw.end()));
  EXPECT_EQ(blocks[1], std::vector<UINT8>(raw.begin(), raw.begin() + 47));
  EXPECT_EQ(last(BTA_FMTX_RDS_CMPL_EVT)->info.status, 0);
  // RDS off clears what goes out.
  sent.clear();
  BTA_FmtxRdsInit(BTA_FMTX_RDS_OFF, nullptr);
  pump();
  EXPECT_TRUE(wrote(0xB1, {2}));
  EXPECT_EQ(last(BTA_FMTX_RDS_INIT_EVT)->info.status, 0);
}

TEST_F(Fmtx, ChirpAndAudioDetection) {
  // Each row gives the mode, whether parameters are passed, and the control byte expected for
  // them.
  struct Case {
    UINT8 mode;
    bool params;
    UINT8 ctrl;
  } cases[] = {{2, true, 6}, {1, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The last word, 0x0809, is the one looked for below, written low byte first as 09 08. With a
    // null pointer the parameter register must stay untouched.
    UINT16 prm[8] = {1000, 2000, 3, 4, 5, 6, 7, 0x0809};
    sent.clear();
    BTA_FmtxAudioChirp(c.mode, c.params ? prm : nullptr);
    pump();
    ASSERT_NE(last(BTA_FMTX_CHIRP_EVT), nullptr);
    EXPECT_EQ(last(BTA_FMTX_CHIRP_EVT)->info.status, 0);
    EXPECT_TRUE(wrote(0x75, {c.ctrl}));
    EXPECT_EQ(wrote(0x5D, {0x09, 0x08}), c.params);
    EXPECT_EQ(wrote(0xD7, {0x20}), c.mode == 2);
  }
  // Audio detection only: armed at once, each detection is reported with
  // its status and detection listens again.
  reports.clear();
  BTA_FmtxGetIntfNotif(2);
  pump();
  ASSERT_NE(last(BTA_FMTX_INTF_EVT), nullptr);
  // The immediate answer only confirms the request; 0xFF stands in the place of a detection status
  // because none has happened yet.
  EXPECT_EQ(last(BTA_FMTX_INTF_EVT)->info.u.intf.aud_status, 0xFF);
  EXPECT_EQ(core.mask, 0x0010);
  // The core's status register is set before the interrupt, since the module reads it while
  // handling the event. The mask check shows that detection is armed again, without which the
  // second round would raise no event.
  for (UINT8 st : {1, 2}) {
    reports.clear();
    core.reg[0xD7] = st;
    core_irq(0x0010);
    pump();
    ASSERT_NE(last(BTA_FMTX_INTF_EVT), nullptr);
    EXPECT_EQ(last(BTA_FMTX_INTF_EVT)->info.status, 0);
    EXPECT_EQ(last(BTA_FMTX_INTF_EVT)->info.u.intf.aud_status, st);
    EXPECT_EQ(core.mask, 0x0010);
  }
  // Periodic interference report: the channel's RSSI every period.
  region(2);
  // A channel has to be set first, because the report gives the strength on the transmit channel.
  BTA_FmtxSetFreq(8810);
  pump();
  core.quiet = {{8810, 95}};
  BTA_FmtxGetIntfNotif(1);
  pump();
  for (int i = 0; i < 2; i++) {
    reports.clear();
    // The second round finds the timer only if handling the first expiry started it again.
    ASSERT_TRUE(fire(BTA_FMTX_NOTF_TOUT_EVT));
    ASSERT_NE(last(BTA_FMTX_INTF_EVT), nullptr);
    EXPECT_EQ(last(BTA_FMTX_INTF_EVT)->info.u.intf.rssi, 95);
  }
}

}  // namespace
