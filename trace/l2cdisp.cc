// L2CAP signalling commands of one ACL packet, sent or received.
#include <string.h>

#include "trace_int.h"

#define L2C_SIG_CID 0x0001
#define L2C_LE_SIG_CID 0x0005

namespace {
const char* const kCmdNames[] = {"??? Unknown event ???",
                                 "L2C Command Reject",
                                 "L2C Connection Request",
                                 "L2C Connection Response",
                                 "L2C Configuration Request",
                                 "L2C Configuration Response",
                                 "L2C Disconnection Request",
                                 "L2C Disconnection Response",
                                 "L2C Echo Request",
                                 "L2C Echo Response",
                                 "L2C Information Request",
                                 "L2C Information Response",
                                 "L2C Create Channel Request",
                                 "L2C Create Channel Response",
                                 "L2C Move Channel Request",
                                 "L2C Move Channel Response",
                                 "L2C Move Channel Confirm",
                                 "L2C Move Channel Confirm Response",
                                 "L2C Connection Parameter Update Request",
                                 "L2C Connection Parameter Update Response"};
const char* const strInfoType[] = {"Invalid", "Connectionless MTU", "Ext Features",
                                   "Fixed Channels"};
const char* const strConfigParamType[] = {"Invalid", "MTU", "FTO", "QoS",
                                          "FCR",     "FCS", "EFS", "EWS"};

const char* info_name(UINT16 t) {
  return strInfoType[t <= 3 ? t : 0];
}

// "%40s : 0x%x" fields of 16 bits each; false when one does not fit.
bool hex16s(tDISP_CUR& c, const char* const* labels, int n) {
  if (!c.need(2u * n)) return false;
  for (int i = 0; i < n; i++, c.p += 2) ScrLog(0, "%40s : 0x%x", labels[i], disp_le16(c.p));
  return true;
}
void hex8(tDISP_CUR& c, const char* label) {
  if (!c.need(1)) return;
  ScrLog(0, "%40s : 0x%x", label, *c.p++);
}

// One option's lines; the cursor moves by the option's fixed size.
void config_option(tDISP_CUR& c, UINT8 t, UINT8 n, bool response) {
  char title[48];
  snprintf(title, sizeof title, (t & 0x80) ? "Option (hint) %s" : "Option %s",
           strConfigParamType[(t & 0x7F) <= 7 ? (t & 0x7F) : 0]);
  switch (t) {
    case 1:
    case 2:
    case 7:
      if (!c.need(2)) return;
      disp_padded(57, "%s : %5d (0x%04x)", title, disp_le16(c.p), disp_le16(c.p));
      c.p += 2;
      return;
    case 3: {
      if (!c.need(22)) return;
      const UINT8* v = c.p;
      disp_padded(43, "%s : ", title);
      disp_padded(52, "Flags           %5d", v[0]);
      disp_padded(52, "Service Type    %5d", v[1]);
      static const char* const kQos[] = {"Token Rate     ", "Token Bucket   ", "Peak Bandwidth ",
                                         "Latency        ", "Delay Variation"};
      for (int i = 0; i < 5; i++)
        disp_padded(52, "%s %5d", kQos[i], (INT32)disp_le32(v + 2 + 4 * i));
      c.p += 22;
      return;
    }
    case 4: {
      if (!c.need(9)) return;
      const UINT8* v = c.p;
      static const char* const kModes[] = {"Basic", "ReTrans", "FlowContrl", "eRTM", "Streaming"};
      disp_padded(43, "%s : ", title);
      disp_padded(52, "Mode         %5d(%s)", v[0], v[0] <= 4 ? kModes[v[0]] : "unknown");
      disp_padded(52, "Tx Win Size  %5d", v[1]);
      disp_padded(52, "Max Transmit %5d", v[2]);
      disp_padded(52, "Rtrans t-out %5d", disp_le16(v + 3));
      disp_padded(52, "Mon t-out    %5d", disp_le16(v + 5));
      disp_padded(52, "MPS          %5d", disp_le16(v + 7));
      c.p += 9;
      return;
    }
    case 5: {
      if (!c.need(1)) return;
      UINT8 v = *c.p++;
      if (v == 0) {
        disp_padded(61, "%s : %5d (Bypass FCS)", title, v);
      } else if (v == 1) {
        disp_padded(response ? 61 : 58, "%s : %5d (Use FCS)", title, v);
      } else {
        disp_padded(response ? 61 : 64, "%s : %5d (Unknown Value)", title, v);
      }
      return;
    }
    case 6: {
      if (!c.need(16)) return;
      const UINT8* v = c.p;
      disp_padded(43, "%s : ", title);
      disp_padded(55, "Identifier     %10d", v[0]);
      disp_padded(55, "Service Type   %10d", v[1]);
      disp_padded(55, "Maximum SDU        0x%04x", disp_le16(v + 2));
      disp_padded(55, "SDU Inter-Arr  0x%08x", disp_le32(v + 4));
      disp_padded(55, "Access Latency 0x%08x", disp_le32(v + 8));
      disp_padded(55, "Flush Timeout  0x%08x", disp_le32(v + 12));
      c.p += 16;
      return;
    }
    default:
      if (c.need(n)) c.p = L2CDispArray1(title, c.p, n);
      return;
  }
}

void config_options(tDISP_CUR& c, int remaining, bool response) {
  while (remaining > 0 && c.need(2)) {
    UINT8 t = c.p[0], n = c.p[1];
    c.p += 2;
    config_option(c, t, n, response);
    remaining -= n + 2;
  }
}

const UINT8* config_request(tDISP_CUR& c, UINT16 length) {
  if (!c.need(4)) return c.p;
  UINT16 dcid = disp_le16(c.p), flags = disp_le16(c.p + 2);
  ScrLog(0, "%40s : %d (0x%04x)", "Destination CID", dcid, dcid);
  ScrLog(0, "%40s : 0x%04x", (flags & 1) ? "Flags (not last request)" : "Flags (last request)",
         flags);
  c.p += 4;
  config_options(c, length - 4, false);
  return c.p;
}

const UINT8* config_response(tDISP_CUR& c, UINT16 length) {
  if (!c.need(6)) return c.p;
  UINT16 scid = disp_le16(c.p), flags = disp_le16(c.p + 2), result = disp_le16(c.p + 4);
  ScrLog(0, "%40s : %d (0x%04x)", "Source CID", scid, scid);
  ScrLog(0, "%40s : 0x%04x", (flags & 1) ? "Flags (not last response)" : "Flags (last response)",
         flags);
  ScrLog(0, "%40s : %d (0x%04x)", "Result", result, result);
  c.p += 6;
  config_options(c, length - 6, true);
  return c.p;
}

const UINT8* info_response(tDISP_CUR& c, UINT16 length) {
  if (!c.need(4)) return c.p;
  UINT16 type = disp_le16(c.p), result = disp_le16(c.p + 2);
  ScrLog(0, "%40s : %s", "InfoType", info_name(type));
  ScrLog(0, "%40s : 0x%x", "Result", result);
  c.p += 4;
  if (result != 0) return c.p;
  if (type == 1) {
    static const char* const kMtu[] = {"MTU"};
    hex16s(c, kMtu, 1);
  } else if (type == 2) {
    if (!c.need(4)) return c.p;
    UINT32 mask = disp_le32(c.p);
    c.p += 4;
    if (mask == 0) return c.p;
    static const struct {
      UINT32 bit;
      const char* fmt;
      const char* text;
    } kFeat[] = {{0x01, "%60s", "Flow Control Mode"},
                 {0x02, "%62s", "Retransmission Mode"},
                 {0x04, "%61s", "Bi-directional QoS"},
                 {0x08, "%71s", "Enhanced Retransmission Mode"},
                 {0x10, "%57s", "Streaming Mode"},
                 {0x20, "%70s", "No-FCS-Check Flag Supported"},
                 {0x40, "%70s", "Extended Flow Parameters"},
                 {0x80, "%57s", "Fixed Channels"},
                 {0x100, "%63s", "Extended Window Size"},
                 {0x200, "%56s", "UCD Reception"}};
    ScrLog(0, "%43s", "Supported : ");
    for (const auto& f : kFeat)
      if (mask & f.bit) ScrLog(0, f.fmt, f.text);
  } else if (type == 3) {
    if (!c.need(8)) return c.p;
    UINT8 m = c.p[0];
    static const struct {
      UINT8 bit;
      const char* yes;
      const char* no;
    } kChan[] = {
        {0x02, "L2CAP Signaling Channel      (Supported)",
         "L2CAP Signaling channel      (Unsupported)"},
        {0x04, "Connectionless reception     (Supported)",
         "Connectionless reception     (Unsupported)"},
        {0x08, "AMP Manager Protocol Channel (Supported)",
         "AMP Manager Protocol Channel (Unsupported)"},
        {0x10, "ATT Protocol Channel (Supported)", "ATT Protocol Channel (Unsupported)"},
        {0x20, "ULP Signalling Channel (Supported)", "ULP Signalling Channel (Unsupported)"},
        {0x40, "SMP Channel (Supported)", "SMP Channel (Unsupported)"}};
    for (const auto& ch : kChan) {
      if (m & ch.bit)
        ScrLog(0, "%83s", ch.yes);
      else
        ScrLog(0, "%85s", ch.no);
    }
    c.p += 8;
  } else {
    UINT16 n = (UINT16)(length - 4);
    if (c.need(n)) c.p = L2CDispArray1("Data", c.p, n);
  }
  return c.p;
}

// Command reject by its reason.
void reject(tDISP_CUR& c) {
  if (!c.need(2)) return;
  UINT16 reason = disp_le16(c.p);
  c.p += 2;
  switch (reason) {
    case 0:
      ScrLog(0, "%40s : %s (0x%04x)", "Reason", "Command Not Understood", 0);
      return;
    case 1:
      ScrLog(0, "%40s : %s (0x%04x)", "Reason", "Signalling MTU exceeded", 1);
      if (!c.need(2)) return;
      ScrLog(0, "%40s : %d", "Max Signalling MTU", disp_le16(c.p));
      c.p += 2;
      return;
    case 2: {
      ScrLog(0, "%40s : %s (0x%04x)", "Reason", "Invalid CID in request", 2);
      static const char* const kCids[] = {"Local Channel ID", "Remote Channel ID"};
      hex16s(c, kCids, 2);
      return;
    }
    default:
      ScrLog(0, "%40s : ?? Unknown ?? (%02x)", "reason", reason);
      return;
  }
}
}  // namespace

