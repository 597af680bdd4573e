// The exceptional paths of pairing: bond cancel, the pairing watchdog, the
// retry after a transaction collision or a refused connection, link drop
// requests, and the master link key.
#include <string.h>

#include "btm_int.h"
#include "btm_neighbours.h"
#include "hcimsgs.h"

namespace {

#define HCI_ERR_HW_FAILURE 0x03
#define HCI_ERR_AUTH_FAILURE 0x05
#define HCI_ERR_MEMORY_FULL 0x07
#define HCI_ERR_CONNECTION_TOUT 0x08
#define HCI_ERR_PEER_USER 0x13
#define BTM_SEC_COLLISION_RETRY 2  // seconds

bool we_started_bonding(void) {
  return btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD;
}

// The same flag is set by btm_sec_disconnect on a link that may have existed before the bonding.
// From then on this returns true for that link as well, so a bond cancel disconnects it instead of
// leaving it up.
bool we_created_link(void) {
  return btm_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE;
}

void bond_cancel_done(tBTM_STATUS result) {
  if (btm_cb.api.p_bond_cancel_cmpl_callback) btm_cb.api.p_bond_cancel_cmpl_callback(result);
}

// The bonding is given up before its link was made.
void end_bonding_cancelled(void) {
  // A peer without a record has no security requirement to clear; the state change and the cancel
  // callback below still run for it.
  if (tBTM_DEVICE_RECORD* r = btm_find_dev(btm_cb.pairing_bda)) r->security_required = BTM_SEC_NONE;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  bond_cancel_done(BTM_SUCCESS);
}

// The pairing ends unanswered by the peer: IDLE, and the application hears
// it failed with `status`.
void end_pairing_failed(UINT8 status) {
  // Record and address are both taken before the state goes to IDLE, so the report below does not
  // depend on what the state change leaves in pairing_bda.
  tBTM_DEVICE_RECORD* r = btm_find_dev(btm_cb.pairing_bda);
  BD_ADDR bda;
  memcpy(bda, btm_cb.pairing_bda, BD_ADDR_LEN);
  btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  if (!btm_cb.api.p_auth_complete_callback) return;
  // A peer that has no record is still reported, straight through the application's callback, with
  // no device class and an empty name.
  if (r)
    btm_sec_auth_done_cback(r, status);
  else
    btm_cb.api.p_auth_complete_callback(bda, nullptr, "", status);
}

}  // namespace

// The result says how far the cancel got. BTM_SUCCESS means it is finished and the cancel callback
// has already run inside this call. BTM_CMD_STARTED means a disconnect or a connection cancel is
// under way and a later event ends the pairing. BTM_NOT_AUTHORIZED means the bonding goes on with
// a link that is not its own to drop.
tBTM_STATUS BTM_SecBondCancel(const BD_ADDR bd_addr) {
  BTM_TRACE_API("BTM_SecBondCancel()  State: %s flags:0x%x",
                btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags);
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  // Having a record is not enough: the address must also be the one being paired, or a cancel for
  // one device would end the bonding of another.
  if (!r || memcmp(btm_cb.pairing_bda, bd_addr, BD_ADDR_LEN) != 0) return BTM_UNKNOWN_ADDR;
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE || !we_started_bonding()) return BTM_WRONG_MODE;
  // While the local PIN is awaited the bonding can be ended here at once, without a command to the
  // controller.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN) {
    end_bonding_cancelled();
    return BTM_SUCCESS;
  }
  // With a link up, cancelling means disconnecting it, provided the bonding carries the flag for
  // that; otherwise L2CAP is told and the link stays.
  if (r->hci_handle != BTM_SEC_INVALID_HANDLE) {
    if (r->sec_state == BTM_SEC_STATE_DISCONNECTING) return BTM_CMD_STARTED;
    if (we_created_link()) return btm_sec_send_hci_disconnect(r, HCI_ERR_PEER_USER);
    l2cu_update_lcb_4_bonding(bd_addr, FALSE);
    return BTM_NOT_AUTHORIZED;
  }
  // No handle yet, so the connection attempt itself is cancelled. Its outcome arrives in
  // btm_create_conn_cancel_complete, which calls the cancel callback.
  if (we_created_link())
    return btsnd_hcic_create_conn_cancel(bd_addr) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  return BTM_NOT_AUTHORIZED;
}

