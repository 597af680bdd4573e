// Trace calls of the HCI layer: each tests the stack task's level first.
#pragma once
#include "bt_trace.h"

#define HCI_TRC(kind) ((UINT32)((TRACE_LAYER_HCI << 16) | (kind)))
#define HCI_TRACE_AT(kind, ...)                                          \
  do {                                                                   \
    if (btu_cb.trace_level > (kind)) LogMsg(HCI_TRC(kind), __VA_ARGS__); \
  } while (0)
#define HCI_TRACE_ERROR(...) HCI_TRACE_AT(TRACE_TYPE_ERROR, __VA_ARGS__)
#define HCI_TRACE_WARNING(...) HCI_TRACE_AT(TRACE_TYPE_WARNING, __VA_ARGS__)
#define HCI_TRACE_API(...) HCI_TRACE_AT(TRACE_TYPE_API, __VA_ARGS__)
#define HCI_TRACE_EVENT(...) HCI_TRACE_AT(TRACE_TYPE_EVENT, __VA_ARGS__)
#define HCI_TRACE_DEBUG(...) HCI_TRACE_AT(TRACE_TYPE_DEBUG, __VA_ARGS__)

// Application-layer lines (origin 5, layer 0), gated by appl_trace_level.
#define HCI_APPL_TRACE_AT(kind, ...)                                               \
  do {                                                                             \
    if (appl_trace_level > (kind)) LogMsg((UINT32)(0x0500 | (kind)), __VA_ARGS__); \
  } while (0)
