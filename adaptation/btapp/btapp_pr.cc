// Printing application: the framework's PR messages in a bulk encoding of
// length-prefixed items, each read checked against the message's bytes.
#include "btapp_pr.h"

#include <atomic>
#include <string.h>

#include <string>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bip_api.h"
#include "bpp_soap.h"
#include "bta_sys_api.h"
#include "btapp_api.h"
#include "kst_if_api.h"

tBTUI_PR_CB btui_pr_cb;

namespace {

// Set by the framework's thread on each control frame, read by the stack task.
std::atomic<int> kst_if_pr_handle{KSTIF_SUBSYSTEM_PR};

// Reads the items of one message; any item past its end fails the message.
class Bulk {
 public:
  Bulk(const UINT8* p, UINT16 len) : p_(p), len_(p ? len : 0) {}
  bool byte(UINT8* v) {
    if (!have(1)) return false;
    *v = p_[pos_++];
    return true;
  }
  bool num(UINT32* v) {
    if (!have(4)) return false;
    *v = (UINT32)p_[pos_] | (UINT32)p_[pos_ + 1] << 8 | (UINT32)p_[pos_ + 2] << 16 |
         (UINT32)p_[pos_ + 3] << 24;
    pos_ += 4;
    return true;
  }
  // A byte array of which at most want bytes are kept.
  bool fixed(UINT8* out, UINT32 want) {
    UINT32 n;
    if (!num(&n) || !have(n)) return false;
    if (n != want) APPL_TRACE_DEBUG("ExtractBulkFixedByteArray: Required %d, Found %d", want, n);
    memset(out, 0, want);
    memcpy(out, p_ + pos_, n < want ? n : want);
    pos_ += n;
    return true;
  }
  bool text(std::string* out) {
    UINT32 n;
    if (!num(&n) || !have(n)) return false;
    out->assign((const char*)p_ + pos_, strnlen((const char*)p_ + pos_, n));
    pos_ += n;
    return true;
  }
  // An optional record: present or not, copied whole when present.
  bool optional(void* out, UINT32 size, bool* present) {
    UINT32 flag;
    if (!num(&flag)) return false;
    *present = flag != 0;
    if (!*present) return true;
    if (!have(size)) return false;
    memcpy(out, p_ + pos_, size);
    pos_ += size;
    return true;
  }

 private:
  bool have(UINT32 n) const { return n <= (UINT32)(len_ - pos_); }
  const UINT8* p_;
  UINT16 len_;
  UINT16 pos_ = 0;
};

void send(UINT16 id, const UINT8* p, UINT16 len) {
  KST_IF_CtrlSend(kst_if_pr_handle, KSTIF_SUBSYSTEM_PR, id, p, len);
}

void put32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}

// Writes the items of one message; an item that does not fit is not written.
class Out {
 public:
  Out(UINT8* p, UINT16 room) : p_(p), room_(room) {}
  UINT16 len() const { return len_; }
  UINT16 left() const { return (UINT16)(room_ - len_); }
  bool raw(const void* p, UINT16 n) {
    if (n > left()) return false;
    if (n) memcpy(p_ + len_, p, n);
    len_ = (UINT16)(len_ + n);
    return true;
  }
  // A record image of n bytes, the record's own bytes first.
  bool image(const void* p, size_t size, UINT16 n) {
    if (n > left()) return false;
    memset(p_ + len_, 0, n);
    memcpy(p_ + len_, p, size < n ? size : n);
    len_ = (UINT16)(len_ + n);
    return true;
  }
  bool num(UINT32 v) {
    UINT8 b[4];
    put32(b, v);
    return raw(b, 4);
  }
  // Cut to 127 characters and always ended with a zero; empty: no text.
  bool text(const char* s) {
    size_t n = s ? strnlen(s, BTAPP_PR_TEXT_MAX - 1) : 0;
    if (!n) return num(0);
    if (4 + n + 1 > left()) return false;
    num((UINT32)(n + 1));
    raw(s, (UINT16)n);
    UINT8 z = 0;
    return raw(&z, 1);
  }
  static UINT16 text_size(const char* s) {
    size_t n = s ? strnlen(s, BTAPP_PR_TEXT_MAX - 1) : 0;
    return (UINT16)(4 + (n ? n + 1 : 0));
  }

