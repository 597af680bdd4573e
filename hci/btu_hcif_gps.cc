// GPS command stream over HCI: the GPS tunnel cuts the stream wherever its
// reads end; the command queue passes each 0xFC89 command through here so
// that every HCI command carries whole GPS commands only, packed up to 199
// bytes. Bytes move in place inside the pool buffers.
#include "btu_hcif_gps.h"

#include <string.h>

#include "hci_ext.h"
#include "hci_int.h"
#include "hcimsgs.h"

namespace {

constexpr UINT8 kOpLo = 0x89, kOpHi = 0xFC;
constexpr UINT16 kHdr = 4;  // opcode, parameter length, inner length
// Data never moves below the vendor command's callback slot.
constexpr UINT16 kMinOffset = HCIC_VSC_CBACK_LEN;

UINT8* gps_bytes(BT_HDR* b) {
  return (UINT8*)(b + 1) + b->offset + kHdr;
}
UINT16 gps_count(const BT_HDR* b) {
  return b->len > kHdr ? (UINT16)(b->len - kHdr) : 0;
}
// Pool buffer bytes free after the packet.
UINT16 tail_room(BT_HDR* b) {
  UINT16 size = GKI_get_buf_size(b);
  UINT32 used = BT_HDR_SIZE + b->offset + b->len;
  return size > used ? (UINT16)(size - used) : 0;
}

void set_header(BT_HDR* b, UINT16 n) {
  UINT8* p = (UINT8*)(b + 1) + b->offset;
  p[0] = kOpLo;
  p[1] = kOpHi;
  p[2] = (UINT8)(n + 1);
  p[3] = (UINT8)n;
  b->len = (UINT16)(n + kHdr);
}

// Drops k GPS bytes from the front: the header is rebuilt k bytes on.
void drop_front(BT_HDR* b, UINT16 k) {
  UINT16 n = gps_count(b);
  if (k > n) k = n;
  b->offset = (UINT16)(b->offset + k);
  set_header(b, (UINT16)(n - k));
}

void truncate_to(BT_HDR* b, UINT16 n) {
  set_header(b, n);
}

// Moves the packet down to the lowest offset to free room at its end.
void compact(BT_HDR* b) {
  if (b->offset <= kMinOffset) return;
  UINT8* base = (UINT8*)(b + 1);
  memmove(base + kMinOffset, base + b->offset, b->len);
  b->offset = kMinOffset;
}

bool make_room(BT_HDR* b, UINT16 need) {
  if (tail_room(b) >= need) return true;
  compact(b);
  return tail_room(b) >= need;
}

void append(BT_HDR* b, const UINT8* p, UINT16 k) {
  UINT16 n = gps_count(b);
  memcpy(gps_bytes(b) + n, p, k);
  set_header(b, (UINT16)(n + k));
}

// Length of the command starting at d[i], or 0 when its length is not yet
// known (a 0xFE without its count byte); -1 for an unknown type.
int cmd_len(const UINT8* d, UINT16 n, UINT16 i) {
  if (d[i] == 0xFF) return 8;
  if (d[i] == 0xFE) return i + 1 < n ? 12 + 4 * d[i + 1] : 0;
  return -1;
}

BT_HDR* next_gps_buf(BT_HDR* from) {
  for (BT_HDR* q = from; q; q = (BT_HDR*)GKI_getnext(q))
    if (btu_hcif_is_gps_cmd(q) && gps_count(q) > 0) return q;
  return nullptr;
}

}  // namespace

BOOLEAN btu_hcif_is_gps_cmd(const BT_HDR* b) {
  if (!b || b->len < 3) return FALSE;
  const UINT8* p = (const UINT8*)(b + 1) + b->offset;
  return p[0] == kOpLo && p[1] == kOpHi;
}

UINT8 btu_hcif_is_gps_fragmented(BT_HDR* b, UINT16* p_pos, UINT16* p_missing, UINT16* p_whole) {
  const UINT8* d = gps_bytes(b);
  UINT16 n = gps_count(b);
  UINT16 i = 0;
  *p_pos = n;
  *p_missing = 0;
  while (i < n) {
    *p_whole = i;
    int len = cmd_len(d, n, i);
    if (len < 0) {
      HCI_TRACE_ERROR("Unknown GPS command type(0x%x), btu_hcif_is_gps_fragmented", d[i]);
      return GPS_FRAG_ERROR;
    }
    if (len == 0) return GPS_FRAG_TYPE_ONLY;
    if (i + len > n) {
      *p_missing = (UINT16)(i + len - n);
      return GPS_FRAG_PARTIAL;
    }
    if (d[i + len - 1] != 0xFC) {
      HCI_TRACE_ERROR("Unexpected end of GPS command(0x%x), btu_hcif_is_gps_fragmented",
                      d[i + len - 1]);
      return GPS_FRAG_ERROR;
    }
    i = (UINT16)(i + len);
  }
  *p_whole = n;
  return GPS_FRAG_WHOLE;
}

