// The physical-link state machine driven by tables of events, each step
// checked for the state it leaves and the HCI commands and A2MP PDUs it
// sent.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "byte_append.h"
#include "amp_int.h"
#include "btm_api.h"
#include "fake_l2cap.h"

void amp_init(void);

// The device manager: a known BR/EDR link key, AMP keys kept per slot.
static bool g_have_bt_key = true;
static UINT8 g_amp_keys[3][32];
static bool g_amp_key_set[3];
UINT8* btm_sec_get_bt_key(const BD_ADDR, UINT8* p_type, UINT8* p_key) {
  if (!g_have_bt_key) return nullptr;
  *p_type = 4;
  memset(p_key, 0x5A, 16);
  return p_key;
}
UINT8* btm_sec_get_amp_key(const BD_ADDR, UINT8 slot, UINT8* p_type, UINT8* p_key) {
  *p_type = 4;
  if (slot > 2 || !g_amp_key_set[slot]) return nullptr;
  memcpy(p_key, g_amp_keys[slot], 32);
  return p_key;
}
void btm_sec_save_amp_key(const BD_ADDR, UINT8 type, const UINT8* p_key, BOOLEAN) {
  memcpy(g_amp_keys[type], p_key, 32);
  g_amp_key_set[type] = true;
}

static bool g_ssp = true;
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR, UINT8* p_flags) {
  *p_flags = 0;
  return TRUE;
}
BOOLEAN btm_sec_is_ssp_link_key_created(void) {
  return g_ssp;
}

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
using Bytes2 = std::vector<UINT8>;

struct Step {
  UINT8 event;
  int status;  // -1: no data
  UINT8 state, subst;
  const char* actions;  // "hci:XXXX" and "a2mp:N", space separated
};

struct PhysLink : ::testing::Test {
  tAMP_PLCB* pl = nullptr;
  std::vector<bool> notified;
  static inline PhysLink* self;
  static void notif(UINT8, tAMP_STATUS_DATA* d) { self->notified.push_back(d->phys_link_present); }

  void SetUp() override {
    self = this;
    GKI_init();
    fake_l2cap_reset();
    amp_init();
    g_have_bt_key = true;
    g_ssp = true;
    memset(g_amp_key_set, 0, sizeof(g_amp_key_set));
    tAMP_LCCB& lc = amp_cb.lc;
    lc.placeholder = FALSE;
    lc.hci_info_valid = TRUE;
    lc.hci_info.ctrlr_type = 1;
    lc.hci_info.amp_status = 6;
    lc.hci_info.max_assoc_len = 672;
    fake_l2cap.fixed_conn_cb((UINT8*)kPeer, TRUE, 0);
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(kPeer);
    rh->rcs_num = 1;
    rh->rc[0].in_use = TRUE;
    rh->rc[0].rc_id = 2;
    rh->rc[0].max_assoc_len = 300;
    rh->rc[0].ctrlr_type = 1;
    AMP_RegisterForStatusNotif(notif, TRUE, 1);
    pl = amp_allocate_plcb(&lc);
    fake_l2cap.fixed_tx.clear();
  }
  void TearDown() override {
    fake_l2cap.fixed_conn_cb((UINT8*)kPeer, FALSE, 0);
    amp_deallocate_plcb(pl, FALSE);
  }
  static BT_HDR* assoc(UINT16 n) {
    BT_HDR* b = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + n);
    b->offset = 0;
    b->len = n;
    memset(b + 1, 0xA5, n);
    return b;
  }
  void peer_assoc(UINT16 n) {
    tAMP_RCCB& rc = amp_find_p_rh_by_bd_addr(kPeer)->rc[0];
    rc.p_assoc = assoc(n);
    rc.assoc_len = n;
  }
  std::string actions() {
    std::string s;
    char b[16];
    for (auto& c : fake_hci_cmds) {
      snprintf(b, sizeof(b), "hci:%04X ", c.opcode);
      s += b;
    }
    for (auto& f : fake_l2cap.fixed_tx) s += "a2mp:" + std::to_string(f[0]) + " ";
    fake_hci_cmds.clear();
    fake_l2cap.fixed_tx.clear();
    if (!s.empty()) s.pop_back();
    return s;
  }
  // Our creation up to the A2MP Create Physical Link Request (10-byte assoc).
  void create_until_peer_answers() {
    run({{20, -1, 1, 1, "hci:0435"},
         {40, 0, 1, 2, "hci:140B"},
         {41, 0, 1, 3, ""},
         {42, 0, 1, 4, "hci:140A"},
         {43, 0, 1, 5, "a2mp:10"}});
  }
  void run(const std::vector<Step>& steps) {
    int i = 0;
    for (const Step& st : steps) {
      tAMP_PL_REQ req = {0, 2, amp_get_rh_ind(amp_find_p_rh_by_bd_addr(kPeer))};
      UINT8 data[4] = {(UINT8)st.status, pl->handle, 0, 0};
      void* p = st.event == 20 || st.event == 30 ? (void*)&req : st.status < 0 ? nullptr : data;
      amp_pl_sm_exec(pl, st.event, p);
      EXPECT_EQ(st.state, pl->state) << "step " << i << " event " << (int)st.event;
      // A released link keeps its old substate.
      if (pl->in_use) {
        EXPECT_EQ(st.subst, pl->subst) << "step " << i << " event " << (int)st.event;
      }
      EXPECT_EQ(st.actions, actions()) << "step " << i << " event " << (int)st.event;
      i++;
    }
  }
};

