// The local AMP controller as the device manager reports it: addition,
// removal, reset, its information and AMP_ASSOC reads.
#include <string.h>

#include "amp_int.h"
#include "hcimsgs.h"

#define AMP_ASSOC_READ_FAILED 0x2B

BOOLEAN AMP_Add_LC(UINT8 ctrl_index, const UINT8* p_info) {
  if (ctrl_index != 0 || !p_info) return FALSE;
  tAMP_LCCB* lc = &amp_cb.lc;
  AMP_TRACE_DEBUG("AMP    in AMP_Add_LC() p_lc->radio_on = %s", lc->radio_on ? "TRUE" : "FALSE");
  tAMP_HCI_INFO info;
  memset(&info, 0, sizeof(info));
  if (!amp_save_static_ctrlr_info(&info, p_info, AMP_READ_LOCAL_INFO_LEN)) {
    AMP_TRACE_ERROR(
        "AMP    AMP_Add_LC() amp_save_static_ctrlr_info() failed for loc ctrl(amp_idx: 0x%02x) - "
        "drop it",
        lc->amp_idx);
    // What was known before stays; a failed read is never taken as valid.
    lc->in_use = FALSE;
    lc->state = AMP_LC_ABSENT;
    lc->hci_info_valid = FALSE;
    if (lc->radio_on) {
      if (amp_cb.p_power_ctrl_func) amp_cb.p_power_ctrl_func(lc->amp_idx, 0);
      amp_power_ctrl_func(lc, FALSE);
    }
    return FALSE;
  }
  lc->hci_info = info;
  if (lc->placeholder) {
    lc->placeholder = FALSE;
    lc->hci_info_valid = FALSE;
  } else {
    lc->hci_info_valid = TRUE;
  }
  lc->in_use = TRUE;
  lc->state = AMP_LC_IDLE;
  lc->lc_id = 1;
  lc->amp_idx = 1;
  L2CA_AmpAddLc(lc->amp_idx);
  if (lc->pl.in_use && lc->pl.state == AMP_PL_ST_IDLE) amp_deallocate_plcb(&lc->pl, FALSE);
  if (!lc->counted) {
    lc->counted = TRUE;
    amp_cb.lcs_num++;
  }
  AMP_TRACE_DEBUG("AMP    AMP_Add_LC() amp_cb.lcs_num = 0x%02x, p_lc->hci_info_valid = %s",
                  amp_cb.lcs_num, lc->hci_info_valid ? "TRUE" : "FALSE");
  if (lc->radio_on) {
    if (lc->hci_info.amp_status != 0)
      amp_refresh_power_timer(lc);
    else
      amp_power_ctrl_func(lc, FALSE);
  }
  AMP_TRACE_API(
      "AMP    new AMP controller is detected. Its Type is 0x%02x, LC_ID 0x%02x, intern idx 0x%02x",
      lc->hci_info.ctrlr_type, lc->lc_id, lc->amp_idx);
  amp_has_change_notify_to_send();
  if (lc->pl.in_use && lc->pl.state == AMP_PL_ST_ACCEPTING && lc->pl.subst == 11)
    amp_pl_sm_exec(&lc->pl, AMP_PL_EVT_LC_READY, nullptr);
  return TRUE;
}

