// Local Device ID records from the configuration file, the DM control
// subsystem (security mode and controller memory access) and the tunnel's
// test-mode and trace-level method.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "bt_trace.h"
#include "btapp_dm.h"
#include "btm_api.h"
#include "kst_if_api.h"
#include "plat_log.h"
#include "plat_root.h"
#include "qre_appl.h"
#include "qre_stack_call.h"

namespace {

constexpr const char* kDidConf = "/etc/bluetooth/did.conf";
constexpr const char* kConfTag = "BTAPP_CONF";
// Vendor id used when the file names none.
constexpr UINT16 kDefaultVendorId = 0x000F;
constexpr UINT16 kKstifDmCmd = 0x11A6, kKstifDmEvt = 0x121C;

struct tDID_PAIR {
  char key[32];
  char value[96];
};
tDID_PAIR did_conf_pairs[10] = {
    {"[DID]", ""},           {"recordNumber", ""},        {"primaryRecord", ""},
    {"vendorId", ""},        {"vendorIdSource", ""},      {"productId", ""},
    {"version", ""},         {"clientExecutableURL", ""}, {"serviceDescription", ""},
    {"documentationURL", ""}};

int kst_if_handle = -1;

int key_index(const char* tok) {
  for (int i = 1; i < 10; i++)
    if (strcmp(did_conf_pairs[i].key, tok) == 0) return i;
  return -1;
}

unsigned long num(const char* v, unsigned long def) {
  if (!v[0]) return def;
  return strtoul(v, nullptr, 0);
}

// The answer to a memory access: what the controller returned, status first.
void send_mem_access_answer(const UINT8* p, UINT16 n) {
  UINT8 out[10 + 256];
  if (n > 256) n = 256;
  btapp_dm_put_u32(out, (UINT32)n + 6);
  btapp_dm_put_u16(out + 4, 0x003F);
  btapp_dm_put_u16(out + 6, 0x000A);
  btapp_dm_put_u16(out + 8, n);
  memcpy(out + 10, p, n);
  KST_IF_CtrlSend(kst_if_handle, KSTIF_SUBSYSTEM_DM, kKstifDmEvt, out, (UINT16)(10 + n));
}

void super_peek_poke_cback(tBTM_VSC_CMPL* p) {
  UINT16 n = p->param_len;
  APPL_TRACE_DEBUG("%s: opcode = 0x%04x, len = %d, status = %d, data = 0x%x",
                   "super_peek_poke_cback", p->opcode, n, n ? p->p_param_buf[0] : 0,
                   n > 1 ? p->p_param_buf[1] : 0);
  send_mem_access_answer(p->p_param_buf, n);
}

}  // namespace

const char* btapp_conf_value(const char* key) {
  for (auto& p : did_conf_pairs)
    if (strcmp(p.key, key) == 0) return p.value;
  return "";
}

BOOLEAN kst_cfg_parse_conf_file(UINT8 n) {
  std::string path = plat_path(kDidConf);
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    __android_log_print(ANDROID_LOG_ERROR, kConfTag, "Cannot open file %s", kDidConf);
    return FALSE;
  }
  static const char kSep[] = " \t\n\r\"'=";
  char line[256];
  unsigned line_no = 0, first = 0, last = 0;
  UINT8 sections = 0;
  BOOLEAN in = FALSE, found = FALSE, ok = TRUE;
  int pending_key = -1;
  while (fgets(line, sizeof line, f)) {
    line_no++;
    if (in && line[0] == '[' && strncmp(line, "[DID]", 5) != 0) break;
    if (char* h = strchr(line, '#')) *h = 0;
    if (line[0] == 0 || line[0] == '\r' || line[0] == '\n') continue;
    char* save = nullptr;
    BOOLEAN stop = FALSE;
    for (char* tok = strtok_r(line, kSep, &save); tok; tok = strtok_r(nullptr, kSep, &save)) {
      if (strcmp(tok, "[DID]") == 0) {
        if (in) {
          stop = TRUE;
          break;
        }
        if (++sections == n) {
          in = found = TRUE;
          first = line_no;
          strcpy(did_conf_pairs[0].value, "1");
        }
        pending_key = -1;
        continue;
      }
      if (!in) continue;
      last = line_no;
      if (pending_key < 0) {
        pending_key = key_index(tok);
        if (pending_key < 0) {
          __android_log_print(ANDROID_LOG_ERROR, kConfTag,
                              "Attribute %s does not belong to %s configuration", tok, "[DID]");
          ok = FALSE;
          stop = TRUE;
          break;
        }
      } else {
        snprintf(did_conf_pairs[pending_key].value, sizeof did_conf_pairs[0].value, "%.95s", tok);
        pending_key = -1;
      }
    }
    if (stop) break;
  }
  fclose(f);
  if (!ok) return FALSE;
  if (found) {
    __android_log_print(ANDROID_LOG_DEBUG, kConfTag,
                        "Read %s configuration #%u from lines %u to %u in file %s", "[DID]", n,
                        first, last ? last : first, kDidConf);
    return TRUE;
  }
  __android_log_print(ANDROID_LOG_ERROR, kConfTag, "%s configuration not found in file %s", "[DID]",
                      kDidConf);
  return FALSE;
}

