// Power modes: each party's request per ACL link is kept, the requests are
// combined into one mode, and one mode command at a time is sent for the
// whole controller; requests that arrive meanwhile wait their turn.
#include <string.h>

#include "btm_int.h"
#include "hci_ext.h"
#include "hcimsgs.h"

// Hold, sniff and park are modes 1 to 3, so the tables below are indexed by mode - 1. Active is
// mode 0 and has no entry; it must be sorted out before a lookup.
#define BTM_PM_NUM_SET_MODES 3  // hold, sniff, park
#define BTM_PM_REC_NOT_USED 0
#define BTM_PM_INTERNAL_REC 2  // record and request slot of the internal id
#define BTM_PM_GET_MD1 1
#define BTM_PM_GET_MD2 2
#define BTM_PM_GET_COMP 3
#define BTM_PM_ERR_RESET 12

// Outcome of combining two requests, indexed (first - 1) * 3 + (second - 1).
static const UINT8 btm_pm_md_comp_matrix[BTM_PM_NUM_SET_MODES * BTM_PM_NUM_SET_MODES] = {
    BTM_PM_GET_COMP, BTM_PM_GET_MD2,  BTM_PM_GET_MD2,   // hold first
    BTM_PM_GET_MD1,  BTM_PM_GET_COMP, BTM_PM_GET_MD1,   // sniff first
    BTM_PM_GET_MD1,  BTM_PM_GET_MD2,  BTM_PM_GET_COMP,  // park first
};
// Local feature bit and byte each mode needs.
static const UINT8 btm_pm_mode_msk[BTM_PM_NUM_SET_MODES] = {0x40, 0x80, 0x01};
// Sniff, mode 2, reads entry 1 of both tables: bit 0x80 of feature byte 0. Park, mode 3, reads
// entry 2: bit 0x01 of byte 1.
static const UINT8 btm_pm_mode_off[BTM_PM_NUM_SET_MODES] = {0, 0, 1};

static UINT8 rec_of(UINT8 pm_id) {
  return pm_id == BTM_PM_L2CAP_ID ? BTM_PM_INTERNAL_REC : pm_id;
}

// The pointer difference works because btm_bda_to_acl returns an element of acl_db.
// BTM_MAX_ACL_LINKS stands for "no link", the same value pm_pend_link uses for "no command
// pending".
static UINT8 bda_to_index(const BD_ADDR bda) {
  tACL_CONN* p = btm_bda_to_acl(bda);
  return p ? (UINT8)(p - btm_cb.acl_db) : BTM_MAX_ACL_LINKS;
}

// Must run after btm_init has zeroed the control block: 0 is a valid link index, so a zeroed
// pm_pend_link would read as a command pending on link 0 and hold back the other requests.
void btm_pm_init(void) {
  btm_cb.pm_pend_link = BTM_MAX_ACL_LINKS;
  btm_cb.pm_pend_id = 0;
}

// Zeroing the slot drops the previous link's requests and interval, and leaves the state at
// active, which is mode 0.
void btm_pm_sm_alloc(UINT8 ind) {
  if (ind < BTM_MAX_ACL_LINKS) memset(&btm_cb.pm_mode_db[ind], 0, sizeof btm_cb.pm_mode_db[ind]);
}

tBTM_STATUS BTM_PmRegister(UINT8 mask, UINT8* p_pm_id, tBTM_PM_STATUS_CBACK* p_cb) {
  if (mask & BTM_PM_DEREG) {
    if (*p_pm_id >= BTM_MAX_PM_RECORDS) return BTM_ILLEGAL_VALUE;
    // A zero mask alone frees the record. The old callback pointer stays behind but is not called,
    // as the places that call it test BTM_PM_REG_NOTIF first.
    btm_cb.pm_reg_db[*p_pm_id].mask = BTM_PM_REC_NOT_USED;
    return BTM_SUCCESS;
  }
  if ((mask & BTM_PM_REG_NOTIF) && !p_cb) return BTM_ILLEGAL_VALUE;
  for (UINT8 xx = 0; xx < BTM_MAX_PM_RECORDS; xx++) {
    tBTM_PM_RCB& r = btm_cb.pm_reg_db[xx];
    if (r.mask != BTM_PM_REC_NOT_USED) continue;
    if (mask & BTM_PM_REG_NOTIF) r.cback = p_cb;
    r.mask = mask;
    *p_pm_id = xx;
    return BTM_SUCCESS;
  }
  return BTM_NO_RESOURCES;
}

