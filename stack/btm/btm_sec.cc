// Access checks of channels and the security procedure that serves them:
// the peer's name, then authentication, encryption and authorization, each
// step resumed by its completion event. Requests arriving while a pairing
// runs are held back and resubmitted when it ends.
#include <string.h>

#include "btm_int.h"
#include "btm_neighbours.h"
#include "hcimsgs.h"

namespace {

#define BTM_SEC_PSM_SDP 1
#define BTM_SEC_DYNAMIC_PSM_START 0x1000
#define BTM_SEC_IN_DIR_FLAGS 0x0007
#define BTM_SEC_OUT_DIR_FLAGS 0x0038
#define BTM_SEC_GRANTED_CLEAR (0x003F | 0x0F00)

bool serv_in_use(const tBTM_SERVICE_SECURITY* r) {
  return r && (r->security_flags & BTM_SEC_SERV_IN_USE);
}

tBTM_SERVICE_SECURITY* find_first_serv(BOOLEAN is_orig, UINT16 psm) {
  if (is_orig && serv_in_use(btm_cb.p_out_serv) && btm_cb.p_out_serv->psm == psm)
    return btm_cb.p_out_serv;
  for (tBTM_SERVICE_SECURITY& r : btm_cb.sec_serv_rec) {
    if (serv_in_use(&r) && r.psm == psm) return &r;
  }
  return nullptr;
}

// Another service on the same PSM: a multiplexer checks its own channels.
bool psm_shared(const tBTM_SERVICE_SECURITY* p_cur) {
  for (const tBTM_SERVICE_SECURITY& r : btm_cb.sec_serv_rec) {
    if (&r != p_cur && serv_in_use(&r) && r.psm == p_cur->psm) return true;
  }
  return false;
}

tBTM_SERVICE_SECURITY* find_mx_serv(BOOLEAN is_orig, UINT16 psm, UINT32 proto, UINT32 chan) {
  tBTM_SERVICE_SECURITY* o = btm_cb.p_out_serv;
  if (is_orig && serv_in_use(o) && o->psm == psm && o->mx_proto_id == proto &&
      o->orig_mx_chan_id == chan)
    return o;
  for (tBTM_SERVICE_SECURITY& r : btm_cb.sec_serv_rec) {
    if (!serv_in_use(&r) || r.psm != psm || r.mx_proto_id != proto) continue;
    if ((is_orig ? r.orig_mx_chan_id : r.term_mx_chan_id) == chan) return &r;
  }
  return nullptr;
}

bool is_ssp_peer(const tBTM_DEVICE_RECORD* r) {
  return (r->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE;
}

bool has_link(const tBTM_DEVICE_RECORD* r) {
  return r->hci_handle != BTM_SEC_INVALID_HANDLE;
}

bool pairing(void) {
  return btm_cb.pairing_state != BTM_PAIR_STATE_IDLE;
}

// Whether the link already gives what the service asks for this direction.
bool link_satisfies(const tBTM_DEVICE_RECORD* r, UINT16 serv_flags, BOOLEAN is_orig) {
  UINT8 f = r->sec_flags;
  if (is_orig) {
    switch (serv_flags & BTM_SEC_OUT_DIR_FLAGS) {
      case 0:
        return true;
      case BTM_SEC_OUT_AUTHENTICATE:
        return f & BTM_SEC_AUTHENTICATED;
      case BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT:
        return f & BTM_SEC_ENCRYPTED;
      case BTM_SEC_OUT_DIR_FLAGS:
        return f & BTM_SEC_AUTHORIZED;
    }
    return false;
  }
  switch (serv_flags & BTM_SEC_IN_DIR_FLAGS) {
    case 0:
      return true;
    case BTM_SEC_IN_AUTHENTICATE:
      return f & BTM_SEC_AUTHENTICATED;
    case BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT:
      return f & BTM_SEC_ENCRYPTED;
    case BTM_SEC_IN_DIR_FLAGS:
      return f & BTM_SEC_AUTHORIZED;
  }
  return false;
}

// A service id with no bit in the trusted mask is never taken as trusted.
bool service_trusted(const tBTM_DEVICE_RECORD* r) {
  if (btm_sec_are_all_trusted(r->trusted_mask)) return true;
  if (!r->p_cur_service) return false;
  UINT8 id = r->p_cur_service->service_id;
  if (id >= BTM_SEC_SERVICE_ARRAY_SIZE * 32) return false;
  return (r->trusted_mask[id / 32] >> (id % 32)) & 1;
}

// Starts the name read the procedure needs; 1 started, 3 not sent.
tBTM_STATUS start_get_name(tBTM_DEVICE_RECORD* r) {
  BTM_TRACE_EVENT("Security Manager: Start get name");
  UINT8 old = r->sec_state;
  r->sec_state = BTM_SEC_STATE_GETTING_NAME;
  if (btm_initiate_rem_name(r->bd_addr, nullptr, BTM_RMT_NAME_SEC, 0, nullptr) == BTM_CMD_STARTED)
    return BTM_CMD_STARTED;
  r->sec_state = old;
  return BTM_NO_RESOURCES;
}

bool queue_mx_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_orig, UINT32 proto, UINT32 chan,
                      tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  tBTM_SEC_QUEUE_ENTRY* e = (tBTM_SEC_QUEUE_ENTRY*)GKI_getbuf(sizeof(tBTM_SEC_QUEUE_ENTRY));
  if (!e) return false;
  memcpy(e->bd_addr, bd_addr, BD_ADDR_LEN);
  e->psm = psm;
  e->is_orig = is_orig;
  e->p_callback = p_callback;
  e->p_ref_data = p_ref_data;
  e->mx_proto_id = proto;
  e->mx_chan_id = chan;
  BTM_TRACE_EVENT(
      "btm_sec_queue_mx_request() PSM: 0x%04x  Is_Orig: %u  mx_proto_id: %u  "
      "mx_chan_id: %u",
      psm, is_orig, proto, chan);
  GKI_enqueue(&btm_cb.sec_pending_q, e);
  return true;
}

}  // namespace

