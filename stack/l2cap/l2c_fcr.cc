// L2CAP enhanced retransmission and streaming modes: FCS, I- and S-frames,
// segmentation and reassembly, acknowledgement and retransmission, and the
// mode choice of configuration.
#include <string.h>

#include <initializer_list>

#include "l2c_int.h"

#define CLONE_OFFSET 9  // room for the ACL header and the transport's type byte

static const char* const SAR_NAMES[] = {"Unsegmented", "Start", "End", "Continuation"};
static const char* const SUP_NAMES[] = {"RR", "REJ", "RNR", "SREJ"};

// ---- FCS: CRC-16, polynomial x^16 + x^15 + x^2 + 1, bit-reversed ----

static constexpr UINT16 crc_entry(UINT16 i) {
  UINT16 c = i;
  for (int k = 0; k < 8; k++) c = (c & 1) ? (UINT16)((c >> 1) ^ 0xA001) : (UINT16)(c >> 1);
  return c;
}
struct CrcTable {
  UINT16 v[256];
  constexpr CrcTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = crc_entry((UINT16)i);
  }
};
static constexpr CrcTable crctab;

UINT16 l2c_fcr_updcrc(UINT16 icrc, const UINT8* icp, UINT16 icnt) {
  UINT16 crc = icrc;
  for (UINT16 i = 0; i < icnt; i++) crc = (UINT16)((crc >> 8) ^ crctab.v[(crc ^ icp[i]) & 0xFF]);
  return crc;
}

UINT16 l2c_fcr_tx_get_fcs(BT_HDR* p_buf) {
  return l2c_fcr_updcrc(0, l2c_data(p_buf), p_buf->len);
}

UINT16 l2c_fcr_rx_get_fcs(BT_HDR* p_buf) {
  return l2c_fcr_updcrc(0, l2c_data(p_buf) - L2CAP_PKT_OVERHEAD,
                        (UINT16)(p_buf->len + L2CAP_PKT_OVERHEAD));
}

static bool use_fcs(tL2C_CCB* c) {
  return c->bypass_fcs != L2CAP_BYPASS_FCS_BOTH;
}

static bool is_ertm(tL2C_CCB* c) {
  return c->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE;
}

// ---- Timers ----

void l2c_fcr_start_timer(tL2C_CCB* p_ccb) {
  TIMER_LIST_ENT* t = &p_ccb->fcrb.mon_retrans_timer;
  if (t->in_use) return;
  UINT32 ms = p_ccb->fcrb.wait_ack ? p_ccb->our_cfg.fcr.mon_tout : p_ccb->our_cfg.fcr.rtrans_tout;
  if (ms == 0) ms = p_ccb->fcrb.wait_ack ? L2CAP_DEFAULT_MONITOR_TOUT : L2CAP_DEFAULT_RETRANS_TOUT;
  t->param = L2C_CCB_PARAM(p_ccb);
  btu_start_quick_timer(t, BTU_TTYPE_L2CAP_CHNL, ms * 100 / 1000);
}

void l2c_fcr_stop_timer(tL2C_CCB* p_ccb) {
  if (p_ccb->fcrb.mon_retrans_timer.in_use) btu_stop_quick_timer(&p_ccb->fcrb.mon_retrans_timer);
}

static void stop_ack_timer(tL2C_CCB* c) {
  if (c->fcrb.ack_timer.in_use) btu_stop_quick_timer(&c->fcrb.ack_timer);
}

void l2c_fcr_cleanup(tL2C_CCB* p_ccb) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  l2c_fcr_stop_timer(p_ccb);
  stop_ack_timer(p_ccb);
  if (f->p_rx_sdu) GKI_freebuf(f->p_rx_sdu);
  for (BUFFER_Q* q : {&f->waiting_for_ack_q, &f->srej_rcv_hold_q, &f->retrans_q})
    while (void* p = GKI_dequeue(q)) GKI_freebuf(p);
  memset(f, 0, sizeof *f);
  f->ack_timer.param = f->mon_retrans_timer.param = L2C_CCB_PARAM(p_ccb);
}

BT_HDR* l2c_fcr_clone_buf(BT_HDR* p_buf, UINT16 new_offset, UINT16 no_of_bytes, UINT8 pool) {
  if (pool == HCI_ACL_POOL_ID && GKI_poolutilization(pool) > HCI_ACL_POOL_ID_UTIL_LIMIT) {
    L2CAP_TRACE_ERROR("L2CAP - failed to clone buffer on HCI_ACL_POOL_ID Utilization: %u",
                      GKI_poolutilization(pool));
    return nullptr;
  }
  UINT16 size = GKI_get_pool_bufsize(pool);
  if ((UINT32)BT_HDR_SIZE + new_offset + no_of_bytes > size) {
    L2CAP_TRACE_ERROR(
        "##### l2c_fcr_clone_buf (NumBytes %d) -> Exceeds poolsize %d [bytes %d + BT_HDR %d + "
        "offset %d]",
        BT_HDR_SIZE + new_offset + no_of_bytes, size, no_of_bytes, BT_HDR_SIZE, new_offset);
    return nullptr;
  }
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(pool);
  if (p == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - failed to clone buffer, Pool: %u  Count: %u", pool,
                      GKI_poolfreecount(pool));
    return nullptr;
  }
  p->event = p_buf->event;
  p->layer_specific = p_buf->layer_specific;
  p->offset = new_offset;
  p->len = no_of_bytes;
  memcpy(l2c_data(p), l2c_data(p_buf), no_of_bytes);
  return p;
}

BOOLEAN l2c_fcr_is_flow_controlled(tL2C_CCB* p_ccb) {
  if (!is_ertm(p_ccb)) return FALSE;
  return p_ccb->fcrb.remote_busy ||
         p_ccb->fcrb.waiting_for_ack_q.count >= p_ccb->peer_cfg.fcr.tx_win_sz;
}

// A channel on a high-speed controller sends on its logical link.
static void kick_sender(tL2C_CCB* c) {
  if (c->p_llcb)
    l2c_amp_check_send_pkts((tL2C_LLCB*)c->p_llcb, nullptr, nullptr);
  else if (c->p_lcb)
    l2c_link_check_send_pkts(c->p_lcb, nullptr, nullptr);
}

// ---- Transmit ----