// Combines slot s into the result r; false when the two cannot meet.
static bool combine(tBTM_PM_PWR_MD* r, const tBTM_PM_PWR_MD* s) {
  // A forced first request wins without a look at the second. The flag is taken off so that the
  // result is a plain mode.
  if (r->mode & BTM_PM_MD_FORCE) {
    r->mode &= (UINT8)~BTM_PM_MD_FORCE;
    return true;
  }
  if (s->mode & BTM_PM_MD_FORCE) {
    *r = *s;
    r->mode &= (UINT8)~BTM_PM_MD_FORCE;
    return true;
  }
  // Neither mode may be active here, since 0 - 1 would index before the table; get_set_mode
  // handles active first. Sniff (2) with park (3) gives (2 - 1) * 3 + (3 - 1) = 5, which keeps the
  // first, sniff.
  switch (btm_pm_md_comp_matrix[(r->mode - 1) * BTM_PM_NUM_SET_MODES + (s->mode - 1)]) {
    case BTM_PM_GET_MD1:
      return true;
    case BTM_PM_GET_MD2:
      *r = *s;
      return true;
    default:
      // For equal modes the two interval ranges are intersected: 400..800 with 300..600 gives
      // 400..600. With 300..350 as the second range, max 350 falls below min 400 and the requests
      // cannot meet. The result is then half changed, so the caller has to replace it.
      if (s->max < r->max) r->max = s->max;
      if (s->min > r->min) r->min = s->min;
      if (r->max < r->min) return false;
      // The larger attempt and timeout satisfy both sniff requests.
      if (r->mode == BTM_PM_MD_SNIFF) {
        if (s->attempt > r->attempt) r->attempt = s->attempt;
        if (s->timeout > r->timeout) r->timeout = s->timeout;
      }
      return true;
  }
}

static void set_active(tBTM_PM_PWR_MD* r) {
  memset(r, 0, sizeof *r);
  r->mode = BTM_PM_MD_ACTIVE;
}

// The mode all parties' requests on the link come to.
static void get_set_mode(UINT8 pm_id, const tBTM_PM_MCB* p_cb, const tBTM_PM_PWR_MD* p_mode,
                         tBTM_PM_PWR_MD* p_res) {
  // A forced request from the present caller overrides the other parties; their stored requests
  // are not looked at.
  if (p_mode && (p_mode->mode & BTM_PM_MD_FORCE)) {
    *p_res = *p_mode;
    p_res->mode &= (UINT8)~BTM_PM_MD_FORCE;
    return;
  }
  // Without a present request the result comes from stored ones alone, so one slot past the
  // registered parties' is read as well.
  UINT8 n = p_mode ? BTM_MAX_PM_RECORDS : BTM_MAX_PM_RECORDS + 1;
  bool taken = false;
  for (UINT8 xx = 0; xx < n; xx++) {
    if (!(btm_cb.pm_reg_db[xx].mask & BTM_PM_REG_SET)) continue;
    const tBTM_PM_PWR_MD* s = &p_cb->req_mode[xx];
    // One party that needs the link active settles the matter. A zeroed slot also reads as active,
    // so a party registered with BTM_PM_REG_SET that has not asked for anything on this link keeps
    // it active.
    if ((s->mode & ~BTM_PM_MD_FORCE) == BTM_PM_MD_ACTIVE) {
      set_active(p_res);
      return;
    }
    if (!taken) {
      *p_res = *s;
      taken = true;
    } else if (!combine(p_res, s)) {
      set_active(p_res);
      return;
    }
  }
  // No registered party sets modes, so the present request stands alone; without one the link goes
  // back to active.
  if (!taken) {
    if (p_mode) {
      *p_res = *p_mode;
    } else {
      set_active(p_res);
    }
  } else if (pm_id == BTM_PM_L2CAP_ID && p_mode) {
    // A present internal request has not been seen by the loop above, so it is merged here. A
    // registered party's request needs no such step, because BTM_SetPowerMode has already put it
    // in its slot.
    tBTM_PM_PWR_MD first = *p_mode;
    if ((first.mode & ~BTM_PM_MD_FORCE) == BTM_PM_MD_ACTIVE || !combine(&first, p_res)) {
      set_active(p_res);
      return;
    }
    *p_res = first;
  }
  p_res->mode &= (UINT8)~BTM_PM_MD_FORCE;
}

