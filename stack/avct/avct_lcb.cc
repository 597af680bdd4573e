// The channel machine that link and browsing blocks share, block lookups
// and allocation, and delivery of received messages by PID.
#include <string.h>

#include "avct_int.h"

const UINT8 avct_lcb_pkt_type_len[4] = {AVCT_HDR_LEN_SINGLE, AVCT_HDR_LEN_START, AVCT_HDR_LEN_CONT,
                                        AVCT_HDR_LEN_END};

namespace {

const char* const avct_lcb_st_str[] = {"LCB_IDLE_ST", "LCB_OPENING_ST", "LCB_OPEN_ST",
                                       "LCB_CLOSING_ST"};
const char* const avct_lcb_evt_str[] = {"UL_BIND_EVT",   "UL_UNBIND_EVT", "UL_MSG_EVT",
                                        "INT_CLOSE_EVT", "LL_OPEN_EVT",   "LL_CLOSE_EVT",
                                        "LL_MSG_EVT",    "LL_CONG_EVT"};

// Action indices; the same table serves both action sets.
enum {
  CHNL_OPEN,
  CHNL_DISC,
  SEND_MSG,
  OPEN_IND,
  OPEN_FAIL,
  CLOSE_IND,
  CLOSE_CFM,
  MSG_IND,
  CONG_IND,
  BIND_CONN,
  BIND_FAIL,
  UNBIND_DISC,
  CHK_DISC,
  DISCARD_MSG,
  DEALLOC,
  FREE_MSG_IND,
  IGNORE
};
static_assert(IGNORE == AVCT_LCB_NUM_ACTIONS);

struct Row {
  UINT8 act1, act2, next;
};
constexpr UINT8 I = AVCT_LCB_IDLE_ST, OPN = AVCT_LCB_OPENING_ST, O = AVCT_LCB_OPEN_ST,
                C = AVCT_LCB_CLOSING_ST;

constexpr Row avct_lcb_st_idle[AVCT_LCB_NUM_EVTS] = {
    {CHNL_OPEN, IGNORE, OPN},  {UNBIND_DISC, IGNORE, I}, {DISCARD_MSG, IGNORE, I},
    {IGNORE, IGNORE, I},       {OPEN_IND, IGNORE, O},    {CLOSE_IND, DEALLOC, I},
    {FREE_MSG_IND, IGNORE, I}, {IGNORE, IGNORE, I}};
constexpr Row avct_lcb_st_opening[AVCT_LCB_NUM_EVTS] = {
    {IGNORE, IGNORE, OPN},       {UNBIND_DISC, IGNORE, OPN}, {DISCARD_MSG, IGNORE, OPN},
    {CHNL_DISC, IGNORE, C},      {OPEN_IND, IGNORE, O},      {OPEN_FAIL, DEALLOC, I},
    {FREE_MSG_IND, IGNORE, OPN}, {CONG_IND, IGNORE, OPN}};
constexpr Row avct_lcb_st_open[AVCT_LCB_NUM_EVTS] = {
    {BIND_CONN, IGNORE, O}, {CHK_DISC, IGNORE, O},   {SEND_MSG, IGNORE, O}, {CHNL_DISC, IGNORE, C},
    {IGNORE, IGNORE, O},    {CLOSE_IND, DEALLOC, I}, {MSG_IND, IGNORE, O},  {CONG_IND, IGNORE, O}};
constexpr Row avct_lcb_st_closing[AVCT_LCB_NUM_EVTS] = {
    {BIND_FAIL, IGNORE, C},    {IGNORE, IGNORE, C}, {DISCARD_MSG, IGNORE, C},
    {IGNORE, IGNORE, C},       {IGNORE, IGNORE, C}, {CLOSE_CFM, DEALLOC, I},
    {FREE_MSG_IND, IGNORE, C}, {IGNORE, IGNORE, C}};
constexpr const Row* avct_lcb_st_tbl[] = {avct_lcb_st_idle, avct_lcb_st_opening, avct_lcb_st_open,
                                          avct_lcb_st_closing};

void run(tAVCT_LINK_BLOCK* p_blk, UINT8 event, tAVCT_LCB_EVT* p_data,
         const tAVCT_LCB_ACTION* actions, const char* kind, int idx) {
  if (event >= AVCT_LCB_NUM_EVTS || p_blk->state > AVCT_LCB_CLOSING_ST) return;
  AVCT_TRACE_EVENT("%s lcb=%d event=%s state=%s", kind, idx, avct_lcb_evt_str[event],
                   avct_lcb_st_str[p_blk->state]);
  const Row row = avct_lcb_st_tbl[p_blk->state][event];
  p_blk->state = row.next;
  if (row.act1 != IGNORE) actions[row.act1](p_blk, p_data);
  if (row.act2 != IGNORE) actions[row.act2](p_blk, p_data);
}

}  // namespace

