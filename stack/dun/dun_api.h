// Dial-up networking: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void DUN_Init(void);
UINT8 DUN_SetTraceLevel(UINT8 new_level);
extern UINT8 dun_trace_level;
