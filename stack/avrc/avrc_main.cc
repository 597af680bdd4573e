#include "avrc_api.h"
#include "bt_trace.h"

UINT8 avrc_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 AVRC_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) avrc_trace_level = new_level;
  return avrc_trace_level;
}

void AVRC_Init(void) {
  avrc_trace_level = BT_DEFAULT_TRACE_LEVEL;
}
