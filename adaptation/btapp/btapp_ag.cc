// Audio gateway application: joins the gateway module to the framework's
// AG and SCO subsystems. AT text passes through unparsed both ways; the
// daemon answers only AT+BVRA itself.
#include "btapp_ag.h"

#include <string.h>

#include "bt_trace.h"
#include "bta_dm_api.h"
#include "btapp_api.h"
#include "btapp_dm.h"
#include "kst_cfg.h"
#include "kst_if_api.h"
#include "bta_sys_api.h"
#include "l2c_api.h"
#include "utl_api.h"

#define KSTIF_LISTEN_REQ 0x100B
#define KSTIF_CONNECT_IND_ACK 0x1012
#define KSTIF_NOTIFY_SLC_ESTABLISHED 0x1014

int btapp_ag_btlif_chdl = -1;
int btapp_ag_sco_chdl = -1;
tBTAPP_AG_CONN_INFO btapp_ag_conn_info_tbl[1];
tBTAPP_AG_LISTENER_INFO btapp_ag_listener_info_tbl[BTAPP_AG_NUM_LISTENERS];
tBTAPP_AG_DUALHF_CB btapp_ag_dualhf_cb;
tBTUI_AG_CB btui_ag_cb;
std::recursive_mutex btapp_ag_lock;

