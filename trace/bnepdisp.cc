// BNEP packets: header, control messages and extension headers, and inside
// the Ethernet payload ARP, IPv4 with TCP, UDP, ICMP, and DHCP.
#include <string.h>

#include "trace_int.h"

#define BNEP_EXT_SHOWN 16
#define DHCP_SERVER_PORT 67
#define DHCP_CLIENT_PORT 68

namespace {
// The BNEP copy of the field printers: network order; a field is printed
// only when the packet holds all of it.
void BNEPDisp1(tDISP_CUR& c, const char* label) {
  if (!c.need(1)) return;
  ScrLog(0, "%40s : %u (0x%02x)", label, c.p[0], c.p[0]);
  c.p++;
}
void BNEPDisp2(tDISP_CUR& c, const char* label) {
  if (!c.need(2)) return;
  ScrLog(0, "%40s : %u (0x%04x)", label, disp_be16(c.p), disp_be16(c.p));
  c.p += 2;
}
void BNEPDisp4(tDISP_CUR& c, const char* label) {
  if (!c.need(4)) return;
  ScrLog(0, "%40s : %u (0x%04x)", label, disp_be32(c.p), disp_be32(c.p));
  c.p += 4;
}
void BNEPDisp16(tDISP_CUR& c, const char* label) {
  if (!c.need(16)) return;
  ScrLog(0, "%40s : 0x %04x.%04x.%04x.%04x", label, disp_be32(c.p), disp_be32(c.p + 4),
         disp_be32(c.p + 8), disp_be32(c.p + 12));
  c.p += 16;
}
// Shows at most `shown` of the field's `count` bytes, and moves past the
// whole field.
void BNEPDispArray1(tDISP_CUR& c, const char* label, UINT32 count, UINT32 shown) {
  UINT32 k = disp_min(disp_min(count, shown), c.left());
  disp_array_lines(label, c.p, (int)k, false);
  if (!c.need(count)) {
    c.p = c.end;
    return;
  }
  c.p += count;
}
void BNEPDispBdAddr(tDISP_CUR& c, const char* label) {
  if (!c.need(6)) return;
  ScrLog(0, "%40s : %02x %02x %02x %02x %02x %02x ", label, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4],
         c.p[5]);
  c.p += 6;
}
void BNEPDispIpAddr(tDISP_CUR& c, const char* label) {
  if (!c.need(4)) return;
  ScrLog(0, "%40s : %u.%u.%u.%u", label, c.p[0], c.p[1], c.p[2], c.p[3]);
  c.p += 4;
}

const char* proto_name(UINT16 t) {
  switch (t) {
    case 0x0800:
      return "IPv4";
    case 0x0806:
      return "ARP";
    case 0x8100:
      return "802.1P";
    case 0x86DD:
      return "IPv6";
    default:
      return "";
  }
}

bool protocol_line(tDISP_CUR& c, UINT16* proto) {
  if (!c.need(2)) return false;
  *proto = disp_be16(c.p);
  ScrLog(0, "%40s : 0x%04x  %s", "Protocol", *proto, proto_name(*proto));
  c.p += 2;
  return true;
}

const char* response_name(UINT16 code) {
  static const char* const n[] = {"OK", "Unsupported", "Bad Range", "Max Reached",
                                  "Security Error"};
  return code < 5 ? n[code] : "?? Unknown ??";
}

void hex12(char* out, const UINT8* p) {
  for (int i = 0; i < 6; i++) snprintf(out + 2 * i, 3, "%02X", p[i]);
}

void control_message(tDISP_CUR& c, UINT8 type) {
  static const char* const kNames[] = {
      "Not understood", "Connection request", "Connection response", "Filter set",
      "Filter resp",    "Multicast set",      "Multicast resp"};
  ScrLog(0, "%40s : %s (%d)", "Command", type < 7 ? kNames[type] : "?? Unknown ??", type);
  switch (type) {
    case 0:
      if (c.need(1)) ScrLog(0, "%40s : ?? Unknown ?? (0x%x)", "Command Not Understood", *c.p++);
      return;
    case 1: {
      if (!c.need(1)) return;
      UINT8 size = c.p[0];
      BNEPDisp1(c, "UUID Size");
      static const char* const kLabels[] = {"Dest UUID", "Src UUID"};
      for (const char* label : kLabels) {
        if (size == 4)
          BNEPDisp4(c, label);
        else if (size == 16)
          BNEPDisp16(c, label);
        else
          BNEPDisp2(c, label);
      }
      return;
    }
    case 2:
      BNEPDisp2(c, "Response Code");
      return;
    case 3:
    case 5: {
      if (!c.need(2)) return;
      UINT32 len = disp_be16(c.p), size = type == 3 ? 4 : 12;
      c.p += 2;
      ScrLog(0, "%40s : %d", type == 3 ? "Number of Protocol Ranges" : "Number of Addr Ranges",
             (int)(len / size));
      for (UINT32 i = 1; i <= len / size && c.need(size); i++, c.p += size) {
        char label[24];
        snprintf(label, sizeof label, "Range %d  Start", (int)i);
        if (type == 3) {
          ScrLog(0, "%40s : 0x%04x   End: 0x%04x", label, disp_be16(c.p), disp_be16(c.p + 2));
        } else {
          char a[13], b[13];
          hex12(a, c.p);
          hex12(b, c.p + 6);
          ScrLog(0, "%40s : %s   End: %s", label, a, b);
        }
      }
      return;
    }
    case 4:
    case 6:
      if (!c.need(2)) return;
      ScrLog(0, "%40s : %s (%d)", "Response Code", response_name(disp_be16(c.p)), disp_be16(c.p));
      c.p += 2;
      return;
    default:
      return;
  }
}

