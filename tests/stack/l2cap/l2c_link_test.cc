// ACL reassembly as the HCI task drives it, and link release.
#include <gtest/gtest.h>

#include "l2c_test_env.h"

using namespace l2ctest;

namespace {

// Feeds one ACL fragment as the transport reads it: header first, then the
// payload onto whatever buffer L2CAP hands back. Returns the packet when
// L2CAP says it is complete.
BT_HDR* Fragment(UINT16 handle, UINT8 pbf, const Bytes& payload) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  p->offset = 0;
  p->layer_specific = 0;
  p->event = BT_EVT_TO_BTU_HCI_ACL;
  UINT8* d = (UINT8*)(p + 1);
  UINT16 hw = (UINT16)(handle | pbf << 12);
  d[0] = (UINT8)hw;
  d[1] = (UINT8)(hw >> 8);
  d[2] = (UINT8)payload.size();
  d[3] = (UINT8)(payload.size() >> 8);
  p->len = 4;
  BT_HDR* q = l2cap_link_chk_pkt_start(p);
  if (q == nullptr) return nullptr;
  UINT8* qd = (UINT8*)(q + 1) + q->offset;
  for (UINT8 b : payload) qd[q->len++] = b;
  return l2cap_link_chk_pkt_end() ? q : nullptr;
}

Bytes L2Start(UINT16 l2len, size_t have) {
  Bytes b;
  Put16(b, l2len);
  Put16(b, 0x0040);
  b.resize(have, 0x11);
  return b;
}

TEST(L2capReassembly, FragmentsUpToTheLimit) {
  struct {
    const char* what;
    size_t total;  // ACL payload of start and continuation together
    bool complete;
    bool link_up;  // the stack task has had the link's connection complete
  } rows[] = {{"1695 bytes", 1695, true, true},
              {"1696 bytes", 1696, false, true},
              {"first packet of a link the stack task has yet to see", 1695, true, false}};
  for (auto& r : rows) {
    OnL2cap([&] {
      if (r.link_up) LinkUp(kHandle);
      EXPECT_EQ(nullptr, Fragment(kHandle, 2, L2Start((UINT16)(r.total - 4), 1000)));
      BT_HDR* done = Fragment(kHandle, 1, Bytes(r.total - 1000, 0x22));
      EXPECT_EQ(r.complete, done != nullptr) << r.what;
      if (done) {
        EXPECT_EQ(r.total + 4, done->len) << r.what;
        const UINT8* d = (const UINT8*)(done + 1) + done->offset;
        EXPECT_EQ(r.total, (size_t)(d[2] | d[3] << 8)) << r.what;
        GKI_freebuf(done);
      }
      EXPECT_EQ(nullptr, HeldAcl(kHandle)) << r.what;
    });
  }
}

TEST(L2capReassembly, OrphansAndRestarts) {
  OnL2cap([] {
    LinkUp(kHandle);
    // A continuation without a start is dropped with its payload.
    EXPECT_EQ(nullptr, Fragment(kHandle, 1, Bytes(10, 1)));
    // A start while another is held replaces it.
    EXPECT_EQ(nullptr, Fragment(kHandle, 2, L2Start(100, 20)));
    EXPECT_EQ(nullptr, Fragment(kHandle, 2, L2Start(30, 20)));
    BT_HDR* done = Fragment(kHandle, 1, Bytes(14, 3));
    ASSERT_NE(nullptr, done);
    EXPECT_EQ(4 + 34, done->len);
    GKI_freebuf(done);
    // One byte short stays held; the link's disconnection frees it.
    EXPECT_EQ(nullptr, Fragment(kHandle, 2, L2Start(30, 33)));
    EXPECT_NE(nullptr, HeldAcl(kHandle));
    l2c_link_drop_rx(kHandle);
    EXPECT_EQ(nullptr, HeldAcl(kHandle));
    EXPECT_EQ(nullptr, Fragment(kHandle, 1, Bytes(1, 3)));
    // Unknown handles are joined too; a whole packet goes on at once.
    BT_HDR* p = Fragment(0x0077, 2, L2Start(2, 6));
    ASSERT_NE(nullptr, p);
    GKI_freebuf(p);
    // With every slot holding a half packet, a new handle's start takes the
    // first slot: a link whose disconnection went unseen cannot stall the rest.
    for (UINT16 h = 1; h <= MAX_L2CAP_LINKS; h++)
      EXPECT_EQ(nullptr, Fragment(h, 2, L2Start(30, 10)));
    EXPECT_EQ(nullptr, Fragment(0x0050, 2, L2Start(30, 10)));
    EXPECT_EQ(nullptr, HeldAcl(1));
    p = Fragment(0x0050, 1, Bytes(24, 5));
    ASSERT_NE(nullptr, p);
    GKI_freebuf(p);
  });
}

