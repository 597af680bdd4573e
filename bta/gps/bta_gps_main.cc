// GPS power module.
#include <string.h>

#include "bt_trace.h"
#include "bta_gps_api.h"
#include "bta_sys_api.h"

namespace {

// Turns requests to power the GPS hardware into messages for the system manager, and its answers
// into calls to the client's callback. BTA_GpsEnable and BTA_GpsDisable post an event,
// bta_gps_sm_execute receives it, and power asks the hardware manager. The answer reaches
// sys_hw_cback, which reports it through the shared gps_cback.
constexpr UINT16 kEnableEvt = BTA_ID_GPS << 8;
constexpr UINT16 kDisableEvt = kEnableEvt + 1;

struct EnableMsg {
  BT_HDR hdr;
  tBTA_GPS_CBACK* p_cback;
};

tBTA_GPS_CBACK* gps_cback;
const tBTA_SYS_REG bta_gps_reg = {bta_gps_sm_execute, nullptr};

void report(UINT8 event, UINT8 status) {
  if (gps_cback) gps_cback(event, &status);
}

void sys_hw_cback(tBTA_SYS_POWER_EVT status) {
  APPL_TRACE_DEBUG(" bta_gps_sys_hw_cback event: %i", status);
  switch (status) {
    case BTA_SYS_HW_OFF:
      report(BTA_GPS_DISABLE_EVT, 0);
      bta_sys_hw_unregister(BTA_SYS_HW_GPS);
      break;
    case BTA_SYS_HW_ON:
      bta_sys_hw_unregister(BTA_SYS_HW_GPS);
      report(BTA_GPS_ENABLE_EVT, 0);
      break;
    case 4:  // the hardware module reported an error
      report(BTA_GPS_ENABLE_EVT, 1);
      break;
  }
}

void power(UINT8 sys_evt) {
  // Registered before the request is sent, so that the answer finds sys_hw_cback in place.
  bta_sys_hw_register(BTA_SYS_HW_GPS, sys_hw_cback);
  auto* m = (tBTA_SYS_POWER_MSG*)GKI_getbuf(sizeof(tBTA_SYS_POWER_MSG));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = (UINT16)((BTA_ID_SYS << 8) | sys_evt);
  m->hw_module = BTA_SYS_HW_GPS;
  bta_sys_sendmsg(m);
}

}  // namespace

BOOLEAN bta_gps_sm_execute(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_gps_sm_execute event:0x%x", p_msg->event);
  switch (p_msg->event) {
    case kEnableEvt:
      // A null callback leaves the one from an earlier enable in use.
      if (auto* cb = ((EnableMsg*)p_msg)->p_cback) gps_cback = cb;
      power(BTA_SYS_API_ENABLE_EVT);
      break;
    case kDisableEvt:
      power(BTA_SYS_API_DISABLE_EVT);
      break;
    default:
      APPL_TRACE_WARNING("bta_gps_sm_execute: unknown event 0x%x", p_msg->event);
      break;
  }
  return TRUE;
}

UINT8 BTA_GpsEnable(tBTA_GPS_CBACK* p_cback) {
  GKI_sched_lock();
  // The handler must be known to the system manager before the enable event is posted, since the
  // event is routed by the module's id.
  bta_sys_register(BTA_ID_GPS, &bta_gps_reg);
  GKI_sched_unlock();
  auto* m = (EnableMsg*)GKI_getbuf(sizeof(EnableMsg));
  if (!m) return 1;
  memset(m, 0, sizeof *m);
  m->hdr.event = kEnableEvt;
  m->p_cback = p_cback;
  bta_sys_sendmsg(m);
  return 0;
}

void BTA_GpsDisable(void) {
  auto* m = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->event = kDisableEvt;
  bta_sys_sendmsg(m);
}
