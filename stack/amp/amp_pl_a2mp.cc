// The peer's physical-link requests and responses: checked against the
// controller records, creation races settled, the link machine driven and
// the peer answered with the status that fits.
#include <string.h>

#include "amp_int.h"
#include "btm_least.h"
#include "hci_api.h"

BOOLEAN amp_save_amp_assoc_to_accept(tAMP_PLCB* pl, UINT16 len, const UINT8* p_assoc) {
  if (pl->p_assoc) {
    AMP_TRACE_ERROR(
        "!!! AMP MGR: AMP ASSOC for PLh 0x%02x is not released when saving of AMP "
        "ASSOC to send to HCI starts",
        pl->handle);
    GKI_freebuf(pl->p_assoc);
    pl->p_assoc = nullptr;
  }
  BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + (len ? len : 1)));
  if (!b) {
    AMP_TRACE_ERROR("!!! AMP MGR: Can't write HCI AMP ASSOC for PLh 0x%02x", pl->handle);
    return FALSE;
  }
  b->offset = 0;
  b->len = len;
  if (len) memcpy(b + 1, p_assoc, len);
  pl->p_assoc = b;
  pl->assoc_total = len;
  return TRUE;
}

BOOLEAN amp_rcvd_create_phys_link_request(UINT16 i_rh, UINT8 id, const UINT8* pl_data,
                                          UINT16 plen) {
  if (plen < 2) {
    amp_send_command_reject(id, 0, i_rh);
    return FALSE;
  }
  const UINT8 rc_id = pl_data[0], lc_id = pl_data[1];
  const UINT8* assoc = pl_data + 2;
  const UINT16 assoc_len = plen - 2;
  auto answer = [&](UINT8 status) {
    amp_send_create_phys_link_response(id, lc_id, rc_id, status, i_rh);
  };
  tAMP_LCCB* lc = &amp_cb.lc;
  if (amp_find_lccb_by_lc_id(lc_id) == AMP_INVALID_INDEX && lc_id != lc->lc_id) {
    AMP_TRACE_WARNING("AMP    Create Phys Link Request: Unknown Local Ctrl ID 0x%02x", lc_id);
    answer(1);
    return FALSE;
  }
  UINT16 i_rc = amp_find_rc_by_rh_rc_id(i_rh, rc_id);
  if (i_rc == AMP_INVALID_INDEX || amp_cb.rh[i_rh].rc[i_rc].ctrlr_type != lc->hci_info.ctrlr_type) {
    answer(1);
    return FALSE;
  }
  if (assoc_len > lc->hci_info.max_assoc_len) {
    answer(2);
    return FALSE;
  }
  tAMP_PLCB* pl = amp_find_plcb_by_lc_rh_rc(0, 0, i_rh, i_rc);
  if (pl && pl->state != AMP_PL_ST_IDLE) {
    switch (pl->state) {
      case AMP_PL_ST_OPERATING:
      case AMP_PL_ST_DISCONNECTING:
        answer(5);
        return FALSE;
      case AMP_PL_ST_ACCEPTING:
        answer(2);
        return FALSE;
      default:
        break;  // CREATING
    }
    if (pl->subst == 5 && amp_win_race(i_rh)) {
      answer(3);
      return FALSE;
    }
    if (!amp_save_amp_assoc_to_accept(pl, assoc_len, assoc)) return FALSE;
    answer(0);
    amp_pl_sm_exec(pl, AMP_PL_EVT_DISC_TO_ACCEPT, nullptr);
    return FALSE;
  }
  UINT8 sec_flags;
  if (!BTM_GetSecurityFlags(amp_cb.rh[i_rh].bd_addr, &sec_flags) ||
      !btm_sec_is_ssp_link_key_created()) {
    answer(6);
    return FALSE;
  }
  if (lc->hci_info.amp_status == 0 && !amp_cb.p_power_ctrl_func) {
    answer(2);
    return FALSE;
  }
  pl = amp_allocate_plcb(lc);
  if (!pl) {
    AMP_TRACE_WARNING("AMP    Create Phys Link Request: no physical link block");
    answer(2);
    return FALSE;
  }
  if (!amp_save_amp_assoc_to_accept(pl, assoc_len, assoc)) {
    amp_deallocate_plcb(pl, FALSE);
    answer(2);
    return FALSE;
  }
  tAMP_PL_REQ req = {0, rc_id, i_rh};
  amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_FROM_PEER, &req);
  if (pl->key_to_save == AMP_KEY_NONE_DERIVED) {
    answer(6);
    amp_deallocate_plcb(pl, TRUE);
    return FALSE;
  }
  answer(0);
  return TRUE;
}

