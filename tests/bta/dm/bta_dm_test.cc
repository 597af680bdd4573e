// The device-management module's pure parts with the stack idle: the EIR
// layout, the maker-specific EIR data limits, the power-mode decision and
// rows of the search state machine.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include <set>

#include "bta_dm_int.h"
#include "btm_api.h"
#include "gki_test_util.h"
#include "hci_api.h"
#include "hci_ext.h"
#include "hcimsgs.h"

namespace {

class BtaDm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GKI_init(); }
  void SetUp() override {
    memset(&bta_dm_cb, 0, sizeof bta_dm_cb);
    memset(&bta_dm_search_cb, 0, sizeof bta_dm_search_cb);
    memset(&bta_dm_conn_srvcs, 0, sizeof bta_dm_conn_srvcs);
    // No block goes to the controller while the start-up timer runs.
    bta_dm_cb.app_ready_timer_running = TRUE;
  }
  void TearDown() override {
    if (bta_dm_cb.p_vltn_spec) GKI_freebuf(bta_dm_cb.p_vltn_spec);
    bta_dm_cb.p_vltn_spec = nullptr;
    if (bta_dm_search_cb.p_search_queue) GKI_freebuf(bta_dm_search_cb.p_search_queue);
    bta_dm_search_cb.p_search_queue = nullptr;
  }
};

// The elements of an EIR block: {type, data} until the 0 terminator.
std::vector<std::pair<UINT8, std::vector<UINT8>>> Elements(const UINT8* p) {
  std::vector<std::pair<UINT8, std::vector<UINT8>>> out;
  size_t i = 0;
  while (i < BTM_EIR_MAX_LEN && p[i]) {
    UINT8 len = p[i];
    out.push_back({p[i + 1], std::vector<UINT8>(p + i + 2, p + i + 1 + len)});
    i += 1 + len;
  }
  return out;
}

void AddMaskUuids(int n) {
  for (int i = 0; i < n; i++) BTM_AddEirService(bta_dm_cb.eir_uuid, BTM_EIR_UUID_LKUP_TBL[i]);
}

TEST_F(BtaDm, EirLayoutTable) {
  struct Case {
    const char* what;
    size_t name_len;
    int mask_uuids;
    int custom16;
    UINT8 name_type;
    size_t name_written;
    UINT8 list16_type;
    size_t list16_count;
  };
  const Case cases[] = {
      {"short name, no UUID", 10, 0, 0, 0x09, 10, 0x03, 0},
      {"60 characters, few UUIDs", 60, 3, 0, 0x09, 60, 0x03, 3},
      {"200 characters, 20 UUIDs: shortened", 200, 20, 0, 0x08, 50, 0x03, 20},
      {"list cut when the customs do not fit", 128, 46, 1, 0x09, 128, 0x02, 46},
      {"customs appended after the mask", 20, 2, 2, 0x09, 20, 0x03, 4},
  };
  for (const Case& c : cases) {
    SetUp();
    AddMaskUuids(c.mask_uuids);
    for (int i = 0; i < c.custom16; i++) {
      bta_dm_cb.custom_uuid[i].len = 2;
      bta_dm_cb.custom_uuid[i].uu[0] = (UINT8)(0x10 + i);
      bta_dm_cb.custom_uuid[i].uu[1] = 0xAB;
    }
    std::string name(c.name_len, 'n');
    UINT8 eir[BTM_EIR_MAX_LEN];
    bta_dm_build_eir(eir, name.c_str());
    auto e = Elements(eir);
    ASSERT_GE(e.size(), 2u) << c.what;
    EXPECT_EQ(e[0].first, c.name_type) << c.what;
    EXPECT_EQ(e[0].second.size(), c.name_written) << c.what;
    EXPECT_EQ(e[1].first, c.list16_type) << c.what;
    EXPECT_EQ(e[1].second.size(), 2 * c.list16_count) << c.what;
    // The 32- and 128-bit lists follow while room is left.
    if (e.size() >= 4) {
      EXPECT_EQ(e[2].first, 0x05) << c.what;
      EXPECT_EQ(e[3].first, 0x07) << c.what;
    } else {
      EXPECT_EQ(c.list16_type, 0x02) << c.what;
    }
    if (c.mask_uuids) {  // least significant byte first, in table order
      EXPECT_EQ(e[1].second[0], (UINT8)BTM_EIR_UUID_LKUP_TBL[0]) << c.what;
      EXPECT_EQ(e[1].second[1], (UINT8)(BTM_EIR_UUID_LKUP_TBL[0] >> 8)) << c.what;
    }
    if (c.custom16 && c.list16_type == 0x03) {
      EXPECT_EQ(e[1].second[2 * c.mask_uuids + 1], 0xAB) << c.what;
    }
  }
}

