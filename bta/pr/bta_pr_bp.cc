// Printing client: its path through the printing protocol. The sender is
// started with this module's file callbacks; its events create the job, send
// the document, poll the job status and read the printer's attributes.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "bpp_api.h"
#include "bpp_ssp.h"
#include "bt_trace.h"
#include "bta_pr_int.h"
#include "goep_api.h"

static_assert(offsetof(tBTA_PR_ATTR_NODE, p_next) == offsetof(tBPP_TXT_NODE, p_next) &&
                  offsetof(tBTA_PR_ATTR_NODE, p_text) == offsetof(tBPP_TXT_NODE, p_text),
              "text list nodes");

namespace {

tBTA_PR_CB& cb = bta_pr_cb;
tBTA_PR_BP_CB& bp = bta_pr_cb.bp;

// The sender's channels as its callback names them.
constexpr UINT8 kChnlJob = 1, kChnlStatus = 2, kChnlRefObj = 3;
constexpr UINT8 kNoResult = 0xFF;
constexpr UINT16 kTimerMs = 2000;
constexpr UINT16 kOpStatusFmt = 0x040A;
constexpr UINT16 kJobPrinting = 1, kJobCompleted = 4, kJobAborted = 5, kJobCancelled = 6;
constexpr UINT16 kPrinterIdle = 1;
constexpr UINT8 kIdleRun = 3;
// Room for the texts of a copied attribute record.
constexpr size_t kAttrTextMax = 3500;

void report(tBTA_PR_EVT evt, tBTA_PR* p) {
  if (cb.p_cback) cb.p_cback(evt, p);
}

void report_result(UINT8 result) {
  tBTA_PR d;
  d.result = result;
  report(BTA_PR_BP_DOC_CMPL_EVT, &d);
}

void report_status(UINT16 job_state, UINT16 pr_state, UINT16 reason) {
  tBTA_PR d;
  d.job_status.job_state = job_state;
  d.job_status.pr_state = pr_state;
  d.job_status.pr_state_rsn = reason;
  report(BTA_PR_JOB_STATUS_EVT, &d);
}

void stop_all() {
  BPP_DisconnStatusService();
  BPP_StopSender();
}

const char* chnl_name(UINT8 chnl) {
  switch (chnl) {
    case kChnlJob:
      return "BPP_JOB_CHANNEL";
    case kChnlStatus:
      return "BPP_STATUS_CHANNEL";
    case kChnlRefObj:
      return "BPP_OBJECT_CHANNEL";
    default:
      return "Unknown BP Client channel";
  }
}

// A flag bit of the request becomes the value 1 to 4 of the job description.
UINT16 flag_value(UINT16 flags, UINT8 n_values) {
  for (UINT8 i = 0; i < n_values; i++)
    if (flags == (UINT16)(0x10 << i)) return (UINT16)(i + 1);
  return 0;
}

// ---- File callbacks of the sender ----
void bta_bp_open(const char* p_path, UINT16 flags, UINT32 size, UINT16 evt, UINT8 app_id) {
  bp.fs_evt = evt;
  int oflags = flags == BPP_OPEN_WRITE ? (BTA_FS_O_WRONLY | BTA_FS_O_CREAT | BTA_FS_O_TRUNC)
                                       : BTA_FS_O_RDONLY;
  bta_fs_co_open(p_path, oflags, size, BTA_PR_BP_CI_OPEN_EVT, app_id);
}
void bta_bp_close(int fd, UINT8 app_id) {
  bta_fs_co_close(fd, app_id);
}
void bta_bp_read(int fd, UINT8* p_data, UINT16 len, UINT16 evt, UINT8 app_id) {
  bp.fs_evt = evt;
  bta_fs_co_read(fd, p_data, len, BTA_PR_BP_CI_READ_EVT, 0, app_id);
}
void bta_bp_seek(int fd, INT32 offset, INT32 origin, UINT8 app_id) {
  bta_fs_co_seek(fd, offset, (INT16)origin, app_id);
}

// ---- Job ----
BOOLEAN create_job() {
  bp.doc_active = TRUE;
  bp.polling = TRUE;
  BOOLEAN ok = FALSE;
  if (cb.oper != BTA_PR_OP_PRINT) {
    APPL_TRACE_ERROR("BPP_CreateJob called with no active operation");
  } else if (const char* mime = bta_bp_get_header()) {
    const tBTA_PR_BPP_PARAMS& r = cb.job_params;
    tBPP_JOB_DESC d;
    memset(&d, 0, sizeof d);
    d.doc_format = mime;
    if (cb.has_job_params) {
      d.copies = r.copies;
      d.number_up = r.number_up;
      d.media_size = r.media_size[0] ? r.media_size : nullptr;
      d.media_type = r.media_type;
      d.sides = flag_value(r.sides, 3);
      d.orientation = flag_value(r.orientation, 4);
      d.quality = flag_value(r.quality, 3);
    }
    d.cancel_on_lost_link = 0;
    tBPP_ATTR_LIST list;
    if (bpp_build_soap_req(&d, &list)) {
      UINT8 rc = BPP_CreateJob(&list, cb.has_job_params && r.precise_job);
      // The texts went with the request; the items were copied.
      GKI_freebuf(list.p_items);
      if (rc == 0) {
        bp.result = 0;
        bp.pending = BTA_PR_BP_PEND_CREATE;
        bp.ref_obj = cb.has_job_params && r.ref_channel;
        ok = TRUE;
      } else {
        APPL_TRACE_ERROR("BPP_CreateJob failed with status (%d)", rc);
        if (list.p_text) GKI_freebuf(list.p_text);
      }
    }
  }
  if (!ok) {
    bp.doc_active = bp.polling = FALSE;
    bp.result = BTA_PR_FAIL;
    stop_all();
  }
  return ok;
}

void on_connect(UINT8 chnl) {
  bp.result = 0;
  bp.n_conn++;
  if (chnl == kChnlJob) {
    if (cb.oper == BTA_PR_OP_PRINT) {
      BPP_ConnStatusService();
    } else {
      bp.pending = BTA_PR_BP_PEND_PR_ATTR;
      BPP_GetPrAttrs(0xFFFFFFFF, kChnlJob);
    }
  } else if (chnl == kChnlStatus) {
    create_job();
    tBTA_PR d;
    d.service = BTA_PR_BPP_SERVICE_ID;
    report(BTA_PR_OPEN_EVT, &d);
  }
}

void on_create_rsp(const tBPP_JOB_RSP* r) {
  bp.pending = BTA_PR_BP_PEND_NONE;
  bp.bytes_sent = 0;
  UINT16 op_status = r ? r->op_status : 0x0500;
  if (op_status > 2) {
    bp.doc_active = bp.polling = FALSE;
    bp.result = op_status == kOpStatusFmt ? BTA_PR_BP_FMT_UNSUPP : BTA_PR_BP_JOB_FAIL;
    APPL_TRACE_ERROR("Problem creating BPP Job (0x%04x)", op_status);
    stop_all();
    return;
  }
  bp.job_id = r->job_id;
  if (bp.cancel_pending) {
    bta_bp_cancel_job(&bp);
    return;
  }
  if (bp.polling) BPP_GetEvent(bp.job_id);
  bta_pr_simple_event(BTA_PR_BP_ACTIVE_EVT);
  if (BPP_SendDoc(bp.job_id, cb.p_name, bta_bp_get_header(), bp.ref_obj) == 0)
    bp.pending = BTA_PR_BP_PEND_DOC;
}

void on_doc_cmpl(UINT8 status) {
  if (!bp.doc_active) {
    APPL_TRACE_WARNING("BP: bta_bp_doc_complete (EXTRA: ignoring...)");
    return;
  }
  bp.doc_active = FALSE;
  bp.pending = BTA_PR_BP_PEND_NONE;
  if (status == 0) {
    bp.result = 0;
  } else {
    bp.result = BTA_PR_BP_JOB_FAIL;
    bp.polling = FALSE;
  }
  report_result(bp.result);
  if (!(bp.result == 0 && bp.polling)) stop_all();
}

void finish_job(UINT8 status, const tBPP_JOB_RSP* r) {
  if (bp.doc_active) {
    bp.doc_active = FALSE;
    report_result(status);
  }
  if (bp.polling && r) report_status(r->job_state, r->pr_state, r->pr_state_rsn);
  if (bp.job_id) {
    bta_sys_stop_timer(&bp.timer);
    bp.job_id = 0;
    bp.polling = FALSE;
    stop_all();
  }
}

void on_get_event(const tBPP_JOB_RSP* r) {
  UINT8 status = BTA_PR_BP_JOB_FAIL;
  if (!r || r->op_status > 2) {
    APPL_TRACE_ERROR("BP Get Event received operation status (0x%04x)", r ? r->op_status : 0);
    finish_job(status, r);
    return;
  }
  APPL_TRACE_EVENT("BP Get Evt rx'd: jobst %d, prst %d, reason %d", r->job_state, r->pr_state,
                   r->pr_state_rsn);
  bool finish = false;
  switch (r->job_state) {
    case kJobPrinting:
      if (r->pr_state == kPrinterIdle) {
        if (++bp.idle_count >= kIdleRun) {
          bp.idle_count = 0;
          finish = true;
        }
      } else {
        bp.idle_count = 0;
      }
      break;
    case kJobCompleted:
    case kJobAborted:
    case kJobCancelled:
      if (r->job_state == kJobCompleted)
        status = 0;
      else
        bp.result = BTA_PR_BP_JOB_FAIL;
      finish = bp.pending != BTA_PR_BP_PEND_CANCEL;
      break;
    default:
      break;
  }
  if (finish) {
    finish_job(status, r);
    return;
  }
  if (bp.polling) {
    report_status(r->job_state, r->pr_state, r->pr_state_rsn);
    BPP_GetEvent(bp.job_id);
  }
}

void on_job_attr(const tBPP_JOB_RSP* r) {
  bp.pending = BTA_PR_BP_PEND_NONE;
  UINT16 st = r ? r->job_state : kJobAborted;
  if (bp.polling) report_status(st, 0, 1);
  if (st == kJobCompleted || st == kJobAborted || st == kJobCancelled) {
    bp.polling = FALSE;
    if (st != kJobCompleted) bp.result = BTA_PR_BP_JOB_FAIL;
    if (bp.job_id) {
      bp.job_id = 0;
      stop_all();
    }
  } else if (bp.cancel_pending) {
    bta_bp_cancel_job(&bp);
  }
}

void on_cancel_rsp() {
  bp.pending = BTA_PR_BP_PEND_NONE;
  bp.result = BTA_PR_BP_JOB_FAIL;
  bp.doc_active = bp.polling = FALSE;
  stop_all();
}

// Copies a text into the record's storage; false when it is full.
bool keep_text(char** pp, char* end, const char* src, const char** out) {
  size_t n = strlen(src);
  if ((size_t)(end - *pp) < n + 1) return false;
  memcpy(*pp, src, n + 1);
  *out = *pp;
  *pp += n + 1;
  return true;
}

// The sender frees its response when its channel closes: the record keeps copies.
tBTA_PR_ATTR_NODE* keep_list(char** pp, char* end, const tBPP_TXT_NODE* n) {
  tBTA_PR_ATTR_NODE* head = nullptr;
  tBTA_PR_ATTR_NODE** tail = &head;
  for (; n; n = n->p_next) {
    const char* t = n->p_text ? n->p_text : n->text;
    // Node records are kept aligned for the pointer fields.
    size_t skip = (size_t)(-(uintptr_t)*pp & (alignof(tBTA_PR_ATTR_NODE) - 1));
    if ((size_t)(end - *pp) < skip + sizeof(tBTA_PR_ATTR_NODE)) break;
    auto* node = (tBTA_PR_ATTR_NODE*)(*pp + skip);
    char* save = *pp;
    *pp += skip + sizeof(tBTA_PR_ATTR_NODE);
    const char* kept;
    if (!keep_text(pp, end, t, &kept)) {
      *pp = save;
      break;
    }
    node->p_next = nullptr;
    node->p_text = (char*)kept;
    *tail = node;
    tail = &node->p_next;
  }
  return head;
}

void on_pr_attr(const tBPP_PR_ATTR_RSP* r) {
  bp.pending = BTA_PR_BP_PEND_NONE;
  if (bp.p_caps) GKI_freebuf(bp.p_caps);
  bp.p_caps = (tBTA_PR_BP_ATTR*)GKI_getbuf(sizeof(tBTA_PR_BP_ATTR) + kAttrTextMax);
  if (bp.p_caps) {
    tBTA_PR_BP_ATTR* a = bp.p_caps;
    memset(a, 0, sizeof *a);
    if (!r) {
      bp.result = BTA_PR_FAIL;
      GKI_freebuf(bp.p_caps);
      bp.p_caps = nullptr;
    } else {
      char* p = (char*)(a + 1);
      char* end = p + kAttrTextMax;
      a->bpp_status = r->op_status;
      a->max_copies = r->max_copies;
      a->number_up = r->number_up;
      a->queued_jobs = r->queued_jobs;
      a->btp_width = r->text_width;
      a->btp_height = r->text_height;
      a->num_media = r->n_loaded > 8 ? 8 : r->n_loaded;
      a->media_types[0] = r->media_types[0];
      a->media_types[1] = r->media_types[1];
      char name[sizeof r->name + 1], loc[sizeof r->location + 1];
      snprintf(name, sizeof name, "%.*s", (int)sizeof r->name, r->name);
      snprintf(loc, sizeof loc, "%.*s", (int)sizeof r->location, r->location);
      keep_text(&p, end, name, &a->p_name);
      keep_text(&p, end, loc, &a->p_location);
      for (UINT32 i = 0; i < a->num_media; i++) {
        a->loaded[i].type = r->loaded[i].type;
        if (r->loaded[i].p_size) keep_text(&p, end, r->loaded[i].p_size, &a->loaded[i].p_size);
      }
      a->pr_state = r->pr_state;
      a->pr_state_rsn = r->pr_state_rsn;
      a->sides = r->sides;
      a->quality = r->quality;
      a->orientation = r->orientation;
      a->color = r->color;
      a->p_doc_formats = keep_list(&p, end, r->p_doc_formats);
      a->p_media_sizes = keep_list(&p, end, r->p_media_sizes);
      a->p_img_formats = keep_list(&p, end, r->p_img_formats);
    }
  }
  bp.p_attr_rsp = nullptr;
  BPP_StopSender();
}

void on_close(UINT8 chnl) {
  if (chnl == kChnlJob) {
    bp.pending = BTA_PR_BP_PEND_NONE;
    if (cb.oper == BTA_PR_OP_GETCAPS && cb.svc_idx + 1 < cb.svc_count) {
      APPL_TRACE_EVENT("svc_idx: %d, size: %d, next: %d", cb.svc_idx, cb.svc_count, cb.svc_idx + 1);
      bp.active = FALSE;
      cb.svc_idx++;
      bta_pr_find_service(nullptr);
      return;
    }
  } else if (chnl == kChnlStatus) {
    APPL_TRACE_EVENT("BTA_BP Status channel CLOSED");
  }
  if (bp.n_conn) {
    if (--bp.n_conn) return;
  } else if (bp.result == kNoResult) {
    bp.result = BTA_PR_FAIL;
  }
  APPL_TRACE_EVENT("All channels are closed: doc active = %d", bp.doc_active);
  cb.status = bp.doc_active ? BTA_PR_FAIL : bp.result;
  bp.active = FALSE;
  bp.result = kNoResult;
  bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
}

}  // namespace

