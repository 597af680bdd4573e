// Server channel machine of the printing roles: the printer's job and status
// servers (documents and SOAP requests).
#include <stdio.h>
#include <string.h>

#include "bpp_int.h"
#include "btm_api.h"
#include "goep_api.h"
#include "obx_api.h"
#include "sdp_api.h"

namespace {

// Length 0: the engine passes every connect on, the job server checks it.
tOBX_TARGET bpp_any_target = {0, {0}};

tOBX_TARGET* bpp_srv_target(UINT8 chnl) {
  return const_cast<tOBX_TARGET*>(bpp_chnl_target(chnl));
}

const char bpp_soap_type[] = "x-obex/bt-SOAP";

void bpp_sr_obx_cback(tOBX_HANDLE shandle, tOBX_API_EVENT event, tOBX_EVENT_PARAMS param,
                      BT_HDR* p_pkt);

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE obx_handle;
  tOBX_API_EVENT obx_event;
  tOBX_EVENT_PARAMS param;
  BT_HDR* p_pkt;
} tBPP_OBX_MSG;

void bpp_sr_event(tBPP_SR_CB* p_cb, tBPP_EVT evt, void* p_data) {
  if (p_cb->p_cback) p_cb->p_cback(p_cb->handle, p_cb->chnl, evt, p_data);
}

UINT8 bpp_sr_app_id(const tBPP_SR_CB* p_cb) {
  return p_cb->p_app_id ? *p_cb->p_app_id : 0;
}

// The sender's referenced-objects server reads the sender's files.
const tBPP_FS_CBACKS* bpp_sr_fs(const tBPP_SR_CB* p_cb) {
  return p_cb->p_owner == &bpp_snd_cb ? &bpp_snd_cb.fs : &bpp_cb.fs;
}

void bpp_sr_close_file(tBPP_SR_CB* p_cb) {
  bpp_close_fd(&p_cb->fd, bpp_sr_fs(p_cb), bpp_sr_app_id(p_cb));
}

void bpp_sr_free_pkt(tBPP_SR_CB* p_cb) {
  void* p = p_cb->pkt.p_pkt;
  GOEP_FreeBuf(&p);
  p_cb->pkt.p_pkt = NULL;
}

void bpp_sr_free_soap(tBPP_SR_CB* p_cb) {
  bpp_psp_free_req(&p_cb->req);
  bpp_isp_close(&p_cb->isp);
  bpp_psb_free(&p_cb->psb);
  if (p_cb->p_rsp) {
    bpp_free_attr_list(&p_cb->p_rsp->list);
    GKI_freebuf(p_cb->p_rsp);
    p_cb->p_rsp = NULL;
  }
  p_cb->op_status = 0xFFFF;
}

// Ends the running operation; an abort waiting for it is answered here.
void bpp_sr_cleanup_op(tBPP_SR_CB* p_cb) {
  bpp_sr_free_pkt(p_cb);
  bpp_sr_close_file(p_cb);
  bpp_sr_free_soap(p_cb);
  if (p_cb->flags & 0x10) {
    p_cb->flags &= ~0x10;
    OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    bpp_sr_event(p_cb, BPP_SND_ABORT_EVT, p_cb->p_name);
  }
  p_cb->flags &= 0x0C;  // keep "GetEvent pending/no target" and "disconnect answered"
  p_cb->obj_offset = p_cb->obj_count = 0;
  if (p_cb->p_name) {
    GKI_freebuf(p_cb->p_name);
    p_cb->p_name = NULL;
  }
}

// The job id of a document: item 3 of the application parameters, read by
// tag and only within the header.
BOOLEAN bpp_read_job_id(BT_HDR* p_pkt, UINT32* p_id) {
  UINT8* p;
  UINT16 len;
  if (!OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0)) return FALSE;
  for (UINT16 i = 0; i + 2 <= len;) {
    UINT8 tag = p[i], l = p[i + 1];
    if (i + 2 + l > len) break;
    if (tag == 3 && l == 4) {
      const UINT8* v = p + i + 2;
      *p_id = (UINT32)v[0] << 24 | (UINT32)v[1] << 16 | (UINT32)v[2] << 8 | v[3];
      return TRUE;
    }
    i += 2 + l;
  }
  return FALSE;
}

// Event data of a received document.
typedef struct {
  void* p_buf;
  UINT32 job_id;
  char* p_type;
  UINT16 type_len;
  char* p_name;
  UINT16 name_len;
  char* p_descr;
  UINT16 descr_len;
} tBPP_DOC_EVT;

void bpp_proc_put_req(tBPP_SR_CB* p_cb, tBPP_OBX_MSG* m) {
  if (p_cb->pkt.p_pkt) bpp_sr_free_pkt(p_cb);
  p_cb->pkt.p_pkt = m->p_pkt;
  p_cb->pkt.final = m->param.put.final;
  m->p_pkt = NULL;
  if (p_cb->fd >= 0) {
    // A following packet of the document being written.
    bpp_sr_sm_execute(p_cb, BPP_SR_CI_OPEN_EVT, NULL);
    return;
  }
  BT_HDR* pkt = p_cb->pkt.p_pkt;
  UINT8* p_type = NULL;
  UINT16 type_len = 0;
  OBX_ReadTypeHdr(pkt, &p_type, &type_len);
  UINT16 name_len = OBX_ReadHdrLen(pkt, OBX_HI_NAME);
  UINT16 descr_len = OBX_ReadHdrLen(pkt, OBX_HI_DESCRIPTION);
  if (name_len == 0xFFFF) name_len = 0;
  if (descr_len == 0xFFFF) descr_len = 0;
  if (!p_type && !name_len && !descr_len) {
    bpp_sr_free_pkt(p_cb);
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  // UTF-16 names become at most 3 UTF-8 bytes per character.
  UINT32 room = type_len + 1u + name_len * 3u + 1u + descr_len * 3u + 1u;
  if (room > 0xFFFF) room = 0xFFFF;
  char* buf = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(room)));
  if (!buf) {
    bpp_sr_free_pkt(p_cb);
    OBX_PutRsp(p_cb->obx_handle, 0x50, NULL);
    return;
  }
  memset(buf, 0, room);
  tBPP_DOC_EVT d = {};
  d.p_buf = buf;
  char* w = buf;
  d.p_type = w;
  if (p_type && type_len) {
    d.type_len = static_cast<UINT16>(strnlen(reinterpret_cast<char*>(p_type), type_len));
    memcpy(w, p_type, d.type_len);
  }
  w += d.type_len + 1;
  d.p_name = w;
  if (name_len) OBX_ReadUtf8NameHdr(pkt, reinterpret_cast<UINT8*>(w), name_len * 3 + 1);
  d.name_len = static_cast<UINT16>(strlen(w));
  w += d.name_len + 1;
  d.p_descr = w;
  if (descr_len) OBX_ReadUtf8DescrHdr(pkt, reinterpret_cast<UINT8*>(w), descr_len * 3 + 1);
  d.descr_len = static_cast<UINT16>(strlen(w));
  BOOLEAN has_job = bpp_read_job_id(pkt, &d.job_id);
  bpp_sr_event(p_cb, has_job ? BPP_PR_DOC_JOB_EVT : BPP_PR_DOC_EVT, &d);
  GKI_freebuf(buf);
}

