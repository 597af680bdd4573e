// bMessage records, the builder that writes them and the parser that reads
// them. Every node and string is an OS-layer buffer of exactly its size; the
// parser streams one character at a time through fixed 100-byte buffers.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "bt_trace.h"
#include "bta_ma_api.h"
#include "gki_api.h"

namespace {

// Sets the size of the parser's tag and value arrays, so each holds at most 99 characters plus the
// terminator. It is also the length of one piece of message text, for which Scan keeps an extra
// byte.
constexpr int kWorkLen = 100;

// Zeroing gives a new node null links, null strings and zero fields, which the list walks and the
// free functions depend on. No constructor runs, so T has to be plain data. The answer is null
// when no buffer can be had.
template <typename T>
T* new_node() {
  T* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p)
    memset(p, 0, sizeof(T));
  else
    APPL_TRACE_ERROR("bta_ma_bmsg: no buffer for a node");
  return p;
}

// The caller owns the copy and releases it with free_str. Null in gives null out, as does a failed
// allocation.
char* dup_str(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s);
  // GKI_getbuf is given a 16-bit size. With 65534 characters n + 1 is 65535 and fits; with 65535
  // it would wrap to 0, so such a string is refused.
  if (n >= 0xFFFF) return nullptr;
  char* p = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(n + 1)));
  if (p)
    memcpy(p, s, n + 1);
  else
    APPL_TRACE_ERROR("bta_ma_bmsg: no buffer for a string");
  return p;
}

void free_str(char* p) {
  if (p) GKI_freebuf(p);
}

// Releases a whole list of cards with the property lists under each kind. The successor is read
// before its node is freed, as a freed node must not be touched.
void free_vcards(tBTA_MA_BMSG_VCARD* v) {
  while (v) {
    tBTA_MA_BMSG_VCARD* next = v->p_next;
    for (int k = 0; k < BTA_MA_VCARD_PROP_MAX; k++) {
      for (tBTA_MA_VCARD_PROP* p = v->p_prop[k]; p;) {
        tBTA_MA_VCARD_PROP* pn = p->p_next;
        free_str(p->p_value);
        free_str(p->p_param);
        GKI_freebuf(p);
        p = pn;
      }
    }
    GKI_freebuf(v);
    v = next;
  }
}

// Frees from the bottom up: texts, message nodes, content nodes, then the body. Null is accepted
// because an envelope need not have a body.
void free_body(tBTA_MA_BMSG_BODY* b) {
  if (!b) return;
  for (tBTA_MA_BMSG_CONTENT* c = b->p_content; c;) {
    tBTA_MA_BMSG_CONTENT* cn = c->p_next;
    for (tBTA_MA_BMSG_MESSAGE* m = c->p_message; m;) {
      tBTA_MA_BMSG_MESSAGE* mn = m->p_next;
      free_str(m->p_text);
      GKI_freebuf(m);
      m = mn;
    }
    GKI_freebuf(c);
    c = cn;
  }
  GKI_freebuf(b);
}

// Nested envelopes form a chain through p_envelope, so a loop releases them at any depth without
// recursion.
void free_envelope(tBTA_MA_BMSG_ENVELOPE* e) {
  while (e) {
    tBTA_MA_BMSG_ENVELOPE* nested = e->p_envelope;
    free_body(e->p_body);
    free_vcards(e->p_recip);
    GKI_freebuf(e);
    e = nested;
  }
}

// Walks with a pointer to the link itself, so an empty list and a filled one end in the same
// assignment. Cards keep the order in which they were added, and a failed allocation leaves the
// list as it was.
tBTA_MA_BMSG_VCARD* append_vcard(tBTA_MA_BMSG_VCARD** pp_head) {
  tBTA_MA_BMSG_VCARD* v = new_node<tBTA_MA_BMSG_VCARD>();
  if (!v) return nullptr;
  while (*pp_head) pp_head = &(*pp_head)->p_next;
  *pp_head = v;
  return v;
}

}  // namespace

// The caller owns the record and gives it back with BTA_MaBmsgFree. Its zeroed read status is
// written as UNREAD by the builder.
tBTA_MA_BMSG_RECORD* BTA_MaBmsgCreate(void) {
  tBTA_MA_BMSG_RECORD* p = static_cast<tBTA_MA_BMSG_RECORD*>(GKI_getbuf(sizeof *p));
  if (!p) {
    APPL_TRACE_ERROR("BTA_MaBmsgCreate failed");
    return nullptr;
  }
  memset(p, 0, sizeof *p);
  return p;
}

