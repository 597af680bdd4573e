// Imaging server roles (responder RP, initiator's referenced-objects service IS):
// service records, connections, and the get and put operations.
#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "bip_int.h"
#include "goep_api.h"

namespace {

// Runs the server side of imaging as a table-driven state machine. The two start routines publish
// an SDP record, start an OBEX server and put the control block into the listen state; from then
// on events enter through bip_sr_sm_execute, which finds a row, stores the next state and runs the
// action. A client request is reported to the application, whose answer comes back as a get or put
// event, and file calls report back as further events. Between these steps the control block holds
// the running operation, its flags, the waiting packet, the file and the request, and end_op or
// cleanup_op gives them back.
enum {
  SA_CONNECT,
  SA_PSWD_EVT,
  SA_CLOSE,
  SA_DISABLE,
  SA_OBX_EVT,
  SA_STOP,
  SA_CONN_AUTH,
  SA_PSWD_RSP,
  SA_CI_OPEN,
  SA_CI_READ,
  SA_CI_WRITE,
  SA_GET_RSP,
  SA_PUT_RSP,
  SA_CLOSE_COMPL,
  SA_CI_COMPL,
  SA_IGNORE
};

// state and cmd form the key. next is stored before the action runs, so an action sees the new
// state, not the one it was chosen from.
struct Row {
  UINT8 state, cmd, action, next;
};
// A pair without a row runs no action and leaves the state alone, such as a get answer that
// arrives while listening. Keep each state and command pair unique, since the lookup takes the
// last match. In the closing state a finished open has its own action because its new file must
// still be closed.
constexpr Row kRows[] = {
    {BIP_SS_LISTEN, BIP_OBX_CONN, SA_CONNECT, BIP_SS_CONN},
    {BIP_SS_LISTEN, BIP_OBX_PSWD, SA_PSWD_EVT, BIP_SS_W4_CONN},
    {BIP_SS_LISTEN, BIP_OBX_CLOSE, SA_CLOSE, BIP_SS_LISTEN},
    {BIP_SS_LISTEN, BIP_API_STOP, SA_DISABLE, BIP_SS_LISTEN},
    {BIP_SS_W4_CONN, BIP_OBX_CONN, SA_CONN_AUTH, BIP_SS_CONN},
    {BIP_SS_W4_CONN, BIP_OBX_CLOSE, SA_CLOSE, BIP_SS_LISTEN},
    {BIP_SS_W4_CONN, BIP_API_STOP, SA_DISABLE, BIP_SS_LISTEN},
    {BIP_SS_W4_CONN, BIP_API_AUTH, SA_PSWD_RSP, BIP_SS_W4_CONN},
    {BIP_SS_CONN, BIP_CI_OPEN, SA_CI_OPEN, BIP_SS_CONN},
    {BIP_SS_CONN, BIP_CI_READ, SA_CI_READ, BIP_SS_CONN},
    {BIP_SS_CONN, BIP_CI_WRITE, SA_CI_WRITE, BIP_SS_CONN},
    {BIP_SS_CONN, BIP_OBX_CLOSE, SA_CLOSE, BIP_SS_CLOSING},
    {BIP_SS_CONN, BIP_OBX_EVT, SA_OBX_EVT, BIP_SS_CONN},
    {BIP_SS_CONN, BIP_API_STOP, SA_STOP, BIP_SS_CLOSING},
    {BIP_SS_CONN, BIP_API_GET, SA_GET_RSP, BIP_SS_CONN},
    {BIP_SS_CONN, BIP_API_PUT, SA_PUT_RSP, BIP_SS_CONN},
    {BIP_SS_CLOSING, BIP_CI_OPEN, SA_CI_COMPL, BIP_SS_LISTEN},
    {BIP_SS_CLOSING, BIP_CI_READ, SA_CLOSE_COMPL, BIP_SS_LISTEN},
    {BIP_SS_CLOSING, BIP_CI_WRITE, SA_CLOSE_COMPL, BIP_SS_LISTEN},
    {BIP_SS_CLOSING, BIP_OBX_CLOSE, SA_CLOSE, BIP_SS_CLOSING},
    {BIP_SS_CLOSING, BIP_CLOSE_CMPL, SA_CLOSE_COMPL, BIP_SS_LISTEN},
};

const char* state_name(UINT8 s) {
  // The names are indexed by state value, so they must stay in the order of the BIP_SS_ constants.
  static const char* const n[] = {"SS_NULL", "SS_LISTEN", "SS_W4_CONN", "SS_CONN", "SS_CLOSING"};
  return s < 5 ? n[s] : "UNKNOWN BIP S STATE!";
}

// Continuation of a body object across response packets: the response record
// with its arrays, copied from the application's answer.
struct Cont {
  tBIP_BLD_CONT cont;
  tBIP_OP op;
  // First byte of a longer area: keep_answer allocates offsetof(Cont, rec) plus the answer's
  // length. The alignment lets the bytes be used as the response structures they are cast to.
  alignas(8) UINT8 rec[1];
};

bool is_rp(const tBIP_SR_CB* p_cb) {
  return p_cb->evt_base == BIP_BASE_RP;
}

void report(tBIP_SR_CB* p_cb, UINT8 evt, void* p_data, UINT8 status) {
  if (p_cb->p_cback) p_cb->p_cback(evt, p_data, status);
}

void report_text(tBIP_SR_CB* p_cb, const char* p_text) {
  report(p_cb, BIP_SR_ERR_EVT, const_cast<char*>(p_text), BIP_FAIL);
}

// Lets an action raise a further event from inside the state machine. This works because the state
// has already been moved on when the action runs.
void run(tBIP_SR_CB* p_cb, UINT8 cmd, void* p_data) {
  bip_sr_sm_execute(p_cb, BIP_EVT(p_cb->evt_base, cmd), p_data);
}

UINT16 ci_evt(const tBIP_SR_CB* p_cb, UINT8 cmd) {
  return BIP_EVT(p_cb->evt_base, cmd);
}

tBIP_OBX_MSG* obx_msg(void* p_data) {
  return static_cast<tBIP_OBX_MSG*>(p_data);
}

void free_name(tBIP_SR_CB* p_cb) {
  if (p_cb->p_name) GKI_freebuf(p_cb->p_name);
  p_cb->p_name = nullptr;
}

void free_req(tBIP_SR_CB* p_cb) {
  if (p_cb->p_req) GKI_freebuf(p_cb->p_req);
  p_cb->p_req = nullptr;
}

// Leaves the held packet alone, so a caller must first free it or hand it over; cleanup_op is the
// variant that frees it too.
void end_op(tBIP_SR_CB* p_cb) {
  bip_close_fd(&p_cb->fd, p_cb->app_id);
  free_req(p_cb);
  free_name(p_cb);
  p_cb->op = BIP_OP_NONE;
  p_cb->op_sts = 0;
}

// Releases what the running operation holds; an aborted one answers its abort.
void cleanup_op(tBIP_SR_CB* p_cb) {
  bip_free_obx_pkt(&p_cb->obx);
  // Noted now because op is reset below, and the answer to the client depends on it.
  bool aborted = p_cb->op == BIP_OP_ABORT_PENDING;
  bip_close_fd(&p_cb->fd, p_cb->app_id);
  free_req(p_cb);
  if (aborted) {
    OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, nullptr);
    // The application gets the file name here, so free_name must come after this report.
    report(p_cb, BIP_SR_ABORT_EVT, p_cb->p_name, BIP_SUCCESS);
  }
  free_name(p_cb);
  p_cb->op = BIP_OP_NONE;
  p_cb->op_sts = 0;
}

// The old name is freed first, so p_name must not point at p_cb->p_name. Longer names are cut to
// BIP_FILE_LEN characters, and after FALSE the block has no name.
BOOLEAN set_name(tBIP_SR_CB* p_cb, const char* p_name) {
  free_name(p_cb);
  size_t n = strnlen(p_name, BIP_FILE_LEN);
  p_cb->p_name = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(n + 1)));
  if (!p_cb->p_name) return FALSE;
  memcpy(p_cb->p_name, p_name, n);
  p_cb->p_name[n] = 0;
  return TRUE;
}

