// A2MP signalling on a scripted L2CAP: every PDU kind, good and malformed,
// is answered or dropped as the protocol wants; controller lists, reply
// matching and identifiers.
#include <gtest/gtest.h>
#include <string.h>

#include "byte_append.h"
#include "amp_int.h"
#include "fake_l2cap.h"

void amp_init(void);

namespace {

using Bytes = std::vector<UINT8>;
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
constexpr tAMP_CRITERIA kNewLinkAllowed = 3;  // may make a new physical link

Bytes pdu(UINT8 code, UINT8 id, Bytes payload) {
  Bytes v = {code, id, (UINT8)payload.size(), (UINT8)(payload.size() >> 8)};
  AppendBytes(&v, payload);
  return v;
}

struct A2mp : ::testing::Test {
  tAMP_RHCB* rh = nullptr;
  void SetUp() override {
    GKI_init();
    fake_l2cap_reset();
    amp_init();
    fake_l2cap.fixed_conn_cb((UINT8*)kPeer, TRUE, 0);
    rh = amp_find_p_rh_by_bd_addr(kPeer);
    ASSERT_NE(nullptr, rh);
    fake_l2cap.fixed_tx.clear();  // our Discover Request, id 1
  }
  void rx(const Bytes& b) {
    BD_ADDR a;
    memcpy(a, kPeer, BD_ADDR_LEN);
    fake_l2cap.fixed_data_cb(a, fake_l2cap_buf(b));
  }
  // The one PDU sent since the last call, or empty.
  Bytes sent() {
    EXPECT_LE(fake_l2cap.fixed_tx.size(), 1u);
    Bytes b = fake_l2cap.fixed_tx.empty() ? Bytes{} : fake_l2cap.fixed_tx.back();
    fake_l2cap.fixed_tx.clear();
    return b;
  }
};

TEST_F(A2mp, PduTableReplyOrDrop) {
  Bytes mtu670 = {0x9E, 0x02};
  Bytes big(667, 0);  // with the header: 671
  struct {
    const char* what;
    Bytes in;
    Bytes out;  // empty = dropped
  } cases[] = {
      {"discover ok, two masks", pdu(2, 5, {0x9E, 0x02, 0x01, 0x80, 0x02, 0x00}),
       pdu(3, 5, {0x9E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00})},
      {"discover MTU 669", pdu(2, 6, {0x9D, 0x02, 0x00, 0x00}), pdu(1, 6, {0, 0})},
      {"discover odd length", pdu(2, 7, {0x9E, 0x02, 0x00, 0x00, 0x00}), pdu(1, 7, {0, 0})},
      {"discover last mask has bit 15", pdu(2, 8, {0x9E, 0x02, 0x00, 0x80}), pdu(1, 8, {0, 0})},
      {"discover without mask", pdu(2, 9, mtu670), pdu(1, 9, {0, 0})},
      {"get info of length 2", pdu(6, 10, {1, 0}), pdu(1, 10, {0, 0})},
      {"get info for unknown id", pdu(6, 11, {7}),
       pdu(7, 11, {7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"get assoc for unknown id", pdu(8, 12, {7}), pdu(9, 12, {7, 1})},
      {"get assoc of length 0", pdu(8, 13, {}), pdu(1, 13, {0, 0})},
      {"create phys link to unknown id", pdu(10, 14, {2, 9, 0xAA}), pdu(11, 14, {9, 2, 1})},
      {"create phys link too short", pdu(10, 15, {2}), pdu(1, 15, {0, 0})},
      {"disconnect phys link of length 3", pdu(12, 16, {2, 1, 0}), pdu(1, 16, {0, 0})},
      {"disconnect phys link, none exists", pdu(12, 17, {2, 1}), pdu(13, 17, {1, 2, 2})},
      {"code 14", pdu(14, 18, {}), pdu(1, 18, {0, 0})},
      {"code 0", pdu(0, 19, {}), pdu(1, 19, {0, 0})},
      {"change notify answered", pdu(4, 20, {0, 0, 1}), pdu(5, 20, {})},
      {"change response, nothing pending", pdu(5, 21, {}), {}},
      {"discover response, not asked", pdu(3, 22, {0x9E, 0x02, 0, 0, 0, 0, 1}), {}},
      {"get info response, not asked", pdu(7, 23, Bytes(18, 0)), {}},
      {"get assoc response, not asked", pdu(9, 24, {1, 0, 5}), {}},
      {"create response, no link", pdu(11, 25, {1, 2, 0}), {}},
      {"disconnect response, no link", pdu(13, 26, {1, 2, 0}), {}},
      {"command reject", pdu(1, 27, {0, 0}), {}},
      {"671 bytes", pdu(4, 28, big), {}},
      {"header claims more than arrived", {4, 29, 40, 0, 0, 0, 1}, {}},
      {"three bytes", {2, 30, 0}, {}},
  };
  for (auto& c : cases) {
    rx(c.in);
    EXPECT_EQ(c.out, sent()) << c.what;
  }
  EXPECT_EQ(0x8001, rh->ext_feat_mask);
  EXPECT_TRUE(rh->discovered_by_peer);
  // 670 bytes with the header are taken.
  Bytes ok_len(663, 0);
  ok_len[0] = 0;
  ok_len[2] = 1;
  rx(pdu(4, 31, ok_len));
  EXPECT_EQ(pdu(5, 31, {}), sent());
}

// Waiting channels fall back to BR/EDR on a rejected Discover Request:
// the peer's later MTU must also match what its Discover Response said.
TEST_F(A2mp, SecondDiscoverMustKeepTheMtu) {
  rx(pdu(3, 1, {0xA0, 0x02, 0x00, 0x00, 0, 0, 1}));  // answers our id 1, MTU 672
  EXPECT_EQ(AMP_RH_DISCOVERED, rh->a2mp_state);
  EXPECT_EQ(672, rh->mtu);
  EXPECT_FALSE(fake_l2cap.timer_running(&rh->discov_timer));
  rx(pdu(2, 40, {0x9E, 0x02, 0x00, 0x00}));
  EXPECT_EQ(pdu(1, 40, {0, 0}), sent());
  rx(pdu(2, 41, {0xA0, 0x02, 0x00, 0x00}));
  EXPECT_EQ(AMP_DISCOVER_RSP, sent().at(0));
}

TEST_F(A2mp, ControllerListCheck) {
  struct {
    const char* what;
    Bytes list;
    UINT8 n;
    Bytes kept;  // first n entries after the check
  } cases[] = {
      {"empty", {}, 0, {}},
      {"4 bytes", {0, 0, 1, 1}, 0, {}},
      {"entry 0 wrong", {0, 0, 0}, 0, {}},
      {"id 1 twice", {0, 0, 1, 1, 1, 6, 1, 1, 5}, 0, {}},
      {"id 1 twice, last two", {0, 0, 1, 2, 1, 6, 1, 1, 5, 1, 2, 5}, 0, {}},
      {"bad status dropped", {0, 0, 1, 1, 1, 9, 2, 1, 6}, 2, {0, 0, 1, 2, 1, 6}},
      {"bad type dropped", {0, 0, 1, 1, 3, 6}, 1, {0, 0, 1}},
      {"five kept as three",
       {0, 0, 1, 1, 1, 6, 2, 1, 5, 3, 2, 4, 4, 1, 3},
       3,
       {0, 0, 1, 1, 1, 6, 2, 1, 5}},
  };
  for (auto& c : cases) {
    Bytes l = c.list;
    UINT8 n = amp_num_entries_in_ctrlr_list(l.data(), (UINT16)l.size());
    EXPECT_EQ(c.n, n) << c.what;
    if (n) {
      EXPECT_EQ(c.kept, Bytes(l.begin(), l.begin() + 3 * n)) << c.what;
    }
  }
}

TEST_F(A2mp, IdentifiersWrapPastZero) {
  rh->next_id = 253;
  amp_send_discov_request(amp_get_rh_ind(rh));
  amp_send_discov_request(amp_get_rh_ind(rh));
  amp_send_discov_request(amp_get_rh_ind(rh));
  ASSERT_EQ(3u, fake_l2cap.fixed_tx.size());
  EXPECT_EQ(255, fake_l2cap.fixed_tx[1][1]);
  EXPECT_EQ(1, fake_l2cap.fixed_tx[2][1]);
}

// Discover Response → Get Info → Get AMP Assoc, with a reject in between.
TEST_F(A2mp, RemoteControllerInfoAndAssoc) {
  rx(pdu(3, 1, {0x9E, 0x02, 0x00, 0x00, 0, 0, 1, 5, 1, 6}));
  ASSERT_EQ(1, rh->rcs_num);
  tAMP_RCCB* rc = &rh->rc[0];
  EXPECT_EQ(5, rc->rc_id);
  ASSERT_EQ(1, amp_prep_get_request(0, 0, AMP_GET_INFO_REQ));
  Bytes req = sent();
  ASSERT_EQ(pdu(6, 2, {5}), req);
  EXPECT_EQ(2, rc->info_msg_id);
  EXPECT_TRUE(fake_l2cap.timer_running(&rc->info_timer));
  // Asking again while pending sends nothing.
  EXPECT_EQ(1, amp_prep_get_request(0, 0, AMP_GET_INFO_REQ));
  EXPECT_TRUE(sent().empty());
  // A reject of the pending request leaves it pending.
  rx(pdu(1, 2, {0, 0}));
  EXPECT_EQ(2, rc->info_msg_id);
  EXPECT_TRUE(fake_l2cap.timer_running(&rc->info_timer));

  rx(pdu(7, 2, {5, 0, 0x10, 0x27, 0, 0, 0x88, 0x13, 0, 0, 0x64, 0, 0, 0, 1, 0, 0x2C, 0x01}));
  EXPECT_TRUE(rc->info_valid);
  EXPECT_EQ(10000u, rc->total_bw);
  EXPECT_EQ(300, rc->max_assoc_len);
  EXPECT_FALSE(fake_l2cap.timer_running(&rc->info_timer));
  EXPECT_EQ(pdu(8, 3, {5}), sent());  // assoc collection follows
  rx(pdu(9, 3, {5, 0, 0xDE, 0xAD, 0xBE}));
  // No channel waits for a physical link: the assoc is not kept.
  EXPECT_EQ(AMP_RC_INFO_STORED, rc->state);
  EXPECT_EQ(nullptr, rc->p_assoc);
  EXPECT_EQ(0, rc->assoc_msg_id);

  // A failed info answer makes the controller unusable; only the channels
  // waiting on it fall back to BR/EDR.
  tAMP_LLCB* on_it = amp_allocate_llcb(0x40, 0x1001);
  tAMP_LLCB* on_other = amp_allocate_llcb(0x41, 0x1001);
  for (tAMP_LLCB* ll : {on_it, on_other}) {
    memcpy(ll->bd_addr, kPeer, BD_ADDR_LEN);
    ll->state = AMP_LOG_LINK_WAITING;
    ll->subst = AMP_WAIT_REMOTE_INFO;
    ll->i_lc = ll->i_rh = 0;
  }
  on_it->i_rc = 0;
  on_other->i_rc = 1;
  rc->state = AMP_RC_KNOWN;
  ASSERT_EQ(1, amp_prep_get_request(0, 0, AMP_GET_INFO_REQ));
  UINT8 id = sent().at(1);
  rx(pdu(7, id, {5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(AMP_RC_UNUSABLE, rc->state);
  EXPECT_TRUE(sent().empty());
  EXPECT_NE(AMP_LOG_LINK_WAITING, on_it->state);
  EXPECT_EQ(AMP_LOG_LINK_WAITING, on_other->state);
}

TEST_F(A2mp, ChangeNotifyOnlyToHostsThatDiscoveredUs) {
  amp_has_change_notify_to_send();
  EXPECT_TRUE(sent().empty());
  rx(pdu(2, 9, {0x9E, 0x02, 0x00, 0x00}));
  sent();
  amp_has_change_notify_to_send();
  Bytes cn = sent();
  ASSERT_EQ(pdu(4, 2, {0, 0, 1, 1, 1, 0}), cn);  // the placeholder controller is listed
  EXPECT_TRUE(fake_l2cap.timer_running(&rh->chg_timer));
  rx(pdu(5, 3, {}));  // wrong id: dropped, timer runs on
  EXPECT_TRUE(fake_l2cap.timer_running(&rh->chg_timer));
  rx(pdu(5, 2, {}));
  EXPECT_FALSE(fake_l2cap.timer_running(&rh->chg_timer));
}

}  // namespace

namespace {

void NoCfg(UINT16, tL2CAP_CFG_INFO*) {}
void NoDisc(UINT16, BOOLEAN) {}
void NoData(UINT16, BT_HDR* p) {
  GKI_freebuf(p);
}
std::vector<std::pair<UINT16, UINT16>> connect_cfms;
void ConnectCfm(UINT16 cid, UINT16 result) {
  connect_cfms.push_back({cid, result});
}

struct A2mpAmpOnly : A2mp {
  UINT16 psm = 0;
  void SetUp() override {
    A2mp::SetUp();
    // The real controller: available, 802.11, assoc up to 300 bytes.
    UINT8 info[AMP_READ_LOCAL_INFO_LEN] = {0, 1};
    info[18] = 1;
    info[21] = 0x2C;
    info[22] = 0x01;
    ASSERT_TRUE(AMP_Add_LC(0, info));
    static tAMP_APPL_CBACKS cbs = {};
    cbs.pAMP_ConfigInd_Cb = NoCfg;
    cbs.pAMP_ConfigCfm_Cb = NoCfg;
    cbs.pAMP_DisconnectInd_Cb = NoDisc;
    cbs.pAMP_DataInd_Cb = NoData;
    cbs.pAMP_ConnectCfm_Cb = ConnectCfm;
    connect_cfms.clear();
    psm = AMP_Register(0x1001, &cbs, AMP_USE_AMP_ONLY);
    ASSERT_NE(0, psm);
    rx(pdu(3, 1, {0x9E, 0x02, 0x00, 0x00, 0, 0, 1, 5, 1, 1}));
    fake_l2cap.fixed_tx.clear();
  }
};

// An AMP-only channel waits on a reserved CID while the peer's controller is
// learnt; its assoc then puts it through security and starts the link, or,
// without a key to derive, onto nothing (the block is freed).
TEST_F(A2mpAmpOnly, ChannelWaitsForInfoAndAssocThenStartsThePhysicalLink) {
  UINT16 cid = AMP_ConnectReq(psm, kPeer, nullptr, nullptr);
  ASSERT_NE(0, cid);
  EXPECT_EQ(std::vector<UINT16>{cid}, fake_l2cap.reserved);
  EXPECT_TRUE(fake_l2cap.connect_req_psm.empty());  // nothing on BR/EDR
  tAMP_LLCB* ll = amp_find_llcb_by_cid(cid);
  ASSERT_NE(nullptr, ll);
  EXPECT_EQ(AMP_LOG_LINK_WAITING, ll->state);
  Bytes req = sent();
  ASSERT_EQ(5u, req.size());
  EXPECT_EQ(AMP_GET_INFO_REQ, req[0]);
  rx(pdu(7, req[1], {5, 0, 0x10, 0x27, 0, 0, 0x88, 0x13, 0, 0, 0x64, 0, 0, 0, 1, 0, 0x2C, 0x01}));
  req = sent();
  ASSERT_EQ(5u, req.size());
  EXPECT_EQ(AMP_GET_AMP_ASSOC_REQ, req[0]);
  fake_hci_cmds.clear();
  rx(pdu(9, req[1], {5, 0, 0xDE, 0xAD}));
  EXPECT_EQ(1, fake_l2cap.sec_l2cap_requests);
  // No BR/EDR link key here: no dedicated key, no link, and the channel
  // that may only use an AMP is refused to its opener.
  EXPECT_FALSE(amp_cb.lc.pl.in_use);
  EXPECT_TRUE(fake_hci_cmds.empty());
  EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
  ASSERT_EQ(1u, connect_cfms.size());
  EXPECT_EQ(cid, connect_cfms[0].first);
  EXPECT_EQ(std::vector<UINT16>{cid}, fake_l2cap.unreserved);
}

// Information asked for every controller of a host at once: a channel
// waiting for a controller pair then waits for it, and once it is in, that
// channel and a move waiting for the same information go on to the assoc.
TEST_F(A2mpAmpOnly, InformationCollectedForAHostReachesItsWaitingAndMovingChannels) {
  const BD_ADDR other = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0D};
  const UINT16 i_rh = amp_get_rh_ind(rh);
  EXPECT_EQ(0, amp_start_rcs_info_collect(AMP_MAX_RH));
  UINT16 w = amp_set_conn_descr_in_llcb(AMP_WAIT_LOCAL_CTRLR, psm, AMP_USE_AMP_ONLY, kPeer, nullptr,
                                        &amp_default_uuid);
  UINT16 w_other = amp_set_conn_descr_in_llcb(AMP_WAIT_LOCAL_CTRLR, psm, AMP_USE_AMP_ONLY, other,
                                              nullptr, &amp_default_uuid);
  ASSERT_NE(0, w);
  ASSERT_NE(0, w_other);
  tAMP_LLCB* wait = amp_find_llcb_by_cid(w);
  EXPECT_EQ(1, amp_start_rcs_info_collect(i_rh));
  Bytes req = sent();
  ASSERT_EQ(5u, req.size());
  EXPECT_EQ(AMP_GET_INFO_REQ, req[0]);
  EXPECT_EQ(5, req[4]);
  EXPECT_EQ(AMP_WAIT_REMOTE_INFO, wait->subst);
  EXPECT_EQ(AMP_WAIT_LOCAL_CTRLR, amp_find_llcb_by_cid(w_other)->subst);
  // Asked already: nothing more goes out.
  EXPECT_EQ(0, amp_start_rcs_info_collect(i_rh));
  EXPECT_TRUE(sent().empty());

  tAMP_RCB* rcb = amp_find_rcb_by_psm(psm);
  UINT16 m =
      amp_start_l2cap_no_amp_connect(rcb, psm, kPeer, nullptr, kNewLinkAllowed, &amp_default_uuid);
  tAMP_LLCB* move = amp_find_llcb_by_cid(m);
  ASSERT_NE(nullptr, move);
  move->state = BR_EDR;
  EXPECT_EQ(AMP_LL_HANDLED, amp_ll_sm_exec(move, AMP_LL_UL_TRY_TO_MOVE_TO_AMP, nullptr));
  EXPECT_EQ(LOG_LINK_MOVING, move->state);
  EXPECT_EQ(AMP_MOVE_STATE_GET_INFO, move->subst);
  EXPECT_TRUE(sent().empty());  // the request is out already

  rx(pdu(7, req[1], {5, 0, 0x10, 0x27, 0, 0, 0x88, 0x13, 0, 0, 0x64, 0, 0, 0, 1, 0, 0x2C, 0x01}));
  req = sent();
  ASSERT_EQ(5u, req.size());
  EXPECT_EQ(AMP_GET_AMP_ASSOC_REQ, req[0]);
  EXPECT_EQ(AMP_WAIT_REMOTE_ASSOC, wait->subst);
  EXPECT_EQ(0, wait->i_rc);
  EXPECT_EQ(AMP_MOVE_STATE_GET_ASSOC, move->subst);
  EXPECT_EQ(AMP_WAIT_LOCAL_CTRLR, amp_find_llcb_by_cid(w_other)->subst);
}

TEST_F(A2mpAmpOnly, ReleasingAWaitingChannelGivesItsCidBack) {
  UINT16 waiting = AMP_ConnectReq(psm, kPeer, nullptr, nullptr);
  ASSERT_NE(0, waiting);
  // A channel on BR/EDR holds a real L2CAP channel, not a reservation.
  tAMP_RCB* rcb = amp_find_rcb_by_psm(psm);
  UINT16 on_br = amp_start_l2cap_no_amp_connect(rcb, psm, kPeer, nullptr, AMP_USE_AMP_PREFERABLY,
                                                &amp_default_uuid);
  ASSERT_NE(0, on_br);
  // AMP only never starts on BR/EDR.
  EXPECT_EQ(0, amp_start_l2cap_no_amp_connect(rcb, psm, kPeer, nullptr, AMP_USE_AMP_ONLY,
                                              &amp_default_uuid));
  EXPECT_EQ(1u, fake_l2cap.connect_req_psm.size());
  amp_deallocate_llcb(on_br);
  EXPECT_TRUE(fake_l2cap.unreserved.empty());
  amp_deallocate_llcb(waiting);
  EXPECT_EQ(std::vector<UINT16>{waiting}, fake_l2cap.unreserved);
}

}  // namespace
