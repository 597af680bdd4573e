// L2CAP links: ACL link events, link and information timers, reassembly in
// the HCI task, and transmit scheduling (link quotas, channel quotas and
// priorities, round robin).
#include <string.h>

#include "btm_api.h"
#include "hcimsgs.h"
#include "l2c_int.h"
#include "qre_main_api.h"

static void hci_lower_send(BT_HDR* p_buf) {
  qre_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
}
tL2C_LOWER_SEND* l2c_lower_send = hci_lower_send;

static void conn_info(tL2C_CONN_INFO* ci, const BD_ADDR bda, UINT8 status) {
  memset(ci, 0, sizeof *ci);
  memcpy(ci->bd_addr, bda, BD_ADDR_LEN);
  ci->status = status;
}

// Feeds an event to every channel of a link; a callback may release the
// channel it is told about.
static void all_ccbs(tL2C_LCB* l, UINT16 evt, void* data, tL2C_CCB* except = nullptr) {
  for (tL2C_CCB *c = l->p_first_ccb, *n; c; c = n) {
    n = c->p_next_ccb;
    if (c != except) l2c_csm_execute(c, evt, data);
  }
}

// ---- Link events ----

BOOLEAN l2c_link_hci_conn_req(const BD_ADDR bd_addr) {
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (l) {
    if (l->link_state == LST_CONNECTING || l->link_state == LST_CONNECT_HOLDING) {
      l->link_role = btm_dev_support_switch(bd_addr) ? l2cu_get_conn_role(l) : 1;
      btsnd_hcic_accept_conn(bd_addr, l->link_role);
      l->link_state = LST_CONNECTING;
      return TRUE;
    }
    if (l->link_state == LST_DISCONNECTING) {
      btsnd_hcic_reject_conn(bd_addr, 0x15);
      return FALSE;
    }
    L2CAP_TRACE_ERROR("L2CAP got conn_req while connected");
    return FALSE;
  }
  l = l2cu_allocate_lcb(bd_addr, FALSE);
  if (l == nullptr) {
    btsnd_hcic_reject_conn(bd_addr, 0x14);
    L2CAP_TRACE_ERROR("L2CAP failed to allocate LCB");
    return FALSE;
  }
  bool others = false;
  for (tL2C_LCB& o : l2cb.lcb_pool)
    if (&o != l && o.in_use) others = true;
  if (others)
    l->link_role = 0;
  else
    l->link_role = btm_dev_support_switch(bd_addr) ? l2cu_get_conn_role(l) : 1;
  if (qre_main_slave_exception(bd_addr)) l->link_role = 0;
  btsnd_hcic_accept_conn(bd_addr, l->link_role);
  l->link_state = LST_CONNECTING;
  btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
  return TRUE;
}

BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, const UINT8* p_bda) {
  btm_acl_update_busy_level(3);
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(p_bda);
  if (l == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP got conn_comp for unknown BD_ADDR");
    return FALSE;
  }
  if (l->link_state != LST_CONNECTING) {
    L2CAP_TRACE_ERROR("L2CAP got conn_comp in bad state: %d  status: 0x%d", l->link_state, status);
    if (status != 0) l2c_link_hci_disc_comp(l->handle, status);
    return FALSE;
  }
  l->handle = handle;
  tL2C_CONN_INFO ci;
  conn_info(&ci, p_bda, status);
  if (status == 0) {
    l->link_state = LST_CONNECTED;
    l2cu_send_peer_info_req(l, L2CAP_EXTENDED_FEATURES_INFO_TYPE);
    btm_acl_created(p_bda, btm_sec_read_dev_class(p_bda), (const UINT8*)BTM_SecReadDevName(p_bda),
                    handle, l->link_role);
    if (l->is_bonding && l2cu_start_post_bond_timer(handle)) return TRUE;
    l2c_process_held_packets(FALSE);
    btu_stop_timer(&l->timer_entry);
    all_ccbs(l, L2CEVT_LP_CONNECT_CFM, &ci);
    if (!l->in_use) return TRUE;
    if (l->p_echo_rsp_cb) {
      l2cu_send_peer_echo_req(l, nullptr, 0);
      btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_ECHO_RSP_TOUT);
    } else if (l->p_first_ccb == nullptr) {
      btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_STARTUP_TOUT);
    }
    return TRUE;
  }
  if (status == 0x09 && l2cu_lcb_disconnecting()) {
    l->handle = 0xFFFF;
    l->link_state = LST_CONNECT_HOLDING;
    return TRUE;
  }
  l->link_state = LST_DISCONNECTING;
  all_ccbs(l, L2CEVT_LP_CONNECT_CFM_NEG, &ci);
  if (l->p_first_ccb == nullptr) {
    l2cu_release_lcb(l);
  } else if (status == 0x0B) {
    l->link_state = LST_CONNECTING;
  } else {
    l2cu_create_conn(l);
  }
  return TRUE;
}

static void link_pkts_done(tL2C_LCB* l, UINT16 cnt);

