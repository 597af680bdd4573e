// The channel state machine: one handler per state, each a switch on the
// event. Every event of a managed channel enters through amp_ll_sm_exec.
#include <string.h>

#include "amp_int.h"
#include "hci_api.h"
#include "hcimsgs.h"

// ---- Names the trace lines print ----

static const char* amp_ll_evt_name(UINT8 e) {
  // The cases are literal numbers grouped by source: 10 to 20 for the peer, 30 to 48 for the upper
  // layer, 50 to 58 for the controller, 60 and 61 for timers. A renumbered event needs its case
  // changed here as well, or the trace misleads.
  switch (e) {
    case 10:
      return "PEER_CREATE_CHAN_REQ";
    case 11:
      return "PEER_CONN_REQ";
    case 12:
      return "PEER_CONF_REQ";
    case 13:
      return "PEER_CONF_RESP";
    case 14:
      return "PEER_DISC_REQ";
    case 15:
      return "PEER_DISC_CFM";
    case 16:
      return "PEER_DISC_IND";
    case 17:
      return "PEER_MOVE_REQ";
    case 18:
      return "PEER_MOVE_RSP";
    case 19:
      return "PEER_MOVE_CFM";
    case 20:
      return "PEER_DATA_IND";
    case 30:
      return "UL_CONN_REQ";
    case 31:
      return "UL_CONF_REQ";
    case 32:
      return "UL_CONF_RESP";
    case 33:
      return "UL_DISC_REQ";
    case 34:
      return "UL_DISC_RESP";
    case 35:
      return "UL_MOVE_REQ";
    case 37:
      return "UL_DATA_REQ";
    case 38:
      return "UL_INIT_LL_ENTRY";
    case 39:
      return "UL_GO_TO_WAIT";
    case 40:
      return "UL_CREATE_FROM_NONE";
    case 41:
      return "UL_CREATE_FROM_WAIT";
    case 42:
      return "UL__BR_EDR_FROM_NONE";
    case 44:
      return "UL_SECUR_RES";
    case 45:
      return "UL__FROM_WAIT_ON_AMP_MGR_ABSENT";
    case 46:
      return "UL__SEND_AMP_INFO_ASSOC_REQ";
    case 47:
      return "UL__TRY_TO_MOVE_TO_AMP";
    case 48:
      return "UL__PSM_DEREGISTER";
    case 50:
      return "HCI_LOG_LINK_STAT";
    case 51:
      return "HCI_LOG_LINK_COMPL";
    case 52:
      return "HCI_DISC_LOG_LINK_STAT";
    case 53:
      return "HCI_DISC_LOG_LINK_COMPL";
    case 54:
      return "HCI_LOG_LINK_CANCEL_COMPL";
    case 55:
      return "HCI_DISC_LOG_LINK_AFTER_MOVE_STAT";
    case 56:
      return "HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL";
    case 57:
      return "HCI_FLOW_SPEC_MODIF_STAT";
    case 58:
      return "HCI_FLOW_SPEC_MODIF_COMPLETE";
    case 60:
      return "LOG LINK TIMEOUT";
    case 61:
      return "DISCON_AFTER_RELEASE_TIMEOUT";
    default:
      return "????_UNKNOWN_EVENT";
  }
}

static const char* amp_ll_wait_subst_name(UINT8 s) {
  switch (s) {
    case 0:
      return "AMP_WAIT_IDLE";
    case 1:
      return "AMP_WAIT_REMOTE_HOST_PAGING";
    case 3:
      return "AMP_WAIT_REMOTE_CONTROLLER_INFO";
    case 4:
      return "AMP_WAIT_REMOTE_CONTROLLER_ASSOC";
    case 5:
      return "AMP_WAIT_SECURITY_VERIFICATION";
    case 6:
      return "AMP_WAIT_PHYSICAL_LINK_CREATION";
    default:
      return "???? UNKNOWN SUBST";
  }
}

// Names the substates both configuration procedures share. Values 6 to 8 occur in the lock-step
// procedure alone; 0 means configuration is over and prints as unknown.
const char* amp_ll_configuration_subst(UINT8 s) {
  switch (s) {
    case 1:
      return "AMP_WAIT_CONFIG";
    case 2:
      return "AMP_WAIT_SEND_CONFIG";
    case 3:
      return "AMP_WAIT_CONFIG_REQ_RSP";
    case 4:
      return "AMP_WAIT_CONFIG_RSP";
    case 5:
      return "AMP_WAIT_CONFIG_REQ";
    case 6:
      return "AMP_WAIT_CONFIG_IND_FIN_RSP";
    case 7:
      return "AMP_WAIT_CONFIG_FINAL_RESP";
    case 8:
      return "AMP_WAIT_CONFIG_CONTROL_IND";
    default:
      return "???? UNKNOWN SUBST";
  }
}

static const char* amp_ll_move_subst_name(UINT8 s) {
  switch (s) {
    case 1:
      return "AMP_MOVE_STATE_GET_INFO";
    case 2:
      return "AMP_MOVE_STATE_GET_ASSOC";
    case 3:
      return "AMP_MOVE_STATE_CREATE_PHY";
    case 4:
      return "SENT_MOVE_REQ";
    case 5:
      return "RCVD_MOVE_IND";
    case 6:
      return "SENT_FINAL_MOVE_RSP";
    case 7:
      return "RCVD_FINAL_MOVE_RSP";
    default:
      return "???? UNKNOWN SUBST";
  }
}

// The result is null for a channel without a registration, so callers test it before they test the
// callback itself.
static tAMP_APPL_CBACKS* amp_ll_cbacks(tAMP_LLCB* p) {
  return p->p_rcb ? &p->p_rcb->cbacks : nullptr;
}

// ---- Actions shared by several states ----

static void amp_ll_take_descr(tAMP_LLCB* p, const tAMP_CONN_DESCR* d) {
  // Fills the block for a channel this side opens. is_initiator matters long after: it decides
  // whether the logical link is created or accepted, and which side tries the move to the AMP
  // after configuration.
  memcpy(p->bd_addr, d->bd_addr, BD_ADDR_LEN);
  p->psm = d->psm;
  p->criteria = d->criteria;
  p->uuid = d->uuid;
  p->is_initiator = 1;
  p->p_rcb = amp_find_rcb_by_psm(d->psm);
}

// The channel is configuring on the local controller's physical link.
static void amp_ll_on_amp(tAMP_LLCB* p) {
  // There is one local controller with one physical link, so no search is needed. The channel is
  // added to the link's count, which amp_ll_complete_move lowers when the channel leaves for
  // BR/EDR. Round 1 marks the first configuration.
  tAMP_PLCB* pl = &amp_cb.lc.pl;
  p->p_pl = pl;
  p->ctrl_idx = pl->amp_idx;
  p->loc_ctrl_id = amp_cb.lc.lc_id;
  p->rem_ctrl_id = pl->rc_id;
  pl->num_llcbs++;
  p->state = AMP_AMP_CONFIG;
  p->subst = 1;
  p->cfg_round = 1;
}

// A null p_pl is what marks a channel as running on BR/EDR: amp_ll_move_ind and amp_ll_end_move
// both go by it. The channel is added to the BR/EDR count, which a move to the AMP lowers again.
static void amp_ll_on_br_edr_config(tAMP_LLCB* p) {
  p->state = AMP_BR_EDR_CONFIG;
  p->subst = 1;
  p->cfg_round = 1;
  p->ctrl_idx = 0;
  p->p_pl = nullptr;
  amp_cb.br_edr_llcbs_num++;
}

// A waiting channel that cannot go anywhere: its opener learns it failed.
static void amp_ll_fail_waiting(tAMP_LLCB* p, UINT16 result) {
  // The cid and the registration are copied out first because the block is given back before the
  // callback runs. The application may therefore open a new channel from inside the callback, and
  // p must not be used after this function.
  const UINT16 cid = p->cid;
  tAMP_RCB* rcb = p->p_rcb;
  amp_deallocate_llcb(cid);
  if (rcb && rcb->cbacks.pAMP_ConnectCfm_Cb) rcb->cbacks.pAMP_ConnectCfm_Cb(cid, result);
}

// Waiting is over without an AMP: BR/EDR, unless the channel may use only an AMP.
static UINT8 amp_sm_br_edr_from_wait(tAMP_LLCB* p, UINT16 fail_result) {
  const UINT16 cid = p->cid;
  btu_stop_timer(&p->ll_timer);
  // fail_result reaches the application on this branch alone. When the BR/EDR channel cannot be
  // created, the opener is told of missing resources instead.
  if (p->criteria == AMP_USE_AMP_ONLY) {
    amp_ll_fail_waiting(p, fail_result);
    return AMP_LL_HANDLED;
  }
  // Controller 0 stands for BR/EDR. The channel must be created on the CID reserved when waiting
  // began, as the application already knows it; a different return value is a failure.
  if (L2CA_AmpCreateChannel(p->psm, p->bd_addr, 0, cid, nullptr) != cid) {
    amp_ll_fail_waiting(p, L2CAP_CONN_NO_RESOURCES);
    return AMP_LL_NO_BLOCK;
  }
  amp_ll_on_br_edr_config(p);
  return AMP_LL_HANDLED;
}

