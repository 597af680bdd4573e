// FM search and scan: seek, multi-channel collection, full-band scan and
// ranged search, each optionally requiring RDS, decided at every stop of
// the chip; the completion unmutes or tunes back and reports.
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_int.h"

namespace {

const UINT16 sch_step_size[2] = {100, 50};

// CHK asks for the answer to be checked against the command; LAST marks the whole operation done
// once that answer arrives.
#define CHK BTA_FM_VCMD_CHECK
#define LAST BTA_FM_VCMD_LAST

const tBTA_FM_REGION_ROW& band(void) {
  return p_bta_fm_cfg->region[bta_fm_cb.region];
}

// Bit 7 of sch_mode is the direction. The idle value 0xFF set by bta_fm_sch_report also reads as
// up, so the result means something only during a search.
BOOLEAN is_up(void) {
  return (bta_fm_cb.sch_mode & 0x80) != 0;
}

// Bit 0 marks a search between two bounds; bit 4 of the same field is set later, when that search
// wraps round the band edge.
BOOLEAN ranged(void) {
  return (bta_fm_cb.combo_sch & 0x01) != 0;
}

// Two-pass 50 kHz scan of chips that step only 100 kHz.
BOOLEAN dual_first(void) {
  // Bit 4 of dual_scan enables two passes and bit 0 tells which one is running. bta_fm_sch_report
  // clears only bit 0, so the next search begins with the first pass again.
  return bta_fm_cb.dual_scan == 0x10;
}
BOOLEAN dual_second(void) {
  return bta_fm_cb.dual_scan == 0x11;
}

// Keeps the current stop as a candidate while the search moves on. A sch_freq of 0 means that
// nothing is held.
void hold_stop(void) {
  tBTA_FM_CB& cb = bta_fm_cb;
  cb.sch_freq = cb.cur_freq;
  cb.sch_status = cb.status;
  cb.sch_rssi = cb.rssi;
}

// The held candidate lies nearer than the current stop in the direction
// the seek runs, with a station on it.
BOOLEAN held_nearer(void) {
  tBTA_FM_CB& cb = bta_fm_cb;
  if (!cb.sch_freq || cb.sch_status != 0) return FALSE;
  return is_up() ? cb.sch_freq < cb.cur_freq : cb.sch_freq > cb.cur_freq;
}

// When the direction leads straight from start to end, the range is the open interval between
// them. Otherwise the search wraps and the range is everything outside: going up from 40000 to
// 30000, 42000 and 25000 are in range but 35000 is not. Equal bounds make each frequency in range,
// which gives a full circle.
BOOLEAN in_range(UINT16 f) {
  tBTA_FM_CB& cb = bta_fm_cb;
  UINT16 lo = cb.start_freq < cb.end_freq ? cb.start_freq : cb.end_freq;
  UINT16 hi = cb.start_freq < cb.end_freq ? cb.end_freq : cb.start_freq;
  int d = (int)cb.end_freq - (int)cb.start_freq;
  if ((is_up() && d > 0) || (!is_up() && d < 0)) return f > lo && f < hi;
  return f <= lo || f >= hi;
}

// TRUE means the end has not been passed. Beyond the end frequency it still holds until the wrap
// bit 0x10 is set: going up from 40000 to 30000, 42000 passes before the wrap, while 31000 after
// it does not. An overshoot without a wrap is therefore caught by in_range, not here.
BOOLEAN pass_efreq(UINT16 f) {
  if (is_up() ? f < bta_fm_cb.end_freq : f > bta_fm_cb.end_freq) return TRUE;
  return !(bta_fm_cb.combo_sch & 0x10);
}

// Zero asks for a threshold derived from the noise floor: with nfloor 105 it is 86 in audio mode 1
// and 95 otherwise. bta_fm_check_reg_param uses the same margins, so change both together.
UINT8 cal_thresh(UINT8 explicit_value) {
  if (explicit_value) return explicit_value;
  return (UINT8)(bta_fm_cb.nfloor - (bta_fm_cb.aud_mode == 1 ? 19 : 10));
}

void write_rds_cond(const tBTA_FM_SCH_RDS_COND* c) {
  tBTA_FM_CB& cb = bta_fm_cb;
  // The second pass of a seek arrives with a zeroed message and hence no condition; rds_sch must
  // survive it, along with the type, value and registers written for the first pass.
  if (!c) {
    // The second pass looks for what the first one did.
    if (!dual_second()) cb.rds_sch = 0;
    return;
  }
  cb.rds_sch = 1;
  cb.rds_cond_type = c->type;
  cb.rds_cond_value = c->value;
  if (c->type == 0) {
    // Lets a single received tuple trigger the waterline. sch_cmpl_act puts the configured level
    // back afterwards.
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_WLINE, 1, 0);
  } else if (c->type == 1) {
    // The programme type occupies bits 5 to 9 of block B, so value 10 becomes 0x140 and the mask
    // 0x3E0 compares just those bits.
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MAC0, (UINT16)(c->value * 32), 0);
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MSK0, 0x3E0, 0);
  } else if (c->type == 2) {
    // Bit 10 of block B is the traffic programme flag; the condition's value plays no part here.
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MAC0, 0x400, 0);
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MSK0, 0x400, 0);
  } else {
    // An unknown type drops the condition, and the search runs as if RDS had not been asked for.
    cb.rds_sch = 0;
  }
}

