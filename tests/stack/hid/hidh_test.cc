// The HID host protocol against a scripted L2CAP: device table, channel
// set-up both ways, configuration, report framing and segmentation, frames
// from the device, and re-paging after a lost link.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btm_api.h"
#include "fake_l2cap.h"
#include "hidh_int.h"

// Runs the HID host through its public calls and through the L2CAP callbacks it registered, then
// checks the frames and requests kept by fake_l2cap, the device table hh_cb and the events
// collected by Cback. Open takes a device through the whole outgoing set-up, control channel first
// and interrupt channel second, and most data tests start from it. The link-loss reason is set
// through hidh_fake_acl_reason before a disconnect is reported. All of this state is global, so
// SetUp rebuilds it, and some tests call SetUp again between cases.
extern UINT8 hidh_fake_acl_reason;

namespace {

using Bytes = std::vector<UINT8>;
const BD_ADDR kKbd = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

struct Event {
  UINT8 handle, event;
  UINT32 data;
  Bytes bytes;
};
std::vector<Event> events;

// The callback owns p: it copies the payload out, then frees the buffer. Events without data pass
// a null p and leave bytes empty.
void Cback(UINT8 h, UINT8 event, UINT32 data, BT_HDR* p) {
  Event e{h, event, data, {}};
  if (p) {
    // The payload begins offset bytes after the buffer header.
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    e.bytes.assign(d, d + p->len);
    GKI_freebuf(p);
  }
  events.push_back(e);
}

class HidhTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    fake_l2cap_reset();
    events.clear();
    hidh_fake_acl_reason = 0;
    // Init has to precede registration, which then sets Cback as the receiver of events.
    HID_HostInit();
    ASSERT_EQ(HID_HostRegister(Cback), HID_OK);
  }
  void TearDown() override { GKI_shutdown(); }
  // The callbacks found under the control PSM are used for both channels, as they tell them apart
  // by cid.
  const tL2CAP_APPL_INFO& L2() { return fake_l2cap.cb(HID_PSM_CONTROL); }

  // Opens the device from this side; the peer offers `peer_mtu` (0: none).
  UINT8 Open(UINT16 peer_mtu, UINT16 attr = 0) {
    // A value no device gets, so a handle left unset would show.
    UINT8 h = 0xFF;
    EXPECT_EQ(HID_HostAddDev(kKbd, attr, &h), HID_OK);
    EXPECT_EQ(HID_HostOpenDev(h), HID_OK);
    UINT16 ctrl = hh_cb.device[h].conn.ctrl_cid;
    L2().pL2CA_ConnectCfm_Cb(ctrl, L2CAP_CONN_OK);
    // The interrupt channel is requested only once the control channel is confirmed, so its cid
    // cannot be read earlier.
    UINT16 intr = hh_cb.device[h].conn.intr_cid;
    EXPECT_NE(intr, 0);
    L2().pL2CA_ConnectCfm_Cb(intr, L2CAP_CONN_OK);
    // Each channel needs the peer's settings and the answer to ours before the device counts as
    // open.
    for (UINT16 cid : {ctrl, intr}) {
      tL2CAP_CFG_INFO cfg{};
      cfg.mtu_present = peer_mtu != 0;
      cfg.mtu = peer_mtu;
      L2().pL2CA_ConfigInd_Cb(cid, &cfg);
      tL2CAP_CFG_INFO ok{};
      L2().pL2CA_ConfigCfm_Cb(cid, &ok);
    }
    return h;
  }
  BT_HDR* Report(size_t n) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    // The 20 bytes in front leave room for the HID header and the headers of the layers below.
    p->offset = 20;
    p->len = (UINT16)n;
    for (size_t i = 0; i < n; i++) ((UINT8*)(p + 1))[20 + i] = (UINT8)i;
    return p;
  }
  // Uses up the frames it measures, since take removes them from the fake.
  std::vector<size_t> Sizes(UINT16 cid) {
    std::vector<size_t> out;
    for (const auto& f : fake_l2cap.take(cid)) out.push_back(f.size());
    return out;
  }
};

TEST_F(HidhTest, OpenFromThisSideReportsOpenOnce) {
  UINT8 h = Open(48);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, HIDH_EVT_OPEN);
  EXPECT_EQ(hh_cb.device[h].state, HIDH_DEV_CONNECTED);
  // The order matters as well as the content: control first, then interrupt.
  EXPECT_EQ(fake_l2cap.connect_req_psm, (std::vector<UINT16>{HID_PSM_CONTROL, HID_PSM_INTERRUPT}));
  ASSERT_EQ(fake_l2cap.config_req_cfg.size(), 2u);
  EXPECT_EQ(fake_l2cap.config_req_cfg[0].mtu, HID_HOST_MTU);
  // 0xFFFF is L2CAP's value for no flush time-out, so reports are not dropped for being late.
  EXPECT_EQ(fake_l2cap.config_req_cfg[0].flush_to, 0xFFFF);
  EXPECT_EQ(HID_HostOpenDev(h), HID_ERR_CONNECTED);
}

