// The object-share application with the module, the device application and
// the framework socket faked: what the framework is told of a session.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btapp_busapp.h"
#include "btapp_dm.h"
#include "btapp_op.h"
#include "gki_api.h"
#include "kst_if_api.h"

namespace {

// One control frame for the framework. The payload is copied, so a test can inspect it after the
// application's callback has returned.
struct Sent {
  UINT16 id;
  std::vector<UINT8> p;
};
// The fakes append to both lists in call order, and tests compare that order exactly. SetUp
// empties them before each test.
std::vector<Sent> sent;
std::vector<std::string> calls;
// Returned by the faked registration: 0 lets an enable request go on, 1 stands for a refusal. Set
// it before sending the request.
UINT8 register_result;

int Count(UINT16 id) {
  int n = 0;
  for (const auto& s : sent) n += s.id == id;
  return n;
}

}  // namespace

// These definitions sit outside the unnamed namespace because the application links against them
// in place of the real modules. SetUp does not reset the discovery flag, so a test that depends on
// its starting value sets it first.
tBTAPP_OP_CFG btapp_op_cfg;
UINT8 btapp_dm_discovery_in_progress;
int KST_IF_CtrlSend(int, UINT8 subsystem, UINT16 id, const UINT8* p, UINT16 len) {
  EXPECT_EQ(subsystem, KSTIF_SUBSYSTEM_VORNU);
  sent.push_back({id, std::vector<UINT8>(p, p + len)});
  return 0;
}
int KST_IF_ServerInit(void) {
  return 0;
}
int KST_IF_RegisterSubSystem(int* h, UINT8, tKSTIF_DATA_CBACK*, tKSTIF_CTRL_CBACK*) {
  *h = 3;
  return 0;
}
void btapp_mark_enabled(UINT8, bool, const char*) {}
void btapp_dm_RecoverScanMode(void) {
  calls.push_back("recover scan mode");
}
void BTA_DmSetVisibility(UINT8 d, UINT8 c) {
  calls.push_back("visibility " + std::to_string(d) + " " + std::to_string(c));
}
void BTA_OpcSetSwitchMode(UINT8 m) {
  calls.push_back("switch " + std::to_string(m));
}
// The call is logged before the result is returned, so a refused registration still leaves one
// entry.
UINT8 BTA_BusAppRegister(UINT8 id, tBTA_BUSAPP_CBACK*, const char* name, const char* folder,
                         UINT8) {
  calls.push_back("register " + std::to_string(id) + " " + name + " " + folder);
  return register_result;
}
UINT8 BTA_BusAppDeregister(UINT8) {
  calls.push_back("deregister");
  return 0;
}
UINT8 BTA_BusAppActiveConnect(UINT8, UINT16 d) {
  calls.push_back("active connect " + std::to_string(d));
  return 0;
}
UINT8 BTA_BusAppSendObject(UINT8, tBTA_OP_FMT fmt, const char* path) {
  calls.push_back("send " + std::to_string(fmt) + " " + path);
  return 0;
}
UINT8 BTA_BusAppSetAppInfo(UINT8, const UINT8*, UINT16 len) {
  calls.push_back("app info " + std::to_string(len));
  return 0;
}

namespace {

class BtappBusappTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    sent.clear();
    calls.clear();
    register_result = 0;
    strcpy(btapp_op_cfg.exch_folder, "/sdcard/share/");
  }
  // Without data of its own, an event carries an all-zero record: status 0 and empty names.
  static void Event(tBTA_BUSAPP_EVT e, tBTA_BUSAPP* p = nullptr) {
    tBTA_BUSAPP d;
    memset(&d, 0, sizeof d);
    btapp_vornu_cback(e, p ? p : &d);
  }
};

TEST_F(BtappBusappTest, EnableStartsAVisibleSessionASecondIsRefused) {
  btapp_vornu_on_rx_ctrl(3, KSTIF_VORNU_ENABLE_REQ, nullptr, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"register 31 com.veltrane.btvornu /sdcard/share/",
                                             "visibility 2 1", "app info 16",
                                             "active connect 30"}));
  EXPECT_EQ(btapp_dm_discovery_in_progress, BTAPP_DISC_VORNU);
  calls.clear();
  // With the registration refused, nothing may follow it: no visibility change, no connect and no
  // deregister that would end the first session.
  register_result = 1;
  btapp_vornu_on_rx_ctrl(3, KSTIF_VORNU_ENABLE_REQ, nullptr, 0);
  EXPECT_EQ(calls.size(), 1u) << "the running session goes on";
}

