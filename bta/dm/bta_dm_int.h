// Device-management module: messages, control blocks, configuration and
// the actions shared by its files.
#pragma once
#include "bta_dm_api.h"
#include "bta_sys_api.h"
#include "gki_api.h"

// Defines what the module's files share: messages, control blocks, configuration layouts and the
// actions that connect them. A message struct begins with a BT_HDR whose event says which member
// of tBTA_DM_MSG is valid; the dispatcher uses the event's low byte to choose the action, which
// reads that member. Actions keep their lasting state in the global control blocks, so what one
// message stores is seen by those after it. Configuration is read through const pointers to tables
// defined elsewhere.
#define PIN_CODE_LEN 16

// ---- Messages of module 1 (DM) ----
enum {
  // The module id fills the high byte and the low byte counts up from 0 as an index into
  // bta_dm_action. Adding, removing or moving a name here needs the same change in that table.
  BTA_DM_API_ENABLE_EVT = (BTA_ID_DM << 8),
  BTA_DM_API_DISABLE_EVT,
  BTA_DM_API_SET_NAME_EVT,
  BTA_DM_API_SET_VISIBILITY_EVT,
  BTA_DM_API_SET_AFH_CHANNELS_EVT,
  BTA_DM_API_REG_WIFI_CHAN_NOTIF_EVT,
  BTA_DM_API_SIG_STRENGTH_EVT,
  BTA_DM_API_TX_INQPWR_EVT,
  BTA_DM_ACL_CHANGE_EVT,
  BTA_DM_API_ADD_DEVICE_EVT,
  BTA_DM_API_BOND_EVT,
  BTA_DM_API_BOND_CANCEL_EVT,
  BTA_DM_API_PIN_REPLY_EVT,
  BTA_DM_API_LINK_POLICY_EVT,
  BTA_DM_API_AUTH_REPLY_EVT,
  BTA_DM_PM_BTM_STATUS_EVT,
  BTA_DM_PM_TIMER_EVT,
  BTA_DM_API_CONFIRM_EVT,
  BTA_DM_API_PASSKEY_CANCEL_EVT,
  BTA_DM_API_LOC_OOB_EVT,
  BTA_DM_CI_IO_REQ_EVT,
  BTA_DM_CI_RMT_OOB_EVT,
  BTA_DM_API_ADD_AMPKEY_EVT,
  BTA_DM_API_UPDATE_EIR_UUID_EVT,
  BTA_DM_API_ENABLE_TEST_MODE_EVT,
  BTA_DM_API_DISABLE_TEST_MODE_EVT,
  BTA_DM_API_SET_AFH_ASSESSMENT_EVT,
  BTA_DM_MAX_EVT
};
// Must equal the number of events above, since the dispatcher checks the index against it.
// BTA_DM_API_SET_AFH_ASSESSMENT_EVT has index 26, the last one.
#define BTA_DM_NUM_ACTIONS 27

// ---- Messages of module 2 (DM search) ----
enum {
  // Same scheme under the search module's id, so the low bytes start again from 0 and tell events
  // apart only within one module.
  BTA_DM_API_SEARCH_EVT = (BTA_ID_DM_SEARCH << 8),
  BTA_DM_API_SEARCH_CANCEL_EVT,
  BTA_DM_API_DISCOVER_EVT,
  BTA_DM_INQUIRY_CMPL_EVT,
  BTA_DM_REMT_NAME_EVT,
  BTA_DM_SDP_RESULT_EVT,
  BTA_DM_SEARCH_CMPL_EVT,
  BTA_DM_DISCOVERY_RESULT_EVT,
  BTA_DM_API_DI_DISCOVER_EVT
};

