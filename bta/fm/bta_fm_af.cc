// Alternate-frequency jumps: signal and block-error filters decide when
// the tuned station has degraded, the AFs are tried one by one with the
// chip checking each one's PI code, and hold-off margins space the
// attempts. Noise-floor estimation from a sweep of RSSI samples.
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_int.h"

UINT32 AF_MARGIN_CNT = 10, AF_MARGIN_CNT_1ST_FAIL = 10, AF_MARGIN_CNT_2ND_FAIL = 180;
UINT8 af_margin;
UINT32 af_margin_counter = 10, af_fail_counter;
UINT8 af_margin_disable_inAFFailure;

namespace {

#define CHK BTA_FM_VCMD_CHECK
#define LAST BTA_FM_VCMD_LAST
const UINT32 kBerFull = 8192000, kBerStart = 2457600, kBerJump = 4915200;

tBTA_FM_AF_CB& af(void) {
  return bta_fm_cb.af_cb;
}

void af_w4_pause(UINT16 pi) {
  APPL_TRACE_DEBUG("__________ bta_fm_af_w4_pause");
  bta_fm_cb.int_ctrl |= BTA_FM_INT_MASK_CHANGE;
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_PI_MAC0, pi, 0);
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_PI_MSK0, 0xFFFF, 0);
  APPL_TRACE_DEBUG("bta_fm_af_w4_pause rssi_thresh %d, cur snr %d", af().af_rssi_thresh,
                   bta_fm_cb.snr);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_CTL0, af().af_rssi_thresh, CHK);
  bta_fm_vnd_cmd_write_1b(I2C_FM_SEARCH_SNR, bta_fm_cb.snr ? (UINT8)bta_fm_cb.snr : 8, 0);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_AUD_PAUS, 3, 0);
  bta_fm_set_mask(BTA_FM_FLAG_AUD_PAUSE, 0, BTA_FM_AUD_PAUSE_EVT, 100);
  af_margin = 1;
  bta_fm_post_msg(BTA_FM_AUD_PAUSE_EVT, nullptr);
}

void unmute(void) {
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, (UINT16)(bta_fm_cb.aud_ctrl & ~0x02), 0);
  bta_fm_cb.af_muted = 0;
}

}  // namespace

void BTA_FmsetMargin(UINT32 success, UINT32 first_fail, UINT32 second_fail) {
  APPL_TRACE_API("margin_success %d, margin_1st_fail %d, mrgin_2nd_fail %d", (int)success,
                 (int)first_fail, (int)second_fail);
  AF_MARGIN_CNT = af_margin_counter = success;
  AF_MARGIN_CNT_1ST_FAIL = first_fail;
  AF_MARGIN_CNT_2ND_FAIL = second_fail;
  if (first_fail || second_fail) {
    APPL_TRACE_DEBUG("bta fm enable AF margin in case of AF failure");
    af_margin_disable_inAFFailure = 0;
  } else {
    APPL_TRACE_DEBUG("bta fm disable AF margin in case of AF failure");
    af_margin_disable_inAFFailure = 1;
  }
}

void BTA_FMclearMargin(void) {
  af_margin = 0;
  af_margin_counter = AF_MARGIN_CNT;
  af_fail_counter = 0;
}

void bta_fm_af_switch(BOOLEAN on, const tBTA_FM_AF_LIST* p) {
  tBTA_FM_CB& cb = bta_fm_cb;
  cb.pending_evt |= BTA_FM_PENDING_DONE;
  if (!on) {
    APPL_TRACE_DEBUG("turn off AF timer");
    cb.live_flags &= (UINT8)~BTA_FM_LIVE_AF;
    bta_sys_stop_timer(&af().ber_tmr);
    if (cb.live_flags != (BTA_FM_LIVE_TUNED | BTA_FM_LIVE_AUD_DATA))
      bta_sys_stop_timer(&cb.upd_tmr);
    return;
  }
  APPL_TRACE_DEBUG("turn ON AF timer");
  bta_sys_stop_timer(&af().ber_tmr);
  TIMER_LIST_ENT ber = af().ber_tmr;
  memset(&cb.af_cb, 0, sizeof(cb.af_cb));
  af().ber_tmr = ber;
  UINT16 n = 0;
  UINT16 count = p->num > BTA_FM_AF_MAX ? BTA_FM_AF_MAX : p->num;
  for (UINT16 i = 0; i < count; i++) {
    if (p->type[i] != 1) continue;
    af().af_type[n] = 1;
    af().af_list[n++] = p->freq[i];
  }
  APPL_TRACE_DEBUG("AF num = %d ", n);
  af().af_rssi_thresh = p->rssi_thresh ? p->rssi_thresh : cb.rssi_thresh;
  af().af_snr_thresh = p->snr_thresh ? p->snr_thresh : 8;
  af().snr_tolerance = p->snr_tolerance ? p->snr_tolerance : 5;
  APPL_TRACE_DEBUG("AF snr_threshold %d, snr_tolerance %d", af().af_snr_thresh, af().snr_tolerance);
  cb.live_flags |= BTA_FM_LIVE_AF;
  af().pi_code = p->pi;
  af().last_unsorted = af().num_af = n;
  af().filt_rssi = 0;
  af().filt_ber = kBerStart;
  bta_fm_update_maint(FALSE);
}

