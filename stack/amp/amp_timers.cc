// The manager's stack timers (types 86 to 96) and the traffic counting of
// automatic switching.
#include <string.h>

#include "amp_int.h"
#include "hci_api.h"

// Timer expiries enter through amp_manager_timeout, which finds the block holding the expired
// entry by address and passes the event to that block's state machine or tick routine. The rest
// measures traffic for automatic switching: each remote host has a ring of byte counts for BR/EDR,
// each remote controller one for AMP. The first eligible traffic starts a ring's timer, and later
// expiries advance the ring. A busy BR/EDR ring makes channels try to move to AMP, while a quiet
// AMP ring makes its channels request a move. A ring with nothing left to watch stops until new
// eligible traffic restarts it.
#define AMP_AS_PAUSE_S 4
// as_count must exceed this value, so the ninth expiry after a start or a pause is the first that
// can judge the traffic.
#define AMP_AS_AMP_MIN_SLOTS 8

// Types 86, 87 and 88 all end here, so an unanswered request costs the peer its whole ACL link.
// The address 00:11:22:33:44:55 is traced as 001122334455.
static void amp_a2mp_timeout_for(const BD_ADDR a) {
  AMP_TRACE_WARNING("AMP  Remote host  BDA: %08x%04x  AMP Manager Protocol timeout",
                    (a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3], (a[4] << 8) | a[5]);
  BD_ADDR addr;
  memcpy(addr, a, BD_ADDR_LEN);
  amp_request_acl_disconn(addr);
}

// The blocks a timer entry belongs to, found by the entry itself.
static tAMP_RHCB* amp_rh_of_timer(const TIMER_LIST_ENT* t) {
  // Hosts not in use are skipped, so an expiry that arrives after its host was released gives null
  // and ends as a warning in amp_manager_timeout.
  for (auto& rh : amp_cb.rh)
    if (rh.in_use && (t == &rh.discov_timer || t == &rh.chg_timer || t == &rh.as_timer)) return &rh;
  return nullptr;
}

// Hands back the owning host as well, because the timeout handlers need both. pp_rh is written
// only on a match.
static tAMP_RCCB* amp_rc_of_timer(const TIMER_LIST_ENT* t, tAMP_RHCB** pp_rh) {
  for (auto& rh : amp_cb.rh)
    for (auto& rc : rh.rc)
      if (rh.in_use && (t == &rc.info_timer || t == &rc.assoc_timer || t == &rc.as_timer)) {
        *pp_rh = &rh;
        return &rc;
      }
  return nullptr;
}

// Unlike the host lookup this does not test in_use, so the caller must. Any of the three timers
// matches, and the event type alone decides what the expiry means.
static tAMP_PLCB* amp_pl_of_timer(const TIMER_LIST_ENT* t) {
  tAMP_PLCB* pl = &amp_cb.lc.pl;
  if (t == &pl->create_timer || t == &pl->disc_timer || t == &pl->link_timer) return pl;
  return nullptr;
}

static tAMP_LLCB* amp_llcb_of_timer(const TIMER_LIST_ENT* t) {
  for (auto& ll : amp_cb.llcb)
    if (t == &ll.ll_timer || t == &ll.move_timer) return &ll;
  return nullptr;
}

// A case returns once it has handled the expiry. A break means the owning block was not found or
// is free, and leads to the warning at the end without touching a state machine.
void amp_manager_timeout(TIMER_LIST_ENT* p_tle) {
  if (!p_tle) {
    AMP_TRACE_ERROR("AMP  timeout without an entry");
    return;
  }
  const UINT16 type = p_tle->event;
  AMP_TRACE_DEBUG("AMP  %s", amp_get_btu_ttype_name(type));
  tAMP_RHCB* rh = nullptr;
  switch (type) {
    case 86:
    case 89:
      rh = amp_rh_of_timer(p_tle);
      if (!rh) break;
      if (type == 86)
        amp_a2mp_timeout_for(rh->bd_addr);
      else
        amp_rh_auto_sw_tout(rh);
      return;
    case 87:
    case 91: {
      tAMP_RCCB* rc = amp_rc_of_timer(p_tle, &rh);
      if (!rc) break;
      if (type == 87)
        amp_a2mp_timeout_for(rh->bd_addr);
      else
        amp_rc_auto_sw_tout(rh, rc);
      return;
    }
    case 88:
    case 92:
    case 93: {
      tAMP_PLCB* pl = amp_pl_of_timer(p_tle);
      if (!pl || !pl->in_use) break;
      if (type == 88) {
        amp_a2mp_timeout_for(pl->bd_addr);
      } else if (type == 92) {
        amp_pl_sm_exec(pl, AMP_PL_EVT_TIMEOUT, nullptr);
      } else {
        AMP_TRACE_EVENT("AMP  Phys link handle 0x%02x inactivity timeout", pl->handle);
        amp_pl_sm_exec(pl, AMP_PL_EVT_DISC_FROM_ABOVE, nullptr);
      }
      return;
    }
    case 90: {
      // The cast depends on tle staying the first member of tAMP_LC_TIMER. The address test comes
      // before kind is read, so a foreign entry is not read as a wrapper.
      tAMP_LC_TIMER* t = (tAMP_LC_TIMER*)p_tle;  // the entry leads its wrapper
      if (p_tle != &amp_cb.lc.info_timer.tle && p_tle != &amp_cb.lc.assoc_timer.tle &&
          p_tle != &amp_cb.lc.power_timer.tle)
        break;
      amp_lc_get_tout(&amp_cb.lc, t->kind);
      return;
    }
    case 94:
    case 95:
    case 96: {
      tAMP_LLCB* ll = amp_llcb_of_timer(p_tle);
      if (!ll || !ll->in_use) break;
      if (type == 96) {
        AMP_TRACE_WARNING(
            "AMP  Not needed after move logical link for CID 0x%04x wasn't released in time",
            ll->cid);
        amp_ll_sm_exec(ll, AMP_LL_DISCON_AFTER_RELEASE_TIMEOUT, nullptr);
      } else {
        amp_ll_sm_exec(ll, AMP_LL_LOG_LINK_TIMEOUT, nullptr);
      }
      return;
    }
    default:
      AMP_TRACE_DEBUG("AMP  Timeout for event type 0x%04x is not expected", type);
      return;
  }
  AMP_TRACE_WARNING("AMP  timeout type %d for a block no longer in use", type);
}

