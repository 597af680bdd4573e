// Channel-manager front end: registration, criteria, connections,
// configuration, data and disconnection on behalf of the upper layers.
#include <string.h>

#include "amp_int.h"
#include "btm_api.h"
#include "hci_api.h"

// Takes the upper layers' channel requests, settles for each connection whether it may, should or
// must run on an AMP controller, and hands the work to L2CAP or to the channel state machine in
// amp_ll_sm_exec. All parts share amp_cb, which holds the registrations, the channel blocks, the
// remote hosts, the saved criteria and the single local controller. amp_init has to run first,
// since it wipes amp_cb and with it any earlier registration. A PSM must then be registered before
// AMP_ConnectReq accepts it. From there on the channel is configured, written to, moved and
// disconnected by its CID.
tAMP_CB amp_cb;
// A second copy of the level outside amp_cb, so that the wipe in amp_init does not lose it.
UINT8 amp_trace_level = BT_DEFAULT_TRACE_LEVEL;

// Stands in wherever a caller passes no UUID, so criteria saved without one are found again by a
// connection that gives none either.
const tAMP_UUID amp_default_uuid = {2, {0}};

// The setup AMP_ConnectRsp answers with when the caller gives none. It prefers enhanced
// retransmission, so the basic-mode rule there does not push the channel to BR/EDR.
static const tL2CAP_ERTM_SETUP amp_default_ertm = {
    L2CAP_FCR_ERTM_MODE,
    L2CAP_FCR_CHAN_OPT_BASIC | L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_STREAM,
    0xFF,
    0xFF,
    0xFF,
    0xFF};

// The lengths must agree first, so a 2-byte UUID never equals a 16-byte one that starts with the
// same bytes. The cap of 16 keeps memcmp inside uuid128 if len holds a larger number.
BOOLEAN amp_uuid_equal(const tAMP_UUID* a, const tAMP_UUID* b) {
  if (a->len != b->len) return FALSE;
  UINT16 n = a->len > 16 ? 16 : a->len;
  return memcmp(a->uu.uuid128, b->uu.uuid128, n) == 0;
}

// Folds criteria into values that callers can compare directly. Automatic switching with no AMP
// use becomes never, switching combined with AMP only loses the switching, and an unknown base
// value becomes AMP_USE_AMP_PREFERABLY.
tAMP_CRITERIA amp_normalise_criteria(tAMP_CRITERIA c) {
  if (c == AMP_AUTO_SWITCH_ALLOWED) return AMP_USE_AMP_NEVER;
  if (c == (AMP_AUTO_SWITCH_ALLOWED | AMP_USE_AMP_ONLY)) return AMP_USE_AMP_ONLY;
  // The switch flag is masked off so that it cannot push a valid base value over the limit.
  if ((c & ~AMP_AUTO_SWITCH_ALLOWED) > AMP_USE_AMP_ONLY) return AMP_USE_AMP_PREFERABLY;
  return c;
}

// Fetches the criteria left by AMP_SetNextConnCriteria and uses them up. The caller must go by
// *p_found, because a returned 0 could also be a stored value.
static tAMP_CRITERIA amp_take_map_criteria(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid,
                                           BOOLEAN* p_found) {
  tAMP_CRIT_MAP* p = amp_find_crit_map_entry_by_uuid(bd_addr, p_uuid);
  *p_found = p != nullptr;
  if (!p) return 0;
  tAMP_CRITERIA c = p->criteria;
  memset(p, 0, sizeof(*p));  // used once
  return c;
}

// BT_TRACE_LEVEL_QUERY changes nothing and returns the current level; any other value sets both
// copies together.
UINT8 AMP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) amp_cb.trace_level = amp_trace_level = new_level;
  return amp_cb.trace_level;
}

void amp_init(void) {
  UINT8 level = amp_trace_level;
  memset(&amp_cb, 0, sizeof(amp_cb));
  amp_cb.trace_level = level;
  amp_cb.local_a2mp_mtu = AMP_LOCAL_A2MP_MTU;
  amp_l2cap_if_init();
  // The local controller is pre-registered with a placeholder record (an
  // 802.11 controller, powered down) until it reports itself.
  UINT8 info[AMP_READ_LOCAL_INFO_LEN] = {};
  info[18] = 1;
  // While this flag is set, amp_no_local_ctrlrs reports no controller, so AMP-only requests are
  // refused and no controller pair is found.
  amp_cb.lc.placeholder = TRUE;
  AMP_Add_LC(0, info);
}

