// Message access server: the API messages, the event handler that routes
// them, both state machines, the instances' start and stop, and the
// per-peer power bookkeeping.
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_co_api.h"
#include "bta_mse_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "goep_api.h"

const tBTA_MSE_CFG bta_mse_cfg = {2000, 256};
const tBTA_MSE_CFG* p_bta_mse_cfg = &bta_mse_cfg;
tBTA_MSE_CB bta_mse_cb;

namespace {

tBTA_MSE_CB& cb = bta_mse_cb;

// The Message Access Service target.
constexpr UINT8 kMasTarget[16] = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb,
                                  0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
constexpr UINT16 kAttrMasInstanceId = 0x0315;
constexpr UINT16 kAttrSupportedMsgTypes = 0x0316;
constexpr UINT16 kCodObjectTransfer = 0x1000;

const tBTA_SYS_REG bta_mse_reg = {bta_mse_hdl_event, BTA_MseDisable};

// ---- Access-session machine ----
enum : UINT8 {
  MA_INT_CLOSE,
  MA_API_ACCESSRSP,
  MA_API_UPD_IBX_RSP,
  MA_API_SET_NOTIF_REG_RSP,
  MA_CI_GET_FENTRY,
  MA_CI_GET_ML_INFO,
  MA_CI_GET_ML_ENTRY,
  MA_CI_GET_MSG,
  MA_CI_PUSH_MSG,
  MA_CI_DEL_MSG,
  MA_OBX_CONNECT,
  MA_OBX_DISC,
  MA_OBX_CLOSE,
  MA_OBX_ABORT,
  MA_OBX_PUT,
  MA_OBX_GET,
  MA_OBX_SETPATH,
  MA_CONN_ERR_RSP,
  MA_CLOSE_COMPLETE,
  MA_IGNORE,
};

typedef void (*tMA_ACTION)(UINT8, UINT8, tBTA_MSE_DATA*);
constexpr tMA_ACTION kMaAction[] = {
    bta_mse_ma_int_close,
    bta_mse_ma_api_accessrsp,
    bta_mse_ma_api_upd_ibx_rsp,
    bta_mse_ma_api_set_notif_reg_rsp,
    bta_mse_ma_ci_get_folder_entry,
    bta_mse_ma_ci_get_ml_info,
    bta_mse_ma_ci_get_ml_entry,
    bta_mse_ma_ci_get_msg,
    bta_mse_ma_ci_push_msg,
    bta_mse_ma_ci_del_msg,
    bta_mse_ma_obx_connect,
    bta_mse_ma_obx_disc,
    bta_mse_ma_obx_close,
    bta_mse_ma_obx_abort,
    bta_mse_ma_obx_put,
    bta_mse_ma_obx_get,
    bta_mse_ma_obx_setpath,
    bta_mse_ma_conn_err_rsp,
    bta_mse_ma_close_complete,
};
static_assert(sizeof kMaAction / sizeof kMaAction[0] == MA_IGNORE, "one action a number");

struct Cell {
  UINT8 action;
  UINT8 next;
};
constexpr int kMaRows = 19;  // 0x1C00..0x1C12
constexpr UINT8 L = BTA_MSE_MA_LISTEN_ST, C = BTA_MSE_MA_CONN_ST, X = BTA_MSE_MA_CLOSING_ST;

// Rows: event - 0x1C00. Columns: listen, connected, closing.
constexpr Cell kMaTable[kMaRows][3] = {
    /* INT_CLOSE       */ {{MA_IGNORE, L}, {MA_INT_CLOSE, X}, {MA_INT_CLOSE, X}},
    /* ACCESSRSP       */ {{MA_IGNORE, L}, {MA_API_ACCESSRSP, C}, {MA_IGNORE, X}},
    /* UPD_IBX_RSP     */ {{MA_IGNORE, L}, {MA_API_UPD_IBX_RSP, C}, {MA_IGNORE, X}},
    /* SET_NOTIF_RSP   */ {{MA_IGNORE, L}, {MA_API_SET_NOTIF_REG_RSP, C}, {MA_IGNORE, X}},
    /* INT_START       */ {{MA_IGNORE, L}, {MA_IGNORE, C}, {MA_IGNORE, X}},
    /* CI_GET_FENTRY   */ {{MA_IGNORE, L}, {MA_CI_GET_FENTRY, C}, {MA_CLOSE_COMPLETE, L}},
    /* CI_GET_ML_INFO  */ {{MA_IGNORE, L}, {MA_CI_GET_ML_INFO, C}, {MA_CLOSE_COMPLETE, L}},
    /* CI_GET_ML_ENTRY */ {{MA_IGNORE, L}, {MA_CI_GET_ML_ENTRY, C}, {MA_CLOSE_COMPLETE, L}},
    /* CI_GET_MSG      */ {{MA_IGNORE, L}, {MA_CI_GET_MSG, C}, {MA_CLOSE_COMPLETE, L}},
    /* CI_PUSH_MSG     */ {{MA_IGNORE, L}, {MA_CI_PUSH_MSG, C}, {MA_CLOSE_COMPLETE, L}},
    /* CI_DEL_MSG      */ {{MA_IGNORE, L}, {MA_CI_DEL_MSG, C}, {MA_CLOSE_COMPLETE, L}},
    /* OBX_CONN        */ {{MA_OBX_CONNECT, C}, {MA_CONN_ERR_RSP, C}, {MA_CONN_ERR_RSP, X}},
    /* OBX_DISC        */ {{MA_IGNORE, L}, {MA_OBX_DISC, X}, {MA_IGNORE, X}},
    /* OBX_ABORT       */ {{MA_IGNORE, L}, {MA_OBX_ABORT, C}, {MA_OBX_ABORT, X}},
    /* OBX_CLOSE       */ {{MA_IGNORE, L}, {MA_OBX_CLOSE, X}, {MA_OBX_CLOSE, X}},
    /* OBX_PUT         */ {{MA_IGNORE, L}, {MA_OBX_PUT, C}, {MA_IGNORE, X}},
    /* OBX_GET         */ {{MA_IGNORE, L}, {MA_OBX_GET, C}, {MA_IGNORE, X}},
    /* OBX_SETPATH     */ {{MA_IGNORE, L}, {MA_OBX_SETPATH, C}, {MA_IGNORE, X}},
    /* CLOSE_CMPL      */ {{MA_IGNORE, L}, {MA_IGNORE, C}, {MA_CLOSE_COMPLETE, L}},
};

// ---- Notification-client machine ----
enum : UINT8 {
  MN_INIT_SDP,
  MN_START_CLIENT,
  MN_STOP_CLIENT,
  MN_OBX_CONN_RSP,
  MN_CLOSE,
  MN_SEND_NOTIF,
  MN_RSP_TIMEOUT,
  MN_PUT_RSP,
  MN_OBX_TOUT,
  MN_CLOSE_COMPL,
  MN_ABORT,
  MN_ABORT_RSP,
  MN_SDP_FAIL,
  MN_IGNORE_OBX,
  MN_IGNORE,
};

typedef void (*tMN_ACTION)(UINT8, tBTA_MSE_DATA*);
constexpr tMN_ACTION kMnAction[] = {
    bta_mse_mn_init_sdp, bta_mse_mn_start_client, bta_mse_mn_stop_client, bta_mse_mn_obx_conn_rsp,
    bta_mse_mn_close,    bta_mse_mn_send_notif,   bta_mse_mn_rsp_timeout, bta_mse_mn_put_rsp,
    bta_mse_mn_obx_tout, bta_mse_mn_close_compl,  bta_mse_mn_abort,       bta_mse_mn_abort_rsp,
    bta_mse_mn_sdp_fail, bta_mse_mn_ignore_obx,
};
static_assert(sizeof kMnAction / sizeof kMnAction[0] == MN_IGNORE, "one action a number");

constexpr int kMnRows = 13;  // 0x1C13..0x1C1F
constexpr UINT8 MI = BTA_MSE_MN_IDLE_ST, MW = BTA_MSE_MN_W4_CONN_ST, MC = BTA_MSE_MN_CONN_ST,
                MX = BTA_MSE_MN_CLOSING_ST;

// Rows: event - 0x1C13. Columns: idle, waiting, connected, closing.
constexpr Cell kMnTable[kMnRows][4] = {
    /* INT_OPEN    */ {{MN_INIT_SDP, MW}, {MN_IGNORE, MW}, {MN_IGNORE, MC}, {MN_IGNORE, MX}},
    /* INT_CLOSE   */
    {{MN_IGNORE, MI}, {MN_STOP_CLIENT, MX}, {MN_STOP_CLIENT, MX}, {MN_IGNORE, MX}},
    /* SDP_OK      */
    {{MN_IGNORE, MI}, {MN_START_CLIENT, MW}, {MN_IGNORE, MC}, {MN_CLOSE_COMPL, MI}},
    /* SDP_FAIL    */ {{MN_IGNORE, MI}, {MN_SDP_FAIL, MW}, {MN_IGNORE, MC}, {MN_CLOSE_COMPL, MI}},
    /* CONN_RSP    */
    {{MN_IGNORE_OBX, MI}, {MN_OBX_CONN_RSP, MC}, {MN_IGNORE, MC}, {MN_IGNORE, MX}},
    /* PUT_RSP     */ {{MN_IGNORE_OBX, MI}, {MN_IGNORE, MW}, {MN_PUT_RSP, MC}, {MN_IGNORE_OBX, MX}},
    /* OBX_CLOSE   */ {{MN_IGNORE_OBX, MI}, {MN_CLOSE, MX}, {MN_CLOSE, MX}, {MN_CLOSE, MX}},
    /* OBX_TOUT    */ {{MN_IGNORE_OBX, MI}, {MN_IGNORE, MW}, {MN_OBX_TOUT, MC}, {MN_IGNORE, MX}},
    /* CLOSE_CMPL  */ {{MN_IGNORE, MI}, {MN_IGNORE, MW}, {MN_IGNORE, MC}, {MN_CLOSE_COMPL, MI}},
    /* SEND_NOTIF  */ {{MN_IGNORE, MI}, {MN_IGNORE, MW}, {MN_SEND_NOTIF, MC}, {MN_IGNORE, MX}},
    /* MN_ABORT    */ {{MN_IGNORE, MI}, {MN_IGNORE, MW}, {MN_ABORT, MC}, {MN_IGNORE, MX}},
    /* ABORT_RSP   */ {{MN_IGNORE, MI}, {MN_IGNORE, MW}, {MN_ABORT_RSP, MC}, {MN_IGNORE, MX}},
    /* RSP_TOUT    */
    {{MN_IGNORE, MI}, {MN_IGNORE, MW}, {MN_RSP_TIMEOUT, MX}, {MN_RSP_TIMEOUT, MX}},
};

const char* ma_state_name(UINT8 st) {
  switch (st) {
    case BTA_MSE_MA_IDLE_ST:
      return "BTA_MSE_MA_IDLE_ST";
    case BTA_MSE_MA_LISTEN_ST:
      return "BTA_MSE_MA_LISTEN_ST";
    case BTA_MSE_MA_CONN_ST:
      return "BTA_MSE_MA_CONN_ST";
    case BTA_MSE_MA_CLOSING_ST:
      return "BTA_MSE_MA_CLOSING_ST";
  }
  return "Unknown MA state code";
}

const char* mn_state_name(UINT8 st) {
  switch (st) {
    case BTA_MSE_MN_IDLE_ST:
      return "BTA_MSE_MN_IDLE_ST";
    case BTA_MSE_MN_W4_CONN_ST:
      return "BTA_MSE_MN_W4_CONN_ST";
    case BTA_MSE_MN_CONN_ST:
      return "BTA_MSE_MN_CONN_ST";
    case BTA_MSE_MN_CLOSING_ST:
      return "BTA_MSE_MN_CLOSING_ST";
  }
  return "Unknown MN state code";
}

bool is_ma_obx_event(UINT16 evt) {
  return evt >= BTA_MSE_MA_OBX_CONN_EVT && evt <= BTA_MSE_MA_OBX_SETPATH_EVT;
}

bool is_mn_obx_event(UINT16 evt) {
  return (evt >= BTA_MSE_MN_OBX_CONN_RSP_EVT && evt <= BTA_MSE_MN_OBX_TOUT_EVT) ||
         evt == BTA_MSE_MN_OBX_ABORT_RSP_EVT;
}

void free_obx_pkt(tBTA_MSE_DATA* p) {
  if (p && p->obx_evt.p_pkt) {
    GKI_freebuf(p->obx_evt.p_pkt);
    p->obx_evt.p_pkt = nullptr;
  }
}

void* alloc_msg(UINT16 size, UINT16 evt) {
  auto* m = (BT_HDR*)GKI_getbuf(size);
  if (!m) return nullptr;
  memset(m, 0, size);
  m->event = evt;
  return m;
}

// ---- Finding the session or client of an event ----

bool find_by_session(UINT16 sess_id, UINT8* pi, UINT8* ps, bool not_listening) {
  for (UINT8 i = 0; i < BTA_MSE_MAX_INSTANCES; i++) {
    if (!cb.scb[i].in_use) continue;
    for (UINT8 s = 0; s < BTA_MSE_MAX_SESSIONS; s++) {
      const tBTA_MSE_MA_SESS_CB& sc = cb.scb[i].sess[s];
      if (not_listening && sc.state == BTA_MSE_MA_LISTEN_ST) continue;
      // A session slot that never connected holds no handle of its own.
      if (sc.state == BTA_MSE_MA_IDLE_ST) continue;
      if (sc.obx_handle == sess_id) {
        *pi = i;
        *ps = s;
        return true;
      }
    }
  }
  return false;
}

bool find_for_connect(tOBX_HANDLE server, UINT8* pi, UINT8* ps) {
  for (UINT8 i = 0; i < BTA_MSE_MAX_INSTANCES; i++) {
    tBTA_MSE_MA_CB& scb = cb.scb[i];
    if (!scb.in_use || scb.obx_handle != server) continue;
    for (UINT8 s = 0; s < BTA_MSE_MAX_SESSIONS; s++) {
      tBTA_MSE_MA_SESS_CB& sc = scb.sess[s];
      if (sc.state != BTA_MSE_MA_LISTEN_ST) continue;
      sc.p_cur_path = (char*)GKI_getbuf((UINT16)(p_bta_fs_cfg->max_path_len + 1));
      if (!sc.p_cur_path) return false;
      sc.p_cur_path[0] = '\0';
      *pi = i;
      *ps = s;
      return true;
    }
    return false;
  }
  return false;
}

bool find_session_of_event(tBTA_MSE_DATA* p, UINT8* pi, UINT8* ps) {
  UINT16 evt = p->hdr.event;
  switch (evt) {
    case BTA_MSE_INT_CLOSE_EVT:
    case BTA_MSE_API_ACCESSRSP_EVT:
      return find_by_session(p->api_access.mas_session_id, pi, ps, false);
    case BTA_MSE_API_UPD_IBX_RSP_EVT:
    case BTA_MSE_API_SET_NOTIF_REG_RSP_EVT:
      return find_by_session(p->api_rsp.mas_session_id, pi, ps, false);
    case BTA_MSE_CI_GET_FENTRY_EVT:
    case BTA_MSE_CI_GET_ML_INFO_EVT:
    case BTA_MSE_CI_GET_ML_ENTRY_EVT:
    case BTA_MSE_CI_GET_MSG_EVT:
    case BTA_MSE_CI_PUSH_MSG_EVT:
    case BTA_MSE_CI_DEL_MSG_EVT:
      return find_by_session(p->ci.mas_session_id, pi, ps, false);
    case BTA_MSE_MA_OBX_CONN_EVT:
      return find_for_connect(p->obx_evt.params.conn.handle, pi, ps);
    case BTA_MSE_MA_OBX_DISC_EVT:
    case BTA_MSE_MA_OBX_ABORT_EVT:
    case BTA_MSE_MA_OBX_CLOSE_EVT:
    case BTA_MSE_MA_OBX_PUT_EVT:
    case BTA_MSE_MA_OBX_GET_EVT:
    case BTA_MSE_MA_OBX_SETPATH_EVT:
      return find_by_session(p->obx_evt.handle, pi, ps, true);
  }
  return false;
}

bool find_client_of_event(tBTA_MSE_DATA* p, UINT8* pc) {
  UINT16 evt = p->hdr.event;
  if (evt >= BTA_MSE_MN_INT_OPEN_EVT && evt <= BTA_MSE_MN_SDP_FAIL_EVT) {
    if (p->mn.ccb_idx >= BTA_MSE_MAX_MN) return false;
    *pc = p->mn.ccb_idx;
    return true;
  }
  if (evt == BTA_MSE_MN_OBX_CONN_RSP_EVT) {
    for (UINT8 c = 0; c < BTA_MSE_MAX_MN; c++) {
      if (cb.ccb[c].in_use &&
          memcmp(cb.ccb[c].bd_addr, p->obx_evt.params.conn.peer_addr, BD_ADDR_LEN) == 0) {
        *pc = c;
        return true;
      }
    }
    return false;
  }
  if ((evt >= BTA_MSE_MN_OBX_PUT_RSP_EVT && evt <= BTA_MSE_MN_OBX_TOUT_EVT) ||
      evt == BTA_MSE_MN_OBX_ABORT_RSP_EVT) {
    for (UINT8 c = 0; c < BTA_MSE_MAX_MN; c++) {
      if (cb.ccb[c].in_use && cb.ccb[c].obx_handle == p->obx_evt.handle) {
        *pc = c;
        return true;
      }
    }
  }
  return false;
}

// An OBEX request with no session to take it is answered, so the peer is
// not left waiting.
void answer_orphan(tBTA_MSE_DATA* p) {
  UINT16 evt = p->hdr.event;
  tOBX_HANDLE h = p->obx_evt.handle;
  switch (evt) {
    case BTA_MSE_MA_OBX_CONN_EVT:
      OBX_ConnectRsp(h, OBX_RSP_SERVICE_UNAVAILABLE, nullptr);
      break;
    case BTA_MSE_MA_OBX_DISC_EVT:
      OBX_DisconnectRsp(h, OBX_RSP_BAD_REQUEST, nullptr);
      break;
    case BTA_MSE_MA_OBX_ABORT_EVT:
      OBX_AbortRsp(h, OBX_RSP_BAD_REQUEST, nullptr);
      break;
    case BTA_MSE_MA_OBX_PUT_EVT:
      OBX_PutRsp(h, OBX_RSP_BAD_REQUEST, nullptr);
      break;
    case BTA_MSE_MA_OBX_GET_EVT:
      OBX_GetRsp(h, OBX_RSP_BAD_REQUEST, nullptr);
      break;
    case BTA_MSE_MA_OBX_SETPATH_EVT:
      OBX_SetPathRsp(h, OBX_RSP_BAD_REQUEST, nullptr);
      break;
    default:
      return;
  }
  free_obx_pkt(p);
}

// ---- Module actions ----

void run_int_close(UINT8 i, UINT8 s) {
  tBTA_MSE_DATA d;
  memset(&d, 0, sizeof d);
  d.hdr.event = BTA_MSE_INT_CLOSE_EVT;
  d.api_access.mas_session_id = cb.scb[i].sess[s].obx_handle;
  bta_mse_ma_sm_execute(i, s, BTA_MSE_INT_CLOSE_EVT, &d);
}

void run_mn_int_close(UINT8 c) {
  tBTA_MSE_DATA d;
  memset(&d, 0, sizeof d);
  d.hdr.event = BTA_MSE_MN_INT_CLOSE_EVT;
  d.mn.ccb_idx = c;
  bta_mse_mn_sm_execute(c, BTA_MSE_MN_INT_CLOSE_EVT, &d);
}

bool find_inst(UINT8 inst_id, UINT8* pi) {
  for (UINT8 i = 0; i < BTA_MSE_MAX_INSTANCES; i++) {
    if (cb.scb[i].in_use && cb.scb[i].mas_inst_id == inst_id) {
      *pi = i;
      return true;
    }
  }
  return false;
}

void report_start(UINT8 evt, UINT8 status, UINT8 inst_id) {
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.start.status = status;
  d.start.mas_instance_id = inst_id;
  bta_mse_report(evt, &d);
}

void report_ma_close(UINT8 status, UINT16 sess, UINT8 inst_id) {
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.ma_close.status = status;
  d.ma_close.mas_session_id = sess;
  d.ma_close.mas_instance_id = inst_id;
  bta_mse_report(BTA_MSE_MA_CLOSE_EVT, &d);
}

void api_enable(const tBTA_MSE_API_ENABLE* p) {
  if (cb.enable) {
    APPL_TRACE_ERROR("MSE is already enabled");
    tBTA_MSE d;
    d.enable.status = 1;
    d.enable.app_id = p->app_id;
    if (p->p_cback) p->p_cback(BTA_MSE_ENABLE_EVT, &d);
    return;
  }
  bta_sys_clear_block(&cb, sizeof cb);
  cb.p_cback = p->p_cback;
  cb.app_id = p->app_id;
  cb.enable = TRUE;
  tBTA_MSE d;
  d.enable.status = 0;
  d.enable.app_id = p->app_id;
  bta_mse_report(BTA_MSE_ENABLE_EVT, &d);
}

void sdp_register(tBTA_MSE_MA_CB& scb) {
  const UINT16 cls = BTA_MSE_UUID_SERVER;
  if (GOEP_Register(scb.servicename, &scb.sdp_handle, scb.scn, 1, &cls, BTA_MSE_UUID_PROFILE,
                    0x0100) != GOEP_SUCCESS) {
    if (scb.sdp_handle) SDP_DeleteRecord(scb.sdp_handle);
    scb.sdp_handle = 0;
    APPL_TRACE_ERROR("bta_mse_ma_sdp_register FAILED");
  } else {
    UINT8 id = scb.mas_inst_id, types = scb.sup_msg_type;
    SDP_AddAttribute(scb.sdp_handle, kAttrMasInstanceId, UINT_DESC_TYPE, 1, &id);
    SDP_AddAttribute(scb.sdp_handle, kAttrSupportedMsgTypes, UINT_DESC_TYPE, 1, &types);
    APPL_TRACE_DEBUG("MAS:  SDP Registered (handle 0x%08x)", scb.sdp_handle);
  }
  bta_sys_add_uuid(BTA_MSE_UUID_SERVER);
}

void api_start(const tBTA_MSE_API_START* p) {
  UINT8 i;
  if (!cb.enable || find_inst(p->mas_inst_id, &i)) {
    report_start(BTA_MSE_START_EVT, 9, p->mas_inst_id);
    return;
  }
  for (i = 0; i < BTA_MSE_MAX_INSTANCES && cb.scb[i].in_use; i++) {
  }
  if (i == BTA_MSE_MAX_INSTANCES) {
    report_start(BTA_MSE_START_EVT, 9, p->mas_inst_id);
    return;
  }
  tBTA_MSE_MA_CB& scb = cb.scb[i];
  memset(&scb, 0, sizeof scb);
  scb.in_use = TRUE;
  memcpy(scb.servicename, p->servicename, strnlen(p->servicename, BTA_MSE_SERVICE_NAME_LEN));
  scb.mas_inst_id = p->mas_inst_id;
  scb.sec_mask = p->sec_mask;
  scb.sup_msg_type = p->sup_msg_type;
  const UINT16 max_path = p_bta_fs_cfg->max_path_len;
  scb.p_rootpath = (char*)GKI_getbuf((UINT16)(max_path + 1));
  if (!scb.p_rootpath) {
    APPL_TRACE_ERROR("Not enough Resources to run MSE Server");
    memset(&scb, 0, sizeof scb);
    report_start(BTA_MSE_START_EVT, 3, p->mas_inst_id);
    return;
  }
  strncpy(scb.p_rootpath, p->p_root_path ? p->p_root_path : "", max_path);
  scb.p_rootpath[max_path] = '\0';

  scb.scn = BTM_AllocateSCN();
  BTM_SetSecurityLevel(FALSE, scb.servicename, BTA_MSE_SERVICE_ID, scb.sec_mask, 3, 3, scb.scn);

  tOBX_TARGET target;
  memset(&target, 0, sizeof target);
  target.len = sizeof kMasTarget;
  memcpy(target.target, kMasTarget, sizeof kMasTarget);
  tOBX_SERVER_PARAMS sp;
  memset(&sp, 0, sizeof sp);
  sp.p_target = &target;
  sp.p_cback = bta_mse_ma_obx_cback;
  sp.mtu = BTA_MSE_MTU;
  sp.scn = scb.scn;
  sp.max_sessions = BTA_MSE_MAX_SESSIONS;
  tOBX_STATUS st = OBX_StartServer(&sp, &scb.obx_handle);
  if (st != OBX_SUCCESS) {
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", st);
    GKI_freebuf(scb.p_rootpath);
    BTM_FreeSCN(scb.scn);
    memset(&scb, 0, sizeof scb);
    report_start(BTA_MSE_START_EVT, 3, p->mas_inst_id);
    return;
  }
  for (auto& s : scb.sess) s.state = BTA_MSE_MA_LISTEN_ST;
  tUTL_DEV_CLASS cod;
  memset(&cod, 0, sizeof cod);
  cod.service = kCodObjectTransfer;
  utl_set_device_class(&cod, UTL_SET_COD_SERVICE_CLASS);
  sdp_register(scb);
  report_start(BTA_MSE_START_EVT, 0, p->mas_inst_id);
}

UINT8 close_active_sessions(UINT8 i, const char* why) {
  UINT8 n = 0;
  for (UINT8 s = 0; s < BTA_MSE_MAX_SESSIONS; s++) {
    UINT8 st = cb.scb[i].sess[s].state;
    if (st == BTA_MSE_MA_LISTEN_ST || st == BTA_MSE_MA_IDLE_ST) continue;
    APPL_TRACE_EVENT("%s sess ind=%d state=%d", why, s, st);
    n++;
    run_int_close(i, s);
  }
  return n;
}

void api_stop(const tBTA_MSE_API_INST* p) {
  UINT8 i;
  if (!find_inst(p->mas_inst_id, &i)) {
    report_start(BTA_MSE_STOP_EVT, 1, p->mas_inst_id);
    return;
  }
  cb.scb[i].stopping = TRUE;
  for (UINT8 c = 0; c < BTA_MSE_MAX_MN; c++) {
    tBTA_MSE_MN_CB& m = cb.ccb[c];
    if (!m.in_use || m.state == BTA_MSE_MN_IDLE_ST) continue;
    if (bta_mse_mn_find_num_of_act_inst_id(c) == 1 && bta_mse_mn_find_inst_id(c, p->mas_inst_id)) {
      bta_mse_mn_remove_inst_id(c, p->mas_inst_id);
      run_mn_int_close(c);
    }
  }
  if (close_active_sessions(i, "Send API CLOSE to SM for STOP") == 0) {
    UINT8 id = cb.scb[i].mas_inst_id;
    bta_mse_clean_mas_service(i);
    report_start(BTA_MSE_STOP_EVT, 0, id);
  }
}

void api_disable() {
  if (!cb.enable) {
    tBTA_MSE d;
    d.enable.status = 1;
    d.enable.app_id = cb.app_id;
    bta_mse_report(BTA_MSE_DISABLE_EVT, &d);
    return;
  }
  for (UINT8 c = 0; c < BTA_MSE_MAX_MN; c++) {
    tBTA_MSE_MN_CB& m = cb.ccb[c];
    if (!m.in_use || m.state == BTA_MSE_MN_IDLE_ST) continue;
    bta_mse_mn_remove_all_inst_ids(c);
    run_mn_int_close(c);
  }
  bool closing = false;
  for (UINT8 i = 0; i < BTA_MSE_MAX_INSTANCES; i++) {
    if (!cb.scb[i].in_use) continue;
    cb.disabling = TRUE;
    cb.scb[i].stopping = TRUE;
    if (close_active_sessions(i, "Send API CLOSE to SM for DISABLE") == 0) {
      UINT8 id = cb.scb[i].mas_inst_id;
      report_start(BTA_MSE_STOP_EVT, 0, id);
      bta_mse_clean_mas_service(i);
    } else {
      closing = true;
    }
  }
  if (closing) return;
  cb.enable = FALSE;
  tBTA_MSE d;
  d.enable.status = 0;
  d.enable.app_id = cb.app_id;
  APPL_TRACE_EVENT("MSE Disabled location-1");
  bta_mse_report(BTA_MSE_DISABLE_EVT, &d);
}

void api_close(const tBTA_MSE_API_INST* p) {
  UINT8 i;
  if (!find_inst(p->mas_inst_id, &i)) {
    report_ma_close(1, 0, p->mas_inst_id);
    return;
  }
  UINT8 n = 0;
  for (UINT8 s = 0; s < BTA_MSE_MAX_SESSIONS; s++) {
    UINT8 st = cb.scb[i].sess[s].state;
    if (st == BTA_MSE_MA_LISTEN_ST || st == BTA_MSE_MA_IDLE_ST) continue;
    APPL_TRACE_EVENT("Disconnect inst_id=%d, sess_id=%d, inst_idx=%d, sess_idx=%d", p->mas_inst_id,
                     cb.scb[i].sess[s].obx_handle, i, s);
    n++;
    run_int_close(i, s);
  }
  if (n == 0) report_ma_close(0, 0, p->mas_inst_id);
}

void api_ma_close(const tBTA_MSE_API_INST* p) {
  UINT8 i;
  if (find_inst(p->mas_inst_id, &i)) {
    for (UINT8 s = 0; s < BTA_MSE_MAX_SESSIONS; s++) {
      const tBTA_MSE_MA_SESS_CB& sc = cb.scb[i].sess[s];
      if (sc.state == BTA_MSE_MA_CONN_ST && memcmp(sc.bd_addr, p->bd_addr, BD_ADDR_LEN) == 0) {
        run_int_close(i, s);
        return;
      }
    }
  }
  report_ma_close(1, 0x00FF, p->mas_inst_id);
}

void api_mn_close(const tBTA_MSE_API_INST* p) {
  UINT8 c;
  if (bta_mse_find_mn_by_addr(p->bd_addr, &c)) {
    run_mn_int_close(c);
    return;
  }
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  bta_mse_report(BTA_MSE_MN_CLOSE_EVT, &d);
}

}  // namespace

