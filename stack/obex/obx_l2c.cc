// OBEX over L2CAP in enhanced retransmission mode, through the channel
// manager: one SDU is one OBEX packet. The channel manager's callbacks only
// post messages; the machines run from the stack task's mailbox.
#include <string.h>

#include "btm_api.h"
#include "obx_int.h"
#include "port_api.h"
#include "trace_gates.h"

const tAMP_UUID obx_amp_uuid = {2, {0x0008}};

namespace {

const tL2CAP_FCR_OPTS obx_l2c_fcr_opts_def = {L2CAP_FCR_ERTM_MODE, 31, 20, 2000, 12000, 0};
tL2CAP_ERTM_SETUP obx_l2c_etm_opt = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, GKI_POOL_ID_4,
                                     GKI_POOL_ID_4,       GKI_POOL_ID_3,           GKI_POOL_ID_3};

tOBX_LL_CB* map_lcid(UINT16 lcid) {
  return obx_lcid_2lcb(lcid);
}

void send_config(tOBX_LL_CB* p_lcb) {
  tL2CAP_CFG_INFO cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.mtu_present = TRUE;
  cfg.mtu = p_lcb->rx_mtu;
  cfg.fcr_present = TRUE;
  cfg.fcr = obx_l2c_fcr_opts_def;
  AMP_ConfigReq(p_lcb->port_handle, &cfg);
}

void checks_ch_flags(tOBX_LL_CB* p_lcb, UINT8 flag) {
  p_lcb->ch_flags |= flag;
  OBX_TRACE_DEBUG("obx_l2c_checks_ch_flags ch_flags:0x%x ", p_lcb->ch_flags);
  if ((p_lcb->ch_flags & OBX_L2C_CONN_RQS_DONE) == OBX_L2C_CONN_RQS_DONE &&
      p_lcb->ch_state != OBX_CH_OPEN) {
    p_lcb->ch_state = OBX_CH_OPEN;
    obx_start_timer(p_lcb);
    obx_l2c_snd_evt(p_lcb, 0, 0, 0, OBX_L2C_EVT_CONG);
  }
}

void obx_l2c_sec_check_complete(const BD_ADDR, void* p_ref_data, UINT8 status) {
  tOBX_LL_CB* p_lcb = (tOBX_LL_CB*)p_ref_data;
  if (!p_lcb || p_lcb->ch_state == OBX_CH_IDLE) return;
  if (status == BTM_SUCCESS)
    checks_ch_flags(p_lcb, OBX_L2C_SEC_CMPL);
  else
    AMP_DisconnectReq(p_lcb->port_handle);
}

void connect_ind_cback(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  tOBX_L2C_IND ind;
  memcpy(ind.bd_addr, bd_addr, BD_ADDR_LEN);
  ind.lcid = lcid;
  ind.psm = psm;
  ind.id = id;
  UINT32 words[3] = {0, 0, 0};
  static_assert(sizeof ind <= sizeof words, "connect indication fits the parameters");
  memcpy(words, &ind, sizeof ind);
  obx_l2c_snd_evt(&obx_cb.sr_l2cb, words[0], words[1], words[2], OBX_L2C_EVT_CONN_IND);
}

void connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tOBX_LL_CB* p_lcb = map_lcid(lcid);
  if (!p_lcb || p_lcb->ch_state != OBX_CH_CONN) return;
  if (result != L2CAP_CONN_OK) {
    obx_l2c_snd_evt(p_lcb, 0, 0, 0, OBX_L2C_EVT_CLOSE);
    return;
  }
  tOBX_CL_CB* p_cb = obx_lcb_2_clcb(p_lcb);
  if (!p_cb) return;
  p_lcb->ch_state = OBX_CH_CFG;
  UINT8 r = btm_sec_mx_access_request(p_cb->peer_addr, p_cb->psm, TRUE, BTM_SEC_PROTO_L2CAP, 0,
                                      obx_l2c_sec_check_complete, p_lcb);
  send_config(p_lcb);
  if (r == BTM_SUCCESS) checks_ch_flags(p_lcb, OBX_L2C_SEC_CMPL);
}