void write_sch_regs(UINT8 multi, UINT8 max) {
  tBTA_FM_CB& cb = bta_fm_cb;
  // Bit 1 mutes the audio during the search. It is added to the written value only, so cb.aud_ctrl
  // still holds what unmute_or_done has to restore.
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, (UINT16)(cb.aud_ctrl | 2), 0);
  bta_fm_vnd_cmd_write_1b(I2C_FM_SEARCH_METHOD, multi, 0);
  if (multi) bta_fm_vnd_cmd_write_1b(I2C_FM_SEARCH_METHOD, 3, 0);
  // The answer fills sch_method, from which bta_fm_decode_station takes its entry size. A failed
  // answer for this register does not end the operation.
  bta_fm_vnd_cmd_read(I2C_FM_SEARCH_METHOD, 0, 1);
  if (cb.sch_snr <= 31) bta_fm_vnd_cmd_write_1b(I2C_FM_SEARCH_SNR, (UINT8)cb.sch_snr, 0);
  if (cb.sch_cos_set) bta_fm_vnd_cmd_write_1b(I2C_FM_RES_PRESCAN_QUALITY, cb.sch_cos, 0);
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, (UINT16)(cb.aud_ctrl | 2), 0);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PRESET_MAX, max, CHK);
  // The direction nibble and a 7-bit threshold share one byte: mode 0x82 with threshold 95 gives
  // 0xDF. The low mode bits stay in software.
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_CTL0,
                          (UINT8)((cb.sch_mode & 0xF0) | (cb.rssi_thresh & 0x7F)), CHK);
}

