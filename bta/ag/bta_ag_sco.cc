// Audio gateway SCO/eSCO link: one link shared by the two blocks, with
// listening, opening, transfer between blocks, closing and shutdown.
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"

namespace {

const char* const st_names[] = {"BTA_AG_SCO_SHUTDOWN_ST", "BTA_AG_SCO_LISTEN_ST",
                                "BTA_AG_SCO_OPENING_ST",  "BTA_AG_SCO_OPEN_CL_ST",
                                "BTA_AG_SCO_OPEN_XFER_ST", "BTA_AG_SCO_OPEN_ST",
                                "BTA_AG_SCO_CLOSING_ST",  "BTA_AG_SCO_CLOSE_OP_ST",
                                "BTA_AG_SCO_CLOSE_XFER_ST", "BTA_AG_SCO_SHUTTING_ST"};

tBTA_AG_SCO_CB& sco() {
  return bta_ag_cb.sco;
}

void create_sco(tBTA_AG_SCB* p_scb, BOOLEAN is_orig) {
  if (p_scb->sco_idx != BTM_INVALID_SCO_INDEX) {
    APPL_TRACE_WARNING("bta_ag_create_sco: Index 0x%04x Already In Use!", p_scb->sco_idx);
    return;
  }
  tBTM_ESCO_SETTINGS params;
  if (sco().param_updated) {
    params = sco().params;
  } else {
    params = bta_ag_esco_params;
    params.packet_types = (UINT16)(p_bta_ag_cfg->sco_pkt_types | 0x0300);
  }
  if (is_orig) {
    if (p_scb->conn_service == BTA_AG_HFP && p_scb->peer_version > 0x0104 &&
        !p_scb->retry_with_sco_only) {
      BTM_SetEScoMode(BTM_ESCO_MODE, &params);
      if ((params.packet_types & 0x38) || (params.packet_types & ~0x3F) == 0x3C0) {
        p_scb->retry_with_sco_only = TRUE;
        APPL_TRACE_API("Setting retry_with_sco_only to TRUE");
      }
    } else {
      if (p_scb->retry_with_sco_only) APPL_TRACE_API("retrying with SCO only");
      p_scb->retry_with_sco_only = FALSE;
      BTM_SetEScoMode(BTM_SCO_MODE, &params);
    }
    sco().p_curr_scb = p_scb;
    bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, BTA_AG_CO_AUD_STATE_SETUP);
    sco().cur_idx = p_scb->sco_idx;
  } else {
    p_scb->retry_with_sco_only = FALSE;
  }
  tBTM_STATUS status = BTM_CreateSco(p_scb->peer_addr, is_orig, params.packet_types,
                                     &p_scb->sco_idx, bta_ag_sco_conn_cback, bta_ag_sco_disc_cback);
  if (status == BTM_CMD_STARTED) {
    if (is_orig)
      sco().cur_idx = p_scb->sco_idx;
    else
      BTM_RegForEScoEvts(p_scb->sco_idx, bta_ag_esco_connreq_cback);
  }
  APPL_TRACE_API("ag create sco: orig %d, inx 0x%04x, status 0x%x, pkt types 0x%04x", is_orig,
                 p_scb->sco_idx, status, params.packet_types);
}

BOOLEAN remove_sco(tBTA_AG_SCB* p_scb, BOOLEAN only_active) {
  if (p_scb->sco_idx == BTM_INVALID_SCO_INDEX) return FALSE;
  if (only_active && p_scb->sco_idx != sco().cur_idx) return FALSE;
  tBTM_STATUS status = BTM_RemoveSco(p_scb->sco_idx);
  APPL_TRACE_DEBUG("ag remove sco: inx 0x%04x, status:0x%x", p_scb->sco_idx, status);
  if (status == BTM_CMD_STARTED) {
    sco().p_curr_scb = p_scb;
    return TRUE;
  }
  if (status == BTM_SUCCESS || status == BTM_UNKNOWN_ADDR) p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
  return FALSE;
}

void listen_if_not_current(tBTA_AG_SCB* p_scb) {
  if (p_scb != sco().p_curr_scb) create_sco(p_scb, FALSE);
}