UINT16 btu_hcif_get_next_gps_command(BT_HDR* b, UINT16 limit, UINT16* p_start) {
  const UINT8* d = gps_bytes(b);
  UINT16 n = gps_count(b);
  UINT16 i = 0;
  *p_start = 0;
  while (i < n) {
    int len = cmd_len(d, n, i);
    if (len < 0) {
      HCI_TRACE_ERROR("Unknown GPS command type(0x%x), btu_hcif_get_next_gps_command", d[i]);
      break;
    }
    if (len == 0 || i + len > n || i + len > limit || d[i + len - 1] != 0xFC) break;
    i = (UINT16)(i + len);
  }
  return i;
}

BOOLEAN btu_hcif_get_gps_next_byte(BT_HDR* first, UINT8* p_byte) {
  BT_HDR* s = next_gps_buf(first);
  if (!s) return FALSE;
  *p_byte = gps_bytes(s)[0];
  drop_front(s, 1);
  return TRUE;
}

UINT8 btu_hcif_get_gps_fragment(BT_HDR* first, UINT16 m, UINT8* p_out) {
  if (!first) {
    HCI_TRACE_ERROR("btu_hcif_get_gps_fragment was passed NULL buffer");
    return GPS_FRAG_ERROR;
  }
  // Count first, so that nothing is consumed unless all m bytes are there.
  UINT32 have = 0;
  for (BT_HDR* q = next_gps_buf(first); q && have < m; q = next_gps_buf((BT_HDR*)GKI_getnext(q)))
    have += gps_count(q);
  if (have < m) return GPS_FRAG_PARTIAL;
  UINT16 got = 0;
  BT_HDR* q = next_gps_buf(first);
  while (got < m && q) {
    UINT16 k = gps_count(q);
    if (k > m - got) k = (UINT16)(m - got);
    memcpy(p_out + got, gps_bytes(q), k);
    got = (UINT16)(got + k);
    q = next_gps_buf((BT_HDR*)GKI_getnext(q));
  }
  if (p_out[m - 1] != 0xFC) {
    HCI_TRACE_ERROR("Unexpected end of GPS command(0x%x), btu_hcif_get_gps_fragment", p_out[m - 1]);
    return GPS_FRAG_ERROR;
  }
  got = 0;
  for (q = next_gps_buf(first); got < m && q; q = next_gps_buf((BT_HDR*)GKI_getnext(q))) {
    UINT16 k = gps_count(q);
    if (k > m - got) k = (UINT16)(m - got);
    drop_front(q, k);
    got = (UINT16)(got + k);
  }
  return GPS_FRAG_WHOLE;
}

void btu_hcif_chop_gps_packet(BT_HDR* b, BT_HDR* n_buf, UINT16 limit) {
  UINT16 start;
  UINT16 k = btu_hcif_get_next_gps_command(b, limit, &start);
  memcpy(n_buf, b, BT_HDR_SIZE);
  memcpy((UINT8*)(n_buf + 1), (UINT8*)(b + 1), kMinOffset);  // callback slot
  n_buf->offset = kMinOffset;
  n_buf->event = 0;
  n_buf->layer_specific = 0;
  memcpy((UINT8*)(n_buf + 1) + kMinOffset + kHdr, gps_bytes(b) + start, k);
  set_header(n_buf, k);
  drop_front(b, (UINT16)(start + k));
}

UINT16 btu_hcif_get_next_gps_packet(BT_HDR* src, UINT16 room) {
  UINT16 start, pos, missing, whole;
  // A source that holds only the start of a command completes it first
  // from the buffers queued after it, so that it can be merged now.
  if (btu_hcif_is_gps_fragmented(src, &pos, &missing, &whole) == GPS_FRAG_PARTIAL && whole == 0 &&
      gps_count(src) + missing <= room && make_room(src, missing)) {
    UINT8 frag[GPS_MAX_CMD_BYTES];
    if (btu_hcif_get_gps_fragment((BT_HDR*)GKI_getnext(src), missing, frag) == GPS_FRAG_WHOLE)
      append(src, frag, missing);
  }
  return btu_hcif_get_next_gps_command(src, room, &start);
}

