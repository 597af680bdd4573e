// Imaging client roles (initiator IP, responder's referenced-objects client RS):
// service discovery, connection and the get and put operations.
#include <string.h>

#include "bip_int.h"
#include "goep_api.h"

namespace {

enum {
  CA_INIT_SDP,
  CA_START_CLIENT,
  CA_STOP_CLIENT,
  CA_SEND_AUTHRSP,
  CA_OBX_CONN_RSP,
  CA_OBX_PASSWORD,
  CA_CLOSE,
  CA_ABORT,
  CA_SEND_ABORT,
  CA_GET,
  CA_PUT,
  CA_CI_WRITE,
  CA_CI_READ,
  CA_CI_OPEN,
  CA_OBX_RSP,
  CA_CLOSE_COMPL,
  CA_CI_COMPL,
  CA_IGNORE
};

struct Row {
  UINT8 state, cmd, action, next;
};
constexpr Row kRows[] = {
    {BIP_CS_IDLE, BIP_CLOSE_CMPL, CA_CLOSE_COMPL, BIP_CS_NULL},
    {BIP_CS_IDLE, BIP_API_START, CA_INIT_SDP, BIP_CS_IDLE},
    {BIP_CS_IDLE, BIP_API_STOP, CA_STOP_CLIENT, BIP_CS_IDLE},
    {BIP_CS_IDLE, BIP_SDP_RESULT, CA_START_CLIENT, BIP_CS_W4_CONN},
    {BIP_CS_W4_CONN, BIP_OBX_CONN, CA_OBX_CONN_RSP, BIP_CS_CONN},
    {BIP_CS_W4_CONN, BIP_OBX_PSWD, CA_OBX_PASSWORD, BIP_CS_W4_CONN},
    {BIP_CS_W4_CONN, BIP_OBX_CLOSE, CA_CLOSE, BIP_CS_CLOSING},
    {BIP_CS_W4_CONN, BIP_API_STOP, CA_STOP_CLIENT, BIP_CS_CLOSING},
    {BIP_CS_W4_CONN, BIP_API_AUTH, CA_SEND_AUTHRSP, BIP_CS_W4_CONN},
    {BIP_CS_CONN, BIP_CI_OPEN, CA_CI_OPEN, BIP_CS_CONN},
    {BIP_CS_CONN, BIP_CI_READ, CA_CI_READ, BIP_CS_CONN},
    {BIP_CS_CONN, BIP_CI_WRITE, CA_CI_WRITE, BIP_CS_CONN},
    {BIP_CS_CONN, BIP_OBX_CLOSE, CA_CLOSE, BIP_CS_CLOSING},
    {BIP_CS_CONN, BIP_OBX_EVT, CA_OBX_RSP, BIP_CS_CONN},
    {BIP_CS_CONN, BIP_API_STOP, CA_STOP_CLIENT, BIP_CS_CLOSING},
    {BIP_CS_CONN, BIP_API_GET, CA_GET, BIP_CS_CONN},
    {BIP_CS_CONN, BIP_API_PUT, CA_PUT, BIP_CS_CONN},
    {BIP_CS_CONN, BIP_API_ABORT, CA_ABORT, BIP_CS_CONN},
    {BIP_CS_CONN, BIP_SND_ABORT, CA_SEND_ABORT, BIP_CS_CONN},
    {BIP_CS_CLOSING, BIP_CI_OPEN, CA_CI_COMPL, BIP_CS_IDLE},
    {BIP_CS_CLOSING, BIP_CI_READ, CA_CLOSE_COMPL, BIP_CS_IDLE},
    {BIP_CS_CLOSING, BIP_CI_WRITE, CA_CLOSE_COMPL, BIP_CS_IDLE},
    {BIP_CS_CLOSING, BIP_OBX_CLOSE, CA_CLOSE, BIP_CS_CLOSING},
    {BIP_CS_CLOSING, BIP_CLOSE_CMPL, CA_CLOSE_COMPL, BIP_CS_IDLE},
};

const char* state_name(UINT8 s) {
  static const char* const n[] = {"CS_NULL", "CS_IDLE", "CS_W4_CONN", "CS_CONN", "CS_CLOSING"};
  return s < 5 ? n[s] : "BAD BIP CS!";
}

bool is_rs(const tBIP_CL_CB* p_cb) {
  return p_cb->evt_base == BIP_BASE_RS;
}

void report(tBIP_CL_CB* p_cb, UINT8 evt, void* p_data, UINT8 status) {
  if (p_cb->p_cback) p_cb->p_cback(evt, p_data, status);
}

void report_text(tBIP_CL_CB* p_cb, UINT8 evt, const char* p_text, UINT8 status) {
  report(p_cb, evt, const_cast<char*>(p_text), status);
}

// Runs another event of the block's machine at once.
void run(tBIP_CL_CB* p_cb, UINT8 cmd, void* p_data) {
  bip_cl_sm_execute(p_cb, BIP_EVT(p_cb->evt_base, cmd), p_data);
}

void free_name(tBIP_CL_CB* p_cb) {
  if (p_cb->p_name) GKI_freebuf(p_cb->p_name);
  p_cb->p_name = nullptr;
}

void free_req(tBIP_CL_CB* p_cb) {
  if (p_cb->p_req) GKI_freebuf(p_cb->p_req);
  p_cb->p_req = nullptr;
}

// Ends the running operation: the file closed, the name freed.
void clear_op(tBIP_CL_CB* p_cb) {
  bip_xp_close(&p_cb->xp);
  p_cb->op = BIP_OP_NONE;
  p_cb->op_sts = 0;
  p_cb->last_rsp = 0;
  bip_close_fd(&p_cb->fd, p_cb->app_id);
  free_name(p_cb);
}

// Releases the block, keeping its event base.
void release(tBIP_CL_CB* p_cb) {
  bip_free_obx_pkt(&p_cb->obx);
  free_req(p_cb);
  free_name(p_cb);
  bip_close_fd(&p_cb->fd, p_cb->app_id);
  UINT16 base = p_cb->evt_base;
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->evt_base = base;
  p_cb->fd = -1;
}

UINT16 ci_evt(const tBIP_CL_CB* p_cb, UINT8 cmd) {
  return BIP_EVT(p_cb->evt_base, cmd);
}

tBIP_OBX_MSG* obx_msg(void* p_data) {
  return static_cast<tBIP_OBX_MSG*>(p_data);
}

template <typename T>
T* api_data(void* p_data) {
  return static_cast<T*>(static_cast<tBIP_API_MSG*>(p_data)->p_data);
}

BT_HDR* new_pkt(tBIP_CL_CB* p_cb) {
  return OBX_HdrInit(p_cb->obx_handle, BIP_PKT_SIZE);
}

void send_abort_now(tBIP_CL_CB* p_cb) {
  OBX_AbortReq(p_cb->obx_handle, nullptr);
  p_cb->op_sts |= BIP_FL_REQ_OUT;
}

// ---- Discovery ----
void ca_init_sdp(tBIP_CL_CB* p_cb, void* p_data) {
  UINT8 service = *api_data<UINT8>(p_data);
  if (bip_cb.sdp_uuid || p_cb->service) {
    BIP_TRACE_WARNING("bip: discovery already running");
  } else if ((bip_cb.p_db = static_cast<tSDP_DISC_DB*>(GKI_getbuf(BIP_XML_REC_SIZE))) != nullptr) {
    tSDP_UUID_VALUE uuid{};
    uuid.len = 2;
    static const UINT16 sec_attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                       ATTR_ID_SERVICE_NAME, 0x0312, ATTR_ID_SERVICE_ID};
    static const UINT16 rsp_attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST,
                                       ATTR_ID_PROTOCOL_DESC_LIST,
                                       ATTR_ID_SERVICE_NAME,
                                       0x0312,
                                       0x0310,
                                       0x0311,
                                       0x0313,
                                       ATTR_ID_BT_PROFILE_DESC_LIST};
    const UINT16* attrs = rsp_attrs;
    UINT16 n = sizeof(rsp_attrs) / sizeof(rsp_attrs[0]);
    if (service == BIP_SVC_REF_OBJ || service == BIP_SVC_ARCH_OBJ) {
      uuid.uu.uuid16 = service == BIP_SVC_REF_OBJ ? 0x111D : 0x111C;
      attrs = sec_attrs;
      n = sizeof(sec_attrs) / sizeof(sec_attrs[0]);
    } else {
      uuid.uu.uuid16 = 0x111B;
    }
    p_cb->service = service;
    bip_cb.sdp_uuid = uuid.uu.uuid16;
    if (SDP_InitDiscoveryDb(bip_cb.p_db, BIP_XML_REC_SIZE, 1, &uuid, n, attrs) &&
        SDP_ServiceSearchAttributeRequest(p_cb->bd_addr, bip_cb.p_db, bip_sdp_cback))
      return;
    bip_cb.sdp_uuid = 0;
    GKI_freebuf(bip_cb.p_db);
    bip_cb.p_db = nullptr;
  }
  tBIP_CBACK* cb = p_cb->p_cback;
  release(p_cb);
  if (cb) cb(BIP_CL_ERR_EVT, const_cast<char*>("SDP DB busy"), BIP_NO_RESOURCES);
}

