// Data-element helpers shared by server, client and database; connection
// block allocation; PDU buffers.
#include <string.h>

#include "hci_api.h"
#include "sdp_int.h"
#include "trace_gates.h"

// Encodes and decodes SDP data elements, hands out the connection blocks in sdp_cb, and builds and
// sends PDU buffers. The extract functions turn a request into UUID and attribute lists, which the
// length and build functions then use to size and write the answer. The length functions must
// agree byte for byte with the build functions, because the server announces totals before all the
// data has been written. A block is in use exactly while its state is not idle; allocation, lookup
// and release all rely on that.
static const UINT8 sdp_base_uuid[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// Takes the size index from the low three bits of type and returns the position after any length
// field. There is no end pointer, so the caller must make sure that up to 4 bytes can be read at
// p.
UINT8* sdpu_get_len_from_type(UINT8* p, UINT8 type, UINT32* p_len) {
  switch (type & 7) {
    case SIZE_ONE_BYTE: *p_len = 1; break;
    case SIZE_TWO_BYTES: *p_len = 2; break;
    case SIZE_FOUR_BYTES: *p_len = 4; break;
    case SIZE_EIGHT_BYTES: *p_len = 8; break;
    case SIZE_SIXTEEN_BYTES: *p_len = 16; break;
    case SIZE_IN_NEXT_BYTE: *p_len = *p++; break;
    case SIZE_IN_NEXT_WORD: *p_len = sdp_be16(p); p += 2; break;
    case SIZE_IN_NEXT_LONG: *p_len = sdp_be16(p + 2); p += 4; break;
  }
  return p;
}

// Bounded way to read an element header. The bytes 0x35 0x05 give type 6 and length 5, and the
// result is TRUE only if at least 5 more bytes are left. Use the outputs only after TRUE, as they
// may be set on failure too.
BOOLEAN sdpu_read_de_header(SdpReader& r, UINT8* p_type, UINT32* p_len) {
  UINT8 b = r.u8();
  if (!r.ok) return FALSE;
  *p_type = b >> 3;
  switch (b & 7) {
    case SIZE_ONE_BYTE: *p_len = 1; break;
    case SIZE_TWO_BYTES: *p_len = 2; break;
    case SIZE_FOUR_BYTES: *p_len = 4; break;
    case SIZE_EIGHT_BYTES: *p_len = 8; break;
    case SIZE_SIXTEEN_BYTES: *p_len = 16; break;
    case SIZE_IN_NEXT_BYTE: *p_len = r.u8(); break;
    case SIZE_IN_NEXT_WORD: *p_len = r.be16(); break;
    default: *p_len = r.be32(); break;
  }
  // The nil type carries no value whatever its size index says.
  if (*p_type == NULL_DESC_TYPE && (b & 7) == SIZE_ONE_BYTE) *p_len = 0;
  return r.ok && *p_len <= r.left();
}

// Skips the first 4 bytes, where a shortened UUID keeps its value. The argument must point to 16
// bytes.
BOOLEAN sdpu_is_base_uuid(const UINT8* p_uuid) {
  return memcmp(p_uuid + 4, sdp_base_uuid + 4, 12) == 0;
}

// Compares big-endian UUIDs of different lengths by widening the shorter one. Lengths other than
// 2, 4 and 16 match only when both are equal.
BOOLEAN sdpu_compare_uuid_arrays(const UINT8* p_uuid1, UINT32 len1, const UINT8* p_uuid2,
                                 UINT16 len2) {
  if (len1 == len2) return memcmp(p_uuid1, p_uuid2, len1) == 0;
  // A 4-byte UUID equals a 2-byte one only if its upper half is zero: 00 00 11 01 matches 11 01,
  // 00 01 11 01 does not.
  if (len1 == 2 && len2 == 4) {
    return p_uuid2[0] == 0 && p_uuid2[1] == 0 && memcmp(p_uuid1, p_uuid2 + 2, 2) == 0;
  }
  if (len1 == 4 && len2 == 2) {
    return p_uuid1[0] == 0 && p_uuid1[1] == 0 && memcmp(p_uuid1 + 2, p_uuid2, 2) == 0;
  }
  const UINT8* p_long;
  const UINT8* p_short;
  UINT32 short_len;
  if (len1 == 16 && (len2 == 2 || len2 == 4)) {
    p_long = p_uuid1;
    p_short = p_uuid2;
    short_len = len2;
  } else if (len2 == 16 && (len1 == 2 || len1 == 4)) {
    p_long = p_uuid2;
    p_short = p_uuid1;
    short_len = len1;
  } else {
    return FALSE;
  }
  UINT8 full[16];
  memcpy(full, sdp_base_uuid, 16);
  // Places the short value so that it ends at byte 4 of the base UUID: 2 bytes go to positions 2
  // and 3, and 4 bytes to positions 0 to 3.
  memcpy(full + 4 - short_len, p_short, short_len);
  return memcmp(full, p_long, 16) == 0;
}

// Does no widening: a 2-byte UUID never matches the same UUID stored in 16 bytes. The short forms
// are compared as integers, the long one byte by byte.
BOOLEAN sdpu_compare_uuid_with_attr(const tSDP_UUID_VALUE* p_btuuid, const tSDP_DISC_ATTR* p_attr) {
  UINT16 len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  if (p_btuuid->len != len) return FALSE;
  if (len == 2) return p_btuuid->uu.uuid16 == p_attr->attr_value.u16;
  if (len == 4) return p_btuuid->uu.uuid32 == p_attr->attr_value.u32;
  if (len == 16) return memcmp(p_btuuid->uu.uuid128, (const UINT8*)&p_attr->attr_value, 16) == 0;
  return FALSE;
}

// Lengths must match here too; use sdpu_compare_uuid_arrays when the two forms may differ.
BOOLEAN sdpu_compare_bt_uuids(const tSDP_UUID_VALUE* p_uuid1, const tSDP_UUID_VALUE* p_uuid2) {
  if (p_uuid1->len != p_uuid2->len) return FALSE;
  if (p_uuid1->len == 2) return p_uuid1->uu.uuid16 == p_uuid2->uu.uuid16;
  if (p_uuid1->len == 4) return p_uuid1->uu.uuid32 == p_uuid2->uu.uuid32;
  if (p_uuid1->len == 16) return memcmp(p_uuid1->uu.uuid128, p_uuid2->uu.uuid128, 16) == 0;
  return FALSE;
}

// These types carry a length field even when the length is 1, 2, 4, 8 or 16, so the size index
// alone must not be used for them.
static BOOLEAN has_explicit_len(UINT8 type) {
  return type == TEXT_STR_DESC_TYPE || type == DATA_ELE_SEQ_DESC_TYPE ||
         type == DATA_ELE_ALT_DESC_TYPE || type == URL_DESC_TYPE;
}

UINT16 sdpu_get_attrib_entry_len(const tSDP_ATTRIBUTE* p_attr) {
  // The attribute ID element takes 3 bytes and the value's type byte 1. A 2-byte integer thus
  // gives 6, and a 300-byte text 306 with its 2-byte length field.
  UINT32 len = p_attr->len + 3 + 1;
  if (has_explicit_len(p_attr->type)) {
    len += p_attr->len > 255 ? 2 : 1;
  } else {
    switch (p_attr->len) {
      case 1: case 2: case 4: case 8: case 16: break;
      default: len += p_attr->len > 255 ? 2 : 1; break;
    }
  }
  return (UINT16)len;
}

// Writes the ID element, then the value element, and returns the end. The output must have room
// for sdpu_get_attrib_entry_len bytes.
UINT8* sdpu_build_attrib_entry(UINT8* p, const tSDP_ATTRIBUTE* p_attr) {
  *p++ = (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES;
  p = sdp_put_be16(p, p_attr->id);
  UINT8 t = (UINT8)(p_attr->type << 3);
  UINT32 len = p_attr->len;
  BOOLEAN fixed = FALSE;
  if (!has_explicit_len(p_attr->type)) {
    fixed = TRUE;
    switch (len) {
      case 1: *p++ = t | SIZE_ONE_BYTE; break;
      case 2: *p++ = t | SIZE_TWO_BYTES; break;
      case 4: *p++ = t | SIZE_FOUR_BYTES; break;
      case 8: *p++ = t | SIZE_EIGHT_BYTES; break;
      case 16: *p++ = t | SIZE_SIXTEEN_BYTES; break;
      // A length with no size index of its own falls back to an explicit length field, as the
      // length function assumes.
      default: fixed = FALSE; break;
    }
  }
  if (!fixed) {
    if (len > 255) {
      *p++ = t | SIZE_IN_NEXT_WORD;
      p = sdp_put_be16(p, (UINT16)len);
    } else {
      *p++ = t | SIZE_IN_NEXT_BYTE;
      *p++ = (UINT8)len;
    }
  }
  // An empty value never reads value_ptr.
  if (len) memcpy(p, p_attr->value_ptr, len);
  return p + len;
}

UINT8* sdpu_build_partial_attrib_entry(UINT8* p_out, const tSDP_ATTRIBUTE* p_attr, UINT16 len,
                                       UINT16* offset) {
  // Room for any entry a record can hold, not only the ones callers split.
  UINT8 scratch[SDP_MAX_PAD_LEN + 8];
  // The whole entry is built again on each call, so the offset is the only state kept between
  // PDUs. For a 100-byte entry at offset 60 with room for 30, bytes 60 to 89 are copied and the
  // offset becomes 90; the next call copies the last 10. The caller knows the entry is finished
  // when the offset equals its length.
  UINT16 entry_len = (UINT16)(sdpu_build_attrib_entry(scratch, p_attr) - scratch);
  if (*offset >= entry_len) return p_out;
  UINT16 n = (UINT16)(entry_len - *offset);
  if (n > len) n = len;
  memcpy(p_out, scratch + *offset, n);
  *offset = (UINT16)(*offset + n);
  return p_out + n;
}

// Returns the position after the sequence, or null if it is malformed or holds more UUIDs than
// p_seq can store. An empty sequence is not an error here, and after null the list may be partly
// filled.
const UINT8* sdpu_extract_uid_seq(const UINT8* p, UINT16 param_len, tSDP_UUID_SEQ* p_seq) {
  p_seq->num_uids = 0;
  SdpReader r{p, p + param_len};
  UINT8 b = r.u8();
  if (!r.ok || (b >> 3) != DATA_ELE_SEQ_DESC_TYPE) return nullptr;
  UINT32 seq_len;
  switch (b & 7) {
    case SIZE_TWO_BYTES: seq_len = 2; break;
    case SIZE_FOUR_BYTES: seq_len = 4; break;
    case SIZE_SIXTEEN_BYTES: seq_len = 16; break;
    case SIZE_IN_NEXT_BYTE: seq_len = r.u8(); break;
    case SIZE_IN_NEXT_WORD: seq_len = r.be16(); break;
    case SIZE_IN_NEXT_LONG: seq_len = r.be32(); break;
    default: return nullptr;
  }
  // Both tests come before the second reader is set up, because its end is computed from seq_len.
  if (!r.ok || seq_len >= param_len || seq_len > r.left()) return nullptr;
  SdpReader e{r.p, r.p + seq_len};
  while (e.left() > 0) {
    UINT8 t = e.u8();
    if ((t >> 3) != UUID_DESC_TYPE) return nullptr;
    UINT32 len;
    switch (t & 7) {
      case SIZE_TWO_BYTES: len = 2; break;
      case SIZE_FOUR_BYTES: len = 4; break;
      case SIZE_SIXTEEN_BYTES: len = 16; break;
      case SIZE_IN_NEXT_BYTE: len = e.u8(); break;
      case SIZE_IN_NEXT_WORD: len = e.be16(); break;
      case SIZE_IN_NEXT_LONG: len = e.be32(); break;
      default: return nullptr;
    }
    // Checked before the copy, as an explicit length field could otherwise exceed the entry's
    // value array.
    if (!e.ok || (len != 2 && len != 4 && len != 16)) return nullptr;
    if (p_seq->num_uids >= SDP_MAX_UUID_PATTERN) return nullptr;
    const UINT8* v = e.take(len);
    if (!v) return nullptr;
    p_seq->uuid_entry[p_seq->num_uids].len = (UINT16)len;
    // The value keeps its big-endian byte order, the form sdpu_compare_uuid_arrays expects.
    memcpy(p_seq->uuid_entry[p_seq->num_uids].value, v, len);
    p_seq->num_uids++;
  }
  return r.p + seq_len;
}

// Reads the attribute list in the same manner as the UUID list: null means malformed or too many
// entries, while an empty list succeeds with num_attr 0.
const UINT8* sdpu_extract_attr_seq(const UINT8* p, UINT16 param_len, tSDP_ATTR_SEQ* p_seq) {
  p_seq->num_attr = 0;
  SdpReader r{p, p + param_len};
  UINT8 b = r.u8();
  UINT32 seq_len = 0;
  if (r.ok && (b >> 3) == DATA_ELE_SEQ_DESC_TYPE) {
    switch (b & 7) {
      case SIZE_IN_NEXT_BYTE: seq_len = r.u8(); break;
      case SIZE_IN_NEXT_WORD: seq_len = r.be16(); break;
      case SIZE_IN_NEXT_LONG: seq_len = r.be32(); break;
      // Attribute lists are accepted only with an explicit length field, unlike UUID sequences.
      default: r.ok = false; break;
    }
  } else {
    r.ok = false;
  }
  if (!r.ok || seq_len > r.left()) return nullptr;
  const UINT8* end = r.p + seq_len;
  SdpReader e{r.p, end};
  while (e.left() > 0) {
    UINT8 t = e.u8();
    if ((t >> 3) != UINT_DESC_TYPE) return e.p;  // what follows is the continuation state
    UINT32 len;
    switch (t & 7) {
      case SIZE_TWO_BYTES: len = 2; break;
      case SIZE_FOUR_BYTES: len = 4; break;
      case SIZE_IN_NEXT_BYTE: len = e.u8(); break;
      default: return nullptr;
    }
    if (!e.ok || (len != 2 && len != 4)) return nullptr;
    if (p_seq->num_attr >= SDP_MAX_ATTR_RANGES) return nullptr;
    // Two bytes name a single attribute, stored as a range with equal ends. Four bytes hold the
    // first and last ID, so 0x00000200 means 0x0000 to 0x0200.
    if (len == 2) {
      UINT16 id = e.be16();
      p_seq->attr_entry[p_seq->num_attr].start = id;
      p_seq->attr_entry[p_seq->num_attr].end = id;
    } else {
      p_seq->attr_entry[p_seq->num_attr].start = e.be16();
      p_seq->attr_entry[p_seq->num_attr].end = e.be16();
    }
    // The IDs were read without a check, so an entry cut off by the end of the sequence is caught
    // before it is counted.
    if (!e.ok) return nullptr;
    p_seq->num_attr++;
  }
  return end;
}

UINT32 sdpu_get_attrib_seq_len(tSDP_RECORD* p_rec, const tSDP_ATTR_SEQ* attr_seq) {
  UINT32 len = 0;
  for (UINT16 i = 0; i < attr_seq->num_attr; i++) {
    // Held in 32 bits so that stepping past the last ID cannot wrap. For the range 5 to 5, a hit
    // on ID 5 moves start to 6 and ends the loop.
    UINT32 start = attr_seq->attr_entry[i].start;
    UINT16 end = attr_seq->attr_entry[i].end;
    tSDP_ATTRIBUTE* a;
    while (start <= end && (a = sdp_db_find_attr_in_rec(p_rec, (UINT16)start, end))) {
      len += sdpu_get_attrib_entry_len(a);
      if (a->id == 0xFFFF) break;
      start = (UINT32)a->id + 1;
    }
  }
  return len;
}

UINT32 sdpu_get_list_len(const tSDP_UUID_SEQ* uid_seq, const tSDP_ATTR_SEQ* attr_seq) {
  UINT32 total = 0;
  for (tSDP_RECORD* p = sdp_db_service_search(nullptr, uid_seq); p;
       p = sdp_db_service_search(p, uid_seq)) {
    UINT32 len = sdpu_get_attrib_seq_len(p, attr_seq);
    // Adds the 3-byte sequence header the server writes before each record, and nothing for a
    // record without matches. Records of 50, 0 and 20 bytes give 53 + 23 = 76.
    if (len) total += len + 3;
  }
  return total;
}

// Returns null when the pool has no buffer, which callers must check. The offset leaves room in
// front of the PDU for the headers of lower layers.
BT_HDR* sdpu_get_pdu_buf(void) {
  BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_4);
  if (p_buf) {
    p_buf->offset = SDP_RSP_BUF_OFFSET;
    p_buf->len = 0;
    p_buf->layer_specific = 0;
    p_buf->event = 0;
  }
  return p_buf;
}

// Derives the length from the end pointer, so p_end must lie in the same buffer. The buffer
// belongs to L2CA_DataWrite after the call, which is why the trace comes first.
void sdpu_send_pdu(tSDP_CONN_CB* p_ccb, BT_HDR* p_buf, UINT8* p_end, BOOLEAN is_fragment) {
  p_buf->len = (UINT16)(p_end - ((UINT8*)(p_buf + 1) + p_buf->offset));
  DispSdp(p_buf, FALSE, is_fragment);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

// Sends an error PDU whose only parameter is the 2-byte code. The connection stays open, and
// without a buffer the error is only logged.
void sdpu_build_n_send_error(tSDP_CONN_CB* p_ccb, UINT16 trans_num, UINT16 error_code,
                             const char*) {
  SDP_TRACE_WARNING("SDP - sdpu_build_n_send_error  code: 0x%x  CID: 0x%x", error_code,
                    p_ccb->connection_id);
  BT_HDR* p_buf = sdpu_get_pdu_buf();
  if (!p_buf) {
    SDP_TRACE_ERROR("SDP - no buf for err msg");
    return;
  }
  UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  *p++ = SDP_PDU_ERROR_RESPONSE;
  p = sdp_put_be16(p, trans_num);
  p = sdp_put_be16(p, 2);
  p = sdp_put_be16(p, error_code);
  sdpu_send_pdu(p_ccb, p_buf, p);
}

UINT8* sdpu_build_attrib_seq(UINT8* p_out, const UINT16* p_attr, UINT16 num_attrs) {
  // An empty list is replaced by a constant sequence, since a sequence with no entries is refused
  // by a server such as the one here.
  if (num_attrs == 0) {
    static const UINT8 all[] = {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF};
    memcpy(p_out, all, sizeof(all));
    return p_out + sizeof(all);
  }
  // An attribute takes 3 bytes, so 85 of them give 255 and still fit the one-byte length, while 86
  // give 258 and need two.
  UINT16 len = (UINT16)(num_attrs * 3);
  if (len > 255) {
    *p_out++ = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD;
    p_out = sdp_put_be16(p_out, len);
  } else {
    *p_out++ = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;
    *p_out++ = (UINT8)len;
  }
  for (UINT16 i = 0; i < num_attrs; i++) {
    *p_out++ = (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES;
    p_out = sdp_put_be16(p_out, p_attr[i]);
  }
  return p_out;
}

void sdpu_sort_attr_list(UINT16 num_attr, tSDP_DISC_DB* p_db) {
  // The count is limited to the size of the filter array before anything is read.
  if (num_attr > SDP_MAX_ATTR_FILTERS) num_attr = SDP_MAX_ATTR_FILTERS;
  for (UINT16 i = 1; i < num_attr; i++) {
    UINT16 v = p_db->attr_filters[i];
    UINT16 j = i;
    // Insertion sort into ascending order: larger values move up one place until v fits, so 5, 3,
    // 4 becomes 3, 4, 5. Duplicates are kept.
    while (j > 0 && p_db->attr_filters[j - 1] > v) {
      p_db->attr_filters[j] = p_db->attr_filters[j - 1];
      j--;
    }
    p_db->attr_filters[j] = v;
  }
}

// ---- Connection blocks ----

tSDP_CONN_CB* sdpu_allocate_ccb(void) {
  // Takes the first idle block, and returns null when none is left. The block stays idle until the
  // caller sets con_state, so that must happen before another allocation.
  for (UINT16 i = 0; i < SDP_MAX_CONNECTIONS; i++) {
    tSDP_CONN_CB* p = &sdp_cb.ccb[i];
    if (p->con_state != SDP_STATE_IDLE) continue;
    // Clears what the last connection left behind, such as flags, callback and continuation state.
    memset(p, 0, sizeof(*p));
    // Timer parameters are 32-bit: the block is named by its number + 1.
    p->timer_entry.param = (UINT32)(i + 1);
    return p;
  }
  return nullptr;
}

// Leaves the channel ID and callback in the block, so callers must copy what they still need
// before it is reused.
void sdpu_release_ccb(tSDP_CONN_CB* p_ccb) {
  sdpu_stop_timer(p_ccb);
  p_ccb->is_attr_search = FALSE;
  p_ccb->con_state = SDP_STATE_IDLE;
  // Must be freed here, as the memset at the next allocation would lose the pointer.
  if (p_ccb->rsp_list) {
    SDP_TRACE_DEBUG("releasing SDP rsp_list");
    GKI_freebuf(p_ccb->rsp_list);
    p_ccb->rsp_list = nullptr;
    p_ccb->rsp_list_size = 0;
  }
}

tSDP_CONN_CB* sdpu_find_ccb_by_cid(UINT16 cid) {
  for (auto& c : sdp_cb.ccb) {
    // The state test matters because a released block still holds its old channel ID, which L2CAP
    // may use again.
    if (c.con_state != SDP_STATE_IDLE && c.connection_id == cid) return &c;
  }
  return nullptr;
}

tSDP_CONN_CB* sdpu_find_ccb_by_db(const tSDP_DISC_DB* p_db) {
  // Blocks without a database hold a null p_db, so a null argument would otherwise match one of
  // them.
  if (!p_db) return nullptr;
  for (auto& c : sdp_cb.ccb) {
    if (c.con_state != SDP_STATE_IDLE && c.p_db == p_db) return &c;
  }
  return nullptr;
}

// The timer entry carries the block number set at allocation, from which sdp_conn_timeout finds
// the block.
void sdpu_start_timer(tSDP_CONN_CB* p_ccb) {
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT);
}

void sdpu_stop_timer(tSDP_CONN_CB* p_ccb) {
  btu_stop_timer(&p_ccb->timer_entry);
}
