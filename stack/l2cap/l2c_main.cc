// L2CAP start-up, the receive path, held packets, timers, the signalling
// dispatcher and the fixed-channel API.
#include <string.h>

#include "btm_api.h"
#include "l2c_int.h"

tL2C_CB l2cb;

UINT8 L2CA_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) l2cb.l2cap_trace_level = new_level;
  return l2cb.l2cap_trace_level;
}

void l2c_init(void) {
  // A controller reset clears the links first; held buffers go with them.
  while (void* p = GKI_dequeue(&l2cb.rcv_hold_q)) GKI_freebuf(p);
  memset(&l2cb, 0, sizeof l2cb);
  l2cb.dyn_psm = 0x0FFF;
  for (int i = 0; i < MAX_L2CAP_CHANNELS; i++) {
    tL2C_CCB* c = &l2cb.ccb_pool[i];
    c->local_cid = (UINT16)(L2CAP_BASE_APPL_CID + i);
    c->p_next_ccb = i + 1 < MAX_L2CAP_CHANNELS ? &l2cb.ccb_pool[i + 1] : nullptr;
    c->p_prev_ccb = i ? &l2cb.ccb_pool[i - 1] : nullptr;
  }
  l2cb.p_free_ccb_first = &l2cb.ccb_pool[0];
  l2cb.p_free_ccb_last = &l2cb.ccb_pool[MAX_L2CAP_CHANNELS - 1];
  l2cb.desire_role = 1;
  l2cb.l2cap_trace_level = BT_TRACE_LEVEL_WARNING;
  l2cb.non_flushable_pbf = L2CAP_FLUSHABLE_PBF;
  l2cb.idle_timeout = 4;
}

// ---- Receive ----

static void hold_packet(BT_HDR* p_msg, UINT16 handle, UINT16 cid, UINT8 opcode) {
  L2CAP_TRACE_WARNING(
      "L2CAP - holding ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur count:%d", handle,
      p_msg->layer_specific, cid, opcode, l2cb.rcv_hold_q.count);
  p_msg->layer_specific = 2;
  GKI_enqueue(&l2cb.rcv_hold_q, p_msg);
  if (l2cb.rcv_hold_q.count == 1)
    btu_start_timer(&l2cb.rcv_hold_tle, BTU_TTYPE_L2CAP_HOLD, L2CAP_HOLD_TOUT);
}

static void l2c_rcv_channel_data(tL2C_CCB* p_ccb, BT_HDR* p_msg);

