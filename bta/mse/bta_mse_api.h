// Message access server: up to four instances, each an OBEX server with up
// to four access sessions, and one notification client per peer that sends
// event reports back to the peer's notification server.
#pragma once
#include "bt_types.h"
#include "bta_ma_api.h"

#define BTA_MSE_MAX_INSTANCES 4
#define BTA_MSE_MAX_SESSIONS 4
#define BTA_MSE_MAX_MN 7
#define BTA_MSE_MAX_INST_PER_MN 4
#define BTA_MSE_SERVICE_NAME_LEN 35
#define BTA_MSE_DEV_NAME_LEN 248
#define BTA_MSE_MTU 8065

typedef UINT8 tBTA_MSE_OPER;
#define BTA_MSE_OPER_NONE 0
#define BTA_MSE_OPER_SETPATH 1
#define BTA_MSE_OPER_GET_FOLDER_LIST 2
#define BTA_MSE_OPER_GET_MSG_LIST 3
#define BTA_MSE_OPER_GET_MSG 4
#define BTA_MSE_OPER_SET_MSG_STATUS 5
#define BTA_MSE_OPER_DEL_MSG 6
#define BTA_MSE_OPER_PUSH_MSG 7
#define BTA_MSE_OPER_NOTIF_REG 8
#define BTA_MSE_OPER_UPDATE_INBOX 9

typedef UINT8 tBTA_MSE_STATUS;
#define BTA_MSE_STATUS_OK 0
#define BTA_MSE_STATUS_FAIL 1
#define BTA_MSE_STATUS_EODIR 7

typedef UINT8 tBTA_MSE_ACCESS_TYPE;
#define BTA_MSE_ACCESS_ALLOW 0
#define BTA_MSE_ACCESS_FORBID 1

// Notification types of an event report.
#define BTA_MSE_NOTIF_TYPE_NEW_MSG 0
#define BTA_MSE_NOTIF_TYPE_DELIVERY_SUCCESS 1
#define BTA_MSE_NOTIF_TYPE_SENDING_SUCCESS 2
#define BTA_MSE_NOTIF_TYPE_DELIVERY_FAILURE 3
#define BTA_MSE_NOTIF_TYPE_SENDING_FAILURE 4
#define BTA_MSE_NOTIF_TYPE_MEMORY_FULL 5
#define BTA_MSE_NOTIF_TYPE_MEMORY_AVAILABLE 6
#define BTA_MSE_NOTIF_TYPE_MESSAGE_DELETED 7
#define BTA_MSE_NOTIF_TYPE_MESSAGE_SHIFT 8

typedef UINT8 tBTA_MSE_EVT;
#define BTA_MSE_ENABLE_EVT 0
#define BTA_MSE_DISABLE_EVT 1
#define BTA_MSE_ACCESS_EVT 2
#define BTA_MSE_OPER_CMPL_EVT 3
#define BTA_MSE_MA_OPEN_EVT 4
#define BTA_MSE_MA_CLOSE_EVT 5
#define BTA_MSE_SET_NOTIF_REG_EVT 6
#define BTA_MSE_NOTIF_REG_EVT 7
#define BTA_MSE_UPDATE_INBOX_EVT 8
#define BTA_MSE_GET_MSG_IN_PROG_EVT 9
#define BTA_MSE_PUSH_MSG_IN_PROG_EVT 10
#define BTA_MSE_SEND_NOTIF_EVT 11
#define BTA_MSE_MN_OPEN_EVT 12
#define BTA_MSE_MN_CLOSE_EVT 13
#define BTA_MSE_START_EVT 14
#define BTA_MSE_STOP_EVT 15

typedef struct {
  UINT8 status;
  UINT8 app_id;
} tBTA_MSE_ENABLE;

