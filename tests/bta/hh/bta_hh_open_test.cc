// The HID host module alone, on a scripted HID host protocol: how an open
// ends (record search, device type, boot mode, a link that never came up)
// and a disable that waits for every connected device to close.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bta_hh_int.h"

namespace {
std::deque<BT_HDR*> msgs;

// The HID host protocol as the test scripts it.
struct FakeHidh {
  tHIDH_CALLBACK* cback = nullptr;
  tHIDH_SDP_CALLBACK* sdp_cb = nullptr;
  tHIDH_STATUS sdp_result = HID_OK;
  tHIDH_STATUS open_result = HID_OK;
  tHIDH_STATUS write_result = HID_OK;
  UINT8 next_handle = 0;
  std::vector<std::string> calls;
} hidh;

struct Evt {
  UINT8 evt;
  UINT8 status;
  UINT8 handle;
};
std::vector<Evt> evts;

void Cback(tBTA_HH_EVT e, tBTA_HH* p) {
  switch (e) {
    case BTA_HH_ENABLE_EVT:
    case BTA_HH_DISABLE_EVT:
      evts.push_back({e, p->status, 0});
      break;
    case BTA_HH_OPEN_EVT:
      evts.push_back({e, p->conn.status, p->conn.handle});
      break;
    default:
      evts.push_back({e, p->dev_status.status, p->dev_status.handle});
  }
}
}  // namespace