TEST_F(BtaDm, EirWithoutNameAndWith128BitUuid) {
  bta_dm_cb.custom_uuid[0].len = 16;
  for (int i = 0; i < 16; i++) bta_dm_cb.custom_uuid[0].uu[i] = (UINT8)i;
  UINT8 eir[BTM_EIR_MAX_LEN];
  bta_dm_build_eir(eir, nullptr);
  const UINT8 head[] = {1, 0x09, 1, 0x03, 1, 0x05, 17, 0x07, 15, 14};
  EXPECT_EQ(0, memcmp(eir, head, sizeof head)) << "reversed, least significant first";
  EXPECT_EQ(eir[8 + 16], 0) << "terminator";
}

TEST_F(BtaDm, MakerSpecificDataLimits) {
  std::vector<UINT8> d(238, 0x5A);
  EXPECT_EQ(bta_dm_eir_add_vltn_spec(1, 238, d.data()), 0);
  EXPECT_EQ(bta_dm_cb.p_vltn_spec, nullptr) << "a refused first entry keeps no buffer";
  EXPECT_EQ(bta_dm_eir_add_vltn_spec(1, 237, d.data()), 1);
  EXPECT_EQ(((UINT8*)(bta_dm_cb.p_vltn_spec + 1))[0], 239);
  EXPECT_EQ(bta_dm_eir_remove_vltn_spec(1, 237, d.data()), 1);
  EXPECT_EQ(bta_dm_cb.p_vltn_spec, nullptr) << "the only entry taken out releases the buffer";

  EXPECT_EQ(bta_dm_eir_add_vltn_spec(1, 100, d.data()), 1);
  EXPECT_EQ(bta_dm_eir_add_vltn_spec(2, 136, d.data()), 0);
  EXPECT_EQ(bta_dm_eir_add_vltn_spec(2, 135, d.data()), 1);
  EXPECT_EQ(bta_dm_eir_remove_vltn_spec(2, 135, d.data()), 1);
  EXPECT_EQ(((UINT8*)(bta_dm_cb.p_vltn_spec + 1))[0], 102) << "the first entry is kept whole";
  EXPECT_EQ(bta_dm_eir_remove_vltn_spec(3, 100, d.data()), 0);

  // Without configured manufacturer data the block carries the company
  // identifier, then the entries.
  UINT8 eir[BTM_EIR_MAX_LEN];
  bta_dm_build_eir(eir, "x");
  auto e = Elements(eir);
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[4].first, 0xFF);
  ASSERT_EQ(e[4].second.size(), 2u + 102u);
  EXPECT_EQ(e[4].second[0], BTA_DM_VLTN_COMPANY_ID & 0xFF);
  EXPECT_EQ(e[4].second[2], 1) << "entry type";
  EXPECT_EQ(e[4].second[3], 100) << "entry length";
}