typedef struct {
  BT_HDR hdr;
  tBTA_DM_SEC_CBACK* p_sec_cback;
} tBTA_DM_API_ENABLE;
typedef struct {
  BT_HDR hdr;
  char name[BTA_DM_NAME_LEN];
} tBTA_DM_API_SET_NAME;
typedef struct {
  BT_HDR hdr;
  UINT8 disc_mode;
  UINT8 conn_mode;
} tBTA_DM_API_SET_VISIBILITY;
typedef struct {
  BT_HDR hdr;
  UINT8 first;
  UINT8 last;
} tBTA_DM_API_SET_AFH_CHANNELS;
typedef struct {
  BT_HDR hdr;
  UINT8 reg;
  tBTM_WIFI_CHAN_CB* p_cback;
} tBTA_DM_API_REG_WIFI;
typedef struct {
  BT_HDR hdr;
  UINT8 mask;
  UINT16 period;
  UINT8 start;
} tBTA_DM_API_SIG_STRENGTH;
typedef struct {
  BT_HDR hdr;
  INT8 tx_power;
} tBTA_DM_API_TX_INQPWR;
typedef struct {
  BT_HDR hdr;
  UINT8 event;
  UINT8 busy_level;
  UINT8 is_new;
  UINT8 new_role;
  BD_ADDR bd_addr;
  UINT8 hci_status;
} tBTA_DM_ACL_CHANGE;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  DEV_CLASS dc;
  LINK_KEY link_key;
  tBTA_SERVICE_MASK tm;
  UINT8 is_trusted;
  UINT8 key_type;
  UINT8 io_cap;
  UINT8 link_key_known;
  UINT8 dc_known;
} tBTA_DM_API_ADD_DEVICE;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_DM_API_ADDR;  // bond, bond cancel, passkey cancel, PM timer
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 accept;
  UINT8 pin_len;
  UINT8 p_pin[PIN_CODE_LEN];
} tBTA_DM_API_PIN_REPLY;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT16 policy_mask;
  UINT8 set;
} tBTA_DM_API_LINK_POLICY;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SERVICE_ID service;
  UINT8 response;
} tBTA_DM_API_AUTH_REPLY;
// Carries a power-mode report from the BTM callback to bta_dm_pm_btm_status. That action looks at
// value for BTM_PM_STS_SSR and at hci_status for BTM_PM_MD_ACTIVE.
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 status;
  UINT16 value;
  UINT8 hci_status;
} tBTA_DM_PM_BTM_STATUS;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 accept;
} tBTA_DM_API_CONFIRM;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 io_cap;
  UINT8 oob_data;
  UINT8 mitm;
} tBTA_DM_CI_IO_REQ;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BT_OCTET16 c;
  BT_OCTET16 r;
  UINT8 accept;
} tBTA_DM_CI_RMT_OOB;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 key[BTM_AMP_KEY_LEN];
  UINT8 key_type;
} tBTA_DM_API_ADD_AMPKEY;
// The action ignores a uuid whose len is not 2, 4 or 16. A nonzero add stores it, zero removes it.
typedef struct {
  BT_HDR hdr;
  UINT8 add;
  tBT_UUID uuid;
} tBTA_DM_API_UPDATE_EIR_UUID;
typedef struct {
  BT_HDR hdr;
  UINT8 mode;
} tBTA_DM_API_SET_AFH_ASSESSMENT;

typedef struct {
  BT_HDR hdr;
  tBTM_INQ_PARMS inq_params;
  tBTA_SERVICE_MASK services;
  tBTA_DM_SEARCH_CBACK* p_cback;
  UINT8 rs_res;
} tBTA_DM_API_SEARCH;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_SERVICE_MASK services;
  tBTA_DM_SEARCH_CBACK* p_cback;
  UINT8 sdp_search;
  tBT_UUID uuid;
} tBTA_DM_API_DISCOVER;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tSDP_DISC_DB* p_sdp_db;
  UINT32 len;
  tBTA_DM_SEARCH_CBACK* p_cback;
} tBTA_DM_API_DI_DISC;
typedef struct {
  BT_HDR hdr;
  UINT8 num;
} tBTA_DM_INQUIRY_CMPL;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  char bd_name[BTA_DM_NAME_LEN];
} tBTA_DM_REM_NAME;
typedef struct {
  BT_HDR hdr;
  UINT16 sdp_result;
} tBTA_DM_SDP_RESULT;
typedef struct {
  BT_HDR hdr;
  tBTA_DM_DISC_RES result;
} tBTA_DM_DISC_RESULT;

