// Basic imaging: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void BIP_Init(void);
void bip_proc_btu_event(BT_HDR* p_msg);
UINT8 BIP_SetTraceLevel(UINT8 new_level);
extern UINT8 bip_trace_level;