const UINT8* L2CDispArray1(const char* label, const UINT8* p, int count) {
  return disp_array_lines(label, p, count, false);
}

const UINT8* L2CDispConfigRequest(tDISP_CUR& c, UINT16 length) {
  return config_request(c, length);
}
const UINT8* L2CDispConfigResponse(tDISP_CUR& c, UINT16 length) {
  return config_response(c, length);
}
const UINT8* L2CDispInformationResponse(tDISP_CUR& c, UINT16 length) {
  return info_response(c, length);
}

void RPC_DispL2CCmd(BT_HDR* p_buf, BOOLEAN is_rcvd) {
  static const char* const kPsmScid[] = {"PSM", "Source CID"};
  static const char* const kConnRsp[] = {"Destination CID", "Source CID", "Result", "Status"};
  static const char* const kDisc[] = {"Destination CID", "Source CID"};
  static const char* const kMoveRsp[] = {"Source CID", "Result"};
  static const char* const kMoveCfm[] = {"Initiator CID", "Result"};
  static const char* const kParam[] = {"Interval Min", "Interval Max", "Latency", "Timeout"};
  static const char* const kStatus[] = {"Status"};
  if (!(ScrProtocolTraceFlag & 0x4) || p_buf->len < 8) return;
  const UINT8* p = disp_payload(p_buf);
  UINT8 pb = (p[1] >> 4) & 3;
  if (is_rcvd ? pb != 2 : (pb != 0 && pb != 2)) return;
  UINT16 l2len = disp_le16(p + 4), cid = disp_le16(p + 6);
  if (cid != L2C_SIG_CID && cid != L2C_LE_SIG_CID) return;
  BTDISP_LOCK_LOG();
  tDISP_CUR c = disp_cur(p + 8, l2len, p_buf->len - 8u);
  bool skipped = false;
  while (c.p < c.decl && c.need(4)) {
    UINT8 code = c.p[0], id = c.p[1];
    UINT16 len = disp_le16(c.p + 2);
    const char* name = kCmdNames[code < 20 ? code : 0];
    if (is_rcvd)
      ScrLog(0, "L2CAP RECV Command.  Name: %s (0x%02x) ID: 0x%02x, Len: %d", name, code, id, len);
    else
      ScrLog(0, "L2CAP SENT Command.  Name: %s (0x%02x) ID 0x%02x, len %d", name, code, id, len);
    ScrLog(0, "%40s : %02x", "Channel ID", cid);
    c.p += 4;
    switch (code) {
      case 1:
        reject(c);
        break;
      case 2:
        hex16s(c, kPsmScid, 2);
        break;
      case 3:
      case 13:
        hex16s(c, kConnRsp, 4);
        break;
      case 4:
        c.p = L2CDispConfigRequest(c, len);
        break;
      case 5:
        // A response longer than the whole buffer is not decoded.
        if (p_buf->len < len)
          skipped = true;
        else
          c.p = L2CDispConfigResponse(c, len);
        break;
      case 6:
      case 7:
        hex16s(c, kDisc, 2);
        break;
      case 8:
      case 9:
        if (c.need(len)) c.p = L2CDispArray1("Data", c.p, len);
        break;
      case 10:
        if (c.need(2)) {
          ScrLog(0, "%40s : %s", "InfoType", info_name(disp_le16(c.p)));
          c.p += 2;
        }
        break;
      case 11:
        c.p = L2CDispInformationResponse(c, len);
        break;
      case 12:
        if (hex16s(c, kPsmScid, 2)) hex8(c, "Controller ID");
        break;
      case 14:
        if (hex16s(c, kDisc, 1)) hex8(c, "Controller ID");
        break;
      case 15:
        hex16s(c, kMoveRsp, 2);
        break;
      case 16:
        hex16s(c, kMoveCfm, 2);
        break;
      case 17:
        hex16s(c, kMoveCfm, 1);
        break;
      case 18:
        hex16s(c, kParam, 4);
        break;
      case 19:
        hex16s(c, kStatus, 1);
        break;
      default:
        ScrLog(0, "Error - Unknown L2CAP command: %u [0x%02x] Length: %d", code, code, len);
        skipped = true;
        break;
    }
  }
  if (!c.at_decl_end() && !skipped)
    ScrLog(0, "ERROR - parameter length wrong for the command op_code");
  ScrLog(0, "--");
  BTDISP_UNLOCK_LOG();
}