TEST_F(HidhTest, PeerMtuIsKeptUpTo640) {
  for (auto [offer, kept] :
       std::vector<std::pair<UINT16, UINT16>>{{1000, 640}, {0, 640}, {48, 48}}) {
    // The previous round left the device connected, and opening it again would give
    // HID_ERR_CONNECTED.
    SetUp();
    UINT8 h = Open(offer);
    EXPECT_EQ(hh_cb.device[h].conn.rem_mtu_size, kept) << offer;
    ASSERT_FALSE(fake_l2cap.config_rsp_cfg.empty());
    // Even the offer of 1000 is accepted as it stands; the limit of 640 is applied locally and not
    // sent back as a counter-offer.
    EXPECT_FALSE(fake_l2cap.config_rsp_cfg.back().mtu_present);
  }
}

// Reports longer than the peer's MTU go out as DATA and DATC frames; a
// frame of exactly the MTU is followed by an empty DATC.
TEST_F(HidhTest, LongReportsAreSegmented) {
  constexpr UINT16 kMtu = 48;
  UINT8 h = Open(kMtu);
  UINT16 intr = hh_cb.device[h].conn.intr_cid;
  // Each frame spends one byte on its header, so 48 carries 47 report bytes. 46 bytes fit in one
  // frame of 47; 47 bytes fill a frame of 48 and need a bare 1-byte DATC to mark the end; 99 bytes
  // split into 47 + 47 + 5, giving 48, 48 and 6; 94 bytes give 48, 48 and 1.
  struct Case {
    size_t len;
    std::vector<size_t> frames;
  } cases[] = {
      {kMtu - 2, {kMtu - 1}},
      {kMtu - 1, {kMtu, 1}},
      {2 * (kMtu - 1) + 5, {kMtu, kMtu, 6}},
      {2 * (kMtu - 1), {kMtu, kMtu, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    ASSERT_EQ(HID_HostWriteDev(h, HID_TRANS_DATA, 2, 0, 0, Report(c.len)), HID_OK);
    // Copied before Sizes empties the list.
    auto frames = fake_l2cap.tx[intr];
    EXPECT_EQ(Sizes(intr), c.frames);
    // The report bytes in order behind the headers: DATA first, DATC after.
    Bytes joined;
    for (size_t i = 0; i < frames.size(); i++) {
      // The high half of the header is the transaction, A for DATA and B for DATC; the low half
      // repeats the report type 2 in every frame.
      EXPECT_EQ(frames[i][0], (i == 0 ? 0xA2 : 0xB2));
      joined.insert(joined.end(), frames[i].begin() + 1, frames[i].end());
    }
    // Stops on a wrong length so that the loop below stays within joined.
    ASSERT_EQ(joined.size(), c.len);
    for (size_t i = 0; i < c.len; i++) ASSERT_EQ(joined[i], (UINT8)i);
  }
}

TEST_F(HidhTest, ControlTransactionsCarryTheirExtraBytes) {
  UINT8 h = Open(0);
  UINT16 ctrl = hh_cb.device[h].conn.ctrl_cid;
  // Header 0x49 joins the transaction with parameter 9; then come report id 3 and 0x0140 low byte
  // first, as 40 01.
  ASSERT_EQ(HID_HostWriteDev(h, HID_TRANS_GET_REPORT, 0x09, 0x0140, 3, nullptr), HID_OK);
  ASSERT_EQ(HID_HostWriteDev(h, HID_TRANS_SET_IDLE, 0, 0x20, 0, nullptr), HID_OK);
  ASSERT_EQ(HID_HostWriteDev(h, HID_TRANS_SET_PROTOCOL, 0, 0, 0, nullptr), HID_OK);
  EXPECT_EQ(fake_l2cap.take(ctrl),
            (std::vector<Bytes>{{0x49, 0x03, 0x40, 0x01}, {0x90, 0x20}, {0x70}}));
  EXPECT_EQ(HID_HostWriteDev(h, 3, 0, 0, 0, nullptr), HID_ERR_INVALID_PARAM);
  // Valid handles are 0 to 6.
  EXPECT_EQ(HID_HostWriteDev(7, HID_TRANS_DATA, 2, 0, 0, Report(3)), HID_ERR_INVALID_PARAM);
  // Sets the flag by hand to stand for a congested channel; the write is turned down, not queued.
  hh_cb.device[h].conn.conn_flags |= HIDH_FLAG_CONGESTED;
  EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_DATA, 2, 0, 0, Report(3)), HID_ERR_CHANNEL_BUSY);
}