void l2c_rcv_acl_data(BT_HDR* p_msg) {
  UINT8 ctrl_id = (UINT8)(p_msg->event & 0xFF);
  if (p_msg->len < 4) {
    L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
    GKI_freebuf(p_msg);
    return;
  }
  UINT8* p = l2c_data(p_msg);
  UINT16 hw = (UINT16)(p[0] | p[1] << 8);
  UINT16 handle = hw & 0x0FFF;
  UINT8 pkt_type = (UINT8)((hw >> L2CAP_PKT_TYPE_SHIFT) & 3);
  UINT16 hci_len = (UINT16)(p[2] | p[3] << 8);
  UINT16 l2cap_len = p_msg->len >= 6 ? (UINT16)(p[4] | p[5] << 8) : 0;
  UINT16 rcv_cid = p_msg->len >= 8 ? (UINT16)(p[6] | p[7] << 8) : 0;
  tL2C_LCB* p_lcb = nullptr;
  if (ctrl_id != 0) {
    // A logical link carries only the data of channels: no link lookup, the
    // channel is found among all channels.
    L2CAP_TRACE_DEBUG("L2CAP - rcvd AMP(%d) ACL for handle:0x%02x", ctrl_id, handle);
    tL2C_CCB* c = rcv_cid >= L2CAP_BASE_APPL_CID ? l2cu_find_ccb_by_cid(nullptr, rcv_cid) : nullptr;
    if (c == nullptr) {
      L2CAP_TRACE_WARNING("L2CAP AMP - unknown CID: 0x%04x", rcv_cid);
      GKI_freebuf(p_msg);
      return;
    }
    if (hci_len <= 3 || (UINT32)hci_len + 4 != p_msg->len) {
      L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
      GKI_freebuf(p_msg);
      return;
    }
    p_msg->offset += 8;
    p_msg->len = (UINT16)(hci_len - 4);
    if (l2cap_len != p_msg->len) {
      L2CAP_TRACE_WARNING("L2CAP - bad length in pkt. Exp: %d  Act: %d", l2cap_len, p_msg->len);
      GKI_freebuf(p_msg);
      return;
    }
    l2c_rcv_channel_data(c, p_msg);
    return;
  }
  if (pkt_type == L2CAP_PKT_CONTINUE) {
    L2CAP_TRACE_WARNING("L2CAP - expected pkt start or complete, got: %d", pkt_type);
    GKI_freebuf(p_msg);
    return;
  }
  p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) {
    UINT8 opcode = p_msg->len >= 9 ? p[8] : 0;
    if (rcv_cid == L2CAP_SIGNALLING_CID && p_msg->layer_specific == 0 &&
        (opcode == L2CAP_CMD_INFO_REQ || opcode == L2CAP_CMD_CONN_REQ)) {
      hold_packet(p_msg, handle, rcv_cid, opcode);
    } else {
      L2CAP_TRACE_ERROR(
          "L2CAP - rcvd ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur count:%d", handle,
          p_msg->layer_specific, rcv_cid, opcode, l2cb.rcv_hold_q.count);
      GKI_freebuf(p_msg);
    }
    return;
  }
  // The HCI header's length must match what arrived before anything else
  // of the packet is trusted.
  if (hci_len <= 3 || (UINT32)hci_len + 4 != p_msg->len) {
    L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
    GKI_freebuf(p_msg);
    return;
  }
  tL2C_CCB* p_ccb = nullptr;
  if (rcv_cid >= L2CAP_BASE_APPL_CID) {
    p_ccb = l2cu_find_ccb_by_cid(p_lcb, rcv_cid);
    if (p_ccb == nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - unknown CID: 0x%04x", rcv_cid);
      GKI_freebuf(p_msg);
      return;
    }
  }
  p_msg->offset += 8;
  p_msg->len = (UINT16)(hci_len - 4);
  if (l2cap_len != p_msg->len) {
    L2CAP_TRACE_WARNING("L2CAP - bad length in pkt. Exp: %d  Act: %d", l2cap_len, p_msg->len);
    GKI_freebuf(p_msg);
    return;
  }
  UINT8* d = l2c_data(p_msg);
  if (rcv_cid == L2CAP_SIGNALLING_CID) {
    process_l2cap_cmd(p_lcb, d, l2cap_len);
    GKI_freebuf(p_msg);
  } else if (rcv_cid == L2CAP_CONNECTIONLESS_CID) {
    L2CAP_TRACE_DEBUG("GOT CONNECTIONLESS DATA PSM:%d", l2cap_len >= 2 ? (d[0] | d[1] << 8) : 0);
    GKI_freebuf(p_msg);
  } else if (rcv_cid >= L2CAP_FIRST_FIXED_CHNL && rcv_cid <= L2CAP_LAST_FIXED_CHNL &&
             l2cb.fixed_reg[rcv_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb) {
    int i = rcv_cid - L2CAP_FIRST_FIXED_CHNL;
    if (!l2cu_initialize_fixed_ccb(p_lcb, rcv_cid, &l2cb.fixed_reg[i].fixed_chnl_opts)) {
      GKI_freebuf(p_msg);
      return;
    }
    tL2C_CCB* f = p_lcb->p_fixed_ccbs[i];
    if (f->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE)
      l2c_fcr_proc_pdu(f, p_msg);
    else
      l2cb.fixed_reg[i].pL2CA_FixedData_Cb(p_lcb->remote_bd_addr, p_msg);
  } else if (p_ccb == nullptr) {
    GKI_freebuf(p_msg);
  } else {
    l2c_rcv_channel_data(p_ccb, p_msg);
  }
}

