// Generic connection L2CAP channels over the GAP connection layer.
#include <string.h>

#include "bt_trace.h"
#include "bta_jv_int.h"
#include "gap_conn_api.h"
#include "l2c_api.h"
#include "utl_api.h"

#define BTA_JV_L2C_ST_IDLE 0
#define BTA_JV_L2C_ST_CL_OPENING 1
#define BTA_JV_L2C_ST_CL_OPEN 2
#define BTA_JV_L2C_ST_SR_LISTEN 4
#define BTA_JV_L2C_ST_SR_OPEN 5

namespace {

tBTA_JV_L2C_CB* l2c_by_handle(UINT16 gap_handle) {
  if (gap_handle >= BTA_JV_MAX_L2C_CONN) return nullptr;
  tBTA_JV_L2C_CB* c = &bta_jv_cb.l2c_cb[gap_handle];
  return c->p_cback ? c : nullptr;
}

void gap_event(UINT16 gap_handle, UINT16 event, BOOLEAN server) {
  tBTA_JV_L2C_CB* c = l2c_by_handle(gap_handle);
  if (!c) return;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  tBTA_JV_L2CAP_CBACK* cb = c->p_cback;
  switch (event) {
    case GAP_EVT_CONN_OPENED: {
      c->state = server ? BTA_JV_L2C_ST_SR_OPEN : BTA_JV_L2C_ST_CL_OPEN;
      ev.l2c_open.handle = gap_handle;
      const UINT8* a = GAP_ConnGetRemoteAddr(gap_handle);
      if (a) bdcpy(ev.l2c_open.rem_bda, a);
      ev.l2c_open.tx_mtu = GAP_ConnGetRemMtuSize(gap_handle);
      cb(BTA_JV_L2CAP_OPEN_EVT, &ev);
      break;
    }
    case GAP_EVT_CONN_CLOSED:
      ev.l2c_close.handle = gap_handle;
      ev.l2c_close.async = TRUE;
      if (server) {
        bta_jv_free_l2c_cb(c, &ev.l2c_close.status);
      } else {
        bta_jv_free_sec_id(&c->sec_id);
        c->state = BTA_JV_L2C_ST_IDLE;
        c->p_cback = nullptr;
      }
      cb(BTA_JV_L2CAP_CLOSE_EVT, &ev);
      break;
    case GAP_EVT_CONN_DATA_AVAIL:
      ev.data_ind.handle = gap_handle;
      cb(BTA_JV_L2CAP_DATA_IND_EVT, &ev);
      break;
    case GAP_EVT_CONN_CONGESTED:
    case GAP_EVT_CONN_UNCONGESTED:
      c->cong = event == GAP_EVT_CONN_CONGESTED;
      ev.l2c_cong.handle = gap_handle;
      ev.l2c_cong.cong = c->cong;
      cb(BTA_JV_L2CAP_CONG_EVT, &ev);
      break;
    default:
      break;
  }
}

void bta_jv_l2cap_server_cback(UINT16 gap_handle, UINT16 event) {
  gap_event(gap_handle, event, TRUE);
}
void bta_jv_l2cap_client_cback(UINT16 gap_handle, UINT16 event) {
  gap_event(gap_handle, event, FALSE);
}

// Opens a GAP channel as server or client; the handle, or GAP_INVALID_HANDLE.
UINT16 open_gap(tBTA_JV_API_L2CAP_OPEN* r, BOOLEAN server, UINT8* p_sec_id) {
  *p_sec_id = bta_jv_alloc_sec_id();
  if (!*p_sec_id || !bta_jv_check_psm(r->psm)) return GAP_INVALID_HANDLE;
  tL2CAP_CFG_INFO cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.mtu_present = TRUE;
  cfg.mtu = r->rx_mtu;
  UINT16 h = GAP_ConnOpen(server ? "JPRAX L2CAP" : "", *p_sec_id, server,
                          server ? nullptr : r->peer_bd_addr, r->psm, &cfg, r->sec_mask, 1,
                          server ? bta_jv_l2cap_server_cback : bta_jv_l2cap_client_cback);
  return h < BTA_JV_MAX_L2C_CONN ? h : GAP_INVALID_HANDLE;
}

}  // namespace

BOOLEAN bta_jv_check_psm(UINT16 psm) {
  if (!(psm & 0x0001) || (psm & 0x0100)) return FALSE;
  if (psm > 0x1000) return TRUE;
  switch (psm) {
    case 1:
    case 3:
      return FALSE;
    case 5:
    case 7:
      return !bta_sys_is_register(9) && !bta_sys_is_register(21);
    case 15:
      return !bta_sys_is_register(14);
    case 17:
    case 19:
      return !bta_sys_is_register(20) && !bta_sys_is_register(BTA_ID_HH);
    case 23:
    case 25:
      return !bta_sys_is_register(BTA_ID_AV) && !bta_sys_is_register(19);
    default:
      return TRUE;
  }
}

