// L2CAP over the AMP controller: reserved CIDs, logical links and their
// data-block quotas.
#include <gtest/gtest.h>

#include "l2c_test_env.h"

using l2ctest::LinkUp;
using l2ctest::OnL2cap;

namespace {

constexpr UINT8 kAmp = 1;

BOOLEAN BestEffort(UINT16, tHCI_EXT_FLOW_SPEC* p) {
  memset(p, 0, sizeof(*p));
  p->stype = 1;
  return TRUE;
}

// Read_Data_Block_Size answer: status, max ACL length, block length, blocks.
void BlockSize(UINT16 max_acl, UINT16 blk, UINT16 total) {
  const UINT8 p[7] = {0,
                      (UINT8)max_acl,
                      (UINT8)(max_acl >> 8),
                      (UINT8)blk,
                      (UINT8)(blk >> 8),
                      (UINT8)total,
                      (UINT8)(total >> 8)};
  l2c_amp_process_read_data_block_size_complete(kAmp, p);
}

tL2C_CCB* AmpChannel(tL2C_LCB* l, UINT8 rate, UINT16 mps, UINT16 ll_handle) {
  tL2C_CCB* c = l2cu_allocate_ccb(l, 0);
  c->tx_data_rate = rate;
  c->peer_cfg.fcr.mps = mps;
  EXPECT_TRUE(L2CA_AmpAssignment(c->local_cid, kAmp, ll_handle));
  return c;
}

TEST(L2cAmpTest, BlockSizeOf1500IsUsedAs1484AndLongPacketsAreCapped) {
  OnL2cap([] {
    L2CA_AmpAddLc(kAmp);
    // A logical link assigned before the block size is known gets its
    // quota with it.
    tL2C_LCB* l = LinkUp(0x0042);
    l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb = BestEffort;
    tL2C_CCB* c = AmpChannel(l, 1, 1000, 2);
    EXPECT_EQ(l2c_amp_find_llcb_by_ll_handle(kAmp, 2)->block_quota, 0);
    BlockSize(1800, 1500, 20);
    EXPECT_EQ(l2cb.amp_lc.blk_len, 1484);
    EXPECT_EQ(l2cb.amp_lc.max_acl_len, 1691);
    EXPECT_TRUE(l2cb.amp_lc.blk_size_valid);
    EXPECT_EQ(l2c_amp_find_llcb_by_ll_handle(kAmp, 2)->block_quota, 20);
    l2cu_release_ccb(c);
    BlockSize(1500, 200, 20);
    EXPECT_EQ(l2cb.amp_lc.max_acl_len, 1484);
  });
}

TEST(L2cAmpTest, BestEffortLinksShareTheBlocksLeftByWeight) {
  OnL2cap([] {
    tL2C_LCB* l = LinkUp(0x0042);
    ASSERT_NE(l, nullptr);
    l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb = BestEffort;
    L2CA_AmpAddLc(kAmp);
    BlockSize(1492, 1484, 11);
    // Peer MPS 1000 in 1484-byte blocks: one block per PDU each, so 9 left.
    tL2C_CCB* a = AmpChannel(l, 2, 1000, 5);
    tL2C_CCB* b = AmpChannel(l, 1, 1000, 6);
    tL2C_LLCB* la = l2c_amp_find_llcb_by_ll_handle(kAmp, 5);
    tL2C_LLCB* lb = l2c_amp_find_llcb_by_ll_handle(kAmp, 6);
    ASSERT_TRUE(la && lb);
    EXPECT_EQ(la->block_quota, 1 + 6);
    EXPECT_EQ(lb->block_quota, 1 + 3);
    EXPECT_EQ(a->p_llcb, la);
    // Back to BR/EDR: the emptied logical link goes, the other gets it all.
    EXPECT_TRUE(L2CA_AmpAssignment(a->local_cid, 0, 0));
    EXPECT_EQ(a->p_llcb, nullptr);
    EXPECT_EQ(a->p_lcb, l);
    EXPECT_EQ(l2c_amp_find_llcb_by_ll_handle(kAmp, 5), nullptr);
    EXPECT_EQ(lb->block_quota, 11);
    // A new data rate shares the blocks anew.
    a = AmpChannel(l, 2, 1000, 5);
    ASSERT_TRUE(L2CA_SetChnlDataRate(b->local_cid, 2, 1));
    EXPECT_EQ(l2c_amp_find_llcb_by_ll_handle(kAmp, 6)->block_quota, 1 + 5);
    EXPECT_TRUE(L2CA_AmpAssignment(a->local_cid, 0, 0));
    l2cu_release_ccb(b);
    EXPECT_EQ(l2c_amp_find_llcb_by_ll_handle(kAmp, 6), nullptr);
    l2cu_release_ccb(a);
  });
}

TEST(L2cAmpTest, CompletedBlocksOfAnUnknownHandleGoToHandleZero) {
  OnL2cap([] {
    tL2C_LCB* l = LinkUp(0x0042);
    l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb = BestEffort;
    L2CA_AmpAddLc(kAmp);
    BlockSize(1492, 1484, 11);
    tL2C_CCB* c = AmpChannel(l, 1, 1000, 0);
    tL2C_LLCB* ll = l2c_amp_find_llcb_by_ll_handle(kAmp, 0);
    ASSERT_NE(ll, nullptr);
    ll->blks_unacked = 3;
    l2cb.amp_lc.blks_in_flight = 3;
    // total 11, one entry: handle 9, 1 packet, 2 blocks.
    const UINT8 ev[9] = {11, 0, 1, 9, 0, 1, 0, 2, 0};
    l2c_amp_process_num_compl_data_blocks_evt(kAmp, ev, sizeof ev);
    EXPECT_EQ(ll->blks_unacked, 1);
    EXPECT_EQ(l2cb.amp_lc.blks_in_flight, 1);
    // A report of no blocks at all stops sending until the next block size.
    const UINT8 none[3] = {0, 0, 0};
    l2c_amp_process_num_compl_data_blocks_evt(kAmp, none, sizeof none);
    EXPECT_TRUE(l2cb.amp_lc.suspended);
    BlockSize(1492, 1484, 11);
    EXPECT_FALSE(l2cb.amp_lc.suspended);
    l2cu_release_ccb(c);
  });
}

TEST(L2cAmpTest, ReservedCidIsKeptUntilGivenBackAndJoinsTheLinkOnCreate) {
  OnL2cap([] {
    tL2CAP_ERTM_SETUP mode = {3, 0x19, 0xFF, 0xFF, 0xFF, 0xFF};
    UINT16 cid = L2CA_ReserveCID(&mode);
    ASSERT_NE(cid, 0);
    tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->p_lcb, nullptr);
    tL2CAP_ERTM_SETUP out = {};
    L2CA_UnreserveCID(cid, &out);
    EXPECT_EQ(out.allowed_modes, 0x19);
    EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, cid), nullptr);

