// File transfer server: control block, internal events and messages.
#pragma once
#include "bta_fs_co_api.h"
#include "bta_fts_api.h"
#include "bta_sys_api.h"
#include "obx_api.h"

enum {
  BTA_FTS_API_DISABLE_EVT = BTA_ID_FTS << 8,
  BTA_FTS_API_AUTHRSP_EVT,
  BTA_FTS_API_ACCESSRSP_EVT,
  BTA_FTS_API_CLOSE_EVT,
  BTA_FTS_CI_WRITE_EVT,
  BTA_FTS_CI_READ_EVT,
  BTA_FTS_CI_OPEN_EVT,
  BTA_FTS_CI_DIRENTRY_EVT,
  BTA_FTS_OBX_CONN_EVT,
  BTA_FTS_OBX_DISC_EVT,
  BTA_FTS_OBX_ABORT_EVT,
  BTA_FTS_OBX_PASSWORD_EVT,
  BTA_FTS_OBX_CLOSE_EVT,
  BTA_FTS_OBX_PUT_EVT,
  BTA_FTS_OBX_GET_EVT,
  BTA_FTS_OBX_SETPATH_EVT,
  BTA_FTS_CI_SESSION_EVT,
  BTA_FTS_OBX_ACTION_EVT,
  BTA_FTS_APPL_TOUT_EVT,
  BTA_FTS_DISC_ERR_EVT,
  BTA_FTS_GASP_ERR_EVT,
  BTA_FTS_CLOSE_CMPL_EVT,
  BTA_FTS_DISABLE_CMPL_EVT,
  BTA_FTS_API_ENABLE_EVT,
  BTA_FTS_AMP_EVT,
  BTA_FTS_BREDR_EVT,
};
static_assert(BTA_FTS_CI_DIRENTRY_EVT == BTA_FS_CI_DIRENTRY_FTS, "listing call-in event");

enum { BTA_FTS_IDLE_ST = 0, BTA_FTS_LISTEN_ST, BTA_FTS_W4_AUTH_ST, BTA_FTS_CONN_ST, BTA_FTS_CLOSING_ST };

#define FTS_OP_NONE 0
#define FTS_OP_LISTING 1
#define FTS_OP_GET_FILE 2
#define FTS_OP_PUT_FILE 3
#define FTS_OP_RESUME 0x10
// Operations that answer through the open call-in without a file.
#define FTS_OP_ACTION 4

#define BTA_FTS_LINK_BUSY 0
#define BTA_FTS_LINK_IDLE 1
#define BTA_FTS_LINK_AMP 2

#define BTA_FTS_SERVICE_ID 7
#define BTA_FTS_MTU 8065
#define BTA_FTS_CRITERIA_AMP 5
#define BTA_FTS_CRITERIA_DEFAULT 0x80000005
// Room kept in a listing packet for the closing tag.
#define BTA_FTS_LIST_END_ROOM 17
// One escaped listing entry at most.
#define BTA_FTS_ENTRY_LEN 2048

typedef struct {
  UINT8 realm_charset;
  BOOLEAN userid_req;
  UINT32 nonce;
  UINT8 max_suspend;
  BOOLEAN over_l2cap;
  UINT8 srm;
} tBTA_FT_CFG;
extern const tBTA_FT_CFG bta_ft_cfg;

typedef struct {
  BT_HDR hdr;
  tBTA_FTS_CBACK* p_cback;
  char servicename[BTA_FTS_SERVICE_NAME_LEN + 1];
  char* p_root_path;  // copy at the end of the message
  UINT8 realm[BTA_FTS_REALM_LEN];
  UINT8 realm_len;
  UINT8 sec_mask;
  UINT8 app_id;
  BOOLEAN auth_enabled;
} tBTA_FTS_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  UINT8 password[BTA_FTS_PASSWORD_LEN];
  UINT8 p_len;
  UINT8 userid[BTA_FTS_USERID_LEN];
  UINT8 uid_len;
} tBTA_FTS_API_AUTHRSP;

typedef struct {
  BT_HDR hdr;
  char* p_name;  // copy at the end of the message, or none
  tBTA_FT_OPER oper;
  tBTA_FT_ACCESS flag;
} tBTA_FTS_API_ACCESSRSP;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM params;
  BT_HDR* p_pkt;
  tOBX_API_EVENT obx_event;
  UINT8 rsp_code;  // the answer of the error events
} tBTA_FTS_OBX_EVT;

