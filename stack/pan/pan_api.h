// PAN: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void PAN_Init(void);
UINT8 PAN_SetTraceLevel(UINT8 new_level);
extern UINT8 pan_trace_level;