TEST_F(BtaDm, PowerModeDecisionMatrix) {
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  struct Srv {
    UINT8 id, state;
  };
  struct Case {
    const char* what;
    std::vector<Srv> services;
    UINT8 failed;
    UINT8 action;
    UINT16 timeout;
  };
  const Case cases[] = {
      {"audio gateway open: sniff 0 after 5 s", {{BTA_ID_AG, BTA_SYS_CONN_OPEN}}, 0, 0x20, 5000},
      {"SCO open: active at once", {{BTA_ID_AG, BTA_SYS_SCO_OPEN}}, 0, 0x40, 0},
      {"SCO closed: sniff again after 5 s", {{BTA_ID_AG, BTA_SYS_SCO_CLOSE}}, 0, 0x20, 5000},
      {"active beats sniff on one link",
       {{BTA_ID_AG, BTA_SYS_CONN_OPEN}, {BTA_ID_DG, BTA_SYS_CONN_OPEN}},
       0,
       0x40,
       0},
      {"a failed sniff is not tried again", {{BTA_ID_AG, BTA_SYS_CONN_OPEN}}, 0x20, 0, 0},
      {"HID open: sniff 2 after 7 s", {{BTA_ID_HH, BTA_SYS_CONN_OPEN}}, 0, 0x22, 7000},
      {"AV streaming: active", {{BTA_ID_AV, BTA_SYS_CONN_BUSY}}, 0, 0x40, 0},
      {"file transfer idle: sniff after 7 s", {{BTA_ID_FTS, BTA_SYS_CONN_IDLE}}, 0, 0x20, 7000},
      {"object push client busy: active", {{BTA_ID_OPC, BTA_SYS_CONN_BUSY}}, 0, 0x40, 0},
  };
  for (const Case& c : cases) {
    memset(&bta_dm_conn_srvcs, 0, sizeof bta_dm_conn_srvcs);
    for (const Srv& s : c.services) {
      tBTA_DM_SRVCS& e = bta_dm_conn_srvcs.conn_srvc[bta_dm_conn_srvcs.count++];
      memcpy(e.peer_bdaddr, peer, 6);
      e.id = s.id;
      e.app_id = 0;
      e.state = s.state;
    }
    UINT16 t = 0xFFFF;
    EXPECT_EQ(bta_dm_pm_decide(peer, c.failed, &t), c.action) << c.what;
    if (c.action) {
      EXPECT_EQ(t, c.timeout) << c.what;
    }
  }
}

std::vector<std::pair<UINT8, UINT8>> enables;  // {event, status}
void SecCback(tBTA_DM_SEC_EVT e, void* p) {
  enables.push_back({e, p ? ((tBTA_DM_ENABLE*)p)->status : (UINT8)0xFF});
}
std::vector<std::pair<UINT8, UINT8>> others;
void OtherCback(tBTA_DM_SEC_EVT e, void* p) {
  others.push_back({e, p ? ((tBTA_DM_ENABLE*)p)->status : (UINT8)0xFF});
}

TEST_F(BtaDm, SecondEnableIsAnsweredAndChangesNothing) {
  tBTA_DM_API_ENABLE m1 = {}, m2 = {};
  m1.p_sec_cback = SecCback;
  m2.p_sec_cback = OtherCback;
  bta_dm_enable((tBTA_DM_MSG*)&m1);
  EXPECT_TRUE(bta_dm_cb.is_active);
  bta_dm_enable((tBTA_DM_MSG*)&m2);
  EXPECT_EQ(others, (std::vector<std::pair<UINT8, UINT8>>{{BTA_DM_ENABLE_EVT, 1}}));
  EXPECT_TRUE(enables.empty());
  EXPECT_EQ(bta_dm_cb.p_sec_cback, SecCback) << "the first callback stays";
  // Enabling is refused while a disable runs.
  bta_dm_cb.disabling = TRUE;
  EXPECT_EQ(BTA_EnableBluetooth(OtherCback), 1);
  EXPECT_EQ(bta_dm_cb.p_sec_cback, SecCback);
}

std::vector<std::pair<UINT8, tBTA_DM_SEC>> sec_events;
void RecordSec(tBTA_DM_SEC_EVT e, void* p) {
  tBTA_DM_SEC d;
  memset(&d, 0, sizeof d);
  if (p) memcpy(&d, p, sizeof d);
  sec_events.push_back({e, d});
}