// The payload of a dynamic channel, on BR/EDR or on a logical link.
static void l2c_rcv_channel_data(tL2C_CCB* p_ccb, BT_HDR* p_msg) {
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    l2c_csm_execute(p_ccb, L2CEVT_L2CAP_DATA, p_msg);
  } else if (p_ccb->chnl_state == CST_CONFIG || p_ccb->chnl_state == CST_OPEN ||
             p_ccb->chnl_state == CST_AMP_MOVING) {
    l2c_fcr_proc_pdu(p_ccb, p_msg);
  } else {
    GKI_freebuf(p_msg);
  }
}

void l2c_process_held_packets(BOOLEAN timed_out) {
  if (GKI_queue_is_empty(&l2cb.rcv_hold_q)) return;
  if (!timed_out) {
    btu_stop_timer(&l2cb.rcv_hold_tle);
    L2CAP_TRACE_WARNING("L2CAP HOLD CONTINUE");
  } else {
    L2CAP_TRACE_WARNING("L2CAP HOLD TIMEOUT");
  }
  BUFFER_Q q = l2cb.rcv_hold_q;
  GKI_init_q(&l2cb.rcv_hold_q);
  while (BT_HDR* p = (BT_HDR*)GKI_dequeue(&q)) {
    bool resubmit = !timed_out || p->layer_specific == 0 || --p->layer_specific == 0;
    if (resubmit) {
      p->layer_specific = 0xFFFF;
      l2c_rcv_acl_data(p);
    } else {
      GKI_enqueue(&l2cb.rcv_hold_q, p);
    }
  }
  if (!GKI_queue_is_empty(&l2cb.rcv_hold_q))
    btu_start_timer(&l2cb.rcv_hold_tle, BTU_TTYPE_L2CAP_HOLD, L2CAP_HOLD_TOUT);
}

void l2c_process_timeout(TIMER_LIST_ENT* p_tle) {
  // The entry's parameter is the index of its block in the table.
  UINT32 i = p_tle->param;
  switch (p_tle->event) {
    case BTU_TTYPE_L2CAP_LINK:
      if (i < MAX_L2CAP_LINKS && l2cb.lcb_pool[i].in_use) l2c_link_timeout(&l2cb.lcb_pool[i]);
      break;
    case BTU_TTYPE_L2CAP_CHNL:
      if (i < MAX_L2CAP_CHANNELS) l2c_csm_execute(&l2cb.ccb_pool[i], L2CEVT_TIMEOUT, nullptr);
      break;
    case BTU_TTYPE_L2CAP_HOLD:
      l2c_process_held_packets(TRUE);
      break;
    case BTU_TTYPE_L2CAP_FCR_ACK:
      if (i < MAX_L2CAP_CHANNELS) l2c_csm_execute(&l2cb.ccb_pool[i], L2CEVT_ACK_TIMEOUT, nullptr);
      break;
    case BTU_TTYPE_L2CAP_INFO:
      if (i < MAX_L2CAP_LINKS && l2cb.lcb_pool[i].in_use) l2c_info_timeout(&l2cb.lcb_pool[i]);
      break;
    default:
      break;
  }
}

// ---- Signalling ----

static void info_rsp_to_all(tL2C_LCB* l) {
  tL2C_CONN_INFO ci = {};
  memcpy(ci.bd_addr, l->remote_bd_addr, BD_ADDR_LEN);
  for (tL2C_CCB *c = l->p_first_ccb, *n; c; c = n) {
    n = c->p_next_ccb;
    l2c_csm_execute(c, L2CEVT_L2CAP_INFO_RSP, &ci);
  }
}

// Fixed fields each command needs before any of them is read.
static UINT16 min_cmd_len(UINT8 code) {
  switch (code) {
    case L2CAP_CMD_REJECT:
      return 2;
    case L2CAP_CMD_CONN_REQ:
      return 4;
    case L2CAP_CMD_CONN_RSP:
    case L2CAP_CMD_AMP_CONN_RSP:
      return 8;
    case L2CAP_CMD_CONFIG_REQ:
      return 4;
    case L2CAP_CMD_CONFIG_RSP:
      return 6;
    case L2CAP_CMD_DISC_REQ:
    case L2CAP_CMD_DISC_RSP:
      return 4;
    case L2CAP_CMD_INFO_REQ:
      return 2;
    case L2CAP_CMD_INFO_RSP:
      return 4;
    case L2CAP_CMD_AMP_CONN_REQ:
      return 5;
    case L2CAP_CMD_AMP_MOVE_REQ:
      return 3;
    case L2CAP_CMD_AMP_MOVE_RSP:
    case L2CAP_CMD_AMP_MOVE_CFM:
      return 4;
    case L2CAP_CMD_AMP_MOVE_CFM_RSP:
      return 2;
    default:
      return 0;
  }
}

