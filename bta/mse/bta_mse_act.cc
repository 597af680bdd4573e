// Message access server: what a session does with each OBEX request, the
// access requests to the application, and the message store's answers.
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_fs_co_api.h"
#include "bta_mse_int.h"
#include "btm_api.h"

namespace {

tBTA_MSE_CB& cb = bta_mse_cb;

tBTA_MSE_MA_SESS_CB& S(UINT8 i, UINT8 s) {
  return cb.scb[i].sess[s];
}

UINT16 max_path() {
  return p_bta_fs_cfg->max_path_len;
}

char sep() {
  return p_bta_fs_cfg->path_separator;
}

void free_buf(void* pp) {
  void** p = (void**)pp;
  if (*p) GKI_freebuf(*p);
  *p = nullptr;
}

void free_req(tBTA_MSE_DATA* p) {
  if (p->obx_evt.p_pkt) GKI_freebuf(p->obx_evt.p_pkt);
  p->obx_evt.p_pkt = nullptr;
}

char* alloc_text(UINT16 size) {
  char* t = (char*)GKI_getbuf(size);
  if (t) memset(t, 0, size);
  return t;
}

// Type values, tried in order. A missing terminating zero is taken; any
// other difference in length is not.
enum { T_NONE, T_FOLDER_LIST, T_MSG_LIST, T_MSG, T_NOTIF_REG, T_MSG_UPDATE, T_MSG_STATUS };

int match_type(BT_HDR* p_pkt, bool put) {
  UINT8* p_type = nullptr;
  UINT16 len = 0;
  if (!OBX_ReadTypeHdr(p_pkt, &p_type, &len) || !len) return T_NONE;
  struct Kind {
    const char* text;
    int kind;
  };
  static const Kind kGet[] = {{"x-obex/folder-listing", T_FOLDER_LIST},
                              {"x-bt/MAP-msg-listing", T_MSG_LIST},
                              {"x-bt/message", T_MSG}};
  static const Kind kPut[] = {{"x-bt/MAP-NotificationRegistration", T_NOTIF_REG},
                              {"x-bt/message", T_MSG},
                              {"x-bt/MAP-messageUpdate", T_MSG_UPDATE},
                              {"x-bt/messageStatus", T_MSG_STATUS}};
  const Kind* k = put ? kPut : kGet;
  size_t n = put ? 4 : 3;
  for (size_t j = 0; j < n; j++) {
    size_t tl = strlen(k[j].text);
    if ((len == tl + 1 && memcmp(p_type, k[j].text, tl + 1) == 0) ||
        (len == tl && memcmp(p_type, k[j].text, tl) == 0))
      return k[j].kind;
  }
  return T_NONE;
}

void put_rsp(tBTA_MSE_MA_SESS_CB& sc, UINT8 code, BT_HDR* p_pkt = nullptr) {
  OBX_PutRsp(sc.obx_handle, code, p_pkt);
}

void get_rsp(tBTA_MSE_MA_SESS_CB& sc, UINT8 code, BT_HDR* p_pkt = nullptr) {
  OBX_GetRsp(sc.obx_handle, code, p_pkt);
}

void report_oper_cmpl(tBTA_MSE_MA_SESS_CB& sc, tBTA_MSE_OPER oper, UINT32 size, UINT8 status) {
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.oper_cmpl.obj_size = size;
  d.oper_cmpl.mas_session_id = sc.obx_handle;
  d.oper_cmpl.operation = oper;
  d.oper_cmpl.status = status;
  bta_mse_report(BTA_MSE_OPER_CMPL_EVT, &d);
}

void req_app_access(UINT8 i, UINT8 s) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  APPL_TRACE_API("MSE ACCESS REQ: Oper=%d", sc.oper);
  const UINT16 size = (UINT16)(sizeof(tBTA_MSE_ACCESS) + max_path() + 1);
  auto* a = (tBTA_MSE_ACCESS*)GKI_getbuf(size);
  if (!a) return;
  memset(a, 0, size);
  a->mas_session_id = sc.obx_handle;
  a->oper = sc.oper;
  a->p_path = (char*)(a + 1);
  memcpy(a->bd_addr, sc.bd_addr, BD_ADDR_LEN);
  if (const char* dev = BTM_SecReadDevName(sc.bd_addr))
    strncpy(a->dev_name, dev, BTA_MSE_DEV_NAME_LEN);
  const char* path = nullptr;
  switch (sc.oper) {
    case BTA_MSE_OPER_SETPATH:
      path = sc.p_new_path;
      break;
    case BTA_MSE_OPER_GET_MSG_LIST:
      path = sc.p_ml_path;
      break;
    case BTA_MSE_OPER_GET_MSG:
      memcpy(a->handle, sc.get.handle, sizeof a->handle);
      break;
    case BTA_MSE_OPER_DEL_MSG:
      memcpy(a->handle, sc.sts_handle, sizeof a->handle);
      a->delete_sts = sc.sts_value;
      break;
    case BTA_MSE_OPER_PUSH_MSG:
      path = sc.push.p_folder;
      break;
  }
  if (path) strncpy(a->p_path, path, max_path());
  tBTA_MSE d;
  d.access = *a;
  bta_mse_report(BTA_MSE_ACCESS_EVT, &d);
  GKI_freebuf(a);
}

// ---- Get message ----

void end_of_msg(UINT8 i, UINT8 s, UINT8 code) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  APPL_TRACE_EVENT("bta_mse_end_of_msg");
  if (code == OBX_RSP_OK || code == OBX_RSP_CONTINUE) {
    if (sc.frac_pending && sc.p_frac_deliver) {
      *sc.p_frac_deliver = sc.frac_value;
      sc.frac_pending = FALSE;
    }
    OBX_AddBodyEnd(sc.p_pkt, sc.p_body, sc.get_frag_len, code == OBX_RSP_OK);
    BT_HDR* pkt = sc.p_pkt;
    sc.p_pkt = nullptr;
    get_rsp(sc, code, pkt);
    if (code == OBX_RSP_CONTINUE) {
      tBTA_MSE d;
      d.in_prog.obj_size = sc.get_bytes;
      d.in_prog.mas_session_id = sc.obx_handle;
      d.in_prog.bytes = sc.get_frag_len;
      bta_mse_report(BTA_MSE_GET_MSG_IN_PROG_EVT, &d);
    } else {
      bta_mse_clean_getput(i, s, 0);
    }
  } else {
    get_rsp(sc, code);
    bta_mse_clean_getput(i, s, 1);
  }
}