// Returns the PSM assigned by L2CAP, or 0 on failure. It may differ from the one passed in, and
// later calls must use the returned one, since the registration is stored under it. The connect
// indication is the one callback checked here that may be missing.
UINT16 AMP_Register(UINT16 psm, tAMP_APPL_CBACKS* p_cb_info, tAMP_CRITERIA criteria) {
  AMP_TRACE_API("AMP_Register() PSM: 0x%04x", psm);
  if (!p_cb_info || !p_cb_info->pAMP_ConfigInd_Cb || !p_cb_info->pAMP_ConfigCfm_Cb ||
      !p_cb_info->pAMP_DisconnectInd_Cb || !p_cb_info->pAMP_DataInd_Cb) {
    AMP_TRACE_ERROR("AMP    no cb registering PSM: 0x%04x", psm);
    return 0;
  }
  tL2CAP_APPL_CBACKS reg = amp_cb.l2c_cbacks;
  if (!p_cb_info->pAMP_ConnectInd_Cb) reg.pL2CA_ConnectInd_Cb = nullptr;
  UINT16 vpsm = L2CA_Register(psm, &reg);
  if (vpsm == 0) return 0;
  tAMP_RCB* p_rcb = amp_find_rcb_by_psm(vpsm);
  // The lookup may answer with the 0xFFFF catch-all entry, hence the second comparison: filling
  // that entry would overwrite another client's registration. An exact match is reused, so
  // registering again replaces the criteria and callbacks.
  if (!p_rcb || p_rcb->psm != vpsm) p_rcb = amp_allocate_rcb(vpsm);
  if (!p_rcb) {
    AMP_TRACE_ERROR("AMP    no RCB available, Real PSM: 0x%04x  Virtual PSM: 0x%04x", psm, vpsm);
    // Without this L2CAP would keep a PSM that has no registration here.
    L2CA_Deregister(vpsm);
    return 0;
  }
  p_rcb->criteria = criteria;
  p_rcb->cbacks = *p_cb_info;
  return vpsm;
}

void AMP_Deregister(UINT16 psm) {
  AMP_TRACE_API("AMP_Deregister() PSM: 0x%04x", psm);
  tAMP_RCB* p_rcb = amp_find_rcb_by_psm(psm);
  if (!p_rcb || p_rcb->psm != psm) {
    AMP_TRACE_WARNING("AMP - PSM: 0x%04x not found for deregistration", psm);
    // L2CAP may still know a PSM that has no entry here, so it is withdrawn there in any case.
    L2CA_Deregister(psm);
    return;
  }
  // The channels get their event while p_rcb still points to a filled entry; amp_deallocate_rcb
  // zeroes it afterwards.
  for (auto& ll : amp_cb.llcb) {
    if (ll.in_use && ll.p_rcb == p_rcb) amp_ll_sm_exec(&ll, AMP_LL_UL_PSM_DEREGISTER, nullptr);
  }
  L2CA_Deregister(psm);
  amp_deallocate_rcb(p_rcb);
}

