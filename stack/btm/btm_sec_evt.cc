// What the controller's link events do to security: incoming connection
// requests, connection completion, disconnection, authentication and
// encryption results, remote names, host features and clock offsets.
#include <string.h>

#include "btm_int.h"
#include "btm_neighbours.h"
#include "hcimsgs.h"

namespace {

#define HCI_ERR_PAGE_TIMEOUT 0x04
#define HCI_ERR_AUTH_FAILURE 0x05
#define HCI_ERR_KEY_MISSING 0x06
#define HCI_ERR_MEMORY_FULL 0x07
#define HCI_ERR_CONNECTION_TOUT 0x08
#define HCI_ERR_CONNECTION_EXISTS 0x0B
#define HCI_ERR_COMMAND_DISALLOWED 0x0C
#define HCI_ERR_HOST_REJECT_SECURITY 0x0E
#define HCI_ERR_HOST_REJECT_DEVICE 0x0F
#define HCI_ERR_PEER_USER 0x13
#define HCI_ERR_REPEATED_ATTEMPTS 0x17
#define HCI_ERR_PAIRING_NOT_ALLOWED 0x18
#define HCI_ERR_UNSPECIFIED 0x1F
#define HCI_ERR_LMP_RESPONSE_TIMEOUT 0x22
#define HCI_ERR_LMP_ERR_TRANS_COLLISION 0x23
#define HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE 0x25
#define HCI_ERR_UNIT_KEY_USED 0x26
#define HCI_ERR_PAIRING_WITH_UNIT_KEY_NOT_SUPPORTED 0x29
#define HCI_ERR_DIFF_TRANSACTION_COLLISION 0x2A

// What a record remembers from one link to the next. All other flag bits, such as authenticated,
// encrypted and role switched, describe a single link and are cleared on both connect and
// disconnect.
#define BTM_SEC_LINK_FLAGS_KEPT \
  (BTM_SEC_IN_USE | BTM_SEC_LINK_KEY_AUTHED | BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_NAME_KNOWN)

bool is_collision(UINT8 status) {
  return status == HCI_ERR_LMP_ERR_TRANS_COLLISION || status == HCI_ERR_DIFF_TRANSACTION_COLLISION;
}

// Failures that put the stored link key in doubt. On a connection outside a pairing,
// btm_sec_connected forgets the key for these and keeps it for other errors.
bool is_key_failure(UINT8 status) {
  switch (status) {
    case HCI_ERR_AUTH_FAILURE:
    case HCI_ERR_KEY_MISSING:
    case HCI_ERR_HOST_REJECT_SECURITY:
    case HCI_ERR_REPEATED_ATTEMPTS:
    case HCI_ERR_PAIRING_NOT_ALLOWED:
    case HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE:
    case HCI_ERR_UNIT_KEY_USED:
    case HCI_ERR_PAIRING_WITH_UNIT_KEY_NOT_SUPPORTED:
      return true;
  }
  return false;
}

// Failures that reach the waiting request as BTM_DEVICE_TIMEOUT instead of BTM_ERR_PROCESSING.
bool is_timeout(UINT8 status) {
  return status == HCI_ERR_PAGE_TIMEOUT || status == HCI_ERR_CONNECTION_TOUT ||
         status == HCI_ERR_UNSPECIFIED || status == HCI_ERR_LMP_RESPONSE_TIMEOUT;
}

bool we_bond_with(const BD_ADDR bda) {
  return btm_sec_is_pairing_peer(bda) && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD);
}

