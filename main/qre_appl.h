// Application task: enables and disables the profile layer as the
// activation property changes, and runs the profile applications' mail.
#pragma once
#include "gki_api.h"

// Application task events.
#define QRE_APPL_STARTUP_EVT APPL_EVT_0
#define QRE_APPL_SHUTDOWN_EVT APPL_EVT_1
#define QRE_APPL_DM_ENABLED_EVT APPL_EVT_4
#define QRE_APPL_MAIL_EVT TASK_MBOX_0_EVT_MASK

// Application states.
#define QRE_APPL_ST_OFF 0
#define QRE_APPL_ST_DM_ENABLED 1
#define QRE_APPL_ST_ALL_ENABLED 2

// Mail events (BT_HDR event) of mailbox 0.
#define BTAPP_TST_MODE_EVT 0x0800
#define BTAPP_TST_HCI_CBACK_EVT 0x0801
// layer_specific of a device-management mail carrying high-speed status.
#define QRE_APPL_AMP_STATUS_EVT 34

#define BTAPP_FM_MASK_W0 0x80000000u
#define BTAPP_FM_MASK_W1 0x00000001u

#define BTAPP_CPU_DVFS_PATH "/sys/devices/system/cpu/cpufreq/hxr78553/dvfs"
#define BTAPP_NICE_ID_AMP 1
#define BTAPP_NICE_BUSY 2

void QRE_appl_task(UINT32 param);
// One wake-up of the task's loop for the given events (tests drive it).
void qre_appl_handle_events(UINT16 evt);
void qre_appl_dispatch_mail(BT_HDR* p_msg);
void qre_appl_reset(void);

void BTAPP_enable_bta(const UINT32 mask[2]);
void BTAPP_disable_bta(const UINT32 mask[2]);
void BTAPP_dtun_set_server_state(UINT8 state);
int BTAPP_BtNiceChange(UINT8 id, UINT8 change);
int btapp_platform_btamp_busy_change(UINT8 change);
void qre_start_lpm_amp(UINT8 lpm, const void* p_amp_marker);
UINT8 btapp_HCILP_Enable(UINT8 mode, void (*p_cback)(UINT8 status));
void btapp_dm_amp_status_cback(UINT8 event, void* p_data);
