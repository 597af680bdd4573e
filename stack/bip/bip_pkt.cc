// Imaging headers of OBEX packets and the small routines every role shares.
#include <string.h>

#include "bip_int.h"
#include "obx_api.h"

// Moves imaging data between OBEX headers and plain structures: application parameters, image
// handles and XML descriptors. Incoming XML goes from the packet into a scratch record and from
// there to the caller, while outgoing XML is built straight into the packet's free room. The two
// find routines turn a Type header into an operation code by its place in a table, and the server
// uses that code to index the same table again.
UINT8 bip_int_read_app_params(BT_HDR* p_pkt, const UINT8* p_tags, UINT8** p_values) {
  UINT8* p;
  UINT16 len = 0;
  if (!OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0)) len = 0;
  return bip_int_walk_app_params(len ? p : nullptr, len, p_tags, p_values);
}

BOOLEAN bip_int_add_app_param(BT_HDR* p_pkt, const UINT8* p_items, UINT16 len) {
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_APP_PARMS, p_items, len);
}

// p_hdl needs BIP_IMG_HDL_LEN + 1 bytes; it is emptied first, so after FALSE it reads as an empty
// handle.
BOOLEAN bip_int_read_img_hdl_hdr(BT_HDR* p_pkt, char* p_hdl) {
  UINT16 w[BIP_IMG_HDL_LEN + 1];
  UINT16 n = BIP_IMG_HDL_LEN + 1;
  p_hdl[0] = 0;
  if (!OBX_ReadUnicodeHdr(p_pkt, BIP_HI_IMG_HDL, w, &n)) return FALSE;
  UINT16 i = 0;
  for (; i < n && i < BIP_IMG_HDL_LEN && w[i]; i++) p_hdl[i] = static_cast<char>(w[i] & 0xFF);
  p_hdl[i] = 0;
  return TRUE;
}

BOOLEAN bip_int_add_img_hdl_hdr(BT_HDR* p_pkt, const char* p_hdl) {
  UINT16 w[BIP_IMG_HDL_LEN + 1] = {};
  UINT16 n = 1;
  // A null handle and an empty one both send a header of a single NUL, n being 1 either way.
  if (p_hdl) {
    n = 0;
    while (n < BIP_IMG_HDL_LEN && p_hdl[n]) {
      // The cast stops sign extension: a char of 0xE9 becomes 0x00E9, not 0xFFE9.
      w[n] = static_cast<UINT8>(p_hdl[n]);
      n++;
    }
    w[n++] = 0;
  }
  return OBX_AddUnicodeHdr(p_pkt, BIP_HI_IMG_HDL, w, n);
}

void bip_free_obx_pkt(tBIP_OBX_PKT* p_obx) {
  if (p_obx->p_pkt) GKI_freebuf(p_obx->p_pkt);
  p_obx->p_pkt = nullptr;
  p_obx->p_start = nullptr;
  p_obx->len = 0;
}

void bip_int_trace_xml(char* p_text, UINT16 len) {
  if (bip_trace_level < BT_TRACE_LEVEL_DEBUG || !p_text) return;
  char line[256];
  UINT16 i = 0;
  while (i < len) {
    UINT16 j = i;
    while (j < len && p_text[j] != '\n') j++;
    // A line of 300 characters shows its first 255, which leaves a byte for the NUL.
    UINT16 n = static_cast<UINT16>(j - i < 255 ? j - i : 255);
    memcpy(line, p_text + i, n);
    line[n] = 0;
    BIP_TRACE_DEBUG("%s", line);
    i = static_cast<UINT16>(j + 1);
  }
}

namespace {
bool type_is(const UINT8* p_type, UINT16 len, const char* s) {
  size_t n = strlen(s);
  // The Type header holds the string with its NUL.
  return len == n + 1 && memcmp(p_type, s, n) == 0 && p_type[n] == 0;
}
}  // namespace

// Table index 0 gives code 1; proc_get undoes this with op - 1, so table order and codes must
// agree.
tBIP_OP bip_find_get_op(const UINT8* p_type, UINT16 len) {
  for (UINT8 i = 0; bip_get_op_array[i].p_type; i++)
    if (type_is(p_type, len, bip_get_op_array[i].p_type)) return static_cast<tBIP_OP>(i + 1);
  return BIP_OP_NONE;
}

tBIP_OP bip_find_put_op(const UINT8* p_type, UINT16 len) {
  for (UINT8 i = 0; i < 7; i++)
    if (type_is(p_type, len, bip_put_op_array[i].p_type))
      return static_cast<tBIP_OP>(BIP_OP_PUT_IMAGE + i);
  return BIP_OP_NONE;
}

// FALSE leaves p_rec all zero; size must not exceed BIP_XML_REC_SIZE, the size of the scratch
// record.
BOOLEAN bip_xp_header(BT_HDR* p_pkt, UINT8 kind, void* p_rec, UINT32 size) {
  UINT8* p;
  UINT16 len = 0;
  memset(p_rec, 0, size);
  if (!OBX_ReadByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, &p, &len, 0) || !len) return FALSE;
  // The parser keeps pointers into its record only: parse into scratch, copy the record.
  UINT8* buf = static_cast<UINT8*>(GKI_getbuf(BIP_XML_REC_SIZE));
  auto* ctx = static_cast<tBIP_XP_CTX*>(GKI_getbuf(sizeof(tBIP_XP_CTX)));
  BOOLEAN ok = FALSE;
  if (buf && ctx) {
    bip_xp_init(ctx, kind, buf, BIP_XML_REC_SIZE);
    bip_xp_parse(ctx, reinterpret_cast<char*>(p), len);
    bip_xp_close(ctx);
    ok = ctx->obj == kind;
    if (ok) memcpy(p_rec, buf, size);
  }
  if (buf) GKI_freebuf(buf);
  if (ctx) GKI_freebuf(ctx);
  return ok;
}

UINT8 bip_add_descr_hdr(BT_HDR* p_pkt, UINT8 obj, UINT8 dk, const void* p_obj) {
  UINT16 room = 0;
  UINT8* p = OBX_AddByteStrStart(p_pkt, &room);
  if (!p || room == 0) return BIP_BLD_BAD;
  UINT16 len = 0;
  UINT8 r;
  char* b = reinterpret_cast<char*>(p);
  switch (obj) {
    case BIP_XO_ATT_DESC:
      r = bip_bld_att_desc(b, room, static_cast<const tBIP_ATT_DESC*>(p_obj), &len);
      break;
    case BIP_XO_IMG_HDL_DESC:
      r = bip_bld_img_hdl_desc(b, room, static_cast<const tBIP_FILTER*>(p_obj), &len);
      break;
    default:
      r = bip_bld_img_descriptor(b, room, static_cast<const tBIP_IMAGE_DESC*>(p_obj), dk, &len);
  }
  if (r == BIP_BLD_BAD) return r;
  bip_int_trace_xml(b, len);
  // The text already stands in the room OBX_AddByteStrStart gave, hence the null data pointer.
  if (len && !OBX_AddByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, nullptr, len)) return BIP_BLD_BAD;
  return r;
}
