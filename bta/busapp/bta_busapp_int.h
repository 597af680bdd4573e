// Object share: control block, internal events and messages.
#pragma once
#include "bta_busapp_api.h"
#include "bta_dm_api.h"
#include "bta_sys_api.h"

#define BTA_ID_BUSAPP BTA_ID_VORNU

enum {
  BTA_BUSAPP_API_DEREGISTER_EVT = BTA_ID_BUSAPP << 8,
  BTA_BUSAPP_API_ACTIVE_CONNECT_EVT,
  BTA_BUSAPP_API_DISCONNECT_EVT,
  BTA_BUSAPP_API_SEND_OBJECT_EVT,
  BTA_BUSAPP_API_ENABLE_SERVER_EVT,
  BTA_BUSAPP_API_DISABLE_SERVER_EVT,
  BTA_BUSAPP_API_FIND_DEVICES_EVT,
  BTA_BUSAPP_API_CONNECT_EVT,
  BTA_BUSAPP_SM_OP_ENABLED_EVT,
  BTA_BUSAPP_SM_FOUND_EVT,
  BTA_BUSAPP_SM_SEARCH_CMPL_EVT,
  BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT,
  BTA_BUSAPP_SM_GAP_EVT,
  BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT,
  BTA_BUSAPP_SM_OP_CONNECTED_EVT,
  BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT,
  BTA_BUSAPP_SM_OP_CLOSED_EVT,
};
typedef UINT16 tBTA_BUSAPP_INT_EVT;

enum {
  BTA_BUSAPP_NOT_REGISTERED_ST = 0,
  BTA_BUSAPP_REGISTERED_ST,
  BTA_BUSAPP_ACTIVE_SEARCH_ST,
  BTA_BUSAPP_LISTEN_ST,
  BTA_BUSAPP_SEARCH_ST,
  BTA_BUSAPP_EXCHANGING_HASH_ST,
  BTA_BUSAPP_W4_CONN_ST,
  BTA_BUSAPP_CONNECTED_ST,
};

// Flags.
#define BTA_BUSAPP_FL_OPC_SAVED 0x01
#define BTA_BUSAPP_FL_OPS_SAVED 0x02
#define BTA_BUSAPP_FL_HASH_SENT 0x04
#define BTA_BUSAPP_FL_HASH_MATCH 0x08
#define BTA_BUSAPP_FL_EIR 0x10
#define BTA_BUSAPP_FL_DEREG 0x20
#define BTA_BUSAPP_FL_SEARCHING 0x40

// Client and server states.
#define BTA_BUSAPP_OP_UNUSED 0
#define BTA_BUSAPP_OP_ENABLED 1
#define BTA_BUSAPP_OP_CONNECTING 2
#define BTA_BUSAPP_OP_CONNECTED 3
#define BTA_BUSAPP_OP_CLOSING 4

#define BTA_BUSAPP_PSM 0x5AE1
#define BTA_BUSAPP_SEC_SERVICE_ID 51
#define BTA_BUSAPP_TOUT_HASH_EX_MS 2000
#define BTA_BUSAPP_TOUT_CONNECT_OPS_MS 120000
#define BTA_BUSAPP_TOUT_DISC_OPS_MS 5000

// Find-and-connect message.
#define BTA_BUSAPP_MSG_REQ 0x06
#define BTA_BUSAPP_MSG_RSP 0x80
#define BTA_BUSAPP_ELEM_HASH 0x06
#define BTA_BUSAPP_ELEM_APP_DATA 0x07
#define BTA_BUSAPP_MSG_MAX (13 + BTA_BUSAPP_APP_DATA_LEN)  // 77

// Fixed start value of the hash, shared by every phone of the system.
#define BTA_BUSAPP_HASH_INIT 0x5A17C0DEu
// Type of the hash entry in the maker-specific inquiry response data.
#define BTA_BUSAPP_EIR_HASH_TYPE 0

typedef struct {
  BT_HDR hdr;
  UINT8 app_id;
  UINT16 duration;
  tBTA_OP_FMT format;
  BD_ADDR bd_addr;
  char path[BTA_BUSAPP_PATH_LEN + 1];
} tBTA_BUSAPP_API;

typedef struct {
  BT_HDR hdr;
  tBTA_BUSAPP_PEER peer;
} tBTA_BUSAPP_FOUND;