namespace {

typedef std::lock_guard<std::recursive_mutex> Guard;

UINT8 pending_req[8];
bool pending_req_held;
bool started;  // enable ran and disable has not

const char* evt_name(UINT8 e) {
  switch (e) {
    case BTA_AG_ENABLE_EVT:
      return "Enable Evt";
    case BTA_AG_REGISTER_EVT:
      return "Register Evt";
    case BTA_AG_OPEN_EVT:
      return "Open Evt";
    case BTA_AG_CLOSE_EVT:
      return "Close Evt";
    case BTA_AG_CONN_EVT:
      return "Connect Evt";
    case BTA_AG_AUDIO_OPEN_EVT:
      return "Audio Opened";
    case BTA_AG_AUDIO_CLOSE_EVT:
      return "Audio Closed";
    default:
      return "Other";
  }
}

void reverse_bdaddr(BD_ADDR out, const UINT8* in) {
  for (int i = 0; i < BD_ADDR_LEN; i++) out[i] = in[BD_ADDR_LEN - 1 - i];
}

tBTAPP_AG_CONN_INFO* conn() {
  return &btapp_ag_conn_info_tbl[0];
}

tBTAPP_AG_CONN_INFO* conn_by_handle(UINT16 handle) {
  return conn()->handle == handle ? conn() : nullptr;
}

tBTAPP_AG_CONN_INFO* bound_conn() {
  return conn()->rf_chan != -1 ? conn() : nullptr;
}

tBTAPP_AG_CONN_INFO* conn_by_addr(const BD_ADDR bd) {
  tBTAPP_AG_CONN_INFO* c = bound_conn();
  return c && !bdcmp(c->bd_addr, bd) ? c : nullptr;
}

void free_pending(tBTAPP_AG_CONN_INFO* c) {
  while (void* p = GKI_dequeue(&c->pending)) GKI_freebuf(p);
  btapp_fw_hold_free(&c->hold);
  c->hold_full = 0;
  c->head_sent = 0;
  c->port_off = 0;  // its connection is gone, or a new one starts
}

// handle 0xFFFF: a framework request, which needs a free record.
void bind_skt_to_handle(INT32 rf_chan, const BD_ADDR bd, UINT16 handle) {
  APPL_TRACE_EVENT("btapp_ag_bind_skt_to_handle rfcomm_chan %d\n", rf_chan);
  tBTAPP_AG_CONN_INFO* c = conn();
  if (handle == 0xFFFF) {
    if (c->rf_chan != -1) return;
  } else if (c->handle != handle) {
    return;
  }
  c->rf_chan = rf_chan;
  bdcpy(c->bd_addr, bd);
  c->outgoing = 0;
  c->audio_up = 0;
  free_pending(c);
  GKI_init_q(&c->pending);
  c->dhdl = BTAPP_AG_NO_DHDL;
  btapp_ag_dualhf_cb.num_bound++;
  btapp_ag_dualhf_cb.last_bound = (INT16)c->handle;
}

void unbind_skt_to_handle(UINT16 handle) {
  tBTAPP_AG_CONN_INFO* c = conn();
  if (c->handle != handle) return;
  APPL_TRACE_DEBUG("btapp_ag: unbinding rf_chan 0x%x from ag_handle %i", c->rf_chan, handle);
  c->rf_chan = -1;
  if (btapp_ag_dualhf_cb.last_bound == (INT16)handle) btapp_ag_dualhf_cb.last_bound = -1;
  if (btapp_ag_dualhf_cb.call_handle == (INT16)handle) btapp_ag_dualhf_cb.call_handle = -1;
  if (btapp_ag_dualhf_cb.num_bound) btapp_ag_dualhf_cb.num_bound--;
  free_pending(c);
}

void exit_sniff_and_close(UINT16 handle) {
  APPL_TRACE_EVENT("exit sniff and close for ag hdl %d", handle);
  tBTAPP_AG_CONN_INFO* c = conn_by_handle(handle);
  if (!c) {
    APPL_TRACE_ERROR("conn info not found for ag hdl %d", handle);
    return;
  }
  GKI_disable();
  bta_dm_pm_active(c->bd_addr);
  L2CA_SetIdleTimeoutByBdAddr(c->bd_addr, 0);
  GKI_enable();
  BTA_AgClose(handle);
}

// Sends the queued pass-through text in order, without waiting. A channel
// that takes only part keeps the rest first in the queue and stops the
// headset's port (its credits hold the headset) until the channel's
// writable notice sends on.
void send_tx_queue(tBTAPP_AG_CONN_INFO* c) {
  if (tBTAPP_FW_HOLD* h = &c->hold; h->p) {
    APPL_TRACE_DEBUG("ag_send_tx_write_data(): Dequeuing and sending %d bytes", h->len - h->off);
    int n = KST_IF_SendData(c->dhdl, h->p + h->off, (int)(h->len - h->off));
    if (n >= 0 && h->off + (UINT32)n < h->len) {
      h->off += (UINT32)n;
      if (!c->port_off) bta_ag_ci_tx_flow(c->handle, FALSE);
      c->port_off = 1;
      return;
    }
    btapp_fw_hold_free(h);
    c->hold_full = 0;
  }
  while (auto* m = (BT_HDR*)GKI_getfirst(&c->pending)) {
    const UINT8* q = (const UINT8*)(m + 1);
    UINT16 len = (UINT16)(q[3] | q[4] << 8);
    APPL_TRACE_DEBUG("ag_send_tx_write_data(): Dequeuing and sending %d bytes", len - c->head_sent);
    int n = KST_IF_SendData(c->dhdl, q + 5 + c->head_sent, len - c->head_sent);
    if (n >= 0 && c->head_sent + n < len) {
      c->head_sent = (UINT16)(c->head_sent + n);
      if (!c->port_off) bta_ag_ci_tx_flow(c->handle, FALSE);
      c->port_off = 1;
      return;
    }
    GKI_freebuf(GKI_dequeue(&c->pending));
    c->head_sent = 0;
  }
  if (c->port_off) bta_ag_ci_tx_flow(c->handle, TRUE);
  c->port_off = 0;
}

void handle_connect_req(const UINT8* p, UINT16 len) {
  if (len < 8) return;
  INT32 rf_chan = (INT32)(p[6] | p[7] << 8);
  APPL_TRACE_DEBUG("\tReceived AG config :: rf_chan %d", rf_chan);
  APPL_TRACE_DEBUG("\t   bd [%02x:%02x:%02x:%02x:%02x:%02x]", p[0], p[1], p[2], p[3], p[4], p[5]);
  BD_ADDR bd;
  reverse_bdaddr(bd, p);
  tBTAPP_AG_CONN_INFO* c = conn();
  if (c->rf_chan == -1) {
    bind_skt_to_handle(rf_chan, bd, 0xFFFF);
    c->outgoing = 1;
    APPL_TRACE_DEBUG("btapp_ag: binding skt_fd 0x%x to ag_handle %i", btapp_ag_btlif_chdl,
                     c->handle);
    BTA_AgOpen(c->handle, bd, 0, BTAPP_AG_SERVICES);
  } else if (!pending_req_held) {
    memcpy(pending_req, p, sizeof pending_req);
    pending_req_held = true;
  } else {
    APPL_TRACE_ERROR("btapp_ag: no available ag_handle to bind skt_fd 0x%x", btapp_ag_btlif_chdl);
    KSTIF_AG_ConnectRsp(btapp_ag_btlif_chdl, 3, 0);
  }
}

void outgoing_failed(UINT16 handle) {
  APPL_TRACE_DEBUG("Unable to open connection to headset (ag_handle=%i)", handle);
  if (handle == conn()->handle && btapp_ag_dualhf_cb.num_bound < 2)
    KSTIF_AG_ConnectRsp(btapp_ag_btlif_chdl, 3, 0);
  unbind_skt_to_handle(handle);
}

BOOLEAN service_matches_chan(UINT8 service_id, INT32 rf_chan) {
  if (service_id == BTA_HFP_SERVICE_ID) return rf_chan == 30 || rf_chan == 31;
  if (service_id == BTA_HSP_SERVICE_ID) return rf_chan == 8 || rf_chan == 9;
  return TRUE;
}

void on_open_evt(const tBTAPP_AG_MAIL_OPEN* o) {
  APPL_TRACE_DEBUG("%s: status=%i", "btapp_ag_on_open_evt", o->status);
  if (o->status != BTA_AG_SUCCESS) {
    outgoing_failed(o->handle);
    return;
  }
  tBTAPP_AG_CONN_INFO* c = conn_by_handle(o->handle);
  if (c && c->rf_chan != -1 && c->outgoing) {
    if (bdcmp(c->bd_addr, o->bd_addr) || !service_matches_chan(o->service_id, c->rf_chan)) {
      APPL_TRACE_DEBUG("Cancelling outgoing connection on handle %i", o->handle);
      outgoing_failed(o->handle);
    } else {
      c->service_id = o->service_id;
      APPL_TRACE_DEBUG("Calling KST_IF_SetupListener. rf_chan=%i", c->rf_chan);
      KST_IF_SetupListener(btapp_ag_btlif_chdl, KSTIF_SUBSYSTEM_AG, (UINT16)c->rf_chan);
      APPL_TRACE_DEBUG("Notifying kst-f that ag connection is up. ag_handle=%i, chdl=0x%x",
                       o->handle, btapp_ag_btlif_chdl);
      KSTIF_AG_ConnectRsp(btapp_ag_btlif_chdl, 0, 0);
      return;
    }
  }
  APPL_TRACE_DEBUG("Incoming connection for ag_handle %i", o->handle);
  int li = o->service_id == BTA_HFP_SERVICE_ID ? BTAPP_AG_LISTENER_HFP : BTAPP_AG_LISTENER_HSP;
  tBTAPP_AG_LISTENER_INFO* l = &btapp_ag_listener_info_tbl[li];
  if (l->rf_chan == -1 || l->busy) {
    APPL_TRACE_ERROR(
        "Error: unable to find available listener for incoming hs connection. Closing "
        "connection...");
    exit_sniff_and_close(o->handle);
    return;
  }
  APPL_TRACE_DEBUG(li == BTAPP_AG_LISTENER_HFP ? "Using HFP listener handle for incoming hs "
                                                 "connection (chdl=0x%x, rfchan=%i, ag_handle=%i)"
                                               : "Using HSP listener handle for incoming hs "
                                                 "connection (chdl=0x%x, rfchan=%i, ag_handle=%i)",
                   l->ctrl_hdl, l->rf_chan, o->handle);
  l->busy = 1;
  l->ag_handle = o->handle;
  bdcpy(l->bd_addr, o->bd_addr);
  bind_skt_to_handle(l->rf_chan, o->bd_addr, o->handle);
  conn()->outgoing = 0;
  conn()->service_id = o->service_id;
  APPL_TRACE_DEBUG("Calling KSTIF_AG_ConnectInd. rf_chan=%i", l->rf_chan);
  APPL_TRACE_DEBUG("    BD_ADDR=%02x:%02x:%02x:%02x:%02x:%02x", o->bd_addr[0], o->bd_addr[1],
                   o->bd_addr[2], o->bd_addr[3], o->bd_addr[4], o->bd_addr[5]);
  KSTIF_AG_ConnectInd(l->ctrl_hdl, o->bd_addr, (UINT16)l->rf_chan);
}

void on_close_evt(UINT16 handle) {
  tBTAPP_AG_CONN_INFO* c = conn_by_handle(handle);
  if (!c) {
    APPL_TRACE_ERROR("%s: error: unable to find chdl for ag_handle %i.", "btapp_ag_on_close_evt",
                     handle);
    return;
  }
  APPL_TRACE_DEBUG("%s: ag_handle %i closed. Clean up chnd=0x%x dhnd=0x%x", "btapp_ag_on_close_evt",
                   handle, btapp_ag_btlif_chdl, c->dhdl);
  BOOLEAN was_bound = c->rf_chan != -1;
  if (was_bound && !c->outgoing) {
    BOOLEAN found = FALSE;
    for (auto& l : btapp_ag_listener_info_tbl)
      if (l.busy && l.ag_handle == handle) {
        l.busy = 0;
        found = TRUE;
      }
    if (!found)
      APPL_TRACE_ERROR("%s: error: could not find listener_info for ag_handle %i",
                       "btapp_ag_on_close_evt", handle);
  }
  INT32 dhdl = c->dhdl;
  unbind_skt_to_handle(handle);
  // Both notices carry the channel number as it reads after unbinding.
  UINT16 value = (UINT16)c->rf_chan;
  if (was_bound) {
    if (c->disc_req) {
      KSTIF_AG_DisconnectRsp(btapp_ag_btlif_chdl, value);
      c->disc_req = 0;
    } else {
      KSTIF_AG_DisconnectInd(btapp_ag_btlif_chdl, value);
      if (dhdl != BTAPP_AG_NO_DHDL) KST_IF_DisconnectDatapath(dhdl);
    }
  }
  c->dhdl = BTAPP_AG_NO_DHDL;
  c->audio_up = 0;
  if (pending_req_held) {
    pending_req_held = false;
    handle_connect_req(pending_req, sizeof pending_req);
  }
}

void on_sco_open_evt(UINT16 handle) {
  tBTAPP_AG_CONN_INFO* c = conn_by_handle(handle);
  if (!c || c->rf_chan == -1) {
    APPL_TRACE_DEBUG("%s: No conn_info found for ag_handle %i", "btapp_ag_on_sco_open_evt", handle);
    return;
  }
  c->audio_up = 1;
  bdcpy(btapp_ag_dualhf_cb.audio_bd_addr, c->bd_addr);
  APPL_TRACE_DEBUG("%s: Notifying kst-f that sco connection is up. ag_handle=%i, sco shdl=0x%x",
                   "btapp_ag_on_sco_open_evt", handle, btapp_ag_sco_chdl);
  KST_IF_SendMsgNoParams(btapp_ag_sco_chdl, KSTIF_SUBSYSTEM_SCO, KSTIF_CONNECT_RSP);
}

void on_sco_close_evt(UINT16 handle) {
  tBTAPP_AG_CONN_INFO* c = conn_by_handle(handle);
  if (!c) {
    APPL_TRACE_ERROR("%s: error: unable to find conn info for ag_handle %i.",
                     "btapp_ag_on_sco_close_evt", handle);
    return;
  }
  c->audio_up = 0;
  APPL_TRACE_DEBUG("%s: ag_handle %i closed. Clean up sco chnd=0x%x", "btapp_ag_on_sco_close_evt",
                   handle, btapp_ag_sco_chdl);
  KST_IF_SendMsgNoParams(btapp_ag_sco_chdl, KSTIF_SUBSYSTEM_SCO, KSTIF_DISCONNECT_IND);
}

void disable_vr(UINT8 app_id) {
  tBTUI_AG_APP* a = &btui_ag_cb.app[app_id];
  if (!a->vr_active) return;
  APPL_TRACE_DEBUG("btapp_ag_disable_vr: Sending BVRA:0 for handle %d", a->handle);
  a->vr_active = 0;
  tBTA_AG_RES_DATA d = {};
  d.state = 0;
  BTA_AgResult(a->handle, BTA_AG_BVRA_RES, &d);
}

// Text while the framework has no data channel (not taken yet, or it
// closed it): kept on the heap, not in the mail, so that a framework that
// never comes cannot drain the pools; the headset's port stops at the mark
// and its credits hold it.
UINT8 hold_text(tBTAPP_AG_CONN_INFO* c, const UINT8* text, UINT16 len) {
  const UINT32 held = c->hold.len - c->hold.off;
  if (held + len > BTAPP_AG_HOLD_MAX) {
    if (!c->hold_full)
      APPL_TRACE_WARNING("btapp_ag: %d bytes held for ag_handle %d, headset text dropped", held,
                         c->handle);
    c->hold_full = 1;
    return 1;
  }
  if (!btapp_fw_hold_add(&c->hold, text, len)) {
    APPL_TRACE_ERROR("btapp_ag: no memory for %d bytes of headset text", len);
    return 1;
  }
  APPL_TRACE_DEBUG("Data channel not up yet. Enqueuing... handle is %d", c->handle);
  if (held + len >= BTAPP_AG_HOLD_FLOW_OFF && !c->port_off) {
    APPL_TRACE_WARNING(
        "btapp_ag: no data channel for ag_handle %d: %d bytes held, headset's port stopped",
        c->handle, held + len);
    bta_ag_ci_tx_flow(c->handle, FALSE);
    c->port_off = 1;
  }
  return 1;
}

// Pass-through text from the headset; 0 when the mail was queued.
UINT8 on_tx_data(UINT16 handle, BT_HDR* m) {
  UINT8* q = (UINT8*)(m + 1);
  UINT16 len = (UINT16)(q[3] | q[4] << 8);
  if (len + 5 > m->len + 1) len = m->len > 5 ? (UINT16)(m->len - 5) : 0;
  const char* text = (const char*)(q + 5);
  APPL_TRACE_DEBUG("btapp_ag_on_tx_data( ag handle:%d, tx_write.len: %d )", handle, len);
  if (len >= 7 && !memcmp(text, "AT+BVRA", 7)) {
    APPL_TRACE_DEBUG("AT+BVRA not supported.");
    bta_ag_ci_rx_write(handle, "\r\nERROR\r\n", 9);
    return 1;
  }
  tBTAPP_AG_CONN_INFO* c = conn_by_handle(handle);
  if (!c || c->rf_chan == -1) {
    APPL_TRACE_ERROR("Unable to find conn info for ag_handle %d", handle);
    return 1;
  }
  if (c->dhdl == BTAPP_AG_NO_DHDL) return hold_text(c, (const UINT8*)text, len);
  // Queued in order; what the data channel takes leaves the queue.
  q[3] = (UINT8)len;
  q[4] = (UINT8)(len >> 8);
  GKI_enqueue(&c->pending, m);
  APPL_TRACE_DEBUG("%s calling KST_IF_SendData dhandle=0x%x", "btapp_ag_on_tx_data", c->dhdl);
  send_tx_queue(c);
  return 0;
}

void mail(UINT16 ls, const void* p, UINT16 len) {
  auto* m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + len));
  if (!m) return;
  m->event = BTAPP_AG_MAIL_EVT;
  m->len = len;
  m->offset = 0;
  m->layer_specific = ls;
  memcpy(m + 1, p, len);
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

}  // namespace

