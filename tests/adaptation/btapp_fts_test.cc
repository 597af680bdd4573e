// The file transfer server application with the module and the framework
// socket server faked: the root folder, the access answers, the framework
// messages and the answer to an authentication request.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "byte_append.h"
#include "bta_fs_co_api.h"
#include "bta_sys_api.h"
#include "btapp_api.h"
#include "btapp_fts.h"
#include "kst_if_api.h"
#include "kstd_test_root.h"

namespace {

struct Call {
  std::string what;
  int a = 0, b = 0;
  std::string text;
};
std::vector<Call> calls;
std::vector<std::pair<UINT16, std::vector<UINT8>>> sent;
std::vector<std::pair<UINT16, UINT16>> posted;  // call-in event, status

void Ctrl(UINT16 id, const std::vector<UINT8>& p) {
  btapp_fts_on_rx_ctrl(KSTIF_SUBSYSTEM_FTPS, id, p.data(), (UINT16)p.size());
}

std::vector<UINT8> AccessRsp(UINT8 oper, UINT8 access, const std::string& name = "") {
  std::vector<UINT8> p(BTAPP_FTS_NAME_OFFSET, 0);
  p[0] = oper;
  p[1] = access;
  AppendBytes(&p, name);
  p.push_back(0);
  return p;
}

class BtappFts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GKI_init(); }
  void SetUp() override {
    calls.clear();
    sent.clear();
    posted.clear();
  }
  ScratchRoot root;
};

}  // namespace

// ---- Fakes ----
void BTA_FtsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path, BOOLEAN,
                   UINT8, const UINT8*, tBTA_FTS_CBACK*, UINT8 app_id) {
  calls.push_back({"enable", sec_mask, app_id, std::string(p_service_name) + "|" + p_root_path});
}
void BTA_FtsDisable(void) {}
void BTA_FtsClose(void) {}
void BTA_FtsAuthRsp(const char* p_password, const char* p_userid) {
  calls.push_back({"auth", 0, 0, std::string(p_password) + "|" + p_userid});
}
void BTA_FtsAccessRsp(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char* p_name) {
  calls.push_back({"access", oper, access, p_name ? p_name : "(none)"});
}
int KST_IF_ServerInit(void) {
  return 0;
}
int KST_IF_RegisterSubSystem(int* p_handle, UINT8 subsystem, tKSTIF_DATA_CBACK*,
                             tKSTIF_CTRL_CBACK*) {
  *p_handle = subsystem;
  return 0;
}
int KST_IF_CtrlSend(int, UINT8, UINT16 msg_id, const UINT8* p, UINT16 len) {
  sent.push_back({msg_id, std::vector<UINT8>(p, p + len)});
  return 0;
}
void bta_sys_sendmsg(void* p) {
  auto* m = (tBTA_FS_CI_GETDIR_EVT*)p;
  posted.push_back({m->hdr.event, m->status});
  GKI_freebuf(p);
}

TEST_F(BtappFts, EnableServesTheRootFolderProperty) {
  Ctrl(KSTIF_FTPS_ENABLE, {});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "OBEX File Transfer|/mnt/sdcard");  // unset: the default
  EXPECT_EQ(calls[0].a, 0x37);
  EXPECT_EQ(calls[0].b, BTAPP_FTS_APP_ID);
  root.write("/data/property/service.vltn.bt.FTS_ROOT_FOLDER", "/sdcard/shared");
  Ctrl(KSTIF_FTPS_ENABLE, {});
  EXPECT_EQ(calls.back().text, "OBEX File Transfer|/sdcard/shared");
}