// ---- Automatic switching: traffic counting ----

static BOOLEAN amp_is_auto_sw(const tAMP_LLCB* ll) {
  return (ll->criteria & AMP_AUTO_SWITCH_ALLOWED) != 0;
}

void amp_incr_br_edr_auto_sw_cnt(tAMP_LLCB* ll, UINT32 bytes) {
  // A channel with p_pl set runs over a physical AMP link and is counted by
  // amp_incr_amp_ctrl_auto_sw_cnt.
  if (!ll || ll->p_pl) return;
  tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(ll->bd_addr);
  if (!rh) return;
  if (!rh->as_run) {
    // Only a channel allowed to switch can start the ring, but once it runs, bytes of the host's
    // other BR/EDR channels are added too.
    if (!amp_is_auto_sw(ll)) return;
    memset(rh->as_cnt, 0, sizeof(rh->as_cnt));
    rh->as_ind = 0;
    rh->as_run = TRUE;
    btu_start_timer(&rh->as_timer, AMP_TTYPE_RH_AS, 1);
  }
  rh->as_cnt[rh->as_ind] += bytes;
}

void amp_rh_auto_sw_tout(tAMP_RHCB* rh) {
  UINT32 sum = 0;
  for (UINT32 c : rh->as_cnt) sum += c;
  // With a threshold of 1000, slots of 400, 300 and 300 are just enough. The second test matters
  // for a threshold of 0: an idle host must still reach the branch that stops the timer.
  if (sum >= amp_cb.br_edr_as_threshold && sum > 0) {
    rh->as_done = TRUE;
    for (auto& ll : amp_cb.llcb) {
      if (ll.in_use && ll.state == BR_EDR && amp_is_auto_sw(&ll) &&
          memcmp(ll.bd_addr, rh->bd_addr, BD_ADDR_LEN) == 0)
        amp_ll_sm_exec(&ll, AMP_LL_UL_TRY_TO_MOVE_TO_AMP, nullptr);
    }
  } else {
    rh->as_done = FALSE;
    if (sum == 0) {
      rh->as_run = FALSE;
      return;
    }
  }
  // The next slot holds the oldest count and is cleared before reuse, so the sum covers a sliding
  // window. With five slots, index 4 would wrap to 0.
  rh->as_ind = (UINT16)((rh->as_ind + 1) % AMP_BR_EDR_AS_COUNT_ARRAY_SIZE);
  rh->as_cnt[rh->as_ind] = 0;
  btu_start_timer(&rh->as_timer, AMP_TTYPE_RH_AS, 1);
}

static tAMP_RCCB* amp_rc_of_llcb(const tAMP_LLCB* ll, tAMP_RHCB** pp_rh) {
  const tAMP_PLCB* pl = ll->p_pl;
  // The link stores plain indexes, and a value out of range would reach past the arrays. On null
  // pp_rh stays unset, so callers test the result first.
  if (!pl || pl->i_rh >= AMP_MAX_RH || pl->i_rc >= AMP_MAX_RC_PER_RH) return nullptr;
  *pp_rh = &amp_cb.rh[pl->i_rh];
  return &amp_cb.rh[pl->i_rh].rc[pl->i_rc];
}

