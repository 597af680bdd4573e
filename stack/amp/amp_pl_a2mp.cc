// The peer's physical-link requests and responses: checked against the
// controller records, creation races settled, the link machine driven and
// the peer answered with the status that fits.
#include <string.h>

#include "amp_int.h"
#include "btm_api.h"
#include "hci_api.h"

// Keeps a copy of the peer's assoc on the link block, a BT_HDR with the bytes right behind it,
// until the accepting side has written it to the controller. An assoc still held is freed first,
// so after a failed allocation the block holds none. The request handler checks len against
// max_assoc_len before it calls this.
BOOLEAN amp_save_amp_assoc_to_accept(tAMP_PLCB* pl, UINT16 len, const UINT8* p_assoc) {
  if (pl->p_assoc) {
    AMP_TRACE_ERROR(
        "!!! AMP MGR: AMP ASSOC for PLh 0x%02x is not released when saving of AMP "
        "ASSOC to send to HCI starts",
        pl->handle);
    GKI_freebuf(pl->p_assoc);
    pl->p_assoc = nullptr;
  }
  // An empty assoc still gets one byte of room and a buffer, because the accepting state treats a
  // null p_assoc as a lost assoc and fails the link.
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

// The peer won a creation race: channels that were to move onto this side's
// own link stay where they are.
static void amp_end_moves_to_lost_link(UINT16 i_rh, UINT16 i_rc) {
  for (UINT16 i = amp_find_move_llcb_by_rh_rc_starting(0, AMP_MOVE_STATE_CREATE_PHY, i_rh, i_rc);
       i != AMP_INVALID_INDEX; i = amp_find_move_llcb_by_rh_rc_starting(
                                   (UINT16)(i + 1), AMP_MOVE_STATE_CREATE_PHY, i_rh, i_rc)) {
    tAMP_LLCB& ll = amp_cb.llcb[i];
    if (ll.i_lc != 0) continue;
    ll.subst = AMP_MOVE_STATE_NONE;
    // A channel that already has a physical link goes back to working on it; one without returns
    // to BR/EDR.
    ll.state = ll.p_pl ? LOG_LINK_OPERATIONAL : BR_EDR;
  }
}

// Returns TRUE only when a new link block has begun to accept. The lost-race path also answers 0
// but returns FALSE, because the existing block must first cancel its own creation.
BOOLEAN amp_rcvd_create_phys_link_request(UINT16 i_rh, UINT8 id, const UINT8* pl_data,
                                          UINT16 plen) {
  if (plen < 2) {
    amp_send_command_reject(id, 0, i_rh);
    return FALSE;
  }
  // The ids come in the sender's order, its own controller first and ours second, and the answer
  // passes them the other way round.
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
  // At most one link to this peer controller is looked at. An idle block does not count as a link,
  // so such a request goes on as if there were none.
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
    // Substate 5 means our own create request has already gone to the peer, so both sides are
    // creating. The winner answers 3 and carries on; the loser, or a side whose request has not
    // gone out yet, gives way.
    if (pl->subst == 5 && amp_win_race(i_rh)) {
      answer(3);
      return FALSE;
    }
    if (!amp_save_amp_assoc_to_accept(pl, assoc_len, assoc)) return FALSE;
    // Done before the state machine runs, while the substate still tells that a request of our own
    // was out.
    if (pl->subst == 5) amp_end_moves_to_lost_link(i_rh, i_rc);
    answer(0);
    amp_pl_sm_exec(pl, AMP_PL_EVT_DISC_TO_ACCEPT, nullptr);
    return FALSE;
  }
  UINT8 sec_flags;
  // The link key for AMP is derived from the pairing, so the security state is checked before a
  // block is taken.
  if (!BTM_GetSecurityFlags(amp_cb.rh[i_rh].bd_addr, &sec_flags) ||
      !btm_sec_is_ssp_link_key_created()) {
    answer(6);
    return FALSE;
  }
  // With amp_status 0 the accept command is put off until the controller reports ready, which
  // takes a power control function to bring about. Without one the link could only time out, so it
  // is refused at once.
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
  // The assoc has to be on the block before the state machine starts, since the accept status
  // event leads straight to writing it. This release passes FALSE because amp_pl_sm_init_entry has
  // not counted the link yet.
  if (!amp_save_amp_assoc_to_accept(pl, assoc_len, assoc)) {
    amp_deallocate_plcb(pl, FALSE);
    answer(2);
    return FALSE;
  }
  tAMP_PL_REQ req = {0, rc_id, i_rh};
  amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_FROM_PEER, &req);
  // For a peer's request the idle state leaves a keyless block in place, so it can still be read
  // here, answered with 6 and released.
  if (pl->key_to_save == AMP_KEY_NONE_DERIVED) {
    answer(6);
    amp_deallocate_plcb(pl, TRUE);
    return FALSE;
  }
  answer(0);
  return TRUE;
}

