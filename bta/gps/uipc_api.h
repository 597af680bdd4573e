// Channels between the stack and local daemons; channel 2 is the GPS tunnel.
#pragma once
#include "gki_api.h"

#define UIPC_CH_ID_ALL 0
#define UIPC_CH_ID_GPS 2
#define UIPC_CH_NUM 16

typedef void(tUIPC_RCV_CBACK)(BT_HDR* p_msg);

void UIPC_Init(void* p_data);
BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback);
void UIPC_Close(UINT8 ch_id);
BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 msg_evt, const UINT8* p_buf, UINT16 msglen);
