// L2CAP blocks (allocation, release, lookups), link set-up and idle
// handling, fixed-channel blocks and the signalling command builders.
#include <string.h>

#include <initializer_list>

#include "btm_api.h"
#include "hcimsgs.h"
#include "l2c_int.h"
#include "qre_main_api.h"

// ---- Links ----

tL2C_LCB* l2cu_allocate_lcb(const BD_ADDR p_bd_addr, BOOLEAN is_bonding) {
  for (tL2C_LCB& l : l2cb.lcb_pool) {
    if (l.in_use) continue;
    memset(&l, 0, sizeof l);
    memcpy(l.remote_bd_addr, p_bd_addr, BD_ADDR_LEN);
    l.in_use = TRUE;
    l.link_state = LST_DISCONNECTED;
    l.handle = 0xFFFF;
    l.link_flush_tout = 0xFFFF;
    l.timer_entry.param = L2C_LCB_PARAM(&l);
    l.info_timer_entry.param = L2C_LCB_PARAM(&l);
    l.idle_timeout = l2cb.idle_timeout;
    l.id = 1;
    l.is_bonding = is_bonding;
    l2cb.num_links_active++;
    l2c_link_adjust_allocation();
    return &l;
  }
  return nullptr;
}

void l2cu_release_lcb(tL2C_LCB* p_lcb) {
  p_lcb->in_use = FALSE;
  p_lcb->is_bonding = FALSE;
  btu_stop_timer(&p_lcb->timer_entry);
  btu_stop_timer(&p_lcb->info_timer_entry);
  btm_sco_acl_removed(p_lcb->remote_bd_addr);
  while (p_lcb->p_first_llcb) {
    tL2C_LLCB* ll = (tL2C_LLCB*)p_lcb->p_first_llcb;
    const UINT8 ctrl_id = ll->p_lc ? ll->p_lc->ctrl_id : 0;
    l2c_amp_release_llcb(ll);
    l2c_amp_link_adjust_allocation(ctrl_id);
  }
  for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++) {
    tL2C_CCB* f = p_lcb->p_fixed_ccbs[i];
    if (f == nullptr) continue;
    p_lcb->p_fixed_ccbs[i] = nullptr;
    if (l2cb.fixed_reg[i].pL2CA_FixedConn_Cb)
      l2cb.fixed_reg[i].pL2CA_FixedConn_Cb(p_lcb->remote_bd_addr, FALSE, 0);
    f->p_lcb = nullptr;
    l2cu_release_ccb(f);
  }
  while (p_lcb->p_first_ccb) l2cu_release_ccb(p_lcb->p_first_ccb);
  if (p_lcb->link_state == LST_CONNECTED || p_lcb->link_state == LST_DISCONNECTING)
    btm_acl_removed(p_lcb->remote_bd_addr);
  while (BT_HDR* p = (BT_HDR*)GKI_dequeue(&p_lcb->link_xmit_data_q)) GKI_freebuf(p);
  p_lcb->link_state = LST_DISCONNECTED;
  if (l2cb.num_links_active >= 1) l2cb.num_links_active--;
  l2c_link_adjust_allocation();
  if (p_lcb->p_echo_rsp_cb) {
    tL2CA_ECHO_RSP_CB* cb = p_lcb->p_echo_rsp_cb;
    p_lcb->p_echo_rsp_cb = nullptr;
    cb(1);
  }
}

tL2C_LCB* l2cu_find_lcb_by_bd_addr(const BD_ADDR p_bd_addr) {
  for (tL2C_LCB& l : l2cb.lcb_pool)
    if (l.in_use && memcmp(l.remote_bd_addr, p_bd_addr, BD_ADDR_LEN) == 0) return &l;
  return nullptr;
}

tL2C_LCB* l2cu_find_lcb_by_handle(UINT16 handle) {
  for (tL2C_LCB& l : l2cb.lcb_pool)
    if (l.in_use && l.handle == handle) return &l;
  return nullptr;
}

tL2C_LCB* l2cu_find_lcb_by_state(UINT8 state) {
  for (tL2C_LCB& l : l2cb.lcb_pool)
    if (l.in_use && l.link_state == state) return &l;
  return nullptr;
}

BOOLEAN l2cu_lcb_disconnecting(void) {
  for (tL2C_LCB& l : l2cb.lcb_pool) {
    if (!l.in_use) continue;
    if (l.p_first_ccb == nullptr || l.link_state == LST_DISCONNECTING) return TRUE;
    if (l.p_first_ccb == l.p_last_ccb &&
        (l.p_first_ccb->chnl_state == CST_W4_L2CAP_DISCONNECT_RSP ||
         l.p_first_ccb->chnl_state == CST_W4_L2CA_DISCONNECT_RSP))
      return TRUE;
  }
  return FALSE;
}

UINT8 l2cu_get_conn_role(tL2C_LCB*) {
  return l2cb.desire_role;
}

void l2cu_adj_id(tL2C_LCB* p_lcb, UINT8 adj_mask) {
  p_lcb->id++;
  if ((adj_mask & 0x02) && p_lcb->id == 0) p_lcb->id = 1;
}