// Messages are allocated with the size of their own struct, as the power timer does with
// tBTA_DM_API_ADDR. Reading another member, or copying the whole union, can therefore run past the
// end of the buffer.
typedef union {
  BT_HDR hdr;
  tBTA_DM_API_ENABLE enable;
  tBTA_DM_API_SET_NAME set_name;
  tBTA_DM_API_SET_VISIBILITY set_visibility;
  tBTA_DM_API_SET_AFH_CHANNELS set_afhchannels;
  tBTA_DM_API_REG_WIFI reg_wifi;
  tBTA_DM_API_SIG_STRENGTH sig_strength;
  tBTA_DM_API_TX_INQPWR tx_inq_pwr;
  tBTA_DM_ACL_CHANGE acl_change;
  tBTA_DM_API_ADD_DEVICE add_dev;
  tBTA_DM_API_ADDR addr;
  tBTA_DM_API_PIN_REPLY pin_reply;
  tBTA_DM_API_LINK_POLICY link_policy;
  tBTA_DM_API_AUTH_REPLY auth_reply;
  tBTA_DM_PM_BTM_STATUS pm_status;
  tBTA_DM_API_CONFIRM confirm;
  tBTA_DM_CI_IO_REQ ci_io_req;
  tBTA_DM_CI_RMT_OOB ci_rmt_oob;
  tBTA_DM_API_ADD_AMPKEY add_ampkey;
  tBTA_DM_API_UPDATE_EIR_UUID update_eir_uuid;
  tBTA_DM_API_SET_AFH_ASSESSMENT set_afh_assessment;
  tBTA_DM_API_SEARCH search;
  tBTA_DM_API_DISCOVER discover;
  tBTA_DM_API_DI_DISC di_disc;
  tBTA_DM_INQUIRY_CMPL inq_cmpl;
  tBTA_DM_REM_NAME rem_name;
  tBTA_DM_SDP_RESULT sdp_event;
  tBTA_DM_DISC_RESULT disc_result;
} tBTA_DM_MSG;

// ---- Control blocks ----
#define BTA_DM_NUM_PEER_DEVICE 7
// Fewer timers than peer links. When they are all taken, bta_dm_pm_set_mode logs a warning and
// leaves the delayed mode change out.
#define BTA_DM_NUM_PM_TIMER 3
// Shared by all links, not a number per link; a further service is refused with a warning and has
// no say in the power mode.
#define BTA_DM_NUM_CONN_SRVS 5
#define BTA_DM_NUM_CUSTOM_UUID 8

// Peer link flags.
#define BTA_DM_DI_SET_SNIFF 0x01
// The three sniff flags follow a request: bit 0x01 is set when BTM takes our sniff request, and
// the sniff report then turns it into this one.
#define BTA_DM_DI_INT_SNIFF 0x02
// Set when a sniff report arrives without a request of ours pending.
#define BTA_DM_DI_ACP_SNIFF 0x04
// Follows the last subrating report. While it is set, bta_dm_pm_sniff leaves a link that is
// already in sniff alone.
#define BTA_DM_DI_USE_SSR 0x10
#define BTA_DM_DI_AV_ACTIVE 0x20

typedef struct {
  BD_ADDR peer_bdaddr;
  // bta_dm_pm_set_mode refuses sniff when the sniff bit is missing here, so a change of policy has
  // to be stored here as well as sent to BTM.
  UINT16 link_policy;
  UINT8 conn_state;
  UINT8 pref_role;
  UINT8 spare;
  UINT8 info;
  // The hold or park status last reported while subrating was in use, else 0. The next successful
  // return to active sets the subrating parameters again and clears it.
  UINT8 prev_low;
  // BTA_DM_PM_PARK or BTA_DM_PM_SNIFF, noted before the request so that a later failure report can
  // be tied to it.
  UINT8 pm_mode_attempted;
  // Collects the park and sniff bits that failed on this link; bta_dm_pm_decide then turns to a
  // service's second choice.
  UINT8 pm_mode_failed;
} tBTA_DM_PEER_DEVICE;

