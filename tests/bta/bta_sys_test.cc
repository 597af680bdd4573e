// The profile system manager with the device manager and the
// device-management profile faked: routing, the power state machine,
// profile timers, connection notices and utilities.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bta_sys_api.h"
#include "bta_dm_api.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "gki_test_util.h"
#include "kstd_test_root.h"

// ---- Fakes of the neighbours ----
static std::vector<std::string> calls;
static DEV_CLASS cod = {0x5A, 0x02, 0x0C};
static UINT8 set_cod_result = 0;
static tBTM_DEV_STATUS_CB* status_cb;
static UINT8 sco_links = 2;

UINT8 BTM_DeviceReset(tBTM_CMPL_CB*) {
  calls.push_back("reset");
  return 1;
}
tBTM_DEV_STATUS_CB* BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB* p_cb) {
  status_cb = p_cb;
  return nullptr;
}
UINT8* BTM_ReadDeviceClass(void) {
  return cod;
}
tBTM_STATUS BTM_SetDeviceClass(const DEV_CLASS c) {
  if (set_cod_result == 0) memcpy(cod, c, 3);
  return set_cod_result;
}
UINT8 BTM_GetNumScoLinks(void) {
  return sco_links;
}
UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK*) {
  calls.push_back("bt on");
  return 0;
}
UINT8 BTA_DisableBluetooth(void) {
  calls.push_back("bt off");
  return 0;
}
void bta_sys_hw_co_enable(tBTA_SYS_HW_MODULE m) {
  calls.push_back("co on " + std::to_string(m));
  bta_sys_hw_ci_enabled(m);
}
UINT8 bta_sys_hw_co_disable(tBTA_SYS_HW_MODULE m) {
  calls.push_back("co off " + std::to_string(m));
  return bta_sys_hw_ci_disabled(m);
}

namespace {

int handled;
BOOLEAN keep_hdlr(BT_HDR*) {
  handled++;
  return FALSE;  // the module keeps the buffer
}
BOOLEAN free_hdlr(BT_HDR*) {
  handled++;
  return TRUE;
}
void ag_disable() {
  calls.push_back("ag disable");
}
void fm_disable() {
  calls.push_back("fm disable");
}
const tBTA_SYS_REG kKeep = {keep_hdlr, nullptr};
const tBTA_SYS_REG kFree = {free_hdlr, nullptr};
const tBTA_SYS_REG kAg = {free_hdlr, ag_disable};
const tBTA_SYS_REG kFm = {free_hdlr, fm_disable};

void power_cb_bt(tBTA_SYS_POWER_EVT s) {
  calls.push_back(std::string("bt cb ") + (s ? "on" : "off"));
}
void power_cb_fm(tBTA_SYS_POWER_EVT s) {
  calls.push_back(std::string("fm cb ") + (s ? "on" : "off"));
}

class BtaSys : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    TaskJobs::get().create(BTU_TASK, "BTU");
    TaskJobs::get().run(BTU_TASK, [] { bta_sys_init(); });
    handled = 0;
    calls.clear();
  }
  void TearDown() override { GKI_shutdown(); }
  static BT_HDR* msg(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(tBTA_SYS_POWER_MSG));
    memset(p, 0, sizeof(tBTA_SYS_POWER_MSG));
    p->event = event;
    return p;
  }
  // Runs the profile mailbox on the stack task until it is empty.
  static void Pump() {
    TaskJobs::get().run(BTU_TASK, [] {
      while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2)) bta_sys_event(p);
    });
  }
  static void Power(UINT8 evt, tBTA_SYS_HW_MODULE m) {
    auto* p = (tBTA_SYS_POWER_MSG*)msg(evt);
    p->hw_module = m;
    bta_sys_sendmsg(p);
    Pump();
  }
};