BOOLEAN amp_rcvd_create_phys_link_response(UINT16 i_rh, UINT8 id, const UINT8* p, UINT16 plen) {
  tAMP_PLCB* pl = amp_find_plcb_by_rh_msg_id(i_rh, id);
  if (!pl || id != pl->create_msg_id) {
    AMP_TRACE_WARNING("AMP    Create Physical Link Response for no link, id 0x%02x", id);
    return FALSE;
  }
  pl->create_msg_id = 0;
  btu_stop_timer(&pl->create_timer);
  const UINT8 status = plen >= 3 ? p[2] : 0xFF;
  if (status == 0) return TRUE;
  if (status == 3 || status == 4) return FALSE;
  AMP_TRACE_WARNING("AMP    Create Physical Link is rejected by the far end. Status value = 0x%02x",
                    status);
  amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_FAIL, (void*)&status);
  amp_use_br_edr_for_all_on_rh(i_rh);
  return FALSE;
}

BOOLEAN amp_rcvd_disconnect_phys_link_request(UINT16 i_rh, UINT8 id, const UINT8* p, UINT16 plen) {
  if (plen != 2) {
    amp_send_command_reject(id, 0, i_rh);
    return FALSE;
  }
  const UINT8 rc_id = p[0], lc_id = p[1];
  if (lc_id != amp_cb.lc.lc_id) {
    amp_send_disconnect_phys_link_response(id, lc_id, rc_id, 1, i_rh);
    return FALSE;
  }
  UINT16 i_rc = amp_find_rc_by_rh_rc_id(i_rh, rc_id);
  tAMP_PLCB* pl = i_rc == AMP_INVALID_INDEX ? nullptr : amp_find_plcb_by_lc_rh_rc(0, 0, i_rh, i_rc);
  if (!pl) {
    amp_send_disconnect_phys_link_response(id, lc_id, rc_id, 2, i_rh);
    return FALSE;
  }
  pl->peer_disc = TRUE;
  switch (pl->state) {
    case AMP_PL_ST_ACCEPTING:
      if (!pl->acceptor) amp_send_create_phys_link_response(id, lc_id, rc_id, 4, i_rh);
      [[fallthrough]];
    case AMP_PL_ST_CREATING:
    case AMP_PL_ST_OPERATING:
      amp_send_disconnect_phys_link_response(id, lc_id, rc_id, 0, i_rh);
      amp_pl_sm_exec(pl, AMP_PL_EVT_DISC_FROM_ABOVE, nullptr);
      return TRUE;
    case AMP_PL_ST_DISCONNECTING:
      amp_send_disconnect_phys_link_response(id, lc_id, rc_id, 0, i_rh);
      return TRUE;
    default:
      amp_send_disconnect_phys_link_response(id, lc_id, rc_id, 2, i_rh);
      return FALSE;
  }
}

BOOLEAN amp_rcvd_disconnect_phys_link_response(UINT16 i_rh, UINT8 id, const UINT8* p, UINT16 plen) {
  tAMP_PLCB* pl = amp_find_plcb_by_rh_msg_id(i_rh, id);
  if (!pl || id != pl->disc_msg_id) {
    AMP_TRACE_WARNING("AMP    Disconnect Physical Link Response for no link, id 0x%02x", id);
    return FALSE;
  }
  pl->disc_msg_id = 0;
  btu_stop_timer(&pl->disc_timer);
  amp_use_br_edr_for_all_on_rh(i_rh);
  return plen >= 3 && p[2] == 0;
}