// Set-up of a new request; returns the start frequency (chip units).
UINT16 scan_init_param(tBTA_FM_MSG* p) {
  tBTA_FM_CB& cb = bta_fm_cb;
  APPL_TRACE_DEBUG("bta_fm_scan_init_param: region = %02x", cb.region);
  UINT8 multi, max;
  UINT16 start;
  const tBTA_FM_SCH_RDS_COND* cond;
  if (p->hdr.event == BTA_FM_API_COMBO_SFREQ_EVT) {
    const tBTA_FM_API_COMBO& c = p->combo;
    // A plain assignment, so a wrap bit left by an earlier search is cleared as well.
    cb.combo_sch = 1;
    // Bounds outside the region are clamped into it before conversion.
    UINT32 s = 10u * c.start, e = 10u * c.end;
    UINT32 lo = band().low + 64000u, hi = band().high + 64000u;
    s = s < lo ? lo : s > hi ? hi : s;
    e = e < lo ? lo : e > hi ? hi : e;
    cb.start_freq = (UINT16)(s - 64000u);
    cb.end_freq = (UINT16)(e - 64000u);
    cb.multi_ch = c.multi_ch;
    cb.sch_mode = (UINT8)((c.dir & 0x80) | (c.method & 1));
    cb.rssi_thresh = cal_thresh(c.rssi);
    multi = cb.region == 3 ? 1 : (c.method & 1);
    if (c.method & 1)
      max = cb.multi_ch ? p_bta_fm_cfg->max_station : 1;
    else
      max = cb.region == 3 ? 1 : 0;
    start = cb.start_freq;
    cond = c.p_cond ? &c.cond : nullptr;
  } else {
    const tBTA_FM_API_SEARCH& s = p->search;
    UINT16 base = cb.cur_freq, step = 100;
    // The first pass moved cur_freq, so the second one must start again from the frequency saved
    // before it.
    if (dual_second())
      base = cb.dual_start;
    else
      cb.dual_start = cb.cur_freq;
    // The chip steps 100, so the half step puts the first pass on the other grid. Going up from
    // 24000 it begins at 24050, and the second pass begins at 24100.
    if (dual_first()) step = 50;
    cb.sch_mode = s.mode;
    cb.rssi_thresh = cal_thresh(s.rssi);
    APPL_TRACE_DEBUG("bta_fm_scan_init_param: RSSI threshold = %d", cb.rssi_thresh);
    if (cb.sch_mode & 0x0F) {
      start = band().low;
      if (dual_first()) {
        // Seeds the last stop of each grid for the interleaved walk in bta_fm_scan_freq. With a
        // band bottom of 23500 the pair is 23500 and 23450, so the odd grid's first step lands on
        // 23550, inside the band.
        cb.dual_even_freq = band().low;
        cb.dual_odd_freq = (UINT16)(band().low - 50);
      }
      if (cb.sch_mode == 0x81) {
        // The cap is written into the configuration itself and so outlasts this search. It matches
        // the 48 entries that bta_fm_decode_station reads at most.
        if (p_bta_fm_cfg->max_station > 48) p_bta_fm_cfg->max_station = 48;
        max = p_bta_fm_cfg->max_station;
        if (cb.dual_scan) max = (UINT8)(max / 2);
        multi = 1;
      } else {
        multi = max = cb.region == 3 ? 1 : 0;
      }
    } else {
      start = is_up() ? (UINT16)(base + step) : (UINT16)(base - step);
      multi = max = cb.region == 3 ? 1 : 0;
    }
    cond = s.p_cond ? &s.cond : nullptr;
  }
  write_rds_cond(cond);
  write_sch_regs(multi, max);
  return start;
}

void start_chip_search(UINT16 start) {
  tBTA_FM_CB& cb = bta_fm_cb;
  APPL_TRACE_DEBUG("bta_fm_scan_freq() from freq [%d] ", start);
  // Until the mask write is answered, interrupts are ignored, so a leftover one cannot be taken
  // for the new stop. Clearing the tuned flag also keeps waterline interrupts from starting
  // ordinary RDS reads.
  cb.int_ctrl |= BTA_FM_INT_MASK_CHANGE;
  cb.live_flags &= (UINT8)~BTA_FM_LIVE_TUNED;
  bta_sys_stop_timer(&cb.upd_tmr);
  // bta_fm_abort looks at this bit to learn whether the chip is still searching.
  cb.int_ctrl |= BTA_FM_INT_TUNE_RUNNING;
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_FM_FREQ, start, 0);
  bta_fm_set_mask(0x0003, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
  // The start command goes last, after frequency and interrupt mask are in place; an earlier start
  // could stop on a station before its interrupt was enabled.
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, 2, CHK);
}

void end_search(void) {
  bta_fm_cb.status = BTA_FM_SCAN_FAIL;
  bta_fm_cmpl_now();
}

void unmute_or_done(UINT8 flags) {
  tBTA_FM_CB& cb = bta_fm_cb;
  // A queued mute request counts as muted already, so the audio is not switched on just before it
  // is muted again.
  BOOLEAN held_mute = cb.q_pending && cb.q_msg.hdr.event == BTA_FM_API_MUTE_EVT && cb.q_msg.mute.on;
  if (!(cb.aud_ctrl & 0x02) && !held_mute) {
    APPL_TRACE_DEBUG("return audio ctrl %d", cb.aud_ctrl);
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, cb.aud_ctrl, flags);
  } else if (flags) {
    APPL_TRACE_DEBUG("really finish");
    // No register is written here, so no answer would ever finish the operation. It is marked done
    // by hand and the completion event is run directly. With flags 0 this is skipped, as the
    // caller continues with a retune.
    cb.pending_evt |= BTA_FM_PENDING_DONE;
    BT_HDR hdr = {BTA_FM_VSC_CMPL_EVT, 0, 0, 0};
    bta_fm_sm_execute(&hdr);
  }
}

