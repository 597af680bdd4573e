// SIM access: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void SAP_Init(void);
void sap_proc_btu_event(BT_HDR* p_msg);
void sap_process_timeout(TIMER_LIST_ENT* p_tle);
