// GAP connection-oriented channels: a byte-stream-like L2CAP channel behind
// a small handle, as server or client, with its own security level.
#pragma once
#include "amp_api.h"
#include "gap_api.h"

#define GAP_MAX_CONNECTIONS 8
#define GAP_INVALID_HANDLE 0xFFFF

// Callback events.
#define GAP_EVT_CONN_OPENED 0x0100
#define GAP_EVT_CONN_CLOSED 0x0101
#define GAP_EVT_CONN_DATA_AVAIL 0x0102
#define GAP_EVT_CONN_CONGESTED 0x0103
#define GAP_EVT_CONN_UNCONGESTED 0x0104

#define GAP_DATA_BUF_OFFSET 15  // headroom every written buffer keeps

typedef void(tGAP_CONN_CBACK)(UINT16 gap_handle, UINT16 event);

UINT16 GAP_ConnOpen(const char* p_serv_name, UINT8 service_id, BOOLEAN is_server,
                    const BD_ADDR p_rem_bda, UINT16 psm, const tL2CAP_CONFIG_PARAMS* p_cfg,
                    UINT16 security, UINT8 chan_mode_mask, tGAP_CONN_CBACK* p_cb);
UINT16 GAP_ConnClose(UINT16 gap_handle);
UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8* p_data, UINT16 max_len, UINT16* p_len);
UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR** pp_buf);
UINT16 GAP_GetRxQueueCnt(UINT16 handle, UINT32* p_rx_queue_count);
UINT16 GAP_ConnWriteData(UINT16 gap_handle, const UINT8* p_data, UINT16 max_len, UINT16* p_len);
UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR* p_buf);
UINT16 GAP_ConnReconfig(UINT16 gap_handle, const tL2CAP_CONFIG_PARAMS* p_cfg);
UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout);
const UINT8* GAP_ConnGetRemoteAddr(UINT16 gap_handle);
UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle);
UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle);
void gap_conn_init(void);
