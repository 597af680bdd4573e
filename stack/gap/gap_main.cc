#include "gap_api.h"
#include "bt_trace.h"

UINT8 gap_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 GAP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) gap_trace_level = new_level;
  return gap_trace_level;
}

void GAP_Init(void) {
  gap_trace_level = BT_DEFAULT_TRACE_LEVEL;
}