void btapp_conf_set_local_did(void) {
  for (UINT8 n = 1; n <= 3; n++) {
    for (auto& p : did_conf_pairs) p.value[0] = 0;
    if (!kst_cfg_parse_conf_file(n)) continue;
    const char* rn = did_conf_pairs[1].value;
    if (!rn[0]) {
      __android_log_print(ANDROID_LOG_DEBUG, kConfTag, "[%d] Unknown %s", n, "recordNumber");
      continue;
    }
    unsigned long record = num(rn, 0);
    unsigned long vendor = num(did_conf_pairs[3].value, kDefaultVendorId);
    unsigned long source = num(did_conf_pairs[4].value, 1);
    if (record < 1 || record > 3 || (source != 1 && source != 2) || vendor == 0xFFFF) {
      __android_log_print(ANDROID_LOG_ERROR, kConfTag, "DID record #%u not set", (unsigned)record);
      for (auto& p : did_conf_pairs)
        __android_log_print(ANDROID_LOG_ERROR, kConfTag, "%s:%s", p.key, p.value);
      continue;
    }
    tSDP_DEVICE_ID_INFO rec;
    memset(&rec, 0, sizeof rec);
    rec.vendor = (UINT16)vendor;
    rec.vendor_id_source = (UINT16)source;
    rec.product = (UINT16)num(did_conf_pairs[5].value, 0);
    rec.version = (UINT16)num(did_conf_pairs[6].value, 0);
    snprintf(rec.client_executable_url, sizeof rec.client_executable_url, "%s",
             did_conf_pairs[7].value);
    snprintf(rec.service_description, sizeof rec.service_description, "%s",
             did_conf_pairs[8].value);
    snprintf(rec.documentation_url, sizeof rec.documentation_url, "%s", did_conf_pairs[9].value);
    const char* pr = did_conf_pairs[2].value;
    rec.primary_record = strcasecmp(pr, "true") == 0 || strcmp(pr, "1") == 0;
    __android_log_print(ANDROID_LOG_INFO, kConfTag,
                        "[%u] primary_record=%d vendor_id=0x%04X vendor_id_source=0x%04X "
                        "product_id=0x%04X version=0x%04X",
                        (unsigned)record, rec.primary_record, rec.vendor, rec.vendor_id_source,
                        rec.product, rec.version);
    if (rec.client_executable_url[0])
      __android_log_print(ANDROID_LOG_INFO, kConfTag, " client_executable_url=%s",
                          rec.client_executable_url);
    if (rec.service_description[0])
      __android_log_print(ANDROID_LOG_INFO, kConfTag, " service_description=%s",
                          rec.service_description);
    if (rec.documentation_url[0])
      __android_log_print(ANDROID_LOG_INFO, kConfTag, " documentation_url=%s",
                          rec.documentation_url);
    UINT32 handle = 0;
    if (BTA_DmSetLocalDiRecord(&rec, &handle) != 0)
      __android_log_print(ANDROID_LOG_ERROR, kConfTag, "SetLocalDiInfo failed for #%u!",
                          (unsigned)record);
  }
}

// Test helpers of the local Device ID record; nothing calls them.
UINT8 btapp_dm_get_di_local_record(tSDP_DEVICE_ID_READ* p_rec, UINT32 handle) {
  return BTA_DmGetLocalDiRecord(p_rec, &handle);
}

UINT8 btapp_dm_add_di_record(void) {
  tSDP_DEVICE_ID_INFO rec;
  memset(&rec, 0, sizeof rec);
  rec.vendor_id_source = DI_VENDOR_ID_SOURCE_BTSIG;
  rec.product = 0x1234;
  rec.version = 0x0312;
  rec.vendor = 0x0011;
  return BTA_DmSetLocalDiRecord(&rec, &btapp_dm_ui.ui_di_handle);
}

void btapp_dm_cmd_init(void) {
  int r =
      KST_IF_RegisterSubSystem(&kst_if_handle, KSTIF_SUBSYSTEM_DM, nullptr, btapp_dm_on_rx_ctrl);
  APPL_TRACE_DEBUG("%s: result = %d, kst_if_handle = %d", "btapp_dm_cmd_init", r, kst_if_handle);
}

