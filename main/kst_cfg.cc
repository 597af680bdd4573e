// Configuration: properties, the customer configuration file and the boot
// record.
#include "kst_cfg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "bt_trace.h"
#include "gki_api.h"
#include "plat_log.h"
#include "plat_root.h"
#include "utl_api.h"

#define CFG_TAG "KST_CFG"
#define CFG_LOG(prio, ...) __android_log_print(prio, CFG_TAG, __VA_ARGS__)

// Capture file switch of the protocol trace writer.
extern "C++" int DispBtSnoopOpen(void);
extern "C++" int DispBtSnoopClose(void);

static const tQRE_APPL_CFG kDefaultCfg = {
    /* patchfile */ "",
    /* patch_addr */ 0,
    /* baud */ 921600,
    /* clock_rate */ 24000000,
    /* local_bda */ {0},
    /* snk_bda */ {0},
    /* lpm_mode */ 0,
    /* bt_wake_polar */ 0,
    /* host_wake_polar */ 0,
    /* support_3way */ 1,
    /* ag_voice_settings */ 0x0060,
    /* ag_vsc_pcm_config */ {0, 0, 3, 3, 0},
    /* ag_vsc_sco_pcm */ {0, 0, 0, 0, 0},
    /* reset_cmpt_cback */ nullptr,
    /* contacts_db */ KST_CFG_DEFAULT_CONTACTS_DB,
    /* bta_module_state */ {0x158611F2, 0x00000040},
    /* p_conf_params */ nullptr,
    /* afh_first */ 255,
    /* afh_last */ 255,
    /* soft_onoff */ -1,
};

tQRE_APPL_CFG qre_appl_cfg = kDefaultCfg;

void kst_cfg_reset_boot_record(void) {
  if (qre_appl_cfg.p_conf_params) GKI_os_free(qre_appl_cfg.p_conf_params);
  qre_appl_cfg = kDefaultCfg;
}

static const BD_ADDR KST_CFG_BDA_RESERVED_INVALID = {0x00, 0x12, 0x47, 0x01, 0x23, 0x45};

static const char* const property_names[] = {
    "service.vltn.bt.mac",
    "persist.service.vltn.bt.mac",
    "service.vltn.bt.patchfile",
    "service.vltn.bt.bt_wake_polar",
    "service.vltn.bt.host_wake_polar",
    "service.vltn.bt.3way_support",
    "service.vltn.bt.pcm_clk",
    "service.vltn.bt.pcm_ms_role",
    "service.vltn.bt.contacts_db",
    "service.vltn.bt.hwtun_port",
    "service.vltn.bt.use_amp",
};
enum {
  PROP_MAC = 0,
  PROP_PERSIST_MAC,
  PROP_PATCHFILE,
  PROP_BT_WAKE_POLAR,
  PROP_HOST_WAKE_POLAR,
  PROP_3WAY,
  PROP_PCM_CLK,
  PROP_PCM_MS_ROLE,
  PROP_CONTACTS_DB,
  PROP_HWTUN_PORT,
  PROP_USE_AMP,
  PROP_COUNT
};
static_assert(sizeof(property_names) / sizeof(property_names[0]) == PROP_COUNT, "11 names");

// ---- Property access ----

static bool name_too_long(const char* name) {
  size_t len = strlen(name);
  if (len < KST_CFG_PROP_NAME_MAX) return false;
  CFG_LOG(ANDROID_LOG_ERROR, "property [%s] name is too long (%d), must be < %d", name, (int)len,
          KST_CFG_PROP_NAME_MAX);
  return true;
}

BOOLEAN kst_cfg_get_property(const char* name, char* value, const char* default_value) {
  if (name_too_long(name)) return FALSE;
  property_get(name, value, default_value);
  return TRUE;
}

int get_property_by_name(const char* name, char* value, const char* default_value) {
  if (name_too_long(name)) {
    value[0] = '\0';
    return 0;
  }
  int r = property_get(name, value, default_value);
  if (r <= 0) {
    CFG_LOG(ANDROID_LOG_ERROR, "WARNING : [%s] property_get failed (%d)", name, r);
    return 0;
  }
  return r;
}

