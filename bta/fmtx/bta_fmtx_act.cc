// FM transmitter actions: one register access per vendor command 0xFC82,
// transactions that end when their commands and interrupts are done, power
// through the hardware manager, frequency, configuration, interference
// reports and the best-channel search.
#include <string.h>

#include "bt_trace.h"
#include "bta_fmtx_int.h"

namespace {

tBTA_FMTX_CB* waiting_cb;  // power-up waiting for the hardware
BOOLEAN via_hw;            // the hardware manager was asked to power up

#define DONE 0x80

tBTA_FMTX_CB& cb() {
  return bta_fmtx_cb;
}

void mark_done(void) {
  cb().pending |= DONE;
}

void cmpl_now(void) {
  mark_done();
  bta_fmtx_post_msg(BTA_FMTX_INT_CMPL_EVT, nullptr);
}

void send(UINT8 reg, const UINT8* data, UINT8 is_read, UINT16 len) {
  if (len > 253) return;
  UINT8* p = (UINT8*)GKI_getbuf((UINT16)(len + 2));
  if (!p) return;
  p[0] = reg;
  p[1] = is_read;
  memcpy(p + 2, data, len);
  cb().cmd_cnt++;
  APPL_TRACE_DEBUG("%s i2c = [0x%02x] length =%d", is_read ? "read" : "write", reg, len);
  if (BTM_VendorSpecificCommand(BTA_FMTX_VSC_OPCODE, (UINT8)(len + 2), p, bta_fmtx_i2c_cback) !=
      BTM_CMD_STARTED) {
    // Nothing will answer it: the transaction goes on without it.
    cb().cmd_cnt--;
    if (cb().status < BTA_FMTX_CMD_FAIL) cb().status = BTA_FMTX_CMD_FAIL;
  }
  GKI_freebuf(p);
}

void rd(UINT8 reg, UINT8 n) {
  send(reg, &n, 1, 1);
}
void wr1(UINT8 reg, UINT8 v) {
  send(reg, &v, 0, 1);
}
void wr2(UINT8 reg, UINT16 v) {
  UINT8 d[2] = {(UINT8)v, (UINT8)(v >> 8)};
  send(reg, d, 0, 2);
}
void wr_mb(UINT8 reg, UINT16 len, const UINT8* d) {
  send(reg, d, 0, len);
}

void set_mask(UINT16 mask, BOOLEAN immediate) {
  cb().ignore_flag = 1;
  rd(I2C_FMTX_REG_IRQ_FLAG, 2);
  wr2(I2C_FMTX_REG_IRQ_MASK, mask);
  if (immediate)
    mark_done();
  else
    bta_sys_start_timer(&cb().flag_tmr, BTA_FMTX_FLAG_TOUT_EVT, 10000);
}

UINT16 base(void) {
  return BTA_FMTX_LOW_BOUND[cb().region == 0 ? 2 : cb().region];
}
UINT16 spacing(void) {
  return BTA_FMTX_BW[cb().region == 0 ? 2 : cb().bw];
}
UINT16 low(void) {
  return BTA_FMTX_LOW_BOUND[cb().region];
}
UINT16 high(void) {
  return BTA_FMTX_HIGH_BOUND[cb().region];
}

void report(UINT8 evt, tBTA_FMTX_EVENT_INFO* p) {
  if (cb().p_cback) cb().p_cback(evt, p);
}

void send_power_msg(UINT16 event) {
  tBTA_SYS_POWER_MSG* p = (tBTA_SYS_POWER_MSG*)GKI_getbuf(sizeof(tBTA_SYS_POWER_MSG));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = event;
  p->hw_module = BTA_SYS_HW_FMTX;
  bta_sys_sendmsg(p);
}

void free_list(void) {
  if (cb().p_bchnl) GKI_freebuf(cb().p_bchnl);
  cb().p_bchnl = nullptr;
}

// Keeps the weakest signals, weakest first.
void update_best(const UINT8* d, UINT16 n) {
  tBTA_FMTX_CHNL* l = cb().p_bchnl;
  if (!l) return;
  for (UINT16 i = 0; i < n && d[i]; i++) {
    UINT8 m = (UINT8)(128 - (d[i] & 0x7F));
    for (UINT8 k = 0; k < cb().num_bchnl; k++) {
      if (l[k].rssi < m) {
        memmove(l + k + 1, l + k, (cb().num_bchnl - k - 1) * sizeof(*l));
        l[k].freq = (UINT16)(cb().sch_start + spacing() * i);
        l[k].rssi = m;
        break;
      }
    }
  }
}

// True when the read posted an event of its own.
BOOLEAN check_reg_param(UINT8 reg, const UINT8* d, UINT16 n) {
  switch (reg) {
    case I2C_FMTX_REG_CHNL_SET:
      if (n >= 2) {
        cb().chnl_set = (UINT16)(d[0] | (d[1] << 8));
        cb().cur_freq = (UINT16)(base() + spacing() * cb().chnl_set);
      }
      break;
    case I2C_FMTX_SCAN_START:
    case 0xD0:
      if (n >= 1) cb().rssi = (UINT8)(128 - (d[0] & 0x7F));
      break;
    case I2C_FMTX_REG_CTRL_SET:
      if (n >= 1) {
        cb().ctrl = (UINT8)(cb().aud_mode | cb().preemp | (cb().region << 6) | (d[0] & 0x8D));
        wr1(I2C_FMTX_REG_CTRL_SET, cb().ctrl);
        mark_done();
      }
      break;
    case I2C_FMTX_REG_IRQ_FLAG: {
      if (cb().ignore_flag) {
        cb().ignore_flag = 0;
        break;
      }
      if (n < 2) break;
      UINT16 f = (UINT16)(d[0] | (d[1] << 8));
      BOOLEAN posted = FALSE;
      if (f & 0x0010) {
        bta_fmtx_post_msg(BTA_FMTX_AUD_DETECT_EVT, nullptr);
        posted = TRUE;
      }
      if (f & 0x0020) {
        bta_fmtx_post_msg(BTA_FMTX_SCAN_INTP_EVT, nullptr);
        posted = TRUE;
      } else if (f & 0x0118) {
        bta_fmtx_post_msg(BTA_FMTX_INTP_EVT, nullptr);
        posted = TRUE;
      }
      return posted;
    }
    case 0xD7:
      if (n >= 1) cb().aud_status = d[0] & 3;
      break;
    case I2C_FMTX_REG_PRESET_STA:
      update_best(d, n);
      break;
    default:
      APPL_TRACE_DEBUG("no checking for i2c [0x%02x]", reg);
      break;
  }
  return FALSE;
}

void bchnl_cback(tBTA_FMTX_EVENT_INFO* info) {
  tBTA_FMTX_CB& c = cb();
  if (c.sch_end + spacing() > high() || c.status != BTA_FMTX_OK) {
    // The search ends, finished or failed: nothing stays marked active and
    // the receiver page and amplifier are given back.
    c.sch_active = 0;
    if (c.status == BTA_FMTX_OK) {
      info->u.bchnl.num = c.num_bchnl;
      info->u.bchnl.p_list = c.p_bchnl;
    }
    report(BTA_FMTX_BCHNL_EVT, info);
    free_list();
    wr1(I2C_FM_REG_PAGE_CXT, 1);
    wr1(I2C_FMTX_REG_PA_CTRL, c.pa);
    return;
  }
  c.sch_start = (UINT16)(c.sch_end + spacing());
  bta_sys_start_timer(&c.scan_tmr, BTA_FMTX_INT_SCAN_EVT, (INT32)p_bta_fmtx_cfg->scan_pause_ms);
}

}  // namespace

