// The local AMP controller's and its physical link's blocks: allocation,
// release, lookups, the radio power timer and the controller list peers
// are told about.
#include <string.h>

#include "amp_int.h"
#include "btm_api.h"
#include "hci_api.h"

// These helpers manage and search the AMP manager's blocks by index, handle, address or message
// id. There is one local controller, amp_cb.lc, with one physical link inside it, so their index
// is either 0 or AMP_INVALID_INDEX, while remote hosts and their controllers sit in fixed arrays.
// A link block is taken with amp_allocate_plcb and given back with amp_deallocate_plcb, which
// restarts the radio power timer when the last counted link goes. Searches report a miss as null
// or AMP_INVALID_INDEX, which callers must test. The remaining code decodes the controller's
// information, builds the controller list and finds the peer's MAC address in assoc data.
UINT8 amp_next_pl_handle(void) {
  // 0 is no handle: 255 is followed by 1.
  amp_cb.last_pl_handle = (UINT8)(amp_cb.last_pl_handle + 1);
  if (amp_cb.last_pl_handle == 0) amp_cb.last_pl_handle = 1;
  return amp_cb.last_pl_handle;
}

// Gives null while the controller's only link block is taken. The new block is zeroed, timers and
// message ids included, and cur_num_phs_lnks is left alone: counting the link is a separate step.
tAMP_PLCB* amp_allocate_plcb(tAMP_LCCB* p_lc) {
  if (!p_lc || p_lc->pl.in_use) return nullptr;
  memset(&p_lc->pl, 0, sizeof(p_lc->pl));
  p_lc->pl.in_use = TRUE;
  return &p_lc->pl;
}

// Pass counted as TRUE only for a link that was added to cur_num_phs_lnks. A second call for the
// same block returns at the in_use test, so the assoc buffer is not freed twice.
void amp_deallocate_plcb(tAMP_PLCB* p_pl, BOOLEAN counted) {
  if (!p_pl || !p_pl->in_use) return;
  if (counted) {
    if (p_pl->i_lc != 0) {
      AMP_TRACE_ERROR("amp_deallocate_plcb i_lc:%d out of range", p_pl->i_lc);
    } else if (amp_cb.lc.cur_num_phs_lnks == 0) {
      AMP_TRACE_WARNING("amp_deallocate_plcb no physical link counted");
      return;
    } else if (--amp_cb.lc.cur_num_phs_lnks == 0) {
      // The last counted link has gone, so the radio gets one full timeout from now before it can
      // be turned off.
      amp_refresh_power_timer(&amp_cb.lc);
    }
  }
  if (p_pl->p_assoc) {
    GKI_freebuf(p_pl->p_assoc);
    p_pl->p_assoc = nullptr;
  }
  p_pl->be_chans_num = 0;
  btu_stop_timer(&p_pl->create_timer);
  btu_stop_timer(&p_pl->disc_timer);
  btu_stop_timer(&p_pl->link_timer);
  // The key leaves memory with the link.
  memset(p_pl->key, 0, sizeof(p_pl->key));
  // Tested before the flag is cleared, so the port's peer address is reset only if this link had
  // learned one.
  if (p_pl->peer_mac_valid) UAMP_SetPeerMac(nullptr);
  p_pl->peer_mac_valid = FALSE;
  p_pl->state = AMP_PL_ST_IDLE;
  p_pl->in_use = FALSE;
}

// The two directions differ: turning on calls the power hook, while turning off only records the
// state and stops the timer, leaving the hook to the caller. Without a hook nothing changes and
// the result is FALSE.
BOOLEAN amp_power_ctrl_func(tAMP_LCCB* p_lc, BOOLEAN on) {
  if (!p_lc) {
    AMP_TRACE_ERROR("amp_power_ctrl_func NULL controller");
    return FALSE;
  }
  if (!amp_cb.p_power_ctrl_func) return FALSE;
  if (on) {
    // Must be set before the refresh below, which does nothing while radio_on is false.
    p_lc->radio_on = TRUE;
    amp_cb.p_power_ctrl_func(p_lc->amp_idx, 1);
    amp_refresh_power_timer(p_lc);
  } else {
    p_lc->radio_on = FALSE;
    btu_stop_timer(&p_lc->power_timer.tle);
  }
  return TRUE;
}

