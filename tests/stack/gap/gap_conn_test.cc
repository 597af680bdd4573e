// GAP connection-oriented channels on a scripted L2CAP.
#include <gtest/gtest.h>
#include <string.h>

#include "fake_l2cap.h"
#include "gap_conn_api.h"

namespace {

// Plays both ends of a GAP channel: the tests call the GAP_Conn functions as the user, and act as
// L2CAP and the peer by invoking the callbacks GAP registered with the fake. What GAP does in
// return is read from the fake's records and from events, which on_event fills. A client channel
// opens in a fixed order of connect confirm, peer configuration, then configuration confirm, and
// open_client runs through it for the data tests. Fake, events and GAP state are global, so SetUp
// resets them before each test.
BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x04, 0x05, 0x06};
const BD_ADDR kAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const UINT16 kPsm = 0x1011;

std::vector<std::pair<UINT16, UINT16>> events;
void on_event(UINT16 h, UINT16 e) {
  events.push_back({h, e});
}

class GapConn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Handles counted from 0 and totals such as sec_requests == 1 hold only because all of this
    // starts afresh.
    GKI_init();
    fake_l2cap_reset();
    events.clear();
    amp_init();
    gap_conn_init();
  }
  // Calling a member of the returned table stands for L2CAP reporting something on that PSM.
  const tL2CAP_APPL_INFO& l2c(UINT16 psm) { return fake_l2cap.cb(psm); }
  // 0x1000 | 0x1011 is 0x1011 again, so with this kPsm clients and servers are found under the
  // same number.
  UINT16 client_psm() { return 0x1000 | kPsm; }

  // A client channel configured in both directions with the peer's MTU.
  // 0 for a peer that offers no MTU.
  UINT16 open_client(UINT16 peer_mtu) {
    UINT16 h = GAP_ConnOpen("svc", 7, FALSE, kPeer, kPsm, nullptr, 0x0010, 0, on_event);
    EXPECT_NE(h, GAP_INVALID_HANDLE);
    // The callbacks identify the channel by its L2CAP cid, not by the GAP handle.
    UINT16 cid = GAP_ConnGetL2CAPCid(h);
    l2c(client_psm()).pL2CA_ConnectCfm_Cb(cid, L2CAP_CONN_OK);
    tL2CAP_CFG_INFO cfg{};
    // With peer_mtu 0 the option is marked absent, which is different from offering an MTU of 0.
    cfg.mtu_present = peer_mtu != 0;
    cfg.mtu = peer_mtu;
    l2c(client_psm()).pL2CA_ConfigInd_Cb(cid, &cfg);
    // The indication carries the peer's settings and this confirm accepts ours; the channel needs
    // both directions.
    tL2CAP_CFG_INFO ok{};
    l2c(client_psm()).pL2CA_ConfigCfm_Cb(cid, &ok);
    return h;
  }
};

TEST_F(GapConn, PeerMtuIsTheOfferElseL2capDefaultWithinTheLocalLimit) {
  for (auto [offered, used] : {std::pair<UINT16, UINT16>{0, 672}, {100, 100}, {5000, 1691}}) {
    UINT16 h = open_client(offered);
    EXPECT_EQ(GAP_ConnGetRemMtuSize(h), used) << offered;
    // Gives the handle back so that the next round opens a new channel to the same peer.
    GAP_ConnClose(h);
  }
}

