// Imaging XML objects written from their records. Every write is bounded by
// the room given; a body object that does not fit goes on in the next packet
// from the element that did not fit.
#include <stdio.h>
#include <string.h>

#include "bip_int.h"

namespace {

const char bip_atr_val_ver[] = "1.0";
const char* const trns[] = {"stretch", "fill", "crop"};

enum { W_ITEM, W_SKIP, W_GROUP_END, W_NO_ROOM, W_BAD };

// Writes raw markup (no escaping).
bool raw(char** pp, const char* p_end, const char* s) {
  size_t n = strlen(s);
  if (*pp >= p_end || n >= static_cast<size_t>(p_end - *pp)) return false;
  memcpy(*pp, s, n + 1);
  *pp += n;
  return true;
}

bool attr(char** pp, const char* p_end, UINT8 name_id, const char* value) {
  return XML_BufAddAttribute(pp, nullptr, bip_xp_names[name_id], value, XML_ATTR_CONT, p_end) ==
         XML_BLD_OK;
}
bool attr_num(char** pp, const char* p_end, UINT8 name_id, UINT32 v) {
  char num[12];
  snprintf(num, sizeof(num), "%u", v);
  return attr(pp, p_end, name_id, num);
}
bool open_elm(char** pp, const char* p_end, UINT8 id) {
  return XML_BufAddTag(pp, nullptr, bip_xp_names[id], 1, 1, p_end) == XML_BLD_OK;
}
bool close_empty(char** pp, const char* p_end) {
  return raw(pp, p_end, "/>\n");
}
bool root_start(char** pp, const char* p_end, UINT8 id) {
  return open_elm(pp, p_end, id) &&
         XML_BufAddAttribute(pp, nullptr, bip_xp_names[BIP_XA_VERSION], bip_atr_val_ver,
                             XML_ATTR_CLOSE, p_end) == XML_BLD_OK;
}
bool root_end(char** pp, const char* p_end, UINT8 id) {
  return XML_BufAddTag(pp, nullptr, bip_xp_names[id], 0, 0, p_end) == XML_BLD_OK;
}

// The image-element attributes; W_ITEM, W_BAD or W_NO_ROOM.
int desc_attrs(char** pp, const char* p_end, const tBIP_IMAGE_DESC* d, UINT8 kind,
               bool with_trans) {
  if (!d) {
    BIP_TRACE_WARNING("empty image descriptor");
    return W_ITEM;
  }
  if (!d->encoding[0]) {
    BIP_TRACE_WARNING("encoding is required (img-desc)");
    return W_BAD;
  }
  if (!attr(pp, p_end, BIP_XA_ENCODING, d->encoding)) return W_NO_ROOM;
  char pixel[40];
  pixel[0] = 0;
  bool has_pixel = false;
  if (d->h2 && (kind & BIP_DK_RANGE) && (d->w || d->w2)) {
    char h[8] = "*";
    if (d->h) snprintf(h, sizeof(h), "%u", d->h);
    snprintf(pixel, sizeof(pixel), "%u*%s-%u*%u", d->w, h, d->w2, d->h2);
    has_pixel = true;
  } else if (d->w || d->w2) {
    if (d->h == 0) {
      BIP_TRACE_WARNING("bad pixel");
      if (kind & BIP_DK_PIXEL_REQ) {
        BIP_TRACE_WARNING("bad pixel (img-desc)");
        return W_BAD;
      }
    } else {
      snprintf(pixel, sizeof(pixel), "%u*%u", d->w, d->h);
      has_pixel = true;
    }
  } else if (kind & BIP_DK_EMPTY_PIXEL) {
    has_pixel = true;
  } else if (kind & BIP_DK_PIXEL_REQ) {
    BIP_TRACE_WARNING("pixel is required (img-desc)");
    return W_BAD;
  }
  BIP_TRACE_DEBUG("bip_conv_pixel: %s, %d*%d-%d*%d", pixel, d->w, d->h, d->w2, d->h2);
  if (has_pixel && !attr(pp, p_end, BIP_XA_PIXEL, pixel)) return W_NO_ROOM;
  if (d->size && !attr_num(pp, p_end, (kind & BIP_DK_SIZE) ? BIP_XA_SIZE : BIP_XA_MAXSIZE, d->size))
    return W_NO_ROOM;
  if (with_trans && d->transformation >= 1 && d->transformation <= 3 &&
      !attr(pp, p_end, BIP_XA_TRANSFORMATION, trns[d->transformation - 1]))
    return W_NO_ROOM;
  return close_empty(pp, p_end) ? W_ITEM : W_NO_ROOM;
}

int image_elm(char** pp, const char* p_end, UINT8 id, const tBIP_IMAGE_DESC* d, UINT8 kind,
              bool trans) {
  if (!open_elm(pp, p_end, id)) return W_NO_ROOM;
  return desc_attrs(pp, p_end, d, kind, trans);
}

UINT8 to_result(int r) {
  return r == W_ITEM ? BIP_BLD_DONE : BIP_BLD_BAD;
}

// Writes items of the object's groups in turn from where p_cont stands.
template <typename F>
UINT8 run_groups(tBIP_BLD_CONT* c, char* buf, UINT16 room, UINT16* p_len, F writer) {
  char* p = buf;
  const char* end = buf + room;
  *p_len = 0;
  if (room) *p = 0;
  bool wrote = false;
  for (;;) {
    char* mark = p;
    int r = writer(c->group, c->index, &p, end);
    if (r == W_ITEM || r == W_SKIP) {
      wrote |= (r == W_ITEM);
      c->index++;
    } else if (r == W_GROUP_END) {
      if (c->group == 0xFF) break;
      c->group++;
      c->index = 0;
    } else if (r == W_NO_ROOM) {
      p = mark;
      if (p < end) *p = 0;
      if (!wrote) {
        BIP_TRACE_WARNING("bip_bld: an element does not fit an empty packet");
        return BIP_BLD_BAD;
      }
      *p_len = static_cast<UINT16>(p - buf);
      return BIP_BLD_MORE;
    } else {
      return BIP_BLD_BAD;
    }
  }
  *p_len = static_cast<UINT16>(p - buf);
  return BIP_BLD_DONE;
}

// The last group: the root's end tag, then done.
int end_group(UINT16 i, char** pp, const char* e, UINT8 root, tBIP_BLD_CONT* c) {
  if (i) {
    c->group = 0xFF;
    return W_GROUP_END;
  }
  return root_end(pp, e, root) ? W_ITEM : W_NO_ROOM;
}

}  // namespace

