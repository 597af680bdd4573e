// Object push client actions: finding the peer's service, pushing a file
// read through the call-outs, pulling its card into the receive folder.
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_co_api.h"
#include "bta_opc_int.h"
#include "btm_api.h"

namespace {

// Carries out the steps of an object push client as handlers that share one control block, cb. A
// request stores its paths and to-do bits, a service search picks the channel, and the open
// connection starts the push or pull. A transfer then alternates between the OBEX peer and the
// file call-outs: the reply of one leads to the next request to the other, and cb.p_pkt holds the
// current packet in between. bta_opc_trans_cmpl reports a result and drops the transfer's
// resources, and closing cleans up whatever is left.
constexpr UINT16 kUuidObjectPush = 0x1105;
constexpr UINT16 kUuidRfcomm = 0x0003;
constexpr UINT16 kAttrObexL2capPsm = 0x0200;
constexpr UINT16 kPathSize = 295;  // the longest path and its NUL

tBTA_OPC_CB& cb = bta_opc_cb;
bool rcv_created;  // the pull made a file that a failure must remove

void report(tBTA_OPC_EVT evt, tBTA_OPC* p) {
  if (cb.p_cback) cb.p_cback(evt, p);
}

// bytes is the size of this step and not a running total; op is 1 for a push and 2 for a pull.
void progress(UINT16 bytes, UINT8 op) {
  tBTA_OPC d;
  d.prog.obj_size = cb.obj_size;
  d.prog.bytes = bytes;
  d.prog.operation = op;
  report(BTA_OPC_PROGRESS_EVT, &d);
}

// Clearing the pointer makes a second call free nothing. A packet passed on to OBX has to be
// detached from cb first.
void release_pkt() {
  if (cb.p_pkt) GKI_freebuf(cb.p_pkt);
  cb.p_pkt = nullptr;
}

// -1 marks that no file is open, since 0 counts as a descriptor.
void close_file() {
  if (cb.fd >= 0) bta_fs_co_close(cb.fd, cb.app_id);
  cb.fd = -1;
}

// Deletes only a file that this pull has opened. When the pull fails earlier, rcv_created is false
// and a file already at that path stays. It needs cb.p_name and cb.obx_oper, so callers clear
// those afterwards.
void remove_partial(tBTA_OPC_STATUS status) {
  if (cb.obx_oper == BTA_OPC_OP_PULL && status != BTA_OPC_OK && rcv_created && cb.p_name) {
    bta_fs_co_unlink(cb.p_name, cb.app_id);
    APPL_TRACE_WARNING("OPC: Remove ABORTED Get File Operation [%s], status 0x%02x", cb.p_name,
                       status);
  }
  rcv_created = false;
}

void cmpl(UINT8 code) {
  bta_opc_simple_event(BTA_OPC_OBX_CMPL_EVT, code, true);
}

// An L2CAP PSM is odd and has the lowest bit of its upper byte clear: 0x1001 passes, 0x0101
// doesn't.
bool valid_psm(UINT16 psm) {
  return (psm & 0x0001) && !(psm & 0x0100);
}

// Takes the first record with a usable channel and, within a record, prefers a valid L2CAP PSM to
// the RFCOMM channel. With a PSM scn stays 0, which is how bta_opc_start_client tells the two
// apart. The database is left for bta_opc_free_db.
void sdp_cback(UINT16 status) {
  APPL_TRACE_EVENT("bta_opc_sdp_cback status:%d", status);
  UINT8 scn = 0;
  UINT16 psm = 0, version = 0x0100;
  bool found = false;
  if ((status == 0 || status == 0xFFF4) && cb.p_db) {
    for (tSDP_DISC_REC* r = SDP_FindServiceInDb(cb.p_db, kUuidObjectPush, nullptr); r && !found;
         r = SDP_FindServiceInDb(cb.p_db, kUuidObjectPush, r)) {
      version = 0x0100;
      SDP_FindProfileVersionInRec(r, kUuidObjectPush, &version);
      tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(r, kAttrObexL2capPsm);
      // The attribute comes from the peer, so its type and length are checked before u16 is read.
      if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == UINT_DESC_TYPE &&
          SDP_DISC_ATTR_LEN(a->attr_len_type) == 2 && valid_psm(a->attr_value.u16)) {
        psm = a->attr_value.u16;
        if (version == 0x0100) {
          APPL_TRACE_WARNING("Lacking mandatory attribute/version");
          version = 0x0102;
        }
        found = true;
        break;
      }
      tSDP_PROTO_ELEMENT pe;
      if (SDP_FindProtocolListElemInRec(r, kUuidRfcomm, &pe) && pe.num_params) {
        scn = (UINT8)pe.params[0];
        found = true;
      }
    }
  }
  if (!found) {
    BT_HDR* m = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (!m) return;
    memset(m, 0, sizeof *m);
    m->event = BTA_OPC_SDP_FAIL_EVT;
    bta_sys_sendmsg(m);
    return;
  }
  auto* m = (tBTA_OPC_SDP_OK*)GKI_getbuf(sizeof(tBTA_OPC_SDP_OK));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_OPC_SDP_OK_EVT;
  m->scn = scn;
  m->psm = psm;
  m->version = version;
  bta_sys_sendmsg(m);
}

