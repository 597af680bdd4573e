// Weak forms of the device-manager calls for a daemon linked without the
// device manager.
#include "btm_least.h"

#include <string.h>

#define WEAK __attribute__((weak))

WEAK void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) {
  memset(bd_addr, 0, BD_ADDR_LEN);
}

WEAK UINT8* btm_sec_get_amp_key(const BD_ADDR, UINT8, UINT8*, UINT8*) {
  return nullptr;
}
WEAK void btm_sec_save_amp_key(const BD_ADDR, UINT8, const UINT8*, BOOLEAN) {}
WEAK UINT8* btm_sec_get_bt_key(const BD_ADDR, UINT8*, UINT8*) {
  return nullptr;
}
WEAK BOOLEAN BTM_GetSecurityFlags(const BD_ADDR, UINT8*) {
  return FALSE;
}
WEAK BOOLEAN btm_sec_is_ssp_link_key_created(void) {
  return FALSE;
}