void sco_event(tBTA_AG_SCB* p_scb, UINT8 event) {
  tBTA_AG_SCO_CB* p = &sco();
  APPL_TRACE_EVENT("BTA ag sco evt (hdl 0x%04x): State %d, Event %d", p_scb->sco_idx, p->state,
                   event);
  BOOLEAN handled = TRUE;
  switch (p->state) {
    case BTA_AG_SCO_SHUTDOWN_ST:
      if (event == BTA_AG_SCO_LISTEN_E) {
        create_sco(p_scb, FALSE);
        p->state = BTA_AG_SCO_LISTEN_ST;
      } else {
        handled = FALSE;
      }
      break;
    case BTA_AG_SCO_LISTEN_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
        case BTA_AG_SCO_CONN_CLOSE_E:
          create_sco(p_scb, FALSE);
          p->state = BTA_AG_SCO_LISTEN_ST;
          break;
        case BTA_AG_SCO_OPEN_E:
          remove_sco(p_scb, FALSE);
          create_sco(p_scb, TRUE);
          p->state = BTA_AG_SCO_OPENING_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          remove_sco(p_scb, FALSE);
          if (p_scb == p->p_curr_scb) p->p_curr_scb = nullptr;
          p->state = bta_ag_other_scb_open(p_scb) ? BTA_AG_SCO_LISTEN_ST : BTA_AG_SCO_SHUTDOWN_ST;
          break;
        default:
          handled = FALSE;
      }
      break;
    case BTA_AG_SCO_OPENING_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          listen_if_not_current(p_scb);
          break;
        case BTA_AG_SCO_XFER_E:
          p->p_xfer_scb = p_scb;
          p->state = BTA_AG_SCO_CLOSE_XFER_ST;
          break;
        case BTA_AG_SCO_CLOSE_E:
          p->state = BTA_AG_SCO_OPEN_CL_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          if (p_scb != p->p_curr_scb)
            remove_sco(p_scb, FALSE);
          else if (p_scb->sco_idx == BTM_INVALID_SCO_INDEX)
            p->state = BTA_AG_SCO_SHUTDOWN_ST;
          else
            p->state = BTA_AG_SCO_SHUTTING_ST;
          break;
        case BTA_AG_SCO_CONN_OPEN_E:
          p->state = BTA_AG_SCO_OPEN_ST;
          break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          create_sco(p_scb, FALSE);
          p->state = BTA_AG_SCO_LISTEN_ST;
          break;
        default:
          handled = FALSE;
      }
      break;
    case BTA_AG_SCO_OPEN_CL_ST:
      switch (event) {
        case BTA_AG_SCO_OPEN_E:
          p->state = BTA_AG_SCO_OPENING_ST;
          break;
        case BTA_AG_SCO_XFER_E:
          p->p_xfer_scb = p_scb;
          p->state = BTA_AG_SCO_CLOSE_XFER_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          if (p_scb == p->p_curr_scb)
            p->state = BTA_AG_SCO_SHUTTING_ST;
          else
            remove_sco(p_scb, FALSE);
          break;
        case BTA_AG_SCO_CONN_OPEN_E:
          remove_sco(p_scb, TRUE);
          p->state = BTA_AG_SCO_CLOSING_ST;
          break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          p->state = BTA_AG_SCO_LISTEN_ST;
          break;
        default:
          handled = FALSE;
      }
      break;
    case BTA_AG_SCO_OPEN_XFER_ST:
      switch (event) {
        case BTA_AG_SCO_CLOSE_E:
          remove_sco(p_scb, TRUE);
          p->state = BTA_AG_SCO_CLOSING_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          remove_sco(p_scb, FALSE);
          p->state = BTA_AG_SCO_SHUTTING_ST;
          break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          create_sco(p_scb, FALSE);
          if (p->p_xfer_scb) {
            bta_ag_sco_conn_rsp(p->p_xfer_scb, &p->conn_data);
            p->cur_idx = p->p_xfer_scb->sco_idx;
            p->p_curr_scb = p->p_xfer_scb;
          }
          p->p_xfer_scb = nullptr;
          p->state = BTA_AG_SCO_OPENING_ST;
          break;
        default:
          handled = FALSE;
      }
      break;
    case BTA_AG_SCO_OPEN_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          listen_if_not_current(p_scb);
          break;
        case BTA_AG_SCO_XFER_E:
          if (p->p_curr_scb) remove_sco(p->p_curr_scb, TRUE);
          p->p_xfer_scb = p_scb;
          p->state = BTA_AG_SCO_CLOSE_XFER_ST;
          break;
        case BTA_AG_SCO_CLOSE_E:
          if (remove_sco(p_scb, TRUE)) p->state = BTA_AG_SCO_CLOSING_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          remove_sco(p_scb, FALSE);
          if (p_scb == p->p_curr_scb) p->state = BTA_AG_SCO_SHUTTING_ST;
          break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          create_sco(p_scb, FALSE);
          p->state = BTA_AG_SCO_LISTEN_ST;
          break;
        default:
          handled = FALSE;
      }
      break;
    case BTA_AG_SCO_CLOSING_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          listen_if_not_current(p_scb);
          break;
        case BTA_AG_SCO_OPEN_E:
          p->state = BTA_AG_SCO_CLOSE_OP_ST;
          break;
        case BTA_AG_SCO_XFER_E:
          p->p_xfer_scb = p_scb;
          p->state = BTA_AG_SCO_CLOSE_XFER_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          if (p_scb == p->p_curr_scb)
            p->state = BTA_AG_SCO_SHUTTING_ST;
          else
            remove_sco(p_scb, FALSE);
          break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          create_sco(p_scb, FALSE);
          p->state = BTA_AG_SCO_LISTEN_ST;
          break;
        default:
          handled = FALSE;
      }
      break;
    case BTA_AG_SCO_CLOSE_OP_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          listen_if_not_current(p_scb);
          break;
        case BTA_AG_SCO_CLOSE_E:
          p->state = BTA_AG_SCO_CLOSING_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          p->state = BTA_AG_SCO_SHUTTING_ST;
          break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          create_sco(p_scb, TRUE);
          p->state = BTA_AG_SCO_OPENING_ST;
          break;
        default:
          handled = FALSE;
      }
      break;
    case BTA_AG_SCO_CLOSE_XFER_ST:
      switch (event) {
        case BTA_AG_SCO_CLOSE_E:
          p->p_xfer_scb = nullptr;
          p->state = BTA_AG_SCO_CLOSING_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          p->p_xfer_scb = nullptr;
          p->state = BTA_AG_SCO_SHUTTING_ST;
          break;
        case BTA_AG_SCO_CONN_OPEN_E:
          remove_sco(p_scb, TRUE);
          break;
        case BTA_AG_SCO_CONN_CLOSE_E: {
          create_sco(p_scb, FALSE);
          tBTA_AG_SCB* x = p->p_xfer_scb;
          p->p_xfer_scb = nullptr;
          if (x) {
            remove_sco(x, FALSE);
            create_sco(x, TRUE);
          }
          p->state = BTA_AG_SCO_OPENING_ST;
          break;
        }
        default:
          handled = FALSE;
      }
      break;
    case BTA_AG_SCO_SHUTTING_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E:
          listen_if_not_current(p_scb);
          break;
        case BTA_AG_SCO_CONN_OPEN_E:
          remove_sco(p_scb, TRUE);
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
        case BTA_AG_SCO_CONN_CLOSE_E:
          if (p_scb == p->p_curr_scb) {
            p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
            p->p_curr_scb = nullptr;
          }
          p->state = bta_ag_other_scb_open(p_scb) ? BTA_AG_SCO_LISTEN_ST : BTA_AG_SCO_SHUTDOWN_ST;
          break;
        default:
          handled = FALSE;
      }
      break;
    default:
      handled = FALSE;
  }
  if (!handled && p->state < sizeof st_names / sizeof st_names[0])
    APPL_TRACE_WARNING("%s: Ignoring event %d", st_names[p->state], event);
}

}  // namespace