void avct_lcb_event(tAVCT_LCB* p_lcb, UINT8 event, tAVCT_LCB_EVT* p_data) {
  run(p_lcb, event, p_data, avct_lcb_action, "LCB", (int)(p_lcb - avct_cb.lcb));
}

void avct_bcb_event(tAVCT_BCB* p_bcb, UINT8 event, tAVCT_LCB_EVT* p_data) {
  run(p_bcb, event, p_data, avct_bcb_action, "BCB", (int)(p_bcb - avct_cb.bcb));
}

tAVCT_LCB* avct_lcb_by_bd(const BD_ADDR bd_addr) {
  for (auto& l : avct_cb.lcb)
    if (l.allocated && memcmp(l.peer_addr, bd_addr, BD_ADDR_LEN) == 0) return &l;
  return nullptr;
}

tAVCT_LCB* avct_lcb_alloc(const BD_ADDR bd_addr) {
  for (int i = 0; i < AVCT_NUM_LINKS; i++) {
    tAVCT_LCB* p = &avct_cb.lcb[i];
    if (p->allocated) continue;
    memset(p, 0, sizeof(*p));
    p->allocated = (UINT8)(i + 1);
    memcpy(p->peer_addr, bd_addr, BD_ADDR_LEN);
    p->peer_mtu = L2CAP_DEFAULT_MTU;
    GKI_init_q(&p->tx_q);
    return p;
  }
  AVCT_TRACE_WARNING("Out of lcbs");
  return nullptr;
}

void avct_lcb_dealloc(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT*) {
  AVCT_TRACE_DEBUG("avct_lcb_dealloc %d", p_lcb->allocated);
  for (int i = 0; i < AVCT_NUM_CONN; i++) {
    if (avct_cb.ccb[i].allocated && avct_cb.ccb[i].p_lcb == p_lcb) {
      AVCT_TRACE_DEBUG("avct_lcb_dealloc used by ccb: %d", i);
      return;
    }
  }
  AVCT_TRACE_DEBUG("avct_lcb_dealloc now");
  if (p_lcb->p_rx_msg) GKI_freebuf(p_lcb->p_rx_msg);
  while (void* p = GKI_dequeue(&p_lcb->tx_q)) GKI_freebuf(p);
  memset(p_lcb, 0, sizeof(*p_lcb));
}

tAVCT_LCB* avct_lcb_by_lcid(UINT16 lcid) {
  if (lcid == 0) return nullptr;
  for (auto& l : avct_cb.lcb)
    if (l.allocated && (l.ch_lcid == lcid || l.conflict_lcid == lcid)) return &l;
  return nullptr;
}

tAVCT_BCB* avct_bcb_by_lcid(UINT16 lcid) {
  if (lcid == 0) return nullptr;
  for (auto& b : avct_cb.bcb)
    if (b.allocated && b.ch_lcid == lcid) return &b;
  return nullptr;
}

tAVCT_LCB* avct_lcb_by_bcb(tAVCT_BCB* p_bcb) {
  if (!p_bcb->allocated || p_bcb->allocated > AVCT_NUM_LINKS) return nullptr;
  return &avct_cb.lcb[p_bcb->allocated - 1];
}

tAVCT_BCB* avct_bcb_by_lcb(tAVCT_LCB* p_lcb) {
  return &avct_cb.bcb[p_lcb - avct_cb.lcb];
}

tAVCT_CCB* avct_ccb_alloc(const tAVCT_CC* p_cc) {
  for (auto& c : avct_cb.ccb) {
    if (c.allocated) continue;
    memset(&c, 0, sizeof(c));
    c.allocated = TRUE;
    c.cc = *p_cc;
    return &c;
  }
  AVCT_TRACE_WARNING("Out of ccbs");
  return nullptr;
}

