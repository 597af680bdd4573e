// L2CAP over the AMP controller: CID reservation, Create and Move Channel,
// logical-link blocks and the controller's data-block flow control.
#include <string.h>

#include <algorithm>

#include "hci_api.h"
#include "btm_api.h"
#include "l2c_int.h"

static tL2C_AMP_LC* amp_lc(UINT8 ctrl_id) {
  return ctrl_id != 0 && l2cb.amp_lc.ctrl_id == ctrl_id ? &l2cb.amp_lc : nullptr;
}

BOOLEAN L2CA_AmpAddLc(UINT8 ctrl_id) {
  l2cb.amp_lc.ctrl_id = ctrl_id;
  l2cb.amp_lc.blks_in_flight = 0;
  return TRUE;
}

// ---- CID reservation ----

UINT16 L2CA_ReserveCID(const tL2CAP_ERTM_SETUP* p_ertm) {
  tL2C_CCB* c = l2cu_allocate_ccb(nullptr, 0);
  if (!c) {
    L2CAP_TRACE_WARNING("L2CA_ReserveCID() - no CCB");
    return 0;
  }
  if (p_ertm) c->ertm_info = *p_ertm;
  L2CAP_TRACE_API("L2CA_ReserveCID()  CID: 0x%04x Preferred Mode: 0x%02x  Allowed Modes: %d",
                  c->local_cid, c->ertm_info.preferred_mode, c->ertm_info.allowed_modes);
  return c->local_cid;
}

void L2CA_UnreserveCID(UINT16 lcid, tL2CAP_ERTM_SETUP* p_ertm) {
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (!c) return;
  if (p_ertm) *p_ertm = c->ertm_info;
  if (c->p_lcb) {
    L2CAP_TRACE_DEBUG("L2CA_UnreserveCID() - CCB linked for CID: 0x%04x", lcid);
    return;
  }
  l2cu_release_ccb(c);
}

// ---- Create and move ----

static void amp_attach(tL2C_CCB* c, tL2C_LCB* l) {
  if (c->p_lcb) return;
  c->p_lcb = l;
  l2cu_enqueue_ccb(c);
}

UINT16 L2CA_AmpCreateChannel(UINT16 psm, const BD_ADDR bd_addr, UINT8 rem_ctrl_id,
                             UINT16 reserved_cid, const tL2CAP_ERTM_SETUP* p_ertm) {
  L2CAP_TRACE_API("L2CA_AmpCreateChannel()  PSM: 0x%04x  remote ctrl: %u  reserved CID: 0x%04x",
                  psm, rem_ctrl_id, reserved_cid);
  if (!BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() - BTU not ready");
    return 0;
  }
  tL2C_RCB* r = l2cu_find_rcb_by_psm(psm);
  if (!r) {
    L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() - no RCB for PSM: 0x%04x", psm);
    return 0;
  }
  tL2C_LCB* l = l2cu_find_lcb_by_bd_addr(bd_addr);
  // The peer must speak A2MP (fixed channel 3) to take a channel on its AMP.
  if (!l || l->link_state != LST_CONNECTED ||
      (rem_ctrl_id != 0 && !(l->peer_chnl_mask[0] & (1 << L2CAP_AMP_CID)))) {
    L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() - not a valid AMP peer p_lcb: 0x%08x",
                        (UINT32)(uintptr_t)l);
    return 0;
  }
  tL2C_CCB* c = reserved_cid ? l2cu_find_ccb_by_cid(nullptr, reserved_cid) : nullptr;
  bool for_reserved = false;
  if (c) {
    amp_attach(c, l);
  } else if (reserved_cid && rem_ctrl_id == 0) {
    L2CAP_TRACE_DEBUG("L2CA_AmpCreateChannel() - CCB was not found for CID: 0x%08x allocating",
                      reserved_cid);
    c = l2cu_allocate_ccb(l, reserved_cid);
    if (!c) {
      L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() failed to allocate CCB  reserved_cid: 0x%04x",
                          reserved_cid);
      return 0;
    }
    for_reserved = true;
  } else {
    c = l2cu_allocate_ccb(l, 0);
    if (!c) {
      L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() no free CCB  reserved_cid: 0x%04x",
                          reserved_cid);
      return 0;
    }
  }
  c->p_rcb = r;
  c->ctrl_id = rem_ctrl_id;
  if (p_ertm) c->ertm_info = *p_ertm;
  UINT8* pools[] = {&c->ertm_info.user_rx_pool_id, &c->ertm_info.user_tx_pool_id,
                    &c->ertm_info.fcr_rx_pool_id, &c->ertm_info.fcr_tx_pool_id};
  for (UINT8* p : pools)
    if (*p == L2CAP_USE_DEFAULT_POOL || *p >= GKI_NUM_TOTAL_BUF_POOLS) *p = L2CAP_DEFAULT_POOL;
  if (!for_reserved || p_ertm)
    c->max_rx_mtu = (UINT16)(GKI_get_pool_bufsize(c->ertm_info.user_rx_pool_id) - 19);
  UINT16 cid = c->local_cid;
  l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_REQ, nullptr);
  return cid;
}