static void conn_req(tL2C_LCB* l, UINT8 id, L2cReader& r, bool amp) {
  UINT16 psm = r.u16();
  UINT16 rcid = r.u16();
  UINT8 ctrl = amp ? r.u8() : 0;
  tL2C_RCB* rcb = l2cu_find_rcb_by_psm(psm);
  if (rcb == nullptr) {
    if (amp)
      L2CAP_TRACE_WARNING("L2CAP - rcvd AMP conn req for unknown PSM: %d", psm);
    else
      L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for unknown PSM: %d", psm);
    l2cu_reject_connection(l, rcid, id, L2CAP_CONN_NO_PSM);
    return;
  }
  if (!amp && rcb->api.pL2CA_ConnectInd_Cb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for outgoing-only connection PSM: %d", psm);
    l2cu_reject_connection(l, rcid, id, L2CAP_CONN_NO_PSM);
    return;
  }
  // Without a high-speed manager nobody could answer a channel on its
  // controller: refused like an unknown PSM.
  if (amp && !l2cb.amp_registered) {
    l2cu_reject_connection(l, rcid, id, L2CAP_CONN_NO_PSM);
    return;
  }
  tL2C_CCB* c = l2cu_allocate_ccb(l, 0);
  if (c == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - unable to allocate CCB");
    l2cu_reject_connection(l, rcid, id, L2CAP_CONN_NO_RESOURCES);
    return;
  }
  c->remote_id = id;
  c->p_rcb = rcb;
  c->remote_cid = rcid;
  c->ctrl_id = ctrl;
  l2c_csm_execute(c, L2CEVT_L2CAP_CONNECT_REQ, nullptr);
}

static void info_rsp(tL2C_LCB* l, L2cReader& r) {
  UINT16 type = r.u16();
  UINT16 result = r.u16();
  if (l->w4_info_rsp) {
    btu_stop_timer(&l->info_timer_entry);
    l->w4_info_rsp = FALSE;
  }
  if (type < 8) l->info_rx_bits |= (UINT8)(1 << type);
  if (type == L2CAP_EXTENDED_FEATURES_INFO_TYPE && result == 0) {
    UINT32 fea = r.u32();
    if (!r.ok) fea = 0;
    l->peer_ext_fea = fea;
    if (fea & L2CAP_EXTFEA_FIXED_CHNLS) {
      l2cu_send_peer_info_req(l, L2CAP_FIXED_CHANNELS_INFO_TYPE);
      return;
    }
    l2cu_process_fixed_chnl_resp(l);
  } else if (type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
    if (result == 0 && r.left >= 8) memcpy(l->peer_chnl_mask, r.p, 8);
    l2cu_process_fixed_chnl_resp(l);
  }
  info_rsp_to_all(l);
}