// ---- Channels ----

static void ccb_set_defaults(tL2C_CCB* c) {
  UINT8 keep = c->config_done;
  UINT16 cid = (UINT16)(L2CAP_BASE_APPL_CID + (c - l2cb.ccb_pool));
  memset(c, 0, sizeof *c);
  c->config_done = keep;
  c->in_use = TRUE;
  c->local_cid = cid;
  c->ccb_priority = L2CAP_CHNL_PRIORITY_LOW;
  c->tx_data_rate = c->rx_data_rate = 1;
  for (tL2CAP_CFG_INFO* cfg : {&c->our_cfg, &c->peer_cfg}) {
    cfg->mtu = L2CAP_DEFAULT_MTU;
    cfg->flush_to = L2CAP_DEFAULT_FLUSH_TO;
    cfg->qos.service_type = 1;
    cfg->qos.latency = 0xFFFFFFFF;
    cfg->qos.delay_variation = 0xFFFFFFFF;
  }
  c->max_rx_mtu = L2CAP_MTU_SIZE;
  c->fcr_cfg_tries = 2;
  c->ertm_info.preferred_mode = L2CAP_FCR_BASIC_MODE;
  c->ertm_info.allowed_modes = L2CAP_FCR_CHAN_OPT_BASIC;
  c->ertm_info.user_rx_pool_id = c->ertm_info.user_tx_pool_id = L2CAP_DEFAULT_POOL;
  c->ertm_info.fcr_rx_pool_id = c->ertm_info.fcr_tx_pool_id = L2CAP_DEFAULT_POOL;
  c->tx_mps = (UINT16)(GKI_get_pool_bufsize(HCI_ACL_POOL_ID) - 32);
  GKI_init_q(&c->xmit_hold_q);
  c->buff_quota = 2;
  c->chnl_state = CST_CLOSED;
  c->timer_entry.param = L2C_CCB_PARAM(c);
  c->fcrb.ack_timer.param = L2C_CCB_PARAM(c);
  c->fcrb.mon_retrans_timer.param = L2C_CCB_PARAM(c);
}

tL2C_CCB* l2cu_allocate_ccb(tL2C_LCB* p_lcb, UINT16 cid) {
  tL2C_CCB* c = nullptr;
  if (cid == 0) {
    c = l2cb.p_free_ccb_first;
    if (c == nullptr) return nullptr;
    l2cb.p_free_ccb_first = c->p_next_ccb;
    if (l2cb.p_free_ccb_first == nullptr) l2cb.p_free_ccb_last = nullptr;
  } else {
    tL2C_CCB* prev = nullptr;
    for (tL2C_CCB* p = l2cb.p_free_ccb_first; p; prev = p, p = p->p_next_ccb) {
      if (p->local_cid == cid || (UINT16)(L2CAP_BASE_APPL_CID + (p - l2cb.ccb_pool)) == cid) {
        c = p;
        break;
      }
    }
    if (c == nullptr) {
      L2CAP_TRACE_ERROR("l2cu_allocate_ccb: could not find CCB for CID 0x%04x in the free list",
                        cid);
      return nullptr;
    }
    if (prev)
      prev->p_next_ccb = c->p_next_ccb;
    else
      l2cb.p_free_ccb_first = c->p_next_ccb;
    if (l2cb.p_free_ccb_last == c) l2cb.p_free_ccb_last = prev;
  }
  if (cid == 0) c->config_done = 0;
  ccb_set_defaults(c);
  if (cid)
    L2CAP_TRACE_DEBUG("l2cu_allocate_ccb: cid 0x%04x config_done:0x%x", c->local_cid,
                      c->config_done);
  else
    L2CAP_TRACE_DEBUG("l2cu_allocate_ccb: cid 0x%04x", c->local_cid);
  if (p_lcb) {
    c->p_lcb = p_lcb;
    l2cu_enqueue_ccb(c);
  }
  l2c_link_adjust_chnl_allocation();
  return c;
}

void l2cu_release_ccb(tL2C_CCB* p_ccb) {
  L2CAP_TRACE_DEBUG("l2cu_release_ccb: cid 0x%04x  in_use: %u", p_ccb->local_cid, p_ccb->in_use);
  if (!p_ccb->in_use) return;
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_ccb->p_rcb && p_ccb->p_rcb->psm != p_ccb->p_rcb->real_psm)
    btm_sec_clr_service_by_psm(p_ccb->p_rcb->psm);
  btu_stop_timer(&p_ccb->timer_entry);
  while (BT_HDR* p = (BT_HDR*)GKI_dequeue(&p_ccb->xmit_hold_q)) GKI_freebuf(p);
  l2c_fcr_cleanup(p_ccb);
  if (p_ccb->p_llcb) l2c_amp_assign_ccb_to_llcb(p_ccb, 0, 0);  // back on the link's list
  if (p_ccb->local_cid >= L2CAP_BASE_APPL_CID && p_lcb) {
    l2cu_dequeue_ccb(p_ccb);
    p_ccb->p_lcb = nullptr;
  }
  p_ccb->p_next_ccb = nullptr;
  p_ccb->p_prev_ccb = l2cb.p_free_ccb_last;
  if (l2cb.p_free_ccb_last)
    l2cb.p_free_ccb_last->p_next_ccb = p_ccb;
  else
    l2cb.p_free_ccb_first = p_ccb;
  l2cb.p_free_ccb_last = p_ccb;
  p_ccb->in_use = FALSE;
  p_ccb->chnl_state = CST_CLOSED;
  p_ccb->p_rcb = nullptr;
  if (p_lcb && p_lcb->in_use && p_lcb->link_state == LST_CONNECTED) {
    if (p_lcb->p_first_ccb || p_lcb->p_first_llcb)
      l2c_link_adjust_chnl_allocation();
    else
      l2cu_no_dynamic_ccbs(p_lcb);
  }
}