// A packet is judged by its L2CAP length only once it is whole: the channel
// gets exactly the frames whose length matches what arrived, and a bad one
// leaves nothing behind to shift the next.
TEST(L2capReassembly, PacketLengthAgainstItsL2capLength) {
  // Payload bytes from..from+n; a start piece carries the L2CAP header first.
  auto data = [](size_t from, size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; i++) b.push_back((UINT8)(0x30 + from + i));
    return b;
  };
  struct Piece {
    int l2len;  // a start with this L2CAP length, or -1 for a continuation
    size_t from, n;
  };
  struct Row {
    const char* what;
    std::vector<Piece> pieces;
    std::vector<Bytes> delivered;
  };
  const std::vector<Row> rows = {
      {"whole, exact", {{6, 0, 6}}, {data(0, 6)}},
      {"whole, longer than its L2CAP length", {{6, 0, 10}}, {}},
      {"whole, shorter than its L2CAP length", {{20, 0, 6}}, {}},
      {"cut across pieces, exact", {{30, 0, 10}, {-1, 10, 20}}, {data(0, 30)}},
      {"cut across pieces, longer than its L2CAP length", {{12, 0, 10}, {-1, 10, 20}}, {}},
      {"continuation after a whole packet", {{6, 0, 6}, {-1, 6, 5}}, {data(0, 6)}},
  };
  for (const Row& r : rows) {
    OnL2cap([&] {
      UINT16 cid = PeerConnects();
      Configure(cid, {}, {}, {});
      auto feed = [&](const Piece& pc) {
        Bytes b;
        if (pc.l2len >= 0) {
          Put16(b, (UINT16)pc.l2len);
          Put16(b, cid);
        }
        Bytes d = data(pc.from, pc.n);
        b.insert(b.end(), d.begin(), d.end());
        if (BT_HDR* p = Fragment(kHandle, pc.l2len >= 0 ? 2 : 1, b)) l2c_rcv_acl_data(p);
      };
      for (const Piece& pc : r.pieces) feed(pc);
      EXPECT_EQ(r.delivered, Up().data) << r.what;
      // The next good frame arrives whole and alone.
      Up().data.clear();
      feed({4, 0, 4});
      EXPECT_EQ(std::vector<Bytes>{data(0, 4)}, Up().data) << r.what;
      EXPECT_EQ(nullptr, HeldAcl(kHandle)) << r.what;
    });
  }
}

TEST(L2capLink, LinkLossTellsEveryChannelOnce) {
  OnL2cap([] {
    UINT16 cid = PeerConnects();
    Configure(cid, {}, {}, {});
    l2c_link_hci_disc_comp(kHandle, 0x08);
    ASSERT_EQ(1u, Up().disc_inds.size());
    EXPECT_EQ(cid, Up().disc_inds[0].first);
    EXPECT_FALSE(Up().disc_inds[0].second);
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, cid));
  });
}

// A channel asked for while its link was going down waits for the page
// that follows the disconnection; when that page cannot be sent the channel
// hears so, rather than being released without a word.
TEST(L2capLink, ChannelPendingOnADisconnectingLink) {
  struct {
    const char* what;
    bool no_buffer;
    std::vector<UINT16> cfm_results;
    bool channel_left;
  } rows[] = {{"page sent", false, {}, true},
              {"no buffer for the page", true, {L2CAP_CONN_NO_RESOURCES}, false}};
  for (auto& r : rows) {
    OnL2cap([&] {
      Up() = Upper();
      static tL2CAP_APPL_INFO cbs = UpCbs();
      L2CA_Register(kPsm, &cbs);
      LinkUp(kHandle)->link_state = LST_DISCONNECTING;
      UINT16 cid = L2CA_ConnectReq(kPsm, (UINT8*)Peer());
      ASSERT_NE(0, cid) << r.what;
      btmtest::TakeCommands();
      std::vector<void*> held;
      if (r.no_buffer) held = hcitest::DrainPools(GKI_get_pool_bufsize(HCI_CMD_POOL_ID));
      l2c_link_hci_disc_comp(kHandle, 0x13);
      hcitest::Release(&held);
      EXPECT_EQ(r.cfm_results, Up().cfm_results) << r.what;
      EXPECT_EQ(r.channel_left, l2cu_find_ccb_by_cid(nullptr, cid) != nullptr) << r.what;
      EXPECT_EQ(r.channel_left, l2cu_find_lcb_by_bd_addr(Peer()) != nullptr) << r.what;
    });
  }
}

