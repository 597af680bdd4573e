// Phonebook access server: API messages, the OBEX callback and the state table.
#include <string.h>

#include "bt_trace.h"
#include "bta_pbs_int.h"

tBTA_PBS_CB bta_pbs_cb;

namespace {

enum : UINT8 {
  A_DISABLE,
  A_AUTHRSP,
  A_ACCRSP,
  A_CLOSE,
  A_CI_READ,
  A_CI_OPEN,
  A_CI_VLIST,
  A_CONNECT,
  A_DISC,
  A_TRANS_CLOSED,
  A_ABORT,
  A_PASSWORD,
  A_GET,
  A_SETPATH,
  A_APPL_TOUT,
  A_CONN_ERR,
  A_DISC_ERR,
  A_GASP_ERR,
  A_CLOSE_CMPL,
  A_NONE,  // the count of actions
};

typedef void (*tACTION)(BT_HDR*);
constexpr tACTION bta_pbs_action[A_NONE] = {
    bta_pbs_api_disable,  bta_pbs_api_authrsp,  bta_pbs_api_accessrsp, bta_pbs_api_close,
    bta_pbs_ci_read_act,  bta_pbs_ci_open_act,  bta_pbs_ci_vlist_act,  bta_pbs_obx_connect,
    bta_pbs_obx_disc,     bta_pbs_obx_close,    bta_pbs_obx_abort,     bta_pbs_obx_password,
    bta_pbs_obx_get,      bta_pbs_obx_setpath,  bta_pbs_appl_tout,     bta_pbs_conn_err_rsp,
    bta_pbs_disc_err_rsp, bta_pbs_gasp_err_rsp, bta_pbs_close_complete};

struct Cell {
  UINT8 action;
  UINT8 next;
};
constexpr UINT8 kNumRows = 18;
constexpr UINT8 I = BTA_PBS_IDLE_ST, L = BTA_PBS_LISTEN_ST, W = BTA_PBS_W4_AUTH_ST,
                C = BTA_PBS_CONN_ST, X = BTA_PBS_CLOSING_ST, N = A_NONE;

// Rows by the event's low byte; columns idle, listen, w4_auth, connected, closing.
constexpr Cell bta_pbs_st_tbl[kNumRows][5] = {
    /* disable */ {{N, I}, {A_DISABLE, I}, {A_DISABLE, I}, {A_DISABLE, I}, {A_DISABLE, I}},
    /* authrsp */ {{N, I}, {N, L}, {A_AUTHRSP, L}, {N, C}, {N, X}},
    /* accrsp */ {{N, I}, {N, L}, {N, W}, {A_ACCRSP, C}, {N, X}},
    /* close */ {{N, I}, {A_CLOSE, L}, {A_CLOSE, X}, {A_CLOSE, X}, {N, X}},
    /* ci read */ {{N, I}, {N, L}, {N, W}, {A_CI_READ, C}, {A_CLOSE_CMPL, L}},
    /* ci open */ {{N, I}, {N, L}, {N, W}, {A_CI_OPEN, C}, {A_CLOSE_CMPL, L}},
    /* ci vlist */ {{N, I}, {N, L}, {N, W}, {A_CI_VLIST, C}, {A_CLOSE_CMPL, L}},
    /* connect */ {{N, I}, {A_CONNECT, C}, {A_CONN_ERR, W}, {A_CONN_ERR, C}, {A_CONN_ERR, X}},
    /* disc */ {{N, I}, {N, L}, {A_DISC, W}, {A_DISC, X}, {N, X}},
    /* abort */ {{N, I}, {N, L}, {N, W}, {A_ABORT, C}, {A_ABORT, X}},
    /* password */ {{N, I}, {A_PASSWORD, W}, {N, W}, {N, W}, {N, X}},
    /* trans closed */
    {{N, I}, {N, L}, {A_TRANS_CLOSED, X}, {A_TRANS_CLOSED, X}, {A_TRANS_CLOSED, X}},
    /* get */ {{N, I}, {N, L}, {N, W}, {A_GET, C}, {N, X}},
    /* setpath */ {{N, I}, {N, L}, {N, W}, {A_SETPATH, C}, {N, X}},
    /* appl tout */ {{N, I}, {N, L}, {A_APPL_TOUT, W}, {A_APPL_TOUT, L}, {N, X}},
    /* disc err */ {{N, I}, {N, L}, {N, W}, {N, C}, {A_DISC_ERR, C}},
    /* gasp err */ {{N, I}, {N, L}, {N, W}, {A_GASP_ERR, C}, {A_GASP_ERR, X}},
    /* close cmpl */ {{N, I}, {N, L}, {N, W}, {N, C}, {A_CLOSE_CMPL, L}},
};

bool is_obx_event(UINT16 evt) {
  return evt >= BTA_PBS_OBX_CONN_EVT && evt <= BTA_PBS_OBX_SETPATH_EVT;
}

const tBTA_SYS_REG bta_pbs_reg = {bta_pbs_hdl_event, BTA_PbsDisable};

void post_event(UINT16 evt) {
  auto* m = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->event = evt;
  bta_sys_sendmsg(m);
}

}  // namespace

void bta_pbs_sm_execute(BT_HDR* p_msg) {
  UINT8 row = (UINT8)(p_msg->event & 0xFF);
  if (row >= kNumRows || bta_pbs_cb.state > BTA_PBS_CLOSING_ST) return;
  Cell cell = bta_pbs_st_tbl[row][bta_pbs_cb.state];
  bta_pbs_cb.state = cell.next;
  if (cell.action != A_NONE) {
    bta_pbs_action[cell.action](p_msg);
    return;
  }
  auto* obx = (tBTA_PBS_OBX_EVT*)p_msg;
  if (is_obx_event(p_msg->event) && obx->p_pkt) {
    GKI_freebuf(obx->p_pkt);
    obx->p_pkt = nullptr;
  }
}