tL2C_CCB* l2cu_find_ccb_by_cid(tL2C_LCB* p_lcb, UINT16 local_cid) {
  if (local_cid < L2CAP_BASE_APPL_CID || local_cid >= L2CAP_BASE_APPL_CID + MAX_L2CAP_CHANNELS)
    return nullptr;
  tL2C_CCB* c = &l2cb.ccb_pool[local_cid - L2CAP_BASE_APPL_CID];
  if (!c->in_use) return nullptr;
  if (p_lcb && c->p_lcb != p_lcb) return nullptr;
  return c;
}

tL2C_CCB* l2cu_find_ccb_by_remote_cid(tL2C_LCB* p_lcb, UINT16 remote_cid) {
  for (tL2C_CCB* c = p_lcb->p_first_ccb; c; c = c->p_next_ccb)
    if (c->in_use && c->remote_cid == remote_cid) return c;
  // A channel on a high-speed controller sits on one of the link's logical links.
  for (tL2C_LLCB* ll = (tL2C_LLCB*)p_lcb->p_first_llcb; ll; ll = ll->p_next)
    for (tL2C_CCB* c = ll->p_first_ccb; c; c = c->p_next_ccb)
      if (c->in_use && c->remote_cid == remote_cid) return c;
  return nullptr;
}

// ---- Registrations ----

tL2C_RCB* l2cu_allocate_rcb(UINT16 psm) {
  for (tL2C_RCB& r : l2cb.rcb_pool) {
    if (r.in_use) continue;
    r.in_use = TRUE;
    r.psm = psm;
    return &r;
  }
  return nullptr;
}

void l2cu_release_rcb(tL2C_RCB* p_rcb) {
  p_rcb->in_use = FALSE;
  p_rcb->psm = 0;
}

tL2C_RCB* l2cu_find_rcb_by_psm(UINT16 psm) {
  for (tL2C_RCB& r : l2cb.rcb_pool)
    if (r.in_use && r.psm == psm) return &r;
  return nullptr;
}

// ---- Connecting and idle handling ----

BOOLEAN l2cu_create_conn(tL2C_LCB* p_lcb) {
  const UINT8* feat = BTM_ReadLocalFeatures();
  bool switch_ok = feat && (feat[0] & 0x20);
  for (tL2C_LCB& l : l2cb.lcb_pool) {
    if (&l == p_lcb || !l.in_use || l.link_role != 1) continue;
    bool sco = btm_is_sco_active_by_bdaddr(l.remote_bd_addr);
    L2CAP_TRACE_DEBUG("l2cu_create_conn - btm_is_sco_active_by_bdaddr() is_sco_active = %s",
                      sco ? "TRUE" : "FALSE");
    if (sco || !switch_ok) continue;
    p_lcb->link_state = LST_CONNECTING_WAIT_SWITCH;
    p_lcb->link_role = 0;
    if (BTM_SwitchRole(l.remote_bd_addr, 0, nullptr) == BTM_CMD_STARTED) {
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_ROLE_SWITCH_TOUT);
      return TRUE;
    }
  }
  p_lcb->link_state = LST_CONNECTING;
  return l2cu_create_conn_after_switch(p_lcb);
}

BOOLEAN l2cu_create_conn_after_switch(tL2C_LCB* p_lcb) {
  UINT16 num_acl = BTM_GetNumAclLinks();
  UINT8 no_hi = l2cu_get_num_hi_priority();
  const UINT8* feat = BTM_ReadLocalFeatures();
  bool switch_ok = feat && (feat[0] & 0x20);
  L2CAP_TRACE_DEBUG("l2cu_create_conn_after_switch :%d num_acl:%d no_hi: %d is_bonding:%d",
                    l2cb.disallow_switch, num_acl, no_hi, p_lcb->is_bonding);
  UINT8 allow =
      (switch_ok && ((num_acl <= 2 && !l2cb.disallow_switch) || (no_hi == 0 && p_lcb->is_bonding)))
          ? 1
          : 0;
  p_lcb->link_state = LST_CONNECTING;
  UINT8 psrm = 1, psm = 0;
  UINT16 clk = 0;
  btm_get_page_params(p_lcb->remote_bd_addr, &psrm, &psm, &clk);
  if (btsnd_hcic_create_conn(p_lcb->remote_bd_addr, 0x0018, psrm, clk, allow)) {
    btm_acl_update_busy_level(2);
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_STARTUP_TOUT);
    return TRUE;
  }
  L2CAP_TRACE_ERROR("L2CAP - no buffer for l2cu_create_conn");
  l2cu_release_lcb(p_lcb);
  return FALSE;
}