const char* type_for(tBTA_OP_FMT fmt) {
  switch (fmt) {
    case BTA_OP_VCARD21_FMT:
    case BTA_OP_VCARD30_FMT:
      return "text/x-vcard";
    case BTA_OP_VCAL_FMT:
    case BTA_OP_ICAL_FMT:
      return "text/x-vcalendar";
    case BTA_OP_VNOTE_FMT:
      return "text/x-vnote";
    case BTA_OP_VMSG_FMT:
      return "text/x-vmessage";
    default:
      // Makes send_put_req leave out the type header.
      return nullptr;
  }
}

// Returns false when the put could not be started.
bool send_put_req(bool first) {
  release_pkt();
  cb.p_pkt = OBX_HdrInit(cb.obx_handle, BTA_OPC_PKT_SIZE);
  if (!cb.p_pkt) return false;
  if (first) {
    // Only the last part of the path goes to the peer; a path that ends in the separator has none
    // and is refused.
    const char* slash = strrchr(cb.p_name, p_bta_fs_cfg->path_separator);
    const char* name = slash ? slash + 1 : cb.p_name;
    if (!name[0]) {
      APPL_TRACE_WARNING("Invalid file name [%s] feed, PutReq NOT sent.", cb.p_name);
      release_pkt();
      return false;
    }
    OBX_AddUtf8NameHdr(cb.p_pkt, (const UINT8*)name);
    // 0xFFFFFFFF stands for an unknown size, which is neither announced nor used to judge the
    // channel.
    if (cb.obj_size != 0xFFFFFFFF) {
      OBX_AddLengthHdr(cb.p_pkt, cb.obj_size);
      if (cb.switch_mode == 0 && BTA_DmNeedAmp(cb.obj_size)) OBX_ChangeCriteria(cb.obx_handle, 5);
    }
    if (const char* t = type_for(cb.format)) OBX_AddTypeHdr(cb.p_pkt, t);
    BT_HDR* p = cb.p_pkt;
    // Detached before the call, so a later release_pkt can't free a packet that was passed on.
    cb.p_pkt = nullptr;
    cb.req_pending = TRUE;
    return OBX_PutReq(cb.obx_handle, FALSE, p) == OBX_SUCCESS;
  }
  // Later puts carry file data, read straight into the packet's body; bta_opc_ci_read then
  // completes and sends the packet.
  cb.offset = 0;
  cb.p_body = OBX_AddBodyStart(cb.p_pkt, &cb.room);
  cb.cout_active = TRUE;
  bta_fs_co_read(cb.fd, cb.p_body, cb.room, BTA_OPC_CI_READ_EVT, 0, cb.app_id);
  return true;
}

void send_get_req(bool first) {
  release_pkt();
  // 255 serves as the packet size while no peer MTU is stored.
  BT_HDR* p = OBX_HdrInit(cb.obx_handle, cb.peer_mtu ? cb.peer_mtu : 255);
  if (!p) {
    cmpl(BTA_OPC_RSP_INTERNAL);
    return;
  }
  // Only the first request names the object type and takes the pull off the to-do bits; the later
  // ones just ask for more.
  if (first) {
    cb.obx_oper = BTA_OPC_OP_PULL;
    cb.to_do &= (UINT8)~BTA_OPC_TODO_PULL;
    OBX_AddTypeHdr(p, "text/x-vcard");
  }
  cb.req_pending = TRUE;
  OBX_GetReq(cb.obx_handle, TRUE, p);
}