// Stopping and starting again gives the full timeout on each call, however much time was left.
// kind is what amp_manager_timeout later hands to amp_lc_get_tout to choose the power case.
void amp_refresh_power_timer(tAMP_LCCB* p_lc) {
  if (!p_lc || !p_lc->radio_on) return;
  p_lc->power_timer.kind = AMP_LC_TIMER_POWER;
  p_lc->power_timer.p_owner = p_lc;
  btu_stop_timer(&p_lc->power_timer.tle);
  btu_start_timer(&p_lc->power_timer.tle, AMP_TTYPE_LC, AMP_POWER_TIMEOUT_S);
}

// Nothing is written to p_info unless the length and status tests pass. The last byte read is
// p[30], so AMP_READ_LOCAL_INFO_LEN must not be less than 31.
BOOLEAN amp_save_static_ctrlr_info(tAMP_HCI_INFO* p_info, const UINT8* p, UINT16 len) {
  if (!p_info || !p || len < AMP_READ_LOCAL_INFO_LEN) {
    AMP_TRACE_ERROR("amp_save_static_ctrlr_info short or missing parameters (%d)", len);
    return FALSE;
  }
  if (p[0] != 0) {
    AMP_TRACE_ERROR("amp_save_static_ctrlr_info status:0x%02x", p[0]);
    return FALSE;
  }
  // Fields are little-endian and unaligned, so they are put together bytewise: 0x34 0x12 becomes
  // 0x1234. The casts in u32 keep the upper half unsigned before the shift.
  auto u16 = [&](int o) { return (UINT16)(p[o] | p[o + 1] << 8); };
  auto u32 = [&](int o) { return (UINT32)u16(o) | (UINT32)u16(o + 2) << 16; };
  p_info->amp_status = p[1];
  p_info->total_bw = u32(2);
  p_info->max_guaranteed_bw = u32(6);
  p_info->min_latency = u32(10);
  p_info->max_pdu_size = u32(14);
  p_info->ctrlr_type = p[18];
  p_info->pal_caps = u16(19);
  p_info->max_assoc_len = u16(21);
  p_info->max_flush_to = u32(23);
  p_info->be_flush_to = u32(27);
  // Only bit 0 is known here. Other bits are logged but stay in pal_caps, so 0x0003 gives a
  // warning and still succeeds.
  if (p_info->pal_caps & ~1u)
    AMP_TRACE_WARNING("amp_save_static_ctrlr_info unknown PAL capabilities 0x%04x",
                      p_info->pal_caps);
  return TRUE;
}

BOOLEAN amp_build_controller_list(UINT8* p_buf, UINT16* p_len, UINT16 max_len) {
  if (!p_buf || !p_len) return FALSE;
  // The BR/EDR controller: id 0, type 0, status 1 (radio available).
  p_buf[0] = 0;
  p_buf[1] = 0;
  p_buf[2] = 1;
  *p_len = 3;
  if (amp_cb.lcs_num == 0) return TRUE;
  // Only a warning: amp_cb.lc is the one controller stored, so a higher count still adds a single
  // entry.
  if (amp_cb.lcs_num > 1)
    AMP_TRACE_WARNING("amp_build_controller_list %d local controllers", amp_cb.lcs_num);
  if (max_len > 3) {
    // Same three-byte layout as the first entry: id, type, status. The complete list is 6 bytes
    // long.
    p_buf[3] = amp_cb.lc.lc_id;
    p_buf[4] = amp_cb.lc.hci_info.ctrlr_type;
    p_buf[5] = amp_cb.lc.hci_info.amp_status;
    *p_len += 3;
  }
  return TRUE;
}

// Used for traces. The numbers must stay in step with the cases of amp_manager_timeout, and an
// unknown type still gives a printable string.
const char* amp_get_btu_ttype_name(UINT16 type) {
  switch (type) {
    case 86:
      return "AMP Manager Protocol Remote Host Request Timeout";
    case 87:
      return "AMP Manager Protocol Remote Controller Timeout";
    case 88:
      return "AMP Manager Protocol Physical Link Timeout";
    case 89:
      return "Internal Remote Host Request Timeout";
    case 90:
      return "Internal Local Controller Timeout";
    case 91:
      return "Internal Remote Controller Timeout";
    case 92:
      return "Internal Timeout to Create/Accept/Discon Physical Link";
    case 93:
      return "Internal Timeout for Physical Link Inactivity (Long/Short/Discon...)";
    case 94:
      return "Internal Timeout for Logical Link operations (Discon, Phys Link Cr start/compl, Wait "
             "Secur...)";
    case 95:
      return "Internal Timeout for Logical Link operations in Move State (Discon, Move "
             "Completion...)";
    case 96:
      return "Internal Timeout to wait for disconnect of a leg redundant after Move";
    default:
      return "????_UNKNOWN_BTU_TTYPE";
  }
}

