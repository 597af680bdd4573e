// AVRCP: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void AVRC_Init(void);
UINT8 AVRC_SetTraceLevel(UINT8 new_level);
extern UINT8 avrc_trace_level;