BOOLEAN bta_ag_sco_is_open(tBTA_AG_SCB* p_scb) {
  return sco().state == BTA_AG_SCO_OPEN_ST && sco().p_curr_scb == p_scb;
}

BOOLEAN bta_ag_sco_is_opening(tBTA_AG_SCB* p_scb) {
  return sco().state == BTA_AG_SCO_OPENING_ST && sco().p_curr_scb == p_scb;
}

void bta_ag_sco_listen(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  sco_event(p_scb, BTA_AG_SCO_LISTEN_E);
}

void bta_ag_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  UINT8 e = (sco().p_curr_scb && sco().p_curr_scb != p_scb) ? BTA_AG_SCO_XFER_E : BTA_AG_SCO_OPEN_E;
  sco_event(p_scb, e);
}

void bta_ag_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  if (p_scb->sco_idx == BTM_INVALID_SCO_INDEX) return;
  APPL_TRACE_DEBUG("bta_ag_sco_close: sco_inx = %d", p_scb->sco_idx);
  sco_event(p_scb, BTA_AG_SCO_CLOSE_E);
}

void bta_ag_sco_shutdown(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  sco_event(p_scb, BTA_AG_SCO_SHUTDOWN_E);
}

void bta_ag_sco_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  sco_event(p_scb, BTA_AG_SCO_CONN_OPEN_E);
  bta_sys_sco_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, BTA_AG_CO_AUD_STATE_ON);
  bta_ag_cback_event(p_scb, BTA_AG_AUDIO_OPEN_EVT, nullptr);
  p_scb->retry_with_sco_only = FALSE;
}

