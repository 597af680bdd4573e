// AV module internals.
#pragma once
#include "bta_av_api.h"
#include "bt_trace.h"

extern UINT8 bta_av_trace_level;
#define BTA_AV_TRACE_ERROR(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define BTA_AV_TRACE_WARNING(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define BTA_AV_TRACE_API(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define BTA_AV_TRACE_EVENT(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define BTA_AV_TRACE_DEBUG(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

typedef int(tBTA_AV_SBC_ACT)(const void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples,
                             UINT32* p_ret);

typedef struct {
  INT32 cur_pos;
  UINT32 src_sps;
  UINT32 dst_sps;
  tBTA_AV_SBC_ACT* p_act;
  UINT16 bits;
  UINT16 n_channels;
  INT16 worker1;
  INT16 worker2;
  UINT8 div;
} tBTA_AV_SBC_UPS_CB;
extern tBTA_AV_SBC_UPS_CB bta_av_sbc_ups_cb;
