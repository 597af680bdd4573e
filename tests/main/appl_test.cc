// Application task: the FM modules with the device manager, the boot
// record's modules with the activation property, shutdown, mail routing
// and the CPU hint while the high-speed channel is busy.
#include <gtest/gtest.h>

#include "bt_trace.h"
#include "btapp_api.h"
#include "gki_api.h"
#include "kst_cfg.h"
#include "kstd_test_root.h"
#include "plat_properties.h"
#include "qre_appl.h"
#include "qre_main_api.h"
#include "qre_stack_call.h"
#include "bta_sys_api.h"

#include <future>
#include "task_collector.h"

namespace {

constexpr UINT32 kAg = 1u << 5, kAv = 1u << 18, kPbs = 1u << 24;

class ApplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    tasktest::Start<BTU_TASK>();  // the profile layer's requests land here
    kst_cfg_reset_boot_record();
    qre_appl_cfg.bta_module_state[0] = kAg | kAv | kPbs | BTAPP_FM_MASK_W0;
    qre_appl_cfg.bta_module_state[1] = BTAPP_FM_MASK_W1;
    qre_appl_cfg.soft_onoff = 0;
    qre_appl_reset();
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    UINT32 all[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    BTAPP_disable_bta(all);
    log_.clear();
  }
  void TearDown() override {
    tasktest::Reset(BTU_TASK);
    GKI_shutdown();
    appl_trace_level = BT_DEFAULT_TRACE_LEVEL;
  }
  static void Activation(const char* v) { property_set(KST_CFG_PROP_ACTIVATION, v); }
  static UINT32 Enabled(int w) {
    UINT32 m[2];
    btapp_get_enabled_modules(m);
    return m[w];
  }
  // Module lines of the log, in order.
  std::vector<std::string> ModuleLines() const {
    std::vector<std::string> out;
    for (const auto& l : log_.all())
      if (l.text.rfind("btapp_", 0) == 0 && l.text.find('(') == std::string::npos &&
          l.text.find(':') == std::string::npos)
        out.push_back(l.text);
      else if (l.text.rfind("btapp_av_enable", 0) == 0)
        out.push_back(l.text);
    return out;
  }

  ScratchRoot root_;
  LogCapture log_;
};

TEST_F(ApplTest, FmFirstThenTheBootRecordModules) {
  Activation("1");
  qre_appl_handle_events(QRE_APPL_DM_ENABLED_EVT);
  EXPECT_EQ(ModuleLines(),
            (std::vector<std::string>{"btapp_fm_init", "btapp_fmtx_init", "btapp_ag_enable",
                                      "btapp_av_enable(1)", "btapp_pbs_init"}));
  EXPECT_EQ(qre_appl_cb.appl_state, QRE_APPL_ST_ALL_ENABLED);
  EXPECT_EQ(root_.read("/data/property/" KST_CFG_PROP_SRV_ACTIVE), "1");
}

TEST_F(ApplTest, ActivationOffKeepsFm) {
  Activation("0");
  qre_appl_handle_events(QRE_APPL_DM_ENABLED_EVT);
  EXPECT_EQ(qre_appl_cb.appl_state, QRE_APPL_ST_DM_ENABLED);
  EXPECT_EQ(Enabled(0), BTAPP_FM_MASK_W0);  // no profile module without activation
  Activation("1");
  qre_appl_handle_events(QRE_APPL_DM_ENABLED_EVT);  // SIGUSR2 without soft on/off
  EXPECT_EQ(Enabled(0), kAg | kAv | kPbs | BTAPP_FM_MASK_W0);
  Activation("0");
  qre_appl_handle_events(QRE_APPL_DM_ENABLED_EVT);
  EXPECT_EQ(qre_appl_cb.appl_state, QRE_APPL_ST_DM_ENABLED);
  EXPECT_EQ(Enabled(0), BTAPP_FM_MASK_W0);
  EXPECT_EQ(Enabled(1), BTAPP_FM_MASK_W1);
  EXPECT_TRUE(log_.has("Stop BTA sub modules:: curent_state: 1"));
}

TEST_F(ApplTest, ShutdownWithoutSoftOnOffEndsActivationChecks) {
  Activation("1");
  qre_appl_handle_events(QRE_APPL_DM_ENABLED_EVT);
  qre_appl_handle_events(QRE_APPL_SHUTDOWN_EVT);
  EXPECT_EQ(qre_appl_cb.appl_state, QRE_APPL_ST_OFF);
  EXPECT_EQ(Enabled(0), 0u);  // FM too
  EXPECT_EQ(Enabled(1), 0u);
  qre_appl_handle_events(QRE_APPL_DM_ENABLED_EVT);
  EXPECT_EQ(Enabled(0), BTAPP_FM_MASK_W0);  // the device manager came back, no checks
}