// Returns the CID of the new channel, or 0 if the request is dropped. Only AMP_USE_AMP_ONLY
// channels wait for an AMP link. Under other criteria, whatever stands in the way of AMP means an
// immediate start on BR/EDR, from where the channel may be moved later.
UINT16 AMP_ConnectReq(UINT16 psm, const BD_ADDR bd_addr, tL2CAP_ERTM_SETUP* p_ertm_info,
                      const tAMP_UUID* p_uuid) {
  if (!bd_addr) {
    AMP_TRACE_ERROR("AMP    AMP_ConnectReq()  rcvd bd_addr == NULL");
    return 0;
  }
  if (!p_uuid) {
    AMP_TRACE_DEBUG("AMP    AMP_ConnectReq()  p_uuid == NULL, use default");
    p_uuid = &amp_default_uuid;
  }
  tAMP_RCB* p_rcb = amp_find_rcb_by_psm(psm);
  if (!p_rcb) {
    AMP_TRACE_ERROR("AMP    AMP_ConnectReq() no RCB for L2CA_conn_req, PSM: 0x%04x", psm);
    return 0;
  }
  BOOLEAN found;
  // This uses up the saved criteria even if the request is dropped further down.
  tAMP_CRITERIA crit = amp_take_map_criteria(bd_addr, p_uuid, &found);
  if (!found) crit = p_rcb->criteria;
  crit = amp_normalise_criteria(crit);
  // Basic mode overrides even AMP-only criteria. The test comes before the controller check, so
  // such a request goes out on BR/EDR instead of being dropped for want of a controller.
  if (p_ertm_info && p_ertm_info->preferred_mode == L2CAP_FCR_BASIC_MODE) {
    AMP_TRACE_DEBUG(
        "AMP    AMP_ConnectReq()  PSM: 0x%04x  uses Basic Mode. Set criteria to BR/EDR only", psm);
    crit = AMP_USE_AMP_NEVER;
  }
  if (crit == AMP_USE_AMP_ONLY && amp_no_local_ctrlrs()) {
    AMP_TRACE_WARNING(
        "AMP    AMP_ConnectReq()  No local AMP controllers. Connection uses AMP only. Drop the "
        "connection.");
    return 0;
  }
  if (crit == AMP_USE_AMP_NEVER)
    return amp_start_l2cap_no_amp_connect(p_rcb, psm, bd_addr, p_ertm_info, crit, p_uuid);

  tAMP_RHCB* p_rh = amp_find_p_rh_by_bd_addr(bd_addr);
  // Until discovery is complete the peer's controllers are not known and no pair can be chosen.
  if (!p_rh || p_rh->a2mp_state != AMP_RH_DISCOVERED) {
    // The fixed channel is opened just for an unknown host, because amp_add_rh creates its entries
    // with discovery already marked as sent.
    if (crit == AMP_USE_AMP_ONLY) {
      // Wait for the peer's AMP manager: its A2MP channel, then discovery.
      if (p_rh || L2CA_ConnectFixedChnl(L2CAP_AMP_CID, bd_addr))
        return amp_set_conn_descr_in_llcb(AMP_WAIT_REMOTE_HOST_PAGING, psm, crit, bd_addr,
                                          p_ertm_info, p_uuid);
      AMP_TRACE_WARNING(
          "AMP    AMP_ConnectReq()  failed to create signaling. Connection uses AMP only. Drop "
          "it.");
      return 0;
    }
    if (!p_rh)
      AMP_TRACE_DEBUG(
          "AMP    AMP_ConnectReq()  Rem Host unknown. Criteria:0x%08x. Start via BR/EDR.", crit);
    return amp_start_l2cap_no_amp_connect(p_rcb, psm, bd_addr, p_ertm_info, crit, p_uuid);
  }
  // Only the local copy loses the switch flag; the registered criteria keep it for other
  // connections.
  if (p_rh->as_done) crit &= ~AMP_AUTO_SWITCH_ALLOWED;
  UINT8 i_lc = 0, i_rc = 0;
  if (!amp_find_best_amp_ctrlr_pair(p_rh, FALSE, &i_lc, &i_rc)) {
    if (crit == AMP_USE_AMP_ONLY) {
      AMP_TRACE_WARNING(
          "AMP    AMP_ConnectReq()  No AMP ctrlr pair to use. Connection uses AMP only. Drop it.");
      return 0;
    }
    return amp_start_l2cap_no_amp_connect(p_rcb, psm, bd_addr, p_ertm_info, crit, p_uuid);
  }
  tAMP_LCCB* lc = &amp_cb.lc;
  tAMP_RCCB* rc = &p_rh->rc[i_rc];
  const UINT16 i_rh = amp_get_rh_ind(p_rh);
  if (lc->hci_info.amp_status == 0) {
    if ((crit == AMP_USE_AMP_ONLY || crit == 5) && !lc->radio_on) amp_power_ctrl_func(lc, TRUE);
    if (crit == AMP_USE_AMP_ONLY)
      return amp_set_conn_and_topol_descr_in_llcb(AMP_WAIT_LOCAL_CTRLR, psm, p_ertm_info, crit,
                                                  bd_addr, lc, p_rh, rc, p_uuid);
    return amp_start_l2cap_no_amp_connect(p_rcb, psm, bd_addr, p_ertm_info, crit, p_uuid);
  }
  tAMP_PLCB* pl = amp_find_phys_link_to_rc(lc, rc);
  // An operating physical link to the same controller is shared by the new channel.
  if (pl && pl->state == AMP_PL_ST_OPERATING)
    return amp_start_l2cap_connect(pl, lc, psm, bd_addr, p_ertm_info, crit, p_uuid);
  // A link that is going down cannot be joined. An AMP-only channel waits until it is gone.
  if (pl && pl->state == AMP_PL_ST_DISCONNECTING) {
    if (crit != AMP_USE_AMP_ONLY)
      return amp_start_l2cap_no_amp_connect(p_rcb, psm, bd_addr, p_ertm_info, crit, p_uuid);
    if (pl->subst == 22) return 0;  // its creation failed
    return amp_set_conn_and_topol_descr_in_llcb(AMP_WAIT_PHYSICAL_LINK_DISCONNECT, psm, p_ertm_info,
                                                crit, bd_addr, lc, p_rh, rc, p_uuid);
  }
  // A link being set up from either side is awaited, so no second one is started to the same
  // controller.
  if (pl && (pl->state == AMP_PL_ST_CREATING || pl->state == AMP_PL_ST_ACCEPTING)) {
    if (crit != AMP_USE_AMP_ONLY)
      return amp_start_l2cap_no_amp_connect(p_rcb, psm, bd_addr, p_ertm_info, crit, p_uuid);
    return amp_set_conn_and_topol_descr_in_llcb(AMP_WAIT_PHYSICAL_LINK_CREATION, psm, p_ertm_info,
                                                crit, bd_addr, lc, p_rh, rc, p_uuid);
  }
  if (crit != AMP_USE_AMP_ONLY)
    return amp_start_l2cap_no_amp_connect(p_rcb, psm, bd_addr, p_ertm_info, crit, p_uuid);
  // No physical link is in one of the states handled above. The channel is parked first, because
  // the event that asks for the peer's information or assoc needs a channel block to work on.
  UINT16 cid = amp_set_conn_descr_in_llcb(AMP_WAIT_REMOTE_HOST_PAGING, psm, crit, bd_addr,
                                          p_ertm_info, p_uuid);
  tAMP_LLCB* p = cid ? amp_find_llcb_by_cid(cid) : nullptr;
  if (!p) {
    AMP_TRACE_WARNING("AMP    AMP_ConnectReq()  Can't allocate CID. Drop connection request.");
    return 0;
  }
  // The topology lives in this stack frame, so it can be read only during the call.
  tAMP_TOPOL t = {i_lc, i_rh, i_rc};
  amp_ll_sm_exec(p, AMP_LL_UL_SEND_AMP_INFO_ASSOC_REQ, &t);
  return cid;
}