void getmsg(UINT8 i, UINT8 s, BOOLEAN first) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  APPL_TRACE_EVENT("bta_mse_getmsg");
  sc.p_pkt = OBX_HdrInit(sc.obx_handle, BTA_MSE_PKT_SIZE);
  if (!sc.p_pkt) {
    end_of_msg(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (first && sc.frac_pending) {
    UINT8 one = 1;
    tOBX_TRIPLET t = {0x16, 1, &one};
    OBX_AddAppParamHdr(sc.p_pkt, &t, 1);
    // The value byte is the last byte written.
    sc.p_frac_deliver = (UINT8*)(sc.p_pkt + 1) + sc.p_pkt->offset + sc.p_pkt->len - 1;
  }
  sc.body_room = 0;  // no smaller room asked for
  sc.p_body = OBX_AddBodyStart(sc.p_pkt, &sc.body_room);
  sc.cout_active = TRUE;
  bta_mse_co_get_msg(sc.obx_handle, &sc.get, first, sc.body_room, sc.p_body, BTA_MSE_CI_GET_MSG_EVT,
                     cb.app_id);
}

// ---- Push message ----

void pushmsg(UINT8 i, UINT8 s, BOOLEAN first) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  UINT8* body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  OBX_ReadBodyHdr(sc.p_pkt, &body, &len, &end);
  APPL_TRACE_EVENT("bta_mse_pushmsg i_idx=%d s_idx=%d first=%d final=%d cnt=%d", i, s, first, end,
                   len);
  sc.end_of_body = end;
  sc.cout_active = TRUE;
  sc.push_bytes += len;
  sc.body_len = len;
  bta_mse_co_push_msg(sc.obx_handle, &sc.push, len, body, first, end, BTA_MSE_CI_PUSH_MSG_EVT,
                      cb.app_id);
}

// A push answered now: Continue for a middle packet, or the code given.
void push_answer_now(UINT8 i, UINT8 s, UINT8 code, BOOLEAN end) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  if (!end && code != OBX_RSP_BAD_REQUEST) {
    APPL_TRACE_EVENT("Not a final pkt and no error set rsp_code=Continue");
    code = OBX_RSP_CONTINUE;
  }
  put_rsp(sc, code);
  if (code == OBX_RSP_BAD_REQUEST) bta_mse_clean_getput(i, s, 1);
}

void put_push(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  BT_HDR* pkt = p->obx_evt.p_pkt;
  const UINT16 max_name = p_bta_mse_cfg->max_name_len;
  if (!sc.rcv_folder && OBX_CheckHdr(pkt, OBX_HI_NAME)) {
    if (OBX_ReadUtf8NameHdr(pkt, (UINT8*)sc.push.p_folder, max_name)) {
      sc.rcv_folder = TRUE;
      APPL_TRACE_EVENT("Rcv folder len=%d, name=%s ", (int)strlen(sc.push.p_folder),
                       trace_peer_text(sc.push.p_folder).c_str());
    }
  }
  UINT16 n = 0;
  const UINT8* v;
  if (!sc.rcv_charset && (v = bta_mse_read_app_params(pkt, 0x14, &n)) && n == 1) {
    sc.push.charset = *v;
    sc.rcv_charset = TRUE;
    APPL_TRACE_EVENT("Rcv Charset=%d(0-native 1-UTF8)", *v);
  }
  if (!sc.rcv_transparent && (v = bta_mse_read_app_params(pkt, 0x0B, &n)) && n == 1) {
    sc.push.transparent = *v;
    sc.rcv_transparent = TRUE;
    APPL_TRACE_EVENT("Rcv Transparent=%d", *v);
  }
  if (!sc.rcv_retry && (v = bta_mse_read_app_params(pkt, 0x0C, &n)) && n == 1) {
    sc.push.retry = *v;
    sc.rcv_retry = TRUE;
    APPL_TRACE_EVENT("Rcv Retry=%d", *v);
  }
  UINT8* body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 has_body = OBX_ReadBodyHdr(pkt, &body, &len, &end);
  if (!has_body) {
    APPL_TRACE_EVENT("No Body or End of Body in this push msg pkt");
    free_req(p);
    push_answer_now(i, s, OBX_RSP_OK, FALSE);
    return;
  }
  if (!sc.rcv_folder || !sc.rcv_charset || !bta_mse_is_child_name(sc.push.p_folder)) {
    // An empty folder name is the current folder.
    if (!(sc.rcv_folder && sc.rcv_charset && sc.push.p_folder[0] == '\0')) {
      APPL_TRACE_ERROR("Not all Mandatory params are rcv before body/EndofBody: bad request");
      free_req(p);
      push_answer_now(i, s, OBX_RSP_BAD_REQUEST, end);
      return;
    }
  }
  APPL_TRACE_EVENT("Rcv all Required params");
  APPL_TRACE_EVENT("Rcv Body or EndOfBody body_hdr=%d len=%d final=%d", has_body, len, end);
  free_buf(&sc.p_pkt);
  sc.p_pkt = pkt;
  p->obx_evt.p_pkt = nullptr;
  if (sc.first_push_pkt) {
    sc.first_push_pkt = FALSE;
    req_app_access(i, s);
  } else {
    pushmsg(i, s, FALSE);
  }
}

// ---- Set message status ----

