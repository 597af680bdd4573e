// Channel manager tables: channel, registration and remote-host blocks and
// their lookups. The channel state machine is in amp_ll_sm.cc.
#include <string.h>

#include "amp_int.h"
#include "hci_api.h"
#include "trace_gates.h"

// Keeps the fixed tables in amp_cb for channels, registrations, saved criteria, and remote hosts
// with their controllers. A channel's slot follows from its CID, while the other channel lookups
// scan the slots in use, many from a given index so that a caller can walk on past a match.
// Releasing a channel or host also lets go of the timers and buffers it holds. The later functions
// choose the best controller pair and, as a peer's controllers become known, change or vanish,
// wake, move or drop the affected channels, mostly through amp_ll_sm_exec.
tAMP_LLCB* amp_llcb_of_cid(UINT16 cid) {
  if (cid < AMP_FIRST_CID || cid > AMP_LAST_CID) return nullptr;
  tAMP_LLCB* p = &amp_cb.llcb[cid - AMP_FIRST_CID];
  // A block left over from another CID at this index is not that channel.
  return p->in_use && p->cid == cid ? p : nullptr;
}

// The same lookup as amp_llcb_of_cid with a trace on failure, for callers that expect the block to
// exist.
tAMP_LLCB* amp_find_llcb_by_cid(UINT16 cid) {
  tAMP_LLCB* p = amp_llcb_of_cid(cid);
  if (p) return p;
  if (cid < AMP_FIRST_CID || cid > AMP_LAST_CID)
    AMP_TRACE_ERROR("amp_find_llcb_by_cid LCID:0x%04x is out of range", cid);
  else
    AMP_TRACE_WARNING("amp_find_llcb_by_cid LCID:0x%04x has no channel block", cid);
  return nullptr;
}

// A slot that is not in state AMP_LLCB_NONE is released first, so that its timers, held data and
// reserved CID do not carry over to the new channel.
tAMP_LLCB* amp_allocate_llcb(UINT16 cid, UINT16 psm) {
  if (cid < AMP_FIRST_CID || cid > AMP_LAST_CID) {
    AMP_TRACE_ERROR("amp_allocate_llcb() received CID:0x%04x is out of range", cid);
    return nullptr;
  }
  tAMP_LLCB* p = &amp_cb.llcb[cid - AMP_FIRST_CID];
  if (p->state != AMP_LLCB_NONE) {
    AMP_TRACE_WARNING("amp_allocate_llcb() CID:0x%04x block still in state %d", cid, p->state);
    // The old block is released under its own CID if it has one; otherwise the new CID leads to
    // the same slot.
    amp_deallocate_llcb(p->cid ? p->cid : cid);
  }
  // The init event comes before psm and p_rcb are filled in, so setting up the block cannot
  // overwrite them.
  amp_ll_sm_exec(p, AMP_LL_UL_INIT_LL_ENTRY, &cid);
  p->psm = psm;
  // Null if the PSM has no registration; code that uses p_rcb has to allow for that.
  p->p_rcb = amp_find_rcb_by_psm(psm);
  return p;
}

// Forgets the controllers and the physical link chosen for a channel. 255 in the three indexes
// means none chosen. State and substate are left to the caller.
void amp_deallocate_move_data(UINT16 cid) {
  if (cid < AMP_FIRST_CID || cid > AMP_LAST_CID) {
    AMP_TRACE_ERROR("amp_deallocate_move_data LCID:0x%04x out of range", cid);
    return;
  }
  tAMP_LLCB* p = &amp_cb.llcb[cid - AMP_FIRST_CID];
  p->i_lc = p->i_rh = p->i_rc = 255;
  p->p_pl_move = nullptr;
  p->move_ll_valid = 0;
  p->move_refused = 0;
}

