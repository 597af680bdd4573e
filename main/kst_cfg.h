// Configuration of kstd: the boot record, properties, the customer
// configuration file and the local address rule.
#pragma once
#include "bt_types.h"
#include "plat_properties.h"

#define KST_CFG_PATCHFILE_LEN 128
#define KST_CFG_CONTACTS_DB_LEN 260
#define KST_CFG_DEFAULT_CONTACTS_DB \
  "/data/data/com.android.providers.contacts/databases/contacts2.db"

typedef void(tQRE_RESET_CMPT_CBACK)(UINT8 status);

typedef struct {
  UINT32 key_idx;  // 0 ends a run of entries
  char value[124];
} tKST_CFG_ENTRY;
static_assert(sizeof(tKST_CFG_ENTRY) == 128, "configuration entry is 128 bytes");
#define KST_CFG_ENTRY_BLOCK 4096
#define KST_CFG_MAX_ENTRIES 31

typedef struct {
  char patchfile[KST_CFG_PATCHFILE_LEN];
  UINT32 patch_addr;
  UINT32 baud;
  UINT32 clock_rate;
  BD_ADDR local_bda;
  BD_ADDR snk_bda;
  UINT8 lpm_mode;
  UINT8 bt_wake_polar;
  UINT8 host_wake_polar;
  UINT8 support_3way;
  UINT16 ag_voice_settings;
  UINT8 ag_vsc_pcm_config[5];
  UINT8 ag_vsc_sco_pcm[5];
  tQRE_RESET_CMPT_CBACK* reset_cmpt_cback;
  char contacts_db[KST_CFG_CONTACTS_DB_LEN];
  UINT32 bta_module_state[2];
  tKST_CFG_ENTRY* p_conf_params;
  UINT8 afh_first;
  UINT8 afh_last;
  INT8 soft_onoff;
} tQRE_APPL_CFG;

extern tQRE_APPL_CFG qre_appl_cfg;
// Restores the compile-time defaults (start-up does this implicitly).
void kst_cfg_reset_boot_record(void);

// Configuration file keys.
typedef int (*tKST_CFG_SETTER)(int idx, const char* name, const char* value);
typedef struct {
  const char* name;
  tKST_CFG_SETTER setter;
} tKST_CFG_KEY;
extern const tKST_CFG_KEY conf_table[];
extern const int prop_ignore_at_boot[];
#define KST_CFG_KEY_BTSNOOP 1
#define KST_CFG_KEY_AFH_FIRST 2
#define KST_CFG_KEY_AFH_LAST 3
#define KST_CFG_KEY_TRACE 4
#define KST_CFG_CONF_FILE "/etc/bluetooth/hxr_cust.conf"
#define KST_CFG_CONF_FILE_FALLBACK "/sdcard/hxr_cust.conf"

// Property access.
#define KST_CFG_PROP_NAME_MAX 32
BOOLEAN kst_cfg_get_property(const char* name, char* value, const char* default_value);
int get_property_by_name(const char* name, char* value, const char* default_value);
int get_property_by_key(int idx, char* value, const char* default_value);

// Daemon status.
#define KST_CFG_PROP_KSTD "service.vltn.bt.kstd"
#define KST_CFG_PROP_KSTD_PID "service.vltn.bt.kstd_pid"
#define KST_CFG_PROP_SRV_ACTIVE "service.vltn.bt.srv_active"
#define KST_CFG_PROP_ACTIVATION "service.vltn.bt.activation"
BOOLEAN kst_cfg_get_kstd_status(void);
int kst_cfg_set_kstd_status(int status);
int kst_cfg_set_kstd_pid(int pid);
int kst_cfg_get_kstd_pid(void);
int kst_cfg_is_soft_onoff_enabled(void);

// Boot record filling.
void kst_cfg_getproperties(void);
void kst_cfg_get_bdaddr(BD_ADDR bda);
void kst_cfg_get_patchram_path(void);
void kst_cfg_get_3way_conf_support(void);
void kst_cfg_get_lpm_params(void);
void kst_cfg_get_sco_pcm_params(void);
void kst_cfg_get_contacts_db(void);

// Configuration file.
int kst_cfg_set_boot_conf(tQRE_APPL_CFG* p_cfg, int free_params);
int kst_cfg_read_conf(const char* path, const tKST_CFG_KEY* p_table, tKST_CFG_ENTRY* p_entries,
                      int max_count);
int kst_cfg_set_conf(const tKST_CFG_KEY* p_table, const tKST_CFG_ENTRY* p_entries,
                     const int* p_ignore);
int kst_cfg_set_by_idx_conf(const tKST_CFG_KEY* p_table, const tKST_CFG_ENTRY* p_entries,
                            UINT32 idx);
int kst_cfg_btsnoop(int idx, const char* name, const char* value);
int kst_cfg_afh_first(int idx, const char* name, const char* value);
int kst_cfg_afh_last(int idx, const char* name, const char* value);
int kst_cfg_set_trace_conf(int idx, const char* name, const char* value);
// Reads the "service.vltn.bt.<trace name>" levels; 1 when TRC_BTAPP is set.
int kst_cfg_get_trace_prop(void);

// Other getters.
UINT16 kst_cfg_get_hwtun_port(void);
BOOLEAN kst_cfg_get_amp_usage(void);
BOOLEAN kst_cfg_get_android_bt_status(void);
BOOLEAN kst_cfg_get_avrcp_pass_thru_status(void);
BOOLEAN kst_cfg_get_call_active_status(void);
BOOLEAN kst_cfg_get_btport_redirection_enable(void);
BOOLEAN kst_cfg_getBDAFilterCond(UINT8* p_bda);

// FM radio settings.
UINT32 KST_CfgGetFmPiMatchTimeout(void);
UINT8 KST_CfgGetFmAfSnrTolerance(void);
INT8 KST_CfgGetFmAfSnrThresh(void);
UINT8 KST_CfgGetFmScanStep(void);
UINT8 KST_CfgGetFmAfRssiThresh(void);
INT8 KST_CfgGetFmSnrThresh(void);
void KST_CfgGetFmBlndmuteIfNeeded(INT8* p_cfg8);
void kst_cfg_get_fm_blndmute_config(INT8* p_cfg8);
