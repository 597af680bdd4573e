// Data gateway: serial-port, dial-up networking, fax and LAN access
// connections over RFCOMM, with call-outs to the platform side.
#pragma once
#include "bt_types.h"
#include "gki_api.h"

typedef UINT8 tBTA_SERVICE_ID;
#define BTA_SPP_SERVICE_ID 1
#define BTA_DUN_SERVICE_ID 2
#define BTA_FAX_SERVICE_ID 3
#define BTA_LAP_SERVICE_ID 4
#define BTA_DG_NUM_SERVICES 4

typedef UINT8 tBTA_SEC;

#define BTA_DG_SERVICE_NAME_LEN 35

// Events of the application callback.
typedef UINT8 tBTA_DG_EVT;
#define BTA_DG_ENABLE_EVT 0
#define BTA_DG_LISTEN_EVT 1
#define BTA_DG_OPENING_EVT 2
#define BTA_DG_OPEN_EVT 3
#define BTA_DG_CLOSE_EVT 4

typedef struct {
  UINT16 handle;
  UINT8 app_id;
} tBTA_DG_LISTEN;
typedef tBTA_DG_LISTEN tBTA_DG_OPENING;
typedef tBTA_DG_LISTEN tBTA_DG_CLOSE;

typedef struct {
  BD_ADDR bd_addr;
  UINT16 handle;
  tBTA_SERVICE_ID service;
  UINT8 app_id;
} tBTA_DG_OPEN;

typedef union {
  tBTA_DG_LISTEN listen;
  tBTA_DG_OPENING opening;
  tBTA_DG_OPEN open;
  tBTA_DG_CLOSE close;
} tBTA_DG;

typedef void(tBTA_DG_CBACK)(tBTA_DG_EVT event, tBTA_DG* p_data);

// Data-path options answered by bta_dg_co_init.
#define BTA_DG_RX_PUSH_BUF 0x01
#define BTA_DG_RX_PULL 0x02
#define BTA_DG_TX_CBACK 0x00
#define BTA_DG_TX_PUSH_BUF 0x10
#define BTA_DG_TX_PULL 0x20
#define BTA_DG_RX_MASK 0x0F
#define BTA_DG_TX_MASK 0xF0

// Modem signal bits of the call-ins and call-outs.
#define BTA_DG_DTRDSR 0x01
#define BTA_DG_RTSCTS 0x02
#define BTA_DG_RI 0x04
#define BTA_DG_CD 0x08

typedef struct {
  UINT16 mtu[BTA_DG_NUM_SERVICES];
} tBTA_DG_CFG;
extern const tBTA_DG_CFG* p_bta_dg_cfg;

void BTA_DgEnable(tBTA_DG_CBACK* p_cback);
void BTA_DgDisable(void);
void BTA_DgListen(tBTA_SERVICE_ID service, tBTA_SEC sec_mask, const char* p_service_name,
                  UINT8 app_id);
void BTA_DgOpen(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, tBTA_SEC sec_mask,
                const char* p_service_name, UINT8 app_id);
void BTA_DgClose(UINT16 handle);
void BTA_DgShutdown(UINT16 handle);

// Call-ins of the platform side (any thread).
void bta_dg_ci_tx_ready(UINT16 port_handle);
void bta_dg_ci_rx_ready(UINT16 port_handle);
void bta_dg_ci_tx_flow(UINT16 port_handle, BOOLEAN enable);
void bta_dg_ci_rx_writebuf(UINT16 port_handle, BT_HDR* p_buf);
void bta_dg_ci_rx_write(UINT16 port_handle, const UINT8* p_data, UINT16 len);
void bta_dg_ci_control(UINT16 port_handle, UINT8 signals, UINT8 values);

// The module's message handler, for the profile system manager.
BOOLEAN bta_dg_hdl_event(BT_HDR* p_msg);