TEST_F(PhysLink, CreateWithTwoFragmentAssocThenDisconnectFromAbove) {
  peer_assoc(249);
  run({{20, -1, 1, 1, "hci:0435"},
       {40, 0, 1, 2, "hci:140B"},
       {41, 0, 1, 2, "hci:140B"},  // 248 written, 1 left
       {41, 0, 1, 3, ""},
       {42, 0, 1, 4, "hci:140A"}});
  pl->assoc_done = 10;  // the local assoc read
  run({{43, 0, 1, 5, "a2mp:10"}});
  EXPECT_TRUE(fake_l2cap.timer_running(&pl->create_timer));
  run({{44, 0, 3, 0, ""}});
  EXPECT_FALSE(fake_l2cap.timer_running(&pl->create_timer));
  EXPECT_EQ(93, pl->link_timer.event);
  EXPECT_TRUE(g_amp_key_set[1]);  // dedicated key stored once up
  EXPECT_EQ(AMP_LC_IN_USE, amp_cb.lc.state);
  run({{21, -1, 4, 21, "hci:0437 a2mp:12"}, {46, 0, 4, 21, ""}, {47, 0, 0, 0, ""}});
  EXPECT_FALSE(pl->in_use);
  EXPECT_EQ(0, amp_cb.lc.cur_num_phs_lnks);
  EXPECT_EQ((std::vector<bool>{true, false}), notified);
}

TEST_F(PhysLink, AcceptThenControllerDropsTheLink) {
  pl->p_assoc = assoc(248);
  pl->assoc_total = 248;
  run({{30, -1, 2, 11, "hci:0436"},
       {45, 0, 2, 12, "hci:140B"},
       {41, 0, 2, 13, ""},  // 248 bytes: one write
       {44, 0, 3, 0, ""},
       {47, 0, 0, 0, "a2mp:12"}});
  EXPECT_FALSE(pl->in_use);
}

TEST_F(PhysLink, OversizedAssocFailsWithHciDisconnect) {
  peer_assoc(300);
  amp_cb.lc.hci_info.max_assoc_len = 299;
  run({{20, -1, 1, 1, "hci:0435"},
       {40, 0, 4, 22, "hci:0437"},
       {47, 0, 4, 22, ""},  // waits for Physical Link Complete
       {44, 2, 0, 0, ""}});
  EXPECT_FALSE(pl->in_use);
}

TEST_F(PhysLink, AcceptOversizedAssocFailsAndCancels) {
  pl->p_assoc = assoc(300);
  pl->assoc_total = 300;
  amp_cb.lc.hci_info.max_assoc_len = 299;
  run({{30, -1, 2, 11, "hci:0436"}, {45, 0, 4, 22, "hci:0437 a2mp:12"}});
}

