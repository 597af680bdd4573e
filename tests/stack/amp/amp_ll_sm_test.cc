// The channel state machine on a scripted L2CAP: its state and event table
// with the actions it takes, the move handshake and the time-outs.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "amp_int.h"
#include "btm_neighbours.h"
#include "fake_l2cap.h"

namespace {

BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT16 kPsm = 0x1001;
constexpr UINT16 kCid = 0x40;
constexpr UINT8 kFreed = 0xFF;  // the block was released

std::vector<std::string> user_log;

struct User {
  static void ConnectInd(const BD_ADDR, UINT16, UINT16, UINT8) { user_log.push_back("conn_ind"); }
  static void ConnectCfm(UINT16, UINT16 r) { user_log.push_back("conn_cfm:" + std::to_string(r)); }
  static void ConfigInd(UINT16, tL2CAP_CONFIG_PARAMS*) { user_log.push_back("cfg_ind"); }
  static void ConfigCfm(UINT16, tL2CAP_CONFIG_PARAMS*) { user_log.push_back("cfg_cfm"); }
  static void DisconnectInd(UINT16, BOOLEAN ack) {
    user_log.push_back("disc_ind:" + std::to_string(ack));
  }
  static void DisconnectCfm(UINT16, UINT16 r) {
    user_log.push_back("disc_cfm:" + std::to_string(r));
  }
  static void DataInd(UINT16, BT_HDR* p) {
    user_log.push_back("up");
    GKI_freebuf(p);
  }
};

// Everything the machine did, in a fixed order.
std::string actions() {
  std::string s;
  auto add = [&](const std::string& a) { s += (s.empty() ? "" : " ") + a; };
  for (auto& u : user_log) add(u);
  for (auto& r : fake_l2cap.connect_rsps) add("conn_rsp:" + std::to_string(r.result));
  for (size_t i = 0; i < fake_l2cap.config_reqs.size(); i++) add("cfg_req");
  for (size_t i = 0; i < fake_l2cap.disc_reqs.size(); i++) add("disc_req");
  for (size_t i = 0; i < fake_l2cap.disc_rsps.size(); i++) add("disc_rsp");
  for (auto& m : fake_l2cap.move_reqs) add("move_req:" + std::to_string(m.second));
  for (auto& m : fake_l2cap.move_rsps) add("move_rsp:" + std::to_string(m.second));
  for (auto& m : fake_l2cap.move_cfms) add("move_cfm:" + std::to_string(m.second));
  for (auto& c : fake_l2cap.create_chan) add("create:" + std::to_string(c.second));
  for (size_t i = 0; i < fake_l2cap.unreserved.size(); i++) add("unreserve");
  for (size_t i = 0; i < fake_l2cap.removed_ll.size(); i++) add("remove_ll");
  for (size_t i = 0; i < fake_l2cap.tx[kCid].size(); i++) add("down");
  return s;
}

class AmpLlSm : public ::testing::Test {
 protected:
  tAMP_APPL_CBACKS cb{};
  void SetUp() override {
    GKI_init();
    fake_l2cap_reset();
    user_log.clear();
    amp_init();
    cb.pAMP_ConnectInd_Cb = User::ConnectInd;
    cb.pAMP_ConnectCfm_Cb = User::ConnectCfm;
    cb.pAMP_ConfigInd_Cb = User::ConfigInd;
    cb.pAMP_ConfigCfm_Cb = User::ConfigCfm;
    cb.pAMP_DisconnectInd_Cb = User::DisconnectInd;
    cb.pAMP_DisconnectCfm_Cb = User::DisconnectCfm;
    cb.pAMP_DataInd_Cb = User::DataInd;
    AMP_Register(kPsm, &cb, 2);
  }
  // An operating physical link on the local controller, to controller 1.
  tAMP_PLCB* up_pl() {
    tAMP_PLCB* pl = &amp_cb.lc.pl;
    pl->in_use = TRUE;
    pl->state = AMP_PL_ST_OPERATING;
    pl->rc_id = 1;
    pl->amp_idx = 1;
    pl->i_lc = 0;
    pl->i_rh = 0;
    pl->i_rc = 0;
    memcpy(pl->bd_addr, kPeer, BD_ADDR_LEN);
    amp_cb.lc.in_use = TRUE;
    amp_cb.lc.lc_id = 1;
    amp_cb.lc.hci_info.amp_status = 1;
    amp_cb.lc.hci_info.ctrlr_type = 1;  // 802.11, as the peer's
    amp_cb.lcs_num = 1;
    tAMP_RHCB& rh = amp_cb.rh[0];
    rh.in_use = TRUE;
    memcpy(rh.bd_addr, kPeer, BD_ADDR_LEN);
    rh.a2mp_state = AMP_RH_DISCOVERED;
    rh.rcs_num = 1;
    rh.rc[0].in_use = TRUE;
    rh.rc[0].rc_id = 1;
    rh.rc[0].ctrlr_type = 1;
    rh.rc[0].state = AMP_RC_ASSOC_STORED;
    return pl;
  }
  tAMP_LLCB* at(UINT8 state, UINT8 subst, BOOLEAN on_amp) {
    tAMP_LLCB* p = amp_allocate_llcb(kCid, kPsm);
    memcpy(p->bd_addr, kPeer, BD_ADDR_LEN);
    p->state = state;
    p->subst = subst;
    if (on_amp) {
      p->p_pl = up_pl();
      p->p_pl->num_llcbs = 1;
      p->ctrl_idx = 1;
      p->ll_handle = 7;
    } else if (state != AMP_LLCB_NONE && state != AMP_LOG_LINK_WAITING) {
      amp_cb.br_edr_llcbs_num = 1;
    }
    return p;
  }
  // A stack timer runs out: no longer listed, then its handler runs.
  static void expire(TIMER_LIST_ENT* t) {
    btu_stop_timer(t);
    amp_manager_timeout(t);
  }
  static BT_HDR* buf() {
    BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    b->offset = 20;
    b->len = 5;
    return b;
  }
};

enum Data { NONE, CFG, BUF, MOVE_BR, MOVE_AMP, U16_0, U8_0, CTRL, CREATE };

struct Row {
  UINT8 state, subst;
  BOOLEAN on_amp;
  tAMP_CRITERIA criteria;
  UINT8 event;
  Data data;
  UINT8 result;
  UINT8 next_state, next_subst;
  const char* acts;
};

TEST_F(AmpLlSm, StateEventTable) {
  const BOOLEAN A = TRUE, B = FALSE;
  const Row rows[] = {
      // Nothing started yet.
      {AMP_LLCB_NONE, 0, B, 2, 60, NONE, 0, kFreed, 0, "disc_cfm:61166"},
      {AMP_LLCB_NONE, 0, B, 2, 33, NONE, 0, kFreed, 0, ""},
      {AMP_LLCB_NONE, 0, B, 2, 20, BUF, 0, AMP_LLCB_NONE, 0, ""},
      {AMP_LLCB_NONE, 0, B, 2, 37, BUF, AMP_LL_DATA_SENT, AMP_LLCB_NONE, 0, "down"},
      {AMP_LLCB_NONE, 0, B, 2, 41, NONE, 5, AMP_LLCB_NONE, 0, ""},
      // The peer creates the channel on the AMP: only over a link that is up.
      {AMP_LLCB_NONE, 0, A, 2, 10, CREATE, 0, AMP_AMP_CONFIG, 1, "conn_ind"},
      {AMP_LLCB_NONE, 0, B, 2, 10, CREATE, 0, AMP_AMP_CONFIG, 1, ""},  // held: no link
      // Waiting: time-outs by substate; the radio wait ends like the others.
      {AMP_LOG_LINK_WAITING, 0, B, 2, 60, NONE, 0, AMP_LOG_LINK_WAITING, 0, ""},
      {AMP_LOG_LINK_WAITING, 2, B, 2, 60, NONE, 0, AMP_BR_EDR_CONFIG, 1, "create:0"},
      {AMP_LOG_LINK_WAITING, 3, B, 2, 60, NONE, 0, AMP_BR_EDR_CONFIG, 1, "create:0"},
      {AMP_LOG_LINK_WAITING, 6, B, 2, 60, NONE, 0, AMP_BR_EDR_CONFIG, 1, "create:0"},
      {AMP_LOG_LINK_WAITING, 6, B, AMP_USE_AMP_ONLY, 60, NONE, 0, kFreed, 0,
       "conn_cfm:254 unreserve"},
      {AMP_LOG_LINK_WAITING, 4, B, 2, 44, U8_0, 4, AMP_LOG_LINK_WAITING, 4, ""},
      {AMP_LOG_LINK_WAITING, 1, B, 2, 34, NONE, 0, kFreed, 0, "unreserve"},
      {AMP_LOG_LINK_WAITING, 1, B, 2, 20, BUF, 0, AMP_LOG_LINK_WAITING, 1, ""},
      {AMP_LOG_LINK_WAITING, 1, B, 2, 37, BUF, AMP_LL_DATA_SENT, AMP_LOG_LINK_WAITING, 1, "down"},
      {AMP_LOG_LINK_WAITING, 1, B, 2, 43, NONE, 0, AMP_BR_EDR_CONFIG, 1, "create:0"},
      // Configuring on the AMP: data is held until the channel is open.
      {AMP_AMP_CONFIG, 1, A, 2, 20, BUF, 0, AMP_AMP_CONFIG, 1, ""},
      {AMP_AMP_CONFIG, 7, A, 2, 13, CFG, 0, LOG_LINK_OPERATIONAL, 0, "cfg_cfm"},
      {AMP_AMP_CONFIG, 1, A, 2, 13, CFG, 5, AMP_AMP_CONFIG, 1, ""},
      {AMP_AMP_CONFIG, 1, A, 2, 33, NONE, 0, LOG_LINK_DISCONNECTING, 1, "disc_req"},
      {AMP_AMP_CONFIG, 1, A, 2, 17, CTRL, 5, AMP_AMP_CONFIG, 1, ""},
      // Open on the AMP.
      {LOG_LINK_OPERATIONAL, 0, A, 2, 12, CFG, 0, AMP_AMP_CONFIG, 1, "cfg_ind"},
      // A refusal waits for the peer's confirmation.
      {LOG_LINK_OPERATIONAL, 0, A, 2, 17, CTRL, 0, LOG_LINK_MOVING, 6, "move_rsp:3"},
      {BR_EDR, 0, B, 2, 17, CTRL, 0, LOG_LINK_MOVING, 5, ""},  // held: no physical link
      {LOG_LINK_OPERATIONAL, 0, A, 2, 35, MOVE_BR, 0, LOG_LINK_MOVING, 4, "move_req:0"},
      {LOG_LINK_OPERATIONAL, 0, A, 2, 20, BUF, 0, LOG_LINK_OPERATIONAL, 0, "up"},
      {LOG_LINK_OPERATIONAL, 0, A, 2, 16, NONE, 0, kFreed, 0, "remove_ll"},
      {LOG_LINK_OPERATIONAL, 0, A, 2, 47, NONE, 5, LOG_LINK_OPERATIONAL, 0, ""},
      // Its logical link lost: off to BR/EDR, or down when only the AMP will do.
      {LOG_LINK_OPERATIONAL, 0, A, 2, 53, NONE, 0, LOG_LINK_MOVING, 4, "move_req:0"},
      {LOG_LINK_OPERATIONAL, 0, A, AMP_USE_AMP_ONLY, 53, NONE, 0, LOG_LINK_DISCONNECTING, 1,
       "disc_req"},
      // Going down.
      {LOG_LINK_DISCONNECTING, 1, B, 2, 60, NONE, 0, kFreed, 0, "disc_cfm:61166"},
      {LOG_LINK_DISCONNECTING, 3, B, 2, 34, NONE, 0, kFreed, 0, "disc_rsp"},
      {LOG_LINK_DISCONNECTING, 1, B, 2, 33, NONE, 5, LOG_LINK_DISCONNECTING, 1, ""},
      {LOG_LINK_DISCONNECTING, 1, B, 2, 37, BUF, AMP_LL_FAILED_DATA, LOG_LINK_DISCONNECTING, 1, ""},
      {LOG_LINK_DISCONNECTING, 1, B, 2, 48, NONE, 0, kFreed, 0, ""},
      // Open on BR/EDR.
      {BR_EDR, 0, B, 2, 31, CFG, 0, AMP_BR_EDR_CONFIG, 3, "cfg_req"},
      {BR_EDR, 0, B, 2, 35, MOVE_AMP, 6, BR_EDR, 0, ""},  // no host to move to
      {BR_EDR, 0, B, 2, 47, NONE, 0, BR_EDR, 0, ""},
      {BR_EDR, 0, B, 2, 48, NONE, 0, kFreed, 0, "disc_req"},
      // Configuring on BR/EDR.
      {AMP_BR_EDR_CONFIG, 4, B, 2, 13, CFG, 0, BR_EDR, 0, "cfg_cfm"},
      {AMP_BR_EDR_CONFIG, 1, B, 2, 13, CFG, 5, AMP_BR_EDR_CONFIG, 1, ""},
      {AMP_BR_EDR_CONFIG, 1, B, 2, 20, BUF, 0, AMP_BR_EDR_CONFIG, 1, "up"},
      {AMP_BR_EDR_CONFIG, 1, B, 2, 35, MOVE_AMP, 5, AMP_BR_EDR_CONFIG, 1, ""},
      // Moving: steps outside their substates are ignored.
      {LOG_LINK_MOVING, 4, B, 2, 17, CTRL, 4, LOG_LINK_MOVING, 4, ""},
      // The peer's request wins over our preparation, held for its link.
      {LOG_LINK_MOVING, 2, B, 2, 17, CTRL, 0, LOG_LINK_MOVING, 5, ""},
      {LOG_LINK_MOVING, 1, B, 2, 18, U16_0, 4, LOG_LINK_MOVING, 1, ""},
      {LOG_LINK_MOVING, 4, B, 2, 19, U16_0, 4, LOG_LINK_MOVING, 4, ""},
      {LOG_LINK_MOVING, 4, B, 2, 20, BUF, 0, LOG_LINK_MOVING, 4, "up"},
      {LOG_LINK_MOVING, 4, B, 2, 33, NONE, 0, LOG_LINK_DISCONNECTING, 1, "disc_req"},
  };
  for (const Row& r : rows) {
    SetUp();
    tAMP_LLCB* p = at(r.state, r.subst, r.on_amp);
    p->criteria = r.criteria;
    tL2CAP_CONFIG_PARAMS cfg{};
    tAMP_MOVE_REQ mv_br = {0, 0}, mv_amp = {1, 1};
    UINT16 u16 = 0;
    UINT8 u8 = 0, ctrl = 1;
    tAMP_CONN_REQ_DATA create = {kPeer, kPsm, 3, 1};
    void* d = nullptr;
    switch (r.data) {
      case NONE:
        break;
      case CFG:
        d = &cfg;
        break;
      case BUF:
        d = buf();
        break;
      case MOVE_BR:
        d = &mv_br;
        break;
      case MOVE_AMP:
        d = &mv_amp;
        break;
      case U16_0:
        d = &u16;
        break;
      case U8_0:
        d = &u8;
        break;
      case CTRL:
        d = &ctrl;
        break;
      case CREATE:
        d = &create;
        break;
    }
    const UINT16 free_before = GKI_poolfreecount(GKI_POOL_ID_2);
    SCOPED_TRACE(::testing::Message() << "state " << int(r.state) << " subst " << int(r.subst)
                                      << " event " << int(r.event));
    EXPECT_EQ(r.result, amp_ll_sm_exec(p, r.event, d));
    if (r.next_state == kFreed) {
      EXPECT_FALSE(p->in_use);
    } else {
      EXPECT_TRUE(p->in_use);
      EXPECT_EQ(r.next_state, p->state);
      EXPECT_EQ(r.next_subst, p->subst);
    }
    EXPECT_EQ(std::string(r.acts), actions());
    // Held data is the only buffer the machine keeps.
    if (r.data == BUF && !(r.state == AMP_AMP_CONFIG && r.event == 20)) {
      EXPECT_GE(GKI_poolfreecount(GKI_POOL_ID_2) + fake_l2cap.tx[kCid].size(), free_before + 1u);
    }
    amp_deallocate_llcb(kCid);
  }
}

TEST_F(AmpLlSm, DispatcherGuardsAndUnnamedEvents) {
  EXPECT_EQ(AMP_LL_NO_BLOCK, amp_ll_sm_exec(nullptr, 33, nullptr));
  tAMP_LLCB* p = &amp_cb.llcb[3];
  EXPECT_EQ(AMP_LL_NOT_IN_USE, amp_ll_sm_exec(p, AMP_LL_UL_DISC_REQ, nullptr));
  EXPECT_EQ(AMP_LL_NO_BLOCK, amp_ll_sm_exec(p, AMP_LL_UL_INIT_LL_ENTRY, nullptr));
  for (UINT8 st = AMP_LLCB_NONE; st <= LOG_LINK_MOVING; st++) {
    tAMP_LLCB* q = at(st, 1, st == LOG_LINK_OPERATIONAL);
    EXPECT_EQ(AMP_LL_IGNORED, amp_ll_sm_exec(q, AMP_LL_PEER_DISC_REQ, nullptr)) << int(st);
    EXPECT_EQ(AMP_LL_IGNORED, amp_ll_sm_exec(q, AMP_LL_UL_CONN_REQ, nullptr)) << int(st);
    amp_deallocate_llcb(kCid);
  }
  tAMP_LLCB* q = at(9, 0, FALSE);
  EXPECT_EQ(AMP_LL_FAILED, amp_ll_sm_exec(q, AMP_LL_UL_DISC_REQ, nullptr));
}

TEST_F(AmpLlSm, InitEntryKeepsAReusedBlockButClearsAFreeOne) {
  tAMP_LLCB* p = at(AMP_LLCB_NONE, 0, FALSE);
  p->criteria = 5;
  btu_start_timer(&p->ll_timer, 94, 15);
  btu_start_timer(&p->move_timer, 96, 2);
  UINT16 cid = 0x41;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_INIT_LL_ENTRY, &cid));
  EXPECT_EQ(0x41, p->cid);
  EXPECT_EQ(AMP_LLCB_NONE, p->state);
  EXPECT_EQ(5u, p->criteria);  // kept
  EXPECT_FALSE(fake_l2cap.timer_running(&p->ll_timer));
  EXPECT_FALSE(fake_l2cap.timer_running(&p->move_timer));
  p->in_use = FALSE;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_INIT_LL_ENTRY, &cid));
  EXPECT_EQ(0u, p->criteria);  // cleared
  EXPECT_EQ(255, p->i_rh);
}

