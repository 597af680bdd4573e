// The physical link's state machine: creating a link to a peer's AMP
// controller or accepting the peer's, writing and reading the assocs,
// keying it, and taking it down from either side.
#include <string.h>

#include "amp_int.h"
#include "btm_api.h"
#include "hci_api.h"
#include "hcimsgs.h"

// Both types run on the block's single link_timer: the first while a link is being built or taken
// down, the second once it is up. Starting one replaces the other.
#define AMP_TTYPE_PL_PROC 92
#define AMP_TTYPE_PL_IDLE 93
#define AMP_PL_PROC_TIMEOUT_S 8
#define AMP_PL_DISC_TIMEOUT_S 2
#define AMP_PL_IDLE_TIMEOUT_S 30
#define AMP_PL_REQ_TIMEOUT_S 20
// The step by which assoc_done advances for each completed write. It has to match the number of
// bytes one write command carries, or parts of the assoc would be skipped or repeated.
#define AMP_ASSOC_FRAG 248
#define AMP_DISC_REASON 0x1F

static const char* amp_pl_state_name(UINT8 st) {
  // Indexed by the state's value, so the order must follow the AMP_PL_ST_ constants.
  static const char* const names[] = {"IDLE", "CREATING", "ACCEPTING", "OPERATING",
                                      "DISCONNECTING"};
  return st <= AMP_PL_ST_DISCONNECTING ? names[st] : "UNKNOWN";
}

// State and substate are folded into one number: state 4 with substate 23 gives 423. Substates run
// 1 to 5 when creating, 11 to 13 when accepting and 21 to 23 when disconnecting. Idle and
// operating links use substate 0 and get the unknown text.
const char* amp_get_pl_substate_name(UINT8 st, UINT8 sub) {
  switch (st * 100 + sub) {
    case 101:
      return "WAIT_CR_PHYS_L_STAT";
    case 102:
      return "WAIT_WRITE_REM_ASSOC_COMPL";
    case 103:
      return "WAIT_CHANN_SELECT_EVT";
    case 104:
      return "WAIT_READ_LOCAL_ASSOC";
    case 105:
      return "WAIT_CREATE_PHYS_L_COMPL";
    case 211:
      return "WAIT_ACCEPT_PHYS_L_STAT";
    case 212:
      return "WAIT_WRITE_REM_ASSOC_COMPL";
    case 213:
      return "WAIT_ACCEPT_PHYS_L_COMPL";
    case 421:
      return "DISCONN_FROM_OPERAT";
    case 422:
      return "DISCONN_FROM_CONN";
    case 423:
      return "DISCONN_TO_ACCEPT";
    default:
      return "????_UNKNOWN_SUBST";
  }
}

// Null when the block's indices point at no record. That can happen, because amp_pl_sm_init_entry
// stores the result of its controller lookup unchecked, so callers test the result.
static tAMP_RCCB* amp_pl_rc(tAMP_PLCB* pl) {
  if (pl->i_rh >= AMP_MAX_RH || pl->i_rc >= AMP_MAX_RC_PER_RH) return nullptr;
  return &amp_cb.rh[pl->i_rh].rc[pl->i_rc];
}

static void amp_pl_enter(tAMP_PLCB* pl, UINT8 st, UINT8 sub) {
  pl->state = st;
  pl->subst = sub;
}

static void amp_pl_start_timer(tAMP_PLCB* pl, UINT16 type, UINT32 secs) {
  btu_stop_timer(&pl->link_timer);
  btu_start_timer(&pl->link_timer, type, secs);
}

void amp_pl_status_notificatication(tAMP_PLCB* pl) {
  if (!(amp_cb.status_mask & 1) || !amp_cb.p_status_cback) return;
  tAMP_STATUS_DATA d = {};
  // Taken from the block's state at the time of the call, so a link that comes up must enter
  // OPERATING before it is reported.
  d.phys_link_present = pl->state != AMP_PL_ST_IDLE;
  memcpy(d.bd_addr, pl->bd_addr, BD_ADDR_LEN);
  amp_cb.p_status_cback(AMP_STATUS_EVT_PHYS_LINK, &d);
}

static void amp_pl_waiting_on_br_edr(tAMP_PLCB* pl) {
  amp_use_br_edr_for_all_on_rh(pl->i_rh);
}

