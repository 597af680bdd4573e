// Power modes: link by link, active, sniff with one of five parameter sets,
// park and sniff subrating, chosen from what the services on the link do.
#include <string.h>

#include "amp_api.h"
#include "bt_trace.h"
#include "bta_dm_co.h"
#include "bta_dm_int.h"
#include "utl_api.h"

// Tracks which services are connected on which link and derives the link's power mode from them. A
// connection event enters at bta_dm_pm_cback, which updates this table and calls
// bta_dm_pm_set_mode; that asks bta_dm_pm_decide for an action and carries it out or starts a
// timer. Timer expiry and BTM's reports come back as posted messages, handled by bta_dm_pm_timer
// and bta_dm_pm_btm_status, which decide again. bta_dm_init_pm has to run first, since it empties
// the table and obtains the pm_id used in the requests.
tBTA_DM_CONNECTED_SRVCS bta_dm_conn_srvcs;

namespace {

// The first matching row wins, so a row for one app_id must stand before a 0xFF row of the same
// id. With the present rows, id 9 matches for app_id 1 alone; others get null and take no part in
// power control.
const tBTA_DM_PM_SPEC* spec_of(UINT8 id, UINT8 app_id) {
  for (UINT8 j = 1; j <= p_bta_dm_pm_cfg[0].app_id; j++)
    if (p_bta_dm_pm_cfg[j].id == id &&
        (p_bta_dm_pm_cfg[j].app_id == 0xFF || p_bta_dm_pm_cfg[j].app_id == app_id))
      return &p_bta_dm_pm_spec[p_bta_dm_pm_cfg[j].cfg];
  return nullptr;
}

void bta_dm_pm_stop_timer(const BD_ADDR peer) {
  for (UINT8 i = 0; i < BTA_DM_NUM_PM_TIMER; i++) {
    tBTA_PM_TIMER& t = bta_dm_cb.pm_timer[i];
    if (t.in_use && bdcmp(t.peer_bdaddr, peer) == 0) {
      APPL_TRACE_DEBUG("stop dm_pm_timer:%d", i);
      bta_sys_stop_timer(&t.timer);
      t.in_use = FALSE;
      return;
    }
  }
}

// Posts a message instead of changing the mode here, so the decision is made in the module's own
// message handling. The slot is freed before that; without memory for the message this mode change
// is lost.
void bta_dm_pm_timer_cback(void* p_tle) {
  APPL_TRACE_DEBUG("dm_pm_timer expires");
  for (UINT8 i = 0; i < BTA_DM_NUM_PM_TIMER; i++) {
    tBTA_PM_TIMER& t = bta_dm_cb.pm_timer[i];
    // Finds the slot by the address of its timer entry; a slot no longer in use is passed over.
    if (!t.in_use || &t.timer != p_tle) continue;
    APPL_TRACE_DEBUG("dm_pm_timer expires %d", i);
    t.in_use = FALSE;
    auto* p = (tBTA_DM_API_ADDR*)bta_dm_alloc_msg(BTA_DM_PM_TIMER_EVT, sizeof(tBTA_DM_API_ADDR));
    if (!p) return;
    bdcpy(p->bd_addr, t.peer_bdaddr);
    bta_dm_post(p);
    return;
  }
}

// Copies the report into a message, address included, as the action runs after this callback has
// returned.
void bta_dm_pm_btm_cback(const BD_ADDR bd_addr, UINT8 status, UINT16 value, UINT8 hci_status) {
  auto* p = (tBTA_DM_PM_BTM_STATUS*)bta_dm_alloc_msg(BTA_DM_PM_BTM_STATUS_EVT,
                                                     sizeof(tBTA_DM_PM_BTM_STATUS));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  p->status = status;
  p->value = value;
  p->hci_status = hci_status;
  bta_dm_post(p);
}

// Uses the highest subrating index among the services on the link. Id 5 gives 2 and id 20 gives 3,
// so together they get row 3: 360, 160, 2.
void bta_dm_pm_ssr(const BD_ADDR peer) {
  UINT8 idx = 0;
  for (UINT8 i = 0; i < bta_dm_conn_srvcs.count; i++) {
    const tBTA_DM_SRVCS& s = bta_dm_conn_srvcs.conn_srvc[i];
    if (bdcmp(s.peer_bdaddr, peer) != 0) continue;
    APPL_TRACE_DEBUG("bta_dm_pm_ssr conn_srvc id:%d, app_id:%d", s.id, s.app_id);
    if (const tBTA_DM_PM_SPEC* sp = spec_of(s.id, s.app_id))
      if (sp->ssr > idx) idx = sp->ssr;
  }
  const tBTA_DM_SSR_SPEC& r = p_bta_dm_ssr_spec[idx];
  APPL_TRACE_DEBUG("bta_dm_pm_ssr:%d, lat:%d", idx, r.max_lat);
  if (r.max_lat) BTM_SetSsrParams(peer, r.max_lat, r.min_rmt_to, r.min_loc_to);
}

void bta_dm_pm_sniff(tBTA_DM_PEER_DEVICE* d, UINT8 index) {
  UINT8 mode = 0;
  BTM_ReadPowerMode(d->peer_bdaddr, &mode);
  APPL_TRACE_DEBUG("bta_dm_pm_sniff cur:%d, idx:%d, info:x%x", mode, index, d->info);
  if (mode == BTM_PM_MD_SNIFF && (d->info & BTA_DM_DI_USE_SSR)) return;
  // A copy, because the shared table is const and the mode may get an extra bit below.
  tBTM_PM_PWR_MD md = p_bta_dm_pm_md[index];
  // The link is already in a sniff that we asked for, so the request for other parameters is
  // marked as forced.
  if (d->info & BTA_DM_DI_INT_SNIFF) md.mode |= BTM_PM_MD_FORCE;
  tBTM_STATUS st = BTM_SetPowerMode(bta_dm_cb.pm_id, d->peer_bdaddr, &md);
  if (st == BTM_CMD_STARTED || st == BTM_CMD_STORED) {
    // Marks our request as pending until the sniff report arrives. If BTM refuses it, the flags
    // stay as they are.
    d->info |= BTA_DM_DI_SET_SNIFF;
    d->info &= (UINT8) ~(BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF);
  }
}

// Looks across all links, not just the one an event belongs to.
BOOLEAN any_srvc(UINT8 id, UINT8 state) {
  for (UINT8 i = 0; i < bta_dm_conn_srvcs.count; i++)
    if (bta_dm_conn_srvcs.conn_srvc[i].id == id && bta_dm_conn_srvcs.conn_srvc[i].state == state)
      return TRUE;
  return FALSE;
}

void amp_change_all(BOOLEAN disable) {
  tAMP_UUID u;
  memset(&u, 0, sizeof u);
  u.len = 2;
  u.uu.uuid16 = 0x0008;
  for (UINT8 i = 0; i < bta_dm_conn_srvcs.count; i++) {
    tBTA_DM_SRVCS& s = bta_dm_conn_srvcs.conn_srvc[i];
    // Disabling touches just the entries now in the AMP state, while enabling goes to each entry.
    // A peer with several services gets one call per service.
    if (disable && s.state != BTA_SYS_CONN_AMP) continue;
    AMP_ChangeConnCriteria(s.peer_bdaddr, &u, disable ? 0 : 0x80000005u);
    APPL_TRACE_DEBUG("%s: AMP Status Change conn_state: %d AMP_state:%d",
                     "bta_dm_pm_amp_workaround", disable ? 8 : s.state, disable ? 1 : 0);
  }
}

// Keeps HID links out of sniff during SCO, on whichever peer the SCO runs, and lets them return to
// it afterwards.
void hid_sco_workaround(BOOLEAN sco_active) {
  for (UINT8 i = 0; i < bta_dm_conn_srvcs.count; i++) {
    tBTA_DM_SRVCS& s = bta_dm_conn_srvcs.conn_srvc[i];
    if (s.id != BTA_ID_HH) continue;
    APPL_TRACE_DEBUG("%s: SCO status change(Active: %d), modify HID link policy. state: %d",
                     "bta_dm_pm_hid_sniff_workaround_on_sco", sco_active, s.state);
    tBTA_DM_PEER_DEVICE* d = bta_dm_find_peer_device(s.peer_bdaddr);
    if (!d) continue;
    if (sco_active) {
      bta_dm_pm_active(s.peer_bdaddr);
      // Clears the sniff bit: 0x000F becomes 0x000B. Storing it in the record also makes
      // bta_dm_pm_set_mode turn down sniff until SCO closes.
      d->link_policy = (UINT16)(bta_dm_cb.cur_policy & 0x000B);
      BTM_SetLinkPolicy(d->peer_bdaddr, &d->link_policy);
    } else {
      d->link_policy = bta_dm_cb.cur_policy;
      BTM_SetLinkPolicy(d->peer_bdaddr, &d->link_policy);
      // Must follow the restored policy, because the sniff bit is tested there.
      bta_dm_pm_set_mode(s.peer_bdaddr, FALSE);
    }
  }
}

}  // namespace

