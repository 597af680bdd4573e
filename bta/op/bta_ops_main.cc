// Object push server: API messages, the OBEX callback and the state table.
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_co_api.h"
#include "bta_ops_int.h"

tBTA_OPS_CB bta_ops_cb;

namespace {

enum : UINT8 {
  A_IGNORE,
  A_DISABLE,
  A_ACCRSP,
  A_CLOSE,
  A_CI_OPEN,
  A_CI_WRITE,
  A_CI_READ,
  A_CONNECT,
  A_DISC,
  A_ABORT,
  A_TRANS_CLOSED,
  A_PUT,
  A_GET,
  A_CLOSE_CMPL,
};

struct Cell {
  UINT8 action;
  UINT8 next;
};

constexpr UINT8 I = BTA_OPS_IDLE_ST, L = BTA_OPS_LISTEN_ST, C = BTA_OPS_CONN_ST,
                X = BTA_OPS_CLOSING_ST;

// Rows by the event's low byte; columns idle, listen, connected, closing.
constexpr Cell kTable[13][4] = {
    {{A_IGNORE, I}, {A_DISABLE, I}, {A_DISABLE, I}, {A_DISABLE, I}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_ACCRSP, C}, {A_IGNORE, X}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_CLOSE, X}, {A_IGNORE, X}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_CI_OPEN, C}, {A_CLOSE_CMPL, L}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_CI_WRITE, C}, {A_CLOSE_CMPL, L}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_CI_READ, C}, {A_CLOSE_CMPL, L}},
    {{A_IGNORE, I}, {A_CONNECT, C}, {A_IGNORE, C}, {A_IGNORE, X}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_DISC, X}, {A_DISC, X}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_ABORT, C}, {A_ABORT, X}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_TRANS_CLOSED, X}, {A_TRANS_CLOSED, X}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_PUT, C}, {A_IGNORE, X}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_GET, C}, {A_IGNORE, X}},
    {{A_IGNORE, I}, {A_IGNORE, L}, {A_IGNORE, C}, {A_CLOSE_CMPL, L}},
};

bool is_obx_event(UINT16 evt) {
  return evt >= BTA_OPS_OBX_CONN_EVT && evt <= BTA_OPS_OBX_GET_EVT;
}

const tBTA_SYS_REG bta_ops_reg = {bta_ops_hdl_event, BTA_OpsDisable};

}  // namespace

void bta_ops_sm_execute(BT_HDR* p_msg) {
  UINT8 row = (UINT8)(p_msg->event & 0xFF);
  if (row >= 13 || bta_ops_cb.state > BTA_OPS_CLOSING_ST) return;
  Cell cell = kTable[row][bta_ops_cb.state];
  bta_ops_cb.state = cell.next;
  auto* obx = (tBTA_OPS_OBX_EVT*)p_msg;
  switch (cell.action) {
    case A_IGNORE:
      if (is_obx_event(p_msg->event) && obx->p_pkt) {
        GKI_freebuf(obx->p_pkt);
        obx->p_pkt = nullptr;
      }
      break;
    case A_DISABLE:
      bta_ops_disable();
      break;
    case A_ACCRSP:
      bta_ops_api_accessrsp((tBTA_OPS_API_ACCESSRSP*)p_msg);
      break;
    case A_CLOSE:
      bta_ops_api_close();
      break;
    case A_CI_OPEN:
      bta_ops_ci_open(p_msg);
      break;
    case A_CI_WRITE:
      bta_ops_ci_write(p_msg);
      break;
    case A_CI_READ:
      bta_ops_ci_read(p_msg);
      break;
    case A_CONNECT:
      bta_ops_obx_connect(obx);
      break;
    case A_DISC:
      bta_ops_obx_disc(obx);
      break;
    case A_ABORT:
      bta_ops_obx_abort(obx);
      break;
    case A_TRANS_CLOSED:
      bta_ops_obx_close(obx);
      break;
    case A_PUT:
      bta_ops_obx_put(obx);
      break;
    case A_GET:
      bta_ops_obx_get(obx);
      break;
    case A_CLOSE_CMPL:
      bta_ops_close_complete(p_msg);
      break;
  }
}

