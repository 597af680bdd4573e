// HCI ACL and SCO data, raw transport frames and three-wire UART frames.
#include <string.h>

#include "trace_int.h"
#include "utl_api.h"

#define ACL_DUMP_ALL_MAX 1017
#define ACL_DUMP_CUT 64
#define MULTI_AV_HANDLE 0x0AAA
#define SINK_REC_LEN 12
#define ACL_CONTINUING 1
#define L2CAP_HDR_LEN 4
#define L2CAP_SIGNALLING_CID 0x0001
#define L2CAP_LE_SIGNALLING_CID 0x0005

namespace {
// The first three data bytes of a header line; those not in the packet show "--".
struct First3 {
  char s[24];
  First3(const UINT8* d, UINT32 n) {
    int pos = 0;
    for (UINT32 i = 0; i < 3; i++) {
      const char* sep = i < 2 ? " " : "";
      if (i < n)
        pos += snprintf(s + pos, sizeof s - pos, "0x%02x%s", d[i], sep);
      else
        pos += snprintf(s + pos, sizeof s - pos, "--%s", sep);
    }
  }
};

void dump_data(const UINT8* d, UINT32 n) {
  scru_dump_hex(d, "Data", (int)(n > ACL_DUMP_ALL_MAX ? ACL_DUMP_CUT : n));
}

// The bytes of an ACL payload the dump may show: the L2CAP header of a
// first fragment, and all of a signalling packet. The channels above carry
// key strokes, SIM commands and credentials; their decoders show what is safe.
UINT32 acl_shown(const UINT8* d, UINT32 n, UINT16 hw) {
  if (((hw >> 12) & 3) == ACL_CONTINUING) return 0;
  if (n < L2CAP_HDR_LEN) return n;
  UINT16 cid = disp_le16(d + 2);
  return cid == L2CAP_SIGNALLING_CID || cid == L2CAP_LE_SIGNALLING_CID ? n : L2CAP_HDR_LEN;
}

void dump_acl(const UINT8* d, UINT32 n, UINT16 hw) {
  UINT32 shown = acl_shown(d, n, hw);
  if (shown) dump_data(d, shown);
  if (shown < n) ScrLog(0, "Data : <%d bytes hidden>", (int)(n - shown));
}

void multi_av(const UINT8* p, UINT32 have, UINT16 hw, UINT16 dlen) {
  tDISP_CUR c = disp_cur(p + 4, dlen, have - 4);
  if (!c.need(4)) {
    ScrLog(0, "SENT MULTI-AV Data to HCI. Handle: 0x%04x Len: %d", hw, dlen);
    return;
  }
  UINT8 cnt = c.p[0], mask = c.p[1];
  UINT16 av_len = disp_le16(c.p + 2);
  ScrLog(0, "SENT MULTI-AV Data to HCI. Handle: 0x%04x Len: %d SNK cnt:%d  FCR msk:0x%x AV len:%d",
         hw, dlen, cnt, mask, av_len);
  c.p += 4;
  for (int i = 0; i < cnt; i++) {
    if (!c.need(SINK_REC_LEN)) return;
    const UINT8* r = c.p;
    UINT16 h = disp_le16(r);
    if (i < 8 && (mask & (1 << i)))  // the byte masks the first eight sinks only
      ScrLog(0,
             "[%d] HCI Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  L2CAP len:%d, cid:0x%x, "
             "control:0x%x, fcs:0x%x",
             i, h & 0x0FFF, (h >> 12) & 3, (h >> 14) & 3, disp_le16(r + 2), disp_le16(r + 4),
             disp_le16(r + 6), disp_le16(r + 8), disp_le16(r + 10));
    else
      ScrLog(0,
             "[%d] HCI Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  L2CAP len:%d, cid:0x%x",
             i, h & 0x0FFF, (h >> 12) & 3, (h >> 14) & 3, disp_le16(r + 2), disp_le16(r + 4),
             disp_le16(r + 6));
    c.p += SINK_REC_LEN;
  }
  if ((mask & 0x80) && !c.need(2)) return;
  if (mask & 0x80) c.p += 2;
  UINT32 n = c.left() < av_len ? c.left() : av_len;
  dump_data(c.p, n);
}
}  // namespace

