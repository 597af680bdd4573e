#include "amp_api.h"
#include "bt_trace.h"

UINT8 amp_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 AMP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) amp_trace_level = new_level;
  return amp_trace_level;
}

void amp_init(void) {
  amp_trace_level = BT_DEFAULT_TRACE_LEVEL;
}

void amp_manager_timeout(TIMER_LIST_ENT* p_tle) {
  (void)p_tle;
}

UINT8 HCISU_AmpInit(void) {
  return 0;  // no high-speed controller on this host
}

void HCISU_AmpShutdown(UINT8 report) {
  (void)report;
}
