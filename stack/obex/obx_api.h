// OBEX: packets and headers, clients and servers over RFCOMM and L2CAP
// (enhanced retransmission), digest authentication, reliable sessions and
// single response mode. Everything runs in the stack task.
#pragma once
#include "gki_api.h"

// ---- Limits ----
#define OBX_NUM_SERVERS 12
#define OBX_NUM_SR_SESSIONS 26
#define OBX_NUM_CLIENTS 8
#define OBX_MAX_SR_SESSION 4
#define OBX_MAX_SUSPEND_SESSIONS 4
#define OBX_MIN_MTU 255
#define OBX_MAX_MTU 8065
#define OBX_LRG_DATA_POOL_SIZE 4112
#define OBX_LRG_DATA_POOL_ID GKI_POOL_ID_4
#define OBX_HDR_OFFSET 33  // head room for opcode, length, fixed fields, engine headers
#define OBX_MAX_TARGET_LEN 16
#define OBX_MAX_REALM_LEN 30
#define OBX_MAX_AUTH_KEY_SIZE 16
#define OBX_MAX_AUTH_USER_SIZE 30
#define OBX_DIGEST_SIZE 16
#define OBX_NONCE_SIZE 16
#define OBX_SESSION_ID_SIZE 16
#define OBX_SESSION_INFO_SIZE 32
#define OBX_MAX_GET_MERGE 8105
#define OBX_HANDLE_RX_MTU_MASK 0x40
#define OBX_CL_HANDLE_MASK 0x80
#define OBX_INFINITE_TIMEOUT 0xFFFFFFFFu
#define OBX_INVALID_CONN_ID 0xFFFFFFFFu

typedef UINT16 tOBX_SESSION_HANDLE;
typedef tOBX_SESSION_HANDLE tOBX_HANDLE;
typedef UINT32 tOBX_CONNECTION_ID;
typedef UINT8 tOBX_HEADER_ID;
typedef UINT8 tOBX_RESPONSE_CODE;

// ---- Results (tOBX_STATUS) ----
typedef UINT8 tOBX_STATUS;
#define OBX_SUCCESS 0
#define OBX_BAD_PARAMS 1
#define OBX_NO_RESOURCES 2
#define OBX_BAD_HANDLE 3
#define OBX_BAD_STATE 4  // the machine does not take this request or response now

// ---- Opcodes ----
#define OBX_FINAL 0x80
#define OBX_CONNECT 0x80
#define OBX_DISCONNECT 0x81
#define OBX_PUT 0x02
#define OBX_GET 0x03
#define OBX_SET_PATH 0x85
#define OBX_ACTION 0x86
#define OBX_SESSION 0x87
#define OBX_ABORT 0xFF

#define OBX_VERSION 0x10

// ---- Response codes (without the final bit) ----
#define OBX_RSP_DEFAULT 0x00
#define OBX_RSP_FAILED 0x08  // local failure
#define OBX_RSP_CONTINUE 0x10
#define OBX_RSP_OK 0x20
#define OBX_RSP_CREATED 0x21
#define OBX_RSP_ACCEPTED 0x22
#define OBX_RSP_NON_AUTHORITATIVE_INFO 0x23
#define OBX_RSP_NO_CONTENT 0x24
#define OBX_RSP_RESET_CONTENT 0x25
#define OBX_RSP_PARTIAL_CONTENT 0x26
#define OBX_RSP_MULTIPLE_CHOICES 0x30
#define OBX_RSP_MOVED_PERMANENTLY 0x31
#define OBX_RSP_MOVED_TEMPORARILY 0x32
#define OBX_RSP_SEE_OTHER 0x33
#define OBX_RSP_NOT_MODIFIED 0x34
#define OBX_RSP_USE_PROXY 0x35
#define OBX_RSP_BAD_REQUEST 0x40
#define OBX_RSP_UNAUTHORIZED 0x41
#define OBX_RSP_PAYMENT_REQUIRED 0x42
#define OBX_RSP_FORBIDDEN 0x43
#define OBX_RSP_NOT_FOUND 0x44
#define OBX_RSP_METHOD_NOT_ALLOWED 0x45
#define OBX_RSP_NOT_ACCEPTABLE 0x46
#define OBX_RSP_PROXY_AUTHENTICATION_REQUIRED 0x47
#define OBX_RSP_REQUEST_TIME_OUT 0x48
#define OBX_RSP_CONFLICT 0x49
#define OBX_RSP_GONE 0x4A
#define OBX_RSP_LENGTH_REQUIRED 0x4B
#define OBX_RSP_PRECONDITION_FAILED 0x4C
#define OBX_RSP_REQUESTED_ENTITY_TOO_LARGE 0x4D
#define OBX_RSP_REQUEST_URL_TOO_LARGE 0x4E
#define OBX_RSP_UNSUPPORTED_MEDIA_TYPE 0x4F
#define OBX_RSP_INTERNAL_SERVER_ERROR 0x50
#define OBX_RSP_NOT_IMPLEMENTED 0x51
#define OBX_RSP_BAD_GATEWAY 0x52
#define OBX_RSP_SERVICE_UNAVAILABLE 0x53
#define OBX_RSP_GATEWAY_TIMEOUT 0x54
#define OBX_RSP_HTTP_VERSION_NOT_SUPPORTED 0x55
#define OBX_RSP_DATABASE_FULL 0x60
#define OBX_RSP_DATABASE_LOCKED 0x61