// Answers an incoming connection. Criteria and UUID go into the block before L2CAP is called, so
// whatever the response sets off already finds them there.
BOOLEAN AMP_ConnectRsp(const BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                       tL2CAP_ERTM_SETUP* p_ertm_info, const tAMP_UUID* p_uuid) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no LLCB for AMP_ConnectRsp, CID: %d", lcid);
    return FALSE;
  }
  tL2CAP_ERTM_SETUP ertm = p_ertm_info ? *p_ertm_info : amp_default_ertm;
  if (!p_uuid) p_uuid = &amp_default_uuid;
  BOOLEAN found;
  tAMP_CRITERIA crit = amp_take_map_criteria(bd_addr, p_uuid, &found);
  // p_rcb is null when amp_allocate_llcb found no registration for the PSM; AMP is then merely
  // preferred.
  if (!found) crit = p_llcb->p_rcb ? p_llcb->p_rcb->criteria : AMP_USE_AMP_PREFERABLY;
  crit = amp_normalise_criteria(crit);
  if (ertm.preferred_mode == L2CAP_FCR_BASIC_MODE) {
    AMP_TRACE_DEBUG("AMP_ConnectRsp()  CID: 0x%04x  uses Basic Mode. Set criteria to BR/EDR only",
                    lcid);
    crit = AMP_USE_AMP_NEVER;
  }
  p_llcb->criteria = crit;
  p_llcb->uuid = *p_uuid;
  BOOLEAN ok = L2CA_ErtmConnectRsp(const_cast<UINT8*>(bd_addr), id, lcid, result, status, &ertm);
  // A refused channel has no future on this side.
  if (result != L2CAP_CONN_OK && result != L2CAP_CONN_PENDING) {
    // Looked up afresh, because the block may have been released while the response was handled.
    p_llcb = amp_find_llcb_by_cid(lcid);
    if (p_llcb) amp_deallocate_llcb(p_llcb->cid);
  }
  return ok;
}