void config_ind_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  tOBX_LL_CB* p_lcb = map_lcid(lcid);
  if (!p_lcb) return;
  p_cfg->qos_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  UINT16 peer = L2CAP_DEFAULT_MTU;
  if (p_cfg->mtu_present) {
    peer = p_cfg->mtu;
    if (p_cfg->mtu > OBX_MAX_MTU) {
      p_cfg->mtu = OBX_MAX_MTU;
      peer = OBX_MAX_MTU;
    } else {
      p_cfg->mtu_present = FALSE;
    }
  }
  p_lcb->tx_mtu = peer;
  OBX_TRACE_DEBUG("obx_l2c_config_ind_cback tx_mtu:%d use:%d", peer, p_lcb->tx_mtu);
  p_cfg->result = L2CAP_CFG_OK;
  AMP_ConfigRsp(lcid, p_cfg);
  if (p_cfg->result == L2CAP_CFG_OK && !(p_lcb->ch_flags & OBX_L2C_CFG_IND_DONE))
    checks_ch_flags(p_lcb, OBX_L2C_CFG_IND_DONE);
}

void config_cfm_cback(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  tOBX_LL_CB* p_lcb = map_lcid(lcid);
  if (!p_lcb || p_lcb->ch_state != OBX_CH_CFG) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    AMP_DisconnectReq(lcid);
    return;
  }
  checks_ch_flags(p_lcb, OBX_L2C_CFG_CFM_DONE);
}

void disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed) AMP_DisconnectRsp(lcid);
  if (tOBX_LL_CB* p_lcb = map_lcid(lcid)) obx_l2c_snd_evt(p_lcb, 0, 0, 0, OBX_L2C_EVT_CLOSE);
}

void disconnect_cfm_cback(UINT16 lcid, UINT16) {
  if (tOBX_LL_CB* p_lcb = map_lcid(lcid)) obx_l2c_snd_evt(p_lcb, 0, 0, 0, OBX_L2C_EVT_CLOSE);
}

void move_cfm_cback(UINT16 lcid, UINT8 result) {
  tOBX_LL_CB* p_lcb = map_lcid(lcid);
  if (p_lcb && result == 0) obx_l2c_snd_evt(p_lcb, 0, 0, 0, OBX_L2C_EVT_MOVE_CH);
}

void move_cfm_rsp_cback(UINT16 lcid) {
  if (tOBX_LL_CB* p_lcb = map_lcid(lcid)) obx_l2c_snd_evt(p_lcb, 0, 0, 0, OBX_L2C_EVT_MOVE_CH);
}

void data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
  tOBX_LL_CB* p_lcb = map_lcid(lcid);
  if (!p_lcb) {
    GKI_freebuf(p_buf);
    return;
  }
  obxu_dump_hex(obx_pkt_data(p_buf), "rsp cback", p_buf->len > 32 ? 32 : p_buf->len);
  // The pointer travels in the message; 64-bit pointers do not fit one word.
  UINT64 v = (UINT64)(uintptr_t)p_buf;
  obx_l2c_snd_evt(p_lcb, (UINT32)v, (UINT32)(v >> 32), 0, OBX_L2C_EVT_DATA_IND);
}

void congestion_ind_cback(UINT16 lcid, BOOLEAN congested) {
  if (tOBX_LL_CB* p_lcb = map_lcid(lcid)) obx_l2c_snd_evt(p_lcb, congested, 0, 0, OBX_L2C_EVT_CONG);
}

tAMP_APPL_CBACKS obx_l2c_sr_appl = {connect_ind_cback,
                                    nullptr,
                                    nullptr,
                                    config_ind_cback,
                                    config_cfm_cback,
                                    disconnect_ind_cback,
                                    disconnect_cfm_cback,
                                    nullptr,
                                    nullptr,
                                    move_cfm_cback,
                                    move_cfm_rsp_cback,
                                    nullptr,
                                    data_ind_cback,
                                    congestion_ind_cback,
                                    nullptr};
