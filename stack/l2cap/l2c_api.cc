// L2CAP API: registration, channels, configuration, data and link settings.
#include <string.h>

#include "btm_api.h"
#include "hcimsgs.h"
#include "l2c_int.h"

static const BD_ADDR BD_ANY = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p) {
  L2CAP_TRACE_API("L2CAP - L2CA_Register() called for PSM: 0x%04x", psm);
  if (!p || !p->pL2CA_ConfigInd_Cb || !p->pL2CA_ConfigCfm_Cb || !p->pL2CA_DataInd_Cb ||
      !p->pL2CA_DisconnectInd_Cb) {
    L2CAP_TRACE_ERROR("L2CAP - no cb registering PSM: 0x%04x", psm);
    return 0;
  }
  if ((psm & 0x0101) != 0x0001) {
    L2CAP_TRACE_ERROR("L2CAP - invalid PSM value, PSM: 0x%04x", psm);
    return 0;
  }
  UINT16 vpsm = psm;
  if (psm >= 0x1001 && p->pL2CA_ConnectInd_Cb == nullptr) {
    for (vpsm = 0x1002; vpsm < 0x8000; vpsm += 2)
      if (l2cu_find_rcb_by_psm(vpsm) == nullptr) break;
    L2CAP_TRACE_API("L2CA_Register - Real PSM: 0x%04x  Virtual PSM: 0x%04x", psm, vpsm);
  }
  tL2C_RCB* r = l2cu_find_rcb_by_psm(vpsm);
  if (r == nullptr) r = l2cu_allocate_rcb(vpsm);
  if (r == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no RCB available, PSM: 0x%04x  vPSM: 0x%04x", psm, vpsm);
    return 0;
  }
  r->api = *p;
  r->real_psm = psm;
  return vpsm;
}

void L2CA_Deregister(UINT16 psm) {
  L2CAP_TRACE_API("L2CAP - L2CA_Deregister() called for PSM: 0x%04x", psm);
  tL2C_RCB* r = l2cu_find_rcb_by_psm(psm);
  if (r == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - PSM: 0x%04x not found for deregistration", psm);
    return;
  }
  // Every channel of the registration goes, on every link, so that none
  // keeps a pointer to the freed block.
  for (tL2C_CCB& c : l2cb.ccb_pool) {
    if (!c.in_use || c.p_rcb != r) continue;
    if (c.chnl_state == CST_W4_L2CAP_DISCONNECT_RSP || c.chnl_state == CST_W4_L2CA_DISCONNECT_RSP ||
        (c.p_lcb && c.p_lcb->link_state == LST_DISCONNECTING)) {
      l2cu_release_ccb(&c);
      continue;
    }
    l2c_csm_execute(&c, L2CEVT_L2CA_DISCONNECT_REQ, nullptr);
    if (c.in_use && c.p_rcb == r) c.p_rcb = nullptr;
  }
  l2cu_release_rcb(r);
}

UINT16 L2CA_AllocatePSM(void) {
  L2CAP_TRACE_API("L2CA_AllocatePSM");
  UINT16 psm = l2cb.dyn_psm;
  for (int guard = 0; guard < 0x10000; guard++) {
    psm = (UINT16)(psm + 2);
    if (psm > 0xFEFF) {
      psm = 0x1001;
    } else if (psm & 0x0100) {
      psm = (UINT16)(psm + 0x0100);
      if (psm > 0xFEFF) psm = 0x1001;
    }
    if (psm >= 0x5AE1 && psm <= 0x5AFF) continue;
    if (l2cu_find_rcb_by_psm(psm) == nullptr) break;
  }
  l2cb.dyn_psm = psm;
  return psm;
}

static void apply_ertm(tL2C_CCB* c, const tL2CAP_ERTM_INFO* e) {
  if (e == nullptr) return;
  c->ertm_info = *e;
  UINT8* pools[] = {&c->ertm_info.user_rx_pool_id, &c->ertm_info.user_tx_pool_id,
                    &c->ertm_info.fcr_rx_pool_id, &c->ertm_info.fcr_tx_pool_id};
  for (UINT8* p : pools)
    if (*p == L2CAP_USE_DEFAULT_POOL || *p >= GKI_NUM_TOTAL_BUF_POOLS) *p = L2CAP_DEFAULT_POOL;
  c->max_rx_mtu = (UINT16)(GKI_get_pool_bufsize(c->ertm_info.user_rx_pool_id) - 19);
}

UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR p_bd_addr) {
  return L2CA_ErtmConnectReq(psm, p_bd_addr, nullptr);
}

UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR p_bd_addr, const tL2CAP_ERTM_INFO* e) {
  L2CAP_TRACE_API(
      "L2CA_ErtmConnectReq()  PSM: 0x%04x  BDA: %08x%04x  p_ertm_info: 0x%08x allowed:0x%x "
      "preferred:%d",
      psm, l2c_addr_hi(p_bd_addr), l2c_addr_lo(p_bd_addr), (UINT32)(uintptr_t)e,
      e ? e->allowed_modes : 0, e ? e->preferred_mode : 0);
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CAP connect req - BTU not ready");
    return 0;
  }
  tL2C_RCB* r = l2cu_find_rcb_by_psm(psm);
  if (r == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no RCB for L2CA_conn_req, PSM: 0x%04x", psm);
    return 0;
  }
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(p_bd_addr);
  bool new_link = false;
  if (l == nullptr) {
    l = l2cu_allocate_lcb(p_bd_addr, FALSE);
    new_link = true;
    if (l == nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - conn not started for PSM: 0x%04x  p_lcb: 0x%08x", psm, 0u);
      return 0;
    }
  }
  tL2C_CCB* c = l2cu_allocate_ccb(l, 0);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_req, PSM: 0x%04x", psm);
    if (new_link) l2cu_release_lcb(l);
    return 0;
  }
  c->p_rcb = r;
  apply_ertm(c, e);
  UINT16 cid = c->local_cid;
  if (new_link) {
    // The channel rides on the link's page; a failed page releases both.
    if (!l2cu_create_conn(l)) {
      L2CAP_TRACE_WARNING("L2CAP - conn not started for PSM: 0x%04x  p_lcb: 0x%08x", psm,
                          (UINT32)(uintptr_t)l);
      return 0;
    }
  } else if (l->link_state == LST_CONNECTED) {
    l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_REQ, nullptr);
  } else if (l->link_state == LST_DISCONNECTING) {
    L2CAP_TRACE_DEBUG("L2CAP API - link disconnecting: RETRY LATER");
    l->p_pending_ccb = c;
  }
  L2CAP_TRACE_API("L2CAP - L2CA_conn_req(psm: 0x%04x) returned CID: 0x%04x", psm, cid);
  return cid;
}

BOOLEAN L2CA_ConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  return L2CA_ErtmConnectRsp(p_bd_addr, id, lcid, result, status, nullptr);
}

BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            const tL2CAP_ERTM_INFO* e) {
  L2CAP_TRACE_API(
      "L2CA_ErtmConnectRsp()  CID: 0x%04x  Result: %d  Status: %d  BDA: %08x%04x  "
      "p_ertm_info:0x%08x",
      lcid, result, status, l2c_addr_hi(p_bd_addr), l2c_addr_lo(p_bd_addr), (UINT32)(uintptr_t)e);
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(p_bd_addr);
  if (l == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_conn_rsp");
    return FALSE;
  }
  tL2C_CCB* c = l2cu_find_ccb_by_cid(l, lcid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_rsp");
    return FALSE;
  }
  if (c->remote_id != id) {
    L2CAP_TRACE_WARNING("L2CAP - bad id in L2CA_conn_rsp. Exp: %d  Got: %d", c->remote_id, id);
    return FALSE;
  }
  apply_ertm(c, e);
  tL2C_CONN_INFO ci = {};
  ci.l2cap_result = result;
  ci.l2cap_status = status;
  if (result == L2CAP_CONN_OK)
    l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_RSP, nullptr);
  else if (result == L2CAP_CONN_PENDING)
    l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_RSP, &ci);
  else
    l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_RSP_NEG, &ci);
  return TRUE;
}

BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO* p_cfg) {
  L2CAP_TRACE_API("L2CA_ConfigReq()  CID 0x%04x: fcr_present:%d (mode %d) mtu_present:%d (%d)", cid,
                  p_cfg->fcr_present, p_cfg->fcr.mode, p_cfg->mtu_present, p_cfg->mtu);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_cfg_req, CID: %d", cid);
    return FALSE;
  }
  if (!l2c_fcr_adj_our_req_options(c, p_cfg)) return FALSE;
  if (!p_cfg->fcr_present || p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
    if (p_cfg->mtu_present && p_cfg->mtu > L2CAP_MTU_SIZE) {
      L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", p_cfg->mtu);
      p_cfg->mtu = L2CAP_MTU_SIZE;
    }
  }
  c->our_cfg = *p_cfg;
  l2c_csm_execute(c, L2CEVT_L2CA_CONFIG_REQ, p_cfg);
  return TRUE;
}

BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO* p_cfg) {
  L2CAP_TRACE_API(
      "L2CA_ConfigRsp()  CID: 0x%04x  Result: %d MTU present:%d Flush TO:%d FCR:%d FCS:%d", cid,
      p_cfg->result, p_cfg->mtu_present, p_cfg->flush_to_present, p_cfg->fcr_present,
      p_cfg->fcs_present);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_cfg_rsp, CID: %d", cid);
    return FALSE;
  }
  if (p_cfg->result == L2CAP_CFG_OK || p_cfg->result == L2CAP_CFG_PENDING) {
    l2c_csm_execute(c, L2CEVT_L2CA_CONFIG_RSP, p_cfg);
  } else {
    p_cfg->fcr_present = FALSE;
    if (p_cfg->mtu_present) c->peer_cfg.mtu_present = FALSE;
    if (p_cfg->flush_to_present) c->peer_cfg.flush_to_present = FALSE;
    if (p_cfg->qos_present) c->peer_cfg.qos_present = FALSE;
    l2c_csm_execute(c, L2CEVT_L2CA_CONFIG_RSP_NEG, p_cfg);
  }
  return TRUE;
}

BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  L2CAP_TRACE_API("L2CA_DisconnectReq()  CID: 0x%04x", cid);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_disc_req, CID: %d", cid);
    return FALSE;
  }
  l2c_csm_execute(c, L2CEVT_L2CA_DISCONNECT_REQ, nullptr);
  return TRUE;
}

BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
  L2CAP_TRACE_API("L2CA_DisconnectRsp()  CID: 0x%04x", cid);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_disc_rsp, CID: %d", cid);
    return FALSE;
  }
  l2c_csm_execute(c, L2CEVT_L2CA_DISCONNECT_RSP, nullptr);
  return TRUE;
}

UINT8 l2c_data_write(UINT16 cid, BT_HDR* p_data, UINT16 flags) {
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_DataWrite, CID: %d", cid);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  if (p_data->len > c->peer_cfg.mtu) {
    L2CAP_TRACE_WARNING("L2CAP - CID: 0x%04x  cannot send message bigger than peer's mtu size",
                        cid);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  if (c->cong_sent) {
    L2CAP_TRACE_ERROR(
        "L2CAP - CID: 0x%04x cannot send, already congested  xmit_hold_q.count: %u  buff_quota: %u",
        cid, c->xmit_hold_q.count, c->buff_quota);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  p_data->layer_specific = flags;
  l2c_csm_execute(c, L2CEVT_L2CA_DATA_WRITE, p_data);
  return c->in_use && c->cong_sent ? L2CAP_DW_CONGESTED : L2CAP_DW_SUCCESS;
}

UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data) {
  L2CAP_TRACE_API("L2CA_DataWrite()  CID: 0x%04x  Len: %d", cid, p_data->len);
  return l2c_data_write(cid, p_data, L2CAP_FLUSHABLE_CH_BASED);
}

UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR* p_data, UINT16 flags) {
  L2CAP_TRACE_API("L2CA_DataWriteEx()  CID: 0x%04x  Len: %d Flags:0x%04X", cid, p_data->len, flags);
  return l2c_data_write(cid, p_data, flags);
}

UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush) {
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (c == nullptr || c->p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_FlushChannel()  abnormally returning 0  CID: 0x%04x", lcid);
    return 0;
  }
  tL2C_LCB* l = c->p_lcb;
  if (num_to_flush)
    L2CAP_TRACE_API(
        "L2CA_FlushChannel (FLUSH)  CID: 0x%04x  NumToFlush: %d  QC: %u  pFirst: 0x%08x", lcid,
        num_to_flush, c->xmit_hold_q.count, (UINT32)(uintptr_t)c->xmit_hold_q.p_first);
  else
    L2CAP_TRACE_API("L2CA_FlushChannel (QUERY)  CID: 0x%04x", lcid);
  UINT16 from_link = 0, from_hold = 0;
  tL2C_LLCB* ll = (tL2C_LLCB*)c->p_llcb;
  if (ll && c->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
    if (num_to_flush) from_link = l2c_amp_flush_chnl_frames(ll, lcid, num_to_flush, false);
  } else if (c->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
    for (BT_HDR *b = (BT_HDR*)GKI_getfirst(&l->link_xmit_data_q), *n; b && from_link < num_to_flush;
         b = n) {
      n = (BT_HDR*)GKI_getnext(b);
      if (b->event == lcid && b->layer_specific == 0) {
        GKI_remove_from_queue(&l->link_xmit_data_q, b);
        GKI_freebuf(b);
        from_link++;
      }
    }
  }
  while (from_link + from_hold < num_to_flush) {
    BT_HDR* b = (BT_HDR*)GKI_dequeue(&c->xmit_hold_q);
    if (b == nullptr) break;
    GKI_freebuf(b);
    from_hold++;
  }
  if (from_hold && c->p_rcb && c->p_rcb->api.pL2CA_TxComplete_Cb)
    c->p_rcb->api.pL2CA_TxComplete_Cb(lcid, from_hold);
  UINT16 left = c->xmit_hold_q.count;
  if (ll) left = (UINT16)(left + l2c_amp_count_chnl_frames(ll, lcid));
  for (BT_HDR* b = (BT_HDR*)GKI_getfirst(&l->link_xmit_data_q); b; b = (BT_HDR*)GKI_getnext(b))
    if (b->event == lcid) left++;
  L2CAP_TRACE_DEBUG("L2CA_FlushChannel()  flushed: %u + %u,  num_left: %u", from_link, from_hold,
                    left);
  l2cu_check_channel_congestion(c);
  return left;
}

BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, tL2CAP_CFG_INFO** pp_our, UINT16* p_our_bits,
                              tL2CAP_CFG_INFO** pp_peer, UINT16* p_peer_bits) {
  L2CAP_TRACE_API("L2CA_GetCurrentConfig()  CID: 0x%04x", lcid);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (c == nullptr) {
    L2CAP_TRACE_ERROR("No CCB for CID:0x%04x", lcid);
    return FALSE;
  }
  *pp_our = &c->our_cfg;
  UINT16 b = 0;
  if (c->our_cfg.mtu_present) b |= L2CAP_CH_CFG_MASK_MTU;
  if (c->our_cfg.qos_present) b |= L2CAP_CH_CFG_MASK_QOS;
  if (c->our_cfg.flush_to_present) b |= L2CAP_CH_CFG_MASK_FLUSH_TO;
  if (c->our_cfg.fcr_present) b |= L2CAP_CH_CFG_MASK_FCR;
  if (c->our_cfg.fcs_present) b |= L2CAP_CH_CFG_MASK_FCS;
  if (c->our_cfg.ext_flow_spec_present) b |= L2CAP_CH_CFG_MASK_EXT_FLOW_SPEC;
  *p_our_bits = b;
  *pp_peer = &c->peer_cfg;
  *p_peer_bits = c->peer_cfg_bits;
  return TRUE;
}

UINT8 L2CA_GetChnlFcrMode(UINT16 lcid) {
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (c == nullptr) {
    L2CAP_TRACE_API("L2CA_GetChnlFcrMode() returns mode L2CAP_FCR_BASIC_MODE");
    return L2CAP_FCR_BASIC_MODE;
  }
  L2CAP_TRACE_API("L2CA_GetChnlFcrMode() returns mode %d", c->peer_cfg.fcr.mode);
  return c->peer_cfg.fcr.mode;
}

BOOLEAN L2CA_GetPeerFeatures(const BD_ADDR bd_addr, UINT32* p_ext_feat, UINT8* p_chnl_mask) {
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (l == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_GetPeerFeatures() No BDA: %08x%04x", l2c_addr_hi(bd_addr),
                        l2c_addr_lo(bd_addr));
    return FALSE;
  }
  L2CAP_TRACE_API("L2CA_GetPeerFeatures() BDA: %08x%04x  ExtFea: 0x%08x  Chnl_Mask[0]: 0x%02x",
                  l2c_addr_hi(bd_addr), l2c_addr_lo(bd_addr), l->peer_ext_fea,
                  l->peer_chnl_mask[0]);
  *p_ext_feat = l->peer_ext_fea;
  memcpy(p_chnl_mask, l->peer_chnl_mask, sizeof l->peer_chnl_mask);
  return TRUE;
}

BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global) {
  if (is_global) {
    l2cb.idle_timeout = timeout;
    return TRUE;
  }
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetIdleTimeout, CID: %d", cid);
    return FALSE;
  }
  if (c->p_lcb && c->p_lcb->in_use && c->p_lcb->link_state == LST_CONNECTED) {
    c->p_lcb->idle_timeout = timeout;
    return TRUE;
  }
  return FALSE;
}

