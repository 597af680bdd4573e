// Call-outs of the phonebook server to the phonebook database task, and the
// call-ins by which the task answers.
#pragma once
#include "bta_pbs_api.h"

typedef UINT8 tBTA_PBS_CO_STATUS;
#define BTA_PBS_CO_OK 0
#define BTA_PBS_CO_FAIL 1
#define BTA_PBS_CO_EACCES 2
#define BTA_PBS_CO_BADPATH 5

void bta_pbs_co_open(const char* p_path, tBTA_PBS_OPER operation,
                     const tBTA_PBS_PULL_PARAMS* p_params);
void bta_pbs_co_read(INT32 handle, tBTA_PBS_OPER operation, UINT8* p_buf, UINT16 nbytes);
UINT8 bta_pbs_co_close(INT32 handle);
void bta_pbs_co_getvlist(const char* p_path, tBTA_PBS_VCARDLIST_PARAMS* p_params, BOOLEAN first,
                         tBTA_PBS_VLIST_ENTRY* p_entry);
UINT8 bta_pbs_co_getpbinfo(tBTA_PBS_OPER operation, tBTA_PBS_OBJ_TYPE obj_type, UINT16* p_pb_size,
                           UINT16* p_new_missed_call);

void bta_pbs_ci_open(INT32 handle, tBTA_PBS_CO_STATUS status, UINT32 file_size);
void bta_pbs_ci_read(INT32 handle, UINT16 num_bytes_read, tBTA_PBS_CO_STATUS status, BOOLEAN final);
void bta_pbs_ci_getvlist(tBTA_PBS_CO_STATUS status, BOOLEAN final);
