// A HID keyboard and mouse for a daemon's HID host (see
// two_daemons_hid_e2e.sh). Phone B is a real daemon whose framework (this
// program in role b, through kst-client's library) enables the HID host,
// opens the device, asks it for a report, sets its protocol and closes it,
// then takes the device back when it reconnects. Phone A is this program's
// own stack as the device: its HID record in SDP, the control and
// interrupt channels taken and opened as a device does, the host's
// transactions answered, and keyboard and mouse input reports sent once
// B's framework has the device's descriptor.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "btm_api.h"
#include "dtun_api.h"
#include "kst_client_hh.h"
#include "kst_if_api.h"
#include "l2c_api.h"
#include "sdp_api.h"
#include "two_daemons_client.h"
#include "two_phones_harness.h"

namespace {

using kstc::Bytes;
using twophones::RunUntil;

// Keyboard (report 1) and mouse (report 2) of a combined device.
const UINT8 kDescriptor[] = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
    0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81,
    0x00, 0xC0, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x02, 0x09, 0x01, 0xA1, 0x00, 0x05,
    0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25,
    0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};
// "hel" typed, the keys released, a click moving right and up.
const Bytes kKeys = {0x01, 0x02, 0x00, 0x0B, 0x08, 0x0F, 0x00, 0x00, 0x00};
const Bytes kKeysUp = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kMouse = {0x02, 0x01, 0x05, 0xFB};
constexpr UINT32 kCodKeyboardPointing = 0x0025C0;
constexpr UINT16 kPsmCtrl = 0x11, kPsmIntr = 0x13;

// ---- Phone B: the framework ----

