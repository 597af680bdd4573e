// L2CAP callbacks of the control channel (PSM 0x17, basic mode, with the
// connection collision rule) and the browsing channel (PSM 0x1B, enhanced
// retransmission).
#include <string.h>

#include "avct_int.h"

const tL2CAP_FCR_OPTS avct_l2c_br_fcr_opts_def = {L2CAP_FCR_ERTM_MODE, 10, 20, 2000, 12000, 0};
const tL2CAP_ERTM_INFO avct_l2c_br_ertm_info = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM,
                                                GKI_POOL_ID_3,       GKI_POOL_ID_3,
                                                GKI_POOL_ID_3,       GKI_POOL_ID_3};

namespace {

void send_cfg(UINT16 lcid, UINT16 mtu) {
  AVCT_TRACE_DEBUG("avct_l2c snd Cfg Req");
  tL2CAP_CFG_INFO cfg;
  memset(&cfg, 0, sizeof(cfg));
  cfg.mtu_present = TRUE;
  cfg.mtu = mtu;
  L2CA_ConfigReq(lcid, &cfg);
}

// Both directions configured: the channel is open.
void cfg_done(tAVCT_LINK_BLOCK* p_blk, UINT8 flag, bool browse) {
  p_blk->ch_flags |= flag;
  if ((p_blk->ch_flags & (AVCT_L2C_CFG_IND_DONE | AVCT_L2C_CFG_CFM_DONE)) !=
      (AVCT_L2C_CFG_IND_DONE | AVCT_L2C_CFG_CFM_DONE))
    return;
  p_blk->ch_state = AVCT_CH_OPEN;
  if (browse)
    avct_bcb_event(p_blk, AVCT_LCB_LL_OPEN_EVT, nullptr);
  else
    avct_lcb_event(p_blk, AVCT_LCB_LL_OPEN_EVT, nullptr);
}

void post(tAVCT_LINK_BLOCK* p_blk, bool browse, UINT8 event, tAVCT_LCB_EVT* p_data) {
  if (browse)
    avct_bcb_event(p_blk, event, p_data);
  else
    avct_lcb_event(p_blk, event, p_data);
}

void close_evt(tAVCT_LINK_BLOCK* p_blk, bool browse, UINT16 result) {
  tAVCT_LCB_EVT evt;
  evt.result = result;
  post(p_blk, browse, AVCT_LCB_LL_CLOSE_EVT, &evt);
}

void config_cfm(tAVCT_LINK_BLOCK* p_blk, bool browse, UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  if (!p_blk || p_blk->ch_state != AVCT_CH_CFG) return;
  if (p_cfg && p_cfg->result == L2CAP_CFG_OK) {
    cfg_done(p_blk, AVCT_L2C_CFG_CFM_DONE, browse);
    return;
  }
  const UINT16 result = p_cfg ? p_cfg->result : L2CAP_CFG_FAILED_NO_REASON;
  AVCT_TRACE_DEBUG("ERROR avct_l2c_config_cfm_cback L2CA_DisconnectReq %d ", p_blk->ch_state);
  p_blk->ch_result = result;
  L2CA_DisconnectReq(lcid);
}

void disconnect_ind(tAVCT_LINK_BLOCK* p_blk, bool browse, UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  if (p_blk) close_evt(p_blk, browse, L2CAP_CONN_AUTH_FAILED);
}

void disconnect_cfm(tAVCT_LINK_BLOCK* p_blk, bool browse, UINT16 result) {
  if (!p_blk) return;
  const UINT16 res = p_blk->ch_result ? p_blk->ch_result : result;
  p_blk->ch_result = 0;
  close_evt(p_blk, browse, res);
}

void data_ind(tAVCT_LINK_BLOCK* p_blk, bool browse, BT_HDR* p_buf) {
  if (!p_blk) {
    AVCT_TRACE_WARNING("ERROR -> avct_l2c_data_ind_cback drop buffer");
    GKI_freebuf(p_buf);
    return;
  }
  tAVCT_LCB_EVT evt;
  evt.p_buf = p_buf;
  post(p_blk, browse, AVCT_LCB_LL_MSG_EVT, &evt);
}

void congestion_ind(tAVCT_LINK_BLOCK* p_blk, bool browse, BOOLEAN is_congested) {
  if (!p_blk) return;
  tAVCT_LCB_EVT evt;
  evt.cong = is_congested;
  post(p_blk, browse, AVCT_LCB_LL_CONG_EVT, &evt);
}

// ---- Control channel ----

void avct_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  UINT16 result = L2CAP_CONN_NO_RESOURCES;
  tAVCT_LCB* p_lcb = avct_lcb_by_bd(bd_addr);
  if (!p_lcb) {
    p_lcb = avct_lcb_alloc(bd_addr);
    if (p_lcb) result = L2CAP_CONN_OK;
  } else {
    for (auto& c : avct_cb.ccb) {
      if (!c.allocated || c.p_lcb != p_lcb || !(c.cc.control & AVCT_PASSIVE)) continue;
      AVCT_TRACE_DEBUG("avct_l2c_is_ct control:x%x", c.cc.control);
      if (p_lcb->ch_state != AVCT_CH_OPEN) {
        p_lcb->conflict_lcid = p_lcb->ch_lcid;
        result = L2CAP_CONN_OK;
      }
      break;
    }
  }
  L2CA_ConnectRsp(bd_addr, id, lcid, result, 0);
  if (result == L2CAP_CONN_OK) {
    p_lcb->ch_state = AVCT_CH_CFG;
    p_lcb->ch_lcid = lcid;
    p_lcb->ch_flags = 0;
    send_cfg(lcid, avct_cb.mtu);
  }
  AVCT_TRACE_DEBUG("avct_l2c_connect_ind_cback: 0x%x, res: %d, ch_state: %d", lcid, result,
                   p_lcb ? p_lcb->ch_state : 0);
}