// Takes the whole tree down, so every pointer the getters handed out from this record is dead
// afterwards.
void BTA_MaBmsgFree(tBTA_MA_BMSG_RECORD* p_msg) {
  if (!p_msg) return;
  free_str(p_msg->p_folder);
  free_vcards(p_msg->p_orig);
  free_envelope(p_msg->p_envelope);
  GKI_freebuf(p_msg);
}

// The record keeps its own copy. A null folder is ignored and does not clear the old one; if the
// copy fails the folder becomes null, which the builder writes as an empty value.
void BTA_MaBmsgSetFolder(tBTA_MA_BMSG_RECORD* p_msg, const char* p_folder) {
  if (!p_msg || !p_folder) return;
  free_str(p_msg->p_folder);
  p_msg->p_folder = dup_str(p_folder);
}

// The new card belongs to the record: the caller fills it in but must not free it.
tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddOrigToBmsg(tBTA_MA_BMSG_RECORD* p_msg) {
  return p_msg ? append_vcard(&p_msg->p_orig) : nullptr;
}

// A replaced envelope is released with its whole tree so that a second
// envelope in a pushed message does not leak the first.
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToBmsg(tBTA_MA_BMSG_RECORD* p_msg) {
  if (!p_msg) return nullptr;
  free_envelope(p_msg->p_envelope);
  p_msg->p_envelope = new_node<tBTA_MA_BMSG_ENVELOPE>();
  return p_msg->p_envelope;
}

tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddRecipToEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
  return p_env ? append_vcard(&p_env->p_recip) : nullptr;
}

// Any envelope already nested here is freed with all below it, so pointers into the old one must
// be dropped first. If the allocation fails, the link is left null.
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
  if (!p_env) return nullptr;
  free_envelope(p_env->p_envelope);
  p_env->p_envelope = new_node<tBTA_MA_BMSG_ENVELOPE>();
  return p_env->p_envelope;
}

// An envelope holds one body, so a second call frees the first with its text before putting an
// empty one in its place.
tBTA_MA_BMSG_BODY* BTA_MaBmsgAddBodyToEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
  if (!p_env) return nullptr;
  free_body(p_env->p_body);
  p_env->p_body = new_node<tBTA_MA_BMSG_BODY>();
  return p_env->p_body;
}

// Each MSG block of a body gets a content node of its own, appended so that the blocks stay in
// order.
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgAddContentToBody(tBTA_MA_BMSG_BODY* p_body) {
  if (!p_body) return nullptr;
  tBTA_MA_BMSG_CONTENT* c = new_node<tBTA_MA_BMSG_CONTENT>();
  if (!c) return nullptr;
  tBTA_MA_BMSG_CONTENT** pp = &p_body->p_content;
  while (*pp) pp = &(*pp)->p_next;
  *pp = c;
  return c;
}

// Adds one piece of text, copied. A long message is a list of such pieces, and the builder joins
// them with nothing in between.
void BTA_MaBmsgAddMsgContent(tBTA_MA_BMSG_CONTENT* p_content, const char* p_text) {
  if (!p_content || !p_text) return;
  tBTA_MA_BMSG_MESSAGE* m = new_node<tBTA_MA_BMSG_MESSAGE>();
  if (!m) return;
  m->p_text = dup_str(p_text);
  // A node without text must not reach the list, because build_body calls strlen on every p_text.
  if (!m->p_text) {
    GKI_freebuf(m);
    return;
  }
  if (!p_content->p_message || !p_content->p_last) {
    p_content->p_message = m;
  } else {
    m->p_next = p_content->p_last->p_next;
    p_content->p_last->p_next = m;
  }
  // The same pointer serves as the reading position of BTA_MaBmsgGetMsgContent, so add all pieces
  // before reading starts.
  p_content->p_last = m;
}

// Properties of one kind form a list in the order added, so three TEL lines give three nodes under
// one index. Value and parameter are copied, and either may be null.
tBTA_MA_VCARD_PROP* BTA_MaBmsgAddVcardProp(tBTA_MA_BMSG_VCARD* p_vcard,
                                           tBTA_MA_VCARD_PROP_KIND kind, const char* p_value,
                                           const char* p_param) {
  if (!p_vcard || kind >= BTA_MA_VCARD_PROP_MAX) return nullptr;
  tBTA_MA_VCARD_PROP* p = new_node<tBTA_MA_VCARD_PROP>();
  if (!p) return nullptr;
  p->p_value = dup_str(p_value);
  p->p_param = dup_str(p_param);
  tBTA_MA_VCARD_PROP** pp = &p_vcard->p_prop[kind];
  while (*pp) pp = &(*pp)->p_next;
  *pp = p;
  return p;
}

