// Adaptation layer: AVDTP transport channels (signalling, media, reporting)
// mapped onto L2CAP channels of PSM 0x19.
#include <string.h>

#include "avdt_int.h"
#include "btm_api.h"
#include "trace_gates.h"

void avdt_ad_init(void) {
  memset(&avdt_cb.ad, 0, sizeof(avdt_cb.ad));
  for (auto& t : avdt_cb.ad.tc_tbl) t.peer_mtu = L2CAP_DEFAULT_MTU;
  memset(avdt_cb.ad.lcid_tbl, AVDT_NUM_TC_TBL, sizeof(avdt_cb.ad.lcid_tbl));
}

UINT8 avdt_ad_type_to_tcid(UINT8 type, tAVDT_SCB* p_scb) {
  if (type == AVDT_CHAN_SIG) return 0;
  return (UINT8)(type + 2 * avdt_scb_to_hdl(p_scb) - 2);
}

static UINT8 TcidType(UINT8 tcid) {
  if (tcid == 0) return AVDT_CHAN_SIG;
  return (tcid & 1) ? AVDT_CHAN_MEDIA : AVDT_CHAN_REPORT;
}

tAVDT_TC_TBL* avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB* p_ccb, UINT8 state) {
  for (auto& t : avdt_cb.ad.tc_tbl) {
    if (t.state != state) continue;
    if (type == AVDT_CHAN_SIG) {
      if (t.tcid == 0 && (!p_ccb || t.ccb_idx == avdt_ccb_to_idx(p_ccb))) return &t;
    } else if (t.tcid != 0 && p_ccb && t.ccb_idx == avdt_ccb_to_idx(p_ccb)) {
      return &t;
    }
  }
  return nullptr;
}

tAVDT_TC_TBL* avdt_ad_tc_tbl_by_lcid(UINT16 lcid) {
  if (lcid < L2CAP_BASE_APPL_CID || lcid >= L2CAP_BASE_APPL_CID + AVDT_NUM_LCID) return nullptr;
  const UINT8 idx = avdt_cb.ad.lcid_tbl[lcid - L2CAP_BASE_APPL_CID];
  return idx < AVDT_NUM_TC_TBL ? &avdt_cb.ad.tc_tbl[idx] : nullptr;
}

tAVDT_TC_TBL* avdt_ad_tc_tbl_by_type(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb) {
  if (!p_ccb) return nullptr;
  const UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
  const UINT8 idx = avdt_ccb_to_idx(p_ccb);
  for (auto& t : avdt_cb.ad.tc_tbl)
    if (t.state != AVDT_AD_ST_UNUSED && t.tcid == tcid && t.ccb_idx == idx) return &t;
  return nullptr;
}

tAVDT_TC_TBL* avdt_ad_tc_tbl_alloc(tAVDT_CCB* p_ccb) {
  for (auto& t : avdt_cb.ad.tc_tbl) {
    if (t.state != AVDT_AD_ST_UNUSED) continue;
    t.cfg_flags = 0;
    t.peer_mtu = L2CAP_DEFAULT_MTU;
    t.ccb_idx = avdt_ccb_to_idx(p_ccb);
    t.state = AVDT_AD_ST_IDLE;
    return &t;
  }
  return nullptr;
}

UINT8 avdt_ad_tc_tbl_to_idx(tAVDT_TC_TBL* p_tbl) {
  const UINT8 idx = (UINT8)(p_tbl - avdt_cb.ad.tc_tbl);
  AVDT_TRACE_DEBUG("avdt_ad_tc_tbl_to_idx: %d", idx);
  return idx;
}