UINT8 bip_bld_img_desc_elm(char** pp, const char* p_end, const tBIP_IMAGE_DESC* p_desc,
                           UINT8 kind) {
  return to_result(desc_attrs(pp, p_end, p_desc, kind, true));
}

UINT8 bip_bld_image_fmt_elm(char** pp, const char* p_end, const tBIP_IMAGE_DESC* p_desc,
                            UINT8 kind) {
  return to_result(desc_attrs(pp, p_end, p_desc, kind, false));
}

UINT8 bip_bld_img_descriptor(char* buf, UINT16 room, const tBIP_IMAGE_DESC* p_desc, UINT8 kind,
                             UINT16* p_len) {
  char* p = buf;
  const char* e = buf + room;
  *p_len = 0;
  if (!root_start(&p, e, BIP_XE_IMG_DESC)) return BIP_BLD_BAD;
  if (p_desc && image_elm(&p, e, BIP_XE_IMAGE, p_desc, kind, true) != W_ITEM) return BIP_BLD_BAD;
  if (!root_end(&p, e, BIP_XE_IMG_DESC)) return BIP_BLD_BAD;
  *p_len = static_cast<UINT16>(p - buf);
  return BIP_BLD_DONE;
}

UINT8 bip_bld_att_desc(char* buf, UINT16 room, const tBIP_ATT_DESC* a, UINT16* p_len) {
  char* p = buf;
  const char* e = buf + room;
  *p_len = 0;
  if (!a->present) return BIP_BLD_DONE;
  bool ok = root_start(&p, e, BIP_XE_ATT_DESC) && open_elm(&p, e, BIP_XE_ATTACHMENT) &&
            (!a->content_type[0] || attr(&p, e, BIP_XA_CTYPE, a->content_type)) &&
            (!a->charset[0] || attr(&p, e, BIP_XA_CHARSET, a->charset)) &&
            (!a->name[0] || attr(&p, e, BIP_XA_NAME, a->name)) &&
            (!a->size || attr_num(&p, e, BIP_XA_SIZE, a->size)) &&
            (!a->created[0] || attr(&p, e, BIP_XA_CREATED, a->created)) && close_empty(&p, e) &&
            root_end(&p, e, BIP_XE_ATT_DESC);
  if (!ok) return BIP_BLD_BAD;
  *p_len = static_cast<UINT16>(p - buf);
  return BIP_BLD_DONE;
}

namespace {
bool range_attr(char** pp, const char* e, UINT8 id, const char* start, const char* end) {
  char v[2 * BIP_TIME_LEN + 2];
  snprintf(v, sizeof(v), end[0] ? "%s-%s" : "%s", start, end);
  return attr(pp, e, id, v);
}
}  // namespace

