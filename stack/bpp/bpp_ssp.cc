// Sender side: job description to attribute items, and the response parser's
// tables and handlers.
#include "bpp_ssp.h"

#include <ctype.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

namespace {

enum {
  E_DOC,
  E_ENV,
  E_HEADER,
  E_BODY,
  E_R_GPA,
  E_R_CJ,
  E_R_GJA,
  E_R_CANCEL,
  E_R_EVENT,
  E_R_CPJ,
  E_R_MARGINS,
  E_DOC_FMTS,
  E_SIDES_S,
  E_ORIEN_S,
  E_MSIZES,
  E_MTYPES,
  E_MLOADED,
  E_LMD,
  E_QUAL_S,
  E_IMG_FMTS,
  E_PR_NAME,
  E_PR_LOC,
  E_PR_ST,
  E_PR_RSN,
  E_COLOR,
  E_MAX_COPIES,
  E_NUP,
  E_QUEUED,
  E_TW,
  E_TH,
  E_OPERATOR,
  E_OP_STATUS,
  E_JOB_ID,
  E_JOB_ST,
  E_JOB_NAME,
  E_JOB_USER,
  E_SHEETS,
  E_INTERVENING,
  E_MARGINS,
  E_DOC_FMT,
  E_SIDES,
  E_ORIEN,
  E_MSIZE,
  E_MTYPE,
  E_QUAL,
  E_IMG_FMT,
  E_LM_SIZE,
  E_LM_TYPE,
  E_COUNT
};

tBPP_SSP_CB* ssp(tBPP_ISP_CB* c) {
  return reinterpret_cast<tBPP_SSP_CB*>(c);
}

UINT32 dec(const tXML_STR& v, int base) {
  char t[16] = "";
  memcpy(t, v.p, v.len < 15 ? v.len : 15);
  return static_cast<UINT32>(strtoul(t, NULL, base));
}

void text64(char* dst, const tXML_STR& v) {
  size_t n = v.len < 63 ? v.len : 63;
  memcpy(dst, v.p, n);
  dst[n] = 0;
}

char* pool_take(tBPP_SSP_CB* s, UINT32 n) {
  n = (n + 7) & ~7u;  // rounded up: nodes stay aligned, the zero byte has room
  if (n > GKI_BUF3_SIZE) return NULL;
  if (!s->p_pool || s->pool_left < n) {
    char* b = static_cast<char*>(GKI_getbuf(GKI_BUF3_SIZE));
    if (!b) return NULL;
    GKI_enqueue(&s->pool_q, b);
    s->p_pool = b;
    s->pool_left = GKI_BUF3_SIZE;
  }
  char* p = s->p_pool;
  s->p_pool += n;
  s->pool_left = static_cast<UINT16>(s->pool_left - n);
  return p;
}

void list_add(tBPP_SSP_CB* s, tBPP_TXT_NODE** pp_head, const tXML_STR& v) {
  UINT32 len = v.len < 1024 ? v.len : 1024;
  tBPP_TXT_NODE* n = reinterpret_cast<tBPP_TXT_NODE*>(pool_take(s, sizeof(tBPP_TXT_NODE) + len));
  if (!n) return;
  n->p_next = NULL;
  memcpy(n->text, v.p, len);
  n->text[len] = 0;
  n->p_text = n->text;
  while (*pp_head) pp_head = &(*pp_head)->p_next;
  *pp_head = n;
}

UINT16 enum_val(tBPP_ISP_CB* c, const tXML_STR& v) {
  UINT8 type;
  UINT8 row = bpp_isp_curr_enumtype(c, &type);
  return bpp_isp_stoe(c, row, &v);
}

void op_elem(tBPP_ISP_CB* c, UINT8 evt, tXML_EVT_DATA*) {
  if (evt != XML_TAG) return;
  UINT16 op;
  bpp_isp_is_ns_tag(c, bpp_isp_top(c), &op);
  tBPP_SSP_CB* s = ssp(c);
  if (op != c->op) {
    bpp_isp_incr_res(c, XML_ERR);
    return;
  }
  s->op_elem_seen = TRUE;
  if (c->op == BPP_SOAP_GET_PR_ATTR && c->p_rsp) {
    // The texts of the record live behind it first.
    s->p_pool = static_cast<char*>(c->p_rsp) + sizeof(tBPP_PR_ATTR_RSP);
    s->p_pool += (8 - reinterpret_cast<uintptr_t>(s->p_pool) % 8) % 8;
    s->pool_left =
        static_cast<UINT16>(static_cast<char*>(c->p_rsp) + BPP_ISP_PR_RSP_SIZE - 3 - s->p_pool);
  }
}

void elem(tBPP_ISP_CB* c, UINT8 evt, tXML_EVT_DATA* d) {
  tBPP_SSP_CB* s = ssp(c);
  if (!c->p_rsp || !s->op_elem_seen) return;
  UINT8 id = bpp_isp_top(c);
  bool pr = c->op == BPP_SOAP_GET_PR_ATTR;
  tBPP_PR_ATTR_RSP* a = pr ? static_cast<tBPP_PR_ATTR_RSP*>(c->p_rsp) : NULL;
  tBPP_JOB_RSP* j = pr ? NULL : static_cast<tBPP_JOB_RSP*>(c->p_rsp);
  if (evt == XML_TAG) {
    if (id == E_LMD && a && a->n_loaded < 8) {
      memset(&a->loaded[a->n_loaded], 0, sizeof(a->loaded[0]));
      a->n_loaded++;
    }
    return;
  }
  if (evt != XML_CHARDATA) return;
  const tXML_STR& v = d->ch.value;
  UINT16 e;
  switch (id) {
    case E_OP_STATUS:
      if (a) a->op_status = static_cast<UINT16>(dec(v, 16));
      if (j) j->op_status = static_cast<UINT16>(dec(v, 16));
      break;
    case E_JOB_ID:
      if (j && c->op >= BPP_SOAP_CREATE_JOB && c->op <= BPP_SOAP_CREATE_PJOB) {
        j->job_id = dec(v, 10);
        s->job_id_found = TRUE;
        bpp_isp_set_mand_found(c, E_JOB_ID);
      }
      break;
    case E_MAX_COPIES:
      if (a) a->max_copies = dec(v, 10);
      break;
    case E_NUP:
      if (a) a->number_up = dec(v, 10);
      break;
    case E_QUEUED:
      if (a) a->queued_jobs = dec(v, 10);
      break;
    case E_TW:
      if (a) a->text_width = dec(v, 10);
      break;
    case E_TH:
      if (a) a->text_height = dec(v, 10);
      break;
    case E_SHEETS:
      if (j) j->sheets_completed = dec(v, 10);
      break;
    case E_INTERVENING:
      if (j) j->intervening_jobs = dec(v, 10);
      break;
    case E_PR_NAME:
      if (a) text64(a->name, v);
      break;
    case E_PR_LOC:
    case E_OPERATOR:
      if (a) text64(a->location, v);
      break;
    case E_JOB_NAME:
      if (j && c->op == BPP_SOAP_GET_JOB_ATTR) text64(j->job_name, v);
      break;
    case E_JOB_USER:
      if (j && c->op == BPP_SOAP_GET_JOB_ATTR) text64(j->user_name, v);
      break;
    case E_MARGINS:
      if (j && c->op == BPP_SOAP_GET_MARGINS) {
        text64(j->margins, v);
        s->margins_found = TRUE;
        bpp_isp_set_mand_found(c, E_MARGINS);
      }
      break;
    case E_PR_ST:
    case E_PR_RSN:
      e = enum_val(c, v);
      if (c->op == BPP_SOAP_GET_EVENT && j)
        (id == E_PR_ST ? j->pr_state : j->pr_state_rsn) = e;
      else if (a)
        (id == E_PR_ST ? a->pr_state : a->pr_state_rsn) = e;
      break;
    case E_JOB_ST:
      if (j) j->job_state = enum_val(c, v);
      break;
    case E_SIDES:
    case E_QUAL:
    case E_ORIEN:
      e = enum_val(c, v);
      if (a && e)
        (id == E_SIDES ? a->sides : id == E_QUAL ? a->quality : a->orientation) |= 1u << (e + 3);
      break;
    case E_MTYPE:
      e = enum_val(c, v);
      if (a && e) a->media_types[(e - 1) / 32] |= 1u << ((e - 1) % 32);
      break;
    case E_LM_TYPE:
      if (a && a->n_loaded) a->loaded[a->n_loaded - 1].type = enum_val(c, v);
      break;
    case E_COLOR:
      if (a) {
        char t[8] = "";
        for (UINT32 i = 0; i < v.len && i < 7; i++) t[i] = static_cast<char>(tolower(v.p[i]));
        a->color = v.len == 4 && strcmp(t, "true") == 0;
      }
      break;
    case E_DOC_FMT:
      if (a) list_add(s, &a->p_doc_formats, v);
      break;
    case E_MSIZE:
      if (a) list_add(s, &a->p_media_sizes, v);
      break;
    case E_IMG_FMT:
      if (a) list_add(s, &a->p_img_formats, v);
      break;
    case E_LM_SIZE:
      if (a && a->n_loaded) {
        auto* m = &a->loaded[a->n_loaded - 1];
        for (tBPP_TXT_NODE* n = a->p_media_sizes; n; n = n->p_next)
          if (strlen(n->text) == v.len && memcmp(n->text, v.p, v.len) == 0) m->p_size = n->text;
        if (!m->p_size) {
          char* t = pool_take(s, v.len + 1);
          if (t) {
            memcpy(t, v.p, v.len);
            t[v.len] = 0;
            m->p_size = t;
          }
        }
      }
      break;
    default:
      break;
  }
}

#define R(name) \
  { name, elem }
const tBPP_ISP_ELEM elems[E_COUNT] = {
    {"", NULL},
    {"Envelope", bpp_isp_encoding},
    {"Header", NULL},
    {"Body", NULL},
    {"GetPrinterAttributesResponse", op_elem},
    {"CreateJobResponse", op_elem},
    {"GetJobAttributesResponse", op_elem},
    {"CancelJobResponse", op_elem},
    {"GetEventResponse", op_elem},
    {"CreatePreciseJobResponse", op_elem},
    {"GetMarginsResponse", op_elem},
    R("DocumentFormatsSupported"),
    R("SidesSupported"),
    R("OrientationsSupported"),
    R("MediaSizesSupported"),
    R("MediaTypesSupported"),
    R("MediaLoaded"),
    R("LoadedMediumDetails"),
    R("PrintQualitySupported"),
    R("ImageFormatsSupported"),
    R("PrinterName"),
    R("PrinterLocation"),
    R("PrinterState"),
    R("PrinterStateReasons"),
    R("ColorSupported"),
    R("MaxCopiesSupported"),
    R("NumberUpSupported"),
    R("QueuedJobCount"),
    R("BasicTextPageWidth"),
    R("BasicTextPageHeight"),
    R("PrinterGeneralCurrentOperator"),
    R("OperationStatus"),
    R("JobId"),
    R("JobState"),
    R("JobName"),
    R("JobOriginatingUserName"),
    R("JobMediaSheetsCompleted"),
    R("NumberOfInterveningJobs"),
    R("Margins"),
    R("DocumentFormat"),
    R("Sides"),
    R("Orientation"),
    R("MediaSize"),
    R("MediaType"),
    R("PrintQuality"),
    R("ImageFormat"),
    R("LoadedMediumSize"),
    R("LoadedMediumType"),
};

const UINT8 k_doc[] = {E_ENV, 0};
const UINT8 k_env[] = {E_HEADER, E_BODY, 0};
const UINT8 k_body[] = {E_R_GPA, E_R_CJ, E_R_GJA, E_R_CANCEL, E_R_EVENT, E_R_CPJ, E_R_MARGINS, 0};
const UINT8 k_gpa[] = {E_DOC_FMTS, E_SIDES_S,  E_ORIEN_S,    E_MSIZES,  E_MTYPES, E_MLOADED,
                       E_LMD,      E_QUAL_S,   E_IMG_FMTS,   E_PR_NAME, E_PR_LOC, E_PR_ST,
                       E_PR_RSN,   E_COLOR,    E_MAX_COPIES, E_NUP,     E_QUEUED, E_TW,
                       E_TH,       E_OPERATOR, E_OP_STATUS,  0};
const UINT8 k_job[] = {E_JOB_ID, E_OP_STATUS, 0};
const UINT8 k_gja[] = {E_JOB_ID, E_JOB_ST,      E_JOB_NAME,  E_JOB_USER,
                       E_SHEETS, E_INTERVENING, E_OP_STATUS, 0};
const UINT8 k_event[] = {E_JOB_ID, E_JOB_ST, E_PR_ST, E_PR_RSN, E_OP_STATUS, 0};
const UINT8 k_margins[] = {E_MARGINS, E_OP_STATUS, 0};
const UINT8 k_fmts[] = {E_DOC_FMT, 0}, k_sides[] = {E_SIDES, 0}, k_orien[] = {E_ORIEN, 0},
            k_msizes[] = {E_MSIZE, 0}, k_mtypes[] = {E_MTYPE, 0}, k_mloaded[] = {E_LMD, 0},
            k_lmd[] = {E_LM_SIZE, E_LM_TYPE, 0}, k_qual[] = {E_QUAL, 0}, k_img[] = {E_IMG_FMT, 0};
const UINT8* const kids[E_IMG_FMTS + 1] = {
    k_doc,     k_env,  NULL,    k_body,  k_gpa,    k_job,    k_gja,     k_job, k_event, k_job,
    k_margins, k_fmts, k_sides, k_orien, k_msizes, k_mtypes, k_mloaded, k_lmd, k_qual,  k_img};

const tBPP_ISP_NS ns[] = {
    {E_ENV, 0, 0, bpp_int_soap_ns},
    {E_R_GPA, 0, BPP_SOAP_GET_PR_ATTR, bpp_int_bpp_ns},
    {E_R_CJ, 0, BPP_SOAP_CREATE_JOB, bpp_int_bpp_ns},
    {E_R_GJA, 0, BPP_SOAP_GET_JOB_ATTR, bpp_int_bpp_ns},
    {E_R_CANCEL, 0, BPP_SOAP_CANCEL_JOB, bpp_int_bpp_ns},
    {E_R_EVENT, 0, BPP_SOAP_GET_EVENT, bpp_int_bpp_ns},
    {E_R_CPJ, 0, BPP_SOAP_CREATE_PJOB, bpp_int_bpp_ns},
    {E_R_MARGINS, 0, BPP_SOAP_GET_MARGINS, bpp_int_bpp_ns},
};
const tBPP_ISP_ENUM enums[] = {
    {E_PR_ST, 7, 0, bpp_int_pr_st},    {E_PR_RSN, 18, 0, bpp_int_pr_st_rsn},
    {E_JOB_ST, 12, 0, bpp_int_job_st}, {E_SIDES, 8, 0, bpp_int_sides},
    {E_ORIEN, 9, 0, bpp_int_orien},    {E_MTYPE, 11, 0, bpp_int_md_type},
    {E_QUAL, 10, 0, bpp_int_quality},  {E_LM_TYPE, 11, 0, bpp_int_md_type},
};

void free_pool(tBPP_SSP_CB* s) {
  void* b;
  while ((b = GKI_dequeue(&s->pool_q)) != NULL) GKI_freebuf(b);
  s->p_pool = NULL;
  s->pool_left = 0;
}

}  // namespace