void put_status(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  BT_HDR* pkt = p->obx_evt.p_pkt;
  if (!sc.rcv_handle && OBX_CheckHdr(pkt, OBX_HI_NAME) &&
      OBX_ReadUtf8NameHdr(pkt, (UINT8*)sc.p_handle_text, BTA_MSE_HANDLE_TEXT_LEN - 1)) {
    bta_ma_convert_hex_str_to_64bit_handle(sc.p_handle_text, sc.sts_handle);
    sc.rcv_handle = TRUE;
  }
  UINT16 n = 0;
  const UINT8* v;
  if (!sc.rcv_sts_ind && (v = bta_mse_read_app_params(pkt, 0x17, &n)) && n == 1) {
    sc.sts_indicator = *v;
    sc.rcv_sts_ind = TRUE;
  }
  if (!sc.rcv_sts_val && (v = bta_mse_read_app_params(pkt, 0x18, &n)) && n == 1) {
    sc.sts_value = *v;
    sc.rcv_sts_val = TRUE;
  }
  UINT8* body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 has_body = OBX_ReadBodyHdr(pkt, &body, &len, &end);
  free_req(p);
  if (!has_body || !end) {
    put_rsp(sc, OBX_RSP_CONTINUE);
    return;
  }
  if (!sc.rcv_handle || !sc.rcv_sts_ind || !sc.rcv_sts_val) {
    put_rsp(sc, OBX_RSP_BAD_REQUEST);
    bta_mse_clean_getput(i, s, 1);
    return;
  }
  sc.cout_active = TRUE;
  if (sc.sts_indicator == 1) {
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_DEL_MSG);
    sc.cout_active = FALSE;
    req_app_access(i, s);
    return;
  }
  // The read status is answered once the framework has acted on it.
  bta_mse_co_set_msg_read_status(sc.obx_handle, sc.sts_handle, sc.sts_value, BTA_MSE_CI_DEL_MSG_EVT,
                                 cb.app_id);
}

// ---- Notification registration ----

bool proc_notif_reg(UINT8 i, UINT8 s) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  const UINT8 inst_id = cb.scb[i].mas_inst_id;
  UINT8 c;
  bool have = bta_mse_find_mn_by_addr(sc.bd_addr, &c);
  if (sc.notif_status & 1) {
    if (have) {
      // A fifth instance id is not added; the registration still succeeds.
      bta_mse_mn_add_inst_id(c, inst_id);
      return true;
    }
    for (c = 0; c < BTA_MSE_MAX_MN && cb.ccb[c].in_use; c++) {
    }
    if (c == BTA_MSE_MAX_MN) return false;
    auto* m = (tBTA_MSE_MN_MSG*)GKI_getbuf(sizeof(tBTA_MSE_MN_MSG));
    if (!m) return false;
    // The slot is taken now, so a second peer's registration picks another.
    tBTA_MSE_MN_CB& mn = cb.ccb[c];
    memset(&mn, 0, sizeof mn);
    mn.in_use = TRUE;
    memcpy(mn.bd_addr, sc.bd_addr, BD_ADDR_LEN);
    bta_mse_mn_add_inst_id(c, inst_id);
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_MSE_MN_INT_OPEN_EVT;
    m->ccb_idx = c;
    memcpy(m->bd_addr, sc.bd_addr, BD_ADDR_LEN);
    m->sec_mask = BTA_MSE_DEFAULT_SEC;
    bta_sys_sendmsg(m);
    return true;
  }
  if (!have) return true;
  tBTA_MSE_MN_CB& mn = cb.ccb[c];
  bool live = mn.state == BTA_MSE_MN_CONN_ST || mn.state == BTA_MSE_MN_W4_CONN_ST;
  if (live && bta_mse_mn_find_num_of_act_inst_id(c) == 1 && bta_mse_mn_find_inst_id(c, inst_id)) {
    auto* m = (tBTA_MSE_MN_MSG*)GKI_getbuf(sizeof(tBTA_MSE_MN_MSG));
    if (!m) return false;
    bta_mse_mn_remove_inst_id(c, inst_id);
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_MSE_MN_INT_CLOSE_EVT;
    m->ccb_idx = c;
    bta_sys_sendmsg(m);
    return true;
  }
  bta_mse_mn_remove_inst_id(c, inst_id);
  return true;
}

void put_notif_reg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  BT_HDR* pkt = p->obx_evt.p_pkt;
  UINT16 n = 0;
  const UINT8* v = bta_mse_read_app_params(pkt, 0x0E, &n);
  if (v && n == 1) {
    sc.notif_status = *v;
    sc.notif_status_rcv = TRUE;
  }
  UINT8* body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 has_body = OBX_ReadBodyHdr(pkt, &body, &len, &end);
  free_req(p);
  if (!p->obx_evt.params.put.final) {
    put_rsp(sc, OBX_RSP_CONTINUE);
    return;
  }
  if (!has_body || !end || !sc.notif_status_rcv) {
    put_rsp(sc, OBX_RSP_BAD_REQUEST);
    bta_mse_clean_getput(i, s, 1);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    return;
  }
  UINT8 c;
  bool on = (sc.notif_status & 1) != 0;
  APPL_TRACE_EVENT("bta_mse_send_set_notif_reg send_status=%d",
                   on || bta_mse_find_mn_by_addr(sc.bd_addr, &c));
  if (!on && !bta_mse_find_mn_by_addr(sc.bd_addr, &c)) {
    put_rsp(sc, OBX_RSP_BAD_REQUEST);
    bta_mse_clean_getput(i, s, 1);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    return;
  }
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.set_notif_reg.mas_session_id = sc.obx_handle;
  d.set_notif_reg.mas_instance_id = cb.scb[i].mas_inst_id;
  d.set_notif_reg.notif_status = on ? 1 : 0;
  memcpy(d.set_notif_reg.bd_addr, sc.bd_addr, BD_ADDR_LEN);
  bta_mse_report(BTA_MSE_SET_NOTIF_REG_EVT, &d);
}

void put_update_inbox(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  UINT8* body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 has_body = OBX_ReadBodyHdr(p->obx_evt.p_pkt, &body, &len, &end);
  free_req(p);
  if (!p->obx_evt.params.put.final) {
    put_rsp(sc, OBX_RSP_CONTINUE);
    return;
  }
  if (!has_body || !end) {
    put_rsp(sc, OBX_RSP_BAD_REQUEST);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    return;
  }
  tBTA_MSE d;
  d.update_inbox.mas_session_id = sc.obx_handle;
  bta_mse_report(BTA_MSE_UPDATE_INBOX_EVT, &d);
}

// ---- Set path ----

