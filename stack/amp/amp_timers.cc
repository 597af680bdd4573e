// The manager's stack timers (types 86 to 96) and the traffic counting of
// automatic switching.
#include <string.h>

#include "amp_int.h"
#include "hci_api.h"

#define AMP_AS_PAUSE_S 4

static void amp_a2mp_timeout_for(const BD_ADDR a) {
  AMP_TRACE_WARNING("AMP  Remote host  BDA: %08x%04x  AMP Manager Protocol timeout",
                    (a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3], (a[4] << 8) | a[5]);
  BD_ADDR addr;
  memcpy(addr, a, BD_ADDR_LEN);
  amp_request_acl_disconn(addr);
}

// The blocks a timer entry belongs to, found by the entry itself.
static tAMP_RHCB* amp_rh_of_timer(const TIMER_LIST_ENT* t) {
  for (auto& rh : amp_cb.rh)
    if (rh.in_use && (t == &rh.discov_timer || t == &rh.chg_timer || t == &rh.as_timer)) return &rh;
  return nullptr;
}

static tAMP_RCCB* amp_rc_of_timer(const TIMER_LIST_ENT* t, tAMP_RHCB** pp_rh) {
  for (auto& rh : amp_cb.rh)
    for (auto& rc : rh.rc)
      if (rh.in_use && (t == &rc.info_timer || t == &rc.assoc_timer || t == &rc.as_timer)) {
        *pp_rh = &rh;
        return &rc;
      }
  return nullptr;
}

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

static BOOLEAN amp_ll_on_rh(const tAMP_LLCB& ll, const tAMP_RHCB* rh) {
  return memcmp(ll.bd_addr, rh->bd_addr, BD_ADDR_LEN) == 0;
}

static BOOLEAN amp_ll_on_rc(const tAMP_LLCB& ll, UINT16 i_rh, UINT16 i_rc) {
  return ll.in_use && ll.state == LOG_LINK_OPERATIONAL && ll.p_pl && ll.p_pl->i_rh == i_rh &&
         ll.p_pl->i_rc == i_rc;
}

UINT8 amp_incr_br_edr_auto_sw_cnt(tAMP_LLCB* ll, UINT32 bytes) {
  if (bytes == 0) return 0;
  if (!ll) {
    AMP_TRACE_ERROR("AMP    amp_incr_br_edr_auto_sw_cnt() rcvd p_llcb == NULL");
    return 0;
  }
  if (ll->p_pl) {
    AMP_TRACE_ERROR("AMP    amp_incr_br_edr_auto_sw_cnt() cid 0x%04x is on AMP (its p_pl != NULL)",
                    ll->cid);
    return 0;
  }
  tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(ll->bd_addr);
  if (!rh) return 0;
  if (rh->as_ind >= AMP_BR_EDR_AS_COUNT_ARRAY_SIZE) {
    AMP_TRACE_ERROR(
        "AMP    amp_incr_br_edr_auto_sw_cnt() invalid index 0x%02x >= "
        "AMP_BR_EDR_AS_COUNT_ARRAY_SIZE (0x%02x)",
        rh->as_ind, AMP_BR_EDR_AS_COUNT_ARRAY_SIZE);
    return 0;
  }
  if (amp_is_auto_sw(ll) && !rh->as_run) {
    rh->as_ind = 0;
    rh->as_run = TRUE;
    rh->as_done = FALSE;
    memset(rh->as_cnt, 0, sizeof(rh->as_cnt));
    btu_start_timer(&rh->as_timer, AMP_TTYPE_RH_AS, 1);
    AMP_TRACE_EVENT("AMP    Start auto-switch count for BR/EDR to BDA %08x%04x",
                    bda_hi(rh->bd_addr), bda_lo(rh->bd_addr));
  }
  // Every channel of the host adds to a running count, ready or not.
  if (rh->as_run) rh->as_cnt[rh->as_ind] += bytes;
  return 1;
}