int get_property_by_key(int idx, char* value, const char* default_value) {
  if (idx < 0 || idx >= PROP_COUNT) {
    CFG_LOG(ANDROID_LOG_ERROR, "invalid property key");
    value[0] = '\0';
    return 0;
  }
  return get_property_by_name(property_names[idx], value, default_value);
}

static bool prop_is_one(const char* name, const char* def) {
  char v[PROPERTY_VALUE_MAX];
  if (!kst_cfg_get_property(name, v, def)) return false;
  return strcmp(v, "1") == 0;
}

// ---- Daemon status ----

BOOLEAN kst_cfg_get_kstd_status(void) {
  char v[PROPERTY_VALUE_MAX];
  kst_cfg_get_property(KST_CFG_PROP_KSTD, v, "0");
  CFG_LOG(ANDROID_LOG_VERBOSE, "%s: %s=%s\n", __func__, KST_CFG_PROP_KSTD, v);
  return strcmp(v, "1") == 0;
}

int kst_cfg_set_kstd_status(int status) {
  const char* v = status ? "1" : "0";
  int ret = property_set(KST_CFG_PROP_KSTD, v);
  CFG_LOG(ANDROID_LOG_VERBOSE, "%s: %s=%s, ret=%d\n", __func__, KST_CFG_PROP_KSTD, v, ret);
  return ret;
}

int kst_cfg_set_kstd_pid(int pid) {
  char v[16];
  snprintf(v, sizeof(v), "%d", pid);
  CFG_LOG(ANDROID_LOG_VERBOSE, "kstd_cfg_kstd_pid : %s = %s\n", KST_CFG_PROP_KSTD_PID, v);
  int ret = property_set(KST_CFG_PROP_KSTD_PID, v);
  if (ret != 0)
    CFG_LOG(ANDROID_LOG_ERROR, "kst_cfg_set_kstd_pid failed : %s = %s, ret = %d\n",
            KST_CFG_PROP_KSTD_PID, v, ret);
  else
    CFG_LOG(ANDROID_LOG_VERBOSE, "kst_cfg_set_kstd_pid success : %s = %s, ret = %d\n",
            KST_CFG_PROP_KSTD_PID, v, ret);
  return ret;
}

int kst_cfg_get_kstd_pid(void) {
  char v[PROPERTY_VALUE_MAX];
  property_get(KST_CFG_PROP_KSTD_PID, v, "0");
  return atoi(v);
}

int kst_cfg_is_soft_onoff_enabled(void) {
  if (qre_appl_cfg.soft_onoff != -1) {
    CFG_LOG(ANDROID_LOG_VERBOSE, "kst_cfg_get_soft_onoff_enabled() : cached value: = %d\n",
            qre_appl_cfg.soft_onoff);
    return qre_appl_cfg.soft_onoff;
  }
  char v[PROPERTY_VALUE_MAX];
  kst_cfg_get_property("service.vltn.bt.soft_onoff", v, "0");
  CFG_LOG(ANDROID_LOG_VERBOSE, "kst_cfg_get_soft_onoff_enabled : %s = %s\n",
          "service.vltn.bt.soft_onoff", v);
  qre_appl_cfg.soft_onoff = (INT8)atoi(v);
  if (qre_appl_cfg.soft_onoff == -1) qre_appl_cfg.soft_onoff = 1;  // -1 means "not read"
  return qre_appl_cfg.soft_onoff;
}

// ---- Boot record ----

