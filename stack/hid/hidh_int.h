// HID host protocol: control block and the connection functions.
#pragma once
#include "bt_trace.h"
#include "hidh_api.h"
#include "l2c_api.h"

enum {
  HIDH_CONN_IDLE,
  HIDH_CONN_W4_CTRL,
  HIDH_CONN_W4_INTR,
  HIDH_CONN_CONFIG,
  HIDH_CONN_OPEN,
  HIDH_CONN_DISCONNECTING,
  HIDH_CONN_SECURITY
};

#define HIDH_FLAG_ORIG 0x01
#define HIDH_FLAG_PEER_CTRL_CFG 0x02
#define HIDH_FLAG_MY_CTRL_CFG 0x04
#define HIDH_FLAG_PEER_INTR_CFG 0x08
#define HIDH_FLAG_MY_INTR_CFG 0x10
#define HIDH_FLAG_CONGESTED 0x20
#define HIDH_FLAG_ALL_CFG 0x1E

#define HIDH_DEV_NOT_CONNECTED 0
#define HIDH_DEV_CONNECTED 1
#define HIDH_MAX_REPAGE_ATTEMPT 3
#define HIDH_REPAGE_SECS 2
#define HIDH_SEC_CTRL 32
#define HIDH_NOSEC_CTRL 33
#define HIDH_INTR 34
#define HIDH_SEC_PROTO 6

typedef struct {
  UINT8 conn_state;
  UINT8 conn_flags;
  UINT8 ctrl_id;
  UINT16 ctrl_cid;
  UINT16 intr_cid;
  UINT16 rem_mtu_size;
  UINT16 disc_reason;
  TIMER_LIST_ENT timer_entry;
} tHIDH_CONN;

typedef struct {
  BOOLEAN in_use;
  BD_ADDR addr;
  UINT16 attr_mask;
  UINT8 state;
  UINT8 conn_tries;
  tHIDH_CONN conn;
} tHIDH_DEVICE;

typedef struct {
  tHIDH_DEVICE device[HID_HOST_MAX_DEVICES];
  tHIDH_CALLBACK* callback;
  tL2CAP_CFG_INFO l2cap_cfg;
  BOOLEAN sdp_busy;
  tHIDH_SDP_CALLBACK* sdp_cback;
  tSDP_DISC_DB* p_sdp_db;
  tHIDH_SDP_INFO sdp_rec;
  BOOLEAN reg_flag;
  UINT8 trace_level;
} tHIDH_CB;

extern tHIDH_CB hh_cb;

tHIDH_STATUS hidh_conn_reg(void);
void hidh_conn_dereg(void);
tHIDH_STATUS hidh_conn_initiate(UINT8 dhandle);
tHIDH_STATUS hidh_conn_disconnect(UINT8 dhandle);
tHIDH_STATUS hidh_conn_snd_data(UINT8 dhandle, UINT8 trans_type, UINT8 param, UINT16 data,
                                UINT8 report_id, BT_HDR* p_buf);

#define HIDH_TRACE_ERROR(...) \
  BT_TRACE(hh_cb.trace_level, TRACE_LAYER_HID, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define HIDH_TRACE_WARNING(...) \
  BT_TRACE(hh_cb.trace_level, TRACE_LAYER_HID, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define HIDH_TRACE_EVENT(...) \
  BT_TRACE(hh_cb.trace_level, TRACE_LAYER_HID, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