void btm_create_conn_cancel_complete(const UINT8* p) {
  UINT8 status = p[0];
  BTM_TRACE_EVENT("btm_create_conn_cancel_complete(): in State: %s  status:%d",
                  btm_pair_state_descr(btm_cb.pairing_state), status);
  // A refused cancel leaves the pairing state alone, because the connection attempt may still
  // complete and carry the bonding on.
  if (status != 0) {
    bond_cancel_done(BTM_ERR_PROCESSING);
    return;
  }
  if (we_created_link() ||
      (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN && we_started_bonding()))
    end_bonding_cancelled();
}

// Each state needs its own way out. Where the controller waits for an answer, a reply is sent
// first; some cases then go to IDLE here, while numeric confirmation and passkey entry leave the
// state for the controller's next event to end.
void btm_sec_pairing_timeout(void*) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(btm_cb.pairing_bda);
  BTM_TRACE_EVENT("btm_sec_pairing_timeout()  State: %s   Flags: %u",
                  btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags);
  const UINT8* a = btm_cb.pairing_bda;
  switch (btm_cb.pairing_state) {
    case BTM_PAIR_STATE_WAIT_PIN_REQ:
      if (we_created_link()) end_bonding_cancelled();
      return;
    case BTM_PAIR_STATE_WAIT_LOCAL_PIN:
      // The controller is still holding the peer's PIN request, so it gets a negative reply before
      // the application hears of the timeout.
      btsnd_hcic_pin_code_neg_reply(a);
      end_pairing_failed(HCI_ERR_CONNECTION_TOUT);
      return;
    case BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM:
      // The controller's failure event follows.
      btsnd_hcic_user_conf_reply(a, FALSE);
      return;
    case BTM_PAIR_STATE_KEY_ENTRY:
      btsnd_hcic_user_passkey_neg_reply(a);
      return;
    case BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP:
      btsnd_hcic_rem_oob_neg_reply(a);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      return;
    case BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS:
      btsnd_hcic_io_cap_req_reply(a, btm_cb.loc_io_caps, BTM_OOB_NONE, BTM_AUTH_AP_YES);
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      return;
    case BTM_PAIR_STATE_WAIT_DISCONNECT:
      if (r) {
        btm_sec_send_hci_disconnect(r, HCI_ERR_AUTH_FAILURE);
      } else {
        BTM_TRACE_ERROR(
            "btm_sec_pairing_timeout() BTM_PAIR_STATE_WAIT_DISCONNECT unknown BDA: "
            "%08x%04x",
            (a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3], (a[4] << 8) + a[5]);
      }
      // Without a record nothing else would ever end this pairing.
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      return;
    default:
      BTM_TRACE_WARNING("btm_sec_pairing_timeout() not processed state: %s",
                        btm_pair_state_descr(btm_cb.pairing_state));
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      return;
  }
}

// One timer serves two handlers, btm_sec_collision_timeout and
// btm_sec_connect_after_reject_timeout. Both take their device from p_collided_dev_rec, so set
// that field together with the timer.
void btm_sec_start_collision_timer(void (*handler)(void*), UINT32 secs) {
  btm_cb.sec_collision_tle.p_cback = handler;
  btu_start_timer(&btm_cb.sec_collision_tle, BTU_TTYPE_USER_FUNC, secs);
}

void btm_sec_auth_collision(UINT16 handle) {
  // Zero stands for "no run of collisions"; the first collision stamps the start, and a result
  // other than a collision resets it. With a window of 5000 ticks and a start at 10000, a
  // collision at 12000 is retried (2000 < 5000) and one at 15000 is not.
  if (!btm_cb.collision_start_time) btm_cb.collision_start_time = GKI_get_tick_count();
  if (GKI_get_tick_count() - btm_cb.collision_start_time >= btm_cb.collision_window) return;
  tBTM_DEVICE_RECORD* r = handle == BTM_SEC_INVALID_HANDLE
                              ? btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_AUTHENTICATING)
                              : btm_find_dev_by_handle(handle);
  if (!r) return;
  // Back to IDLE so that the retry can start authentication afresh.
  if (r->sec_state == BTM_SEC_STATE_AUTHENTICATING) r->sec_state = BTM_SEC_STATE_IDLE;
  btm_cb.p_collided_dev_rec = r;
  btm_sec_start_collision_timer(btm_sec_collision_timeout, BTM_SEC_COLLISION_RETRY);
}

