#include <stdlib.h>
#include <string.h>

#include "xml_api.h"
#include "xml_int.h"

// Each construct (a tag with its attributes, an end tag, a text run, a
// comment...) is first found whole, then reported. A construct that the
// piece cuts short is kept unreported and parsed again, whole, from the
// replay buffer once the next piece has continued it: no token is ever split
// or reported twice, whatever the piece boundaries.

namespace {

enum { ST_OK, ST_CLEAN, ST_INCOMPLETE, ST_PAUSE, ST_ERR };
enum { K_TEXT, K_PI, K_COMMENT, K_CDATA, K_DECL, K_ETAG, K_STAG };
enum { RES_NONE, RES_ATTRS, RES_AFTER };

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0;
}
inline bool is_delim(char c) {
  return c == '=' || c == '/' || c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char* find2(char* p, char* end, const char* s, size_t n) {
  while (p + n <= end) {
    char* q = static_cast<char*>(memchr(p, s[0], end - p - n + 1));
    if (!q) return nullptr;
    if (memcmp(q, s, n) == 0) return q;
    p = q + 1;
  }
  return nullptr;
}

// Past the '>' that ends a tag or declaration at p, honouring quoted values
// (and, for a declaration, its bracketed internal subset); null when the
// piece ends first.
char* tag_end(char* p, char* end, bool decl) {
  int brackets = 0;
  bool after_eq = false;
  while (p < end) {
    char c = *p++;
    if (c == '>' && brackets == 0) return p;
    if ((c == '"' || c == '\'') && (decl || after_eq)) {
      char* q = static_cast<char*>(memchr(p, c, end - p));
      if (!q) return nullptr;
      p = q + 1;
      after_eq = false;
      continue;
    }
    if (decl) {
      if (c == '[') brackets++;
      if (c == ']' && brackets > 0) brackets--;
    } else if (c == '=') {
      after_eq = true;
    } else if (!is_blank(c)) {
      after_eq = false;
    }
  }
  return nullptr;
}

// Classifies the construct at p (not a blank) and finds its end.
char* stmt_end(char* p, char* end, int* kind) {
  if (*p != '<') {
    *kind = K_TEXT;
    return static_cast<char*>(memchr(p, '<', end - p));
  }
  if (end - p < 2) return nullptr;
  switch (p[1]) {
    case '?': {
      *kind = K_PI;
      char* q = find2(p + 2, end, "?>", 2);
      return q ? q + 2 : nullptr;
    }
    case '/':
      *kind = K_ETAG;
      return tag_end(p + 2, end, false);
    case '!': {
      static const char cdata[] = "<![CDATA[";
      *kind = K_DECL;
      size_t have = end - p;
      if (have < 4) return (memcmp(p, "<!--", have) == 0) ? nullptr : tag_end(p, end, true);
      if (p[2] == '-' && p[3] == '-') {
        *kind = K_COMMENT;
        char* q = find2(p + 4, end, "-->", 3);
        return q ? q + 3 : nullptr;
      }
      if (p[2] == '[') {
        *kind = K_CDATA;
        if (have < 9) return memcmp(p, cdata, have) == 0 ? nullptr : end;  // error found later
        char* q = find2(p + 9, end, "]]>", 3);
        return q ? q + 3 : nullptr;
      }
      return tag_end(p + 2, end, true);
    }
    default:
      *kind = K_STAG;
      return tag_end(p + 1, end, false);
  }
}

// Reads a name at *pp, split at its first colon.
bool read_name(char** pp, char* end, tXML_STR* prefix, tXML_STR* name) {
  char* p = *pp;
  prefix->p = nullptr;
  prefix->len = 0;
  name->p = p;
  while (p < end && !is_delim(*p)) {
    if (*p == ':' && !prefix->p && p > name->p) {
      prefix->p = name->p;
      prefix->len = p - name->p;
      name->p = p + 1;
    }
    p++;
  }
  name->len = p - name->p;
  *pp = p;
  return prefix->p || name->len;
}

// Writes code point cp as UTF-8 at out; 0 when it is no character.
int put_utf8(char* out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Decodes the reference between '&' and ';' (exclusive) into out.
int decode_ref(const char* r, size_t n, char* out) {
  static const struct {
    const char* name;
    char ch;
  } named[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto& e : named) {
    if (strlen(e.name) == n && memcmp(r, e.name, n) == 0) {
      *out = e.ch;
      return 1;
    }
  }
  if (n < 2 || r[0] != '#') return 0;
  bool hex = (r[1] == 'x');
  size_t i = hex ? 2 : 1;
  if (i == n) return 0;
  unsigned long cp = 0;
  for (; i < n; i++) {
    int d;
    char c = r[i];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return 0;
    cp = cp * (hex ? 16 : 10) + d;
    if (cp > 0x10FFFF) return 0;
  }
  return put_utf8(out, cp);
}

}  // namespace

void xml_resolve_refs(tXML_STR* s) {
  char* p = s->p;
  char* end = p + s->len;
  char* amp = static_cast<char*>(memchr(p, '&', s->len));
  if (!amp) return;
  char* out = amp;
  p = amp;
  while (p < end) {
    if (*p != '&') {
      *out++ = *p++;
      continue;
    }
    char* semi = static_cast<char*>(memchr(p + 1, ';', end - p - 1));
    if (!semi) break;
    char buf[4];
    int n = decode_ref(p + 1, semi - p - 1, buf);
    if (n) {
      memcpy(out, buf, n);
      out += n;
      p = semi + 1;
    } else {  // unknown: kept as it stands
      size_t k = semi + 1 - p;
      memmove(out, p, k);
      out += k;
      p += k;
    }
  }
  if (p < end) {
    memmove(out, p, end - p);
    out += end - p;
  }
  s->len = out - s->p;
}

namespace {

BOOLEAN report(tXML_PARSER_STATE* st, tXML_PARSE_EVENT evt) {
  return st->cback(evt, &st->evt, st->p_usr_data);
}

int pause_at(tXML_PARSER_STATE* st, UINT8 how, UINT8 evt, char* p_cur, char* p_stm_end) {
  st->resume = how;
  st->resume_evt = evt;
  st->resume_flag = st->evt.flag;
  st->p_cur = p_cur;
  st->p_stm_end = p_stm_end;
  return ST_PAUSE;
}

void mark(tXML_PARSER_STATE* st) {
  report(st, XML_MARK);
}

// The attributes and the close of a start tag whose name was reported; p is
// after the name or the previous value, e past the tag's '>'.
int stag_rest(tXML_PARSER_STATE* st, char* p, char* e) {
  char* last = e - 1;  // the '>'
  for (;;) {
    while (p < last && is_blank(*p)) p++;
    if (p == last || *p == '/') {
      if (*p == '/' && p + 1 != last) return ST_ERR;
      st->evt.flag = (*p == '/');
      if (!st->evt.flag) st->depth++;
      st->status = 2;
      if (!report(st, XML_TAG_END)) return pause_at(st, RES_AFTER, XML_TAG_END, e, e);
      mark(st);
      return ST_OK;
    }
    if (*p == '=') return ST_ERR;
    auto& a = st->evt.attr;
    if (!read_name(&p, last, &a.prefix, &a.name)) return ST_ERR;
    while (p < last && is_blank(*p)) p++;
    if (p == last || *p != '=') return ST_ERR;
    p++;
    while (p < last && is_blank(*p)) p++;
    if (p == last || (*p != '"' && *p != '\'')) return ST_ERR;
    char q = *p++;
    char* close = static_cast<char*>(memchr(p, q, last - p));
    if (!close) return ST_ERR;
    a.value.p = p;
    a.value.len = close - p;
    xml_resolve_refs(&a.value);
    p = close + 1;
    if (!report(st, XML_ATTRIBUTE)) return pause_at(st, RES_ATTRS, XML_ATTRIBUTE, p, e);
  }
}

// One construct at p (not a blank) ending at e (past it; for text, the '<').
int emit(tXML_PARSER_STATE* st, int kind, char* p, char* e) {
  switch (kind) {
    case K_TEXT: {
      if (st->status < 2) return ST_OK;  // text before the root is ignored
      char* t = e;
      while (t > p && is_blank(t[-1])) t--;
      auto& c = st->evt.ch;
      c.value.p = p;
      c.value.len = t - p;
      c.last = 1;
      xml_resolve_refs(&c.value);
      if (!report(st, XML_CHARDATA)) return pause_at(st, RES_AFTER, XML_CHARDATA, e, e);
      mark(st);
      return ST_OK;
    }
    case K_PI:
    case K_DECL:
      if (kind == K_DECL && st->status >= 2) return ST_ERR;
      st->warned = true;
      return ST_OK;
    case K_CDATA:
      if (e - p < 12 || memcmp(p, "<![CDATA[", 9) != 0) return ST_ERR;
      st->warned = true;
      return ST_OK;
    case K_COMMENT:
      return ST_OK;
    case K_ETAG: {
      if (st->status < 2) return ST_ERR;
      char* q = p + 2;
      auto& t = st->evt.etag;
      if (!read_name(&q, e - 1, &t.prefix, &t.name)) return ST_ERR;
      while (q < e - 1 && is_blank(*q)) q++;
      if (q != e - 1) return ST_ERR;
      if (st->depth > 0 && --st->depth == 0) st->status = 3;
      if (!report(st, XML_ETAG)) return pause_at(st, RES_AFTER, XML_ETAG, e, e);
      mark(st);
      return ST_OK;
    }
    default: {
      char* q = p + 1;
      auto& t = st->evt.tag;
      if (!read_name(&q, e - 1, &t.prefix, &t.name)) return ST_ERR;
      if (q < e - 1 && !is_blank(*q) && *q != '/') return ST_ERR;
      t.p_start = p;
      if (st->status == 3) st->status = 2;
      if (!report(st, XML_TAG)) return pause_at(st, RES_ATTRS, XML_TAG, q, e);
      return stag_rest(st, q, e);
    }
  }
}

// Parses constructs from *pos in [base, base+len); stops at the end, at an
// incomplete construct (*pos at its start), a pause or an error. In the replay
// buffer it also stops once *pos has left the replayed tail.
int run(tXML_PARSER_STATE* st, char* base, UINT32 len, UINT32* pos, UINT32 stop_after) {
  char* end = base + len;
  char* p = base + *pos;
  for (;;) {
    while (p < end && is_blank(*p)) p++;
    *pos = p - base;
    if (*pos >= stop_after) return ST_OK;
    if (p == end) return ST_CLEAN;
    int kind;
    char* e;
    if (st->status < 2 && *p != '<') {  // skip text before the root
      e = static_cast<char*>(memchr(p, '<', end - p));
      p = e ? e : end;
      continue;
    }
    e = stmt_end(p, end, &kind);
    if (!e) return ST_INCOMPLETE;
    int r = emit(st, kind, p, e);
    if (r != ST_OK) return r;
    p = e;
  }
}

bool join_reserve(tXML_PARSER_STATE* st, UINT32 n) {
  if (n <= st->join_cap) return true;
  if (n > 2 * XML_MAX_TAIL) return false;
  if (st->last_bfr.p && n <= st->last_bfr.len) {
    st->p_join = st->last_bfr.p;
    st->join_cap = st->last_bfr.len;
    return true;
  }
  UINT32 cap = st->heap_cap ? st->heap_cap : 256;
  while (cap < n) cap *= 2;
  bool in_heap = st->p_join && st->p_join == st->p_heap;
  if (cap != st->heap_cap) {
    char* h = static_cast<char*>(realloc(st->p_heap, cap));
    if (!h) return false;
    st->p_heap = h;
    st->heap_cap = cap;
  }
  if (!in_heap && st->p_join) memcpy(st->p_heap, st->p_join, st->join_len);
  st->p_join = st->p_heap;
  st->join_cap = st->heap_cap;
  return true;
}

// Keeps [p, p+n) as the tail for the next piece.
bool keep_tail(tXML_PARSER_STATE* st, char* p, UINT32 n) {
  if (!st->last_bfr.p || n >= XML_MAX_TAIL) return false;
  if (st->p_join && p >= st->p_join && p < st->p_join + st->join_cap) {
    memmove(st->p_join, p, n);
  } else {
    st->join_len = 0;
    if (!join_reserve(st, n)) return false;
    memcpy(st->p_join, p, n);
  }
  st->join_len = n;
  st->partial_len = n;
  st->join_taken = 0;
  return true;
}

void clear_join(tXML_PARSER_STATE* st) {
  st->join_len = st->partial_len = st->join_taken = 0;
  st->in_join = false;
}

tXML_RESULT finish(tXML_PARSER_STATE* st, int r, char* stm) {
  if (r == ST_PAUSE) {
    st->pars_res = XML_STOPPED;
    st->evt.flag = XML_STOPPED;
    st->evt.p_last_stm = st->p_cur;
    report(st, XML_PARTIAL);
    return st->pars_res;
  }
  st->resume = RES_NONE;
  tXML_RESULT res = st->warned ? XML_WARNING : XML_SUCCESS;
  if (r == ST_ERR) {
    XML_TRACE_WARNING("XML_MulParse: syntax error");
    clear_join(st);
    res = XML_ERR;
  }
  report(st, XML_END);
  if (r == ST_INCOMPLETE) {
    UINT32 n = static_cast<UINT32>((st->in_join ? st->p_join + st->join_len : st->p_end) - stm);
    bool kept = keep_tail(st, stm, n);
    st->in_join = false;
    if (!kept) {
      clear_join(st);
      XML_TRACE_WARNING("XML_MulParse: %u bytes cut at the end of the piece not kept", n);
      res = st->last_bfr.p ? XML_ERR : XML_NO_END;
    } else {
      st->evt.flag = XML_NO_END;
      st->evt.p_last_stm = st->p_join;
      report(st, XML_PARTIAL);
      res = XML_NO_END;
    }
  } else if (r != ST_ERR) {
    clear_join(st);
  }
  st->pars_res = res;
  return res;
}

// Parses the piece from offset off (direct reading).
tXML_RESULT run_direct(tXML_PARSER_STATE* st, char* p) {
  st->in_join = false;
  UINT32 len = static_cast<UINT32>(st->p_end - st->p_begin);
  UINT32 pos = static_cast<UINT32>(p - st->p_begin);
  int r = run(st, st->p_begin, len, &pos, UINT32_MAX);
  return finish(st, r, st->p_begin + pos);
}

// Parses the kept tail continued by the piece until parsing has left the tail.
tXML_RESULT run_join(tXML_PARSER_STATE* st, UINT32 pos) {
  st->in_join = true;
  UINT32 avail = static_cast<UINT32>(st->p_end - st->p_begin);
  for (;;) {
    int r = run(st, st->p_join, st->join_len, &pos, st->partial_len);
    if (r == ST_OK || r == ST_CLEAN) {
      if (r == ST_CLEAN && st->join_taken < avail) {
        pos = st->join_len;  // only blanks were left: go on in the piece
      }
      UINT32 off = pos - st->partial_len;
      clear_join(st);
      return run_direct(st, st->p_begin + off);
    }
    if (r != ST_INCOMPLETE || st->join_taken == avail) return finish(st, r, st->p_join + pos);
    // The construct goes on in the piece: bring more of it behind the tail.
    UINT32 cut = st->join_len - pos;
    if (cut >= XML_MAX_TAIL) return finish(st, ST_ERR, nullptr);
    UINT32 more = cut < 256 ? 256 : cut;
    if (more > avail - st->join_taken) more = avail - st->join_taken;
    if (!join_reserve(st, st->join_len + more)) return finish(st, ST_ERR, nullptr);
    memcpy(st->p_join + st->join_len, st->p_begin + st->join_taken, more);
    st->join_len += more;
    st->join_taken += more;
  }
}

}  // namespace

void XML_InitPars(tXML_PARSER_STATE* p_st, tXML_CBACK cback, void* p_usr_data) {
  memset(p_st, 0, sizeof(*p_st));
  p_st->cback = cback;
  p_st->p_usr_data = p_usr_data;
}

BOOLEAN XML_InPiece(const tXML_PARSER_STATE* p_st, const tXML_STR* p_s) {
  return p_s->p >= p_st->p_begin && p_s->p + p_s->len <= p_st->p_end;
}

void XML_ClosePars(tXML_PARSER_STATE* p_st) {
  free(p_st->p_heap);
  p_st->p_heap = nullptr;
  p_st->heap_cap = 0;
  p_st->p_join = nullptr;
  p_st->join_cap = 0;
  clear_join(p_st);
}

tXML_RESULT XML_MulParse(tXML_PARSER_STATE* p_st, tXML_INPUT* p_input) {
  tXML_PARSER_STATE* st = p_st;
  XML_TRACE_DEBUG("XML_MulParse status:%d, pars_res: %d", st->status, st->pars_res);
  if (p_input->p_end < p_input->p_begin) return XML_ERR;
  st->p_begin = p_input->p_begin;
  st->p_end = p_input->p_end;
  st->warned = false;
  if (st->status == 0) st->status = 1;

  if (st->resume != RES_NONE) {  // after a pause: the same event again
    st->evt.flag = st->resume_flag;
    if (!report(st, st->resume_evt)) return finish(st, ST_PAUSE, nullptr);
    if (st->resume == RES_AFTER) mark(st);
    char* p = st->p_cur;
    char* e = st->p_stm_end;
    UINT8 how = st->resume;
    st->resume = RES_NONE;
    int r = (how == RES_ATTRS) ? stag_rest(st, p, e) : ST_OK;
    if (r != ST_OK) return finish(st, r, nullptr);
    if (st->in_join) return run_join(st, static_cast<UINT32>(e - st->p_join));
    return run_direct(st, e);
  }

  if (st->partial_len) {
    st->evt.copy.p_begin = st->p_begin;
    st->evt.copy.p_last_bfr = st->p_join;
    st->evt.copy.used = st->partial_len;
    st->evt.flag = st->pars_res;
    report(st, XML_COPY);
    return run_join(st, 0);
  }
  return run_direct(st, st->p_begin);
}