// Pages a link again for the channels waiting on it. A page that cannot be
// sent releases the link with its channels; their owners hear of it as a
// failed connect, or would wait for ever.
static BOOLEAN page_again(tL2C_LCB* l) {
  struct Waiting {
    UINT16 cid;
    tL2CA_CONNECT_CFM_CB* cb;
  } w[MAX_L2CAP_CHANNELS];
  int n = 0;
  for (tL2C_CCB* c = l->p_first_ccb; c && n < MAX_L2CAP_CHANNELS; c = c->p_next_ccb)
    if (c->p_rcb) w[n++] = {c->local_cid, c->p_rcb->api.pL2CA_ConnectCfm_Cb};
  if (l2cu_create_conn(l)) return TRUE;
  for (int i = 0; i < n; i++)
    if (w[i].cb) w[i].cb(w[i].cid, L2CAP_CONN_NO_RESOURCES);
  return FALSE;
}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
  tL2C_LCB* l = l2cu_find_lcb_by_handle(handle);
  bool found = l != nullptr;
  if (l) {
    // The controller frees the buffers the link still held without
    // reporting them: without this every other link sends on fewer.
    UINT16 held = l->sent_not_acked;
    UINT32 win = (UINT32)l2cb.controller_xmit_window + held;
    l2cb.controller_xmit_window = (UINT16)(win < l2cb.num_lm_acl_bufs ? win : l2cb.num_lm_acl_bufs);
    link_pkts_done(l, held);
    if (btm_get_acl_disc_reason_code() != 14) btm_set_acl_disc_reason_code(reason);
    l->link_state = LST_DISCONNECTING;
    all_ccbs(l, L2CEVT_LP_DISCONNECT_IND, &reason, l->p_pending_ccb);
    btm_sco_acl_removed(l->remote_bd_addr);
    bool restarted = false;
    if (l->p_first_ccb) {
      for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++) {
        tL2C_CCB* f = l->p_fixed_ccbs[i];
        if (f == nullptr) continue;
        l->p_fixed_ccbs[i] = nullptr;
        if (l2cb.fixed_reg[i].pL2CA_FixedConn_Cb)
          l2cb.fixed_reg[i].pL2CA_FixedConn_Cb(l->remote_bd_addr, FALSE, 0);
        f->p_lcb = nullptr;
        l2cu_release_ccb(f);
      }
      L2CAP_TRACE_DEBUG("l2c_link_hci_disc_comp: Restarting pending ACL request");
      btm_acl_removed(l->remote_bd_addr);
      l->handle = 0xFFFF;
      if (page_again(l)) {
        l->p_pending_ccb = nullptr;
        restarted = true;
      }
    }
    if (!restarted && l->in_use) {
      l->p_pending_ccb = nullptr;
      l2cu_release_lcb(l);
    }
    if (held) l2c_link_check_send_pkts(nullptr, nullptr, nullptr);
  }
  if (tL2C_LCB* h = l2cu_find_lcb_by_state(LST_CONNECT_HOLDING)) page_again(h);
  return found;
}

void l2c_link_role_changed(const UINT8* bd_addr, UINT8 new_role, UINT8 hci_status) {
  if (bd_addr) {
    if (tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(bd_addr)) {
      l->link_role = new_role;
      if (hci_status == 0) l2cu_set_acl_priority(bd_addr, l->acl_priority, TRUE);
    }
  }
  for (tL2C_LCB& l : l2cb.lcb_pool)
    if (l.in_use && l.link_state == LST_CONNECTING_WAIT_SWITCH) l2cu_create_conn_after_switch(&l);
}

BOOLEAN l2c_link_hci_qos_violation(UINT16 handle) {
  tL2C_LCB* l = l2cu_find_lcb_by_handle(handle);
  if (l == nullptr) return FALSE;
  for (tL2C_CCB *c = l->p_first_ccb, *n; c; c = n) {
    n = c->p_next_ccb;
    if (c->p_rcb && c->p_rcb->api.pL2CA_QoSViolationInd_Cb)
      l2c_csm_execute(c, L2CEVT_LP_QOS_VIOLATION_IND, nullptr);
  }
  return TRUE;
}

void l2c_pin_code_request(const UINT8* bd_addr) {
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (l && l->p_first_ccb == nullptr)
    btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT_EXT);
}

void l2c_link_sec_comp(const BD_ADDR p_bda, void* p_ref_data, UINT8 status) {
  if (status == BTM_SUCCESS_NO_SECURITY) status = 0;
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(p_bda);
  if (l == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP got sec_comp for unknown BD_ADDR");
    return;
  }
  tL2C_CONN_INFO ci;
  conn_info(&ci, p_bda, status);
  for (tL2C_CCB* c = l->p_first_ccb; c; c = c->p_next_ccb) {
    if (c != p_ref_data) continue;
    if (status == 0)
      l2c_csm_execute(c, L2CEVT_SEC_COMP, &ci);
    else if (status == BTM_SEC_DELAY_CHECK)
      btu_start_timer(&c->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_DELAY_CHECK_SM4);
    else
      l2c_csm_execute(c, L2CEVT_SEC_COMP_NEG, &ci);
    return;
  }
}

void l2c_link_timeout(tL2C_LCB* l) {
  if (l->link_state == LST_DISCONNECTING || l->link_state == LST_CONNECT_HOLDING ||
      l->link_state == LST_CONNECTING_WAIT_SWITCH || l->link_state == LST_CONNECTING) {
    l->p_pending_ccb = nullptr;
    all_ccbs(l, L2CEVT_LP_DISCONNECT_IND, nullptr);
    l2cu_release_lcb(l);
    return;
  }
  if (l->link_state != LST_CONNECTED) return;
  if (l->p_echo_rsp_cb) {
    tL2CA_ECHO_RSP_CB* cb = l->p_echo_rsp_cb;
    l->p_echo_rsp_cb = nullptr;
    cb(2);
    L2CAP_TRACE_WARNING("L2CAP - ping timeout");
    all_ccbs(l, L2CEVT_LP_DISCONNECT_IND, nullptr);
  }
  if (!l->in_use) return;
  if (l->p_first_ccb || l->p_first_llcb) {
    l2c_link_check_send_pkts(l, nullptr, nullptr);
    return;
  }
  UINT8 rc = btm_sec_disconnect(l->handle, 0x13);
  if (rc == BTM_CMD_STORED || rc == BTM_BUSY) return;
  if (rc == BTM_CMD_STARTED) {
    l->link_state = LST_DISCONNECTING;
    btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
  } else if (rc == BTM_SUCCESS) {
    l->link_state = LST_DISCONNECTING;
  } else if (l->is_bonding && btsnd_hcic_disconnect(l->handle, 0x13)) {
    l->link_state = LST_DISCONNECTING;
    btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
  } else {
    btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, 2);
  }
}

