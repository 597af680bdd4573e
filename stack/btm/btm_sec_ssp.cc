// Secure simple pairing: IO capabilities, numeric comparison, passkey entry,
// out-of-band data and the link key upgrade check. Passkeys and OOB values
// never reach the log.
#include <stdio.h>
#include <string.h>

#include "btm_int.h"
#include "btm_neighbours.h"
#include "hcimsgs.h"

namespace {

// Drives one simple pairing at a time through btm_cb.pairing_state and btm_cb.pairing_bda.
// Controller events enter the btm_ handlers, which check the peer against that state, move it on
// and call the application callback; the BTM_ reply functions check the state again and answer the
// controller. The request handlers set the state before the callback runs, so the application may
// reply from inside it. IO capabilities and authentication needs saved during the first exchange
// later decide whether a confirmation is just works and whether a link key can be upgraded. Two
// separate helpers build and search an out-of-band data block.
#define HCI_ERR_AUTH_FAILURE 0x05
#define HCI_ERR_HOST_REJECT_SECURITY 0x0E
#define HCI_ERR_PAIRING_NOT_ALLOWED 0x18
#define HCI_ERR_HOST_BUSY_PAIRING 0x38
#define BTM_MAX_PASSKEY_VAL 999999
#define HCI_USER_CONFIRMATION_REQUEST_EVT 0x33
#define HCI_USER_PASSKEY_REQUEST_EVT 0x34
#define HCI_USER_PASSKEY_NOTIFY_EVT 0x3B
#define BTM_LKEY_TYPE_UNAUTH_COMB 0x04
#define BTM_SEC_DISC_DELAY 2  // seconds before a refused pairing's link is dropped

// [peer IO capability][local IO capability]: 1 where the pair gives MITM protection.
constexpr UINT8 btm_sec_io_map[4][4] = {
    {0, 0, 1, 0},
    {0, 1, 1, 0},
    {1, 1, 1, 0},
    {0, 0, 0, 0},
};

void take_connecting_class(tBTM_DEVICE_RECORD* r) {
  // The saved class belongs to the device at connecting_bda, so for any other device the class
  // already in the record is kept.
  if (btm_same_addr(r->bd_addr, btm_cb.connecting_bda))
    memcpy(r->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);
}

// Address, class and name of a peer for an event record.
void fill_peer(tBTM_DEVICE_RECORD* r, UINT8* bd_addr, UINT8* dev_class, char* bd_name) {
  memcpy(bd_addr, r->bd_addr, BD_ADDR_LEN);
  memcpy(dev_class, r->dev_class, DEV_CLASS_LEN);
  // The precision bounds the read as well as the output, so a stored name without a terminator is
  // cut at BTM_MAX_REM_BD_NAME_LEN. The target needs room for one byte more.
  snprintf(bd_name, BTM_MAX_REM_BD_NAME_LEN + 1, "%.*s", BTM_MAX_REM_BD_NAME_LEN, r->sec_bd_name);
}

// This side started a dedicated bonding: dedicated bonding, protection kept.
UINT8 bonding_auth_req(UINT8 auth_req) {
  // Just the MITM bit of the request survives and the bonding kind is replaced: BTM_AUTH_SPGB_YES,
  // general bonding with protection, becomes dedicated bonding with protection.
  if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD)
    return (UINT8)((auth_req & BTM_AUTH_YN_BIT) | BTM_AUTH_DD_BOND);
  return auth_req;
}

void send_io_cap_reply(const BD_ADDR bda, UINT8 io_cap, UINT8 oob, UINT8 auth_req) {
  auth_req = bonding_auth_req(auth_req);
  // Saves what is really sent, after the bonding adjustment, because the just works decision and
  // btm_sec_check_upgrade read these fields later.
  btm_cb.loc_auth_req = auth_req;
  btm_cb.loc_io_caps = io_cap;
  BTM_TRACE_EVENT("btm_io_capabilities_req: State: %s  IO_CAP:%d oob_data:%d auth_req:%d",
                  btm_pair_state_descr(btm_cb.pairing_state), io_cap, oob, auth_req);
  btsnd_hcic_io_cap_req_reply(bda, io_cap, oob, auth_req);
}