 private:
  UINT8* p_;
  UINT16 room_;
  UINT16 len_ = 0;
};

const char* service_name(UINT8 id) {
  switch (id) {
    case BTA_PR_BPP_SERVICE_ID:
      return "BPP";
    case BTA_PR_BIP_SERVICE_ID:
      return "BIP";
    case BTA_PR_OPP_SERVICE_ID:
      return "OPP";
    default:
      return "unknown";
  }
}

void on_print(Bulk& b) {
  BD_ADDR addr;
  UINT32 services, unused;
  UINT8 format;
  std::string mime, path;
  bool bip, bpp;
  tBTA_PR_BIP_DESC desc;
  tBTA_PR_BPP_PARAMS params;
  memset(&desc, 0, sizeof desc);
  memset(&params, 0, sizeof params);
  if (!b.fixed(addr, BD_ADDR_LEN) || !b.num(&services) || !b.byte(&format) || !b.text(&mime) ||
      !b.text(&path) || !b.num(&unused) || !b.optional(&desc, BTAPP_PR_BIP_DESC_LEN, &bip) ||
      !b.optional(&params, BTAPP_PR_BPP_PARAMS_LEN, &bpp)) {
    APPL_TRACE_WARNING("BTAPP_PR: print request cut short");
    return;
  }
  desc.encoding[sizeof desc.encoding - 1] = '\0';
  params.media_size[sizeof params.media_size - 1] = '\0';
  APPL_TRACE_EVENT("BTAPP_PR: Address:  %02x-%02x-%02x-%02x-%02x-%02x", addr[0], addr[1], addr[2],
                   addr[3], addr[4], addr[5]);
  APPL_TRACE_EVENT("BTAPP_PR: Services: 0x%04x", services);
  APPL_TRACE_EVENT("BTAPP_PR: Format:   %d", format);
  APPL_TRACE_EVENT("BTAPP_PR: MimeType: %s", trace_peer_text(mime).c_str());
  APPL_TRACE_EVENT("BTAPP_PR: Name:     %s", trace_peer_text(path).c_str());
  if (bip) {
    APPL_TRACE_EVENT("BTAPP_PR: *** BIP Parameters ***");
    APPL_TRACE_EVENT("BTAPP_PR: Size:      %d", desc.size);
    APPL_TRACE_EVENT("BTAPP_PR: Pixel-X:   %d", desc.width);
    APPL_TRACE_EVENT("BTAPP_PR: Pixel-Y:   %d", desc.height);
    APPL_TRACE_EVENT("BTAPP_PR: Pixel-X2:  %d", desc.width2);
    APPL_TRACE_EVENT("BTAPP_PR: Pixel-Y2:  %d", desc.height2);
    APPL_TRACE_EVENT("BTAPP_PR: Transform: %d", desc.transform);
  }
  if (bpp) {
    APPL_TRACE_EVENT("BTAPP_PR: *** BPP Parameters ***");
    APPL_TRACE_EVENT("BTAPP_PR: Copies:      %d", params.copies);
    APPL_TRACE_EVENT("BTAPP_PR: Num-up:      %d", params.number_up);
    APPL_TRACE_EVENT("BTAPP_PR: MediaSize:   %s", params.media_size);
    APPL_TRACE_EVENT("BTAPP_PR: MediaType:   %d", params.media_type);
    APPL_TRACE_EVENT("BTAPP_PR: Orientation: %d", params.orientation);
    APPL_TRACE_EVENT("BTAPP_PR: Sides:       %d", params.sides);
    APPL_TRACE_EVENT("BTAPP_PR: Quality:     %d", params.quality);
    APPL_TRACE_EVENT("BTAPP_PR: Ref Channel: %s", params.ref_channel ? "Yes" : "No");
    APPL_TRACE_EVENT("BTAPP_PR: Precise Job: %s", params.precise_job ? "Yes" : "No");
  }
  BTA_PrPrint(addr, services, format, mime.empty() ? nullptr : mime.c_str(), path.c_str(),
              bip ? &desc : nullptr, bpp ? &params : nullptr);
}