void l2c_info_timeout(tL2C_LCB* l) {
  if (!l->w4_info_rsp) return;
  for (tL2C_CCB* c = l->p_first_ccb; c; c = c->p_next_ccb) {
    if (c->chnl_state == CST_ORIG_W4_SEC_COMP || c->chnl_state == CST_TERM_W4_SEC_COMP) {
      btu_start_timer(&l->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_LINK_INFO_RESP_TOUT);
      return;
    }
  }
  l->w4_info_rsp = FALSE;
  if (l->link_state != LST_DISCONNECTED && l->link_state != LST_DISCONNECTING && l->p_first_ccb) {
    tL2C_CONN_INFO ci;
    conn_info(&ci, l->remote_bd_addr, 0);
    all_ccbs(l, L2CEVT_L2CAP_INFO_RSP, &ci);
  }
}

// ---- Reassembly (HCI task) ----

// The slot joining a handle's packet; for a start, with none held, a free
// one, or the first when all are taken (a handle whose disconnection was
// never seen must not keep its slot for ever).
static tL2C_HCIT_RX* rx_slot(UINT16 handle, bool start) {
  tL2C_HCIT_RX* free_slot = nullptr;
  for (tL2C_HCIT_RX& r : l2cb.hcit_rx) {
    if (r.p_buf && r.handle == handle) return &r;
    if (!r.p_buf && !free_slot) free_slot = &r;
  }
  if (!start) return nullptr;
  return free_slot ? free_slot : &l2cb.hcit_rx[0];
}

BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_buf) {
  p_buf->layer_specific = 0;
  UINT8* p = l2c_data(p_buf);
  UINT16 hw = (UINT16)(p[0] | p[1] << 8);
  UINT16 hci_len = (UINT16)(p[2] | p[3] << 8);
  UINT16 handle = hw & 0x0FFF;
  UINT8 pbf = (UINT8)((hw >> L2CAP_PKT_TYPE_SHIFT) & 3);
  GKI_disable();
  l2cb.p_cur_hcit_rx = nullptr;
  if (pbf == L2CAP_PKT_START) {
    tL2C_HCIT_RX* r = rx_slot(handle, true);
    if (r->p_buf) {
      L2CAP_TRACE_WARNING("L2CAP - dropping incomplete pkt");
      GKI_freebuf(r->p_buf);
      r->p_buf = nullptr;
    }
    // A start whose payload cannot fit is never held: the transport would
    // free the buffer under the slot.
    if ((UINT32)BT_HDR_SIZE + p_buf->offset + p_buf->len + hci_len > GKI_get_buf_size(p_buf)) {
      L2CAP_TRACE_WARNING("L2CAP - dropping too long pkt BufLen: %d  total_len: %d  hci_len: %d",
                          p_buf->len, hci_len, hci_len);
      GKI_enable();
      GKI_freebuf(p_buf);
      return nullptr;
    }
    r->handle = handle;
    r->p_buf = p_buf;
    l2cb.p_cur_hcit_rx = r;
    GKI_enable();
    return p_buf;
  }
  tL2C_HCIT_RX* r = rx_slot(handle, false);
  if (r == nullptr) {
    GKI_enable();
    GKI_freebuf(p_buf);
    return nullptr;
  }
  BT_HDR* held = r->p_buf;
  UINT8* h = l2c_data(held);
  UINT16 held_len = (UINT16)(h[2] | h[3] << 8);
  UINT32 total = (UINT32)held_len + hci_len;
  if (total >= L2CAP_MAX_REASSEMBLY) {
    L2CAP_TRACE_WARNING("L2CAP - dropping too long pkt BufLen: %d  total_len: %d  hci_len: %d",
                        held->len, held_len, hci_len);
    r->p_buf = nullptr;
    GKI_enable();
    GKI_freebuf(held);
    GKI_freebuf(p_buf);
    return nullptr;
  }
  UINT16 have = (UINT16)(p_buf->len > 4 ? p_buf->len - 4 : 0);
  if ((UINT32)BT_HDR_SIZE + held->offset + held->len + have + hci_len > GKI_get_buf_size(held)) {
    r->p_buf = nullptr;
    GKI_enable();
    GKI_freebuf(held);
    GKI_freebuf(p_buf);
    return nullptr;
  }
  if (have) memcpy(h + held->len, p + 4, have);
  held->len = (UINT16)(held->len + have);
  h[2] = (UINT8)total;
  h[3] = (UINT8)(total >> 8);
  l2cb.p_cur_hcit_rx = r;
  GKI_enable();
  GKI_freebuf(p_buf);
  return held;
}

BOOLEAN l2cap_link_chk_pkt_end(void) {
  GKI_disable();
  tL2C_HCIT_RX* r = l2cb.p_cur_hcit_rx;
  if (r == nullptr || r->p_buf == nullptr) {
    GKI_enable();
    return TRUE;
  }
  BT_HDR* b = r->p_buf;
  UINT8* p = l2c_data(b);
  UINT16 l2len = b->len >= 6 ? (UINT16)(p[4] | p[5] << 8) : 0xFFFF;
  bool done = b->len >= 6 && (UINT32)b->len >= (UINT32)l2len + 8;
  if (done) {
    r->p_buf = nullptr;
    l2cb.p_cur_hcit_rx = nullptr;
  }
  GKI_enable();
  return done;
}

void l2c_link_drop_rx(UINT16 handle) {
  GKI_disable();
  if (tL2C_HCIT_RX* r = rx_slot(handle, false)) {
    GKI_freebuf(r->p_buf);
    r->p_buf = nullptr;
    if (l2cb.p_cur_hcit_rx == r) l2cb.p_cur_hcit_rx = nullptr;
  }
  GKI_enable();
}