void bta_fmtx_i2c_cback(tBTM_VSC_CMPL* p) {
  tBTA_FMTX_CB& c = cb();
  if (c.cmd_cnt) c.cmd_cnt--;
  const UINT8* a = p->p_param_buf;
  UINT16 n = p->param_len;
  if (n < 3 || a[0] != 0) {
    APPL_TRACE_ERROR("VSC error code: %d", n ? a[0] : 0xFF);
    if (c.status <= BTA_FMTX_FAIL) c.status = BTA_FMTX_CMD_FAIL;
    if (!c.cmd_cnt) bta_fmtx_post_msg(BTA_FMTX_VSC_CMPL_EVT, nullptr);
    return;
  }
  if (a[2] == 1 && check_reg_param(a[1], a + 3, (UINT16)(n - 3))) return;
  if (!c.cmd_cnt) bta_fmtx_post_msg(BTA_FMTX_VSC_CMPL_EVT, nullptr);
}

void bta_fmtx_rcv_intrp_cback(UINT8 len, UINT8* p) {
  if (len < 1 || p[0] != 8) return;
  bta_sys_stop_timer(&cb().flag_tmr);
  rd(I2C_FMTX_REG_IRQ_FLAG, 2);
}

void bta_fmtx_api_enable(tBTA_FMTX_MSG* p) {
  // The callback outlives a disable: a re-enable without one (the recovery
  // from a controller hardware error) keeps the client's.
  static tBTA_FMTX_CBACK* prev;
  if (cb().enabled) return;
  tBTA_FMTX_CBACK* given;
  memcpy(&given, p->raw + sizeof(BT_HDR), sizeof(given));
  if (given) prev = given;
  bta_sys_clear_block(&bta_fmtx_cb, sizeof(bta_fmtx_cb));
  cb().state = BTA_FMTX_ACTIVE_ST;
  cb().enabled = 1;
  cb().pending = 0xFF;
  cb().p_cback = prev;
  BT_HDR hdr = {BTA_FMTX_INT_ENABLE_EVT, 0, 0, 0};
  bta_fmtx_sm_execute(&hdr);
}

