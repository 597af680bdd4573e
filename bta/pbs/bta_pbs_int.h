// Phonebook access server: control block, internal events and messages.
#pragma once
#include "bta_pbs_co_api.h"
#include "bta_sys_api.h"
#include "obx_api.h"

enum {
  BTA_PBS_API_DISABLE_EVT = BTA_ID_PBS << 8,
  BTA_PBS_API_AUTHRSP_EVT,
  BTA_PBS_API_ACCESSRSP_EVT,
  BTA_PBS_API_CLOSE_EVT,
  BTA_PBS_CI_READ_EVT,
  BTA_PBS_CI_OPEN_EVT,
  BTA_PBS_CI_VLIST_EVT,
  BTA_PBS_OBX_CONN_EVT,
  BTA_PBS_OBX_DISC_EVT,
  BTA_PBS_OBX_ABORT_EVT,
  BTA_PBS_OBX_PASSWORD_EVT,
  BTA_PBS_OBX_CLOSE_EVT,
  BTA_PBS_OBX_GET_EVT,
  BTA_PBS_OBX_SETPATH_EVT,
  BTA_PBS_APPL_TOUT_EVT,
  BTA_PBS_DISC_ERR_EVT,
  BTA_PBS_GASP_ERR_EVT,
  BTA_PBS_CLOSE_CMPL_EVT,
  BTA_PBS_API_ENABLE_EVT,
};
static_assert(BTA_PBS_CI_OPEN_EVT == 0x1805 && BTA_PBS_API_ENABLE_EVT == 0x1812, "event codes");

enum {
  BTA_PBS_IDLE_ST = 0,
  BTA_PBS_LISTEN_ST,
  BTA_PBS_W4_AUTH_ST,
  BTA_PBS_CONN_ST,
  BTA_PBS_CLOSING_ST
};

#define BTA_PBS_SERVICE_ID 41
#define BTA_PBS_MTU 8065
#define BTA_PBS_PKT_SIZE 8106
#define BTA_PBS_MAX_PATH 294
#define BTA_PBS_MAX_NAME 256

// Application parameter tags.
#define BTA_PBS_TAG_ORDER 1
#define BTA_PBS_TAG_SEARCH_VALUE 2
#define BTA_PBS_TAG_SEARCH_ATTRIBUTE 3
#define BTA_PBS_TAG_MAX_LIST_COUNT 4
#define BTA_PBS_TAG_LIST_START_OFFSET 5
#define BTA_PBS_TAG_FILTER 6
#define BTA_PBS_TAG_FORMAT 7
#define BTA_PBS_TAG_PB_SIZE 8
#define BTA_PBS_TAG_NEW_MISSED_CALLS 9

typedef struct {
  BT_HDR hdr;
  UINT8 sec_mask;
  char servname[BTA_PBS_SERVICE_NAME_LEN + 1];
  char root_path[BTA_PBS_MAX_PATH + 1];
  BOOLEAN auth_enabled;
  UINT8 realm_len;
  UINT8 realm[BTA_PBS_MAX_REALM_LEN];
  tBTA_PBS_CBACK* p_cback;
  UINT8 app_id;
} tBTA_PBS_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  UINT8 key_len;
  UINT8 key[BTA_PBS_MAX_AUTH_KEY_SIZE];
  UINT8 userid_len;
  UINT8 userid[BTA_PBS_MAX_AUTH_USER_SIZE];
} tBTA_PBS_API_AUTHRSP;

typedef struct {
  BT_HDR hdr;
  tBTA_PBS_OPER oper;
  tBTA_PBS_ACCESS_TYPE access;
  char name[BTA_PBS_MAX_PATH + BTA_PBS_MAX_NAME + 2];
} tBTA_PBS_API_ACCESSRSP;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM params;
  BT_HDR* p_pkt;
  tOBX_API_EVENT obx_event;
} tBTA_PBS_OBX_EVT;

typedef struct {
  BT_HDR hdr;
  INT32 fd;
  UINT32 file_size;
  UINT16 status;
} tBTA_PBS_CI_OPEN_EVT;

typedef struct {
  BT_HDR hdr;
  INT32 fd;
  UINT16 num_read;
  UINT16 status;
  UINT8 final;
} tBTA_PBS_CI_READ_EVT;

typedef struct {
  BT_HDR hdr;
  UINT16 status;
  UINT8 final;
} tBTA_PBS_CI_VLIST_EVT;

typedef struct {
  tBTA_PBS_CBACK* p_cback;
  char* p_name;
  char* p_path;
  char* p_rootpath;  // root path, then the current folder
  char* p_workdir;
  UINT8* p_size_pos;  // PhonebookSize value of a count-only listing
  BT_HDR* p_pkt;
  // Buffers the database task may still use after a disable: freed when its call-in arrives.
  BT_HDR* p_pending_pkt;
  char* p_pending_path;
  UINT8* p_start;
  UINT16 bytes;
  UINT16 room;
  BOOLEAN last_entry;  // the listing's last entry waits for the next packet
  tBTA_PBS_PULL_PARAMS pull;
  tBTA_PBS_VCARDLIST_PARAMS vlist;
  tBTA_PBS_VLIST_ENTRY entry;
  UINT32 sdp_handle;
  UINT32 obj_size;
  INT32 obj_handle;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT16 num_entries;
  UINT8 scn;
  UINT8 state;
  tBTA_PBS_OPER obx_oper;
  UINT8 app_id;
  BOOLEAN auth_enabled;
  BOOLEAN cout_active;
  BOOLEAN aborting;
  BOOLEAN count_only;
  tBTA_PBS_OPER acc_active;
  tBTA_PBS_OBJ_TYPE obj_type;
  UINT8 realm[BTA_PBS_MAX_REALM_LEN];
  UINT8 realm_len;
} tBTA_PBS_CB;
extern tBTA_PBS_CB bta_pbs_cb;

BOOLEAN bta_pbs_hdl_event(BT_HDR* p_msg);
void bta_pbs_sm_execute(BT_HDR* p_msg);
void bta_pbs_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                       BT_HDR* p_pkt);

// Actions.
void bta_pbs_api_enable(const tBTA_PBS_API_ENABLE* p);
void bta_pbs_api_disable(BT_HDR* p);
void bta_pbs_api_authrsp(BT_HDR* p);
void bta_pbs_api_accessrsp(BT_HDR* p);
void bta_pbs_api_close(BT_HDR* p);
void bta_pbs_ci_read_act(BT_HDR* p);
void bta_pbs_ci_open_act(BT_HDR* p);
void bta_pbs_ci_vlist_act(BT_HDR* p);
void bta_pbs_obx_connect(BT_HDR* p);
void bta_pbs_obx_disc(BT_HDR* p);
void bta_pbs_obx_close(BT_HDR* p);
void bta_pbs_obx_abort(BT_HDR* p);
void bta_pbs_obx_password(BT_HDR* p);
void bta_pbs_obx_get(BT_HDR* p);
void bta_pbs_obx_setpath(BT_HDR* p);
void bta_pbs_appl_tout(BT_HDR* p);
void bta_pbs_conn_err_rsp(BT_HDR* p);
void bta_pbs_disc_err_rsp(BT_HDR* p);
void bta_pbs_gasp_err_rsp(BT_HDR* p);
void bta_pbs_close_complete(BT_HDR* p);
void bta_pbs_clean_getput(BOOLEAN is_aborted);

// The listing line of one entry, XML escapes in the name; 0 when it does not fit.
UINT16 bta_pbs_fmt_list_entry(char* p_out, UINT16 room, const char* p_handle, const char* p_name);
