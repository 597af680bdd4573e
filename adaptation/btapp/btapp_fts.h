// File transfer server application: the framework's subsystem FTPS.
#pragma once
#include "bt_types.h"
#include "bta_fts_api.h"

// Framework to daemon.
#define KSTIF_FTPS_ENABLE 0x1143
#define KSTIF_FTPS_DISABLE 0x1144
#define KSTIF_FTPS_CLOSE 0x1145
#define KSTIF_FTPS_AUTH_RSP 0x1146
#define KSTIF_FTPS_ACCESS_RSP 0x1147
// Daemon to framework.
#define KSTIF_FTPS_ENABLE_EVT 0x11CA
#define KSTIF_FTPS_DISABLE_EVT 0x11CB
#define KSTIF_FTPS_OPEN_EVT 0x11CC
#define KSTIF_FTPS_CLOSE_EVT 0x11CD
#define KSTIF_FTPS_AUTH_EVT 0x11CE
#define KSTIF_FTPS_ACCESS_EVT 0x11CF
#define KSTIF_FTPS_FILE_TRANSFER_IN_PRGS_CMPL_EVT 0x11D0
#define KSTIF_FTPS_OPER_PUT_CMPL_EVT 0x11D1
#define KSTIF_FTPS_OPER_GET_CMPL_EVT 0x11D2
#define KSTIF_FTPS_OPER_DEL_CMPL_EVT 0x11D3

#define BTAPP_FTS_APP_ID 4
#define BTAPP_FTS_NAME_OFFSET 44  // access messages: where the path starts
#define BTAPP_FTS_CMPL_LEN 552

typedef struct {
  UINT32 total;
  UINT32 ref_tick;
  UINT32 ref_total;
} tBTUI_FTS_CB;
extern tBTUI_FTS_CB btui_fts_cb;

void btapp_fts_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p_params, UINT16 len);
void btui_fts_cback(tBTA_FTS_EVT event, tBTA_FTS* p_data);
