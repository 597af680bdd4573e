// Device-management module of the profile layer: Bluetooth enable and
// disable, search and service discovery, the security callbacks of
// pairing, the peers' roles, link policies and power modes, and the
// extended inquiry response. Requests are posted to the stack task;
// answers come back through the security and search callbacks.
#pragma once
#include "bt_types.h"
#include "btm_api.h"
#include "sdp_api.h"

#define BTA_ID_DM 1
#define BTA_ID_DM_SEARCH 2

typedef UINT32 tBTA_SERVICE_MASK;
typedef UINT8 tBTA_SERVICE_ID;
#define BTA_MAX_SERVICE_ID 29
#define BTA_ALL_SERVICE_MASK 0x1FFFFFFFu
#define BTA_USER_SERVICE_ID 28
#define BTA_USER_SERVICE_MASK 0x10000000u
#define BTA_DM_NAME_LEN 248

// ---- Security and link events (tBTA_DM_SEC_EVENT) ----
typedef UINT8 tBTA_DM_SEC_EVT;
#define BTA_DM_ENABLE_EVT 0
#define BTA_DM_DISABLE_EVT 1
#define BTA_DM_PIN_REQ_EVT 2
#define BTA_DM_AUTH_CMPL_EVT 3
#define BTA_DM_AUTHORIZE_EVT 4
#define BTA_DM_LINK_UP_EVT 5
#define BTA_DM_LINK_DOWN_EVT 6
#define BTA_DM_SIG_STRENGTH_EVT 7
#define BTA_DM_BUSY_LEVEL_EVT 8
#define BTA_DM_BOND_CANCEL_CMPL_EVT 9
#define BTA_DM_SP_CFM_REQ_EVT 10
#define BTA_DM_SP_KEY_NOTIF_EVT 11
#define BTA_DM_SP_RMT_OOB_EVT 12
#define BTA_DM_SP_KEYPRESS_EVT 13
#define BTA_DM_ROLE_CHG_EVT 14
#define BTA_DM_AMP_KEY_EVT 15

typedef struct {
  BD_ADDR bd_addr;
  UINT8 status;
} tBTA_DM_ENABLE;
typedef struct {
  BD_ADDR bd_addr;
  char bd_name[BTA_DM_NAME_LEN];
  DEV_CLASS dev_class;
} tBTA_DM_PIN_REQ;
typedef struct {
  BD_ADDR bd_addr;
  char bd_name[BTA_DM_NAME_LEN];
  BOOLEAN key_present;
  LINK_KEY key;
  UINT8 key_type;
  BOOLEAN success;
  UINT8 fail_reason;
} tBTA_DM_AUTH_CMPL;
typedef struct {
  BD_ADDR bd_addr;
  char bd_name[BTA_DM_NAME_LEN];
  tBTA_SERVICE_ID service;
  DEV_CLASS dev_class;
} tBTA_DM_AUTHORIZE;
typedef struct {
  BD_ADDR bd_addr;
} tBTA_DM_LINK_UP;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 status;
} tBTA_DM_LINK_DOWN;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 mask;
  INT8 rssi_value;
  UINT8 link_quality_value;
} tBTA_DM_SIG_STRENGTH;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  char bd_name[BTA_DM_NAME_LEN];
  UINT32 num_val;
  BOOLEAN just_works;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
} tBTA_DM_SP_CFM_REQ;
typedef tBTA_DM_SP_CFM_REQ tBTA_DM_SP_KEY_NOTIF;
typedef tBTA_DM_SP_CFM_REQ tBTA_DM_SP_RMT_OOB;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 notif_type;
} tBTA_DM_SP_KEY_PRESS;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 new_role;
} tBTA_DM_ROLE_CHG;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 key[BTM_AMP_KEY_LEN];
  UINT8 key_type;
} tBTA_DM_AMP_KEY;

