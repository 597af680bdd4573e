// Object share: two phones running the same application find each other by
// a hash of its name in their inquiry responses, prove the match over a
// channel of their own and then push objects both ways.
#pragma once
#include "bt_types.h"
#include "bta_opc_api.h"
#include "bta_ops_api.h"

#define BTA_BUSAPP_SUCCESS 0
#define BTA_BUSAPP_FAIL 1
#define BTA_BUSAPP_NO_RESOURCE 2

#define BTA_BUSAPP_NAME_LEN 63
#define BTA_BUSAPP_APP_DATA_LEN 64
#define BTA_BUSAPP_PEER_NAME_LEN 248
#define BTA_BUSAPP_PATH_LEN 256
#define BTA_BUSAPP_OBJ_NAME_LEN 64

typedef UINT8 tBTA_BUSAPP_EVT;
#define BTA_BUSAPP_LISTEN_EVT 0
#define BTA_BUSAPP_SEARCH_START_EVT 1
#define BTA_BUSAPP_FOUND_EVT 2
#define BTA_BUSAPP_SEARCH_COMP_EVT 3
#define BTA_BUSAPP_CONNECTING_EVT 4
#define BTA_BUSAPP_CONNECTED_EVT 5
#define BTA_BUSAPP_DISCONNECTED_EVT 6
#define BTA_BUSAPP_SEND_PROGRESS_EVT 7
#define BTA_BUSAPP_RECEIVE_PROGRESS_EVT 8
#define BTA_BUSAPP_SEND_LINK_EVT 9
#define BTA_BUSAPP_RECEIVE_LINK_EVT 10
#define BTA_BUSAPP_OBJECT_SENT_EVT 11
#define BTA_BUSAPP_OBJECT_RECEIVED_EVT 12
#define BTA_BUSAPP_ERROR_EVT 13
#define BTA_BUSAPP_APP_DATA_EVT 14

// Error codes of BTA_BUSAPP_ERROR_EVT.
#define BTA_BUSAPP_ERR_INTERNAL 3
#define BTA_BUSAPP_ERR_HASH 4

typedef struct {
  char name[BTA_BUSAPP_PEER_NAME_LEN];
  BD_ADDR bd_addr;
  INT8 rssi;
} tBTA_BUSAPP_PEER;

typedef struct {
  char name[BTA_BUSAPP_OBJ_NAME_LEN];
  tBTA_OPC_STATUS status;
} tBTA_BUSAPP_OBJECT;

typedef struct {
  UINT16 len;
  const UINT8* p_data;
} tBTA_BUSAPP_APP_DATA;

typedef union {
  tBTA_BUSAPP_PEER peer;
  tBTA_OPC_PROGRESS send_prog;
  tBTA_OPS_PROGRESS rcv_prog;
  UINT8 link_type;
  tBTA_BUSAPP_OBJECT object;
  UINT8 error;
  tBTA_BUSAPP_APP_DATA app_data;
} tBTA_BUSAPP;

typedef void(tBTA_BUSAPP_CBACK)(tBTA_BUSAPP_EVT event, tBTA_BUSAPP* p_data);

UINT8 BTA_BusAppRegister(UINT8 app_id, tBTA_BUSAPP_CBACK* p_cback, const char* p_name,
                         const char* p_folder, UINT8 sec_mask);
UINT8 BTA_BusAppDeregister(UINT8 app_id);
UINT8 BTA_BusAppActiveConnect(UINT8 app_id, UINT16 duration);
UINT8 BTA_BusAppDisconnect(UINT8 app_id);
UINT8 BTA_BusAppSendObject(UINT8 app_id, tBTA_OP_FMT format, const char* p_path);
UINT8 BTA_BusAppEnableServer(UINT8 app_id);
UINT8 BTA_BusAppDisableServer(UINT8 app_id);
UINT8 BTA_BusAppFindDevices(UINT8 app_id, UINT16 duration);
UINT8 BTA_BusAppConnect(UINT8 app_id, const BD_ADDR bd_addr);
UINT8 BTA_BusAppSetAppInfo(UINT8 app_id, const UINT8* p_data, UINT16 len);

// The hash every phone of the system computes the same way.
UINT32 bta_busapp_get_hash(const char* p_name);
