// The device application: its control block, discovery state and the
// helpers its files share.
#pragma once
#include "bta_dm_api.h"
#include "btui_api.h"
#include "dtun_api.h"
#include "gki_api.h"

// Application mail of the device-management module.
#define BTAPP_DM_SEC_MAIL_EVT 0x0201
#define BTAPP_DM_SEARCH_MAIL_EVT 0x0202
#define BTAPP_DM_DISC_MARKER 0x0100
#define BTAPP_DM_AMP_STATUS_EVT 34

// Signal ids beyond those the tunnel names.
#define DTUN_SIG_DM_RMT_NAME 46
#define DTUN_SIG_DM_RMT_SERVICE_CHANNEL 47
#define DTUN_SIG_DM_RMT_SERVICES 48
#define DTUN_SIG_DM_PIN_REQ 49
#define DTUN_SIG_DM_AUTHORIZE_REQ 50
#define DTUN_SIG_DM_AUTH_COMP 51
#define DTUN_SIG_DM_IO_CAP_REQ 52
#define DTUN_SIG_DM_IO_CAP_RSP 53
#define DTUN_SIG_DM_LINK_DOWN 54
#define DTUN_SIG_DM_SSP_CFM_REQ 55
#define DTUN_SIG_DM_SSP_KEY_NOTIF 56
#define DTUN_SIG_DM_LINK_UP 57
#define DTUN_SIG_DM_SDP_REC_HANDLE 58
#define DTUN_SIG_DM_TESTMODE_STATE 59
#define DTUN_SIG_DM_FETCH_REMOTE_DI_INFO 60
#define DTUN_SIG_DM_FETCH_REMOTE_DI_REC 61
#define DTUN_SIG_DM_LOCAL_OOB_KEYS 62
#define DTUN_SIG_DM_AMP_STATE_CHANGED 63
#define DTUN_SIG_ADD_SDP_RECORD 81

#define BTAPP_DM_NUM_LINKS 7

typedef struct {
  BD_ADDR bd_addr;
  UINT8 link_up;
  UINT8 in_use;
} tBTAPP_DM_LINK;

typedef struct {
  BD_ADDR bond_bd_addr;
  UINT8 bond_waiting;
  UINT8 held_completion;
  tDTUN_DEVICE_SIGNAL held_signal;
  tBTAPP_DM_LINK links[BTAPP_DM_NUM_LINKS];
  BD_ADDR cfm_bd_addr;
  UINT32 cfm_value;
  UINT8 cfm_just_works;
  UINT8 cfm_pending;
  UINT32 cfm_class;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
  BD_ADDR disc_bd_addr;
  BD_ADDR name_bd_addr;
  UINT8 pairable;
  UINT8 connect_only_paired;
} tBTAPP_DM_CB;
extern tBTAPP_DM_CB btapp_dm_cb;

// What btui_cb (owned by start-up) does not hold for this application.
typedef struct {
  UINT8 dd_auth_req;  // bits 1 and 2 of the peer's requirement
  UINT8 dd_io_cap;
  BD_ADDR dd_bd_addr;
  UINT8 dd_bonding;
  BD_ADDR oob_bd_addr;
  UINT8 sp_auth_req;  // configured simple-pairing requirement
  UINT8* p_di_db;     // Device ID discovery buffer
  tBTA_SERVICE_MASK search_services;
  BD_ADDR local_bd_addr;
  // The request a user interface inside the daemon answers, and its record.
  BD_ADDR ui_bd_addr;
  tBTUI_DEVICE_RECORD* p_ui_rec;
  tBTA_SERVICE_ID ui_auth_service;
  UINT8 ui_auth_pending;
  UINT32 ui_di_handle;
} tBTAPP_DM_UI;
extern tBTAPP_DM_UI btapp_dm_ui;

// Discovery states.
#define BTAPP_DISC_IDLE 0
#define BTAPP_DISC_SEARCH 1
#define BTAPP_DISC_GET_SCN 2
#define BTAPP_DISC_SERVICES 3
#define BTAPP_DISC_VORNU 4
extern UINT8 btapp_dm_discovery_in_progress;

typedef struct {
  UINT32 code;
  tDTUN_MSG_HEAD hdr;
  UINT8 params[4096];
} tBTAPP_DM_PENDING;
extern tBTAPP_DM_PENDING btapp_dm_pending;
extern tBTAPP_DM_PENDING btapp_possible_cancel;

// Signals: a message with its id, filled by the caller.
void btapp_dm_send(UINT16 id, const void* p_params, UINT16 len);
UINT32 btapp_dm_cod_word(const UINT8* dc);
void btapp_dm_put_u16(UINT8* p, UINT16 v);
void btapp_dm_put_u32(UINT8* p, UINT32 v);
UINT32 btapp_dm_get_u32(const UINT8* p);
// The remote-name signal (name cut to 247 characters).
void btapp_dm_send_rmt_name(const BD_ADDR bd_addr, const char* name);
// Mail of a callback event to the application task.
void btapp_dm_mail(UINT16 event, UINT16 ls, const void* p_data, UINT16 len);

