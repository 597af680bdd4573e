// Channel set-up, hold and release: opening channels on BR/EDR or on an AMP,
// reserving CIDs for channels that wait, starting them when a physical link
// comes up, and the full disconnection of a channel.
#include <string.h>

#include "amp_int.h"
#include "hcimsgs.h"
#include "hci_api.h"

// Opens channels, parks those that have no physical link yet, and takes them down again. Each
// opening path gets a CID from L2CAP, allocates a channel block for it and hands a connection
// descriptor to the state machine through amp_ll_sm_exec. Parked channels are later found by their
// host and controller indexes, then either started on the new physical link or sent to BR/EDR.
// Disconnection settles the callbacks and responses still owed, and lowers the user count of the
// physical link, whose last channel triggers its release. The blocks in amp_cb are the state
// shared by all these paths.
static const tL2CAP_ERTM_SETUP amp_setup_default_ertm = {
    L2CAP_FCR_ERTM_MODE, 0x19, 0xFF, 0xFF, 0xFF, 0xFF};

// Opens a channel on BR/EDR and returns its CID, or 0 when nothing was started. A null p_ertm
// selects the default ERTM set-up.
UINT16 amp_start_l2cap_no_amp_connect(tAMP_RCB* p_rcb, UINT16 psm, const BD_ADDR bd_addr,
                                      tL2CAP_ERTM_SETUP* p_ertm, tAMP_CRITERIA criteria,
                                      const tAMP_UUID* p_uuid) {
  if (!p_rcb || !p_uuid) return 0;
  AMP_TRACE_API("amp_start_l2cap_no_amp_connect()  PSM: 0x%04x  BDA: %08x%04x", psm,
                bda_hi(bd_addr), bda_lo(bd_addr));
  // This is tested before L2CAP is asked for a CID, so a refused request leaves nothing to undo.
  if (criteria == AMP_USE_AMP_ONLY) {
    AMP_TRACE_API(
        "amp_start_l2cap_no_amp_connect()  PSM 0x%04x is configured to use AMP only. Drop the "
        "connection.",
        psm);
    return 0;
  }
  UINT16 cid = L2CA_ErtmConnectReq(psm, const_cast<UINT8*>(bd_addr),
                                   p_ertm ? p_ertm : &amp_setup_default_ertm);
  if (cid == 0) {
    AMP_TRACE_WARNING("amp_start_l2cap_no_amp_connect() L2CAP gave no CID");
    return 0;
  }
  tAMP_LLCB* p = amp_allocate_llcb(cid, psm);
  if (!p) {
    AMP_TRACE_ERROR("amp_start_l2cap_no_amp_connect() no channel block for CID 0x%04x", cid);
    return 0;
  }
  tAMP_CONN_DESCR d = {};
  memcpy(d.bd_addr, bd_addr, BD_ADDR_LEN);
  d.psm = psm;
  d.criteria = criteria;
  d.uuid = *p_uuid;
  // The registration must be in the block before the event runs, since the state machine receives
  // only the block and the descriptor.
  p->p_rcb = p_rcb;
  amp_ll_sm_exec(p, AMP_LL_UL_BR_EDR_FROM_NONE, &d);
  return cid;
}