// Records the L2CAP channel of an entry for lookups in both directions.
void avdt_ad_set_lcid(tAVDT_TC_TBL* p_tbl, UINT16 lcid) {
  p_tbl->lcid = lcid;
  if (lcid >= L2CAP_BASE_APPL_CID && lcid < L2CAP_BASE_APPL_CID + AVDT_NUM_LCID) {
    avdt_cb.ad.lcid_tbl[lcid - L2CAP_BASE_APPL_CID] = avdt_ad_tc_tbl_to_idx(p_tbl);
    AVDT_TRACE_DEBUG("avdt_cb.ad.lcid_tbl[%d] = %d", lcid - L2CAP_BASE_APPL_CID,
                     avdt_ad_tc_tbl_to_idx(p_tbl));
  }
  avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].lcid = lcid;
  AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].lcid = 0x%x", p_tbl->ccb_idx, p_tbl->tcid, lcid);
}

void avdt_ad_tc_close_ind(tAVDT_TC_TBL* p_tbl, UINT16) {
  p_tbl->peer_mtu = L2CAP_DEFAULT_MTU;
  p_tbl->cfg_flags = 0;
  const UINT8 old = p_tbl->state;
  p_tbl->state = AVDT_AD_ST_UNUSED;
  if (p_tbl->lcid >= L2CAP_BASE_APPL_CID && p_tbl->lcid < L2CAP_BASE_APPL_CID + AVDT_NUM_LCID &&
      avdt_cb.ad.lcid_tbl[p_tbl->lcid - L2CAP_BASE_APPL_CID] == avdt_ad_tc_tbl_to_idx(p_tbl))
    avdt_cb.ad.lcid_tbl[p_tbl->lcid - L2CAP_BASE_APPL_CID] = AVDT_NUM_TC_TBL;
  AVDT_TRACE_DEBUG("avdt_ad_tc_close_ind tcid: %d, old: %d", p_tbl->tcid, old);
  if (p_tbl->tcid == 0) {
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
    if (p_ccb && p_ccb->allocated) avdt_ccb_event(p_ccb, AVDT_CCB_LL_CLOSE_EVT, nullptr);
    return;
  }
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (!p_scb) return;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.close.old_tc_state = old;
  evt.close.tcid = p_tbl->tcid;
  evt.close.type = TcidType(p_tbl->tcid);
  avdt_scb_event(p_scb, AVDT_SCB_TC_CLOSE_EVT, &evt);
}

void avdt_ad_tc_open_ind(tAVDT_TC_TBL* p_tbl) {
  p_tbl->state = AVDT_AD_ST_OPEN;
  if (p_tbl->tcid == 0) {
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
    L2CA_SetTxPriority(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][0].lcid, L2CAP_CHNL_PRIORITY_HIGH);
    tAVDT_CCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.bytes[1] = (p_tbl->cfg_flags & AVDT_L2C_CFG_CONN_ACP) ? 1 : 0;
    if (p_ccb && p_ccb->allocated) avdt_ccb_event(p_ccb, AVDT_CCB_LL_OPEN_EVT, &evt);
    return;
  }
  const tAVDT_RT_TBL& rt = avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid];
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(rt.scb_hdl);
  AVDT_TRACE_DEBUG("tcid: %d, type: %d", p_tbl->tcid, TcidType(p_tbl->tcid));
  if (!p_scb) return;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.open.type = TcidType(p_tbl->tcid);
  evt.open.hdr.peer_mtu = p_tbl->peer_mtu;
  evt.open.hdr.lcid = rt.lcid;
  avdt_scb_event(p_scb, AVDT_SCB_TC_OPEN_EVT, &evt);
}

void avdt_ad_tc_cong_ind(tAVDT_TC_TBL* p_tbl, BOOLEAN is_congested) {
  if (p_tbl->tcid == 0) {
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
    tAVDT_CCB_EVT evt;
    evt.llcong = is_congested;
    if (p_ccb && p_ccb->allocated) avdt_ccb_event(p_ccb, AVDT_CCB_LL_CONG_EVT, &evt);
    return;
  }
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (!p_scb) return;
  tAVDT_SCB_EVT evt;
  evt.llcong = is_congested;
  avdt_scb_event(p_scb, AVDT_SCB_TC_CONG_EVT, &evt);
}