// Lets go of what the block holds and frees the slot. The returned pointer is to the freed slot,
// or null for a CID out of range.
tAMP_LLCB* amp_deallocate_llcb(UINT16 cid) {
  amp_deallocate_move_data(cid);
  if (cid < AMP_FIRST_CID || cid > AMP_LAST_CID) {
    AMP_TRACE_ERROR("amp_deallocate_llcb LCID:0x%04x out of range", cid);
    return nullptr;
  }
  tAMP_LLCB* p = &amp_cb.llcb[cid - AMP_FIRST_CID];
  // A link coming up later must not serve a block that is gone.
  if (amp_cb.lc.p_held_move == p) amp_cb.lc.p_held_move = nullptr;
  if (amp_cb.lc.p_held_conn == p) amp_cb.lc.p_held_conn = nullptr;
  // A waiting channel holds a CID reserved in L2CAP.
  if (p->state == AMP_LOG_LINK_WAITING && p->cid)
    L2CA_UnreserveCID(p->cid, nullptr);
  else
    btu_stop_timer(&p->move_timer);
  btu_stop_timer(&p->ll_timer);
  while (BT_HDR* b = (BT_HDR*)GKI_dequeue(&p->held_data)) GKI_freebuf(b);
  // Cleared last, because the steps above still need the old state and CID. Other fields such as
  // bd_addr and uuid keep their old contents, so a search has to test in_use.
  p->in_use = FALSE;
  p->cid = 0;
  p->state = AMP_LLCB_NONE;
  p->subst = 0;
  return p;
}

// Only waiting channels are released; operational ones on the same controller stay. Each search
// resumes one past the slot just freed.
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
  // A pointer from outside the array gives AMP_INVALID_INDEX instead of a meaningless difference.
  if (p < amp_cb.llcb || p >= amp_cb.llcb + AMP_MAX_LLCB) return AMP_INVALID_INDEX;
  return (UINT16)(p - amp_cb.llcb);
}

// First in-use channel at or after index from that matches.
template <typename F>
static UINT16 amp_scan_llcb(UINT16 from, F match) {
  // in_use is tested before match, since a freed block keeps its old address and UUID. A start at
  // AMP_MAX_LLCB finds nothing, so a walk that passes the last result plus one ends by itself.
  for (UINT16 i = from; i < AMP_MAX_LLCB; i++)
    if (amp_cb.llcb[i].in_use && match(amp_cb.llcb[i])) return i;
  return AMP_INVALID_INDEX;
}
template <typename F>
static tAMP_LLCB* amp_scan_llcb_p(UINT16 from, F match) {
  UINT16 i = amp_scan_llcb(from, match);
  return i == AMP_INVALID_INDEX ? nullptr : &amp_cb.llcb[i];
}

// AMP_ANY_SUBST is a wildcard only in searches that go through this helper.
static BOOLEAN amp_subst_is(const tAMP_LLCB& ll, UINT8 subst) {
  return subst == AMP_ANY_SUBST || ll.subst == subst;
}

// To visit every match, pass the previous result plus one as from until AMP_INVALID_INDEX comes
// back.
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

// The single local controller has index 0, so another i_lc cannot match. The channel's own i_lc is
// still compared, because 255 there means that none is chosen.
UINT16 amp_find_waiting_llcb_by_rh_rc_lc(UINT16 from, UINT16 i_rh, UINT16 i_rc, UINT16 i_lc) {
  if (i_lc != 0) return AMP_INVALID_INDEX;
  return amp_scan_llcb(from, [&](const tAMP_LLCB& ll) {
    return ll.state == AMP_LOG_LINK_WAITING && ll.i_rh == i_rh && ll.i_rc == i_rc && ll.i_lc == 0;
  });
}

// subst is compared exactly here, so AMP_ANY_SUBST does not work as a wildcard; the same holds for
// the next search.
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

// Goes by ctrl_idx, the channel's current controller, while the next function goes by
// move_ctrl_idx, which belongs to its move.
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

// A block has one physical link pointer for its current link and one for its move. This search
// uses p_pl_move where the one above uses p_pl.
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

