// The FM receiver module on the stack side with the chip model answering
// its register commands: enable, tuning against the region table, requests
// held and rejected while busy, audio settings and RDS from a station.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bta_fm_int.h"
#include "fm_chip.h"
#include "fm_fake_stack.h"

namespace {
FmChip chip;
// Holds the raw bytes of each vendor command since the last clear, in sending order; tests clear
// it just before the step whose register traffic they check.
std::vector<std::vector<UINT8>> sent;
// Command completions and chip events wait here until pump() runs them, so a callback is not
// entered from inside the call that sent the command.
std::deque<std::function<void()>> hci;
std::deque<BT_HDR*> posted;
// Running timers, keyed by their entry, with the event each one would post. A second start on the
// same entry replaces the event. No time passes by itself: a timer expires only when a test calls
// fire().
std::map<TIMER_LIST_ENT*, UINT16> timers;
tBTA_SYS_HW_CBACK* hw_cb;
tBTM_VS_EVT_CB* vse_cb;
UINT16 chip_ver = 0x1234;
bool chip_silent;  // the chip never interrupts
std::vector<UINT8> rds_bytes;
struct Report {
  UINT8 evt;
  tBTA_FM_EVENT_INFO info;
};
std::vector<Report> reports;
}  // namespace

// Stands in for the controller. The chip model runs the command at once and its answer is captured
// by value, so it outlives this call until the queued completion is run. The lambda is mutable
// because the completion structure takes a non-const pointer into that copy.
tBTM_STATUS BTM_VendorSpecificCommand(UINT16, UINT8 len, const UINT8* p, tBTM_VSC_CMPL_CB* cb) {
  sent.emplace_back(p, p + len);
  std::vector<UINT8> ans = fm_chip_command(chip, p, len);
  hci.push_back([ans, cb]() mutable {
    tBTM_VSC_CMPL c = {BTA_FM_VSC_OPCODE, (UINT16)ans.size(), ans.data()};
    cb(&c);
  });
  // The chip is asked for its interrupt before chip_silent is looked at, so a silent period drops
  // the event instead of saving it up for later. The event is queued behind the completion of the
  // command that raised it.
  if (fm_chip_take_irq(chip) && !chip_silent)
    hci.push_back([] {
      UINT8 e[] = {8};
      // The callback is looked up when the event runs, not when it is queued, because the driver
      // may have unregistered in between.
      if (vse_cb) vse_cb(1, e);
    });
  return BTM_CMD_STARTED;
}
tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB* cb, BOOLEAN on) {
  vse_cb = on ? cb : nullptr;
  return BTM_SUCCESS;
}
BOOLEAN BTM_IsDeviceUp(void) {
  return FALSE;
}
tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO* v) {
  v->lmp_subversion = chip_ver;
  return BTM_SUCCESS;
}
void bta_sys_sendmsg(void* p) {
  posted.push_back((BT_HDR*)p);
}
// Registration keeps nothing: pump() hands events with the FM module id straight to
// bta_fm_hdl_event().
void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
void bta_sys_hw_register(tBTA_SYS_HW_MODULE, tBTA_SYS_HW_CBACK* cb) {
  hw_cb = cb;
}
void bta_sys_hw_unregister(tBTA_SYS_HW_MODULE) {
  hw_cb = nullptr;
}
// The duration is ignored; only the event type matters, as fire() finds a timer by it.
void bta_sys_start_timer(TIMER_LIST_ENT* t, UINT16 type, INT32) {
  timers[t] = type;
}
void bta_sys_stop_timer(TIMER_LIST_ENT* t) {
  timers.erase(t);
}
void bta_fm_co_rds_data(const UINT8* p, UINT16 len) {
  rds_bytes.insert(rds_bytes.end(), p, p + len);
}
void bta_fm_co_init(UINT8) {}
void bta_fm_co_close(void) {}