typedef union {
  tBTA_DM_ENABLE enable;
  tBTA_DM_PIN_REQ pin_req;
  tBTA_DM_AUTH_CMPL auth_cmpl;
  tBTA_DM_AUTHORIZE authorize;
  tBTA_DM_LINK_UP link_up;
  tBTA_DM_LINK_DOWN link_down;
  tBTA_DM_SIG_STRENGTH sig_strength;
  UINT8 busy_level;
  UINT8 bond_cancel_cmpl;
  tBTA_DM_SP_CFM_REQ cfm_req;
  tBTA_DM_SP_KEY_PRESS key_press;
  tBTA_DM_ROLE_CHG role_chg;
  tBTA_DM_AMP_KEY amp_key;
} tBTA_DM_SEC;
typedef void(tBTA_DM_SEC_CBACK)(tBTA_DM_SEC_EVT event, void* p_data);

// ---- Search events (tBTA_DM_SEARCH_EVENT) ----
typedef UINT8 tBTA_DM_SEARCH_EVT;
#define BTA_DM_INQ_RES_EVT 0
#define BTA_DM_INQ_CMPL_EVT 1
#define BTA_DM_DISC_RES_EVT 2
#define BTA_DM_DISC_CMPL_EVT 3
#define BTA_DM_DI_DISC_CMPL_EVT 4
#define BTA_DM_SEARCH_CANCEL_CMPL_EVT 5

typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BOOLEAN remt_name_not_required;
  BOOLEAN is_limited;
  INT8 rssi;
  const UINT8* p_eir;
} tBTA_DM_INQ_RES;
typedef struct {
  UINT8 num_resps;
} tBTA_DM_INQ_CMPL;
typedef struct {
  BD_ADDR bd_addr;
  char bd_name[BTA_DM_NAME_LEN];
  tBTA_SERVICE_MASK services;
  UINT8* p_raw_data;  // OS buffer handed to the receiver, or none
  UINT32 raw_data_size;
  UINT8 result;  // 0 success, 1 failure, 3 + RFCOMM channel of a UUID search
} tBTA_DM_DISC_RES;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 num_record;
  UINT8 result;
} tBTA_DM_DI_DISC_CMPL;
typedef union {
  tBTA_DM_INQ_RES inq_res;
  tBTA_DM_INQ_CMPL inq_cmpl;
  tBTA_DM_DISC_RES disc_res;
  tBTA_DM_DI_DISC_CMPL di_disc;
} tBTA_DM_SEARCH;
typedef void(tBTA_DM_SEARCH_CBACK)(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH* p_data);

typedef struct {
  UINT16 len;
  UINT8 uu[16];  // 16/32-bit values little-endian, 128-bit most significant first
} tBTA_DM_EIR_UUID;
typedef tBTA_DM_EIR_UUID tBT_UUID;

// Visibility modes.
#define BTA_DM_NON_DISC 0
#define BTA_DM_LIMITED_DISC 1
#define BTA_DM_GENERAL_DISC 2
#define BTA_DM_NON_CONN 0
#define BTA_DM_CONN 1

// Authorization answers.
#define BTA_DM_AUTH_PERM 0
#define BTA_DM_AUTH_TEMP 1
#define BTA_DM_AUTH_NEVER 2

// High-speed status callback: event 0 physical-link status with
// {16-bit present flag, peer address}.
typedef void(tBTA_DM_AMP_STATUS_CBACK)(UINT8 event, void* p_data);

// ---- Enable, disable, local settings ----
UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback);
UINT8 BTA_DisableBluetooth(void);
void BTA_DmSetDeviceName(const char* p_name);
void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode);
void BTA_DmSetAfhChannels(UINT8 first, UINT8 last);
void BTA_DmRegWifiChanNotif(tBTM_WIFI_CHAN_CB* p_cback, UINT8 reg);
void BTA_DmWriteInqTxPower(INT8 power);
void BTA_DmSignalStrength(UINT8 mask, UINT16 period, UINT8 start);
UINT8 BTA_EnableTestMode(void);
void BTA_DisableTestMode(void);
int BTA_DmSwitchStack(int arg);
// The visibility last asked for (tests and the demo read it).
void bta_dm_get_visibility(UINT8* p_disc, UINT8* p_conn);