static void prepare_I_frame(tL2C_CCB* p_ccb, BT_HDR* p_buf, BOOLEAN is_retransmission) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  UINT8* p = l2c_data(p_buf) + L2CAP_PKT_OVERHEAD;
  UINT16 ctrl;
  bool f_bit = f->send_f_rsp;
  f->send_f_rsp = FALSE;
  if (is_retransmission) {
    ctrl = (UINT16)(p[0] | p[1] << 8);
    ctrl &= (L2CAP_FCR_SEG_BITS | L2CAP_FCR_TX_SEQ_BITS);
  } else {
    ctrl = (UINT16)((f->next_tx_seq << L2CAP_FCR_TX_SEQ_BITS_SHIFT) |
                    (p_buf->layer_specific & L2CAP_FCR_SEG_BITS));
    f->next_tx_seq = (UINT8)((f->next_tx_seq + 1) & L2CAP_FCR_SEQ_MODULO);
  }
  if (is_ertm(p_ccb)) {
    ctrl |= (UINT16)(f->next_seq_expected << L2CAP_FCR_REQ_SEQ_BITS_SHIFT);
    if (f_bit) ctrl |= L2CAP_FCR_F_BIT;
    f->last_ack_sent = f->next_seq_expected;
    stop_ack_timer(p_ccb);
  }
  p[0] = (UINT8)ctrl;
  p[1] = (UINT8)(ctrl >> 8);
  if (use_fcs(p_ccb)) {
    UINT16 fcs = l2c_fcr_tx_get_fcs(p_buf);
    UINT8* e = l2c_data(p_buf) + p_buf->len;
    e[0] = (UINT8)fcs;
    e[1] = (UINT8)(fcs >> 8);
    p_buf->len += L2CAP_FCS_LEN;
  }
  L2CAP_TRACE_EVENT(
      "L2CAP eRTM %s I-frame CID: 0x%04x  Len: %u  SAR: %-12s  TxSeq: %u  ReqSeq: %u  F: %u",
      is_retransmission ? "ReTx" : "Tx", p_ccb->local_cid, p_buf->len,
      SAR_NAMES[ctrl >> L2CAP_FCR_SAR_BITS_SHIFT],
      (ctrl & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_BITS_SHIFT,
      (ctrl & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_BITS_SHIFT, f_bit);
  if (is_ertm(p_ccb)) l2c_fcr_start_timer(p_ccb);
}

BT_HDR* l2c_fcr_get_next_xmit_sdu_seg(tL2C_CCB* p_ccb, UINT16 max_packet_length) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  if (BT_HDR* r = (BT_HDR*)GKI_dequeue(&f->retrans_q)) {
    prepare_I_frame(p_ccb, r, TRUE);
    r->event = p_ccb->local_cid;
    return r;
  }
  UINT16 limit = p_ccb->tx_mps;
  if (max_packet_length > 12 && limit + 11 >= max_packet_length)
    limit = (UINT16)(max_packet_length - 12);
  BT_HDR* sdu = (BT_HDR*)GKI_getfirst(&p_ccb->xmit_hold_q);
  if (sdu == nullptr) return nullptr;
  bool started = sdu->event != 0;
  // An SDU the peer's MPS holds goes whole: cut at the transmit MPS (rounded
  // down to controller packets) it would leave a small tail in a frame, and
  // packets, of its own.
  if (!started && max_packet_length == 0 && sdu->len <= p_ccb->peer_cfg.fcr.mps) limit = sdu->len;
  if (limit == 0) limit = 1;
  BT_HDR* frame;
  UINT16 sar;
  if (sdu->len > limit) {
    frame = (BT_HDR*)GKI_getpoolbuf(p_ccb->ertm_info.fcr_tx_pool_id);
    if (frame == nullptr ||
        GKI_get_buf_size(frame) < BT_HDR_SIZE + L2CAP_FCR_TX_OFFSET + limit + 2) {
      if (frame) GKI_freebuf(frame);
      L2CAP_TRACE_ERROR("L2CAP - cannot get buffer, for segmentation, pool: %u",
                        p_ccb->ertm_info.fcr_tx_pool_id);
      return nullptr;
    }
    frame->offset = L2CAP_FCR_TX_OFFSET;
    frame->len = limit;
    frame->event = 0;
    memcpy(l2c_data(frame), l2c_data(sdu), limit);
    if (!started) {
      sar = L2CAP_FCR_START_SDU;
      UINT16 total = sdu->len;
      frame->offset -= L2CAP_SDU_LEN_OVERHEAD;
      frame->len += L2CAP_SDU_LEN_OVERHEAD;
      UINT8* p = l2c_data(frame);
      UINT16_TO_STREAM(p, total);
    } else {
      sar = L2CAP_FCR_CONT_SDU;
    }
    sdu->offset += limit;
    sdu->len -= limit;
    sdu->event = p_ccb->local_cid;
    frame->layer_specific = (UINT16)((sdu->layer_specific & 0x03) | sar);
  } else {
    GKI_dequeue(&p_ccb->xmit_hold_q);
    sar = started ? L2CAP_FCR_END_SDU : L2CAP_FCR_UNSEG_SDU;
    if (sdu->offset < L2CAP_PKT_OVERHEAD + 2 + 5) {
      frame =
          l2c_fcr_clone_buf(sdu, L2CAP_FCR_TX_OFFSET, sdu->len, p_ccb->ertm_info.fcr_tx_pool_id);
      GKI_freebuf(sdu);
      if (frame == nullptr) return nullptr;
    } else {
      frame = sdu;
    }
    frame->layer_specific = (UINT16)((frame->layer_specific & 0x03) | sar);
  }
  // Basic header and the room for the control field.
  frame->offset -= (L2CAP_PKT_OVERHEAD + 2);
  frame->len += (L2CAP_PKT_OVERHEAD + 2);
  UINT8* p = l2c_data(frame);
  UINT16 l2len = (UINT16)(frame->len - L2CAP_PKT_OVERHEAD + (use_fcs(p_ccb) ? L2CAP_FCS_LEN : 0));
  UINT16_TO_STREAM(p, l2len);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  prepare_I_frame(p_ccb, frame, FALSE);
  frame->event = p_ccb->local_cid;
  if (!is_ertm(p_ccb)) return frame;
  UINT16 body = (UINT16)(frame->len - (use_fcs(p_ccb) ? L2CAP_FCS_LEN : 0));
  BT_HDR* copy = l2c_fcr_clone_buf(frame, CLONE_OFFSET, body, p_ccb->ertm_info.fcr_tx_pool_id);
  if (copy == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no buffer for xmit cloning, CID: 0x%04x  Pool: %u  Count: %u",
                      p_ccb->local_cid, p_ccb->ertm_info.fcr_tx_pool_id,
                      GKI_poolfreecount(p_ccb->ertm_info.fcr_tx_pool_id));
    frame->len = body;
    GKI_enqueue(&f->waiting_for_ack_q, frame);
    return nullptr;
  }
  GKI_enqueue(&f->waiting_for_ack_q, copy);
  return frame;
}