BOOLEAN bta_ops_hdl_event(BT_HDR* p_msg) {
  tBTA_OPS_CB& cb = bta_ops_cb;
  switch (p_msg->event) {
    case BTA_OPS_API_ENABLE_EVT:
      bta_ops_enable((tBTA_OPS_API_ENABLE*)p_msg);
      return TRUE;
    case BTA_OPS_AMP_EVT:
    case BTA_OPS_BREDR_EVT: {
      bool amp = p_msg->event == BTA_OPS_AMP_EVT;
      if (amp)
        bta_sys_amp(BTA_ID_OPS, cb.app_id, cb.bd_addr);
      else
        bta_sys_idle(BTA_ID_OPS, cb.app_id, cb.bd_addr);
      cb.link_state = amp ? BTA_OPS_LINK_AMP : BTA_OPS_LINK_IDLE;
      tBTA_OPS data;
      data.link_type = amp ? 2 : 1;
      if (cb.p_cback) cb.p_cback(BTA_OPS_LINK_TYPE_EVT, &data);
      return TRUE;
    }
    default:
      bta_ops_sm_execute(p_msg);
      break;
  }
  if (cb.state == BTA_OPS_CONN_ST) {
    if (cb.link_state == BTA_OPS_LINK_BUSY && cb.obx_oper == BTA_OPS_OPER_NONE) {
      bta_sys_idle(BTA_ID_OPS, cb.app_id, cb.bd_addr);
      cb.link_state = BTA_OPS_LINK_IDLE;
    } else if (cb.link_state == BTA_OPS_LINK_IDLE && cb.obx_oper != BTA_OPS_OPER_NONE) {
      bta_sys_busy(BTA_ID_OPS, cb.app_id, cb.bd_addr);
      cb.link_state = BTA_OPS_LINK_BUSY;
    }
  } else if (cb.state == BTA_OPS_LISTEN_ST) {
    cb.link_state = BTA_OPS_LINK_BUSY;
  }
  return TRUE;
}

void bta_ops_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                       BT_HDR* p_pkt) {
  UINT16 evt;
  switch (event) {
    case OBX_CONNECT_REQ_EVT:
      evt = BTA_OPS_OBX_CONN_EVT;
      break;
    case OBX_DISCONNECT_REQ_EVT:
      evt = BTA_OPS_OBX_DISC_EVT;
      break;
    case OBX_ABORT_REQ_EVT:
      evt = BTA_OPS_OBX_ABORT_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      evt = BTA_OPS_OBX_CLOSE_EVT;
      break;
    case OBX_PUT_REQ_EVT:
      evt = BTA_OPS_OBX_PUT_EVT;
      break;
    case OBX_GET_REQ_EVT:
      evt = BTA_OPS_OBX_GET_EVT;
      break;
    case OBX_CHANNEL_MOVED_EVT:
      evt = OBX_GetControllerId(handle) ? BTA_OPS_AMP_EVT : BTA_OPS_BREDR_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      return;
    default:
      // Any other request is refused through the disconnect path.
      if (!p_pkt) return;
      evt = BTA_OPS_OBX_DISC_EVT;
      break;
  }
  auto* m = (tBTA_OPS_OBX_EVT*)GKI_getbuf(sizeof(tBTA_OPS_OBX_EVT));
  if (!m) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  memset(m, 0, sizeof *m);
  m->hdr.event = evt;
  m->handle = handle;
  m->params = param;
  m->p_pkt = p_pkt;
  m->obx_event = event;
  bta_sys_sendmsg(m);
}

// ---- API ----