BOOLEAN btm_sec_are_all_trusted(const UINT32* p_mask) {
  for (UINT8 i = 0; i < BTM_SEC_SERVICE_ARRAY_SIZE; i++) {
    if (p_mask[i] != 0xFFFFFFFF) return FALSE;
  }
  return TRUE;
}

tBTM_STATUS btm_sec_execute_procedure(tBTM_DEVICE_RECORD* r) {
  BTM_TRACE_EVENT("btm_sec_execute_procedure: Required:0x%x Flags:0x%x State:%d",
                  r->security_required, r->sec_flags, r->sec_state);
  if (r->sec_state != BTM_SEC_STATE_IDLE) return BTM_CMD_STARTED;
  bool out = r->is_originator;
  bool link = has_link(r);
  UINT16 req = r->security_required;

  if (!(r->sec_flags & BTM_SEC_NAME_KNOWN) && link) return start_get_name(r);

  if (!(r->sec_flags & BTM_SEC_AUTHENTICATED) && link &&
      (req & (out ? BTM_SEC_OUT_AUTHENTICATE : BTM_SEC_IN_AUTHENTICATE))) {
    BTM_TRACE_EVENT("Security Manager: Start authentication");
    if (!btsnd_hcic_auth_request(r->hci_handle)) return BTM_NO_RESOURCES;
    r->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    return BTM_CMD_STARTED;
  }

  if (!(r->sec_flags & BTM_SEC_ENCRYPTED) && link &&
      (req & (out ? BTM_SEC_OUT_ENCRYPT : BTM_SEC_IN_ENCRYPT))) {
    BTM_TRACE_EVENT("Security Manager: Start encryption");
    if (!btsnd_hcic_set_conn_encrypt(r->hci_handle, TRUE)) return BTM_NO_RESOURCES;
    r->sec_state = BTM_SEC_STATE_ENCRYPTING;
    return BTM_CMD_STARTED;
  }

  if (!(r->sec_flags & BTM_SEC_AUTHORIZED) &&
      (req & (out ? BTM_SEC_OUT_AUTHORIZE : BTM_SEC_IN_AUTHORIZE))) {
    UINT8 id = r->p_cur_service ? r->p_cur_service->service_id : 0;
    bool trusted = service_trusted(r);
    BTM_TRACE_EVENT("service id:%d, is trusted:%d", id, trusted);
    if (!trusted) {
      BTM_TRACE_EVENT("Security Manager: Start authorization");
      if (!(r->sec_flags & BTM_SEC_NAME_KNOWN) && link) return start_get_name(r);
      if (!btm_cb.api.p_authorize_callback) return BTM_MODE_UNSUPPORTED;
      r->sec_state = BTM_SEC_STATE_AUTHORIZING;
      const char* name = nullptr;
      if (r->p_cur_service) {
        name = out ? r->p_cur_service->orig_service_name : r->p_cur_service->term_service_name;
      }
      UINT8 rc = btm_cb.api.p_authorize_callback(r->bd_addr, r->dev_class, r->sec_bd_name, name, id,
                                                 r->is_originator);
      if (rc != BTM_SUCCESS) return rc;
      r->sec_state = BTM_SEC_STATE_IDLE;
      r->sec_flags |= BTM_SEC_AUTHORIZED;
    }
  }

  r->security_required &= (UINT16)~BTM_SEC_GRANTED_CLEAR;
  BTM_TRACE_EVENT("Security Manager: trusted:0x%04x%04x", r->trusted_mask[1], r->trusted_mask[0]);
  BTM_TRACE_EVENT("Security Manager: access granted");
  return BTM_SUCCESS;
}

