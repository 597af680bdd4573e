// AVRCP browsing PDUs of the AVCTP browsing channel: folder listings,
// items and their attributes.
#include <string.h>

#include "avrcdisp_int.h"
#include "utl_api.h"

#define AVRC_FEATURE_BITS 67
#define AVRC_FEATURE_LINE 70

namespace {
const char* const avct_disp_feature_str[AVRC_FEATURE_BITS] = {
    "Select ",
    "Up ",
    "Down ",
    "Left ",
    "Right ",
    "RightUp ",
    "RightDown ",
    "LeftUp ",
    "LeftDown ",
    "RootMenu ",
    "SetupMenu ",
    "ContentsMenu ",
    "FavoriteMenu ",
    "Exit ",
    "0 ",
    "1 ",
    "2 ",
    "3 ",
    "4 ",
    "5 ",
    "6 ",
    "7 ",
    "8 ",
    "9 ",
    "Dot ",
    "Enter ",
    "Clear ",
    "ChannelUp ",
    "ChannelDown ",
    "PreviousChannel ",
    "SoundSelect ",
    "InputSelect ",
    "DisplayInformation ",
    "Help ",
    "PageUp ",
    "PageDown ",
    "Power ",
    "VolumeUp ",
    "VolumeDown ",
    "Mute ",
    "Play ",
    "Stop ",
    "Pause ",
    "Record ",
    "Rewind ",
    "FastForward ",
    "Eject ",
    "Forward ",
    "Backward ",
    "Angle ",
    "Subpicture ",
    "F1 ",
    "F2 ",
    "F3 ",
    "F4 ",
    "F5 ",
    "VendorUnique ",
    "BasicGroupNavigation ",
    "AdvancedControlPlayer ",
    "Browsing ",
    "Searching ",
    "AddToNowPlaying ",
    "UIDsUniqueInPlayerTree ",
    "OnlyBrowsableWhenAddressed ",
    "OnlySearchableWhenAddressed ",
    "NowPlaying ",
    "UIDPersistency ",
};

const char* item_type_name(UINT8 t) {
  static const char* const n[] = {"?????", "PLAYER", "FOLDER", "MEDIA"};
  return t < 4 ? n[t] : "?????";
}

const char* folder_type_name(UINT8 t) {
  static const char* const n[] = {"MIXED",  "TITLES",    "ALNUMS", "ARTISTS",
                                  "GENRES", "PLAYLISTS", "YEARS"};
  return t < 7 ? n[t] : "?????";
}

void attr_ids(tDISP_CUR& c, UINT32 count, UINT32 tw) {
  for (UINT32 i = 0; i < count && c.need(4); i++, c.p += 4)
    ScrLog(tw, "                   Attribute ID : 0x%08x - %s", disp_be32(c.p),
           avct_attr_name(disp_be32(c.p)));
}

void charset_line(tDISP_CUR& c, const char* fmt, int k, UINT32 tw, UINT16* cs) {
  if (!c.need(2)) return;
  *cs = disp_be16(c.p);
  ScrLog(tw, fmt, k, *cs, avct_charset_name(*cs));
  c.p += 2;
}

// An attribute value of an item or of get item attributes; `id_fmt` and
// `cs_fmt` carry the entry's number.
bool attribute_value(tDISP_CUR& c, int k, const char* id_fmt, const char* cs_fmt, UINT32 tw) {
  if (!c.need(8)) return false;
  UINT32 id = disp_be32(c.p);
  ScrLog(tw, id_fmt, k, id, avct_attr_name(id));
  c.p += 4;
  UINT16 cs = 0;
  charset_line(c, cs_fmt, k, tw, &cs);
  return avct_disp_str("Attribute Value", c, tw, cs);
}

void player_item(tDISP_CUR& c, int k, UINT32 tw) {
  if (!c.need(28)) return;
  const UINT8* p = c.p;
  ScrLog(tw, "                 Player ID [%4d] : %u", k, disp_be16(p));
  char major[64] = "", sub[64] = "";
  static const char* const kMajor[] = {"AUDIO ", "VIDEO ", "BC_AUDIO ", "BC_VIDEO "};
  static const char* const kSub[] = {"AUDIO_BOOK ", "PODCAST "};
  for (int b = 0; b < 4; b++)
    if (p[2] & (1 << b)) strcat(major, kMajor[b]);
  UINT32 st = disp_be32(p + 3);
  for (int b = 0; b < 2; b++)
    if (st & (1u << b)) strcat(sub, kSub[b]);
  ScrLog(tw, "            Type Major/Sub [%4d] : %u  %s/ %u  %s", k, p[2], major, st, sub);
  ScrLog(tw, "                Play State [%4d] : %u  %s", k, p[7], avct_play_status_name(p[7]));
  const UINT8* m = p + 8;
  ScrLog(tw,
         " Player Features Mask : %02x%02x%02x%02x-%02x%02x%02x%02x-%02x%02x%02x%02x-%02x%02x%02x"
         "%02x",
         m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13],
         m[14], m[15]);
  char text[160] = "";
  for (int b = 0; b < AVRC_FEATURE_BITS; b++) {
    if (m[b / 8] & (1 << (b % 8))) strcat(text, avct_disp_feature_str[b]);
    if (strlen(text) > AVRC_FEATURE_LINE) {
      ScrLog(tw, "                      : %s", text);
      text[0] = 0;
    }
  }
  if (text[0]) ScrLog(tw, "                      : %s", text);
  c.p += 24;
  UINT16 cs = 0;
  charset_line(c, "             Character Set [%4d] : %u %s", k, tw, &cs);
  avct_disp_str("Displayable Name", c, tw, cs);
}