// ---- Connection ----
void ca_start_client(tBIP_CL_CB* p_cb, void* p_data) {
  auto* r = api_data<tBIP_SDP_RESULT>(p_data);
  BIP_TRACE_DEBUG("bip_ca_start_client");
  BT_HDR* p_pkt = OBX_HdrInit(0, 255);
  bool ok = false;
  if (p_pkt && p_cb->service >= 1 && p_cb->service <= BIP_NUM_SERVICES) {
    GOEP_SetSecurityLevel(TRUE, nullptr, is_rs(p_cb) ? BIP_SEC_ID_RS : BIP_SEC_ID_IP,
                          p_cb->sec_mask, r->scn);
    OBX_AddTargetHdr(p_pkt, bip_target_servers[p_cb->service - 1].target, 16);
    ok = OBX_ConnectReq(p_cb->bd_addr, r->scn, BIP_PKT_SIZE, bip_obx_cl_cback, &p_cb->obx_handle,
                        p_pkt) == OBX_SUCCESS;
    p_pkt = nullptr;
  }
  if (p_pkt) GKI_freebuf(p_pkt);
  if (!ok) {
    p_cb->obx_handle = 0;
    report(p_cb, BIP_CL_CONN_EVT, nullptr, BIP_FAIL_RSP);
    run(p_cb, BIP_API_STOP, nullptr);
  }
}

void ca_obx_conn_rsp(tBIP_CL_CB* p_cb, void* p_data) {
  tBIP_OBX_MSG* m = obx_msg(p_data);
  if (m->rsp_code == OBX_RSP_OK) {
    tBIP_CONN_INFO info{};
    memcpy(info.peer_addr, m->param.conn.peer_addr, BD_ADDR_LEN);
    info.mtu = m->param.conn.mtu;
    report(p_cb, BIP_CL_CONN_EVT, &info, BIP_SUCCESS);
  } else {
    report(p_cb, BIP_CL_CONN_EVT, nullptr, BIP_FAIL_RSP);
    run(p_cb, BIP_API_STOP, nullptr);
  }
}

void ca_obx_password(tBIP_CL_CB* p_cb, void* p_data) {
  tBIP_OBX_MSG* m = obx_msg(p_data);
  tBIP_PSWD_CHLNG c{};
  UINT8* realm = nullptr;
  UINT8 len = 0, opt = 0;
  if (m->p_pkt && OBX_ReadChallenge(m->p_pkt, &c.realm_charset, &realm, &len, &opt)) {
    c.userid_required = opt & OBX_AO_USR_ID;
    c.realm_len = len < 30 ? len : 30;
    if (realm) memcpy(c.realm, realm, c.realm_len);
  }
  report(p_cb, BIP_CL_PSWD_EVT, &c, BIP_SUCCESS);
}

void ca_send_authrsp(tBIP_CL_CB* p_cb, void* p_data) {
  auto* a = api_data<tBIP_AUTH>(p_data);
  if (OBX_AuthResponse(p_cb->obx_handle, a->p_password, a->password_len, a->p_userid, a->userid_len,
                       FALSE) != OBX_SUCCESS) {
    report(p_cb, BIP_CL_CONN_EVT, nullptr, BIP_FAIL_RSP);
    run(p_cb, BIP_API_STOP, nullptr);
  }
}

