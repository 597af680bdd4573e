// Platform side of hardware power: the controller's power is handled by
// the power line and start-up, so both call-outs acknowledge at once.
#include "bta_sys_api.h"

void bta_sys_hw_co_enable(tBTA_SYS_HW_MODULE module) {
  bta_sys_hw_ci_enabled(module);
}

UINT8 bta_sys_hw_co_disable(tBTA_SYS_HW_MODULE module) {
  return bta_sys_hw_ci_disabled(module);
}