void kst_cfg_get_bdaddr(BD_ADDR bda) {
  char v[PROPERTY_VALUE_MAX];
  if (get_property_by_key(PROP_MAC, v, nullptr) > 0) {
    CFG_LOG(ANDROID_LOG_INFO, "%s: BDA=%s", __func__, v);
    BD_ADDR a;
    scru_ascii_2_bdaddr(v, a);
    if (memcmp(a, KST_CFG_BDA_RESERVED_INVALID, BD_ADDR_LEN) != 0) {
      bdcpy(bda, a);
      return;
    }
  }
  if (get_property_by_key(PROP_PERSIST_MAC, v, nullptr) > 0) {
    CFG_LOG(ANDROID_LOG_INFO, "%s: auto BDA=%s", __func__, v);
    scru_ascii_2_bdaddr(v, bda);
    return;
  }
  // From the kernel's random source: a seed of the start time would give two
  // devices started in the same second the same address.
  bda[0] = 0x43;
  bda[1] = 0x25;
  UINT8 rnd[BD_ADDR_LEN - 2];
  if (getrandom(rnd, sizeof rnd, 0) != (ssize_t)sizeof rnd) {
    srand48((long)time(nullptr) ^ (long)getpid() << 16);
    for (UINT8& b : rnd) b = (UINT8)((lrand48() >> 8) & 0xFF);
  }
  memcpy(bda + 2, rnd, sizeof rnd);
  char text[2 * BD_ADDR_LEN + 1];
  scru_bdaddr_2_ascii(bda, text);
  CFG_LOG(ANDROID_LOG_INFO, "%s: No preset BDA. Generating BDA: %s for prop %s", __func__, text,
          property_names[PROP_PERSIST_MAC]);
  property_set(property_names[PROP_PERSIST_MAC], text);
}

void kst_cfg_get_patchram_path(void) {
  char v[PROPERTY_VALUE_MAX];
  if (get_property_by_key(PROP_PATCHFILE, v, nullptr) > 0) {
    snprintf(qre_appl_cfg.patchfile, sizeof(qre_appl_cfg.patchfile), "%s", v);
  }
  CFG_LOG(ANDROID_LOG_INFO, "%s: %s=%s", __func__, property_names[PROP_PATCHFILE], v);
}

void kst_cfg_get_3way_conf_support(void) {
  char v[PROPERTY_VALUE_MAX];
  get_property_by_key(PROP_3WAY, v, "true");
  if (strcmp(v, "false") == 0) qre_appl_cfg.support_3way = 0;
  CFG_LOG(ANDROID_LOG_INFO, "%s: %s=%s", __func__, property_names[PROP_3WAY], v);
}

static UINT8 prop_hex_byte(int key, const char* def) {
  char v[PROPERTY_VALUE_MAX];
  get_property_by_key(key, v, def);
  UINT8 b = 0;
  scru_ascii_2_uint(v, 1, &b);
  return b;
}

void kst_cfg_get_lpm_params(void) {
  qre_appl_cfg.bt_wake_polar = prop_hex_byte(PROP_BT_WAKE_POLAR, "0");
  CFG_LOG(ANDROID_LOG_INFO, "%s: %s=%d", __func__, property_names[PROP_BT_WAKE_POLAR],
          qre_appl_cfg.bt_wake_polar);
  qre_appl_cfg.host_wake_polar = prop_hex_byte(PROP_HOST_WAKE_POLAR, "0");
  CFG_LOG(ANDROID_LOG_INFO, "%s: %s=%d", __func__, property_names[PROP_HOST_WAKE_POLAR],
          qre_appl_cfg.host_wake_polar);
}

void kst_cfg_get_sco_pcm_params(void) {
  UINT8 clk = prop_hex_byte(PROP_PCM_CLK, "0");
  UINT8 role = prop_hex_byte(PROP_PCM_MS_ROLE, "0");
  qre_appl_cfg.ag_vsc_sco_pcm[1] = clk;
  qre_appl_cfg.ag_vsc_sco_pcm[3] = role;
  qre_appl_cfg.ag_vsc_sco_pcm[4] = role;
  CFG_LOG(ANDROID_LOG_INFO, "%s: %s=%d", __func__, property_names[PROP_PCM_CLK], clk);
  CFG_LOG(ANDROID_LOG_INFO, "%s: %s=%d", __func__, property_names[PROP_PCM_MS_ROLE], role);
}

void kst_cfg_get_contacts_db(void) {
  char v[PROPERTY_VALUE_MAX];
  if (get_property_by_key(PROP_CONTACTS_DB, v, nullptr) > 0)
    snprintf(qre_appl_cfg.contacts_db, sizeof(qre_appl_cfg.contacts_db), "%s", v);
  CFG_LOG(ANDROID_LOG_INFO, "%s: %s=%s", __func__, property_names[PROP_CONTACTS_DB],
          qre_appl_cfg.contacts_db);
}