tAMP_LCCB* amp_find_lccb_by_amp_idx(UINT8 amp_idx) {
  return amp_cb.lc.in_use && amp_cb.lc.amp_idx == amp_idx ? &amp_cb.lc : nullptr;
}

UINT16 amp_get_lc_ind(const tAMP_LCCB* p_lc) {
  return p_lc == &amp_cb.lc ? 0 : AMP_INVALID_INDEX;
}

UINT16 amp_get_pl_ind(const tAMP_LCCB* p_lc, const tAMP_PLCB* p_pl) {
  return p_lc && p_pl == &p_lc->pl ? 0 : AMP_INVALID_INDEX;
}

// A subst of 0 matches whatever substate the link has, so a link whose substate is 0 cannot be
// asked for specifically.
tAMP_PLCB* amp_find_1st_plcb_in_the_state(UINT8 state, UINT8 subst, UINT8 amp_idx) {
  tAMP_LCCB* lc = amp_find_lccb_by_amp_idx(amp_idx);
  if (!lc || !lc->pl.in_use || lc->pl.state != state) return nullptr;
  return subst == 0 || lc->pl.subst == subst ? &lc->pl : nullptr;
}

tAMP_PLCB* amp_find_plcb_by_handle(UINT8 handle, UINT8 amp_idx) {
  return amp_cb.lc.amp_idx == amp_idx && amp_cb.lc.pl.handle == handle ? &amp_cb.lc.pl : nullptr;
}

tAMP_PLCB* amp_find_plcb_by_rh_msg_id(UINT16 i_rh, UINT8 msg_id) {
  const tAMP_PLCB& pl = amp_cb.lc.pl;
  // Message id 0 is refused because a new link block starts with both ids zeroed, and 0 would
  // match a link that has no request outstanding.
  if (!pl.in_use || i_rh >= AMP_MAX_RH || pl.i_rh != i_rh || msg_id == 0) return nullptr;
  return msg_id == pl.create_msg_id || msg_id == pl.disc_msg_id ? &amp_cb.lc.pl : nullptr;
}

tAMP_PLCB* amp_find_operational_phys_link_to_bd_addr(tAMP_LCCB* p_lc, const BD_ADDR bd_addr) {
  if (!p_lc || !p_lc->pl.in_use || p_lc->pl.state != AMP_PL_ST_OPERATING) return nullptr;
  return memcmp(p_lc->pl.bd_addr, bd_addr, BD_ADDR_LEN) == 0 ? &p_lc->pl : nullptr;
}

// ---- Remote hosts and their controllers ----

UINT16 amp_find_rhcb_free(void) {
  for (UINT16 i = 0; i < AMP_MAX_RH; i++)
    if (!amp_cb.rh[i].in_use) return i;
  return AMP_INVALID_INDEX;
}

// The range test comes first because the subtraction only means something inside the array. A free
// entry also gets an index, as in_use is not looked at.
UINT16 amp_get_rh_ind(const tAMP_RHCB* p_rh) {
  if (p_rh < amp_cb.rh || p_rh >= amp_cb.rh + AMP_MAX_RH) return AMP_INVALID_INDEX;
  return (UINT16)(p_rh - amp_cb.rh);
}

UINT16 amp_get_rc_ind(const tAMP_RHCB* p_rh, const tAMP_RCCB* p_rc) {
  if (!p_rh) return AMP_INVALID_INDEX;
  // Both bounds are needed: rcs_num limits the search to listed entries and AMP_MAX_RC_PER_RH to
  // the array.
  for (UINT16 i = 0; i < p_rh->rcs_num && i < AMP_MAX_RC_PER_RH; i++)
    if (&p_rh->rc[i] == p_rc) return i;
  return AMP_INVALID_INDEX;
}

// Only a host with a single controller entry is matched here.
UINT16 amp_find_rc_by_rh_rc_id(UINT16 i_rh, UINT8 rc_id) {
  if (i_rh >= AMP_MAX_RH) return AMP_INVALID_INDEX;
  const tAMP_RHCB& rh = amp_cb.rh[i_rh];
  return rh.rcs_num == 1 && rh.rc[0].in_use && rh.rc[0].rc_id == rc_id ? 0 : AMP_INVALID_INDEX;
}

// Same single-entry restriction as amp_find_rc_by_rh_rc_id: a host listing two controllers gives
// AMP_INVALID_INDEX even if one is in the wanted state.
UINT16 amp_find_rc_in_state(const tAMP_RHCB* p_rh, UINT8 state) {
  if (!p_rh) return AMP_INVALID_INDEX;
  return p_rh->rcs_num == 1 && p_rh->rc[0].in_use && p_rh->rc[0].state == state ? 0
                                                                                : AMP_INVALID_INDEX;
}