BOOLEAN bta_fm_filter_signal(UINT8 rssi, INT8 snr) {
  tBTA_FM_AF_CB& a = af();
  UINT32 cur_snr = snr < 0 ? 0 : 100u * (UINT32)snr;
  if (a.snr_valid || snr != 0) {
    UINT32 th = 100u * a.af_snr_thresh;
    if (a.filt_snr == 0) a.filt_snr = th;
    a.filt_snr = (a.filt_snr + cur_snr) / 2;
    a.snr_valid = 1;
    APPL_TRACE_DEBUG("Filtered SNR = %d thresh = %d ! cur_snr = %d", (int)a.filt_snr, (int)th,
                     (int)cur_snr);
    return a.filt_snr < th;
  }
  UINT32 th = 100u * a.af_rssi_thresh;
  if (a.filt_rssi == 0) a.filt_rssi = th;
  a.filt_rssi = (15 * a.filt_rssi + 100u * rssi) / 16;
  APPL_TRACE_DEBUG("Filtered RSSI = %d thresh = %d ! cur_rssi = %d", (int)a.filt_rssi, (int)th,
                   rssi);
  return a.filt_rssi > th;
}

BOOLEAN bta_fm_af_jump_decision(UINT8 rssi, INT8 snr) {
  APPL_TRACE_DEBUG("bta_fm_af_jump_decision current CH's rssi %d, snr %d", rssi, snr);
  if (af_margin) {
    if (--af_margin_counter != 0) {
      APPL_TRACE_DEBUG("11 af_margin_counter is %d", (int)af_margin_counter);
      return FALSE;
    }
    af_margin = 0;
    af_margin_counter = AF_MARGIN_CNT;
    APPL_TRACE_DEBUG("22 af_margin_counter is %d", (int)af_margin_counter);
  } else {
    APPL_TRACE_DEBUG("af_margin is not set");
  }
  tBTA_FM_AF_CB& a = af();
  if (!bta_fm_filter_signal(rssi, snr)) {
    a.bad_cnt = 0;
    return FALSE;
  }
  a.bad_cnt++;
  APPL_TRACE_DEBUG("[%d] below threshold filtered RSSI samples", a.bad_cnt);
  return a.snr_valid ? a.bad_cnt >= a.snr_tolerance : a.bad_cnt >= 10;
}

BOOLEAN bta_fm_af_ber_jump(const UINT8* d, UINT16 len) {
  if (af_margin) {
    APPL_TRACE_DEBUG("bta_fm_af_ber_jump return FALSE, need to wait till margin is FLASE");
    return FALSE;
  }
  tBTA_FM_AF_CB& a = af();
  UINT32 err = 0;
  for (UINT16 off = 0; len >= 3 && off + 2 < len; off = (UINT16)(off + 3)) {
    err = (d[off] & 0x0C) ? kBerFull : 0;
    a.filt_ber = (UINT32)(((UINT64)63 * a.filt_ber + err) / 64);
  }
  APPL_TRACE_DEBUG("err = %d scale_filtered_ber = %d", (int)err, (int)(a.filt_ber / 8192));
  return a.filt_ber > kBerJump;
}

void bta_fm_af_check(void) {
  tBTA_FM_CB& cb = bta_fm_cb;
  if (!(cb.live_flags & BTA_FM_LIVE_AF)) return;
  APPL_TRACE_DEBUG("AF on: update Audio data: RSSI_n = %d thresh = %d !", cb.rssi, cb.rssi_thresh);
  if (af().pi_code && bta_fm_af_jump_decision(cb.rssi, cb.snr)) {
    APPL_TRACE_DEBUG("Start Jump Attempt");
    bta_sys_stop_timer(&af().ber_tmr);
    bta_fm_post_msg(BTA_FM_INT_AF_JUMP_EVT, nullptr);
  }
}