void btapp_ag_set_device_default_headset(tBTUI_DEVICE_RECORD* p_dev) {
  if (!p_dev) return;
  GKI_disable();
  for (auto& r : btui_device_db.device) r.default_headset = FALSE;
  p_dev->default_headset = TRUE;
  btui_store_device(p_dev);
  GKI_enable();
}

void btapp_ag_enable(void) {
  btapp_mark_enabled(BTA_ID_AG, true, "btapp_ag_enable");
  Guard g(btapp_ag_lock);
  started = true;
  KST_IF_RegisterSubSystem(&btapp_ag_btlif_chdl, KSTIF_SUBSYSTEM_AG, btapp_ag_on_rx_data,
                           btapp_ag_on_rx_ctrl);
  APPL_TRACE_DEBUG("%s: KST_IF_RegisterSubSystem called for SUB_AG. Returned handle=0x%x",
                   "btapp_ag_enable", btapp_ag_btlif_chdl);
  for (auto& l : btapp_ag_listener_info_tbl) {
    memset(&l, 0, sizeof l);
    l.rf_chan = -1;
  }
  memset(&btapp_ag_dualhf_cb, 0, sizeof btapp_ag_dualhf_cb);
  btapp_ag_dualhf_cb.last_bound = -1;
  btapp_ag_dualhf_cb.call_handle = -1;
  free_pending(conn());
  memset(conn(), 0, sizeof *conn());
  conn()->rf_chan = -1;
  conn()->dhdl = BTAPP_AG_NO_DHDL;
  pending_req_held = false;
  KST_IF_RegisterSubSystem(&btapp_ag_sco_chdl, KSTIF_SUBSYSTEM_SCO, btapp_ag_on_rx_sco_data,
                           btapp_ag_on_rx_sco_ctrl);
  APPL_TRACE_DEBUG("%s: KST_IF_RegisterSubSystem called for SUB_SCO. Returned handle=0x%x",
                   "btapp_ag_enable", btapp_ag_sco_chdl);
  BTA_AgEnable(BTA_AG_PASS_THROUGH, btui_ag_cback);
  UINT32 features = BTAPP_AG_FEATURES;
  if (qre_appl_cfg.support_3way) features |= BTA_AG_FEAT_3WAY;
  APPL_TRACE_DEBUG("%s: features=0x%x", "btapp_ag_enable", features);
  const char* names[2] = {"Headset Gateway", "Handsfree Gateway"};
  BTA_AgRegister(BTAPP_AG_SERVICES, BTAPP_AG_SEC_MASK, features, names, 0);
}