void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
void bta_sys_sendmsg(void* p) {
  msgs.push_back((BT_HDR*)p);
}
void bta_sys_conn_open(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_conn_close(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_busy(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_idle(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_sco_close(UINT8, UINT8, const BD_ADDR) {}
void bta_hh_co_open(UINT8, UINT8, UINT16, UINT8) {}
void bta_hh_co_close(UINT8, UINT8) {}
void bta_hh_co_data(UINT8, const UINT8*, UINT16, UINT8, UINT8, UINT8, UINT8) {}

void HID_HostInit(void) {}
tHIDH_STATUS HID_HostRegister(tHIDH_CALLBACK* p) {
  hidh.cback = p;
  return HID_OK;
}
tHIDH_STATUS HID_HostDeregister(void) {
  hidh.calls.push_back("deregister");
  return HID_OK;
}
tHIDH_STATUS HID_HostAddDev(const BD_ADDR, UINT16, UINT8* p_handle) {
  *p_handle = hidh.next_handle++;
  return HID_OK;
}
tHIDH_STATUS HID_HostRemoveDev(UINT8 h) {
  hidh.calls.push_back("remove " + std::to_string(h));
  return HID_OK;
}
tHIDH_STATUS HID_HostOpenDev(UINT8 h) {
  hidh.calls.push_back("open " + std::to_string(h));
  return hidh.open_result;
}
tHIDH_STATUS HID_HostCloseDev(UINT8 h) {
  hidh.calls.push_back("close " + std::to_string(h));
  return HID_OK;
}
tHIDH_STATUS HID_HostWriteDev(UINT8 h, UINT8 t, UINT8 param, UINT16, UINT8, BT_HDR* p) {
  if (p) GKI_freebuf(p);
  hidh.calls.push_back("write " + std::to_string(h) + " " + std::to_string(t) + " " +
                       std::to_string(param));
  return hidh.write_result;
}
tHIDH_STATUS HID_HostGetSDPRecord(const BD_ADDR, tSDP_DISC_DB*, UINT32, tHIDH_SDP_CALLBACK* p) {
  hidh.sdp_cb = p;
  return hidh.sdp_result;
}
tHIDH_STATUS HID_HostSetSecurityLevel(const char*, UINT8) {
  return HID_OK;
}

namespace {

const BD_ADDR kDev1 = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
const BD_ADDR kDev2 = {0x00, 0x1B, 0xDC, 0x04, 0x05, 0x06};
constexpr UINT8 kKeyboard = 0x40, kGamePad = 0x08;

void Pump() {
  while (!msgs.empty()) {
    BT_HDR* p = msgs.front();
    msgs.pop_front();
    if (bta_hh_hdl_event(p)) GKI_freebuf(p);
  }
}

std::vector<UINT8> Opens() {
  std::vector<UINT8> out;
  for (auto& e : evts)
    if (e.evt == BTA_HH_OPEN_EVT) out.push_back(e.status);
  return out;
}

class HhOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    hidh = FakeHidh{};
    evts.clear();
    BTA_HhEnable(0, Cback);
    Pump();
    ASSERT_EQ(evts.size(), 1u);
    evts.clear();
  }
  void TearDown() override {
    for (auto& k : bta_hh_cb.kdev)
      if (k.dscp_info.dsc_list) GKI_freebuf(k.dscp_info.dsc_list);
    if (bta_hh_cb.p_disc_db) GKI_freebuf(bta_hh_cb.p_disc_db);
    GKI_shutdown();
  }

 public:
  void Open(const BD_ADDR a, UINT8 mode) {
    BTA_HhOpen(a, mode, 0);
    Pump();
  }
  // The search of the device being opened finds its record.
  void RecordFound(UINT8 sub_class) {
    ASSERT_NE(hidh.sdp_cb, nullptr);
    tHIDH_SDP_INFO info{};
    info.sub_class = sub_class;
    auto cb = hidh.sdp_cb;
    hidh.sdp_cb = nullptr;
    cb(SDP_SUCCESS, 0, &info);
    Pump();
  }
  void Hidh(UINT8 h, UINT8 event, UINT32 data) {
    hidh.cback(h, event, data, nullptr);
    Pump();
  }
  // A keyboard opened in report mode, given its handle.
  void Connected(const BD_ADDR a, UINT8 h) {
    Open(a, BTA_HH_PROTO_RPT_MODE);
    RecordFound(kKeyboard);
    Hidh(h, HIDH_EVT_OPEN, 0);
  }
};

struct OpenRow {
  const char* name;
  std::function<void(HhOpenTest&)> drive;
  std::vector<UINT8> opens;  // statuses of BTA_HH_OPEN_EVT, in order
  bool kept;                 // the first block still holds the device
};

TEST_F(HhOpenTest, OpenOutcomes) {
  const OpenRow rows[] = {
      {"keyboard in report mode",
       [](HhOpenTest& t) {
         t.Open(kDev1, BTA_HH_PROTO_RPT_MODE);
         t.RecordFound(kKeyboard);
         EXPECT_EQ(hidh.calls, (std::vector<std::string>{"open 0"}));
         t.Hidh(0, HIDH_EVT_OPEN, 0);
         EXPECT_EQ(bta_hh_cb.kdev[0].app_id, BTA_HH_APP_ID_KB);
       },
       {BTA_HH_OK},
       true},
      {"a game pad is no supported type",
       [](HhOpenTest& t) {
         t.Open(kDev1, BTA_HH_PROTO_RPT_MODE);
         t.RecordFound(kGamePad);
         EXPECT_TRUE(hidh.calls.empty()) << "never opened";
         EXPECT_EQ(bta_hh_cb.kdev[0].hid_handle, BTA_HH_INVALID_HANDLE);
       },
       {BTA_HH_ERR_TOD_UNSPT},
       false},
      {"a second open while the first device's search runs",
       [](HhOpenTest& t) {
         t.Open(kDev1, BTA_HH_PROTO_RPT_MODE);
         t.Open(kDev2, BTA_HH_PROTO_RPT_MODE);
         EXPECT_EQ(memcmp(bta_hh_cb.kdev[0].addr, kDev1, BD_ADDR_LEN), 0) << "kept its device";
         EXPECT_EQ(bta_hh_cb.kdev[1].hid_handle, BTA_HH_INVALID_HANDLE);
         EXPECT_FALSE(bta_hh_cb.kdev[1].in_use);
         t.RecordFound(kKeyboard);  // the first search still completes
         t.Hidh(0, HIDH_EVT_OPEN, 0);
       },
       {BTA_HH_ERR_SDP, BTA_HH_OK},
       true},
      {"the search cannot start",
       [](HhOpenTest& t) {
         hidh.sdp_result = HID_ERR_SDP_IN_PROGRESS;
         t.Open(kDev1, BTA_HH_PROTO_RPT_MODE);
         EXPECT_EQ(bta_hh_cb.p_disc_db, nullptr);
       },
       {BTA_HH_ERR_SDP},
       false},
      {"the search fails",
       [](HhOpenTest& t) {
         t.Open(kDev1, BTA_HH_PROTO_RPT_MODE);
         hidh.sdp_cb(HID_ERR_NO_RECORD, 0, nullptr);
         Pump();
       },
       {BTA_HH_ERR_SDP},
       false},
      {"the protocol refuses to open the device",
       [](HhOpenTest& t) {
         hidh.open_result = HID_ERR_CONNECTED;
         t.Open(kDev1, BTA_HH_PROTO_RPT_MODE);
         t.RecordFound(kKeyboard);
         EXPECT_EQ(hidh.calls, (std::vector<std::string>{"open 0", "remove 0"}));
       },
       {BTA_HH_ERR_SDP},
       true},
      {"boot mode: the open waits for the SET_PROTOCOL handshake",
       [](HhOpenTest& t) {
         t.Open(kDev1, BTA_HH_PROTO_BOOT_MODE);
         t.RecordFound(kKeyboard);
         t.Hidh(0, HIDH_EVT_OPEN, 0);
         EXPECT_EQ(hidh.calls.back(), "write 0 7 0") << "SET_PROTOCOL boot";
         EXPECT_TRUE(Opens().empty());
         t.Hidh(0, HIDH_EVT_HANDSHAKE, 0);
       },
       {BTA_HH_OK},
       true},
      {"boot mode refused by the device's handshake",
       [](HhOpenTest& t) {
         t.Open(kDev1, BTA_HH_PROTO_BOOT_MODE);
         t.RecordFound(kKeyboard);
         t.Hidh(0, HIDH_EVT_OPEN, 0);
         t.Hidh(0, HIDH_EVT_HANDSHAKE, BTA_HH_HS_TRANS_NOT_SPT);
       },
       {BTA_HH_ERR_PROTO},
       true},
      {"boot mode: SET_PROTOCOL cannot be sent",
       [](HhOpenTest& t) {
         hidh.write_result = HID_ERR_NO_CONNECTION;
         t.Open(kDev1, BTA_HH_PROTO_BOOT_MODE);
         t.RecordFound(kKeyboard);
         t.Hidh(0, HIDH_EVT_OPEN, 0);
       },
       {BTA_HH_ERR_PROTO},
       true},
      {"the link never came up",
       [](HhOpenTest& t) {
         t.Open(kDev1, BTA_HH_PROTO_RPT_MODE);
         t.RecordFound(kKeyboard);
         t.Hidh(0, HIDH_EVT_CLOSE, HID_REASON_CONN_FAIL | 0x05);
         EXPECT_EQ(hidh.calls.back(), "close 0");
         EXPECT_EQ(bta_hh_cb.kdev[0].state, BTA_HH_IDLE_ST);
       },
       {BTA_HH_ERR},
       true},
      {"the interrupt channel was refused",
       [](HhOpenTest& t) {
         t.Open(kDev1, BTA_HH_PROTO_RPT_MODE);
         t.RecordFound(kKeyboard);
         t.Hidh(0, HIDH_EVT_CLOSE, HID_REASON_INTR_REQ_FAIL);
       },
       {BTA_HH_ERR},
       true},
      {"security failed",
       [](HhOpenTest& t) {
         t.Open(kDev1, BTA_HH_PROTO_RPT_MODE);
         t.RecordFound(kKeyboard);
         t.Hidh(0, HIDH_EVT_CLOSE, HID_ERR_SECURITY);
       },
       {BTA_HH_ERR_AUTH_FAILED},
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    r.drive(*this);
    EXPECT_EQ(Opens(), r.opens);
    EXPECT_EQ(bta_hh_cb.kdev[0].in_use, r.kept);
    if (r.kept) EXPECT_EQ(bta_hh_cb.cb_index[0], 0);
  }
}

TEST_F(HhOpenTest, DisableWaitsForBothDevicesToClose) {
  Connected(kDev1, 0);
  Connected(kDev2, 1);
  ASSERT_EQ(Opens(), (std::vector<UINT8>{BTA_HH_OK, BTA_HH_OK}));
  ASSERT_EQ(bta_hh_cb.cnt_num, 2);
  evts.clear();
  hidh.calls.clear();
  BTA_HhDisable();
  Pump();
  EXPECT_EQ(hidh.calls, (std::vector<std::string>{"close 0", "close 1"}));
  EXPECT_TRUE(evts.empty()) << "nothing until the links are down";
  Hidh(1, HIDH_EVT_CLOSE, 0);
  ASSERT_EQ(evts.size(), 1u);
  Hidh(0, HIDH_EVT_CLOSE, 0);
  ASSERT_EQ(evts.size(), 3u);
  EXPECT_EQ(evts[0].evt, BTA_HH_CLOSE_EVT);
  EXPECT_EQ(evts[0].handle, 1);
  EXPECT_EQ(evts[1].evt, BTA_HH_CLOSE_EVT);
  EXPECT_EQ(evts[1].handle, 0);
  EXPECT_EQ(evts[2].evt, BTA_HH_DISABLE_EVT);
  EXPECT_EQ(evts[2].status, BTA_HH_OK);
  EXPECT_EQ(hidh.calls.back(), "deregister");
  EXPECT_EQ(bta_hh_cb.p_cback, nullptr);
}

}  // namespace
