#include "pan_api.h"
#include "bt_trace.h"

UINT8 pan_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 PAN_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) pan_trace_level = new_level;
  return pan_trace_level;
}

void PAN_Init(void) {
  pan_trace_level = BT_DEFAULT_TRACE_LEVEL;
}
