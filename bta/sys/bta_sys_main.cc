// Module registry, message routing and the hardware power state machine.
#include <string.h>

#include "bt_trace.h"
#include "bta_sys_api.h"
#include "bta_sys_int.h"

tBTA_SYS_CB bta_sys_cb;

namespace {

const tBTA_SYS_CFG bta_sys_cfg = {0x0004, TASK_MBOX_2, TIMER_1, BT_TRACE_LEVEL_WARNING};

// Power state machine: per state, one row per power event with two
// actions and the next state.
enum {
  BTA_SYS_HW_API_ENABLE,
  BTA_SYS_HW_EVT_ENABLED,
  BTA_SYS_HW_EVT_STACK_ENABLED,
  BTA_SYS_HW_API_DISABLE,
  BTA_SYS_HW_EVT_DISABLED,
  BTA_SYS_HW_ERROR,
  BTA_SYS_NUM_ACTIONS,
};
constexpr UINT8 N = BTA_SYS_NUM_ACTIONS;
constexpr UINT8 OFF = BTA_SYS_HW_STATE_OFF, STARTING = BTA_SYS_HW_STATE_STARTING,
                ON = BTA_SYS_HW_STATE_ON, STOPPING = BTA_SYS_HW_STATE_STOPPING;
constexpr int kNumPowerEvents = 6;
typedef UINT8 tBTA_SYS_ST_TBL[kNumPowerEvents][3];

constexpr tBTA_SYS_ST_TBL bta_sys_hw_off = {
    {BTA_SYS_HW_API_ENABLE, N, STARTING}, {N, N, STARTING}, {N, N, ON},
    {BTA_SYS_HW_EVT_DISABLED, N, OFF},    {N, N, OFF},      {N, N, OFF},
};
constexpr tBTA_SYS_ST_TBL bta_sys_hw_starting = {
    {N, N, STARTING},
    {BTA_SYS_HW_EVT_ENABLED, N, STARTING},
    {BTA_SYS_HW_EVT_STACK_ENABLED, N, ON},
    {N, N, STOPPING},
    {BTA_SYS_HW_EVT_DISABLED, BTA_SYS_HW_API_ENABLE, STARTING},
    {BTA_SYS_HW_ERROR, N, ON},
};
constexpr tBTA_SYS_ST_TBL bta_sys_hw_on = {
    {BTA_SYS_HW_EVT_STACK_ENABLED, N, ON},
    {N, N, ON},
    {N, N, ON},
    {BTA_SYS_HW_API_DISABLE, N, ON},
    {BTA_SYS_HW_ERROR, N, ON},
    {BTA_SYS_HW_ERROR, N, ON},
};
constexpr tBTA_SYS_ST_TBL bta_sys_hw_stopping = {
    {N, N, STARTING},
    {BTA_SYS_HW_EVT_ENABLED, N, STOPPING},
    {BTA_SYS_HW_EVT_STACK_ENABLED, BTA_SYS_HW_API_DISABLE, STOPPING},
    {N, N, STOPPING},
    {BTA_SYS_HW_EVT_DISABLED, N, OFF},
    {BTA_SYS_HW_API_DISABLE, N, STOPPING},
};
constexpr const tBTA_SYS_ST_TBL* bta_sys_st_tbl[] = {&bta_sys_hw_off, &bta_sys_hw_starting,
                                                     &bta_sys_hw_on, &bta_sys_hw_stopping};

UINT32 bit(tBTA_SYS_HW_MODULE m) {
  return m < 32 ? 1u << m : 0;
}

void notify_all(tBTA_SYS_POWER_EVT status) {
  for (auto* cb : bta_sys_cb.sys_hw_cback)
    if (cb) cb(status);
}

void bta_sys_hw_api_enable(tBTA_SYS_HW_MODULE m) {
  APPL_TRACE_EVENT("bta_sys_hw_api_enable for %i", m);
  if (bta_sys_cb.sys_hw_module_active == 0) {
    bta_sys_cb.sys_hw_module_active = bit(m);
    bta_sys_hw_co_enable(m);
  } else {
    bta_sys_cb.sys_hw_module_active |= bit(m);
    bta_sys_hw_ci_enabled(m);
  }
  APPL_TRACE_EVENT("bta_sys_hw_api_enable: active modules %i", bta_sys_cb.sys_hw_module_active);
}

void bta_sys_hw_evt_enabled(tBTA_SYS_HW_MODULE m) {
  APPL_TRACE_EVENT("bta_sys_hw_evt_enabled for %i", m);
  BTM_DeviceReset(nullptr);
}

void bta_sys_hw_evt_stack_enabled(tBTA_SYS_HW_MODULE) {
  APPL_TRACE_EVENT(" bta_sys_hw_evt_stack_enabled!notify the callers");
  notify_all(BTA_SYS_HW_ON);
}

void bta_sys_hw_api_disable(tBTA_SYS_HW_MODULE m) {
  APPL_TRACE_EVENT("bta_sys_hw_api_disable 0x%X, active modules: 0x%X", m,
                   bta_sys_cb.sys_hw_module_active);
  bta_sys_disable(m);
  bta_sys_cb.sys_hw_module_active &= ~bit(m);
  if (bta_sys_cb.sys_hw_module_active != 0) {
    if (m < BTA_SYS_MAX_HW_MODULES && bta_sys_cb.sys_hw_cback[m])
      bta_sys_cb.sys_hw_cback[m](BTA_SYS_HW_OFF);
    return;
  }
  bta_sys_cb.state = BTA_SYS_HW_STATE_STOPPING;
  bta_sys_hw_co_disable(m);
}

void bta_sys_hw_evt_disabled(tBTA_SYS_HW_MODULE m) {
  APPL_TRACE_EVENT("bta_sys_hw_evt_disabled - module 0x%X", m);
  notify_all(BTA_SYS_HW_OFF);
}

// Each active hardware module is switched off through its profile, then
// each one still active is switched on again.
void bta_sys_hw_error(tBTA_SYS_HW_MODULE) {
  APPL_TRACE_ERROR("bta_sys_hw_error: active modules 0x%X", bta_sys_cb.sys_hw_module_active);
  for (tBTA_SYS_HW_MODULE m = BTA_SYS_HW_BLUETOOTH; m <= BTA_SYS_HW_GPS; m++)
    if (bta_sys_cb.sys_hw_module_active & bit(m)) bta_sys_hw_profile_switch(m, FALSE);
  for (tBTA_SYS_HW_MODULE m = BTA_SYS_HW_BLUETOOTH; m <= BTA_SYS_HW_GPS; m++)
    if (bta_sys_cb.sys_hw_module_active & bit(m)) bta_sys_hw_profile_switch(m, TRUE);
}

typedef void (*tBTA_SYS_ACTION)(tBTA_SYS_HW_MODULE);
constexpr tBTA_SYS_ACTION bta_sys_action[BTA_SYS_NUM_ACTIONS] = {
    bta_sys_hw_api_enable,  bta_sys_hw_evt_enabled,  bta_sys_hw_evt_stack_enabled,
    bta_sys_hw_api_disable, bta_sys_hw_evt_disabled, bta_sys_hw_error};

const tBTA_SYS_REG bta_sys_hw_reg = {bta_sys_sm_execute, nullptr};

UINT8 post_power_event(tBTA_SYS_HW_MODULE module, UINT8 evt) {
  auto* p = (tBTA_SYS_POWER_MSG*)GKI_getbuf(sizeof(tBTA_SYS_POWER_MSG));
  if (!p) return 0;
  memset(p, 0, sizeof *p);
  p->hdr.event = (UINT16)((BTA_ID_SYS << 8) | evt);
  p->hw_module = module;
  bta_sys_sendmsg(p);
  return 1;
}

}  // namespace