void avdt_ad_tc_data_ind(tAVDT_TC_TBL* p_tbl, BT_HDR* p_buf) {
  p_buf->layer_specific = TcidType(p_tbl->tcid);
  DispAvdtMsg(p_buf, TRUE);
  if (p_tbl->tcid == 0) {
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
    if (p_ccb && p_ccb->allocated)
      avdt_msg_ind(p_ccb, p_buf);
    else
      GKI_freebuf(p_buf);
    return;
  }
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (!p_scb) {
    GKI_freebuf(p_buf);
    return;
  }
  tAVDT_SCB_EVT evt;
  evt.p_pkt = p_buf;
  avdt_scb_event(p_scb, AVDT_SCB_TC_DATA_EVT, &evt);
}

UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, BT_HDR* p_buf) {
  if (!p_ccb) {
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  const UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
  p_buf->layer_specific = type;
  DispAvdtMsg(p_buf, FALSE);
  return L2CA_DataWrite(avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_ccb)][tcid].lcid, p_buf);
}

void avdt_ad_open_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, UINT8 role) {
  if (!p_ccb) return;
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_alloc(p_ccb);
  if (!p_tbl) {
    // Every transport channel is in use: the requester sees a channel that
    // closed, and no other entry is touched.
    AVDT_TRACE_ERROR("avdt_ad_open_req: no transport channel left, type %d", type);
    if (type == AVDT_CHAN_SIG) {
      avdt_ccb_event(p_ccb, AVDT_CCB_LL_CLOSE_EVT, nullptr);
    } else if (p_scb) {
      tAVDT_SCB_EVT evt;
      memset(&evt, 0, sizeof(evt));
      evt.close.old_tc_state = AVDT_AD_ST_UNUSED;
      evt.close.tcid = avdt_ad_type_to_tcid(type, p_scb);
      evt.close.type = type;
      avdt_scb_event(p_scb, AVDT_SCB_TC_CLOSE_EVT, &evt);
    }
    return;
  }
  p_tbl->tcid = avdt_ad_type_to_tcid(type, p_scb);
  AVDT_TRACE_DEBUG("avdt_ad_open_req: type: %d, role: %d, tcid:%d", type, role, p_tbl->tcid);
  if (type == AVDT_CHAN_SIG) {
    p_tbl->my_mtu = avdt_cb.rcb.ctrl_mtu;
    p_tbl->my_flush_to = L2CAP_DEFAULT_FLUSH_TO;
  } else {
    p_tbl->my_mtu = p_scb->cs.mtu;
    p_tbl->my_flush_to = p_scb->cs.flush_to;
    avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl = avdt_scb_to_hdl(p_scb);
    AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].scb_hdl = %d", p_tbl->ccb_idx, p_tbl->tcid,
                     avdt_scb_to_hdl(p_scb));
  }
  if (role == AVDT_ACP) {
    p_tbl->state = AVDT_AD_ST_ACP;
    return;
  }
  p_tbl->state = AVDT_AD_ST_CONN;
  const UINT16 lcid = L2CA_ConnectReq(AVDT_PSM, p_ccb->peer_addr);
  if (lcid == 0) {
    avdt_ad_tc_close_ind(p_tbl, 0);
    return;
  }
  avdt_ad_set_lcid(p_tbl, lcid);
}

void avdt_ad_close_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb) {
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_type(type, p_ccb, p_scb);
  AVDT_TRACE_DEBUG("avdt_ad_close_req state: %d", p_tbl ? p_tbl->state : 0);
  if (!p_tbl || p_tbl->state == AVDT_AD_ST_UNUSED) return;
  if (p_tbl->state == AVDT_AD_ST_ACP) {
    avdt_ad_tc_close_ind(p_tbl, 0);
    return;
  }
  L2CA_DisconnectReq(avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_ccb)][p_tbl->tcid].lcid);
}
