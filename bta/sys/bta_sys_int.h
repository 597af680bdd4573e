// Profile system manager internals.
#pragma once
#include "bta_sys_api.h"
#include "btm_api.h"

// Switches a hardware module off or on again through its profile, for the
// error action of the power state machine.
void bta_sys_hw_profile_switch(tBTA_SYS_HW_MODULE module, BOOLEAN on);
