// Object push client: pushes a file to a peer, pulls its default card, or
// exchanges cards in one connection.
#pragma once
#include "bta_op_api.h"
#include "bt_types.h"

typedef UINT8 tBTA_OPC_STATUS;
#define BTA_OPC_OK 0
#define BTA_OPC_FAIL 1
#define BTA_OPC_NOT_FOUND 2
#define BTA_OPC_NO_PERMISSION 3
#define BTA_OPC_SRV_UNAVAIL 4
#define BTA_OPC_RSP_FORBIDDEN 7
#define BTA_OPC_RSP_NOT_ACCEPTABLE 8

typedef UINT8 tBTA_OPC_EVT;
#define BTA_OPC_ENABLE_EVT 0
#define BTA_OPC_OPEN_EVT 1
#define BTA_OPC_PROGRESS_EVT 2
#define BTA_OPC_OBJECT_EVT 3
#define BTA_OPC_OBJECT_PUSHED_EVT 4
#define BTA_OPC_CLOSE_EVT 5
#define BTA_OPC_LINK_TYPE_EVT 6

typedef struct {
  UINT32 obj_size;
  UINT16 bytes;
  UINT8 operation;  // 1 push, 2 pull
} tBTA_OPC_PROGRESS;

typedef struct {
  char* p_name;
  tBTA_OPC_STATUS status;
} tBTA_OPC_OBJECT;

typedef union {
  tBTA_OPC_PROGRESS prog;
  tBTA_OPC_OBJECT object;
  tBTA_OPC_STATUS status;
  UINT8 link_type;
} tBTA_OPC;

typedef void(tBTA_OPC_CBACK)(tBTA_OPC_EVT event, tBTA_OPC* p_data);

void BTA_OpcEnable(UINT8 sec_mask, tBTA_OPC_CBACK* p_cback, BOOLEAN single_op, UINT8 srm,
                   UINT8 app_id);
void BTA_OpcDisable(void);
void BTA_OpcClose(void);
void BTA_OpcPush(const BD_ADDR bd_addr, tBTA_OP_FMT format, const char* p_name);
void BTA_OpcPullCard(const BD_ADDR bd_addr, const char* p_path);
void BTA_OpcExchCard(const BD_ADDR bd_addr, const char* p_send, const char* p_rcv_path);
void BTA_OpcSetSwitchMode(UINT8 mode);

// For the object-share feature, on the stack task.
void bta_opc_internal_enable(UINT8 sec_mask, BOOLEAN single_op, tBTA_OPC_CBACK* p_cback, UINT8 srm,
                             UINT8 app_id, BOOLEAN restore);
void bta_opc_internal_disable(void);
void bta_opc_internal_connect(const BD_ADDR bd_addr);
void bta_opc_get_config(UINT8* p_sec_mask, BOOLEAN* p_single_op, tBTA_OPC_CBACK** pp_cback,
                        UINT8* p_srm, UINT8* p_app_id);
BOOLEAN bta_opc_is_disabled_state(void);
BOOLEAN bta_opc_is_idle_state(void);