// Runs the next step; anything but "started" ends the request.
void continue_procedure(tBTM_DEVICE_RECORD* r) {
  UINT8 rc = btm_sec_execute_procedure(r);
  if (rc != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(r, rc);
}

// The bonding goes on with this side's own connection, or its name first.
void retry_bonding_connection(tBTM_DEVICE_RECORD* r) {
  // With the name known, the connection is started from a zero-second timer and not from inside
  // the event being handled. Without it, the name is read first and
  // btm_sec_rmt_name_request_complete starts the connection.
  if (r->sec_flags & BTM_SEC_NAME_KNOWN) {
    btm_cb.p_collided_dev_rec = r;
    btm_sec_start_collision_timer(btm_sec_connect_after_reject_timeout, 0);
  } else {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
    BTM_ReadRemoteDeviceName(r->bd_addr, nullptr);
  }
}

void notify_name(const BD_ADDR bda, const UINT8* dc, const char* name) {
  for (tBTM_RMT_NAME_CALLBACK* cb : btm_cb.p_rmt_name_callback) {
    if (cb) cb(bda, dc, name);
  }
}

void clear_link_state(tBTM_DEVICE_RECORD* r) {
  r->p_callback = nullptr;
  r->sec_flags &= BTM_SEC_LINK_FLAGS_KEPT;
  r->security_required = BTM_SEC_NONE;
  r->hci_handle = BTM_SEC_INVALID_HANDLE;
  r->sec_state = BTM_SEC_STATE_IDLE;
}

}  // namespace