typedef struct {
  tBTA_FTS_CBACK* p_cback;
  char* p_name;       // the peer's name of the current operation
  char* p_dest_name;  // destination of a copy or move
  char* p_path;       // full path of the current operation
  char* p_rootpath;
  char* p_workdir;
  BT_HDR* p_pkt;
  UINT8* p_start;
  UINT16 bytes;   // body bytes in the packet being built
  UINT16 room;    // body bytes left, or those of the current put
  BOOLEAN final;
  tBTA_FS_DIRENTRY dirent;
  BOOLEAN is_root;
  UINT32 sdp_handle;
  UINT32 file_length;
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT16 psm;
  UINT8 perms[3];
  UINT8 scn;
  UINT8 state;
  UINT8 obx_oper;
  UINT8 app_id;
  BOOLEAN auth_enabled;
  BOOLEAN cout_active;
  tBTA_FT_OPER acc_active;  // 0xFF: none awaited
  BOOLEAN suspending;
  UINT8 ssn;
  BOOLEAN disabling;
  UINT8 pm_state;
  // Listing text that did not fit into the last packet.
  char entry[BTA_FTS_ENTRY_LEN];
  UINT16 entry_len;
  UINT16 entry_off;
  // The put is written to a temporary name and renamed when complete.
  char* p_tmp;
} tBTA_FTS_CB;
extern tBTA_FTS_CB bta_fts_cb;

#define BTA_FTS_NO_ACCESS 0xFF

BOOLEAN bta_fts_hdl_event(BT_HDR* p_msg);
void bta_fts_sm_execute(BT_HDR* p_msg);
void bta_fts_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                       BT_HDR* p_pkt);

// Actions.
void bta_fts_enable(const tBTA_FTS_API_ENABLE* p);
void bta_fts_api_disable(BT_HDR* p);
void bta_fts_api_authrsp(const tBTA_FTS_API_AUTHRSP* p);
void bta_fts_api_accessrsp(const tBTA_FTS_API_ACCESSRSP* p);
void bta_fts_api_close(void);
void bta_fts_ci_write(const BT_HDR* p);
void bta_fts_ci_read(const BT_HDR* p);
void bta_fts_ci_open(const BT_HDR* p);
void bta_fts_ci_direntry(const BT_HDR* p);
void bta_fts_ci_resume(const BT_HDR* p);
void bta_fts_obx_connect(tBTA_FTS_OBX_EVT* p);
void bta_fts_session_req(tBTA_FTS_OBX_EVT* p);
void bta_fts_conn_err_rsp(tBTA_FTS_OBX_EVT* p);
void bta_fts_obx_disc(tBTA_FTS_OBX_EVT* p);
void bta_fts_obx_abort(tBTA_FTS_OBX_EVT* p);
void bta_fts_obx_password(tBTA_FTS_OBX_EVT* p);
void bta_fts_obx_close(tBTA_FTS_OBX_EVT* p);
void bta_fts_obx_put(tBTA_FTS_OBX_EVT* p);
void bta_fts_obx_get(tBTA_FTS_OBX_EVT* p);
void bta_fts_obx_setpath(tBTA_FTS_OBX_EVT* p);
void bta_fts_obx_action(tBTA_FTS_OBX_EVT* p);
void bta_fts_appl_tout(void);
void bta_fts_disc_err_rsp(tBTA_FTS_OBX_EVT* p);
void bta_fts_gasp_err_rsp(tBTA_FTS_OBX_EVT* p);
void bta_fts_close_complete(const BT_HDR* p);
void bta_fts_disable_cmpl(void);

// Helpers shared by the actions.
void bta_fts_clean_getput(BOOLEAN is_aborted);
void bta_fts_clean_list(void);
void bta_fts_getdirlist(const char* p_name);
void bta_fts_proc_get_file(const char* p_name);
void bta_fts_get_file_rsp(UINT8 rsp_code, UINT16 num_read);
void bta_fts_put_file_rsp(UINT8 rsp_code);
void bta_fts_end_of_list(UINT8 rsp_code);
void bta_fts_req_app_access(tBTA_FT_OPER oper, BT_HDR* p_pkt);
void bta_fts_delete(BOOLEAN is_dir);
void bta_fts_chdir(BOOLEAN backup);
void bta_fts_mkdir(void);
void bta_fts_disable_cleanup(void);
// XML text of a name with the five special characters escaped; false when
// it does not fit into out_len.
BOOLEAN bta_fts_xml_escape(const char* p_in, char* p_out, UINT16 out_len);