void avct_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (!p_lcb) return;
  if (p_lcb->ch_state == AVCT_CH_CONN) {
    if (result == L2CAP_CONN_OK) {
      p_lcb->ch_state = AVCT_CH_CFG;
      p_lcb->ch_flags = 0;
      send_cfg(lcid, avct_cb.mtu);
    } else if (p_lcb->conflict_lcid == lcid) {
      p_lcb->conflict_lcid = 0;
    } else {
      close_evt(p_lcb, false, result);
    }
  } else if (p_lcb->conflict_lcid == lcid) {
    // The surplus channel of a collision.
    if (result == L2CAP_CONN_OK) L2CA_DisconnectReq(lcid);
    p_lcb->conflict_lcid = 0;
  }
}

void avct_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (!p_lcb || lcid != p_lcb->ch_lcid) return;
  p_lcb->peer_mtu = (p_cfg && p_cfg->mtu_present) ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  tL2CAP_CFG_INFO rsp;
  memset(&rsp, 0, sizeof(rsp));
  L2CA_ConfigRsp(lcid, &rsp);
  cfg_done(p_lcb, AVCT_L2C_CFG_IND_DONE, false);
}

void avct_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb && lcid != p_lcb->ch_lcid) return;
  config_cfm(p_lcb, false, lcid, p_cfg);
}

tAVCT_LCB* lcb_of_channel(UINT16 lcid) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  return (p_lcb && p_lcb->ch_lcid == lcid) ? p_lcb : nullptr;
}

void avct_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  disconnect_ind(lcb_of_channel(lcid), false, lcid, ack_needed);
}

void avct_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  disconnect_cfm(lcb_of_channel(lcid), false, result);
}

void avct_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
  data_ind(lcb_of_channel(lcid), false, p_buf);
}

void avct_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  congestion_ind(lcb_of_channel(lcid), false, is_congested);
}

// ---- Browsing channel ----

void avct_l2c_br_send_cfg(tAVCT_BCB* p_bcb) {
  AVCT_TRACE_DEBUG("avct_l2c snd Cfg Req");
  tL2CAP_CFG_INFO cfg;
  memset(&cfg, 0, sizeof(cfg));
  cfg.mtu_present = TRUE;
  cfg.mtu = avct_cb.mtu_br;
  cfg.fcr_present = TRUE;
  cfg.fcr = avct_l2c_br_fcr_opts_def;
  p_bcb->ch_flags = 0;
  L2CA_ConfigReq(p_bcb->ch_lcid, &cfg);
}

