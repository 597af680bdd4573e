/*
 * Holds the module's trace level with its set-or-query accessor, and an empty timeout hook.
 */
#include "avdt_api.h"
#include "bt_trace.h"

UINT8 avdt_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 AVDT_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) avdt_trace_level = new_level;
  return avdt_trace_level;
}

void avdt_process_timeout(TIMER_LIST_ENT* p_tle) {
  (void)p_tle;
}
