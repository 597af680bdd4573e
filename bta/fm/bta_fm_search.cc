// FM search and scan.
#include "bt_trace.h"
#include "bta_fm_int.h"

void bta_fm_scan_freq(tBTA_FM_MSG*) {
  bta_fm_cb.pending_evt = BTA_FM_SEARCH_CMPL_EVT;
  bta_fm_cb.status = BTA_FM_SCAN_FAIL;
  bta_fm_cmpl_now();
}
void bta_fm_abort(tBTA_FM_MSG*) {}
void bta_fm_check_rds(tBTA_FM_MSG*) {}