// ---- Counts ----

void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs) {
  l2cb.num_lm_acl_bufs = l2cb.controller_xmit_window = num_lm_acl_bufs;
}

UINT8 l2c_link_pkts_rcvd(UINT16*, UINT16*) {
  return 0;
}

UINT16 l2c_link_free_acl_bufs(void) {
  return l2cb.controller_xmit_window;
}

UINT16 l2c_link_total_acl_bufs(void) {
  return l2cb.num_lm_acl_bufs;
}

void l2cu_set_non_flushable_pbf(BOOLEAN is_supported) {
  l2cb.non_flushable_pbf = is_supported ? 0x0000 : L2CAP_FLUSHABLE_PBF;
}

// ---- Quotas ----

void l2c_link_adjust_allocation(void) {
  if (l2cb.num_links_active == 0) {
    l2cb.round_robin_quota = l2cb.round_robin_unacked = 0;
    return;
  }
  UINT16 num_hipri = 0, num_lowpri = 0;
  for (tL2C_LCB& l : l2cb.lcb_pool) {
    if (!l.in_use) continue;
    if (l.acl_priority == 1)
      num_hipri++;
    else
      num_lowpri++;
  }
  UINT16 low = num_lowpri ? 1 : 0;
  INT32 q = 4;
  while (q > 0 && num_hipri * q + low > l2cb.num_lm_acl_bufs) q--;
  INT32 hi = num_hipri * q;
  UINT16 low_quota = (INT32)l2cb.num_lm_acl_bufs - hi > 0 ? (UINT16)(l2cb.num_lm_acl_bufs - hi) : 1;
  UINT16 qq = 0, rem = 0;
  if (num_lowpri > low_quota) {
    l2cb.round_robin_quota = low_quota;
  } else if (num_lowpri > 0) {
    l2cb.round_robin_quota = 0;
    l2cb.round_robin_unacked = 0;
    qq = (UINT16)(low_quota / num_lowpri);
    rem = (UINT16)(low_quota % num_lowpri);
  } else {
    l2cb.round_robin_quota = 0;
  }
  L2CAP_TRACE_EVENT(
      "l2c_link_adjust_allocation  num_hipri: %u  num_lowpri: %u  low_quota: %u  "
      "round_robin_quota: %u  qq: %u",
      num_hipri, num_lowpri, low_quota, l2cb.round_robin_quota, qq);
  int i = 0;
  for (tL2C_LCB& l : l2cb.lcb_pool) {
    i++;
    if (!l.in_use) continue;
    if (l.acl_priority == 1) {
      l.link_xmit_quota = (UINT16)q;
    } else {
      if (l.link_xmit_quota > 0 && qq == 0) l2cb.round_robin_unacked += l.sent_not_acked;
      l.link_xmit_quota = qq;
      if (rem > 0) {
        l.link_xmit_quota++;
        rem--;
      }
    }
    L2CAP_TRACE_EVENT("l2c_link_adjust_allocation LCB %d   Priority: %d  XmitQuota: %d", i - 1,
                      l.acl_priority, l.link_xmit_quota);
    L2CAP_TRACE_EVENT("        SentNotAcked: %d  RRUnacked: %d", l.sent_not_acked,
                      l2cb.round_robin_unacked);
    if (l.link_state == LST_CONNECTED && !GKI_queue_is_empty(&l.link_xmit_data_q) &&
        l.sent_not_acked < l.link_xmit_quota)
      btu_start_timer(&l.timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
  }
}

void l2c_link_adjust_chnl_allocation(void) {
  UINT32 weight[GKI_NUM_TOTAL_BUF_POOLS] = {};
  UINT32 reserved[GKI_NUM_TOTAL_BUF_POOLS] = {};
  UINT32 per[GKI_NUM_TOTAL_BUF_POOLS] = {};
  for (tL2C_CCB& c : l2cb.ccb_pool) {
    if (!c.in_use) continue;
    if (c.peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      weight[HCI_ACL_POOL_ID] += c.tx_data_rate + c.rx_data_rate;
    } else {
      weight[c.ertm_info.user_tx_pool_id % GKI_NUM_TOTAL_BUF_POOLS] += c.tx_data_rate;
      weight[c.ertm_info.user_rx_pool_id % GKI_NUM_TOTAL_BUF_POOLS] += c.rx_data_rate;
      if (c.ertm_info.fcr_tx_pool_id == HCI_ACL_POOL_ID)
        reserved[HCI_ACL_POOL_ID] += c.peer_cfg.fcr.tx_win_sz;
      if (c.ertm_info.fcr_rx_pool_id == HCI_ACL_POOL_ID)
        reserved[HCI_ACL_POOL_ID] += c.peer_cfg.fcr.tx_win_sz;
    }
  }
  for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) {
    if (weight[i] == 0) continue;
    UINT32 n = GKI_poolcount((UINT8)i);
    per[i] = n > reserved[i] ? (n - reserved[i]) / weight[i] + 1 : 1;
    L2CAP_TRACE_EVENT(
        "POOL ID:%d, GKI_poolcount = %d, reserved_buff = %d, weighted_chnls = %d, "
        "quota_per_weighted_chnls = %d",
        i, (int)n, (int)reserved[i], (int)weight[i], (int)per[i]);
  }
  for (tL2C_CCB& c : l2cb.ccb_pool) {
    if (!c.in_use) continue;
    if (c.peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      c.buff_quota = (UINT16)(c.tx_data_rate * per[HCI_ACL_POOL_ID]);
      L2CAP_TRACE_EVENT("CID:0x%04x Priority:%u TxDataRate:%u Quota:%u", c.local_cid,
                        c.ccb_priority, c.tx_data_rate, c.buff_quota);
    } else {
      c.buff_quota =
          (UINT16)(c.tx_data_rate * per[c.ertm_info.user_tx_pool_id % GKI_NUM_TOTAL_BUF_POOLS]);
      L2CAP_TRACE_EVENT("CID:0x%04x FCR Mode:%u UserTxPool:%u Priority:%u TxDataRate:%u Quota:%u",
                        c.local_cid, c.peer_cfg.fcr.mode, c.ertm_info.user_tx_pool_id,
                        c.ccb_priority, c.tx_data_rate, c.buff_quota);
    }
    l2cu_check_channel_congestion(&c);
  }
}

