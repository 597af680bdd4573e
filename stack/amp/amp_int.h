// Channel manager internals: control block, channel and registration blocks,
// and the channel-manager operations the front end drives.
#pragma once
#include "amp_api.h"
#include "bt_trace.h"

#define AMP_TRACE_ERROR(...) \
  BT_TRACE(amp_cb.trace_level, TRACE_LAYER_AMP, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define AMP_TRACE_WARNING(...) \
  BT_TRACE(amp_cb.trace_level, TRACE_LAYER_AMP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define AMP_TRACE_API(...) \
  BT_TRACE(amp_cb.trace_level, TRACE_LAYER_AMP, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define AMP_TRACE_EVENT(...) \
  BT_TRACE(amp_cb.trace_level, TRACE_LAYER_AMP, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define AMP_TRACE_DEBUG(...) \
  BT_TRACE(amp_cb.trace_level, TRACE_LAYER_AMP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define AMP_MAX_RCB 11
#define AMP_MAX_LLCB 10
#define AMP_MAX_RH 4
#define AMP_MAX_RC_PER_RH 2
#define AMP_MAX_CRIT_MAP 16
#define AMP_FIRST_CID 0x0040
#define AMP_LAST_CID 0x0049
#define AMP_LOCAL_A2MP_MTU 670
#define AMP_INVALID_IND 0xFFFF
#define AMP_BR_EDR_AS_COUNT_ARRAY_SIZE 7

// Logical-link states.
enum {
  AMP_LLCB_NONE = 0,
  AMP_LOG_LINK_WAITING = 1,
  AMP_AMP_CONFIG = 2,
  LOG_LINK_OPERATIONAL = 3,
  LOG_LINK_DISCONNECTING = 4,
  BR_EDR = 5,
  AMP_BR_EDR_CONFIG = 6,
  LOG_LINK_MOVING = 7,
};

// Logical-link state machine events the front end feeds.
enum {
  AMP_LL_PEER_CREATE_CHAN_REQ = 10,
  AMP_LL_PEER_CONN_REQ = 11,
  AMP_LL_PEER_CONF_REQ = 12,
  AMP_LL_PEER_CONF_RESP = 13,
  AMP_LL_PEER_DISC_REQ = 14,
  AMP_LL_PEER_DISC_CFM = 15,
  AMP_LL_PEER_DISC_IND = 16,
  AMP_LL_PEER_MOVE_REQ = 17,
  AMP_LL_PEER_MOVE_RSP = 18,
  AMP_LL_PEER_MOVE_CFM = 19,
  AMP_LL_PEER_DATA_IND = 20,
  AMP_LL_UL_CONN_REQ = 30,
  AMP_LL_UL_CONF_REQ = 31,
  AMP_LL_UL_CONF_RESP = 32,
  AMP_LL_UL_DISC_REQ = 33,
  AMP_LL_UL_DISC_RESP = 34,
  AMP_LL_UL_MOVE_REQ = 35,
  AMP_LL_UL_DATA_REQ = 37,
  AMP_LL_UL_INIT_LL_ENTRY = 38,
  AMP_LL_UL_GO_TO_WAIT = 39,
  AMP_LL_UL_CREATE_FROM_NONE = 40,
  AMP_LL_UL_CREATE_FROM_WAIT = 41,
  AMP_LL_UL_BR_EDR_FROM_NONE = 42,
  AMP_LL_UL_USE_BR_EDR = 43,
  AMP_LL_UL_SECUR_RES = 44,
  AMP_LL_UL_FROM_WAIT_ON_AMP_MGR_ABSENT = 45,
  AMP_LL_UL_SEND_AMP_INFO_ASSOC_REQ = 46,
  AMP_LL_UL_TRY_TO_MOVE_TO_AMP = 47,
  AMP_LL_UL_PSM_DEREGISTER = 48,
  AMP_LL_HCI_LOG_LINK_STAT = 50,
  AMP_LL_HCI_LOG_LINK_COMPL = 51,
  AMP_LL_HCI_DISC_LOG_LINK_STAT = 52,
  AMP_LL_HCI_DISC_LOG_LINK_COMPL = 53,
  AMP_LL_HCI_LOG_LINK_CANCEL_COMPL = 54,
  AMP_LL_HCI_DISC_LOG_LINK_AFTER_MOVE_STAT = 55,
  AMP_LL_HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL = 56,
  AMP_LL_HCI_FLOW_SPEC_MODIF_STAT = 57,
  AMP_LL_HCI_FLOW_SPEC_MODIF_COMPLETE = 58,
  AMP_LL_LOG_LINK_TIMEOUT = 60,
  AMP_LL_DISCON_AFTER_RELEASE_TIMEOUT = 61,
};
// Answers of amp_ll_sm_exec.
#define AMP_LL_HANDLED 0
#define AMP_LL_FAILED 1  // unknown state
#define AMP_LL_REFUSED 2
#define AMP_LL_NOT_IN_USE 3
#define AMP_LL_IGNORED_SUBST 4
#define AMP_LL_IGNORED 5
#define AMP_LL_NO_BLOCK 6
#define AMP_LL_DATA_SENT 7
#define AMP_LL_DATA_CONGESTED 8

// Move sub-states.
#define AMP_MOVE_STATE_NONE 0
#define AMP_MOVE_STATE_GET_INFO 1
#define AMP_MOVE_STATE_GET_ASSOC 2
#define AMP_MOVE_STATE_CREATE_PHY 3
#define AMP_MOVE_STATE_SENT_MOVE_REQ 4
#define AMP_MOVE_STATE_RCVD_MOVE_IND 5
#define AMP_MOVE_STATE_SENT_FINAL_RSP 6
#define AMP_MOVE_STATE_RCVD_FINAL_RSP 7

// A2MP codes.
#define AMP_CMD_REJECT 1
#define AMP_DISCOVER_REQ 2
#define AMP_DISCOVER_RSP 3
#define AMP_CHANGE_NOTIFY 4
#define AMP_CHANGE_RSP 5
#define AMP_GET_INFO_REQ 6
#define AMP_GET_INFO_RSP 7
#define AMP_GET_AMP_ASSOC_REQ 8
#define AMP_GET_AMP_ASSOC_RSP 9
#define AMP_CREATE_PHYS_LINK_REQ 10
#define AMP_CREATE_PHYS_LINK_RSP 11
#define AMP_DISCONNECT_PHYS_LINK_REQ 12
#define AMP_DISCONNECT_PHYS_LINK_RSP 13
#define AMP_HDR_LEN 4

// Data of PEER_CONN_REQ and PEER_CREATE_CHAN_REQ.
typedef struct {
  const UINT8* bd_addr;
  UINT16 psm;
  UINT8 id;
  UINT8 ctrl_id;  // create channel only
} tAMP_CONN_REQ_DATA;
// Create Channel Response result: the controller id is not supported.
#define AMP_CREATE_CHAN_BAD_CTRLR 5

typedef struct {
  BOOLEAN in_use;
  UINT16 psm;
  tAMP_CRITERIA criteria;
  tAMP_APPL_CBACKS cbacks;
} tAMP_RCB;

typedef struct {
  BOOLEAN in_use;
  BD_ADDR bd_addr;
  tAMP_UUID uuid;
  tAMP_CRITERIA criteria;
} tAMP_CRIT_MAP;

struct tAMP_PLCB;

typedef struct {
  BOOLEAN in_use;
  UINT8 is_initiator;  // this side opened the channel through the manager
  UINT8 state;
  UINT8 subst;
  UINT16 cid;
  UINT16 psm;
  BD_ADDR bd_addr;
  tAMP_UUID uuid;
  tAMP_RCB* p_rcb;
  // The AMP logical link.
  UINT8 ll_valid;
  UINT8 ll_hci_status;
  UINT16 ll_handle;
  tAMP_PLCB* p_pl;  // carrying physical link; null while on BR/EDR
  UINT8 ctrl_idx;   // controller index carrying the channel
  UINT8 loc_ctrl_id;
  UINT8 rem_ctrl_id;
  tAMP_CRITERIA criteria;
  BOOLEAN fcr_present;
  UINT8 fcr_mode;
  tL2CAP_CFG_INFO local_cfg;
  tL2CAP_CFG_INFO peer_cfg;
  // Full disconnection.
  UINT8 disc_rsp_pending;
  UINT8 disc_cfm_pending;
  UINT8 disc_ind_pending;
  UINT8 cnf_needed;
  UINT8 logical_link_disced;
  UINT8 sign_disc;
  UINT16 disc_cfm_result;
  TIMER_LIST_ENT ll_timer;    // types 94 and 95
  TIMER_LIST_ENT move_timer;  // type 96
  // Move bookkeeping; the target pair is 255 when none.
  UINT16 move_result_rcvd;
  UINT8 create_status;
  UINT16 i_lc;
  UINT16 i_rh;
  UINT16 i_rc;
  UINT8 move_ll_valid;
  UINT8 move_ll_hci_status;
  UINT16 move_ll_handle;
  tAMP_PLCB* p_pl_move;
  UINT8 move_ctrl_idx;
  UINT8 move_try;
  UINT16 move_result_sent;
  BUFFER_Q held_data;
  UINT8 cfg_round;
  UINT8 std_cfg_proc;
  UINT8 move_back_on_hint;
  // The logical link a move left behind, until the controller has answered
  // its disconnection or move_timer (type 96) gave up on it.
  UINT8 old_leg_pending;
  UINT8 move_refused;  // this side refused the peer's move; its confirmation ends it
  // Going down from the AMP: released once signalling and logical link are done.
  UINT8 amp_disc;
  UINT8 old_leg_ctrl_idx;
  UINT16 old_leg_handle;
} tAMP_LLCB;
#define AMP_LL_OLD_LEG_TIMEOUT_S 2
#define AMP_LL_DISC_TIMEOUT_S 11
#define AMP_TTYPE_LL_OLD_LEG 96

#define AMP_AMP_AS_COUNT_ARRAY_SIZE 10

// Remote-controller states.
#define AMP_RC_KNOWN 0
#define AMP_RC_INFO_REQ_SENT 1
#define AMP_RC_INFO_STORED 2
#define AMP_RC_ASSOC_REQ_SENT 3
#define AMP_RC_ASSOC_STORED 4
#define AMP_RC_UNUSABLE 5

// A remote AMP controller.
typedef struct {
  BOOLEAN in_use;
  UINT8 state;
  UINT16 i_rh;
  TIMER_LIST_ENT info_timer;
  UINT8 info_msg_id;
  TIMER_LIST_ENT assoc_timer;
  UINT8 assoc_msg_id;
  UINT8 rc_id;
  UINT8 ctrlr_type;
  UINT8 amp_status;
  BOOLEAN info_valid;
  UINT32 total_bw;
  UINT32 max_guaranteed_bw;
  UINT32 min_latency;
  UINT16 pal_caps;
  UINT16 max_assoc_len;
  UINT16 assoc_len;
  BT_HDR* p_assoc;
  BOOLEAN as_run;
  UINT32 as_cnt[AMP_AMP_AS_COUNT_ARRAY_SIZE];
  UINT16 as_ind;
  UINT32 as_count;
  TIMER_LIST_ENT as_timer;
  BOOLEAN as_pause;
  UINT32 as_pause_bytes;
} tAMP_RCCB;

// A2MP states of a remote host.
#define AMP_RH_CREATED 0
#define AMP_RH_DISCOV_SENT 1
#define AMP_RH_DISCOVERED 2
#define AMP_RH_PEER_DISCOV_FIRST 3

// A remote host reached over the A2MP fixed channel.
typedef struct {
  BOOLEAN in_use;
  UINT8 a2mp_state;
  UINT8 next_id;
  UINT16 mtu;
  UINT16 ext_feat_mask;
  BD_ADDR bd_addr;
  BOOLEAN discovered_by_peer;
  TIMER_LIST_ENT discov_timer;
  UINT8 discov_msg_id;
  TIMER_LIST_ENT chg_timer;
  UINT8 chg_msg_id;
  UINT8 rcs_num;
  tAMP_RCCB rc[AMP_MAX_RC_PER_RH];
  BOOLEAN as_run;
  UINT32 as_cnt[AMP_BR_EDR_AS_COUNT_ARRAY_SIZE];
  UINT16 as_ind;
  TIMER_LIST_ENT as_timer;
  BOOLEAN as_done;
} tAMP_RHCB;

// What HCI Read Local AMP Info reported.
typedef struct {
  UINT32 total_bw;
  UINT32 max_guaranteed_bw;
  UINT32 min_latency;
  UINT16 pal_caps;
  UINT16 max_assoc_len;
  UINT32 max_pdu_size;
  UINT32 max_flush_to;
  UINT32 be_flush_to;
  UINT8 ctrlr_type;  // 1 = 802.11
  UINT8 amp_status;  // 0 = powered down
} tAMP_HCI_INFO;

// Return parameters of HCI Read Local AMP Info: status, AMP status, total
// bandwidth, max guaranteed bandwidth, min latency, max PDU, controller type,
// PAL caps, max assoc length, max flush timeout, best-effort flush timeout.
#define AMP_READ_LOCAL_INFO_LEN 31

// Physical-link states.
enum {
  AMP_PL_ST_IDLE = 0,
  AMP_PL_ST_CREATING = 1,
  AMP_PL_ST_ACCEPTING = 2,
  AMP_PL_ST_OPERATING = 3,
  AMP_PL_ST_DISCONNECTING = 4,
};

// What the link will store once up: key_to_save.
#define AMP_KEY_SAVE_NONE 0
#define AMP_KEY_SAVE_80211 1
#define AMP_KEY_SAVE_ECMA 2
#define AMP_KEY_NONE_DERIVED 255
#define AMP_KEY_LEN 32

struct tAMP_PLCB {
  BOOLEAN in_use;
  UINT8 state;
  UINT8 subst;
  BOOLEAN initiator;
  BOOLEAN acceptor;
  BOOLEAN peer_disc;
  BOOLEAN hci_disc_sent;
  UINT16 i_lc;
  UINT8 amp_idx;
  BD_ADDR bd_addr;
  UINT16 i_rh;
  UINT8 rc_id;
  UINT16 i_rc;
  TIMER_LIST_ENT create_timer;
  UINT8 create_msg_id;
  TIMER_LIST_ENT disc_timer;
  UINT8 disc_msg_id;
  UINT8 handle;
  UINT8 num_llcbs;
  TIMER_LIST_ENT link_timer;
  UINT8 key_to_save;
  UINT8 key_len;
  UINT8 link_key_type;
  UINT8 key[AMP_KEY_LEN];
  UINT16 assoc_total;
  UINT16 assoc_done;
  BT_HDR* p_assoc;
  UINT16 be_chans_num;
  BOOLEAN bell_valid;
  UINT8 bell_hci_status;
  UINT16 bell_handle;
  tAMP_LLCB* p_be_modif_llcb;
  // The peer radio's MAC address from its assoc: the only source of the
  // link's data frames.
  BOOLEAN peer_mac_valid;
  UINT8 peer_mac[6];
};
// Takes the MAC address element of a peer's assoc into the link.
void amp_pl_note_peer_mac(tAMP_PLCB* p_pl, const UINT8* p_assoc, UINT16 len);

// Local-controller timer: the stack timer entry comes first so that an
// expired entry leads back to its wrapper.
typedef struct {
  TIMER_LIST_ENT tle;
  UINT8 kind;  // AMP_LC_TIMER_*
  struct tAMP_LCCB* p_owner;
} tAMP_LC_TIMER;
#define AMP_LC_TIMER_INFO 1
#define AMP_LC_TIMER_ASSOC 2
#define AMP_LC_TIMER_POWER 3

typedef struct {
  UINT8 msg_id;  // 0 = nobody waits
  UINT16 i_rh;
} tAMP_LC_WAITER;

// Local-controller states.
#define AMP_LC_ABSENT 0
#define AMP_LC_IDLE 1
#define AMP_LC_IN_USE 2

struct tAMP_LCCB {
  BOOLEAN in_use;
  UINT8 state;
  UINT8 lc_id;
  UINT8 amp_idx;
  BOOLEAN counted;
  BOOLEAN placeholder;
  BOOLEAN hci_info_valid;
  tAMP_HCI_INFO hci_info;
  BOOLEAN info_req_pending;
  tAMP_LC_WAITER info_waiters[AMP_MAX_RH];
  tAMP_LC_TIMER info_timer;
  BOOLEAN assoc_req_pending;
  tAMP_LC_WAITER assoc_waiters[AMP_MAX_RH];
  tAMP_LC_TIMER assoc_timer;
  BOOLEAN radio_on;
  tAMP_LC_TIMER power_timer;
  UINT8 cur_num_phs_lnks;
  UINT8 held_conn_id;
  tAMP_LLCB* p_held_conn;
  tAMP_LLCB* p_held_move;
  tAMP_PLCB pl;
  UINT16 assoc_len;
  BT_HDR* p_assoc;
};
typedef struct tAMP_LCCB tAMP_LCCB;

// Switches the local AMP controller radio: (controller index, on).
typedef void(tAMP_POWER_CTRL_CB)(UINT8 amp_idx, UINT8 on);

typedef struct {
  UINT16 local_a2mp_mtu;
  UINT16 ext_feature_mask;
  UINT8 lcs_num;
  tAMP_LCCB lc;
  UINT8 rhs_num;
  tAMP_RHCB rh[AMP_MAX_RH];
  tAMP_RCB rcb[AMP_MAX_RCB];
  tAMP_LLCB llcb[AMP_MAX_LLCB];
  tL2CAP_APPL_CBACKS l2c_cbacks;
  tL2CAP_AMP_CBACKS l2c_amp_cbacks;
  tAMP_STATUS_CBACK* p_status_cback;
  UINT32 status_mask;
  tAMP_POWER_CTRL_CB* p_power_ctrl_func;
  UINT32 threshold_on_br_edr;
  UINT32 threshold_on_amp;
  UINT8 trace_level;
  UINT8 next_msg_id;
  UINT8 last_pl_handle;
  tAMP_CRIT_MAP crit_map[AMP_MAX_CRIT_MAP];
  UINT16 br_edr_llcbs_num;  // managed channels on BR/EDR
  UINT8 last_flow_spec_id;  // last flow identifier given to a guaranteed channel
} tAMP_CB;

extern tAMP_CB amp_cb;

// ---- Channel manager (amp_mgr.cc) ----
#define AMP_ANY_SUBST 255
UINT8 amp_ll_sm_exec(tAMP_LLCB* p_llcb, UINT8 event, void* p_data);
const char* amp_ll_configuration_subst(UINT8 subst);
// Configuration in AMP_BR_EDR_CONFIG and AMP_AMP_CONFIG (amp_ll_cfg.cc).
UINT8 amp_ll_cfg_on_br_edr(tAMP_LLCB* p_llcb, UINT8 event, void* p_data);
UINT8 amp_ll_cfg_on_amp(tAMP_LLCB* p_llcb, UINT8 event, void* p_data);
void amp_ll_flush_held(tAMP_LLCB* p_llcb);
// Best-effort flow: identifier 1, no limits.
extern const tHCI_EXT_FLOW_SPEC amp_default_efs;
// The 16 bytes of a channel's extended flow parameters as HCI carries them.
void amp_ll_efs_bytes(const tHCI_EXT_FLOW_SPEC& f, UINT8* out);
UINT8 amp_ll_try_move_to_amp(tAMP_LLCB* p_llcb);
#define L2CAP_CFG_FLOW_SPEC_REJECTED 5
// Checks a final configuration response (and takes counter-offered
// flow parameters); true when acceptable.
BOOLEAN amp_adjust_config_confirm(tAMP_LLCB* p, const tL2CAP_CONFIG_PARAMS* c);
#define AMP_LL_WAIT_TIMEOUT_S 15
#define AMP_LL_MOVE_TIMEOUT_S 9
tAMP_LLCB* amp_find_llcb_by_cid(UINT16 cid);
// The same without a log line, for callers to whom a missing block is normal.
tAMP_LLCB* amp_llcb_of_cid(UINT16 cid);
tAMP_LLCB* amp_allocate_llcb(UINT16 cid, UINT16 psm);
tAMP_LLCB* amp_deallocate_llcb(UINT16 cid);
void amp_deallocate_move_data(UINT16 cid);
void amp_dealloc_all_on_rh_rc_lc(UINT16 i_rh, UINT16 i_rc, UINT16 i_lc);
UINT16 amp_get_llcb_ind(const tAMP_LLCB* p);
UINT16 amp_find_waiting_llcb_by_rh_starting(UINT16 i_rh, UINT16 from);
UINT16 amp_find_waiting_llcb_by_rh_rc_starting(UINT16 i_rh, UINT16 i_rc, UINT16 from);
UINT16 amp_find_waiting_llcb_by_rh_rc_lc(UINT16 from, UINT16 i_rh, UINT16 i_rc, UINT16 i_lc);
UINT16 amp_find_llcb_by_state_subst_rh_rc_lc(UINT16 from, UINT8 state, UINT8 subst, UINT16 i_rh,
                                             UINT16 i_rc, UINT16 i_lc);
UINT16 amp_find_move_llcb_by_rh_rc_starting(UINT16 from, UINT8 subst, UINT16 i_rh, UINT16 i_rc);
tAMP_LLCB* amp_find_move_llcb_by_lc_starting(UINT16 from, UINT8 subst, UINT16 i_lc);
tAMP_LLCB* amp_find_1st_llcb_in_state(UINT8 state, UINT8 subst, UINT8 ctrl_idx);
tAMP_LLCB* amp_find_1st_ll_move_in_state(UINT8 state, UINT8 subst, UINT8 ctrl_idx);
UINT16 amp_find_ll_on_pl_in_state_starting(UINT8 state, UINT8 subst, UINT8 ctrl_idx, UINT8 handle,
                                           UINT16 from);
UINT16 amp_find_ll_move_on_pl_in_state_starting(UINT8 state, UINT8 subst, UINT8 ctrl_idx,
                                                UINT8 handle, UINT16 from);
tAMP_LLCB* amp_find_ll_by_ll_handle(UINT16 ll_handle, UINT8 ctrl_idx);
tAMP_LLCB* amp_find_canceled_ll(UINT8 pl_handle, UINT8 tx_flow_id, UINT8 ctrl_idx);
UINT16 amp_find_operating_llcb_by_rh_rc_starting(UINT16 i_rh, UINT16 i_rc, UINT16 from);
tAMP_LLCB* amp_find_ll_by_ll_move_handle_after_move(UINT16 ll_handle, UINT8 ctrl_idx);
UINT16 amp_find_br_edr_conn_starting(const tAMP_RHCB* rh, UINT16 from);
tAMP_LLCB* amp_find_llcb_by_bd_addr_uuid_starting(UINT16 from, const BD_ADDR bd_addr,
                                                  const tAMP_UUID* p_uuid);
tAMP_LLCB* amp_find_llcb_by_state_subst_bd_addr(UINT16 from, UINT8 state, UINT8 subst,
                                                const BD_ADDR bd_addr);
UINT16 amp_find_llcb_by_bd_addr(UINT16 from, const BD_ADDR bd_addr);
tAMP_CRIT_MAP* amp_find_crit_map_entry_by_criteria(const BD_ADDR bd_addr, tAMP_CRITERIA criteria);
tAMP_RCB* amp_find_rcb_by_psm(UINT16 psm);
tAMP_RCB* amp_allocate_rcb(UINT16 psm);
void amp_deallocate_rcb(tAMP_RCB* p_rcb);
tAMP_CRIT_MAP* amp_find_crit_map_entry_by_uuid(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid);
UINT16 amp_find_i_rh_by_bd_addr(const BD_ADDR bd_addr);
tAMP_RHCB* amp_find_p_rh_by_bd_addr(const BD_ADDR bd_addr);
UINT16 amp_add_rh(const BD_ADDR bd_addr);
void amp_remove_rh(const BD_ADDR bd_addr);
BOOLEAN amp_no_local_ctrlrs(void);
BOOLEAN amp_find_best_amp_ctrlr_pair(tAMP_RHCB* p_rh, BOOLEAN for_move, UINT8* p_lc, UINT8* p_rc);
UINT32 amp_ctrlr_weight(UINT32 total_bw, UINT8 amp_status);
// A peer's Change Notify (already answered): its controller list updates the
// host's controllers and the channels on them.
void amp_process_change_notify(UINT8* p_list, UINT16 len, UINT16 i_rh);
UINT8 amp_new_best_pair(UINT16 i_lc, UINT16 i_rh, UINT16 i_rc);
// Get Info Requests to every controller of a host not asked yet; 1 when one
// went out.
UINT8 amp_start_rcs_info_collect(UINT16 i_rh);
// One channel fewer on the link; its last one gone, the link goes later.
void amp_pl_channel_left(tAMP_PLCB* pl);
// After a stored Get Info Response: 1 when a channel was told to go on.
UINT8 amp_start_rcs_assoc_collect(UINT16 i_rh, UINT16 i_rc);
// Peers' Get Info and Get AMP Assoc Requests wait on the local controller's
// reads.
#define AMP_LC_READ_TIMEOUT_S 8
UINT8 amp_process_rcvd_get_info_request(tAMP_LCCB* lc, UINT16 i_rh, UINT8 id);
UINT8 amp_process_rcvd_get_amp_assoc_request(tAMP_LCCB* lc, UINT16 i_rh, UINT8 id);
void amp_send_loc_amp_info_to_remotes(tAMP_LCCB* lc, UINT8 hci_status, const tAMP_HCI_INFO* p_info);
void amp_send_loc_amp_assoc_to_remotes(tAMP_LCCB* lc, BOOLEAN failed);
// A peer's address in two parts for the "%08x%04x" of the traces.
inline UINT32 bda_hi(const UINT8* a) {
  return (UINT32)(a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3]);
}
inline UINT32 bda_lo(const UINT8* a) {
  return (UINT32)(a[4] << 8 | a[5]);
}
BOOLEAN amp_find_pair_to_move_to(UINT16 cid, UINT8* p_loc_id, UINT8* p_rem_id);
// Starts the logical-link operation of a move (channel machine).
void amp_ll_start_move_op(tAMP_LLCB* p_llcb, UINT8 op);

// ---- Channel set-up, hold and release (amp_setup.cc) ----
// Descriptors of the channel machine's creation events 39, 40 and 42.
typedef struct {
  BD_ADDR bd_addr;
  UINT16 psm;
  UINT8 subst;  // initial waiting substate (39)
  UINT16 i_lc;  // (40)
  UINT16 i_pl;  // (40)
  tAMP_CRITERIA criteria;
  tAMP_UUID uuid;
} tAMP_CONN_DESCR;
// Record of UL_CREATE_FROM_WAIT (41).
typedef struct {
  UINT16 i_lc;
  UINT16 i_pl;
} tAMP_PL_IND;
// Record of UL_MOVE_REQ (35).
typedef struct {
  UINT8 lc_id;
  UINT8 rc_id;
} tAMP_MOVE_REQ;
// Record of UL_SEND_AMP_INFO_ASSOC_REQ (46).
typedef struct {
  UINT16 i_lc;
  UINT16 i_rh;
  UINT16 i_rc;
} tAMP_TOPOL;
#define AMP_LL_FAILED_DATA 9
#define AMP_TTYPE_PL_INACTIVITY 93
#define AMP_PL_LAST_CHANNEL_TIMEOUT_S 20
// Waiting substates.
#define AMP_WAIT_REMOTE_HOST_PAGING 1
#define AMP_WAIT_LOCAL_CTRLR 2
#define AMP_WAIT_REMOTE_INFO 3
#define AMP_WAIT_REMOTE_ASSOC 4
#define AMP_WAIT_SECURITY_VERIFICATION 5
#define AMP_WAIT_PHYSICAL_LINK_CREATION 6
#define AMP_WAIT_PHYSICAL_LINK_DISCONNECT 7
#define AMP_TTYPE_LL 94
#define AMP_LL_SECURITY_TIMEOUT_S 60
UINT16 amp_start_l2cap_no_amp_connect(tAMP_RCB* p_rcb, UINT16 psm, const BD_ADDR bd_addr,
                                      tL2CAP_ERTM_SETUP* p_ertm, tAMP_CRITERIA criteria,
                                      const tAMP_UUID* p_uuid);
UINT16 amp_start_l2cap_connect(tAMP_PLCB* pl, tAMP_LCCB* lc, UINT16 psm, const BD_ADDR bd_addr,
                               tL2CAP_ERTM_SETUP* p_ertm, tAMP_CRITERIA criteria,
                               const tAMP_UUID* p_uuid);
UINT16 amp_set_conn_descr_in_llcb(UINT8 subst, UINT16 psm, tAMP_CRITERIA criteria,
                                  const BD_ADDR bd_addr, tL2CAP_ERTM_SETUP* p_ertm,
                                  const tAMP_UUID* p_uuid);
UINT16 amp_set_conn_and_topol_descr_in_llcb(UINT8 subst, UINT16 psm, tL2CAP_ERTM_SETUP* p_ertm,
                                            tAMP_CRITERIA criteria, const BD_ADDR bd_addr,
                                            tAMP_LCCB* lc, tAMP_RHCB* rh, tAMP_RCCB* rc,
                                            const tAMP_UUID* p_uuid);
UINT8 amp_start_l2cap_conn_with_cid(UINT16 i_pl, UINT16 i_lc, tAMP_LLCB* p);
UINT16 amp_start_l2cap_conn_for_pl(tAMP_PLCB* pl);
void amp_process_held_requests(tAMP_LCCB* lc, tAMP_PLCB* pl);
void amp_use_br_edr_for_one(tAMP_LLCB* p_llcb);
BOOLEAN amp_use_br_edr_for_all_on_rh_rc_lc(UINT16 i_rh, UINT16 i_rc, UINT16 i_lc);
BOOLEAN amp_use_br_edr_for_all_on_rh_rc(UINT16 i_rh, UINT16 i_rc);
BOOLEAN amp_use_br_edr_for_all_on_rh(UINT16 i_rh);
BOOLEAN amp_amp_mgr_is_absent_on_rh(UINT16 i_rh);
// 7 sent, 8 congested, 9 failed.
UINT8 amp_pass_data_to_l2cap(tAMP_LLCB* p, BT_HDR* p_buf);
void amp_count_traffic(tAMP_LLCB* p, UINT32 bytes);
tAMP_LLCB* amp_deallocate_llcb_on_full_disconn(UINT16 cid, BOOLEAN move_leg);
UINT8 amp_go_to_full_disconn(tAMP_LLCB* p, BOOLEAN move_leg);

// ---- Timers and automatic switching (amp_timers.cc) ----
#define AMP_TTYPE_RH_AS 89
#define AMP_TTYPE_RC_AS 91
UINT8 amp_incr_br_edr_auto_sw_cnt(tAMP_LLCB* p_llcb, UINT32 bytes);
UINT8 amp_incr_amp_ctrl_auto_sw_cnt(tAMP_LLCB* p_llcb, UINT32 bytes);
void amp_rh_auto_sw_tout(tAMP_RHCB* rh);
void amp_rc_auto_sw_tout(tAMP_RHCB* rh, tAMP_RCCB* rc);
void amp_restart_au_timer(tAMP_RHCB* rh, tAMP_RCCB* rc);
void amp_lc_get_tout(tAMP_LCCB* lc, UINT8 kind);

// ---- Local controller (amp_lc.cc) ----
BOOLEAN AMP_Add_LC(UINT8 ctrl_index, const UINT8* p_info);
BOOLEAN AMP_Remove_LC(UINT8 ctrl_index);
void AMP_DeviceResetComplete(UINT8 ctrl_index);
void amp_hcic_read_local_amp_info_resp(const UINT8* p, UINT8 ctrl_id);
void amp_hcic_read_local_amp_assoc_resp(const UINT8* p, UINT8 ctrl_id, UINT16 len);

// ---- Local controller and physical-link blocks (amp_utils.cc) ----
#define AMP_INVALID_INDEX 0xFFFF
#define AMP_TTYPE_LC 90
#define AMP_POWER_TIMEOUT_S 11
UINT8 amp_next_pl_handle(void);
tAMP_PLCB* amp_allocate_plcb(tAMP_LCCB* p_lc);
void amp_deallocate_plcb(tAMP_PLCB* p_pl, BOOLEAN counted);
BOOLEAN amp_power_ctrl_func(tAMP_LCCB* p_lc, BOOLEAN on);
void amp_refresh_power_timer(tAMP_LCCB* p_lc);
BOOLEAN amp_save_static_ctrlr_info(tAMP_HCI_INFO* p_info, const UINT8* p_params, UINT16 len);
BOOLEAN amp_build_controller_list(UINT8* p_buf, UINT16* p_len, UINT16 max_len);
const char* amp_get_btu_ttype_name(UINT16 type);
tAMP_LCCB* amp_find_lccb_by_amp_idx(UINT8 amp_idx);
UINT16 amp_get_lc_ind(const tAMP_LCCB* p_lc);
UINT16 amp_get_pl_ind(const tAMP_LCCB* p_lc, const tAMP_PLCB* p_pl);
tAMP_PLCB* amp_find_1st_plcb_in_the_state(UINT8 state, UINT8 subst, UINT8 amp_idx);
tAMP_PLCB* amp_find_plcb_by_handle(UINT8 handle, UINT8 amp_idx);
tAMP_PLCB* amp_find_plcb_by_rh_msg_id(UINT16 i_rh, UINT8 msg_id);
tAMP_PLCB* amp_find_operational_phys_link_to_bd_addr(tAMP_LCCB* p_lc, const BD_ADDR bd_addr);
tAMP_PLCB* amp_find_plcb_by_lc_rh_rc(UINT16 i_pl, UINT16 i_lc, UINT16 i_rh, UINT16 i_rc);
tAMP_PLCB* amp_find_phys_link_to_rc(tAMP_LCCB* p_lc, const tAMP_RCCB* p_rc);
UINT16 amp_find_lccb_by_lc_id(UINT8 lc_id);
UINT16 amp_find_rhcb_free(void);
UINT16 amp_get_rh_ind(const tAMP_RHCB* p_rh);
UINT16 amp_get_rc_ind(const tAMP_RHCB* p_rh, const tAMP_RCCB* p_rc);
UINT16 amp_find_rc_by_rh_rc_id(UINT16 i_rh, UINT8 rc_id);
UINT16 amp_find_rc_in_state(const tAMP_RHCB* p_rh, UINT8 state);
UINT16 amp_match_get_info_msg_id(UINT16 i_rh, UINT8 msg_id);
UINT16 amp_match_get_amp_assoc_msg_id(UINT16 i_rh, UINT8 msg_id);
BOOLEAN amp_win_race(UINT16 i_rh);

// ---- AMP link keys (amp_sec.cc) ----
void amp_sec_hmac(const char* p_key_id, const UINT8* p_in, UINT8* p_out);
void amp_sec_calc_gamp(const BD_ADDR bd_addr, const UINT8* p_key, UINT8* p_out);
void amp_sec_get_new_gamp(const BD_ADDR bd_addr, const UINT8* p_link_key, UINT8* p_out);
void amp_sec_get_new_gamp(const BD_ADDR bd_addr, const UINT8* p_link_key);
void amp_disconn_rcs_on_rh_starts(const BD_ADDR bd_addr);
BOOLEAN amp_pl_choose_key(tAMP_PLCB* p_pl);
void amp_pl_save_amp_key(tAMP_PLCB* p_pl);
// Event 21 (disconnect from above) of the physical-link machine.
void amp_pl_disconnect_from_above(tAMP_PLCB* p_pl);

// ---- Physical-link state machine (amp_pl_sm.cc) ----
enum {
  AMP_PL_EVT_CREATE_FROM_ABOVE = 20,
  AMP_PL_EVT_DISC_FROM_ABOVE = 21,
  AMP_PL_EVT_DISC_TO_ACCEPT = 22,
  AMP_PL_EVT_DISC_DEAD_HOST = 23,
  AMP_PL_EVT_CREATE_FAIL = 24,
  AMP_PL_EVT_CREATE_FROM_PEER = 30,
  AMP_PL_EVT_HCI_CREATE_STATUS = 40,
  AMP_PL_EVT_HCI_WRITE_ASSOC_COMPL = 41,
  AMP_PL_EVT_HCI_CHANNEL_SELECT = 42,
  AMP_PL_EVT_READ_LOCAL_ASSOC_COMPL = 43,
  AMP_PL_EVT_HCI_PHYS_LINK_COMPL = 44,
  AMP_PL_EVT_HCI_ACCEPT_STATUS = 45,
  AMP_PL_EVT_HCI_DISC_STATUS = 46,
  AMP_PL_EVT_HCI_DISC_COMPL = 47,
  AMP_PL_EVT_TIMEOUT = 50,
  AMP_PL_EVT_LC_READY = 70,
};
// Data of events 20 and 30.
typedef struct {
  UINT16 i_lc;
  UINT8 rc_id;
  UINT16 i_rh;
} tAMP_PL_REQ;
// Events 40..47 take their HCI parameters, status byte first.
UINT8 amp_pl_sm_exec(tAMP_PLCB* p_pl, UINT8 event, void* p_data);
void amp_pl_sm_init_entry(tAMP_PLCB* p_pl, const tAMP_PL_REQ* p_req);
void amp_pl_status_notificatication(tAMP_PLCB* p_pl);
const char* amp_get_pl_substate_name(UINT8 state, UINT8 subst);
UINT8 amp_move_ll_from_pl(tAMP_PLCB* p_pl);
// HCI events of the AMP controller (ctrl_idx); 1 when a link took the event.
UINT8 amp_hcic_create_phys_link_status(UINT8 status, UINT8 ctrl_idx);
UINT8 amp_hcic_accept_phys_link_status(UINT8 status, UINT8 ctrl_idx);
UINT8 amp_hcic_disconnect_physical_link_status(UINT8 status, UINT8 ctrl_idx);
UINT8 amp_hcic_write_rem_assoc_com_compl(const UINT8* p, UINT16 len, UINT8 ctrl_idx);
UINT8 amp_hcic_channel_select_event(const UINT8* p, UINT16 len, UINT8 ctrl_idx);
UINT8 amp_hcic_physical_link_complete(const UINT8* p, UINT16 len, UINT8 ctrl_idx);
UINT8 amp_hcic_disconnect_physical_link_complete(const UINT8* p, UINT16 len, UINT8 ctrl_idx);

// ---- Physical-link A2MP procedures (amp_pl_a2mp.cc) ----
BOOLEAN amp_start_phys_link_creation(UINT16 i_rh, UINT16 i_rc);
void amp_sec_comp(const BD_ADDR bd_addr, void* p_ref_data, UINT8 status);
BOOLEAN amp_save_amp_assoc_to_accept(tAMP_PLCB* p_pl, UINT16 len, const UINT8* p_assoc);
// Payload of the PDU (after its header) from host i_rh.
BOOLEAN amp_rcvd_create_phys_link_request(UINT16 i_rh, UINT8 id, const UINT8* p, UINT16 len);
BOOLEAN amp_rcvd_create_phys_link_response(UINT16 i_rh, UINT8 id, const UINT8* p, UINT16 len);
BOOLEAN amp_rcvd_disconnect_phys_link_request(UINT16 i_rh, UINT8 id, const UINT8* p, UINT16 len);
BOOLEAN amp_rcvd_disconnect_phys_link_response(UINT16 i_rh, UINT8 id, const UINT8* p, UINT16 len);

// ---- A2MP signalling (amp_a2mp.cc) ----
#define AMP_TTYPE_RH_REQ 86
#define AMP_TTYPE_RC_REQ 87
#define AMP_TTYPE_PL_REQ 88
// Senders answer 1 when L2CAP took the PDU.
UINT8 amp_send_command_reject(UINT8 id, UINT16 reason, UINT16 i_rh);
UINT8 amp_send_discov_request(UINT16 i_rh);
UINT8 amp_send_change_response(UINT8 id, UINT16 i_rh);
void amp_has_change_notify_to_send(void);
UINT8 amp_send_get_info_request(UINT16 i_rh, UINT16 i_rc);
UINT8 amp_send_get_amp_assoc_request(UINT16 i_rh, UINT16 i_rc);
UINT8 amp_send_get_info_response(UINT8 id, UINT8 lc_id, UINT8 status, const tAMP_HCI_INFO* p_info,
                                 UINT16 i_rh);
UINT8 amp_send_get_amp_assoc_response(UINT8 id, UINT8 lc_id, UINT8 status, UINT16 assoc_len,
                                      const UINT8* p_assoc, UINT16 i_rh);
UINT8 amp_send_create_phys_link_request(tAMP_PLCB* p_pl, UINT16 assoc_len, const UINT8* p_assoc);
UINT8 amp_send_create_phys_link_response(UINT8 id, UINT8 lc_id, UINT8 rc_id, UINT8 status,
                                         UINT16 i_rh);
UINT8 amp_send_disconnect_phys_link_request(tAMP_PLCB* p_pl);
UINT8 amp_send_disconnect_phys_link_response(UINT8 id, UINT8 lc_id, UINT8 rc_id, UINT8 status,
                                             UINT16 i_rh);
UINT8 amp_prep_get_request(UINT16 i_rh, UINT16 i_rc, UINT8 code);
// Usable entries of a received controller list (changed in place); 0 refuses it.
UINT8 amp_num_entries_in_ctrlr_list(UINT8* p_list, UINT16 size);
// One received A2MP PDU of len bytes from the peer.
void amp_a2mp_rcv(const BD_ADDR bd_addr, const UINT8* p, UINT16 len);

// ---- L2CAP face (amp_l2cap_if.cc) ----
void amp_l2cap_if_init(void);
void amp_sign_connect_ind(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason);
void amp_sig_data_ind(BD_ADDR bd_addr, BT_HDR* p_buf);
void amp_chan_move_resp_conf(UINT16 lcid, UINT16 result, BOOLEAN is_rsp);

// Equal addresses, UUIDs; the default UUID (length 2, value 0).
BOOLEAN amp_uuid_equal(const tAMP_UUID* a, const tAMP_UUID* b);
extern const tAMP_UUID amp_default_uuid;

// ---- AMP transport (hcisu_amp.cc, uamp_linux.cc) ----
#define UAMP_PORT_ID 1
#define UAMP_CH_HCI_CMD 0
#define UAMP_CH_HCI_DATA 2
#define UAMP_IFNAME_LEN 16
#define UAMP_SEND_BUF_SIZE 2096
#define UAMP_EVT_BUF_SIZE 256
#define UAMP_EVT_DATA_OFS 72  // driver event data in the frame
#define UAMP_EVT_TYPE_HCI 53
#define UAMP_SNAP_LEN 8  // LLC/SNAP header and protocol identifier
#define HCISU_AMP_MAX_EVT_LEN 652
#define HCISU_AMP_CLOSED 0
#define HCISU_AMP_OPEN 2

typedef struct {
  UINT8 ctrl_id;
  UINT8 port_state;
} tHCISU_AMP_CB;
extern tHCISU_AMP_CB hcisu_amp_cb;

typedef struct {
  UINT8 port_id;
  BOOLEAN open;
  int ifindex;
  int evt_sock;
  int evt_pipe[2];
  int pkt_sock;
  int pkt_pipe[2];
  UINT8 evt_buf[UAMP_EVT_BUF_SIZE];
  // Set by a receive handler to end its own thread.
  BOOLEAN lost;
  BOOLEAN eof;
  BOOLEAN peer_mac_valid;
  UINT8 peer_mac[6];
} tUAMP_PORT;

typedef struct {
  void (*p_cback)(void);
  char ifname[UAMP_IFNAME_LEN];
  tUAMP_PORT port;
} tUAMP_MGR;
extern tUAMP_MGR g_uamp_mgr;

BOOLEAN UAMP_Init(void (*p_cback)(void));
BOOLEAN UAMP_Open(UINT8 port_id);
void UAMP_Close(UINT8 port_id);
// Bytes taken (len) or 0.
UINT16 UAMP_Write(UINT8 port_id, const UINT8* p, UINT16 len, UINT8 channel);
// Data frames are then accepted only from this station (null: from any).
void UAMP_SetPeerMac(const UINT8* p_mac);
int wlan_ioctl(UINT32 len);
void wlan_get_interface_name(char* name);
int wlan_get_dev_type(const char* ifname, char* type);
BOOLEAN wlan_is_drv_init_done(void);
void uamp_handle_event(tUAMP_PORT* p_port);
// Checks of received frames: a driver event frame carrying a whole HCI event
// (its length out), a data frame carrying a whole HCI ACL packet.
BOOLEAN uamp_event_frame_hci(const UINT8* f, long n, UINT16* p_len);
BOOLEAN uamp_data_frame_acl(const UINT8* f, long n);
void uamp_handle_rx_pkt(tUAMP_PORT* p_port);

// 1 for a handled class (buffer freed either way).
UINT8 hcisu_amp_send_buf(UINT8 ctrl_id, BT_HDR* p_msg);
void hcisu_handle_amp_evt_buf(const UINT8* p_evt, UINT16 len);
void hcisu_amp_error(void);
void hcisu_amp_dev_present(void);
// Trace gate, then to the stack task (receive threads).
void hcisu_amp_deliver(BT_HDR* p_msg, BOOLEAN is_evt);
// Where received messages go (null: the stack task's mailbox 0).
typedef void(tHCISU_AMP_POST)(BT_HDR* p_msg);
void hcisu_amp_set_post(tHCISU_AMP_POST* p_post);
// Stack task: a transport status message the receive threads posted.
void hcisu_amp_handle_status(BT_HDR* p_msg);

// ---- Device-manager calls ----
// AMP keys in the device records: slot 0 GAMP_LK, 1 802.11, 2 ECMA-368.
UINT8* btm_sec_get_amp_key(const BD_ADDR bd_addr, UINT8 key_slot, UINT8* p_lkey_type, UINT8* p_key);
void btm_sec_save_amp_key(const BD_ADDR bd_addr, UINT8 key_type, const UINT8* p_key,
                          BOOLEAN notify);
// The peer's BR/EDR link key when known, else null.
UINT8* btm_sec_get_bt_key(const BD_ADDR bd_addr, UINT8* p_key_type, UINT8* p_key);
// The peer's link key came from simple pairing.
BOOLEAN btm_sec_is_ssp_link_key_created(void);
