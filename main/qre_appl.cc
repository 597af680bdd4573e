// Application task: brings the profile layer up, follows the activation
// property with the boot record's profile modules, and hands the profile
// applications' mail to their handlers.
#include "qre_appl.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "amp_api.h"
#include "bt_trace.h"
#include "bta_dm_api.h"
#include "bta_fm_api.h"
#include "bta_fmtx_api.h"
#include "btapp_api.h"
#include "gki_api.h"
#include "hcilp.h"
#include "kst_cfg.h"
#include "kst_testmode.h"
#include "plat_log.h"
#include "plat_root.h"
#include "qre_main_api.h"

#define APPL_TAG "KST-QRE_APPL"

namespace {

// Activation checks stop for good after a shutdown without soft on/off.
bool activation_checks_off;
// Bluetooth was disabled by a shutdown event; a later start-up event
// enables it again.
bool bt_disabled;

typedef void (*tMOD_FN)(void);
struct tMOD_ENTRY {
  UINT8 id;
  tMOD_FN enable;
  tMOD_FN disable;
};

void av_on(void) {
  btapp_av_enable(1);
}
void av_off(void) {
  btapp_av_enable(0);
}

constexpr tMOD_ENTRY kModules[] = {
    {4, btapp_dg_init, btapp_dg_disable},   {5, btapp_ag_enable, btapp_ag_disable},
    {6, btapp_opc_init, BTA_OpcDisable},    {7, btapp_ops_init, BTA_OpsDisable},
    {8, btapp_fts_init, btapp_fts_disable}, {12, btapp_pr_init, btapp_pr_disable},
    {17, btapp_sc_init, btapp_sc_disable},  {18, av_on, av_off},
    {23, btapp_hh_init, btapp_hh_disable},  {24, btapp_pbs_init, btapp_pbs_disable},
    {26, btapp_bts_init, nullptr},          {28, btapp_mse_init, btapp_mse_disable},
    {31, btapp_fm_init, btapp_fm_disable},  {32, btapp_fmtx_init, btapp_fmtx_disable},
    {38, btapp_vornu_init, nullptr},
};

const tMOD_ENTRY* find_module(UINT8 id) {
  for (const auto& m : kModules)
    if (m.id == id) return &m;
  return nullptr;
}

void walk(const UINT32 mask[2], bool enable) {
  for (int w = 0; w < 2; w++) APPL_TRACE_DEBUG("bta_module_state[%d]: x%08x", w, mask[w]);
  for (UINT8 id = 1; id <= 38; id++) {
    if (!(mask[id / 32] & (1u << (id % 32)))) continue;
    const char* fn = enable ? "BTAPP_enable_bta" : "BTAPP_disable_bta";
    if (id == BTA_ID_DM) {
      APPL_TRACE_DEBUG("%s(): BTA_ID_DM", fn);
      continue;
    }
    const tMOD_ENTRY* m = find_module(id);
    if (enable && id == 38) APPL_TRACE_WARNING("Vornu Init");
    if (id == 26 && !enable) {
      APPL_TRACE_API("btapp_bts_disable not implemented");
      continue;
    }
    tMOD_FN f = m ? (enable ? m->enable : m->disable) : nullptr;
    if (!f) {
      APPL_TRACE_WARNING("%s(): unsupported id: %d", fn, id);
      continue;
    }
    f();
  }
}

void boot_mask(UINT32 out[2], bool with_fm) {
  out[0] = qre_appl_cfg.bta_module_state[0];
  out[1] = qre_appl_cfg.bta_module_state[1];
  if (with_fm) {
    out[0] |= BTAPP_FM_MASK_W0;
    out[1] |= BTAPP_FM_MASK_W1;
  } else {
    out[0] &= ~BTAPP_FM_MASK_W0;
    out[1] &= ~BTAPP_FM_MASK_W1;
  }
}

bool activation_is_on(void) {
  char v[PROPERTY_VALUE_MAX];
  kst_cfg_get_property(KST_CFG_PROP_ACTIVATION, v, "0");
  return strcmp(v, "1") == 0;
}

void check_activation(void) {
  if (activation_checks_off) return;
  bool on = activation_is_on();
  UINT32 mask[2];
  if (on && qre_appl_cb.appl_state == QRE_APPL_ST_DM_ENABLED) {
    qre_appl_cb.appl_state = QRE_APPL_ST_ALL_ENABLED;
    APPL_TRACE_EVENT("Starting BTA sub modules");
    boot_mask(mask, false);
    BTAPP_enable_bta(mask);
    BTA_DmSetVisibility(BTA_DM_NON_DISC, BTA_DM_NON_CONN);
  } else if (!on && qre_appl_cb.appl_state == QRE_APPL_ST_ALL_ENABLED) {
    qre_appl_cb.appl_state = QRE_APPL_ST_DM_ENABLED;
    APPL_TRACE_EVENT("Stop BTA sub modules:: curent_state: %d", qre_appl_cb.appl_state);
    BTA_DmSetVisibility(BTA_DM_NON_DISC, BTA_DM_NON_CONN);
    boot_mask(mask, false);
    BTAPP_disable_bta(mask);
  }
}

void shutdown_bt(void) {
  bool soft = kst_cfg_is_soft_onoff_enabled() == 1;
  if (!soft) activation_checks_off = true;
  APPL_TRACE_EVENT("QRE_APPL_SHUTDOWN_EVT: Disabling BT...");
  BTA_DmSetVisibility(BTA_DM_NON_DISC, BTA_DM_NON_CONN);
  UINT32 mask[2];
  boot_mask(mask, !soft);
  BTAPP_disable_bta(mask);
  qre_appl_cb.appl_state = QRE_APPL_ST_OFF;
  btapp_dm_disable_bt();
  bt_disabled = true;
}

}  // namespace