// Common path of configuration request and response. A mode unsuited to AMP on a channel with a
// physical link is only traced; the event still goes to the state machine, and its answer decides
// the result.
static BOOLEAN amp_config_common(UINT16 cid, tL2CAP_CONFIG_PARAMS* p_cfg, UINT8 event,
                                 const char* name) {
  if (!p_cfg) {
    AMP_TRACE_ERROR("AMP    %s() rcvd p_cfg == NULL", name);
    return FALSE;
  }
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(cid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - %s no LLCB for CID: 0x%04x", name, cid);
    return FALSE;
  }
  if (p_llcb->p_pl && (!p_cfg->fcr_present || (p_cfg->fcr.mode != L2CAP_FCR_ERTM_MODE &&
                                               p_cfg->fcr.mode != L2CAP_FCR_STREAM_MODE)))
    AMP_TRACE_WARNING(
        "%s() CID 0x%04x mode is neither enhanced nor streaming. Is not supposed to use AMP", name,
        cid);
  // The mode the upper layer configures decides whether the channel may
  // move (a basic-mode channel stays on BR/EDR).
  if (event == AMP_LL_UL_CONF_REQ) {
    // AMP_ChangeConnCriteria reads both fields later. A configuration without the option counts as
    // basic mode and pins the channel to AMP_USE_AMP_NEVER.
    p_llcb->fcr_present = p_cfg->fcr_present;
    p_llcb->fcr_mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  }
  return amp_ll_sm_exec(p_llcb, event, p_cfg) == AMP_LL_HANDLED;
}

BOOLEAN AMP_ConfigReq(UINT16 cid, tL2CAP_CONFIG_PARAMS* p_cfg) {
  return amp_config_common(cid, p_cfg, AMP_LL_UL_CONF_REQ, "AMP_ConfigReq");
}

BOOLEAN AMP_ConfigRsp(UINT16 cid, tL2CAP_CONFIG_PARAMS* p_cfg) {
  return amp_config_common(cid, p_cfg, AMP_LL_UL_CONF_RESP, "AMP_ConfigRsp");
}

BOOLEAN AMP_DisconnectReq(UINT16 cid) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(cid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - AMP_DisconnectReq no LLCB for CID: 0x%04x", cid);
    return FALSE;
  }
  return amp_ll_sm_exec(p_llcb, AMP_LL_UL_DISC_REQ, nullptr) == AMP_LL_HANDLED;
}

// Reports TRUE in either case. Without a channel block the response goes straight to L2CAP, so the
// peer's disconnection is still answered.
BOOLEAN AMP_DisconnectRsp(UINT16 cid) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(cid);
  if (!p_llcb) {
    L2CA_DisconnectRsp(cid);
    return TRUE;
  }
  // Set before the event, so that the state machine can see it while handling the event.
  p_llcb->disc_rsp_pending = 1;
  amp_ll_sm_exec(p_llcb, AMP_LL_UL_DISC_RESP, nullptr);
  return TRUE;
}

// The caller gives up a non-null buffer whatever the result: with no channel block it is freed
// here, otherwise it goes to the state machine with the event.
UINT8 AMP_DataWrite(UINT16 cid, BT_HDR* p_data) {
  if (!p_data) {
    AMP_TRACE_ERROR("AMP_DataWrite()  rcvd p_data == NULL");
    return L2CAP_DW_FAILED;
  }
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(cid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP_DataWrite()  can't find log link for CID 0x%04x", cid);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  switch (amp_ll_sm_exec(p_llcb, AMP_LL_UL_DATA_REQ, p_data)) {
    case AMP_LL_DATA_SENT:
      return L2CAP_DW_SUCCESS;
    case AMP_LL_DATA_CONGESTED:
      return L2CAP_DW_CONGESTED;
    // Only the two data results count as accepted; any other answer is reported as a failure.
    default:
      return L2CAP_DW_FAILED;
  }
}