void btm_sec_dev_rec_cback_event(tBTM_DEVICE_RECORD* r, UINT8 res) {
  if (tBTM_SEC_CALLBACK* cb = r->p_callback) {
    r->p_callback = nullptr;
    cb(r->bd_addr, r->p_ref_data, res);
  }
  btm_sec_check_pending_reqs();
}

void btm_sec_check_pending_reqs(void) {
  if (pairing()) return;
  if (btm_cb.sec_req_pending) {
    btm_cb.sec_req_pending = FALSE;
    l2cu_resubmit_pending_sec_req(nullptr);
  }
  // Entries queued again while resubmitting go to the live queue.
  BUFFER_Q bq = btm_cb.sec_pending_q;
  GKI_init_q(&btm_cb.sec_pending_q);
  while (tBTM_SEC_QUEUE_ENTRY* e = (tBTM_SEC_QUEUE_ENTRY*)GKI_dequeue(&bq)) {
    if (btm_bda_to_acl(e->bd_addr)) {
      BTM_TRACE_EVENT(
          "btm_sec_check_pending_reqs() submitting  PSM: 0x%04x  Is_Orig: %u  "
          "mx_proto_id: %u  mx_chan_id: %u",
          e->psm, e->is_orig, e->mx_proto_id, e->mx_chan_id);
      btm_sec_mx_access_request(e->bd_addr, e->psm, e->is_orig, e->mx_proto_id, e->mx_chan_id,
                                e->p_callback, e->p_ref_data);
    }
    GKI_freebuf(e);
  }
}

