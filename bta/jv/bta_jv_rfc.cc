// Generic connection RFCOMM channels: servers with one or two ports on a
// server channel, clients, and the port callbacks that make channel events.
#include <string.h>

#include "bt_trace.h"
#include "bta_dm_api.h"
#include "bta_jv_int.h"
#include "port_api.h"
#include "utl_api.h"

namespace {

// Names each connection a port carries, so that a request made on one never
// runs on the next connection of the same handle. Each starts unstopped, as
// its port does: a stop left from the last peer would never be lifted.
UINT32 last_conn_id;
void new_conn(tBTA_JV_PCB* p) {
  p->cong = 0;
  if (++last_conn_id == 0) last_conn_id = 1;
  // Read under the lock by the framework's thread when it posts a request.
  GKI_disable();
  p->conn_id = last_conn_id;
  GKI_enable();
}

tBTA_JV_PCB* pcb_by_port(UINT16 port_handle) {
  if (port_handle == 0 || port_handle > BTA_JV_MAX_RFC_CONN) return nullptr;
  tBTA_JV_PCB* p = &bta_jv_cb.port_cb[port_handle - 1];
  return p->handle ? p : nullptr;
}

tBTA_JV_RFC_CB* cb_of(const tBTA_JV_PCB* p_pcb) {
  UINT32 hi = (p_pcb->handle & 0xFF) - 1;
  if (hi >= BTA_JV_MAX_RFC_CONN) return nullptr;
  tBTA_JV_RFC_CB* c = &bta_jv_cb.rfc_cb[hi];
  return c->p_cback ? c : nullptr;
}

int port_data_cback(UINT16 port_handle, void* p_data, UINT16 len) {
  tBTA_JV_PCB* p = pcb_by_port(port_handle);
  tBTA_JV_RFC_CB* c = p ? cb_of(p) : nullptr;
  if (c) bta_jv_co_rfc_data(c->handle, (UINT8*)p_data, len);
  return 0;
}

void port_event(UINT32 code, UINT16 port_handle) {
  tBTA_JV_PCB* p = pcb_by_port(port_handle);
  tBTA_JV_RFC_CB* c = p ? cb_of(p) : nullptr;
  if (!c) return;
  tBTA_JV ev;
  if (code & PORT_EVT_RX_DATA) {
    memset(&ev, 0, sizeof ev);
    ev.data_ind.handle = c->handle;
    c->p_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);
  }
  if (code & PORT_EVT_FLOW_CHANGED) {
    p->cong = (code & PORT_EVT_FLOW_ON) ? FALSE : TRUE;
    memset(&ev, 0, sizeof ev);
    ev.rfc_cong.handle = c->handle;
    ev.rfc_cong.cong = p->cong;
    c->p_cback(BTA_JV_RFCOMM_CONG_EVT, &ev);
  }
}

void bta_jv_port_event_sr_cback(UINT32 code, UINT16 port_handle) {
  port_event(code, port_handle);
}
void bta_jv_port_event_cl_cback(UINT32 code, UINT16 port_handle) {
  port_event(code, port_handle);
}

void setup_port(UINT16 port_handle, UINT32 handle, UINT8 state, BOOLEAN server) {
  tBTA_JV_PCB* p = &bta_jv_cb.port_cb[port_handle - 1];
  p->state = state;
  p->port_handle = port_handle;
  p->handle = handle;
  new_conn(p);
  PORT_SetEventCallback(port_handle, server ? bta_jv_port_event_sr_cback : bta_jv_port_event_cl_cback);
  PORT_SetEventMask(port_handle, BTA_JV_RFC_EV_MASK);
  tPORT_STATE ps;
  if (PORT_GetState(port_handle, &ps) == PORT_SUCCESS) {
    ps.fc_type = PORT_FC_CTS_ON_INPUT | PORT_FC_CTS_ON_OUTPUT;
    PORT_SetState(port_handle, &ps);
  }
}

tBTA_JV_RFC_CB* alloc_rfc_cb(UINT16 port_handle) {
  for (int i = 0; i < BTA_JV_MAX_RFC_CONN; i++) {
    tBTA_JV_RFC_CB* c = &bta_jv_cb.rfc_cb[i];
    if (c->handle == 0) {
      memset(c, 0, sizeof *c);
      c->handle = (UINT8)(i + 1);
      c->max_sess = 1;
      c->rfc_hdl[0] = port_handle;
      bta_jv_cb.port_cb[port_handle - 1].handle = c->handle;
      return c;
    }
  }
  return nullptr;
}

void bta_jv_port_mgmt_sr_cback(UINT32 code, UINT16 port_handle);
void bta_jv_port_mgmt_cl_cback(UINT32 code, UINT16 port_handle);

