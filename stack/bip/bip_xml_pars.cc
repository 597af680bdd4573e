// Imaging XML objects received from a peer: every element and attribute is
// checked against the children its parent may have, and each element's
// attributes go into the record as soon as its start tag is complete.
#include <stdlib.h>
#include <string.h>

#include "bip_int.h"

const char* const bip_xp_names[BIP_XE_UNKNOWN + 1] = {
    "",
    "attachment-descriptor",
    "imaging-capabilities",
    "image-descriptor",
    "image-handles-descriptor",
    "image-properties",
    "images-listing",
    "attachment",
    "attachment-formats",
    "image",
    "image-formats",
    "native",
    "variant",
    "DPOF-options",
    "filtering-parameters",
    "preferred-format",
    "charset",
    "content-type",
    "created",
    "encoding",
    "modified",
    "maxsize",
    "name",
    "pixel",
    "size",
    "transformation",
    "handle",
    "friendly-name",
    "type",
    "character-stamp",
    "index-print",
    "multiple-image-print",
    "number-sets",
    "specific-size-print",
    "standard-print",
    "trimming",
    "version",
    "unknown",
};

namespace {

// Allowed children (elements and attributes) by parent id, 0 the document.
const UINT8 ptbl_doc[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
const UINT8 ptbl_att_desc[] = {36, 7, 0};
const UINT8 ptbl_caps[] = {36, 15, 10, 8, 14, 13, 0};
const UINT8 ptbl_img_desc[] = {36, 9, 0};
const UINT8 ptbl_hdl_desc[] = {36, 14, 0};
const UINT8 ptbl_props[] = {36, 11, 12, 7, 26, 27, 0};
const UINT8 ptbl_list[] = {36, 9, 0};
const UINT8 ptbl_attachment[] = {22, 16, 17, 18, 24, 20, 0};
const UINT8 ptbl_att_fmts[] = {16, 17, 0};
const UINT8 ptbl_image[] = {26, 18, 20, 19, 23, 24, 21, 25, 0};
const UINT8 ptbl_img_fmts[] = {19, 23, 21, 0};
const UINT8 ptbl_native[] = {19, 23, 24, 0};
const UINT8 ptbl_variant[] = {19, 23, 21, 25, 0};
const UINT8 ptbl_dpof[] = {34, 30, 31, 33, 32, 29, 35, 0};
const UINT8 ptbl_filter[] = {18, 20, 19, 23, 0};
const UINT8 ptbl_pref[] = {19, 23, 25, 21, 0};
const UINT8* const bip_xp_ptbl[16] = {ptbl_doc,      ptbl_att_desc, ptbl_caps,     ptbl_img_desc,
                                      ptbl_hdl_desc, ptbl_props,    ptbl_list,     ptbl_attachment,
                                      ptbl_att_fmts, ptbl_image,    ptbl_img_fmts, ptbl_native,
                                      ptbl_variant,  ptbl_dpof,     ptbl_filter,   ptbl_pref};

const char* const bip_trns_array[] = {"stretch", "fill", "crop"};

UINT8 lookup(UINT8 parent, const tXML_STR& name) {
  if (parent > BIP_XE_PREFERRED) return BIP_XE_UNKNOWN;
  for (const UINT8* p = bip_xp_ptbl[parent]; *p; p++) {
    const char* n = bip_xp_names[*p];
    if (strlen(n) == name.len && memcmp(n, name.p, name.len) == 0) return *p;
  }
  return BIP_XE_UNKNOWN;
}

void copy_txt(char* dst, size_t cap, const tXML_STR& v) {
  size_t n = v.len < cap ? v.len : cap;
  memcpy(dst, v.p, n);
  dst[n] = 0;
}

UINT32 to_num(const char* p, size_t len) {
  char buf[16];
  size_t n = len < sizeof(buf) - 1 ? len : sizeof(buf) - 1;
  memcpy(buf, p, n);
  buf[n] = 0;
  unsigned long v = strtoul(buf, nullptr, 10);
  return v > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<UINT32>(v);
}

// Reads decimal digits at *pp (below end) as a 16-bit number.
UINT16 read_u16(const char** pp, const char* end) {
  UINT32 v = 0;
  const char* p = *pp;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > 0xFFFF) v = 0xFFFF;
  }
  *pp = p;
  return static_cast<UINT16>(v);
}