// The expiry callback gets just the timer entry, so the peer's address is kept beside it. The
// other fields mean something only while in_use is set.
typedef struct {
  TIMER_LIST_ENT timer;
  BD_ADDR peer_bdaddr;
  BOOLEAN in_use;
} tBTA_PM_TIMER;

typedef struct {
  BOOLEAN is_active;
  tBTA_DM_PEER_DEVICE peer_device[BTA_DM_NUM_PEER_DEVICE];
  UINT8 count;
  tBTA_DM_SEC_CBACK* p_sec_cback;
  TIMER_LIST_ENT signal_strength_timer;
  UINT8 signal_strength_mask;
  UINT16 signal_strength_period;
  BOOLEAN disabling;
  TIMER_LIST_ENT disable_timer;
  // While this or app_ready_timer_running is set, bta_dm_set_eir writes nothing.
  BOOLEAN disable_timer_running;
  // Filled in by BTM_PmRegister and needed with each power-mode request, so registration has to
  // come first.
  UINT8 pm_id;
  tBTA_PM_TIMER pm_timer[BTA_DM_NUM_PM_TIMER];
  UINT32 role_policy_mask;
  // The policy that HID links get back when a SCO connection closes.
  UINT16 cur_policy;
  UINT16 rs_event;
  UINT8 cur_av_count;
  UINT8 amp_as_index;
  UINT16 amp_as_weight;
  tBTA_DM_API_SEARCH search_msg;
  BD_ADDR pin_bd_addr;
  DEV_CLASS pin_dev_class;
  tBTA_DM_SEC_EVT pin_evt;
  UINT32 num_val;
  BOOLEAN just_works;
  TIMER_LIST_ENT app_ready_timer;
  BOOLEAN app_ready_timer_running;
  // One bit per known service; UUIDs outside this mask go to custom_uuid.
  UINT32 eir_uuid[BTM_EIR_SERVICE_ARRAY_SIZE];
  // A slot with len 0 is free, and used slots need not be next to each other.
  tBT_UUID custom_uuid[BTA_DM_NUM_CUSTOM_UUID];
  // Null while no entry is held: the first entry allocates it and removing the last one frees it.
  BT_HDR* p_vltn_spec;  // total length byte, then {type, length, data} entries
  BOOLEAN just_works_override;
  BD_ADDR just_works_peer;
} tBTA_DM_CB;

typedef struct {
  tBTA_DM_SEARCH_CBACK* p_search_cback;
  tBTM_INQ_INFO* p_btm_inq_info;
  tBTA_SERVICE_MASK services;
  tBTA_SERVICE_MASK services_to_search;
  tBTA_SERVICE_MASK services_found;
  tSDP_DISC_DB* p_sdp_db;
  UINT16 state;
  BD_ADDR peer_bdaddr;
  BOOLEAN name_discover_done;
  char peer_name[BTA_DM_NAME_LEN];
  TIMER_LIST_ENT search_timer;
  UINT8 service_index;
  tBTA_DM_MSG* p_search_queue;
  BOOLEAN wait_disc;
  BOOLEAN sdp_results;
  tBT_UUID uuid;
  UINT8 peer_scn;
  BOOLEAN sdp_search;
} tBTA_DM_SEARCH_CB;

// Values of tBTA_DM_SEARCH_CB's state.
#define BTA_DM_SEARCH_IDLE 0
#define BTA_DM_SEARCH_ACTIVE 1
#define BTA_DM_SEARCH_CANCELLING 2
#define BTA_DM_DISCOVER_ACTIVE 3

typedef struct {
  tSDP_DISC_DB* p_di_db;
  UINT8 di_num;
  UINT32 di_handle[3];
} tBTA_DM_DI_CB;

// One service on one link, identified by address, id and app_id together. state is the last
// recorded connection status and serves as the row index into actn_tbl.
typedef struct {
  BD_ADDR peer_bdaddr;
  UINT8 id;
  UINT8 app_id;
  UINT8 state;
} tBTA_DM_SRVCS;
// The first count entries are in use without gaps, so removing one moves the later ones down.
typedef struct {
  UINT8 count;
  tBTA_DM_SRVCS conn_srvc[BTA_DM_NUM_CONN_SRVS];
} tBTA_DM_CONNECTED_SRVCS;

