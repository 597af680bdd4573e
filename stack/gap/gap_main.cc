#include <string.h>

#include "gap_int.h"

tGAP_CB gap_cb;

UINT8 GAP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) gap_cb.trace_level = new_level;
  return gap_cb.trace_level;
}

void GAP_Init(void) {
  memset(&gap_cb, 0, sizeof(gap_cb));
  gap_cb.trace_level = BT_DEFAULT_TRACE_LEVEL;
  gap_cb.btm_cback[0] = gap_btm_cback0;
  gap_cb.btm_cback[1] = gap_btm_cback1;
  gap_conn_init();
}