TEST_F(BtappFts, OnlyZeroForbidsAnOperation) {
  struct {
    UINT8 oper, access;
    int module_access;
  } cases[] = {{BTA_FT_OPER_PUT, 1, BTA_FT_ACCESS_ALLOW},
               {BTA_FT_OPER_PUT, 0, BTA_FT_ACCESS_FORBID},
               {BTA_FT_OPER_GET, 2, BTA_FT_ACCESS_ALLOW},
               {BTA_FT_OPER_DEL_FILE, 0xFF, BTA_FT_ACCESS_ALLOW},
               {BTA_FT_OPER_DEL_FILE, 0, BTA_FT_ACCESS_FORBID}};
  for (const auto& c : cases) {
    Ctrl(KSTIF_FTPS_ACCESS_RSP, AccessRsp(c.oper, c.access));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().a, c.oper);
    EXPECT_EQ(calls.back().b, c.module_access) << "access " << (int)c.access;
  }
  // A put may be renamed by the framework.
  Ctrl(KSTIF_FTPS_ACCESS_RSP, AccessRsp(BTA_FT_OPER_PUT, 1, "/sdcard/other.txt"));
  EXPECT_EQ(calls.back().text, "/sdcard/other.txt");
  // A listing's answer goes on as the listing's call-in: 0 go on, 5 end.
  Ctrl(KSTIF_FTPS_ACCESS_RSP, AccessRsp(BTA_FT_OPER_GET_LIST, 1));
  Ctrl(KSTIF_FTPS_ACCESS_RSP, AccessRsp(BTA_FT_OPER_GET_LIST, 2));
  EXPECT_EQ(posted, (std::vector<std::pair<UINT16, UINT16>>{{BTA_FS_CI_DIRENTRY_FTS, BTA_FS_CO_OK},
                                                            {BTA_FS_CI_DIRENTRY_FTS, BTA_FS_CO_EODIR}}));
  // A frame too short for its fields does nothing.
  size_t n = calls.size();
  Ctrl(KSTIF_FTPS_ACCESS_RSP, {1});
  EXPECT_EQ(calls.size(), n);
}

TEST_F(BtappFts, ModuleEventsAsFrameworkMessages) {
  // Authentication is answered here, with no framework message.
  tBTA_FTS d;
  memset(&d, 0, sizeof d);
  d.auth.userid_required = TRUE;
  btui_fts_cback(BTA_FTS_AUTH_EVT, &d);
  EXPECT_EQ(calls.back().text, "|Guest");
  EXPECT_TRUE(sent.empty());

  char path[] = "/mnt/sdcard/docs/file.txt";
  memset(&d, 0, sizeof d);
  d.access.p_name = path;
  d.access.size = 0x01020304;
  d.access.oper = BTA_FT_OPER_GET;
  strcpy(d.access.dev_name, "A device name longer than thirty-two characters");
  const BD_ADDR a = {1, 2, 3, 4, 5, 6};
  memcpy(d.access.bd_addr, a, 6);
  btui_fts_cback(BTA_FTS_ACCESS_EVT, &d);
  ASSERT_EQ(sent.size(), 1u);
  const auto& m = sent[0].second;
  EXPECT_EQ(sent[0].first, KSTIF_FTPS_ACCESS_EVT);
  ASSERT_EQ(m.size(), strlen(path) + 45);
  EXPECT_EQ(m[0], BTA_FT_OPER_GET);
  EXPECT_EQ(std::vector<UINT8>(m.begin() + 2, m.begin() + 12),
            (std::vector<UINT8>{4, 3, 2, 1, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::string((const char*)&m[12], 32), std::string(d.access.dev_name, 32));
  EXPECT_STREQ((const char*)&m[44], path);

  // Progress at most once a second.
  sent.clear();
  d.prog.file_size = 1000;
  d.prog.bytes = 100;
  btui_fts_cback(BTA_FTS_PROGRESS_EVT, &d);
  EXPECT_TRUE(sent.empty());
  GKI_timer_update(101);
  btui_fts_cback(BTA_FTS_PROGRESS_EVT, &d);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, (std::vector<UINT8>{0xE8, 3, 0, 0, 200, 0, 0, 0}));

  sent.clear();
  d.obj.p_name = path;
  d.obj.status = 1;
  btui_fts_cback(BTA_FTS_PUT_CMPL_EVT, &d);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, KSTIF_FTPS_OPER_PUT_CMPL_EVT);
  ASSERT_EQ(sent[0].second.size(), (size_t)BTAPP_FTS_CMPL_LEN);
  EXPECT_STREQ((const char*)sent[0].second.data(), path);
  EXPECT_EQ(sent[0].second[550], 1);
}