TEST(L2capLink, BuffersOfALostLinkAreFreeForTheNextOne) {
  OnL2cap([] {
    l2c_link_processs_num_bufs(1);
    UINT16 cid = PeerConnects();
    Configure(cid, {}, {}, {});
    // A frame the controller takes; the link drops before it reports it sent.
    ASSERT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu({1, 2, 3})));
    ASSERT_EQ(1u, Sent().size());
    Sent().clear();
    EXPECT_EQ(0, l2cb.controller_xmit_window);
    l2c_link_hci_disc_comp(kHandle, 0x13);
    EXPECT_EQ(1, l2cb.controller_xmit_window);
    // The same peer again: its information request goes out at once.
    l2c_link_hci_conn_req(Peer());
    l2c_link_hci_conn_comp(0, kHandle + 1, Peer());
    auto c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0A, c[0].code);
  });
}

}  // namespace

namespace {

UINT16 ping_result = 0xFF;
void PingCb(UINT16 r) {
  ping_result = r;
}

TEST(L2capOutgoing, ChannelWaitsForPageAndInformationThenConnects) {
  OnL2cap([] {
    Up() = Upper();
    static tL2CAP_APPL_INFO cbs = UpCbs();
    L2CA_Register(kPsm, &cbs);
    UINT16 cid = L2CA_ConnectReq(kPsm, (UINT8*)Peer());
    ASSERT_NE(0, cid);
    auto hc = btmtest::TakeCommands();
    ASSERT_EQ(1u, hc.size());
    EXPECT_EQ(0x0405, hc[0].opcode);
    l2c_link_hci_conn_comp(0, kHandle, Peer());
    auto c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0A, c[0].code);  // features first; the request waits for them
    Bytes rsp;
    Put16(rsp, 2);
    Put16(rsp, 0);
    Put16(rsp, 0x00B8);
    Put16(rsp, 0);
    RxSig(kHandle, 0x0B, c[0].id, rsp);
    c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0A, c[0].code);  // then the fixed channels
    Bytes fx;
    Put16(fx, 3);
    Put16(fx, 0);
    fx.insert(fx.end(), {0x02, 0, 0, 0, 0, 0, 0, 0});
    RxSig(kHandle, 0x0B, c[0].id, fx);
    c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x02, c[0].code);
    EXPECT_EQ(kPsm, Le16(c[0].data, 0));
    EXPECT_EQ(cid, Le16(c[0].data, 2));
    Bytes crsp;
    Put16(crsp, kPeerCid);
    Put16(crsp, cid);
    Put16(crsp, 0);
    Put16(crsp, 0);
    RxSig(kHandle, 0x03, c[0].id, crsp);
    ASSERT_EQ(1u, Up().cfm_results.size());
    EXPECT_EQ(0, Up().cfm_results[0]);
    EXPECT_EQ(CST_CONFIG, l2cu_find_ccb_by_cid(nullptr, cid)->chnl_state);
    // Ping on the same link.
    EXPECT_TRUE(L2CA_Ping((UINT8*)Peer(), PingCb));
    EXPECT_FALSE(L2CA_Ping((UINT8*)Peer(), PingCb));
    c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x08, c[0].code);
    RxSig(kHandle, 0x09, c[0].id, {});
    EXPECT_EQ(0, ping_result);
  });
}

TEST(L2capOutgoing, UnansweredRequestTimesOut) {
  OnL2cap([] {
    UINT16 cid = PeerConnects();  // brings the link up
    ASSERT_NE(0, cid);
    Up() = Upper();
    UINT16 out = L2CA_ConnectReq(kPsm, (UINT8*)Peer());
    auto c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x02, c[0].code);
    for (int i = 0; i < L2CAP_CHNL_CONNECT_TOUT; i++) btu_handle_events(TIMER_0_EVT_MASK);
    ASSERT_EQ(1u, Up().cfm_results.size());
    EXPECT_EQ(L2CAP_CONN_TIMEOUT, Up().cfm_results[0]);
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, out));
  });
}

}  // namespace

// The device manager's new link carries the class and name the peer's
// security record knows, not zeros.
TEST(L2capLink, NewLinkCarriesClassAndNameOfTheRecord) {
  OnL2cap([] {
    const DEV_CLASS dc = {0x5A, 0x02, 0x0C};
    BTM_SecAddDevice(Peer(), dc, "phone of the peer", nullptr, nullptr, nullptr, 0, 0);
    LinkUp(kHandle);
    tACL_CONN* acl = btm_bda_to_acl(Peer());
    ASSERT_NE(nullptr, acl);
    EXPECT_EQ(0, memcmp(dc, acl->remote_dc, DEV_CLASS_LEN));
    EXPECT_STREQ("phone of the peer", (const char*)acl->remote_name);
  });
}
