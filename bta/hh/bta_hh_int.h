// HID host module: control block, messages, state machine and actions.
#pragma once
#include "bta_hh_api.h"
#include "bta_sys_api.h"
#include "hidh_api.h"

// Defines the messages, per-device blocks and actions with which the HID host module turns queued
// events into connection state. A message begins with a BT_HDR whose event selects the work, and
// whose layer_specific carries the device handle for requests that name one. The low byte of the
// event is also the column in the state tables, so the first twelve values must keep this order.
// The last three concern the whole module, and bta_hh_hdl_event handles them without a device
// block.
enum {
  BTA_HH_API_OPEN_EVT = BTA_ID_HH << 8,
  BTA_HH_API_CLOSE_EVT,
  BTA_HH_INT_OPEN_EVT,
  BTA_HH_INT_CLOSE_EVT,
  BTA_HH_INT_DATA_EVT,
  BTA_HH_INT_CTRL_DATA,
  BTA_HH_INT_HANDSK_EVT,
  BTA_HH_SDP_CMPL_EVT,
  BTA_HH_API_WRITE_DEV_EVT,
  BTA_HH_API_GET_DSCP_EVT,
  BTA_HH_API_MAINT_DEV_EVT,
  BTA_HH_OPEN_CMPL_EVT,
  BTA_HH_API_ENABLE_EVT,
  BTA_HH_API_DISABLE_EVT,
  BTA_HH_DISC_CMPL_EVT,
};
// Counts BTA_HH_API_OPEN_EVT (0) to BTA_HH_OPEN_CMPL_EVT (11). A new state machine event goes
// before BTA_HH_API_ENABLE_EVT and needs a row in each state table.
#define BTA_HH_NUM_SM_EVTS 12

// A zeroed block is in BTA_HH_NULL_ST, which has no table; the tables are reached with state - 1.
enum { BTA_HH_NULL_ST, BTA_HH_IDLE_ST, BTA_HH_W4_CONN_ST, BTA_HH_CONN_ST };

// Statuses of the record step before they are mapped.
#define BTA_HH_ERR_SDP_NOT_STARTED 16
#define BTA_HH_ERR_TOD_UNSPT_INT 0xFF

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 mode;
} tBTA_HH_API_CONN;

typedef struct {
  BT_HDR hdr;
  UINT32 data;
  BT_HDR* p_data;
} tBTA_HH_CBACK_DATA;

// The use of param and data depends on t_type: a get-report request puts the report type in param
// and the buffer size in data, while a set-idle request puts the rate in data. The message carries
// p_data along with its ownership.
typedef struct {
  BT_HDR hdr;
  UINT8 t_type;
  UINT8 param;
  UINT8 rpt_id;
  UINT16 data;
  BT_HDR* p_data;
} tBTA_HH_CMD_DATA;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bda;
  UINT16 attr_mask;
  UINT16 sub_event;
  UINT8 sub_class;
  UINT8 app_id;
  UINT16 dscp_len;
  UINT8* p_dscp;  // bytes carried at the end of this message
} tBTA_HH_MAINT_DEV;

typedef struct {
  BT_HDR hdr;
  UINT8 sec_mask;
  tBTA_HH_CBACK* p_cback;
} tBTA_HH_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  UINT8 status;
} tBTA_HH_SDP_DONE;

typedef union {
  BT_HDR hdr;
  tBTA_HH_API_CONN api_conn;
  tBTA_HH_CBACK_DATA hid_cback;
  tBTA_HH_CMD_DATA api_sndcmd;
  tBTA_HH_MAINT_DEV api_maintdev;
  tBTA_HH_API_ENABLE api_enable;
  tBTA_HH_SDP_DONE sdp_done;
} tBTA_HH_DATA;

typedef struct {
  UINT16 dl_len;
  UINT8* dsc_list;
} tBTA_HH_DSCP;

typedef struct {
  tBTA_HH_DSCP dscp_info;
  BD_ADDR addr;
  UINT16 attr_mask;
  UINT16 w4_evt;
  UINT8 index;
  UINT8 sub_class;
  UINT8 ctry_code;
  UINT8 sec_mask;
  UINT8 app_id;
  UINT8 hid_handle;
  BOOLEAN vp;
  BOOLEAN in_use;
  BOOLEAN incoming_conn;
  UINT8 mode;
  UINT8 state;
} tBTA_HH_DEV_CB;

typedef struct {
  BOOLEAN mod_key[4];
  BOOLEAN num_lock;
  BOOLEAN caps_lock;
  UINT8 last_report[8];
} tBTA_HH_KB_CB;

typedef struct {
  tBTA_HH_KB_CB kb_cb;
  tBTA_HH_DEV_CB kdev[BTA_HH_MAX_KNOWN];
  tBTA_HH_DEV_CB* p_cur;
  // Maps a device handle to its slot in kdev; a value of BTA_HH_MAX_KNOWN or more means that the
  // handle has no block.
  UINT8 cb_index[BTA_HH_MAX_KNOWN];
  tBTA_HH_CBACK* p_cback;
  tSDP_DISC_DB* p_disc_db;
  UINT8 cnt_num;
  BOOLEAN w4_disable;
} tBTA_HH_CB;

typedef struct {
  UINT8 tod;
  UINT8 app_id;
} tBTA_HH_SPT_TOD;
typedef struct {
  UINT8 max_devt_spt;
  const tBTA_HH_SPT_TOD* p_devt_list;
  UINT16 sdp_db_size;
} tBTA_HH_CFG;
extern const tBTA_HH_CFG* p_bta_hh_cfg;

extern tBTA_HH_CB bta_hh_cb;

// Accepts a null p_cb, which leads to an error report to the application instead of an action.
void bta_hh_sm_execute(tBTA_HH_DEV_CB* p_cb, UINT16 event, tBTA_HH_DATA* p_data);
UINT8 bta_hh_find_cb(const BD_ADDR bda);
void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB* p_cb);
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB* p_cb, UINT8 handle, UINT16 attr_mask,
                               const tHIDH_SDP_INFO* p_dscp, UINT8 sub_class, UINT8 app_id);
BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB* p_cb, UINT8 sub_class);
void bta_hh_api_enable(tBTA_HH_DATA* p_data);
void bta_hh_api_disable(void);
void bta_hh_disc_cmpl(void);

void bta_hh_api_disc_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_open_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_close_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_data_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_handsk_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_start_sdp(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_write_dev_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_get_dscp_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_maint_dev_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