TEST_F(BtaDm, SecurityCallbacksToEvents) {
  const BD_ADDR a = {1, 2, 3, 4, 5, 6};
  const DEV_CLASS dc = {0x5A, 0x02, 0x0C};
  bta_dm_cb.p_sec_cback = RecordSec;
  // Authorization: the device manager's service id becomes the module's;
  // ids 52 to 64 pass unchanged; any other is refused.
  struct {
    UINT8 btm_id;
    UINT8 answer;
    int service;  // -1: no event
  } auth[] = {{1, BTM_CMD_STARTED, 1},
              {29, BTM_CMD_STARTED, 6},
              {55, BTM_CMD_STARTED, 55},
              {99, BTM_NOT_AUTHORIZED, -1}};
  for (auto& c : auth) {
    sec_events.clear();
    EXPECT_EQ(bta_security.p_authorize_callback(a, dc, "peer", "svc", c.btm_id, FALSE), c.answer)
        << (int)c.btm_id;
    if (c.service < 0) {
      EXPECT_TRUE(sec_events.empty());
    } else {
      ASSERT_EQ(sec_events.size(), 1u);
      EXPECT_EQ(sec_events[0].first, BTA_DM_AUTHORIZE_EVT);
      EXPECT_EQ(sec_events[0].second.authorize.service, c.service);
    }
  }
  // The application holds no key to give.
  LINK_KEY k;
  EXPECT_EQ(bta_security.p_link_key_req_callback(a, k), BTM_NOT_AUTHORIZED);
  // A high-speed key is reported as such, never as a completed bonding.
  sec_events.clear();
  UINT8 key[32] = {9};
  bta_security.p_link_key_callback(a, dc, "peer", key, BTM_LKEY_TYPE_AMP_DED1);
  ASSERT_EQ(sec_events.size(), 1u);
  EXPECT_EQ(sec_events[0].first, BTA_DM_AMP_KEY_EVT);
  // Success is reported once, by the key notice; a failure by the completion.
  sec_events.clear();
  bta_security.p_link_key_callback(a, dc, "peer", key, 0);
  bta_security.p_auth_complete_callback(a, dc, "peer", 0);
  bta_security.p_auth_complete_callback(a, dc, "peer", 5);
  ASSERT_EQ(sec_events.size(), 2u);
  EXPECT_TRUE(sec_events[0].second.auth_cmpl.success);
  EXPECT_TRUE(sec_events[0].second.auth_cmpl.key_present);
  EXPECT_FALSE(sec_events[1].second.auth_cmpl.success);
  EXPECT_FALSE(sec_events[1].second.auth_cmpl.key_present);
  EXPECT_EQ(sec_events[1].second.auth_cmpl.fail_reason, 5);
  // Passkey entry is refused; without a callback every question is.
  tBTM_SP_EVT_DATA sp;
  memset(&sp, 0, sizeof sp);
  EXPECT_EQ(bta_security.p_sp_callback(BTM_SP_KEY_REQ_EVT, &sp), BTM_NOT_AUTHORIZED);
  bta_dm_cb.p_sec_cback = nullptr;
  EXPECT_EQ(bta_security.p_pin_callback(a, dc, "peer"), BTM_NOT_AUTHORIZED);
  EXPECT_EQ(bta_security.p_sp_callback(BTM_SP_CFM_REQ_EVT, &sp), BTM_NOT_AUTHORIZED);
}

std::vector<UINT8> search_events;
void SearchCback(tBTA_DM_SEARCH_EVT e, tBTA_DM_SEARCH*) {
  search_events.push_back(e);
}

BT_HDR* Msg(UINT16 event, UINT16 size, UINT16 ls = 0) {
  auto* p = (BT_HDR*)bta_dm_alloc_msg(event, size);
  p->layer_specific = ls;
  return p;
}

void Exec(BT_HDR* p) {
  bta_dm_search_sm_execute(p);
  GKI_freebuf(p);
}