// Opens a channel directly on an existing physical link. Unlike the BR/EDR form it takes no
// registration block, and relies on amp_allocate_llcb having filled p_rcb for the PSM.
UINT16 amp_start_l2cap_connect(tAMP_PLCB* pl, tAMP_LCCB* lc, UINT16 psm, const BD_ADDR bd_addr,
                               tL2CAP_ERTM_SETUP* p_ertm, tAMP_CRITERIA criteria,
                               const tAMP_UUID* p_uuid) {
  if (!pl || !lc || !p_uuid) return 0;
  const tL2CAP_ERTM_SETUP* e = p_ertm ? p_ertm : &amp_setup_default_ertm;
  AMP_TRACE_API(
      "amp_start_l2cap_connect()  PSM: 0x%04x  BDA: %08x%04x  Modes: 0x%02x criteria: 0x%08x", psm,
      bda_hi(bd_addr), bda_lo(bd_addr), e->allowed_modes, criteria);
  UINT16 cid = L2CA_AmpCreateChannel(psm, bd_addr, pl->rc_id, 0, e);
  if (cid == 0) {
    AMP_TRACE_WARNING("amp_start_l2cap_connect() can't start, can't notify app - no local CID yet");
    return 0;
  }
  tAMP_LLCB* p = amp_allocate_llcb(cid, psm);
  if (!p) {
    AMP_TRACE_ERROR("AMP - no memory for LLCB in amp_start_l2cap_connect, CID: 0x%04x", cid);
    // The CID was obtained above but has no block to own it, so it is given back before failing.
    L2CA_UnreserveCID(cid, nullptr);
    AMP_TRACE_WARNING("amp_start_l2cap_connect() can't start, can't notify app - no local CID yet");
    return 0;
  }
  if (!p->p_rcb) {
    AMP_TRACE_WARNING("AMP - no rcb for psm 0x%04x in amp_start_l2cap_connect, CID: 0x%04x", psm,
                      cid);
    amp_deallocate_llcb(cid);
    return cid;
  }
  tAMP_CONN_DESCR d = {};
  memcpy(d.bd_addr, bd_addr, BD_ADDR_LEN);
  d.psm = psm;
  // The descriptor carries the controller and link as indexes, not as pointers.
  d.i_lc = amp_get_lc_ind(lc);
  d.i_pl = amp_get_pl_ind(lc, pl);
  d.criteria = criteria;
  d.uuid = *p_uuid;
  amp_ll_sm_exec(p, AMP_LL_UL_CREATE_FROM_NONE, &d);
  return cid;
}

// Parks a channel before any physical link exists: the CID is only reserved and the state machine
// is told to wait. A result of 0 means that no CID and no block are held.
UINT16 amp_set_conn_descr_in_llcb(UINT8 subst, UINT16 psm, tAMP_CRITERIA criteria,
                                  const BD_ADDR bd_addr, tL2CAP_ERTM_SETUP* p_ertm,
                                  const tAMP_UUID* p_uuid) {
  if (!p_uuid) return 0;
  UINT16 cid = L2CA_ReserveCID(p_ertm ? p_ertm : &amp_setup_default_ertm);
  // With no CID the block stays null, so both failures share the clean-up below.
  tAMP_LLCB* p = cid ? amp_allocate_llcb(cid, psm) : nullptr;
  if (!p || !p->p_rcb) {
    AMP_TRACE_WARNING("amp_set_conn_descr_in_llcb()  no availble CIDs");
    // Only what was really obtained is undone, the block first and then its CID.
    if (p) amp_deallocate_llcb(cid);
    if (cid) L2CA_UnreserveCID(cid, nullptr);
    return 0;
  }
  tAMP_CONN_DESCR d = {};
  memcpy(d.bd_addr, bd_addr, BD_ADDR_LEN);
  d.psm = psm;
  d.subst = subst;
  d.criteria = criteria;
  d.uuid = *p_uuid;
  amp_ll_sm_exec(p, AMP_LL_UL_GO_TO_WAIT, &d);
  return cid;
}

// Parks a channel as above and also records which local controller, remote host and remote
// controller it waits for. The searches by these indexes need them to find the channel when the
// link comes up or fails.
UINT16 amp_set_conn_and_topol_descr_in_llcb(UINT8 subst, UINT16 psm, tL2CAP_ERTM_SETUP* p_ertm,
                                            tAMP_CRITERIA criteria, const BD_ADDR bd_addr,
                                            tAMP_LCCB* lc, tAMP_RHCB* rh, tAMP_RCCB* rc,
                                            const tAMP_UUID* p_uuid) {
  if (!lc || !rh || !rc) return 0;
  UINT16 cid = amp_set_conn_descr_in_llcb(subst, psm, criteria, bd_addr, p_ertm, p_uuid);
  if (cid == 0) return 0;
  // A block sits in the array at its CID's offset from AMP_FIRST_CID, so CID AMP_FIRST_CID + 2 is
  // llcb[2].
  tAMP_LLCB* p = &amp_cb.llcb[cid - AMP_FIRST_CID];
  p->i_lc = (UINT8)amp_get_lc_ind(lc);
  p->i_rh = (UINT8)amp_get_rh_ind(rh);
  p->i_rc = (UINT8)amp_get_rc_ind(rh, rc);
  return cid;
}

