// Least form of the channel manager: block tables, the remote-host table
// and a logical-link state machine that runs every channel on BR/EDR. No
// high-speed controller exists on this host, so no channel is created on,
// or moved to, one.
#include <string.h>

#include "amp_int.h"
#include "hci_api.h"
#include "trace_gates.h"

tAMP_LLCB* amp_find_llcb_by_cid(UINT16 cid) {
  if (cid < AMP_FIRST_CID || cid > AMP_LAST_CID) {
    AMP_TRACE_ERROR("amp_find_llcb_by_cid LCID:0x%04x is out of range", cid);
    return nullptr;
  }
  tAMP_LLCB* p = &amp_cb.llcb[cid - AMP_FIRST_CID];
  // A block left over from another CID at this index is not that channel.
  if (!p->in_use || p->cid != cid) {
    AMP_TRACE_WARNING("amp_find_llcb_by_cid LCID:0x%04x has no channel block", cid);
    return nullptr;
  }
  return p;
}

tAMP_LLCB* amp_allocate_llcb(UINT16 cid, UINT16 psm) {
  if (cid < AMP_FIRST_CID || cid > AMP_LAST_CID) {
    AMP_TRACE_ERROR("amp_allocate_llcb() received CID:0x%04x is out of range", cid);
    return nullptr;
  }
  tAMP_LLCB* p = &amp_cb.llcb[cid - AMP_FIRST_CID];
  if (p->state != AMP_LLCB_NONE) {
    AMP_TRACE_WARNING("amp_allocate_llcb() CID:0x%04x block still in state %d", cid, p->state);
    amp_deallocate_llcb(p->cid ? p->cid : cid);
  }
  amp_ll_sm_exec(p, AMP_LL_UL_INIT_LL_ENTRY, &cid);
  p->psm = psm;
  p->p_rcb = amp_find_rcb_by_psm(psm);
  return p;
}

void amp_deallocate_move_data(UINT16 cid) {
  if (cid < AMP_FIRST_CID || cid > AMP_LAST_CID) {
    AMP_TRACE_ERROR("amp_deallocate_move_data LCID:0x%04x out of range", cid);
    return;
  }
  tAMP_LLCB* p = &amp_cb.llcb[cid - AMP_FIRST_CID];
  p->i_lc = p->i_rh = p->i_rc = 255;
  p->p_pl_move = nullptr;
  p->move_ll_valid = 0;
}

tAMP_LLCB* amp_deallocate_llcb(UINT16 cid) {
  amp_deallocate_move_data(cid);
  if (cid < AMP_FIRST_CID || cid > AMP_LAST_CID) {
    AMP_TRACE_ERROR("amp_deallocate_llcb LCID:0x%04x out of range", cid);
    return nullptr;
  }
  tAMP_LLCB* p = &amp_cb.llcb[cid - AMP_FIRST_CID];
  // A waiting channel holds a CID reserved in L2CAP.
  if (p->state == AMP_LOG_LINK_WAITING && p->cid)
    L2CA_UnreserveCID(p->cid, nullptr);
  else
    btu_stop_timer(&p->move_timer);
  btu_stop_timer(&p->ll_timer);
  while (BT_HDR* b = (BT_HDR*)GKI_dequeue(&p->held_data)) GKI_freebuf(b);
  p->in_use = FALSE;
  p->cid = 0;
  p->state = AMP_LLCB_NONE;
  p->subst = 0;
  return p;
}

void amp_dealloc_all_on_rh_rc_lc(UINT16 i_rh, UINT16 i_rc, UINT16 i_lc) {
  if (i_rh >= AMP_MAX_RH || i_rc >= AMP_MAX_RC_PER_RH || i_lc != 0) {
    AMP_TRACE_ERROR("amp_dealloc_all_on_rh_rc_lc() i_rh:%d i_rc:%d i_lc:%d", i_rh, i_rc, i_lc);
    return;
  }
  for (UINT16 i = amp_find_waiting_llcb_by_rh_rc_lc(0, i_rh, i_rc, 0); i != AMP_INVALID_INDEX;
       i = amp_find_waiting_llcb_by_rh_rc_lc((UINT16)(i + 1), i_rh, i_rc, 0))
    amp_deallocate_llcb(amp_cb.llcb[i].cid);
}

