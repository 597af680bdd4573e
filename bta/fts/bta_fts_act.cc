// File transfer server actions: the service, the connection, and the
// answers of the application and of the file-system call-outs.
#include <stdio.h>
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_fts_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "goep_api.h"
#include "l2c_api.h"
#include "sdp_api.h"

UINT8 BTA_DmNeedAmp(UINT32 size);

namespace {

constexpr UINT16 kUuidFtp = 0x1106;
constexpr UINT16 kAttrObexL2capPsm = 0x0200;
constexpr UINT16 kCodObjectTransfer = 0x1000;
constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kProtoRfcomm = 3;
// Folder Browsing F9EC7BC4-953C-11D2-984E-525400DC9E09.
tOBX_TARGET fts_target = {16,
                          {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54,
                           0x00, 0xDC, 0x9E, 0x09}};

tBTA_FTS_CB& cb = bta_fts_cb;

void report(tBTA_FTS_EVT evt, tBTA_FTS* p) {
  if (cb.p_cback) cb.p_cback(evt, p);
}

void free_pkt(BT_HDR** pp) {
  if (*pp) GKI_freebuf(*pp);
  *pp = nullptr;
}

void free_buf(char** pp) {
  if (*pp) GKI_freebuf(*pp);
  *pp = nullptr;
}

// Call-out status to the answer of a delete or a new folder.
UINT8 del_mkdir_rsp(tBTA_FS_RESULT st) {
  switch (st) {
    case BTA_FS_CO_OK: return OBX_RSP_OK;
    case BTA_FS_CO_EACCES: return OBX_RSP_UNAUTHORIZED;
    case BTA_FS_CO_ENOTEMPTY: return OBX_RSP_PRECONDITION_FAILED;
    default: return OBX_RSP_INTERNAL_SERVER_ERROR;
  }
}

UINT8 action_rsp(tBTA_FS_RESULT st) {
  if (st == BTA_FS_CO_OK) return OBX_RSP_OK;
  if (st == BTA_FS_CO_EACCES) return OBX_RSP_UNAUTHORIZED;
  return OBX_RSP_INTERNAL_SERVER_ERROR;
}

void maybe_amp(UINT32 size) {
  if (size != 0 && size != 0xFFFFFFFF && BTA_DmNeedAmp(size))
    OBX_ChangeCriteria(cb.obx_handle, BTA_FTS_CRITERIA_AMP);
}

void progress(UINT16 bytes) {
  tBTA_FTS d;
  d.prog.file_size = cb.file_length;
  d.prog.bytes = bytes;
  report(BTA_FTS_PROGRESS_EVT, &d);
}

void sdp_register(const char* p_name) {
  const UINT16 cls = kUuidFtp;
  UINT16 version = bta_ft_cfg.over_l2cap ? 0x0102 : 0x0100;
  if (GOEP_Register(p_name, &cb.sdp_handle, cb.scn, 1, &cls, kUuidFtp, version) == GOEP_SUCCESS &&
      bta_ft_cfg.over_l2cap) {
    UINT8 psm_be[2] = {(UINT8)(cb.psm >> 8), (UINT8)cb.psm};
    SDP_AddAttribute(cb.sdp_handle, kAttrObexL2capPsm, UINT_DESC_TYPE, 2, psm_be);
  }
  bta_sys_add_uuid(kUuidFtp);
  APPL_TRACE_DEBUG("FTS:  SDP Registered (handle 0x%08x)", cb.sdp_handle);
}

// Writes the body of the kept put packet; answers at once when it has none.
void write_kept_body() {
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 n = OBX_ReadBodyHdr(cb.p_pkt, &p_body, &len, &end);
  if (n == 1 && len) {
    cb.room = len;
    cb.cout_active = TRUE;
    bta_fs_co_write(cb.fd, p_body, len, BTA_FTS_CI_WRITE_EVT, 0, cb.app_id);
  } else if (n <= 1) {
    cb.room = 0;
    bta_fts_put_file_rsp(OBX_RSP_OK);
  } else {
    free_pkt(&cb.p_pkt);
    bta_fts_clean_getput(TRUE);
    OBX_PutRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
  }
}

void finish_disable() {
  bta_fts_disable_cleanup();
  BT_HDR m;
  memset(&m, 0, sizeof m);
  m.event = BTA_FTS_DISABLE_CMPL_EVT;
  bta_fts_sm_execute(&m);
}

}  // namespace

