// The FM receiver handler with the module, the decoder and the socket
// server faked, its mail run on a real application task: the start-up
// chain, framework requests turned into module calls, and RDS results and
// bytes on their way.
#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "bta_fm_api.h"
#include "btapp_fm.h"
#include "gki_test_util.h"
#include "kst_if_api.h"

namespace {
// Guards the records below, because the fakes can be called on the application task as well as on
// the test's own thread.
std::mutex mu;
std::vector<std::string> calls;
struct Sent {
  UINT16 id;
  std::vector<UINT8> p;
};
std::vector<Sent> sent;
std::vector<UINT16> decoded;  // lengths handed to the decoder
// Taken from BTA_FmEnable; module() calls through it, so an enable request has to come first.
tBTA_FM_CBACK* fm_cback;

// Each module call becomes a short text, which lets a test compare order and arguments in a single
// vector check.
void call(const std::string& s) {
  std::lock_guard<std::mutex> g(mu);
  calls.push_back(s);
}
std::string n(int v) {
  return std::to_string(v);
}
}  // namespace

void BTA_FmEnable(UINT8 o, tBTA_FM_CBACK* cb, UINT8) {
  fm_cback = cb;
  call("enable " + n(o));
}
void BTA_FmDisable(void) {
  call("disable");
}
void BTA_FmTuneFreq(UINT16 f) {
  call("tune " + n(f));
}
void BTA_FmSearchFreq(UINT8 m, UINT8 r, const tBTA_FM_SCH_RDS_COND* c) {
  // The condition's contents are not recorded, only whether a pointer was given.
  call("search " + n(m) + " " + n(r) + (c ? " cond" : ""));
}
void BTA_FmComboSearch(UINT16 s, UINT16 e, UINT8 r, UINT8 d, UINT8 m, UINT8 mc,
                       const tBTA_FM_SCH_RDS_COND*) {
  call("combo " + n(s) + " " + n(e) + " " + n(r) + " " + n(d) + " " + n(m) + " " + n(mc));
}
void BTA_FmSearchAbort(void) {}
void BTA_FmReadRDS(void) {}
void BTA_FmSetRDSMode(BOOLEAN r, BOOLEAN a, const tBTA_FM_AF_LIST*) {
  call("rds " + n(r) + " " + n(a));
}
void BTA_FmSetRdsRbds(UINT8) {}
void BTA_FmSetAudioMode(UINT8) {}
void BTA_FmMute(BOOLEAN) {}
void BTA_FmSetScanStep(UINT8 s) {
  call("step " + n(s));
}
void BTA_FmConfigAudioPath(UINT8 p) {
  call("path " + n(p));
}
void BTA_FmReadAudioQuality(BOOLEAN) {}
void BTA_FmConfigDeemphasis(UINT8) {}
void BTA_FmSetRegion(UINT8) {}
void BTA_FmEstNoiseFloor(UINT8) {}
void BTA_FmConfigBlendSoftMuteParams(const UINT8*) {
  call("blend");
}
void BTA_FmVolumeControl(UINT16) {}
UINT8 BTA_FmSetSignalNotifSetting(INT32) {
  return 0;
}
UINT8 BTA_FmSetSchCriteria(UINT8, const INT8*) {
  return 0;
}
void BTA_FmsetMargin(UINT32, UINT32, UINT32) {}
void BTA_FmRDSInitDecoder(void) {}
UINT8 BTA_FmRDSRegister(UINT8, UINT32, tBTA_RDS_CBACK*, UINT8) {
  return 0;
}
UINT8 BTA_FmRDSResetDecoder(UINT8) {
  return 0;
}
UINT8 BTA_FmRDSDecode(UINT8, const UINT8*, UINT16 len) {
  std::lock_guard<std::mutex> g(mu);
  decoded.push_back(len);
  return 0;
}
BOOLEAN bta_sys_is_register(UINT8) {
  return FALSE;
}
int KST_IF_ServerInit(void) {
  return 0;
}
int KST_IF_RegisterSubSystem(int*, UINT8, tKSTIF_DATA_CBACK*, tKSTIF_CTRL_CBACK*) {
  return 0;
}
int KST_IF_UnregisterSubSystem(UINT8) {
  return 0;
}
int KST_IF_CtrlSend(int, UINT8, UINT16 id, const UINT8* p, UINT16 len) {
  std::lock_guard<std::mutex> g(mu);
  // The payload is copied, so the checks do not depend on how long the caller's buffer lives.
  sent.push_back({id, std::vector<UINT8>(p, p + len)});
  return 0;
}
UINT8 KST_TstFmCmdRsp(UINT8, UINT8) {
  return 1;
}
UINT8 KST_CfgGetFmAfSnrTolerance(void) {
  return 5;
}
INT8 KST_CfgGetFmAfSnrThresh(void) {
  return 8;
}
// This 0 is what shows up as "step 0" in the start-up chain.
UINT8 KST_CfgGetFmScanStep(void) {
  return 0;
}
INT8 KST_CfgGetFmSnrThresh(void) {
  return 32;  // none
}
void KST_CfgGetFmBlndmuteIfNeeded(INT8*) {}
// Declared here so that RdsOnItsWay can feed chip bytes straight into the handler's own function.
void bta_fm_co_rds_data(const UINT8* p, UINT16 len);

