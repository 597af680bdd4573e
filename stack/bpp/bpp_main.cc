#include "bpp_api.h"
#include "bt_trace.h"

UINT8 bpp_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 BPP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) bpp_trace_level = new_level;
  return bpp_trace_level;
}

void BPP_Init(void) {
  bpp_trace_level = BT_DEFAULT_TRACE_LEVEL;
}

void bpp_pr_proc_event(BT_HDR* p_msg) {
  (void)p_msg;  // the stack task frees it
}

void bpp_snd_proc_event(BT_HDR* p_msg) {
  (void)p_msg;  // the stack task frees it
}
