// File transfer client: API messages, the OBEX callback and the state table.
#include <string.h>

#include "bt_trace.h"
#include "bta_ftc_int.h"

tBTA_FTC_CB bta_ftc_cb;

const tBTA_FTC_CFG bta_ftc_cfg = {nullptr, TRUE, FALSE, "PBAP PCE", 7000, 2000, 10000};
const tBTA_FTC_CFG* p_bta_ftc_cfg = &bta_ftc_cfg;

namespace {

typedef void (*tAction)(BT_HDR*);
constexpr UINT8 KEEP = 0xFF;

struct Row {
  UINT8 evt;  // low byte of the event
  tAction a1, a2;
  UINT8 next;
};

constexpr UINT8 I = BTA_FTC_IDLE_ST, W = BTA_FTC_W4_CONN_ST, C = BTA_FTC_CONN_ST,
                S = BTA_FTC_SUSPENDING_ST, X = BTA_FTC_CLOSING_ST;

// Events by their number in the module.
enum : UINT8 {
  E_DISABLE, E_OPEN, E_CLOSE, E_PUT, E_GET, E_LIST, E_CHDIR, E_MKDIR, E_REMOVE, E_AUTH,
  E_ABORT, E_ACTION, E_ACT_RSP, E_CI_SESS, E_SDP_OK, E_SDP_FAIL, E_SDP_NEXT, E_CI_WRITE,
  E_CI_READ, E_CI_OPEN, E_CONN_RSP, E_ABORT_RSP, E_TOUT, E_PASSWORD, E_OBX_CLOSE, E_PUT_RSP,
  E_GET_RSP, E_SP_RSP, E_CMPL, E_CLOSE_CMPL, E_DISABLE_CMPL, E_RSP_TOUT,
};

const Row kIdle[] = {
    {E_DISABLE, bta_ftc_set_disable, bta_ftc_initialize, KEEP},
    {E_OPEN, bta_ftc_init_open, bta_ftc_find_service, W},
    {E_ACT_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_CONN_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_ABORT_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_TOUT, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_PASSWORD, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_OBX_CLOSE, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_PUT_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_GET_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_SP_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
};
const Row kW4Conn[] = {
    {E_DISABLE, bta_ftc_set_disable, bta_ftc_stop_client, X},
    {E_CLOSE, bta_ftc_stop_client, nullptr, X},
    {E_PUT, bta_ftc_bic_put, nullptr, KEEP},
    {E_AUTH, bta_ftc_send_authrsp, nullptr, KEEP},
    {E_ABORT, bta_ftc_bic_abort, nullptr, KEEP},
    {E_ACT_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_ABORT_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_PUT_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_GET_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_SP_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_CI_SESS, bta_ftc_ci_resume, nullptr, KEEP},
    {E_SDP_OK, bta_ftc_free_db, bta_ftc_start_client, KEEP},
    {E_SDP_FAIL, bta_ftc_free_db, bta_ftc_close, X},
    {E_SDP_NEXT, bta_ftc_free_db, bta_ftc_find_service, KEEP},
    {E_CONN_RSP, bta_ftc_obx_conn_rsp, nullptr, C},
    {E_TOUT, bta_ftc_obx_timeout, nullptr, KEEP},
    {E_PASSWORD, bta_ftc_obx_password, nullptr, KEEP},
    {E_OBX_CLOSE, bta_ftc_close, nullptr, X},
    {E_CLOSE_CMPL, bta_ftc_close_complete, nullptr, I},
    {E_DISABLE_CMPL, nullptr, nullptr, I},
    {E_RSP_TOUT, nullptr, nullptr, I},
};
const Row kConn[] = {
    {E_DISABLE, bta_ftc_set_disable, bta_ftc_stop_client, X},
    {E_CLOSE, bta_ftc_stop_client, nullptr, X},
    {E_PUT, bta_ftc_init_putfile, nullptr, KEEP},
    {E_GET, bta_ftc_init_getfile, nullptr, KEEP},
    {E_LIST, bta_ftc_listdir, nullptr, KEEP},
    {E_CHDIR, bta_ftc_chdir, nullptr, KEEP},
    {E_MKDIR, bta_ftc_mkdir, nullptr, KEEP},
    {E_REMOVE, bta_ftc_remove, nullptr, KEEP},
    {E_AUTH, bta_ftc_send_authrsp, nullptr, KEEP},
    {E_ABORT, bta_ftc_abort, nullptr, KEEP},
    {E_ACTION, bta_ftc_api_action, nullptr, KEEP},
    {E_ACT_RSP, bta_ftc_obx_action_rsp, nullptr, KEEP},
    {E_CI_WRITE, bta_ftc_ci_write, nullptr, KEEP},
    {E_CI_READ, bta_ftc_ci_read, nullptr, KEEP},
    {E_CI_OPEN, bta_ftc_ci_open, nullptr, KEEP},
    {E_CONN_RSP, bta_ftc_suspended, nullptr, KEEP},
    {E_ABORT_RSP, bta_ftc_obx_abort_rsp, nullptr, KEEP},
    {E_TOUT, bta_ftc_obx_timeout, nullptr, KEEP},
    {E_PASSWORD, bta_ftc_obx_password, nullptr, KEEP},
    {E_OBX_CLOSE, bta_ftc_close, nullptr, X},
    {E_PUT_RSP, bta_ftc_obx_put_rsp, nullptr, KEEP},
    {E_GET_RSP, bta_ftc_obx_get_rsp, nullptr, KEEP},
    {E_SP_RSP, bta_ftc_obx_setpath_rsp, nullptr, KEEP},
    {E_CMPL, bta_ftc_trans_cmpl, nullptr, KEEP},
    {E_DISABLE_CMPL, nullptr, nullptr, I},
    {E_RSP_TOUT, bta_ftc_rsp_timeout, nullptr, KEEP},
};
const Row kSuspending[] = {
    {E_DISABLE, bta_ftc_set_disable, bta_ftc_stop_client, X},
    {E_CLOSE, bta_ftc_stop_client, nullptr, X},
    {E_CI_WRITE, bta_ftc_ci_write, nullptr, KEEP},
    {E_CI_READ, bta_ftc_ci_read, nullptr, KEEP},
    {E_CI_OPEN, bta_ftc_ci_open, nullptr, KEEP},
    {E_CONN_RSP, bta_ftc_obx_sess_rsp, nullptr, X},
    {E_ABORT_RSP, bta_ftc_obx_abort_rsp, nullptr, KEEP},
    {E_TOUT, bta_ftc_obx_timeout, nullptr, KEEP},
    {E_PASSWORD, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_SP_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_OBX_CLOSE, bta_ftc_close, nullptr, X},
    {E_PUT_RSP, bta_ftc_obx_put_rsp, nullptr, KEEP},
    {E_GET_RSP, bta_ftc_obx_get_rsp, nullptr, KEEP},
    {E_DISABLE_CMPL, nullptr, nullptr, I},
    {E_RSP_TOUT, bta_ftc_rsp_timeout, nullptr, X},
};
const Row kClosing[] = {
    {E_DISABLE, bta_ftc_set_disable, nullptr, KEEP},
    {E_ACT_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_CONN_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_PASSWORD, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_PUT_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_GET_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_SP_RSP, bta_ftc_ignore_obx, nullptr, KEEP},
    {E_SDP_OK, bta_ftc_free_db, bta_ftc_close, KEEP},
    {E_SDP_FAIL, bta_ftc_free_db, bta_ftc_close, KEEP},
    {E_SDP_NEXT, bta_ftc_free_db, bta_ftc_close, KEEP},
    {E_CI_WRITE, bta_ftc_close_complete, nullptr, I},
    {E_CI_READ, bta_ftc_close_complete, nullptr, I},
    {E_CI_OPEN, bta_ftc_close_complete, nullptr, I},
    {E_CLOSE_CMPL, bta_ftc_close_complete, nullptr, I},
    {E_ABORT_RSP, bta_ftc_obx_abort_rsp, nullptr, KEEP},
    {E_TOUT, bta_ftc_obx_timeout, nullptr, KEEP},
    {E_OBX_CLOSE, bta_ftc_close, nullptr, KEEP},
    {E_DISABLE_CMPL, nullptr, nullptr, I},
    {E_RSP_TOUT, bta_ftc_rsp_timeout, bta_ftc_close_complete, I},
};

struct Table {
  const Row* rows;
  size_t n;
};
const Table kTables[] = {{kIdle, sizeof kIdle / sizeof(Row)},
                         {kW4Conn, sizeof kW4Conn / sizeof(Row)},
                         {kConn, sizeof kConn / sizeof(Row)},
                         {kSuspending, sizeof kSuspending / sizeof(Row)},
                         {kClosing, sizeof kClosing / sizeof(Row)}};


const tBTA_SYS_REG bta_ftc_reg = {bta_ftc_hdl_event, BTA_FtcDisable};

}  // namespace

void bta_ftc_sm_execute(BT_HDR* p_msg) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  if ((p_msg->event >> 8) != BTA_ID_FTC || cb.state > BTA_FTC_CLOSING_ST) return;
  UINT8 evt = (UINT8)(p_msg->event & 0xFF);
  const Table& t = kTables[cb.state];
  const Row* row = nullptr;
  for (size_t i = 0; i < t.n && !row; i++)
    if (t.rows[i].evt == evt) row = &t.rows[i];
  if (!row || !row->a1) {
    if (bta_ftc_carries_pkt(p_msg->event)) bta_ftc_ignore_obx(p_msg);  // the packet is ours
    if (!row) return;
  }
  if (row->next != KEEP) cb.state = row->next;
  if (row->a1) row->a1(p_msg);
  if (row->a2) row->a2(p_msg);
}