void btapp_ag_disable(void) {
  btapp_mark_enabled(BTA_ID_AG, false, "btapp_ag_disable");
  Guard g(btapp_ag_lock);
  // Nothing to take down in a module that was never enabled.
  if (!started) return;
  started = false;
  BTA_AgDeregister(btui_ag_cb.app[0].handle);
  BTA_AgDisable();
  btui_ag_cb.enabled = 0;
}

void btui_ag_cback(tBTA_AG_EVT event, tBTA_AG* p_data) {
  APPL_TRACE_DEBUG("btui_ag_cback( Event %d (%s) )", event, evt_name(event));
  Guard g(btapp_ag_lock);
  switch (event) {
    case BTA_AG_ENABLE_EVT:
      btui_ag_cb.enabled = 1;
      break;
    case BTA_AG_REGISTER_EVT: {
      UINT8 id = p_data->hdr.app_id < 1 ? p_data->hdr.app_id : 0;
      btui_ag_cb.app[id].handle = p_data->hdr.handle;
      tBTAPP_AG_CONN_INFO* c = conn();
      c->handle = p_data->hdr.handle;
      c->rf_chan = -1;
      c->index = id;
      c->outgoing = c->disc_req = c->audio_up = 0;
      APPL_TRACE_DEBUG("btui_ag_cback( BTA_AG_REGISTER_EVT:: handle:%d app_id:%d )",
                       p_data->hdr.handle, p_data->hdr.app_id);
      break;
    }
    case BTA_AG_OPEN_EVT: {
      tBTAPP_AG_MAIL_OPEN o = {};
      o.handle = p_data->open.hdr.handle;
      o.app_id = p_data->open.hdr.app_id;
      bdcpy(o.bd_addr, p_data->open.bd_addr);
      o.service_id = p_data->open.service_id;
      o.status = p_data->open.status;
      mail(BTA_AG_OPEN_EVT, &o, sizeof o);
      break;
    }
    case BTA_AG_AUDIO_OPEN_EVT:
    case BTA_AG_AUDIO_CLOSE_EVT:
      btui_ag_cb.app[0].is_audio_open = event == BTA_AG_AUDIO_OPEN_EVT;
      [[fallthrough]];
    case BTA_AG_CLOSE_EVT: {
      tBTA_AG_HDR h = p_data->hdr;
      mail(event, &h, sizeof h);
      break;
    }
    case BTA_AG_CONN_EVT:
      btui_ag_cb.peer_features = p_data->conn.peer_feat;
      APPL_TRACE_DEBUG("btui_ag_cback( BTA_AG_CONN_EVT::handle:%d app_id:%d features:0x%x )",
                       p_data->hdr.handle, p_data->hdr.app_id, p_data->conn.peer_feat);
      break;
    default:
      APPL_TRACE_DEBUG("btui_ag_cback( unhandled event %d )", event);
      break;
  }
}