// The first response of a pull names the object: open it in the receive folder.
void proc_get_rsp(UINT8 code) {
  if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
    release_pkt();
    cmpl(code);
    return;
  }
  char name[257] = {};
  if (!OBX_ReadUtf8NameHdr(cb.p_pkt, (UINT8*)name, 256)) name[0] = '\0';
  // Cuts at both separators in turn, so a/b\c becomes b\c and then c.
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  const char* back = strrchr(base, '\\');
  base = back ? back + 1 : base;
  // The name is the peer's: nothing that leads out of the receive folder.
  if (!base[0] || !strcmp(base, ".") || !strcmp(base, "..")) base = BTA_OPC_DEF_RCV_NAME;
  if (!OBX_ReadLengthHdr(cb.p_pkt, &cb.obj_size)) cb.obj_size = 0xFFFFFFFF;
  if (cb.switch_mode == 0 && cb.obj_size != 0xFFFFFFFF && BTA_DmNeedAmp(cb.obj_size))
    OBX_ChangeCriteria(cb.obx_handle, 5);
  // The target path replaces the sent path in the first half of the buffer, while the folder is
  // read from the second. In an exchange the push has been reported by then, so its path is no
  // longer needed.
  int n =
      snprintf(cb.p_name, kPathSize, "%s%c%s", cb.p_rcv_path, p_bta_fs_cfg->path_separator, base);
  // snprintf returns the full length without the NUL, so 295 already means a path that was cut,
  // which must not be opened.
  if (n < 0 || n >= kPathSize) {
    release_pkt();
    cmpl(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // The response stays in cb.p_pkt while the file opens, because cont_get_rsp writes its body
  // afterwards.
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_name, BTA_FS_O_CREAT | BTA_FS_O_TRUNC | BTA_FS_O_RDWR, cb.obj_size,
                 BTA_OPC_CI_OPEN_EVT, cb.app_id);
}

// Writes the body of the kept response, or goes on or finishes without one.
void cont_get_rsp() {
  UINT8* body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  OBX_ReadBodyHdr(cb.p_pkt, &body, &len, &end);
  // Either this end mark or an OK response code makes the response the last one.
  if (end) cb.final = TRUE;
  if (len) {
    cb.bytes = len;
    cb.cout_active = TRUE;
    // body lies in cb.p_pkt, so the packet is released only in bta_opc_ci_write, after the data
    // has been written.
    bta_fs_co_write(cb.fd, body, len, BTA_OPC_CI_WRITE_EVT, 0, cb.app_id);
  } else if (cb.final) {
    release_pkt();
    cmpl(OBX_RSP_OK);
  } else {
    send_get_req(false);
  }
}

// Zeroing keeps strings terminated when at most size - 1 bytes are copied in. p_rcv_path points
// into the old buffer and has to go with it.
void ensure_buffer(UINT16 size) {
  if (cb.p_name) GKI_freebuf(cb.p_name);
  cb.p_name = (char*)GKI_getbuf(size);
  if (cb.p_name) memset(cb.p_name, 0, size);
  cb.p_rcv_path = nullptr;
}

}  // namespace

// CONTINUE counts as success like OK; a code without its own case becomes BTA_OPC_FAIL.
tBTA_OPC_STATUS bta_opc_convert_obx_to_opc_status(UINT8 code) {
  switch (code) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK:
      return BTA_OPC_OK;
    case OBX_RSP_UNAUTHORIZED:
      return BTA_OPC_NO_PERMISSION;
    case OBX_RSP_FORBIDDEN:
      return BTA_OPC_RSP_FORBIDDEN;
    case OBX_RSP_NOT_FOUND:
      return BTA_OPC_NOT_FOUND;
    case OBX_RSP_NOT_ACCEPTABLE:
      return BTA_OPC_RSP_NOT_ACCEPTABLE;
    case OBX_RSP_SERVICE_UNAVAILABLE:
      return BTA_OPC_SRV_UNAVAIL;
    default:
      return BTA_OPC_FAIL;
  }
}

void bta_opc_enable(BT_HDR* p) {
  auto* m = (tBTA_OPC_API_ENABLE*)p;
  cb.p_cback = m->p_cback;
  cb.sec_mask = m->sec_mask;
  cb.app_id = m->app_id;
  cb.srm = m->srm;
  cb.single_op = m->single_op;
  cb.fd = -1;
  // With restore set, the fields are filled in without telling the application.
  if (!m->restore) report(BTA_OPC_ENABLE_EVT, nullptr);
}