TEST_F(GapConn, ClientOpensWritesSegmentedAndQueuesWhileCongested) {
  UINT16 h = open_client(100);
  EXPECT_EQ(fake_l2cap.sec_requests, 1);  // outgoing security asked for
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second, GAP_EVT_CONN_OPENED);
  EXPECT_EQ(GAP_ConnGetRemMtuSize(h), 100);
  UINT16 cid = GAP_ConnGetL2CAPCid(h);
  UINT8 data[250];
  // Each byte equals its index, so a frame's content shows which part of the write it came from.
  for (int i = 0; i < 250; i++) data[i] = (UINT8)i;
  UINT16 n;
  EXPECT_EQ(GAP_ConnWriteData(h, data, 250, &n), GAP_SUCCESS);
  EXPECT_EQ(n, 250);
  // take also empties the fake's list for the cid; the later count of 1 would otherwise include
  // these three frames. 250 bytes at an MTU of 100 make 100 + 100 + 50, and the last byte is
  // data[249].
  auto f = fake_l2cap.take(cid);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].size(), 100u);
  EXPECT_EQ(f[1].size(), 100u);
  EXPECT_EQ(f[2].size(), 50u);
  EXPECT_EQ(f[2][49], 249);

  // Congested: writes only queue; relief sends them in order.
  fake_l2cap.dw_result = L2CAP_DW_CONGESTED;
  // The write that meets congestion still succeeds and its frame is out; it is the following
  // writes that wait.
  EXPECT_EQ(GAP_ConnWriteData(h, data, 10, &n), GAP_SUCCESS);
  // L2CAP would accept data again from here, yet GAP keeps queueing until the congestion callback
  // reports relief.
  fake_l2cap.dw_result = L2CAP_DW_SUCCESS;
  EXPECT_EQ(GAP_ConnWriteData(h, data + 10, 10, &n), GAP_SUCCESS);
  EXPECT_EQ(GAP_ConnWriteData(h, data + 20, 10, &n), GAP_SUCCESS);
  EXPECT_EQ(fake_l2cap.take(cid).size(), 1u);
  l2c(client_psm()).pL2CA_CongestionStatus_Cb(cid, FALSE);
  EXPECT_EQ(events.back().second, GAP_EVT_CONN_UNCONGESTED);
  // The two queued writes stay separate frames, starting with data[10] and data[20].
  f = fake_l2cap.take(cid);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0][0], 10);
  EXPECT_EQ(f[1][0], 20);

  // A written buffer must leave room for the lower headers.
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
  p->offset = 14;
  p->len = 4;
  // Counted while p is already taken from the pool, so one more free buffer afterwards proves that
  // the refused write released p. The caller must not free it again.
  UINT16 free_before = GKI_poolfreecount(GKI_POOL_ID_2);
  EXPECT_EQ(GAP_ConnBTWrite(h, p), GAP_ERR_BUF_OFFSET);
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_2), free_before + 1);
}

TEST_F(GapConn, ReadingPartOfABufferKeepsTheRest) {
  UINT16 h = open_client(672);
  UINT16 cid = GAP_ConnGetL2CAPCid(h);
  std::vector<UINT8> payload(25);
  for (int i = 0; i < 25; i++) payload[i] = (UINT8)(i + 1);
  l2c(client_psm()).pL2CA_DataInd_Cb(cid, fake_l2cap_buf(payload));
  EXPECT_EQ(events.back().second, GAP_EVT_CONN_DATA_AVAIL);
  UINT8 out[10];
  UINT16 n;
  // Takes bytes 1 to 10 of the 25 and leaves 15 in the same buffer.
  ASSERT_EQ(GAP_ConnReadData(h, out, 10, &n), GAP_SUCCESS);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(out[9], 10);
  UINT32 left;
  EXPECT_EQ(GAP_GetRxQueueCnt(h, &left), GAP_SUCCESS);
  EXPECT_EQ(left, 15u);
  BT_HDR* p;
  ASSERT_EQ(GAP_ConnBTRead(h, &p), GAP_SUCCESS);
  EXPECT_EQ(p->len, 15);
  // The partial read moved the offset forward, so the remaining data starts at value 11.
  EXPECT_EQ(((UINT8*)(p + 1))[p->offset], 11);
  // A buffer obtained from GAP_ConnBTRead belongs to the caller.
  GKI_freebuf(p);
  EXPECT_EQ(GAP_ConnReadData(h, out, 10, &n), GAP_NO_DATA_AVAIL);
  EXPECT_EQ(GAP_ConnReadData(9, out, 10, &n), GAP_ERR_BAD_HANDLE);
}

TEST_F(GapConn, OpenFailuresLeaveNothingBehind) {
  // A client must name its peer; other services' security stays.
  EXPECT_EQ(GAP_ConnOpen("svc", 3, FALSE, kAny, kPsm, nullptr, 0, 0, on_event), GAP_INVALID_HANDLE);
  EXPECT_EQ(GAP_ConnOpen("svc", 3, FALSE, nullptr, kPsm, nullptr, 0, 0, on_event),
            GAP_INVALID_HANDLE);
  // The address check comes before any registration, so neither a security entry nor a PSM has
  // been touched.
  EXPECT_TRUE(fake_l2cap.sec_cleared.empty());
  EXPECT_TRUE(fake_l2cap.reg.empty());
  // Security registration refused: the PSM goes again.
  fake_l2cap.sec_level_ok = FALSE;
  EXPECT_EQ(GAP_ConnOpen("svc", 3, TRUE, nullptr, kPsm, nullptr, 0, 0, on_event),
            GAP_INVALID_HANDLE);
  EXPECT_TRUE(fake_l2cap.reg.empty());
  fake_l2cap.sec_level_ok = TRUE;
  // Eight channels at most.
  for (int i = 0; i < GAP_MAX_CONNECTIONS; i++)
    EXPECT_EQ(GAP_ConnOpen("svc", 3, TRUE, nullptr, kPsm, nullptr, 0, 0, on_event), i);
  EXPECT_EQ(GAP_ConnOpen("svc", 3, TRUE, nullptr, kPsm, nullptr, 0, 0, on_event),
            GAP_INVALID_HANDLE);
}