// Identifies the channel by its physical link and the id in its local flow specification, so no
// logical link handle is needed.
tAMP_LLCB* amp_find_canceled_ll(UINT8 pl_handle, UINT8 tx_flow_id, UINT8 ctrl_idx) {
  return amp_scan_llcb_p(0, [&](const tAMP_LLCB& ll) {
    return ll.ctrl_idx == ctrl_idx && ll.p_pl && ll.p_pl->handle == pl_handle &&
           ll.local_cfg.ext_flow_spec.id == tx_flow_id;
  });
}

// Host and controller are read from the physical link, because amp_deallocate_move_data sets the
// channel's own i_rh and i_rc to 255.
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

// A channel with the right handle but in another state is traced and passed over, and the search
// goes on.
tAMP_LLCB* amp_find_ll_by_ll_move_handle_after_move(UINT16 ll_handle, UINT8 ctrl_idx) {
  return amp_scan_llcb_p(0, [&](const tAMP_LLCB& ll) {
    if (ll.move_ctrl_idx != ctrl_idx || ll.move_ll_handle != ll_handle) return false;
    if (ll.state == LOG_LINK_OPERATIONAL || ll.state == BR_EDR) return true;
    AMP_TRACE_WARNING("AMP  CID 0x%04x with move handle 0x%04x in state %d", ll.cid, ll_handle,
                      ll.state);
    return false;
  });
}

// A null host gives AMP_INVALID_INDEX, so the result of a failed host lookup can be passed
// straight in.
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

// An entry with PSM 0xFFFF matches every PSM, and the first match in table order wins. With the
// catch-all in slot 0 and PSM 0x1001 in slot 1, a search for 0x1001 returns slot 0. A caller that
// needs the exact entry compares psm itself, as AMP_Register and AMP_Deregister do.
tAMP_RCB* amp_find_rcb_by_psm(UINT16 psm) {
  for (auto& r : amp_cb.rcb) {
    if (r.in_use && (r.psm == psm || r.psm == 0xFFFF)) return &r;
  }
  return nullptr;
}

// The slot is zeroed, so criteria and callbacks are empty until the caller fills them in. Null
// means that the table is full.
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

// Zeroing clears in_use and so frees the slot. p_rcb must not be null.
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

// Does not look for an existing entry, so the caller has to know that the host is not listed yet.
// A full table gives AMP_INVALID_IND.
UINT16 amp_add_rh(const BD_ADDR bd_addr) {
  for (UINT16 i = 0; i < AMP_MAX_RH; i++) {
    tAMP_RHCB* p = &amp_cb.rh[i];
    if (p->in_use) continue;
    memset(p, 0, sizeof(*p));
    p->in_use = TRUE;
    // The host counts as not ready until this becomes AMP_RH_DISCOVERED; until then AMP_ConnectReq
    // chooses no controller pair for it.
    p->a2mp_state = AMP_RH_DISCOV_SENT;
    p->mtu = AMP_LOCAL_A2MP_MTU;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    // The host's index travels in the timer entry, so that an expiry can be traced back to its
    // host.
    p->discov_timer.param = p->chg_timer.param = i;
    amp_cb.rhs_num++;
    return i;
  }
  return AMP_INVALID_IND;
}

// Timers are stopped and assoc buffers freed before the wipe, which would otherwise lose the
// pointers and clear entries still running. Every controller slot is visited, not just the first
// rcs_num. The host's channels are not touched here.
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
// A controller's weight: its total bandwidth, scaled by how much of it its
// AMP status leaves for Bluetooth.
UINT32 amp_ctrlr_weight(UINT32 total_bw, UINT8 amp_status) {
  // With a bandwidth of 24000, status 5 gives 20400, status 4 gives 12000 and status 3 gives 3600.
  // Statuses not listed give 0.
  UINT32 percent;
  switch (amp_status) {
    case 1:
    case 6:
      percent = 100;
      break;
    case 5:
      percent = 85;
      break;
    case 4:
      percent = 50;
      break;
    case 3:
      percent = 15;
      break;
    default:
      percent = 0;
      break;
  }
  // The product is formed in 64 bits: 50000000 times 100 is 5000000000, which no longer fits in
  // 32.
  return (UINT32)((UINT64)total_bw * percent / 100);
}

