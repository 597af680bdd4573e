// Printer side: request grammar with its handlers, and the response writer.
#include "bpp_psp.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Turns a printer-side SOAP request into a tBPP_SOAP_REQ record and writes the matching answer
// packet by packet. bpp_psp_parse links the record into the parse state, the shared parser walks
// the tables below and calls their handlers, which fill the record, and the mandatory elements are
// checked once the document ends. For an answer, bpp_psb_start comes first: it measures the
// message with a dry run of bpp_psb_write. bpp_psb_write is then called with a fresh packet for as
// long as it returns 4, with its progress kept in tBPP_PSB_STATE.
enum {
  P_DOC,
  P_ENV,
  P_HEADER,
  P_BODY,
  P_GPA,
  P_CJ,
  P_GJA,
  P_CANCEL,
  P_EVENT,
  P_CPJ,
  P_MARGINS,
  P_REQ_PR,
  // Last id that may have children: kids has P_REQ_JOB + 1 rows, so a new parent element belongs
  // at or before this one.
  P_REQ_JOB,
  P_PR_ATTR,
  P_JOB_ATTR,
  // This id and the next two must stay consecutive, because elem finds their attribute ids with
  // text_ids[id - P_JOB_NAME].
  P_JOB_NAME,
  P_USER,
  P_DOC_FMT,
  P_COPIES,
  P_SIDES,
  P_NUP,
  P_ORIEN,
  P_MSIZE,
  P_QUAL,
  P_MTYPE,
  P_CANCEL_LL,
  P_JOB_ID,
  P_COUNT
};

// The text has a length but no sure terminator, so up to 15 characters go into a zeroed buffer
// first. Text without leading digits gives 0.
UINT32 dec(const tXML_STR& v) {
  char t[16] = "";
  memcpy(t, v.p, v.len < 15 ? v.len : 15);
  return static_cast<UINT32>(strtoul(t, NULL, 10));
}

// Claims the next free slot, or returns null without an array or with twelve items stored, so
// callers must test the result. The default len of 1 is replaced for texts.
tBPP_ATTR* add_item(tBPP_SOAP_REQ* r, UINT8 id, UINT8 type) {
  if (!r->p_attrs || r->n_attrs >= 12) return NULL;
  tBPP_ATTR* a = &r->p_attrs[r->n_attrs++];
  memset(a, 0, sizeof(*a));
  a->attr_id = id;
  a->type = type;
  a->len = 1;
  return a;
}

// A copy of v in the record's text store; null when it does not fit. The
// parser reports at most the one construct that a piece boundary cut from
// its replay buffer, so the store is sized by the first text it keeps.
const char* keep_text(tBPP_SOAP_REQ* r, const tXML_STR& v) {
  UINT32 need = r->text_used + v.len + 1;
  // Allocated once and never moved, since items already point into it. The limit is tested before
  // the size is narrowed to 16 bits.
  if (!r->p_text && need <= GKI_MAX_BUF_SIZE)
    r->p_text = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(need)));
  // Later texts are checked against the buffer's real size. After "Report" text_used is 7, so
  // "Bob" needs 7 + 3 + 1 = 11 bytes and starts at offset 7.
  if (!r->p_text || need > GKI_get_buf_size(r->p_text)) return NULL;
  char* d = r->p_text + r->text_used;
  memcpy(d, v.p, v.len);
  d[v.len] = 0;
  r->text_used = static_cast<UINT16>(need);
  return d;
}

void add_list(tBPP_SOAP_REQ* r, UINT8 v, UINT8 room) {
  if (r->p_list && r->count < room) r->p_list[r->count++] = v;
}

// Compares the operation of the element just opened with the one in c->op and reports a mismatch
// as an error.
void op_elem(tBPP_ISP_CB* c, UINT8 evt, tXML_EVT_DATA*) {
  if (evt != XML_TAG) return;
  UINT16 op;
  bpp_isp_is_ns_tag(c, bpp_isp_top(c), &op);
  if (op != c->op) bpp_isp_incr_res(c, XML_ERR);
}