void l2cu_check_channel_congestion(tL2C_CCB* p_ccb) {
  if (!p_ccb->p_rcb || p_ccb->buff_quota == 0) return;
  UINT16 q = p_ccb->xmit_hold_q.count;
  tL2CA_CONGESTION_STATUS_CB* cb = p_ccb->p_rcb->api.pL2CA_CongestionStatus_Cb;
  if (!p_ccb->cong_sent && q > p_ccb->buff_quota) {
    p_ccb->cong_sent = TRUE;
    L2CAP_TRACE_EVENT("L2CAP - Calling CongestionStatus_Cb (TRUE),CID:0x%04x,XmitQ:%u,Quota:%u",
                      p_ccb->local_cid, q, p_ccb->buff_quota);
    if (cb) cb(p_ccb->local_cid, TRUE);
  } else if (p_ccb->cong_sent && q <= p_ccb->buff_quota / 2) {
    p_ccb->cong_sent = FALSE;
    if (cb) {
      L2CAP_TRACE_EVENT(
          "L2CAP - Calling CongestionStatus_Cb (FALSE), CID: 0x%04x  xmit_hold_q.count: %u  "
          "buff_quota: %u",
          p_ccb->local_cid, q, p_ccb->buff_quota);
      l2cb.is_cong_cback_context = TRUE;
      cb(p_ccb->local_cid, FALSE);
      l2cb.is_cong_cback_context = FALSE;
    }
  }
}

// ---- Sending ----

