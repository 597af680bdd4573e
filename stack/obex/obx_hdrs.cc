// OBEX packets and headers: building packets header by header in place,
// and reading headers out of received packets. Every read walks the
// packet with the lengths checked against what remains.
#include <string.h>

#include "obx_int.h"

namespace {

// Fixed part before the first header, by event code - 1.
constexpr UINT8 obx_hdr_start_offset[] = {7, 3, 3, 3, 3, 5, 3, 3, 7, 3, 3, 3, 3, 3, 3, 3};

// Cursor over the header region. p and remain move together, so p + remain stays the end of the
// region.
struct HdrWalk {
  UINT8* p;
  UINT16 remain;
};

// The header region of a packet: after the fixed part for a packet that has
// its opcode and length, all of it while it is being built.
bool walk_start(BT_HDR* pkt, HdrWalk* w) {
  if (!pkt) return false;
  UINT8* d = obx_pkt_data(pkt);
  // OBX_HdrInit sets event to 0, which marks a packet that has no opcode or length in front yet.
  if (pkt->event == 0) {
    w->p = d;
    w->remain = pkt->len;
    return true;
  }
  UINT8 fixed = obx_hdr_start_offset_of(pkt->event);
  if (fixed == 0 || pkt->len < 3) return false;
  // The declared length is cut to the bytes present, and bytes beyond it are ignored. With a fixed
  // part of 3, a declared length of 20 and 12 bytes received, 9 are left to walk.
  UINT16 total = (UINT16)((d[1] << 8) | d[2]);
  if (total > pkt->len) total = pkt->len;
  if (total <= fixed) return false;
  w->p = d + fixed;
  w->remain = (UINT16)(total - fixed);
  return true;
}

// The next header whose whole length lies inside what remains; false at
// the end or at a header that does not fit.
bool walk_next(HdrWalk* w, UINT8** p_hdr, UINT16* p_len) {
  // A header that does not fit ends the walk instead of being skipped, because its length is what
  // would locate the next one.
  if (w->remain == 0) return false;
  UINT8* h = w->p;
  UINT16 need;
  switch (h[0] & OBX_HI_TYPE_MASK) {
    case OBX_HI_TYPE_BYTE:
      need = 2;
      break;
    case OBX_HI_TYPE_INT:
      need = 5;
      break;
    default:
      // Text and byte-sequence headers carry a two-byte length that counts the id and the length
      // itself. Less than 3 is refused: zero would keep the walk in place, and callers subtract 3
      // to get the value's size.
      if (w->remain < 3) return false;
      need = (UINT16)((h[1] << 8) | h[2]);
      if (need < 3) return false;
  }
  if (need > w->remain) return false;
  *p_hdr = h;
  *p_len = need;
  w->p += need;
  w->remain = (UINT16)(w->remain - need);
  return true;
}

// Walks from the start of the packet even when p_from is given, so p_from need not be the start of
// a header. The length returned covers the whole header, not just its value.
UINT8* find_hdr(BT_HDR* pkt, UINT8 id, UINT16* p_len, const UINT8* p_from = nullptr) {
  HdrWalk w;
  if (!walk_start(pkt, &w)) return nullptr;
  UINT8* h;
  UINT16 l;
  while (walk_next(&w, &h, &l)) {
    if (h[0] == id && (!p_from || h >= p_from)) {
      if (p_len) *p_len = l;
      return h;
    }
  }
  return nullptr;
}

// Counts the bytes behind the BT_HDR, including the gap that offset leaves in front of the data.
UINT16 buf_capacity(BT_HDR* p) {
  return (UINT16)(GKI_get_buf_size(p) - BT_HDR_SIZE);
}

// Depends on len, so a header has to be written here before account() moves the end.
UINT8* tail(BT_HDR* p) {
  return obx_pkt_data(p) + p->len;
}

// While a packet is being built, layer_specific holds the bytes still free. The adders test it
// before writing, and a null packet fails here too.
bool reserve(BT_HDR* p, UINT16 size) {
  return p && p->layer_specific >= size;
}

void account(BT_HDR* p, UINT16 size) {
  p->len = (UINT16)(p->len + size);
  p->layer_specific = (UINT16)(p->layer_specific - size);
}

// len is the size of the whole header, high byte first: 300 is stored as 0x01, 0x2C.
void put_hdr_head(UINT8* d, UINT8 id, UINT16 len) {
  d[0] = id;
  d[1] = (UINT8)(len >> 8);
  d[2] = (UINT8)len;
}

}  // namespace