// The best pair of a local and a remote AMP controller of one type; an
// ECMA-368 pair wins over an 802.11 pair only when both its sides weigh more.
BOOLEAN amp_find_best_amp_ctrlr_pair(tAMP_RHCB* p_rh, BOOLEAN, UINT8* p_lc, UINT8* p_rc) {
  // Without a real local controller or any remote one the answer is FALSE, and the outputs are
  // left as they were.
  if (amp_no_local_ctrlrs() || !p_rh || p_rh->rcs_num == 0) return FALSE;
  AMP_TRACE_API("amp_find_best_amp_ctrlr_pair()  RH BD_ADDR: %08x%04x", bda_hi(p_rh->bd_addr),
                bda_lo(p_rh->bd_addr));
  const tAMP_LCCB& lc = amp_cb.lc;
  const UINT8 lt = lc.hci_info.ctrlr_type;
  // This only traces; the type test after the loop then reports that there is no pair.
  if (lt > 2) AMP_TRACE_ERROR("AMP    To support ctrlr type 0x%02x the system must be rebuild", lt);
  // Per type 1 and 2: the kept remote controller's index, or -1.
  int best_rc[3] = {-1, -1, -1};
  // Both arrays are indexed by controller type directly, so element 0 is not used.
  UINT32 rc_weight[3] = {0, 0, 0};
  for (UINT8 i = 0; i < p_rh->rcs_num && i < AMP_MAX_RC_PER_RH; i++) {
    const tAMP_RCCB& rc = p_rh->rc[i];
    if (!rc.in_use || rc.state == AMP_RC_UNUSABLE || rc.ctrlr_type < 1 || rc.ctrlr_type > 2)
      continue;
    // A controller without stored information weighs 0 but can still be kept, since the first
    // usable one is taken at any weight. A pair can therefore be found before its information has
    // arrived.
    const UINT32 w = rc.info_valid ? amp_ctrlr_weight(rc.total_bw, rc.amp_status) : 0;
    const int t = rc.ctrlr_type;
    // Ties keep the lower index: weights 12000 and 12000 give controller 0, while 12000 and 24000
    // give controller 1. A kept controller with status 2 gives way to the next usable one,
    // whatever that one weighs.
    if (best_rc[t] < 0 || w > rc_weight[t] || p_rh->rc[best_rc[t]].amp_status == 2) {
      best_rc[t] = i;
      rc_weight[t] = w;
    }
  }
  // One local controller: a pair exists only for its own type.
  if (lt < 1 || lt > 2 || best_rc[lt] < 0) {
    AMP_TRACE_API("amp_find_best_amp_ctrlr_pair()  No AMP ctrlrs found");
    return FALSE;
  }
  // These are table indexes, not controller IDs, and either pointer may be null.
  if (p_lc) *p_lc = 0;
  if (p_rc) *p_rc = (UINT8)best_rc[lt];
  AMP_TRACE_API("amp_find_best_amp_ctrlr_pair()  Found pair: LC_ID = 0x%02x, RC_ID = 0x%02x",
                lc.lc_id, p_rh->rc[best_rc[lt]].rc_id);
  return TRUE;
}

