// FM receiver operations: power, tuning and the interrupt follow-up,
// signal and RDS reads, audio settings, region and step, and reporting.
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_int.h"

namespace {

tBTA_FM_CB* bta_fm_init_fm_cb;

const UINT8 aud_mode_reg[4] = {0x02, 0x0C, 0x08, 0x0A};
const UINT16 bta_fm_sch_step_size[2] = {100, 50};

#define CHK BTA_FM_VCMD_CHECK
#define LAST BTA_FM_VCMD_LAST

BOOLEAN rds_enabled(void) {
  return (bta_fm_cb.func_mask & (BTA_FM_RDS_BIT | BTA_FM_RBDS_BIT)) != 0;
}

BOOLEAN special_chip(void) {
  return bta_fm_cb.chip_ver == 0x410B || bta_fm_cb.chip_ver == 0x2222;
}

// The band writes of enable and region change; last_flag goes on the final
// write.
void write_band(UINT8 last_flag) {
  const tBTA_FM_REGION_ROW& r = p_bta_fm_cfg->region[bta_fm_cb.region];
  UINT8 ctrl = (UINT8)(bta_fm_cb.region == 2 ? 3 : 2);
  if (special_chip()) {
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_FM_CTRL, ctrl, CHK | last_flag);
  } else if (bta_fm_cb.region >= 3) {
    bta_fm_write_search_boundary(r.high, r.low, CHK | last_flag);
  } else {
    bta_fm_write_search_boundary(0, 0, CHK);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_FM_CTRL, ctrl, CHK | last_flag);
  }
}

void send_power_msg(UINT16 event) {
  tBTA_SYS_POWER_MSG* p = (tBTA_SYS_POWER_MSG*)GKI_getbuf(sizeof(tBTA_SYS_POWER_MSG));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = event;
  p->hw_module = BTA_SYS_HW_FMRX;
  bta_sys_sendmsg(p);
}

void stop_timers(void) {
  bta_sys_stop_timer(&bta_fm_cb.upd_tmr);
  bta_sys_stop_timer(&bta_fm_cb.tmr);
  bta_sys_stop_timer(&bta_fm_cb.rds_tmr);
  bta_sys_stop_timer(&bta_fm_cb.af_cb.ber_tmr);
}

void report_aud_data(void) {
  if (!bta_fm_cb.rssi || !(bta_fm_cb.live_flags & BTA_FM_LIVE_AUD_DATA)) return;
  tBTA_FM_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.audio_data.status = bta_fm_cb.status;
  info.audio_data.rssi = bta_fm_cb.rssi;
  info.audio_data.audio_mode = (UINT8)(bta_fm_cb.aud_mode_rpt | (bta_fm_cb.aud_mode == 0 ? 4 : 0));
  info.audio_data.snr = (UINT8)bta_fm_cb.snr;
  bta_fm_report(BTA_FM_AUD_DATA_EVT, &info);
}

}  // namespace

void bta_fm_report(UINT8 event, tBTA_FM_EVENT_INFO* p_data) {
  if (bta_fm_cb.p_cback) bta_fm_cb.p_cback(event, p_data);
}

void bta_fm_cmpl_now(void) {
  bta_fm_cb.pending_evt |= BTA_FM_PENDING_DONE;
  bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, nullptr);
}

void bta_fm_api_enable(tBTA_FM_MSG* p) {
  // What the client gave last: a re-enable without it (the recovery from a
  // controller hardware error) keeps the client's callback and options.
  static tBTA_FM_CBACK* last_cback;
  static UINT8 last_mask, last_app_id;
  if (bta_fm_cb.enabled) return;
  bta_sys_clear_block(&bta_fm_cb, sizeof(bta_fm_cb));
  bta_fm_cb.state = BTA_FM_ACTIVE_ST;
  bta_fm_cb.enabled = 1;
  if (p->enable.p_cback) last_cback = p->enable.p_cback;
  if (p->enable.func_mask) last_mask = p->enable.func_mask;
  if (p->enable.app_id) last_app_id = p->enable.app_id;
  bta_fm_cb.p_cback = last_cback;
  bta_fm_cb.func_mask = last_mask;
  bta_fm_cb.app_id = last_app_id;
  BT_HDR hdr = {BTA_FM_INT_ENABLE_EVT, 0, 0, 0};
  bta_fm_sm_execute(&hdr);
}

