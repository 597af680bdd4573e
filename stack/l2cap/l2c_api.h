// L2CAP: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void l2c_init(void);
UINT8 L2CA_SetTraceLevel(UINT8 new_level);
extern UINT8 l2cb_trace_level;