void elem(tBPP_ISP_CB* c, UINT8 evt, tXML_EVT_DATA* d) {
  tBPP_SOAP_REQ* r = c->p_rec;
  if (evt != XML_CHARDATA || !r) return;
  UINT8 id = bpp_isp_top(c);
  const tXML_STR& v = d->ch.value;
  tBPP_ATTR* a;
  UINT8 type;
  // Index of the text in the value list of the current element; the cases below treat 0 as no
  // match.
  UINT16 e = bpp_isp_stoe(c, bpp_isp_curr_enumtype(c, &type), &v);
  static const UINT8 text_ids[] = {24, 25, 26};
  switch (id) {
    case P_JOB_NAME:
    case P_USER:
    case P_DOC_FMT:
    case P_MSIZE: {
      if (id == P_MSIZE) bpp_isp_set_mand_found(c, P_MSIZE);
      // The record keeps the piece, not the parser's replay buffer.
      const char* t = XML_InPiece(c->p_xml, &v) ? v.p : keep_text(r, v);
      // A text that cannot be kept costs only its own item; parsing goes on.
      if (!t) break;
      a = add_item(r, id == P_MSIZE ? 31 : text_ids[id - P_JOB_NAME], BPP_ATTR_TEXT);
      if (a) {
        // The item only points at the text, so the piece or the record's text store must outlive
        // it.
        a->p = t;
        a->len = static_cast<UINT16>(v.len);
      }
      break;
    }
    case P_COPIES:
    case P_NUP:
      // The whole number: 300 copies stay 300.
      a = add_item(r, id == P_COPIES ? 27 : 29, BPP_ATTR_NUM);
      if (a) a->value = dec(v);
      break;
    case P_SIDES:
    case P_ORIEN:
    case P_QUAL:
    case P_MTYPE:
      if (id == P_MTYPE) bpp_isp_set_mand_found(c, P_MTYPE);
      if (!e) break;
      // The ids are positions in bpp_isb_attr_str, and the value is a position in the list for
      // that type.
      a = add_item(r,
                   id == P_SIDES   ? 28
                   : id == P_ORIEN ? 30
                   : id == P_QUAL  ? 32
                                   : 33,
                   id == P_SIDES   ? BPP_ATTR_SIDES
                   : id == P_ORIEN ? BPP_ATTR_ORIEN
                   : id == P_QUAL  ? BPP_ATTR_QUAL
                                   : BPP_ATTR_MD_TYPE);
      if (a) a->value = e;
      break;
    case P_CANCEL_LL: {
      char t[8] = "";
      for (UINT32 i = 0; i < v.len && i < 7; i++) t[i] = static_cast<char>(tolower(v.p[i]));
      // An empty element counts as true. The length tests make the match exact: "TRUE" passes,
      // "trueish" is neither and adds no item.
      bool yes = v.len == 0 || (v.len == 4 && strcmp(t, "true") == 0);
      bool no = v.len == 5 && strcmp(t, "false") == 0;
      if ((yes || no) && (a = add_item(r, 34, BPP_ATTR_BOOL)) != NULL) a->value = yes;
      break;
    }
    case P_JOB_ID:
      bpp_isp_set_mand_found(c, P_JOB_ID);
      r->job_id = dec(v);
      break;
    case P_PR_ATTR:
      if (e) add_list(r, static_cast<UINT8>(e), 19);
      break;
    case P_JOB_ATTR:
      // Job attributes follow the 19 printer attributes in the shared numbering, so JobName, fifth
      // in its own list, is stored as 24.
      if (e) add_list(r, static_cast<UINT8>(e + 19), 6);
      break;
    default:
      break;
  }
}

#define H(name) \
  { name, elem }
// Indexed by element id, so the rows must keep the order of the enum.
const tBPP_ISP_ELEM elems[P_COUNT] = {
    {"", NULL},
    {"Envelope", bpp_isp_encoding},
    {"Header", NULL},
    {"Body", NULL},
    {"GetPrinterAttributes", op_elem},
    {"CreateJob", op_elem},
    {"GetJobAttributes", op_elem},
    {"CancelJob", op_elem},
    {"GetEvent", op_elem},
    {"CreatePreciseJob", op_elem},
    {"GetMargins", op_elem},
    H("RequestedPrinterAttributes"),
    H("RequestedJobAttributes"),
    H("PrinterAttribute"),
    H("JobAttribute"),
    H("JobName"),
    H("JobOriginatingUserName"),
    H("DocumentFormat"),
    H("Copies"),
    H("Sides"),
    H("NumberUp"),
    H("OrientationRequested"),
    H("MediaSize"),
    H("PrintQuality"),
    H("MediaType"),
    H("CancelOnLostLink"),
    H("JobId"),
};
// The 0 that ends each list is also P_DOC, which therefore can never be listed as a child.
const UINT8 k_doc[] = {P_ENV, 0}, k_env[] = {P_HEADER, P_BODY, 0},
            k_body[] = {P_GPA, P_CJ, P_GJA, P_CANCEL, P_EVENT, P_CPJ, P_MARGINS, 0},
            k_gpa[] = {P_REQ_PR, 0},
            k_job[] = {P_JOB_NAME, P_USER,  P_DOC_FMT, P_COPIES, P_SIDES,     P_NUP,
                       P_ORIEN,    P_MSIZE, P_QUAL,    P_MTYPE,  P_CANCEL_LL, 0},
            k_gja[] = {P_JOB_ID, P_REQ_JOB, 0}, k_id[] = {P_JOB_ID, 0},
            k_margins[] = {P_MSIZE, P_MTYPE, 0}, k_req_pr[] = {P_PR_ATTR, 0},
            k_req_job[] = {P_JOB_ATTR, 0};
