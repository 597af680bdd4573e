// The message access application and its message-store call-outs, with
// the module's API and call-ins and the framework socket faked: what goes
// to the framework, what comes back into the module, and the files between.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "btapp_mse.h"
#include "gki_api.h"
#include "kst_if_api.h"
#include "kstd_test_root.h"

namespace {

struct Sent {
  UINT16 id;
  std::vector<UINT8> p;
};
struct Ci {
  std::string kind;
  UINT16 sess;
  UINT8 status;
  UINT16 len;
  BOOLEAN last;
  UINT16 evt;
};
std::vector<Sent> sent;
std::vector<Ci> cis;
std::vector<std::string> api;

void Open(UINT16 sess) {
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.ma_open.mas_session_id = sess;
  btapp_mse_callback(BTA_MSE_MA_OPEN_EVT, &d);
}

void Close(UINT16 sess) {
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.ma_close.mas_session_id = sess;
  btapp_mse_callback(BTA_MSE_MA_CLOSE_EVT, &d);
}

std::vector<UINT8> Le32(UINT32 v) {
  return {(UINT8)v, (UINT8)(v >> 8), (UINT8)(v >> 16), (UINT8)(v >> 24)};
}

class BtappMseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    cis.clear();
    api.clear();
    std::filesystem::create_directories(root.path("/data"));
    GKI_init();
    btapp_mse_init();
  }
  void TearDown() override { GKI_shutdown(); }
  ScratchRoot root;
};

}  // namespace

// ---- Fakes ----
const tBTA_MSE_CFG bta_mse_cfg = {2000, 256};
const tBTA_MSE_CFG* p_bta_mse_cfg = &bta_mse_cfg;
int KST_IF_RegisterSubSystem(int* p_handle, UINT8, tKSTIF_DATA_CBACK*, tKSTIF_CTRL_CBACK*) {
  *p_handle = 18;
  return 0;
}
int KST_IF_CtrlSend(int, UINT8, UINT16 msg_id, const UINT8* p, UINT16 len) {
  sent.push_back({msg_id, std::vector<UINT8>(p, p + len)});
  return 0;
}
void btapp_mark_enabled(UINT8, bool, const char*) {}
void BTA_MseEnable(tBTA_MSE_CBACK*, UINT8) {
  api.push_back("enable");
}
void BTA_MseStart(UINT8 id, UINT8, const char*, const char*, tBTA_MA_MSG_TYPE) {
  api.push_back("start " + std::to_string(id));
}
void BTA_MseStop(UINT8) {}
void BTA_MseAccessRsp(UINT16, tBTA_MSE_OPER, tBTA_MSE_ACCESS_TYPE a, const char*) {
  api.push_back("access " + std::to_string(a));
}
void BTA_MseSetNotifRegRsp(UINT16, UINT8) {}
void BTA_MseUpdateInboxRsp(UINT16, UINT8) {}
void BTA_MseSendNotif(UINT8, tBTA_MA_NOTIF_TYPE, const tBTA_MA_MSG_HANDLE, const char*, const char*,
                      tBTA_MA_MSG_TYPE, const UINT8*) {}
void bta_mse_ci_get_folder_entry(UINT16 s, tBTA_MSE_STATUS st, UINT16 e) {
  cis.push_back({"fentry", s, st, 0, 0, e});
}
void bta_mse_ci_get_msg_list_info(UINT16 s, tBTA_MSE_STATUS st, UINT16 e) {
  cis.push_back({"info", s, st, 0, 0, e});
}
void bta_mse_ci_get_msg_list_entry(UINT16 s, tBTA_MSE_STATUS st, UINT16 e) {
  cis.push_back({"entry", s, st, 0, 0, e});
}
void bta_mse_ci_get_msg(UINT16 s, tBTA_MSE_STATUS st, UINT16 len, BOOLEAN last, UINT8, UINT16 e) {
  cis.push_back({"get", s, st, len, last, e});
}
void bta_mse_ci_push_msg(UINT16 s, tBTA_MSE_STATUS st, BOOLEAN last, const tBTA_MA_MSG_HANDLE,
                         UINT16 e) {
  cis.push_back({"push", s, st, 0, last, e});
}
void bta_mse_ci_set_msg_delete_status(UINT16 s, tBTA_MSE_STATUS st, UINT16 e) {
  cis.push_back({"status", s, st, 0, 0, e});
}