void fill_desc(tBIP_IMAGE_DESC* d, const tBIP_XML_ENTRY* rows, UINT8 n) {
  for (UINT8 i = 0; i < n; i++) {
    const tXML_STR& v = rows[i].value;
    switch (rows[i].id) {
      case BIP_XA_ENCODING:
        copy_txt(d->encoding, BIP_ENCODING_LEN, v);
        break;
      case BIP_XA_PIXEL:
        bip_xp_pixel(v.p, v.len, &d->w, &d->h, &d->w2, &d->h2);
        break;
      case BIP_XA_SIZE:
      case BIP_XA_MAXSIZE:
        d->size = to_num(v.p, v.len);
        break;
      case BIP_XA_TRANSFORMATION:
        d->transformation = BIP_TRANS_NONE;
        for (UINT8 t = 0; t < 3; t++) {
          if (strlen(bip_trns_array[t]) == v.len && memcmp(bip_trns_array[t], v.p, v.len) == 0)
            d->transformation = t + 1;
        }
        break;
      default:
        break;
    }
  }
}

void fill_attachment(tBIP_ATTACHMENT* a, const tBIP_XML_ENTRY* rows, UINT8 n) {
  for (UINT8 i = 0; i < n; i++) {
    const tXML_STR& v = rows[i].value;
    switch (rows[i].id) {
      case BIP_XA_CHARSET:
        copy_txt(a->charset, BIP_CHARSET_LEN, v);
        break;
      case BIP_XA_CTYPE:
        copy_txt(a->content_type, BIP_CTYPE_LEN, v);
        break;
      case BIP_XA_CREATED:
        copy_txt(a->created, BIP_TIME_LEN, v);
        break;
      case BIP_XA_MODIFIED:
        copy_txt(a->modified, BIP_TIME_LEN, v);
        break;
      case BIP_XA_NAME:
        copy_txt(a->name, BIP_NAME_LEN, v);
        break;
      case BIP_XA_SIZE:
        a->size = to_num(v.p, v.len);
        break;
      default:
        break;
    }
  }
}

// A "start" or "start-end" time range of the filtering parameters.
void fill_range(char* start, char* end, const tXML_STR& v) {
  end[0] = 0;
  if (v.len < BIP_TIME_LEN) return;
  copy_txt(start, BIP_TIME_LEN, v);
  const char* dash = static_cast<const char*>(memchr(v.p, '-', v.len));
  if (v.len > 2 * BIP_TIME_LEN && dash && v.p + v.len - (dash + 1) >= BIP_TIME_LEN) {
    memcpy(end, dash + 1, BIP_TIME_LEN);
    end[BIP_TIME_LEN] = 0;
  }
}

// The next entry of an array that follows the record; arrays are laid out
// in the order they start, and one that another has followed is closed.
void* next_entry(tBIP_XP_CTX* c, UINT8 elem, UINT8** pp_base, UINT8* p_count, size_t size) {
  if (c->array_kind != elem) {
    if (*pp_base) {
      BIP_TRACE_WARNING("bip_xp: %s out of order, dropped", bip_xp_names[elem]);
      return nullptr;
    }
    *pp_base = c->p_free;
    c->array_kind = elem;
  }
  UINT8* p = *pp_base + size * *p_count;
  if (*p_count == 0xFF || p + size > c->p_rec + c->rec_size) {
    BIP_TRACE_WARNING("bip_xp: no room for more %s", bip_xp_names[elem]);
    return nullptr;
  }
  memset(p, 0, size);
  (*p_count)++;
  c->p_free = p + size;
  return p;
}

template <typename T>
T* entry(tBIP_XP_CTX* c, UINT8 elem, T** pp_base, UINT8* p_count) {
  return static_cast<T*>(
      next_entry(c, elem, reinterpret_cast<UINT8**>(pp_base), p_count, sizeof(T)));
}

bool flag1(const tXML_STR& v) {
  return v.len > 0 && v.p[0] == '1';
}