// Works out the mode for the link and sends at most one command towards it. A change between two
// low-power modes takes two rounds: from sniff to park, this call sends only the exit, and
// btm_pm_proc_mode_change calls again once the link is active, which sends the park command.
static tBTM_STATUS btm_pm_snd_md_req(UINT8 pm_id, UINT8 link_ind, const tBTM_PM_PWR_MD* p_mode) {
  tBTM_PM_MCB* p_cb = &btm_cb.pm_mode_db[link_ind];
  tACL_CONN* p_acl = &btm_cb.acl_db[link_ind];
  tBTM_PM_PWR_MD md_res;
  get_set_mode(pm_id, p_cb, p_mode, &md_res);

  if (md_res.mode == p_cb->state) {
    // Nothing is sent if the link already is where it should be. In sniff with interval 500, a
    // result of sniff 400..800 ends here.
    if (md_res.mode == BTM_PM_MD_ACTIVE ||
        (md_res.min <= p_cb->interval && p_cb->interval <= md_res.max)) {
      return BTM_CMD_STORED;
    }
    p_cb->chg_ind = TRUE;
  } else {
    p_cb->chg_ind = FALSE;
  }

  BOOLEAN queued = FALSE;
  if (p_cb->state != BTM_PM_MD_ACTIVE) {
    // Leave the current mode first; the new one is worked out again after
    // the mode change.
    p_cb->chg_ind = TRUE;
    // btm_pm_proc_cmd_status uses this id to find whom to tell about the outcome.
    btm_cb.pm_pend_id = pm_id;
    // Hold has no exit command, so nothing is queued for it. The chg_ind mark gets the new mode
    // worked out after the hold has ended by itself.
    if (p_cb->state == BTM_PM_MD_SNIFF) {
      queued = btsnd_hcic_exit_sniff_mode(p_acl->hci_handle);
    } else if (p_cb->state == BTM_PM_MD_PARK) {
      queued = btsnd_hcic_exit_park_mode(p_acl->hci_handle);
    }
  } else {
    // Subrating values that BTM_SetSsrParams had to put aside go out just ahead of the sniff
    // command. Zeroing max_lat marks them as used.
    if (md_res.mode == BTM_PM_MD_SNIFF && p_cb->max_lat) {
      btsnd_hcic_sniff_sub_rate(p_acl->hci_handle, p_cb->max_lat, p_cb->min_rmt_to,
                                p_cb->min_loc_to);
      p_cb->max_lat = 0;
    }
    btm_cb.pm_pend_id = pm_id;
    switch (md_res.mode) {
      case BTM_PM_MD_HOLD:
        queued = btsnd_hcic_hold_mode(p_acl->hci_handle, md_res.max, md_res.min);
        break;
      case BTM_PM_MD_SNIFF:
        queued = btsnd_hcic_sniff_mode(p_acl->hci_handle, md_res.max, md_res.min, md_res.attempt,
                                       md_res.timeout);
        break;
      case BTM_PM_MD_PARK:
        queued = btsnd_hcic_park_mode(p_acl->hci_handle, md_res.max, md_res.min);
        break;
      default:
        break;
    }
  }
  // The controller counts as busy only once a command was really queued. Callers come here with no
  // command pending, so the marker tells the return line whether this call queued one.
  if (queued) btm_cb.pm_pend_link = link_ind;
  return btm_cb.pm_pend_link == BTM_MAX_ACL_LINKS ? BTM_NO_RESOURCES : BTM_CMD_STARTED;
}