void l2c_fcr_send_S_frame(tL2C_CCB* p_ccb, UINT16 function_code, UINT16 pf_bit) {
  if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN) return;
  tL2C_FCRB* f = &p_ccb->fcrb;
  if (pf_bit == L2CAP_FCR_P_BIT_FLAG) {
    f->wait_ack = TRUE;
    l2c_fcr_stop_timer(p_ccb);
    l2c_fcr_start_timer(p_ccb);
  }
  BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (b == nullptr) {
    L2CAP_TRACE_ERROR("l2c_fcr_send_S_frame(No Resources) cid 0x%04x, Type: 0x%4x",
                      p_ccb->local_cid, function_code);
    return;
  }
  b->offset = 8;
  b->event = 0;
  bool fcs = use_fcs(p_ccb);
  UINT8* p = l2c_data(b);
  UINT16_TO_STREAM(p, fcs ? 4 : 2);
  UINT16_TO_STREAM(p, p_ccb->remote_cid);
  UINT16 ctrl = (UINT16)((f->next_seq_expected << L2CAP_FCR_REQ_SEQ_BITS_SHIFT) |
                         (function_code << L2CAP_FCR_SUP_SHIFT) | pf_bit | L2CAP_FCR_S_FRAME_BIT);
  UINT16_TO_STREAM(p, ctrl);
  b->len = 6;
  if (fcs) {
    UINT16 v = l2c_fcr_tx_get_fcs(b);
    UINT16_TO_STREAM(p, v);
    b->len += 2;
  }
  b->layer_specific = L2CAP_NON_FLUSHABLE_PKT;
  if (function_code == L2CAP_FCR_SUP_REJ || function_code == L2CAP_FCR_SUP_SREJ)
    L2CAP_TRACE_WARNING(
        "L2CAP eRTM Tx S-frame  CID: 0x%04x  ctrlword: 0x%04x  Type: %s  ReqSeq: %u  P: %u  F: %u",
        p_ccb->local_cid, ctrl, SUP_NAMES[function_code & 3], f->next_seq_expected,
        (ctrl & L2CAP_FCR_P_BIT) != 0, (ctrl & L2CAP_FCR_F_BIT) != 0);
  else
    L2CAP_TRACE_EVENT(
        "L2CAP eRTM Tx S-frame  CID: 0x%04x  ctrlword: 0x%04x  Type: %s  ReqSeq: %u  P: %u  F: %u",
        p_ccb->local_cid, ctrl, SUP_NAMES[function_code & 3], f->next_seq_expected,
        (ctrl & L2CAP_FCR_P_BIT) != 0, (ctrl & L2CAP_FCR_F_BIT) != 0);
  L2CAP_TRACE_EVENT("                  Buf Len: %u", b->len);
  f->last_ack_sent = f->next_seq_expected;
  stop_ack_timer(p_ccb);
  if (tL2C_LLCB* ll = (tL2C_LLCB*)p_ccb->p_llcb) {
    l2c_amp_set_acl_header(ll, b);
    l2c_amp_check_send_pkts(ll, p_ccb, b);
    return;
  }
  l2cu_set_acl_hci_header(b, p_ccb);
  l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, b);
}

static void send_f_answer(tL2C_CCB* c) {
  tL2C_FCRB* f = &c->fcrb;
  UINT16 t = f->srej_sent    ? L2CAP_FCR_SUP_SREJ
             : f->local_busy ? L2CAP_FCR_SUP_RNR
                             : L2CAP_FCR_SUP_RR;
  l2c_fcr_send_S_frame(c, t, L2CAP_FCR_F_BIT_FLAG);
}

// ---- Retransmission ----