void bta_dm_init_pm(void) {
  memset(&bta_dm_conn_srvcs, 0, sizeof bta_dm_conn_srvcs);
  // Without configured service rows nothing is registered, and no events or reports arrive here.
  if (p_bta_dm_pm_cfg[0].app_id) {
    bta_sys_pm_register(bta_dm_pm_cback);
    BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &bta_dm_cb.pm_id, bta_dm_pm_btm_cback);
  }
}

void bta_dm_disable_pm(void) {
  BTM_PmRegister(BTM_PM_DEREG, &bta_dm_cb.pm_id, nullptr);
  for (UINT8 i = 0; i < BTA_DM_NUM_PM_TIMER; i++) {
    if (!bta_dm_cb.pm_timer[i].in_use) continue;
    APPL_TRACE_DEBUG("stop dm_pm_timer:%d", i);
    bta_sys_stop_timer(&bta_dm_cb.pm_timer[i].timer);
    bta_dm_cb.pm_timer[i].in_use = FALSE;
  }
}

void bta_dm_pm_active(const BD_ADDR peer_addr) {
  tBTM_PM_PWR_MD md;
  memset(&md, 0, sizeof md);
  md.mode = BTM_PM_MD_ACTIVE;
  BTM_SetPowerMode(bta_dm_cb.pm_id, peer_addr, &md);
}