void bta_fts_enable(const tBTA_FTS_API_ENABLE* p) {
  const UINT16 plen = p_bta_fs_cfg->max_path_len;
  memset(&cb, 0, sizeof cb);
  cb.fd = -1;
  cb.file_length = 0xFFFFFFFF;
  cb.acc_active = BTA_FTS_NO_ACCESS;
  cb.p_rootpath = (char*)GKI_getbuf((UINT16)(2 * (plen + 1)));
  if (!cb.p_rootpath) {
    APPL_TRACE_ERROR("Not enough Resources to run FTP Server");
    if (p->p_cback) p->p_cback(BTA_FTS_ENABLE_EVT, nullptr);
    return;
  }
  cb.p_workdir = cb.p_rootpath + plen + 1;
  cb.p_cback = p->p_cback;
  cb.app_id = p->app_id;
  cb.auth_enabled = p->auth_enabled;
  cb.scn = BTM_AllocateSCN();
  if (bta_ft_cfg.over_l2cap) {
    cb.psm = L2CA_AllocatePSM();
    BTM_SetSecurityLevel(FALSE, p->servicename, BTA_FTS_SERVICE_ID, p->sec_mask, cb.psm, 0, 0);
  }
  BTM_SetSecurityLevel(FALSE, p->servicename, BTA_FTS_SERVICE_ID, p->sec_mask, kPsmRfcomm,
                       kProtoRfcomm, cb.scn);
  strncpy(cb.p_rootpath, p->p_root_path, plen);
  cb.p_rootpath[plen] = '\0';
  memcpy(cb.p_workdir, cb.p_rootpath, plen + 1);

  tOBX_SERVER_PARAMS sp;
  memset(&sp, 0, sizeof sp);
  sp.p_target = &fts_target;
  sp.p_cback = bta_fts_obx_cback;
  sp.mtu = BTA_FTS_MTU;
  sp.scn = cb.scn;
  sp.authenticate = p->auth_enabled;
  sp.auth_option = bta_ft_cfg.userid_req ? OBX_AO_USR_ID : 0;
  sp.realm_charset = bta_ft_cfg.realm_charset;
  sp.p_realm = const_cast<UINT8*>(p->realm);
  sp.realm_len = p->realm_len;
  sp.psm = cb.psm;
  sp.nonce = bta_ft_cfg.nonce;
  sp.srm = bta_ft_cfg.srm;
  sp.max_suspend = bta_ft_cfg.max_suspend;
  tOBX_STATUS st = OBX_StartServer(&sp, &cb.obx_handle);
  if (st == OBX_SUCCESS) {
    sdp_register(p->servicename);
    bta_fts_ci_resume(nullptr);
  } else {
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", st);
  }
  report(BTA_FTS_ENABLE_EVT, nullptr);
}

void bta_fts_ci_resume(const BT_HDR*) {
  cb.state = BTA_FTS_LISTEN_ST;
  tUTL_DEV_CLASS cod;
  memset(&cod, 0, sizeof cod);
  cod.service = kCodObjectTransfer;
  utl_set_device_class(&cod, UTL_SET_COD_SERVICE_CLASS);
}

void bta_fts_api_disable(BT_HDR*) {
  if (cb.cout_active) {
    cb.disabling = TRUE;  // finished by the next call-in
    return;
  }
  finish_disable();
}

void bta_fts_disable_cleanup(void) {
  OBX_StopServer(cb.obx_handle);
  if (cb.fd >= 0) {
    bta_fs_co_close(cb.fd, cb.app_id);
    cb.fd = -1;
    if (cb.obx_oper == FTS_OP_PUT_FILE && cb.p_tmp) {
      tBTA_FS_RESULT st = bta_fs_co_unlink(cb.p_tmp, cb.app_id);
      APPL_TRACE_WARNING(
          "FTS: bta_fts_disable_cleanup() ->Remove ABORTED Push File Operation [%s], status "
          "0x%02x",
          trace_peer_text(cb.p_path).c_str(), st);
    }
  }
  free_pkt(&cb.p_pkt);
  free_buf(&cb.p_name);
  free_buf(&cb.p_path);
  free_buf(&cb.p_dest_name);
  free_buf(&cb.p_tmp);
  free_buf(&cb.dirent.p_name);
  bta_fs_co_close_dir(&cb.dirent);
  free_buf(&cb.p_rootpath);
  cb.p_workdir = nullptr;
  if (cb.sdp_handle) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
  BTM_FreeSCN(cb.scn);
  bta_sys_remove_uuid(kUuidFtp);
  BTM_SecClrService(BTA_FTS_SERVICE_ID);
  cb.obx_oper = FTS_OP_NONE;
  cb.disabling = FALSE;
  report(BTA_FTS_DISABLE_EVT, nullptr);
}

