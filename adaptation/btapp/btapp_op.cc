// Object push applications: the framework's tunnel methods for the object
// push client and server, the modules' events as tunnel signals, and the
// splitting of files of several vCards before they are stored.
#include "btapp_op.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "btapp_api.h"
#include "gki_api.h"
#include "plat_root.h"

tBTAPP_OP_CFG btapp_op_cfg;

namespace {

constexpr UINT32 kProgressTicks = 100;  // 1000 ms in 10 ms ticks
constexpr char kDefaultExchFolder[] = "/data/data/com.veltrane.bt.app.opp/";
constexpr char kDefaultOwnerCard[] = "op_default.vcf";

struct Progress {
  UINT32 total;
  UINT32 tick;
  UINT32 at_tick;
};

// Shared by the tunnel thread and the stack task.
std::mutex op_lock;
struct {
  BOOLEAN enabled;
  BOOLEAN connected;
  Progress prog;
  UINT8 last_oper;
} opc_cb;
struct {
  Progress prog;
  UINT8 push_policy;
  UINT8 pull_policy;
} ops_cb;
// One store or build at a time.
std::mutex store_lock;

void send_sig(UINT16 id, const UINT8* p, UINT16 len) {
  static tDTUN_DEVICE_SIGNAL sig;  // 4 KB: not on the stack of a callback
  static std::mutex sig_lock;
  std::lock_guard<std::mutex> g(sig_lock);
  sig.hdr.id = id;
  sig.hdr.len = len;
  if (len) memcpy(sig.params, p, len);
  dtun_server_send_signal(&sig);
}

void put32(UINT8* p, UINT32 v) {
  for (int k = 0; k < 4; k++) p[k] = (UINT8)(v >> (8 * k));
}

// A text parameter at offset off of the method, bounded by the frame.
std::string text_param(const tDTUN_DEVICE_METHOD* m, size_t off, size_t max) {
  size_t len = m->hdr.len > DTUN_MAX_PARAM_LEN ? DTUN_MAX_PARAM_LEN : m->hdr.len;
  if (off >= len) return "";
  const char* s = (const char*)m->params + off;
  size_t lim = len - off < max ? len - off : max;
  return std::string(s, strnlen(s, lim));
}

void copy_path(char* dst, const std::string& s) {
  strncpy(dst, s.c_str(), BTAPP_OP_PATH_LEN);
  dst[BTAPP_OP_PATH_LEN] = '\0';
}

std::string base_name(const char* p) {
  const char* slash = p ? strrchr(p, '/') : nullptr;
  return slash ? slash + 1 : (p ? p : "");
}

std::string owner_card_path() {
  std::string card = btapp_op_cfg.owner_card;
  return card[0] == '/' ? card : std::string(btapp_op_cfg.exch_folder) + card;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(plat_path(path.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void send_path_sig(UINT16 id, UINT8 first, const std::string& path, bool with_first = true) {
  UINT8 p[1 + BTAPP_OP_SIG_PATH_LEN];
  memset(p, 0, sizeof p);
  size_t off = with_first ? 1 : 0;
  p[0] = first;
  strncpy((char*)p + off, path.c_str(), BTAPP_OP_SIG_PATH_LEN - 1);
  send_sig(id, p, (UINT16)(off + BTAPP_OP_SIG_PATH_LEN));
}

void owner_not_set(const std::string& path) {
  APPL_TRACE_ERROR("Owner vCard not set");
  send_path_sig(DTUN_SIG_OP_OWNER_VCARD_NOT_SET, 0, path, false);
}

// Adds bytes to a transfer; true when a progress signal is due (first
// chunk of an object, or more than a second since the last one).
bool progress_due(Progress& pr, UINT16 bytes, UINT32* p_total, UINT32* p_ms, UINT32* p_rate) {
  UINT32 now = GKI_get_tick_count();
  bool first = pr.total == 0;
  pr.total += bytes;
  UINT32 elapsed = now - pr.tick;  // unsigned: the tick counter's wrap is harmless
  if (!first && elapsed <= kProgressTicks) return false;
  *p_total = pr.total;
  *p_ms = elapsed * 10;
  *p_rate = *p_ms ? (pr.total - pr.at_tick) / *p_ms : 0;
  pr.tick = now;
  pr.at_tick = pr.total;
  return true;
}

void send_progress(UINT16 id, UINT32 size, UINT32 total) {
  UINT8 p[8];
  put32(p, size == 0xFFFFFFFF ? 0 : size);
  put32(p + 4, total);
  send_sig(id, p, sizeof p);
}

const char* fmt_name(tBTA_OP_FMT f) {
  if (f >= 1 && f <= 6) return bta_ops_fmt_2_string[f];
  return "Other";
}

}  // namespace

tBTA_OP_FMT btapp_op_push_format(const char* p_path) {
  char low[BTAPP_OP_PATH_LEN + 1];
  size_t n = strnlen(p_path, BTAPP_OP_PATH_LEN);
  for (size_t i = 0; i < n; i++) low[i] = (char)tolower((unsigned char)p_path[i]);
  low[n] = '\0';
  static const struct {
    const char* ext;
    tBTA_OP_FMT fmt;
  } kExt[] = {{".vcf", BTA_OP_VCARD21_FMT}, {".vcd", BTA_OP_VCARD30_FMT}, {".vcs", BTA_OP_VCAL_FMT},
              {".ics", BTA_OP_ICAL_FMT},    {".vnt", BTA_OP_VNOTE_FMT},   {".vmg", BTA_OP_VMSG_FMT}};
  for (const auto& e : kExt)
    if (strstr(low, e.ext)) return e.fmt;
  return BTA_OP_OTHER_FMT;
}

// ---- Start-up ----

void btapp_opc_init(void) {
  APPL_TRACE_EVENT("**** Starting DTUN [OPC] Interface ****");
  // The methods are in the tunnel's table; the client waits for method 27.
}

void btapp_ops_init(void) {
  btapp_op_cfg.ops_enabled = TRUE;
  btapp_op_cfg.ops_sec_mask = 1;
  snprintf(btapp_op_cfg.exch_folder, sizeof btapp_op_cfg.exch_folder, "%s", kDefaultExchFolder);
  snprintf(btapp_op_cfg.owner_card, sizeof btapp_op_cfg.owner_card, "%s", kDefaultOwnerCard);
  snprintf(btapp_op_cfg.service_name, sizeof btapp_op_cfg.service_name, "Object Push");
  btapp_op_cfg.formats = 0x75;
  APPL_TRACE_EVENT("OPS Supported Formats = 0x%x", btapp_op_cfg.formats);
  BTA_OpsEnable(btapp_op_cfg.ops_sec_mask, btapp_op_cfg.formats, btapp_op_cfg.service_name,
                bta_ops_cback, 1, 0);
  std::lock_guard<std::mutex> g(op_lock);
  ops_cb.push_policy = ops_cb.pull_policy = 0;
}

UINT8 BTAPP_OpcHandleEvents(BT_HDR* p_msg) {
  APPL_TRACE_API("BTAPP_OpcHandleEvents( Event %d )", p_msg->event);
  APPL_TRACE_WARNING("BTAPP_OpcHandleEvents( unhandled event %d (0x%x) )", p_msg->event,
                     p_msg->event);
  return 1;
}

UINT8 BTAPP_OpsHandleEvents(BT_HDR* p_msg) {
  APPL_TRACE_API("BTAPP_OpsHandleEvents( Event %d )", p_msg->event);
  APPL_TRACE_WARNING("BTAPP_OpsHandleEvents( unhandled event %d (0x%x) )", p_msg->event,
                     p_msg->event);
  return 1;
}

// ---- Tunnel methods ----

void btapp_opc_enable(tDTUN_DEVICE_METHOD*) {
  {
    std::lock_guard<std::mutex> g(op_lock);
    memset(&opc_cb, 0, sizeof opc_cb);
  }
  BTA_OpcEnable(0, btui_opc_cback, btapp_op_cfg.opc_close_after, 1, 0);
}

void btapp_opc_close(tDTUN_DEVICE_METHOD*) {
  BTA_OpcClose();
}

void btapp_ops_close(tDTUN_DEVICE_METHOD*) {
  BTA_OpsClose();
}

namespace {
bool client_enabled() {
  std::lock_guard<std::mutex> g(op_lock);
  return opc_cb.enabled;
}
}  // namespace

void btapp_opc_push_object(tDTUN_DEVICE_METHOD* m) {
  if (!client_enabled()) return;
  const UINT8* a = m->params;
  std::string path = text_param(m, 6, BTAPP_OP_PATH_LEN);
  tBTA_OP_FMT fmt = btapp_op_push_format(path.c_str());
  APPL_TRACE_EVENT("%s(%02X:%02X:%02X:%02X:%02X:%02X, %d, %s)", __func__, a[0], a[1], a[2], a[3],
                   a[4], a[5], fmt, trace_peer_text(path).c_str());
  BTA_OpcPush(a, fmt, path.c_str());
}

void btapp_opc_pull_vcard(tDTUN_DEVICE_METHOD* m) {
  if (!client_enabled()) return;
  BTA_OpcPullCard(m->params, btapp_op_cfg.exch_folder);
}

void btapp_opc_exch_vcard(tDTUN_DEVICE_METHOD* m) {
  if (!client_enabled()) return;
  std::string card = owner_card_path();
  if (!file_exists(card)) {
    owner_not_set(card);
    return;
  }
  BTA_OpcExchCard(m->params, card.c_str(), btapp_op_cfg.exch_folder);
}

void btapp_op_grant_access(tDTUN_DEVICE_METHOD* m) {
  UINT8 oper = m->params[0], answer = m->params[1];
  std::string path = text_param(m, 2, BTAPP_OP_PATH_LEN);
  APPL_TRACE_EVENT("%s(%d, %d, %s)", __func__, oper, answer, trace_peer_text(path).c_str());
  if (oper == BTA_OP_OPER_PUSH) {
    {
      std::lock_guard<std::mutex> g(op_lock);
      ops_cb.push_policy = answer;
    }
    BTA_OpsAccessRsp(BTA_OP_OPER_PUSH, answer, path.c_str());
  } else if (oper == BTA_OP_OPER_PULL) {
    if (answer == BTA_OP_ACCESS_ALLOW && !file_exists(path)) {
      owner_not_set(path);
      answer = BTA_OP_ACCESS_NONSUP;
    }
    {
      std::lock_guard<std::mutex> g(op_lock);
      ops_cb.pull_policy = answer;
    }
    BTA_OpsAccessRsp(BTA_OP_OPER_PULL, answer, path.c_str());
  } else {
    APPL_TRACE_ERROR("ERROR: btapp_op_grant_access. Invalid operation %d", oper);
    BTA_OpsAccessRsp(oper, BTA_OP_ACCESS_NONSUP, path.c_str());
  }
}

void btapp_op_set_owner_vcard(tDTUN_DEVICE_METHOD* m) {
  std::string path = text_param(m, 0, DTUN_MAX_PARAM_LEN);
  APPL_TRACE_EVENT("%s(%s)", __func__, trace_peer_text(path).c_str());
  if (path.empty()) {
    APPL_TRACE_ERROR("ERROR setting owner vcard. No file path specified.");
    return;
  }
  bool relative = path[0] != '/';
  size_t folder = relative ? strlen(btapp_op_cfg.exch_folder) : 0;
  size_t full = path.size() + folder;
  if (full > BTAPP_OP_PATH_LEN) {
    APPL_TRACE_ERROR("ERROR setting owner vcard. Path length exceeded. path_length=%d ", (int)full);
    return;
  }
  size_t slash = path.rfind('/');
  size_t file = (slash == std::string::npos ? path.size() : path.size() - slash - 1 + 2) + folder;
  if (file >= 256) {
    APPL_TRACE_ERROR("ERROR setting owner vcard. Filename length exceeded. filename_length=%d ",
                     (int)file);
    return;
  }
  copy_path(btapp_op_cfg.owner_card, path);
}

void btapp_op_set_exchange_folder(tDTUN_DEVICE_METHOD* m) {
  std::string path = text_param(m, 0, BTAPP_OP_PATH_LEN);
  if (path.empty() || path.back() != '/') path += '/';
  APPL_TRACE_EVENT("%s(%s)", __func__, trace_peer_text(path).c_str());
  if (path.size() > BTAPP_OP_PATH_LEN) return;  // the trailing slash would be cut off
  copy_path(btapp_op_cfg.exch_folder, path);
}

void btapp_op_create_vcard(tDTUN_DEVICE_METHOD* m) {
  std::string ref = text_param(m, 0, 50), out = text_param(m, 50, BTAPP_OP_SIG_PATH_LEN);
  APPL_TRACE_EVENT("%s(%s, %s)", __func__, trace_peer_text(ref).c_str(),
                   trace_peer_text(out).c_str());
  UINT8 ok;
  {
    std::lock_guard<std::mutex> g(store_lock);
    ok = btapp_vcard_build_vcard(ref.c_str(), out.c_str());
  }
  send_path_sig(DTUN_SIG_OP_CREATE_VCARD, ok ? 1 : 0, out);
}

namespace {
void report_store(const std::string& path, const tBTAPP_VCARD_STORE_RESULT* r) {
  UINT8 p[BTAPP_OP_STORE_SIG_LEN];
  memset(p, 0, sizeof p);
  UINT16 st = r ? r->status : 0;
  p[0] = (UINT8)st;
  p[1] = (UINT8)(st >> 8);
  strncpy((char*)p + 2, path.c_str(), BTAPP_OP_SIG_PATH_LEN - 1);
  if (r) {
    memcpy(p + 2 + BTAPP_OP_SIG_PATH_LEN, r->name, 30);
    p[545] = (UINT8)r->new_id;
    p[546] = (UINT8)(r->new_id >> 8);
  }
  send_sig(DTUN_SIG_OP_STORE_VCARD, p, sizeof p);
}

void store_one(const std::string& path, UINT16 dup) {
  tBTAPP_VCARD_STORE_RESULT r = btapp_vcard_store_vcard(path.c_str(), dup);
  report_store(path, &r);
}

std::string split_name(const std::string& path, int n) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path + "-" + std::to_string(n);
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}
}  // namespace

void btapp_op_store_vcard(tDTUN_DEVICE_METHOD* m) {
  std::string path = text_param(m, 0, BTAPP_OP_SIG_PATH_LEN);
  UINT16 dup = (UINT16)(m->params[BTAPP_OP_SIG_PATH_LEN] | m->params[BTAPP_OP_SIG_PATH_LEN + 1] << 8);
  APPL_TRACE_EVENT("%s(%s, %d)", __func__, trace_peer_text(path).c_str(), dup);
  std::lock_guard<std::mutex> g(store_lock);
  FILE* f = fopen(plat_path(path.c_str()).c_str(), "rb");
  if (!f) {
    APPL_TRACE_ERROR("Error opening %s", trace_peer_text(path).c_str());
    return;
  }
  // Counted in reads of up to 127 characters, as lines are read below.
  char line[128];
  int cards = 0;
  while (fgets(line, sizeof line, f))
    if (strstr(line, "BEGIN:VCARD\r\n")) cards++;
  if (cards == 0) {
    fclose(f);
    APPL_TRACE_EVENT("No vCard(s) found in %s", trace_peer_text(path).c_str());
    report_store(path, nullptr);
    return;
  }
  if (cards == 1) {
    fclose(f);
    store_one(path, dup);
    return;
  }
  APPL_TRACE_EVENT("Splitting %d vCards found in %s", cards, trace_peer_text(path).c_str());
  rewind(f);
  int n = 1, done = 0;
  std::string part = split_name(path, n);
  FILE* out = fopen(plat_path(part.c_str()).c_str(), "wb");
  if (!out) APPL_TRACE_ERROR("Error opening %s", trace_peer_text(part).c_str());
  while (out && fgets(line, sizeof line, f)) {
    size_t len = strlen(line);
    if (fwrite(line, 1, len, out) != len) {
      APPL_TRACE_ERROR("Error writing %s", trace_peer_text(part).c_str());
      break;
    }
    if (!strstr(line, "END:VCARD\r\n")) continue;
    bool ok = fclose(out) == 0;
    out = nullptr;
    if (ok) {
      store_one(part, dup);
      done++;
    }
    part = split_name(path, ++n);
    out = fopen(plat_path(part.c_str()).c_str(), "wb");
    if (!out) APPL_TRACE_ERROR("Error opening %s", trace_peer_text(part).c_str());
  }
  if (out) {
    fclose(out);
    if (done == 0) remove(plat_path(part.c_str()).c_str());
  }
  fclose(f);
  APPL_TRACE_EVENT("Processed %d vCards found in %s", done, trace_peer_text(path).c_str());
}

// ---- Server events ----

void bta_ops_cback(tBTA_OPS_EVT event, tBTA_OPS* p_data) {
  switch (event) {
    case BTA_OPS_OPEN_EVT: {
      const UINT8* a = p_data->bd_addr;
      APPL_TRACE_EVENT("OPS Connection Opened with %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1],
                       a[2], a[3], a[4], a[5]);
      {
        std::lock_guard<std::mutex> g(op_lock);
        ops_cb.push_policy = ops_cb.pull_policy = 0;
      }
      send_sig(DTUN_SIG_OPS_OPEN, nullptr, 0);
      break;
    }
    case BTA_OPS_PROGRESS_EVT: {
      UINT32 total, ms, rate;
      bool due;
      {
        std::lock_guard<std::mutex> g(op_lock);
        due = progress_due(ops_cb.prog, p_data->prog.bytes, &total, &ms, &rate);
      }
      if (!due) break;
      send_progress(DTUN_SIG_OPS_PROGRESS, p_data->prog.obj_size, total);
      APPL_TRACE_DEBUG("btui_ops_cback(BTA_OPS_PROGRESS_EVT), %d KB/s, time_ms_elapsed: %d",
                       (int)rate, (int)ms);
      break;
    }
    case BTA_OPS_OBJECT_EVT: {
      std::string path = std::string(btapp_op_cfg.exch_folder) + base_name(p_data->object.p_name);
      APPL_TRACE_EVENT("Object Received: Name [%s], Type [%s]", trace_peer_text(path).c_str(),
                       fmt_name(p_data->object.format));
      send_path_sig(DTUN_SIG_OPS_OBJECT_RECEIVED, p_data->object.format, path);
      break;
    }
    case BTA_OPS_CLOSE_EVT:
      APPL_TRACE_EVENT("OPS Connection Closed...");
      send_sig(DTUN_SIG_OPS_CLOSE, nullptr, 0);
      break;
    case BTA_OPS_ACCESS_EVT: {
      const tBTA_OPS_ACCESS& a = p_data->access;
      UINT8 push_policy, pull_policy;
      {
        std::lock_guard<std::mutex> g(op_lock);
        ops_cb.prog.total = ops_cb.prog.at_tick = 0;
        ops_cb.prog.tick = GKI_get_tick_count();
        push_policy = ops_cb.push_policy;
        pull_policy = ops_cb.pull_policy;
      }
      std::string name = base_name(a.p_name), path;
      bool refuse = false;
      if (a.oper == BTA_OP_OPER_PUSH) {
        size_t path_len = strlen(btapp_op_cfg.exch_folder) + name.size();
        if (push_policy) {
          refuse = true;
        } else if (path_len > BTAPP_OP_PATH_LEN || name.size() >= 256) {
          APPL_TRACE_ERROR("    ERROR: invalid filepath!!! path_length= %d, filename_length= %d",
                           (int)path_len, (int)name.size());
          refuse = true;
        } else {
          path = std::string(btapp_op_cfg.exch_folder) + name;
        }
      } else if (a.oper == BTA_OP_OPER_PULL) {
        if (pull_policy)
          refuse = true;
        else
          path = owner_card_path();
      } else {
        APPL_TRACE_ERROR("ERROR: invalid OPS operation type %d", a.oper);
        refuse = true;
      }
      APPL_TRACE_EVENT("%s%s", a.oper == BTA_OP_OPER_PULL ? "Object Transfer: PULL Access request: "
                                                          : "Object Transfer: PUSH Access request: ",
                       refuse ? "DENIED for:" : "GRANTED for:");
      if (a.oper == BTA_OP_OPER_PUSH && a.p_type)
        APPL_TRACE_EVENT("   Obj [%s], Type [%s (%s)], Size [%d]", trace_peer_text(name).c_str(),
                         fmt_name(a.format), trace_peer_text(a.p_type).c_str(), (int)a.size);
      else if (a.oper == BTA_OP_OPER_PUSH)
        APPL_TRACE_EVENT("   Obj [%s], Type [%s], Size [%d]", trace_peer_text(name).c_str(),
                         fmt_name(a.format), (int)a.size);
      else
        APPL_TRACE_EVENT("   Type [%s]", fmt_name(a.format));
      char addr[18];
      snprintf(addr, sizeof addr, "%02X:%02X:%02X:%02X:%02X:%02X", a.bd_addr[0], a.bd_addr[1],
               a.bd_addr[2], a.bd_addr[3], a.bd_addr[4], a.bd_addr[5]);
      APPL_TRACE_EVENT("   Device [%s] %s",
                       trace_peer_text(a.dev_name, BTA_OPS_DEV_NAME_LEN).c_str(), addr);
      if (refuse) {
        BTA_OpsAccessRsp(a.oper, BTA_OP_ACCESS_FORBID, name.c_str());
        break;
      }
      UINT8 p[BTAPP_OP_ACCESS_SIG_LEN];
      memset(p, 0, sizeof p);
      memcpy(p, a.dev_name, BTA_OPS_DEV_NAME_LEN);
      memcpy(p + 248, addr, sizeof addr);
      p[266] = a.oper;
      p[267] = a.format;
      strncpy((char*)p + 268, path.c_str(), BTAPP_OP_SIG_PATH_LEN - 1);
      put32(p + 781, a.size);
      send_sig(DTUN_SIG_OPS_ACCESS_REQUEST, p, sizeof p);
      break;
    }
    case BTA_OPS_ENABLE_EVT:
    case BTA_OPS_LINK_TYPE_EVT:
      break;
    default:
      APPL_TRACE_WARNING("OPS event:%d (0x%x) NOT handled", event, event);
      break;
  }
}

// ---- Client events ----

void btui_opc_cback(tBTA_OPC_EVT event, tBTA_OPC* p_data) {
  switch (event) {
    case BTA_OPC_ENABLE_EVT:
      {
        std::lock_guard<std::mutex> g(op_lock);
        opc_cb.enabled = TRUE;
      }
      APPL_TRACE_EVENT("BTUI Object Transfer Client ENABLED");
      send_sig(DTUN_SIG_OPC_ENABLE, nullptr, 0);
      break;
    case BTA_OPC_OPEN_EVT:
      APPL_TRACE_EVENT("BTUI Object Transfer Client CONNECTED");
      {
        std::lock_guard<std::mutex> g(op_lock);
        opc_cb.prog.total = opc_cb.prog.at_tick = 0;
        opc_cb.prog.tick = GKI_get_tick_count();
        opc_cb.connected = TRUE;
      }
      send_sig(DTUN_SIG_OPC_OPEN, nullptr, 0);
      break;
    case BTA_OPC_PROGRESS_EVT: {
      UINT32 total, ms, rate;
      bool due;
      {
        std::lock_guard<std::mutex> g(op_lock);
        if (p_data->prog.operation != opc_cb.last_oper) {
          opc_cb.prog.total = opc_cb.prog.at_tick = 0;
          opc_cb.prog.tick = GKI_get_tick_count();
          opc_cb.last_oper = p_data->prog.operation;
        }
        due = progress_due(opc_cb.prog, p_data->prog.bytes, &total, &ms, &rate);
      }
      if (!due) break;
      send_progress(DTUN_SIG_OPC_PROGRESS, p_data->prog.obj_size, total);
      APPL_TRACE_DEBUG("btui_opc_cback(BTA_OPC_PROGRESS_EVT), %d KB/s, time_ms_elapsed: %d",
                       (int)rate, (int)ms);
      break;
    }
    case BTA_OPC_OBJECT_EVT: {
      const char* name = p_data->object.p_name ? p_data->object.p_name : "";
      std::string path = std::string(btapp_op_cfg.exch_folder) + base_name(name);
      switch (p_data->object.status) {
        case BTA_OPC_OK:
          APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard Received [name %s]",
                           trace_peer_text(name).c_str());
          break;
        case BTA_OPC_NOT_FOUND:
          APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard Not Found [name %s]",
                           trace_peer_text(name).c_str());
          break;
        case BTA_OPC_NO_PERMISSION:
          APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard [No Permission]");
          break;
        default:
          APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard [Failed]");
          break;
      }
      send_path_sig(DTUN_SIG_OPC_OBJECT_RECEIVED, p_data->object.status, path);
      break;
    }
    case BTA_OPC_OBJECT_PUSHED_EVT: {
      const char* name = p_data->object.p_name ? p_data->object.p_name : "";
      if (p_data->object.status == BTA_OPC_OK)
        APPL_TRACE_EVENT("BTUI Object Transfer Client: Object Sent [name %s]",
                         trace_peer_text(name).c_str());
      else if (p_data->object.status == BTA_OPC_NO_PERMISSION)
        APPL_TRACE_EVENT("BTUI Object Transfer Client: Object Not Sent [No Permission]");
      else
        APPL_TRACE_EVENT("BTUI Object Transfer Client: Object Not Sent [Failed]");
      send_path_sig(DTUN_SIG_OPC_OBJECT_PUSHED, p_data->object.status, name);
      break;
    }
    case BTA_OPC_CLOSE_EVT: {
      {
        std::lock_guard<std::mutex> g(op_lock);
        opc_cb.connected = FALSE;
      }
      APPL_TRACE_EVENT("BTUI Object Transfer Client DISCONNECTED (status %d)", p_data->status);
      UINT8 st = p_data->status;
      send_sig(DTUN_SIG_OPC_CLOSE, &st, 1);
      break;
    }
    case BTA_OPC_LINK_TYPE_EVT:
      break;
    default:
      APPL_TRACE_WARNING("btui_opc_cback(event %d (0x%x)) NOT handled", event, event);
      break;
  }
}
