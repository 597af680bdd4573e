// AVCTP against a fake L2CAP: fragmentation and reassembly at the smallest
// MTU, PID handling, the browsing channel's MTU rules, closing and
// congestion.
#include <string.h>

#include <vector>

#include "avct_int.h"
#include "btm_api.h"
#include "gtest/gtest.h"

namespace {

using Bytes = std::vector<UINT8>;

struct Fake {
  tL2CAP_APPL_INFO reg{}, reg_br{};
  UINT16 next_cid = 0x40;
  struct Sent {
    UINT16 cid;
    Bytes pdu;
    UINT16 ls;
  };
  std::vector<Sent> sent;
  std::vector<UINT16> disc_reqs;
  std::vector<tL2CAP_CFG_INFO> cfg_rsps;
  UINT8 write_result = L2CAP_DW_SUCCESS;
} fake;

struct Ctrl {
  UINT8 handle, event;
  UINT16 result;
};
std::vector<Ctrl> ctrl_events;
struct Msg {
  UINT8 handle, label, cr;
  Bytes data;
};
std::vector<Msg> msgs;

BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
const UINT16 kPid = 0x110E;

void CtrlCback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR) {
  ctrl_events.push_back({handle, event, result});
}
void MsgCback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  msgs.push_back({handle, label, cr, Bytes(d, d + p->len)});
  GKI_freebuf(p);
}

BT_HDR* Buf(const Bytes& b, UINT16 offset = 15, UINT8 pool = GKI_POOL_ID_3) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(pool);
  p->offset = offset;
  p->len = (UINT16)b.size();
  p->event = 0;
  p->layer_specific = 0;
  if (!b.empty()) memcpy((UINT8*)(p + 1) + offset, b.data(), b.size());
  return p;
}

class AvctTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    fake = Fake();
    ctrl_events.clear();
    msgs.clear();
    AVCT_Register(48, 335, 0);
    avct_cb.trace_level = 0;
  }
  void TearDown() override {
    for (auto& l : avct_cb.lcb)
      if (l.allocated) avct_lcb_dealloc(&l, nullptr);
  }
  UINT8 Create(UINT8 role, UINT16 pid = kPid, UINT8 control = 0) {
    tAVCT_CC cc = {CtrlCback, MsgCback, pid, role, control};
    UINT8 h = 0xFF;
    EXPECT_EQ(AVCT_CreateConn(&h, &cc, kPeer), AVCT_SUCCESS);
    return h;
  }
  static void Configure(const tL2CAP_APPL_INFO& reg, UINT16 cid, UINT16 peer_mtu) {
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = peer_mtu;
    reg.pL2CA_ConfigInd_Cb(cid, &cfg);
    tL2CAP_CFG_INFO ok{};
    reg.pL2CA_ConfigCfm_Cb(cid, &ok);
  }
  // An acceptor connection and the peer opening the control channel.
  UINT16 PeerOpens(UINT16 peer_mtu) {
    Create(AVCT_ACP);
    const UINT16 cid = fake.next_cid++;
    fake.reg.pL2CA_ConnectInd_Cb(kPeer, cid, AVCT_PSM, 1);
    Configure(fake.reg, cid, peer_mtu);
    return cid;
  }
  static void Deliver(UINT16 cid, const Bytes& b, bool browse = false) {
    (browse ? fake.reg_br : fake.reg).pL2CA_DataInd_Cb(cid, Buf(b, 12));
  }
  static std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (auto& s : fake.sent) out.push_back(s.pdu);
    fake.sent.clear();
    return out;
  }
};

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (UINT8)(i * 7 + 1);
  return b;
}

TEST_F(AvctTest, FragmentsAtMtu48AndReassemblesBack) {
  struct Case {
    size_t len;
    std::vector<size_t> pkt_sizes;  // whole packets, headers included
    UINT8 count;                    // packet count of the start packet
  };
  const Case cases[] = {
      {45, {48}, 0},
      {46, {48, 3}, 2},
      {200, {48, 48, 48, 48, 16}, 5},
  };
  const UINT16 cid = PeerOpens(48);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    const Bytes msg = Pattern(c.len);
    ASSERT_EQ(AVCT_MsgReq(0, 9, AVCT_RSP, Buf(msg)), AVCT_SUCCESS);
    const auto pkts = Sent();
    ASSERT_EQ(pkts.size(), c.pkt_sizes.size());
    for (size_t i = 0; i < pkts.size(); i++) {
      EXPECT_EQ(pkts[i].size(), c.pkt_sizes[i]) << "packet " << i;
      const UINT8 type = pkts.size() == 1 ? 0 : i == 0 ? 1 : i + 1 == pkts.size() ? 3 : 2;
      EXPECT_EQ(pkts[i][0], (UINT8)(9 << 4 | type << 2 | AVCT_RSP)) << "packet " << i;
    }
    if (c.count) {
      EXPECT_EQ(pkts[0][1], c.count);
      EXPECT_EQ(pkts[0][2], 0x11);
      EXPECT_EQ(pkts[0][3], 0x0E);
    } else {
      EXPECT_EQ(pkts[0][1], 0x11);
      EXPECT_EQ(pkts[0][2], 0x0E);
    }
    // Our own packets, fed back as the peer's, give the message again.
    for (auto& p : pkts) Deliver(cid, p);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].data, msg);
    EXPECT_EQ(msgs[0].label, 9);
    EXPECT_EQ(msgs[0].cr, AVCT_RSP);
    msgs.clear();
  }
}