static void amp_pl_release(tAMP_PLCB* pl, BOOLEAN notify) {
  amp_deallocate_plcb(pl, TRUE);
  if (notify) amp_pl_status_notificatication(pl);
}

static BOOLEAN amp_pl_host_in_use(const tAMP_PLCB* pl) {
  return pl->i_rh < AMP_MAX_RH && amp_cb.rh[pl->i_rh].in_use;
}

// Steps 3 (HCI part, no state change) and 4 of the failure procedure.
static void amp_pl_sm_send_link_disconn(tAMP_PLCB* pl, BOOLEAN hci, BOOLEAN a2mp) {
  if (hci) {
    btsnd_hcic_disc_physical_link(pl->amp_idx, pl->handle, AMP_DISC_REASON);
    pl->hci_disc_sent = TRUE;
  }
  // The peer is not asked to disconnect when it asked for that itself and its host record is still
  // in use.
  if (a2mp && !(pl->peer_disc && amp_pl_host_in_use(pl))) amp_send_disconnect_phys_link_request(pl);
}

// Common end of a failed creation or acceptance. hci says that the controller holds a link to
// cancel, a2mp that the peer has to be told. With hci FALSE the block is released before this
// returns, so callers must not touch pl afterwards.
static void amp_pl_sm_on_create_accept_fail(tAMP_PLCB* pl, BOOLEAN hci, BOOLEAN a2mp) {
  // Only the initiator works from the assoc kept on the remote controller's record and has local
  // channels waiting for the link; the acceptor's copy is on the block itself.
  if (pl->initiator) {
    tAMP_RCCB* rc = amp_pl_rc(pl);
    if (rc && rc->p_assoc) {
      GKI_freebuf(rc->p_assoc);
      rc->p_assoc = nullptr;
      rc->assoc_len = 0;
    }
    amp_pl_waiting_on_br_edr(pl);
  }
  if (pl->p_assoc) {
    GKI_freebuf(pl->p_assoc);
    pl->p_assoc = nullptr;
  }
  if (pl->state == AMP_PL_ST_CREATING || pl->state == AMP_PL_ST_ACCEPTING) {
    if (hci) {
      // The block has to outlive the cancel: substate 22 waits for the controller's Physical Link
      // Complete, and the short timer releases the block if that does not come.
      amp_pl_enter(pl, AMP_PL_ST_DISCONNECTING, 22);
      amp_pl_start_timer(pl, AMP_TTYPE_PL_PROC, AMP_PL_DISC_TIMEOUT_S);
      btsnd_hcic_disc_physical_link(pl->amp_idx, pl->handle, AMP_DISC_REASON);
      pl->hci_disc_sent = TRUE;
    } else {
      // The cancel goes out while the block still holds the peer's ids;
      // releasing it then stops the request's timer with the block, so no
      // timer entry outlives the link (the peer's answer finds no link).
      if (a2mp && !(pl->peer_disc && amp_pl_host_in_use(pl)))
        amp_send_disconnect_phys_link_request(pl);
      amp_deallocate_plcb(pl, TRUE);
      return;
    }
  }
  // hci is FALSE here because the disconnect command has already gone out above; only the peer
  // remains to be told.
  amp_pl_sm_send_link_disconn(pl, FALSE, a2mp);
}

// Prepares a block for either direction and does nothing on a bad request. It leaves p_assoc and
// assoc_total alone, since on the accepting side they already hold the peer's assoc. Each run
// takes a new handle and counts the link once more.
void amp_pl_sm_init_entry(tAMP_PLCB* pl, const tAMP_PL_REQ* req) {
  if (!req || req->i_lc != 0 || req->i_rh >= AMP_MAX_RH) return;
  pl->handle = amp_next_pl_handle();
  amp_pl_enter(pl, AMP_PL_ST_IDLE, 0);
  amp_cb.lc.cur_num_phs_lnks++;
  pl->i_lc = 0;
  pl->rc_id = req->rc_id;
  pl->i_rh = req->i_rh;
  pl->i_rc = amp_find_rc_by_rh_rc_id(req->i_rh, req->rc_id);
  memcpy(pl->bd_addr, amp_cb.rh[req->i_rh].bd_addr, BD_ADDR_LEN);
  pl->num_llcbs = 0;
  pl->amp_idx = amp_cb.lc.amp_idx;
  // Comes last, with the peer's address and indices in place. Callers read key_to_save to learn
  // whether a key was found.
  amp_pl_choose_key(pl);
}