// ---- Shared helpers ----

void bta_mse_report(tBTA_MSE_EVT evt, tBTA_MSE* p) {
  if (cb.p_cback) cb.p_cback(evt, p);
}

BOOLEAN bta_mse_is_child_name(const char* p_name) {
  if (!p_name) return FALSE;
  if (strcmp(p_name, ".") == 0 || strcmp(p_name, "..") == 0) return FALSE;
  return strchr(p_name, '/') == nullptr && strchr(p_name, '\\') == nullptr;
}

BOOLEAN bta_mse_find_mn_by_addr(const BD_ADDR bd_addr, UINT8* p_ccb_idx) {
  for (UINT8 c = 0; c < BTA_MSE_MAX_MN; c++) {
    if (cb.ccb[c].in_use && memcmp(cb.ccb[c].bd_addr, bd_addr, BD_ADDR_LEN) == 0) {
      *p_ccb_idx = c;
      return TRUE;
    }
  }
  return FALSE;
}

void bta_mse_clean_mas_service(UINT8 i) {
  tBTA_MSE_MA_CB& scb = cb.scb[i];
  OBX_StopServer(scb.obx_handle);
  BTM_FreeSCN(scb.scn);
  if (scb.sdp_handle) SDP_DeleteRecord(scb.sdp_handle);
  scb.sdp_handle = 0;
  if (scb.p_rootpath) GKI_freebuf(scb.p_rootpath);
  scb.p_rootpath = nullptr;
  for (auto& s : scb.sess) {
    if (s.p_cur_path) GKI_freebuf(s.p_cur_path);
    s.p_cur_path = nullptr;
  }
  scb.in_use = FALSE;
  for (const auto& other : cb.scb)
    if (other.in_use) return;
  bta_sys_remove_uuid(BTA_MSE_UUID_SERVER);
  BTM_SecClrService(BTA_MSE_SERVICE_ID);
}