UINT8 obx_hdr_start_offset_of(UINT16 event) {
  // Event 1 uses the first entry. Zero, which marks a packet under construction, and codes past
  // the table give 0, and walk_start treats that as no header region.
  if (event < 1 || event > sizeof obx_hdr_start_offset) return 0;
  return obx_hdr_start_offset[event - 1];
}

// Has no view of the packet's end, so the caller must make sure that the two length bytes after
// the id are present for text and byte-sequence headers.
UINT16 obx_read_header_len(const UINT8* ph) {
  switch (ph[0] & OBX_HI_TYPE_MASK) {
    case OBX_HI_TYPE_BYTE:
      return 2;
    case OBX_HI_TYPE_INT:
      return 5;
    default:
      return (UINT16)((ph[1] << 8) | ph[2]);
  }
}

UINT16 obx_buf_room(BT_HDR* p) {
  // Added in 32 bits so that two large 16-bit values cannot wrap. With offset 20, len 100 and
  // capacity 500 the room is 380.
  UINT32 used = (UINT32)p->offset + p->len;
  UINT16 cap = buf_capacity(p);
  return used >= cap ? 0 : (UINT16)(cap - used);
}

// Allocates an empty packet for the adders to fill. The request is clamped to the connection's
// MTU, and the offset keeps space free in front of the headers.
BT_HDR* OBX_HdrInit(tOBX_HANDLE handle, UINT16 pkt_size) {
  UINT16 mtu = OBX_HandleToMtu(handle);
  UINT16 want = pkt_size > BT_HDR_SIZE ? (UINT16)(pkt_size - BT_HDR_SIZE) : 0;
  if (want > mtu) want = mtu;
  UINT32 size = (UINT32)want + BT_HDR_SIZE + OBX_HDR_OFFSET;
  BT_HDR* p = nullptr;
  if (size > OBX_LARGE_PKT) {
    p = (BT_HDR*)GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID);
    // The large pool has run dry, so the same size is requested through the general allocator
    // before giving up.
    if (!p) {
      OBX_TRACE_DEBUG("Out of Large buffers. Trying pkt_size:%d", OBX_LRG_DATA_POOL_SIZE);
      p = (BT_HDR*)GKI_getbuf(OBX_LRG_DATA_POOL_SIZE);
    }
  } else {
    p = (BT_HDR*)GKI_getbuf((UINT16)size);
  }
  if (!p) {
    OBX_TRACE_ERROR("OBX_HdrInit: No buffers for size (%d)", (int)size);
    return nullptr;
  }
  UINT16 usable = buf_capacity(p);
  // A buffer may be larger than requested, but the packet must still fit the MTU. With 500 usable
  // bytes and an offset of 20, layer_specific starts at 478; if too little is usable it is 0 and
  // the adders refuse.
  if (usable > mtu) usable = mtu;
  p->event = 0;
  p->len = 0;
  p->offset = OBX_HDR_OFFSET;
  p->layer_specific = usable > OBX_HDR_OFFSET + 2 ? (UINT16)(usable - OBX_HDR_OFFSET - 2) : 0;
  return p;
}