// Writes the next fragment of the assoc; true when all of it is written.
static BOOLEAN amp_pl_write_next(tAMP_PLCB* pl, const UINT8* assoc, UINT16 total) {
  // On entry assoc_done is the offset of the fragment just written. With a total of 600, the first
  // completion writes from 248 with 352 left, the second from 496 with 104 left, and the third
  // finds 744 past the end and returns TRUE. A total of exactly 248 is finished after the first
  // write.
  UINT16 next = pl->assoc_done + AMP_ASSOC_FRAG;
  if (total > next) {
    pl->assoc_done = next;
    btsnd_hcic_write_remote_amp_assoc(pl->amp_idx, pl->handle, next, total - next, assoc + next);
    return FALSE;
  }
  pl->assoc_done = total;
  return TRUE;
}

static void amp_pl_came_up(tAMP_PLCB* pl, BOOLEAN accepting) {
  // The state changes first, so that the requests and channels started below find an operating
  // link.
  amp_pl_enter(pl, AMP_PL_ST_OPERATING, 0);
  if (pl->peer_mac_valid) UAMP_SetPeerMac(pl->peer_mac);
  amp_cb.lc.state = AMP_LC_IN_USE;
  if (accepting) {
    tAMP_RCCB* rc = amp_pl_rc(pl);
    if (rc) rc->state = AMP_RC_ASSOC_STORED;
  }
  amp_pl_save_amp_key(pl);
  amp_process_held_requests(&amp_cb.lc, pl);
  amp_start_l2cap_conn_for_pl(pl);
  // num_llcbs is read only after held requests and L2CAP connections were started, so that
  // channels they put on the link count. An accepted link that carries channels gets no idle
  // timer.
  if (!accepting || pl->num_llcbs == 0) {
    amp_pl_start_timer(pl, AMP_TTYPE_PL_IDLE, AMP_PL_IDLE_TIMEOUT_S);
    if (amp_cb.lc.radio_on) btu_stop_timer(&amp_cb.lc.power_timer.tle);
  }
  amp_pl_status_notificatication(pl);
}

static void amp_pl_stop_create_req(tAMP_PLCB* pl) {
  if (pl->create_msg_id) {
    AMP_TRACE_DEBUG("AMP    PLh: 0x%02x  AMP protocol timer is still running. Stop it.",
                    pl->handle);
    // With the id cleared, a late response to this request no longer matches the link and is
    // ignored.
    pl->create_msg_id = 0;
    btu_stop_timer(&pl->create_timer);
  }
  btu_stop_timer(&pl->link_timer);
}

// Starts a link for a local channel or for the peer. Both need a tAMP_PL_REQ, so an event without
// data is dropped.
static UINT8 amp_pl_idle_sm(tAMP_PLCB* pl, UINT8 event, void* p_data) {
  if (!p_data) {
    AMP_TRACE_DEBUG("AMP    PLh: 0x%02x  rcvd no data. No actions", pl->handle);
    return 0;
  }
  if (event != AMP_PL_EVT_CREATE_FROM_ABOVE && event != AMP_PL_EVT_CREATE_FROM_PEER) return 0;
  amp_pl_sm_init_entry(pl, (const tAMP_PL_REQ*)p_data);
  if (pl->key_to_save == AMP_KEY_NONE_DERIVED) {
    // Without a key there is no link: the block goes (the peer's request
    // is answered and released by its handler).
    if (event == AMP_PL_EVT_CREATE_FROM_ABOVE) {
      // The indices are copied out because the block is gone by the time the channels are sent to
      // BR/EDR.
      const UINT16 i_rh = pl->i_rh, i_rc = pl->i_rc;
      amp_deallocate_plcb(pl, TRUE);
      amp_use_br_edr_for_all_on_rh_rc(i_rh, i_rc);
    }
    return 1;
  }
  if (event == AMP_PL_EVT_CREATE_FROM_ABOVE) {
    pl->initiator = TRUE;
    btsnd_hcic_create_physical_link(pl->amp_idx, pl->handle, pl->key_len, pl->link_key_type,
                                    pl->key);
    amp_pl_enter(pl, AMP_PL_ST_CREATING, 1);
  } else {
    pl->initiator = FALSE;
    pl->acceptor = TRUE;
    // A controller that is not ready cannot take the command yet. The block waits in substate 11
    // all the same, and the LC_READY event sends the accept later.
    if (amp_cb.lc.hci_info.amp_status != 0)
      btsnd_hcic_accept_physical_link(pl->amp_idx, pl->handle, pl->key_len, pl->link_key_type,
                                      pl->key);
    else if (!amp_cb.lc.radio_on)
      amp_power_ctrl_func(&amp_cb.lc, TRUE);
    amp_pl_enter(pl, AMP_PL_ST_ACCEPTING, 11);
  }
  // One period covers the whole exchange with controller and peer; later steps do not restart it.
  amp_pl_start_timer(pl, AMP_TTYPE_PL_PROC, AMP_PL_PROC_TIMEOUT_S);
  return 1;
}

