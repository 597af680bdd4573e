// Message access application: the framework's MSE subsystem on one side,
// the message access server module on the other; its session records are
// shared with the message-store call-outs.
#pragma once
#include <mutex>

#include "bta_mse_co.h"

// From the framework.
#define KSTIF_MSE_START 0x1193
#define KSTIF_MSE_STOP 0x1194
#define KSTIF_MSE_FOLDER_ENTRY_RSP 0x1195
#define KSTIF_MSE_MSG_LIST_INFO_RSP 0x1196
#define KSTIF_MSE_MSG_LIST_ENTRY_RSP 0x1197
#define KSTIF_MSE_GET_MSG_RSP 0x1198
#define KSTIF_MSE_PUSH_MSG_RSP 0x1199
#define KSTIF_MSE_SET_STATUS_RSP 0x119A
#define KSTIF_MSE_NOTIF_REG_RSP 0x119B
#define KSTIF_MSE_SEND_NOTIF 0x119C
#define KSTIF_MSE_ACCESS_RSP 0x119D
// To the framework.
#define KSTIF_MSE_STARTED_EVT 0x11FF
#define KSTIF_MSE_STOPPED_EVT 0x1200
#define KSTIF_MSE_SESSION_OPEN_EVT 0x1201
#define KSTIF_MSE_SESSION_CLOSE_EVT 0x1202
#define KSTIF_MSE_UPDATE_INBOX_EVT 0x1203
#define KSTIF_MSE_SET_FOLDER_EVT 0x1206
#define KSTIF_MSE_GET_FOLDER_ENTRY_EVT 0x1208
#define KSTIF_MSE_GET_MSG_LIST_INFO_EVT 0x1209
#define KSTIF_MSE_GET_MSG_LIST_ENTRY_EVT 0x120A
#define KSTIF_MSE_GET_MSG_EVT 0x120B
#define KSTIF_MSE_PUSH_MSG_EVT 0x120C
#define KSTIF_MSE_SET_STATUS_EVT 0x120D
#define KSTIF_MSE_NOTIF_REG_EVT 0x120E
#define KSTIF_MSE_ACCESS_EVT 0x120F

// Frame lengths.
#define KSTIF_MSE_START_LEN 563
#define KSTIF_MSE_STARTED_LEN 57
#define KSTIF_MSE_STOPPED_LEN 6
#define KSTIF_MSE_SESSION_OPEN_LEN 256
#define KSTIF_MSE_SESSION_CLOSE_LEN 8
#define KSTIF_MSE_FOLDER_ENTRY_RSP_LEN 544
#define KSTIF_MSE_MSG_LIST_INFO_RSP_LEN 27
#define KSTIF_MSE_MSG_LIST_ENTRY_RSP_LEN 1589
#define KSTIF_MSE_SEND_NOTIF_LEN 1038
#define KSTIF_MSE_GET_FOLDER_ENTRY_LEN 524
#define KSTIF_MSE_GET_MSG_LIST_INFO_LEN 1078
#define KSTIF_MSE_GET_MSG_LIST_ENTRY_LEN 521
#define KSTIF_MSE_GET_MSG_LEN 14
#define KSTIF_MSE_PUSH_MSG_LEN 1031
#define KSTIF_MSE_SET_STATUS_LEN 14
#define KSTIF_MSE_NOTIF_REG_LEN 5
#define KSTIF_MSE_SET_FOLDER_LEN 516
#define KSTIF_MSE_ACCESS_LEN 532
#define KSTIF_MSE_ACCESS_RSP_LEN 6

#define BTAPP_MSE_MAX_SESSIONS 10
#define BTAPP_MSE_MAX_INSTANCES 5
#define BTAPP_MSE_NAME_LEN 50
#define BTAPP_MSE_PATH_LEN 512
#define BTAPP_MSE_FILE_LEN 4096

// Instance states.
#define BTAPP_MSE_INST_FREE 0
#define BTAPP_MSE_INST_STARTING 1
#define BTAPP_MSE_INST_STARTED 2
#define BTAPP_MSE_INST_RESERVED 6

typedef struct {
  UINT32 state;
  UINT8 mse_instance_id;
  char service_name[BTAPP_MSE_NAME_LEN];
  char root_path[BTAPP_MSE_PATH_LEN];
  UINT8 supported_msg_types;
} tBTAPP_MSE_INSTANCE;

typedef struct {
  UINT32 in_use;
  UINT16 session_id;
  UINT8 mse_instance_id;
  BD_ADDR bd_addr;
  char dev_name[250];
  // folder-entry request
  tBTA_MSE_CO_FOLDER_ENTRY* p_folder_entry;
  const char* p_folder_path;
  UINT16 folder_entry_evt;
  // message-listing information request
  tBTA_MSE_CO_MSG_LIST_INFO* p_ml_info;
  UINT16 ml_info_evt;
  // message-listing entry request
  tBTA_MSE_CO_MSG_LIST_ENTRY* p_ml_entry;
  UINT16 ml_entry_evt;
  // get-message request
  tBTA_MSE_GET_MSG_PARAM get_param;
  UINT16 get_buf_size;
  UINT8* p_get_buf;
  UINT16 get_evt;
  tBTA_MA_OBJ_STREAM get_stream;
  char get_file[BTAPP_MSE_FILE_LEN];
  // push
  tBTA_MA_OBJ_STREAM push_stream;
  char push_file[BTAPP_MSE_FILE_LEN];
  tBTA_MSE_PUSH_MSG_PARAM push_param;
  UINT16 push_evt;
  UINT16 delete_evt;
  UINT16 status_evt;  // read-status change awaiting the framework
} tBTAPP_MSE_SESSION;

typedef struct {
  UINT32 enabled;
  tBTAPP_MSE_SESSION sessions[BTAPP_MSE_MAX_SESSIONS];
  tBTAPP_MSE_INSTANCE instances[BTAPP_MSE_MAX_INSTANCES];
  int kst_if_handle;
} tBTAPP_MSE_CB;
extern tBTAPP_MSE_CB btapp_mse_cb;
// Guards btapp_mse_cb: the framework's socket thread and the stack task both touch it.
extern std::recursive_mutex btapp_mse_lock;

void btapp_mse_init(void);
void btapp_mse_disable(void);
void kst_if_mse_ctrl_callback(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void btapp_mse_callback(tBTA_MSE_EVT event, tBTA_MSE* p_data);
// In-use records only: a closed session's record is never matched.
tBTAPP_MSE_SESSION* btapp_get_session_by_id(UINT16 session_id);
tBTAPP_MSE_SESSION* btapp_get_free_mse_session(void);
tBTAPP_MSE_INSTANCE* btapp_get_mse(UINT32 state, UINT32 new_state);
tBTAPP_MSE_INSTANCE* is_mse_registered(const char* p_name, UINT8 msg_types);
// 0 when the whole frame went to the framework.
int btapp_mse_send(UINT16 msg_id, const UINT8* p, UINT16 len);
// Reads up to the request's buffer size from the open get stream and calls
// the call-in; closes and deletes the file after the last part.
void btapp_mse_read_msg_part(tBTAPP_MSE_SESSION* s);
