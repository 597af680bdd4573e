// Generic object exchange: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void GOEP_Init(void);
UINT8 GOEP_SetTraceLevel(UINT8 new_level);
extern UINT8 goep_trace_level;
