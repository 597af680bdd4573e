// Actions of the browsing channel's blocks: no fragmentation, one message
// held until the channel opens.
#include <string.h>

#include "avct_int.h"
#include "btm_api.h"

namespace {

UINT8* peer_of(tAVCT_BCB* p_bcb) {
  tAVCT_LCB* p_lcb = avct_lcb_by_bcb(p_bcb);
  return p_lcb ? p_lcb->peer_addr : nullptr;
}

void ctrl(tAVCT_CCB* c, UINT8 event, UINT16 result, BD_ADDR peer) {
  if (c->cc.p_ctrl_cback) c->cc.p_ctrl_cback(avct_ccb_to_idx(c), event, result, peer);
}

// Takes the browsing reference off a connection; one that already lost
// its link is freed with it.
tAVCT_CTRL_CBACK* unbind(tAVCT_CCB* c) {
  tAVCT_CTRL_CBACK* cb = c->cc.p_ctrl_cback;
  c->p_bcb = nullptr;
  if (!c->p_lcb) memset(c, 0, sizeof(*c));
  return cb;
}

void unbind_notify(tAVCT_CCB* c, UINT8 event, UINT16 result, BD_ADDR peer) {
  const UINT8 idx = avct_ccb_to_idx(c);
  tAVCT_CTRL_CBACK* cb = unbind(c);
  if (cb) cb(idx, event, result, peer);
}

void avct_bcb_chnl_open(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  UINT8* peer = peer_of(p_bcb);
  p_bcb->ch_state = AVCT_CH_CONN;
  p_bcb->ch_lcid = 0;
  if (peer) {
    BTM_SetOutService(peer, AVCT_SEC_SERVICE_BR, 0);
    p_bcb->ch_lcid = L2CA_ErtmConnectReq(AVCT_BR_PSM, peer, &avct_l2c_br_ertm_info);
  }
  if (p_bcb->ch_lcid == 0) {
    tAVCT_LCB_EVT evt;
    evt.result = L2CAP_CONN_AUTH_FAILED;
    avct_bcb_event(p_bcb, AVCT_LCB_LL_CLOSE_EVT, &evt);
  }
}

void avct_bcb_chnl_disc(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  L2CA_DisconnectReq(p_bcb->ch_lcid);
}

void avct_bcb_send_msg(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  BT_HDR* p_buf = p_data->ul_msg.p_buf;
  if (p_buf->len + AVCT_HDR_LEN_SINGLE > p_bcb->peer_mtu) {
    AVCT_TRACE_ERROR("avct_bcb_send_msg msg len (%d) exceeds peer mtu(%d-%d)!!", p_buf->len,
                     p_bcb->peer_mtu, AVCT_HDR_LEN_SINGLE);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_buf->offset < AVCT_HDR_LEN_SINGLE) {
    AVCT_TRACE_ERROR("avct_bcb_send_msg no room for the header");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 pid = p_data->ul_msg.p_ccb->cc.pid;
  p_buf->offset -= AVCT_HDR_LEN_SINGLE;
  p_buf->len += AVCT_HDR_LEN_SINGLE;
  UINT8* q = avct_data(p_buf);
  q[0] = (UINT8)(p_data->ul_msg.label << 4 | p_data->ul_msg.cr);
  q[1] = (UINT8)(pid >> 8);
  q[2] = (UINT8)pid;
  p_buf->layer_specific = AVCT_DATA_BROWSE;
  DispAvct(p_buf, FALSE);
  L2CA_DataWrite(p_bcb->ch_lcid, p_buf);
}

void avct_bcb_open_ind(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  tAVCT_LCB* p_lcb = avct_lcb_by_bcb(p_bcb);
  tAVCT_CCB* p_found = nullptr;
  for (auto& c : avct_cb.ccb) {
    if (!c.allocated) continue;
    if (c.p_bcb == p_bcb) {
      ctrl(&c, AVCT_BROWSE_CONN_CFM_EVT, 0, peer_of(p_bcb));
      p_found = &c;
    } else if (!c.p_bcb && c.cc.role == AVCT_ACP && c.p_lcb && c.p_lcb == p_lcb) {
      c.p_bcb = p_bcb;
      ctrl(&c, AVCT_BROWSE_CONN_IND_EVT, 0, peer_of(p_bcb));
      p_found = &c;
    }
  }
  if (!p_found) avct_bcb_event(p_bcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
  BT_HDR* p_held = p_bcb->p_tx_msg;
  p_bcb->p_tx_msg = nullptr;
  if (!p_held) return;
  if (!p_found || p_bcb->state != AVCT_LCB_OPEN_ST) {
    GKI_freebuf(p_held);
    return;
  }
  tAVCT_LCB_EVT evt;
  evt.ul_msg.p_buf = p_held;
  evt.ul_msg.p_ccb = p_found;
  evt.ul_msg.label = p_bcb->tx_label;
  evt.ul_msg.cr = p_bcb->tx_cr;
  avct_bcb_event(p_bcb, AVCT_LCB_UL_MSG_EVT, &evt);
}

void avct_bcb_open_fail(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  for (auto& c : avct_cb.ccb)
    if (c.allocated && c.p_bcb == p_bcb) unbind(&c);
}

void avct_bcb_close_ind(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  UINT8* peer = peer_of(p_bcb);
  for (auto& c : avct_cb.ccb) {
    if (!c.allocated || c.p_bcb != p_bcb) continue;
    const UINT8 event =
        c.cc.role == AVCT_ACP ? AVCT_BROWSE_DISCONN_IND_EVT : AVCT_BROWSE_DISCONN_CFM_EVT;
    unbind_notify(&c, event, 0, peer);
  }
}

void avct_bcb_close_cfm(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  BD_ADDR peer = {0};
  if (UINT8* p = peer_of(p_bcb)) memcpy(peer, p, BD_ADDR_LEN);
  const UINT8 ch_close = p_bcb->ch_close;
  p_bcb->ch_close = 0;
  p_bcb->allocated = 0;
  const UINT8 event = ch_close ? AVCT_BROWSE_DISCONN_CFM_EVT : AVCT_BROWSE_DISCONN_IND_EVT;
  for (auto& c : avct_cb.ccb)
    if (c.allocated && c.p_bcb == p_bcb) unbind_notify(&c, event, p_data->result, peer);
}

void avct_bcb_bind_conn(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  p_data->p_ccb->p_bcb = p_bcb;
  ctrl(p_data->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, 0, peer_of(p_bcb));
}

void avct_bcb_bind_fail(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  ctrl(p_data->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, L2CAP_CONN_AUTH_FAILED, peer_of(p_bcb));
}

void avct_bcb_unbind_disc(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  unbind_notify(p_data->p_ccb, AVCT_BROWSE_DISCONN_CFM_EVT, 0, peer_of(p_bcb));
}

void avct_bcb_chk_disc(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  if (avct_bcb_last_ccb(p_bcb, p_data->p_ccb)) {
    AVCT_TRACE_DEBUG("b closing");
    p_bcb->ch_close = (UINT8)(avct_ccb_to_idx(p_data->p_ccb) + 1);
    avct_bcb_event(p_bcb, AVCT_LCB_INT_CLOSE_EVT, p_data);
  } else {
    AVCT_TRACE_DEBUG("b unbind_disc");
    avct_bcb_unbind_disc(p_bcb, p_data);
  }
}

void avct_bcb_discard_msg(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  AVCT_TRACE_WARNING("save msg in control block");
  if (p_bcb->p_tx_msg) GKI_freebuf(p_bcb->p_tx_msg);
  p_bcb->p_tx_msg = nullptr;
  tAVCT_CCB* p_ccb = p_data->ul_msg.p_ccb;
  if (!p_ccb->p_lcb) {
    GKI_freebuf(p_data->ul_msg.p_buf);
    return;
  }
  p_bcb->p_tx_msg = p_data->ul_msg.p_buf;
  p_bcb->tx_label = p_data->ul_msg.label;
  p_bcb->tx_cr = p_data->ul_msg.cr;
  p_bcb->allocated = (UINT8)(p_ccb->p_lcb - avct_cb.lcb + 1);
  tAVCT_LCB_EVT evt;
  evt.p_ccb = p_ccb;
  avct_bcb_event(p_bcb, AVCT_LCB_UL_BIND_EVT, &evt);
}

void avct_bcb_cong_ind(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  p_bcb->cong = p_data->cong;
  for (auto& c : avct_cb.ccb)
    if (c.allocated && c.p_bcb == p_bcb)
      ctrl(&c, p_bcb->cong ? AVCT_BROWSE_CONG_IND_EVT : AVCT_BROWSE_UNCONG_IND_EVT, 0,
           peer_of(p_bcb));
}

void avct_bcb_msg_ind(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data) {
  BT_HDR* p_buf = p_data->p_buf;
  p_buf->layer_specific = AVCT_DATA_BROWSE;
  DispAvct(p_buf, TRUE);
  if (p_buf->len < AVCT_HDR_LEN_SINGLE) {
    AVCT_TRACE_WARNING("Bad length during reassembly");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8 pkt_type = (avct_data(p_buf)[0] >> 2) & 0x03;
  if (pkt_type != AVCT_PKT_TYPE_SINGLE) {
    AVCT_TRACE_WARNING("Pkt type=%d - fragmentation not allowed. drop it", pkt_type);
    GKI_freebuf(p_buf);
    return;
  }
  avct_msg_dispatch(avct_lcb_by_bcb(p_bcb), p_bcb->ch_lcid, AVCT_DATA_BROWSE, p_buf);
}

}  // namespace

void avct_bcb_dealloc(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT*) {
  for (auto& c : avct_cb.ccb)
    if (c.allocated && c.p_bcb == p_bcb) unbind(&c);
  if (p_bcb->p_tx_msg) GKI_freebuf(p_bcb->p_tx_msg);
  memset(p_bcb, 0, sizeof(*p_bcb));
}

const tAVCT_LCB_ACTION avct_bcb_action[AVCT_LCB_NUM_ACTIONS] = {
    avct_bcb_chnl_open, avct_bcb_chnl_disc,   avct_bcb_send_msg,  avct_bcb_open_ind,
    avct_bcb_open_fail, avct_bcb_close_ind,   avct_bcb_close_cfm, avct_bcb_msg_ind,
    avct_bcb_cong_ind,  avct_bcb_bind_conn,   avct_bcb_bind_fail, avct_bcb_unbind_disc,
    avct_bcb_chk_disc,  avct_bcb_discard_msg, avct_bcb_dealloc,   avct_lcb_free_msg_ind};