// Opens one more listening port when a server may carry two connections.
void add_rfc_port(tBTA_JV_RFC_CB* c) {
  if (c->max_sess < 2) return;
  int used = 0, listening = 0, empty = -1;
  for (int i = 0; i < c->max_sess; i++) {
    if (c->rfc_hdl[i]) {
      used++;
      tBTA_JV_PCB* p = pcb_by_port(c->rfc_hdl[i]);
      if (p && p->state == BTA_JV_ST_SR_LISTEN) listening++;
    } else if (empty < 0) {
      empty = i;
    }
  }
  if (listening || used >= c->max_sess || empty < 0) return;
  UINT16 ph = 0;
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (RFCOMM_CreateConnection(c->sec_id, c->scn, TRUE, BTA_JV_DEF_RFC_MTU, any, &ph,
                              bta_jv_port_mgmt_sr_cback) != PORT_SUCCESS ||
      ph == 0 || ph > BTA_JV_MAX_RFC_CONN)
    return;
  c->rfc_hdl[empty] = ph;
  setup_port(ph, (UINT32)c->handle | (UINT32)empty << 8, BTA_JV_ST_SR_LISTEN, TRUE);
}

void bta_jv_port_mgmt_sr_cback(UINT32 code, UINT16 port_handle) {
  tBTA_JV_PCB* p = pcb_by_port(port_handle);
  tBTA_JV_RFC_CB* c = p ? cb_of(p) : nullptr;
  if (!c) return;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  UINT16 lcid;
  if (code == PORT_SUCCESS) {
    PORT_CheckConnection(port_handle, ev.rfc_open.rem_bda, &lcid);
    p->state = BTA_JV_ST_SR_OPEN;
    new_conn(p);
    add_rfc_port(c);
    ev.rfc_open.status = BTA_JV_SUCCESS;
    ev.rfc_open.handle = p->handle;
    c->p_cback(BTA_JV_RFCOMM_OPEN_EVT, &ev);
    return;
  }
  ev.rfc_close.status = BTA_JV_SUCCESS;
  ev.rfc_close.port_status = code;
  ev.rfc_close.handle = c->handle;
  ev.rfc_close.async = p->state == BTA_JV_ST_SR_CLOSING ? FALSE : TRUE;
  p->state = BTA_JV_ST_SR_LISTEN;
  new_conn(p);
  int listening = 0;
  if (c->max_sess <= 1) {
    listening = 1;
  } else {
    for (int i = 0; i < c->max_sess; i++) {
      tBTA_JV_PCB* q = c->rfc_hdl[i] ? pcb_by_port(c->rfc_hdl[i]) : nullptr;
      if (q && q->state == BTA_JV_ST_SR_LISTEN) listening++;
    }
  }
  if (listening > 1) {
    for (int i = 0; i < c->max_sess; i++)
      if (c->rfc_hdl[i] == port_handle) c->rfc_hdl[i] = 0;
    memset(p, 0, sizeof *p);
    RFCOMM_RemoveServer(port_handle);
  }
  c->p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
}

void bta_jv_port_mgmt_cl_cback(UINT32 code, UINT16 port_handle) {
  tBTA_JV_PCB* p = pcb_by_port(port_handle);
  tBTA_JV_RFC_CB* c = p ? cb_of(p) : nullptr;
  if (!c) return;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  UINT16 lcid;
  if (code == PORT_SUCCESS) {
    PORT_CheckConnection(port_handle, ev.rfc_open.rem_bda, &lcid);
    p->state = BTA_JV_ST_CL_OPEN;
    new_conn(p);
    ev.rfc_open.status = BTA_JV_SUCCESS;
    ev.rfc_open.handle = c->handle;
    c->p_cback(BTA_JV_RFCOMM_OPEN_EVT, &ev);
    return;
  }
  ev.rfc_close.status = BTA_JV_FAILURE;
  ev.rfc_close.port_status = code;
  ev.rfc_close.handle = c->handle;
  ev.rfc_close.async = p->state == BTA_JV_ST_CL_CLOSING ? FALSE : TRUE;
  p->state = BTA_JV_ST_NONE;
  // Told while the port still holds what arrived before the close, so that
  // the user can take it; the port goes after.
  c->p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
  bta_jv_free_rfc_cb(c);
}

void free_rfc_pcb(tBTA_JV_PCB* p) {
  if (p->port_handle == 0) return;
  UINT16 ph = p->port_handle;
  UINT8 st = p->state;
  memset(p, 0, sizeof *p);
  if (st >= BTA_JV_ST_CL_OPENING && st <= BTA_JV_ST_CL_CLOSING)
    RFCOMM_RemoveConnection(ph);
  else if (st >= BTA_JV_ST_SR_LISTEN && st <= BTA_JV_ST_SR_CLOSING)
    RFCOMM_RemoveServer(ph);
}

