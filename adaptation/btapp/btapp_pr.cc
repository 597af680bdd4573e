// Printing application: the framework's PR messages in a bulk encoding of
// length-prefixed items, each read checked against the message's bytes.
#include "btapp_pr.h"

#include <string.h>

#include <string>

#include "bt_trace.h"
#include "bta_sys_api.h"
#include "btapp_api.h"
#include "kst_if_api.h"

tBTUI_PR_CB btui_pr_cb;

namespace {

int kst_if_pr_handle = KSTIF_SUBSYSTEM_PR;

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
  // An optional record: present or not, skipped whole.
  bool optional(UINT32 size, bool* present) {
    UINT32 flag;
    if (!num(&flag)) return false;
    *present = flag != 0;
    if (!*present) return true;
    if (!have(size)) return false;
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
  if (!b.fixed(addr, BD_ADDR_LEN) || !b.num(&services) || !b.byte(&format) || !b.text(&mime) ||
      !b.text(&path) || !b.num(&unused) || !b.optional(BTAPP_PR_BIP_DESC_LEN, &bip) ||
      !b.optional(BTAPP_PR_BPP_PARAMS_LEN, &bpp)) {
    APPL_TRACE_WARNING("BTAPP_PR: print request cut short");
    return;
  }
  APPL_TRACE_EVENT("BTAPP_PR: Address:  %02x-%02x-%02x-%02x-%02x-%02x", addr[0], addr[1], addr[2],
                   addr[3], addr[4], addr[5]);
  APPL_TRACE_EVENT("BTAPP_PR: Services: 0x%04x", services);
  APPL_TRACE_EVENT("BTAPP_PR: Format:   %d", format);
  APPL_TRACE_EVENT("BTAPP_PR: MimeType: %s", mime.c_str());
  APPL_TRACE_EVENT("BTAPP_PR: Name:     %s", path.c_str());
  BTA_PrPrint(addr, services, format, mime.empty() ? nullptr : mime.c_str(), path.c_str(), nullptr,
              nullptr);
}

}  // namespace

void btapp_pr_init(void) {
  int r = KST_IF_ServerInit();
  APPL_TRACE_DEBUG("Initialized IFS (res = %d)", r);
  r = KST_IF_RegisterSubSystem(&kst_if_pr_handle, KSTIF_SUBSYSTEM_PR, nullptr,
                               btapp_pr_on_rx_ctrl);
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
      btui_pr_cb.caps_req = FALSE;
      static_assert(sizeof(tBTA_PR_CAPS) <= BTAPP_PR_EVT_REC_LEN, "caps record");
      memcpy(buf, &p->caps, sizeof p->caps);
      APPL_TRACE_EVENT("No BIP Attributes detected");
      APPL_TRACE_EVENT("No BPP Attributes detected");
      send(KSTIF_PR_GETCAPS_EVT, buf, BTAPP_PR_EVT_REC_LEN);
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