UINT8 amp_start_l2cap_conn_with_cid(UINT16 i_pl, UINT16 i_lc, tAMP_LLCB* p) {
  // There is one local controller block with one physical link block, so 0 is the only valid value
  // for both indexes.
  if (i_pl != 0 || i_lc != 0 || !p) return AMP_LL_NO_BLOCK;
  tAMP_PL_IND d = {i_lc, i_pl};
  return amp_ll_sm_exec(p, AMP_LL_UL_CREATE_FROM_WAIT, &d);
}

// Run when a physical link is up, in three passes: channels parked for this remote controller,
// channels whose move was waiting for the link, and BR/EDR channels whose criteria favour an AMP.
// Returns how many channels were counted as started, or 0 if the link block or its indexes are not
// valid.
UINT16 amp_start_l2cap_conn_for_pl(tAMP_PLCB* pl) {
  if (!pl || pl->i_lc != 0 || pl->i_rh >= AMP_MAX_RH || pl->i_rc >= AMP_MAX_RC_PER_RH ||
      pl != &amp_cb.lc.pl)
    return 0;
  UINT16 n = 0;
  tAMP_RHCB* rh = &amp_cb.rh[pl->i_rh];
  tAMP_RCCB* rc = &rh->rc[pl->i_rc];
  // Each search resumes one past the last hit, so a channel that stays in the waiting state is not
  // picked twice and the loop ends.
  for (UINT16 i = amp_find_waiting_llcb_by_rh_rc_lc(0, pl->i_rh, pl->i_rc, 0);
       i != AMP_INVALID_INDEX;
       i = amp_find_waiting_llcb_by_rh_rc_lc((UINT16)(i + 1), pl->i_rh, pl->i_rc, 0)) {
    if (amp_start_l2cap_conn_with_cid(0, pl->i_lc, &amp_cb.llcb[i]) == AMP_LL_HANDLED) n++;
  }
  // Both move passes send the same request, which pairs the local controller ID with the remote
  // one.
  tAMP_MOVE_REQ mr = {amp_cb.lc.lc_id, rc->rc_id};
  for (UINT16 i =
           amp_find_move_llcb_by_rh_rc_starting(0, AMP_MOVE_STATE_CREATE_PHY, pl->i_rh, pl->i_rc);
       i != AMP_INVALID_INDEX;
       i = amp_find_move_llcb_by_rh_rc_starting((UINT16)(i + 1), AMP_MOVE_STATE_CREATE_PHY,
                                                pl->i_rh, pl->i_rc)) {
    AMP_TRACE_API("AMP - Go to SM to move CID 0x%04x to Ctrlr IDs: local %x, remote: %x",
                  amp_cb.llcb[i].cid, mr.lc_id, mr.rc_id);
    // The first move that is not handled ends this pass, but the BR/EDR pass below still runs.
    if (amp_ll_sm_exec(&amp_cb.llcb[i], AMP_LL_UL_MOVE_REQ, &mr) != AMP_LL_HANDLED) break;
    n++;
  }
  for (UINT16 i = amp_find_br_edr_conn_starting(rh, 0); i != AMP_INVALID_INDEX;
       i = amp_find_br_edr_conn_starting(rh, (UINT16)(i + 1))) {
    tAMP_CRITERIA c = amp_cb.llcb[i].criteria;
    // Once as_done is set for the host, the auto-switch flag no longer counts. The mask changes a
    // local copy, so the channel keeps its own criteria.
    if (rh->as_done) c &= ~AMP_AUTO_SWITCH_ALLOWED;
    if (c >= AMP_USE_AMP_PREFERABLY && c <= 5) {
      amp_ll_sm_exec(&amp_cb.llcb[i], AMP_LL_UL_MOVE_REQ, &mr);
      // This pass counts each request sent, whatever the state machine answers, unlike the two
      // passes above.
      n++;
    }
  }
  return n;
}

