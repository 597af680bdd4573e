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
  if (p->in_use) amp_deallocate_llcb(p);
  memset(p, 0, sizeof(*p));
  p->in_use = TRUE;
  p->cid = cid;
  p->i_rh = p->i_rc = 255;
  p->uuid = amp_default_uuid;
  amp_ll_sm_exec(p, AMP_LL_UL_INIT_LL_ENTRY, nullptr);
  p->psm = psm;
  p->p_rcb = amp_find_rcb_by_psm(psm);
  return p;
}

void amp_deallocate_move_data(tAMP_LLCB* p_llcb) {
  p_llcb->i_rh = p_llcb->i_rc = 255;
}

void amp_deallocate_llcb(tAMP_LLCB* p_llcb) {
  amp_deallocate_move_data(p_llcb);
  memset(p_llcb, 0, sizeof(*p_llcb));
}

void amp_go_to_full_disconn(tAMP_LLCB* p_llcb) {
  p_llcb->disc_confirmed = TRUE;
  amp_deallocate_llcb(p_llcb);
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

BOOLEAN amp_find_best_amp_ctrlr_pair(tAMP_RHCB* p_rh, BOOLEAN, UINT8*, UINT8*) {
  if (amp_no_local_ctrlrs() || !p_rh) return FALSE;
  for (auto& rc : p_rh->rc) {
    if (rc.in_use) return TRUE;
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

UINT16 amp_start_l2cap_no_amp_connect(tAMP_RCB* p_rcb, UINT16 psm, const BD_ADDR bd_addr,
                                      tL2CAP_ERTM_SETUP* p_ertm, tAMP_CRITERIA criteria,
                                      const tAMP_UUID* p_uuid) {
  if (criteria == AMP_USE_AMP_ONLY) return 0;
  tL2CAP_ERTM_SETUP def = {L2CAP_FCR_ERTM_MODE, 0x19, 0xFF, 0xFF, 0xFF, 0xFF};
  UINT16 cid = L2CA_ErtmConnectReq(psm, const_cast<UINT8*>(bd_addr), p_ertm ? p_ertm : &def);
  if (cid == 0) return 0;
  tAMP_LLCB* p = amp_allocate_llcb(cid, psm);
  if (!p) return 0;
  p->p_rcb = p_rcb;
  memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
  p->criteria = criteria;
  p->uuid = *p_uuid;
  amp_ll_sm_exec(p, AMP_LL_UL_BR_EDR_FROM_NONE, nullptr);
  return cid;
}

void amp_use_br_edr_for_one(tAMP_LLCB* p_llcb) {
  amp_ll_sm_exec(p_llcb, AMP_LL_UL_USE_BR_EDR, nullptr);
}

void amp_use_br_edr_for_all_on_rh(UINT16 i_rh) {
  if (i_rh >= AMP_MAX_RH) return;
  for (auto& ll : amp_cb.llcb) {
    if (ll.in_use && ll.state == AMP_LOG_LINK_WAITING &&
        memcmp(ll.bd_addr, amp_cb.rh[i_rh].bd_addr, BD_ADDR_LEN) == 0)
      amp_use_br_edr_for_one(&ll);
  }
}

void amp_amp_mgr_is_absent_on_rh(UINT16 i_rh) {
  if (i_rh >= AMP_MAX_RH) return;
  for (auto& ll : amp_cb.llcb) {
    if (ll.in_use && ll.state == AMP_LOG_LINK_WAITING &&
        memcmp(ll.bd_addr, amp_cb.rh[i_rh].bd_addr, BD_ADDR_LEN) == 0)
      amp_ll_sm_exec(&ll, AMP_LL_UL_FROM_WAIT_ON_AMP_MGR_ABSENT, nullptr);
  }
}

// Nothing in this program provides the power-control callback.
void amp_incr_br_edr_auto_sw_cnt(tAMP_LLCB*, UINT32) {}

// ---- Logical-link state machine (BR/EDR only) ----

UINT8 amp_ll_sm_exec(tAMP_LLCB* p_llcb, UINT8 event, void* p_data) {
  if (!p_llcb) return AMP_LL_NO_BLOCK;
  if (!p_llcb->in_use) return AMP_LL_NOT_IN_USE;
  const UINT16 cid = p_llcb->cid;
  tAMP_APPL_CBACKS* cb = p_llcb->p_rcb ? &p_llcb->p_rcb->cbacks : nullptr;
  switch (event) {
    case AMP_LL_UL_INIT_LL_ENTRY:
      p_llcb->state = AMP_LLCB_NONE;
      return AMP_LL_HANDLED;
    case AMP_LL_UL_BR_EDR_FROM_NONE:
    case AMP_LL_UL_USE_BR_EDR:
    case AMP_LL_UL_FROM_WAIT_ON_AMP_MGR_ABSENT:
      p_llcb->state = AMP_BR_EDR_CONFIG;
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
        amp_deallocate_llcb(p_llcb);
      return AMP_LL_HANDLED;
    case AMP_LL_UL_DISC_RESP:
      L2CA_DisconnectRsp(cid);
      amp_deallocate_llcb(p_llcb);
      return AMP_LL_HANDLED;
    case AMP_LL_PEER_DISC_CFM:
      amp_deallocate_llcb(p_llcb);
      if (cb && cb->pAMP_DisconnectCfm_Cb) cb->pAMP_DisconnectCfm_Cb(cid, 0);
      return AMP_LL_HANDLED;
    case AMP_LL_UL_DATA_REQ: {
      auto* p_buf = static_cast<BT_HDR*>(p_data);
      UINT16 len = p_buf->len;
      UINT8 r = L2CA_DataWrite(cid, p_buf);
      if (r == L2CAP_DW_FAILED) return AMP_LL_FAILED;
      amp_incr_br_edr_auto_sw_cnt(p_llcb, len);
      return r == L2CAP_DW_CONGESTED ? AMP_LL_DATA_CONGESTED : AMP_LL_DATA_SENT;
    }
    case AMP_LL_PEER_DATA_IND: {
      auto* p_buf = static_cast<BT_HDR*>(p_data);
      amp_incr_br_edr_auto_sw_cnt(p_llcb, p_buf->len);
      if (cb)
        cb->pAMP_DataInd_Cb(cid, p_buf);
      else
        GKI_freebuf(p_buf);
      return AMP_LL_HANDLED;
    }
    case AMP_LL_UL_PSM_DEREGISTER:
      amp_deallocate_llcb(p_llcb);
      return AMP_LL_HANDLED;
    case AMP_LL_PEER_MOVE_REQ:
      // Only BR/EDR is available: refuse (result 2, controller id not supported).
      L2CA_AmpMoveChanRsp(cid, 2);
      return AMP_LL_HANDLED;
    default:
      return AMP_LL_FAILED;  // moves and high-speed creation need a controller
  }
}
