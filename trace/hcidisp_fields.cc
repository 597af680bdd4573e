// Field printers of the HCI decoders: one "%40s : value" line per field.
#include <string.h>

#include "trace_int.h"
#include "utl_api.h"

#define TRC_HCI_DISP 0

UINT32 ScrProtocolTraceFlag = 0x17F;

// The lines of two packets decoded at once may interleave; each line is whole.
void BTDISP_LOCK_LOG(void) {}
void BTDISP_UNLOCK_LOG(void) {}

namespace {
const char kCont[] = DISP_CONT;

UINT16 le16(const UINT8* p) {
  return disp_le16(p);
}
UINT32 le32(const UINT8* p) {
  return disp_le32(p);
}

const UINT8* named(const char* label, const UINT8* p, const char* const* names, unsigned count) {
  tDISP_LINE l;
  l.add("%40s : %u (0x%02x)", label, p[0], p[0]);
  if (p[0] < count) l.add("%s", names[p[0]]);
  l.emit();
  return p + 1;
}

const UINT8* reversed(const char* label, const UINT8* p, int n) {
  tDISP_LINE l;
  l.add("%40s : ", label);
  for (int i = n - 1; i >= 0; i--) l.add("%02x ", p[i]);
  l.emit();
  return p + n;
}

const char* const kStatus[] = {"Success",
                               "Unknown HCI Command",
                               "Unknown Connection Identifier",
                               "Hardware Failure",
                               "Page Timeout",
                               "Authentication Failure",
                               "PIN or Key Missing",
                               "Memory Capacity Exceeded",
                               "Connection Timeout",
                               "Connection Limit Exceeded",
                               "Synchronous Connection Limit to a Device Exceeded",
                               "ACL Connection Already Exists",
                               "Command Disallowed",
                               "Connection Rejected due to Limited Resources",
                               "Connection Rejected due to Security Reasons",
                               "Connection Rejected due to Unacceptable BD_ADDR",
                               "Connection Accept Timeout Exceeded",
                               "Unsupported Feature or Parameter Value",
                               "Invalid HCI Command Parameters",
                               "Remote User Terminated Connection",
                               "Remote Device Terminated Connection: Low Resources",
                               "Remote Device Terminated Connection: Power Off",
                               "Connection Terminated by Local Host",
                               "Repeated Attempts",
                               "Pairing Not Allowed",
                               "Unknown LMP PDU",
                               "Unsupported Remote Feature/Unsupported LMP Feature",
                               "SCO Offset Rejected",
                               "SCO Interval Rejected",
                               "SCO Air Mode Rejected",
                               "Invalid LMP Parameters",
                               "Unspecified Error",
                               "Unsupported LMP Parameter Value",
                               "Role Change Not Allowed",
                               "LMP Response Timeout",
                               "LMP Error Transaction Collision",
                               "LMP PDU Not Allowed",
                               "Encryption Mode Not Acceptable",
                               "Link Key Cannot Be Changed",
                               "Requested QoS Not Supported",
                               "Instant Passed",
                               "Pairing with Unit Key Not Supported",
                               "Different Transaction Collision",
                               "Undefined Error (0x2B)",
                               "QoS Unacceptable Parameter",
                               "QoS Rejected",
                               "Channel Classification Not Supported",
                               "Insufficient Security",
                               "Parameter out of Mandatory Range",
                               "Undefined Error (0x31)",
                               "Role Switch Pending",
                               "Undefined Error (0x33)",
                               "Reserved Slot Violation",
                               "Role Switch Failed",
                               "Inq Rsp Data Too Large",
                               "Simple Pairing Not Supported By Host",
                               "Host Busy - Pairing",
                               "Connection Rejected - No Suitable Channel Found"};
static_assert(sizeof kStatus / sizeof kStatus[0] == 58, "58 status names");
}  // namespace

