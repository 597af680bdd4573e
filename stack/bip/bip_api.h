// Basic imaging over OBEX: initiator (IP), referenced-objects server (IS),
// responder (RP) and the responder's referenced-objects client (RS).
#pragma once
#include "bt_types.h"
#include "gki_api.h"

void BIP_Init(void);
void bip_proc_btu_event(BT_HDR* p_msg);
UINT8 BIP_SetTraceLevel(UINT8 new_level);
extern UINT8 bip_trace_level;

// Imaging XML objects: the records the layer and its applications hold them
// in. Text fields are NUL-terminated; the numbers are the characters kept.
#define BIP_IMG_HDL_LEN 7
typedef char tBIP_IMG_HDL[BIP_IMG_HDL_LEN + 1];

#define BIP_ENCODING_LEN 9
#define BIP_CTYPE_LEN 20
#define BIP_CHARSET_LEN 10
#define BIP_NAME_LEN 200
#define BIP_TIME_LEN 16
#define BIP_FNAME_LEN 20

#define BIP_TRANS_NONE 0
#define BIP_TRANS_STRETCH 1
#define BIP_TRANS_FILL 2
#define BIP_TRANS_CROP 3

typedef struct {
  UINT32 size;
  UINT16 w, h, w2, h2;  // a range when w2 or h2 is set
  char encoding[BIP_ENCODING_LEN + 1];
  UINT8 transformation;
} tBIP_IMAGE_DESC;

typedef struct {
  char content_type[BIP_CTYPE_LEN + 1];
  char charset[BIP_CHARSET_LEN + 1];
} tBIP_ATT_FORMAT;

typedef struct {
  UINT32 size;
  char content_type[BIP_CTYPE_LEN + 1];
  char charset[BIP_CHARSET_LEN + 1];
  char name[BIP_NAME_LEN + 1];
  char created[BIP_TIME_LEN + 1];
  char modified[BIP_TIME_LEN + 1];
} tBIP_ATTACHMENT;

#define BIP_ATT_CREATED 0x02
#define BIP_ATT_CTYPE 0x10
#define BIP_ATT_CHARSET 0x20
#define BIP_ATT_NAME 0x40
typedef struct {
  UINT32 size;
  UINT8 present;
  char content_type[BIP_CTYPE_LEN + 1];
  char charset[BIP_CHARSET_LEN + 1];
  char name[BIP_NAME_LEN + 1];
  char created[BIP_TIME_LEN + 1];
} tBIP_ATT_DESC;

#define BIP_FLT_CREATED 0x02
#define BIP_FLT_MODIFIED 0x04
#define BIP_FLT_ENCODING 0x10
#define BIP_FLT_PIXEL 0x20
typedef struct {
  UINT16 w, h, w2, h2;
  UINT8 present;
  char created_start[BIP_TIME_LEN + 1];
  char created_end[BIP_TIME_LEN + 1];
  char modified_start[BIP_TIME_LEN + 1];
  char modified_end[BIP_TIME_LEN + 1];
  char encoding[BIP_ENCODING_LEN + 1];
} tBIP_FILTER;

typedef struct {
  tBIP_IMG_HDL handle;
  char created[BIP_TIME_LEN + 1];
  char modified[BIP_TIME_LEN + 1];
} tBIP_LIST_ENTRY;

typedef struct {
  UINT8 num_entries;
  tBIP_LIST_ENTRY* p_entries;
} tBIP_IMG_LIST;

#define BIP_CAPS_PREF 0x01
#define BIP_CAPS_FILTER 0x02
#define BIP_CAPS_DPOF 0x04
typedef struct {
  tBIP_IMAGE_DESC preferred;
  tBIP_IMAGE_DESC* p_img_fmts;
  tBIP_ATT_FORMAT* p_att_fmts;
  UINT8 flt_created, flt_modified, flt_encoding, flt_pixel;
  UINT8 present;
  UINT8 num_img_fmts;
  UINT8 num_att_fmts;
  UINT8 standard_print, index_print, multiple_image_print, specific_size_print;
  UINT8 number_sets;
  UINT8 character_stamp, trimming;
} tBIP_IMG_CAPS;