void avct_l2c_br_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  UINT16 result = L2CAP_CONN_NO_RESOURCES;
  tAVCT_BCB* p_bcb = nullptr;
  if (tAVCT_LCB* p_lcb = avct_lcb_by_bd(bd_addr)) {
    p_bcb = avct_bcb_by_lcb(p_lcb);
    if (!p_bcb->allocated) {
      p_bcb->allocated = (UINT8)(p_lcb - avct_cb.lcb + 1);
      result = L2CAP_CONN_OK;
    }
  }
  L2CA_ErtmConnectRsp(bd_addr, id, lcid, result, 0, &avct_l2c_br_ertm_info);
  if (result != L2CAP_CONN_OK) return;
  p_bcb->ch_state = AVCT_CH_CFG;
  p_bcb->ch_lcid = lcid;
  avct_l2c_br_send_cfg(p_bcb);
}

void avct_l2c_br_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_BCB* p_bcb = avct_bcb_by_lcid(lcid);
  if (!p_bcb || p_bcb->ch_state != AVCT_CH_CONN) return;
  if (result != L2CAP_CONN_OK) {
    close_evt(p_bcb, true, result);
    return;
  }
  p_bcb->ch_state = AVCT_CH_CFG;
  avct_l2c_br_send_cfg(p_bcb);
}

void avct_l2c_br_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  tAVCT_BCB* p_bcb = avct_bcb_by_lcid(lcid);
  if (!p_bcb) return;
  tL2CAP_CFG_INFO rsp;
  memset(&rsp, 0, sizeof(rsp));
  UINT16 peer_mtu = (p_cfg && p_cfg->mtu_present) ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  const UINT16 given = peer_mtu;
  if (peer_mtu > AVCT_MAX_BROWSE_PEER_MTU) {
    rsp.mtu_present = TRUE;
    rsp.mtu = AVCT_MAX_BROWSE_PEER_MTU;
    peer_mtu = AVCT_MAX_BROWSE_PEER_MTU;
  }
  AVCT_TRACE_DEBUG("avct_l2c_br_config_ind_cback peer_mtu:%d use:%d", given, peer_mtu);
  if (peer_mtu < AVCT_MIN_BROWSE_MTU) {
    rsp.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    rsp.mtu_present = TRUE;
    rsp.mtu = AVCT_MIN_BROWSE_MTU;
    L2CA_ConfigRsp(lcid, &rsp);
    return;
  }
  p_bcb->peer_mtu = peer_mtu;
  L2CA_ConfigRsp(lcid, &rsp);
  cfg_done(p_bcb, AVCT_L2C_CFG_IND_DONE, true);
}

void avct_l2c_br_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  config_cfm(avct_bcb_by_lcid(lcid), true, lcid, p_cfg);
}

void avct_l2c_br_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  disconnect_ind(avct_bcb_by_lcid(lcid), true, lcid, ack_needed);
}

void avct_l2c_br_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  disconnect_cfm(avct_bcb_by_lcid(lcid), true, result);
}

void avct_l2c_br_data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
  data_ind(avct_bcb_by_lcid(lcid), true, p_buf);
}

void avct_l2c_br_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  congestion_ind(avct_bcb_by_lcid(lcid), true, is_congested);
}

}  // namespace

const tL2CAP_APPL_INFO avct_l2c_appl = {avct_l2c_connect_ind_cback,
                                        avct_l2c_connect_cfm_cback,
                                        nullptr,
                                        avct_l2c_config_ind_cback,
                                        avct_l2c_config_cfm_cback,
                                        avct_l2c_disconnect_ind_cback,
                                        avct_l2c_disconnect_cfm_cback,
                                        nullptr,
                                        avct_l2c_data_ind_cback,
                                        avct_l2c_congestion_ind_cback,
                                        nullptr};

const tL2CAP_APPL_INFO avct_l2c_br_appl = {avct_l2c_br_connect_ind_cback,
                                           avct_l2c_br_connect_cfm_cback,
                                           nullptr,
                                           avct_l2c_br_config_ind_cback,
                                           avct_l2c_br_config_cfm_cback,
                                           avct_l2c_br_disconnect_ind_cback,
                                           avct_l2c_br_disconnect_cfm_cback,
                                           nullptr,
                                           avct_l2c_br_data_ind_cback,
                                           avct_l2c_br_congestion_ind_cback,
                                           nullptr};
