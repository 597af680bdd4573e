// FM chip register access: one vendor command per register access, one in
// flight at a time, answers matched against the command in flight.
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_int.h"
#include "btm_api.h"

namespace {

// Queue indices run in a ring; head, next and tail advance only through this step.
UINT8 q_next(UINT8 i) {
  return (UINT8)((i + 1) % BTA_FM_VCMD_Q_SIZE);
}

// Ends the operation in progress: drops what is queued and marks it done
// with status 9 (or the worse one already set).
void error_rule(UINT8 is_write, UINT8 status, UINT8 reg, UINT8 reg_in_flight) {
  // Pulling both indices back to head empties the queue, including the command in flight. An
  // answer still owed to that command then matches nothing.
  bta_fm_cb.vcmd_tail = bta_fm_cb.vcmd_head;
  bta_fm_cb.vcmd_next = bta_fm_cb.vcmd_head;
  if (bta_fm_cb.status < 9) bta_fm_cb.status = 9;
  // The answers that would have cleared these bits were just dropped, and with the bits left set
  // interrupts would stay ignored.
  bta_fm_cb.int_ctrl &= (UINT8) ~(BTA_FM_INT_DISCARD_FLAG | BTA_FM_INT_MASK_CHANGE);
  bta_fm_cb.pending_evt |= BTA_FM_PENDING_DONE;
  APPL_TRACE_ERROR("is_write ? [%d] status = [0x%02x] i2c = [0x%02x] (vs [0x%02x])", is_write,
                   status, reg, reg_in_flight);
}

// A command that cannot be queued or sent: the operation ends with the
// error rule, the rest of the action's commands are refused, and the
// completion runs from the mailbox rather than inside the action.
void fail_now(UINT8 is_write, UINT8 reg) {
  error_rule(is_write, BTM_NO_RESOURCES, reg, reg);
  // enqueue refuses further commands while this is set, so the rest of the current action cannot
  // start a half-finished sequence. bta_fm_vsc_cmpl or bta_fm_vcmd_reset lifts it.
  bta_fm_cb.vcmd_fail = TRUE;
  bta_fm_post_msg(BTA_FM_VSC_CMPL_EVT, nullptr);
}

// Sends the entry at vcmd_next; a command that cannot go out ends the
// operation at once instead of waiting for an answer that never comes.
void send_next(void) {
  tBTA_FM_VCMD* e = &bta_fm_cb.vcmd_q[bta_fm_cb.vcmd_next];
  // next moves ahead of head, which marks the entry as in flight; head follows only when the
  // answer arrives.
  bta_fm_cb.vcmd_next = q_next(bta_fm_cb.vcmd_next);
  UINT8 is_read = e->ctrl & BTA_FM_VCMD_READ;
  UINT8 len = BTA_FM_VCMD_LEN(e->ctrl);
  const UINT8* data = e->data;
  // The blend parameters are taken from the control block at the moment of sending, so later
  // changes to them still reach a queued command. The queued data byte is only a placeholder.
  if (e->reg == I2C_FM_REG_BLEND_MUTE) {
    data = bta_fm_cb.blnd_mute_params;
    len = sizeof(bta_fm_cb.blnd_mute_params);
  }
  if (!bta_fm_snd_vendor_cmd(e->reg, data, is_read, len)) fail_now(!is_read, e->reg);
}

BOOLEAN enqueue(UINT8 reg, const UINT8* data, UINT8 len, UINT8 ctrl) {
  // Idle means nothing in flight, not an empty queue. Entries may still be waiting, and send_next
  // takes the oldest of them, so the order of commands is kept.
  BOOLEAN idle = bta_fm_vcmd_no_pending();
  if (bta_fm_cb.vcmd_fail) return FALSE;
  // One slot stays unused, because a full ring with head equal to tail would look empty.
  if (bta_fm_vcmd_count() >= BTA_FM_VCMD_Q_SIZE - 1) {
    APPL_TRACE_ERROR("bta_fm_vcmd_enq: queue full, reg 0x%02x", reg);
    fail_now(!(ctrl & BTA_FM_VCMD_READ), reg);
    return FALSE;
  }
  tBTA_FM_VCMD* e = &bta_fm_cb.vcmd_q[bta_fm_cb.vcmd_tail];
  memset(e->data, 0, sizeof(e->data));
  // The caller must keep len within the entry's data array; the longest use here is the 4-byte
  // search boundary.
  memcpy(e->data, data, len);
  e->reg = reg;
  e->ctrl = ctrl;
  bta_fm_cb.vcmd_tail = q_next(bta_fm_cb.vcmd_tail);
  if (reg == I2C_FM_REG_BLEND_MUTE)
    APPL_TRACE_DEBUG("bta_fm_vnd_cmd_write calls I2C_FM_REG_BLEND_MUTE, OK");
  if (idle) send_next();
  return TRUE;
}

// The upper nibble of the control byte holds the data length and the lower one the flags, so 0x20
// stands for two bytes.
UINT8 write_ctrl(UINT8 base, UINT8 flags) {
  return flags ? (UINT8)((base & 0x70) | flags) : base;
}

}  // namespace