void kst_cfg_getproperties(void) {
  kst_cfg_get_bdaddr(qre_appl_cfg.local_bda);
  kst_cfg_get_patchram_path();
  kst_cfg_get_3way_conf_support();
  kst_cfg_get_lpm_params();
  kst_cfg_get_sco_pcm_params();
  kst_cfg_get_contacts_db();
}

// ---- Configuration file ----

const tKST_CFG_KEY conf_table[] = {
    {"bt.btsnoop", kst_cfg_btsnoop},
    {"bt.afh_first", kst_cfg_afh_first},
    {"bt.afh_last", kst_cfg_afh_last},
    {"bt.trace", kst_cfg_set_trace_conf},
    {"", nullptr},
};
const int prop_ignore_at_boot[] = {KST_CFG_KEY_TRACE, 0};

// Copies the token at *pp up to a delimiter into out (256 bytes) and moves
// past it; returns its length.
static size_t take_token(char** pp, const char* delims, char* out) {
  size_t n = strcspn(*pp, delims);
  memcpy(out, *pp, n);
  out[n] = '\0';
  *pp += n;
  return n;
}

int kst_cfg_read_conf(const char* path, const tKST_CFG_KEY* p_table, tKST_CFG_ENTRY* p_entries,
                      int max_count) {
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  int count = 0;
  char line[256];
  while (count < max_count && fgets(line, sizeof(line), f)) {
    if (line[0] == '#') continue;
    char* p = line;
    static const char kKeyDelims[] = " =\t\r\n";
    static const char kValueDelims[] = "=\t\r\n";
    char key[256], value[256];
    p += strspn(p, kKeyDelims);
    if (!take_token(&p, kKeyDelims, key)) {
      CFG_LOG(ANDROID_LOG_WARN, "kst_cfg_read_conf(): NO assignement in this line: >%s<", line);
      continue;
    }
    // Blanks before the equals sign separate; blanks after it are value.
    p += strspn(p, " ");
    p += strspn(p, kValueDelims);
    size_t vlen = take_token(&p, kValueDelims, value);
    if (vlen == 0) {
      CFG_LOG(ANDROID_LOG_WARN, "kst_cfg_read_conf(): no value found for name: >%s<", key);
      continue;
    }
    int idx = 0;
    for (int i = 0; p_table[i].name && p_table[i].name[0]; i++) {
      if (strcmp(p_table[i].name, key) == 0) {
        idx = i + 1;
        break;
      }
    }
    if (idx == 0) continue;
    p_entries[count].key_idx = (UINT32)idx;
    size_t cut =
        vlen < sizeof(p_entries[count].value) - 1 ? vlen : sizeof(p_entries[count].value) - 1;
    memcpy(p_entries[count].value, value, cut);
    p_entries[count].value[cut] = '\0';
    count++;
  }
  p_entries[count].key_idx = 0;
  p_entries[count].value[0] = '\0';
  fclose(f);
  return count;
}

static bool in_list(const int* p_list, UINT32 idx) {
  for (; p_list && *p_list; p_list++)
    if ((UINT32)*p_list == idx) return true;
  return false;
}

static int table_size(const tKST_CFG_KEY* p_table) {
  int n = 0;
  while (p_table[n].name && p_table[n].name[0]) n++;
  return n;
}

static int apply_entry(const tKST_CFG_KEY* p_table, const tKST_CFG_ENTRY* e) {
  if (e->key_idx > (UINT32)table_size(p_table)) return -1;
  const tKST_CFG_KEY* k = &p_table[e->key_idx - 1];
  if (!k->setter) return -1;
  int r = k->setter((int)e->key_idx, k->name, e->value);
  if (r < 0) {
    CFG_LOG(ANDROID_LOG_WARN, "kst_cfg_set_conf() setting FAILED for option idx: %d, param:>%s<",
            (int)e->key_idx, e->value);
    return -1;
  }
  return 1;
}

int kst_cfg_set_conf(const tKST_CFG_KEY* p_table, const tKST_CFG_ENTRY* p_entries,
                     const int* p_ignore) {
  if (!p_table || !p_entries) return 0;
  int sum = 0;
  for (const tKST_CFG_ENTRY* e = p_entries; e->key_idx != 0; e++) {
    if (in_list(p_ignore, e->key_idx)) continue;
    sum += apply_entry(p_table, e);
  }
  return sum;
}

