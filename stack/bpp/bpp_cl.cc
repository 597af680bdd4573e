// Client channel machine of the printing roles: the sender's job and status
// clients (documents with Put, SOAP requests with Get).
#include <stdio.h>
#include <string.h>

#include "bpp_int.h"
#include "btm_api.h"
#include "goep_api.h"
#include "obx_api.h"
#include "sdp_api.h"

namespace {

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE obx_handle;
  tOBX_API_EVENT obx_event;
  UINT8 rsp_code;
  tOBX_EVENT_PARAMS param;
  BT_HDR* p_pkt;
} tBPP_CL_OBX_MSG;

// The printer's referenced-objects clients use the printer's files.
const tBPP_FS_CBACKS* bpp_cl_fs(const tBPP_CL_CB* p_cb) {
  return p_cb->chnl == BPP_CHNL_REF_OBJ ? &bpp_cb.fs : &bpp_snd_cb.fs;
}

void bpp_cl_event(tBPP_CL_CB* p_cb, tBPP_EVT evt, void* p_data) {
  if (p_cb->p_cback) p_cb->p_cback(p_cb->handle, p_cb->chnl, evt, p_data);
}

void bpp_cl_status(tBPP_CL_CB* p_cb, tBPP_EVT evt, UINT8 status) {
  bpp_cl_event(p_cb, evt, &status);
}

UINT8 bpp_cl_app_id(const tBPP_CL_CB* p_cb) {
  return p_cb->p_app_id ? *p_cb->p_app_id : 0;
}

void bpp_cl_free_req(tBPP_CL_CB* p_cb) {
  bpp_ssb_free(&p_cb->ssb);
  if (p_cb->p_req) {
    bpp_free_attr_list(&p_cb->p_req->list);
    GKI_freebuf(p_cb->p_req);
    p_cb->p_req = NULL;
  }
}

// A search still running when its block ends is cancelled before its
// database goes, and its result is no longer waited for.
void bpp_cl_drop_search(tBPP_CL_CB* p_cb) {
  SDP_CancelServiceSearch(reinterpret_cast<tSDP_DISC_DB*>(p_cb->p_db));
  if (p_cb->chnl == BPP_CHNL_REF_OBJ) {
    for (UINT8& slot : bpp_cb.sdp_slot)
      if (slot == p_cb->handle) slot = 0;
    if (!bpp_cb.sdp_slot[0] && !bpp_cb.sdp_slot[1] && !bpp_cb.sdp_slot[2]) bpp_cb.sdp_uuid = 0;
  } else {
    bpp_snd_cb.sdp_uuid = 0;
  }
  GKI_freebuf(p_cb->p_db);
  p_cb->p_db = NULL;
}

void bpp_cl_end_op(tBPP_CL_CB* p_cb) {
  bpp_close_fd(&p_cb->fd, bpp_cl_fs(p_cb), bpp_cl_app_id(p_cb));
  bpp_cl_free_req(p_cb);
  void* p = p_cb->pkt.p_pkt;
  GOEP_FreeBuf(&p);
  p_cb->pkt.p_pkt = NULL;
  if (p_cb->p_db) bpp_cl_drop_search(p_cb);
  p_cb->attr_cont = 0;
  if (p_cb->p_name) {
    GKI_freebuf(p_cb->p_name);
    p_cb->p_name = NULL;
  }
  p_cb->op = 0;
  p_cb->bytes_sent = 0;
  p_cb->flags &= 0x80;
}

void bpp_cl_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                      tOBX_EVENT_PARAMS param, BT_HDR* p_pkt) {
  UINT8 inst = bpp_find_cl_by_obx(handle);
  UINT8 chnl = inst != BPP_HANDLE_NONE ? BPP_CHNL_REF_OBJ : bpp_find_snd_chnl_by_obx(handle);
  if (chnl != BPP_CHNL_JOB && chnl != BPP_CHNL_STATUS && inst == BPP_HANDLE_NONE) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  tBPP_CL_OBX_MSG* m = static_cast<tBPP_CL_OBX_MSG*>(GKI_getbuf(sizeof(tBPP_CL_OBX_MSG)));
  if (!m) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  UINT16 e = BPP_CL_OBX_EVT;
  if (event == OBX_CONNECT_RSP_EVT) e = BPP_CL_OBX_CONN_RSP_EVT;
  if (event == OBX_PASSWORD_EVT) e = BPP_CL_OBX_PASSWORD_EVT;
  if (event == OBX_CLOSE_IND_EVT) e = BPP_CL_OBX_CLOSE_EVT;
  m->hdr.event = e;
  m->hdr.offset = chnl;
  m->hdr.layer_specific = inst;
  m->obx_handle = handle;
  m->obx_event = event;
  m->rsp_code = rsp_code;
  m->param = param;
  m->p_pkt = p_pkt;
  GOEP_SendMsg(m);
}

void bpp_cl_init(tBPP_CL_CB* p_cb, UINT8 chnl) {
  if (p_cb->state != BPP_CL_ST_FREE) bpp_cl_end_op(p_cb);
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->fd = -1;
  p_cb->chnl = chnl;
  p_cb->handle = BPP_HANDLE_NONE;
  p_cb->state = BPP_CL_ST_IDLE;
  p_cb->p_owner = &bpp_snd_cb;
  p_cb->p_cback = bpp_snd_cb.p_cback;
  p_cb->p_app_id = &bpp_snd_cb.app_id;
}

void bpp_cl_run(tBPP_CL_CB* p_cb, UINT16 event, BT_HDR* p_msg = NULL) {
  bpp_cl_sm_execute(p_cb, event, p_msg);
}

// ---- Service discovery ----

const UINT16 bpp_srv_uuid[4] = {0x1118, 0x1123, 0x1120, 0x1119};
const UINT8 bpp_sec_id[4] = {BPP_SEC_ID_JOB, BPP_SEC_ID_STATUS, BPP_SEC_ID_REF_CL, BPP_SEC_ID_JOB};