void avct_ccb_dealloc(tAVCT_CCB* p_ccb, UINT8 event, UINT16 result, BD_ADDR bd_addr) {
  tAVCT_CTRL_CBACK* p_cback = p_ccb->cc.p_ctrl_cback;
  if (p_ccb->p_bcb) {
    // The browsing side lets go of the connection; it is cleared once it
    // has, now or when the browsing channel's close completes.
    tAVCT_LCB_EVT evt;
    evt.p_ccb = p_ccb;
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_UNBIND_EVT, &evt);
    p_ccb->p_lcb = nullptr;
    if (!p_ccb->p_bcb) memset(p_ccb, 0, sizeof(*p_ccb));
  } else {
    memset(p_ccb, 0, sizeof(*p_ccb));
  }
  if (event != AVCT_NO_EVT && p_cback) p_cback(avct_ccb_to_idx(p_ccb), event, result, bd_addr);
}

UINT8 avct_ccb_to_idx(const tAVCT_CCB* p_ccb) {
  return (UINT8)(p_ccb - avct_cb.ccb);
}

tAVCT_CCB* avct_ccb_by_idx(UINT8 idx) {
  if (idx >= AVCT_NUM_CONN) {
    AVCT_TRACE_WARNING("No ccb for idx %d", idx);
    return nullptr;
  }
  if (!avct_cb.ccb[idx].allocated) {
    AVCT_TRACE_WARNING("ccb %d not allocated", idx);
    return nullptr;
  }
  return &avct_cb.ccb[idx];
}

tAVCT_CCB* avct_lcb_has_pid(tAVCT_LCB* p_lcb, UINT16 pid) {
  for (auto& c : avct_cb.ccb)
    if (c.allocated && c.p_lcb == p_lcb && c.cc.pid == pid) return &c;
  return nullptr;
}

BOOLEAN avct_lcb_last_ccb(tAVCT_LCB* p_lcb, tAVCT_CCB* p_ccb_last) {
  for (auto& c : avct_cb.ccb)
    if (c.allocated && c.p_lcb == p_lcb && &c != p_ccb_last) return FALSE;
  return TRUE;
}

BOOLEAN avct_bcb_last_ccb(tAVCT_BCB* p_bcb, tAVCT_CCB* p_ccb_last) {
  for (auto& c : avct_cb.ccb)
    if (c.allocated && c.p_bcb == p_bcb && &c != p_ccb_last) return FALSE;
  return TRUE;
}

void avct_msg_dispatch(tAVCT_LCB* p_lcb, UINT16 lcid, UINT16 layer_specific, BT_HDR* p_buf) {
  const UINT8* p = (const UINT8*)(p_buf + 1) + p_buf->offset;
  const UINT8 label = p[0] >> 4;
  const UINT8 cr_ipid = p[0] & 0x03;
  if (cr_ipid == 0x01) {
    AVCT_TRACE_WARNING("Invalid cr_ipid");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 pid = (UINT16)(p[1] << 8 | p[2]);
  tAVCT_CCB* p_ccb = p_lcb ? avct_lcb_has_pid(p_lcb, pid) : nullptr;
  if (p_ccb && p_ccb->cc.p_msg_cback) {
    p_buf->offset += AVCT_HDR_LEN_SINGLE;
    p_buf->len -= AVCT_HDR_LEN_SINGLE;
    p_ccb->cc.p_msg_cback(avct_ccb_to_idx(p_ccb), label, cr_ipid, p_buf);
    return;
  }
  AVCT_TRACE_WARNING("No ccb for PID=%x", pid);
  GKI_freebuf(p_buf);
  if (cr_ipid != AVCT_CMD) return;
  BT_HDR* r = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_1);
  if (!r) return;
  r->offset = AVCT_REPLY_OFFSET;
  r->len = AVCT_HDR_LEN_SINGLE;
  r->event = 0;
  r->layer_specific = layer_specific;
  UINT8* q = (UINT8*)(r + 1) + r->offset;
  q[0] = (UINT8)(label << 4 | AVCT_REJ);
  q[1] = (UINT8)(pid >> 8);
  q[2] = (UINT8)pid;
  DispAvct(r, FALSE);
  L2CA_DataWrite(lcid, r);
}