// The imaging capabilities: the record, then as many formats as fit; the
// counts in the record say how many follow.
void append_bi_caps(Out& o, const tBIP_IMG_CAPS* c, UINT16 keep) {
  tBIP_IMG_CAPS rec = *c;
  UINT16 room = o.left() > keep + BTAPP_PR_BI_CAPS_LEN ? o.left() - keep - BTAPP_PR_BI_CAPS_LEN : 0;
  UINT8 n_img = 0, n_att = 0;
  while (n_img < c->num_img_fmts && c->p_img_fmts && room >= BTAPP_PR_BI_FMT_LEN) {
    n_img++;
    room = (UINT16)(room - BTAPP_PR_BI_FMT_LEN);
  }
  while (n_att < c->num_att_fmts && c->p_att_fmts && room >= BTAPP_PR_BI_ATT_LEN) {
    n_att++;
    room = (UINT16)(room - BTAPP_PR_BI_ATT_LEN);
  }
  rec.num_img_fmts = n_img;
  rec.num_att_fmts = n_att;
  o.image(&rec, sizeof rec, BTAPP_PR_BI_CAPS_LEN);
  for (UINT8 i = 0; i < n_img; i++)
    o.image(&c->p_img_fmts[i], sizeof c->p_img_fmts[i], BTAPP_PR_BI_FMT_LEN);
  for (UINT8 i = 0; i < n_att; i++)
    o.image(&c->p_att_fmts[i], sizeof c->p_att_fmts[i], BTAPP_PR_BI_ATT_LEN);
}

// A text list: each entry's node image (its next field non-zero when an
// entry follows) and its text, as many entries as fit.
void append_list(Out& o, const tBTA_PR_ATTR_NODE* n) {
  for (; n; n = n->p_next) {
    if (o.left() < BTAPP_PR_NODE_LEN + Out::text_size(n->p_text)) break;
    bool more = n->p_next && o.left() >= BTAPP_PR_NODE_LEN + Out::text_size(n->p_text) +
                                             BTAPP_PR_NODE_LEN + Out::text_size(n->p_next->p_text);
    UINT8 node[BTAPP_PR_NODE_LEN];
    memset(node, 0, sizeof node);
    node[0] = more ? 1 : 0;
    node[BTAPP_PR_NODE_LEN / 2] = n->p_text ? 1 : 0;
    o.raw(node, sizeof node);
    o.text(n->p_text);
    if (!more) break;
  }
}

UINT16 bp_fixed_size(const tBTA_PR_BP_ATTR* a) {
  UINT16 n = BTAPP_PR_BP_ATTR_LEN;
  for (int i = 0; i < 8; i++) n = (UINT16)(n + Out::text_size(a->loaded[i].p_size));
  return (UINT16)(n + Out::text_size(a->p_name) + Out::text_size(a->p_location));
}

void append_bp_attrs(Out& o, const tBTA_PR_BP_ATTR* a) {
  o.image(a, sizeof *a, BTAPP_PR_BP_ATTR_LEN);
  for (int i = 0; i < 8; i++) o.text(i < (int)a->num_media ? a->loaded[i].p_size : nullptr);
  o.text(a->p_name);
  o.text(a->p_location);
  append_list(o, a->p_doc_formats);
  append_list(o, a->p_media_sizes);
  append_list(o, a->p_img_formats);
}

// A value's name in one of the printing protocol's lists (index 0: none).
const char* state_name(const char* const* names, UINT16 v) {
  for (UINT16 i = 1; names[i]; i++)
    if (i == v) return names[i];
  return "unknown";
}

void log_list(const char* what, const tBTA_PR_ATTR_NODE* n) {
  for (; n; n = n->p_next) APPL_TRACE_EVENT("  %s: %s", what, trace_peer_text(n->p_text).c_str());
}

