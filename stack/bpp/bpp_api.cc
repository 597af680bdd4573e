// API of both printing roles: each call builds one message and posts it to
// the stack task; all state changes happen there.
#include <string.h>

#include "bpp_int.h"
#include "goep_api.h"

namespace {

// A message of `size` bytes plus `extra` bytes of text room behind it.
void* bpp_msg(UINT16 event, UINT8 chnl, UINT8 handle, size_t size, size_t extra = 0) {
  if (size + extra > 0xFFFF) return NULL;
  BT_HDR* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(size + extra)));
  if (!p) return NULL;
  memset(p, 0, size + extra);
  p->event = event;
  p->offset = chnl;
  p->layer_specific = handle;
  return p;
}

// Copies at most `max` bytes of p_src behind the fixed part at *pp.
char* bpp_put_text(char** pp, const char* p_src, size_t len) {
  char* p = *pp;
  if (p_src && len) memcpy(p, p_src, len);
  p[len] = 0;
  *pp = p + len + 1;
  return p;
}

size_t bpp_len(const char* p, size_t max = 0xFFFF) {
  return p ? strnlen(p, max) : 0;
}

UINT8 bpp_post(void* p) {
  if (!p) return BPP_NO_BUF;
  GOEP_SendMsg(p);
  return 0;
}

UINT8 bpp_simple(UINT16 event, UINT8 chnl, UINT8 handle) {
  return bpp_post(bpp_msg(event, chnl, handle, sizeof(BT_HDR)));
}

UINT8 bpp_auth(UINT16 event, UINT8 handle, const char* p_pswd, size_t pswd_len,
               const char* p_uid, size_t uid_len) {
  tBPP_AUTH_MSG* m = static_cast<tBPP_AUTH_MSG*>(
      bpp_msg(event, BPP_CHNL_JOB, handle, sizeof(tBPP_AUTH_MSG), pswd_len + uid_len + 2));
  if (!m) return BPP_NO_BUF;
  char* p = reinterpret_cast<char*>(m + 1);
  m->pswd_len = static_cast<UINT8>(pswd_len);
  m->uid_len = static_cast<UINT8>(uid_len);
  m->p_pswd = bpp_put_text(&p, p_pswd, pswd_len);
  m->p_uid = bpp_put_text(&p, p_uid, uid_len);
  return bpp_post(m);
}

UINT8 bpp_soap_get(UINT8 chnl, tBPP_SOAP_OP op, UINT32 job_id, UINT32 mask,
                   const char* p_text = NULL, UINT16 media_type = 0) {
  size_t tl = bpp_len(p_text, 255);
  tBPP_API_SOAP_MSG* m = static_cast<tBPP_API_SOAP_MSG*>(
      bpp_msg(BPP_CL_API_GET_EVT, chnl, BPP_HANDLE_NONE, sizeof(tBPP_API_SOAP_MSG), tl + 1));
  if (!m) return BPP_NO_BUF;
  char* p = reinterpret_cast<char*>(m + 1);
  m->op = op;
  m->op_status = 0xFFFF;
  m->job_id = job_id;
  m->attr_mask = mask;
  m->media_type = media_type;
  if (p_text) m->p_text = bpp_put_text(&p, p_text, tl);
  return bpp_post(m);
}

}  // namespace

void bpp_free_attr_list(tBPP_ATTR_LIST* p_list) {
  if (!p_list) return;
  GOEP_FreeBuf(&p_list->p_items);
  GOEP_FreeBuf(&p_list->p_text);
  p_list->p_attr = NULL;
  p_list->count = 0;
}