TEST_F(BtaDm, SearchMachineRows) {
  search_events.clear();
  bta_dm_search_cb.p_search_cback = SearchCback;

  // A search during a service discovery waits for it, so that its
  // completion always follows its start.
  bta_dm_search_cb.state = BTA_DM_DISCOVER_ACTIVE;
  Exec(Msg(BTA_DM_API_SEARCH_EVT, sizeof(tBTA_DM_API_SEARCH)));
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_DISCOVER_ACTIVE);
  ASSERT_NE(bta_dm_search_cb.p_search_queue, nullptr);
  Exec(Msg(BTA_DM_SEARCH_CMPL_EVT, sizeof(BT_HDR), 0x0202));
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  EXPECT_EQ(bta_dm_search_cb.p_search_queue, nullptr) << "re-posted at the end";
  EXPECT_EQ(search_events, (std::vector<UINT8>{BTA_DM_DISC_CMPL_EVT}));

  // While a cancel is pending the newer of two searches is kept.
  search_events.clear();
  bta_dm_search_cb.state = BTA_DM_SEARCH_CANCELLING;
  auto* s1 = (tBTA_DM_API_SEARCH*)Msg(BTA_DM_API_SEARCH_EVT, sizeof(tBTA_DM_API_SEARCH));
  s1->services = 1;
  Exec(&s1->hdr);
  auto* s2 = (tBTA_DM_API_SEARCH*)Msg(BTA_DM_API_SEARCH_EVT, sizeof(tBTA_DM_API_SEARCH));
  s2->services = 2;
  Exec(&s2->hdr);
  ASSERT_NE(bta_dm_search_cb.p_search_queue, nullptr);
  EXPECT_EQ(bta_dm_search_cb.p_search_queue->search.services, 2u);
  // A name result ends the cancel: the application hears of it.
  Exec(Msg(BTA_DM_REMT_NAME_EVT, sizeof(tBTA_DM_REM_NAME)));
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);
  EXPECT_EQ(search_events, (std::vector<UINT8>{BTA_DM_SEARCH_CANCEL_CMPL_EVT}));
  EXPECT_EQ(bta_dm_search_cb.p_search_queue, nullptr);

  // A cancel while idle is answered at once; a late SDP result only frees.
  search_events.clear();
  Exec(Msg(BTA_DM_API_SEARCH_CANCEL_EVT, sizeof(BT_HDR)));
  EXPECT_EQ(search_events, (std::vector<UINT8>{BTA_DM_SEARCH_CANCEL_CMPL_EVT}));
  bta_dm_search_cb.p_sdp_db = (tSDP_DISC_DB*)GKI_getbuf(64);
  Exec(Msg(BTA_DM_SDP_RESULT_EVT, sizeof(tBTA_DM_SDP_RESULT)));
  EXPECT_EQ(bta_dm_search_cb.p_sdp_db, nullptr);
  EXPECT_EQ(bta_dm_search_cb.state, BTA_DM_SEARCH_IDLE);

  // A discovery result nobody takes gives its raw data back.
  auto* r = (tBTA_DM_DISC_RESULT*)Msg(BTA_DM_DISCOVERY_RESULT_EVT, sizeof(tBTA_DM_DISC_RESULT));
  r->result.p_raw_data = (UINT8*)GKI_getbuf(32);
  Exec(&r->hdr);  // the leak check fails if the raw buffer stays
}

// The module hands its WLAN channel callback to the device manager, which
// keeps one registration at a time.
void WifiA(UINT8, BOOLEAN) {}
void WifiB(UINT8, BOOLEAN) {}
TEST_F(BtaDm, WifiChannelNoticeRegistration) {
  tBTA_DM_API_REG_WIFI m = {};
  m.reg = TRUE;
  m.p_cback = WifiA;
  bta_dm_reg_wifichannotif((tBTA_DM_MSG*)&m);
  EXPECT_EQ(BTM_BUSY, BTM_RegForWifiChanNotif(WifiB, TRUE)) << "one callback installed";
  m.reg = FALSE;
  bta_dm_reg_wifichannotif((tBTA_DM_MSG*)&m);
  EXPECT_EQ(BTM_SUCCESS, BTM_RegForWifiChanNotif(WifiB, TRUE)) << "removed, so free again";
  EXPECT_EQ(BTM_SUCCESS, BTM_RegForWifiChanNotif(nullptr, FALSE));
}

