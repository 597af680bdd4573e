// RFCOMM frames: the frame header, the length of user data (never its bytes),
// multiplexer commands of the control channel decoded.
#include <string.h>

#include "trace_int.h"
#include "utl_api.h"

#define RFC_UIH 0xEF
#define RFC_PF 0x10

namespace {
const char* frame_name(UINT8 ctrl) {
  switch (ctrl) {
    case 0x2F:
      return "SABME";
    case 0x63:
      return "UA";
    case 0x0F:
      return "DM";
    case 0x43:
      return "DISC";
    case 0xEF:
      return "UIH";
    default:
      return "????";
  }
}

const char* const rfc_str_baud_rate[] = {"2400",  "4800",  "7200",   "9600",  "19200",
                                         "38400", "57600", "115200", "230400"};
const char* const rfc_str_num_bits[] = {"5 bits", "6 bits", "7 bits", "8 bits"};
const char* const rfc_str_num_stop_bits[] = {"1 stop bit", "1.5 stop bits"};
const char* const rfc_str_parity_type[] = {"odd", "even", "mark", "space"};
const char* const rfc_str_pn_i_bits[] = {"Use UIH frames", "Use UI frames", "Use I frames"};

// The names of the bits set, in bit order.
void bit_names(char* out, size_t size, UINT8 v, const char* const* names, int n) {
  out[0] = 0;
  for (int i = 0; i < n; i++)
    if (v & (1 << i)) strncat(out, names[i], size - strlen(out) - 1);
}

const char* const kFlowBits[] = {"XON/XOFF on input, ", "XON/XOFF on output, ", "RTR on input, ",
                                 "RTR on output, ",     "RTC on input, ",       "RTC on output"};
const char* const kMask1[] = {"bit rate, ",    "data bits, ", "stop bits, ", "Parity, ",
                              "parity type, ", "XON char, ",  "XOFF char, "};
const char* const kMask2[] = {"XON/XOFF on input, ", "XON/XOFF on output, ", "RTR on input, ",
                              "RTR on output, ",     "RTC on input, ",       "RTC on output, "};

void port_settings(const UINT8* v) {
  UINT8 f = v[2];
  const char* baud = v[1] <= 8 ? rfc_str_baud_rate[v[1]] : "Unknown Baud Rate";
  if (f & 0x08)
    ScrLog(0, "     B D S P T - %s, %s, %s, %s, %s", baud, rfc_str_num_bits[f & 3],
           rfc_str_num_stop_bits[(f >> 2) & 1], "parity", rfc_str_parity_type[(f >> 4) & 3]);
  else
    ScrLog(0, "     B D S P T - %s, %s, %s, %s", baud, rfc_str_num_bits[f & 3],
           rfc_str_num_stop_bits[(f >> 2) & 1], "no parity");
  char text[256];
  bit_names(text, sizeof text, v[3], kFlowBits, 6);
  ScrLog(0, "           FLC - %s", text);
  ScrLog(0, "     XON, XOFF - 0x%02x, 0x%02x", v[4], v[5]);
  char more[160];
  bit_names(text, sizeof text, v[6], kMask1, 7);
  bit_names(more, sizeof more, v[7], kMask2, 6);
  strncat(text, more, sizeof text - strlen(text) - 1);
  ScrLog(0, "            PM - %s", text);
}

void line_status(UINT8 s) {
  if (!(s & 1)) {
    ScrLog(0, "       Line errs - NONE");
  } else {
    tDISP_LINE l;
    l.add("       Line err(s) - ");
    if (s & 2) l.add(" Overrun, ");
    if (s & 4) l.add(" Parity, ");
    if (s & 8) l.add(" Framing, ");
    l.emit();
  }
  ScrLog(0, "                      (L1: %d, L2: %d, L3: %d, L4: %d)", s & 1, (s >> 1) & 1,
         (s >> 2) & 1, (s >> 3) & 1);
}

void mx_header(const char* name, int dlci, UINT8 cr, UINT8 pf, UINT16 len) {
  if (dlci < 0)
    ScrLog(0, "       Mx Ctrl - %6s         cr:%d pf:%d len:%d", name, cr, pf, len);
  else
    ScrLog(0, "       Mx Ctrl - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d", name, dlci,
           dlci & 1, dlci >> 1, cr, pf, len);
}

// The information field of a UIH frame on the control channel; c holds
// exactly the field's octets.
void mx_command(tDISP_CUR& c, UINT8 pf, UINT16 flen) {
  if (!c.need(1)) return;
  UINT8 type = *c.p++;
  if (!(type & 1)) {
    if (c.need(1)) ScrLog(0, "Unexpected subsequent type field octet:0x%02X", c.p[0]);
    return;
  }
  if (!c.need(1)) return;
  UINT8 l1 = *c.p++;
  UINT16 clen = l1 >> 1;
  bool two = false;
  if (!(l1 & 1)) {
    if (!c.need(1)) return;
    UINT8 l2 = *c.p++;
    if (!(l2 & 1)) {
      if (c.need(1)) ScrLog(0, "Unexpected 2nd subsequent length field octet:0x%02X", c.p[0]);
      return;
    }
    clen = (UINT16)(clen + ((l2 >> 1) << 7));
    two = true;
  }
  UINT16 expect = (UINT16)(flen - 2 - (two ? 1 : 0));
  if (expect != clen) {
    ScrLog(0, "Received data length(%d) is not matched 2nd length indicator(%d)", expect, clen);
    return;
  }
  UINT8 cmd = type & 0xFC, cr = (type >> 1) & 1;
  const UINT8* v = c.p;
  UINT32 have = c.left();
  switch (cmd) {
    case 0x80:
      if (have < 8) break;
      ScrLog(0, "       Mx Ctrl - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d", "PN", v[0],
             v[0] & 1, (v[0] >> 1) & 0x1F, cr, pf, flen);
      ScrLog(0, "   DLCI Bits (D) - 0x%02X", v[0]);
      ScrLog(0, "  Frame Type (I) - %s, 0x%X",
             (v[1] & 0x0F) <= 2 ? rfc_str_pn_i_bits[v[1] & 0x0F] : "Unknown Frame Type",
             v[1] & 0x0F);
      ScrLog(0, " Conv Layer (CL) - %d", v[1] >> 4);
      ScrLog(0, "    Priority (P) - %d", v[2] & 0x3F);
      ScrLog(0, "   Ack Timer (T) - %d", v[3]);
      ScrLog(0, "  Max Frame (N1) - %d", v[4] + 256 * v[5]);
      ScrLog(0, "  Num xmits (N2) - %d", v[6]);
      ScrLog(0, "    Win Size (K) - %d", v[7] & 7);
      return;
    case 0xE0:
      if (have < 2) break;
      mx_header("MSC", v[0] >> 2, cr, pf, flen);
      ScrLog(0, "       Signals -    EA:%d FC:%d RTC:%d RTR:%d IC:%d DV:%d", v[1] & 1,
             (v[1] >> 1) & 1, (v[1] >> 2) & 1, (v[1] >> 3) & 1, (v[1] >> 6) & 1, v[1] >> 7);
      return;
    case 0x90:
      if (have < 1 || (clen > 1 && have < 8)) break;
      mx_header("RPN", v[0] >> 2, cr, pf, flen);
      if (clen > 1) port_settings(v);
      return;
    case 0x50:
      if (have < 1) break;
      mx_header("RLS", v[0] >> 2, cr, pf, flen);
      if (clen > 1 && have >= 2) {
        line_status(v[1]);
        scru_dump_hex(v + 1, nullptr, (int)disp_min(clen - 1u, have - 1));
      } else {
        scru_dump_hex(v, nullptr, (int)disp_min(clen, have));
      }
      return;
    case 0x20:
      mx_header("TEST", -1, cr, pf, flen);
      scru_dump_hex(v, nullptr, (int)disp_min(clen, have));
      return;
    default:
      mx_header(rfc_get_mx_name(cmd), -1, cr, pf, flen);
      return;
  }
  // The command's value is shorter than its fields: only its name.
  mx_header(rfc_get_mx_name(cmd), -1, cr, pf, flen);
}
}  // namespace

