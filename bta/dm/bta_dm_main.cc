// Dispatch of the device-management module's two profile modules: the
// action table of module 1 and the state machine of the search module.
#include "bt_trace.h"
#include "bta_dm_int.h"

// Owns the shared control blocks and turns an incoming message into one function call. The low
// byte of the event is the position in the action table, and the action gets the message as a
// tBTA_DM_MSG. As globals the blocks start out zeroed, so before the first message flags are off
// and pointers are null.
tBTA_DM_CB bta_dm_cb;
tBTA_DM_SEARCH_CB bta_dm_search_cb;
tBTA_DM_DI_CB bta_dm_di_cb;

namespace {

typedef void (*tBTA_DM_ACTION)(tBTA_DM_MSG* p);

// The order is fixed by the event list in bta_dm_int.h: BTA_DM_PM_TIMER_EVT has low byte 16 and so
// runs bta_dm_pm_timer, the seventeenth entry. An entry missing at the end would still compile and
// leave a null pointer there.
constexpr tBTA_DM_ACTION bta_dm_action[BTA_DM_NUM_ACTIONS] = {bta_dm_enable,
                                                              bta_dm_disable,
                                                              bta_dm_set_dev_name,
                                                              bta_dm_set_visibility,
                                                              bta_dm_set_afhchannels,
                                                              bta_dm_reg_wifichannotif,
                                                              bta_dm_signal_strength,
                                                              bta_dm_tx_inqpower,
                                                              bta_dm_acl_change,
                                                              bta_dm_add_device,
                                                              bta_dm_bond,
                                                              bta_dm_bond_cancel,
                                                              bta_dm_pin_reply,
                                                              bta_dm_link_policy,
                                                              bta_dm_auth_reply,
                                                              bta_dm_pm_btm_status,
                                                              bta_dm_pm_timer,
                                                              bta_dm_confirm,
                                                              bta_dm_passkey_cancel,
                                                              bta_dm_loc_oob,
                                                              bta_dm_ci_io_req_act,
                                                              bta_dm_ci_rmt_oob_act,
                                                              bta_dm_add_ampkey,
                                                              bta_dm_update_eir_uuid,
                                                              bta_dm_enable_test_mode,
                                                              bta_dm_disable_test_mode,
                                                              bta_dm_set_afh_channel_assesment};

}  // namespace

// Runs the action before returning, so its effects are complete when the caller goes on.
BOOLEAN bta_dm_sm_execute(BT_HDR* p_msg) {
  UINT8 idx = (UINT8)(p_msg->event & 0xFF);
  APPL_TRACE_EVENT("bta_dm_sm_execute event:0x%x", idx);
  // An index of 27 or more is traced and otherwise ignored; the result is TRUE in that case too.
  if (idx < BTA_DM_NUM_ACTIONS) bta_dm_action[idx]((tBTA_DM_MSG*)p_msg);
  return TRUE;
}
