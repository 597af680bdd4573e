// Object push applications: the tunnel methods 27 to 37 of the framework,
// the object push client's and server's callbacks and their signals.
#pragma once
#include "btapp_vcard_store.h"
#include "bt_types.h"
#include "bta_opc_api.h"
#include "bta_ops_api.h"
#include "dtun_api.h"

#define DTUN_METHOD_OPC_ENABLE 27
#define DTUN_METHOD_OPC_CLOSE 28
#define DTUN_METHOD_OPS_CLOSE 29
#define DTUN_METHOD_OPC_PUSH_OBJECT 30
#define DTUN_METHOD_OPC_PULL_VCARD 31
#define DTUN_METHOD_OPC_EXCH_VCARD 32
#define DTUN_METHOD_OP_GRANT_ACCESS 33
#define DTUN_METHOD_OP_SET_OWNER_VCARD 34
#define DTUN_METHOD_OP_SET_EXCHANGE_FOLDER 35
#define DTUN_METHOD_OP_CREATE_VCARD 36
#define DTUN_METHOD_OP_STORE_VCARD 37

#define DTUN_SIG_OPC_ENABLE 67
#define DTUN_SIG_OPC_OPEN 68
#define DTUN_SIG_OPC_PROGRESS 69
#define DTUN_SIG_OPC_OBJECT_RECEIVED 70
#define DTUN_SIG_OPC_OBJECT_PUSHED 71
#define DTUN_SIG_OPC_CLOSE 72
#define DTUN_SIG_OPS_PROGRESS 73
#define DTUN_SIG_OPS_OBJECT_RECEIVED 74
#define DTUN_SIG_OPS_OPEN 75
#define DTUN_SIG_OPS_ACCESS_REQUEST 76
#define DTUN_SIG_OPS_CLOSE 77
#define DTUN_SIG_OP_CREATE_VCARD 78
#define DTUN_SIG_OP_OWNER_VCARD_NOT_SET 79
#define DTUN_SIG_OP_STORE_VCARD 80

#define BTAPP_OP_PATH_LEN 512
#define BTAPP_OP_SIG_PATH_LEN 513
#define BTAPP_OP_ACCESS_SIG_LEN 785
#define BTAPP_OP_STORE_SIG_LEN 547


// The object push settings.
typedef struct {
  BOOLEAN ops_enabled;
  UINT8 ops_sec_mask;
  char exch_folder[BTAPP_OP_PATH_LEN + 1];
  char owner_card[BTAPP_OP_PATH_LEN + 1];
  char service_name[33];
  tBTA_OP_FMT_MASK formats;
  UINT8 opc_close_after;
} tBTAPP_OP_CFG;
extern tBTAPP_OP_CFG btapp_op_cfg;

void btapp_opc_enable(tDTUN_DEVICE_METHOD* p_msg);
void btapp_opc_close(tDTUN_DEVICE_METHOD* p_msg);
void btapp_ops_close(tDTUN_DEVICE_METHOD* p_msg);
void btapp_opc_push_object(tDTUN_DEVICE_METHOD* p_msg);
void btapp_opc_pull_vcard(tDTUN_DEVICE_METHOD* p_msg);
void btapp_opc_exch_vcard(tDTUN_DEVICE_METHOD* p_msg);
void btapp_op_grant_access(tDTUN_DEVICE_METHOD* p_msg);
void btapp_op_set_owner_vcard(tDTUN_DEVICE_METHOD* p_msg);
void btapp_op_set_exchange_folder(tDTUN_DEVICE_METHOD* p_msg);
void btapp_op_create_vcard(tDTUN_DEVICE_METHOD* p_msg);
void btapp_op_store_vcard(tDTUN_DEVICE_METHOD* p_msg);

void bta_ops_cback(tBTA_OPS_EVT event, tBTA_OPS* p_data);
void btui_opc_cback(tBTA_OPC_EVT event, tBTA_OPC* p_data);
// The format a pushed file is sent as, from its path.
tBTA_OP_FMT btapp_op_push_format(const char* p_path);