void ca_stop_client(tBIP_CL_CB* p_cb, void*) {
  if (!p_cb->obx_handle) {
    run(p_cb, BIP_CLOSE_CMPL, nullptr);
    return;
  }
  OBX_DisconnectReq(p_cb->obx_handle, nullptr);
  if (is_rs(p_cb))
    bip_cb.sec_conn = 2;
  else if (bip_cb.is.handle == BIP_HANDLE_IS)
    BIP_StopRefService();
}

void ca_close(tBIP_CL_CB* p_cb, void*) {
  if (!(p_cb->op_sts & BIP_FL_FILE_OUT)) run(p_cb, BIP_CLOSE_CMPL, nullptr);
}

void ca_close_compl(tBIP_CL_CB* p_cb, void*) {
  if (is_rs(p_cb)) bip_cb.sec_conn = 0;
  bip_xp_close(&p_cb->xp);
  tBIP_CBACK* cb = p_cb->p_cback;
  release(p_cb);
  if (cb) cb(BIP_CL_CLOSE_EVT, nullptr, BIP_SUCCESS);
}

void ca_ci_compl(tBIP_CL_CB* p_cb, void* p_data) {
  auto* m = static_cast<tGOEP_OPEN_RSP*>(p_data);
  int fd = static_cast<int>(m->fd);
  if (fd != -1 && fd != p_cb->fd) bip_close_fd(&fd, p_cb->app_id);
  ca_close_compl(p_cb, p_data);
}

// ---- Get ----
void refuse_get(tBIP_CL_CB* p_cb, UINT8 status) {
  report_text(p_cb, BIP_CL_ERR_EVT, "Cannot send Get Request", status);
}

void ca_get(tBIP_CL_CB* p_cb, void* p_data) {
  auto* msg = static_cast<tBIP_API_MSG*>(p_data);
  tBIP_OP op = static_cast<tBIP_OP>(msg->hdr.layer_specific);
  const tBIP_GET_OP& row = bip_get_op_array[op - 1];
  bool busy = p_cb->op != BIP_OP_NONE && p_cb->op != BIP_OP_GET_STATUS;
  // OBEX carries one request at a time: a status poll waits until nothing is outstanding.
  bool outstanding = p_cb->op_sts & (BIP_FL_REQ_OUT | BIP_FL_FILE_OUT);
  if (!(row.func & p_cb->funcs) || (busy && op != BIP_OP_GET_STATUS) ||
      (op == BIP_OP_GET_STATUS && p_cb->op != BIP_OP_NONE && outstanding)) {
    refuse_get(p_cb, BIP_NOT_ALLOWED);
    return;
  }
  BT_HDR* p_pkt = new_pkt(p_cb);
  if (!p_pkt) {
    refuse_get(p_cb, BIP_NO_RESOURCES);
    return;
  }
  p_cb->get_evt = row.evt[is_rs(p_cb) ? 3 : 0];
  p_cb->last_rsp = 0;
  p_cb->op = op;
  p_cb->op_sts = BIP_FL_REQ_OUT | BIP_FL_FIRST;
  OBX_AddTypeHdr(p_pkt, row.p_type);
  const char* file = nullptr;
  UINT16 flags = BIP_OPEN_WRITE;
  UINT8 bld = BIP_BLD_DONE;
  void* d = msg->p_data;
  switch (op) {
    case BIP_OP_GET_LIST: {
      auto* r = static_cast<tBIP_GET_LIST_REQ*>(d);
      UINT8 ap[11] = {BIP_APH_NUM_HDL,
                      2,
                      static_cast<UINT8>(r->num_hdl >> 8),
                      static_cast<UINT8>(r->num_hdl),
                      BIP_APH_LIST_START,
                      2,
                      static_cast<UINT8>(r->start >> 8),
                      static_cast<UINT8>(r->start),
                      BIP_APH_LATEST,
                      1,
                      static_cast<UINT8>(r->latest ? 1 : 0)};
      bip_int_add_app_param(p_pkt, ap, sizeof(ap));
      bld = bip_add_descr_hdr(p_pkt, BIP_XO_IMG_HDL_DESC, 0, &r->filter);
      break;
    }
    case BIP_OP_GET_PROPS: {
      auto* r = static_cast<tBIP_HDL_REQ*>(d);
      if (r->handle[0]) bip_int_add_img_hdl_hdr(p_pkt, r->handle);
      break;
    }
    case BIP_OP_GET_IMAGE: {
      auto* r = static_cast<tBIP_GET_IMG_REQ*>(d);
      bip_int_add_img_hdl_hdr(p_pkt, r->handle);
      bld = bip_add_descr_hdr(p_pkt, BIP_XO_IMG_DESC, 7, r->p_desc);
      file = r->file;
      break;
    }
    case BIP_OP_GET_THUMB: {
      auto* r = static_cast<tBIP_GET_THM_REQ*>(d);
      if (r->handle[0]) bip_int_add_img_hdl_hdr(p_pkt, r->handle);
      file = r->file;
      break;
    }
    case BIP_OP_GET_ATTACH: {
      auto* r = static_cast<tBIP_GET_ATT_REQ*>(d);
      bip_int_add_img_hdl_hdr(p_pkt, r->handle);
      OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(r->att_name));
      file = r->file;
      break;
    }
    case BIP_OP_GET_PARTIAL: {
      auto* r = static_cast<tBIP_GET_PART_REQ*>(d);
      OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(r->img_name));
      UINT8 ap[12] = {BIP_APH_PART_LEN,
                      4,
                      static_cast<UINT8>(r->len >> 24),
                      static_cast<UINT8>(r->len >> 16),
                      static_cast<UINT8>(r->len >> 8),
                      static_cast<UINT8>(r->len),
                      BIP_APH_PART_OFFSET,
                      4,
                      static_cast<UINT8>(r->offset >> 24),
                      static_cast<UINT8>(r->offset >> 16),
                      static_cast<UINT8>(r->offset >> 8),
                      static_cast<UINT8>(r->offset)};
      bip_int_add_app_param(p_pkt, ap, sizeof(ap));
      file = r->file;
      flags = BIP_OPEN_WRITE_KEEP;
      break;
    }
    case BIP_OP_GET_MONITOR: {
      auto* r = static_cast<tBIP_GET_MON_REQ*>(d);
      UINT8 ap[3] = {BIP_APH_STORE, 1, static_cast<UINT8>(r->store ? 1 : 0)};
      bip_int_add_app_param(p_pkt, ap, sizeof(ap));
      file = r->file;
      break;
    }
    case BIP_OP_GET_STATUS:
      p_cb->op_sts = BIP_FL_REQ_OUT;
      break;
    default:
      break;
  }
  if (bld == BIP_BLD_BAD) {
    p_cb->op = BIP_OP_NONE;
    p_cb->op_sts = 0;
    GKI_freebuf(p_pkt);
    report_text(p_cb, BIP_CL_ERR_EVT, "Bad XML object", BIP_FAIL);
    return;
  }
  if (!file) {
    OBX_GetReq(p_cb->obx_handle, TRUE, p_pkt);
    p_cb->op_sts |= BIP_FL_REQ_OUT;
    return;
  }
  bip_free_obx_pkt(&p_cb->obx);
  p_cb->obx.p_pkt = p_pkt;
  p_cb->op_sts =
      static_cast<UINT8>((p_cb->op_sts & ~BIP_FL_REQ_OUT) | BIP_FL_FILE_OUT | BIP_FL_FILE_OP);
  free_name(p_cb);
  size_t n = strnlen(file, BIP_FILE_LEN);
  p_cb->p_name = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(n + 1)));
  if (p_cb->p_name) {
    memcpy(p_cb->p_name, file, n);
    p_cb->p_name[n] = 0;
  }
  if (!p_cb->p_name || !bip_cb.fs.p_open) {
    bip_free_obx_pkt(&p_cb->obx);
    clear_op(p_cb);
    report_text(p_cb, BIP_CL_ERR_EVT, "Can not open the file", BIP_FAIL);
    return;
  }
  bip_cb.fs.p_open(p_cb->p_name, flags, 0, ci_evt(p_cb, BIP_CI_OPEN), p_cb->app_id);
}

