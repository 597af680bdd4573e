// Device manager internals: the control block btm_cb and the helpers its
// parts share. Everything here runs on the stack task only.
#pragma once
#include <string.h>

#include "btm_api.h"
#include "bt_trace.h"

#define BTM_TRACE_AT(kind, ...) \
  BT_TRACE(btm_cb.trace_level, TRACE_LAYER_BTM, TRACE_ORG_STACK, (kind), __VA_ARGS__)
#define BTM_TRACE_ERROR(...) BTM_TRACE_AT(TRACE_TYPE_ERROR, __VA_ARGS__)
#define BTM_TRACE_WARNING(...) BTM_TRACE_AT(TRACE_TYPE_WARNING, __VA_ARGS__)
#define BTM_TRACE_API(...) BTM_TRACE_AT(TRACE_TYPE_API, __VA_ARGS__)
#define BTM_TRACE_EVENT(...) BTM_TRACE_AT(TRACE_TYPE_EVENT, __VA_ARGS__)
#define BTM_TRACE_DEBUG(...) BTM_TRACE_AT(TRACE_TYPE_DEBUG, __VA_ARGS__)

#define BTM_DEV_REPLY_TIMEOUT 3  // seconds per bring-up step attempt
#define BTM_DEV_RESET_TIMEOUT 4  // seconds per HCI_Reset attempt
#define BTM_DEV_NAME_REPLY_TIMEOUT 3
#define BTM_INQ_REPLY_TIMEOUT 3
#define BTM_DEV_RETRIES 5
#define BTM_DEFAULT_ACL_PKT_TYPES 0xCC18
#define BTM_DEFAULT_SCO_PKT_TYPES 0x003F
#define BTM_AFH_NONE 255

// High-speed controller bring-up states.
#define BTM_AMP_ST_REFUSED 0
#define BTM_AMP_ST_RESET_SENT 1
#define BTM_AMP_ST_READING 3
#define BTM_AMP_ST_READY 4
#define BTM_AMP_RETRIES 5
#define BTM_AMP_RESET_TIMEOUT_S 15
#define BTM_AMP_INFO_TIMEOUT_S 10

typedef struct {
  UINT8 index;  // controller id = index + 1
  TIMER_LIST_ENT timer;
  UINT8 state;
  UINT8 retry_count;
  UINT8 present;
  UINT8 enabled;
} tBTM_AMP_DEV;

// Timer entry parameters: which request an entry guards.
#define BTM_DEV_TLE_RESET 1
#define BTM_DEV_TLE_NAME 2
#define BTM_DEV_TLE_LNK_POLICY 4

#define MAX_L2CAP_LINKS 4
#define BTM_ACL_SWKEY_STATE_IDLE 0
#define BTM_ACL_SWKEY_STATE_MODE_CHANGE 1
#define BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF 2
#define BTM_ACL_SWKEY_STATE_SWITCHING 3
#define BTM_ACL_SWKEY_STATE_ENCRYPTION_ON 4
#define BTM_ACL_SWKEY_STATE_IN_PROGRESS 5
#define BTM_ACL_ENCRYPT_STATE_IDLE 0
#define BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF 1
#define BTM_ACL_ENCRYPT_STATE_TEMP_FUNC 2
#define BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON 3
#define BTM_ACL_TLE_RSSI 1
#define BTM_ACL_TLE_LNK_QUAL 2
#define BTM_ACL_TLE_QOS 3
#define BTM_ACL_TLE_LNK_POLICY 4  // the only one with an expiry action
#define BTM_ACL_READ_TIMEOUT 3
#define BTM_DEV_TLE_RMT_NAME 10
#define BTM_INQ_DUP_ENTRIES 342
#define BTM_INQ_DUP_BUF_SIZE 4112

// One ACL link to a peer.
typedef struct {
  UINT16 hci_handle;
  UINT16 pkt_types_mask;
  UINT16 restore_pkt_types;  // to restore when the last SCO link is gone; 0 none
  UINT16 clock_offset;
  BD_ADDR remote_addr;
  DEV_CLASS remote_dc;
  UINT8 remote_name[BTM_MAX_LOC_BD_NAME_LEN];
  UINT16 manufacturer;
  UINT16 lmp_subversion;
  UINT16 link_super_tout;
  UINT8 features[8];
  UINT8 lmp_version;
  BOOLEAN in_use;
  UINT8 link_role;
  UINT8 switch_role_state;
  UINT8 change_key_state;
  UINT8 encrypt_state;
} tACL_CONN;

