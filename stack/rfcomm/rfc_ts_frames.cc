// RFCOMM frames: the FCS, the builders of every frame this side sends and
// the parsers of received frames and multiplexer commands.
#include <string.h>

#include <array>

#include "rfc_int.h"
#include "trace_gates.h"

namespace {

// Reflected CRC-8, polynomial x^8 + x^2 + x + 1.
constexpr std::array<UINT8, 256> make_crctable() {
  std::array<UINT8, 256> t{};
  for (int i = 0; i < 256; i++) {
    UINT8 c = (UINT8)i;
    for (int b = 0; b < 8; b++) c = (c & 1) ? (UINT8)((c >> 1) ^ 0xE0) : (UINT8)(c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<UINT8, 256> rfc_crctable = make_crctable();
static_assert(rfc_crctable[1] == 0x91 && rfc_crctable[2] == 0xE3 && rfc_crctable[3] == 0x72);

UINT8 cr_bit(const tRFC_MCB* p_mcb, BOOLEAN is_command) {
  return (p_mcb->is_initiator == is_command) ? RFCOMM_CR_MASK : 0;
}

UINT8 dlci_octet(UINT8 dlci) {
  return (UINT8)((dlci << RFCOMM_SHIFT_DLCI) | 0x03);
}

// A control frame (SABM, UA, DM, DISC): address, control, empty length, FCS.
void send_ctrl_frame(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 ctrl) {
  BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (!p_buf) return;
  p_buf->offset = RFCOMM_CTRL_FRAME_OFFSET;
  UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  p[0] = (UINT8)((dlci << RFCOMM_SHIFT_DLCI) | cr_bit(p_mcb, is_command) | RFCOMM_EA);
  p[1] = ctrl;
  p[2] = RFCOMM_EA;
  p[3] = rfc_calc_fcs(3, p);
  p_buf->len = 4;
  rfc_check_send_cmd(p_mcb, p_buf);
}

// Writes the command header in front of len value octets that start at
// RFCOMM_CMD_OFFSET and sends it as a UIH on DLCI 0.
void send_mx_cmd(tRFC_MCB* p_mcb, BT_HDR* p_buf, UINT8 type, BOOLEAN is_command, UINT16 len) {
  UINT8 hdr[3];
  UINT16 n = 0;
  hdr[n++] = (UINT8)(type | (is_command ? RFCOMM_CR_MASK : 0) | RFCOMM_EA);
  if (len <= 127) {
    hdr[n++] = (UINT8)((len << 1) | RFCOMM_EA);
  } else {
    hdr[n++] = (UINT8)((len << 1) & 0xFE);
    hdr[n++] = (UINT8)(len >> 7);
  }
  p_buf->offset -= n;
  memcpy((UINT8*)(p_buf + 1) + p_buf->offset, hdr, n);
  p_buf->len = len + n;
  p_buf->layer_specific = 0;
  rfc_send_buf_uih(p_mcb, 0, p_buf);
}

BT_HDR* get_cmd_buf(void) {
  BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (p_buf) p_buf->offset = RFCOMM_CMD_OFFSET;
  return p_buf;
}

UINT8* cmd_data(BT_HDR* p_buf) {
  return (UINT8*)(p_buf + 1) + p_buf->offset;
}

void parse_error(const char* fmt, int a = 0, int b = 0) {
  RFCOMM_TRACE_ERROR(fmt, a, b);
}

BOOLEAN valid_dlci(UINT8 dlci) {
  return dlci == 0 || (dlci >= 2 && dlci <= RFCOMM_MAX_DLCI);
}

BOOLEAN valid_cmd_dlci(UINT8 octet) {
  UINT8 dlci = octet >> RFCOMM_SHIFT_DLCI;
  return (octet & 0x03) == 0x03 && dlci >= 2 && dlci <= RFCOMM_MAX_DLCI;
}

}  // namespace

UINT8 rfc_calc_fcs(UINT16 len, const UINT8* p) {
  UINT8 fcs = 0xFF;
  while (len--) fcs = rfc_crctable[fcs ^ *p++];
  return (UINT8)(0xFF - fcs);
}

BOOLEAN rfc_check_fcs(UINT16 len, const UINT8* p, UINT8 received_fcs) {
  UINT8 fcs = 0xFF;
  while (len--) fcs = rfc_crctable[fcs ^ *p++];
  return rfc_crctable[fcs ^ received_fcs] == 0xCF;
}

void rfc_send_sabme(tRFC_MCB* p_mcb, UINT8 dlci) {
  send_ctrl_frame(p_mcb, dlci, TRUE, RFCOMM_SABME | RFCOMM_PF);
}

void rfc_send_ua(tRFC_MCB* p_mcb, UINT8 dlci) {
  send_ctrl_frame(p_mcb, dlci, FALSE, RFCOMM_UA | RFCOMM_PF);
}

void rfc_send_dm(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN pf) {
  send_ctrl_frame(p_mcb, dlci, FALSE, pf ? (RFCOMM_DM | RFCOMM_PF) : RFCOMM_DM);
}

void rfc_send_disc(tRFC_MCB* p_mcb, UINT8 dlci) {
  send_ctrl_frame(p_mcb, dlci, TRUE, RFCOMM_DISC | RFCOMM_PF);
}

void rfc_send_credit(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 credit) {
  BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (!p_buf) return;
  p_buf->offset = RFCOMM_CTRL_FRAME_OFFSET;
  UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  p[0] = (UINT8)((dlci << RFCOMM_SHIFT_DLCI) | cr_bit(p_mcb, TRUE) | RFCOMM_EA);
  p[1] = RFCOMM_UIH | RFCOMM_PF;
  p[2] = RFCOMM_EA;
  p[3] = credit;
  p[4] = rfc_calc_fcs(2, p);
  p_buf->len = 5;
  rfc_check_send_cmd(p_mcb, p_buf);
}

void rfc_send_buf_uih(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
  UINT8 credits = (UINT8)(p_buf->layer_specific & 0xFF);
  UINT16 len = p_buf->len;
  UINT8* p_data = (UINT8*)(p_buf + 1) + p_buf->offset;
  UINT8 hdr[5];
  UINT16 n = 0;
  hdr[n++] = (UINT8)((dlci << RFCOMM_SHIFT_DLCI) | cr_bit(p_mcb, TRUE) | RFCOMM_EA);
  BOOLEAN with_credit = dlci != 0 && credits != 0;
  hdr[n++] = with_credit ? (RFCOMM_UIH | RFCOMM_PF) : RFCOMM_UIH;
  if (len <= 127) {
    hdr[n++] = (UINT8)((len << 1) | RFCOMM_EA);
  } else {
    hdr[n++] = (UINT8)((len << 1) & 0xFE);
    hdr[n++] = (UINT8)(len >> 7);
  }
  if (with_credit) hdr[n++] = credits;
  // Headroom for the header and room for the FCS are promised by every
  // sender; a buffer without them is dropped rather than overrun.
  if (p_buf->offset < n || p_buf->offset + len + 1 > GKI_get_buf_size(p_buf) - BT_HDR_SIZE) {
    RFCOMM_TRACE_ERROR("rfc_send_buf_uih no room offset:%d len:%d", p_buf->offset, len);
    GKI_freebuf(p_buf);
    return;
  }
  p_buf->offset -= n;
  memcpy(p_data - n, hdr, n);
  p_data[len] = rfc_calc_fcs(2, p_data - n);
  p_buf->len = len + n + 1;
  p_buf->layer_specific = 0;
  if (dlci == 0) {
    rfc_check_send_cmd(p_mcb, p_buf);
  } else {
    DispRFCOMMFrame(p_buf, FALSE);
    AMP_DataWrite(p_mcb->lcid, p_buf);
  }
}

void rfc_send_pn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl, UINT8 k) {
  BT_HDR* p_buf = get_cmd_buf();
  if (!p_buf) return;
  UINT8* p = cmd_data(p_buf);
  p[0] = dlci & 0x3F;
  p[1] = cl;
  // A response echoes the priority of the command it answers.
  p[2] = is_command ? 0 : rfc_cb.rx_frame.u.pn.priority;
  p[3] = 0;
  p[4] = (UINT8)mtu;
  p[5] = (UINT8)(mtu >> 8);
  p[6] = 0;
  p[7] = k;
  send_mx_cmd(p_mcb, p_buf, RFCOMM_MX_PN, is_command, RFCOMM_PN_LEN);
}

void rfc_send_rpn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, const tPORT_LINE_STATE* p_pars,
                  UINT16 mask) {
  BT_HDR* p_buf = get_cmd_buf();
  if (!p_buf) return;
  UINT8* p = cmd_data(p_buf);
  p[0] = dlci_octet(dlci);
  if (!p_pars) {
    send_mx_cmd(p_mcb, p_buf, RFCOMM_MX_RPN, is_command, RFCOMM_RPN_REQ_LEN);
    return;
  }
  p[1] = p_pars->baud_rate;
  p[2] = (UINT8)((p_pars->byte_size & 0x03) | (p_pars->stop_bits & 1) << 2 |
                 (p_pars->parity & 1) << 3 | (p_pars->parity_type & 0x03) << 4);
  p[3] = p_pars->fc_type;
  p[4] = p_pars->xon_char;
  p[5] = p_pars->xoff_char;
  p[6] = (UINT8)mask;
  p[7] = (UINT8)(mask >> 8);
  send_mx_cmd(p_mcb, p_buf, RFCOMM_MX_RPN, is_command, RFCOMM_RPN_LEN);
}

void rfc_send_msc(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, const tPORT_CTRL* p_pars) {
  BT_HDR* p_buf = get_cmd_buf();
  if (!p_buf) return;
  UINT8* p = cmd_data(p_buf);
  UINT8 s = p_pars->modem_signal;
  p[0] = dlci_octet(dlci);
  p[1] = (UINT8)(MX_MSC_EA | (p_pars->fc ? MX_MSC_FC : 0) |
                 ((s & PORT_DTRDSR_ON) ? MX_MSC_RTC : 0) | ((s & PORT_CTSRTS_ON) ? MX_MSC_RTR : 0) |
                 ((s & PORT_RING_ON) ? MX_MSC_IC : 0) | ((s & PORT_DCD_ON) ? MX_MSC_DV : 0));
  UINT16 len = RFCOMM_MSC_LEN;
  if (p_pars->break_signal) {
    p[2] = (UINT8)((p_pars->break_signal << 4) | 0x03);
    len = RFCOMM_MSC_BREAK_LEN;
  }
  send_mx_cmd(p_mcb, p_buf, RFCOMM_MX_MSC, is_command, len);
}

void rfc_send_rls(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status) {
  BT_HDR* p_buf = get_cmd_buf();
  if (!p_buf) return;
  UINT8* p = cmd_data(p_buf);
  p[0] = dlci_octet(dlci);
  p[1] = status | 0x01;
  send_mx_cmd(p_mcb, p_buf, RFCOMM_MX_RLS, is_command, RFCOMM_RLS_LEN);
}

void rfc_send_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command) {
  BT_HDR* p_buf = get_cmd_buf();
  if (p_buf) send_mx_cmd(p_mcb, p_buf, RFCOMM_MX_FCON, is_command, 0);
}

