// vCard 2.1 and 3.0 builder and parser over the property table. The parser
// returns pointers into the caller's text; every read is bounded by its end.
#include <ctype.h>
#include <strings.h>
#include <string.h>

#include "bta_op_api.h"

namespace {

// Builds vCard text from an array of properties and parses such text back, both driven by one
// table whose row number identifies a property. Building measures each property with a counting
// Sink, then writes it with the same code, holding back room for the closing line. Parsing checks
// the begin and version lines, then walks the logical lines and fills a slot for each known
// property that has a value. The parameter word links both directions: it packs an encoding index,
// a charset index and type bits that refer to the tables below. The filter mask is kept between
// calls and affects building alone.
constexpr tBTA_OP_PARAM_ENTRY bta_op_vcard_adr[] = {
    {nullptr, 6}, {"DOM", 4}, {"INTL", 5}, {"POSTAL", 7}, {"PARCEL", 7}, {"HOME", 5}, {"WORK", 5}};
// Entry 0's count bounds the loops over a table and must change with its entries: too high a count
// reads past the array, too low a one hides the last entries.
constexpr tBTA_OP_PARAM_ENTRY bta_op_vcard_email[] = {
    {nullptr, 3}, {"PREF", 5}, {"INTERNET", 9}, {"X400", 5}};
// An entry's position is its bit in the parameter word: HOME is entry 3 here, so its bit is 7 + 3
// = 10, or 0x400. Moving an entry changes what existing words mean, and the builder looks at
// positions 1 to 8 only.
constexpr tBTA_OP_PARAM_ENTRY bta_op_vcard_tel[] = {{nullptr, 8}, {"PREF", 5},  {"WORK", 5},
                                                    {"HOME", 5},  {"VOICE", 6}, {"FAX", 4},
                                                    {"MSG", 4},   {"CELL", 5},  {"PAGER", 6}};
// The VALUE entries must keep the first two places, as bta_op_add_media_param writes TYPE= from
// entry 3 on.
constexpr tBTA_OP_PARAM_ENTRY bta_op_vcard_photo[] = {
    {nullptr, 4}, {"VALUE=URI", 10}, {"VALUE=URL", 10}, {"JPEG", 5}, {"GIF", 4}};
constexpr tBTA_OP_PARAM_ENTRY bta_op_vcard_sound[] = {
    {nullptr, 4}, {"VALUE=URI", 10}, {"VALUE=URL", 10}, {"BASIC", 6}, {"WAVE", 5}};

// These lengths count the prefix too: 16 characters for QUOTED-PRINTABLE, 9 for ENCODING= and 1
// for the separator make 26.
constexpr tBTA_OP_PARAM_ENTRY bta_op_encodings[] = {
    {nullptr, 4}, {"QUOTED-PRINTABLE", 26}, {"8BIT", 14}, {"b", 11}, {"BASE64", 16}};
constexpr tBTA_OP_PARAM_ENTRY bta_op_charsets[] = {
    {nullptr, 16},      {"BIG5", 13},        {"EUC-JP", 15},     {"EUC-KR", 15},
    {"GB2312", 15},     {"ISO-2022-JP", 20}, {"ISO-8859-1", 19}, {"ISO-8859-2", 19},
    {"ISO-8859-3", 19}, {"ISO-8859-4", 19},  {"ISO-8859-5", 19}, {"ISO-8859-6", 19},
    {"ISO-8859-7", 19}, {"ISO-8859-8", 19},  {"KOI8-R", 15},     {"SHIFT_JIS", 18},
    {"UTF-8", 14}};

constexpr const char bta_op_encoding[] = "ENCODING=";
constexpr const char bta_op_charset[] = "CHARSET=";
constexpr const char bta_op_param_type_hdr[] = "TYPE=";

constexpr UINT8 kNumRows = 15;

typedef struct {
  const UINT32* p_mask;
  UINT8 rows;
} tBTA_OP_FILTER_TBL;

// The fixed texts and limits of one card version. min_len is begin_len + end_len, 26 + 11 = 37,
// the size of a card without properties.
typedef struct {
  const tBTA_OP_VCARD_TABLE_ROW* p_tbl;
  UINT8 version;
  const char* p_begin;
  const char* p_end;
  UINT8 begin_len;
  UINT8 end_len;
  UINT8 min_len;
  const tBTA_OP_FILTER_TBL* p_filter;
} tBTA_OP_OBJ_DESC;

constexpr char kBegin21[] = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
constexpr char kBegin30[] = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
// The parser steps over the BEGIN line alone; the VERSION line then matches no table row and is
// passed over like an unknown property.
constexpr char kBeginPrs[] = "BEGIN:VCARD\r\n";
constexpr char kEnd[] = "END:VCARD\r\n";
static_assert(sizeof kBegin21 - 1 == 26 && sizeof kEnd - 1 == 11, "begin and end lengths");

// While this is 0 nothing is filtered.
UINT32 bta_op_prop_filter_mask = 0;

}  // namespace