BT_HDR* obx_dup_pkt(BT_HDR* pkt) {
  // The gap in front of the data is copied as well, so the copy keeps its offset and can still
  // take a prefix.
  UINT32 span = (UINT32)BT_HDR_SIZE + pkt->offset + pkt->len;
  BT_HDR* p;
  if (span > OBX_LARGE_PKT)
    p = (BT_HDR*)GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID);
  else
    p = (BT_HDR*)GKI_getbuf(OBX_LRG_DATA_POOL_SIZE);
  if (!p) return nullptr;
  // The buffer obtained may be smaller than the packet, so its real size is checked before the
  // copy.
  if (span > GKI_get_buf_size(p)) {
    GKI_freebuf(p);
    return nullptr;
  }
  memcpy(p, pkt, span);
  // The copied count describes the source buffer, so it is worked out again for this one.
  p->layer_specific = obx_buf_room(p);
  return p;
}

// ---- Adding headers ----

BOOLEAN OBX_AddByteStrHdr(BT_HDR* p_pkt, UINT8 id, const UINT8* p_data, UINT16 len) {
  // The upper limit keeps size within 16 bits: 65532 + 3 is 65535, while one byte more would wrap
  // to 0 and pass the room check.
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_ARRAY || len > 0xFFFF - 3) return FALSE;
  UINT16 size = (UINT16)(len + 3);
  if (!reserve(p_pkt, size)) return FALSE;
  UINT8* d = tail(p_pkt);
  put_hdr_head(d, id, size);
  if (p_data && len) memcpy(d + 3, p_data, len);
  account(p_pkt, size);
  return TRUE;
}

// len counts 16-bit units, including a terminator if the caller wants one sent. Units go out high
// byte first, and a length of 0 gives a bare three-byte header.
BOOLEAN OBX_AddUnicodeHdr(BT_HDR* p_pkt, UINT8 id, const UINT16* p_data, UINT16 len) {
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_UNIC || len > (0xFFFF - 3) / 2) return FALSE;
  UINT16 size = (UINT16)(3 + 2 * len);
  if (!reserve(p_pkt, size)) return FALSE;
  UINT8* d = tail(p_pkt);
  put_hdr_head(d, id, size);
  for (UINT16 i = 0; i < len; i++) {
    d[3 + 2 * i] = (UINT8)(p_data[i] >> 8);
    d[4 + 2 * i] = (UINT8)p_data[i];
  }
  account(p_pkt, size);
  return TRUE;
}

BOOLEAN OBX_Add1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8 data) {
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_BYTE || !reserve(p_pkt, 2)) return FALSE;
  UINT8* d = tail(p_pkt);
  d[0] = id;
  d[1] = data;
  account(p_pkt, 2);
  return TRUE;
}

BOOLEAN OBX_Add4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32 data) {
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_INT || !reserve(p_pkt, 5)) return FALSE;
  UINT8* d = tail(p_pkt);
  d[0] = id;
  obx_put_be32(d + 1, data);
  account(p_pkt, 5);
  return TRUE;
}

BOOLEAN OBX_AddTriplet(BT_HDR* p_pkt, UINT8 id, const tOBX_TRIPLET* p_triplet, UINT8 num) {
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_ARRAY || !p_pkt) return FALSE;
  UINT32 size = 3;
  // Summed in 32 bits: 255 triplets of 255 bytes come to 3 + 255 * 257 = 65538, which would wrap
  // to 2 in 16 bits. The whole size is known before the first byte is written, so a refusal leaves
  // the packet unchanged.
  for (UINT8 i = 0; i < num; i++) size += 2u + p_triplet[i].len;
  if (size > 0xFFFF || !reserve(p_pkt, (UINT16)size)) return FALSE;
  UINT8* d = tail(p_pkt);
  put_hdr_head(d, id, (UINT16)size);
  UINT8* q = d + 3;
  for (UINT8 i = 0; i < num; i++) {
    *q++ = p_triplet[i].tag;
    *q++ = p_triplet[i].len;
    if (p_triplet[i].len) memcpy(q, p_triplet[i].p_array, p_triplet[i].len);
    q += p_triplet[i].len;
  }
  account(p_pkt, (UINT16)size);
  return TRUE;
}