// ---- Power bookkeeping ----

namespace {
tBTA_MSE_PM_CB* find_pm(const BD_ADDR a) {
  for (auto& p : cb.pcb)
    if (p.in_use && memcmp(p.bd_addr, a, BD_ADDR_LEN) == 0) return &p;
  return nullptr;
}

bool peer_has_other_oper(const BD_ADDR a, const tBTA_MSE_MA_SESS_CB* except, int except_mn) {
  for (const auto& scb : cb.scb) {
    if (!scb.in_use) continue;
    for (const auto& s : scb.sess)
      if (&s != except && s.state == BTA_MSE_MA_CONN_ST && s.oper != BTA_MSE_OPER_NONE &&
          memcmp(s.bd_addr, a, BD_ADDR_LEN) == 0)
        return true;
  }
  for (int c = 0; c < BTA_MSE_MAX_MN; c++)
    if (c != except_mn && cb.ccb[c].in_use && cb.ccb[c].oper &&
        memcmp(cb.ccb[c].bd_addr, a, BD_ADDR_LEN) == 0)
      return true;
  return false;
}

void oper_changed(const BD_ADDR a, bool busy, const tBTA_MSE_MA_SESS_CB* sess, int mn) {
  tBTA_MSE_PM_CB* pm = find_pm(a);
  if (!pm) return;
  if (busy) {
    if (!pm->busy) {
      pm->busy = TRUE;
      bta_sys_busy(BTA_ID_MSE, cb.app_id, a);
    }
  } else if (pm->busy && !peer_has_other_oper(a, sess, mn)) {
    pm->busy = FALSE;
    bta_sys_idle(BTA_ID_MSE, cb.app_id, a);
  }
}
}  // namespace

