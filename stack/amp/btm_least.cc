// Weak forms of the device-manager calls for a daemon linked without the
// device manager.
#include "btm_least.h"

#include <string.h>

#define WEAK __attribute__((weak))

WEAK void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) {
  memset(bd_addr, 0, BD_ADDR_LEN);
}