typedef struct {
  tBIP_IMAGE_DESC native;
  tBIP_IMAGE_DESC* p_variants;
  tBIP_ATTACHMENT* p_attachments;
  tBIP_IMG_HDL handle;
  char friendly_name[BIP_FNAME_LEN + 1];
  UINT8 num_variants;
  UINT8 num_attachments;
} tBIP_IMG_PROPS;

static_assert(sizeof(tBIP_IMAGE_DESC) == 24, "image-format entries are 24 bytes");
static_assert(sizeof(tBIP_ATT_FORMAT) == 32, "attachment-format entries are 32 bytes");
static_assert(sizeof(tBIP_LIST_ENTRY) == 42, "listing entries are 42 bytes");
static_assert(sizeof(tBIP_ATTACHMENT) == 272, "attachment entries are 272 bytes");

// ---- Roles, status, operations ----
typedef UINT8 tBIP_HANDLE;
#define BIP_HANDLE_IP 4
#define BIP_HANDLE_IS 5
#define BIP_HANDLE_RS 6
#define BIP_HANDLE_RP 7

typedef UINT8 tBIP_STATUS;
#define BIP_SUCCESS 0
#define BIP_FAIL 1
#define BIP_ALREADY 2
#define BIP_NO_RESOURCES 3
#define BIP_BAD_PARAM 4
#define BIP_FAIL_RSP 5
#define BIP_WRONG_ROLE 6
#define BIP_NOT_ALLOWED 6

typedef UINT8 tBIP_OP;
#define BIP_OP_NONE 0
#define BIP_OP_GET_CAPS 1
#define BIP_OP_GET_LIST 2
#define BIP_OP_GET_PROPS 3
#define BIP_OP_GET_IMAGE 4
#define BIP_OP_GET_THUMB 5
#define BIP_OP_GET_ATTACH 6
#define BIP_OP_GET_PARTIAL 7
#define BIP_OP_GET_MONITOR 8
#define BIP_OP_GET_STATUS 9
#define BIP_OP_PUT_IMAGE 0x80
#define BIP_OP_PUT_THUMB 0x81
#define BIP_OP_PUT_ATTACH 0x82
#define BIP_OP_REMOTE_DISP 0x83
#define BIP_OP_DELETE 0x84
#define BIP_OP_START_PRINT 0x85
#define BIP_OP_START_ARCHIVE 0x86
#define BIP_OP_PUT_NAME 0x87
#define BIP_OP_ABORT_PENDING 0x88

// Service indexes (bip_target_servers + 1).
#define BIP_SVC_PUSH 1
#define BIP_SVC_PULL 2
#define BIP_SVC_PRINT 3
#define BIP_SVC_ARCHIVE 4
#define BIP_SVC_CAMERA 5
#define BIP_SVC_DISPLAY 6
#define BIP_SVC_REF_OBJ 7
#define BIP_SVC_ARCH_OBJ 8
#define BIP_NUM_SERVICES 8

// Supported functions.
#define BIP_FN_GET_CAPS 0x1
#define BIP_FN_PUT_IMAGE 0x2
#define BIP_FN_PUT_ATTACH 0x4
#define BIP_FN_PUT_THUMB 0x8
#define BIP_FN_REMOTE_DISP 0x10
#define BIP_FN_GET_LIST 0x20
#define BIP_FN_GET_PROPS 0x40
#define BIP_FN_GET_IMAGE 0x80
#define BIP_FN_GET_THUMB 0x100
#define BIP_FN_GET_ATTACH 0x200
#define BIP_FN_DELETE 0x400
#define BIP_FN_START_PRINT 0x800
#define BIP_FN_GET_PARTIAL 0x1000
#define BIP_FN_START_ARCHIVE 0x2000
#define BIP_FN_GET_MONITOR 0x4000
#define BIP_FN_GET_STATUS 0x10000