// The new folder for a SETPATH: 0 with p_out filled, or an OBEX response
// code when there is nothing to ask the application.
UINT8 chdir(tBTA_MSE_MA_SESS_CB& sc, const char* root, char* p_out) {
  APPL_TRACE_EVENT("bta_mse_chdir flag=%d name=%s", sc.sp_flags,
                   trace_peer_text(sc.p_sp_name).c_str());
  const char* cur = sc.p_cur_path;
  const char* name = sc.p_sp_name;
  const size_t name_len = strlen(name);
  if (sc.sp_flags == 2) {
    if (name_len == 0) {
      if (strcmp(cur, root) == 0) return OBX_RSP_OK;
      strncpy(p_out, root, max_path());
      p_out[max_path()] = '\0';
      return 0;
    }
    if (strlen(cur) + name_len + 1 > max_path()) return OBX_RSP_INTERNAL_SERVER_ERROR;
    // Lengths were checked above; a short write still fails the request.
    if (snprintf(p_out, max_path() + 1, "%s%c%s", cur, sep(), name) < 0)
      return OBX_RSP_INTERNAL_SERVER_ERROR;
    return 0;
  }
  if (strcmp(cur, root) == 0) return OBX_RSP_NOT_FOUND;
  const char* last = strrchr(cur, sep());
  if (!last) return OBX_RSP_INTERNAL_SERVER_ERROR;
  size_t up = (size_t)(last - cur);
  memcpy(p_out, cur, up);
  p_out[up] = '\0';
  APPL_TRACE_EVENT("path=[%s]", trace_peer_text(p_out).c_str());
  APPL_TRACE_EVENT("name=[%s]", trace_peer_text(name).c_str());
  if (name_len) {
    APPL_TRACE_EVENT("Up one level and then down one");
    if (strlen(cur) + name_len + 1 > max_path()) return OBX_RSP_INTERNAL_SERVER_ERROR;
    size_t n = strlen(p_out);
    p_out[n] = sep();
    memcpy(p_out + n + 1, name, name_len + 1);
  }
  return 0;
}

void setpath_done(tBTA_MSE_MA_SESS_CB& sc, UINT8 i, UINT8 s, UINT8 code) {
  free_buf(&sc.p_new_path);
  free_buf(&sc.p_sp_name);
  OBX_SetPathRsp(sc.obx_handle, code, nullptr);
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
}

// ---- Cleaning ----

void clean_push(tBTA_MSE_MA_SESS_CB& sc) {
  free_buf(&sc.push.p_folder);
}

}  // namespace

void bta_mse_clean_getput(UINT8 i, UINT8 s, UINT8 status) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  APPL_TRACE_EVENT("bta_mse_clean_getput oper=%d status=%d", sc.oper, status);
  if (status == 2) {
    OBX_AbortRsp(sc.obx_handle, OBX_RSP_OK, nullptr);
    sc.aborting = FALSE;
  }
  switch (sc.oper) {
    case BTA_MSE_OPER_GET_FOLDER_LIST:
      bta_mse_clean_list(i, s);
      bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
      break;
    case BTA_MSE_OPER_GET_MSG_LIST:
      bta_mse_clean_msg_list(i, s);
      bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
      break;
    case BTA_MSE_OPER_GET_MSG:
      report_oper_cmpl(sc, BTA_MSE_OPER_GET_MSG, sc.get_bytes, status);
      free_buf(&sc.p_handle_text);
      sc.p_frac_deliver = nullptr;
      sc.frac_pending = FALSE;
      bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
      break;
    case BTA_MSE_OPER_SET_MSG_STATUS:
    case BTA_MSE_OPER_DEL_MSG:
      free_buf(&sc.p_handle_text);
      bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
      break;
    case BTA_MSE_OPER_PUSH_MSG:
      // Only a push the application was asked about is reported.
      if (!sc.first_push_pkt) report_oper_cmpl(sc, BTA_MSE_OPER_PUSH_MSG, sc.push_bytes, status);
      clean_push(sc);
      bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
      break;
    case BTA_MSE_OPER_UPDATE_INBOX:
      bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
      break;
  }
  free_buf(&sc.p_pkt);
  sc.body_room = 0;
}

// ---- Session life ----

void bta_mse_ma_obx_connect(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  const tOBX_CONN_EVT& c = p->obx_evt.params.conn;
  sc.obx_handle = p->obx_evt.handle;
  sc.peer_mtu = c.mtu;
  memcpy(sc.bd_addr, c.peer_addr, BD_ADDR_LEN);
  OBX_ConnectRsp(sc.obx_handle, OBX_RSP_OK, nullptr);
  strncpy(sc.p_cur_path, cb.scb[i].p_rootpath, max_path());
  sc.p_cur_path[max_path()] = '\0';
  bta_mse_pm_conn_open(sc.bd_addr);
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.ma_open.mas_instance_id = cb.scb[i].mas_inst_id;
  d.ma_open.mas_session_id = sc.obx_handle;
  memcpy(d.ma_open.bd_addr, sc.bd_addr, BD_ADDR_LEN);
  bta_mse_report(BTA_MSE_MA_OPEN_EVT, &d);
  free_req(p);
}

void bta_mse_ma_conn_err_rsp(UINT8, UINT8, tBTA_MSE_DATA* p) {
  OBX_ConnectRsp(p->obx_evt.handle, OBX_RSP_BAD_REQUEST, nullptr);
  free_req(p);
}

void bta_mse_ma_obx_disc(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  UINT8 code = p->obx_evt.obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST;
  OBX_DisconnectRsp(S(i, s).obx_handle, code, nullptr);
  free_req(p);
}

void bta_mse_ma_obx_close(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  if (p && p->hdr.event == BTA_MSE_MA_OBX_CLOSE_EVT) free_req(p);
  if (!S(i, s).cout_active) {
    tBTA_MSE_DATA d;
    memset(&d, 0, sizeof d);
    d.hdr.event = BTA_MSE_CLOSE_CMPL_EVT;
    bta_mse_ma_sm_execute(i, s, BTA_MSE_CLOSE_CMPL_EVT, &d);
  }
}

