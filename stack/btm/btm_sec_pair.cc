// The pairing state machine: the application's security callbacks, bonding
// started here, PIN requests and replies, link key requests and
// notifications. PINs and keys never reach the log.
#include <string.h>

#include "btm_int.h"
#include "btm_neighbours.h"
#include "hcimsgs.h"
#include "l2c_int.h"

namespace {

#define BTM_SEC_PAIRING_TIMEOUT 35  // seconds
#define BTM_COD_MAJOR_PERIPHERAL 0x05
#define BTM_COD_MAJOR_AUDIO 0x04
#define BTM_COD_MINOR_KEYBOARD 0x40
#define BTM_COD_MINOR_HANDSFREE 0x08
#define BTM_COD_MINOR_CAR_AUDIO 0x20
#define BTM_LKEY_TYPE_CHANGED_COMB 0x06
#define HCI_ERR_HOST_REJECT_SECURITY 0x0E
#define HCI_ERR_AUTH_FAILURE 0x05

const char* const kPairStateNames[] = {"IDLE",
                                       "GET_REM_NAME",
                                       "WAIT_PIN_REQ",
                                       "WAIT_LOCAL_PIN",
                                       "WAIT_NUM_CONFIRM",
                                       "KEY_ENTRY",
                                       "WAIT_LOCAL_OOB_RSP",
                                       "WAIT_LOCAL_IOCAPS",
                                       "INCOMING_SSP",
                                       "WAIT_AUTH_COMPLETE",
                                       "WAIT_DISCONNECT"};

UINT8 cod_major(const DEV_CLASS dc) {
  return dc[1] & 0x1F;
}

bool is_keyboard(const DEV_CLASS dc) {
  return cod_major(dc) == BTM_COD_MAJOR_PERIPHERAL && (dc[2] & BTM_COD_MINOR_KEYBOARD);
}

void call_pin_callback(tBTM_DEVICE_RECORD* r) {
  btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
  btm_cb.api.p_pin_callback(r->bd_addr, r->dev_class, r->sec_bd_name);
}

// Link-level authentication switched on while the link is set up, unless the
// address is exempt.
void switch_auth_enable_on(const BD_ADDR bd_addr) {
  btm_cb.security_mode_changed = TRUE;
  if (!qre_main_auth_write_exception(bd_addr)) btsnd_hcic_write_auth_enable(TRUE);
}

}  // namespace

const char* btm_pair_state_descr(UINT8 state) {
  return state < sizeof kPairStateNames / sizeof kPairStateNames[0] ? kPairStateNames[state]
                                                                    : "???";
}

BOOLEAN btm_sec_is_pairing_peer(const BD_ADDR bd_addr) {
  return btm_cb.pairing_state != BTM_PAIR_STATE_IDLE && btm_same_addr(bd_addr, btm_cb.pairing_bda);
}

void btm_sec_auth_done_cback(tBTM_DEVICE_RECORD* r, UINT8 status) {
  if (btm_cb.api.p_auth_complete_callback)
    btm_cb.api.p_auth_complete_callback(r->bd_addr, r->dev_class, r->sec_bd_name, status);
}

void btm_sec_link_key_reported(tBTM_DEVICE_RECORD* r) {
  if (btm_sec_is_pairing_peer(r->bd_addr)) btm_cb.pairing_flags |= BTM_PAIR_FLAGS_KEY_REPORTED;
  btm_sec_clear_amp_keys(r);
  amp_sec_get_new_gamp(r->bd_addr, r->link_key);
  if (btm_cb.api.p_link_key_callback)
    btm_cb.api.p_link_key_callback(r->bd_addr, r->dev_class, r->sec_bd_name, r->link_key,
                                   r->link_key_type);
}

void btm_sec_restore_mode(void) {
  if (btm_cb.security_mode_changed) {
    btm_cb.security_mode_changed = FALSE;
    BOOLEAN on = btm_cb.security_mode == BTM_SEC_MODE_LINK;
    BTM_TRACE_DEBUG("btm_restore_mode: Authen Enable -> %d", on);
    btsnd_hcic_write_auth_enable(on);
  }
  if (btm_cb.pin_type_changed) {
    btm_cb.pin_type_changed = FALSE;
    btsnd_hcic_write_pin_type(btm_cb.pin_type);
  }
}

