// File transfer server: API messages, the OBEX callback and the state table.
#include <string.h>

#include "bt_trace.h"
#include "bta_fts_int.h"

// State shared with the request handlers, which reach it through a reference of their own. A
// transfer runs over several messages, so whatever must outlive one message is kept here.
tBTA_FTS_CB bta_fts_cb;

const tBTA_FT_CFG bta_ft_cfg = {0, TRUE, 0, 0, TRUE, 1};

namespace {

// Action codes held in the table cells and turned into handler calls by the switch in
// bta_fts_sm_execute. A new code needs a case there, because the switch has no default and would
// silently do nothing for it.
enum : UINT8 {
  A_IGNORE,
  A_RESUME,
  A_DISABLE,
  A_CLOSE,
  A_CONNECT,
  A_PASSWORD,
  A_DISABLE_CMPL,
  A_AUTHRSP,
  A_CONN_ERR,
  A_DISC,
  A_TRANS_CLOSE,
  A_TOUT,
  A_ACCRSP,
  A_CI_WRITE,
  A_CI_READ,
  A_CI_OPEN,
  A_CI_DIRENTRY,
  A_SESSION,
  A_ABORT,
  A_PUT,
  A_GET,
  A_SETPATH,
  A_ACTION,
  A_GASP_ERR,
  A_CLOSE_CMPL,
  A_DISC_ERR,
};

struct Cell {
  UINT8 action;
  UINT8 next;
};

// The state values double as column indexes, so they must run from 0 to 4 in the column order of
// the table.
constexpr UINT8 I = BTA_FTS_IDLE_ST, L = BTA_FTS_LISTEN_ST, W = BTA_FTS_W4_AUTH_ST,
                C = BTA_FTS_CONN_ST, X = BTA_FTS_CLOSING_ST;
// Cannot clash with a state, since a row has just the columns 0 to 4.
constexpr UINT8 kKeep = 0xFF;
// Events 0x800 to 0x816 inclusive make 23 rows.
constexpr int kEvents = 23;

struct Row {
  Cell st[5];
};

// Rows by the event's low byte; columns idle, listen, w4 auth, connected, closing.
constexpr Cell K = {A_IGNORE, kKeep};
// Rows are found by subtraction, so they must stay in event order without gaps. Close, 0x803,
// while connected is row 3, column 3: it runs A_CLOSE and enters closing. There a file system
// answer, 0x804 to 0x807, counts as the end of closing and leads back to listen.
constexpr Row kTable[kEvents] = {
    /* 0x800 disable */ {{K, {A_DISABLE, kKeep}, {A_DISABLE, kKeep}, {A_DISABLE, kKeep}, {A_DISABLE, kKeep}}},
    /* 0x801 authrsp */ {{K, K, {A_AUTHRSP, L}, K, K}},
    /* 0x802 accessrsp */ {{K, K, K, {A_ACCRSP, kKeep}, K}},
    /* 0x803 close */ {{K, {A_CLOSE, kKeep}, {A_CLOSE, X}, {A_CLOSE, X}, K}},
    /* 0x804 ci write */ {{K, K, K, {A_CI_WRITE, kKeep}, {A_CLOSE_CMPL, L}}},
    /* 0x805 ci read */ {{K, K, K, {A_CI_READ, kKeep}, {A_CLOSE_CMPL, L}}},
    /* 0x806 ci open */ {{K, K, K, {A_CI_OPEN, kKeep}, {A_CLOSE_CMPL, L}}},
    /* 0x807 ci direntry */ {{K, K, K, {A_CI_DIRENTRY, kKeep}, {A_CLOSE_CMPL, L}}},
    /* 0x808 obx conn */ {{K, {A_CONNECT, C}, {A_CONN_ERR, kKeep}, {A_SESSION, kKeep}, {A_CONN_ERR, kKeep}}},
    /* 0x809 obx disc */ {{K, K, {A_DISC, kKeep}, {A_DISC, X}, K}},
    /* 0x80A obx abort */ {{K, K, K, {A_ABORT, kKeep}, {A_ABORT, kKeep}}},
    /* 0x80B obx password */ {{K, {A_PASSWORD, W}, K, {A_IGNORE, W}, K}},
    /* 0x80C obx close */ {{K, K, {A_TRANS_CLOSE, X}, {A_TRANS_CLOSE, X}, {A_TRANS_CLOSE, kKeep}}},
    /* 0x80D obx put */ {{K, K, K, {A_PUT, kKeep}, K}},
    /* 0x80E obx get */ {{K, K, K, {A_GET, kKeep}, K}},
    /* 0x80F obx setpath */ {{K, K, K, {A_SETPATH, kKeep}, K}},
    /* 0x810 ci session */ {{{A_RESUME, L}, K, K, K, K}},
    /* 0x811 obx action */ {{K, K, K, {A_ACTION, kKeep}, K}},
    /* 0x812 appl tout */ {{K, K, {A_TOUT, kKeep}, {A_TOUT, L}, K}},
    /* 0x813 disc err */ {{K, K, K, K, {A_DISC_ERR, C}}},
    /* 0x814 gasp err */ {{K, K, K, {A_GASP_ERR, kKeep}, {A_GASP_ERR, kKeep}}},
    /* 0x815 close cmpl */ {{K, K, K, K, {A_CLOSE_CMPL, L}}},
    /* 0x816 disable cmpl */ {{K, {A_DISABLE_CMPL, I}, {A_DISABLE_CMPL, I}, {A_DISABLE_CMPL, I}, {A_DISABLE_CMPL, I}}},
};

// Picks out 0x808 to 0x80F and 0x811. Other messages can be as short as a bare BT_HDR, so this
// must be asked before p_pkt is read.
bool carries_packet(UINT16 evt) {
  return (evt >= BTA_FTS_OBX_CONN_EVT && evt <= BTA_FTS_OBX_SETPATH_EVT) ||
         evt == BTA_FTS_OBX_ACTION_EVT;
}

const tBTA_SYS_REG bta_fts_reg = {bta_fts_hdl_event, BTA_FtsDisable};

// Sends an event that has no arguments. With no free buffer the event is dropped and the caller is
// not told.
void post_event(UINT16 evt) {
  auto* m = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->event = evt;
  bta_sys_sendmsg(m);
}

}  // namespace

