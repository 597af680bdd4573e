// The channel manager's face to L2CAP: the callback records registered for
// every front-end PSM and for high-speed channels, and the A2MP fixed
// channel.
#include <string.h>

#include "amp_int.h"
#include "btm_api.h"
#include "hci_api.h"
#include "trace_gates.h"

#define AMP_IDLE_TIMEOUT_S 7

static void amp_connect_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  if (!amp_find_rcb_by_psm(psm)) {
    AMP_TRACE_WARNING("AMP - no RCB for L2CA_conn_req, PSM: 0x%04x", psm);
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_PSM, 0, nullptr);
    return;
  }
  tAMP_LLCB* p_llcb = amp_allocate_llcb(lcid, psm);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no memory for LLCB in amp_connect_ind, LCID: 0x%04x", lcid);
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0, nullptr);
    return;
  }
  tAMP_CONN_REQ_DATA req = {bd_addr, psm, id, 0};
  amp_ll_sm_exec(p_llcb, AMP_LL_PEER_CONN_REQ, &req);
}

static void amp_connect_cfm(UINT16 lcid, UINT16 result) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no LLCB for amp_connect_cfm, CID: %d", lcid);
    return;
  }
  tAMP_RCB* p_rcb = p_llcb->p_rcb;
  // Down first: the user may reuse the CID from its callback.
  if (result >= 2) amp_go_to_full_disconn(p_llcb, FALSE);
  if (p_rcb && p_rcb->cbacks.pAMP_ConnectCfm_Cb) p_rcb->cbacks.pAMP_ConnectCfm_Cb(lcid, result);
}

static void amp_connect_pnd(UINT16 lcid) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no LLCB for amp_connect_pnd, CID: %d", lcid);
    return;
  }
  if (p_llcb->p_pl) btu_start_timer(&p_llcb->p_pl->link_timer, 93, 30);
  if (p_llcb->p_rcb && p_llcb->p_rcb->cbacks.pAMP_ConnectPnd_Cb)
    p_llcb->p_rcb->cbacks.pAMP_ConnectPnd_Cb(lcid);
}

static BOOLEAN amp_cfg_not_hs_mode(const tL2CAP_CONFIG_PARAMS* p_cfg) {
  return !p_cfg->fcr_present ||
         (p_cfg->fcr.mode != L2CAP_FCR_ERTM_MODE && p_cfg->fcr.mode != L2CAP_FCR_STREAM_MODE);
}

static void amp_config_ind(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no LLCB for amp_config_ind, CID: %d", lcid);
    return;
  }
  if (p_llcb->p_pl && amp_cfg_not_hs_mode(p_cfg))
    AMP_TRACE_WARNING(
        "AMP   CID 0x%04x mode is neither enhanced nor streaming. Is not supposed to use AMP",
        lcid);
  amp_ll_sm_exec(p_llcb, AMP_LL_PEER_CONF_REQ, p_cfg);
}

static void amp_config_cfm(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no LLCB for amp_config_cfm, CID: %d", lcid);
    return;
  }
  amp_ll_sm_exec(p_llcb, AMP_LL_PEER_CONF_RESP, p_cfg);
}

static void amp_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP    no LLCB for amp_disc_ind, CID: %d", lcid);
    if (ack_needed) L2CA_DisconnectRsp(lcid);
    return;
  }
  p_llcb->cnf_needed = ack_needed;
  if (!ack_needed) p_llcb->disc_ind_pending = 1;
  amp_ll_sm_exec(p_llcb, AMP_LL_PEER_DISC_IND, nullptr);
}

static void amp_disconnect_cfm(UINT16 lcid, UINT16 result) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no LLCB for amp_disconnect_cfm, CID: %d", lcid);
    return;
  }
  p_llcb->disc_cfm_result = result;
  p_llcb->disc_cfm_pending = 1;
  amp_ll_sm_exec(p_llcb, AMP_LL_PEER_DISC_CFM, nullptr);
}

static void amp_qos_violation(BD_ADDR bd_addr) {
  for (auto& ll : amp_cb.llcb) {
    if (!ll.in_use || memcmp(ll.bd_addr, bd_addr, BD_ADDR_LEN) != 0) continue;
    AMP_TRACE_DEBUG("amp_qos_violation() notifies CID: 0x%04x", ll.cid);
    if (ll.p_rcb && ll.p_rcb->cbacks.pAMP_QoSViolationInd_Cb)
      ll.p_rcb->cbacks.pAMP_QoSViolationInd_Cb(bd_addr);
  }
}

static void amp_data_ind(UINT16 lcid, BT_HDR* p_buf) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no LLCB for amp_data_ind, CID: %d", lcid);
    GKI_freebuf(p_buf);
    return;
  }
  amp_ll_sm_exec(p_llcb, AMP_LL_PEER_DATA_IND, p_buf);
}

