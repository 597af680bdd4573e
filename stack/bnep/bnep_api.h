// BNEP: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void BNEP_Init(void);
void bnep_process_timeout(TIMER_LIST_ENT* p_tle);
UINT8 BNEP_SetTraceLevel(UINT8 new_level);
extern UINT8 bnep_trace_level;