// Looks up the cell for the event and the current state, changes the state, then runs the action.
void bta_fts_sm_execute(BT_HDR* p_msg) {
  tBTA_FTS_CB& cb = bta_fts_cb;
  // An event below the first one wraps to a large unsigned value, 0x7FF giving 0xFFFF, so the
  // single upper bound check also rejects it.
  UINT16 row = (UINT16)(p_msg->event - BTA_FTS_API_DISABLE_EVT);
  if (row >= kEvents || cb.state > BTA_FTS_CLOSING_ST) return;
  Cell cell = kTable[row].st[cb.state];
  // The state changes before the action runs, so a handler sees the new state, and a state it sets
  // itself is not overwritten afterwards.
  if (cell.next != kKeep) cb.state = cell.next;
  auto* obx = (tBTA_FTS_OBX_EVT*)p_msg;
  switch (cell.action) {
    case A_IGNORE:
      // No handler takes over the packet of an ignored event, so it is released here or it would
      // leak.
      if (carries_packet(p_msg->event) && obx->p_pkt) {
        GKI_freebuf(obx->p_pkt);
        obx->p_pkt = nullptr;
      }
      break;
    case A_RESUME: bta_fts_ci_resume(p_msg); break;
    case A_DISABLE: bta_fts_api_disable(p_msg); break;
    case A_CLOSE: bta_fts_api_close(); break;
    case A_CONNECT: bta_fts_obx_connect(obx); break;
    case A_PASSWORD: bta_fts_obx_password(obx); break;
    case A_DISABLE_CMPL: bta_fts_disable_cmpl(); break;
    case A_AUTHRSP: bta_fts_api_authrsp((tBTA_FTS_API_AUTHRSP*)p_msg); break;
    case A_CONN_ERR: bta_fts_conn_err_rsp(obx); break;
    case A_DISC: bta_fts_obx_disc(obx); break;
    case A_TRANS_CLOSE: bta_fts_obx_close(obx); break;
    case A_TOUT: bta_fts_appl_tout(); break;
    case A_ACCRSP: bta_fts_api_accessrsp((tBTA_FTS_API_ACCESSRSP*)p_msg); break;
    case A_CI_WRITE: bta_fts_ci_write(p_msg); break;
    case A_CI_READ: bta_fts_ci_read(p_msg); break;
    case A_CI_OPEN: bta_fts_ci_open(p_msg); break;
    case A_CI_DIRENTRY: bta_fts_ci_direntry(p_msg); break;
    case A_SESSION: bta_fts_session_req(obx); break;
    case A_ABORT: bta_fts_obx_abort(obx); break;
    case A_PUT: bta_fts_obx_put(obx); break;
    case A_GET: bta_fts_obx_get(obx); break;
    case A_SETPATH: bta_fts_obx_setpath(obx); break;
    case A_ACTION: bta_fts_obx_action(obx); break;
    case A_GASP_ERR: bta_fts_gasp_err_rsp(obx); break;
    case A_CLOSE_CMPL: bta_fts_close_complete(p_msg); break;
    case A_DISC_ERR: bta_fts_disc_err_rsp(obx); break;
  }
}