// The move handshake as initiator, on the operation timer.
TEST_F(AmpLlSm, MoveHandshakeAndTimeouts) {
  // BR/EDR to AMP: pending, then accepted.
  tAMP_LLCB* p = at(BR_EDR, 0, FALSE);
  tAMP_PLCB* pl = up_pl();
  pl->num_llcbs = 0;
  pl->handle = 0x0B;
  p->criteria = AMP_USE_AMP_PREFERABLY;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_TRY_TO_MOVE_TO_AMP, nullptr));
  EXPECT_EQ(LOG_LINK_MOVING, p->state);
  EXPECT_EQ(AMP_MOVE_STATE_SENT_MOVE_REQ, p->subst);
  EXPECT_TRUE(fake_l2cap.timer_running(&p->ll_timer));
  EXPECT_EQ(95, p->ll_timer.event);
  // A peer's request that crosses ours is not taken in this substate.
  UINT8 ctrl = 0;
  EXPECT_EQ(AMP_LL_IGNORED_SUBST, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &ctrl));
  ASSERT_EQ(1u, fake_hci_cmds.size());
  EXPECT_EQ(0x0438, fake_hci_cmds[0].opcode);  // our logical link for the move
  UINT16 res = 1;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_RSP, &res));
  EXPECT_EQ(LOG_LINK_MOVING, p->state);
  res = 0;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_RSP, &res));
  EXPECT_EQ(AMP_MOVE_STATE_RCVD_FINAL_RSP, p->subst);  // waits for the link
  EXPECT_TRUE(fake_l2cap.move_cfms.empty());
  const UINT8 compl_ok[] = {0, 0x06, 0x00, 0x0B, 1};
  amp_hcic_logical_link_complete(compl_ok, 1);
  EXPECT_EQ(LOG_LINK_OPERATIONAL, p->state);
  EXPECT_EQ(0x06, p->ll_handle);
  EXPECT_EQ(std::make_pair(kCid, (UINT16)0x06), fake_l2cap.assigned.back());
  EXPECT_EQ(pl, p->p_pl);
  EXPECT_EQ(1, p->ctrl_idx);
  EXPECT_EQ(1, pl->num_llcbs);
  EXPECT_EQ(0, amp_cb.br_edr_llcbs_num);
  EXPECT_FALSE(fake_l2cap.timer_running(&p->ll_timer));
  ASSERT_EQ(1u, fake_l2cap.move_cfms.size());
  EXPECT_EQ(0, fake_l2cap.move_cfms[0].second);

  // AMP to BR/EDR, refused: the channel stays on the AMP.
  tAMP_MOVE_REQ to_br = {0, 0};
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_MOVE_REQ, &to_br));
  res = 3;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_RSP, &res));
  EXPECT_EQ(LOG_LINK_OPERATIONAL, p->state);
  EXPECT_EQ(pl, p->p_pl);
  EXPECT_EQ(1, fake_l2cap.move_cfms.back().second);

  // AMP to BR/EDR, no answer in time: still where it runs, on the AMP.
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_MOVE_REQ, &to_br));
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_LOG_LINK_TIMEOUT, nullptr));
  EXPECT_EQ(LOG_LINK_OPERATIONAL, p->state);
  EXPECT_EQ(pl, p->p_pl);
  EXPECT_EQ(1, p->ctrl_idx);
  EXPECT_EQ(nullptr, p->p_pl_move);

  // AMP to BR/EDR, accepted.
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_MOVE_REQ, &to_br));
  res = 0;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_RSP, &res));
  EXPECT_EQ(BR_EDR, p->state);
  EXPECT_EQ(nullptr, p->p_pl);
  EXPECT_EQ(0, p->ctrl_idx);
  EXPECT_EQ(0, pl->num_llcbs);
  EXPECT_EQ(1, amp_cb.br_edr_llcbs_num);
  EXPECT_TRUE(fake_l2cap.timer_running(&pl->link_timer));  // its last channel left
  EXPECT_EQ(93, pl->link_timer.event);
  EXPECT_EQ(0x043A, fake_hci_cmds.back().opcode);  // the link left behind goes
  EXPECT_EQ(std::make_pair(kCid, (UINT16)0), fake_l2cap.assigned.back());
  // Its release waits for the controller, at most 2 s: a good command
  // status is no answer yet, another link's completion neither.
  EXPECT_TRUE(fake_l2cap.timer_running(&p->move_timer));
  EXPECT_EQ(96, p->move_timer.event);
  amp_hcic_disconnect_logical_link_status(0, 1);
  const UINT8 other[] = {0, 0x09, 0x00, 0x16};
  amp_hcic_disconnect_logical_link_complete(other, 1);
  EXPECT_TRUE(fake_l2cap.timer_running(&p->move_timer));
  const UINT8 gone[] = {0, 0x06, 0x00, 0x16};
  amp_hcic_disconnect_logical_link_complete(gone, 1);
  EXPECT_FALSE(fake_l2cap.timer_running(&p->move_timer));
  EXPECT_EQ(0, p->old_leg_pending);
  EXPECT_EQ(BR_EDR, p->state);
  // Back on BR/EDR, the AMP is another controller again.
  EXPECT_EQ(1, AMP_MoveReq(kCid, AMP_KEEP_CRITERIA));
  EXPECT_EQ(AMP_MOVE_STATE_SENT_MOVE_REQ, p->subst);
}

