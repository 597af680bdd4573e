// Generic access: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void GAP_Init(void);
UINT8 GAP_SetTraceLevel(UINT8 new_level);
extern UINT8 gap_trace_level;