// The checks run from general to specific, and each refusal is answered to the controller at once.
// A request that passes them all is handed to L2CAP.
void btm_sec_conn_req(const UINT8* bda, const UINT8* dc) {
  if (btm_cb.devcb.state != BTM_DEV_STATE_READY) {
    BTM_TRACE_EVENT("Security Manager: connect request when device not ready");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  tBTM_DEVICE_RECORD* r = btm_find_dev(bda);
  // In this mode a record alone is not enough; the device must also hold an authenticated link
  // key.
  if (btm_cb.connect_only_paired && (!r || !(r->sec_flags & BTM_SEC_LINK_KEY_AUTHED))) {
    BTM_TRACE_EVENT("Security Manager: connect request from non-paired device");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  if (btm_cb.p_conn_filter_cb && !btm_cb.p_conn_filter_cb(bda, dc)) {
    BTM_TRACE_EVENT("Security Manager: connect request did not pass filter");
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  if (we_bond_with(bda)) {
    BTM_TRACE_EVENT("Security Manager: reject connect request from bonding device");
    // The flag marks the refusal as this side's own. The failed completion that follows is then
    // taken by btm_sec_connected as the cue to connect, not as the end of the bonding.
    btm_cb.pairing_flags |= BTM_PAIR_FLAGS_REJECTED_CONNECT;
    btsnd_hcic_reject_conn(bda, HCI_ERR_HOST_REJECT_DEVICE);
    return;
  }
  // Stored before a record is made, because btm_sec_alloc_dev takes the device class from here
  // when the inquiry database has none. The name event also falls back on this address.
  memcpy(btm_cb.connecting_bda, bda, BD_ADDR_LEN);
  memcpy(btm_cb.connecting_dc, dc, DEV_CLASS_LEN);
  // The record is marked only if L2CAP took the request. The mark lets btm_sec_connected tell an
  // incoming link from one this side opened.
  if (l2c_link_hci_conn_req(bda)) btm_find_or_alloc_dev(bda)->sm4 |= BTM_SM4_CONN_PEND;
}

// Handles success and failure alike. Cases where a bonding should go on in spite of the error
// return early; then come the remaining failures, then a pairing that finished during link setup,
// and last the ordinary new link.
void btm_sec_connected(const UINT8* bda, UINT16 handle, UINT8 status, UINT8 enc_mode) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bda);
  btm_acl_resubmit_page();
  if (r) {
    BTM_TRACE_EVENT(
        "Security Manager: btm_sec_connected in state: %s  handle:%d status:%d "
        "enc_mode:%d  bda:%x RName:%s",
        btm_pair_state_descr(btm_cb.pairing_state), handle, status, enc_mode,
        (bda[2] << 24) + (bda[3] << 16) + (bda[4] << 8) + bda[5], r->sec_bd_name);
    // Counts as use even if the connection failed, which moves the record away from being the next
    // one reused.
    r->timestamp = btm_cb.dev_rec_count++;
    if ((r->sm4 & BTM_SM4_CONN_PEND) && we_bond_with(bda)) {
      // The peer called in while this side was bonding with it, and the call failed before a PIN
      // was asked for. The bonding is not lost: this side now connects by itself.
      if (status != 0 && btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_PIN_REQ) {
        BTM_TRACE_ERROR(
            "Security Manager: btm_sec_connected: incoming connection failed "
            "without asking PIN");
        r->sm4 &= (UINT8)~BTM_SM4_CONN_PEND;
        retry_bonding_connection(r);
        return;
      }
      l2cu_update_lcb_4_bonding(bda, TRUE);
    }
    r->sm4 &= (UINT8)~BTM_SM4_CONN_PEND;
  } else {
    BTM_TRACE_EVENT(
        "Security Manager: btm_sec_connected in state: %s  handle:%d status:%d "
        "enc_mode:%d  bda:%x",
        btm_pair_state_descr(btm_cb.pairing_state), handle, status, enc_mode,
        (bda[2] << 24) + (bda[3] << 16) + (bda[4] << 8) + bda[5]);
    // A failed connection from an unknown device leaves no record, so it cannot push out a stored
    // one.
    if (status != 0) return;
    r = btm_sec_alloc_dev(bda);
  }

  bool peer = btm_sec_is_pairing_peer(bda);
  if (peer) {
    // The completion of the request refused in btm_sec_conn_req. The flag is cleared so that a
    // later refusal is treated as a real failure, and the own connection starts unless a local PIN
    // is still awaited.
    if (status == HCI_ERR_HOST_REJECT_DEVICE &&
        (btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT)) {
      BTM_TRACE_ERROR("Security Manager: btm_sec_connected: Rcvd HCI_Connection_Complete");
      btm_cb.pairing_flags &= (UINT8)~BTM_PAIR_FLAGS_REJECTED_CONNECT;
      if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_PIN) retry_bonding_connection(r);
      return;
    }
    // A link to this peer already exists or is being set up, so the pairing state is kept and the
    // completion of that other link will carry on.
    if (status == HCI_ERR_CONNECTION_EXISTS) {
      BTM_TRACE_ERROR("Security Manager: btm_sec_connected: Wait for incoming connection");
      return;
    }
  }
  btm_sec_restore_mode();

  // The error decides what happens to the key. Outside a pairing, 0x04 (page timeout) keeps the
  // link key and reports BTM_DEVICE_TIMEOUT; 0x05 (authentication failure) drops the key, reports
  // the failed authentication and then gives BTM_ERR_PROCESSING. During a pairing, any error that
  // gets this far drops the key.
  if (status != 0) {
    if (peer) {
      r->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
      r->sec_flags &= (UINT8) ~(BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED);
      // The pairing is closed before the callback runs, so the callback can start a new one.
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      BTM_TRACE_DEBUG("security_required:%x ", r->security_required);
      btm_sec_auth_done_cback(r, status);
    } else if (is_key_failure(status)) {
      r->sec_flags &= (UINT8)~BTM_SEC_LINK_KEY_KNOWN;
      r->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
      btm_sec_auth_done_cback(r, status);
    }
    btm_sec_dev_rec_cback_event(r, is_timeout(status) ? BTM_DEVICE_TIMEOUT : BTM_ERR_PROCESSING);
    return;
  }

  if (peer && (r->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) {
    // The link was authenticated while it was set up.
    r->hci_handle = handle;
    // Read before the state goes to IDLE, because it comes from the pairing flags and is needed
    // after that change.
    bool we_started = btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD;
    // The key arrived before the link had a handle and its report was held back. Clearing the mark
    // first makes sure it is reported once.
    if (r->link_key_not_sent) {
      r->link_key_not_sent = FALSE;
      btm_sec_link_key_reported(r);
    }
    r->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
    btm_sec_auth_done_cback(r, 0);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    if (we_started) l2cu_update_lcb_4_bonding(bda, TRUE);
    return;
  }

  r->hci_handle = handle;
  // Link settings need an ACL entry and are skipped if the peer has none at this point. A zero
  // default policy is not sent.
  if (tACL_CONN* acl = btm_bda_to_acl(bda)) {
    btm_set_packet_types(acl, btm_cb.devcb.supported_pkt_types);
    if (btm_cb.btm_def_link_policy) BTM_SetLinkPolicy(bda, &btm_cb.btm_def_link_policy);
    BTM_SetLinkSuperTout(bda, btm_cb.btm_def_link_super_tout);
  }
  btm_acl_created(bda, r->dev_class, (const UINT8*)r->sec_bd_name, handle, BTM_ROLE_SLAVE);

  // Leftovers of an earlier link must not count for this one, so the flags are cut down first and
  // then set from what this connection really has.
  r->sec_flags &= BTM_SEC_LINK_FLAGS_KEPT;
  // A link that comes up encrypted counts as authenticated too, since encryption needs a link key.
  // In link-level security mode, setup itself includes authentication.
  if (enc_mode) r->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
  if (btm_cb.security_mode == BTM_SEC_MODE_LINK) r->sec_flags |= BTM_SEC_AUTHENTICATED;

  BTM_TRACE_DEBUG("is_originator:%d ", r->is_originator);
  // An incoming link whose peer is known waits for its first access request.
  if (!r->is_originator && (r->sec_flags & BTM_SEC_NAME_KNOWN)) return;
  continue_procedure(r);
}

// The ACL bookkeeping runs for any handle, even one without a record.
void btm_sec_disconnected(UINT16 handle, UINT8 reason) {
  tBTM_DEVICE_RECORD* r = btm_find_dev_by_handle(handle);
  btm_acl_set_discing(FALSE);
  btm_acl_resubmit_page();
  if (!r) return;
  // Drops the pending and retry marks of the old link but keeps what is known about the peer's
  // support.
  r->sm4 &= BTM_SM4_TRUE;
  BTM_TRACE_EVENT(
      "btm_sec_disconnected() sec_req:x%x  State: %s   reason:%d bda:%04x%08x "
      "RName:%s",
      r->security_required, btm_pair_state_descr(btm_cb.pairing_state), reason,
      (r->bd_addr[0] << 8) + r->bd_addr[1],
      (r->bd_addr[2] << 24) + (r->bd_addr[3] << 16) + (r->bd_addr[4] << 8) + r->bd_addr[5],
      r->sec_bd_name);
  // A pairing cut off by the disconnect ends here. It is reported before clear_link_state, while
  // the record still holds the state of the link.
  if (btm_sec_is_pairing_peer(r->bd_addr)) {
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    btm_sec_auth_done_cback(r, reason);
  }
  clear_link_state(r);
}

// Puts each record into the state a disconnect would leave, without reporting anything; ending a
// pairing in progress is the job of btm_sec_device_down.
void btm_sec_reset_dev_states(void) {
  // A controller reset drops every link.
  for (tBTM_DEVICE_RECORD& r : btm_cb.sec_dev_rec) {
    if (!(r.sec_flags & BTM_SEC_IN_USE)) continue;
    r.sm4 &= BTM_SM4_TRUE;
    clear_link_state(&r);
  }
}

// Ends the pairing, if there is one, and then either closes a bonding or moves on the access
// request that asked for authentication. The order matters: what depends on the pairing flags is
// read before the state goes to IDLE.
void btm_sec_auth_complete(UINT16 handle, UINT8 status) {
  tBTM_DEVICE_RECORD* r = handle == BTM_SEC_INVALID_HANDLE
                              ? btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_AUTHENTICATING)
                              : btm_find_dev_by_handle(handle);
  // Kept now, because the state changes further down and the reports there depend on it.
  bool was_pairing = btm_cb.pairing_state != BTM_PAIR_STATE_IDLE;
  if (r) {
    BTM_TRACE_EVENT(
        "Security Manager: auth_complete PairState: %s  handle:%u  status:%d  "
        "dev->sec_state: %u  Bda:%08x, RName:%s",
        btm_pair_state_descr(btm_cb.pairing_state), handle, status, r->sec_state,
        (r->bd_addr[2] << 24) + (r->bd_addr[3] << 16) + (r->bd_addr[4] << 8) + r->bd_addr[5],
        r->sec_bd_name);
  } else {
    BTM_TRACE_EVENT("Security Manager: auth_complete PairState: %s  handle:%u  status:%d",
                    btm_pair_state_descr(btm_cb.pairing_state), handle, status);
  }
  // A collision is not a result. Pairing state and request are left as they are, and the retry
  // timer takes over.
  if (is_collision(status)) {
    btm_sec_auth_collision(handle);
    return;
  }
  // A real result ends the run of collisions, so the next collision gets a full retry window
  // again.
  btm_cb.collision_start_time = 0;
  btm_sec_restore_mode();
  if (!r) return;

  // True for a bonding this side started without a wish to drop the link afterwards. The outgoing
  // authentication is then settled and L2CAP decides how long the link stays.
  if ((btm_cb.pairing_flags & (BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_DISC_WHEN_DONE)) ==
          BTM_PAIR_FLAGS_WE_STARTED_DD &&
      btm_sec_is_pairing_peer(r->bd_addr)) {
    r->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
    l2cu_start_post_bond_timer(r->hci_handle);
  }
  // The mark is read and cleared together, which limits the missing-key retry below to one
  // attempt.
  bool was_retry = r->sm4 & BTM_SM4_RETRY;
  r->sm4 &= (UINT8)~BTM_SM4_RETRY;
  bool dedicated = we_bond_with(r->bd_addr);
  if (was_pairing) btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);

  // No request was waiting for this authentication, so there is nothing to continue; a failure is
  // reported only if it ended a pairing.
  if (r->sec_state != BTM_SEC_STATE_AUTHENTICATING) {
    if (status != 0 && was_pairing) btm_sec_auth_done_cback(r, status);
    return;
  }
  // The controller may refuse to authenticate again. If the link is already both authenticated and
  // encrypted, 0x0C is turned into success, since the goal has been reached.
  if (status == HCI_ERR_COMMAND_DISALLOWED &&
      (r->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) ==
          (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED))
    status = 0;
  if (was_pairing) btm_sec_auth_done_cback(r, status);
  r->sec_state = BTM_SEC_STATE_IDLE;

  // A dedicated bonding has no service request behind it, so the procedure is not continued. A
  // failed one drops the link; a good one leaves it to the L2CAP timer.
  if (dedicated) {
    r->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
    if (status != 0) {
      btm_sec_send_hci_disconnect(r, HCI_ERR_PEER_USER);
    } else {
      l2cu_start_post_bond_timer(r->hci_handle);
    }
    return;
  }
  if (status == 0) {
    r->sec_flags |= BTM_SEC_AUTHENTICATED;
    continue_procedure(r);
    return;
  }
  // The peer has lost its key. Forgetting ours makes the next step pair anew instead of offering
  // the same key. A first 0x06 sets the retry mark and goes on; a second 0x06 finds was_retry set
  // and ends in BTM_ERR_PROCESSING.
  if (!was_retry && status == HCI_ERR_KEY_MISSING && (r->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE) {
    r->sm4 |= BTM_SM4_RETRY;
    r->sec_flags &= (UINT8)~BTM_SEC_LINK_KEY_KNOWN;
    BTM_TRACE_DEBUG("Retry for missing key sm4:x%x sec_flags:0x%x", r->sm4, r->sec_flags);
    continue_procedure(r);
    return;
  }
  btm_sec_dev_rec_cback_event(r, BTM_ERR_PROCESSING);
}