TEST_F(BtaSys, EventsGoToTheModuleOfTheHighByte) {
  LogCapture cap;
  bta_sys_register(BTA_ID_AG, &kKeep);
  bta_sys_register(BTA_ID_PATCHRAM, &kFree);
  BT_HDR* kept = msg(BTA_ID_AG << 8 | 3);
  bta_sys_event(kept);
  bta_sys_event(msg(BTA_ID_PATCHRAM << 8));
  bta_sys_event(msg(0x0300));  // never registered
  bta_sys_event(msg(0x2701));  // not a module id
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(cap.count("BTA got unregistered event id"), 2);
  EXPECT_EQ(cap.count("BTA got unregistered event id 39"), 1);
  // Deregistering clears the flag only: messages still reach the module.
  bta_sys_deregister(BTA_ID_AG);
  EXPECT_FALSE(bta_sys_is_register(BTA_ID_AG));
  bta_sys_event(msg(BTA_ID_AG << 8));
  EXPECT_EQ(handled, 3);
  GKI_freebuf(kept);
}

// Switching Bluetooth on and off, then FM beside it: each row the road
// takes, with the calls it makes in order.
TEST_F(BtaSys, PowerStateMachineSwitchesModulesOnAndOff) {
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, power_cb_bt);
  bta_sys_register(BTA_ID_AG, &kAg);
  bta_sys_register(BTA_ID_FM, &kFm);
  ASSERT_NE(status_cb, nullptr);

  Power(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_BLUETOOTH);  // off -> starting, powered -> reset
  EXPECT_EQ(calls, (std::vector<std::string>{"co on 1", "reset"}));
  EXPECT_EQ(bta_sys_cb.state, BTA_SYS_HW_STATE_STARTING);
  status_cb(BTM_DEV_STATUS_CMD_TOUT);  // changes nothing
  Pump();
  EXPECT_EQ(bta_sys_cb.state, BTA_SYS_HW_STATE_STARTING);
  status_cb(BTM_DEV_STATUS_UP);
  Pump();
  EXPECT_EQ(bta_sys_cb.state, BTA_SYS_HW_STATE_ON);
  EXPECT_EQ(calls.back(), "bt cb on");

  // FM beside Bluetooth: powered at once, every callback hears "on" again.
  calls.clear();
  bta_sys_hw_register(BTA_SYS_HW_FMRX, power_cb_fm);
  Power(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_FMRX);
  EXPECT_EQ(calls, (std::vector<std::string>{"bt cb on", "fm cb on"}));
  EXPECT_EQ(bta_sys_cb.sys_hw_module_active, (1u << 1));  // the row of "on" adds nothing

  // Disabling Bluetooth with nothing else active: its profiles' disable
  // functions (ids 1..30 only), then stopping and powered off.
  calls.clear();
  Power(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_BLUETOOTH);
  EXPECT_EQ(calls, (std::vector<std::string>{"ag disable", "co off 1", "bt cb off", "fm cb off"}));
  EXPECT_EQ(bta_sys_cb.state, BTA_SYS_HW_STATE_OFF);
  EXPECT_EQ(bta_sys_cb.sys_hw_module_active, 0u);
}

TEST_F(BtaSys, PowerRowsOfStartingAndStopping) {
  struct Row {
    UINT8 state, evt, next;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      // starting + powered off: evt_disabled then api_enable.
      {BTA_SYS_HW_STATE_STARTING,
       BTA_SYS_EVT_DISABLED_EVT,
       BTA_SYS_HW_STATE_STARTING,
       {"bt cb off", "co on 1", "reset"}},
      {BTA_SYS_HW_STATE_STARTING, BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_STATE_STOPPING, {}},
      {BTA_SYS_HW_STATE_STOPPING, BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_STATE_STARTING, {}},
      {BTA_SYS_HW_STATE_STOPPING, BTA_SYS_EVT_DISABLED_EVT, BTA_SYS_HW_STATE_OFF, {"bt cb off"}},
      {BTA_SYS_HW_STATE_OFF, BTA_SYS_EVT_STACK_ENABLED_EVT, BTA_SYS_HW_STATE_ON, {}},
      {BTA_SYS_HW_STATE_OFF, BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_STATE_OFF, {"bt cb off"}},
      // Error while on: the active module off and on again through its profile.
      {BTA_SYS_HW_STATE_ON, BTA_SYS_ERROR_EVT, BTA_SYS_HW_STATE_ON, {"bt off", "bt on"}},
  };
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, power_cb_bt);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "state " << int(r.state) << " event " << int(r.evt));
    bta_sys_cb.state = r.state;
    bta_sys_cb.sys_hw_module_active = r.evt == BTA_SYS_ERROR_EVT ? 1u << 1 : 0;
    calls.clear();
    Power(r.evt, BTA_SYS_HW_BLUETOOTH);
    EXPECT_EQ(bta_sys_cb.state, r.next);
    EXPECT_EQ(calls, r.calls);
  }
}