// ---- Put ----
void ca_put(tBIP_CL_CB* p_cb, void* p_data) {
  auto* msg = static_cast<tBIP_API_MSG*>(p_data);
  tBIP_OP op = static_cast<tBIP_OP>(msg->hdr.layer_specific);
  const tBIP_PUT_OP& row = bip_put_op_array[op - BIP_OP_PUT_IMAGE];
  if (!(row.func & p_cb->funcs) || p_cb->op != BIP_OP_NONE) {
    report_text(p_cb, BIP_CL_ERR_EVT, "Cannot send Put Request", BIP_NOT_ALLOWED);
    return;
  }
  BT_HDR* p_pkt = new_pkt(p_cb);
  if (!p_pkt) {
    report_text(p_cb, BIP_CL_ERR_EVT, "Cannot send Put Request", BIP_NO_RESOURCES);
    return;
  }
  p_cb->op_sts = BIP_FL_REQ_OUT;
  p_cb->op = op;
  p_cb->last_rsp = 0;
  OBX_AddTypeHdr(p_pkt, row.p_type);
  const char* file = nullptr;
  UINT8 bld = BIP_BLD_DONE;
  void* d = msg->p_data;
  switch (op) {
    case BIP_OP_PUT_IMAGE: {
      auto* r = static_cast<tBIP_PUT_IMG_REQ*>(d);
      OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(r->img_name));
      bld = bip_add_descr_hdr(p_pkt, BIP_XO_IMG_DESC, 9, &r->desc);
      file = r->file;
      break;
    }
    case BIP_OP_PUT_THUMB: {
      auto* r = static_cast<tBIP_PUT_THM_REQ*>(d);
      bip_int_add_img_hdl_hdr(p_pkt, r->handle);
      file = r->file;
      break;
    }
    case BIP_OP_PUT_ATTACH: {
      auto* r = static_cast<tBIP_PUT_ATT_REQ*>(d);
      bip_int_add_img_hdl_hdr(p_pkt, r->handle);
      bld = bip_add_descr_hdr(p_pkt, BIP_XO_ATT_DESC, 0, &r->att);
      file = r->file;
      break;
    }
    case BIP_OP_REMOTE_DISP: {
      auto* r = static_cast<tBIP_DISP_REQ*>(d);
      bip_int_add_img_hdl_hdr(p_pkt, r->p_handle ? *r->p_handle : nullptr);
      UINT8 ap[3] = {BIP_APH_DISPLAY, 1, r->disp_cmd};
      bip_int_add_app_param(p_pkt, ap, sizeof(ap));
      BIP_TRACE_DEBUG("BIP_OP_REMOTE_DISP param:%d", r->disp_cmd);
      break;
    }
    case BIP_OP_DELETE:
      bip_int_add_img_hdl_hdr(p_pkt, static_cast<tBIP_HDL_REQ*>(d)->handle);
      break;
    case BIP_OP_START_PRINT:
    case BIP_OP_START_ARCHIVE: {
      UINT8 ap[18] = {BIP_APH_SERVICE_ID, 16};
      memcpy(ap + 2, d, BIP_SERVICE_ID_LEN);
      bip_int_add_app_param(p_pkt, ap, sizeof(ap));
      if (op == BIP_OP_START_PRINT) file = static_cast<tBIP_PRINT_REQ*>(d)->file;
      break;
    }
    default:
      break;
  }
  if (bld == BIP_BLD_BAD) {
    p_cb->op = BIP_OP_NONE;
    p_cb->op_sts = 0;
    GKI_freebuf(p_pkt);
    report_text(p_cb, BIP_CL_ERR_EVT, "Bad XML object", BIP_FAIL);
    return;
  }
  if (!file) {
    // A delete is a put without body.
    OBX_PutReq(p_cb->obx_handle, TRUE, p_pkt);
    return;
  }
  bip_free_obx_pkt(&p_cb->obx);
  p_cb->obx.p_pkt = p_pkt;
  p_cb->op_sts = BIP_FL_FILE_OUT | BIP_FL_FILE_OP;
  free_name(p_cb);
  size_t n = strnlen(file, BIP_FILE_LEN);
  p_cb->p_name = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(n + 1)));
  if (!p_cb->p_name || !bip_cb.fs.p_open) {
    bip_free_obx_pkt(&p_cb->obx);
    clear_op(p_cb);
    report_text(p_cb, BIP_CL_ERR_EVT, "Can not open the file", BIP_FAIL);
    return;
  }
  memcpy(p_cb->p_name, file, n);
  p_cb->p_name[n] = 0;
  bip_cb.fs.p_open(p_cb->p_name, BIP_OPEN_READ, 0, ci_evt(p_cb, BIP_CI_OPEN), p_cb->app_id);
}

