#include "a2d_api.h"
#include "bt_trace.h"

UINT8 a2d_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 A2D_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) a2d_trace_level = new_level;
  return a2d_trace_level;
}

void A2D_Init(void) {
  a2d_trace_level = BT_DEFAULT_TRACE_LEVEL;
}