UINT8 btm_sec_l2cap_access_req(const BD_ADDR bd_addr, UINT16 psm, UINT16 handle,
                               BOOLEAN is_originator, tBTM_SEC_CALLBACK* p_callback,
                               void* p_ref_data) {
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bd_addr);
  r->hci_handle = handle;
  tBTM_SERVICE_SECURITY* s = find_first_serv(is_originator, psm);
  if (!s) {
    BTM_TRACE_WARNING("btm_sec_l2cap_access_req()  PSM:%d no application registerd", psm);
    p_callback(bd_addr, p_ref_data, BTM_MODE_UNSUPPORTED);
    return BTM_MODE_UNSUPPORTED;
  }
  if (psm == BTM_SEC_PSM_SDP) {
    p_callback(bd_addr, p_ref_data, BTM_SUCCESS_NO_SECURITY);
    return BTM_SUCCESS;
  }
  bool mode4 = btm_cb.security_mode == BTM_SEC_MODE_SP;

  if (r->p_callback || pairing()) {
    BTM_TRACE_EVENT("btm_sec_l2cap_access_req() - busy - PSM:%d delayed  state: %s", psm,
                    btm_pair_state_descr(btm_cb.pairing_state));
    if (mode4 && r->sm4 != BTM_SM4_KNOWN) {
      btm_cb.sec_req_pending = TRUE;
      return BTM_CMD_STARTED;
    }
    BTM_TRACE_EVENT("security_flags:x%x, sec_flags:x%x", s->security_flags, r->sec_flags);
    if (link_satisfies(r, s->security_flags, is_originator)) {
      p_callback(bd_addr, p_ref_data, BTM_SUCCESS);
      return BTM_SUCCESS;
    }
    btm_cb.sec_req_pending = TRUE;
    return BTM_CMD_STARTED;
  }

  r->p_cur_service = s;
  UINT16 extra = 0;
  bool peer_must_start = false;
  if (mode4) {
    if (is_ssp_peer(r)) {
      if (is_originator) {
        extra = BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT;
      } else {
        extra = BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT;
        peer_must_start = true;
      }
    }
    if (!(r->sm4 & BTM_SM4_KNOWN)) {
      r->sm4 |= BTM_SM4_REQ_PEND;
      if (is_originator) {
        BTM_TRACE_EVENT("remote features unknown!!sec_flags:0x%x", r->sec_flags);
      } else {
        BTM_TRACE_EVENT("(rsp) remote features unknown!!sec_flags:0x%x", r->sec_flags);
      }
      return BTM_CMD_STARTED;
    }
  }

  BTM_TRACE_DEBUG(
      "btm_sec_l2cap_access_req()  sm4:0x%x, sec_flags:0x%x, security_required:0x%x "
      "chk:%d",
      r->sm4, r->sec_flags, r->security_required, peer_must_start);
  UINT16 old_required = r->security_required;
  BOOLEAN old_orig = r->is_originator;
  r->security_required = (UINT16)(s->security_flags | extra);
  r->is_originator = is_originator;
  r->p_ref_data = p_ref_data;

  bool postpone = false;
  if (psm_shared(s) && !is_ssp_peer(r)) {
    BTM_TRACE_EVENT("Security Manager: l2cap_access_req PSM:%d postponed for multiplexer", psm);
    postpone = true;
  } else if (is_originator && psm > BTM_SEC_DYNAMIC_PSM_START && (!mode4 || !is_ssp_peer(r))) {
    BTM_TRACE_EVENT("dynamic PSM:0x%x in legacy mode - postponed for upper layer", psm);
    postpone = true;
  }
  if (postpone) {
    r->security_required = old_required;
    r->is_originator = old_orig;
    p_callback(bd_addr, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
  }

  if (peer_must_start && (r->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) !=
                             (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) {
    BTM_TRACE_ERROR("peer should have initiated security process by now (SM4 to SM4)");
    r->sec_state = BTM_SEC_STATE_DELAY_FOR_ENC;
    r->p_callback = p_callback;
    p_callback(bd_addr, p_ref_data, BTM_SEC_DELAY_CHECK);
    return BTM_SUCCESS;
  }

  r->sec_flags &= (UINT8)~BTM_SEC_AUTHORIZED;
  r->p_callback = p_callback;
  if (is_ssp_peer(r)) btm_sec_check_upgrade(r, is_originator);
  BTM_TRACE_EVENT(
      "Security Manager: l2cap_access_req PSM:%d Handle:%d State:%d Flags:0x%x "
      "Required:0x%x Service ID:%d",
      psm, handle, r->sec_state, r->sec_flags, r->security_required, s->service_id);
  UINT8 rc = btm_sec_execute_procedure(r);
  if (rc != BTM_CMD_STARTED) {
    r->p_callback = nullptr;
    p_callback(bd_addr, p_ref_data, rc);
  }
  return rc;
}

UINT8 btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                UINT32 mx_proto_id, UINT32 mx_chan_id,
                                tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  tBTM_DEVICE_RECORD* r = btm_find_or_alloc_dev(bd_addr);
  tBTM_SERVICE_SECURITY* s = find_mx_serv(is_originator, psm, mx_proto_id, mx_chan_id);
  if (!s) {
    if (p_callback) p_callback(bd_addr, p_ref_data, BTM_MODE_UNSUPPORTED);
    BTM_TRACE_ERROR("Security Manager: MX service not found PSM:%d Proto:%d SCN:%d", psm,
                    mx_proto_id, mx_chan_id);
    return BTM_NO_RESOURCES;
  }
  if (r->p_callback || pairing()) {
    BTM_TRACE_EVENT("btm_sec_mx_access_request service PSM:%d Proto:%d SCN:%d delayed  state: %s",
                    psm, mx_proto_id, mx_chan_id, btm_pair_state_descr(btm_cb.pairing_state));
    if (queue_mx_request(bd_addr, psm, is_originator, mx_proto_id, mx_chan_id, p_callback,
                         p_ref_data))
      return BTM_CMD_STARTED;
    // Nothing would ever answer a request that could not be held back.
    if (p_callback) p_callback(bd_addr, p_ref_data, BTM_NO_RESOURCES);
    return BTM_NO_RESOURCES;
  }
  r->p_cur_service = s;
  r->security_required = s->security_flags;
  if (btm_cb.security_mode == BTM_SEC_MODE_SP && is_ssp_peer(r))
    btm_sec_check_upgrade(r, is_originator);
  r->is_originator = is_originator;
  r->p_callback = p_callback;
  r->p_ref_data = p_ref_data;
  r->sec_flags &= (UINT8)~BTM_SEC_AUTHORIZED;
  BTM_TRACE_EVENT(
      "Security Manager: mx_access_req proto_id:%d chan_id:%d State:%d Flags:0x%x "
      "Required:0x%x Service ID:%d",
      mx_proto_id, mx_chan_id, r->sec_state, r->sec_flags, r->security_required, s->service_id);
  UINT8 rc = btm_sec_execute_procedure(r);
  if (rc != BTM_CMD_STARTED && p_callback) {
    r->p_callback = nullptr;
    p_callback(bd_addr, p_ref_data, rc);
  }
  return rc;
}