int kst_cfg_set_by_idx_conf(const tKST_CFG_KEY* p_table, const tKST_CFG_ENTRY* p_entries,
                            UINT32 idx) {
  if (!p_table || !p_entries || idx == 0) return -1;
  CFG_LOG(ANDROID_LOG_INFO, "kst_cfg_set_by_idx_conf(): first option idx: %u, prop_index: %u",
          p_entries[0].key_idx, idx);
  int sum = 0;
  for (const tKST_CFG_ENTRY* e = p_entries; e->key_idx != 0; e++) {
    if (e->key_idx != idx) continue;
    sum += apply_entry(p_table, e);
  }
  return sum;
}

int kst_cfg_set_boot_conf(tQRE_APPL_CFG* p_cfg, int free_params) {
  if (!p_cfg->p_conf_params) {
    p_cfg->p_conf_params = (tKST_CFG_ENTRY*)GKI_os_malloc(KST_CFG_ENTRY_BLOCK);
    if (!p_cfg->p_conf_params) {
      CFG_LOG(ANDROID_LOG_WARN, "kst_cfg_set_boot_conf(): GKI_os_malloc() failed");
      return -1;
    }
    memset(p_cfg->p_conf_params, 0, KST_CFG_ENTRY_BLOCK);
  }
  std::string path = plat_path(KST_CFG_CONF_FILE);
  int ret = kst_cfg_read_conf(path.c_str(), conf_table, p_cfg->p_conf_params, KST_CFG_MAX_ENTRIES);
  if (ret == -1) {
    // Shared storage is writable by others: its file is read only when the
    // main one is absent, and the log says that it may switch the capture on.
    path = plat_path(KST_CFG_CONF_FILE_FALLBACK);
    ret = kst_cfg_read_conf(path.c_str(), conf_table, p_cfg->p_conf_params, KST_CFG_MAX_ENTRIES);
    if (ret != -1)
      CFG_LOG(ANDROID_LOG_WARN,
              "kst_cfg_set_boot_conf(): %s absent; using the fallback %s (it may switch the HCI "
              "capture on)",
              KST_CFG_CONF_FILE, KST_CFG_CONF_FILE_FALLBACK);
  }
  CFG_LOG(ANDROID_LOG_VERBOSE, "kst_cfg_set_boot_conf(): read_conf ret: %d, free_params: %d", ret,
          free_params);
  if (ret > 0) {
    ret = kst_cfg_set_conf(conf_table, p_cfg->p_conf_params, prop_ignore_at_boot);
    if (!free_params) return ret;
  }
  GKI_os_free(p_cfg->p_conf_params);
  p_cfg->p_conf_params = nullptr;
  return ret;
}

static_assert((KST_CFG_MAX_ENTRIES + 1) * sizeof(tKST_CFG_ENTRY) <= KST_CFG_ENTRY_BLOCK,
              "entries and the closing entry fit the block");

int kst_cfg_btsnoop(int idx, const char* name, const char* value) {
  CFG_LOG(ANDROID_LOG_INFO, "kst_cfg_btsnoop(idx: %d, prop_name: %s, param: >%s<", idx, name,
          value);
  if (strcmp(value, "enable") == 0) return DispBtSnoopOpen() == 1 ? 1 : -1;
  if (strcmp(value, "disable") == 0) return DispBtSnoopClose() == 1 ? 1 : -1;
  return -1;
}

static int afh_setter(const char* which, UINT8* p_field, int idx, const char* name,
                      const char* value) {
  CFG_LOG(ANDROID_LOG_INFO, "%s(idx:%d, name:>%s<, value:>%s< )", which, idx, name, value);
  char* end = nullptr;
  long v = strtol(value, &end, 10);
  bool ok = end != value && (*end == '\0' || *end == ' ') && ((v >= 0 && v <= 78) || v == 255);
  if (!ok) {
    CFG_LOG(ANDROID_LOG_WARN, "%s(): unsupported value %d", which, (int)v);
    return -1;
  }
  *p_field = (UINT8)v;
  return 1;
}

