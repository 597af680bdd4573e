// HID host protocol: the device table, the control and interrupt channels
// of each device, HID transactions and the HID service record.
#pragma once
#include "bt_types.h"
#include "gki_api.h"
#include "sdp_api.h"

#define HID_HOST_MAX_DEVICES 7
#define HID_PSM_CONTROL 0x11
#define HID_PSM_INTERRUPT 0x13
#define HID_HOST_MTU 640
#define UUID_SERVCLASS_HUMAN_INTERFACE 0x1124

typedef UINT8 tHIDH_STATUS;
#define HID_OK 0
#define HID_ERR_NOT_REGISTERED 1
#define HID_ERR_REREGISTER 2
#define HID_ERR_RESOURCES 3
#define HID_ERR_NO_CONNECTION 4
#define HID_ERR_INVALID_PARAM 5
#define HID_ERR_CHANNEL_BUSY 8
#define HID_ERR_PENDING 9
#define HID_ERR_CONNECTED 10
#define HID_ERR_NO_RECORD 12
#define HID_ERR_RECORD_INCOMPLETE 13
#define HID_ERR_L2CAP 14
#define HID_ERR_SECURITY 15
#define HID_ERR_SDP_IN_PROGRESS 16

// Disconnect reasons of the close event.
#define HID_REASON_CONN_FAIL 0x100
#define HID_REASON_INTR_REQ_FAIL 0x200
#define HID_REASON_CFG_FAIL 0x400

// Attribute mask.
#define HIDH_ATTR_VIRTUAL_CABLE 0x0001
#define HIDH_ATTR_NORMALLY_CONNECTABLE 0x0002
#define HIDH_ATTR_RECONN_INIT 0x0004
#define HIDH_ATTR_SDP_DISABLE 0x0008
#define HIDH_ATTR_BATTERY_POWER 0x0010
#define HIDH_ATTR_REMOTE_WAKE 0x0020
#define HIDH_ATTR_SUP_TOUT 0x0040
#define HIDH_ATTR_SEC_REQUIRED 0x8000

// Events of the user's callback.
enum {
  HIDH_EVT_OPEN,
  HIDH_EVT_CLOSE,
  HIDH_EVT_RETRYING,
  HIDH_EVT_INTR_DATA,
  HIDH_EVT_INTR_DATC,
  HIDH_EVT_CTRL_DATA,
  HIDH_EVT_CTRL_DATC,
  HIDH_EVT_HANDSHAKE,
  HIDH_EVT_VC_UNPLUG
};

// Transaction types (high nibble of the header).
#define HID_TRANS_HANDSHAKE 0
#define HID_TRANS_CONTROL 1
#define HID_TRANS_GET_REPORT 4
#define HID_TRANS_SET_REPORT 5
#define HID_TRANS_GET_PROTOCOL 6
#define HID_TRANS_SET_PROTOCOL 7
#define HID_TRANS_GET_IDLE 8
#define HID_TRANS_SET_IDLE 9
#define HID_TRANS_DATA 10
#define HID_TRANS_DATAC 11
#define HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG 5
#define HID_PAR_GET_REP_BUFSIZE_FOLLOWS 0x08
#define HID_PAR_REP_TYPE_MASK 0x03

#define HIDH_NAME_LEN 32
typedef struct {
  char svc_name[HIDH_NAME_LEN];
  char svc_descr[HIDH_NAME_LEN];
  char prov_name[HIDH_NAME_LEN];
  UINT16 rel_num;
  UINT16 hpars_ver;
  UINT8 sub_class;
  UINT8 ctry_code;
  UINT16 sup_timeout;
  struct {
    UINT16 dl_len;
    UINT8* dsc_list;
  } dscp_info;
  tSDP_DISC_REC* p_sdp_layer_rec;
} tHIDH_SDP_INFO;

typedef void(tHIDH_CALLBACK)(UINT8 dev_handle, UINT8 event, UINT32 data, BT_HDR* p_buf);
typedef void(tHIDH_SDP_CALLBACK)(UINT16 result, UINT16 attr_mask, tHIDH_SDP_INFO* p_info);

void HID_HostInit(void);
UINT8 HID_HostSetTraceLevel(UINT8 new_level);
tHIDH_STATUS HID_HostRegister(tHIDH_CALLBACK* p_cback);
tHIDH_STATUS HID_HostDeregister(void);
tHIDH_STATUS HID_HostAddDev(const BD_ADDR addr, UINT16 attr_mask, UINT8* p_handle);
tHIDH_STATUS HID_HostRemoveDev(UINT8 dev_handle);
tHIDH_STATUS HID_HostOpenDev(UINT8 dev_handle);
tHIDH_STATUS HID_HostCloseDev(UINT8 dev_handle);
tHIDH_STATUS HID_HostWriteDev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data,
                              UINT8 report_id, BT_HDR* p_buf);
tHIDH_STATUS HID_HostGetSDPRecord(const BD_ADDR addr, tSDP_DISC_DB* p_db, UINT32 db_len,
                                  tHIDH_SDP_CALLBACK* p_cback);
tHIDH_STATUS HID_HostSetSecurityLevel(const char* p_name, UINT8 sec_lvl);
void hidh_proc_repage_timeout(TIMER_LIST_ENT* p_tle);