// The channel and port of a read or write when its connection is still the
// one the request was made on.
bool rw_target(const tBTA_JV_API_RFCOMM_RW* r, tBTA_JV_RFC_CB** c, tBTA_JV_PCB** p) {
  return bta_jv_rfc_lookup(r->handle, c, p) && r->conn_id != 0 && (*p)->conn_id == r->conn_id;
}

void report_close(tBTA_JV_RFCOMM_CBACK* cb, tBTA_JV_STATUS status, UINT32 handle) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.rfc_close.status = status;
  ev.rfc_close.handle = handle;
  cb(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
}

}  // namespace

void bta_jv_free_rfc_cb(tBTA_JV_RFC_CB* p_cb) {
  for (int i = 0; i < p_cb->max_sess && i < BTA_JV_MAX_RFC_SR_SESSION; i++) {
    UINT16 ph = p_cb->rfc_hdl[i];
    if (ph && ph <= BTA_JV_MAX_RFC_CONN) free_rfc_pcb(&bta_jv_cb.port_cb[ph - 1]);
  }
  bta_jv_free_sec_id(&p_cb->sec_id);
  memset(p_cb, 0, sizeof *p_cb);
}

void bta_jv_rfcomm_start_server(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_RFCOMM_OPEN* r = &p_data->rfc_open;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.rfc_start.status = BTA_JV_FAILURE;
  UINT8 sec_id = bta_jv_alloc_sec_id();
  UINT16 ph = 0;
  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  tBTA_JV_RFC_CB* c = nullptr;
  if (sec_id &&
      BTM_SetSecurityLevel(FALSE, "JV PORT", sec_id, r->sec_mask, RFCOMM_PSM, BTM_SEC_PROTO_RFCOMM,
                           r->scn) &&
      RFCOMM_CreateConnection(sec_id, r->scn, TRUE, BTA_JV_DEF_RFC_MTU, any, &ph,
                              bta_jv_port_mgmt_sr_cback) == PORT_SUCCESS &&
      ph && ph <= BTA_JV_MAX_RFC_CONN) {
    c = alloc_rfc_cb(ph);
    if (!c) RFCOMM_RemoveServer(ph);
  }
  if (!c) {
    if (sec_id) bta_jv_free_sec_id(&sec_id);
    r->p_cback(BTA_JV_RFCOMM_START_EVT, &ev);
    return;
  }
  c->p_cback = r->p_cback;
  c->sec_id = sec_id;
  c->scn = r->scn;
  c->max_sess = r->max_session ? r->max_session : 1;
  setup_port(ph, c->handle, BTA_JV_ST_SR_LISTEN, TRUE);
  ev.rfc_start.status = BTA_JV_SUCCESS;
  ev.rfc_start.handle = c->handle;
  ev.rfc_start.sec_id = sec_id;
  ev.rfc_start.use_co = FALSE;
  c->p_cback(BTA_JV_RFCOMM_START_EVT, &ev);
  if (ev.rfc_start.use_co) PORT_SetDataCallback(ph, port_data_cback);
}

void bta_jv_rfcomm_connect(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_RFCOMM_OPEN* r = &p_data->rfc_open;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.rfc_cl_init.status = BTA_JV_FAILURE;
  UINT8 sec_id = bta_jv_alloc_sec_id();
  UINT16 ph = 0;
  tBTA_JV_RFC_CB* c = nullptr;
  if (sec_id &&
      BTM_SetSecurityLevel(TRUE, "", sec_id, r->sec_mask, RFCOMM_PSM, BTM_SEC_PROTO_RFCOMM, r->scn) &&
      RFCOMM_CreateConnection(0x1101, r->scn, FALSE, BTA_JV_DEF_RFC_MTU, r->peer_bd_addr, &ph,
                              bta_jv_port_mgmt_cl_cback) == PORT_SUCCESS &&
      ph && ph <= BTA_JV_MAX_RFC_CONN) {
    c = alloc_rfc_cb(ph);
    if (!c) RFCOMM_RemoveConnection(ph);
  }
  if (c) {
    c->p_cback = r->p_cback;
    c->sec_id = sec_id;
    c->scn = 0;
    setup_port(ph, c->handle, BTA_JV_ST_CL_OPENING, FALSE);
    ev.rfc_cl_init.status = BTA_JV_SUCCESS;
    ev.rfc_cl_init.handle = c->handle;
    ev.rfc_cl_init.sec_id = sec_id;
  } else if (sec_id) {
    bta_jv_free_sec_id(&sec_id);
  }
  r->p_cback(BTA_JV_RFCOMM_CL_INIT_EVT, &ev);
  if (c && ev.rfc_cl_init.use_co) PORT_SetDataCallback(ph, port_data_cback);
}