static UINT8 amp_ll_deliver(tAMP_LLCB* p, BT_HDR* p_buf) {
  if (!p_buf) return AMP_LL_HANDLED;
  // Traffic is counted before the hand-over, since the buffer belongs to the callback afterwards.
  // Without a callback the buffer is freed here, so each path disposes of it once. A null buffer
  // is accepted and does nothing.
  amp_count_traffic(p, p_buf->len);
  tAMP_APPL_CBACKS* cb = amp_ll_cbacks(p);
  if (cb && cb->pAMP_DataInd_Cb)
    cb->pAMP_DataInd_Cb(p->cid, p_buf);
  else
    GKI_freebuf(p_buf);
  return AMP_LL_HANDLED;
}

// Data from the peer has no receiver yet and is freed. Data from the upper layer is traced as lost
// but still handed to amp_pass_data_to_l2cap, whose result is returned.
static UINT8 amp_ll_lost_data(tAMP_LLCB* p, UINT8 event, void* p_data, const char* st) {
  if (event == AMP_LL_PEER_DATA_IND) {
    AMP_TRACE_WARNING(" AMP - CID: 0x%04x  st:%s lost data from L2CAP", p->cid, st);
    if (p_data) GKI_freebuf(p_data);
    return AMP_LL_HANDLED;
  }
  AMP_TRACE_WARNING(" AMP - CID: 0x%04x  st:%s lost data from upper layer", p->cid, st);
  return amp_pass_data_to_l2cap(p, static_cast<BT_HDR*>(p_data));
}

static UINT8 amp_ll_full_release(tAMP_LLCB* p) {
  amp_go_to_full_disconn(p, FALSE);
  return AMP_LL_HANDLED;
}

// Held data goes up once the channel is open on the AMP.
void amp_ll_flush_held(tAMP_LLCB* p) {
  // Delivers in arrival order. The application may close the channel from its data callback, so
  // the block is checked after each buffer and the loop stops once it no longer belongs to this
  // cid.
  const UINT16 cid = p->cid;
  while (BT_HDR* b = (BT_HDR*)GKI_dequeue(&p->held_data)) {
    amp_ll_deliver(p, b);
    if (!p->in_use || p->cid != cid) return;
  }
}

static BOOLEAN amp_ll_is_disc_event(UINT8 e) {
  return e == AMP_LL_PEER_DISC_CFM || e == AMP_LL_PEER_DISC_IND || e == AMP_LL_UL_DISC_REQ ||
         e == AMP_LL_UL_DISC_RESP || e == AMP_LL_UL_PSM_DEREGISTER;
}

// Releases the channel once both the signalling and the logical link are
// done.
static UINT8 amp_ll_try_release(tAMP_LLCB* p) {
  if (p->sign_disc == 1 && p->logical_link_disced) return amp_ll_full_release(p);
  return AMP_LL_HANDLED;
}

// The channel's logical link goes with it, unless other best-effort
// channels share it; 1 when nothing is left to wait for.
static BOOLEAN amp_ll_drop_log_link(tAMP_LLCB* p) {
  tAMP_PLCB* pl = p->p_pl;
  // With no valid link, or with the physical link gone, the controller has nothing to answer, so
  // the caller need not wait.
  if (!p->ll_valid || !pl || !pl->in_use) return TRUE;
  const BOOLEAN be = p->local_cfg.ext_flow_spec.stype == 1 || p->peer_cfg.ext_flow_spec.stype == 1;
  // Best effort on either side means the link may be shared. With three users the count goes from
  // 3 to 2 and the link stays. The last user takes it to 0, withdraws the shared handle, and goes
  // on to disconnect the link.
  if (be && pl->be_chans_num > 0) pl->be_chans_num--;
  if (be && pl->be_chans_num != 0) return TRUE;
  if (be) pl->bell_valid = FALSE;
  AMP_TRACE_EVENT("AMP - Disconnect Logical Link command to ctrlr:0x%04x for log handle:0x%04x",
                  p->ctrl_idx, p->ll_handle);
  // The handle stays for the controller's answer; the release sends nothing more.
  p->ll_valid = 0;
  // The result is inverted: a command that was sent means a completion event is to be awaited. If
  // it could not be sent, no event will come and the link half counts as done.
  return !btsnd_hcic_disc_logical_link(p->ctrl_idx, p->ll_handle);
}

// Disconnection of a channel on the AMP: the signalling and the logical link
// go down side by side, and the channel is released when both are done (or
// its timer gives up on them).
static UINT8 amp_ll_disconnect_on_amp(tAMP_LLCB* p, UINT8 event) {
  const UINT16 cid = p->cid;
  // The old state and substate are saved before they are overwritten, because the choice below
  // between dropping the link, cancelling its creation and doing nothing depends on them.
  const UINT8 from = p->state, cfg_subst = p->subst;
  btu_stop_timer(&p->ll_timer);
  p->state = LOG_LINK_DISCONNECTING;
  p->logical_link_disced = 0;
  p->sign_disc = 0;
  // Tells the disconnecting state to track both halves of the shutdown, sign_disc and
  // logical_link_disced, instead of releasing the channel on the first signalling event.
  p->amp_disc = 1;
  if (from == AMP_AMP_CONFIG)
    while (BT_HDR* b = (BT_HDR*)GKI_dequeue(&p->held_data)) GKI_freebuf(b);
  switch (event) {
    case AMP_LL_PEER_DISC_CFM:
      p->sign_disc = 1;
      p->subst = 6;
      break;
    case AMP_LL_PEER_DISC_IND:
      // When the application's answer is needed, signalling stays open in substate 3 until that
      // answer arrives. Without a callback nobody can answer, so the response is marked as given.
      // When no answer is needed, signalling is finished at once in substate 4.
      if (p->cnf_needed) {
        p->subst = 3;
        p->disc_ind_pending = 0;
        tAMP_APPL_CBACKS* cb = amp_ll_cbacks(p);
        if (cb && cb->pAMP_DisconnectInd_Cb) {
          cb->pAMP_DisconnectInd_Cb(cid, TRUE);
          if (!p->in_use || p->cid != cid) return AMP_LL_NO_BLOCK;
        } else {
          p->disc_rsp_pending = 1;
          p->sign_disc = 1;
        }
      } else {
        p->sign_disc = 1;
        p->subst = 4;
      }
      break;
    case AMP_LL_UL_DISC_REQ:
      p->subst = 1;
      L2CA_DisconnectReq(cid);
      break;
    case AMP_LL_UL_DISC_RESP:
      p->disc_rsp_pending = 1;
      p->sign_disc = 1;
      p->subst = 5;
      break;
    default:  // the PSM is being deregistered: that closes the L2CAP channel
      p->subst = 1;
      break;
  }
  // Either the callback or the disconnect request above may have ended in a release, so the block
  // is checked again before the link half is touched.
  if (!p->in_use || p->cid != cid) return AMP_LL_NO_BLOCK;
  // A link exists when the channel was open or had reached configuration substate 7. In 6 and 8
  // its creation is still under way, so it is cancelled and the link half stays open until the
  // controller reports. In earlier substates there is no link to wait for.
  if (from == LOG_LINK_OPERATIONAL || (from == AMP_AMP_CONFIG && cfg_subst == 7)) {
    if (amp_ll_drop_log_link(p)) p->logical_link_disced = 1;
  } else if (from == AMP_AMP_CONFIG && (cfg_subst == 6 || cfg_subst == 8) && p->p_pl &&
             p->p_pl->in_use) {
    AMP_TRACE_EVENT(
        "AMP - On Disconn from L2CAP Log Link Cancel command to ctrlr:0x%04x, ph handle:0x%04x, "
        "Tx flow ID:0x%04x for CID: 0x%04x",
        p->ctrl_idx, p->p_pl->handle, p->local_cfg.ext_flow_spec.id, cid);
    btsnd_hcic_logical_link_cancel(p->ctrl_idx, p->p_pl->handle, p->local_cfg.ext_flow_spec.id);
  } else {
    p->logical_link_disced = 1;
  }
  // If both halves are already done, no later event would trigger the release, so it happens here.
  // Otherwise the timer bounds the wait.
  if (p->sign_disc == 1 && p->logical_link_disced) return amp_ll_full_release(p);
  btu_start_timer(&p->ll_timer, AMP_TTYPE_LL, AMP_LL_DISC_TIMEOUT_S);
  return AMP_LL_HANDLED;
}