// ---- Header identifiers ----
#define OBX_HI_TYPE_MASK 0xC0
#define OBX_HI_TYPE_UNIC 0x00
#define OBX_HI_TYPE_ARRAY 0x40
#define OBX_HI_TYPE_BYTE 0x80
#define OBX_HI_TYPE_INT 0xC0
#define OBX_HI_NULL 0
#define OBX_HI_COUNT 0xC0
#define OBX_HI_NAME 0x01
#define OBX_HI_TYPE 0x42
#define OBX_HI_LENGTH 0xC3
#define OBX_HI_TIME 0x44
#define OBX_HI_DESCRIPTION 0x05
#define OBX_HI_TARGET 0x46
#define OBX_HI_HTTP 0x47
#define OBX_HI_BODY 0x48
#define OBX_HI_BODY_END 0x49
#define OBX_HI_WHO 0x4A
#define OBX_HI_CONN_ID 0xCB
#define OBX_HI_APP_PARMS 0x4C
#define OBX_HI_CHALLENGE 0x4D
#define OBX_HI_AUTH_RSP 0x4E
#define OBX_HI_CREATOR_ID 0xCF
#define OBX_HI_WAN_UUID 0x50
#define OBX_HI_OBJ_CLASS 0x51
#define OBX_HI_SESSION_PARAM 0x52
#define OBX_HI_SESSION_SN 0x93
#define OBX_HI_ACTION_ID 0x94
#define OBX_HI_DEST_NAME 0x15
#define OBX_HI_PERMISSION 0xD6
#define OBX_HI_SRM 0x97
#define OBX_HI_SRM_PARAM 0x98

#define OBX_SRM_ENABLE 1
#define OBX_SRM_PARAM_WAIT 1

// Action ids.
#define OBX_ACT_COPY 0
#define OBX_ACT_MOVE 1
#define OBX_ACT_PERMISSION 2

// SetPath flags.
#define OBX_SPF_BACKUP 0x01
#define OBX_SPF_NO_CREATE 0x02

// Put types of the put event.
#define OBX_PT_PUT 0
#define OBX_PT_DELETE 1
#define OBX_PT_CREATE 2

// Authenticate Challenge / Response tags.
#define OBX_NONCE_CHLNG_TAG 0
#define OBX_OPTIONS_CHLNG_TAG 1
#define OBX_REALM_CHLNG_TAG 2
#define OBX_DIGEST_RSP_TAG 0
#define OBX_USERID_RSP_TAG 1
#define OBX_AO_USR_ID 0x01

// ---- Events (tOBX_API_EVENT) ----
typedef UINT8 tOBX_API_EVENT;
#define OBX_NULL_EVT 0
#define OBX_CONNECT_REQ_EVT 1
#define OBX_SESSION_REQ_EVT 2
#define OBX_DISCONNECT_REQ_EVT 3
#define OBX_PUT_REQ_EVT 4
#define OBX_GET_REQ_EVT 5
#define OBX_SETPATH_REQ_EVT 6
#define OBX_ABORT_REQ_EVT 7
#define OBX_ACTION_REQ_EVT 8
#define OBX_CONNECT_RSP_EVT 9
#define OBX_SESSION_RSP_EVT 10
#define OBX_DISCONNECT_RSP_EVT 11
#define OBX_PUT_RSP_EVT 12
#define OBX_GET_RSP_EVT 13
#define OBX_SETPATH_RSP_EVT 14
#define OBX_ABORT_RSP_EVT 15
#define OBX_ACTION_RSP_EVT 16
#define OBX_SESSION_INFO_EVT 17
#define OBX_CLOSE_IND_EVT 18
#define OBX_TIMEOUT_EVT 19
#define OBX_PASSWORD_EVT 20
#define OBX_CHANNEL_MOVED_EVT 21