void BTA_MaBmsgSetReadSts(tBTA_MA_BMSG_RECORD* p_msg, UINT8 read_sts) {
  if (p_msg) p_msg->read_sts = read_sts;
}
UINT8 BTA_MaBmsgGetReadSts(const tBTA_MA_BMSG_RECORD* p_msg) {
  return p_msg ? p_msg->read_sts : 0;
}
void BTA_MaBmsgSetMsgType(tBTA_MA_BMSG_RECORD* p_msg, tBTA_MA_MSG_TYPE type) {
  if (p_msg) p_msg->msg_type = type;
}
tBTA_MA_MSG_TYPE BTA_MaBmsgGetMsgType(const tBTA_MA_BMSG_RECORD* p_msg) {
  return p_msg ? p_msg->msg_type : 0;
}
// This and the other pointer getters answer pointers into the record's tree, not copies. They hold
// until that part is replaced or the record is freed.
char* BTA_MaBmsgGetFolder(const tBTA_MA_BMSG_RECORD* p_msg) {
  return p_msg ? p_msg->p_folder : nullptr;
}
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetOrigFromBmsg(const tBTA_MA_BMSG_RECORD* p_msg) {
  return p_msg ? p_msg->p_orig : nullptr;
}
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetEnv(const tBTA_MA_BMSG_RECORD* p_msg) {
  return p_msg ? p_msg->p_envelope : nullptr;
}
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetNextEnv(const tBTA_MA_BMSG_ENVELOPE* p_env) {
  return p_env ? p_env->p_envelope : nullptr;
}
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetRecipFromEnv(const tBTA_MA_BMSG_ENVELOPE* p_env) {
  return p_env ? p_env->p_recip : nullptr;
}
tBTA_MA_BMSG_BODY* BTA_MaBmsgGetBodyFromEnv(const tBTA_MA_BMSG_ENVELOPE* p_env) {
  return p_env ? p_env->p_body : nullptr;
}
void BTA_MaBmsgSetBodyEncoding(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_BMSG_ENCODING encoding) {
  if (p_body) p_body->encoding = encoding;
}
tBTA_MA_BMSG_ENCODING BTA_MaBmsgGetBodyEncoding(const tBTA_MA_BMSG_BODY* p_body) {
  return p_body ? p_body->encoding : 0;
}
// Setting any part id, 0 included, marks the body as multipart.
void BTA_MaBmsgSetBodyPartid(tBTA_MA_BMSG_BODY* p_body, UINT16 part_id) {
  if (!p_body) return;
  p_body->part_id = part_id;
  p_body->is_multipart = 1;
}
UINT16 BTA_MaBmsgGetBodyPartid(const tBTA_MA_BMSG_BODY* p_body) {
  return p_body ? p_body->part_id : 0;
}
BOOLEAN BTA_MaBmsgIsBodyMultiPart(const tBTA_MA_BMSG_BODY* p_body) {
  return p_body ? p_body->is_multipart : 0;
}
void BTA_MaBmsgSetBodyCharset(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_CHARSET charset) {
  if (p_body) p_body->charset = charset;
}
tBTA_MA_CHARSET BTA_MaBmsgGetBodyCharset(const tBTA_MA_BMSG_BODY* p_body) {
  return p_body ? p_body->charset : BTA_MA_CHARSET_UNKNOWN;
}
void BTA_MaBmsgSetBodyLanguage(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_BMSG_LANGUAGE language) {
  if (p_body) p_body->language = language;
}
tBTA_MA_BMSG_LANGUAGE BTA_MaBmsgGetBodyLanguage(const tBTA_MA_BMSG_BODY* p_body) {
  return p_body ? p_body->language : 0;
}
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetContentFromBody(const tBTA_MA_BMSG_BODY* p_body) {
  return p_body ? p_body->p_content : nullptr;
}
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetNextContent(const tBTA_MA_BMSG_CONTENT* p_content) {
  return p_content ? p_content->p_next : nullptr;
}
// Puts p_last back on the first piece, so reading changes the node and the parameter cannot be
// const. The caller then asks BTA_MaBmsgGetNextMsgContent for more until it answers null.
char* BTA_MaBmsgGetMsgContent(tBTA_MA_BMSG_CONTENT* p_content) {
  if (!p_content) return nullptr;
  p_content->p_last = p_content->p_message;
  return p_content->p_last ? p_content->p_last->p_text : nullptr;
}
char* BTA_MaBmsgGetNextMsgContent(tBTA_MA_BMSG_CONTENT* p_content) {
  if (!p_content || !p_content->p_last) return nullptr;
  p_content->p_last = p_content->p_last->p_next;
  return p_content->p_last ? p_content->p_last->p_text : nullptr;
}
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetNextVcard(const tBTA_MA_BMSG_VCARD* p_vcard) {
  return p_vcard ? p_vcard->p_next : nullptr;
}
void BTA_MaBmsgSetVcardVersion(tBTA_MA_BMSG_VCARD* p_vcard, tBTA_MA_VCARD_VERSION version) {
  if (p_vcard) p_vcard->version = version;
}
tBTA_MA_VCARD_VERSION BTA_MaBmsgGetVcardVersion(const tBTA_MA_BMSG_VCARD* p_vcard) {
  return p_vcard ? p_vcard->version : 0;
}
// Answers the first property of the kind; the rest follow through BTA_MaBmsgGetNextVcardProp. The
// bound is checked because kind indexes an array.
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetVcardProp(const tBTA_MA_BMSG_VCARD* p_vcard,
                                           tBTA_MA_VCARD_PROP_KIND kind) {
  return p_vcard && kind < BTA_MA_VCARD_PROP_MAX ? p_vcard->p_prop[kind] : nullptr;
}
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetNextVcardProp(const tBTA_MA_VCARD_PROP* p_prop) {
  return p_prop ? p_prop->p_next : nullptr;
}
char* BTA_MaBmsgGetVcardPropValue(const tBTA_MA_VCARD_PROP* p_prop) {
  return p_prop ? p_prop->p_value : nullptr;
}
char* BTA_MaBmsgGetVcardPropParam(const tBTA_MA_VCARD_PROP* p_prop) {
  return p_prop ? p_prop->p_param : nullptr;
}

