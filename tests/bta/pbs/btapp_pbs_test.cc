// The phonebook server application between the framework's control
// messages and the server's operations, both faked.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btapp_pbs.h"
#include "gki_api.h"
#include "kst_if_api.h"

namespace {

// Control messages enter through btapp_pbs_on_rx_ctrl and server events through btui_pbs_cback,
// and the fakes catch what the application does in return. Messages to the framework go into sent
// with their parameter bytes; calls to the server and the enabled mark go into calls as text, in
// one common order. SetUp empties both, resets the application's state and enables the server, so
// a test starts with two entries in calls. The results are there as soon as the entry function
// returns, so tests look at back() right after it.
struct Sent {
  UINT16 id;
  std::vector<UINT8> params;
};
std::vector<Sent> sent;
std::vector<std::string> calls;

}  // namespace

void btapp_mark_enabled(UINT8 id, bool on, const char*) {
  calls.push_back("mark " + std::to_string(id) + " " + std::to_string(on));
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
  // The bytes are copied because the caller's block need not outlive the call.
  sent.push_back({msg_id, std::vector<UINT8>(p, p + len)});
  return 0;
}
void BTA_PbsEnable(UINT8 sec, const char* name, const char*, BOOLEAN, UINT8, const UINT8* realm,
                   tBTA_PBS_CBACK*, UINT8 app_id) {
  calls.push_back("enable " + std::to_string(sec) + " " + name + " " + (const char*)realm + " " +
                  std::to_string(app_id));
}
void BTA_PbsDisable(void) {
  calls.push_back("disable");
}
void BTA_PbsAuthRsp(const char* pw, const char* user) {
  calls.push_back(std::string("auth ") + pw + " " + user);
}
void BTA_PbsAccessRsp(tBTA_PBS_OPER oper, tBTA_PBS_ACCESS_TYPE access, const char* name) {
  calls.push_back("access " + std::to_string(oper) + " " + std::to_string(access) + " " + name);
}
void BTA_PbsClose(void) {
  calls.push_back("close");
}

namespace {

class BtappPbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    sent.clear();
    calls.clear();
    // Both globals outlast a test, and one test sets a password, so they are cleared before
    // btapp_pbs_init.
    memset(&btui_pbs_cfg, 0, sizeof btui_pbs_cfg);
    memset(&btui_pbs_cb, 0, sizeof btui_pbs_cb);
    btapp_pbs_init();
    btapp_pbs_on_rx_ctrl(KSTIF_SUBSYSTEM_PBS, KSTIF_PBS_ENABLE, nullptr, 0);
  }
  void TearDown() override { GKI_shutdown(); }
  // Builds the framework's answer: operation in byte 0, decision in byte 1, path from
  // BTAPP_PBS_ACC_PATH on. The block starts zeroed and at most 255 bytes of path are copied.
  void Access(UINT8 oper, UINT8 access, const std::string& path) {
    std::vector<UINT8> blk(BTAPP_PBS_ACCESS_LEN, 0);
    blk[0] = oper;
    blk[1] = access;
    memcpy(&blk[BTAPP_PBS_ACC_PATH], path.data(), std::min<size_t>(path.size(), 255));
    btapp_pbs_on_rx_ctrl(KSTIF_SUBSYSTEM_PBS, KSTIF_PBS_ACCESS_RSP, blk.data(), (UINT16)blk.size());
  }
  void Challenge() {
    tBTA_PBS d;
    memset(&d, 0, sizeof d);
    btui_pbs_cback(BTA_PBS_AUTH_EVT, &d);
  }
};

}  // namespace

