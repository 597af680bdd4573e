// The printing application with the module and the framework socket server
// faked: the bulk items of the framework's requests, checked against the
// message, and the events sent back.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btapp_pr.h"
#include "kst_if_api.h"

namespace {

// Requests packed by Msg go through Ctrl into btapp_pr_on_rx_ctrl, and the fake module functions
// each append a line of text to calls. Events take the other way: btui_pr_cback is called directly
// and the faked KST_IF_CtrlSend stores what comes out in sent. Both lists are global and only
// grow, so a test clears the one it uses before it counts entries.
std::vector<std::string> calls;
std::vector<std::pair<UINT16, std::vector<UINT8>>> sent;

// Builds a payload item by item with numbers low byte first; each method returns the object so
// that items chain in message order.
struct Msg {
  std::vector<UINT8> b;
  Msg& num(UINT32 v) {
    for (int i = 0; i < 4; i++) b.push_back((UINT8)(v >> (8 * i)));
    return *this;
  }
  Msg& byte(UINT8 v) {
    b.push_back(v);
    return *this;
  }
  // The 4-byte count comes before the data: a 6-byte address takes 10 bytes, starting 06 00 00 00.
  Msg& bytes(const std::vector<UINT8>& v) {
    num((UINT32)v.size());
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  // The count includes the closing NUL, so "/d" is sent as 3 and then '/', 'd', 0. An empty string
  // is a bare zero count without a NUL.
  Msg& text(const std::string& s) {
    if (s.empty()) return num(0);
    std::vector<UINT8> v(s.begin(), s.end());
    v.push_back(0);
    return bytes(v);
  }
};

void Ctrl(UINT16 id, const std::vector<UINT8>& p) {
  btapp_pr_on_rx_ctrl(KSTIF_SUBSYSTEM_PR, id, p.data(), (UINT16)p.size());
}

Msg Print(std::vector<UINT8> addr, const std::string& mime, const std::string& path) {
  Msg m;
  m.bytes(addr).num(0x80).byte(BTA_PR_TEXT_FMT).text(mime).text(path).num(0).num(0).num(0);
  return m;
}

}  // namespace

// ---- Fakes ----
void BTA_PrEnable(UINT8, tBTA_PR_CBACK*, UINT8) {
  calls.push_back("enable");
}
void BTA_PrDisable(void) {
  calls.push_back("disable");
}
// Keeps the last address byte and the mask in decimal, so 0x1080 is recorded as 4224.
void BTA_PrGetCaps(const BD_ADDR a, UINT32 services) {
  calls.push_back("caps " + std::to_string(a[5]) + " " + std::to_string(services));
}
// A null type is recorded as "-", which tells it apart from an empty string, recorded as "[]". The
// path must not be null.
void BTA_PrPrint(const BD_ADDR a, UINT32 services, tBTA_PR_FMT format, const char* p_mime,
                 const char* p_path, const void*, const void*) {
  calls.push_back("print " + std::to_string(a[0]) + ":" + std::to_string(a[5]) + " " +
                  std::to_string(services) + " " + std::to_string(format) + " [" +
                  (p_mime ? p_mime : "-") + "] " + p_path);
}
void BTA_PrAuthRsp(const char* pw, const char* uid) {
  calls.push_back(std::string("auth ") + pw + "/" + uid);
}
void BTA_PrAbort(void) {
  calls.push_back("abort");
}
int KST_IF_ServerInit(void) {
  return 0;
}
int KST_IF_RegisterSubSystem(int*, UINT8, tKSTIF_DATA_CBACK*, tKSTIF_CTRL_CBACK*) {
  return 0;
}
int KST_IF_CtrlSend(int, UINT8, UINT16 id, const UINT8* p, UINT16 len) {
  sent.push_back({id, std::vector<UINT8>(p, p + len)});
  return 0;
}
void btapp_mark_enabled(UINT8, bool, const char*) {}

// Each request reaches the module with its items; a request whose items
// run past the message's end reaches nothing.
TEST(BtappPr, RequestsAreReadWithinTheMessage) {
  const std::vector<UINT8> addr = {1, 2, 3, 4, 5, 6};
  struct Case {
    UINT16 id;
    std::vector<UINT8> msg;
    std::string want;  // empty: no call
  } cases[] = {
      {KSTIF_PR_PRINT, Print(addr, "", "/sdcard/doc.txt").b, "print 1:6 128 6 [-] /sdcard/doc.txt"},
      {KSTIF_PR_PRINT, Print(addr, "text/x-foo", "/d").b, "print 1:6 128 6 [text/x-foo] /d"},
      // An address array of 8 keeps its first 6 and the items after it still line up.
      {KSTIF_PR_PRINT, Print({1, 2, 3, 4, 5, 6, 7, 8}, "", "/d").b, "print 1:6 128 6 [-] /d"},
      {KSTIF_PR_GET_CAPS, Msg().bytes(addr).num(0x1080).b, "caps 6 4224"},
      {KSTIF_PR_AUTH_RSP, Msg().text("1234").text("me").b, "auth 1234/me"},
      {KSTIF_PR_ABORT, {}, "abort"},
  };
  for (const auto& c : cases) {
    calls.clear();
    Ctrl(c.id, c.msg);
    ASSERT_EQ(calls.size(), 1u) << c.want;
    EXPECT_EQ(calls[0], c.want);
    // Every shorter message is refused: nothing is read past the end.
    if (c.msg.empty()) continue;
    // Runs from an empty message to one byte short. Each cut is copied into a vector of its own,
    // so the bytes removed do not lie behind it.
    for (size_t n = 0; n < c.msg.size(); n++) {
      calls.clear();
      std::vector<UINT8> cut(c.msg.begin(), c.msg.begin() + n);
      Ctrl(c.id, cut);
      EXPECT_TRUE(calls.empty()) << c.want << " cut to " << n;
    }
  }
  // A text length beyond the message.
  calls.clear();
  Msg m;
  // 19 bytes precede the text, and 19 + 0xFFFFFFF0 wraps to 3 in 32 bits, so an end check done by
  // such a sum would wrongly pass.
  m.bytes(addr).num(0x80).byte(6).num(0xFFFFFFF0);
  Ctrl(KSTIF_PR_PRINT, m.b);
  EXPECT_TRUE(calls.empty());
}

TEST(BtappPr, EventsToTheFramework) {
  sent.clear();
  tBTA_PR d;
  memset(&d, 0, sizeof d);
  d.service = BTA_PR_OPP_SERVICE_ID;
  btui_pr_cback(BTA_PR_OPEN_EVT, &d);
  d.prog.obj_size = 20000;
  d.prog.bytes = 8000;
  btui_pr_cback(BTA_PR_PROGRESS_EVT, &d);
  d.status = BTA_PR_NO_SERVICE;
  btui_pr_cback(BTA_PR_CLOSE_EVT, &d);
  // Clears what the earlier events left, so that the capabilities record is built from the mask
  // alone.
  memset(&d, 0, sizeof d);
  d.caps.services = BTA_PR_OPP_SERVICE_MASK;
  btui_pr_cback(BTA_PR_GETCAPS_EVT, &d);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (std::pair<UINT16, std::vector<UINT8>>{KSTIF_PR_OPEN_EVT, {7}}));
  // 20000 is 0x4E20 and 8000 is 0x1F40: the object size goes first, then the bytes done, each low
  // byte first.
  EXPECT_EQ(sent[1], (std::pair<UINT16, std::vector<UINT8>>{
                         KSTIF_PR_PROGRESS_EVT, {0x20, 0x4E, 0, 0, 0x40, 0x1F, 0, 0}}));
  EXPECT_EQ(sent[2], (std::pair<UINT16, std::vector<UINT8>>{KSTIF_PR_CLOSE_EVT, {5}}));
  EXPECT_EQ(sent[3].first, KSTIF_PR_GETCAPS_EVT);
  // Stops the test on a wrong length, since the next check indexes the payload.
  ASSERT_EQ(sent[3].second.size(), (size_t)BTAPP_PR_EVT_REC_LEN);
  EXPECT_EQ(sent[3].second[0], 0x80);
}