// Updates the flags for any encryption change, then resumes whoever waited for it: a security
// procedure that asked for encryption, or an L2CAP request that was held until the change arrived.
void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
  tBTM_DEVICE_RECORD* r = handle == BTM_SEC_INVALID_HANDLE
                              ? btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_ENCRYPTING)
                              : btm_find_dev_by_handle(handle);
  BTM_TRACE_EVENT("Security Manager: encrypt_change status:%d State:%d, encr_enable = %d", status,
                  r ? r->sec_state : 0, encr_enable);
  if (is_collision(status)) {
    btm_sec_auth_collision(handle);
    return;
  }
  btm_cb.collision_start_time = 0;
  if (!r) return;
  if (status == 0) {
    // Switching encryption off takes away only the encrypted bit; the peer stays authenticated for
    // as long as the link lasts.
    if (encr_enable) {
      r->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
    } else {
      r->sec_flags &= (UINT8)~BTM_SEC_ENCRYPTED;
    }
  }
  if (r->sec_state == BTM_SEC_STATE_ENCRYPTING) {
    r->sec_state = BTM_SEC_STATE_IDLE;
    if (status != 0) {
      btm_sec_dev_rec_cback_event(r, BTM_ERR_PROCESSING);
      return;
    }
    continue_procedure(r);
    return;
  }
  if (r->sec_state == BTM_SEC_STATE_DELAY_FOR_ENC) {
    // The request is submitted again from the start, so its old callback is removed first and the
    // record is idle when L2CAP comes back with it.
    r->p_callback = nullptr;
    r->sec_state = BTM_SEC_STATE_IDLE;
    l2cu_resubmit_pending_sec_req(r->bd_addr);
  }
}

