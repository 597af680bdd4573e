// AVDTP: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void avdt_process_timeout(TIMER_LIST_ENT* p_tle);
UINT8 AVDT_SetTraceLevel(UINT8 new_level);
extern UINT8 avdt_trace_level;