void DispBnepCtrl(tDISP_CUR& c, UINT8 type, bool ext) {
  if (!ext) {
    control_message(c, type);
    return;
  }
  if (!c.need(1)) return;
  UINT8 len = *c.p++;
  tDISP_CUR in = disp_sub(c, len);
  ScrLog(0, "---");
  ScrLog(0, "--- Extension header begin ---");
  if (type != 0) {
    ScrLog(0, "%40s : %u (0x%02x)", "Data extension type", type, type);
    ScrLog(0, "%40s : %u (0x%02x)", "Extension Length", len, len);
    if (len > BNEP_EXT_SHOWN)
      BNEPDispArray1(in, "Next few bytes", BNEP_EXT_SHOWN, BNEP_EXT_SHOWN);
    else
      BNEPDispArray1(in, "Data bytes", len, len);
  } else {
    ScrLog(0, "%40s", "Control extension header");
    ScrLog(0, "%40s : %u (0x%02x)", "Extension Length", len, len);
    if (in.need(1)) {
      UINT8 ctrl = *in.p++;
      control_message(in, ctrl);
    }
  }
  ScrLog(0, "--- Extension header end ---");
  ScrLog(0, "---");
  if (!c.need(len)) {
    c.p = c.end;
    return;
  }
  c.p += len;
}

void BNEPDispDHCP(tDISP_CUR& c) {
  if (!c.need(1)) return;
  UINT8 op = c.p[0];
  BNEPDisp1(c, op == 1   ? "DHCP       Request"
               : op == 2 ? "DHCP       Reply"
                         : "DHCP       OpCode ???");
  BNEPDisp1(c, "H/w type");
  BNEPDisp1(c, "H/w Addr Length");
  BNEPDisp1(c, "Hops");
  BNEPDisp4(c, "XID");
  BNEPDisp2(c, "Seconds");
  BNEPDisp2(c, "Flags");
  BNEPDispIpAddr(c, "Client IP Addr");
  BNEPDispIpAddr(c, "Your IP Addr");
  BNEPDispIpAddr(c, "Next Server IP Addr");
  BNEPDispIpAddr(c, "Relay Agent IP Addr");
  if (c.cut) return;
  BNEPDispArray1(c, "Client Hw Addr", 16, 16);
  BNEPDispArray1(c, "Server Host Name", 64, 16);
  BNEPDispArray1(c, "Boot File Name", 128, 16);
  BNEPDispArray1(c, "Options", 16, 16);
}

void BNEPDispArp(tDISP_CUR& c) {
  BNEPDisp2(c, "Hw Type");
  BNEPDisp2(c, "Protocol Type");
  BNEPDisp1(c, "Hardware Addr Len");
  BNEPDisp1(c, "Protocol Addr Len");
  if (!c.need(2)) return;
  UINT16 op = disp_be16(c.p);
  if (op == 1)
    ScrLog(0, "%40s : 1 (ARP Request)", "Op Code");
  else if (op == 2)
    ScrLog(0, "%40s : 2 (ARP Response)", "Op Code");
  else
    ScrLog(0, "%40s : %d", "Op Code", op);
  c.p += 2;
  BNEPDispBdAddr(c, "Sender Hw Addr");
  BNEPDispIpAddr(c, "Sender IP Addr");
  BNEPDispBdAddr(c, "Target Hw Addr");
  BNEPDispIpAddr(c, "Target IP Addr");
}