TEST_F(ApplTest, SoftOffKeepsFmAndSoftOnEnablesBluetoothAgain) {
  qre_appl_cfg.soft_onoff = 1;
  Activation("1");
  qre_appl_handle_events(QRE_APPL_DM_ENABLED_EVT);
  qre_appl_handle_events(QRE_APPL_SHUTDOWN_EVT);
  EXPECT_EQ(Enabled(0), BTAPP_FM_MASK_W0);
  log_.clear();
  qre_appl_handle_events(QRE_APPL_STARTUP_EVT);
  EXPECT_TRUE(log_.has("QRE_APPL_STARTUP_EVT: Enabling BT..."));
  EXPECT_EQ(qre_appl_cb.appl_state, QRE_APPL_ST_OFF);
  qre_appl_handle_events(QRE_APPL_DM_ENABLED_EVT);
  EXPECT_EQ(qre_appl_cb.appl_state, QRE_APPL_ST_ALL_ENABLED);
  EXPECT_EQ(Enabled(0), kAg | kAv | kPbs | BTAPP_FM_MASK_W0);
}

TEST_F(ApplTest, UnknownModuleIdsAreLogged) {
  UINT32 mask[2] = {1u << 9, 1u << (38 - 32)};
  BTAPP_enable_bta(mask);
  EXPECT_TRUE(log_.has("BTAPP_enable_bta(): unsupported id: 9"));
  EXPECT_TRUE(log_.has("Vornu Init"));
  BTAPP_disable_bta(mask);
  EXPECT_TRUE(log_.has("BTAPP_disable_bta(): unsupported id: 38"));
}

TEST_F(ApplTest, MailRouting) {
  struct Case {
    UINT16 event;
    const char* line;
  } cases[] = {
      {0x0203, "[btapp] Unknown BTAPP_APPL_MAIL_EVT event: x203 with layer: x7"},
      {0x0950, "[btapp] Unknown MBOX0 event: x950 with layer: x7"},
      {0x0850, nullptr},
  };
  for (const auto& c : cases) {
    log_.clear();
    UINT16 before = GKI_poolfreecount(GKI_POOL_ID_0);
    BT_HDR* p = (BT_HDR*)GKI_getbuf(BT_HDR_SIZE);
    memset(p, 0, BT_HDR_SIZE);
    p->event = c.event;
    p->layer_specific = 7;
    qre_appl_dispatch_mail(p);
    if (c.line) {
      EXPECT_TRUE(log_.has(c.line)) << c.event;
    }
    EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_0), before) << "freed: " << c.event;
  }
}

TEST_F(ApplTest, CpuHintFollowsTheBusyCount) {
  root_.write(BTAPP_CPU_DVFS_PATH, "");
  auto hint = [&] { return root_.read(BTAPP_CPU_DVFS_PATH); };
  EXPECT_EQ(BTAPP_BtNiceChange(1, 2), 0);
  EXPECT_EQ(hint(), "n");
  root_.write(BTAPP_CPU_DVFS_PATH, "");
  BTAPP_BtNiceChange(1, 2);
  BTAPP_BtNiceChange(1, 1);
  EXPECT_EQ(hint(), "");  // still busy: not written
  BTAPP_BtNiceChange(1, 1);
  EXPECT_EQ(hint(), "y");
  BTAPP_BtNiceChange(1, 1);  // not below 0
  EXPECT_EQ(qre_appl_cb.amp_busy_cnt, 0);
  EXPECT_EQ(BTAPP_BtNiceChange(2, 2), 0);
  EXPECT_TRUE(log_.has("BTAPP_BtNiceChange( id: 2, nice_change: 2 ) ID not handled"));
}

TEST_F(ApplTest, AmpStatusMailReachesTheHint) {
  root_.write(BTAPP_CPU_DVFS_PATH, "");
  // The device application's mail for a physical link that came up.
  BT_HDR* p = (BT_HDR*)GKI_getbuf(BT_HDR_SIZE + 8);
  memset(p, 0, BT_HDR_SIZE + 8);
  p->event = 0x0201;
  p->len = 8;
  p->layer_specific = QRE_APPL_AMP_STATUS_EVT;
  ((UINT8*)(p + 1))[2] = 1;
  qre_appl_dispatch_mail(p);
  EXPECT_EQ(root_.read(BTAPP_CPU_DVFS_PATH), "n");
  EXPECT_EQ(btapp_platform_btamp_busy_change(1), 0);
  root_.write(BTAPP_CPU_DVFS_PATH, "");
  std::filesystem::remove(root_.path(BTAPP_CPU_DVFS_PATH));
  EXPECT_EQ(btapp_platform_btamp_busy_change(2), -ENOENT);
}

// A call from the application task runs on the stack task and returns
// only when it has run there.
std::promise<void>* call_done;
UINT8 ran_on = 0xFF;
BOOLEAN call_result;
void OnStack(void* p) {
  ran_on = GKI_get_taskid();
  *(int*)p += 1;
}
void CallingTask(UINT32) {
  static int n = 41;
  call_result = qre_stack_call(OnStack, &n);
  EXPECT_EQ(n, 42);
  call_done->set_value();
  GKI_wait(GKI_SHUTDOWN_EVT, 0);
}

TEST(StackCall, RunsOnTheStackTaskAndWaits) {
  GKI_init();
  bta_sys_init();
  tasktest::Start<BTU_TASK>([](BT_HDR* p) {
    bta_sys_event(p);
    return true;
  });
  std::promise<void> done;
  call_done = &done;
  GKI_create_task(CallingTask, APPL_TASK, "APPL", nullptr, 0);
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(call_result);
  EXPECT_EQ(ran_on, BTU_TASK);
  tasktest::Reset(BTU_TASK);
  GKI_shutdown();
}

}  // namespace