bool readable(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// The next HH event of one of `ids`, answering B's pairing questions on
// the way.
bool next_event(kstc::Connection& dtun, kstc::Connection& hh, std::vector<uint16_t> ids,
                kstc::HhEvent* ev, int ms) {
  for (int64_t end = kstc::now_ms() + ms; kstc::now_ms() < end;) {
    kstc::Signal s;
    while (dtun.read_signal(&s, 10) == 1) {
      printf("B: %s\n", kstc::format_signal(s).c_str());
      kstc::answer_pairing(dtun, s, {true, "", 0});
    }
    kstc::Frame f;
    if (!readable(hh.fd(), 40) || hh.read_frame(&f, 3000) != 1) continue;
    kstc::HhEvent e;
    bool ok = kstc::hh_parse_event(f, &e);
    printf("B: HH event 0x%04x status %u subclass 0x%02x app %u dscp %zu\n", f.msg_id, e.status,
           e.sub_class, e.app_id, e.dscp.size());
    fflush(stdout);
    if (ok && std::find(ids.begin(), ids.end(), f.msg_id) != ids.end()) {
      *ev = e;
      return true;
    }
  }
  return false;
}

TEST(TwoDaemonsHid, PhoneBsFrameworkIsTheHost) {
  if (two_daemons::role() != "b") GTEST_SKIP() << "phone B's framework";
  two_daemons::MarkOnExit done("done");
  const std::string dev = two_daemons::peer();
  kstc::Connection dtun, hh;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(hh.open());
  ASSERT_EQ(hh.register_subsystem(kstc::kSubsysHh), 0);
  ASSERT_TRUE(hh.send_frame(kstc::kHhEnable, kstc::kSubsysHh, {}));
  kstc::HhEvent ev;
  ASSERT_TRUE(next_event(dtun, hh, {kstc::kHhEnableEvt}, &ev, 5000)) << "not enabled";
  ASSERT_EQ(ev.status, 0);
  ASSERT_TRUE(two_daemons::wait_peer("ready", 30000)) << "the device never came up";

  ASSERT_TRUE(
      hh.send_frame(kstc::kHhOpen, kstc::kSubsysHh, kstc::hh_open(dev, kCodKeyboardPointing)));
  ASSERT_TRUE(next_event(dtun, hh, {kstc::kHhOpenEvt, kstc::kHhCloseEvt}, &ev, 60000)) << "no open";
  ASSERT_EQ(ev.status, 0) << "open refused";
  EXPECT_EQ(ev.addr, dev);
  EXPECT_EQ(ev.sub_class, 0xC0);
  ASSERT_TRUE(next_event(dtun, hh, {kstc::kHhHidInfoEvt}, &ev, 20000)) << "no descriptor";
  EXPECT_EQ(ev.dscp, Bytes(kDescriptor, kDescriptor + sizeof kDescriptor));
  two_daemons::mark_ready("open");

  // The device types and clicks; then one report asked for and the
  // protocol set, as the input system would.
  ASSERT_TRUE(two_daemons::wait_peer("reports", 20000)) << "the device sent no reports";
  ASSERT_TRUE(hh.send_frame(kstc::kHhGetRpt, kstc::kSubsysHh, kstc::hh_get_report(dev, 1, 1, 0)));
  ASSERT_TRUE(two_daemons::wait_peer("got-report", 20000)) << "no GET_REPORT at the device";
  ASSERT_TRUE(hh.send_frame(kstc::kHhSetProto, kstc::kSubsysHh, kstc::hh_set_proto(dev, 0)));
  ASSERT_TRUE(two_daemons::wait_peer("set-protocol", 20000)) << "no SET_PROTOCOL at the device";

  ASSERT_TRUE(hh.send_frame(kstc::kHhClose, kstc::kSubsysHh, kstc::hh_addr(dev)));
  ASSERT_TRUE(next_event(dtun, hh, {kstc::kHhCloseEvt}, &ev, 20000)) << "no close";
  EXPECT_EQ(ev.status, 0);
  EXPECT_EQ(ev.addr, dev);

  // A key pressed on the idle keyboard: it reconnects, and the host takes it.
  ASSERT_TRUE(next_event(dtun, hh, {kstc::kHhOpenEvt}, &ev, 30000)) << "no reconnection";
  ASSERT_EQ(ev.status, 0);
  EXPECT_EQ(ev.addr, dev);
  ASSERT_TRUE(next_event(dtun, hh, {kstc::kHhHidInfoEvt}, &ev, 20000)) << "no descriptor";
  two_daemons::mark_ready("reopened");
  ASSERT_TRUE(two_daemons::wait_peer("reports-again", 20000));
  ASSERT_TRUE(hh.send_frame(kstc::kHhClose, kstc::kSubsysHh, kstc::hh_addr(dev)));
  ASSERT_TRUE(next_event(dtun, hh, {kstc::kHhCloseEvt}, &ev, 20000)) << "no second close";
}

// ---- Phone A: the keyboard and mouse ----

struct Device {
  BD_ADDR host{};
  UINT16 ctrl = 0, intr = 0;
  UINT8 cfg = 0;  // 1, 2: the control channel's configs; 4, 8: the interrupt's
  int closed = 0;
  std::vector<UINT8> requests;  // transaction headers the host sent
} device;

bool Open() {
  return device.cfg == 0x0F;
}

void Send(UINT16 cid, UINT8 header, const Bytes& body) {
  BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + L2CAP_MIN_OFFSET + 1 + body.size()));
  ASSERT_NE(b, nullptr);
  b->offset = L2CAP_MIN_OFFSET;
  b->len = (UINT16)(1 + body.size());
  b->event = b->layer_specific = 0;
  UINT8* p = (UINT8*)(b + 1) + b->offset;
  p[0] = header;
  if (!body.empty()) memcpy(p + 1, body.data(), body.size());
  L2CA_DataWrite(cid, b);
}