void bta_mse_ma_int_close(UINT8 i, UINT8 s, tBTA_MSE_DATA*) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  BD_ADDR a;
  if (OBX_GetPeerAddr(sc.obx_handle, a) != 0) {
    APPL_TRACE_EVENT("Send Obx Discon rsp obx session id=%d", sc.obx_handle);
    OBX_DisconnectRsp(sc.obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, nullptr);
  } else {
    tBTA_MSE_DATA d;
    memset(&d, 0, sizeof d);
    d.hdr.event = BTA_MSE_MA_OBX_CLOSE_EVT;
    d.obx_evt.handle = sc.obx_handle;
    bta_mse_ma_sm_execute(i, s, BTA_MSE_MA_OBX_CLOSE_EVT, &d);
  }
}

void bta_mse_ma_close_complete(UINT8 i, UINT8 s, tBTA_MSE_DATA*) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  tBTA_MSE_MA_CB& scb = cb.scb[i];
  sc.cout_active = FALSE;
  bta_mse_clean_getput(i, s, sc.aborting ? 2 : 0);
  // Buffers of operations the cleanup leaves alone.
  free_buf(&sc.p_new_path);
  free_buf(&sc.p_sp_name);
  free_buf(&sc.p_handle_text);
  clean_push(sc);
  bta_mse_clean_list(i, s);
  bta_mse_clean_msg_list(i, s);
  sc.oper = BTA_MSE_OPER_NONE;
  free_buf(&sc.p_cur_path);
  BD_ADDR peer;
  memcpy(peer, sc.bd_addr, BD_ADDR_LEN);
  UINT16 sess_id = sc.obx_handle;
  sc.peer_mtu = 0;
  memset(sc.bd_addr, 0, BD_ADDR_LEN);
  // The session is listening again; the power entry goes with its last user.
  sc.state = BTA_MSE_MA_LISTEN_ST;
  bta_mse_pm_conn_close(peer);
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.ma_close.status = 0;
  d.ma_close.mas_session_id = sess_id;
  d.ma_close.mas_instance_id = scb.mas_inst_id;
  bta_mse_report(BTA_MSE_MA_CLOSE_EVT, &d);
  if (scb.stopping && scb.in_use) {
    APPL_TRACE_EVENT("stopping=%d MAS in use=%d", scb.stopping, scb.in_use);
    UINT8 act = 0;
    for (const auto& o : scb.sess)
      if (o.state != BTA_MSE_MA_LISTEN_ST && o.state != BTA_MSE_MA_IDLE_ST) act++;
    APPL_TRACE_EVENT("num_act_sess=%d ", act);
    if (act == 0) {
      UINT8 id = scb.mas_inst_id;
      tBTA_MSE st;
      memset(&st, 0, sizeof st);
      st.start.mas_instance_id = id;
      bta_mse_report(BTA_MSE_STOP_EVT, &st);
      bta_mse_clean_mas_service(i);
    }
  }
  if (cb.disabling && cb.enable) {
    for (const auto& o : cb.scb)
      if (o.in_use) return;
    cb.enable = FALSE;
    tBTA_MSE dd;
    dd.enable.status = 0;
    dd.enable.app_id = cb.app_id;
    APPL_TRACE_EVENT("MSE Disabled location-2");
    bta_mse_report(BTA_MSE_DISABLE_EVT, &dd);
  }
}

void bta_mse_ma_obx_abort(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  APPL_TRACE_EVENT("bta_mse_ma_obx_abort inst idx=%d sess idx=%d oper=%d", i, s, sc.oper);
  free_req(p);
  if (sc.oper == BTA_MSE_OPER_NONE || sc.oper == BTA_MSE_OPER_SETPATH) {
    OBX_AbortRsp(sc.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
    return;
  }
  if (!sc.cout_active)
    bta_mse_clean_getput(i, s, 2);
  else
    sc.aborting = TRUE;
}

// ---- Application answers ----

void bta_mse_ma_api_accessrsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  const tBTA_MSE_API_ACCESSRSP& r = p->api_access;
  APPL_TRACE_EVENT("bta_mse_ma_api_accessrsp inst idx=%d sess idx=%d access_rsp=%d", i, s, r.rsp);
  if (r.oper != sc.oper) {
    APPL_TRACE_WARNING("MSE MA ACCRSP: not match active:%d, rsp:%d", sc.oper, r.oper);
    return;
  }
  const bool allow = r.rsp == BTA_MSE_ACCESS_ALLOW;
  switch (sc.oper) {
    case BTA_MSE_OPER_SETPATH: {
      UINT8 code = OBX_RSP_UNAUTHORIZED;
      if (allow) {
        bta_mse_co_set_folder(sc.obx_handle, sc.p_new_path, cb.app_id);
        strncpy(sc.p_cur_path, sc.p_new_path, max_path());
        sc.p_cur_path[max_path()] = '\0';
        code = OBX_RSP_OK;
      }
      setpath_done(sc, i, s, code);
      break;
    }
    case BTA_MSE_OPER_GET_MSG_LIST:
      if (allow) {
        bta_mse_getmsglist(i, s, TRUE);
      } else {
        get_rsp(sc, OBX_RSP_UNAUTHORIZED);
        bta_mse_clean_getput(i, s, 1);
      }
      break;
    case BTA_MSE_OPER_GET_MSG:
      if (allow) {
        getmsg(i, s, TRUE);
      } else {
        get_rsp(sc, OBX_RSP_UNAUTHORIZED);
        bta_mse_clean_getput(i, s, 1);
      }
      break;
    case BTA_MSE_OPER_DEL_MSG:
      if (allow) {
        sc.cout_active = TRUE;
        bta_mse_co_set_msg_delete_status(sc.obx_handle, sc.sts_handle, sc.sts_value,
                                         BTA_MSE_CI_DEL_MSG_EVT, cb.app_id);
      } else {
        put_rsp(sc, OBX_RSP_UNAUTHORIZED);
        bta_mse_clean_getput(i, s, 1);
      }
      break;
    case BTA_MSE_OPER_PUSH_MSG:
      if (allow) {
        pushmsg(i, s, TRUE);
      } else {
        put_rsp(sc, OBX_RSP_UNAUTHORIZED);
        bta_mse_clean_getput(i, s, 1);
      }
      break;
    default:
      APPL_TRACE_WARNING("MSE ACCRSP: Unknown tBTA_MSE_OPER value (%d)", sc.oper);
      break;
  }
}