void bta_ftc_simple_event(UINT16 event, UINT8 rsp_code) {
  tBTA_FTC_OBX_EVT m;
  memset(&m, 0, sizeof m);
  m.hdr.event = event;
  m.rsp_code = rsp_code;
  bta_ftc_sm_execute(&m.hdr);
}

BOOLEAN bta_ftc_hdl_event(BT_HDR* p_msg) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  switch (p_msg->event) {
    case BTA_FTC_API_ENABLE_EVT:
      bta_ftc_enable(p_msg);
      return TRUE;
    case BTA_FTC_AMP_EVT:
    case BTA_FTC_BREDR_EVT: {
      bool amp = p_msg->event == BTA_FTC_AMP_EVT;
      if (amp) {
        APPL_TRACE_EVENT("BTA FTC informs DM/PM it's over AMP");
        bta_sys_amp(BTA_ID_FTC, cb.app_id, cb.bd_addr);
      } else {
        APPL_TRACE_EVENT("BTA FTC informs DM/PM it's over BR/EDR");
        bta_sys_idle(BTA_ID_FTC, cb.app_id, cb.bd_addr);
      }
      cb.pm_state = amp ? 2 : 1;
      tBTA_FTC d;
      d.link = amp ? BTA_FTC_LINK_AMP : BTA_FTC_LINK_BREDR;
      if (cb.p_cback) cb.p_cback(BTA_FTC_LINK_EVT, &d);
      return TRUE;
    }
    case BTA_FTC_API_SWITCH_MODE_EVT: {
      cb.switch_mode = ((tBTA_FTC_API_REQ*)p_msg)->flag;
      if (cb.state == BTA_FTC_CONN_ST) {
        static const UINT32 criteria[] = {0x80000005, 5, 0};
        if (cb.switch_mode < 3) OBX_ChangeCriteria(cb.obx_handle, criteria[cb.switch_mode]);
      }
      return TRUE;
    }
    default:
      if (!cb.is_enabled) {
        if (bta_ftc_carries_pkt(p_msg->event)) bta_ftc_ignore_obx(p_msg);
        return TRUE;
      }
      bta_ftc_sm_execute(p_msg);
  }
  if (cb.state == BTA_FTC_CONN_ST) {
    if (cb.pm_state == 0 && cb.obx_oper == FTC_OP_NONE) {
      APPL_TRACE_EVENT("BTA FTC informs DM/PM idle state");
      bta_sys_idle(BTA_ID_FTC, cb.app_id, cb.bd_addr);
      cb.pm_state = 1;
    } else if (cb.pm_state == 1 && cb.obx_oper != FTC_OP_NONE) {
      APPL_TRACE_EVENT("BTA FTC informs DM/PM busy state");
      bta_sys_busy(BTA_ID_FTC, cb.app_id, cb.bd_addr);
      cb.pm_state = 0;
    }
  }
  return TRUE;
}