void bta_fmtx_enable(tBTA_FMTX_MSG*) {
  if (waiting_cb) {
    APPL_TRACE_ERROR(" bta_fmtx_enable: ERROR, bta_fm_init_fm_cb is already used");
    return;
  }
  waiting_cb = &bta_fmtx_cb;
  BTM_RegisterForVSEvents(bta_fmtx_rcv_intrp_cback, TRUE);
  cb().pending = 0;
  cb().region = (UINT8)(p_bta_fmtx_cfg->region < 3 ? p_bta_fmtx_cfg->region : 0);
  bta_sys_hw_register(BTA_SYS_HW_FMTX, bta_fmtx_sys_hw_cback);
  // A controller that is up already needs no power-up (which would reset it).
  via_hw = !BTM_IsDeviceUp();
  if (via_hw)
    send_power_msg(BTA_SYS_API_ENABLE_EVT);
  else
    bta_fmtx_sys_hw_cback(BTA_SYS_HW_ON);
}

void bta_fmtx_sys_hw_cback(UINT8 status) {
  if (status != BTA_SYS_HW_ON) return;
  bta_sys_hw_unregister(BTA_SYS_HW_FMTX);
  if (!waiting_cb) {
    APPL_TRACE_ERROR(" bta_fmtx_enable_cback: ERROR, no bta_fm_init_fm_cb ");
    return;
  }
  waiting_cb = nullptr;
  wr1(I2C_FM_REG_PAGE_CXT, 1);
  bta_sys_start_timer(&cb().flag_tmr, BTA_FMTX_ENABLE_TOUT_EVT,
                      (INT32)p_bta_fmtx_cfg->enable_delay_ms);
}

void bta_fmtx_enable_cont(tBTA_FMTX_MSG*) {
  tBTA_FMTX_CB& c = cb();
  c.ctrl = (UINT8)(c.region * 64 + 5);
  wr1(I2C_FMTX_REG_CTRL_SET, c.ctrl);
  c.bw = 2;
  wr1(I2C_FMTX_REG_CHNL_BW_SET, 2);
  c.chnl_set = 0;
  wr1(0xD4, 0xFF);
  wr1(0xD3, 0x1C);
  c.pa = 20;
  wr1(I2C_FMTX_REG_PA_CTRL, c.pa);
  wr1(I2C_FMTX_REG_MUTE, 0);
  bta_fmtx_co_enable((UINT8)((c.ctrl >> 2) & 3));
  const UINT8* a = p_bta_fmtx_cfg->p_aud_setup;
  if (a) {
    wr1(0x7D, a[1]);
    wr1(0x7E, a[0]);
    wr1(0x7B, a[3]);
    wr1(0x7C, a[2]);
    wr1(0xD5, a[4]);
  }
  mark_done();
}

