// Call-outs of the FM receiver module to the application side.
#include "bt_trace.h"
#include "bta_fm_int.h"

void bta_fm_co_rds_data(const UINT8* /*p_data*/, UINT16 len) {
  APPL_TRACE_DEBUG("bta_fm_co_rds_data: %d bytes", len);
}