// Reserves the body area of the held packet and reads the next piece into it.
void read_next(tBIP_CL_CB* p_cb) {
  UINT16 room = 0;
  p_cb->obx.p_start = OBX_AddBodyStart(p_cb->obx.p_pkt, &room);
  p_cb->obx.len = room;
  p_cb->op_sts |= BIP_FL_FILE_OUT;
  bip_cb.fs.p_read(p_cb->fd, p_cb->obx.p_start, room, ci_evt(p_cb, BIP_CI_READ), p_cb->app_id);
}

void ca_ci_open(tBIP_CL_CB* p_cb, void* p_data) {
  auto* m = static_cast<tGOEP_OPEN_RSP*>(p_data);
  if (p_cb->op == BIP_OP_NONE) return;
  p_cb->fd = static_cast<int>(m->fd);
  if (p_cb->op_sts & BIP_FL_ABORT) {
    run(p_cb, BIP_SND_ABORT, nullptr);
    return;
  }
  if (p_cb->fd == -1 || m->status != 0) {
    p_cb->fd = -1;
    bip_free_obx_pkt(&p_cb->obx);
    clear_op(p_cb);
    report_text(p_cb, BIP_CL_ERR_EVT, "Can not open the file", BIP_FAIL);
    return;
  }
  if (p_cb->op & 0x80) {
    read_next(p_cb);
  } else {
    p_cb->op_sts |= BIP_FL_REQ_OUT;
    BT_HDR* p = p_cb->obx.p_pkt;
    p_cb->obx.p_pkt = nullptr;
    OBX_GetReq(p_cb->obx_handle, TRUE, p);
  }
}

void ca_ci_read(tBIP_CL_CB* p_cb, void* p_data) {
  auto* m = static_cast<tGOEP_READ_RSP*>(p_data);
  if (p_cb->op == BIP_OP_NONE) return;
  if (p_cb->op_sts & BIP_FL_ABORT) {
    run(p_cb, BIP_SND_ABORT, nullptr);
    return;
  }
  if (m->status == 0 || m->status == BIP_FS_EOF) {
    bool end = m->status == BIP_FS_EOF;
    UINT16 n = m->bytes_read <= p_cb->obx.len ? m->bytes_read : p_cb->obx.len;
    OBX_AddBodyEnd(p_cb->obx.p_pkt, p_cb->obx.p_start, n, end);
    BT_HDR* p = p_cb->obx.p_pkt;
    p_cb->obx.p_pkt = nullptr;
    p_cb->op_sts |= BIP_FL_REQ_OUT;
    OBX_PutReq(p_cb->obx_handle, end, p);
    return;
  }
  bip_free_obx_pkt(&p_cb->obx);
  if (p_cb->last_rsp == OBX_RSP_CONTINUE) send_abort_now(p_cb);
  clear_op(p_cb);
  report(p_cb, BIP_CL_PUT_EVT, nullptr, BIP_NO_RESOURCES);
}

// After a response or a file write: next get packet, or the end of the operation.
void chk_last_get(tBIP_CL_CB* p_cb) {
  BIP_TRACE_DEBUG("bip_cl_chk_last_get: x%x, op:%d", p_cb->last_rsp, p_cb->op);
  bip_free_obx_pkt(&p_cb->obx);
  if (p_cb->last_rsp == OBX_RSP_CONTINUE) {
    if (p_cb->op == BIP_OP_GET_STATUS) return;
    p_cb->op_sts |= BIP_FL_REQ_OUT;
    OBX_GetReq(p_cb->obx_handle, TRUE, nullptr);
    return;
  }
  UINT8 code = p_cb->last_rsp;
  clear_op(p_cb);
  if (code == OBX_RSP_OK) report(p_cb, BIP_CL_GET_EVT, &code, BIP_SUCCESS);
}

void ca_ci_write(tBIP_CL_CB* p_cb, void* p_data) {
  auto* m = static_cast<tGOEP_WRITE_RSP*>(p_data);
  if (p_cb->op == BIP_OP_NONE) return;
  if (p_cb->op_sts & BIP_FL_ABORT) {
    bip_free_obx_pkt(&p_cb->obx);
    run(p_cb, BIP_SND_ABORT, nullptr);
    return;
  }
  if (m->status != 0) {
    // A file that cannot be written ends the exchange: the peer stops sending.
    BIP_TRACE_WARNING("bip: write failed (%d), get aborted", m->status);
    bip_free_obx_pkt(&p_cb->obx);
    if (p_cb->last_rsp == OBX_RSP_CONTINUE) send_abort_now(p_cb);
    UINT8 code = OBX_RSP_INTERNAL_SERVER_ERROR;
    clear_op(p_cb);
    report(p_cb, BIP_CL_GET_EVT, &code, BIP_FAIL);
    return;
  }
  chk_last_get(p_cb);
}

UINT8 xml_kind(tBIP_OP op) {
  return op == BIP_OP_GET_CAPS   ? BIP_XO_IMG_CAPS
         : op == BIP_OP_GET_LIST ? BIP_XO_IMG_LIST
                                 : BIP_XO_IMG_PROPS;
}

