#include "goep_api.h"
#include "bt_trace.h"

UINT8 goep_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 GOEP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) goep_trace_level = new_level;
  return goep_trace_level;
}

void GOEP_Init(void) {
  goep_trace_level = BT_DEFAULT_TRACE_LEVEL;
}
