// Phonebook access server: the objects it serves, its public operations and
// the events it gives its application.
#pragma once
#include "bt_types.h"

typedef UINT8 tBTA_PBS_OBJ_TYPE;
#define BTA_PBS_OBJ_NONE 0
#define BTA_PBS_OBJ_PB 1
#define BTA_PBS_OBJ_ICH 2
#define BTA_PBS_OBJ_OCH 3
#define BTA_PBS_OBJ_MCH 4
#define BTA_PBS_OBJ_CCH 5

typedef UINT8 tBTA_PBS_OPER;
#define BTA_PBS_OPER_NONE 0
#define BTA_PBS_OPER_PULL_PB 1
#define BTA_PBS_OPER_SET_PB 2
#define BTA_PBS_OPER_PULL_VCARD_LIST 3
#define BTA_PBS_OPER_PULL_VCARD_ENTRY 4
extern const char* const op_str[5];

typedef UINT8 tBTA_PBS_ACCESS_TYPE;
#define BTA_PBS_ACCESS_ALLOW 0
#define BTA_PBS_ACCESS_FORBID 1

#define BTA_PBS_FORMAT_21 0
#define BTA_PBS_FORMAT_30 1

typedef struct {
  UINT32 filter;
  UINT8 format;
  UINT16 max_count;
  UINT16 start_offset;
} tBTA_PBS_PULL_PARAMS;

#define BTA_PBS_MAX_SEARCH_VALUE_LEN 64
typedef struct {
  UINT8 order;      // 0 indexed, 1 alphabetical, 2 phonetic
  UINT8 attribute;  // 0 name, 1 number, 2 sound
  UINT8 p_value[BTA_PBS_MAX_SEARCH_VALUE_LEN];
  UINT16 value_len;
  UINT16 max_count;
  UINT16 start_offset;
} tBTA_PBS_VCARDLIST_PARAMS;

#define BTA_PBS_HANDLE_LEN 64
#define BTA_PBS_NAME_LEN 128
typedef struct {
  char handle[BTA_PBS_HANDLE_LEN];  // empty: leave the entry out
  char name[BTA_PBS_NAME_LEN];
} tBTA_PBS_VLIST_ENTRY;

// Application events.
typedef UINT8 tBTA_PBS_EVT;
#define BTA_PBS_ENABLE_EVT 0
#define BTA_PBS_OPEN_EVT 1
#define BTA_PBS_CLOSE_EVT 2
#define BTA_PBS_AUTH_EVT 3
#define BTA_PBS_ACCESS_EVT 4
#define BTA_PBS_OPER_CMPL_EVT 5

#define BTA_PBS_DEV_NAME_LEN 248
typedef struct {
  char dev_name[BTA_PBS_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
} tBTA_PBS_OPEN;

typedef struct {
  UINT8* p_userid;
  UINT8 userid_len;
  BOOLEAN userid_required;
} tBTA_PBS_AUTH;

typedef struct {
  char* p_name;
  char dev_name[BTA_PBS_DEV_NAME_LEN + 1];
  tBTA_PBS_OPER oper;
  BD_ADDR bd_addr;
} tBTA_PBS_ACCESS;

typedef struct {
  char* p_name;
  tBTA_PBS_OPER operation;
  UINT8 failed;
} tBTA_PBS_OBJECT;

typedef union {
  tBTA_PBS_OPEN open;
  tBTA_PBS_AUTH auth;
  tBTA_PBS_ACCESS access;
  tBTA_PBS_OBJECT obj;
} tBTA_PBS;

typedef void(tBTA_PBS_CBACK)(tBTA_PBS_EVT event, tBTA_PBS* p_data);

// Configuration: realm charset, user-id option, a byte not read, supported
// repositories (bit 0 the phone, bit 1 the SIM card).
typedef struct {
  UINT8 realm_charset;
  UINT8 userid_req;
  UINT8 reserved;
  UINT8 supported_repositories;
} tBTA_PBS_CFG;
extern const tBTA_PBS_CFG* p_bta_pbs_cfg;
#define BTA_PBS_REPOSIT_LOCAL 0x01
#define BTA_PBS_REPOSIT_SIM 0x02

#define BTA_PBS_SERVICE_NAME_LEN 35
#define BTA_PBS_MAX_REALM_LEN 30
#define BTA_PBS_MAX_AUTH_KEY_SIZE 16
#define BTA_PBS_MAX_AUTH_USER_SIZE 30

void BTA_PbsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path,
                   BOOLEAN enable_authen, UINT8 realm_len, const UINT8* p_realm,
                   tBTA_PBS_CBACK* p_cback, UINT8 app_id);
void BTA_PbsDisable(void);
void BTA_PbsAuthRsp(const char* p_password, const char* p_userid);
void BTA_PbsAccessRsp(tBTA_PBS_OPER oper, tBTA_PBS_ACCESS_TYPE access, const char* p_name);
void BTA_PbsClose(void);
