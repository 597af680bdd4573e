/*
 * Holds RFCOMM's trace level: callers set or query it, and RFCOMM_Init restores the default.
 */
#include "port_api.h"
#include "bt_trace.h"

UINT8 rfc_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 PORT_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) rfc_trace_level = new_level;
  return rfc_trace_level;
}

void RFCOMM_Init(void) {
  rfc_trace_level = BT_DEFAULT_TRACE_LEVEL;
}
