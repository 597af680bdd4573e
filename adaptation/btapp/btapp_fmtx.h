// FM transmitter application handler: the framework's control messages and
// the module's events.
#pragma once
#include "bta_fmtx_api.h"

void kstif_fmtx_api_ctrl_cb(int handle, UINT16 id, const UINT8* p, UINT16 len);
void fmtx_api_cback(UINT8 event, tBTA_FMTX_EVENT_INFO* p);