const UINT8* HCIDisp1(const char* label, const UINT8* p) {
  ScrLog(TRC_HCI_DISP, "%40s : %u (0x%02x)", label, p[0], p[0]);
  return p + 1;
}
const UINT8* HCIDispI1(const char* label, const UINT8* p) {
  ScrLog(TRC_HCI_DISP, "%40s : %d (0x%02x)", label, (INT8)p[0], p[0]);
  return p + 1;
}
const UINT8* HCIDisp2(const char* label, const UINT8* p) {
  ScrLog(TRC_HCI_DISP, "%40s : %u (0x%04x)", label, le16(p), le16(p));
  return p + 2;
}
const UINT8* HCIDisp4(const char* label, const UINT8* p) {
  ScrLog(TRC_HCI_DISP, "%40s : %u (0x%08x)", label, le32(p), le32(p));
  return p + 4;
}

const UINT8* HCIDispArray1(const char* label, const UINT8* p, int count) {
  return disp_array_lines(label, p, count, true);
}

const UINT8* HCIDispArray2(const char* label, const UINT8* p, int count) {
  tDISP_LINE l;
  l.add("%40s : ", label);
  for (int i = 0; i < count; i++) l.add("%04x ", le16(p + 2 * i));
  l.emit();
  return p + 2 * (count > 0 ? count : 0);
}

const UINT8* HCIDispArray8(const char* label, const UINT8* p) {
  return reversed(label, p, 8);
}
const UINT8* HCIDispArray10(const char* label, const UINT8* p) {
  return reversed(label, p, 10);
}
const UINT8* HCIDispArray16(const char* label, const UINT8* p) {
  return reversed(label, p, 16);
}
const UINT8* HCIDispArray32(const char* label, const UINT8* p) {
  return reversed(label, p, 32);
}

const UINT8* HCIDispBdAddr(const char* label, const UINT8* p) {
  ScrLog(TRC_HCI_DISP, "%40s : %02x-%02x-%02x-%02x-%02x-%02x", label, p[5], p[4], p[3], p[2], p[1],
         p[0]);
  return p + 6;
}
const UINT8* HCIDispDevClass(const char* label, const UINT8* p) {
  ScrLog(TRC_HCI_DISP, "%40s : %02x-%02x-%02x", label, p[2], p[1], p[0]);
  return p + 3;
}
const UINT8* HCIDispLap(const char* label, const UINT8* p) {
  return HCIDispDevClass(label, p);
}

const UINT8* HCIDispString(const char* label, const UINT8* p, const UINT8* end) {
  size_t n = 0;
  while (p + n < end && p[n]) n++;
  ScrLog(TRC_HCI_DISP, "%40s : %.*s  (len: %d)", label, (int)n, (const char*)p, (int)n + 1);
  return p + n + (p + n < end ? 1 : 0);
}

const UINT8* HCIDispName(const char* label, const UINT8* p) {
  size_t n = 0;
  while (n < 248 && p[n]) n++;
  ScrLog(TRC_HCI_DISP, "%40s : %.*s  (len: %d)", label, (int)n, (const char*)p, (int)n + 1);
  return p + 248;
}

const UINT8* HCIDispKey(const char* label, const UINT8* p, int count) {
  ScrLog(TRC_HCI_DISP, "%40s : <%d bytes hidden>", label, count);
  return p + count;
}

const UINT8* HCIDispPinCode(const char* label, const UINT8* p, int) {
  HCIDispKey(label, p, 16);
  return p + 16;
}

const UINT8* HCIDispStatus(const UINT8* p) {
  if (p[0] < 58)
    ScrLog(TRC_HCI_DISP, "%40s : %s (0x%02x)", "Status", kStatus[p[0]], p[0]);
  else
    ScrLog(TRC_HCI_DISP, "%40s : ?? Unknown ?? (%02x)", "Status", p[0]);
  return p + 1;
}

const UINT8* HCIDispMode(const char* label, const UINT8* p) {
  static const char* const names[] = {"Active", "Hold", "Sniff", "Park"};
  ScrLog(TRC_HCI_DISP, "%40s : %u (%s)", label, p[0], p[0] < 4 ? names[p[0]] : "Reserved");
  return p + 1;
}

const UINT8* HCIDispIOCap(const char* label, const UINT8* p) {
  static const char* const names[] = {"Display Only", "Display Yes/No", "Keyboard Only",
                                      "No Input - No Output"};
  if (p[0] < 4)
    ScrLog(TRC_HCI_DISP, "%40s : 0x%02x [%s]", label, p[0], names[p[0]]);
  else
    ScrLog(TRC_HCI_DISP, "%40s : 0x%02x", label, p[0]);
  return p + 1;
}