void sch_cmpl_act(void) {
  tBTA_FM_CB& cb = bta_fm_cb;
  cb.pending_evt = BTA_FM_SEARCH_CMPL_EVT;
  if (cb.rds_sch) {
    // Undoes the set-up of write_rds_cond: the block B match is switched off, up to 240 bytes are
    // drained and the normal waterline returns.
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MSK0, 0, 0);
    bta_fm_vnd_cmd_read(I2C_FM_REG_RDS_DATA, 0, 240);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_WLINE, p_bta_fm_cfg->rds_wline, 0);
  }
  UINT16 f = cb.cur_freq;
  BOOLEAN outside = f < band().low || f > band().high;
  // bta_fm_decode_station sets adj_freq to 0 for entries above 11000, so this range tells a real
  // adjustment from none.
  BOOLEAN adj = cb.adj_freq >= 1800 && cb.adj_freq <= 11000;
  // The radio may not stay where the chip stopped if that is outside the band, if a plain seek
  // failed in mid-band, if the first pass found a nearer station, or if an adjusted frequency has
  // to be applied.
  BOOLEAN back = outside ||
                 (cb.status == BTA_FM_SCAN_FAIL && f != band().low && f != band().high &&
                  !ranged() && f != 46000) ||
                 (dual_second() && held_nearer()) || (cb.status == 0 && adj);
  if (!back) {
    // A wrapped search that overran its end is brought back to the end frequency instead of
    // staying on a stop the client did not ask for.
    if (ranged() && !pass_efreq(f) && f != cb.end_freq) {
      cb.pending_evt = BTA_FM_SEARCH_EVT;
      APPL_TRACE_DEBUG("go one more time cur_freq %d, start %d, end %d", f, cb.start_freq,
                       cb.end_freq);
      bta_fm_sch_tune_op(1, cb.end_freq);
      return;
    }
    if (cb.status == 0) {
      cb.live_flags |= BTA_FM_LIVE_TUNED;
      bta_fm_update_maint(TRUE);
    }
    unmute_or_done(CHK | LAST);
    return;
  }
  // Passing 0 keeps this write from finishing the operation; the retune below is still to come.
  unmute_or_done(0);
  UINT16 target;
  // A held candidate takes precedence over an adjusted frequency. With neither, the radio goes to
  // the band edge in the search direction, the top for an upward search.
  if (cb.sch_freq && cb.sch_freq >= band().low && cb.sch_freq <= band().high) {
    target = cb.sch_freq;
  } else if (adj) {
    APPL_TRACE_DEBUG("10khz scan, retune with offset : freq = %d", cb.adj_freq);
    target = cb.adj_freq;
  } else {
    target = (cb.sch_mode & 0xF0) == 0x80 ? band().high : band().low;
  }
  APPL_TRACE_DEBUG("Tune back sch_freq = %d cur_freq = %d", cb.sch_freq, cb.cur_freq);
  cb.cur_freq = target;
  bta_fm_sch_tune_op(1, target);
}

}  // namespace

