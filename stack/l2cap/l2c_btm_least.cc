// Least forms of the device-manager calls L2CAP makes; see l2c_btm_least.h.
#include "l2c_btm_least.h"

#include "btm_api.h"
#include "hci_api.h"
#include "hcimsgs.h"

#define WEAK __attribute__((weak))

WEAK UINT16 AMP_GetMaxPacketSize(const BD_ADDR, UINT16) {
  return BTU_AclPktSize();
}