void btm_sec_change_pairing_state(UINT8 new_state) {
  UINT8 old = btm_cb.pairing_state;
  BTM_TRACE_EVENT("btm_sec_change_pairing_state  Old: %s", btm_pair_state_descr(old));
  BTM_TRACE_EVENT("btm_sec_change_pairing_state  New: %s pairing_flags:0x%x",
                  btm_pair_state_descr(new_state), btm_cb.pairing_flags);
  btm_cb.pairing_state = new_state;
  if (new_state != BTM_PAIR_STATE_IDLE) {
    if (old == BTM_PAIR_STATE_IDLE) l2cu_update_lcb_4_bonding(btm_cb.pairing_bda, TRUE);
    btm_cb.pairing_tle.p_cback = btm_sec_pairing_timeout;
    btu_start_timer(&btm_cb.pairing_tle, BTU_TTYPE_USER_FUNC, BTM_SEC_PAIRING_TIMEOUT);
    return;
  }
  btu_stop_timer(&btm_cb.pairing_tle);
  btm_cb.pairing_flags = 0;
  btm_cb.bond_pin_len = 0;
  // The PIN of a finished pairing is no answer to the next one.
  btm_cb.pin_code_len_saved = 0;
  memset(btm_cb.pairing_pin, 0, sizeof btm_cb.pairing_pin);
  l2cu_update_lcb_4_bonding(btm_cb.pairing_bda, FALSE);
  btm_sec_restore_mode();
  btm_sec_check_pending_reqs();
  btm_inq_clear_ssp();
  memset(btm_cb.pairing_bda, 0xFF, BD_ADDR_LEN);
}

// ---- Registration ----

BOOLEAN BTM_SecRegister(const tBTM_SECURITY_CALLBACKS* p_cb_info) {
  btm_cb.api = *p_cb_info;
  btm_cb.p_link_key_callback = p_cb_info->p_link_key_callback;
  BTM_TRACE_EVENT("BTM_Sec: application registered");
  return TRUE;
}

BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK* p_callback) {
  btm_cb.api.p_link_key_callback = p_callback;
  btm_cb.p_link_key_callback = p_callback;
  return TRUE;
}

BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback) {
  for (tBTM_RMT_NAME_CALLBACK*& slot : btm_cb.p_rmt_name_callback) {
    if (!slot) {
      slot = p_callback;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback) {
  for (tBTM_RMT_NAME_CALLBACK*& slot : btm_cb.p_rmt_name_callback) {
    if (slot == p_callback) {
      slot = nullptr;
      return TRUE;
    }
  }
  return FALSE;
}

void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB* p_callback) {
  btm_cb.p_conn_filter_cb = p_callback;
}

void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK* p_callback) {
  btm_cb.mkey_cback = p_callback;
}

// ---- Bonding ----

tBTM_STATUS btm_sec_dd_create_conn(tBTM_DEVICE_RECORD* r) {
  const UINT8* a = r->bd_addr;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(a);
  if (!p_lcb) p_lcb = l2cu_allocate_lcb(a, TRUE);
  if (!p_lcb) {
    BTM_TRACE_WARNING("Security Manager: failed allocate LCB [%02x%02x%02x%02x%02x%02x]", a[0],
                      a[1], a[2], a[3], a[4], a[5]);
    return BTM_NO_RESOURCES;
  }
  btm_cb.pairing_flags |= BTM_PAIR_FLAGS_DISC_WHEN_DONE;
  if (!l2cu_create_conn(p_lcb)) {
    BTM_TRACE_WARNING("Security Manager: failed create  [%02x%02x%02x%02x%02x%02x]", a[0], a[1],
                      a[2], a[3], a[4], a[5]);
    l2cu_release_lcb(p_lcb);
    return BTM_NO_RESOURCES;
  }
  btm_acl_update_busy_level(BTM_BLI_PAGE_EVT);
  BTM_TRACE_DEBUG("Security Manager: btm_sec_dd_create_conn [%02x%02x%02x%02x%02x%02x]", a[0], a[1],
                  a[2], a[3], a[4], a[5]);
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
  return BTM_CMD_STARTED;
}