void bta_fts_disable_cmpl(void) {}

void bta_fts_obx_connect(tBTA_FTS_OBX_EVT* p) {
  if (p->obx_event == OBX_SESSION_REQ_EVT) {
    // Reliable sessions are refused by the server in this configuration.
    memcpy(cb.p_workdir, cb.p_rootpath, p_bta_fs_cfg->max_path_len + 1);
    cb.obx_oper = FTS_OP_NONE;
    cb.state = BTA_FTS_LISTEN_ST;
    free_pkt(&p->p_pkt);
    return;
  }
  cb.peer_mtu = p->params.conn.mtu;
  memcpy(cb.bd_addr, p->params.conn.peer_addr, BD_ADDR_LEN);
  APPL_TRACE_EVENT("FTS Connect: peer mtu 0x%04x handle:0x%x", cb.peer_mtu, cb.obx_handle);
  if (p->obx_event != OBX_SESSION_INFO_EVT) {
    OBX_ConnectRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
    memcpy(cb.p_workdir, cb.p_rootpath, p_bta_fs_cfg->max_path_len + 1);
    bta_fs_co_setdir(cb.p_workdir, cb.app_id);
  }
  bta_sys_conn_open(BTA_ID_FTS, cb.app_id, cb.bd_addr);
  tBTA_FTS d;
  memcpy(d.bd_addr, cb.bd_addr, BD_ADDR_LEN);
  report(BTA_FTS_OPEN_EVT, &d);
  if (OBX_GetControllerId(cb.obx_handle) != 0) {
    APPL_TRACE_EVENT("BTA FTS informs DM/PM it's opened over AMP");
    bta_sys_amp(BTA_ID_FTS, cb.app_id, cb.bd_addr);
    cb.pm_state = BTA_FTS_LINK_AMP;
    d.link = 12;
  } else {
    d.link = 11;
  }
  report(BTA_FTS_LINK_EVT, &d);
  free_pkt(&p->p_pkt);
}

void bta_fts_session_req(tBTA_FTS_OBX_EVT* p) {
  if (p->obx_event == OBX_CONNECT_REQ_EVT) {
    bta_fts_conn_err_rsp(p);
    return;
  }
  if (p->obx_event == OBX_SESSION_INFO_EVT) {
    UINT8 ssn = p->params.sess.ssn;
    if (cb.obx_oper == FTS_OP_NONE && ssn) ssn--;
    OBX_AddSuspendedSession(cb.obx_handle, p->params.sess.peer_addr, p->params.sess.p_sess_info,
                            p->params.sess.timeout, ssn, p->params.sess.obj_offset);
    free_pkt(&p->p_pkt);
    return;
  }
  UINT8 code = OBX_RSP_FORBIDDEN;
  if (p->params.sess.sess_op == OBX_SESS_OP_CLOSE || p->params.sess.sess_op == OBX_SESS_OP_SUSPEND) {
    cb.suspending = p->params.sess.sess_op == OBX_SESS_OP_SUSPEND;
    code = OBX_RSP_OK;
    cb.state = BTA_FTS_CLOSING_ST;
  }
  OBX_SessionRsp(cb.obx_handle, code, p->params.sess.ssn, p->params.sess.obj_offset, nullptr);
  free_pkt(&p->p_pkt);
}

void bta_fts_conn_err_rsp(tBTA_FTS_OBX_EVT* p) {
  OBX_ConnectRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
  free_pkt(&p->p_pkt);
}

void bta_fts_obx_password(tBTA_FTS_OBX_EVT* p) {
  tBTA_FTS d;
  memset(&d, 0, sizeof d);
  UINT8* p_uid = nullptr;
  UINT8 uid_len = 0, option = 0;
  BOOLEAN challenged = FALSE;
  if (p->p_pkt && OBX_ReadAuthParams(p->p_pkt, &p_uid, &uid_len, &challenged, &option)) {
    if (uid_len) {
      d.auth.p_userid = p_uid;
      d.auth.userid_len = uid_len;
    }
    d.auth.userid_required = (option & OBX_AO_USR_ID) ? TRUE : FALSE;
  }
  report(BTA_FTS_AUTH_EVT, &d);
  free_pkt(&p->p_pkt);
}