static BOOLEAN retransmit_i_frames(tL2C_CCB* p_ccb, UINT8 tx_seq) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  UINT8 max = p_ccb->peer_cfg.fcr.max_transmit;
  if (f->waiting_for_ack_q.count && max != 0 && f->num_tries >= max) {
    L2CAP_TRACE_EVENT(
        "Max Tries Exceeded:  (last_acq: %d  CID: 0x%04x  num_tries: %u (max: %u) ack_q_count: %u",
        f->last_rx_ack, p_ccb->local_cid, f->num_tries, max, f->waiting_for_ack_q.count);
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  if (tx_seq == 255) {
    tL2C_LCB* l = p_ccb->p_lcb;
    if (l) {
      for (BT_HDR *b = (BT_HDR*)GKI_getfirst(&l->link_xmit_data_q), *n; b; b = n) {
        n = (BT_HDR*)GKI_getnext(b);
        if (b->event == p_ccb->local_cid && b->layer_specific == 0) {
          GKI_remove_from_queue(&l->link_xmit_data_q, b);
          GKI_freebuf(b);
        }
      }
    }
    while (void* b = GKI_dequeue(&f->retrans_q)) GKI_freebuf(b);
    for (BT_HDR* b = (BT_HDR*)GKI_getfirst(&f->waiting_for_ack_q); b; b = (BT_HDR*)GKI_getnext(b)) {
      BT_HDR* c = l2c_fcr_clone_buf(b, b->offset, b->len, p_ccb->ertm_info.fcr_tx_pool_id);
      if (c == nullptr) break;
      GKI_enqueue(&f->retrans_q, c);
    }
  } else {
    BT_HDR* found = nullptr;
    for (BT_HDR* b = (BT_HDR*)GKI_getfirst(&f->waiting_for_ack_q); b; b = (BT_HDR*)GKI_getnext(b)) {
      UINT8* p = l2c_data(b) + L2CAP_PKT_OVERHEAD;
      UINT8 seq = (UINT8)((p[0] & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_BITS_SHIFT);
      L2CAP_TRACE_DEBUG("retransmit_i_frames()   cur seq: %u  looking for: %u", seq, tx_seq);
      if (seq == tx_seq) {
        found = b;
        break;
      }
    }
    if (found == nullptr) {
      L2CAP_TRACE_ERROR("retransmit_i_frames() UNKNOWN seq: %u  q_count: %u", tx_seq,
                        f->waiting_for_ack_q.count);
      return TRUE;
    }
    if (BT_HDR* c =
            l2c_fcr_clone_buf(found, found->offset, found->len, p_ccb->ertm_info.fcr_tx_pool_id))
      GKI_enqueue(&f->retrans_q, c);
  }
  kick_sender(p_ccb);
  if (p_ccb->in_use && f->waiting_for_ack_q.count) {
    f->num_tries++;
    l2c_fcr_start_timer(p_ccb);
  }
  return TRUE;
}

// ---- Receive ----

static BOOLEAN process_reqseq(tL2C_CCB* p_ccb, UINT16 ctrl) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  if ((ctrl & L2CAP_FCR_S_FRAME_BIT) &&
      ((ctrl & L2CAP_FCR_SUP_BITS) >> L2CAP_FCR_SUP_SHIFT) == L2CAP_FCR_SUP_SREJ &&
      !(ctrl & L2CAP_FCR_P_BIT))
    return TRUE;
  UINT8 req_seq = (UINT8)((ctrl & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_BITS_SHIFT);
  UINT8 acked = (UINT8)((req_seq - f->last_rx_ack) & L2CAP_FCR_SEQ_MODULO);
  if (acked > f->waiting_for_ack_q.count) {
    L2CAP_TRACE_ERROR(
        "L2CAP eRTM Frame BAD Req_Seq - ctrl_word: 0x%04x  req_seq 0x%02x  last_rx_ack: 0x%02x  "
        "QCount: %u",
        ctrl, req_seq, f->last_rx_ack, f->waiting_for_ack_q.count);
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  f->last_rx_ack = req_seq;
  if (acked > 0) {
    f->num_tries = 0;
    UINT16 sdus = 0;
    for (UINT8 i = 0; i < acked; i++) {
      BT_HDR* b = (BT_HDR*)GKI_dequeue(&f->waiting_for_ack_q);
      UINT8* p = l2c_data(b) + L2CAP_PKT_OVERHEAD;
      UINT16 c = (UINT16)(p[0] | p[1] << 8);
      UINT16 sar = c & L2CAP_FCR_SEG_BITS;
      if (sar == L2CAP_FCR_UNSEG_SDU || sar == L2CAP_FCR_END_SDU) sdus++;
      GKI_freebuf(b);
    }
    if (!f->wait_ack) l2c_fcr_stop_timer(p_ccb);
    if (sdus && p_ccb->p_rcb && p_ccb->p_rcb->api.pL2CA_TxComplete_Cb) {
      if (f->waiting_for_ack_q.count == 0 && p_ccb->xmit_hold_q.count == 0) sdus = 0xFFFF;
      p_ccb->p_rcb->api.pL2CA_TxComplete_Cb(p_ccb->local_cid, sdus);
      if (!p_ccb->in_use) return FALSE;
    }
  }
  if (f->waiting_for_ack_q.count) l2c_fcr_start_timer(p_ccb);
  return TRUE;
}

static void deliver_sdu(tL2C_CCB* c, BT_HDR* b) {
  if (c->local_cid < L2CAP_BASE_APPL_CID) {
    l2c_fixed_data_ind(c, b);
  } else {
    l2c_csm_execute(c, L2CEVT_L2CAP_DATA, b);
  }
}

static BOOLEAN do_sar_reassembly(tL2C_CCB* p_ccb, BT_HDR* p_buf, UINT16 ctrl) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  UINT16 sar = ctrl & L2CAP_FCR_SEG_BITS;
  bool fail = false;
  if ((sar == L2CAP_FCR_UNSEG_SDU || sar == L2CAP_FCR_START_SDU) && f->p_rx_sdu) {
    L2CAP_TRACE_WARNING(
        "SAR - got unexpected unsegmented or start SDU  Expected len: %u  Got so far: %u",
        f->rx_sdu_len, f->p_rx_sdu->len);
    fail = true;
  } else if ((sar == L2CAP_FCR_CONT_SDU || sar == L2CAP_FCR_END_SDU) && f->p_rx_sdu == nullptr) {
    L2CAP_TRACE_WARNING("SAR - got unexpected cont or end SDU");
    fail = true;
  }
  if (!fail && sar == L2CAP_FCR_UNSEG_SDU) {
    deliver_sdu(p_ccb, p_buf);
    return TRUE;
  }
  if (!fail && sar == L2CAP_FCR_START_SDU) {
    if (p_buf->len < 2) {
      L2CAP_TRACE_WARNING("SAR start packet too short: %u", p_buf->len);
      fail = true;
    } else {
      UINT8* p = l2c_data(p_buf);
      f->rx_sdu_len = (UINT16)(p[0] | p[1] << 8);
      p_buf->offset += 2;
      p_buf->len -= 2;
      UINT8 pool = p_ccb->ertm_info.user_rx_pool_id;
      if (f->rx_sdu_len > p_ccb->max_rx_mtu) {
        L2CAP_TRACE_WARNING("SAR - SDU len: %u  larger than MTU: %u", f->rx_sdu_len,
                            p_ccb->max_rx_mtu);
        fail = true;
      } else if ((UINT32)BT_HDR_SIZE + 4 + f->rx_sdu_len > GKI_get_pool_bufsize(pool) ||
                 (f->p_rx_sdu = (BT_HDR*)GKI_getpoolbuf(pool)) == nullptr) {
        L2CAP_TRACE_ERROR("SAR - no buffer for SDU start user_rx_pool_id:%d", pool);
        fail = true;
      } else {
        f->p_rx_sdu->offset = 4;
        f->p_rx_sdu->len = 0;
        f->p_rx_sdu->event = 0;
        f->p_rx_sdu->layer_specific = 0;
      }
    }
  }
  if (!fail) {
    BT_HDR* s = f->p_rx_sdu;
    if ((UINT32)s->len + p_buf->len > f->rx_sdu_len) {
      L2CAP_TRACE_WARNING("SAR - SDU len exceeded  Type: %u   Lengths: %u %u %u", sar, s->len,
                          p_buf->len, f->rx_sdu_len);
      fail = true;
    } else if (sar == L2CAP_FCR_END_SDU && s->len + p_buf->len != f->rx_sdu_len) {
      L2CAP_TRACE_WARNING("SAR - SDU end rcvd but SDU incomplete: %u %u %u", s->len, p_buf->len,
                          f->rx_sdu_len);
      fail = true;
    } else {
      memcpy(l2c_data(s) + s->len, l2c_data(p_buf), p_buf->len);
      s->len = (UINT16)(s->len + p_buf->len);
      GKI_freebuf(p_buf);
      if (sar == L2CAP_FCR_END_SDU) {
        f->p_rx_sdu = nullptr;
        deliver_sdu(p_ccb, s);
      }
      return TRUE;
    }
  }
  GKI_freebuf(p_buf);
  return FALSE;
}

static BOOLEAN process_s_frame(tL2C_CCB* p_ccb, BT_HDR* p_buf, UINT16 ctrl) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  UINT16 type = (ctrl & L2CAP_FCR_SUP_BITS) >> L2CAP_FCR_SUP_SHIFT;
  bool p_bit = ctrl & L2CAP_FCR_P_BIT, f_bit = ctrl & L2CAP_FCR_F_BIT;
  if (p_buf->len != 0) L2CAP_TRACE_WARNING("Incorrect S-frame Length (%d)", p_buf->len);
  GKI_freebuf(p_buf);
  if (p_bit) {
    f->rej_sent = FALSE;
    f->send_f_rsp = TRUE;
  }
  BOOLEAN ok = TRUE;
  UINT8 req_seq = (UINT8)((ctrl & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_BITS_SHIFT);
  switch (type) {
    case L2CAP_FCR_SUP_RR: {
      bool was_busy = f->remote_busy;
      f->remote_busy = FALSE;
      if (f_bit || was_busy) ok = retransmit_i_frames(p_ccb, 255);
      break;
    }
    case L2CAP_FCR_SUP_REJ:
      f->remote_busy = FALSE;
      ok = retransmit_i_frames(p_ccb, 255);
      break;
    case L2CAP_FCR_SUP_SREJ:
      f->remote_busy = FALSE;
      ok = retransmit_i_frames(p_ccb, req_seq);
      break;
    case L2CAP_FCR_SUP_RNR:
      f->remote_busy = TRUE;
      l2c_fcr_stop_timer(p_ccb);
      break;
  }
  if (!ok) {
    L2CAP_TRACE_WARNING("process_s_frame hit_max_retries");
    return FALSE;
  }
  if (f->send_f_rsp) {
    send_f_answer(p_ccb);
    f->send_f_rsp = FALSE;
  }
  return TRUE;
}

static void hold_frame(tL2C_CCB* c, BT_HDR* b, UINT8 tx_seq) {
  BT_HDR* h = b;
  if (c->ertm_info.fcr_rx_pool_id != HCI_ACL_POOL_ID) {
    // Keep the control field in front of the copy.
    b->offset -= 2;
    b->len += 2;
    h = l2c_fcr_clone_buf(b, 10, b->len, c->ertm_info.fcr_rx_pool_id);
    b->offset += 2;
    b->len -= 2;
    if (h) {
      h->offset += 2;
      h->len -= 2;
      GKI_freebuf(b);
    } else {
      h = b;
    }
  }
  h->layer_specific = tx_seq;
  GKI_enqueue(&c->fcrb.srej_rcv_hold_q, h);
}

static void process_i_frame(tL2C_CCB* p_ccb, BT_HDR* p_buf, UINT16 ctrl, BOOLEAN delay_ack) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  if (ctrl & L2CAP_FCR_F_BIT) {
    if (!retransmit_i_frames(p_ccb, 255)) {
      GKI_freebuf(p_buf);
      return;
    }
  }
  UINT8 tx_seq = (UINT8)((ctrl & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_BITS_SHIFT);
  if (tx_seq != f->next_seq_expected && f->local_busy) {
    L2CAP_TRACE_WARNING("Dropping bad I-Frame since we flowed off, tx_seq:%u", tx_seq);
    l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RNR, 0);
    GKI_freebuf(p_buf);
    return;
  }
  if (GKI_poolfreecount(p_ccb->ertm_info.user_rx_pool_id) == 0) {
    L2CAP_TRACE_WARNING(
        "L2CAP CID: 0x%04x  Dropping I-Frame seq: %u  User RX Pool: %u  (Size: %u)  has no free "
        "buffers!!",
        p_ccb->local_cid, tx_seq, p_ccb->ertm_info.user_rx_pool_id,
        GKI_poolcount(p_ccb->ertm_info.user_rx_pool_id));
    GKI_freebuf(p_buf);
    return;
  }
  if (tx_seq == f->next_seq_expected) {
    f->rej_sent = f->srej_sent = FALSE;
    f->next_seq_expected = (UINT8)((tx_seq + 1) & L2CAP_FCR_SEQ_MODULO);
    if (!do_sar_reassembly(p_ccb, p_buf, ctrl)) {
      L2CAP_TRACE_WARNING("process_i_frame() CID: 0x%04x  reassembly failed", p_ccb->local_cid);
      if (p_ccb->in_use) l2cu_disconnect_chnl(p_ccb);
      return;
    }
    if (!p_ccb->in_use) return;
    UINT8 num = (UINT8)((f->next_seq_expected - f->last_ack_sent) & L2CAP_FCR_SEQ_MODULO);
    if (num < f->max_held_acks && !f->local_busy) delay_ack = TRUE;
    if (num == 0 || p_ccb->chnl_state != CST_OPEN) return;
    if (delay_ack) {
      if (!f->ack_timer.in_use) {
        f->ack_timer.param = L2C_CCB_PARAM(p_ccb);
        btu_start_quick_timer(&f->ack_timer, BTU_TTYPE_L2CAP_FCR_ACK, L2CAP_FCR_ACK_TOUT_TICKS);
      }
    } else if ((GKI_queue_is_empty(&p_ccb->xmit_hold_q) || l2c_fcr_is_flow_controlled(p_ccb)) &&
               GKI_queue_is_empty(&f->srej_rcv_hold_q)) {
      l2c_fcr_send_S_frame(p_ccb, f->local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR, 0);
    }
    return;
  }
  UINT8 lost = (UINT8)((tx_seq - f->next_seq_expected) & L2CAP_FCR_SEQ_MODULO);
  if (lost >= p_ccb->our_cfg.fcr.tx_win_sz) {
    L2CAP_TRACE_WARNING("process_i_frame() Dropping Duplicate Frame tx_seq:%u  ExpectedTxSeq %u",
                        tx_seq, f->next_seq_expected);
    GKI_freebuf(p_buf);
    return;
  }
  L2CAP_TRACE_WARNING(
      "process_i_frame() CID: 0x%04x  Lost: %u  tx_seq:%u  ExpTxSeq %u  Rej: %u  SRej: %u",
      p_ccb->local_cid, lost, tx_seq, f->next_seq_expected, f->rej_sent, f->srej_sent);
  if (f->srej_sent) {
    BT_HDR* last = (BT_HDR*)f->srej_rcv_hold_q.p_last;
    UINT8 next =
        last ? (UINT8)((last->layer_specific + 1) & L2CAP_FCR_SEQ_MODULO) : f->next_seq_expected;
    if (tx_seq == next && f->srej_rcv_hold_q.count < p_ccb->our_cfg.fcr.tx_win_sz) {
      hold_frame(p_ccb, p_buf, tx_seq);
    } else {
      L2CAP_TRACE_WARNING(
          "process_i_frame() CID: 0x%04x  frame dropped in Srej Sent next_srej:%u  hold_q.count:%u "
          " win_sz:%u",
          p_ccb->local_cid, next, f->srej_rcv_hold_q.count, p_ccb->our_cfg.fcr.tx_win_sz);
      f->rej_after_srej = TRUE;
      GKI_freebuf(p_buf);
    }
  } else if (f->rej_sent) {
    GKI_freebuf(p_buf);
  } else {
    stop_ack_timer(p_ccb);
    if (lost > 1) {
      GKI_freebuf(p_buf);
      f->rej_sent = TRUE;
      l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_REJ, 0);
    } else {
      if (!GKI_queue_is_empty(&f->srej_rcv_hold_q))
        L2CAP_TRACE_WARNING("process_i_frame() CID: 0x%04x  sending SREJ tx_seq:%d hold_q.count:%u",
                            p_ccb->local_cid, tx_seq, f->srej_rcv_hold_q.count);
      hold_frame(p_ccb, p_buf, tx_seq);
      f->srej_sent = TRUE;
      l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_SREJ, 0);
    }
  }
}