tAMP_APPL_CBACKS obx_l2c_cl_appl = {nullptr,
                                    connect_cfm_cback,
                                    nullptr,
                                    config_ind_cback,
                                    config_cfm_cback,
                                    disconnect_ind_cback,
                                    disconnect_cfm_cback,
                                    nullptr,
                                    nullptr,
                                    move_cfm_cback,
                                    move_cfm_rsp_cback,
                                    nullptr,
                                    data_ind_cback,
                                    congestion_ind_cback,
                                    nullptr};

BT_HDR* packet_of(const tOBX_L2C_EVT_MSG* e) {
  return (BT_HDR*)(uintptr_t)(((UINT64)e->param2 << 32) | e->param1);
}

// Checks a received SDU as one whole OBEX packet; false when it must be refused.
bool sdu_is_packet(BT_HDR* p_pkt, BOOLEAN is_req) {
  if (p_pkt->len < 3) return false;
  return obx_check_pkt_len(obx_pkt_data(p_pkt)[0], is_req, p_pkt);
}

void set_map(UINT16 lcid, tOBX_HANDLE handle) {
  if (lcid >= L2CAP_BASE_APPL_CID && lcid < L2CAP_BASE_APPL_CID + OBX_NUM_L2C_CHANNELS) {
    obx_cb.l2c_map[lcid - L2CAP_BASE_APPL_CID] = handle;
    OBX_TRACE_DEBUG("l2c_map[%d]=0x%x", lcid - L2CAP_BASE_APPL_CID, handle);
  }
}

}  // namespace

void obx_l2c_snd_evt(tOBX_LL_CB* p_lcb, UINT32 param1, UINT32 param2, UINT32 param3, UINT8 type) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + sizeof(tOBX_L2C_EVT_MSG)));
  if (!p) {
    OBX_TRACE_ERROR("no buffer for L2CAP event %d", type);
    if (type == OBX_L2C_EVT_DATA_IND) {
      tOBX_L2C_EVT_MSG e{p_lcb, param1, param2, param3, type};
      GKI_freebuf(packet_of(&e));
    }
    return;
  }
  p->event =
      (p_lcb->handle & OBX_CL_HANDLE_MASK) ? BT_EVT_TO_OBX_CL_L2C_MSG : BT_EVT_TO_OBX_SR_L2C_MSG;
  p->len = sizeof(tOBX_L2C_EVT_MSG);
  p->offset = 0;
  p->layer_specific = 0;
  tOBX_L2C_EVT_MSG* e = (tOBX_L2C_EVT_MSG*)(p + 1);
  e->p_lcb = p_lcb;
  e->param1 = param1;
  e->param2 = param2;
  e->param3 = param3;
  e->type = type;
  obx_post_msg(p);
}

void obx_register_l2c(tOBX_CL_CB* p_cl_cb, UINT16 psm) {
  p_cl_cb->criteria = OBX_CRITERIA_DEFAULT;
  p_cl_cb->psm = AMP_Register(psm, &obx_l2c_cl_appl, OBX_CRITERIA_DEFAULT);
}

tOBX_STATUS obx_l2c_sr_register(tOBX_SR_CB* p_cb) {
  return AMP_Register(p_cb->psm, &obx_l2c_sr_appl, OBX_CRITERIA_DEFAULT) ? OBX_SUCCESS
                                                                         : OBX_NO_RESOURCES;
}

