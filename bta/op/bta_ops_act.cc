// Object push server actions: the service, pushes into files through the
// file-system call-outs, and pulls of the default business card.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_fs_co_api.h"
#include "bta_ops_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "goep_api.h"
#include "l2c_api.h"
#include "sdp_api.h"

namespace {

constexpr UINT16 kUuidObjectPush = 0x1105;
constexpr UINT16 kProfileVersion = 0x0102;
constexpr UINT16 kAttrObexL2capPsm = 0x0200;
constexpr UINT16 kAttrFormats = 0x0303;
constexpr UINT16 kCodObjectTransfer = 0x1000;  // service class bit of the class of device
constexpr UINT16 kPullPktSize = 660;
constexpr char kVcardType[] = "text/x-vcard";

tBTA_OPS_CB& cb = bta_ops_cb;

void put_rsp(UINT8 code) {
  OBX_PutRsp(cb.obx_handle, code, nullptr);
}

void free_pkt(BT_HDR** pp) {
  if (*pp) GKI_freebuf(*pp);
  *pp = nullptr;
}

void report(tBTA_OPS_EVT evt, tBTA_OPS* p) {
  if (cb.p_cback) cb.p_cback(evt, p);
}

void progress(UINT16 bytes, tBTA_OP_OPER oper) {
  tBTA_OPS d;
  d.prog.obj_size = cb.obj_size;
  d.prog.bytes = bytes;
  d.prog.operation = oper;
  report(BTA_OPS_PROGRESS_EVT, &d);
}

void maybe_amp(UINT32 size) {
  if (size != 0 && size != 0xFFFFFFFF && BTA_DmNeedAmp(size))
    OBX_ChangeCriteria(cb.obx_handle, BTA_OPS_CRITERIA_AMP);
}

void req_app_access(tBTA_OP_OPER oper, BT_HDR* p_req) {
  tBTA_OPS d;
  memset(&d, 0, sizeof d);
  tBTA_OPS_ACCESS& a = d.access;
  a.p_name = cb.p_name;
  char type[64] = {};
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  if (oper == BTA_OP_OPER_PUSH && p_req && OBX_ReadTypeHdr(p_req, &p_type, &type_len) && type_len) {
    memcpy(type, p_type, type_len < sizeof type ? type_len : sizeof type - 1);
    a.p_type = type;
  }
  a.size = cb.obj_size;
  const char* dev = BTM_SecReadDevName(cb.bd_addr);
  if (dev) strncpy(a.dev_name, dev, BTA_OPS_DEV_NAME_LEN);
  memcpy(a.bd_addr, cb.bd_addr, BD_ADDR_LEN);
  a.oper = oper;
  a.format = cb.obj_fmt;
  cb.acc_active = oper;
  if (a.p_type)
    APPL_TRACE_EVENT("OPS Access Request...Name [%s], Oper [%d], Type [%s]",
                     trace_peer_text(a.p_name).c_str(), oper, trace_peer_text(a.p_type).c_str());
  else
    APPL_TRACE_EVENT("OPS Access Request...Name [%s], Oper [%d]", trace_peer_text(a.p_name).c_str(),
                     oper);
  report(BTA_OPS_ACCESS_EVT, &d);
}

// Releases the kept packet; on 0x20 reports the bytes and, after the final
// put, the object; then answers.
void put_obj_rsp(UINT8 code) {
  free_pkt(&cb.p_pkt);
  if (code == OBX_RSP_OK) {
    if (cb.bytes) progress(cb.bytes, BTA_OP_OPER_PUSH);
    cb.bytes = 0;
    if (cb.final) {
      tBTA_OPS d;
      d.object.p_name = cb.p_name;
      d.object.format = cb.obj_fmt;
      if (cb.fd >= 0) bta_fs_co_close(cb.fd, cb.app_id);
      cb.fd = -1;
      // The object takes its name only once every byte is in.
      if (cb.p_tmp && bta_fs_co_move(cb.p_tmp, cb.p_path, cb.app_id) != BTA_FS_CO_OK) {
        bta_fs_co_unlink(cb.p_tmp, cb.app_id);
        bta_ops_clean_getput(TRUE);
        put_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
      }
      report(BTA_OPS_OBJECT_EVT, &d);
      bta_ops_clean_getput(FALSE);
    } else {
      code = OBX_RSP_CONTINUE;
    }
  } else {
    cb.obx_oper = BTA_OPS_OPER_NONE;
  }
  put_rsp(code);
}

void get_obj_rsp(UINT8 code, UINT16 bytes) {
  if (code == OBX_RSP_CONTINUE || code == OBX_RSP_OK) {
    OBX_AddBodyEnd(cb.p_pkt, cb.p_body, bytes, code == OBX_RSP_OK);
    if (code == OBX_RSP_CONTINUE && bytes < cb.bytes)
      APPL_TRACE_WARNING("OPS Read: Requested (0x%04x), Read In (0x%04x)", cb.bytes, bytes);
    if (bytes) progress(bytes, BTA_OP_OPER_PULL);
    BT_HDR* p = cb.p_pkt;
    cb.p_pkt = nullptr;
    OBX_GetRsp(cb.obx_handle, code, p);
    if (code == OBX_RSP_OK) bta_ops_clean_getput(FALSE);
  } else {
    cb.obx_oper = BTA_OPS_OPER_NONE;
    BT_HDR* p = cb.p_pkt;
    cb.p_pkt = nullptr;
    OBX_GetRsp(cb.obx_handle, code, p);
    bta_ops_clean_getput(FALSE);
  }
}

// Writes the body of the kept push packet, or finishes the object when it has none.
void write_kept_body() {
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 n = OBX_ReadBodyHdr(cb.p_pkt, &p_body, &len, &end);
  if (n == 1) {
    cb.bytes = len;
    cb.cout_active = TRUE;
    bta_fs_co_write(cb.fd, p_body, len, BTA_OPS_CI_WRITE_EVT, 0, cb.app_id);
  } else if (n == 0) {
    cb.bytes = 0;
    maybe_amp(cb.obj_size);
    put_obj_rsp(OBX_RSP_OK);
  } else {
    bta_ops_clean_getput(TRUE);
    put_rsp(OBX_RSP_BAD_REQUEST);
  }
}

void proc_get_obj() {
  cb.p_pkt = OBX_HdrInit(cb.obx_handle, BTA_OPS_PKT_SIZE);
  if (!cb.p_pkt) {
    get_obj_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
    return;
  }
  cb.p_body = OBX_AddBodyStart(cb.p_pkt, &cb.bytes);
  cb.offset = 0;
  cb.cout_active = TRUE;
  bta_fs_co_read(cb.fd, cb.p_body, cb.bytes, BTA_OPS_CI_READ_EVT, 0, cb.app_id);
}

void answer_abort() {
  bta_ops_clean_getput(TRUE);
  OBX_AbortRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
}

// Formats a record lists in attribute 0x0303, one byte each.
void add_formats_attr(UINT32 rec, tBTA_OP_FMT_MASK formats) {
  UINT8 values[7], types[7], lens[7];
  UINT8* ptrs[7];
  UINT8 n = 0;
  for (UINT8 bit = 0; bit < 7; bit++) {
    if (!(formats & (1 << bit))) continue;
    values[n] = bit == 6 ? 0xFF : (UINT8)(bit + 1);
    types[n] = UINT_DESC_TYPE;
    lens[n] = 1;
    ptrs[n] = &values[n];
    n++;
  }
  SDP_AddSequence(rec, kAttrFormats, n, types, lens, ptrs);
}

}  // namespace