// ---- Channel lookups ----

UINT16 amp_get_llcb_ind(const tAMP_LLCB* p) {
  if (p < amp_cb.llcb || p >= amp_cb.llcb + AMP_MAX_LLCB) return AMP_INVALID_INDEX;
  return (UINT16)(p - amp_cb.llcb);
}

// First in-use channel at or after index from that matches.
template <typename F>
static UINT16 amp_scan_llcb(UINT16 from, F match) {
  for (UINT16 i = from; i < AMP_MAX_LLCB; i++)
    if (amp_cb.llcb[i].in_use && match(amp_cb.llcb[i])) return i;
  return AMP_INVALID_INDEX;
}
template <typename F>
static tAMP_LLCB* amp_scan_llcb_p(UINT16 from, F match) {
  UINT16 i = amp_scan_llcb(from, match);
  return i == AMP_INVALID_INDEX ? nullptr : &amp_cb.llcb[i];
}

static BOOLEAN amp_subst_is(const tAMP_LLCB& ll, UINT8 subst) {
  return subst == AMP_ANY_SUBST || ll.subst == subst;
}

UINT16 amp_find_waiting_llcb_by_rh_starting(UINT16 i_rh, UINT16 from) {
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    return ll.state == AMP_LOG_LINK_WAITING && ll.i_rh == i_rh;
  });
}

UINT16 amp_find_waiting_llcb_by_rh_rc_starting(UINT16 i_rh, UINT16 i_rc, UINT16 from) {
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    return ll.state == AMP_LOG_LINK_WAITING && ll.i_rh == i_rh && ll.i_rc == i_rc;
  });
}

UINT16 amp_find_waiting_llcb_by_rh_rc_lc(UINT16 from, UINT16 i_rh, UINT16 i_rc, UINT16 i_lc) {
  if (i_lc != 0) return AMP_INVALID_INDEX;
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    return ll.state == AMP_LOG_LINK_WAITING && ll.i_rh == i_rh && ll.i_rc == i_rc && ll.i_lc == 0;
  });
}

UINT16 amp_find_llcb_by_state_subst_rh_rc_lc(UINT16 from, UINT8 state, UINT8 subst, UINT16 i_rh,
                                             UINT16 i_rc, UINT16 i_lc) {
  if (i_lc != 0) return AMP_INVALID_INDEX;
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    return ll.state == state && ll.subst == subst && ll.i_rh == i_rh && ll.i_rc == i_rc &&
           ll.i_lc == 0;
  });
}

UINT16 amp_find_move_llcb_by_rh_rc_starting(UINT16 from, UINT8 subst, UINT16 i_rh, UINT16 i_rc) {
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    return ll.state == LOG_LINK_MOVING && ll.subst == subst && ll.i_rh == i_rh && ll.i_rc == i_rc;
  });
}

tAMP_LLCB* amp_find_move_llcb_by_lc_starting(UINT16 from, UINT8 subst, UINT16 i_lc) {
  if (i_lc != 0) return nullptr;
  return amp_scan_llcb_p(from, [&](const tAMP_LLCB& ll) {
    return ll.state == LOG_LINK_MOVING && amp_subst_is(ll, subst) && ll.i_lc == 0;
  });
}

tAMP_LLCB* amp_find_1st_llcb_in_state(UINT8 state, UINT8 subst, UINT8 ctrl_idx) {
  return amp_scan_llcb_p(0, [&](const tAMP_LLCB& ll) {
    return ll.ctrl_idx == ctrl_idx && ll.state == state && amp_subst_is(ll, subst);
  });
}