void bta_bp_start_sender(void*, const tBTA_PR_BP_START* p_start) {
  tBPP_SND_START s;
  memset(&s, 0, sizeof s);
  s.service = 0;
  s.fs.p_open = bta_bp_open;
  s.fs.p_close = bta_bp_close;
  s.fs.p_read = bta_bp_read;
  s.fs.p_seek = bta_bp_seek;
  s.p_cback = bta_pr_bpc_cback;
  memcpy(s.bd_addr, p_start->p_bd_addr, BD_ADDR_LEN);
  s.scn = p_start->scn;
  s.sec_mask = p_start->sec_mask;
  s.app_id = p_start->app_id;
  bp.active = TRUE;
  bp.n_conn = 0;
  bp.result = kNoResult;
  bp.auth_tried = FALSE;
  if (BPP_StartSender(&s) != 0) {
    bp.active = FALSE;
    cb.status = BTA_PR_BP_NO_START;
    bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
  }
}

void bta_bp_auth_rsp(const UINT8* p_pswd, UINT8 pswd_len, const UINT8* p_uid, UINT8 uid_len) {
  BPP_AuthRsp((const char*)p_pswd, pswd_len, (const char*)p_uid, uid_len);
}

void bta_bp_cancel_job(tBTA_PR_BP_CB* p_bp) {
  p_bp->polling = FALSE;
  if (!p_bp->job_id && !p_bp->doc_active) {
    // Nothing the printer could cancel: closing the channels ends it.
    stop_all();
    return;
  }
  if (p_bp->pending != BTA_PR_BP_PEND_NONE && p_bp->pending != BTA_PR_BP_PEND_DOC) {
    p_bp->cancel_pending = TRUE;
    return;
  }
  p_bp->pending = BTA_PR_BP_PEND_CANCEL;
  p_bp->cancel_pending = FALSE;
  BPP_AbortDoc(p_bp->job_id, kChnlJob);
}