namespace {

void cback(UINT8 evt, tBTA_FM_EVENT_INFO* p) {
  reports.push_back({evt, *p});
}

// Runs the posted messages and the queued controller answers. The high byte of an event is the
// module id, which routes FM messages to the module's handler. A system enable request is answered
// at once by telling the registered hardware callback that the radio is on.
void pump() {
  fmtest::pump(posted, hci, [](BT_HDR* p) {
    if ((p->event >> 8) == BTA_ID_FM)
      bta_fm_hdl_event(p);
    else if (p->event == BTA_SYS_API_ENABLE_EVT && hw_cb)
      hw_cb(BTA_SYS_HW_ON);
  });
}

// Expires the running timer of this type and handles everything that follows from it. A missing
// timer fails the test, so a caller that is unsure whether one runs has to check first.
void fire(UINT16 type) {
  for (auto& [t, ty] : timers)
    if (ty == type) {
      // Erased before the event is handled, so a handler that starts the same timer again keeps
      // its new entry. Erasing inside the range loop is possible only because the function returns
      // without advancing the loop.
      timers.erase(t);
      bta_fm_post_msg(type, nullptr);
      pump();
      return;
    }
  ADD_FAILURE() << "no timer " << type;
}

// True if a write with exactly this data went out since sent was last cleared. A write is the
// register number, a 0 and then the data, so 0x09 with {1} is the bytes 09 00 01; a longer or
// shorter write does not match.
bool wrote(UINT8 reg, std::vector<UINT8> data) {
  std::vector<UINT8> want = {reg, 0};
  want.insert(want.end(), data.begin(), data.end());
  for (const auto& s : sent)
    if (s == want) return true;
  return false;
}

bool wrote_reg(UINT8 reg) {
  for (const auto& s : sent)
    if (s[0] == reg && s[1] == 0) return true;
  return false;
}

// Newest report of this event, or null if there is none. The pointer goes into reports, so it must
// not be used after a pump() or clear() that may change the vector.
const Report* last(UINT8 evt) {
  for (auto it = reports.rbegin(); it != reports.rend(); ++it)
    if (it->evt == evt) return &*it;
  return nullptr;
}

class FmRx : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
    chip = FmChip();
    std::string path = ::testing::TempDir() + "fm_band_" + std::to_string(getpid());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is loaded. The number after the frequency is the signal level as a magnitude: a
    // larger one is weaker, so 8810 is the strongest station here. 9050 has no RDS fields.
    std::ofstream(path) << "# freq|rssi|pi|pty|ps|rt|af\n"
                        << "8810|40|C201|10|KST FM 1|Morning news|9050,10170\n"
                        << "9050|55\n"
                        << "10170|70|C202|1|NEWS 24 |Headlines\n";
    std::string err;
    ASSERT_TRUE(fm_chip_load_band(chip, path, &err)) << err;
    unlink(path.c_str());
    sent.clear();
    reports.clear();
    timers.clear();
    rds_bytes.clear();
    chip_ver = 0x1234;
    chip_silent = false;
  }
  void TearDown() override {
    // SetUp() does not empty the posted and hci queues, so they are drained here; otherwise
    // leftover messages would run in the next test, after the module's state has been wiped.
    pump();
    GKI_shutdown();
  }
  // The low bits of options choose the region and BTA_FM_RDS_BIT adds RDS. On return the module is
  // active and its enable report is still in reports, which matters to tests that index the
  // vector.
  void enable(UINT8 options) {
    BTA_FmEnable(options, cback, 1);
    pump();
    ASSERT_NE(last(BTA_FM_ENABLE_EVT), nullptr);
    ASSERT_EQ(last(BTA_FM_ENABLE_EVT)->info.status, 0);
    ASSERT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  }
};

