// The message store's side of the message access server: the records the
// module hands over, the call-outs it makes in the stack task, and the
// call-ins through which the store answers (from any thread).
#pragma once
#include "bta_mse_api.h"

typedef struct {
  UINT8 attachment;
  tBTA_MA_MSG_HANDLE handle;
  tBTA_MA_CHARSET charset;
  UINT8 fraction_request;  // 0 first, 1 next, 2 none
} tBTA_MSE_GET_MSG_PARAM;

typedef struct {
  char* p_folder;
  UINT8 transparent;
  UINT8 retry;
  tBTA_MA_CHARSET charset;
} tBTA_MSE_PUSH_MSG_PARAM;

#define BTA_MSE_PERIOD_LEN 15
#define BTA_MSE_FILTER_TEXT_LEN 255

typedef struct {
  UINT32 parameter_mask;
  UINT16 max_list_cnt;
  UINT16 list_start_offset;
  UINT8 subject_length;
  UINT8 msg_mask;
  char period_begin[BTA_MSE_PERIOD_LEN + 1];
  char period_end[BTA_MSE_PERIOD_LEN + 1];
  UINT8 read_status;
  char recipient[BTA_MSE_FILTER_TEXT_LEN + 1];
  char originator[BTA_MSE_FILTER_TEXT_LEN + 1];
  UINT8 pri_status;
} tBTA_MSE_MSG_LIST_FILTER_PARAM;

#define BTA_MSE_MSE_TIME_LEN 17
typedef struct {
  UINT16 msg_list_size;
  UINT8 mse_time_len;
  char mse_time[BTA_MSE_MSE_TIME_LEN];
  UINT8 new_msg;
} tBTA_MSE_CO_MSG_LIST_INFO;

#define BTA_MSE_ML_TEXT_LEN 256
#define BTA_MSE_ML_DATETIME_LEN 21
typedef struct {
  UINT32 refdata;
  UINT32 parameter_mask;
  UINT32 org_msg_size;
  UINT32 attachment_size;
  UINT8 text;
  UINT8 high_priority;
  UINT8 read;
  UINT8 sent;
  UINT8 is_protected;
  tBTA_MA_MSG_HANDLE msg_handle;
  tBTA_MA_MSG_TYPE type;
  tBTA_MA_RCV_STATUS reception_status;
  char subject[BTA_MSE_ML_TEXT_LEN];
  char date_time[BTA_MSE_ML_DATETIME_LEN];
  char sender_name[BTA_MSE_ML_TEXT_LEN];
  char sender_addressing[BTA_MSE_ML_TEXT_LEN];
  char recipient_name[BTA_MSE_ML_TEXT_LEN];
  char recipient_addressing[BTA_MSE_ML_TEXT_LEN];
  char replyto_addressing[BTA_MSE_ML_TEXT_LEN];
} tBTA_MSE_CO_MSG_LIST_ENTRY;

#define BTA_MSE_A_RDONLY 0x01
#define BTA_MSE_A_DIR 0x02
typedef struct {
  UINT32 refdata;
  UINT32 filesize;
  char* p_name;  // storage of max_name_len bytes right after the record
  char crtime[17];
  UINT8 mode;
} tBTA_MSE_CO_FOLDER_ENTRY;

// Mask bits of a message-listing entry.
#define BTA_MSE_ML_MASK_SUBJECT 0x0001
#define BTA_MSE_ML_MASK_DATETIME 0x0002
#define BTA_MSE_ML_MASK_SENDER_NAME 0x0004
#define BTA_MSE_ML_MASK_SENDER_ADDRESSING 0x0008
#define BTA_MSE_ML_MASK_RECIPIENT_NAME 0x0010
#define BTA_MSE_ML_MASK_RECIPIENT_ADDRESSING 0x0020
#define BTA_MSE_ML_MASK_TYPE 0x0040
#define BTA_MSE_ML_MASK_SIZE 0x0080
#define BTA_MSE_ML_MASK_RECEPTION_STATUS 0x0100
#define BTA_MSE_ML_MASK_TEXT 0x0200
#define BTA_MSE_ML_MASK_ATTACHMENT_SIZE 0x0400
#define BTA_MSE_ML_MASK_PRIORITY 0x0800
#define BTA_MSE_ML_MASK_READ 0x1000
#define BTA_MSE_ML_MASK_SENT 0x2000
#define BTA_MSE_ML_MASK_PROTECTED 0x4000
#define BTA_MSE_ML_MASK_REPLYTO_ADDRESSING 0x8000

// ---- Call-outs (the message store implements them) ----
void bta_mse_co_set_folder(UINT16 mas_session_id, const char* p_path, UINT8 app_id);
void bta_mse_co_get_folder_entry(UINT16 mas_session_id, const char* p_path, BOOLEAN first_item,
                                 tBTA_MSE_CO_FOLDER_ENTRY* p_entry, UINT16 evt, UINT8 app_id);
void bta_mse_co_get_msg_list_info(UINT16 mas_session_id, const char* p_name,
                                  const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                                  tBTA_MSE_CO_MSG_LIST_INFO* p_info, UINT16 evt, UINT8 app_id);
void bta_mse_co_get_msg_list_entry(UINT16 mas_session_id, const char* p_name,
                                   const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                                   BOOLEAN first_item, tBTA_MSE_CO_MSG_LIST_ENTRY* p_entry,
                                   UINT16 evt, UINT8 app_id);
void bta_mse_co_get_msg(UINT16 mas_session_id, const tBTA_MSE_GET_MSG_PARAM* p_param,
                        BOOLEAN first_get, UINT16 buf_size, UINT8* p_buf, UINT16 evt, UINT8 app_id);
void bta_mse_co_push_msg(UINT16 mas_session_id, const tBTA_MSE_PUSH_MSG_PARAM* p_param, UINT16 len,
                         const UINT8* p_data, BOOLEAN first, BOOLEAN final, UINT16 evt,
                         UINT8 app_id);
// The answer comes back through bta_mse_ci_set_msg_delete_status with evt,
// once the framework has acted on the change.
void bta_mse_co_set_msg_read_status(UINT16 mas_session_id, const tBTA_MA_MSG_HANDLE handle,
                                    UINT8 status, UINT16 evt, UINT8 app_id);
void bta_mse_co_set_msg_delete_status(UINT16 mas_session_id, const tBTA_MA_MSG_HANDLE handle,
                                      UINT8 status, UINT16 evt, UINT8 app_id);
void bta_mse_co_update_inbox(UINT16 mas_session_id, UINT8 app_id);

// ---- Call-ins ----
void bta_mse_ci_get_folder_entry(UINT16 mas_session_id, tBTA_MSE_STATUS status, UINT16 evt);
void bta_mse_ci_get_msg_list_info(UINT16 mas_session_id, tBTA_MSE_STATUS status, UINT16 evt);
void bta_mse_ci_get_msg_list_entry(UINT16 mas_session_id, tBTA_MSE_STATUS status, UINT16 evt);
void bta_mse_ci_get_msg(UINT16 mas_session_id, tBTA_MSE_STATUS status, UINT16 filled_buff_size,
                        BOOLEAN multi_pkt_status, UINT8 frac_deliver, UINT16 evt);
void bta_mse_ci_push_msg(UINT16 mas_session_id, tBTA_MSE_STATUS status, BOOLEAN last_packet,
                         const tBTA_MA_MSG_HANDLE handle, UINT16 evt);
void bta_mse_ci_set_msg_delete_status(UINT16 mas_session_id, tBTA_MSE_STATUS status, UINT16 evt);