// Resumes the one connection and the one move that may have been held on the local controller
// until a physical link existed. Each is taken only if its address matches that of the link;
// otherwise it stays held.
void amp_process_held_requests(tAMP_LCCB* lc, tAMP_PLCB* pl) {
  if (!lc || !pl) {
    AMP_TRACE_ERROR("amp_process_held_requests() null argument");
    return;
  }
  tAMP_LLCB* c = lc->p_held_conn;
  if (c && memcmp(c->bd_addr, pl->bd_addr, BD_ADDR_LEN) == 0) {
    // The slot is emptied before the application callback runs, so a nested call cannot deliver
    // the same connection again.
    lc->p_held_conn = nullptr;
    // The channel now counts as a user of the link. amp_deallocate_llcb_on_full_disconn takes this
    // count back.
    pl->num_llcbs++;
    c->p_pl = pl;
    if (c->state == AMP_AMP_CONFIG && c->subst == 1 && c->p_rcb &&
        c->p_rcb->cbacks.pAMP_ConnectInd_Cb) {
      AMP_TRACE_API("AMP - Calling Connect_Ind_Cb() after hold, CID: 0x%04x", c->cid);
      c->p_rcb->cbacks.pAMP_ConnectInd_Cb(c->bd_addr, c->cid, c->p_rcb->psm, lc->held_conn_id);
    } else {
      AMP_TRACE_WARNING("AMP - held connection CID: 0x%04x in state %d subst %d", c->cid, c->state,
                        c->subst);
    }
  }
  tAMP_LLCB* m = lc->p_held_move;
  if (m && memcmp(m->bd_addr, pl->bd_addr, BD_ADDR_LEN) == 0) {
    lc->p_held_move = nullptr;
    // The new link goes into p_pl_move, while p_pl still names the link the channel runs on, if it
    // has one.
    m->p_pl_move = pl;
    m->move_ctrl_idx = pl->amp_idx;
    pl->num_llcbs++;
    if (m->subst == 5 && m->create_status == 2) {
      // The peer is told that the move is pending before the operation starts.
      L2CA_AmpMoveChanRsp(m->cid, 1);  // pending
      amp_ll_start_move_op(m, 5);
    } else {
      AMP_TRACE_WARNING(
          "AMP - amp_process_held_requests found in wrong state, CID: 0x%04x subst:0x%02x "
          "create_status:0x%02x",
          m->cid, m->subst, m->create_status);
    }
  }
}

void amp_use_br_edr_for_one(tAMP_LLCB* p) {
  amp_ll_sm_exec(p, AMP_LL_UL_USE_BR_EDR, nullptr);
}

// TRUE means only that the indexes were valid, even if no channel was waiting. The same holds for
// the variants below.
BOOLEAN amp_use_br_edr_for_all_on_rh_rc_lc(UINT16 i_rh, UINT16 i_rc, UINT16 i_lc) {
  if (i_rh >= AMP_MAX_RH || i_rc >= AMP_MAX_RC_PER_RH || i_lc != 0) return FALSE;
  for (UINT16 i = amp_find_waiting_llcb_by_rh_rc_lc(0, i_rh, i_rc, 0); i != AMP_INVALID_INDEX;
       i = amp_find_waiting_llcb_by_rh_rc_lc((UINT16)(i + 1), i_rh, i_rc, 0))
    amp_use_br_edr_for_one(&amp_cb.llcb[i]);
  return TRUE;
}

BOOLEAN amp_use_br_edr_for_all_on_rh_rc(UINT16 i_rh, UINT16 i_rc) {
  if (i_rh >= AMP_MAX_RH || i_rc >= AMP_MAX_RC_PER_RH) return FALSE;
  // The start index is the last argument here, but the first one in the search that also takes a
  // local controller.
  for (UINT16 i = amp_find_waiting_llcb_by_rh_rc_starting(i_rh, i_rc, 0); i != AMP_INVALID_INDEX;
       i = amp_find_waiting_llcb_by_rh_rc_starting(i_rh, i_rc, (UINT16)(i + 1)))
    amp_use_br_edr_for_one(&amp_cb.llcb[i]);
  return TRUE;
}