// ---- Builder ----

namespace {

// Every line after the first starts with its line break.
void line(tBTA_MA_OBJ_STREAM* s, const char* name, const char* value = nullptr) {
  // With the break in front, the object ends right after END:BMSG with no break behind it. Results
  // of the stream calls are not looked at here, since a stream that has failed stays failed and
  // the status is checked once at the end of the build.
  bta_ma_stream_str(s, "\r\n");
  bta_ma_stream_str(s, name);
  if (value) bta_ma_stream_str(s, value);
}

void build_vcard(tBTA_MA_OBJ_STREAM* s, const tBTA_MA_BMSG_VCARD* v) {
  line(s, "BEGIN:VCARD");
  // Any version other than BTA_MA_VERSION_3_0 is written as 2.1.
  line(s, "VERSION:", v->version == BTA_MA_VERSION_3_0 ? "3.0" : "2.1");
  for (int k = 0; k < BTA_MA_VCARD_PROP_MAX; k++) {
    // N goes into every card, and FN into a 3.0 card, even without a value: a 2.1 card with no
    // name still gets the line "N:". Other properties need a non-empty value.
    const bool always =
        k == BTA_MA_VCARD_PROP_N || (k == BTA_MA_VCARD_PROP_FN && v->version == BTA_MA_VERSION_3_0);
    const tBTA_MA_VCARD_PROP* p = v->p_prop[k];
    // The body runs once even when the list is empty, so that a required property still gets its
    // line. That is why p may be null inside it.
    do {
      const char* value = p ? p->p_value : nullptr;
      if ((value && *value) || always) {
        line(s, vcard_prop_name[k]);
        if (p && p->p_param) {
          bta_ma_stream_str(s, ";");
          bta_ma_stream_str(s, p->p_param);
        }
        bta_ma_stream_str(s, ":");
        if (value) bta_ma_stream_str(s, value);
      }
      p = p ? p->p_next : nullptr;
    } while (p);
  }
  line(s, "END:VCARD");
}

void build_body(tBTA_MA_OBJ_STREAM* s, const tBTA_MA_BMSG_BODY* b) {
  line(s, "BEGIN:BBODY");
  if (b->part_id) {
    line(s, "PARTID:");
    bta_ma_stream_value(s, b->part_id);
  }
  // ENCODING goes out only with the native charset. An unknown charset gives neither line, and an
  // encoding outside the table gives an empty value.
  if (b->charset == BTA_MA_CHARSET_NATIVE) {
    line(s, "CHARSET:NATIVE");
    line(s, "ENCODING:", b->encoding < BTA_MA_BMSG_ENC_MAX ? bmsg_body_encoding[b->encoding] : "");
  } else if (b->charset == BTA_MA_CHARSET_UTF_8) {
    line(s, "CHARSET:UTF-8");
  }
  if (b->language && b->language < BTA_MA_BMSG_LANG_MAX)
    line(s, "LANGUAGE:", bmsg_body_language[b->language]);
  // The length stands ahead of the text in the stream, so the pieces are walked twice. Two pieces
  // of 100 and 20 bytes give LENGTH:120.
  UINT32 length = 0;
  for (const tBTA_MA_BMSG_CONTENT* c = b->p_content; c; c = c->p_next)
    for (const tBTA_MA_BMSG_MESSAGE* m = c->p_message; m; m = m->p_next)
      length += static_cast<UINT32>(strlen(m->p_text));
  line(s, "LENGTH:");
  bta_ma_stream_value(s, length);
  for (const tBTA_MA_BMSG_CONTENT* c = b->p_content; c; c = c->p_next) {
    line(s, "BEGIN:MSG");
    // Without pieces END:MSG follows BEGIN:MSG directly, with no empty line between. With text,
    // the break that line() puts before END:MSG is the one the scanner takes off again when
    // reading.
    if (c->p_message) {
      bta_ma_stream_str(s, "\r\n");
      for (const tBTA_MA_BMSG_MESSAGE* m = c->p_message; m; m = m->p_next)
        bta_ma_stream_str(s, m->p_text);
    }
    line(s, "END:MSG");
  }
  line(s, "END:BBODY");
}

// A body takes precedence: a nested envelope is written only when there is none. The nested one
// goes out in full before the outer END:BENV.
void build_envelope(tBTA_MA_OBJ_STREAM* s, const tBTA_MA_BMSG_ENVELOPE* e) {
  line(s, "BEGIN:BENV");
  for (const tBTA_MA_BMSG_VCARD* v = e->p_recip; v; v = v->p_next) build_vcard(s, v);
  if (e->p_body)
    build_body(s, e->p_body);
  else if (e->p_envelope)
    build_envelope(s, e->p_envelope);
  line(s, "END:BENV");
}

}  // namespace