tAMP_LLCB* amp_find_1st_ll_move_in_state(UINT8 state, UINT8 subst, UINT8 ctrl_idx) {
  return amp_scan_llcb_p(0, [&](const tAMP_LLCB& ll) {
    return ll.move_ctrl_idx == ctrl_idx && ll.state == state && amp_subst_is(ll, subst);
  });
}

UINT16 amp_find_ll_on_pl_in_state_starting(UINT8 state, UINT8 subst, UINT8 ctrl_idx, UINT8 handle,
                                           UINT16 from) {
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    return ll.ctrl_idx == ctrl_idx && ll.state == state && amp_subst_is(ll, subst) && ll.p_pl &&
           ll.p_pl->handle == handle;
  });
}

UINT16 amp_find_ll_move_on_pl_in_state_starting(UINT8 state, UINT8 subst, UINT8 ctrl_idx,
                                                UINT8 handle, UINT16 from) {
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    return ll.move_ctrl_idx == ctrl_idx && ll.state == state && amp_subst_is(ll, subst) &&
           ll.p_pl_move && ll.p_pl_move->handle == handle;
  });
}

tAMP_LLCB* amp_find_ll_by_ll_handle(UINT16 ll_handle, UINT8 ctrl_idx) {
  return amp_scan_llcb_p(
      0, [&](const tAMP_LLCB& ll) { return ll.ctrl_idx == ctrl_idx && ll.ll_handle == ll_handle; });
}

tAMP_LLCB* amp_find_canceled_ll(UINT8 pl_handle, UINT8 tx_flow_id, UINT8 ctrl_idx) {
  return amp_scan_llcb_p(0, [&](const tAMP_LLCB& ll) {
    return ll.ctrl_idx == ctrl_idx && ll.p_pl && ll.p_pl->handle == pl_handle &&
           ll.local_cfg.ext_flow_spec.id == tx_flow_id;
  });
}

UINT16 amp_find_operating_llcb_by_rh_rc_starting(UINT16 i_rh, UINT16 i_rc, UINT16 from) {
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    if (ll.state != LOG_LINK_OPERATIONAL) return false;
    if (!ll.p_pl) {
      AMP_TRACE_WARNING("AMP  operational CID 0x%04x has no physical link", ll.cid);
      return false;
    }
    return ll.p_pl->i_rh == i_rh && ll.p_pl->i_rc == i_rc;
  });
}

tAMP_LLCB* amp_find_ll_by_ll_move_handle_after_move(UINT16 ll_handle, UINT8 ctrl_idx) {
  return amp_scan_llcb_p(0, [&](const tAMP_LLCB& ll) {
    if (ll.move_ctrl_idx != ctrl_idx || ll.move_ll_handle != ll_handle) return false;
    if (ll.state == LOG_LINK_OPERATIONAL || ll.state == BR_EDR) return true;
    AMP_TRACE_WARNING("AMP  CID 0x%04x with move handle 0x%04x in state %d", ll.cid, ll_handle,
                      ll.state);
    return false;
  });
}

UINT16 amp_find_br_edr_conn_starting(const tAMP_RHCB* rh, UINT16 from) {
  if (!rh) return AMP_INVALID_INDEX;
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    return ll.state == BR_EDR && memcmp(ll.bd_addr, rh->bd_addr, BD_ADDR_LEN) == 0;
  });
}

tAMP_LLCB* amp_find_llcb_by_bd_addr_uuid_starting(UINT16 from, const BD_ADDR bd_addr,
                                                  const tAMP_UUID* p_uuid) {
  return amp_scan_llcb_p(from, [&](const tAMP_LLCB& ll) {
    return memcmp(ll.bd_addr, bd_addr, BD_ADDR_LEN) == 0 && amp_uuid_equal(&ll.uuid, p_uuid);
  });
}

tAMP_LLCB* amp_find_llcb_by_state_subst_bd_addr(UINT16 from, UINT8 state, UINT8 subst,
                                                const BD_ADDR bd_addr) {
  return amp_scan_llcb_p(from, [&](const tAMP_LLCB& ll) {
    return ll.state == state && amp_subst_is(ll, subst) &&
           memcmp(ll.bd_addr, bd_addr, BD_ADDR_LEN) == 0;
  });
}