BOOLEAN bpp_copy_attr_list(tBPP_ATTR_LIST* d, const tBPP_ATTR_LIST* s) {
  memset(d, 0, sizeof(*d));
  if (!s || !s->count || !s->p_attr) return TRUE;
  size_t items = sizeof(tBPP_ATTR) * s->count;
  d->p_items = GKI_getbuf(static_cast<UINT16>(items));
  if (!d->p_items) return FALSE;
  memcpy(d->p_items, s->p_attr, items);
  d->p_attr = static_cast<tBPP_ATTR*>(d->p_items);
  d->count = s->count;
  if (s->p_text) {
    // The caller's storage goes with the message and is freed after it.
    d->p_text = s->p_text;
    return TRUE;
  }
  size_t room = 0;
  for (UINT8 i = 0; i < s->count; i++) {
    const tBPP_ATTR& a = s->p_attr[i];
    if (a.type == BPP_ATTR_TEXT) room += a.len + 1;
    if (a.type == BPP_ATTR_MEDIA_LOADED) room += sizeof(tBPP_LOADED_MEDIA) * a.len;
  }
  if (!room) return TRUE;
  if (room > 0xFFFF || !(d->p_text = GKI_getbuf(static_cast<UINT16>(room)))) {
    bpp_free_attr_list(d);
    return FALSE;
  }
  char* p = static_cast<char*>(d->p_text);
  for (UINT8 i = 0; i < s->count; i++) {
    const tBPP_ATTR& a = s->p_attr[i];
    tBPP_ATTR& c = d->p_attr[i];
    if (a.type == BPP_ATTR_TEXT) {
      if (a.p && a.len) memcpy(p, a.p, a.len);
      p[a.len] = 0;
      c.p = p;
      p += a.len + 1;
    } else if (a.type == BPP_ATTR_MEDIA_LOADED) {
      size_t n = sizeof(tBPP_LOADED_MEDIA) * a.len;
      if (a.p && n) memcpy(p, a.p, n);
      c.p = p;
      p += n;
    }
  }
  return TRUE;
}

UINT8 bpp_send_soap_msg(UINT8 handle, UINT8 chnl, tBPP_SOAP_OP op, UINT16 op_status,
                        const tBPP_ATTR_LIST* p_list, UINT32 job_id, UINT32 attr_mask,
                        const char* p_text) {
  UINT16 event = handle == BPP_HANDLE_NONE ? BPP_CL_API_GET_EVT : BPP_SR_API_GET_RSP_EVT;
  size_t tl = bpp_len(p_text, 255);
  tBPP_API_SOAP_MSG* m = static_cast<tBPP_API_SOAP_MSG*>(
      bpp_msg(event, chnl, handle, sizeof(tBPP_API_SOAP_MSG), tl + 1));
  if (!m) return BPP_NO_BUF;
  m->op = op;
  m->op_status = op_status;
  m->job_id = job_id;
  m->attr_mask = attr_mask;
  if (p_text) {
    char* p = reinterpret_cast<char*>(m + 1);
    m->p_text = bpp_put_text(&p, p_text, tl);
  }
  if (!bpp_copy_attr_list(&m->list, p_list)) {
    GKI_freebuf(m);
    return BPP_NO_BUF;
  }
  return bpp_post(m);
}

// Sender.

UINT8 BPP_StartSender(const tBPP_SND_START* p_start) {
  tBPP_SND_START_MSG* m = static_cast<tBPP_SND_START_MSG*>(bpp_msg(
      BPP_CL_API_START_EVT, BPP_CHNL_JOB, BPP_HANDLE_NONE, sizeof(tBPP_SND_START_MSG)));
  if (!m) return BPP_NO_BUF;
  if (p_start) m->start = *p_start;
  return bpp_post(m);
}

UINT8 BPP_StopSender(void) {
  return bpp_simple(BPP_CL_API_STOP_EVT, BPP_CHNL_JOB, BPP_HANDLE_NONE);
}

UINT8 BPP_ConnStatusService(void) {
  return bpp_simple(BPP_CL_API_START_EVT, BPP_CHNL_STATUS, BPP_HANDLE_NONE);
}

UINT8 BPP_DisconnStatusService(void) {
  return bpp_simple(BPP_CL_API_STOP_EVT, BPP_CHNL_STATUS, BPP_HANDLE_NONE);
}

UINT8 BPP_AuthRsp(const char* p_pswd, UINT8 pswd_len, const char* p_uid, UINT8 uid_len) {
  return bpp_auth(BPP_CL_API_AUTHRSP_EVT, BPP_HANDLE_NONE, p_pswd, p_pswd ? pswd_len : 0, p_uid,
                  p_uid ? uid_len : 0);
}

UINT8 BPP_SendDoc(UINT32 job_id, const char* p_name, const char* p_mime, BOOLEAN ref_obj) {
  size_t nl = bpp_len(p_name, BPP_NAME_MAX), ml = bpp_len(p_mime, BPP_NAME_MAX);
  tBPP_PUT_MSG* m = static_cast<tBPP_PUT_MSG*>(bpp_msg(
      BPP_CL_API_PUT_EVT, BPP_CHNL_JOB, BPP_HANDLE_NONE, sizeof(tBPP_PUT_MSG), nl + ml + 2));
  if (!m) return BPP_NO_BUF;
  char* p = reinterpret_cast<char*>(m + 1);
  m->job_id = job_id;
  m->ref_obj = ref_obj;
  m->p_name = bpp_put_text(&p, p_name, nl);
  m->p_mime = bpp_put_text(&p, p_mime, ml);
  return bpp_post(m);
}