const tBPP_SOAP_TBLS bpp_ssp_tbls = {elems, kids, ns, enums, E_COUNT, E_IMG_FMTS + 1, 8, 8};

void bpp_ssp_init(tBPP_SSP_CB* s) {
  free_pool(s);
  bpp_isp_init_state(&s->isp, &s->xml, &bpp_ssp_tbls);
  GKI_init_q(&s->pool_q);
  s->job_id_found = s->margins_found = s->op_elem_seen = FALSE;
}

UINT8 bpp_ssp_parse(tBPP_SSP_CB* s, char* p_text, UINT16 len) {
  tBPP_ISP_CB* c = &s->isp;
  c->res = 0;
  c->skip = 0;
  tXML_INPUT in{NULL, p_text, p_text + len};
  UINT16 r = bpp_isp_parse(c, &s->xml, &in, BPP_ISP_MODE_SENDER);
  if (r == XML_NO_END) return BPP_SSP_MORE;
  if (r == XML_ERR) return BPP_SSP_REJECT;
  if (r > XML_WARNING) return BPP_SSP_FAIL;
  switch (c->op) {
    case BPP_SOAP_GET_PR_ATTR:
    case BPP_SOAP_CREATE_JOB:
    case BPP_SOAP_GET_JOB_ATTR:
    case BPP_SOAP_CREATE_PJOB:
      return BPP_SSP_DONE;
    case BPP_SOAP_CANCEL_JOB:
    case BPP_SOAP_GET_EVENT:
      return s->job_id_found ? BPP_SSP_DONE : BPP_SSP_REJECT;
    case BPP_SOAP_GET_MARGINS:
      return s->margins_found ? BPP_SSP_DONE : BPP_SSP_REJECT;
    default:
      return BPP_SSP_REJECT;
  }
}