void amp_rh_auto_sw_tout(tAMP_RHCB* rh) {
  if (!rh) {
    AMP_TRACE_ERROR("AMP    amp_rh_auto_sw_tout() rcvd p_rh == NULL");
    return;
  }
  if (!rh->in_use) {
    AMP_TRACE_ERROR("AMP    amp_rh_auto_sw_tout() RH is not in use");
    return;
  }
  UINT32 sum = 0;
  for (UINT32 c : rh->as_cnt) sum += c;
  AMP_TRACE_EVENT(
      "AMP    Auto-switch timer for BR/EDR to BDA %08x%04x expires. Accumulated sum is 0x%08x",
      bda_hi(rh->bd_addr), bda_lo(rh->bd_addr), sum);
  AMP_TRACE_EVENT("amp_rh_auto_sw_tout() sum = %d, throughput = %d bytes/sec", sum,
                  sum / AMP_BR_EDR_AS_COUNT_ARRAY_SIZE);
  if (sum < amp_cb.threshold_on_br_edr) {
    rh->as_done = FALSE;
    if (sum == 0) rh->as_run = FALSE;
  } else {
    AMP_TRACE_EVENT(
        "AMP    Accumulated sum(%d) >= threshold(%d). Move all auto-switch ready BR/EDR -> AMP",
        sum, amp_cb.threshold_on_br_edr);
    rh->as_done = TRUE;
    for (auto& ll : amp_cb.llcb) {
      if (!ll.in_use || ll.state != BR_EDR || !amp_is_auto_sw(&ll) || !amp_ll_on_rh(ll, rh))
        continue;
      AMP_TRACE_EVENT("AMP    Move CID 0x%04x BR/EDR->AMP on auto-switch timer expiration", ll.cid);
      amp_ll_sm_exec(&ll, AMP_LL_UL_TRY_TO_MOVE_TO_AMP, nullptr);
    }
  }
  if (!rh->as_run) return;
  rh->as_ind = (UINT16)((rh->as_ind + 1) % AMP_BR_EDR_AS_COUNT_ARRAY_SIZE);
  rh->as_cnt[rh->as_ind] = 0;
  btu_start_timer(&rh->as_timer, AMP_TTYPE_RH_AS, 1);
  AMP_TRACE_EVENT("AMP    Restart auto-switch count for BR/EDR to BDA %08x%04x",
                  bda_hi(rh->bd_addr), bda_lo(rh->bd_addr));
}

UINT8 amp_incr_amp_ctrl_auto_sw_cnt(tAMP_LLCB* ll, UINT32 bytes) {
  if (!ll) {
    AMP_TRACE_ERROR("AMP    amp_incr_amp_ctrl_auto_sw_cnt() rcvd p_llcb == NULL");
    return 0;
  }
  const tAMP_PLCB* pl = ll->p_pl;
  if (!pl) {
    AMP_TRACE_ERROR(
        "AMP    amp_incr_amp_ctrl_auto_sw_cnt() cid 0x%04x is located on BR/EDR (its p_pl == "
        "NULL)",
        ll->cid);
    return 0;
  }
  if (pl->i_rh >= AMP_MAX_RH || pl->i_rc >= AMP_MAX_RC_PER_RH) {
    AMP_TRACE_ERROR(
        "AMP    amp_incr_amp_ctrl_auto_sw_cnt() out of range p_pl->i_rh: 0x%04x, p_pl->i_rc: "
        "0x%04x for CID 0x%04x",
        pl->i_rh, pl->i_rc, ll->cid);
    return 0;
  }
  tAMP_RHCB* rh = &amp_cb.rh[pl->i_rh];
  tAMP_RCCB* rc = &rh->rc[pl->i_rc];
  if (!rc->in_use || rc->state != AMP_RC_ASSOC_STORED) {
    AMP_TRACE_ERROR(
        "AMP    in amp_incr_amp_ctrl_auto_sw_cnt() something wrong. CtrlrId: 0x%02x use: 0x%02x, "
        "state: 0x%02x",
        rc->rc_id, rc->in_use, rc->state);
    return 0;
  }
  if (!rc->as_run) {
    if (!amp_is_auto_sw(ll)) return 0;
    if (rc->as_pause) {
      rc->as_pause_bytes += bytes;
      return 1;
    }
    memset(rc->as_cnt, 0, sizeof(rc->as_cnt));
    rc->as_ind = 0;
    rc->as_count = 0;
    btu_start_timer(&rc->as_timer, AMP_TTYPE_RC_AS, 1);
    rc->as_run = TRUE;
    AMP_TRACE_EVENT(
        "AMP    Start auto-switch count for AMP ctrlr (Ctrlr Id 0x%02x) to BDA %08x%04x", rc->rc_id,
        bda_hi(rh->bd_addr), bda_lo(rh->bd_addr));
  }
  if (rc->as_ind >= AMP_AMP_AS_COUNT_ARRAY_SIZE) {
    AMP_TRACE_ERROR(
        "AMP    in amp_incr_amp_ctrl_auto_sw_cnt() out of range p_rc->as_ind: 0x%02x for CID "
        "%0x04x",
        rc->as_ind, ll->cid);
    return 0;
  }
  rc->as_cnt[rc->as_ind] += bytes;
  return 1;
}

void amp_restart_au_timer(tAMP_RHCB* rh, tAMP_RCCB* rc) {
  if (!rh || !rc) {
    AMP_TRACE_ERROR("AMP   amp_restart_au_timer() rcvd p_rh and/or p_rc == NULL");
    return;
  }
  rc->as_count++;
  rc->as_ind = (UINT16)(rc->as_count % AMP_AMP_AS_COUNT_ARRAY_SIZE);
  rc->as_cnt[rc->as_ind] = 0;
  btu_start_timer(&rc->as_timer, AMP_TTYPE_RC_AS, 1);
  AMP_TRACE_EVENT(
      "AMP    Restart auto-switch count for AMP ctrlr (Ctrlr Id 0x%02x) to BDA %08x%04x", rc->rc_id,
      bda_hi(rh->bd_addr), bda_lo(rh->bd_addr));
}