// The peer moves the channel: pending while the link is accepted, then
// success, and the channel is on the AMP once the peer confirms.
TEST_F(AmpLlSm, PeerMovesTheChannelToTheAmpAndBack) {
  tAMP_LLCB* p = at(BR_EDR, 0, FALSE);
  tAMP_PLCB* pl = up_pl();
  pl->handle = 0x0B;
  UINT8 to_amp = 1;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &to_amp));
  EXPECT_EQ(6, fake_l2cap.move_rsps.back().second);  // never on the AMP: not to be moved
  EXPECT_EQ(LOG_LINK_MOVING, p->state);              // until the peer confirms
  EXPECT_EQ(AMP_MOVE_STATE_SENT_FINAL_RSP, p->subst);
  EXPECT_TRUE(fake_l2cap.timer_running(&p->ll_timer));
  UINT16 unconfirmed = 1;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_CFM, &unconfirmed));
  EXPECT_EQ(BR_EDR, p->state);
  EXPECT_EQ(nullptr, p->p_pl);
  EXPECT_FALSE(fake_l2cap.timer_running(&p->ll_timer));
  p->criteria = AMP_USE_AMP_PREFERABLY;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &to_amp));
  EXPECT_EQ(AMP_MOVE_STATE_RCVD_MOVE_IND, p->subst);
  EXPECT_EQ(1, fake_l2cap.move_rsps.back().second);  // pending
  ASSERT_EQ(1u, fake_hci_cmds.size());
  EXPECT_EQ(0x0439, fake_hci_cmds[0].opcode);  // accept
  UINT16 res = 0;
  EXPECT_EQ(AMP_LL_IGNORED_SUBST, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_RSP, &res));
  const UINT8 compl_ok[] = {0, 0x07, 0x00, 0x0B, 1};
  amp_hcic_logical_link_complete(compl_ok, 1);
  EXPECT_EQ(AMP_MOVE_STATE_SENT_FINAL_RSP, p->subst);
  EXPECT_EQ(0, fake_l2cap.move_rsps.back().second);
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_CFM, &res));
  EXPECT_EQ(LOG_LINK_OPERATIONAL, p->state);
  EXPECT_EQ(pl, p->p_pl);
  EXPECT_EQ(0x07, p->ll_handle);

  // An AMP-only channel is not to be moved to BR/EDR.
  UINT8 to_br = 0;
  p->criteria = AMP_USE_AMP_ONLY;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &to_br));
  EXPECT_EQ(6, fake_l2cap.move_rsps.back().second);
  EXPECT_EQ(AMP_MOVE_STATE_SENT_FINAL_RSP, p->subst);
  // Even a confirmation of success moves nothing we refused.
  UINT16 cfm_ok = 0;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_CFM, &cfm_ok));
  EXPECT_EQ(LOG_LINK_OPERATIONAL, p->state);
  EXPECT_EQ(pl, p->p_pl);
  p->criteria = AMP_USE_AMP_PREFERABLY;

  // Back to BR/EDR; the confirmation does not come in time. A guaranteed
  // channel answers pending first.
  p->local_cfg.ext_flow_spec_present = TRUE;
  p->local_cfg.ext_flow_spec.stype = 2;
  fake_l2cap.move_rsps.clear();
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &to_br));
  EXPECT_EQ(AMP_MOVE_STATE_SENT_FINAL_RSP, p->subst);
  ASSERT_EQ(2u, fake_l2cap.move_rsps.size());
  EXPECT_EQ(1, fake_l2cap.move_rsps[0].second);
  EXPECT_EQ(0, fake_l2cap.move_rsps[1].second);
  p->local_cfg.ext_flow_spec.stype = 1;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_LOG_LINK_TIMEOUT, nullptr));
  EXPECT_EQ(LOG_LINK_OPERATIONAL, p->state);
  EXPECT_EQ(pl, p->p_pl);
  fake_l2cap.move_rsps.clear();
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &to_br));
  ASSERT_EQ(1u, fake_l2cap.move_rsps.size());  // best effort: success at once
  EXPECT_EQ(0, fake_l2cap.move_rsps[0].second);
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_CFM, &res));
  EXPECT_EQ(BR_EDR, p->state);
  EXPECT_EQ(nullptr, p->p_pl);
}