void proc_get_rsp(tBIP_CL_CB* p_cb, tBIP_OBX_MSG* m) {
  if (p_cb->op == BIP_OP_NONE) return;
  UINT8 code = m->rsp_code;
  if (p_cb->op_sts & BIP_FL_ABORT) {
    if (code == OBX_RSP_CONTINUE)
      run(p_cb, BIP_SND_ABORT, nullptr);
    else
      report(p_cb, BIP_CL_ABORT_EVT, p_cb->p_name, BIP_WRONG_ROLE);
    return;
  }
  UINT8* body = nullptr;
  UINT16 body_len = 0;
  BOOLEAN end = FALSE;
  if (!m->p_pkt || OBX_ReadBodyHdr(m->p_pkt, &body, &body_len, &end) != 1) body_len = 0;
  // Room for every entry this packet can hold: an entry's text is shorter than its record.
  UINT32 rec_size = BIP_XML_REC_SIZE + (p_cb->op <= BIP_OP_GET_PROPS ? 3u * body_len : 0u);
  auto* rec = static_cast<UINT8*>(GKI_getbuf(static_cast<UINT16>(rec_size)));
  if (!rec) return;
  memset(rec, 0, rec_size);
  bool ok = code == OBX_RSP_CONTINUE || (code >= OBX_RSP_OK && code <= 0x2F);
  UINT8 status = ok ? BIP_SUCCESS : BIP_FAIL_RSP;
  p_cb->last_rsp = code;
  tBIP_OP op = p_cb->op;
  if (p_cb->op_sts & BIP_FL_FIRST) {
    p_cb->op_sts &= ~BIP_FL_FIRST;
    if (m->p_pkt) {
      switch (op) {
        case BIP_OP_GET_LIST: {
          auto* e = reinterpret_cast<tBIP_LIST_EVT*>(rec);
          UINT8 tags[] = {BIP_APH_NUM_HDL, 0};
          UINT8* v[1];
          if (bip_int_read_app_params(m->p_pkt, tags, v) && v[0])
            e->num_hdl = static_cast<UINT16>(v[0][0] << 8 | v[0][1]);
          bip_xp_header(m->p_pkt, BIP_XO_IMG_HDL_DESC, &e->filter, sizeof(e->filter));
          break;
        }
        case BIP_OP_GET_IMAGE:
          OBX_ReadLengthHdr(m->p_pkt, &reinterpret_cast<tBIP_IMAGE_EVT*>(rec)->length);
          break;
        case BIP_OP_GET_PARTIAL: {
          auto* e = reinterpret_cast<tBIP_PART_EVT*>(rec);
          OBX_ReadLengthHdr(m->p_pkt, &e->length);
          UINT8 tags[] = {BIP_APH_TOTAL_SIZE, BIP_APH_END_FLAG, 0};
          UINT8* v[2];
          bip_int_read_app_params(m->p_pkt, tags, v);
          if (v[0])
            e->total = static_cast<UINT32>(v[0][0]) << 24 | v[0][1] << 16 | v[0][2] << 8 | v[0][3];
          if (v[1]) e->end = v[1][0];
          break;
        }
        case BIP_OP_GET_MONITOR:
          bip_int_read_img_hdl_hdr(m->p_pkt, reinterpret_cast<char*>(rec));
          break;
        default:
          break;
      }
    }
    if (op <= BIP_OP_GET_PROPS) {
      void* target = op == BIP_OP_GET_LIST ? &reinterpret_cast<tBIP_LIST_EVT*>(rec)->list
                                           : static_cast<void*>(rec);
      UINT32 off = static_cast<UINT32>(static_cast<UINT8*>(target) - rec);
      bip_xp_init(&p_cb->xp, xml_kind(op), target, rec_size - off);
    }
    if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
      report(p_cb, p_cb->get_evt, rec, BIP_FAIL_RSP);
      GKI_freebuf(rec);
      clear_op(p_cb);
      return;
    }
    if (p_cb->op_sts & BIP_FL_FILE_OP) report(p_cb, p_cb->get_evt, rec, status);
  } else if (op <= BIP_OP_GET_PROPS) {
    void* target = op == BIP_OP_GET_LIST ? &reinterpret_cast<tBIP_LIST_EVT*>(rec)->list
                                         : static_cast<void*>(rec);
    UINT32 off = static_cast<UINT32>(static_cast<UINT8*>(target) - rec);
    bip_xp_rebase(&p_cb->xp, target, rec_size - off);
  }
  if (p_cb->op_sts & BIP_FL_FILE_OP) {
    GKI_freebuf(rec);
    if (body_len && p_cb->fd != -1 && bip_cb.fs.p_write) {
      p_cb->op_sts |= BIP_FL_FILE_OUT;
      bip_free_obx_pkt(&p_cb->obx);
      p_cb->obx.p_pkt = m->p_pkt;  // the write reads the body from it
      m->p_pkt = nullptr;
      bip_cb.fs.p_write(p_cb->fd, body, body_len, ci_evt(p_cb, BIP_CI_WRITE), p_cb->app_id);
      return;
    }
  } else {
    if (op <= BIP_OP_GET_PROPS) {
      if (body_len) {
        bip_int_trace_xml(reinterpret_cast<char*>(body), body_len);
        bip_xp_parse(&p_cb->xp, reinterpret_cast<char*>(body), body_len);
      }
    } else if (op == BIP_OP_GET_STATUS) {
      rec[0] = code;
    }
    report(p_cb, p_cb->get_evt, rec, status);
    GKI_freebuf(rec);
  }
  chk_last_get(p_cb);
}

void proc_put_rsp(tBIP_CL_CB* p_cb, tBIP_OBX_MSG* m) {
  if (p_cb->op == BIP_OP_NONE) return;
  UINT8 code = m->rsp_code;
  if (p_cb->op_sts & BIP_FL_ABORT) {
    if (code == OBX_RSP_CONTINUE || code == OBX_RSP_PARTIAL_CONTENT) {
      run(p_cb, BIP_SND_ABORT, nullptr);
    } else {
      clear_op(p_cb);
      report(p_cb, BIP_CL_ABORT_EVT, nullptr, BIP_FAIL_RSP);
    }
    return;
  }
  p_cb->last_rsp = code;
  if (code == OBX_RSP_CONTINUE && (p_cb->op_sts & BIP_FL_FILE_OP) && p_cb->fd != -1) {
    bip_free_obx_pkt(&p_cb->obx);
    p_cb->obx.p_pkt = new_pkt(p_cb);
    if (p_cb->obx.p_pkt) {
      read_next(p_cb);
      return;
    }
    send_abort_now(p_cb);
    clear_op(p_cb);
    report(p_cb, BIP_CL_PUT_EVT, nullptr, BIP_NO_RESOURCES);
    return;
  }
  UINT8 status =
      code == OBX_RSP_CONTINUE || (code >= OBX_RSP_OK && code <= 0x2F) ? BIP_SUCCESS : BIP_FAIL_RSP;
  tBIP_IMG_HDL hdl;
  tBIP_PUT_EVT e{nullptr, code};
  if (status == BIP_SUCCESS && m->p_pkt && bip_int_read_img_hdl_hdr(m->p_pkt, hdl))
    e.p_handle = &hdl;
  clear_op(p_cb);
  report(p_cb, BIP_CL_PUT_EVT, &e, status);
}