void bpp_pr_proc_sdp(UINT8 idx, UINT16 status);
void bpp_sdp_cback1(UINT16 status) {
  bpp_pr_proc_sdp(1, status);
}
void bpp_sdp_cback2(UINT16 status) {
  bpp_pr_proc_sdp(2, status);
}
void bpp_sdp_cback3(UINT16 status) {
  bpp_pr_proc_sdp(3, status);
}
void bpp_sdp_cback4(UINT16 status) {
  bpp_pr_proc_sdp(4, status);
}
tSDP_DISC_DONE_CBACK* const bpp_sdp_cbacks[4] = {bpp_sdp_cback1, bpp_sdp_cback2, bpp_sdp_cback3,
                                                 bpp_sdp_cback4};

void bpp_cl_sdp_fail(tBPP_CL_CB* p_cb) {
  void* p = p_cb->p_db;
  GOEP_FreeBuf(&p);
  p_cb->p_db = NULL;
  bpp_cl_status(p_cb, p_cb->chnl == BPP_CHNL_REF_OBJ ? BPP_SND_SDP_FAIL_EVT : BPP_SND_START_EVT, 6);
  bpp_cl_run(p_cb, BPP_CL_CLOSE_CMPL_EVT);
}

void bpp_cl_init_sdp(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  UINT8 kind = reinterpret_cast<tBPP_SND_START_MSG*>(p_msg)->start.service;
  p_cb->fd = -1;
  if (kind > BPP_SRV_REF_PRINT) return;
  p_cb->p_db = static_cast<UINT8*>(GKI_getbuf(BPP_SDP_DB_SIZE));
  if (!p_cb->p_db) {
    bpp_cl_sdp_fail(p_cb);
    return;
  }
  memset(p_cb->p_db, 0, BPP_SDP_DB_SIZE);
  tSDP_UUID_VALUE uuid = {};
  uuid.len = 2;
  uuid.uu.uuid16 = bpp_srv_uuid[kind];
  p_cb->srv_kind = kind;
  static const UINT16 attrs[] = {0x0001, 0x0004, 0x000D, 0x0100, 0x0003};
  tSDP_DISC_DB* db = reinterpret_cast<tSDP_DISC_DB*>(p_cb->p_db);
  if (!SDP_InitDiscoveryDb(db, BPP_SDP_DB_SIZE, 1, &uuid, 5, attrs)) {
    bpp_cl_sdp_fail(p_cb);
    return;
  }
  tSDP_DISC_DONE_CBACK* cb = bpp_sdp_cbacks[3];
  const UINT8* peer = p_cb->peer_addr;
  if (p_cb->chnl == BPP_CHNL_REF_OBJ) {
    UINT8 slot = 0;
    while (slot < BPP_MAX_INST && bpp_cb.sdp_slot[slot]) slot++;
    if (slot == BPP_MAX_INST) {
      bpp_cl_sdp_fail(p_cb);
      return;
    }
    bpp_cb.sdp_slot[slot] = p_cb->handle;
    bpp_cb.sdp_uuid = uuid.uu.uuid16;
    cb = bpp_sdp_cbacks[slot];
    peer = bpp_cb.inst[p_cb->handle - 1].job.peer_addr;
    memcpy(p_cb->peer_addr, peer, BD_ADDR_LEN);
    if (!SDP_ServiceSearchAttributeRequest(peer, db, cb)) {
      bpp_cb.sdp_slot[slot] = 0;
      bpp_cb.sdp_uuid = 0;
      bpp_cl_sdp_fail(p_cb);
    }
    return;
  }
  bpp_snd_cb.sdp_uuid = uuid.uu.uuid16;
  if (!SDP_ServiceSearchAttributeRequest(peer, db, cb)) {
    bpp_snd_cb.sdp_uuid = 0;
    bpp_cl_sdp_fail(p_cb);
  }
}

// The RFCOMM channel of the first record that gives one where the service
// keeps it.
UINT8 bpp_sdp_scn(tSDP_DISC_DB* db, UINT16 uuid) {
  for (tSDP_DISC_REC* r = SDP_FindServiceInDb(db, uuid, NULL); r;
       r = SDP_FindServiceInDb(db, uuid, r)) {
    tSDP_PROTO_ELEMENT pe = {};
    BOOLEAN found = uuid == 0x1123 ? SDP_FindAddProtoListsElemInRec(r, UUID_PROTOCOL_RFCOMM, &pe)
                                   : SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &pe);
    if (found && pe.num_params) return static_cast<UINT8>(pe.params[0]);
  }
  return 0;
}

void bpp_pr_proc_sdp(UINT8 idx, UINT16 status) {
  tBPP_SDP_DONE_MSG* m = static_cast<tBPP_SDP_DONE_MSG*>(GKI_getbuf(sizeof(tBPP_SDP_DONE_MSG)));
  if (!m) {
    BPP_TRACE_WARNING("no GKI buffer for event");
    return;
  }
  tBPP_CL_CB* p_cb = NULL;
  if (idx >= 1 && idx <= BPP_MAX_INST && bpp_cb.sdp_uuid == 0x1120 && bpp_cb.sdp_slot[idx - 1]) {
    // The slot names its owner: searches of several instances may run at
    // once, so the pending search ends only with the last of them.
    UINT8 h = bpp_cb.sdp_slot[idx - 1];
    bpp_cb.sdp_slot[idx - 1] = 0;
    if (!bpp_cb.sdp_slot[0] && !bpp_cb.sdp_slot[1] && !bpp_cb.sdp_slot[2]) bpp_cb.sdp_uuid = 0;
    if (h >= 1 && h <= BPP_MAX_INST) p_cb = &bpp_cb.inst[h - 1].ref_obj;
  } else if (idx == 4 && (bpp_snd_cb.sdp_uuid == 0x1118 || bpp_snd_cb.sdp_uuid == 0x1122)) {
    p_cb = &bpp_snd_cb.job;
    bpp_snd_cb.sdp_uuid = 0;
  } else if (idx == 4 && bpp_snd_cb.sdp_uuid == 0x1123) {
    p_cb = &bpp_snd_cb.status;
    bpp_snd_cb.sdp_uuid = 0;
  } else {
    BPP_TRACE_DEBUG("SDP cback in unknown channel");
  }
  if (!p_cb || !p_cb->p_db) {
    BPP_TRACE_WARNING("bad handle or DB: handle = %d", idx);
    GKI_freebuf(m);
    return;
  }
  memset(m, 0, sizeof(*m));
  m->hdr.event = BPP_CL_SDP_DONE_EVT;
  m->hdr.offset = p_cb->chnl;
  m->hdr.layer_specific = p_cb->handle;
  m->status = status;
  tSDP_DISC_DB* db = reinterpret_cast<tSDP_DISC_DB*>(p_cb->p_db);
  if (status == SDP_SUCCESS || status == 0xFFF4)
    m->scn = bpp_sdp_scn(db, bpp_srv_uuid[p_cb->srv_kind & 3]);
  GKI_freebuf(p_cb->p_db);
  p_cb->p_db = NULL;
  GOEP_SendMsg(m);
}