BOOLEAN L2CA_AmpMoveChannel(UINT16 lcid, UINT8 rem_ctrl_id) {
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (!c) {
    L2CAP_TRACE_WARNING("L2CA_AmpMoveChannel - no CCB for CID: 0x%04x", lcid);
    return FALSE;
  }
  if (c->chnl_state != CST_OPEN && c->chnl_state != CST_AMP_MOVING) {
    L2CAP_TRACE_WARNING("L2CA_AmpMoveChannel - CID: 0x%04x in wrong state: %u", lcid,
                        c->chnl_state);
    return FALSE;
  }
  l2cu_send_peer_move_req(c, rem_ctrl_id);
  c->chnl_state = CST_AMP_MOVING;
  l2c_fcr_stop_timer(c);  // a quick timer: stopped on its own list
  btu_start_timer(&c->timer_entry, BTU_TTYPE_L2CAP_CHNL, 60);
  return TRUE;
}

// ---- Logical links ----

tL2C_LLCB* l2c_amp_find_llcb_by_ll_handle(UINT8 ctrl_id, UINT16 ll_handle) {
  for (auto& x : l2cb.llcb_pool)
    if (x.in_use && x.p_lc && x.p_lc->ctrl_id == ctrl_id && x.ll_handle == ll_handle) return &x;
  return nullptr;
}

tL2C_LLCB* l2c_amp_allocate_llcb(UINT8 ctrl_id, UINT16 ll_handle, tL2C_LCB* p_lcb) {
  tL2C_AMP_LC* lc = amp_lc(ctrl_id);
  for (auto& x : l2cb.llcb_pool) {
    if (x.in_use) continue;
    if (!lc || !p_lcb) break;
    memset(&x, 0, sizeof(x));
    x.in_use = TRUE;
    x.p_lc = lc;
    x.ll_handle = ll_handle;
    x.p_lcb = p_lcb;
    GKI_init_q(&x.xmit_q);
    tL2C_LLCB* last = (tL2C_LLCB*)p_lcb->p_first_llcb;
    while (last && last->p_next) last = last->p_next;
    if (last)
      last->p_next = &x;
    else
      p_lcb->p_first_llcb = &x;
    x.p_prev = last;
    return &x;
  }
  L2CAP_TRACE_ERROR("Cannot allocate LLCB, local_amp_id(%d) LLCB handle(0x%04X)", ctrl_id,
                    ll_handle);
  return nullptr;
}

// Back on the link's own list, and on BR/EDR for its time-outs too.
static void llcb_return_ccb(tL2C_CCB* c) {
  l2cu_dequeue_ccb(c);
  c->p_llcb = nullptr;
  c->ctrl_id = 0;
  if (c->p_lcb) l2cu_enqueue_ccb(c);
}

void l2c_amp_release_llcb(tL2C_LLCB* ll) {
  if (!ll || !ll->in_use) return;
  ll->in_use = FALSE;
  while (ll->p_first_ccb) llcb_return_ccb(ll->p_first_ccb);
  while (BT_HDR* p = (BT_HDR*)GKI_dequeue(&ll->xmit_q)) GKI_freebuf(p);
  tL2C_LCB* l = ll->p_lcb;
  if (ll->p_prev)
    ll->p_prev->p_next = ll->p_next;
  else if (l)
    l->p_first_llcb = ll->p_next;
  if (ll->p_next) ll->p_next->p_prev = ll->p_prev;
  ll->p_prev = ll->p_next = nullptr;
  if (l && l->in_use && !l->p_first_ccb && !l->p_first_llcb) l2cu_no_dynamic_ccbs(l);
}

