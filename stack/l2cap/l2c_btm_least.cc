// Least forms of the device-manager calls L2CAP makes; see l2c_btm_least.h.
#include "l2c_btm_least.h"

#include "btm_api.h"
#include "hci_api.h"
#include "hcimsgs.h"

#define WEAK __attribute__((weak))

static UINT8 acl_disc_reason;

// No security records yet: every access is granted at once.
WEAK UINT8 btm_sec_l2cap_access_req(const BD_ADDR bd_addr, UINT16, UINT16, BOOLEAN,
                                    tBTM_SEC_CBACK* p_callback, void* p_ref_data) {
  if (p_callback) p_callback(bd_addr, p_ref_data, 0);
  return 0;
}
WEAK void btm_sec_abort_access_req(const BD_ADDR) {}
WEAK UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason) {
  return btsnd_hcic_disconnect(handle, reason) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}
WEAK void btm_sec_clr_service_by_psm(UINT16) {}
WEAK void btm_acl_created(const BD_ADDR, const UINT8*, const UINT8*, UINT16, UINT8) {}
WEAK void btm_acl_removed(const BD_ADDR) {}
WEAK void btm_acl_update_busy_level(UINT8) {}
WEAK UINT8 btm_get_acl_disc_reason_code(void) {
  return acl_disc_reason;
}
WEAK void btm_set_acl_disc_reason_code(UINT8 reason) {
  acl_disc_reason = reason;
}
WEAK UINT8 BTM_SwitchRole(const BD_ADDR, UINT8, void (*)(void*)) {
  return BTM_MODE_UNSUPPORTED;
}
WEAK UINT8 BTM_ReadPowerMode(const BD_ADDR, UINT8*) {
  return BTM_UNKNOWN_ADDR;
}
WEAK UINT8 BTM_SetPowerMode(UINT8, const BD_ADDR, const tBTM_PM_PWR_MD*) {
  return BTM_SUCCESS;
}
WEAK BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR) {
  return FALSE;
}
WEAK void btm_sco_acl_removed(const BD_ADDR) {}
WEAK BOOLEAN btm_dev_support_switch(const BD_ADDR) {
  return FALSE;
}
WEAK BOOLEAN btm_get_page_params(const BD_ADDR, UINT8*, UINT8*, UINT16*) {
  return FALSE;
}
WEAK UINT16 AMP_GetMaxPacketSize(const BD_ADDR, UINT16) {
  return BTU_AclPktSize();
}