void bta_fm_rank_af_list(void) {
  tBTA_FM_AF_CB& a = af();
  if (a.num_af == 0) return;
  UINT16 k;
  if (a.af_fail == 1) {
    if (a.last_rssi_idx == 0 && a.last_unsorted) a.last_rssi_idx = (UINT16)(a.last_unsorted - 1);
    k = a.last_rssi_idx;
  } else if (a.af_fail == 2) {
    if (a.last_oshi_idx == 0 && a.last_unsorted)
      a.last_oshi_idx =
          a.last_rssi_idx < a.last_unsorted ? (UINT16)(a.last_unsorted - 1) : a.last_rssi_idx;
    k = a.last_oshi_idx;
    if (a.last_rssi_idx) a.last_rssi_idx--;
  } else {
    k = (UINT16)(a.num_af - 1);
    if (a.last_rssi_idx) a.last_rssi_idx--;
    if (a.last_oshi_idx) a.last_oshi_idx--;
  }
  if (k >= a.num_af) k = (UINT16)(a.num_af - 1);
  UINT16 f = a.af_list[0];
  UINT8 t = a.af_type[0];
  memmove(a.af_list, a.af_list + 1, k * sizeof(a.af_list[0]));
  memmove(a.af_type, a.af_type + 1, k);
  a.af_list[k] = f;
  a.af_type[k] = t;
  if (a.last_unsorted) a.last_unsorted--;
  APPL_TRACE_DEBUG("last unsorted = %d", a.last_unsorted);
  APPL_TRACE_DEBUG("p_cb->last_rssi_idx = %d", a.last_rssi_idx);
  APPL_TRACE_DEBUG("p_cb->last_oshi_idx = %d", a.last_oshi_idx);
}

void bta_fm_find_af(tBTA_FM_MSG*) {
  tBTA_FM_CB& cb = bta_fm_cb;
  tBTA_FM_AF_CB& a = af();
  cb.pending_evt = BTA_FM_AF_JMP_EVT;
  APPL_TRACE_DEBUG("af list number in the fm stack %d", a.num_af);
  if (a.last_unsorted == a.num_af) a.last_oshi_idx = a.last_rssi_idx = 0;
  while (a.last_unsorted) {
    APPL_TRACE_DEBUG("af_type = %d freq = %d", a.af_type[0], a.af_list[0]);
    if (a.af_list[0] == bta_fm_from_chip(cb.cur_freq)) {
      APPL_TRACE_DEBUG("bta_fm_find_af ===> find duplicate frequency");
      bta_fm_rank_af_list();
      continue;
    }
    APPL_TRACE_DEBUG("AF attempt to freq [0] = %d pi_code = [%04x]", a.af_list[0], a.pi_code);
    cb.status = 0;
    af_w4_pause(a.pi_code);
    if (!cb.af_muted) {
      bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, (UINT16)(cb.aud_ctrl | 2), 0);
      cb.af_muted = 1;
    }
    return;
  }
  cb.status = BTA_FM_ERR_BAD_PARAM;
  a.jump_flags = 0x01;
  bta_fm_cmpl_now();
  if (!af_margin_disable_inAFFailure) {
    af_fail_counter++;
    af_margin_counter = af_fail_counter == 1 ? AF_MARGIN_CNT_1ST_FAIL : AF_MARGIN_CNT_2ND_FAIL;
    APPL_TRACE_DEBUG("af_fail_counter %d, af_margin_counter %d", (int)af_fail_counter,
                     (int)af_margin_counter);
  }
}

void bta_fm_af_jump(tBTA_FM_MSG*) {
  tBTA_FM_CB& cb = bta_fm_cb;
  tBTA_FM_AF_CB& a = af();
  if (a.af_fail == 16) {
    APPL_TRACE_DEBUG("AF jump aborted");
    return;
  }
  // A second pause event of the same attempt (the chip's) finds the jump sent.
  if (a.jump_flags & 0x40) return;
  cb.int_ctrl |= BTA_FM_INT_MASK_CHANGE;
  bta_sys_stop_timer(&cb.tmr);
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AF_FREQ0, bta_fm_to_chip(a.af_list[0]), 0);
  bta_fm_set_mask(0x0003, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, 3, CHK);
  a.jump_flags |= 0x40;
}