void bta_fm_enable(tBTA_FM_MSG*) {
  bta_fm_init_fm_cb = &bta_fm_cb;
  bta_fm_cb.rssi_thresh = 85;
  bta_fm_cb.sch_snr = 32;
  bta_fm_cb.region = bta_fm_cb.func_mask & BTA_FM_REGION_MASK;
  if (bta_fm_cb.region > 4) bta_fm_cb.region = 0;
  bta_fm_cb.sch_mode = 0xFF;
  bta_fm_cb.pending_evt = BTA_FM_ENABLE_EVT;
  bta_fm_cb.volume = 256;
  bta_fm_cb.cur_freq = p_bta_fm_cfg->region[bta_fm_cb.region].low;
  bta_fm_cb.nfloor = 93;
  bta_sys_hw_register(BTA_SYS_HW_FMRX, bta_fm_sys_hw_cback);
  // With the controller up already, asking the hardware manager would
  // reset it under the running stack; the FM core is powered at once.
  if (BTM_IsDeviceUp()) {
    bta_fm_sys_hw_cback(BTA_SYS_HW_ON);
    return;
  }
  send_power_msg(BTA_SYS_API_ENABLE_EVT);
}

void bta_fm_sys_hw_cback(UINT8 status) {
  if (status != BTA_SYS_HW_ON) {
    APPL_TRACE_DEBUG(" --- ignored event");
    return;
  }
  APPL_TRACE_DEBUG(" bta_fm_sys_hw_cback: chip is ready");
  bta_sys_hw_unregister(BTA_SYS_HW_FMRX);
  if (bta_fm_init_fm_cb) {
    bta_fm_init_fm_cb = nullptr;
    APPL_TRACE_DEBUG("Device ready, go on with FM RX initialization");
  } else {
    APPL_TRACE_WARNING(" bta_fm_enable_cback: warning, no bta_fm_init_fm_cb ");
  }
  tBTM_VERSION_INFO v;
  memset(&v, 0, sizeof(v));
  if (BTM_ReadLocalVersion(&v) == BTM_SUCCESS) bta_fm_cb.chip_ver = v.lmp_subversion;
  UINT8 sys = rds_enabled() ? 3 : 1;
  APPL_TRACE_DEBUG("bta_fm_enable. FM_RDS_SYS = %02x", sys);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_SYS, sys, 0);
  if (p_bta_fm_cfg->enable_delay_ms == 0) {
    bta_fm_init_delay();
  } else {
    APPL_TRACE_DEBUG("bta_fm_enable. start timer [%d] milli second",
                     (int)p_bta_fm_cfg->enable_delay_ms);
    bta_sys_start_timer(&bta_fm_cb.tmr, BTA_FM_ENABLE_TOUT_EVT,
                        (INT32)p_bta_fm_cfg->enable_delay_ms);
  }
}

void bta_fm_init_delay(void) {
  // The delay and the power-on answer both lead here; the first one wins.
  if (bta_fm_cb.pending_evt != BTA_FM_ENABLE_EVT) return;
  bta_sys_stop_timer(&bta_fm_cb.tmr);
  BOOLEAN rbds = bta_fm_cb.func_mask & BTA_FM_RBDS_BIT;
  APPL_TRACE_DEBUG("bta_fm_enable. RDS_MODE =%s", rbds ? "RBDS"
                                                  : (bta_fm_cb.func_mask & BTA_FM_RDS_BIT)
                                                      ? "RDS"
                                                      : "None");
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_CTL0, rbds ? 3 : 2, 0);
  bta_fm_cb.aud_mode = 0;
  write_band(0);
  bta_fm_vnd_cmd_read(I2C_FM_REG_PCM_ROUTE, 0, 1);
  bta_fm_cb.aud_path = 0;
  bta_fm_cb.aud_ctrl = (UINT16)(p_bta_fm_cfg->region[bta_fm_cb.region].aud_ctrl | 0x0D);
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, bta_fm_cb.aud_ctrl, CHK | LAST);
  BTM_RegisterForVSEvents(bta_fm_rcv_intrp_cback, TRUE);
}