// Application replies can come late or name another device, so both the state and the address have
// to agree before one is used.
bool in_state_for(UINT8 state, const BD_ADDR bd_addr) {
  return btm_cb.pairing_state == state && btm_same_addr(bd_addr, btm_cb.pairing_bda);
}

}  // namespace

// Answers the controller's request for the local IO capabilities. The pairing state picks the
// role, the peer's or the service's needs then settle auth_req, and the application may change the
// result before it is sent. A state other than the three listed, or a second device during a
// running pairing, gets a negative reply.
void btm_io_capabilities_req(const UINT8* bda) {
  BTM_TRACE_EVENT("btm_io_capabilities_req() State: %s",
                  btm_pair_state_descr(btm_cb.pairing_state));
  tBTM_SP_IO_REQ evt{};
  memcpy(evt.bd_addr, bda, BD_ADDR_LEN);
  evt.io_cap = btm_cb.loc_io_caps;
  evt.oob_data = BTM_OOB_NONE;
  evt.auth_req = BTM_AUTH_SP_NO;
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bda);
  r->sm4 |= BTM_SM4_TRUE;
  BTM_TRACE_EVENT("btm_io_capabilities_req() State: %s  Flags: 0x%04x  p_cur_service: 0x%08x",
                  btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags,
                  r->p_cur_service ? 1 : 0);

  bool initiator;
  switch (btm_cb.pairing_state) {
    case BTM_PAIR_STATE_IDLE:
      initiator = true;
      break;
    case BTM_PAIR_STATE_WAIT_PIN_REQ:
      if (!btm_same_addr(bda, btm_cb.pairing_bda)) goto busy;
      initiator = true;
      // Survives the choices below when the peer's last request was not BTM_AUTH_SPGB_YES and
      // either this side started a dedicated bonding or no current service is set.
      evt.auth_req = BTM_AUTH_AP_YES;
      break;
    case BTM_PAIR_STATE_INCOMING_SSP:
      if (!btm_same_addr(bda, btm_cb.pairing_bda)) goto busy;
      initiator = false;
      if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_PEER_STARTED_DD) evt.auth_req = BTM_AUTH_AP_YES;
      break;
    default:
      goto busy;
  }
  // Tested before pairing_bda and pairing_state are touched, so a refusal leaves both as they
  // were.
  if (btm_cb.pairing_disabled) {
    btsnd_hcic_io_cap_req_neg_reply(bda, HCI_ERR_PAIRING_NOT_ALLOWED);
    return;
  }
  evt.is_orig = initiator;

  if (initiator) {
    // The peer's earlier demand for protection comes first and outranks both a bonding started
    // here and the requirement of the current service.
    if (r->rmt_auth_req == BTM_AUTH_SPGB_YES) {
      BTM_TRACE_DEBUG(
          "btm_io_capabilities_req() rmt_auth_req is BTM_AUTH_SPGB_YES, so local "
          "auth_req is BTM_AUTH_SPGB_YES");
      evt.auth_req = BTM_AUTH_SPGB_YES;
    } else if ((btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) || !r->p_cur_service) {
      BTM_TRACE_DEBUG("btm_io_capabilities_req() btm_cb.pairing_flags %d", btm_cb.pairing_flags);
    } else if (r->p_cur_service->security_flags & BTM_SEC_OUT_AUTHENTICATE) {
      BTM_TRACE_DEBUG(
          "btm_io_capabilities_req() security_flags has BTM_SEC_OUT_AUTHENTICATE, "
          "so local auth_req is BTM_AUTH_SPGB_YES");
      evt.auth_req = BTM_AUTH_SPGB_YES;
    } else {
      BTM_TRACE_DEBUG(
          "btm_io_capabilities_req() security_flags didn't have "
          "BTM_SEC_OUT_AUTHENTICATE, so local auth_req is BTM_AUTH_SP_NO");
      evt.auth_req = BTM_AUTH_SP_NO;
    }
  } else if (r->p_cur_service) {
    // The acceptor counts the authenticate bit of either direction, whereas the initiator branch
    // above looks at the outgoing bit alone.
    if (r->p_cur_service->security_flags & (BTM_SEC_IN_AUTHENTICATE | BTM_SEC_OUT_AUTHENTICATE))
      evt.auth_req = BTM_AUTH_SPGB_YES;
    BTM_TRACE_DEBUG(
        "btm_io_capabilities_req() p_cur_service was defined, so security_flags = "
        "0x%x auth_req=0x%x",
        r->p_cur_service->security_flags, evt.auth_req);
  } else if (r->rmt_auth_req == BTM_AUTH_SPGB_YES) {
    BTM_TRACE_DEBUG(
        "btm_io_capabilities_req() p_cur_service was not defined, but rmt_auth_req "
        "is BTM_AUTH_SPGB_YES");
    evt.auth_req = BTM_AUTH_SPGB_YES;
  } else {
    BTM_TRACE_DEBUG(
        "btm_io_capabilities_req() p_cur_service was not defined, so auth_req is "
        "BTM_AUTH_SP_NO");
    evt.auth_req = BTM_AUTH_SP_NO;
  }

  l2c_pin_code_request(bda);
  // Address and state must be in place before the callback: BTM_IoCapRsp called from inside it
  // would otherwise fail in_state_for and be dropped.
  memcpy(btm_cb.pairing_bda, bda, BD_ADDR_LEN);
  take_connecting_class(r);
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS);

  // Set by btm_sec_check_upgrade and used up here, so it affects one exchange. The application is
  // not asked, and protection is requested outright, because getting a protected key is the point
  // of the upgrade.
  if (r->sm4 & BTM_SM4_UPGRADE) {
    r->sm4 &= (UINT8)~BTM_SM4_UPGRADE;
    evt.auth_req = BTM_AUTH_SPGB_YES;
  } else if (btm_cb.api.p_sp_callback) {
    tBTM_SP_EVT_DATA data;
    data.io_req = evt;
    UINT8 rc = btm_cb.api.p_sp_callback(BTM_SP_IO_REQ_EVT, &data);
    // The application edits a copy, which is taken back whatever it returned. Deferring takes both
    // a result other than BTM_SUCCESS and BTM_OOB_UNKNOWN; a failure code with another oob_data
    // value is still followed by an immediate reply.
    evt = data.io_req;
    // The application answers later through BTM_IoCapRsp.
    if (rc != BTM_SUCCESS && evt.oob_data == BTM_OOB_UNKNOWN) return;
  }
  send_io_cap_reply(bda, evt.io_cap, evt.oob_data, evt.auth_req);
  return;