tBTA_OP_FMT bta_ops_fmt_supported(const char* p_name, tBTA_OP_FMT_MASK formats) {
  const char* dot = p_name ? strrchr(p_name, '.') : nullptr;
  if (!dot) return (formats & BTA_OP_ANY_MASK) ? BTA_OP_OTHER_FMT : 0;
  tBTA_OP_FMT fmt = bta_op_fmt_from_name(p_name);
  if (fmt != BTA_OP_OTHER_FMT) return (formats & (1 << (fmt - 1))) ? fmt : 0;
  return (formats & BTA_OP_ANY_MASK) ? BTA_OP_OTHER_FMT : 0;
}

void bta_ops_enable(const tBTA_OPS_API_ENABLE* p) {
  memset(&cb, 0, sizeof cb);
  cb.p_cback = p->p_cback;
  cb.app_id = p->app_id;
  cb.srm = p->srm;
  cb.sec_mask = p->sec_mask;
  memcpy(cb.service_name, p->name, sizeof cb.service_name);
  cb.service_name[BTA_OPS_SERVICE_NAME_LEN] = '\0';
  cb.fd = -1;
  cb.obj_size = 0xFFFFFFFF;
  cb.state = BTA_OPS_LISTEN_ST;

  cb.scn = BTM_AllocateSCN();
  BTM_SetSecurityLevel(FALSE, "", BTA_OPS_SERVICE_ID, p->sec_mask, 3, 3, cb.scn);
  cb.psm = L2CA_AllocatePSM();
  BTM_SetSecurityLevel(FALSE, "", BTA_OPS_SERVICE_ID, p->sec_mask, cb.psm, 0, 0);

  tOBX_SERVER_PARAMS sp;
  memset(&sp, 0, sizeof sp);
  sp.p_cback = bta_ops_obx_cback;
  sp.mtu = BTA_OPS_MTU;
  sp.scn = cb.scn;
  sp.psm = cb.psm;
  sp.srm = p->srm;
  if (OBX_StartServer(&sp, &cb.obx_handle) == OBX_SUCCESS) {
    const UINT16 cls = kUuidObjectPush;
    if (GOEP_Register(cb.service_name, &cb.sdp_handle, cb.scn, 1, &cls, kUuidObjectPush,
                      kProfileVersion) == GOEP_SUCCESS) {
      UINT8 psm_be[2] = {(UINT8)(cb.psm >> 8), (UINT8)cb.psm};
      SDP_AddAttribute(cb.sdp_handle, kAttrObexL2capPsm, UINT_DESC_TYPE, 2, psm_be);
      add_formats_attr(cb.sdp_handle, p->formats);
    }
    tUTL_DEV_CLASS cod;
    memset(&cod, 0, sizeof cod);
    cod.service = kCodObjectTransfer;
    utl_set_device_class(&cod, UTL_SET_COD_SERVICE_CLASS);
    cb.formats = p->formats;
  } else {
    APPL_TRACE_ERROR("OPS: the OBEX server did not start");
  }
  bta_sys_add_uuid(kUuidObjectPush);
  if (!p->restore) report(BTA_OPS_ENABLE_EVT, nullptr);
}