// The parser takes the first row whose name begins the line, so NOTE and NICKNAME must stand
// before N, or both would be read as N. Row numbers are the BTA_OP_VCARD_ indexes and also index
// the filter table, so all three must change together.
const tBTA_OP_VCARD_TABLE_ROW bta_op_vcard_tbl[16] = {
    {nullptr, nullptr, kNumRows},
    {"ADR", bta_op_vcard_adr, 6},
    {"EMAIL", bta_op_vcard_email, 8},
    {"FN", nullptr, 5},
    {"NOTE", nullptr, 7},
    {"NICKNAME", nullptr, 11},
    {"N", nullptr, 4},
    {"ORG", nullptr, 6},
    {"TEL", bta_op_vcard_tel, 6},
    {"TITLE", nullptr, 8},
    {"URL", nullptr, 6},
    {"X-IRMC-LUID", nullptr, 14},
    {"BDAY", nullptr, 7},
    {"PHOTO", bta_op_vcard_photo, 8},
    {"SOUND", bta_op_vcard_sound, 8},
    {"X-IRMC-CALL-DATETIME", nullptr, 23},
};

// Holds the filter bit of each table row: with mask 0x86, bits 1, 2 and 7, only FN, N and TEL are
// built.
const UINT32 bta_op_vcard_prop_filter_mask[16] = {
    0,       1u << 5,  1u << 8,  1u << 1,  1u << 17, 1u << 23, 1u << 2,  1u << 16,
    1u << 7, 1u << 12, 1u << 20, 1u << 21, 1u << 4,  1u << 3,  1u << 19, 1u << 28};

namespace {

constexpr tBTA_OP_FILTER_TBL bta_op_vcard_prop_filter_mask_tbl = {bta_op_vcard_prop_filter_mask,
                                                                  kNumRows};
const tBTA_OP_OBJ_DESC bta_op_vcard_21_bld = {
    bta_op_vcard_tbl, 1, kBegin21, kEnd, 26, 11, 37, &bta_op_vcard_prop_filter_mask_tbl};
const tBTA_OP_OBJ_DESC bta_op_vcard_30_bld = {
    bta_op_vcard_tbl, 2, kBegin30, kEnd, 26, 11, 37, &bta_op_vcard_prop_filter_mask_tbl};
const tBTA_OP_OBJ_DESC bta_op_vcard_21_prs = {bta_op_vcard_tbl, 1, kBeginPrs, kEnd, 26, 11, 37,
                                              nullptr};
const tBTA_OP_OBJ_DESC bta_op_vcard_30_prs = {bta_op_vcard_tbl, 2, kBeginPrs, kEnd, 26, 11, 37,
                                              nullptr};

// Case-insensitive: does the input [p, end) begin with text?
bool starts_with(const UINT8* p, const UINT8* end, const char* text) {
  size_t n = strlen(text);
  if ((size_t)(end - p) < n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)text[i]) != tolower(p[i])) return false;
  return true;
}

// A CRLF before a space or tab is a fold inside the logical line; a CRLF that ends the input does
// end the line.
bool is_line_end(const UINT8* p, const UINT8* end) {
  return end - p >= 2 && p[0] == '\r' && p[1] == '\n' &&
         (end - p == 2 || (p[2] != ' ' && p[2] != '\t'));
}

