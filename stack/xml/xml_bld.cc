/*
 * Appends XML tags, attributes and text at a cursor that the caller owns. Each writer works out
 * the exact length of its output, lets room compare it with p_end, and only then copies the pieces
 * with put. Since put returns the address of the NUL it wrote, that address becomes the new cursor
 * and the next write starts over the NUL. The counted length and the copied pieces must change
 * together, or the bounds check no longer covers what is written.
 */
#include <string.h>

#include "xml_int.h"

UINT8 xml_trace_level = BT_DEFAULT_TRACE_LEVEL;

namespace {

// Length of s once escaped (esc) or as it stands.
size_t out_len(const char* s, bool esc) {
  // Has to agree with the replacements in put: "a<b" counts 1 + 4 + 1 = 6, the length of "a&lt;b".
  size_t n = 0;
  for (; *s; s++) {
    if (!esc) {
      n++;
      continue;
    }
    switch (*s) {
      case '&':
        n += 5;
        break;
      case '<':
      case '>':
        n += 4;
        break;
      case '"':
      case '\'':
        n += 6;
        break;
      default:
        n++;
    }
  }
  return n;
}

// Does no bounds check; callers pass through room first.
char* put(char* o, const char* s, bool esc) {
  for (; *s; s++) {
    const char* r = nullptr;
    if (esc) {
      switch (*s) {
        case '&':
          r = "&amp;";
          break;
        case '<':
          r = "&lt;";
          break;
        case '>':
          r = "&gt;";
          break;
        case '"':
          r = "&quot;";
          break;
        case '\'':
          r = "&apos;";
          break;
        default:
          break;
      }
    }
    if (r) {
      size_t n = strlen(r);
      memcpy(o, r, n);
      o += n;
    } else {
      *o++ = *s;
    }
  }
  *o = 0;
  return o;
}

// n leaves out the NUL, hence the strict comparison: with 5 bytes left, n may be at most 4.
// Testing o < p_end first keeps a negative distance from turning into a huge size_t.
bool room(char* o, size_t n, const char* p_end) {
  return !p_end || (o < p_end && n < static_cast<size_t>(p_end - o));
}

}  // namespace

UINT8 XML_BufAddTag(char** pp_buf, const char* prefix, const char* tag, BOOLEAN start_tag,
                    BOOLEAN open_tag, const char* p_end) {
  if (!tag) return XML_BLD_MISSING;
  // A closed end tag "b" with prefix "a" counts 2 + 1 + 2, then 2 for ">\n": 7 bytes for
  // "</a:b>\n".
  size_t n = (start_tag ? 1 : 2) + strlen(tag) + (prefix ? strlen(prefix) + 1 : 0);
  if (!open_tag) n += start_tag ? 1 : 2;
  if (!room(*pp_buf, n, p_end)) return XML_BLD_NO_ROOM;
  char* o = put(*pp_buf, start_tag ? "<" : "</", false);
  if (prefix) {
    o = put(o, prefix, false);
    o = put(o, ":", false);
  }
  o = put(o, tag, false);
  if (!open_tag) o = put(o, start_tag ? ">" : ">\n", false);
  *pp_buf = o;
  return XML_BLD_OK;
}

UINT8 XML_BufAddAttribute(char** pp_buf, const char* prefix, const char* attr_name,
                          const char* attr_value, UINT8 close_kind, const char* p_end) {
  // Indexed by close_kind; each string starts with the quote that ends the value.
  static const char* const close[] = {"\"", "\">\n", "\"/>\n"};
  if (!attr_name || !attr_value) {
    // With no attribute to write, XML_ATTR_ETAG still closes the open tag as an empty element,
    // without a quote.
    if (close_kind != XML_ATTR_ETAG) return XML_BLD_MISSING;
    if (!room(*pp_buf, 3, p_end)) return XML_BLD_NO_ROOM;
    *pp_buf = put(*pp_buf, "/>\n", false);
    return XML_BLD_OK;
  }
  // Keeps the index inside close.
  if (close_kind > XML_ATTR_ETAG) close_kind = XML_ATTR_CONT;
  size_t n = 1 + (prefix ? strlen(prefix) + 1 : 0) + strlen(attr_name) + 2 +
             out_len(attr_value, true) + strlen(close[close_kind]);
  if (!room(*pp_buf, n, p_end)) return XML_BLD_NO_ROOM;
  char* o = put(*pp_buf, " ", false);
  if (prefix) {
    o = put(o, prefix, false);
    o = put(o, ":", false);
  }
  o = put(o, attr_name, false);
  o = put(o, "=\"", false);
  o = put(o, attr_value, true);
  *pp_buf = put(o, close[close_kind], false);
  return XML_BLD_OK;
}

UINT8 XML_BufAddCharData(char** pp_buf, const char* charData, const char* p_end) {
  if (!charData) return XML_BLD_MISSING;
  if (!room(*pp_buf, out_len(charData, true), p_end)) return XML_BLD_NO_ROOM;
  *pp_buf = put(*pp_buf, charData, true);
  return XML_BLD_OK;
}