BOOLEAN l2c_amp_assign_ccb_to_llcb(tL2C_CCB* c, UINT8 ctrl_id, UINT16 ll_handle) {
  tL2C_LLCB* cur = (tL2C_LLCB*)c->p_llcb;
  if (ctrl_id == 0) {
    if (!cur) {
      L2CAP_TRACE_WARNING("move from BR/EDR to BR/EDR doesn't make sense and crashes the system");
      return TRUE;
    }
    L2CAP_TRACE_DEBUG(
        "l2c_amp_remove_ccb_from_llcb, local_amp_id(%d) LLCB handle(0x%04x) LCID(0x%04x)",
        cur->p_lc ? cur->p_lc->ctrl_id : 0, cur->ll_handle, c->local_cid);
    UINT8 lc_id = cur->p_lc ? cur->p_lc->ctrl_id : 0;
    llcb_return_ccb(c);
    if (!cur->p_first_ccb) l2c_amp_release_llcb(cur);
    l2c_amp_link_adjust_allocation(lc_id);
    l2cu_adjust_out_mps(c);
    return TRUE;
  }
  if (cur) {
    L2CAP_TRACE_WARNING(
        "l2c_amp_assign_ccb_to_llcb - CID: 0x%04x already on handle: %u  new handle: %u",
        c->local_cid, cur->ll_handle, ll_handle);
    return TRUE;
  }
  tL2C_LLCB* ll = l2c_amp_find_llcb_by_ll_handle(ctrl_id, ll_handle);
  if (!ll) ll = l2c_amp_allocate_llcb(ctrl_id, ll_handle, c->p_lcb);
  if (!ll) {
    L2CAP_TRACE_ERROR(
        "l2c_amp_assign_ccb_to_llcb - CID: 0x%04x no llcb available amp_id: %u  handle: %u",
        c->local_cid, ctrl_id, ll_handle);
    return TRUE;
  }
  if (c->p_lcb) l2cu_dequeue_ccb(c);
  c->p_llcb = ll;
  l2cu_enqueue_ccb(c);  // by channel priority, first come first within one
  l2c_amp_link_adjust_allocation(ctrl_id);
  l2cu_adjust_out_mps(c);
  return TRUE;
}

BOOLEAN L2CA_AmpAssignment(UINT16 lcid, UINT8 ctrl_id, UINT16 ll_handle) {
  L2CAP_TRACE_API("L2CA_AmpAssignment()  CID: 0x%04x controller:%u  ll_handle:%u", lcid, ctrl_id,
                  ll_handle);
  tL2C_CCB* c = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (!c) {
    L2CAP_TRACE_WARNING("L2CA_AmpAssignment - no CCB for CID: 0x%04x", lcid);
    return FALSE;
  }
  return l2c_amp_assign_ccb_to_llcb(c, ctrl_id, ll_handle);
}

BOOLEAN L2CA_AmpRemoveChannel(UINT8 ctrl_id, UINT16 ll_handle) {
  tL2C_LLCB* ll = l2c_amp_find_llcb_by_ll_handle(ctrl_id, ll_handle);
  if (!ll) return FALSE;
  l2c_amp_release_llcb(ll);
  l2c_amp_link_adjust_allocation(ctrl_id);
  return TRUE;
}

// ---- Block quotas and sending ----

// Blocks one PDU of mps bytes takes with its headers.
static UINT32 blocks_per_pdu(UINT32 mps, UINT32 blk) {
  return (mps + blk + 11) / blk;
}