UINT8 BTAPP_AgHandleEvents(BT_HDR* p_msg) {
  Guard g(btapp_ag_lock);
  const UINT8* q = (const UINT8*)(p_msg + 1);
  UINT16 handle = (UINT16)(q[0] | q[1] << 8);
  UINT8 ev = (UINT8)p_msg->layer_specific;
  APPL_TRACE_EVENT("BTAPP_AgHandleEvents( Event %d (%s), handle: %d, app_id: %d )", ev,
                   evt_name(ev), handle, q[2]);
  switch (p_msg->layer_specific) {
    case BTA_AG_OPEN_EVT: {
      tBTAPP_AG_MAIL_OPEN o;
      memcpy(&o, q, sizeof o);
      APPL_TRACE_DEBUG("BTAPP_AgHandleEvents( handle:%d app_id:%d service_id:%d status:%d )",
                       o.handle, o.app_id, o.service_id, o.status);
      if (o.status == BTA_AG_SUCCESS) {
        tBTUI_AG_APP* a = &btui_ag_cb.app[0];
        a->is_open = 1;
        a->vr_active = 0;
        a->service = o.service_id;
        a->p_dev = btapp_dm_db_get_device_info(o.bd_addr);
      } else {
        APPL_TRACE_WARNING(
            "BTAPP_AgHandleEvents(BTA_AG_OPEN_EVT::FAILED (page timeout or protocol), status %d)",
            o.status);
      }
      btui_ag_cb.last_open_handle = o.handle;
      on_open_evt(&o);
      break;
    }
    case BTA_AG_CLOSE_EVT:
      APPL_TRACE_DEBUG("BTAPP_AgHandleEvents( BTA_AG_CLOSE_EVT::handle:%d app_id:%d )", handle,
                       q[2]);
      btui_ag_cb.app[0].is_open = 0;
      on_close_evt(handle);
      break;
    case BTA_AG_AUDIO_OPEN_EVT:
      on_sco_open_evt(handle);
      break;
    case BTA_AG_AUDIO_CLOSE_EVT:
      disable_vr(0);
      APPL_TRACE_DEBUG("BTAPP_AgHandleEvents( BTA_AG_AUDIO_CLOSE_EVT:: handle:%d app_id:%d )",
                       handle, q[2]);
      on_sco_close_evt(handle);
      break;
    case BTAPP_AG_MAIL_DATA:
      return on_tx_data(handle, p_msg);
    default:
      APPL_TRACE_WARNING("BTAPP_AgHandleEvents( unhandled event %d )", p_msg->layer_specific);
      break;
  }
  return 1;
}