int kst_cfg_afh_first(int idx, const char* name, const char* value) {
  return afh_setter("kst_cfg_ahf_first", &qre_appl_cfg.afh_first, idx, name, value);
}

int kst_cfg_afh_last(int idx, const char* name, const char* value) {
  return afh_setter("kst_cfg_ahf_last", &qre_appl_cfg.afh_last, idx, name, value);
}

int kst_cfg_set_trace_conf(int /*idx*/, const char* /*name*/, const char* value) {
  char buf[48];
  snprintf(buf, sizeof(buf), "%s", value);
  char* save = nullptr;
  char* trc_name = strtok_r(buf, ":\r\n\t", &save);
  if (!trc_name) return -1;
  char* level_text = strtok_r(nullptr, ":\r\n\t", &save);
  for (int i = 0; bttrc_set_level_map[i].first_id != 0; i++) {
    if (strcmp(bttrc_set_level_map[i].trc_name, trc_name) != 0) continue;
    UINT8 level = 0;
    if (level_text) scru_ascii_2_uint(level_text, 1, &level);
    tBTTRC_LEVEL_SETTING list[2] = {{bttrc_set_level_map[i].first_id, level}, {0, 0}};
    BTA_SysSetTraceLevel(list);
    return 1;
  }
  return -1;
}

int kst_cfg_get_trace_prop(void) {
  char v[PROPERTY_VALUE_MAX];
  if (get_property_by_name("service.vltn.bt.TRC_BTAPP", v, nullptr) <= 0) return 0;
  tBTTRC_LEVEL_SETTING list[32];
  static_assert(sizeof(list) / sizeof(list[0]) >= 23, "room for every map row");
  int n = 0;
  for (int i = 0;
       bttrc_set_level_map[i].first_id != 0 && n < (int)(sizeof(list) / sizeof(list[0])) - 1; i++) {
    char name[KST_CFG_PROP_NAME_MAX];
    snprintf(name, sizeof(name), "service.vltn.bt.%s", bttrc_set_level_map[i].trc_name);
    char lv[PROPERTY_VALUE_MAX];
    if (property_get(name, lv, nullptr) <= 0) continue;
    UINT8 level = 0;
    scru_ascii_2_uint(lv, 1, &level);
    list[n].module_id = bttrc_set_level_map[i].first_id;
    list[n].level = level;
    n++;
  }
  list[n].module_id = 0;
  list[n].level = 0;
  BTA_SysSetTraceLevel(list);
  CFG_LOG(ANDROID_LOG_INFO, "[bttrc] Set Trace Levels for %d modules. map size: %d", n,
          bttrc_map_size);
  return 1;
}

// ---- Other getters ----

UINT16 kst_cfg_get_hwtun_port(void) {
  char v[PROPERTY_VALUE_MAX];
  get_property_by_key(PROP_HWTUN_PORT, v, "10000");
  long p = strtol(v, nullptr, 10);
  return (UINT16)((p > 0 && p <= 65535) ? p : 10000);
}

BOOLEAN kst_cfg_get_amp_usage(void) {
  char v[PROPERTY_VALUE_MAX];
  get_property_by_key(PROP_USE_AMP, v, "true");
  return strcmp(v, "false") != 0;
}

BOOLEAN kst_cfg_get_android_bt_status(void) {
  return prop_is_one(KST_CFG_PROP_ACTIVATION, "0");
}
BOOLEAN kst_cfg_get_avrcp_pass_thru_status(void) {
  return prop_is_one("service.vltn.bt.avrcp_pass_thru", "1");
}
BOOLEAN kst_cfg_get_call_active_status(void) {
  return prop_is_one("service.vltn.bt.call_active", "");
}
BOOLEAN kst_cfg_get_btport_redirection_enable(void) {
  return prop_is_one("service.vltn.bt.btport_redir_on", "");
}

