// Least form of the FM receiver module: enable state, and the noise-floor
// request posted to the profile system manager.
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_api.h"
#include "bta_sys_api.h"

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