void process_l2cap_cmd(tL2C_LCB* p_lcb, UINT8* p, UINT16 pkt_len) {
  L2cReader all{p, pkt_len};
  while (all.left >= L2CAP_CMD_OVERHEAD) {
    UINT8 code = all.u8();
    UINT8 id = all.u8();
    UINT16 cmd_len = all.u16();
    if (cmd_len > all.left) {
      L2CAP_TRACE_WARNING("Command len bad  pkt_len: %d  cmd_len: %d  code: %d", pkt_len, cmd_len,
                          code);
      return;
    }
    L2cReader r{all.p, cmd_len};
    all.skip(cmd_len);
    if (code == 0 || code > L2CAP_CMD_AMP_MOVE_CFM_RSP) {
      L2CAP_TRACE_WARNING("L2CAP - bad cmd code: %d", code);
      l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
      return;
    }
    if (cmd_len < min_cmd_len(code)) {
      // Too short for its own fixed fields: not understood.
      L2CAP_TRACE_WARNING("L2CAP - cmd too short  code: %d  len: %d", code, cmd_len);
      if (code != L2CAP_CMD_REJECT)
        l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
      continue;
    }
    switch (code) {
      case L2CAP_CMD_REJECT: {
        UINT16 reason = r.u16();
        if (reason == L2CAP_CMD_REJ_NOT_UNDERSTOOD) {
          if (p_lcb->w4_info_rsp) {
            btu_stop_timer(&p_lcb->info_timer_entry);
            p_lcb->w4_info_rsp = FALSE;
            info_rsp_to_all(p_lcb);
          }
        } else if (reason == L2CAP_CMD_REJ_MTU_EXCEEDED) {
          L2CAP_TRACE_WARNING("L2CAP - MTU rej Handle: %d MTU: %d", p_lcb->handle, r.u16());
        } else if (reason == L2CAP_CMD_REJ_INVALID_CID) {
          UINT16 rcid = r.u16();
          UINT16 lcid = r.u16();
          if (!r.ok) break;
          L2CAP_TRACE_WARNING("L2CAP - rej with CID invalid, LCID: 0x%04x RCID: 0x%04x", lcid,
                              rcid);
          tL2C_CCB* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
          if (c && c->remote_cid == rcid) l2c_csm_execute(c, L2CEVT_LP_DISCONNECT_IND, nullptr);
        }
        break;
      }
      case L2CAP_CMD_CONN_REQ:
        conn_req(p_lcb, id, r, false);
        break;
      case L2CAP_CMD_AMP_CONN_REQ:
        conn_req(p_lcb, id, r, true);
        break;
      case L2CAP_CMD_CONN_RSP:
      case L2CAP_CMD_AMP_CONN_RSP: {
        tL2C_CONN_INFO ci = {};
        ci.remote_cid = r.u16();
        UINT16 lcid = r.u16();
        ci.l2cap_result = r.u16();
        ci.l2cap_status = r.u16();
        memcpy(ci.bd_addr, p_lcb->remote_bd_addr, BD_ADDR_LEN);
        tL2C_CCB* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - no CCB for conn rsp, LCID: %d RCID: %d", lcid,
                              ci.remote_cid);
          break;
        }
        if (c->local_id != id) {
          L2CAP_TRACE_WARNING("L2CAP - con rsp - bad ID. Exp: %d Got: %d", c->local_id, id);
          break;
        }
        UINT16 evt = ci.l2cap_result == L2CAP_CONN_OK        ? L2CEVT_L2CAP_CONNECT_RSP
                     : ci.l2cap_result == L2CAP_CONN_PENDING ? L2CEVT_L2CAP_CONNECT_RSP_PND
                                                             : L2CEVT_L2CAP_CONNECT_RSP_NEG;
        l2c_csm_execute(c, evt, &ci);
        break;
      }
      case L2CAP_CMD_CONFIG_REQ: {
        UINT16 lcid = r.u16();
        tL2CAP_CFG_INFO cfg = {};
        cfg.flags = r.u16();
        tL2C_CCB* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c == nullptr) {
          l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_INVALID_CID, id, 0, 0);
          break;
        }
        UINT16 rej_len = 0;
        if (!l2cu_parse_cfg_options(r.p, r.left, &cfg, TRUE, &rej_len)) {
          c->remote_id = id;
          l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
          break;
        }
        c->remote_id = id;
        if (rej_len)
          l2cu_send_peer_config_rej(c, r.p, r.left, rej_len);
        else
          l2c_csm_execute(c, L2CEVT_L2CAP_CONFIG_REQ, &cfg);
        break;
      }
      case L2CAP_CMD_CONFIG_RSP: {
        UINT16 lcid = r.u16();
        tL2CAP_CFG_INFO cfg = {};
        cfg.flags = r.u16();
        cfg.result = r.u16();
        UINT16 rej_len = 0;
        if (!l2cu_parse_cfg_options(r.p, r.left, &cfg, FALSE, &rej_len)) break;
        tL2C_CCB* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd cfg rsp for unknown CID: 0x%04x", lcid);
          break;
        }
        if (c->local_id != id) {
          L2CAP_TRACE_WARNING("L2CAP - cfg rsp - bad ID. Exp: %d Got: %d", c->local_id, id);
          break;
        }
        l2c_csm_execute(c,
                        cfg.result == L2CAP_CFG_OK || cfg.result == L2CAP_CFG_PENDING
                            ? L2CEVT_L2CAP_CONFIG_RSP
                            : L2CEVT_L2CAP_CONFIG_RSP_NEG,
                        &cfg);
        break;
      }
      case L2CAP_CMD_DISC_REQ: {
        UINT16 lcid = r.u16();
        UINT16 rcid = r.u16();
        tL2C_CCB* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c == nullptr) {
          l2cu_send_peer_disc_rsp(p_lcb, id, lcid, rcid);
        } else if (c->remote_cid == rcid) {
          c->remote_id = id;
          l2c_csm_execute(c, L2CEVT_L2CAP_DISCONNECT_REQ, nullptr);
        }
        break;
      }
      case L2CAP_CMD_DISC_RSP: {
        UINT16 rcid = r.u16();
        UINT16 lcid = r.u16();
        tL2C_CCB* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
        if (c && c->remote_cid == rcid && c->local_id == id)
          l2c_csm_execute(c, L2CEVT_L2CAP_DISCONNECT_RSP, nullptr);
        break;
      }
      case L2CAP_CMD_ECHO_REQ:
        l2cu_send_peer_echo_rsp(p_lcb, id, nullptr, 0);
        break;
      case L2CAP_CMD_ECHO_RSP:
        if (p_lcb->p_echo_rsp_cb) {
          tL2CA_ECHO_RSP_CB* cb = p_lcb->p_echo_rsp_cb;
          p_lcb->p_echo_rsp_cb = nullptr;
          cb(0);
        }
        break;
      case L2CAP_CMD_INFO_REQ:
        l2cu_send_peer_info_rsp(p_lcb, id, r.u16());
        break;
      case L2CAP_CMD_INFO_RSP:
        info_rsp(p_lcb, r);
        break;
      case L2CAP_CMD_AMP_MOVE_REQ: {
        UINT16 icid = r.u16();
        UINT8 dest = r.u8();
        tL2C_CCB* c = l2cb.amp_registered ? l2cu_find_ccb_by_remote_cid(p_lcb, icid) : nullptr;
        if (c == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd AMP move req for unknown CID: 0x%04x  Ctrlr: %u", icid,
                              dest);
          break;
        }
        c->remote_id = id;
        l2c_csm_execute(c, L2CEVT_AMP_MOVE_REQ, &dest);
        break;
      }
      case L2CAP_CMD_AMP_MOVE_RSP: {
        UINT16 icid = r.u16();
        UINT16 result = r.u16();
        tL2C_CCB* c = l2cb.amp_registered ? l2cu_find_ccb_by_cid(p_lcb, icid) : nullptr;
        if (c == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd AMP move rsp for unknown CID: 0x%04x  Result: %u", icid,
                              result);
          break;
        }
        l2c_csm_execute(c, L2CEVT_AMP_MOVE_RSP, &result);
        break;
      }
      case L2CAP_CMD_AMP_MOVE_CFM: {
        UINT16 icid = r.u16();
        UINT16 result = r.u16();
        tL2C_CCB* c = l2cb.amp_registered ? l2cu_find_ccb_by_remote_cid(p_lcb, icid) : nullptr;
        if (c == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd AMP move cfm for unknown CID: 0x%04x  Result: %u", icid,
                              result);
          break;
        }
        l2cu_send_peer_move_cfm_rsp(c, id);
        l2c_csm_execute(c, L2CEVT_AMP_MOVE_CFM, &result);
        break;
      }
      case L2CAP_CMD_AMP_MOVE_CFM_RSP: {
        UINT16 icid = r.u16();
        tL2C_CCB* c = l2cb.amp_registered ? l2cu_find_ccb_by_cid(p_lcb, icid) : nullptr;
        if (c == nullptr) {
          L2CAP_TRACE_WARNING("L2CAP - rcvd AMP move cfm_rsp for unknown CID: 0x%04x", icid);
          break;
        }
        l2c_csm_execute(c, L2CEVT_AMP_MOVE_CFM_RSP, nullptr);
        break;
      }
    }
    // A callback may have released the link.
    if (!p_lcb->in_use) return;
  }
}