// The system manager's error recovery re-enables the module without a
// callback; the enable it posts still carries the application's one, also
// after the power-off cleared the control block.
TEST_F(BtaDm, ReEnableWithoutCallbackKeepsTheApplications) {
  TaskJobs::get().create(BTU_TASK, "BTU");
  auto posted_cback = [] {
    tBTA_DM_SEC_CBACK* cb = nullptr;
    int n = 0;
    TaskJobs::get().run(BTU_TASK, [&] {
      while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(p_bta_sys_cfg->mbox)) {
        if (p->event == BTA_DM_API_ENABLE_EVT) {
          cb = ((tBTA_DM_API_ENABLE*)p)->p_sec_cback;
          n++;
        }
        GKI_freebuf(p);
      }
    });
    EXPECT_EQ(n, 1);
    return cb;
  };
  ASSERT_EQ(BTA_EnableBluetooth(SecCback), 0);
  EXPECT_EQ(posted_cback(), SecCback);
  bta_dm_cb.p_sec_cback = SecCback;
  bta_dm_cb.is_active = TRUE;
  bta_dm_sys_hw_cback(BTA_SYS_HW_OFF);
  ASSERT_EQ(bta_dm_cb.p_sec_cback, nullptr);
  ASSERT_EQ(BTA_EnableBluetooth(nullptr), 0);
  EXPECT_EQ(posted_cback(), SecCback);
  GKI_shutdown();
  GKI_init();
}

// The profile timer list is whole: linked both ways, each entry once and
// marked in use. A block cleared while its entry was listed breaks this.
::testing::AssertionResult ProfileTimersSound() {
  const TIMER_LIST_Q& q = bta_sys_cb.ptim_cb.timer_queue;
  std::set<const TIMER_LIST_ENT*> seen;
  const TIMER_LIST_ENT* prev = nullptr;
  for (const TIMER_LIST_ENT* p = q.p_first; p; prev = p, p = p->p_next) {
    if (!seen.insert(p).second) return ::testing::AssertionFailure() << "a loop";
    if (p->p_prev != prev) return ::testing::AssertionFailure() << "a broken back link";
    if (!p->in_use) return ::testing::AssertionFailure() << "a listed entry marked unused";
  }
  if (q.p_last != prev) return ::testing::AssertionFailure() << "the last entry is not the tail";
  return ::testing::AssertionSuccess();
}

int ListedTimes(const TIMER_LIST_ENT* e) {
  int n = 0;
  for (const TIMER_LIST_ENT* p = bta_sys_cb.ptim_cb.timer_queue.p_first; p && n < 100;
       p = p->p_next)
    n += p == e;
  return n;
}

// Handles every profile message posted so far.
void Pump() {
  while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(p_bta_sys_cfg->mbox)) bta_sys_event(p);
}

// Runs `body` on a fresh stack task with the stack and the system manager
// set up, and the device-management module enabled with `cback`.
template <class Body>
void OnEnabledStack(tBTA_DM_SEC_CBACK* cback, Body body) {
  GKI_shutdown();
  GKI_init();
  QRE_Init();
  TaskJobs::get().create(BTU_TASK, "BTU");
  TaskJobs::get().run(BTU_TASK, [&] {
    btu_init_core();
    QRE_InitStack();
    bta_sys_init();
    ASSERT_EQ(BTA_EnableBluetooth(cback), 0);
    Pump();
    body();
  });
}

// {address, reason} of each link-down the application hears.
std::vector<std::pair<std::vector<UINT8>, UINT8>> downs;
void RecordLinkDown(tBTA_DM_SEC_EVT e, void* p) {
  if (e != BTA_DM_LINK_DOWN_EVT) return;
  const tBTA_DM_LINK_DOWN* d = &((tBTA_DM_SEC*)p)->link_down;
  downs.push_back({{d->bd_addr, d->bd_addr + BD_ADDR_LEN}, d->status});
}