// Disconnection of a created channel, from any state past the creation.
static UINT8 amp_ll_disconnect(tAMP_LLCB* p, UINT8 event) {
  const UINT16 cid = p->cid;
  // Both halves are handled together while the channel uses a live physical link. A channel whose
  // physical link has gone takes the simpler path below, with signalling alone.
  if ((p->state == LOG_LINK_OPERATIONAL || p->state == AMP_AMP_CONFIG) && p->p_pl &&
      p->p_pl->in_use && amp_ll_is_disc_event(event))
    return amp_ll_disconnect_on_amp(p, event);
  switch (event) {
    case AMP_LL_UL_DISC_REQ:
      // A second request while disconnecting is ignored. If L2CAP does not take the first request,
      // the function returns before the state changes, so the channel remains as it was.
      if (p->state == LOG_LINK_DISCONNECTING) return AMP_LL_IGNORED;
      if (!L2CA_DisconnectReq(cid)) return AMP_LL_NO_BLOCK;
      btu_stop_timer(&p->ll_timer);
      p->state = LOG_LINK_DISCONNECTING;
      p->subst = 1;
      btu_start_timer(&p->ll_timer, AMP_TTYPE_LL, AMP_LL_WAIT_TIMEOUT_S);
      return AMP_LL_HANDLED;
    case AMP_LL_PEER_DISC_IND: {
      btu_stop_timer(&p->ll_timer);
      p->state = LOG_LINK_DISCONNECTING;
      // Without an answer to wait for, the peer's indication releases the channel right away.
      // Otherwise substate 3 is set before the callback, so an answer given from inside it finds
      // the right substate.
      if (!p->cnf_needed) {
        p->subst = 4;
        return amp_ll_full_release(p);
      }
      p->subst = 3;
      tAMP_APPL_CBACKS* cb = amp_ll_cbacks(p);
      if (cb && cb->pAMP_DisconnectInd_Cb) {
        cb->pAMP_DisconnectInd_Cb(cid, TRUE);
        // An answer may have come from inside the callback.
        if (p->in_use && p->cid == cid && p->subst == 3)
          btu_start_timer(&p->ll_timer, AMP_TTYPE_LL, AMP_LL_WAIT_TIMEOUT_S);
        return AMP_LL_HANDLED;
      }
      // With no callback the answer is supplied here, as though the application had sent it.
      p->disc_rsp_pending = 1;
      return amp_ll_full_release(p);
    }
    case AMP_LL_UL_DISC_RESP:
      p->subst = 5;
      p->disc_rsp_pending = 1;
      return amp_ll_full_release(p);
    case AMP_LL_PEER_DISC_CFM:
      p->subst = 6;
      return amp_ll_full_release(p);
    case AMP_LL_UL_PSM_DEREGISTER:
      // The disconnect request is skipped when one has already been made or the peer has already
      // closed. The release does not wait for a confirmation, because the PSM's registration is
      // going away.
      if (p->state != LOG_LINK_DISCONNECTING) L2CA_DisconnectReq(cid);
      return amp_ll_full_release(p);
    case AMP_LL_LOG_LINK_TIMEOUT:
      // Substate 1 means the application asked for the disconnection and still expects a
      // confirmation, so the time-out is recorded for it. In other substates the release goes
      // ahead without one.
      if (p->subst == 1) {
        p->disc_cfm_pending = 1;
        p->disc_cfm_result = L2CAP_CONN_TIMEOUT;
      }
      return amp_ll_full_release(p);
    default:
      return AMP_LL_IGNORED;
  }
}

static void amp_ll_efs_or_default(const tL2CAP_CONFIG_PARAMS& c, UINT8* o) {
  amp_ll_efs_bytes(c.ext_flow_spec_present ? c.ext_flow_spec : amp_default_efs, o);
}

// The logical link on the AMP a move goes to: shared best-effort link, or
// created (this side asked for the move) or accepted (the peer did).
static void amp_ll_move_log_link(tAMP_LLCB* p) {
  tAMP_PLCB* pl = p->p_pl_move;
  // create_status tells the move how its link stands: 0 ready, 1 failed, 2 being made, 3 not
  // started or not needed. The move handlers choose between final, pending and negative answers by
  // it.
  if (!pl || !pl->in_use) {
    p->create_status = 1;
    return;
  }
  // A channel that agreed no flow specification counts as best effort, in line with the default
  // flow sent for it below. It can then join a shared link, which is ready without a controller
  // event.
  const BOOLEAN be = !p->local_cfg.ext_flow_spec_present || p->local_cfg.ext_flow_spec.stype == 1;
  if (be && pl->bell_valid) {
    p->move_ll_valid = 1;
    p->move_ll_handle = pl->bell_handle;
    p->create_status = 0;
    return;
  }
  UINT8 tx[16], rx[16];
  amp_ll_efs_or_default(p->local_cfg, tx);
  amp_ll_efs_or_default(p->peer_cfg, rx);
  // The caller must set subst before this runs. In the sent-request substate this side asked for
  // the move and creates the link; otherwise the peer asked and the link is accepted.
  const BOOLEAN sent = p->subst == AMP_MOVE_STATE_SENT_MOVE_REQ
                           ? btsnd_hcic_create_logical_link(p->move_ctrl_idx, pl->handle, tx, rx)
                           : btsnd_hcic_accept_logical_link(p->move_ctrl_idx, pl->handle, tx, rx);
  p->create_status = sent ? 2 : 1;
}

// Sends the Move Channel Request to the peer's controller.
static UINT8 amp_ll_move_req(tAMP_LLCB* p, const tAMP_MOVE_REQ* m) {
  if (!m) return AMP_LL_NO_BLOCK;
  // The request goes out before any field changes, so a failure leaves the channel open where it
  // runs. On success the substate is set ahead of amp_ll_move_log_link, which reads it.
  if (!L2CA_AmpMoveChannel(p->cid, m->rc_id)) return AMP_LL_NO_BLOCK;
  p->state = LOG_LINK_MOVING;
  p->subst = AMP_MOVE_STATE_SENT_MOVE_REQ;
  p->create_status = 3;
  p->move_ll_valid = 0;
  // A target of 0 means BR/EDR, which has no logical link. p_pl_move stays null and create_status
  // stays 3, so the peer's acceptance alone completes the move.
  if (m->rc_id == 0) {
    p->p_pl_move = nullptr;
    p->move_ctrl_idx = 0;
  } else {
    p->p_pl_move = &amp_cb.lc.pl;
    p->move_ctrl_idx = amp_cb.lc.pl.amp_idx;
    amp_ll_move_log_link(p);
  }
  btu_stop_timer(&p->ll_timer);
  btu_start_timer(&p->ll_timer, 95, AMP_LL_MOVE_TIMEOUT_S);
  return AMP_LL_HANDLED;
}

// Gives the next step of a move a full time-out of its own by restarting the channel timer.
void amp_ll_start_move_op(tAMP_LLCB* p, UINT8 op) {
  AMP_TRACE_DEBUG("AMP  CID 0x%04x move operation %d", p->cid, op);
  btu_stop_timer(&p->ll_timer);
  btu_start_timer(&p->ll_timer, 95, AMP_LL_MOVE_TIMEOUT_S);
}

// The move is over one way or the other: the channel stays where it runs.
static void amp_ll_end_move(tAMP_LLCB* p) {
  btu_stop_timer(&p->ll_timer);
  // p_pl says where the channel runs. After a failed move it still names the old place, and
  // amp_ll_complete_move sets it to the new one before calling this, so one test serves both
  // outcomes.
  p->state = p->p_pl ? LOG_LINK_OPERATIONAL : BR_EDR;
  p->subst = 0;
  amp_deallocate_move_data(p->cid);
}

// The peer accepted the move: the channel now runs on the target controller.
static void amp_ll_complete_move(tAMP_LLCB* p) {
  tAMP_PLCB* from = p->p_pl;
  tAMP_PLCB* to = p->p_pl_move;
  // The channel leaves one count and enters the other. The tests before each decrement keep an
  // unsigned count from wrapping below zero.
  if (from && !to) {
    if (from->num_llcbs > 0) from->num_llcbs--;
    amp_cb.br_edr_llcbs_num++;
  } else if (!from && to) {
    to->num_llcbs++;
    if (amp_cb.br_edr_llcbs_num > 0) amp_cb.br_edr_llcbs_num--;
  }
  // The old link's details are saved before the target's values overwrite them, since the link
  // left behind is disconnected by its old handle and controller.
  const BOOLEAN had_ll = p->ll_valid;
  const UINT16 old_handle = p->ll_handle;
  const UINT8 old_ctrl = p->ctrl_idx;
  p->p_pl = to;
  p->ctrl_idx = p->move_ctrl_idx;
  if (to) {
    p->loc_ctrl_id = amp_cb.lc.lc_id;
    p->rem_ctrl_id = to->rc_id;
    p->ll_valid = p->move_ll_valid;
    p->ll_handle = p->move_ll_handle;
    const BOOLEAN be = !p->local_cfg.ext_flow_spec_present || p->local_cfg.ext_flow_spec.stype == 1;
    // A best-effort channel publishes its new link on the physical link or joins the one already
    // there. For a shared link the same handle is written again and the count rises by one.
    if (be) {
      to->bell_valid = TRUE;
      to->bell_handle = p->ll_handle;
      to->be_chans_num++;
    }
    // L2CAP is pointed at the new controller and link before the channel returns to its open state
    // in amp_ll_end_move.
    L2CA_AmpAssignment(p->cid, p->ctrl_idx, p->ll_handle);
  } else {
    L2CA_AmpAssignment(p->cid, 0, 0);
    p->ll_valid = 0;
    // The link left behind goes, unless other best-effort channels share it.
    if (had_ll && from) {
      const BOOLEAN be =
          !p->local_cfg.ext_flow_spec_present || p->local_cfg.ext_flow_spec.stype == 1;
      // If two best-effort channels shared the link, the count drops from 2 to 1 and the link
      // stays. At 0, or for a link used by this channel alone, it is disconnected, and
      // old_leg_pending with move_timer waits for the controller while the channel already runs on
      // BR/EDR.
      if (be && from->be_chans_num > 0) from->be_chans_num--;
      if (!(be && from->be_chans_num != 0)) {
        btsnd_hcic_disc_logical_link(old_ctrl, old_handle);
        if (be) from->bell_valid = FALSE;
        p->old_leg_pending = 1;
        p->old_leg_ctrl_idx = old_ctrl;
        p->old_leg_handle = old_handle;
        btu_start_timer(&p->move_timer, AMP_TTYPE_LL_OLD_LEG, AMP_LL_OLD_LEG_TIMEOUT_S);
      }
    }
  }
  amp_ll_end_move(p);
}