BOOLEAN L2CA_SetIdleTimeoutByBdAddr(const BD_ADDR bd_addr, UINT16 timeout) {
  if (memcmp(bd_addr, BD_ANY, BD_ADDR_LEN) == 0) {
    for (tL2C_LCB& l : l2cb.lcb_pool)
      if (l.in_use && l.link_state == LST_CONNECTED) l.idle_timeout = timeout;
    return TRUE;
  }
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (l == nullptr || l->link_state != LST_CONNECTED) return FALSE;
  l->idle_timeout = timeout;
  return TRUE;
}

BOOLEAN L2CA_SetFlushTimeout(const BD_ADDR bd_addr, UINT16 flush_tout) {
  UINT16 stored = flush_tout, slots;
  if (flush_tout == 0 || flush_tout == 0xFFFF) {
    stored = 0xFFFF;
    slots = 0;
  } else if (flush_tout == 1) {
    slots = 1;
  } else {
    UINT32 s = ((UINT32)flush_tout * 8 + 3) / 5;
    if (s >= 2048) {
      L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout timeout(0x%x) is out of range", flush_tout);
      return FALSE;
    }
    slots = (UINT16)s;
  }
  if (memcmp(bd_addr, BD_ANY, BD_ADDR_LEN) == 0) {
    for (tL2C_LCB& l : l2cb.lcb_pool) {
      if (!l.in_use || l.link_state != LST_CONNECTED || l.link_flush_tout == stored) continue;
      l.link_flush_tout = stored;
      if (!btsnd_hcic_write_auto_flush_tout(l.handle, slots)) return FALSE;
    }
    return TRUE;
  }
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (l == nullptr || l->link_state != LST_CONNECTED) {
    L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout No lcb for bd_addr [...;%02x%02x%02x]",
                        bd_addr[3], bd_addr[4], bd_addr[5]);
    return FALSE;
  }
  if (l->link_flush_tout == stored) return TRUE;
  l->link_flush_tout = stored;
  L2CAP_TRACE_API("L2CA_SetFlushTimeout 0x%04x ms for bd_addr [...;%02x%02x%02x]", flush_tout,
                  bd_addr[3], bd_addr[4], bd_addr[5]);
  return btsnd_hcic_write_auto_flush_tout(l->handle, slots);
}

BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable) {
  L2CAP_TRACE_API("L2CA_SetChnlFlushability()  CID: 0x%04x  is_flushable: %d", cid, is_flushable);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetChnlFlushability, CID: %d", cid);
    return FALSE;
  }
  c->is_flushable = is_flushable;
  return TRUE;
}

BOOLEAN L2CA_SetTxPriority(UINT16 cid, UINT8 priority) {
  L2CAP_TRACE_API("L2CA_SetTxPriority()  CID: 0x%04x, priority:%d", cid, priority);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr || priority >= L2CAP_NUM_CHNL_PRIORITY) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetTxPriority, CID: %d", cid);
    return FALSE;
  }
  l2cu_change_pri_ccb(c, priority);
  return TRUE;
}

BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, UINT8 tx, UINT8 rx) {
  L2CAP_TRACE_API("L2CA_SetChnlDataRate()  CID: 0x%04x, tx:%d, rx:%d", cid, tx, rx);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetChnlDataRate, CID: %d", cid);
    return FALSE;
  }
  c->tx_data_rate = tx;
  c->rx_data_rate = rx;
  l2c_link_adjust_chnl_allocation();
  if (tL2C_LLCB* ll = (tL2C_LLCB*)c->p_llcb)
    l2c_amp_link_adjust_allocation(ll->p_lc ? ll->p_lc->ctrl_id : 0);
  return TRUE;
}

UINT8 L2CA_SetDesireRole(UINT8 new_role) {
  L2CAP_TRACE_API("L2CA_SetDesireRole() new:x%x, disallow_switch:%d", new_role,
                  l2cb.disallow_switch);
  if ((new_role & 0xC0) != 0xC0) {
    if (new_role & 0x80) l2cb.disallow_switch = FALSE;
    if (new_role & 0x40) l2cb.disallow_switch = TRUE;
  }
  if (new_role <= 1) l2cb.desire_role = new_role;
  return l2cb.desire_role;
}