void put_rsp(tBIP_SR_CB* p_cb, UINT8 code) {
  OBX_PutRsp(p_cb->obx_handle, code, nullptr);
}

// The service a connecting client targets, 0 when the responder does not offer it.
UINT8 verify_target(tBIP_SR_CB* p_cb, BT_HDR* p_pkt) {
  // The initiator's service is fixed by bip_is_start, so its Target header is not looked at.
  if (!is_rp(p_cb)) return p_cb->service;
  UINT8* t = nullptr;
  UINT16 len = 0;
  UINT8 service = 0;
  if (p_pkt && OBX_ReadTargetHdr(p_pkt, &t, &len, 0) && len == 16) {
    // The service number is the table index plus one, which leaves 0 for no match. A known target
    // whose feature is not in rp_features also ends as 0, because the loop stops at the first
    // equal target.
    for (UINT8 i = 0; i < BIP_SVC_REF_OBJ - 1; i++) {
      if (memcmp(t, bip_target_servers[i].target, 16) == 0) {
        if (bip_target_servers[i].features & bip_cb.rp_features) service = i + 1;
        break;
      }
    }
  }
  BIP_TRACE_DEBUG("bip_verify_target service:%d, sup_ft:x%x, sup_fns:x%x", service,
                  bip_cb.rp_features, bip_cb.rp_funcs);
  return service;
}

// ---- Connection ----
void sa_connect(tBIP_SR_CB* p_cb, void* p_data) {
  tBIP_OBX_MSG* m = obx_msg(p_data);
  p_cb->obx_handle = m->handle;
  if (is_rp(p_cb)) {
    p_cb->service = verify_target(p_cb, m->p_pkt);
    // Keeps only the functions that are both registered and possible for this service. proc_get
    // and proc_put test every new request against this mask.
    p_cb->funcs = p_cb->service ? bip_cb.rp_funcs & bip_rr_max_funcs[p_cb->service - 1] : 0;
  }
  if (!p_cb->service) {
    OBX_ConnectRsp(m->handle, OBX_RSP_SERVICE_UNAVAILABLE, nullptr);
    return;
  }
  BT_HDR* p = OBX_HdrInit(m->handle, 255);
  if (p) OBX_AddWhoHdr(p, bip_target_servers[p_cb->service - 1].target, 16);
  OBX_ConnectRsp(m->handle, OBX_RSP_OK, p);
  // The connection record lives on the stack, so the application may use it only during the
  // callback.
  tBIP_CONN_INFO info{};
  memcpy(info.peer_addr, m->param.conn.peer_addr, BD_ADDR_LEN);
  info.mtu = m->param.conn.mtu;
  report(p_cb, BIP_SR_CONN_EVT, &info, BIP_SUCCESS);
}

void sa_pswd_evt(tBIP_SR_CB* p_cb, void* p_data) {
  tBIP_OBX_MSG* m = obx_msg(p_data);
  p_cb->obx_handle = m->handle;
  UINT8 service = verify_target(p_cb, m->p_pkt);
  // The service and functions are chosen here because sa_conn_auth, which handles the connect that
  // follows, does not work them out again.
  if (is_rp(p_cb)) {
    p_cb->service = service;
    p_cb->funcs = service ? bip_cb.rp_funcs & bip_rr_max_funcs[service - 1] : 0;
  }
  // Without a service the challenge is answered with no password, and the application is not
  // asked.
  if (!service) {
    OBX_Password(m->handle, nullptr, 0, nullptr, 0);
    return;
  }
  UINT8* uid = nullptr;
  UINT8 len = 0, opt = 0;
  BOOLEAN chl = FALSE;
  // Becomes 1 only when the authentication parameters can be read and ask for a user ID.
  UINT8 need_uid = 0;
  if (m->p_pkt && OBX_ReadAuthParams(m->p_pkt, &uid, &len, &chl, &opt))
    need_uid = (opt & OBX_AO_USR_ID) ? 1 : 0;
  report(p_cb, BIP_SR_PSWD_EVT, &need_uid, BIP_SUCCESS);
}

// Uses the OBEX handle that sa_pswd_evt stored when the challenge came in.
void sa_pswd_rsp(tBIP_SR_CB* p_cb, void* p_data) {
  auto* a = static_cast<tBIP_AUTH*>(static_cast<tBIP_API_MSG*>(p_data)->p_data);
  OBX_Password(p_cb->obx_handle, a->p_password, a->password_len, a->p_userid, a->userid_len);
}

// Unlike sa_connect it sends no connect response and picks no service; it only tells the
// application about the connection.
void sa_conn_auth(tBIP_SR_CB* p_cb, void* p_data) {
  tBIP_OBX_MSG* m = obx_msg(p_data);
  tBIP_CONN_INFO info{};
  memcpy(info.peer_addr, m->param.conn.peer_addr, BD_ADDR_LEN);
  info.mtu = m->param.conn.mtu;
  report(p_cb, BIP_SR_CONN_EVT, &info, BIP_SUCCESS);
}

// While a file call is outstanding nothing is released, since the call still uses the packet; its
// result then finishes the close from the closing state. Otherwise the close completes at once
// through a nested event. In the listen state that nested event has no row and does nothing.
void sa_close(tBIP_SR_CB* p_cb, void*) {
  if (!(p_cb->op_sts & BIP_FL_FILE_OUT)) run(p_cb, BIP_CLOSE_CMPL, nullptr);
}

void sa_close_compl(tBIP_SR_CB* p_cb, void*) {
  if (is_rp(p_cb)) {
    // proc_put sets sec_conn to 1 when a print or archive starts, so a link lost at that point
    // also ends the referenced-objects connection.
    if (bip_cb.sec_conn == 1) BIP_DisconRefService();
    p_cb->service = 0;
    p_cb->funcs = 0;
  }
  cleanup_op(p_cb);
  report(p_cb, BIP_SR_CLOSE_EVT, nullptr, BIP_SUCCESS);
  // The state is listen again by now, so the nested stop event reaches sa_disable. The flag is
  // cleared first because sa_disable wipes the block.
  if (p_cb->stop) {
    p_cb->stop = 0;
    run(p_cb, BIP_API_STOP, nullptr);
  }
}

// The link closed while an open was running. The new file is known only from this message and not
// from p_cb->fd, so cleanup_op alone would not close it.
void sa_ci_compl(tBIP_SR_CB* p_cb, void* p_data) {
  auto* m = static_cast<tGOEP_OPEN_RSP*>(p_data);
  int fd = static_cast<int>(m->fd);
  bip_close_fd(&fd, p_cb->app_id);
  sa_close_compl(p_cb, p_data);
}

// Only answers with a disconnect. Packet, file and server stay until the close has gone through,
// when sa_close_compl reads the stop flag.
void sa_stop(tBIP_SR_CB* p_cb, void* p_data) {
  auto* msg = static_cast<tBIP_API_MSG*>(p_data);
  OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_OK, nullptr);
  // Without data the service itself stops once the connection is closed.
  if (!msg || !msg->p_data) p_cb->stop = 1;
}

void sa_disable(tBIP_SR_CB* p_cb, void*) {
  cleanup_op(p_cb);
  if (p_cb->sdp_handle) SDP_DeleteRecord(p_cb->sdp_handle);
  if (p_cb->obx_handle) OBX_StopServer(p_cb->obx_handle);
  // The wipe sets the state to SS_NULL, which makes the state machine ignore events until the next
  // start. evt_base must survive because is_rp and the event numbers depend on it, and fd goes
  // back to -1 because 0 would look like an open file.
  UINT16 base = p_cb->evt_base;
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->evt_base = base;
  p_cb->fd = -1;
}

// ---- Put ----
UINT8 be8(const UINT8* p) {
  // These readers take big-endian values and turn a null pointer into 0, so an absent parameter
  // reads as zero. The bytes 01 2C give 300 in be16.
  return p ? p[0] : 0;
}
UINT16 be16(const UINT8* p) {
  return p ? static_cast<UINT16>(p[0] << 8 | p[1]) : 0;
}
UINT32 be32(const UINT8* p) {
  return p ? static_cast<UINT32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3] : 0;
}