static void amp_congestion_ind(UINT16 lcid, BOOLEAN congested) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no LLCB for amp_congestion_ind, CID: %d", lcid);
    return;
  }
  if (p_llcb->p_rcb && p_llcb->p_rcb->cbacks.pAMP_CongestionStatus_Cb)
    p_llcb->p_rcb->cbacks.pAMP_CongestionStatus_Cb(lcid, congested);
}

static void amp_tx_complete_ind(UINT16 lcid, UINT16) {
  if (!amp_find_llcb_by_cid(lcid))
    AMP_TRACE_WARNING("AMP - no LLCB for amp_tx_complete_ind, CID: %d", lcid);
}

// ---- High-speed channel callbacks ----

static void amp_chan_create_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id, UINT8 ctrl_id) {
  tAMP_LLCB* p_llcb = amp_allocate_llcb(lcid, psm);
  if (!p_llcb) {
    AMP_TRACE_WARNING("AMP - no memory for LLCB in amp_chan_create_ind, LCID: 0x%04x", lcid);
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0, nullptr);
    return;
  }
  tAMP_CONN_REQ_DATA req = {bd_addr, psm, id, ctrl_id};
  amp_ll_sm_exec(p_llcb, AMP_LL_PEER_CREATE_CHAN_REQ, &req);
}

static void amp_chan_create_cfm(UINT16 lcid, UINT16 result) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) return;
  tAMP_RCB* p_rcb = p_llcb->p_rcb;
  if (result >= 2) {
    if (p_llcb->p_pl && p_llcb->p_pl->num_llcbs > 0)
      p_llcb->p_pl->num_llcbs--;
    else
      AMP_TRACE_WARNING("AMP - no PhL for CID: %d in amp_chan_create_cfm()", lcid);
    amp_deallocate_llcb(p_llcb->cid);
  }
  if (p_rcb && p_rcb->cbacks.pAMP_ConnectCfm_Cb) p_rcb->cbacks.pAMP_ConnectCfm_Cb(lcid, result);
}

static void amp_chan_move_ind_local(tAMP_LLCB* p_llcb, UINT8 new_ctrl_id) {
  AMP_TRACE_DEBUG("AMP   MOVE INDICATION is rcvd for CID 0x%04x", p_llcb->cid);
  if (p_llcb->state == LOG_LINK_MOVING && p_llcb->subst == AMP_MOVE_STATE_SENT_MOVE_REQ) {
    AMP_TRACE_DEBUG("AMP   MOVE Move request collision for CID 0x%04x", p_llcb->cid);
    BD_ADDR local;
    BTM_GetLocalDeviceAddr(local);
    if (memcmp(local, p_llcb->bd_addr, BD_ADDR_LEN) > 0) {
      AMP_TRACE_DEBUG("AMP   MOVE This side wins race and remains move requestor for CID 0x%04x",
                      p_llcb->cid);
      L2CA_AmpMoveChanRsp(p_llcb->cid, 5);
      return;
    }
    AMP_TRACE_DEBUG("AMP   MOVE This side lose race and becomes move acceptor for CID 0x%04x",
                    p_llcb->cid);
    amp_deallocate_move_data(p_llcb->cid);
    p_llcb->subst = AMP_MOVE_STATE_NONE;
    p_llcb->state = p_llcb->p_pl ? LOG_LINK_OPERATIONAL : BR_EDR;
  }
  amp_ll_sm_exec(p_llcb, AMP_LL_PEER_MOVE_REQ, &new_ctrl_id);
}

static void amp_chan_move_ind(UINT16 lcid, UINT8 new_ctrl_id) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb) {
    L2CA_AmpMoveChanRsp(lcid, 4);
    return;
  }
  if (p_llcb->p_rcb && p_llcb->p_rcb->cbacks.pAMP_MoveInd_Cb)
    p_llcb->p_rcb->cbacks.pAMP_MoveInd_Cb(lcid, new_ctrl_id);
  p_llcb = amp_find_llcb_by_cid(lcid);
  if (p_llcb) amp_chan_move_ind_local(p_llcb, new_ctrl_id);
}

void amp_chan_move_resp_conf(UINT16 lcid, UINT16 result, BOOLEAN is_rsp) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!is_rsp && p_llcb && p_llcb->p_rcb && p_llcb->p_rcb->cbacks.pAMP_MoveCfm_Cb)
    p_llcb->p_rcb->cbacks.pAMP_MoveCfm_Cb(lcid, (UINT8)result);
  AMP_TRACE_DEBUG("AMP   MOVE %s with result %d is received for CID 0x%04x.",
                  is_rsp ? "response" : "confirmation", result, lcid);
  if (!p_llcb) {
    if (is_rsp) L2CA_AmpMoveChanCfm(lcid, 1);
    return;
  }
  UINT16 data[2] = {result, is_rsp};
  amp_ll_sm_exec(p_llcb, is_rsp ? AMP_LL_PEER_MOVE_RSP : AMP_LL_PEER_MOVE_CFM, data);
}

static void amp_chan_move_conf_resp(UINT16 lcid) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (p_llcb && p_llcb->p_rcb && p_llcb->p_rcb->cbacks.pAMP_MoveCfmRsp_Cb)
    p_llcb->p_rcb->cbacks.pAMP_MoveCfmRsp_Cb(lcid);
}

