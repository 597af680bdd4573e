#include "obx_api.h"
#include "bt_trace.h"

UINT8 obx_trace_level = BT_TRACE_LEVEL_ERROR;

UINT8 OBX_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) obx_trace_level = new_level;
  return obx_trace_level;
}

void OBX_Init(void) {
  obx_trace_level = BT_TRACE_LEVEL_ERROR;
}

void obx_cl_proc_evt(void* p_evt) {
  (void)p_evt;
}

void obx_sr_proc_evt(void* p_evt) {
  (void)p_evt;
}

void obx_cl_proc_l2c_evt(void* p_evt) {
  (void)p_evt;
}

void obx_sr_proc_l2c_evt(void* p_evt) {
  (void)p_evt;
}

void obx_cl_timeout(TIMER_LIST_ENT* p_tle) {
  (void)p_tle;
}

void obx_sr_timeout(TIMER_LIST_ENT* p_tle) {
  (void)p_tle;
}

void obx_sr_sess_timeout(TIMER_LIST_ENT* p_tle) {
  (void)p_tle;
}