// Writes the body of the held packet; false when it has no body.
bool write_body(tBIP_SR_CB* p_cb) {
  UINT8* body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (!p_cb->obx.p_pkt || OBX_ReadBodyHdr(p_cb->obx.p_pkt, &body, &len, &end) != 1) return false;
  // Set before the call, so that a result delivered from inside p_write still finds the flag and
  // clears it.
  p_cb->op_sts |= BIP_FL_FILE_OUT;
  // body points into the held packet, which therefore has to live until sa_ci_write frees it.
  bip_cb.fs.p_write(p_cb->fd, body, len, ci_evt(p_cb, BIP_CI_WRITE), p_cb->app_id);
  return true;
}

// Closes the file before the application hears of it. op stays set: the client gets its final
// response only when the application answers and sa_put_rsp runs.
void put_stored(tBIP_SR_CB* p_cb) {
  bip_close_fd(&p_cb->fd, p_cb->app_id);
  free_name(p_cb);
  report(p_cb, BIP_SR_PUT_STORED_EVT, nullptr, BIP_SUCCESS);
}

// Handles and names from the peer name objects of the served folder only:
// a handle is seven digits, a name has no path in it.
void peer_hdl(BT_HDR* p_pkt, char* p_out, bool* p_ok) {
  bip_int_read_img_hdl_hdr(p_pkt, p_out);
  // An empty or missing handle passes and is left to the application. The flag is only ever
  // lowered, so one flag can collect the checks of several headers.
  if (p_out[0] && !bip_int_valid_img_hdl(p_out)) *p_ok = false;
}
void peer_name(BT_HDR* p_pkt, char* p_out, bool* p_ok) {
  // Emptied first because the result of the read is not looked at: a missing header then counts as
  // an empty name. p_out needs BIP_NAME_LEN + 1 bytes.
  p_out[0] = 0;
  OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<UINT8*>(p_out), BIP_NAME_LEN + 1);
  if (p_out[0] && !bip_int_safe_name(p_out)) *p_ok = false;
}