tBTA_MA_STATUS BTA_MaBuildMapBmsgObj(tBTA_MA_BMSG_RECORD* p_msg, tBTA_MA_OBJ_STREAM* p_stream) {
  if (!p_msg || !p_stream) return BTA_MA_STATUS_FAIL;
  // Written without line(), as no break may come before the first line.
  bta_ma_stream_str(p_stream, "BEGIN:BMSG");
  line(p_stream, "VERSION:1.0");
  line(p_stream, "STATUS:", p_msg->read_sts ? "READ" : "UNREAD");
  const char* type = bta_ma_msg_typ_to_string(p_msg->msg_type);
  line(p_stream, "TYPE:", type ? type : "");
  line(p_stream, "FOLDER:", p_msg->p_folder ? p_msg->p_folder : "");
  for (const tBTA_MA_BMSG_VCARD* v = p_msg->p_orig; v; v = v->p_next) build_vcard(p_stream, v);
  if (p_msg->p_envelope) build_envelope(p_stream, p_msg->p_envelope);
  line(p_stream, "END:BMSG");
  tBTA_MA_STATUS st = bta_ma_stream_ok(p_stream) ? BTA_MA_STATUS_OK : BTA_MA_STATUS_FAIL;
  APPL_TRACE_EVENT("BTA_MA_STATUS =%d (0-OK) BTA_MaBuildMapBmsgObj", st);
  return st;
}

// ---- Parser ----