// The status is the first byte of the event's data. Missing data reads as 0xFF, so it is handled
// as a failure.
static UINT8 amp_status_of(void* p_data) {
  return p_data ? *(const UINT8*)p_data : 0xFF;
}

// The initiator's path: create status, writing the peer's assoc, channel selection, reading the
// local assoc, the request to the peer, then the link complete event. Substates 1 to 5 mark which
// of these is awaited.
static UINT8 amp_pl_creating_sm(tAMP_PLCB* pl, UINT8 event, void* p_data) {
  tAMP_RCCB* rc = amp_pl_rc(pl);
  switch (event) {
    case AMP_PL_EVT_DISC_FROM_ABOVE:
    case AMP_PL_EVT_DISC_DEAD_HOST:
    case AMP_PL_EVT_TIMEOUT:
      // The peer is told only in substate 5, because before that it has not been sent a create
      // request.
      amp_pl_sm_on_create_accept_fail(pl, TRUE, pl->subst == 5);
      return 1;
    case AMP_PL_EVT_DISC_TO_ACCEPT:
      // Lost race: the peer's assoc is already on the block and must survive, so the common
      // failure path, which frees it, is not used. peer_disc keeps a disconnect request from going
      // to the peer, which is waiting for us to accept.
      amp_pl_enter(pl, AMP_PL_ST_DISCONNECTING, 23);
      pl->peer_disc = TRUE;
      amp_pl_sm_send_link_disconn(pl, TRUE, TRUE);
      return 1;
    case AMP_PL_EVT_CREATE_FAIL:
      amp_pl_sm_on_create_accept_fail(pl, TRUE, FALSE);
      return 1;
    case AMP_PL_EVT_HCI_CREATE_STATUS:
      if (amp_status_of(p_data) != 0) {
        // The controller refused the command, so there is no link to cancel. The checks that
        // follow pass hci TRUE, because by then the controller has one.
        amp_pl_sm_on_create_accept_fail(pl, FALSE, FALSE);
      } else if (!rc || !rc->p_assoc) {
        amp_pl_sm_on_create_accept_fail(pl, TRUE, FALSE);
      } else if (rc->assoc_len > amp_cb.lc.hci_info.max_assoc_len) {
        AMP_TRACE_ERROR(
            "!!! AMP    PLh:0x%02x not enough space:%d to write AMP Assoc. max:%d. Try "
            "to connect on BR/EDR",
            pl->handle, rc->assoc_len, amp_cb.lc.hci_info.max_assoc_len);
        amp_pl_sm_on_create_accept_fail(pl, TRUE, FALSE);
      } else {
        pl->assoc_done = 0;
        // Done before the write, because the assoc is freed once its last fragment is written.
        amp_pl_note_peer_mac(pl, (const UINT8*)(rc->p_assoc + 1), rc->assoc_len);
        btsnd_hcic_write_remote_amp_assoc(pl->amp_idx, pl->handle, 0, rc->assoc_len,
                                          (const UINT8*)(rc->p_assoc + 1));
        pl->subst = 2;
      }
      return 1;
    case AMP_PL_EVT_HCI_WRITE_ASSOC_COMPL:
      if (amp_status_of(p_data) != 0 || !rc || !rc->p_assoc) {
        amp_pl_sm_on_create_accept_fail(pl, TRUE, FALSE);
      } else if (amp_pl_write_next(pl, (const UINT8*)(rc->p_assoc + 1), rc->assoc_len)) {
        // The whole assoc is with the controller, so the copy on the remote controller's record is
        // released and the link waits for the channel selection.
        pl->subst = 3;
        GKI_freebuf(rc->p_assoc);
        rc->p_assoc = nullptr;
      }
      return 1;
    case AMP_PL_EVT_HCI_CHANNEL_SELECT: {
      pl->subst = 4;
      if (pl->p_assoc) {
        AMP_TRACE_WARNING("AMP    PLh: 0x%02x  old local assoc not released", pl->handle);
        GKI_freebuf(pl->p_assoc);
      }
      UINT16 max = amp_cb.lc.hci_info.max_assoc_len;
      pl->p_assoc = max ? (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + max)) : nullptr;
      if (!pl->p_assoc) {
        AMP_TRACE_ERROR(
            "!!! AMP MGR: Can't read HCI AMP ASSOC for PLh 0x%02x.  Try to connect on BR/EDR",
            pl->handle);
        amp_pl_sm_on_create_accept_fail(pl, TRUE, FALSE);
        return 1;
      }
      pl->p_assoc->offset = 0;
      pl->p_assoc->len = 0;
      pl->assoc_done = 0;
      btsnd_hcic_read_local_amp_assoc(pl->amp_idx, pl->handle, 0, rc ? rc->max_assoc_len : max);
      return 1;
    }
    case AMP_PL_EVT_READ_LOCAL_ASSOC_COMPL: {
      if (amp_status_of(p_data) != 0 || !pl->p_assoc) {
        amp_pl_sm_on_create_accept_fail(pl, TRUE, FALSE);
        return 1;
      }
      UINT8 sent =
          amp_send_create_phys_link_request(pl, pl->assoc_done, (const UINT8*)(pl->p_assoc + 1));
      GKI_freebuf(pl->p_assoc);
      // Cleared at once, since the failure path below frees p_assoc as well and would otherwise
      // free it twice.
      pl->p_assoc = nullptr;
      if (!sent) {
        AMP_TRACE_ERROR(
            "AMP    PLh: 0x%02x. Can't send Create Physical Link Request. Try to "
            "connect on BR/EDR",
            pl->handle);
        amp_pl_sm_on_create_accept_fail(pl, TRUE, FALSE);
        return 1;
      }
      btu_start_timer(&pl->create_timer, AMP_TTYPE_PL_REQ, AMP_PL_REQ_TIMEOUT_S);
      // From here on the peer knows of the attempt: a crossing request from it is a race, and a
      // failure has to be announced to it.
      pl->subst = 5;
      return 1;
    }
    case AMP_PL_EVT_HCI_PHYS_LINK_COMPL: {
      // On failure the controller has already dropped the link, so nothing is cancelled there; the
      // peer is told only if the request had reached substate 5.
      BOOLEAN cancel = pl->subst == 5;
      amp_pl_stop_create_req(pl);
      if (amp_status_of(p_data) != 0)
        amp_pl_sm_on_create_accept_fail(pl, FALSE, cancel);
      else
        amp_pl_came_up(pl, FALSE);
      return 1;
    }
    case AMP_PL_EVT_HCI_DISC_COMPL:
      amp_pl_waiting_on_br_edr(pl);
      // No notification, because this link was never reported as up.
      amp_pl_release(pl, FALSE);
      return 1;
    default:
      return 0;
  }
}