// What a capabilities request of the application itself learnt.
void log_bp_detail(const tBTA_PR_BP_ATTR& a) {
  if (a.status || a.bpp_status > 2) {
    APPL_TRACE_EVENT("BPP Capabilities FAILED: bpp code 0x%04x", a.bpp_status);
    return;
  }
  APPL_TRACE_EVENT("BPP Capabilities:");
  APPL_TRACE_EVENT("  Name: %s, Location: %s", trace_peer_text(a.p_name).c_str(),
                   trace_peer_text(a.p_location).c_str());
  APPL_TRACE_EVENT("  BTP size: %d x %d, max copies: %d, max number-up: %d", a.btp_width,
                   a.btp_height, a.max_copies, a.number_up);
  APPL_TRACE_EVENT("  Printer state: %s, reason: %s, queued jobs: %d",
                   state_name(bpp_int_pr_st, a.pr_state),
                   state_name(bpp_int_pr_st_rsn, a.pr_state_rsn), a.queued_jobs);
  APPL_TRACE_EVENT("  Orientations: 0x%x, sides: 0x%x, quality: 0x%x", a.orientation, a.sides,
                   a.quality);
  APPL_TRACE_EVENT("  Color: %s, enhanced layout: %s", a.color ? "yes" : "no",
                   a.enhanced ? "yes" : "no");
  APPL_TRACE_EVENT("  Character repertoire: %02x%02x...%02x%02x", a.char_rep[0], a.char_rep[1],
                   a.char_rep[14], a.char_rep[15]);
  APPL_TRACE_EVENT("  Media types: 0x%08x%08x", a.media_types[1], a.media_types[0]);
  log_list("Media size", a.p_media_sizes);
  log_list("Image format", a.p_img_formats);
  log_list("Document format", a.p_doc_formats);
  for (UINT32 i = 0; i < a.num_media && i < 8; i++)
    APPL_TRACE_EVENT("  Loaded media %d: type %d, size %s", i, a.loaded[i].type,
                     trace_peer_text(a.loaded[i].p_size).c_str());
}

void send_caps(const tBTA_PR_CAPS& caps) {
  APPL_TRACE_EVENT(
      "Printer Client Caps services: 0x%X, bpp doc support: 0x%X, opp doc support: 0x%X, bip "
      "features: 0x%X",
      caps.services, caps.bpp_formats, caps.opp_formats, caps.bi_features);
  if (caps.bi_features) {
    bool push = caps.bi_features & 0x05, adv = caps.bi_features & 0x20;
    APPL_TRACE_EVENT("Supported BIP feature(s): %s%s%s.", push ? "Image Push " : "",
                     push && adv ? "and " : "", adv ? "Advanced Image Print" : "");
  }
  if (const tBTA_PR_BP_ATTR* a = caps.p_bp_attrs) {
    APPL_TRACE_EVENT("*** Printer BPP Caps ***");
    APPL_TRACE_EVENT("\tName: %s", trace_peer_text(a->p_name).c_str());
    APPL_TRACE_EVENT("\tBTAStatus: %d BPPStatus: %d MaxCopies: %d MaxNumUp: %d", a->status,
                     a->bpp_status, a->max_copies, a->number_up);
    APPL_TRACE_EVENT("\tQueuedJobs: %d BTPWidth: %d BTPHeight: %d NumMedia: %d", a->queued_jobs,
                     a->btp_width, a->btp_height, a->num_media);
    APPL_TRACE_EVENT(
        "\tPrState: %d StateReason: %d Sides: %d Quality: %d Orientation: %d Color: %d Enhanced: "
        "%d",
        a->pr_state, a->pr_state_rsn, a->sides, a->quality, a->orientation, a->color, a->enhanced);
    if (btui_pr_cb.caps_req) log_bp_detail(*a);
  }
  static UINT8 buf[KSTIF_MAX_PARAM_LEN];
  Out o(buf, sizeof buf);
  o.image(&caps, sizeof caps, BTAPP_PR_EVT_REC_LEN);
  UINT16 keep = caps.p_bp_attrs ? bp_fixed_size(caps.p_bp_attrs) : 0;
  if (caps.p_bi_caps)
    append_bi_caps(o, (const tBIP_IMG_CAPS*)caps.p_bi_caps, keep);
  else
    APPL_TRACE_EVENT("No BIP Attributes detected");
  if (caps.p_bp_attrs)
    append_bp_attrs(o, caps.p_bp_attrs);
  else
    APPL_TRACE_EVENT("No BPP Attributes detected");
  btui_pr_cb.caps_req = FALSE;
  send(KSTIF_PR_GETCAPS_EVT, buf, o.len());
}

// The event record's image, then the name the printer asks for.
void send_name_evt(UINT16 id, const tBTA_PR* p) {
  UINT8 buf[BTAPP_PR_EVT_REC_LEN + 4 + BTAPP_PR_TEXT_MAX];
  Out o(buf, sizeof buf);
  o.image(p, sizeof *p, BTAPP_PR_EVT_REC_LEN);
  o.text(p->p_name);
  send(id, buf, o.len());
}

}  // namespace

