// SDP: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void sdp_init(void);
UINT8 SDP_SetTraceLevel(UINT8 new_level);
extern UINT8 sdp_trace_level;
