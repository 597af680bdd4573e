// The profile timer list: entries count milliseconds and are examined once
// per period of the stack task's timer 1.
#include <string.h>

#include "bta_sys_api.h"

void ptim_init(tBTA_SYS_TIMER_LIST* p_cb, INT32 period_ms, UINT8 timer_id) {
  GKI_init_timer_list(&p_cb->timer_queue);
  p_cb->period_ms = period_ms;
  p_cb->last_gki_ticks = 0;
  p_cb->timer_id = timer_id;
}

void ptim_start_timer(tBTA_SYS_TIMER_LIST* p_cb, TIMER_LIST_ENT* p_tle, UINT16 type,
                      INT32 timeout_ms) {
  GKI_disable();
  if (p_cb->timer_queue.p_first == nullptr) {
    p_cb->last_gki_ticks = GKI_get_tick_count();
    GKI_start_timer(p_cb->timer_id, GKI_MS_TO_TICKS(p_cb->period_ms), TRUE);
  }
  GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
  p_tle->event = type;
  p_tle->ticks = timeout_ms;
  GKI_add_to_timer_list(&p_cb->timer_queue, p_tle);
  GKI_enable();
}

void ptim_stop_timer(tBTA_SYS_TIMER_LIST* p_cb, TIMER_LIST_ENT* p_tle) {
  GKI_disable();
  GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
  if (p_cb->timer_queue.p_first == nullptr) GKI_stop_timer(p_cb->timer_id);
  GKI_enable();
}

void ptim_timer_update(tBTA_SYS_TIMER_LIST* p_cb) {
  GKI_disable();
  UINT32 now = GKI_get_tick_count();
  GKI_update_timer_list(&p_cb->timer_queue, (INT32)((now - p_cb->last_gki_ticks) * 10));
  p_cb->last_gki_ticks = now;
  for (;;) {
    TIMER_LIST_ENT* p_tle = p_cb->timer_queue.p_first;
    if (p_tle == nullptr) {
      GKI_stop_timer(p_cb->timer_id);
      break;
    }
    if (p_tle->ticks > 0) break;
    GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
    // The expiry runs without the lock: a callback may start timers again.
    GKI_enable();
    if (p_tle->p_cback) {
      p_tle->p_cback(p_tle);
    } else if (p_tle->event != 0) {
      auto* p = (BT_HDR*)GKI_getbuf_ctrl(sizeof(BT_HDR));
      if (p) {
        p->event = p_tle->event;
        p->len = 0;
        p->offset = 0;
        p->layer_specific = 0;
        bta_sys_sendmsg(p);
      }
    }
    GKI_disable();
  }
  GKI_enable();
}

void bta_sys_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, INT32 timeout_ms) {
  ptim_start_timer(&bta_sys_cb.ptim_cb, p_tle, type, timeout_ms);
}

void bta_sys_stop_timer(TIMER_LIST_ENT* p_tle) {
  ptim_stop_timer(&bta_sys_cb.ptim_cb, p_tle);
}

void bta_sys_clear_block(void* p_block, UINT32 len) {
  GKI_disable();
  GKI_remove_block_from_timer_list(&bta_sys_cb.ptim_cb.timer_queue, p_block, len);
  memset(p_block, 0, len);
  GKI_enable();
}

void bta_sys_timer_update(void) {
  if (!bta_sys_cb.timers_disabled) ptim_timer_update(&bta_sys_cb.ptim_cb);
}

void bta_sys_disable_timers(void) {
  bta_sys_cb.timers_disabled = TRUE;
}
