// The HID host module, its application and call-outs, over the real HID
// host protocol on a scripted L2CAP, with the system manager and the
// framework socket server faked and the HID bridge a stand-in file: a
// keyboard the framework names is opened, its descriptor and its input
// reports reach the bridge. Also the boot-report parser.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "byte_append.h"
#include "bta_hh_int.h"
#include "btapp_hh.h"
#include "fake_l2cap.h"
#include "hidh_int.h"
#include "kst_if_api.h"
#include "kstd_test_root.h"

namespace {
std::deque<BT_HDR*> msgs;
struct Sent {
  UINT16 id;
  std::vector<UINT8> p;
};
std::vector<Sent> sent;
std::vector<std::string> sys;
}  // namespace

void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
void bta_sys_sendmsg(void* p) {
  msgs.push_back((BT_HDR*)p);
}
void bta_sys_conn_open(UINT8, UINT8 app, const BD_ADDR) {
  sys.push_back("open " + std::to_string(app));
}
void bta_sys_conn_close(UINT8, UINT8 app, const BD_ADDR) {
  sys.push_back("close " + std::to_string(app));
}
void bta_sys_busy(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_idle(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_sco_close(UINT8, UINT8, const BD_ADDR) {}
int KST_IF_ServerInit(void) {
  return 0;
}
int KST_IF_RegisterSubSystem(int* h, UINT8 sub, tKSTIF_DATA_CBACK*, tKSTIF_CTRL_CBACK*) {
  *h = sub;
  return 0;
}
int KST_IF_CtrlSend(int, UINT8, UINT16 id, const UINT8* p, UINT16 len) {
  sent.push_back({id, std::vector<UINT8>(p, p + len)});
  return 0;
}

namespace {

using Bytes = std::vector<UINT8>;
const UINT8 kKbd[6] = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

void Pump() {
  while (!msgs.empty()) {
    BT_HDR* p = msgs.front();
    msgs.pop_front();
    if (bta_hh_hdl_event(p)) GKI_freebuf(p);
  }
}

void Ctrl(UINT16 id, const Bytes& p) {
  btapp_hh_on_rx_ctrl(btapp_hh_cb.kst_if_handle, id, p.data(), (UINT16)p.size());
  Pump();
}

Bytes WithAddr(const UINT8* a, const Bytes& rest) {
  Bytes b(a, a + 6);
  AppendBytes(&b, rest);
  return b;
}

const Sent* LastSent(UINT16 id) {
  for (auto it = sent.rbegin(); it != sent.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}
UINT16 Status(const Sent* s) {
  return s && s->p.size() >= 12 ? (UINT16)(s->p[10] | s->p[11] << 8) : 0xFFFF;
}

class HhTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    fake_l2cap_reset();
    msgs.clear();
    sent.clear();
    sys.clear();
    btapp_hh_init();
    Ctrl(KSTIF_HH_ENABLE, {});
    ASSERT_NE(LastSent(KSTIF_HH_ENABLE_EVT), nullptr);
  }
  void TearDown() override {
    for (auto& d : btapp_hh_cb.devices)
      if (d.fd >= 0) close(d.fd);
    for (auto& k : bta_hh_cb.kdev)
      if (k.dscp_info.dsc_list) GKI_freebuf(k.dscp_info.dsc_list);
    GKI_shutdown();
  }
  const tL2CAP_APPL_INFO& L2() { return fake_l2cap.cb(HID_PSM_CONTROL); }
  // The device's side of the two channels.
  void DeviceAnswers(UINT8 h) {
    tHIDH_CONN& c = hh_cb.device[h].conn;
    L2().pL2CA_ConnectCfm_Cb(c.ctrl_cid, 0);
    L2().pL2CA_ConnectCfm_Cb(c.intr_cid, 0);
    for (UINT16 cid : {c.ctrl_cid, c.intr_cid}) {
      tL2CAP_CFG_INFO cfg{};
      L2().pL2CA_ConfigInd_Cb(cid, &cfg);
      L2().pL2CA_ConfigCfm_Cb(cid, &cfg);
    }
    Pump();
  }

  ScratchRoot root_;
};

TEST_F(HhTest, KeyboardReportsReachTheBridge) {
  root_.write("/dev/bthid", "");
  Ctrl(KSTIF_HH_HID_INFO, WithAddr(kKbd, {0, 0, 0x40, BTA_HH_APP_ID_KB, 3, 0, 0x05, 0x01, 0x09}));
  Ctrl(KSTIF_HH_OPEN, WithAddr(kKbd, {0x40, 0x25, 0, 0}));
  ASSERT_EQ(fake_l2cap.connect_req_psm, (std::vector<UINT16>{HID_PSM_CONTROL}));
  UINT8 h = bta_hh_cb.kdev[0].hid_handle;
  ASSERT_LT(h, HID_HOST_MAX_DEVICES);
  DeviceAnswers(h);
  const Sent* open = LastSent(KSTIF_HH_OPEN_EVT);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(Status(open), 0);
  EXPECT_EQ(sys, (std::vector<std::string>{"open 2"}));
  // SET_IDLE 0 went to the device; its handshake brings the descriptor
  // to the bridge and the framework.
  tHIDH_CONN& c = hh_cb.device[h].conn;
  EXPECT_EQ(fake_l2cap.take(c.ctrl_cid), (std::vector<Bytes>{{0x90, 0x00}}));
  L2().pL2CA_DataInd_Cb(c.ctrl_cid, fake_l2cap_buf({0x00}));
  Pump();
  const Sent* info = LastSent(KSTIF_HH_HID_INFO_EVT);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->p, WithAddr(kKbd, {0, 0, 0x40, BTA_HH_APP_ID_KB, 3, 0, 0x05, 0x01, 0x09}));
  // Two input reports: the bytes after the header, in order.
  L2().pL2CA_DataInd_Cb(c.intr_cid, fake_l2cap_buf({0xA1, 0x01, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}));
  L2().pL2CA_DataInd_Cb(c.intr_cid, fake_l2cap_buf({0xA1, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0}));
  Pump();
  std::string want = "DSCP 3\n";
  want += std::string("\x05\x01\x09", 3);
  want += std::string("\x01\x00\x00\x04\x00\x00\x00\x00\x00", 9);
  want += std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9);
  EXPECT_EQ(root_.read("/dev/bthid"), want);

  // The device leaves: the framework hears the close and the bridge is
  // closed.
  L2().pL2CA_DisconnectInd_Cb(c.intr_cid, TRUE);
  L2().pL2CA_DisconnectInd_Cb(c.ctrl_cid, TRUE);
  Pump();
  EXPECT_EQ(Status(LastSent(KSTIF_HH_CLOSE_EVT)), 0);
  EXPECT_EQ(btapp_hh_cb.connected, 0);
  EXPECT_EQ(sys.back(), "close 2");
}