void bta_fmtx_disable(tBTA_FMTX_MSG*) {
  tBTA_FMTX_CB& c = cb();
  bta_sys_stop_timer(&c.flag_tmr);
  bta_sys_stop_timer(&c.notf_tmr);
  bta_sys_stop_timer(&c.scan_tmr);
  c.next_evt = BTA_FMTX_INT_DISABLE;
  c.pending = 1;
  wr1(I2C_FMTX_REG_MUTE, 1);
  wr1(I2C_FMTX_REG_PA_CTRL, 0);
  wr1(I2C_FMTX_REG_CTRL_SET, 0);
  bta_fmtx_co_disable();
  mark_done();
}

void bta_fmtx_disable_cmpl(tBTA_FMTX_MSG*) {
  free_list();
  if (cb().q_data) GKI_freebuf(cb().q_data);
  BTM_RegisterForVSEvents(bta_fmtx_rcv_intrp_cback, FALSE);
  tBTA_FMTX_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.status = cb().status;
  report(BTA_FMTX_DISABLE_EVT, &info);
  bta_sys_hw_register(BTA_SYS_HW_FMTX, bta_fmtx_sys_hw_cback);
  if (via_hw) send_power_msg(BTA_SYS_API_DISABLE_EVT);
  waiting_cb = nullptr;
  bta_sys_clear_block(&bta_fmtx_cb, sizeof(bta_fmtx_cb));
}

void bta_fmtx_vsc_cmpl(tBTA_FMTX_MSG*) {
  if (cb().pending & DONE) bta_fmtx_post_msg(BTA_FMTX_INT_CMPL_EVT, nullptr);
}

void bta_fmtx_int_cmpl(tBTA_FMTX_MSG*) {
  tBTA_FMTX_CB& c = cb();
  if (c.pending < 0x80 || c.pending == 0xFF) return;
  // Nothing is awaited once the transaction ends: a late time-out would
  // fail the next one.
  bta_sys_stop_timer(&c.flag_tmr);
  UINT8 pe = (UINT8)(c.pending & 0x7F);
  UINT8 idx = pe & 0x0F, sub = (UINT8)(pe >> 4);
  tBTA_FMTX_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.status = c.status;
  c.pending = 0xFF;
  c.status = 0;
  switch (idx) {
    case 1:
      bta_fmtx_post_msg(c.next_evt, nullptr);
      break;
    case 2:
      info.u.on = c.pa & 1;
      report(BTA_FMTX_POWER_EVT, &info);
      break;
    case 3:
      info.u.freq = c.cur_freq;
      report(BTA_FMTX_SET_FREQ_EVT, &info);
      break;
    case 4:
    case 8:
    case 9:
      info.u.item = sub;
      report(idx == 4   ? BTA_FMTX_CFG_EVT
             : idx == 8 ? BTA_FMTX_RDS_INIT_EVT
                        : BTA_FMTX_RDS_UPD_EVT,
             &info);
      break;
    case 6:
      info.u.intf.rssi = c.rssi;
      info.u.intf.aud_status = c.aud_status;
      report(BTA_FMTX_INTF_EVT, &info);
      break;
    case 7:
      c.status = info.status;  // the step reads it
      bchnl_cback(&info);
      c.status = 0;
      break;
    default:
      if (idx <= 11) report(idx, &info);
      break;
  }
}

void bta_fmtx_q_evt(tBTA_FMTX_MSG* p) {
  tBTA_FMTX_CB& c = cb();
  if (c.q_data) GKI_freebuf(c.q_data);
  c.q_data = nullptr;
  memcpy(&c.q_msg, p, BTA_FMTX_MSG_SIZE);
  // The held request keeps the raw bytes it carries.
  if (p->hdr.event == BTA_FMTX_API_RDS_RAW_EVT && p->hdr.layer_specific) {
    c.q_data = (UINT8*)GKI_getbuf(p->hdr.layer_specific);
    if (c.q_data)
      memcpy(c.q_data, p->raw + BTA_FMTX_MSG_SIZE, p->hdr.layer_specific);
    else
      c.q_msg.hdr.layer_specific = 0;
  }
}

void bta_fmtx_next_inq(tBTA_FMTX_MSG* p) {
  tBTA_FMTX_CB& c = cb();
  bta_fmtx_int_cmpl(p);
  UINT16 extra = c.q_data ? c.q_msg.hdr.layer_specific : 0;
  tBTA_FMTX_MSG* m = (tBTA_FMTX_MSG*)GKI_getbuf((UINT16)(BTA_FMTX_MSG_SIZE + extra));
  if (m) {
    memcpy(m, &c.q_msg, BTA_FMTX_MSG_SIZE);
    if (extra) memcpy(m->raw + BTA_FMTX_MSG_SIZE, c.q_data, extra);
    bta_sys_sendmsg(m);
  }
  if (c.q_data) GKI_freebuf(c.q_data);
  c.q_data = nullptr;
}

