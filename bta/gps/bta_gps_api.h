// GPS power module: switches the controller's GPS hardware module on and
// off through the system manager's hardware power manager.
#pragma once
#include "bt_types.h"

#define BTA_GPS_ENABLE_EVT 0   // status 0 on, 1 hardware error
#define BTA_GPS_DISABLE_EVT 1  // powered off
typedef void(tBTA_GPS_CBACK)(UINT8 event, UINT8* p_status);

// 0 posted, 1 without a buffer.
UINT8 BTA_GpsEnable(tBTA_GPS_CBACK* p_cback);
void BTA_GpsDisable(void);
BOOLEAN bta_gps_sm_execute(BT_HDR* p_msg);
