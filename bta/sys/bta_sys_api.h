// Profile system manager: routes profile messages (event high byte = module
// id) to the registered modules on the stack task and runs their timers.
#pragma once
#include "gki_api.h"

typedef UINT8 tBTA_MODULE_ID;
#define BTA_ID_MAX 39
#define BTA_ID_SYS 0
#define BTA_ID_DG 4
#define BTA_ID_AG 5
#define BTA_ID_OPC 6
#define BTA_ID_OPS 7
#define BTA_ID_FTS 8
#define BTA_ID_PR 12
#define BTA_ID_SC 17
#define BTA_ID_AV 18
#define BTA_ID_HH 23
#define BTA_ID_PBS 24
#define BTA_ID_JV 26
#define BTA_ID_MSE 28
#define BTA_ID_FM 31
#define BTA_ID_FMTX 32
#define BTA_ID_PATCHRAM 35
#define BTA_ID_VORNU 38

#define BTA_SYS_TIMER_PERIOD 1000  // ms per step of the profile timer list

typedef BOOLEAN(tBTA_SYS_EVT_HDLR)(BT_HDR* p_msg);
typedef void(tBTA_SYS_DISABLE)(void);
typedef struct {
  tBTA_SYS_EVT_HDLR* evt_hdlr;
  tBTA_SYS_DISABLE* disable;
} tBTA_SYS_REG;
typedef tBTA_SYS_REG tBTA_SYS_MODULE_REG;

// Hardware modules of the power state machine and its events.
#define BTA_SYS_HW_BLUETOOTH 0
#define BTA_SYS_EVT_ENABLED_EVT 1
#define BTA_SYS_EVT_DISABLED_EVT 4

typedef struct {
  tBTA_SYS_REG* reg[BTA_ID_MAX];
  BOOLEAN is_reg[BTA_ID_MAX];
  TIMER_LIST_Q timer_queue;
  UINT8 task_id;
  BOOLEAN timers_disabled;
  UINT8 trace_level;
} tBTA_SYS_CB;
extern tBTA_SYS_CB bta_sys_cb;

void bta_sys_init(void);
void bta_sys_sendmsg(void* p_msg);
void bta_sys_event(BT_HDR* p_msg);
void bta_sys_timer_update(void);
void bta_sys_register(UINT8 id, const tBTA_SYS_REG* p_reg);
void bta_sys_deregister(UINT8 id);
void bta_sys_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, INT32 timeout_ms);
void bta_sys_stop_timer(TIMER_LIST_ENT* p_tle);
void bta_sys_disable_timers(BOOLEAN disabled);
void bta_sys_hw_ci_enabled(UINT8 module);
UINT8 bta_sys_hw_ci_disabled(UINT8 module);