// A channel waits for a host by its target index, or, before the host was
// known, by its address.
static UINT16 amp_find_waiting_for_rh(UINT16 i_rh, UINT16 from) {
  // The caller passes the last hit plus one to continue. A start at AMP_MAX_LLCB skips the loop
  // and gives AMP_INVALID_INDEX.
  for (UINT16 i = from; i < AMP_MAX_LLCB; i++) {
    const tAMP_LLCB& ll = amp_cb.llcb[i];
    if (ll.in_use && ll.state == AMP_LOG_LINK_WAITING &&
        (ll.i_rh == i_rh || memcmp(ll.bd_addr, amp_cb.rh[i_rh].bd_addr, BD_ADDR_LEN) == 0))
      return i;
  }
  return AMP_INVALID_INDEX;
}

BOOLEAN amp_use_br_edr_for_all_on_rh(UINT16 i_rh) {
  if (i_rh >= AMP_MAX_RH) return FALSE;
  for (UINT16 i = amp_find_waiting_for_rh(i_rh, 0); i != AMP_INVALID_INDEX;
       i = amp_find_waiting_for_rh(i_rh, (UINT16)(i + 1)))
    amp_use_br_edr_for_one(&amp_cb.llcb[i]);
  return TRUE;
}

// Makes the same walk as amp_use_br_edr_for_all_on_rh but sends a different event, leaving the
// state machine to decide what happens to a channel whose peer has no AMP manager.
BOOLEAN amp_amp_mgr_is_absent_on_rh(UINT16 i_rh) {
  if (i_rh >= AMP_MAX_RH) return FALSE;
  for (UINT16 i = amp_find_waiting_for_rh(i_rh, 0); i != AMP_INVALID_INDEX;
       i = amp_find_waiting_for_rh(i_rh, (UINT16)(i + 1)))
    amp_ll_sm_exec(&amp_cb.llcb[i], AMP_LL_UL_FROM_WAIT_ON_AMP_MGR_ABSENT, nullptr);
  return TRUE;
}

void amp_count_traffic(tAMP_LLCB* p, UINT32 bytes) {
  // A channel without a physical link runs on BR/EDR, so its bytes go to that counter.
  if (p->p_pl)
    amp_incr_amp_ctrl_auto_sw_cnt(p, bytes);
  else
    amp_incr_br_edr_auto_sw_cnt(p, bytes);
}

// Takes over p_buf: it is freed here when the channel is null, and otherwise passed to L2CAP.
UINT8 amp_pass_data_to_l2cap(tAMP_LLCB* p, BT_HDR* p_buf) {
  if (!p || !p_buf) {
    AMP_TRACE_ERROR("amp_pass_data_to_l2cap() null argument");
    if (p_buf) GKI_freebuf(p_buf);
    return AMP_LL_FAILED_DATA;
  }
  // The length is read first because the buffer belongs to L2CAP after the write.
  const UINT16 len = p_buf->len;
  const UINT8 r = L2CA_DataWrite(p->cid, p_buf);
  if (r != L2CAP_DW_SUCCESS && r != L2CAP_DW_CONGESTED) return AMP_LL_FAILED_DATA;
  // Congested data was still accepted, so it is counted too; failed writes are not.
  amp_count_traffic(p, len);
  return r == L2CAP_DW_SUCCESS ? AMP_LL_DATA_SENT : AMP_LL_DATA_CONGESTED;
}

// ---- Full disconnection ----