void l2cu_no_dynamic_ccbs(tL2C_LCB* p_lcb) {
  UINT16 tout = p_lcb->idle_timeout;
  for (tL2C_CCB* f : p_lcb->p_fixed_ccbs)
    if (f && f->fixed_chnl_idle_tout > tout) tout = f->fixed_chnl_idle_tout;
  if (p_lcb->is_bonding) return;
  if (tout == 0) {
    L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() IDLE timer 0, disconnecting link");
    UINT8 rc = btm_sec_disconnect(p_lcb->handle, 0x13);
    if (rc == BTM_CMD_STARTED) {
      p_lcb->link_state = LST_DISCONNECTING;
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
    } else if (rc == BTM_SUCCESS) {
      p_lcb->link_state = LST_DISCONNECTING;
      btu_stop_timer(&p_lcb->timer_entry);
    } else {
      btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, 2);
    }
  } else if (tout == L2CAP_NO_IDLE_TIMEOUT) {
    btu_stop_timer(&p_lcb->timer_entry);
  } else {
    L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() starting IDLE timeout: %d", tout);
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, tout);
  }
}

BOOLEAN l2cu_start_post_bond_timer(UINT16 handle) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) return TRUE;
  p_lcb->is_bonding = FALSE;
  if (p_lcb->p_first_ccb) return FALSE;
  if (p_lcb->link_state != LST_CONNECTING && p_lcb->link_state != LST_CONNECTED &&
      p_lcb->link_state != LST_DISCONNECTING)
    return FALSE;
  if (p_lcb->idle_timeout != 0) {
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_BONDING_TIMEOUT);
  } else if (btsnd_hcic_disconnect(p_lcb->handle, 0x13)) {
    p_lcb->link_state = LST_DISCONNECTING;
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
  } else {
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, 2);
  }
  return TRUE;
}

void l2cu_update_lcb_4_bonding(const BD_ADDR p_bd_addr, BOOLEAN is_bonding) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr);
  if (p_lcb == nullptr) return;
  L2CAP_TRACE_DEBUG("l2cu_update_lcb_4_bonding  BDA: %08x%04x is_bonding: %d",
                    l2c_addr_hi(p_bd_addr), l2c_addr_lo(p_bd_addr), is_bonding);
  p_lcb->is_bonding = is_bonding;
}

static void resubmit_on(tL2C_LCB* l) {
  for (tL2C_CCB *c = l->p_first_ccb, *n; c; c = n) {
    n = c->p_next_ccb;
    l2c_csm_execute(c, L2CEVT_SEC_RE_SEND_CMD, nullptr);
  }
}

void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda) {
  if (p_bda) {
    if (tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(p_bda)) resubmit_on(l);
    return;
  }
  for (tL2C_LCB& l : l2cb.lcb_pool)
    if (l.in_use) resubmit_on(&l);
}

void l2cu_device_reset(void) {
  for (tL2C_LCB& l : l2cb.lcb_pool)
    if (l.in_use && l.handle != 0xFFFF) l2c_link_hci_disc_comp(l.handle, 0xFF);
}

// ---- Fixed channels ----

BOOLEAN l2cu_initialize_fixed_ccb(tL2C_LCB* p_lcb, UINT16 fixed_cid, const tL2CAP_FCR_OPTS* p_fcr) {
  int i = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  if (p_lcb->p_fixed_ccbs[i]) return TRUE;
  tL2C_CCB* c = l2cu_allocate_ccb(nullptr, 0);
  if (c == nullptr) return FALSE;
  btu_stop_timer(&p_lcb->timer_entry);
  c->local_cid = c->remote_cid = fixed_cid;
  c->is_flushable = FALSE;
  if (p_fcr) {
    c->our_cfg.fcr = c->peer_cfg.fcr = *p_fcr;
    c->our_cfg.fcr_present = c->peer_cfg.fcr_present = p_fcr->mode != L2CAP_FCR_BASIC_MODE;
    c->ertm_info.fcr_tx_pool_id = c->ertm_info.fcr_rx_pool_id = L2CAP_DEFAULT_POOL;
    c->ertm_info.user_tx_pool_id = c->ertm_info.user_rx_pool_id = L2CAP_DEFAULT_POOL;
    c->fcrb.max_held_acks = (UINT8)(p_fcr->tx_win_sz / 3);
    if (p_fcr->mps) c->tx_mps = p_fcr->mps;
  }
  c->p_lcb = p_lcb;
  if (p_lcb->link_state == LST_CONNECTED) c->chnl_state = CST_OPEN;
  c->fixed_chnl_idle_tout = l2cb.fixed_reg[i].default_idle_tout;
  p_lcb->p_fixed_ccbs[i] = c;
  return TRUE;
}