// A controller reset posts each link it took down behind the system
// manager's error message; the error re-enables the module first. Each
// link-down still reaches the application with its reason, and the peer
// leaves the table.
TEST_F(BtaDm, LinkDownsQueuedBehindTheErrorAreDelivered) {
  OnEnabledStack(RecordLinkDown, [] {
    bta_sys_hw_btm_cback(BTM_DEV_STATUS_UP);
    Pump();
    const BD_ADDR peers[2] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    tBTM_LINK_EVENT ev = {};
    for (const BD_ADDR& a : peers) {
      ev.event = BTM_BL_CONN_EVT;
      ev.conn.p_bda = a;
      bta_dm_bl_change_cback(&ev);
    }
    Pump();
    ASSERT_EQ(bta_dm_cb.count, 2);
    btm_set_acl_disc_reason_code(0x03);
    bta_sys_hw_btm_cback(BTM_DEV_STATUS_DOWN);
    for (const BD_ADDR& a : peers) {
      ev.event = BTM_BL_DISCN_EVT;
      ev.discn.p_bda = a;
      bta_dm_bl_change_cback(&ev);
    }
    Pump();
    EXPECT_EQ(downs, (std::vector<std::pair<std::vector<UINT8>, UINT8>>{
                         {{1, 2, 3, 4, 5, 6}, 3}, {{7, 8, 9, 10, 11, 12}, 3}}));
    for (const BD_ADDR& a : peers) EXPECT_EQ(bta_dm_find_peer_device(a), nullptr);
    EXPECT_EQ(bta_dm_cb.p_sec_cback, RecordLinkDown) << "the recovery keeps the application's";
  });
  GKI_shutdown();
  GKI_init();
}

// A controller error makes the system manager switch Bluetooth off and on
// again: the power-on that follows clears the module's block while timers
// of the first power-on (the application-ready timer) or of the disable
// it abandons are still listed. They must leave the list first.
TEST_F(BtaDm, HardwareErrorThenPowerOnAgainKeepsTheTimerListWhole) {
  struct Case {
    const char* what;
    bool up_first;  // the stack came up before the error
  } cases[] = {{"error while the application-ready timer runs", true},
               {"error while starting, before the stack is up", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    enables.clear();
    OnEnabledStack(SecCback, [&] {
      if (c.up_first) {
        bta_sys_hw_btm_cback(BTM_DEV_STATUS_UP);
        Pump();
        ASSERT_EQ(ListedTimes(&bta_dm_cb.app_ready_timer), 1);
      }
      bta_sys_hw_btm_cback(BTM_DEV_STATUS_DOWN);
      Pump();
      EXPECT_TRUE(ProfileTimersSound());
      EXPECT_EQ(ListedTimes(&bta_dm_cb.app_ready_timer), 1);
      EXPECT_EQ(ListedTimes(&bta_dm_cb.disable_timer), 0) << "the power-on ended the disable";
      EXPECT_TRUE(bta_dm_cb.is_active);
      EXPECT_FALSE(bta_dm_cb.disabling);
      EXPECT_EQ(bta_sys_cb.state, BTA_SYS_HW_STATE_ON);
      EXPECT_EQ(
          std::count(enables.begin(), enables.end(), std::pair<UINT8, UINT8>{BTA_DM_ENABLE_EVT, 0}),
          c.up_first ? 2 : 1);
      // The list still runs: the timer expires and leaves it empty.
      gki_cb.OSTicks += 50;
      bta_sys_timer_update();
      EXPECT_EQ(bta_sys_cb.ptim_cb.timer_queue.p_first, nullptr);
      EXPECT_FALSE(bta_dm_cb.app_ready_timer_running);
    });
  }
  GKI_shutdown();
  GKI_init();
}

// Data that takes every buffer it may leaves control the reserve the stack
// task sets up: an HCI command still finds its buffer.
TEST_F(BtaDm, ControlFindsBuffersWhenDataFilledThePools) {
  OnEnabledStack(SecCback, [&] {
    std::vector<void*> data;
    while (void* p = GKI_getbuf(10)) data.push_back(p);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(GKI_getpoolbuf(HCI_CMD_POOL_ID), nullptr);
    EXPECT_TRUE(btsnd_hcic_write_scan_enable(0)) << "no buffer for an HCI command";
    for (void* p : data) GKI_freebuf(p);
  });
  GKI_shutdown();
  GKI_init();
}

}  // namespace