void bta_mse_ma_api_upd_ibx_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  if (sc.oper != BTA_MSE_OPER_UPDATE_INBOX) {
    APPL_TRACE_WARNING("MSE UPDIBXRSP: Unknown tBTA_MSE_OPER value (%d)", sc.oper);
    return;
  }
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
  if (p->api_rsp.status == 0) {
    bta_mse_co_update_inbox(sc.obx_handle, cb.app_id);
    put_rsp(sc, OBX_RSP_OK);
  } else {
    put_rsp(sc, OBX_RSP_UNAUTHORIZED);
  }
}

void bta_mse_ma_api_set_notif_reg_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  if (sc.oper != BTA_MSE_OPER_NOTIF_REG) {
    APPL_TRACE_WARNING("MSE SETNOTIFREGRSP: Unknown tBTA_MSE_OPER value (%d)", sc.oper);
    return;
  }
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
  if (p->api_rsp.status != 0) {
    put_rsp(sc, OBX_RSP_SERVICE_UNAVAILABLE);
    return;
  }
  bool ok = proc_notif_reg(i, s);
  // A registration that could not be carried out is an internal error.
  put_rsp(sc, ok ? OBX_RSP_OK : OBX_RSP_INTERNAL_SERVER_ERROR);
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.notif_reg.status = ok ? 0 : 1;
  d.notif_reg.mas_session_id = sc.obx_handle;
  d.notif_reg.mas_instance_id = cb.scb[i].mas_inst_id;
  d.notif_reg.notif_status = sc.notif_status & 1;
  memcpy(d.notif_reg.bd_addr, sc.bd_addr, BD_ADDR_LEN);
  sc.notif_status_rcv = FALSE;
  bta_mse_report(BTA_MSE_NOTIF_REG_EVT, &d);
}

// ---- Call-in handlers ----

void bta_mse_ma_ci_get_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  const tBTA_MSE_CI_MSG& ci = p->ci;
  APPL_TRACE_EVENT("bta_mse_ma_ci_get_msg inst idx=%d sess idx=%d", i, s);
  APPL_TRACE_EVENT("status=%d", ci.status);
  sc.cout_active = FALSE;
  if (sc.aborting) {
    bta_mse_clean_getput(i, s, 2);
    return;
  }
  if (sc.oper != BTA_MSE_OPER_GET_MSG) {
    get_rsp(sc, OBX_RSP_NOT_FOUND);
    return;
  }
  if (ci.status != BTA_MSE_STATUS_OK) {
    end_of_msg(i, s, OBX_RSP_NOT_FOUND);
    return;
  }
  // A store that claims more than the room it was given is cut to the room.
  sc.get_frag_len = ci.frag_len > sc.body_room ? sc.body_room : ci.frag_len;
  sc.frac_value = ci.frac_deliver;
  sc.get_bytes += sc.get_frag_len;
  end_of_msg(i, s, ci.last ? OBX_RSP_OK : OBX_RSP_CONTINUE);
}

void bta_mse_ma_ci_push_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  const tBTA_MSE_CI_MSG& ci = p->ci;
  APPL_TRACE_EVENT("bta_mse_ma_ci_push_msg inst idx=%d sess idx=%d", i, s);
  APPL_TRACE_EVENT(" status=%d ci_last_pkt=%d obx_final=%d oper=%d", ci.status, ci.last,
                   sc.end_of_body, sc.oper);
  sc.cout_active = FALSE;
  if (sc.aborting) {
    bta_mse_clean_getput(i, s, 2);
    return;
  }
  if (sc.oper != BTA_MSE_OPER_PUSH_MSG) {
    put_rsp(sc, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (ci.status != BTA_MSE_STATUS_OK) {
    put_rsp(sc, ci.status == BTA_MSE_STATUS_FAIL ? OBX_RSP_UNAUTHORIZED
                                                 : OBX_RSP_INTERNAL_SERVER_ERROR);
    // The completion reports the store's status; the cleanup frees the packet.
    UINT32 bytes = sc.push_bytes;
    clean_push(sc);
    free_buf(&sc.p_pkt);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    report_oper_cmpl(sc, BTA_MSE_OPER_PUSH_MSG, bytes, ci.status);
    return;
  }
  if (!sc.end_of_body) {
    free_buf(&sc.p_pkt);
    put_rsp(sc, OBX_RSP_CONTINUE);
    tBTA_MSE d;
    d.in_prog.obj_size = sc.push_bytes;
    d.in_prog.mas_session_id = sc.obx_handle;
    d.in_prog.bytes = sc.body_len;
    bta_mse_report(BTA_MSE_PUSH_MSG_IN_PROG_EVT, &d);
    return;
  }
  APPL_TRACE_EVENT("final pkt: status=%d oper=%d", ci.status, sc.oper);
  free_buf(&sc.p_pkt);
  BT_HDR* rsp = OBX_HdrInit(sc.obx_handle, BTA_MSE_RSP_PKT_SIZE);
  UINT8 text[BTA_MSE_HANDLE_TEXT_LEN] = {};
  tBTA_MA_OBJ_STREAM st;
  bool ok = rsp != nullptr;
  if (ok) {
    BTA_MaInitMemStream(&st, text, BTA_MSE_HANDLE_TEXT_LEN - 1);
    ok = bta_ma_stream_handle(&st, ci.handle) && OBX_AddUtf8NameHdr(rsp, text);
  }
  UINT32 bytes = sc.push_bytes;
  if (!ok) {
    if (rsp) GKI_freebuf(rsp);
    put_rsp(sc, OBX_RSP_INTERNAL_SERVER_ERROR);
    clean_push(sc);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    report_oper_cmpl(sc, BTA_MSE_OPER_PUSH_MSG, bytes, ci.status);
    return;
  }
  put_rsp(sc, OBX_RSP_OK, rsp);
  bta_mse_clean_getput(i, s, 0);
}

void bta_mse_ma_ci_del_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  const tBTA_MSE_CI_MSG& ci = p->ci;
  APPL_TRACE_EVENT("bta_mse_ma_ci_del_msg inst idx=%d sess idx=%d", i, s);
  APPL_TRACE_EVENT(" status=%d oper=%d", ci.status, sc.oper);
  sc.cout_active = FALSE;
  if (sc.aborting) {
    // The store has acted already.
    APPL_TRACE_EVENT("bta_mse_abort_too_late oper=%d  ", sc.oper);
    OBX_AbortRsp(sc.obx_handle, OBX_RSP_FORBIDDEN, nullptr);
    sc.aborting = FALSE;
  }
  UINT8 code = OBX_RSP_OK;
  if (sc.oper == BTA_MSE_OPER_DEL_MSG)
    code = ci.status == BTA_MSE_STATUS_FAIL ? OBX_RSP_FORBIDDEN : OBX_RSP_OK;
  else if (sc.oper == BTA_MSE_OPER_SET_MSG_STATUS)
    code = ci.status == BTA_MSE_STATUS_OK ? OBX_RSP_OK : OBX_RSP_FORBIDDEN;
  put_rsp(sc, code);
  bta_mse_clean_getput(i, s, 0);
}