// A move from BR/EDR asked by the user goes to the peer's best controller:
// over its operating link at once, after the link when it is missing, and
// not at all while one to the peer is still being made.
TEST_F(AmpLlSm, MoveFromBrEdrFollowsTheLinkToThePeer) {
  struct Case {
    BOOLEAN pl_in_use;
    UINT8 pl_state;
    UINT8 next_state, next_subst;
    const char* acts;
    size_t a2mp_sent;
  } cases[] = {
      {TRUE, AMP_PL_ST_OPERATING, LOG_LINK_MOVING, AMP_MOVE_STATE_SENT_MOVE_REQ, "move_req:1", 0},
      {TRUE, AMP_PL_ST_CREATING, BR_EDR, 0, "", 0},
      {FALSE, AMP_PL_ST_IDLE, LOG_LINK_MOVING, AMP_MOVE_STATE_GET_ASSOC, "", 1},
  };
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE(int(c.pl_state));
    tAMP_LLCB* p = at(BR_EDR, 0, FALSE);
    tAMP_PLCB* pl = up_pl();
    pl->in_use = c.pl_in_use;
    pl->state = c.pl_state;
    p->criteria = AMP_USE_AMP_NEVER;
    EXPECT_EQ(0, AMP_MoveReq(kCid, AMP_KEEP_CRITERIA));
    fake_l2cap.fixed_tx.clear();
    AMP_MoveReq(kCid, AMP_USE_AMP_PREFERABLY);
    EXPECT_EQ(c.next_state, p->state);
    EXPECT_EQ(c.next_subst, p->subst);
    EXPECT_EQ(std::string(c.acts), actions());
    EXPECT_EQ(c.a2mp_sent, fake_l2cap.fixed_tx.size());
    EXPECT_EQ(c.next_state == LOG_LINK_MOVING, fake_l2cap.timer_running(&p->ll_timer));
  }
}