tBTM_STATUS BTM_SetPowerMode(UINT8 pm_id, const BD_ADDR remote_bda, const tBTM_PM_PWR_MD* p_mode) {
  if (!p_mode) return BTM_ILLEGAL_VALUE;
  BTM_TRACE_API(
      "BTM_SetPowerMode: pm_id %d BDA: %08x mode:0x%x", pm_id,
      (remote_bda[2] << 24) + (remote_bda[3] << 16) + (remote_bda[4] << 8) + remote_bda[5],
      p_mode->mode);
  // Ids outside the registered records are treated as the internal id.
  if (pm_id >= BTM_MAX_PM_RECORDS) pm_id = BTM_PM_L2CAP_ID;
  UINT8 acl_ind = bda_to_index(remote_bda);
  if (acl_ind == BTM_MAX_ACL_LINKS) return BTM_UNKNOWN_ADDR;

  UINT8 mode = p_mode->mode & (UINT8)~BTM_PM_MD_FORCE;
  // The combining table knows only the four modes.
  if (mode > BTM_PM_MD_PARK) return BTM_ILLEGAL_VALUE;
  // Active needs no feature bit and would index the tables at -1, hence the first test.
  if (mode != BTM_PM_MD_ACTIVE &&
      !(btm_cb.devcb.local_features[btm_pm_mode_off[mode - 1]] & btm_pm_mode_msk[mode - 1])) {
    return BTM_MODE_UNSUPPORTED;
  }

  tBTM_PM_MCB* p_cb = &btm_cb.pm_mode_db[acl_ind];
  if (mode == p_cb->state) {
    if (mode == BTM_PM_MD_ACTIVE) return BTM_SUCCESS;
    // A forced request wants the interval inside both bounds, a plain one only at or below max. At
    // interval 300, a request for 400..800 is already met if plain but goes on if forced.
    if ((p_mode->mode & BTM_PM_MD_FORCE)
            ? (p_mode->min <= p_cb->interval && p_cb->interval <= p_mode->max)
            : p_cb->interval <= p_mode->max) {
      return BTM_SUCCESS;
    }
    BTM_TRACE_DEBUG("BTM_SetPowerMode: mode:0x%x interval %d max:%d, min:%d", p_mode->mode,
                    p_cb->interval, p_mode->max, p_mode->min);
  }

  if (pm_id == BTM_PM_L2CAP_ID) {
    // While a command is pending, the internal request is kept in its slot, because the later
    // calculation gets no request passed in and reads only the slots.
    if (btm_cb.pm_pend_link != BTM_MAX_ACL_LINKS) {
      p_cb->req_mode[BTM_PM_INTERNAL_REC] = *p_mode;
      btm_cb.pm_reg_db[BTM_PM_INTERNAL_REC].mask = BTM_PM_REG_SET;
      p_cb->chg_ind = TRUE;
    }
  } else if (btm_cb.pm_reg_db[pm_id].mask & BTM_PM_REG_SET) {
    p_cb->req_mode[pm_id] = *p_mode;
    p_cb->chg_ind = TRUE;
  }

  // A held link, or one whose mode change is still under way, cannot take a new command, and the
  // controller is given one mode command at a time.
  if (p_cb->state != BTM_PM_MD_HOLD && p_cb->state != BTM_PM_ST_PENDING &&
      btm_cb.pm_pend_link == BTM_MAX_ACL_LINKS) {
    return btm_pm_snd_md_req(pm_id, acl_ind, p_mode);
  }
  // The stored mark is for links that wait on something other than their own pending command. If
  // the pending command is this link's, chg_ind is enough, as its mode change event looks for
  // that.
  if (btm_cb.pm_pend_link != acl_ind) {
    p_cb->state |= BTM_PM_STORED_MASK;
    BTM_TRACE_DEBUG("btm_pm state stored:%d", acl_ind);
  }
  return BTM_CMD_STORED;
}

// Hands out the raw state, which can also be BTM_PM_ST_PENDING or carry the stored mark, so it
// need not equal one of the four modes.
tBTM_STATUS BTM_ReadPowerMode(const BD_ADDR remote_bda, UINT8* p_mode) {
  UINT8 acl_ind = bda_to_index(remote_bda);
  if (acl_ind == BTM_MAX_ACL_LINKS) return BTM_UNKNOWN_ADDR;
  *p_mode = btm_cb.pm_mode_db[acl_ind].state;
  return BTM_SUCCESS;
}