void rfc_send_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command) {
  BT_HDR* p_buf = get_cmd_buf();
  if (p_buf) send_mx_cmd(p_mcb, p_buf, RFCOMM_MX_FCOFF, is_command, 0);
}

void rfc_send_nsc(tRFC_MCB* p_mcb) {
  BT_HDR* p_buf = get_cmd_buf();
  if (!p_buf) return;
  cmd_data(p_buf)[0] = rfc_cb.last_mx_type;
  send_mx_cmd(p_mcb, p_buf, RFCOMM_MX_NSC, FALSE, RFCOMM_NSC_LEN);
}

void rfc_send_test(tRFC_MCB* p_mcb, BOOLEAN is_command, BT_HDR* p_buf) {
  UINT16 len = p_buf->len;
  // Room for the frame's FCS behind the pattern.
  UINT16 room = GKI_get_buf_size(p_buf) - BT_HDR_SIZE;
  if (p_buf->offset < RFCOMM_TEST_OFFSET) {
    if (RFCOMM_TEST_OFFSET + len + 1 > room) {
      GKI_freebuf(p_buf);
      return;
    }
    UINT8* base = (UINT8*)(p_buf + 1);
    memmove(base + RFCOMM_TEST_OFFSET, base + p_buf->offset, len);
    p_buf->offset = RFCOMM_TEST_OFFSET;
  } else if (p_buf->offset + len + 1 > room) {
    GKI_freebuf(p_buf);
    return;
  }
  send_mx_cmd(p_mcb, p_buf, RFCOMM_MX_TEST, is_command, len);
}