// Inquiry database entry.
typedef struct {
  UINT32 time_of_resp;
  UINT32 inq_count;
  tBTM_INQ_INFO inq_info;
  BOOLEAN in_use;
} tINQ_DB_ENT;

// Duplicate filter entry.
typedef struct {
  UINT32 inq_count;
  BD_ADDR bd_addr;
  UINT8 spare[2];
} tINQ_BDADDR;
static_assert(sizeof(tINQ_BDADDR) == 12, "duplicate filter entry");

typedef struct {
  tBTM_DEV_STATUS_CB* p_dev_status_cb;
  tBTM_VS_EVT_CB* p_vend_spec_cb[BTM_MAX_VSE_CALLBACKS];
  tBTM_CMPL_CB* p_stored_link_key_cmpl_cb;
  TIMER_LIST_ENT reset_timer;
  tBTM_CMPL_CB* p_reset_cmpl_cb;
  TIMER_LIST_ENT rln_timer;
  tBTM_NAME_CMPL_CB* p_rln_cmpl_cb;
  TIMER_LIST_ENT rlinkp_timer;
  tBTM_CMPL_CB* p_rlinkp_cmpl_cb;
  TIMER_LIST_ENT rssi_timer;
  tBTM_CMPL_CB* p_rssi_cmpl_cb;
  TIMER_LIST_ENT lnk_quality_timer;
  tBTM_CMPL_CB* p_lnk_qual_cmpl_cb;
  TIMER_LIST_ENT txpwer_timer;
  tBTM_CMPL_CB* p_txpwer_cmpl_cb;
  TIMER_LIST_ENT qossu_timer;
  tBTM_CMPL_CB* p_qossu_cmpl_cb;
  UINT8 switch_role_status;
  UINT8 switch_role_new_role;
  BD_ADDR switch_role_bda;
  tBTM_CMPL_CB* p_switch_role_cb;
  UINT8 chg_link_key_status;
  BD_ADDR chg_link_key_bda;
  tBTM_CMPL_CB* p_chg_link_key_cb;
  BD_ADDR local_addr;
  tBTM_VERSION_INFO local_version;
  UINT8 local_features[8];
  DEV_CLASS dev_class;
  UINT8 state;
  UINT8 retry_count;
  UINT8 vltn_features[8];
  UINT8 amp_afh_first, amp_afh_last;  // saved AFH range of the high-speed glue
  BOOLEAN amp_afh_saved;
  tBTM_AMP_DEV amp_dev;  // the one high-speed controller (id 1)
  UINT16 supported_pkt_types;
  UINT16 btm_sco_pkt_types;
} tBTM_DEVCB;

typedef struct {
  UINT16 discoverable_mode;
  UINT16 connectable_mode;
  UINT16 page_scan_window;
  UINT16 page_scan_period;
  UINT16 inq_scan_window;
  UINT16 inq_scan_period;
  UINT16 inq_scan_type;
  UINT16 page_scan_type;
  UINT8 inq_mode;
  BOOLEAN no_inc_ssp;  // the controller's configuration says no SSP in inquiry
  // Inquiry and remote names.
  tBTM_CMPL_CB* p_remname_cmpl_cb;
  TIMER_LIST_ENT rmt_name_timer_ent;
  BD_ADDR remname_bda;
  BOOLEAN remname_active;
  tBTM_CMPL_CB* p_inq_cmpl_cb;
  tBTM_INQ_RESULTS_CB* p_inq_results_cb;
  tBTM_CMPL_CB* p_inq_ver_cmpl_cb;  // event filter completion; no requester sets it
  tBTM_INQ_DB_CHANGE_CB* p_inq_change_cb;
  UINT32 inq_counter;
  tINQ_BDADDR* p_bd_db;
  UINT16 num_bd_entries;
  UINT16 max_bd_entries;
  tINQ_DB_ENT inq_db[BTM_INQ_DB_SIZE];
  tBTM_INQ_PARMS inqparms;
  tBTM_INQUIRY_CMPL inq_cmpl_info;
  UINT16 per_min_delay;
  UINT16 per_max_delay;
  BOOLEAN inqfilt_active;
  UINT8 pending_filt_complete_event;
  UINT8 state;
  UINT8 inq_active;
  tBTM_INQ_FILTER_CB* p_inq_filter_cb;
} tBTM_INQUIRY_VAR_ST;