void bta_bp_free(void) {
  if (bp.p_caps) GKI_freebuf(bp.p_caps);
  bta_sys_stop_timer(&bp.timer);
  memset(&bp, 0, sizeof bp);
  bp.result = kNoResult;
}

void bta_bp_handle_evt(BT_HDR* p_msg) {
  switch (p_msg->event) {
    case BTA_PR_BP_CANCEL_STATUS_EVT:
      if (bp.doc_active) {
        APPL_TRACE_EVENT("BP Status Cancelled BEFORE Document Finished");
        bp.polling = FALSE;
      } else if (bp.job_id) {
        APPL_TRACE_EVENT("BP Status Cancelled AFTER Document Finished");
        bp.job_id = 0;
        bp.result = 0;
        stop_all();
      } else {
        APPL_TRACE_EVENT("Cancelling Status without Job...Ignoring");
      }
      break;
    case BTA_PR_BP_CI_READ_EVT: {
      auto* m = (tBTA_FS_CI_READ_EVT*)p_msg;
      // A read that brought data is a good read: the sender ends the
      // document by its size, and an end of file without data ends it too.
      UINT16 st = m->status == BTA_FS_CO_EOF && m->num_read ? BTA_FS_CO_OK : m->status;
      GOEP_ReadRsp((UINT32)m->fd, st, m->num_read, bp.fs_evt);
      break;
    }
    case BTA_PR_BP_CI_OPEN_EVT: {
      auto* m = (tBTA_FS_CI_OPEN_EVT*)p_msg;
      GOEP_OpenRsp((UINT32)m->fd, m->status, m->file_size, bp.fs_evt);
      break;
    }
    case BTA_PR_BP_REF_OBJ_RSP_EVT:
      BPP_GetRefObjRsp(((tBTA_PR_API_REQ*)p_msg)->path);
      break;
    default:
      break;
  }
}