void folder_or_media_item(tDISP_CUR& c, UINT8 type, int k, UINT32 tw) {
  if (!c.need(type == 2 ? 12 : 11)) return;
  avct_disp_uid(c.p, "     UID", tw);
  c.p += 8;
  if (type == 2) {
    ScrLog(tw, "               Folder Type [%4d] : %u  %s", k, c.p[0], folder_type_name(c.p[0]));
    ScrLog(tw, "               Is Playable [%4d] : %u  %s", k, c.p[1], c.p[1] ? "yes" : "no");
    c.p += 2;
  } else {
    ScrLog(tw, "                Media Type [%4d] : %u  %s", k, c.p[0], c.p[0] ? "Video" : "Audio");
    c.p += 1;
  }
  UINT16 cs = 0;
  charset_line(c, "             Character Set [%4d] : %u %s", k, tw, &cs);
  if (!avct_disp_str("Displayable Name", c, tw, cs) || type == 2) return;
  if (!c.need(1)) return;
  UINT32 n = *c.p++;
  for (UINT32 i = 0; i < n; i++)
    if (!attribute_value(c, k, "              Attribute ID [%4d] : 0x%08x - %s",
                         "             Character Set [%4d] : %u %s", tw))
      return;
}

void items(tDISP_CUR& c, UINT32 count, UINT32 tw) {
  for (UINT32 k = 0; k < count && c.need(3); k++) {
    UINT8 type = c.p[0];
    UINT16 len = disp_be16(c.p + 1);
    ScrLog(tw, "             Item Type/Len [%4d] : %u  %s / %u", (int)k, type, item_type_name(type),
           len);
    c.p += 3;
    // The item's own length bounds its fields; an unknown type is skipped.
    tDISP_CUR it = disp_sub(c, len);
    if (type == 1) player_item(it, (int)k, tw);
    if (type == 2 || type == 3) folder_or_media_item(it, type, (int)k, tw);
    if (!c.need(len)) return;
    c.p += len;
  }
}

void folder_names(tDISP_CUR& c, UINT32 depth, UINT16 cs, UINT32 tw) {
  for (UINT32 i = 0; i < depth && c.left() > 0; i++) {
    char title[32];
    snprintf(title, sizeof title, "Folder [%d] Name", (int)i);
    if (!avct_disp_str(title, c, tw, cs)) return;
  }
}