UINT16 amp_find_llcb_by_bd_addr(UINT16 from, const BD_ADDR bd_addr) {
  return amp_scan_llcb(
      from, [&](const tAMP_LLCB& ll) { return memcmp(ll.bd_addr, bd_addr, BD_ADDR_LEN) == 0; });
}

tAMP_CRIT_MAP* amp_find_crit_map_entry_by_criteria(const BD_ADDR bd_addr, tAMP_CRITERIA criteria) {
  for (auto& e : amp_cb.crit_map)
    if (e.in_use && e.criteria == criteria && memcmp(e.bd_addr, bd_addr, BD_ADDR_LEN) == 0)
      return &e;
  return nullptr;
}

tAMP_RCB* amp_find_rcb_by_psm(UINT16 psm) {
  for (auto& r : amp_cb.rcb) {
    if (r.in_use && (r.psm == psm || r.psm == 0xFFFF)) return &r;
  }
  return nullptr;
}

tAMP_RCB* amp_allocate_rcb(UINT16 psm) {
  for (auto& r : amp_cb.rcb) {
    if (r.in_use) continue;
    memset(&r, 0, sizeof(r));
    r.in_use = TRUE;
    r.psm = psm;
    return &r;
  }
  return nullptr;
}

void amp_deallocate_rcb(tAMP_RCB* p_rcb) {
  memset(p_rcb, 0, sizeof(*p_rcb));
}

tAMP_CRIT_MAP* amp_find_crit_map_entry_by_uuid(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid) {
  for (auto& e : amp_cb.crit_map) {
    if (e.in_use && memcmp(e.bd_addr, bd_addr, BD_ADDR_LEN) == 0 && amp_uuid_equal(&e.uuid, p_uuid))
      return &e;
  }
  return nullptr;
}

UINT16 amp_find_i_rh_by_bd_addr(const BD_ADDR bd_addr) {
  for (UINT16 i = 0; i < AMP_MAX_RH; i++) {
    if (amp_cb.rh[i].in_use && memcmp(amp_cb.rh[i].bd_addr, bd_addr, BD_ADDR_LEN) == 0) return i;
  }
  return AMP_INVALID_IND;
}

tAMP_RHCB* amp_find_p_rh_by_bd_addr(const BD_ADDR bd_addr) {
  UINT16 i = amp_find_i_rh_by_bd_addr(bd_addr);
  return i == AMP_INVALID_IND ? nullptr : &amp_cb.rh[i];
}

UINT16 amp_add_rh(const BD_ADDR bd_addr) {
  for (UINT16 i = 0; i < AMP_MAX_RH; i++) {
    tAMP_RHCB* p = &amp_cb.rh[i];
    if (p->in_use) continue;
    memset(p, 0, sizeof(*p));
    p->in_use = TRUE;
    p->a2mp_state = AMP_RH_DISCOV_SENT;
    p->mtu = AMP_LOCAL_A2MP_MTU;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    p->discov_timer.param = p->chg_timer.param = i;
    amp_cb.rhs_num++;
    return i;
  }
  return AMP_INVALID_IND;
}

void amp_remove_rh(const BD_ADDR bd_addr) {
  tAMP_RHCB* p = amp_find_p_rh_by_bd_addr(bd_addr);
  if (!p) return;
  btu_stop_timer(&p->discov_timer);
  btu_stop_timer(&p->chg_timer);
  btu_stop_timer(&p->as_timer);
  for (auto& rc : p->rc) {
    btu_stop_timer(&rc.info_timer);
    btu_stop_timer(&rc.assoc_timer);
    btu_stop_timer(&rc.as_timer);
    if (rc.p_assoc) GKI_freebuf(rc.p_assoc);
  }
  if (amp_cb.rhs_num) amp_cb.rhs_num--;
  memset(p, 0, sizeof(*p));
}