BOOLEAN btapp_ag_service_connected(const BD_ADDR bd_addr, UINT8 service_id) {
  Guard g(btapp_ag_lock);
  tBTAPP_AG_CONN_INFO* c = conn_by_addr(bd_addr);
  return c && c->service_id == service_id;
}

void btapp_ag_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len) {
  APPL_TRACE_DEBUG("btapp_ag_on_rx_ctrl( hdl=%i msg id=%i )", handle, msg_id);
  Guard g(btapp_ag_lock);
  switch (msg_id) {
    case KSTIF_CONNECT_REQ:
      handle_connect_req(p, len);
      break;
    case KSTIF_DISCONNECT_REQ: {
      APPL_TRACE_DEBUG("Received KSTIF_DISCONNECT_REQ :: chdl=0x%x", handle);
      tBTAPP_AG_CONN_INFO* c;
      if (btapp_ag_dualhf_cb.num_bound < 2) {
        c = bound_conn();
        if (!c) {
          APPL_TRACE_ERROR("\tCould not find conn_info for chdl=0x%x", handle);
          return;
        }
      } else {
        if (len < 8) return;
        BD_ADDR bd;
        reverse_bdaddr(bd, p + 2);
        c = conn_by_addr(bd);
        if (!c) return;
      }
      c->disc_req = 1;
      exit_sniff_and_close(c->handle);
      break;
    }
    case KSTIF_LISTEN_REQ: {
      if (len < 8) return;
      INT32 rf_chan = (INT32)(p[6] | p[7] << 8);
      APPL_TRACE_DEBUG("\tReceived listen req :: chdl=%x rf_chan %d", handle, rf_chan);
      int i = 0;
      for (; i < BTAPP_AG_NUM_LISTENERS; i++)
        if (btapp_ag_listener_info_tbl[i].rf_chan == -1) break;
      if (i == BTAPP_AG_NUM_LISTENERS) {
        APPL_TRACE_ERROR("Error: unable to store listener handle 0x%x rfcomm_chan %i", handle,
                         rf_chan);
      } else {
        tBTAPP_AG_LISTENER_INFO* l = &btapp_ag_listener_info_tbl[i];
        l->ctrl_hdl = handle;
        l->rf_chan = rf_chan;
        l->busy = 0;
        APPL_TRACE_DEBUG("Stored listener handle 0x%x rfcomm_chan %i (listener idx=%i)", handle,
                         rf_chan, i);
      }
      BTA_DmSetVisibility(0, 1);
      break;
    }
    case KSTIF_DATA_CHAN_IND: {
      if (len < sizeof(tKSTIF_DATA_CHAN_PARAMS)) return;
      tKSTIF_DATA_CHAN_PARAMS d;
      memcpy(&d, p, sizeof d);
      tBTAPP_AG_CONN_INFO* c = bound_conn();
      if (!c) {
        APPL_TRACE_ERROR("Unable to find conn info for kst-if chdl %x", handle);
        return;
      }
      c->dhdl = d.handle;
      send_tx_queue(c);
      break;
    }
    case KSTIF_DATA_CHAN_WRITABLE: {
      tBTAPP_AG_CONN_INFO* c = bound_conn();
      if (c && c->dhdl != BTAPP_AG_NO_DHDL) send_tx_queue(c);
      break;
    }
    case KSTIF_DATA_CH_DISC_IND: {
      if (len < sizeof(tKSTIF_DATA_CHAN_PARAMS)) return;
      tKSTIF_DATA_CHAN_PARAMS d;
      memcpy(&d, p, sizeof d);
      tBTAPP_AG_CONN_INFO* c = conn();
      if (c->dhdl == BTAPP_AG_NO_DHDL || c->dhdl != d.handle) break;
      // The framework closed its end and the server the descriptor, whose
      // number may soon be another channel's: what waited for it goes and
      // the headset is no longer held.
      const bool held = c->port_off;
      free_pending(c);
      if (held) bta_ag_ci_tx_flow(c->handle, TRUE);
      c->dhdl = BTAPP_AG_NO_DHDL;
      break;
    }
    case KSTIF_CONNECT_IND_ACK: {
      if (len < 8) return;
      BD_ADDR bd;
      memcpy(bd, p, BD_ADDR_LEN);
      UINT16 sub_port = (UINT16)(p[6] | p[7] << 8);
      tBTAPP_AG_CONN_INFO* c = conn_by_addr(bd);
      if (!c) {
        APPL_TRACE_DEBUG("KSTIF_CONNECT_IND_ACK : Couldn't find conn info");
        return;
      }
      int dh = -1;
      KST_IF_ConnectDatapath(btapp_ag_btlif_chdl, &dh, KSTIF_SUBSYSTEM_AG, sub_port);
      APPL_TRACE_DEBUG("KST_IF_ConnectDatapath returned with dhdl=0x%x", dh);
      if (dh >= 0) {
        c->dhdl = dh;
        send_tx_queue(c);
      }
      break;
    }
    case KSTIF_NOTIFY_SLC_ESTABLISHED: {
      if (len < 6) return;
      BD_ADDR bd;
      reverse_bdaddr(bd, p);
      tBTAPP_AG_CONN_INFO* c = conn_by_addr(bd);
      if (!c) {
        APPL_TRACE_DEBUG("KSTIF_NOTIFY_SLC_ESTABLISHED : Couldn't find conn info");
        return;
      }
      bta_ag_ci_slc_ready(c->handle);
      APPL_TRACE_DEBUG("%s: Successfully Notified!", "btapp_ag_on_rx_ctrl");
      break;
    }
    default:
      break;
  }
}