void bta_fm_vcmd_reset(void) {
  bta_fm_cb.vcmd_tail = bta_fm_cb.vcmd_head = bta_fm_cb.vcmd_next = 0;
  bta_fm_cb.vcmd_fail = FALSE;
}

// Entries from head to next are in flight and those from next to tail are waiting. With head 2,
// next 3 and tail 5, three commands are outstanding, one of them sent.
BOOLEAN bta_fm_vcmd_empty(void) {
  return bta_fm_cb.vcmd_head == bta_fm_cb.vcmd_tail;
}

BOOLEAN bta_fm_vcmd_no_pending(void) {
  return bta_fm_cb.vcmd_head == bta_fm_cb.vcmd_next;
}

UINT8 bta_fm_vcmd_pending(void) {
  // Zero is also a real register number, so a caller that must tell the two apart has to ask
  // bta_fm_vcmd_no_pending as well.
  return bta_fm_vcmd_no_pending() ? 0 : bta_fm_cb.vcmd_q[bta_fm_cb.vcmd_head].reg;
}

UINT8 bta_fm_vcmd_count(void) {
  // The added queue size keeps the difference positive after tail has wrapped. In a ring of 16,
  // tail 1 and head 14 give 3.
  return (UINT8)((bta_fm_cb.vcmd_tail + BTA_FM_VCMD_Q_SIZE - bta_fm_cb.vcmd_head) %
                 BTA_FM_VCMD_Q_SIZE);
}

BOOLEAN bta_fm_vnd_cmd_read(UINT8 reg, UINT8 flags, UINT8 len) {
  // A read sends one data byte, the number of bytes wanted, so its length nibble is 1 whatever len
  // is.
  UINT8 ctrl = (flags & BTA_FM_VCMD_CHECK) ? 0x11 : 0x19;
  ctrl |= flags & BTA_FM_VCMD_LAST;
  return enqueue(reg, &len, 1, ctrl);
}

BOOLEAN bta_fm_vnd_cmd_write_1b(UINT8 reg, UINT8 value, UINT8 flags) {
  return enqueue(reg, &value, 1, write_ctrl(0x10, flags));
}

BOOLEAN bta_fm_vnd_cmd_write_2b(UINT8 reg, UINT16 value, UINT8 flags) {
  // Low byte first: frequency 23500, or 0x5BCC, goes out as CC 5B.
  UINT8 d[2] = {(UINT8)value, (UINT8)(value >> 8)};
  return enqueue(reg, d, 2, write_ctrl(0x20, flags));
}

BOOLEAN bta_fm_write_search_boundary(UINT16 high, UINT16 low, UINT8 flags) {
  UINT8 d[4] = {(UINT8)high, (UINT8)(high >> 8), (UINT8)low, (UINT8)(low >> 8)};
  return enqueue(I2C_FM_SEARCH_BOUNDARY, d, 4, write_ctrl(0x40, flags));
}