void l2c_amp_link_adjust_allocation(UINT8 ctrl_id) {
  tL2C_AMP_LC* lc = amp_lc(ctrl_id);
  if (!lc || lc->blk_len == 0) return;
  const UINT32 B = lc->blk_len, T = lc->total_blks;
  UINT32 min[MAX_L2CAP_LLCBS] = {}, sum_min = 0, sum_w = 0;
  UINT8 stype[MAX_L2CAP_LLCBS] = {};
  for (int i = 0; i < MAX_L2CAP_LLCBS; i++) {
    tL2C_LLCB& ll = l2cb.llcb_pool[i];
    if (!ll.in_use || ll.p_lc != lc) continue;
    tHCI_EXT_FLOW_SPEC fs{};
    tL2C_CCB* first = ll.p_first_ccb;
    if (!first || !l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb ||
        !l2cb.amp_cbacks.pL2CA_AmpExtFlow_Cb(first->local_cid, &fs)) {
      L2CAP_TRACE_WARNING("Cannot get ext flow spec for logical link(0x%04x)", ll.ll_handle);
      fs.stype = 0;
    }
    stype[i] = fs.stype;
    UINT32 m = ll.block_quota, w = ll.weight;
    if (fs.stype == 0) {
      m = w = 0;
    } else if (fs.stype == 1) {
      UINT32 mps = 0, rate = 0;
      for (tL2C_CCB* c = ll.p_first_ccb; c; c = c->p_next_ccb) {
        if (c->peer_cfg.fcr.mps > mps) mps = c->peer_cfg.fcr.mps;
        if (c->tx_data_rate > rate) rate = c->tx_data_rate;
      }
      m = blocks_per_pdu(mps, B);
      w = rate * m;
    } else if (fs.stype == 2 && first) {
      UINT32 mps = first->peer_cfg.fcr.mps ? first->peer_cfg.fcr.mps : 1;
      UINT32 mtu = first->peer_cfg.mtu;
      m = fs.access_latency == 0xFFFFFFFF ? blocks_per_pdu(mps, B)
                                          : ((mtu + mps - 1) / mps) * blocks_per_pdu(mps, B);
      w = first->tx_data_rate * m;
    }
    min[i] = m;
    ll.weight = w;
    sum_min += m;
    sum_w += w;
  }
  const UINT32 left = sum_min > T ? 0 : T - sum_min;
  for (int i = 0; i < MAX_L2CAP_LLCBS; i++) {
    tL2C_LLCB& ll = l2cb.llcb_pool[i];
    if (!ll.in_use || ll.p_lc != lc) continue;
    UINT32 q = min[i];
    if (sum_w > 0) q += (left * ll.weight + sum_w / 2) / sum_w;
    ll.block_quota = (UINT16)q;
    L2CAP_TRACE_DEBUG("LLCB: handle(0x%04x), stype(%d), weight(%d), block_quota(%d)", ll.ll_handle,
                      stype[i], ll.weight, ll.block_quota);
  }
}

// The next frame of the logical link's channels, in priority order, with its
// ACL header (logical-link handle, whole-frame boundary); null when none.
BT_HDR* l2c_amp_get_next_buffer_to_send(tL2C_LLCB* ll, UINT16 max_len) {
  for (tL2C_CCB* c = ll->p_first_ccb; c; c = c->p_next_ccb) {
    if (c->chnl_state != CST_OPEN || c->fcrb.wait_ack || c->fcrb.remote_busy) continue;
    BT_HDR* p = nullptr;
    const UINT8 mode = c->peer_cfg.fcr.mode;
    // max_len counts the frame from its basic header (the ACL payload).
    if (mode == L2CAP_FCR_BASIC_MODE) {
      p = (BT_HDR*)GKI_getfirst(&c->xmit_hold_q);
      if (p && p->len > max_len) continue;  // waits for room
      p = (BT_HDR*)GKI_dequeue(&c->xmit_hold_q);
    } else {
      BT_HDR* re = (BT_HDR*)GKI_getfirst(&c->fcrb.retrans_q);
      // A resent frame keeps its size: it waits until the blocks it needs are free.
      if (re && re->len + L2CAP_FCS_LEN > max_len) continue;
      if (!re && mode == L2CAP_FCR_ERTM_MODE &&
          (!l2cu_fcr_ready_to_send(c) || GKI_poolfreecount(c->ertm_info.fcr_tx_pool_id) <= 1))
        continue;
      if (re || !GKI_queue_is_empty(&c->xmit_hold_q)) p = l2c_fcr_get_next_xmit_sdu_seg(c, max_len);
    }
    if (!p) continue;
    if (mode == L2CAP_FCR_STREAM_MODE && c->p_rcb && c->p_rcb->api.pL2CA_TxComplete_Cb) {
      const UINT8* ctl = (const UINT8*)(p + 1) + p->offset + L2CAP_PKT_OVERHEAD;
      const UINT16 sar = (UINT16)((ctl[0] | ctl[1] << 8) & L2CAP_FCR_SEG_BITS);
      if (sar == L2CAP_FCR_UNSEG_SDU || sar == L2CAP_FCR_END_SDU)
        c->p_rcb->api.pL2CA_TxComplete_Cb(c->local_cid, 1);
    }
    l2cu_check_channel_congestion(c);
    l2c_amp_set_acl_header(ll, p);
    return p;
  }
  return nullptr;
}