void qre_appl_reset(void) {
  qre_appl_cb.appl_state = QRE_APPL_ST_OFF;
  qre_appl_cb.amp_busy_cnt = 0;
  activation_checks_off = false;
  bt_disabled = false;
}

void BTAPP_enable_bta(const UINT32 mask[2]) {
  walk(mask, true);
  int r = KST_TestmodeInit();
  if (r != 0) APPL_TRACE_WARNING("KST_TestModeInit() failed: %d", r);
}

void BTAPP_disable_bta(const UINT32 mask[2]) {
  walk(mask, false);
}

void BTAPP_dtun_set_server_state(UINT8 state) {
  property_set(KST_CFG_PROP_SRV_ACTIVE, state == 1 ? "1" : "0");
}

void qre_appl_dispatch_mail(BT_HDR* p_msg) {
  UINT8 done = 1;
  switch (p_msg->event) {
    case 0x0201:
    case 0x0202:
      done = BTAPP_DmHandleEvents(p_msg);
      break;
    case 0x0205:
      done = BTAPP_AgHandleEvents(p_msg);
      break;
    case 0x0206:
      done = BTAPP_OpcHandleEvents(p_msg);
      break;
    case 0x0207:
      done = BTAPP_OpsHandleEvents(p_msg);
      break;
    case 0x0208:
      done = BTAPP_FtsHandleEvents(p_msg);
      break;
    case 0x0212:
      done = BTAPP_AvHandleEvents(p_msg);
      break;
    case 0x021F:
      done = BTAPP_FmHandleEvents(p_msg);
      break;
    case 0x0226:
      done = BTAPP_BusappHandleEvents(p_msg);
      break;
    case BTAPP_TST_MODE_EVT:
      done = KST_TstHandleTestModeEvent(p_msg, &btapp_dm_testmode_cb.bTestMode);
      break;
    case BTAPP_TST_HCI_CBACK_EVT:
      done = QRE_TstHandleHciCbackEvent(p_msg);
      break;
    default:
      if ((p_msg->event & 0xFF00) == 0x0200)
        APPL_TRACE_WARNING("[btapp] Unknown BTAPP_APPL_MAIL_EVT event: x%x with layer: x%x",
                           p_msg->event, p_msg->layer_specific);
      else if ((p_msg->event & 0xFF00) != 0x0800)
        APPL_TRACE_WARNING("[btapp] Unknown MBOX0 event: x%x with layer: x%x", p_msg->event,
                           p_msg->layer_specific);
      break;
  }
  if (done) GKI_freebuf(p_msg);
}

void qre_appl_handle_events(UINT16 evt) {
  if ((evt & QRE_APPL_STARTUP_EVT) && bt_disabled && !(evt & QRE_APPL_SHUTDOWN_EVT)) {
    // Soft on after a soft off: the device manager must come up again
    // before event 0x1000 can re-enable the modules.
    bt_disabled = false;
    APPL_TRACE_EVENT("QRE_APPL_STARTUP_EVT: Enabling BT...");
    btapp_dm_enable_bt();
  }
  if ((evt & QRE_APPL_DM_ENABLED_EVT) && qre_appl_cb.appl_state == QRE_APPL_ST_OFF) {
    qre_appl_cb.appl_state = QRE_APPL_ST_DM_ENABLED;
    const UINT32 fm[2] = {BTAPP_FM_MASK_W0, BTAPP_FM_MASK_W1};
    BTAPP_enable_bta(fm);
    BTAPP_dtun_set_server_state(1);
  }
  check_activation();
  if (evt & QRE_APPL_SHUTDOWN_EVT) shutdown_bt();
  if (evt & QRE_APPL_MAIL_EVT) {
    while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) qre_appl_dispatch_mail(p);
  }
}