TEST_F(FmRx, TuneAgainstRegion) {
  struct Case {
    UINT8 region;
    UINT16 freq;
    UINT8 status;
    // The tuning word the chip should get, in kHz above 64 MHz, while freq is in 10 kHz units:
    // (8750 - 6400) * 10 = 23500. Unused when the request is rejected.
    UINT16 chip;
  } cases[] = {
      {0, 8750, 0, 23500},  {0, 6399, 8, 0},     {0, 10810, 8, 0},
      {0, 15400, 8, 0},  // 154.00 MHz wraps to 88.46 MHz in 16 bits
      {1, 10800, 0, 44000}, {2, 7600, 0, 12000}, {2, 9100, 8, 0},
      {3, 6580, 0, 1800},   {4, 7599, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.region) + " " + std::to_string(c.freq));
    // Each case starts from a fresh module. Tearing down first and setting up second keeps the
    // calls paired, as the framework has already done one SetUp() and will do the last TearDown().
    TearDown();
    SetUp();
    enable(c.region);
    sent.clear();
    BTA_FmTuneFreq(c.freq);
    pump();
    const Report* r = last(BTA_FM_TUNE_EVT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->info.chnl_info.status, c.status);
    if (c.status == 0) {
      EXPECT_TRUE(wrote(0x0A, {(UINT8)c.chip, (UINT8)(c.chip >> 8)}));
      EXPECT_TRUE(wrote(0x09, {1}));
      EXPECT_EQ(r->info.chnl_info.freq, c.freq);
    } else {
      // A frequency outside the region must be refused before any command reaches the chip. The
      // report then carries the region's low bound, not the requested frequency.
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(r->info.chnl_info.freq, bta_fm_from_chip(p_bta_fm_cfg->region[c.region].low));
    }
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  }
}

TEST_F(FmRx, TuneReportsStationRssi) {
  enable(1);
  BTA_FmTuneFreq(8810);
  pump();
  const Report* r = last(BTA_FM_TUNE_EVT);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->info.chnl_info.status, 0);
  EXPECT_EQ(r->info.chnl_info.rssi, 40);
  EXPECT_EQ(r->info.chnl_info.freq, 8810);
}

TEST_F(FmRx, EnableOnChipVariants) {
  chip_ver = 0x2222;
  enable(3);
  EXPECT_FALSE(wrote_reg(0xFB));
  EXPECT_TRUE(wrote(0x01, {2}));
  EXPECT_TRUE(wrote(0x05, {0x4D, 0x00}));
  // SetUp() puts chip_ver back to 0x1234, so the rest of the test runs on the other chip version,
  // for which register 0xFB is written.
  TearDown();
  SetUp();
  enable(2 | BTA_FM_RDS_BIT);
  EXPECT_TRUE(wrote(0x00, {3}));
  EXPECT_TRUE(wrote(0xFB, {0, 0, 0, 0}));
  EXPECT_TRUE(wrote(0x01, {3}));
  // Enable while enabled is answered as busy.
  BTA_FmEnable(0, cback, 1);
  pump();
  EXPECT_EQ(last(BTA_FM_ENABLE_EVT)->info.status, BTA_FM_ERR_BUSY);
  // The recovery from a hardware error re-enables without callback or
  // options: the client still hears of it, with RDS still asked for.
  BTA_FmDisable();
  pump();
  reports.clear();
  sent.clear();
  BTA_FmEnable(0, nullptr, 0);
  pump();
  ASSERT_NE(last(BTA_FM_ENABLE_EVT), nullptr);
  EXPECT_EQ(last(BTA_FM_ENABLE_EVT)->info.status, 0);
  EXPECT_TRUE(wrote(0x00, {3}));
  EXPECT_TRUE(wrote(0x01, {3}));
}

TEST_F(FmRx, RequestsWhileBusy) {
  enable(1);
  // The requests only queue up here. When pump() handles them in order, the tune is still waiting
  // for the chip as the other three arrive, which is what makes the module busy.
  BTA_FmTuneFreq(8810);
  BTA_FmVolumeControl(100);  // held behind the tune
  BTA_FmSetAudioMode(2);     // rejected: one is held already
  BTA_FmMute(TRUE);          // rejected
  pump();
  ASSERT_GE(reports.size(), 4u);
  // Index 0 is the report left by enable(). The two rejections are answered while the tune is
  // still pending, so they come before its report; the held volume request runs after it.
  EXPECT_EQ(reports[1].evt, BTA_FM_AUD_MODE_EVT);
  EXPECT_EQ(reports[1].info.status, BTA_FM_ERR_BUSY);
  EXPECT_EQ(reports[2].evt, BTA_FM_MUTE_AUD_EVT);
  EXPECT_EQ(reports[3].evt, BTA_FM_TUNE_EVT);
  EXPECT_EQ(reports[4].evt, BTA_FM_VOLUME_EVT);
  EXPECT_EQ(reports[4].info.volume.volume, 100);
  // A held request replaced by a disable is answered, not lost.
  reports.clear();
  BTA_FmTuneFreq(9050);
  BTA_FmVolumeControl(50);
  BTA_FmDisable();
  pump();
  ASSERT_NE(last(BTA_FM_VOLUME_EVT), nullptr);
  EXPECT_EQ(last(BTA_FM_VOLUME_EVT)->info.status, BTA_FM_ERR_BUSY);
  ASSERT_NE(last(BTA_FM_DISABLE_EVT), nullptr);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_IDLE_ST);
  EXPECT_TRUE(wrote(0x00, {0}));
}

