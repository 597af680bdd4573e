// Device manager: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void btm_init(void);
void btm_discovery_db_init(void);
UINT16 BTM_GetNumAclLinks(void);
UINT8 BTM_SetTraceLevel(UINT8 new_level);
extern UINT8 btm_cb_trace_level;
