// AMP manager protocol (A2MP) PDUs sent and received on the fixed channel.
#include "trace_int.h"

#define AMP_TRACE_SENT 5
#define AMP_TRACE_RCVD 6
#define AMP_CTRL_ENTRY_LEN 3

UINT8 amp_trace_type;

namespace {
const char* const kCmdNames[] = {"AMP Command Reject",
                                 "AMP Discover request",
                                 "AMP Discover response",
                                 "AMP Change notify",
                                 "AMP Change response",
                                 "AMP Get Info request",
                                 "AMP Get Info response",
                                 "AMP Get AMP Assoc request",
                                 "AMP Get AMP Assoc response",
                                 "AMP Create Physical Link request",
                                 "AMP Create Physical Link response",
                                 "AMP Disconnect Physical Link request",
                                 "AMP Disconnect Physical Link response"};

const char* pick(const char* const* names, unsigned n, unsigned v) {
  return v < n ? names[v] : "????";
}
const char* ctrl_type(UINT8 t) {
  static const char* const kTypes[] = {"BR/EDR", "802.11", "ECMA-368"};
  return t == 255 ? "fake AMP PAL" : pick(kTypes, 3, t);
}

UINT32 tw() {
  return TRACE_TYPE_WORD(TRACE_LAYER_AMP, 0x0200, amp_trace_type);
}

void dec(tDISP_CUR& c, const char* label, UINT32 size) {
  if (!c.need(size)) return;
  UINT32 v = size == 1 ? c.p[0] : size == 2 ? disp_le16(c.p) : disp_le32(c.p);
  ScrLog(tw(), "%40s : %d", label, (int)v);
  c.p += size;
}

void status(tDISP_CUR& c, const char* const* names, unsigned n) {
  if (!c.need(1)) return;
  ScrLog(tw(), "%40s : %s (%d)", "Status", pick(names, n, *c.p), *c.p);
  c.p++;
}

void bytes(tDISP_CUR& c, const char* label, int n) {
  if (n <= 0) return;
  // A field longer than what arrived shows what is there.
  UINT32 k = (UINT32)n < c.left() ? (UINT32)n : c.left();
  c.p = AMPDispArray1(label, c.p, (int)k);
  if (k < (UINT32)n) c.cut = true;
}

const char* const kInfoStatus[] = {"Success", "Invalid Controller ID"};
const char* const kCreateStatus[] = {
    "Success",          "Invalid Controller ID", "Can't Start Link Creation", "Create Collision",
    "Create Cancelled", "Link Already Exists",   "Security Violation"};
const char* const kDiscStatus[] = {"Success", "Invalid Controller ID", "Create not in progress"};

void get_info_rsp(tDISP_CUR& c) {
  dec(c, "Controller ID", 1);
  status(c, kInfoStatus, 2);
  dec(c, "Total Bandwidth", 4);
  dec(c, "Max Guaranteed Bandwidth", 4);
  dec(c, "Min Latency", 4);
  if (c.need(2)) {
    ScrLog(tw(), "%40s : 0x%04x", "PAL Capabilities", disp_le16(c.p));
    c.p += 2;
  }
  dec(c, "AMP Assoc Size", 2);
}

void create_rsp(tDISP_CUR& c) {
  dec(c, "Local Controller ID", 1);
  dec(c, "Remote Controller ID", 1);
  status(c, kCreateStatus, 7);
}
}  // namespace

const UINT8* AMPDispArray1(const char* label, const UINT8* p, int count) {
  return disp_array_lines(label, p, count, false);
}

const UINT8* AMPDispControllerList(const UINT8* p, int size) {
  for (int i = 0; (i + 1) * AMP_CTRL_ENTRY_LEN <= size; i++, p += AMP_CTRL_ENTRY_LEN) {
    char label[24];
    snprintf(label, sizeof label, "Controller %d", i);
    ScrLog(tw(), "%40s : ID:%d Type:%s (%d) Status:%d", label, p[0], ctrl_type(p[1]), p[1], p[2]);
  }
  return p;
}

const UINT8* AMPDispGetInfoRsp(const UINT8* p) {
  tDISP_CUR c{p, p + 18, p + 18, false};
  get_info_rsp(c);
  return c.p;
}

const UINT8* AMPDispCreatePhysLinkRsp(const UINT8* p) {
  tDISP_CUR c{p, p + 3, p + 3, false};
  create_rsp(c);
  return c.p;
}

void RPC_DispAMPFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, const UINT8* bd_addr) {
  if (!(ScrProtocolTraceFlag & 0x100)) return;
  BTDISP_LOCK_LOG();
  amp_trace_type = is_rcvd ? AMP_TRACE_RCVD : AMP_TRACE_SENT;
  const UINT8* p = disp_payload(p_buf);
  if (p_buf->len < 4) {
    ScrLog(tw(), "%s    - PDU of %d bytes is too short for its header",
           is_rcvd ? "AMP RECV" : "AMP SENT", p_buf->len);
    ScrLog(tw(), "--");
    BTDISP_UNLOCK_LOG();
    return;
  }
  UINT8 code = p[0], id = p[1];
  UINT16 len = disp_le16(p + 2);
  ScrLog(tw(), "%s    - %30s ID:%d len:%d %s BDA %02x-%02x-%02x-%02x-%02x-%02x",
         is_rcvd ? "AMP RECV" : "AMP SENT", code >= 1 && code <= 13 ? kCmdNames[code - 1] : "????",
         id, len, is_rcvd ? "from" : "to", bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3],
         bd_addr[4], bd_addr[5]);
  tDISP_CUR c = disp_cur(p + 4, len, p_buf->len - 4u);
  bool check = true;
  switch (code) {
    case 1:
      if (c.need(2)) {
        UINT16 reason = disp_le16(c.p);
        if (reason == 0)
          ScrLog(tw(), "%40s : %s (0x%04x)", "Reason", "Command Not Recognized", 0);
        else
          ScrLog(tw(), "%40s : ?? Unknown ?? (%02x)", "reason", reason);
        c.p += 2;
        if (len >= 3) bytes(c, "Reason Data", len - 2);
      }
      break;
    case 2:
    case 3:
      dec(c, "MTU/MPS", 2);
      dec(c, "Extended features mask", 2);
      if (code == 3 && len >= 4 && !c.cut) c.p = AMPDispControllerList(c.p, (int)c.left());
      break;
    case 4:
      c.p = AMPDispControllerList(c.p, (int)c.left());
      break;
    case 5:
      break;
    case 6:
    case 8:
      dec(c, "Controller ID", 1);
      break;
    case 7:
      get_info_rsp(c);
      break;
    case 9:
      dec(c, "Controller ID", 1);
      status(c, kInfoStatus, 2);
      if (!c.cut) bytes(c, "AMP ASSOC", len - 2);
      break;
    case 10:
      dec(c, "Local Controller ID", 1);
      dec(c, "Remote Controller ID", 1);
      if (!c.cut) bytes(c, "AMP ASSOC", len - 2);
      break;
    case 11:
      create_rsp(c);
      break;
    case 12:
    case 13:
      dec(c, "Local Controller ID", 1);
      dec(c, "Remote Controller ID", 1);
      if (code == 13) status(c, kDiscStatus, 3);
      break;
    default:
      ScrLog(tw(), "Error - Unknown AMP protocol command: %u [0x%02x] Length: %d", code, code, len);
      check = false;
      break;
  }
  if (check && !c.at_decl_end())
    ScrLog(tw(), "ERROR - parameter length wrong for the command op_code");
  ScrLog(tw(), "--");
  BTDISP_UNLOCK_LOG();
}