void bta_ops_disable(void) {
  bta_ops_clean_getput(TRUE);
  OBX_StopServer(cb.obx_handle);
  if (cb.sdp_handle) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
  bta_sys_remove_uuid(kUuidObjectPush);
  BTM_FreeSCN(cb.scn);
  BTM_SecClrService(BTA_OPS_SERVICE_ID);
}

void bta_ops_obx_connect(tBTA_OPS_OBX_EVT* p) {
  cb.peer_mtu = p->params.conn.mtu;
  memcpy(cb.bd_addr, p->params.conn.peer_addr, BD_ADDR_LEN);
  free_pkt(&p->p_pkt);
  OBX_ConnectRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
  bta_sys_conn_open(BTA_ID_OPS, cb.app_id, cb.bd_addr);
  if (OBX_GetControllerId(cb.obx_handle) != 0) {
    bta_sys_amp(BTA_ID_OPS, cb.app_id, cb.bd_addr);
    cb.link_state = BTA_OPS_LINK_AMP;
  }
  tBTA_OPS d;
  memcpy(d.bd_addr, cb.bd_addr, BD_ADDR_LEN);
  report(BTA_OPS_OPEN_EVT, &d);
}

void bta_ops_obx_put(tBTA_OPS_OBX_EVT* p) {
  cb.final = p->params.put.final;
  BT_HDR* pkt = p->p_pkt;
  p->p_pkt = nullptr;
  if (cb.obx_oper == BTA_OPS_OPER_PUSH) {
    cb.p_pkt = pkt;
    cb.offset = 0;
    UINT8* body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(pkt, &body, &len, &end) == 1) {
      cb.bytes = len;
      cb.cout_active = TRUE;
      bta_fs_co_write(cb.fd, body, len, BTA_OPS_CI_WRITE_EVT, 0, cb.app_id);
    } else {
      bta_ops_clean_getput(TRUE);
      put_rsp(OBX_RSP_BAD_REQUEST);
    }
    return;
  }
  const UINT16 size =
      (UINT16)(2 * p_bta_fs_cfg->max_path_len + p_bta_fs_cfg->max_file_len + 10);
  cb.p_path = (char*)GKI_getbuf(size);
  if (!cb.p_path) {
    GKI_freebuf(pkt);
    put_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  memset(cb.p_path, 0, size);
  cb.p_name = cb.p_path + p_bta_fs_cfg->max_path_len + 1;
  cb.p_tmp = cb.p_name + p_bta_fs_cfg->max_file_len + 1;
  UINT8 resp = 0;
  // The whole buffer: a name that fills it is longer than a name may be, and
  // is refused rather than stored cut.
  if (!OBX_ReadUtf8NameHdr(pkt, (UINT8*)cb.p_name, (UINT16)(p_bta_fs_cfg->max_file_len + 1)) ||
      cb.p_name[0] == '\0' || strlen(cb.p_name) >= p_bta_fs_cfg->max_file_len) {
    resp = OBX_RSP_BAD_REQUEST;
  } else if ((cb.obj_fmt = bta_ops_fmt_supported(cb.p_name, cb.formats)) == 0) {
    resp = OBX_RSP_UNSUPPORTED_MEDIA_TYPE;
  }
  if (resp) {
    GKI_freebuf(pkt);
    GKI_freebuf(cb.p_path);
    cb.p_path = cb.p_name = cb.p_tmp = nullptr;
    put_rsp(resp);
    return;
  }
  if (!OBX_ReadLengthHdr(pkt, &cb.obj_size)) cb.obj_size = 0xFFFFFFFF;
  cb.obx_oper = BTA_OPS_OPER_PUSH;
  cb.p_pkt = pkt;
  cb.offset = 0;
  req_app_access(BTA_OP_OPER_PUSH, pkt);
}

