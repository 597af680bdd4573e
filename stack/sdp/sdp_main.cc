#include "sdp_api.h"
#include "bt_trace.h"

UINT8 sdp_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 SDP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) sdp_trace_level = new_level;
  return sdp_trace_level;
}

void sdp_init(void) {
  sdp_trace_level = BT_DEFAULT_TRACE_LEVEL;
}