void btm_sec_collision_timeout(void*) {
  BTM_TRACE_EVENT("btm_sec_collision_timeout()");
  tBTM_DEVICE_RECORD* r = btm_cb.p_collided_dev_rec;
  // The pointer is consumed before use, and the record's in-use bit is tested because
  // btm_sec_free_dev may have released the record during the wait.
  btm_cb.p_collided_dev_rec = nullptr;
  if (!r || !(r->sec_flags & BTM_SEC_IN_USE)) return;
  UINT8 rc = btm_sec_execute_procedure(r);
  if (rc != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(r, rc);
}

void btm_sec_connect_after_reject_timeout(void*) {
  BTM_TRACE_EVENT("btm_sec_connect_after_reject_timeout()");
  tBTM_DEVICE_RECORD* r = btm_cb.p_collided_dev_rec;
  btm_cb.p_collided_dev_rec = nullptr;
  // The bonding may have ended, or its record gone, while this waited.
  if (!r || !(r->sec_flags & BTM_SEC_IN_USE) || !btm_sec_is_pairing_peer(r->bd_addr)) return;
  if (btm_sec_dd_create_conn(r) != BTM_CMD_STARTED) {
    BTM_TRACE_WARNING(
        "Security Manager: btm_sec_connect_after_reject_timeout: failed to start "
        "connection");
    // The bonding leaves its state before the failure is reported, so a callback that asks for a
    // new bonding does not find this one still running.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    btm_sec_auth_done_cback(r, HCI_ERR_MEMORY_FULL);
  }
}

void btm_sec_device_down(void) {
  BTM_TRACE_EVENT("btm_sec_device_down()  State: %s", btm_pair_state_descr(btm_cb.pairing_state));
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) return;
  // The controller forgot the pairing: no answer of the peer follows. One
  // whose key was reported has been told it succeeded; any other fails.
  if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_KEY_REPORTED)
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
  else
    end_pairing_failed(HCI_ERR_HW_FAILURE);
}

UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason) {
  tBTM_DEVICE_RECORD* r = btm_find_dev_by_handle(handle);
  if (!r) {
    btsnd_hcic_disconnect(handle, reason);
    return BTM_SUCCESS;
  }
  // A link that is being bonded is not cut in the middle: the request is remembered in the pairing
  // flags and the caller gets BTM_BUSY. The reason passed in is not kept.
  if (btm_sec_is_pairing_peer(r->bd_addr) && we_started_bonding()) {
    // Dropped when the bonding ends.
    btm_cb.pairing_flags |= BTM_PAIR_FLAGS_DISC_WHEN_DONE;
    return BTM_BUSY;
  }
  return btm_sec_send_hci_disconnect(r, reason);
}

tBTM_STATUS btm_sec_send_hci_disconnect(tBTM_DEVICE_RECORD* r, UINT8 reason) {
  BTM_TRACE_EVENT("btm_sec_send_hci_disconnect:  handle:0x%x, reason=0x%x", r->hci_handle, reason);
  if (r->sec_state == BTM_SEC_STATE_DISCONNECTING) return BTM_CMD_STARTED;
  UINT8 old = r->sec_state;
  // The state is set before the command goes out, so a second request returns BTM_CMD_STARTED
  // without sending another command. If the command cannot be sent, the old state comes back and a
  // later attempt is possible.
  r->sec_state = BTM_SEC_STATE_DISCONNECTING;
  if (btsnd_hcic_disconnect(r->hci_handle, reason)) return BTM_CMD_STARTED;
  r->sec_state = old;
  return BTM_NO_RESOURCES;
}

void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg) {
  tBTM_DEVICE_RECORD* r = btm_find_dev_by_handle(handle);
  BTM_TRACE_EVENT("Security Manager: mkey comp status:%d State:%d", status, r ? r->sec_state : 0);
  static const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A handle without a record is reported with the all-0xFF address, so the callback gets a valid
  // pointer either way.
  if (btm_cb.mkey_cback) btm_cb.mkey_cback(r ? r->bd_addr : kAnyAddr, status, key_flg);
}

tBTM_STATUS BTM_SecUseMasterLinkKey(BOOLEAN use_master_key) {
  return btsnd_hcic_master_link_key(use_master_key) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}
