// Signalling: malformed and unexpected commands, information exchange,
// configuration negotiation, the receive path's checks and deregistration.
#include <gtest/gtest.h>

#include "l2c_test_env.h"

using namespace l2ctest;

namespace {

TEST(L2capSignalling, MalformedAndUnknownCommands) {
  struct {
    const char* what;
    Bytes frame;
    std::vector<UINT8> want_codes;  // codes of the commands sent back
    UINT16 reject_reason;
  } rows[] = {
      {"length past the frame", {0x08, 1, 0x10, 0x00, 0xAA}, {}, 0},
      {"code 0", {0x00, 2, 0, 0}, {0x01}, 0},
      {"code 0x12", {0x12, 3, 0, 0}, {0x01}, 0},
      {"short connection request", {0x02, 4, 2, 0, 0x01, 0x00}, {0x01}, 0},
      {"short disconnection response", {0x07, 4, 1, 0, 0x40}, {0x01}, 0},
      {"configuration request, unknown CID", {0x04, 5, 4, 0, 0x77, 0, 0, 0}, {0x01}, 2},
      {"echo with data", {0x08, 6, 3, 0, 1, 2, 3}, {0x09}, 0},
      {"two commands", {0x08, 7, 0, 0, 0x08, 8, 0, 0}, {0x09, 0x09}, 0},
      {"bad code stops the frame", {0x13, 9, 0, 0, 0x08, 10, 0, 0}, {0x01}, 0},
  };
  for (auto& r : rows) {
    OnL2cap([&] {
      LinkUp(kHandle);
      RxFrame(kHandle, 1, r.frame);
      auto cmds = TakeCmds();
      std::vector<UINT8> codes;
      for (auto& c : cmds) codes.push_back(c.code);
      EXPECT_EQ(r.want_codes, codes) << r.what;
      if (!cmds.empty() && cmds[0].code == 0x01) {
        EXPECT_EQ(r.reject_reason, Le16(cmds[0].data, 0)) << r.what;
        EXPECT_EQ(r.frame[1], cmds[0].id) << r.what;
        if (r.reject_reason == 2) {
          EXPECT_EQ((Bytes{2, 0, 0, 0, 0, 0}), cmds[0].data);
        }
      }
      if (!cmds.empty() && cmds[0].code == 0x09) {
        EXPECT_TRUE(cmds[0].data.empty()) << r.what;
      }
    });
  }
}

TEST(L2capSignalling, InformationResponses) {
  OnL2cap([] {
    LinkUp(kHandle);
    Bytes t2, t3, t9;
    Put16(t2, 2);
    Put16(t3, 3);
    Put16(t9, 9);
    RxSig(kHandle, 0x0A, 1, t2);
    RxSig(kHandle, 0x0A, 2, t3);
    RxSig(kHandle, 0x0A, 3, t9);
    auto c = TakeCmds();
    ASSERT_EQ(3u, c.size());
    EXPECT_EQ((Bytes{2, 0, 0, 0, 0xB8, 0, 0, 0}), c[0].data);
    EXPECT_EQ((Bytes{3, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}), c[1].data);
    EXPECT_EQ((Bytes{9, 0, 1, 0}), c[2].data);
    tL2CAP_AMP_CBACKS amp = {};
    L2CA_AmpRegister(
        &amp, [](BD_ADDR, BOOLEAN, UINT16) {}, [](BD_ADDR, BT_HDR* p) { GKI_freebuf(p); });
    RxSig(kHandle, 0x0A, 4, t3);
    c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0A, c[0].data[4]);
  });
}

TEST(L2capReceive, LengthsAreCheckedBeforeUse) {
  OnL2cap([] {
    LinkUp(kHandle);
    Bytes echo = SigCmd(0x08, 1, {});
    RxFrame(kHandle, 1, echo, 1);             // L2CAP length one more than arrived
    RxFrame(kHandle, 1, echo, -1);            // and one less
    RxFrame(kHandle, 2, {0x01, 0x00, 0xAA});  // connectionless: never delivered
    RxFrame(kHandle, 0x0045, {1, 2, 3});      // no such channel
    EXPECT_TRUE(TakeSent().empty());
    RxFrame(kHandle, 1, echo);
    EXPECT_EQ(1u, TakeCmds().size());
  });
}