// Picks the action with the highest value among the link's services; on a tie the earlier entry's
// time-out stays. If id 5 and id 20 have both just opened, they ask for 0x20 and 0x24, and the
// result is 0x24 after 5000.
UINT8 bta_dm_pm_decide(const BD_ADDR peer_addr, UINT8 failed, UINT16* p_timeout) {
  UINT8 allowed = 0, pref = 0, best = 0;
  UINT16 timeout = 0;
  for (UINT8 i = 0; i < bta_dm_conn_srvcs.count; i++) {
    const tBTA_DM_SRVCS& s = bta_dm_conn_srvcs.conn_srvc[i];
    if (bdcmp(s.peer_bdaddr, peer_addr) != 0) continue;
    const tBTA_DM_PM_SPEC* sp = spec_of(s.id, s.app_id);
    // The state is a row index into actn_tbl, so larger values have to be skipped.
    if (!sp || s.state >= BTA_DM_PM_NUM_EVTS) continue;
    APPL_TRACE_DEBUG("bta_dm_pm_set_mode: srvcsid: %d, state: %d, j: %d", s.id, s.state, i);
    allowed |= sp->allow_mask;
    const tBTA_DM_PM_ACTN* a = &sp->actn_tbl[s.state][0];
    // The mask 0x30 limits this to park and sniff; an active request is never replaced because of
    // a failure.
    if (a->power_mode & failed & 0x30) {
      a = &sp->actn_tbl[s.state][1];
      if (a->power_mode & failed & 0x30) continue;
    }
    pref |= a->power_mode;
    if (a->power_mode > best) {
      best = a->power_mode;
      timeout = a->timeout;
    }
  }
  // The winner may be a mode that no service on the link allows. What remains is the other
  // low-power mode, if it is both allowed and asked for: best 0x20 with allowed 0x10 and pref 0x30
  // gives 0x10. Otherwise the result is 0.
  if ((best == BTA_DM_PM_PARK || (best & 0xF0) == BTA_DM_PM_SNIFF) && !(best & allowed & 0x30)) {
    best = (UINT8)(allowed & pref & 0x30);
    if (!best) timeout = 0;
  }
  *p_timeout = timeout;
  return best;
}