const UINT8* HCIDispMfr(const char* label, const UINT8* p) {
  // Company names are not kept in this build; the identifier is shown.
  ScrLog(TRC_HCI_DISP, "%40s : %u (0x%04x)", label, le16(p), le16(p));
  return p + 2;
}

const UINT8* HCIDispKeypress(const char* label, const UINT8* p) {
  static const char* const n[] = {"(entry started)", "(digit entered)", "(digit erased)",
                                  "(cleared)", "(entry completed)"};
  return named(label, p, n, 5);
}
const UINT8* HCIDispMitm(const char* label, const UINT8* p) {
  static const char* const n[] = {"(no)", "(req)", "(DB no)", "(DB req)", "(GB no)", "(GB req)"};
  return named(label, p, n, 6);
}
const UINT8* HCIDispEarlyLossReason(const char* label, const UINT8* p) {
  static const char* const n[] = {"(Unknown)", "(Range Related)", "(Bandwidth Related)",
                                  "(Resolving Related)", "(Interference)"};
  return named(label, p, n, 5);
}

const UINT8* HCIDispAMPStatus(const UINT8* p) {
  static const char* const n[] = {"(Powered Down)",
                                  "(Usable for Bluetooth Only)",
                                  "(Unusable)",
                                  "(Usable with Low Capacity)",
                                  "(Usable with Medium Capacity)",
                                  "(Usable with High Capacity)",
                                  "(Usable with Full Capacity)"};
  ScrLog(TRC_HCI_DISP, "%40s : %u %s", "Controller Status", p[0], p[0] < 7 ? n[p[0]] : "");
  return p + 1;
}
const UINT8* HCIDispAMPCtrlType(const UINT8* p) {
  static const char* const n[] = {"(BR/EDR)", "(802.11)", "(ECMA-368)"};
  ScrLog(TRC_HCI_DISP, "%40s : %u %s", "AMP Type", p[0], p[0] < 3 ? n[p[0]] : "");
  return p + 1;
}

const UINT8* HCIDispLinkPolicySetting(const char* label, const UINT8* p) {
  UINT16 v = le16(p);
  ScrLog(TRC_HCI_DISP, "%40s : 0x%04x", label, v);
  static const char* const n[] = {"Enable Master Slave Switch", "Enable Hold Mode",
                                  "Enable Sniff Mode", "Enable Park State"};
  if ((v & 0x0F) == 0) ScrLog(TRC_HCI_DISP, "%sDisable All LM Modes", kCont);
  for (int i = 0; i < 4; i++)
    if (v & (1 << i)) ScrLog(TRC_HCI_DISP, "%s%s", kCont, n[i]);
  return p + 2;
}

const UINT8* HCIDispPktType(const char* label, const UINT8* p) {
  UINT16 m = le16(p);
  tDISP_LINE l;
  l.add("%40s : 0x%04x ( ", label, m);
  if (m & 0x00E0) {
    if (m & 0x0020) l.add("HV1 ");
    if (m & 0x0040) l.add("HV2 ");
    if (m & 0x0080) l.add("HV3 ");
  } else {
    struct {
      UINT16 bit;
      bool edr;
      const char* name;
    } const t[] = {{0x0002, true, "2-DH1 "}, {0x0004, true, "3-DH1 "}, {0x0008, false, "DM1 "},
                   {0x0010, false, "DH1 "},  {0x0100, true, "2-DH3 "}, {0x0200, true, "3-DH3 "},
                   {0x0400, false, "DM3 "},  {0x0800, false, "DH3 "},  {0x1000, true, "2-DH5 "},
                   {0x2000, true, "3-DH5 "}, {0x4000, false, "DM5 "},  {0x8000, false, "DH5 "}};
    for (const auto& e : t) {
      if (e.edr)
        l.add("%s%s", (m & e.bit) ? "No_" : "", e.name);
      else if (m & e.bit)
        l.add("%s", e.name);
    }
  }
  if (m) l.add(")");
  l.emit();
  return p + 2;
}

