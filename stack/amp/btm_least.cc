// Weak forms of the device-manager calls for a daemon linked without link
// security: every access check is granted at once.
#include "btm_least.h"

#include <string.h>

#define WEAK __attribute__((weak))

WEAK UINT8 btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32,
                                     tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  if (p_callback) p_callback(bd_addr, p_ref_data, 0);
  return 0;
}
WEAK void btm_sec_abort_access_req(const BD_ADDR) {}
WEAK BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
WEAK UINT8 BTM_SecClrService(UINT8) {
  return 0;
}
WEAK void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) {
  memset(bd_addr, 0, BD_ADDR_LEN);
}