void ConnectInd(BD_ADDR bd, UINT16 cid, UINT16 psm, UINT8 id) {
  printf("A: channel on PSM 0x%02x\n", psm);
  memcpy(device.host, bd, BD_ADDR_LEN);
  (psm == kPsmCtrl ? device.ctrl : device.intr) = cid;
  L2CA_ConnectRsp(bd, id, cid, L2CAP_CONN_OK, 0);
  tL2CAP_CFG_INFO cfg{};
  L2CA_ConfigReq(cid, &cfg);
}
void ConnectCfm(UINT16 cid, UINT16 result) {
  if (result == L2CAP_CONN_OK) {
    tL2CAP_CFG_INFO cfg{};
    L2CA_ConfigReq(cid, &cfg);
  } else if (result != L2CAP_CONN_PENDING) {
    printf("A: channel refused, result %u\n", result);
    device.closed++;
  }
}
UINT8 CfgBit(UINT16 cid, bool peer) {
  return (UINT8)((cid == device.ctrl ? 1 : 4) << (peer ? 1 : 0));
}
void ConfigInd(UINT16 cid, tL2CAP_CFG_INFO* p) {
  p->result = L2CAP_CFG_OK;
  p->mtu_present = FALSE;
  p->flush_to_present = FALSE;
  L2CA_ConfigRsp(cid, p);
  device.cfg |= CfgBit(cid, true);
}
void ConfigCfm(UINT16 cid, tL2CAP_CFG_INFO* p) {
  if (p->result == L2CAP_CFG_OK) device.cfg |= CfgBit(cid, false);
}
void DisconnectInd(UINT16 cid, BOOLEAN ack) {
  if (ack) L2CA_DisconnectRsp(cid);
  device.closed++;
}
// The host's transactions on the control channel, answered as a device
// answers them; the interrupt channel carries nothing to the device here.
void DataInd(UINT16 cid, BT_HDR* b) {
  const UINT8* p = (const UINT8*)(b + 1) + b->offset;
  if (cid == device.ctrl && b->len > 0) {
    UINT8 type = p[0] >> 4;
    device.requests.push_back(p[0]);
    printf("A: host transaction 0x%02x, %u bytes\n", p[0], b->len);
    if (type == 4)  // GET_REPORT: the input report of the id asked for
      Send(cid, 0xA1, b->len > 1 && p[1] == 2 ? kMouse : kKeysUp);
    else if (type == 6)  // GET_PROTOCOL
      Send(cid, 0xA0, {1});
    else if (type == 5 || type == 7 || type == 9)  // SET_REPORT, SET_PROTOCOL, SET_IDLE
      Send(cid, 0x00, {});
    else if (type != 1)
      Send(cid, 0x03, {});  // unsupported request
  }
  GKI_freebuf(b);
}

tL2CAP_APPL_INFO kDeviceReg = {ConnectInd, ConnectCfm, nullptr, ConfigInd, ConfigCfm, DisconnectInd,
                               nullptr,    nullptr,    DataInd, nullptr,   nullptr};

// A record holds 13 attributes, its handle one of them: the ones a host needs.
void AddRecord() {
  UINT32 h = SDP_CreateRecord();
  const UINT16 svc = 0x1124;
  ASSERT_TRUE(SDP_AddServiceClassIdList(h, 1, &svc));
  tSDP_PROTO_ELEMENT pl[2] = {};
  pl[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  pl[0].num_params = 1;
  pl[0].params[0] = kPsmCtrl;
  pl[1].protocol_uuid = 0x0011;  // HIDP
  ASSERT_TRUE(SDP_AddProtocolList(h, 2, pl));
  tSDP_ADD_PROTO_LIST add{};
  add.num_elems = 2;
  add.list_elem[0] = pl[0];
  add.list_elem[0].params[0] = kPsmIntr;
  add.list_elem[1] = pl[1];
  ASSERT_TRUE(SDP_AddAdditionProtoLists(h, 1, &add));
  const char name[] = "Test Keyboard";
  ASSERT_TRUE(SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, sizeof name - 1,
                               (const UINT8*)name));
  auto u16 = [h](UINT16 id, UINT16 v) {
    const UINT8 b[2] = {(UINT8)(v >> 8), (UINT8)v};
    EXPECT_TRUE(SDP_AddAttribute(h, id, UINT_DESC_TYPE, 2, b));
  };
  auto u8 = [h](UINT16 id, UINT8 v) {
    EXPECT_TRUE(SDP_AddAttribute(h, id, UINT_DESC_TYPE, 1, &v));
  };
  auto flag = [h](UINT16 id, UINT8 v) {
    EXPECT_TRUE(SDP_AddAttribute(h, id, BOOLEAN_DESC_TYPE, 1, &v));
  };
  u16(0x0201, 0x0111);  // parser version
  u8(0x0202, 0xC0);     // keyboard and pointing device
  u8(0x0203, 0x00);     // country
  flag(0x0204, 1);      // virtual cable
  flag(0x0205, 1);      // reconnect initiate
  // Descriptor list: {{0x22 report descriptor, the descriptor}}.
  Bytes dl = {(UINT8)((DATA_ELE_SEQ_DESC_TYPE << 3) | 5),
              0,
              0x08,
              0x22,
              (UINT8)((TEXT_STR_DESC_TYPE << 3) | 5),
              sizeof kDescriptor};
  dl.insert(dl.end(), kDescriptor, kDescriptor + sizeof kDescriptor);
  dl[1] = (UINT8)(dl.size() - 2);
  ASSERT_TRUE(SDP_AddAttribute(h, 0x0206, DATA_ELE_SEQ_DESC_TYPE, (UINT32)dl.size(), dl.data()));
  const UINT8 lang[] = {0x35, 0x06, 0x09, 0x04, 0x09, 0x09, 0x01, 0x00};
  ASSERT_TRUE(SDP_AddAttribute(h, 0x0207, DATA_ELE_SEQ_DESC_TYPE, sizeof lang, lang));
  flag(0x020E, 1);  // boot device
}