void bta_jv_rfcomm_close(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_RFCOMM_CLOSE* r = &p_data->rfc_close;
  tBTA_JV_RFC_CB* c = r->p_cb;
  tBTA_JV_PCB* p = r->p_pcb;
  if (!c->p_cback) return;  // freed since the request was made
  tBTA_JV_RFCOMM_CBACK* cb = c->p_cback;
  UINT32 handle = c->handle;
  switch (p->state) {
    case BTA_JV_ST_CL_OPEN:
      if (RFCOMM_RemoveConnection(p->port_handle) == PORT_SUCCESS) {
        p->state = BTA_JV_ST_CL_CLOSING;
        return;
      }
      [[fallthrough]];
    case BTA_JV_ST_NONE:
    case BTA_JV_ST_CL_OPENING:
    case BTA_JV_ST_CL_CLOSING:
      bta_jv_free_rfc_cb(c);
      report_close(cb, BTA_JV_SUCCESS, handle);
      return;
    case BTA_JV_ST_SR_OPEN:
      if (RFCOMM_RemoveConnection(p->port_handle) == PORT_SUCCESS) {
        p->state = BTA_JV_ST_SR_CLOSING;
        return;
      }
      report_close(cb, BTA_JV_FAILURE, handle);
      return;
    default:  // a listening server is ended with stop server
      report_close(cb, BTA_JV_FAILURE, handle);
      return;
  }
}

void bta_jv_rfcomm_stop_server(tBTA_JV_MSG* p_data) {
  for (auto& c : bta_jv_cb.rfc_cb) {
    if (c.p_cback && c.scn == p_data->rfc_stop.scn) {
      tBTA_JV_RFCOMM_CBACK* cb = c.p_cback;
      UINT32 handle = c.handle;
      bta_jv_free_rfc_cb(&c);
      report_close(cb, BTA_JV_SUCCESS, handle);
      return;
    }
  }
}

void bta_jv_rfcomm_read(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_RFCOMM_RW* r = &p_data->rfc_rw;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.rfc_read.status = BTA_JV_FAILURE;
  ev.rfc_read.handle = r->handle & 0xFF;
  ev.rfc_read.req_id = r->req_id;
  ev.rfc_read.p_data = r->p_data;
  tBTA_JV_RFC_CB* c;
  tBTA_JV_PCB* p;
  if (!rw_target(r, &c, &p)) {
    if (r->p_cback) r->p_cback(BTA_JV_RFCOMM_READ_EVT, &ev);
    return;
  }
  UINT16 n = 0;
  if (PORT_ReadData(p->port_handle, (char*)r->p_data, r->len, &n) == PORT_SUCCESS) {
    ev.rfc_read.status = BTA_JV_SUCCESS;
    ev.rfc_read.len = n;
  }
  c->p_cback(BTA_JV_RFCOMM_READ_EVT, &ev);
}

void bta_jv_rfcomm_write(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_RFCOMM_RW* r = &p_data->rfc_rw;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.rfc_write.status = BTA_JV_FAILURE;
  ev.rfc_write.handle = r->handle & 0xFF;
  ev.rfc_write.req_id = r->req_id;
  tBTA_JV_RFC_CB* c;
  tBTA_JV_PCB* p;
  if (!rw_target(r, &c, &p)) {
    // Closed, freed or reused since: nothing is sent, but the writer still
    // hears of it, as it owns the data.
    APPL_TRACE_WARNING("bta_jv_rfcomm_write: handle 0x%x gone, %d bytes dropped", r->handle,
                       r->len);
    if (r->p_cback) r->p_cback(BTA_JV_RFCOMM_WRITE_EVT, &ev);
    return;
  }
  ev.rfc_write.cong = p->cong;
  BD_ADDR peer;
  UINT16 lcid;
  if (PORT_CheckConnection(p->port_handle, peer, &lcid) == PORT_SUCCESS) bta_dm_pm_active(peer);
  if (!p->cong) {
    UINT16 n = 0;
    if (PORT_WriteData(p->port_handle, (const char*)r->p_data, r->len, &n) == PORT_SUCCESS) {
      ev.rfc_write.status = BTA_JV_SUCCESS;
      ev.rfc_write.len = n;
    }
  }
  c->p_cback(BTA_JV_RFCOMM_WRITE_EVT, &ev);
}