void bta_fm_scan_freq(tBTA_FM_MSG* p) {
  tBTA_FM_CB& cb = bta_fm_cb;
  cb.status = 0;
  cb.pending_evt = BTA_FM_SEARCH_EVT;
  // Any other event, such as the zeroed header from bta_fm_proc_sch_evt, continues the running
  // search from its last stop.
  BOOLEAN request =
      p->hdr.event == BTA_FM_API_SFREQ_EVT || p->hdr.event == BTA_FM_API_COMBO_SFREQ_EVT;
  UINT16 start = request ? scan_init_param(p) : 0;
  // Puts the second pass's wrap point on its own grid: with a band bottom of 23500 it re-enters at
  // 23550.
  UINT16 offset = dual_second() ? 50 : 0;
  if (cb.region == 3) {
    // Region 3 works on whole 100 kHz steps only, so 23550 is rounded down to 23500.
    start = (UINT16)(start - start % 100);
    cb.cur_freq = (UINT16)(cb.cur_freq - cb.cur_freq % 100);
  }
  if (request && ranged()) {
    start_chip_search(start);
    return;
  }
  if (!request && ranged()) {
    UINT16 f = cb.cur_freq;
    UINT16 step = sch_step_size[(cb.scan_step >> 4) & 1];
    // Moves off the stop just handled, otherwise the chip could find the same station again. In
    // the remaining cases the search resumes from the unchanged frequency.
    if ((in_range(f) && cb.multi_ch && (!(cb.sch_mode & 1) || cb.region == 3)) || cb.rds_sch)
      f = is_up() ? (UINT16)(f + step) : (UINT16)(f - step);
    if (f >= band().high) {
      f = band().low;
      // From now on pass_efreq really compares with the end frequency; without this bit a wrapped
      // search would not recognise its end.
      cb.combo_sch |= 0x10;
    } else if (f <= band().low) {
      f = band().high;
      cb.combo_sch |= 0x10;
    }
    cb.cur_freq = f;
    start_chip_search(f);
    return;
  }
  if (!request) {
    UINT16 base = cb.cur_freq;
    // Example with a band bottom of 23500: a stop at 23700 leaves the grids at 23700 and 23450, so
    // the next start is 23550. A stop there at 24050 makes 23700 the lower one and the walk goes
    // on at 23800.
    if (cb.dual_scan && (cb.sch_mode == 0x81 || cb.sch_mode == 0x82)) {
      // Both grids are walked in turn, always on from the lower one.
      if (base % 100)
        cb.dual_odd_freq = base;
      else
        cb.dual_even_freq = base;
      base = cb.dual_odd_freq < cb.dual_even_freq ? cb.dual_odd_freq : cb.dual_even_freq;
    }
    start = cb.sch_mode ? (UINT16)(base + 100) : (UINT16)(base - 100);
  }
  // Seeks wrap round the band, while the scan modes 0x81 and 0x82 end once the next start lies
  // above its top.
  if (cb.sch_mode <= 0x80) {
    if (start < band().low || start > band().high)
      start = cb.sch_mode == 0x80 ? (UINT16)(band().low + offset) : (UINT16)(band().high - offset);
  } else if ((cb.sch_mode == 0x81 || cb.sch_mode == 0x82) && start > band().high) {
    end_search();
    return;
  }
  if (start == 0) {
    end_search();
    return;
  }
  start_chip_search(start);
}

void bta_fm_check_rds(tBTA_FM_MSG*) {
  APPL_TRACE_DEBUG("check RDS match on the current channel");
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_SYS, 3, 0);
  bta_fm_vnd_cmd_read(I2C_FM_REG_FM_FREQ, 0, 2);
  // Type 0 is met by received data alone and waits for the waterline; the other types wait for the
  // block B match. If neither comes within 700 ms, the timeout event decides the stop.
  bta_fm_set_mask(bta_fm_cb.rds_cond_type == 0 ? BTA_FM_FLAG_WLINE : BTA_FM_FLAG_BB_MATCH, 0,
                  BTA_FM_RDS_CHK_TOUT_EVT, 700);
}

void bta_fm_abort(tBTA_FM_MSG*) {
  tBTA_FM_CB& cb = bta_fm_cb;
  APPL_TRACE_DEBUG("bta_fm_abort pending_evt is %d", cb.pending_evt);
  // The low seven bits are compared because the done bit may already be set in pending_evt.
  if ((cb.pending_evt & 0x7F) != BTA_FM_SEARCH_EVT) {
    APPL_TRACE_DEBUG("bta_fm_abort do nothing here");
    return;
  }
  cb.sch_abort = 1;
  cb.status = BTA_FM_SCAN_ABORT;
  // While the chip is searching, the answer to this write must not finish the operation, since the
  // tune is still running. Once it has stopped, LAST lets the answer finish it.
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, 0,
                          (UINT8)(CHK | ((cb.int_ctrl & BTA_FM_INT_TUNE_RUNNING) ? 0 : LAST)));
}