// ---- Connection ----

void bpp_cl_start_client(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  UINT8 scn = reinterpret_cast<tBPP_SDP_DONE_MSG*>(p_msg)->scn;
  p_cb->obx_handle = 0;
  UINT8 status = 6;
  if (scn) {
    status = 1;
    BT_HDR* p = OBX_HdrInit(0, 255);
    if (p) {
      GOEP_SetSecurityLevel(TRUE, "BPP", bpp_sec_id[p_cb->srv_kind & 3], p_cb->sec_mask, scn);
      OBX_AddTargetHdr(p, bpp_chnl_target(p_cb->chnl)->target, 16);
      if (OBX_ConnectReq(p_cb->peer_addr, scn, BPP_MTU, bpp_cl_obx_cback, &p_cb->obx_handle, p) ==
          OBX_SUCCESS)
        status = 0;
      else
        p_cb->obx_handle = 0;
    }
  }
  if (p_cb->chnl == BPP_CHNL_JOB) bpp_cl_status(p_cb, BPP_SND_START_EVT, status);
  if (status == 6 && p_cb->chnl == BPP_CHNL_REF_OBJ) bpp_cl_status(p_cb, BPP_SND_SDP_FAIL_EVT, 6);
  if (status != 0) bpp_cl_run(p_cb, BPP_CL_API_STOP_EVT);
}

void bpp_cl_obx_password(tBPP_CL_CB* p_cb, tBPP_CL_OBX_MSG* m) {
  struct {
    UINT8* p_realm;
    UINT8 realm_len;
    UINT8 realm_charset;
    BOOLEAN uid_required;
  } d = {};
  UINT8 opt = 0;
  if (m->p_pkt) OBX_ReadChallenge(m->p_pkt, &d.realm_charset, &d.p_realm, &d.realm_len, &opt);
  d.uid_required = (opt & OBX_AO_USR_ID) ? TRUE : FALSE;
  bpp_cl_event(p_cb, BPP_SND_AUTH_EVT, &d);
}

void bpp_cl_send_authrsp(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  tBPP_AUTH_MSG* a = reinterpret_cast<tBPP_AUTH_MSG*>(p_msg);
  if (OBX_AuthResponse(p_cb->obx_handle, reinterpret_cast<const UINT8*>(a->p_pswd), a->pswd_len,
                       reinterpret_cast<const UINT8*>(a->p_uid), a->uid_len,
                       FALSE) != OBX_SUCCESS) {
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, 1);
    bpp_cl_run(p_cb, BPP_CL_API_STOP_EVT);
  }
}

// Reads the next chunk of the document into a new Put packet.
void bpp_cl_read_next(tBPP_CL_CB* p_cb) {
  BT_HDR* p = OBX_HdrInit(p_cb->obx_handle, BPP_MTU);
  if (!p) {
    bpp_cl_end_op(p_cb);
    bpp_cl_status(p_cb, BPP_SND_DOC_CMPL_EVT, 1);
    return;
  }
  if (!p_cb->pkt.p_pkt && p_cb->p_req == NULL && p_cb->put_rsp == 0) {
    // First packet: the document's headers.
    tBPP_PUT_MSG* m = reinterpret_cast<tBPP_PUT_MSG*>(p_cb->p_name);
    if (m->p_mime[0]) OBX_AddTypeHdr(p, m->p_mime);
    const char* base = strrchr(m->p_name, '/');
    OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>(base ? base + 1 : m->p_name));
    OBX_AddLengthHdr(p, p_cb->file_size);
    if (m->job_id) {
      UINT8 v[4] = {static_cast<UINT8>(m->job_id >> 24), static_cast<UINT8>(m->job_id >> 16),
                    static_cast<UINT8>(m->job_id >> 8), static_cast<UINT8>(m->job_id)};
      tOBX_TRIPLET t = {3, 4, v};
      OBX_AddAppParamHdr(p, &t, 1);
    }
  }
  UINT16 room = 0;
  UINT8* b = OBX_AddBodyStart(p, &room);
  p_cb->pkt.p_pkt = p;
  p_cb->pkt.p_body = reinterpret_cast<char*>(b);
  p_cb->pkt.body_room = room;
  p_cb->flags |= 0x40;
  bpp_snd_cb.fs.p_read(p_cb->fd, b, room,
                       bpp_ci_event(BPP_CL_CI_READ_EVT, p_cb->handle, p_cb->chnl),
                       bpp_cl_app_id(p_cb));
}

