// The device application's in-memory records of the local device, known
// remote devices and devices found by inquiry, and the hardware call-outs
// of the profile system manager.
#pragma once
#include "bt_types.h"

#define BTUI_NUM_REM_DEVICE 25
#define BTUI_DEV_NAME_LENGTH 168
#define BTUI_LOCAL_NAME_LENGTH 148
#define BTUI_DEFAULT_LOCAL_NAME "VLTN Bluetooth"

typedef struct {
  BOOLEAN in_use;
  BD_ADDR bd_addr;
  char name[BTUI_DEV_NAME_LENGTH];
  char short_name[BTUI_DEV_NAME_LENGTH];  // preferred over name when set
  DEV_CLASS dev_class;
  UINT8 link_key[16];
  BOOLEAN link_key_present;
  UINT8 key_type;
  BOOLEAN is_trusted;
  INT8 rssi;
  UINT32 services;
  BOOLEAN default_headset;  // the audio gateway's device of choice
} tBTUI_DEVICE_RECORD;

typedef struct {
  BOOLEAN bt_enabled;
  char local_device_name[BTUI_LOCAL_NAME_LENGTH + 1];
  BOOLEAN visibility;
  tBTUI_DEVICE_RECORD device[BTUI_NUM_REM_DEVICE];
} tBTUI_DEVICE_DB;

typedef struct {
  tBTUI_DEVICE_RECORD remote_device[BTUI_NUM_REM_DEVICE];
  UINT8 rem_index;
} tBTUI_INQ_DB;

typedef struct {
  UINT8 loc_oob_c[16];  // hash
  UINT8 loc_oob_r[16];  // randomizer
} tBTUI_CB;

extern tBTUI_DEVICE_DB btui_device_db;
extern tBTUI_INQ_DB btui_inq_db;
extern tBTUI_CB btui_cb;

void btui_init_device_db(void);
tBTUI_DEVICE_RECORD* btui_get_device_record(const BD_ADDR bd_addr);
tBTUI_DEVICE_RECORD* btui_get_inquiry_record(const BD_ADDR bd_addr);
char* btui_get_dev_name(const BD_ADDR bd_addr);
tBTUI_DEVICE_RECORD* btui_alloc_device_record(const BD_ADDR bd_addr);
BOOLEAN btui_store_device(const tBTUI_DEVICE_RECORD* p_new_record);
void btui_delete_device(const BD_ADDR bd_addr);
void btui_dm_proc_loc_oob(BOOLEAN valid, const UINT8* c, const UINT8* r);
void* btui_platform_startup(void* p);
void* btui_nv_init_device_db(void* p);
void* btui_nv_init_fm_db(void* p);
void* btui_nv_store_device_db(void* p);
void* btui_nv_store_fm_db(void* p);
void btui_store_bt_enable_setting(BOOLEAN enabled);
void btui_store_local_name(const char* p_name);
void btui_store_visibility_setting(BOOLEAN visible);

void bta_sys_hw_co_enable(UINT8 module);
UINT8 bta_sys_hw_co_disable(UINT8 module);