// Sends a channel to the other radio: one on BR/EDR heads for the best AMP pair, an operational
// one goes back to BR/EDR. Returns 0 for a failure, 1 for a move that was started or is already
// running, and 2 if the channel is already on the chosen remote controller.
UINT8 amp_chan_move_req(UINT16 lcid) {
  if (lcid < AMP_FIRST_CID || lcid > AMP_LAST_CID) {
    AMP_TRACE_WARNING("AMP   CID 0x%04x is invalid - move fails", lcid);
    return 0;
  }
  tAMP_LLCB* p_llcb = &amp_cb.llcb[lcid - AMP_FIRST_CID];
  if (!p_llcb->in_use) {
    AMP_TRACE_WARNING("AMP   CID 0x%04x is not in use - move fails", lcid);
    return 0;
  }
  if (p_llcb->state == LOG_LINK_MOVING) {
    AMP_TRACE_DEBUG("AMP   CID 0x%04x is already in a move from 0x%02x/0x%02x", lcid,
                    p_llcb->loc_ctrl_id, p_llcb->rem_ctrl_id);
    return 1;
  }
  if (p_llcb->state == BR_EDR || p_llcb->state == LOG_LINK_OPERATIONAL) {
    UINT8 loc, rem;
    if (!amp_find_pair_to_move_to(lcid, &loc, &rem)) {
      AMP_TRACE_DEBUG("AMP    no controller to move to for CID 0x%04x, criteria 0x%08x", lcid,
                      p_llcb->criteria);
      return 0;
    }
    if (rem == p_llcb->rem_ctrl_id) {
      AMP_TRACE_DEBUG(
          "AMP - Can't move CID 0x%04x from loc/rem Ctrl IDs: 0x%02x/0x%02x, to 0x%02x/0x%02x",
          lcid, p_llcb->loc_ctrl_id, p_llcb->rem_ctrl_id, loc, rem);
      return 2;
    }
    // The local ID comes first, then the remote one. For a return to BR/EDR both are 0.
    UINT8 pair[2] = {loc, rem};
    return amp_ll_sm_exec(p_llcb, AMP_LL_UL_MOVE_REQ, pair) == AMP_LL_HANDLED ? 1 : 0;
  }
  AMP_TRACE_WARNING("AMP   CID 0x%04x is in wrong state 0x%02x - move fails", lcid, p_llcb->state);
  return 0;
}

// The new criteria are stored before the move, because amp_find_pair_to_move_to judges by them.
// They stay in place even if the move fails.
UINT8 AMP_MoveReq(UINT16 cid, tAMP_CRITERIA new_criteria) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(cid);
  if (p_llcb && new_criteria != AMP_KEEP_CRITERIA) p_llcb->criteria = new_criteria;
  return amp_chan_move_req(cid);
}

void AMP_MoveRsp(UINT16 cid, UINT16 result) {
  amp_chan_move_resp_conf(cid, result, TRUE);
}

void AMP_MoveCfm(UINT16 cid, UINT16 result) {
  amp_chan_move_resp_conf(cid, result, FALSE);
}

// Saves criteria for the next connection with this peer and UUID, whichever side opens it;
// AMP_ConnectReq or AMP_ConnectRsp takes them out again. They are stored as given and normalised
// on use.
BOOLEAN AMP_SetNextConnCriteria(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid,
                                tAMP_CRITERIA criteria) {
  if (!bd_addr) return FALSE;
  if (!p_uuid) p_uuid = &amp_default_uuid;
  // Each pass wipes one match, in_use included, so the loop ends and at most one entry per peer
  // and UUID remains. A replaced entry leaves its slot free, so only a new peer and UUID can meet
  // a full table.
  for (tAMP_CRIT_MAP* p; (p = amp_find_crit_map_entry_by_uuid(bd_addr, p_uuid)) != nullptr;)
    memset(p, 0, sizeof(*p));
  for (auto& e : amp_cb.crit_map) {
    if (e.in_use) continue;
    e.in_use = TRUE;
    memcpy(e.bd_addr, bd_addr, BD_ADDR_LEN);
    e.uuid = *p_uuid;
    e.criteria = criteria;
    return TRUE;
  }
  // The six bytes print as one run, for example 11:22:33:44:55:66 as 112233445566.
  AMP_TRACE_WARNING("AMP    AMP_SetNextConnCriteria()  Can't save uuid/criteria for BDA: %08x%04x",
                    (bd_addr[0] << 24) | (bd_addr[1] << 16) | (bd_addr[2] << 8) | bd_addr[3],
                    (bd_addr[4] << 8) | bd_addr[5]);
  return FALSE;
}

// Takes down a channel whose new criteria do not fit the radio it is on. The upper layer is told
// before L2CAP is asked to disconnect.
static void amp_disconnect_amp_only(tAMP_LLCB* p_llcb) {
  // Kept aside, because the callback or L2CAP may release the block. The second lookup below has
  // the same reason.
  UINT16 cid = p_llcb->cid;
  AMP_TRACE_DEBUG("AMP    CID 0x%04x requests AMP only and has to be disconnected", cid);
  if (p_llcb->p_rcb && p_llcb->p_rcb->cbacks.pAMP_DisconnectInd_Cb)
    p_llcb->p_rcb->cbacks.pAMP_DisconnectInd_Cb(cid, FALSE);
  L2CA_DisconnectReq(cid);
  p_llcb = amp_find_llcb_by_cid(cid);
  if (p_llcb) amp_deallocate_llcb(p_llcb->cid);
}