// The printer may fetch the objects the document refers to.
void bpp_cl_start_ref_srv(void) {
  tBPP_SR_CB* sr = &bpp_snd_cb.ref_obj;
  UINT8 scn = BTM_AllocateSCN();
  memset(sr, 0, sizeof(*sr));
  sr->fd = -1;
  sr->handle = 1;
  sr->chnl = BPP_CHNL_REF_OBJ;
  sr->p_owner = &bpp_snd_cb;
  sr->p_cback = bpp_snd_cb.p_cback;
  sr->p_app_id = &bpp_snd_cb.app_id;
  bpp_snd_cb.ref_obj_scn = scn;
  if (!scn && bpp_snd_cb.p_cback) {
    UINT8 status = 1;
    bpp_snd_cb.p_cback(1, BPP_CHNL_REF_OBJ, BPP_SND_START_EVT, &status);
  }
  tBPP_REF_START_MSG* m = static_cast<tBPP_REF_START_MSG*>(GKI_getbuf(sizeof(tBPP_REF_START_MSG)));
  if (!m) return;
  memset(m, 0, sizeof(*m));
  m->hdr.event = BPP_SR_API_START_EVT;
  m->hdr.offset = BPP_CHNL_REF_OBJ;
  m->hdr.layer_specific = BPP_HANDLE_NONE;
  m->scn = scn;
  m->app_id = bpp_snd_cb.app_id;
  GOEP_SendMsg(m);
}

void bpp_cl_stop_ref_srv(void) {
  if (!bpp_snd_cb.ref_obj_running && bpp_snd_cb.ref_obj.state == BPP_SR_ST_FREE) return;
  bpp_snd_cb.ref_obj.flags |= 0x80;
  bpp_sr_sm_execute(&bpp_snd_cb.ref_obj, BPP_SR_API_STOP_EVT, NULL);
}

void bpp_cl_api_put(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  if (reinterpret_cast<tBPP_PUT_MSG*>(p_msg)->ref_obj && !bpp_snd_cb.ref_obj_running &&
      bpp_snd_cb.ref_obj.state == BPP_SR_ST_FREE)
    bpp_cl_start_ref_srv();
  tBPP_PUT_MSG* m = reinterpret_cast<tBPP_PUT_MSG*>(p_msg);
  // 2: another request runs; 4: no buffer; 5: no file.
  UINT8 status = p_cb->op || p_cb->attr_cont ? 2 : !m->p_name[0] || !bpp_snd_cb.fs.p_open ? 5 : 0;
  UINT16 n = GKI_get_buf_size(p_msg);
  tBPP_PUT_MSG* keep = NULL;
  if (!status) {
    // Keep a copy of the request: its texts are used for the first packet.
    keep = static_cast<tBPP_PUT_MSG*>(GKI_getbuf(n));
    if (!keep) status = 4;
  }
  if (status) {
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, status);
    return;
  }
  memcpy(keep, m, n);
  keep->p_name = reinterpret_cast<char*>(keep) + (m->p_name - reinterpret_cast<char*>(m));
  keep->p_mime = reinterpret_cast<char*>(keep) + (m->p_mime - reinterpret_cast<char*>(m));
  p_cb->p_name = reinterpret_cast<char*>(keep);
  p_cb->op = 0x80;
  p_cb->put_rsp = 0;
  p_cb->flags |= 0x40;
  bpp_snd_cb.fs.p_open(keep->p_name, BPP_OPEN_READ, 0,
                       bpp_ci_event(BPP_CL_CI_OPEN_EVT, p_cb->handle, p_cb->chnl),
                       bpp_cl_app_id(p_cb));
}

void bpp_cl_ci_open(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  tGOEP_OPEN_RSP* r = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  if (!p_cb->op) return;
  if (r->status == BPP_FS_OK) p_cb->fd = static_cast<INT32>(r->fd);
  if (p_cb->flags & 0x10) {
    p_cb->flags &= ~0x10;
    bpp_cl_event(p_cb, BPP_SND_ABORT_EVT, p_cb->p_name);
    bpp_cl_end_op(p_cb);
    return;
  }
  if (r->status != BPP_FS_OK) {
    p_cb->fd = -1;
    bpp_cl_end_op(p_cb);
    if (p_cb->chnl == BPP_CHNL_REF_OBJ) {
      bpp_cl_status(p_cb, BPP_SND_OBJ_DONE_EVT, 8);
    } else {
      bpp_cl_status(p_cb, BPP_SND_DOC_CMPL_EVT, 1);
      bpp_cl_stop_ref_srv();
    }
    return;
  }
  if (p_cb->op != 0x80) {
    // A referenced object: the prepared Get goes out now.
    BT_HDR* p = p_cb->pkt.p_pkt;
    p_cb->pkt.p_pkt = NULL;
    p_cb->flags |= 0x01;
    OBX_GetReq(p_cb->obx_handle, TRUE, p);
    return;
  }
  p_cb->fd = static_cast<INT32>(r->fd);
  p_cb->file_size = r->file_size;
  p_cb->pkt.p_pkt = NULL;
  bpp_cl_read_next(p_cb);
}

void bpp_cl_ci_read(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  tGOEP_READ_RSP* r = reinterpret_cast<tGOEP_READ_RSP*>(p_msg);
  BT_HDR* p = p_cb->pkt.p_pkt;
  p_cb->pkt.p_pkt = NULL;
  if (!p) return;
  if (p_cb->flags & 0x10) {
    // An abort waited for this read.
    GKI_freebuf(p);
    p_cb->flags &= ~0x10;
    OBX_AbortReq(p_cb->obx_handle, NULL);
    return;
  }
  BOOLEAN eof = r->status == BPP_FS_EOF;
  if (r->status != BPP_FS_OK && !eof) {
    // A failed read ends the document as failed, never as sent.
    GKI_freebuf(p);
    if (p_cb->put_rsp == OBX_RSP_CONTINUE) OBX_AbortReq(p_cb->obx_handle, NULL);
    bpp_cl_end_op(p_cb);
    bpp_cl_status(p_cb, BPP_SND_DOC_CMPL_EVT, 4);
    bpp_cl_stop_ref_srv();
    return;
  }
  UINT32 sent = p_cb->bytes_sent + r->bytes_read;
  p_cb->bytes_sent = sent;
  BOOLEAN final = eof || (p_cb->file_size && sent >= p_cb->file_size);
  OBX_AddBodyEnd(p, reinterpret_cast<UINT8*>(p_cb->pkt.p_body), r->bytes_read, final);
  p_cb->put_rsp = 0x10;
  p_cb->pkt.final = final;
  p_cb->flags |= 0x01;
  OBX_PutReq(p_cb->obx_handle, final, p);
  struct {
    UINT32 bytes;
    UINT32 size;
  } prog = {sent, p_cb->file_size};
  bpp_cl_event(p_cb, BPP_SND_PROGRESS_EVT, &prog);
}