void bta_fm_disable(tBTA_FM_MSG*) {
  bta_fm_cb.pending_evt = BTA_FM_DISABLE_EVT;
  if (bta_fm_cb.pcm_reg & 0x80) {
    bta_fm_cb.pcm_reg &= 0x7F;
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PCM_ROUTE, bta_fm_cb.pcm_reg, 0);
  }
  bta_fm_cb.aud_ctrl = 2;
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, bta_fm_cb.aud_ctrl, CHK);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_SYS, 0, CHK | LAST);
  bta_fm_cb.aud_path = 0;
}

void bta_fm_disable_cmpl(tBTA_FM_MSG*) {
  stop_timers();
  tBTA_FM_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.status = bta_fm_cb.status;
  bta_fm_report(BTA_FM_DISABLE_EVT, &info);
  BTM_RegisterForVSEvents(bta_fm_rcv_intrp_cback, FALSE);
  bta_sys_hw_register(BTA_SYS_HW_FMRX, bta_fm_sys_hw_cback);
  send_power_msg(BTA_SYS_API_DISABLE_EVT);
  bta_sys_clear_block(&bta_fm_cb, sizeof(bta_fm_cb));
}

void bta_fm_tune_freq(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_TUNE_EVT;
  UINT16 freq = p->tune.freq;
  const tBTA_FM_REGION_ROW& r = p_bta_fm_cfg->region[bta_fm_cb.region];
  // Checked in full arithmetic: the 16-bit chip value wraps for
  // frequencies far outside the band.
  UINT32 khz = 10u * freq;
  if (khz >= 64000u && khz - 64000u >= r.low && khz - 64000u <= r.high) {
    UINT16 chip = (UINT16)(khz - 64000u);
    bta_fm_cb.cur_freq = chip;
    bta_fm_cb.live_flags &= (UINT8)~BTA_FM_LIVE_TUNED;
    bta_fm_cb.int_ctrl |= BTA_FM_INT_MASK_CHANGE;
    bta_fm_sch_tune_op(1, chip);
  } else {
    APPL_TRACE_ERROR("Frequency(%d) Converted: %u  out of range", freq, (UINT16)(khz - 64000u));
    APPL_TRACE_ERROR("low = %d high = %d", r.low, r.high);
    bta_fm_cb.status = BTA_FM_ERR_OUT_OF_BAND;
    bta_fm_cmpl_now();
  }
}

void bta_fm_sch_tune_op(UINT8 cmd, UINT16 freq) {
  bta_fm_cb.int_ctrl |= BTA_FM_INT_TUNE_RUNNING;
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_FM_FREQ, freq, 0);
  bta_fm_set_mask(0x0003, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, cmd, CHK);
}

void bta_fm_cur_freq(tBTA_FM_MSG*) {
  UINT8 pe = bta_fm_cb.pending_evt & 0x7F;
  if (pe == BTA_FM_SEARCH_EVT && ((bta_fm_cb.sch_mode & 0x01) || bta_fm_cb.region == 3)) {
    UINT32 n = 5u * p_bta_fm_cfg->max_station;
    bta_fm_vnd_cmd_read(I2C_FM_REG_PRESET_STA, 0, (UINT8)(n > 240 ? 240 : n));
  }
  if (pe == BTA_FM_NFL_EVT) bta_fm_vnd_cmd_read(I2C_FM_REG_PRESET_STA, 0, 200);
  if (pe == BTA_FM_AF_JMP_EVT && bta_fm_cb.status) {
    if (!(bta_fm_cb.af_cb.jump_flags & 0x20)) {
      bta_sys_start_timer(&bta_fm_cb.tmr, BTA_FM_ENABLE_TOUT_EVT, 100);
      bta_fm_cb.af_cb.jump_flags |= 0x20;
      return;
    }
    bta_sys_stop_timer(&bta_fm_cb.tmr);
    bta_fm_cb.af_cb.jump_flags &= (UINT8)~0x60;
    bta_fm_vnd_cmd_read(I2C_FM_REG_AF_FAILURE, 0, 1);
  } else if (pe != BTA_FM_SEARCH_EVT && bta_fm_cb.status == 0) {
    bta_fm_cb.live_flags |= BTA_FM_LIVE_TUNED;
    bta_fm_update_maint(TRUE);
  }
  bta_fm_vnd_cmd_read(I2C_FM_REG_RSSI, 0, 1);
  bta_fm_vnd_cmd_read(I2C_FM_REG_FM_FREQ, LAST, 2);
}

