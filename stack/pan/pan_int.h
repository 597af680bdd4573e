// PAN: control block and connection records.
#pragma once
#include "bt_trace.h"
#include "pan_api.h"

// The level is read from pan_cb at each call. These macros stand as unbraced if/else branches in
// pan_main.cc, so BT_TRACE must expand to a single statement.
#define PAN_TRACE_ERROR(...) \
  BT_TRACE(pan_cb.trace_level, TRACE_LAYER_PAN, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define PAN_TRACE_WARNING(...) \
  BT_TRACE(pan_cb.trace_level, TRACE_LAYER_PAN, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define PAN_TRACE_API(...) \
  BT_TRACE(pan_cb.trace_level, TRACE_LAYER_PAN, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define PAN_TRACE_EVENT(...) \
  BT_TRACE(pan_cb.trace_level, TRACE_LAYER_PAN, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define PAN_TRACE_DEBUG(...) \
  BT_TRACE(pan_cb.trace_level, TRACE_LAYER_PAN, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

// Idle must stay 0, because wiping a record with memset is what frees it.
enum : UINT8 { PAN_STATE_IDLE = 0, PAN_STATE_CONN_START = 1, PAN_STATE_CONNECTED = 2 };
#define PAN_FLAGS_CONN_COMPLETED 0x01  // a role change runs on an open connection

#define PAN_SECURITY_ID_PANU 25
#define PAN_SECURITY_ID_GN 26
#define PAN_SECURITY_ID_NAP 27

typedef struct {
  UINT8 con_state;
  UINT8 con_flags;
  UINT16 handle;
  BD_ADDR rem_bda;
  // Source is this device's side and destination the peer's, whoever opened the connection.
  UINT16 src_uuid, dst_uuid;
  // The pair to return to when a role change is refused.
  UINT16 prv_src_uuid, prv_dst_uuid;
} tPAN_CONN;

typedef struct {
  // The mask of roles offered; active_role is the single role in use.
  UINT8 role;
  UINT8 active_role;
  UINT8 prv_active_role;
  tPAN_CONN pcb[PAN_MAX_CONNECTIONS];
  tPAN_REGISTER cb;
  // 0 means that no record exists.
  UINT32 pan_user_sdp_handle, pan_gn_sdp_handle, pan_nap_sdp_handle;
  // Counts connecting records as well as connected ones.
  UINT8 num_conns;
  UINT8 trace_level;
} tPAN_CB;
extern tPAN_CB pan_cb;

// The data service for a BNEP user registered with the data indication.
void pan_data_ind_cb(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol,
                     UINT8* p_data, UINT16 len, BOOLEAN ext);
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char* p_name, const char* p_desc);
