// BNEP connections: registration with L2CAP, the channel's configuration,
// the security check, the setup handshake, time-outs and the receive path.
#include <string.h>

#include "bnep_int.h"
#include "btm_api.h"
#include "hci_api.h"
#include "trace_gates.h"

tBNEP_CB bnep_cb;

namespace {

tBNEP_CONN* find_or_warn(UINT16 cid, const char* what) {
  tBNEP_CONN* p = bnepu_find_bcb_by_cid(cid);
  if (!p) BNEP_TRACE_WARNING("%s 0x%x", what, cid);
  return p;
}

void report(tBNEP_CONN* p, tBNEP_RESULT result, BOOLEAN role_change) {
  if (bnep_cb.cb.p_conn_state_cb)
    bnep_cb.cb.p_conn_state_cb(p->handle, p->rem_bda, result, role_change);
}

void config_done(tBNEP_CONN* p) {
  if ((p->con_flags & (BNEP_FLAGS_HIS_CFG_DONE | BNEP_FLAGS_MY_CFG_DONE)) !=
      (BNEP_FLAGS_HIS_CFG_DONE | BNEP_FLAGS_MY_CFG_DONE))
    return;
  p->con_state = BNEP_STATE_SEC_CHECKING;
  btu_start_timer(&p->conn_tle, BTU_TTYPE_BNEP, BNEP_HOST_TIMEOUT);
  if (p->con_flags & BNEP_FLAGS_IS_ORIG) bnep_start_sec(p, TRUE);
}

void connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16, UINT8 l2cap_id) {
  tBNEP_CONN* p = bnepu_find_bcb_by_bd_addr(bd_addr);
  if (!bnep_cb.profile_registered || p || !(p = bnepu_allocate_bcb(bd_addr))) {
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_PSM, 0);
    return;
  }
  p->con_state = BNEP_STATE_CFG_SETUP;
  p->l2cap_cid = l2cap_cid;
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0);
  L2CA_ConfigReq(l2cap_cid, &bnep_cb.l2cap_my_cfg);
  btu_start_timer(&p->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP conn ind, CID: 0x%x", l2cap_cid);
}

void connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tBNEP_CONN* p = find_or_warn(l2cap_cid, "BNEP - Rcvd conn cnf for unknown CID");
  if (!p) return;
  if (result != L2CAP_CONN_OK || p->con_state != BNEP_STATE_CONN_START) {
    BNEP_TRACE_WARNING("BNEP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, l2cap_cid);
    if (p->con_flags & BNEP_FLAGS_IS_ORIG) report(p, BNEP_CONN_FAILED, FALSE);
    bnepu_release_bcb(p);
    return;
  }
  p->con_state = BNEP_STATE_CFG_SETUP;
  L2CA_ConfigReq(l2cap_cid, &bnep_cb.l2cap_my_cfg);
  btu_start_timer(&p->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
  BNEP_TRACE_EVENT("BNEP - got conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
}

void config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO* p_cfg) {
  tBNEP_CONN* p = find_or_warn(l2cap_cid, "BNEP - Rcvd L2CAP cfg ind, unknown CID:");
  if (!p) return;
  BNEP_TRACE_EVENT("BNEP - Rcvd cfg ind, CID: 0x%x", l2cap_cid);
  if (!p_cfg->mtu_present || p_cfg->mtu < BNEP_MTU_SIZE) {
    BNEP_TRACE_EVENT("BNEP - Rcvd cfg ind with bad MTU %d, CID: 0x%x",
                     p_cfg->mtu_present ? p_cfg->mtu : 0, l2cap_cid);
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = BNEP_MTU_SIZE;
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    L2CA_ConfigRsp(l2cap_cid, p_cfg);
    return;
  }
  p->rem_mtu_size = BNEP_MTU_SIZE;
  p_cfg->result = L2CAP_CFG_OK;
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  p->con_flags |= BNEP_FLAGS_HIS_CFG_DONE;
  config_done(p);
}

void config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO* p_cfg) {
  tBNEP_CONN* p = find_or_warn(l2cap_cid, "BNEP - Rcvd L2CAP cfg ind, unknown CID:");
  if (!p) return;
  BNEP_TRACE_EVENT("BNEP - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
  if (p_cfg->result != L2CAP_CFG_OK) {
    if (p->con_flags & BNEP_FLAGS_IS_ORIG) report(p, BNEP_CONN_FAILED_CFG, FALSE);
    L2CA_DisconnectReq(l2cap_cid);
    bnepu_release_bcb(p);
    return;
  }
  p->con_flags |= BNEP_FLAGS_MY_CFG_DONE;
  config_done(p);
}

void disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  tBNEP_CONN* p = find_or_warn(l2cap_cid, "BNEP - Rcvd L2CAP disc, unknown CID:");
  if (!p) return;
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  if (p->con_state == BNEP_STATE_CONNECTED)
    report(p, BNEP_CONN_DISCONNECTED, FALSE);
  else if (p->con_flags & (BNEP_FLAGS_IS_ORIG | BNEP_FLAGS_CONN_COMPLETED))
    report(p, BNEP_CONN_FAILED, FALSE);
  bnepu_release_bcb(p);
}