void bpp_cl_put_rsp(tBPP_CL_CB* p_cb, UINT8 code) {
  p_cb->flags &= ~0x01;
  if (p_cb->flags & 0x10) {
    p_cb->flags &= ~0x10;
    OBX_AbortReq(p_cb->obx_handle, NULL);
    return;
  }
  if (code == OBX_RSP_CONTINUE && !p_cb->pkt.final) {
    bpp_cl_read_next(p_cb);
    return;
  }
  bpp_cl_end_op(p_cb);
  UINT8 status = code == OBX_RSP_OK || code == OBX_RSP_CONTINUE ? 0
                 : code == OBX_RSP_BAD_REQUEST                  ? 2
                 : code == OBX_RSP_UNSUPPORTED_MEDIA_TYPE       ? 8
                                                                : 1;
  // With referenced objects the document ends when the printer has them.
  if (status != 0 || !bpp_snd_cb.ref_obj_running) bpp_cl_status(p_cb, BPP_SND_DOC_CMPL_EVT, status);
}

tBPP_SOAP_MSG bpp_cl_soap_req(const tBPP_API_SOAP_MSG* m) {
  tBPP_SOAP_MSG r = {};
  r.op = m->op;
  r.attr_mask = m->attr_mask;
  r.job_id = m->job_id;
  r.media_size = m->p_text;
  r.media_type = m->media_type;
  r.p_list = const_cast<tBPP_ATTR_LIST*>(&m->list);
  return r;
}

// Sends the next Get packet of the request.
void bpp_cl_send_soap(tBPP_CL_CB* p_cb) {
  BT_HDR* p = OBX_HdrInit(p_cb->obx_handle, BPP_MTU);
  if (!p) {
    UINT8 op = p_cb->p_req->op;
    bpp_cl_end_op(p_cb);
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, op);
    return;
  }
  if (!(p_cb->flags & 0x02)) OBX_AddTypeHdr(p, "x-obex/bt-SOAP");
  UINT16 room = 0;
  UINT8* b = OBX_AddBodyStart(p, &room);
  tBPP_PKT pk = {};
  pk.p_body = reinterpret_cast<char*>(b);
  pk.body_room = room;
  tBPP_SOAP_MSG r = bpp_cl_soap_req(p_cb->p_req);
  UINT8 rc = bpp_ssb_write(&p_cb->ssb, &r, &pk);
  bpp_int_trace_soap(pk.p_body, pk.body_len);
  OBX_AddBodyEnd(p, b, pk.body_len, rc == 0);
  if (rc == 0)
    p_cb->flags &= ~0x02;
  else
    p_cb->flags |= 0x02;
  p_cb->flags |= 0x01;
  OBX_GetReq(p_cb->obx_handle, rc == 0, p);
}

void bpp_cl_api_get(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  tBPP_API_SOAP_MSG* m = reinterpret_cast<tBPP_API_SOAP_MSG*>(p_msg);
  if (p_cb->state != BPP_CL_ST_CONN || p_cb->op) {
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, m->op);
    return;
  }
  UINT16 n = GKI_get_buf_size(m);
  tBPP_API_SOAP_MSG* keep = static_cast<tBPP_API_SOAP_MSG*>(GKI_getbuf(n));
  if (!keep) {
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, m->op);
    return;
  }
  memcpy(keep, m, n);
  if (m->p_text)
    keep->p_text = reinterpret_cast<char*>(keep) + (m->p_text - reinterpret_cast<char*>(m));
  memset(&m->list, 0, sizeof(m->list));  // now the channel's
  p_cb->p_req = keep;
  tBPP_SOAP_MSG r = bpp_cl_soap_req(keep);
  UINT8 rc = bpp_ssb_start(&p_cb->ssb, &r);
  if (rc != 0) {
    bpp_cl_free_req(p_cb);
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, rc);
    return;
  }
  BPP_FreePrAttrMem(&p_cb->ssp);
  bpp_ssp_init(&p_cb->ssp);
  p_cb->op = keep->op;
  bpp_cl_send_soap(p_cb);
}

void bpp_cl_get_rsp(tBPP_CL_CB* p_cb, tBPP_CL_OBX_MSG* m) {
  p_cb->flags &= ~0x01;
  if (p_cb->flags & 0x10) {
    p_cb->flags &= ~0x10;
    OBX_AbortReq(p_cb->obx_handle, NULL);
    return;
  }
  UINT8 op = p_cb->op;
  if (m->rsp_code == OBX_RSP_CONTINUE && (p_cb->flags & 0x02)) {
    bpp_cl_send_soap(p_cb);
    return;
  }
  if (m->rsp_code != OBX_RSP_CONTINUE && m->rsp_code != OBX_RSP_OK) {
    bpp_cl_end_op(p_cb);
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, m->rsp_code);
    return;
  }
  UINT8* b = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 r = BPP_SSP_MORE;
  if (m->p_pkt && OBX_ReadBodyHdr(m->p_pkt, &b, &len, &end) && len) {
    bpp_int_trace_soap(reinterpret_cast<char*>(b), len);
    r = bpp_ssp_parse(&p_cb->ssp, reinterpret_cast<char*>(b), len);
  }
  if (m->rsp_code == OBX_RSP_CONTINUE && r == BPP_SSP_MORE) {
    p_cb->flags |= 0x01;
    OBX_GetReq(p_cb->obx_handle, TRUE, NULL);
    return;
  }
  bpp_cl_end_op(p_cb);
  if (r != BPP_SSP_DONE) {
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, op);
    return;
  }
  bpp_cl_event(p_cb, op, bpp_ssp_rsp(&p_cb->ssp));
  // The printer attributes stay until the application frees them.
  if (op != BPP_SOAP_GET_PR_ATTR) BPP_FreePrAttrMem(&p_cb->ssp);
}

// ---- Referenced objects fetched by the printer ----

