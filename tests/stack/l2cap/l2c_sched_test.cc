// Transmit scheduling (channel round robin by priority, partial segments and
// the remainder handed back, pool quotas and congestion, the ACL priority
// vendor command), the fixed-channel API, the retry of a channel whose link
// dropped with 0x13, and the transmit MPS rounding.
#include <gtest/gtest.h>

#include "byte_append.h"
#include "l2c_test_env.h"

using namespace l2ctest;

namespace {

// Answers the information requests among the commands sent: extended
// features (0xB8) and the signalling channel alone; returns the others.
std::vector<Cmd> AnswerInfo(UINT16 handle, std::vector<Cmd> cmds) {
  for (int round = 0; round < 3; round++) {
    std::vector<Cmd> rest;
    bool asked = false;
    for (auto& c : cmds) {
      if (c.code != 0x0A) {
        rest.push_back(c);
        continue;
      }
      asked = true;
      Bytes rsp;
      UINT16 type = Le16(c.data, 0);
      Put16(rsp, type);
      Put16(rsp, 0);
      if (type == 2) {
        Put16(rsp, 0x00B8);
        Put16(rsp, 0);
      } else {
        AppendBytes(&rsp, {0x02, 0, 0, 0, 0, 0, 0, 0});
      }
      RxSig(handle, 0x0B, c.id, rsp);
    }
    if (!asked) return rest;
    auto more = TakeCmds();
    rest.insert(rest.end(), more.begin(), more.end());
    cmds = rest;
  }
  return cmds;
}

// First payload byte of a built ACL packet (after the ACL and L2CAP headers).
UINT8 Tag(BT_HDR* p) {
  return ((UINT8*)(p + 1) + p->offset)[8];
}

// Opens the peer's channel in basic mode with nothing configured beyond it.
UINT16 OpenBasic() {
  UINT16 cid = PeerConnects();
  Configure(cid, {}, {}, {});
  return cid;
}

TEST(L2capSchedule, ChannelsServedByPriorityQuota) {
  OnL2cap([] {
    UINT16 hi = OpenBasic(), mid = OpenBasic();
    ASSERT_TRUE(L2CA_SetTxPriority(hi, L2CAP_CHNL_PRIORITY_HIGH));
    ASSERT_TRUE(L2CA_SetTxPriority(mid, L2CAP_CHNL_PRIORITY_MEDIUM));
    l2cb.controller_xmit_window = 0;  // nothing leaves by itself
    for (UINT16 cid : {hi, mid}) l2cu_find_ccb_by_cid(nullptr, cid)->buff_quota = 100;
    for (int i = 0; i < 30; i++) {
      ASSERT_NE(L2CAP_DW_FAILED, L2CA_DataWrite(hi, Sdu({'h'})));
      ASSERT_NE(L2CAP_DW_FAILED, L2CA_DataWrite(mid, Sdu({'m'})));
    }
    tL2C_LCB* l = l2cu_find_lcb_by_handle(kHandle);
    std::string order;
    for (int i = 0; i < 45; i++) {
      BT_HDR* p = l2cu_get_next_buffer_to_send(l);
      ASSERT_NE(nullptr, p);
      order += (char)Tag(p);
      GKI_freebuf(p);
    }
    // 15 turns for high while it has data, then 10 for medium, and again;
    // the high queue never runs dry in between.
    EXPECT_EQ(
        std::string(15, 'h') + std::string(10, 'm') + std::string(15, 'h') + std::string(5, 'm'),
        order);
  });
}

TEST(L2capSchedule, PartialSegmentsAndTheRemainderFirst) {
  static std::vector<BT_HDR*> lower;
  OnL2cap([] {
    LinkUp(kHandle);
    tL2C_LCB* l = l2cu_find_lcb_by_handle(kHandle);
    l2c_link_processs_num_bufs(4);
    l2c_link_adjust_allocation();
    ASSERT_EQ(4, l->link_xmit_quota);
    btu_cb.hcit_acl_data_size = 100;
    l2c_lower_send = [](BT_HDR* p) { lower.push_back(p); };
    l->sent_not_acked = 2;
    l2cb.controller_xmit_window = 2;
    auto packet = [](UINT8 tag, UINT16 len) {
      // A finished ACL packet: header, then an L2CAP frame on CID 0x40.
      Bytes b;
      Put16(b, kHandle | 0x2000);
      Put16(b, (UINT16)(len + 4));
      Put16(b, len);
      Put16(b, 0x0040);
      AppendFill(&b, len, tag);
      BT_HDR* p = Sdu(b);
      return p;
    };
    l2c_link_check_send_pkts(l, nullptr, packet('a', 250));  // 3 segments
    l2c_link_check_send_pkts(l, nullptr, packet('b', 20));
    ASSERT_EQ(1u, lower.size());
    EXPECT_EQ(2, lower[0]->layer_specific);  // the two buffers left
    EXPECT_TRUE(l->partial_segment_being_sent);
    EXPECT_EQ(4, l->sent_not_acked);
    EXPECT_EQ(0, l2cb.controller_xmit_window);

    // The transport hands the unsent segment back (class 0x19); once buffers
    // are free it goes out ahead of the packet queued after it.
    BT_HDR* rest = lower[0];
    lower.clear();
    rest->len = 4 + 50;  // what the transport left of it: one segment
    Complete(kHandle, 2);
    EXPECT_TRUE(lower.empty());  // nothing while the remainder is out
    l2c_link_segments_xmitted(rest);
    ASSERT_EQ(2u, lower.size());
    EXPECT_EQ(rest, lower[0]);
    EXPECT_EQ('b', Tag(lower[1]));
    for (BT_HDR* p : lower) GKI_freebuf(p);
    lower.clear();
  });
}

TEST(L2capSchedule, PoolQuotasAndCongestion) {
  OnL2cap([] {
    UINT16 a = OpenBasic();
    tL2C_CCB* ca = l2cu_find_ccb_by_cid(nullptr, a);
    UINT16 pool = GKI_poolcount(HCI_ACL_POOL_ID);
    // A basic channel weighs its transmit and receive rates (1 + 1) on pool 3.
    EXPECT_EQ(pool / 2 + 1, ca->buff_quota);
    UINT16 b = OpenBasic();
    EXPECT_EQ(pool / 4 + 1, ca->buff_quota);
    EXPECT_EQ(pool / 4 + 1, l2cu_find_ccb_by_cid(nullptr, b)->buff_quota);

    // Congested past the quota, released at half of it (5 → 2), not before.
    ca->buff_quota = 5;
    l2cb.controller_xmit_window = 0;
    Up().cong.clear();
    for (int i = 0; i < 5; i++) EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(a, Sdu({1})));
    EXPECT_TRUE(Up().cong.empty());
    EXPECT_EQ(L2CAP_DW_CONGESTED, L2CA_DataWrite(a, Sdu({1})));
    ASSERT_EQ(1u, Up().cong.size());
    EXPECT_TRUE(Up().cong[0].second);
    tL2C_LCB* l = l2cu_find_lcb_by_handle(kHandle);
    for (int left = 5; left >= 2; left--) {
      GKI_freebuf(l2cu_get_next_buffer_to_send(l));
      EXPECT_EQ(left == 2 ? 2u : 1u, Up().cong.size()) << left << " queued";
    }
    EXPECT_FALSE(Up().cong.back().second);
  });
}