namespace {

// Envelopes nest at most three deep in a valid message; a bound keeps a
// hostile one from running the stack out.
constexpr int kMaxEnvDepth = 8;

// One instance is shared by all levels of a parse. A level that fails without setting fatal gives
// up only its own object, and its caller reads on from where the stream then stands.
struct Parse {
  tBTA_MA_OBJ_STREAM* s;
  int depth = 0;
  bool fatal = false;  // input ended or nesting too deep: every level stops
};

// A property name up to its colon, leading spaces and tabs skipped.
bool get_tag(Parse& p, char* tag) {
  char c;
  int n = 0;
  do {
    if (!bta_ma_get_char(p.s, &c)) {
      p.fatal = true;
      return false;
    }
  } while (c == ' ' || c == '\t');
  for (;;) {
    if (c == ':') break;
    // A CR before any colon, as on a blank line, ends the calling level without being fatal. So
    // does a name too long for the array: once 99 characters are stored, only the terminator still
    // fits.
    if (c == '\r' || n == kWorkLen - 1) return false;
    // Parameters stay part of the tag: "TEL;CELL:123" gives the tag "TEL;CELL".
    tag[n++] = c;
    if (!bta_ma_get_char(p.s, &c)) {
      p.fatal = true;
      return false;
    }
  }
  tag[n] = 0;
  return n > 0;
}

// A property value up to its CR; the CR and the line feed after it are
// consumed. Answers the length, -1 on failure.
int get_value(Parse& p, char* value) {
  char c;
  int n = 0;
  value[0] = 0;
  for (;;) {
    if (!bta_ma_get_char(p.s, &c)) {
      p.fatal = true;
      return -1;
    }
    if (c == '\r') break;
    // On -1 the array may lack a terminator, so callers check the length before they use the
    // value. The rest of an overlong line is still in the stream.
    if (n == kWorkLen - 1) return -1;
    value[n++] = c;
  }
  value[n] = 0;
  // The character after the CR is dropped unchecked, and running out of input here is no error:
  // the value is already complete.
  bta_ma_get_char(p.s, &c);
  return n;
}

// Message text between BEGIN:MSG and the line END:MSG. Every byte is kept;
// only the marker at a line start, with the line break before it, is not text.
struct Scan {
  // May be null when no node could be had; BTA_MaBmsgAddMsgContent then ignores the text.
  tBTA_MA_BMSG_CONTENT* content;
  char buf[kWorkLen + 1];
  int n = 0;
  int brk = 0;  // held line break before a possible marker: 0, 1 (LF), 2 (CR LF)
  // A CR has been read and it is not yet known whether an LF follows. It is not in buf.
  bool cr = false;
  // Starts true because the line BEGIN:MSG has just been consumed, so an END:MSG on the very next
  // line is found and the message is empty.
  bool line_start = true;
  // Count of marker characters matched so far on the current line.
  int mpos = 0;
};

// The marker takes in its own line break, so the stream is left at the start of the next line,
// where get_tag expects it. END:MSG followed by a lone LF is therefore text.
constexpr char kMarker[] = "END:MSG\r\n";
constexpr int kMarkerLen = sizeof kMarker - 1;

void scan_flush(Scan& sc) {
  if (sc.n == 0) return;
  sc.buf[sc.n] = 0;
  BTA_MaBmsgAddMsgContent(sc.content, sc.buf);
  sc.n = 0;
}

// Pieces are cut by count alone: 250 characters become pieces of 100, 100 and 50, the last one
// flushed by parse_content.
void scan_emit(Scan& sc, char c) {
  sc.buf[sc.n++] = c;
  if (sc.n == kWorkLen) scan_flush(sc);
}

// Handles characters that are not part of a marker match. A line break is held in brk and not
// emitted, since only the next line shows whether it is text or belongs to the marker.
void scan_plain(Scan& sc, char c) {
  if (sc.cr) {
    sc.cr = false;
    if (c == '\n') {
      sc.brk = 2;
      sc.line_start = true;
      return;
    }
    // The held CR was a lone one, so it is text and goes out before c, which is then handled as
    // usual.
    scan_emit(sc, '\r');
  }
  if (c == '\r') {
    sc.cr = true;
  } else if (c == '\n') {
    sc.brk = 1;
    sc.line_start = true;
  } else {
    scan_emit(sc, c);
  }
}

// True when the marker is complete.
bool scan_step(Scan& sc, char c) {
  if (!sc.line_start) {
    scan_plain(sc, c);
    return false;
  }
  // For "Hi", CR LF, "END:MSG", CR LF, the break after "Hi" sets brk to 2, the nine marker
  // characters match, and only "Hi" is kept. For "ENDING" on the second line, three characters
  // match, "I" does not, and the break, "END" and "I" are all emitted.
  if (c == kMarker[sc.mpos]) return ++sc.mpos == kMarkerLen;
  // Not the marker: the held break and the matched part are text.
  int matched = sc.mpos;
  // Cleared before the replay, because scan_plain sets line_start and brk again when c is itself a
  // line break, as on an empty line.
  sc.line_start = false;
  sc.mpos = 0;
  if (sc.brk == 2) scan_emit(sc, '\r');
  if (sc.brk) scan_emit(sc, '\n');
  sc.brk = 0;
  // Replayed through scan_plain because the matched part can end in CR: after "END:MSG" and a CR,
  // eight characters match, and that CR must be held again in case c is an LF.
  for (int i = 0; i < matched; i++) scan_plain(sc, kMarker[i]);
  scan_plain(sc, c);
  return false;
}

bool parse_content(Parse& p, tBTA_MA_BMSG_CONTENT* content) {
  Scan sc;
  sc.content = content;
  char c;
  while (bta_ma_get_char(p.s, &c)) {
    if (scan_step(sc, c)) {
      scan_flush(sc);
      return true;
    }
  }
  // The input ended without a marker. The buffered text is still stored, but the parse as a whole
  // has failed.
  scan_flush(sc);
  p.fatal = true;
  return false;
}

// The card may be null after a failed allocation. The setters ignore null, so its lines are still
// consumed and the stream stays in step.
bool parse_vcard(Parse& p, tBTA_MA_BMSG_VCARD* v) {
  char tag[kWorkLen], value[kWorkLen];
  while (get_tag(p, tag)) {
    int len = get_value(p, value);
    if (!strcmp(tag, "END")) return true;  // its value is not checked
    if (len < 0) return false;
    if (!strcmp(tag, "VERSION")) {
      if (!strcmp(value, "3.0")) {
        BTA_MaBmsgSetVcardVersion(v, BTA_MA_VERSION_3_0);
      } else if (!strcmp(value, "2.1")) {
        BTA_MaBmsgSetVcardVersion(v, BTA_MA_VERSION_2_1);
      } else {
        APPL_TRACE_ERROR("bta_ma_parse_vcard - Invalid vcard version: '%s'", value);
        return false;
      }
    } else if (!strcmp(tag, "N")) {
      BTA_MaBmsgAddVcardProp(v, BTA_MA_VCARD_PROP_N, value, nullptr);
    } else if (!strcmp(tag, "FN")) {
      BTA_MaBmsgAddVcardProp(v, BTA_MA_VCARD_PROP_FN, value, nullptr);
    } else if (!strncmp(tag, "TEL", 3)) {
      // Compared by prefix, so "TEL;CELL" is taken too; the parameter text is not stored.
      BTA_MaBmsgAddVcardProp(v, BTA_MA_VCARD_PROP_TEL, value, nullptr);
    } else if (!strcmp(tag, "EMAIL")) {
      BTA_MaBmsgAddVcardProp(v, BTA_MA_VCARD_PROP_EMAIL, value, nullptr);
    } else {
      APPL_TRACE_ERROR("bta_ma_parse_vcard - Invalid tag: '%s'", tag);
    }
  }
  return false;
}

bool parse_body(Parse& p, tBTA_MA_BMSG_BODY* b) {
  char tag[kWorkLen], value[kWorkLen];
  while (get_tag(p, tag)) {
    int len = get_value(p, value);
    if (!strcmp(tag, "END")) return true;  // its value is not checked
    if (len < 0) return false;
    if (!strcmp(tag, "PARTID")) {
      BTA_MaBmsgSetBodyPartid(b, static_cast<UINT16>(atoi(value)));
    } else if (!strcmp(tag, "ENCODING")) {
      // The position in the name table is the encoding's value. A name not found leaves the
      // encoding as it was.
      int i = 0;
      while (i < BTA_MA_BMSG_ENC_MAX && strcmp(value, bmsg_body_encoding[i])) i++;
      if (i < BTA_MA_BMSG_ENC_MAX)
        BTA_MaBmsgSetBodyEncoding(b, static_cast<tBTA_MA_BMSG_ENCODING>(i));
      else
        APPL_TRACE_ERROR("bta_ma_parse_body - Invalid ENCODING: '%s'", value);
    } else if (!strcmp(tag, "CHARSET")) {
      // Charset names are case-insensitive; the builder writes NATIVE.
      if (!strcasecmp(value, "native"))
        BTA_MaBmsgSetBodyCharset(b, BTA_MA_CHARSET_NATIVE);
      else if (!strcasecmp(value, "UTF-8"))
        BTA_MaBmsgSetBodyCharset(b, BTA_MA_CHARSET_UTF_8);
      else
        APPL_TRACE_ERROR("bta_ma_parse_body - invalid CHARSET: '%s'", value);
    } else if (!strcmp(tag, "LANGUAGE")) {
      int i = 0;
      while (i < BTA_MA_BMSG_LANG_MAX && strcmp(value, bmsg_body_language[i])) i++;
      if (i < BTA_MA_BMSG_LANG_MAX)
        BTA_MaBmsgSetBodyLanguage(b, static_cast<tBTA_MA_BMSG_LANGUAGE>(i));
      else
        APPL_TRACE_ERROR("bta_ma_parse_body - Invalid LANGUAGE: '%s'", value);
    } else if (!strcmp(tag, "LENGTH")) {
      // The text is delimited by its marker.
    } else if (!strcmp(tag, "BEGIN")) {
      if (!strcmp(value, "MSG")) {
        // Without a content node the text is still consumed, and dropped.
        if (!parse_content(p, BTA_MaBmsgAddContentToBody(b))) return false;
      } else {
        APPL_TRACE_ERROR("bta_ma_parse_body - Invalid BEGIN: '%s'", value);
      }
    } else {
      APPL_TRACE_ERROR("bta_ma_parse_body - Invalid tag: '%s'", tag);
    }
  }
  return false;
}

bool parse_envelope(Parse& p, tBTA_MA_BMSG_ENVELOPE* e) {
  // The ninth level is refused. Leaving depth raised does no harm, since fatal ends the parse at
  // all levels.
  if (++p.depth > kMaxEnvDepth) {
    APPL_TRACE_ERROR("bta_ma_parse_envelope - envelopes nested too deep");
    p.fatal = true;
    return false;
  }
  char tag[kWorkLen], value[kWorkLen];
  bool ok = false;
  while (!p.fatal && get_tag(p, tag)) {
    int len = get_value(p, value);
    if (!strcmp(tag, "END")) {
      ok = true;
      break;
    }
    if (len < 0) break;
    if (!strcmp(tag, "BEGIN")) {
      // The results of the nested parsers are not used. A bad card or body does not end the
      // envelope unless fatal is set, which the loop condition tests.
      if (!strcmp(value, "VCARD"))
        parse_vcard(p, BTA_MaBmsgAddRecipToEnv(e));
      else if (!strcmp(value, "BENV"))
        parse_envelope(p, BTA_MaBmsgAddEnvToEnv(e));
      else if (!strcmp(value, "BBODY"))
        parse_body(p, BTA_MaBmsgAddBodyToEnv(e));
      else
        APPL_TRACE_ERROR("bta_ma_parse_envelope - Invalid BEGIN: '%s'", value);
    } else {
      APPL_TRACE_ERROR("bta_ma_parse_envelope - Invalid tag: '%s'", tag);
    }
  }
  p.depth--;
  return ok;
}

}  // namespace