// Past the end of the logical line at p, or none.
const UINT8* next_line(const UINT8* p, const UINT8* end) {
  for (; p < end; p++)
    if (is_line_end(p, end)) return p + 2;
  return nullptr;
}

// Past text found at p or at a later line start; none when too little is left.
const UINT8* bta_op_scanstr(const UINT8* p, const UINT8* end, const char* text) {
  while (p && end - p >= 4) {
    if (starts_with(p, end, text)) return p + strlen(text);
    p = next_line(p, end);
  }
  return nullptr;
}

// Writes (or with out none, only counts) len bytes.
struct Sink {
  UINT8* out;
  UINT32 n;
  // n advances in both modes, so counting and writing reach the same total. Room isn't checked
  // here; bta_op_build_obj does that before it writes.
  void put(const void* p, size_t len) {
    if (out) memcpy(out + n, p, len);
    n += (UINT32)len;
  }
  void put(const char* s) { put(s, strlen(s)); }
};

// A missing table counts as 0 entries, which keeps the loops from reading through a null pointer.
UINT8 entry_count(const tBTA_OP_PARAM_ENTRY* t) {
  return t ? t[0].len : 0;
}

// Index 0 means no encoding, and 5 to 7 lie beyond the table; neither writes anything.
void put_encoding(Sink& s, UINT32 word) {
  UINT32 enc = word & BTA_OP_ENCODING_MASK;
  if (enc == 0 || enc >= entry_count(bta_op_encodings) + 1u) return;
  s.put(";");
  s.put(bta_op_encoding);
  s.put(bta_op_encodings[enc].p_name);
}

// For word 0x81 the charset index is 0x80 >> 3 = 16, which writes ;CHARSET=UTF-8.
void put_charset(Sink& s, UINT32 word) {
  UINT32 cs = (word & BTA_OP_CHARSET_MASK) >> BTA_OP_CHARSET_SHIFT;
  if (cs == 0 || cs > entry_count(bta_op_charsets)) return;
  s.put(";");
  s.put(bta_op_charset);
  s.put(bta_op_charsets[cs].p_name);
}

// Raw parameter text stands only while the parameter word is 0; true then.
bool put_raw(Sink& s, const tBTA_OP_CARD_PROPERTY& p) {
  if (p.parameters != 0) return false;
  if (p.p_param && p.param_len) {
    s.put(";");
    s.put(p.p_param, p.param_len);
  }
  return true;
}

// Version 2 gathers the types in one list while version 1 writes each by itself: TEL with PREF and
// HOME gives ;TYPE=PREF,HOME or ;PREF;HOME.
void bta_op_add_param(Sink& s, UINT8 version, const tBTA_OP_CARD_PROPERTY& p) {
  const tBTA_OP_PARAM_ENTRY* tbl = bta_op_vcard_tbl[p.name].p_param_tbl;
  if (put_raw(s, p)) return;
  put_encoding(s, p.parameters);
  put_charset(s, p.parameters);
  bool first = true;
  for (UINT8 k = 1; k <= entry_count(tbl) && k <= 8; k++) {
    if (!(p.parameters & BTA_OP_PARAM_BIT(k))) continue;
    if (version == 2) {
      s.put(first ? ";" : ",");
      if (first) s.put(bta_op_param_type_hdr);
    } else {
      s.put(";");
    }
    s.put(tbl[k].p_name);
    first = false;
  }
}

// Writes the lowest set type bit only, and no charset: word 0x403 on PHOTO gives
// ;ENCODING=b;TYPE=JPEG.
void bta_op_add_media_param(Sink& s, const tBTA_OP_CARD_PROPERTY& p) {
  const tBTA_OP_PARAM_ENTRY* tbl = bta_op_vcard_tbl[p.name].p_param_tbl;
  if (put_raw(s, p)) return;
  put_encoding(s, p.parameters);
  for (UINT8 k = 1; k <= 8; k++) {
    if (!(p.parameters & BTA_OP_PARAM_BIT(k))) continue;
    // Keeps tbl[k] inside the table when the lowest set bit has no entry.
    if (k > entry_count(tbl)) return;
    s.put(";");
    if (k >= 3) s.put(bta_op_param_type_hdr);
    s.put(tbl[k].p_name);
    return;
  }
}