void bta_fm_set_mask(UINT16 mask, UINT8 flags, UINT16 tmr_evt, INT32 timeout_ms) {
  // The flag register is read before the new mask is written, and this bit makes
  // bta_fm_check_intp_evt throw that first result away. Otherwise flags left from the previous
  // operation would count as events of the new one.
  bta_fm_cb.int_ctrl |= BTA_FM_INT_DISCARD_FLAG;
  bta_fm_vnd_cmd_read(I2C_FM_REG_FM_RDS_FLAG, 0, 2);
  // The check flag is needed here, since only a checked answer to this register lets interrupts
  // through again.
  bta_fm_vnd_cmd_write_2b(I2C_FM_REG_FM_RDS_MSK, mask, (UINT8)(flags | BTA_FM_VCMD_CHECK));
  // The timer guards operations that wait for an interrupt; a caller that passes flags gets none.
  if (flags == 0) bta_sys_start_timer(&bta_fm_cb.tmr, tmr_evt, timeout_ms);
}

BOOLEAN bta_fm_snd_vendor_cmd(UINT8 reg, const UINT8* data, UINT8 is_read, UINT8 len) {
  UINT8* p = (UINT8*)GKI_getbuf((UINT16)(len + 4));
  if (!p) return FALSE;
  // The payload is the register, a direction byte of 1 for read or 0 for write, and then the data.
  p[0] = reg;
  p[1] = is_read ? 1 : 0;
  memcpy(p + 2, data, len);
  tBTM_STATUS st =
      BTM_VendorSpecificCommand(BTA_FM_VSC_OPCODE, (UINT8)(len + 2), p, bta_fm_i2c_cback);
  GKI_freebuf(p);
  // A FALSE result makes send_next end the operation, since no answer can be expected.
  return st == BTM_CMD_STARTED || st == BTM_SUCCESS;
}

void bta_fm_post_msg(UINT16 event, const BT_HDR* p_copy) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf(BTA_FM_MSG_SIZE);
  if (!p) return;
  memset(p, 0, BTA_FM_MSG_SIZE);
  if (p_copy) {
    // Copies a whole message slot, so p_copy must point to BTA_FM_MSG_SIZE readable bytes and not
    // to a bare header. The event in the copy is then overwritten by the argument.
    memcpy(p, p_copy, BTA_FM_MSG_SIZE);
  }
  p->event = event;
  bta_sys_sendmsg(p);
}

void bta_fm_i2c_cback(tBTM_VSC_CMPL* p) {
  UINT16 n = p->param_len;
  BT_HDR* m = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + 4 + n));
  // The answer is copied into a message and handled from the mailbox instead of inside the stack's
  // callback. Opcode and length take the four bytes before the parameters, and bta_fm_proc_vsc
  // relies on that layout.
  if (!m) return;
  memset(m, 0, BT_HDR_SIZE);
  m->event = BTA_FM_VSC_EVT;
  UINT8* d = (UINT8*)(m + 1);
  UINT16_TO_STREAM(d, p->opcode);
  UINT16_TO_STREAM(d, n);
  if (n) memcpy(d, p->p_param_buf, n);
  bta_sys_sendmsg(m);
}

void bta_fm_rcv_intrp_cback(UINT8 len, UINT8* p) {
  // Only events starting with 8 are meant for FM. While a mask change is under way they are
  // ignored too, as they may belong to the old mask.
  if (len < 1 || p[0] != 8 || (bta_fm_cb.int_ctrl & BTA_FM_INT_MASK_CHANGE)) return;
  bta_fm_post_msg(BTA_FM_VSE_EVT, nullptr);
}