TEST_F(BtappPbsTest, EnableAndAccess) {
  // The mark must come before the enable, hence the checks by index and not by back().
  EXPECT_EQ(calls.at(0), "mark 24 1");
  EXPECT_EQ(calls.at(1), "enable 1 Phonebook Access PSE guest 18");
  btui_pbs_cback(BTA_PBS_ENABLE_EVT, nullptr);
  EXPECT_EQ(sent.back().id, KSTIF_PBS_ENABLE_EVT);
  // The request reaches the framework, its path cut to 255 characters.
  tBTA_PBS d;
  memset(&d, 0, sizeof d);
  std::string path(300, 'p');
  d.access.p_name = &path[0];
  d.access.oper = BTA_PBS_OPER_PULL_PB;
  strcpy(d.access.dev_name, "A Car Kit With A Name Longer Than Thirty-Two");
  memcpy(d.access.bd_addr, "\x00\x1b\xdc\x0a\x0b\x0c", 6);
  btui_pbs_cback(BTA_PBS_ACCESS_EVT, &d);
  ASSERT_EQ(sent.back().id, KSTIF_PBS_ACCESS_EVT);
  // This refers into sent, whose growth may move its elements, so the block is checked before
  // anything else is sent.
  const std::vector<UINT8>& blk = sent.back().params;
  // The path field starts at 270 and takes 255 characters and a zero: 270 + 256 = 526.
  ASSERT_EQ(blk.size(), 526u);
  EXPECT_EQ(blk[0], BTA_PBS_OPER_PULL_PB);
  EXPECT_STREQ((const char*)&blk[2], "00:1B:DC:0A:0B:0C");
  // The device name is cut to 31 characters.
  EXPECT_EQ(std::string((const char*)&blk[22]), std::string(d.access.dev_name, 31));
  EXPECT_EQ(strlen((const char*)&blk[270]), 255u);
  // Only 1 allows; 0 and any other value refuse.
  struct {
    // The two sides count the opposite way: the framework's 1 (allow) reaches the server as 0, and
    // anything else as 1. In the expected text the operation comes first, then this value.
    UINT8 access;
    const char* call;
  } cases[] = {{1, "access 1 0 /telecom/pb.vcf"},
               {0, "access 1 1 /telecom/pb.vcf"},
               {2, "access 1 1 /telecom/pb.vcf"}};
  for (const auto& c : cases) {
    Access(BTA_PBS_OPER_PULL_PB, c.access, "/telecom/pb.vcf");
    EXPECT_EQ(calls.back(), c.call) << int(c.access);
  }
  btapp_pbs_on_rx_ctrl(KSTIF_SUBSYSTEM_PBS, KSTIF_PBS_DISABLE, nullptr, 0);
  EXPECT_EQ(calls.back(), "disable");
  EXPECT_EQ(btui_pbs_cb.app_state, 0);
}

TEST_F(BtappPbsTest, ChallengesAskTheFrameworkWithoutAPasswordSetting) {
  // No built-in password: the framework is asked, and its answer used.
  Challenge();
  ASSERT_EQ(sent.back().id, KSTIF_PBS_AUTH_EVT);
  // Taken before the first answer: that one adds a single call, so a count of before + 1 after the
  // repeat proves the second was ignored.
  size_t before = calls.size();
  // A fixed-length block padded with zeros. It holds the password alone; the user name "Guest" is
  // added by the application.
  UINT8 pw[BTAPP_PBS_AUTH_RSP_LEN] = {'4', '2', '4', '2'};
  btapp_pbs_on_rx_ctrl(KSTIF_SUBSYSTEM_PBS, KSTIF_PBS_AUTH_RSP, pw, sizeof pw);
  EXPECT_EQ(calls.back(), "auth 4242 Guest");
  // An answer nobody asked for is dropped; an empty one ends the session.
  btapp_pbs_on_rx_ctrl(KSTIF_SUBSYSTEM_PBS, KSTIF_PBS_AUTH_RSP, pw, sizeof pw);
  EXPECT_EQ(calls.size(), before + 1);
  // A new challenge is needed, because the first answer used up the pending one and an unasked
  // answer would be dropped.
  Challenge();
  UINT8 empty[BTAPP_PBS_AUTH_RSP_LEN] = {};
  btapp_pbs_on_rx_ctrl(KSTIF_SUBSYSTEM_PBS, KSTIF_PBS_AUTH_RSP, empty, sizeof empty);
  EXPECT_EQ(calls.back(), "close");
  // With a password setting the framework is not asked; tries are bounded per connection.
  snprintf(btui_pbs_cfg.obex_password, sizeof btui_pbs_cfg.obex_password, "%s", "0000");
  sent.clear();
  Challenge();
  EXPECT_EQ(calls.back(), "auth 0000 Guest");
  EXPECT_TRUE(sent.empty());
  // The configured password has already been offered on this connection, so a repeated challenge
  // closes it instead of trying again.
  Challenge();
  EXPECT_EQ(calls.back(), "close");
  tBTA_PBS open;
  memset(&open, 0, sizeof open);
  // An open event begins a new connection and makes the password available for one more try.
  btui_pbs_cback(BTA_PBS_OPEN_EVT, &open);
  Challenge();
  EXPECT_EQ(calls.back(), "auth 0000 Guest");
}