// vCard 3.0 names no charset and no encoding but "b".
bool bta_op_param_conflict(UINT8 version, UINT32 word) {
  if (version != 2 || word == 0) return false;
  UINT32 enc = word & BTA_OP_ENCODING_MASK;
  return (word & BTA_OP_CHARSET_MASK) != 0 || (enc != 0 && enc != BTA_OP_ENC_B);
}

bool is_media(UINT16 row) {
  return row == BTA_OP_VCARD_PHOTO || row == BTA_OP_VCARD_SOUND;
}

void put_property(Sink& s, UINT8 version, const tBTA_OP_CARD_PROPERTY& p) {
  s.put(bta_op_vcard_tbl[p.name].p_name);
  if (is_media(p.name))
    bta_op_add_media_param(s, p);
  else
    bta_op_add_param(s, version, p);
  // The call row's name is followed by ';', so p_data has to bring the ':' that the parser looks
  // for, unless raw parameters hold one.
  s.put(p.name == BTA_OP_VCARD_CALL ? ";" : ":");
  if (p.len) s.put(p.p_data, p.len);
  s.put("\r\n");
}

// The exact room the property's line takes.
UINT32 bta_op_prop_len(UINT8 version, const tBTA_OP_CARD_PROPERTY& p) {
  Sink count{nullptr, 0};
  put_property(count, version, p);
  return count.n;
}

// *p_len is the buffer size on entry and the length written on return. A bad or oversized property
// stops the loop, yet the end line is still added, so the buffer holds a closed card of the
// earlier properties along with the error status.
tBTA_OP_STATUS bta_op_build_obj(const tBTA_OP_OBJ_DESC& d, UINT8* p_buf, UINT16* p_len,
                                const tBTA_OP_CARD_PROPERTY* p_prop, UINT8 num_prop) {
  UINT16 size = *p_len;
  // Guarantees room for the begin and end lines, which are written without a further check.
  if (size < d.min_len) {
    *p_len = 0;
    return BTA_OP_MEM;
  }
  Sink s{p_buf, 0};
  s.put(d.p_begin, d.begin_len);
  tBTA_OP_STATUS status = BTA_OP_OK;
  for (UINT8 i = 0; i < num_prop; i++) {
    const tBTA_OP_CARD_PROPERTY& p = p_prop[i];
    // Row numbers index the tables from here on, so 0, the count row, and values above 15 are
    // refused first.
    if (p.name == 0 || p.name > d.p_tbl[0].size) {
      status = BTA_OP_FAIL;
      break;
    }
    // A property that is left out needs no room.
    if (bta_op_prop_filter_mask && d.p_filter && p.name <= d.p_filter->rows &&
        !(bta_op_prop_filter_mask & d.p_filter->p_mask[p.name]))
      continue;
    // A property that vCard 3.0 can't express is dropped without changing the status.
    if (bta_op_param_conflict(d.version, p.parameters)) continue;
    // s.n never passes size - end_len, so the subtraction can't wrap. With size 50, 50 - 11 - 26
    // leaves 13; FN:Bob and its CRLF take 8, leaving 5 for the next property.
    if (bta_op_prop_len(d.version, p) > (UINT32)(size - d.end_len) - s.n) {
      status = BTA_OP_MEM;
      break;
    }
    put_property(s, d.version, p);
  }
  s.put(d.p_end, d.end_len);
  *p_len = (UINT16)s.n;
  return status;
}

const UINT8* find_any(const UINT8* p, const UINT8* end, const char* set) {
  for (; p < end; p++)
    if (strchr(set, *p)) return p;
  return nullptr;
}

// Index of the first entry (1..n, from first or from last) that the input begins with, or 0.
UINT8 match_entry(const tBTA_OP_PARAM_ENTRY* t, const UINT8* p, const UINT8* end, bool last) {
  UINT8 n = entry_count(t);
  for (UINT8 i = 0; i < n; i++) {
    UINT8 k = last ? (UINT8)(n - i) : (UINT8)(i + 1);
    // No entry text holds a separator, so a match can't run beyond the current item although the
    // bound is the end of the input.
    if (starts_with(p, end, t[k].p_name)) return k;
  }
  return 0;
}

