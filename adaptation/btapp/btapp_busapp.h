// The object-share application: framework socket subsystem 21 drives a
// session of the object-share module.
#pragma once
#include <atomic>

#include "bta_busapp_api.h"
#include "bt_types.h"

#define BTAPP_VORNU_APP_ID 31
#define BTAPP_VORNU_APP_NAME "com.veltrane.btvornu"
#define BTAPP_VORNU_DURATION 30
#define BTAPP_VORNU_FORMAT 0xFF

#define KSTIF_VORNU_ENABLE_REQ 0x11AD
#define KSTIF_VORNU_DISABLE_REQ 0x11AE
#define KSTIF_VORNU_SEND_REQ 0x11AF
#define KSTIF_VORNU_SEARCH_STARTED_EVT 0x1221
#define KSTIF_VORNU_CONNECTED_EVT 0x1222
#define KSTIF_VORNU_FINISHED_EVT 0x1223
#define KSTIF_VORNU_TXRX_STATUS_EVT 0x1224

// Kinds of a status record.
#define BTAPP_VORNU_SEND_PROGRESS 0
#define BTAPP_VORNU_RECEIVE_PROGRESS 1
#define BTAPP_VORNU_OBJECT_SENT 2
#define BTAPP_VORNU_OBJECT_RECEIVED 3
#define BTAPP_VORNU_SEND_LINK 4
#define BTAPP_VORNU_RECEIVE_LINK 5
#define BTAPP_VORNU_STATUS_SHORT 11
#define BTAPP_VORNU_STATUS_LONG 266

extern std::atomic<int> kst_if_vornu_handle;

void btapp_vornu_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p_params, UINT16 len);
void btapp_vornu_open(void);
void btapp_vornu_close(void);
void btapp_vornu_send_file(const char* p_path);
void btapp_vornu_cback(tBTA_BUSAPP_EVT event, tBTA_BUSAPP* p_data);
