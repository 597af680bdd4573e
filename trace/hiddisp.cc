// HID transactions of the control and interrupt channels: one line each.
#include <string.h>

#include "trace_int.h"

#define HID_TRANS_DATA 10
#define HID_REPORT_INPUT 1
#define HID_SHOWN_BYTES 16

const UINT32 max_hid_transaction = 13;
const UINT32 max_hid_handshake_res = 17;
const UINT32 max_hid_control_param = 7;
const UINT32 max_hid_proto_type = 3;
const UINT32 max_hid_report_type = 5;

namespace {
const char* const hid_str_transaction[] = {
    "Handshake  ", "Control    ", "????       ", "????       ", "GetReport  ",
    "SetReport  ", "GetProtocol", "SetProtocol", "GetIdle    ", "SetIdle    ",
    "Data       ", "DataC      ", "Unknown    "};
const char* const hid_str_handshake_result[] = {"Success",
                                                "Not Ready",
                                                "Error Invalid ReportID",
                                                "Error Unsupported Request",
                                                "Error Invalid Parameter",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "Error Unknown",
                                                "Error Fatal",
                                                "??Unknown??"};
const char* const hid_str_control_param[] = {"Noop",       "Hard Reset",   "Soft Reset",
                                             "Suspend",    "Exit Suspend", "Virtual Cable Unplug",
                                             "??Unknown??"};
const char* const hid_str_proto_type[] = {"Boot Mode", "Report", "??Unknown??"};
const char* const hid_str_report_type[] = {"Other    ", "Input    ", "Output   ", "Feature  ",
                                           "??Unknown"};
static_assert(sizeof hid_str_transaction / sizeof hid_str_transaction[0] == 13, "13 rows");
static_assert(sizeof hid_str_handshake_result / sizeof hid_str_handshake_result[0] == 17,
              "17 rows");

const char* row(const char* const* t, UINT32 size, UINT32 i) {
  return t[i < size ? i : size - 1];
}
}  // namespace

void RPC_DispHidFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN is_ctrl) {
  const char* dir = is_rcvd ? "RECV" : "SENT";
  const char* chan = is_ctrl ? "Control" : "Data   ";
  if (p_buf->len == 0) {
    ScrLog(0, "%s Zero length %s HID packet", dir, chan);
    return;
  }
  const UINT8* p = disp_payload(p_buf);
  UINT32 type = p[0] >> 4, param = p[0] & 0x0F, n = p_buf->len - 1u;
  if (type == HID_TRANS_DATA) return;
  tDISP_LINE d;
  switch (type) {
    case 0:
      d.add("Result:%s", row(hid_str_handshake_result, max_hid_handshake_res, param));
      break;
    case 1:
      d.add("code:%s", row(hid_str_control_param, max_hid_control_param, param));
      break;
    case 4:
      d.add("%s type:%s ", (param & 0x8) ? "buf size follows report ID" : "host allocated buffer",
            row(hid_str_report_type, max_hid_report_type, param & 3));
      if (n >= 1) d.add("Report ID:%d ", p[1]);
      if (n == 3) d.add("BuffSize:%d", disp_le16(p + 2));
      break;
    case 5:
    case 11:
      d.add("type:%s ", row(hid_str_report_type, max_hid_report_type, param));
      // Input reports carry what a keyboard types: their bytes never reach the log.
      if ((param & 3) == HID_REPORT_INPUT && n > 0) {
        d.add("<%d bytes hidden>", (int)n);
      } else {
        for (UINT32 i = 0; i < n && i < HID_SHOWN_BYTES; i++) d.add("%02x ", p[1 + i]);
      }
      break;
    case 7:
      d.add("type:%s", row(hid_str_proto_type, max_hid_proto_type, param));
      break;
    case 9:
      if (n >= 1) d.add("Rate:%d", p[1]);
      break;
    default:
      break;
  }
  ScrLog(0, "HID %s %s - %s %s", chan, dir, row(hid_str_transaction, max_hid_transaction, type),
         d.buf);
}