// One remote device as security knows it.
struct tBTM_SERVICE_SECURITY;
typedef struct {
  tBTM_SERVICE_SECURITY* p_cur_service;
  tBTM_SEC_CALLBACK* p_callback;
  void* p_ref_data;
  UINT32 timestamp;
  UINT32 trusted_mask[BTM_SEC_SERVICE_ARRAY_SIZE];
  UINT16 hci_handle;
  UINT16 clock_offset;
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  LINK_KEY link_key;
  tBTM_BD_NAME sec_bd_name;
  UINT8 sec_flags;
  UINT8 features[8];
  UINT8 sec_state;
  BOOLEAN is_originator;
  BOOLEAN role_master;
  UINT16 security_required;
  BOOLEAN link_key_not_sent;
  UINT8 link_key_type;
  UINT8 sm4;
  UINT8 rmt_io_caps;
  UINT8 rmt_auth_req;
  tBTM_AMP_KEY amp_keys[3];
} tBTM_DEVICE_RECORD;

struct tBTM_SERVICE_SECURITY {
  UINT32 mx_proto_id;
  UINT32 orig_mx_chan_id;
  UINT32 term_mx_chan_id;
  UINT16 psm;
  UINT16 security_flags;
  UINT8 service_id;
  char orig_service_name[BTM_SEC_SERVICE_NAME_LEN + 1];
  char term_service_name[BTM_SEC_SERVICE_NAME_LEN + 1];
};

// Power modes: a registered user, and one ACL link's requests.
typedef struct {
  tBTM_PM_STATUS_CBACK* cback;
  UINT8 mask;
} tBTM_PM_RCB;

typedef struct {
  tBTM_PM_PWR_MD req_mode[BTM_MAX_PM_RECORDS + 1];
  UINT16 interval;
  UINT16 max_lat;
  UINT16 min_rmt_to;
  UINT16 min_loc_to;
  UINT8 state;
  UINT8 chg_ind;
} tBTM_PM_MCB;

// SCO and eSCO link slots.
typedef struct {
  tBTM_ESCO_CBACK* p_esco_cback;
  tBTM_ESCO_SETTINGS setup;
  tBTM_ESCO_DATA data;
  tBTM_SCO_CB* p_conn_cb;
  tBTM_SCO_CB* p_disc_cb;
  UINT16 state;
  UINT16 hci_handle;
  BOOLEAN is_orig;
  BOOLEAN rem_bd_known;
} tSCO_CONN;

typedef struct {
  tBTM_SCO_IND_CBACK* app_sco_ind_cb;
  tSCO_CONN sco_db[BTM_MAX_SCO_LINKS];
  tBTM_ESCO_SETTINGS def_esco_parms;
  UINT8 desired_sco_mode;
  UINT16 sco_disc_reason;
  UINT16 i2s_codec;
} tSCO_CB;

#define BTM_MAX_ACL_LINKS 4

#define BTM_SEC_MAX_RMT_NAME_CALLBACKS 2
#define BTM_SEC_INVALID_HANDLE 0xFFFF

// Pairing flags.
#define BTM_PAIR_FLAGS_WE_STARTED_DD 0x01
#define BTM_PAIR_FLAGS_PEER_STARTED_DD 0x02
#define BTM_PAIR_FLAGS_DISC_WHEN_DONE 0x04
#define BTM_PAIR_FLAGS_PIN_REQD 0x08
#define BTM_PAIR_FLAGS_REJECTED_CONNECT 0x20
#define BTM_PAIR_FLAGS_KEY_REPORTED 0x40  // the new link key reached the application

// SSP state bits of a device record (sm4).
#define BTM_SM4_UNKNOWN 0x00
#define BTM_SM4_KNOWN 0x10
#define BTM_SM4_TRUE 0x11
#define BTM_SM4_REQ_PEND 0x08
#define BTM_SM4_UPGRADE 0x04
#define BTM_SM4_RETRY 0x02
#define BTM_SM4_CONN_PEND 0x40

// A multiplexer request held back while a pairing runs.
typedef struct {
  BD_ADDR bd_addr;
  UINT16 psm;
  BOOLEAN is_orig;
  tBTM_SEC_CALLBACK* p_callback;
  void* p_ref_data;
  UINT32 mx_proto_id;
  UINT32 mx_chan_id;
} tBTM_SEC_QUEUE_ENTRY;
typedef tBTM_SEC_QUEUE_ENTRY tBTM_PENDING_ACCESS;