bool Requested(UINT8 type) {
  for (UINT8 r : device.requests)
    if ((r >> 4) == type) return true;
  return false;
}

TEST(TwoDaemonsHid, PhoneAIsAKeyboardAndMouse) {
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\xA1",
      [] {
        ASSERT_TRUE(twophones::AcceptPairing("A"));
        ASSERT_EQ(L2CA_Register(kPsmCtrl, &kDeviceReg), kPsmCtrl);
        ASSERT_EQ(L2CA_Register(kPsmIntr, &kDeviceReg), kPsmIntr);
        twophones::OpenL2capService("hid-ctrl", 60, kPsmCtrl);
        twophones::OpenL2capService("hid-intr", 61, kPsmIntr);
        AddRecord();
        ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
        // B pages as soon as A is ready: A's page scan must be on by then.
        ASSERT_TRUE(twophones::CommandsAnswered(30)) << "the scan setting was not answered";
        two_daemons::MarkOnExit done("done");
        setenv("TWO_DAEMONS_ROOT", getenv("TWO_PHONES_ROOT"), 1);
        setenv("TWO_DAEMONS_ROLE", "a", 1);
        two_daemons::mark_ready("ready");

        ASSERT_TRUE(RunUntil([] { return Open() || device.closed; }, 60)) << "no channels";
        ASSERT_TRUE(Open());
        printf("A: control and interrupt channels open\n");
        const std::string open = two_daemons::root() + "/../b.open";
        ASSERT_TRUE(RunUntil([&] { return access(open.c_str(), F_OK) == 0; }, 30))
            << "B's framework never had the device";
        EXPECT_TRUE(Requested(9)) << "no SET_IDLE";
        for (const Bytes* r : {&kKeys, &kKeysUp, &kMouse}) {
          Send(device.intr, 0xA1, *r);
          RunUntil([] { return false; }, 0);
        }
        RunUntil([] { return false; }, 1);
        printf("A: sent keyboard and mouse reports\n");
        two_daemons::mark_ready("reports");
        ASSERT_TRUE(RunUntil([] { return Requested(4); }, 20)) << "no GET_REPORT";
        two_daemons::mark_ready("got-report");
        ASSERT_TRUE(RunUntil([] { return Requested(7); }, 20)) << "no SET_PROTOCOL";
        two_daemons::mark_ready("set-protocol");
        EXPECT_TRUE(RunUntil([] { return device.closed >= 2; }, 20)) << "the host never closed";
        printf("A: closed by the host\n");

        // The device takes the channels back, control first, as a device
        // with reconnect-initiate does.
        RunUntil([] { return false; }, 1);
        Device fresh;
        memcpy(fresh.host, device.host, BD_ADDR_LEN);
        device = fresh;
        device.ctrl = L2CA_ConnectReq(kPsmCtrl, device.host);
        ASSERT_NE(device.ctrl, 0);
        ASSERT_TRUE(RunUntil([] { return (device.cfg & 3) == 3 || device.closed; }, 30))
            << "no control channel";
        device.intr = L2CA_ConnectReq(kPsmIntr, device.host);
        ASSERT_NE(device.intr, 0);
        ASSERT_TRUE(RunUntil([] { return Open() || device.closed; }, 30)) << "no interrupt channel";
        ASSERT_TRUE(Open());
        printf("A: reconnected\n");
        const std::string reopened = two_daemons::root() + "/../b.reopened";
        ASSERT_TRUE(RunUntil([&] { return access(reopened.c_str(), F_OK) == 0; }, 30))
            << "B's framework never had the device back";
        Send(device.intr, 0xA1, kMouse);
        RunUntil([] { return false; }, 1);
        two_daemons::mark_ready("reports-again");
        EXPECT_TRUE(RunUntil([] { return device.closed >= 2; }, 20)) << "the host never closed";
        const std::string peer_done = two_daemons::root() + "/../b.done";
        RunUntil([&] { return access(peer_done.c_str(), F_OK) == 0; }, 20);
      },
      sdp_init);
}

}  // namespace
