// Enhanced retransmission over the fake link: segmentation, loss and
// corruption of received frames, the busy receiver and the retry limit.
#include <gtest/gtest.h>

#include "l2c_test_env.h"

void amp_init(void);

using namespace l2ctest;

namespace {

constexpr UINT8 kWin = 10;
constexpr UINT8 kMaxTx = 3;

UINT16 OpenErtm(UINT16 peer_mps = 400) {
  tL2CAP_ERTM_INFO e = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, 3, 3, 3, 3};
  UINT16 cid = PeerConnects(&e);
  tL2CAP_CFG_INFO ours = {};
  ours.fcr_present = TRUE;
  ours.fcr = {L2CAP_FCR_ERTM_MODE, kWin, kMaxTx, 0, 0, 600};
  Bytes peer = OptMtu(1200);
  Bytes fcr = OptFcr(L2CAP_FCR_ERTM_MODE, kWin, kMaxTx, peer_mps);
  peer.insert(peer.end(), fcr.begin(), fcr.end());
  Configure(cid, peer, ours, OptFcr(L2CAP_FCR_ERTM_MODE, kWin, kMaxTx, 600));
  return cid;
}

// An I-frame of the peer as it arrives after the basic header.
Bytes IFrame(UINT16 cid, UINT8 tx_seq, UINT8 req_seq, const Bytes& payload, bool corrupt = false,
             UINT16 sar = 0) {
  Bytes f;
  Put16(f, (UINT16)(payload.size() + 4));
  Put16(f, cid);
  Put16(f, (UINT16)(sar | req_seq << 8 | tx_seq << 1));
  f.insert(f.end(), payload.begin(), payload.end());
  UINT16 fcs = l2c_fcr_updcrc(0, f.data(), (UINT16)f.size());
  if (corrupt) fcs ^= 1;
  Put16(f, fcs);
  return Bytes(f.begin() + 4, f.end());
}

Bytes SFrame(UINT16 cid, UINT8 type, UINT8 req_seq, UINT16 pf = 0) {
  Bytes f;
  Put16(f, 4);
  Put16(f, cid);
  Put16(f, (UINT16)(req_seq << 8 | type << 2 | pf | 1));
  Put16(f, l2c_fcr_updcrc(0, f.data(), 6));
  return Bytes(f.begin() + 4, f.end());
}

struct Frame {
  bool s;
  UINT8 type;  // S-frame function
  UINT8 tx_seq, req_seq;
  UINT16 sar;
  bool p, f;
  UINT16 len;
};

std::vector<Frame> SentFrames(UINT16 peer_cid) {
  std::vector<Frame> out;
  for (const Bytes& b : TakeSent()) {
    if (b.size() < 10 || Le16(b, 6) != peer_cid) continue;
    UINT16 ctrl = Le16(b, 8);
    out.push_back({(ctrl & 1) != 0, (UINT8)((ctrl >> 2) & 3), (UINT8)((ctrl >> 1) & 0x3F),
                   (UINT8)((ctrl >> 8) & 0x3F), (UINT16)(ctrl & 0xC000), (ctrl & 0x10) != 0,
                   (ctrl & 0x80) != 0, Le16(b, 4)});
  }
  return out;
}

TEST(L2capErtm, SduIsSegmentedByTheTransmitMps) {
  OnL2cap([] {
    UINT16 cid = OpenErtm(400);
    ASSERT_EQ(CST_OPEN, l2cu_find_ccb_by_cid(nullptr, cid)->chnl_state);
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu(Bytes(1000, 0x5A))));
    auto f = SentFrames(kPeerCid);
    ASSERT_EQ(3u, f.size());
    EXPECT_EQ(L2CAP_FCR_START_SDU, f[0].sar);
    EXPECT_EQ(2 + 2 + 400 + 2, f[0].len);
    EXPECT_EQ(L2CAP_FCR_CONT_SDU, f[1].sar);
    EXPECT_EQ(2 + 400 + 2, f[1].len);
    EXPECT_EQ(L2CAP_FCR_END_SDU, f[2].sar);
    EXPECT_EQ(2 + 200 + 2, f[2].len);
    for (UINT8 i = 0; i < 3; i++) EXPECT_EQ(i, f[i].tx_seq);
    // An acknowledgement of more than was sent ends the channel.
    RxFrame(kHandle, cid, SFrame(cid, L2CAP_FCR_SUP_RR, 5));
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(nullptr, cid));
  });
}

