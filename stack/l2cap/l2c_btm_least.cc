// Least forms of the device-manager calls L2CAP makes; see l2c_btm_least.h.
#include "l2c_btm_least.h"

#include "btm_api.h"
#include "hci_api.h"
#include "hcimsgs.h"

#define WEAK __attribute__((weak))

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
WEAK UINT16 AMP_GetMaxPacketSize(const BD_ADDR, UINT16) {
  return BTU_AclPktSize();
}