// Encodings the parser tells apart; "b" matches BASE64 as well.
UINT8 match_encoding(const UINT8* p, const UINT8* end) {
  // BASE64 thus comes back as BTA_OP_ENC_B, which bta_op_param_conflict accepts for vCard 3.0.
  for (UINT8 k = 1; k <= BTA_OP_ENC_B; k++)
    if (starts_with(p, end, bta_op_encodings[k].p_name)) return k;
  return 0;
}

// Reads the parameter items of one property up to ':'; returns the ':' or none.
const UINT8* parse_params(tBTA_OP_CARD_PROPERTY& slot, const UINT8* q, const UINT8* end,
                          bool* p_qp) {
  const tBTA_OP_PARAM_ENTRY* tbl = bta_op_vcard_tbl[slot.name].p_param_tbl;
  for (;;) {
    const UINT8* stop = find_any(q, end, ";,:");
    if (!stop) return nullptr;
    if (starts_with(q, stop, bta_op_encoding)) {
      UINT8 enc = match_encoding(q + strlen(bta_op_encoding), end);
      // The old index is cleared first, so a repeated encoding replaces the earlier one instead of
      // mixing bits with it; an unknown one changes nothing.
      if (enc) slot.parameters = (slot.parameters & ~BTA_OP_ENCODING_MASK) | enc;
      if (enc == BTA_OP_ENC_QP) *p_qp = true;
    } else if (starts_with(q, stop, bta_op_charset)) {
      UINT8 cs = match_entry(bta_op_charsets, q + strlen(bta_op_charset), end, false);
      if (cs)
        slot.parameters =
            (slot.parameters & ~BTA_OP_CHARSET_MASK) | ((UINT32)cs << BTA_OP_CHARSET_SHIFT);
    } else if (tbl) {
      const UINT8* item = q;
      // TYPE= is optional, as a comma also ends an item: in TEL;TYPE=PREF,HOME: the items
      // TYPE=PREF and HOME set 0x100 and 0x400, giving 0x500.
      if (starts_with(item, stop, bta_op_param_type_hdr)) item += strlen(bta_op_param_type_hdr);
      UINT8 k = match_entry(tbl, item, end, true);
      if (k) slot.parameters |= BTA_OP_PARAM_BIT(k);
    } else {
      if (!slot.p_param) slot.p_param = (UINT8*)q;
      // Rows without a table keep raw parameter text, counting each separator except ':'. For
      // N;X=1;Y=2: the length grows by 4 and then 3, and 7 covers X=1;Y=2.
      slot.param_len = (UINT16)(slot.param_len + (stop - q) + (*stop != ':' ? 1 : 0));
    }
    if (*stop == ':') return stop;
    q = stop + 1;
  }
}