// The peer asks to move onto the AMP, or creates a channel there, before
// our side of its physical link is up: no answer until the link is, or
// until the move timer ends.
TEST_F(AmpLlSm, PeerMoveAndCreateAreHeldForThePhysicalLink) {
  tAMP_LLCB* p = at(BR_EDR, 0, FALSE);
  tAMP_PLCB* pl = up_pl();
  pl->handle = 0x0B;
  pl->state = AMP_PL_ST_ACCEPTING;
  p->criteria = AMP_USE_AMP_PREFERABLY;
  UINT8 unknown = 2;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &unknown));
  EXPECT_EQ("move_rsp:2", actions());  // no such local controller: never held
  EXPECT_EQ(AMP_MOVE_STATE_SENT_FINAL_RSP, p->subst);
  // No confirmation in time: the move ends where the channel runs.
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_LOG_LINK_TIMEOUT, nullptr));
  EXPECT_EQ(BR_EDR, p->state);
  fake_l2cap.move_rsps.clear();
  UINT8 to_amp = 1;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &to_amp));
  EXPECT_EQ(LOG_LINK_MOVING, p->state);
  EXPECT_EQ(AMP_MOVE_STATE_RCVD_MOVE_IND, p->subst);
  EXPECT_EQ(p, amp_cb.lc.p_held_move);
  EXPECT_EQ("", actions());
  EXPECT_TRUE(fake_hci_cmds.empty());
  EXPECT_TRUE(fake_l2cap.timer_running(&p->ll_timer));
  EXPECT_EQ(95, p->ll_timer.event);

  // The link comes up idle: pending, the logical link is accepted, and the
  // link stops counting down once it carries the channel.
  pl->state = AMP_PL_ST_OPERATING;
  btu_start_timer(&pl->link_timer, 93, 30);
  amp_process_held_requests(&amp_cb.lc, pl);
  EXPECT_EQ(nullptr, amp_cb.lc.p_held_move);
  EXPECT_EQ("move_rsp:1", actions());
  ASSERT_EQ(1u, fake_hci_cmds.size());
  EXPECT_EQ(0x0439, fake_hci_cmds[0].opcode);
  const UINT8 compl_ok[] = {0, 0x07, 0x00, 0x0B, 1};
  amp_hcic_logical_link_complete(compl_ok, 1);
  EXPECT_EQ("move_rsp:1 move_rsp:0", actions());
  EXPECT_FALSE(fake_l2cap.timer_running(&pl->link_timer));
  UINT16 ok = 0;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_CFM, &ok));
  EXPECT_EQ(LOG_LINK_OPERATIONAL, p->state);
  EXPECT_EQ(pl, p->p_pl);
  EXPECT_EQ(1, pl->num_llcbs);
  EXPECT_EQ(0, amp_cb.br_edr_llcbs_num);

  // Held while our own link to the peer is being made, then not in time:
  // refused, and the link coming up later answers nothing.
  SetUp();
  p = at(LOG_LINK_MOVING, AMP_MOVE_STATE_CREATE_PHY, FALSE);
  pl = up_pl();
  pl->state = AMP_PL_ST_CREATING;
  p->p_pl_move = pl;
  p->criteria = AMP_USE_AMP_PREFERABLY;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &to_amp));
  EXPECT_EQ(AMP_MOVE_STATE_RCVD_MOVE_IND, p->subst);
  EXPECT_EQ(p, amp_cb.lc.p_held_move);
  EXPECT_EQ("", actions());
  amp_manager_timeout(&p->ll_timer);
  EXPECT_EQ("move_rsp:2", actions());
  EXPECT_EQ(BR_EDR, p->state);
  EXPECT_EQ(0, p->subst);
  EXPECT_EQ(nullptr, amp_cb.lc.p_held_move);
  pl->state = AMP_PL_ST_OPERATING;
  amp_process_held_requests(&amp_cb.lc, pl);
  EXPECT_EQ("move_rsp:2", actions());
  EXPECT_TRUE(fake_hci_cmds.empty());

  // A channel the peer creates on the AMP before our side of the link is
  // up: the user hears of it once the link is; an unknown controller is
  // refused at once.
  SetUp();
  pl = up_pl();
  pl->state = AMP_PL_ST_ACCEPTING;
  pl->num_llcbs = 0;
  tAMP_LLCB* c = amp_allocate_llcb(kCid, kPsm);
  tAMP_CONN_REQ_DATA create = {kPeer, kPsm, 3, 2};
  EXPECT_EQ(AMP_LL_NO_BLOCK, amp_ll_sm_exec(c, AMP_LL_PEER_CREATE_CHAN_REQ, &create));
  EXPECT_EQ("conn_rsp:5", actions());
  EXPECT_FALSE(c->in_use);
  fake_l2cap.connect_rsps.clear();
  c = amp_allocate_llcb(kCid, kPsm);
  create.ctrl_id = 1;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(c, AMP_LL_PEER_CREATE_CHAN_REQ, &create));
  EXPECT_EQ(AMP_AMP_CONFIG, c->state);
  EXPECT_EQ(c, amp_cb.lc.p_held_conn);
  EXPECT_EQ("", actions());
  pl->state = AMP_PL_ST_OPERATING;
  amp_process_held_requests(&amp_cb.lc, pl);
  EXPECT_EQ("conn_ind", actions());
  EXPECT_EQ(nullptr, amp_cb.lc.p_held_conn);
  EXPECT_EQ(pl, c->p_pl);
  EXPECT_EQ(1, pl->num_llcbs);
  EXPECT_EQ(pl->rc_id, c->rem_ctrl_id);
  amp_deallocate_llcb(kCid);

  // A held channel that is released is not served by a later link.
  SetUp();
  p = at(BR_EDR, 0, FALSE);
  pl = up_pl();
  p->criteria = AMP_USE_AMP_PREFERABLY;
  pl->state = AMP_PL_ST_ACCEPTING;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_MOVE_REQ, &to_amp));
  EXPECT_EQ(p, amp_cb.lc.p_held_move);
  amp_deallocate_llcb(kCid);
  EXPECT_EQ(nullptr, amp_cb.lc.p_held_move);
}

// A peer's disconnection waits for the user's answer, given from inside
// the callback or later.
TEST_F(AmpLlSm, PeerDisconnectionWaitsForTheAnswer) {
  tAMP_LLCB* p = at(BR_EDR, 0, FALSE);
  p->cnf_needed = 1;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_DISC_IND, nullptr));
  EXPECT_EQ(LOG_LINK_DISCONNECTING, p->state);
  EXPECT_EQ(3, p->subst);
  EXPECT_TRUE(fake_l2cap.timer_running(&p->ll_timer));
  EXPECT_TRUE(AMP_DisconnectRsp(kCid));
  EXPECT_FALSE(p->in_use);
  EXPECT_EQ("disc_ind:1 disc_rsp", actions());
  EXPECT_EQ(0, amp_cb.br_edr_llcbs_num);
}