TEST_F(AvctTest, PeerMtuBelowTheL2capMinimumFragmentsAt48) {
  PeerOpens(3);
  ASSERT_EQ(AVCT_MsgReq(0, 1, AVCT_RSP, Buf(Pattern(100))), AVCT_SUCCESS);
  const auto pkts = Sent();
  ASSERT_EQ(pkts.size(), 3u);  // start 44, continue 47, end 9
  EXPECT_EQ(pkts[0].size(), 48u);
  EXPECT_EQ(pkts[2].size(), 10u);
}

TEST_F(AvctTest, ReassemblyDropsOutOfOrderAndRestartsOnStart) {
  const UINT16 cid = PeerOpens(48);
  // Continue and end with nothing in progress, and a packet too short for
  // its header: all dropped.
  Deliver(cid, {0x08, 0xAA});
  Deliver(cid, {0x0C, 0xAA});
  Deliver(cid, {0x04, 0x02, 0x11});
  EXPECT_TRUE(msgs.empty());
  // A start during reassembly replaces the old one.
  Deliver(cid, {0x04, 0x02, 0x11, 0x0E, 0xA1});
  Deliver(cid, {0x04, 0x02, 0x11, 0x0E, 0xB1});
  Deliver(cid, {0x0C, 0xB2});
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].data, (Bytes{0xB1, 0xB2}));
  // A single packet during reassembly ends it; a following end is dropped.
  msgs.clear();
  Deliver(cid, {0x04, 0x02, 0x11, 0x0E, 0xC1});
  Deliver(cid, {0x00, 0x11, 0x0E, 0xD1});
  Deliver(cid, {0x0C, 0xC2});
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].data, (Bytes{0xD1}));
}

TEST_F(AvctTest, ReassemblyThatOutgrowsItsBufferIsDropped) {
  const UINT16 cid = PeerOpens(672);
  // The start arrives in a small pool-1 buffer; the continuation does not fit.
  fake.reg.pL2CA_DataInd_Cb(cid, Buf({0x04, 0x03, 0x11, 0x0E, 1}, 12, GKI_POOL_ID_1));
  Deliver(cid, Bytes(300, 0x08));
  Deliver(cid, {0x0C, 2});
  EXPECT_TRUE(msgs.empty());
}

TEST_F(AvctTest, UnknownPidAnswersCommandsOnly) {
  const UINT16 cid = PeerOpens(672);
  Deliver(cid, {0x70, 0x11, 0x1F, 0x01});  // command, label 7
  Deliver(cid, {0x52, 0x11, 0x1F, 0x01});  // response
  Deliver(cid, {0x31, 0x11, 0x0E, 0x01});  // command with IPID: invalid
  const auto pkts = Sent();
  ASSERT_EQ(pkts.size(), 1u);
  EXPECT_EQ(pkts[0], (Bytes{0x73, 0x11, 0x1F}));
  EXPECT_EQ(fake.sent.size(), 0u);
  EXPECT_TRUE(msgs.empty());
}

TEST_F(AvctTest, BrowsingMtuBounds) {
  PeerOpens(672);
  const UINT16 bcid = fake.next_cid++;
  fake.reg_br.pL2CA_ConnectInd_Cb(kPeer, bcid, AVCT_BR_PSM, 2);
  struct Case {
    UINT16 peer_mtu, result, answered_mtu;
  };
  for (const Case& c : {Case{300, L2CAP_CFG_UNACCEPTABLE_PARAMS, 335}, Case{8000, 0, 4089}}) {
    fake.cfg_rsps.clear();
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = c.peer_mtu;
    fake.reg_br.pL2CA_ConfigInd_Cb(bcid, &cfg);
    ASSERT_EQ(fake.cfg_rsps.size(), 1u);
    EXPECT_EQ(fake.cfg_rsps[0].result, c.result);
    EXPECT_TRUE(fake.cfg_rsps[0].mtu_present);
    EXPECT_EQ(fake.cfg_rsps[0].mtu, c.answered_mtu);
  }
  tL2CAP_CFG_INFO ok{};
  fake.reg_br.pL2CA_ConfigCfm_Cb(bcid, &ok);
  EXPECT_EQ(AVCT_GetBrowseMtu(0), 4089);
  // The acceptor is bound to the opened browsing channel; a fragment there
  // is dropped, a single packet delivered.
  ASSERT_FALSE(ctrl_events.empty());
  EXPECT_EQ(ctrl_events.back().event, AVCT_BROWSE_CONN_IND_EVT);
  Deliver(bcid, {0x14, 0x02, 0x11, 0x0E, 1}, true);
  Deliver(bcid, {0x10, 0x11, 0x0E, 2}, true);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].data, (Bytes{2}));
}