void bta_fm_flag_tout(tBTA_FM_MSG* p) {
  bta_sys_stop_timer(&bta_fm_cb.tmr);
  bta_fm_cb.status = BTA_FM_ERR_TIMEOUT;
  bta_fm_cur_freq(p);
}

void bta_fm_update_maint(BOOLEAN restore) {
  if (!(bta_fm_cb.live_flags & BTA_FM_LIVE_TUNED)) return;
  if (restore) bta_fm_vnd_cmd_write_2b(I2C_FM_REG_FM_RDS_MSK, bta_fm_cb.rds_mask, 0);
  bta_sys_stop_timer(&bta_fm_cb.upd_tmr);
  if ((bta_fm_cb.live_flags & (BTA_FM_LIVE_AUD_DATA | BTA_FM_LIVE_AF)) &&
      (INT32)p_bta_fm_cfg->poll_ms > 0)
    bta_sys_start_timer(&bta_fm_cb.upd_tmr, BTA_FM_UPD_TOUT_EVT, (INT32)p_bta_fm_cfg->poll_ms);
}

void bta_fm_update_aud_data(tBTA_FM_MSG*) {
  bta_fm_cb.pending_evt = BTA_FM_AUD_DATA_EVT;
  bta_fm_vnd_cmd_read(I2C_FM_REG_RSSI, 0, 1);
  if (bta_fm_cb.live_flags & (BTA_FM_LIVE_AF | BTA_FM_LIVE_AUD_DATA))
    bta_fm_vnd_cmd_read(I2C_FM_REG_SNR, 0, 1);
  bta_fm_set_mask(bta_fm_cb.rds_mask, CHK | LAST, 0, 0);
}

void bta_fm_live_update(tBTA_FM_MSG* p) {
  if (p->hdr.event == BTA_FM_API_AUD_DATA_EVT) {
    if (p->hdr.layer_specific)
      bta_fm_cb.live_flags |= BTA_FM_LIVE_AUD_DATA;
    else
      bta_fm_cb.live_flags &= (UINT8)~BTA_FM_LIVE_AUD_DATA;
  }
  bta_fm_af_check();
  bta_fm_update_maint(FALSE);
  report_aud_data();
}

void bta_fm_restart_rds_read_timer(tBTA_FM_MSG*) {
  if ((bta_fm_cb.rds_mode & 0x01) && (INT32)p_bta_fm_cfg->rds_read_ms > 0)
    bta_sys_start_timer(&bta_fm_cb.rds_tmr, BTA_FM_RDS_READ_TOUT_EVT,
                        (INT32)p_bta_fm_cfg->rds_read_ms);
}

void bta_fm_read_rds(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_RDS_UPD_EVT;
  BTA_FMPrintAFstatus();
  if (p->hdr.event == BTA_FM_API_READ_RDS_EVT) {
    bta_fm_vnd_cmd_read(I2C_FM_REG_RDS_DATA, LAST, 240);
  } else {
    bta_fm_vnd_cmd_read(I2C_FM_REG_RDS_DATA, 0, 240);
    bta_fm_set_mask(bta_fm_cb.rds_mask, CHK | LAST, 0, 0);
  }
}

void bta_fm_rds_on(BOOLEAN on) {
  bta_sys_stop_timer(&bta_fm_cb.rds_tmr);
  if (on) {
    APPL_TRACE_DEBUG("turn %s RDS", "on");
    bta_fm_co_init((bta_fm_cb.func_mask & BTA_FM_RBDS_BIT) ? 1 : 0);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_WLINE, p_bta_fm_cfg->rds_wline, 0);
    bta_fm_vnd_cmd_read(I2C_FM_REG_RDS_DATA, 0, 240);
    bta_fm_cb.rds_mask |= BTA_FM_FLAG_WLINE;
    if ((INT32)p_bta_fm_cfg->rds_read_ms > 0) {
      APPL_TRACE_DEBUG("rds_read_timer value = %d", (int)p_bta_fm_cfg->rds_read_ms);
      bta_sys_start_timer(&bta_fm_cb.rds_tmr, BTA_FM_RDS_READ_TOUT_EVT,
                          (INT32)p_bta_fm_cfg->rds_read_ms);
    }
  } else {
    APPL_TRACE_DEBUG("turn off RDS timer");
    bta_fm_co_close();
    bta_fm_cb.rds_mask &= (UINT16)~BTA_FM_FLAG_WLINE;
  }
  bta_fm_set_mask(bta_fm_cb.rds_mask, CHK | LAST, 0, 0);
}