typedef struct {
  // Local configuration.
  char local_name[BTM_MAX_LOC_BD_NAME_LEN + 1];
  UINT8 pin_type;
  UINT8 pin_code_len;
  UINT8 pin_code[16];
  // ACL links: default policy and supervision time-out, the link table.
  UINT16 btm_def_link_policy;
  UINT16 btm_def_link_super_tout;
  tACL_CONN acl_db[MAX_L2CAP_LINKS];
  UINT8 btm_scn[BTM_MAX_SCN];  // channel n at index n-1
  UINT16 bl_evt_mask;
  tBTM_BL_CHANGE_CB* p_bl_changed_cb;
  tBTM_LSTO_CBACK* p_lsto_cback;
  tBTM_WIFI_CHAN_CB* p_wifi_chan_cb;
  UINT8 busy_level;
  BOOLEAN is_paging;
  BOOLEAN is_inquiry;
  BUFFER_Q page_queue;
  BOOLEAN paging;
  BOOLEAN discing;
  tBTM_DEVCB devcb;
  tBTM_INQUIRY_VAR_ST btm_inq_vars;
  // SCO part.
  BOOLEAN esco_supported;
  UINT8 sco_pcm_param[4];
  tSCO_CB sco_cb;
  // Power modes.
  tBTM_PM_RCB pm_reg_db[BTM_MAX_PM_RECORDS + 1];
  tBTM_PM_MCB pm_mode_db[BTM_MAX_ACL_LINKS];
  UINT8 pm_pend_link;  // BTM_MAX_ACL_LINKS: no mode command outstanding
  UINT8 pm_pend_id;
  // Security part.
  UINT8 security_mode;
  BOOLEAN pairing_disabled;
  BOOLEAN connect_only_paired;
  UINT8 loc_io_caps;
  UINT16 collision_window;  // ticks
  BD_ADDR pairing_bda;
  BD_ADDR connecting_bda;
  DEV_CLASS connecting_dc;
  UINT32 dev_rec_count;
  tBTM_SERVICE_SECURITY* p_out_serv;
  tBTM_LINK_KEY_CALLBACK* p_link_key_callback;  // slot 3 of api, kept in step
  tBTM_SECURITY_CALLBACKS api;
  tBTM_RMT_NAME_CALLBACK* p_rmt_name_callback[BTM_SEC_MAX_RMT_NAME_CALLBACKS];
  tBTM_FILTER_CB* p_conn_filter_cb;
  tBTM_MKEY_CALLBACK* mkey_cback;
  UINT8 loc_auth_req;
  // Pairing record.
  UINT8 pairing_state;
  UINT8 pairing_flags;
  TIMER_LIST_ENT pairing_tle;
  UINT8 pin_code_len_saved;  // PIN of the last reply, for a repeated request
  UINT8 bond_pin_len;        // PIN given ahead of the controller's request
  UINT8 pairing_pin[16];     // holds both; never logged
  BOOLEAN security_mode_changed;
  BOOLEAN pin_type_changed;
  tBTM_DEVICE_RECORD* p_collided_dev_rec;
  TIMER_LIST_ENT sec_collision_tle;
  UINT32 collision_start_time;
  // Held-back access requests.
  BUFFER_Q sec_pending_q;
  BOOLEAN sec_req_pending;
  tBTM_DEVICE_RECORD sec_dev_rec[BTM_SEC_MAX_DEVICE_RECORDS];
  tBTM_SERVICE_SECURITY sec_serv_rec[BTM_SEC_MAX_SERVICE_RECORDS];
  // Tail.
  UINT8 last_afh_first;
  UINT8 last_afh_last;
  UINT8 acl_disc_reason;
  UINT8 trace_level;
} tBTM_CB;

extern tBTM_CB btm_cb;

// The local controller does simple pairing.
static inline bool btm_local_ssp_supported(void) {
  return (btm_cb.devcb.local_features[6] & 0x08) != 0;
}

static inline bool btm_same_addr(const UINT8* a, const UINT8* b) {
  return memcmp(a, b, BD_ADDR_LEN) == 0;
}
// An address as two words for the "%08x%04x" log form.
static inline UINT32 btm_addr_hi(const BD_ADDR a) {
  return (UINT32)a[0] << 24 | (UINT32)a[1] << 16 | (UINT32)a[2] << 8 | a[3];
}
static inline UINT32 btm_addr_lo(const BD_ADDR a) {
  return (UINT32)(a[4] << 8 | a[5]);
}

// 16-bit value of wire data already known to be long enough.
static inline UINT16 le16(const UINT8* p) {
  return (UINT16)(p[0] | p[1] << 8);
}