TEST(L2capSchedule, AclPriorityVendorCommand) {
  struct {
    const char* what;
    bool vendor;
    UINT8 hci_version;
    UINT8 priority;
    std::vector<UINT8> params;  // of the 0xFC57 sent, none when empty
  } rows[] = {
      {"version 3, high", true, 3, 1, {0x21, 0x00}},
      {"version 4, high", true, 4, 1, {0x21, 0x00, 0xFF}},
      {"other maker", false, 3, 1, {}},
      {"unchanged normal", true, 3, 0, {}},
  };
  for (auto& r : rows) {
    OnL2cap([&] {
      LinkUp(kHandle);
      btm_cb.devcb.local_version.manufacturer = 0x0F0F;
      btm_cb.devcb.local_version.hci_version = r.hci_version;
      btm_set_vendor_company_id(r.vendor ? 0x0F0F : 0x1234);
      EXPECT_TRUE(l2cu_set_acl_priority(Peer(), r.priority, FALSE)) << r.what;
      auto cmds = btmtest::TakeCommands();
      if (r.params.empty()) {
        EXPECT_TRUE(cmds.empty()) << r.what;
      } else {
        ASSERT_EQ(1u, cmds.size()) << r.what;
        EXPECT_EQ(0xFC57, cmds[0].opcode);
        EXPECT_EQ(r.params, cmds[0].params) << r.what;
      }
      if (r.vendor && r.priority == 1) {
        // A role change re-sends it for the high-priority link; back to
        // normal sends the normal form.
        l2c_link_role_changed(Peer(), 0, 0);
        cmds = btmtest::TakeCommands();
        ASSERT_EQ(1u, cmds.size()) << r.what;
        EXPECT_EQ(r.params, cmds[0].params) << r.what;
        EXPECT_TRUE(l2cu_set_acl_priority(Peer(), 0, FALSE));
        cmds = btmtest::TakeCommands();
        ASSERT_EQ(1u, cmds.size()) << r.what;
        const std::vector<UINT8> normal =
            r.hci_version == 3 ? std::vector<UINT8>{0xFF, 0xFF} : std::vector<UINT8>{0x21, 0, 0};
        EXPECT_EQ(normal, cmds[0].params) << r.what;
      }
      btm_set_vendor_company_id(0xFFFF);
    });
  }
}