// Enabling and link moves bypass the state table. After any other event the power state is
// compared with the outcome, so the busy or idle report reflects what the handler just did.
BOOLEAN bta_fts_hdl_event(BT_HDR* p_msg) {
  tBTA_FTS_CB& cb = bta_fts_cb;
  switch (p_msg->event) {
    case BTA_FTS_API_ENABLE_EVT:
      bta_fts_enable((tBTA_FTS_API_ENABLE*)p_msg);
      return TRUE;
    case BTA_FTS_AMP_EVT:
    case BTA_FTS_BREDR_EVT: {
      bool amp = p_msg->event == BTA_FTS_AMP_EVT;
      tBTA_FTS d;
      if (amp) {
        APPL_TRACE_EVENT("BTA FTS informs DM/PM it's over AMP");
        bta_sys_amp(BTA_ID_FTS, cb.app_id, cb.bd_addr);
      } else {
        APPL_TRACE_EVENT("BTA FTS informs DM/PM it's over BR/EDR");
        bta_sys_idle(BTA_ID_FTS, cb.app_id, cb.bd_addr);
      }
      // While this is BTA_FTS_LINK_AMP, neither comparison below matches and no busy or idle
      // reports are made. After a move to BR/EDR, an operation still running is reported busy at
      // the next event handled while connected.
      cb.pm_state = amp ? BTA_FTS_LINK_AMP : BTA_FTS_LINK_IDLE;
      d.link = amp ? 3 : 2;
      if (cb.p_cback) cb.p_cback(BTA_FTS_CHANNEL_MOVED_EVT, &d);
      return TRUE;
    }
    default:
      bta_fts_sm_execute(p_msg);
      break;
  }
  // A put that starts on an idle link sets obx_oper, so busy is reported once. Later packets find
  // the link already busy and report nothing, until obx_oper returns to FTS_OP_NONE.
  if (cb.state == BTA_FTS_CONN_ST) {
    if (cb.pm_state == BTA_FTS_LINK_IDLE && cb.obx_oper != FTS_OP_NONE) {
      APPL_TRACE_DEBUG("BTA FTS informs DM/PM busy state");
      bta_sys_busy(BTA_ID_FTS, cb.app_id, cb.bd_addr);
      cb.pm_state = BTA_FTS_LINK_BUSY;
    } else if (cb.pm_state == BTA_FTS_LINK_BUSY && cb.obx_oper == FTS_OP_NONE) {
      APPL_TRACE_DEBUG("BTA FTS informs DM/PM idle state");
      bta_sys_idle(BTA_ID_FTS, cb.app_id, cb.bd_addr);
      cb.pm_state = BTA_FTS_LINK_IDLE;
    }
  } else if (cb.state == BTA_FTS_LISTEN_ST) {
    // Presetting busy, without a report, makes the first event that ends in the connected state
    // with no operation running report idle.
    cb.pm_state = BTA_FTS_LINK_BUSY;
  }
  return TRUE;
}

// Turns an OBEX callback into a queued message. The packet travels with the message, and obx_event
// keeps the original code because several callbacks share one event.
void bta_fts_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                       BT_HDR* p_pkt) {
  UINT16 evt;
  UINT16 extra = 0;
  switch (event) {
    case OBX_CONNECT_REQ_EVT:
    case OBX_SESSION_REQ_EVT:
      evt = BTA_FTS_OBX_CONN_EVT;
      break;
    case OBX_SESSION_INFO_EVT:
      evt = BTA_FTS_OBX_CONN_EVT;
      // Bytes of session info to carry behind the message structure.
      extra = 32;
      break;
    case OBX_DISCONNECT_REQ_EVT: evt = BTA_FTS_OBX_DISC_EVT; break;
    case OBX_PUT_REQ_EVT: evt = BTA_FTS_OBX_PUT_EVT; break;
    case OBX_GET_REQ_EVT: evt = BTA_FTS_OBX_GET_EVT; break;
    case OBX_SETPATH_REQ_EVT: evt = BTA_FTS_OBX_SETPATH_EVT; break;
    case OBX_ABORT_REQ_EVT: evt = BTA_FTS_OBX_ABORT_EVT; break;
    case OBX_ACTION_REQ_EVT: evt = BTA_FTS_OBX_ACTION_EVT; break;
    case OBX_CLOSE_IND_EVT: evt = BTA_FTS_OBX_CLOSE_EVT; break;
    case OBX_PASSWORD_EVT: evt = BTA_FTS_OBX_PASSWORD_EVT; break;
    case OBX_CHANNEL_MOVED_EVT:
      evt = OBX_GetControllerId(handle) ? BTA_FTS_AMP_EVT : BTA_FTS_BREDR_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      return;
    default:
      // An unlisted event matters only if it brings a packet; it is then passed on as a disconnect
      // event.
      if (!p_pkt) return;
      evt = BTA_FTS_OBX_DISC_EVT;
      break;
  }
  auto* m = (tBTA_FTS_OBX_EVT*)GKI_getbuf((UINT16)(sizeof(tBTA_FTS_OBX_EVT) + extra));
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
  if (extra) {
    // The params assignment copied just the pointer, and the message is handled later, so the
    // bytes themselves move into the message buffer. A null source gives zeros, which the memset
    // above does not provide because it stops at the structure's end.
    UINT8* copy = (UINT8*)(m + 1);
    if (param.sess.p_sess_info)
      memcpy(copy, param.sess.p_sess_info, extra);
    else
      memset(copy, 0, extra);
    m->params.sess.p_sess_info = copy;
  }
  bta_sys_sendmsg(m);
}