void bta_fmtx_proc_intp(tBTA_FMTX_MSG*) {
  mark_done();
  BOOLEAN reading = FALSE;
  if ((cb().pending & 0x0F) == 3) {
    rd(I2C_FMTX_REG_CHNL_SET, 2);
    reading = TRUE;
  }
  if (cb().notif_mask == 2)
    set_mask(0x0010, TRUE);
  else if (!reading)
    bta_fmtx_vsc_cmpl(nullptr);
}

void bta_fmtx_flag_tout(tBTA_FMTX_MSG* p) {
  bta_sys_stop_timer(&cb().flag_tmr);
  cb().status = BTA_FMTX_TIMEOUT;
  bta_fmtx_proc_intp(p);
}

void bta_fmtx_power(tBTA_FMTX_MSG* p) {
  if (p->hdr.layer_specific == 1)
    cb().pa |= 1;
  else
    cb().pa &= (UINT8)~1;
  cb().pending = 0x82;
  wr1(I2C_FMTX_REG_PA_CTRL, cb().pa);
}

void bta_fmtx_mute_act(tBTA_FMTX_MSG* p) {
  cb().pending = 0x85;
  wr1(I2C_FMTX_REG_MUTE, (UINT8)p->hdr.layer_specific);
}

void bta_fmtx_set_freq(tBTA_FMTX_MSG* p) {
  tBTA_FMTX_CB& c = cb();
  c.pending = 3;
  UINT16 f = p->hdr.layer_specific;
  if (f < low() || f > high() || (f - low()) % spacing() != 0) {
    APPL_TRACE_DEBUG("Frequency(%d) out of range or does not match bandwidth setting", f);
    APPL_TRACE_DEBUG("region %d low %d high %d", c.region, low(), high());
    c.status = BTA_FMTX_BAD_FREQ;
    cmpl_now();
    return;
  }
  c.chnl_set = (UINT16)((f - base()) / spacing());
  set_mask(0x0008, FALSE);
  wr2(I2C_FMTX_REG_CHNL_SET, c.chnl_set);
}

void bta_fmtx_do_cfg(tBTA_FMTX_MSG* p) {
  tBTA_FMTX_CB& c = cb();
  UINT8 item = (UINT8)p->hdr.layer_specific, v = (UINT8)(p->hdr.layer_specific >> 8);
  if (item >= 7) {
    APPL_TRACE_DEBUG("unknown configuration type.");
    c.status = BTA_FMTX_FAIL;
    c.pending = 0x04 | (UINT8)((item & 7) << 4);
    cmpl_now();
    return;
  }
  c.pending = (UINT8)((item << 4) | 4);
  switch (item) {
    case BTA_FMTX_CFG_TP_PWR:
      c.pa = (UINT8)(v | (c.pa & 1));
      wr1(I2C_FMTX_REG_PA_CTRL, c.pa);
      mark_done();
      break;
    case BTA_FMTX_CFG_TP_AUD_MODE:
      c.aud_mode = v;
      rd(I2C_FMTX_REG_CTRL_SET, 1);
      break;
    case BTA_FMTX_CFG_TP_VOL:
      wr1(I2C_FMTX_REG_DEV_SET, v);
      mark_done();
      break;
    case BTA_FMTX_CFG_TP_REG:
      // A region the frequency plan does not hold is refused.
      if (v > 2) {
        c.status = BTA_FMTX_FAIL;
        cmpl_now();
        return;
      }
      c.region = v;
      rd(I2C_FMTX_REG_CTRL_SET, 1);
      break;
    case BTA_FMTX_CFG_TP_BW:
      c.bw = c.region == 0 ? 2 : (v > 2 ? 2 : v);
      wr1(I2C_FMTX_REG_CHNL_BW_SET, c.bw);
      mark_done();
      break;
    case BTA_FMTX_CFG_TP_PREEMP:
      c.preemp = v;
      rd(I2C_FMTX_REG_CTRL_SET, 1);
      break;
    case BTA_FMTX_CFG_TP_AUD_PATH:
      c.ctrl = (UINT8)((c.ctrl & 0xF3) | ((v & 3) << 2));
      wr1(I2C_FMTX_REG_CTRL_SET, c.ctrl);
      bta_fmtx_co_aud_path((UINT8)(v & 3));
      mark_done();
      break;
  }
}