namespace {
void fill_enable(tBTA_OPS_API_ENABLE* e, UINT8 sec_mask, tBTA_OP_FMT_MASK formats,
                 const char* p_service_name, tBTA_OPS_CBACK* p_cback, UINT8 srm, UINT8 app_id,
                 BOOLEAN restore) {
  memset(e, 0, sizeof *e);
  e->hdr.event = BTA_OPS_API_ENABLE_EVT;
  e->sec_mask = sec_mask;
  e->formats = formats;
  if (p_service_name) strncpy(e->name, p_service_name, BTA_OPS_SERVICE_NAME_LEN);
  e->p_cback = p_cback;
  e->srm = srm;
  e->app_id = app_id;
  e->restore = restore;
}
}  // namespace

void bta_ops_internal_enable(UINT8 sec_mask, tBTA_OP_FMT_MASK formats, const char* p_service_name,
                             tBTA_OPS_CBACK* p_cback, UINT8 srm, UINT8 app_id, BOOLEAN restore) {
  tBTA_OPS_API_ENABLE e;
  fill_enable(&e, sec_mask, formats, p_service_name, p_cback, srm, app_id, restore);
  bta_ops_enable(&e);
}

void BTA_OpsEnable(UINT8 sec_mask, tBTA_OP_FMT_MASK formats, const char* p_service_name,
                   tBTA_OPS_CBACK* p_cback, UINT8 srm, UINT8 app_id) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_OPS, &bta_ops_reg);
  GKI_sched_unlock();
  auto* m = (tBTA_OPS_API_ENABLE*)GKI_getbuf(sizeof(tBTA_OPS_API_ENABLE));
  if (!m) return;
  fill_enable(m, sec_mask, formats, p_service_name, p_cback, srm, app_id, FALSE);
  bta_sys_sendmsg(m);
}

namespace {
void post_event(UINT16 evt) {
  auto* m = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->event = evt;
  bta_sys_sendmsg(m);
}
}  // namespace

void BTA_OpsDisable(void) {
  bta_sys_deregister(BTA_ID_OPS);
  post_event(BTA_OPS_API_DISABLE_EVT);
}

void BTA_OpsClose(void) {
  post_event(BTA_OPS_API_CLOSE_EVT);
}

void BTA_OpsAccessRsp(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char* p_name) {
  // One character more than a path may have, so that a longer one is seen
  // and refused rather than cut.
  size_t n = p_name ? strnlen(p_name, (size_t)p_bta_fs_cfg->max_path_len + 1) + 1 : 0;
  auto* m = (tBTA_OPS_API_ACCESSRSP*)GKI_getbuf((UINT16)(sizeof(tBTA_OPS_API_ACCESSRSP) + n));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_OPS_API_ACCESSRSP_EVT;
  m->oper = oper;
  m->access = access;
  if (p_name) {
    m->p_name = (char*)(m + 1);
    memcpy(m->p_name, p_name, n - 1);
    m->p_name[n - 1] = '\0';
  }
  bta_sys_sendmsg(m);
}

void bta_ops_internal_disable(void) {
  BT_HDR m;
  memset(&m, 0, sizeof m);
  m.event = BTA_OPS_API_DISABLE_EVT;
  bta_ops_sm_execute(&m);
}

void bta_ops_get_config(UINT8* p_sec_mask, tBTA_OP_FMT_MASK* p_formats, char* p_service_name,
                        tBTA_OPS_CBACK** pp_cback, UINT8* p_srm, UINT8* p_app_id) {
  *p_sec_mask = bta_ops_cb.sec_mask;
  *p_formats = bta_ops_cb.formats;
  memcpy(p_service_name, bta_ops_cb.service_name, BTA_OPS_SERVICE_NAME_LEN + 1);
  *pp_cback = bta_ops_cb.p_cback;
  *p_srm = bta_ops_cb.srm;
  *p_app_id = bta_ops_cb.app_id;
}

BOOLEAN bta_ops_is_idle_state(void) {
  return bta_ops_cb.state == BTA_OPS_IDLE_ST;
}

BOOLEAN bta_ops_is_listen_state(void) {
  return bta_ops_cb.state == BTA_OPS_LISTEN_ST;
}