void disconnect_cfm(UINT16 l2cap_cid, UINT16 result) {
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc cfm, CID: 0x%x, Result 0x%x", l2cap_cid, result);
}

void congestion_ind(UINT16 l2cap_cid, BOOLEAN is_congested) {
  tBNEP_CONN* p = find_or_warn(l2cap_cid, "BNEP - Rcvd L2CAP cong, unknown CID:");
  if (!p) return;
  if (is_congested) {
    p->con_flags |= BNEP_FLAGS_L2CAP_CONGESTED;
    if (bnep_cb.cb.p_tx_data_flow_cb) bnep_cb.cb.p_tx_data_flow_cb(p->handle, BNEP_TX_FLOW_OFF);
    return;
  }
  p->con_flags &= ~BNEP_FLAGS_L2CAP_CONGESTED;
  if (bnep_cb.cb.p_tx_data_flow_cb) bnep_cb.cb.p_tx_data_flow_cb(p->handle, BNEP_TX_FLOW_ON);
  while (!(p->con_flags & BNEP_FLAGS_L2CAP_CONGESTED)) {
    auto* b = (BT_HDR*)GKI_dequeue(&p->xmit_q);
    if (!b) break;
    DispBnep(b, FALSE);
    L2CA_DataWrite(l2cap_cid, b);
  }
}

void read_addr_cb(void* p_bda) {
  static const BD_ADDR kZero = {0};
  if (p_bda && memcmp(p_bda, kZero, BD_ADDR_LEN) != 0) {
    memcpy(bnep_cb.my_bda, p_bda, BD_ADDR_LEN);
    bnep_cb.got_my_bd_addr = TRUE;
  } else {
    btu_start_timer(&bnep_cb.bnep_tle, BTU_TTYPE_BNEP, BNEP_ADDR_TIMEOUT);
  }
}

}  // namespace

UINT8 BNEP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) bnep_cb.trace_level = new_level;
  return bnep_cb.trace_level;
}

void BNEP_Init(void) {
  memset(&bnep_cb, 0, sizeof bnep_cb);
  bnep_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  btu_start_timer(&bnep_cb.bnep_tle, BTU_TTYPE_BNEP, BNEP_ADDR_TIMEOUT);
}

tBNEP_RESULT bnep_register_with_l2cap(void) {
  memset(&bnep_cb.l2cap_my_cfg, 0, sizeof bnep_cb.l2cap_my_cfg);
  bnep_cb.l2cap_my_cfg.mtu_present = TRUE;
  bnep_cb.l2cap_my_cfg.mtu = BNEP_MTU_SIZE;
  bnep_cb.l2cap_my_cfg.flush_to_present = TRUE;
  bnep_cb.l2cap_my_cfg.flush_to = 0xFFFF;
  memset(&bnep_cb.reg_info, 0, sizeof bnep_cb.reg_info);
  bnep_cb.reg_info.pL2CA_ConnectInd_Cb = connect_ind;
  bnep_cb.reg_info.pL2CA_ConnectCfm_Cb = connect_cfm;
  bnep_cb.reg_info.pL2CA_ConfigInd_Cb = config_ind;
  bnep_cb.reg_info.pL2CA_ConfigCfm_Cb = config_cfm;
  bnep_cb.reg_info.pL2CA_DisconnectInd_Cb = disconnect_ind;
  bnep_cb.reg_info.pL2CA_DisconnectCfm_Cb = disconnect_cfm;
  bnep_cb.reg_info.pL2CA_DataInd_Cb = bnep_data_ind;
  bnep_cb.reg_info.pL2CA_CongestionStatus_Cb = congestion_ind;
  if (!L2CA_Register(BNEP_PSM, &bnep_cb.reg_info)) {
    BNEP_TRACE_ERROR("BNEP - Registration failed");
    return BNEP_SECURITY_FAIL;
  }
  return BNEP_SUCCESS;
}