BOOLEAN btm_sec_check_prefetch_pin(tBTM_DEVICE_RECORD* r) {
  UINT8 major = cod_major(r->dev_class);
  UINT8 minor = r->dev_class[2] & 0xFC;
  if (major == BTM_COD_MAJOR_AUDIO &&
      (minor == BTM_COD_MINOR_HANDSFREE || minor == BTM_COD_MINOR_CAR_AUDIO)) {
    BTM_TRACE_WARNING(
        "btm_sec_check_prefetch_pin: Skipping pre-fetch PIN for carkit COD Major: "
        "0x%02x Minor: 0x%02x",
        major, minor);
    if (!btm_cb.security_mode_changed) switch_auth_enable_on(r->bd_addr);
    return FALSE;
  }
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  if (btm_cb.bond_pin_len) {
    BTM_PINCodeReply(r->bd_addr, BTM_SUCCESS, btm_cb.bond_pin_len, btm_cb.pairing_pin,
                     r->trusted_mask);
    return TRUE;
  }
  if (btm_cb.api.p_pin_callback && !(btm_cb.pairing_flags & BTM_PAIR_FLAGS_PIN_REQD)) {
    BTM_TRACE_DEBUG("btm_sec_check_prefetch_pin: PIN code callback called");
    if (!btm_bda_to_acl(r->bd_addr)) btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
    btm_cb.api.p_pin_callback(r->bd_addr, r->dev_class, r->sec_bd_name);
  }
  return TRUE;
}

tBTM_STATUS BTM_SecBond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin,
                        const UINT32* trusted_mask) {
  BTM_TRACE_API("BTM_SecBond BDA: %02x:%02x:%02x:%02x:%02x:%02x pin_len:%d", bd_addr[0], bd_addr[1],
                bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5], pin_len);
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    BTM_TRACE_ERROR("BTM_SecBond: already busy in state: %s",
                    btm_pair_state_descr(btm_cb.pairing_state));
    return BTM_WRONG_MODE;
  }
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bd_addr);
  bool link = r->hci_handle != BTM_SEC_INVALID_HANDLE;
  if (link && (r->sec_flags & BTM_SEC_AUTHENTICATED)) {
    BTM_TRACE_WARNING("BTM_SecBond -> Already Paired");
    return BTM_SUCCESS;
  }
  if (BTM_DeleteStoredLinkKey(bd_addr, nullptr) != BTM_SUCCESS) return BTM_NO_RESOURCES;
  if (p_pin && pin_len >= 1 && pin_len <= sizeof btm_cb.pairing_pin) {
    btm_cb.bond_pin_len = pin_len;
    memcpy(btm_cb.pairing_pin, p_pin, pin_len);
  }
  memcpy(btm_cb.pairing_bda, bd_addr, BD_ADDR_LEN);
  btm_cb.pairing_flags = BTM_PAIR_FLAGS_WE_STARTED_DD;
  r->security_required = BTM_SEC_OUT_AUTHENTICATE;
  r->is_originator = TRUE;
  if (trusted_mask) memcpy(r->trusted_mask, trusted_mask, sizeof r->trusted_mask);
  r->sec_flags &= BTM_SEC_IN_USE | BTM_SEC_NAME_KNOWN | BTM_SEC_AUTHORIZED;

  if (!btm_local_ssp_supported() && is_keyboard(r->dev_class) &&
      btm_cb.pin_type == BTM_PIN_TYPE_VARIABLE) {
    btm_cb.pin_type_changed = TRUE;
    btsnd_hcic_write_pin_type(BTM_PIN_TYPE_FIXED);
  }
  BTM_TRACE_EVENT("BTM_SecBond: Local device supports SSP=%d", btm_local_ssp_supported());
  BTM_TRACE_EVENT("BTM_SecBond: Remote features %02x %02x %02x %02x %02x %02x %02x %02x",
                  r->features[0], r->features[1], r->features[2], r->features[3], r->features[4],
                  r->features[5], r->features[6], r->features[7]);
  BTM_TRACE_EVENT("BTM_SecBond: Remote sm4: 0x%x  HCI Handle: 0x%04x", r->sm4, r->hci_handle);

  if (link) {
    if (!btsnd_hcic_auth_request(r->hci_handle)) {
      btm_cb.pairing_flags = 0;
      btm_cb.bond_pin_len = 0;
      memset(btm_cb.pairing_bda, 0xFF, BD_ADDR_LEN);
      return BTM_NO_RESOURCES;
    }
    r->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    return BTM_CMD_STARTED;
  }
  if ((!btm_local_ssp_supported() || r->sm4 == BTM_SM4_KNOWN) && btm_sec_check_prefetch_pin(r))
    return BTM_CMD_STARTED;
  if (btm_cb.security_mode == BTM_SEC_MODE_SP && !(r->sm4 & BTM_SM4_TRUE)) {
    if (r->sm4 & BTM_SM4_CONN_PEND) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    } else {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
      BTM_ReadRemoteDeviceName(bd_addr, nullptr);
    }
    BTM_TRACE_DEBUG("State:%s sm4: 0x%x sec_state:%d", btm_pair_state_descr(btm_cb.pairing_state),
                    r->sm4, r->sec_state);
    return BTM_CMD_STARTED;
  }
  tBTM_STATUS rc = btm_sec_dd_create_conn(r);
  if (rc != BTM_CMD_STARTED) btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  return rc;
}