namespace {

BT_HDR* chop(BT_HDR* b, BUFFER_Q* q, UINT8* p_res) {
  UINT16 start;
  if (btu_hcif_get_next_gps_command(b, GPS_MAX_CMD_BYTES, &start) == 0) {
    // The first command can never fit one HCI command: it is dropped, or
    // the queue would come back to it for ever.
    HCI_TRACE_ERROR("GPS command is bigger than command buffer");
    GKI_freebuf(b);
    *p_res = GPS_RETRY;
    return nullptr;
  }
  BT_HDR* n_buf = (BT_HDR*)GKI_getpoolbuf_ctrl(HCI_CMD_POOL_ID);
  if (!n_buf) {
    HCI_TRACE_ERROR("Cannot allocate buffer for GPS packet");
    GKI_freebuf(b);
    *p_res = GPS_RETRY;
    return nullptr;
  }
  btu_hcif_chop_gps_packet(b, n_buf, GPS_MAX_CMD_BYTES);
  GKI_enqueue_head(q, b);
  *p_res = GPS_SEND;
  return n_buf;
}

// Waits for more stream bytes behind the rest of the queue. Bytes already
// queued move into b first, so the stream keeps its order.
UINT8 wait(BT_HDR* b, BUFFER_Q* q, BT_HDR** pp_buf, UINT16 missing) {
  bool was_empty = GKI_queue_is_empty(q);
  UINT8 byte;
  while (missing-- > 0 && tail_room(b) > 0 &&
         btu_hcif_get_gps_next_byte((BT_HDR*)GKI_getfirst(q), &byte))
    append(b, &byte, 1);
  GKI_enqueue(q, b);
  *pp_buf = nullptr;
  return was_empty ? GPS_STOP : GPS_RETRY;
}

UINT8 cut_to_whole(BT_HDR* b, BUFFER_Q* q, UINT16 whole, BT_HDR** pp_buf) {
  if (whole == 0) {
    GKI_freebuf(b);
    *pp_buf = nullptr;
    return GPS_RETRY;
  }
  truncate_to(b, whole);
  if (whole <= GPS_MAX_CMD_BYTES) return GPS_SEND;
  UINT8 r;
  *pp_buf = chop(b, q, &r);
  return r;
}

}  // namespace

UINT8 btu_hcif_consolidate_gps(UINT8 controller_id, BT_HDR** pp_buf) {
  BT_HDR* b = *pp_buf;
  if (!btu_hcif_is_gps_cmd(b) || controller_id >= BTU_MAX_LOCAL_CTRLS) return GPS_SEND;
  BUFFER_Q* q = &btu_cb.hci_cmd_cb[controller_id].cmd_xmit_q;
  if (gps_count(b) == 0) {
    GKI_freebuf(b);
    *pp_buf = nullptr;
    return GPS_RETRY;
  }
  UINT16 pos, missing, whole;
  UINT8 st;
  for (;;) {
    st = btu_hcif_is_gps_fragmented(b, &pos, &missing, &whole);
    if (st != GPS_FRAG_TYPE_ONLY) break;
    UINT8 byte;
    if (!make_room(b, 1)) {
      if (whole == 0) return wait(b, q, pp_buf, 0);
      UINT8 r;
      *pp_buf = chop(b, q, &r);
      return r;
    }
    if (!btu_hcif_get_gps_next_byte((BT_HDR*)GKI_getfirst(q), &byte)) return wait(b, q, pp_buf, 0);
    append(b, &byte, 1);
  }
  if (st == GPS_FRAG_ERROR) return cut_to_whole(b, q, whole, pp_buf);

  UINT16 room;
  if (st == GPS_FRAG_PARTIAL) {
    // The completed buffer holds its bytes so far plus the missing ones.
    if (gps_count(b) + missing > GPS_MAX_CMD_BYTES) {
      UINT8 r;
      *pp_buf = chop(b, q, &r);
      return r;
    }
    if (!make_room(b, missing)) {
      if (whole == 0) {
        HCI_TRACE_ERROR("GPS command is bigger than command buffer");
        GKI_freebuf(b);
        *pp_buf = nullptr;
        return GPS_RETRY;
      }
      UINT8 r;
      *pp_buf = chop(b, q, &r);
      return r;
    }
    UINT8 frag[GPS_MAX_CMD_BYTES];
    UINT8 g = btu_hcif_get_gps_fragment((BT_HDR*)GKI_getfirst(q), missing, frag);
    if (g == GPS_FRAG_ERROR) return cut_to_whole(b, q, whole, pp_buf);
    if (g != GPS_FRAG_WHOLE) return wait(b, q, pp_buf, missing);
    append(b, frag, missing);
    room = (UINT16)(GPS_MAX_CMD_BYTES - gps_count(b));
  } else {
    if (whole > GPS_MAX_CMD_BYTES) {
      UINT8 r;
      *pp_buf = chop(b, q, &r);
      return r;
    }
    room = (UINT16)(GPS_MAX_CMD_BYTES - whole);
  }

  // Merge whole commands of the buffers queued behind.
  while (room > 7) {
    BT_HDR* s = next_gps_buf((BT_HDR*)GKI_getfirst(q));
    if (!s) break;
    UINT16 k = btu_hcif_get_next_gps_packet(s, room);
    if (k == 0 || !make_room(b, k)) break;
    append(b, gps_bytes(s), k);
    drop_front(s, k);
    room = (UINT16)(room - k);
  }
  return GPS_SEND;
}