namespace {

// The application task reads its mail.
void run_mail() {
  // GKI_read_mbox reads the mailbox of the calling task, so the loop has to run on APPL_TASK. It
  // goes on until the box is empty and so also handles mail posted by the handlers. A buffer is
  // freed only when the handler returns nonzero; otherwise it is left alone.
  TaskJobs::get().run(APPL_TASK, [] {
    while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0))
      if (BTAPP_FmHandleEvents(p)) GKI_freebuf(p);
  });
}

std::vector<UINT16> sent_ids() {
  std::vector<UINT16> ids;
  for (const Sent& s : sent) ids.push_back(s.id);
  return ids;
}

void request(UINT16 id, std::vector<UINT8> p) {
  // Enters where the socket server would deliver a control message, then runs the mail, so the
  // request has been worked through when this returns.
  btapp_fm_on_rx_ctrl(3, id, p.data(), (UINT16)p.size());
  run_mail();
}

// Plays an event from the module. Without an argument the info is all zeros, which the start-up
// chain below takes as success.
void module(UINT8 evt, tBTA_FM_EVENT_INFO info = {}) {
  fm_cback(evt, &info);
  run_mail();
}

class BtappFm : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    // The task needs GKI set up first, as its mailbox lives there.
    TaskJobs::get().create(APPL_TASK, "APPL");
    calls.clear();
    sent.clear();
    decoded.clear();
  }
  void TearDown() override {
    // The handler's state outlives a test object, so it is switched off here before the next test
    // enables it again.
    btapp_fm_disable();
    GKI_shutdown();
  }
  // Enable through the whole start-up chain.
  void enable() {
    // Each module event triggers the next call: the request gives "enable 17" (0x11), the enable
    // event the blend set-up, the blend event the scan step, the step event the audio path. Only
    // the path event produces the answer to the framework.
    btapp_fm_init();
    request(KSTIF_FM_ENABLE, {0x11});
    module(BTA_FM_ENABLE_EVT);
    module(BTA_FM_CFG_BLEND_MUTE_EVT);
    module(BTA_FM_SCAN_STEP_EVT);
    EXPECT_TRUE(sent.empty());  // enable is confirmed only at the end
    module(BTA_FM_AUD_PATH_EVT);
    EXPECT_EQ(calls, (std::vector<std::string>{"enable 17", "blend", "step 0", "path 2"}));
    ASSERT_EQ(sent_ids(), std::vector<UINT16>{KSTIF_FM_ENABLE});
    // Forgets the start-up calls, so a test sees only its own.
    calls.clear();
    sent.clear();
  }
};