const tBTA_SYS_CFG* p_bta_sys_cfg = &bta_sys_cfg;

void bta_sys_init(void) {
  memset(&bta_sys_cb, 0, sizeof(bta_sys_cb));
  ptim_init(&bta_sys_cb.ptim_cb, BTA_SYS_TIMER_PERIOD, p_bta_sys_cfg->timer);
  bta_sys_cb.task_id = GKI_get_taskid();
  appl_trace_level = p_bta_sys_cfg->trace_level;
  bta_sys_register(BTA_ID_SYS, &bta_sys_hw_reg);
  BTM_RegisterForDeviceStatusNotif(bta_sys_hw_btm_cback);
}

void bta_sys_register(UINT8 id, const tBTA_SYS_REG* p_reg) {
  if (id >= BTA_ID_MAX) return;
  bta_sys_cb.reg[id] = (tBTA_SYS_REG*)p_reg;
  bta_sys_cb.is_reg[id] = TRUE;
}

void bta_sys_deregister(UINT8 id) {
  if (id < BTA_ID_MAX) bta_sys_cb.is_reg[id] = FALSE;
}

BOOLEAN bta_sys_is_register(UINT8 id) {
  return id < BTA_ID_MAX && bta_sys_cb.is_reg[id];
}

void bta_sys_sendmsg(void* p_msg) {
  // The manager always runs on the stack task, also before its init.
  GKI_send_msg(BTU_TASK, p_bta_sys_cfg->mbox, p_msg);
}