// The attributes of one element of the object are complete.
void apply(tBIP_XP_CTX* c, UINT8 depth) {
  UINT8 e = c->elem;
  const tBIP_XML_ENTRY* r = c->rows;
  UINT8 n = c->num_rows;
  if (!c->obj || e == BIP_XE_UNKNOWN) return;
  if (depth == 1 && c->obj == BIP_XO_IMG_PROPS) {
    tBIP_IMG_PROPS* p = reinterpret_cast<tBIP_IMG_PROPS*>(c->p_rec);
    for (UINT8 i = 0; i < n; i++) {
      if (r[i].id == BIP_XA_HANDLE) copy_txt(p->handle, BIP_IMG_HDL_LEN, r[i].value);
      if (r[i].id == BIP_XA_FNAME) copy_txt(p->friendly_name, BIP_FNAME_LEN, r[i].value);
    }
    return;
  }
  if (depth != 2) return;
  switch (c->obj) {
    case BIP_XO_IMG_LIST: {
      tBIP_IMG_LIST* l = reinterpret_cast<tBIP_IMG_LIST*>(c->p_rec);
      tBIP_LIST_ENTRY* le = entry(c, e, &l->p_entries, &l->num_entries);
      if (!le) return;
      for (UINT8 i = 0; i < n; i++) {
        if (r[i].id == BIP_XA_HANDLE) copy_txt(le->handle, BIP_IMG_HDL_LEN, r[i].value);
        if (r[i].id == BIP_XA_CREATED) copy_txt(le->created, BIP_TIME_LEN, r[i].value);
        if (r[i].id == BIP_XA_MODIFIED) copy_txt(le->modified, BIP_TIME_LEN, r[i].value);
      }
      return;
    }
    case BIP_XO_IMG_DESC:
      fill_desc(reinterpret_cast<tBIP_IMAGE_DESC*>(c->p_rec), r, n);
      return;
    case BIP_XO_ATT_DESC: {
      tBIP_ATT_DESC* a = reinterpret_cast<tBIP_ATT_DESC*>(c->p_rec);
      for (UINT8 i = 0; i < n; i++) {
        const tXML_STR& v = r[i].value;
        switch (r[i].id) {
          case BIP_XA_CHARSET:
            copy_txt(a->charset, BIP_CHARSET_LEN, v);
            a->present |= BIP_ATT_CHARSET;
            break;
          case BIP_XA_CTYPE:
            copy_txt(a->content_type, BIP_CTYPE_LEN, v);
            a->present |= BIP_ATT_CTYPE;
            break;
          case BIP_XA_CREATED:
            copy_txt(a->created, BIP_TIME_LEN, v);
            a->present |= BIP_ATT_CREATED;
            break;
          case BIP_XA_NAME:
            copy_txt(a->name, BIP_NAME_LEN, v);
            a->present |= BIP_ATT_NAME;
            break;
          case BIP_XA_SIZE:
            a->size = to_num(v.p, v.len);
            break;
          default:
            break;
        }
      }
      return;
    }
    case BIP_XO_IMG_HDL_DESC: {
      tBIP_FILTER* f = reinterpret_cast<tBIP_FILTER*>(c->p_rec);
      for (UINT8 i = 0; i < n; i++) {
        const tXML_STR& v = r[i].value;
        switch (r[i].id) {
          case BIP_XA_CREATED:
            fill_range(f->created_start, f->created_end, v);
            f->present |= BIP_FLT_CREATED;
            break;
          case BIP_XA_MODIFIED:
            fill_range(f->modified_start, f->modified_end, v);
            f->present |= BIP_FLT_MODIFIED;
            break;
          case BIP_XA_ENCODING:
            copy_txt(f->encoding, BIP_ENCODING_LEN, v);
            f->present |= BIP_FLT_ENCODING;
            break;
          case BIP_XA_PIXEL:
            bip_xp_pixel(v.p, v.len, &f->w, &f->h, &f->w2, &f->h2);
            f->present |= BIP_FLT_PIXEL;
            break;
          default:
            break;
        }
      }
      return;
    }
    case BIP_XO_IMG_CAPS: {
      tBIP_IMG_CAPS* k = reinterpret_cast<tBIP_IMG_CAPS*>(c->p_rec);
      if (e == BIP_XE_PREFERRED) {
        fill_desc(&k->preferred, r, n);
        k->present |= BIP_CAPS_PREF;
      } else if (e == BIP_XE_IMG_FORMATS) {
        tBIP_IMAGE_DESC* d = entry(c, e, &k->p_img_fmts, &k->num_img_fmts);
        if (d) fill_desc(d, r, n);
      } else if (e == BIP_XE_ATT_FORMATS) {
        tBIP_ATT_FORMAT* a = entry(c, e, &k->p_att_fmts, &k->num_att_fmts);
        for (UINT8 i = 0; a && i < n; i++) {
          if (r[i].id == BIP_XA_CTYPE) copy_txt(a->content_type, BIP_CTYPE_LEN, r[i].value);
          if (r[i].id == BIP_XA_CHARSET) copy_txt(a->charset, BIP_CHARSET_LEN, r[i].value);
        }
      } else if (e == BIP_XE_FILTER) {
        k->present |= BIP_CAPS_FILTER;
        k->flt_created = k->flt_modified = k->flt_encoding = k->flt_pixel = 0;
        for (UINT8 i = 0; i < n; i++) {
          UINT8 on = flag1(r[i].value);
          if (r[i].id == BIP_XA_CREATED) k->flt_created = on;
          if (r[i].id == BIP_XA_MODIFIED) k->flt_modified = on;
          if (r[i].id == BIP_XA_ENCODING) k->flt_encoding = on;
          if (r[i].id == BIP_XA_PIXEL) k->flt_pixel = on;
        }
      } else if (e == BIP_XE_DPOF) {
        k->present |= BIP_CAPS_DPOF;
        k->standard_print = k->index_print = k->multiple_image_print = 0;
        k->specific_size_print = k->number_sets = k->character_stamp = k->trimming = 0;
        for (UINT8 i = 0; i < n; i++) {
          const tXML_STR& v = r[i].value;
          switch (r[i].id) {
            case BIP_XA_STANDARD_PRINT:
              k->standard_print = flag1(v);
              break;
            case BIP_XA_INDEX_PRINT:
              k->index_print = flag1(v);
              break;
            case BIP_XA_MULTI_PRINT:
              k->multiple_image_print = flag1(v);
              break;
            case BIP_XA_SPECIFIC_PRINT:
              k->specific_size_print = flag1(v);
              break;
            case BIP_XA_NUMBER_SETS: {
              UINT32 sets = to_num(v.p, v.len);
              k->number_sets = sets > 0xFF ? 0xFF : static_cast<UINT8>(sets);
              break;
            }
            case BIP_XA_CHAR_STAMP:
              k->character_stamp = flag1(v);
              break;
            case BIP_XA_TRIMMING:
              k->trimming = flag1(v);
              break;
            default:
              break;
          }
        }
      }
      return;
    }
    case BIP_XO_IMG_PROPS: {
      tBIP_IMG_PROPS* p = reinterpret_cast<tBIP_IMG_PROPS*>(c->p_rec);
      if (e == BIP_XE_NATIVE) {
        fill_desc(&p->native, r, n);
      } else if (e == BIP_XE_VARIANT) {
        tBIP_IMAGE_DESC* d = entry(c, e, &p->p_variants, &p->num_variants);
        if (d) fill_desc(d, r, n);
      } else if (e == BIP_XE_ATTACHMENT) {
        tBIP_ATTACHMENT* a = entry(c, e, &p->p_attachments, &p->num_attachments);
        if (a) fill_attachment(a, r, n);
      }
      return;
    }
    default:
      return;
  }
}