void bta_fm_decode_station(const UINT8* d, UINT16 len) {
  tBTA_FM_CB& cb = bta_fm_cb;
  // Method 3 adds a signal-to-noise byte to each entry, so a 240-byte answer holds exactly 48 of
  // them.
  UINT16 esz = cb.sch_method == 3 ? 5 : 4;
  BOOLEAN end_check = ranged() && cb.end_freq != band().low && cb.end_freq != band().high;
  int reported = 0;
  // The bound is on the end of the entry, so a cut-off entry at the tail is not read. An entry of
  // zeros ends the list early.
  for (int i = 0; i < 48 && (UINT32)(i + 1) * esz <= len; i++) {
    const UINT8* e = d + i * esz;
    BOOLEAN zero = TRUE;
    for (int k = 0; k < esz; k++) zero = zero && e[k] == 0;
    if (zero) break;
    UINT16 f = (UINT16)(e[0] | (e[1] << 8));
    // The chip gives a 7-bit signed level and the sum stores its magnitude: 0x28 becomes 88.
    UINT8 rssi = (UINT8)(128 - (e[2] & 0x7F));
    INT8 cos = (INT8)e[3];
    INT8 snr = esz == 5 ? (INT8)e[4] : 0;
    if (f <= 11000) {
      cb.adj_freq = (UINT16)(f + cos);
      APPL_TRACE_DEBUG("Ajust FM channel for 10KHz slot freq = %d COS = [%d]", f, cos);
    } else {
      cb.adj_freq = 0;
    }
    if (end_check && !pass_efreq(f)) break;
    tBTA_FM_EVENT_INFO info;
    memset(&info, 0, sizeof(info));
    info.scan_data.rssi = rssi;
    info.scan_data.freq = bta_fm_from_chip(f);
    info.scan_data.cos = cos;
    info.scan_data.snr = snr;
    APPL_TRACE_DEBUG("scan found channel[%d] = %d rssi = [%d] snr = [%d]", i, info.scan_data.freq,
                     rssi, snr);
    bta_fm_report(BTA_FM_SEARCH_EVT, &info);
    reported++;
  }
  // A list without a usable station makes the search fail even though the chip answered properly.
  if (!reported) cb.status = BTA_FM_SCAN_FAIL;
}

// Station check at a stop: whether to report it.
BOOLEAN bta_fm_chnl_cback(tBTA_FM_EVENT_INFO* p) {
  tBTA_FM_CB& cb = bta_fm_cb;
  p->scan_data.rssi = cb.rssi;
  p->scan_data.freq = bta_fm_from_chip(cb.cur_freq);
  // For operations other than a search, the values just filled in are reported as they are.
  if ((cb.pending_evt & 0x7F) != BTA_FM_SEARCH_EVT) return TRUE;
  if (cb.region == 3) return FALSE;
  if (cb.sch_mode == 0x81 || cb.sch_mode == 0x82) {
    // A two-pass scan holds each stop until a higher one shows that no
    // station of the other grid lies below it.
    if (cb.sch_freq) {
      // The held stop is reported in place of the current one, which becomes the new candidate.
      // With 23700 held and a stop at 24050, the client gets 23700 now and 24050 only when a
      // higher stop follows.
      if (cb.cur_freq > cb.sch_freq && cb.sch_status == 0) {
        p->scan_data.freq = bta_fm_from_chip(cb.sch_freq);
        p->scan_data.rssi = cb.sch_rssi;
        hold_stop();
        return TRUE;
      }
      return cb.status == 0;
    }
    if (cb.dual_scan && cb.sch_mode == 0x82) {
      hold_stop();
      return FALSE;
    }
    return cb.status == 0 && cb.sch_mode == 0x82;
  }
  // The first pass of a seek reports nothing yet, because the other grid may have a nearer
  // station.
  if (dual_first() && (cb.sch_mode == 0x80 || cb.sch_mode == 0x00)) {
    hold_stop();
    return FALSE;
  }
  if (ranged()) {
    if (cb.sch_mode & 1) return FALSE;
    return cb.status == 0 && in_range(cb.cur_freq) && pass_efreq(cb.cur_freq);
  }
  // Seeking up with 24350 held and the second pass at 24600, the held station wins. Status is
  // cleared because the second pass itself may have failed, and sch_cmpl_act then tunes back to
  // 24350.
  if (dual_second() && held_nearer()) {
    cb.status = 0;
    p->scan_data.freq = bta_fm_from_chip(cb.sch_freq);
    p->scan_data.rssi = cb.sch_rssi;
    return TRUE;
  }
  return cb.status == 0;
}

