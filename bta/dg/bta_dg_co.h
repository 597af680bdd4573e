// Call-outs of the data gateway, answered by the platform side.
#pragma once
#include "bta_dg_api.h"

// Declares the calls by which the gateway reaches the platform side: bta_dg_co_init chooses the
// data-path options each time a port is armed, and these decide which rx and tx calls are used for
// that port.
UINT8 bta_dg_co_init(UINT16 port_handle, UINT8 app_id);
void bta_dg_co_open(UINT16 port_handle, UINT8 app_id, tBTA_SERVICE_ID service, UINT16 mtu);
void bta_dg_co_close(UINT16 port_handle, UINT8 app_id);
void bta_dg_co_control(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values);
void bta_dg_co_rx_path(UINT16 port_handle, UINT8 app_id, UINT16 mtu);
void bta_dg_co_tx_path(UINT16 port_handle, UINT8 app_id);
void bta_dg_co_rx_flow(UINT16 port_handle, UINT8 app_id, BOOLEAN enable);
void bta_dg_co_tx_write(UINT16 port_handle, UINT8 app_id, const UINT8* p_data, UINT16 len);
void bta_dg_co_tx_writebuf(UINT16 port_handle, UINT8 app_id, BT_HDR* p_buf);