// Supported features and capabilities.
#define BIP_FT_PUSH 0x1
#define BIP_FT_PUSH_STORE 0x2
#define BIP_FT_PUSH_PRINT 0x4
#define BIP_FT_PUSH_DISPLAY 0x8
#define BIP_FT_PULL 0x10
#define BIP_FT_PRINT 0x20
#define BIP_FT_ARCHIVE 0x40
#define BIP_FT_CAMERA 0x80
#define BIP_FT_DISPLAY 0x100
#define BIP_CAP_GENERIC 0x1
#define BIP_CAP_CAPTURING 0x2
#define BIP_CAP_PRINTING 0x4
#define BIP_CAP_DISPLAYING 0x8

#define BIP_PKT_SIZE 8065
#define BIP_SERVICE_ID_LEN 16
#define BIP_FILE_LEN 200
#define BIP_SEC_ID_IP 35
#define BIP_SEC_ID_RS 36

// Client events (IP, RS).
#define BIP_CL_START_EVT 0
#define BIP_CL_CONN_EVT 1
#define BIP_CL_PSWD_EVT 2
#define BIP_CL_ERR_EVT 3
#define BIP_CL_CLOSE_EVT 4
#define BIP_CL_TIMEOUT_EVT 5
#define BIP_CL_SDP_EVT 6
#define BIP_CL_ABORT_EVT 7
#define BIP_CL_PUT_EVT 8
#define BIP_CL_GET_EVT 9
#define BIP_CL_CAPS_EVT 10
#define BIP_CL_LIST_EVT 11
#define BIP_CL_PROPS_EVT 12
#define BIP_CL_IMAGE_EVT 13
#define BIP_CL_THUMB_EVT 14
#define BIP_CL_ATTACH_EVT 15
#define BIP_CL_MONITOR_EVT 16
#define BIP_CL_STATUS_EVT 17
// Server events (IS, RP).
#define BIP_SR_START_EVT 0
#define BIP_SR_CONN_EVT 1
#define BIP_SR_PSWD_EVT 2
#define BIP_SR_ERR_EVT 3
#define BIP_SR_CLOSE_EVT 4
#define BIP_SR_TIMEOUT_EVT 5
#define BIP_SR_ABORT_EVT 6
#define BIP_SR_GET_DONE_EVT 7
#define BIP_SR_CAPS_EVT 8
#define BIP_SR_LIST_EVT 9
#define BIP_SR_PROPS_EVT 10
#define BIP_SR_IMAGE_EVT 11
#define BIP_SR_THUMB_EVT 12
#define BIP_SR_ATTACH_EVT 13
#define BIP_SR_PARTIAL_EVT 14
#define BIP_SR_PUT_STORED_EVT 14
#define BIP_SR_DELETE_EVT 15
#define BIP_SR_MONITOR_EVT 16
#define BIP_SR_STATUS_EVT 17
#define BIP_SR_PUT_IMAGE_EVT 18
#define BIP_SR_PUT_THUMB_EVT 19
#define BIP_SR_PUT_ATTACH_EVT 20
#define BIP_SR_DISPLAY_EVT 21
#define BIP_SR_PRINT_EVT 22
#define BIP_SR_ARCHIVE_EVT 23

typedef void(tBIP_CBACK)(UINT8 event, void* p_data, UINT8 status);

// ---- Start records ----
typedef struct {
  UINT8 service;  // 1 to 6
  tBIP_CBACK* p_cback;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 scn;  // 0: found by SDP
  UINT8 app_id;
} tBIP_IP_START;

typedef struct {
  UINT32 funcs;
  UINT8 scn;
  UINT8 service_id[BIP_SERVICE_ID_LEN];
  char name[23];
  tBIP_CBACK* p_cback;
  UINT8 service;  // 7 or 8
  UINT8 sec_mask;
  UINT8 app_id;
} tBIP_IS_START;

typedef struct {
  UINT32 funcs;
  UINT8 scn;
  UINT8 caps;
  UINT16 features;
} tBIP_FEATURES;

typedef struct {
  tBIP_CBACK* p_cback;
  DEV_CLASS cod;
  UINT8 cod_cmd;
  tBIP_FEATURES features;
  UINT8 capacity[8];  // big-endian
  char name[22];
  UINT8 sec_mask;
  UINT8 auth;
  UINT8 app_id;
} tBIP_RP_START;