    tL2C_LCB* l = LinkUp(0x0042);
    static tL2CAP_APPL_INFO reg = {};
    reg.pL2CA_ConnectCfm_Cb = l2ctest::UpConnCfm;
    reg.pL2CA_ConfigInd_Cb = l2ctest::UpCfgInd;
    reg.pL2CA_ConfigCfm_Cb = l2ctest::UpCfgCfm;
    reg.pL2CA_DisconnectInd_Cb = l2ctest::UpDiscInd;
    reg.pL2CA_DataInd_Cb = l2ctest::UpData;
    const UINT16 psm = L2CA_Register(l2ctest::kPsm, &reg);
    ASSERT_NE(psm, 0);
    BTM_SetSecurityLevel(TRUE, "amp test", 0, BTM_SEC_NONE, psm, 0, 0);
    cid = L2CA_ReserveCID(nullptr);
    EXPECT_EQ(L2CA_AmpCreateChannel(psm, l2ctest::Peer(), 0, cid, nullptr), cid);
    c = l2cu_find_ccb_by_cid(nullptr, cid);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->p_lcb, l);
    // Attached to a link, it is no longer given back.
    L2CA_UnreserveCID(cid, nullptr);
    EXPECT_NE(l2cu_find_ccb_by_cid(nullptr, cid), nullptr);
    // The peer has no A2MP channel: no channel on its AMP.
    EXPECT_EQ(L2CA_AmpCreateChannel(psm, l2ctest::Peer(), 1, 0, nullptr), 0);
  });
}

