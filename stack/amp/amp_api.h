// High-speed channel manager: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void amp_init(void);
void amp_manager_timeout(TIMER_LIST_ENT* p_tle);
UINT8 HCISU_AmpInit(void);
void HCISU_AmpShutdown(UINT8 report);
UINT8 AMP_SetTraceLevel(UINT8 new_level);
extern UINT8 amp_trace_level;