void bta_fm_proc_vsc(BT_HDR* p_msg) {
  const UINT8* d = (const UINT8*)(p_msg + 1);
  UINT16 param_len = (UINT16)(d[2] | (d[3] << 8));
  const UINT8* a = d + 4;
  // The parameters are status, register, a direction echo of 0 for write or 1 for read, and then
  // the data. An answer without any parameters is treated as a timeout.
  UINT8 status = param_len >= 1 ? a[0] : BTA_FM_I2C_TIMEOUT;
  UINT8 reg = param_len >= 2 ? a[1] : 0;
  UINT8 echo = param_len >= 3 ? a[2] : 0;
  UINT8 in_flight = bta_fm_vcmd_pending();
  BT_HDR cmpl = {BTA_FM_VSC_CMPL_EVT, 0, 0, 0};

  if (status == BTA_FM_I2C_TIMEOUT) {
    APPL_TRACE_ERROR("bta_fm_proc_vsc() HCI command timeout");
    error_rule(echo == 0, status, 0, in_flight);
    bta_fm_sm_execute(&cmpl);
    return;
  }
  // The empty-queue test has to stand beside the register comparison, because register 0 equals
  // what bta_fm_vcmd_pending returns for none.
  if (bta_fm_vcmd_no_pending() || reg != in_flight || param_len < 3) {
    APPL_TRACE_ERROR("bta_fm_proc_vsc() Not matching i2c callback");
    error_rule(echo == 0, BTA_FM_I2C_TIMEOUT, 0, in_flight);
    bta_fm_sm_execute(&cmpl);
    return;
  }
  // The control byte is saved before head moves on. A command queued while this answer is
  // processed then finds nothing in flight and can go out at once.
  UINT8 ctrl = bta_fm_cb.vcmd_q[bta_fm_cb.vcmd_head].ctrl;
  bta_fm_cb.vcmd_head = q_next(bta_fm_cb.vcmd_head);
  BOOLEAN is_read = ctrl & BTA_FM_VCMD_READ;
  BOOLEAN failed = FALSE;
  if (status != 0) {
    failed = TRUE;
  } else if (!(ctrl & BTA_FM_VCMD_CHECK)) {
    APPL_TRACE_DEBUG("bta_fm_proc_vsc:: got async call back");
  } else if (!is_read) {
    // A write is confirmed by echo 0. For the interrupt mask this confirmation means the new mask
    // is active, so interrupts count from here on.
    if (echo != 0)
      failed = TRUE;
    else if (reg == I2C_FM_REG_FM_RDS_MSK)
      bta_fm_cb.int_ctrl &= (UINT8)~BTA_FM_INT_MASK_CHANGE;
  } else if (echo != 1) {
    failed = TRUE;
  } else {
    bta_fm_check_reg_param(reg, a, param_len);
  }
  // A refused search method is tolerated, so the remaining set-up commands still go out; the
  // last-command test below applies to it as well.
  if (failed && reg != I2C_FM_SEARCH_METHOD) {
    error_rule(echo == 0, status, reg, in_flight);
  } else if (ctrl & BTA_FM_VCMD_LAST) {
    bta_fm_cb.pending_evt |= BTA_FM_PENDING_DONE;
  }
  // Runs after each answer, good or bad, because this step is what sends the next queued command.
  bta_fm_sm_execute(&cmpl);
}

void bta_fm_vsc_cmpl(void) {
  bta_fm_cb.vcmd_fail = FALSE;
  if (bta_fm_vcmd_empty()) {
    // The idle value is excluded explicitly, so an answer arriving with no operation pending does
    // not post a completion.
    if ((bta_fm_cb.pending_evt & BTA_FM_PENDING_DONE) &&
        bta_fm_cb.pending_evt != BTA_FM_PENDING_NONE) {
      bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, nullptr);
    } else if (bta_fm_cb.pending_evt == 0) {
      // With pending_evt 0 the queue has drained during start-up, and the sequence resumes after a
      // 50 ms wait.
      APPL_TRACE_DEBUG("bta_fm_vsc_cmpl : I2C_FM_REG_RDS_SYS event.");
      GKI_delay(50);
      bta_fm_init_delay();
    }
    return;
  }
  // If processing the answer already sent a command, that one must be answered first.
  if (bta_fm_vcmd_no_pending()) {
    if (bta_fm_cb.vcmd_q[bta_fm_cb.vcmd_next].reg == I2C_FM_REG_BLEND_MUTE)
      APPL_TRACE_DEBUG("bta_fm_vsc_cmpl calls I2C_FM_REG_BLEND_MUTE, OK ");
    send_next();
  }
}