BOOLEAN L2CA_SetAclPriority(const BD_ADDR bd_addr, UINT8 priority) {
  L2CAP_TRACE_API("L2CA_SetAclPriority()  bdaddr: %02x%02x%02x%02x%04x, priority:%d", bd_addr[0],
                  bd_addr[1], bd_addr[2], bd_addr[3], l2c_addr_lo(bd_addr), priority);
  return l2cu_set_acl_priority(bd_addr, priority, FALSE);
}

BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled) {
  UINT8 busy = data_enabled ? 0 : 1;
  L2CAP_TRACE_API("L2CA_FlowControl(%d)  CID: 0x%04x", busy, cid);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_FlowControl, CID: 0x%04x  data_enabled: %d", cid,
                        data_enabled);
    return FALSE;
  }
  if (c->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
    L2CAP_TRACE_EVENT("L2CA_FlowControl()  invalid mode:%d", c->peer_cfg.fcr.mode);
    return FALSE;
  }
  if (c->fcrb.local_busy == (BOOLEAN)busy) return TRUE;
  c->fcrb.local_busy = busy;
  if (c->chnl_state == CST_OPEN && !c->fcrb.wait_ack) {
    if (busy)
      l2c_fcr_send_S_frame(c, L2CAP_FCR_SUP_RNR, 0);
    else
      l2c_fcr_send_S_frame(c, L2CAP_FCR_SUP_RR, L2CAP_FCR_P_BIT_FLAG);
  }
  return TRUE;
}

BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track) {
  L2CAP_TRACE_API("L2CA_SendTestSFrame()  CID: 0x%04x  Type: 0x%02x  back_track: %u", cid, sup_type,
                  back_track);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, cid);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SendTestSFrame, CID: %d", cid);
    return FALSE;
  }
  if (c->chnl_state != CST_OPEN || c->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) return FALSE;
  c->fcrb.next_seq_expected =
      (UINT8)((c->fcrb.next_seq_expected - back_track) & L2CAP_FCR_SEQ_MODULO);
  l2c_fcr_send_S_frame(c, sup_type & 3, sup_type & (L2CAP_FCR_P_BIT_FLAG | L2CAP_FCR_F_BIT_FLAG));
  return TRUE;
}

BOOLEAN L2CA_Ping(const BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB* p_callback) {
  L2CAP_TRACE_API("L2CA_Ping()  BDA: %02x-%02x-%02x-%02x-%02x-%02x", p_bd_addr[0], p_bd_addr[1],
                  p_bd_addr[2], p_bd_addr[3], p_bd_addr[4], p_bd_addr[5]);
  if (!BTM_IsDeviceUp()) return FALSE;
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(p_bd_addr);
  if (l) {
    if (l->p_echo_rsp_cb) {
      L2CAP_TRACE_WARNING("L2CAP - rejected second L2CA_ping");
      return FALSE;
    }
    if (l->link_state == LST_DISCONNECTING) {
      L2CAP_TRACE_WARNING("L2CAP - L2CA_ping rejected - link disconnecting");
      return FALSE;
    }
    l->p_echo_rsp_cb = p_callback;
    if (l->link_state == LST_CONNECTED) {
      l2cu_send_peer_echo_req(l, nullptr, 0);
      btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_ECHO_RSP_TOUT);
    }
    return TRUE;
  }
  l = l2cu_allocate_lcb(p_bd_addr, FALSE);
  if (l == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_ping");
    return FALSE;
  }
  if (!l2cu_create_conn(l)) return FALSE;
  l->p_echo_rsp_cb = p_callback;
  return TRUE;
}

UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, const BD_ADDR p_bd_addr) {
  L2CAP_TRACE_API("L2CA_LocalLoopbackReq()  PSM: %d  Handle: 0x%04x", psm, handle);
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CAP loop req - BTU not ready");
    return 0;
  }
  tL2C_RCB* r = l2cu_find_rcb_by_psm(psm);
  if (r == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no RCB for L2CA_conn_req, PSM: %d", psm);
    return 0;
  }
  tL2C_LCB* l = l2cu_allocate_lcb(p_bd_addr, FALSE);
  if (l == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_conn_req");
    return 0;
  }
  l->link_state = LST_CONNECTED;
  l->handle = handle;
  tL2C_CCB* c = l2cu_allocate_ccb(l, 0);
  if (c == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_req");
    return 0;
  }
  c->p_rcb = r;
  c->chnl_state = CST_OPEN;
  c->remote_cid = c->local_cid;
  c->config_done = IB_CFG_DONE | OB_CFG_DONE;
  return c->local_cid;
}