// ---- Fixed channels ----

struct FixedSeen {
  std::vector<std::pair<UINT16, bool>> conns;  // (cid the callback stands for, connected)
  std::vector<Bytes> data;
};
FixedSeen& Fx() {
  static FixedSeen f;
  return f;
}
void FixedConn4(BD_ADDR, BOOLEAN connected, UINT16) {
  Fx().conns.push_back({4, connected != FALSE});
}
void FixedData4(BD_ADDR, BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  Fx().data.emplace_back(d, d + p->len);
  GKI_freebuf(p);
}

TEST(L2capFixed, RegistrationConnectSendRemoveAndThePeersMask) {
  OnL2cap([] {
    Fx() = FixedSeen();
    tL2CAP_FIXED_CHNL_REG reg = {};
    reg.pL2CA_FixedConn_Cb = FixedConn4;
    reg.pL2CA_FixedData_Cb = FixedData4;
    reg.default_idle_tout = 0xFFFF;
    for (UINT16 bad : {0, 2, 7, 0x40}) EXPECT_FALSE(L2CA_RegisterFixedChannel(bad, &reg)) << bad;
    ASSERT_TRUE(L2CA_RegisterFixedChannel(4, &reg));

    tL2C_LCB* l = LinkUp(kHandle);  // the peer announces the signalling channel only
    BT_HDR* p = Sdu({1, 2});
    EXPECT_FALSE(L2CA_ConnectFixedChnl(4, Peer()));
    EXPECT_FALSE(L2CA_SendFixedChnlData(4, Peer(), p));  // still ours
    GKI_freebuf(p);
    EXPECT_FALSE(L2CA_RemoveFixedChnl(4, Peer()));
    EXPECT_TRUE(Fx().conns.empty());

    l->peer_chnl_mask[0] |= 1 << 4;
    EXPECT_TRUE(L2CA_ConnectFixedChnl(4, Peer()));
    ASSERT_EQ(1u, Fx().conns.size());
    EXPECT_TRUE(Fx().conns[0].second);
    TakeSent();
    EXPECT_TRUE(L2CA_SendFixedChnlData(4, Peer(), Sdu({9, 8, 7})));
    auto sent = TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(4, Le16(sent[0], 6));
    EXPECT_EQ((Bytes{9, 8, 7}), Bytes(sent[0].begin() + 8, sent[0].end()));
    RxFrame(kHandle, 4, {5, 6});
    ASSERT_EQ(1u, Fx().data.size());
    EXPECT_EQ((Bytes{5, 6}), Fx().data[0]);

    // A new answer of the peer without the channel takes it down.
    tL2C_CCB* fixed = l->p_fixed_ccbs[4 - L2CAP_FIRST_FIXED_CHNL];
    ASSERT_NE(nullptr, fixed);
    l->peer_chnl_mask[0] &= (UINT8) ~(1 << 4);
    l2cu_process_fixed_chnl_resp(l);
    ASSERT_EQ(2u, Fx().conns.size());
    EXPECT_FALSE(Fx().conns[1].second);
    EXPECT_EQ(nullptr, l->p_fixed_ccbs[4 - L2CAP_FIRST_FIXED_CHNL]);
    EXPECT_FALSE(fixed->in_use);
    EXPECT_FALSE(L2CA_RemoveFixedChnl(4, Peer()));

    // With the channel announced, an existing one is told it is connected;
    // removing it works once.
    l->peer_chnl_mask[0] |= 1 << 4;
    ASSERT_TRUE(L2CA_ConnectFixedChnl(4, Peer()));
    l2cu_process_fixed_chnl_resp(l);
    ASSERT_EQ(4u, Fx().conns.size());
    EXPECT_TRUE(Fx().conns[3].second);
    EXPECT_TRUE(L2CA_RemoveFixedChnl(4, Peer()));
    EXPECT_FALSE(L2CA_RemoveFixedChnl(4, Peer()));
  });
}