// ---- Security and devices ----
void BTA_DmBond(const BD_ADDR bd_addr);
void BTA_DmBondCancel(const BD_ADDR bd_addr);
void BTA_DmPinReply(const BD_ADDR bd_addr, UINT8 accept, UINT8 pin_len, const UINT8* p_pin);
void BTA_DmAuthorizeReply(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 response);
void BTA_DmConfirm(const BD_ADDR bd_addr, UINT8 accept);
void BTA_DmPasskeyCancel(const BD_ADDR bd_addr);
void BTA_DmLocalOob(void);
void BTA_DmLinkPolicy(const BD_ADDR bd_addr, UINT16 policy, UINT8 set);
void BTA_DmAddDevice(const BD_ADDR bd_addr, const UINT8* p_dev_class, const UINT8* p_link_key,
                     tBTA_SERVICE_MASK trusted_mask, UINT8 is_trusted, UINT8 key_type,
                     UINT8 io_cap);
void BTA_DmAddAmpKey(const BD_ADDR bd_addr, const UINT8* p_key, UINT8 key_type);
UINT8 BTA_DmRemoveDevice(const BD_ADDR bd_addr);
UINT8 BTA_DmGetCachedRemoteName(const BD_ADDR bd_addr, const char** pp_name);
UINT8 BTA_DmIsMaster(const BD_ADDR bd_addr);
BOOLEAN BTA_DmIsDeviceUp(void);
UINT8 BTA_DmUseSsr(const BD_ADDR bd_addr);

// ---- Search, discovery, EIR, Device ID ----
void BTA_DmSearch(const tBTM_INQ_PARMS* p_inq, tBTA_SERVICE_MASK services,
                  tBTA_DM_SEARCH_CBACK* p_cback);
void BTA_DmSearchCancel(void);
void BTA_DmDiscover(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services,
                    tBTA_DM_SEARCH_CBACK* p_cback, UINT8 sdp_search);
void BTA_DmDiscoverUUID(const BD_ADDR bd_addr, const tBT_UUID* p_uuid,
                        tBTA_DM_SEARCH_CBACK* p_cback, UINT8 sdp_search);
void BTA_DmDiDiscover(const BD_ADDR bd_addr, tSDP_DISC_DB* p_db, UINT32 len,
                      tBTA_DM_SEARCH_CBACK* p_cback);
UINT8 BTA_DmGetDiRecord(UINT8 index, tSDP_DEVICE_ID_READ* p_rec, tSDP_DISC_DB* p_db);
UINT8 BTA_DmGetLocalDiRecord(tSDP_DEVICE_ID_READ* p_rec, UINT32* p_handle);
UINT8 BTA_DmSetLocalDiRecord(const tSDP_DEVICE_ID_INFO* p_rec, UINT32* p_handle);
void BTA_DmEirAddUUID(const tBT_UUID* p_uuid);
void BTA_DmEirRemoveUUID(const tBT_UUID* p_uuid);
const UINT8* BTA_CheckEirData(const UINT8* p_eir, UINT8 type, UINT8* p_length);
void BTA_GetEirService(const UINT8* p_eir, tBTA_SERVICE_MASK* p_services);
// UUID of a service id (0 for id 28 and above).
UINT16 bta_dm_service_uuid(tBTA_SERVICE_ID id);

// ---- High-speed channel ----
void BTA_DmRegAmpStatusNotif(tBTA_DM_AMP_STATUS_CBACK* p_cback, UINT8 reg, UINT8 event_mask);
void BTA_DmSetASWeight(UINT16 weight);
UINT8 BTA_DmNeedAmp(UINT32 size);

// ---- Maker-specific EIR data and just works (object share) ----
UINT8 bta_dm_eir_add_vltn_spec(UINT8 type, UINT8 len, const UINT8* p_data);
UINT8 bta_dm_eir_remove_vltn_spec(UINT8 type, UINT8 len, const UINT8* p_data);
// Pairing with this peer alone asks for no confirmation until the reset.
void bta_dm_set_just_works(const BD_ADDR peer);
void bta_dm_reset_just_works(void);

// ---- Power modes (other modules' actions) ----
void bta_dm_pm_active(const BD_ADDR peer_addr);

// ---- Call-ins of the platform's call-outs ----
void bta_dm_ci_io_req(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob_data, UINT8 mitm);
void bta_dm_ci_rmt_oob(UINT8 accept, const BD_ADDR bd_addr, const BT_OCTET16 c, const BT_OCTET16 r);