UINT8 bip_bld_img_hdl_desc(char* buf, UINT16 room, const tBIP_FILTER* f, UINT16* p_len) {
  char* p = buf;
  const char* e = buf + room;
  *p_len = 0;
  if (!f->present) return BIP_BLD_DONE;
  char pixel[40] = "";
  if (f->present & BIP_FLT_PIXEL) {
    if (!f->w2 || !f->h2)
      snprintf(pixel, sizeof(pixel), "%u*%u", f->w, f->h);
    else if (!f->h)
      snprintf(pixel, sizeof(pixel), "%u**-%u*%u", f->w, f->w2, f->h2);
    else
      snprintf(pixel, sizeof(pixel), "%u*%u-%u*%u", f->w, f->h, f->w2, f->h2);
    BIP_TRACE_DEBUG("pixel: %s, h:%d, %d, w:%d,%d", pixel, f->h, f->h2, f->w, f->w2);
  }
  bool ok = root_start(&p, e, BIP_XE_IMG_HDL_DESC) && open_elm(&p, e, BIP_XE_FILTER) &&
            (!(f->present & BIP_FLT_CREATED) ||
             range_attr(&p, e, BIP_XA_CREATED, f->created_start, f->created_end)) &&
            (!(f->present & BIP_FLT_MODIFIED) ||
             range_attr(&p, e, BIP_XA_MODIFIED, f->modified_start, f->modified_end)) &&
            (!(f->present & BIP_FLT_ENCODING) || attr(&p, e, BIP_XA_ENCODING, f->encoding)) &&
            (!pixel[0] || attr(&p, e, BIP_XA_PIXEL, pixel)) && close_empty(&p, e) &&
            root_end(&p, e, BIP_XE_IMG_HDL_DESC);
  if (!ok) return BIP_BLD_BAD;
  *p_len = static_cast<UINT16>(p - buf);
  return BIP_BLD_DONE;
}

UINT8 bip_bld_img_list(tBIP_BLD_CONT* c, char* buf, UINT16 room, const tBIP_LIST_ENTRY* entries,
                       UINT16 num, UINT16* p_len) {
  if (!c->started) *c = {true, 0, 0};
  if (!entries) num = 0;
  BIP_TRACE_DEBUG("bip_bld_img_list nb_ret_hdl:%d start:%d", num, c->index);
  return run_groups(c, buf, room, p_len, [&](UINT8 g, UINT16 i, char** pp, const char* e) -> int {
    switch (g) {
      case 0:
        if (i) return W_GROUP_END;
        return root_start(pp, e, BIP_XE_IMG_LIST) ? W_ITEM : W_NO_ROOM;
      case 1: {
        if (i >= num) return W_GROUP_END;
        const tBIP_LIST_ENTRY& l = entries[i];
        if (!l.handle[0]) return W_SKIP;
        bool ok = open_elm(pp, e, BIP_XE_IMAGE) && attr(pp, e, BIP_XA_HANDLE, l.handle) &&
                  (!l.created[0] || attr(pp, e, BIP_XA_CREATED, l.created)) &&
                  (!l.modified[0] || attr(pp, e, BIP_XA_MODIFIED, l.modified)) &&
                  close_empty(pp, e);
        return ok ? W_ITEM : W_NO_ROOM;
      }
      default:
        return end_group(i, pp, e, BIP_XE_IMG_LIST, c);
    }
  });
}

UINT8 bip_bld_img_props(tBIP_BLD_CONT* c, char* buf, UINT16 room, const tBIP_IMG_PROPS* p,
                        UINT16* p_len) {
  if (!c->started) *c = {true, 0, 0};
  if (!p->handle[0]) {
    *p_len = 0;
    return BIP_BLD_DONE;
  }
  BIP_TRACE_DEBUG("num_variant:%d, num_attach:%d", p->num_variants, p->num_attachments);
  return run_groups(c, buf, room, p_len, [&](UINT8 g, UINT16 i, char** pp, const char* e) -> int {
    switch (g) {
      case 0: {
        if (i) return W_GROUP_END;
        bool ok = open_elm(pp, e, BIP_XE_IMG_PROPS) &&
                  attr(pp, e, BIP_XA_VERSION, bip_atr_val_ver) &&
                  attr(pp, e, BIP_XA_HANDLE, p->handle) &&
                  (!p->friendly_name[0] || attr(pp, e, BIP_XA_FNAME, p->friendly_name)) &&
                  raw(pp, e, ">\n");
        if (!ok) return W_NO_ROOM;
        int r = image_elm(pp, e, BIP_XE_NATIVE, &p->native, 0x0B, false);
        if (r == W_BAD)
          BIP_TRACE_WARNING("Failed to build the native format for image-properties object");
        return r;
      }
      case 1:
        if (i >= p->num_variants || !p->p_variants) return W_GROUP_END;
        return image_elm(pp, e, BIP_XE_VARIANT, &p->p_variants[i], 3, true);
      case 2: {
        if (i >= p->num_attachments || !p->p_attachments) return W_GROUP_END;
        const tBIP_ATTACHMENT& a = p->p_attachments[i];
        bool ok = open_elm(pp, e, BIP_XE_ATTACHMENT) && attr(pp, e, BIP_XA_CTYPE, a.content_type) &&
                  attr(pp, e, BIP_XA_NAME, a.name) &&
                  (!a.charset[0] || attr(pp, e, BIP_XA_CHARSET, a.charset)) &&
                  (!a.size || attr_num(pp, e, BIP_XA_SIZE, a.size)) &&
                  (!a.created[0] || attr(pp, e, BIP_XA_CREATED, a.created)) &&
                  (!a.modified[0] || attr(pp, e, BIP_XA_MODIFIED, a.modified)) &&
                  close_empty(pp, e);
        return ok ? W_ITEM : W_NO_ROOM;
      }
      default:
        return end_group(i, pp, e, BIP_XE_IMG_PROPS, c);
    }
  });
}

