// Controller low-power mode. All state belongs to the HCI task; the
// sleep-mode completion arrives on the stack task and is taken under the
// global lock.
#include "hcilp.h"

#include <string.h>

#include "hci_int.h"
#include "hcimsgs.h"

tHCILP_CB hcilp_cb;

#define HCILP_TRACE(...) HCI_TRACE_DEBUG(__VA_ARGS__)
#define HCISU_MSG_LP_ENABLE 0x5003
#define HCISU_MSG_LP_DISABLE 0x5004
#define HCISU_MSG_APP_SLEEPING 0x5005
#define HCISU_MSG_ALLOW_SLEEP 0x5006
#define HCISU_MSG_WAKE_HOST 0x5007

// Request layouts after BT_HDR, as the HCI task reads them.
struct tHCILP_ENABLE_REQ {
  UINT8 has_params;
  UINT8 params[HCILP_SLEEP_PARAMS_LEN];
  tHCISU_CBACK* p_cback;
};
struct tHCILP_DISABLE_REQ {
  tHCISU_CBACK* p_cback;
};

static bool wake_line_mode(void) {
  UINT8 m = hcilp_cb.params[HCILP_P_SLEEP_MODE];
  return m == 1 || m == 2 || m == 7;
}

static bool lp_active(void) {
  return hcilp_cb.enabled && wake_line_mode();
}

static void set_default_params(void) {
  UINT8* p = hcilp_cb.params;
  memset(p, 0, HCILP_SLEEP_PARAMS_LEN);
  p[HCILP_P_HOST_IDLE] = 2;
  p[HCILP_P_HC_IDLE] = 2;
  p[HCILP_P_SCO_SLEEP] = 1;
  p[HCILP_P_COMBINE] = 1;
  p[12] = 50;  // kept with the block, never sent
}

void HCILP_Init(UINT8 port) {
  HCILP_TRACE("HCILP_Init() port = %d", port);
  GKI_disable();
  if (hcilp_cb.idle_timer.in_use) qre_hcisu_stop_quick_timer(&hcilp_cb.idle_timer);
  hcilp_cb.enabled = hcilp_cb.requested = hcilp_cb.tx_done = 0;
  hcilp_cb.sleep_state = HCILP_ST_AWAKE;
  hcilp_cb.p_cback = nullptr;
  memset(&hcilp_cb.idle_timer, 0, sizeof hcilp_cb.idle_timer);
  set_default_params();
  GKI_enable();
}

// The command queue belongs to the stack task: from any other task the
// command is handed to it as a command buffer instead of being queued here.
static BOOLEAN send_sleep_mode_cmd(UINT8* p_ten) {
  UINT8 t = GKI_get_taskid();
  if (t == BTU_TASK || t == GKI_INVALID_TASK) {
    UINT8 r =
        BTM_VendorSpecificCommand(HCILP_VSC_SLEEP_MODE, HCILP_VSC_PARAM_LEN, p_ten, hcilp_vs_cback);
    return r == 0 || r == 1;
  }
  UINT16 size = (UINT16)(BT_HDR_SIZE + HCIC_VSC_CBACK_LEN + 3 + HCILP_VSC_PARAM_LEN);
  BT_HDR* b = (BT_HDR*)GKI_getbuf(size);
  if (!b) return FALSE;
  b->offset = HCIC_VSC_CBACK_LEN;
  b->len = 3 + HCILP_VSC_PARAM_LEN;
  b->layer_specific = 0;
  b->event = BT_EVT_TO_BTU_HCI_CMD;
  tBTM_VSC_CMPL_CB* cb = hcilp_vs_cback;
  memcpy((UINT8*)(b + 1), &cb, sizeof cb);
  UINT8* p = (UINT8*)(b + 1) + b->offset;
  *p++ = (UINT8)(HCILP_VSC_SLEEP_MODE & 0xFF);
  *p++ = (UINT8)(HCILP_VSC_SLEEP_MODE >> 8);
  *p++ = HCILP_VSC_PARAM_LEN;
  memcpy(p, p_ten, HCILP_VSC_PARAM_LEN);
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, b);
  return TRUE;
}

// No completion follows a command that could not be queued.
static BOOLEAN send_or_forget(UINT8* p_ten, tHCISU_CBACK* p_cback) {
  if (send_sleep_mode_cmd(p_ten)) return TRUE;
  GKI_disable();
  if (hcilp_cb.p_cback == p_cback) hcilp_cb.p_cback = nullptr;
  GKI_enable();
  return FALSE;
}

BOOLEAN HCILP_Enable(UINT8* p_params, tHCISU_CBACK* p_cback) {
  GKI_disable();
  if (p_params) memcpy(hcilp_cb.params, p_params, HCILP_SLEEP_PARAMS_LEN);
  hcilp_cb.requested = hcilp_cb.params[HCILP_P_SLEEP_MODE] != 0;
  hcilp_cb.p_cback = p_cback;
  UINT8 ten[HCILP_VSC_PARAM_LEN];
  memcpy(ten, hcilp_cb.params + 1, sizeof ten);
  GKI_enable();
  HCILP_TRACE("HCILP_Enable sleep_mode = %d", ten[0]);
  return send_or_forget(ten, p_cback);
}

BOOLEAN HCILP_Disable(tHCISU_CBACK* p_cback) {
  HCILP_TRACE("HCILP_Disable");
  GKI_disable();
  hcilp_cb.p_cback = p_cback;
  hcilp_cb.requested = 0;
  GKI_enable();
  UINT8 ten[HCILP_VSC_PARAM_LEN] = {0};
  return send_or_forget(ten, p_cback);
}