typedef struct {
  tBIP_CBACK* p_cback;
  UINT8 service;  // 7 or 8
  UINT8 service_id[BIP_SERVICE_ID_LEN];
  UINT8 sec_mask;
  UINT8 app_id;
} tBIP_RS_START;

typedef struct {
  UINT8* p_password;
  UINT8 password_len;
  UINT8* p_userid;
  UINT8 userid_len;
} tBIP_AUTH;

// Discovery result (client event 6).
typedef struct {
  UINT16 service_class;
  UINT16 version;
  UINT32 funcs;
  UINT8 scn;
  UINT8 caps;
  UINT16 features;
  UINT8 capacity[8];
  UINT8 service_id[BIP_SERVICE_ID_LEN];
} tBIP_SDP_RESULT;

// Password needed (client event 2).
typedef struct {
  UINT8 realm[31];
  UINT8 realm_len;
  UINT8 realm_charset;
  UINT8 userid_required;
} tBIP_PSWD_CHLNG;

typedef struct {
  BD_ADDR peer_addr;
  UINT16 mtu;
} tBIP_CONN_INFO;

// ---- Client requests, by operation ----
typedef struct {
  tBIP_FILTER filter;
  UINT16 num_hdl;
  UINT16 start;
  UINT8 latest;
} tBIP_GET_LIST_REQ;
typedef struct {
  tBIP_IMG_HDL handle;
} tBIP_HDL_REQ;
typedef struct {
  tBIP_IMAGE_DESC* p_desc;
  tBIP_IMG_HDL handle;
  char file[BIP_FILE_LEN + 1];
} tBIP_GET_IMG_REQ;
typedef struct {
  tBIP_IMG_HDL handle;
  char file[BIP_FILE_LEN + 1];
} tBIP_GET_THM_REQ;
typedef struct {
  tBIP_IMG_HDL handle;
  char att_name[BIP_NAME_LEN + 1];
  char file[BIP_FILE_LEN + 1];
} tBIP_GET_ATT_REQ;
typedef struct {
  UINT32 len;
  UINT32 offset;
  char img_name[BIP_NAME_LEN + 1];
  char file[BIP_FILE_LEN + 1];
} tBIP_GET_PART_REQ;
typedef struct {
  UINT8 store;
  char file[BIP_FILE_LEN + 1];
} tBIP_GET_MON_REQ;
typedef struct {
  tBIP_IMAGE_DESC desc;
  char img_name[BIP_NAME_LEN + 1];
  char file[BIP_FILE_LEN + 1];
} tBIP_PUT_IMG_REQ;
typedef struct {
  char file[BIP_FILE_LEN + 1];
  tBIP_IMG_HDL handle;
} tBIP_PUT_THM_REQ;
typedef struct {
  char file[BIP_FILE_LEN + 1];
  tBIP_ATT_DESC att;
  tBIP_IMG_HDL handle;
} tBIP_PUT_ATT_REQ;
typedef struct {
  tBIP_IMG_HDL* p_handle;
  UINT8 disp_cmd;  // 1 to 4
} tBIP_DISP_REQ;
typedef struct {
  UINT8 service_id[BIP_SERVICE_ID_LEN];
  char file[BIP_FILE_LEN + 1];
} tBIP_PRINT_REQ;
typedef struct {
  UINT8 service_id[BIP_SERVICE_ID_LEN];
} tBIP_ARCHIVE_REQ;

// ---- Server indications ----
typedef struct {
  UINT16 num_hdl;
  UINT16 start;
  UINT8 latest;
  tBIP_FILTER filter;
} tBIP_LIST_IND;
typedef struct {
  tBIP_IMG_HDL handle;
  tBIP_IMAGE_DESC desc;
} tBIP_IMG_IND;
typedef struct {
  tBIP_IMG_HDL handle;
  char att_name[BIP_NAME_LEN + 1];
} tBIP_ATT_IND;
typedef struct {
  char img_name[BIP_NAME_LEN + 1];
  UINT32 len;
  UINT32 offset;
} tBIP_PART_IND;
typedef struct {
  char img_name[BIP_NAME_LEN + 1];
  tBIP_IMAGE_DESC desc;
} tBIP_PUT_IMG_IND;
typedef struct {
  tBIP_IMG_HDL handle;
  tBIP_ATT_DESC att;
} tBIP_PUT_ATT_IND;
typedef struct {
  tBIP_IMG_HDL* p_handle;
  UINT8 disp_cmd;
} tBIP_DISP_IND;
typedef struct {
  UINT8 service_id[BIP_SERVICE_ID_LEN + 1];
} tBIP_SVC_IND;