// A logical link takes whole frames, so none of its queue is partly sent.
UINT16 l2c_amp_flush_chnl_frames(tL2C_LLCB* ll, UINT16 cid, UINT16 max, bool i_frames_only) {
  UINT16 n = 0;
  for (BT_HDR *b = (BT_HDR*)GKI_getfirst(&ll->xmit_q), *next; b && (max == 0 || n < max);
       b = next) {
    next = (BT_HDR*)GKI_getnext(b);
    if (b->event != cid) continue;
    // ACL header, basic header, then the control field: bit 0 marks an S-frame.
    const UINT8* d = (const UINT8*)(b + 1) + b->offset;
    if (i_frames_only && (b->len < 10 || (d[8] & 1))) continue;
    GKI_remove_from_queue(&ll->xmit_q, b);
    GKI_freebuf(b);
    n++;
  }
  return n;
}

UINT16 l2c_amp_count_chnl_frames(tL2C_LLCB* ll, UINT16 cid) {
  UINT16 n = 0;
  for (BT_HDR* b = (BT_HDR*)GKI_getfirst(&ll->xmit_q); b; b = (BT_HDR*)GKI_getnext(b))
    if (b->event == cid) n++;
  return n;
}

void l2c_amp_set_acl_header(const tL2C_LLCB* ll, BT_HDR* p) {
  p->offset -= 4;
  UINT8* h = (UINT8*)(p + 1) + p->offset;
  const UINT16 len = p->len;
  h[0] = (UINT8)ll->ll_handle;
  h[1] = (UINT8)(((ll->ll_handle >> 8) & 0x0F) | 0x30);
  h[2] = (UINT8)len;
  h[3] = (UINT8)(len >> 8);
  p->len = (UINT16)(len + 4);
}

static UINT32 amp_blocks_of(const tL2C_AMP_LC* lc, const BT_HDR* p) {
  return ((UINT32)p->len + lc->blk_len - 5) / lc->blk_len;
}

static void amp_post(tL2C_LLCB* ll, BT_HDR* p, UINT32 n) {
  tL2C_AMP_LC* lc = ll->p_lc;
  ll->blks_unacked = (UINT16)(ll->blks_unacked + n);
  lc->blks_in_flight = (UINT16)(lc->blks_in_flight + n);
  L2CAP_TRACE_DEBUG("AMP controller %d Total(Blocks=%d,Unack=%d) LLink(0x%04x,Quota=%d,Unack=%d)",
                    lc->ctrl_id, lc->total_blks, lc->blks_in_flight, ll->ll_handle, ll->block_quota,
                    ll->blks_unacked);
  p->event = (UINT16)(BT_EVT_TO_LM_HCI_ACL | lc->ctrl_id);
  l2c_amp_lower_send(p);
}

static void amp_hci_send(BT_HDR* p) {
  qre_hcisu_send(p, p->event);
}
tL2C_LOWER_SEND* l2c_amp_lower_send = amp_hci_send;

void l2c_amp_check_send_pkts(tL2C_LLCB* ll, tL2C_CCB* c, BT_HDR* p_buf) {
  if (!ll || !ll->p_lc) {
    if (p_buf) GKI_freebuf(p_buf);
    return;
  }
  tL2C_AMP_LC* lc = ll->p_lc;
  if (p_buf) {
    p_buf->event = c ? c->local_cid : 0;
    GKI_enqueue(&ll->xmit_q, p_buf);
  }
  if (lc->suspended || lc->blk_len == 0) return;
  while (BT_HDR* head = (BT_HDR*)GKI_getfirst(&ll->xmit_q)) {
    const UINT32 n = amp_blocks_of(lc, head);
    if (n > (UINT32)(ll->block_quota > ll->blks_unacked ? ll->block_quota - ll->blks_unacked : 0) ||
        n > (UINT32)(lc->total_blks > lc->blks_in_flight ? lc->total_blks - lc->blks_in_flight : 0))
      return;
    GKI_dequeue(&ll->xmit_q);
    amp_post(ll, head, n);
    if (p_buf) return;  // a single write sends at most one buffer
  }
  if (p_buf) return;
  UINT32 cap = lc->max_acl_len ? lc->max_acl_len : 0xFFFF;
  while (ll->blks_unacked < ll->block_quota && lc->blks_in_flight < lc->total_blks) {
    UINT32 room = (UINT32)lc->blk_len * std::min<UINT32>(ll->block_quota - ll->blks_unacked,
                                                         lc->total_blks - lc->blks_in_flight);
    cap = std::min(cap, room);
    BT_HDR* p = l2c_amp_get_next_buffer_to_send(ll, (UINT16)std::min<UINT32>(cap, 0xFFFF));
    if (!p) return;
    amp_post(ll, p, amp_blocks_of(lc, p));
  }
}