const char* rfc_get_mx_name(UINT8 cmd) {
  switch (cmd) {
    case 0x10:
      return "NSC";
    case 0x20:
      return "TEST";
    case 0x50:
      return "RLS";
    case 0x60:
      return "FCOFF";
    case 0x80:
      return "PN";
    case 0x90:
      return "RPN";
    case 0xA0:
      return "FCON";
    case 0xE0:
      return "MSC";
    default:
      return "????";
  }
}

void RPC_DispRFCOMMFrame(BT_HDR* p_buf, BOOLEAN is_rcvd) {
  if (!(ScrProtocolTraceFlag & 0x8)) return;
  BTDISP_LOCK_LOG();
  const UINT8* p = disp_payload(p_buf);
  UINT16 n = p_buf->len;
  const char* dir = is_rcvd ? "RFCOMM RECV" : "RFCOMM SENT";
  if (n >= 1 && !(p[0] & 1)) {
    ScrLog(0, "EA in Address must be set to 1");
    BTDISP_UNLOCK_LOG();
    return;
  }
  UINT32 hdr = n >= 3 && !(p[2] & 1) ? 4 : 3;
  if (n < hdr) {
    ScrLog(0, "%s    - frame of %d octets is too short for its header", dir, n);
    BTDISP_UNLOCK_LOG();
    return;
  }
  UINT8 dlci = p[0] >> 2, cr = (p[0] >> 1) & 1;
  UINT8 ctrl = p[1] & ~RFC_PF, pf = (p[1] & RFC_PF) ? 1 : 0;
  UINT16 length = hdr == 3 ? p[2] >> 1 : (UINT16)((p[2] >> 1) + (p[3] << 7));
  bool has_credit = ctrl == RFC_UIH && dlci != 0 && pf;
  if (has_credit && n < hdr + 1) {
    ScrLog(0, "%s    - frame of %d octets is too short for its header", dir, n);
    BTDISP_UNLOCK_LOG();
    return;
  }
  UINT16 remain = (UINT16)(n - hdr - (has_credit ? 1 : 0));
  if (length != (UINT16)(remain - 1)) {
    ScrLog(0, "Received data length(%d) is not matched length indicator(%d)", (UINT16)(remain - 1),
           length);
    BTDISP_UNLOCK_LOG();
    return;
  }
  char credit[16] = "";
  if (has_credit) snprintf(credit, sizeof credit, "credit:%d", p[hdr]);
  ScrLog(0, "%s    - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d %s", dir, frame_name(ctrl),
         dlci, dlci & 1, dlci >> 1, cr, pf, length, credit);
  const UINT8* info = p + hdr + (has_credit ? 1 : 0);
  if (ctrl == RFC_UIH && dlci != 0) {
    // User data: SIM commands, OBEX credentials, dialled numbers. Never shown.
    if (length) ScrLog(0, "%20s : <%d bytes hidden>", "user data", length);
  } else if (ctrl == RFC_UIH) {
    tDISP_CUR c = disp_cur(info, length, length);
    mx_command(c, pf, length);
  }
  BTDISP_UNLOCK_LOG();
}
