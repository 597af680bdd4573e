#include "dun_api.h"
#include "bt_trace.h"

UINT8 dun_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 DUN_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) dun_trace_level = new_level;
  return dun_trace_level;
}

void DUN_Init(void) {
  dun_trace_level = BT_DEFAULT_TRACE_LEVEL;
}