// The request without a payload must log nothing. The second path has no terminating zero, so its
// end has to come from the length, 6 bytes giving "/a.txt".
TEST_F(BtappBusappTest, SendNeedsAPath) {
  btapp_vornu_on_rx_ctrl(3, KSTIF_VORNU_SEND_REQ, nullptr, 0);
  const UINT8 unterminated[] = {'/', 'a', '.', 't', 'x', 't'};
  btapp_vornu_on_rx_ctrl(3, KSTIF_VORNU_SEND_REQ, unterminated, sizeof unterminated);
  EXPECT_EQ(calls, std::vector<std::string>{"send 255 /a.txt"});
}

// No peer connected before the search ended, so the session is over: scan mode is restored before
// deregistering, and the framework hears of the end once.
TEST_F(BtappBusappTest, SearchWithoutPeerFinishesOnce) {
  btapp_dm_discovery_in_progress = BTAPP_DISC_VORNU;
  Event(BTA_BUSAPP_SEARCH_COMP_EVT);
  EXPECT_EQ(Count(KSTIF_VORNU_FINISHED_EVT), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"recover scan mode", "deregister"}));
  EXPECT_EQ(btapp_dm_discovery_in_progress, BTAPP_DISC_IDLE);
}

// Frames pile up in sent across the whole test, so index n belongs to the n-th event, counted from
// 0. Byte 8 tells the kind of record and byte 9 a detail of it.
TEST_F(BtappBusappTest, StatusRecords) {
  tBTA_BUSAPP d;
  memset(&d, 0, sizeof d);
  strcpy(d.object.name, "photo.jpg");
  Event(BTA_BUSAPP_OBJECT_RECEIVED_EVT, &d);
  // Folder with a trailing slash: no doubled one.
  ASSERT_EQ(sent.size(), 1u);
  // Ten leading bytes and a 256-byte text field make 266; records without text are 11 bytes long.
  ASSERT_EQ(sent[0].p.size(), 266u);
  EXPECT_EQ(sent[0].p[8], 3);
  EXPECT_EQ(sent[0].p[9], 'p');
  EXPECT_STREQ((const char*)sent[0].p.data() + 10, "/sdcard/share/photo.jpg");
  // A separator is added only where the folder lacks one, so both spellings give the same path.
  strcpy(btapp_op_cfg.exch_folder, "/sdcard/share");
  Event(BTA_BUSAPP_OBJECT_RECEIVED_EVT, &d);
  EXPECT_STREQ((const char*)sent[1].p.data() + 10, "/sdcard/share/photo.jpg");

  memset(&d, 0, sizeof d);
  d.object.status = BTA_OPC_NO_PERMISSION;
  Event(BTA_BUSAPP_OBJECT_SENT_EVT, &d);
  ASSERT_EQ(sent[2].p.size(), 11u);
  EXPECT_EQ(sent[2].p[8], 2);
  EXPECT_EQ(sent[2].p[9], BTA_OPC_NO_PERMISSION);
  d.send_prog.bytes = 0x1234;
  d.send_prog.obj_size = 0xFFFFFFFF;
  Event(BTA_BUSAPP_SEND_PROGRESS_EVT, &d);
  ASSERT_EQ(sent[3].p.size(), 266u);
  // Numbers go out low byte first: 0x34 | 0x12 << 8 is 0x1234.
  EXPECT_EQ(sent[3].p[0] | sent[3].p[1] << 8, 0x1234);
  // The AND is 0xFF only if both the first and the last byte of the object size are 0xFF, so the
  // size was not cut to fewer than 32 bits.
  EXPECT_EQ(sent[3].p[4] & sent[3].p[7], 0xFF);
  d.link_type = 2;
  Event(BTA_BUSAPP_RECEIVE_LINK_EVT, &d);
  ASSERT_EQ(sent[4].p.size(), 11u);
  EXPECT_EQ(sent[4].p[8], 5);
  EXPECT_EQ(sent[4].p[9], 2);
}

TEST_F(BtappBusappTest, ConnectedThenErrorEndsTheSession) {
  tBTA_BUSAPP d;
  memset(&d, 0, sizeof d);
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  memcpy(d.peer.bd_addr, peer, 6);
  strcpy(d.peer.name, "Phone B");
  Event(BTA_BUSAPP_CONNECTED_EVT, &d);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, KSTIF_VORNU_CONNECTED_EVT);
  // Six address bytes, then 248 for the name, which starts at offset 6.
  ASSERT_EQ(sent[0].p.size(), 254u);
  EXPECT_EQ(memcmp(sent[0].p.data(), peer, 6), 0);
  EXPECT_STREQ((const char*)sent[0].p.data() + 6, "Phone B");
  EXPECT_EQ(calls, std::vector<std::string>{"switch 1"});
  Event(BTA_BUSAPP_ERROR_EVT);
  EXPECT_EQ(Count(KSTIF_VORNU_FINISHED_EVT), 1);
  // The switch mode set to 1 on connecting must be back at 0 as the last call once the error ends
  // the session.
  EXPECT_EQ(calls.back(), "switch 0");
}

}  // namespace