TEST_F(HhTest, WithoutTheBridgeTheOpenReportsIt) {
  Ctrl(KSTIF_HH_HID_INFO, WithAddr(kKbd, {0, 0, 0x80, BTA_HH_APP_ID_MI, 0, 0}));
  Ctrl(KSTIF_HH_OPEN, WithAddr(kKbd, {0x80, 0x25, 0, 0}));
  UINT8 h = bta_hh_cb.kdev[0].hid_handle;
  DeviceAnswers(h);
  EXPECT_EQ(Status(LastSent(KSTIF_HH_OPEN_EVT)), BTAPP_HH_ST_NO_BRIDGE);
  EXPECT_TRUE(fake_l2cap.take(hh_cb.device[h].conn.ctrl_cid).empty()) << "no SET_IDLE";
}

TEST_F(HhTest, RequestsTheApplicationAnswersItself) {
  UINT8 other[6] = {1, 2, 3, 4, 5, 6};
  Ctrl(KSTIF_HH_CLOSE, WithAddr(other, {}));
  EXPECT_EQ(Status(LastSent(KSTIF_HH_CLOSE_EVT)), BTAPP_HH_ST_NOT_CONNECTED);
  for (auto& d : btapp_hh_cb.devices) d.in_use = TRUE;
  btapp_hh_cb.connected = BTAPP_HH_MAX_CONN;
  fake_l2cap.connect_req_psm.clear();
  Ctrl(KSTIF_HH_OPEN, WithAddr(other, {0x40, 0x25, 0, 0}));
  EXPECT_EQ(Status(LastSent(KSTIF_HH_OPEN_EVT)), BTAPP_HH_ST_NO_ENTRY);
  EXPECT_TRUE(fake_l2cap.connect_req_psm.empty());
  for (auto& d : btapp_hh_cb.devices) d.in_use = FALSE;
}

TEST(HhBootReport, KeyboardAndMouse) {
  memset(&bta_hh_cb.kb_cb, 0, sizeof(bta_hh_cb.kb_cb));
  tBTA_HH_BOOT_RPT r;
  const UINT8 shift_a[] = {0x01, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0};
  BTA_HhParseBootRpt(&r, shift_a, sizeof shift_a);
  EXPECT_EQ(r.dev_type, BTA_HH_DEVT_KBD);
  EXPECT_EQ(r.data_rpt.keybd_rpt.this_char[0], 0x04);
  EXPECT_TRUE(r.data_rpt.keybd_rpt.mod_key[1]);
  BTA_HhParseBootRpt(&r, shift_a, sizeof shift_a);  // still held: reported once
  EXPECT_EQ(r.data_rpt.keybd_rpt.this_char[0], 0);
  const UINT8 caps[] = {0x01, 0x00, 0x00, 0x39, 0, 0, 0, 0, 0};
  BTA_HhParseBootRpt(&r, caps, sizeof caps);
  EXPECT_EQ(r.data_rpt.keybd_rpt.this_char[0], 0);
  EXPECT_TRUE(r.data_rpt.keybd_rpt.caps_lock);
  const UINT8 mouse[] = {0x02, 0x0F, 0x05, 0xFB};
  BTA_HhParseBootRpt(&r, mouse, sizeof mouse);
  EXPECT_EQ(r.dev_type, BTA_HH_DEVT_MOUSE);
  EXPECT_EQ(r.data_rpt.mice_rpt.mouse_button, 0x07);
  EXPECT_EQ(r.data_rpt.mice_rpt.delta_x, 5);
  EXPECT_EQ(r.data_rpt.mice_rpt.delta_y, -5);
  const UINT8 other[] = {0x05, 0x01};
  BTA_HhParseBootRpt(&r, other, sizeof other);
  EXPECT_EQ(r.dev_type, BTA_HH_DEVT_UNKNOWN);
}

}  // namespace