BOOLEAN OBX_AddTargetHdr(BT_HDR* p_pkt, const UINT8* p_target, UINT16 len) {
  if (!p_pkt) return FALSE;
  const UINT8* d = obx_pkt_data(p_pkt);
  // Target may follow a session sequence number, whose header is exactly two bytes long, but no
  // other header.
  if (p_pkt->len == 0 || (p_pkt->len == 2 && d[0] == OBX_HI_SESSION_SN))
    return OBX_AddByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, len);
  OBX_TRACE_ERROR("Target header must be the first:%d", p_pkt->len);
  return FALSE;
}

BOOLEAN OBX_AddLengthHdr(BT_HDR* p_pkt, UINT32 len) {
  return OBX_Add4ByteHdr(p_pkt, OBX_HI_LENGTH, len);
}

// Packs one byte per class with the top byte zero: user 7, group 5 and other 4 become 0x00070504.
// OBX_ReadPermissionHdr unpacks the same layout.
BOOLEAN OBX_AddPermissionHdr(BT_HDR* p_pkt, UINT8 user, UINT8 group, UINT8 other) {
  return OBX_Add4ByteHdr(p_pkt, OBX_HI_PERMISSION,
                         ((UINT32)user << 16) | ((UINT32)group << 8) | other);
}

BOOLEAN OBX_AddWhoHdr(BT_HDR* p_pkt, const UINT8* p_data, UINT16 len) {
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_WHO, p_data, len);
}

BOOLEAN OBX_AddAppParamHdr(BT_HDR* p_pkt, const tOBX_TRIPLET* p_triplet, UINT8 num) {
  return OBX_AddTriplet(p_pkt, OBX_HI_APP_PARMS, p_triplet, num);
}

BOOLEAN OBX_AddBodyHdr(BT_HDR* p_pkt, const UINT8* p_body, UINT16 len, BOOLEAN end) {
  return OBX_AddByteStrHdr(p_pkt, end ? OBX_HI_BODY_END : OBX_HI_BODY, p_body, len);
}

BOOLEAN OBX_AddTypeHdr(BT_HDR* p_pkt, const char* p_type) {
  if (!p_type) return FALSE;
  // The terminating zero is part of the header value: "text/plain" takes 11 bytes, or 14 with the
  // header's own three.
  size_t n = strlen(p_type) + 1;
  if (n > 0xFFF0) return FALSE;
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_TYPE, (const UINT8*)p_type, (UINT16)n);
}

static BOOLEAN add_utf8_hdr(BT_HDR* p_pkt, UINT8 id, const UINT8* p_text, BOOLEAN empty_ok) {
  // A missing name becomes an empty header, while a missing description or destination name is an
  // error. An empty string is different from null: it is sent as one zero unit, five bytes in all.
  if (!p_text) return empty_ok ? OBX_AddUnicodeHdr(p_pkt, id, nullptr, 0) : FALSE;
  size_t n = strlen((const char*)p_text);
  // Keeps the allocation size within 16 bits: 2 * (0x7FF0 + 1) is 0xFFE2.
  if (n > 0x7FF0) return FALSE;
  // A UTF-8 sequence yields no more units than it has bytes, so one unit per byte plus the
  // terminator is enough.
  UINT16 units = (UINT16)(n + 1);
  UINT16* w = (UINT16*)GKI_getbuf((UINT16)(2 * units));
  if (!w) return empty_ok ? OBX_AddUnicodeHdr(p_pkt, id, nullptr, 0) : FALSE;
  UINT16 got = utfc_8_to_16(w, units, p_text);
  BOOLEAN r = OBX_AddUnicodeHdr(p_pkt, id, w, got);
  GKI_freebuf(w);
  return r;
}

BOOLEAN OBX_AddUtf8NameHdr(BT_HDR* p_pkt, const UINT8* p_name) {
  return add_utf8_hdr(p_pkt, OBX_HI_NAME, p_name, TRUE);
}
BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR* p_pkt, const UINT8* p_descr) {
  return add_utf8_hdr(p_pkt, OBX_HI_DESCRIPTION, p_descr, FALSE);
}
BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR* p_pkt, const UINT8* p_dest) {
  return add_utf8_hdr(p_pkt, OBX_HI_DEST_NAME, p_dest, FALSE);
}