void ca_obx_rsp(tBIP_CL_CB* p_cb, void* p_data) {
  tBIP_OBX_MSG* m = obx_msg(p_data);
  switch (m->obx_event) {
    case OBX_PUT_RSP_EVT:
      proc_put_rsp(p_cb, m);
      break;
    case OBX_GET_RSP_EVT:
      proc_get_rsp(p_cb, m);
      break;
    case OBX_ABORT_RSP_EVT:
      report(p_cb, BIP_CL_ABORT_EVT, p_cb->p_name, BIP_SUCCESS);
      free_name(p_cb);
      break;
    case OBX_TIMEOUT_EVT:
      report(p_cb, BIP_CL_TIMEOUT_EVT, nullptr, BIP_SUCCESS);
      if (p_cb->op_sts & BIP_FL_ABORT) {
        clear_op(p_cb);
        send_abort_now(p_cb);
      }
      break;
    default:
      break;
  }
}

// ---- Abort ----
void ca_abort(tBIP_CL_CB* p_cb, void*) {
  bip_close_fd(&p_cb->fd, p_cb->app_id);
  if (p_cb->op == BIP_OP_NONE) {
    report(p_cb, BIP_CL_ABORT_EVT, nullptr, BIP_WRONG_ROLE);
    return;
  }
  if (p_cb->op_sts < BIP_FL_FILE_OUT) {
    p_cb->op = BIP_OP_NONE;
    p_cb->op_sts = 0;
    bip_free_obx_pkt(&p_cb->obx);
    send_abort_now(p_cb);
  } else {
    p_cb->op_sts |= BIP_FL_ABORT;
  }
}

void ca_send_abort(tBIP_CL_CB* p_cb, void*) {
  if (p_cb->op_sts & (BIP_FL_REQ_OUT | BIP_FL_FILE_OUT)) return;
  bip_free_obx_pkt(&p_cb->obx);
  bip_close_fd(&p_cb->fd, p_cb->app_id);
  p_cb->op = BIP_OP_NONE;
  p_cb->op_sts = 0;
  p_cb->last_rsp = 0;
  send_abort_now(p_cb);
}

void act(tBIP_CL_CB* p_cb, UINT8 a, void* p_data) {
  switch (a) {
    case CA_INIT_SDP:
      return ca_init_sdp(p_cb, p_data);
    case CA_START_CLIENT:
      return ca_start_client(p_cb, p_data);
    case CA_STOP_CLIENT:
      return ca_stop_client(p_cb, p_data);
    case CA_SEND_AUTHRSP:
      return ca_send_authrsp(p_cb, p_data);
    case CA_OBX_CONN_RSP:
      return ca_obx_conn_rsp(p_cb, p_data);
    case CA_OBX_PASSWORD:
      return ca_obx_password(p_cb, p_data);
    case CA_CLOSE:
      return ca_close(p_cb, p_data);
    case CA_ABORT:
      return ca_abort(p_cb, p_data);
    case CA_SEND_ABORT:
      return ca_send_abort(p_cb, p_data);
    case CA_GET:
      return ca_get(p_cb, p_data);
    case CA_PUT:
      return ca_put(p_cb, p_data);
    case CA_CI_WRITE:
      return ca_ci_write(p_cb, p_data);
    case CA_CI_READ:
      return ca_ci_read(p_cb, p_data);
    case CA_CI_OPEN:
      return ca_ci_open(p_cb, p_data);
    case CA_OBX_RSP:
      return ca_obx_rsp(p_cb, p_data);
    case CA_CLOSE_COMPL:
      return ca_close_compl(p_cb, p_data);
    case CA_CI_COMPL:
      return ca_ci_compl(p_cb, p_data);
    default:
      return;
  }
}

}  // namespace

void bip_cl_sm_execute(tBIP_CL_CB* p_cb, UINT16 event, void* p_data) {
  if (p_cb->state == BIP_CS_NULL) return;
  UINT8 cmd = event & BIP_CMD_MASK;
  BIP_TRACE_EVENT("bip_cl_sm_execute handle:%d, event: 0x%x.%s, state: %s", p_cb->handle, event,
                  bip_sm_evt_name(event), state_name(p_cb->state));
  bool obx = cmd >= BIP_OBX_CONN && cmd <= BIP_OBX_EVT;
  if (obx) p_cb->op_sts &= ~BIP_FL_REQ_OUT;
  if (cmd >= BIP_CI_OPEN && cmd <= BIP_CI_WRITE) p_cb->op_sts &= ~BIP_FL_FILE_OUT;
  const Row* row = nullptr;
  for (const Row& r : kRows)
    if (r.state == p_cb->state && r.cmd == cmd) row = &r;
  if (row) {
    p_cb->state = row->next;
    BIP_TRACE_EVENT("new state: %s, action: %d, event_ind:%d", state_name(p_cb->state), row->action,
                    cmd);
    act(p_cb, row->action, p_data);
  }
  if (obx && p_data) {
    tBIP_OBX_MSG* m = obx_msg(p_data);
    if (m->p_pkt) GKI_freebuf(m->p_pkt);
    m->p_pkt = nullptr;
  }
}