void BTM_DeviceAuthorized(const BD_ADDR bd_addr, UINT8 res, const UINT32* trusted_mask) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (!r) {
    BTM_TRACE_ERROR(
        "Security Manager: Attempting Authorization of Unknown Device Address "
        "[%02x%02x%02x%02x%02x%02x]",
        bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
    return;
  }
  BTM_TRACE_EVENT("Security Manager: authorized status:%d State:%d", res, r->sec_state);
  if (res == BTM_SUCCESS) {
    r->sec_flags |= BTM_SEC_AUTHORIZED;
    if (trusted_mask) memcpy(r->trusted_mask, trusted_mask, sizeof r->trusted_mask);
  }
  if (r->sec_state != BTM_SEC_STATE_AUTHORIZING) return;
  r->sec_state = BTM_SEC_STATE_IDLE;
  if (res != BTM_SUCCESS) {
    btm_sec_dev_rec_cback_event(r, res);
    return;
  }
  UINT8 rc = btm_sec_execute_procedure(r);
  if (rc != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(r, rc);
}

void btm_sec_abort_access_req(const BD_ADDR bd_addr) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (!r) return;
  if (btm_cb.api.p_abort_callback)
    btm_cb.api.p_abort_callback(bd_addr, r->dev_class, r->sec_bd_name);
  // A running encryption or name request is left to finish.
  if (r->sec_state != BTM_SEC_STATE_AUTHORIZING && r->sec_state != BTM_SEC_STATE_AUTHENTICATING)
    return;
  r->p_callback = nullptr;
  r->sec_state = BTM_SEC_STATE_IDLE;
}

tBTM_STATUS BTM_SetEncryption(const BD_ADDR bd_addr, tBTM_SEC_CALLBACK* p_callback,
                              void* p_ref_data) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  auto answer = [&](tBTM_STATUS st) {
    if (p_callback) p_callback(bd_addr, p_ref_data, st);
    return st;
  };
  if (!r || !has_link(r)) {
    BTM_TRACE_WARNING("Security Manager: BTM_SetEncryption not connected");
    return answer(BTM_WRONG_MODE);
  }
  if ((r->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) ==
      (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) {
    BTM_TRACE_EVENT("Security Manager: BTM_SetEncryption already encrypted");
    return answer(BTM_SUCCESS);
  }
  if (r->p_callback) {
    BTM_TRACE_ERROR("Security Manager: BTM_SetEncryption busy");
    return answer(BTM_BUSY);
  }
  r->security_required |= BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT;
  r->is_originator = FALSE;
  r->p_callback = p_callback;
  r->p_ref_data = p_ref_data;
  BTM_TRACE_EVENT(
      "Security Manager: BTM_SetEncryption Handle:%d State:%d Flags:0x%x "
      "Required:0x%x",
      r->hci_handle, r->sec_state, r->sec_flags, r->security_required);
  tBTM_STATUS rc = btm_sec_execute_procedure(r);
  if (rc != BTM_CMD_STARTED) {
    r->p_callback = nullptr;
    answer(rc);
  }
  return rc;
}

BOOLEAN BTM_snd_conn_encrypt(UINT16 handle, BOOLEAN enable) {
  tBTM_DEVICE_RECORD* r = btm_find_dev_by_handle(handle);
  BTM_TRACE_EVENT(
      "BTM_snd_conn_encrypt Security Manager: encrypt_change p_dev_rec : 0x%x, "
      "enable = %s",
      r ? 1 : 0, enable ? "TRUE" : "FALSE");
  if (!r || r->sec_state != BTM_SEC_STATE_IDLE) return FALSE;
  if (!btsnd_hcic_set_conn_encrypt(handle, enable)) return FALSE;
  r->sec_state = BTM_SEC_STATE_ENCRYPTING;
  return TRUE;
}