void bpp_cl_obj_get(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  tBPP_API_SOAP_MSG* m = reinterpret_cast<tBPP_API_SOAP_MSG*>(p_msg);
  if (p_cb->op || (p_cb->flags & 0x41)) {
    bpp_cl_status(p_cb, BPP_SND_OBJ_DONE_EVT, 8);
    return;
  }
  BT_HDR* p = OBX_HdrInit(p_cb->obx_handle, BPP_MTU);
  if (!p) {
    bpp_cl_status(p_cb, BPP_SND_OBJ_DONE_EVT, 8);
    return;
  }
  OBX_AddTypeHdr(p, bpp_ref_obj_type);
  OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>(m->p_obj ? m->p_obj : ""));
  UINT8 v[3][4] = {};
  const UINT32 vals[3] = {m->offset, m->count, 0};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) v[i][j] = static_cast<UINT8>(vals[i] >> (24 - 8 * j));
  tOBX_TRIPLET t[3] = {{1, 4, v[0]}, {2, 4, v[1]}, {4, 4, v[2]}};
  OBX_AddAppParamHdr(p, t, m->size_flag ? 3 : 2);
  p_cb->op = 1;
  if (m->count == 0) {
    // Nothing to keep: the data goes to the write callback without a file.
    p_cb->flags |= 0x01;
    OBX_GetReq(p_cb->obx_handle, TRUE, p);
    return;
  }
  p_cb->pkt.p_pkt = p;
  p_cb->p_name = static_cast<char*>(GKI_getbuf(BPP_NAME_MAX + 1));
  if (!p_cb->p_name || !bpp_cb.fs.p_open) {
    bpp_cl_end_op(p_cb);
    bpp_cl_status(p_cb, BPP_SND_OBJ_DONE_EVT, 8);
    return;
  }
  snprintf(p_cb->p_name, BPP_NAME_MAX + 1, "%s", m->p_text ? m->p_text : "");
  p_cb->flags |= 0x40;
  bpp_cb.fs.p_open(p_cb->p_name, BPP_OPEN_WRITE, 0,
                   bpp_ci_event(BPP_CL_CI_OPEN_EVT, p_cb->handle, p_cb->chnl), bpp_cl_app_id(p_cb));
}

void bpp_cl_send_abort(tBPP_CL_CB* p_cb) {
  p_cb->attr_cont = 0;
  if (p_cb->flags & (0x01 | 0x40)) return;
  OBX_AbortReq(p_cb->obx_handle, NULL);
}

// After a Get response and its data: the next Get, or the end.
void bpp_cl_check_last_get(tBPP_CL_CB* p_cb) {
  void* p = p_cb->pkt.p_pkt;
  GOEP_FreeBuf(&p);
  p_cb->pkt.p_pkt = NULL;
  if (p_cb->pkt.rsp_code != OBX_RSP_CONTINUE) {
    UINT8 code = p_cb->pkt.rsp_code;
    bpp_cl_end_op(p_cb);
    bpp_cl_status(p_cb, BPP_SND_OBJ_DONE_EVT, code);
    return;
  }
  p_cb->flags |= 0x01;
  OBX_GetReq(p_cb->obx_handle, TRUE, NULL);
}

void bpp_cl_obj_rsp(tBPP_CL_CB* p_cb, tBPP_CL_OBX_MSG* m) {
  p_cb->flags &= ~0x01;
  if (p_cb->flags & 0x10) {
    p_cb->flags &= ~0x10;
    bpp_cl_send_abort(p_cb);
    return;
  }
  p_cb->pkt.p_pkt = m->p_pkt;
  p_cb->pkt.rsp_code = m->rsp_code;
  m->p_pkt = NULL;
  UINT8* b = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 n = p_cb->pkt.p_pkt ? OBX_ReadBodyHdr(p_cb->pkt.p_pkt, &b, &len, &end) : 0;
  if (n > 1) {
    bpp_cl_run(p_cb, BPP_CL_API_ABORT_EVT);
    return;
  }
  if (n == 1 && len) {
    p_cb->flags |= 0x40;
    if (bpp_cb.fs.p_write)
      bpp_cb.fs.p_write(p_cb->fd, b, len,
                        bpp_ci_event(BPP_CL_CI_WRITE_EVT, p_cb->handle, p_cb->chnl),
                        bpp_cl_app_id(p_cb));
    return;
  }
  bpp_cl_check_last_get(p_cb);
}

void bpp_cl_ci_write(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  if (p_cb->op == 0x80 || !p_cb->op) return;
  if (p_cb->flags & 0x10) {
    p_cb->flags &= ~0x10;
    bpp_cl_send_abort(p_cb);
    return;
  }
  // Without a file (count 0) a failed write is expected; with one it ends
  // the object as failed, never as fetched.
  tGOEP_WRITE_RSP* r = reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg);
  if (r && p_cb->fd >= 0 && r->status != BPP_FS_OK) {
    BOOLEAN more = p_cb->pkt.rsp_code == OBX_RSP_CONTINUE;
    bpp_cl_end_op(p_cb);
    if (more) OBX_AbortReq(p_cb->obx_handle, NULL);
    bpp_cl_status(p_cb, BPP_SND_OBJ_DONE_EVT, 8);
    return;
  }
  bpp_cl_check_last_get(p_cb);
}

void bpp_cl_abort_rsp(tBPP_CL_CB* p_cb) {
  p_cb->flags &= ~0x10;
  bpp_cl_event(p_cb, BPP_SND_ABORT_EVT, p_cb->p_name);
  bpp_cl_end_op(p_cb);
}

void bpp_cl_abort(tBPP_CL_CB* p_cb) {
  if (!p_cb->op) return;
  if (p_cb->flags & (0x01 | 0x40)) {
    p_cb->flags |= 0x10;  // sent when the outstanding exchange ends
    return;
  }
  if (p_cb->fd < 0) {
    // Nothing is in flight: done as if the printer had answered.
    bpp_cl_abort_rsp(p_cb);
    return;
  }
  bpp_close_fd(&p_cb->fd, bpp_cl_fs(p_cb), bpp_cl_app_id(p_cb));
  OBX_AbortReq(p_cb->obx_handle, NULL);
}