busy:
  btsnd_hcic_io_cap_req_neg_reply(
      bda, btm_cb.pairing_disabled ? HCI_ERR_PAIRING_NOT_ALLOWED : HCI_ERR_HOST_BUSY_PAIRING);
}

void BTM_IoCapRsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob, UINT8 auth_req) {
  BTM_TRACE_EVENT("BTM_IoCapRsp: state: %s  oob: %d io_cap: %d",
                  btm_pair_state_descr(btm_cb.pairing_state), oob, io_cap);
  if (!in_state_for(BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS, bd_addr)) return;
  // Values out of range are dropped without a reply and the state stays, so a corrected call can
  // still answer the controller.
  if (oob > BTM_OOB_PRESENT || io_cap > BTM_IO_CAP_NONE) return;
  send_io_cap_reply(bd_addr, io_cap, oob, auth_req);
}

void btm_io_capabilities_rsp(const UINT8* bda, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req) {
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bda);
  // The peer's capabilities arriving while idle mean that the peer began the pairing. Entering
  // BTM_PAIR_STATE_INCOMING_SSP makes the local request that follows take the acceptor path, and
  // clearing trusted_mask keeps old service authorizations from carrying over.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) {
    memcpy(btm_cb.pairing_bda, bda, BD_ADDR_LEN);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_INCOMING_SSP);
    memset(r->trusted_mask, 0, sizeof r->trusted_mask);
    btm_inq_stop_on_ssp();
  }
  l2c_pin_code_request(bda);
  take_connecting_class(r);
  if (btm_cb.pairing_state == BTM_PAIR_STATE_INCOMING_SSP && (auth_req & BTM_AUTH_DD_BOND))
    btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PEER_STARTED_DD;
  // Both values outlive this event: they feed the local auth_req choice, the just works test and
  // the lookup in btm_sec_io_map.
  r->rmt_auth_req = auth_req;
  r->rmt_io_caps = io_cap;
  if (btm_cb.api.p_sp_callback) {
    tBTM_SP_EVT_DATA data;
    memcpy(data.io_rsp.bd_addr, bda, BD_ADDR_LEN);
    data.io_rsp.io_cap = io_cap;
    data.io_rsp.oob_data = oob_data;
    data.io_rsp.auth_req = auth_req;
    btm_cb.api.p_sp_callback(BTM_SP_IO_RSP_EVT, &data);
  }
}

