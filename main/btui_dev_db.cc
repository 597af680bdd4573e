#include <string.h>

#include "bt_trace.h"
#include "bta_sys_api.h"
#include "btui_api.h"
#include "utl_api.h"

tBTUI_DEVICE_DB btui_device_db;
tBTUI_INQ_DB btui_inq_db;
tBTUI_CB btui_cb;

// The application framework keeps the persistent copies; nothing is stored
// here.
void* btui_nv_init_device_db(void* p) {
  return p;
}
void* btui_nv_init_fm_db(void* p) {
  return p;
}
void* btui_nv_store_device_db(void* p) {
  return p;
}
void* btui_nv_store_fm_db(void* p) {
  return p;
}
void* btui_platform_startup(void* p) {
  return p;
}

void btui_init_device_db(void) {
  memset(&btui_device_db, 0, sizeof(btui_device_db));
  btui_device_db.bt_enabled = TRUE;
  btui_device_db.visibility = TRUE;
  strcpy(btui_device_db.local_device_name, BTUI_DEFAULT_LOCAL_NAME);
  btui_nv_init_device_db(nullptr);
  btui_nv_init_fm_db(nullptr);
}

tBTUI_DEVICE_RECORD* btui_get_device_record(const BD_ADDR bd_addr) {
  for (auto& d : btui_device_db.device)
    if (d.in_use && bdcmp(d.bd_addr, bd_addr) == 0) return &d;
  return nullptr;
}

tBTUI_DEVICE_RECORD* btui_get_inquiry_record(const BD_ADDR bd_addr) {
  for (auto& d : btui_inq_db.remote_device)
    if (bdcmp(d.bd_addr, bd_addr) == 0) return &d;
  return nullptr;
}

char* btui_get_dev_name(const BD_ADDR bd_addr) {
  tBTUI_DEVICE_RECORD* r = btui_get_device_record(bd_addr);
  if (!r) r = btui_get_inquiry_record(bd_addr);
  if (!r) return nullptr;
  if (r->short_name[0]) return r->short_name;
  if (r->name[0]) return r->name;
  return nullptr;
}

tBTUI_DEVICE_RECORD* btui_alloc_device_record(const BD_ADDR bd_addr) {
  for (auto& d : btui_device_db.device) {
    if (d.in_use) continue;
    memset(&d, 0, sizeof(d));
    d.in_use = TRUE;
    bdcpy(d.bd_addr, bd_addr);
    return &d;
  }
  return nullptr;
}

BOOLEAN btui_store_device(const tBTUI_DEVICE_RECORD* p_new_record) {
  for (auto& d : btui_device_db.device) {
    if (d.in_use && bdcmp(d.bd_addr, p_new_record->bd_addr) != 0) continue;
    if (&d != p_new_record) memcpy(&d, p_new_record, sizeof(d));
    d.in_use = TRUE;
    // Names are texts from a peer; never print past the field.
    d.name[BTUI_DEV_NAME_LENGTH - 1] = '\0';
    if (appl_trace_level > 3)
      LogMsg(TRACE_TYPE_WORD(TRACE_LAYER_NONE, TRACE_ORG_APPL, TRACE_TYPE_DEBUG),
             "store device %s, services = %08X", d.name, (unsigned)d.services);
    btui_nv_store_device_db(nullptr);
    return TRUE;
  }
  return FALSE;
}

void btui_delete_device(const BD_ADDR bd_addr) {
  int i;
  for (i = 0; i < BTUI_NUM_REM_DEVICE; i++)
    if (bdcmp(btui_device_db.device[i].bd_addr, bd_addr) == 0) break;
  if (i == BTUI_NUM_REM_DEVICE) return;
  int j;
  for (j = i; j < BTUI_NUM_REM_DEVICE - 1; j++) {
    if (!btui_device_db.device[j + 1].in_use) {
      memset(&btui_device_db.device[j], 0, sizeof(tBTUI_DEVICE_RECORD));
      break;
    }
    btui_device_db.device[j] = btui_device_db.device[j + 1];
  }
  if (j == BTUI_NUM_REM_DEVICE - 1)
    memset(&btui_device_db.device[j], 0, sizeof(tBTUI_DEVICE_RECORD));
  btui_nv_store_device_db(nullptr);
}

void btui_dm_proc_loc_oob(BOOLEAN /*valid*/, const UINT8* c, const UINT8* r) {
  memcpy(btui_cb.loc_oob_c, c, sizeof(btui_cb.loc_oob_c));
  memcpy(btui_cb.loc_oob_r, r, sizeof(btui_cb.loc_oob_r));
}

void btui_store_bt_enable_setting(BOOLEAN /*enabled*/) {
  btui_nv_store_device_db(nullptr);
}
void btui_store_local_name(const char* /*p_name*/) {
  btui_nv_store_device_db(nullptr);
}
void btui_store_visibility_setting(BOOLEAN /*visible*/) {
  btui_nv_store_device_db(nullptr);
}