typedef struct {
  BT_HDR hdr;
  UINT16 gap_handle;
  UINT16 gap_event;
} tBTA_BUSAPP_GAP;

typedef struct {
  UINT8 sec_mask;
  BOOLEAN single_op;
  tBTA_OPC_CBACK* p_cback;
  UINT8 srm;
  UINT8 app_id;
} tBTA_BUSAPP_OPC_CFG;

typedef struct {
  char service_name[BTA_OPS_SERVICE_NAME_LEN + 1];
  tBTA_OPS_CBACK* p_cback;
  tBTA_OP_FMT_MASK formats;
  UINT8 sec_mask;
  UINT8 srm;
  UINT8 app_id;
} tBTA_BUSAPP_OPS_CFG;

typedef struct {
  tBTA_BUSAPP_CBACK* p_cback;
  UINT8 state;
  UINT8 app_id;
  UINT8 sec_mask;
  char app_name[BTA_BUSAPP_NAME_LEN + 1];
  UINT8 app_data[BTA_BUSAPP_APP_DATA_LEN];
  UINT16 app_data_len;
  UINT32 hash;
  UINT16 duration;
  UINT8 flags;
  tBTA_BUSAPP_OPC_CFG opc_cfg;
  tBTA_BUSAPP_OPS_CFG ops_cfg;
  UINT8 opc_state;
  UINT8 ops_state;
  UINT16 acceptor;
  UINT16 initiator;
  char peer_name[BTA_BUSAPP_PEER_NAME_LEN];
  BD_ADDR peer_addr;
  char* p_folder;
  TIMER_LIST_ENT timer;
  BOOLEAN opc_taken;  // BusApp has the push client and must hand it back
  BOOLEAN ops_taken;
} tBTA_BUSAPP_CB;
extern tBTA_BUSAPP_CB bta_busapp_cb;

BOOLEAN bta_busapp_hdl_event(BT_HDR* p_msg);
void bta_busapp_disable(void);

void bta_busapp_sm_registered(BT_HDR* p);
void bta_busapp_sm_active_search(BT_HDR* p);
void bta_busapp_sm_listen(BT_HDR* p);
void bta_busapp_sm_search(BT_HDR* p);
void bta_busapp_sm_exchanging_hash(BT_HDR* p);
void bta_busapp_sm_w4_conn(BT_HDR* p);
void bta_busapp_sm_connected(BT_HDR* p);

// Actions.
UINT32 bta_busapp_calculate_hash(const UINT8* p, UINT32 len, UINT32 init);
BOOLEAN bta_busapp_search_vltn_aware(const UINT8* p_eir, UINT32 hash);
void bta_busapp_search_cback(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH* p_data);
void bta_busapp_start_search(void);
void bta_busapp_cancel_search(BOOLEAN report);
BOOLEAN bta_busapp_open_acceptor(void);
BOOLEAN bta_busapp_open_initiator(void);
void bta_busapp_close_channel(UINT16* p_handle);
void bta_busapp_gap_conn_cback(UINT16 gap_handle, UINT16 event);
BOOLEAN bta_busapp_enable_opc(void);
BOOLEAN bta_busapp_enable_ops(void);
void bta_busapp_add_eir(void);
void bta_busapp_remove_eir(void);
void bta_busapp_restore(void);
void bta_busapp_close(void);
void bta_busapp_process_internal_error(void);
void bta_busapp_opc_cback(tBTA_OPC_EVT event, tBTA_OPC* p_data);
void bta_busapp_ops_cback(tBTA_OPS_EVT event, tBTA_OPS* p_data);
UINT16 bta_busapp_build_msg(UINT8 type, UINT8* p_out);
BOOLEAN bta_busapp_send_msg(UINT16 handle, UINT8 type);
BOOLEAN bta_busapp_parse_msg(const UINT8* p, UINT16 len, UINT8 expected_type);
BOOLEAN bta_busapp_process_find_and_connect_msg(UINT16 handle, UINT8 expected_type);
void bta_busapp_get_rem_bd_addr_and_name(UINT16 handle);
void bta_busapp_start_timer(UINT16 event, INT32 ms);
void bta_busapp_stop_timer(UINT16 event);
void bta_busapp_timer_cback(void* p_tle);
void bta_busapp_report(tBTA_BUSAPP_EVT event, tBTA_BUSAPP* p_data);
void bta_busapp_report_peer(tBTA_BUSAPP_EVT event);
void bta_busapp_post(UINT16 event);