TEST(L2capReceive, InformationRequestBeforeTheLinkIsHeld) {
  OnL2cap([] {
    l2c_link_hci_conn_req(Peer());
    Bytes t2;
    Put16(t2, 2);
    RxSig(0x0033, 0x0A, 9, t2);          // held
    RxFrame(0x0033, 0x0040, {1, 2, 3});  // dropped
    EXPECT_EQ(1u, l2cb.rcv_hold_q.count);
    l2c_link_hci_conn_comp(0, 0x0033, Peer());
    auto c = TakeCmds();
    ASSERT_EQ(2u, c.size());
    EXPECT_EQ(0x0A, c[0].code);  // our own request for the features
    EXPECT_EQ(0x0B, c[1].code);
    EXPECT_EQ(9, c[1].id);
    EXPECT_EQ(0u, l2cb.rcv_hold_q.count);
  });
}

TEST(L2capConfig, PeerRequestsAreCheckedAndCountered) {
  Bytes unknown{0x07, 2, 0xAB, 0xCD};
  Bytes hint{0x87, 2, 0xAB, 0xCD};
  Bytes flush0{2, 2, 0, 0};
  Bytes qos3{3, 22, 0, 3};
  qos3.resize(24, 0);
  struct {
    const char* what;
    Bytes opts;
    UINT16 result;
    Bytes rsp_opts;
  } rows[] = {
      {"MTU 47", OptMtu(47), 1, OptMtu(48)},
      {"MTU 48", OptMtu(48), 0, {}},
      {"flush time-out 0", flush0, 1, {2, 2, 0xFF, 0xFF}},
      {"QoS service type 3", qos3, 1, {}},
      {"unknown option",
       [&] {
         Bytes b = OptMtu(100);
         b.insert(b.end(), unknown.begin(), unknown.end());
         return b;
       }(),
       3, unknown},
      {"unknown hint", hint, 0, {}},
      {"truncated MTU", {1, 2, 0x30}, 0xFFFF, {}},
  };
  for (auto& r : rows) {
    OnL2cap([&] {
      UINT16 cid = PeerConnects();
      ASSERT_NE(0, cid);
      Bytes creq;
      Put16(creq, cid);
      Put16(creq, 0);
      creq.insert(creq.end(), r.opts.begin(), r.opts.end());
      RxSig(kHandle, 0x04, 0x40, creq);
      auto c = TakeCmds();
      ASSERT_EQ(1u, c.size()) << r.what;
      if (r.result == 0xFFFF) {
        EXPECT_EQ(0x01, c[0].code) << r.what;
        return;
      }
      EXPECT_EQ(0x05, c[0].code) << r.what;
      EXPECT_EQ(0x40, c[0].id) << r.what;
      EXPECT_EQ(kPeerCid, Le16(c[0].data, 0)) << r.what;
      EXPECT_EQ(r.result, Le16(c[0].data, 4)) << r.what;
      Bytes opts(c[0].data.begin() + 6, c[0].data.end());
      if (r.what == std::string("QoS service type 3")) {
        ASSERT_GE(opts.size(), 4u);
        EXPECT_EQ(3, opts[0]);
        EXPECT_EQ(1, opts[3]);
      } else {
        EXPECT_EQ(r.rsp_opts, opts) << r.what;
      }
    });
  }
}

