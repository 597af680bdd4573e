// Alternate-frequency attempts and noise-floor sampling: the least that
// keeps the state machine whole. An attempt ends at once; noise-floor
// estimation reports the floor the receiver holds.
#include "bt_trace.h"
#include "bta_fm_int.h"

void bta_fm_find_af(tBTA_FM_MSG*) {
  bta_fm_post_msg(BTA_FM_AF_JUMP_CMPL_EVT, nullptr);
}
void bta_fm_af_jump(tBTA_FM_MSG*) {}
void bta_fm_jump_cmpl(tBTA_FM_MSG*) {
  bta_fm_post_msg(BTA_FM_AF_JUMP_CMPL_EVT, nullptr);
}
void bta_fm_af_abort(tBTA_FM_MSG*) {}
void bta_fm_do_nfe(tBTA_FM_MSG*) {
  bta_fm_cb.pending_evt = BTA_FM_NFL_EVT;
  bta_fm_cmpl_now();
}