const UINT8* HCIDispEscoPktType(const char* label, const UINT8* p) {
  UINT16 m = le16(p);
  tDISP_LINE l;
  l.add("%40s : 0x%04x ( ", label, m);
  static const char* const basic[] = {"HV1 ", "HV2 ", "HV3 ", "EV3 ", "EV4 ", "EV5 "};
  for (int i = 0; i < 6; i++)
    if (m & (1 << i)) l.add("%s", basic[i]);
  static const char* const edr[] = {"2-EV3 ", "3-EV3 ", "2-EV5 ", "3-EV5 "};
  for (int i = 0; i < 4; i++) l.add("%s%s", (m & (0x40 << i)) ? "No_" : "", edr[i]);
  if (m) l.add(")");
  l.emit();
  return p + 2;
}

const char* hci_status_name(UINT8 status) {
  return status < 58 ? kStatus[status] : "?? Unknown ??";
}

const char* disp_numbered(char* out, size_t size, const char* label, int i) {
  const char* at = strstr(label, "%d");
  if (!at) return label;
  snprintf(out, size, "%.*s%d%s", (int)(at - label), label, i, at + 2);
  return out;
}

const UINT8* disp_array_lines(const char* label, const UINT8* p, int count, bool numbered) {
  char next[12];
  for (int shown = 0; shown < count;) {
    tDISP_LINE l;
    l.add("%40s : ", label);
    int n = count - shown < 16 ? count - shown : 16;
    for (int i = 0; i < n; i++) l.add("%02x ", p[shown + i]);
    l.emit();
    shown += n;
    // Further lines carry the count shown so far, or no label.
    snprintf(next, sizeof next, "%02X", shown);
    label = numbered ? next : "";
  }
  return p + (count > 0 ? count : 0);
}

