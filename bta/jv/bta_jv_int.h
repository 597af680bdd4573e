// Generic connection module internals: request messages, control block and
// the actions run on the stack task.
#pragma once
#include "bta_jv_api.h"
#include "bta_sys_api.h"
#include "btm_api.h"
#include "gki_api.h"

enum {
  BTA_JV_API_ENABLE_EVT = 0x1A00,
  BTA_JV_API_DISABLE_EVT,
  BTA_JV_API_SET_DISCOVERABILITY_EVT,
  BTA_JV_API_GET_LOCAL_DEVICE_ADDR_EVT,
  BTA_JV_API_GET_LOCAL_DEVICE_NAME_EVT,
  BTA_JV_API_GET_REMOTE_DEVICE_NAME_EVT,
  BTA_JV_API_SET_SERVICE_CLASS_EVT,
  BTA_JV_API_SET_ENCRYPTION_EVT,
  BTA_JV_API_GET_SCN_EVT,
  BTA_JV_API_FREE_SCN_EVT,
  BTA_JV_API_START_DISCOVERY_EVT,
  BTA_JV_API_CANCEL_DISCOVERY_EVT,
  BTA_JV_API_GET_SERVICES_LENGTH_EVT,
  BTA_JV_API_SERVICE_SELECT_EVT,
  BTA_JV_API_CREATE_RECORD_EVT,
  BTA_JV_API_UPDATE_RECORD_EVT,
  BTA_JV_API_ADD_ATTRIBUTE_EVT,
  BTA_JV_API_DELETE_ATTRIBUTE_EVT,
  BTA_JV_API_DELETE_RECORD_EVT,
  BTA_JV_API_L2CAP_CONNECT_EVT,
  BTA_JV_API_L2CAP_CLOSE_EVT,
  BTA_JV_API_L2CAP_START_SERVER_EVT,
  BTA_JV_API_L2CAP_STOP_SERVER_EVT,
  BTA_JV_API_L2CAP_READ_EVT,
  BTA_JV_API_L2CAP_WRITE_EVT,
  BTA_JV_API_RFCOMM_CONNECT_EVT,
  BTA_JV_API_RFCOMM_CLOSE_EVT,
  BTA_JV_API_RFCOMM_START_SERVER_EVT,
  BTA_JV_API_RFCOMM_STOP_SERVER_EVT,
  BTA_JV_API_RFCOMM_READ_EVT,
  BTA_JV_API_RFCOMM_WRITE_EVT,
  BTA_JV_MAX_INT_EVT
};

// Port states.
#define BTA_JV_ST_NONE 0
#define BTA_JV_ST_CL_OPENING 1
#define BTA_JV_ST_CL_OPEN 2
#define BTA_JV_ST_CL_CLOSING 3
#define BTA_JV_ST_SR_LISTEN 4
#define BTA_JV_ST_SR_OPEN 5
#define BTA_JV_ST_SR_CLOSING 6

#define BTA_JV_DEF_RFC_MTU 990
#define BTA_JV_RFC_EV_MASK 0x30001

typedef struct {
  tBTA_JV_RFCOMM_CBACK* p_cback;
  UINT16 rfc_hdl[BTA_JV_MAX_RFC_SR_SESSION];
  UINT8 sec_id;
  UINT8 handle;
  UINT8 scn;
  UINT8 max_sess;
} tBTA_JV_RFC_CB;

typedef struct {
  UINT32 handle;
  UINT16 port_handle;
  UINT8 state;
  UINT8 cong;
  UINT32 conn_id;  // new for every set-up and open of the port; 0 = free
} tBTA_JV_PCB;

typedef struct {
  tBTA_JV_L2CAP_CBACK* p_cback;
  UINT16 psm;
  UINT8 state;
  UINT8 sec_id;
  UINT16 handle;
  UINT8 cong;
} tBTA_JV_L2C_CB;