void btm_sec_rmt_name_request_complete(const UINT8* p_bd_addr, const UINT8* p_bd_name,
                                       UINT8 status) {
  BTM_TRACE_EVENT("btm_sec_rmt_name_request_complete");
  tBTM_DEVICE_RECORD* r;
  // Some name events carry no address. The record is then the one waiting for a name, and the ACL
  // check uses the address of the connection in progress.
  if (p_bd_addr) {
    if (!btm_bda_to_acl(p_bd_addr)) btm_acl_resubmit_page();
    r = btm_find_dev(p_bd_addr);
  } else {
    if (!btm_bda_to_acl(btm_cb.connecting_bda)) btm_acl_resubmit_page();
    r = btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_GETTING_NAME);
    if (r) p_bd_addr = r->bd_addr;
  }
  // The event's name field need not hold a terminating zero.
  tBTM_BD_NAME name = "";
  if (p_bd_name) strncpy(name, (const char*)p_bd_name, BTM_MAX_REM_BD_NAME_LEN);

  if (!r) {
    BTM_TRACE_EVENT("Security Manager: rmt_name_complete PairState: %s  RemName: %s  status: %d",
                    btm_pair_state_descr(btm_cb.pairing_state), name, status);
    static const DEV_CLASS kNoClass = {0, 0, 0};
    // Listeners hear of devices without a record too, with a zero class and an empty name. If no
    // address could be found either, there is nobody to name.
    if (p_bd_addr) notify_name(p_bd_addr, kNoClass, "");
    return;
  }
  // The state is reset below, before the callbacks run, but the end of this function still has to
  // know whether a procedure was waiting for the name.
  UINT8 old_sec_state = r->sec_state;
  BTM_TRACE_EVENT(
      "Security Manager: rmt_name_complete PairState: %s  RemName: %s  status: %d "
      "State:%d  p_dev_rec: 0x%08x ",
      btm_pair_state_descr(btm_cb.pairing_state), name, status, r->sec_state, 1);
  if (status == 0) {
    memcpy(r->sec_bd_name, name, sizeof r->sec_bd_name);
    r->sec_flags |= BTM_SEC_NAME_KNOWN;
    BTM_TRACE_EVENT("setting BTM_SEC_NAME_KNOWN sec_flags:0x%x", r->sec_flags);
  } else {
    // Unknown stays unknown: no name is made up for a failed read.
    r->sec_bd_name[0] = 0;
  }
  if (r->sec_state == BTM_SEC_STATE_GETTING_NAME) r->sec_state = BTM_SEC_STATE_IDLE;
  notify_name(r->bd_addr, r->dev_class, r->sec_bd_name);

  if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN &&
      btm_same_addr(r->bd_addr, btm_cb.pairing_bda)) {
    BTM_TRACE_EVENT(
        "btm_sec_rmt_name_request_complete() delayed pin now being requested "
        "flags:0x%x, (p_pin_callback=0x%p)",
        btm_cb.pairing_flags, (void*)btm_cb.api.p_pin_callback);
    // The PIN prompt was held back so that it could show the name. It goes out for a pairing the
    // peer started and has not been prompted for yet; the flag is set before the callback, so
    // another name event does not prompt again.
    if (!(btm_cb.pairing_flags & (BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_PIN_REQD)) &&
        btm_cb.api.p_pin_callback) {
      BTM_TRACE_EVENT("btm_sec_rmt_name_request_complete() calling pin_callback");
      btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
      btm_cb.api.p_pin_callback(r->bd_addr, r->dev_class, r->sec_bd_name);
    }
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
    return;
  }

  if (btm_cb.pairing_state == BTM_PAIR_STATE_GET_REM_NAME) {
    // This name belongs to another device, so the bonding's own request is issued again and its
    // state stays.
    if (!btm_same_addr(r->bd_addr, btm_cb.pairing_bda)) {
      BTM_TRACE_ERROR("btm_sec_rmt_name_request_complete: wrong BDA, retry with pairing BDA");
      BTM_ReadRemoteDeviceName(btm_cb.pairing_bda, nullptr);
      return;
    }
    BTM_TRACE_EVENT(
        "btm_sec_rmt_name_request_complete() continue bonding sm4: 0x%04x, "
        "status:0x%x",
        r->sm4, status);
    if (status != 0) {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      btm_sec_auth_done_cback(r, status);
      return;
    }
    if (!(r->sm4 & BTM_SM4_TRUE)) r->sm4 |= BTM_SM4_KNOWN;
    // Equality, not a bit test: the peer must be known to lack the newer pairing and have no other
    // mark set. If the prefetch takes over, the connection waits for the PIN.
    if (r->sm4 == BTM_SM4_KNOWN && btm_sec_check_prefetch_pin(r)) return;
    // The refused incoming connection has not completed yet. Its completion event starts the
    // connection through retry_bonding_connection, so starting one here would double it.
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT) {
      BTM_TRACE_WARNING(
          "btm_sec_rmt_name_request_complete: waiting HCI_Connection_Complete "
          "after rejecting connection");
      return;
    }
    if (btm_sec_dd_create_conn(r) != BTM_CMD_STARTED) {
      BTM_TRACE_WARNING("btm_sec_rmt_name_request_complete: failed to start connection");
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
      btm_sec_auth_done_cback(r, HCI_ERR_MEMORY_FULL);
    }
    return;
  }

  // A link key waited for the name. If the link has no handle yet, the mark stays set and
  // btm_sec_connected makes the report instead.
  if (r->link_key_not_sent) {
    if (r->hci_handle == BTM_SEC_INVALID_HANDLE) return;
    r->link_key_not_sent = FALSE;
    btm_sec_link_key_reported(r);
    if (!(r->security_required & BTM_SEC_OUT_AUTHENTICATE)) btm_sec_auth_done_cback(r, 0);
  }

  if ((btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) &&
      btm_same_addr(r->bd_addr, btm_cb.pairing_bda) && (r->sec_flags & BTM_SEC_AUTHENTICATED)) {
    BTM_TRACE_ERROR("btm_sec_rmt_name_request_complete (none/ce)");
    r->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
    l2cu_start_post_bond_timer(r->hci_handle);
    return;
  }

  // From here on the event matters only to a procedure that had asked for the name. It continues
  // when the read worked, unless the remote features are still awaited.
  if (old_sec_state != BTM_SEC_STATE_GETTING_NAME) return;
  if (status != 0) {
    btm_sec_dev_rec_cback_event(r, BTM_ERR_PROCESSING);
    return;
  }
  if (r->sm4 & BTM_SM4_REQ_PEND) {
    BTM_TRACE_EVENT("waiting for remote features!!");
    return;
  }
  continue_procedure(r);
}