void bip_ip_start(tBIP_CL_CB* p_cb, void* p_data) {
  auto* s = static_cast<tBIP_IP_START*>(p_data);
  UINT8 h = BIP_HANDLE_IP;
  if (p_cb->state != BIP_CS_NULL) {
    if (s->p_cback) s->p_cback(BIP_CL_START_EVT, &h, BIP_ALREADY);
    return;
  }
  if (s->service < BIP_SVC_PUSH || s->service > BIP_SVC_DISPLAY) {
    if (s->p_cback) s->p_cback(BIP_CL_START_EVT, &h, BIP_BAD_PARAM);
    return;
  }
  p_cb->state = BIP_CS_IDLE;
  p_cb->handle = BIP_HANDLE_IP;
  memcpy(p_cb->bd_addr, s->bd_addr, BD_ADDR_LEN);
  p_cb->sec_mask = s->sec_mask;
  p_cb->p_cback = s->p_cback;
  p_cb->app_id = s->app_id;
  report(p_cb, BIP_CL_START_EVT, &h, BIP_SUCCESS);
  if (s->scn) {
    p_cb->service = s->service;
    p_cb->funcs = bip_ir_max_funcs[s->service - 1];
    tBIP_SDP_RESULT r{};
    r.scn = s->scn;
    tBIP_API_MSG m{};
    m.p_data = &r;
    run(p_cb, BIP_SDP_RESULT, &m);
  } else {
    UINT8 svc = s->service;
    tBIP_API_MSG m{};
    m.p_data = &svc;
    run(p_cb, BIP_API_START, &m);
  }
}

void bip_rs_start(tBIP_CL_CB* p_cb, void* p_data) {
  auto* p = static_cast<UINT8*>(p_data);
  tBIP_RS_START s;
  memcpy(&s, p + BD_ADDR_LEN, sizeof(s));
  UINT8 h = BIP_HANDLE_RS;
  if (p_cb->state != BIP_CS_NULL) {
    if (s.p_cback) s.p_cback(BIP_CL_START_EVT, &h, BIP_ALREADY);
    return;
  }
  if (s.service != BIP_SVC_REF_OBJ && s.service != BIP_SVC_ARCH_OBJ) {
    if (s.p_cback) s.p_cback(BIP_CL_START_EVT, &h, BIP_BAD_PARAM);
    return;
  }
  p_cb->state = BIP_CS_IDLE;
  p_cb->handle = BIP_HANDLE_RS;
  memcpy(bip_cb.ref_service_id, s.service_id, BIP_SERVICE_ID_LEN);
  memcpy(p_cb->bd_addr, p, BD_ADDR_LEN);
  p_cb->sec_mask = s.sec_mask;
  p_cb->p_cback = s.p_cback;
  p_cb->app_id = s.app_id;
  report(p_cb, BIP_CL_START_EVT, &h, BIP_SUCCESS);
  UINT8 svc = s.service;
  tBIP_API_MSG m{};
  m.p_data = &svc;
  run(p_cb, BIP_API_START, &m);
}

namespace {
UINT32 attr_u32(tSDP_DISC_ATTR* a) {
  if (!a || SDP_DISC_ATTR_TYPE(a->attr_len_type) != UINT_DESC_TYPE) return 0;
  switch (SDP_DISC_ATTR_LEN(a->attr_len_type)) {
    case 1:
      return a->attr_value.u8;
    case 2:
      return a->attr_value.u16;
    case 4:
      return a->attr_value.u32;
    default:
      return 0;
  }
}
}  // namespace

void bip_sdp_cback(UINT16 status) {
  tBIP_CL_CB* p_cb = bip_cb.sdp_uuid == 0x111B                                  ? &bip_cb.ip
                     : (bip_cb.sdp_uuid == 0x111C || bip_cb.sdp_uuid == 0x111D) ? &bip_cb.rs
                                                                                : nullptr;
  if (!p_cb || !p_cb->p_cback) return;
  tBIP_SDP_RESULT r{};
  r.service_class = bip_cb.sdp_uuid;
  bool found = false;
  if (status == SDP_SUCCESS && p_cb->service >= 1 && p_cb->service <= BIP_NUM_SERVICES) {
    for (tSDP_DISC_REC* rec = SDP_FindServiceInDb(bip_cb.p_db, bip_cb.sdp_uuid, nullptr);
         rec && !found; rec = SDP_FindServiceInDb(bip_cb.p_db, bip_cb.sdp_uuid, rec)) {
      tSDP_PROTO_ELEMENT pe;
      if (!SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe) || !pe.num_params)
        continue;
      r.scn = static_cast<UINT8>(pe.params[0]);
      if (tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, 0x0312)) {
        r.funcs = attr_u32(a);
        p_cb->funcs = r.funcs;
      }
      if (bip_cb.sdp_uuid == 0x111B) {
        SDP_FindProfileVersionInRec(rec, 0x111A, &r.version);
        tSDP_DISC_ATTR* f = SDP_FindAttributeInRec(rec, 0x0311);
        if (f) {
          r.features = static_cast<UINT16>(attr_u32(f));
          if (!(r.features & bip_target_servers[p_cb->service - 1].features)) continue;
        }
        if (tSDP_DISC_ATTR* c = SDP_FindAttributeInRec(rec, 0x0310))
          r.caps = static_cast<UINT8>(attr_u32(c));
        tSDP_DISC_ATTR* cap = SDP_FindAttributeInRec(rec, 0x0313);
        if (cap && SDP_DISC_ATTR_LEN(cap->attr_len_type) >= 8)
          memcpy(r.capacity, cap->attr_value.array, 8);
        found = true;
      } else {
        tSDP_DISC_ATTR* id = SDP_FindAttributeInRec(rec, ATTR_ID_SERVICE_ID);
        if (id && SDP_DISC_ATTR_LEN(id->attr_len_type) == 16 &&
            memcmp(id->attr_value.array, bip_cb.ref_service_id, 16) == 0) {
          memcpy(r.service_id, id->attr_value.array, 16);
          found = true;
        }
      }
    }
  }
  bip_cb.sdp_uuid = 0;
  if (bip_cb.p_db) GKI_freebuf(bip_cb.p_db);
  bip_cb.p_db = nullptr;
  if (found) {
    p_cb->p_cback(BIP_CL_SDP_EVT, &r, BIP_SUCCESS);
    tBIP_API_MSG m{};
    m.p_data = &r;
    run(p_cb, BIP_SDP_RESULT, &m);
  } else {
    tBIP_CBACK* cb = p_cb->p_cback;
    release(p_cb);
    cb(BIP_CL_SDP_EVT, const_cast<char*>("Service not found"), BIP_FAIL);
  }
}
