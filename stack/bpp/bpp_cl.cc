// Client channel machine of the printing roles: the sender's job and status
// clients (documents with Put, SOAP requests with Get).
#include <string.h>

#include "bpp_int.h"
#include "goep_api.h"
#include "obx_api.h"

namespace {

const UINT8 bpp_job_uuid[16] = {0x00, 0x00, 0x11, 0x18, 0x00, 0x00, 0x10, 0x00,
                                0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
const UINT8 bpp_status_uuid[16] = {0x00, 0x00, 0x11, 0x23, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE obx_handle;
  tOBX_API_EVENT obx_event;
  UINT8 rsp_code;
  tOBX_EVENT_PARAMS param;
  BT_HDR* p_pkt;
} tBPP_CL_OBX_MSG;

BD_ADDR bpp_snd_peer;
UINT8 bpp_snd_scn;
UINT8 bpp_snd_status_scn;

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

void bpp_cl_end_op(tBPP_CL_CB* p_cb) {
  bpp_close_fd(&p_cb->fd, &bpp_snd_cb.fs, bpp_cl_app_id(p_cb));
  bpp_cl_free_req(p_cb);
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
  UINT8 chnl = bpp_find_snd_chnl_by_obx(handle);
  if (chnl != BPP_CHNL_JOB && chnl != BPP_CHNL_STATUS) {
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
  m->hdr.layer_specific = BPP_HANDLE_NONE;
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

BOOLEAN bpp_cl_connect(tBPP_CL_CB* p_cb, UINT8 scn, const UINT8* p_target) {
  BT_HDR* p = OBX_HdrInit(0, 255);
  if (!p) return FALSE;
  OBX_AddTargetHdr(p, p_target, 16);
  memcpy(p_cb->peer_addr, bpp_snd_peer, BD_ADDR_LEN);
  if (OBX_ConnectReq(bpp_snd_peer, scn, BPP_MTU, bpp_cl_obx_cback, &p_cb->obx_handle, p) !=
      OBX_SUCCESS)
    return FALSE;
  p_cb->state = BPP_CL_ST_W4_CONN;
  return TRUE;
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

void bpp_cl_api_put(tBPP_CL_CB* p_cb, BT_HDR* p_msg) {
  if (p_cb->state != BPP_CL_ST_CONN || p_cb->op || !bpp_snd_cb.fs.p_open) {
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, 1);
    return;
  }
  // Keep a copy of the request: its texts are used for the first packet.
  UINT16 n = GKI_get_buf_size(p_msg);
  tBPP_PUT_MSG* keep = static_cast<tBPP_PUT_MSG*>(GKI_getbuf(n));
  if (!keep) {
    bpp_cl_status(p_cb, BPP_SND_REQ_FAIL_EVT, 1);
    return;
  }
  tBPP_PUT_MSG* m = reinterpret_cast<tBPP_PUT_MSG*>(p_msg);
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
  if (p_cb->op != 0x80) return;
  if (r->status != 0) {
    bpp_cl_end_op(p_cb);
    bpp_cl_status(p_cb, BPP_SND_DOC_CMPL_EVT, 2);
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
  BOOLEAN eof = r->status == 1;  // end of file
  if (r->status != 0 && !eof) {
    GKI_freebuf(p);
    OBX_AbortReq(p_cb->obx_handle, NULL);
    bpp_cl_end_op(p_cb);
    bpp_cl_status(p_cb, BPP_SND_DOC_CMPL_EVT, 3);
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
  bpp_cl_status(p_cb, BPP_SND_DOC_CMPL_EVT, code == OBX_RSP_OK ? 0 : code);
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

void bpp_cl_abort(tBPP_CL_CB* p_cb) {
  if (p_cb->state != BPP_CL_ST_CONN || !p_cb->op) return;
  if (p_cb->flags & (0x01 | 0x40))
    p_cb->flags |= 0x10;  // sent when the outstanding exchange ends
  else
    OBX_AbortReq(p_cb->obx_handle, NULL);
}

void bpp_cl_closed(tBPP_CL_CB* p_cb) {
  BOOLEAN was_conn = p_cb->state == BPP_CL_ST_CONN || p_cb->state == BPP_CL_ST_CLOSING;
  bpp_cl_end_op(p_cb);
  BPP_FreePrAttrMem(&p_cb->ssp);
  p_cb->obx_handle = 0;
  p_cb->flags = 0;
  p_cb->state = BPP_CL_ST_IDLE;
  if (was_conn)
    bpp_cl_event(p_cb, BPP_SND_CLOSE_EVT, NULL);
  else
    bpp_cl_status(p_cb, BPP_SND_START_EVT, 1);
}

}  // namespace

void bpp_job_clt_start(BT_HDR* p_msg) {
  tBPP_SND_START_MSG* m = reinterpret_cast<tBPP_SND_START_MSG*>(p_msg);
  if (m->start.service != 0) return;  // only direct printing
  if (bpp_snd_cb.job.state > BPP_CL_ST_IDLE) return;
  bpp_snd_cb.fs = m->start.fs;
  bpp_snd_cb.p_cback = m->start.p_cback;
  bpp_snd_cb.app_id = m->start.app_id;
  memcpy(bpp_snd_peer, m->start.bd_addr, BD_ADDR_LEN);
  bpp_snd_scn = m->start.scn;
  bpp_cl_init(&bpp_snd_cb.job, BPP_CHNL_JOB);
  bpp_snd_cb.job.sec_mask = m->start.sec_mask;
  // Service discovery is not offered here: the channel must be given.
  BOOLEAN ok = bpp_snd_scn != 0 && bpp_cl_connect(&bpp_snd_cb.job, bpp_snd_scn, bpp_job_uuid);
  bpp_cl_status(&bpp_snd_cb.job, BPP_SND_START_EVT, ok ? 0 : 1);
}

void bpp_sts_clt_start(BT_HDR* p_msg) {
  (void)p_msg;
  if (bpp_snd_cb.job.state != BPP_CL_ST_CONN || bpp_snd_cb.status.state > BPP_CL_ST_IDLE) return;
  bpp_cl_init(&bpp_snd_cb.status, BPP_CHNL_STATUS);
  // The printer's status service listens on the channel after its job service.
  bpp_snd_status_scn = static_cast<UINT8>(bpp_snd_scn + 1);
  if (!bpp_cl_connect(&bpp_snd_cb.status, bpp_snd_status_scn, bpp_status_uuid))
    bpp_cl_status(&bpp_snd_cb.status, BPP_SND_START_EVT, 1);
}

void bpp_cl_sm_execute(tBPP_CL_CB* p_cb, UINT16 event, BT_HDR* p_msg) {
  if (p_cb->state == BPP_CL_ST_FREE) return;
  if (event <= BPP_CL_CI_WRITE_EVT) p_cb->flags &= ~0x40;
  tBPP_CL_OBX_MSG* om = reinterpret_cast<tBPP_CL_OBX_MSG*>(p_msg);
  switch (event) {
    case BPP_CL_CI_OPEN_EVT:
      bpp_cl_ci_open(p_cb, p_msg);
      break;
    case BPP_CL_CI_READ_EVT:
      bpp_cl_ci_read(p_cb, p_msg);
      break;
    case BPP_CL_OBX_CONN_RSP_EVT:
      if (p_cb->state == BPP_CL_ST_W4_CONN && om->rsp_code == OBX_RSP_OK) {
        p_cb->state = BPP_CL_ST_CONN;
        bpp_cl_event(p_cb, BPP_SND_CON_EVT, p_cb->peer_addr);
      }
      break;
    case BPP_CL_OBX_CLOSE_EVT:
      bpp_cl_closed(p_cb);
      break;
    case BPP_CL_OBX_EVT:
      if (om->obx_event == OBX_PUT_RSP_EVT && p_cb->op == 0x80) {
        bpp_cl_put_rsp(p_cb, om->rsp_code);
      } else if (om->obx_event == OBX_GET_RSP_EVT && p_cb->op) {
        bpp_cl_get_rsp(p_cb, om);
      } else if (om->obx_event == OBX_ABORT_RSP_EVT) {
        bpp_cl_end_op(p_cb);
        bpp_cl_event(p_cb, BPP_SND_ABORT_EVT, NULL);
      } else if (om->obx_event == OBX_TIMEOUT_EVT) {
        bpp_cl_event(p_cb, BPP_SND_TIMEOUT_EVT, NULL);
      }
      break;
    case BPP_CL_API_STOP_EVT:
      if (p_cb->state == BPP_CL_ST_CONN || p_cb->state == BPP_CL_ST_W4_CONN) {
        p_cb->state = BPP_CL_ST_CLOSING;
        p_cb->flags |= 0x80;
        OBX_DisconnectReq(p_cb->obx_handle, NULL);
      }
      break;
    case BPP_CL_API_PUT_EVT:
      bpp_cl_api_put(p_cb, p_msg);
      break;
    case BPP_CL_API_GET_EVT:
      bpp_cl_api_get(p_cb, p_msg);
      break;
    case BPP_CL_API_ABORT_EVT:
      bpp_cl_abort(p_cb);
      break;
    case BPP_CL_API_FREE_MEM_EVT:
      if (reinterpret_cast<tBPP_FREE_MSG*>(p_msg)->free_flag) BPP_FreePrAttrMem(&p_cb->ssp);
      break;
    default:
      break;
  }
  if (event >= BPP_CL_OBX_CONN_RSP_EVT && event <= BPP_CL_OBX_EVT && om->p_pkt) {
    GKI_freebuf(om->p_pkt);
    om->p_pkt = NULL;
  }
}
