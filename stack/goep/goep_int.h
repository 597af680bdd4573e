// Generic object exchange: its control block and trace macros.
#pragma once
#include "bt_trace.h"
#include "goep_api.h"

typedef struct {
  UINT8 trace_level;
} tGOEP_CB;
extern tGOEP_CB goep_cb;

#define GOEP_TRACE(kind, ...) \
  BT_TRACE(goep_cb.trace_level, TRACE_LAYER_GOEP, TRACE_ORG_STACK, (kind), __VA_ARGS__)
#define GOEP_TRACE_WARNING(...) GOEP_TRACE(TRACE_TYPE_WARNING, __VA_ARGS__)
#define GOEP_TRACE_API(...) GOEP_TRACE(TRACE_TYPE_API, __VA_ARGS__)
#define GOEP_TRACE_EVENT(...) GOEP_TRACE(TRACE_TYPE_EVENT, __VA_ARGS__)
#define GOEP_TRACE_DEBUG(...) GOEP_TRACE(TRACE_TYPE_DEBUG, __VA_ARGS__)
