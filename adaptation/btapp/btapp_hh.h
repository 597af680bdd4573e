// HID host application: framework subsystem HH, the connected devices and
// their HID bridge descriptors, shared with the HID call-outs.
#pragma once
#include <mutex>

#include "bta_hh_api.h"

#define BTAPP_HH_MAX_CONN 4
#define BTAPP_HH_MAX_ADDED 16
#define BTAPP_HH_DEV "/dev/bthid"

#define KSTIF_HH_ENABLE 0x1156
#define KSTIF_HH_DISABLE 0x1157
#define KSTIF_HH_OPEN 0x1158
#define KSTIF_HH_CLOSE 0x1159
#define KSTIF_HH_VUP 0x115A
#define KSTIF_HH_HID_INFO 0x115B
#define KSTIF_HH_GET_PROTO 0x115C
#define KSTIF_HH_SET_PROTO 0x115D
#define KSTIF_HH_GET_RPT 0x115E
#define KSTIF_HH_SET_RPT 0x115F
#define KSTIF_HH_SEND_DATA 0x1160
#define KSTIF_HH_ENABLE_EVT 0x11E0
#define KSTIF_HH_DISABLE_EVT 0x11E1
#define KSTIF_HH_OPEN_EVT 0x11E2
#define KSTIF_HH_CLOSE_EVT 0x11E3
#define KSTIF_HH_VUP_EVT 0x11E4
#define KSTIF_HH_HID_INFO_EVT 0x11E5

// Statuses of this application in the framework's events.
#define BTAPP_HH_ST_NOT_CONNECTED 0x20
#define BTAPP_HH_ST_NO_BRIDGE 0x22
#define BTAPP_HH_ST_NO_ENTRY 0x421

typedef struct {
  BOOLEAN in_use;
  UINT8 dev_handle;
  BD_ADDR bd_addr;
  UINT16 attr_mask;
  UINT8 sub_class;
  UINT8 app_id;
  int fd;
} tBTAPP_HH_DEV;

typedef struct {
  int kst_if_handle;
  tBTAPP_HH_DEV devices[BTAPP_HH_MAX_CONN];
  int connected;
  struct {
    BOOLEAN in_use;
    UINT8 dev_handle;
    BD_ADDR bd_addr;
  } added[BTAPP_HH_MAX_ADDED];
  tBTAPP_HH_DEV* p_curr_dev;
} tBTAPP_HH_CB;

extern tBTAPP_HH_CB btapp_hh_cb;
extern std::recursive_mutex btapp_hh_lock;

void btapp_hh_init(void);
void btapp_hh_disable(void);
void btapp_hh_remove_device(const BD_ADDR bd_addr);
void btapp_hh_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void btapp_hh_cback(tBTA_HH_EVT event, tBTA_HH* p_data);
tBTAPP_HH_DEV* btapp_hh_find_unused_dev_entry(void);
tBTAPP_HH_DEV* btapp_hh_find_dev_by_handle(UINT8 handle);
tBTAPP_HH_DEV* btapp_hh_find_dev_by_bda(const BD_ADDR bda);
void bta_hh_co_send_dscp(tBTAPP_HH_DEV* p_dev, UINT16 len, const UINT8* p_dscp);
