// A2DP: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void A2D_Init(void);
UINT8 A2D_SetTraceLevel(UINT8 new_level);
extern UINT8 a2d_trace_level;