// Returns where a value can be written in place. *p_len is the wanted size on entry, 0 meaning as
// much as fits, and the allowed size on return: with 100 bytes free, 0 and 98 both become 97 while
// 50 stays 50. Nothing is recorded yet, so no other header may be added until OBX_AddBodyEnd.
UINT8* OBX_AddByteStrStart(BT_HDR* p_pkt, UINT16* p_len) {
  UINT16 room = p_pkt->layer_specific;
  if (room < 3) {
    *p_len = 0;
  } else if (*p_len == 0 || *p_len >= room - 2) {
    *p_len = (UINT16)(room - 3);
  }
  return tail(p_pkt) + 3;
}

UINT8* OBX_AddBodyStart(BT_HDR* p_pkt, UINT16* p_len) {
  return OBX_AddByteStrStart(p_pkt, p_len);
}

void OBX_AddBodyEnd(BT_HDR* p_pkt, UINT8* p, UINT16 len, BOOLEAN end) {
  (void)p;
  if (!reserve(p_pkt, (UINT16)(len + 3))) return;
  // The position is found again from the tail, not from p, so it matches OBX_AddBodyStart only if
  // the packet has not grown in between. This puts the three head bytes in front of the value
  // already written.
  put_hdr_head(tail(p_pkt), end ? OBX_HI_BODY_END : OBX_HI_BODY, (UINT16)(len + 3));
  account(p_pkt, (UINT16)(len + 3));
}

// ---- Reading headers ----

UINT8* OBX_CheckHdr(BT_HDR* p_pkt, UINT8 id) {
  return find_hdr(p_pkt, id, nullptr);
}

// A header that begins exactly at p_start counts as a match. To move on from a header already
// found, pass the address just past it, or the same one comes back.
UINT8* OBX_CheckNext(BT_HDR* p_pkt, UINT8* p_start, UINT8 id) {
  return find_hdr(p_pkt, id, nullptr, p_start);
}

// The result includes the header's own bytes, so a one-byte header reports 2. 0xFFFF stands for
// not found.
UINT16 OBX_ReadHdrLen(BT_HDR* p_pkt, UINT8 id) {
  UINT16 l;
  return find_hdr(p_pkt, id, &l) ? l : 0xFFFF;
}

// Counts up to the first header that does not fit. A null or empty packet gives 0 for both counts.
UINT8 OBX_ReadNumHdrs(BT_HDR* p_pkt, UINT8* p_num_body) {
  UINT8 n = 0, body = 0;
  HdrWalk w;
  if (walk_start(p_pkt, &w)) {
    UINT8* h;
    UINT16 l;
    while (walk_next(&w, &h, &l)) {
      n++;
      if (h[0] == OBX_HI_BODY || h[0] == OBX_HI_BODY_END) body++;
    }
  }
  if (p_num_body) *p_num_body = body;
  return n;
}

BOOLEAN OBX_Read1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8* p_data) {
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_BYTE) return FALSE;
  UINT8* h = find_hdr(p_pkt, id, nullptr);
  if (!h) return FALSE;
  *p_data = h[1];
  return TRUE;
}

BOOLEAN OBX_Read4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32* p_data) {
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_INT) return FALSE;
  UINT8* h = find_hdr(p_pkt, id, nullptr);
  if (!h) return FALSE;
  *p_data = obx_get_be32(h + 1);
  return TRUE;
}

// next is a zero-based position in the run of equal headers: with Target, Target, Who, a next of 1
// gives the second Target and 2 gives FALSE. *p_data points into the packet and is valid only as
// long as the packet is.
BOOLEAN OBX_ReadByteStrHdr(BT_HDR* p_pkt, UINT8 id, UINT8** p_data, UINT16* p_len, UINT8 next) {
  if (next == 255) return FALSE;
  HdrWalk w;
  *p_len = 0;
  if (!walk_start(p_pkt, &w)) return FALSE;
  UINT8* h;
  UINT16 l;
  int seen = -1;
  while (walk_next(&w, &h, &l)) {
    if (h[0] == id) {
      seen++;
      if (seen == next) {
        *p_data = h + 3;
        *p_len = (UINT16)(l - 3);
        return TRUE;
      }
    } else if (seen >= 0) {
      break;  // only a run of headers directly after the first counts
    }
  }
  return FALSE;
}