void bta_mse_pm_conn_open(const BD_ADDR bd_addr) {
  if (find_pm(bd_addr)) return;
  for (auto& p : cb.pcb) {
    if (p.in_use) continue;
    p.in_use = TRUE;
    p.opened = TRUE;
    memcpy(p.bd_addr, bd_addr, BD_ADDR_LEN);
    bta_sys_conn_open(BTA_ID_MSE, cb.app_id, bd_addr);
    return;
  }
}

void bta_mse_pm_conn_close(const BD_ADDR bd_addr) {
  tBTA_MSE_PM_CB* pm = find_pm(bd_addr);
  if (!pm || !pm->opened) return;
  for (const auto& scb : cb.scb) {
    if (!scb.in_use) continue;
    for (const auto& s : scb.sess)
      if (s.state == BTA_MSE_MA_CONN_ST && memcmp(s.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return;
  }
  UINT8 c;
  if (bta_mse_find_mn_by_addr(bd_addr, &c)) return;
  memset(pm, 0, sizeof *pm);
  bta_sys_conn_close(BTA_ID_MSE, cb.app_id, bd_addr);
}

void bta_mse_set_ma_oper(UINT8 i, UINT8 s, tBTA_MSE_OPER oper) {
  tBTA_MSE_MA_SESS_CB& sc = cb.scb[i].sess[s];
  if (sc.oper == oper) return;
  sc.oper = oper;
  oper_changed(sc.bd_addr, oper != BTA_MSE_OPER_NONE, &sc, -1);
}

void bta_mse_set_mn_oper(UINT8 c, UINT8 oper) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  if (m.oper == oper) return;
  m.oper = oper;
  oper_changed(m.bd_addr, oper != 0, nullptr, c);
}

// ---- State machines ----

void bta_mse_ma_sm_execute(UINT8 i, UINT8 s, UINT16 event, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& sc = cb.scb[i].sess[s];
  UINT16 row = (UINT16)(event - BTA_MSE_INT_CLOSE_EVT);
  if (row >= kMaRows || sc.state == BTA_MSE_MA_IDLE_ST || sc.state > BTA_MSE_MA_CLOSING_ST) {
    if (is_ma_obx_event(event)) free_obx_pkt(p_data);
    return;
  }
  UINT8 old = sc.state;
  APPL_TRACE_EVENT("MSE MA Event Handler: State 0x%02x [%s], Event [%s]", old, ma_state_name(old),
                   bta_mse_evt_code(event));
  Cell cell = kMaTable[row][old - BTA_MSE_MA_LISTEN_ST];
  sc.state = cell.next;
  if (cell.action == MA_IGNORE) {
    if (is_ma_obx_event(event)) free_obx_pkt(p_data);
  } else {
    kMaAction[cell.action](i, s, p_data);
  }
  if (old != sc.state)
    APPL_TRACE_EVENT("MSE MA State Change: [%s] -> [%s] after Event [%s]", ma_state_name(old),
                     ma_state_name(cb.scb[i].sess[s].state), bta_mse_evt_code(event));
}

void bta_mse_mn_sm_execute(UINT8 c, UINT16 event, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  UINT16 row = (UINT16)(event - BTA_MSE_MN_INT_OPEN_EVT);
  if (row >= kMnRows || m.state > BTA_MSE_MN_CLOSING_ST) {
    if (is_mn_obx_event(event)) free_obx_pkt(p_data);
    return;
  }
  UINT8 old = m.state;
  APPL_TRACE_EVENT("MSE MN Event Handler: State 0x%02x [%s], Event [%s]", old, mn_state_name(old),
                   bta_mse_evt_code(event));
  Cell cell = kMnTable[row][old];
  m.state = cell.next;
  if (cell.action == MN_IGNORE) {
    if (is_mn_obx_event(event)) free_obx_pkt(p_data);
  } else {
    kMnAction[cell.action](c, p_data);
  }
  if (old != cb.ccb[c].state)
    APPL_TRACE_EVENT("MSE MN State Change: [%s] -> [%s] after Event [%s]", mn_state_name(old),
                     mn_state_name(cb.ccb[c].state), bta_mse_evt_code(event));
}

BOOLEAN bta_mse_hdl_event(BT_HDR* p_msg) {
  auto* p = (tBTA_MSE_DATA*)p_msg;
  UINT16 evt = p_msg->event;
  APPL_TRACE_EVENT("MSE Event Handler: Event [%s]", bta_mse_evt_code(evt));
  switch (evt) {
    case BTA_MSE_API_ENABLE_EVT:
      api_enable(&p->api_enable);
      return TRUE;
    case BTA_MSE_API_DISABLE_EVT:
      api_disable();
      return TRUE;
    case BTA_MSE_API_START_EVT:
      api_start(&p->api_start);
      return TRUE;
    case BTA_MSE_API_STOP_EVT:
      api_stop(&p->api_inst);
      return TRUE;
    case BTA_MSE_API_CLOSE_EVT:
      api_close(&p->api_inst);
      return TRUE;
    case BTA_MSE_API_MA_CLOSE_EVT:
      api_ma_close(&p->api_inst);
      return TRUE;
    case BTA_MSE_API_MN_CLOSE_EVT:
      api_mn_close(&p->api_inst);
      return TRUE;
    case BTA_MSE_API_SEND_NOTIF_EVT:
      bta_mse_mn_api_send_notif(p);
      return TRUE;
    case BTA_MSE_API_MN_ABORT_EVT:
      bta_mse_mn_api_abort(p);
      return TRUE;
    default:
      break;
  }
  if (evt >= BTA_MSE_MN_RSP0_TOUT_EVT && evt <= BTA_MSE_MN_RSP6_TOUT_EVT) {
    UINT8 c = (UINT8)(evt - BTA_MSE_MN_RSP0_TOUT_EVT);
    APPL_TRACE_EVENT("bta_mse_mn_rsp_tout ccd_idx=%d", c);
    bta_mse_mn_sm_execute(c, BTA_MSE_MN_RSP_TOUT_EVT, p);
    return TRUE;
  }
  if (evt <= BTA_MSE_CLOSE_CMPL_EVT) {
    UINT8 i, s;
    if (find_session_of_event(p, &i, &s)) {
      bta_mse_ma_sm_execute(i, s, evt, p);
    } else {
      APPL_TRACE_ERROR("unable to find inst_idx and sess_idx: event=%s", bta_mse_evt_code(evt));
      answer_orphan(p);
    }
  } else {
    UINT8 c;
    if (find_client_of_event(p, &c)) {
      bta_mse_mn_sm_execute(c, evt, p);
    } else {
      APPL_TRACE_ERROR("unable to find ccb_idx: event=%s", bta_mse_evt_code(evt));
      if (is_mn_obx_event(evt)) free_obx_pkt(p);
    }
  }
  return TRUE;
}

const char* bta_mse_evt_code(UINT16 evt) {
  static const char* const kNames[] = {
      "BTA_MSE_INT_CLOSE_EVT",        "BTA_MSE_API_ACCESSRSP_EVT",
      "BTA_MSE_API_UPD_IBX_RSP_EVT",  "BTA_MSE_API_SET_NOTIF_REG_RSP_EVT",
      "BTA_MSE_INT_START_EVT",        "BTA_MSE_CI_GET_FENTRY_EVT",
      "BTA_MSE_CI_GET_ML_INFO_EVT",   "BTA_MSE_CI_GET_ML_ENTRY_EVT",
      "BTA_MSE_CI_GET_MSG_EVT",       "BTA_MSE_CI_PUSH_MSG_EVT",
      "BTA_MSE_CI_DEL_MSG_EVT",       "BTA_MSE_MA_OBX_CONN_EVT",
      "BTA_MSE_MA_OBX_DISC_EVT",      "BTA_MSE_MA_OBX_ABORT_EVT",
      "BTA_MSE_MA_OBX_CLOSE_EVT",     "BTA_MSE_MA_OBX_PUT_EVT",
      "BTA_MSE_MA_OBX_GET_EVT",       "BTA_MSE_MA_OBX_SETPATH_EVT",
      "BTA_MSE_CLOSE_CMPL_EVT",       "BTA_MSE_MN_INT_OPEN_EVT",
      "BTA_MSE_MN_INT_CLOSE_EVT",     "BTA_MSE_MN_SDP_OK_EVT",
      "BTA_MSE_MN_SDP_FAIL_EVT",      "BTA_MSE_MN_OBX_CONN_RSP_EVT",
      "BTA_MSE_MN_OBX_PUT_RSP_EVT",   "BTA_MSE_MN_OBX_CLOSE_EVT",
      "BTA_MSE_MN_OBX_TOUT_EVT",      "BTA_MSE_MN_CLOSE_CMPL_EVT",
      "BTA_MSE_API_SEND_NOTIF_EVT",   "BTA_MSE_API_MN_ABORT_EVT",
      "BTA_MSE_MN_OBX_ABORT_RSP_EVT", "BTA_MSE_MN_RSP_TOUT_EVT",
      "BTA_MSE_MN_RSP0_TOUT_EVT",     "BTA_MSE_MN_RSP1_TOUT_EVT",
      "BTA_MSE_MN_RSP2_TOUT_EVT",     "BTA_MSE_MN_RSP3_TOUT_EVT",
      "BTA_MSE_MN_RSP4_TOUT_EVT",     "BTA_MSE_MN_RSP5_TOUT_EVT",
      "BTA_MSE_MN_RSP6_TOUT_EVT",     "BTA_MSE_API_ENABLE_EVT",
      "BTA_MSE_API_DISABLE_EVT",      "BTA_MSE_API_START_EVT",
      "BTA_MSE_API_STOP_EVT",         "BTA_MSE_API_CLOSE_EVT",
      "BTA_MSE_API_MA_CLOSE_EVT",     "BTA_MSE_API_MN_CLOSE_EVT",
  };
  UINT16 idx = (UINT16)(evt - BTA_MSE_INT_CLOSE_EVT);
  if (evt < BTA_MSE_INT_CLOSE_EVT || idx >= sizeof kNames / sizeof kNames[0])
    return "Unknown MSE event code";
  return kNames[idx];
}

// ---- OBEX server callback ----

void bta_mse_ma_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                          BT_HDR* p_pkt) {
  UINT16 evt;
  switch (event) {
    case OBX_CONNECT_REQ_EVT:
      evt = BTA_MSE_MA_OBX_CONN_EVT;
      break;
    case OBX_DISCONNECT_REQ_EVT:
      evt = BTA_MSE_MA_OBX_DISC_EVT;
      break;
    case OBX_PUT_REQ_EVT:
      evt = BTA_MSE_MA_OBX_PUT_EVT;
      break;
    case OBX_GET_REQ_EVT:
      evt = BTA_MSE_MA_OBX_GET_EVT;
      break;
    case OBX_SETPATH_REQ_EVT:
      evt = BTA_MSE_MA_OBX_SETPATH_EVT;
      break;
    case OBX_ABORT_REQ_EVT:
      evt = BTA_MSE_MA_OBX_ABORT_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      evt = BTA_MSE_MA_OBX_CLOSE_EVT;
      break;
    case OBX_TIMEOUT_EVT:
    case OBX_PASSWORD_EVT:
      return;
    default:
      // Any other request is refused through the disconnect path.
      if (!p_pkt) return;
      evt = BTA_MSE_MA_OBX_DISC_EVT;
      break;
  }
  auto* m = (tBTA_MSE_OBX_EVT*)alloc_msg(sizeof(tBTA_MSE_OBX_EVT), evt);
  if (!m) return;
  m->hdr.layer_specific = 0xFFFF;
  m->handle = handle;
  m->params = param;
  m->p_pkt = p_pkt;
  m->obx_event = event;
  APPL_TRACE_DEBUG("MA OBX Event Callback: mse_obx_event [%s]", bta_mse_evt_code(evt));
  bta_sys_sendmsg(m);
}