void bta_fmtx_get_intf(tBTA_FMTX_MSG* p) {
  tBTA_FMTX_CB& c = cb();
  bta_sys_stop_timer(&c.notf_tmr);
  mark_done();
  BOOLEAN wrote = FALSE;
  if (p && p->hdr.event == BTA_FMTX_API_INTF_EVT) {
    c.pending = 0x86;
    c.notif_mask = (UINT8)p->hdr.layer_specific;
    c.aud_status = 0xFF;
    c.rssi = 0;
    if (c.notif_mask & 2) {
      wr1(0xD7, 0x20);
      wrote = TRUE;
    }
    if (c.notif_mask & 1) {
      bta_sys_start_timer(&c.notf_tmr, BTA_FMTX_NOTF_TOUT_EVT,
                          (INT32)p_bta_fmtx_cfg->notif_period_ms);
    } else if (c.notif_mask & 2) {
      set_mask(0x0010, TRUE);
      return;
    }
  } else if (c.notif_mask & 1) {
    bta_sys_start_timer(&c.notf_tmr, BTA_FMTX_NOTF_TOUT_EVT,
                        (INT32)p_bta_fmtx_cfg->notif_period_ms);
  }
  // After a read-out the reads' completion ends the transaction, so the
  // report carries what they read.
  if (!wrote && p) bta_fmtx_post_msg(BTA_FMTX_INT_CMPL_EVT, nullptr);
}

void bta_fmtx_intf_notif(tBTA_FMTX_MSG*) {
  tBTA_FMTX_CB& c = cb();
  c.pending = 6;
  set_mask(0x0020, FALSE);
  wr2(I2C_FMTX_SCAN_START, c.cur_freq);
  wr2(I2C_FMTX_SCAN_END, c.cur_freq);
}

void bta_fmtx_read_rssi(tBTA_FMTX_MSG*) {
  tBTA_FMTX_CB& c = cb();
  if ((c.pending & 0x0F) == 6) {
    rd(I2C_FMTX_SCAN_START, 1);
    if (c.notif_mask & 2) rd(0xD7, 2);
    bta_fmtx_get_intf(nullptr);
    return;
  }
  APPL_TRACE_DEBUG("#### bta_fmtx_read_rssi, switch to RX context while scanning");
  wr1(I2C_FM_REG_PAGE_CXT, 0);
  rd(I2C_FMTX_REG_PRESET_STA, 242);
  if (c.notif_mask == 2) set_mask(0x0010, TRUE);
  mark_done();
}

void bta_fmtx_sch_chnl(tBTA_FMTX_MSG* p) {
  tBTA_FMTX_CB& c = cb();
  c.pending = 7;
  if (p->hdr.event == BTA_FMTX_API_BCHNL_EVT) {
    if (c.sch_active) {
      APPL_TRACE_ERROR("Best Channel Search Active, Second Attempt Failed.");
      c.status = BTA_FMTX_BUSY;
      // This answer must not end the search that runs.
      tBTA_FMTX_EVENT_INFO info;
      memset(&info, 0, sizeof(info));
      info.status = BTA_FMTX_BUSY;
      report(BTA_FMTX_BCHNL_EVT, &info);
      c.status = 0;
      c.pending = 0xFF;
      bta_fmtx_post_msg(BTA_FMTX_INT_CMPL_EVT, nullptr);
      return;
    }
    free_list();
    UINT8 count = (UINT8)p->hdr.layer_specific;
    UINT8 opt = (UINT8)(p->hdr.layer_specific >> 8);
    if (count == 0 || !(c.p_bchnl = (tBTA_FMTX_CHNL*)GKI_getbuf((UINT16)(count * 4)))) {
      c.status = BTA_FMTX_FAIL;
      c.sch_end = high();  // ends at once
      cmpl_now();
      return;
    }
    memset(c.p_bchnl, 0, count * 4);
    c.num_bchnl = count;
    c.sch_start = low();
    c.chunk = opt ? 14 : 242;
  } else if (c.sch_end >= high()) {
    cmpl_now();
    return;
  }
  UINT32 e = c.sch_start + (UINT32)c.chunk * spacing();
  c.sch_end = (UINT16)(e < high() ? e : high());
  c.sch_active = 1;
  if (c.sch_start != c.sch_end) wr1(I2C_FM_REG_PAGE_CXT, 1);
  set_mask(0x0020, FALSE);
  wr2(I2C_FMTX_SCAN_START, c.sch_start);
  wr2(I2C_FMTX_SCAN_END, c.sch_end);
}

