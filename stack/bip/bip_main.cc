#include "bip_api.h"
#include "bt_trace.h"

UINT8 bip_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 BIP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) bip_trace_level = new_level;
  return bip_trace_level;
}

void BIP_Init(void) {
  bip_trace_level = BT_DEFAULT_TRACE_LEVEL;
}

void bip_proc_btu_event(BT_HDR* p_msg) {
  (void)p_msg;  // the stack task frees it
}