int expired;
TIMER_LIST_ENT* last_expired;
void on_expiry(void* p) {
  expired++;
  last_expired = (TIMER_LIST_ENT*)p;
}

// One update of the profile list, 1000 ms after the last.
void Update(int ms = 1000) {
  GKI_timer_update(ms / 10);
  TaskJobs::get().run(BTU_TASK, [] { bta_sys_timer_update(); });
}

TEST_F(BtaSys, ProfileTimersCountMillisecondsPerPeriod) {
  // The list entry's init leaves the callback alone: b has none.
  TIMER_LIST_ENT a{}, b{};
  GKI_init_timer_list_entry(&a);
  GKI_init_timer_list_entry(&b);
  a.p_cback = on_expiry;
  expired = 0;
  TaskJobs::get().run(BTU_TASK, [&] { bta_sys_start_timer(&a, 1, 300); });
  EXPECT_EQ(gki_cb.OSTaskTmr[BTU_TASK][1], 100);  // OS timer 1 runs with 100 ticks
  // Restarting replaces the time-out; the entry stands once.
  TaskJobs::get().run(BTU_TASK, [&] { bta_sys_start_timer(&a, 2, 2500); });
  EXPECT_EQ(a.event, 2);
  Update();
  Update();
  EXPECT_EQ(expired, 0);
  Update();
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(last_expired, &a);
  EXPECT_FALSE(a.in_use);
  EXPECT_EQ(gki_cb.OSTaskTmr[BTU_TASK][1], 0);  // list empty: timer 1 stopped

  // Without a callback the event goes back to the module as a message.
  TaskJobs::get().run(BTU_TASK, [&] { bta_sys_start_timer(&b, 0x0215, 0); });
  Update();
  UINT16 ev = 0;
  TaskJobs::get().run(BTU_TASK, [&] {
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2);
    ASSERT_NE(p, nullptr);
    ev = p->event;
    GKI_freebuf(p);
  });
  EXPECT_EQ(ev, 0x0215);

  // Stopping the last entry stops timer 1; disabled timers never update.
  TaskJobs::get().run(BTU_TASK, [&] { bta_sys_start_timer(&a, 1, 100); });
  TaskJobs::get().run(BTU_TASK, [&] { bta_sys_stop_timer(&a); });
  EXPECT_EQ(gki_cb.OSTaskTmr[BTU_TASK][1], 0);
  TaskJobs::get().run(BTU_TASK, [&] { bta_sys_start_timer(&a, 1, 100); });
  bta_sys_disable_timers();
  Update();
  EXPECT_EQ(expired, 1);
}

std::vector<std::string> notices;
void note(const char* hook, tBTA_SYS_CONN_STATUS st, UINT8 id, UINT8 app_id) {
  notices.push_back(std::string(hook) + " " + std::to_string(st) + " " + std::to_string(id) + " " +
                    std::to_string(app_id));
}
void rm(tBTA_SYS_CONN_STATUS st, UINT8 id, UINT8 app, const UINT8*) {
  note("rm", st, id, app);
}
void pm(tBTA_SYS_CONN_STATUS st, UINT8 id, UINT8 app, const UINT8*) {
  note("pm", st, id, app);
}
void sco(tBTA_SYS_CONN_STATUS st, UINT8 id, UINT8 app, const UINT8*) {
  note("sco", st, id, app);
}