extern tBTA_DM_CB bta_dm_cb;
extern tBTA_DM_SEARCH_CB bta_dm_search_cb;
extern tBTA_DM_DI_CB bta_dm_di_cb;
extern tBTA_DM_CONNECTED_SRVCS bta_dm_conn_srvcs;

// ---- Configuration ----
typedef struct {
  DEV_CLASS dev_class;
  // Sent whole when a link goes idle or SCO closes, and cut down to the hold bit when it gets busy
  // or SCO opens.
  UINT16 policy_settings;
  UINT16 page_timeout;
  UINT16 link_timeout;
  BOOLEAN avoid_scatter;
} tBTA_DM_CFG;
extern const tBTA_DM_CFG* p_bta_dm_cfg;

// In row 0 app_id holds the number of rows that follow. In the power-mode rows app_id 0xFF matches
// any application, and cfg is an index into the specifications.
typedef struct {
  UINT8 id;
  UINT8 app_id;
  UINT8 cfg;
} tBTA_DM_RM;  // also the power-mode service rows
extern const tBTA_DM_RM* p_bta_dm_rm_cfg;
extern const UINT32* p_bta_dm_amp_switch_cfg;  // 3 groups of 4

typedef struct {
  // A longer name may be cut to this length when the service UUIDs need the space.
  UINT8 min_name_len;
  // Filter for bta_dm_eir_update_uuid: a service whose bit is clear never enters the response that
  // way.
  UINT32 uuid_mask[BTM_EIR_SERVICE_ARRAY_SIZE];
  UINT8 flag_len;
  const UINT8* p_flags;
  UINT8 manu_len;
  const UINT8* p_manufacturer_data;
} tBTA_DM_EIR_CONF;
extern const tBTA_DM_EIR_CONF* p_bta_dm_eir_cfg;
// Company identifier of the maker-specific EIR element.
#define BTA_DM_VLTN_COMPANY_ID 0x000F

#define BTA_DM_PM_NUM_EVTS 10
// A timeout of 0 means act at once; otherwise the mode is chosen again when the timer ends.
typedef struct {
  UINT8 power_mode;
  UINT16 timeout;
} tBTA_DM_PM_ACTN;
typedef struct {
  UINT8 allow_mask;
  // Index into the subrating table; the highest one among a link's services is used.
  UINT8 ssr;
  // First index the connection event, second the choice: 0 is tried first, 1 when the mode in 0
  // has failed.
  tBTA_DM_PM_ACTN actn_tbl[BTA_DM_PM_NUM_EVTS][2];
} tBTA_DM_PM_SPEC;
// A max_lat of 0 means that no subrating parameters are set.
typedef struct {
  UINT16 max_lat;
  UINT16 min_rmt_to;
  UINT16 min_loc_to;
} tBTA_DM_SSR_SPEC;
extern const tBTA_DM_RM* p_bta_dm_pm_cfg;
extern const tBTA_DM_PM_SPEC* p_bta_dm_pm_spec;
extern const tBTM_PM_PWR_MD* p_bta_dm_pm_md;
extern const tBTA_DM_SSR_SPEC* p_bta_dm_ssr_spec;

// Power actions.
#define BTA_DM_PM_NO_ACTION 0x00
// Deletes the service's record, unlike BTA_DM_PM_NO_ACTION, which leaves the record as it was.
#define BTA_DM_PM_NO_PREF 0x01
#define BTA_DM_PM_PARK 0x10
// The low four bits carry a parameter set, so 0x22 is sniff with set 2. Compare with the high four
// bits masked, not for equality.
#define BTA_DM_PM_SNIFF 0x20
// Actions are ranked by their numeric value, so one service asking for active outweighs sniff or
// park from others.
#define BTA_DM_PM_ACTIVE 0x40
#define BTA_DM_PM_RETRY 0x80

// Service id tables.
extern const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID];
extern const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[27];