namespace {
struct ChainState {
  UINT32 key_len = 0, count = 0, page = 0, assoc_len = 0;
};

typedef const UINT8* (*tPLAIN)(const char*, const UINT8*);
struct Plain {
  UINT8 size;
  tPLAIN fn;
};
// Printers of a fixed size that take a label, by field kind.
Plain plain(UINT8 kind) {
  switch (kind) {
    case FK_1:
      return {1, HCIDisp1};
    case FK_I1:
      return {1, HCIDispI1};
    case FK_2:
      return {2, HCIDisp2};
    case FK_4:
      return {4, HCIDisp4};
    case FK_A8:
      return {8, HCIDispArray8};
    case FK_A10:
      return {10, HCIDispArray10};
    case FK_ADDR:
      return {6, HCIDispBdAddr};
    case FK_COD:
      return {3, HCIDispDevClass};
    case FK_LAP:
      return {3, HCIDispLap};
    case FK_NAME:
      return {248, HCIDispName};
    case FK_PKT:
      return {2, HCIDispPktType};
    case FK_ESCO:
      return {2, HCIDispEscoPktType};
    case FK_POLICY:
      return {2, HCIDispLinkPolicySetting};
    case FK_IOCAP:
      return {1, HCIDispIOCap};
    case FK_MITM:
      return {1, HCIDispMitm};
    case FK_KEYPRESS:
      return {1, HCIDispKeypress};
    case FK_MODE:
      return {1, HCIDispMode};
    case FK_MFR:
      return {2, HCIDispMfr};
    case FK_LOSS:
      return {1, HCIDispEarlyLossReason};
    default:
      return {0, nullptr};
  }
}

void chain_field(tDISP_CUR& c, const tHCI_FIELD& f, const char* label, ChainState& st) {
  static const char* const kKeyTypes[] = {"Combination (0x00)",
                                          "Local Unit (0x01)",
                                          "Remote Unit (0x02)",
                                          "Debug Combination (0x03)",
                                          "Unauthenticated Combination (0x04)",
                                          "Authenticated Combination (0x05)",
                                          "Changed Combination (0x06)"};
  Plain pl = plain(f.kind);
  if (pl.fn) {
    if (c.need(pl.size)) c.p = pl.fn(label, c.p);
    return;
  }
  switch (f.kind) {
    case FK_COUNT:
    case FK_KEY_LEN:
    case FK_PAGE:
      if (!c.need(1)) return;
      (f.kind == FK_COUNT ? st.count : f.kind == FK_KEY_LEN ? st.key_len : st.page) = *c.p;
      c.p = HCIDisp1(label, c.p);
      return;
    case FK_ASSOC_LEN:
      if (!c.need(2)) return;
      st.assoc_len = disp_le16(c.p);
      c.p = HCIDisp2(label, c.p);
      return;
    case FK_ASSOC_FRAG: {
      UINT32 n = st.assoc_len < 248 ? st.assoc_len : 248;
      if (c.need(n)) c.p = HCIDispArray1(label, c.p, (int)n);
      return;
    }
    case FK_REST: {
      UINT32 n = c.left();
      c.p = HCIDispArray1(label, c.p, (int)n);
      return;
    }
    case FK_SKIP_ALL:
      c.p = c.end;
      return;
    case FK_STATUS:
      if (c.need(1)) c.p = HCIDispStatus(c.p);
      return;
    case FK_AMP_STATUS:
      if (c.need(1)) c.p = HCIDispAMPStatus(c.p);
      return;
    case FK_AMP_TYPE:
      if (c.need(1)) c.p = HCIDispAMPCtrlType(c.p);
      return;
    case FK_KEY16:
    case FK_KEY4:
      if (c.need(f.kind == FK_KEY16 ? 16 : 4))
        c.p = HCIDispKey(label, c.p, f.kind == FK_KEY16 ? 16 : 4);
      return;
    case FK_PIN:
      if (c.need(16)) c.p = HCIDispPinCode(label, c.p, 16);
      return;
    case FK_KEY_N:
      if (c.need(st.key_len)) c.p = HCIDispKey(label, c.p, (int)st.key_len);
      return;
    case FK_REASON_NAME:
      ScrLog(0, "%43s%s", "", hci_status_name(c.p[-1]));
      return;
    case FK_KEY_TYPE:
      if (!c.need(1)) return;
      ScrLog(0, "%40s : %s", label, *c.p < 7 ? kKeyTypes[*c.p] : "Illegal");
      c.p++;
      return;
    case FK_CMD_CODE: {
      if (!c.need(2)) return;
      UINT16 op = disp_le16(c.p);
      ScrLog(0, "%40s : 0x%04x  (%s)", label, op, HCIGetCmdDescr(op));
      c.p += 2;
      return;
    }
    case FK_FEATURES:
      if (c.need(8)) c.p = HCIDispLmpFeature(label, c.p, 8);
      return;
    case FK_EXT_FEATURES:
    case FK_EXT_FEATURES_P1:
      if (c.need(8))
        c.p = HCIDispExtLmpFeature(label, c.p, 8, f.kind == FK_EXT_FEATURES ? (int)st.page : 1);
      return;
    case FK_COMMANDS:
      if (c.need(64)) c.p = HCIDispLocalSuppCommands(label, c.p, 64);
      return;
    case FK_EVT_FILTER:
      HCIDispEvtFilter(c);
      return;
    case FK_EFS_TX:
    case FK_EFS_RX:
      HCIDispExtFlowSpec(c, f.kind == FK_EFS_TX);
      return;
    case FK_EIR:
      HCIDispEIR(c);
      return;
    default:
      return;
  }
}
}  // namespace

void hci_disp_chain(tDISP_CUR& c, const tHCI_FIELD* f) {
  ChainState st;
  for (; f->kind != FK_END && !c.cut; f++) {
    if (f->kind == FK_GROUP) {
      // The rest of the list is one record, repeated; numbered from 1.
      char label[96];
      for (UINT32 i = 1; i <= st.count && !c.cut; i++)
        for (const tHCI_FIELD* g = f + 1; g->kind != FK_END && !c.cut; g++)
          chain_field(c, *g, disp_numbered(label, sizeof label, g->label, (int)i), st);
      return;
    }
    chain_field(c, *f, f->label, st);
  }
}

void disp_padded(int width, const char* fmt, ...) {
  char s[DISP_LINE_TEXT + 1];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(s, sizeof s, fmt, ap);
  va_end(ap);
  ScrLog(0, "%*s", width, s);
}

void disp_dump(tDISP_CUR& c, const char* title, UINT32 n) {
  UINT32 k = disp_min(n, c.left());
  scru_dump_hex(c.p, title, (int)k);
  c.p += k;
  if (k < n) c.cut = true;
}