TEST(L2cAmpTest, ChannelDataGoesOutInDataBlocksWithinTheQuota) {
  OnL2cap([] {
    tL2C_LCB* l = LinkUp(0x0042);
    L2CA_AmpAddLc(kAmp);
    BlockSize(1492, 100, 4);
    tL2C_CCB* c = l2cu_allocate_ccb(l, 0);
    c->chnl_state = CST_OPEN;
    c->remote_cid = 0x0050;
    ASSERT_TRUE(L2CA_AmpAssignment(c->local_cid, kAmp, 9));
    tL2C_LLCB* ll = l2c_amp_find_llcb_by_ll_handle(kAmp, 9);
    ASSERT_NE(ll, nullptr);
    // No flow spec: no quota, the frame waits.
    l2c_enqueue_peer_data(c, l2ctest::Sdu(l2ctest::Bytes(150, 0x11)));
    EXPECT_EQ(c->xmit_hold_q.count, 1);
    // 150 bytes with L2CAP and ACL headers need 2 blocks of 100.
    ll->block_quota = 2;
    BT_HDR* p = l2c_amp_get_next_buffer_to_send(ll, 1000);
    ASSERT_NE(p, nullptr);
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    EXPECT_EQ(d[0] | d[1] << 8, 0x3009);  // handle 9, whole frame
    EXPECT_EQ(d[2] | d[3] << 8, 154);
    EXPECT_EQ(p->len, 158);
    GKI_freebuf(p);
    l2c_enqueue_peer_data(c, l2ctest::Sdu(l2ctest::Bytes(150, 0x22)));
    EXPECT_EQ(ll->blks_unacked, 2);
    EXPECT_EQ(l2cb.amp_lc.blks_in_flight, 2);
    EXPECT_EQ(c->xmit_hold_q.count, 0);
    // Going down, a frame still held waits on the logical link, not on BR/EDR.
    l2c_enqueue_peer_data(c, l2ctest::Sdu(l2ctest::Bytes(150, 0x33)));
    l2ctest::TakeSent();
    l2cu_send_peer_disc_req(c);
    for (const l2ctest::Bytes& b : l2ctest::TakeSent()) EXPECT_NE(l2ctest::Le16(b, 6), 0x0050);
    EXPECT_EQ(ll->xmit_q.count, 1);
    // Flushing finds it there.
    EXPECT_EQ(L2CA_FlushChannel(c->local_cid, 0), 1);
    EXPECT_EQ(L2CA_FlushChannel(c->local_cid, 1), 0);
    EXPECT_EQ(ll->xmit_q.count, 0);
    l2cu_release_ccb(c);
  });
}

int g_tx_complete_sdus;
void CountTxComplete(UINT16, UINT16 n) {
  g_tx_complete_sdus += n;
}

TEST(L2cAmpTest, StreamingSduIsCompleteWhenItsLastSegmentGoes) {
  OnL2cap([] {
    tL2C_LCB* l = LinkUp(0x0042);
    l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb = BestEffort;
    L2CA_AmpAddLc(kAmp);
    BlockSize(1492, 1484, 11);
    static tL2CAP_APPL_INFO reg = l2ctest::UpCbs();
    reg.pL2CA_TxComplete_Cb = CountTxComplete;
    const UINT16 psm = L2CA_Register(l2ctest::kPsm, &reg);
    tL2C_CCB* c = AmpChannel(l, 1, 1000, 4);
    c->p_rcb = l2cu_find_rcb_by_psm(psm);
    c->chnl_state = CST_OPEN;
    c->remote_cid = 0x0050;
    c->peer_cfg.fcr.mode = L2CAP_FCR_STREAM_MODE;
    c->tx_mps = 1000;
    g_tx_complete_sdus = 0;
    l2c_enqueue_peer_data(c, l2ctest::Sdu(l2ctest::Bytes(2500, 0x33)));
    EXPECT_EQ(l2ctest::AmpSent().size(), 3u);
    EXPECT_EQ(g_tx_complete_sdus, 1);
    l2c_enqueue_peer_data(c, l2ctest::Sdu(l2ctest::Bytes(100, 0x44)));
    EXPECT_EQ(g_tx_complete_sdus, 2);
    l2cu_release_ccb(c);
  });
}