TEST_F(BtappMseTest, AccessGoesToTheFrameworkAndClosedSessionsAreNotMatched) {
  Open(7);
  ASSERT_EQ(sent.back().id, KSTIF_MSE_SESSION_OPEN_EVT);
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  char path[] = "/msg/telecom";
  d.access.mas_session_id = 7;
  d.access.oper = BTA_MSE_OPER_SETPATH;
  d.access.p_path = path;
  btapp_mse_callback(BTA_MSE_ACCESS_EVT, &d);
  // Asked, not granted unasked.
  EXPECT_TRUE(api.empty());
  ASSERT_EQ(sent.back().id, KSTIF_MSE_ACCESS_EVT);
  EXPECT_EQ(std::string((const char*)sent.back().p.data() + 5), path);
  std::vector<UINT8> rsp = Le32(7);
  rsp.insert(rsp.end(), {BTA_MSE_OPER_SETPATH, 3});  // anything but "allow" refuses
  kst_if_mse_ctrl_callback(18, KSTIF_MSE_ACCESS_RSP, rsp.data(), (UINT16)rsp.size());
  EXPECT_EQ(api.back(), "access 1");
  rsp[5] = 0;
  kst_if_mse_ctrl_callback(18, KSTIF_MSE_ACCESS_RSP, rsp.data(), (UINT16)rsp.size());
  EXPECT_EQ(api.back(), "access 0");
  // After the close, the record keeps its id but answers no more.
  Close(7);
  EXPECT_EQ(btapp_get_session_by_id(7), nullptr);
  kst_if_mse_ctrl_callback(18, KSTIF_MSE_ACCESS_RSP, rsp.data(), (UINT16)rsp.size());
  EXPECT_EQ(api.size(), 2u);
  // A short frame is dropped.
  kst_if_mse_ctrl_callback(18, KSTIF_MSE_ACCESS_RSP, rsp.data(), 5);
  EXPECT_EQ(api.size(), 2u);
}

TEST_F(BtappMseTest, AMessageFileOfExactlyTheBufferIsTwoPartsThenDeleted) {
  Open(3);
  UINT8 buf[16];
  tBTA_MSE_GET_MSG_PARAM gp;
  memset(&gp, 0, sizeof gp);
  gp.fraction_request = 2;
  bta_mse_co_get_msg(3, &gp, TRUE, sizeof buf, buf, 0x1C08, 0);
  ASSERT_EQ(sent.back().id, KSTIF_MSE_GET_MSG_EVT);
  root.write("/data/m.txt", "0123456789abcdef");
  std::vector<UINT8> rsp = Le32(3);
  rsp.resize(13, 0);
  const char name[] = "/data/m.txt";
  rsp.insert(rsp.end(), name, name + sizeof name);
  kst_if_mse_ctrl_callback(18, KSTIF_MSE_GET_MSG_RSP, rsp.data(), (UINT16)rsp.size());
  ASSERT_EQ(cis.size(), 1u);
  EXPECT_EQ(cis[0].len, 16);
  EXPECT_FALSE(cis[0].last);
  EXPECT_EQ(std::string((char*)buf, 16), "0123456789abcdef");
  bta_mse_co_get_msg(3, &gp, FALSE, sizeof buf, buf, 0x1C08, 0);
  ASSERT_EQ(cis.size(), 2u);
  EXPECT_EQ(cis[1].len, 0);
  EXPECT_TRUE(cis[1].last);
  EXPECT_FALSE(std::filesystem::exists(root.path("/data/m.txt")));
}

