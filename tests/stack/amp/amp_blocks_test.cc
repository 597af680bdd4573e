// Local controller and physical-link blocks: handles, release, power timer,
// the controller list and the Read Local AMP Info parser.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "amp_int.h"
#include "fake_l2cap.h"
#include "hci_api.h"

namespace {

struct Blocks : ::testing::Test {
  void SetUp() override {
    fake_l2cap_reset();
    memset(&amp_cb, 0, sizeof(amp_cb));
  }
};

TEST_F(Blocks, PhysLinkHandlesSkipZeroOnWrap) {
  amp_cb.last_pl_handle = 253;
  EXPECT_EQ(254, amp_next_pl_handle());
  EXPECT_EQ(255, amp_next_pl_handle());
  EXPECT_EQ(1, amp_next_pl_handle());
  EXPECT_EQ(2, amp_next_pl_handle());
}

TEST_F(Blocks, OneLinkAndCountedRelease) {
  tAMP_PLCB* pl = amp_allocate_plcb(&amp_cb.lc);
  ASSERT_NE(nullptr, pl);
  EXPECT_EQ(nullptr, amp_allocate_plcb(&amp_cb.lc));
  btu_start_timer(&pl->link_timer, 93, 10);
  // Nothing counted: the counted release refuses and keeps the link.
  amp_deallocate_plcb(pl, TRUE);
  EXPECT_TRUE(pl->in_use);
  amp_cb.lc.cur_num_phs_lnks = 1;
  pl->key[0] = 0xAA;
  amp_deallocate_plcb(pl, TRUE);
  EXPECT_FALSE(pl->in_use);
  EXPECT_EQ(0, amp_cb.lc.cur_num_phs_lnks);
  EXPECT_FALSE(fake_l2cap.timer_running(&pl->link_timer));
  EXPECT_EQ(0, pl->key[0]);
  EXPECT_NE(nullptr, amp_allocate_plcb(&amp_cb.lc));
}

// The peer's MAC address is taken from its assoc, wherever the element sits
// and only when whole; the transport takes data from it alone while the
// link lives.
TEST_F(Blocks, PeerMacFromTheAssoc) {
  const UINT8 mac[6] = {0x02, 0xA0, 0, 0, 0, 0x0B};
  struct Case {
    const char* what;
    std::vector<UINT8> assoc;
    bool found;
  } cases[] = {
      {"first", {1, 6, 0, 0x02, 0xA0, 0, 0, 0, 0x0B, 2, 3, 0, 'X', 'X', 0x20}, true},
      {"after another", {2, 3, 0, 'X', 'X', 0x20, 1, 6, 0, 0x02, 0xA0, 0, 0, 0, 0x0B}, true},
      {"cut short", {2, 3, 0, 'X', 'X', 0x20, 1, 6, 0, 0x02, 0xA0, 0}, false},
      {"too long a length", {2, 0xFF, 0, 1, 6, 0, 0x02, 0xA0, 0, 0, 0, 0x0B}, false},
      {"wrong size", {1, 5, 0, 0x02, 0xA0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    tAMP_PLCB pl;
    memset(&pl, 0, sizeof(pl));
    amp_pl_note_peer_mac(&pl, c.assoc.data(), (UINT16)c.assoc.size());
    EXPECT_EQ(c.found, (bool)pl.peer_mac_valid) << c.what;
    if (c.found) {
      EXPECT_EQ(0, memcmp(pl.peer_mac, mac, 6)) << c.what;
    }
  }
  tAMP_PLCB* pl = amp_allocate_plcb(&amp_cb.lc);
  ASSERT_NE(nullptr, pl);
  amp_pl_note_peer_mac(pl, cases[0].assoc.data(), (UINT16)cases[0].assoc.size());
  UAMP_SetPeerMac(pl->peer_mac);
  amp_cb.lc.cur_num_phs_lnks = 1;
  amp_deallocate_plcb(pl, TRUE);
  EXPECT_FALSE(g_uamp_mgr.port.peer_mac_valid);
  EXPECT_FALSE(pl->peer_mac_valid);
}

// The pair for a host: the heaviest remote controller of the local
// controller's type, weighed by bandwidth and AMP status; one without
// capacity gives way to any other.
TEST_F(Blocks, BestControllerPair) {
  struct Rc {
    UINT8 type, status;
    UINT32 bw;
    BOOLEAN info;
    UINT8 state;
  };
  struct Case {
    const char* what;
    std::vector<Rc> rcs;
    int want;  // index, -1 for none
  } cases[] = {
      {"none usable", {{1, 1, 100, TRUE, AMP_RC_UNUSABLE}}, -1},
      {"other type only", {{2, 1, 100, TRUE, 0}}, -1},
      {"heavier second", {{1, 3, 1000, TRUE, 0}, {1, 1, 200, TRUE, 0}}, 1},
      {"equal weights keep the first", {{1, 1, 100, TRUE, 0}, {1, 1, 100, TRUE, 0}}, 0},
      {"no information weighs nothing", {{1, 1, 0, FALSE, 0}, {1, 5, 10, TRUE, 0}}, 1},
      {"no capacity gives way", {{1, 2, 500, TRUE, 0}, {1, 0, 0, TRUE, 0}}, 1},
  };
  for (const Case& c : cases) {
    memset(&amp_cb, 0, sizeof(amp_cb));
    amp_cb.lcs_num = 1;
    amp_cb.lc.in_use = TRUE;
    amp_cb.lc.hci_info.ctrlr_type = 1;
    amp_cb.lc.hci_info.amp_status = 1;
    tAMP_RHCB* rh = &amp_cb.rh[0];
    rh->in_use = TRUE;
    for (size_t i = 0; i < c.rcs.size(); i++) {
      tAMP_RCCB& rc = rh->rc[i];
      rc.in_use = TRUE;
      rc.rc_id = (UINT8)(i + 1);
      rc.ctrlr_type = c.rcs[i].type;
      rc.amp_status = c.rcs[i].status;
      rc.total_bw = c.rcs[i].bw;
      rc.info_valid = c.rcs[i].info;
      rc.state = c.rcs[i].state;
    }
    rh->rcs_num = (UINT8)c.rcs.size();
    UINT8 i_lc = 9, i_rc = 9;
    const BOOLEAN found = amp_find_best_amp_ctrlr_pair(rh, FALSE, &i_lc, &i_rc);
    EXPECT_EQ(c.want >= 0, (bool)found) << c.what;
    if (c.want >= 0) {
      EXPECT_EQ(c.want, i_rc) << c.what;
      EXPECT_EQ(0, i_lc) << c.what;
    }
  }
  EXPECT_EQ(850u, amp_ctrlr_weight(1000, 5));
  EXPECT_EQ(0u, amp_ctrlr_weight(1000, 2));
}

int power_calls;
void power_hook(UINT8, UINT8 on) {
  power_calls += on;
}

TEST_F(Blocks, PowerTimerRunsOnlyWithHook) {
  amp_cb.lc.amp_idx = 1;
  EXPECT_FALSE(amp_power_ctrl_func(&amp_cb.lc, TRUE));
  EXPECT_FALSE(amp_cb.lc.radio_on);
  amp_refresh_power_timer(&amp_cb.lc);
  EXPECT_FALSE(fake_l2cap.timer_running(&amp_cb.lc.power_timer.tle));

  amp_cb.p_power_ctrl_func = power_hook;
  power_calls = 0;
  EXPECT_TRUE(amp_power_ctrl_func(&amp_cb.lc, TRUE));
  EXPECT_EQ(1, power_calls);
  EXPECT_TRUE(fake_l2cap.timer_running(&amp_cb.lc.power_timer.tle));
  EXPECT_EQ(AMP_TTYPE_LC, amp_cb.lc.power_timer.tle.event);
  EXPECT_EQ(AMP_LC_TIMER_POWER, amp_cb.lc.power_timer.kind);
  EXPECT_TRUE(amp_power_ctrl_func(&amp_cb.lc, FALSE));
  EXPECT_FALSE(fake_l2cap.timer_running(&amp_cb.lc.power_timer.tle));
}

TEST_F(Blocks, ControllerList) {
  UINT8 buf[6];
  UINT16 len = 0;
  EXPECT_FALSE(amp_build_controller_list(nullptr, &len, 6));
  ASSERT_TRUE(amp_build_controller_list(buf, &len, 6));
  EXPECT_EQ(3, len);  // no AMP controller
  amp_cb.lcs_num = 1;
  amp_cb.lc.lc_id = 1;
  amp_cb.lc.hci_info.ctrlr_type = 1;
  amp_cb.lc.hci_info.amp_status = 6;
  ASSERT_TRUE(amp_build_controller_list(buf, &len, 3));
  EXPECT_EQ(3, len);
  ASSERT_TRUE(amp_build_controller_list(buf, &len, 6));
  const UINT8 want[] = {0, 0, 1, 1, 1, 6};
  ASSERT_EQ(6, len);
  EXPECT_EQ(0, memcmp(want, buf, 6));
}

TEST_F(Blocks, ReadLocalAmpInfoParsing) {
  UINT8 p[AMP_READ_LOCAL_INFO_LEN] = {0x00, 0x06, 0x10, 0x27, 0,    0,  // total bw 10000
                                      0x88, 0x13, 0,    0,              // guaranteed 5000
                                      0x64, 0,    0,    0,              // latency 100
                                      0xE8, 0x05, 0,    0,              // max PDU 1512
                                      0x01,                             // 802.11
                                      0x01, 0x00,                       // PAL caps
                                      0x2C, 0x01,                       // max assoc 300
                                      0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x27, 0, 0};
  tAMP_HCI_INFO info{};
  ASSERT_TRUE(amp_save_static_ctrlr_info(&info, p, sizeof(p)));
  EXPECT_EQ(6, info.amp_status);
  EXPECT_EQ(10000u, info.total_bw);
  EXPECT_EQ(5000u, info.max_guaranteed_bw);
  EXPECT_EQ(100u, info.min_latency);
  EXPECT_EQ(1512u, info.max_pdu_size);
  EXPECT_EQ(1, info.ctrlr_type);
  EXPECT_EQ(1, info.pal_caps);
  EXPECT_EQ(300, info.max_assoc_len);
  EXPECT_EQ(0xFFFFFFFFu, info.max_flush_to);
  EXPECT_EQ(10000u, info.be_flush_to);
  // A failed read or a short event is not taken.
  tAMP_HCI_INFO untouched{};
  EXPECT_FALSE(amp_save_static_ctrlr_info(&untouched, p, sizeof(p) - 1));
  p[0] = 0x01;
  EXPECT_FALSE(amp_save_static_ctrlr_info(&untouched, p, sizeof(p)));
  EXPECT_EQ(0u, untouched.total_bw);
}

TEST_F(Blocks, LinkLookups) {
  amp_cb.lc.in_use = TRUE;
  amp_cb.lc.amp_idx = 1;
  tAMP_PLCB* pl = amp_allocate_plcb(&amp_cb.lc);
  pl->i_rh = 2;
  pl->create_msg_id = 7;
  pl->handle = 5;
  pl->state = AMP_PL_ST_CREATING;
  EXPECT_EQ(pl, amp_find_plcb_by_rh_msg_id(2, 7));
  EXPECT_EQ(nullptr, amp_find_plcb_by_rh_msg_id(1, 7));
  EXPECT_EQ(nullptr, amp_find_plcb_by_rh_msg_id(2, 0));  // 0 is "no request"
  EXPECT_EQ(nullptr, amp_find_plcb_by_rh_msg_id(4, 7));
  EXPECT_EQ(pl, amp_find_plcb_by_handle(5, 1));
  EXPECT_EQ(nullptr, amp_find_plcb_by_handle(5, 0));
  EXPECT_EQ(pl, amp_find_1st_plcb_in_the_state(AMP_PL_ST_CREATING, 0, 1));
  EXPECT_EQ(nullptr, amp_find_1st_plcb_in_the_state(AMP_PL_ST_CREATING, 3, 1));
  EXPECT_EQ(0, amp_get_pl_ind(&amp_cb.lc, pl));
  EXPECT_STREQ("????_UNKNOWN_BTU_TTYPE", amp_get_btu_ttype_name(85));
  EXPECT_STREQ("Internal Local Controller Timeout", amp_get_btu_ttype_name(90));
}

}  // namespace

namespace {

TEST_F(Blocks, RemoteControllerLookupsNeedASingleEntry) {
  tAMP_RHCB& rh = amp_cb.rh[1];
  rh.in_use = TRUE;
  rh.rcs_num = 1;
  rh.rc[0] = {};
  rh.rc[0].in_use = TRUE;
  rh.rc[0].rc_id = 5;
  rh.rc[0].state = AMP_RC_INFO_STORED;
  rh.rc[0].info_msg_id = 9;
  rh.rc[1].in_use = TRUE;
  rh.rc[1].assoc_msg_id = 11;
  EXPECT_EQ(0, amp_find_rc_by_rh_rc_id(1, 5));
  EXPECT_EQ(0, amp_find_rc_in_state(&rh, AMP_RC_INFO_STORED));
  EXPECT_EQ(AMP_INVALID_INDEX, amp_match_get_amp_assoc_msg_id(1, 11));
  rh.rcs_num = 2;
  EXPECT_EQ(AMP_INVALID_INDEX, amp_find_rc_by_rh_rc_id(1, 5));
  EXPECT_EQ(AMP_INVALID_INDEX, amp_find_rc_in_state(&rh, AMP_RC_INFO_STORED));
  EXPECT_EQ(1, amp_get_rc_ind(&rh, &rh.rc[1]));
  EXPECT_EQ(0, amp_match_get_info_msg_id(1, 9));
  EXPECT_EQ(1, amp_match_get_amp_assoc_msg_id(1, 11));
  EXPECT_EQ(1, amp_get_rh_ind(&rh));
  EXPECT_EQ(0, amp_find_rhcb_free());
  EXPECT_EQ(AMP_INVALID_INDEX, amp_find_rc_by_rh_rc_id(4, 5));
}

}  // namespace

namespace {

TEST_F(Blocks, ChannelBlocksByCid) {
  EXPECT_EQ(nullptr, amp_allocate_llcb(0x4A, 0x1001));
  tAMP_LLCB* ll = amp_allocate_llcb(0x41, 0x1001);
  ASSERT_NE(nullptr, ll);
  EXPECT_EQ(ll, amp_find_llcb_by_cid(0x41));
  EXPECT_EQ(nullptr, amp_find_llcb_by_cid(0x4A));
  EXPECT_EQ(nullptr, amp_find_llcb_by_cid(0x3F));
  ll->cid = 0x51;  // in use at index 1, but for another CID
  EXPECT_EQ(nullptr, amp_find_llcb_by_cid(0x41));
}

// A channel on the local controller's operating link to remote host 0.
tAMP_LLCB* ChannelOnLink(UINT16 cid, BOOLEAN rc_in_use) {
  tAMP_PLCB* pl = &amp_cb.lc.pl;
  pl->in_use = TRUE;
  pl->state = AMP_PL_ST_OPERATING;
  pl->i_rh = 0;
  pl->i_rc = 0;
  pl->handle = 7;
  amp_cb.rh[0].in_use = TRUE;
  amp_cb.rh[0].rc[0].in_use = rc_in_use;
  tAMP_LLCB* ll = amp_allocate_llcb(cid, 0x1001);
  ll->state = LOG_LINK_OPERATIONAL;
  ll->p_pl = pl;
  pl->num_llcbs++;
  return ll;
}

TEST_F(Blocks, LastChannelOfALinkDisconnectsItLaterOrAtOnce) {
  GKI_init();
  tAMP_LLCB* ll = ChannelOnLink(0x40, TRUE);
  EXPECT_EQ(AMP_LL_HANDLED, amp_go_to_full_disconn(ll, FALSE));
  tAMP_PLCB* pl = &amp_cb.lc.pl;
  EXPECT_EQ(0, pl->num_llcbs);
  EXPECT_TRUE(fake_l2cap.timer_running(&pl->link_timer));
  EXPECT_EQ(93, pl->link_timer.event);
  EXPECT_EQ(nullptr, amp_find_llcb_by_cid(0x40));
  EXPECT_EQ(std::vector<UINT16>{0}, fake_l2cap.removed_ll);  // its logical channel too

  // The remote controller is gone: the link is disconnected at once.
  btu_stop_timer(&pl->link_timer);
  ll = ChannelOnLink(0x41, FALSE);
  pl->link_timer.event = 0;
  amp_go_to_full_disconn(ll, FALSE);
  EXPECT_NE(93, pl->link_timer.event);
  EXPECT_EQ(AMP_PL_ST_DISCONNECTING, pl->state);
}

TEST_F(Blocks, MoveLegDisconnectionKeepsTheChannel) {
  GKI_init();
  tAMP_LLCB* ll = ChannelOnLink(0x42, TRUE);
  ll->p_pl_move = &amp_cb.lc.pl;
  ll->i_rh = ll->i_rc = ll->i_lc = 0;
  amp_go_to_full_disconn(ll, TRUE);
  EXPECT_EQ(ll, amp_find_llcb_by_cid(0x42));
  EXPECT_EQ(nullptr, ll->p_pl_move);
  EXPECT_EQ(255, ll->i_rh);
  EXPECT_TRUE(fake_l2cap.removed_ll.empty());
}

TEST_F(Blocks, CongestedDataCountsForAutoSwitchAsSentDataDoes) {
  GKI_init();
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  amp_cb.rh[0].in_use = TRUE;
  memcpy(amp_cb.rh[0].bd_addr, peer, BD_ADDR_LEN);
  tAMP_LLCB* ll = amp_allocate_llcb(0x43, 0x1001);
  memcpy(ll->bd_addr, peer, BD_ADDR_LEN);
  ll->state = BR_EDR;
  ll->criteria = AMP_AUTO_SWITCH_ALLOWED | AMP_USE_AMP_PREFERABLY;
  struct {
    UINT8 l2cap, result;
    UINT32 counted;
  } cases[] = {{L2CAP_DW_SUCCESS, AMP_LL_DATA_SENT, 10},
               {L2CAP_DW_CONGESTED, AMP_LL_DATA_CONGESTED, 20},
               {L2CAP_DW_FAILED, AMP_LL_FAILED_DATA, 20}};
  for (auto& c : cases) {
    fake_l2cap.dw_result = c.l2cap;
    EXPECT_EQ(c.result, amp_pass_data_to_l2cap(ll, fake_l2cap_buf(std::vector<UINT8>(10, 0))));
    EXPECT_EQ(c.counted, amp_cb.rh[0].as_cnt[0]);
  }
  EXPECT_TRUE(fake_l2cap.timer_running(&amp_cb.rh[0].as_timer));
  // Enough traffic within the window marks the host; none stops the count.
  amp_cb.br_edr_as_threshold = 20;
  amp_manager_timeout(&amp_cb.rh[0].as_timer);
  EXPECT_TRUE(amp_cb.rh[0].as_done);
  for (int i = 0; i < AMP_BR_EDR_AS_COUNT_ARRAY_SIZE; i++)
    amp_manager_timeout(&amp_cb.rh[0].as_timer);
  EXPECT_FALSE(amp_cb.rh[0].as_done);
  EXPECT_FALSE(amp_cb.rh[0].as_run);
}

TEST_F(Blocks, TimersFindTheirBlock) {
  GKI_init();
  tAMP_LLCB* ll = ChannelOnLink(0x44, TRUE);
  tAMP_PLCB* pl = &amp_cb.lc.pl;
  // Inactivity of the link: it is disconnected.
  btu_start_timer(&pl->link_timer, 93, 20);
  amp_manager_timeout(&pl->link_timer);
  EXPECT_EQ(AMP_PL_ST_DISCONNECTING, pl->state);
  // A remote controller's request timeout ends the AMP channels to its host.
  btu_start_timer(&amp_cb.rh[0].rc[0].info_timer, 87, 8);
  memcpy(ll->bd_addr, amp_cb.rh[0].bd_addr, BD_ADDR_LEN);
  ll->state = LOG_LINK_OPERATIONAL;
  amp_manager_timeout(&amp_cb.rh[0].rc[0].info_timer);
  EXPECT_EQ(std::vector<UINT16>{0x44}, fake_l2cap.disc_reqs);
  // A timer whose block is gone does nothing.
  TIMER_LIST_ENT stray = {};
  stray.event = 94;
  amp_manager_timeout(&stray);
}

TEST_F(Blocks, ControllersAreEnabledInTheDeviceManager) {
  AMP_AddAMPCtrlr(0);
  AMP_RemoveAMPCtrlr(0);
  EXPECT_EQ((std::vector<std::pair<UINT8, BOOLEAN>>{{0, TRUE}, {0, FALSE}}), fake_l2cap.amp_enable);
}

}  // namespace