void bta_dm_pm_set_mode(const BD_ADDR peer_addr, BOOLEAN timed_out) {
  tBTA_DM_PEER_DEVICE* d = bta_dm_find_peer_device(peer_addr);
  if (!bta_dm_cb.count || !d || !bta_dm_conn_srvcs.count) return;
  UINT16 timeout = 0;
  UINT8 best = bta_dm_pm_decide(peer_addr, d->pm_mode_failed, &timeout);
  if (!best) return;
  // First pass: a delayed action only starts a timer. The action isn't stored, so expiry decides
  // afresh from the services as they are by then.
  if (timeout && !timed_out) {
    for (UINT8 i = 0; i < BTA_DM_NUM_PM_TIMER; i++) {
      tBTA_PM_TIMER& t = bta_dm_cb.pm_timer[i];
      if (t.in_use) continue;
      t.in_use = TRUE;
      bdcpy(t.peer_bdaddr, peer_addr);
      t.timer.p_cback = bta_dm_pm_timer_cback;
      bta_sys_start_timer(&t.timer, 0, timeout);
      APPL_TRACE_DEBUG("start dm_pm_timer:%d, %d", i, timeout);
      return;
    }
    // Nothing is queued; the link keeps its mode until another event leads back here.
    APPL_TRACE_WARNING("bta_dm_act dm_pm_timer no more");
    return;
  }
  if (best == BTA_DM_PM_PARK) {
    d->pm_mode_attempted = BTA_DM_PM_PARK;
    UINT8 mode = 0;
    BTM_ReadPowerMode(peer_addr, &mode);
    // Skips the request when the link is already parked.
    if (mode != BTM_PM_MD_PARK) BTM_SetPowerMode(bta_dm_cb.pm_id, peer_addr, &p_bta_dm_pm_md[5]);
  } else if ((best & 0xF0) == BTA_DM_PM_SNIFF) {
    if (!(d->link_policy & BTM_LINK_POLICY_SNIFF)) {
      APPL_TRACE_DEBUG("bta_dm_pm_set_mode: Link policy disallows SNIFF, ignore request");
      return;
    }
    // Must be set before the request, as the failure report takes the failed mode from it.
    d->pm_mode_attempted = BTA_DM_PM_SNIFF;
    // Maps the low bits to a table row, 0x22 to row 2; 5 and above fall back to row 0 so that the
    // park row is never used for sniff.
    bta_dm_pm_sniff(d, (UINT8)((best & 0x0F) < 5 ? best & 0x0F : 0));
  } else if (best == BTA_DM_PM_ACTIVE) {
    bta_dm_pm_active(peer_addr);
  }
}