// Whether (and how) a channel tries to move to the AMP; 1 when it started
// something.
UINT8 amp_ll_try_move_to_amp(tAMP_LLCB* p) {
  AMP_TRACE_DEBUG("AMP    Enter amp_sm_try_move_to_amp() for CID 0x%04x with criteria = 0x%08x",
                  p->cid, p->criteria);
  tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(p->bd_addr);
  UINT8 i_lc = 0, i_rc = 0;
  // Four things must hold before a move is considered: a known peer, finished discovery, criteria
  // that permit the AMP, and a suitable pair of controllers, whose indices come back in i_lc and
  // i_rc.
  if (!rh || rh->a2mp_state != AMP_RH_DISCOVERED || p->criteria == AMP_USE_AMP_NEVER ||
      !amp_find_best_amp_ctrlr_pair(rh, TRUE, &i_lc, &i_rc))
    return 0;
  tAMP_RCCB* rc = &rh->rc[i_rc];
  tAMP_CRITERIA c = p->criteria;
  // Automatic switching asks for as_done on the peer and no pause on its controller. The flag is
  // then taken out of the copy, so the remaining value can be compared with plain numbers further
  // down.
  if (c & AMP_AUTO_SWITCH_ALLOWED) {
    if (!rh->as_done || rc->as_pause) {
      AMP_TRACE_EVENT("AMP    Can't move CID 0x%04x to RC 0x%02x because %s %s", p->cid, rc->rc_id,
                      rh->as_done ? "" : "BR/EDR throup is low",
                      rc->as_pause ? "RC doesn't accept auto-switch at the moment" : "");
      return 0;
    }
    c &= ~AMP_AUTO_SWITCH_ALLOWED;
  }
  tAMP_LCCB* lc = &amp_cb.lc;
  // With local status 0, criteria 5 are the ones that justify turning the radio on. The result is
  // 1 even though the channel has not begun to move, and its state is unchanged.
  if (lc->hci_info.amp_status == 0) {
    if (c != 5) return 0;
    if (!lc->radio_on && amp_power_ctrl_func(lc, TRUE))
      AMP_TRACE_EVENT("AMP    amp_sm_try_move_to_amp() turn LC with lc_id 0x%02x ON", lc->lc_id);
    return 1;
  }
  // An operating physical link lets the move request go out now. A link that exists but is not
  // operating yet gives 0, and no second one is started.
  tAMP_PLCB* pl = amp_find_phys_link_to_rc(lc, rc);
  if (pl) {
    if (pl->state != AMP_PL_ST_OPERATING) return 0;
    tAMP_MOVE_REQ m = {lc->lc_id, rc->rc_id};
    return amp_ll_move_req(p, &m) == AMP_LL_HANDLED ? 1 : 0;
  }
  // Without a physical link, these criteria are worth building one for; criteria 4 also need a
  // nonzero status at the remote controller.
  if (!(c == 3 || c == 5 || (c == 4 && rc->amp_status != 0))) return 0;
  p->state = LOG_LINK_MOVING;
  p->i_lc = i_lc;
  p->i_rh = amp_get_rh_ind(rh);
  p->i_rc = i_rc;
  // With the controller's information stored, the assoc is asked for next; otherwise the
  // information comes first, and AMP_LL_UL_TRY_TO_MOVE_TO_AMP brings the channel back here
  // afterwards. If no request can be prepared, amp_ll_end_move restores the open state.
  const BOOLEAN have_info = rc->state >= AMP_RC_INFO_STORED && rc->state != AMP_RC_UNUSABLE;
  p->subst = have_info ? AMP_MOVE_STATE_GET_ASSOC : AMP_MOVE_STATE_GET_INFO;
  if (!amp_prep_get_request(p->i_rh, i_rc, have_info ? AMP_GET_AMP_ASSOC_REQ : AMP_GET_INFO_REQ)) {
    amp_ll_end_move(p);
    return 0;
  }
  amp_refresh_power_timer(lc);
  btu_stop_timer(&p->ll_timer);
  btu_start_timer(&p->ll_timer, 95, AMP_LL_MOVE_TIMEOUT_S);
  return 1;
}

// ---- State handlers ----

static UINT8 amp_ll_init_entry(tAMP_LLCB* p, const UINT16* p_cid) {
  if (!p_cid) {
    AMP_TRACE_ERROR("AMP    amp_sm_init_entry() rcvd invalid p_llcb and/or p_data");
    return AMP_LL_NO_BLOCK;
  }
  // A block still in use keeps its contents and just has its timers stopped. A free block is
  // cleared, gets an empty queue and index values of 255; amp_ll_create_phys_link turns a channel
  // with i_lc 255 over to BR/EDR.
  if (p->in_use) {
    AMP_TRACE_WARNING("amp_allocate_llcb entry CID: 0x%04x is reused", p->cid);
    btu_stop_timer(&p->ll_timer);
    btu_stop_timer(&p->move_timer);
  } else {
    memset(p, 0, sizeof(*p));
    GKI_init_q(&p->held_data);
    p->i_lc = p->i_rh = p->i_rc = 255;
    p->uuid = amp_default_uuid;
  }
  p->in_use = TRUE;
  p->cid = *p_cid;
  // Both timers carry the block's index as their parameter. This has to follow the clearing above,
  // which would wipe it.
  p->ll_timer.param = p->move_timer.param = amp_get_llcb_ind(p);
  p->state = AMP_LLCB_NONE;
  return AMP_LL_HANDLED;
}

static UINT8 amp_sm_connect_ind(tAMP_LLCB* p, const tAMP_CONN_REQ_DATA* r, BOOLEAN on_amp) {
  if (!r) {
    AMP_TRACE_ERROR("AMP - amp_sm_connect_ind() rcvd NULL pointer");
    return AMP_LL_NO_BLOCK;
  }
  const UINT16 cid = p->cid;
  p->p_rcb = amp_find_rcb_by_psm(r->psm);
  // Without a registration for the PSM the connection is refused and the block is given back, so
  // the caller must not go on using it after AMP_LL_NO_BLOCK.
  if (!p->p_rcb) {
    AMP_TRACE_WARNING("AMP - no RCB for L2CA_conn_req, PSM: 0x%04x", r->psm);
    L2CA_ErtmConnectRsp(const_cast<UINT8*>(r->bd_addr), r->id, cid, L2CAP_CONN_NO_PSM, 0, nullptr);
    amp_deallocate_llcb(cid);
    return AMP_LL_NO_BLOCK;
  }
  memcpy(p->bd_addr, r->bd_addr, BD_ADDR_LEN);
  p->is_initiator = 0;
  p->psm = r->psm;
  if (on_amp) {
    // A channel on the AMP needs an operational physical link to this same peer, and the request
    // must name our controller. Otherwise it is refused for lack of resources and the block is
    // released.
    tAMP_PLCB* pl = amp_find_operational_phys_link_to_bd_addr(&amp_cb.lc, r->bd_addr);
    if (!pl || r->ctrl_id != amp_cb.lc.lc_id) {
      L2CA_ErtmConnectRsp(const_cast<UINT8*>(r->bd_addr), r->id, cid, L2CAP_CONN_NO_RESOURCES, 0,
                          nullptr);
      amp_deallocate_llcb(cid);
      return AMP_LL_NO_BLOCK;
    }
    amp_ll_on_amp(p);
  } else {
    amp_ll_on_br_edr_config(p);
  }
  AMP_TRACE_API("AMP - Calling Connect_Ind_Cb(), CID: 0x%04x, PSM: 0x%04x, ID:%d", cid, r->psm,
                r->id);
  // The state and substate are in place before the application hears of the connection, so it can
  // begin configuration from inside the callback.
  tAMP_APPL_CBACKS* cb = amp_ll_cbacks(p);
  if (cb && cb->pAMP_ConnectInd_Cb) cb->pAMP_ConnectInd_Cb(r->bd_addr, cid, r->psm, r->id);
  return AMP_LL_HANDLED;
}