void bta_fmtx_scan_timer(tBTA_FMTX_MSG*) {
  bta_sys_start_timer(&cb().scan_tmr, BTA_FMTX_INT_SCAN_EVT, (INT32)p_bta_fmtx_cfg->scan_pause_ms);
}

void bta_fmtx_abort(tBTA_FMTX_MSG*) {
  if (cb().sch_active) cb().sch_end = high();
}

void bta_fmtx_raw_data(tBTA_FMTX_MSG* p) {
  tBTA_FMTX_CB& c = cb();
  c.pending = 10;
  UINT16 len = p->hdr.layer_specific;
  if ((c.rds_mode & 3) != 2) {
    APPL_TRACE_ERROR("update RDS raw data in wrong mode");
    c.status = BTA_FMTX_FAIL;
    cmpl_now();
    return;
  }
  const UINT8* d = p->raw + BTA_FMTX_MSG_SIZE;
  // Each command carries the register and direction bytes too, within
  // HCI's 255 parameter bytes.
  for (UINT16 end = len; end > 0;) {
    UINT16 n = end > 253 ? 253 : end;
    send(I2C_FMTX_REG_RDS_DATA, d + end - n, 0, n);
    end = (UINT16)(end - n);
  }
  set_mask(0x0100, FALSE);
  wr1(I2C_FMTX_REG_RDS_COMIT, 1);
}

namespace {

void write_rds_type(UINT8 v) {
  cb().rds_type = v;
  wr1(I2C_FMTX_REG_RDS_TYPE, v);
}

void rds_cfg_pty(UINT8 pty) {
  write_rds_type((UINT8)((cb().rds_type & 0x83) | ((pty & 0x1F) << 2)));
}

void rds_cfg_pi(UINT16 pi) {
  wr2(I2C_FMTX_REG_PI_SET, pi);
}

// The PS fields of the set-up block (also the PS update).
void rds_cfg_ps(const tBTA_FMTX_RDS_PARAMS* ps) {
  tBTA_FMTX_CB& c = cb();
  write_rds_type((UINT8)((c.rds_type & 0xFC) | (ps->ps_type != 0)));
  wr1(I2C_FMTX_REG_SCRL_RATE, ps->scroll_rate);
  c.rds_mode = (UINT8)((c.rds_mode & 0xC3) | ((ps->disp_mode & 0x0F) << 2));
  wr1(I2C_FMTX_REG_DISP_MODE, ps->disp_mode);
  wr1(I2C_FMTX_REG_RDS_MODE, c.rds_mode);
  wr1(I2C_FMTX_REG_DISP_SIZE, ps->disp_size);
  UINT8 n = ps->ps_len > sizeof(ps->ps) ? (UINT8)sizeof(ps->ps) : ps->ps_len;
  if (n) wr_mb(I2C_FMTX_REG_RDS_DATA, n, ps->ps);
}

void rds_cfg_rt(const UINT8* u) {
  UINT8 n = u[BTA_FMTX_RT_LEN] > BTA_FMTX_RT_LEN ? BTA_FMTX_RT_LEN : u[BTA_FMTX_RT_LEN];
  if (!n) {
    wr1(I2C_FMTX_REG_RDS_COMIT, 2);
    return;
  }
  write_rds_type((UINT8)((cb().rds_type & 0xFC) | 2 | (u[BTA_FMTX_RT_LEN + 1] != 0)));
  wr1(I2C_FMTX_REG_TOGL_AB, 1);
  wr_mb(I2C_FMTX_REG_RDS_DATA, n, u);
}

void rds_cfg_af(const UINT8* u) {
  UINT16 f = (UINT16)(u[0] | (u[1] << 8));
  if (f < low() || f > high()) return;
  write_rds_type((UINT8)(cb().rds_type & 0xFC));
  wr1(I2C_FMTX_REG_AF, (UINT8)((f - low() + 10) / 10));
}

}  // namespace