TEST_F(FmRx, AudioSettings) {
  enable(1);
  struct Case {
    std::function<void()> req;
    UINT8 evt, status;
    // Whether the request should cause chip traffic. Status 0 with false means the module already
    // had that value, as with region 1 after enable(1), and answers without a command.
    bool sends;
  } cases[] = {
      {[] { BTA_FmVolumeControl(256); }, BTA_FM_VOLUME_EVT, 0, true},
      {[] { BTA_FmVolumeControl(257); }, BTA_FM_VOLUME_EVT, 5, false},
      {[] { BTA_FmSetAudioMode(0); }, BTA_FM_AUD_MODE_EVT, 0, false},  // already 0
      {[] { BTA_FmSetAudioMode(1); }, BTA_FM_AUD_MODE_EVT, 0, true},
      {[] { BTA_FmConfigDeemphasis(0); }, BTA_FM_SET_DEEMPH_EVT, 0, false},
      {[] { BTA_FmSetRegion(1); }, BTA_FM_SET_REGION_EVT, 0, false},
      {[] { BTA_FmSetRegion(5); }, BTA_FM_SET_REGION_EVT, 5, false},
      {[] { BTA_FmConfigAudioPath(0); }, BTA_FM_AUD_PATH_EVT, 0, false},
      {[] { BTA_FmSetRDSMode(TRUE, FALSE, nullptr); }, BTA_FM_RDS_MODE_EVT, 6, false},
      {[] { BTA_FmSetScanStep(0x10); }, BTA_FM_SCAN_STEP_EVT, 0, true},
      {[] {
         // The signed levels are passed as bytes, so -56 is sent as 200 and -85 as 171.
         UINT8 p[8] = {50, 35, (UINT8)-56, (UINT8)-85, 0xFF, 30, 9, (UINT8)-81};
         BTA_FmConfigBlendSoftMuteParams(p);
       },
       BTA_FM_CFG_BLEND_MUTE_EVT, 0, true},
  };
  // The cases share one enabled module and run in order, so a setting made by one is seen by the
  // next. The blend case has to stay last: the check after the loop reads the commands it left in
  // sent.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    SCOPED_TRACE(i);
    sent.clear();
    reports.clear();
    cases[i].req();
    pump();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].evt, cases[i].evt);
    EXPECT_EQ(reports[0].info.status, cases[i].status);
    EXPECT_EQ(!sent.empty(), cases[i].sends);
  }
  // A start_mute of 0xFF switches soft mute off and goes out as 0.
  EXPECT_TRUE(wrote(0xF9, {50, 35, (UINT8)-56, (UINT8)-85, 0, 30, 9, (UINT8)-81}));
  EXPECT_EQ(bta_fm_cb.aud_ctrl & 1, 0);
}

TEST_F(FmRx, NoInterruptInTime) {
  enable(1);
  chip_silent = true;
  BTA_FmTuneFreq(8810);
  pump();
  EXPECT_EQ(last(BTA_FM_TUNE_EVT), nullptr);
  // The timeout does not throw the tune away: the module still reports the frequency and signal
  // level, but with a timeout status.
  fire(BTA_FM_RDS_FLAG_TOUT_EVT);
  const Report* r = last(BTA_FM_TUNE_EVT);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->info.chnl_info.status, BTA_FM_ERR_TIMEOUT);
  EXPECT_EQ(r->info.chnl_info.freq, 8810);
  EXPECT_EQ(r->info.chnl_info.rssi, 40);
}