TEST(L2capConfig, OurRequestFollowsTheMode) {
  OnL2cap([] {
    UINT16 cid = PeerConnects();
    tL2CAP_CFG_INFO cfg = {};
    cfg.mtu_present = TRUE;
    cfg.mtu = 2000;
    EXPECT_TRUE(L2CA_ConfigReq(cid, &cfg));
    auto c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x04, c[0].code);
    EXPECT_EQ((Bytes{1, 2, 0x9B, 0x06}), Bytes(c[0].data.begin() + 4, c[0].data.end()));
  });
  // ERTM with MPS 0 asks for 1480; a large one is capped at 1679.
  for (auto row : {std::pair<UINT16, UINT16>{0, 1480}, {2000, 1679}}) {
    UINT16 mps = row.first, want = row.second;  // a lambda cannot capture a binding in C++20
    OnL2cap([&] {
      tL2CAP_ERTM_INFO e = {
          L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_BASIC, 4, 4, 4, 4};
      UINT16 cid = PeerConnects(&e);
      tL2CAP_CFG_INFO cfg = {};
      cfg.fcr_present = TRUE;
      cfg.fcr = {L2CAP_FCR_ERTM_MODE, 10, 3, 0, 0, mps};
      EXPECT_TRUE(L2CA_ConfigReq(cid, &cfg));
      auto c = TakeCmds();
      ASSERT_EQ(1u, c.size());
      Bytes o(c[0].data.begin() + 4, c[0].data.end());
      ASSERT_EQ(11u, o.size());
      EXPECT_EQ(4, o[0]);
      EXPECT_EQ(3, o[2]);
      EXPECT_EQ(want, Le16(o, 9));
    });
  }
}

TEST(L2capConfig, ModeMismatchAndFallback) {
  // We prefer ERTM; a peer asking for streaming is countered once, then dropped.
  OnL2cap([] {
    tL2CAP_ERTM_INFO e = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, 3, 3, 3, 3};
    UINT16 cid = PeerConnects(&e);
    tL2CAP_CFG_INFO cfg = {};
    cfg.fcr_present = TRUE;
    cfg.fcr = {L2CAP_FCR_ERTM_MODE, 10, 3, 0, 0, 600};
    L2CA_ConfigReq(cid, &cfg);
    TakeCmds();
    Bytes creq;
    Put16(creq, cid);
    Put16(creq, 0);
    Bytes f = OptFcr(L2CAP_FCR_STREAM_MODE, 0, 0, 600);
    creq.insert(creq.end(), f.begin(), f.end());
    RxSig(kHandle, 0x04, 0x41, creq);
    auto c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(1, Le16(c[0].data, 4));
    EXPECT_EQ(L2CAP_FCR_ERTM_MODE, c[0].data[8]);
    RxSig(kHandle, 0x04, 0x42, creq);
    c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x06, c[0].code);
    ASSERT_EQ(1u, Up().disc_inds.size());
    EXPECT_FALSE(Up().disc_inds[0].second);
  });
  // We prefer streaming and allow ERTM; the peer refuses with ERTM: we ask again with ERTM.
  OnL2cap([] {
    tL2CAP_ERTM_INFO e = {
        L2CAP_FCR_STREAM_MODE, L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_STREAM, 3, 3, 3, 3};
    UINT16 cid = PeerConnects(&e);
    tL2CAP_CFG_INFO cfg = {};
    cfg.fcr_present = TRUE;
    cfg.fcr = {L2CAP_FCR_STREAM_MODE, 0, 0, 0, 0, 600};
    L2CA_ConfigReq(cid, &cfg);
    auto c = TakeCmds();
    Bytes crsp;
    Put16(crsp, cid);
    Put16(crsp, 0);
    Put16(crsp, 1);
    Bytes f = OptFcr(L2CAP_FCR_ERTM_MODE, 10, 3, 600);
    crsp.insert(crsp.end(), f.begin(), f.end());
    RxSig(kHandle, 0x05, c.back().id, crsp);
    c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x04, c[0].code);
    EXPECT_EQ(L2CAP_FCR_ERTM_MODE, c[0].data[6]);
  });
}