// ---- Requests ----

void bta_mse_ma_obx_setpath(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  UINT8 flags = p->obx_evt.params.sp.flag;
  APPL_TRACE_EVENT("bta_mse_ma_obx_setpath inst idx=%d sess idx=%d", i, s);
  APPL_TRACE_EVENT(" flags=%d ", flags);
  BT_HDR* pkt = p->obx_evt.p_pkt;
  if (flags != 2 && flags != 3) {
    OBX_SetPathRsp(sc.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
    free_req(p);
    return;
  }
  const UINT16 max_name = p_bta_mse_cfg->max_name_len;
  free_buf(&sc.p_new_path);
  free_buf(&sc.p_sp_name);
  sc.p_new_path = alloc_text((UINT16)(max_path() + 1));
  sc.p_sp_name = alloc_text((UINT16)(max_name + 1));
  if (!sc.p_new_path || !sc.p_sp_name) {
    setpath_done(sc, i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
    free_req(p);
    return;
  }
  sc.sp_flags = flags;
  if (OBX_CheckHdr(pkt, OBX_HI_NAME) && !OBX_ReadUtf8NameHdr(pkt, (UINT8*)sc.p_sp_name, max_name))
    sc.p_sp_name[0] = '\0';
  free_req(p);
  if (sc.p_sp_name[0] && !bta_mse_is_child_name(sc.p_sp_name)) {
    setpath_done(sc, i, s, OBX_RSP_BAD_REQUEST);
    return;
  }
  UINT8 code = chdir(sc, cb.scb[i].p_rootpath, sc.p_new_path);
  if (code != 0) {
    setpath_done(sc, i, s, code);
    return;
  }
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_SETPATH);
  req_app_access(i, s);
}

void bta_mse_ma_obx_get(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  BT_HDR* pkt = p->obx_evt.p_pkt;
  APPL_TRACE_EVENT("bta_mse_ma_obx_get inst idx=%d sess idx=%d", i, s);
  APPL_TRACE_EVENT(" oper=%d", sc.oper);
  UINT8 code = 0;
  if (sc.oper == BTA_MSE_OPER_NONE) {
    int kind = match_type(pkt, false);
    APPL_TRACE_EVENT("bta_mse_ma_obx_get get_type=%d", kind);
    const UINT16 max_name = p_bta_mse_cfg->max_name_len;
    switch (kind) {
      case T_FOLDER_LIST:
        bta_mse_ma_fl_read_app_params(i, s, pkt);
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_GET_FOLDER_LIST);
        free_req(p);
        bta_mse_getfolderlist(i, s, TRUE);
        return;
      case T_MSG_LIST: {
        if (!sc.p_ml_name) sc.p_ml_name = alloc_text((UINT16)(max_name + 1));
        if (!sc.p_ml_path) sc.p_ml_path = alloc_text((UINT16)(max_path() + 1));
        if (!sc.p_ml_name || !sc.p_ml_path) {
          code = OBX_RSP_INTERNAL_SERVER_ERROR;
          break;
        }
        if (!OBX_CheckHdr(pkt, OBX_HI_NAME)) {
          code = OBX_RSP_BAD_REQUEST;
          break;
        }
        if (!OBX_ReadUtf8NameHdr(pkt, (UINT8*)sc.p_ml_name, max_name)) sc.p_ml_name[0] = '\0';
        if (sc.p_ml_name[0] && !bta_mse_is_child_name(sc.p_ml_name)) {
          code = OBX_RSP_BAD_REQUEST;
          break;
        }
        if (sc.p_ml_name[0] == '\0') {
          strncpy(sc.p_ml_path, sc.p_cur_path, max_path());
        } else if (strlen(sc.p_cur_path) + strlen(sc.p_ml_name) + 1 > max_path()) {
          code = OBX_RSP_INTERNAL_SERVER_ERROR;
          break;
        } else if (snprintf(sc.p_ml_path, max_path() + 1, "%s%c%s", sc.p_cur_path, sep(),
                            sc.p_ml_name) < 0) {
          code = OBX_RSP_INTERNAL_SERVER_ERROR;
          break;
        }
        bta_mse_ma_ml_read_app_params(i, s, pkt);
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_GET_MSG_LIST);
        free_req(p);
        req_app_access(i, s);
        return;
      }
      case T_MSG: {
        if (!sc.p_handle_text) sc.p_handle_text = alloc_text(BTA_MSE_HANDLE_TEXT_LEN);
        if (!sc.p_handle_text) {
          code = OBX_RSP_INTERNAL_SERVER_ERROR;
          break;
        }
        if (!OBX_CheckHdr(pkt, OBX_HI_NAME) ||
            !OBX_ReadUtf8NameHdr(pkt, (UINT8*)sc.p_handle_text, BTA_MSE_HANDLE_TEXT_LEN - 1)) {
          APPL_TRACE_ERROR("Unable to decode or find Name Header for Message Handle");
          code = OBX_RSP_BAD_REQUEST;
          break;
        }
        bta_ma_convert_hex_str_to_64bit_handle(sc.p_handle_text, sc.get.handle);
        if (!bta_mse_ma_msg_read_app_params(i, s, pkt)) {
          APPL_TRACE_ERROR("Unable to decode or find charset in application parameter ");
          code = OBX_RSP_BAD_REQUEST;
          break;
        }
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_GET_MSG);
        sc.frac_pending = sc.get.fraction_request == 0 || sc.get.fraction_request == 1;
        sc.get_bytes = 0;
        free_req(p);
        req_app_access(i, s);
        return;
      }
      default:
        code = OBX_RSP_BAD_REQUEST;
        break;
    }
  } else {
    APPL_TRACE_EVENT(" get_act=%d", sc.oper);
    switch (sc.oper) {
      case BTA_MSE_OPER_GET_FOLDER_LIST:
        free_req(p);
        bta_mse_getfolderlist(i, s, FALSE);
        return;
      case BTA_MSE_OPER_GET_MSG_LIST:
        free_req(p);
        bta_mse_getmsglist(i, s, FALSE);
        return;
      case BTA_MSE_OPER_GET_MSG:
        free_req(p);
        getmsg(i, s, FALSE);
        return;
      default:
        code = OBX_RSP_BAD_REQUEST;
        break;
    }
  }
  // An error answer: the message-listing buffers go with it.
  free_buf(&sc.p_ml_name);
  free_buf(&sc.p_ml_path);
  free_req(p);
  get_rsp(sc, code);
}