// Lock-step configuration on the AMP: both sides answer pending, the
// logical link is made, then the final responses; peer data is held until
// the channel is open.
TEST_F(AmpLlSm, LockStepConfigurationMakesTheLogicalLink) {
  tAMP_PLCB* pl = up_pl();
  pl->handle = 0x0B;
  tAMP_LLCB* p = amp_allocate_llcb(kCid, kPsm);
  tAMP_CONN_DESCR d{};
  memcpy(d.bd_addr, kPeer, BD_ADDR_LEN);
  d.psm = kPsm;
  d.criteria = AMP_USE_AMP_PREFERABLY;
  ASSERT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_CREATE_FROM_NONE, &d));
  ASSERT_EQ(AMP_AMP_CONFIG, p->state);

  tL2CAP_CONFIG_PARAMS basic{};
  EXPECT_EQ(AMP_LL_REFUSED, amp_ll_sm_exec(p, AMP_LL_UL_CONF_REQ, &basic));  // not ERTM
  EXPECT_EQ(L2CAP_CFG_UNACCEPTABLE_PARAMS, basic.result);
  tL2CAP_CONFIG_PARAMS req{};
  req.fcr_present = TRUE;
  req.fcr.mode = L2CAP_FCR_ERTM_MODE;
  req.flush_to_present = TRUE;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_CONF_REQ, &req));
  EXPECT_EQ(3, p->subst);
  ASSERT_EQ(1u, fake_l2cap.config_req_cfg.size());
  EXPECT_TRUE(fake_l2cap.config_req_cfg[0].ext_flow_spec_present);  // default best effort
  EXPECT_FALSE(fake_l2cap.config_req_cfg[0].flush_to_present);
  EXPECT_EQ(1, fake_l2cap.config_req_cfg[0].ext_flow_spec.id);

  tL2CAP_CONFIG_PARAMS peer = fake_l2cap.config_req_cfg[0];
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_CONF_REQ, &peer));
  tL2CAP_CONFIG_PARAMS ok{};
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_CONF_RESP, &ok));
  EXPECT_EQ(4, p->subst);
  EXPECT_EQ(L2CAP_CFG_PENDING, fake_l2cap.config_rsp_cfg.back().result);

  fake_hci_cmds.clear();
  tL2CAP_CONFIG_PARAMS pend{};
  pend.result = L2CAP_CFG_PENDING;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_CONF_RESP, &pend));
  EXPECT_EQ(6, p->subst);
  ASSERT_EQ(1u, fake_hci_cmds.size());
  EXPECT_EQ(0x0438, fake_hci_cmds[0].opcode);  // this side opened: create
  EXPECT_EQ(0x0B, fake_hci_cmds[0].params[0]);

  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_DATA_IND, buf()));
  amp_hcic_create_logical_link_status(0, 1);
  EXPECT_EQ(6, p->subst);
  const UINT8 other[] = {0, 0x05, 0x00, 0x0C, 1};  // another physical link
  amp_hcic_logical_link_complete(other, 1);
  EXPECT_EQ(6, p->subst);
  const UINT8 compl_ok[] = {0, 0x05, 0x00, 0x0B, 1};
  const size_t rsps = fake_l2cap.config_rsps.size();
  amp_hcic_logical_link_complete(compl_ok, 1);
  EXPECT_EQ(7, p->subst);
  EXPECT_EQ(0x05, p->ll_handle);
  EXPECT_EQ(rsps + 1, fake_l2cap.config_rsps.size());  // final response
  EXPECT_EQ(L2CAP_CFG_OK, fake_l2cap.config_rsp_cfg.back().result);
  EXPECT_TRUE(user_log.empty() || user_log.back() != "up");

  tL2CAP_CONFIG_PARAMS fin{};
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_CONF_RESP, &fin));
  EXPECT_EQ(LOG_LINK_OPERATIONAL, p->state);
  EXPECT_EQ("up", user_log.back());  // held data, once open
  ASSERT_FALSE(fake_l2cap.assigned.empty());
  EXPECT_EQ(0x05, fake_l2cap.assigned.back().second);

  // Going down takes the logical link with it: the channel is released
  // once the peer confirmed and the controller dropped the link.
  fake_hci_cmds.clear();
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_DISC_REQ, nullptr));
  ASSERT_EQ(1u, fake_hci_cmds.size());
  EXPECT_EQ(0x043A, fake_hci_cmds[0].opcode);
  EXPECT_FALSE(pl->bell_valid);
  p->disc_cfm_pending = 1;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_PEER_DISC_CFM, nullptr));
  EXPECT_TRUE(p->in_use);
  EXPECT_EQ(LOG_LINK_DISCONNECTING, p->state);
  amp_hcic_disconnect_logical_link_status(0, 1);
  EXPECT_TRUE(p->in_use);
  const UINT8 gone[] = {0, 0x05, 0x00, 0x16};
  amp_hcic_disconnect_logical_link_complete(gone, 1);
  EXPECT_FALSE(p->in_use);
  EXPECT_EQ(1u, fake_hci_cmds.size());  // no second disconnection
}

// A logical link the controller could not make fails the configuration
// both ways with "flow parameters rejected".
TEST_F(AmpLlSm, FailedLogicalLinkRejectsTheFlowParameters) {
  tAMP_LLCB* p = at(AMP_AMP_CONFIG, 6, TRUE);
  p->ll_handle = 0;
  const UINT8 fail[] = {0x0D, 0, 0, 0, 1};
  EXPECT_EQ(AMP_LL_NO_BLOCK, amp_ll_sm_exec(p, AMP_LL_HCI_LOG_LINK_COMPL, (void*)fail));
  EXPECT_EQ(1, p->subst);
  EXPECT_EQ(AMP_AMP_CONFIG, p->state);
  EXPECT_EQ(L2CAP_CFG_FLOW_SPEC_REJECTED, fake_l2cap.config_rsp_cfg.back().result);
  EXPECT_EQ("cfg_cfm", user_log.back());
  UINT8 st = 0;
  EXPECT_EQ(AMP_LL_IGNORED, amp_ll_sm_exec(p, AMP_LL_HCI_LOG_LINK_STAT, &st));  // not waiting
}

// An auto-switch ready channel moves to the AMP only while its host's
// BR/EDR traffic is over the threshold and the controller does not pause.
TEST_F(AmpLlSm, AutoSwitchReadyChannelMovesOnlyOverTheThresholdAndOutOfPause) {
  struct {
    BOOLEAN as_done, as_pause;
    UINT8 next_state;
  } cases[] = {{FALSE, FALSE, BR_EDR}, {TRUE, TRUE, BR_EDR}, {TRUE, FALSE, LOG_LINK_MOVING}};
  for (auto& c : cases) {
    SetUp();
    tAMP_LLCB* p = at(BR_EDR, 0, FALSE);
    up_pl();
    p->criteria = AMP_AUTO_SWITCH_ALLOWED | AMP_USE_AMP_PREFERABLY;
    amp_cb.rh[0].as_done = c.as_done;
    amp_cb.rh[0].rc[0].as_pause = c.as_pause;
    EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_TRY_TO_MOVE_TO_AMP, nullptr));
    EXPECT_EQ(c.next_state, p->state) << int(c.as_done) << int(c.as_pause);
    amp_deallocate_llcb(kCid);
  }
}

// A criteria change ends this side's preparation of a move once the new
// criteria no longer allow a new link; bit 31 counts only while the host
// is over its traffic threshold.
TEST_F(AmpLlSm, CriteriaChangeEndsAMovePreparation) {
  struct {
    tAMP_CRITERIA criteria;
    BOOLEAN as_done;
    UINT8 rc_status, next_state;
  } cases[] = {{1, FALSE, 1, BR_EDR},
               {4, FALSE, 0, BR_EDR},
               {4, FALSE, 1, LOG_LINK_MOVING},
               {AMP_AUTO_SWITCH_ALLOWED | 1, FALSE, 1, LOG_LINK_MOVING},
               {AMP_AUTO_SWITCH_ALLOWED | 1, TRUE, 1, BR_EDR}};
  for (auto& c : cases) {
    SetUp();
    tAMP_LLCB* p = at(LOG_LINK_MOVING, AMP_MOVE_STATE_GET_INFO, FALSE);
    up_pl();
    p->criteria = 5;
    p->fcr_present = TRUE;
    p->fcr_mode = L2CAP_FCR_ERTM_MODE;
    p->i_lc = p->i_rh = p->i_rc = 0;
    amp_cb.rh[0].as_done = c.as_done;
    amp_cb.rh[0].rc[0].amp_status = c.rc_status;
    btu_start_timer(&p->ll_timer, 95, AMP_LL_MOVE_TIMEOUT_S);
    AMP_ChangeConnCriteria(kPeer, nullptr, c.criteria);
    EXPECT_EQ(c.next_state, p->state) << std::hex << c.criteria << " " << int(c.as_done);
    EXPECT_EQ(c.next_state == LOG_LINK_MOVING, fake_l2cap.timer_running(&p->ll_timer));
    amp_deallocate_llcb(kCid);
  }
}

