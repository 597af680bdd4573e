#include <string.h>

#include "bt_trace.h"
#include "bta_sys_api.h"

tBTA_SYS_CB bta_sys_cb;

// Stack task timer 1 steps the profile timer list once per period.
#define BTA_SYS_TIMER 1

typedef struct {
  BT_HDR hdr;
  UINT8 hw_module;
} tBTA_SYS_HW_MSG;

void bta_sys_init(void) {
  memset(&bta_sys_cb, 0, sizeof(bta_sys_cb));
  GKI_init_timer_list(&bta_sys_cb.timer_queue);
  bta_sys_cb.task_id = GKI_get_taskid();
  bta_sys_cb.trace_level = BT_DEFAULT_TRACE_LEVEL;
  // The hardware power state machine registers with module id 0.
}

void bta_sys_sendmsg(void* p_msg) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_2, p_msg);
}

void bta_sys_event(BT_HDR* p_msg) {
  UINT8 id = (UINT8)(p_msg->event >> 8);
  BOOLEAN freebuf = TRUE;
  if (id < BTA_ID_MAX && bta_sys_cb.is_reg[id] && bta_sys_cb.reg[id]->evt_hdlr) {
    freebuf = bta_sys_cb.reg[id]->evt_hdlr(p_msg);
  } else {
    APPL_TRACE_WARNING("BTA got unregistered event id %d", id);
  }
  if (freebuf) GKI_freebuf(p_msg);
}

void bta_sys_register(UINT8 id, const tBTA_SYS_REG* p_reg) {
  if (id >= BTA_ID_MAX) return;
  bta_sys_cb.reg[id] = (tBTA_SYS_REG*)p_reg;
  bta_sys_cb.is_reg[id] = TRUE;
}

void bta_sys_deregister(UINT8 id) {
  if (id < BTA_ID_MAX) bta_sys_cb.is_reg[id] = FALSE;
}

void bta_sys_disable_timers(BOOLEAN disabled) {
  bta_sys_cb.timers_disabled = disabled;
}

void bta_sys_timer_update(void) {
  if (bta_sys_cb.timers_disabled) return;
  GKI_disable();
  GKI_update_timer_list(&bta_sys_cb.timer_queue, 1);
  for (;;) {
    TIMER_LIST_ENT* p_tle = bta_sys_cb.timer_queue.p_first;
    if (!p_tle || p_tle->ticks > 0) break;
    GKI_remove_from_timer_list(&bta_sys_cb.timer_queue, p_tle);
    // The handler runs with the entry out of the list and without the lock.
    GKI_enable();
    if (p_tle->p_cback) p_tle->p_cback(p_tle);
    GKI_disable();
  }
  if (bta_sys_cb.timer_queue.p_first == nullptr && GKI_get_taskid() == BTU_TASK)
    GKI_stop_timer(BTA_SYS_TIMER);
  GKI_enable();
}

void bta_sys_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, INT32 timeout_ms) {
  INT32 steps = (timeout_ms + BTA_SYS_TIMER_PERIOD - 1) / BTA_SYS_TIMER_PERIOD;
  GKI_disable();
  if (bta_sys_cb.timer_queue.p_first == nullptr && GKI_get_taskid() == BTU_TASK)
    GKI_start_timer(BTA_SYS_TIMER, GKI_MS_TO_TICKS(BTA_SYS_TIMER_PERIOD), TRUE);
  GKI_remove_from_timer_list(&bta_sys_cb.timer_queue, p_tle);
  p_tle->event = type;
  p_tle->ticks = steps;
  GKI_add_to_timer_list(&bta_sys_cb.timer_queue, p_tle);
  GKI_enable();
}

void bta_sys_stop_timer(TIMER_LIST_ENT* p_tle) {
  GKI_disable();
  GKI_remove_from_timer_list(&bta_sys_cb.timer_queue, p_tle);
  GKI_enable();
}

static UINT8 post_hw_event(UINT8 module, UINT16 evt) {
  tBTA_SYS_HW_MSG* p = (tBTA_SYS_HW_MSG*)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
  if (!p) return 0;
  p->hdr.event = (UINT16)((BTA_ID_SYS << 8) | evt);
  p->hdr.len = 0;
  p->hdr.offset = 0;
  p->hdr.layer_specific = 0;
  p->hw_module = module;
  bta_sys_sendmsg(p);
  return 1;
}

void bta_sys_hw_ci_enabled(UINT8 module) {
  post_hw_event(module, BTA_SYS_EVT_ENABLED_EVT);
}
UINT8 bta_sys_hw_ci_disabled(UINT8 module) {
  return post_hw_event(module, BTA_SYS_EVT_DISABLED_EVT);
}