// ---- API ----

void BTA_MseEnable(tBTA_MSE_CBACK* p_cback, UINT8 app_id) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_MSE, &bta_mse_reg);
  GKI_sched_unlock();
  auto* m = (tBTA_MSE_API_ENABLE*)alloc_msg(sizeof(tBTA_MSE_API_ENABLE), BTA_MSE_API_ENABLE_EVT);
  if (!m) return;
  m->p_cback = p_cback;
  m->app_id = app_id;
  bta_sys_sendmsg(m);
}

void BTA_MseDisable(void) {
  bta_sys_deregister(BTA_ID_MSE);
  if (auto* m = (BT_HDR*)alloc_msg(sizeof(BT_HDR), BTA_MSE_API_DISABLE_EVT)) bta_sys_sendmsg(m);
}

void BTA_MseStart(UINT8 mas_inst_id, UINT8 sec_mask, const char* p_service_name,
                  const char* p_root_path, tBTA_MA_MSG_TYPE sup_msg_type) {
  const UINT16 max_path = p_bta_fs_cfg->max_path_len;
  auto* m = (tBTA_MSE_API_START*)alloc_msg((UINT16)(sizeof(tBTA_MSE_API_START) + max_path + 1),
                                           BTA_MSE_API_START_EVT);
  if (!m) return;
  m->mas_inst_id = mas_inst_id;
  if (p_service_name) strncpy(m->servicename, p_service_name, BTA_MSE_SERVICE_NAME_LEN);
  m->p_root_path = (char*)(m + 1);
  if (p_root_path) strncpy(m->p_root_path, p_root_path, max_path);
  m->p_root_path[max_path] = '\0';
  m->sec_mask = (UINT8)(sec_mask | BTA_MSE_DEFAULT_SEC);
  m->sup_msg_type = sup_msg_type;
  bta_sys_sendmsg(m);
}

