// Printing client utilities shared by its paths: status mapping, the
// printer's format lists, the version check, the document's MIME type, the
// object push packets and the reuse of a service found before.
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_pr_int.h"

namespace {

const char* const kTypeHdr[] = {"application/vnd.pwg-xhtml-print",
                                "text/x-vcard",
                                "text/x-vcalendar",
                                "text/x-vcalendar",
                                "text/x-vnote",
                                "text/x-vmessage",
                                "text/plain",
                                "application/pdf",
                                "application/vnd.hp-pcl",
                                "application/vnd.pwg-multiplexed",
                                "application/postscript"};
constexpr UINT8 kNumTypes = sizeof kTypeHdr / sizeof kTypeHdr[0];
const char kXhtmlXml[] = "application/vnd.pwg-xhtml-print+xml";
const char* const kImageTypeHdr[] = {"image/jpeg", "image/gif"};
constexpr UINT32 kImageBit = 24;
constexpr UINT32 kOtherBit = 11;
constexpr int kMaxOther = 5;
constexpr size_t kVerMax = 6;

bool starts_with(const char* p, size_t n, const char* prefix) {
  size_t l = strlen(prefix);
  return n >= l && !memcmp(p, prefix, l);
}

// The type table's header for a format index, or none.
const char* table_type(const tBTA_PR_CB* p_cb) {
  if (p_cb->format == BTA_PR_XHTML_PRINT_FMT && p_cb->xml_flag) return kXhtmlXml;
  if (p_cb->format < kNumTypes) return kTypeHdr[p_cb->format];
  if (p_cb->format == BTA_PR_IMAGE_FMT && p_cb->image_fmt < 2)
    return kImageTypeHdr[p_cb->image_fmt];
  return nullptr;
}

}  // namespace

tBTA_PR_STATUS bta_pr_convert_obx_to_pr_status(UINT8 rsp_code) {
  switch (rsp_code) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK:
      return BTA_PR_OK;
    case OBX_RSP_UNAUTHORIZED:
      return BTA_PR_NO_PERMISSION;
    case OBX_RSP_FORBIDDEN:
      return BTA_PR_FORBIDDEN;
    default:
      return BTA_PR_FAIL;
  }
}

UINT32 bta_pr_get_xhtml_doc_fmts(char* p_text, UINT16 max_len) {
  tBTA_PR_CB& cb = bta_pr_cb;
  cb.jpeg_ver[0] = cb.gif_ver[0] = '\0';
  cb.xml_flag = FALSE;
  if (!p_text) return 0;
  size_t len = strnlen(p_text, max_len);
  for (size_t i = 0; i < len; i++)
    if (p_text[i] >= 'A' && p_text[i] <= 'Z') p_text[i] = (char)(p_text[i] - 'A' + 'a');

  UINT32 mask = 0;
  const char* other[kMaxOther];
  size_t other_len[kMaxOther];
  int n_other = 0;
  size_t pos = 0;
  while (pos < len) {
    size_t end = pos;
    while (end < len && p_text[end] != ',') end++;
    size_t s = pos;
    while (s < end && (p_text[s] == ' ' || p_text[s] == '\t')) s++;
    const char* item = p_text + s;
    size_t n = end - s;
    pos = end + 1;
    if (!n) continue;
    bool matched = false;
    for (UINT8 i = 0; i < kNumTypes && !matched; i++) {
      if (!starts_with(item, n, kTypeHdr[i])) continue;
      mask |= 1u << i;
      if (i == BTA_PR_XHTML_PRINT_FMT && starts_with(item, n, kXhtmlXml)) cb.xml_flag = TRUE;
      matched = true;
    }
    for (UINT8 i = 0; i < 2 && !matched; i++) {
      size_t tl = strlen(kImageTypeHdr[i]);
      if (!starts_with(item, n, kImageTypeHdr[i])) continue;
      mask |= 1u << (kImageBit + i);
      if (n > tl && item[tl] == ':') {
        char* ver = i == 0 ? cb.jpeg_ver : cb.gif_ver;
        size_t vl = n - tl - 1;
        if (vl > kVerMax) vl = kVerMax;
        memcpy(ver, item + tl + 1, vl);
        ver[vl] = '\0';
      }
      matched = true;
    }
    if (matched) continue;
    mask |= 1u << kOtherBit;
    if (n_other < kMaxOther) {
      other[n_other] = item;
      other_len[n_other++] = n;
    }
  }

  if (n_other) {
    size_t total = 0;
    for (int i = 0; i < n_other; i++) total += other_len[i] + 1;
    if (cb.p_other_fmts) GKI_freebuf(cb.p_other_fmts);
    cb.p_other_fmts = total <= 0xFFFF ? (char*)GKI_getbuf((UINT16)total) : nullptr;
    if (cb.p_other_fmts) {
      char* p = cb.p_other_fmts;
      for (int i = n_other - 1; i >= 0; i--) {
        memcpy(p, other[i], other_len[i]);
        p += other_len[i];
        *p++ = i ? ',' : '\0';
      }
    }
  }
  return mask;
}