// Gives controller IDs, not indexes, and sets them only when it returns TRUE. An operational
// channel gets 0 and 0, which stand for BR/EDR; a channel on BR/EDR gets the IDs of the best pair.
BOOLEAN amp_find_pair_to_move_to(UINT16 cid, UINT8* p_loc_id, UINT8* p_rem_id) {
  tAMP_LLCB* p = amp_find_llcb_by_cid(cid);
  if (!p) return FALSE;
  if (p->state == LOG_LINK_OPERATIONAL) {
    // An AMP-only channel must not fall back to BR/EDR, so it has nowhere to go.
    if (p->criteria == AMP_USE_AMP_ONLY) return FALSE;
    *p_loc_id = *p_rem_id = 0;
    return TRUE;
  }
  if (p->state != BR_EDR || p->criteria == AMP_USE_AMP_NEVER) return FALSE;
  tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(p->bd_addr);
  UINT8 i_lc = 0, i_rc = 0;
  if (!rh || !amp_find_best_amp_ctrlr_pair(rh, TRUE, &i_lc, &i_rc)) return FALSE;
  *p_loc_id = amp_cb.lc.lc_id;
  *p_rem_id = rh->rc[i_rc].rc_id;
  return TRUE;
}

// A host's controllers are known: channels on BR/EDR that may run on AMP try
// to move there, AMP-only channels waiting for the host ask for its
// controller's information or assoc.
UINT8 amp_new_best_pair(UINT16 i_lc, UINT16 i_rh, UINT16 i_rc) {
  if (i_lc != 0 || i_rh >= AMP_MAX_RH || i_rc >= AMP_MAX_RC_PER_RH) {
    AMP_TRACE_ERROR(
        "AMP    amp_new_best_pair() out of range i_lc = 0x%04x, i_rh = 0x%04x, i_rc = 0x%04x", i_lc,
        i_rh, i_rc);
    return 0;
  }
  const tAMP_RHCB& rh = amp_cb.rh[i_rh];
  // Counts the channels that were sent an event, not those that reached the AMP.
  UINT8 found = 0;
  for (auto& ll : amp_cb.llcb) {
    if (!ll.in_use || memcmp(ll.bd_addr, rh.bd_addr, BD_ADDR_LEN) != 0) continue;
    if (ll.state == BR_EDR && ll.criteria != AMP_USE_AMP_NEVER) {
      AMP_TRACE_EVENT("AMP    amp_new_best_pair()  try to move BDA: %08x%04x CID:0x%04x to AMP",
                      bda_hi(rh.bd_addr), bda_lo(rh.bd_addr), ll.cid);
      amp_ll_sm_exec(&ll, AMP_LL_UL_TRY_TO_MOVE_TO_AMP, nullptr);
      found++;
    } else if (ll.state == AMP_LOG_LINK_WAITING &&
               (ll.subst == AMP_WAIT_REMOTE_HOST_PAGING || ll.subst == AMP_WAIT_LOCAL_CTRLR) &&
               ll.criteria == AMP_USE_AMP_ONLY) {
      AMP_TRACE_EVENT(
          "AMP    amp_new_best_pair()  send AMP request for Info/ASSOC to BDA: %08x%04x for "
          "CID:0x%04x",
          bda_hi(rh.bd_addr), bda_lo(rh.bd_addr), ll.cid);
      tAMP_TOPOL t = {0, i_rh, i_rc};
      amp_ll_sm_exec(&ll, AMP_LL_UL_SEND_AMP_INFO_ASSOC_REQ, &t);
      found++;
    }
  }
  AMP_TRACE_API("AMP    in amp_new_best_pair() number_found = 0x%02x", found);
  return found;
}