// ---- Link loss while waiting for the connection response ----

// Our connection request to kPsm goes out on a link that is up (kHandle);
// returns our CID.
UINT16 RequestOnLink() {
  Up() = Upper();
  static tL2CAP_APPL_INFO cbs = UpCbs();
  L2CA_Register(kPsm, &cbs);
  LinkUp(kHandle);
  UINT16 cid = L2CA_ConnectReq(kPsm, (UINT8*)Peer());
  EXPECT_NE(0, cid);
  auto c = TakeCmds();
  EXPECT_EQ(1u, c.size());
  if (!c.empty()) {
    EXPECT_EQ(0x02, c[0].code);
  }
  return cid;
}

TEST(L2capLinkLoss, RemoteUserTerminatedIsRetriedOnce) {
  OnL2cap([] {
    UINT16 cid = RequestOnLink();
    tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
    ASSERT_EQ(CST_W4_L2CAP_CONNECT_RSP, c->chnl_state);

    // 0x13 the first time: the channel waits, the link is paged again.
    l2c_link_hci_disc_comp(kHandle, 0x13);
    ASSERT_EQ(c, l2cu_find_ccb_by_cid(nullptr, cid));
    EXPECT_EQ(CST_CLOSED, c->chnl_state);
    EXPECT_TRUE(Up().disc_inds.empty());
    EXPECT_TRUE(Up().cfm_results.empty());
    auto hc = btmtest::TakeCommands();
    ASSERT_FALSE(hc.empty());
    EXPECT_EQ(0x0405, hc.back().opcode);

    // The new link brings the request out again; a second 0x13 ends it.
    l2c_link_hci_conn_comp(0, 0x0022, Peer());
    auto s = AnswerInfo(0x0022, TakeCmds());
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(0x02, s.back().code);
    EXPECT_EQ(CST_W4_L2CAP_CONNECT_RSP, c->chnl_state);
    l2c_link_hci_disc_comp(0x0022, 0x13);
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, cid));
    ASSERT_EQ(1u, Up().disc_inds.size());
    EXPECT_EQ(cid, Up().disc_inds[0].first);
    EXPECT_FALSE(Up().disc_inds[0].second);
  });
}

TEST(L2capLinkLoss, OtherReasonsEndTheChannelAtOnce) {
  OnL2cap([] {
    UINT16 cid = RequestOnLink();
    l2c_link_hci_disc_comp(kHandle, 0x08);  // supervision time-out
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, cid));
    ASSERT_EQ(1u, Up().disc_inds.size());
    EXPECT_FALSE(Up().disc_inds[0].second);
  });
}

// ---- Transmit MPS ----

TEST(L2capMps, RoundedToWholeControllerPackets) {
  struct {
    UINT16 pkt_types;  // of the ACL link; sets the controller packet size
    UINT16 peer_mps;
    UINT16 want;
  } rows[] = {
      {0xB200, 1000, 987},   // 339-byte packets: p = 329, three of them
      {0xB200, 300, 300},    // below one packet: the peer's
      {0x1000, 1000, 1000},  // 1021: one packet holds it
      {0x2000, 1000, 669},   // 679: p = 669, one of them
      {0x0000, 1000, 1000},  // no packet size known: the peer's
  };
  for (auto& r : rows) {
    OnL2cap([&] {
      UINT16 cid = OpenBasic();
      tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
      tACL_CONN* acl = btm_bda_to_acl(Peer());
      ASSERT_NE(nullptr, acl);
      acl->pkt_types_mask = r.pkt_types;
      c->peer_cfg.fcr.mps = r.peer_mps;
      l2cu_adjust_out_mps(c);
      EXPECT_EQ(r.want, c->tx_mps) << std::hex << r.pkt_types << std::dec << " " << r.peer_mps;
    });
  }
}

}  // namespace