namespace {
void post_inst(UINT16 evt, UINT8 inst_id, const BD_ADDR bd_addr) {
  auto* m = (tBTA_MSE_API_INST*)alloc_msg(sizeof(tBTA_MSE_API_INST), evt);
  if (!m) return;
  m->mas_inst_id = inst_id;
  if (bd_addr) memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  bta_sys_sendmsg(m);
}

void post_rsp(UINT16 evt, UINT16 sess, UINT8 status) {
  auto* m = (tBTA_MSE_API_RSP*)alloc_msg(sizeof(tBTA_MSE_API_RSP), evt);
  if (!m) return;
  m->mas_session_id = sess;
  m->status = status;
  bta_sys_sendmsg(m);
}

char* copy_text(char** pp_next, const char* p_text) {
  if (!p_text || !*p_text) return nullptr;
  char* dst = *pp_next;
  size_t n = strlen(p_text) + 1;
  memcpy(dst, p_text, n);
  *pp_next += n;
  return dst;
}
}  // namespace

void BTA_MseStop(UINT8 mas_inst_id) {
  post_inst(BTA_MSE_API_STOP_EVT, mas_inst_id, nullptr);
}

void BTA_MseClose(UINT8 mas_inst_id) {
  post_inst(BTA_MSE_API_CLOSE_EVT, mas_inst_id, nullptr);
}