void btm_proc_sp_req_evt(UINT8 event, const UINT8* bda, UINT32 value) {
  // The event dispatch hands over the HCI event code.
  switch (event) {
    case HCI_USER_CONFIRMATION_REQUEST_EVT:
      event = BTM_SP_CFM_REQ_EVT;
      break;
    case HCI_USER_PASSKEY_NOTIFY_EVT:
      event = BTM_SP_KEY_NOTIF_EVT;
      break;
    case HCI_USER_PASSKEY_REQUEST_EVT:
      event = BTM_SP_KEY_REQ_EVT;
      break;
  }
  BTM_TRACE_EVENT("btm_proc_sp_req_evt() BDA: %08x%04x event: 0x%x, State: %s", btm_addr_hi(bda),
                  btm_addr_lo(bda), event, btm_pair_state_descr(btm_cb.pairing_state));
  tBTM_DEVICE_RECORD* r = btm_find_dev(bda);
  // The refusal has to suit the event. A confirmation or passkey request gets its negative reply,
  // but a passkey notification has no reply, so the link is dropped instead if the device is
  // known.
  if (!r || !btm_sec_is_pairing_peer(bda)) {
    btm_set_acl_disc_reason_code(HCI_ERR_HOST_REJECT_SECURITY);
    if (event == BTM_SP_CFM_REQ_EVT) {
      btsnd_hcic_user_conf_reply(bda, FALSE);
    } else if (event == BTM_SP_KEY_NOTIF_EVT) {
      if (r) btm_sec_disconnect(r->hci_handle, HCI_ERR_AUTH_FAILURE);
    } else {
      btsnd_hcic_user_passkey_neg_reply(bda);
    }
    return;
  }
  tBTM_SP_EVT_DATA data;
  memset(&data, 0, sizeof data);
  // Address, class and name sit at the same place in the three records.
  fill_peer(r, data.cfm_req.bd_addr, data.cfm_req.dev_class, data.cfm_req.bd_name);
  switch (event) {
    case BTM_SP_KEY_NOTIF_EVT:
      data.key_notif.passkey = value;
      // Showing a passkey needs no answer from this side, so the state goes straight to waiting
      // for the result.
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
      break;
    case BTM_SP_KEY_REQ_EVT:
      btm_sec_change_pairing_state(BTM_PAIR_STATE_KEY_ENTRY);
      break;
    default: {
      btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM);
      tBTM_SP_CFM_REQ& c = data.cfm_req;
      c.num_val = value;
      c.just_works = TRUE;
      // A real comparison needs display and confirmation on both ends and at least one side asking
      // for MITM protection. With BTM_IO_CAP_IO on both and the bit set on one side, just_works
      // becomes FALSE; with any other capability on either side it stays TRUE.
      if (r->rmt_io_caps == BTM_IO_CAP_IO && btm_cb.loc_io_caps == BTM_IO_CAP_IO &&
          ((r->rmt_auth_req | btm_cb.loc_auth_req) & BTM_AUTH_YN_BIT))
        c.just_works = FALSE;
      c.loc_auth_req = btm_cb.loc_auth_req;
      c.rmt_auth_req = r->rmt_auth_req;
      BTM_TRACE_DEBUG(
          "btm_proc_sp_req_evt()  just_works:%d, io loc:%d, rmt:%d, auth loc:%d, "
          "rmt:%d",
          c.just_works, btm_cb.loc_io_caps, r->rmt_io_caps, btm_cb.loc_auth_req, r->rmt_auth_req);
      BTM_TRACE_DEBUG("btm_proc_sp_req_evt() loc_auth_req 0x%x rmt_auth_req 0x%x ",
                      btm_cb.loc_auth_req, r->rmt_auth_req);
      break;
    }
  }
  if (btm_cb.api.p_sp_callback) {
    UINT8 rc = btm_cb.api.p_sp_callback(event, &data);
    // A result other than BTM_NOT_AUTHORIZED leaves the answer to the application, which may have
    // replied already or may do so later while the state still waits.
    if (rc != BTM_NOT_AUTHORIZED) return;
    if (event == BTM_SP_CFM_REQ_EVT) BTM_ConfirmReqReply(BTM_NOT_AUTHORIZED, bda);
    if (event == BTM_SP_KEY_REQ_EVT) BTM_PasskeyReqReply(BTM_NOT_AUTHORIZED, bda, 0);
    return;
  }
  // With no application registered, a just works confirmation can be accepted without a user, but
  // a number comparison or a passkey entry cannot, so those are refused.
  if (event == BTM_SP_CFM_REQ_EVT) {
    tBTM_STATUS st = data.cfm_req.just_works ? BTM_SUCCESS : BTM_ERR_PROCESSING;
    BTM_TRACE_DEBUG("calling BTM_ConfirmReqReply with status: %d", st);
    BTM_ConfirmReqReply(st, bda);
  } else if (event == BTM_SP_KEY_REQ_EVT) {
    BTM_PasskeyReqReply(BTM_ERR_PROCESSING, bda, 0);
  }
}