// Asks every controller of the host not asked yet for its information; the
// channels waiting for a controller pair then wait for that information.
UINT8 amp_start_rcs_info_collect(UINT16 i_rh) {
  if (i_rh >= AMP_MAX_RH || !amp_cb.rh[i_rh].in_use) {
    AMP_TRACE_ERROR("amp_start_rcs_info_collect() out of range i_rh = 0x%04x", i_rh);
    return 0;
  }
  tAMP_RHCB& rh = amp_cb.rh[i_rh];
  BOOLEAN sent = FALSE;
  for (UINT16 i = 0; i < rh.rcs_num && i < AMP_MAX_RC_PER_RH; i++) {
    tAMP_RCCB& rc = rh.rc[i];
    if (!rc.in_use || rc.state != AMP_RC_KNOWN) continue;
    // A controller whose request cannot be sent becomes unusable and drops out of the pair search.
    // amp_process_change_notify can bring it back when its status changes.
    if (amp_prep_get_request(i_rh, i, AMP_GET_INFO_REQ))
      sent = TRUE;
    else
      rc.state = AMP_RC_UNUSABLE;
  }
  // With no request sent there is no new answer to wait for, so the waiting channels stay in their
  // present substate.
  if (!sent) return 0;
  for (auto& ll : amp_cb.llcb) {
    if (!ll.in_use || ll.state != AMP_LOG_LINK_WAITING || ll.subst != AMP_WAIT_LOCAL_CTRLR ||
        memcmp(ll.bd_addr, rh.bd_addr, BD_ADDR_LEN) != 0)
      continue;
    // The host is known now, its controller only once the information is
    // in: a failed request of the host then reaches the channel too.
    ll.subst = AMP_WAIT_REMOTE_INFO;
    // i_rc is not set here. If it is still 255, amp_start_rcs_assoc_collect fills in the best
    // pair's controller once the information is there.
    ll.i_lc = 0;
    ll.i_rh = (UINT8)i_rh;
  }
  return 1;
}

// A remote controller's information is stored: the channels that waited for
// it go on with its assoc. One that waited for the host's information
// without a controller takes the best pair's.
UINT8 amp_start_rcs_assoc_collect(UINT16 i_rh, UINT16 i_rc) {
  if (i_rh >= AMP_MAX_RH || i_rc >= AMP_MAX_RC_PER_RH) {
    AMP_TRACE_ERROR("amp_start_rcs_assoc_collect() out of range i_rh = 0x%04x, i_rc = 0x%04x", i_rh,
                    i_rc);
    return 0;
  }
  UINT8 best_lc = 0, best_rc = 0;
  // Without a usable pair nobody is told, not even a channel that has already picked this
  // controller.
  if (!amp_find_best_amp_ctrlr_pair(&amp_cb.rh[i_rh], FALSE, &best_lc, &best_rc)) return 0;
  UINT8 told = 0;
  for (auto& ll : amp_cb.llcb) {
    if (!ll.in_use || ll.i_rh != i_rh) continue;
    if (ll.state == AMP_LOG_LINK_WAITING && ll.subst == AMP_WAIT_REMOTE_INFO &&
        ll.criteria == AMP_USE_AMP_ONLY && (ll.i_rc == i_rc || ll.i_rc == 255)) {
      // If information for controller 0 comes in while controller 1 is the best, a channel with
      // i_rc 255 goes on with 1, and one that had chosen 0 stays with 0.
      tAMP_TOPOL t = {0, i_rh, (UINT16)(ll.i_rc == 255 ? best_rc : i_rc)};
      amp_ll_sm_exec(&ll, AMP_LL_UL_SEND_AMP_INFO_ASSOC_REQ, &t);
      told++;
    } else if (ll.state == LOG_LINK_MOVING && ll.subst == AMP_MOVE_STATE_GET_INFO &&
               ll.i_rc == i_rc) {
      // A move that stopped to fetch this controller's information takes up its preparation again.
      amp_ll_sm_exec(&ll, AMP_LL_UL_TRY_TO_MOVE_TO_AMP, nullptr);
      told++;
    }
  }
  return told ? 1 : 0;
}