void RPC_DispHciAclData(BT_HDR* p_buf, BOOLEAN is_rcvd) {
  if (p_buf->len < 4) return;
  const UINT8* p = disp_payload(p_buf);
  UINT16 hw = disp_le16(p), dlen = disp_le16(p + 2);
  UINT32 have = p_buf->len - 4u < dlen ? p_buf->len - 4u : dlen;
  BTDISP_LOCK_LOG();
  ScrLog(0, "--");
  if (!is_rcvd && hw == MULTI_AV_HANDLE) {
    multi_av(p, p_buf->len, hw, dlen);
  } else {
    First3 f(p + 4, acl_shown(p + 4, have, hw));
    ScrLog(0, "%s ACL Data %s HCI. Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  Data: %s ...",
           is_rcvd ? "RCVD" : "SENT", is_rcvd ? "from" : "to", hw & 0x0FFF, (hw >> 12) & 3,
           (hw >> 14) & 3, dlen, f.s);
    dump_acl(p + 4, have, hw);
  }
  ScrLog(0, "--");
  BTDISP_UNLOCK_LOG();
}

void RPC_DispHciScoData(BT_HDR* p_buf, BOOLEAN is_rcvd) {
  if (p_buf->len < 3) return;
  const UINT8* p = disp_payload(p_buf);
  UINT16 hw = disp_le16(p);
  UINT8 dlen = p[2];
  UINT32 have = p_buf->len - 3u < dlen ? p_buf->len - 3u : dlen;
  First3 f(p + 3, have);
  BTDISP_LOCK_LOG();
  ScrLog(0, "--");
  ScrLog(0, "%s SCO Data %s HCI. Handle: 0x%03x  Len: %d  Data: %s ...", is_rcvd ? "RCVD" : "SENT",
         is_rcvd ? "from" : "to", hw & 0x0FFF, dlen, f.s);
  scru_dump_hex(p + 3, "Data", (int)have);
  ScrLog(0, "--");
  BTDISP_UNLOCK_LOG();
}

void RPC_DispRawFrame(const UINT8* p, UINT32 len, BOOLEAN is_rcvd) {
  if (!(ScrProtocolTraceFlag & 0x1)) return;
  BTDISP_LOCK_LOG();
  ScrLog(0, "--");
  ScrLog(0, "%s", is_rcvd ? "RCVD Data" : "SENT Data");
  if (ScrProtocolTraceFlag & 0x2) scru_dump_hex(p, "Data", (int)len);
  ScrLog(0, "--");
  BTDISP_UNLOCK_LOG();
}

BT_HDR* thru_acl_data(BT_HDR* p_buf) {
  return p_buf;
}
BT_HDR* thru_acl_change(BT_HDR* p_buf) {
  return p_buf;
}

// ---- Three-wire UART (SLIP) frames ----

int decode_slip_bytes(const UINT8* frame, UINT32 len, UINT32* left, UINT8* out, UINT32 want,
                      UINT32* got, BOOLEAN oof) {
  *got = 0;
  while (*got<want&& * left> 0) {
    UINT8 b = frame[len - *left];
    (*left)--;
    if (b == 0xC0 || (oof && (b == 0x11 || b == 0x13))) return 1;
    if (b == 0xDB) {
      if (*left == 0) return 1;
      UINT8 e = frame[len - *left];
      (*left)--;
      if (e == 0xDC)
        b = 0xC0;
      else if (e == 0xDD)
        b = 0xDB;
      else if (oof && e == 0xDE)
        b = 0x11;
      else if (oof && e == 0xDF)
        b = 0x13;
      else
        return 1;
    }
    out[(*got)++] = b;
  }
  return 0;
}

int dump_slip_data(const UINT8* frame, UINT32 len, UINT32* left, const char* title, UINT32 count,
                   BOOLEAN oof) {
  ScrLog(0, "%s:", title);
  for (UINT32 off = 0; off < count; off += 16) {
    UINT8 row[16];
    UINT32 want = count - off < 16 ? count - off : 16, got = 0;
    int bad = decode_slip_bytes(frame, len, left, row, want, &got, oof);
    if (got) {
      char hex[16 * 3 + 1], chr[17];
      for (UINT32 i = 0; i < 16; i++) {
        if (i < got)
          snprintf(hex + 3 * i, 4, "%02x ", row[i]);
        else
          memcpy(hex + 3 * i, "   ", 4);
        chr[i] = (i < got && row[i] >= 0x20 && row[i] <= 0x7A) ? (char)row[i] : '.';
      }
      chr[16] = 0;
      ScrLog(0, "   %04x : %s : %s", off, hex, chr);
    }
    if (bad) return 1;
    if (got < want) {
      ScrLog(0, "Payload is shorter than payload length");
      return 1;
    }
  }
  return 0;
}