std::string rx_ps;
void ps_cback(UINT8 e, tBTA_FM_RDS_EVENT_INFO* p, UINT8) {
  // A programme service name is always eight characters, padded with blanks, so the length is
  // given explicitly.
  if (e == BTA_RDS_PS_EVT) rx_ps.assign(p->p_ps, 8);
}

TEST_F(FmRx, RdsFromTheTunedStation) {
  enable(1 | BTA_FM_RDS_BIT);
  BTA_FmTuneFreq(8810);
  pump();
  BTA_FmSetRDSMode(TRUE, FALSE, nullptr);
  pump();
  ASSERT_NE(last(BTA_FM_RDS_MODE_EVT), nullptr);
  EXPECT_EQ(last(BTA_FM_RDS_MODE_EVT)->info.rds_mode.rds_on, 1);
  EXPECT_TRUE(wrote(0x14, {8}));
  rds_bytes.clear();
  for (int i = 0; i < 12; i++) {
    fm_chip_rds_tick(chip);
    if (fm_chip_take_irq(chip)) {
      // The ticks do not pass through BTM_VendorSpecificCommand(), which otherwise queues the
      // interrupt, so the event is delivered by hand. The pump() after it lets the module read the
      // data and pass it to bta_fm_co_rds_data().
      UINT8 e[] = {8};
      vse_cb(1, e);
    }
    pump();
  }
  ASSERT_FALSE(rds_bytes.empty());
  // RDS data comes in tuples of three bytes, one per block. The decoder below is fed 24 bytes, or
  // eight tuples, at a time, so no tuple is split between calls.
  EXPECT_EQ(rds_bytes.size() % 3, 0u);
  rx_ps.clear();
  BTA_FmRDSInitDecoder();
  BTA_FmRDSRegister(0, BTA_RDS_PS_BIT, ps_cback, 1);
  BTA_FmRDSResetDecoder(1);
  for (size_t i = 0; i < rds_bytes.size(); i += 24)
    BTA_FmRDSDecode(1, rds_bytes.data() + i, (UINT16)std::min<size_t>(24, rds_bytes.size() - i));
  EXPECT_EQ(rx_ps, "KST FM 1");
}

std::vector<UINT16> found() {
  std::vector<UINT16> f;
  for (const Report& r : reports)
    if (r.evt == BTA_FM_SEARCH_EVT) f.push_back(r.info.scan_data.freq);
  return f;
}