// Handles one connection event in a fixed order: link policy, service table, power mode, then the
// HID and AMP adjustments. The later steps read the table, so it must be up to date before them.
void bta_dm_pm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  APPL_TRACE_DEBUG("bta_dm_pm_cback: st(%d), id(%d), app(%d)", status, id, app_id);
  if (!peer) return;
  if (status == BTA_SYS_SCO_OPEN || status == BTA_SYS_CONN_BUSY) {
    // Leaves at most the hold bit, 0x000F becoming 0x0002, so that the link isn't taken into sniff
    // or park while it carries traffic. A local copy is passed because the configuration is const.
    UINT16 pol = (UINT16)(p_bta_dm_cfg->policy_settings & BTM_LINK_POLICY_HOLD);
    BTM_SetLinkPolicy(peer, &pol);
  } else if (status == BTA_SYS_SCO_CLOSE || status == BTA_SYS_CONN_IDLE) {
    UINT16 pol = p_bta_dm_cfg->policy_settings;
    BTM_SetLinkPolicy(peer, &pol);
  }
  const tBTA_DM_PM_SPEC* sp = spec_of(id, app_id);
  if (!sp || status >= BTA_DM_PM_NUM_EVTS) return;
  // A running timer belongs to the situation before this event; bta_dm_pm_set_mode starts a new
  // one if it is still needed.
  bta_dm_pm_stop_timer(peer);
  UINT8 action = sp->actn_tbl[status][0].power_mode;
  if (action == BTA_DM_PM_NO_ACTION) return;
  int pos = -1;
  for (UINT8 i = 0; i < bta_dm_conn_srvcs.count; i++) {
    const tBTA_DM_SRVCS& s = bta_dm_conn_srvcs.conn_srvc[i];
    if (s.id == id && s.app_id == app_id && bdcmp(s.peer_bdaddr, peer) == 0) pos = i;
  }
  // Has to be read before the entry is removed or overwritten; a service not yet in the table
  // counts as closed.
  UINT8 prev = pos >= 0 ? bta_dm_conn_srvcs.conn_srvc[pos].state : BTA_SYS_CONN_CLOSE;
  if (action == BTA_DM_PM_NO_PREF) {
    if (pos < 0) {
      APPL_TRACE_WARNING("bta_dm_act no entry for connected service cbs");
      return;
    }
    // Closes the gap, since readers go through the first count entries without checking them.
    for (UINT8 i = (UINT8)pos; i + 1 < bta_dm_conn_srvcs.count; i++)
      bta_dm_conn_srvcs.conn_srvc[i] = bta_dm_conn_srvcs.conn_srvc[i + 1];
    bta_dm_conn_srvcs.count--;
  } else {
    if (pos < 0) {
      if (bta_dm_conn_srvcs.count >= BTA_DM_NUM_CONN_SRVS) {
        APPL_TRACE_WARNING("bta_dm_act no more connected service cbs");
        return;
      }
      pos = bta_dm_conn_srvcs.count++;
      tBTA_DM_SRVCS& s = bta_dm_conn_srvcs.conn_srvc[pos];
      bdcpy(s.peer_bdaddr, peer);
      s.id = id;
      s.app_id = app_id;
      APPL_TRACE_EVENT("new conn_srvc id:%d, app_id:%d", id, app_id);
    }
    bta_dm_conn_srvcs.conn_srvc[pos].state = status;
  }
  if (p_bta_dm_ssr_spec[0].max_lat) bta_dm_pm_ssr(peer);
  bta_dm_pm_set_mode(peer, FALSE);

  // Evaluated after the table update, so it already reflects this event.
  BOOLEAN sco_active = any_srvc(BTA_ID_AG, BTA_SYS_SCO_OPEN);
  if (status == BTA_SYS_SCO_OPEN || status == BTA_SYS_SCO_CLOSE ||
      (status == BTA_SYS_CONN_OPEN && id == BTA_ID_HH && sco_active)) {
    APPL_TRACE_DEBUG("bta_dm_is_sco_active: SCO active: %d", sco_active);
    // A HID connection opened during SCO gets the same treatment as SCO opening, which is why just
    // SCO close passes FALSE.
    hid_sco_workaround(status != BTA_SYS_SCO_CLOSE);
  }

  if (status == BTA_SYS_CONN_AMP || status == BTA_SYS_SCO_OPEN || status == BTA_SYS_SCO_CLOSE ||
      (id == BTA_ID_HH && (status == BTA_SYS_CONN_OPEN || status == BTA_SYS_CONN_CLOSE)) ||
      (id == BTA_ID_AV && (status == BTA_SYS_CONN_IDLE || status == BTA_SYS_CONN_BUSY))) {
    BOOLEAN disable = FALSE;
    if (status == BTA_SYS_CONN_AMP) {
      // An AMP link is accepted only while no AG service has SCO open, no AV service is busy and
      // no HID service is open, idle or busy.
      BOOLEAN allowed =
          !any_srvc(BTA_ID_AG, BTA_SYS_SCO_OPEN) && !any_srvc(BTA_ID_AV, BTA_SYS_CONN_BUSY) &&
          !any_srvc(BTA_ID_HH, BTA_SYS_CONN_OPEN) && !any_srvc(BTA_ID_HH, BTA_SYS_CONN_IDLE) &&
          !any_srvc(BTA_ID_HH, BTA_SYS_CONN_BUSY);
      APPL_TRACE_EVENT("bta_dm_pm_is_amp_allowed: AMP allowed: %d", allowed);
      if (!allowed) {
        APPL_TRACE_ERROR(
            "bta_dm_pm_cback: AMP connection while an HID/SCO/AV connection is active. Disallow "
            "AMP");
        disable = TRUE;
      }
    } else if (status == BTA_SYS_SCO_OPEN) {
      disable = TRUE;
      APPL_TRACE_DEBUG("bta_dm_pm_cback: AMP workaround on SCO. Disable: %d", 1);
    }
    if (id == BTA_ID_HH) {
      // A HID device opening takes AMP away, and its closing gives it back.
      disable = status == BTA_SYS_CONN_OPEN;
      APPL_TRACE_DEBUG("bta_dm_pm_cback: AMP workaround on HID. Disable: %d", disable);
    } else if (id == BTA_ID_AV) {
      // Streaming takes AMP away while AV is busy, and idle gives it back.
      disable = status == BTA_SYS_CONN_BUSY;
      APPL_TRACE_DEBUG("bta_dm_pm_cback: AMP workaround on AV. Disable: %d", disable);
    }
    amp_change_all(disable);
  }
  bta_dm_update_as_threshold();
  if (pos >= 0 && pos < bta_dm_conn_srvcs.count &&
      (status == BTA_SYS_CONN_AMP || prev == BTA_SYS_CONN_AMP))
    bta_dm_co_amp_state_changed(id, peer, status == BTA_SYS_CONN_AMP ? 1 : 0);
}

