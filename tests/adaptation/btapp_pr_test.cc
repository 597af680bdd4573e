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

std::vector<std::string> calls;
std::vector<std::pair<UINT16, std::vector<UINT8>>> sent;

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
  Msg& bytes(const std::vector<UINT8>& v) {
    num((UINT32)v.size());
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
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
void BTA_PrGetCaps(const BD_ADDR a, UINT32 services) {
  calls.push_back("caps " + std::to_string(a[5]) + " " + std::to_string(services));
}
void BTA_PrPrint(const BD_ADDR a, UINT32 services, tBTA_PR_FMT format, const char* p_mime,
                 const char* p_path, const tBTA_PR_BIP_DESC* p_bi,
                 const tBTA_PR_BPP_PARAMS* p_bp) {
  std::string s = "print " + std::to_string(a[0]) + ":" + std::to_string(a[5]) + " " +
                  std::to_string(services) + " " + std::to_string(format) + " [" +
                  (p_mime ? p_mime : "-") + "] " + p_path;
  if (p_bi) s += " bip " + std::to_string(p_bi->width) + "x" + std::to_string(p_bi->height);
  if (p_bp)
    s += " bpp " + std::to_string(p_bp->copies) + " " + p_bp->media_size + " " +
         std::to_string(p_bp->orientation);
  calls.push_back(s);
}
void BTA_PrPartialImageRsp(const char* p) {
  calls.push_back(std::string("part ") + (p ? p : "-"));
}
void BTA_PrRefObjRsp(const char* p) {
  calls.push_back(std::string("refobj ") + (p ? p : "-"));
}
void BTA_PrCancelBpStatus(void) {
  calls.push_back("cancel status");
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
  memset(&d, 0, sizeof d);
  d.caps.services = BTA_PR_OPP_SERVICE_MASK;
  btui_pr_cback(BTA_PR_GETCAPS_EVT, &d);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (std::pair<UINT16, std::vector<UINT8>>{KSTIF_PR_OPEN_EVT, {7}}));
  EXPECT_EQ(sent[1], (std::pair<UINT16, std::vector<UINT8>>{
                         KSTIF_PR_PROGRESS_EVT, {0x20, 0x4E, 0, 0, 0x40, 0x1F, 0, 0}}));
  EXPECT_EQ(sent[2], (std::pair<UINT16, std::vector<UINT8>>{KSTIF_PR_CLOSE_EVT, {5}}));
  EXPECT_EQ(sent[3].first, KSTIF_PR_GETCAPS_EVT);
  ASSERT_EQ(sent[3].second.size(), (size_t)BTAPP_PR_EVT_REC_LEN);
  EXPECT_EQ(sent[3].second[0], 0x80);
}

// The optional records of a print request reach the module; the requests
// the printer's questions are answered with reach it too.
TEST(BtappPr, RecordsAndAnswers) {
  const std::vector<UINT8> addr = {1, 2, 3, 4, 5, 6};
  tBTA_PR_BIP_DESC bi = {1000, 640, 480, 0, 0, "JPEG", 0, 0};
  tBTA_PR_BPP_PARAMS bp = {};
  bp.copies = 300;
  bp.orientation = 0x40;
  snprintf(bp.media_size, sizeof bp.media_size, "iso_a4_210x297mm");
  Msg m;
  m.bytes(addr).num(0x3000).byte(BTA_PR_IMAGE_FMT).text("").text("/p.jpg").num(0).num(1);
  m.b.insert(m.b.end(), (UINT8*)&bi, (UINT8*)&bi + sizeof bi);
  m.num(1);
  m.b.insert(m.b.end(), (UINT8*)&bp, (UINT8*)&bp + sizeof bp);
  struct Case {
    UINT16 id;
    std::vector<UINT8> msg;
    std::string want;
  } cases[] = {
      {KSTIF_PR_PRINT, m.b, "print 1:6 12288 24 [-] /p.jpg bip 640x480 bpp 300 iso_a4_210x297mm 64"},
      {KSTIF_PR_PARTIAL_IMAGE_RSP, Msg().text("/sdcard/part.jpg").b, "part /sdcard/part.jpg"},
      {KSTIF_PR_PARTIAL_IMAGE_RSP, Msg().text("").b, "part -"},
      {KSTIF_PR_REF_OBJ_RSP, Msg().text("/sdcard/obj.png").b, "refobj /sdcard/obj.png"},
      {KSTIF_PR_CANCEL_BP_STATUS, {}, "cancel status"},
  };
  for (const auto& c : cases) {
    calls.clear();
    Ctrl(c.id, c.msg);
    ASSERT_EQ(calls.size(), 1u) << c.want;
    EXPECT_EQ(calls[0], c.want);
  }
}