// The transmit MPS is rounded down to controller packets (986 for a peer's
// 1000 on single-slot packets); an SDU the peer's MPS holds still goes
// whole instead of 986 + 14, and a longer one is cut at the rounded MPS.
TEST(L2capErtm, SduUpToThePeersMpsGoesWhole) {
  OnL2cap([] {
    UINT16 cid = OpenErtm(1000);
    tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
    c->tx_mps = 986;
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu(Bytes(1000, 0x5A))));
    auto f = SentFrames(kPeerCid);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(L2CAP_FCR_UNSEG_SDU, f[0].sar);
    EXPECT_EQ(2 + 1000 + 2, f[0].len);
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu(Bytes(1100, 0x5B))));
    f = SentFrames(kPeerCid);
    ASSERT_EQ(2u, f.size());
    EXPECT_EQ(L2CAP_FCR_START_SDU, f[0].sar);
    EXPECT_EQ(2 + 2 + 986 + 2, f[0].len);
    EXPECT_EQ(L2CAP_FCR_END_SDU, f[1].sar);
    EXPECT_EQ(2 + 114 + 2, f[1].len);
  });
}

TEST(L2capErtm, ReceiveLossesAndRecovery) {
  struct Step {
    UINT8 tx_seq;
    bool corrupt;
  };
  struct {
    const char* what;
    std::vector<Step> steps;
    std::vector<UINT8> delivered;  // first payload byte of each delivered SDU
    int want_type;                 // S-frame expected among the answers, -1 none
    UINT8 want_req_seq;
  } rows[] = {
      {"in order", {{0, false}, {1, false}, {2, false}}, {0, 1, 2}, -1, 0},
      {"one lost, then resent",
       {{0, false}, {2, false}, {3, false}, {1, false}},
       {0, 1, 2, 3},
       L2CAP_FCR_SUP_SREJ,
       1},
      {"two lost", {{0, false}, {3, false}}, {0}, L2CAP_FCR_SUP_REJ, 1},
      {"corrupted frame dropped", {{0, true}, {1, false}}, {}, L2CAP_FCR_SUP_SREJ, 0},
      {"duplicate dropped", {{0, false}, {0, false}, {1, false}}, {0, 1}, -1, 0},
  };
  for (auto& r : rows) {
    OnL2cap([&] {
      UINT16 cid = OpenErtm();
      TakeSent();
      std::vector<Frame> answers;
      for (const Step& s : r.steps) {
        RxFrame(kHandle, cid, IFrame(cid, s.tx_seq, 0, {s.tx_seq, 0xEE}, s.corrupt));
        auto f = SentFrames(kPeerCid);
        answers.insert(answers.end(), f.begin(), f.end());
      }
      std::vector<UINT8> got;
      for (auto& d : Up().data) got.push_back(d[0]);
      EXPECT_EQ(r.delivered, got) << r.what;
      bool seen = false;
      for (auto& a : answers)
        if (a.s && a.type == r.want_type && a.req_seq == r.want_req_seq) seen = true;
      if (r.want_type >= 0) {
        EXPECT_TRUE(seen) << r.what;
      } else {
        for (auto& a : answers) {
          EXPECT_FALSE(a.s && (a.type == L2CAP_FCR_SUP_REJ || a.type == L2CAP_FCR_SUP_SREJ))
              << r.what;
        }
      }
    });
  }
}

TEST(L2capErtm, HeldAcknowledgementsAndTheAckTimer) {
  OnL2cap([] {
    UINT16 cid = OpenErtm();
    TakeSent();
    RxFrame(kHandle, cid, IFrame(cid, 0, 0, {1}));
    RxFrame(kHandle, cid, IFrame(cid, 1, 0, {2}));
    EXPECT_TRUE(SentFrames(kPeerCid).empty());
    RxFrame(kHandle, cid, IFrame(cid, 2, 0, {3}));
    auto f = SentFrames(kPeerCid);
    ASSERT_EQ(1u, f.size());
    EXPECT_TRUE(f[0].s);
    EXPECT_EQ(L2CAP_FCR_SUP_RR, f[0].type);
    EXPECT_EQ(3, f[0].req_seq);
    RxFrame(kHandle, cid, IFrame(cid, 3, 0, {4}));
    for (int i = 0; i < L2CAP_FCR_ACK_TOUT_TICKS; i++) btu_handle_events(TIMER_2_EVT_MASK);
    f = SentFrames(kPeerCid);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(4, f[0].req_seq);
  });
}

