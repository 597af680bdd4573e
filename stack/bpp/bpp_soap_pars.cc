// SOAP body parser: the streaming XML parser with a callback driven by the
// caller's tag tables.
#include <string.h>

#include "bpp_api.h"
#include "bpp_soap.h"
#include "bt_trace.h"

#define BPP_TRACE_DEBUG(...) \
  BT_TRACE(bpp_trace_level, TRACE_LAYER_BPP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

namespace {

#define STK_TOP 7
#define STK_MAX 6

UINT8& top_idx(tBPP_ISP_CB* c) {
  return c->p_xml->evt.stack[STK_TOP];
}

bool eq(const tXML_STR& s, const char* t) {
  size_t n = strlen(t);
  return s.p && s.len == n && memcmp(s.p, t, n) == 0;
}

// s compared over its own length.
bool prefix_of(const tXML_STR& s, const char* t) {
  return s.len <= strlen(t) && memcmp(s.p, t, s.len) == 0;
}

bool prefix_is_level(tBPP_ISP_CB* c, const tXML_STR& pfx) {
  if (c->ns_level < 0) return false;
  return eq(pfx, c->ns_prefix[c->ns_level]);
}

void store_prefix(char* slot, const tXML_STR& s) {
  size_t n = s.len < 2 ? s.len : 2;
  memcpy(slot, s.p, n);
  slot[n] = 0;
}

// The operation named at p (up to end): its code, or 0.
tBPP_SOAP_OP match_op(const char* p, const char* end) {
  for (int i = 0; i < 14; i++) {
    size_t n = strlen(bpp_soap_op_str[i]);
    if (static_cast<size_t>(end - p) < n || memcmp(p, bpp_soap_op_str[i], n) != 0) continue;
    if (p + n == end || p[n] == ' ' || p[n] == '"' || p[n] == 0) return i % 7 + 7;
  }
  return BPP_SOAP_OP_NONE;
}

const char* find(const char* b, const char* e, const char* pat) {
  size_t n = strlen(pat);
  for (const char* p = b; p + n <= e; p++)
    if (memcmp(p, pat, n) == 0) return p;
  return NULL;
}

void call_hdlr(tBPP_ISP_CB* c, UINT8 id, UINT8 event, tXML_EVT_DATA* d) {
  if (id < c->p_tbls->n_elems && c->p_tbls->elems[id].hdlr) c->p_tbls->elems[id].hdlr(c, event, d);
}

void close_elem(tBPP_ISP_CB* c) {
  UINT8 id = bpp_isp_top(c);
  if (c->ns_level >= 0 && bpp_isp_is_ns_tag(c, id, NULL)) {
    c->ns_prefix[c->ns_level][0] = 0;
    c->ns_level--;
  }
  if (top_idx(c) > 0) top_idx(c)--;
  if (top_idx(c) == 0) c->doc_ended = TRUE;
}

BOOLEAN on_tag(tBPP_ISP_CB* c, tXML_EVT_DATA* d) {
  UINT8 parent = bpp_isp_top(c);
  const UINT8* kids = parent < c->p_tbls->n_parents ? c->p_tbls->children[parent] : NULL;
  for (; kids && *kids; kids++) {
    UINT8 id = *kids;
    if (id >= c->p_tbls->n_elems || !eq(d->tag.name, c->p_tbls->elems[id].name)) continue;
    BOOLEAN ns = bpp_isp_is_ns_tag(c, id, NULL);
    if (!ns && d->tag.prefix.p && !prefix_is_level(c, d->tag.prefix)) continue;
    if (ns) {
      if (c->ns_level > 0) {
        bpp_isp_incr_res(c, XML_ERR);
        return 1;
      }
      c->ns_pend = TRUE;
      if (d->tag.prefix.p) store_prefix(c->ns_prefix[c->ns_level + 1], d->tag.prefix);
    }
    if (top_idx(c) >= STK_MAX) break;  // deeper than the tables go
    c->p_xml->evt.stack[++top_idx(c)] = id;
    call_hdlr(c, id, XML_TAG, d);
    return 1;
  }
  c->ns_pend = FALSE;
  c->skip = 1;
  bpp_isp_incr_res(c, XML_WARNING);
  return 1;
}

BOOLEAN on_attr(tBPP_ISP_CB* c, tXML_EVT_DATA* d) {
  const tXML_STR& pfx = d->attr.prefix;
  bool decl = !pfx.p || prefix_of(pfx, "xmlns");
  if (!decl) {
    call_hdlr(c, bpp_isp_top(c), XML_ATTRIBUTE, d);
    return 1;
  }
  UINT8 id = bpp_isp_top(c);
  const tBPP_ISP_NS* row = NULL;
  for (UINT8 i = 0; i < c->p_tbls->n_ns; i++)
    if (c->p_tbls->ns[i].id == id) row = &c->p_tbls->ns[i];
  bool ok = row && row->ns && c->ns_level < 1 && d->attr.value.p &&
            prefix_of(d->attr.value, row->ns) && d->attr.value.len == strlen(row->ns);
  if (ok) {
    char* slot = c->ns_prefix[c->ns_level + 1];
    if (!slot[0])
      store_prefix(slot, d->attr.name);
    else
      ok = d->attr.name.len <= 2 && d->attr.name.len == strlen(slot) &&
           memcmp(d->attr.name.p, slot, d->attr.name.len) == 0;
  }
  if (!ok) {
    BPP_TRACE_DEBUG("XML_ATTRIBUTE: XML_ERR reported");
    bpp_isp_incr_res(c, XML_ERR);
    return 0;
  }
  c->ns_level++;
  c->ns_pend = FALSE;
  return 1;
}

BOOLEAN on_etag(tBPP_ISP_CB* c, tXML_EVT_DATA* d) {
  if (d->etag.prefix.p && !prefix_is_level(c, d->etag.prefix)) return 1;
  UINT8 id = bpp_isp_top(c);
  if (top_idx(c) == 0 || id >= c->p_tbls->n_elems || !eq(d->etag.name, c->p_tbls->elems[id].name))
    return 1;
  close_elem(c);
  return 1;
}

void on_copy(tBPP_ISP_CB* c, tXML_EVT_DATA* d) {
  // The replayed tail continued up to the first delimiter of the new piece,
  // so that an operation name cut by the piece boundary is found.
  UINT32 used = d->copy.used;
  char* tail = d->copy.p_last_bfr;
  if (!tail || used == 0) return;
  char last = tail[used - 1];
  UINT16 n = 0;
  if (!strchr("><  \t\n\r", last) || last == 0) {
    UINT32 keep = used < BPP_ISP_REPLAY - 1 ? used : BPP_ISP_REPLAY - 1;
    memcpy(c->p_replay, tail + used - keep, keep);
    n = static_cast<UINT16>(keep);
    const char* q = d->copy.p_begin;
    const char* qe = c->p_xml->p_end;
    while (q && q < qe && n + 1 < BPP_ISP_REPLAY) {
      char ch = *q++;
      c->p_replay[n++] = ch;
      if (strchr("><  \t\n\r", ch) && ch) break;
    }
    c->p_replay[n] = 0;
    c->replay_used = n;
  }
  if (c->op_found || n == 0) return;
  const char* u = find(c->p_replay, c->p_replay + n, "<u:");
  if (!u) return;
  tBPP_SOAP_OP op = match_op(u + 3, c->p_replay + n);
  if (op) {
    c->op = op;
    c->op_found = TRUE;
    bpp_isp_init_snd_cback_data(c);
  }
}

BOOLEAN xml_cback(tXML_PARSE_EVENT event, tXML_EVT_DATA* d, void* user) {
  tBPP_ISP_CB* c = static_cast<tBPP_ISP_CB*>(user);
  if (c->res > XML_WARNING) {
    BPP_TRACE_DEBUG("bpp_isp_xml_cback: warning");
    return 0;
  }
  if (event == XML_TAG || event == XML_TAG_END || event == XML_ATTRIBUTE || event == XML_CHARDATA) {
    if (c->doc_ended) {
      bpp_isp_incr_res(c, XML_WARNING);
      BPP_TRACE_DEBUG("bpp_isp_xml_cback: ended");
      return 0;
    }
    if (c->skip) {
      if (event == XML_TAG) c->skip++;
      if (event == XML_TAG_END && d->flag) c->skip--;
      BPP_TRACE_DEBUG("bpp_isp_xml_cback: skip level %u", c->skip);
      return 1;
    }
    if (c->ns_pend &&
        !(event == XML_ATTRIBUTE && (!d->attr.prefix.p || prefix_of(d->attr.prefix, "xmlns")))) {
      bpp_isp_incr_res(c, XML_ERR);
      BPP_TRACE_DEBUG("bpp_isp_xml_cback: ns_pend");
      return 0;
    }
  } else if (event == XML_ETAG && c->skip) {
    c->skip--;
    return 1;
  }
  BOOLEAN ok = 1;
  switch (event) {
    case XML_TAG:
      ok = on_tag(c, d);
      break;
    case XML_ATTRIBUTE:
      ok = on_attr(c, d);
      break;
    case XML_TAG_END:
      c->tag_end_seen = TRUE;
      if (d->flag) close_elem(c);
      break;
    case XML_ETAG:
      ok = on_etag(c, d);
      break;
    case XML_CHARDATA:
      // Handled at once: a refused run is reported again, an accepted one
      // never is.
      c->last_cd_id = bpp_isp_top(c);
      call_hdlr(c, c->last_cd_id, XML_CHARDATA, d);
      break;
    case XML_PARTIAL:
      if (c->last_evt != XML_TAG_END && c->last_evt != XML_ETAG) {
        top_idx(c) = c->saved_top;
        c->ns_pend = FALSE;
        if (!c->tag_end_seen) {
          c->ns_level = -1;
          memset(c->ns_prefix, 0, sizeof(c->ns_prefix));
        }
      }
      break;
    case XML_COPY:
      on_copy(c, d);
      break;
    case XML_END:
      ok = top_idx(c) == 0;
      break;
    case XML_MARK:
      c->saved_top = top_idx(c);
      break;
    default:
      break;
  }
  c->last_evt = event;
  return ok;
}

}  // namespace

UINT8 bpp_isp_top(const tBPP_ISP_CB* c) {
  const UINT8* s = c->p_xml->evt.stack;
  return s[s[STK_TOP]];
}

void bpp_isp_init_state(tBPP_ISP_CB* c, tXML_PARSER_STATE* p_xml, const tBPP_SOAP_TBLS* p_tbls) {
  if (c->p_xml && c->p_xml->last_bfr.p) GKI_freebuf(c->p_xml->last_bfr.p);
  if (c->p_replay) GKI_freebuf(c->p_replay);
  if (c->p_rsp) GKI_freebuf(c->p_rsp);
  memset(c, 0, sizeof(*c));
  c->ns_level = -1;
  c->p_tbls = p_tbls;
  c->p_xml = p_xml;
  XML_InitPars(p_xml, xml_cback, c);
  p_xml->last_bfr.p = static_cast<char*>(GKI_getbuf(BPP_ISP_REPLAY));
  p_xml->last_bfr.len = p_xml->last_bfr.p ? BPP_ISP_REPLAY : 0;
  c->p_replay = static_cast<char*>(GKI_getbuf(BPP_ISP_REPLAY));
  if (c->p_replay) c->p_replay[0] = 0;
}

void bpp_isp_close(tBPP_ISP_CB* c) {
  if (c->p_xml) {
    XML_ClosePars(c->p_xml);
    if (c->p_xml->last_bfr.p) GKI_freebuf(c->p_xml->last_bfr.p);
    c->p_xml->last_bfr.p = NULL;
  }
  if (c->p_replay) GKI_freebuf(c->p_replay);
  if (c->p_rsp) GKI_freebuf(c->p_rsp);
  c->p_replay = NULL;
  c->p_rsp = NULL;
  c->p_xml = NULL;
}

BOOLEAN bpp_isp_is_ns_tag(tBPP_ISP_CB* c, UINT8 id, UINT16* p_op) {
  if (p_op) *p_op = 0xFF;
  for (UINT8 i = 0; i < c->p_tbls->n_ns; i++) {
    if (c->p_tbls->ns[i].id > id) break;
    if (c->p_tbls->ns[i].id == id) {
      if (p_op) *p_op = c->p_tbls->ns[i].op;
      return 1;
    }
  }
  return 0;
}

UINT8 bpp_isp_curr_enumtype(tBPP_ISP_CB* c, UINT8* p_type) {
  UINT8 id = bpp_isp_top(c);
  for (UINT8 i = 0; i < c->p_tbls->n_enums; i++) {
    if (c->p_tbls->enums[i].id == id) {
      if (p_type) *p_type = c->p_tbls->enums[i].type;
      return i;
    }
  }
  if (p_type) *p_type = 0;
  return c->p_tbls->n_enums;
}

UINT16 bpp_isp_stoe(tBPP_ISP_CB* c, UINT8 row, const tXML_STR* p_text) {
  if (row >= c->p_tbls->n_enums || !p_text || !p_text->p || p_text->len == 0) return 0;
  const char* const* list = c->p_tbls->enums[row].list;
  if (!list) return 0;
  for (UINT16 i = 1; list[i]; i++)
    if (eq(*p_text, list[i])) return i;
  return 0;
}

void bpp_isp_incr_res(tBPP_ISP_CB* c, UINT16 value) {
  if (value > c->res) c->res = value;
}

void bpp_isp_set_mand_found(tBPP_ISP_CB* c, UINT8 value) {
  if (!c->mand[0])
    c->mand[0] = value;
  else if (!c->mand[1])
    c->mand[1] = value;
}

void bpp_isp_encoding(tBPP_ISP_CB* c, UINT8 event, tXML_EVT_DATA* d) {
  if (event != XML_ATTRIBUTE || !eq(d->attr.name, "encodingStyle")) return;
  if (d->attr.prefix.p && !prefix_is_level(c, d->attr.prefix)) return;
  if (!d->attr.value.p || d->attr.value.len != strlen(bpp_int_enc_ns) ||
      !prefix_of(d->attr.value, bpp_int_enc_ns))
    bpp_isp_incr_res(c, XML_WARNING);
}

void bpp_isp_init_snd_cback_data(tBPP_ISP_CB* c) {
  if (c->p_rsp) GKI_freebuf(c->p_rsp);
  c->p_rsp = NULL;
  if (c->op < BPP_SOAP_GET_PR_ATTR || c->op > BPP_SOAP_GET_MARGINS) return;
  UINT16 n = c->op == BPP_SOAP_GET_PR_ATTR ? BPP_ISP_PR_RSP_SIZE : BPP_ISP_RSP_SIZE;
  c->p_rsp = GKI_getbuf(n);
  if (c->p_rsp) memset(c->p_rsp, 0, n);
  c->p_cur_data = c->p_rsp;
}

UINT16 bpp_isp_parse(tBPP_ISP_CB* c, tXML_PARSER_STATE* p_xml, tXML_INPUT* p_in, UINT8 mode) {
  c->p_xml = p_xml;
  c->op_in_this_call = FALSE;
  if (!c->op_found) {
    char* b = p_in->p_begin;
    char* e = p_in->p_end;
    char* lt = static_cast<char*>(memchr(b, '<', e - b));
    char* gt = static_cast<char*>(memchr(b, '>', e - b));
    // No '<' in the piece: the XML starts at its start (it stays inside).
    char* xml = (!lt || (gt && gt < lt)) ? b : lt;
    const char* at = NULL;
    if (mode == BPP_ISP_MODE_PRINTER) {
      const char* h = static_cast<const char*>(memchr(b, '#', e - b));
      at = h ? h + 1 : NULL;
    } else {
      const char* u = find(b, e, "<u:");
      at = u ? u + 3 : NULL;
    }
    tBPP_SOAP_OP op = at ? match_op(at, e) : BPP_SOAP_OP_NONE;
    if (op) {
      c->op = op;
      c->op_found = TRUE;
      c->op_in_this_call = TRUE;
      if (mode == BPP_ISP_MODE_SENDER) bpp_isp_init_snd_cback_data(c);
    } else {
      BPP_TRACE_DEBUG("Can not find SOAP op");
    }
    p_in->p_begin = xml;
  }
  tBPP_SOAP_REQ* r = c->p_rec;
  if (mode == BPP_ISP_MODE_PRINTER && c->op_found && r) {
    switch (c->op) {
      case BPP_SOAP_GET_PR_ATTR:
      case BPP_SOAP_GET_JOB_ATTR:
        if (!r->p_list)
          r->p_list = static_cast<UINT8*>(GKI_getbuf(c->op == BPP_SOAP_GET_PR_ATTR ? 19 : 6));
        c->p_cur_data = r;
        break;
      case BPP_SOAP_CREATE_JOB:
      case BPP_SOAP_CREATE_PJOB:
      case BPP_SOAP_GET_MARGINS:
        r->p_owner = p_in->p_owner;
        if (!r->p_attrs) {
          r->p_attrs = static_cast<tBPP_ATTR*>(GKI_getbuf(12 * sizeof(tBPP_ATTR)));
          if (r->p_attrs) memset(r->p_attrs, 0, 12 * sizeof(tBPP_ATTR));
        }
        c->p_cur_data = r->p_attrs;
        break;
      default:
        c->p_cur_data = r;
        break;
    }
  }
  tXML_RESULT xr = XML_MulParse(p_xml, p_in);
  if (!c->op_found && xr != XML_NO_END)
    bpp_isp_incr_res(c, XML_ERR);
  else if (!c->doc_ended)
    bpp_isp_incr_res(c, XML_WARNING);
  if (mode == BPP_ISP_MODE_PRINTER && r) {
    r->complete = (xr == XML_SUCCESS && c->doc_ended && c->cmpl_mark) ? 1 : 0;
    if (xr == XML_SUCCESS || xr == XML_NO_END) {
      if (c->op == BPP_SOAP_CREATE_JOB || c->op == BPP_SOAP_CREATE_PJOB ||
          c->op == BPP_SOAP_GET_MARGINS) {
        p_in->p_owner = NULL;
        for (UINT8 i = 0; r->p_attrs && i < r->n_attrs && i < 12; i++) {
          tBPP_ATTR* a = &r->p_attrs[i];
          if (a->type == BPP_ATTR_TEXT && a->p)
            const_cast<char*>(static_cast<const char*>(a->p))[a->len] = 0;
        }
      } else if ((c->op == BPP_SOAP_GET_PR_ATTR || c->op == BPP_SOAP_GET_JOB_ATTR) &&
                 xr == XML_SUCCESS && c->op_in_this_call && r->count == 0 && r->p_list) {
        r->p_list[0] = BPP_ATTR_ALL;
        r->count = 1;
      }
    }
  }
  return xr > c->res ? xr : c->res;
}