void btapp_pr_init(void) {
  int r = KST_IF_ServerInit();
  APPL_TRACE_DEBUG("Initialized IFS (res = %d)", r);
  int h = kst_if_pr_handle;
  r = KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_PR, nullptr, btapp_pr_on_rx_ctrl);
  kst_if_pr_handle = h;
  APPL_TRACE_DEBUG("Registered IFS (res = %d)", r);
  btapp_mark_enabled(BTA_ID_PR, true, "btapp_pr_init");
}

void btapp_pr_disable(void) {
  btapp_mark_enabled(BTA_ID_PR, false, "btapp_pr_disable");
  BTA_PrDisable();
}

void btapp_pr_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p_params, UINT16 len) {
  kst_if_pr_handle = handle;
  Bulk b(p_params, len);
  switch (msg_id) {
    case KSTIF_PR_ENABLE:
      btui_pr_cb.enabled = TRUE;
      btui_pr_cb.bytes = 0;
      btui_pr_cb.caps_req = FALSE;
      BTA_PrEnable(0, btui_pr_cback, 0);
      break;
    case KSTIF_PR_DISABLE:
      BTA_PrDisable();
      break;
    case KSTIF_PR_GET_CAPS: {
      BD_ADDR addr;
      UINT32 services;
      if (b.fixed(addr, BD_ADDR_LEN) && b.num(&services)) BTA_PrGetCaps(addr, services);
      break;
    }
    case KSTIF_PR_AUTH_RSP: {
      std::string pw, uid;
      if (b.text(&pw) && b.text(&uid)) BTA_PrAuthRsp(pw.c_str(), uid.c_str());
      break;
    }
    case KSTIF_PR_PRINT:
      on_print(b);
      break;
    case KSTIF_PR_PARTIAL_IMAGE_RSP: {
      std::string path;
      if (b.text(&path)) BTA_PrPartialImageRsp(path.empty() ? nullptr : path.c_str());
      break;
    }
    case KSTIF_PR_REF_OBJ_RSP: {
      std::string path;
      if (b.text(&path)) BTA_PrRefObjRsp(path.empty() ? nullptr : path.c_str());
      break;
    }
    case KSTIF_PR_CANCEL_BP_STATUS:
      BTA_PrCancelBpStatus();
      break;
    case KSTIF_PR_ABORT:
      btui_pr_cb.aborting = TRUE;
      BTA_PrAbort();
      break;
    case 0x1138:
    case 0x1139:
    case 0x113A:
      break;
    default:
      APPL_TRACE_DEBUG("%s: Command not supported (%d)", __func__, msg_id);
  }
}