TEST(L2capErtm, BusyReceiverAndPollAnswers) {
  OnL2cap([] {
    UINT16 cid = OpenErtm();
    TakeSent();
    EXPECT_TRUE(L2CA_FlowControl(cid, FALSE));
    auto f = SentFrames(kPeerCid);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(L2CAP_FCR_SUP_RNR, f[0].type);
    RxFrame(kHandle, cid, SFrame(cid, L2CAP_FCR_SUP_RR, 0, L2CAP_FCR_P_BIT));
    f = SentFrames(kPeerCid);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(L2CAP_FCR_SUP_RNR, f[0].type);
    EXPECT_TRUE(f[0].f);
    EXPECT_TRUE(L2CA_FlowControl(cid, TRUE));
    f = SentFrames(kPeerCid);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(L2CAP_FCR_SUP_RR, f[0].type);
    EXPECT_TRUE(f[0].p);
    // While waiting for F=1 an I-frame without it is discarded.
    RxFrame(kHandle, cid, IFrame(cid, 0, 0, {9}));
    EXPECT_TRUE(Up().data.empty());
  });
}

TEST(L2capErtm, RetriesEndAtMaxTransmit) {
  OnL2cap([] {
    UINT16 cid = OpenErtm();
    L2CA_DataWrite(cid, Sdu({1, 2, 3}));
    auto f = SentFrames(kPeerCid);
    ASSERT_EQ(1u, f.size());
    int polls = 0;
    bool closed = false;
    for (int t = 0; t < 20000 && !closed; t++) {
      btu_handle_events(TIMER_2_EVT_MASK);
      for (auto& x : SentFrames(kPeerCid)) polls += x.s && x.p;
      closed = l2cu_find_ccb_by_cid(nullptr, cid) == nullptr;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(kMaxTx, polls);
    ASSERT_EQ(1u, Up().disc_inds.size());
  });
}

TEST(L2capErtm, RejectResendsEverythingUnacknowledged) {
  OnL2cap([] {
    UINT16 cid = OpenErtm();
    for (int i = 0; i < 3; i++) L2CA_DataWrite(cid, Sdu({(UINT8)i}));
    EXPECT_EQ(3u, SentFrames(kPeerCid).size());
    RxFrame(kHandle, cid, SFrame(cid, L2CAP_FCR_SUP_REJ, 1));
    auto f = SentFrames(kPeerCid);
    ASSERT_EQ(2u, f.size());
    EXPECT_EQ(1, f[0].tx_seq);
    EXPECT_EQ(2, f[1].tx_seq);
    RxFrame(kHandle, cid, SFrame(cid, L2CAP_FCR_SUP_SREJ, 2, 0));
    f = SentFrames(kPeerCid);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(2, f[0].tx_seq);
  });
}

// Both sides lose frames and then the SREJ that asks for ours is lost too:
// our retransmission time-out still polls (an SREJ of our own outstanding
// must not silence it, or each side waits for the other for ever), and the
// peer's final answer brings our unacknowledged frame again.
TEST(L2capErtm, TimeoutPollsWhileOurSrejIsOutstanding) {
  OnL2cap([] {
    UINT16 cid = OpenErtm();
    L2CA_DataWrite(cid, Sdu({7}));
    ASSERT_EQ(1u, SentFrames(kPeerCid).size());
    RxFrame(kHandle, cid, IFrame(cid, 0, 0, {0}));
    RxFrame(kHandle, cid, IFrame(cid, 2, 0, {2}));  // 1 lost: we ask for it
    auto f = SentFrames(kPeerCid);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(L2CAP_FCR_SUP_SREJ, f.back().type);
    std::vector<Frame> polls;
    for (int t = 0; t < 300 && polls.empty(); t++) {
      btu_handle_events(TIMER_2_EVT_MASK);
      for (auto& x : SentFrames(kPeerCid))
        if (x.s && x.p) polls.push_back(x);
    }
    ASSERT_EQ(1u, polls.size());
    EXPECT_EQ(1, polls[0].req_seq);  // still the frame we miss
    RxFrame(kHandle, cid, SFrame(cid, L2CAP_FCR_SUP_RR, 0, L2CAP_FCR_F_BIT));
    f = SentFrames(kPeerCid);
    ASSERT_EQ(1u, f.size());
    EXPECT_FALSE(f[0].s);
    EXPECT_EQ(0, f[0].tx_seq);
  });
}

// ---- Enhanced retransmission on an AMP logical link ----

constexpr UINT8 kAmp = 1;
constexpr UINT16 kLl = 7;

BOOLEAN AmpBestEffort(UINT16, tHCI_EXT_FLOW_SPEC* p) {
  memset(p, 0, sizeof(*p));
  p->stype = 1;
  return TRUE;
}

// Frames of the peer's channel sent on the AMP, each with the logical
// link's whole-frame ACL header.
std::vector<Frame> AmpFrames() {
  std::vector<Frame> out;
  for (const Bytes& b : AmpSent()) {
    EXPECT_EQ(0x3000 | kLl, Le16(b, 0));
    EXPECT_EQ(b.size() - 4, Le16(b, 2));
    if (b.size() < 10 || Le16(b, 6) != kPeerCid) continue;
    UINT16 ctrl = Le16(b, 8);
    out.push_back({(ctrl & 1) != 0, (UINT8)((ctrl >> 2) & 3), (UINT8)((ctrl >> 1) & 0x3F),
                   (UINT8)((ctrl >> 8) & 0x3F), (UINT16)(ctrl & 0xC000), (ctrl & 0x10) != 0,
                   (ctrl & 0x80) != 0, Le16(b, 4)});
  }
  AmpSent().clear();
  return out;
}

TEST(L2capErtmOnAmp, FramesGoOutOnTheLogicalLinkWithinThePeersWindow) {
  OnL2cap([] {
    UINT16 cid = OpenErtm();
    TakeSent();
    tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
    l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb = AmpBestEffort;
    L2CA_AmpAddLc(kAmp);
    const UINT8 blk[7] = {0, 0xD4, 0x05, 0xCC, 0x05, 20, 0};  // 1492, 1484, 20 blocks
    l2c_amp_process_read_data_block_size_complete(kAmp, blk);
    ASSERT_TRUE(L2CA_AmpAssignment(cid, kAmp, kLl));
    c->peer_cfg.fcr.tx_win_sz = 2;

    for (UINT8 i = 0; i < 3; i++)
      ASSERT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu(Bytes(30, i))));
    // The peer's window holds two; nothing goes to the BR/EDR link.
    auto f = AmpFrames();
    ASSERT_EQ(2u, f.size());
    EXPECT_FALSE(f[0].s);
    EXPECT_EQ(1, f[1].tx_seq);
    EXPECT_TRUE(SentFrames(kPeerCid).empty());

    // The peer's acknowledgement, over the AMP, lets the third out there.
    RxFrame(kLl, cid, SFrame(cid, L2CAP_FCR_SUP_RR, 2), 0, kAmp);
    f = AmpFrames();
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(2, f[0].tx_seq);

    // The poll of a retransmission time-out goes on the logical link too.
    l2c_fcr_proc_tout(c);
    f = AmpFrames();
    ASSERT_EQ(1u, f.size());
    EXPECT_TRUE(f[0].s && f[0].p);
    EXPECT_EQ(L2CAP_FCR_SUP_RR, f[0].type);
    EXPECT_TRUE(SentFrames(kPeerCid).empty());

    // A REJ resends what is unacknowledged on the AMP.
    RxFrame(kLl, cid, SFrame(cid, L2CAP_FCR_SUP_REJ, 2, 0x80), 0, kAmp);
    f = AmpFrames();
    ASSERT_FALSE(f.empty());
    EXPECT_FALSE(f[0].s);
    EXPECT_EQ(2, f[0].tx_seq);

    // Signalling has no place on a logical link.
    RxFrame(kLl, 1, SigCmd(0x0A, 5, {2, 0}), 0, kAmp);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(AmpSent().empty());
  });
}