// After a stop's report: search on or finish.
void bta_fm_proc_sch_evt(void) {
  tBTA_FM_CB& cb = bta_fm_cb;
  BT_HDR hdr = {0, 0, 0, 0};
  if (ranged()) {
    APPL_TRACE_DEBUG("bta_fm_proc_sch_evt in_range = %d p_cb->combo_sch= %02x",
                     in_range(cb.cur_freq), cb.combo_sch);
    // Searching goes on after a miss that has not wrapped yet, or, when several channels are
    // wanted, until the end frequency is passed.
    if (in_range(cb.cur_freq) && !cb.sch_abort &&
        ((cb.status == BTA_FM_SCAN_FAIL && !(cb.combo_sch & 0x10)) ||
         (cb.multi_ch && pass_efreq(cb.cur_freq)))) {
      bta_fm_scan_freq((tBTA_FM_MSG*)&hdr);
      return;
    }
    APPL_TRACE_DEBUG("search finished");
  } else if (cb.status <= 1 || dual_first()) {
    if ((cb.sch_mode == 0x81 || cb.sch_mode == 0x82) && !cb.sch_abort) {
      // A status above 1 means the first pass ran into the band end, so the scan changes to its
      // second pass before it continues.
      if (cb.status > 1) cb.dual_scan |= 0x01;
      bta_fm_scan_freq((tBTA_FM_MSG*)&hdr);
      return;
    }
    if (dual_first() && !cb.sch_abort) {
      APPL_TRACE_DEBUG("FM Dual scan starts! ");
      cb.dual_scan |= 0x01;
      tBTA_FM_MSG m;
      // The zeroed message carries no RDS condition, which write_rds_cond takes as keeping the
      // first pass's one. The threshold already computed is passed as an explicit value.
      memset(&m, 0, sizeof(m));
      m.hdr.event = BTA_FM_API_SFREQ_EVT;
      m.search.mode = cb.sch_mode;
      m.search.rssi = cb.rssi_thresh;
      bta_fm_scan_freq(&m);
      return;
    }
  }
  sch_cmpl_act();
}

// Report of the finished search.
void bta_fm_sch_report(void) {
  tBTA_FM_CB& cb = bta_fm_cb;
  tBTA_FM_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  // The status has to be worked out before the fields below are reset, as it depends on sch_abort
  // and sch_mode. A scan that runs to the band end has done its job, so its failure status becomes
  // 0; only status 4 is kept.
  UINT8 st = cb.status;
  if (cb.sch_abort)
    st = BTA_FM_SCAN_ABORT;
  else if (cb.sch_mode > 0x80 && cb.sch_mode != 0xFF)
    st = st == 4 ? st : 0;
  cb.dual_scan &= (UINT8)~0x01;
  cb.sch_mode = 0xFF;
  cb.sch_rssi = cb.rds_sch = cb.sch_abort = cb.combo_sch = 0;
  cb.dual_odd_freq = cb.dual_even_freq = cb.sch_freq = 0;
  info.chnl_info.status = st;
  info.chnl_info.rssi = cb.rssi;
  info.chnl_info.freq = bta_fm_from_chip(cb.cur_freq);
  bta_fm_post_msg(BTA_FM_SCAN_CMPL, nullptr);
  // The state is idle again before the client's report goes out.
  cb.status = 0;
  cb.pending_evt = BTA_FM_PENDING_NONE;
  bta_fm_report(BTA_FM_SEARCH_CMPL_EVT, &info);
}