TEST_F(HidhTest, FramesFromTheDevice) {
  UINT8 h = Open(0);
  const tHIDH_CONN& c = hh_cb.device[h].conn;
  // Drops the open event so that only events caused by the frames are counted.
  events.clear();
  // The low half of the header is reported as data and the header itself is removed: A1 00 00 04
  // gives data 1 and the bytes 00 00 04.
  struct Case {
    UINT16 cid;
    Bytes frame;
    int event;  // -1: nothing reported
    UINT32 data;
    Bytes rest;
  } cases[] = {
      {c.intr_cid, {0xA1, 0x00, 0x00, 0x04}, HIDH_EVT_INTR_DATA, 1, {0x00, 0x00, 0x04}},
      {c.ctrl_cid, {0xA3, 0x07}, HIDH_EVT_CTRL_DATA, 3, {0x07}},
      {c.intr_cid, {0xB1, 0x09}, HIDH_EVT_INTR_DATC, 1, {0x09}},
      {c.ctrl_cid, {0x03}, HIDH_EVT_HANDSHAKE, 3, {}},
      {c.ctrl_cid, {}, -1, 0, {}},            // no header at all: dropped
      {c.ctrl_cid, {0x41, 0x01}, -1, 0, {}},  // a request from the device
      {c.ctrl_cid, {0x13}, -1, 0, {}},        // suspend
      {0x99, {0xA1, 0x01}, -1, 0, {}},        // unknown channel
  };
  for (const Case& k : cases) {
    events.clear();
    L2().pL2CA_DataInd_Cb(k.cid, fake_l2cap_buf(k.frame));
    if (k.event < 0) {
      EXPECT_TRUE(events.empty()) << k.frame.size();
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, k.event);
    EXPECT_EQ(events[0].data, k.data);
    EXPECT_EQ(events[0].bytes, k.rest);
  }
  events.clear();
  // 0x15 is a control message like the 0x13 above, but this one is reported and both channels are
  // asked to disconnect.
  L2().pL2CA_DataInd_Cb(c.ctrl_cid, fake_l2cap_buf({0x15}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, HIDH_EVT_VC_UNPLUG);
  EXPECT_EQ(fake_l2cap.disc_reqs.size(), 2u);
}

TEST_F(HidhTest, IncomingConnectionsFromUnknownOrBusyDevicesAreRefused) {
  BD_ADDR other = {1, 2, 3, 4, 5, 6};
  L2().pL2CA_ConnectInd_Cb(other, 0x50, HID_PSM_CONTROL, 7);
  ASSERT_EQ(fake_l2cap.connect_rsps.size(), 1u);
  EXPECT_EQ(fake_l2cap.connect_rsps[0].result, L2CAP_CONN_SECURITY_BLOCK);
  UINT8 h = Open(0);
  BD_ADDR kbd;
  memcpy(kbd, kKbd, 6);
  L2().pL2CA_ConnectInd_Cb(kbd, 0x51, HID_PSM_CONTROL, 8);
  EXPECT_EQ(fake_l2cap.connect_rsps.back().result, L2CAP_CONN_NO_RESOURCES);
  // Still the cid of the outgoing connection; the refused attempt on 0x51 must not replace it.
  EXPECT_EQ(hh_cb.device[h].conn.ctrl_cid, 0x40);
}

TEST_F(HidhTest, IncomingConnectionOpens) {
  UINT8 h;
  ASSERT_EQ(HID_HostAddDev(kKbd, HIDH_ATTR_RECONN_INIT, &h), HID_OK);
  BD_ADDR kbd;
  memcpy(kbd, kKbd, 6);
  L2().pL2CA_ConnectInd_Cb(kbd, 0x60, HID_PSM_CONTROL, 1);  // security passes at once
  EXPECT_EQ(fake_l2cap.connect_rsps.back().result, L2CAP_CONN_OK);
  // Accepted only because the control channel from the same device is already in place.
  L2().pL2CA_ConnectInd_Cb(kbd, 0x61, HID_PSM_INTERRUPT, 2);
  EXPECT_EQ(fake_l2cap.connect_rsps.back().result, L2CAP_CONN_OK);
  for (UINT16 cid : {0x60, 0x61}) {
    tL2CAP_CFG_INFO cfg{};
    L2().pL2CA_ConfigInd_Cb(cid, &cfg);
    L2().pL2CA_ConfigCfm_Cb(cid, &cfg);
  }
  // Four configuration callbacks on two channels, yet the open is reported once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, HIDH_EVT_OPEN);
  EXPECT_EQ(hh_cb.device[h].conn.conn_state, HIDH_CONN_OPEN);
}

// Seven devices fit, the last entry too; an eighth does not.
TEST_F(HidhTest, DeviceTableHoldsSeven) {
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; i++) {
    BD_ADDR a = {0, 0, 0, 0, 1, (UINT8)(i + 1)};
    UINT8 h = 0xFF;
    ASSERT_EQ(HID_HostAddDev(a, 0, &h), HID_OK) << (int)i;
    EXPECT_EQ(h, i);
  }
  BD_ADDR eighth = {0, 0, 0, 0, 2, 0};
  UINT8 h;
  EXPECT_EQ(HID_HostAddDev(eighth, 0, &h), HID_ERR_RESOURCES);
  // Same address as the entry made with i = 6, so even with the table full it is found again: the
  // handle stays 6 and only the attributes change.
  BD_ADDR again = {0, 0, 0, 0, 1, 7};
  ASSERT_EQ(HID_HostAddDev(again, 0x0002, &h), HID_OK);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(hh_cb.device[6].attr_mask, 0x0002);
}