// The radios disagree on the key: the acceptance fails, the peer hears of
// it over A2MP, and no timer runs on the released link nor on anything
// outside the manager's control block.
TEST_F(PhysLink, RefusedKeyReleasesTheLinkWithNoTimerLeft) {
  pl->p_assoc = assoc(10);
  pl->assoc_total = 10;
  run({{30, -1, 2, 11, "hci:0436"},
       {45, 0, 2, 12, "hci:140B"},
       {41, 0, 2, 13, ""},
       {44, 0x06, 0, 0, "a2mp:12"}});
  EXPECT_FALSE(pl->in_use);
  EXPECT_EQ(0, amp_cb.lc.cur_num_phs_lnks);
  const auto* lo = (const char*)&amp_cb;
  for (TIMER_LIST_ENT* t : fake_l2cap.timers) {
    EXPECT_FALSE(t == &pl->create_timer || t == &pl->disc_timer || t == &pl->link_timer);
    EXPECT_TRUE((const char*)t >= lo && (const char*)t < lo + sizeof(amp_cb))
        << "a timer runs outside the manager's blocks";
  }
}

TEST_F(PhysLink, LostRaceAcceptsThePeersLink) {
  peer_assoc(10);
  run({{20, -1, 1, 1, "hci:0435"},
       {22, -1, 4, 23, "hci:0437"},  // the peer knows: no A2MP cancel
       {47, 0, 4, 23, ""},
       {44, 2, 2, 11, "hci:0436"}});
  EXPECT_EQ(1, amp_cb.lc.cur_num_phs_lnks);
}

TEST_F(PhysLink, NoLinkKeyReleasesTheLinkSilently) {
  g_have_bt_key = false;
  run({{20, -1, 0, 0, ""}});
  EXPECT_FALSE(pl->in_use);
  EXPECT_EQ(0, amp_cb.lc.cur_num_phs_lnks);
  EXPECT_EQ(AMP_KEY_NONE_DERIVED, pl->key_to_save);
}

// A channel waiting for the peer's controller goes through security once
// the assoc is in (granted without a procedure counts as granted), and the
// link it needs is created with the dedicated key; the link coming up
// starts the channel on it with its reserved CID.
TEST_F(PhysLink, WaitingChannelCreatesItsLinkAndStartsOnIt) {
  amp_deallocate_plcb(pl, FALSE);
  static tAMP_APPL_CBACKS cbs = {};
  cbs.pAMP_ConfigInd_Cb = [](UINT16, tL2CAP_CFG_INFO*) {};
  cbs.pAMP_ConfigCfm_Cb = [](UINT16, tL2CAP_CFG_INFO*) {};
  cbs.pAMP_DisconnectInd_Cb = [](UINT16, BOOLEAN) {};
  cbs.pAMP_DataInd_Cb = [](UINT16, BT_HDR* p) { GKI_freebuf(p); };
  UINT16 psm = AMP_Register(0x1001, &cbs, AMP_USE_AMP_ONLY);
  tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(kPeer);
  UINT16 cid =
      amp_set_conn_and_topol_descr_in_llcb(AMP_WAIT_REMOTE_ASSOC, psm, nullptr, AMP_USE_AMP_ONLY,
                                           kPeer, &amp_cb.lc, rh, &rh->rc[0], &amp_default_uuid);
  ASSERT_NE(0, cid);
  peer_assoc(10);
  fake_l2cap.sec_result = BTM_SUCCESS_NO_SECURITY;
  EXPECT_TRUE(amp_start_phys_link_creation(amp_get_rh_ind(rh), 0));
  EXPECT_EQ(1, fake_l2cap.sec_l2cap_requests);
  tAMP_LLCB* ll = amp_find_llcb_by_cid(cid);
  ASSERT_NE(nullptr, ll);
  EXPECT_EQ(AMP_WAIT_PHYSICAL_LINK_CREATION, ll->subst);
  ASSERT_TRUE(pl->in_use);
  EXPECT_EQ(AMP_PL_ST_CREATING, pl->state);
  ASSERT_EQ(1u, fake_hci_cmds.size());
  EXPECT_EQ(0x0435, fake_hci_cmds[0].opcode);
  // Handle and key length 32: the dedicated 802.11 key.
  ASSERT_GE(fake_hci_cmds[0].params.size(), 2u);
  EXPECT_EQ(32, fake_hci_cmds[0].params[1]);
  fake_hci_cmds.clear();
  run({{40, 0, 1, 2, "hci:140B"},
       {41, 0, 1, 3, ""},
       {42, 0, 1, 4, "hci:140A"},
       {43, 0, 1, 5, "a2mp:10"},
       {44, 0, 3, 0, ""}});
  ASSERT_EQ(1u, fake_l2cap.create_chan.size());
  EXPECT_EQ(cid, fake_l2cap.create_chan[0].first);
  EXPECT_EQ(2, fake_l2cap.create_chan[0].second);
  EXPECT_EQ(AMP_AMP_CONFIG, ll->state);
  EXPECT_EQ(pl, ll->p_pl);
  EXPECT_EQ(1, pl->num_llcbs);
  // The key the link was created with is the one kept for the peer.
  EXPECT_TRUE(g_amp_key_set[AMP_KEY_SAVE_80211]);
  EXPECT_EQ(0, memcmp(g_amp_keys[AMP_KEY_SAVE_80211], pl->key, 32));
}