void* bpp_ssp_rsp(tBPP_SSP_CB* s) {
  return s->isp.p_rsp;
}

void BPP_FreePrAttrMem(tBPP_SSP_CB* s) {
  free_pool(s);
  bpp_isp_close(&s->isp);
}

BOOLEAN bpp_build_soap_req(const tBPP_JOB_DESC* d, tBPP_ATTR_LIST* l) {
  memset(l, 0, sizeof(*l));
  const char* texts[4] = {d->job_name, d->user_name, d->doc_format, d->media_size};
  static const UINT8 text_ids[4] = {24, 25, 26, 31};
  size_t tlen = 0;
  for (const char* t : texts)
    if (t && *t) tlen += strlen(t) + 1;
  tBPP_ATTR items[11];
  UINT8 n = 0;
  auto num = [&](UINT32 v, UINT8 id, UINT8 type) {
    items[n].value = v, items[n].len = 1, items[n].type = type, items[n].attr_id = id;
    n++;
  };
  if (d->copies) num(d->copies, 27, BPP_ATTR_NUM);
  if (d->number_up) num(d->number_up, 29, BPP_ATTR_NUM);
  if (d->sides) num(d->sides, 28, BPP_ATTR_SIDES);
  if (d->orientation) num(d->orientation, 30, BPP_ATTR_ORIEN);
  if (d->quality) num(d->quality, 32, BPP_ATTR_QUAL);
  if (d->media_type) num(d->media_type, 33, BPP_ATTR_MD_TYPE);
  if (d->cancel_on_lost_link != 2) num(d->cancel_on_lost_link, 34, BPP_ATTR_BOOL);
  char* store = NULL;
  if (tlen) {
    if (tlen > GKI_MAX_BUF_SIZE) return FALSE;
    store = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(tlen)));
    if (!store) return FALSE;
  }
  char* q = store;
  for (int i = 0; i < 4; i++) {
    if (!texts[i] || !*texts[i]) continue;
    size_t k = strlen(texts[i]);
    for (size_t m = 0; m < k; m++) q[m] = texts[i][m] == ' ' ? '_' : texts[i][m];
    q[k] = 0;
    items[n].p = q, items[n].len = static_cast<UINT16>(k), items[n].type = BPP_ATTR_TEXT;
    items[n].attr_id = text_ids[i];
    n++;
    q += k + 1;
  }
  if (n == 0) return TRUE;
  tBPP_ATTR* arr = static_cast<tBPP_ATTR*>(GKI_getbuf(sizeof(items)));
  if (!arr) {
    if (store) GKI_freebuf(store);
    return FALSE;
  }
  memcpy(arr, items, n * sizeof(tBPP_ATTR));
  l->p_items = arr;
  l->p_text = store;
  l->p_attr = arr;
  l->count = n;
  return TRUE;
}