// ---- Server responses ----
typedef struct {
  UINT16 num_hdl;
  tBIP_FILTER filter;
  tBIP_LIST_ENTRY* p_entries;
} tBIP_LIST_RSP;
typedef struct {
  tBIP_IMG_PROPS props;
  UINT8 rsp_code;
} tBIP_PROPS_RSP;
typedef struct {
  char file[BIP_FILE_LEN + 1];
  UINT8 rsp_code;
} tBIP_FILE_RSP;
typedef struct {
  tBIP_IMG_HDL* p_handle;
  char file[BIP_FILE_LEN + 1];
} tBIP_MON_RSP;
typedef struct {
  tBIP_IMG_HDL handle;
  UINT8 rsp_code;
} tBIP_HDL_RSP;
typedef struct {
  UINT8 rsp_code;
} tBIP_CODE_RSP;

// ---- Client data events ----
typedef struct {
  UINT16 num_hdl;
  tBIP_FILTER filter;
  tBIP_IMG_LIST list;
} tBIP_LIST_EVT;
typedef struct {
  UINT32 length;
  UINT8 rsp_code;
} tBIP_IMAGE_EVT;
typedef struct {
  UINT32 length;
  UINT32 total;
  UINT8 end;
} tBIP_PART_EVT;
typedef struct {
  tBIP_IMG_HDL* p_handle;
  UINT8 rsp_code;
} tBIP_PUT_EVT;

// ---- API ----
struct tBIP_FS_CBACKS {
  void (*p_open)(const char* p_path, UINT16 flags, UINT32 perms, UINT16 evt, UINT8 app_id);
  void (*p_close)(int fd, UINT8 app_id);
  void (*p_read)(int fd, UINT8* p_buf, UINT16 len, UINT16 evt, UINT8 app_id);
  void (*p_write)(int fd, const UINT8* p_buf, UINT16 len, UINT16 evt, UINT8 app_id);
  void (*p_seek)(int fd, INT32 offset, INT16 origin, UINT8 app_id);
};
void BIP_SetFsCbacks(const tBIP_FS_CBACKS* p_cbacks);
UINT8 BIP_CheckService(tBIP_HANDLE handle);
tBIP_STATUS BIP_StartInitiator(const tBIP_IP_START* p_start);
tBIP_STATUS BIP_StartRefService(const tBIP_IS_START* p_start);
tBIP_STATUS BIP_StartResponder(const tBIP_RP_START* p_start);
tBIP_STATUS BIP_ConRefService(const tBIP_RS_START* p_start);
tBIP_STATUS BIP_StopInitiator(void);
tBIP_STATUS BIP_StopRefService(void);
tBIP_STATUS BIP_StopResponder(void);
tBIP_STATUS BIP_DisconRefService(void);
tBIP_STATUS BIP_Close(tBIP_HANDLE handle);
tBIP_STATUS BIP_Auth(tBIP_HANDLE handle, const tBIP_AUTH* p_auth);
tBIP_STATUS BIP_GetRequest(tBIP_HANDLE handle, tBIP_OP op, const void* p_req);
tBIP_STATUS BIP_PutRequest(tBIP_HANDLE handle, tBIP_OP op, const void* p_req);
tBIP_STATUS BIP_AbortRequest(tBIP_HANDLE handle);
tBIP_STATUS BIP_GetResponse(tBIP_HANDLE handle, tBIP_OP op, const void* p_rsp);
tBIP_STATUS BIP_PutResponse(tBIP_HANDLE handle, tBIP_OP op, const void* p_rsp);
// Size of the client request / server response record of an operation.
UINT16 bip_req_size(tBIP_OP op);
UINT16 bip_rsp_size(tBIP_OP op);