namespace {

// A push, pull or exchange: the name buffer holds the path to send in its
// first half and the receive folder in its second.
void init_transfer(BT_HDR* p, UINT8 to_do) {
  auto* m = (tBTA_OPC_API_REQ*)p;
  cb.exch_pushed = FALSE;
  // Failure is assumed until bta_opc_trans_cmpl stores a result, so a close in mid-transfer
  // reports it and removes a partial file.
  cb.status = BTA_OPC_FAIL;
  ensure_buffer(2 * kPathSize);
  bool push = to_do & BTA_OPC_TODO_PUSH, pull = to_do & BTA_OPC_TODO_PULL;
  // A refused request returns before its to-do bits are set and so queues no work for
  // bta_opc_find_service.
  if (!cb.p_name || (push && !m->p_send) || (pull && !m->p_rcv)) {
    cmpl(BTA_OPC_RSP_INTERNAL);
    return;
  }
  cb.to_do |= to_do;
  cb.format = m->format;
  // A path longer than 294 bytes is cut, and the zeroed last byte of the half ends it.
  if (push) strncpy(cb.p_name, m->p_send, kPathSize - 1);
  if (pull) {
    cb.first_get_pkt = TRUE;
    cb.p_rcv_path = cb.p_name + kPathSize;
    strncpy(cb.p_rcv_path, m->p_rcv, kPathSize - 1);
  }
  memcpy(cb.bd_addr, m->bd_addr, BD_ADDR_LEN);
}

}  // namespace

void bta_opc_init_push(BT_HDR* p) {
  init_transfer(p, BTA_OPC_TODO_PUSH);
}

void bta_opc_init_pull(BT_HDR* p) {
  init_transfer(p, BTA_OPC_TODO_PULL);
}

// With both bits set the push runs first, and bta_opc_obx_put_rsp starts the pull.
void bta_opc_init_exch(BT_HDR* p) {
  init_transfer(p, BTA_OPC_TODO_PUSH | BTA_OPC_TODO_PULL);
}

// Replaces the to-do bits instead of adding to them, so the connection opens without starting a
// transfer.
void bta_opc_init_conn(BT_HDR* p) {
  cb.to_do = BTA_OPC_TODO_CONN;
  memcpy(cb.bd_addr, ((tBTA_OPC_API_REQ*)p)->bd_addr, BD_ADDR_LEN);
}

void bta_opc_find_service(BT_HDR*) {
  if (!cb.to_do) return;
  cb.p_db = (tSDP_DISC_DB*)GKI_getbuf(BTA_OPC_DISC_SIZE);
  if (!cb.p_db) {
    cmpl(BTA_OPC_RSP_INTERNAL);
    return;
  }
  // Set before the request goes out, so that a stop during the search waits for its result.
  cb.sdp_pending = TRUE;
  tSDP_UUID_VALUE uuid;
  memset(&uuid, 0, sizeof uuid);
  uuid.len = 2;
  uuid.uu.uuid16 = kUuidObjectPush;
  const UINT16 attrs[] = {0x0001, 0x0004, kAttrObexL2capPsm};
  SDP_InitDiscoveryDb(cb.p_db, BTA_OPC_DISC_SIZE, 1, &uuid, 3, attrs);
  if (!SDP_ServiceSearchAttributeRequest(cb.bd_addr, cb.p_db, sdp_cback))
    bta_opc_simple_event(BTA_OPC_SDP_FAIL_EVT);
}

// Also marks the search as over, after which bta_opc_stop_client disconnects directly.
void bta_opc_free_db(BT_HDR*) {
  if (cb.p_db) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
  cb.sdp_pending = FALSE;
}