tOBX_STATUS obx_open_l2c(tOBX_CL_CB* p_cl_cb, const BD_ADDR bd_addr) {
  tOBX_LL_CB* p_lcb = &p_cl_cb->ll_cb;
  if (!p_cl_cb->psm) return OBX_NO_RESOURCES;
  if (p_lcb->rx_mtu < OBX_MIN_MTU) p_lcb->rx_mtu = OBX_MIN_MTU;
  if (p_lcb->rx_mtu > OBX_MAX_MTU) p_lcb->rx_mtu = OBX_MAX_MTU;
  OBX_TRACE_DEBUG("obx_open_l2c rxmtu:%d, cbmtu:%d", p_lcb->rx_mtu, OBX_MAX_MTU);
  memcpy(p_cl_cb->peer_addr, bd_addr, BD_ADDR_LEN);
  UINT16 lcid = AMP_ConnectReq(p_cl_cb->psm, bd_addr, &obx_l2c_etm_opt, &obx_amp_uuid);
  if (!lcid) return OBX_NO_RESOURCES;
  p_lcb->port_handle = lcid;
  p_lcb->ch_state = OBX_CH_CONN;
  p_lcb->cong = TRUE;
  p_lcb->ch_flags = 0;
  set_map(lcid, p_lcb->handle);
  p_lcb->p_send_fn = obx_l2c_snd_msg;
  p_lcb->p_close_fn = obx_close_l2c;
  OBX_TRACE_DEBUG("obx_open_l2c rxmtu:%d, lcid:%d, l2c.handle:0x%x", p_lcb->rx_mtu, lcid,
                  p_lcb->handle);
  return OBX_SUCCESS;
}

void obx_close_l2c(UINT16 lcid) {
  AMP_DisconnectReq(lcid);
}

BOOLEAN obx_l2c_snd_msg(tOBX_LL_CB* p_lcb) {
  if (p_lcb->cong) return FALSE;
  BT_HDR* p = p_lcb->p_txmsg;
  if (!p) return TRUE;
  obx_stop_timer(&p_lcb->tle);
  if (p->offset < L2CAP_MIN_OFFSET) {
    // L2CAP needs head room in front of the SDU.
    BT_HDR* n = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + L2CAP_MIN_OFFSET + p->len));
    if (n) {
      n->event = p->event;
      n->len = p->len;
      n->offset = L2CAP_MIN_OFFSET;
      n->layer_specific = 0;
      memcpy(obx_pkt_data(n), obx_pkt_data(p), p->len);
    }
    GKI_freebuf(p);
    p = n;
  }
  p_lcb->p_txmsg = p;
  obx_start_timer(p_lcb);
  p_lcb->p_txmsg = nullptr;
  if (p && AMP_DataWrite(p_lcb->port_handle, p) == L2CAP_DW_CONGESTED) {
    OBX_TRACE_DEBUG("obx_l2c_snd_msg congested");
    p_lcb->cong = TRUE;
  }
  return TRUE;
}

tOBX_LL_CB* obx_lcid_2lcb(UINT16 lcid) {
  if (lcid < L2CAP_BASE_APPL_CID || lcid >= L2CAP_BASE_APPL_CID + OBX_NUM_L2C_CHANNELS)
    return nullptr;
  UINT16 h = obx_cb.l2c_map[lcid - L2CAP_BASE_APPL_CID];
  if (!h) return nullptr;
  if (h & OBX_CL_HANDLE_MASK) {
    tOBX_CL_CB* p = obx_cl_get_cb(h);
    return p && p->ll_cb.port_handle == lcid ? &p->ll_cb : nullptr;
  }
  tOBX_SR_SESS_CB* s = obx_sr_get_scb(h);
  return s && s->ll_cb.port_handle == lcid ? &s->ll_cb : nullptr;
}

tOBX_SR_SESS_CB* obx_sr_scb_by_psm(UINT16 psm) {
  tOBX_SR_CB* p_cb = nullptr;
  for (auto& s : obx_cb.server)
    if (s.num_sess && s.psm == psm) p_cb = &s;
  if (!p_cb) return nullptr;
  for (UINT8 i = 0; i < p_cb->num_sess; i++) {
    tOBX_SR_SESS_CB* s = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    if (!s->ll_cb.port_handle) {
      s->ll_cb.p_send_fn = obx_l2c_snd_msg;
      s->ll_cb.p_close_fn = obx_close_l2c;
      s->criteria = OBX_CRITERIA_DEFAULT;
      return s;
    }
  }
  for (UINT8 i = 0; i < p_cb->num_sess; i++) {
    tOBX_SR_SESS_CB* s = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    if (!obx_is_l2c(&s->ll_cb) && s->state == OBX_SS_NOT_CONNECTED) {
      UINT16 port = s->ll_cb.port_handle;
      if (port < OBX_NUM_PORTS) obx_cb.hdl_map[port] = 0;
      RFCOMM_RemoveServer(port);
      obx_free_buf(&s->ll_cb);
      s->ll_cb.port_handle = 0;
      s->ll_cb.p_send_fn = obx_l2c_snd_msg;
      s->ll_cb.p_close_fn = obx_close_l2c;
      s->criteria = OBX_CRITERIA_DEFAULT;
      return s;
    }
  }
  return nullptr;
}