void bta_fm_proc_vse(void) {
  bta_sys_stop_timer(&bta_fm_cb.tmr);
  // The event itself carries no details. The answer to this read reaches bta_fm_check_intp_evt,
  // which decides what happened.
  bta_fm_vnd_cmd_read(I2C_FM_REG_FM_RDS_FLAG, 0, 2);
}

UINT16 bta_fm_check_reg_param(UINT8 reg, const UINT8* a, UINT16 param_len) {
  const UINT8* data = a + 3;
  // Counts the data bytes after the three leading ones. The register cases test it before reading,
  // so a short answer leaves the stored value as it was.
  UINT16 n = param_len > 3 ? (UINT16)(param_len - 3) : 0;
  UINT16 evt = 0;
  switch (reg) {
    case I2C_FM_REG_FM_FREQ:
      if (n >= 2) bta_fm_cb.cur_freq = (UINT16)(data[0] | (data[1] << 8));
      break;
    case I2C_FM_REG_RSSI:
      // Turns a 7-bit signed level into its magnitude, so that a smaller number is a stronger
      // signal: 0x21 becomes 95.
      if (n >= 1) bta_fm_cb.rssi = (UINT8)(128 - (data[0] & 0x7F));
      break;
    case I2C_FM_REG_FM_RDS_FLAG:
      if (n >= 2) bta_fm_check_intp_evt((UINT16)(data[0] | (data[1] << 8)), &evt);
      break;
    case I2C_FM_REG_PCM_ROUTE:
      if (n >= 1) bta_fm_cb.pcm_reg = data[0];
      break;
    case I2C_FM_REG_RDS_DATA: {
      if (bta_fm_cb.pending_evt == 3 || bta_fm_cb.pending_evt == 8) break;
      UINT16 rds_len = 0;
      if (param_len > 5) {
        UINT16 off = 0;
        // Counts whole 3-byte tuples up to the filler tuple 7C FF FF. With 11 data bytes and no
        // filler, rds_len is 9 and the last two bytes are left out.
        while (off + 5 < param_len && off + 2 < n) {
          if (data[off] == 0x7C && data[off + 1] == 0xFF && data[off + 2] == 0xFF) break;
          off = (UINT16)(off + 3);
        }
        rds_len = off;
      }
      for (UINT16 i = 0; i < rds_len; i++) APPL_TRACE_DEBUG("[0x%02x] ", data[i]);
      if (bta_fm_cb.live_flags & BTA_FM_LIVE_AF) {
        if (bta_fm_af_ber_jump(data, rds_len)) {
          // The timer is not restarted while it runs, so the 60 seconds count from the first bad
          // read. One good read stops it.
          if (!bta_fm_cb.af_cb.ber_tmr.in_use) {
            APPL_TRACE_DEBUG("start BER timer");
            bta_sys_start_timer(&bta_fm_cb.af_cb.ber_tmr, BTA_FM_INT_AF_JUMP_EVT, 60000);
          }
        } else {
          bta_sys_stop_timer(&bta_fm_cb.af_cb.ber_tmr);
        }
      }
      bta_fm_co_rds_data(data, rds_len);
      break;
    }
    case I2C_FM_REG_AF_FAILURE:
      // A non-zero byte gives its upper nibble, so 0x30 becomes 3; zero is stored as 0xFF to keep
      // it apart from a nibble of 0.
      if (n >= 1) bta_fm_cb.af_cb.af_fail = data[0] ? (UINT8)(data[0] >> 4) : 0xFF;
      break;
    case I2C_FM_REG_SNR:
      if (n >= 1) bta_fm_cb.snr = (INT8)data[0];
      break;
    case I2C_FM_REG_VOLUME_CTRL:
      if (n >= 2) bta_fm_cb.volume = (UINT16)(data[0] | (data[1] << 8));
      break;
    case I2C_FM_SEARCH_METHOD:
      if (n >= 1) bta_fm_cb.sch_method = data[0];
      break;
    case I2C_FM_REG_PRESET_STA:
      // One register serves two purposes: a station list during a search, and otherwise samples
      // for the noise floor.
      if ((bta_fm_cb.pending_evt & 0x7F) == BTA_FM_SEARCH_EVT) {
        bta_fm_decode_station(data, n);
      } else {
        UINT16 k = 0;
        while (k < n && k < 200 && data[k]) k++;
        // Counting stops at the first zero byte or at 200. With fewer than 50 samples the old
        // noise floor and threshold stay in force.
        if (k >= 50) {
          bta_fm_cb.nfloor = bta_fm_start_nfe(data, k);
          bta_fm_cb.rssi_thresh = (UINT8)(bta_fm_cb.nfloor - (bta_fm_cb.aud_mode == 1 ? 19 : 10));
        }
      }
      break;
    default:
      APPL_TRACE_DEBUG("no checking for i2c [0x%02x]", reg);
      break;
  }
  return evt;
}