namespace {

UINT32 masked(const tBPP_SOAP_MSG* m) {
  return m->op == BPP_SOAP_GET_PR_ATTR ? m->attr_mask & 0x007FFFF0u : m->attr_mask & 0x3F0u;
}

// Children of the operation element; 0 done, 4 more follows.
UINT8 children(tBPP_SSB_STATE* st, const tBPP_SOAP_MSG* m, tBPP_PKT* p) {
  switch (m->op) {
    case BPP_SOAP_GET_PR_ATTR:
    case BPP_SOAP_GET_JOB_ATTR: {
      bool pr = m->op == BPP_SOAP_GET_PR_ATTR;
      const char* list = pr ? "RequestedPrinterAttributes" : "RequestedJobAttributes";
      const char* item = pr ? "PrinterAttribute" : "JobAttribute";
      const char* const* names = pr ? bpp_int_pr_attr : bpp_int_job_attr;
      if (!pr && st->idx == 0 && !st->list_open) {
        if (!bpp_isb_put_int(p, "JobId", m->job_id)) return 4;
        st->idx = 1;
      }
      UINT32 mask = masked(m);
      if (!mask) return 0;
      if (!st->list_open) {
        if (!bpp_isb_put_tag(p, list, TRUE)) return 4;
        st->list_open = TRUE;
        st->idx = 1;
      }
      for (; names[st->idx]; st->idx++) {
        if (!(mask & (1u << (st->idx + 3)))) continue;
        if (!bpp_isb_put_str(p, item, names[st->idx])) return 4;
      }
      return bpp_isb_put_tag(p, list, FALSE) ? 0 : 4;
    }
    case BPP_SOAP_CREATE_JOB:
    case BPP_SOAP_CREATE_PJOB: {
      if (!m->p_list || !m->p_list->count) return 0;
      st->idx = bpp_isb_add_attribute(m->p_list, p, &st->media_pos, st->idx, &st->p_leftover);
      return st->idx < m->p_list->count || st->p_leftover ? 4 : 0;
    }
    case BPP_SOAP_CANCEL_JOB:
    case BPP_SOAP_GET_EVENT:
      if (!m->job_id) return 0;
      return bpp_isb_put_int(p, "JobId", m->job_id) ? 0 : 4;
    case BPP_SOAP_GET_MARGINS:
      if (st->idx == 0) {
        if (!bpp_isb_put_str(p, "MediaSize", m->media_size)) return 4;
        st->idx = 1;
      }
      return bpp_isb_put_str(p, "MediaType", bpp_int_md_type[m->media_type]) ? 0 : 4;
    default:
      return 0;
  }
}

}  // namespace