TEST_F(FmRx, SearchAndScanOverTheBand) {
  struct Case {
    const char* name;
    std::function<void()> req;
    // In the chip's units. A seek starts one 100 kHz step past the current frequency, so from 87.5
    // MHz it begins at 23500 + 100 = 23600; seeking down from the low bound wraps to the top,
    // 44000. A full-band scan starts on the low bound itself, 23500.
    UINT16 first_chip;  // where the chip search starts
    std::vector<UINT16> stations;
    UINT8 status;
    // The frequency in the completion report: the station found for a seek, the upper bound 10800
    // for the full-band scan.
    UINT16 end_freq;
  } cases[] = {
      {"seek up from 87.5", [] { BTA_FmSearchFreq(0x80, 0, nullptr); }, 23600, {8810}, 0, 8810},
      {"seek down from the low bound",
       [] { BTA_FmSearchFreq(0x00, 0, nullptr); },
       44000,
       {10170},
       0,
       10170},
      {"full-band scan",
       [] { BTA_FmSearchFreq(0x82, 0, nullptr); },
       23500,
       {8810, 9050, 10170},
       0,
       10800},
      {"seek up, weak stations left out",
       [] { BTA_FmSearchFreq(0x80, 50, nullptr); },
       23600,
       {8810},
       0,
       8810},
      {"ranged 90 to 100 MHz up",
       [] { BTA_FmComboSearch(9000, 10000, 0, 0x80, 0, 1, nullptr); },
       26000,
       {9050},
       0,
       10170},  // stays on the stop past the end
      // Bounds beyond the region are clamped into it.
      {"ranged beyond the band",
       [] { BTA_FmComboSearch(15400, 6000, 0, 0x80, 0, 0, nullptr); },
       44000,
       {},
       0,
       8750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    enable(1);
    sent.clear();
    reports.clear();
    c.req();
    pump();
    bool started = false;
    for (const auto& s : sent)
      if (s[0] == 0x0A && s[1] == 0) {
        EXPECT_EQ(s[2] | (s[3] << 8), c.first_chip);
        started = true;
        break;
      }
    EXPECT_TRUE(started);
    EXPECT_EQ(found(), c.stations);
    const Report* r = last(BTA_FM_SEARCH_CMPL_EVT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->info.chnl_info.status, c.status);
    EXPECT_EQ(r->info.chnl_info.freq, c.end_freq);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  }
}

TEST_F(FmRx, SearchRequestsAndAbort) {
  enable(1);
  reports.clear();
  BTA_FmSearchFreq(0x82, 0, nullptr);
  BTA_FmTuneFreq(9050);  // rejected at once while searching
  pump();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].evt, BTA_FM_TUNE_EVT);
  EXPECT_EQ(reports[0].info.chnl_info.status, BTA_FM_ERR_BUSY);
  EXPECT_EQ(reports[0].info.chnl_info.freq, 9050);
  // An abort reports the completion with status 3.
  reports.clear();
  // With interrupts on, pump() would run the scan to its end and leave nothing to abort. Silence
  // keeps it waiting for the chip, and after the abort the expiring timer brings the completion.
  chip_silent = true;
  BTA_FmSearchFreq(0x82, 0, nullptr);
  pump();
  chip_silent = false;
  BTA_FmSearchAbort();
  pump();
  fire(BTA_FM_RDS_FLAG_TOUT_EVT);
  const Report* r = last(BTA_FM_SEARCH_CMPL_EVT);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->info.chnl_info.status, BTA_FM_SCAN_ABORT);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  // The RDS condition for a programme type goes into the block-B match.
  sent.clear();
  // Programme type 10 sits in bits 5 to 9 of block B: 10 << 5 = 0x0140, and the mask 0x1F << 5 =
  // 0x03E0. Both are written low byte first.
  tBTA_FM_SCH_RDS_COND cond = {1, 10};
  BTA_FmSearchFreq(0x80, 0, &cond);
  pump();
  EXPECT_TRUE(wrote(0x16, {0x40, 0x01}));
  EXPECT_TRUE(wrote(0x18, {0xE0, 0x03}));
}

TEST_F(FmRx, AfJumpWhenReceptionDegrades) {
  // The band keeps the order of the file loaded in SetUp(), so index 2 is 10170 and index 0 is
  // 8810. Giving 10170 the PI code of the tuned station makes it a valid alternative.
  chip.band[2].rds.pi = 0xC201;  // 101.7 MHz carries the same programme
  enable(1 | BTA_FM_RDS_BIT);
  BTA_FmTuneFreq(8810);
  pump();
  tBTA_FM_AF_LIST list;
  memset(&list, 0, sizeof(list));
  list.pi = 0xC201;
  list.num = 2;
  list.type[0] = list.type[1] = 1;
  list.freq[0] = 9050;  // no RDS: the chip refuses it
  list.freq[1] = 10170;
  BTA_FmSetRDSMode(TRUE, TRUE, &list);
  pump();
  ASSERT_TRUE(bta_fm_cb.live_flags & BTA_FM_LIVE_AF);
  // Good reception: polls start no attempt.
  for (int i = 0; i < 6; i++) fire(BTA_FM_UPD_TOUT_EVT);
  EXPECT_EQ(last(BTA_FM_AF_JMP_EVT), nullptr);
  // The station fades: after a few polls below the SNR threshold the AFs
  // are tried, the one without the programme fails, the next is taken.
  chip.band[0].rssi = 100;
  // Each round is one poll. The limit of ten makes a jump that does not happen end in the
  // assertion below instead of an endless loop.
  for (int i = 0; i < 10 && !last(BTA_FM_AF_JMP_EVT); i++) {
    fire(BTA_FM_UPD_TOUT_EVT);
    // After a poll, up to three timeouts are let expire so that an attempt waiting on a timer can
    // go on to the next frequency. The timer is looked for first because fire() fails the test
    // when it is not running.
    for (int k = 0; k < 3; k++)
      if (timers.size() && [] {
            for (auto& [t, ty] : timers)
              if (ty == BTA_FM_ENABLE_TOUT_EVT) return true;
            return false;
          }())
        fire(BTA_FM_ENABLE_TOUT_EVT);
  }
  const Report* r = last(BTA_FM_AF_JMP_EVT);
  ASSERT_NE(r, nullptr) << "state " << (int)bta_fm_cb.state << " live " << (int)bta_fm_cb.live_flags
                        << " snr " << bta_fm_cb.af_cb.filt_snr << " bad "
                        << (int)bta_fm_cb.af_cb.bad_cnt << " pend " << (int)bta_fm_cb.pending_evt
                        << " timers " << timers.size() << " margin " << (int)af_margin << " num "
                        << bta_fm_cb.af_cb.num_af << " flags " << (int)bta_fm_cb.af_cb.jump_flags;
  EXPECT_EQ(r->info.chnl_info.status, 0);
  EXPECT_EQ(r->info.chnl_info.freq, 10170);
  EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
  EXPECT_TRUE(wrote(0x1A, {0x01, 0xC2}));
  EXPECT_TRUE(wrote(0x0C, {0x44, 0x93}));  // 101.7 MHz: 37700 in chip units
  EXPECT_EQ(bta_fm_cb.aud_ctrl & 2, 0);
}