typedef struct {
  UINT16 mas_session_id;
  tBTA_MSE_OPER oper;
  char* p_path;  // text after the record; empty unless the operation names one
  char dev_name[BTA_MSE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  tBTA_MA_MSG_HANDLE handle;
  UINT8 delete_sts;
} tBTA_MSE_ACCESS;

typedef struct {
  UINT32 obj_size;
  UINT16 mas_session_id;
  tBTA_MSE_OPER operation;
  UINT8 status;
} tBTA_MSE_OPER_CMPL;

typedef struct {
  UINT8 mas_instance_id;
  UINT16 mas_session_id;
  char dev_name[BTA_MSE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
} tBTA_MSE_MA_OPEN;

typedef struct {
  UINT8 status;
  UINT16 mas_session_id;
  UINT8 mas_instance_id;
} tBTA_MSE_MA_CLOSE;

typedef struct {
  UINT16 mas_session_id;
  UINT8 mas_instance_id;
  UINT8 notif_status;
  BD_ADDR bd_addr;
} tBTA_MSE_SET_NOTIF_REG;

typedef struct {
  UINT8 status;
  UINT16 mas_session_id;
  UINT8 mas_instance_id;
  UINT8 notif_status;
  BD_ADDR bd_addr;
} tBTA_MSE_NOTIF_REG;

typedef struct {
  UINT16 mas_session_id;
} tBTA_MSE_UPDATE_INBOX;

typedef struct {
  UINT32 obj_size;
  UINT16 mas_session_id;
  UINT16 bytes;
} tBTA_MSE_IN_PROG;

typedef struct {
  UINT8 status;
  UINT8 mas_instance_id;
  BD_ADDR bd_addr;
} tBTA_MSE_SEND_NOTIF;

typedef struct {
  char dev_name[BTA_MSE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  UINT8 first_mas_instance_id;
} tBTA_MSE_MN_OPEN;

typedef struct {
  UINT8 status;
  UINT8 mas_instance_id;
} tBTA_MSE_START;

typedef union {
  tBTA_MSE_ENABLE enable;
  tBTA_MSE_ACCESS access;
  tBTA_MSE_OPER_CMPL oper_cmpl;
  tBTA_MSE_MA_OPEN ma_open;
  tBTA_MSE_MA_CLOSE ma_close;
  tBTA_MSE_SET_NOTIF_REG set_notif_reg;
  tBTA_MSE_NOTIF_REG notif_reg;
  tBTA_MSE_UPDATE_INBOX update_inbox;
  tBTA_MSE_IN_PROG in_prog;
  tBTA_MSE_SEND_NOTIF send_notif;
  tBTA_MSE_MN_OPEN mn_open;
  tBTA_MSE_START start;
} tBTA_MSE;

typedef void(tBTA_MSE_CBACK)(tBTA_MSE_EVT event, tBTA_MSE* p_data);

typedef struct {
  UINT32 obx_rsp_tout;  // notification client's guard time, ms
  UINT16 max_name_len;  // longest folder or message name from a peer
} tBTA_MSE_CFG;
extern const tBTA_MSE_CFG bta_mse_cfg;
extern const tBTA_MSE_CFG* p_bta_mse_cfg;

void BTA_MseEnable(tBTA_MSE_CBACK* p_cback, UINT8 app_id);
void BTA_MseDisable(void);
void BTA_MseStart(UINT8 mas_inst_id, UINT8 sec_mask, const char* p_service_name,
                  const char* p_root_path, tBTA_MA_MSG_TYPE sup_msg_type);
void BTA_MseStop(UINT8 mas_inst_id);
void BTA_MseClose(UINT8 mas_inst_id);
void BTA_MseMaClose(const BD_ADDR bd_addr, UINT8 mas_inst_id);
void BTA_MseMnClose(const BD_ADDR bd_addr);
void BTA_MseAccessRsp(UINT16 mas_session_id, tBTA_MSE_OPER oper, tBTA_MSE_ACCESS_TYPE access,
                      const char* p_path);
void BTA_MseSetNotifRegRsp(UINT16 mas_session_id, UINT8 status);
void BTA_MseUpdateInboxRsp(UINT16 mas_session_id, UINT8 status);
void BTA_MseSendNotif(UINT8 mas_inst_id, tBTA_MA_NOTIF_TYPE notif_type,
                      const tBTA_MA_MSG_HANDLE handle, const char* p_folder,
                      const char* p_old_folder, tBTA_MA_MSG_TYPE msg_type,
                      const UINT8* p_excl_addr);
void BTA_MseMnAbort(UINT8 mas_inst_id);