// The pre-registered placeholder does not count as a controller.
BOOLEAN amp_no_local_ctrlrs(void) {
  return amp_cb.lcs_num == 0 || amp_cb.lc.placeholder;
}

// The local controller with the peer's first usable controller of its type
// (indexes).
BOOLEAN amp_find_best_amp_ctrlr_pair(tAMP_RHCB* p_rh, BOOLEAN, UINT8* p_lc, UINT8* p_rc) {
  if (amp_no_local_ctrlrs() || !p_rh) return FALSE;
  for (UINT8 i = 0; i < p_rh->rcs_num && i < AMP_MAX_RC_PER_RH; i++) {
    const tAMP_RCCB& rc = p_rh->rc[i];
    if (!rc.in_use || rc.state == AMP_RC_UNUSABLE) continue;
    if (rc.info_valid && rc.ctrlr_type != amp_cb.lc.hci_info.ctrlr_type) continue;
    if (p_lc) *p_lc = 0;
    if (p_rc) *p_rc = i;
    return TRUE;
  }
  return FALSE;
}

BOOLEAN amp_find_pair_to_move_to(UINT16 cid, UINT8* p_loc_id, UINT8* p_rem_id) {
  tAMP_LLCB* p = amp_find_llcb_by_cid(cid);
  if (!p) return FALSE;
  if (p->p_pl) {
    if (p->criteria == AMP_USE_AMP_ONLY) return FALSE;
    *p_loc_id = *p_rem_id = 0;
    return TRUE;
  }
  return FALSE;  // no controller pair to go to from BR/EDR
}

// ---- Logical-link state machine (BR/EDR only) ----

// The fields a creation descriptor gives the channel.
static void amp_ll_take_descr(tAMP_LLCB* p, const tAMP_CONN_DESCR* d) {
  if (!d) return;
  memcpy(p->bd_addr, d->bd_addr, BD_ADDR_LEN);
  p->psm = d->psm;
  p->criteria = d->criteria;
  p->uuid = d->uuid;
  p->is_initiator = 1;
}

// The channel is configuring on the local controller's physical link.
static void amp_ll_on_amp(tAMP_LLCB* p) {
  tAMP_PLCB* pl = &amp_cb.lc.pl;
  p->p_pl = pl;
  p->ctrl_idx = pl->amp_idx;
  p->loc_ctrl_id = amp_cb.lc.lc_id;
  p->rem_ctrl_id = pl->rc_id;
  pl->num_llcbs++;
  p->state = AMP_AMP_CONFIG;
  p->subst = 0;
}

// A waiting channel that cannot go anywhere: its opener learns it failed.
static void amp_ll_fail_waiting(tAMP_LLCB* p) {
  const UINT16 cid = p->cid;
  tAMP_RCB* rcb = p->p_rcb;
  amp_deallocate_llcb(cid);
  if (rcb && rcb->cbacks.pAMP_ConnectCfm_Cb)
    rcb->cbacks.pAMP_ConnectCfm_Cb(cid, L2CAP_CONN_NO_RESOURCES);
}

// Security passed for a waiting channel: join the physical link being
// created to its target, or create one.
static UINT8 amp_ll_create_phys_link(tAMP_LLCB* p) {
  tAMP_LCCB* lc = &amp_cb.lc;
  if (p->i_rh >= AMP_MAX_RH || p->i_rc >= AMP_MAX_RC_PER_RH || p->i_lc != 0) {
    amp_use_br_edr_for_one(p);
    return AMP_LL_FAILED;
  }
  tAMP_PLCB* pl = amp_find_plcb_by_lc_rh_rc(0, p->i_lc, p->i_rh, p->i_rc);
  if (pl && pl->state == AMP_PL_ST_OPERATING) {
    p->subst = AMP_WAIT_PHYSICAL_LINK_CREATION;
    return amp_start_l2cap_conn_with_cid(0, 0, p) == AMP_LL_HANDLED ? AMP_LL_HANDLED
                                                                    : AMP_LL_FAILED;
  }
  if (pl) {
    p->subst = AMP_WAIT_PHYSICAL_LINK_CREATION;
    return AMP_LL_HANDLED;
  }
  pl = amp_allocate_plcb(lc);
  if (!pl) {
    amp_use_br_edr_for_one(p);
    return AMP_LL_FAILED;
  }
  p->subst = AMP_WAIT_PHYSICAL_LINK_CREATION;
  tAMP_PL_REQ req = {p->i_lc, amp_cb.rh[p->i_rh].rc[p->i_rc].rc_id, p->i_rh};
  amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_FROM_ABOVE, &req);
  return AMP_LL_HANDLED;
}

