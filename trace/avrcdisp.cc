// AVRCP metadata PDUs in AV/C VENDOR DEPENDENT frames, and the AVRCP names
// and printers the browsing decoder shares.
#include <stdio.h>
#include <string.h>

#include "avrcdisp_int.h"
#include "utl_api.h"

#define AVRC_SIG_COMPANY 0x001958

namespace {
const char* pick(const char* const* names, unsigned n, unsigned v) {
  return v < n ? names[v] : "?????";
}

const char* setting_attr_name(UINT8 x) {
  static const char* const n[] = {"?????", "PLAYER_SETTING_EQUALIZER", "PLAYER_SETTING_REPEAT",
                                  "PLAYER_SETTING_SHUFFLE", "PLAYER_SETTING_SCAN"};
  if (x >= 0x80) return "PLAYER_SETTING_MENU_EXTENSIONS";
  return pick(n, 5, x);
}

const char* setting_value_name(UINT8 attr, UINT8 v) {
  static const char* const eq[] = {"?????", "Equalizer - OFF", "Equalizer - ON"};
  static const char* const rep[] = {"?????", "Repeat Mode - OFF", "Repeat Mode - Sing track repeat",
                                    "Repeat Mode - All track repeat", "Repeat Mode - Group repeat"};
  static const char* const shuf[] = {"?????", "Shuffle - OFF", "Shuffle - All track shuffle",
                                     "Shuffle - Group Shuffle"};
  static const char* const scan[] = {"?????", "Scan - OFF", "Scan - All track scan",
                                     "Scan - Group Scan"};
  switch (attr) {
    case 1:
      return pick(eq, 3, v);
    case 2:
      return pick(rep, 5, v);
    case 3:
      return pick(shuf, 4, v);
    case 4:
      return pick(scan, 4, v);
    default:
      return "?????";
  }
}

const char* battery_name(UINT8 v) {
  static const char* const n[] = {"NORMAL", "WARNING", "CRITICAL", "EXTERNAL", "FULLY CHARGED"};
  return pick(n, 5, v);
}

const char* system_name(UINT8 v) {
  static const char* const n[] = {"Power On", "Power Off", "Unplugged"};
  return pick(n, 3, v);
}

void put_utf8(char* out, size_t size, size_t& n, UINT32 cp) {
  char b[4];
  size_t k;
  if (cp < 0x80) {
    b[0] = (char)cp;
    k = 1;
  } else if (cp < 0x800) {
    b[0] = (char)(0xC0 | cp >> 6);
    b[1] = (char)(0x80 | (cp & 0x3F));
    k = 2;
  } else if (cp < 0x10000) {
    b[0] = (char)(0xE0 | cp >> 12);
    b[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    b[2] = (char)(0x80 | (cp & 0x3F));
    k = 3;
  } else {
    b[0] = (char)(0xF0 | cp >> 18);
    b[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    b[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    b[3] = (char)(0x80 | (cp & 0x3F));
    k = 4;
  }
  if (n + k >= size) return;
  memcpy(out + n, b, k);
  n += k;
}

void put_esc(char* out, size_t size, size_t& n, UINT32 v, int digits) {
  if (n + 2 + (size_t)digits >= size) return;
  int r = snprintf(out + n, size - n, digits == 2 ? "\\x%02X" : "\\u%04X", v);
  if (r > 0) n = n + (size_t)r < size ? n + (size_t)r : size - 1;
}

// The length of the valid UTF-8 sequence at p (0 when it is not one).
UINT32 utf8_seq(const UINT8* p, UINT32 left, UINT32* cp) {
  UINT8 b = p[0];
  UINT32 k, v;
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    k = 2;
    v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    k = 3;
    v = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    k = 4;
    v = b & 0x07;
  } else {
    return 0;
  }
  if (left < k) return 0;
  for (UINT32 i = 1; i < k; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past the last code point.
  if ((k == 3 && v < 0x800) || (k == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return k;
}

void text_lines(tDISP_CUR& c, UINT32 i, UINT32 len_bytes, UINT32 tw);
}  // namespace

const char* avct_pdu_name(UINT8 id) {
  static const struct {
    UINT8 id;
    const char* name;
  } names[] = {{0x10, "GET_CAPABILITIES"},
               {0x11, "LIST_PLAYER_APP_ATTR"},
               {0x12, "LIST_PLAYER_APP_VALUES"},
               {0x13, "GET_CUR_PLAYER_APP_VALUE"},
               {0x14, "SET_PLAYER_APP_VALUE"},
               {0x15, "GET_PLAYER_APP_ATTR_TEXT"},
               {0x16, "GET_PLAYER_APP_VALUE_TEXT"},
               {0x17, "INFORM_DISPLAY_CHARSET"},
               {0x18, "INFORM_BATTERY_STATUS"},
               {0x20, "GET_ELEMENT_ATTR"},
               {0x30, "GET_PLAY_STATUS"},
               {0x31, "REGISTER_NOTIFICATION"},
               {0x40, "REQUEST_CONTINUATION_RSP"},
               {0x41, "ABORT_CONTINUATION_RSP"},
               {0x50, "SET_ABSOLUTE_VOLUME"},
               {0x60, "SET_ADDRESSED_PLAYER"},
               {0x70, "SET_BROWSED_PLAYER"},
               {0x71, "GET_FOLDER_ITEMS"},
               {0x72, "CHANGE_PATH"},
               {0x73, "GET_ITEM_ATTRIBUTES"},
               {0x74, "PLAY_ITEM"},
               {0x80, "SEARCH"},
               {0x90, "ADD_TO_NOW_PLAYING"},
               {0xA0, "GENERAL_REJECT"}};
  for (const auto& n : names)
    if (n.id == id) return n.name;
  return "?????";
}

const char* GetStatusCode(UINT8 code) {
  static const char* const n[] = {
      "BAD_CMD",        "BAD_PARAM",      "NOT_FOUND",      "INTERNAL_ERR", "NO_ERROR",
      "UID_CHANGED",    "?????",          "BAD_DIR",        "NOT_DIR",      "NOT_EXIST",
      "BAD_SCOPE",      "BAD_RANGE",      "UID_IS_DIR",     "IN_USE",       "NOW_LIST_FULL",
      "SEARCH_NOT_SUP", "SEARCH_BUSY",    "BAD_PLAYER_ID",  "PLAYER_N_BR",  "PLAYER_N_ADDR",
      "BAD_SEARCH_RES", "NO_AVAL_PLAYER", "ADDR_PLAYER_CHG"};
  return pick(n, 23, code);
}

const char* GetMetaEventDescr(UINT8 id) {
  static const char* const n[] = {"?????",
                                  "PLAY_STATUS_CHANGE",
                                  "TRACK_CHANGE",
                                  "TRACK_REACHED_END",
                                  "TRACK_REACHED_START",
                                  "PLAY_POS_CHANGED",
                                  "BATTERY_STATUS_CHANGE",
                                  "SYSTEM_STATUS_CHANGE",
                                  "APP_SETTING_CHANGE",
                                  "NOW_PLAYING_CHANGE",
                                  "AVAL_PLAYERS_CHANGE",
                                  "ADDR_PLAYER_CHANGE",
                                  "UIDS_CHANGE",
                                  "VOLUME_CHANGE"};
  return pick(n, 14, id);
}

const char* avct_attr_name(UINT32 id) {
  static const char* const n[] = {"?????",         "ATTR_ID_TITLE",       "ATTR_ID_ARTIST",
                                  "ATTR_ID_ALBUM", "ATTR_ID_TRACK_NUM",   "ATTR_ID_NUM_TRACKS",
                                  "ATTR_ID_GENRE", "ATTR_ID_PLAYING_TIME"};
  return id < 8 ? n[id] : "?????";
}

const char* avct_charset_name(UINT16 cs) {
  switch (cs) {
    case 3:
      return "ASCII";
    case 106:
      return "UTF-8";
    case 1015:
      return "UTF-16";
    case 1017:
      return "UTF-32";
    default:
      return "?????";
  }
}

const char* avct_scope_name(UINT8 s) {
  static const char* const n[] = {"PLAYER_LIST", "FILE_SYSTEM", "SEARCH", "NOW_PLAYING"};
  return pick(n, 4, s);
}

const char* avct_play_status_name(UINT8 s) {
  static const char* const n[] = {"PLAYSTATE_STOPPED", "PLAYSTATE_PLAYING", "PLAYSTATE_PAUSED",
                                  "PLAYSTATE_FWD_SEEK", "PLAYSTATE_REV_SEEK"};
  return s == 0xFF ? "PLAYSTATE_ERROR" : pick(n, 5, s);
}

void avct_render_text(const UINT8* p, UINT32 len, UINT16 charset, char* out, size_t size) {
  len = disp_min(len, AVRC_DISP_TEXT_MAX);
  size_t n = 0;
  UINT32 i = 0;
  while (i < len) {
    UINT32 cp;
    if (charset == 1015 || charset == 1017) {
      UINT32 w = charset == 1015 ? 2 : 4;
      if (len - i < w) {
        put_esc(out, size, n, p[i++], 2);
        continue;
      }
      cp = w == 2 ? disp_be16(p + i) : disp_be32(p + i);
      i += w;
      if (w == 2 && cp >= 0xD800 && cp <= 0xDBFF && len - i >= 2 && disp_be16(p + i) >= 0xDC00 &&
          disp_be16(p + i) <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (disp_be16(p + i) - 0xDC00);
        i += 2;
      }
      if (cp == 0) break;
      if (cp < 0x20 || cp == 0x7F || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        put_esc(out, size, n, cp, 4);
      else
        put_utf8(out, size, n, cp);
      continue;
    }
    if (p[i] == 0) break;
    UINT32 k = charset == 106 ? utf8_seq(p + i, len - i, &cp) : (p[i] < 0x80 ? 1 : 0);
    if (k == 0 || p[i] < 0x20 || p[i] == 0x7F || p[i] == '\\') {
      put_esc(out, size, n, p[i++], 2);
      continue;
    }
    if (n + k >= size) break;
    memcpy(out + n, p + i, k);
    n += k;
    i += k;
  }
  out[n < size ? n : size - 1] = 0;
}

bool avct_disp_str(const char* title, tDISP_CUR& c, UINT32 tw, UINT16 charset) {
  if (!c.need(2)) return false;
  UINT32 n = disp_be16(c.p);
  ScrLog(tw, "%24s Length : %d", title, (int)n);
  c.p += 2;
  char text[4 * AVRC_DISP_TEXT_MAX + 8];
  UINT32 k = disp_min(n, c.left());
  avct_render_text(c.p, k, charset, text, sizeof text);
  ScrLog(tw, "%31s : %s", title, text);
  c.p += k;
  if (k < n) c.cut = true;
  return k == n;
}

void avct_disp_uid(const UINT8* p, const char* label, UINT32 tw) {
  ScrLog(tw, "                       %8s : %02x%02x%02x%02x-%02x%02x%02x%02x", label, p[0], p[1],
         p[2], p[3], p[4], p[5], p[6], p[7]);
}

const UINT8* Disp32(UINT32 tw, const UINT8* p, const char* label) {
  ScrLog(tw, "%s0x%08x hex - %u dec", label, disp_be32(p), disp_be32(p));
  return p + 4;
}

namespace {
void text_lines(tDISP_CUR& c, UINT32 i, UINT32 len_bytes, UINT32 tw) {
  if (!c.need(2 + len_bytes)) return;
  UINT16 cs = disp_be16(c.p);
  UINT32 n = len_bytes == 1 ? c.p[2] : disp_be16(c.p + 2);
  if (!c.need(2 + len_bytes + n)) return;
  ScrLog(tw, "              Character Set[%2d] : %s", (int)i, avct_charset_name(cs));
  ScrLog(tw, "              String Length[%2d] : %u", (int)i, n);
  c.p += 2 + len_bytes;
  char text[4 * AVRC_DISP_TEXT_MAX + 8];
  avct_render_text(c.p, n, cs, text, sizeof text);
  ScrLog(tw, "                 Text Value[%2d] : %s", (int)i, text);
  c.p += n;
}

// A list of `count` one-byte entries, each line made by `line`.
template <typename F>
void byte_list(tDISP_CUR& c, UINT32 count, F line) {
  for (UINT32 i = 0; i < count && c.need(1); i++) line(i, *c.p++);
}

void avctdisp_trace_player_setting(UINT32 n, const UINT8* p, UINT32 b, UINT32 tw) {
  if (b == 0 || n == 0) return;
  for (UINT32 i = 0; b >= 2;) {
    UINT8 x = p[0], v = p[1];
    if (x >= 1 && x <= 4) {
      ScrLog(tw, "                    Attr ID[%2d] : 0x%02x - %s", (int)i, x, setting_attr_name(x));
      ScrLog(tw, "                 Attr Value[%2d] : 0x%02x - %s", (int)i, v,
             setting_value_name(x, v));
    } else if (x >= 5 && x <= 0x7F) {
      ScrLog(tw, "                    Attr ID[%2d] : 0x%02x - Unsupported Attribute ID!", (int)i,
             x);
    } else {
      ScrLog(tw, "                    Attr ID[%2d] : 0x%02x - %s", (int)i, x, setting_attr_name(x));
      ScrLog(tw, "                 Attr Value[%2d] : 0x%02x", (int)i, v);
    }
    p += 2;
    if (b <= 2) return;
    b -= 2;
    if (++i >= n) return;
  }
}

void status_line(tDISP_CUR& c, UINT32 tw) {
  if (c.need(1))
    ScrLog(tw, "                     Status     : %u  %s", c.p[0], GetStatusCode(c.p[0]));
}

void u16_line(tDISP_CUR& c, const char* fmt, UINT32 tw) {
  if (!c.need(2)) return;
  ScrLog(tw, fmt, disp_be16(c.p));
  c.p += 2;
}

void disp32(tDISP_CUR& c, const char* label, UINT32 tw) {
  if (c.need(4)) c.p = Disp32(tw, c.p, label);
}

void num_line(tDISP_CUR& c, const char* fmt, UINT32 tw, UINT32* count) {
  *count = 0;
  if (!c.need(1)) return;
  *count = *c.p++;
  ScrLog(tw, fmt, *count);
}

void scope_uid_counter(tDISP_CUR& c, UINT32 tw) {
  if (!c.need(11)) return;
  ScrLog(tw, "                          Scope : %u  %s", c.p[0], avct_scope_name(c.p[0]));
  avct_disp_uid(c.p + 1, "     UID", tw);
  ScrLog(tw, "                    UID Counter : %u", disp_be16(c.p + 9));
  c.p += 11;
}

void notification_rsp(tDISP_CUR& c, UINT32 tw) {
  if (!c.need(1)) return;
  UINT8 ev = *c.p++;
  ScrLog(tw, "                       Event ID : 0x%02x - %s", ev, GetMetaEventDescr(ev));
  UINT32 n;
  switch (ev) {
    case 1:
      if (c.need(1))
        ScrLog(tw, "                    Play Status : 0x%02x - %s", c.p[0],
               avct_play_status_name(c.p[0]));
      return;
    case 2:
      if (c.need(8)) avct_disp_uid(c.p, "Track ID", tw);
      return;
    case 5:
      disp32(c, "                   New Position : ", tw);
      return;
    case 6:
      if (c.need(1))
        ScrLog(tw, "                 Battery Status : 0x%02x - %s", c.p[0], battery_name(c.p[0]));
      return;
    case 7:
      if (c.need(1))
        ScrLog(tw, "                  System Status : 0x%02x - %s", c.p[0], system_name(c.p[0]));
      return;
    case 8:
      num_line(c, "                     Num Values : %u", tw, &n);
      if (!c.cut) avctdisp_trace_player_setting(n, c.p, c.left(), tw);
      return;
    case 11:
      u16_line(c, "                     Player ID  : %u", tw);
      u16_line(c, "                    UID Counter : %u", tw);
      return;
    case 12:
      u16_line(c, "                    UID Counter : %u", tw);
      return;
    case 13:
      if (c.need(1)) ScrLog(tw, "                         Volume : %u", c.p[0]);
      return;
    default:
      return;
  }
}

void command(tDISP_CUR& c, UINT8 pdu, UINT32 tw) {
  UINT32 n;
  switch (pdu) {
    case 0x10:
      if (!c.need(1)) return;
      if (c.p[0] == 2)
        ScrLog(tw, "                  Capability ID : [0x02] COMPANY_ID");
      else if (c.p[0] == 3)
        ScrLog(tw, "                  Capability ID : [0x03] EVENTS_SUPPORTED");
      else
        ScrLog(tw, "                  Capability ID : [0x%x] ???", c.p[0]);
      return;
    case 0x12:
      if (c.need(1))
        ScrLog(tw, "                        Attr ID : 0x%02x - %s", c.p[0],
               setting_attr_name(c.p[0]));
      return;
    case 0x13:
    case 0x15:
      num_line(c, "                       Num Attr : %u", tw, &n);
      byte_list(c, n, [tw](UINT32 i, UINT8 v) {
        ScrLog(tw, "                    Attr ID[%2d] : 0x%02x - %s", (int)i, v,
               setting_attr_name(v));
      });
      return;
    case 0x14:
      num_line(c, "                       Num Attr : %u", tw, &n);
      if (!c.cut) avctdisp_trace_player_setting(n, c.p, c.left(), tw);
      return;
    case 0x16:
      if (!c.need(1)) return;
      ScrLog(tw, "                        Attr ID : 0x%02x - %s ", c.p[0],
             setting_attr_name(c.p[0]));
      c.p++;
      num_line(c, "                     Num Values : %u", tw, &n);
      byte_list(c, n, [tw](UINT32 i, UINT8 v) {
        ScrLog(tw, "                 Value [%2d] : 0x%02x ", (int)i, v);
      });
      return;
    case 0x17:
      num_line(c, "                     Num Values : %u", tw, &n);
      for (UINT32 i = 0; i < n && c.need(2); i++, c.p += 2)
        ScrLog(tw, "             Character Set [%d] : %s", (int)i,
               avct_charset_name(disp_be16(c.p)));
      return;
    case 0x18:
      if (c.need(1))
        ScrLog(tw, "                         Status : %u - %s", c.p[0], battery_name(c.p[0]));
      return;
    case 0x20:
      disp32(c, "                        ID High : ", tw);
      disp32(c, "                        ID Low  : ", tw);
      num_line(c, "                     Num Values : %u", tw, &n);
      for (UINT32 i = 0; i < n && c.need(4); i++, c.p += 4)
        ScrLog(tw, "                   Element Attr : 0x%08x - %s", disp_be32(c.p),
               avct_attr_name(disp_be32(c.p)));
      return;
    case 0x31:
      if (!c.need(1)) return;
      ScrLog(tw, "                       Event ID : 0x%02x - %s", c.p[0],
             GetMetaEventDescr(c.p[0]));
      c.p++;
      disp32(c, "                  Time Interval : ", tw);
      return;
    case 0x40:
    case 0x41:
      if (c.need(1))
        ScrLog(tw, "                  Target PDU ID : [0x%02x] %s", c.p[0], avct_pdu_name(c.p[0]));
      return;
    case 0x50:
      if (c.need(1)) ScrLog(tw, "                         Volume : %u", c.p[0]);
      return;
    case 0x60:
      u16_line(c, "                     Player ID  : %u", tw);
      return;
    case 0x74:
    case 0x90:
      scope_uid_counter(c, tw);
      return;
    default:
      return;
  }
}

void response(tDISP_CUR& c, UINT8 pdu, UINT8 pkt_type, UINT32 tw) {
  UINT32 n;
  switch (pdu) {
    case 0x10: {
      command(c, pdu, tw);
      if (!c.need(1)) return;
      UINT8 cap = *c.p++;
      num_line(c, "                     Num Values : %u", tw, &n);
      if (cap == 2) {
        for (UINT32 i = 0; i < n && c.need(3); i++, c.p += 3)
          ScrLog(tw, "                           [%d] : 0x%06x", (int)i, disp_be24(c.p));
      } else if (cap == 3) {
        byte_list(c, n, [tw](UINT32 i, UINT8 v) {
          ScrLog(tw, "                           [%d] : 0x%02x - %s", (int)i, v,
                 GetMetaEventDescr(v));
        });
      }
      return;
    }
    case 0x11:
      num_line(c, "                     Num Values : %u", tw, &n);
      byte_list(c, n, [tw](UINT32 i, UINT8 v) {
        ScrLog(tw, "                  Attr ID[%2d] : 0x%02x - %s", (int)i, v, setting_attr_name(v));
      });
      return;
    case 0x12:
      num_line(c, "                     Num Values : %u", tw, &n);
      byte_list(c, n, [tw](UINT32 i, UINT8 v) {
        ScrLog(tw, "     Supported Attr Value[%2d] : 0x%02x - %u", (int)i, v, v);
      });
      return;
    case 0x13:
      num_line(c, "                       Num Attr : %u", tw, &n);
      if (!c.cut) avctdisp_trace_player_setting(n, c.p, c.left(), tw);
      return;
    case 0x15:
      num_line(c, "                       Num Attr : %u", tw, &n);
      for (UINT32 i = 0; i < n && c.need(1); i++) {
        UINT8 id = *c.p++;
        ScrLog(tw, "                    Attr ID[%2d] : 0x%02x - %s", (int)i, id,
               setting_attr_name(id));
        text_lines(c, i, 1, tw);
      }
      return;
    case 0x16:
      num_line(c, "                     Num Values : %u", tw, &n);
      for (UINT32 i = 0; i < n && c.need(1); i++) {
        UINT8 id = *c.p++;
        ScrLog(tw, "              Element Value[%2d] : 0x%08x ", (int)i, id);
        text_lines(c, i, 1, tw);
      }
      return;
    case 0x20:
      if (pkt_type != 0) return;
      num_line(c, "                     Num Values : %u", tw, &n);
      for (UINT32 i = 0; i < n && c.need(4); i++) {
        UINT32 id = disp_be32(c.p);
        c.p += 4;
        ScrLog(tw, "               Element Attr[%2d] : 0x%08x - %s", (int)i, id,
               avct_attr_name(id));
        text_lines(c, i, 2, tw);
      }
      return;
    case 0x30:
      disp32(c, "                    Song Length : ", tw);
      disp32(c, "                  Song Position : ", tw);
      if (c.need(1))
        ScrLog(tw, "                    Play Status : 0x%02x - %s", c.p[0],
               avct_play_status_name(c.p[0]));
      return;
    case 0x31:
      notification_rsp(c, tw);
      return;
    case 0x50:
      command(c, pdu, tw);
      return;
    case 0x60:
    case 0x74:
    case 0x90:
      status_line(c, tw);
      return;
    default:
      return;
  }
}
}  // namespace

void avctdisp_vendor(const UINT8* o, UINT32 m, UINT8 ctype, UINT32 tw, UINT8 avct_pkt_type) {
  if (m <= 2) {
    ScrLog(tw, "           !!! Bad length !!!");
    return;
  }
  UINT32 company = disp_be24(o);
  if (company == AVRC_SIG_COMPANY)
    ScrLog(tw, "                      CompanyID : METADATA COMPANY_ID");
  else
    ScrLog(tw, "                      CompanyID : 0x%06x", company);
  if (m == 3) return;
  scru_dump_hex(o + 3, "Raw Vendor Data", (int)(m - 3));
  if (m - 3 <= 3) return;
  static const char* const kPktTypes[] = {"Non-fragmented", "Start Fragment", "Continue Fragment",
                                          "End Fragment"};
  UINT8 pdu = o[3], pkt_type = o[4] & 3;
  ScrLog(tw, "Parsed Vendor Data:");
  ScrLog(tw, "                     PDU ID     : [0x%02x] %s", pdu, avct_pdu_name(pdu));
  ScrLog(tw, "                     Pkt Type   : [0x%02x] %s", pkt_type, kPktTypes[pkt_type]);
  if (m < 7) return;
  UINT16 plen = disp_be16(o + 5);
  UINT32 a = m - 7;
  const char* suffix = avct_pkt_type == 1 ? " AVCT Fragmented "
                       : plen == a        ? ""
                                          : " !! LEN MISMATCH !!";
  ScrLog(tw, "                     PDU Len    : %u  %s", plen, suffix);
  tDISP_CUR c = disp_cur(o + 7, a, a);
  if (ctype == 10) {
    if (c.need(1))
      ScrLog(tw, "                     Error Code : [0x%02x] %s", c.p[0], GetStatusCode(c.p[0]));
    return;
  }
  if (ctype == 8) return;
  if (ctype <= 7)
    command(c, pdu, tw);
  else
    response(c, pdu, pkt_type, tw);
}
