// Device application and the profile applications: the calls the daemon
// core's application task and test mode make.
#pragma once
#include "bt_types.h"

// Start-up of the framework interface and device-management application.
void btapp_startup(void);
void btapp_dm_init(void);
void btapp_dm_enable_bt(void);
void btapp_dm_disable_bt(void);
void btui_security_cback(UINT8 event, void* p_data);

// The tunnel's method table and its start and stop.
void btapp_dm_dtun_start(void);
void btapp_dm_dtun_stop(void);
void btapp_dm_RecoverScanMode(void);

// The client has put the daemon in test mode.
typedef struct {
  BOOLEAN bTestMode;
} tBTAPP_DM_TESTMODE_CB;
extern tBTAPP_DM_TESTMODE_CB btapp_dm_testmode_cb;

// Application mail handlers: non-zero when the buffer may be freed.
typedef UINT8(tBTAPP_MAIL_HDLR)(BT_HDR* p_msg);
UINT8 BTAPP_DmHandleEvents(BT_HDR* p_msg);
UINT8 BTAPP_AgHandleEvents(BT_HDR* p_msg);
UINT8 BTAPP_OpcHandleEvents(BT_HDR* p_msg);
UINT8 BTAPP_OpsHandleEvents(BT_HDR* p_msg);
UINT8 BTAPP_FtsHandleEvents(BT_HDR* p_msg);
UINT8 BTAPP_AvHandleEvents(BT_HDR* p_msg);
UINT8 BTAPP_BusappHandleEvents(BT_HDR* p_msg);

// Profile module enable and disable.
void btapp_dg_init(void);
void btapp_dg_disable(void);
void btapp_ag_enable(void);
void btapp_ag_disable(void);
void btapp_opc_init(void);
void BTA_OpcDisable(void);
void btapp_ops_init(void);
void BTA_OpsDisable(void);
void btapp_fts_init(void);
void btapp_fts_disable(void);
void btapp_pr_init(void);
void btapp_pr_disable(void);
void btapp_sc_init(void);
void btapp_sc_disable(void);
void btapp_av_enable(UINT8 enable);
void btapp_hh_init(void);
void btapp_hh_disable(void);
void btapp_pbs_init(void);
void btapp_pbs_disable(void);
void btapp_bts_init(void);
// Records a profile module as enabled or not, and says so in the log.
void btapp_mark_enabled(UINT8 id, bool on, const char* name);
void btapp_mse_init(void);
void btapp_mse_disable(void);
void btapp_vornu_init(void);

// Module ids whose profile application is enabled now (bit n of word 0 is
// id n, word 1 holds ids 32 and up); what the least forms record.
void btapp_get_enabled_modules(UINT32 words[2]);
// Records a module enabled or disabled and logs its name.