typedef struct {
  UINT32 sdp_handle[BTA_JV_MAX_SDP_REC];
  UINT8* p_sel_raw_data;
  INT32 sel_len;
  tBTA_JV_DM_CBACK* p_dm_cback;
  tBTA_JV_L2C_CB l2c_cb[BTA_JV_MAX_L2C_CONN];
  tBTA_JV_RFC_CB rfc_cb[BTA_JV_MAX_RFC_CONN];
  tBTA_JV_PCB port_cb[BTA_JV_MAX_RFC_CONN];
  UINT8 sec_id[BTA_JV_NUM_SERVICE_ID];
  UINT8 scn[BTM_MAX_SCN + 1];
  UINT8 sdp_active;
} tBTA_JV_CB;

typedef struct {
  UINT16 sdp_raw_size;
  UINT16 sdp_db_size;
  UINT8* p_sdp_raw_data;
  tSDP_DISC_DB* p_sdp_db;
} tBTA_JV_CFG;

// ---- Request messages ----
typedef struct {
  BT_HDR hdr;
  tBTA_JV_DM_CBACK* p_cback;
} tBTA_JV_API_ENABLE;
typedef struct {
  BT_HDR hdr;
  UINT16 disc_mode;
} tBTA_JV_API_SET_DISCOVERABILITY;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_JV_API_BD_ADDR;
typedef struct {
  BT_HDR hdr;
  UINT32 service;
} tBTA_JV_API_SET_SERVICE_CLASS;
typedef struct {
  BT_HDR hdr;
  UINT8 scn;
} tBTA_JV_API_FREE_SCN;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT16 num_uuid;
  tSDP_UUID_VALUE uuid_list[BTA_JV_MAX_UUIDS];
  UINT16 num_attr;
  UINT16 attr_list[BTA_JV_MAX_ATTRS];
} tBTA_JV_API_START_DISCOVERY;
typedef struct {
  BT_HDR hdr;
  BOOLEAN inc_hdr;
  UINT16* p_services_len;
} tBTA_JV_API_GET_SERVICES_LENGTH;
typedef struct {
  BT_HDR hdr;
  UINT16 uuid;
} tBTA_JV_API_SERVICE_SELECT;
typedef struct {
  BT_HDR hdr;
  UINT32 handle;
  UINT16* attr_ids;
  UINT8** values;
  INT32* sizes;
  INT32 array_len;
} tBTA_JV_API_UPDATE_RECORD;
typedef struct {
  BT_HDR hdr;
  UINT32 handle;
  UINT16 attr_id;
  UINT8* value;
  INT32 size;
} tBTA_JV_API_ADD_ATTRIBUTE;
typedef struct {
  BT_HDR hdr;
  UINT16 sec_mask;
  UINT16 psm;  // local or remote
  UINT16 rx_mtu;
  BD_ADDR peer_bd_addr;
  tBTA_JV_L2CAP_CBACK* p_cback;
} tBTA_JV_API_L2CAP_OPEN;
typedef struct {
  BT_HDR hdr;
  UINT32 handle;
  tBTA_JV_L2C_CB* p_cb;
} tBTA_JV_API_L2CAP_CLOSE;
typedef struct {
  BT_HDR hdr;
  UINT16 psm;
} tBTA_JV_API_L2CAP_STOP;
typedef struct {
  BT_HDR hdr;
  UINT32 handle;
  tBTA_JV_REQ_ID req_id;
  UINT8* p_data;
  UINT16 len;
  tBTA_JV_L2C_CB* p_cb;
} tBTA_JV_API_L2CAP_RW;
typedef struct {
  BT_HDR hdr;
  UINT16 sec_mask;
  UINT8 scn;  // local or remote
  UINT8 max_session;
  BD_ADDR peer_bd_addr;
  tBTA_JV_RFCOMM_CBACK* p_cback;
} tBTA_JV_API_RFCOMM_OPEN;
typedef struct {
  BT_HDR hdr;
  UINT32 handle;
  tBTA_JV_RFC_CB* p_cb;
  tBTA_JV_PCB* p_pcb;
} tBTA_JV_API_RFCOMM_CLOSE;
typedef struct {
  BT_HDR hdr;
  UINT8 scn;
} tBTA_JV_API_RFCOMM_STOP;
typedef struct {
  BT_HDR hdr;
  UINT32 handle;
  tBTA_JV_REQ_ID req_id;
  UINT8* p_data;
  UINT16 len;
  // The connection the request was made on, and whom to answer when it is
  // gone by the time the request runs.
  UINT32 conn_id;
  tBTA_JV_RFCOMM_CBACK* p_cback;
} tBTA_JV_API_RFCOMM_RW;