void bta_pr_bpc_cback(UINT8, UINT8 chnl, UINT8 event, void* p_data) {
  APPL_TRACE_DEBUG("EVENT from BPP: bta_pr_bpc_cback: event %d, channel %s[%d]", event,
                   chnl_name(chnl), chnl);
  switch (event) {
    case BPP_SND_START_EVT:
      if (!p_data || !*(UINT8*)p_data) break;
      if (chnl == kChnlJob) {
        bp.active = FALSE;
        cb.status = BTA_PR_BP_NO_START;
        bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
      } else {
        // Without its status channel the job cannot go on; the job channel still closes.
        bp.doc_active = bp.polling = FALSE;
        bp.result = BTA_PR_FAIL;
        BPP_StopSender();
      }
      break;
    case BPP_SND_CON_EVT:
      bta_sys_conn_open(BTA_ID_PR, cb.app_id, cb.bd_addr);
      on_connect(chnl);
      break;
    case BPP_SND_CLOSE_EVT:
      bta_sys_conn_close(BTA_ID_PR, cb.app_id, cb.bd_addr);
      on_close(chnl);
      break;
    case BPP_SND_AUTH_EVT:
      APPL_TRACE_WARNING("Set to BTA_PR_UNAUTH");
      if (!bp.auth_tried) {
        bp.auth_tried = TRUE;
        tBTA_PR d;
        memset(&d, 0, sizeof d);
        if (p_data) memcpy(&d.auth, p_data, sizeof d.auth);
        report(BTA_PR_AUTH_EVT, &d);
      } else {
        bp.auth_tried = FALSE;
        cb.status = bp.result = BTA_PR_BP_UNAUTH;
        BPP_StopSender();
      }
      break;
    case BPP_SND_PROGRESS_EVT: {
      if (!p_data) break;
      // The sender counts the bytes of the object so far.
      struct Prog {
        UINT32 bytes;
        UINT32 size;
      } rec;
      memcpy(&rec, p_data, sizeof rec);
      tBTA_PR d;
      d.prog.obj_size = rec.size;
      if (chnl == kChnlJob) {
        UINT32 delta = rec.bytes >= bp.bytes_sent ? rec.bytes - bp.bytes_sent : rec.bytes;
        bp.bytes_sent = rec.bytes;
        d.prog.bytes = delta;
        if (rec.size && bp.bytes_sent >= rec.size) {
          APPL_TRACE_EVENT("job attr timer started");
          bp.bytes_sent = 0;
          bta_sys_start_timer(&bp.timer, BTA_PR_BP_TIMER_EVT, kTimerMs);
        }
        APPL_TRACE_DEBUG("JOB_CHANNEL PROGRESS Sent %d bytes, total %d/%d bytes", delta, rec.bytes,
                         rec.size);
      } else {
        APPL_TRACE_DEBUG("OBJECT_CHANNEL PROGRESS Sent total %d/%d bytes", rec.bytes, rec.size);
        d.prog.bytes = rec.bytes;
      }
      report(BTA_PR_PROGRESS_EVT, &d);
      break;
    }
    case BPP_SND_DOC_CMPL_EVT:
      on_doc_cmpl(p_data ? *(UINT8*)p_data : BTA_PR_FAIL);
      break;
    case BPP_SND_GET_PR_ATTR_EVT:
      if (cb.oper == BTA_PR_OP_GETCAPS) on_pr_attr((const tBPP_PR_ATTR_RSP*)p_data);
      break;
    case BPP_SND_CREATE_JOB_EVT:
    case BPP_SND_CREATE_PREC_JOB_EVT:
      on_create_rsp((const tBPP_JOB_RSP*)p_data);
      break;
    case BPP_SND_GET_JOB_ATTR_EVT:
      on_job_attr((const tBPP_JOB_RSP*)p_data);
      break;
    case BPP_SND_CANCEL_JOB_EVT:
    case BPP_SND_ABORT_EVT:
      if (bp.pending == BTA_PR_BP_PEND_CANCEL) on_cancel_rsp();
      break;
    case BPP_SND_GET_EVENT_EVT:
      on_get_event((const tBPP_JOB_RSP*)p_data);
      break;
    case BPP_SND_GET_REF_OBJ_EVT: {
      tBTA_PR d;
      d.p_name = (const char*)p_data;
      report(BTA_PR_GET_OBJ_EVT, &d);
      break;
    }
    case BPP_SND_REQ_FAIL_EVT:
      // A request the sender could not make: its answer never comes.
      if (bp.pending == BTA_PR_BP_PEND_CREATE) {
        on_create_rsp(nullptr);
      } else if (bp.pending == BTA_PR_BP_PEND_PR_ATTR) {
        on_pr_attr(nullptr);
      } else if (bp.pending == BTA_PR_BP_PEND_CANCEL) {
        on_cancel_rsp();
      } else if (chnl == kChnlStatus && bp.polling) {
        on_get_event(nullptr);
      }
      break;
    case BPP_SND_TIMEOUT_EVT:
      break;
    default:
      APPL_TRACE_WARNING("bta_pr_bpc_cback unhandled event");
  }
}