void CompletedBlocks(UINT16 total, UINT16 blocks) {
  const UINT8 ev[9] = {(UINT8)total,  (UINT8)(total >> 8), 1, (UINT8)kLl, 0, 1, 0,
                       (UINT8)blocks, (UINT8)(blocks >> 8)};
  l2c_amp_process_num_compl_data_blocks_evt(kAmp, ev, sizeof ev);
}

TEST(L2capErtmOnAmp, ResentFrameWaitsForTheBlocksItNeeds) {
  OnL2cap([] {
    UINT16 cid = OpenErtm();
    TakeSent();
    l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb = AmpBestEffort;
    L2CA_AmpAddLc(kAmp);
    const UINT8 blk[7] = {0, 0xD4, 0x05, 100, 0, 4, 0};  // 1492, 100, 4 blocks
    l2c_amp_process_read_data_block_size_complete(kAmp, blk);
    ASSERT_TRUE(L2CA_AmpAssignment(cid, kAmp, kLl));
    ASSERT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu(Bytes(300, 9))));
    ASSERT_EQ(1u, AmpFrames().size());
    EXPECT_EQ(4, l2cb.amp_lc.blks_in_flight);  // 312 bytes in 100-byte blocks
    CompletedBlocks(4, 2);
    // Two blocks free are too few for the frame again.
    RxFrame(kLl, cid, SFrame(cid, L2CAP_FCR_SUP_REJ, 0), 0, kAmp);
    EXPECT_TRUE(AmpFrames().empty());
    EXPECT_EQ(2, l2cb.amp_lc.blks_in_flight);
    CompletedBlocks(4, 2);
    auto f = AmpFrames();
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(0, f[0].tx_seq);
    EXPECT_EQ(4, l2cb.amp_lc.blks_in_flight);
  });
}