void btapp_ag_on_rx_data(int handle, const UINT8* p, int len) {
  UINT16 ag = 0xFFFF;
  {
    Guard g(btapp_ag_lock);
    tBTAPP_AG_CONN_INFO* c = conn();
    if (c->rf_chan != -1 && c->dhdl == handle) ag = c->handle;
  }
  if (len > 0) bta_ag_ci_rx_write(ag, (const char*)p, (UINT16)(len > 0xFFFF ? 0xFFFF : len));
}

void btapp_ag_on_rx_sco_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len) {
  APPL_TRACE_DEBUG("%s: chdl=%i msg id=%i", "btapp_ag_on_rx_sco_ctrl", handle, msg_id);
  Guard g(btapp_ag_lock);
  switch (msg_id) {
    case KSTIF_CONNECT_REQ: {
      if (len >= 8) {
        APPL_TRACE_DEBUG("%s: Received AG config :: rf_chan %d", "btapp_ag_on_rx_sco_ctrl",
                         p[6] | p[7] << 8);
        APPL_TRACE_DEBUG("SCO Open request:bd [%02x:%02x:%02x:%02x:%02x:%02x]", p[0], p[1], p[2],
                         p[3], p[4], p[5]);
      }
      tBTAPP_AG_CONN_INFO* c = bound_conn();
      if (!c) {
        APPL_TRACE_ERROR("%s: unable to find active connection for this bdaddr",
                         "btapp_ag_on_rx_sco_ctrl");
        return;
      }
      if (c->audio_up) {
        APPL_TRACE_DEBUG("%s: Sco is already up. Notifying kst-f. ag_handle=%i, sco shdl=0x%x",
                         "btapp_ag_on_rx_sco_ctrl", c->handle, btapp_ag_sco_chdl);
        KST_IF_SendMsgNoParams(btapp_ag_sco_chdl, KSTIF_SUBSYSTEM_SCO, KSTIF_CONNECT_RSP);
      } else {
        APPL_TRACE_DEBUG("Role already master");
        BTA_AgAudioOpen(c->handle);
      }
      break;
    }
    case KSTIF_DISCONNECT_REQ: {
      APPL_TRACE_DEBUG("\tReceived KSTIF_DISCONNECT_REQ :: sco chdl=0x%x", handle);
      tBTAPP_AG_CONN_INFO* c = bound_conn();
      if (!c || !c->audio_up) {
        APPL_TRACE_ERROR("\tCould not find conn_info with active SCO");
        return;
      }
      BTA_AgAudioClose(c->handle);
      break;
    }
    case KSTIF_LISTEN_REQ:
      APPL_TRACE_DEBUG("\tReceived listen req :: chdl=%x", handle);
      break;
    case KSTIF_DATA_CHAN_IND: {
      INT32 dh = -1;
      if (len >= sizeof(tKSTIF_DATA_CHAN_PARAMS)) memcpy(&dh, p + 2, sizeof dh);
      APPL_TRACE_DEBUG("\tReceived KSTIF_DATA_CHAN_IND :: chdl=0x%x dhdl 0x%x", handle, dh);
      break;
    }
    default:
      break;
  }
}