TEST_F(BtaSys, ConnectionNoticesReachTheirHooks) {
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  bta_sys_rm_register(rm);
  bta_sys_pm_register(pm);
  bta_sys_sco_register(sco);
  notices.clear();
  bta_sys_conn_open(BTA_ID_AV, 3, peer);
  bta_sys_sco_open(BTA_ID_AG, 1, peer);  // the audio gateway: power manager only
  bta_sys_sco_open(BTA_ID_AV, 1, peer);
  bta_sys_sco_close(BTA_ID_AV, 1, peer);  // the SCO hook hears the link count
  bta_sys_app_open(BTA_ID_AV, 2, peer);
  EXPECT_EQ(notices,
            (std::vector<std::string>{"rm 0 18 3", "pm 0 18 3", "pm 4 5 1", "sco 4 1 1",
                                      "pm 4 18 1", "sco 5 2 1", "pm 5 18 1", "pm 2 18 2"}));
}

TEST_F(BtaSys, TextUtilities) {
  EXPECT_EQ(utl_str2int(" 42"), 42);
  EXPECT_EQ(utl_str2int("32767"), 32767);
  EXPECT_EQ(utl_str2int("32768"), -1);
  EXPECT_EQ(utl_str2int("4a"), -1);
  EXPECT_EQ(utl_str2int(""), -1);
  EXPECT_EQ(utl_strucmp("AT", "at+x"), 0);
  EXPECT_EQ(utl_strucmp("ATD", "at"), 1);
  EXPECT_EQ(utl_strucmp("AB", "ac"), -1);
  char s[8];
  EXPECT_EQ(utl_itoa(0, s), 1);
  EXPECT_STREQ(s, "0");
  EXPECT_EQ(utl_itoa(65535, s), 5);
  EXPECT_STREQ(s, "65535");
  EXPECT_TRUE(utl_isintstr("12;3"));
  EXPECT_FALSE(utl_isintstr("1a"));
  EXPECT_TRUE(utl_isdialstr("+1*2#;ABC"));
  EXPECT_FALSE(utl_isdialstr("D"));
  BD_ADDR a = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(bdcmpany(a), -1);  // no ordering: only equal or not
  EXPECT_EQ(bdcmpany(bdsetany(a)), 0);
}

TEST_F(BtaSys, DeviceClassCommands) {
  struct Case {
    UINT8 cmd;
    UINT16 service;
    bool ok;
    UINT8 c0, c1, c2;
    UINT16 service_after;
  };
  // Current class 5A 02 0C: service 0x5A00, major 2, minor 0x0C.
  const Case cases[] = {
      {UTL_SET_COD_MAJOR_MINOR, 0x0000, true, 0x5A, 0x05, 0x40, 0x0000},
      {UTL_SET_COD_SERVICE_CLASS, 0x201F, true, 0x7A, 0x02, 0x0C, 0x2000},
      {UTL_CLR_COD_SERVICE_CLASS, 0x401F, true, 0x1A, 0x02, 0x0C, 0x4000},
      {UTL_SET_COD_ALL, 0x0020, true, 0x5A, 0x25, 0x40, 0x0020},
      {UTL_INIT_COD, 0x201F, true, 0x20, 0x05, 0x40, 0x201F},
      {3, 0x0000, false, 0x5A, 0x02, 0x0C, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.cmd));
    const DEV_CLASS start = {0x5A, 0x02, 0x0C};
    memcpy(cod, start, 3);
    tUTL_DEV_CLASS rec = {0x43, 0x05, c.service};
    EXPECT_EQ(utl_set_device_class(&rec, c.cmd), c.ok);
    EXPECT_EQ(cod[0], c.c0);
    EXPECT_EQ(cod[1], c.c1);
    EXPECT_EQ(cod[2], c.c2);
    EXPECT_EQ(rec.service, c.service_after);
  }
  set_cod_result = 1;  // the device manager refuses
  tUTL_DEV_CLASS rec = {0, 1, 0};
  EXPECT_FALSE(utl_set_device_class(&rec, UTL_SET_COD_MAJOR_MINOR));
  set_cod_result = 0;
}

}  // namespace