void bta_ftc_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                       tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  UINT16 evt;
  switch (event) {
    case OBX_CONNECT_RSP_EVT:
    case OBX_SESSION_RSP_EVT:
      if (rsp_code != OBX_RSP_OK) {
        APPL_TRACE_WARNING("FTC_CBACK: Bad connect response 0x%02x", rsp_code);
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
      }
      evt = BTA_FTC_OBX_CONN_RSP_EVT;
      break;
    case OBX_SESSION_INFO_EVT:
      evt = BTA_FTC_OBX_CONN_RSP_EVT;
      break;
    case OBX_PUT_RSP_EVT:
      evt = BTA_FTC_OBX_PUT_RSP_EVT;
      break;
    case OBX_GET_RSP_EVT:
      evt = BTA_FTC_OBX_GET_RSP_EVT;
      break;
    case OBX_SETPATH_RSP_EVT:
      evt = BTA_FTC_OBX_SETPATH_RSP_EVT;
      break;
    case OBX_ABORT_RSP_EVT:
      evt = BTA_FTC_OBX_ABORT_RSP_EVT;
      break;
    case OBX_ACTION_RSP_EVT:
      evt = BTA_FTC_OBX_ACTION_RSP_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      evt = BTA_FTC_OBX_CLOSE_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      evt = BTA_FTC_OBX_TOUT_EVT;
      break;
    case OBX_PASSWORD_EVT:
      evt = BTA_FTC_OBX_PASSWORD_EVT;
      break;
    case OBX_CHANNEL_MOVED_EVT:
      evt = OBX_GetControllerId(handle) ? BTA_FTC_AMP_EVT : BTA_FTC_BREDR_EVT;
      break;
    default:
      if (p_pkt) GKI_freebuf(p_pkt);
      return;
  }
  auto* m = (tBTA_FTC_OBX_EVT*)GKI_getbuf(sizeof(tBTA_FTC_OBX_EVT));
  if (!m) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  memset(m, 0, sizeof *m);
  m->hdr.event = evt;
  m->handle = handle;
  m->rsp_code = rsp_code;
  m->param = param;
  m->p_pkt = p_pkt;
  m->obx_event = event;
  bta_sys_sendmsg(m);
}