// ---- Reliable sessions ----
#define OBX_SESS_NONE 0
#define OBX_SESS_ACTIVE 1
#define OBX_SESS_SUSPENDED 2
#define OBX_SESS_TIMEOUT 3
#define OBX_SESS_CREATE 4
#define OBX_SESS_SUSPEND 5
#define OBX_SESS_RESUME 6
#define OBX_SESS_CLOSE 7
#define OBX_SESS_SUSPEND_PENDING 8

#define OBX_SESS_OP_CREATE 0
#define OBX_SESS_OP_CLOSE 1
#define OBX_SESS_OP_SUSPEND 2
#define OBX_SESS_OP_RESUME 3
#define OBX_SESS_OP_SET_TIME 4
#define OBX_SESS_OP_TRANSPORT 0xFF

#define OBX_TAG_SESS_PARAM_ADDR 0
#define OBX_TAG_SESS_PARAM_NONCE 1
#define OBX_TAG_SESS_PARAM_SESS_ID 2
#define OBX_TAG_SESS_PARAM_NSEQNUM 3
#define OBX_TAG_SESS_PARAM_TOUT 4
#define OBX_TAG_SESS_PARAM_SESS_OP 5
#define OBX_TAG_SESS_PARAM_OBJ_OFF 6
#define OBX_MAX_SESS_PARAM_TRIP 7

// Session information bytes.
#define OBX_SESSION_INFO_ID_IDX 0
#define OBX_SESSION_INFO_NONCE_IDX 16
#define OBX_SESSION_INFO_CONN_ID_IDX 20
#define OBX_SESSION_INFO_TO_IDX 24
#define OBX_SESSION_INFO_MTU_IDX 28
#define OBX_SESSION_INFO_ST_IDX 30
#define OBX_SESSION_INFO_SRM_IDX 31

// ---- Triplets ----
typedef struct {
  UINT8 tag;
  UINT8 len;
  UINT8* p_array;
} tOBX_TRIPLET_ITEM;
typedef tOBX_TRIPLET_ITEM tOBX_TRIPLET;

// ---- Event parameters ----
typedef struct {
  UINT8 ssn;
  BD_ADDR peer_addr;
  UINT16 mtu;
  tOBX_HANDLE handle;
} tOBX_CONN_EVT;

typedef struct {
  UINT8 ssn;
  UINT8 final;
  UINT8 type;
} tOBX_PUT_EVT;

typedef struct {
  UINT8 ssn;
  UINT8 final;
} tOBX_GET_EVT;

typedef struct {
  UINT8 ssn;
  UINT8 flag;
} tOBX_SETPATH_EVT;

typedef struct {
  UINT8 ssn;
  UINT8 action;
} tOBX_ACTION_EVT;

typedef struct {
  UINT8 ssn;
  UINT8 sess_op;
  UINT8 sess_st;
  UINT8 nssn;
  BD_ADDR peer_addr;
  UINT8* p_sess_info;
  UINT32 timeout;
  UINT32 obj_offset;
} tOBX_SESS_EVT;

typedef union {
  UINT8 ssn;
  tOBX_CONN_EVT conn;
  tOBX_PUT_EVT put;
  tOBX_GET_EVT get;
  tOBX_SETPATH_EVT sp;
  tOBX_ACTION_EVT action;
  tOBX_SESS_EVT sess;
} tOBX_EVENT_PARAMS;
typedef tOBX_EVENT_PARAMS tOBX_EVT_PARAM;

typedef void(tOBX_SERVER_CBACK)(tOBX_HANDLE shandle, tOBX_API_EVENT event, tOBX_EVENT_PARAMS param,
                                BT_HDR* p_pkt);
typedef void(tOBX_CLIENT_CBACK)(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                                tOBX_EVENT_PARAMS param, BT_HDR* p_pkt);

// Target record: length, then up to 16 bytes.
typedef struct {
  UINT16 len;
  UINT8 target[OBX_MAX_TARGET_LEN];
} tOBX_TARGET;

typedef struct {
  tOBX_TARGET* p_target;
  tOBX_SERVER_CBACK* p_cback;
  UINT16 mtu;
  UINT8 scn;
  BOOLEAN authenticate;
  UINT8 auth_option;
  UINT8 realm_charset;
  UINT8* p_realm;
  UINT8 realm_len;
  UINT8 max_sessions;
  BOOLEAN get_each;
  UINT16 psm;
  UINT32 nonce;
  UINT8 srm;
  UINT8 max_suspend;
} tOBX_SERVER_PARAMS;
typedef tOBX_SERVER_PARAMS tOBX_StartParams;