const UINT8* const kids[P_REQ_JOB + 1] = {k_doc, k_env, NULL,  k_body,    k_gpa,    k_job,    k_gja,
                                          k_id,  k_id,  k_job, k_margins, k_req_pr, k_req_job};
const tBPP_ISP_NS ns[] = {
    {P_ENV, 0, 0, bpp_int_soap_ns},
    {P_GPA, 0, BPP_SOAP_GET_PR_ATTR, bpp_int_bpp_ns},
    {P_CJ, 0, BPP_SOAP_CREATE_JOB, bpp_int_bpp_ns},
    {P_GJA, 0, BPP_SOAP_GET_JOB_ATTR, bpp_int_bpp_ns},
    {P_CANCEL, 0, BPP_SOAP_CANCEL_JOB, bpp_int_bpp_ns},
    {P_EVENT, 0, BPP_SOAP_GET_EVENT, bpp_int_bpp_ns},
    {P_CPJ, 0, BPP_SOAP_CREATE_PJOB, bpp_int_bpp_ns},
    {P_MARGINS, 0, BPP_SOAP_GET_MARGINS, bpp_int_bpp_ns},
};
const tBPP_ISP_ENUM enums[] = {
    {P_PR_ATTR, 1, 0, bpp_int_pr_attr}, {P_JOB_ATTR, 2, 0, bpp_int_job_attr},
    {P_SIDES, 8, 0, bpp_int_sides},     {P_ORIEN, 9, 0, bpp_int_orien},
    {P_QUAL, 10, 0, bpp_int_quality},   {P_MTYPE, 11, 0, bpp_int_md_type},
};

// The two slots suffice because GetMargins, the most demanding operation, needs two elements.
// Their order does not matter.
bool found(const tBPP_ISP_CB* c, UINT8 id) {
  return c->mand[0] == id || c->mand[1] == id;
}

}  // namespace

// The last two numbers are the row counts of ns and enums and must change with those tables.
const tBPP_SOAP_TBLS bpp_psp_tbls = {elems, kids, ns, enums, P_COUNT, P_REQ_JOB + 1, 8, 6};

// Clearing the pointers makes a repeated call harmless. Items of the record must not be read
// afterwards.
void bpp_psp_free_req(tBPP_SOAP_REQ* r) {
  if (r->p_list) GKI_freebuf(r->p_list);
  if (r->p_attrs) GKI_freebuf(r->p_attrs);
  if (r->p_text) GKI_freebuf(r->p_text);
  r->p_list = NULL;
  r->p_attrs = NULL;
  r->p_text = NULL;
  r->text_used = 0;
}

UINT8 bpp_psp_parse(tBPP_ISP_CB* c, tXML_PARSER_STATE* p_xml, char* p_text, UINT16 len,
                    tBPP_SOAP_REQ* r) {
  // The record starts empty for every piece, so buffers from the previous piece must be freed or
  // taken over before the next call. c->op and c->mand are not reset here.
  memset(r, 0, sizeof(*r));
  c->res = 0;
  c->skip = 0;
  c->p_rec = r;
  tXML_INPUT in{p_text, p_text, p_text + len};
  UINT16 res = bpp_isp_parse(c, p_xml, &in, BPP_ISP_MODE_PRINTER);
  c->p_rec = NULL;
  // Returned before the mandatory check, as the elements may still come in a later piece.
  if (res == XML_NO_END) return BPP_PSP_MORE;
  bool ok = res <= XML_WARNING;
  if (ok) {
    switch (c->op) {
      case BPP_SOAP_GET_PR_ATTR:
      case BPP_SOAP_CREATE_JOB:
      case BPP_SOAP_CREATE_PJOB:
        break;
      case BPP_SOAP_GET_MARGINS:
        ok = found(c, P_MSIZE) && found(c, P_MTYPE);
        break;
      case BPP_SOAP_GET_JOB_ATTR:
      case BPP_SOAP_CANCEL_JOB:
      case BPP_SOAP_GET_EVENT:
        ok = found(c, P_JOB_ID);
        break;
      // Also reached when no operation was recognised.
      default:
        ok = false;
    }
  }
  if (!ok) {
    bpp_psp_free_req(r);
    return BPP_PSP_REJECT;
  }
  return BPP_PSP_DONE;
}

