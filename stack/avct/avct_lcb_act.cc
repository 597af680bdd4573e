// Actions of the control channel's link blocks, with fragmentation and
// reassembly of messages.
#include <string.h>

#include "avct_int.h"
#include "btm_api.h"

namespace {

void notify_bound(tAVCT_LCB* p_lcb, UINT8 event, UINT16 result) {
  for (auto& c : avct_cb.ccb)
    if (c.allocated && c.p_lcb == p_lcb && c.cc.p_ctrl_cback)
      c.cc.p_ctrl_cback(avct_ccb_to_idx(&c), event, result, p_lcb->peer_addr);
}

// Reassembles fragmented messages; returns a whole message or none.
BT_HDR* avct_lcb_msg_asmbl(tAVCT_LCB* p_lcb, BT_HDR* p_buf) {
  if (p_buf->len < 1) {
    AVCT_TRACE_WARNING("Bad length during reassembly");
    GKI_freebuf(p_buf);
    return nullptr;
  }
  UINT8* p = avct_data(p_buf);
  const UINT8 pkt_type = (p[0] >> 2) & 0x03;
  if (p_buf->len < avct_lcb_pkt_type_len[pkt_type]) {
    AVCT_TRACE_WARNING("Bad length during reassembly");
    GKI_freebuf(p_buf);
    return nullptr;
  }
  if (pkt_type == AVCT_PKT_TYPE_SINGLE || pkt_type == AVCT_PKT_TYPE_START) {
    if (p_lcb->p_rx_msg) {
      AVCT_TRACE_WARNING(pkt_type == AVCT_PKT_TYPE_SINGLE ? "Got single during reassembly"
                                                          : "Got start during reassembly");
      GKI_freebuf(p_lcb->p_rx_msg);
      p_lcb->p_rx_msg = nullptr;
    }
    if (pkt_type == AVCT_PKT_TYPE_SINGLE) return p_buf;
    // Byte 0 over the packet count: the message then starts with a
    // single-packet header.
    p[1] = p[0];
    p_buf->offset += 1;
    p_buf->len -= 1;
    p_lcb->p_rx_msg = p_buf;
    return nullptr;
  }
  BT_HDR* p_rx = p_lcb->p_rx_msg;
  if (!p_rx) {
    AVCT_TRACE_WARNING("Pkt type=%d out of order", pkt_type);
    GKI_freebuf(p_buf);
    return nullptr;
  }
  const UINT16 add = (UINT16)(p_buf->len - AVCT_HDR_LEN_CONT);
  const UINT32 room = GKI_get_buf_size(p_rx) - BT_HDR_SIZE;
  if ((UINT32)p_rx->offset + p_rx->len + add > room) {
    AVCT_TRACE_WARNING("Fragmented message to big!");
    GKI_freebuf(p_buf);
    GKI_freebuf(p_rx);
    p_lcb->p_rx_msg = nullptr;
    return nullptr;
  }
  memcpy(avct_data(p_rx) + p_rx->len, p + AVCT_HDR_LEN_CONT, add);
  p_rx->len += add;
  GKI_freebuf(p_buf);
  if (pkt_type != AVCT_PKT_TYPE_END) return nullptr;
  p_lcb->p_rx_msg = nullptr;
  return p_rx;
}

void avct_lcb_chnl_open(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT*) {
  BTM_SetOutService(p_lcb->peer_addr, AVCT_SEC_SERVICE, 0);
  p_lcb->ch_state = AVCT_CH_CONN;
  p_lcb->ch_lcid = L2CA_ConnectReq(AVCT_PSM, p_lcb->peer_addr);
  if (p_lcb->ch_lcid == 0) {
    tAVCT_LCB_EVT evt;
    evt.result = L2CAP_CONN_AUTH_FAILED;
    avct_lcb_event(p_lcb, AVCT_LCB_LL_CLOSE_EVT, &evt);
  }
}

void avct_lcb_chnl_disc(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT*) {
  L2CA_DisconnectReq(p_lcb->ch_lcid);
}

void avct_lcb_open_ind(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  bool bound = false;
  for (auto& c : avct_cb.ccb) {
    if (!c.allocated) continue;
    UINT8 event;
    if (c.p_lcb == p_lcb) {
      event = AVCT_CONNECT_CFM_EVT;
    } else if (!c.p_lcb && c.cc.role == AVCT_ACP && !avct_lcb_has_pid(p_lcb, c.cc.pid)) {
      c.p_lcb = p_lcb;
      event = AVCT_CONNECT_IND_EVT;
    } else {
      continue;
    }
    L2CA_SetTxPriority(p_lcb->ch_lcid, L2CAP_CHNL_PRIORITY_HIGH);
    bound = true;
    if (c.cc.p_ctrl_cback) c.cc.p_ctrl_cback(avct_ccb_to_idx(&c), event, 0, p_lcb->peer_addr);
  }
  if (!bound) avct_lcb_event(p_lcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
}

void avct_lcb_open_fail(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  for (auto& c : avct_cb.ccb)
    if (c.allocated && c.p_lcb == p_lcb)
      avct_ccb_dealloc(&c, AVCT_CONNECT_CFM_EVT, p_data->result, p_lcb->peer_addr);
}

// Initiators go with their link; acceptors wait for the peer to come back.
// A connection removed by its user goes too, whatever its role.
void close_bound(tAVCT_LCB* p_lcb, UINT16 result, bool on_request) {
  for (auto& c : avct_cb.ccb) {
    if (!c.allocated || c.p_lcb != p_lcb) continue;
    const bool removed = on_request && c.ch_close;
    const UINT8 event = removed ? AVCT_DISCONNECT_CFM_EVT : AVCT_DISCONNECT_IND_EVT;
    c.ch_close = FALSE;
    if (c.cc.role == AVCT_INT || removed) {
      avct_ccb_dealloc(&c, event, result, p_lcb->peer_addr);
    } else {
      c.p_lcb = nullptr;
      if (c.cc.p_ctrl_cback)
        c.cc.p_ctrl_cback(avct_ccb_to_idx(&c), event, result, p_lcb->peer_addr);
    }
  }
}

void avct_lcb_close_ind(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  close_bound(p_lcb, p_data->result, false);
}

void avct_lcb_close_cfm(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  close_bound(p_lcb, p_data->result, true);
}

void avct_lcb_bind_conn(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  tAVCT_CCB* c = p_data->p_ccb;
  c->p_lcb = p_lcb;
  if (c->cc.p_ctrl_cback)
    c->cc.p_ctrl_cback(avct_ccb_to_idx(c), AVCT_CONNECT_CFM_EVT, 0, p_lcb->peer_addr);
}

void avct_lcb_bind_fail(tAVCT_LCB*, tAVCT_LCB_EVT* p_data) {
  avct_ccb_dealloc(p_data->p_ccb, AVCT_CONNECT_CFM_EVT, L2CAP_CONN_AUTH_FAILED, nullptr);
}

void avct_lcb_unbind_disc(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  avct_ccb_dealloc(p_data->p_ccb, AVCT_DISCONNECT_CFM_EVT, 0, p_lcb->peer_addr);
}

void avct_lcb_chk_disc(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  AVCT_TRACE_DEBUG("avct_lcb_chk_disc");
  tAVCT_BCB* p_bcb = avct_bcb_by_lcb(p_lcb);
  if (p_bcb->allocated && p_data->p_ccb->p_bcb == p_bcb)
    avct_bcb_event(p_bcb, AVCT_LCB_UL_UNBIND_EVT, p_data);
  if (avct_lcb_last_ccb(p_lcb, p_data->p_ccb)) {
    AVCT_TRACE_DEBUG("closing");
    p_data->p_ccb->ch_close = TRUE;
    avct_lcb_event(p_lcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
  } else {
    AVCT_TRACE_DEBUG("dealloc ccb");
    avct_lcb_unbind_disc(p_lcb, p_data);
  }
}

void avct_lcb_discard_msg(tAVCT_LCB*, tAVCT_LCB_EVT* p_data) {
  AVCT_TRACE_WARNING("Dropping msg");
  GKI_freebuf(p_data->ul_msg.p_buf);
}

// Sends at once, or queues while L2CAP reports congestion.
void send_or_queue(tAVCT_LCB* p_lcb, BT_HDR* p) {
  if (p_lcb->cong) {
    GKI_enqueue(&p_lcb->tx_q, p);
    return;
  }
  DispAvct(p, FALSE);
  if (L2CA_DataWrite(p_lcb->ch_lcid, p) == L2CAP_DW_CONGESTED) p_lcb->cong = TRUE;
}

void avct_lcb_cong_ind(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  p_lcb->cong = p_data->cong;
  while (!p_lcb->cong) {
    BT_HDR* p = (BT_HDR*)GKI_dequeue(&p_lcb->tx_q);
    if (!p) break;
    send_or_queue(p_lcb, p);
  }
  notify_bound(p_lcb, p_lcb->cong ? AVCT_CONG_IND_EVT : AVCT_UNCONG_IND_EVT, 0);
}

void avct_lcb_send_msg(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  BT_HDR* p_buf = p_data->ul_msg.p_buf;
  // Never below the L2CAP minimum, so every packet carries data.
  const UINT16 mtu =
      p_lcb->peer_mtu < AVCT_MIN_CONTROL_MTU ? AVCT_MIN_CONTROL_MTU : p_lcb->peer_mtu;
  const UINT16 pid = p_data->ul_msg.p_ccb->cc.pid;
  UINT8 pkt_type;
  UINT8 nosp = 0;
  if (p_buf->len + AVCT_HDR_LEN_SINGLE <= mtu) {
    pkt_type = AVCT_PKT_TYPE_SINGLE;
  } else {
    pkt_type = AVCT_PKT_TYPE_START;
    const UINT32 rest = p_buf->len - (mtu - AVCT_HDR_LEN_START);
    nosp = (UINT8)(1 + (rest + mtu - 2) / (mtu - 1));
  }
  for (;;) {
    const UINT8 hdr_len = avct_lcb_pkt_type_len[pkt_type];
    BT_HDR* p;
    bool last;
    if (p_buf->len > mtu - hdr_len) {
      p = (BT_HDR*)GKI_getbuf((UINT16)(mtu + BT_HDR_SIZE + AVCT_LOWER_OFFSET));
      if (!p) {
        AVCT_TRACE_ERROR("avct_lcb_send_msg cannot alloc buffer!!");
        GKI_freebuf(p_buf);
        break;
      }
      p->offset = (UINT16)(hdr_len + AVCT_LOWER_OFFSET);
      p->len = (UINT16)(mtu - hdr_len);
      p->event = 0;
      memcpy(avct_data(p), avct_data(p_buf), p->len);
      p_buf->offset += p->len;
      p_buf->len -= p->len;
      last = false;
    } else {
      if (p_buf->offset < hdr_len) {
        AVCT_TRACE_ERROR("avct_lcb_send_msg no room for the header");
        GKI_freebuf(p_buf);
        break;
      }
      p = p_buf;
      last = true;
    }
    p->offset -= hdr_len;
    p->len += hdr_len;
    UINT8* q = avct_data(p);
    *q++ = (UINT8)(p_data->ul_msg.cr | p_data->ul_msg.label << 4 | pkt_type << 2);
    if (pkt_type == AVCT_PKT_TYPE_START) *q++ = nosp;
    if (pkt_type == AVCT_PKT_TYPE_START || pkt_type == AVCT_PKT_TYPE_SINGLE) {
      *q++ = (UINT8)(pid >> 8);
      *q++ = (UINT8)pid;
    }
    p->layer_specific = AVCT_DATA_CTRL;
    send_or_queue(p_lcb, p);
    if (last) break;
    pkt_type = p_buf->len < mtu ? AVCT_PKT_TYPE_END : AVCT_PKT_TYPE_CONT;
  }
  AVCT_TRACE_DEBUG("avct_lcb_send_msg tx_q_count:%d", p_lcb->tx_q.count);
}

void avct_lcb_msg_ind(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data) {
  BT_HDR* p_buf = p_data->p_buf;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  DispAvct(p_buf, TRUE);
  p_buf = avct_lcb_msg_asmbl(p_lcb, p_buf);
  if (p_buf) avct_msg_dispatch(p_lcb, p_lcb->ch_lcid, AVCT_DATA_CTRL, p_buf);
}

}  // namespace

void avct_lcb_free_msg_ind(tAVCT_LCB*, tAVCT_LCB_EVT* p_data) {
  if (p_data->p_buf) GKI_freebuf(p_data->p_buf);
}

const tAVCT_LCB_ACTION avct_lcb_action[AVCT_LCB_NUM_ACTIONS] = {
    avct_lcb_chnl_open, avct_lcb_chnl_disc,   avct_lcb_send_msg,  avct_lcb_open_ind,
    avct_lcb_open_fail, avct_lcb_close_ind,   avct_lcb_close_cfm, avct_lcb_msg_ind,
    avct_lcb_cong_ind,  avct_lcb_bind_conn,   avct_lcb_bind_fail, avct_lcb_unbind_disc,
    avct_lcb_chk_disc,  avct_lcb_discard_msg, avct_lcb_dealloc,   avct_lcb_free_msg_ind};