void bpp_sr_put_rsp(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tBPP_NAME_MSG* m = reinterpret_cast<tBPP_NAME_MSG*>(p_msg);
  if (!p_cb->pkt.p_pkt) return;  // no document waits for a name
  if (m->rsp_code > 0x26 || !m->name[0] || !bpp_cb.fs.p_open) {
    OBX_PutRsp(p_cb->obx_handle, m->rsp_code > 0x26 ? m->rsp_code : 0x50, NULL);
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  size_t n = strnlen(m->name, BPP_NAME_MAX);
  if (!p_cb->p_name) p_cb->p_name = static_cast<char*>(GKI_getbuf(BPP_NAME_MAX + 1));
  if (!p_cb->p_name) {
    OBX_PutRsp(p_cb->obx_handle, 0x50, NULL);
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  memcpy(p_cb->p_name, m->name, n);
  p_cb->p_name[n] = 0;
  p_cb->flags |= 0x40;
  bpp_cb.fs.p_open(p_cb->p_name, BPP_OPEN_WRITE, 0,
                   bpp_ci_event(BPP_SR_CI_OPEN_EVT, p_cb->handle, p_cb->chnl), bpp_sr_app_id(p_cb));
}

// Writes the body of the kept packet, or asks for the next one.
void bpp_sr_write_body(tBPP_SR_CB* p_cb) {
  UINT8* p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 n = OBX_ReadBodyHdr(p_cb->pkt.p_pkt, &p_body, &len, &end);
  if (end) p_cb->flags |= 0x20;
  if (n == 1 && len) {
    p_cb->flags |= 0x40;
    bpp_cb.fs.p_write(p_cb->fd, p_body, len,
                      bpp_ci_event(BPP_SR_CI_WRITE_EVT, p_cb->handle, p_cb->chnl),
                      bpp_sr_app_id(p_cb));
  } else if (n > 1) {
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_FORBIDDEN, NULL);
    bpp_sr_cleanup_op(p_cb);
  } else {
    // No (or an empty) body: go on as after a write.
    bpp_sr_sm_execute(p_cb, BPP_SR_CI_WRITE_EVT, NULL);
  }
}

void bpp_sr_ci_open(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  if (p_msg) {
    tGOEP_OPEN_RSP* r = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
    if (r->status != 0) {
      BPP_TRACE_WARNING("Can not open the file.");
      OBX_PutRsp(p_cb->obx_handle, 0x50, NULL);
      bpp_sr_cleanup_op(p_cb);
      return;
    }
    p_cb->fd = static_cast<INT32>(r->fd);
  }
  if (p_cb->flags & 0x10) {
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  bpp_sr_write_body(p_cb);
}

void bpp_sr_ci_write(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  if (p_cb->flags & 0x10) {
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  if (p_msg && reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg)->status != 0) {
    // A failed write ends the document with an error, never with success.
    OBX_PutRsp(p_cb->obx_handle, 0x50, NULL);
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  bpp_sr_free_pkt(p_cb);
  if (!(p_cb->flags & 0x20) && !p_cb->pkt.final) {
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
    return;
  }
  p_cb->flags &= ~0x20;
  bpp_sr_close_file(p_cb);
  OBX_PutRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
  bpp_sr_cleanup_op(p_cb);
  bpp_sr_event(p_cb, BPP_SND_DOC_CMPL_EVT, NULL);
}

// Sends the next packet of the answer held in p_rsp.
void bpp_sr_send_answer(tBPP_SR_CB* p_cb) {
  BT_HDR* pkt = OBX_HdrInit(p_cb->obx_handle, BPP_MTU);
  if (!pkt) {
    OBX_GetRsp(p_cb->obx_handle, 0x50, NULL);
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  UINT16 room = 0;
  UINT8* p_body = OBX_AddBodyStart(pkt, &room);
  tBPP_SOAP_ANSWER a = {};
  a.op = p_cb->p_rsp->op;
  a.job_id = p_cb->p_rsp->job_id;
  a.op_status = p_cb->p_rsp->op_status;
  a.p_list = &p_cb->p_rsp->list;
  a.margins = p_cb->p_rsp->p_text;
  tBPP_PKT bp = {};
  bp.p_body = reinterpret_cast<char*>(p_body);
  bp.body_room = room;
  UINT8 r = bpp_psb_write(&p_cb->psb, &a, &bp);
  bpp_int_trace_soap(bp.p_body, bp.body_len);
  OBX_AddBodyEnd(pkt, p_body, bp.body_len, r == 0);
  if (r == 0) {
    // A GetEvent answer ends with Continue: the event stream stays open.
    BOOLEAN open = bp.rsp_code == OBX_RSP_CONTINUE;
    OBX_GetRsp(p_cb->obx_handle, open ? OBX_RSP_CONTINUE : OBX_RSP_OK, pkt);
    bpp_sr_cleanup_op(p_cb);
    if (open) p_cb->flags |= 0x04;
  } else {
    p_cb->flags |= 0x02;
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, pkt);
  }
}

void bpp_proc_soap_get(tBPP_SR_CB* p_cb, tBPP_OBX_MSG* m) {
  BT_HDR* pkt = m->p_pkt;
  if ((p_cb->flags & 0x04) && p_cb->chnl == BPP_CHNL_JOB) {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  if (p_cb->flags & 0x02) {
    bpp_sr_send_answer(p_cb);
    return;
  }
  if (!(p_cb->flags & 0x01)) {
    UINT8* p_type = NULL;
    UINT16 tl = 0;
    if (!OBX_ReadTypeHdr(pkt, &p_type, &tl) ||
        strnlen(reinterpret_cast<char*>(p_type), tl) != sizeof(bpp_soap_type) - 1 ||
        memcmp(p_type, bpp_soap_type, sizeof(bpp_soap_type) - 1) != 0) {
      OBX_GetRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
      return;
    }
    bpp_sr_free_soap(p_cb);
    bpp_isp_init_state(&p_cb->isp, &p_cb->xml, &bpp_psp_tbls);
    p_cb->flags |= 0x01;
  }
  if (m->param.get.final) p_cb->flags &= ~0x01;
  UINT8* p_body = NULL;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 r = BPP_PSP_MORE;
  if (OBX_ReadBodyHdr(pkt, &p_body, &len, &end) == 1 && len) {
    bpp_int_trace_soap(reinterpret_cast<char*>(p_body), len);
    bpp_psp_free_req(&p_cb->req);
    r = bpp_psp_parse(&p_cb->isp, &p_cb->xml, reinterpret_cast<char*>(p_body), len, &p_cb->req);
  } else if (m->param.get.final) {
    r = BPP_PSP_REJECT;
  }
  if (r == BPP_PSP_MORE && !m->param.get.final) {
    BPP_TRACE_DEBUG("bpp_proc_soap_get:: more SOAP request is coming");
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
    return;
  }
  if (r != BPP_PSP_DONE) {
    p_cb->flags &= ~0x01;
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
    bpp_sr_free_soap(p_cb);
    return;
  }
  p_cb->flags &= ~0x01;
  p_cb->op_status = p_cb->isp.op;
  if (p_cb->isp.op == BPP_SOAP_GET_EVENT) p_cb->flags |= 0x04;
  bpp_sr_event(p_cb, p_cb->isp.op, &p_cb->req);
}

void bpp_sr_get_rsp(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tBPP_API_SOAP_MSG* m = reinterpret_cast<tBPP_API_SOAP_MSG*>(p_msg);
  if (p_cb->op_status == 0xFFFF || m->op != p_cb->op_status) {
    OBX_GetRsp(p_cb->obx_handle, 0x50, NULL);
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  if (m->op == BPP_SOAP_GET_EVENT && p_cb->chnl == BPP_CHNL_STATUS) p_cb->flags &= ~0x04;
  // The answer is kept until its last packet; the routing frees only what
  // is still in the message.
  tBPP_API_SOAP_MSG* keep = static_cast<tBPP_API_SOAP_MSG*>(GKI_getbuf(GKI_get_buf_size(m)));
  if (!keep) {
    OBX_GetRsp(p_cb->obx_handle, 0x50, NULL);
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  memcpy(keep, m, GKI_get_buf_size(m));
  if (m->p_text)
    keep->p_text = reinterpret_cast<char*>(keep) + (m->p_text - reinterpret_cast<char*>(m));
  memset(&m->list, 0, sizeof(m->list));
  p_cb->p_rsp = keep;
  tBPP_SOAP_ANSWER a = {};
  a.op = keep->op;
  a.job_id = keep->job_id;
  a.op_status = keep->op_status;
  a.p_list = &keep->list;
  a.margins = keep->p_text;
  if (bpp_psb_start(&p_cb->psb, &a) != 0) {
    OBX_GetRsp(p_cb->obx_handle, 0x50, NULL);
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  bpp_sr_send_answer(p_cb);
}

void bpp_trace_addr(const char* p_what, const BD_ADDR a) {
  BPP_TRACE_DEBUG("%s [%02x][%02x][%02x][%02x][%02x][%02x]", p_what, a[0], a[1], a[2], a[3], a[4],
                  a[5]);
}

// Target check of a Connect (or of the Connect that answers a challenge):
// true when the channel takes it; the received target is given back.
BOOLEAN bpp_sr_verify_target(tBPP_SR_CB* p_cb, BT_HDR* p_pkt, UINT8** pp_t, UINT16* p_tl) {
  *pp_t = NULL;
  *p_tl = 0;
  BOOLEAN ok;
  if (p_pkt && OBX_ReadTargetHdr(p_pkt, pp_t, p_tl, 0)) {
    ok = bpp_target_match(*pp_t, *p_tl, p_cb->chnl);
  } else {
    // Documents only: SOAP requests are refused on such a connection.
    ok = p_cb->chnl == BPP_CHNL_JOB;
    if (ok) p_cb->flags |= 0x04;
  }
  BPP_TRACE_DEBUG("verify target = %d p_cb->channel = %d", ok, p_cb->chnl);
  bpp_trace_addr("snd_addr", p_cb->peer_addr);
  if (p_cb->chnl == BPP_CHNL_REF_OBJ) {
    // Objects go only to the printer the document went to.
    bpp_trace_addr("job.peer_addr", bpp_snd_cb.job.peer_addr);
    if (bpp_snd_cb.job.state != BPP_CL_ST_CONN ||
        memcmp(p_cb->peer_addr, bpp_snd_cb.job.peer_addr, BD_ADDR_LEN) != 0)
      ok = FALSE;
  }
  return ok;
}

void bpp_sr_conn_auth(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tBPP_OBX_MSG* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  if (m && p_cb->state == BPP_SR_ST_CONN)
    memcpy(p_cb->peer_addr, m->param.conn.peer_addr, BD_ADDR_LEN);
  if (p_cb->chnl == BPP_CHNL_JOB && p_cb->handle >= 1 && p_cb->handle <= BPP_MAX_INST) {
    tBPP_SR_CB* st = &bpp_cb.status[p_cb->handle - 1];
    if (st->state == BPP_SR_ST_FREE) {
      tOBX_SERVER_PARAMS sp = {};
      sp.p_target = bpp_srv_target(BPP_CHNL_STATUS);
      sp.p_cback = bpp_sr_obx_cback;
      sp.mtu = BPP_MTU;
      sp.scn = bpp_cb.status_scn;
      sp.max_sessions = 1;
      memset(st, 0, sizeof(*st));
      st->fd = -1;
      if (OBX_StartServer(&sp, &st->obx_handle) == OBX_SUCCESS) {
        st->chnl = BPP_CHNL_STATUS;
        st->handle = p_cb->handle;
        st->state = BPP_SR_ST_LISTEN;
        st->op_status = 0xFFFF;
        st->scn = bpp_cb.status_scn;
        st->p_owner = &bpp_cb;
        st->p_cback = bpp_cb.p_cback;
        st->p_app_id = &bpp_cb.app_id;
      }
    }
    // The instance's client that fetches the sender's referenced objects.
    tBPP_CL_CB* rc = &bpp_cb.inst[p_cb->handle - 1].ref_obj;
    if (rc->state <= BPP_CL_ST_IDLE) {
      memset(rc, 0, sizeof(*rc));
      rc->fd = -1;
      rc->chnl = BPP_CHNL_REF_OBJ;
      rc->handle = p_cb->handle;
      rc->state = BPP_CL_ST_IDLE;
      rc->p_owner = &bpp_cb;
      rc->p_cback = bpp_cb.p_cback;
      rc->p_app_id = &bpp_cb.app_id;
      memcpy(rc->peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
    }
  }
  bpp_sr_event(p_cb, BPP_SND_CON_EVT, p_cb->peer_addr);
}

void bpp_sr_connect(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tBPP_OBX_MSG* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  p_cb->flags = 0;
  memcpy(p_cb->peer_addr, m->param.conn.peer_addr, BD_ADDR_LEN);
  UINT8* p_t;
  UINT16 tl;
  if (!bpp_sr_verify_target(p_cb, m->p_pkt, &p_t, &tl)) {
    OBX_ConnectRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
    p_cb->state = BPP_SR_ST_LISTEN;
    return;
  }
  BT_HDR* rsp = OBX_HdrInit(p_cb->obx_handle, 255);
  if (rsp && p_t && tl) OBX_AddWhoHdr(rsp, p_t, tl);
  OBX_ConnectRsp(p_cb->obx_handle, OBX_RSP_OK, rsp);
  bpp_sr_conn_auth(p_cb, NULL);
}

// The sender answered the challenge: the application gives the password.
void bpp_sr_pswd_evt(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tBPP_OBX_MSG* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  p_cb->flags = 0;
  memcpy(p_cb->peer_addr, m->param.conn.peer_addr, BD_ADDR_LEN);
  UINT8* p_t;
  UINT16 tl;
  if (!bpp_sr_verify_target(p_cb, m->p_pkt, &p_t, &tl)) {
    OBX_Password(p_cb->obx_handle, NULL, 0, NULL, 0);
    return;
  }
  struct {
    UINT8* p_uid;
    UINT8 uid_len;
    BOOLEAN auth_printer;
  } d = {};
  UINT8 opt = 0;
  if (m->p_pkt) OBX_ReadAuthParams(m->p_pkt, &d.p_uid, &d.uid_len, &d.auth_printer, &opt);
  bpp_sr_event(p_cb, BPP_SND_AUTH_EVT, &d);
}

void bpp_sr_pswd_rsp(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tBPP_AUTH_MSG* a = reinterpret_cast<tBPP_AUTH_MSG*>(p_msg);
  OBX_Password(p_cb->obx_handle, reinterpret_cast<const UINT8*>(a->p_pswd), a->pswd_len,
               reinterpret_cast<const UINT8*>(a->p_uid), a->uid_len);
}

// ---- Referenced objects served to the printer ----

UINT32 bpp_be32(const UINT8* p) {
  return (UINT32)p[0] << 24 | (UINT32)p[1] << 16 | (UINT32)p[2] << 8 | p[3];
}

// A name from the printer stays inside the folder the sender shares: no
// absolute path, no parent step, no other separator or control character.
BOOLEAN bpp_ref_name_ok(const char* p) {
  if (!p[0] || p[0] == '/') return FALSE;
  for (const char* seg = p; *seg;) {
    const char* end = strchr(seg, '/');
    size_t n = end ? static_cast<size_t>(end - seg) : strlen(seg);
    if (n == 2 && seg[0] == '.' && seg[1] == '.') return FALSE;
    for (size_t i = 0; i < n; i++)
      if (static_cast<unsigned char>(seg[i]) < 0x20 || seg[i] == '\\') return FALSE;
    if (!end) break;
    seg = end + 1;
  }
  return TRUE;
}

void bpp_sr_obj_fail(tBPP_SR_CB* p_cb, UINT8 code) {
  OBX_GetRsp(p_cb->obx_handle, code, NULL);
  bpp_sr_cleanup_op(p_cb);
}

// First Get of an object: its name and the range asked for, then the
// sender's application names the file.
void bpp_init_get_obj(tBPP_SR_CB* p_cb, tBPP_OBX_MSG* m) {
  BT_HDR* pkt = m->p_pkt;
  UINT8* p_type = NULL;
  UINT16 tl = 0;
  if (!OBX_ReadTypeHdr(pkt, &p_type, &tl) ||
      strnlen(reinterpret_cast<char*>(p_type), tl) != strlen(bpp_ref_obj_type) ||
      memcmp(p_type, bpp_ref_obj_type, strlen(bpp_ref_obj_type)) != 0) {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
    return;
  }
  if (OBX_ReadHdrLen(pkt, OBX_HI_NAME) == 0xFFFF) {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_FORBIDDEN, NULL);
    return;
  }
  bpp_sr_cleanup_op(p_cb);
  p_cb->p_name = static_cast<char*>(GKI_getbuf(BPP_NAME_MAX + 1));
  if (!p_cb->p_name) {
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
    return;
  }
  memset(p_cb->p_name, 0, BPP_NAME_MAX + 1);
  if (!OBX_ReadUtf8NameHdr(pkt, reinterpret_cast<UINT8*>(p_cb->p_name), BPP_REF_NAME_MAX + 1) ||
      !bpp_ref_name_ok(p_cb->p_name)) {
    BPP_TRACE_WARNING("bpp_init_get_obj: refused name");
    bpp_sr_obj_fail(p_cb, OBX_RSP_FORBIDDEN);
    return;
  }
  // Offset, count and the size question, each found by its tag.
  bpp_snd_cb.size_asked = FALSE;
  UINT8* ap;
  UINT16 al;
  if (OBX_ReadByteStrHdr(pkt, OBX_HI_APP_PARMS, &ap, &al, 0)) {
    for (UINT16 i = 0; i + 2 <= al;) {
      UINT8 tag = ap[i], l = ap[i + 1];
      if (i + 2 + l > al) break;
      if (l == 4) {
        if (tag == 1) p_cb->obj_offset = bpp_be32(ap + i + 2);
        if (tag == 2) p_cb->obj_count = bpp_be32(ap + i + 2);
        if (tag == 4) bpp_snd_cb.size_asked = TRUE;
      }
      i = static_cast<UINT16>(i + 2 + l);
    }
  }
  p_cb->total_sent = p_cb->obj_offset;
  char name[BPP_REF_NAME_MAX + 1];
  snprintf(name, sizeof(name), "%s", p_cb->p_name);
  bpp_sr_event(p_cb, BPP_SND_GET_REF_OBJ_EVT, name);
}

void bpp_sr_obj_answer(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tBPP_API_SOAP_MSG* m = reinterpret_cast<tBPP_API_SOAP_MSG*>(p_msg);
  if (!p_cb->p_name || p_cb->fd >= 0 || (p_cb->flags & 0x42)) return;  // nothing asked
  if (!m->p_text || !m->p_text[0]) {
    bpp_sr_obj_fail(p_cb, OBX_RSP_NOT_FOUND);
    return;
  }
  const tBPP_FS_CBACKS* fs = bpp_sr_fs(p_cb);
  if (!fs->p_open) {
    BPP_TRACE_WARNING("bpp_proc_get_obj: error respose");
    bpp_sr_obj_fail(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  snprintf(p_cb->p_name, BPP_REF_NAME_MAX + 1, "%s", m->p_text);
  p_cb->flags |= 0x40;
  fs->p_open(p_cb->p_name, BPP_OPEN_READ, 0,
             bpp_ci_event(BPP_SR_CI_OPEN_EVT, p_cb->handle, p_cb->chnl), bpp_sr_app_id(p_cb));
}

void bpp_sr_obj_open(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tGOEP_OPEN_RSP* r = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  if (r->status != BPP_FS_OK) {
    bpp_sr_obj_fail(p_cb, r->status == BPP_FS_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  p_cb->fd = static_cast<INT32>(r->fd);
  p_cb->obj_size = r->file_size;
  if (p_cb->flags & 0x10) {
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  UINT32 size = p_cb->obj_size;
  if (p_cb->obj_count == 0 || p_cb->obj_count > size) p_cb->obj_count = size;
  if (size && p_cb->obj_offset) {
    UINT32 left = p_cb->obj_offset >= size ? 0 : size - p_cb->obj_offset;
    if (p_cb->obj_count > left) p_cb->obj_count = left;
  }
  BT_HDR* pkt = OBX_HdrInit(p_cb->obx_handle, BPP_MTU);
  if (!pkt) {
    bpp_sr_obj_fail(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  OBX_AddLengthHdr(pkt, p_cb->obj_count);
  if (bpp_snd_cb.size_asked) {
    UINT8 v[4] = {static_cast<UINT8>(size >> 24), static_cast<UINT8>(size >> 16),
                  static_cast<UINT8>(size >> 8), static_cast<UINT8>(size)};
    tOBX_TRIPLET t = {4, 4, v};
    OBX_AddAppParamHdr(pkt, &t, 1);
  }
  const tBPP_FS_CBACKS* fs = bpp_sr_fs(p_cb);
  if (fs->p_seek)
    fs->p_seek(p_cb->fd, static_cast<INT32>(p_cb->obj_offset), 0, bpp_sr_app_id(p_cb));
  p_cb->flags |= 0x02;
  OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, pkt);
}

// A following Get: the next block of the object.
void bpp_sr_obj_next(tBPP_SR_CB* p_cb) {
  BT_HDR* pkt = OBX_HdrInit(p_cb->obx_handle, BPP_MTU);
  const tBPP_FS_CBACKS* fs = bpp_sr_fs(p_cb);
  if (!pkt || !fs->p_read) {
    if (pkt) GKI_freebuf(pkt);
    bpp_sr_obj_fail(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  bpp_sr_free_pkt(p_cb);
  UINT16 room = 0;
  UINT8* b = OBX_AddBodyStart(pkt, &room);
  if (room > p_cb->obj_count) room = static_cast<UINT16>(p_cb->obj_count);
  p_cb->pkt.p_pkt = pkt;
  p_cb->pkt.p_body = reinterpret_cast<char*>(b);
  p_cb->pkt.body_room = room;
  if (room == 0) {
    // Nothing (more) to send: the object ends here.
    OBX_AddBodyEnd(pkt, b, 0, TRUE);
    p_cb->pkt.p_pkt = NULL;
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, pkt);
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  p_cb->flags |= 0x40;
  fs->p_read(p_cb->fd, b, room, bpp_ci_event(BPP_SR_CI_READ_EVT, p_cb->handle, p_cb->chnl),
             bpp_sr_app_id(p_cb));
}

void bpp_sr_obj_read(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tGOEP_READ_RSP* r = reinterpret_cast<tGOEP_READ_RSP*>(p_msg);
  BT_HDR* pkt = p_cb->pkt.p_pkt;
  if (p_cb->flags & 0x10) {
    bpp_sr_cleanup_op(p_cb);
    return;
  }
  if (!pkt) return;
  UINT8 code;
  UINT16 n = r->bytes_read > p_cb->pkt.body_room ? p_cb->pkt.body_room : r->bytes_read;
  if (static_cast<INT32>(r->fd) != p_cb->fd) {
    code = OBX_RSP_INTERNAL_SERVER_ERROR;
  } else if (r->status == BPP_FS_EOF) {
    code = OBX_RSP_OK;
  } else if (r->status == BPP_FS_OK) {
    p_cb->obj_offset += n;
    if (n < p_cb->obj_count) {
      p_cb->obj_count -= n;
      code = OBX_RSP_CONTINUE;
    } else {
      p_cb->obj_count = 0;
      code = OBX_RSP_OK;
    }
  } else {
    // A failed read ends the object with an error, never as complete.
    code = OBX_RSP_INTERNAL_SERVER_ERROR;
  }
  p_cb->pkt.p_pkt = NULL;
  if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
    GKI_freebuf(pkt);
    p_cb->flags &= ~0x02;
    bpp_sr_obj_fail(p_cb, code);
    return;
  }
  OBX_AddBodyEnd(pkt, reinterpret_cast<UINT8*>(p_cb->pkt.p_body), n, code == OBX_RSP_OK);
  if (code == OBX_RSP_CONTINUE) {
    p_cb->flags |= 0x02;
    if (n < p_cb->pkt.body_room)
      BPP_TRACE_WARNING("bpp_get_obj_rsp: Requested (0x%04x), Read In (0x%04x)",
                        p_cb->pkt.body_room, n);
  }
  BPP_TRACE_EVENT("bpp_get_obj_rsp: end: offset [%d], done [%d]", p_cb->obj_offset,
                  code == OBX_RSP_OK);
  p_cb->total_sent += n;
  struct {
    UINT32 total;
    UINT32 size;
  } prog = {p_cb->total_sent, p_cb->obj_size};
  bpp_sr_event(p_cb, BPP_SND_PROGRESS_EVT, &prog);
  OBX_GetRsp(p_cb->obx_handle, code, pkt);
  if (code == OBX_RSP_OK) bpp_sr_cleanup_op(p_cb);
}

void bpp_sr_stop_server(tBPP_SR_CB* p_cb) {
  if (p_cb->obx_handle) OBX_StopServer(p_cb->obx_handle);
  bpp_sr_cleanup_op(p_cb);
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->fd = -1;
}

// Stops what belongs to a job server's connection: the instance's status
// server and its referenced-objects client.
void bpp_sr_stop_status(tBPP_SR_CB* p_cb) {
  if (p_cb->chnl != BPP_CHNL_JOB || p_cb->handle < 1 || p_cb->handle > BPP_MAX_INST) return;
  tBPP_SR_CB* st = &bpp_cb.status[p_cb->handle - 1];
  if (st->state != BPP_SR_ST_FREE) bpp_sr_stop_server(st);
  tBPP_CL_CB* rc = &bpp_cb.inst[p_cb->handle - 1].ref_obj;
  if (rc->state == BPP_CL_ST_CONN || rc->state == BPP_CL_ST_W4_CONN) {
    rc->flags |= 0x80;
    bpp_cl_sm_execute(rc, BPP_CL_API_STOP_EVT, NULL);
  }
  bpp_cl_reset(rc);
}

// The sender's referenced-objects service ends: server, channel, record.
void bpp_ref_obj_srv_disable(tBPP_SR_CB* p_cb) {
  if (p_cb->obx_handle) OBX_StopServer(p_cb->obx_handle);
  p_cb->obx_handle = 0;
  bpp_sr_cleanup_op(p_cb);
  if (bpp_snd_cb.ref_obj_scn) BTM_FreeSCN(bpp_snd_cb.ref_obj_scn);
  if (bpp_snd_cb.ref_obj_record) SDP_DeleteRecord(bpp_snd_cb.ref_obj_record);
  bpp_snd_cb.ref_obj_scn = 0;
  bpp_snd_cb.ref_obj_record = 0;
  bpp_snd_cb.ref_obj_running = FALSE;
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->fd = -1;
}

void bpp_sr_close(tBPP_SR_CB* p_cb) {
  if (!(p_cb->flags & 0x08)) bpp_sr_stop_status(p_cb);
  if (p_cb->chnl == BPP_CHNL_REF_OBJ) {
    // The document and the objects it refers to are done.
    UINT8 status = 0;
    bpp_sr_event(p_cb, BPP_SND_DOC_CMPL_EVT, &status);
  }
  if (!(p_cb->flags & 0x40)) bpp_sr_sm_execute(p_cb, BPP_SR_CLOSE_CMPL_EVT, NULL);
}

void bpp_sr_close_compl(tBPP_SR_CB* p_cb) {
  BOOLEAN closing = (p_cb->flags & 0x80) != 0;
  // A stop that answered the disconnect has reported the close already.
  BOOLEAN answered = (p_cb->flags & 0x08) != 0;
  bpp_sr_cleanup_op(p_cb);
  p_cb->flags = 0;
  p_cb->state = BPP_SR_ST_LISTEN;
  if (!answered) bpp_sr_event(p_cb, BPP_SND_CLOSE_EVT, NULL);
  if (p_cb->chnl == BPP_CHNL_REF_OBJ) {
    bpp_ref_obj_srv_disable(p_cb);
  } else if (p_cb->chnl == BPP_CHNL_STATUS) {
    bpp_sr_stop_server(p_cb);
  } else if (closing) {
    p_cb->flags |= 0x80;
    bpp_sr_sm_execute(p_cb, BPP_SR_API_STOP_EVT, NULL);
  }
}

void bpp_sr_obx_evt(tBPP_SR_CB* p_cb, BT_HDR* p_msg) {
  tBPP_OBX_MSG* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  switch (m->obx_event) {
    case OBX_DISCONNECT_REQ_EVT:
    case OBX_SETPATH_REQ_EVT:
      if (m->obx_event == OBX_DISCONNECT_REQ_EVT)
        OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
      else
        OBX_SetPathRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
      bpp_sr_cleanup_op(p_cb);
      break;
    case OBX_PUT_REQ_EVT:
      if (p_cb->chnl != BPP_CHNL_JOB)
        OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
      else
        bpp_proc_put_req(p_cb, m);
      break;
    case OBX_GET_REQ_EVT:
      if (p_cb->chnl != BPP_CHNL_REF_OBJ)
        bpp_proc_soap_get(p_cb, m);
      else if (p_cb->flags & 0x02)
        bpp_sr_obj_next(p_cb);
      else
        bpp_init_get_obj(p_cb, m);
      break;
    case OBX_ABORT_REQ_EVT:
      if (p_cb->chnl == BPP_CHNL_STATUS && (p_cb->flags & 0x04)) {
        p_cb->flags &= ~0x04;
        OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
        bpp_sr_event(p_cb, BPP_PR_GET_EVT_ABORT_EVT, p_cb->p_name);
        bpp_sr_cleanup_op(p_cb);
      } else if (p_cb->flags & 0x40) {
        p_cb->flags |= 0x10;  // answered when the file result comes
      } else {
        bpp_sr_close_file(p_cb);
        OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
        bpp_sr_event(p_cb, BPP_SND_ABORT_EVT, p_cb->p_name);
        bpp_sr_cleanup_op(p_cb);
      }
      break;
    case OBX_TIMEOUT_EVT:
      if (p_cb->chnl == BPP_CHNL_REF_OBJ)
        bpp_sr_sm_execute(p_cb, BPP_SR_API_STOP_EVT, NULL);
      else
        bpp_sr_event(p_cb, BPP_SND_TIMEOUT_EVT, NULL);
      break;
    default:
      break;
  }
}

void bpp_sr_obx_cback(tOBX_HANDLE shandle, tOBX_API_EVENT event, tOBX_EVENT_PARAMS param,
                      BT_HDR* p_pkt) {
  UINT8 idx = 0;
  tBPP_SR_CB* p_cb = bpp_find_sr_by_obx(shandle, &idx);
  if (!p_cb && bpp_snd_cb.ref_obj.state != BPP_SR_ST_FREE &&
      bpp_snd_cb.ref_obj.obx_handle == shandle)
    p_cb = &bpp_snd_cb.ref_obj;
  BPP_TRACE_DEBUG("sm_event  = %d", event);
  if (event == OBX_CONNECT_REQ_EVT || event == OBX_PASSWORD_EVT)
    bpp_trace_addr("param.conn.peer_addr", param.conn.peer_addr);
  if (!p_cb) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  tBPP_OBX_MSG* m = static_cast<tBPP_OBX_MSG*>(GKI_getbuf(sizeof(tBPP_OBX_MSG)));
  if (!m) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  UINT16 e = BPP_SR_OBX_REQ_EVT;
  if (event == OBX_CONNECT_REQ_EVT) e = BPP_SR_OBX_CONN_EVT;
  if (event == OBX_PASSWORD_EVT) e = BPP_SR_OBX_PASSWORD_EVT;
  if (event == OBX_CLOSE_IND_EVT) e = BPP_SR_OBX_CLOSE_EVT;
  m->hdr.event = e;
  m->hdr.offset = p_cb->chnl;
  m->hdr.layer_specific = p_cb->handle;
  m->obx_handle = shandle;
  m->obx_event = event;
  m->param = param;
  m->p_pkt = p_pkt;
  GOEP_SendMsg(m);
}

enum : UINT8 {
  A_NONE,
  A_CONNECT,
  A_CLOSE,
  A_OBX,
  A_CLOSE_COMPL,
  A_DISABLE,
  A_STOP,
  A_GET_RSP,
  A_PUT_RSP,
  A_CI_OPEN,
  A_CI_WRITE,
  A_CI_COMPL,
  A_PSWD_EVT,
  A_CONN_AUTH,
  A_PSWD_RSP,
  A_OBJ_READ,
};

struct tBPP_SR_ENTRY {
  UINT8 action;
  UINT8 next;  // 0: stays
};

// Rows 0x6101..0x610D; columns listening, waiting for authentication,
// connected, closing.
const tBPP_SR_ENTRY bpp_sr_st_tbl[13][4] = {
    {{A_NONE, 0}, {A_NONE, 0}, {A_CI_OPEN, 0}, {A_CI_COMPL, BPP_SR_ST_LISTEN}},
    {{A_NONE, 0}, {A_NONE, 0}, {A_OBJ_READ, 0}, {A_CLOSE_COMPL, BPP_SR_ST_LISTEN}},
    {{A_NONE, 0}, {A_NONE, 0}, {A_CI_WRITE, 0}, {A_CLOSE_COMPL, BPP_SR_ST_LISTEN}},
    {{A_CONNECT, BPP_SR_ST_CONN}, {A_CONN_AUTH, BPP_SR_ST_CONN}, {A_NONE, 0}, {A_NONE, 0}},
    {{A_PSWD_EVT, BPP_SR_ST_W4_AUTH}, {A_PSWD_EVT, 0}, {A_NONE, 0}, {A_NONE, 0}},
    {{A_CLOSE, 0}, {A_CLOSE, BPP_SR_ST_LISTEN}, {A_CLOSE, BPP_SR_ST_CLOSING}, {A_CLOSE, 0}},
    {{A_NONE, 0}, {A_NONE, 0}, {A_OBX, 0}, {A_NONE, 0}},
    {{A_CLOSE_COMPL, 0},
     {A_NONE, BPP_SR_ST_LISTEN},
     {A_NONE, 0},
     {A_CLOSE_COMPL, BPP_SR_ST_LISTEN}},
    {{A_NONE, 0}, {A_NONE, 0}, {A_NONE, 0}, {A_NONE, 0}},
    {{A_DISABLE, 0}, {A_DISABLE, BPP_SR_ST_LISTEN}, {A_STOP, BPP_SR_ST_CLOSING}, {A_NONE, 0}},
    {{A_NONE, 0}, {A_PSWD_RSP, 0}, {A_NONE, 0}, {A_NONE, 0}},
    {{A_NONE, 0}, {A_NONE, 0}, {A_GET_RSP, 0}, {A_NONE, 0}},
    {{A_NONE, 0}, {A_NONE, 0}, {A_PUT_RSP, 0}, {A_NONE, 0}},
};

// What a channel's own table lacks (status: no documents and no password;
// referenced objects: no documents and no authentication).
BOOLEAN bpp_sr_has_action(UINT8 chnl, UINT8 action) {
  switch (action) {
    case A_CONN_AUTH:
    case A_PSWD_RSP:
    case A_CI_WRITE:
    case A_PUT_RSP:
      return chnl == BPP_CHNL_JOB;
    case A_CI_OPEN:
      return chnl != BPP_CHNL_STATUS;
    case A_PSWD_EVT:
      return chnl != BPP_CHNL_REF_OBJ;
    case A_OBJ_READ:
      return chnl == BPP_CHNL_REF_OBJ;
    default:
      return TRUE;
  }
}

}  // namespace

void bpp_pr_setup(UINT8 op, BT_HDR* p_msg) {
  if (op == BPP_SETUP_START) {
    if (bpp_cb.n_inst) {
      BPP_TRACE_WARNING("Printer is already started: %d", bpp_cb.n_inst);
      return;
    }
    const tBPP_PR_START* s = &reinterpret_cast<tBPP_PR_SETUP_MSG*>(p_msg)->start;
    bpp_cb.fs = s->fs;
    bpp_cb.p_cback = s->p_cback;
    bpp_cb.job_scn = s->job_scn;
    bpp_cb.status_scn = s->status_scn;
    bpp_cb.app_id = s->app_id;
    UINT8 want = s->n_inst > BPP_MAX_INST ? BPP_MAX_INST : s->n_inst;
    memset(bpp_cb.inst, 0, sizeof(bpp_cb.inst));
    UINT8 handles[BPP_MAX_INST] = {};
    UINT8 n = 0;
    for (UINT8 i = 0; i < want; i++) {
      tBPP_SR_CB* j = &bpp_cb.inst[i].job;
      tOBX_SERVER_PARAMS sp = {};
      sp.p_target = &bpp_any_target;
      sp.p_cback = bpp_sr_obx_cback;
      sp.mtu = BPP_MTU;
      sp.scn = s->job_scn;
      sp.authenticate = s->auth;
      sp.max_sessions = 1;
      if (OBX_StartServer(&sp, &j->obx_handle) != OBX_SUCCESS) break;
      j->handle = static_cast<UINT8>(i + 1);
      j->state = BPP_SR_ST_LISTEN;
      j->chnl = BPP_CHNL_JOB;
      j->scn = s->job_scn;
      j->fd = -1;
      j->op_status = 0xFFFF;
      j->p_owner = &bpp_cb;
      j->p_cback = bpp_cb.p_cback;
      j->p_app_id = &bpp_cb.app_id;
      bpp_cb.inst[i].ref_obj.fd = -1;
      handles[n++] = j->handle;
    }
    bpp_cb.n_inst = n;
    struct {
      UINT8* p_handles;
      UINT8 count;
    } d = {handles, n};
    if (bpp_cb.p_cback) bpp_cb.p_cback(1, BPP_CHNL_JOB, BPP_SND_START_EVT, &d);
    return;
  }
  for (UINT8 i = 0; i < bpp_cb.n_inst; i++) {
    tBPP_SR_CB* j = &bpp_cb.inst[i].job;
    if (j->state == BPP_SR_ST_FREE) continue;
    bpp_cb.stop_mask |= static_cast<UINT8>(1u << i);
    j->flags |= 0x80;
    bpp_sr_sm_execute(j, BPP_SR_API_STOP_EVT, NULL);
  }
}

void bpp_ref_obj_srv_start(BT_HDR* p_msg) {
  tBPP_REF_START_MSG* m = reinterpret_cast<tBPP_REF_START_MSG*>(p_msg);
  tBPP_SR_CB* p_cb = &bpp_snd_cb.ref_obj;
  UINT8 status = 0;
  GOEP_SetSecurityLevel(FALSE, bpp_ref_srv_name, BPP_SEC_ID_REF_SR, 0, m->scn);
  tOBX_SERVER_PARAMS sp = {};
  sp.p_target = bpp_srv_target(BPP_CHNL_REF_OBJ);
  sp.p_cback = bpp_sr_obx_cback;
  sp.mtu = BPP_MTU;
  sp.scn = m->scn;
  sp.max_sessions = 1;
  if (m->scn == 0 || OBX_StartServer(&sp, &p_cb->obx_handle) != OBX_SUCCESS) {
    p_cb->obx_handle = 0;
    status = 1;
  } else {
    p_cb->state = BPP_SR_ST_LISTEN;
    p_cb->handle = 1;
    p_cb->chnl = BPP_CHNL_REF_OBJ;
    p_cb->scn = m->scn;
    p_cb->p_owner = &bpp_snd_cb;
    p_cb->p_cback = bpp_snd_cb.p_cback;
    p_cb->p_app_id = &bpp_snd_cb.app_id;
    p_cb->fd = -1;
    p_cb->op_status = 0xFFFF;
    const UINT16 cls = 0x1120;
    if (GOEP_Register(bpp_ref_srv_name, &bpp_snd_cb.ref_obj_record, m->scn, 1, &cls, 0x1120,
                      0x0100) == GOEP_SUCCESS) {
      bpp_snd_cb.ref_obj_running = TRUE;
    } else {
      bpp_snd_cb.ref_obj_record = 0;
      status = 6;
    }
  }
  if (bpp_snd_cb.p_cback) bpp_snd_cb.p_cback(1, BPP_CHNL_REF_OBJ, BPP_SND_START_EVT, &status);
  if (status != 0) bpp_ref_obj_srv_disable(p_cb);
}

void bpp_sr_sm_execute(tBPP_SR_CB* p_cb, UINT16 event, BT_HDR* p_msg) {
  if (!p_cb->state || !p_cb->handle || !p_cb->chnl) return;
  if (event < BPP_SR_CI_OPEN_EVT || event > BPP_SR_API_PUT_RSP_EVT) return;
  if (event <= BPP_SR_CI_WRITE_EVT) p_cb->flags &= ~0x40;
  const tBPP_SR_ENTRY& e = bpp_sr_st_tbl[event - BPP_SR_CI_OPEN_EVT][p_cb->state - 1];
  if (e.next) p_cb->state = e.next;
  UINT8 action = bpp_sr_has_action(p_cb->chnl, e.action) ? e.action : UINT8{A_NONE};
  BOOLEAN obj = p_cb->chnl == BPP_CHNL_REF_OBJ;
  switch (action) {
    case A_CONNECT:
      bpp_sr_connect(p_cb, p_msg);
      break;
    case A_CLOSE:
      bpp_sr_close(p_cb);
      break;
    case A_OBX:
      bpp_sr_obx_evt(p_cb, p_msg);
      break;
    case A_CLOSE_COMPL:
      bpp_sr_close_compl(p_cb);
      break;
    case A_CI_COMPL:
      bpp_sr_close_file(p_cb);
      bpp_sr_close_compl(p_cb);
      break;
    case A_PSWD_EVT:
      bpp_sr_pswd_evt(p_cb, p_msg);
      break;
    case A_CONN_AUTH:
      bpp_sr_conn_auth(p_cb, p_msg);
      break;
    case A_PSWD_RSP:
      bpp_sr_pswd_rsp(p_cb, p_msg);
      break;
    case A_OBJ_READ:
      bpp_sr_obj_read(p_cb, p_msg);
      break;
    case A_DISABLE:
      if (obj) {
        bpp_ref_obj_srv_disable(p_cb);
      } else if (p_cb->chnl == BPP_CHNL_JOB && (p_cb->flags & 0x80)) {
        UINT8 bit = static_cast<UINT8>(1u << (p_cb->handle - 1));
        bpp_sr_stop_status(p_cb);
        bpp_sr_stop_server(p_cb);
        bpp_cb.stop_mask &= ~bit;
        if (!bpp_cb.stop_mask) bpp_cb.n_inst = 0;
      } else {
        bpp_sr_stop_server(p_cb);
      }
      break;
    case A_STOP:
      bpp_sr_stop_status(p_cb);
      p_cb->flags |= 0x08;
      OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
      bpp_sr_event(p_cb, BPP_SND_CLOSE_EVT, NULL);
      break;
    case A_GET_RSP:
      if (obj)
        bpp_sr_obj_answer(p_cb, p_msg);
      else
        bpp_sr_get_rsp(p_cb, p_msg);
      break;
    case A_PUT_RSP:
      bpp_sr_put_rsp(p_cb, p_msg);
      break;
    case A_CI_OPEN:
      if (obj)
        bpp_sr_obj_open(p_cb, p_msg);
      else
        bpp_sr_ci_open(p_cb, p_msg);
      break;
    case A_CI_WRITE:
      bpp_sr_ci_write(p_cb, p_msg);
      break;
    default:
      break;
  }
  if (p_msg && event >= BPP_SR_OBX_CONN_EVT && event <= BPP_SR_OBX_REQ_EVT) {
    tBPP_OBX_MSG* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
    if (m->p_pkt) {
      GKI_freebuf(m->p_pkt);
      m->p_pkt = NULL;
    }
  }
}