void bta_fm_jump_cmpl(tBTA_FM_MSG* p) {
  tBTA_FM_CB& cb = bta_fm_cb;
  tBTA_FM_AF_CB& a = af();
  APPL_TRACE_DEBUG("bta_fm_jump_cmpl status = %d cmpl= %02x", cb.status, a.jump_flags);
  if (a.jump_flags & 0x80) {
    a.last_unsorted = a.num_af;
    a.af_fail = 0;
    a.jump_flags = 0;
    bta_fm_int_cmpl(p);
    bta_fm_post_msg(BTA_FM_AF_JUMP_CMPL_EVT, nullptr);
    unmute();
    return;
  }
  a.bad_cnt = 0;
  if (a.last_unsorted) bta_fm_rank_af_list();
  if (cb.status > 1 && a.jump_flags == 0 && bta_fm_filter_signal(cb.rssi, cb.snr)) {
    bta_fm_post_msg(BTA_FM_AF_NEXT_ATMP_EVT, nullptr);
    return;
  }
  a.jump_flags |= 0x80;
  cb.live_flags |= BTA_FM_LIVE_TUNED;
  bta_fm_update_maint(TRUE);
  cb.pending_evt &= (UINT8)~BTA_FM_PENDING_DONE;
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_PI_MSK0, 0, LAST);
  unmute();
  if (af_margin_disable_inAFFailure) af_margin = 0;
}

void bta_fm_af_abort(tBTA_FM_MSG*) {
  tBTA_FM_CB& cb = bta_fm_cb;
  tBTA_FM_AF_CB& a = af();
  APPL_TRACE_DEBUG("---- bta_fm_af_abort");
  if (!(a.jump_flags & 0x20)) {
    APPL_TRACE_DEBUG("---- kill audio pause timer");
    bta_sys_stop_timer(&cb.tmr);
  }
  if (!(a.jump_flags & 0x40)) bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, 0, CHK | LAST);
  cb.status = BTA_FM_SCAN_ABORT;
  a.jump_flags = 0x01;
  a.af_fail = 16;
}

void bta_fm_do_nfe(tBTA_FM_MSG* p) {
  tBTA_FM_CB& cb = bta_fm_cb;
  const tBTA_FM_REGION_ROW& r = p_bta_fm_cfg->region[cb.region];
  UINT16 start = r.low;
  if (p->hdr.layer_specific == 1)
    start = (UINT16)(r.low + (r.high - r.low) / 2);
  else if (p->hdr.layer_specific == 0)
    start = (UINT16)(r.high - 500);
  APPL_TRACE_DEBUG("NLE starting from frequency = %d", start);
  cb.pending_evt = BTA_FM_NFL_EVT;
  bta_fm_vnd_cmd_write_1b(I2C_FM_SEARCH_METHOD, 2, 0);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PRESET_MAX, 0, CHK);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_CTL0, 0xB2, CHK);
  cb.int_ctrl |= BTA_FM_INT_TUNE_RUNNING;
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_FM_FREQ, start, 0);
  bta_fm_set_mask(0x0003, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, 2, CHK);
}

UINT8 bta_fm_start_nfe(const UINT8* b, UINT16 n) {
  INT32 s0 = 0x55555555, s1 = 0x55555555, s2 = 0x55555555;
  UINT32 sum = 0, count = 0;
  BOOLEAN plateau = FALSE, hole = FALSE;
  for (UINT16 i = 0; i < n; i++) {
    INT32 v = 100 * (INT32)(UINT8)(128 - (b[i] & 0x7F));
    APPL_TRACE_DEBUG("calculate noise floor for rssi[%d] = %d ", i, (int)v);
    hole = FALSE;
    INT32 old0 = s0, old1 = s1;
    INT32 d01 = abs(s1 - s0), dv = abs(v - s0);
    s2 = s1;
    s1 = s0;
    if (dv < 300 && old1 < old0 - 300) plateau = TRUE;
    INT32 cand = 0;
    if (d01 < 300 && v < old0 - 300) {
      cand = plateau ? old0 : 0;
      plateau = FALSE;
    }
    s0 = v;
    if (s2 < old0 - 300 && v < old0 - 300) {
      plateau = FALSE;
      hole = TRUE;
    }
    if (plateau || hole) cand = old0;
    APPL_TRACE_DEBUG("RSSI = %d plateau = %s hole = %s", (int)v, plateau ? "TRUE" : "FALSE",
                     hole ? "TRUE" : "FALSE");
    if (cand >= 8000 && (count == 0 || (UINT32)cand + 999 >= sum / count)) {
      sum += (UINT32)cand;
      count++;
      APPL_TRACE_DEBUG("taking RSSI sample [%d] = %d", (int)count, (int)cand);
    }
  }
  UINT8 nf = count ? (UINT8)((sum / count) / 100) : 93;
  APPL_TRACE_DEBUG("finding sample# = %d noise floor = %d [%d]", (int)count, nf, (int)sum);
  return nf;
}