// The acceptor's path. The peer started this link and counts on it, so the failures here pass a2mp
// TRUE. The assoc written is the copy on the block, not the one on the remote controller's record.
static UINT8 amp_pl_accepting_sm(tAMP_PLCB* pl, UINT8 event, void* p_data) {
  switch (event) {
    case AMP_PL_EVT_DISC_FROM_ABOVE:
    case AMP_PL_EVT_DISC_DEAD_HOST:
    case AMP_PL_EVT_TIMEOUT:
      amp_pl_sm_on_create_accept_fail(pl, TRUE, TRUE);
      return 1;
    case AMP_PL_EVT_HCI_WRITE_ASSOC_COMPL:
      if (amp_status_of(p_data) != 0 || !pl->p_assoc) {
        AMP_TRACE_ERROR(
            "!!! AMP PLh:0x%02x lost AMP ASSOC rcvd from the far end in CREATE PHYS "
            "LINK Request. Try to connect on BR/EDR",
            pl->handle);
        amp_pl_sm_on_create_accept_fail(pl, TRUE, TRUE);
      } else if (amp_pl_write_next(pl, (const UINT8*)(pl->p_assoc + 1), pl->assoc_total)) {
        pl->subst = 13;
        GKI_freebuf(pl->p_assoc);
        pl->p_assoc = nullptr;
      }
      return 1;
    case AMP_PL_EVT_HCI_PHYS_LINK_COMPL:
      amp_pl_stop_create_req(pl);
      if (amp_status_of(p_data) != 0)
        amp_pl_sm_on_create_accept_fail(pl, FALSE, TRUE);
      else
        amp_pl_came_up(pl, TRUE);
      return 1;
    case AMP_PL_EVT_HCI_ACCEPT_STATUS:
      if (amp_status_of(p_data) != 0) {
        amp_pl_sm_on_create_accept_fail(pl, FALSE, TRUE);
      } else if (!pl->p_assoc) {
        amp_pl_sm_on_create_accept_fail(pl, TRUE, TRUE);
      } else if (pl->assoc_total > amp_cb.lc.hci_info.max_assoc_len) {
        AMP_TRACE_ERROR(
            "!!! AMP MGR: PLh: 0x%02x not enough space (%d) to write AMP Assoc (%d). "
            "Try to connect on BR/EDR",
            pl->handle, amp_cb.lc.hci_info.max_assoc_len, pl->assoc_total);
        amp_pl_sm_on_create_accept_fail(pl, TRUE, TRUE);
      } else {
        pl->assoc_done = 0;
        amp_pl_note_peer_mac(pl, (const UINT8*)(pl->p_assoc + 1), pl->assoc_total);
        btsnd_hcic_write_remote_amp_assoc(pl->amp_idx, pl->handle, 0, pl->assoc_total,
                                          (const UINT8*)(pl->p_assoc + 1));
        pl->subst = 12;
      }
      return 1;
    case AMP_PL_EVT_HCI_DISC_COMPL:
      amp_pl_release(pl, FALSE);
      return 1;
    // Sends the accept that was put off while the controller was powered down. The substate is
    // still 11, so the accept status event finds the link.
    case AMP_PL_EVT_LC_READY:
      btsnd_hcic_accept_physical_link(pl->amp_idx, pl->handle, pl->key_len, pl->link_key_type,
                                      pl->key);
      return 1;
    default:
      return 0;
  }
}

