// TCS binary (telephony control) messages and their information elements.
#include <string.h>

#include "trace_int.h"

#define TCS_CONFIG_ENTRY_LEN 24

namespace {
const char* msg_name(UINT8 t) {
  static const char* const k0[] = {"ALERTING", "CALL_PROCEED", "CONNECT",    "CONNECT_ACK",
                                   "PROGRESS", "SETUP",        "SETUP_ACK",  "DISCONNECT",
                                   "RELEASE",  "REL_COMPLETE", "INFORMATION"};
  static const char* const k16[] = {"START_DTMF", "START_DTMF_ACK", "START_DTMF_REJ", "STOP_DTMF",
                                    "STOP_DTMF_ACK"};
  static const char* const k32[] = {"INFO_SUG",    "INFO_ACPT",   "LISTEN_REQ",
                                    "LISTEN_ACPT", "LISTEN_SUG",  "LISTEN_REJ",
                                    "ACCESS_REQ",  "ACCESS_ACPT", "ACCESS_REJ"};
  if (t <= 10) return k0[t];
  if (t >= 16 && t <= 20) return k16[t - 16];
  if (t >= 32 && t <= 40) return k32[t - 32];
  if (t == 64) return "CL_INFO";
  return "?? Unknown ??";
}

void disp1(tDISP_CUR& c, const char* label) {
  if (!c.need(1)) return;
  ScrLog(0, "%40s : %u (0x%02x)", label, c.p[0], c.p[0]);
  c.p++;
}

void disp2(tDISP_CUR& c, const char* label) {
  if (!c.need(2)) return;
  ScrLog(0, "%40s : %u (0x%04x)", label, disp_be16(c.p), disp_be16(c.p));
  c.p += 2;
}

// A byte array of n bytes, cut where the message ends.
void array(tDISP_CUR& c, const char* label, UINT32 n) {
  UINT32 k = disp_min(n, c.left());
  c.p = disp_array_lines(label, c.p, (int)k, false);
}

void ie_line(const char* name, UINT8 id, int fmt, int len) {
  if (fmt == 0)
    ScrLog(0, "%40s : %s (0x%02x)", "IE", name, id);
  else if (fmt == 1)
    ScrLog(0, "%40s : %s (0x%02x) Len: %d", "IE", name, id, len);
  else
    ScrLog(0, "%40s : %s (0x%02x)  Len: %d", "IE", name, id, len);
}

// The IE's length byte (when the message holds it).
bool length(tDISP_CUR& c, UINT8* len) {
  if (!c.need(1)) return false;
  *len = *c.p++;
  return true;
}

void config_data(tDISP_CUR& c, UINT8 id) {
  UINT8 len;
  if (!length(c, &len)) return;
  ie_line("Configuration Data", id, 1, len);
  // Entries while more than one byte of the element's content is left.
  for (int k = 1, left = len; left > 1 && c.left(); k++, left -= TCS_CONFIG_ENTRY_LEN) {
    char label[32];
    snprintf(label, sizeof label, "Entry %d Number", k);
    array(c, label, 2);
    snprintf(label, sizeof label, "Entry %d Address", k);
    array(c, label, 6);
    snprintf(label, sizeof label, "Entry %d Key", k);
    UINT32 key = disp_min(16, c.left());
    if (key) c.p = HCIDispKey(label, c.p, (int)key);
  }
}

void bearer(tDISP_CUR& c, UINT8 id) {
  UINT8 len;
  if (!length(c, &len)) return;
  ie_line("Bearer Capability", id, 1, len);
  if (!c.need(1)) return;
  UINT8 link = c.p[0];
  disp1(c, "Link Type");
  static const UINT8 kExpected[] = {1, 23, 0, 1};
  UINT8 expected = link < 4 ? kExpected[link] : 255, content = (UINT8)(len - 1);
  if (content != expected)
    ScrLog(0, "TCS - warning - bearer cap type: %d exp len: %d  actual: %d", link, expected,
           content);
  if (content) array(c, "Contents", content);
}

void ie(tDISP_CUR& c) {
  UINT8 id = *c.p++, len;
  static const struct {
    UINT8 id;
    const char* name;
    const char* value;
  } kOneByte[] = {{0xC0, "Call Class", "Class Value"},
                  {0xC1, "Cause", "Cause Value"},
                  {0xC2, "Progress Indication", "Progress Value"},
                  {0xC3, "Signal", "Signal Value"},
                  {0xC4, "Keypad Facility", "Keypad Char"},
                  {0xC5, "SCO Handle", "Handle Value"}};
  for (const auto& o : kOneByte)
    if (o.id == id) {
      ie_line(o.name, id, 0, 0);
      disp1(c, o.value);
      return;
    }
  switch (id) {
    case 0x00:
      ie_line("Clock Offset", id, 0, 0);
      disp2(c, "Offset Value");
      return;
    case 0x01:
      config_data(c, id);
      return;
    case 0x02:
      bearer(c, id);
      return;
    case 0x03:
      ie_line("Destination CID", id, 0, 0);
      disp2(c, "CID Value");
      return;
    case 0x04:
      if (!length(c, &len)) return;
      ie_line("Calling Number", id, 2, len);
      disp1(c, "Type/Plan");
      disp1(c, "Presentation");
      if (!c.cut) array(c, "Number", (UINT8)(len - 2));
      return;
    case 0x05:
      if (!length(c, &len)) return;
      ie_line("Called Number", id, 2, len);
      disp1(c, "Type/Plan");
      if (!c.cut) array(c, "Number", (UINT8)(len - 1));
      return;
    case 0x06:
      if (!length(c, &len)) return;
      ie_line("Audio Control", id, 2, len);
      array(c, "Control", len);
      return;
    case 0x07:
      if (!length(c, &len)) return;
      ie_line("Company Specific", id, 2, len);
      disp1(c, "ID 1");
      disp1(c, "ID 2");
      if (len > 2 && !c.cut) array(c, "Contents", (UINT8)(len - 2));
      return;
    case 0xA1:
      ie_line("Send Complete", id, 0, 0);
      return;
    default:
      break;
  }
  if (id < 0x80) {
    if (!length(c, &len)) return;
    ie_line("???? Unknown ???? ", id, 2, len);
    if (len) array(c, "Contents", len);
  } else if (id < 0xC0) {
    ie_line("???? Unknown ???? ", id, 2, 0);
  } else {
    ie_line("???? Unknown ???? ", id, 2, 1);
    array(c, "Contents", 1);
  }
}
}  // namespace

void RPC_DispTcsMsg(BT_HDR* p_buf, BOOLEAN is_rcvd) {
  if (!(ScrProtocolTraceFlag & 0x20)) return;
  BTDISP_LOCK_LOG();
  const UINT8* p = disp_payload(p_buf);
  UINT32 n = p_buf->len;
  UINT8 type = n ? p[0] : 0;
  ScrLog(0, "TCS %s Msg  Name: %s (0x%02x)  Len: %d", is_rcvd ? "RECV" : "SENT",
         n ? msg_name(type) : "?? Unknown ??", type, (int)n);
  if (n) {
    tDISP_CUR c = disp_cur(p + 1, n - 1, n - 1);
    while (c.left()) ie(c);
    // An element that claimed more than the message holds.
    if (c.cut) ScrLog(0, "TCS - warning - bad len");
  }
  BTDISP_UNLOCK_LOG();
}