UINT8 bpp_ssb_write(tBPP_SSB_STATE* st, const tBPP_SOAP_MSG* m, tBPP_PKT* p) {
  const char* op = bpp_soap_op_str[m->op - 7];
  p->final = 1;
  if (st->stage == 0) {
    if (bpp_isb_head(op, p, FALSE, &st->head_mask, st->content_len)) return 4;
    st->stage = 1;
    st->idx = 0;
  }
  if (st->stage == 1) {
    if (children(st, m, p)) {
      p->final = 0;
      return 4;
    }
    st->stage = 2;
  }
  if (st->stage == 2) {
    if (!bpp_isb_end_tags(p, op)) {
      p->final = 0;
      return 4;
    }
    st->stage = 3;
  }
  return 0;
}

namespace {

struct SsbDry {
  tBPP_SSB_STATE st;
  const tBPP_SOAP_MSG* m;
};

UINT8 ssb_dry(void* ctx, tBPP_PKT* p) {
  SsbDry* d = static_cast<SsbDry*>(ctx);
  return bpp_ssb_write(&d->st, d->m, p);
}

}  // namespace

UINT8 bpp_ssb_start(tBPP_SSB_STATE* st, const tBPP_SOAP_MSG* m) {
  memset(st, 0, sizeof(*st));
  st->head_mask = BPP_HEAD_ALL;
  if (m->op < BPP_SOAP_GET_PR_ATTR || m->op > BPP_SOAP_GET_MARGINS) return 1;
  if (m->op == BPP_SOAP_GET_PR_ATTR || m->op == BPP_SOAP_GET_JOB_ATTR) {
    if (m->op == BPP_SOAP_GET_JOB_ATTR && !m->job_id) return BPP_SSB_ERR_MASK;
    if (!masked(m) && m->attr_mask) return BPP_SSB_ERR_MASK;
  }
  if (m->op == BPP_SOAP_GET_MARGINS && (!m->media_size || !m->media_type || m->media_type > 34))
    return BPP_SSB_ERR_PARAM;
  // CONTENT-LENGTH is the envelope's whole length, also when it spans
  // packets: measured by writing the request once beforehand.
  SsbDry dry{*st, m};
  UINT32 len = bpp_isb_measure(ssb_dry, &dry);
  bpp_ssb_free(&dry.st);
  if (len == 0xFFFFFFFFu) return 1;
  st->content_len = len;
  return 0;
}

void bpp_ssb_free(tBPP_SSB_STATE* st) {
  if (st->p_leftover) GKI_freebuf(st->p_leftover);
  st->p_leftover = NULL;
}