// Works on every channel in use with this peer and UUID. TRUE means that at least one matched,
// even if its criteria stayed the same.
BOOLEAN AMP_ChangeConnCriteria(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid,
                               tAMP_CRITERIA new_criteria) {
  if (!bd_addr) return FALSE;
  if (!p_uuid) p_uuid = &amp_default_uuid;
  BOOLEAN matched = FALSE;
  for (auto& ll : amp_cb.llcb) {
    if (!ll.in_use || memcmp(ll.bd_addr, bd_addr, BD_ADDR_LEN) != 0 ||
        !amp_uuid_equal(&ll.uuid, p_uuid))
      continue;
    matched = TRUE;
    tAMP_CRITERIA c = new_criteria;
    if (c == AMP_AUTO_SWITCH_ALLOWED) c = AMP_USE_AMP_NEVER;
    if (c == (AMP_AUTO_SWITCH_ALLOWED | AMP_USE_AMP_ONLY)) c = AMP_USE_AMP_ONLY;
    // Only established or moving channels are held to the basic-mode rule; one still in
    // configuration may not have its mode yet.
    if ((ll.state == BR_EDR || ll.state == LOG_LINK_OPERATIONAL || ll.state == LOG_LINK_MOVING) &&
        (!ll.fcr_present || ll.fcr_mode == L2CAP_FCR_BASIC_MODE)) {
      if (c != AMP_USE_AMP_NEVER)
        AMP_TRACE_DEBUG(
            "AMP    CID: 0x%04x has Basic FCR mode, must use criteria AMP_USE_AMP_NEVER", ll.cid);
      c = AMP_USE_AMP_NEVER;
    }
    AMP_TRACE_DEBUG("AMP    CID: 0x%04x had OLD criteria 0x%08x has NEW criteria 0x%08x", ll.cid,
                    ll.criteria, c);
    if (c == ll.criteria) continue;
    // Must be worked out before ll.criteria is overwritten.
    const BOOLEAN became_auto_sw =
        (c & AMP_AUTO_SWITCH_ALLOWED) && !(ll.criteria & AMP_AUTO_SWITCH_ALLOWED);
    ll.criteria = c;
    switch (ll.state) {
      case AMP_LOG_LINK_WAITING:
        // AMP_ConnectReq parks channels only under AMP_USE_AMP_ONLY, so a different value lets
        // this one go ahead on BR/EDR.
        amp_use_br_edr_for_one(&ll);
        break;
      case AMP_AMP_CONFIG:
        // amp_chan_move_req refuses a channel still in configuration, so one on the wrong radio is
        // disconnected instead. AMP_BR_EDR_CONFIG below is the mirror case.
        if (c == AMP_USE_AMP_NEVER) amp_disconnect_amp_only(&ll);
        break;
      case LOG_LINK_OPERATIONAL:
        if (c == AMP_USE_AMP_NEVER) amp_chan_move_req(ll.cid);
        // Its controller's count starts now, so that an idle channel moves back.
        if (became_auto_sw) amp_incr_amp_ctrl_auto_sw_cnt(&ll, 0);
        break;
      case BR_EDR:
        if (c == AMP_USE_AMP_ONLY)
          amp_disconnect_amp_only(&ll);
        else
          amp_ll_sm_exec(&ll, AMP_LL_UL_TRY_TO_MOVE_TO_AMP, nullptr);
        break;
      case AMP_BR_EDR_CONFIG:
        if (c == AMP_USE_AMP_ONLY) amp_disconnect_amp_only(&ll);
        break;
      case LOG_LINK_MOVING: {
        // Outside these substates the move is left to run on, whatever the new criteria say.
        if (ll.subst < AMP_MOVE_STATE_GET_INFO || ll.subst > AMP_MOVE_STATE_CREATE_PHY) break;
        // The preparation goes on only while the new criteria still allow a new link.
        const tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(ll.bd_addr);
        const tAMP_CRITERIA m = rh && rh->as_done ? c & ~AMP_AUTO_SWITCH_ALLOWED : c;
        // The index tests keep 255, which marks no chosen controller, from being used as an array
        // index.
        const BOOLEAN rc_off = ll.i_rh < AMP_MAX_RH && ll.i_rc < AMP_MAX_RC_PER_RH &&
                               amp_cb.rh[ll.i_rh].rc[ll.i_rc].amp_status == 0;
        if (m < 3 || (m == 4 && rc_off)) {
          // The timer goes first, so that it cannot expire for a move that has been given up.
          btu_stop_timer(&ll.ll_timer);
          ll.state = BR_EDR;
          ll.i_rh = ll.i_rc = 255;
          amp_deallocate_move_data(ll.cid);
          ll.subst = AMP_MOVE_STATE_NONE;
        }
        break;
      }
      default:
        break;
    }
  }
  return matched;
}