void btapp_ag_on_rx_sco_data(int handle, const UINT8*, int len) {
  APPL_TRACE_DEBUG("%s: (dhdl=0x%x) received %i sco bytes from client", "btapp_ag_on_rx_sco_data",
                   handle, len);
}

// ---- Offered operations ----

namespace {
void step_gain(UINT8 app_id, BOOLEAN up, BOOLEAN spk) {
  tBTUI_AG_APP* a = &btui_ag_cb.app[app_id < 1 ? app_id : 0];
  UINT8* v = spk ? &a->spk_vol : &a->mic_vol;
  if (up && *v < 15) (*v)++;
  if (!up && *v > 0) (*v)--;
  tBTA_AG_RES_DATA d = {};
  d.num = *v;
  BTA_AgResult(a->handle, spk ? BTA_AG_SPK_RES : BTA_AG_MIC_RES, &d);
}
}  // namespace

void btapp_ag_change_spk_volume(UINT8 app_id, BOOLEAN up) {
  step_gain(app_id, up, TRUE);
}
void btapp_ag_change_mic_volume(UINT8 app_id, BOOLEAN up) {
  step_gain(app_id, up, FALSE);
}

void btapp_ag_on_btm_role_switch_complete(const BD_ADDR bd) {
  Guard g(btapp_ag_lock);
  APPL_TRACE_DEBUG(" Remote BDA [%02x:%02x:%02x:%02x:%02x:%02x]", bd[0], bd[1], bd[2], bd[3], bd[4],
                   bd[5]);
  tBTAPP_AG_CONN_INFO* c = bound_conn();
  if (!c) {
    APPL_TRACE_DEBUG("No active connection");
    return;
  }
  const UINT8* a = c->bd_addr;
  APPL_TRACE_DEBUG("Remote BDA from conn [%02x:%02x:%02x:%02x:%02x:%02x]", a[0], a[1], a[2], a[3],
                   a[4], a[5]);
  if (bdcmp(a, bd)) {
    APPL_TRACE_DEBUG("Active connection does not match role switch bda");
    return;
  }
  BTA_AgAudioOpen(c->handle);
}

void btapp_ag_do_sco_switch(const tBTUI_DEVICE_RECORD* p_dev) {
  UINT8 p[8] = {};
  reverse_bdaddr(p, p_dev->bd_addr);
  btapp_ag_on_rx_sco_ctrl(btapp_ag_sco_chdl, KSTIF_CONNECT_REQ, p, sizeof p);
}

void btapp_ag_connect_device(const tBTUI_DEVICE_RECORD* p_dev, UINT8 route) {
  btui_ag_cb.fm_route = route;
  BTA_AgOpen(btui_ag_cb.app[0].handle, p_dev->bd_addr, 54, BTAPP_AG_SERVICES & BTAPP_AG_SERVICES);
}

void btapp_ag_set_audio_device_authorized(tBTUI_DEVICE_RECORD* p_dev) {
  p_dev->is_trusted = TRUE;
  p_dev->services |= BTAPP_AG_SERVICES;
  btui_store_device(p_dev);
  btapp_dm_sec_add_device(p_dev);
}

void btapp_remove_ag_conn_attempt(const BD_ADDR bd) {
  APPL_TRACE_DEBUG("Check for Authentication while connecting the headse");
  Guard g(btapp_ag_lock);
  tBTAPP_AG_CONN_INFO* c = conn_by_addr(bd);
  if (!c) return;
  APPL_TRACE_DEBUG("CLOSE the AG conn: ag_handle: %d", c->handle);
  exit_sniff_and_close(c->handle);
}

void btapp_ag_on_skt_disconnect(void) {
  Guard g(btapp_ag_lock);
  btapp_ag_dualhf_cb.num_bound = 0;
  free_pending(conn());
  exit_sniff_and_close(conn()->handle);
}

void btapp_ag_dualhf_notify_slc_up(const BD_ADDR bd) {
  tDTUN_DEVICE_SIGNAL s = {};
  s.hdr.id = 66;
  s.hdr.len = BD_ADDR_LEN;
  memcpy(s.params, bd, BD_ADDR_LEN);
  dtun_server_send_signal(&s);
}

void btapp_ag_dualhf_notify_app(const BD_ADDR bd, UINT8 value) {
  tDTUN_DEVICE_SIGNAL s = {};
  s.hdr.id = 65;
  s.hdr.len = BD_ADDR_LEN + 1;
  memcpy(s.params, bd, BD_ADDR_LEN);
  s.params[BD_ADDR_LEN] = value;
  dtun_server_send_signal(&s);
}