static UINT8 amp_ll_sm_none(tAMP_LLCB* p, UINT8 event, void* p_data) {
  AMP_TRACE_EVENT("AMP - CID: 0x%04x  st: AMP_LLCB_NONE  evt:%s(%d)", p->cid,
                  amp_ll_evt_name(event), event);
  switch (event) {
    case AMP_LL_PEER_CREATE_CHAN_REQ:
      return amp_sm_connect_ind(p, static_cast<tAMP_CONN_REQ_DATA*>(p_data), TRUE);
    case AMP_LL_PEER_CONN_REQ:
      return amp_sm_connect_ind(p, static_cast<tAMP_CONN_REQ_DATA*>(p_data), FALSE);
    case AMP_LL_PEER_DISC_CFM:
    case AMP_LL_PEER_DISC_IND:
    case AMP_LL_UL_DISC_REQ:
    case AMP_LL_UL_DISC_RESP:
    case AMP_LL_UL_PSM_DEREGISTER:
      // Nothing has been set up in this state, so a disconnect event of whichever kind leads
      // straight to the release.
      return amp_ll_full_release(p);
    case AMP_LL_PEER_DATA_IND:
    case AMP_LL_UL_DATA_REQ:
      return amp_ll_lost_data(p, event, p_data, "AMP_LLCB_NONE");
    case AMP_LL_UL_INIT_LL_ENTRY:
      return amp_ll_init_entry(p, static_cast<const UINT16*>(p_data));
    case AMP_LL_UL_GO_TO_WAIT: {
      auto* d = static_cast<const tAMP_CONN_DESCR*>(p_data);
      if (!d) {
        AMP_TRACE_ERROR("AMP    amp_sm_to_waiting_state() rcvd invalid p_llcb and/or p_conn");
        return AMP_LL_NO_BLOCK;
      }
      // The descriptor is kept in the block because the channel is created later from it. The
      // starting substate comes with it, and the timer guarantees that waiting ends.
      amp_ll_take_descr(p, d);
      p->state = AMP_LOG_LINK_WAITING;
      p->subst = d->subst;
      btu_start_timer(&p->ll_timer, AMP_TTYPE_LL, AMP_LL_WAIT_TIMEOUT_S);
      AMP_TRACE_API("amp_sm_to_waiting_state()  reserved CID: 0x%04x for criteria 0x%08x", p->cid,
                    p->criteria);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_CREATE_FROM_NONE: {
      auto* d = static_cast<const tAMP_CONN_DESCR*>(p_data);
      if (!d) return AMP_LL_NO_BLOCK;
      amp_ll_take_descr(p, d);
      amp_ll_on_amp(p);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_BR_EDR_FROM_NONE: {
      auto* d = static_cast<const tAMP_CONN_DESCR*>(p_data);
      if (!d) return AMP_LL_NO_BLOCK;
      amp_ll_take_descr(p, d);
      amp_ll_on_br_edr_config(p);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_LOG_LINK_TIMEOUT:
      // The opener is still expecting an outcome, so the release is given a time-out result to
      // report.
      p->disc_cfm_result = L2CAP_CONN_TIMEOUT;
      p->disc_cfm_pending = 1;
      return amp_ll_full_release(p);
    default:
      return AMP_LL_IGNORED;
  }
}

static UINT8 amp_ll_create_phys_link(tAMP_LLCB* p) {
  // The indices are set when the information requests begin. An unset or out-of-range index sends
  // this channel to BR/EDR; index 0 is the one local controller there is.
  if (p->i_rh >= AMP_MAX_RH || p->i_rc >= AMP_MAX_RC_PER_RH || p->i_lc != 0) {
    amp_use_br_edr_for_one(p);
    return AMP_LL_NO_BLOCK;
  }
  tAMP_PLCB* pl = amp_find_plcb_by_lc_rh_rc(0, p->i_lc, p->i_rh, p->i_rc);
  // The substate is set and the timer restarted before the link is looked at, because the steps
  // below may create the channel or run the physical link's state machine at once.
  p->subst = AMP_WAIT_PHYSICAL_LINK_CREATION;
  btu_stop_timer(&p->ll_timer);
  btu_start_timer(&p->ll_timer, AMP_TTYPE_LL, AMP_LL_WAIT_TIMEOUT_S);
  if (pl && pl->state == AMP_PL_ST_OPERATING)
    return amp_start_l2cap_conn_with_cid(0, 0, p) == AMP_LL_HANDLED ? AMP_LL_HANDLED
                                                                    : AMP_LL_NO_BLOCK;
  // Another channel is already having this physical link made. This one waits for the same link
  // instead of asking for a second.
  if (pl) return AMP_LL_HANDLED;
  pl = amp_allocate_plcb(&amp_cb.lc);
  if (!pl) {
    AMP_TRACE_WARNING(
        "AMP    amp_sm_ask_for_phys_link() no space for PLCB. i_lc: 0x%02x, i_rh: 0x%02x, i_rc: "
        "0x%02x",
        p->i_lc, p->i_rh, p->i_rc);
    // With no control block to be had, no channel waiting for this controller can succeed, so all
    // of them are turned to BR/EDR, not just this one.
    amp_use_br_edr_for_all_on_rh_rc_lc(p->i_rh, p->i_rc, 0);
    return AMP_LL_NO_BLOCK;
  }
  AMP_TRACE_EVENT("AMP    CID 0x%04x pushes Phys Link creation", p->cid);
  tAMP_PL_REQ req = {p->i_lc, amp_cb.rh[p->i_rh].rc[p->i_rc].rc_id, p->i_rh};
  amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_FROM_ABOVE, &req);
  return AMP_LL_HANDLED;
}

static UINT8 amp_ll_sm_waiting(tAMP_LLCB* p, UINT8 event, void* p_data) {
  AMP_TRACE_EVENT("AMP - CID: 0x%04x  st: AMP_LOG_LINK_WAITING subst %s(%d)  evt: %s(%d)", p->cid,
                  amp_ll_wait_subst_name(p->subst), p->subst, amp_ll_evt_name(event), event);
  const UINT16 cid = p->cid;
  switch (event) {
    case AMP_LL_PEER_DISC_CFM:
    case AMP_LL_PEER_DISC_IND:
    case AMP_LL_UL_DISC_REQ:
    case AMP_LL_UL_DISC_RESP:
    case AMP_LL_UL_PSM_DEREGISTER:
      return amp_ll_full_release(p);
    case AMP_LL_PEER_DATA_IND:
    case AMP_LL_UL_DATA_REQ:
      return amp_ll_lost_data(p, event, p_data, "AMP_LOG_LINK_WAITING");
    case AMP_LL_UL_CREATE_FROM_WAIT: {
      auto* d = static_cast<const tAMP_PL_IND*>(p_data);
      tAMP_PLCB* pl = &amp_cb.lc.pl;
      // The indices in the indication must both be 0, for the single controller and its single
      // link, and the link must still be operating when the channel is created on it.
      if (!d || d->i_lc != 0 || d->i_pl != 0 || !pl->in_use || pl->state != AMP_PL_ST_OPERATING)
        return AMP_LL_NO_BLOCK;
      btu_stop_timer(&p->ll_timer);
      // The reserved CID becomes the channel on the AMP.
      if (L2CA_AmpCreateChannel(p->psm, p->bd_addr, pl->rc_id, cid, nullptr) != cid) {
        amp_ll_fail_waiting(p, L2CAP_CONN_NO_RESOURCES);
        return AMP_LL_NO_BLOCK;
      }
      amp_ll_on_amp(p);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_USE_BR_EDR:
      return amp_sm_br_edr_from_wait(p, L2CAP_CONN_NO_RESOURCES);
    case AMP_LL_UL_SECUR_RES: {
      if (!p_data) return AMP_LL_NO_BLOCK;
      // A security result counts only while one is awaited. A nonzero result turns the channel to
      // BR/EDR; zero lets the physical link be built.
      if (p->subst != AMP_WAIT_SECURITY_VERIFICATION) return AMP_LL_IGNORED_SUBST;
      btu_stop_timer(&p->ll_timer);
      if (*static_cast<const UINT8*>(p_data) != 0) {
        amp_use_br_edr_for_one(p);
        return AMP_LL_HANDLED;
      }
      return amp_ll_create_phys_link(p);
    }
    case AMP_LL_UL_FROM_WAIT_ON_AMP_MGR_ABSENT:
      return amp_sm_br_edr_from_wait(p, L2CAP_CONN_NO_RESOURCES);
    case AMP_LL_UL_SEND_AMP_INFO_ASSOC_REQ: {
      auto* t = static_cast<const tAMP_TOPOL*>(p_data);
      if (!t || t->i_rh >= AMP_MAX_RH || t->i_rc >= AMP_MAX_RC_PER_RH) return AMP_LL_NO_BLOCK;
      // The chosen controllers are remembered here; amp_ll_create_phys_link uses these indices
      // later, after the security check.
      p->i_lc = t->i_lc;
      p->i_rh = t->i_rh;
      p->i_rc = t->i_rc;
      const tAMP_RCCB& rc = amp_cb.rh[t->i_rh].rc[t->i_rc];
      const BOOLEAN have_info = rc.state >= AMP_RC_INFO_STORED && rc.state != AMP_RC_UNUSABLE;
      // A stored assoc leaves nothing to ask the peer for, so link creation starts directly.
      // Otherwise the missing piece is requested, the assoc when the information is there and the
      // information when it is not.
      if (rc.state == AMP_RC_ASSOC_STORED) {
        p->subst = AMP_WAIT_REMOTE_ASSOC;
        amp_start_phys_link_creation(t->i_rh, t->i_rc);
        return AMP_LL_HANDLED;
      }
      p->subst = have_info ? AMP_WAIT_REMOTE_ASSOC : AMP_WAIT_REMOTE_INFO;
      if (!amp_prep_get_request(t->i_rh, t->i_rc,
                                have_info ? AMP_GET_AMP_ASSOC_REQ : AMP_GET_INFO_REQ)) {
        amp_use_br_edr_for_one(p);
        return AMP_LL_NO_BLOCK;
      }
      amp_refresh_power_timer(&amp_cb.lc);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_LOG_LINK_TIMEOUT:
      // Nothing switches the radio on behind the channel's back, so a wait
      // for it ends like the others.
      switch (p->subst) {
        case AMP_WAIT_PHYSICAL_LINK_CREATION:
          AMP_TRACE_EVENT("AMP  Timeout in Phys link creation  CID 0x%04x", cid);
          // The wait ends in a BR/EDR channel where the criteria allow it. The value 0xFE is
          // passed on to the application when the channel may use the AMP alone.
          return amp_sm_br_edr_from_wait(p, 0xFE);
        case 0:
          return AMP_LL_HANDLED;
        default:
          AMP_TRACE_EVENT("AMP  Timeout before phys link creation  CID 0x%04x", cid);
          return amp_sm_br_edr_from_wait(p, 0xFE);
      }
    default:
      return AMP_LL_IGNORED;
  }
}

static UINT8 amp_ll_config_on_amp(tAMP_LLCB* p, UINT8 event, void* p_data) {
  AMP_TRACE_EVENT("AMP - CID: 0x%04x  st: AMP_AMP_CONFIG subst %s(%d)  evt: %s(%d)", p->cid,
                  amp_ll_configuration_subst(p->subst), p->subst, amp_ll_evt_name(event), event);
  switch (event) {
    case AMP_LL_PEER_CONF_REQ:
    case AMP_LL_PEER_CONF_RESP:
    case AMP_LL_UL_CONF_REQ:
    case AMP_LL_UL_CONF_RESP:
    case AMP_LL_HCI_LOG_LINK_STAT:
    case AMP_LL_HCI_LOG_LINK_COMPL:
    case AMP_LL_HCI_FLOW_SPEC_MODIF_STAT:
    case AMP_LL_HCI_FLOW_SPEC_MODIF_COMPLETE:
      return amp_ll_cfg_on_amp(p, event, p_data);
    // Data can arrive before this side has finished configuring. It waits in held_data and is
    // delivered in order when the channel opens, or is freed if a disconnection comes first.
    case AMP_LL_PEER_DATA_IND:
      if (!p_data) {
        AMP_TRACE_ERROR("AMP    amp_ll_config_on_amp() p_data == NULL");
        return AMP_LL_NO_BLOCK;
      }
      // The peer finished first and already sends on the logical link.
      GKI_enqueue(&p->held_data, p_data);
      L2CA_AmpAssignment(p->cid, p->ctrl_idx, p->ll_handle);
      return AMP_LL_HANDLED;
    case AMP_LL_UL_DATA_REQ:
      return amp_pass_data_to_l2cap(p, static_cast<BT_HDR*>(p_data));
    default:
      return amp_ll_is_disc_event(event) ? amp_ll_disconnect(p, event) : AMP_LL_IGNORED;
  }
}

static UINT8 amp_ll_config_on_br_edr(tAMP_LLCB* p, UINT8 event, void* p_data) {
  AMP_TRACE_EVENT("AMP - CID: 0x%04x  st: AMP_BR_EDR_CONFIG subst %s(%d)  evt:%s(%d)", p->cid,
                  amp_ll_configuration_subst(p->subst), p->subst, amp_ll_evt_name(event), event);
  switch (event) {
    case AMP_LL_PEER_CONF_REQ:
    case AMP_LL_PEER_CONF_RESP:
    case AMP_LL_UL_CONF_REQ:
    case AMP_LL_UL_CONF_RESP:
      return amp_ll_cfg_on_br_edr(p, event, p_data);
    case AMP_LL_PEER_DATA_IND:
      // On BR/EDR there is no logical link to wait for, so data goes up at once even during
      // configuration; on the AMP it is held instead.
      return amp_ll_deliver(p, static_cast<BT_HDR*>(p_data));
    case AMP_LL_UL_DATA_REQ:
      return amp_pass_data_to_l2cap(p, static_cast<BT_HDR*>(p_data));
    default:
      return amp_ll_is_disc_event(event) ? amp_ll_disconnect(p, event) : AMP_LL_IGNORED;
  }
}

// The peer asks to move the channel: to BR/EDR at once, to the AMP once
// the logical link for it is up (pending until then).
static UINT8 amp_ll_move_ind(tAMP_LLCB* p, const UINT8* p_ctrl) {
  if (!p_ctrl) return AMP_LL_NO_BLOCK;
  const UINT8 to = *p_ctrl;
  const BOOLEAN on_amp = p->p_pl != nullptr;
  // Controller 0 is BR/EDR. With a single AMP, a channel already on it that is asked to move to a
  // nonzero controller is asked to stay put, just like a BR/EDR channel asked to move to 0.
  if ((to == 0 && !on_amp) || (to != 0 && on_amp)) {
    L2CA_AmpMoveChanRsp(p->cid, 3);  // same controller
    return AMP_LL_HANDLED;
  }
  if (to == 0 && p->criteria == AMP_USE_AMP_ONLY) {
    AMP_TRACE_DEBUG(
        "AMP    MOVE to BR/EDR can't be done for CID 0x%04x: CID criteria is AMP_USE_AMP_ONLY",
        p->cid);
    L2CA_AmpMoveChanRsp(p->cid, 6);  // not allowed to move
    return AMP_LL_HANDLED;
  }
  tAMP_PLCB* pl = nullptr;
  if (to != 0) {
    if (p->criteria == AMP_USE_AMP_NEVER) {
      AMP_TRACE_DEBUG(
          "AMP    MOVE to AMP can't be done for CID 0x%04x: CID criteria is AMP_USE_AMP_NEVER",
          p->cid);
      L2CA_AmpMoveChanRsp(p->cid, 6);
      return AMP_LL_HANDLED;
    }
    pl = amp_find_operational_phys_link_to_bd_addr(&amp_cb.lc, p->bd_addr);
    // The target must be our own controller, and an operational physical link to this peer must
    // already stand; a move request from the peer does not start one.
    if (!pl || to != amp_cb.lc.lc_id) {
      L2CA_AmpMoveChanRsp(p->cid, 2);  // controller not supported
      return AMP_LL_HANDLED;
    }
  }
  p->state = LOG_LINK_MOVING;
  p->move_ll_valid = 0;
  p->p_pl_move = pl;
  p->move_ctrl_idx = pl ? pl->amp_idx : 0;
  btu_stop_timer(&p->ll_timer);
  btu_start_timer(&p->ll_timer, 95, AMP_LL_MOVE_TIMEOUT_S);
  // Going to BR/EDR needs no link, so the final success is sent at once. The channel does not
  // switch yet: amp_ll_complete_move runs when the peer's confirmation arrives.
  if (!pl) {
    p->create_status = 3;
    p->subst = AMP_MOVE_STATE_SENT_FINAL_RSP;
    L2CA_AmpMoveChanRsp(p->cid, 0);
    return AMP_LL_HANDLED;
  }
  // Set before the call, because amp_ll_move_log_link takes this substate to mean that the link is
  // to be accepted rather than created.
  p->subst = AMP_MOVE_STATE_RCVD_MOVE_IND;
  amp_ll_move_log_link(p);
  // A shared link is ready now, so the final answer follows. A link still being made is answered
  // pending, and amp_ll_move_link_result sends the final answer later. A failure refuses the move
  // and reopens the channel where it is.
  if (p->create_status == 0) {
    p->subst = AMP_MOVE_STATE_SENT_FINAL_RSP;
    L2CA_AmpMoveChanRsp(p->cid, 0);
  } else if (p->create_status == 2) {
    L2CA_AmpMoveChanRsp(p->cid, 1);  // pending
  } else {
    L2CA_AmpMoveChanRsp(p->cid, 2);
    amp_ll_end_move(p);
  }
  return AMP_LL_HANDLED;
}

// Events an open channel handles the same on either controller.
// The controller answered the disconnection of the link a move left
// behind (a failed command status counts as an answer), or move_timer gave
// up waiting: the leg is released.
static UINT8 amp_ll_release_old_leg(tAMP_LLCB* p, UINT8 event, const UINT8* p_status) {
  if (!p->old_leg_pending) return AMP_LL_IGNORED;
  // A zero command status means just that the controller took the command; the completion is still
  // to come, so the old link stays pending and move_timer keeps running.
  if (event == AMP_LL_HCI_DISC_LOG_LINK_AFTER_MOVE_STAT && p_status && *p_status == 0)
    return AMP_LL_HANDLED;
  if (event == AMP_LL_DISCON_AFTER_RELEASE_TIMEOUT)
    AMP_TRACE_EVENT("AMP - Timeout for Disconnect procedure after move (CID: 0x%04x)", p->cid);
  btu_stop_timer(&p->move_timer);
  p->old_leg_pending = 0;
  p->logical_link_disced = 1;
  return AMP_LL_HANDLED;
}

static UINT8 amp_ll_open(tAMP_LLCB* p, UINT8 event, void* p_data) {
  switch (event) {
    case AMP_LL_HCI_DISC_LOG_LINK_AFTER_MOVE_STAT:
    case AMP_LL_HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL:
    case AMP_LL_DISCON_AFTER_RELEASE_TIMEOUT:
      return amp_ll_release_old_leg(p, event, static_cast<const UINT8*>(p_data));
    case AMP_LL_PEER_CONF_REQ:
    case AMP_LL_UL_CONF_REQ: {
      // The old state is read before it is changed, as it decides which configuration state and
      // handler to use. Round 2 marks a reconfiguration, which allows the standard procedure on
      // the AMP and the rollback on BR/EDR.
      const BOOLEAN br = p->state == BR_EDR;
      p->state = br ? AMP_BR_EDR_CONFIG : AMP_AMP_CONFIG;
      p->subst = 1;
      p->cfg_round = 2;
      return br ? amp_ll_cfg_on_br_edr(p, event, p_data) : amp_ll_cfg_on_amp(p, event, p_data);
    }
    case AMP_LL_PEER_MOVE_REQ:
      return amp_ll_move_ind(p, static_cast<const UINT8*>(p_data));
    case AMP_LL_PEER_DATA_IND:
      return amp_ll_deliver(p, static_cast<BT_HDR*>(p_data));
    case AMP_LL_UL_MOVE_REQ:
      return amp_ll_move_req(p, static_cast<const tAMP_MOVE_REQ*>(p_data));
    case AMP_LL_UL_DATA_REQ:
      return amp_pass_data_to_l2cap(p, static_cast<BT_HDR*>(p_data));
    default:
      return amp_ll_is_disc_event(event) ? amp_ll_disconnect(p, event) : AMP_LL_IGNORED;
  }
}

static UINT8 amp_ll_oper_on_amp(tAMP_LLCB* p, UINT8 event, void* p_data) {
  AMP_TRACE_EVENT("AMP - CID: 0x%04x  st:LOG_LINK_OPERATIONAL evt:%s(%d)", p->cid,
                  amp_ll_evt_name(event), event);
  if (event == AMP_LL_HCI_DISC_LOG_LINK_COMPL) {
    // The controller dropped the link under the channel: go to BR/EDR, or
    // down when the channel may use only the AMP.
    p->ll_valid = 0;
    // A shared link that has gone is gone for its other users too, so the shared handle is
    // withdrawn and the count set to 0. With ll_valid cleared first, neither a disconnection nor a
    // completed move sends a second disconnect for it.
    if (p->p_pl && p->p_pl->bell_valid && p->p_pl->bell_handle == p->ll_handle) {
      p->p_pl->bell_valid = FALSE;
      p->p_pl->be_chans_num = 0;
    }
    if (p->criteria == AMP_USE_AMP_ONLY) return amp_ll_disconnect(p, AMP_LL_UL_DISC_REQ);
    tAMP_MOVE_REQ to_br = {0, 0};
    return amp_ll_move_req(p, &to_br);
  }
  return amp_ll_open(p, event, p_data);
}

static UINT8 amp_ll_oper_on_br_edr(tAMP_LLCB* p, UINT8 event, void* p_data) {
  AMP_TRACE_EVENT("AMP    CID: 0x%04x  st: BR_EDR evt:%s(%d)", p->cid, amp_ll_evt_name(event),
                  event);
  if (event == AMP_LL_UL_TRY_TO_MOVE_TO_AMP) {
    amp_ll_try_move_to_amp(p);
    return AMP_LL_HANDLED;
  }
  return amp_ll_open(p, event, p_data);
}

static UINT8 amp_ll_sm_log_link_disconnecting(tAMP_LLCB* p, UINT8 event, void* p_data) {
  AMP_TRACE_EVENT("AMP - CID: 0x%04x  st: LOG_LINK_DISCONNECTING evt:%s(%d)", p->cid,
                  amp_ll_evt_name(event), event);
  // A channel whose logical link is still going down waits for both halves.
  if (p->amp_disc) {
    const UINT8* d = static_cast<const UINT8*>(p_data);
    switch (event) {
      case AMP_LL_PEER_DISC_CFM:
        // Our request is open in substates 1 and 2, so a confirmation finishes signalling there.
        // In other substates it is swallowed and the wait continues.
        if (p->subst != 1 && p->subst != 2) return AMP_LL_HANDLED;
        if (p->subst == 2) p->disc_cfm_pending = 0;
        p->sign_disc = 1;
        return amp_ll_try_release(p);
      case AMP_LL_PEER_DISC_IND:
        // The two sides' requests have crossed. The peer's indication then stands for the
        // confirmation the application is owed, with result 0.
        if (p->subst == 1) {
          p->disc_cfm_pending = 1;
          p->disc_cfm_result = 0;
        }
        if (p->subst == 1 || p->subst == 2) p->sign_disc = 1;
        return amp_ll_try_release(p);
      case AMP_LL_UL_DISC_REQ:
        // The application asks to close while the peer is closing already. It gets a successful
        // confirmation, and in substate 3 its request also serves as the answer that was awaited.
        // From 2 the substate becomes 1, as the application now has a stake in the outcome.
        if (p->subst == 3 || p->subst == 4) {
          p->disc_cfm_pending = 1;
          p->disc_cfm_result = 0;
        }
        if (p->subst == 3) p->sign_disc = 1;
        if (p->subst == 2) p->subst = 1;
        return amp_ll_try_release(p);
      case AMP_LL_UL_DISC_RESP:
        if (p->subst == 3) {
          p->disc_rsp_pending = 1;
          p->sign_disc = 1;
        }
        return amp_ll_try_release(p);
      case AMP_LL_HCI_DISC_LOG_LINK_STAT:
      case AMP_LL_HCI_FLOW_SPEC_MODIF_STAT:
        // An accepted command is followed by a completion event, so the wait goes on. A failed
        // command has none, so the link half is closed now.
        if (!d || d[0] == 0) return AMP_LL_HANDLED;
        p->logical_link_disced = 1;
        return amp_ll_try_release(p);
      case AMP_LL_HCI_DISC_LOG_LINK_COMPL:
      case AMP_LL_HCI_FLOW_SPEC_MODIF_COMPLETE:
        AMP_TRACE_EVENT(
            "AMP - Disconnect Log Link Complete  ctrlr:0x%02x ll hndl:0x%04x  CID: 0x%04x",
            p->ctrl_idx, p->ll_handle, p->cid);
        p->logical_link_disced = 1;
        return amp_ll_try_release(p);
      case AMP_LL_HCI_LOG_LINK_COMPL:
        // The link whose creation was cancelled came up all the same: it goes.
        btu_stop_timer(&p->ll_timer);
        // The cancelled creation really did fail, which leaves no link to take down.
        if (!d || d[0] != 0) {
          p->logical_link_disced = 1;
          return amp_ll_try_release(p);
        }
        // The link is recorded as valid first, as amp_ll_drop_log_link returns without a command
        // otherwise. If a disconnect command goes out, the timer starts afresh for the
        // controller's answer.
        p->ll_valid = 1;
        p->ll_hci_status = 0;
        p->ll_handle = (UINT16)(d[1] | d[2] << 8);
        if (amp_ll_drop_log_link(p)) {
          p->logical_link_disced = 1;
          return amp_ll_try_release(p);
        }
        btu_start_timer(&p->ll_timer, 95, AMP_LL_DISC_TIMEOUT_S);
        return AMP_LL_HANDLED;
      case AMP_LL_HCI_LOG_LINK_CANCEL_COMPL:
        return AMP_LL_HANDLED;  // the link's own completion follows
      case AMP_LL_LOG_LINK_TIMEOUT:
        AMP_TRACE_WARNING("AMP - CID: 0x%04x  LOG LINK DISCONNECT timeout", p->cid);
        // Both halves are declared done so the release can go ahead without the peer or the
        // controller. In substate 1 the application still gets its confirmation, with 0xEEEE as
        // the result.
        p->logical_link_disced = 1;
        p->sign_disc = 1;
        if (p->subst == 1) {
          p->disc_cfm_result = 0xEEEE;
          p->disc_cfm_pending = 1;
        }
        if (p->subst == 3) p->cnf_needed = 1;
        return amp_ll_full_release(p);
      // Data events and others without a case above fall through to the second switch, which also
      // serves channels that were not on the AMP.
      default:
        break;
    }
  }
  switch (event) {
    case AMP_LL_PEER_DATA_IND:
      if (p_data) GKI_freebuf(p_data);
      return AMP_LL_HANDLED;
    case AMP_LL_UL_DATA_REQ:
      // The buffer is already freed when AMP_LL_FAILED_DATA is returned, so the sender must not
      // touch or free it again.
      if (p_data) GKI_freebuf(p_data);
      return AMP_LL_FAILED_DATA;
    case AMP_LL_LOG_LINK_TIMEOUT:
      return amp_ll_disconnect(p, event);
    default:
      return amp_ll_is_disc_event(event) ? amp_ll_disconnect(p, event) : AMP_LL_IGNORED;
  }
}

// The controller's answer about the logical link a move goes to.
static UINT8 amp_ll_move_link_result(tAMP_LLCB* p, UINT8 event, const UINT8* d) {
  if (!d) return AMP_LL_NO_BLOCK;
  if (event == AMP_LL_HCI_LOG_LINK_STAT && d[0] == 0) return AMP_LL_HANDLED;
  // In the sent-request substate the failure is just noted in create_status, and the peer's
  // response is answered negatively later. In the other two the peer is waiting on us, so it is
  // told now and the move ends.
  if (d[0] != 0) {
    p->create_status = 1;
    p->move_ll_hci_status = d[0];
    if (p->subst == AMP_MOVE_STATE_RCVD_MOVE_IND) {
      L2CA_AmpMoveChanRsp(p->cid, 2);
      amp_ll_end_move(p);
    } else if (p->subst == AMP_MOVE_STATE_RCVD_FINAL_RSP) {
      L2CA_AmpMoveChanCfm(p->cid, 1);
      amp_ll_end_move(p);
    }
    return AMP_LL_HANDLED;
  }
  p->create_status = 0;
  p->move_ll_valid = 1;
  p->move_ll_hci_status = 0;
  p->move_ll_handle = (UINT16)(d[1] | d[2] << 8);
  // Whichever comes last finishes the step. If the peer asked for the move, it now gets the final
  // response; if its success came before our link, the move is confirmed and completed; if its
  // response is still missing, the link simply waits.
  if (p->subst == AMP_MOVE_STATE_RCVD_MOVE_IND) {
    p->subst = AMP_MOVE_STATE_SENT_FINAL_RSP;
    L2CA_AmpMoveChanRsp(p->cid, 0);
  } else if (p->subst == AMP_MOVE_STATE_RCVD_FINAL_RSP) {
    L2CA_AmpMoveChanCfm(p->cid, 0);
    amp_ll_complete_move(p);
  }
  return AMP_LL_HANDLED;
}

static UINT8 amp_ll_sm_log_link_move(tAMP_LLCB* p, UINT8 event, void* p_data) {
  AMP_TRACE_EVENT("AMP - CID: 0x%04x  st:LOG_LINK_MOVING subst:%s(%d)  evt:%s(%d)", p->cid,
                  amp_ll_move_subst_name(p->subst), p->subst, amp_ll_evt_name(event), event);
  switch (event) {
    case AMP_LL_PEER_DATA_IND:
      return amp_ll_deliver(p, static_cast<BT_HDR*>(p_data));
    case AMP_LL_UL_DATA_REQ:
      return amp_pass_data_to_l2cap(p, static_cast<BT_HDR*>(p_data));
    case AMP_LL_PEER_MOVE_REQ:
      // While our own move is being prepared the peer's request is turned down with result 2. In
      // later substates a move exchange is already running, and the request is ignored.
      if (p->subst < AMP_MOVE_STATE_GET_INFO || p->subst > AMP_MOVE_STATE_CREATE_PHY)
        return AMP_LL_IGNORED_SUBST;
      L2CA_AmpMoveChanRsp(p->cid, 2);
      return AMP_LL_HANDLED;
    case AMP_LL_UL_MOVE_REQ:
      if (p->subst != AMP_MOVE_STATE_CREATE_PHY) return AMP_LL_IGNORED_SUBST;
      return amp_ll_move_req(p, static_cast<const tAMP_MOVE_REQ*>(p_data));
    case AMP_LL_PEER_MOVE_RSP: {
      if (p->subst != AMP_MOVE_STATE_SENT_MOVE_REQ) return AMP_LL_IGNORED_SUBST;
      if (!p_data) return AMP_LL_NO_BLOCK;
      const UINT16 result = *static_cast<const UINT16*>(p_data);
      p->move_result_rcvd = result;
      if (result == 1) {  // pending: the peer is still preparing
        btu_stop_timer(&p->ll_timer);
        btu_start_timer(&p->ll_timer, 95, AMP_LL_MOVE_TIMEOUT_S);
        return AMP_LL_HANDLED;
      }
      // The peer has accepted but our link is still being made, so the confirmation waits for
      // amp_ll_move_link_result. With the link ready, or none needed, the move is confirmed and
      // completed here. A refusal, or a failed link of ours, is confirmed as 1.
      if (result == 0 && p->p_pl_move && p->create_status == 2) {
        p->subst = AMP_MOVE_STATE_RCVD_FINAL_RSP;  // our link is still being made
      } else if (result == 0 && (!p->p_pl_move || p->create_status == 0)) {
        L2CA_AmpMoveChanCfm(p->cid, 0);
        amp_ll_complete_move(p);
      } else {
        L2CA_AmpMoveChanCfm(p->cid, 1);
        amp_ll_end_move(p);
      }
      return AMP_LL_HANDLED;
    }
    case AMP_LL_PEER_MOVE_CFM: {
      if (p->subst != AMP_MOVE_STATE_RCVD_MOVE_IND && p->subst != AMP_MOVE_STATE_SENT_FINAL_RSP)
        return AMP_LL_IGNORED_SUBST;
      if (!p_data) return AMP_LL_NO_BLOCK;
      const UINT16 result = *static_cast<const UINT16*>(p_data);
      // The move completes when our final success has been sent and the peer confirms it with 0. A
      // confirmation that arrives while our answer is still pending ends the move, whatever its
      // result.
      if (result == 0 && p->subst == AMP_MOVE_STATE_SENT_FINAL_RSP) {
        amp_ll_complete_move(p);
      } else {
        // A link made for this move alone is taken down. One whose handle equals the shared
        // best-effort handle is left, since other channels use it.
        if (p->move_ll_valid && p->p_pl_move && p->move_ll_handle != p->p_pl_move->bell_handle)
          btsnd_hcic_disc_logical_link(p->move_ctrl_idx, p->move_ll_handle);
        amp_ll_end_move(p);
      }
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_TRY_TO_MOVE_TO_AMP:
      // The information arrived: go on with the assoc.
      if (p->subst != AMP_MOVE_STATE_GET_INFO) return AMP_LL_IGNORED_SUBST;
      // Put back to BR_EDR so the attempt can run again with the newly stored information. If it
      // starts a step it sets the moving state itself; otherwise the state is still BR_EDR and the
      // move is closed, which stops the timer and gives up the move data.
      p->state = BR_EDR;
      if (!amp_ll_try_move_to_amp(p) && p->state == BR_EDR) amp_ll_end_move(p);
      return AMP_LL_HANDLED;
    case AMP_LL_HCI_LOG_LINK_STAT:
    case AMP_LL_HCI_LOG_LINK_COMPL:
      if (p->subst != AMP_MOVE_STATE_SENT_MOVE_REQ && p->subst != AMP_MOVE_STATE_RCVD_MOVE_IND &&
          p->subst != AMP_MOVE_STATE_RCVD_FINAL_RSP)
        return AMP_LL_IGNORED_SUBST;
      return amp_ll_move_link_result(p, event, static_cast<const UINT8*>(p_data));
    case AMP_LL_LOG_LINK_TIMEOUT:
      AMP_TRACE_WARNING("AMP - CID: 0x%04x  Return to BR/EDR on move timeout in subst 0x%02x",
                        p->cid, p->subst);
      // In these two substates the peer has our request and may hold a prepared link, so it is
      // told that the move failed.
      if (p->subst == AMP_MOVE_STATE_SENT_MOVE_REQ || p->subst == AMP_MOVE_STATE_RCVD_FINAL_RSP)
        L2CA_AmpMoveChanCfm(p->cid, 1);
      // A link still being made is cancelled by its flow identifier, as it has no handle yet. One
      // that is ready is disconnected by handle, unless it is the shared one.
      if (p->create_status == 2 && p->p_pl_move)
        btsnd_hcic_logical_link_cancel(p->move_ctrl_idx, p->p_pl_move->handle,
                                       p->local_cfg.ext_flow_spec.id);
      else if (p->move_ll_valid && p->p_pl_move && p->move_ll_handle != p->p_pl_move->bell_handle)
        btsnd_hcic_disc_logical_link(p->move_ctrl_idx, p->move_ll_handle);
      // The channel stays on the controller it runs on.
      amp_ll_end_move(p);
      return AMP_LL_HANDLED;
    default:
      return amp_ll_is_disc_event(event) ? amp_ll_disconnect(p, event) : AMP_LL_IGNORED;
  }
}

UINT8 amp_ll_sm_exec(tAMP_LLCB* p_llcb, UINT8 event, void* p_data) {
  if (!p_llcb) {
    AMP_TRACE_ERROR("AMP    amp_ll_sm_exec() rcvd p_llcb == NULL");
    return AMP_LL_NO_BLOCK;
  }
  // A free block accepts the initialising event and nothing else, so a late timer or controller
  // event cannot revive a released channel.
  if (!p_llcb->in_use && event != AMP_LL_UL_INIT_LL_ENTRY) {
    AMP_TRACE_WARNING("AMP - CID: 0x%04x  is NOT IN USE and rcv evt: 0x%04x.", p_llcb->cid, event);
    return AMP_LL_NOT_IN_USE;
  }
  // The handler may release the block, so the trace lines after the switch use this copy.
  const UINT16 cid = p_llcb->cid;
  UINT8 r;
  switch (p_llcb->state) {
    case AMP_LLCB_NONE:
      r = amp_ll_sm_none(p_llcb, event, p_data);
      break;
    case AMP_LOG_LINK_WAITING:
      r = amp_ll_sm_waiting(p_llcb, event, p_data);
      break;
    case AMP_AMP_CONFIG:
      r = amp_ll_config_on_amp(p_llcb, event, p_data);
      break;
    case LOG_LINK_OPERATIONAL:
      r = amp_ll_oper_on_amp(p_llcb, event, p_data);
      break;
    case LOG_LINK_DISCONNECTING:
      r = amp_ll_sm_log_link_disconnecting(p_llcb, event, p_data);
      break;
    case BR_EDR:
      r = amp_ll_oper_on_br_edr(p_llcb, event, p_data);
      break;
    case AMP_BR_EDR_CONFIG:
      r = amp_ll_config_on_br_edr(p_llcb, event, p_data);
      break;
    case LOG_LINK_MOVING:
      r = amp_ll_sm_log_link_move(p_llcb, event, p_data);
      break;
    default:
      AMP_TRACE_EVENT("AMP - CID: 0x%04x  rcv evt:%s(%d) in unknown st:0x%04x(%d)", cid,
                      amp_ll_evt_name(event), event, p_llcb->state, p_llcb->state);
      return AMP_LL_FAILED;
  }
  if (r == AMP_LL_IGNORED)
    AMP_TRACE_EVENT("AMP - CID: 0x%04x  this evt is ignored in this state", cid);
  else if (r == AMP_LL_IGNORED_SUBST)
    AMP_TRACE_EVENT("AMP - CID: 0x%04x  this evt is ignored in this substate", cid);
  // The handler's result is returned unchanged, ignored events included, so the caller can tell a
  // handled event from one that did nothing.
  return r;
}
