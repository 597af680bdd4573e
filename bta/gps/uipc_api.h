// Channels between the stack and local daemons; channel 2 is the GPS tunnel.
#pragma once
#include "gki_api.h"

#define UIPC_CH_ID_ALL 0
#define UIPC_CH_ID_GPS 2
#define UIPC_CH_NUM 16
#define UIPC_RCV_BUF_LEN 2048
// Client bytes carried by one vendor command: its length byte must fit.
#define UIPC_GPS_MAX_CHUNK 254

typedef void(tUIPC_RCV_CBACK)(BT_HDR* p_msg);

void UIPC_Init(void* p_data);
BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback);
void UIPC_Close(UINT8 ch_id);
BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 msg_evt, const UINT8* p_buf, UINT16 msglen);
// Channel 1's form for a pool buffer, which is always released.
BOOLEAN UIPC_SendBuf(UINT8 ch_id, BT_HDR* p_msg);
UINT16 UIPC_Recv(void);
// Client bytes as vendor commands to the channel's callback.
void uipc_send_gps_cmd_buf(const UINT8* p, UINT16 len);
// Channel 1's receive side: an 8-byte header (event, length, offset,
// layer_specific) and the offset-plus-length bytes, len in all.
void uipc_linux_receive(const UINT8* p, UINT16 len);