// Channels on a remote controller that went away or cannot carry them: an
// AMP-only channel goes down, one operational on the AMP moves.
static void amp_rc_channels_lost(UINT16 i_rh, UINT16 i_rc) {
  for (auto& ll : amp_cb.llcb) {
    if (!ll.in_use || ll.i_rh != i_rh || ll.i_rc != i_rc) continue;
    if (ll.criteria == AMP_USE_AMP_ONLY) {
      AMP_TRACE_WARNING("AMP    CID 0x%04x requests AMP only and has to be disconnected", ll.cid);
      // CID and registration are read first, because the block may be released during the callback
      // or the disconnect request.
      const UINT16 cid = ll.cid;
      tAMP_RCB* rcb = ll.p_rcb;
      if (rcb && rcb->cbacks.pAMP_DisconnectInd_Cb) rcb->cbacks.pAMP_DisconnectInd_Cb(cid, FALSE);
      L2CA_DisconnectReq(cid);
      amp_deallocate_llcb(cid);
    } else if (ll.state == LOG_LINK_OPERATIONAL) {
      AMP_TRACE_WARNING("AMP    No AMP connections, CID 0x%04x is moved to BR/EDR", ll.cid);
      // For an operational channel amp_chan_move_req picks BR/EDR, so no other AMP controller is
      // tried.
      amp_chan_move_req(ll.cid);
    }
  }
}

// Frees what the entry owns but not its slot. p_assoc is cleared so that the buffer cannot be
// freed a second time.
static void amp_rc_release(tAMP_RCCB* rc) {
  if (rc->p_assoc) GKI_freebuf(rc->p_assoc);
  rc->p_assoc = nullptr;
  btu_stop_timer(&rc->info_timer);
  btu_stop_timer(&rc->assoc_timer);
  btu_stop_timer(&rc->as_timer);
}

// Timers are known by their entry's address: those running in the entry
// that moves restart, with the time they had left, in the slot it moves to.
static void amp_rc_move(tAMP_RCCB* to, tAMP_RCCB* from) {
  TIMER_LIST_ENT* const t_from[3] = {&from->info_timer, &from->assoc_timer, &from->as_timer};
  UINT32 left[3];
  bool running[3];
  for (int k = 0; k < 3; k++) {
    // The time left has to be read before the stop. Stopping comes before the copy, so that no
    // copied entry still counts as running.
    running[k] = t_from[k]->in_use;
    left[k] = running[k] ? btu_remaining_time(t_from[k]) : 0;
    btu_stop_timer(t_from[k]);
  }
  *to = *from;
  // The copy takes over the p_assoc pointer, not a new buffer. The caller must zero the old slot
  // without freeing it, so that the buffer keeps one owner.
  TIMER_LIST_ENT* const t_to[3] = {&to->info_timer, &to->assoc_timer, &to->as_timer};
  // A timer with 7 left restarts with 7. One with 0 left restarts with 1, so that it still
  // expires.
  for (int k = 0; k < 3; k++)
    if (running[k]) btu_start_timer(t_to[k], t_to[k]->event, left[k] ? left[k] : 1);
}

