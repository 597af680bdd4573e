// Basic printing: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void BPP_Init(void);
void bpp_pr_proc_event(BT_HDR* p_msg);
void bpp_snd_proc_event(BT_HDR* p_msg);
UINT8 BPP_SetTraceLevel(UINT8 new_level);
extern UINT8 bpp_trace_level;
