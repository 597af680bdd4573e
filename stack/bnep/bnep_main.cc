#include "bnep_api.h"
#include "bt_trace.h"

UINT8 bnep_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 BNEP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) bnep_trace_level = new_level;
  return bnep_trace_level;
}

void BNEP_Init(void) {
  bnep_trace_level = BT_DEFAULT_TRACE_LEVEL;
}

void bnep_process_timeout(TIMER_LIST_ENT* p_tle) {
  (void)p_tle;
}
