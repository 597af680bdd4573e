// FM receiver module: what the daemon core calls.
#pragma once
#include "bt_types.h"

#define BTA_FM_EST_NFL_EVT 0x1F0D
#define KSTIF_FM_ESTIMATE_NFL 0x1118
#define KSTIF_SUBSYSTEM_FM 5

void btapp_fm_init(void);
void btapp_fm_disable(void);
// Non-zero when the mail buffer may be freed.
UINT8 BTAPP_FmHandleEvents(BT_HDR* p_msg);
void BTA_FmEstNoiseFloor(UINT8 level);
// Whether the receiver module is enabled (tests and the demo read it).
BOOLEAN btapp_fm_is_enabled(void);
