// RFCOMM and its port layer: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void RFCOMM_Init(void);
UINT8 PORT_SetTraceLevel(UINT8 new_level);
extern UINT8 rfc_trace_level;
