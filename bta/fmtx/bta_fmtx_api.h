// FM transmitter module: what the daemon core calls.
#pragma once
#include "bt_types.h"

void btapp_fmtx_init(void);
void btapp_fmtx_disable(void);
BOOLEAN btapp_fmtx_is_enabled(void);