// ---- PIN codes ----

void btm_sec_pin_code_request(const UINT8* bda) {
  BTM_TRACE_EVENT("btm_sec_pin_code_request()  State: %s, BDA:%04x%08x",
                  btm_pair_state_descr(btm_cb.pairing_state), (bda[0] << 8) + bda[1],
                  (bda[2] << 24) + (bda[3] << 16) + (bda[4] << 8) + bda[5]);
  UINT8 state = btm_cb.pairing_state;
  if (state != BTM_PAIR_STATE_IDLE) {
    bool peer = btm_same_addr(bda, btm_cb.pairing_bda);
    if (peer && state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE) {
      if (btm_cb.pin_code_len_saved) {
        btsnd_hcic_pin_code_req_reply(bda, btm_cb.pin_code_len_saved, btm_cb.pairing_pin);
      } else {
        btsnd_hcic_pin_code_neg_reply(bda);
      }
      return;
    }
    if (!peer || state != BTM_PAIR_STATE_WAIT_PIN_REQ) {
      BTM_TRACE_WARNING("btm_sec_pin_code_request() rejected - state: %s",
                        btm_pair_state_descr(state));
      BTM_TRACE_WARNING("btm_sec_pin_code_request from remote dev. for local initiated pairing");
      // The PIN typed for the running pairing is never handed to another
      // device, and that pairing's state stays as it is.
      if (peer && btm_cb.pin_code_len_saved) {
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
        btsnd_hcic_pin_code_req_reply(bda, btm_cb.pin_code_len_saved, btm_cb.pairing_pin);
      } else {
        btsnd_hcic_pin_code_neg_reply(bda);
      }
      return;
    }
  }

  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bda);
  r->sm4 = BTM_SM4_KNOWN;
  if (state == BTM_PAIR_STATE_IDLE) {
    memcpy(btm_cb.pairing_bda, bda, BD_ADDR_LEN);
    btm_cb.pairing_flags = BTM_PAIR_FLAGS_PEER_STARTED_DD;
    memset(r->trusted_mask, 0, sizeof r->trusted_mask);
  }
  if (btm_cb.pin_type == BTM_PIN_TYPE_FIXED && !btm_cb.pairing_disabled) {
    BTM_TRACE_EVENT("btm_sec_pin_code_request fixed pin replying");
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    btsnd_hcic_pin_code_req_reply(bda, btm_cb.pin_code_len, btm_cb.pin_code);
    return;
  }
  static const DEV_CLASS kNoClass = {0, 0, 0};
  if (btm_same_addr(bda, btm_cb.connecting_bda) &&
      memcmp(btm_cb.connecting_dc, kNoClass, DEV_CLASS_LEN) != 0)
    memcpy(r->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);

  if (btm_cb.bond_pin_len) {
    BTM_TRACE_EVENT("btm_sec_pin_code_request bonding sending reply");
    btsnd_hcic_pin_code_req_reply(bda, btm_cb.bond_pin_len, btm_cb.pairing_pin);
    btm_cb.pin_code_len_saved = btm_cb.bond_pin_len;
    btm_cb.bond_pin_len = 0;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    return;
  }
  if (btm_cb.pairing_disabled || !btm_cb.api.p_pin_callback ||
      (!r->is_originator && is_keyboard(r->dev_class))) {
    BTM_TRACE_WARNING(
        "btm_sec_pin_code_request(): Pairing disabled:%d; PIN callback:%x, Dev "
        "Rec:%x!",
        btm_cb.pairing_disabled, btm_cb.api.p_pin_callback != nullptr, 1);
    btsnd_hcic_pin_code_neg_reply(bda);
    return;
  }
  btm_cb.pin_code_len_saved = 0;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  memcpy(btm_cb.connecting_bda, r->bd_addr, BD_ADDR_LEN);
  memcpy(btm_cb.connecting_dc, r->dev_class, DEV_CLASS_LEN);
  if (r->sec_flags & BTM_SEC_NAME_KNOWN) {
    BTM_TRACE_EVENT("btm_sec_pin_code_request going for callback");
    call_pin_callback(r);
    return;
  }
  BTM_TRACE_EVENT("btm_sec_pin_code_request going for remote name");
  if (btsnd_hcic_rmt_name_req(bda, 1, 0)) return;
  // The name stays unknown: the application is asked with no name rather
  // than a made-up one.
  BTM_TRACE_ERROR("can not send rmt_name_req?? asking for the PIN without a name");
  call_pin_callback(r);
}