namespace {
// The texts of a bulk message after the given offset, in order.
std::vector<std::string> Texts(const std::vector<UINT8>& b, size_t pos, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n && pos + 4 <= b.size(); i++) {
    UINT32 l = b[pos] | b[pos + 1] << 8 | b[pos + 2] << 16 | (UINT32)b[pos + 3] << 24;
    pos += 4;
    if (pos + l > b.size()) break;
    out.push_back(l ? std::string((const char*)&b[pos], l - 1) + (b[pos + l - 1] ? "!" : "")
                    : "<none>");
    pos += l;
  }
  return out;
}
}  // namespace

// The printer's attributes go with their texts cut to 127 characters, and a
// list too long for one message is cut at the message's end.
TEST(BtappPr, CapabilitiesAreBounded) {
  std::string long_name(200, 'n');
  std::vector<tBTA_PR_ATTR_NODE> nodes(400);
  static char fmt[] = "application/vnd.example-with-a-longish-name";
  for (size_t i = 0; i < nodes.size(); i++) {
    nodes[i].p_text = fmt;
    nodes[i].p_next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  tBTA_PR_BP_ATTR a = {};
  a.p_name = long_name.c_str();
  a.p_location = "";
  a.p_doc_formats = &nodes[0];
  tBTA_PR d;
  memset(&d, 0, sizeof d);
  d.caps.services = BTA_PR_BPP_SERVICE_MASK;
  d.caps.p_bp_attrs = &a;
  sent.clear();
  btui_pr_cback(BTA_PR_GETCAPS_EVT, &d);
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<UINT8>& b = sent[0].second;
  EXPECT_LE(b.size(), (size_t)KSTIF_MAX_PARAM_LEN);
  EXPECT_GT(b.size(), (size_t)KSTIF_MAX_PARAM_LEN - 80);
  std::vector<std::string> t = Texts(b, BTAPP_PR_EVT_REC_LEN + BTAPP_PR_BP_ATTR_LEN, 10);
  ASSERT_EQ(t.size(), 10u);
  EXPECT_EQ(t[0], "<none>");  // no loaded media
  EXPECT_EQ(t[8], std::string(127, 'n'));
  EXPECT_EQ(t[9], "<none>");
  // The last list entry written says that none follows.
  size_t pos = BTAPP_PR_EVT_REC_LEN + BTAPP_PR_BP_ATTR_LEN + 4 * 9 + 4 + 128;
  size_t entries = 0;
  UINT8 more = 1;
  while (more && pos + BTAPP_PR_NODE_LEN + 4 <= b.size()) {
    more = b[pos];
    pos += BTAPP_PR_NODE_LEN;
    UINT32 l = b[pos] | b[pos + 1] << 8;
    pos += 4 + l;
    entries++;
  }
  EXPECT_EQ(more, 0);
  EXPECT_EQ(pos, b.size());
  EXPECT_GT(entries, 10u);
  EXPECT_LT(entries, nodes.size());
}

TEST(BtappPr, PrinterQuestionsAndResults) {
  sent.clear();
  tBTA_PR d;
  memset(&d, 0, sizeof d);
  d.p_name = "photo-2.jpg";
  btui_pr_cback(BTA_PR_GET_OBJ_EVT, &d);
  d.result = 8;
  btui_pr_cback(BTA_PR_BP_DOC_CMPL_EVT, &d);
  d.job_status = {4, 1, 0x102};
  btui_pr_cback(BTA_PR_JOB_STATUS_EVT, &d);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, KSTIF_PR_GET_OBJ_EVT);
  EXPECT_EQ(Texts(sent[0].second, BTAPP_PR_EVT_REC_LEN, 1),
            std::vector<std::string>{"photo-2.jpg"});
  EXPECT_EQ(sent[1], (std::pair<UINT16, std::vector<UINT8>>{KSTIF_PR_BP_DOC_CMPL_EVT, {8}}));
  EXPECT_EQ(sent[2], (std::pair<UINT16, std::vector<UINT8>>{KSTIF_PR_JOB_STATUS_EVT,
                                                           {4, 0, 1, 0, 2, 1}}));
}