// Settles only the request the response belongs to. TRUE means the peer accepted; the link itself
// comes up later, with the controller's Physical Link Complete event.
BOOLEAN amp_rcvd_create_phys_link_response(UINT16 i_rh, UINT8 id, const UINT8* p, UINT16 plen) {
  tAMP_PLCB* pl = amp_find_plcb_by_rh_msg_id(i_rh, id);
  if (!pl || id != pl->create_msg_id) {
    AMP_TRACE_WARNING("AMP    Create Physical Link Response for no link, id 0x%02x", id);
    return FALSE;
  }
  pl->create_msg_id = 0;
  btu_stop_timer(&pl->create_timer);
  // The status is the third byte, after the two controller ids. A shorter response counts as 0xFF
  // and so as a refusal.
  const UINT8 status = plen >= 3 ? p[2] : 0xFF;
  if (status == 0) return TRUE;
  // Neither status fails the link here: 3 is the answer of a peer that won the creation race,
  // whose own request then turns this block into an acceptor.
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
  // Set before the state machine runs, so that it does not send the peer a disconnect request of
  // its own in return.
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
    // The link is already on its way down, so the peer gets its answer and the state machine is
    // left alone.
    case AMP_PL_ST_DISCONNECTING:
      amp_send_disconnect_phys_link_response(id, lc_id, rc_id, 0, i_rh);
      return TRUE;
    default:
      amp_send_disconnect_phys_link_response(id, lc_id, rc_id, 2, i_rh);
      return FALSE;
  }
}

// Ends the wait for the peer's answer and puts its channels on BR/EDR. The link's state does not
// change here; the controller's disconnect events or the link timer release the block.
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