void BTM_PINCodeReply(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                      const UINT32* trusted_mask) {
  BTM_TRACE_API("BTM_PINCodeReply(): PairState: %s   PairFlags: 0x%02x  PinLen:%d  Result:%d",
                btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags, pin_len, res);
  if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_PIN) {
    BTM_TRACE_WARNING("BTM_PINCodeReply() - Wrong State: %d", btm_cb.pairing_state);
    return;
  }
  if (!btm_same_addr(bd_addr, btm_cb.pairing_bda)) {
    BTM_TRACE_ERROR("BTM_PINCodeReply() - Wrong BD Addr");
    return;
  }
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (!r) {
    BTM_TRACE_ERROR("BTM_PINCodeReply() - no dev CB");
    return;
  }
  if (res != BTM_SUCCESS || !p_pin || pin_len < 1 || pin_len > sizeof btm_cb.pairing_pin) {
    // With a link the controller asked for the PIN and must be answered;
    // its authentication failure then ends the pairing. Our own bonding
    // that asked before connecting has nothing to answer: it ends here.
    if ((btm_cb.pairing_flags & BTM_PAIR_FLAGS_PEER_STARTED_DD) ||
        r->hci_handle != BTM_SEC_INVALID_HANDLE) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
      btm_set_acl_disc_reason_code(HCI_ERR_HOST_REJECT_SECURITY);
      btsnd_hcic_pin_code_neg_reply(bd_addr);
    } else {
      BOOLEAN our_bond = (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) != 0;
      r->security_required = BTM_SEC_NONE;
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      if (our_bond) btm_sec_auth_done_cback(r, HCI_ERR_AUTH_FAILURE);
    }
    return;
  }
  if (trusted_mask) memcpy(r->trusted_mask, trusted_mask, sizeof r->trusted_mask);
  r->sec_flags |= BTM_SEC_LINK_KEY_AUTHED;

  if ((btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) &&
      r->hci_handle == BTM_SEC_INVALID_HANDLE && !btm_cb.security_mode_changed) {
    // Kept until the controller asks for it on the link made for the bonding.
    if (p_pin != btm_cb.pairing_pin) memcpy(btm_cb.pairing_pin, p_pin, pin_len);
    btm_cb.bond_pin_len = pin_len;
    switch_auth_enable_on(bd_addr);
    btm_set_acl_disc_reason_code(0xFF);
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT) {
      BTM_TRACE_WARNING(
          "BTM_PINCodeReply(): waiting HCI_Connection_Complete after rejected "
          "incoming connection");
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    } else if (r->sm4 & BTM_SM4_CONN_PEND) {
      BTM_TRACE_WARNING(
          "BTM_PINCodeReply(): link is connecting so wait pin code request from "
          "peer");
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    } else if (btm_sec_dd_create_conn(r) != BTM_CMD_STARTED) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      r->sec_flags &= (UINT8)~BTM_SEC_LINK_KEY_AUTHED;
      btm_sec_auth_done_cback(r, HCI_ERR_AUTH_FAILURE);
    }
    return;
  }

  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  btm_set_acl_disc_reason_code(0);
  BTM_TRACE_EVENT("BTM_PINCodeReply(): Saving pin_len: %d btm_cb.pin_code_len: %d", pin_len,
                  btm_cb.pin_code_len_saved);
  if (!btm_cb.bond_pin_len) {
    if (p_pin != btm_cb.pairing_pin) memcpy(btm_cb.pairing_pin, p_pin, pin_len);
    btm_cb.pin_code_len_saved = pin_len;
  }
  btsnd_hcic_pin_code_req_reply(bd_addr, pin_len, p_pin);
}

