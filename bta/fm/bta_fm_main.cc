// FM receiver module: control block, settings and event routing on the
// stack task.
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_api.h"
#include "bta_fm_int.h"
#include "bta_sys_api.h"

tBTA_FM_CB bta_fm_cb;

tBTA_FM_SETTINGS bta_fm_cfg = {
    {{23500, 44000, 0x40, 200},
     {23500, 44000, 0, 100},
     {12000, 26000, 0, 100},
     {1800, 44000, 0x40, 100},
     {12000, 44000, 0x40, 100}},
    0,
    1000,
    0,
    300,
    8,
    30,
};
tBTA_FM_SETTINGS* p_bta_fm_cfg = &bta_fm_cfg;

static BOOLEAN fm_enabled;

void btapp_fm_init(void) {
  APPL_TRACE_EVENT("btapp_fm_init");
  fm_enabled = TRUE;
}

void btapp_fm_disable(void) {
  APPL_TRACE_EVENT("btapp_fm_disable");
  fm_enabled = FALSE;
}

BOOLEAN btapp_fm_is_enabled(void) {
  return fm_enabled;
}

UINT8 BTAPP_FmHandleEvents(BT_HDR* /*p_msg*/) {
  return 1;
}

void BTA_FmEstNoiseFloor(UINT8 level) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf(BT_HDR_SIZE);
  if (!p) return;
  memset(p, 0, BT_HDR_SIZE);
  p->event = BTA_FM_EST_NFL_EVT;
  p->layer_specific = level;
  bta_sys_sendmsg(p);
}

void bta_fm_sm_execute(BT_HDR* p_msg) {
  switch (p_msg->event) {
    case BTA_FM_VSC_EVT:
      bta_fm_proc_vsc(p_msg);
      break;
    case BTA_FM_VSC_CMPL_EVT:
      bta_fm_vsc_cmpl();
      break;
    case BTA_FM_VSE_EVT:
      bta_fm_proc_vse();
      break;
    default:
      break;
  }
}

void bta_fm_init_delay(void) {}
