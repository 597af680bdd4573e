// Field printers of the decoders of protocols that carry numbers in network
// order (BNEP with ARP and IP, SDP, OBEX, AVCTP/AVRCP): the HCI family's
// layout with big-endian values.
#include "trace_int.h"

namespace {
UINT16 be16(const UINT8* p) {
  return (UINT16)(p[0] << 8 | p[1]);
}
UINT32 be32(const UINT8* p) {
  return (UINT32)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// One line of at most 20 items of `size` bytes; returns past all of them.
const UINT8* one_line(const char* label, const UINT8* p, int count, int size) {
  tDISP_LINE l;
  l.add("%40s : ", label);
  for (int i = 0; i < count && i < 20; i++)
    l.add(size == 1 ? "%02x " : "%04x ", size == 1 ? p[i] : be16(p + 2 * i));
  l.emit();
  return p + (count > 0 ? count * size : 0);
}
}  // namespace

const UINT8* BNEPDisp1(const char* label, const UINT8* p) {
  return HCIDisp1(label, p);
}
const UINT8* BNEPDisp2(const char* label, const UINT8* p) {
  ScrLog(0, "%40s : %u (0x%04x)", label, be16(p), be16(p));
  return p + 2;
}
const UINT8* BNEPDisp4(const char* label, const UINT8* p) {
  ScrLog(0, "%40s : %u (0x%04x)", label, be32(p), be32(p));
  return p + 4;
}
const UINT8* BNEPDisp16(const char* label, const UINT8* p) {
  ScrLog(0, "%40s : 0x %04x.%04x.%04x.%04x", label, be32(p), be32(p + 4), be32(p + 8),
         be32(p + 12));
  return p + 16;
}
const UINT8* BNEPDispArray1(const char* label, const UINT8* p, int count) {
  return disp_array_lines(label, p, count, false);
}
const UINT8* BNEPDispBdAddr(const char* label, const UINT8* p) {
  ScrLog(0, "%40s : %02x %02x %02x %02x %02x %02x ", label, p[0], p[1], p[2], p[3], p[4], p[5]);
  return p + 6;
}
const UINT8* BNEPDispIpAddr(const char* label, const UINT8* p) {
  ScrLog(0, "%40s : %u.%u.%u.%u", label, p[0], p[1], p[2], p[3]);
  return p + 4;
}

const UINT8* SDPDisp1(const char* label, const UINT8* p) {
  return HCIDisp1(label, p);
}
const UINT8* SDPDisp2(const char* label, const UINT8* p) {
  return BNEPDisp2(label, p);
}
const UINT8* SDPDisp4(const char* label, const UINT8* p) {
  ScrLog(0, "%40s : %u (0x%08x)", label, be32(p), be32(p));
  return p + 4;
}
const UINT8* SDPDispArray1(const char* label, const UINT8* p, int count) {
  return one_line(label, p, count, 1);
}
const UINT8* SDPDispArray2(const char* label, const UINT8* p, int count) {
  return one_line(label, p, count, 2);
}
const UINT8* SDPDispArray1All(const char* label, const UINT8* p, int count) {
  for (int shown = 0; shown < count; label = "") {
    int n = count - shown < 20 ? count - shown : 20;
    one_line(label, p + shown, n, 1);
    shown += n;
  }
  return p + (count > 0 ? count : 0);
}
const UINT8* SDPDispString(const char* label, const UINT8* p, int len) {
  int shown = len < 0 ? 0 : len > 999 ? 999 : len;
  ScrLog(0, "%40s : %.*s  (len: %d)", label, shown, (const char*)p, len);
  return p + (len > 0 ? len : 0);
}

const UINT8* OBXDisp4(const char* label, const UINT8* p) {
  ScrLog(0, "%20s : %u (0x%08x)", label, be32(p), be32(p));
  return p + 4;
}

const UINT8* Disp32(const char* prefix, const UINT8* p) {
  ScrLog(0, "%s0x%08x hex - %u dec", prefix, be32(p), be32(p));
  return p + 4;
}
