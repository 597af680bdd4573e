// AVRCP internals: the control block and the frame layout.
#pragma once
#include "avrc_api.h"
#include "bt_trace.h"

#define AVRC_NUM_CONN 3
#define AVRC_PID 0x110E
#define AVRC_MSG_OFFSET 15  // room below a frame for the lower layers' headers
#define AVRC_MIN_CMD_LEN 3
#define AVRC_PASS_HDR_LEN 5
#define AVRC_VENDOR_HDR_LEN 6
#define AVRC_UNIT_LEN 8
#define AVRC_SUB_LEN 8
#define AVRC_PANEL_SUBUNIT 0x48  // panel subunit type 9, id 0

#define UUID_SERVCLASS_AV_REM_CTRL_TARGET 0x110C
#define UUID_SERVCLASS_AV_REMOTE_CONTROL 0x110E
#define UUID_PROTOCOL_AVCTP 0x0017
#define AVRC_REV_1_0 0x0100
#ifndef ATTR_ID_SUPPORTED_FEATURES
#define ATTR_ID_SUPPORTED_FEATURES 0x0311
#endif
#ifndef ATTR_ID_PROVIDER_NAME
#define ATTR_ID_PROVIDER_NAME 0x0102
#endif

#define AVRC_TRACE_WARNING(...) \
  BT_TRACE(avrc_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define AVRC_TRACE_API(...) \
  BT_TRACE(avrc_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define AVRC_TRACE_DEBUG(...) \
  BT_TRACE(avrc_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

typedef struct {
  tAVRC_CONN_CB ccb[AVRC_NUM_CONN];
  tAVRC_FIND_CBACK* p_cback;
  tSDP_DISC_DB* p_db;
  UINT16 service_uuid;             // of the running search, 0 when none runs
  const tAVRC_CONN_CB* p_opening;  // parameters of the AVRC_Open under way
  UINT8 trace_level;
} tAVRC_CB;
extern tAVRC_CB avrc_cb;

// A pool-1 buffer for an outgoing frame, or none.
BT_HDR* avrc_frame_buf(void);
