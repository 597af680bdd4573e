// File transfer client: browses, reads and writes a peer's file transfer
// server, or pulls from its phonebook server or pushes to its object push server.
#pragma once
#include "bt_types.h"

#define BTA_FTC_FTP_SERVICE_MASK 0x00000100
#define BTA_FTC_PBAP_SERVICE_MASK 0x00400000
#define BTA_FTC_OPP_SERVICE_MASK 0x00000080
#define BTA_FTC_BIP_SERVICE_MASK 0x00002000

typedef UINT8 tBTA_FTC_STATUS;
#define BTA_FTC_OK 0
#define BTA_FTC_FAIL 1
#define BTA_FTC_NO_PERMISSION 2
#define BTA_FTC_NOT_FOUND 3
#define BTA_FTC_FULL 4
#define BTA_FTC_BUSY 5
#define BTA_FTC_ABORTED 6
#define BTA_FTC_SERVICE_UNAVL 7
#define BTA_FTC_OBX_NOMEM 9

typedef UINT8 tBTA_FTC_EVT;
#define BTA_FTC_ENABLE_EVT 0
#define BTA_FTC_OPEN_EVT 1
#define BTA_FTC_CLOSE_EVT 2
#define BTA_FTC_AUTH_EVT 3
#define BTA_FTC_LIST_EVT 4
#define BTA_FTC_PROGRESS_EVT 5
#define BTA_FTC_PUTFILE_EVT 6
#define BTA_FTC_GETFILE_EVT 7
#define BTA_FTC_BI_CAPS_EVT 8
#define BTA_FTC_THUMBNAIL_EVT 9
#define BTA_FTC_CHDIR_EVT 10
#define BTA_FTC_MKDIR_EVT 11
#define BTA_FTC_REMOVE_EVT 12
#define BTA_FTC_PHONEBOOK_EVT 13
#define BTA_FTC_COPY_EVT 14
#define BTA_FTC_MOVE_EVT 15
#define BTA_FTC_PERMISSION_EVT 16
#define BTA_FTC_LINK_EVT 17

#define BTA_FTC_LINK_BREDR 11
#define BTA_FTC_LINK_AMP 12

// Kind of a phonebook get.
#define BTA_FTC_GET_CARD 1
#define BTA_FTC_GET_PB 2

#define BTA_FTC_ACT_COPY 0
#define BTA_FTC_ACT_MOVE 1
#define BTA_FTC_ACT_PERMISSION 2

#define BTA_FTC_SEARCH_VALUE_LEN 64

// Phonebook parameters of a get or a listing (ignored on other servers).
typedef struct {
  UINT32 filter;       // 0: none
  UINT8 format;        // 2 or more: none
  UINT8 order;         // 3 or more: none
  UINT8 attribute;     // 3 or more: none
  UINT16 max_count;    // 65535: none on a listing
  UINT16 start_offset; // 0: none
  char value[BTA_FTC_SEARCH_VALUE_LEN + 1];  // empty: none
} tBTA_FTC_PB_PARAM;

typedef struct {
  UINT8* data;
  UINT16 len;
  BOOLEAN final;
  tBTA_FTC_STATUS status;
} tBTA_FTC_LIST;

typedef struct {
  UINT32 obj_size;  // 0xFFFFFFFF unknown
  UINT16 bytes;
} tBTA_FTC_PROGRESS;

typedef struct {
  UINT8 service;  // 8 file transfer, 22 phonebook, 7 object push, 13 imaging
  UINT16 version;
} tBTA_FTC_OPEN;

typedef struct {
  UINT16 pb_size;
  UINT8 new_missed;
} tBTA_FTC_PB;

typedef union {
  tBTA_FTC_STATUS status;
  tBTA_FTC_LIST list;
  tBTA_FTC_PROGRESS prog;
  tBTA_FTC_OPEN open;
  tBTA_FTC_PB pb;
  UINT8 link;
} tBTA_FTC;

typedef void(tBTA_FTC_CBACK)(tBTA_FTC_EVT event, tBTA_FTC* p_data);

void BTA_FtcEnable(tBTA_FTC_CBACK* p_cback, UINT8 app_id);
void BTA_FtcDisable(void);
void BTA_FtcOpen(const BD_ADDR bd_addr, UINT32 services, UINT8 sec_mask, UINT8 srm);
void BTA_FtcClose(BOOLEAN suspend);
void BTA_FtcPutFile(const char* p_local);
void BTA_FtcGetFile(const char* p_remote, const char* p_local, const tBTA_FTC_PB_PARAM* p_param,
                    UINT8 kind);
void BTA_FtcListDir(const char* p_name, const tBTA_FTC_PB_PARAM* p_param);
void BTA_FtcChDir(const char* p_name, BOOLEAN up);
void BTA_FtcMkDir(const char* p_name);
void BTA_FtcRemove(const char* p_name);
void BTA_FtcAuthRsp(const char* p_password, const char* p_userid);
void BTA_FtcAbort(void);
void BTA_FtcAction(UINT8 action, const char* p_src, const char* p_dest, const UINT8 perms[3]);
void BTA_FtcSetSwitchMode(UINT8 mode);