// Brings the host's controller table in line with the peer's list: departures first, then arrivals
// and status changes, and at the end a new attempt if the best pair changed. Each list entry has
// three bytes, ID, type and status, so entry 2 lies at bytes 6 to 8. Entry 0 is skipped
// throughout.
void amp_process_change_notify(UINT8* p_list, UINT16 len, UINT16 i_rh) {
  if (i_rh >= AMP_MAX_RH) return;
  // Two bytes or fewer cannot hold even one entry.
  if (len <= 2) {
    AMP_TRACE_ERROR("AMP    amp_process_change_notify() wrong data size %d - drop the response",
                    len);
    return;
  }
  const UINT8 n = amp_num_entries_in_ctrlr_list(p_list, len);
  if (n == 0) {
    AMP_TRACE_ERROR(
        "AMP   amp_process_change_notify() Controller list doesn't look right - drop "
        "the message");
    return;
  }
  tAMP_RHCB* rh = &amp_cb.rh[i_rh];
  UINT8 i_lc = 0, before = 0xFF;
  if (!amp_find_best_amp_ctrlr_pair(rh, FALSE, &i_lc, &before)) before = 0xFF;
  // Remembered by ID, since the removals below may give the same controller another index.
  const UINT8 before_id = before != 0xFF ? rh->rc[before].rc_id : 0;
  // ID and type must both match. A known ID with a new type therefore counts as one controller
  // leaving and another arriving.
  auto listed = [&](const tAMP_RCCB& rc) -> const UINT8* {
    for (UINT8 i = 1; i < n; i++)
      if (p_list[3 * i] == rc.rc_id && p_list[3 * i + 1] == rc.ctrlr_type) return &p_list[3 * i];
    return nullptr;
  };
  // Controllers that left; the last entry takes the freed slot.
  for (UINT16 i = 0; i < rh->rcs_num && i < AMP_MAX_RC_PER_RH;) {
    tAMP_RCCB* rc = &rh->rc[i];
    if (listed(*rc)) {
      i++;
      continue;
    }
    amp_rc_release(rc);
    // This has to happen while index i still means the departed controller. After the renumbering
    // below it would hit the channels of the one that takes its slot.
    amp_rc_channels_lost(i_rh, i);
    const UINT16 last = (UINT16)(rh->rcs_num - 1);
    if (i != last) {
      amp_rc_move(rc, &rh->rc[last]);
      // Channels refer to a controller by index and must follow it. If controller 0 of two leaves,
      // entry 1 moves to slot 0, its channels change from 1 to 0, and slot 1 is zeroed. i does not
      // advance, so the moved entry is checked next.
      for (auto& ll : amp_cb.llcb)
        if (ll.in_use && ll.i_rh == i_rh && ll.i_rc == last) ll.i_rc = i;
    }
    memset(&rh->rc[last], 0, sizeof(rh->rc[last]));
    rh->rcs_num--;
  }
  for (UINT8 e = 1; e < n; e++) {
    const UINT8* ent = &p_list[3 * e];
    // Entries of type 0 are not taken into the table.
    if (ent[1] == 0) continue;
    tAMP_RCCB* rc = nullptr;
    for (UINT16 i = 0; i < rh->rcs_num && i < AMP_MAX_RC_PER_RH; i++)
      if (rh->rc[i].rc_id == ent[0] && rh->rc[i].ctrlr_type == ent[1]) rc = &rh->rc[i];
    if (!rc) {
      // Controllers that came, up to the host's two entries.
      if (rh->rcs_num >= AMP_MAX_RC_PER_RH) continue;
      // The removal above leaves no gaps, so rcs_num is also the index of the first free slot.
      rc = &rh->rc[rh->rcs_num];
      memset(rc, 0, sizeof(*rc));
      rc->rc_id = ent[0];
      rc->ctrlr_type = ent[1];
      rc->amp_status = ent[2];
      rc->in_use = TRUE;
      // amp_start_rcs_info_collect asks only controllers in this state for their information.
      rc->state = AMP_RC_KNOWN;
      rc->i_rh = i_rh;
      rh->rcs_num++;
    } else if (rc->amp_status != ent[2]) {
      rc->amp_status = ent[2];
      // Status 0 or 2 means that the controller cannot carry its channels now. Any other new
      // status returns an unusable controller to AMP_RC_KNOWN, where it can be asked and chosen
      // again.
      if (ent[2] == 0 || ent[2] == 2) {
        amp_rc_channels_lost(i_rh, (UINT16)(rc - rh->rc));
      } else if (rc->state == AMP_RC_UNUSABLE) {
        rc->state = AMP_RC_KNOWN;
        rc->in_use = TRUE;
      }
    }
  }
  UINT8 after = 0;
  // Channels are stirred only if a pair exists now and there was none before or its remote ID
  // differs. Going from no pair to ID 1 starts them; ID 1 before and after does not, even if its
  // index changed.
  if (amp_find_best_amp_ctrlr_pair(rh, FALSE, &i_lc, &after) &&
      (before == 0xFF || rh->rc[after].rc_id != before_id))
    amp_new_best_pair(i_lc, i_rh, after);
}