UINT8 bta_fm_check_intp_evt(UINT16 flags, UINT16* p_evt) {
  // Updated ahead of the discard test, so even flags that are thrown away refresh the reported
  // audio mode.
  bta_fm_cb.aud_mode_rpt = ((flags & BTA_FM_FLAG_STEREO) || bta_fm_cb.aud_mode == 1) ? 1 : 2;
  if (bta_fm_cb.int_ctrl & (BTA_FM_INT_DISCARD_FLAG | BTA_FM_INT_MASK_CHANGE)) {
    // Only the discard bit is spent here; the mask-change bit stays until the mask write is
    // answered. On this path *p_evt is not written, so the caller has to preset it.
    bta_fm_cb.int_ctrl &= (UINT8)~BTA_FM_INT_DISCARD_FLAG;
    return bta_fm_cb.status;
  }
  UINT16 evt = 0;
  if (flags & BTA_FM_FLAG_AUD_PAUSE) {
    evt = BTA_FM_AUD_PAUSE_EVT;
    bta_fm_post_msg(evt, nullptr);
  }
  if (flags & (BTA_FM_FLAG_STATION | BTA_FM_FLAG_BAND_END)) {
    bta_fm_cb.int_ctrl &= (UINT8)~BTA_FM_INT_TUNE_RUNNING;
    // If both flags are set, the band end wins and the stop counts as a failure.
    if (flags & BTA_FM_FLAG_BAND_END) {
      bta_fm_cb.status = 2;
    } else {
      bta_fm_cb.live_flags |= BTA_FM_LIVE_TUNED;
      // A stop in an RDS search is not a result yet; this event leads to the check for the wanted
      // RDS data first.
      if (bta_fm_cb.rds_sch == 1 && bta_fm_cb.pending_evt == 17) evt = BTA_FM_RDS_SCAN_EVT;
    }
    // This may replace a pause event, but that one has already been posted; p_evt returns only the
    // later of the two.
    if (evt != BTA_FM_RDS_SCAN_EVT) evt = BTA_FM_INTRP_EVT;
    bta_fm_post_msg(evt, nullptr);
  } else if (flags & BTA_FM_FLAG_BB_MATCH) {
    APPL_TRACE_DEBUG("B-Block match when RDS Search in progress");
    evt = BTA_FM_INTRP_EVT;
    bta_fm_post_msg(evt, nullptr);
  } else if (flags & BTA_FM_FLAG_WLINE) {
    // The same waterline flag means a met condition during an RDS search, and ordinary data to
    // read when tuned with RDS on.
    if (bta_fm_cb.rds_sch == 1) {
      APPL_TRACE_DEBUG("Waterline meet when RDS Search in progress");
      evt = BTA_FM_INTRP_EVT;
      bta_fm_post_msg(evt, nullptr);
    } else if ((bta_fm_cb.live_flags & BTA_FM_LIVE_TUNED) && (bta_fm_cb.rds_mode & 0x01)) {
      APPL_TRACE_DEBUG("detect WLINE interrupt, read RDS now ");
      evt = BTA_FM_RDS_READ_TOUT_EVT;
      bta_fm_post_msg(evt, nullptr);
    }
  }
  if (p_evt) *p_evt = evt;
  return bta_fm_cb.status;
}

