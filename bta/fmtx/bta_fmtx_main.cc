// Least form of the FM transmitter module: its enable state only.
#include "bt_trace.h"
#include "bta_fmtx_api.h"

static BOOLEAN fmtx_enabled;

void btapp_fmtx_init(void) {
  APPL_TRACE_EVENT("btapp_fmtx_init");
  fmtx_enabled = TRUE;
}

void btapp_fmtx_disable(void) {
  APPL_TRACE_EVENT("btapp_fmtx_disable");
  fmtx_enabled = FALSE;
}

BOOLEAN btapp_fmtx_is_enabled(void) {
  return fmtx_enabled;
}