void hcilp_vs_cback(tBTM_VSC_CMPL* p) {
  UINT8 status = (p && p->param_len >= 1 && p->p_param_buf) ? p->p_param_buf[0] : 0xFF;
  GKI_disable();
  tHCISU_CBACK* cb = hcilp_cb.p_cback;
  hcilp_cb.p_cback = nullptr;
  // The controller refused the sleep parameters: it keeps its previous
  // mode, so the previous state stays committed.
  if (status == 0) hcilp_cb.enabled = hcilp_cb.requested;
  if (!hcilp_cb.enabled && hcilp_cb.idle_timer.in_use)
    qre_hcisu_stop_quick_timer(&hcilp_cb.idle_timer);
  GKI_enable();
  HCILP_TRACE("HCIS: hciu_lp - hcilp_vs_cback");
  if (cb) cb(status == 0 ? 0 : 1);
}

BOOLEAN HCILP_IsEnabled(void) {
  return hcilp_cb.enabled;
}

static void set_wake_line(bool awake) {
  UINT8 polar = hcilp_cb.params[HCILP_P_BT_WAKE_POLAR];
  UINT8 level;
  if (awake)
    level = polar != 0 ? 1 : 0;
  else
    level = polar == 0 ? 1 : 0;
  UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, level);
}

static void start_idle_timer(void) {
  UINT32 ticks = (UINT32)hcilp_cb.params[HCILP_P_HOST_IDLE] * 5 / 2;
  qre_hcisu_start_quick_timer(&hcilp_cb.idle_timer, BTU_TTYPE_HCILP, ticks);
}

BOOLEAN HCILP_WakeupBTDevice(void) {
  GKI_disable();
  if (lp_active()) {
    set_wake_line(true);
    if (hcilp_cb.idle_timer.in_use) qre_hcisu_stop_quick_timer(&hcilp_cb.idle_timer);
  }
  hcilp_cb.sleep_state = HCILP_ST_AWAKE;
  hcilp_cb.tx_done = 0;
  GKI_enable();
  return TRUE;
}

void HCILP_IsTxDoneCplted(BOOLEAN done) {
  GKI_disable();
  hcilp_cb.tx_done = done ? 1 : 0;
  if (done && hcilp_cb.sleep_state == HCILP_ST_WAIT_TX) {
    start_idle_timer();
    hcilp_cb.sleep_state = HCILP_ST_IDLE_TIMER;
  }
  GKI_enable();
}

void HCILP_AllowBTDeviceSleep(void) {
  GKI_disable();
  if (lp_active() && hcilp_cb.sleep_state == HCILP_ST_AWAKE) {
    if (hcilp_cb.tx_done) {
      start_idle_timer();
      hcilp_cb.sleep_state = HCILP_ST_IDLE_TIMER;
    } else {
      hcilp_cb.sleep_state = HCILP_ST_WAIT_TX;
    }
  }
  GKI_enable();
}

void hcilp_do_allow_dev_sleep(void) {
  HCILP_TRACE("hcilp_do_allow_dev_sleep");
  GKI_disable();
  if (hcilp_cb.enabled && hcilp_cb.tx_done) {
    set_wake_line(false);
    hcilp_cb.sleep_state = HCILP_ST_ASLEEP;
  }
  GKI_enable();
}

void HCILP_AppSleeping(void) {
  GKI_disable();
  if (lp_active()) set_wake_line(false);
  GKI_enable();
}

UINT8 HCILP_IsSleepState(void) {
  if (!lp_active()) return 0;
  UINT8 polar = hcilp_cb.params[HCILP_P_BT_WAKE_POLAR];
  UINT8 line = UPIO_Read(UPIO_GENERAL, HCILP_HOST_WAKE_GPIO);
  return (line == 0 && polar != 0) || (line == 1 && polar == 0);
}

void HCILP_WakeupHost(void) {}

// ---- Requests from other tasks ----

static BT_HDR* lp_msg(UINT16 body, UINT16 event) {
  UINT16 size = (UINT16)(BT_HDR_SIZE + body);
  if (size < 28) size = 28;
  BT_HDR* p = (BT_HDR*)GKI_getbuf(size);
  if (!p) return nullptr;
  memset(p, 0, size);
  p->event = event;
  return p;
}

UINT8 qre_hcisu_lp_enable(const UINT8* p_params, tHCISU_CBACK* p_cback) {
  BT_HDR* p = lp_msg(sizeof(tHCILP_ENABLE_REQ), HCISU_MSG_LP_ENABLE);
  if (!p) return 0;
  auto* r = (tHCILP_ENABLE_REQ*)(p + 1);
  if (p_params) {
    r->has_params = 1;
    memcpy(r->params, p_params, HCILP_SLEEP_PARAMS_LEN);
  }
  r->p_cback = p_cback;
  GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
  return 1;
}

UINT8 qre_hcisu_lp_disable(tHCISU_CBACK* p_cback) {
  BT_HDR* p = lp_msg(sizeof(tHCILP_DISABLE_REQ), HCISU_MSG_LP_DISABLE);
  if (!p) return 0;
  ((tHCILP_DISABLE_REQ*)(p + 1))->p_cback = p_cback;
  GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
  return 1;
}

static UINT8 post_plain(UINT16 event) {
  BT_HDR* p = lp_msg(0, event);
  if (!p) return 0;
  GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
  return 1;
}

UINT8 qre_hcisu_lp_app_sleeping(void) {
  return post_plain(HCISU_MSG_APP_SLEEPING);
}
UINT8 qre_hcisu_lp_allow_bt_device_sleep(void) {
  return post_plain(HCISU_MSG_ALLOW_SLEEP);
}
UINT8 qre_hcisu_lp_wakeup_host(void) {
  return post_plain(HCISU_MSG_WAKE_HOST);
}
UINT32 qre_hcisu_lp_h4ibss_evt(UINT32 v) {
  return v;
}