void bta_mse_ma_obx_put(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  APPL_TRACE_EVENT("bta_mse_ma_obx_put inst idx=%d sess idx=%d", i, s);
  BT_HDR* pkt = p->obx_evt.p_pkt;
  const UINT16 max_name = p_bta_mse_cfg->max_name_len;
  // Only an idle session starts a new operation; a Type header in the middle
  // of another one does not replace it.
  if (sc.oper == BTA_MSE_OPER_NONE) {
    switch (match_type(pkt, true)) {
      case T_NOTIF_REG:
        sc.notif_status_rcv = FALSE;
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NOTIF_REG);
        break;
      case T_MSG:
        sc.rcv_folder = sc.rcv_charset = sc.rcv_transparent = sc.rcv_retry = FALSE;
        sc.first_push_pkt = TRUE;
        sc.push_bytes = 0;
        memset(&sc.push, 0, sizeof sc.push);
        sc.push.p_folder = alloc_text((UINT16)(max_name + 1));
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_PUSH_MSG);
        if (!sc.push.p_folder) {
          free_req(p);
          put_rsp(sc, OBX_RSP_INTERNAL_SERVER_ERROR);
          bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
          return;
        }
        break;
      case T_MSG_UPDATE:
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_UPDATE_INBOX);
        break;
      case T_MSG_STATUS:
        sc.rcv_handle = sc.rcv_sts_ind = sc.rcv_sts_val = FALSE;
        if (!sc.p_handle_text) sc.p_handle_text = alloc_text(BTA_MSE_HANDLE_TEXT_LEN);
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_SET_MSG_STATUS);
        if (!sc.p_handle_text) {
          free_req(p);
          put_rsp(sc, OBX_RSP_INTERNAL_SERVER_ERROR);
          bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
          return;
        }
        break;
    }
  }
  switch (sc.oper) {
    case BTA_MSE_OPER_SET_MSG_STATUS:
      if (!sc.cout_active) {
        put_status(i, s, p);
        return;
      }
      break;
    case BTA_MSE_OPER_PUSH_MSG:
      if (!sc.cout_active && !sc.p_pkt) {
        put_push(i, s, p);
        return;
      }
      break;
    case BTA_MSE_OPER_NOTIF_REG:
      put_notif_reg(i, s, p);
      return;
    case BTA_MSE_OPER_UPDATE_INBOX:
      put_update_inbox(i, s, p);
      return;
  }
  free_req(p);
  put_rsp(sc, OBX_RSP_BAD_REQUEST);
}

// ---- Call-ins ----

namespace {
void post_ci(UINT16 evt, UINT16 sess, tBTA_MSE_STATUS status, UINT16 frag_len, UINT8 last,
             UINT8 frac, const tBTA_MA_MSG_HANDLE handle) {
  auto* m = (tBTA_MSE_CI_MSG*)GKI_getbuf(sizeof(tBTA_MSE_CI_MSG));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = evt;
  m->mas_session_id = sess;
  m->status = status;
  m->frag_len = frag_len;
  m->last = last;
  m->frac_deliver = frac;
  if (handle) memcpy(m->handle, handle, sizeof(tBTA_MA_MSG_HANDLE));
  bta_sys_sendmsg(m);
}
}  // namespace

void bta_mse_ci_get_folder_entry(UINT16 sess, tBTA_MSE_STATUS status, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_get_folder_entry sess_id=%d, status=%d \n", sess, status);
  post_ci(evt, sess, status, 0, 0, 0, nullptr);
}

void bta_mse_ci_get_msg_list_info(UINT16 sess, tBTA_MSE_STATUS status, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_get_msg_list_info sess_id=%d, status=%d \n", sess, status);
  post_ci(evt, sess, status, 0, 0, 0, nullptr);
}

void bta_mse_ci_get_msg_list_entry(UINT16 sess, tBTA_MSE_STATUS status, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_get_msg_list_entry sess_id=%d, status=%d \n", sess, status);
  post_ci(evt, sess, status, 0, 0, 0, nullptr);
}

void bta_mse_ci_get_msg(UINT16 sess, tBTA_MSE_STATUS status, UINT16 filled, BOOLEAN last,
                        UINT8 frac, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_get_msg sess_id=%d, status=%d, multi-pkt status=%d frac=%d\n", sess,
                   status, last, frac);
  post_ci(evt, sess, status, filled, last, frac, nullptr);
}

void bta_mse_ci_push_msg(UINT16 sess, tBTA_MSE_STATUS status, BOOLEAN last,
                         const tBTA_MA_MSG_HANDLE handle, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_push_msg sess_id=%d, status=%d, last_pkt=%d evt=%d\n", sess, status,
                   last, evt);
  post_ci(evt, sess, status, 0, last, 0, handle);
}

void bta_mse_ci_set_msg_delete_status(UINT16 sess, tBTA_MSE_STATUS status, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_del_msg sess_id=%d, status=%d evt=%d\n", sess, status, evt);
  post_ci(evt, sess, status, 0, 0, 0, nullptr);
}