const char* bta_fm_dbg_reg_code(UINT8 reg) {
  static const struct {
    UINT8 reg;
    const char* name;
  } names[] = {
      {0x00, "I2C_FM_REG_RDS_SYS (0x00)"},      {0x01, "I2C_FM_REG_FM_CTRL (0x01)"},
      {0x02, "I2C_FM_REG_RDS_CTL0 (0x02)"},     {0x04, "I2C_FM_REG_AUD_PAUS (0x04)"},
      {0x05, "I2C_FM_REG_AUD_CTL0 (0x05)"},     {0x06, "I2C_FM_REG_AUD_CTL1 (0x06)"},
      {0x07, "I2C_FM_REG_SCH_CTL0 (0x07)"},     {0x08, "I2C_FM_SEARCH_SNR (0x08)"},
      {0x09, "I2C_FM_REG_SCH_TUNE (0x09)"},     {0x0A, "I2C_FM_REG_FM_FREQ (0x0a)"},
      {0x0B, "I2C_FM_REG_FM_FREQ1 (0x0b)"},     {0x0C, "I2C_FM_REG_AF_FREQ0 (0x0c)"},
      {0x0D, "I2C_FM_REG_AF_FREQ1 (0x0d)"},     {0x0E, "I2C_FM_REG_CARRIER (0x0e)"},
      {0x0F, "I2C_FM_REG_RSSI (0x0f)"},         {0x10, "I2C_FM_REG_FM_RDS_MSK (0x10)"},
      {0x11, "I2C_FM_REG_FM_RDS_MSK1 (0x11)"},  {0x12, "I2C_FM_REG_FM_RDS_FLAG (0x12)"},
      {0x13, "I2C_FM_REG_FM_RDS_FLAG1 (0x13)"}, {0x14, "I2C_FM_REG_RDS_WLINE (0x14)"},
      {0x16, "I2C_FM_REG_BB_MAC0 (0x16)"},      {0x17, "I2C_FM_REG_BB_MAC1 (0x17)"},
      {0x18, "I2C_FM_REG_BB_MSK0 (0x18)"},      {0x19, "I2C_FM_REG_BB_MSK1 (0x19)"},
      {0x1A, "I2C_FM_REG_PI_MAC0 (0x1a)"},      {0x1B, "I2C_FM_REG_PI_MAC1 (0x1b)"},
      {0x1C, "I2C_FM_REG_PI_MSK0 (0x1c)"},      {0x1D, "I2C_FM_REG_PI_MSK1 (0x1d)"},
      {0x28, "I2C_FM_REG_RCV_ID (0x28)"},       {0x29, "I2C_FM_REG_I2C_CFG (0x29)"},
      {0x4D, "I2C_FM_REG_PCM_ROUTE (0x4d)"},    {0x80, "I2C_FM_REG_RDS_DATA (0x80)"},
      {0x90, "I2C_FM_REG_AF_FAILURE (0x90)"},   {0xDE, "I2C_FM_RES_PRESCAN_QUALITY (0xde)"},
      {0xDF, "I2C_FM_REG_SNR (0xdf)"},          {0xF8, "I2C_FM_REG_VOLUME_CTRL (0xf8)"},
      {0xF9, "I2C_FM_REG_BLEND_MUTE (0xf9)"},   {0xFB, "I2C_FM_SEARCH_BOUNDARY (0xfb)"},
      {0xFC, "I2C_FM_SEARCH_METHOD (0xfc)"},    {0xFE, "I2C_FM_REG_PRESET_MAX (0xfe)"},
      {0xFF, "I2C_FM_REG_PRESET_STA (0xff)"},
  };
  // A plain linear search over static strings; an unlisted register gets the fixed text below, so
  // the result is never null and can go straight into a trace.
  for (const auto& n : names)
    if (n.reg == reg) return n.name;
  return "??? Uknown register ???";
}