void bta_fm_set_rds_mode(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_RDS_MODE_EVT;
  if (!rds_enabled()) {
    bta_fm_cb.status = BTA_FM_ERR_NO_RDS;
    bta_fm_cmpl_now();
    return;
  }
  UINT8 mode = (UINT8)((p->rds_mode.rds_on ? 0x01 : 0) | (p->rds_mode.af_on ? 0x10 : 0));
  if (mode == bta_fm_cb.rds_mode && !p->rds_mode.af_on) {
    bta_fm_cmpl_now();
    return;
  }
  // AF switch: the list and flag are kept for the jump decisions.
  bta_fm_af_switch(p->rds_mode.af_on, &p->rds_mode.af_list);
  if ((mode ^ bta_fm_cb.rds_mode) & 0x01) {
    bta_fm_rds_on(mode & 0x01);
    bta_fm_cb.pending_evt &= (UINT8)~BTA_FM_PENDING_DONE;
  }
  bta_fm_cb.rds_mode = mode;
  if (bta_fm_cb.pending_evt & BTA_FM_PENDING_DONE) bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, nullptr);
}

void bta_fm_chg_rds_type(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_RDS_TYPE_EVT;
  UINT8 want = (UINT8)p->hdr.layer_specific;
  if (want == 0 && (bta_fm_cb.func_mask & BTA_FM_RBDS_BIT)) {
    bta_fm_cb.func_mask = (UINT8)((bta_fm_cb.func_mask & ~BTA_FM_RBDS_BIT) | BTA_FM_RDS_BIT);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_CTL0, 2, CHK | LAST);
  } else if (want == 1 && (bta_fm_cb.func_mask & BTA_FM_RDS_BIT)) {
    bta_fm_cb.func_mask = (UINT8)((bta_fm_cb.func_mask & ~BTA_FM_RDS_BIT) | BTA_FM_RBDS_BIT);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_CTL0, 3, CHK | LAST);
  } else {
    bta_fm_cmpl_now();
  }
}

void bta_fm_set_aud_mode(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_AUD_MODE_EVT;
  UINT8 mode = (UINT8)p->hdr.layer_specific;
  if (mode == bta_fm_cb.aud_mode) {
    bta_fm_cmpl_now();
    return;
  }
  bta_fm_cb.aud_mode = mode;
  UINT8 v = (UINT8)((mode > 3 ? 0x0A : aud_mode_reg[mode]) | (bta_fm_cb.region == 2 ? 1 : 0));
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_FM_CTRL, v, CHK | LAST);
}

void bta_fm_mute_aud(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_MUTE_AUD_EVT;
  if (p->mute.on)
    bta_fm_cb.aud_ctrl |= 0x02;
  else
    bta_fm_cb.aud_ctrl &= (UINT16)~0x02;
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, bta_fm_cb.aud_ctrl, CHK | LAST);
}

void bta_volume_ctrl(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_VOLUME_EVT;
  UINT16 vol = p->hdr.layer_specific;
  if (vol > 256) {
    APPL_TRACE_ERROR("Illegal parameter value for Volume Control.");
    bta_fm_cb.status = BTA_FM_ERR_BAD_PARAM;
    bta_fm_cmpl_now();
    return;
  }
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_VOLUME_CTRL, vol, 0);
  bta_fm_vnd_cmd_read(I2C_FM_REG_VOLUME_CTRL, LAST, 2);
}