void bta_ag_sco_conn_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  sco().p_curr_scb = nullptr;
  p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
  if (p_scb->retry_with_sco_only) {
    // The failed eSCO attempt is retried once as plain SCO, unseen by the application.
    create_sco(p_scb, TRUE);
  } else {
    bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id,
                          sco().p_xfer_scb ? BTA_AG_CO_AUD_STATE_OFF_XFER : BTA_AG_CO_AUD_STATE_OFF);
    sco_event(p_scb, BTA_AG_SCO_CONN_CLOSE_E);
    bta_sys_sco_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    if ((!p_scb->call_ind && !p_scb->callsetup_ind) || p_scb->post_sco == BTA_AG_POST_SCO_CALL_END)
      bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_cback_event(p_scb, BTA_AG_AUDIO_CLOSE_EVT, nullptr);
  }
  p_scb->retry_with_sco_only = FALSE;
}

void bta_ag_sco_conn_rsp(tBTA_AG_SCB* p_scb, tBTM_ESCO_CONN_REQ_EVT_DATA* p_data) {
  UINT8 st = sco().state;
  if (st != BTA_AG_SCO_LISTEN_ST && st != BTA_AG_SCO_OPEN_XFER_ST && st != BTA_AG_SCO_CLOSE_XFER_ST) {
    BTM_EScoConnRsp(p_data->sco_inx, 0x0F, nullptr);
    return;
  }
  tBTM_ESCO_SETTINGS resp;
  if (sco().param_updated) {
    resp = sco().params;
  } else {
    resp = {8000, 8000, 10, 0x0060, (UINT16)(p_data->link_type ? 0x033F : 0x03C7), 1};
  }
  bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, BTA_AG_CO_AUD_STATE_SETUP);
  BTM_EScoConnRsp(p_data->sco_inx, 0, &resp);
}

void bta_ag_sco_conn_cback(UINT16 sco_idx) {
  tBTA_AG_SCB* p_scb = sco().p_curr_scb;
  UINT16 handle = 0;
  if (p_scb && p_scb->in_use) {
    handle = bta_ag_scb_to_idx(p_scb);
  } else {
    handle = bta_ag_idx_by_bdaddr(BTM_ReadScoBdAddr(sco_idx));
    p_scb = handle ? &bta_ag_cb.scb[handle - 1] : nullptr;
    if (p_scb && !p_scb->svc_conn) handle = 0;
  }
  if (handle) {
    auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (!p) return;
    p->event = BTA_AG_SCO_OPEN_EVT;
    p->layer_specific = handle;
    bta_sys_sendmsg(p);
    return;
  }
  // A link for no block with a service-level connection is not kept.
  sco().state = BTA_AG_SCO_SHUTDOWN_ST;
  sco().p_curr_scb = nullptr;
  BTM_RemoveSco(sco_idx);
}