BOOLEAN AMP_Remove_LC(UINT8 ctrl_index) {
  if (ctrl_index != 0) {
    AMP_TRACE_ERROR("in AMP_Remove_LC() i_lc = 0x%04x", ctrl_index);
    return FALSE;
  }
  tAMP_LCCB* lc = &amp_cb.lc;
  AMP_TRACE_API("AMP   AMP controller with LC_ID 0x%02x is removed", lc->lc_id);
  if (lc->p_assoc) {
    GKI_freebuf(lc->p_assoc);
    lc->p_assoc = nullptr;
  }
  if (lc->pl.in_use && lc->pl.state != AMP_PL_ST_IDLE) {
    if (!lc->pl.peer_disc) amp_send_disconnect_phys_link_request(&lc->pl);
    if (amp_move_ll_from_pl(&lc->pl) == 0) {
      AMP_TRACE_API("AMP   PhL 0x%02x had no active logical links - clean PhL memory",
                    lc->pl.handle);
      amp_deallocate_plcb(&lc->pl, TRUE);
    } else {
      lc->pl.state = AMP_PL_ST_IDLE;
    }
  }
  AMP_TRACE_API("AMP   AMP controller state was 0x%02x. Num LCs left = 0x%02x", lc->state,
                amp_cb.lcs_num);
  // The controller stays in the list announced to peers, powered down.
  if (amp_cb.lcs_num) lc->hci_info.amp_status = 0;
  lc->hci_info_valid = FALSE;
  lc->in_use = FALSE;
  lc->state = AMP_LC_ABSENT;
  btu_stop_timer(&lc->info_timer.tle);
  btu_stop_timer(&lc->assoc_timer.tle);
  if (lc->radio_on) amp_power_ctrl_func(lc, FALSE);
  amp_has_change_notify_to_send();
  return TRUE;
}

void AMP_DeviceResetComplete(UINT8 ctrl_index) {
  tAMP_LCCB* lc = &amp_cb.lc;
  AMP_TRACE_API("AMP_DeviceResetComplete type:0x%02x, idx:0x%02x", lc->lc_id, lc->amp_idx);
  if (ctrl_index != 0) return;
  if (lc->state == AMP_LC_IN_USE) {
    if (lc->pl.in_use && lc->pl.state != AMP_PL_ST_IDLE) {
      AMP_TRACE_API("AMP   AMP_DeviceResetComplete Phy Handle:%d - clean memory", lc->pl.handle);
      amp_deallocate_plcb(&lc->pl, TRUE);
    }
    if (amp_cb.lcs_num) lc->hci_info.amp_status = 0;
    AMP_TRACE_API("AMP   AMP controller clean memory.  Num LCs:%d", amp_cb.lcs_num);
    lc->state = AMP_LC_ABSENT;
  } else {
    AMP_TRACE_API("AMP   AMP controller had no active physical links - clean memory");
  }
  lc->in_use = FALSE;
  lc->hci_info_valid = FALSE;
}

void amp_hcic_read_local_amp_info_resp(const UINT8* p, UINT8 ctrl_id) {
  tAMP_LCCB* lc = amp_find_lccb_by_amp_idx(ctrl_id);
  if (!lc || !p) return;
  tAMP_HCI_INFO info;
  // A failed read leaves the information invalid.
  if (amp_save_static_ctrlr_info(&info, p, AMP_READ_LOCAL_INFO_LEN)) {
    lc->hci_info = info;
    lc->hci_info_valid = TRUE;
  }
  amp_send_loc_amp_info_to_remotes(lc, lc->hci_info_valid ? 0 : 0x1F, &lc->hci_info);
}

static void amp_lc_start_timer(tAMP_LCCB* lc, tAMP_LC_TIMER* t, UINT8 kind) {
  t->kind = kind;
  t->p_owner = lc;
  btu_stop_timer(&t->tle);
  btu_start_timer(&t->tle, AMP_TTYPE_LC, AMP_LC_READ_TIMEOUT_S);
}

// Without a power hook a powered-down controller cannot be read.
static BOOLEAN amp_lc_readable(const tAMP_LCCB* lc) {
  return lc->hci_info.amp_status != 0 || amp_cb.p_power_ctrl_func != nullptr;
}

static void amp_lc_switch_on(tAMP_LCCB* lc, const char* who) {
  AMP_TRACE_EVENT("AMP    %s() turn LC with lc_id 0x%02x ON", who, lc->lc_id);
  if (!lc->radio_on) amp_power_ctrl_func(lc, TRUE);
}