TEST_F(BtappMseTest, PushesGetTheirOwnFilesAndABadMessageLeavesNone) {
  Open(1);
  Open(2);
  tBTA_MSE_PUSH_MSG_PARAM pp;
  memset(&pp, 0, sizeof pp);
  char folder[] = "outbox";
  pp.p_folder = folder;
  const char good[] =
      "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:READ\r\nTYPE:SMS_GSM\r\nFOLDER:outbox\r\nBEGIN:BENV\r\n"
      "BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:20\r\nBEGIN:MSG\r\nhi\r\nEND:MSG\r\nEND:BBODY\r\n"
      "END:BENV\r\nEND:BMSG\r\n";
  // Two sessions push in the same second, in two fragments each.
  bta_mse_co_push_msg(1, &pp, 10, (const UINT8*)good, TRUE, FALSE, 0x1C09, 0);
  bta_mse_co_push_msg(2, &pp, 10, (const UINT8*)good, TRUE, FALSE, 0x1C09, 0);
  bta_mse_co_push_msg(1, &pp, (UINT16)(strlen(good) - 10), (const UINT8*)good + 10, FALSE, TRUE,
                      0x1C09, 0);
  bta_mse_co_push_msg(2, &pp, (UINT16)(strlen(good) - 10), (const UINT8*)good + 10, FALSE, TRUE,
                      0x1C09, 0);
  std::vector<std::string> files;
  for (const auto& s : sent)
    if (s.id == KSTIF_MSE_PUSH_MSG_EVT) files.push_back((const char*)s.p.data() + 4);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0], files[1]);
  for (const auto& f : files) EXPECT_EQ(root.read(f.c_str()), good);
  EXPECT_EQ(cis.size(), 2u);  // the middle fragments; the finals wait for the framework

  // A message that does not parse is refused and its file is gone.
  const char bad[] = "BEGIN:BMSG\r\nVERSION:1.0\r\n";
  size_t before = sent.size();
  bta_mse_co_push_msg(1, &pp, (UINT16)strlen(bad), (const UINT8*)bad, TRUE, TRUE, 0x1C09, 0);
  EXPECT_EQ(sent.size(), before);
  ASSERT_EQ(cis.back().kind, "push");
  EXPECT_EQ(cis.back().status, BTA_MSE_STATUS_FAIL);
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(root.path("/data"))) {
    std::string n = e.path().filename();
    left += n.rfind("bmsg_", 0) == 0;
  }
  EXPECT_EQ(left, 2);
}

TEST_F(BtappMseTest, ReadStatusAnswersWhenTheFrameworkDoes) {
  Open(4);
  tBTA_MA_MSG_HANDLE h = {0, 0, 0, 0, 0, 0, 1, 2};
  bta_mse_co_set_msg_read_status(4, h, 1, 0x1C0A, 0);
  ASSERT_EQ(sent.back().id, KSTIF_MSE_SET_STATUS_EVT);
  EXPECT_EQ(sent.back().p[12], 1);
  EXPECT_TRUE(cis.empty());
  std::vector<UINT8> rsp = Le32(4);
  rsp.insert(rsp.end(), {1, 1});  // read status, refused
  kst_if_mse_ctrl_callback(18, KSTIF_MSE_SET_STATUS_RSP, rsp.data(), (UINT16)rsp.size());
  ASSERT_EQ(cis.size(), 1u);
  EXPECT_EQ(cis[0].status, BTA_MSE_STATUS_FAIL);
  EXPECT_EQ(cis[0].evt, 0x1C0A);
  // "No messages" is an empty listing.
  tBTA_MSE_CO_MSG_LIST_INFO info;
  tBTA_MSE_MSG_LIST_FILTER_PARAM f;
  memset(&f, 0, sizeof f);
  bta_mse_co_get_msg_list_info(4, "inbox", &f, &info, 0x1C06, 0);
  std::vector<UINT8> ir = Le32(4);
  ir.resize(KSTIF_MSE_MSG_LIST_INFO_RSP_LEN, 0);
  ir[4] = 2;
  kst_if_mse_ctrl_callback(18, KSTIF_MSE_MSG_LIST_INFO_RSP, ir.data(), (UINT16)ir.size());
  EXPECT_EQ(cis.back().kind, "info");
  EXPECT_EQ(cis.back().status, BTA_MSE_STATUS_OK);
  EXPECT_EQ(info.msg_list_size, 0);
}