void obx_cl_proc_l2c_evt(void* p_evt) {
  tOBX_L2C_EVT_MSG* e = (tOBX_L2C_EVT_MSG*)p_evt;
  tOBX_CL_CB* p_cb = obx_lcb_2_clcb(e->p_lcb);
  if (!p_cb) {
    if (e->type == OBX_L2C_EVT_DATA_IND) GKI_freebuf(packet_of(e));
    return;
  }
  tOBX_LL_CB* p_lcb = &p_cb->ll_cb;
  switch (e->type) {
    case OBX_L2C_EVT_CONG:
      p_lcb->cong = (UINT8)e->param1;
      obx_csm_event(p_cb, OBX_FCS_SET_CEVT, nullptr);
      break;
    case OBX_L2C_EVT_CLOSE:
      obx_csm_event(p_cb, OBX_PORT_CLOSE_CEVT, nullptr);
      break;
    case OBX_L2C_EVT_DATA_IND: {
      BT_HDR* p_pkt = packet_of(e);
      UINT8 sm = obx_verify_response(obx_pkt_data(p_pkt)[0], nullptr);
      OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt event:0x%x/0x%x state:%d srm:0x%x", e->type, sm,
                      p_cb->state, p_cb->srm);
      if (sm == OBX_BAD_SM_EVT || !sdu_is_packet(p_pkt, FALSE)) {
        OBX_TRACE_ERROR("bad SM event");
        GKI_freebuf(p_pkt);
        break;
      }
      p_pkt->event = 0;
      p_pkt->layer_specific = obx_buf_room(p_pkt);
      obx_rx_pkt(p_lcb, p_pkt, TRUE);
      OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt rx_q.count:%d, stopped:%d state:%d", p_lcb->rx_q.count,
                      p_lcb->stopped, p_cb->state);
      break;
    }
    case OBX_L2C_EVT_MOVE_CH: {
      tOBX_EVENT_PARAMS param;
      memset(&param, 0, sizeof param);
      param.ssn = AMP_GetCtrlrUsedForConn(p_cb->peer_addr, &obx_amp_uuid);
      OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt OBX_L2C_EVT_MOVE_CH, ctrl_id=%d", param.ssn);
      if (p_cb->p_cback) p_cb->p_cback(p_lcb->handle, OBX_CHANNEL_MOVED_EVT, 0, param, nullptr);
      break;
    }
    default:
      break;
  }
}