BOOLEAN OBX_ReadTargetHdr(BT_HDR* p_pkt, UINT8** p_target, UINT16* p_len, UINT8 next) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, p_len, next);
}
BOOLEAN OBX_ReadTypeHdr(BT_HDR* p_pkt, UINT8** p_type, UINT16* p_len) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TYPE, p_type, p_len, 0);
}
BOOLEAN OBX_ReadWhoHdr(BT_HDR* p_pkt, UINT8** p_who, UINT16* p_len) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_WHO, p_who, p_len, 0);
}

// Returns how many of the two kinds are present. With both, the result is 2 and Body is handed out
// with *p_end FALSE, so the End of Body data still has to be read separately.
UINT8 OBX_ReadBodyHdr(BT_HDR* p_pkt, UINT8** p_body, UINT16* p_len, BOOLEAN* p_end) {
  UINT16 lb = 0, le = 0;
  UINT8* b = find_hdr(p_pkt, OBX_HI_BODY, &lb);
  UINT8* e = find_hdr(p_pkt, OBX_HI_BODY_END, &le);
  *p_end = FALSE;
  if (b) {
    *p_body = b + 3;
    *p_len = (UINT16)(lb - 3);
  } else if (e) {
    *p_body = e + 3;
    *p_len = (UINT16)(le - 3);
    *p_end = TRUE;
  } else {
    *p_len = 0;
  }
  return (UINT8)((b ? 1 : 0) + (e ? 1 : 0));
}

BOOLEAN OBX_ReadLengthHdr(BT_HDR* p_pkt, UINT32* p_len) {
  return OBX_Read4ByteHdr(p_pkt, OBX_HI_LENGTH, p_len);
}

BOOLEAN OBX_ReadPermissionHdr(BT_HDR* p_pkt, UINT8* p_user, UINT8* p_group, UINT8* p_other) {
  UINT32 v;
  if (!OBX_Read4ByteHdr(p_pkt, OBX_HI_PERMISSION, &v)) return FALSE;
  *p_user = (UINT8)(v >> 16);
  *p_group = (UINT8)(v >> 8);
  *p_other = (UINT8)v;
  return TRUE;
}

BOOLEAN OBX_ReadActionIdHdr(BT_HDR* p_pkt, UINT8* p_action) {
  UINT8 v;
  // An id above the last known action counts as a missing header, and *p_action is left unset.
  if (!OBX_Read1ByteHdr(p_pkt, OBX_HI_ACTION_ID, &v) || v > OBX_ACT_PERMISSION) return FALSE;
  *p_action = v;
  return TRUE;
}

// *p_num is the capacity of p_triplet on entry and the number filled on return. The values are not
// copied: p_array points into the packet.
BOOLEAN OBX_ReadTriplet(BT_HDR* p_pkt, UINT8 id, tOBX_TRIPLET* p_triplet, UINT8* p_num) {
  UINT16 l;
  UINT8 cap = *p_num;
  *p_num = 0;
  UINT8* h = find_hdr(p_pkt, id, &l);
  if (!h || (id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_ARRAY) return FALSE;
  UINT8* q = h + 3;
  UINT16 left = (UINT16)(l - 3);
  UINT8 n = 0;
  // For the bytes 01 02 AA BB 02 05 CC the first entry is taken and leaves 3. The second needs 7,
  // so the loop stops and the result is TRUE with one triplet.
  while (left >= 2 && n < cap) {
    UINT8 tag = q[0], len = q[1];
    // An entry whose value runs past the header is not taken.
    if ((UINT16)(len + 2) > left) break;
    p_triplet[n].tag = tag;
    p_triplet[n].len = len;
    p_triplet[n].p_array = q + 2;
    n++;
    q += len + 2;
    left = (UINT16)(left - (len + 2));
  }
  *p_num = n;
  return TRUE;
}

// Looks at the first three triplets of the header, so a next of 3 or more returns FALSE.
BOOLEAN OBX_ReadAppParamHdr(BT_HDR* p_pkt, UINT8* p_tag, UINT8** p_app_param, UINT8* p_len,
                            UINT8 next) {
  tOBX_TRIPLET t[3];
  UINT8 n = 3;
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_APP_PARMS, t, &n) || next >= n) return FALSE;
  *p_tag = t[next].tag;
  *p_app_param = t[next].p_array;
  *p_len = t[next].len;
  return TRUE;
}