void bta_fts_api_authrsp(const tBTA_FTS_API_AUTHRSP* p) {
  OBX_Password(cb.obx_handle, p->password, p->p_len, p->userid, p->uid_len);
}

void bta_fts_api_close(void) {
  if (cb.state == BTA_FTS_CLOSING_ST) {
    OBX_DisconnectRsp(cb.obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, nullptr);
    return;
  }
  report(BTA_FTS_CLOSE_EVT, nullptr);
}

void bta_fts_obx_disc(tBTA_FTS_OBX_EVT* p) {
  // Other requests mapped here still get an answer of their own kind.
  if (p->obx_event == OBX_DISCONNECT_REQ_EVT)
    OBX_DisconnectRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
  else
    OBX_DisconnectRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
  free_pkt(&p->p_pkt);
}

void bta_fts_obx_close(tBTA_FTS_OBX_EVT* p) {
  if (p->p_pkt) {
    APPL_TRACE_WARNING("FTS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    free_pkt(&p->p_pkt);
  }
  if (cb.cout_active) return;  // the next call-in completes the close
  BT_HDR m;
  memset(&m, 0, sizeof m);
  m.event = BTA_FTS_CLOSE_CMPL_EVT;
  bta_fts_sm_execute(&m);
}

void bta_fts_close_complete(const BT_HDR* p) {
  if (p->event == BTA_FTS_CI_OPEN_EVT) {
    auto* m = (const tBTA_FS_CI_OPEN_EVT*)p;
    if (m->status == BTA_FS_CO_OK && m->fd >= 0 && cb.fd < 0 &&
        (cb.obx_oper == FTS_OP_PUT_FILE || cb.obx_oper == FTS_OP_GET_FILE))
      cb.fd = m->fd;  // closed, and a put removed, with the rest
  }
  cb.cout_active = FALSE;
  cb.acc_active = BTA_FTS_NO_ACCESS;
  if (cb.obx_oper == FTS_OP_LISTING)
    bta_fts_clean_list();
  else if (cb.obx_oper != FTS_OP_NONE)
    bta_fts_clean_getput(TRUE);
  cb.obx_oper = FTS_OP_NONE;
  bta_sys_conn_close(BTA_ID_FTS, cb.app_id, cb.bd_addr);
  tBTA_FTS d;
  memcpy(d.bd_addr, cb.bd_addr, BD_ADDR_LEN);
  report(BTA_FTS_CLOSE_EVT, &d);
  memset(cb.bd_addr, 0, BD_ADDR_LEN);
  cb.suspending = FALSE;
  if (cb.disabling) finish_disable();
}

void bta_fts_obx_abort(tBTA_FTS_OBX_EVT* p) {
  free_pkt(&p->p_pkt);
  cb.acc_active = BTA_FTS_NO_ACCESS;
  UINT8 code = OBX_RSP_OK;
  if (cb.obx_oper == FTS_OP_LISTING)
    bta_fts_clean_list();
  else if (cb.obx_oper == FTS_OP_GET_FILE || cb.obx_oper == FTS_OP_PUT_FILE)
    bta_fts_clean_getput(TRUE);
  else if (cb.obx_oper == FTS_OP_NONE)
    code = OBX_RSP_BAD_REQUEST;
  cb.obx_oper = FTS_OP_NONE;
  OBX_AbortRsp(cb.obx_handle, code, nullptr);
}

void bta_fts_appl_tout(void) {}

void bta_fts_disc_err_rsp(tBTA_FTS_OBX_EVT* p) {
  OBX_DisconnectRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
  free_pkt(&p->p_pkt);
}

void bta_fts_gasp_err_rsp(tBTA_FTS_OBX_EVT* p) {
  switch (p->obx_event) {
    case OBX_PUT_REQ_EVT: OBX_PutRsp(cb.obx_handle, p->rsp_code, nullptr); break;
    case OBX_GET_REQ_EVT: OBX_GetRsp(cb.obx_handle, p->rsp_code, nullptr); break;
    case OBX_SETPATH_REQ_EVT: OBX_SetPathRsp(cb.obx_handle, p->rsp_code, nullptr); break;
    case OBX_ABORT_REQ_EVT: OBX_AbortRsp(cb.obx_handle, p->rsp_code, nullptr); break;
    case OBX_ACTION_REQ_EVT: OBX_ActionRsp(cb.obx_handle, p->rsp_code, nullptr); break;
    default: break;
  }
  free_pkt(&p->p_pkt);
}

// ---- Application answers ----

void bta_fts_api_accessrsp(const tBTA_FTS_API_ACCESSRSP* p) {
  if (p->oper > BTA_FT_OPER_SET_PERM) {
    APPL_TRACE_WARNING("FTS ACCRSP: Unknown tBTA_FT_OPER value (%d)", p->oper);
    return;
  }
  if (p->oper != cb.acc_active) {
    APPL_TRACE_WARNING("FTS ACCRSP: not match active:%d, rsp:%d", cb.acc_active, p->oper);
    return;
  }
  cb.acc_active = BTA_FTS_NO_ACCESS;
  bool allow = p->flag == BTA_FT_ACCESS_ALLOW;
  switch (p->oper) {
    case BTA_FT_OPER_PUT: {
      if (!allow) {
        free_pkt(&cb.p_pkt);
        bta_fts_clean_getput(TRUE);
        OBX_PutRsp(cb.obx_handle, OBX_RSP_UNAUTHORIZED, nullptr);
        return;
      }
      // The framework may name another file; a name from it is no peer input,
      // but one too long for the path buffer is refused, never cut.
      if (p->p_name && p->p_name[0]) {
        size_t n = strlen(p->p_name);
        if (n > p_bta_fs_cfg->max_path_len) {
          free_pkt(&cb.p_pkt);
          bta_fts_clean_getput(TRUE);
          OBX_PutRsp(cb.obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
          return;
        }
        memcpy(cb.p_path, p->p_name, n + 1);
      }
      snprintf(cb.p_tmp, (size_t)p_bta_fs_cfg->max_path_len + 8, "%s.part", cb.p_path);
      cb.cout_active = TRUE;
      bta_fs_co_open(cb.p_tmp, BTA_FS_O_CREAT | BTA_FS_O_TRUNC | BTA_FS_O_RDWR, cb.file_length,
                     BTA_FTS_CI_OPEN_EVT, cb.app_id);
      return;
    }
    case BTA_FT_OPER_GET:
      if (!allow) {
        cb.obx_oper = FTS_OP_NONE;
        bta_fts_clean_getput(TRUE);
        OBX_GetRsp(cb.obx_handle, OBX_RSP_UNAUTHORIZED, nullptr);
        return;
      }
      cb.cout_active = TRUE;
      bta_fs_co_open(cb.p_path, BTA_FS_O_RDONLY, 0, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      return;
    case BTA_FT_OPER_DEL_FILE:
    case BTA_FT_OPER_DEL_DIR: {
      if (!allow) {
        OBX_PutRsp(cb.obx_handle, OBX_RSP_UNAUTHORIZED, nullptr);
        return;
      }
      tBTA_FS_RESULT st = p->oper == BTA_FT_OPER_DEL_DIR ? bta_fs_co_rmdir(cb.p_path, cb.app_id)
                                                         : bta_fs_co_unlink(cb.p_path, cb.app_id);
      tBTA_FTS d;
      d.obj.p_name = cb.p_path;
      d.obj.status = st == BTA_FS_CO_OK ? BTA_FTS_OK : BTA_FTS_FAIL;
      report(BTA_FTS_DEL_CMPL_EVT, &d);
      OBX_PutRsp(cb.obx_handle, del_mkdir_rsp(st), nullptr);
      return;
    }
    case BTA_FT_OPER_CHG_DIR:
    case BTA_FT_OPER_MK_DIR: {
      if (!allow) {
        OBX_SetPathRsp(cb.obx_handle, OBX_RSP_UNAUTHORIZED, nullptr);
        return;
      }
      tBTA_FS_RESULT st =
          p->oper == BTA_FT_OPER_MK_DIR ? bta_fs_co_mkdir(cb.p_path, cb.app_id) : BTA_FS_CO_OK;
      if (st == BTA_FS_CO_OK) {
        memcpy(cb.p_workdir, cb.p_path, strlen(cb.p_path) + 1);
        APPL_TRACE_EVENT("FTS: SET NEW PATH [%s]", trace_peer_text(cb.p_workdir).c_str());
        bta_fs_co_setdir(cb.p_workdir, cb.app_id);
      }
      OBX_SetPathRsp(cb.obx_handle, del_mkdir_rsp(st), nullptr);
      return;
    }
    default:  // copy, move, permissions
      if (!allow) {
        OBX_ActionRsp(cb.obx_handle, OBX_RSP_UNAUTHORIZED, nullptr);
        return;
      }
      cb.obx_oper = FTS_OP_ACTION;
      cb.cout_active = TRUE;
      if (p->oper == BTA_FT_OPER_COPY_ACT)
        bta_fs_co_copy(cb.p_path, cb.p_dest_name, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      else if (p->oper == BTA_FT_OPER_MOVE_ACT)
        bta_fs_co_rename(cb.p_path, cb.p_dest_name, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      else
        bta_fs_co_set_perms(cb.p_path, cb.perms, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      return;
  }
}

// ---- Call-ins ----

void bta_fts_ci_open(const BT_HDR* p) {
  auto* m = (const tBTA_FS_CI_OPEN_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.disabling) {
    if (m->fd >= 0 && cb.fd < 0 &&
        (cb.obx_oper == FTS_OP_PUT_FILE || cb.obx_oper == FTS_OP_GET_FILE))
      cb.fd = m->fd;
    finish_disable();
    return;
  }
  if (cb.obx_oper == FTS_OP_ACTION) {
    cb.obx_oper = FTS_OP_NONE;
    OBX_ActionRsp(cb.obx_handle, action_rsp(m->status), nullptr);
    return;
  }
  if (cb.obx_oper == FTS_OP_PUT_FILE) {
    if (m->status != BTA_FS_CO_OK) {
      UINT8 code = m->status == BTA_FS_CO_EACCES      ? OBX_RSP_UNAUTHORIZED
                   : m->status == BTA_FS_CO_EDISKFULL ? OBX_RSP_DATABASE_FULL
                                                      : OBX_RSP_INTERNAL_SERVER_ERROR;
      free_pkt(&cb.p_pkt);
      bta_fts_clean_getput(TRUE);
      OBX_PutRsp(cb.obx_handle, code, nullptr);
      return;
    }
    cb.fd = m->fd;
    maybe_amp(cb.file_length);
    write_kept_body();
    return;
  }
  if (cb.obx_oper == FTS_OP_GET_FILE) {
    if (m->status != BTA_FS_CO_OK) {
      cb.obx_oper = FTS_OP_NONE;
      bta_fts_clean_getput(TRUE);
      OBX_GetRsp(cb.obx_handle,
                 m->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND, nullptr);
      return;
    }
    cb.fd = m->fd;
    cb.file_length = m->file_size;
    cb.p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
    if (!cb.p_pkt) {
      cb.obx_oper = FTS_OP_NONE;
      bta_fts_clean_getput(TRUE);
      OBX_GetRsp(cb.obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
      return;
    }
    OBX_AddLengthHdr(cb.p_pkt, cb.file_length);
    if (cb.file_length == 0) {
      cb.p_start = OBX_AddBodyStart(cb.p_pkt, &cb.room);
      bta_fts_get_file_rsp(OBX_RSP_OK, 0);
      return;
    }
    BT_HDR* pkt = cb.p_pkt;
    cb.p_pkt = nullptr;
    OBX_GetRsp(cb.obx_handle, OBX_RSP_CONTINUE, pkt);
    maybe_amp(cb.file_length);
    return;
  }
  if (m->fd >= 0) bta_fs_co_close(m->fd, cb.app_id);  // too late for its operation
}

void bta_fts_ci_write(const BT_HDR* p) {
  auto* m = (const tBTA_FS_CI_WRITE_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.disabling) {
    finish_disable();
    return;
  }
  if (cb.obx_oper != FTS_OP_PUT_FILE) return;
  if (m->status == BTA_FS_CO_OK)
    bta_fts_put_file_rsp(OBX_RSP_OK);
  else
    bta_fts_put_file_rsp(m->status == BTA_FS_CO_EDISKFULL ? OBX_RSP_DATABASE_FULL
                                                          : OBX_RSP_INTERNAL_SERVER_ERROR);
}

void bta_fts_ci_read(const BT_HDR* p) {
  auto* m = (const tBTA_FS_CI_READ_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.disabling) {
    finish_disable();
    return;
  }
  if (cb.obx_oper != FTS_OP_GET_FILE || m->fd != cb.fd) return;
  UINT8 code = m->status == BTA_FS_CO_OK    ? OBX_RSP_CONTINUE
               : m->status == BTA_FS_CO_EOF ? OBX_RSP_OK
                                            : OBX_RSP_INTERNAL_SERVER_ERROR;
  bta_fts_get_file_rsp(code, m->num_read);
}

void bta_fts_put_file_rsp(UINT8 rsp_code) {
  free_pkt(&cb.p_pkt);
  if (rsp_code == OBX_RSP_OK) {
    if (cb.room) progress(cb.room);
    cb.room = 0;
    if (!cb.final) {
      OBX_PutRsp(cb.obx_handle, OBX_RSP_CONTINUE, nullptr);
      return;
    }
    // The file takes its name only once every byte is in.
    bta_fs_co_close(cb.fd, cb.app_id);
    cb.fd = -1;
    if (bta_fs_co_move(cb.p_tmp, cb.p_path, cb.app_id) != BTA_FS_CO_OK) {
      bta_fs_co_unlink(cb.p_tmp, cb.app_id);
      bta_fts_clean_getput(TRUE);
      OBX_PutRsp(cb.obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
      return;
    }
    bta_fts_clean_getput(FALSE);
    OBX_PutRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
    return;
  }
  bta_fts_clean_getput(TRUE);
  OBX_PutRsp(cb.obx_handle, rsp_code, nullptr);
}

void bta_fts_get_file_rsp(UINT8 rsp_code, UINT16 num_read) {
  if (rsp_code == OBX_RSP_CONTINUE || rsp_code == OBX_RSP_OK) {
    OBX_AddBodyEnd(cb.p_pkt, cb.p_start, num_read, rsp_code == OBX_RSP_OK);
    if (rsp_code == OBX_RSP_CONTINUE && num_read < cb.room)
      APPL_TRACE_WARNING("FTS Read: Requested (0x%04x), Read In (0x%04x)", cb.room, num_read);
    if (num_read) progress(num_read);
    BT_HDR* pkt = cb.p_pkt;
    cb.p_pkt = nullptr;
    OBX_GetRsp(cb.obx_handle, rsp_code, pkt);
    if (rsp_code == OBX_RSP_OK) bta_fts_clean_getput(FALSE);
    return;
  }
  cb.obx_oper = FTS_OP_NONE;
  bta_fts_clean_getput(TRUE);
  OBX_GetRsp(cb.obx_handle, rsp_code, nullptr);
}

void bta_fts_clean_getput(BOOLEAN is_aborted) {
  free_pkt(&cb.p_pkt);
  if (cb.fd >= 0) {
    bta_fs_co_close(cb.fd, cb.app_id);
    cb.fd = -1;
  }
  // A put that did not complete leaves nothing behind.
  if (is_aborted && cb.obx_oper == FTS_OP_PUT_FILE && cb.p_tmp && cb.p_tmp[0] && !cb.suspending) {
    tBTA_FS_RESULT st = bta_fs_co_unlink(cb.p_tmp, cb.app_id);
    APPL_TRACE_WARNING("FTS: Remove ABORTED Push File Operation [%s], status 0x%02x",
                       trace_peer_text(cb.p_path).c_str(), st);
  }
  if (cb.obx_oper == FTS_OP_PUT_FILE || cb.obx_oper == FTS_OP_GET_FILE) {
    tBTA_FTS d;
    d.obj.p_name = cb.p_path;
    d.obj.status = is_aborted ? BTA_FTS_FAIL : BTA_FTS_OK;
    report(cb.obx_oper == FTS_OP_PUT_FILE ? BTA_FTS_PUT_CMPL_EVT : BTA_FTS_GET_CMPL_EVT, &d);
  }
  free_buf(&cb.p_name);
  free_buf(&cb.p_path);
  free_buf(&cb.p_dest_name);
  free_buf(&cb.p_tmp);
  cb.file_length = 0xFFFFFFFF;
  cb.obx_oper = FTS_OP_NONE;
  cb.suspending = FALSE;
  cb.room = cb.bytes = 0;
  if (cb.obx_handle) OBX_ChangeCriteria(cb.obx_handle, BTA_FTS_CRITERIA_DEFAULT);
}