TEST_F(PhysLink, HciFailuresAndTimeouts) {
  peer_assoc(10);
  // A failed Create Physical Link status releases without HCI disconnect.
  run({{20, -1, 1, 1, "hci:0435"}, {40, 0x0C, 0, 0, ""}});
  EXPECT_FALSE(pl->in_use);
  // The procedure timer in substate 5 disconnects and cancels over A2MP.
  pl = amp_allocate_plcb(&amp_cb.lc);
  peer_assoc(10);
  create_until_peer_answers();
  run({{50, -1, 4, 22, "hci:0437 a2mp:12"},
       {50, -1, 0, 0, ""}});  // the disconnection timed out too
  EXPECT_FALSE(pl->in_use);
}

}  // namespace

namespace {

// HCI events reach the link by state or by handle on its controller.
TEST_F(PhysLink, HciRouting) {
  peer_assoc(10);
  run({{20, -1, 1, 1, "hci:0435"}});
  EXPECT_EQ(0, amp_hcic_create_phys_link_status(0, 0));  // BR/EDR controller
  EXPECT_EQ(1, amp_hcic_create_phys_link_status(0, 1));
  EXPECT_EQ(2, pl->subst);
  const UINT8 wrong[] = {0, (UINT8)(pl->handle + 1)};
  EXPECT_EQ(0, amp_hcic_write_rem_assoc_com_compl(wrong, sizeof(wrong), 1));
  EXPECT_EQ(0, amp_hcic_write_rem_assoc_com_compl(wrong, 1, 1));  // too short
  const UINT8 ok[] = {0, pl->handle};
  EXPECT_EQ(1, amp_hcic_write_rem_assoc_com_compl(ok, sizeof(ok), 1));
  EXPECT_EQ(3, pl->subst);
  const UINT8 up[] = {0, pl->handle};
  EXPECT_EQ(1, amp_hcic_physical_link_complete(up, sizeof(up), 1));  // taken in substate 3
  EXPECT_EQ(AMP_PL_ST_OPERATING, pl->state);
  actions();
}

}  // namespace