#define OBX_SRM_NO 0
#define OBX_SRM_ENABLE_FLAG 1

// ---- Engine ----
void OBX_Init(void);
UINT8 OBX_SetTraceLevel(UINT8 new_level);
UINT16 OBX_HandleToMtu(tOBX_HANDLE handle);
UINT16 OBX_GetPeerAddr(tOBX_HANDLE handle, BD_ADDR bd_addr);
UINT8 OBX_GetControllerId(tOBX_HANDLE handle);
void OBX_ChangeCriteria(tOBX_HANDLE handle, UINT32 criteria);

// ---- Server ----
tOBX_STATUS OBX_StartServer(tOBX_SERVER_PARAMS* p_params, tOBX_HANDLE* p_handle);
tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle);
tOBX_STATUS OBX_AddSuspendedSession(tOBX_HANDLE shandle, const BD_ADDR peer_addr,
                                    const UINT8* p_sess_info, UINT32 timeout, UINT8 ssn,
                                    UINT32 offset);
tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_SessionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, UINT8 ssn, UINT32 offset,
                           BT_HDR* p_pkt);
tOBX_STATUS OBX_DisconnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_ActionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_Password(tOBX_HANDLE shandle, const UINT8* p_password, UINT8 password_len,
                         const UINT8* p_userid, UINT8 userid_len);

// ---- Client ----
tOBX_STATUS OBX_ConnectReq(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CLIENT_CBACK* p_cback,
                           tOBX_HANDLE* p_handle, BT_HDR* p_pkt);
tOBX_STATUS OBX_AllocSession(const UINT8* p_session_info, UINT8 scn, UINT16* p_psm,
                             tOBX_CLIENT_CBACK* p_cback, tOBX_HANDLE* p_handle);
tOBX_STATUS OBX_CreateSession(const BD_ADDR bd_addr, UINT16 mtu, BOOLEAN srm, UINT32 nonce,
                              tOBX_HANDLE handle, BT_HDR* p_pkt);
tOBX_STATUS OBX_ResumeSession(const BD_ADDR bd_addr, UINT8 ssn, UINT32 offset, tOBX_HANDLE handle);
tOBX_STATUS OBX_SessionReq(tOBX_HANDLE handle, UINT8 opcode, UINT32 timeout);
tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE handle, BT_HDR* p_pkt);
tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt);
tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt);
tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, UINT8 flags, BT_HDR* p_pkt);
tOBX_STATUS OBX_ActionReq(tOBX_HANDLE handle, UINT8 action_id, BT_HDR* p_pkt);
tOBX_STATUS OBX_AbortReq(tOBX_HANDLE handle, BT_HDR* p_pkt);
tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, const UINT8* p_password, UINT8 password_len,
                             const UINT8* p_userid, UINT8 userid_len, BOOLEAN authenticate);
tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, UINT16* port_handle);

// ---- Packets and headers ----
BT_HDR* OBX_HdrInit(tOBX_HANDLE handle, UINT16 pkt_size);
BOOLEAN OBX_AddByteStrHdr(BT_HDR* p_pkt, UINT8 id, const UINT8* p_data, UINT16 len);
BOOLEAN OBX_AddUnicodeHdr(BT_HDR* p_pkt, UINT8 id, const UINT16* p_data, UINT16 len);
BOOLEAN OBX_Add1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8 data);
BOOLEAN OBX_Add4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32 data);
BOOLEAN OBX_AddTriplet(BT_HDR* p_pkt, UINT8 id, const tOBX_TRIPLET* p_triplet, UINT8 num);
BOOLEAN OBX_AddTargetHdr(BT_HDR* p_pkt, const UINT8* p_target, UINT16 len);
BOOLEAN OBX_AddLengthHdr(BT_HDR* p_pkt, UINT32 len);
BOOLEAN OBX_AddPermissionHdr(BT_HDR* p_pkt, UINT8 user, UINT8 group, UINT8 other);
BOOLEAN OBX_AddWhoHdr(BT_HDR* p_pkt, const UINT8* p_data, UINT16 len);
BOOLEAN OBX_AddAppParamHdr(BT_HDR* p_pkt, const tOBX_TRIPLET* p_triplet, UINT8 num);
BOOLEAN OBX_AddBodyHdr(BT_HDR* p_pkt, const UINT8* p_body, UINT16 len, BOOLEAN end);
BOOLEAN OBX_AddTypeHdr(BT_HDR* p_pkt, const char* p_type);
BOOLEAN OBX_AddUtf8NameHdr(BT_HDR* p_pkt, const UINT8* p_name);
BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR* p_pkt, const UINT8* p_descr);
BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR* p_pkt, const UINT8* p_dest);
UINT8* OBX_AddBodyStart(BT_HDR* p_pkt, UINT16* p_len);
UINT8* OBX_AddByteStrStart(BT_HDR* p_pkt, UINT16* p_len);
void OBX_AddBodyEnd(BT_HDR* p_pkt, UINT8* p, UINT16 len, BOOLEAN end);

