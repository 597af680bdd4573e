// Profile system manager: routes profile messages (event high byte = module
// id) to the registered modules on the stack task, runs their timers and
// connection notices, and switches the controller's hardware modules.
#pragma once
#include "gki_api.h"

typedef UINT8 tBTA_MODULE_ID;
#define BTA_ID_MAX 39
#define BTA_ID_SYS 0
#define BTA_ID_DM 1
#define BTA_ID_DM_SEARCH 2
#define BTA_ID_DG 4
#define BTA_ID_AG 5
#define BTA_ID_OPC 6
#define BTA_ID_OPS 7
#define BTA_ID_FTS 8
#define BTA_ID_FTC 10
#define BTA_ID_PR 12
#define BTA_ID_BIC 13
#define BTA_ID_SC 17
#define BTA_ID_AV 18
#define BTA_ID_HH 23
#define BTA_ID_PBS 24
#define BTA_ID_JV 26
#define BTA_ID_MSE 28
#define BTA_ID_FM 31
#define BTA_ID_FMTX 32
#define BTA_ID_GPS 34
#define BTA_ID_PATCHRAM 35
#define BTA_ID_VORNU 38

#define BTA_SYS_TIMER_PERIOD 1000  // ms per update of the profile timer list

typedef BOOLEAN(tBTA_SYS_EVT_HDLR)(BT_HDR* p_msg);
typedef void(tBTA_SYS_DISABLE)(void);
typedef struct {
  tBTA_SYS_EVT_HDLR* evt_hdlr;
  tBTA_SYS_DISABLE* disable;
} tBTA_SYS_REG;
typedef tBTA_SYS_REG tBTA_SYS_MODULE_REG;

// ---- Hardware power ----
typedef UINT16 tBTA_SYS_HW_MODULE;
#define BTA_SYS_HW_BLUETOOTH 1
#define BTA_SYS_HW_FMRX 2
#define BTA_SYS_HW_FMTX 3
#define BTA_SYS_HW_GPS 4
#define BTA_SYS_MAX_HW_MODULES 6  // callback slots; 0 and 5 unused

typedef UINT8 tBTA_SYS_POWER_EVT;
#define BTA_SYS_HW_OFF 0
#define BTA_SYS_HW_ON 1
typedef void(tBTA_SYS_HW_CBACK)(tBTA_SYS_POWER_EVT status);

// Power events (module 0's own event numbers).
#define BTA_SYS_API_ENABLE_EVT 0
#define BTA_SYS_EVT_ENABLED_EVT 1
#define BTA_SYS_EVT_STACK_ENABLED_EVT 2
#define BTA_SYS_API_DISABLE_EVT 3
#define BTA_SYS_EVT_DISABLED_EVT 4
#define BTA_SYS_ERROR_EVT 5

// Power states.
#define BTA_SYS_HW_STATE_OFF 0
#define BTA_SYS_HW_STATE_STARTING 1
#define BTA_SYS_HW_STATE_ON 2
#define BTA_SYS_HW_STATE_STOPPING 3

#pragma pack(push, 1)
typedef struct {
  BT_HDR hdr;
  UINT16 hw_module;
} tBTA_SYS_POWER_MSG;
#pragma pack(pop)
static_assert(sizeof(tBTA_SYS_POWER_MSG) == 10, "power message is 10 bytes");

// ---- Connection notices ----
typedef UINT8 tBTA_SYS_CONN_STATUS;
#define BTA_SYS_CONN_OPEN 0
#define BTA_SYS_CONN_CLOSE 1
#define BTA_SYS_APP_OPEN 2
#define BTA_SYS_APP_CLOSE 3
#define BTA_SYS_SCO_OPEN 4
#define BTA_SYS_SCO_CLOSE 5
#define BTA_SYS_CONN_IDLE 6
#define BTA_SYS_CONN_BUSY 7
#define BTA_SYS_CONN_AMP 8
#define BTA_SYS_PLCY_SET 16
#define BTA_SYS_PLCY_CLR 17
#define BTA_SYS_PLCY_DEF_SET 18
#define BTA_SYS_PLCY_DEF_CLR 19
#define BTA_SYS_ROLE_CHANGE 20
typedef tBTA_SYS_CONN_STATUS tBTA_SYS_LINK_NOTICE;

typedef void(tBTA_SYS_NOTICE_CBACK)(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id,
                                    const UINT8* peer_addr);
typedef void(tBTA_SYS_UUID_CBACK)(UINT16 uuid16, BOOLEAN adding);

// ---- Control block ----
typedef struct {
  TIMER_LIST_Q timer_queue;
  INT32 period_ms;
  UINT32 last_gki_ticks;
  UINT8 timer_id;
} tBTA_SYS_TIMER_LIST;