// A nonzero scn selects RFCOMM, 0 the L2CAP PSM. The session is allocated first because that call
// can change psm, which the security level needs, and the level has to be in place before the
// connection is made.
void bta_opc_start_client(BT_HDR* p) {
  auto* m = (tBTA_OPC_SDP_OK*)p;
  BT_HDR* pkt = OBX_HdrInit(0, BTA_OPC_MTU);
  if (!pkt) {
    bta_opc_simple_event(BTA_OPC_CLOSE_CMPL_EVT, BTA_OPC_RSP_INTERNAL, true);
    return;
  }
  UINT16 psm = m->psm;
  if (OBX_AllocSession(nullptr, m->scn, &psm, bta_opc_obx_cback, &cb.obx_handle) != OBX_SUCCESS) {
    // No session took the packet, so it is freed here.
    GKI_freebuf(pkt);
    bta_opc_simple_event(BTA_OPC_CLOSE_CMPL_EVT, BTA_OPC_RSP_INTERNAL, true);
    return;
  }
  if (m->scn)
    BTM_SetSecurityLevel(TRUE, "BTA_OPC", BTA_OPC_SERVICE_ID, cb.sec_mask, 3, 3, m->scn);
  else
    // The channel manager checks an outgoing channel by the local (virtual) PSM.
    BTM_SetSecurityLevel(TRUE, "BTA_OPC", BTA_OPC_SERVICE_ID, cb.sec_mask, psm, 0, 0);
  // cb.srm is used only on a direct L2CAP channel; over RFCOMM the argument is FALSE.
  if (OBX_CreateSession(cb.bd_addr, BTA_OPC_MTU, m->scn ? FALSE : (BOOLEAN)cb.srm, 0, cb.obx_handle,
                        pkt) != OBX_SUCCESS)
    bta_opc_simple_event(BTA_OPC_CLOSE_CMPL_EVT, BTA_OPC_RSP_INTERNAL, true);
}

void bta_opc_stop_client(BT_HDR*) {
  if (cb.sdp_pending) return;  // the search result closes
  OBX_DisconnectReq(cb.obx_handle, nullptr);
}

// Only leaves a mark; bta_opc_initialize posts the completion once the cleanup is done.
void bta_opc_set_disable(BT_HDR*) {
  cb.disable_pending = TRUE;
}

// Clears the message's pointer so that no later step frees the same packet again.
void bta_opc_free_pkt(BT_HDR* p) {
  auto* m = (tBTA_OPC_OBX_EVT*)p;
  if (m->p_pkt) GKI_freebuf(m->p_pkt);
  m->p_pkt = nullptr;
}

void bta_opc_obx_conn_rsp(BT_HDR* p) {
  auto* m = (tBTA_OPC_OBX_EVT*)p;
  bta_opc_free_pkt(p);
  cb.peer_mtu = m->params.conn.mtu;
  bta_sys_conn_open(BTA_ID_OPC, cb.app_id, cb.bd_addr);
  report(BTA_OPC_OPEN_EVT, nullptr);
  tBTA_OPC d;
  if (OBX_GetControllerId(cb.obx_handle) != 0) {
    bta_sys_amp(BTA_ID_OPC, cb.app_id, cb.bd_addr);
    cb.link_state = 2;
    d.link_type = 6;
  } else {
    d.link_type = 5;
  }
  report(BTA_OPC_LINK_TYPE_EVT, &d);
  static const UINT32 criteria[] = {0x80000005, 5, 0};
  // Modes 0 to 2 index the table; a higher mode leaves the criteria as they are.
  if (cb.switch_mode < 3) OBX_ChangeCriteria(cb.obx_handle, criteria[cb.switch_mode]);
  // A plain connection has nothing to transfer. In an exchange the push goes first and the pull
  // bit stays set for bta_opc_obx_put_rsp.
  if (cb.to_do & BTA_OPC_TODO_CONN)
    cb.to_do = 0;
  else if (cb.to_do & BTA_OPC_TODO_PUSH)
    bta_opc_start_push(p);
  else
    send_get_req(true);
}

void bta_opc_start_push(BT_HDR*) {
  cb.to_do &= (UINT8)~BTA_OPC_TODO_PUSH;
  cb.obx_oper = BTA_OPC_OP_PUSH;
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_name, BTA_FS_O_RDONLY, 0, BTA_OPC_CI_OPEN_EVT, cb.app_id);
}

void bta_opc_send_get_first(BT_HDR*) {
  send_get_req(true);
}