BOOLEAN bta_pbs_hdl_event(BT_HDR* p_msg) {
  bool ci = p_msg->event >= BTA_PBS_CI_READ_EVT && p_msg->event <= BTA_PBS_CI_VLIST_EVT;
  if (ci && (bta_pbs_cb.p_pending_pkt || bta_pbs_cb.p_pending_path)) {
    // The call-in of a request made before a disable: its buffers are free now.
    if (bta_pbs_cb.p_pending_pkt) GKI_freebuf(bta_pbs_cb.p_pending_pkt);
    if (bta_pbs_cb.p_pending_path) GKI_freebuf(bta_pbs_cb.p_pending_path);
    bta_pbs_cb.p_pending_pkt = nullptr;
    bta_pbs_cb.p_pending_path = nullptr;
    bta_pbs_cb.cout_active = FALSE;
    return TRUE;
  }
  if (p_msg->event == BTA_PBS_API_ENABLE_EVT)
    bta_pbs_api_enable((tBTA_PBS_API_ENABLE*)p_msg);
  else
    bta_pbs_sm_execute(p_msg);
  return TRUE;
}

void bta_pbs_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                       BT_HDR* p_pkt) {
  UINT16 evt;
  switch (event) {
    case OBX_CONNECT_REQ_EVT:
      evt = BTA_PBS_OBX_CONN_EVT;
      break;
    case OBX_DISCONNECT_REQ_EVT:
      evt = BTA_PBS_OBX_DISC_EVT;
      break;
    case OBX_GET_REQ_EVT:
      evt = BTA_PBS_OBX_GET_EVT;
      break;
    case OBX_SETPATH_REQ_EVT:
      evt = BTA_PBS_OBX_SETPATH_EVT;
      break;
    case OBX_ABORT_REQ_EVT:
      evt = BTA_PBS_OBX_ABORT_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      evt = BTA_PBS_OBX_CLOSE_EVT;
      break;
    case OBX_PASSWORD_EVT:
      evt = BTA_PBS_OBX_PASSWORD_EVT;
      break;
    case OBX_PUT_REQ_EVT:
      OBX_PutRsp(handle, OBX_RSP_BAD_REQUEST, nullptr);
      if (p_pkt) GKI_freebuf(p_pkt);
      return;
    case OBX_TIMEOUT_EVT:
      return;
    default:
      // Any other request is refused through the disconnect path.
      if (!p_pkt) return;
      GKI_freebuf(p_pkt);
      p_pkt = nullptr;
      evt = BTA_PBS_OBX_DISC_EVT;
      break;
  }
  auto* m = (tBTA_PBS_OBX_EVT*)GKI_getbuf(sizeof(tBTA_PBS_OBX_EVT));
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

void BTA_PbsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path,
                   BOOLEAN enable_authen, UINT8 realm_len, const UINT8* p_realm,
                   tBTA_PBS_CBACK* p_cback, UINT8 app_id) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_PBS, &bta_pbs_reg);
  GKI_sched_unlock();
  auto* m = (tBTA_PBS_API_ENABLE*)GKI_getbuf(sizeof(tBTA_PBS_API_ENABLE));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_PBS_API_ENABLE_EVT;
  m->sec_mask = (UINT8)(sec_mask | 0x36);  // authentication and encryption both ways
  if (p_service_name) strncpy(m->servname, p_service_name, BTA_PBS_SERVICE_NAME_LEN);
  if (p_root_path) strncpy(m->root_path, p_root_path, BTA_PBS_MAX_PATH);
  m->auth_enabled = enable_authen;
  m->realm_len = realm_len > BTA_PBS_MAX_REALM_LEN ? BTA_PBS_MAX_REALM_LEN : realm_len;
  if (p_realm && m->realm_len) memcpy(m->realm, p_realm, m->realm_len);
  m->p_cback = p_cback;
  m->app_id = app_id;
  bta_sys_sendmsg(m);
}

void BTA_PbsDisable(void) {
  bta_sys_deregister(BTA_ID_PBS);
  post_event(BTA_PBS_API_DISABLE_EVT);
}

void BTA_PbsClose(void) {
  post_event(BTA_PBS_API_CLOSE_EVT);
}

void BTA_PbsAuthRsp(const char* p_password, const char* p_userid) {
  auto* m = (tBTA_PBS_API_AUTHRSP*)GKI_getbuf(sizeof(tBTA_PBS_API_AUTHRSP));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_PBS_API_AUTHRSP_EVT;
  if (p_password) {
    m->key_len = (UINT8)strnlen(p_password, BTA_PBS_MAX_AUTH_KEY_SIZE);
    memcpy(m->key, p_password, m->key_len);
  }
  if (p_userid) {
    m->userid_len = (UINT8)strnlen(p_userid, BTA_PBS_MAX_AUTH_USER_SIZE);
    memcpy(m->userid, p_userid, m->userid_len);
  }
  bta_sys_sendmsg(m);
}

void BTA_PbsAccessRsp(tBTA_PBS_OPER oper, tBTA_PBS_ACCESS_TYPE access, const char* p_name) {
  auto* m = (tBTA_PBS_API_ACCESSRSP*)GKI_getbuf(sizeof(tBTA_PBS_API_ACCESSRSP));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_PBS_API_ACCESSRSP_EVT;
  m->oper = oper;
  // Only an explicit allow grants.
  m->access = access == BTA_PBS_ACCESS_ALLOW ? BTA_PBS_ACCESS_ALLOW : BTA_PBS_ACCESS_FORBID;
  if (p_name) strncpy(m->name, p_name, sizeof m->name - 1);
  bta_sys_sendmsg(m);
}