BOOLEAN bip_xml_cback(tXML_PARSE_EVENT event, tXML_EVT_DATA* d, void* user) {
  tBIP_XP_CTX* c = static_cast<tBIP_XP_CTX*>(user);
  UINT8* stack = d->stack;  // ids in bytes 1 to 6, the top index in byte 7
  UINT8& top = stack[7];
  switch (event) {
    case XML_TAG: {
      if (c->ignored || top >= BIP_XP_MAX_DEPTH || c->end) {
        c->ignored++;
        c->elem = BIP_XE_UNKNOWN;
        return 1;
      }
      UINT8 id = lookup(stack[top], d->tag.name);
      stack[++top] = id;
      c->elem = id;
      c->num_rows = 0;
      if (top == 1) {
        if (id == c->expected)
          c->obj = id;
        else
          BIP_TRACE_WARNING("bip_xp: root %s where %s was asked for", bip_xp_names[id],
                            bip_xp_names[c->expected]);
      }
      return 1;
    }
    case XML_ATTRIBUTE:
      if (!c->ignored && c->num_rows < BIP_XP_MAX_ATTRS) {
        UINT8 id = lookup(c->elem, d->attr.name);
        if (id != BIP_XE_UNKNOWN) c->rows[c->num_rows++] = {id, d->attr.value};
      }
      return 1;
    case XML_TAG_END:
      if (c->ignored) {
        if (d->flag) c->ignored--;
        return 1;
      }
      apply(c, top);
      c->num_rows = 0;
      if (d->flag && top > 0) {
        stack[top--] = 0;
        if (top == 0) c->end = 1;
      }
      return 1;
    case XML_ETAG:
      if (c->ignored) {
        c->ignored--;
      } else if (top > 0) {
        stack[top--] = 0;
        if (top == 0) c->end = 1;
      }
      return 1;
    default:
      return 1;
  }
}

}  // namespace