// ---- API ----

namespace {

// A request with up to two name copies behind it.
void post_req(UINT16 evt, const char* p1 = nullptr, const char* p2 = nullptr, UINT8 flag = 0,
              const tBTA_FTC_PB_PARAM* p_param = nullptr, const BD_ADDR bd_addr = nullptr) {
  size_t n1 = p1 ? strnlen(p1, BTA_FTC_MAX_NAME) + 1 : 0,
         n2 = p2 ? strnlen(p2, BTA_FTC_MAX_NAME) + 1 : 0;
  auto* m = (tBTA_FTC_API_REQ*)GKI_getbuf((UINT16)(sizeof(tBTA_FTC_API_REQ) + n1 + n2));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = evt;
  m->flag = flag;
  if (bd_addr) memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  if (p_param) {
    m->param = *p_param;
    m->param.value[BTA_FTC_SEARCH_VALUE_LEN] = '\0';
    m->has_param = TRUE;
  }
  char* p = (char*)(m + 1);
  auto copy = [&p](const char* src, size_t n) {
    char* dst = p;
    memcpy(dst, src, n - 1);
    dst[n - 1] = '\0';
    p += n;
    return dst;
  };
  if (p1) m->p_name = copy(p1, n1);
  if (p2) m->p_name2 = copy(p2, n2);
  bta_sys_sendmsg(m);
}

}  // namespace

