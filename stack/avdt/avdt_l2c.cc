// L2CAP callbacks of PSM 0x19: connections in both directions with the
// signalling channel's security check, the configuration handshake, data
// and congestion.
#include <string.h>

#include "avdt_int.h"
#include "btm_api.h"

namespace {

// Forward declarations let the callbacks be defined in any order ahead of avdt_l2c_appl, the table
// through which L2CAP reaches them.
void avdt_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
void avdt_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result);
void avdt_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg);
void avdt_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg);
void avdt_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed);
void avdt_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result);
void avdt_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf);
void avdt_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested);

// Finishes the security check of a signalling channel this side opened. The entry is looked up
// again by channel block and SEC_INT state, so a result that finds no entry in that state is
// ignored.
void avdt_sec_check_complete_orig(const BD_ADDR bd_addr, void*, UINT8 res) {
  AVDT_TRACE_DEBUG("avdt_sec_check_complete_orig res: %d", res);
  tAVDT_CCB* p_ccb = bd_addr ? avdt_ccb_by_bd(bd_addr) : nullptr;
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_INT);
  if (!p_tbl) return;
  if (res != BTM_SUCCESS) {
    // The L2CAP channel is already up at this point, so a refusal has to disconnect it; the lcid
    // is read from the entry before avdt_ad_tc_close_ind gets to work on it.
    L2CA_DisconnectReq(p_tbl->lcid);
    avdt_ad_tc_close_ind(p_tbl, 0);
    return;
  }
  p_tbl->state = AVDT_AD_ST_CFG;
  avdt_l2c_send_cfg(p_tbl);
}

// Finishes the check of a signalling channel the peer opened. L2CAP is still owed an answer, which
// goes out with the id and lcid that the connect indication stored in the entry.
void avdt_sec_check_complete_term(const BD_ADDR bd_addr, void*, UINT8 res) {
  AVDT_TRACE_DEBUG("avdt_sec_check_complete_term res: %d", res);
  tAVDT_CCB* p_ccb = bd_addr ? avdt_ccb_by_bd(bd_addr) : nullptr;
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_ACP);
  if (!p_tbl || !p_ccb) return;
  if (res != BTM_SUCCESS) {
    L2CA_ConnectRsp(p_ccb->peer_addr, p_tbl->id, p_tbl->lcid, L2CAP_CONN_SECURITY_BLOCK, 0);
    avdt_ad_tc_close_ind(p_tbl, 0);
    return;
  }
  L2CA_ConnectRsp(p_ccb->peer_addr, p_tbl->id, p_tbl->lcid, L2CAP_CONN_OK, 0);
  // The lcid is registered before avdt_l2c_send_cfg runs, because that function addresses the
  // channel through the routing table and not through the entry's own lcid.
  avdt_ad_set_lcid(p_tbl, p_tbl->lcid);
  p_tbl->state = AVDT_AD_ST_CFG;
  avdt_l2c_send_cfg(p_tbl);
}

// An unknown peer gets a new channel block and a signalling channel that waits for security. A
// peer already known is taken to be opening the media channel for which an entry stands in state
// ACP.
void avdt_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
  if (!p_ccb) {
    p_ccb = avdt_ccb_alloc(bd_addr);
    tAVDT_TC_TBL* p_tbl = p_ccb ? avdt_ad_tc_tbl_alloc(p_ccb) : nullptr;
    if (!p_tbl) {
      // No channel block or no transport channel left.
      if (p_ccb) avdt_ccb_dealloc(p_ccb, nullptr);
      L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
      return;
    }
    p_tbl->cfg_flags = AVDT_L2C_CFG_CONN_ACP;
    p_tbl->my_mtu = avdt_cb.rcb.ctrl_mtu;
    p_tbl->my_flush_to = L2CAP_DEFAULT_FLUSH_TO;
    // State, id and lcid must be set before the security request: avdt_sec_check_complete_term
    // finds the entry by this state and answers with the stored id and lcid.
    p_tbl->state = AVDT_AD_ST_SEC_ACP;
    p_tbl->id = id;
    p_tbl->tcid = 0;
    p_tbl->lcid = lcid;
    const UINT8 rc = btm_sec_mx_access_request(bd_addr, AVDT_PSM, FALSE, AVDT_SEC_PROTO, 0,
                                               avdt_sec_check_complete_term, nullptr);
    // Pending asks the peer to wait while the check runs; the final answer is sent by
    // avdt_sec_check_complete_term.
    if (rc == BTM_CMD_STARTED) L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_PENDING, 0);
    return;
  }
  if (avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_CONN)) {
    // Both sides opening the signalling channel at once.
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_st(AVDT_CHAN_MEDIA, p_ccb, AVDT_AD_ST_ACP);
  if (!p_tbl) {
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_PSM, 0);
    return;
  }
  L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, 0);
  avdt_ad_set_lcid(p_tbl, lcid);
  p_tbl->state = AVDT_AD_ST_CFG;
  avdt_l2c_send_cfg(p_tbl);
}