void BTM_ConfirmReqReply(tBTM_STATUS res, const BD_ADDR bd_addr) {
  BTM_TRACE_EVENT("BTM_ConfirmReqReply() State: %s  Res: %u",
                  btm_pair_state_descr(btm_cb.pairing_state), res);
  if (!in_state_for(BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM, bd_addr)) return;
  // The state moves on before the reply is sent, so a second answer to the same request fails the
  // check above and is ignored.
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  if (res == BTM_SUCCESS || res == BTM_SUCCESS_NO_SECURITY) {
    btm_set_acl_disc_reason_code(0);
    // BTM_SUCCESS_NO_SECURITY accepts the pairing as well, but does not mark the link key as
    // authenticated.
    if (res == BTM_SUCCESS) {
      if (tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr)) r->sec_flags |= BTM_SEC_LINK_KEY_AUTHED;
    }
    btsnd_hcic_user_conf_reply(bd_addr, TRUE);
    return;
  }
  btm_set_acl_disc_reason_code(HCI_ERR_HOST_REJECT_SECURITY);
  btsnd_hcic_user_conf_reply(bd_addr, FALSE);
}

// Handles two situations: the normal answer in BTM_PAIR_STATE_KEY_ENTRY, and a cancellation in
// BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, when the passkey request can no longer be refused and the
// pairing itself has to be ended.
void BTM_PasskeyReqReply(tBTM_STATUS res, const BD_ADDR bd_addr, UINT32 passkey) {
  BTM_TRACE_API("BTM_PasskeyReqReply: State: %s  res:%d",
                btm_pair_state_descr(btm_cb.pairing_state), res);
  if (!btm_sec_is_pairing_peer(bd_addr)) return;
  if (res != BTM_SUCCESS && btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE) {
    // The user gave up after the entry.
    btm_set_acl_disc_reason_code(HCI_ERR_HOST_REJECT_SECURITY);
    tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
    if (r) {
      // Without a connection handle there is no link to drop, so the bonding is cancelled instead.
      if (r->hci_handle == BTM_SEC_INVALID_HANDLE) {
        BTM_SecBondCancel(bd_addr);
      } else {
        btm_sec_disconnect(r->hci_handle, HCI_ERR_AUTH_FAILURE);
      }
      r->sec_flags &= (UINT8) ~(BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED);
    }
    // The calls above may already have ended the pairing, so the change to idle is made only if it
    // is still needed.
    if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE)
      btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    return;
  }
  if (btm_cb.pairing_state != BTM_PAIR_STATE_KEY_ENTRY) return;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  // A passkey has at most six decimal digits: 999999 is sent, while 1000000 gets the negative
  // reply even with BTM_SUCCESS.
  if (res == BTM_SUCCESS && passkey <= BTM_MAX_PASSKEY_VAL) {
    btm_set_acl_disc_reason_code(0);
    btsnd_hcic_user_passkey_reply(bd_addr, passkey);
    return;
  }
  btm_set_acl_disc_reason_code(HCI_ERR_HOST_REJECT_SECURITY);
  btsnd_hcic_user_passkey_neg_reply(bd_addr);
}