TEST_F(GapConn, ServersShareThePsmUntilTheLastCloses) {
  UINT16 a = GAP_ConnOpen("svc", 4, TRUE, nullptr, kPsm, nullptr, 0, 0, on_event);
  UINT16 b = GAP_ConnOpen("svc", 4, TRUE, nullptr, kPsm, nullptr, 0, 0, on_event);
  EXPECT_EQ(GAP_ConnClose(a), GAP_SUCCESS);
  // b still listens on the PSM, so closing a must leave it registered.
  EXPECT_TRUE(fake_l2cap.deregistered.empty());
  EXPECT_EQ(GAP_ConnClose(b), GAP_SUCCESS);
  EXPECT_EQ(fake_l2cap.deregistered, std::vector<UINT16>{kPsm});
  // 4 is the service id both servers were opened with; it is cleared once, along with the PSM.
  EXPECT_EQ(fake_l2cap.sec_cleared, std::vector<UINT8>{4});
  EXPECT_EQ(GAP_ConnClose(b), GAP_ERR_BAD_HANDLE);
}

TEST_F(GapConn, ServerForOnePeerRefusesAnother) {
  UINT16 h = GAP_ConnOpen("svc", 4, TRUE, kPeer, kPsm, nullptr, 0, 0, on_event);
  l2c(kPsm).pL2CA_ConnectInd_Cb(kOther, 0x44, kPsm, 3);
  EXPECT_EQ(fake_l2cap.disc_reqs, std::vector<UINT16>{0x44});
  EXPECT_EQ(GAP_ConnGetRemoteAddr(h), nullptr);  // still listening
  l2c(kPsm).pL2CA_ConnectInd_Cb(kPeer, 0x45, kPsm, 4);
  // One response in total: the refused peer on 0x44 got a disconnect request and no accepting
  // response.
  ASSERT_EQ(fake_l2cap.connect_rsps.size(), 1u);
  EXPECT_EQ(fake_l2cap.connect_rsps[0].lcid, 0x45);
  EXPECT_EQ(fake_l2cap.connect_rsps[0].result, L2CAP_CONN_OK);
  EXPECT_EQ(fake_l2cap.sec_requests, 1);  // incoming security is checked
  ASSERT_NE(GAP_ConnGetRemoteAddr(h), nullptr);
  EXPECT_EQ(memcmp(GAP_ConnGetRemoteAddr(h), kPeer, 6), 0);
}

// Refused security, in either direction, closes the channel for its user.
TEST_F(GapConn, FailedSecurityClosesAndReleases) {
  // Stays in force for both halves of the test, server and client.
  fake_l2cap.sec_result = 5;
  UINT16 s = GAP_ConnOpen("svc", 4, TRUE, nullptr, kPsm, nullptr, 0, 0, on_event);
  l2c(kPsm).pL2CA_ConnectInd_Cb(kPeer, 0x46, kPsm, 4);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(s, (UINT16)GAP_EVT_CONN_CLOSED));
  EXPECT_EQ(fake_l2cap.disc_reqs, std::vector<UINT16>{0x46});
  EXPECT_EQ(GAP_ConnGetL2CAPCid(s), 0);  // released
  // Configuration must not start on a channel whose security failed.
  EXPECT_TRUE(fake_l2cap.config_reqs.empty());

  UINT16 c = GAP_ConnOpen("svc", 5, FALSE, kPeer, kPsm, nullptr, 0x0010, 0, on_event);
  // Saved now because the released handle reports cid 0 afterwards.
  UINT16 cid = GAP_ConnGetL2CAPCid(c);
  l2c(client_psm()).pL2CA_ConnectCfm_Cb(cid, L2CAP_CONN_OK);
  EXPECT_EQ(events.back(), std::make_pair(c, (UINT16)GAP_EVT_CONN_CLOSED));
  EXPECT_EQ(GAP_ConnGetL2CAPCid(c), 0);
  EXPECT_EQ(fake_l2cap.disc_reqs.back(), cid);
}

}  // namespace
