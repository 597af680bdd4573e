// File transfer server: a peer browses, reads, writes and deletes files and
// folders below one root folder, each operation with the application's approval.
#pragma once
#include "bt_types.h"

typedef UINT8 tBTA_FT_OPER;
#define BTA_FT_OPER_GET_LIST 0
#define BTA_FT_OPER_PUT 1
#define BTA_FT_OPER_GET 2
#define BTA_FT_OPER_DEL_FILE 3
#define BTA_FT_OPER_DEL_DIR 4
#define BTA_FT_OPER_CHG_DIR 5
#define BTA_FT_OPER_MK_DIR 6
#define BTA_FT_OPER_COPY_ACT 7
#define BTA_FT_OPER_MOVE_ACT 8
#define BTA_FT_OPER_SET_PERM 9

typedef UINT8 tBTA_FT_ACCESS;
#define BTA_FT_ACCESS_ALLOW 0
#define BTA_FT_ACCESS_FORBID 1

typedef UINT8 tBTA_FTS_EVT;
#define BTA_FTS_ENABLE_EVT 0
#define BTA_FTS_OPEN_EVT 1
#define BTA_FTS_CLOSE_EVT 2
#define BTA_FTS_AUTH_EVT 3
#define BTA_FTS_ACCESS_EVT 4
#define BTA_FTS_PROGRESS_EVT 5
#define BTA_FTS_PUT_CMPL_EVT 6
#define BTA_FTS_GET_CMPL_EVT 7
#define BTA_FTS_DEL_CMPL_EVT 8
#define BTA_FTS_DISABLE_EVT 9
#define BTA_FTS_CHANNEL_MOVED_EVT 10
#define BTA_FTS_LINK_EVT 17

#define BTA_FTS_OK 0
#define BTA_FTS_FAIL 1

#define BTA_FTS_DEV_NAME_LEN 248
#define BTA_FTS_SERVICE_NAME_LEN 35
#define BTA_FTS_REALM_LEN 30
#define BTA_FTS_PASSWORD_LEN 16
#define BTA_FTS_USERID_LEN 30

typedef struct {
  UINT8* p_userid;
  UINT8 userid_len;
  BOOLEAN userid_required;
} tBTA_FTS_AUTH;

typedef struct {
  char* p_name;
  UINT32 size;
  char dev_name[BTA_FTS_DEV_NAME_LEN + 1];
  tBTA_FT_OPER oper;
  BD_ADDR bd_addr;
  char* p_dest_name;
  UINT8 perms[3];  // user, group, other
} tBTA_FTS_ACCESS;

typedef struct {
  UINT32 file_size;
  UINT16 bytes;
} tBTA_FTS_PROGRESS;

typedef struct {
  char* p_name;
  UINT8 status;
} tBTA_FTS_OBJECT;

typedef union {
  BD_ADDR bd_addr;
  tBTA_FTS_AUTH auth;
  tBTA_FTS_ACCESS access;
  tBTA_FTS_PROGRESS prog;
  tBTA_FTS_OBJECT obj;
  UINT8 link;
} tBTA_FTS;

typedef void(tBTA_FTS_CBACK)(tBTA_FTS_EVT event, tBTA_FTS* p_data);

void BTA_FtsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path,
                   BOOLEAN enable_authen, UINT8 realm_len, const UINT8* p_realm,
                   tBTA_FTS_CBACK* p_cback, UINT8 app_id);
void BTA_FtsDisable(void);
void BTA_FtsClose(void);
void BTA_FtsAuthRsp(const char* p_password, const char* p_userid);
void BTA_FtsAccessRsp(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char* p_name);
