// Device-management module of the profile layer: the calls the daemon core
// makes (enable and disable Bluetooth, visibility, high-speed status).
#pragma once
#include "bt_types.h"

#define BTA_ID_DM 1

// Security callback events used by the daemon core.
typedef UINT8 tBTA_DM_SEC_EVT;
#define BTA_DM_ENABLE_EVT 0
#define BTA_DM_DISABLE_EVT 1

typedef struct {
  BD_ADDR bd_addr;
  UINT8 status;
} tBTA_DM_ENABLE;
typedef void(tBTA_DM_SEC_CBACK)(tBTA_DM_SEC_EVT event, void* p_data);

// Visibility modes.
#define BTA_DM_NON_DISC 0
#define BTA_DM_GENERAL_DISC 2
#define BTA_DM_NON_CONN 0
#define BTA_DM_CONN 1

// High-speed status callback: event 0 physical-link status with
// {16-bit present flag, peer address}.
typedef void(tBTA_DM_AMP_STATUS_CBACK)(UINT8 event, void* p_data);

// 0 posted, 1 refused (no buffer).
UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback);
UINT8 BTA_DisableBluetooth(void);
void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode);
void BTA_DmRegAmpStatusNotif(tBTA_DM_AMP_STATUS_CBACK* p_cback, UINT8 flag1, UINT8 flag2);
// The visibility last asked for (tests and the demo read it).
void bta_dm_get_visibility(UINT8* p_disc, UINT8* p_conn);