TEST(FmAf, Decisions) {
  memset(&bta_fm_cb, 0, sizeof(bta_fm_cb));
  // Block errors: 36 tuples in error lift the filtered rate above 60 %.
  bta_fm_cb.af_cb.filt_ber = 2457600;
  // This variable lives outside bta_fm_cb, so clearing the structure does not reset it; a value
  // left by another test would delay the decisions below.
  af_margin = 0;
  std::vector<UINT8> bad(35 * 3, 0x0C);
  // Thirty-five tuples do not complete a window, so there is no verdict yet. The count carries
  // over to the next call, where a single tuple makes it 36 and the rate is judged.
  EXPECT_FALSE(bta_fm_af_ber_jump(bad.data(), (UINT16)bad.size()));
  UINT8 one[3] = {0x04, 0, 0};
  EXPECT_TRUE(bta_fm_af_ber_jump(one, 3));
  EXPECT_EQ(bta_fm_cb.af_cb.filt_ber, 4939101u);
  // Hold-off: with the margin set, ten polls pass before one is judged.
  memset(&bta_fm_cb.af_cb, 0, sizeof(bta_fm_cb.af_cb));
  bta_fm_cb.af_cb.af_rssi_thresh = 80;
  BTA_FmsetMargin(10, 10, 180);
  af_margin = 1;
  int judged = 0;
  for (int i = 0; i < 10; i++) {
    // The filtered level moves only when a poll is judged, so a change in it shows which poll was
    // not held off.
    UINT32 before = bta_fm_cb.af_cb.filt_rssi;
    bta_fm_af_jump_decision(100, 0);
    if (bta_fm_cb.af_cb.filt_rssi != before) judged = i + 1;
  }
  EXPECT_EQ(judged, 10);
  EXPECT_EQ(af_margin, 0);
  // Weak RSSI without SNR readings: the tenth poll below threshold jumps.
  memset(&bta_fm_cb.af_cb, 0, sizeof(bta_fm_cb.af_cb));
  bta_fm_cb.af_cb.af_rssi_thresh = 80;
  int first = 0;
  // 110 is weaker than the threshold of 80, as levels are magnitudes. The loop runs past ten so
  // that a late decision shows up as 11 or 12 rather than as none.
  for (int i = 1; i <= 12 && !first; i++)
    if (bta_fm_af_jump_decision(110, 0)) first = i;
  EXPECT_EQ(first, 10);
  // Ranking: a weak-signal failure goes behind the untried entries.
  memset(&bta_fm_cb.af_cb, 0, sizeof(bta_fm_cb.af_cb));
  tBTA_FM_AF_CB& a = bta_fm_cb.af_cb;
  a.num_af = a.last_unsorted = 4;
  UINT16 l[4] = {1, 2, 3, 4};
  memcpy(a.af_list, l, sizeof(l));
  a.af_fail = 1;
  bta_fm_rank_af_list();
  EXPECT_EQ(std::vector<UINT16>(a.af_list, a.af_list + 4), (std::vector<UINT16>{2, 3, 4, 1}));
  // The count of entries still to be tried drops from 4 to 3, leaving the failed entry outside it
  // at the end.
  EXPECT_EQ(a.last_unsorted, 3);
  // Noise floor: constant samples give none, a hole at -85 dBm is taken.
  std::vector<UINT8> flat(60, (UINT8)(128 - 70));
  EXPECT_EQ(bta_fm_start_nfe(flat.data(), (UINT16)flat.size()), 93);
  // Samples are stored as 128 plus the level in dBm, so -85 dBm is 43 and -70 dBm is 58. One
  // sample in three is a hole, and the result is the magnitude 85.
  std::vector<UINT8> holes;
  for (int i = 0; i < 20; i++)
    holes.insert(holes.end(), {(UINT8)(128 - 70), (UINT8)(128 - 85), (UINT8)(128 - 70)});
  EXPECT_EQ(bta_fm_start_nfe(holes.data(), (UINT16)holes.size()), 85);
}