// Fills a record that the caller has made and still owns. On failure the parts already parsed stay
// in it, and the caller frees them with the record.
tBTA_MA_STATUS BTA_MaParseMapBmsgObj(tBTA_MA_BMSG_RECORD* p_msg, tBTA_MA_OBJ_STREAM* p_stream) {
  APPL_TRACE_EVENT("BTA_MaParseMapBmsgObj");
  if (!p_msg || !p_stream) return BTA_MA_STATUS_FAIL;
  Parse p;
  p.s = p_stream;
  char tag[kWorkLen], value[kWorkLen];
  tBTA_MA_STATUS st = BTA_MA_STATUS_FAIL;
  // The length test comes before strcmp, which must not see an unterminated value.
  if (get_tag(p, tag) && !strcmp(tag, "BEGIN") && get_value(p, value) > 0 &&
      !strcmp(value, "BMSG")) {
    while (!p.fatal && get_tag(p, tag)) {
      int len = get_value(p, value);
      // Tested before len on purpose. The builder writes no break after END:BMSG, so get_value
      // runs into the end of input there and answers -1 with fatal set, yet the object is complete
      // and the status is OK.
      if (!strcmp(tag, "END")) {
        st = BTA_MA_STATUS_OK;
        break;
      }
      if (len < 0) break;
      if (!strcmp(tag, "VERSION")) {
        // A version other than 1.0 fails the parse; a missing VERSION line does not.
        if (strcmp(value, "1.0")) break;
      } else if (!strcmp(tag, "STATUS")) {
        // Any value other than READ counts as unread.
        BTA_MaBmsgSetReadSts(p_msg, !strcmp(value, "READ"));
      } else if (!strcmp(tag, "TYPE")) {
        // Only types that bta_ma_msg_typ_to_string can name may be listed, as its null for others
        // would go into strcmp. A TYPE that matches none leaves msg_type unchanged.
        static const tBTA_MA_MSG_TYPE types[] = {BTA_MA_MSG_TYPE_EMAIL, BTA_MA_MSG_TYPE_SMS_GSM,
                                                 BTA_MA_MSG_TYPE_SMS_CDMA, BTA_MA_MSG_TYPE_MMS};
        for (tBTA_MA_MSG_TYPE t : types)
          if (!strcmp(value, bta_ma_msg_typ_to_string(t))) BTA_MaBmsgSetMsgType(p_msg, t);
      } else if (!strcmp(tag, "FOLDER")) {
        BTA_MaBmsgSetFolder(p_msg, value);
      } else if (!strcmp(tag, "BEGIN")) {
        if (!strcmp(value, "VCARD"))
          parse_vcard(p, BTA_MaBmsgAddOrigToBmsg(p_msg));
        else if (!strcmp(value, "BENV"))
          parse_envelope(p, BTA_MaBmsgAddEnvToBmsg(p_msg));
        else
          APPL_TRACE_ERROR("bta_ma_parse_map_bmsg_obj - Invalid BEGIN: '%s'", value);
      } else {
        APPL_TRACE_ERROR("bta_ma_parse_map_bmsg_obj - Invalid tag: '%s'", tag);
      }
    }
  }
  APPL_TRACE_EVENT("BTA_MaParseMapBmsgObj status=%d(0-OK)", st);
  return st;
}
