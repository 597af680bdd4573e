// Method and signal tunnel on the control connection of subsystem DTUN:
// the framework's method calls reach a table of handlers, and any daemon
// thread sends signals back.
#pragma once
#include "bt_types.h"

typedef UINT16 tDTUN_MSG_ID;
#define DTUN_METHOD_FIRST 1
#define DTUN_METHOD_LAST 39
#define DTUN_METHOD_COUNT 39
#define DTUN_SIG_FIRST 42
#define DTUN_SIG_LAST 82
#define DTUN_MSG_HEAD_LEN 4
#define DTUN_MAX_PARAM_LEN 4106  // a signal frame stays within 4110 bytes

// Method ids.
#define DTUN_METHOD_DM_GET_LOCAL_INFO 1
#define DTUN_METHOD_DM_START_DISCOVERY 2
#define DTUN_METHOD_DM_CANCEL_DISCOVERY 3
#define DTUN_METHOD_DM_PIN_REPLY 9
#define DTUN_METHOD_DM_AUTHORIZE_RSP 11
#define DTUN_METHOD_DM_SET_MODE 12
#define DTUN_METHOD_DM_SET_NAME 13
#define DTUN_METHOD_DM_SSP_CONFIRM_REPLY 16
#define DTUN_METHOD_READ_LOCAL_OOB_DATA 23
#define DTUN_METHOD_AM_AV_OPEN 24
#define DTUN_METHOD_SDP_REMOVE_RECORD 39

// Signal ids.
#define DTUN_SIG_DM_LOCAL_INFO 42
#define DTUN_SIG_DM_DISCOVERY_STARTED 43
#define DTUN_SIG_DM_DISCOVERY_COMPLETE 44
#define DTUN_SIG_DM_DEVICE_FOUND 45
#define DTUN_SIG_DM_PIN_REQ 49
#define DTUN_SIG_DM_AUTHORIZE_REQ 50
#define DTUN_SIG_DM_SSP_CFM_REQ 55
#define DTUN_SIG_REMOVE_SDP_RECORD 82

// Tunnel message: {u16 id, u16 parameter length}, then the parameters.
// Handlers get the message in a buffer of the largest size with every byte
// past the parameters zero, so a fixed-offset read of a short call never
// leaves the buffer.
#pragma pack(push, 1)
typedef struct {
  UINT16 id;
  UINT16 len;
} tDTUN_MSG_HEAD;
typedef struct {
  tDTUN_MSG_HEAD hdr;
  UINT8 params[DTUN_MAX_PARAM_LEN];
} tDTUN_DEVICE_METHOD;
typedef tDTUN_DEVICE_METHOD tDTUN_DEVICE_SIGNAL;
#pragma pack(pop)

typedef void (*tDTUN_METHOD)(tDTUN_DEVICE_METHOD* p_msg);
typedef tDTUN_METHOD tDTUN_METHOD_TBL[DTUN_METHOD_COUNT];

void dtun_server_register_interface(int iface, const tDTUN_METHOD* p_tbl);
void dtun_server_start(void);
void dtun_server_stop(void);
// Sends one signal (id 42..82, p_msg->hdr.len parameter bytes).
void dtun_server_send_signal(const tDTUN_DEVICE_SIGNAL* p_msg);
void dtun_server_send_signal_id(tDTUN_MSG_ID id);
// The control callback of subsystem DTUN.
void dtun_receive_msg(int handle, UINT16 msg_id, const UINT8* p_params, UINT16 len);
const char* dtun_id2str(tDTUN_MSG_ID id);
int get_iface_by_id(tDTUN_MSG_ID id);
int get_index_by_id(tDTUN_MSG_ID id);