// Discovery (btapp_dm_disc.cc).
void btui_search_cb(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH* p_data);
void btui_discover_cb(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH* p_data);
void btapp_dm_search_handle_events(BT_HDR* p_msg);
void btapp_dm_discover_handle_events(BT_HDR* p_msg);
void btapp_dm_disc_reset(void);
void btapp_dm_sort_inq_db(UINT8 index);
void btapp_dm_free_di_buf(void);
tBTUI_DEVICE_RECORD* btapp_dm_db_get_device_info(const BD_ADDR bd_addr);
void btapp_dm_DiscoverDevices(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_CancelDiscovery(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_GetRemoteServiceChannel(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_GetRemoteServices(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_GetAllRemoteServices(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_ResolveName(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_AddSDPRecord(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_DelSDPRecord(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_FetchRemoteDiInfo(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_sdp_add_record(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_sdp_remove_record(tDTUN_DEVICE_METHOD* p_msg);

// What a user interface inside the daemon searches for: its client
// services, two switches that keep service ids 8 and 7, and one more
// service id given as a digit ('0' to '9', else none).
typedef struct {
  tBTA_SERVICE_MASK services;
  BOOLEAN keep_bit8;
  BOOLEAN keep_bit7;
  char extra_service;
} tBTAPP_DM_UI_CFG;
extern tBTAPP_DM_UI_CFG btapp_dm_ui_cfg;
void btapp_dm_search(tBTA_SERVICE_MASK services, const tBTM_INQ_PARMS* p_inq);
tBTA_SERVICE_MASK btapp_dm_ui_discover_mask(void);
void btapp_dm_discover_device(const BD_ADDR bd_addr, BOOLEAN flag);
void btapp_dm_cancel_search(void);

// Operations of a user interface inside the daemon on the device list
// (btapp_dm_ui.cc); they act on the request and record in btapp_dm_ui.
#define BTAPP_DM_LIST_FOUND 9
#define BTAPP_DM_LIST_EMPTY 8
BOOLEAN btapp_dm_rename_device(tBTUI_DEVICE_RECORD* p_rec, const char* name);
BOOLEAN btapp_dm_add_device(void);
BOOLEAN btapp_dm_set_trusted(tBTA_SERVICE_MASK services, tBTUI_DEVICE_RECORD* p_rec);
void btapp_dm_set_not_trusted(tBTUI_DEVICE_RECORD* p_rec);
void btapp_dm_bond(tBTUI_DEVICE_RECORD* p_rec);
void btapp_dm_bond_cancel(tBTUI_DEVICE_RECORD* p_rec);
BOOLEAN btapp_dm_stored_device_unbond(void);
BOOLEAN btapp_dm_delete_device(void);
void btapp_dm_authorize_resp(UINT8 answer);
void btapp_dm_pin_code_reply(BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin);
void btapp_dm_confirm_reply(BOOLEAN accept);
void btapp_dm_passkey_cancel(void);
void btapp_dm_set_local_name(const char* name);
void btapp_dm_set_visibility(BOOLEAN visible, BOOLEAN keep);
void btapp_dm_DisableScanMode(void);
// *p_count holds the room of the array on entry and the records copied
// on return.
UINT8 btapp_dm_db_get_device_list(tBTA_SERVICE_MASK services, tBTUI_DEVICE_RECORD* p_array,
                                  UINT8* p_count, BOOLEAN skip_stored);

// Runs a tunnel method on the stack task with its own copy of the call: the
// device manager, SDP, the server channels and the AV application's state
// are that task's alone. Any answer the method sends goes from there.
// When no buffer is free the method never runs; `dropped`, given for a
// method whose answer the framework waits for, then sends that answer with
// a failure from the caller's thread.
typedef void(tBTAPP_DM_DROPPED)(const tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_on_stack(tDTUN_METHOD fn, const tDTUN_DEVICE_METHOD* p_msg,
                       tBTAPP_DM_DROPPED* dropped = nullptr);
// The failure status (HCI "memory capacity exceeded") of an answer to a
// call the daemon had no buffer for.
#define BTAPP_DM_NO_BUFFER_STATUS 0x07

// Bonding and the device list (btapp_dm_dtun.cc, btapp_dm_devlist.cc).
void btapp_dm_check_remove_bonding_pending(const BD_ADDR bd_addr);
void btui_add_devices(void);
// Room in the block list (grows by 32).
UINT32 btapp_dm_block_list_capacity(void);
void btapp_dm_BlockDev(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_CreateBonding(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_RemoveBonding(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_devlist_load(void);
void btapp_dm_devlist_save(void);
UINT8 btapp_dm_sec_add_device(const tBTUI_DEVICE_RECORD* p_rec);

// Device ID, DM control subsystem, test mode (btapp_dm_conf.cc).
void btapp_conf_set_local_did(void);
BOOLEAN kst_cfg_parse_conf_file(UINT8 n);
const char* btapp_conf_value(const char* key);
void btapp_dm_cmd_init(void);
void btapp_dm_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void btapp_dm_SetTestMode(tDTUN_DEVICE_METHOD* p_msg);
UINT8 btapp_dm_get_di_local_record(tSDP_DEVICE_ID_READ* p_rec, UINT32 handle);
UINT8 btapp_dm_add_di_record(void);

void btapp_dm_ssp_cfm_req(void);
