// OBEX: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void OBX_Init(void);
void obx_cl_proc_evt(void* p_evt);
void obx_sr_proc_evt(void* p_evt);
void obx_cl_proc_l2c_evt(void* p_evt);
void obx_sr_proc_l2c_evt(void* p_evt);
void obx_cl_timeout(TIMER_LIST_ENT* p_tle);
void obx_sr_timeout(TIMER_LIST_ENT* p_tle);
void obx_sr_sess_timeout(TIMER_LIST_ENT* p_tle);
UINT8 OBX_SetTraceLevel(UINT8 new_level);
extern UINT8 obx_trace_level;