void obx_sr_proc_l2c_evt(void* p_evt) {
  tOBX_L2C_EVT_MSG* e = (tOBX_L2C_EVT_MSG*)p_evt;
  if (e->type == OBX_L2C_EVT_CONN_IND) {
    tOBX_L2C_IND ind;
    UINT32 words[3] = {e->param1, e->param2, e->param3};
    memcpy(&ind, words, sizeof ind);
    tOBX_SR_SESS_CB* p_scb = obx_sr_scb_by_psm(ind.psm);
    if (!p_scb) {
      AMP_ConnectRsp(ind.bd_addr, ind.id, ind.lcid, L2CAP_CONN_NO_RESOURCES, 0, &obx_l2c_etm_opt,
                     &obx_amp_uuid);
      return;
    }
    memcpy(p_scb->peer_addr, ind.bd_addr, BD_ADDR_LEN);
    memcpy(p_scb->param.conn.peer_addr, ind.bd_addr, BD_ADDR_LEN);
    AMP_ConnectRsp(ind.bd_addr, ind.id, ind.lcid, L2CAP_CONN_OK, 0, &obx_l2c_etm_opt,
                   &obx_amp_uuid);
    p_scb->ll_cb.port_handle = ind.lcid;
    set_map(ind.lcid, p_scb->ll_cb.handle);
    p_scb->ll_cb.ch_flags = OBX_L2C_SEC_CMPL;
    p_scb->ll_cb.ch_state = OBX_CH_CFG;
    p_scb->ll_cb.cong = TRUE;
    p_scb->state = OBX_SS_NOT_CONNECTED;
    if (p_scb->ll_cb.rx_mtu < OBX_MIN_MTU) {
      tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
      tOBX_SR_SESS_CB* first = p_cb ? &obx_cb.sr_sess[p_cb->sess[0] - 1] : p_scb;
      p_scb->ll_cb.rx_mtu = first->ll_cb.rx_mtu < OBX_MIN_MTU ? OBX_MAX_MTU : first->ll_cb.rx_mtu;
    }
    send_config(&p_scb->ll_cb);
    return;
  }
  tOBX_SR_SESS_CB* p_scb = obx_lcb_2_sr_sess_cb(e->p_lcb);
  if (!p_scb) {
    if (e->type == OBX_L2C_EVT_DATA_IND) GKI_freebuf(packet_of(e));
    return;
  }
  tOBX_LL_CB* p_lcb = &p_scb->ll_cb;
  switch (e->type) {
    case OBX_L2C_EVT_CONG:
      p_lcb->cong = (UINT8)e->param1;
      obx_ssm_event(p_scb, OBX_FCS_SET_SEVT, nullptr);
      break;
    case OBX_L2C_EVT_CLOSE:
      obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, nullptr);
      break;
    case OBX_L2C_EVT_RESUME_SRM: {
      tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
      tOBX_EVENT_PARAMS param;
      memset(&param, 0, sizeof param);
      param.ssn = p_scb->ssn;
      if (p_cb && p_cb->p_cback) p_cb->p_cback(p_lcb->handle, OBX_GET_REQ_EVT, param, nullptr);
      break;
    }
    case OBX_L2C_EVT_DATA_IND: {
      BT_HDR* p_pkt = packet_of(e);
      OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt len:%d, offset:%d", p_pkt->len, p_pkt->offset);
      obxu_dump_hex(obx_pkt_data(p_pkt), "rsp evt", p_pkt->len > 32 ? 32 : p_pkt->len);
      UINT8* d = obx_pkt_data(p_pkt);
      UINT8 sm = p_pkt->len ? obx_verify_request(d[0], nullptr) : OBX_BAD_SM_EVT;
      if (sm == OBX_BAD_SM_EVT || !sdu_is_packet(p_pkt, TRUE)) {
        OBX_TRACE_ERROR("bad opcode:0x%x disconnect now", p_pkt->len ? d[0] : 0);
        GKI_freebuf(p_pkt);
        obx_close_l2c(p_lcb->port_handle);
        obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, nullptr);
        break;
      }
      p_pkt->event = obx_sm_evt_to_api_evt(sm);
      p_pkt->layer_specific = obx_buf_room(p_pkt);
      OBX_TRACE_DEBUG("opcode:0x%x event:%d sm_evt:%d", d[0], p_pkt->event, sm);
      DispObxMsg(p_pkt, obx_disp_type(p_pkt, true));
      obx_rx_pkt(p_lcb, p_pkt, FALSE);
      OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt stopped:%d state:%d rx_q.count:%d, srm:0x%x",
                      p_lcb->stopped, p_scb->state, p_lcb->rx_q.count, p_scb->srm);
      break;
    }
    case OBX_L2C_EVT_MOVE_CH: {
      tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
      tOBX_EVENT_PARAMS param;
      memset(&param, 0, sizeof param);
      param.ssn = AMP_GetCtrlrUsedForConn(p_scb->peer_addr, &obx_amp_uuid);
      OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt OBX_L2C_EVT_MOVE_CH, ctrl_id=%d", param.ssn);
      if (p_cb && p_cb->p_cback)
        p_cb->p_cback(p_lcb->handle, OBX_CHANNEL_MOVED_EVT, param, nullptr);
      break;
    }
    default:
      break;
  }
}