void BTA_MseMaClose(const BD_ADDR bd_addr, UINT8 mas_inst_id) {
  post_inst(BTA_MSE_API_MA_CLOSE_EVT, mas_inst_id, bd_addr);
}

void BTA_MseMnClose(const BD_ADDR bd_addr) {
  post_inst(BTA_MSE_API_MN_CLOSE_EVT, 0, bd_addr);
}

void BTA_MseAccessRsp(UINT16 mas_session_id, tBTA_MSE_OPER oper, tBTA_MSE_ACCESS_TYPE access,
                      const char* p_path) {
  const UINT16 max_path = p_bta_fs_cfg->max_path_len;
  size_t n = p_path ? strnlen(p_path, max_path) : 0;
  auto* m = (tBTA_MSE_API_ACCESSRSP*)alloc_msg((UINT16)(sizeof(tBTA_MSE_API_ACCESSRSP) + n + 1),
                                               BTA_MSE_API_ACCESSRSP_EVT);
  if (!m) return;
  m->mas_session_id = mas_session_id;
  m->oper = oper;
  m->rsp = access;
  m->p_path = (char*)(m + 1);
  if (n) memcpy(m->p_path, p_path, n);
  m->p_path[n] = '\0';
  bta_sys_sendmsg(m);
}

void BTA_MseSetNotifRegRsp(UINT16 mas_session_id, UINT8 status) {
  post_rsp(BTA_MSE_API_SET_NOTIF_REG_RSP_EVT, mas_session_id, status);
}