namespace {

Bytes2 create_req(UINT8 id, UINT16 assoc_len) {
  Bytes2 v = {10, id, (UINT8)(assoc_len + 2), (UINT8)((assoc_len + 2) >> 8), 2, 1};
  AppendFill(&v, assoc_len, 0x77);
  return v;
}

struct PeerLinkPdus : PhysLink {
  void rx(const Bytes2& b) {
    BD_ADDR a;
    memcpy(a, kPeer, BD_ADDR_LEN);
    fake_l2cap.fixed_data_cb(a, fake_l2cap_buf(b));
  }
  // The status byte of the one Create Physical Link Response sent.
  int create_rsp_status() {
    int st = -1;
    for (auto& f : fake_l2cap.fixed_tx)
      if (f[0] == 11) st = f[6];
    return st;
  }
};

TEST_F(PeerLinkPdus, CreateRequestAcceptedUpToTheMaximumAssoc) {
  amp_deallocate_plcb(pl, FALSE);
  amp_cb.lc.hci_info.max_assoc_len = 20;
  rx(create_req(3, 21));
  EXPECT_EQ(2, create_rsp_status());
  EXPECT_EQ("a2mp:11", actions());
  rx(create_req(4, 20));
  EXPECT_EQ(0, create_rsp_status());
  EXPECT_EQ("hci:0436 a2mp:11", actions());
  EXPECT_EQ(AMP_PL_ST_ACCEPTING, pl->state);
  EXPECT_EQ(20, pl->assoc_total);
  // A second request for the same pair while accepting: unable to start.
  rx(create_req(5, 20));
  EXPECT_EQ(2, create_rsp_status());
  actions();
  // The peer takes it back: response 4 is not owed (this side accepts),
  // the link goes down.
  rx({12, 6, 2, 0, 2, 1});
  EXPECT_EQ("hci:0437 a2mp:13", actions());
  EXPECT_TRUE(pl->peer_disc);
}

TEST_F(PeerLinkPdus, CreateRequestRefusals) {
  amp_deallocate_plcb(pl, FALSE);
  g_ssp = false;
  rx(create_req(3, 4));
  EXPECT_EQ(6, create_rsp_status());
  actions();
  g_ssp = true;
  g_have_bt_key = false;  // no key: security violation, link released
  rx(create_req(4, 4));
  EXPECT_EQ(6, create_rsp_status());
  EXPECT_FALSE(pl->in_use);
  actions();
  g_have_bt_key = true;
  amp_cb.lc.hci_info.amp_status = 0;  // powered down, no power hook
  rx(create_req(5, 4));
  EXPECT_EQ(2, create_rsp_status());
  actions();
  amp_cb.lc.hci_info.ctrlr_type = 2;  // types differ
  rx(create_req(6, 4));
  EXPECT_EQ(1, create_rsp_status());
  actions();
}

// Both sides create at once: the greater address wins.
TEST_F(PeerLinkPdus, CreationRace) {
  peer_assoc(10);
  create_until_peer_answers();
  const BD_ADDR greater = {0xFF, 0, 0, 0, 0, 0};
  memcpy(fake_l2cap.local_addr, greater, BD_ADDR_LEN);
  rx(create_req(9, 4));
  EXPECT_EQ(3, create_rsp_status());  // we win, our creation goes on
  EXPECT_EQ(AMP_PL_ST_CREATING, pl->state);
  actions();
  memset(fake_l2cap.local_addr, 0, BD_ADDR_LEN);
  rx(create_req(10, 4));
  EXPECT_EQ(0, create_rsp_status());  // the peer wins
  EXPECT_EQ("hci:0437 a2mp:11", actions());
  EXPECT_EQ(AMP_PL_ST_DISCONNECTING, pl->state);
  EXPECT_EQ(23, pl->subst);
  run({{47, 0, 4, 23, ""}, {44, 2, 2, 11, "hci:0436"}});
}

TEST_F(PeerLinkPdus, RejectedCreateFailsTheLink) {
  peer_assoc(10);
  create_until_peer_answers();
  UINT8 id = pl->create_msg_id;
  rx({11, (UINT8)(id + 1), 3, 0, 1, 2, 1});  // not ours: dropped
  EXPECT_EQ(1, pl->state);
  rx({11, id, 3, 0, 1, 2, 1});
  EXPECT_EQ(AMP_PL_ST_DISCONNECTING, pl->state);
  EXPECT_EQ(22, pl->subst);
  EXPECT_EQ(0, pl->create_msg_id);
  EXPECT_EQ("hci:0437", actions());
}

}  // namespace