void rfc_check_send_cmd(tRFC_MCB* p_mcb, BT_HDR* p_buf) {
  if (p_buf) GKI_enqueue(&p_mcb->cmd_q, p_buf);
  while (!p_mcb->l2cap_congested) {
    BT_HDR* p = (BT_HDR*)GKI_dequeue(&p_mcb->cmd_q);
    if (!p) break;
    DispRFCOMMFrame(p, FALSE);
    AMP_DataWrite(p_mcb->lcid, p);
  }
}

UINT8 rfc_parse_data(tRFC_MCB* p_mcb, tRFC_RX_FRAME* p_frame, BT_HDR* p_buf) {
  UINT8* p_start = (UINT8*)(p_buf + 1) + p_buf->offset;
  UINT8* p = p_start;
  UINT16 total = p_buf->len;
  if (total <= 2) {
    parse_error("Bad Length1: %d", total);
    return RFC_EVENT_BAD_FRAME;
  }
  UINT8 addr = *p++;
  if (!(addr & RFCOMM_EA)) {
    parse_error("Bad Address(EA must be 1)");
    return RFC_EVENT_BAD_FRAME;
  }
  UINT8 ctrl = *p++;
  p_frame->cr = (addr & RFCOMM_CR_MASK) ? 1 : 0;
  p_frame->dlci = addr >> RFCOMM_SHIFT_DLCI;
  p_frame->pf = (ctrl & RFCOMM_PF) ? 1 : 0;
  p_frame->type = ctrl & ~RFCOMM_PF;
  p_frame->credit = 0;
  UINT16 len;
  UINT8 l0 = *p++;
  if (l0 & RFCOMM_EA) {
    len = l0 >> 1;
  } else {
    if (total < 5) {  // a second length octet and the FCS
      parse_error("Bad Length1: %d", total);
      return RFC_EVENT_BAD_FRAME;
    }
    len = (UINT16)((l0 >> 1) + (*p++ << 7));
  }
  UINT16 hdr = (UINT16)(p - p_start);
  if (total < hdr + 1) {
    parse_error("Bad Length1: %d", total);
    return RFC_EVENT_BAD_FRAME;
  }
  UINT16 remaining = total - hdr - 1;
  UINT8 fcs = p_start[total - 1];
  if (p_mcb->flow == RFC_FLOW_CREDIT && p_frame->type == RFCOMM_UIH && p_frame->dlci != 0 &&
      p_frame->pf && remaining > 0) {
    p_frame->credit = *p++;
    hdr++;
    remaining--;
  }
  if (remaining != len) {
    parse_error("Bad Length2 %d %d", remaining, len);
    return RFC_EVENT_BAD_FRAME;
  }
  BOOLEAN cmd_cr = p_mcb->is_initiator ? (p_frame->cr == 0) : (p_frame->cr == 1);
  BOOLEAN ok_ctrl = len == 0 && valid_dlci(p_frame->dlci) && rfc_check_fcs(3, p_start, fcs);
  UINT8 event = RFC_EVENT_BAD_FRAME;
  switch (p_frame->type) {
    case RFCOMM_SABME:
      if (cmd_cr && p_frame->pf && ok_ctrl)
        event = RFC_EVENT_SABME;
      else
        parse_error("Bad SABME");
      break;
    case RFCOMM_UA:
      if (!cmd_cr && p_frame->pf && ok_ctrl)
        event = RFC_EVENT_UA;
      else
        parse_error("Bad UA");
      break;
    case RFCOMM_DM:
      if (!cmd_cr && ok_ctrl)
        event = RFC_EVENT_DM;
      else
        parse_error("Bad DM");
      break;
    case RFCOMM_DISC:
      if (cmd_cr && p_frame->pf && ok_ctrl)
        event = RFC_EVENT_DISC;
      else
        parse_error("Bad DISC");
      break;
    case RFCOMM_UIH:
      if (!valid_dlci(p_frame->dlci)) {
        parse_error("Bad UIH - invalid DLCI");
        break;
      }
      if (!rfc_check_fcs(2, p_start, fcs)) {
        parse_error("Bad UIH - FCS");
        break;
      }
      if (!cmd_cr) parse_error("Bad UIH - response");
      event = RFC_EVENT_UIH;
      break;
    default:
      break;
  }
  if (event == RFC_EVENT_BAD_FRAME) return event;
  p_buf->offset += hdr;
  p_buf->len = len;
  return event;
}