BOOLEAN l2c_link_check_power_mode(tL2C_LCB* l) {
  bool need = !GKI_queue_is_empty(&l->link_xmit_data_q);
  for (tL2C_CCB* c = l->p_first_ccb; c && !need; c = c->p_next_ccb)
    if (!GKI_queue_is_empty(&c->xmit_hold_q)) need = true;
  if (!need) return FALSE;
  UINT8 mode;
  if (BTM_ReadPowerMode(l->remote_bd_addr, &mode) != BTM_SUCCESS) return FALSE;
  if (mode == BTM_PM_MD_PARK) {
    L2CAP_TRACE_DEBUG("LCB(0x%x) is in park mode", l->handle);
    tBTM_PM_PWR_MD md = {};
    BTM_SetPowerMode(BTM_PM_L2CAP_ID, l->remote_bd_addr, &md);
    btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    return TRUE;
  }
  if (mode == BTM_PM_STS_PENDING) {
    L2CAP_TRACE_DEBUG("LCB(0x%x) is in PM pending state", l->handle);
    btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN l2c_link_send_to_lower(tL2C_LCB* l, BT_HDR* p_buf) {
  UINT16 d = btu_cb.hcit_acl_data_size ? btu_cb.hcit_acl_data_size : BTU_DEFAULT_ACL_PKT_SIZE - 4;
  if (p_buf->len <= d + 4) {
    if (l->link_xmit_quota == 0) l2cb.round_robin_unacked++;
    l->sent_not_acked++;
    p_buf->layer_specific = 0;
    if (l2cb.controller_xmit_window) l2cb.controller_xmit_window--;
  } else {
    UINT16 n = (UINT16)((p_buf->len + d - 5) / d);
    if (l->link_xmit_quota == 0) {
      n = 1;
      l->partial_segment_being_sent = TRUE;
    } else {
      UINT16 room = l->link_xmit_quota > l->sent_not_acked
                        ? (UINT16)(l->link_xmit_quota - l->sent_not_acked)
                        : 1;
      UINT16 win = l2cb.controller_xmit_window ? l2cb.controller_xmit_window : 1;
      UINT16 lim = room < win ? room : win;
      if (n > lim) {
        n = lim;
        l->partial_segment_being_sent = TRUE;
      }
    }
    p_buf->layer_specific = n;
    l2cb.controller_xmit_window =
        l2cb.controller_xmit_window > n ? (UINT16)(l2cb.controller_xmit_window - n) : 0;
    if (l->link_xmit_quota == 0) l2cb.round_robin_unacked = (UINT16)(l2cb.round_robin_unacked + n);
    l->sent_not_acked = (UINT16)(l->sent_not_acked + n);
  }
  L2CAP_TRACE_DEBUG("TotalWin=%d,Hndl=0x%x,Quota=%d,Unack=%d,RRQuota=%d,RRUnack=%d",
                    l2cb.controller_xmit_window, l->handle, l->link_xmit_quota, l->sent_not_acked,
                    l2cb.round_robin_quota, l2cb.round_robin_unacked);
  l2c_lower_send(p_buf);
  return TRUE;
}

static bool link_can_send(tL2C_LCB* l) {
  return !l->partial_segment_being_sent && l->link_state == LST_CONNECTED &&
         !l2c_link_check_power_mode(l);
}

void l2c_link_check_send_pkts(tL2C_LCB* p_lcb, tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  bool single_write = false;
  if (p_buf) {
    p_buf->event = p_ccb ? p_ccb->local_cid : 0;
    p_buf->layer_specific = 0;
    if (p_lcb == nullptr) {
      GKI_freebuf(p_buf);
      return;
    }
    GKI_enqueue(&p_lcb->link_xmit_data_q, p_buf);
    if (p_ccb) single_write = true;
    if (p_lcb->link_xmit_quota == 0) l2cb.check_round_robin = TRUE;
  }
  if (l2cb.is_cong_cback_context) return;
  if (p_lcb == nullptr || p_lcb->link_xmit_quota == 0) {
    int start = 0;
    if (p_lcb) {
      start = (int)(p_lcb - l2cb.lcb_pool);
      if (!single_write) start = (start + 1) % MAX_L2CAP_LINKS;
    }
    for (int k = 0; k < MAX_L2CAP_LINKS; k++) {
      if (l2cb.controller_xmit_window == 0 || l2cb.round_robin_unacked >= l2cb.round_robin_quota)
        break;
      tL2C_LCB* l = &l2cb.lcb_pool[(start + k) % MAX_L2CAP_LINKS];
      if (!l->in_use || l->link_xmit_quota != 0 || !link_can_send(l)) continue;
      BT_HDR* b = (BT_HDR*)GKI_dequeue(&l->link_xmit_data_q);
      if (b == nullptr) {
        if (single_write) break;
        b = l2cu_get_next_buffer_to_send(l);
      }
      if (b) l2c_link_send_to_lower(l, b);
    }
    if (l2cb.controller_xmit_window > 0 && l2cb.round_robin_unacked < l2cb.round_robin_quota)
      l2cb.check_round_robin = FALSE;
    return;
  }
  if (!link_can_send(p_lcb)) return;
  while (l2cb.controller_xmit_window && p_lcb->sent_not_acked < p_lcb->link_xmit_quota &&
         !p_lcb->partial_segment_being_sent) {
    BT_HDR* b = (BT_HDR*)GKI_dequeue(&p_lcb->link_xmit_data_q);
    if (b == nullptr) break;
    l2c_link_send_to_lower(p_lcb, b);
  }
  if (!single_write) {
    while (l2cb.controller_xmit_window && p_lcb->sent_not_acked < p_lcb->link_xmit_quota &&
           !p_lcb->partial_segment_being_sent) {
      BT_HDR* b = l2cu_get_next_buffer_to_send(p_lcb);
      if (b == nullptr) break;
      l2c_link_send_to_lower(p_lcb, b);
    }
  }
  if (!GKI_queue_is_empty(&p_lcb->link_xmit_data_q) &&
      p_lcb->sent_not_acked < p_lcb->link_xmit_quota)
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
}

void l2c_link_segments_xmitted(BT_HDR* p_msg) {
  UINT8* p = l2c_data(p_msg);
  UINT16 handle = (UINT16)((p[0] | p[1] << 8) & 0x0FFF);
  tL2C_LCB* l = l2cu_find_lcb_by_handle(handle);
  if (l == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - rcvd segment complete, unknown handle: %d", handle);
    GKI_freebuf(p_msg);
    return;
  }
  if (l->link_state != LST_CONNECTED) {
    GKI_freebuf(p_msg);
    return;
  }
  p_msg->layer_specific = 0;
  GKI_enqueue_head(&l->link_xmit_data_q, p_msg);
  l->partial_segment_being_sent = FALSE;
  l2c_link_check_send_pkts(l, nullptr, nullptr);
}

// cnt of the link's packets have left the controller's buffers.
static void link_pkts_done(tL2C_LCB* l, UINT16 cnt) {
  if (l->link_xmit_quota == 0)
    l2cb.round_robin_unacked =
        l2cb.round_robin_unacked > cnt ? (UINT16)(l2cb.round_robin_unacked - cnt) : 0;
  l->sent_not_acked = l->sent_not_acked > cnt ? (UINT16)(l->sent_not_acked - cnt) : 0;
}

void l2c_link_process_num_completed_pkts(const UINT8* p) {
  UINT8 n = *p++;
  for (UINT8 i = 0; i < n; i++) {
    UINT16 handle = (UINT16)(p[0] | p[1] << 8);
    UINT16 cnt = (UINT16)(p[2] | p[3] << 8);
    p += 4;
    l2cb.controller_xmit_window = (UINT16)(l2cb.controller_xmit_window + cnt);
    tL2C_LCB* l = l2cu_find_lcb_by_handle(handle & 0x0FFF);
    if (l == nullptr) {
      L2CAP_TRACE_DEBUG("TotalWin=%d,Handle=0x%x,RRCheck=%d,RRUnack=%d",
                        l2cb.controller_xmit_window, handle, l2cb.check_round_robin,
                        l2cb.round_robin_unacked);
      continue;
    }
    link_pkts_done(l, cnt);
    l2c_link_check_send_pkts(l, nullptr, nullptr);
    if (l->acl_priority == 1 && l2cb.check_round_robin &&
        l2cb.round_robin_unacked < l2cb.round_robin_quota)
      l2c_link_check_send_pkts(nullptr, nullptr, nullptr);
    L2CAP_TRACE_DEBUG("TotalWin=%d,LinkUnack(0x%x)=%d,RRCheck=%d,RRUnack=%d",
                      l2cb.controller_xmit_window, l->handle, l->sent_not_acked,
                      l2cb.check_round_robin, l2cb.round_robin_unacked);
  }
  btu_check_bt_sleep();
}

// ---- Next buffer and channel round robin ----

static bool fcr_pool_busy(tL2C_CCB* c) {
  return c->ertm_info.fcr_tx_pool_id == HCI_ACL_POOL_ID &&
         GKI_poolutilization(HCI_ACL_POOL_ID) > HCI_ACL_POOL_ID_UTIL_LIMIT;
}

bool l2cu_fcr_ready_to_send(tL2C_CCB* c) {
  if (c->fcrb.wait_ack || c->fcrb.remote_busy) return false;
  if (!GKI_queue_is_empty(&c->fcrb.retrans_q)) return true;
  if (GKI_queue_is_empty(&c->xmit_hold_q) || fcr_pool_busy(c)) return false;
  return !(c->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE && l2c_fcr_is_flow_controlled(c));
}

BT_HDR* l2cu_get_next_buffer_to_send(tL2C_LCB* p_lcb) {
  for (tL2C_CCB* c : p_lcb->p_fixed_ccbs) {
    if (c == nullptr) continue;
    BT_HDR* b = nullptr;
    if (c->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      b = (BT_HDR*)GKI_dequeue(&c->xmit_hold_q);
    } else if (l2cu_fcr_ready_to_send(c)) {
      b = l2c_fcr_get_next_xmit_sdu_seg(c, 0);
    }
    if (b) {
      l2cu_set_acl_hci_header(b, c);
      return b;
    }
  }
  tL2C_CCB* c = l2cu_get_next_channel_in_rr(p_lcb);
  if (c == nullptr) return nullptr;
  BT_HDR* b;
  if (c->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    b = (BT_HDR*)GKI_dequeue(&c->xmit_hold_q);
  } else {
    b = l2c_fcr_get_next_xmit_sdu_seg(c, 0);
    if (b == nullptr) return nullptr;
  }
  if (b == nullptr) return nullptr;
  if (c->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE && c->p_rcb && c->p_rcb->api.pL2CA_TxComplete_Cb)
    c->p_rcb->api.pL2CA_TxComplete_Cb(c->local_cid, 1);
  l2cu_check_channel_congestion(c);
  l2cu_set_acl_hci_header(b, c);
  return b;
}

tL2C_CCB* l2cu_get_next_channel_in_rr(tL2C_LCB* p_lcb) {
  tL2C_CCB* found = nullptr;
  for (int pass = 0; pass < L2CAP_NUM_CHNL_PRIORITY && !found; pass++) {
    tL2C_RR_SERV* rr = &p_lcb->rr_serv[p_lcb->rr_pri];
    if (rr->num_ccb) {
      if (rr->p_serve_ccb == nullptr) {
        L2CAP_TRACE_ERROR("p_serve_ccb is NULL, rr_pri=%d", p_lcb->rr_pri);
        return nullptr;
      }
      for (int k = 0; k < rr->num_ccb; k++) {
        tL2C_CCB* c = rr->p_serve_ccb;
        if (c->p_next_ccb && c->p_next_ccb->ccb_priority == p_lcb->rr_pri)
          rr->p_serve_ccb = c->p_next_ccb;
        else
          rr->p_serve_ccb = rr->p_first_ccb;
        L2CAP_TRACE_DEBUG("RR scan pri=%d, lcid=0x%04x, q_cout=%d", c->ccb_priority, c->local_cid,
                          c->xmit_hold_q.count);
        if (c->chnl_state != CST_OPEN) continue;
        bool ok = c->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE
                      ? !GKI_queue_is_empty(&c->xmit_hold_q)
                      : l2cu_fcr_ready_to_send(c);
        if (ok) {
          found = c;
          break;
        }
      }
      if (found && rr->quota) rr->quota--;
    }
    if (found == nullptr || rr->quota == 0) {
      p_lcb->rr_pri = (UINT8)((p_lcb->rr_pri + 1) % L2CAP_NUM_CHNL_PRIORITY);
      p_lcb->rr_serv[p_lcb->rr_pri].quota = L2CAP_RR_QUOTA(p_lcb->rr_pri);
    }
  }
  if (found)
    L2CAP_TRACE_DEBUG("RR service pri=%d, quota=%d, lcid=0x%04x", found->ccb_priority,
                      p_lcb->rr_serv[found->ccb_priority].quota, found->local_cid);
  return found;
}

// ---- Channel lists ----

// The list a channel is on: its logical link's when on an AMP, else its link's.
static bool ccb_list(tL2C_CCB* p_ccb, tL2C_CCB**& first, tL2C_CCB**& last) {
  if (tL2C_LLCB* ll = (tL2C_LLCB*)p_ccb->p_llcb) {
    first = &ll->p_first_ccb;
    last = &ll->p_last_ccb;
    return true;
  }
  if (tL2C_LCB* l = p_ccb->p_lcb) {
    first = &l->p_first_ccb;
    last = &l->p_last_ccb;
    return true;
  }
  return false;
}

void l2cu_enqueue_ccb(tL2C_CCB* p_ccb) {
  tL2C_CCB **first, **last;
  if (!p_ccb->in_use || !ccb_list(p_ccb, first, last)) {
    L2CAP_TRACE_ERROR(
        "l2cu_enqueue_ccb  CID: 0x%04x ERROR in_use: %u  p_lcb: 0x%08x  p_llcb: 0x%08x",
        p_ccb->local_cid, p_ccb->in_use, (UINT32)(uintptr_t)p_ccb->p_lcb,
        (UINT32)(uintptr_t)p_ccb->p_llcb);
    return;
  }
  UINT8 pri = p_ccb->ccb_priority;
  tL2C_CCB* at = *first;
  while (at && at->ccb_priority <= pri) at = at->p_next_ccb;
  if (at == nullptr) {
    p_ccb->p_prev_ccb = *last;
    p_ccb->p_next_ccb = nullptr;
    if (*last)
      (*last)->p_next_ccb = p_ccb;
    else
      *first = p_ccb;
    *last = p_ccb;
  } else {
    p_ccb->p_next_ccb = at;
    p_ccb->p_prev_ccb = at->p_prev_ccb;
    if (at->p_prev_ccb)
      at->p_prev_ccb->p_next_ccb = p_ccb;
    else
      *first = p_ccb;
    at->p_prev_ccb = p_ccb;
  }
  if (p_ccb->p_llcb) return;  // a logical link serves its channels in list order
  tL2C_RR_SERV* rr = &p_ccb->p_lcb->rr_serv[pri];
  if (rr->num_ccb == 0) {
    rr->p_first_ccb = rr->p_serve_ccb = p_ccb;
    rr->quota = L2CAP_RR_QUOTA(pri);
  } else if (p_ccb->p_prev_ccb == nullptr || p_ccb->p_prev_ccb->ccb_priority != pri) {
    rr->p_first_ccb = p_ccb;
  }
  rr->num_ccb++;
}

void l2cu_dequeue_ccb(tL2C_CCB* p_ccb) {
  tL2C_CCB **first, **last;
  if (!ccb_list(p_ccb, first, last) || *first == nullptr) {
    L2CAP_TRACE_ERROR(
        "l2cu_dequeue_ccb  CID: 0x%04x ERROR in_use: %u  p_lcb: 0x%08x  p_llcb: 0x%08x",
        p_ccb->local_cid, p_ccb->in_use, (UINT32)(uintptr_t)p_ccb->p_lcb,
        (UINT32)(uintptr_t)p_ccb->p_llcb);
    return;
  }
  if (!p_ccb->p_llcb) {
    tL2C_RR_SERV* rr = &p_ccb->p_lcb->rr_serv[p_ccb->ccb_priority];
    if (rr->num_ccb) rr->num_ccb--;
    if (rr->num_ccb) {
      tL2C_CCB* succ = p_ccb->p_next_ccb && p_ccb->p_next_ccb->ccb_priority == p_ccb->ccb_priority
                           ? p_ccb->p_next_ccb
                           : nullptr;
      if (rr->p_first_ccb == p_ccb) rr->p_first_ccb = succ;
      if (rr->p_serve_ccb == p_ccb) rr->p_serve_ccb = rr->p_first_ccb;
    } else {
      rr->p_first_ccb = rr->p_serve_ccb = nullptr;
    }
  }
  if (p_ccb->p_prev_ccb)
    p_ccb->p_prev_ccb->p_next_ccb = p_ccb->p_next_ccb;
  else if (*first == p_ccb)
    *first = p_ccb->p_next_ccb;
  if (p_ccb->p_next_ccb)
    p_ccb->p_next_ccb->p_prev_ccb = p_ccb->p_prev_ccb;
  else if (*last == p_ccb)
    *last = p_ccb->p_prev_ccb;
  p_ccb->p_next_ccb = p_ccb->p_prev_ccb = nullptr;
}

void l2cu_change_pri_ccb(tL2C_CCB* p_ccb, UINT8 priority) {
  if (p_ccb->ccb_priority == priority) return;
  if (p_ccb->p_lcb == nullptr && p_ccb->p_llcb == nullptr) {
    p_ccb->ccb_priority = priority;
    return;
  }
  L2CAP_TRACE_DEBUG("Update CCB list in logical link");
  l2cu_dequeue_ccb(p_ccb);
  p_ccb->ccb_priority = priority;
  l2cu_enqueue_ccb(p_ccb);
}

void l2cu_set_acl_hci_header(BT_HDR* p_buf, tL2C_CCB* p_ccb) {
  if (p_ccb && p_ccb->p_llcb) {
    // A logical link takes whole frames; the AMP cuts them into its blocks.
    l2c_amp_set_acl_header((tL2C_LLCB*)p_ccb->p_llcb, p_buf);
    return;
  }
  UINT16 d = btu_cb.hcit_acl_data_size ? btu_cb.hcit_acl_data_size : BTU_DEFAULT_ACL_PKT_SIZE - 4;
  UINT16 flag = p_buf->layer_specific & 0x03;
  UINT16 pbf;
  if (flag == L2CAP_FLUSHABLE_PKT ||
      (flag == L2CAP_FLUSHABLE_CH_BASED && p_ccb && p_ccb->is_flushable))
    pbf = L2CAP_FLUSHABLE_PBF;
  else
    pbf = l2cb.non_flushable_pbf;
  UINT16 len = p_buf->len > d ? d : p_buf->len;
  p_buf->offset -= 4;
  p_buf->len += 4;
  UINT8* p = l2c_data(p_buf);
  UINT16 handle = p_ccb && p_ccb->p_lcb ? p_ccb->p_lcb->handle : 0;
  UINT16_TO_STREAM(p, (handle & 0x0FFF) | pbf);
  UINT16_TO_STREAM(p, len);
}

UINT8 l2cu_get_num_hi_priority(void) {
  UINT8 n = 0;
  for (tL2C_LCB& l : l2cb.lcb_pool)
    if (l.in_use && l.acl_priority == 1) n++;
  return n;
}

BOOLEAN l2cu_set_acl_priority(const BD_ADDR bd_addr, UINT8 priority, BOOLEAN reset_after_rs) {
  tBTM_VERSION_INFO v = {};
  BTM_ReadLocalVersion(&v);
  bool vendor = v.manufacturer == btm_get_vendor_company_id();
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(bd_addr);
  if (l == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_SetAclPriority");
    if (vendor && v.hci_version == 3) {
      UINT8 cmd[2] = {0xFF, 0xFF};
      BTM_VendorSpecificCommand(0xFC57, 2, cmd, nullptr);
    }
    return FALSE;
  }
  if (!vendor) return TRUE;
  if ((!reset_after_rs && priority != l->acl_priority) ||
      (reset_after_rs && l->acl_priority == 1)) {
    if (v.hci_version == 3) {
      UINT8 cmd[2];
      if (priority == 1) {
        cmd[0] = (UINT8)l->handle;
        cmd[1] = (UINT8)(l->handle >> 8);
      } else {
        cmd[0] = cmd[1] = 0xFF;
      }
      BTM_VendorSpecificCommand(0xFC57, 2, cmd, nullptr);
    } else {
      UINT8 cmd[3] = {(UINT8)l->handle, (UINT8)(l->handle >> 8),
                      (UINT8)(priority == 1 ? 0xFF : 0x00)};
      BTM_VendorSpecificCommand(0xFC57, 3, cmd, nullptr);
    }
  }
  if (priority != l->acl_priority) {
    l->acl_priority = priority;
    l2c_link_adjust_allocation();
  }
  return TRUE;
}