void BTA_MseUpdateInboxRsp(UINT16 mas_session_id, UINT8 status) {
  post_rsp(BTA_MSE_API_UPD_IBX_RSP_EVT, mas_session_id, status);
}

void BTA_MseSendNotif(UINT8 mas_inst_id, tBTA_MA_NOTIF_TYPE notif_type,
                      const tBTA_MA_MSG_HANDLE handle, const char* p_folder,
                      const char* p_old_folder, tBTA_MA_MSG_TYPE msg_type,
                      const UINT8* p_excl_addr) {
  size_t extra =
      (p_folder ? strlen(p_folder) + 1 : 0) + (p_old_folder ? strlen(p_old_folder) + 1 : 0);
  if (extra > 2 * 1024) return;
  auto* m = (tBTA_MSE_API_SEND_NOTIF*)alloc_msg((UINT16)(sizeof(tBTA_MSE_API_SEND_NOTIF) + extra),
                                                BTA_MSE_API_SEND_NOTIF_EVT);
  if (!m) return;
  m->mas_instance_id = mas_inst_id;
  m->notif_type = notif_type;
  memcpy(m->handle, handle, sizeof(tBTA_MA_MSG_HANDLE));
  char* next = (char*)(m + 1);
  m->p_folder = copy_text(&next, p_folder);
  m->p_old_folder = copy_text(&next, p_old_folder);
  m->msg_type = msg_type;
  if (p_excl_addr) memcpy(m->except_bd_addr, p_excl_addr, BD_ADDR_LEN);
  bta_sys_sendmsg(m);
}

void BTA_MseMnAbort(UINT8 mas_inst_id) {
  post_inst(BTA_MSE_API_MN_ABORT_EVT, mas_inst_id, nullptr);
}