// Shared inside the layer.
void btm_dev_step_attempt(void (*send)(void));
void btm_set_scan_defaults(void);

// Neighbours the bring-up calls; their own layers define them.
void qre_main_post_reset_init(void);

// ACL table helpers shared inside the layer.
tACL_CONN* btm_bda_to_acl(const BD_ADDR bda);
tBTM_STATUS btm_set_packet_types(tACL_CONN* p, UINT16 pkt_types);
void btm_establish_continue(tACL_CONN* p_acl_cb);
void btm_acl_report_role_change(UINT8 hci_status, const BD_ADDR bda);
// Called by the power manager on every mode change.
void btm_cont_rswitch_or_chglinkkey(tACL_CONN* p, const void* p_dev_rec, UINT8 hci_status);
void btm_sort_inq_result(void);
void btm_clr_inq_db(const BD_ADDR p_bda);

// Security records shared by the security parts.
tBTM_DEVICE_RECORD* btm_find_dev(const BD_ADDR bd_addr);
tBTM_DEVICE_RECORD* btm_find_dev_by_handle(UINT16 handle);
tBTM_DEVICE_RECORD* btm_sec_find_dev_by_sec_state(UINT8 state);
tBTM_DEVICE_RECORD* btm_find_or_alloc_dev(const BD_ADDR bd_addr);
tBTM_DEVICE_RECORD* btm_sec_alloc_dev(const BD_ADDR bd_addr);
void btm_sec_free_dev(tBTM_DEVICE_RECORD* p_dev_rec);
UINT8* btm_sec_get_bt_key(const BD_ADDR bd_addr, UINT8* p_key_type, UINT8* p_key);
UINT8* btm_sec_get_amp_key(const BD_ADDR bd_addr, UINT8 key_slot, UINT8* p_lkey_type, UINT8* p_key);
void btm_sec_save_amp_key(const BD_ADDR bd_addr, UINT8 key_type, const UINT8* p_key,
                          BOOLEAN notify);
void btm_sec_clear_amp_keys(tBTM_DEVICE_RECORD* p_dev_rec);
BOOLEAN btm_sec_is_ssp_link_key_created(void);
BOOLEAN btm_sec_set_security_level(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                                   UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id,
                                   UINT32 mx_chan_id);
UINT8 btm_sec_clr_service_by_psm(UINT16 psm);
void btm_sec_init(UINT8 sec_mode);
void btm_sec_dev_reset(void);

// Link security (the access procedure, pairing and simple pairing).
tBTM_STATUS btm_sec_execute_procedure(tBTM_DEVICE_RECORD* p_dev_rec);
void btm_sec_dev_rec_cback_event(tBTM_DEVICE_RECORD* p_dev_rec, UINT8 res);
void btm_sec_check_pending_reqs(void);
void btm_sec_change_pairing_state(UINT8 new_state);
const char* btm_pair_state_descr(UINT8 state);
BOOLEAN btm_sec_check_prefetch_pin(tBTM_DEVICE_RECORD* p_dev_rec);
tBTM_STATUS btm_sec_dd_create_conn(tBTM_DEVICE_RECORD* p_dev_rec);
void btm_sec_restore_mode(void);
void btm_sec_link_key_reported(tBTM_DEVICE_RECORD* p_dev_rec);
void btm_sec_auth_done_cback(tBTM_DEVICE_RECORD* p_dev_rec, UINT8 status);
BOOLEAN btm_sec_is_pairing_peer(const BD_ADDR bd_addr);
void btm_sec_pairing_timeout(void* p_tle);
void btm_sec_collision_timeout(void* p_tle);
void btm_sec_connect_after_reject_timeout(void* p_tle);
void btm_sec_start_collision_timer(void (*handler)(void*), UINT32 secs);
void btm_sec_auth_collision(UINT16 handle);
void btm_sec_device_down(void);
tBTM_STATUS btm_sec_send_hci_disconnect(tBTM_DEVICE_RECORD* p_dev_rec, UINT8 reason);
void btm_sec_check_upgrade(tBTM_DEVICE_RECORD* p_dev_rec, BOOLEAN is_originator);
UINT8 btm_sec_create_conn(const BD_ADDR bda, UINT16 packet_types, UINT8 page_scan_rep_mode,
                          UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch);
void btm_sec_role_changed(tBTM_DEVICE_RECORD* p_dev_rec);
void btm_sec_reset_dev_states(void);
void btm_read_local_oob_complete(const UINT8* p);