UINT8 amp_process_rcvd_get_info_request(tAMP_LCCB* lc, UINT16 i_rh, UINT8 id) {
  if (lc->hci_info_valid) {
    amp_send_get_info_response(id, lc->lc_id, 0, &lc->hci_info, i_rh);
    return 1;
  }
  if (!amp_lc_readable(lc)) {
    amp_send_get_info_response(id, lc->lc_id, 1, nullptr, i_rh);
    return 0;
  }
  lc->info_waiters[i_rh] = {id, i_rh};
  if (lc->info_req_pending) return 1;
  lc->info_req_pending = TRUE;
  if (lc->hci_info.amp_status != 0)
    btsnd_hcic_read_local_amp_info(lc->amp_idx);
  else
    amp_lc_switch_on(lc, "amp_process_rcvd_get_info_request");
  amp_lc_start_timer(lc, &lc->info_timer, AMP_LC_TIMER_INFO);
  return 1;
}

UINT8 amp_process_rcvd_get_amp_assoc_request(tAMP_LCCB* lc, UINT16 i_rh, UINT8 id) {
  if (!amp_lc_readable(lc)) {
    amp_send_get_amp_assoc_response(id, lc->lc_id, 1, 0, nullptr, i_rh);
    return 0;
  }
  lc->assoc_waiters[i_rh] = {id, i_rh};
  if (lc->assoc_req_pending) return 1;
  if (lc->p_assoc) {
    AMP_TRACE_ERROR("!!! AMP MGR: AMP ASSOC for local ctrlr was not released");
    GKI_freebuf(lc->p_assoc);
    lc->p_assoc = nullptr;
  }
  if (!lc->hci_info_valid) {
    const UINT16 mtu = amp_cb.rh[i_rh].mtu;
    lc->hci_info.max_assoc_len = mtu > 6 ? (UINT16)(mtu - 6) : 0;
  }
  const UINT16 size = lc->hci_info.max_assoc_len;
  lc->p_assoc = size ? (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + size)) : nullptr;
  if (!lc->p_assoc) {
    AMP_TRACE_ERROR("!!! AMP MGR: no memory to allocate for local ctrlr AMP ASSOC");
    lc->assoc_waiters[i_rh].msg_id = 0;
    amp_send_get_amp_assoc_response(id, lc->lc_id, 1, 0, nullptr, i_rh);
    return 0;
  }
  lc->p_assoc->offset = 0;
  lc->p_assoc->len = 0;
  lc->assoc_len = 0;
  lc->assoc_req_pending = TRUE;
  if (lc->hci_info.amp_status != 0)
    btsnd_hcic_read_local_amp_assoc(lc->amp_idx, 0, 0, size);
  else
    amp_lc_switch_on(lc, "amp_process_rcvd_get_amp_assoc_request");
  amp_lc_start_timer(lc, &lc->assoc_timer, AMP_LC_TIMER_ASSOC);
  return 1;
}

void amp_send_loc_amp_info_to_remotes(tAMP_LCCB* lc, UINT8 hci_status,
                                      const tAMP_HCI_INFO* p_info) {
  if (!lc) {
    AMP_TRACE_ERROR("amp_send_loc_amp_info_to_remotes() rcvd p_lc == NULL");
    return;
  }
  AMP_TRACE_EVENT("AMP    Rcvd AMP INFO from lc_id 0x%02x %s remote waits for it", lc->lc_id,
                  lc->info_req_pending ? "At least one" : "No");
  if (!lc->info_req_pending) return;
  for (UINT16 i = 0; i < AMP_MAX_RH; i++) {
    tAMP_LC_WAITER& w = lc->info_waiters[i];
    if (!w.msg_id) continue;
    if (hci_status == 0 && p_info)
      amp_send_get_info_response(w.msg_id, lc->lc_id, 0, p_info, w.i_rh);
    else
      amp_send_get_info_response(w.msg_id, lc->lc_id, 1, nullptr, w.i_rh);
    w.msg_id = 0;
  }
  lc->info_req_pending = FALSE;
  btu_stop_timer(&lc->info_timer.tle);
  amp_refresh_power_timer(lc);
}