// ---- Fixed channels ----

static bool fixed_cid_ok(UINT16 cid) {
  return cid >= L2CAP_FIRST_FIXED_CHNL && cid <= L2CAP_LAST_FIXED_CHNL &&
         l2cb.fixed_reg[cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb;
}

BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, const tL2CAP_FIXED_CHNL_REG* p_freg) {
  if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL ||
      p_freg == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_RegisterFixedChannel()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL] = *p_freg;
  return TRUE;
}

BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, const BD_ADDR rem_bda) {
  L2CAP_TRACE_API("L2CA_ConnectFixedChnl()  CID: 0x%04x  BDA: %08x%04x", fixed_cid,
                  l2c_addr_hi(rem_bda), l2c_addr_lo(rem_bda));
  if (!fixed_cid_ok(fixed_cid)) {
    L2CAP_TRACE_ERROR("L2CA_ConnectFixedChnl()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - BTU not ready", fixed_cid);
    return FALSE;
  }
  int i = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(rem_bda);
  if (l) {
    if (!(l->peer_chnl_mask[0] & (1 << fixed_cid))) {
      L2CAP_TRACE_EVENT("L2CA_ConnectFixedChnl()  CID: 0x%04x  BDA: %08x%04x not supported",
                        fixed_cid, l2c_addr_hi(rem_bda), l2c_addr_lo(rem_bda));
      return FALSE;
    }
    if (!l2cu_initialize_fixed_ccb(l, fixed_cid, &l2cb.fixed_reg[i].fixed_chnl_opts)) {
      L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - LCB but no CCB", fixed_cid);
      return FALSE;
    }
    if (l2cb.fixed_reg[i].pL2CA_FixedConn_Cb)
      l2cb.fixed_reg[i].pL2CA_FixedConn_Cb(l->remote_bd_addr, TRUE, 0);
    return TRUE;
  }
  l = l2cu_allocate_lcb(rem_bda, FALSE);
  if (l == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - no LCB", fixed_cid);
    return FALSE;
  }
  if (!l2cu_initialize_fixed_ccb(l, fixed_cid, &l2cb.fixed_reg[i].fixed_chnl_opts)) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - no CCB", fixed_cid);
    l2cu_release_lcb(l);
    return FALSE;
  }
  return l2cu_create_conn(l);
}

