// Device manager internals: the control block btm_cb and the helpers its
// parts share. Everything here runs on the stack task only.
#pragma once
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

// Timer entry parameters: which request an entry guards.
#define BTM_DEV_TLE_RESET 1
#define BTM_DEV_TLE_NAME 2
#define BTM_DEV_TLE_LNK_POLICY 4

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
} tBTM_INQUIRY_VAR_ST;

typedef struct {
  // Local configuration.
  char local_name[BTM_MAX_LOC_BD_NAME_LEN + 1];
  UINT8 pin_type;
  UINT8 pin_code_len;
  UINT8 pin_code[16];
  // ACL part (its own Parts fill in the rest).
  UINT16 btm_def_link_policy;
  UINT16 btm_def_link_super_tout;
  tBTM_DEVCB devcb;
  tBTM_INQUIRY_VAR_ST btm_inq_vars;
  // SCO part.
  BOOLEAN esco_supported;
  UINT8 sco_pcm_param[4];
  // Security part.
  UINT8 security_mode;
  // Tail.
  UINT8 last_afh_first;
  UINT8 last_afh_last;
  UINT8 acl_disc_reason;
  UINT8 trace_level;
} tBTM_CB;

extern tBTM_CB btm_cb;

// 16-bit value of wire data already known to be long enough.
static inline UINT16 le16(const UINT8* p) {
  return (UINT16)(p[0] | p[1] << 8);
}

// Shared inside the layer.
void btm_dev_step_attempt(void (*send)(void));
void btm_set_scan_defaults(void);

// Neighbours the bring-up calls; their own layers define them.
void qre_main_post_reset_init(void);