void BTM_SendKeypressNotif(const BD_ADDR bd_addr, UINT8 type) {
  // Keypress notifications belong to passkey entry; in any other state the call does nothing.
  if (btm_cb.pairing_state == BTM_PAIR_STATE_KEY_ENTRY)
    btsnd_hcic_send_keypress_notif(bd_addr, type);
}

void btm_keypress_notif_evt(const UINT8* bda, UINT8 notif_type) {
  if (!btm_cb.api.p_sp_callback) return;
  tBTM_SP_EVT_DATA data;
  memcpy(data.key_press.bd_addr, bda, BD_ADDR_LEN);
  data.key_press.notif_type = notif_type;
  btm_cb.api.p_sp_callback(BTM_SP_KEYPRESS_EVT, &data);
}

void btm_rem_oob_req(const UINT8* bda) {
  BTM_TRACE_EVENT("btm_rem_oob_req() BDA: %02x:%02x:%02x:%02x:%02x:%02x", bda[0], bda[1], bda[2],
                  bda[3], bda[4], bda[5]);
  tBTM_DEVICE_RECORD* r = btm_find_dev(bda);
  // A request from another device leaves the running pairing as it is.
  bool other = btm_cb.pairing_state != BTM_PAIR_STATE_IDLE && !btm_sec_is_pairing_peer(bda);
  // An unknown device, a missing callback or a request that would disturb another pairing all end
  // in the negative reply below, without a change of state.
  if (r && btm_cb.api.p_sp_callback && !other) {
    tBTM_SP_EVT_DATA data;
    memset(&data, 0, sizeof data);
    fill_peer(r, data.rmt_oob.bd_addr, data.rmt_oob.dev_class, data.rmt_oob.bd_name);
    // The answer, and the timeout's refusal, go to the device that asked.
    memcpy(btm_cb.pairing_bda, bda, BD_ADDR_LEN);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP);
    if (btm_cb.api.p_sp_callback(BTM_SP_RMT_OOB_EVT, &data) == BTM_NOT_AUTHORIZED)
      BTM_RemoteOobDataReply(BTM_NOT_AUTHORIZED, bda, nullptr, nullptr);
    return;
  }
  btm_set_acl_disc_reason_code(HCI_ERR_HOST_REJECT_SECURITY);
  btsnd_hcic_rem_oob_neg_reply(bda);
}

void BTM_RemoteOobDataReply(tBTM_STATUS res, const BD_ADDR bd_addr, const BT_OCTET16 c,
                            const BT_OCTET16 r) {
  BTM_TRACE_EVENT("BTM_RemoteOobDataReply():  State: %s  res:%d",
                  btm_pair_state_descr(btm_cb.pairing_state), res);
  if (!in_state_for(BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP, bd_addr)) return;
  btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  // BTM_SUCCESS without both values counts as a refusal, so the controller still gets an answer
  // and is not left waiting.
  if (res != BTM_SUCCESS || !c || !r) {
    btm_set_acl_disc_reason_code(HCI_ERR_HOST_REJECT_SECURITY);
    btsnd_hcic_rem_oob_neg_reply(bd_addr);
    return;
  }
  btm_set_acl_disc_reason_code(0);
  btsnd_hcic_rem_oob_reply(bd_addr, c, r);
}