UINT32 bta_pr_get_opp_doc_fmts(const UINT8* p_list, UINT16 len) {
  static const UINT32 kOppFmt[7] = {0, 0x02, 0x02, 0x04, 0x08, 0x10, 0x20};
  UINT32 mask = 0;
  for (UINT16 i = 0; p_list && i < len; i++) {
    if (p_list[i] == 0xFF) return 0xFFFFFFFF;
    if (p_list[i] < 7) mask |= kOppFmt[p_list[i]];
  }
  return mask;
}

UINT8 bta_pr_chk_fmt_vers(tBTA_PR_CB* p_cb, const UINT8* p_data, UINT16 len) {
  if (p_cb->format != BTA_PR_IMAGE_FMT || p_cb->image_fmt != 1 || !p_cb->gif_ver[0]) return 1;
  // The version follows the three-letter signature.
  for (UINT16 i = 0; i < 3; i++) {
    if (!p_cb->gif_ver[i]) return 1;
    if (3 + i >= len) return 1;
    char c = (char)p_data[3 + i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c > p_cb->gif_ver[i]) return 0;
  }
  return 1;
}

const char* bta_bp_get_header(void) {
  const tBTA_PR_CB& cb = bta_pr_cb;
  if (cb.mime[0]) return cb.mime;
  if (const char* t = table_type(&cb)) return t;
  APPL_TRACE_DEBUG("bta_bp_get_header NULL MIME Type and unknown Format! (%d)", cb.format);
  return nullptr;
}

UINT8 bta_pr_send_put_req(tBTA_PR_CB* p_cb, BOOLEAN first) {
  BT_HDR* p = OBX_HdrInit(p_cb->obx_handle, BTA_PR_PKT_SIZE);
  if (!p) return 8;
  if (first) {
    const char* slash = strrchr(p_cb->p_name, p_bta_fs_cfg->path_separator);
    const char* name = slash && slash[1] ? slash + 1 : p_cb->p_name;
    OBX_AddUtf8NameHdr(p, (const UINT8*)name);
    if (p_cb->obj_size != 0xFFFFFFFF) OBX_AddLengthHdr(p, p_cb->obj_size);
    const char* type = p_cb->format == BTA_PR_OTHER_FMT ? (p_cb->mime[0] ? p_cb->mime : nullptr)
                                                        : table_type(p_cb);
    if (type) OBX_AddTypeHdr(p, type);
    p_cb->req_pending = TRUE;
    if (OBX_PutReq(p_cb->obx_handle, FALSE, p) != OBX_SUCCESS) return 8;
    return OBX_RSP_OK;
  }
  if (p_cb->p_pkt) GKI_freebuf(p_cb->p_pkt);
  p_cb->p_pkt = p;
  p_cb->p_body = OBX_AddBodyStart(p, &p_cb->room);
  p_cb->cout_active = TRUE;
  bta_fs_co_read(p_cb->fd, p_cb->p_body, p_cb->room, BTA_PR_CI_READ_EVT, 0, p_cb->app_id);
  return OBX_RSP_OK;
}

UINT8 bta_pr_service_already_found(tBTA_PR_CB* p_cb, UINT8 service_id, UINT8* p_idx) {
  if (memcmp(p_cb->found_peer, p_cb->bd_addr, BD_ADDR_LEN)) return 0;
  UINT32 want = bta_pr_wanted_bit(p_cb);
  for (UINT8 i = 0; i < p_cb->found_count && i < BTA_PR_MAX_SVC; i++) {
    if (p_cb->found[i].service_id != service_id) continue;
    if (!(p_cb->found[i].formats & want)) return 0;
    *p_idx = i;
    return 1;
  }
  return 0;
}

UINT32 bta_pr_wanted_bit(const tBTA_PR_CB* p_cb) {
  if (p_cb->oper != BTA_PR_OP_PRINT) return 0xFFFFFFFF;
  if (p_cb->format == BTA_PR_IMAGE_FMT) return 1u << (kImageBit + p_cb->image_fmt);
  return p_cb->format < 32 ? 1u << p_cb->format : 0;
}

void bta_pr_parse_1284_str(const UINT8* p_val, UINT16 attr_len, tBTA_PR_1284_ID* p_id) {
  memset(p_id, 0, sizeof *p_id);
  if (!p_val || attr_len < 2) {
    APPL_TRACE_WARNING("ERROR bta_pr_parse_1284_str -> null string");
    return;
  }
  UINT16 len = (UINT16)(p_val[0] << 8 | p_val[1]);
  // The text is what the attribute holds, never more than its own length says.
  UINT16 avail = (UINT16)(attr_len - 2);
  if (len != avail) {
    APPL_TRACE_WARNING("bta_pr_parse_1284_str -> wrong len %d", len);
    if (len > avail) len = avail;
  }
  if (len > BTA_PR_1284_ID_LEN) len = BTA_PR_1284_ID_LEN;
  memcpy(p_id->data, p_val + 2, len);
  p_id->data[len] = '\0';
  p_id->len = (UINT16)strlen(p_id->data);
}
