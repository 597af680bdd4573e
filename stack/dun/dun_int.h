// Dial-up networking layer: control block.
#pragma once
#include "bt_trace.h"
#include "dun_api.h"

typedef struct {
  UINT8 trace_level;
  tDUN_FIND_CBACK* p_find_cback;
  tSDP_DISC_DB* p_db;
  UINT16 find_uuid;
} tDUN_CB;

extern tDUN_CB dun_cb;

#define DUN_TRACE_ERROR(...) \
  BT_TRACE(dun_cb.trace_level, TRACE_LAYER_DUN, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define DUN_TRACE_API(...) \
  BT_TRACE(dun_cb.trace_level, TRACE_LAYER_DUN, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define DUN_TRACE_DEBUG(...) \
  BT_TRACE(dun_cb.trace_level, TRACE_LAYER_DUN, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)