static void process_stream_frame(tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  if (use_fcs(p_ccb)) {
    if (p_buf->len < 4) {
      GKI_freebuf(p_buf);
      return;
    }
    p_buf->len -= L2CAP_FCS_LEN;
    UINT8* e = l2c_data(p_buf) + p_buf->len;
    if ((UINT16)(e[0] | e[1] << 8) != l2c_fcr_rx_get_fcs(p_buf)) {
      L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD FCS", p_ccb->local_cid);
      GKI_freebuf(p_buf);
      return;
    }
  }
  UINT8* p = l2c_data(p_buf);
  UINT16 ctrl = (UINT16)(p[0] | p[1] << 8);
  p_buf->offset += 2;
  p_buf->len -= 2;
  if (ctrl & L2CAP_FCR_S_FRAME_BIT) {
    L2CAP_TRACE_WARNING(
        "Rx L2CAP PDU: CID: 0x%04x  BAD S-frame in streaming mode  ctrl_word: 0x%04x",
        p_ccb->local_cid, ctrl);
    GKI_freebuf(p_buf);
    return;
  }
  UINT8 tx_seq = (UINT8)((ctrl & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_BITS_SHIFT);
  if (tx_seq != f->next_seq_expected) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  Lost frames Exp: %u  Got: %u  p_rx_sdu: 0x%08x",
                        p_ccb->local_cid, f->next_seq_expected, tx_seq,
                        (UINT32)(uintptr_t)f->p_rx_sdu);
    if (f->p_rx_sdu) {
      GKI_freebuf(f->p_rx_sdu);
      f->p_rx_sdu = nullptr;
    }
  }
  f->next_seq_expected = (UINT8)((tx_seq + 1) & L2CAP_FCR_SEQ_MODULO);
  if (!do_sar_reassembly(p_ccb, p_buf, ctrl) && f->p_rx_sdu) {
    GKI_freebuf(f->p_rx_sdu);
    f->p_rx_sdu = nullptr;
  }
}