// ---- Stop and close ----

// The job channel takes its companions down with it.
void bpp_cl_stop_companions(tBPP_CL_CB* p_cb) {
  if (p_cb != &bpp_snd_cb.job) return;
  bpp_cl_stop_ref_srv();
  if (bpp_snd_cb.status.state != BPP_CL_ST_FREE) {
    bpp_snd_cb.status.flags |= 0x80;
    bpp_cl_run(&bpp_snd_cb.status, BPP_CL_API_STOP_EVT);
  }
}

void bpp_cl_stop_client(tBPP_CL_CB* p_cb) {
  if (!p_cb->obx_handle) {
    bpp_cl_run(p_cb, BPP_CL_CLOSE_CMPL_EVT);
    return;
  }
  bpp_cl_stop_companions(p_cb);
  p_cb->flags |= 0x80;
  OBX_DisconnectReq(p_cb->obx_handle, NULL);
}

void bpp_cl_close(tBPP_CL_CB* p_cb) {
  bpp_cl_stop_companions(p_cb);
  if (!(p_cb->flags & 0x40)) bpp_cl_run(p_cb, BPP_CL_CLOSE_CMPL_EVT);
}

void bpp_cl_close_compl(tBPP_CL_CB* p_cb) {
  BOOLEAN was_conn = p_cb->obx_handle != 0;
  p_cb->obx_handle = 0;
  bpp_cl_end_op(p_cb);
  BPP_FreePrAttrMem(&p_cb->ssp);
  p_cb->flags = 0;
  if (was_conn) bpp_cl_event(p_cb, BPP_SND_CLOSE_EVT, NULL);
  if (p_cb->chnl != BPP_CHNL_REF_OBJ) {
    memset(p_cb, 0, sizeof(*p_cb));
    p_cb->fd = -1;
  } else {
    p_cb->state = BPP_CL_ST_IDLE;  // ready for the next connection
  }
}

enum : UINT8 {
  C_INIT_SDP,
  C_START_CLIENT,
  C_STOP_CLIENT,
  C_SEND_AUTHRSP,
  C_OBX_CONN_RSP,
  C_OBX_PASSWORD,
  C_CLOSE,
  C_ABORT,
  C_SEND_ABORT,
  C_GET,
  C_CI_WRITE,
  C_PUT,
  C_CI_READ,
  C_FREE_MEM,
  C_CI_OPEN,
  C_OBX_EVT,
  C_CLOSE_COMPL,
  C_CI_COMPL,
  C_IGNORE,
};

struct tBPP_CL_ENTRY {
  UINT8 action;
  UINT8 next;  // 0xFF: stays
};
#define BPP_STAY 0xFF
#define BPP_X \
  { C_IGNORE, BPP_STAY }

// Rows 0x6201..0x6211; columns idle, waiting for connection, connected,
// closing.
const tBPP_CL_ENTRY bpp_cl_st_tbl[17][4] = {
    {BPP_X, BPP_X, {C_CI_OPEN, BPP_STAY}, {C_CI_COMPL, BPP_CL_ST_IDLE}},
    {BPP_X, BPP_X, {C_CI_READ, BPP_STAY}, {C_CI_COMPL, BPP_CL_ST_IDLE}},
    {BPP_X, BPP_X, {C_CI_WRITE, BPP_STAY}, {C_CI_COMPL, BPP_CL_ST_IDLE}},
    {BPP_X, {C_OBX_CONN_RSP, BPP_CL_ST_CONN}, BPP_X, BPP_X},
    {BPP_X, {C_OBX_PASSWORD, BPP_STAY}, BPP_X, BPP_X},
    {BPP_X, {C_CLOSE, BPP_CL_ST_CLOSING}, {C_CLOSE, BPP_CL_ST_CLOSING}, {C_CLOSE, BPP_STAY}},
    {BPP_X, BPP_X, {C_OBX_EVT, BPP_STAY}, BPP_X},
    {{C_CLOSE_COMPL, BPP_CL_ST_FREE}, BPP_X, BPP_X, {C_CLOSE_COMPL, BPP_CL_ST_IDLE}},
    {{C_INIT_SDP, BPP_STAY}, BPP_X, BPP_X, BPP_X},
    {{C_STOP_CLIENT, BPP_STAY},
     {C_STOP_CLIENT, BPP_CL_ST_CLOSING},
     {C_STOP_CLIENT, BPP_CL_ST_CLOSING},
     BPP_X},
    {BPP_X, {C_SEND_AUTHRSP, BPP_STAY}, BPP_X, BPP_X},
    {BPP_X, BPP_X, {C_PUT, BPP_STAY}, BPP_X},
    {BPP_X, BPP_X, {C_GET, BPP_STAY}, BPP_X},
    {BPP_X, {C_STOP_CLIENT, BPP_STAY}, {C_ABORT, BPP_STAY}, BPP_X},
    {{C_START_CLIENT, BPP_CL_ST_W4_CONN}, BPP_X, BPP_X, BPP_X},
    {BPP_X, BPP_X, {C_SEND_ABORT, BPP_STAY}, BPP_X},
    {BPP_X, BPP_X, {C_FREE_MEM, BPP_STAY}, {C_FREE_MEM, BPP_STAY}},
};

void bpp_cl_obx_evt(tBPP_CL_CB* p_cb, tBPP_CL_OBX_MSG* om) {
  if (om->obx_event == OBX_PUT_RSP_EVT && p_cb->op == 0x80) {
    bpp_cl_put_rsp(p_cb, om->rsp_code);
  } else if (om->obx_event == OBX_GET_RSP_EVT && p_cb->op) {
    if (p_cb->chnl == BPP_CHNL_REF_OBJ)
      bpp_cl_obj_rsp(p_cb, om);
    else
      bpp_cl_get_rsp(p_cb, om);
  } else if (om->obx_event == OBX_ABORT_RSP_EVT && p_cb->op) {
    bpp_cl_abort_rsp(p_cb);
  } else if (om->obx_event == OBX_TIMEOUT_EVT) {
    bpp_cl_event(p_cb, BPP_SND_TIMEOUT_EVT, NULL);
  }
}

}  // namespace