// Passing TRUE keeps the time-out of the new decision from starting another timer.
void bta_dm_pm_timer(tBTA_DM_MSG* p) {
  APPL_TRACE_DEBUG("proc dm_pm_timer expires");
  bta_dm_pm_set_mode(p->addr.bd_addr, TRUE);
}

// Brings the peer record in line with what the link really did; reports for unknown peers are
// dropped.
void bta_dm_pm_btm_status(tBTA_DM_MSG* p) {
  tBTA_DM_PM_BTM_STATUS& s = p->pm_status;
  APPL_TRACE_DEBUG("bta_dm_pm_btm_status:%d", s.status);
  tBTA_DM_PEER_DEVICE* d = bta_dm_find_peer_device(s.bd_addr);
  if (!d) return;
  switch (s.status) {
    case BTM_PM_MD_ACTIVE:
      if (s.hci_status != 0) {
        // Remembers the failed mode, so a failed sniff adds 0x20 and bta_dm_pm_decide goes on to
        // the second choice. With the present table that is empty, so the service then asks for
        // nothing.
        d->pm_mode_failed |= (UINT8)(d->pm_mode_attempted & 0x30);
      } else if (d->prev_low) {
        bta_dm_pm_ssr(s.bd_addr);
        d->prev_low = 0;
      }
      // Any pending timer is dropped before the decision is repeated, or two could run for the
      // same link.
      bta_dm_pm_stop_timer(s.bd_addr);
      bta_dm_pm_set_mode(s.bd_addr, FALSE);
      break;
    case BTM_PM_MD_HOLD:
    case BTM_PM_MD_PARK:
      if (d->info & BTA_DM_DI_USE_SSR) d->prev_low = s.status;
      break;
    case BTM_PM_MD_SNIFF: {
      // Read before the flags are cleared, as it alone tells a sniff we asked for from one started
      // otherwise. Just one of the three flags is set afterwards.
      BOOLEAN ours = (d->info & BTA_DM_DI_SET_SNIFF) != 0;
      d->info &= (UINT8) ~(BTA_DM_DI_SET_SNIFF | BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF);
      d->info |= ours ? BTA_DM_DI_INT_SNIFF : BTA_DM_DI_ACP_SNIFF;
      break;
    }
    case BTM_PM_STS_SSR:
      if (s.value)
        d->info |= BTA_DM_DI_USE_SSR;
      else
        d->info &= (UINT8)~BTA_DM_DI_USE_SSR;
      break;
    case BTM_PM_STS_ERROR:
      // The request came to nothing, so a later sniff report must not be taken as its answer.
      d->info &= (UINT8)~BTA_DM_DI_SET_SNIFF;
      break;
    default:
      break;
  }
}