static UINT8 amp_pl_operating_sm(tAMP_PLCB* pl, UINT8 event, void*) {
  switch (event) {
    case AMP_PL_EVT_DISC_DEAD_HOST:
      pl->peer_disc = TRUE;
      [[fallthrough]];
    case AMP_PL_EVT_DISC_FROM_ABOVE:
      // Channels are asked to move away before the state changes and the controller is told to
      // drop the link.
      amp_move_ll_from_pl(pl);
      amp_pl_enter(pl, AMP_PL_ST_DISCONNECTING, 21);
      amp_pl_start_timer(pl, AMP_TTYPE_PL_PROC, AMP_PL_DISC_TIMEOUT_S);
      amp_pl_sm_send_link_disconn(pl, TRUE, TRUE);
      return 1;
    case AMP_PL_EVT_HCI_DISC_COMPL: {
      amp_move_ll_from_pl(pl);
      // The link went down without this side asking for it, so the peer is told unless it was the
      // one to end the link.
      if (!pl->peer_disc) amp_send_disconnect_phys_link_request(pl);
      amp_pl_release(pl, TRUE);
      return 1;
    }
    default:
      return 0;
  }
}

static UINT8 amp_pl_disconnecting_sm(tAMP_PLCB* pl, UINT8 event, void* p_data) {
  const UINT8 status = amp_status_of(p_data);
  switch (event) {
    case AMP_PL_EVT_HCI_PHYS_LINK_COMPL:
      // Status 2 is how the cancelled creation ends after a lost race. The same block then starts
      // over as acceptor, using the peer's assoc saved on it.
      if (pl->subst == 23 && status == 2) {
        AMP_TRACE_DEBUG("AMP    Time to accept link after lost race.");
        amp_pl_enter(pl, AMP_PL_ST_IDLE, 0);
        // amp_pl_sm_init_entry counts the link again on the way back in, so the first count is
        // taken off here.
        if (amp_cb.lc.cur_num_phs_lnks) amp_cb.lc.cur_num_phs_lnks--;
        btu_stop_timer(&pl->link_timer);
        tAMP_PL_REQ req = {pl->i_lc, pl->rc_id, pl->i_rh};
        amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_FROM_PEER, &req);
      } else if (pl->subst == 22) {
        if (status != 0) {
          AMP_TRACE_DEBUG(
              "AMP    PLh: 0x%02x status: 0x%02x. Disconnected while creating connection.",
              pl->handle, status);
          amp_pl_release(pl, FALSE);
        } else {
          // The link came up before the cancel took effect. It is now a complete link: its key is
          // saved and it is disconnected again, with substate 21 so that the next Disconnect
          // Complete releases it.
          amp_pl_save_amp_key(pl);
          pl->subst = 21;
          amp_pl_sm_send_link_disconn(pl, TRUE, TRUE);
        }
      } else {
        amp_pl_release(pl, TRUE);
      }
      return 1;
    case AMP_PL_EVT_HCI_DISC_STATUS:
      // A refused disconnect brings no complete event, so the block is released now. On success it
      // stays until that event arrives.
      if (status != 0) amp_pl_release(pl, TRUE);
      return 1;
    case AMP_PL_EVT_HCI_DISC_COMPL:
      // While a creation is being cancelled, Physical Link Complete still has to come. Releasing
      // the block here would leave that event without its link and, in substate 23, lose the
      // restart as acceptor.
      if ((pl->subst == 23 || pl->subst == 22) && status == 0) {
        AMP_TRACE_DEBUG("AMP    PLh: 0x%02x waits for Physical Link Complete", pl->handle);
        return 1;
      }
      if (status == 0) amp_pl_waiting_on_br_edr(pl);
      amp_pl_release(pl, TRUE);
      return 1;
    // The controller did not finish in time; the block is released anyway and the channels go to
    // BR/EDR.
    case AMP_PL_EVT_TIMEOUT:
      amp_pl_waiting_on_br_edr(pl);
      amp_pl_release(pl, TRUE);
      return 1;
    default:
      return 0;
  }
}