void amp_send_loc_amp_assoc_to_remotes(tAMP_LCCB* lc, BOOLEAN failed) {
  if (!lc) {
    AMP_TRACE_ERROR("amp_send_loc_amp_assoc_to_remotes() rcvd p_lc == NULL");
    return;
  }
  AMP_TRACE_EVENT("AMP    Rcvd AMP ASSOC from lc_id 0x%02x %s remote waits for it", lc->lc_id,
                  lc->assoc_req_pending ? "At least one" : "No");
  if (!lc->assoc_req_pending) return;
  for (UINT16 i = 0; i < AMP_MAX_RH; i++) {
    tAMP_LC_WAITER& w = lc->assoc_waiters[i];
    if (!w.msg_id) continue;
    if (failed || !lc->p_assoc)
      amp_send_get_amp_assoc_response(w.msg_id, lc->lc_id, 1, 0, nullptr, w.i_rh);
    else
      amp_send_get_amp_assoc_response(w.msg_id, lc->lc_id, 0, lc->assoc_len,
                                      (const UINT8*)(lc->p_assoc + 1), w.i_rh);
    w.msg_id = 0;
  }
  if (lc->p_assoc) GKI_freebuf(lc->p_assoc);
  lc->p_assoc = nullptr;
  lc->assoc_len = 0;
  lc->assoc_req_pending = FALSE;
  btu_stop_timer(&lc->assoc_timer.tle);
  amp_refresh_power_timer(lc);
}

// Appends one fragment; 1 when the read ended (complete or failed), 0 when
// the next fragment was requested.
void amp_hcic_read_local_amp_assoc_resp(const UINT8* p, UINT8 ctrl_id, UINT16 len) {
  if (!p) {
    AMP_TRACE_ERROR("AMP amp_hcic_read_local_amp_assoc_resp() p_data == NULL");
    return;
  }
  tAMP_LCCB* lc = amp_find_lccb_by_amp_idx(ctrl_id);
  if (!lc) {
    AMP_TRACE_ERROR("AMP amp_hcic_read_local_amp_assoc_resp() can't find controller 0x%04x",
                    ctrl_id);
    return;
  }
  if (len < 4) return;
  const UINT8 handle = p[1];
  tAMP_PLCB* pl = nullptr;
  if (handle != 0) {
    pl = amp_find_plcb_by_handle(handle, ctrl_id);
    if (!pl || !pl->in_use) {
      AMP_TRACE_ERROR(
          "AMP amp_hcic_read_local_amp_assoc_resp() Can't find description for PL handle 0x%02x on "
          "AMP Ctrlr 0x%04x",
          handle, ctrl_id);
      return;
    }
  }
  UINT8 failed[1] = {AMP_ASSOC_READ_FAILED};
  if (p[0] != 0) {
    AMP_TRACE_ERROR(
        "AMP amp_hcic_read_local_amp_assoc_resp() Controller 0x%04x returns HCI status 0x%04x",
        ctrl_id, p[0]);
    if (pl)
      amp_pl_sm_exec(pl, AMP_PL_EVT_READ_LOCAL_ASSOC_COMPL, (void*)p);
    else
      amp_send_loc_amp_assoc_to_remotes(lc, TRUE);
    return;
  }
  const UINT16 remaining = (UINT16)(p[2] | p[3] << 8);
  const UINT16 frag = (UINT16)(len - 4);
  BT_HDR* buf = pl ? pl->p_assoc : lc->p_assoc;
  UINT16* p_done = pl ? &pl->assoc_done : &lc->assoc_len;
  if (!buf) {
    AMP_TRACE_ERROR("AMP amp_hcic_read_local_amp_assoc_resp() place_to_copy == NULL");
    if (pl)
      amp_pl_sm_exec(pl, AMP_PL_EVT_READ_LOCAL_ASSOC_COMPL, failed);
    else
      amp_send_loc_amp_assoc_to_remotes(lc, TRUE);
    return;
  }
  const UINT16 max = lc->hci_info.max_assoc_len;
  const UINT16 room = (UINT16)(GKI_get_buf_size(buf) - sizeof(BT_HDR));
  if (*p_done > max || frag > max - *p_done || frag > room - *p_done) {
    AMP_TRACE_ERROR("!!! AMP MGR: AMP ASSOC reading fails for controller %i.", ctrl_id);
    AMP_TRACE_ERROR("!!! AMP MGR: the size of ASSOC is bigger than declared %i.", max);
    *p_done = 0;
    if (pl)
      amp_pl_sm_exec(pl, AMP_PL_EVT_READ_LOCAL_ASSOC_COMPL, failed);
    else
      amp_send_loc_amp_assoc_to_remotes(lc, TRUE);
    return;
  }
  memcpy((UINT8*)(buf + 1) + *p_done, p + 4, frag);
  *p_done = (UINT16)(*p_done + frag);
  buf->len = *p_done;
  if (frag >= remaining) {
    if (pl)
      amp_pl_sm_exec(pl, AMP_PL_EVT_READ_LOCAL_ASSOC_COMPL, (void*)p);
    else
      amp_send_loc_amp_assoc_to_remotes(lc, FALSE);
    return;
  }
  UINT16 ask = max;
  if (pl && pl->i_rh < AMP_MAX_RH && pl->i_rc < AMP_MAX_RC_PER_RH)
    ask = amp_cb.rh[pl->i_rh].rc[pl->i_rc].max_assoc_len;
  btsnd_hcic_read_local_amp_assoc(ctrl_id, handle, *p_done, ask);
}

