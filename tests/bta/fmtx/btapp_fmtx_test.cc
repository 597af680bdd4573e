// The FM transmitter handler with the module and the socket server faked:
// framework values converted or refused, events packed for the client, and
// no event for a client that has left.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btapp_fmtx.h"
#include "kst_if_api.h"

namespace {
// Filled by the fakes below with one text per call, name first and arguments after. A test clears
// it before a request and compares the text afterwards.
std::vector<std::string> calls;
struct Sent {
  int handle;
  UINT16 id;
  std::vector<UINT8> p;
};
std::vector<Sent> sent;
}  // namespace

void BTA_FmtxEnable(tBTA_FMTX_CBACK*) {
  calls.push_back("enable");
}
void BTA_FmtxDisable(void) {
  calls.push_back("disable");
}
void BTA_FmtxPower(UINT8 on) {
  calls.push_back("power " + std::to_string(on));
}
void BTA_FmtxSetFreq(UINT16 f) {
  calls.push_back("freq " + std::to_string(f));
}
void BTA_FmtxConfig(UINT8 item, UINT8 v) {
  calls.push_back("cfg " + std::to_string(item) + " " + std::to_string(v));
}
void BTA_FmtxMute(UINT8 v) {
  calls.push_back("mute " + std::to_string(v));
}
void BTA_FmtxGetIntfNotif(UINT8 m) {
  calls.push_back("intf " + std::to_string(m));
}
void BTA_FmtxBestChnls(UINT8 n, UINT8 o) {
  calls.push_back("bchnl " + std::to_string(n) + " " + std::to_string(o));
}
void BTA_FmtxAbortChnlScan(void) {
  calls.push_back("abort");
}
// Reads the first and the eighth parameter, so the array passed in must hold at least eight;
// checking both ends shows that the whole array was unpacked.
void BTA_FmtxAudioChirp(UINT8 mode, const UINT16* prm) {
  calls.push_back("chirp " + std::to_string(mode) + " " + std::to_string(prm[0]) + " " +
                  std::to_string(prm[7]));
}
// The callbacks are dropped here, so the tests call the handler's control callback themselves.
int KST_IF_RegisterSubSystemMultiClnt(UINT8, tKSTIF_DATA_CBACK*, tKSTIF_CTRL_CBACK*) {
  return 0;
}
// Copies the bytes into the record, so a check does not depend on the handler's buffer after the
// send.
int KST_IF_CtrlSend(int h, UINT8, UINT16 id, const UINT8* p, UINT16 len) {
  sent.push_back({h, id, std::vector<UINT8>(p, p + len)});
  return 0;
}

namespace {

TEST(BtappFmtx, RequestsConvertedOrRefused) {
  kstif_fmtx_api_ctrl_cb(7, KSTIF_SUBSYSTEM_ATTACHED, nullptr, 0);
  // Values arrive low byte first: 0x6A, 0x22 is 0x226A, or 8810. The chirp case has 17 bytes, one
  // for the mode and eight pairs, so 0x09, 0x08 at the end is the eighth parameter, 0x0809 or
  // 2057.
  struct Case {
    UINT16 id;
    std::vector<UINT8> p;
    std::string call;  // empty: refused
  } cases[] = {
      {0x1124, {0x6A, 0x22, 0, 0}, "freq 8810"},
      {0x1125, {5, 2, 0, 0, 0}, "cfg 5 32"},
      {0x1125, {1, 0, 0, 0, 0}, "cfg 1 2"},
      {0x1125, {0, 25, 0, 0, 0}, ""},
      {0x1125, {9, 0, 0, 0, 0}, ""},
      {0x1126, {3}, "mute 4"},
      {0x1126, {4}, ""},
      {0x1127, {0x04}, ""},
      {0x1127, {0x07}, "intf 3"},
      {0x1128, {50, 1}, "bchnl 40 1"},
      {0x112A,
       {2, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x08},
       "chirp 2 1000 2057"},
      {0x1124, {0x6A, 0x22}, ""},  // too short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    calls.clear();
    sent.clear();
    kstif_fmtx_api_ctrl_cb(7, c.id, c.p.data(), (UINT16)c.p.size());
    if (c.call.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      // Asserted before calls[0] is read, and it also catches a request that is passed on twice.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], c.call);
    }
  }
}

TEST(BtappFmtx, EventsToTheClient) {
  kstif_fmtx_api_ctrl_cb(7, KSTIF_SUBSYSTEM_ATTACHED, nullptr, 0);
  // Drops whatever the attach sent, so the indexes below count from the first event.
  sent.clear();
  tBTA_FMTX_CHNL list[2] = {{9510, 120}, {10790, 118}};
  tBTA_FMTX_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.u.bchnl.num = 2;
  info.u.bchnl.p_list = list;
  fmtx_api_cback(7, &info);
  // Zeroing leaves a count of 0 and a null list for the next event.
  memset(&info, 0, sizeof(info));
  fmtx_api_cback(7, &info);  // no channels
  info.u.freq = 8810;
  fmtx_api_cback(3, &info);
  fmtx_api_cback(8, &info);  // RDS events leave nothing
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].id, 0x1218);
  // The size does not depend on the count: two channels and none both give 322 bytes. Frequencies
  // start at byte 3, low byte first, so 9510 (0x2526) is sent as 0x26, 0x25.
  ASSERT_EQ(sent[0].p.size(), 322u);
  EXPECT_EQ(sent[0].p[1], 2);
  EXPECT_EQ(sent[0].p[3] | (sent[0].p[4] << 8), 9510);
  EXPECT_EQ(sent[0].p[163], 120);
  EXPECT_EQ(sent[1].p.size(), 322u);
  EXPECT_EQ(sent[1].p[1], 0);
  EXPECT_EQ(sent[2].id, 0x1214);
  EXPECT_EQ(sent[2].p.size(), 323u);
  EXPECT_EQ(sent[2].p[1] | (sent[2].p[2] << 8), 8810);
  // After the client leaves, events go nowhere.
  kstif_fmtx_api_ctrl_cb(7, KSTIF_SUBSYSTEM_DETACHED, nullptr, 0);
  sent.clear();
  fmtx_api_cback(3, &info);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