tAMP_LLCB* amp_deallocate_llcb_on_full_disconn(UINT16 cid, BOOLEAN move_leg) {
  tAMP_LLCB* p = amp_find_llcb_by_cid(cid);
  if (!p) return nullptr;
  tAMP_PLCB* pl;
  // A channel is released only after both signalling and the logical link are down. Until then the
  // call returns the block untouched, so whichever half finishes last does the work. A move leg
  // does not wait for this.
  if (p->sign_disc == 1 && p->logical_link_disced)
    pl = move_leg ? p->p_pl_move : p->p_pl;
  else if (move_leg)
    pl = p->p_pl_move;
  else
    return p;
  if (pl && pl->in_use) {
    if (pl->num_llcbs > 0) pl->num_llcbs--;
    // With two users the count drops to 1 and the link stays. With one it reaches 0, and the link
    // gets an inactivity timer, or an immediate disconnect if the remote controller is gone. A
    // disconnect already sent is not repeated.
    if (pl->num_llcbs == 0 && !pl->hci_disc_sent) {
      if (pl->i_rh >= AMP_MAX_RH || pl->i_rc >= AMP_MAX_RC_PER_RH) {
        AMP_TRACE_ERROR("AMP  PL handle 0x%03x with bad indexes", pl->handle);
      } else if (amp_cb.rh[pl->i_rh].rc[pl->i_rc].in_use) {
        AMP_TRACE_API("AMP  Start disconnect inactivity timer for PL handle 0x%03x", pl->handle);
        btu_start_timer(&pl->link_timer, AMP_TTYPE_PL_INACTIVITY, AMP_PL_LAST_CHANNEL_TIMEOUT_S);
      } else {
        AMP_TRACE_API(
            "AMP  Rem Ctrlr is not in use, immediately start disconnecting PL handle 0x%03x",
            pl->handle);
        amp_pl_sm_exec(pl, AMP_PL_EVT_DISC_FROM_ABOVE, nullptr);
      }
    }
  } else if (!pl && p->state != AMP_LLCB_NONE && p->state != AMP_LOG_LINK_WAITING &&
             amp_cb.br_edr_llcbs_num > 0) {
    // Only a channel created on BR/EDR was counted there.
    amp_cb.br_edr_llcbs_num--;
  }
  // Only the move's data is dropped here. The channel itself lives on, so no callbacks are made
  // and the block stays allocated.
  if (move_leg) {
    amp_deallocate_move_data(cid);
    return p;
  }
  if (p->cnf_needed || p->disc_rsp_pending) {
    // Both flags ask for the same response, so they are cleared together and one response is sent.
    p->cnf_needed = p->disc_rsp_pending = 0;
    L2CA_DisconnectRsp(cid);
  }
  tAMP_APPL_CBACKS* cb = p->p_rcb ? &p->p_rcb->cbacks : nullptr;
  if (p->disc_cfm_pending) {
    // Each pending flag is cleared before its callback, so a nested call cannot report the event
    // twice. The block is still allocated while the callbacks run.
    p->disc_cfm_pending = 0;
    if (cb && cb->pAMP_DisconnectCfm_Cb) cb->pAMP_DisconnectCfm_Cb(cid, p->disc_cfm_result);
  }
  if (p->disc_ind_pending) {
    p->disc_ind_pending = 0;
    if (cb && cb->pAMP_DisconnectInd_Cb) cb->pAMP_DisconnectInd_Cb(cid, FALSE);
  }
  if (p->p_pl && p->p_pl->in_use) {
    // A setting of 1 on either side is enough to treat the channel as best effort.
    const BOOLEAN be =
        p->local_cfg.ext_flow_spec.stype == 1 || p->peer_cfg.ext_flow_spec.stype == 1;
    tAMP_PLCB* cpl = p->p_pl;
    // A best-effort link shared with other channels stays up for them.
    if (be && p->ll_valid && cpl->be_chans_num > 0) cpl->be_chans_num--;
    // With be_chans_num going from 3 to 2 the logical link stays, and from 1 to 0 it is removed. A
    // channel that is not best effort always has its own link removed.
    if (!(be && cpl->be_chans_num != 0)) {
      L2CA_AmpRemoveChannel(p->ctrl_idx, p->ll_handle);
      if (p->ll_valid) {
        btsnd_hcic_disc_logical_link(p->ctrl_idx, p->ll_handle);
        if (be) cpl->bell_valid = FALSE;
      }
    }
  }
  // The block goes last, because the steps above read its handles and callbacks.
  return amp_deallocate_llcb(cid);
}

UINT8 amp_go_to_full_disconn(tAMP_LLCB* p, BOOLEAN move_leg) {
  if (!p) return AMP_LL_NO_BLOCK;
  // Setting both flags forces the complete release, since neither half is left to wait for.
  p->logical_link_disced = 1;
  p->sign_disc = 1;
  return amp_deallocate_llcb_on_full_disconn(p->cid, move_leg) ? AMP_LL_HANDLED : AMP_LL_NO_BLOCK;
}