// Shared by the two wrappers below, with assoc choosing which stored id is compared. The first
// match wins.
static UINT16 amp_match_rc_msg_id(UINT16 i_rh, UINT8 msg_id, BOOLEAN assoc) {
  if (i_rh >= AMP_MAX_RH) return AMP_INVALID_INDEX;
  const tAMP_RHCB& rh = amp_cb.rh[i_rh];
  for (UINT16 i = 0; i < rh.rcs_num && i < AMP_MAX_RC_PER_RH; i++)
    if ((assoc ? rh.rc[i].assoc_msg_id : rh.rc[i].info_msg_id) == msg_id) return i;
  return AMP_INVALID_INDEX;
}

UINT16 amp_match_get_info_msg_id(UINT16 i_rh, UINT8 msg_id) {
  return amp_match_rc_msg_id(i_rh, msg_id, FALSE);
}

UINT16 amp_match_get_amp_assoc_msg_id(UINT16 i_rh, UINT8 msg_id) {
  return amp_match_rc_msg_id(i_rh, msg_id, TRUE);
}

// Compares addresses from the first byte on, and the larger one wins, so both ends reach opposite
// answers: 00:00:00:00:00:02 beats 00:00:00:00:00:01. An index out of range counts as a win.
BOOLEAN amp_win_race(UINT16 i_rh) {
  if (i_rh >= AMP_MAX_RH) return TRUE;
  BD_ADDR local;
  BTM_GetLocalDeviceAddr(local);
  return memcmp(local, amp_cb.rh[i_rh].bd_addr, BD_ADDR_LEN) > 0;
}

// Searches by controller id and returns an index, while amp_find_lccb_by_amp_idx takes the other
// number and returns the block.
UINT16 amp_find_lccb_by_lc_id(UINT8 lc_id) {
  return amp_cb.lc.in_use && amp_cb.lc.lc_id == lc_id ? 0 : AMP_INVALID_INDEX;
}

tAMP_PLCB* amp_find_plcb_by_lc_rh_rc(UINT16 i_pl, UINT16 i_lc, UINT16 i_rh, UINT16 i_rc) {
  if (i_pl != 0 || i_lc != 0 || i_rh >= AMP_MAX_RH || i_rc >= AMP_MAX_RC_PER_RH) return nullptr;
  const tAMP_PLCB& pl = amp_cb.lc.pl;
  return pl.in_use && pl.i_rh == i_rh && pl.i_rc == i_rc ? &amp_cb.lc.pl : nullptr;
}

tAMP_PLCB* amp_find_phys_link_to_rc(tAMP_LCCB* p_lc, const tAMP_RCCB* p_rc) {
  if (!p_lc || !p_rc || !p_lc->pl.in_use) return nullptr;
  tAMP_PLCB* pl = &p_lc->pl;
  // The link refers to its remote controller by index, so both are checked before the address of
  // the array entry is formed for the comparison.
  if (pl->i_rh >= AMP_MAX_RH || pl->i_rc >= AMP_MAX_RC_PER_RH) {
    AMP_TRACE_ERROR("amp_find_phys_link_to_rc i_rh:%d i_rc:%d out of range", pl->i_rh, pl->i_rc);
    return nullptr;
  }
  return &amp_cb.rh[pl->i_rh].rc[pl->i_rc] == p_rc ? pl : nullptr;
}

// Assoc elements: type (8-bit), length (16-bit little-endian), value; type
// 1 is the MAC address.
void amp_pl_note_peer_mac(tAMP_PLCB* p_pl, const UINT8* p, UINT16 len) {
  if (!p_pl || !p) return;
  // Each pass needs a whole 3-byte header. For 01 06 00 and six address bytes, len is 9, n is 6
  // and exactly 6 bytes remain, so the address is taken.
  for (UINT16 off = 0; off + 3 <= len;) {
    const UINT16 n = (UINT16)(p[off + 1] | p[off + 2] << 8);
    // An element claiming more than remains ends the search. This also keeps off from passing len,
    // so the 16-bit sum below cannot wrap.
    if (n > len - off - 3) return;
    if (p[off] == 1 && n == 6) {
      memcpy(p_pl->peer_mac, p + off + 3, 6);
      p_pl->peer_mac_valid = TRUE;
      return;
    }
    off = (UINT16)(off + 3 + n);
  }
}