TEST(L2cAmpTest, ChannelOnALogicalLinkIsFoundByThePeersCidAndGoesWithTheLink) {
  OnL2cap([] {
    tL2C_LCB* l = LinkUp(0x0042);
    l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb = BestEffort;
    L2CA_AmpAddLc(kAmp);
    BlockSize(1492, 1484, 11);
    tL2C_CCB* c = AmpChannel(l, 1, 1000, 4);
    c->remote_cid = 0x0051;
    EXPECT_EQ(l2cu_find_ccb_by_remote_cid(l, 0x0051), c);
    // A new priority reorders the logical link's list; the link's stays apart.
    tL2C_CCB* d = AmpChannel(l, 1, 1000, 4);
    tL2C_CCB* e = l2cu_allocate_ccb(l, 0);
    ASSERT_TRUE(L2CA_SetTxPriority(d->local_cid, L2CAP_CHNL_PRIORITY_HIGH));
    tL2C_LLCB* ll = l2c_amp_find_llcb_by_ll_handle(kAmp, 4);
    EXPECT_EQ(ll->p_first_ccb, d);
    EXPECT_EQ(d->p_next_ccb, c);
    EXPECT_EQ(ll->p_last_ccb, c);
    EXPECT_EQ(l->p_first_ccb, e);
    EXPECT_EQ(l->p_last_ccb, e);
    EXPECT_EQ(l->rr_serv[L2CAP_CHNL_PRIORITY_HIGH].num_ccb, 0);
    l2cu_release_lcb(l);
    EXPECT_EQ(l2c_amp_find_llcb_by_ll_handle(kAmp, 4), nullptr);
    EXPECT_FALSE(c->in_use);
  });
}

UINT16 g_create_ind_cid;
void CreateInd(BD_ADDR, UINT16 lcid, UINT16, UINT8 id, UINT8) {
  g_create_ind_cid = lcid;
  l2ctest::Up().ind_id = id;
}

// Retransmission and monitor time-outs of the FCR option among the options.
std::pair<UINT16, UINT16> FcrTimeouts(const l2ctest::Bytes& o) {
  for (size_t at = 0; at + 2 <= o.size(); at += 2u + o[at + 1])
    if (o[at] == 4 && at + 11 <= o.size())
      return {l2ctest::Le16(o, at + 5), l2ctest::Le16(o, at + 7)};
  ADD_FAILURE() << "no FCR option";
  return {};
}

// A channel the peer creates on its AMP is configured for the AMP before its
// logical link exists; back on BR/EDR it takes BR/EDR's time-outs.
// A move this side refused is open again at once; the peer's confirmation
// still reaches the AMP manager, which waits for it.
UINT16 g_cfm_cid, g_cfm_result;
void MoveRspCfm(UINT16 cid, UINT16 result, BOOLEAN is_rsp) {
  if (is_rsp) return;
  g_cfm_cid = cid;
  g_cfm_result = result;
}

TEST(L2cAmpTest, ConfirmationOfARefusedMoveReachesTheManager) {
  OnL2cap([] {
    tL2C_LCB* l = LinkUp(0x0042);
    tL2C_CCB* c = l2cu_allocate_ccb(l, 0);
    c->chnl_state = CST_OPEN;
    l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb = MoveRspCfm;
    g_cfm_cid = 0;
    UINT16 unconfirmed = 1;
    l2c_csm_execute(c, L2CEVT_AMP_MOVE_CFM, &unconfirmed);
    EXPECT_EQ(c->local_cid, g_cfm_cid);
    EXPECT_EQ(1, g_cfm_result);
    EXPECT_EQ(CST_OPEN, c->chnl_state);
    l2cu_release_ccb(c);
  });
}

tL2C_CCB* OpenChannel() {
  tL2C_CCB* c = l2cu_allocate_ccb(LinkUp(0x0042), 0);
  c->chnl_state = CST_OPEN;
  return c;
}