void bip_xp_pixel(const char* p, UINT32 len, UINT16* w, UINT16* h, UINT16* w2, UINT16* h2) {
  const char* end = p + len;
  *w = read_u16(&p, end);
  if (p == end || *p != '*') return;  // only the width
  p++;
  *h = 0;
  if (p < end && *p == '*')
    p++;
  else
    *h = read_u16(&p, end);
  *w2 = *h2 = 0;
  if (p < end && *p == '-') {
    p++;
    *w2 = read_u16(&p, end);
    if (p < end) p++;  // the separator
    *h2 = read_u16(&p, end);
  }
}

namespace {
// Points the object at its record buffer: the record zeroed, arrays after it.
void bip_xp_set_rec(tBIP_XP_CTX* c, void* p_rec, UINT32 rec_size) {
  c->p_rec = static_cast<UINT8*>(p_rec);
  c->rec_size = rec_size;
  static const UINT32 rec_len[] = {0,
                                   sizeof(tBIP_ATT_DESC),
                                   sizeof(tBIP_IMG_CAPS),
                                   sizeof(tBIP_IMAGE_DESC),
                                   sizeof(tBIP_FILTER),
                                   sizeof(tBIP_IMG_PROPS),
                                   sizeof(tBIP_IMG_LIST)};
  UINT32 head = (c->expected >= 1 && c->expected <= 6) ? rec_len[c->expected] : 0;
  head = (head + 7) & ~7u;  // entry arrays stay aligned
  if (head > rec_size) {
    c->expected = 0;  // no record fits: nothing is kept
    head = 0;
  }
  memset(p_rec, 0, head);
  c->p_free = c->p_rec + head;
  c->array_kind = 0;
}
}  // namespace

void bip_xp_init(tBIP_XP_CTX* c, UINT8 expected, void* p_rec, UINT32 rec_size) {
  memset(c, 0, offsetof(tBIP_XP_CTX, xml));
  c->expected = expected;
  bip_xp_set_rec(c, p_rec, rec_size);
  XML_InitPars(&c->xml, bip_xml_cback, c);
  c->xml.last_bfr.p = c->replay;
  c->xml.last_bfr.len = sizeof(c->replay);
}

void bip_xp_rebase(tBIP_XP_CTX* c, void* p_rec, UINT32 rec_size) {
  bip_xp_set_rec(c, p_rec, rec_size);
}

tXML_RESULT bip_xp_parse(tBIP_XP_CTX* c, char* p_text, UINT32 len) {
  if (len == 0) return XML_SUCCESS;
  tXML_INPUT in{nullptr, p_text, p_text + len};
  tXML_RESULT res = XML_MulParse(&c->xml, &in);
  BIP_TRACE_DEBUG("bip_xp_parse obj: %x, res: %d", c->obj, res);
  return res;
}

void bip_xp_close(tBIP_XP_CTX* c) {
  XML_ClosePars(&c->xml);
}