// ---- HCI results of the AMP controller ----

void l2c_amp_process_read_data_block_size_complete(UINT8 ctrl_id, const UINT8* p) {
  L2CAP_TRACE_DEBUG("l2c_amp_process_read_data_block_size_complete, local_amp_id=%d", ctrl_id);
  tL2C_AMP_LC* lc = amp_lc(ctrl_id);
  if (!lc) return;
  if (p[0] != 0) {
    L2CAP_TRACE_WARNING("Failed to read data block size from local_amp_id=%d", ctrl_id);
    return;
  }
  UINT16 max_acl = (UINT16)(p[1] | p[2] << 8);
  UINT16 blk = (UINT16)(p[3] | p[4] << 8);
  if (max_acl == 1500) max_acl = 1484;
  if (blk == 1500) blk = 1484;
  if (max_acl > 1691) max_acl = 1691;
  lc->max_acl_len = max_acl;
  lc->blk_len = blk;
  lc->total_blks = (UINT16)(p[5] | p[6] << 8);
  // Logical links assigned before the first block size got no quota yet.
  const bool first = !lc->blk_size_valid;
  lc->blk_size_valid = TRUE;
  if (first) l2c_amp_link_adjust_allocation(ctrl_id);
  if (lc->suspended) {
    lc->suspended = FALSE;
    for (auto& ll : l2cb.llcb_pool)
      if (ll.in_use && ll.p_lc == lc) l2c_amp_check_send_pkts(&ll, nullptr, nullptr);
  }
}

void l2c_amp_process_num_compl_data_blocks_evt(UINT8 ctrl_id, const UINT8* p, UINT16 len) {
  L2CAP_TRACE_DEBUG("l2c_amp_num_compl_data_blocks_evt, local_amp_id=%d", ctrl_id);
  tL2C_AMP_LC* lc = amp_lc(ctrl_id);
  if (!lc || len < 3) return;
  lc->total_blks = (UINT16)(p[0] | p[1] << 8);
  if (lc->total_blks == 0) lc->suspended = TRUE;
  const UINT8 n = p[2];
  for (UINT8 i = 0; i < n && 3u + 6u * (i + 1) <= len; i++) {
    const UINT8* e = p + 3 + 6 * i;
    UINT16 handle = (UINT16)(e[0] | e[1] << 8);
    UINT16 blks = (UINT16)(e[4] | e[5] << 8);
    lc->blks_in_flight = (UINT16)(lc->blks_in_flight > blks ? lc->blks_in_flight - blks : 0);
    tL2C_LLCB* ll = l2c_amp_find_llcb_by_ll_handle(ctrl_id, handle);
    if (!ll) {
      L2CAP_TRACE_DEBUG("Fixed ll_handle %d to 0", handle);
      ll = l2c_amp_find_llcb_by_ll_handle(ctrl_id, 0);
      if (!ll) continue;
    }
    ll->blks_unacked = (UINT16)(ll->blks_unacked > blks ? ll->blks_unacked - blks : 0);
    l2c_amp_check_send_pkts(ll, nullptr, nullptr);
    L2CAP_TRACE_DEBUG("Total(Blocks=%d,Unack=%d) LLink(0x%x,Quota=%d,Unack=%d)", lc->total_blks,
                      lc->blks_in_flight, ll->ll_handle, ll->block_quota, ll->blks_unacked);
  }
}

void l2c_amp_process_write_fc_mode_complete(UINT8 ctrl_id, const UINT8* p) {
  L2CAP_TRACE_DEBUG("l2c_amp_process_write_fc_mode_complete, local_amp_id=%d", ctrl_id);
  if (p[0] != 0)
    L2CAP_TRACE_WARNING("Failed to write flow control mode to local_amp_id=%d", ctrl_id);
}