void btm_sec_rmt_host_support_feat_evt(const UINT8* bda, const UINT8* features) {
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bda);
  BTM_TRACE_EVENT("btm_sec_rmt_host_support_feat_evt  sm4: 0x%x  p[0]: 0x%x", r->sm4, features[0]);
  // Once any of these bits is set the question is settled, and later events change nothing.
  // Otherwise bit 0 of the first byte decides: 0x01 gives BTM_SM4_TRUE, 0x02 gives BTM_SM4_KNOWN.
  if (r->sm4 & BTM_SM4_TRUE) return;
  r->sm4 = BTM_SM4_KNOWN;
  if (features[0] & 0x01) r->sm4 = BTM_SM4_TRUE;
  BTM_TRACE_EVENT("btm_sec_rmt_host_support_feat_evt sm4: 0x%x features[0]: 0x%x", r->sm4,
                  features[0]);
}

void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset) {
  tBTM_DEVICE_RECORD* r = btm_find_dev_by_handle(handle);
  if (!r) return;
  // The top bit is set on the stored offset, so 0x1234 is kept as 0x9234. The inquiry entry, if
  // there is one, gets the same value, so both sources agree.
  r->clock_offset = (UINT16)(clock_offset | 0x8000);
  if (tBTM_INQ_INFO* p_inq = BTM_InqDbRead(r->bd_addr)) p_inq->clock_offset = r->clock_offset;
}