UINT8 bip_bld_img_caps(tBIP_BLD_CONT* c, char* buf, UINT16 room, const tBIP_IMG_CAPS* k,
                       UINT16* p_len) {
  if (!c->started) *c = {true, 0, 0};
  BIP_TRACE_DEBUG("bip_bld_img_caps elems:%x, start:%d", c->group, c->index);
  return run_groups(c, buf, room, p_len, [&](UINT8 g, UINT16 i, char** pp, const char* e) -> int {
    switch (g) {
      case 0:
        if (i) return W_GROUP_END;
        if (!root_start(pp, e, BIP_XE_IMG_CAPS)) return W_NO_ROOM;
        if (!(k->present & BIP_CAPS_PREF)) return W_ITEM;
        return image_elm(pp, e, BIP_XE_PREFERRED, &k->preferred, 2, true);
      case 1:
        if (i >= k->num_img_fmts || !k->p_img_fmts) return W_GROUP_END;
        return image_elm(pp, e, BIP_XE_IMG_FORMATS, &k->p_img_fmts[i], 2, false);
      case 2: {
        if (i >= k->num_att_fmts || !k->p_att_fmts) return W_GROUP_END;
        const tBIP_ATT_FORMAT& a = k->p_att_fmts[i];
        if (!a.content_type[0]) {
          BIP_TRACE_WARNING("content type is required (img-caps:attfmt)");
          return W_SKIP;
        }
        bool ok = open_elm(pp, e, BIP_XE_ATT_FORMATS) &&
                  attr(pp, e, BIP_XA_CTYPE, a.content_type) &&
                  (!a.charset[0] || attr(pp, e, BIP_XA_CHARSET, a.charset)) && close_empty(pp, e);
        return ok ? W_ITEM : W_NO_ROOM;
      }
      case 3: {
        if (i || !(k->present & BIP_CAPS_FILTER)) return W_GROUP_END;
        bool ok = open_elm(pp, e, BIP_XE_FILTER) &&
                  (!k->flt_created || attr(pp, e, BIP_XA_CREATED, "1")) &&
                  (!k->flt_modified || attr(pp, e, BIP_XA_MODIFIED, "1")) &&
                  (!k->flt_encoding || attr(pp, e, BIP_XA_ENCODING, "1")) &&
                  (!k->flt_pixel || attr(pp, e, BIP_XA_PIXEL, "1")) && close_empty(pp, e);
        return ok ? W_ITEM : W_NO_ROOM;
      }
      case 4: {
        if (i || !(k->present & BIP_CAPS_DPOF)) return W_GROUP_END;
        bool ok = open_elm(pp, e, BIP_XE_DPOF) &&
                  (!k->standard_print || attr(pp, e, BIP_XA_STANDARD_PRINT, "1")) &&
                  (!k->index_print || attr(pp, e, BIP_XA_INDEX_PRINT, "1")) &&
                  (!k->multiple_image_print || attr(pp, e, BIP_XA_MULTI_PRINT, "1")) &&
                  (!k->specific_size_print || attr(pp, e, BIP_XA_SPECIFIC_PRINT, "1")) &&
                  (!k->number_sets || attr_num(pp, e, BIP_XA_NUMBER_SETS, k->number_sets)) &&
                  (!k->character_stamp || attr(pp, e, BIP_XA_CHAR_STAMP, "1")) &&
                  (!k->trimming || attr(pp, e, BIP_XA_TRIMMING, "1")) && close_empty(pp, e);
        return ok ? W_ITEM : W_NO_ROOM;
      }
      default:
        return end_group(i, pp, e, BIP_XE_IMG_CAPS, c);
    }
  });
}