// The logical-link part of a move belongs to the channel machine; here a
// move op only records that the channel waits for it.
void amp_ll_start_move_op(tAMP_LLCB* p, UINT8 op) {
  AMP_TRACE_DEBUG("AMP  CID 0x%04x move operation %d", p->cid, op);
  btu_start_timer(&p->ll_timer, 95, AMP_LL_SECURITY_TIMEOUT_S);
}

// UL_INIT_LL_ENTRY (38) with the CID: a block still in use only has its
// timers stopped, a free one is zeroed.
static void amp_ll_init_entry(tAMP_LLCB* p, UINT16 cid) {
  if (p->in_use) {
    btu_stop_timer(&p->ll_timer);
    btu_stop_timer(&p->move_timer);
  } else {
    memset(p, 0, sizeof(*p));
    GKI_init_q(&p->held_data);
    p->i_lc = p->i_rh = p->i_rc = 255;
    p->uuid = amp_default_uuid;
  }
  p->in_use = TRUE;
  p->cid = cid;
  p->ll_timer.param = p->move_timer.param = amp_get_llcb_ind(p);
  p->state = AMP_LLCB_NONE;
}

UINT8 amp_ll_sm_exec(tAMP_LLCB* p_llcb, UINT8 event, void* p_data) {
  if (!p_llcb) return AMP_LL_NO_BLOCK;
  if (event == AMP_LL_UL_INIT_LL_ENTRY) {
    amp_ll_init_entry(p_llcb, *static_cast<UINT16*>(p_data));
    return AMP_LL_HANDLED;
  }
  if (!p_llcb->in_use) return AMP_LL_NOT_IN_USE;
  const UINT16 cid = p_llcb->cid;
  tAMP_APPL_CBACKS* cb = p_llcb->p_rcb ? &p_llcb->p_rcb->cbacks : nullptr;
  switch (event) {
    case AMP_LL_UL_INIT_LL_ENTRY:
      return AMP_LL_HANDLED;
    case AMP_LL_UL_GO_TO_WAIT: {
      auto* d = static_cast<const tAMP_CONN_DESCR*>(p_data);
      amp_ll_take_descr(p_llcb, d);
      p_llcb->state = AMP_LOG_LINK_WAITING;
      p_llcb->subst = d->subst;
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_CREATE_FROM_NONE: {
      auto* d = static_cast<const tAMP_CONN_DESCR*>(p_data);
      amp_ll_take_descr(p_llcb, d);
      amp_ll_on_amp(p_llcb);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_CREATE_FROM_WAIT: {
      auto* d = static_cast<const tAMP_PL_IND*>(p_data);
      tAMP_PLCB* pl = &amp_cb.lc.pl;
      if (p_llcb->state != AMP_LOG_LINK_WAITING || d->i_lc != 0 || d->i_pl != 0 || !pl->in_use ||
          pl->state != AMP_PL_ST_OPERATING)
        return AMP_LL_FAILED;
      // The reserved CID becomes the channel on the AMP.
      if (L2CA_AmpCreateChannel(p_llcb->psm, p_llcb->bd_addr, pl->rc_id, cid, nullptr) != cid)
        return AMP_LL_FAILED;
      amp_ll_on_amp(p_llcb);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_BR_EDR_FROM_NONE:
      amp_ll_take_descr(p_llcb, static_cast<const tAMP_CONN_DESCR*>(p_data));
      p_llcb->state = AMP_BR_EDR_CONFIG;
      amp_cb.br_edr_llcbs_num++;
      return AMP_LL_HANDLED;
    case AMP_LL_UL_FROM_WAIT_ON_AMP_MGR_ABSENT:
      // A channel that may only use an AMP has nowhere to go.
      if (p_llcb->state == AMP_LOG_LINK_WAITING && p_llcb->criteria == AMP_USE_AMP_ONLY) {
        amp_ll_fail_waiting(p_llcb);
        return AMP_LL_HANDLED;
      }
      [[fallthrough]];
    case AMP_LL_UL_USE_BR_EDR:
      if (p_llcb->state == AMP_LOG_LINK_WAITING) {
        if (p_llcb->criteria == AMP_USE_AMP_ONLY) {
          amp_ll_fail_waiting(p_llcb);
          return AMP_LL_HANDLED;
        }
        btu_stop_timer(&p_llcb->ll_timer);
        if (L2CA_AmpCreateChannel(p_llcb->psm, p_llcb->bd_addr, 0, cid, nullptr) != cid) {
          amp_ll_fail_waiting(p_llcb);
          return AMP_LL_FAILED;
        }
        amp_cb.br_edr_llcbs_num++;
      }
      p_llcb->state = AMP_BR_EDR_CONFIG;
      p_llcb->subst = 0;
      return AMP_LL_HANDLED;
    case AMP_LL_UL_SEND_AMP_INFO_ASSOC_REQ: {
      auto* t = static_cast<const tAMP_TOPOL*>(p_data);
      if (t->i_rh >= AMP_MAX_RH || t->i_rc >= AMP_MAX_RC_PER_RH) return AMP_LL_FAILED;
      p_llcb->i_lc = t->i_lc;
      p_llcb->i_rh = t->i_rh;
      p_llcb->i_rc = t->i_rc;
      const tAMP_RCCB& rc = amp_cb.rh[t->i_rh].rc[t->i_rc];
      const BOOLEAN have_info = rc.state >= AMP_RC_INFO_STORED && rc.state != AMP_RC_UNUSABLE;
      if (rc.state == AMP_RC_ASSOC_STORED) {
        p_llcb->subst = AMP_WAIT_REMOTE_ASSOC;
        amp_start_phys_link_creation(t->i_rh, t->i_rc);
        return AMP_LL_HANDLED;
      }
      p_llcb->subst = have_info ? AMP_WAIT_REMOTE_ASSOC : AMP_WAIT_REMOTE_INFO;
      if (!amp_prep_get_request(t->i_rh, t->i_rc,
                                have_info ? AMP_GET_AMP_ASSOC_REQ : AMP_GET_INFO_REQ)) {
        amp_use_br_edr_for_one(p_llcb);
        return AMP_LL_FAILED;
      }
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_SECUR_RES: {
      const UINT8 status = *static_cast<const UINT8*>(p_data);
      if (p_llcb->state != AMP_LOG_LINK_WAITING || p_llcb->subst != AMP_WAIT_SECURITY_VERIFICATION)
        return AMP_LL_FAILED;
      btu_stop_timer(&p_llcb->ll_timer);
      if (status != 0) {
        amp_use_br_edr_for_one(p_llcb);
        return AMP_LL_HANDLED;
      }
      return amp_ll_create_phys_link(p_llcb);
    }
    case AMP_LL_UL_MOVE_REQ: {
      auto* m = static_cast<const tAMP_MOVE_REQ*>(p_data);
      if (!L2CA_AmpMoveChannel(cid, m->rc_id)) return AMP_LL_FAILED;
      p_llcb->state = LOG_LINK_MOVING;
      p_llcb->subst = AMP_MOVE_STATE_SENT_MOVE_REQ;
      return AMP_LL_HANDLED;
    }
    case AMP_LL_LOG_LINK_TIMEOUT:
      if (p_llcb->state == AMP_LOG_LINK_WAITING) {
        AMP_TRACE_WARNING("AMP  CID 0x%04x waited too long in substate %d", cid, p_llcb->subst);
        amp_use_br_edr_for_one(p_llcb);
      }
      return AMP_LL_HANDLED;
    case AMP_LL_PEER_CONN_REQ: {
      auto* p_req = static_cast<tAMP_CONN_REQ_DATA*>(p_data);
      memcpy(p_llcb->bd_addr, p_req->bd_addr, BD_ADDR_LEN);
      p_llcb->state = AMP_BR_EDR_CONFIG;
      if (cb && cb->pAMP_ConnectInd_Cb)
        cb->pAMP_ConnectInd_Cb(p_req->bd_addr, cid, p_req->psm, p_req->id);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_CONF_REQ: {
      auto* p_cfg = static_cast<tL2CAP_CONFIG_PARAMS*>(p_data);
      p_llcb->fcr_present = p_cfg->fcr_present;
      p_llcb->fcr_mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
      return L2CA_ConfigReq(cid, p_cfg) ? AMP_LL_HANDLED : AMP_LL_FAILED;
    }
    case AMP_LL_UL_CONF_RESP:
      return L2CA_ConfigRsp(cid, static_cast<tL2CAP_CONFIG_PARAMS*>(p_data)) ? AMP_LL_HANDLED
                                                                             : AMP_LL_FAILED;
    case AMP_LL_PEER_CONF_REQ:
      if (cb) cb->pAMP_ConfigInd_Cb(cid, static_cast<tL2CAP_CONFIG_PARAMS*>(p_data));
      return AMP_LL_HANDLED;
    case AMP_LL_PEER_CONF_RESP: {
      auto* p_cfg = static_cast<tL2CAP_CONFIG_PARAMS*>(p_data);
      if (p_cfg->result == L2CAP_CFG_OK && p_llcb->state == AMP_BR_EDR_CONFIG)
        p_llcb->state = BR_EDR;
      if (cb) cb->pAMP_ConfigCfm_Cb(cid, p_cfg);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_DISC_REQ:
      return L2CA_DisconnectReq(cid) ? AMP_LL_HANDLED : AMP_LL_FAILED;
    case AMP_LL_PEER_DISC_IND:
      if (cb) cb->pAMP_DisconnectInd_Cb(cid, p_llcb->ack_needed);
      // The user may have answered from its callback and freed the block.
      if (p_llcb->in_use && p_llcb->cid == cid && (!p_llcb->ack_needed || p_llcb->ul_disc_answered))
        amp_deallocate_llcb(cid);
      return AMP_LL_HANDLED;
    case AMP_LL_UL_DISC_RESP:
      L2CA_DisconnectRsp(cid);
      amp_deallocate_llcb(cid);
      return AMP_LL_HANDLED;
    case AMP_LL_PEER_DISC_CFM:
      amp_deallocate_llcb(cid);
      if (cb && cb->pAMP_DisconnectCfm_Cb) cb->pAMP_DisconnectCfm_Cb(cid, 0);
      return AMP_LL_HANDLED;
    case AMP_LL_UL_DATA_REQ:
      return amp_pass_data_to_l2cap(p_llcb, static_cast<BT_HDR*>(p_data));
    case AMP_LL_PEER_DATA_IND: {
      auto* p_buf = static_cast<BT_HDR*>(p_data);
      amp_count_traffic(p_llcb, p_buf->len);
      if (cb)
        cb->pAMP_DataInd_Cb(cid, p_buf);
      else
        GKI_freebuf(p_buf);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_PSM_DEREGISTER:
      amp_deallocate_llcb(cid);
      return AMP_LL_HANDLED;
    case AMP_LL_PEER_MOVE_REQ:
      // Only BR/EDR is available: refuse (result 2, controller id not supported).
      L2CA_AmpMoveChanRsp(cid, 2);
      return AMP_LL_HANDLED;
    default:
      return AMP_LL_FAILED;  // moves and high-speed creation need a controller
  }
}