void l2cu_process_fixed_chnl_resp(tL2C_LCB* p_lcb) {
  for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++) {
    tL2CA_FIXED_CHNL_CB* cb = l2cb.fixed_reg[i].pL2CA_FixedConn_Cb;
    if (cb == nullptr) continue;
    UINT16 cid = (UINT16)(i + L2CAP_FIRST_FIXED_CHNL);
    tL2C_CCB* f = p_lcb->p_fixed_ccbs[i];
    if (p_lcb->peer_chnl_mask[0] & (1 << cid)) {
      if (f) {
        f->chnl_state = CST_OPEN;
        cb(p_lcb->remote_bd_addr, TRUE, 0);
      }
    } else if (f) {
      cb(p_lcb->remote_bd_addr, FALSE, 0);
      p_lcb->p_fixed_ccbs[i] = nullptr;
      f->p_lcb = nullptr;
      l2cu_release_ccb(f);
    }
  }
}

// ---- Queueing for the peer ----

void l2c_enqueue_peer_data(tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    // Buffers of users keep room for the headers below them.
    if (p_buf->offset < L2CAP_PKT_OVERHEAD + 5) {
      BT_HDR* n = l2c_fcr_clone_buf(p_buf, L2CAP_MIN_OFFSET, p_buf->len, HCI_ACL_POOL_ID);
      if (n == nullptr) {
        GKI_freebuf(p_buf);
        return;
      }
      n->layer_specific = p_buf->layer_specific;
      GKI_freebuf(p_buf);
      p_buf = n;
    }
    p_buf->offset -= L2CAP_PKT_OVERHEAD;
    UINT8* p = l2c_data(p_buf);
    UINT16_TO_STREAM(p, p_buf->len);
    UINT16_TO_STREAM(p, p_ccb->remote_cid);
    p_buf->len += L2CAP_PKT_OVERHEAD;
    p_buf->event = p_ccb->local_cid;
  } else {
    p_buf->event = 0;
  }
  GKI_enqueue(&p_ccb->xmit_hold_q, p_buf);
  l2cu_check_channel_congestion(p_ccb);
  // A channel on an AMP sends through its logical link's data blocks.
  if (p_ccb->p_llcb) {
    l2c_amp_check_send_pkts((tL2C_LLCB*)p_ccb->p_llcb, nullptr, nullptr);
    return;
  }
  tL2C_LCB* l = p_ccb->p_lcb;
  if (l == nullptr) return;
  if (l->rr_serv[p_ccb->ccb_priority].num_ccb > 0 && p_ccb->ccb_priority < l->rr_pri)
    l->rr_pri = p_ccb->ccb_priority;
  if (!l->partial_segment_being_sent) l2cb.check_round_robin = TRUE;
}

// ---- Signalling builders ----

BT_HDR* l2cu_build_header(tL2C_LCB* p_lcb, UINT16 len, UINT8 cmd, UINT8 id) {
  BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (p_buf == nullptr) return nullptr;
  // One spare byte ahead of the packet for the transport's H4 type.
  p_buf->offset = 1;
  p_buf->len = (UINT16)(len + 12);
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  UINT8* p = l2c_data(p_buf);
  UINT16_TO_STREAM(p, (p_lcb->handle & 0x0FFF) | l2cb.non_flushable_pbf);
  UINT16_TO_STREAM(p, len + 8);
  UINT16_TO_STREAM(p, len + 4);
  UINT16_TO_STREAM(p, L2CAP_SIGNALLING_CID);
  UINT8_TO_STREAM(p, cmd);
  UINT8_TO_STREAM(p, id);
  UINT16_TO_STREAM(p, len);
  return p_buf;
}

static UINT8* cmd_data(BT_HDR* p) {
  return l2c_data(p) + 12;
}

static void send_cmd(tL2C_LCB* p_lcb, BT_HDR* p_buf) {
  l2c_link_check_send_pkts(p_lcb, nullptr, p_buf);
}

void l2cu_send_peer_connect_req(tL2C_CCB* p_ccb) {
  tL2C_LCB* l = p_ccb->p_lcb;
  l2cu_adj_id(l, 0x02);
  p_ccb->local_id = l->id;
  bool amp = p_ccb->ctrl_id != 0;
  BT_HDR* b = l2cu_build_header(l, amp ? 5 : 4, amp ? L2CAP_CMD_AMP_CONN_REQ : L2CAP_CMD_CONN_REQ,
                                p_ccb->local_id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, p_ccb->p_rcb->real_psm);
  UINT16_TO_STREAM(p, p_ccb->local_cid);
  if (amp) UINT8_TO_STREAM(p, p_ccb->ctrl_id);
  send_cmd(l, b);
}