TEST_F(BtappFm, RequestsToTheModule) {
  // Must be set before the handler is used. The ranged search row then expects the strength limit
  // 90 instead of the 50 in the request, while the plain search row keeps its 50.
  btui_cfg.fm_override = 1;
  btui_cfg.fm_rssi_thresh = 90;
  enable();
  tBTA_FM_EVENT_INFO tuned = {};
  // Gives the handler a current frequency: one channel above 9000 is the 9010 with which the
  // ranged search starts and, having gone round the band, ends.
  tuned.chnl_info.freq = 9000;
  module(BTA_FM_TUNE_EVT, tuned);
  // The rows run in order on one enabled receiver, so each audio path row depends on the path set
  // before it. A row that leads to a module call expects no answer, because that waits for a
  // module event which is not played here.
  struct Case {
    UINT16 id;
    std::vector<UINT8> p;
    std::vector<std::string> calls;
    std::vector<UINT16> answers;
  } cases[] = {
      // A ranged search over the whole band from the next channel up.
      {KSTIF_FM_SEARCH,
       {0x84, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {"combo 9010 9010 90 128 0 0"},
       {}},
      {KSTIF_FM_SEARCH,
       {0x80, 0, 0, 0, 50, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
       {"search 128 50 cond"},
       {}},
      {KSTIF_FM_AUDIO_PATH, {0, 0, 0, 0}, {"path 0"}, {}},
      {KSTIF_FM_AUDIO_PATH, {3, 0, 0, 0}, {"path 2"}, {}},
      // Unsupported or unchanged paths are answered at once.
      {KSTIF_FM_AUDIO_PATH, {5, 0, 0, 0}, {}, {KSTIF_FM_AUDIO_PATH}},
      {KSTIF_FM_AUDIO_PATH, {1, 0, 0, 0}, {}, {KSTIF_FM_AUDIO_PATH}},
      {KSTIF_FM_SEARCH, {0x80, 0}, {}, {}},  // too short
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    // Names the row in a failure message.
    SCOPED_TRACE(i);
    calls.clear();
    sent.clear();
    request(cases[i].id, cases[i].p);
    EXPECT_EQ(calls, cases[i].calls);
    EXPECT_EQ(sent_ids(), cases[i].answers);
  }
  // The configuration is global; the override must not leak into later tests.
  btui_cfg = tBTUI_CFG();
}

TEST_F(BtappFm, RdsOnItsWay) {
  enable();
  // Bytes from the chip reach the decoder in chunks of 24.
  std::vector<UINT8> bytes(50, 0x11);
  // 50 bytes split as 24 + 24 + 2. The short rest is handed on at once rather than held back for
  // more bytes.
  bta_fm_co_rds_data(bytes.data(), (UINT16)bytes.size());
  run_mail();
  EXPECT_EQ(decoded, (std::vector<UINT16>{24, 24, 2}));
  // Results leave as RDS updates: the PS at once, radiotext every tenth.
  tBTA_FM_RDS_EVENT_INFO r;
  // Zeroed because only the fields of the event being played are filled in.
  memset(&r, 0, sizeof(r));
  r.p_ps = "KST FM 1";
  btapp_fm_rdsp_cback(BTA_RDS_PS_EVT, &r, 1);
  run_mail();
  ASSERT_EQ(sent_ids(), std::vector<UINT16>{KSTIF_FM_RDS_UPDATE});
  const std::vector<UINT8>& u = sent[0].p;
  // The text starts at offset 12, which leaves 65 bytes of the 77: 64 characters and a terminator.
  // Byte 4 carries the event.
  ASSERT_EQ(u.size(), 77u);
  EXPECT_EQ(u[4], BTA_RDS_PS_EVT);
  EXPECT_EQ(std::string(u.begin() + 12, u.begin() + 20), "KST FM 1");
  sent.clear();
  char text[65] = "Morning news";
  r.rt.p_text = text;
  r.rt.complete = 1;
  // Nine radiotext results are swallowed and the tenth goes out, so the count moves from 0 to 1 on
  // the last round only.
  for (int i = 0; i < 10; i++) {
    btapp_fm_rdsp_cback(BTA_RDS_RT_EVT, &r, 1);
    run_mail();
    EXPECT_EQ(sent.size(), i < 9 ? 0u : 1u) << i;
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].p[4], BTA_RDS_RT_EVT);
  EXPECT_EQ(sent[0].p[8], 1);
  // Built from a plain character pointer, so this also relies on the terminator being in the
  // payload.
  EXPECT_EQ(std::string((const char*)&sent[0].p[12]), "Morning news");
}

}  // namespace