// A chip that steps only 100 kHz scans at 50 kHz in two passes, one per
// grid, and still reports the stations in order and seeks the nearest.
TEST_F(FmRx, TwoPassScanAt50kHz) {
  // A new chip model drops the band from SetUp(), so only the five stations below exist. Counted
  // from 87.5 MHz, 8790, 8830 and 9050 lie on the 100 kHz grid, while 8815 and 10175 lie on the
  // one shifted by 50 kHz.
  chip = FmChip();
  std::string path = ::testing::TempDir() + "fm_band50_" + std::to_string(getpid());
  std::ofstream(path) << "8790|40\n8815|45\n8830|48\n9050|50\n10175|60\n";
  ASSERT_TRUE(fm_chip_load_band(chip, path, nullptr));
  unlink(path.c_str());
  struct Case {
    const char* name;
    // From 8800 upwards the grids offer 8830 and 8815, so 8815 is the nearer; from 9040 downwards
    // they offer 8830 and 8815, and 8830 wins.
    UINT16 from;  // tuned before, 0: the low bound
    UINT8 mode;
    std::vector<UINT16> stations;
    UINT16 end_freq;
  } cases[] = {
      {"full-band scan", 0, 0x82, {8790, 8815, 8830, 9050, 10175}, 10800},
      {"seek up, the even grid nearer", 0, 0x80, {8790}, 8790},
      {"seek up, the odd grid nearer", 8800, 0x80, {8815}, 8815},
      {"seek down, the even grid nearer", 9040, 0x00, {8830}, 8830},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_ver = 0x2222;
    enable(1);
    BTA_FmSetScanStep(0x10);
    pump();
    // This chip version cannot take the 50 kHz step itself, so the module remembers it here, which
    // is what selects the two passes.
    ASSERT_EQ(bta_fm_cb.dual_scan, 0x10);
    if (c.from) {
      BTA_FmTuneFreq(c.from);
      pump();
    }
    reports.clear();
    BTA_FmSearchFreq(c.mode, 0, nullptr);
    pump();
    EXPECT_EQ(found(), c.stations);
    const Report* r = last(BTA_FM_SEARCH_CMPL_EVT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->info.chnl_info.status, 0);
    EXPECT_EQ(r->info.chnl_info.freq, c.end_freq);
    EXPECT_EQ(bta_fm_cb.state, BTA_FM_ACTIVE_ST);
    EXPECT_EQ(bta_fm_cb.dual_scan, 0x10);  // the next scan starts over
    // The cases share one fixture, so the module is disabled before the next enable(), which would
    // otherwise be answered as busy.
    BTA_FmDisable();
    pump();
  }
}

}  // namespace