void l2cu_send_peer_connect_rsp(tL2C_CCB* p_ccb, UINT16 result, UINT16 status) {
  if (result == L2CAP_CONN_PENDING) {
    if (p_ccb->flags & CCB_FLAG_SENT_PENDING) return;
    p_ccb->flags |= CCB_FLAG_SENT_PENDING;
  }
  BT_HDR* b = l2cu_build_header(p_ccb->p_lcb, 8,
                                p_ccb->ctrl_id ? L2CAP_CMD_AMP_CONN_RSP : L2CAP_CMD_CONN_RSP,
                                p_ccb->remote_id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_rsp");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, p_ccb->local_cid);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, result);
  UINT16_TO_STREAM(p, status);
  send_cmd(p_ccb->p_lcb, b);
}

void l2cu_reject_connection(tL2C_LCB* p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result) {
  BT_HDR* b = l2cu_build_header(p_lcb, 8, L2CAP_CMD_CONN_RSP, rem_id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, 0);
  UINT16_TO_STREAM(p, remote_cid);
  UINT16_TO_STREAM(p, result);
  UINT16_TO_STREAM(p, 0);
  send_cmd(p_lcb, b);
}

void l2cu_send_peer_disc_req(tL2C_CCB* p_ccb) {
  tL2C_LCB* l = p_ccb->p_lcb;
  if (l == nullptr) return;
  // Queued basic-mode data goes out ahead of the request.
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    while (BT_HDR* q = (BT_HDR*)GKI_dequeue(&p_ccb->xmit_hold_q)) {
      l2cu_set_acl_hci_header(q, p_ccb);
      if (p_ccb->p_llcb)
        l2c_amp_check_send_pkts((tL2C_LLCB*)p_ccb->p_llcb, p_ccb, q);
      else
        l2c_link_check_send_pkts(l, p_ccb, q);
    }
  }
  l2cu_adj_id(l, 0x02);
  p_ccb->local_id = l->id;
  BT_HDR* b = l2cu_build_header(l, 4, L2CAP_CMD_DISC_REQ, p_ccb->local_id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_req");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, p_ccb->local_cid);
  send_cmd(l, b);
}

void l2cu_send_peer_disc_rsp(tL2C_LCB* p_lcb, UINT8 remote_id, UINT16 local_cid,
                             UINT16 remote_cid) {
  BT_HDR* b = l2cu_build_header(p_lcb, 4, L2CAP_CMD_DISC_RSP, remote_id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_rsp");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, local_cid);
  UINT16_TO_STREAM(p, remote_cid);
  send_cmd(p_lcb, b);
}

void l2cu_send_peer_echo_req(tL2C_LCB* p_lcb, const UINT8* p_data, UINT16 data_len) {
  l2cu_adj_id(p_lcb, 0x02);
  UINT16 max = (UINT16)(GKI_get_pool_bufsize(GKI_POOL_ID_2) - BT_HDR_SIZE - 16);
  if (data_len > max) data_len = max;
  BT_HDR* b = l2cu_build_header(p_lcb, data_len, L2CAP_CMD_ECHO_REQ, p_lcb->id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_req");
    return;
  }
  if (data_len) memcpy(cmd_data(b), p_data, data_len);
  send_cmd(p_lcb, b);
}

void l2cu_send_peer_echo_rsp(tL2C_LCB* p_lcb, UINT8 id, const UINT8* p_data, UINT16 data_len) {
  BT_HDR* b = l2cu_build_header(p_lcb, data_len, L2CAP_CMD_ECHO_RSP, id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_rsp");
    return;
  }
  if (data_len) memcpy(cmd_data(b), p_data, data_len);
  send_cmd(p_lcb, b);
}

void l2cu_send_peer_info_req(tL2C_LCB* p_lcb, UINT16 info_type) {
  l2cu_adj_id(p_lcb, 0x02);
  BT_HDR* b = l2cu_build_header(p_lcb, 2, L2CAP_CMD_INFO_REQ, p_lcb->id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for info_req");
    return;
  }
  L2CAP_TRACE_EVENT("l2cu_send_peer_info_req: type 0x%04x", info_type);
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, info_type);
  p_lcb->w4_info_rsp = TRUE;
  btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_LINK_INFO_RESP_TOUT);
  send_cmd(p_lcb, b);
}

void l2cu_send_peer_info_rsp(tL2C_LCB* p_lcb, UINT8 remote_id, UINT16 info_type) {
  UINT16 len = 4;
  if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE)
    len += 2;
  else if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE)
    len += 4;
  else if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE)
    len += 8;
  BT_HDR* b = l2cu_build_header(p_lcb, len, L2CAP_CMD_INFO_RSP, remote_id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for info_rsp");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, info_type);
  switch (info_type) {
    case L2CAP_CONNLESS_MTU_INFO_TYPE:
      UINT16_TO_STREAM(p, L2CAP_INFO_RESP_RESULT_SUCCESS);
      UINT16_TO_STREAM(p, L2CAP_MTU_SIZE);
      break;
    case L2CAP_EXTENDED_FEATURES_INFO_TYPE:
      UINT16_TO_STREAM(p, L2CAP_INFO_RESP_RESULT_SUCCESS);
      UINT32_TO_STREAM(p, L2CAP_EXTFEA_SUPPORTED_MASK);
      break;
    case L2CAP_FIXED_CHANNELS_INFO_TYPE: {
      UINT16_TO_STREAM(p, L2CAP_INFO_RESP_RESULT_SUCCESS);
      UINT8 b0 = 0x02;
      for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++)
        if (l2cb.fixed_reg[i].pL2CA_FixedConn_Cb) b0 |= (UINT8)(1 << (i + L2CAP_FIRST_FIXED_CHNL));
      *p++ = b0;
      memset(p, 0, 7);
      break;
    }
    default:
      UINT16_TO_STREAM(p, L2CAP_INFO_RESP_RESULT_NOT_SUPPORTED);
      break;
  }
  send_cmd(p_lcb, b);
}