void BNEPDispIp(tDISP_CUR& c) {
  BNEPDisp1(c, "IP Header       Len/Ver");
  BNEPDisp1(c, "Type of Service");
  BNEPDisp2(c, "Total Length");
  BNEPDisp2(c, "IP Id");
  BNEPDisp2(c, "Fragment Offset");
  BNEPDisp1(c, "Time to Live");
  if (!c.need(1)) return;
  UINT8 proto = *c.p++;
  ScrLog(0, "%40s : %d  %s", "Protocol", proto,
         proto == 6    ? "TCP"
         : proto == 17 ? "UDP"
         : proto == 1  ? "ICMP"
                       : "");
  BNEPDisp2(c, "Checksum");
  BNEPDispIpAddr(c, "Source IP Addr");
  BNEPDispIpAddr(c, "Dest IP Addr");
  if (c.cut) return;
  switch (proto) {
    case 6:
      BNEPDisp2(c, "TCP Header    Source Port");
      BNEPDisp2(c, "Dest Port");
      BNEPDisp4(c, "Sequence");
      BNEPDisp4(c, "Ack");
      BNEPDisp1(c, "Offset");
      BNEPDisp1(c, "Flags");
      BNEPDisp2(c, "Window");
      BNEPDisp2(c, "Checksum");
      BNEPDisp2(c, "Urgent Ptr");
      break;
    case 17: {
      BNEPDisp2(c, "UDP Header    Source Port");
      UINT16 dst = c.need(2) ? disp_be16(c.p) : 0;
      BNEPDisp2(c, "Dest Port");
      BNEPDisp2(c, "UDP Length");
      BNEPDisp2(c, "Checksum");
      if (!c.cut && (dst == DHCP_SERVER_PORT || dst == DHCP_CLIENT_PORT)) BNEPDispDHCP(c);
      break;
    }
    case 1:
      BNEPDisp1(c, "ICMP Header    Type");
      BNEPDisp1(c, "Flags");
      BNEPDisp2(c, "Checksum");
      BNEPDisp2(c, "ID");
      BNEPDisp2(c, "Sequence");
      break;
    default:
      break;
  }
  if (c.left()) BNEPDispArray1(c, "Next few bytes", disp_min(c.left(), 16), 16);
}
}  // namespace

void RPC_DispBnep(BT_HDR* p_buf, BOOLEAN is_rcvd) {
  BTDISP_LOCK_LOG();
  const UINT8* p = disp_payload(p_buf);
  tDISP_CUR c = disp_cur(p, p_buf->len, p_buf->len);
  const char* dir = is_rcvd ? "RECV" : "SENT";
  if (!c.need(1)) {
    ScrLog(0, "BNEP %s Packet of 0 bytes", dir);
    BTDISP_UNLOCK_LOG();
    return;
  }
  static const char* const kTypes[] = {"General Ethernet", "Control Msg", "Compressed Ethernet",
                                       "Compressed Ethernet Src", "Compressed Ethernet Dst"};
  UINT8 type = c.p[0] & 0x7F, ext = c.p[0] >> 7;
  c.p++;
  ScrLog(0, "BNEP %s Packet: %s (0x%02x)  Ext: %d  Len: %d", dir,
         type < 5 ? kTypes[type] : "?? Unknown ??", type, ext, p_buf->len);
  UINT16 proto = 0;
  bool has_proto = false;
  switch (type) {
    case 0:
      BNEPDispBdAddr(c, "Dst Addr");
      BNEPDispBdAddr(c, "Src Addr");
      has_proto = protocol_line(c, &proto);
      break;
    case 1:
      if (c.need(1)) {
        UINT8 ctrl = *c.p++;
        DispBnepCtrl(c, ctrl, false);
      }
      break;
    case 2:
      has_proto = protocol_line(c, &proto);
      break;
    case 3:
      BNEPDispBdAddr(c, "Src Addr");
      has_proto = protocol_line(c, &proto);
      break;
    case 4:
      BNEPDispBdAddr(c, "Dst Addr");
      has_proto = protocol_line(c, &proto);
      break;
    default:
      break;
  }
  if (ext) {
    while (c.need(1)) {
      UINT8 e = *c.p++;
      DispBnepCtrl(c, e & 0x7F, true);
      if (!(e & 0x80)) break;
    }
  }
  if (has_proto && proto == 0x8100 && c.need(2)) {
    ScrLog(0, "%40s : %02X.%02X", "802.1P header bytes", c.p[0], c.p[1]);
    c.p += 2;
    if (!protocol_line(c, &proto)) proto = 0;
  }
  if (has_proto && c.left()) {
    if (proto == 0x0800) BNEPDispIp(c);
    if (proto == 0x0806) BNEPDispArp(c);
  }
  BTDISP_UNLOCK_LOG();
}