UINT8* OBX_CheckHdr(BT_HDR* p_pkt, UINT8 id);
UINT8* OBX_CheckNext(BT_HDR* p_pkt, UINT8* p_start, UINT8 id);
UINT16 OBX_ReadHdrLen(BT_HDR* p_pkt, UINT8 id);
UINT8 OBX_ReadNumHdrs(BT_HDR* p_pkt, UINT8* p_num_body);
BOOLEAN OBX_Read1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8* p_data);
BOOLEAN OBX_Read4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32* p_data);
BOOLEAN OBX_ReadByteStrHdr(BT_HDR* p_pkt, UINT8 id, UINT8** p_data, UINT16* p_len, UINT8 next);
BOOLEAN OBX_ReadTargetHdr(BT_HDR* p_pkt, UINT8** p_target, UINT16* p_len, UINT8 next);
BOOLEAN OBX_ReadTypeHdr(BT_HDR* p_pkt, UINT8** p_type, UINT16* p_len);
BOOLEAN OBX_ReadWhoHdr(BT_HDR* p_pkt, UINT8** p_who, UINT16* p_len);
UINT8 OBX_ReadBodyHdr(BT_HDR* p_pkt, UINT8** p_body, UINT16* p_len, BOOLEAN* p_end);
BOOLEAN OBX_ReadLengthHdr(BT_HDR* p_pkt, UINT32* p_len);
BOOLEAN OBX_ReadPermissionHdr(BT_HDR* p_pkt, UINT8* p_user, UINT8* p_group, UINT8* p_other);
BOOLEAN OBX_ReadActionIdHdr(BT_HDR* p_pkt, UINT8* p_action);
BOOLEAN OBX_ReadTriplet(BT_HDR* p_pkt, UINT8 id, tOBX_TRIPLET* p_triplet, UINT8* p_num);
BOOLEAN OBX_ReadAppParamHdr(BT_HDR* p_pkt, UINT8* p_tag, UINT8** p_app_param, UINT8* p_len,
                            UINT8 next);
BOOLEAN OBX_ReadUnicodeHdr(BT_HDR* p_pkt, UINT8 id, UINT16* p_data, UINT16* p_len);
BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR* p_pkt, UINT8* p_name, UINT16 max_len);
BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR* p_pkt, UINT8* p_descr, UINT16 max_len);
BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR* p_pkt, UINT8* p_dest, UINT16 max_len);
UINT16 OBX_CharToWchar(UINT16* w_str, const char* a_str, UINT16 w_size);
void OBX_WcharToChar(char* a_str, const UINT16* w_str, UINT16 a_size);
UINT16 utfc_8_to_16(UINT16* p_ucs2, UINT16 ucs2_len, const UINT8* p_utf8);
UINT16 utfc_16_to_8(UINT8* p_utf8, UINT16 utf8_len, const UINT16* p_ucs2, UINT16 ucs2_len);

// ---- Digest authentication ----
void OBX_MD5(void* digest, const UINT8* nonce, const UINT8* password, int password_len);
BOOLEAN OBX_VerifyResponse(UINT32 nonce_u32, const UINT8* p_password, int password_len,
                           const UINT8* p_response);
BOOLEAN OBX_ReadChallenge(BT_HDR* p_pkt, UINT8* p_charset, UINT8** p_realm, UINT8* p_len,
                          UINT8* p_option);
BOOLEAN OBX_ReadAuthParams(BT_HDR* p_pkt, UINT8** p_userid, UINT8* p_len, BOOLEAN* is_challenged,
                           UINT8* p_option);

// The stack task's entry points.
void obx_cl_proc_evt(void* p_evt);
void obx_sr_proc_evt(void* p_evt);
void obx_cl_proc_l2c_evt(void* p_evt);
void obx_sr_proc_l2c_evt(void* p_evt);
void obx_cl_timeout(TIMER_LIST_ENT* p_tle);
void obx_sr_timeout(TIMER_LIST_ENT* p_tle);
void obx_sr_sess_timeout(TIMER_LIST_ENT* p_tle);
extern UINT8 obx_trace_level;