// The first matching channel decides. Without a physical link, or without a match, the answer is
// BR/EDR.
tAMP_CTRLR_ID AMP_GetCtrlrUsedForConn(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid) {
  if (!bd_addr) return AMP_CTRLR_ID_BR_EDR;
  if (!p_uuid) p_uuid = &amp_default_uuid;
  for (auto& ll : amp_cb.llcb) {
    if (ll.in_use && memcmp(ll.bd_addr, bd_addr, BD_ADDR_LEN) == 0 &&
        amp_uuid_equal(&ll.uuid, p_uuid))
      return ll.p_pl ? ll.loc_ctrl_id : AMP_CTRLR_ID_BR_EDR;
  }
  return AMP_CTRLR_ID_BR_EDR;
}

UINT16 AMP_GetMaxPacketSize(const BD_ADDR bd_addr, UINT16 lcid) {
  if (!bd_addr) {
    AMP_TRACE_ERROR("AMP    AMP_GetMaxPacketSize()  rcvd bd_addr == NULL");
    return 0;
  }
  // Most channels never had a channel block (those that do not go through
  // this front end): they run on BR/EDR, which is no fault.
  tAMP_LLCB* p_llcb = amp_llcb_of_cid(lcid);
  if (p_llcb && p_llcb->p_pl) {
    // A CID that belongs to another peer gives 0 instead of the BR/EDR size.
    if (memcmp(p_llcb->bd_addr, bd_addr, BD_ADDR_LEN) != 0) return 0;
    return (UINT16)amp_cb.lc.hci_info.max_pdu_size;
  }
  return btm_get_max_packet_size(bd_addr);
}

void AMP_SetAsThreshold(UINT32 br_edr_threshold, UINT32 amp_threshold) {
  amp_cb.threshold_on_br_edr = br_edr_threshold;
  amp_cb.threshold_on_amp = amp_threshold;
}

// There is room for one listener. A taken slot returns 3, tested before the arguments, and a
// missing callback or empty mask returns 5. Unregistering ignores the other arguments and clears
// the slot.
UINT8 AMP_RegisterForStatusNotif(tAMP_STATUS_CBACK* p_cback, BOOLEAN reg, UINT32 event_mask) {
  if (!reg) {
    amp_cb.p_status_cback = nullptr;
    amp_cb.status_mask = 0;
    return 0;
  }
  if (amp_cb.p_status_cback) return 3;
  if (!p_cback || event_mask == 0) return 5;
  amp_cb.p_status_cback = p_cback;
  amp_cb.status_mask = event_mask;
  return 0;
}

UINT8 AMP_AddAMPCtrlr(UINT8 ctrl_index) {
  AMP_TRACE_API("AMP_AddAMPCtrlr() index %d", ctrl_index);
  return btm_amp_dev_enable(ctrl_index, TRUE);
}

UINT8 AMP_RemoveAMPCtrlr(UINT8 ctrl_index) {
  AMP_TRACE_API("AMP_RemoveAMPCtrlr() index %d", ctrl_index);
  return btm_amp_dev_enable(ctrl_index, FALSE);
}

// Channels on an AMP, or moving, go first: if the peer has one, only disconnections are requested
// and the ACL is not removed by this call. Without one the ACL is removed at once; channels in
// state BR_EDR do not hold it up.
void amp_request_acl_disconn(const BD_ADDR bd_addr) {
  if (!amp_find_p_rh_by_bd_addr(bd_addr)) {
    AMP_TRACE_WARNING("AMP  Remote host  BDA: %08x%04x  BDA is unknown, ignore it.",
                      (bd_addr[0] << 24) | (bd_addr[1] << 16) | (bd_addr[2] << 8) | bd_addr[3],
                      (bd_addr[4] << 8) | bd_addr[5]);
    return;
  }
  BOOLEAN any = FALSE;
  for (auto& ll : amp_cb.llcb) {
    if (!ll.in_use || memcmp(ll.bd_addr, bd_addr, BD_ADDR_LEN) != 0) continue;
    if (ll.state == AMP_AMP_CONFIG || ll.state == LOG_LINK_OPERATIONAL ||
        ll.state == LOG_LINK_DISCONNECTING || ll.state == LOG_LINK_MOVING) {
      L2CA_DisconnectReq(ll.cid);
      any = TRUE;
    }
  }
  if (!any) btm_remove_acl(bd_addr);
}