// Single entry for events of a link. Handlers run to the end before it returns, so p_data may
// point at a caller's local variable. The block may have been released by then, so callers should
// not rely on pl unless they know the path taken.
UINT8 amp_pl_sm_exec(tAMP_PLCB* pl, UINT8 event, void* p_data) {
  if (!pl) {
    AMP_TRACE_ERROR("AMP    amp_pl_sm_exec NULL link");
    return 0;
  }
  if (!pl->in_use) {
    AMP_TRACE_WARNING("AMP    PLh: 0x%02x  is NOT IN USE and rcv evt: 0x%04x.", pl->handle, event);
    return 0;
  }
  // Kept in a local because the handlers change the state; the event belongs to the state it
  // arrived in.
  const UINT8 st = pl->state;
  AMP_TRACE_EVENT("AMP    PLh: 0x%02x evt %d moves SM from %s/%s", pl->handle, event,
                  amp_pl_state_name(st), amp_get_pl_substate_name(st, pl->subst));
  UINT8 acted = 0;
  switch (st) {
    case AMP_PL_ST_IDLE:
      acted = amp_pl_idle_sm(pl, event, p_data);
      break;
    case AMP_PL_ST_CREATING:
      acted = amp_pl_creating_sm(pl, event, p_data);
      break;
    case AMP_PL_ST_ACCEPTING:
      acted = amp_pl_accepting_sm(pl, event, p_data);
      break;
    case AMP_PL_ST_OPERATING:
      acted = amp_pl_operating_sm(pl, event, p_data);
      break;
    case AMP_PL_ST_DISCONNECTING:
      acted = amp_pl_disconnecting_sm(pl, event, p_data);
      break;
  }
  if (!acted) AMP_TRACE_EVENT("AMP    PLh: 0x%02x  No actions", pl->handle);
  return acted;
}