// ---- Shared actions ----
void bta_dm_post(void* p_msg);
// Can return null, which the power-mode callbacks check before filling the message.
void* bta_dm_alloc_msg(UINT16 event, UINT16 size);
BOOLEAN bta_dm_sm_execute(BT_HDR* p_msg);
BOOLEAN bta_dm_search_sm_execute(BT_HDR* p_msg);

// The actions up to bta_dm_set_afh_channel_assesment share one signature because they are stored
// in one function table.
void bta_dm_enable(tBTA_DM_MSG* p);
void bta_dm_disable(tBTA_DM_MSG* p);
void bta_dm_set_dev_name(tBTA_DM_MSG* p);
void bta_dm_set_visibility(tBTA_DM_MSG* p);
void bta_dm_set_afhchannels(tBTA_DM_MSG* p);
void bta_dm_reg_wifichannotif(tBTA_DM_MSG* p);
void bta_dm_signal_strength(tBTA_DM_MSG* p);
void bta_dm_tx_inqpower(tBTA_DM_MSG* p);
void bta_dm_acl_change(tBTA_DM_MSG* p);
void bta_dm_add_device(tBTA_DM_MSG* p);
void bta_dm_bond(tBTA_DM_MSG* p);
void bta_dm_bond_cancel(tBTA_DM_MSG* p);
void bta_dm_pin_reply(tBTA_DM_MSG* p);
void bta_dm_link_policy(tBTA_DM_MSG* p);
void bta_dm_auth_reply(tBTA_DM_MSG* p);
void bta_dm_pm_btm_status(tBTA_DM_MSG* p);
void bta_dm_pm_timer(tBTA_DM_MSG* p);
void bta_dm_confirm(tBTA_DM_MSG* p);
void bta_dm_passkey_cancel(tBTA_DM_MSG* p);
void bta_dm_loc_oob(tBTA_DM_MSG* p);
void bta_dm_ci_io_req_act(tBTA_DM_MSG* p);
void bta_dm_ci_rmt_oob_act(tBTA_DM_MSG* p);
void bta_dm_add_ampkey(tBTA_DM_MSG* p);
void bta_dm_update_eir_uuid(tBTA_DM_MSG* p);
void bta_dm_enable_test_mode(tBTA_DM_MSG* p);
void bta_dm_disable_test_mode(tBTA_DM_MSG* p);
void bta_dm_set_afh_channel_assesment(tBTA_DM_MSG* p);

void bta_dm_sys_hw_cback(tBTA_SYS_POWER_EVT status);
extern const tBTM_SECURITY_CALLBACKS bta_security;
void bta_dm_rm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_dm_policy_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_dm_bl_change_cback(tBTM_LINK_EVENT* p_data);
void bta_dm_update_as_threshold(void);
// Returns null when there is no record for the address, so callers must check.
tBTA_DM_PEER_DEVICE* bta_dm_find_peer_device(const BD_ADDR peer_addr);
void bta_dm_rs_cback(void* p);
void bta_dm_search_start(tBTA_DM_MSG* p);
void bta_dm_search_link_down(const BD_ADDR bd_addr);
BOOLEAN bta_dm_check_av_for_search(void);

// EIR.
void bta_dm_set_eir(const char* local_name);
BOOLEAN bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding);
// Same work as bta_dm_eir_update_uuid, without the result.
void bta_dm_eir_uuid_hook(UINT16 uuid16, BOOLEAN adding);
void bta_dm_app_ready_timer_cback(void* p_tle);
// Builds the 240 data bytes of the EIR block; p_eir is cleared first.
void bta_dm_build_eir(UINT8* p_eir, const char* local_name);

// Power modes.
void bta_dm_init_pm(void);
void bta_dm_disable_pm(void);
void bta_dm_pm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer);
// With timed_out FALSE a delayed action just starts a timer; with TRUE it is carried out now.
void bta_dm_pm_set_mode(const BD_ADDR peer_addr, BOOLEAN timed_out);
// The mode decision of one link from its services' events: the power
// action and its time-out; 0 when nothing is to be done.
UINT8 bta_dm_pm_decide(const BD_ADDR peer_addr, UINT8 failed_modes, UINT16* p_timeout);
