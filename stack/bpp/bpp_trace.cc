/*
 * Holds one trace level; passing the query value reads it unchanged.
 */
#include "bpp_api.h"
#include "bt_trace.h"

UINT8 bpp_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 BPP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) bpp_trace_level = new_level;
  return bpp_trace_level;
}