// Takes up the channels that waited for this controller's assoc. Channels that are moving come
// first and share one new link; channels still being set up go to the security check and get no
// link here.
BOOLEAN amp_start_phys_link_creation(UINT16 i_rh, UINT16 i_rc) {
  if (i_rh >= AMP_MAX_RH || i_rc >= AMP_MAX_RC_PER_RH) {
    AMP_TRACE_ERROR("AMP amp_start_phys_link_creation() i_rh = 0x%02x, i_rc = 0x%02x out of range",
                    i_rh, i_rc);
    return FALSE;
  }
  tAMP_RHCB* rh = &amp_cb.rh[i_rh];
  tAMP_RCCB* rc = &rh->rc[i_rc];
  tAMP_LCCB* lc = &amp_cb.lc;
  // An assoc nobody waits for is dropped; a later channel asks for it again.
  auto drop_assoc = [&] {
    if (rc->p_assoc) {
      GKI_freebuf(rc->p_assoc);
      rc->p_assoc = nullptr;
    }
    rc->assoc_len = 0;
    if (rc->state == AMP_RC_ASSOC_STORED) rc->state = AMP_RC_INFO_STORED;
  };
  tAMP_PLCB* started = nullptr;
  for (UINT16 i = amp_find_move_llcb_by_rh_rc_starting(0, AMP_MOVE_STATE_GET_ASSOC, i_rh, i_rc);
       i != AMP_INVALID_INDEX; i = amp_find_move_llcb_by_rh_rc_starting(
                                   (UINT16)(i + 1), AMP_MOVE_STATE_GET_ASSOC, i_rh, i_rc)) {
    tAMP_LLCB& ll = amp_cb.llcb[i];
    tAMP_CRITERIA c = ll.criteria;
    // Masked in a local copy, so the channel keeps the criteria it was opened with.
    if (rh->as_done) c &= ~AMP_AUTO_SWITCH_ALLOWED;
    if (c < 3 || c > 5) continue;
    // The first moving channel starts the link and later ones only attach to it. With three such
    // channels, one block is allocated and three p_pl_move pointers refer to it.
    if (started) {
      ll.subst = AMP_MOVE_STATE_CREATE_PHY;
      ll.p_pl_move = started;
      continue;
    }
    tAMP_PLCB* existing = amp_find_phys_link_to_rc(lc, rc);
    // No second link is made to the same controller. The channel's move ends and it stays on the
    // link it has, or on BR/EDR.
    if (existing) {
      AMP_TRACE_WARNING("AMP  CID 0x%04x: a link to the controller exists (state %d)", ll.cid,
                        existing->state);
      ll.subst = AMP_MOVE_STATE_NONE;
      ll.state = ll.p_pl ? LOG_LINK_OPERATIONAL : BR_EDR;
      continue;
    }
    tAMP_PLCB* pl = amp_allocate_plcb(lc);
    if (!pl) {
      AMP_TRACE_ERROR("AMP amp_start_phys_link_creation() no physical link block for CID 0x%04x",
                      ll.cid);
      drop_assoc();
      ll.state = BR_EDR;
      ll.subst = AMP_MOVE_STATE_NONE;
      return FALSE;
    }
    ll.subst = AMP_MOVE_STATE_CREATE_PHY;
    ll.p_pl_move = pl;
    started = pl;
    tAMP_PL_REQ req = {ll.i_lc, rc->rc_id, i_rh};
    amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_FROM_ABOVE, &req);
  }
  BOOLEAN any = FALSE;
  for (UINT16 i = amp_find_waiting_llcb_by_rh_rc_starting(i_rh, i_rc, 0); i != AMP_INVALID_INDEX;
       i = amp_find_waiting_llcb_by_rh_rc_starting(i_rh, i_rc, (UINT16)(i + 1))) {
    tAMP_LLCB& ll = amp_cb.llcb[i];
    // These channels are not waiting for the assoc: they have no substate, or are already at the
    // security check or past it.
    if (ll.subst == 0 || ll.subst == AMP_WAIT_SECURITY_VERIFICATION ||
        ll.subst == AMP_WAIT_PHYSICAL_LINK_CREATION)
      continue;
    if (ll.criteria != AMP_USE_AMP_ONLY || ll.subst != AMP_WAIT_REMOTE_ASSOC)
      AMP_TRACE_DEBUG("AMP  CID 0x%04x criteria 0x%08x substate %d to security", ll.cid,
                      ll.criteria, ll.subst);
    any = TRUE;
    // Substate and timer are set before the request, so that amp_sec_comp finds the channel
    // waiting even if it is called from within the request.
    ll.subst = AMP_WAIT_SECURITY_VERIFICATION;
    btu_start_timer(&ll.ll_timer, AMP_TTYPE_LL, AMP_LL_SECURITY_TIMEOUT_S);
    // The PSM of the registration block wins; the channel's own serves when there is no such block
    // or its PSM is 0xFFFF.
    const UINT16 psm = ll.p_rcb && ll.p_rcb->psm != 0xFFFF ? ll.p_rcb->psm : ll.psm;
    btm_sec_l2cap_access_req(ll.bd_addr, psm, BTM_GetHCIConnHandle(ll.bd_addr), TRUE, amp_sec_comp,
                             &ll);
  }
  if (!any) {
    AMP_TRACE_WARNING(
        "AMP amp_start_phys_link_creation() no LLCB entry for i_rh = 0x%02x, i_rc = 0x%02x", i_rh,
        i_rc);
    drop_assoc();
    return FALSE;
  }
  return TRUE;
}

void amp_sec_comp(const BD_ADDR, void* p_ref_data, UINT8 status) {
  tAMP_LLCB* p = static_cast<tAMP_LLCB*>(p_ref_data);
  if (!p || !p->in_use) AMP_TRACE_ERROR("AMP amp_sec_comp() for a channel block not in use");
  // Both kinds of success become 0, so the channel's state machine has one success value to test.
  if (status == BTM_SUCCESS_NO_SECURITY) status = 0;
  amp_ll_sm_exec(p, AMP_LL_UL_SECUR_RES, &status);
}
