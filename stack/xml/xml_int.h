#pragma once
#include "bt_trace.h"
#include "xml_api.h"

extern UINT8 xml_trace_level;

#define XML_TRACE_WARNING(...) \
  BT_TRACE(xml_trace_level, TRACE_LAYER_GOEP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define XML_TRACE_DEBUG(...) \
  BT_TRACE(xml_trace_level, TRACE_LAYER_GOEP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

// Replaces the references inside the slice in place; the slice shrinks, the
// bytes after it stay as they were.
void xml_resolve_refs(tXML_STR* s);