BOOLEAN L2CA_SendFixedChnlData(UINT16 fixed_cid, const BD_ADDR rem_bda, BT_HDR* p_buf) {
  L2CAP_TRACE_API("L2CA_SendFixedChnlData()  CID: 0x%04x  BDA: %08x%04x", fixed_cid,
                  l2c_addr_hi(rem_bda), l2c_addr_lo(rem_bda));
  if (!fixed_cid_ok(fixed_cid)) {
    L2CAP_TRACE_ERROR("L2CA_SendFixedChnlData()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData(0x%04x) - BTU not ready", fixed_cid);
    return FALSE;
  }
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(rem_bda);
  if (l == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData(0x%04x) - no LCB", fixed_cid);
    return FALSE;
  }
  if (!(l->peer_chnl_mask[0] & (1 << fixed_cid))) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - peer does not support fixed chnl: 0x%04x",
                        fixed_cid);
    return FALSE;
  }
  p_buf->event = 0;
  p_buf->layer_specific = L2CAP_FLUSHABLE_CH_BASED;
  int i = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  if (!l2cu_initialize_fixed_ccb(l, fixed_cid, &l2cb.fixed_reg[i].fixed_chnl_opts)) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - no CCB for chnl: 0x%4x", fixed_cid);
    return FALSE;
  }
  l2c_enqueue_peer_data(l->p_fixed_ccbs[i], p_buf);
  l2c_link_check_send_pkts(l, nullptr, nullptr);
  if (l->link_state == LST_CONNECTED && l->p_first_ccb == nullptr && l->p_first_llcb == nullptr)
    l2cu_no_dynamic_ccbs(l);
  return TRUE;
}

BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, const BD_ADDR rem_bda) {
  if (!fixed_cid_ok(fixed_cid)) {
    L2CAP_TRACE_ERROR("L2CA_RemoveFixedChnl()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  int i = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(rem_bda);
  if (l == nullptr || l->p_fixed_ccbs[i] == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_RemoveFixedChnl()  CID: 0x%04x  BDA: %08x%04x not connected",
                        fixed_cid, l2c_addr_hi(rem_bda), l2c_addr_lo(rem_bda));
    return FALSE;
  }
  L2CAP_TRACE_API("L2CA_RemoveFixedChnl()  CID: 0x%04x  BDA: %08x%04x", fixed_cid,
                  l2c_addr_hi(rem_bda), l2c_addr_lo(rem_bda));
  tL2C_CCB* f = l->p_fixed_ccbs[i];
  l->p_fixed_ccbs[i] = nullptr;
  l2cu_release_ccb(f);
  if (l->link_state == LST_CONNECTED && l->p_first_ccb == nullptr && l->p_first_llcb == nullptr)
    l2cu_no_dynamic_ccbs(l);
  return TRUE;
}

BOOLEAN L2CA_SetFixedChannelTout(const BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout) {
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(rem_bda);
  bool ok = fixed_cid >= L2CAP_FIRST_FIXED_CHNL && fixed_cid <= L2CAP_LAST_FIXED_CHNL;
  tL2C_CCB* f = ok && l ? l->p_fixed_ccbs[fixed_cid - L2CAP_FIRST_FIXED_CHNL] : nullptr;
  if (f == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_SetFixedChannelTout()  CID: 0x%04x  BDA: %08x%04x not connected",
                        fixed_cid, l2c_addr_hi(rem_bda), l2c_addr_lo(rem_bda));
    return FALSE;
  }
  f->fixed_chnl_idle_tout = idle_tout;
  if (l->link_state == LST_CONNECTED && l->p_first_ccb == nullptr && l->p_first_llcb == nullptr)
    l2cu_no_dynamic_ccbs(l);
  return TRUE;
}

BOOLEAN L2CA_AmpRegister(const tL2CAP_AMP_CBACKS* p_cbacks, tL2CA_FIXED_CHNL_CB* p_conn_cb,
                         tL2CA_FIXED_DATA_CB* p_data_cb) {
  l2cb.amp_cbacks = *p_cbacks;
  l2cb.amp_registered = TRUE;
  tL2CAP_FIXED_CHNL_REG reg = {};
  reg.pL2CA_FixedConn_Cb = p_conn_cb;
  reg.pL2CA_FixedData_Cb = p_data_cb;
  reg.fixed_chnl_opts = {L2CAP_FCR_ERTM_MODE, 1, 255, 2000, 12000, 670};
  reg.default_idle_tout = 0;
  return L2CA_RegisterFixedChannel(L2CAP_AMP_CID, &reg);
}

static tL2C_CCB* moving_ccb(const char* what, UINT16 lcid) {
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("%s - no CCB for CID: 0x%04x", what, lcid);
  } else if (c->chnl_state != CST_AMP_MOVING) {
    L2CAP_TRACE_WARNING("%s - CID: 0x%04x in wrong state: %u", what, lcid, c->chnl_state);
    c = nullptr;
  }
  return c;
}

BOOLEAN L2CA_AmpMoveChanRsp(UINT16 lcid, UINT16 result) {
  tL2C_CCB* c = moving_ccb("L2CA_AmpMoveChanRsp", lcid);
  if (c == nullptr) return FALSE;
  l2cu_send_peer_move_rsp(c, result);
  // A collision answer keeps this side's own move request going.
  if (result != L2CAP_MOVE_OK && result != L2CAP_MOVE_PENDING && result != L2CAP_MOVE_COLLISION)
    l2c_csm_move_refused(c);
  return TRUE;
}

BOOLEAN L2CA_AmpMoveChanCfm(UINT16 lcid, UINT16 result) {
  tL2C_CCB* c = moving_ccb("L2CA_AmpMoveChanCfm", lcid);
  if (c == nullptr) return FALSE;
  l2cu_send_peer_move_cfm(c, result);
  return TRUE;
}