typedef struct {
  tBTA_SYS_REG* reg[BTA_ID_MAX];
  UINT8 is_reg[BTA_ID_MAX];
  tBTA_SYS_TIMER_LIST ptim_cb;
  BOOLEAN timers_disabled;
  UINT8 task_id;
  UINT8 state;
  tBTA_SYS_HW_CBACK* sys_hw_cback[BTA_SYS_MAX_HW_MODULES];
  UINT32 sys_hw_module_active;
  tBTA_SYS_NOTICE_CBACK* prm_cb;  // resource manager
  tBTA_SYS_NOTICE_CBACK* ppm_cb;  // power manager
  tBTA_SYS_NOTICE_CBACK* p_policy_cb;
  tBTA_SYS_NOTICE_CBACK* p_sco_cb;
  tBTA_SYS_NOTICE_CBACK* p_role_cb;
  tBTA_SYS_UUID_CBACK* eir_cb;
} tBTA_SYS_CB;
extern tBTA_SYS_CB bta_sys_cb;

typedef struct {
  UINT16 mbox_evt;
  UINT8 mbox;
  UINT8 timer;
  UINT8 trace_level;
} tBTA_SYS_CFG;
extern const tBTA_SYS_CFG* p_bta_sys_cfg;

// ---- Registry and routing ----
void bta_sys_init(void);
void bta_sys_register(UINT8 id, const tBTA_SYS_REG* p_reg);
void bta_sys_deregister(UINT8 id);
BOOLEAN bta_sys_is_register(UINT8 id);
void bta_sys_sendmsg(void* p_msg);
void bta_sys_event(BT_HDR* p_msg);
void bta_sys_disable(tBTA_SYS_HW_MODULE module);
void bta_sys_set_trace_level(UINT8 level);

// ---- Hardware power ----
void bta_sys_hw_register(tBTA_SYS_HW_MODULE module, tBTA_SYS_HW_CBACK* cback);
void bta_sys_hw_unregister(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_ci_enabled(tBTA_SYS_HW_MODULE module);
UINT8 bta_sys_hw_ci_disabled(tBTA_SYS_HW_MODULE module);
void bta_sys_hw_btm_cback(UINT8 status);
BOOLEAN bta_sys_sm_execute(BT_HDR* p_msg);
// Platform side of hardware power (adaptation/bta_co).
void bta_sys_hw_co_enable(tBTA_SYS_HW_MODULE module);
UINT8 bta_sys_hw_co_disable(tBTA_SYS_HW_MODULE module);

// ---- Timers ----
void bta_sys_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, INT32 timeout_ms);
void bta_sys_stop_timer(TIMER_LIST_ENT* p_tle);
// Zeroes a block of the profile layer; its profile timers are stopped first.
void bta_sys_clear_block(void* p_block, UINT32 len);
void bta_sys_timer_update(void);
void bta_sys_disable_timers(void);
void ptim_init(tBTA_SYS_TIMER_LIST* p_cb, INT32 period_ms, UINT8 timer_id);
void ptim_start_timer(tBTA_SYS_TIMER_LIST* p_cb, TIMER_LIST_ENT* p_tle, UINT16 type,
                      INT32 timeout_ms);
void ptim_stop_timer(tBTA_SYS_TIMER_LIST* p_cb, TIMER_LIST_ENT* p_tle);
void ptim_timer_update(tBTA_SYS_TIMER_LIST* p_cb);

// ---- Connection notices ----
void bta_sys_rm_register(tBTA_SYS_NOTICE_CBACK* p_cback);
void bta_sys_pm_register(tBTA_SYS_NOTICE_CBACK* p_cback);
void bta_sys_policy_register(tBTA_SYS_NOTICE_CBACK* p_cback);
void bta_sys_sco_register(tBTA_SYS_NOTICE_CBACK* p_cback);
void bta_sys_role_chg_register(tBTA_SYS_NOTICE_CBACK* p_cback);
void bta_sys_eir_register(tBTA_SYS_UUID_CBACK* p_cback);
void bta_sys_conn_open(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_conn_close(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_app_open(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_app_close(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_open(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_close(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_use(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_sco_unuse(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_idle(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_busy(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_amp(UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_sys_set_policy(UINT8 id, UINT8 policy, const BD_ADDR peer);
void bta_sys_clear_policy(UINT8 id, UINT8 policy, const BD_ADDR peer);
void bta_sys_set_default_policy(UINT8 id, UINT8 policy);
void bta_sys_clear_default_policy(UINT8 id, UINT8 policy);
void bta_sys_notify_role_chg(const BD_ADDR peer, UINT8 new_role, UINT8 hci_status);
void bta_sys_add_uuid(UINT16 uuid16);
void bta_sys_remove_uuid(UINT16 uuid16);