void bta_opc_ci_open(BT_HDR* p) {
  auto* m = (tBTA_FS_CI_OPEN_EVT*)p;
  cb.cout_active = FALSE;
  if (m->status != BTA_FS_CO_OK) {
    // A failed open asks for the whole connection to close, not just for the transfer to end.
    bta_opc_simple_event(BTA_OPC_API_CLOSE_EVT);
    return;
  }
  cb.fd = m->fd;
  if (cb.obx_oper == BTA_OPC_OP_PUSH) {
    cb.obj_size = m->file_size;
    if (!send_put_req(true)) bta_opc_simple_event(BTA_OPC_API_CLOSE_EVT);
  } else if (cb.obx_oper == BTA_OPC_OP_PULL) {
    // From here on the file exists, so a failed pull has to delete it.
    rcv_created = true;
    cb.offset = 0;
    cont_get_rsp();
  }
}

void bta_opc_ci_read(BT_HDR* p) {
  auto* m = (tBTA_FS_CI_READ_EVT*)p;
  cb.cout_active = FALSE;
  // A reply that arrives after the push has ended is dropped.
  if (cb.obx_oper != BTA_OPC_OP_PUSH) return;
  if (m->status != BTA_FS_CO_OK && m->status != BTA_FS_CO_EOF) {
    bta_opc_simple_event(BTA_OPC_API_CLOSE_EVT);
    return;
  }
  // The read that reaches the end of the file may still bring data; it is added, and the put is
  // marked as final.
  bool end = m->status == BTA_FS_CO_EOF;
  OBX_AddBodyEnd(cb.p_pkt, cb.p_body, m->num_read, end);
  cb.room = (UINT16)(cb.room - m->num_read);
  cb.offset = (UINT16)(cb.offset + m->num_read);
  BT_HDR* pkt = cb.p_pkt;
  cb.p_pkt = nullptr;
  cb.req_pending = TRUE;
  OBX_PutReq(cb.obx_handle, end, pkt);
  progress(m->num_read, 1);
}

void bta_opc_ci_write(BT_HDR* p) {
  auto* m = (tBTA_FS_CI_WRITE_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.obx_oper != BTA_OPC_OP_PULL) return;
  // The body has been written, so the response that held it can go.
  release_pkt();
  if (m->status != BTA_FS_CO_OK) {
    cmpl(BTA_OPC_RSP_INTERNAL);
    return;
  }
  progress(cb.bytes, 2);
  if (cb.final)
    cmpl(OBX_RSP_OK);
  else
    send_get_req(false);
}

// CONTINUE asks for the next part of the file; another code ends the push. The response packet
// isn't needed for that, so it is freed at once.
void bta_opc_obx_put_rsp(BT_HDR* p) {
  auto* m = (tBTA_OPC_OBX_EVT*)p;
  bta_opc_free_pkt(p);
  cb.req_pending = FALSE;
  if (cb.obx_oper != BTA_OPC_OP_PUSH) return;
  if (m->rsp_code == OBX_RSP_CONTINUE) {
    if (!send_put_req(false)) cmpl(BTA_OPC_RSP_INTERNAL);
  } else if (cb.to_do & BTA_OPC_TODO_PULL) {
    // The push half of an exchange reports its own result; the pull goes on.
    close_file();
    // The pull starts even if the peer refused the push, so the push result is reported now, while
    // cb.p_name still holds the sent path.
    cb.push_status = bta_opc_convert_obx_to_opc_status(m->rsp_code);
    if (m->rsp_code != OBX_RSP_OK) cb.push_status = cb.push_status ? cb.push_status : 1;
    cb.exch_pushed = TRUE;
    tBTA_OPC d;
    d.object.p_name = cb.p_name;
    d.object.status = cb.push_status;
    report(BTA_OPC_OBJECT_PUSHED_EVT, &d);
    send_get_req(true);
  } else {
    cmpl(m->rsp_code);
  }
}