namespace {
// A control frame as the stack task handles it: security mode and vendor
// commands change the device manager's state.
struct tDM_CTRL {
  int handle;
  UINT16 msg_id;
  UINT16 len;
  UINT8 p[1];  // len bytes
};

UINT16 ctrl_cmd(const UINT8* p) {
  return (UINT16)(p[4] | p[5] << 8);
}
UINT16 ctrl_sub(const UINT8* p) {
  return (UINT16)(p[6] | p[7] << 8);
}

// A memory access whose data lies inside the frame and fits one vendor
// command (the only command the controller is asked for, and answers).
bool mem_access_fits(const UINT8* p, UINT16 len) {
  UINT32 length = btapp_dm_get_u32(p);
  return length >= 9 && length - 9 <= 250 && (UINT32)len >= 4 + length;
}

void on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len) {
  const char* fn = "btapp_dm_on_rx_ctrl";
  APPL_TRACE_DEBUG("%s: fd = %d, id = %d", fn, handle, msg_id);
  if (msg_id != kKstifDmCmd) {
    APPL_TRACE_ERROR("%s: Oops, unknown id %d", fn, msg_id);
    return;
  }
  if (len < 8) return;
  UINT32 length = btapp_dm_get_u32(p);
  UINT16 cmd = ctrl_cmd(p), sub = ctrl_sub(p);
  APPL_TRACE_DEBUG("%s: len = %d, cmd = 0x%04x, sub_cmd = 0x%04x", fn, length, cmd, sub);
  if (cmd == 0x1000) {
    UINT8 mode = (UINT8)(sub & 0xFF);
    if (mode > 5) mode = 0;
    APPL_TRACE_DEBUG("%s: sec_mode = %d", fn, mode);
    GKI_disable();
    BTM_SetSecurityMode(mode);
    GKI_enable();
  } else if (cmd == 0x003F) {
    if (sub != 0x000A) {
      APPL_TRACE_ERROR("%s: Oops, unknown sub_cmd 0x%x", fn, sub);
      return;
    }
    if (!mem_access_fits(p, len)) return;
    UINT32 dlen = length - 9;
    UINT32 addr = (UINT32)(p[9] | p[10] << 8 | p[11] << 16 | (UINT32)p[12] << 24);
    APPL_TRACE_DEBUG("%s: acc_type = %d, addr = 0x%x, len = %d", fn, p[8], addr, dlen);
    UINT8 prm[5 + 250];
    prm[0] = p[8];
    memcpy(prm + 1, p + 9, 4);
    memcpy(prm + 5, p + 13, dlen);
    GKI_disable();
    tBTM_STATUS st =
        BTM_VendorSpecificCommand(0xFC0A, (UINT8)(dlen + 5), prm, super_peek_poke_cback);
    GKI_enable();
    if (st != BTM_SUCCESS && st != BTM_CMD_STARTED)
      APPL_TRACE_ERROR("%s: BTM_VendorSpecificCommand[HCI_CMD_PEEK_MEM]-> error %d", fn, st);
  } else {
    APPL_TRACE_ERROR("%s: Oops, unknown cmd 0x%x", fn, cmd);
  }
}

void run_ctrl(void* p) {
  auto* c = (const tDM_CTRL*)p;
  on_rx_ctrl(c->handle, c->msg_id, c->p, c->len);
}
}  // namespace

void btapp_dm_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len) {
  // No command reads more than a vendor command's worth.
  if (!p) len = 0;
  if (len > 512) len = 512;
  std::vector<UINT8> buf(offsetof(tDM_CTRL, p) + len + 1);
  auto* c = (tDM_CTRL*)buf.data();
  c->handle = handle;
  c->msg_id = msg_id;
  c->len = len;
  if (len) memcpy(c->p, p, len);
  if (qre_stack_post(run_ctrl, c, (UINT16)buf.size())) return;
  APPL_TRACE_ERROR("btapp_dm_on_rx_ctrl: command 0x%x dropped", msg_id);
  // A memory access is the one command the framework waits to be answered.
  if (msg_id == kKstifDmCmd && len >= 8 && ctrl_cmd(p) == 0x003F && ctrl_sub(p) == 0x000A &&
      mem_access_fits(p, len)) {
    const UINT8 status = BTAPP_DM_NO_BUFFER_STATUS;
    send_mem_access_answer(&status, 1);
  }
}

void btapp_dm_SetTestMode(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT8* p = p_msg->params;
  UINT32 m = (UINT32)(p[0] | p[1] << 8 | p[2] << 16 | (UINT32)p[3] << 24);
  if ((m >> 16) == 0xFFFF && m != 0xFFFFFFFF) {
    tBTTRC_LEVEL_SETTING s[2] = {{(UINT8)(m >> 8), (UINT8)m}, {0, 0}};
    if (appl_trace_level)
      APPL_TRACE_DEBUG("SET_TRACE_LEVEL layer_id: x%02x, x%02x", s[0].module_id, s[0].level);
    BTA_SysSetTraceLevel(s);
    return;
  }
  auto* b = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 4);
  if (!b) {
    UINT8 z[4] = {0, 0, 0, 0};
    btapp_dm_send(DTUN_SIG_DM_TESTMODE_STATE, z, 4);
    APPL_TRACE_WARNING("btapp_dm_SetTestMode( mode: %d ) resulting state: %d", m, 0);
    return;
  }
  b->event = BTAPP_TST_MODE_EVT;
  b->len = 4;
  b->offset = 0;
  b->layer_specific = 0x1163;
  btapp_dm_put_u32((UINT8*)(b + 1), m == 1 ? 1 : 0);
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, b);
}