void bta_sys_event(BT_HDR* p_msg) {
  APPL_TRACE_DEBUG("BTA got event 0x%x", p_msg->event);
  UINT8 id = (UINT8)(p_msg->event >> 8);
  BOOLEAN freebuf = TRUE;
  if (id < BTA_ID_MAX && bta_sys_cb.reg[id] && bta_sys_cb.reg[id]->evt_hdlr) {
    freebuf = bta_sys_cb.reg[id]->evt_hdlr(p_msg);
  } else {
    APPL_TRACE_WARNING("BTA got unregistered event id %d", id);
  }
  if (freebuf) GKI_freebuf(p_msg);
}

void bta_sys_disable(tBTA_SYS_HW_MODULE module) {
  APPL_TRACE_DEBUG("bta_sys_disable: module %i", module);
  int first, last;
  switch (module) {
    case BTA_SYS_HW_BLUETOOTH:
      first = 1, last = 30;
      break;
    case BTA_SYS_HW_FMRX:
      first = last = BTA_ID_FM;
      break;
    case BTA_SYS_HW_FMTX:
      first = last = BTA_ID_FMTX;
      break;
    case BTA_SYS_HW_GPS:
      first = last = BTA_ID_GPS;
      break;
    default:
      APPL_TRACE_WARNING("bta_sys_disable: unkown module");
      return;
  }
  for (int id = first; id <= last; id++) {
    const tBTA_SYS_REG* r = bta_sys_cb.reg[id];
    if (r && bta_sys_cb.is_reg[id] && r->disable) r->disable();
  }
}

void bta_sys_set_trace_level(UINT8 level) {
  appl_trace_level = level;
}

BOOLEAN bta_sys_sm_execute(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_sys_sm_execute state:%d, event:0x%x", bta_sys_cb.state, p_msg->event);
  UINT8 evt = (UINT8)(p_msg->event & 0xFF);
  if (evt >= kNumPowerEvents || bta_sys_cb.state > STOPPING) return TRUE;
  const UINT8* row = (*bta_sys_st_tbl[bta_sys_cb.state])[evt];
  // Device-status events name no module; their actions use none.
  tBTA_SYS_HW_MODULE m = ((tBTA_SYS_POWER_MSG*)p_msg)->hw_module;
  bta_sys_cb.state = row[2];
  if (row[0] == N) return TRUE;
  bta_sys_action[row[0]](m);
  if (row[1] != N) bta_sys_action[row[1]](m);
  return TRUE;
}

void bta_sys_hw_register(tBTA_SYS_HW_MODULE module, tBTA_SYS_HW_CBACK* cback) {
  if (module < BTA_SYS_MAX_HW_MODULES) bta_sys_cb.sys_hw_cback[module] = cback;
}

void bta_sys_hw_unregister(tBTA_SYS_HW_MODULE module) {
  if (module < BTA_SYS_MAX_HW_MODULES) bta_sys_cb.sys_hw_cback[module] = nullptr;
}

void bta_sys_hw_ci_enabled(tBTA_SYS_HW_MODULE module) {
  post_power_event(module, BTA_SYS_EVT_ENABLED_EVT);
}

UINT8 bta_sys_hw_ci_disabled(tBTA_SYS_HW_MODULE module) {
  return post_power_event(module, BTA_SYS_EVT_DISABLED_EVT);
}

void bta_sys_hw_btm_cback(UINT8 status) {
  APPL_TRACE_DEBUG(" bta_sys_hw_btm_cback was called with parameter: %i", status);
  auto* p = (tBTA_SYS_POWER_MSG*)GKI_getbuf(sizeof(tBTA_SYS_POWER_MSG));
  if (!p) {
    APPL_TRACE_DEBUG("ERROR bta_sys_hw_btm_cback couldn't send msg");
    return;
  }
  memset(p, 0, sizeof *p);
  if (status == BTM_DEV_STATUS_UP) {
    p->hdr.event = (BTA_ID_SYS << 8) | BTA_SYS_EVT_STACK_ENABLED_EVT;
  } else if (status == BTM_DEV_STATUS_DOWN) {
    p->hdr.event = (BTA_ID_SYS << 8) | BTA_SYS_ERROR_EVT;
  } else {
    GKI_freebuf(p);
    return;
  }
  bta_sys_sendmsg(p);
}
