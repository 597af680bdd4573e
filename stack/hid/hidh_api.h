// HID host: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void HID_HostInit(void);
void hidh_proc_repage_timeout(TIMER_LIST_ENT* p_tle);
