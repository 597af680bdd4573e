// The device application's end of the tunnel: its method table and the
// methods built so far (local information and scan mode).
#include <string.h>

#include "bt_trace.h"
#include "bta_dm_api.h"
#include "btapp_api.h"
#include "btm_api.h"
#include "dtun_api.h"

namespace {

void btapp_send_local_bd_addr(void* p_data) {
  tDTUN_DEVICE_SIGNAL s;
  s.hdr.id = DTUN_SIG_DM_LOCAL_INFO;
  s.hdr.len = BD_ADDR_LEN;
  memcpy(s.params, p_data, BD_ADDR_LEN);
  dtun_server_send_signal(&s);
}

// Discoverability (0 none, 1 limited, 2 general) and connectability of
// each scan mode.
constexpr UINT8 kScanModes[4][2] = {{0, 0}, {0, 1}, {2, 1}, {1, 1}};
UINT8 btapp_curr_set_mode = 0xFF;

BD_ADDR local_addr_read;  // under the stack's lock
void store_local_addr(void* p) {
  memcpy(local_addr_read, p, BD_ADDR_LEN);
}

}  // namespace

void btapp_dm_GetLocalInfo(tDTUN_DEVICE_METHOD*) {
  BD_ADDR a;
  // The address is read under the stack's lock, the signal sent without it.
  GKI_disable();
  BTM_ReadLocalDeviceAddr(store_local_addr);
  memcpy(a, local_addr_read, BD_ADDR_LEN);
  GKI_enable();
  btapp_send_local_bd_addr(a);
}

void btapp_dm_SetMode(tDTUN_DEVICE_METHOD* p_msg) {
  UINT8 mode = p_msg->params[0];
  if (p_msg->hdr.len < 1 || mode > 3) {
    APPL_TRACE_WARNING("btapp_dm_SetMode: mode %d refused", mode);
    return;
  }
  btapp_curr_set_mode = mode;
  BTA_DmSetVisibility(kScanModes[mode][0], kScanModes[mode][1]);
}

void btapp_dm_RecoverScanMode(void) {
  if (btapp_curr_set_mode > 3) return;
  BTA_DmSetVisibility(kScanModes[btapp_curr_set_mode][0], kScanModes[btapp_curr_set_mode][1]);
}

const tDTUN_METHOD dtun_method_tbl[DTUN_METHOD_COUNT] = {
    btapp_dm_GetLocalInfo,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    btapp_dm_SetMode,
};

void btapp_dm_dtun_start(void) {
  APPL_TRACE_EVENT("Starting DTUN [DM] Interface");
  dtun_server_register_interface(0, dtun_method_tbl);
  dtun_server_start();
}

void btapp_dm_dtun_stop(void) {
  APPL_TRACE_EVENT("Stopping DTUN [DM] Interface");
  dtun_server_stop();
}