void l2c_fcr_proc_pdu(tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  UINT16 min_len = use_fcs(p_ccb) ? 4 : 2;
  if (p_buf->len < min_len) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  Len too short: %u", p_ccb->local_cid,
                        p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_STREAM_MODE) {
    process_stream_frame(p_ccb, p_buf);
    return;
  }
  UINT8* p = l2c_data(p_buf);
  UINT16 ctrl = (UINT16)(p[0] | p[1] << 8);
  if (ctrl & L2CAP_FCR_S_FRAME_BIT) {
    UINT16 t = (ctrl & L2CAP_FCR_SUP_BITS) >> L2CAP_FCR_SUP_SHIFT;
    if (t == L2CAP_FCR_SUP_REJ || t == L2CAP_FCR_SUP_SREJ)
      L2CAP_TRACE_WARNING(
          "L2CAP eRTM Rx S-frame: cid: 0x%04x  Len: %u  Type: %s  ReqSeq: %u  P: %u  F: %u",
          p_ccb->local_cid, p_buf->len, SUP_NAMES[t],
          (ctrl & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_BITS_SHIFT,
          (ctrl & L2CAP_FCR_P_BIT) != 0, (ctrl & L2CAP_FCR_F_BIT) != 0);
    else
      L2CAP_TRACE_EVENT(
          "L2CAP eRTM Rx S-frame: cid: 0x%04x  Len: %u  Type: %s  ReqSeq: %u  P: %u  F: %u",
          p_ccb->local_cid, p_buf->len, SUP_NAMES[t],
          (ctrl & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_BITS_SHIFT,
          (ctrl & L2CAP_FCR_P_BIT) != 0, (ctrl & L2CAP_FCR_F_BIT) != 0);
  } else {
    L2CAP_TRACE_EVENT(
        "L2CAP eRTM Rx I-frame: cid: 0x%04x  Len: %u  SAR: %-12s  TxSeq: %u  ReqSeq: %u  F: %u",
        p_ccb->local_cid, p_buf->len, SAR_NAMES[ctrl >> L2CAP_FCR_SAR_BITS_SHIFT],
        (ctrl & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_BITS_SHIFT,
        (ctrl & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_BITS_SHIFT,
        (ctrl & L2CAP_FCR_F_BIT) != 0);
  }
  L2CAP_TRACE_EVENT(
      "      eRTM Rx Nxt_tx_seq %u, Lst_rx_ack %u, Nxt_seq_exp %u, Lst_ack_snt %u, wt_q.cnt %u, "
      "tries %u",
      f->next_tx_seq, f->last_rx_ack, f->next_seq_expected, f->last_ack_sent,
      f->waiting_for_ack_q.count, f->num_tries);
  if (use_fcs(p_ccb)) {
    p_buf->len -= L2CAP_FCS_LEN;
    UINT8* e = l2c_data(p_buf) + p_buf->len;
    if ((UINT16)(e[0] | e[1] << 8) != l2c_fcr_rx_get_fcs(p_buf)) {
      L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD FCS", p_ccb->local_cid);
      GKI_freebuf(p_buf);
      return;
    }
  }
  p_buf->offset += 2;
  p_buf->len -= 2;
  bool s_frame = ctrl & L2CAP_FCR_S_FRAME_BIT;
  if (f->wait_ack) {
    if (ctrl & L2CAP_FCR_F_BIT) {
      f->wait_ack = FALSE;
      if (GKI_queue_is_empty(&f->waiting_for_ack_q)) f->num_tries = 0;
      l2c_fcr_stop_timer(p_ccb);
      if (s_frame) ctrl &= (UINT16)~L2CAP_FCR_P_BIT;
    } else {
      if (s_frame && (ctrl & L2CAP_FCR_P_BIT)) {
        send_f_answer(p_ccb);
        l2c_fcr_stop_timer(p_ccb);
        f->mon_retrans_timer.param = L2C_CCB_PARAM(p_ccb);
        btu_start_quick_timer(&f->mon_retrans_timer, BTU_TTYPE_L2CAP_CHNL, 100);
      }
      GKI_freebuf(p_buf);
      return;
    }
  } else {
    ctrl &= (UINT16)~L2CAP_FCR_F_BIT;
  }
  if (!process_reqseq(p_ccb, ctrl)) {
    GKI_freebuf(p_buf);
    return;
  }
  if (s_frame) {
    if (!process_s_frame(p_ccb, p_buf, ctrl)) return;
  } else {
    process_i_frame(p_ccb, p_buf, ctrl, FALSE);
  }
  if (!p_ccb->in_use) return;
  if (p_ccb->chnl_state == CST_OPEN && !f->local_busy && !f->srej_sent &&
      !GKI_queue_is_empty(&f->srej_rcv_hold_q)) {
    BUFFER_Q temp = f->srej_rcv_hold_q;
    GKI_init_q(&f->srej_rcv_hold_q);
    while (BT_HDR* b = (BT_HDR*)GKI_dequeue(&temp)) {
      if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN) {
        GKI_freebuf(b);
        continue;
      }
      UINT8* c = l2c_data(b) - 2;
      UINT16 hctrl = (UINT16)(c[0] | c[1] << 8);
      L2CAP_TRACE_DEBUG(
          "l2c_fcr_proc_pdu() CID: 0x%04x  Process Buffer from SREJ_Hold_Q   TxSeq: %u  "
          "Expected_Seq: %u",
          p_ccb->local_cid, (hctrl & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_BITS_SHIFT,
          f->next_seq_expected);
      hctrl &= (UINT16)~L2CAP_FCR_F_BIT;
      process_i_frame(p_ccb, b, hctrl, TRUE);
      if (p_ccb->in_use && f->rej_after_srej) {
        f->rej_after_srej = FALSE;
        f->rej_sent = TRUE;
        l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_REJ, 0);
      }
    }
    if (!p_ccb->in_use) return;
    UINT8 num = (UINT8)((f->next_seq_expected - f->last_ack_sent) & L2CAP_FCR_SEQ_MODULO);
    if (f->local_busy || f->rej_sent || f->srej_sent || num == 0)
      L2CAP_TRACE_DEBUG(
          "l2c_fcr_proc_pdu() not sending RR CID: 0x%04x  local_busy:%d rej_sent:%d srej_sent:%d "
          "Expected_Seq:%u Last_Ack:%u",
          p_ccb->local_cid, f->local_busy, f->rej_sent, f->srej_sent, f->next_seq_expected,
          f->last_ack_sent);
    else
      l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RR, 0);
  }
  if ((!GKI_queue_is_empty(&f->retrans_q) || !GKI_queue_is_empty(&p_ccb->xmit_hold_q)) &&
      !f->wait_ack && !l2c_fcr_is_flow_controlled(p_ccb))
    kick_sender(p_ccb);
}

void l2c_fcr_proc_tout(tL2C_CCB* p_ccb) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  if (p_ccb->peer_cfg.fcr.max_transmit != 0) {
    f->num_tries++;
    if (f->num_tries > p_ccb->peer_cfg.fcr.max_transmit) {
      l2cu_disconnect_chnl(p_ccb);
      return;
    }
  }
  // The poll goes out even while our own REJ or SREJ is outstanding: that
  // request may be lost as well, and then neither side would send again. The
  // peer's final answer repeats its SREJ, or brings our frames back.
  l2c_fcr_send_S_frame(p_ccb, f->local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR,
                       L2CAP_FCR_P_BIT_FLAG);
}