TEST(L2capChannel, BasicDataBothWaysAndCongestion) {
  OnL2cap([] {
    UINT16 cid = PeerConnects();
    tL2CAP_CFG_INFO ours = {};
    Configure(cid, OptMtu(100), ours, {});
    ASSERT_EQ(CST_OPEN, l2cu_find_ccb_by_cid(nullptr, cid)->chnl_state);
    RxFrame(kHandle, cid, {1, 2, 3});
    ASSERT_EQ(1u, Up().data.size());
    EXPECT_EQ((Bytes{1, 2, 3}), Up().data[0]);
    EXPECT_EQ(L2CAP_DW_FAILED, L2CA_DataWrite(cid, Sdu(Bytes(101, 7))));
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu(Bytes(100, 7))));
    auto s = TakeSent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(100, Le16(s[0], 4));
    EXPECT_EQ(kPeerCid, Le16(s[0], 6));
    // With the controller's buffers all in use the queue grows past the quota.
    tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
    l2cb.controller_xmit_window = 0;
    UINT8 rc = L2CAP_DW_SUCCESS;
    for (int i = 0; i <= c->buff_quota && rc == L2CAP_DW_SUCCESS; i++)
      rc = L2CA_DataWrite(cid, Sdu({1}));
    EXPECT_EQ(L2CAP_DW_CONGESTED, rc);
    EXPECT_EQ(L2CAP_DW_FAILED, L2CA_DataWrite(cid, Sdu({1})));
    ASSERT_FALSE(Up().cong.empty());
    EXPECT_TRUE(Up().cong.back().second);
    for (int i = 0; i < 20; i++) Complete(kHandle, 8);
    EXPECT_FALSE(Up().cong.back().second);
    EXPECT_EQ(0u, c->xmit_hold_q.count);
  });
}

TEST(L2capChannel, DeregisteringClosesItsChannelsOnEveryLink) {
  OnL2cap([] {
    UINT16 a = PeerConnects();
    Bytes req;
    Put16(req, kPsm);
    Put16(req, kPeerCid + 1);
    RxSig(kHandle, 0x02, 0x51, req);
    UINT16 b = Up().ind_cid;
    L2CA_ConnectRsp((UINT8*)Peer(), Up().ind_id, b, 0, 0);
    TakeCmds();
    ASSERT_NE(a, b);
    L2CA_Deregister(kPsm);
    auto c = TakeCmds();
    int disc = 0;
    for (auto& x : c) disc += x.code == 0x06;
    EXPECT_EQ(2, disc);
    for (UINT16 cid : {a, b}) {
      tL2C_CCB* ccb = l2cu_find_ccb_by_cid(nullptr, cid);
      ASSERT_NE(nullptr, ccb);
      EXPECT_EQ(nullptr, ccb->p_rcb);
    }
    // The answers release the channels without reaching the freed registration.
    for (UINT16 cid : {a, b}) {
      tL2C_CCB* ccb = l2cu_find_ccb_by_cid(nullptr, cid);
      Bytes rsp;
      Put16(rsp, ccb->remote_cid);
      Put16(rsp, cid);
      RxSig(kHandle, 0x07, ccb->local_id, rsp);
      EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, cid));
    }
  });
}

TEST(L2capLink, IdleLinkIsDisconnectedAfterItsTimeout) {
  OnL2cap([] {
    UINT16 cid = PeerConnects();
    Configure(cid, {}, {}, {});
    Bytes req;
    Put16(req, cid);
    Put16(req, kPeerCid);
    RxSig(kHandle, 0x06, 0x60, req);  // peer closes; we confirm
    auto c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x07, c[0].code);
    btmtest::TakeCommands();
    for (int i = 0; i < 3; i++) btu_handle_events(TIMER_0_EVT_MASK);
    EXPECT_TRUE(btmtest::TakeCommands().empty());
    btu_handle_events(TIMER_0_EVT_MASK);
    auto hc = btmtest::TakeCommands();
    ASSERT_EQ(1u, hc.size());
    EXPECT_EQ(0x0406, hc[0].opcode);
    EXPECT_EQ(0x13, hc[0].params[2]);
  });
}

}  // namespace