void QRE_appl_task(UINT32 /*param*/) {
  qre_appl_reset();
  // The stack task raises the start-up event once it is set up: an event
  // that comes first (a shutdown) is handled after it, not before.
  UINT16 evt = GKI_wait(GKI_ALL_EVTS, 0);
  while (!(evt & (QRE_APPL_STARTUP_EVT | GKI_SHUTDOWN_EVT))) evt |= GKI_wait(GKI_ALL_EVTS, 0);
  if (!(evt & GKI_SHUTDOWN_EVT)) {
    APPL_TRACE_EVENT("QRE_APPL_STARTUP_EVT: Enabling BT...");
    btapp_startup();
    btapp_dm_init();
    btapp_dm_enable_bt();
    // Events that came with the start-up one are handled at once.
    qre_appl_handle_events((UINT16)(evt & ~QRE_APPL_STARTUP_EVT));
    for (;;) {
      evt = GKI_wait(GKI_ALL_EVTS, 0);
      if (evt & GKI_SHUTDOWN_EVT) break;
      qre_appl_handle_events(evt);
      sched_yield();
    }
  }
  __android_log_print(ANDROID_LOG_INFO, APPL_TAG, "%s is exiting.", "QRE_appl_task");
}

// ---- High-speed activity and low power ----

int btapp_platform_btamp_busy_change(UINT8 change) {
  std::string path = plat_path(BTAPP_CPU_DVFS_PATH);
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) {
    int e = errno;
    APPL_TRACE_WARNING("btapp_platform_btamp_busy_change()::open() failed with %d", e);
    return -e;
  }
  const char* v = change == BTAPP_NICE_BUSY ? "n" : "y";
  if (write(fd, v, 1) != 1) {
    int e = errno;
    APPL_TRACE_WARNING("btapp_platform_btamp_busy_change( nice_change %d), write failed: errno: %d",
                       change, e);
    close(fd);
    return -e;
  }
  close(fd);
  APPL_TRACE_API(change == BTAPP_NICE_BUSY ? "CPU HIGH" : "CPU NORMAL");
  return 0;
}

int BTAPP_BtNiceChange(UINT8 id, UINT8 change) {
  APPL_TRACE_EVENT("BTAPP_BtNiceChange( id: %d, nice_change: %d ), nice_count: %d", id, change,
                   qre_appl_cb.amp_busy_cnt);
  bool busy = change >= BTAPP_NICE_BUSY;
  if (busy) {
    if (qre_appl_cb.amp_busy_cnt < 255) qre_appl_cb.amp_busy_cnt++;
  } else if (qre_appl_cb.amp_busy_cnt > 0) {
    qre_appl_cb.amp_busy_cnt--;
  }
  if (id != BTAPP_NICE_ID_AMP) {
    APPL_TRACE_WARNING("BTAPP_BtNiceChange( id: %d, nice_change: %d ) ID not handled", id, change);
    return 0;
  }
  if ((!busy && qre_appl_cb.amp_busy_cnt == 0) || (busy && qre_appl_cb.amp_busy_cnt == 1))
    return btapp_platform_btamp_busy_change(change);
  return 0;
}

UINT8 btapp_HCILP_Enable(UINT8 mode, void (*p_cback)(UINT8 status)) {
  if (mode == 0) {
    qre_hcisu_lp_disable(p_cback);
    return 1;
  }
  tHCILP_SLEEP_PARAMS p = {p_hcisu_cfg->port,
                           (UINT8)(mode == 1 ? 1 : 0),
                           2,
                           2,
                           qre_appl_cfg.bt_wake_polar,
                           qre_appl_cfg.host_wake_polar,
                           1,
                           1,
                           0,
                           0,
                           0};
  qre_hcisu_lp_enable(p, p_cback);
  return 1;
}

void btapp_dm_amp_status_cback(UINT8 event, void* p_data) {
  if (event != 0) {
    APPL_TRACE_WARNING("btapp_dm_amp_status_cback(event: %d) NOT handled", event);
    return;
  }
  BT_HDR* p = (BT_HDR*)GKI_getbuf(BT_HDR_SIZE + 8);
  if (!p) return;
  memset(p, 0, BT_HDR_SIZE + 8);
  p->event = 0x0201;
  p->len = 8;
  p->layer_specific = QRE_APPL_AMP_STATUS_EVT;
  const UINT8* d = (const UINT8*)p_data;
  UINT8* out = (UINT8*)(p + 1);
  if (d) memcpy(out + 2, d, 8);  // first 16-bit value, then the address
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}

void qre_start_lpm_amp(UINT8 lpm, const void* p_amp_marker) {
  if (lpm && qre_appl_cfg.lpm_mode == 1) {
    HCILP_Init(p_hcisu_cfg->port);
    btapp_HCILP_Enable(1, nullptr);
  }
  if (!p_amp_marker) {
    BTA_DmRegAmpStatusNotif(nullptr, 0, 0);
    return;
  }
  if (!kst_cfg_get_amp_usage()) return;
  qre_appl_cb.amp_present = HCISU_AmpInit() ? 1 : 0;
  if (qre_appl_cb.amp_present) {
    BTA_DmRegAmpStatusNotif(btapp_dm_amp_status_cback, 1, 1);
    APPL_TRACE_EVENT("AMP available.");
  } else {
    APPL_TRACE_EVENT("AMP not available.");
  }
}