TEST_F(AvctTest, RemovingConnectionsClosesTheLinkWithTheLast) {
  EXPECT_EQ(AVCT_GetPeerMtu(Create(AVCT_ACP)), L2CAP_DEFAULT_MTU);
  AVCT_RemoveConn(0);
  const UINT16 cid = PeerOpens(672);
  const UINT8 second = Create(AVCT_INT, 0x1111);
  ASSERT_EQ(ctrl_events.back().event, AVCT_CONNECT_CFM_EVT);  // bound to the open link
  ctrl_events.clear();
  // One of two: event 2 at once, the channel stays.
  EXPECT_EQ(AVCT_RemoveConn(second), AVCT_SUCCESS);
  ASSERT_EQ(ctrl_events.size(), 1u);
  EXPECT_EQ(ctrl_events[0].handle, second);
  EXPECT_EQ(ctrl_events[0].event, AVCT_DISCONNECT_CFM_EVT);
  EXPECT_TRUE(fake.disc_reqs.empty());
  // The last: the channel closes, event 2 when it has.
  ctrl_events.clear();
  EXPECT_EQ(AVCT_RemoveConn(0), AVCT_SUCCESS);
  EXPECT_EQ(fake.disc_reqs, (std::vector<UINT16>{cid}));
  EXPECT_TRUE(ctrl_events.empty());
  fake.reg.pL2CA_DisconnectCfm_Cb(cid, 0);
  ASSERT_EQ(ctrl_events.size(), 1u);
  EXPECT_EQ(ctrl_events[0].event, AVCT_DISCONNECT_CFM_EVT);
  // The removed acceptor is gone, and so is the link.
  EXPECT_EQ(avct_ccb_by_idx(0), nullptr);
  EXPECT_EQ(avct_lcb_by_bd(kPeer), nullptr);
}

TEST_F(AvctTest, CongestionQueuesAndDrainsInOrder) {
  const UINT16 cid = PeerOpens(48);
  fake.reg.pL2CA_CongestionStatus_Cb(cid, TRUE);
  AVCT_MsgReq(0, 1, AVCT_CMD, Buf(Pattern(10)));
  AVCT_MsgReq(0, 2, AVCT_CMD, Buf(Pattern(100)));
  EXPECT_TRUE(fake.sent.empty());
  fake.reg.pL2CA_CongestionStatus_Cb(cid, FALSE);
  const auto pkts = Sent();
  ASSERT_EQ(pkts.size(), 4u);
  EXPECT_EQ(pkts[0][0], 0x10);
  EXPECT_EQ(pkts[1][0], 0x24);
  EXPECT_EQ(pkts[3][0], 0x2C);
  EXPECT_EQ(ctrl_events.back().event, AVCT_UNCONG_IND_EVT);
  // A write that reports congestion holds the rest back.
  fake.write_result = L2CAP_DW_CONGESTED;
  AVCT_MsgReq(0, 3, AVCT_CMD, Buf(Pattern(100)));
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(avct_cb.lcb[0].tx_q.count, 2u);
}

TEST_F(AvctTest, DuplicatePidAndFailedOpen) {
  const UINT8 h = Create(AVCT_INT);
  tAVCT_CC cc = {CtrlCback, MsgCback, kPid, AVCT_INT, 0};
  UINT8 h2;
  EXPECT_EQ(AVCT_CreateConn(&h2, &cc, kPeer), AVCT_PID_IN_USE);
  fake.reg.pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_NO_RESOURCES);
  ASSERT_EQ(ctrl_events.size(), 1u);
  EXPECT_EQ(ctrl_events[0].handle, h);
  EXPECT_EQ(ctrl_events[0].event, AVCT_CONNECT_CFM_EVT);
  EXPECT_EQ(ctrl_events[0].result, L2CAP_CONN_NO_RESOURCES);
  EXPECT_EQ(avct_ccb_by_idx(h), nullptr);
}

}  // namespace

// ---- Fake L2CAP and security ----
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p) {
  (psm == AVCT_PSM ? fake.reg : fake.reg_br) = *p;
  return psm;
}
void L2CA_Deregister(UINT16) {}
UINT16 L2CA_ConnectReq(UINT16, BD_ADDR) {
  return fake.next_cid++;
}
UINT16 L2CA_ErtmConnectReq(UINT16, BD_ADDR, const tL2CAP_ERTM_INFO*) {
  return fake.next_cid++;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16, const tL2CAP_ERTM_INFO*) {
  return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16, tL2CAP_CFG_INFO*) {
  return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16, tL2CAP_CFG_INFO* p) {
  fake.cfg_rsps.push_back(*p);
  return TRUE;
}
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  fake.disc_reqs.push_back(cid);
  return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16) {
  return TRUE;
}
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  fake.sent.push_back({cid, Bytes(d, d + p->len), p->layer_specific});
  GKI_freebuf(p);
  return fake.write_result;
}
BOOLEAN L2CA_SetTxPriority(UINT16, UINT8) {
  return TRUE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
void DispAvct(BT_HDR*, BOOLEAN) {}