// BTM_SUCCESS means just that the command was sent; the values arrive later through
// btm_read_local_oob_complete and its callback.
tBTM_STATUS BTM_ReadLocalOobData(void) {
  return btsnd_hcic_read_local_oob_data() ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

void btm_read_local_oob_complete(const UINT8* p) {
  BTM_TRACE_EVENT("btm_read_local_oob_complete:%d", p[0]);
  if (!btm_cb.api.p_sp_callback) return;
  tBTM_SP_EVT_DATA data;
  memset(&data, 0, sizeof data);
  if (p[0] == 0) {
    data.loc_oob.status = BTM_SUCCESS;
    // The event carries each value least significant byte first, after the status byte, and the
    // application gets it reversed: c[0] comes from p[16] and c[15] from p[1], r[0] from p[32] and
    // r[15] from p[17].
    for (UINT8 i = 0; i < 16; i++) {
      data.loc_oob.c[i] = p[1 + 15 - i];
      data.loc_oob.r[i] = p[17 + 15 - i];
    }
  } else {
    data.loc_oob.status = BTM_ERR_PROCESSING;
  }
  btm_cb.api.p_sp_callback(BTM_SP_LOC_OOB_EVT, &data);
}

// Reports the result to the application and decides who ends the link. Success marks the device
// authenticated, a pairing-not-allowed refusal waits on a timer, and other failures may disconnect
// at once.
void btm_simple_pair_complete(UINT8 status, const UINT8* bda) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bda);
  if (!r) {
    BTM_TRACE_ERROR("btm_simple_pair_complete() with unknown BDA: %08x%04x", btm_addr_hi(bda),
                    btm_addr_lo(bda));
    return;
  }
  BTM_TRACE_EVENT("btm_simple_pair_complete()  Pair State: %s  Status:%d  sec_state: %u",
                  btm_pair_state_descr(btm_cb.pairing_state), status, r->sec_state);
  tBTM_SP_EVT_DATA data;
  memset(&data, 0, sizeof data);
  memcpy(data.complt.bd_addr, bda, BD_ADDR_LEN);
  memcpy(data.complt.dev_class, r->dev_class, DEV_CLASS_LEN);
  bool disc = false;
  if (status == 0) {
    data.complt.status = BTM_SUCCESS;
    r->sec_flags |= BTM_SEC_AUTHENTICATED;
  } else if (status == HCI_ERR_PAIRING_NOT_ALLOWED &&
             (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE || btm_sec_is_pairing_peer(bda))) {
    // Another device's refusal must not take over a running pairing.
    data.complt.status = BTM_ERR_PROCESSING;
    memcpy(btm_cb.pairing_bda, bda, BD_ADDR_LEN);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_DISCONNECT);
    btu_start_timer(&btm_cb.pairing_tle, BTU_TTYPE_USER_FUNC, BTM_SEC_DISC_DELAY);
  } else {
    data.complt.status = BTM_ERR_PROCESSING;
    // For the pairing peer the timer stops, and the link is dropped here unless authentication is
    // still in progress. A failure from any other device drops that device's link and leaves the
    // running pairing's timer alone.
    if (btm_sec_is_pairing_peer(bda)) {
      btu_stop_timer(&btm_cb.pairing_tle);
      // Its authentication completion follows and ends the request.
      disc = r->sec_state != BTM_SEC_STATE_AUTHENTICATING;
    } else {
      disc = true;
    }
  }
  // The application hears of the failure before the link is dropped.
  if (btm_cb.api.p_sp_callback) btm_cb.api.p_sp_callback(BTM_SP_COMPLT_EVT, &data);
  if (disc) btm_sec_send_hci_disconnect(r, HCI_ERR_AUTH_FAILURE);
}