static BOOLEAN amp_get_tx_ext_flow_spec(UINT16 lcid, tHCI_EXT_FLOW_SPEC* p_spec) {
  tAMP_LLCB* p_llcb = amp_find_llcb_by_cid(lcid);
  if (!p_llcb || !p_llcb->p_pl) return FALSE;
  *p_spec =
      p_llcb->local_cfg.ext_flow_spec_present ? p_llcb->local_cfg.ext_flow_spec : amp_default_efs;
  return TRUE;
}

void amp_l2cap_if_init(void) {
  memset(&amp_cb.l2c_cbacks, 0, sizeof(amp_cb.l2c_cbacks));
  memset(&amp_cb.l2c_amp_cbacks, 0, sizeof(amp_cb.l2c_amp_cbacks));
  tL2CAP_AMP_CBACKS& a = amp_cb.l2c_amp_cbacks;
  a.pL2CA_AmpCreateInd_Cb = amp_chan_create_ind;
  a.pL2CA_AmpCreateCfm_Cb = amp_chan_create_cfm;
  a.pL2CA_AmpMoveInd_Cb = amp_chan_move_ind;
  a.pL2CA_AmpMoveRspCfm_Cb = amp_chan_move_resp_conf;
  a.pL2CA_AmpMoveCfmRsp_Cb = amp_chan_move_conf_resp;
  a.pL2CA_AmpExtFlow_Cb = amp_get_tx_ext_flow_spec;
  L2CA_AmpRegister(&a, amp_sign_connect_ind, amp_sig_data_ind);
  tL2CAP_APPL_CBACKS& c = amp_cb.l2c_cbacks;
  c.pL2CA_ConnectCfm_Cb = amp_connect_cfm;
  c.pL2CA_ConnectPnd_Cb = amp_connect_pnd;
  c.pL2CA_ConfigInd_Cb = amp_config_ind;
  c.pL2CA_ConfigCfm_Cb = amp_config_cfm;
  c.pL2CA_DisconnectInd_Cb = amp_disconnect_ind;
  c.pL2CA_DisconnectCfm_Cb = amp_disconnect_cfm;
  c.pL2CA_QoSViolationInd_Cb = amp_qos_violation;
  c.pL2CA_DataInd_Cb = amp_data_ind;
  c.pL2CA_CongestionStatus_Cb = amp_congestion_ind;
  c.pL2CA_TxComplete_Cb = amp_tx_complete_ind;
  c.pL2CA_ConnectInd_Cb = amp_connect_ind;
}

// ---- A2MP fixed channel ----

void amp_sign_connect_ind(BD_ADDR bd_addr, BOOLEAN connected, UINT16) {
  UINT16 i_rh = amp_find_i_rh_by_bd_addr(bd_addr);
  if (connected) {
    AMP_TRACE_DEBUG("AMP   AMP protocol channel with BDA: %08x%04x is connected", bda_hi(bd_addr),
                    bda_lo(bd_addr));
    if (i_rh != AMP_INVALID_IND) {
      if (amp_cb.rh[i_rh].a2mp_state != 3) {
        AMP_TRACE_DEBUG("AMP   Ignore connection request. Sign Conn already exists with this BDA");
        return;
      }
      AMP_TRACE_DEBUG("AMP   Rcvd DISCOVER REQ from BDA before AMP sign chan ind.");
      amp_cb.rh[i_rh].a2mp_state = 1;
    } else {
      i_rh = amp_add_rh(bd_addr);
      if (i_rh == AMP_INVALID_IND) return;
    }
    amp_send_discov_request(i_rh);
    L2CA_SetIdleTimeoutByBdAddr(bd_addr, AMP_IDLE_TIMEOUT_S);
    return;
  }
  AMP_TRACE_DEBUG("AMP   AMP protocol channel with BDA: %08x%04x %s", bda_hi(bd_addr),
                  bda_lo(bd_addr),
                  i_rh != AMP_INVALID_IND ? "is disconnected" : "can't be established");
  if (i_rh != AMP_INVALID_IND) {
    amp_remove_rh(bd_addr);
    return;
  }
  i_rh = amp_add_rh(bd_addr);
  if (i_rh == AMP_INVALID_IND) {
    AMP_TRACE_WARNING("AMP   Can't temporary add remote host");
    return;
  }
  AMP_TRACE_DEBUG("AMP   AMP signaling is absent on rem host");
  AMP_TRACE_DEBUG("AMP   AMP mgr removes rem host info");
  amp_amp_mgr_is_absent_on_rh(i_rh);
  amp_remove_rh(bd_addr);
}

void amp_sig_data_ind(BD_ADDR bd_addr, BT_HDR* p_buf) {
  if (!p_buf) return;
  DispAMPFrame(p_buf, TRUE, bd_addr);
  amp_a2mp_rcv(bd_addr, (const UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
  GKI_freebuf(p_buf);
}