void bnep_start_sec(tBNEP_CONN* p, BOOLEAN is_originator) {
  btm_sec_mx_access_request(p->rem_bda, BNEP_PSM, is_originator, BNEP_PROTOCOL_ID,
                            bnep_uuid_as_32(&p->src_uuid), bnep_sec_check_complete, p);
}

void bnep_connected(tBNEP_CONN* p) {
  BOOLEAN was_done = (p->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
  p->con_state = BNEP_STATE_CONNECTED;
  p->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
  p->con_flags |= BNEP_FLAGS_CONN_COMPLETED;
  btu_stop_timer(&p->conn_tle);
  p->re_transmits = 0;
  report(p, BNEP_SUCCESS, was_done);
}

void bnep_sec_check_complete(const BD_ADDR bd_addr, void* p_ref_data, UINT8 result) {
  auto* p = (tBNEP_CONN*)p_ref_data;
  BNEP_TRACE_EVENT("BNEP security callback returned result %d", result);
  // A late answer for a block since given to another peer is not its own.
  if (!p || p->con_state != BNEP_STATE_SEC_CHECKING ||
      (bd_addr && memcmp(bd_addr, p->rem_bda, BD_ADDR_LEN) != 0)) {
    BNEP_TRACE_ERROR("BNEP Connection in wrong state %d when security is completed",
                     p ? p->con_state : 0);
    return;
  }
  const BOOLEAN role_change = (p->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
  if (p->con_flags & BNEP_FLAGS_SETUP_RCVD) {
    if (result == BTM_SUCCESS) {
      if (bnep_cb.cb.p_conn_ind_cb) {
        p->con_state = BNEP_STATE_CONN_SETUP;
        bnep_cb.cb.p_conn_ind_cb(p->handle, p->rem_bda, &p->dst_uuid, &p->src_uuid, role_change);
      } else {
        bnep_send_conn_responce(p, BNEP_SETUP_CONN_OK);
        bnep_connected(p);
      }
      return;
    }
    bnep_send_conn_responce(p, BNEP_SETUP_CONN_NOT_ALLOWED);
    if (role_change) {
      p->src_uuid = p->prv_src_uuid;
      p->dst_uuid = p->prv_dst_uuid;
      p->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
      p->con_state = BNEP_STATE_CONNECTED;
    } else {
      L2CA_DisconnectReq(p->l2cap_cid);
      bnepu_release_bcb(p);
    }
    return;
  }
  if (result == BTM_SUCCESS) {
    p->con_state = BNEP_STATE_CONN_SETUP;
    bnep_send_conn_req(p);
    btu_start_timer(&p->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
    return;
  }
  if (role_change) {
    report(p, BNEP_SECURITY_FAIL, TRUE);
    p->con_state = BNEP_STATE_CONNECTED;
    p->src_uuid = p->prv_src_uuid;
    p->dst_uuid = p->prv_dst_uuid;
  } else {
    L2CA_DisconnectReq(p->l2cap_cid);
    report(p, BNEP_SECURITY_FAIL, FALSE);
    bnepu_release_bcb(p);
  }
}

void bnep_process_timeout(TIMER_LIST_ENT* p_tle) {
  if (!p_tle->param) {
    if (!bnep_cb.got_my_bd_addr) {
      if (BTM_IsDeviceUp()) BTM_ReadLocalDeviceAddr(read_addr_cb);
      btu_start_timer(&bnep_cb.bnep_tle, BTU_TTYPE_BNEP, BNEP_ADDR_TIMEOUT);
    }
    return;
  }
  if (p_tle->param > BNEP_MAX_CONNECTIONS) return;
  tBNEP_CONN* p = &bnep_cb.bcb[p_tle->param - 1];
  if (p->con_state == BNEP_STATE_IDLE) return;
  BNEP_TRACE_EVENT("BNEP - CCB timeout in state: %d  CID: 0x%x flags %x, re_transmit %d",
                   p->con_state, p->l2cap_cid, p->con_flags, p->re_transmits);
  if (p->con_state == BNEP_STATE_CONN_SETUP) {
    BNEP_TRACE_EVENT("BNEP - CCB timeout in state: %d  CID: 0x%x", p->con_state, p->l2cap_cid);
    if (!(p->con_flags & BNEP_FLAGS_IS_ORIG)) {
      L2CA_DisconnectReq(p->l2cap_cid);
      bnepu_release_bcb(p);
      return;
    }
    if (p->re_transmits++ < BNEP_MAX_RETRANSMITS) {
      bnep_send_conn_req(p);
      btu_start_timer(&p->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
      return;
    }
    L2CA_DisconnectReq(p->l2cap_cid);
    report(p, BNEP_CONN_FAILED, FALSE);
    bnepu_release_bcb(p);
    return;
  }
  if (p->con_state == BNEP_STATE_CONNECTED) {
    if (!(p->con_flags & (BNEP_FLAGS_FILTER_RESP_PEND | BNEP_FLAGS_MULTI_RESP_PEND))) return;
    if (p->re_transmits++ < BNEP_MAX_RETRANSMITS) {
      if (p->con_flags & BNEP_FLAGS_FILTER_RESP_PEND) bnepu_send_peer_our_filters(p);
      if (p->con_flags & BNEP_FLAGS_MULTI_RESP_PEND) bnepu_send_peer_our_multi_filters(p);
      btu_start_timer(&p->conn_tle, BTU_TTYPE_BNEP, BNEP_FILTER_SET_TIMEOUT);
      return;
    }
    L2CA_DisconnectReq(p->l2cap_cid);
    report(p, BNEP_SET_FILTER_FAIL, FALSE);
    bnepu_release_bcb(p);
    return;
  }
  BNEP_TRACE_EVENT("BNEP - CCB timeout in state: %d  CID: 0x%x", p->con_state, p->l2cap_cid);
  L2CA_DisconnectReq(p->l2cap_cid);
  if (p->con_flags & BNEP_FLAGS_IS_ORIG) report(p, BNEP_CONN_FAILED, FALSE);
  bnepu_release_bcb(p);
}

// ---- Receive ----

namespace {
constexpr UINT8 kHdrSizes[] = {14, 1, 2, 8, 8};

// Walks the extensions flagged at p within the frame and answers each
// control extension whose type is beyond the last known one.
void answer_unknown_extensions(tBNEP_CONN* bcb, const UINT8* p, UINT16 rem) {
  UINT8 ext = 0x80;
  while ((ext & 0x80) && rem >= 2) {
    ext = p[0];
    UINT8 len = p[1];
    if (len > rem - 2) break;
    if ((ext & 0x7F) == BNEP_EXTENSION_FILTER_CONTROL && len >= 1 &&
        p[2] > BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG)
      bnep_send_command_not_understood(bcb, p[2]);
    p += 2 + len;
    rem = (UINT16)(rem - 2 - len);
  }
}
}  // namespace

void bnep_data_ind(UINT16 l2cap_cid, BT_HDR* p_buf) {
  DispBnep(p_buf, TRUE);
  tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (!p_bcb) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  UINT16 rem_len = p_buf->len;
  if (rem_len == 0) {
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 type = p[0];
  const BOOLEAN extension_present = (type & 0x80) != 0;
  type &= 0x7F;
  if (type > BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) {
    BNEP_TRACE_EVENT("BNEP - rcvd frame, unknown type: 0x%02x", type);
    GKI_freebuf(p_buf);
    return;
  }
  if (rem_len > BNEP_MTU_SIZE || rem_len <= kHdrSizes[type]) {
    BNEP_TRACE_EVENT("BNEP - rcvd frame, bad len: %d  type: 0x%02x", rem_len, type);
    GKI_freebuf(p_buf);
    return;
  }
  p++;
  rem_len--;
  if (p_bcb->con_state != BNEP_STATE_CONNECTED && type != BNEP_FRAME_CONTROL &&
      !(p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED)) {
    BNEP_TRACE_WARNING("BNEP - Ignored L2CAP data while in state: %d, CID: 0x%x", p_bcb->con_state,
                       l2cap_cid);
    if (extension_present && rem_len > kHdrSizes[type])
      answer_unknown_extensions(p_bcb, p + kHdrSizes[type], (UINT16)(rem_len - kHdrSizes[type]));
    GKI_freebuf(p_buf);
    return;
  }
  BNEP_TRACE_DEBUG("BNEP - rcv frame, type: %d len: %d Ext: %d", type, p_buf->len,
                   extension_present);

  if (type == BNEP_FRAME_CONTROL) {
    const UINT8 ctrl_type = p[0];
    UINT8* next = bnep_process_control_packet(p_bcb, p, &rem_len, FALSE);
    if (ctrl_type == BNEP_SETUP_CONNECTION_REQUEST_MSG && extension_present && next && rem_len &&
        p_bcb->con_state != BNEP_STATE_CONNECTED) {
      // Kept until the user answers the setup request.
      if (p_bcb->p_pending_data) GKI_freebuf(p_bcb->p_pending_data);
      p_bcb->p_pending_data = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + rem_len));
      if (p_bcb->p_pending_data) {
        memset(p_bcb->p_pending_data, 0, BT_HDR_SIZE);
        p_bcb->p_pending_data->len = rem_len;
        memcpy(p_bcb->p_pending_data + 1, next, rem_len);
      }
    } else {
      UINT8 ext = extension_present ? 0x80 : 0;
      while (next && (ext & 0x80) && rem_len >= 2) {
        ext = next[0];
        if ((ext & 0x7F) != BNEP_EXTENSION_FILTER_CONTROL) break;
        next++;
        rem_len--;
        next = bnep_process_control_packet(p_bcb, next, &rem_len, TRUE);
      }
    }
    GKI_freebuf(p_buf);
    return;
  }

  const UINT8* src = p_bcb->rem_bda;
  const UINT8* dst = bnep_cb.my_bda;
  BD_ADDR src_addr, dst_addr;
  switch (type) {
    case BNEP_FRAME_GENERAL_ETHERNET:
      memcpy(dst_addr, p, BD_ADDR_LEN);
      memcpy(src_addr, p + BD_ADDR_LEN, BD_ADDR_LEN);
      src = src_addr;
      dst = dst_addr;
      p += 2 * BD_ADDR_LEN;
      break;
    case BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY:
      memcpy(src_addr, p, BD_ADDR_LEN);
      src = src_addr;
      p += BD_ADDR_LEN;
      break;
    case BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY:
      memcpy(dst_addr, p, BD_ADDR_LEN);
      dst = dst_addr;
      p += BD_ADDR_LEN;
      break;
  }
  UINT16 protocol = (UINT16)(p[0] << 8 | p[1]);
  p += 2;
  rem_len = (UINT16)(rem_len - kHdrSizes[type]);
  // Extensions flagged but missing, or running past the frame, spoil it.
  if (extension_present && bnepu_ext_chain_len(p, rem_len) < 0) {
    BNEP_TRACE_EVENT("BNEP - rcvd frame, bad len: %d  type: 0x%02x", p_buf->len, type);
    GKI_freebuf(p_buf);
    return;
  }
  BOOLEAN fw_ext = FALSE;
  if (extension_present) {
    UINT8 ext = 0x80;
    while ((ext & 0x80) && rem_len >= 2) {
      ext = p[0];
      if ((ext & 0x7F) != BNEP_EXTENSION_FILTER_CONTROL) {
        BNEP_TRACE_EVENT("Data extension type 0x%x found", ext);
        fw_ext = TRUE;
        break;
      }
      UINT8* q = p + 1;
      UINT16 r = (UINT16)(rem_len - 1);
      UINT8* next = bnep_process_control_packet(p_bcb, q, &r, TRUE);
      if (!next) {
        // An extension that runs past the frame spoils the frame.
        BNEP_TRACE_EVENT("BNEP - rcvd frame, bad len: %d  type: 0x%02x", p_buf->len, type);
        GKI_freebuf(p_buf);
        return;
      }
      rem_len = r;
      p = next;
    }
  }
  p_buf->offset = (UINT16)(p - (UINT8*)(p_buf + 1));
  p_buf->len = rem_len;
  if (bnep_cb.cb.p_data_buf_cb) {
    bnep_cb.cb.p_data_buf_cb(p_bcb->handle, src, dst, protocol, p_buf, fw_ext);
    return;
  }
  if (bnep_cb.cb.p_data_ind_cb)
    bnep_cb.cb.p_data_ind_cb(p_bcb->handle, src, dst, protocol, p, rem_len, fw_ext);
  GKI_freebuf(p_buf);
}