// ---- Link keys ----

void btm_sec_link_key_request(const UINT8* bda) {
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bda);
  BTM_TRACE_EVENT("btm_sec_link_key_request()  BDA: %02x:%02x:%02x:%02x:%02x:%02x", bda[0], bda[1],
                  bda[2], bda[3], bda[4], bda[5]);
  BTM_TRACE_EVENT("btm_sec_link_key_request() : sec_flags=0x%x", r->sec_flags);
  if (r->sec_flags & BTM_SEC_LINK_KEY_KNOWN) {
    btsnd_hcic_link_key_req_reply(bda, r->link_key);
    return;
  }
  l2c_pin_code_request(bda);
  if (btm_sec_is_pairing_peer(bda) || !btm_cb.api.p_link_key_req_callback ||
      btm_cb.api.p_link_key_req_callback(bda, r->link_key) != 0) {
    btsnd_hcic_link_key_neg_reply(bda);
    return;
  }
  BTM_TRACE_EVENT("btm_sec_link_key_request() : p_link_key_req_callback");
  btsnd_hcic_link_key_req_reply(bda, r->link_key);
}

void btm_sec_link_key_notification(const UINT8* bda, const UINT8* link_key, UINT8 key_type) {
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bda);
  BTM_TRACE_EVENT("btm_sec_link_key_notification()  BDA:%04x%08x, TYPE: %d", (bda[0] << 8) + bda[1],
                  (bda[2] << 24) + (bda[3] << 16) + (bda[4] << 8) + bda[5], key_type);
  btm_sec_restore_mode();
  r->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
  if (btm_cb.devcb.local_version.hci_version == 0) key_type = BTM_LKEY_TYPE_UNKNOWN;
  if (key_type != BTM_LKEY_TYPE_CHANGED_COMB) r->link_key_type = key_type;
  memcpy(r->link_key, link_key, sizeof(LINK_KEY));

  bool we_started_dd = false;
  if (btm_sec_is_pairing_peer(bda)) {
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) {
      we_started_dd = true;
    } else {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    }
  }
  if (!(r->sec_flags & BTM_SEC_NAME_KNOWN) && cod_major(r->dev_class) != BTM_COD_MAJOR_PERIPHERAL) {
    BTM_TRACE_EVENT("btm_sec_link_key_notification()  Delayed BDA: %08x%04x Type:%d",
                    btm_addr_hi(bda), btm_addr_lo(bda), key_type);
    r->link_key_not_sent = TRUE;
    if (we_started_dd) btsnd_hcic_rmt_name_req(bda, 1, 0);
    BTM_TRACE_EVENT("rmt_io_caps:%d, sec_flags:x%x, dev_class[1]:x%02x", r->rmt_io_caps,
                    r->sec_flags, r->dev_class[1]);
    return;
  }
  if (!(r->security_required & BTM_SEC_OUT_AUTHENTICATE)) btm_sec_auth_done_cback(r, 0);
  btm_sec_link_key_reported(r);
}