// Sent at once when the link is active or in sniff. In other states the values are kept, and
// btm_pm_snd_md_req sends them before the next sniff command.
tBTM_STATUS BTM_SetSsrParams(const BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to,
                             UINT16 min_loc_to) {
  UINT8 acl_ind = bda_to_index(remote_bda);
  if (acl_ind == BTM_MAX_ACL_LINKS) return BTM_UNKNOWN_ADDR;
  tBTM_PM_MCB* p_cb = &btm_cb.pm_mode_db[acl_ind];
  if (p_cb->state == BTM_PM_MD_ACTIVE || p_cb->state == BTM_PM_MD_SNIFF) {
    return btsnd_hcic_sniff_sub_rate(btm_cb.acl_db[acl_ind].hci_handle, max_lat, min_rmt_to,
                                     min_loc_to)
               ? BTM_SUCCESS
               : BTM_NO_RESOURCES;
  }
  p_cb->max_lat = max_lat;
  p_cb->min_rmt_to = min_rmt_to;
  p_cb->min_loc_to = min_loc_to;
  return BTM_CMD_STORED;
}

BOOLEAN BTM_IsPowerManagerOn(void) {
  return TRUE;
}

// The waiting party's callback is picked up before the masks are wiped and called last, so a
// registration made inside the callback survives the reset.
void btm_pm_reset(void) {
  tBTM_PM_STATUS_CBACK* cb = nullptr;
  UINT8 link = btm_cb.pm_pend_link;
  UINT8 id = btm_cb.pm_pend_id;
  if (link != BTM_MAX_ACL_LINKS && id < BTM_MAX_PM_RECORDS &&
      (btm_cb.pm_reg_db[id].mask & BTM_PM_REG_NOTIF)) {
    cb = btm_cb.pm_reg_db[id].cback;
  }
  btm_cb.pm_pend_link = BTM_MAX_ACL_LINKS;
  for (UINT8 xx = 0; xx < BTM_MAX_PM_RECORDS; xx++) btm_cb.pm_reg_db[xx].mask = BTM_PM_REC_NOT_USED;
  if (cb) cb(btm_cb.acl_db[link].remote_addr, BTM_PM_STS_ERROR, BTM_PM_ERR_RESET, 0);
}

// Serves the first link whose request waited for the controller.
static void check_stored(void) {
  for (UINT8 xx = 0; xx < BTM_MAX_ACL_LINKS; xx++) {
    if (btm_cb.pm_mode_db[xx].state & BTM_PM_STORED_MASK) {
      // The mark has to go first, because btm_pm_snd_md_req compares the state with plain modes.
      btm_cb.pm_mode_db[xx].state &= (UINT8)~BTM_PM_STORED_MASK;
      BTM_TRACE_DEBUG("btm_pm_check_stored :%d", xx);
      btm_pm_snd_md_req(BTM_PM_L2CAP_ID, xx, nullptr);
      return;
    }
  }
}

static void notify_users(const BD_ADDR bda, UINT8 status, UINT16 value, UINT8 hci_status) {
  for (UINT8 yy = 0; yy < BTM_MAX_PM_RECORDS; yy++) {
    const tBTM_PM_RCB& r = btm_cb.pm_reg_db[yy];
    if ((r.mask & BTM_PM_REG_NOTIF) && r.cback) r.cback(bda, status, value, hci_status);
  }
}

void btm_pm_proc_cmd_status(UINT8 status) {
  UINT8 link = btm_cb.pm_pend_link;
  if (link == BTM_MAX_ACL_LINKS) return;
  UINT8 pm_status;
  if (status == 0) {
    // The real mode is unknown until the mode change event. Until then this state keeps
    // BTM_SetPowerMode from sending another command on the link.
    btm_cb.pm_mode_db[link].state = BTM_PM_ST_PENDING;
    pm_status = BTM_PM_STS_PENDING;
  } else {
    pm_status = BTM_PM_STS_ERROR;
  }
  // Only the party that asked is told here. The internal record is marked with BTM_PM_REG_SET
  // alone, so internal requests get no callback.
  UINT8 rec = rec_of(btm_cb.pm_pend_id);
  if (rec < BTM_MAX_PM_RECORDS && (btm_cb.pm_reg_db[rec].mask & BTM_PM_REG_NOTIF) &&
      btm_cb.pm_reg_db[rec].cback) {
    btm_cb.pm_reg_db[rec].cback(btm_cb.acl_db[link].remote_addr, pm_status, 0, status);
  }
  // Released after the callback, so a request made inside it is stored instead of sent. The check
  // that follows then serves a marked link.
  btm_cb.pm_pend_link = BTM_MAX_ACL_LINKS;
  check_stored();
}