void bta_fm_set_audio_path(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_AUD_PATH_EVT;
  UINT8 path = (UINT8)p->hdr.layer_specific;
  APPL_TRACE_DEBUG("set audio path: 0x%02x  p_cb->pcm_reg= 0x%02x", path, bta_fm_cb.pcm_reg);
  if (path == bta_fm_cb.aud_path) {
    bta_fm_cmpl_now();
    return;
  }
  if (path & 0x04) {
    if (!(bta_fm_cb.pcm_reg & 0x80)) {
      bta_fm_cb.pcm_reg |= 0x80;
      bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PCM_ROUTE, bta_fm_cb.pcm_reg, CHK);
    }
    path |= 0x02;
  } else if (bta_fm_cb.pcm_reg & 0x80) {
    bta_fm_cb.pcm_reg &= 0x7F;
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PCM_ROUTE, bta_fm_cb.pcm_reg, CHK);
  }
  bta_fm_cb.aud_ctrl = (UINT16)((bta_fm_cb.aud_ctrl & ~0x30) | ((path & 0x02) ? 0x20 : 0) |
                                ((path & 0x01) ? 0x10 : 0));
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, bta_fm_cb.aud_ctrl, CHK | LAST);
  bta_fm_cb.aud_path = path;
}

void bta_fm_set_deemphasis(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_SET_DEEMPH_EVT;
  UINT16 tc = p->hdr.layer_specific;
  if (tc == (bta_fm_cb.aud_ctrl & 0x40)) {
    bta_fm_cmpl_now();
    return;
  }
  if (tc)
    bta_fm_cb.aud_ctrl |= 0x40;
  else
    bta_fm_cb.aud_ctrl &= (UINT16)~0x40;
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, bta_fm_cb.aud_ctrl, CHK | LAST);
}

void bta_fm_cfg_blend_mute(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_CFG_BLEND_MUTE_EVT;
  UINT8 prm[8];
  memcpy(prm, p->blend.params, 8);
  APPL_TRACE_DEBUG("bta_fm_cfg_blend_mute:start_mute 0x%x", prm[4]);
  BOOLEAN soft_off = prm[4] == 0xFF;
  if (soft_off) prm[4] = 0;
  if (prm[0] > 63 || prm[1] > 63 || prm[4] > 63 || prm[6] > 63) {
    APPL_TRACE_ERROR("Illegal parameter value for Blend/soft mute configurations.");
    bta_fm_cb.status = BTA_FM_ERR_BAD_PARAM;
    bta_fm_cmpl_now();
    return;
  }
  if (soft_off) {
    APPL_TRACE_DEBUG("disable soft mute if start_mute is 255(0xFF)");
    bta_fm_cb.aud_ctrl &= (UINT16)~0x01;
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, bta_fm_cb.aud_ctrl, CHK);
  }
  memcpy(bta_fm_cb.blnd_mute_params, prm, 8);
  bta_fm_vnd_cmd_write_1b(I2C_FM_REG_BLEND_MUTE, 0, CHK | LAST);
}

void bta_fm_set_region(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_SET_REGION_EVT;
  UINT8 region = (UINT8)p->hdr.layer_specific;
  if (region == bta_fm_cb.region) {
    bta_fm_cmpl_now();
    return;
  }
  if (region > 4) {
    bta_fm_cb.status = BTA_FM_ERR_BAD_PARAM;
    bta_fm_cmpl_now();
    return;
  }
  bta_fm_cb.region = region;
  write_band(LAST);
}

void bta_fm_set_step(tBTA_FM_MSG* p) {
  bta_fm_cb.pending_evt = BTA_FM_SCAN_STEP_EVT;
  UINT8 code = (UINT8)p->hdr.layer_specific;
  if (code != 0x00 && code != 0x10) {
    bta_fm_cb.status = BTA_FM_ERR_BAD_PARAM;
    bta_fm_cmpl_now();
    return;
  }
  bta_fm_cb.scan_step = code;
  if (bta_fm_cb.chip_ver == 0x2222) {
    bta_fm_cb.dual_scan = code;
    bta_fm_cmpl_now();
    return;
  }
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_SCH_STEP, bta_fm_sch_step_size[code >> 4], CHK | LAST);
  bta_fm_cb.dual_scan = 0;
}