TEST_F(HidhTest, LostLinkRepagesANormallyConnectableDeviceSilently) {
  struct Case {
    UINT16 attr;
    UINT8 acl;
    bool repage;
    UINT32 reason;
  } cases[] = {
      {HIDH_ATTR_NORMALLY_CONNECTABLE, 8, true, 0},
      {HIDH_ATTR_NORMALLY_CONNECTABLE | HIDH_ATTR_RECONN_INIT, 8, false, 0},
      {HIDH_ATTR_NORMALLY_CONNECTABLE, 0x05, false, HID_ERR_SECURITY},
  };
  for (const Case& c : cases) {
    SetUp();
    UINT8 h = Open(0, c.attr);
    events.clear();
    hidh_fake_acl_reason = c.acl;
    const tHIDH_CONN& conn = hh_cb.device[h].conn;
    // Both cids are saved first, because handling the first disconnect may change the connection
    // entry.
    UINT16 intr = conn.intr_cid, ctrl = conn.ctrl_cid;
    L2().pL2CA_DisconnectInd_Cb(intr, FALSE);
    L2().pL2CA_DisconnectInd_Cb(ctrl, FALSE);
    EXPECT_EQ(fake_l2cap.timer_running(&conn.timer_entry), c.repage);
    if (c.repage) {
      // Nothing is reported while re-paging, so the user does not learn of the lost link yet.
      EXPECT_TRUE(events.empty());
      // Closing a device being re-paged stops the timer.
      EXPECT_EQ(HID_HostCloseDev(h), HID_ERR_NO_CONNECTION);
      EXPECT_FALSE(fake_l2cap.timer_running(&conn.timer_entry));
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event, HIDH_EVT_CLOSE);
      EXPECT_EQ(events[0].data, c.reason);
    }
  }
}

TEST_F(HidhTest, RefusedControlChannelRepagesThreeTimesThenCloses) {
  UINT8 h;
  ASSERT_EQ(HID_HostAddDev(kKbd, 0, &h), HID_OK);
  ASSERT_EQ(HID_HostOpenDev(h), HID_OK);
  // A reference, so every round below uses the cid of the latest attempt.
  tHIDH_CONN& c = hh_cb.device[h].conn;
  // Rounds 1 to 3 each start the timer and retry; the fourth refusal ends in a close.
  for (int attempt = 1; attempt <= 4; attempt++) {
    SCOPED_TRACE(attempt);
    L2().pL2CA_ConnectCfm_Cb(c.ctrl_cid, 4);  // page time-out
    if (attempt <= 3) {
      ASSERT_TRUE(fake_l2cap.timer_running(&c.timer_entry));
      // Plays the timer's expiry by hand: take it off the queue, then run its handler, which sends
      // the next connect request.
      btu_stop_timer(&c.timer_entry);
      hidh_proc_repage_timeout(&c.timer_entry);
      EXPECT_EQ(events.back().event, HIDH_EVT_RETRYING);
      // The event carries the number of the attempt now starting: 2, 3, then 4.
      EXPECT_EQ(events.back().data, (UINT32)attempt + 1);
    }
  }
  EXPECT_EQ(events.back().event, HIDH_EVT_CLOSE);
  // The 4 is the result given to the connect confirm, combined with the general failure code.
  EXPECT_EQ(events.back().data, HID_REASON_CONN_FAIL | 4);
}

}  // namespace