void command(tDISP_CUR& c, UINT8 pdu, UINT32 tw) {
  switch (pdu) {
    case 0x70:
      if (c.need(2)) ScrLog(tw, "                     Player ID  : %u", disp_be16(c.p));
      return;
    case 0x71:
      if (!c.need(10)) return;
      ScrLog(tw, "                          Scope : %u  %s", c.p[0], avct_scope_name(c.p[0]));
      ScrLog(tw, "            Range (Start - End) : %u - %u", disp_be32(c.p + 1),
             disp_be32(c.p + 5));
      ScrLog(tw, "                Attribute Count : %u", c.p[9]);
      {
        UINT32 n = c.p[9];
        c.p += 10;
        attr_ids(c, n, tw);
      }
      return;
    case 0x72:
      if (!c.need(11)) return;
      ScrLog(tw, "                    UID Counter : %u", disp_be16(c.p));
      ScrLog(tw, "                      Direction : %u  %s", c.p[2], c.p[2] ? "Down" : "Up");
      avct_disp_uid(c.p + 3, "     UID", tw);
      return;
    case 0x73:
      if (!c.need(12)) return;
      ScrLog(tw, "                          Scope : %u  %s", c.p[0], avct_scope_name(c.p[0]));
      avct_disp_uid(c.p + 1, "     UID", tw);
      ScrLog(tw, "                    UID Counter : %u", disp_be16(c.p + 9));
      ScrLog(tw, "                Number of Attrs : %u", c.p[11]);
      {
        UINT32 n = c.p[11];
        c.p += 12;
        attr_ids(c, n, tw);
      }
      return;
    case 0x80: {
      if (!c.need(2)) return;
      UINT16 cs = disp_be16(c.p);
      ScrLog(tw, "                  Character Set : %u %s", cs, avct_charset_name(cs));
      c.p += 2;
      avct_disp_str("Search String", c, tw, cs);
      return;
    }
    default:
      return;
  }
}

void response(tDISP_CUR& c, UINT8 pdu, UINT32 tw) {
  if (pdu == 0xA0) {
    if (c.need(1))
      ScrLog(tw, "                     Error Code : %u  %s", c.p[0], GetStatusCode(c.p[0]));
    return;
  }
  if (pdu != 0x70 && pdu != 0x71 && pdu != 0x72 && pdu != 0x73 && pdu != 0x80) return;
  if (!c.need(1)) return;
  ScrLog(tw, "                     Status     : %u  %s", c.p[0], GetStatusCode(c.p[0]));
  c.p++;
  if (c.left() == 0) return;
  switch (pdu) {
    case 0x70: {
      if (!c.need(9)) return;
      UINT16 cs = disp_be16(c.p + 6);
      ScrLog(tw, "                    UID Counter : %u", disp_be16(c.p));
      ScrLog(tw, "                Number of Items : %u", disp_be32(c.p + 2));
      ScrLog(tw, "                  Character Set : %u %s", cs, avct_charset_name(cs));
      ScrLog(tw, "                   Folder Depth : %u", c.p[8]);
      UINT32 depth = c.p[8];
      c.p += 9;
      folder_names(c, depth, cs, tw);
      return;
    }
    case 0x71: {
      if (!c.need(4)) return;
      UINT32 n = disp_be16(c.p + 2);
      ScrLog(tw, "                    UID Counter : %u", disp_be16(c.p));
      ScrLog(tw, "                Number of Items : %u", n);
      c.p += 4;
      items(c, n, tw);
      return;
    }
    case 0x72:
      if (c.need(4)) ScrLog(tw, "                Number of Items : %u", disp_be32(c.p));
      return;
    case 0x73: {
      UINT32 n = c.p[0];
      ScrLog(tw, "                Number of Attrs : %u", n);
      c.p++;
      for (UINT32 i = 0; i < n; i++)
        if (!attribute_value(c, (int)i, "              Attribute ID [%2d] : 0x%08x - %s",
                             "             Character Set [%2d] : %u %s", tw))
          return;
      return;
    }
    case 0x80:
      if (!c.need(6)) return;
      ScrLog(tw, "                    UID Counter : %u", disp_be16(c.p));
      ScrLog(tw, "                Number of Items : %u", disp_be32(c.p + 2));
      return;
  }
}
}  // namespace

void avctdisp_browse(const UINT8* q, UINT32 r, UINT8 cr, UINT32 tw) {
  if (r <= 3) {
    ScrLog(tw, "           !!! Bad length !!!");
    return;
  }
  scru_dump_hex(q, "Raw Browsing Data", (int)r);
  ScrLog(tw, "                     PDU ID     : [0x%02x] %s", q[0], avct_pdu_name(q[0]));
  UINT16 plen = disp_be16(q + 1);
  UINT32 a = r - 3;
  if (a == plen) {
    ScrLog(tw, "                     PDU Len    : %u  %s", a, "");
  } else {
    ScrLog(tw, "                     PDU Len    : %u  %s", plen, " !! LEN MISMATCH !!");
    ScrLog(tw, "                                : %u  %u", plen, a);
  }
  tDISP_CUR c = disp_cur(q + 3, a, a);
  if (cr)
    response(c, q[0], tw);
  else
    command(c, q[0], tw);
}
