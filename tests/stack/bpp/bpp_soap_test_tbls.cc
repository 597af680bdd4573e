#include "bpp_soap_test_tbls.h"

#include <stdlib.h>
#include <string.h>

namespace {

enum { DOC, ENV, BODY, GPA, REQ, PATTR, CJ, COPIES, JNAME, N_ELEM };

void pattr(tBPP_ISP_CB* c, UINT8 evt, tXML_EVT_DATA* d) {
  tBPP_SOAP_REQ* r = static_cast<tBPP_SOAP_REQ*>(c->p_cur_data);
  if (evt != XML_CHARDATA || !r || !r->p_list) return;
  UINT8 type;
  UINT8 row = bpp_isp_curr_enumtype(c, &type);
  UINT16 v = bpp_isp_stoe(c, row, &d->ch.value);
  if (v && r->count < 19) r->p_list[r->count++] = static_cast<UINT8>(v);
}

tBPP_ATTR* next_item(tBPP_ISP_CB* c) {
  tBPP_SOAP_REQ* r = c->p_rec;
  if (!r || !r->p_attrs || r->n_attrs >= 12) return NULL;
  return &r->p_attrs[r->n_attrs++];
}

void copies(tBPP_ISP_CB* c, UINT8 evt, tXML_EVT_DATA* d) {
  if (evt != XML_CHARDATA) return;
  tBPP_ATTR* a = next_item(c);
  if (!a) return;
  char t[16] = "";
  memcpy(t, d->ch.value.p, d->ch.value.len < 15 ? d->ch.value.len : 15);
  a->value = static_cast<UINT32>(strtoul(t, NULL, 10));
  a->type = BPP_ATTR_NUM;
  a->attr_id = 27;
}

void jname(tBPP_ISP_CB* c, UINT8 evt, tXML_EVT_DATA* d) {
  if (evt != XML_CHARDATA) return;
  tBPP_ATTR* a = next_item(c);
  if (!a) return;
  a->p = d->ch.value.p;
  a->len = static_cast<UINT16>(d->ch.value.len);
  a->type = BPP_ATTR_TEXT;
  a->attr_id = 24;
}

const tBPP_ISP_ELEM elems[N_ELEM] = {
    {"", NULL},
    {"Envelope", bpp_isp_encoding},
    {"Body", NULL},
    {"GetPrinterAttributes", NULL},
    {"RequestedPrinterAttributes", NULL},
    {"PrinterAttribute", pattr},
    {"CreateJob", NULL},
    {"Copies", copies},
    {"JobName", jname},
};
const UINT8 k_doc[] = {ENV, 0}, k_env[] = {BODY, 0}, k_body[] = {GPA, CJ, 0}, k_gpa[] = {REQ, 0},
            k_req[] = {PATTR, 0}, k_cj[] = {COPIES, JNAME, 0};
const UINT8* const kids[] = {k_doc, k_env, k_body, k_gpa, k_req, NULL, k_cj};
const tBPP_ISP_NS ns[] = {
    {ENV, 0, 0, bpp_int_soap_ns},
    {GPA, 0, BPP_SOAP_GET_PR_ATTR, bpp_int_bpp_ns},
    {CJ, 0, BPP_SOAP_CREATE_JOB, bpp_int_bpp_ns},
};
const tBPP_ISP_ENUM enums[] = {{PATTR, 1, 0, bpp_int_pr_attr}};

}  // namespace

const tBPP_SOAP_TBLS bpp_test_tbls = {elems, kids, ns, enums, N_ELEM, 7, 3, 1};