// A segment is cut to what the free blocks hold: of 400 bytes, 12 go to the
// headers, the SDU length and the FCS.
TEST(L2capErtmOnAmp, SegmentsAreCutToTheFreeBlocks) {
  OnL2cap([] {
    UINT16 cid = OpenErtm();
    TakeSent();
    l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb = AmpBestEffort;
    L2CA_AmpAddLc(kAmp);
    const UINT8 blk[7] = {0, 0xD4, 0x05, 100, 0, 4, 0};  // 1492, 100, 4 blocks
    l2c_amp_process_read_data_block_size_complete(kAmp, blk);
    ASSERT_TRUE(L2CA_AmpAssignment(cid, kAmp, kLl));
    ASSERT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu(Bytes(1000, 9))));
    auto f = AmpFrames();
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(L2CAP_FCR_START_SDU, f[0].sar);
    EXPECT_EQ(394, f[0].len);
    EXPECT_EQ(4, l2cb.amp_lc.blks_in_flight);
    CompletedBlocks(4, 4);
    f = AmpFrames();
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(L2CAP_FCR_CONT_SDU, f[0].sar);
    EXPECT_EQ(392, f[0].len);
  });
}

}  // namespace

// With the high-speed manager registered, a peer's move request is refused
// on the air and the channel stays in service: data written during or after
// the refusal goes out, and the peer's confirmation is answered.
TEST(L2capMove, MoveRequestIsRefusedAndTheChannelStaysOpen) {
  for (UINT8 mode : {L2CAP_FCR_BASIC_MODE, L2CAP_FCR_ERTM_MODE}) {
    OnL2cap([mode] {
      amp_init();
      UINT16 cid;
      if (mode == L2CAP_FCR_ERTM_MODE) {
        cid = OpenErtm();
      } else {
        cid = PeerConnects();
        Configure(cid, {}, {}, {});
      }
      tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
      ASSERT_EQ(CST_OPEN, c->chnl_state);
      if (mode == L2CAP_FCR_ERTM_MODE) {
        // One frame outstanding: its retransmission timer must run again.
        ASSERT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu(Bytes(10, 1))));
        TakeSent();
      }
      Bytes req;
      Put16(req, kPeerCid);
      req.push_back(1);  // a high-speed controller
      RxSig(kHandle, 0x0E, 0x44, req);
      auto cmds = TakeCmds();
      ASSERT_EQ(1u, cmds.size()) << (int)mode;
      EXPECT_EQ(0x0F, cmds[0].code);
      EXPECT_EQ(0x44, cmds[0].id);
      Bytes want;
      Put16(want, kPeerCid);
      Put16(want, 4);  // the channel manager does not know a channel L2CAP serves alone
      EXPECT_EQ(want, cmds[0].data);
      EXPECT_EQ(CST_OPEN, c->chnl_state);
      EXPECT_FALSE(c->timer_entry.in_use);
      if (mode == L2CAP_FCR_ERTM_MODE) {
        EXPECT_TRUE(c->fcrb.mon_retrans_timer.in_use);
      }

      EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, Sdu(Bytes(20, 2))));
      auto sent = TakeSent();
      ASSERT_EQ(1u, sent.size());
      EXPECT_EQ(kPeerCid, Le16(sent[0], 6));

      Bytes cfm;
      Put16(cfm, kPeerCid);
      Put16(cfm, 1);  // unconfirmed
      RxSig(kHandle, 0x10, 0x45, cfm);
      cmds = TakeCmds();
      ASSERT_EQ(1u, cmds.size());
      EXPECT_EQ(0x11, cmds[0].code);
      EXPECT_EQ(0x45, cmds[0].id);
      EXPECT_EQ(CST_OPEN, c->chnl_state);
    });
  }
}