void l2cu_send_peer_cmd_reject(tL2C_LCB* p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2) {
  UINT16 len = reason == L2CAP_CMD_REJ_MTU_EXCEEDED  ? 4
               : reason == L2CAP_CMD_REJ_INVALID_CID ? 6
                                                     : 2;
  BT_HDR* b = l2cu_build_header(p_lcb, len, L2CAP_CMD_REJECT, rem_id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for cmd_rej");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, reason);
  if (len >= 4) UINT16_TO_STREAM(p, p1);
  if (len >= 6) UINT16_TO_STREAM(p, p2);
  send_cmd(p_lcb, b);
}

// Options of a request or response, in the order the peer expects them.
static UINT16 cfg_opts_len(const tL2CAP_CFG_INFO* c, bool with_fcs) {
  UINT16 n = 0;
  if (c->mtu_present) n += 4;
  if (c->flush_to_present) n += 4;
  if (c->qos_present) n += 24;
  if (c->fcr_present) n += 11;
  if (with_fcs && c->fcs_present) n += 3;
  if (c->ext_flow_spec_present) n += 18;
  return n;
}

static UINT8* put_cfg_opts(UINT8* p, const tL2CAP_CFG_INFO* c, bool with_fcs, UINT16 rtrans,
                           UINT16 mon) {
  if (c->mtu_present) {
    *p++ = L2CAP_CFG_TYPE_MTU;
    *p++ = 2;
    UINT16_TO_STREAM(p, c->mtu);
  }
  if (c->flush_to_present) {
    *p++ = L2CAP_CFG_TYPE_FLUSH_TOUT;
    *p++ = 2;
    UINT16_TO_STREAM(p, c->flush_to);
  }
  if (c->qos_present) {
    *p++ = L2CAP_CFG_TYPE_QOS;
    *p++ = 22;
    *p++ = c->qos.qos_flags;
    *p++ = c->qos.service_type;
    UINT32_TO_STREAM(p, c->qos.token_rate);
    UINT32_TO_STREAM(p, c->qos.token_bucket_size);
    UINT32_TO_STREAM(p, c->qos.peak_bandwidth);
    UINT32_TO_STREAM(p, c->qos.latency);
    UINT32_TO_STREAM(p, c->qos.delay_variation);
  }
  if (c->fcr_present) {
    *p++ = L2CAP_CFG_TYPE_FCR;
    *p++ = 9;
    *p++ = c->fcr.mode;
    *p++ = c->fcr.tx_win_sz;
    *p++ = c->fcr.max_transmit;
    UINT16_TO_STREAM(p, rtrans);
    UINT16_TO_STREAM(p, mon);
    UINT16_TO_STREAM(p, c->fcr.mps);
  }
  if (with_fcs && c->fcs_present) {
    *p++ = L2CAP_CFG_TYPE_FCS;
    *p++ = 1;
    *p++ = c->fcs;
  }
  if (c->ext_flow_spec_present) {
    *p++ = L2CAP_CFG_TYPE_EXT_FLOW;
    *p++ = 16;
    *p++ = c->ext_flow_spec.id;
    *p++ = c->ext_flow_spec.stype;
    UINT16_TO_STREAM(p, c->ext_flow_spec.max_sdu_size);
    UINT32_TO_STREAM(p, c->ext_flow_spec.sdu_inter_time);
    UINT32_TO_STREAM(p, c->ext_flow_spec.access_latency);
    UINT32_TO_STREAM(p, c->ext_flow_spec.flush_timeout);
  }
  return p;
}

void l2cu_send_peer_config_req(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  tL2C_LCB* l = p_ccb->p_lcb;
  l2cu_adj_id(l, 0x02);
  p_ccb->local_id = l->id;
  BT_HDR* b = l2cu_build_header(l, (UINT16)(4 + cfg_opts_len(p_cfg, true)), L2CAP_CMD_CONFIG_REQ,
                                p_ccb->local_id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, p_cfg->flags);
  put_cfg_opts(p, p_cfg, true, p_cfg->fcr.rtrans_tout, p_cfg->fcr.mon_tout);
  send_cmd(l, b);
}

void l2cu_send_peer_config_rsp(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  BT_HDR* b = l2cu_build_header(p_ccb->p_lcb, (UINT16)(6 + cfg_opts_len(p_cfg, false)),
                                L2CAP_CMD_CONFIG_RSP, p_ccb->remote_id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for cfg_rsp");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, p_cfg->flags);
  UINT16_TO_STREAM(p, p_cfg->result);
  put_cfg_opts(p, p_cfg, false, p_ccb->our_cfg.fcr.rtrans_tout, p_ccb->our_cfg.fcr.mon_tout);
  send_cmd(p_ccb->p_lcb, b);
}

void l2cu_send_peer_config_rej(tL2C_CCB* p_ccb, const UINT8* p_data, UINT16 data_len,
                               UINT16 rej_len) {
  UINT16 max = (UINT16)(GKI_get_pool_bufsize(GKI_POOL_ID_2) - BT_HDR_SIZE - 20);
  if (rej_len > max) rej_len = max;
  BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (b == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no buffer for cfg_rej");
    return;
  }
  b->offset = 1;
  b->event = b->layer_specific = 0;
  UINT8* start = l2c_data(b);
  UINT8* p = start + 18;
  UINT16 copied = 0;
  const UINT8* q = p_data;
  UINT16 left = data_len;
  while (left >= 2) {
    UINT8 type = q[0], len = q[1];
    if ((UINT16)(len + 2) > left) break;
    UINT8 t = type & 0x7F;
    if ((t < L2CAP_CFG_TYPE_MTU || t > L2CAP_CFG_TYPE_EXT_FLOW) &&
        !(type & L2CAP_CFG_OPTION_HINT)) {
      if (copied + len + 2 > rej_len) break;
      memcpy(p, q, len + 2);
      p += len + 2;
      copied = (UINT16)(copied + len + 2);
    }
    q += len + 2;
    left = (UINT16)(left - len - 2);
  }
  UINT16 cmd_len = (UINT16)(6 + copied);
  p = start;
  UINT16_TO_STREAM(p, (p_ccb->p_lcb->handle & 0x0FFF) | L2CAP_FLUSHABLE_PBF);
  UINT16_TO_STREAM(p, cmd_len + 8);
  UINT16_TO_STREAM(p, cmd_len + 4);
  UINT16_TO_STREAM(p, L2CAP_SIGNALLING_CID);
  UINT8_TO_STREAM(p, L2CAP_CMD_CONFIG_RSP);
  UINT8_TO_STREAM(p, p_ccb->remote_id);
  UINT16_TO_STREAM(p, cmd_len);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16_TO_STREAM(p, 0);
  UINT16_TO_STREAM(p, L2CAP_CFG_UNKNOWN_OPTIONS);
  b->len = (UINT16)(cmd_len + 12);
  send_cmd(p_ccb->p_lcb, b);
}

static void send_move(tL2C_CCB* c, UINT8 code, UINT8 id, UINT16 cid, UINT16 len, UINT16 v,
                      bool has_v, bool byte_v) {
  BT_HDR* b = l2cu_build_header(c->p_lcb, len, code, id);
  if (b == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no buffer for move cmd");
    return;
  }
  UINT8* p = cmd_data(b);
  UINT16_TO_STREAM(p, cid);
  if (has_v) {
    if (byte_v)
      UINT8_TO_STREAM(p, v);
    else
      UINT16_TO_STREAM(p, v);
  }
  send_cmd(c->p_lcb, b);
}

void l2cu_send_peer_move_req(tL2C_CCB* p_ccb, UINT8 dest_ctrl_id) {
  tBTM_PM_PWR_MD md = {};
  BTM_SetPowerMode(BTM_PM_L2CAP_ID, p_ccb->p_lcb->remote_bd_addr, &md);
  l2cu_adj_id(p_ccb->p_lcb, 0x02);
  p_ccb->local_id = p_ccb->p_lcb->id;
  send_move(p_ccb, L2CAP_CMD_AMP_MOVE_REQ, p_ccb->local_id, p_ccb->local_cid, 3, dest_ctrl_id, true,
            true);
}

void l2cu_send_peer_move_rsp(tL2C_CCB* p_ccb, UINT16 result) {
  send_move(p_ccb, L2CAP_CMD_AMP_MOVE_RSP, p_ccb->remote_id, p_ccb->remote_cid, 4, result, true,
            false);
}

void l2cu_send_peer_move_cfm(tL2C_CCB* p_ccb, UINT16 result) {
  l2cu_adj_id(p_ccb->p_lcb, 0x02);
  p_ccb->local_id = p_ccb->p_lcb->id;
  send_move(p_ccb, L2CAP_CMD_AMP_MOVE_CFM, p_ccb->local_id, p_ccb->local_cid, 4, result, true,
            false);
}

void l2cu_send_peer_move_cfm_rsp(tL2C_CCB* p_ccb, UINT8 id) {
  send_move(p_ccb, L2CAP_CMD_AMP_MOVE_CFM_RSP, id, p_ccb->remote_cid, 2, 0, false, false);
}

void l2cu_disconnect_chnl(tL2C_CCB* p_ccb) {
  UINT16 cid = p_ccb->local_cid;
  if (cid < L2CAP_BASE_APPL_CID) {
    L2CAP_TRACE_ERROR("L2CAP - disconnect_chnl CID: 0x%04x Ignored", cid);
    return;
  }
  L2CAP_TRACE_WARNING("L2CAP - disconnect_chnl CID: 0x%04x", cid);
  l2cu_send_peer_disc_req(p_ccb);
  tL2CA_DISCONNECT_IND_CB* cb = p_ccb->p_rcb ? p_ccb->p_rcb->api.pL2CA_DisconnectInd_Cb : nullptr;
  l2cu_release_ccb(p_ccb);
  if (cb) cb(cid, FALSE);
}