void amp_pl_disconnect_from_above(tAMP_PLCB* p_pl) {
  amp_pl_sm_exec(p_pl, AMP_PL_EVT_DISC_FROM_ABOVE, nullptr);
}

// Asks the operational channels on this link to move and returns how many are moving afterwards,
// including those that already were. The state is read again after the request, so a channel
// counts as soon as the request has set it moving.
UINT8 amp_move_ll_from_pl(tAMP_PLCB* pl) {
  UINT8 moving = 0;
  for (auto& ll : amp_cb.llcb) {
    if (!ll.in_use || ll.p_pl != pl) continue;
    if (ll.state == LOG_LINK_OPERATIONAL) amp_chan_move_req(ll.cid);
    if (ll.state == LOG_LINK_MOVING) moving++;
  }
  return moving;
}

// ---- HCI events of the AMP controller, routed to the link ----

static UINT8 amp_pl_route(tAMP_PLCB* pl, UINT8 event, const UINT8* p) {
  if (!pl || !pl->in_use) return 0;
  amp_pl_sm_exec(pl, event, (void*)p);
  return 1;
}

UINT8 amp_hcic_create_phys_link_status(UINT8 status, UINT8 ctrl_idx) {
  // The status event carries no handle, so the link is found by being the first on this controller
  // still in substate 1. The accept status does the same with substate 11.
  return amp_pl_route(amp_find_1st_plcb_in_the_state(AMP_PL_ST_CREATING, 1, ctrl_idx),
                      AMP_PL_EVT_HCI_CREATE_STATUS, &status);
}

UINT8 amp_hcic_accept_phys_link_status(UINT8 status, UINT8 ctrl_idx) {
  return amp_pl_route(amp_find_1st_plcb_in_the_state(AMP_PL_ST_ACCEPTING, 11, ctrl_idx),
                      AMP_PL_EVT_HCI_ACCEPT_STATUS, &status);
}

UINT8 amp_hcic_disconnect_physical_link_status(UINT8 status, UINT8 ctrl_idx) {
  return amp_pl_route(amp_find_1st_plcb_in_the_state(AMP_PL_ST_DISCONNECTING, 0, ctrl_idx),
                      AMP_PL_EVT_HCI_DISC_STATUS, &status);
}

// The handle is the event's second byte (after the status), or its first.
static UINT8 amp_pl_route_by_handle(const UINT8* p, UINT16 len, UINT8 handle_at, UINT8 ctrl_idx,
                                    UINT8 event) {
  // An event too short to contain its handle is dropped: with handle_at 1 it needs at least two
  // bytes.
  if (!p || len <= handle_at) return 0;
  return amp_pl_route(amp_find_plcb_by_handle(p[handle_at], ctrl_idx), event, p);
}

UINT8 amp_hcic_write_rem_assoc_com_compl(const UINT8* p, UINT16 len, UINT8 ctrl_idx) {
  return amp_pl_route_by_handle(p, len, 1, ctrl_idx, AMP_PL_EVT_HCI_WRITE_ASSOC_COMPL);
}

UINT8 amp_hcic_channel_select_event(const UINT8* p, UINT16 len, UINT8 ctrl_idx) {
  // This event has no status and begins with the handle, so its handler must not read the first
  // byte as a status.
  return amp_pl_route_by_handle(p, len, 0, ctrl_idx, AMP_PL_EVT_HCI_CHANNEL_SELECT);
}

UINT8 amp_hcic_physical_link_complete(const UINT8* p, UINT16 len, UINT8 ctrl_idx) {
  return amp_pl_route_by_handle(p, len, 1, ctrl_idx, AMP_PL_EVT_HCI_PHYS_LINK_COMPL);
}

UINT8 amp_hcic_disconnect_physical_link_complete(const UINT8* p, UINT16 len, UINT8 ctrl_idx) {
  return amp_pl_route_by_handle(p, len, 1, ctrl_idx, AMP_PL_EVT_HCI_DISC_COMPL);
}