// The page scan mode is not a parameter of the builder (always mandatory mode).
UINT8 btm_sec_create_conn(const BD_ADDR bda, UINT16 packet_types, UINT8 page_scan_rep_mode, UINT8,
                          UINT16 clock_offset, UINT8 allow_switch) {
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bda);
  // Noted before the command goes out, because a name event without an address falls back on it.
  memcpy(btm_cb.connecting_bda, r->bd_addr, BD_ADDR_LEN);
  memcpy(btm_cb.connecting_dc, r->dev_class, DEV_CLASS_LEN);
  btm_set_acl_disc_reason_code(0xFF);
  r->role_master = TRUE;
  r->sec_state = BTM_SEC_STATE_IDLE;
  // A role switch is offered only if the caller allows it and no SCO link is up.
  UINT8 allow = allow_switch && BTM_GetNumScoLinks() == 0;
  return btsnd_hcic_create_conn(bda, packet_types, page_scan_rep_mode, clock_offset, allow);
}

void btm_sec_role_changed(tBTM_DEVICE_RECORD* r) {
  BTM_TRACE_EVENT("Security Manager: role changed");
  if (r->sec_state != BTM_SEC_STATE_SWITCHING_ROLE) return;
  // Starts as undefined, so if the query does not fill it in, a demand for the master role fails,
  // while a demand for the slave role fails only when the role is known to be master.
  UINT8 role = BTM_ROLE_UNDEFINED;
  BTM_GetRole(r->bd_addr, &role);
  if (((r->security_required & BTM_SEC_FORCE_MASTER) && role != BTM_ROLE_MASTER) ||
      ((r->security_required & BTM_SEC_FORCE_SLAVE) && role == BTM_ROLE_MASTER)) {
    btm_sec_dev_rec_cback_event(r, BTM_ERR_PROCESSING);
    return;
  }
  r->security_required &= (UINT16)~0x0F00;
  // Tells the resumed procedure that the switch is done; the role demand itself has just been
  // cleared from the requirements.
  r->sec_flags |= BTM_SEC_ROLE_SWITCHED;
  r->sec_state = BTM_SEC_STATE_IDLE;
  continue_procedure(r);
}