void avdt_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  AVDT_TRACE_DEBUG("avdt_l2c_connect_cfm_cback lcid: %d, result: %d", lcid, result);
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (!p_tbl || p_tbl->state != AVDT_AD_ST_CONN) return;
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
  if (result != L2CAP_CONN_OK || !p_ccb || !p_ccb->allocated) {
    avdt_ad_tc_close_ind(p_tbl, result);
    return;
  }
  // The signalling channel has tcid 0. Another channel goes straight to configuration, without a
  // security request here.
  if (p_tbl->tcid != 0) {
    p_tbl->state = AVDT_AD_ST_CFG;
    avdt_l2c_send_cfg(p_tbl);
    return;
  }
  p_tbl->cfg_flags = AVDT_L2C_CFG_CONN_INT;
  p_tbl->lcid = lcid;
  // Set before the request, since avdt_sec_check_complete_orig looks for an entry in this state.
  p_tbl->state = AVDT_AD_ST_SEC_INT;
  btm_sec_mx_access_request(p_ccb->peer_addr, AVDT_PSM, TRUE, AVDT_SEC_PROTO, 0,
                            avdt_sec_check_complete_orig, nullptr);
}

void avdt_l2c_config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (!p_tbl) return;
  // A peer that names no MTU gets the L2CAP default, so the senders have a value to fragment by.
  p_tbl->peer_mtu = (p_cfg && p_cfg->mtu_present) ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  AVDT_TRACE_DEBUG("peer_mtu: %d, lcid: x%x", p_tbl->peer_mtu, lcid);
  tL2CAP_CFG_INFO rsp;
  // A zeroed response carries result 0, which is success, and no options of its own.
  memset(&rsp, 0, sizeof(rsp));
  L2CA_ConfigRsp(lcid, &rsp);
  // The two halves of the handshake may finish in either order, and the second one opens the
  // channel. Testing the flag first keeps a repeated request from the peer from opening it again.
  if (!(p_tbl->cfg_flags & AVDT_L2C_CFG_IND_DONE)) {
    p_tbl->cfg_flags |= AVDT_L2C_CFG_IND_DONE;
    if (p_tbl->cfg_flags & AVDT_L2C_CFG_CFM_DONE) avdt_ad_tc_open_ind(p_tbl);
  }
}

void avdt_l2c_config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (!p_tbl || p_tbl->state != AVDT_AD_ST_CFG) return;
  if (!p_cfg || p_cfg->result != L2CAP_CFG_OK) {
    // The entry is kept for now; avdt_l2c_disconnect_cfm_cback closes it when L2CAP confirms.
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_tbl->cfg_flags |= AVDT_L2C_CFG_CFM_DONE;
  if (p_tbl->cfg_flags & AVDT_L2C_CFG_IND_DONE) avdt_ad_tc_open_ind(p_tbl);
}

void avdt_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  AVDT_TRACE_DEBUG("avdt_l2c_disconnect_ind_cback lcid: %d, ack_needed: %d", lcid, ack_needed);
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  if (p_tbl) avdt_ad_tc_close_ind(p_tbl, 0);
}

void avdt_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  AVDT_TRACE_DEBUG("avdt_l2c_disconnect_cfm_cback lcid: %d, result: %d", lcid, result);
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl) avdt_ad_tc_close_ind(p_tbl, result);
}

// Takes ownership of p_buf: it is passed on for an open channel and freed for an unknown or
// unopened one.
void avdt_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl && p_tbl->state == AVDT_AD_ST_OPEN)
    avdt_ad_tc_data_ind(p_tbl, p_buf);
  else
    GKI_freebuf(p_buf);
}

void avdt_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl) avdt_ad_tc_cong_ind(p_tbl, is_congested);
}

}  // namespace

void avdt_l2c_send_cfg(tAVDT_TC_TBL* p_tbl) {
  tL2CAP_CFG_INFO cfg;
  memset(&cfg, 0, sizeof(cfg));
  cfg.mtu_present = TRUE;
  cfg.mtu = p_tbl->my_mtu;
  cfg.flush_to_present = TRUE;
  cfg.flush_to = p_tbl->my_flush_to;
  // Indexed by channel block and tcid, so the route must hold the lcid before this is called.
  L2CA_ConfigReq(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].lcid, &cfg);
}

const tL2CAP_APPL_INFO avdt_l2c_appl = {avdt_l2c_connect_ind_cback,
                                        avdt_l2c_connect_cfm_cback,
                                        nullptr,
                                        avdt_l2c_config_ind_cback,
                                        avdt_l2c_config_cfm_cback,
                                        avdt_l2c_disconnect_ind_cback,
                                        avdt_l2c_disconnect_cfm_cback,
                                        nullptr,
                                        avdt_l2c_data_ind_cback,
                                        avdt_l2c_congestion_ind_cback,
                                        nullptr};