// BR/EDR traffic is judged each second over the last 7 s: an auto-switch
// ready channel starts the count, every channel of the host adds to it.
TEST_F(AmpLlSm, BrEdrTrafficWindowTellsReadyChannelsToMove) {
  struct {
    UINT32 threshold, per_second;
    int first_move;  // evaluation that starts the move; 0 none in 8
  } cases[] = {{5000, 1000, 5}, {5000, 500, 0}, {0, 0, 1}};
  for (auto& c : cases) {
    SetUp();
    tAMP_LLCB* p = at(BR_EDR, 0, FALSE);
    up_pl()->num_llcbs = 0;
    p->criteria = AMP_AUTO_SWITCH_ALLOWED | AMP_USE_AMP_PREFERABLY;
    amp_cb.threshold_on_br_edr = c.threshold;
    tAMP_RHCB& rh = amp_cb.rh[0];
    EXPECT_EQ(0, amp_incr_br_edr_auto_sw_cnt(p, 0));
    EXPECT_FALSE(rh.as_run);
    EXPECT_EQ(1, amp_incr_br_edr_auto_sw_cnt(p, c.per_second ? c.per_second : 1));
    ASSERT_TRUE(fake_l2cap.timer_running(&rh.as_timer));
    EXPECT_EQ(1, rh.as_timer.ticks);
    int moved_at = 0;
    for (int t = 1; t <= 8 && !moved_at; t++) {
      expire(&rh.as_timer);
      if (!fake_l2cap.move_reqs.empty()) moved_at = t;
      if (c.per_second) amp_incr_br_edr_auto_sw_cnt(p, c.per_second);
    }
    EXPECT_EQ(c.first_move, moved_at) << c.threshold << "/" << c.per_second;
    // A threshold of 0 is reached by an empty window too: counting goes on.
    if (c.threshold == 0) {
      for (int t = 0; t <= AMP_BR_EDR_AS_COUNT_ARRAY_SIZE; t++) expire(&rh.as_timer);
      EXPECT_TRUE(rh.as_run && rh.as_done);
    }
    amp_deallocate_llcb(kCid);
  }

  // A channel that is not ready never starts a count but adds to a running
  // one; an empty window stops it.
  SetUp();
  tAMP_LLCB* other = at(BR_EDR, 0, FALSE);
  other->criteria = AMP_USE_AMP_PREFERABLY;
  tAMP_RHCB& rh = amp_cb.rh[0];
  up_pl();
  EXPECT_EQ(1, amp_incr_br_edr_auto_sw_cnt(other, 300));
  EXPECT_FALSE(rh.as_run);
  EXPECT_EQ(0u, rh.as_cnt[0]);
  tAMP_LLCB* ready = amp_allocate_llcb(kCid + 1, kPsm);
  memcpy(ready->bd_addr, kPeer, BD_ADDR_LEN);
  ready->state = BR_EDR;
  ready->criteria = AMP_AUTO_SWITCH_ALLOWED | AMP_USE_AMP_PREFERABLY;
  rh.as_done = TRUE;  // a fresh count clears the old mark
  amp_incr_br_edr_auto_sw_cnt(ready, 10);
  EXPECT_FALSE(rh.as_done);
  amp_incr_br_edr_auto_sw_cnt(other, 300);
  EXPECT_EQ(310u, rh.as_cnt[0]);
  amp_cb.threshold_on_br_edr = 1000;
  for (int t = 0; t <= AMP_BR_EDR_AS_COUNT_ARRAY_SIZE; t++) {  // 7 windows hold the bytes
    EXPECT_TRUE(rh.as_run) << t;
    expire(&rh.as_timer);
  }
  EXPECT_FALSE(rh.as_run);
  EXPECT_FALSE(fake_l2cap.timer_running(&rh.as_timer));
}

// AMP traffic is first judged 10 s after the count starts; too little moves
// the ready channels back and pauses the controller for 4 s.
TEST_F(AmpLlSm, AmpTrafficWindowMovesReadyChannelsBackThenPauses) {
  for (UINT32 threshold : {100u, 0u}) {
    SetUp();
    tAMP_LLCB* p = at(LOG_LINK_OPERATIONAL, 0, TRUE);
    p->criteria = AMP_USE_AMP_PREFERABLY;
    p->loc_ctrl_id = p->rem_ctrl_id = 1;
    p->fcr_present = TRUE;
    p->fcr_mode = L2CAP_FCR_ERTM_MODE;
    amp_cb.threshold_on_amp = threshold;
    tAMP_RCCB& rc = amp_cb.rh[0].rc[0];
    EXPECT_EQ(0, amp_incr_amp_ctrl_auto_sw_cnt(p, 50));  // not ready: no count
    EXPECT_FALSE(rc.as_run);
    // Made ready: the count starts with no byte yet.
    EXPECT_TRUE(
        AMP_ChangeConnCriteria(kPeer, nullptr, AMP_AUTO_SWITCH_ALLOWED | AMP_USE_AMP_PREFERABLY));
    ASSERT_TRUE(rc.as_run);
    ASSERT_TRUE(fake_l2cap.timer_running(&rc.as_timer));
    for (int t = 1; t <= 9; t++) {
      amp_incr_amp_ctrl_auto_sw_cnt(p, 9);  // 90 bytes in all
      expire(&rc.as_timer);
      EXPECT_TRUE(fake_l2cap.move_reqs.empty()) << t;
    }
    expire(&rc.as_timer);
    if (threshold == 0) {
      EXPECT_TRUE(fake_l2cap.move_reqs.empty());
      EXPECT_TRUE(rc.as_run);
      continue;
    }
    ASSERT_EQ(1u, fake_l2cap.move_reqs.size());
    EXPECT_EQ(0, fake_l2cap.move_reqs[0].second);  // to BR/EDR
    EXPECT_TRUE(rc.as_pause);
    EXPECT_FALSE(rc.as_run);
    EXPECT_EQ(4, rc.as_timer.ticks);
    // Bytes in the pause are only noted; after it the next byte counts anew.
    EXPECT_EQ(1, amp_incr_amp_ctrl_auto_sw_cnt(p, 70));
    EXPECT_EQ(70u, rc.as_pause_bytes);
    EXPECT_FALSE(rc.as_run);
    expire(&rc.as_timer);
    EXPECT_FALSE(rc.as_pause);
    EXPECT_FALSE(rc.as_run);
    EXPECT_FALSE(fake_l2cap.timer_running(&rc.as_timer));
    EXPECT_EQ(1, amp_incr_amp_ctrl_auto_sw_cnt(p, 5));
    EXPECT_TRUE(rc.as_run);
    EXPECT_EQ(5u, rc.as_cnt[0]);
    EXPECT_EQ(0u, rc.as_count);
  }
}

}  // namespace