// Decides whether an existing unauthenticated key should be replaced by a protected one because
// the service in this direction requires MITM. If so, it only prepares the record;
// btm_io_capabilities_req acts on the mark when the next pairing begins.
void btm_sec_check_upgrade(tBTM_DEVICE_RECORD* r, BOOLEAN is_originator) {
  if (!(r->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return;
  UINT16 mitm = is_originator ? BTM_SEC_OUT_MITM : BTM_SEC_IN_MITM;
  BTM_TRACE_DEBUG(
      "btm_sec_check_upgrade id:%d, link_key_typet:%d, rmt_io_caps:%d, chk "
      "flags:x%x, flags:x%x",
      r->p_cur_service ? r->p_cur_service->service_id : 0, r->link_key_type, r->rmt_io_caps, mitm,
      r->p_cur_service ? r->p_cur_service->security_flags : 0);
  // The range tests must come before the lookup, since rmt_io_caps is stored as the peer sent it.
  // For example, peer 0 with local 2 gives 1 and allows an upgrade, while peer 3 gives 0 in every
  // column, so the old key stays.
  if (!(r->security_required & mitm) || r->link_key_type != BTM_LKEY_TYPE_UNAUTH_COMB ||
      r->rmt_io_caps > BTM_IO_CAP_NONE || btm_cb.loc_io_caps > BTM_IO_CAP_NONE ||
      !btm_sec_io_map[r->rmt_io_caps][btm_cb.loc_io_caps])
    return;
  BTM_TRACE_DEBUG("need upgrade!! sec_flags:0x%x", r->sec_flags);
  tBTM_SP_EVT_DATA data;
  memcpy(data.upgrade.bd_addr, r->bd_addr, BD_ADDR_LEN);
  // Preset to TRUE, so the upgrade goes ahead when there is no callback, while an application can
  // veto it by clearing the field.
  data.upgrade.upgrade = TRUE;
  if (btm_cb.api.p_sp_callback) btm_cb.api.p_sp_callback(BTM_SP_UPGRADE_EVT, &data);
  BTM_TRACE_DEBUG("evt_data.upgrade:0x%x", data.upgrade.upgrade);
  if (!data.upgrade.upgrade) return;
  r->sm4 |= BTM_SM4_UPGRADE;
  // Forgetting the key and the authenticated state is what makes a new pairing necessary; with the
  // key still marked as known, the old one would go on being used.
  r->sec_flags &=
      (UINT8) ~(BTM_SEC_AUTHENTICATED | BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED);
}

// ---- Out-of-band data block ----

UINT16 BTM_BuildOobData(UINT8* p_data, UINT16 max_len, const BT_OCTET16 c, const BT_OCTET16 r,
                        UINT8 name_len) {
  // The smallest block is 8 bytes, a two-byte length and the six-byte address. Less room returns 0
  // with nothing written.
  if (!p_data || max_len < 8) return 0;
  UINT8* p = p_data + 2;
  // The address goes into the block least significant byte first, the reverse of its order in
  // memory.
  for (int i = BD_ADDR_LEN - 1; i >= 0; i--) *p++ = btm_cb.devcb.local_addr[i];
  UINT16 len = 8;
  // Appends one element and advances both p and len. The length byte counts the type as well as
  // the value, so a 16-byte hash is stored with length 17 and takes 18 bytes. There is no room
  // check inside; each use has to make its own first.
  auto element = [&](UINT8 type, const UINT8* v, UINT8 n) {
    *p++ = (UINT8)(n + 1);
    *p++ = type;
    memcpy(p, v, n);
    p += n;
    len = (UINT16)(len + n + 2);
  };
  // More than 17 left means that the 18-byte element fits. With max_len 26, the hash fills the
  // block exactly and nothing is left for the rest; r is tried only after c went in.
  if (max_len - len > 17) {
    element(BTM_OOB_HASH_C_TYPE, c, 16);
    if (max_len - len > 17) element(BTM_OOB_RAND_R_TYPE, r, 16);
  }
  if (max_len - len >= 5) {
    UINT8 cod[3] = {btm_cb.devcb.dev_class[2], btm_cb.devcb.dev_class[1],
                    btm_cb.devcb.dev_class[0]};
    element(BTM_OOB_COD_TYPE, cod, 3);
  }
  size_t local_len = strlen(btm_cb.local_name);
  UINT8 n = local_len < name_len ? (UINT8)local_len : name_len;
  // A name that does not fit in the remaining room is left out whole, not cut further.
  if (max_len - len >= n + 2) {
    element(local_len < name_len ? 0x09 : 0x08, (const UINT8*)btm_cb.local_name, n);
  }
  // Written last, when the total is known. It counts these two bytes and the address too.
  p_data[0] = (UINT8)len;
  p_data[1] = (UINT8)(len >> 8);
  return len;
}

// Finds one element by type and returns a pointer into the caller's block, not a copy, so it lasts
// as long as that block. When the tag is absent or an element is malformed, the result is null and
// the length 0.
UINT8* BTM_ReadOobData(UINT8* p_data, UINT8 eir_tag, UINT8* p_len) {
  *p_len = 0;
  if (!p_data) return nullptr;
  UINT16 total = le16(p_data);
  if (total <= 7) return nullptr;
  if (eir_tag == BTM_OOB_BD_ADDR_TYPE) {
    *p_len = BD_ADDR_LEN;
    return p_data + 2;
  }
  UINT8* p = p_data + 8;
  // The walk is bounded by the block's own length. For a total of 26 with one hash, left is 18 and
  // elen 17, which passes the test below; stepping over 18 bytes brings left to 0 and ends the
  // loop.
  UINT16 left = (UINT16)(total - 8);
  while (left) {
    UINT8 elen = p[0];
    // An element must hold its type and fit in what is left of the block.
    if (elen == 0 || elen >= left) return nullptr;
    if (p[1] == eir_tag) {
      *p_len = (UINT8)(elen - 1);
      return p + 2;
    }
    p += elen + 1;
    left = (UINT16)(left - (elen + 1));
  }
  return nullptr;
}