void bta_opc_obx_get_rsp(BT_HDR* p) {
  auto* m = (tBTA_OPC_OBX_EVT*)p;
  cb.final = m->rsp_code == OBX_RSP_OK;
  cb.rsp_code = m->rsp_code;
  cb.req_pending = FALSE;
  release_pkt();
  // The packet moves from the message to cb, and clearing the message's pointer leaves it with one
  // owner.
  cb.p_pkt = m->p_pkt;
  m->p_pkt = nullptr;
  if (cb.obx_oper != BTA_OPC_OP_PULL) {
    release_pkt();
    return;
  }
  if (cb.first_get_pkt) {
    cb.first_get_pkt = FALSE;
    if (!cb.p_pkt) {
      // Without a packet there are no headers to take a name from, so a success code becomes a bad
      // request, while an error code is passed on as it is.
      cmpl(m->rsp_code == OBX_RSP_CONTINUE || m->rsp_code == OBX_RSP_OK ? OBX_RSP_BAD_REQUEST
                                                                        : m->rsp_code);
      return;
    }
    proc_get_rsp(m->rsp_code);
  } else if (m->rsp_code != OBX_RSP_CONTINUE && m->rsp_code != OBX_RSP_OK) {
    release_pkt();
    cmpl(m->rsp_code);
  } else if (!cb.p_pkt) {
    // An empty response is no error: the pull finishes if this was the last one and asks again
    // otherwise.
    if (cb.final)
      cmpl(OBX_RSP_OK);
    else
      send_get_req(false);
  } else {
    cont_get_rsp();
  }
}

// rsp_code counts only when layer_specific is set; otherwise the result is BTA_OPC_FAIL. The order
// matters: the report uses cb.p_name, the file is closed before it is removed, and remove_partial
// reads the name and operation before they are cleared.
void bta_opc_trans_cmpl(BT_HDR* p) {
  auto* m = (tBTA_OPC_OBX_EVT*)p;
  tBTA_OPC_STATUS status =
      m->hdr.layer_specific ? bta_opc_convert_obx_to_opc_status(m->rsp_code) : BTA_OPC_FAIL;
  cb.status = status;
  tBTA_OPC d;
  d.object.p_name = cb.p_name;
  d.object.status = status;
  report(cb.obx_oper == BTA_OPC_OP_PUSH ? BTA_OPC_OBJECT_PUSHED_EVT : BTA_OPC_OBJECT_EVT, &d);
  close_file();
  remove_partial(status);
  if (cb.p_name) GKI_freebuf(cb.p_name);
  cb.p_name = cb.p_rcv_path = nullptr;
  cb.obx_oper = BTA_OPC_OP_NONE;
  release_pkt();
  if (cb.switch_mode == 0 && cb.obx_handle) OBX_ChangeCriteria(cb.obx_handle, 0x80000005);
}

// With single_op set, the connection is closed instead of being kept for another transfer.
void bta_opc_chk_close(BT_HDR*) {
  if (cb.single_op) bta_opc_simple_event(BTA_OPC_API_CLOSE_EVT);
}

// While a file call-out is outstanding nothing is posted, as its reply is still to come and may
// bring an open file.
void bta_opc_close(BT_HDR*) {
  if (!cb.cout_active) bta_opc_simple_event(BTA_OPC_CLOSE_CMPL_EVT);
}

// Pointers are cleared as they are freed, so running this after bta_opc_trans_cmpl frees nothing
// twice. remove_partial has to come before cb.p_name and cb.obx_oper are reset.
void bta_opc_initialize(BT_HDR*) {
  release_pkt();
  close_file();
  remove_partial(cb.status);
  if (cb.p_name) GKI_freebuf(cb.p_name);
  cb.p_name = cb.p_rcv_path = nullptr;
  if (cb.p_db) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
  cb.obx_oper = BTA_OPC_OP_NONE;
  cb.req_pending = cb.sdp_pending = cb.first_get_pkt = FALSE;
  cb.to_do = 0;
  if (cb.disable_pending) {
    cb.disable_pending = FALSE;
    bta_opc_simple_event(BTA_OPC_DISABLE_CMPL_EVT);
  }
}

void bta_opc_close_complete(BT_HDR* p) {
  cb.cout_active = FALSE;
  // An open that succeeds during the close still delivers a descriptor. It is stored so that
  // bta_opc_initialize closes it, and a pulled file is marked for removal.
  if (p->event == BTA_OPC_CI_OPEN_EVT) {
    auto* m = (tBTA_FS_CI_OPEN_EVT*)p;
    if (m->status == BTA_FS_CO_OK && m->fd >= 0) {
      cb.fd = m->fd;
      if (cb.obx_oper == BTA_OPC_OP_PULL) rcv_created = true;
    }
  }
  tBTA_OPC_STATUS status = cb.status;
  bta_opc_initialize(p);
  bta_sys_conn_close(BTA_ID_OPC, cb.app_id, cb.bd_addr);
  tBTA_OPC d;
  d.status = status;
  // Sent last, when the transfer's resources are already gone.
  report(BTA_OPC_CLOSE_EVT, &d);
}
