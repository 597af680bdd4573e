// Least form of the profile layer's device-management module: Bluetooth is
// enabled by resetting the controller through the device manager and
// reported enabled when the device manager says the controller is up.
#include <string.h>

#include "bt_trace.h"
#include "bta_dm_api.h"
#include "bta_sys_api.h"
#include "btm_api.h"

namespace {

enum {
  BTA_DM_API_ENABLE_EVT = (BTA_ID_DM << 8),
  BTA_DM_API_DISABLE_EVT,
  BTA_DM_API_SET_VISIBILITY_EVT,
};

struct tBTA_DM_MSG {
  BT_HDR hdr;
  tBTA_DM_SEC_CBACK* p_cback;
  UINT8 disc_mode;
  UINT8 conn_mode;
};

struct {
  tBTA_DM_SEC_CBACK* p_sec_cback;
  tBTA_DM_AMP_STATUS_CBACK* p_amp_cback;
  BOOLEAN enabled;
  UINT8 disc_mode;
  UINT8 conn_mode;
} bta_dm_cb;

void bta_dm_dev_status_cback(UINT8 status) {
  APPL_TRACE_EVENT("bta_dm_dev_status_cback status: %d", status);
  if (status != BTM_DEV_STATUS_UP || bta_dm_cb.enabled || !bta_dm_cb.p_sec_cback) return;
  bta_dm_cb.enabled = TRUE;
  tBTA_DM_ENABLE en;
  memset(&en, 0, sizeof en);
  BTM_GetLocalDeviceAddr(en.bd_addr);
  bta_dm_cb.p_sec_cback(BTA_DM_ENABLE_EVT, &en);
}

void apply_visibility(void) {
  if (!BTM_IsDeviceUp()) return;
  BTM_SetDiscoverability(bta_dm_cb.disc_mode, BTM_DEFAULT_DISC_WINDOW, BTM_DEFAULT_DISC_INTERVAL);
  BTM_SetConnectability(bta_dm_cb.conn_mode, BTM_DEFAULT_CONN_WINDOW, BTM_DEFAULT_CONN_INTERVAL);
}

BOOLEAN bta_dm_evt_hdlr(BT_HDR* p_msg) {
  auto* m = (tBTA_DM_MSG*)p_msg;
  switch (p_msg->event) {
    case BTA_DM_API_ENABLE_EVT:
      bta_dm_cb.p_sec_cback = m->p_cback;
      bta_dm_cb.enabled = FALSE;
      BTM_RegisterForDeviceStatusNotif(bta_dm_dev_status_cback);
      BTM_DeviceReset(nullptr);
      break;
    case BTA_DM_API_DISABLE_EVT: {
      bta_dm_cb.enabled = FALSE;
      tBTA_DM_SEC_CBACK* cb = bta_dm_cb.p_sec_cback;
      if (cb) cb(BTA_DM_DISABLE_EVT, nullptr);
      break;
    }
    case BTA_DM_API_SET_VISIBILITY_EVT:
      apply_visibility();
      break;
    default:
      break;
  }
  return TRUE;
}

const tBTA_SYS_REG bta_dm_reg = {bta_dm_evt_hdlr, nullptr};

UINT8 post(UINT16 event, tBTA_DM_SEC_CBACK* p_cback) {
  auto* m = (tBTA_DM_MSG*)GKI_getbuf(sizeof(tBTA_DM_MSG));
  if (!m) return 1;
  memset(m, 0, sizeof *m);
  m->hdr.event = event;
  m->p_cback = p_cback;
  bta_sys_sendmsg(m);
  return 0;
}

}  // namespace

UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback) {
  bta_sys_register(BTA_ID_DM, &bta_dm_reg);
  return post(BTA_DM_API_ENABLE_EVT, p_cback);
}

UINT8 BTA_DisableBluetooth(void) {
  return post(BTA_DM_API_DISABLE_EVT, nullptr);
}

void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode) {
  GKI_disable();
  bta_dm_cb.disc_mode = disc_mode;
  bta_dm_cb.conn_mode = conn_mode;
  GKI_enable();
  post(BTA_DM_API_SET_VISIBILITY_EVT, nullptr);
}

void bta_dm_get_visibility(UINT8* p_disc, UINT8* p_conn) {
  GKI_disable();
  *p_disc = bta_dm_cb.disc_mode;
  *p_conn = bta_dm_cb.conn_mode;
  GKI_enable();
}

void BTA_DmRegAmpStatusNotif(tBTA_DM_AMP_STATUS_CBACK* p_cback, UINT8, UINT8) {
  bta_dm_cb.p_amp_cback = p_cback;
}