typedef union {
  BT_HDR hdr;
  tBTA_JV_API_ENABLE enable;
  tBTA_JV_API_SET_DISCOVERABILITY set_discoverability;
  tBTA_JV_API_BD_ADDR bd;
  tBTA_JV_API_SET_SERVICE_CLASS set_service;
  tBTA_JV_API_FREE_SCN free_scn;
  tBTA_JV_API_START_DISCOVERY start_discovery;
  tBTA_JV_API_GET_SERVICES_LENGTH get_services_length;
  tBTA_JV_API_SERVICE_SELECT service_select;
  tBTA_JV_API_UPDATE_RECORD update_record;  // create uses it too
  tBTA_JV_API_ADD_ATTRIBUTE add_attr;
  tBTA_JV_API_L2CAP_OPEN l2c_open;
  tBTA_JV_API_L2CAP_CLOSE l2c_close;
  tBTA_JV_API_L2CAP_STOP l2c_stop;
  tBTA_JV_API_L2CAP_RW l2c_rw;
  tBTA_JV_API_RFCOMM_OPEN rfc_open;
  tBTA_JV_API_RFCOMM_CLOSE rfc_close;
  tBTA_JV_API_RFCOMM_STOP rfc_stop;
  tBTA_JV_API_RFCOMM_RW rfc_rw;
} tBTA_JV_MSG;

extern tBTA_JV_CB bta_jv_cb;
extern const tBTA_JV_CFG* p_bta_jv_cfg;

BOOLEAN bta_jv_sm_execute(BT_HDR* p_msg);
UINT8 bta_jv_alloc_sec_id(void);
void bta_jv_free_sec_id(UINT8* p_sec_id);
void bta_jv_free_rfc_cb(tBTA_JV_RFC_CB* p_cb);
void bta_jv_free_l2c_cb(tBTA_JV_L2C_CB* p_cb, tBTA_JV_STATUS* p_status);
BOOLEAN bta_jv_check_psm(UINT16 psm);
// Reads one element header within len bytes: false when it does not fit.
BOOLEAN bta_jv_elem_header(const UINT8* p, UINT32 len, UINT8* p_type, UINT32* p_val_len,
                           UINT32* p_hdr_len);

typedef void (*tBTA_JV_ACTION)(tBTA_JV_MSG* p_data);
void bta_jv_enable(tBTA_JV_MSG* p_data);
void bta_jv_disable(tBTA_JV_MSG* p_data);
void bta_jv_set_discoverability(tBTA_JV_MSG* p_data);
void bta_jv_get_local_device_addr(tBTA_JV_MSG* p_data);
void bta_jv_get_local_device_name(tBTA_JV_MSG* p_data);
void bta_jv_get_remote_device_name(tBTA_JV_MSG* p_data);
void bta_jv_set_service_class(tBTA_JV_MSG* p_data);
void bta_jv_set_encryption(tBTA_JV_MSG* p_data);
void bta_jv_get_scn(tBTA_JV_MSG* p_data);
void bta_jv_free_scn(tBTA_JV_MSG* p_data);
void bta_jv_start_discovery(tBTA_JV_MSG* p_data);
void bta_jv_cancel_discovery(tBTA_JV_MSG* p_data);
void bta_jv_get_services_length(tBTA_JV_MSG* p_data);
void bta_jv_service_select(tBTA_JV_MSG* p_data);
void bta_jv_create_record(tBTA_JV_MSG* p_data);
void bta_jv_update_record(tBTA_JV_MSG* p_data);
void bta_jv_add_attribute(tBTA_JV_MSG* p_data);
void bta_jv_delete_attribute(tBTA_JV_MSG* p_data);
void bta_jv_delete_record(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_connect(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_close(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_start_server(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_stop_server(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_read(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_write(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_connect(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_close(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_start_server(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_stop_server(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_read(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_write(tBTA_JV_MSG* p_data);
// The channel block and port block an RFCOMM handle names, if both are in use.
BOOLEAN bta_jv_rfc_lookup(UINT32 handle, tBTA_JV_RFC_CB** pp_cb, tBTA_JV_PCB** pp_pcb);