void bta_fm_int_cmpl(tBTA_FM_MSG*) {
  UINT8 pe = bta_fm_cb.pending_evt;
  if (pe < 0x80 || pe == 0xFF) return;
  pe &= 0x7F;
  bta_fm_cb.pending_evt = pe;
  tBTA_FM_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.status = bta_fm_cb.status;
  BOOLEAN report = TRUE;
  switch (pe) {
    case BTA_FM_DISABLE_EVT:
      bta_fm_post_msg(BTA_FM_INT_DISABLE_EVT, nullptr);
      return;
    case BTA_FM_RDS_UPD_EVT:
      if (bta_fm_cb.rds_mask & BTA_FM_FLAG_WLINE) {
        report = FALSE;
        bta_fm_restart_rds_read_timer(nullptr);
      }
      break;
    case BTA_FM_SEARCH_CMPL_EVT:
      bta_fm_sch_report();
      return;
    case BTA_FM_SEARCH_EVT: {
      tBTA_FM_EVENT_INFO sd;
      memset(&sd, 0, sizeof(sd));
      if (bta_fm_chnl_cback(&sd)) bta_fm_report(BTA_FM_SEARCH_EVT, &sd);
      bta_fm_proc_sch_evt();
      return;
    }
    case BTA_FM_TUNE_EVT: {
      bta_sys_stop_timer(&bta_fm_cb.af_cb.ber_tmr);
      TIMER_LIST_ENT ber = bta_fm_cb.af_cb.ber_tmr;
      memset(&bta_fm_cb.af_cb, 0, sizeof(bta_fm_cb.af_cb));
      bta_fm_cb.af_cb.ber_tmr = ber;
      bta_fm_cb.live_flags &= (UINT8)~BTA_FM_LIVE_AF;
      info.chnl_info.rssi = bta_fm_cb.rssi;
      info.chnl_info.freq = bta_fm_from_chip(bta_fm_cb.cur_freq);
      break;
    }
    case BTA_FM_AF_JMP_EVT:
      bta_fm_cb.af_cb.filt_ber = bta_fm_cb.af_cb.filt_snr = bta_fm_cb.af_cb.filt_rssi = 0;
      // Failed cycles (status above 1) are not reported.
      report = bta_fm_cb.status <= 1;
      info.chnl_info.rssi = bta_fm_cb.rssi;
      info.chnl_info.freq = bta_fm_from_chip(bta_fm_cb.cur_freq);
      break;
    case BTA_FM_AUD_DATA_EVT:
      bta_fm_af_check();
      bta_fm_update_maint(FALSE);
      report = FALSE;
      report_aud_data();
      break;
    case BTA_FM_AUD_MODE_EVT:
      info.val.value = bta_fm_cb.aud_mode;
      break;
    case BTA_FM_MUTE_AUD_EVT:
      info.val.value = (bta_fm_cb.aud_ctrl & 0x02) ? 1 : 0;
      break;
    case BTA_FM_SCAN_STEP_EVT:
      info.val.value = bta_fm_cb.scan_step;
      break;
    case BTA_FM_RDS_MODE_EVT:
      info.rds_mode.rds_on = bta_fm_cb.rds_mode & 0x01;
      info.rds_mode.af_on = (bta_fm_cb.rds_mode & 0x10) ? 1 : 0;
      break;
    case BTA_FM_AUD_PATH_EVT:
      info.val.value = bta_fm_cb.aud_path;
      break;
    case BTA_FM_SET_DEEMPH_EVT:
      info.val.value = (UINT8)(bta_fm_cb.aud_ctrl & 0x40);
      break;
    case BTA_FM_SET_REGION_EVT:
      info.val.value = bta_fm_cb.region;
      break;
    case BTA_FM_NFL_EVT:
      info.val.value = bta_fm_cb.nfloor;
      break;
    case BTA_FM_RDS_TYPE_EVT:
      info.val.value = (bta_fm_cb.func_mask & BTA_FM_RBDS_BIT) ? 1 : 0;
      break;
    case BTA_FM_VOLUME_EVT:
      info.volume.volume = bta_fm_cb.volume;
      break;
    default:
      break;
  }
  bta_fm_cb.status = 0;
  bta_fm_cb.pending_evt = BTA_FM_PENDING_NONE;
  if (report) bta_fm_report(pe, &info);
}
