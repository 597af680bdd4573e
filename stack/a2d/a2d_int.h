// A2DP layer internals: the control block of the running service search.
#pragma once
#include "a2d_api.h"
#include "bt_trace.h"

typedef struct {
  tA2D_FIND_CBACK* p_cback;
  tSDP_DISC_DB* p_db;
  UINT16 service_uuid;
} tA2D_FIND_CB;

typedef struct {
  tA2D_FIND_CB find;
  UINT8 trace_level;
  UINT16 avdt_sdp_ver;
} tA2D_CB;
extern tA2D_CB a2d_cb;