// Logical-link results go to the channel whose link they are about; with
// none waiting they are only traced.
static void amp_ll_hci_unexpected(const char* what, UINT8 ctrl_id) {
  AMP_TRACE_WARNING("AMP  %s from controller %d without a logical link waiting", what, ctrl_id);
}
// The channel that sent the logical-link command: configuring on the AMP
// with the link being made.
static tAMP_LLCB* amp_ll_making_link(UINT8 ctrl_id, UINT8 pl_handle, BOOLEAN by_pl) {
  for (auto& ll : amp_cb.llcb) {
    if (!ll.in_use) continue;
    tAMP_PLCB* pl;
    if (((ll.state == AMP_AMP_CONFIG && (ll.subst == 6 || ll.subst == 8)) ||
         (ll.state == LOG_LINK_DISCONNECTING && ll.amp_disc && !ll.logical_link_disced)) &&
        ll.ctrl_idx == ctrl_id && !ll.ll_valid)
      pl = ll.p_pl;
    else if (ll.state == LOG_LINK_MOVING && ll.create_status == 2 && ll.move_ctrl_idx == ctrl_id)
      pl = ll.p_pl_move;  // the link a move goes to
    else
      continue;
    if (by_pl && (!pl || pl->handle != pl_handle)) continue;
    return &ll;
  }
  return nullptr;
}
static void amp_ll_hci_status(UINT8 status, UINT8 ctrl_id, const char* what) {
  tAMP_LLCB* p = amp_ll_making_link(ctrl_id, 0, FALSE);
  if (!p) return amp_ll_hci_unexpected(what, ctrl_id);
  amp_ll_sm_exec(p, AMP_LL_HCI_LOG_LINK_STAT, &status);
}
void amp_hcic_create_logical_link_status(UINT8 status, UINT8 ctrl_id) {
  amp_ll_hci_status(status, ctrl_id, "Create Logical Link status");
}
void amp_hcic_accept_logical_link_status(UINT8 status, UINT8 ctrl_id) {
  amp_ll_hci_status(status, ctrl_id, "Accept Logical Link status");
}
// Status, logical link handle (2), physical link handle, flow identifier.
void amp_hcic_logical_link_complete(const UINT8* p, UINT8 ctrl_id) {
  if (!p) return;
  tAMP_LLCB* ll = amp_ll_making_link(ctrl_id, p[3], TRUE);
  if (!ll) return amp_ll_hci_unexpected("Logical Link Complete", ctrl_id);
  amp_ll_sm_exec(ll, AMP_LL_HCI_LOG_LINK_COMPL, (void*)p);
}
// The channel waiting for the controller to drop the link a move left
// behind on that controller (by handle when known).
static tAMP_LLCB* amp_ll_old_leg(UINT8 ctrl_id, const UINT16* p_handle) {
  for (auto& ll : amp_cb.llcb)
    if (ll.in_use && ll.old_leg_pending && ll.old_leg_ctrl_idx == ctrl_id &&
        (!p_handle || ll.old_leg_handle == *p_handle))
      return &ll;
  return nullptr;
}
void amp_hcic_disconnect_logical_link_status(UINT8 status, UINT8 ctrl_id) {
  if (tAMP_LLCB* ll = amp_ll_old_leg(ctrl_id, nullptr)) {
    amp_ll_sm_exec(ll, AMP_LL_HCI_DISC_LOG_LINK_AFTER_MOVE_STAT, &status);
    return;
  }
  for (auto& ll : amp_cb.llcb)
    if (ll.in_use && ll.state == LOG_LINK_DISCONNECTING && ll.amp_disc && !ll.logical_link_disced &&
        ll.ctrl_idx == ctrl_id) {
      amp_ll_sm_exec(&ll, AMP_LL_HCI_DISC_LOG_LINK_STAT, &status);
      return;
    }
  amp_ll_hci_unexpected("Disconnect Logical Link status", ctrl_id);
}
// Status, logical link handle (2), reason.
void amp_hcic_disconnect_logical_link_complete(const UINT8* p, UINT8 ctrl_id) {
  if (!p) return;
  const UINT16 handle = (UINT16)(p[1] | p[2] << 8);
  if (tAMP_LLCB* old = amp_ll_old_leg(ctrl_id, &handle)) {
    amp_ll_sm_exec(old, AMP_LL_HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL, (void*)p);
    return;
  }
  tAMP_LLCB* ll = amp_find_ll_by_ll_handle(handle, ctrl_id);
  if (!ll) return amp_ll_hci_unexpected("Disconnection Logical Link Complete", ctrl_id);
  amp_ll_sm_exec(ll, AMP_LL_HCI_DISC_LOG_LINK_COMPL, (void*)p);
}
void amp_hcic_cancel_logical_link_complete(const UINT8*, UINT8 ctrl_id) {
  amp_ll_hci_unexpected("Logical Link Cancel", ctrl_id);
}
// The status goes to the channel whose best-effort flow change is under
// way on the controller's link; the completion to the channel on that link.
void amp_hcic_flow_spec_modif_status(UINT8 status, UINT8 ctrl_id) {
  tAMP_PLCB* pl = &amp_cb.lc.pl;
  tAMP_LLCB* ll = pl->in_use && pl->amp_idx == ctrl_id ? pl->p_be_modif_llcb : nullptr;
  if (!ll || !ll->in_use) return amp_ll_hci_unexpected("flow modify status", ctrl_id);
  amp_ll_sm_exec(ll, AMP_LL_HCI_FLOW_SPEC_MODIF_STAT, &status);
}
// Status, logical link handle (2).
void amp_hcic_flow_spec_modify_complete(const UINT8* p, UINT8 ctrl_id) {
  if (!p) return;
  tAMP_LLCB* ll = amp_find_ll_by_ll_handle((UINT16)(p[1] | p[2] << 8), ctrl_id);
  if (!ll) return amp_ll_hci_unexpected("flow modify completion", ctrl_id);
  amp_ll_sm_exec(ll, AMP_LL_HCI_FLOW_SPEC_MODIF_COMPLETE, (void*)p);
}