void bta_fmtx_rds_init(tBTA_FMTX_MSG* p) {
  tBTA_FMTX_CB& c = cb();
  const tBTA_FMTX_API_RDS_INIT& r = p->rds_init;
  UINT8 mode = (UINT8)r.hdr.layer_specific;
  c.pending = (UINT8)(((mode & 7) << 4) | 8);
  c.rds_mode = (UINT8)((c.rds_mode & 0xFC) | (mode & 3));
  UINT8 commit = 1;
  if (mode == BTA_FMTX_RDS_ENCODER) {
    if (r.has_params) {
      rds_cfg_pi((UINT16)(r.params.pi[0] | (r.params.pi[1] << 8)));
      rds_cfg_pty(r.params.pty);
      rds_cfg_ps(&r.params);
    } else {
      rds_cfg_pi(p_bta_fmtx_cfg->rds_pi);
      rds_cfg_pty(p_bta_fmtx_cfg->rds_pty);
    }
  } else if (mode == BTA_FMTX_RDS_OFF) {
    commit = 2;
  } else if (mode != BTA_FMTX_RDS_RAW) {
    APPL_TRACE_ERROR("Unknown RDS mode is being requested");
    mark_done();
  }
  bta_fmtx_co_rds_init(mode);
  wr1(I2C_FMTX_REG_RDS_MODE, c.rds_mode);
  set_mask(0x0100, FALSE);
  wr1(I2C_FMTX_REG_RDS_COMIT, commit);
}

void bta_fmtx_rds_upd(tBTA_FMTX_MSG* p) {
  tBTA_FMTX_CB& c = cb();
  UINT8 type = (UINT8)p->rds_upd.hdr.layer_specific;
  const UINT8* u = p->rds_upd.upd;
  if ((c.rds_mode & 3) != BTA_FMTX_RDS_ENCODER || type > BTA_FMTX_RDST_PTY) {
    c.status = BTA_FMTX_FAIL;
    c.pending = (UINT8)(((type & 7) << 4) | 9);
    cmpl_now();
    return;
  }
  c.pending = (UINT8)((type << 4) | 9);
  switch (type) {
    case BTA_FMTX_RDST_RT:
      rds_cfg_rt(u);
      break;
    case BTA_FMTX_RDST_PS: {
      tBTA_FMTX_RDS_PARAMS ps;
      memset(&ps, 0, sizeof(ps));
      memcpy(&ps, u, 21);
      rds_cfg_ps(&ps);
      break;
    }
    case BTA_FMTX_RDST_AF:
      rds_cfg_af(u);
      break;
    case BTA_FMTX_RDST_PI:
      rds_cfg_pi((UINT16)(u[0] | (u[1] << 8)));
      break;
    case BTA_FMTX_RDST_RPTOR:
      wr1(I2C_FMTX_REG_RDS_RPTR, u[0]);
      break;
    case BTA_FMTX_RDST_PTY:
      rds_cfg_pty(u[0]);
      break;
  }
  wr1(I2C_FMTX_REG_RDS_COMIT, 1);
  mark_done();
}

void bta_fmtx_chirp(tBTA_FMTX_MSG* p) {
  const tBTA_FMTX_API_CHIRP& r = p->chirp;
  UINT8 mode = (UINT8)r.hdr.layer_specific;
  UINT8 ctl = 0;
  cb().pending = 11;
  if (r.has_params) {
    for (int i = 0; i < BTA_FMTX_CHIRP_PRMS; i++)
      wr2((UINT8)(I2C_FMTX_REG_CHIRP_PRM + 2 * i), r.params[i]);
    ctl |= 0x04;
  }
  if (mode == 2) wr1(I2C_FMTX_REG_AUD_DETECT, 0x20);
  wr1(I2C_FMTX_REG_CHIRP_CTRL, (UINT8)(ctl | mode));
  mark_done();
}

// Audio detected: read its status out and listen again.
void bta_fmtx_aud_detect(tBTA_FMTX_MSG*) {
  cb().pending = 6;
  rd(I2C_FMTX_REG_AUD_DETECT, 2);
  set_mask(0x0010, TRUE);
}