// Joins the text of all headers with this id, in packet order, until p_data is full. *p_len is the
// capacity in units on entry and the count on return; no terminator is added here.
BOOLEAN OBX_ReadUnicodeHdr(BT_HDR* p_pkt, UINT8 id, UINT16* p_data, UINT16* p_len) {
  UINT16 cap = *p_len, got = 0, l;
  *p_len = 0;
  if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_UNIC) return FALSE;
  UINT8* h = find_hdr(p_pkt, id, &l);
  if (!h) return FALSE;
  while (h) {
    UINT16 chars = (UINT16)((l - 3) / 2);
    const UINT8* q = h + 3;
    UINT16 i = 0;
    for (; i < chars && got < cap; i++) p_data[got++] = (UINT16)((q[2 * i] << 8) | q[2 * i + 1]);
    if (got >= cap) break;
    // The search resumes right after the header just read, so that it is not found again.
    h = find_hdr(p_pkt, id, &l, h + l);
  }
  *p_len = got;
  return TRUE;
}

static BOOLEAN read_utf8_hdr(BT_HDR* p_pkt, UINT8 id, UINT8* p_text, UINT16 size) {
  if (!p_text || size == 0) return FALSE;
  // Leaves an empty string for the caller if a later step fails.
  p_text[0] = 0;
  UINT16* w = (UINT16*)GKI_getbuf((UINT16)(2 * (size + 1)));
  if (!w) return FALSE;
  UINT16 n = size;
  BOOLEAN found = OBX_ReadUnicodeHdr(p_pkt, id, w, &n);
  if (found) utfc_16_to_8(p_text, size, w, n);
  GKI_freebuf(w);
  return found;
}

BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR* p_pkt, UINT8* p_name, UINT16 max_len) {
  return read_utf8_hdr(p_pkt, OBX_HI_NAME, p_name, max_len);
}
BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR* p_pkt, UINT8* p_descr, UINT16 max_len) {
  return read_utf8_hdr(p_pkt, OBX_HI_DESCRIPTION, p_descr, max_len);
}
BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR* p_pkt, UINT8* p_dest, UINT16 max_len) {
  return read_utf8_hdr(p_pkt, OBX_HI_DEST_NAME, p_dest, max_len);
}

// ---- Character conversions ----

UINT16 OBX_CharToWchar(UINT16* w_str, const char* a_str, UINT16 w_size) {
  if (!w_str || !a_str) return 0;
  if (w_size == 0) return 1;
  UINT16 i = 0;
  while (i < w_size && a_str[i]) {
    // The cast keeps bytes above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
    w_str[i] = (UINT8)a_str[i];
    i++;
  }
  // The count includes the terminator when there is room for one: "ab" gives 3 with w_size 3. With
  // w_size 2 it gives 2 and the result is not terminated.
  if (i < w_size) {
    w_str[i] = 0;
    return (UINT16)(i + 1);
  }
  return i;
}

void OBX_WcharToChar(char* a_str, const UINT16* w_str, UINT16 a_size) {
  if (!a_str || !w_str || a_size == 0) return;
  UINT16 i = 0;
  for (; i < a_size && w_str[i]; i++) {
    // A unit that does not fit one byte empties the whole result, so the caller does not get a
    // partly converted name.
    if (w_str[i] > 0xFF) {
      a_str[0] = 0;
      return;
    }
    a_str[i] = (char)w_str[i];
  }
  // Text that fills all a_size bytes is left without a terminator.
  if (i < a_size) a_str[i] = 0;
}

