#include "l2c_api.h"
#include "bt_trace.h"

UINT8 l2cb_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 L2CA_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) l2cb_trace_level = new_level;
  return l2cb_trace_level;
}

void l2c_init(void) {
  l2cb_trace_level = BT_DEFAULT_TRACE_LEVEL;
}
