// Audio gateway module: control block, service-block allocation, event
// routing and the connection state machine.
#include <stddef.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"
#include "port_api.h"

tBTA_AG_CB bta_ag_cb;

namespace {

enum {
  REGISTER,
  DEREGISTER,
  START_OPEN,
  RFC_DO_OPEN,
  RFC_DO_CLOSE,
  START_DEREG,
  START_CLOSE,
  RFC_OPEN,
  RFC_ACP_OPEN,
  RFC_CLOSE,
  RFC_FAIL,
  RFC_DATA,
  DISC_INT_RES,
  DISC_FAIL,
  DISC_ACP_RES,
  FREE_DB,
  SCO_CONN_OPEN,
  SCO_CONN_CLOSE,
  SCO_LISTEN,
  SCO_OPEN,
  SCO_CLOSE,
  SCO_SHUTDOWN,
  POST_SCO_OPEN,
  POST_SCO_CLOSE,
  SVC_CONN_OPEN,
  RESULT,
  SETCODEC,
  SEND_RING,
  CI_SCO_DATA,
  CI_RX_DATA,
  RCVD_SLC_READY,
  CI_TX_FLOW,
  NUM_ACTIONS,
  IGNORE = NUM_ACTIONS
};

typedef void (*tBTA_AG_ACTION)(tBTA_AG_SCB*, tBTA_AG_DATA*);
const tBTA_AG_ACTION bta_ag_action[NUM_ACTIONS] = {
    bta_ag_register,      bta_ag_deregister,     bta_ag_start_open,     bta_ag_rfc_do_open,
    bta_ag_rfc_do_close,  bta_ag_start_dereg,    bta_ag_start_close,    bta_ag_rfc_open,
    bta_ag_rfc_acp_open,  bta_ag_rfc_close,      bta_ag_rfc_fail,       bta_ag_rfc_data,
    bta_ag_disc_int_res,  bta_ag_disc_fail,      bta_ag_disc_acp_res,   bta_ag_free_db,
    bta_ag_sco_conn_open, bta_ag_sco_conn_close, bta_ag_sco_listen,     bta_ag_sco_open,
    bta_ag_sco_close,     bta_ag_sco_shutdown,   bta_ag_post_sco_open,  bta_ag_post_sco_close,
    bta_ag_svc_conn_open, bta_ag_result,         bta_ag_setcodec,       bta_ag_send_ring,
    bta_ag_ci_sco_data,   bta_ag_ci_rx_data,     bta_ag_rcvd_slc_ready, bta_ag_tx_flow};

constexpr int kNumEvents = BTA_AG_MAX_EVT & 0xFF;  // 24
struct Row {
  UINT8 a1, a2, next;
};
typedef Row StateTable[kNumEvents];

constexpr UINT8 idx(UINT16 evt) {
  return (UINT8)(evt & 0xFF);
}

// Builds a table whose unlisted rows ignore the event and keep the state.
struct Entry {
  UINT16 evt;
  Row row;
};
template <size_t N>
constexpr auto make_table(UINT8 state, const Entry (&rows)[N]) {
  struct T {
    Row r[kNumEvents];
  } t{};
  for (int i = 0; i < kNumEvents; i++) t.r[i] = {IGNORE, IGNORE, state};
  for (size_t i = 0; i < N; i++) t.r[idx(rows[i].evt)] = rows[i].row;
  return t;
}

constexpr Entry init_rows[] = {
    {BTA_AG_API_REGISTER_EVT, {REGISTER, IGNORE, BTA_AG_INIT_ST}},
    {BTA_AG_API_DEREGISTER_EVT, {DEREGISTER, IGNORE, BTA_AG_INIT_ST}},
    {BTA_AG_API_OPEN_EVT, {START_OPEN, IGNORE, BTA_AG_OPENING_ST}},
    {BTA_AG_RFC_OPEN_EVT, {RFC_ACP_OPEN, SCO_LISTEN, BTA_AG_OPEN_ST}},
    {BTA_AG_SCO_OPEN_EVT, {SCO_CONN_OPEN, IGNORE, BTA_AG_INIT_ST}},
    {BTA_AG_SCO_CLOSE_EVT, {SCO_CONN_CLOSE, IGNORE, BTA_AG_INIT_ST}},
    {BTA_AG_DISC_ACP_RES_EVT, {FREE_DB, IGNORE, BTA_AG_INIT_ST}},
};
constexpr Entry opening_rows[] = {
    {BTA_AG_API_DEREGISTER_EVT, {RFC_DO_CLOSE, START_DEREG, BTA_AG_CLOSING_ST}},
    {BTA_AG_API_CLOSE_EVT, {RFC_DO_CLOSE, IGNORE, BTA_AG_CLOSING_ST}},
    {BTA_AG_RFC_OPEN_EVT, {RFC_OPEN, SCO_LISTEN, BTA_AG_OPEN_ST}},
    {BTA_AG_RFC_CLOSE_EVT, {RFC_FAIL, IGNORE, BTA_AG_INIT_ST}},
    {BTA_AG_SCO_OPEN_EVT, {SCO_CONN_OPEN, IGNORE, BTA_AG_OPENING_ST}},
    {BTA_AG_SCO_CLOSE_EVT, {SCO_CONN_CLOSE, IGNORE, BTA_AG_OPENING_ST}},
    {BTA_AG_DISC_INT_RES_EVT, {DISC_INT_RES, IGNORE, BTA_AG_OPENING_ST}},
    {BTA_AG_DISC_OK_EVT, {RFC_DO_OPEN, IGNORE, BTA_AG_OPENING_ST}},
    {BTA_AG_DISC_FAIL_EVT, {DISC_FAIL, IGNORE, BTA_AG_INIT_ST}},
};
constexpr Entry open_rows[] = {
    {BTA_AG_API_DEREGISTER_EVT, {START_CLOSE, START_DEREG, BTA_AG_CLOSING_ST}},
    {BTA_AG_API_CLOSE_EVT, {START_CLOSE, IGNORE, BTA_AG_CLOSING_ST}},
    {BTA_AG_API_AUDIO_OPEN_EVT, {SCO_OPEN, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_API_AUDIO_CLOSE_EVT, {SCO_CLOSE, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_API_RESULT_EVT, {RESULT, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_API_SETCODEC_EVT, {SETCODEC, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_RFC_CLOSE_EVT, {RFC_CLOSE, IGNORE, BTA_AG_INIT_ST}},
    {BTA_AG_RFC_DATA_EVT, {RFC_DATA, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_SCO_OPEN_EVT, {SCO_CONN_OPEN, POST_SCO_OPEN, BTA_AG_OPEN_ST}},
    {BTA_AG_SCO_CLOSE_EVT, {SCO_CONN_CLOSE, POST_SCO_CLOSE, BTA_AG_OPEN_ST}},
    {BTA_AG_DISC_ACP_RES_EVT, {DISC_ACP_RES, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_CI_RX_WRITE_EVT, {CI_RX_DATA, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_RING_TOUT_EVT, {SEND_RING, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_SVC_TOUT_EVT, {SVC_CONN_OPEN, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_CI_SCO_DATA_EVT, {CI_SCO_DATA, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_CI_SLC_READY_EVT, {RCVD_SLC_READY, IGNORE, BTA_AG_OPEN_ST}},
    {BTA_AG_CI_TX_FLOW_EVT, {CI_TX_FLOW, IGNORE, BTA_AG_OPEN_ST}},
};
constexpr Entry closing_rows[] = {
    {BTA_AG_API_DEREGISTER_EVT, {START_DEREG, IGNORE, BTA_AG_CLOSING_ST}},
    {BTA_AG_RFC_CLOSE_EVT, {RFC_CLOSE, IGNORE, BTA_AG_INIT_ST}},
    {BTA_AG_SCO_OPEN_EVT, {SCO_CONN_OPEN, IGNORE, BTA_AG_CLOSING_ST}},
    {BTA_AG_SCO_CLOSE_EVT, {SCO_CONN_CLOSE, POST_SCO_CLOSE, BTA_AG_CLOSING_ST}},
    {BTA_AG_DISC_ACP_RES_EVT, {FREE_DB, IGNORE, BTA_AG_CLOSING_ST}},
    {BTA_AG_DISC_INT_RES_EVT, {FREE_DB, IGNORE, BTA_AG_INIT_ST}},
};

constexpr auto bta_ag_st_init = make_table(BTA_AG_INIT_ST, init_rows);
constexpr auto bta_ag_st_opening = make_table(BTA_AG_OPENING_ST, opening_rows);
constexpr auto bta_ag_st_open = make_table(BTA_AG_OPEN_ST, open_rows);
constexpr auto bta_ag_st_closing = make_table(BTA_AG_CLOSING_ST, closing_rows);
const Row* const bta_ag_st_tbl[] = {bta_ag_st_init.r, bta_ag_st_opening.r, bta_ag_st_open.r,
                                    bta_ag_st_closing.r};

tBTA_AG_SCB* bta_ag_scb_alloc(void) {
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[i];
    if (!p_scb->in_use) {
      memset(p_scb, 0, sizeof *p_scb);
      p_scb->in_use = TRUE;
      p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
      p_scb->timer.p_cback = bta_ag_timer_cback;
      APPL_TRACE_DEBUG("bta_ag_scb_alloc %d", i + 1);
      return p_scb;
    }
  }
  APPL_TRACE_WARNING("Out of ag scbs");
  return nullptr;
}

void bta_ag_api_enable(tBTA_AG_DATA* p_data) {
  bta_sys_clear_block(&bta_ag_cb, sizeof bta_ag_cb);
  bta_ag_cb.p_cback = p_data->api_enable.p_cback;
  bta_ag_cb.parse_mode = p_data->api_enable.parse_mode;
  bta_ag_co_init();
  (*bta_ag_cb.p_cback)(BTA_AG_ENABLE_EVT, nullptr);
}

void bta_ag_api_disable(tBTA_AG_DATA* p_data) {
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[i];
    if (p_scb->in_use) bta_ag_sm_execute(p_scb, BTA_AG_API_DEREGISTER_EVT, p_data);
  }
}

}  // namespace

UINT16 bta_ag_scb_to_idx(const tBTA_AG_SCB* p_scb) {
  return (UINT16)((p_scb - bta_ag_cb.scb) + 1);
}

tBTA_AG_SCB* bta_ag_scb_by_idx(UINT16 idx) {
  if (idx == 0 || idx > BTA_AG_NUM_IDX) {
    APPL_TRACE_DEBUG("ag scb idx %d out of range", idx);
    return nullptr;
  }
  tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[idx - 1];
  if (!p_scb->in_use) {
    APPL_TRACE_WARNING("ag scb idx %d not allocated", idx);
    return nullptr;
  }
  return p_scb;
}

UINT8 bta_ag_service_to_idx(UINT32 services) {
  return (services & BTA_HFP_SERVICE_MASK) ? BTA_AG_HFP : BTA_AG_HSP;
}

UINT16 bta_ag_idx_by_bdaddr(const BD_ADDR peer_addr) {
  if (peer_addr) {
    for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
      if (bta_ag_cb.scb[i].in_use && !bdcmp(peer_addr, bta_ag_cb.scb[i].peer_addr))
        return (UINT16)(i + 1);
    }
  }
  APPL_TRACE_WARNING("No ag scb for peer addr");
  return 0;
}

BOOLEAN bta_ag_other_scb_open(const tBTA_AG_SCB* p_curr_scb) {
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    const tBTA_AG_SCB* p = &bta_ag_cb.scb[i];
    if (p->in_use && p != p_curr_scb && p->state == BTA_AG_OPEN_ST) return TRUE;
  }
  APPL_TRACE_DEBUG("No other ag scb open");
  return FALSE;
}

void bta_ag_scb_dealloc(tBTA_AG_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_ag_scb_dealloc %d", bta_ag_scb_to_idx(p_scb));
  bta_sys_stop_timer(&p_scb->timer);
  bta_ag_at_reinit(&p_scb->at_cb);
  if (p_scb->p_disc_db) GKI_freebuf(p_scb->p_disc_db);
  memset(p_scb, 0, sizeof *p_scb);
  p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
}

void bta_ag_post_msg(tBTA_AG_SCB* p_scb, UINT16 event, UINT16 extra) {
  auto* p = (tBTA_AG_RFC*)GKI_getbuf(sizeof(tBTA_AG_RFC));
  if (!p) return;
  p->hdr.event = event;
  p->hdr.layer_specific = bta_ag_scb_to_idx(p_scb);
  p->port_handle = extra;  // port handle or SDP status, both 16-bit after the header
  bta_sys_sendmsg(p);
}

void bta_ag_timer_cback(void* p) {
  auto* p_tle = (TIMER_LIST_ENT*)p;
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[i];
    if (&p_scb->timer == p_tle) {
      auto* m = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
      if (!m) return;
      m->event = p_tle->event;
      m->layer_specific = bta_ag_scb_to_idx(p_scb);
      bta_sys_sendmsg(m);
      return;
    }
  }
}

void bta_ag_cback_event(tBTA_AG_SCB* p_scb, tBTA_AG_EVT event, tBTA_AG* p_data) {
  tBTA_AG hdr_only;
  if (p_data == nullptr) {
    memset(&hdr_only, 0, sizeof hdr_only);
    p_data = &hdr_only;
  }
  p_data->hdr.handle = bta_ag_scb_to_idx(p_scb);
  p_data->hdr.app_id = p_scb->app_id;
  if (bta_ag_cb.p_cback) (*bta_ag_cb.p_cback)(event, p_data);
}

void bta_ag_sm_execute(tBTA_AG_SCB* p_scb, UINT16 event, tBTA_AG_DATA* p_data) {
  APPL_TRACE_EVENT("AG evt (hdl 0x%04x): State %d, Event 0x%04x", bta_ag_scb_to_idx(p_scb),
                   p_scb->state, event);
  UINT8 e = (UINT8)(event & 0xFF);
  if (e >= kNumEvents) {
    APPL_TRACE_ERROR("AG evt out of range, ignoring...");
    return;
  }
  if (p_scb->state > BTA_AG_CLOSING_ST) return;
  const Row& r = bta_ag_st_tbl[p_scb->state][e];
  p_scb->state = r.next;
  if (r.a1 != IGNORE) (*bta_ag_action[r.a1])(p_scb, p_data);
  if (r.a2 != IGNORE) (*bta_ag_action[r.a2])(p_scb, p_data);
}

BOOLEAN bta_ag_hdl_event(BT_HDR* p_msg) {
  auto* p_data = (tBTA_AG_DATA*)p_msg;
  switch (p_msg->event) {
    case BTA_AG_API_ENABLE_EVT:
      bta_ag_api_enable(p_data);
      break;
    case BTA_AG_API_DISABLE_EVT:
      bta_ag_api_disable(p_data);
      break;
    case BTA_AG_API_REGISTER_EVT:
      if (tBTA_AG_SCB* p_scb = bta_ag_scb_alloc()) bta_ag_sm_execute(p_scb, p_msg->event, p_data);
      break;
    case BTA_AG_API_RESULT_EVT:
      if (p_msg->layer_specific == BTA_AG_HANDLE_ALL) {
        for (int i = 0; i < BTA_AG_NUM_IDX; i++)
          if (bta_ag_cb.scb[i].in_use) bta_ag_sm_execute(&bta_ag_cb.scb[i], p_msg->event, p_data);
        break;
      }
      [[fallthrough]];
    default:
      if (tBTA_AG_SCB* p_scb = bta_ag_scb_by_idx(p_msg->layer_specific))
        bta_ag_sm_execute(p_scb, p_msg->event, p_data);
      break;
  }
  return TRUE;
}