// Converts zero-terminated UTF-8 to UTF-16. The returned count includes the terminator, unlike
// that of utfc_16_to_8.
UINT16 utfc_8_to_16(UINT16* p_ucs2, UINT16 ucs2_len, const UINT8* p_utf8) {
  static constexpr UINT8 seq_len[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 3, 4};
  static constexpr UINT32 offsets[5] = {0, 0, 0x3080, 0xE2080, 0x3C82080};
  if (ucs2_len == 0) return 0;
  // One unit is set aside for the terminator, so the final store fits even when the text is cut
  // short.
  UINT16 room = (UINT16)(ucs2_len - 1), n = 0;
  const UINT8* p = p_utf8;
  while (p && *p) {
    UINT8 sl = seq_len[*p >> 4];
    // A byte that cannot begin a sequence is skipped alone, and decoding picks up at the next one.
    if (sl == 0) {
      p++;
      continue;
    }
    UINT32 cp = 0;
    bool cut = false;
    for (UINT8 i = 0; i < sl; i++) {
      // The string ends inside a sequence. Stopping here keeps the reads from going past the
      // terminator.
      if (p[i] == 0) {
        cut = true;
        break;
      }
      cp = cp * 64 + p[i];
    }
    if (cut) break;
    p += sl;
    // The loop summed the raw bytes with their marker bits, and one subtraction per length removes
    // those. For C3 A9 the sum is 0xC3 * 64 + 0xA9 = 0x3169, and less 0x3080 that is 0xE9.
    cp -= offsets[sl];
    if (cp > 0xFFFF && cp < 0x10FFFF) {
      // A pair is written whole or not at all. U+1F600 becomes 0xD83D followed by 0xDE00.
      if (room - n < 2) break;
      p_ucs2[n++] = (UINT16)(((cp - 0x10000) >> 10) + 0xD800);
      p_ucs2[n++] = (UINT16)(((cp - 0x10000) & 0x3FF) + 0xDC00);
    } else if (cp >= 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Surrogate values are not characters and are dropped. p has already moved on, so the loop
      // still advances.
      continue;
    } else {
      if (n >= room) break;
      p_ucs2[n++] = (UINT16)cp;
    }
  }
  p_ucs2[n++] = 0;
  return n;
}

// Stops at a zero unit or after ucs2_len units, whichever comes first. The returned length leaves
// out the terminator, which is written even when the text is cut.
UINT16 utfc_16_to_8(UINT8* p_utf8, UINT16 utf8_len, const UINT16* p_ucs2, UINT16 ucs2_len) {
  static constexpr UINT8 first_byte[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  if (utf8_len == 0) return 0;
  UINT16 n = 0;
  for (UINT16 i = 0; i < ucs2_len; i++) {
    UINT32 c = p_ucs2[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate at the very end has no partner, so it is left out.
      if (i + 1 >= ucs2_len) break;
      UINT16 lo = p_ucs2[i + 1];
      i++;
      if (lo < 0xDC00 || lo > 0xDFFF) continue;  // both units are dropped
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
    }
    if (c == 0) break;
    UINT8 len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // Characters are not split, and one byte stays free for the terminator. With utf8_len 4 and
    // two characters of two bytes each, the second would need 2 + 2 > 3, so just the first is
    // kept.
    if (n + len > utf8_len - 1) break;
    // Fills from the last byte backwards, six bits at a time, and leaves the top bits for the lead
    // byte. 0x20AC gives AC, then 82, then E2 in front.
    for (UINT8 k = len - 1; k > 0; k--) {
      p_utf8[n + k] = (UINT8)(0x80 | (c & 0x3F));
      c >>= 6;
    }
    p_utf8[n] = (UINT8)(c | first_byte[len]);
    n = (UINT16)(n + len);
  }
  p_utf8[n] = 0;
  return n;
}