void RPC_DispSlipPacket(const UINT8* frame, UINT32 len, BOOLEAN is_rcvd, BOOLEAN oof) {
  static const char* const kTypes[16] = {
      "Acknowledgement", "HCI Command", "HCI ACL Data",    "HCI Synchronous Data",
      "HCI Event",       "Reserve",     "Reserve",         "Reserve",
      "Reserve",         "Reserve",     "Reserve",         "Reserve",
      "Reserve",         "Reserve",     "Vendor Specific", "Link Control"};
  if (!(ScrProtocolTraceFlag & 0x1)) return;
  BTDISP_LOCK_LOG();
  ScrLog(0, "--");
  ScrLog(0, "%s", is_rcvd ? "RCVD SLIP" : "SENT SLIP");
  const UINT8* f = frame;
  UINT32 n = len;
  if (n && f[0] == 0xC0) f++, n--;
  if (n && f[n - 1] == 0xC0) n--;
  UINT32 left = n, got = 0;
  UINT8 h[4];
  bool ok = n > 0 && !decode_slip_bytes(f, n, &left, h, 4, &got, oof);
  if (ok && got < 4) {
    ScrLog(0, "SLIP packet(%d bytes) is too short for header(4 bytes)", (int)got);
    ScrLog(0, "--");
    BTDISP_UNLOCK_LOG();
    return;
  }
  if (ok) {
    UINT8 type = h[1] & 0x0F;
    UINT16 plen = (UINT16)(h[1] >> 4 | h[2] << 4);
    ScrLog(0, "  Seq Number: %d", h[0] & 7);
    ScrLog(0, "  Ack Number: %d", (h[0] >> 3) & 7);
    ScrLog(0, "  Integrity : %d", (h[0] >> 6) & 1);
    ScrLog(0, "  Reliable  : %d", h[0] >> 7);
    ScrLog(0, "  PacketType: %d(%s)", type, kTypes[type]);
    ScrLog(0, "  PayloadLen: %d(0x%03X)", plen, plen);
    ScrLog(0, "  Hdr Chksum: 0x%02X", h[3]);
    if (type != 15 && plen && left) {
      ok = !dump_slip_data(f, n, &left, "  Payload   ", plen, oof);
    } else if (type == 15 && plen >= 2 && left) {
      static const struct {
        UINT16 v;
        const char* fmt;
      } kMsgs[] = {{0x7E01, "  Payload   : 0x%04X(SYNC)"},
                   {0x7D02, "  Payload   : 0x%04X(SYNC RESPONSE)"},
                   {0xFC03, "  Payload   : 0x%04X(CONFIG)"},
                   {0x7B04, "  Payload   : 0x%04X(CONFIG RESPONSE)"},
                   {0xFA05, "  Payload   : 0x%04X(WAKEUP)"},
                   {0xF906, "  Payload   : 0x%04X(WOKEN)"},
                   {0x7807, "  Payload   : 0x%04X(SLEEP)"}};
      UINT8 m[2];
      ok = !decode_slip_bytes(f, n, &left, m, 2, &got, oof);
      if (ok && got == 2) {
        UINT16 v = disp_le16(m);
        const char* fmt = "  Payload   : 0x%04X(UNKNOWN)";
        for (const auto& k : kMsgs)
          if (k.v == v) fmt = k.fmt;
        ScrLog(0, fmt, v);
        UINT32 used = 2;
        if ((v == 0xFC03 || v == 0x7B04) && plen > 2 && left) {
          UINT8 cfg;
          ok = !decode_slip_bytes(f, n, &left, &cfg, 1, &got, oof);
          if (ok && got == 1) {
            used = 3;
            ScrLog(0, "            : Window Size  : %d", cfg & 7);
            ScrLog(0, "            : OOF Flow Ctrl: %d", (cfg >> 3) & 1);
            ScrLog(0, "            : Integrity    : %d", (cfg >> 4) & 1);
            ScrLog(0, "            : Version      : %d", cfg >> 5);
          }
        }
        if (ok && plen > used && left)
          ok = !dump_slip_data(f, n, &left, "  Extra byte:", plen - used, oof);
      }
    }
    if (ok && (h[0] & 0x40) && left) {
      UINT8 crc[2];
      ok = !decode_slip_bytes(f, n, &left, crc, 2, &got, oof);
      if (ok && got == 2)
        ScrLog(0, "  Data CRC  : 0x%04X", crc[0] << 8 | crc[1]);
      else if (ok)
        ScrLog(0, "SLIP packet(%d bytes) is too short for data integrity(2 bytes)", (int)got);
    }
    if (ok && left) ok = !dump_slip_data(f, n, &left, "  Extra byte:", 1000, oof);
  }
  if (!ok) {
    ScrLog(0, "SLIP packet decode fail (length=%d)", (int)len);
    scru_dump_hex(frame, "Raw SLIP Packet", (int)len);
  }
  ScrLog(0, "--");
  BTDISP_UNLOCK_LOG();
}