UINT8 BPP_CreateJob(const tBPP_ATTR_LIST* p_desc, BOOLEAN precise) {
  UINT8 rc = bpp_send_soap_msg(BPP_HANDLE_NONE, BPP_CHNL_JOB,
                               precise ? BPP_SOAP_CREATE_PJOB : BPP_SOAP_CREATE_JOB, 0xFFFF,
                               p_desc, 0, 0, NULL);
  return rc == BPP_NO_BUF ? BPP_CREATE_NO_BUF : rc;
}

UINT8 BPP_GetPrAttrs(UINT32 attr_mask, tBPP_CHNL chnl) {
  return bpp_soap_get(chnl, BPP_SOAP_GET_PR_ATTR, 0, attr_mask);
}

UINT8 BPP_GetJobAttrs(UINT32 attr_mask, UINT32 job_id, tBPP_CHNL chnl) {
  return bpp_soap_get(chnl, BPP_SOAP_GET_JOB_ATTR, job_id, attr_mask);
}

UINT8 BPP_AbortDoc(UINT32 job_id, tBPP_CHNL chnl) {
  if (job_id == 0) return bpp_simple(BPP_CL_API_ABORT_EVT, BPP_CHNL_JOB, BPP_HANDLE_NONE);
  return bpp_soap_get(chnl, BPP_SOAP_CANCEL_JOB, job_id, 0);
}

UINT8 BPP_GetEvent(UINT32 job_id) {
  return bpp_soap_get(BPP_CHNL_STATUS, BPP_SOAP_GET_EVENT, job_id, 0);
}

UINT8 BPP_GetMargin(const char* p_media_size, UINT16 media_type) {
  return bpp_soap_get(BPP_CHNL_JOB, BPP_SOAP_GET_MARGINS, 0, 0, p_media_size, media_type);
}

UINT8 BPP_FreePrAttrMem(BOOLEAN free_flag, tBPP_CHNL chnl) {
  tBPP_FREE_MSG* m = static_cast<tBPP_FREE_MSG*>(
      bpp_msg(BPP_CL_API_FREE_MEM_EVT, chnl, BPP_HANDLE_NONE, sizeof(tBPP_FREE_MSG)));
  if (!m) return BPP_NO_BUF;
  m->free_flag = free_flag;
  return bpp_post(m);
}

// Printer.

namespace {
UINT8 bpp_pr_setup_msg(UINT8 op, const tBPP_PR_START* p_start) {
  tBPP_PR_SETUP_MSG* m = static_cast<tBPP_PR_SETUP_MSG*>(bpp_msg(
      BPP_SR_API_START_EVT, BPP_CHNL_JOB, BPP_HANDLE_NONE, sizeof(tBPP_PR_SETUP_MSG)));
  if (!m) return BPP_NO_BUF;
  m->setup_op = op;
  if (p_start) m->start = *p_start;
  return bpp_post(m);
}
}  // namespace

UINT8 BPP_StartPrinter(const tBPP_PR_START* p_start) {
  return bpp_pr_setup_msg(BPP_SETUP_START, p_start);
}

UINT8 BPP_StopPrinter(void) {
  return bpp_pr_setup_msg(BPP_SETUP_STOP, NULL);
}

UINT8 BPP_PrClose(UINT8 handle) {
  return bpp_simple(BPP_SR_API_STOP_EVT, BPP_CHNL_JOB, handle);
}

UINT8 BPP_Password(UINT8 handle, const char* p_pswd, const char* p_uid) {
  return bpp_auth(BPP_SR_API_PSWD_EVT, handle, p_pswd, bpp_len(p_pswd, BPP_PSWD_MAX), p_uid,
                  bpp_len(p_uid, BPP_UID_MAX));
}

UINT8 BPP_CreateJobRsp(UINT8 handle, UINT32 job_id, UINT16 status) {
  return bpp_send_soap_msg(handle, BPP_CHNL_JOB, BPP_SOAP_CREATE_JOB, status, NULL, job_id, 0,
                           NULL);
}

UINT8 BPP_CreatePreciseJobRsp(UINT8 handle, UINT32 job_id, UINT16 status) {
  return bpp_send_soap_msg(handle, BPP_CHNL_JOB, BPP_SOAP_CREATE_PJOB, status, NULL, job_id, 0,
                           NULL);
}

UINT8 BPP_CancelJobRsp(UINT8 handle, tBPP_CHNL chnl, UINT32 job_id, UINT16 status) {
  return bpp_send_soap_msg(handle, chnl, BPP_SOAP_CANCEL_JOB, status, NULL, job_id, 0, NULL);
}