void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval) {
  UINT8 xx = btm_handle_to_acl_index(hci_handle);
  if (xx >= BTM_MAX_ACL_LINKS) return;
  tBTM_PM_MCB* p_cb = &btm_cb.pm_mode_db[xx];
  tACL_CONN* p = &btm_cb.acl_db[xx];
  // Kept because the state is overwritten below, and the stored mark with it.
  UINT8 old_state = p_cb->state;
  if (mode > BTM_PM_MD_PARK) return;  // not a mode the controller may report

  if (mode != BTM_PM_MD_ACTIVE) {
    p_cb->interval = interval;
    p_cb->state = mode;
  } else {
    // Packet types put aside earlier come back only once the link is active and no voice link is
    // counted. Clearing the field makes this happen once.
    if (BTM_GetNumScoLinks() == 0 && p->restore_pkt_types) {
      BTM_TRACE_DEBUG("btm mode change AFTER unsniffing; hci hdl 0x%x, types 0x%02x/0x%02x",
                      hci_handle, p->pkt_types_mask, p->restore_pkt_types);
      btsnd_hcic_change_conn_type(hci_handle, p->restore_pkt_types);
      p->pkt_types_mask = p->restore_pkt_types;
      p->restore_pkt_types = 0;
    }
    p_cb->interval = interval;
    p_cb->state = BTM_PM_MD_ACTIVE;
    // A hold request is used once.
    for (tBTM_PM_PWR_MD& r : p_cb->req_mode) {
      // Left in its slot, the hold would be picked up by the next calculation and put the link on
      // hold again.
      if ((r.mode & ~BTM_PM_MD_FORCE) == BTM_PM_MD_HOLD) r.mode = BTM_PM_MD_ACTIVE;
    }
  }

  // One mode command at a time: a link that cannot be served now keeps its
  // mark and is served from the next command status.
  if (old_state & BTM_PM_STORED_MASK) {
    if (btm_cb.pm_pend_link == BTM_MAX_ACL_LINKS) {
      btm_pm_snd_md_req(BTM_PM_L2CAP_ID, xx, nullptr);
    } else {
      p_cb->state |= BTM_PM_STORED_MASK;
    }
  } else if (btm_cb.pm_pend_link == BTM_MAX_ACL_LINKS) {
    // No request waited on this link, so the free controller goes to the first link marked as
    // changed, which may be this one on its second step.
    for (UINT8 zz = 0; zz < BTM_MAX_ACL_LINKS; zz++) {
      if (btm_cb.pm_mode_db[zz].chg_ind == TRUE) {
        btm_pm_snd_md_req(BTM_PM_L2CAP_ID, zz, nullptr);
        break;
      }
    }
  }

  // Unlike a command status, a mode change goes to each party registered for notification, whoever
  // asked for it.
  notify_users(p->remote_addr, mode, interval, hci_status);
  btm_cont_rswitch_or_chglinkkey(p, btm_find_dev(p->remote_addr), hci_status);
}

// Sniff_Subrating event: status, handle, maximum transmit and receive
// latency, minimum remote and local timeout.
void btm_pm_proc_ssr_evt(const UINT8* p, UINT16 evt_len) {
  // Seven bytes cover the status (1), the handle (2) and the two latencies (2 each). The timeouts
  // behind them are not read.
  if (evt_len < 7) {
    BTM_TRACE_WARNING("btm_pm_proc_ssr_evt: short event (%d)", evt_len);
    return;
  }
  UINT8 status = p[0];
  UINT8 xx = btm_handle_to_acl_index(le16(p + 1) & 0x0FFF);
  if (xx >= BTM_MAX_ACL_LINKS) return;
  UINT16 max_rx_lat = le16(p + 5);
  // Parties get 0 when the receive latency equals the sniff interval and 1 otherwise: at interval
  // 800, a latency of 800 gives 0 and 1600 gives 1.
  UINT16 value = max_rx_lat == btm_cb.pm_mode_db[xx].interval ? 0 : 1;
  notify_users(btm_cb.acl_db[xx].remote_addr, BTM_PM_STS_SSR, value, status);
}