// ---- API ----

void BTA_FtsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path,
                   BOOLEAN enable_authen, UINT8 realm_len, const UINT8* p_realm,
                   tBTA_FTS_CBACK* p_cback, UINT8 app_id) {
  // Registration comes before the enable message is sent, so a handler is in place when it is
  // delivered.
  GKI_sched_lock();
  bta_sys_register(BTA_ID_FTS, &bta_fts_reg);
  GKI_sched_unlock();
  // A root longer than max_path_len is cut to that length, and a null one becomes an empty string.
  size_t root_len = p_root_path ? strnlen(p_root_path, p_bta_fs_cfg->max_path_len) : 0;
  auto* m = (tBTA_FTS_API_ENABLE*)GKI_getbuf((UINT16)(sizeof(tBTA_FTS_API_ENABLE) + root_len + 1));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_FTS_API_ENABLE_EVT;
  m->p_cback = p_cback;
  if (p_service_name) strncpy(m->servicename, p_service_name, BTA_FTS_SERVICE_NAME_LEN);
  // The path sits behind the structure in the same buffer, so this pointer is good only as long as
  // the message.
  m->p_root_path = (char*)(m + 1);
  if (root_len) memcpy(m->p_root_path, p_root_path, root_len);
  m->p_root_path[root_len] = '\0';
  m->realm_len = realm_len > BTA_FTS_REALM_LEN ? BTA_FTS_REALM_LEN : realm_len;
  if (p_realm && m->realm_len) memcpy(m->realm, p_realm, m->realm_len);
  m->sec_mask = sec_mask;
  m->app_id = app_id;
  m->auth_enabled = enable_authen;
  bta_sys_sendmsg(m);
}

void BTA_FtsDisable(void) {
  bta_sys_deregister(BTA_ID_FTS);
  post_event(BTA_FTS_API_DISABLE_EVT);
}

// The effect depends on the state: idle and closing ignore it, listen runs the close action and
// stays, the other two move to closing.
void BTA_FtsClose(void) {
  post_event(BTA_FTS_API_CLOSE_EVT);
}

// Accepted only while waiting for authentication. The table then returns to listen, since that is
// the state in which the peer's next connect event is accepted.
void BTA_FtsAuthRsp(const char* p_password, const char* p_userid) {
  auto* m = (tBTA_FTS_API_AUTHRSP*)GKI_getbuf(sizeof(tBTA_FTS_API_AUTHRSP));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_FTS_API_AUTHRSP_EVT;
  if (p_password) {
    // Longer texts are cut. The length field says how many bytes count, and a null argument leaves
    // it at 0.
    m->p_len = (UINT8)strnlen(p_password, BTA_FTS_PASSWORD_LEN);
    memcpy(m->password, p_password, m->p_len);
  }
  if (p_userid) {
    m->uid_len = (UINT8)strnlen(p_userid, BTA_FTS_USERID_LEN);
    memcpy(m->userid, p_userid, m->uid_len);
  }
  bta_sys_sendmsg(m);
}

void BTA_FtsAccessRsp(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char* p_name) {
  // One character more than a path may have: a longer one is refused, not cut.
  size_t n = p_name ? strnlen(p_name, (size_t)p_bta_fs_cfg->max_path_len + 1) + 1 : 0;
  auto* m = (tBTA_FTS_API_ACCESSRSP*)GKI_getbuf((UINT16)(sizeof(tBTA_FTS_API_ACCESSRSP) + n));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_FTS_API_ACCESSRSP_EVT;
  m->oper = oper;
  // Any value other than allow is taken as a refusal.
  m->flag = access == BTA_FT_ACCESS_ALLOW ? BTA_FT_ACCESS_ALLOW : BTA_FT_ACCESS_FORBID;
  if (p_name) {
    m->p_name = (char*)(m + 1);
    memcpy(m->p_name, p_name, n - 1);
    m->p_name[n - 1] = '\0';
  }
  bta_sys_sendmsg(m);
}