UINT8 BPP_GetPrAttrsRsp(UINT8 handle, tBPP_CHNL chnl, const tBPP_ATTR_LIST* p_list,
                        UINT16 status) {
  return bpp_send_soap_msg(handle, chnl, BPP_SOAP_GET_PR_ATTR, status, p_list, 0, 0, NULL);
}

UINT8 BPP_GetJobAttrsRsp(UINT8 handle, tBPP_CHNL chnl, UINT32 job_id, const tBPP_ATTR_LIST* p_list,
                         UINT16 status) {
  return bpp_send_soap_msg(handle, chnl, BPP_SOAP_GET_JOB_ATTR, status, p_list, job_id, 0, NULL);
}

UINT8 BPP_GetEventRsp(UINT8 handle, const tBPP_ATTR_LIST* p_list, UINT16 status) {
  return bpp_send_soap_msg(handle, BPP_CHNL_STATUS, BPP_SOAP_GET_EVENT, status, p_list, 0, 0,
                           NULL);
}

UINT8 BPP_GetMarginsRsp(UINT8 handle, const char* p_margins, UINT16 status) {
  return bpp_send_soap_msg(handle, BPP_CHNL_JOB, BPP_SOAP_GET_MARGINS, status, NULL, 0, 0,
                           p_margins);
}

UINT8 BPP_NameRsp(UINT8 handle, const char* p_name, UINT8 rsp_code) {
  tBPP_NAME_MSG* m = static_cast<tBPP_NAME_MSG*>(
      bpp_msg(BPP_SR_API_PUT_RSP_EVT, BPP_CHNL_JOB, handle, sizeof(tBPP_NAME_MSG)));
  if (!m) return BPP_NO_BUF;
  m->rsp_code = rsp_code;
  size_t n = bpp_len(p_name, BPP_NAME_MAX);
  if (n) memcpy(m->name, p_name, n);
  return bpp_post(m);
}

UINT8 BPP_GetRefObjRsp(const char* p_name) {
  size_t tl = bpp_len(p_name, BPP_NAME_MAX);
  tBPP_API_SOAP_MSG* m = static_cast<tBPP_API_SOAP_MSG*>(bpp_msg(
      BPP_SR_API_GET_RSP_EVT, BPP_CHNL_REF_OBJ, 0, sizeof(tBPP_API_SOAP_MSG), tl + 1));
  if (!m) return BPP_NO_BUF;
  m->op = BPP_SOAP_REF_OBJ;
  if (p_name) {
    char* p = reinterpret_cast<char*>(m + 1);
    m->p_text = bpp_put_text(&p, p_name, tl);
  }
  return bpp_post(m);
}

UINT8 BPP_ConRefObjService(UINT8 handle) {
  tBPP_SND_START_MSG* m = static_cast<tBPP_SND_START_MSG*>(
      bpp_msg(BPP_CL_API_START_EVT, BPP_CHNL_REF_OBJ, handle, sizeof(tBPP_SND_START_MSG)));
  if (!m) return BPP_NO_BUF;
  m->start.service = 2;
  return bpp_post(m);
}

UINT8 BPP_DisconRefObjService(UINT8 handle) {
  return bpp_simple(BPP_CL_API_STOP_EVT, BPP_CHNL_REF_OBJ, handle);
}

UINT8 BPP_GetRefObj(UINT8 handle, const char* p_name, const char* p_obj, UINT32 offset,
                    UINT32 count, BOOLEAN size_flag) {
  size_t tl = bpp_len(p_name, BPP_NAME_MAX), ol = bpp_len(p_obj, BPP_NAME_MAX);
  tBPP_API_SOAP_MSG* m = static_cast<tBPP_API_SOAP_MSG*>(bpp_msg(
      BPP_CL_API_GET_EVT, BPP_CHNL_REF_OBJ, handle, sizeof(tBPP_API_SOAP_MSG), tl + ol + 2));
  if (!m) return BPP_NO_BUF;
  char* p = reinterpret_cast<char*>(m + 1);
  m->p_text = bpp_put_text(&p, p_name, tl);
  m->p_obj = bpp_put_text(&p, p_obj, ol);
  m->offset = offset;
  m->count = count;
  m->size_flag = size_flag;
  return bpp_post(m);
}

UINT8 BPP_Abort(UINT8 handle) {
  return bpp_simple(BPP_CL_API_ABORT_EVT, BPP_CHNL_REF_OBJ, handle);
}