// The final configuration response: an FCR option repeating the channel's
// mode is what ERTM always sends; result 5 may counter-offer guaranteed
// flow parameters this side can take.
TEST_F(AmpLlSm, FinalResponseCheck) {
  tAMP_LLCB* p = at(AMP_AMP_CONFIG, 7, TRUE);
  const tHCI_EXT_FLOW_SPEC mine = {1, 2, 1000, 100, 5000, 8000};
  struct Case {
    const char* what;
    UINT16 result;
    BOOLEAN mtu, fcr;
    UINT8 fcr_mode;
    BOOLEAN efs;
    tHCI_EXT_FLOW_SPEC offer;
    BOOLEAN ok, taken;
  } cases[] = {
      {"empty", 0, FALSE, FALSE, 0, FALSE, {}, TRUE, FALSE},
      {"ertm echo", 0, FALSE, TRUE, L2CAP_FCR_ERTM_MODE, FALSE, {}, TRUE, FALSE},
      {"other mode", 0, FALSE, TRUE, L2CAP_FCR_BASIC_MODE, FALSE, {}, FALSE, FALSE},
      {"mtu", 0, TRUE, FALSE, 0, FALSE, {}, FALSE, FALSE},
      {"flow parameters", 0, FALSE, FALSE, 0, TRUE, mine, FALSE, FALSE},
      {"5 bare", 5, FALSE, TRUE, L2CAP_FCR_ERTM_MODE, FALSE, {}, TRUE, FALSE},
      {"5 offer", 5, FALSE, FALSE, 0, TRUE, {2, 2, 1000, 100, 4000, 8000}, TRUE, TRUE},
      {"5 best effort", 5, FALSE, FALSE, 0, TRUE, {2, 1, 1000, 100, 4000, 8000}, FALSE, FALSE},
      {"5 longer flush", 5, FALSE, FALSE, 0, TRUE, {2, 2, 1000, 100, 4000, 9000}, FALSE, FALSE},
      {"5 other sdu", 5, FALSE, FALSE, 0, TRUE, {2, 2, 900, 100, 4000, 8000}, FALSE, FALSE},
      {"5 same", 5, FALSE, FALSE, 0, TRUE, mine, FALSE, FALSE},
      {"refused", 1, FALSE, FALSE, 0, FALSE, {}, FALSE, FALSE},
  };
  for (const Case& c : cases) {
    p->local_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
    p->local_cfg.ext_flow_spec = mine;
    tL2CAP_CONFIG_PARAMS rsp;
    memset(&rsp, 0, sizeof(rsp));
    rsp.result = c.result;
    rsp.mtu_present = c.mtu;
    rsp.fcr_present = c.fcr;
    rsp.fcr.mode = c.fcr_mode;
    rsp.ext_flow_spec_present = c.efs;
    rsp.ext_flow_spec = c.offer;
    EXPECT_EQ(c.ok, amp_adjust_config_confirm(p, &rsp)) << c.what;
    const tHCI_EXT_FLOW_SPEC& now = p->local_cfg.ext_flow_spec;
    EXPECT_EQ(c.taken ? c.offer.access_latency : mine.access_latency, now.access_latency) << c.what;
    EXPECT_EQ(c.taken ? c.offer.id : mine.id, now.id) << c.what;
  }
}

// Going down from the AMP waits for the controller's answer about the
// logical link as well as for the peer: a failed command status is an
// answer, and the timer ends a wait nobody answers.
TEST_F(AmpLlSm, DisconnectionFromTheAmpWaitsForTheController) {
  struct Case {
    const char* what;
    bool peer_confirms;
    UINT8 hci_status;  // 0: no answer, the timer runs out
    bool flow_spec_compl;
  } cases[] = {{"failed status", true, 0x0C, false},
               {"flow change completion", true, 0, true},
               {"nobody answers", false, 0, false}};
  for (const Case& c : cases) {
    tAMP_LLCB* p = at(LOG_LINK_OPERATIONAL, 0, TRUE);
    p->ll_valid = 1;
    user_log.clear();
    EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(p, AMP_LL_UL_DISC_REQ, nullptr)) << c.what;
    EXPECT_TRUE(fake_l2cap.timer_running(&p->ll_timer)) << c.what;
    if (c.peer_confirms) {
      amp_ll_sm_exec(p, AMP_LL_PEER_DISC_CFM, nullptr);
      EXPECT_TRUE(p->in_use) << c.what;
      const UINT8 compl_ok[] = {0, 7, 0};
      if (c.flow_spec_compl)
        amp_hcic_flow_spec_modify_complete(compl_ok, 1);
      else
        amp_hcic_disconnect_logical_link_status(c.hci_status, 1);
    } else {
      amp_ll_sm_exec(p, AMP_LL_LOG_LINK_TIMEOUT, nullptr);
      ASSERT_FALSE(user_log.empty()) << c.what;
      EXPECT_EQ("disc_cfm:61166", user_log.back()) << c.what;  // 0xEEEE: timed out
    }
    EXPECT_FALSE(p->in_use) << c.what;
  }
}

// A Change Notify: a controller that left takes its channels along (an
// AMP-only one goes down, an operational one moves), one that came is
// listed; a controller that lost its capacity does the same to its own.
TEST_F(AmpLlSm, ChangeNotifyUpdatesControllersAndTheirChannels) {
  tAMP_LLCB* p = at(LOG_LINK_OPERATIONAL, 0, TRUE);
  p->criteria = AMP_USE_AMP_PREFERABLY;
  p->i_rh = 0;
  p->i_rc = 0;
  p->loc_ctrl_id = p->rem_ctrl_id = 1;
  tAMP_RHCB& rh = amp_cb.rh[0];
  UINT8 gone[] = {0, 0, 1, 2, 1, 1};  // controller 1 left, 2 came
  amp_process_change_notify(gone, sizeof gone, 0);
  ASSERT_EQ(1u, fake_l2cap.move_reqs.size());
  EXPECT_EQ(0, fake_l2cap.move_reqs.back().second);  // to BR/EDR
  ASSERT_EQ(1, rh.rcs_num);
  EXPECT_EQ(2, rh.rc[0].rc_id);
  EXPECT_EQ(AMP_RC_KNOWN, rh.rc[0].state);

  amp_deallocate_llcb(kCid);
  tAMP_LLCB* q = at(LOG_LINK_OPERATIONAL, 0, TRUE);
  q->criteria = AMP_USE_AMP_ONLY;
  q->i_rh = 0;
  q->i_rc = 0;
  UINT8 full[] = {0, 0, 1, 1, 1, 2};  // controller 1 (again there) has no capacity left
  amp_process_change_notify(full, sizeof full, 0);
  EXPECT_FALSE(q->in_use);
  ASSERT_FALSE(fake_l2cap.disc_reqs.empty());
  EXPECT_EQ(kCid, fake_l2cap.disc_reqs.back());
  EXPECT_EQ(2, rh.rc[0].amp_status);

  UINT8 bad[] = {0, 0, 0, 1, 1, 1};  // entry 0 must be the BR/EDR controller
  amp_process_change_notify(bad, sizeof bad, 0);
  EXPECT_EQ(2, rh.rc[0].amp_status);
}

namespace {

// A controller leaves while the last one listed has a request out: the
// last one takes the freed slot and its request timer goes with it.
TEST_F(AmpLlSm, ChangeNotifyMovesTheLastControllersTimer) {
  tAMP_RHCB& rh = amp_cb.rh[0];
  rh.in_use = TRUE;
  memcpy(rh.bd_addr, kPeer, BD_ADDR_LEN);
  rh.rcs_num = 2;
  for (UINT8 i = 0; i < 2; i++) {
    tAMP_RCCB& rc = rh.rc[i];
    rc.in_use = TRUE;
    rc.rc_id = (UINT8)(i + 1);
    rc.ctrlr_type = 1;
    rc.amp_status = 1;
    rc.i_rh = 0;
  }
  btu_start_timer(&rh.rc[1].info_timer, AMP_TTYPE_RC_REQ, 7);
  UINT8 list[] = {0, 0, 1, 2, 1, 1};  // controller 1 left, 2 stays
  amp_process_change_notify(list, sizeof list, 0);
  ASSERT_EQ(1, rh.rcs_num);
  EXPECT_EQ(2, rh.rc[0].rc_id);
  EXPECT_TRUE(fake_l2cap.timer_running(&rh.rc[0].info_timer));
  EXPECT_EQ(7, rh.rc[0].info_timer.ticks);
  EXPECT_FALSE(fake_l2cap.timer_running(&rh.rc[1].info_timer));
  btu_stop_timer(&rh.rc[0].info_timer);
}

}  // namespace