void amp_rc_auto_sw_tout(tAMP_RHCB* rh, tAMP_RCCB* rc) {
  if (!rc || !rh) {
    AMP_TRACE_ERROR("amp_rc_auto_sw_tout() p_rc == NULL");
    return;
  }
  if (!rc->in_use) {
    AMP_TRACE_ERROR("amp_rc_auto_sw_tout() p_rc is not in use");
    return;
  }
  const UINT16 i_rh = amp_get_rh_ind(rh), i_rc = amp_get_rc_ind(rh, rc);
  if (i_rh >= AMP_MAX_RH) {
    AMP_TRACE_ERROR("amp_rc_auto_sw_tout() i_rh = 0x%04x", i_rh);
    return;
  }
  if (i_rc >= AMP_MAX_RC_PER_RH) {
    AMP_TRACE_ERROR("amp_rc_auto_sw_tout() i_rh = 0x%04x, i_rc = 0x%04x", i_rh, i_rc);
    return;
  }
  AMP_TRACE_EVENT(
      "AMP    Auto-switch timer for AMP (Ctrlr ID 0x%02x) -> BR/EDR to BDA %08x%04x expires",
      rc->rc_id, bda_hi(rh->bd_addr), bda_lo(rh->bd_addr));
  if (rc->as_pause && !rc->as_run) {
    // The next byte of a ready channel starts a fresh count.
    AMP_TRACE_EVENT(
        "AMP    Auto-Switch pause expired for AMP Ctrlr 0x%02x. 0x%04x bytes passed in pause.",
        rc->rc_id, rc->as_pause_bytes);
    rc->as_pause = FALSE;
    return;
  }
  if (rc->as_pause == rc->as_run) {
    AMP_TRACE_WARNING("AMP    Unexpectedly simulaneously as_run is %s and as_pause is %s.",
                      rc->as_run ? "TRUE" : "FALSE", rc->as_pause ? "TRUE" : "FALSE");
    return;
  }
  BOOLEAN any = FALSE;
  for (auto& ll : amp_cb.llcb)
    if (amp_ll_on_rc(ll, i_rh, i_rc)) any = TRUE;
  if (!any) {
    rc->as_run = FALSE;
    AMP_TRACE_EVENT(
        "AMP    No auto-switch ready conn. to move AMP -> BR/EDR. Timer is not restarted");
    return;
  }
  if (rc->as_count >= AMP_AMP_AS_COUNT_ARRAY_SIZE - 1) {
    UINT32 sum = 0;
    for (UINT32 c : rc->as_cnt) sum += c;
    AMP_TRACE_EVENT("amp_rc_auto_sw_tout() sum = %d, throughput = %d bytes/sec", sum,
                    sum / AMP_AMP_AS_COUNT_ARRAY_SIZE);
    if (sum < amp_cb.threshold_on_amp) {
      AMP_TRACE_EVENT(
          "AMP    Accumulated sum(%d) < threshold(%d). Move all auto-switch ready AMP -> BR/EDR",
          sum, amp_cb.threshold_on_amp);
      for (auto& ll : amp_cb.llcb) {
        if (!amp_ll_on_rc(ll, i_rh, i_rc) || !amp_is_auto_sw(&ll)) continue;
        AMP_TRACE_EVENT("AMP    Move auto-switch ready CID 0x%04x AMP->BR/EDR", ll.cid);
        amp_chan_move_req(ll.cid);
      }
      rc->as_pause_bytes = 0;
      rc->as_run = FALSE;
      rc->as_pause = TRUE;
      btu_start_timer(&rc->as_timer, AMP_TTYPE_RC_AS, AMP_AS_PAUSE_S);
      AMP_TRACE_EVENT("AMP    Start auto-switch pause timer for remote AMP ctrlr 0x%02x",
                      rc->rc_id);
      return;
    }
  }
  amp_restart_au_timer(rh, rc);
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
      BOOLEAN moving = amp_find_1st_ll_move_in_state(LOG_LINK_MOVING, 255, lc->amp_idx) != nullptr;
      AMP_TRACE_EVENT("AMP   Power_On timer expired for LC with lc_id 0x%02x. %s", lc->lc_id,
                      moving ? "Restart the timer" : "Turn Controller Off");
      if (moving) {
        amp_refresh_power_timer(lc);
        return;
      }
      AMP_TRACE_DEBUG("AMP Device Timeout waiting to start (lc_id 0x%02x). Turn Controller Off",
                      lc->lc_id);
      if (amp_cb.p_power_ctrl_func) amp_cb.p_power_ctrl_func(lc->amp_idx, 0);
      amp_power_ctrl_func(lc, FALSE);
      break;
    }
    default:
      break;
  }
}