namespace {

// Id 20 is JobId; a list that carries it would otherwise lead to a second JobId element.
bool has_job_id(const tBPP_ATTR_LIST* l) {
  for (UINT8 i = 0; l && i < l->count; i++)
    if (l->p_attr[i].attr_id == 20) return true;
  return false;
}

}  // namespace

UINT8 bpp_psb_write(tBPP_PSB_STATE* st, const tBPP_SOAP_ANSWER* a, tBPP_PKT* p) {
  const char* op = bpp_soap_op_str[a->op];  // the response names follow the requests'
  p->final = 1;
  p->rsp_code = 0x20;
  if (st->stage == 0) {
    // The head writer has already marked the packet as unfinished when it returns nonzero.
    if (bpp_isb_head(op, p, TRUE, &st->head_mask, st->content_len)) return 4;
    st->stage = 1;
  }
  if (st->stage == 1) {
    bool job_id = a->op == BPP_SOAP_CREATE_JOB || a->op == BPP_SOAP_CREATE_PJOB ||
                  a->op == BPP_SOAP_CANCEL_JOB ||
                  (a->op == BPP_SOAP_GET_JOB_ATTR && !has_job_id(a->p_list));
    // Stage 1 is entered again while the list continues, and the flag keeps the element from being
    // repeated. Margins uses the same flag, as GetMargins never writes a JobId.
    if (job_id && !st->job_id_done) {
      if (!bpp_isb_put_int(p, "JobId", a->job_id)) goto more;
      st->job_id_done = TRUE;
    }
    if (a->op == BPP_SOAP_GET_MARGINS && !st->job_id_done) {
      if (!bpp_isb_put_str(p, "Margins", a->margins ? a->margins : "")) goto more;
      st->job_id_done = TRUE;
    }
    if (a->p_list && (a->op == BPP_SOAP_GET_PR_ATTR || a->op == BPP_SOAP_GET_JOB_ATTR ||
                      a->op == BPP_SOAP_GET_EVENT)) {
      // Resumes at st->idx; text left over means that this item was cut at the packet's end.
      st->idx = bpp_isb_add_attribute(a->p_list, p, &st->media_pos, st->idx, &st->p_leftover);
      if (st->idx < a->p_list->count || st->p_leftover) goto more;
    }
    st->stage = 2;
  }
  if (st->stage == 2) {
    char b[48];
    char* q = b;
    bpp_isb_add_op_status(a->op_status, &q, b + sizeof(b));
    if (!bpp_isb_put(p, b, q - b)) goto more;
    st->stage = 3;
  }
  if (st->stage == 3) {
    if (!bpp_isb_end_tags(p, op)) goto more;
    st->stage = 4;
  }
  // A GetEvent answer stays open: the printer sends the next event later.
  if (a->op == BPP_SOAP_GET_EVENT) {
    // The return value is still 0, because this answer is fully written.
    p->final = 0;
    p->rsp_code = 0x10;
  }
  return 0;
more:
  p->final = 0;
  p->rsp_code = 0x10;
  return 4;
}

namespace {

struct PsbDry {
  tBPP_PSB_STATE st;
  const tBPP_SOAP_ANSWER* a;
};

UINT8 psb_dry(void* ctx, tBPP_PKT* p) {
  PsbDry* d = static_cast<PsbDry*>(ctx);
  return bpp_psb_write(&d->st, d->a, p);
}

}  // namespace

UINT8 bpp_psb_start(tBPP_PSB_STATE* st, const tBPP_SOAP_ANSWER* a) {
  memset(st, 0, sizeof(*st));
  st->head_mask = BPP_HEAD_ALL;
  if (a->op < BPP_SOAP_GET_PR_ATTR || a->op > BPP_SOAP_GET_MARGINS) return 1;
  // CONTENT-LENGTH is the whole envelope's length: measured beforehand.
  PsbDry dry{*st, a};
  // The run works on a copy of the state, so the real one stays at stage 0. The answer must not
  // change until it is written, or the length no longer matches.
  UINT32 len = bpp_isb_measure(psb_dry, &dry);
  // A dry run that stopped early may still hold leftover text.
  bpp_psb_free(&dry.st);
  if (len == 0xFFFFFFFFu) return 1;
  st->content_len = len;
  return 0;
}

void bpp_psb_free(tBPP_PSB_STATE* st) {
  if (st->p_leftover) GKI_freebuf(st->p_leftover);
  st->p_leftover = NULL;
}