// *p_num_prop is the number of slots on entry and of filled ones on return. Properties beyond that
// capacity are left unread and text that breaks off ends the loop; both still return BTA_OP_OK
// with what was found.
tBTA_OP_STATUS bta_op_parse_obj(const tBTA_OP_OBJ_DESC& d, tBTA_OP_CARD_PROPERTY* p_prop,
                                UINT8* p_num_prop, const UINT8* p_text, UINT16 len) {
  UINT8 capacity = *p_num_prop;
  *p_num_prop = 0;
  const UINT8* end = p_text + len;
  if (len < d.min_len) return BTA_OP_FAIL;
  const UINT8* p = bta_op_scanstr(p_text, end, d.p_begin);
  if (!p) return BTA_OP_FAIL;
  UINT8 count = 0;
  while (p && count < capacity) {
    const UINT8* delim = find_any(p, end, ".;:");
    if (!delim) break;
    const UINT8* name = p;
    // Skips a group prefix, so item1.TEL is looked up as TEL.
    if (*delim == '.') {
      name = delim + 1;
      delim = find_any(name, end, ";:");
      if (!delim) break;
    }
    UINT16 row = 0;
    for (UINT16 r = 1; r <= d.p_tbl[0].size && !row; r++)
      if (starts_with(name, end, d.p_tbl[r].p_name)) row = r;
    // Unknown lines, END:VCARD among them, are skipped together with their folded continuations.
    if (!row) {
      p = next_line(name, end);
      continue;
    }
    tBTA_OP_CARD_PROPERTY& slot = p_prop[count];
    memset(&slot, 0, sizeof slot);
    slot.name = row;
    bool qp = false;
    if (*delim == ';') {
      delim = parse_params(slot, delim + 1, end, &qp);
      if (!delim) break;
    }
    const UINT8* v = delim + 1;
    const UINT8* from = (v < end && *v == '\r') ? delim : v;
    if (end - from < 4) break;
    const UINT8* e = nullptr;
    for (const UINT8* c = v; c + 3 < end; c++) {
      // A value runs on over folds and, in quoted-printable, over a CRLF after '='. The test c > v
      // keeps c[-1] within the value.
      if (c[0] == '\r' && c[1] == '\n' && c[2] != ' ' && c[2] != '\t' &&
          !(qp && c > v && c[-1] == '=')) {
        e = c;
        break;
      }
    }
    if (!e) break;
    // The value keeps its folds and soft line breaks, and the card text must outlive the slot that
    // points into it.
    slot.p_data = (UINT8*)v;
    slot.len = (UINT16)(e - v);
    // An empty value isn't counted, so the next property reuses its slot.
    if (slot.len) count++;
    p = e + 2;
  }
  *p_num_prop = count;
  return BTA_OP_OK;
}

}  // namespace

// Version 1 builds vCard 2.1 and version 2 builds 3.0; other numbers give length 0 and
// BTA_OP_FAIL.
tBTA_OP_STATUS BTA_OpBuildCard(UINT8* p_card, UINT16* p_len, UINT8 version,
                               const tBTA_OP_CARD_PROPERTY* p_prop, UINT8 num_prop) {
  if (version == 1) return bta_op_build_obj(bta_op_vcard_21_bld, p_card, p_len, p_prop, num_prop);
  if (version == 2) return bta_op_build_obj(bta_op_vcard_30_bld, p_card, p_len, p_prop, num_prop);
  *p_len = 0;
  return BTA_OP_FAIL;
}

// BEGIN and VERSION are searched for as one text, so the version line must follow directly. The
// pair may start at a later line of the input.
tBTA_OP_STATUS BTA_OpParseCard(tBTA_OP_CARD_PROPERTY* p_prop, UINT8* p_num_prop,
                               const UINT8* p_card, UINT16 len) {
  const UINT8* end = p_card + len;
  if (bta_op_scanstr(p_card, end, kBegin21))
    return bta_op_parse_obj(bta_op_vcard_21_prs, p_prop, p_num_prop, p_card, len);
  if (bta_op_scanstr(p_card, end, kBegin30))
    return bta_op_parse_obj(bta_op_vcard_30_prs, p_prop, p_num_prop, p_card, len);
  *p_num_prop = 0;
  return BTA_OP_FAIL;
}

// The first match in array order wins, so a second TEL can't be reached by name. Without a match
// *p_len keeps its old value.
tBTA_OP_STATUS BTA_OpGetCardProperty(UINT8* p_value, UINT16* p_len,
                                     const tBTA_OP_CARD_PROPERTY* p_prop, UINT8 num_prop,
                                     const char* p_name) {
  for (UINT8 i = 0; i < num_prop; i++) {
    UINT16 row = p_prop[i].name;
    // An entry with a row outside the table ends the search before it can index the names.
    if (row == 0 || row > kNumRows) break;
    const char* rn = bta_op_vcard_tbl[row].p_name;
    if (strncasecmp(rn, p_name, strlen(rn)) == 0) {
      if (p_prop[i].len) memcpy(p_value, p_prop[i].p_data, p_prop[i].len);
      *p_len = p_prop[i].len;
      return BTA_OP_OK;
    }
  }
  return BTA_OP_FAIL;
}

// Holds for later builds until it is set again; parsing takes no notice of it.
void BTA_OpSetCardPropFilterMask(UINT32 mask) {
  bta_op_prop_filter_mask = mask;
}