void rfc_process_mx_message(tRFC_MCB* p_mcb, BT_HDR* p_buf) {
  UINT8* p_start = (UINT8*)(p_buf + 1) + p_buf->offset;
  UINT8* p = p_start;
  UINT16 total = p_buf->len;
  tRFC_RX_FRAME* f = &rfc_cb.rx_frame;
  if (total == 0) {
    parse_error("Illegal MX Frame ea:%d len:%d", 0, 0);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 type_octet = *p++;
  f->ea = type_octet & RFCOMM_EA;
  f->cr = (type_octet & RFCOMM_CR_MASK) ? 1 : 0;
  f->type = type_octet & ~(RFCOMM_CR_MASK | RFCOMM_EA);
  rfc_cb.last_mx_type = type_octet;
  if (!f->ea || total < 2) {
    parse_error("Illegal MX Frame ea:%d len:%d", f->ea, total);
    GKI_freebuf(p_buf);
    return;
  }
  UINT32 length;
  UINT8 l0 = *p++;
  if (l0 & RFCOMM_EA) {
    length = l0 >> 1;
  } else {
    if (total < 3) {
      parse_error("Bad MX frame");
      GKI_freebuf(p_buf);
      return;
    }
    length = (UINT32)(l0 >> 1) + ((UINT32)*p++ << 7);
  }
  UINT32 left = total - (UINT32)(p - p_start);
  if (length != left) {
    parse_error("Bad MX frame");
    GKI_freebuf(p_buf);
    return;
  }
  BOOLEAN is_command = f->cr;
  switch (f->type) {
    case RFCOMM_MX_PN:
      if (length != RFCOMM_PN_LEN) break;
      f->u.pn.dlci = p[0] & 0x3F;
      f->u.pn.frame_type = p[1] & 0x0F;
      f->u.pn.conv_layer = p[1] & 0xF0;
      f->u.pn.priority = p[2] & 0x3F;
      f->u.pn.t1 = p[3];
      f->u.pn.mtu = (UINT16)(p[4] | p[5] << 8);
      f->u.pn.n2 = p[6];
      f->u.pn.k = p[7] & 0x07;
      if (f->u.pn.dlci < 2 || f->u.pn.dlci > RFCOMM_MAX_DLCI || f->u.pn.mtu < RFCOMM_MIN_MTU ||
          f->u.pn.mtu > RFCOMM_MAX_MTU) {
        parse_error("Bad PN frame");
        break;
      }
      f->dlci = f->u.pn.dlci;
      GKI_freebuf(p_buf);
      rfc_process_pn(p_mcb, is_command, f);
      return;
    case RFCOMM_MX_RPN:
      if ((length != RFCOMM_RPN_REQ_LEN && length != RFCOMM_RPN_LEN) || !valid_cmd_dlci(p[0])) {
        parse_error("Bad RPN frame");
        break;
      }
      f->u.rpn.dlci = p[0] >> RFCOMM_SHIFT_DLCI;
      f->u.rpn.is_request = length == RFCOMM_RPN_REQ_LEN;
      if (!f->u.rpn.is_request) {
        f->u.rpn.baud_rate = p[1];
        f->u.rpn.byte_size = p[2] & 0x03;
        f->u.rpn.stop_bits = (p[2] >> 2) & 0x01;
        f->u.rpn.parity = (p[2] >> 3) & 0x01;
        f->u.rpn.parity_type = (p[2] >> 4) & 0x03;
        f->u.rpn.fc_type = p[3] & 0x3F;
        f->u.rpn.xon_char = p[4];
        f->u.rpn.xoff_char = p[5];
        f->u.rpn.param_mask = (UINT16)((p[6] | p[7] << 8) & RFCOMM_RPN_PM_MASK);
      }
      f->dlci = f->u.rpn.dlci;
      GKI_freebuf(p_buf);
      rfc_process_rpn(p_mcb, is_command, f->u.rpn.is_request, f);
      return;
    case RFCOMM_MX_MSC:
      if ((length != RFCOMM_MSC_LEN && length != RFCOMM_MSC_BREAK_LEN) || !valid_cmd_dlci(p[0])) {
        parse_error("Bad MSC frame");
        break;
      }
      f->u.msc.dlci = p[0] >> RFCOMM_SHIFT_DLCI;
      f->u.msc.signals = p[1];
      f->u.msc.break_present = 0;
      f->u.msc.break_duration = 0;
      if (length == RFCOMM_MSC_BREAK_LEN) {
        f->u.msc.break_present = (p[2] & MX_MSC_BREAK_PRESENT) ? 1 : 0;
        f->u.msc.break_duration = p[2] >> 4;
      }
      f->dlci = f->u.msc.dlci;
      GKI_freebuf(p_buf);
      rfc_process_msc(p_mcb, is_command, f);
      return;
    case RFCOMM_MX_RLS:
      if (length != RFCOMM_RLS_LEN || !valid_cmd_dlci(p[0])) {
        parse_error("Bad RLS frame");
        break;
      }
      f->u.rls.dlci = p[0] >> RFCOMM_SHIFT_DLCI;
      f->u.rls.line_status = p[1] & ~0x01;
      f->dlci = f->u.rls.dlci;
      GKI_freebuf(p_buf);
      rfc_process_rls(p_mcb, is_command, f);
      return;
    case RFCOMM_MX_FCON:
    case RFCOMM_MX_FCOFF:
      if (length != 0) break;
      GKI_freebuf(p_buf);
      if (f->type == RFCOMM_MX_FCON)
        rfc_process_fcon(p_mcb, is_command);
      else
        rfc_process_fcoff(p_mcb, is_command);
      return;
    case RFCOMM_MX_TEST:
      if (length == 0) break;
      f->u.test.p_data = p;
      f->u.test.data_len = (UINT16)length;
      if (is_command) {
        p_buf->offset = (UINT16)(p_buf->offset + (p - p_start));
        p_buf->len = (UINT16)length;
        rfc_send_test(p_mcb, FALSE, p_buf);
      } else {
        rfc_process_test_rsp(p_mcb, p_buf);
      }
      return;
    case RFCOMM_MX_NSC:
      if (length != RFCOMM_NSC_LEN || !is_command) break;
      f->u.nsc.ea = p[0] & RFCOMM_EA;
      f->u.nsc.cr = (p[0] & RFCOMM_CR_MASK) ? 1 : 0;
      f->u.nsc.type = p[0] & ~(RFCOMM_CR_MASK | RFCOMM_EA);
      GKI_freebuf(p_buf);
      rfc_process_nsc(p_mcb, f);
      return;
    default:
      break;
  }
  GKI_freebuf(p_buf);
  if (is_command) rfc_send_nsc(p_mcb);
}