void bta_jv_free_l2c_cb(tBTA_JV_L2C_CB* p_cb, tBTA_JV_STATUS* p_status) {
  *p_status = BTA_JV_SUCCESS;
  if (p_cb->state != BTA_JV_L2C_ST_IDLE && GAP_ConnClose(p_cb->handle) != GAP_SUCCESS)
    *p_status = BTA_JV_FAILURE;
  bta_jv_free_sec_id(&p_cb->sec_id);
  p_cb->psm = 0;
  p_cb->state = BTA_JV_L2C_ST_IDLE;
  p_cb->p_cback = nullptr;
}

void bta_jv_l2cap_start_server(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_L2CAP_OPEN* r = &p_data->l2c_open;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  UINT8 sec_id;
  UINT16 h = open_gap(r, TRUE, &sec_id);
  if (h == GAP_INVALID_HANDLE) {
    if (sec_id) bta_jv_free_sec_id(&sec_id);
    ev.l2c_start.status = BTA_JV_FAILURE;
    r->p_cback(BTA_JV_L2CAP_START_EVT, &ev);
    return;
  }
  tBTA_JV_L2C_CB* c = &bta_jv_cb.l2c_cb[h];
  c->p_cback = r->p_cback;
  c->handle = h;
  c->sec_id = sec_id;
  c->state = BTA_JV_L2C_ST_SR_LISTEN;
  c->psm = r->psm;
  ev.l2c_start.status = BTA_JV_SUCCESS;
  ev.l2c_start.handle = h;
  ev.l2c_start.sec_id = sec_id;
  c->p_cback(BTA_JV_L2CAP_START_EVT, &ev);
}

void bta_jv_l2cap_connect(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_L2CAP_OPEN* r = &p_data->l2c_open;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  UINT8 sec_id;
  UINT16 h = open_gap(r, FALSE, &sec_id);
  ev.l2c_cl_init.handle = h;
  if (h == GAP_INVALID_HANDLE) {
    if (sec_id) bta_jv_free_sec_id(&sec_id);
    ev.l2c_cl_init.status = BTA_JV_FAILURE;
  } else {
    tBTA_JV_L2C_CB* c = &bta_jv_cb.l2c_cb[h];
    c->p_cback = r->p_cback;
    c->handle = h;
    c->sec_id = sec_id;
    c->state = BTA_JV_L2C_ST_CL_OPENING;
    c->psm = 0;
    ev.l2c_cl_init.status = BTA_JV_SUCCESS;
    ev.l2c_cl_init.sec_id = sec_id;
  }
  r->p_cback(BTA_JV_L2CAP_CL_INIT_EVT, &ev);
}

void bta_jv_l2cap_close(tBTA_JV_MSG* p_data) {
  tBTA_JV_L2C_CB* c = p_data->l2c_close.p_cb;
  tBTA_JV_L2CAP_CBACK* cb = c->p_cback;
  if (!cb) return;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.l2c_close.handle = p_data->l2c_close.handle;
  bta_jv_free_l2c_cb(c, &ev.l2c_close.status);
  cb(BTA_JV_L2CAP_CLOSE_EVT, &ev);
}

void bta_jv_l2cap_stop_server(tBTA_JV_MSG* p_data) {
  for (auto& c : bta_jv_cb.l2c_cb) {
    if (c.p_cback && c.psm == p_data->l2c_stop.psm) {
      tBTA_JV_L2CAP_CBACK* cb = c.p_cback;
      tBTA_JV ev;
      memset(&ev, 0, sizeof ev);
      ev.l2c_close.handle = c.handle;
      bta_jv_free_l2c_cb(&c, &ev.l2c_close.status);
      cb(BTA_JV_L2CAP_CLOSE_EVT, &ev);
      return;
    }
  }
}

void bta_jv_l2cap_read(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_L2CAP_RW* r = &p_data->l2c_rw;
  if (!r->p_cb->p_cback) return;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.l2c_read.status = BTA_JV_FAILURE;
  ev.l2c_read.handle = r->handle;
  ev.l2c_read.req_id = r->req_id;
  ev.l2c_read.p_data = r->p_data;
  UINT16 n = 0;
  if (GAP_ConnReadData((UINT16)r->handle, r->p_data, r->len, &n) == GAP_SUCCESS) {
    ev.l2c_read.status = BTA_JV_SUCCESS;
    ev.l2c_read.len = n;
  }
  r->p_cb->p_cback(BTA_JV_L2CAP_READ_EVT, &ev);
}

void bta_jv_l2cap_write(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_L2CAP_RW* r = &p_data->l2c_rw;
  tBTA_JV_L2C_CB* c = r->p_cb;
  if (!c->p_cback) return;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.l2c_write.status = BTA_JV_FAILURE;
  ev.l2c_write.handle = r->handle;
  ev.l2c_write.req_id = r->req_id;
  ev.l2c_write.cong = c->cong;
  if (!c->cong) {
    UINT16 n = 0;
    if (GAP_ConnWriteData(c->handle, r->p_data, r->len, &n) == GAP_SUCCESS) {
      ev.l2c_write.status = BTA_JV_SUCCESS;
      ev.l2c_write.len = n;
    }
  }
  c->p_cback(BTA_JV_L2CAP_WRITE_EVT, &ev);
}
