// SIM access protocol: control block, messages, parser and state machine.
#pragma once
#include <stdint.h>

#include "bt_trace.h"
#include "sap_api.h"

typedef struct {
  UINT8 id;
  uintptr_t value;  // the number, or the BT_HDR* of a variable value (pointer-sized)
} tSAP_PARAM;

typedef struct {
  UINT8 msg_id;
  UINT8 num_params;
  tSAP_PARAM params[SAP_MAX_PARAMS];
} tSAP_MSG;

// Parse results.
#define SAP_PARSE_MORE 1
#define SAP_PARSE_OK 0
#define SAP_PARSE_INVALID 2
#define SAP_PARSE_ERROR 3

typedef struct {
  UINT8 state;
  UINT32 byte_idx;
  UINT8 param_idx;
  BOOLEAN in_buf;
  UINT16 len;
  UINT32 padded_len;  // up to 65536
  UINT8* p_write;
  tSAP_MSG msg;
  BT_HDR* bufs[SAP_MAX_PARAMS];  // value buffers of the message being built
} tSAP_PARSER;

enum { SAP_ST_NOT_CONN, SAP_ST_IDLE, SAP_ST_BUSY };
enum { SAP_SUB_NEGOTIATING, SAP_SUB_ACTIVE, SAP_SUB_DISCONNECTING };
enum {
  SAP_SSM_RFC_OPEN_EVT,
  SAP_SSM_RFC_CLOSE_EVT,
  SAP_SSM_STOP_SERVER_EVT,
  SAP_SSM_SERVER_IND_EVT,
  SAP_SSM_SERVER_RESP_EVT,
  SAP_SSM_CLIENT_REQ_EVT,
  SAP_SSM_INVALID_REQ_EVT,
  SAP_SSM_TIMEOUT_EVT,
  SAP_SSM_NUM_EVTS
};

typedef struct {
  TIMER_LIST_ENT timer;
  tSAP_CBACK* p_cback;
  UINT16 port_handle;
  UINT8 scn;
  UINT16 mtu;
  UINT8 state;
  UINT8 sub_state;
  UINT8 card_status;
  BOOLEAN started;
  tSAP_PARSER parser;
  UINT8 trace_level;
} tSAP_CB;

extern tSAP_CB sap_cb;

// Parser and formatter.
void sap_util_reset_parser(tSAP_PARSER* p);
UINT8 sap_util_parse_msg(tSAP_PARSER* p, const UINT8* p_data, UINT16 len, UINT16* p_used);
UINT8 sap_util_validate_msg(const tSAP_MSG* p_msg);
UINT8 sap_util_param_len(UINT8 id);
const char* sap_util_msgid_str(UINT8 id);
void sap_util_free_msg(tSAP_MSG* p_msg);
BOOLEAN sap_util_fmt_and_send_msg(tSAP_MSG* p_msg);
// Builds the wire form; none when no buffer. For tests and the sender.
BT_HDR* sap_util_fmt_msg(tSAP_MSG* p_msg);
void sap_ssm_execute(UINT8 event, void* p_data);

#define SAP_TRACE_ERROR(...) \
  BT_TRACE(sap_cb.trace_level, TRACE_LAYER_SAP, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define SAP_TRACE_API(...) \
  BT_TRACE(sap_cb.trace_level, TRACE_LAYER_SAP, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define SAP_TRACE_DEBUG(...) \
  BT_TRACE(sap_cb.trace_level, TRACE_LAYER_SAP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)