void bpp_cl_reset(tBPP_CL_CB* p_cb) {
  if (p_cb->state != BPP_CL_ST_FREE) bpp_cl_end_op(p_cb);
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->fd = -1;
}

void bpp_job_clt_start(BT_HDR* p_msg) {
  tBPP_SND_START_MSG* m = reinterpret_cast<tBPP_SND_START_MSG*>(p_msg);
  if (bpp_snd_cb.job.state != BPP_CL_ST_FREE) {
    UINT8 status = 1;
    if (bpp_snd_cb.p_cback)
      bpp_snd_cb.p_cback(BPP_HANDLE_NONE, BPP_CHNL_JOB, BPP_SND_START_EVT, &status);
    return;
  }
  if (m->start.service != BPP_SRV_JOB) return;  // only direct printing
  bpp_snd_cb.fs = m->start.fs;
  bpp_snd_cb.p_cback = m->start.p_cback;
  bpp_snd_cb.app_id = m->start.app_id;
  tBPP_CL_CB* p_cb = &bpp_snd_cb.job;
  bpp_cl_init(p_cb, BPP_CHNL_JOB);
  p_cb->sec_mask = m->start.sec_mask;
  memcpy(p_cb->peer_addr, m->start.bd_addr, BD_ADDR_LEN);
  if (m->start.scn) {
    p_cb->srv_kind = BPP_SRV_JOB;
    tBPP_SDP_DONE_MSG d = {};
    d.scn = m->start.scn;
    bpp_cl_run(p_cb, BPP_CL_SDP_DONE_EVT, &d.hdr);
  } else {
    tBPP_SND_START_MSG s = {};
    s.start.service = BPP_SRV_JOB;
    bpp_cl_run(p_cb, BPP_CL_API_START_EVT, &s.hdr);
  }
}

void bpp_sts_clt_start(BT_HDR* p_msg) {
  (void)p_msg;
  if (bpp_snd_cb.job.state == BPP_CL_ST_FREE || bpp_snd_cb.status.state != BPP_CL_ST_FREE) return;
  tBPP_CL_CB* p_cb = &bpp_snd_cb.status;
  bpp_cl_init(p_cb, BPP_CHNL_STATUS);
  memcpy(p_cb->peer_addr, bpp_snd_cb.job.peer_addr, BD_ADDR_LEN);
  tBPP_SND_START_MSG s = {};
  s.start.service = BPP_SRV_STATUS;
  bpp_cl_run(p_cb, BPP_CL_API_START_EVT, &s.hdr);
}

void bpp_cl_sm_execute(tBPP_CL_CB* p_cb, UINT16 event, BT_HDR* p_msg) {
  if (p_cb->state == BPP_CL_ST_FREE) return;
  if (event < BPP_CL_CI_OPEN_EVT || event > BPP_CL_API_FREE_MEM_EVT) return;
  if (event <= BPP_CL_CI_WRITE_EVT) p_cb->flags &= ~0x40;
  const tBPP_CL_ENTRY& e = bpp_cl_st_tbl[event - BPP_CL_CI_OPEN_EVT][p_cb->state - 1];
  if (e.next != BPP_STAY) p_cb->state = e.next;
  tBPP_CL_OBX_MSG* om = reinterpret_cast<tBPP_CL_OBX_MSG*>(p_msg);
  switch (e.action) {
    case C_INIT_SDP:
      bpp_cl_init_sdp(p_cb, p_msg);
      break;
    case C_START_CLIENT:
      bpp_cl_start_client(p_cb, p_msg);
      break;
    case C_STOP_CLIENT:
      bpp_cl_stop_client(p_cb);
      break;
    case C_SEND_AUTHRSP:
      bpp_cl_send_authrsp(p_cb, p_msg);
      break;
    case C_OBX_CONN_RSP:
      if (om->rsp_code != OBX_RSP_OK)
        bpp_cl_run(p_cb, BPP_CL_API_STOP_EVT);
      else
        bpp_cl_event(p_cb, BPP_SND_CON_EVT, p_cb->peer_addr);
      break;
    case C_OBX_PASSWORD:
      bpp_cl_obx_password(p_cb, om);
      break;
    case C_CLOSE:
      bpp_cl_close(p_cb);
      break;
    case C_ABORT:
      bpp_cl_abort(p_cb);
      break;
    case C_SEND_ABORT:
      bpp_cl_send_abort(p_cb);
      break;
    case C_GET:
      if (p_cb->chnl == BPP_CHNL_REF_OBJ)
        bpp_cl_obj_get(p_cb, p_msg);
      else
        bpp_cl_api_get(p_cb, p_msg);
      break;
    case C_CI_WRITE:
      bpp_cl_ci_write(p_cb, p_msg);
      break;
    case C_PUT:
      bpp_cl_api_put(p_cb, p_msg);
      break;
    case C_CI_READ:
      bpp_cl_ci_read(p_cb, p_msg);
      break;
    case C_FREE_MEM:
      if (reinterpret_cast<tBPP_FREE_MSG*>(p_msg)->free_flag) BPP_FreePrAttrMem(&p_cb->ssp);
      break;
    case C_CI_OPEN:
      bpp_cl_ci_open(p_cb, p_msg);
      break;
    case C_OBX_EVT:
      bpp_cl_obx_evt(p_cb, om);
      break;
    case C_CLOSE_COMPL:
      bpp_cl_close_compl(p_cb);
      break;
    case C_CI_COMPL:
      bpp_close_fd(&p_cb->fd, bpp_cl_fs(p_cb), bpp_cl_app_id(p_cb));
      p_cb->flags &= ~0x40;
      bpp_cl_run(p_cb, BPP_CL_CLOSE_CMPL_EVT);
      break;
    default:
      break;
  }
  if (event >= BPP_CL_OBX_CONN_RSP_EVT && event <= BPP_CL_OBX_EVT && om && om->p_pkt) {
    GKI_freebuf(om->p_pkt);
    om->p_pkt = NULL;
  }
}