void BTA_FtcEnable(tBTA_FTC_CBACK* p_cback, UINT8 app_id) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_FTC, &bta_ftc_reg);
  GKI_sched_unlock();
  auto* m = (tBTA_FTC_API_ENABLE*)GKI_getbuf(sizeof(tBTA_FTC_API_ENABLE));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_FTC_API_ENABLE_EVT;
  m->p_cback = p_cback;
  m->app_id = app_id;
  bta_sys_sendmsg(m);
}

void BTA_FtcDisable(void) {
  bta_sys_deregister(BTA_ID_FTC);
  post_req(BTA_FTC_API_DISABLE_EVT);
}

void BTA_FtcOpen(const BD_ADDR bd_addr, UINT32 services, UINT8 sec_mask, UINT8 srm) {
  auto* m = (tBTA_FTC_API_REQ*)GKI_getbuf(sizeof(tBTA_FTC_API_REQ));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_FTC_API_OPEN_EVT;
  memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  m->services = services;
  m->sec_mask = sec_mask;
  m->srm = srm;
  bta_sys_sendmsg(m);
}

void BTA_FtcClose(BOOLEAN suspend) {
  post_req(BTA_FTC_API_CLOSE_EVT, nullptr, nullptr, suspend);
}

void BTA_FtcPutFile(const char* p_local) {
  post_req(BTA_FTC_API_PUTFILE_EVT, p_local ? p_local : "");
}

void BTA_FtcGetFile(const char* p_remote, const char* p_local, const tBTA_FTC_PB_PARAM* p_param,
                    UINT8 kind) {
  post_req(BTA_FTC_API_GETFILE_EVT, p_remote ? p_remote : "", p_local ? p_local : "", kind,
           p_param);
}

void BTA_FtcListDir(const char* p_name, const tBTA_FTC_PB_PARAM* p_param) {
  post_req(BTA_FTC_API_LISTDIR_EVT, p_name ? p_name : "", nullptr, 0, p_param);
}

void BTA_FtcChDir(const char* p_name, BOOLEAN up) {
  post_req(BTA_FTC_API_CHDIR_EVT, p_name ? p_name : "", nullptr, up);
}

void BTA_FtcMkDir(const char* p_name) {
  post_req(BTA_FTC_API_MKDIR_EVT, p_name ? p_name : "");
}

void BTA_FtcRemove(const char* p_name) {
  post_req(BTA_FTC_API_REMOVE_EVT, p_name ? p_name : "");
}

void BTA_FtcAuthRsp(const char* p_password, const char* p_userid) {
  post_req(BTA_FTC_API_AUTHRSP_EVT, p_password ? p_password : "", p_userid ? p_userid : "");
}

void BTA_FtcAbort(void) {
  post_req(BTA_FTC_API_ABORT_EVT);
}

void BTA_FtcAction(UINT8 action, const char* p_src, const char* p_dest, const UINT8 perms[3]) {
  size_t n1 = strnlen(p_src ? p_src : "", BTA_FTC_MAX_NAME) + 1;
  size_t n2 = strnlen(p_dest ? p_dest : "", BTA_FTC_MAX_NAME) + 1;
  auto* m = (tBTA_FTC_API_REQ*)GKI_getbuf((UINT16)(sizeof(tBTA_FTC_API_REQ) + n1 + n2));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_FTC_API_ACTION_EVT;
  m->flag = action;
  if (perms) memcpy(m->perms, perms, 3);
  m->p_name = (char*)(m + 1);
  memcpy(m->p_name, p_src ? p_src : "", n1 - 1);
  m->p_name[n1 - 1] = '\0';
  m->p_name2 = m->p_name + n1;
  memcpy(m->p_name2, p_dest ? p_dest : "", n2 - 1);
  m->p_name2[n2 - 1] = '\0';
  bta_sys_sendmsg(m);
}

void BTA_FtcSetSwitchMode(UINT8 mode) {
  post_req(BTA_FTC_API_SWITCH_MODE_EVT, nullptr, nullptr, mode);
}