void bta_ops_obx_get(tBTA_OPS_OBX_EVT* p) {
  BT_HDR* pkt = p->p_pkt;
  p->p_pkt = nullptr;
  if (cb.obx_oper == BTA_OPS_OPER_PULL_VC) {
    if (pkt) GKI_freebuf(pkt);
    proc_get_obj();
    return;
  }
  UINT8* type = nullptr;
  UINT16 type_len = 0;
  bool ok = pkt && OBX_ReadTypeHdr(pkt, &type, &type_len);
  // The type may carry its terminating NUL.
  if (ok && type_len == sizeof kVcardType && type[type_len - 1] == '\0') type_len--;
  ok = ok && type_len == sizeof kVcardType - 1 &&
       strncasecmp((const char*)type, kVcardType, type_len) == 0;
  UINT16 name_len = pkt ? OBX_ReadHdrLen(pkt, OBX_HI_NAME) : 0xFFFF;  // 0xFFFF: none
  ok = ok && (name_len == 0xFFFF || name_len == 3);
  if (pkt) GKI_freebuf(pkt);
  if (!ok) {
    OBX_GetRsp(cb.obx_handle, OBX_RSP_FORBIDDEN, nullptr);
    return;
  }
  cb.p_pkt = OBX_HdrInit(cb.obx_handle, kPullPktSize);
  cb.p_path = (char*)GKI_getbuf((UINT16)(p_bta_fs_cfg->max_path_len + 1));
  if (!cb.p_pkt || !cb.p_path) {
    free_pkt(&cb.p_pkt);
    if (cb.p_path) GKI_freebuf(cb.p_path);
    cb.p_path = nullptr;
    OBX_GetRsp(cb.obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  cb.p_path[0] = '\0';
  cb.p_name = cb.p_path;
  cb.obj_fmt = BTA_OP_VCARD21_FMT;
  cb.obx_oper = BTA_OPS_OPER_PULL_VC;
  cb.obj_size = 0xFFFFFFFF;
  req_app_access(BTA_OP_OPER_PULL, nullptr);
}

void bta_ops_api_accessrsp(const tBTA_OPS_API_ACCESSRSP* p) {
  const char* path = p->p_name ? p->p_name : "";
  // A path that does not fit the path buffer is refused whole, never cut.
  const bool too_long = strlen(path) > p_bta_fs_cfg->max_path_len;
  if (cb.acc_active == BTA_OP_OPER_PUSH) {
    if (p->oper != BTA_OP_OPER_PUSH) return;  // the push keeps waiting
    cb.acc_active = BTA_OP_OPER_NONE;
    // Anything but an explicit allow refuses.
    if (p->access != BTA_OP_ACCESS_ALLOW || !p->p_name || !p->p_name[0]) {
      bta_ops_clean_getput(TRUE);
      put_rsp(p->access == BTA_OP_ACCESS_NONSUP ? OBX_RSP_UNSUPPORTED_MEDIA_TYPE
                                                : OBX_RSP_UNAUTHORIZED);
      return;
    }
    if (too_long) {
      APPL_TRACE_ERROR("OPS ACCRSP: path of %u characters does not fit", (unsigned)strlen(path));
      bta_ops_clean_getput(TRUE);
      put_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    memcpy(cb.p_path, path, strlen(path) + 1);
    snprintf(cb.p_tmp, (size_t)p_bta_fs_cfg->max_path_len + 8, "%s.part", cb.p_path);
    cb.cout_active = TRUE;
    bta_fs_co_open(cb.p_tmp, BTA_FS_O_CREAT | BTA_FS_O_TRUNC | BTA_FS_O_RDWR, cb.obj_size,
                   BTA_OPS_CI_OPEN_EVT, cb.app_id);
  } else if (cb.acc_active == BTA_OP_OPER_PULL) {
    if (p->oper != BTA_OP_OPER_PULL) return;
    cb.acc_active = BTA_OP_OPER_NONE;
    if (p->access != BTA_OP_ACCESS_ALLOW || !p->p_name || !p->p_name[0]) {
      get_obj_rsp(OBX_RSP_UNAUTHORIZED, 0);
      return;
    }
    if (too_long) {
      APPL_TRACE_ERROR("OPS ACCRSP: path of %u characters does not fit", (unsigned)strlen(path));
      get_obj_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
      return;
    }
    memcpy(cb.p_path, path, strlen(path) + 1);
    cb.cout_active = TRUE;
    bta_fs_co_open(cb.p_path, BTA_FS_O_RDONLY, 0, BTA_OPS_CI_OPEN_EVT, cb.app_id);
  } else {
    APPL_TRACE_WARNING("OPS ACCRSP: Unknown tBTA_OP_OPER value (%d)", p->oper);
  }
}

void bta_ops_ci_open(const BT_HDR* p) {
  auto* m = (const tBTA_FS_CI_OPEN_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.aborting) {
    if (m->fd >= 0) cb.fd = m->fd;  // closed and removed with the rest
    answer_abort();
    return;
  }
  if (cb.obx_oper == BTA_OPS_OPER_PULL_VC) {
    if (m->status != BTA_FS_CO_OK) {
      get_obj_rsp(m->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND, 0);
      return;
    }
    cb.fd = m->fd;
    cb.obj_size = m->file_size;
    const char* slash = strrchr(cb.p_path, p_bta_fs_cfg->path_separator);
    OBX_AddUtf8NameHdr(cb.p_pkt, (const UINT8*)(slash ? slash + 1 : cb.p_path));
    UINT8 code = OBX_RSP_OK;
    if (cb.obj_size != 0xFFFFFFFF) {
      OBX_AddLengthHdr(cb.p_pkt, cb.obj_size);
      if (cb.obj_size && BTA_DmNeedAmp(cb.obj_size)) {
        OBX_ChangeCriteria(cb.obx_handle, BTA_OPS_CRITERIA_AMP);
        code = OBX_RSP_CONTINUE;
      }
    }
    // The headers go out now; the body follows in the next gets.
    BT_HDR* pkt = cb.p_pkt;
    cb.p_pkt = nullptr;
    OBX_GetRsp(cb.obx_handle, code == OBX_RSP_OK ? OBX_RSP_CONTINUE : code, pkt);
  } else if (cb.obx_oper == BTA_OPS_OPER_PUSH) {
    if (m->status != BTA_FS_CO_OK) {
      bta_ops_clean_getput(TRUE);
      put_rsp(m->status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    cb.fd = m->fd;
    write_kept_body();
  } else if (m->fd >= 0) {
    bta_fs_co_close(m->fd, cb.app_id);
  }
}

void bta_ops_ci_write(const BT_HDR* p) {
  auto* m = (const tBTA_FS_CI_WRITE_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.aborting) {
    answer_abort();
    return;
  }
  if (cb.obx_oper != BTA_OPS_OPER_PUSH) return;
  if (m->status == BTA_FS_CO_OK) {
    put_obj_rsp(OBX_RSP_OK);
  } else {
    bta_ops_clean_getput(TRUE);
    put_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
  }
}

void bta_ops_ci_read(const BT_HDR* p) {
  auto* m = (const tBTA_FS_CI_READ_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.aborting) {
    answer_abort();
    APPL_TRACE_EVENT("OPS PUSH OBJ: Finished ABORTING!!!");
    return;
  }
  if (cb.obx_oper != BTA_OPS_OPER_PULL_VC || m->fd != cb.fd) return;
  UINT8 code = m->status == BTA_FS_CO_OK    ? OBX_RSP_CONTINUE
               : m->status == BTA_FS_CO_EOF ? OBX_RSP_OK
                                            : OBX_RSP_INTERNAL_SERVER_ERROR;
  get_obj_rsp(code, m->num_read);
}

void bta_ops_obx_abort(tBTA_OPS_OBX_EVT* p) {
  free_pkt(&p->p_pkt);
  if (!cb.cout_active) {
    answer_abort();
  } else {
    cb.aborting = TRUE;
  }
}

void bta_ops_obx_disc(tBTA_OPS_OBX_EVT* p) {
  // Each other request gets its own kind of answer, or the engine would not send it.
  if (p->obx_event == OBX_SETPATH_REQ_EVT)
    OBX_SetPathRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
  else if (p->obx_event == OBX_ACTION_REQ_EVT)
    OBX_ActionRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
  else
    OBX_DisconnectRsp(cb.obx_handle,
                      p->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST,
                      nullptr);
  free_pkt(&p->p_pkt);
  cb.state = BTA_OPS_CLOSING_ST;
}

void bta_ops_api_close(void) {
  OBX_DisconnectRsp(cb.obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, nullptr);
  cb.state = BTA_OPS_CLOSING_ST;
}

void bta_ops_obx_close(tBTA_OPS_OBX_EVT* p) {
  if (!cb.cout_active) {
    // Not through the free path of an OBEX event: the close message is its own.
    BT_HDR m;
    memset(&m, 0, sizeof m);
    m.event = BTA_OPS_CLOSE_CMPL_EVT;
    if (p->p_pkt) {
      APPL_TRACE_WARNING("OPS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
      free_pkt(&p->p_pkt);
    }
    bta_ops_sm_execute(&m);
  } else {
    free_pkt(&p->p_pkt);
  }
}

void bta_ops_close_complete(const BT_HDR* p) {
  if (p->event == BTA_OPS_CI_OPEN_EVT) {
    auto* m = (const tBTA_FS_CI_OPEN_EVT*)p;
    if (m->status == BTA_FS_CO_OK && m->fd >= 0 && cb.fd < 0) cb.fd = m->fd;
  }
  bta_sys_conn_close(BTA_ID_OPS, cb.app_id, cb.bd_addr);
  cb.cout_active = FALSE;
  bta_ops_clean_getput(TRUE);
  tBTA_OPS d;
  memcpy(d.bd_addr, cb.bd_addr, BD_ADDR_LEN);
  report(BTA_OPS_CLOSE_EVT, &d);
  memset(cb.bd_addr, 0, BD_ADDR_LEN);
}

void bta_ops_clean_getput(BOOLEAN remove) {
  free_pkt(&cb.p_pkt);
  if (cb.fd >= 0) {
    bta_fs_co_close(cb.fd, cb.app_id);
    cb.fd = -1;
    if (remove && cb.obx_oper == BTA_OPS_OPER_PUSH && cb.p_tmp && cb.p_tmp[0]) {
      tBTA_FS_RESULT st = bta_fs_co_unlink(cb.p_tmp, cb.app_id);
      APPL_TRACE_WARNING("OPS: Remove ABORTED Push File Operation [%s], status 0x%02x",
                         trace_peer_text(cb.p_path).c_str(), st);
    }
  }
  if (cb.p_path) GKI_freebuf(cb.p_path);
  cb.p_path = cb.p_tmp = nullptr;
  cb.obj_size = 0xFFFFFFFF;
  cb.aborting = FALSE;
  cb.p_name = nullptr;
  cb.obx_oper = BTA_OPS_OPER_NONE;
  cb.bytes = 0;
  cb.acc_active = BTA_OP_OPER_NONE;
  if (cb.obx_handle) OBX_ChangeCriteria(cb.obx_handle, BTA_OPS_CRITERIA_DEFAULT);
}