// Serves both the first packet of a put, which selects the operation and is reported to the
// application, and the later ones, which only bring more body for the open file.
void proc_put(tBIP_SR_CB* p_cb, tBIP_OBX_MSG* m) {
  BT_HDR* p_pkt = m->p_pkt;
  bool final = m->param.put.final;
  if (p_cb->op != BIP_OP_NONE) {
    UINT8* body;
    UINT16 len;
    BOOLEAN end;
    if (!p_pkt || OBX_ReadBodyHdr(p_pkt, &body, &len, &end) != 1 || p_cb->fd == -1) {
      put_rsp(p_cb, OBX_RSP_BAD_REQUEST);
      return;
    }
    // Remembered in op_sts because the write result arrives later, without the packet's final bit.
    if (final) p_cb->op_sts |= BIP_FL_FINAL;
    bip_free_obx_pkt(&p_cb->obx);
    p_cb->obx.p_pkt = p_pkt;
    // The block now owns the packet. Without this, bip_sr_sm_execute would free it after the
    // action while the write still reads from it.
    m->p_pkt = nullptr;
    write_body(p_cb);
    return;
  }
  UINT8* type = nullptr;
  UINT16 tlen = 0;
  tBIP_OP op = BIP_OP_NONE;
  if (p_pkt && OBX_ReadTypeHdr(p_pkt, &type, &tlen)) op = bip_find_put_op(type, tlen);
  // A delete carries the Type of an image put, so only the OBEX packet type tells the two apart.
  if (op == BIP_OP_PUT_IMAGE && m->param.put.type == OBX_PT_DELETE) op = BIP_OP_DELETE;
  if (op == BIP_OP_NONE) {
    put_rsp(p_cb, OBX_RSP_BAD_REQUEST);
    return;
  }
  if (!(bip_put_op_array[op - BIP_OP_PUT_IMAGE].func & p_cb->funcs)) {
    put_rsp(p_cb, OBX_RSP_FORBIDDEN);
    return;
  }
  auto* rec = static_cast<UINT8*>(GKI_getbuf(BIP_XML_REC_SIZE));
  if (!rec) {
    put_rsp(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // One buffer serves as the indication record of whichever operation runs. Zeroing it makes
  // absent headers show up as empty strings and zero values.
  memset(rec, 0, BIP_XML_REC_SIZE);
  p_cb->op = op;
  p_cb->op_sts = 0;
  bool ok = true;
  tBIP_IMG_HDL hdl = {};
  switch (op) {
    case BIP_OP_PUT_IMAGE: {
      auto* r = reinterpret_cast<tBIP_PUT_IMG_IND*>(rec);
      peer_name(p_pkt, r->img_name, &ok);
      bip_xp_header(p_pkt, BIP_XO_IMG_DESC, &r->desc, sizeof(r->desc));
      // Marks a put that needs a file, so that the packet is held below and sa_put_rsp expects a
      // file name.
      p_cb->op_sts |= BIP_FL_FILE_OP;
      break;
    }
    case BIP_OP_PUT_THUMB:
      peer_hdl(p_pkt, reinterpret_cast<char*>(rec), &ok);
      p_cb->op_sts |= BIP_FL_FILE_OP;
      break;
    case BIP_OP_PUT_ATTACH: {
      auto* r = reinterpret_cast<tBIP_PUT_ATT_IND*>(rec);
      peer_hdl(p_pkt, r->handle, &ok);
      bip_xp_header(p_pkt, BIP_XO_ATT_DESC, &r->att, sizeof(r->att));
      p_cb->op_sts |= BIP_FL_FILE_OP;
      break;
    }
    case BIP_OP_REMOTE_DISP: {
      auto* r = reinterpret_cast<tBIP_DISP_IND*>(rec);
      UINT8 tags[] = {BIP_APH_DISPLAY, 0};
      UINT8* v[1];
      bip_int_read_app_params(p_pkt, tags, v);
      r->disp_cmd = be8(v[0]);
      peer_hdl(p_pkt, hdl, &ok);
      // Points at a local variable, so the handle is valid only until the report below returns.
      r->p_handle = &hdl;
      break;
    }
    case BIP_OP_DELETE:
      peer_hdl(p_pkt, reinterpret_cast<char*>(rec), &ok);
      break;
    case BIP_OP_START_PRINT:
    case BIP_OP_START_ARCHIVE: {
      // Only the print start brings a body to store; an archive start goes on without a file.
      if (op == BIP_OP_START_PRINT) p_cb->op_sts |= BIP_FL_FILE_OP;
      // Read later by the status answer in sa_get_rsp, where 1 means the job is still running.
      bip_cb.sec_conn = 1;
      UINT8 tags[] = {BIP_APH_SERVICE_ID, 0};
      UINT8* v[1];
      bip_int_read_app_params(p_pkt, tags, v);
      if (v[0]) memcpy(rec, v[0], BIP_SERVICE_ID_LEN);
      rec[BIP_SERVICE_ID_LEN] = 0;
      break;
    }
    default:
      break;
  }
  // Refused before the application sees anything. end_op returns the block to idle, so the next
  // put is taken as a new one.
  if (!ok) {
    GKI_freebuf(rec);
    end_op(p_cb);
    put_rsp(p_cb, OBX_RSP_BAD_REQUEST);
    return;
  }
  if (final) p_cb->op_sts |= BIP_FL_FINAL;
  // The first packet may already contain body data, but the file name is not known yet. The packet
  // waits here until sa_ci_open can write it; for other operations bip_sr_sm_execute frees it.
  if (p_cb->op_sts & BIP_FL_FILE_OP) {
    bip_free_obx_pkt(&p_cb->obx);
    p_cb->obx.p_pkt = p_pkt;
    m->p_pkt = nullptr;
  }
  // The record is freed right after the callback, so the application has to copy what it wants to
  // keep.
  report(p_cb, bip_put_op_array[op - BIP_OP_PUT_IMAGE].evt, rec, BIP_SUCCESS);
  GKI_freebuf(rec);
}

// Takes two kinds of answer: BIP_OP_PUT_NAME supplies the file name or lets the put go on, and the
// code of the running operation ends it with the final response.
void sa_put_rsp(tBIP_SR_CB* p_cb, void* p_data) {
  auto* msg = static_cast<tBIP_API_MSG*>(p_data);
  tBIP_OP op = static_cast<tBIP_OP>(msg->hdr.layer_specific);
  if (op == BIP_OP_PUT_NAME) {
    if (p_cb->op == BIP_OP_NONE) return;
    if (p_cb->op_sts & BIP_FL_FILE_OP) {
      const char* name = static_cast<const char*>(msg->p_data);
      if (!name || !name[0] || !set_name(p_cb, name) || !bip_cb.fs.p_open) {
        // No place for the object: refuse it rather than leave the client waiting.
        bip_free_obx_pkt(&p_cb->obx);
        end_op(p_cb);
        put_rsp(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
      }
      p_cb->op_sts |= BIP_FL_FILE_OUT;
      bip_cb.fs.p_open(p_cb->p_name, BIP_OPEN_WRITE, 0, ci_evt(p_cb, BIP_CI_OPEN), p_cb->app_id);
      return;
    }
    // No file is needed, so the answer just moves the put along: a put that is not final asks for
    // the next packet, a final one is reported as stored.
    bip_free_obx_pkt(&p_cb->obx);
    if (!(p_cb->op_sts & BIP_FL_FINAL)) {
      put_rsp(p_cb, OBX_RSP_CONTINUE);
    } else {
      bip_close_fd(&p_cb->fd, p_cb->app_id);
      report(p_cb, BIP_SR_PUT_STORED_EVT, nullptr, BIP_SUCCESS);
    }
    return;
  }
  // An answer for another operation changes nothing and sends nothing to the client; the
  // application only gets an error event.
  if (op != p_cb->op) {
    report_text(p_cb, "Bad Put Op");
    return;
  }
  bip_free_obx_pkt(&p_cb->obx);
  BT_HDR* p = nullptr;
  UINT8 code;
  // These two answers carry an image handle for the client, the others just a response code.
  if (op == BIP_OP_PUT_IMAGE || op == BIP_OP_REMOTE_DISP) {
    auto* r = static_cast<tBIP_HDL_RSP*>(msg->p_data);
    code = r->rsp_code;
    p = OBX_HdrInit(p_cb->obx_handle, BIP_PKT_SIZE);
    if (p) bip_int_add_img_hdl_hdr(p, r->handle);
  } else {
    code = static_cast<tBIP_CODE_RSP*>(msg->p_data)->rsp_code;
  }
  // The block goes idle before the response leaves, so a request that follows at once starts a new
  // operation.
  end_op(p_cb);
  OBX_PutRsp(p_cb->obx_handle, code, p);
}

// ---- Get ----
bool is_file_op(tBIP_OP op) {
  return op >= BIP_OP_GET_IMAGE && op <= BIP_OP_GET_MONITOR;
}

// Builds the next piece of a body object from the continuation; the builder's code.
UINT8 build_body(tBIP_SR_CB* p_cb, BT_HDR* p_pkt, Cont* c) {
  // The position in c->cont carries over from call to call, so each call goes on where the
  // previous packet ended. After BIP_BLD_BAD the body is left unfinished and the caller must free
  // the packet.
  UINT16 room = 0;
  UINT8* p = OBX_AddBodyStart(p_pkt, &room);
  if (!p) return BIP_BLD_BAD;
  UINT16 len = 0;
  UINT8 r;
  char* b = reinterpret_cast<char*>(p);
  switch (c->op) {
    case BIP_OP_GET_CAPS:
      r = bip_bld_img_caps(&c->cont, b, room, reinterpret_cast<tBIP_IMG_CAPS*>(c->rec), &len);
      break;
    case BIP_OP_GET_LIST: {
      auto* l = reinterpret_cast<tBIP_LIST_RSP*>(c->rec);
      // A list without entries is built with a count of 0, whatever num_hdl says, so the builder
      // has nothing to read through the null pointer.
      r = bip_bld_img_list(&c->cont, b, room, l->p_entries, l->p_entries ? l->num_hdl : 0, &len);
      break;
    }
    default:
      r = bip_bld_img_props(&c->cont, b, room, &reinterpret_cast<tBIP_PROPS_RSP*>(c->rec)->props,
                            &len);
  }
  if (r == BIP_BLD_BAD) return r;
  bip_int_trace_xml(b, len);
  OBX_AddBodyEnd(p_pkt, p, len, r == BIP_BLD_DONE);
  (void)p_cb;
  return r;
}

// Copies the application's answer (record and arrays) so the object can go on.
Cont* keep_answer(tBIP_OP op, const tBIP_API_MSG* msg) {
  // hdr.len has to cover the record and its arrays in one block, because a single copy takes them
  // all.
  UINT16 len = msg->hdr.len;
  auto* c = static_cast<Cont*>(GKI_getbuf(static_cast<UINT16>(offsetof(Cont, rec) + len)));
  if (!c) return nullptr;
  // A zeroed position makes the builder start at the beginning of the object.
  memset(&c->cont, 0, sizeof(c->cont));
  c->op = op;
  memcpy(c->rec, msg->p_data, len);
  const UINT8* old = static_cast<const UINT8*>(msg->p_data);
  // Rebases a pointer from the old block to the copy by keeping its distance: an array 40 bytes
  // into the answer ends up at c->rec + 40. Null stays null.
  auto move = [&](auto*& ptr) {
    if (ptr) {
      const UINT8* q = reinterpret_cast<const UINT8*>(ptr);
      ptr = reinterpret_cast<std::remove_reference_t<decltype(ptr)>>(c->rec + (q - old));
    }
  };
  switch (op) {
    case BIP_OP_GET_CAPS: {
      auto* k = reinterpret_cast<tBIP_IMG_CAPS*>(c->rec);
      move(k->p_img_fmts);
      move(k->p_att_fmts);
      break;
    }
    case BIP_OP_GET_LIST:
      move(reinterpret_cast<tBIP_LIST_RSP*>(c->rec)->p_entries);
      break;
    default: {
      auto* p = &reinterpret_cast<tBIP_PROPS_RSP*>(c->rec)->props;
      move(p->p_variants);
      move(p->p_attachments);
    }
  }
  return c;
}

void send_get(tBIP_SR_CB* p_cb, UINT8 code, BT_HDR* p) {
  OBX_GetRsp(p_cb->obx_handle, code, p);
}

// The block is idle before the callback runs, so the application is told only once the file and
// request are released.
void get_done(tBIP_SR_CB* p_cb) {
  end_op(p_cb);
  report(p_cb, BIP_SR_GET_DONE_EVT, nullptr, BIP_SUCCESS);
}

// Reads the next piece of the file into a new response packet.
void read_piece(tBIP_SR_CB* p_cb, BT_HDR* p_pkt) {
  UINT16 room = 0;
  // Takes over p_pkt and frees the packet held so far, so the caller must not pass one that is
  // still in p_cb->obx.
  bip_free_obx_pkt(&p_cb->obx);
  p_cb->obx.p_pkt = p_pkt;
  p_cb->obx.p_start = OBX_AddBodyStart(p_pkt, &room);
  // A partial get must not read past the wanted length: with 1000 wanted, 900 sent and room for
  // 500, left is 100 and only 100 bytes are read.
  if (p_cb->op == BIP_OP_GET_PARTIAL && p_cb->p_req) {
    UINT32 want = static_cast<tBIP_PART_IND*>(p_cb->p_req)->len;
    UINT32 left = want > p_cb->sent ? want - p_cb->sent : 0;
    if (room > left) room = static_cast<UINT16>(left);
  }
  // Kept so that sa_ci_read can limit the reported byte count to what was asked for.
  p_cb->obx.len = room;
  p_cb->op_sts |= BIP_FL_FILE_OUT;
  bip_cb.fs.p_read(p_cb->fd, p_cb->obx.p_start, room, ci_evt(p_cb, BIP_CI_READ), p_cb->app_id);
}

// With an operation running, the request asks for its next piece; otherwise the Type header
// selects a new operation and the application is asked.
void proc_get(tBIP_SR_CB* p_cb, tBIP_OBX_MSG* m) {
  BT_HDR* p_pkt = m->p_pkt;
  if (p_cb->op != BIP_OP_NONE) {
    BT_HDR* p = OBX_HdrInit(p_cb->obx_handle, BIP_PKT_SIZE);
    if (!p) {
      cleanup_op(p_cb);
      send_get(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
      return;
    }
    if (is_file_op(p_cb->op)) {
      // The application's answer or a file result is still due and will send the response, so no
      // second read is started.
      if (p_cb->fd == -1 || (p_cb->op_sts & BIP_FL_FILE_OUT)) {
        GKI_freebuf(p);
        return;
      }
      read_piece(p_cb, p);
      return;
    }
    // For objects built as XML, p_req is the kept answer. A status get never has one, so each
    // further request asks the application again; for the others there is nothing to continue
    // from.
    if (!p_cb->p_req) {
      if (p_cb->op == BIP_OP_GET_STATUS) {
        GKI_freebuf(p);
        report(p_cb, BIP_SR_STATUS_EVT, nullptr, BIP_SUCCESS);
        return;
      }
      GKI_freebuf(p);
      end_op(p_cb);
      send_get(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
      return;
    }
    UINT8 r = build_body(p_cb, p, static_cast<Cont*>(p_cb->p_req));
    if (r == BIP_BLD_BAD) {
      GKI_freebuf(p);
      end_op(p_cb);
      send_get(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
      return;
    }
    // The builder's result is sent unchanged as the OBEX response code, so the two sets of values
    // must agree.
    send_get(p_cb, r, p);
    if (r == BIP_BLD_DONE) get_done(p_cb);
    return;
  }
  UINT8* type = nullptr;
  UINT16 tlen = 0;
  tBIP_OP op = BIP_OP_NONE;
  if (p_pkt && OBX_ReadTypeHdr(p_pkt, &type, &tlen)) op = bip_find_get_op(type, tlen);
  // Each table entry has an event per role; 0xFF marks a get that the role does not serve.
  UINT8 col = is_rp(p_cb) ? 2 : 1;
  UINT8 evt = op ? bip_get_op_array[op - 1].evt[col] : 0xFF;
  BIP_TRACE_DEBUG("b_op:x%x, fns:x%x, fn:x%x", op, p_cb->funcs,
                  op ? bip_get_op_array[op - 1].func : 0);
  // An unknown Type is a bad request, while a known one that this role or connection does not
  // offer is forbidden.
  if (!op || evt == 0xFF || !(bip_get_op_array[op - 1].func & p_cb->funcs)) {
    send_get(p_cb, op ? OBX_RSP_FORBIDDEN : OBX_RSP_BAD_REQUEST, nullptr);
    return;
  }
  p_cb->op = op;
  p_cb->op_sts = 0;
  UINT8* rec = nullptr;
  // Capabilities and status have no request data, so their event is reported with a null record.
  if (op != BIP_OP_GET_CAPS && op != BIP_OP_GET_STATUS) {
    rec = static_cast<UINT8*>(GKI_getbuf(BIP_XML_REC_SIZE));
    if (!rec) {
      end_op(p_cb);
      send_get(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
      return;
    }
    memset(rec, 0, BIP_XML_REC_SIZE);
  }
  bool ok = true;
  switch (op) {
    case BIP_OP_GET_LIST: {
      auto* r = reinterpret_cast<tBIP_LIST_IND*>(rec);
      UINT8 tags[] = {BIP_APH_NUM_HDL, BIP_APH_LIST_START, BIP_APH_LATEST, 0};
      UINT8* v[3];
      // The three list values count only when all are present; otherwise they stay 0 from the
      // memset.
      if (bip_int_read_app_params(p_pkt, tags, v) == 3) {
        r->num_hdl = be16(v[0]);
        r->start = be16(v[1]);
        r->latest = be8(v[2]);
      }
      bip_xp_header(p_pkt, BIP_XO_IMG_HDL_DESC, &r->filter, sizeof(r->filter));
      break;
    }
    case BIP_OP_GET_PROPS:
      peer_hdl(p_pkt, reinterpret_cast<char*>(rec), &ok);
      break;
    case BIP_OP_GET_IMAGE: {
      auto* r = reinterpret_cast<tBIP_IMG_IND*>(rec);
      peer_hdl(p_pkt, r->handle, &ok);
      bip_xp_header(p_pkt, BIP_XO_IMG_DESC, &r->desc, sizeof(r->desc));
      p_cb->op_sts |= BIP_FL_FILE_OP;
      break;
    }
    case BIP_OP_GET_THUMB:
      peer_hdl(p_pkt, reinterpret_cast<char*>(rec), &ok);
      p_cb->op_sts |= BIP_FL_FILE_OP;
      break;
    case BIP_OP_GET_ATTACH: {
      auto* r = reinterpret_cast<tBIP_ATT_IND*>(rec);
      peer_name(p_pkt, r->att_name, &ok);
      peer_hdl(p_pkt, r->handle, &ok);
      p_cb->op_sts |= BIP_FL_FILE_OP;
      break;
    }
    case BIP_OP_GET_PARTIAL: {
      auto* r = reinterpret_cast<tBIP_PART_IND*>(rec);
      peer_name(p_pkt, r->img_name, &ok);
      UINT8 tags[] = {BIP_APH_PART_LEN, BIP_APH_PART_OFFSET, 0};
      UINT8* v[2];
      bip_int_read_app_params(p_pkt, tags, v);
      r->len = be32(v[0]);
      r->offset = be32(v[1]);
      p_cb->op_sts |= BIP_FL_FILE_OP;
      break;
    }
    case BIP_OP_GET_MONITOR: {
      UINT8 tags[] = {BIP_APH_STORE, 0};
      UINT8* v[1];
      bip_int_read_app_params(p_pkt, tags, v);
      rec[0] = be8(v[0]);
      break;
    }
    default:
      break;
  }
  // ok can only drop in branches that read a handle or name, and all of those have a record to
  // free.
  if (!ok) {
    GKI_freebuf(rec);
    end_op(p_cb);
    send_get(p_cb, OBX_RSP_BAD_REQUEST, nullptr);
    return;
  }
  report(p_cb, evt, rec, BIP_SUCCESS);
  // The application may have answered and ended the get inside the callback. Only if it is still
  // running is the record kept, because sa_ci_open and read_piece need its offset and length.
  if (op == BIP_OP_GET_PARTIAL && p_cb->op == op) {
    free_req(p_cb);
    p_cb->p_req = rec;
  } else if (rec) {
    GKI_freebuf(rec);
  }
}

void sa_get_rsp(tBIP_SR_CB* p_cb, void* p_data) {
  auto* msg = static_cast<tBIP_API_MSG*>(p_data);
  tBIP_OP op = static_cast<tBIP_OP>(msg->hdr.layer_specific);
  // A late answer, for instance after an abort, no longer matches op and leads to an error event
  // only.
  if (op != p_cb->op) {
    report_text(p_cb, "Bad Get Op");
    return;
  }
  BT_HDR* p = OBX_HdrInit(p_cb->obx_handle, BIP_PKT_SIZE);
  if (!p) {
    end_op(p_cb);
    send_get(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  UINT8 code = OBX_RSP_OK;
  const char* file = nullptr;
  void* d = msg->p_data;
  switch (op) {
    case BIP_OP_GET_CAPS:
    case BIP_OP_GET_LIST:
    case BIP_OP_GET_PROPS: {
      // A refusal carries no object, so just the code goes out and nothing is kept.
      if (op == BIP_OP_GET_PROPS && static_cast<tBIP_PROPS_RSP*>(d)->rsp_code != OBX_RSP_OK) {
        code = static_cast<tBIP_PROPS_RSP*>(d)->rsp_code;
        break;
      }
      if (op == BIP_OP_GET_LIST) {
        auto* l = static_cast<tBIP_LIST_RSP*>(d);
        // Tag, length and big-endian value: 300 handles give 01 2C in the last two bytes.
        UINT8 ap[4] = {BIP_APH_NUM_HDL, 2, static_cast<UINT8>(l->num_hdl >> 8),
                       static_cast<UINT8>(l->num_hdl)};
        bip_int_add_app_param(p, ap, sizeof(ap));
        if (bip_add_descr_hdr(p, BIP_XO_IMG_HDL_DESC, 0, &l->filter) == BIP_BLD_BAD) {
          code = BIP_BLD_BAD;
          break;
        }
      }
      // The application's data may be gone after this call, but the object can take several
      // packets, so the answer is copied before the first piece is built.
      Cont* c = keep_answer(op, msg);
      if (!c) {
        code = BIP_BLD_BAD;
        break;
      }
      free_req(p_cb);
      p_cb->p_req = c;
      code = build_body(p_cb, p, c);
      break;
    }
    case BIP_OP_GET_IMAGE:
    case BIP_OP_GET_THUMB:
    case BIP_OP_GET_ATTACH:
    case BIP_OP_GET_PARTIAL: {
      auto* r = static_cast<tBIP_FILE_RSP*>(d);
      file = r->file;
      code = r->rsp_code;
      break;
    }
    case BIP_OP_GET_MONITOR: {
      auto* r = static_cast<tBIP_MON_RSP*>(d);
      bip_int_add_img_hdl_hdr(p, r->p_handle ? *r->p_handle : nullptr);
      file = r->file;
      break;
    }
    case BIP_OP_GET_STATUS:
      code = static_cast<tBIP_CODE_RSP*>(d)->rsp_code;
      // Code 0 lets sec_conn decide: 1 answers continue, 2 answers OK and any other value a failed
      // precondition. The 2 is used up by that answer, so asking again without a new job fails.
      if (code == 0) {
        code = bip_cb.sec_conn == 1   ? OBX_RSP_CONTINUE
               : bip_cb.sec_conn == 2 ? OBX_RSP_OK
                                      : OBX_RSP_PRECONDITION_FAILED;
        if (bip_cb.sec_conn == 2) bip_cb.sec_conn = 0;
      }
      break;
    default:
      code = OBX_RSP_FORBIDDEN;
  }
  BIP_TRACE_DEBUG("rsp_code:x%x, file:%s", code, file ? file : "");
  if (code == BIP_BLD_BAD) {
    GKI_freebuf(p);
    end_op(p_cb);
    report_text(p_cb, "Bad XML object");
    send_get(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  if (is_file_op(op)) {
    // The packet waits for the open result. It already contains headers such as the monitoring
    // handle, which go out together with the first piece of the file.
    if (code == OBX_RSP_OK && file && file[0] && set_name(p_cb, file) && bip_cb.fs.p_open) {
      bip_free_obx_pkt(&p_cb->obx);
      p_cb->obx.p_pkt = p;
      p_cb->op_sts |= BIP_FL_FILE_OUT | BIP_FL_FILE_OP;
      bip_cb.fs.p_open(p_cb->p_name, BIP_OPEN_READ, 0, ci_evt(p_cb, BIP_CI_OPEN), p_cb->app_id);
      return;
    }
    GKI_freebuf(p);
    end_op(p_cb);
    // An OK that cannot be served from a file, for example with an empty name, reaches the client
    // as not found.
    send_get(p_cb, code == OBX_RSP_OK ? OBX_RSP_NOT_FOUND : code, nullptr);
    return;
  }
  send_get(p_cb, code, p);
  // Continue keeps the operation alive, either for the next piece of an object or for another
  // status poll. Only a get that ended with OK is reported as done.
  if (code != OBX_RSP_CONTINUE) {
    end_op(p_cb);
    if (code == OBX_RSP_OK) report(p_cb, BIP_SR_GET_DONE_EVT, nullptr, BIP_SUCCESS);
  }
}

// ---- File results ----
void sa_ci_open(tBIP_SR_CB* p_cb, void* p_data) {
  auto* m = static_cast<tGOEP_OPEN_RSP*>(p_data);
  int fd = static_cast<int>(m->fd);
  // The operation ended while the open was running, for example by a disconnect request, so nobody
  // else would close this file.
  if (p_cb->op == BIP_OP_NONE) {
    bip_close_fd(&fd, p_cb->app_id);
    return;
  }
  if (p_cb->op == BIP_OP_ABORT_PENDING) {
    // Stored in the block so that cleanup_op closes it along with the rest and answers the abort.
    p_cb->fd = fd;
    cleanup_op(p_cb);
    return;
  }
  bool ok = fd != -1 && m->status == 0;
  // Put operations are told from gets by bit 0x80 of their code.
  if (p_cb->op & 0x80) {
    if (!ok) {
      // The object cannot be stored: the client learns it at once.
      bip_free_obx_pkt(&p_cb->obx);
      end_op(p_cb);
      put_rsp(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
      report_text(p_cb, "Can not open the file");
      return;
    }
    p_cb->fd = fd;
    UINT8* body;
    UINT16 len;
    BOOLEAN end;
    // One body header is written and its packet stays held until the write result. None means
    // there is nothing to write yet, and more than one is refused.
    UINT8 n = p_cb->obx.p_pkt ? OBX_ReadBodyHdr(p_cb->obx.p_pkt, &body, &len, &end) : 0;
    if (n == 1) {
      write_body(p_cb);
    } else if (n == 0) {
      bip_free_obx_pkt(&p_cb->obx);
      if (p_cb->op_sts & BIP_FL_FINAL)
        put_stored(p_cb);
      else
        put_rsp(p_cb, OBX_RSP_CONTINUE);
    } else {
      bip_free_obx_pkt(&p_cb->obx);
      end_op(p_cb);
      put_rsp(p_cb, OBX_RSP_FORBIDDEN);
    }
    return;
  }
  if (!ok) {
    BIP_TRACE_WARNING("Can not open the file.");
    bip_free_obx_pkt(&p_cb->obx);
    end_op(p_cb);
    send_get(p_cb, OBX_RSP_NOT_FOUND, nullptr);
    report_text(p_cb, "Can not open the file");
    return;
  }
  p_cb->fd = fd;
  BT_HDR* p = p_cb->obx.p_pkt;
  // Must be cleared before read_piece, which frees whatever packet the block still holds.
  p_cb->obx.p_pkt = nullptr;
  UINT32 size = m->file_size;
  if (p_cb->op == BIP_OP_GET_IMAGE && size) OBX_AddLengthHdr(p, size);
  if (p_cb->op == BIP_OP_GET_PARTIAL && p_cb->p_req) {
    auto* r = static_cast<tBIP_PART_IND*>(p_cb->p_req);
    p_cb->sent = 0;
    // end tells the client whether this part reaches the end of the file. With size 1000 and
    // offset 600, a length of 300 gives 0, while 500 is cut to 400 and gives 1. A size of 0 counts
    // as unknown: end is 0 and the length stays.
    UINT8 end = 1;
    if (!size) {
      end = 0;
    } else if (r->offset < size) {
      if (size - r->offset > r->len)
        end = 0;
      else
        r->len = size - r->offset;
    }
    BIP_TRACE_DEBUG("file_size:%d, offset:%d, len:%d", size, r->offset, r->len);
    // Comes after the adjustment above, so that the header states the trimmed length, which also
    // limits the reads.
    OBX_AddLengthHdr(p, r->len);
    UINT8 ap[9] = {BIP_APH_TOTAL_SIZE,
                   4,
                   static_cast<UINT8>(size >> 24),
                   static_cast<UINT8>(size >> 16),
                   static_cast<UINT8>(size >> 8),
                   static_cast<UINT8>(size),
                   BIP_APH_END_FLAG,
                   1,
                   end};
    bip_int_add_app_param(p, ap, sizeof(ap));
    if (r->offset && bip_cb.fs.p_seek)
      bip_cb.fs.p_seek(fd, static_cast<INT32>(r->offset), 0, p_cb->app_id);
  }
  read_piece(p_cb, p);
}

void sa_ci_read(tBIP_SR_CB* p_cb, void* p_data) {
  auto* m = static_cast<tGOEP_READ_RSP*>(p_data);
  if (p_cb->op == BIP_OP_NONE) return;
  if (p_cb->op == BIP_OP_ABORT_PENDING) {
    cleanup_op(p_cb);
    return;
  }
  BT_HDR* p = p_cb->obx.p_pkt;
  // The result belongs to a packet that has been released, so there is nothing left to fill.
  if (!p) return;
  // End of file is no failure here: it marks the last piece, which may still bring data.
  if (m->status != 0 && m->status != BIP_FS_EOF) {
    p_cb->obx.p_pkt = nullptr;
    end_op(p_cb);
    send_get(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR, p);
    return;
  }
  UINT16 n = m->bytes_read <= p_cb->obx.len ? m->bytes_read : p_cb->obx.len;
  bool end = m->status == BIP_FS_EOF;
  if (p_cb->op == BIP_OP_GET_PARTIAL && p_cb->p_req) {
    // A partial get ends when the wanted length is reached, even if the file goes on: with 1000
    // wanted, a second piece of 500 makes sent 1000 and sets end.
    p_cb->sent += n;
    if (p_cb->sent >= static_cast<tBIP_PART_IND*>(p_cb->p_req)->len) end = true;
  }
  OBX_AddBodyEnd(p, p_cb->obx.p_start, n, end);
  // Dropped before sending, so that a later cleanup cannot free a packet that was handed to OBEX.
  p_cb->obx.p_pkt = nullptr;
  if (!end) {
    send_get(p_cb, OBX_RSP_CONTINUE, p);
    return;
  }
  send_get(p_cb, OBX_RSP_OK, p);
  get_done(p_cb);
}

void sa_ci_write(tBIP_SR_CB* p_cb, void* p_data) {
  auto* m = static_cast<tGOEP_WRITE_RSP*>(p_data);
  // The write no longer needs the packet, whatever has become of the operation, so it is freed
  // ahead of the checks.
  bip_free_obx_pkt(&p_cb->obx);
  if (p_cb->op == BIP_OP_NONE) return;
  if (p_cb->op == BIP_OP_ABORT_PENDING) {
    cleanup_op(p_cb);
    return;
  }
  if (m->status != 0) {
    // A failed write ends the put: the client must not believe the object stored.
    end_op(p_cb);
    put_rsp(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    report_text(p_cb, "Can not write the file");
    return;
  }
  // A final piece gets no response here: put_stored asks the application, whose answer ends the
  // put.
  if (!(p_cb->op_sts & BIP_FL_FINAL))
    put_rsp(p_cb, OBX_RSP_CONTINUE);
  else
    put_stored(p_cb);
}

void sa_obx_evt(tBIP_SR_CB* p_cb, void* p_data) {
  tBIP_OBX_MSG* m = obx_msg(p_data);
  switch (m->obx_event) {
    case OBX_DISCONNECT_REQ_EVT:
      OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_OK, nullptr);
      cleanup_op(p_cb);
      break;
    case OBX_SETPATH_REQ_EVT:
      OBX_SetPathRsp(p_cb->obx_handle, OBX_RSP_OK, nullptr);
      cleanup_op(p_cb);
      break;
    case OBX_PUT_REQ_EVT:
      proc_put(p_cb, m);
      break;
    case OBX_GET_REQ_EVT:
      proc_get(p_cb, m);
      break;
    case OBX_ABORT_REQ_EVT:
      BIP_TRACE_DEBUG("bip_sa_proc_abort b_op:x%x, op_sts:x%x", p_cb->op, p_cb->op_sts);
      // An outstanding file call cannot be taken back, so the operation is only marked, and the
      // handler of its result answers the abort through cleanup_op. With no call running the abort
      // is answered at once, even when no operation was active.
      if (p_cb->op != BIP_OP_NONE && (p_cb->op_sts & BIP_FL_FILE_OUT)) {
        p_cb->op = BIP_OP_ABORT_PENDING;
      } else {
        bip_free_obx_pkt(&p_cb->obx);
        end_op(p_cb);
        OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, nullptr);
        report(p_cb, BIP_SR_ABORT_EVT, nullptr, BIP_SUCCESS);
      }
      break;
    case OBX_TIMEOUT_EVT:
      report(p_cb, BIP_SR_TIMEOUT_EVT, nullptr, BIP_SUCCESS);
      break;
    default:
      break;
  }
}

void act(tBIP_SR_CB* p_cb, UINT8 a, void* p_data) {
  switch (a) {
    case SA_CONNECT:
      return sa_connect(p_cb, p_data);
    case SA_PSWD_EVT:
      return sa_pswd_evt(p_cb, p_data);
    case SA_CLOSE:
      return sa_close(p_cb, p_data);
    case SA_DISABLE:
      return sa_disable(p_cb, p_data);
    case SA_OBX_EVT:
      return sa_obx_evt(p_cb, p_data);
    case SA_STOP:
      return sa_stop(p_cb, p_data);
    case SA_CONN_AUTH:
      return sa_conn_auth(p_cb, p_data);
    case SA_PSWD_RSP:
      return sa_pswd_rsp(p_cb, p_data);
    case SA_CI_OPEN:
      return sa_ci_open(p_cb, p_data);
    case SA_CI_READ:
      return sa_ci_read(p_cb, p_data);
    case SA_CI_WRITE:
      return sa_ci_write(p_cb, p_data);
    case SA_GET_RSP:
      return sa_get_rsp(p_cb, p_data);
    case SA_PUT_RSP:
      return sa_put_rsp(p_cb, p_data);
    case SA_CLOSE_COMPL:
      return sa_close_compl(p_cb, p_data);
    case SA_CI_COMPL:
      return sa_ci_compl(p_cb, p_data);
    default:
      return;
  }
}

void start_failed(tBIP_CBACK* cb, UINT8 h) {
  if (cb) cb(BIP_SR_START_EVT, &h, BIP_FAIL);
}

// Writes the high byte first, as SDP attributes need it: 0x000107E1 becomes 00 01 07 E1.
UINT32 be32_put(UINT8* p, UINT32 v) {
  p[0] = static_cast<UINT8>(v >> 24);
  p[1] = static_cast<UINT8>(v >> 16);
  p[2] = static_cast<UINT8>(v >> 8);
  p[3] = static_cast<UINT8>(v);
  return v;
}

// SDP record, OBEX server and incoming security of a server block.
bool start_server(tBIP_SR_CB* p_cb, const char* p_name, UINT8 scn, UINT16 cls, BOOLEAN auth,
                  UINT8 sec_id, UINT8 sec_mask) {
  if (GOEP_Register(p_name, &p_cb->sdp_handle, scn, 1, &cls, 0x111A, 0x0100) != GOEP_SUCCESS) {
    BIP_TRACE_ERROR("GOEP_Register failed!!");
    return false;
  }
  // Every Target is let through: the layer answers the connect itself.
  static tOBX_TARGET any = {0, {}};
  tOBX_StartParams sp{};
  sp.p_target = &any;
  sp.p_cback = bip_obx_sr_cback;
  sp.mtu = BIP_PKT_SIZE;
  sp.scn = scn;
  sp.authenticate = auth;
  sp.max_sessions = 1;
  // The SDP record exists by now, so a failure has to delete it again and clear both handles, or
  // the block would point at a service that does not run.
  if (OBX_StartServer(&sp, &p_cb->obx_handle) != OBX_SUCCESS) {
    BIP_TRACE_ERROR("start OBX server failed!!");
    SDP_DeleteRecord(p_cb->sdp_handle);
    p_cb->sdp_handle = 0;
    p_cb->obx_handle = 0;
    return false;
  }
  GOEP_SetSecurityLevel(FALSE, p_name, sec_id, sec_mask, scn);
  return true;
}

}  // namespace

// Returns the number of feature groups offered, or 0 when the combination is refused. Each group
// adds the functions it permits to allowed, and the rest is checked against that sum at the end.
UINT8 bip_validate_features(const tBIP_FEATURES* f) {
  UINT32 allowed = 0;
  UINT8 groups = 0;
  UINT16 ft = f->features;
  UINT8 push = ft & 0xF;
  if (push) {
    // At most one push bit may be set: 4 & 3 is 0 and passes, 6 & 5 is 4 and fails. Push also
    // needs both of the lowest function bits.
    if ((push & (push - 1)) || (f->funcs & 0x3) != 0x3) {
      BIP_TRACE_WARNING("failed validating push");
      return 0;
    }
    BIP_TRACE_EVENT("using push target");
    allowed |= 0xF;
    groups++;
  }
  struct G {
    UINT16 bit;
    UINT32 need, allow;
    const char* msg;
  };
  // need lists the functions a feature cannot do without, allow also those it may add. For pull
  // the difference is 0x600, which is optional.
  static const G g[] = {{BIP_FT_PULL, 0x1E1, 0x7E1, "failed validating pull"},
                        {BIP_FT_PRINT, 0x10801, 0x10801, "failed validating advanced image print"},
                        {BIP_FT_ARCHIVE, 0x12000, 0x12000, "failed validating automatic archive"},
                        {BIP_FT_CAMERA, 0x41C0, 0x41C0, "failed validating remote camera"},
                        {BIP_FT_DISPLAY, 0x33, 0x3B, "failed validating remote display"}};
  for (const G& x : g) {
    if (!(ft & x.bit)) continue;
    if ((f->funcs & x.need) != x.need) {
      BIP_TRACE_WARNING("%s", x.msg);
      return 0;
    }
    allowed |= x.allow;
    groups++;
  }
  // Functions that no chosen feature permits are refused: push alone with 0x13 fails because 0x10
  // lies outside 0xF.
  if ((f->funcs & ~allowed) || (ft & ~0x1FF)) {
    BIP_TRACE_WARNING("failed validating supported functions");
    return 0;
  }
  UINT8 c = f->caps;
  // Each capability needs a matching feature; printing needs a push feature and the print feature
  // together.
  if (((c & BIP_CAP_GENERIC) && !(ft & (0xF | BIP_FT_PULL))) ||
      ((c & BIP_CAP_CAPTURING) && !(ft & BIP_FT_CAMERA)) ||
      ((c & BIP_CAP_PRINTING) && !((ft & 0xF) && (ft & BIP_FT_PRINT))) ||
      ((c & BIP_CAP_DISPLAYING) && !(ft & BIP_FT_DISPLAY))) {
    BIP_TRACE_WARNING("failed validating capabilities:x%x, features:x%x", c, ft);
    return 0;
  }
  return groups;
}

// The one entry for events. A block that was not started ignores them, and actions may call back
// in through run.
void bip_sr_sm_execute(tBIP_SR_CB* p_cb, UINT16 event, void* p_data) {
  if (p_cb->state == BIP_SS_NULL) return;
  UINT8 cmd = event & BIP_CMD_MASK;
  BIP_TRACE_EVENT("bip_sr_sm_execute handle:%d, event: 0x%x.%s, state: %s", p_cb->handle, event,
                  bip_sm_evt_name(event), state_name(p_cb->state));
  // Cleared before the action runs, because the result means the file call is over; an action that
  // starts another call sets it again.
  if (cmd >= BIP_CI_OPEN && cmd <= BIP_CI_WRITE) p_cb->op_sts &= ~BIP_FL_FILE_OUT;
  const Row* row = nullptr;
  for (const Row& r : kRows)
    if (r.state == p_cb->state && r.cmd == cmd) row = &r;
  if (row) {
    // Stored before the action, since nested events look up their row by it: sa_close must already
    // find the closing state.
    p_cb->state = row->next;
    BIP_TRACE_EVENT("new state: %s, action: %d, event_ind:%d", state_name(p_cb->state), row->action,
                    cmd);
    act(p_cb, row->action, p_data);
  }
  // Frees the packet of an OBEX event, also when no row matched. An action that keeps it sets
  // m->p_pkt to null first.
  if (cmd >= BIP_OBX_CONN && cmd <= BIP_OBX_EVT && p_data) {
    tBIP_OBX_MSG* m = obx_msg(p_data);
    if (m->p_pkt) GKI_freebuf(m->p_pkt);
    m->p_pkt = nullptr;
  }
}

void bip_is_start(tBIP_SR_CB* p_cb, void* p_data) {
  auto* s = static_cast<tBIP_IS_START*>(p_data);
  UINT8 h = BIP_HANDLE_IS;
  // The running service stays as it is; only the callback of the new request hears about it.
  if (p_cb->state != BIP_SS_NULL) {
    if (s->p_cback) s->p_cback(BIP_SR_START_EVT, nullptr, BIP_ALREADY);
    return;
  }
  UINT32 funcs;
  UINT16 cls;
  if (s->service == BIP_SVC_REF_OBJ) {
    // The caller's function mask is cut to what the service can offer: partial get alone here, and
    // for archived objects 0x7FF would become 0x7E1.
    funcs = s->funcs & BIP_FN_GET_PARTIAL;
    cls = 0x111D;
  } else if (s->service == BIP_SVC_ARCH_OBJ) {
    funcs = (s->funcs & ~0x1Eu) & 0x7E1;
    cls = 0x111C;
  } else {
    BIP_TRACE_ERROR("not a valid secondary service:%d!", s->service);
    start_failed(s->p_cback, h);
    return;
  }
  if (!start_server(p_cb, s->name, s->scn, cls, FALSE, BIP_SEC_ID_RS, s->sec_mask)) {
    start_failed(s->p_cback, h);
    return;
  }
  UINT8 fn[4];
  be32_put(fn, funcs);
  // The record and the server already exist, so if either attribute fails both are taken down
  // again.
  if (!SDP_AddAttribute(p_cb->sdp_handle, ATTR_ID_SERVICE_ID, UUID_DESC_TYPE, 16, s->service_id) ||
      !SDP_AddAttribute(p_cb->sdp_handle, 0x0312, UINT_DESC_TYPE, 4, fn)) {
    BIP_TRACE_ERROR("registering SDP failed!!");
    SDP_DeleteRecord(p_cb->sdp_handle);
    OBX_StopServer(p_cb->obx_handle);
    p_cb->sdp_handle = 0;
    p_cb->obx_handle = 0;
    start_failed(s->p_cback, h);
    return;
  }
  // Set only after every step has succeeded, so a failed start leaves the block in the null state
  // and can be tried again.
  p_cb->state = BIP_SS_LISTEN;
  p_cb->handle = h;
  p_cb->p_cback = s->p_cback;
  p_cb->service = s->service;
  p_cb->app_id = s->app_id;
  p_cb->funcs = funcs;
  report(p_cb, BIP_SR_START_EVT, &h, BIP_SUCCESS);
}

// Sets neither service nor funcs: those depend on the client's Target and are chosen at each
// connect from the values saved in bip_cb below.
void bip_rp_start(tBIP_SR_CB* p_cb, void* p_data) {
  auto* s = static_cast<tBIP_RP_START*>(p_data);
  UINT8 h = BIP_HANDLE_RP;
  if (p_cb->state != BIP_SS_NULL) {
    if (s->p_cback) s->p_cback(BIP_SR_START_EVT, nullptr, BIP_ALREADY);
    return;
  }
  UINT8 groups = bip_validate_features(&s->features);
  BIP_TRACE_DEBUG("num_targets: %d", groups);
  if (!groups) {
    BIP_TRACE_ERROR("failed validating features/functions/capabilities!!");
    start_failed(s->p_cback, h);
    return;
  }
  if (!start_server(p_cb, s->name, s->features.scn, 0x111B, s->auth, BIP_SEC_ID_IP, s->sec_mask)) {
    start_failed(s->p_cback, h);
    return;
  }
  // Both values go into the record high byte first, so features of 0x0110 are stored as 01 10.
  UINT8 fn[4], ft[2] = {static_cast<UINT8>(s->features.features >> 8),
                        static_cast<UINT8>(s->features.features)};
  be32_put(fn, s->features.funcs);
  UINT32 r = p_cb->sdp_handle;
  if (!SDP_AddAttribute(r, 0x0313, UINT_DESC_TYPE, 8, s->capacity) ||
      !SDP_AddAttribute(r, 0x0310, UINT_DESC_TYPE, 1, &s->features.caps) ||
      !SDP_AddAttribute(r, 0x0312, UINT_DESC_TYPE, 4, fn) ||
      !SDP_AddAttribute(r, 0x0311, UINT_DESC_TYPE, 2, ft)) {
    BIP_TRACE_ERROR("registering SDP failed!!");
    SDP_DeleteRecord(r);
    OBX_StopServer(p_cb->obx_handle);
    p_cb->sdp_handle = 0;
    p_cb->obx_handle = 0;
    start_failed(s->p_cback, h);
    return;
  }
  // Saved for the whole responder, because verify_target and the connect actions derive each
  // connection's service and functions from them.
  bip_cb.rp_funcs = s->features.funcs;
  bip_cb.rp_features = s->features.features;
  p_cb->p_cback = s->p_cback;
  p_cb->app_id = s->app_id;
  p_cb->state = BIP_SS_LISTEN;
  p_cb->handle = h;
  report(p_cb, BIP_SR_START_EVT, &h, BIP_SUCCESS);
}