void l2c_fcr_proc_ack_tout(tL2C_CCB* p_ccb) {
  tL2C_FCRB* f = &p_ccb->fcrb;
  if (p_ccb->chnl_state == CST_OPEN && !f->wait_ack && f->last_ack_sent != f->next_seq_expected)
    l2c_fcr_send_S_frame(p_ccb, f->local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR, 0);
}

// ---- Mode choice of configuration ----

UINT8 l2c_fcr_chk_chan_modes(tL2C_CCB* p_ccb) {
  tL2C_LCB* l = p_ccb->p_lcb;
  UINT32 fea = l ? l->peer_ext_fea : 0;
  if (!(fea & L2CAP_EXTFEA_ENH_RETRANS)) p_ccb->ertm_info.allowed_modes &= ~L2CAP_FCR_CHAN_OPT_ERTM;
  if (!(fea & L2CAP_EXTFEA_STREAM_MODE))
    p_ccb->ertm_info.allowed_modes &= ~L2CAP_FCR_CHAN_OPT_STREAM;
  if (p_ccb->ertm_info.allowed_modes == 0)
    L2CAP_TRACE_WARNING("L2CAP - Peer does not support our desired channel types");
  return p_ccb->ertm_info.allowed_modes;
}

BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  tL2CAP_ERTM_INFO* e = &p_ccb->ertm_info;
  if (p_cfg->fcr.mode != e->preferred_mode) {
    L2CAP_TRACE_WARNING(
        "l2c_fcr_adj_our_req_options - preferred_mode (%d), does not match mode (%d)",
        e->preferred_mode, p_cfg->fcr.mode);
    p_cfg->fcr.mode = e->preferred_mode;
  }
  if (e->allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
    if (p_cfg->fcr_present && p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE)
      L2CAP_TRACE_WARNING(
          "l2c_fcr_adj_our_req_options (mode %d): ERROR: No FCR options set using BASIC mode",
          p_cfg->fcr.mode);
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
  }
  if (!p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG)) return TRUE;
  if (l2c_fcr_chk_chan_modes(p_ccb) == 0) {
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  if (e->allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
    p_cfg->fcr_present = p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
    return TRUE;
  }
  if (p_cfg->fcr.mode == L2CAP_FCR_STREAM_MODE && !(e->allowed_modes & L2CAP_FCR_CHAN_OPT_STREAM)) {
    L2CAP_TRACE_DEBUG("L2C CFG: mode is STREAM, but peer does not support; Try ERTM");
    p_cfg->fcr.mode = L2CAP_FCR_ERTM_MODE;
  }
  if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE && !(e->allowed_modes & L2CAP_FCR_CHAN_OPT_ERTM)) {
    L2CAP_TRACE_DEBUG("L2C CFG: mode is ERTM, but peer does not support; Try BASIC");
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
  }
  if (p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
  } else {
    if (p_cfg->mtu_present && p_cfg->mtu > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MTU: %u  larger than buf size: %u", p_cfg->mtu,
                          p_ccb->max_rx_mtu);
      return FALSE;
    }
    if (p_cfg->fcr.mps == 0) p_cfg->fcr.mps = L2CAP_DEFAULT_ERM_MPS;
    if (p_cfg->fcr.mps > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MPS  %u  invalid  MTU: %u", p_cfg->fcr.mps, p_ccb->max_rx_mtu);
      return FALSE;
    }
    if (p_cfg->fcr.mps > L2CAP_MPS_OVER_BR_EDR) p_cfg->fcr.mps = L2CAP_MPS_OVER_BR_EDR;
  }
  p_ccb->our_cfg.fcr = p_cfg->fcr;
  return TRUE;
}

UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  tL2CAP_ERTM_INFO* e = &p_ccb->ertm_info;
  if (p_ccb->p_lcb) p_ccb->p_lcb->w4_info_rsp = FALSE;
  L2CAP_TRACE_EVENT(
      "l2c_fcr_process_peer_cfg_req() CFG fcr_present:%d fcr.mode:%d CCB FCR mode:%d preferred: %u "
      "allowed:%u",
      p_cfg->fcr_present, p_cfg->fcr.mode, p_ccb->our_cfg.fcr.mode, e->preferred_mode,
      e->allowed_modes);
  UINT8 peer_mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  bool ok;
  if (peer_mode == L2CAP_FCR_BASIC_MODE) {
    if (!(e->allowed_modes & L2CAP_FCR_CHAN_OPT_BASIC)) return L2CAP_PEER_CFG_DISCONNECT;
    ok = true;
  } else if (peer_mode == e->preferred_mode) {
    ok = true;
  } else if ((peer_mode != L2CAP_FCR_ERTM_MODE && peer_mode != L2CAP_FCR_STREAM_MODE) ||
             e->preferred_mode == L2CAP_FCR_ERTM_MODE ||
             e->preferred_mode == L2CAP_FCR_BASIC_MODE) {
    if (e->preferred_mode == L2CAP_FCR_BASIC_MODE) {
      memset(&p_cfg->fcr, 0, sizeof p_cfg->fcr);
      p_ccb->our_cfg.fcr.rtrans_tout = p_ccb->our_cfg.fcr.mon_tout = p_ccb->our_cfg.fcr.mps = 0;
    } else {
      p_cfg->fcr.mode = p_ccb->our_cfg.fcr.mode;
      p_cfg->fcr.tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
      p_cfg->fcr.max_transmit = p_ccb->our_cfg.fcr.max_transmit;
    }
    p_cfg->fcr_present = TRUE;
    if (!p_ccb->peer_cfg_already_rejected) {
      p_ccb->peer_cfg_already_rejected = TRUE;
      return L2CAP_PEER_CFG_UNACCEPTABLE;
    }
    return L2CAP_PEER_CFG_DISCONNECT;
  } else {
    ok = peer_mode == L2CAP_FCR_ERTM_MODE && (e->allowed_modes & L2CAP_FCR_CHAN_OPT_ERTM);
    if (!ok) return L2CAP_PEER_CFG_DISCONNECT;
  }
  p_ccb->out_cfg_fcr_present = FALSE;
  if (p_cfg->fcr_present && p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) {
    if (p_cfg->fcs_present) {
      p_ccb->peer_cfg.fcs_present = TRUE;
      p_ccb->peer_cfg.fcs = p_cfg->fcs;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCS;
      if (p_cfg->fcs == 0) p_ccb->bypass_fcs |= L2CAP_BYPASS_FCS_PEER;
    }
    UINT16 mtu = p_ccb->peer_cfg.mtu;
    UINT16 orig = p_cfg->fcr.mps;
    if (p_cfg->fcr.mps == 0 || p_cfg->fcr.mps > mtu) {
      p_cfg->fcr.mps = mtu;
      p_ccb->out_cfg_fcr_present = TRUE;
    }
    UINT16 lim = (UINT16)(GKI_get_pool_bufsize(e->fcr_tx_pool_id) - 27);
    if (p_cfg->fcr.mps > lim) {
      p_cfg->fcr.mps = lim;
      L2CAP_TRACE_DEBUG("CFG: Overriding MPS to %d (orig %d)", lim, orig);
      p_ccb->out_cfg_fcr_present = TRUE;
    }
    if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) p_ccb->out_cfg_fcr_present = TRUE;
  }
  p_ccb->peer_cfg.fcr = p_cfg->fcr;
  p_ccb->peer_cfg.fcr_present = p_cfg->fcr_present;
  if (p_cfg->fcr_present) p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCR;
  (void)ok;
  return L2CAP_PEER_CFG_OK;
}

void l2c_fcr_adj_monitor_retran_timeout(tL2C_CCB* p_ccb) {
  if (!p_ccb->out_cfg_fcr_present) return;
  tL2CAP_FCR_OPTS* o = &p_ccb->our_cfg.fcr;
  if (o->mode != L2CAP_FCR_ERTM_MODE) {
    o->rtrans_tout = o->mon_tout = 0;
  } else if (p_ccb->p_llcb == nullptr) {
    o->rtrans_tout = L2CAP_DEFAULT_RETRANS_TOUT;
    o->mon_tout = L2CAP_DEFAULT_MONITOR_TOUT;
  } else {
    UINT16 r = p_ccb->peer_cfg.fcr.rtrans_tout ? p_ccb->peer_cfg.fcr.rtrans_tout : 500;
    UINT16 m = p_ccb->peer_cfg.fcr.mon_tout ? p_ccb->peer_cfg.fcr.mon_tout : 500;
    o->rtrans_tout = (UINT16)(r + 500);
    o->mon_tout = (UINT16)(m + 500);
  }
  L2CAP_TRACE_DEBUG("l2c_fcr_adj_monitor_retran_timeout: mon_tout:%d, rtrans_tout:%d", o->mon_tout,
                    o->rtrans_tout);
}

void l2c_fcr_adj_our_rsp_options(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  l2c_fcr_adj_monitor_retran_timeout(p_ccb);
  p_cfg->fcr_present = p_ccb->out_cfg_fcr_present;
  if (!p_cfg->fcr_present) return;
  p_cfg->fcr.mode = p_ccb->peer_cfg.fcr.mode;
  p_cfg->fcr.tx_win_sz = p_ccb->peer_cfg.fcr.tx_win_sz;
  if (p_cfg->fcr.tx_win_sz > p_ccb->our_cfg.fcr.tx_win_sz && p_ccb->our_cfg.fcr.tx_win_sz) {
    L2CAP_TRACE_DEBUG("%s: adjusting requested tx_win_sz from %i to %i",
                      "l2c_fcr_adj_our_rsp_options", p_cfg->fcr.tx_win_sz,
                      p_ccb->our_cfg.fcr.tx_win_sz);
    p_cfg->fcr.tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
    p_ccb->peer_cfg.fcr.tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
  }
  p_cfg->fcr.max_transmit = p_ccb->peer_cfg.fcr.max_transmit;
  p_cfg->fcr.rtrans_tout = p_ccb->our_cfg.fcr.rtrans_tout;
  p_cfg->fcr.mon_tout = p_ccb->our_cfg.fcr.mon_tout;
  p_cfg->fcr.mps = p_ccb->peer_cfg.fcr.mps;
}

BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  UINT8 peer_mode = p_cfg->fcr.mode;
  if (!p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG) ||
      p_cfg->result != L2CAP_CFG_UNACCEPTABLE_PARAMS || peer_mode == p_ccb->our_cfg.fcr.mode)
    return FALSE;
  if (p_ccb->fcr_cfg_tries) p_ccb->fcr_cfg_tries--;
  if (p_ccb->fcr_cfg_tries == 0) {
    p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
    L2CAP_TRACE_WARNING("l2c_fcr_renegotiate_chan (Max retries exceeded)");
  }
  tL2CAP_ERTM_INFO* e = &p_ccb->ertm_info;
  bool can_basic = e->allowed_modes & L2CAP_FCR_CHAN_OPT_BASIC;
  bool changed = false;
  switch (p_ccb->our_cfg.fcr.mode) {
    case L2CAP_FCR_STREAM_MODE:
      if (peer_mode == L2CAP_FCR_ERTM_MODE && (e->allowed_modes & L2CAP_FCR_CHAN_OPT_ERTM)) {
        L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying ERTM)");
        p_ccb->our_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
        changed = true;
        break;
      }
      [[fallthrough]];
    case L2CAP_FCR_ERTM_MODE:
      if (can_basic) {
        L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying Basic)");
        p_ccb->our_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
        changed = true;
      }
      break;
    default:
      break;
  }
  if (!changed) {
    L2CAP_TRACE_WARNING("L2C CFG:  Channels incompatible (local %d, peer %d)",
                        p_ccb->our_cfg.fcr.mode, peer_mode);
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  p_ccb->our_cfg.fcr_present = TRUE;
  if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_ccb->our_cfg.fcs_present = p_ccb->our_cfg.ext_flow_spec_present = FALSE;
    if (p_ccb->our_cfg.mtu_present && p_ccb->our_cfg.mtu > L2CAP_MTU_SIZE) {
      L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", p_ccb->our_cfg.mtu);
      p_ccb->our_cfg.mtu = L2CAP_MTU_SIZE;
    }
  }
  tL2CAP_CFG_INFO req = p_ccb->our_cfg;
  req.result = 0;
  req.flags = 0;
  l2cu_process_our_cfg_req(p_ccb, &req);
  l2cu_send_peer_config_req(p_ccb, &req);
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
  return TRUE;
}