void amp_incr_amp_ctrl_auto_sw_cnt(tAMP_LLCB* ll, UINT32 bytes) {
  tAMP_RHCB* rh;
  tAMP_RCCB* rc = ll ? amp_rc_of_llcb(ll, &rh) : nullptr;
  if (!rc) return;
  if (!rc->as_run) {
    if (!amp_is_auto_sw(ll)) return;
    memset(rc->as_cnt, 0, sizeof(rc->as_cnt));
    rc->as_ind = 0;
    rc->as_count = 0;
    rc->as_pause = FALSE;
    rc->as_run = TRUE;
    btu_start_timer(&rc->as_timer, AMP_TTYPE_RC_AS, 1);
  }
  if (rc->as_pause)
    rc->as_pause_bytes += bytes;
  else
    rc->as_cnt[rc->as_ind] += bytes;
}

void amp_rc_auto_sw_tout(tAMP_RHCB* rh, tAMP_RCCB* rc) {
  const UINT16 i_rh = amp_get_rh_ind(rh), i_rc = amp_get_rc_ind(rh, rc);
  BOOLEAN any = FALSE;
  // One operational channel on this controller keeps the timer going, even one that may not
  // switch. Silence does not stop it, since low traffic is what it looks for.
  for (auto& ll : amp_cb.llcb)
    if (ll.in_use && ll.state == LOG_LINK_OPERATIONAL && ll.p_pl && ll.p_pl->i_rh == i_rh &&
        ll.p_pl->i_rc == i_rc)
      any = TRUE;
  if (!any) {
    rc->as_run = FALSE;
    return;
  }
  // The bytes of the pause are traced and dropped. Counting restarts from empty slots, so nine
  // more expiries pass before another move request.
  if (rc->as_pause) {
    AMP_TRACE_DEBUG("AMP  auto-switch pause: %u bytes", rc->as_pause_bytes);
    rc->as_pause = FALSE;
    rc->as_pause_bytes = 0;
    memset(rc->as_cnt, 0, sizeof(rc->as_cnt));
    rc->as_count = 0;
  } else if (++rc->as_count > AMP_AS_AMP_MIN_SLOTS) {
    UINT32 sum = 0;
    for (UINT32 c : rc->as_cnt) sum += c;
    if (sum < amp_cb.amp_as_threshold) {
      for (auto& ll : amp_cb.llcb)
        if (ll.in_use && ll.state == LOG_LINK_OPERATIONAL && amp_is_auto_sw(&ll) && ll.p_pl &&
            ll.p_pl->i_rh == i_rh && ll.p_pl->i_rc == i_rc)
          amp_chan_move_req(ll.cid);
      // The pause keeps the following ticks from repeating the requests just made. Its longer
      // timer replaces the normal one, hence the return.
      rc->as_pause = TRUE;
      btu_start_timer(&rc->as_timer, AMP_TTYPE_RC_AS, AMP_AS_PAUSE_S);
      return;
    }
  }
  rc->as_ind = (UINT16)((rc->as_ind + 1) % AMP_AMP_AS_COUNT_ARRAY_SIZE);
  rc->as_cnt[rc->as_ind] = 0;
  btu_start_timer(&rc->as_timer, AMP_TTYPE_RC_AS, 1);
}

// ---- Local-controller timer ----

void amp_lc_get_tout(tAMP_LCCB* lc, UINT8 kind) {
  switch (kind) {
    case AMP_LC_TIMER_INFO:
      AMP_TRACE_EVENT("AMP   HCI Read Local AMP Info timed out for Controller with ID = 0x%02x",
                      lc->lc_id);
      amp_send_loc_amp_info_to_remotes(lc, 0x1F, nullptr);
      break;
    case AMP_LC_TIMER_ASSOC:
      AMP_TRACE_EVENT("AMP   HCI Read Local AMP ASSOC timed out for Controller with ID = 0x%02x",
                      lc->lc_id);
      amp_send_loc_amp_assoc_to_remotes(lc, TRUE);
      break;
    case AMP_LC_TIMER_POWER: {
      // A link still moving on this controller needs the radio, so the timer is restarted and the
      // decision put off to its next expiry.
      BOOLEAN moving = amp_find_1st_ll_move_in_state(LOG_LINK_MOVING, 255, lc->amp_idx) != nullptr;
      AMP_TRACE_EVENT("AMP   Power_On timer expired for LC with lc_id 0x%02x. %s", lc->lc_id,
                      moving ? "Restart the timer" : "Turn Controller Off");
      if (moving) {
        amp_refresh_power_timer(lc);
        return;
      }
      AMP_TRACE_DEBUG("AMP Device Timeout waiting to start (lc_id 0x%02x). Turn Controller Off",
                      lc->lc_id);
      // amp_power_ctrl_func with FALSE only updates radio_on and stops the timer, so the off
      // request to the hook has to be made here.
      if (amp_cb.p_power_ctrl_func) amp_cb.p_power_ctrl_func(lc->amp_idx, 0);
      amp_power_ctrl_func(lc, FALSE);
      break;
    }
    default:
      break;
  }
}
