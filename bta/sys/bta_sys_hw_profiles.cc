// Profiles that own each hardware module, for the error recovery of the
// power state machine.
#include "bt_trace.h"
#include "bta_dm_api.h"
#include "bta_gps_api.h"
#include "bta_sys_int.h"

void bta_sys_hw_profile_switch(tBTA_SYS_HW_MODULE module, BOOLEAN on) {
  if (module == BTA_SYS_HW_BLUETOOTH) {
    if (on)
      BTA_EnableBluetooth(nullptr);
    else
      BTA_DisableBluetooth();
    return;
  }
  if (module == BTA_SYS_HW_GPS) {
    // The GPS module keeps the callback it was given before.
    if (on)
      BTA_GpsEnable(nullptr);
    else
      BTA_GpsDisable();
    return;
  }
  // The FM receiver and transmitter switch their own modules.
  APPL_TRACE_WARNING("bta_sys_hw_error: no profile switches hardware module %d", module);
}