void btui_pr_cback(tBTA_PR_EVT event, tBTA_PR* p) {
  UINT8 buf[BTAPP_PR_EVT_REC_LEN + 256];
  memset(buf, 0, sizeof buf);
  switch (event) {
    case BTA_PR_ENABLE_EVT:
      btui_pr_cb.enabled = TRUE;
      APPL_TRACE_EVENT("Printer Client ENABLED");
      send(KSTIF_PR_ENABLE_EVT, nullptr, 0);
      break;
    case BTA_PR_OPEN_EVT:
      APPL_TRACE_EVENT("Printer Client CONNECTED: %s", service_name(p->service));
      btui_pr_cb.bytes = 0;
      send(KSTIF_PR_OPEN_EVT, &p->service, 1);
      break;
    case BTA_PR_PROGRESS_EVT:
      btui_pr_cb.bytes += p->prog.bytes;
      if (p->prog.obj_size != 0xFFFFFFFF)
        APPL_TRACE_EVENT("Printer Client PROGRESS (%d of %d total)...", btui_pr_cb.bytes,
                         p->prog.obj_size);
      else
        APPL_TRACE_EVENT("Printer Client PROGRESS (%d bytes total)...", btui_pr_cb.bytes);
      put32(buf, p->prog.obj_size);
      put32(buf + 4, p->prog.bytes);
      send(KSTIF_PR_PROGRESS_EVT, buf, 8);
      break;
    case BTA_PR_CLOSE_EVT:
      APPL_TRACE_EVENT("Printer Client DISCONNECTED (status %d)", p->status);
      btui_pr_cb.aborting = FALSE;
      send(KSTIF_PR_CLOSE_EVT, &p->status, 1);
      break;
    case BTA_PR_GETCAPS_EVT:
      send_caps(p->caps);
      break;
    case BTA_PR_AUTH_EVT: {
      memcpy(buf, &p->auth, sizeof p->auth);
      UINT16 n = BTAPP_PR_EVT_REC_LEN;
      if (p->auth.p_realm && p->auth.realm_len) {
        memcpy(buf + n, p->auth.p_realm, p->auth.realm_len);
        n = (UINT16)(n + p->auth.realm_len);
      }
      send(KSTIF_PR_AUTH_EVT, buf, n);
      break;
    }
    case BTA_PR_THUMBNAIL_EVT:
      btui_pr_cb.bytes = 0;
      send(KSTIF_PR_THUMBNAIL_EVT, nullptr, 0);
      break;
    case BTA_PR_PARTIAL_IMAGE_EVT:
      send_name_evt(KSTIF_PR_PARTIAL_IMAGE_EVT, p);
      break;
    case BTA_PR_GET_OBJ_EVT:
      APPL_TRACE_EVENT("Ref Obj Name: %s", trace_peer_text(p->p_name).c_str());
      send_name_evt(KSTIF_PR_GET_OBJ_EVT, p);
      break;
    case BTA_PR_BP_DOC_CMPL_EVT:
      if (p->result == 0)
        APPL_TRACE_EVENT("Printer Client BP Document Sent (Spooled):");
      else
        APPL_TRACE_ERROR("Printer Client BP Document Not Sent (Error: %d):", p->result);
      send(KSTIF_PR_BP_DOC_CMPL_EVT, &p->result, 1);
      break;
    case BTA_PR_JOB_STATUS_EVT: {
      const tBTA_PR_JOB_STATUS& j = p->job_status;
      APPL_TRACE_EVENT("Printer Client BP JOB STATUS:");
      APPL_TRACE_EVENT("    Job State: (%d) [%s]", j.job_state,
                       state_name(bpp_int_job_st, j.job_state));
      APPL_TRACE_EVENT("    Printer State: (%d) [%s]", j.pr_state,
                       state_name(bpp_int_pr_st, j.pr_state));
      APPL_TRACE_EVENT("    Printer State Reason: (%d) [%s]", j.pr_state_rsn,
                       state_name(bpp_int_pr_st_rsn, j.pr_state_rsn));
      UINT16 v[3] = {j.job_state, j.pr_state, j.pr_state_rsn};
      for (int i = 0; i < 3; i++) {
        buf[2 * i] = (UINT8)v[i];
        buf[2 * i + 1] = (UINT8)(v[i] >> 8);
      }
      send(KSTIF_PR_JOB_STATUS_EVT, buf, 6);
      break;
    }
    default:
      APPL_TRACE_WARNING("Unexpected event received (%d)", event);
  }
}

BOOLEAN btapp_pr_get_printer_caps(const BD_ADDR bd_addr) {
  if (!btui_pr_cb.enabled) return FALSE;
  btui_pr_cb.caps_req = TRUE;
  BTA_PrGetCaps(bd_addr, 0);
  return TRUE;
}

int btapp_pr_get_file_size(const char*) {
  return 0;
}

int btapp_act_print_file(const char*) {
  return 0;
}

static_assert(sizeof(tBTA_PR) <= BTAPP_PR_EVT_REC_LEN &&
                  sizeof(tBTA_PR_CAPS) <= BTAPP_PR_EVT_REC_LEN,
              "event record image");
static_assert(sizeof(tBIP_IMG_CAPS) <= BTAPP_PR_BI_CAPS_LEN &&
                  sizeof(tBIP_IMAGE_DESC) <= BTAPP_PR_BI_FMT_LEN &&
                  sizeof(tBIP_ATT_FORMAT) <= BTAPP_PR_BI_ATT_LEN,
              "imaging record images");
static_assert(sizeof(tBTA_PR_BP_ATTR) <= BTAPP_PR_BP_ATTR_LEN &&
                  sizeof(tBTA_PR_ATTR_NODE) <= BTAPP_PR_NODE_LEN,
              "printer attribute images");