void bta_ag_sco_disc_cback(UINT16 sco_idx) {
  tBTA_AG_SCB* p_cur = sco().p_curr_scb;
  APPL_TRACE_DEBUG("bta_ag_sco_disc_cback(): sco_idx: 0x%x  p_cur_scb: 0x%08x  sco.state: %d",
                   sco_idx, (unsigned)(uintptr_t)p_cur, sco().state);
  for (int i = 0; i < BTA_AG_NUM_IDX; i++)
    APPL_TRACE_DEBUG("  scb[%d]: in_use %d sco_idx 0x%x", i, bta_ag_cb.scb[i].in_use,
                     bta_ag_cb.scb[i].sco_idx);
  if (p_cur && p_cur->in_use) {
    if (p_cur->sco_idx == sco_idx || p_cur->sco_idx == BTM_INVALID_SCO_INDEX) {
      auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
      if (!p) return;
      p->event = BTA_AG_SCO_CLOSE_EVT;
      p->layer_specific = bta_ag_scb_to_idx(p_cur);
      bta_sys_sendmsg(p);
    }
    return;
  }
  APPL_TRACE_DEBUG("no scb for ag_sco_disc_cback");
  if (p_cur) p_cur->sco_idx = BTM_INVALID_SCO_INDEX;
  sco().p_curr_scb = nullptr;
  sco().state = BTA_AG_SCO_SHUTDOWN_ST;
}

void bta_ag_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA* p_data) {
  if (event == BTM_ESCO_LINK_CHG_EVT) {
    APPL_TRACE_EVENT("eSCO change event (inx %d): rtrans %d, rxlen %d, txlen %d, txint %d",
                     p_data->chg_evt.sco_inx, p_data->chg_evt.retrans_window,
                     p_data->chg_evt.rx_pkt_len, p_data->chg_evt.tx_pkt_len,
                     p_data->chg_evt.tx_interval);
    return;
  }
  if (event != BTM_ESCO_CONN_REQ_EVT) return;
  tBTM_ESCO_CONN_REQ_EVT_DATA* req = &p_data->conn_evt;
  UINT16 handle = bta_ag_idx_by_bdaddr(BTM_ReadScoBdAddr(req->sco_inx));
  tBTA_AG_SCB* p_scb = handle ? &bta_ag_cb.scb[handle - 1] : nullptr;
  if (!p_scb || !p_scb->svc_conn) {
    APPL_TRACE_WARNING("no scb for bta_ag_esco_connreq_cback or no resources");
    BTM_EScoConnRsp(req->sco_inx, 0x0D, nullptr);
    return;
  }
  p_scb->sco_idx = req->sco_inx;
  if (sco().p_curr_scb) {
    APPL_TRACE_DEBUG("bta_ag_esco_connreq_cback: Begin XFER");
    sco().p_xfer_scb = p_scb;
    sco().conn_data = *req;
    sco().state = BTA_AG_SCO_OPEN_XFER_ST;
    if (!remove_sco(sco().p_curr_scb, TRUE)) {
      APPL_TRACE_ERROR(
          "bta_ag_esco_connreq_cback: Nothing to remove so accept Conn Request (sco_inx 0x%04x)",
          req->sco_inx);
      sco().state = BTA_AG_SCO_LISTEN_ST;
      sco().p_xfer_scb = nullptr;
      bta_ag_sco_conn_rsp(p_scb, req);
    }
    return;
  }
  APPL_TRACE_EVENT("bta_ag_esco_connreq_cback: Accept Conn Request (sco_inx 0x%04x)",
                   req->sco_inx);
  bta_ag_sco_conn_rsp(p_scb, req);
  sco().state = BTA_AG_SCO_OPENING_ST;
  sco().cur_idx = req->sco_inx;
  sco().p_curr_scb = p_scb;
}