// A move stops the channel's retransmission timer on the quick list it
// runs on; the stack's other timers are left as they were.
TEST(L2cAmpTest, MoveStopsTheRetransmissionTimerOnItsOwnList) {
  OnL2cap([] {
    tL2C_CCB* c = OpenChannel();
    c->peer_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
    c->peer_cfg.fcr.mon_tout = c->peer_cfg.fcr.rtrans_tout = 1000;
    l2c_fcr_start_timer(c);
    ASSERT_TRUE(c->fcrb.mon_retrans_timer.in_use);
    TIMER_LIST_ENT other = {};
    btu_start_timer(&other, BTU_TTYPE_L2CAP_CHNL, 30);
    EXPECT_TRUE(L2CA_AmpMoveChannel(c->local_cid, kAmp));
    EXPECT_FALSE(c->fcrb.mon_retrans_timer.in_use);
    EXPECT_EQ(nullptr, btu_cb.quick_timer_queue.p_first);
    EXPECT_TRUE(other.in_use);
    btu_stop_timer(&other);
    l2cu_release_ccb(c);
  });
}

// Both sides asked for a move; this side won and answers the peer's with a
// collision: its own move goes on and the peer's answer to it still counts.
TEST(L2cAmpTest, CollisionAnswerKeepsThisSidesMove) {
  OnL2cap([] {
    tL2C_CCB* c = OpenChannel();
    ASSERT_TRUE(L2CA_AmpMoveChannel(c->local_cid, kAmp));
    EXPECT_TRUE(L2CA_AmpMoveChanRsp(c->local_cid, 5));
    EXPECT_EQ(CST_AMP_MOVING, c->chnl_state);
    EXPECT_TRUE(c->timer_entry.in_use);
    EXPECT_TRUE(L2CA_AmpMoveChanRsp(c->local_cid, 2));  // a plain refusal ends it
    EXPECT_EQ(CST_OPEN, c->chnl_state);
    l2cu_release_ccb(c);
  });
}

TEST(L2cAmpTest, ErtmTimeoutsFollowTheControllerOfTheChannel) {
  OnL2cap([] {
    using namespace l2ctest;
    Up() = Upper();
    static tL2CAP_APPL_INFO cbs = UpCbs();
    L2CA_Register(kPsm, &cbs);
    LinkUp(kHandle);
    l2cb.amp_cbacks.pL2CA_AmpCreateInd_Cb = CreateInd;
    l2cb.amp_registered = TRUE;
    l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb = BestEffort;
    g_create_ind_cid = 0;
    Bytes req;
    Put16(req, kPsm);
    Put16(req, kPeerCid);
    req.push_back(kAmp);
    RxSig(kHandle, 0x0C, 0x31, req);
    const UINT16 cid = g_create_ind_cid;
    ASSERT_NE(cid, 0);
    tL2CAP_ERTM_INFO e = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, 3, 3, 3, 3};
    ASSERT_TRUE(L2CA_ErtmConnectRsp((UINT8*)Peer(), Up().ind_id, cid, 0, 0, &e));
    auto c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0D, c[0].code);

    tL2CAP_CFG_INFO ours = {};
    ours.fcr_present = TRUE;
    ours.fcr = {L2CAP_FCR_ERTM_MODE, 10, 3, 0, 0, 600};
    ASSERT_TRUE(L2CA_ConfigReq(cid, &ours));
    c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ((std::pair<UINT16, UINT16>{500, 500}),
              FcrTimeouts(Bytes(c[0].data.begin() + 4, c[0].data.end())));
    // The peer asks with time-outs 0: each is taken as 500, plus 500.
    Bytes creq;
    Put16(creq, cid);
    Put16(creq, 0);
    Bytes fcr = OptFcr(L2CAP_FCR_ERTM_MODE, 10, 3, 400);
    creq.insert(creq.end(), fcr.begin(), fcr.end());
    RxSig(kHandle, 0x04, 0x32, creq);
    c = TakeCmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x05, c[0].code);
    EXPECT_EQ((std::pair<UINT16, UINT16>{1000, 1000}),
              FcrTimeouts(Bytes(c[0].data.begin() + 6, c[0].data.end())));

    L2CA_AmpAddLc(kAmp);
    BlockSize(1492, 1484, 11);
    ASSERT_TRUE(L2CA_AmpAssignment(cid, kAmp, 3));
    ASSERT_TRUE(L2CA_AmpAssignment(cid, 0, 0));
    tL2C_CCB* ccb = l2cu_find_ccb_by_cid(nullptr, cid);
    l2c_fcr_adj_monitor_retran_timeout(ccb);
    EXPECT_EQ(2000, ccb->our_cfg.fcr.rtrans_tout);
    EXPECT_EQ(12000, ccb->our_cfg.fcr.mon_tout);
  });
}

}  // namespace