BOOLEAN kst_cfg_getBDAFilterCond(UINT8* p_bda) {
  static const char kName[] = "service.vltn.bt.INQ_FILTER_BDA";
  CFG_LOG(ANDROID_LOG_DEBUG, "+kst_cfg_getBDAFilterCond getting property %s", kName);
  char v[PROPERTY_VALUE_MAX];
  property_get(kName, v, "");
  int n = 0;
  if (v[0]) {
    unsigned b[6];
    n = sscanf(v, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    for (int i = 0; i < n && i < 6; i++) p_bda[i] = (UINT8)b[i];
  }
  BOOLEAN ok = n == 6;
  CFG_LOG(ANDROID_LOG_DEBUG, "-kst_cfg_getBDAFilterCond bdaddr=%s, nRet=%d", v, ok);
  return ok;
}

// ---- FM radio ----

static long fm_prop(const char* name, const char* def) {
  char v[PROPERTY_VALUE_MAX];
  kst_cfg_get_property(name, v, def);
  CFG_LOG(ANDROID_LOG_INFO, "%s=%s", name, v);
  return strtol(v, nullptr, 10);
}

UINT32 KST_CfgGetFmPiMatchTimeout(void) {
  long v = fm_prop("service.vltn.fm.pi_timeout_cnt", "5");
  if (v >= 1 && v <= 20) return (UINT32)v * 9700;
  CFG_LOG(ANDROID_LOG_INFO, "Out of range: %d, Keep default value %d = %dms => %dcnt", (int)v, 5,
          1500, 48500);
  return 5 * 9700;
}

UINT8 KST_CfgGetFmAfSnrTolerance(void) {
  return (UINT8)fm_prop("service.vltn.fm.af_snrtolerance", "0");
}

INT8 KST_CfgGetFmAfSnrThresh(void) {
  INT8 v = (INT8)fm_prop("service.vltn.fm.af_snrthresh", "127");
  if (v == 127) v = 16;
  CFG_LOG(ANDROID_LOG_INFO, "KST_CfgGetFmAfSnrThresh : af_snr_thresh : return %d", v);
  return v;
}

UINT8 KST_CfgGetFmScanStep(void) {
  return (UINT8)fm_prop("service.vltn.fm.scan_step", "0");
}

UINT8 KST_CfgGetFmAfRssiThresh(void) {
  UINT8 v = (UINT8)fm_prop("service.vltn.fm.af_rssithresh", "105");
  return (v & 0x80) ? 105 : v;
}

INT8 KST_CfgGetFmSnrThresh(void) {
  INT8 v = (INT8)fm_prop("service.vltn.fm.snr_thresh", "127");
  return v < 0 ? 32 : v;
}

void kst_cfg_get_fm_blndmute_config(INT8* p_cfg8) {
  struct Item {
    const char* name;
    INT8 def;
    char rule;  // 'b' low byte below 64, 'm' below 64 or 255, 's' signed byte
  };
  static const Item kItems[8] = {
      {"service.vltn.fm.start_snr", 50, 'b'},   {"service.vltn.fm.stop_snr", 35, 'b'},
      {"service.vltn.fm.start_rssi", -56, 's'}, {"service.vltn.fm.stop_rssi", -85, 's'},
      {"service.vltn.fm.start_mute", 10, 'm'},  {"service.vltn.fm.stop_atten", 30, 's'},
      {"service.vltn.fm.mute_rate", 9, 'b'},    {"service.vltn.fm.snr40", -81, 's'},
  };
  for (int i = 0; i < 8; i++) {
    char def[8], v[PROPERTY_VALUE_MAX];
    snprintf(def, sizeof(def), "%d", kItems[i].def);
    kst_cfg_get_property(kItems[i].name, v, def);
    CFG_LOG(ANDROID_LOG_INFO, "kst_cfg_get_fm_property: %s=%s", kItems[i].name, v);
    long x = strtol(v, nullptr, 10);
    UINT8 low = (UINT8)x;
    bool ok;
    switch (kItems[i].rule) {
      case 'b':
        ok = low < 64;
        break;
      case 'm':
        ok = low < 64 || low == 255;
        break;
      default:
        ok = x >= -128 && x <= 127;
        break;
    }
    p_cfg8[i] = ok ? (INT8)low : kItems[i].def;
  }
}

void KST_CfgGetFmBlndmuteIfNeeded(INT8* p_cfg8) {
  fm_prop("service.vltn.fm.set_blndmute", "0");
  kst_cfg_get_fm_blndmute_config(p_cfg8);
}
