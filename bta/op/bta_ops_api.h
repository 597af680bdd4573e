// Object push server: a peer pushes objects into the phone and pulls its
// default business card, each with the application's approval.
#pragma once
#include "bta_op_api.h"
#include "bt_types.h"

typedef UINT8 tBTA_OP_OPER;
#define BTA_OP_OPER_NONE 0
#define BTA_OP_OPER_PUSH 1
#define BTA_OP_OPER_PULL 2

typedef UINT8 tBTA_OP_ACCESS;
#define BTA_OP_ACCESS_ALLOW 0
#define BTA_OP_ACCESS_FORBID 1
#define BTA_OP_ACCESS_NONSUP 2

typedef UINT8 tBTA_OPS_EVT;
#define BTA_OPS_ENABLE_EVT 0
#define BTA_OPS_OPEN_EVT 1
#define BTA_OPS_PROGRESS_EVT 2
#define BTA_OPS_OBJECT_EVT 3
#define BTA_OPS_CLOSE_EVT 4
#define BTA_OPS_ACCESS_EVT 5
#define BTA_OPS_LINK_TYPE_EVT 6

#define BTA_OPS_SERVICE_NAME_LEN 35
#define BTA_OPS_DEV_NAME_LEN 248

typedef struct {
  UINT32 obj_size;
  UINT16 bytes;
  tBTA_OP_OPER operation;
} tBTA_OPS_PROGRESS;

typedef struct {
  char* p_name;
  tBTA_OP_FMT format;
} tBTA_OPS_OBJECT;

typedef struct {
  char* p_name;
  char* p_type;
  UINT32 size;
  char dev_name[BTA_OPS_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  tBTA_OP_OPER oper;
  tBTA_OP_FMT format;
} tBTA_OPS_ACCESS;

typedef union {
  tBTA_OPS_PROGRESS prog;
  tBTA_OPS_OBJECT object;
  tBTA_OPS_ACCESS access;
  BD_ADDR bd_addr;
  UINT8 link_type;
} tBTA_OPS;

typedef void(tBTA_OPS_CBACK)(tBTA_OPS_EVT event, tBTA_OPS* p_data);

void BTA_OpsEnable(UINT8 sec_mask, tBTA_OP_FMT_MASK formats, const char* p_service_name,
                   tBTA_OPS_CBACK* p_cback, UINT8 srm, UINT8 app_id);
void BTA_OpsDisable(void);
void BTA_OpsClose(void);
void BTA_OpsAccessRsp(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char* p_name);

// For the object-share feature, on the stack task.
void bta_ops_internal_enable(UINT8 sec_mask, tBTA_OP_FMT_MASK formats, const char* p_service_name,
                             tBTA_OPS_CBACK* p_cback, UINT8 srm, UINT8 app_id, BOOLEAN restore);
void bta_ops_internal_disable(void);
void bta_ops_get_config(UINT8* p_sec_mask, tBTA_OP_FMT_MASK* p_formats, char* p_service_name,
                        tBTA_OPS_CBACK** pp_cback, UINT8* p_srm, UINT8* p_app_id);
BOOLEAN bta_ops_is_idle_state(void);
BOOLEAN bta_ops_is_listen_state(void);
