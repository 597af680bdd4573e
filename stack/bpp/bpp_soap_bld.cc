// SOAP writers: header lines, envelope, attribute items and the end of a
// message, continued over several packets.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bpp_api.h"
#include "bpp_soap.h"
#include "bt_trace.h"

// Builds the XML text of SOAP messages and spreads it over packets of limited size. The
// bpp_isb_add_* string writers append to a caller's buffer, while the bpp_isb_put* functions move
// a finished piece into a packet whole or leave the packet alone. Header and attribute lists can
// stop at a full packet and resume from a bit mask, an item index and leftover text that the
// caller keeps between calls. bpp_isb_measure runs a message writer over a scratch packet to find
// the length that bpp_isb_head later puts into the header. The name tables are positional: ids and
// values are indexes into them.
#define BPP_TRACE_DEBUG(...) \
  BT_TRACE(bpp_trace_level, TRACE_LAYER_BPP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

// Entries 0 to 6 name the requests and 7 to 13 the responses, in the same order. The BPP_SOAP_*
// codes index the responses directly; code 11 is GetEventResponse, and 11 - 7 = 4 gives GetEvent.
const char* const bpp_soap_op_str[14] = {"GetPrinterAttributes",
                                         "CreateJob",
                                         "GetJobAttributes",
                                         "CancelJob",
                                         "GetEvent",
                                         "CreatePreciseJob",
                                         "GetMargins",
                                         "GetPrinterAttributesResponse",
                                         "CreateJobResponse",
                                         "GetJobAttributesResponse",
                                         "CancelJobResponse",
                                         "GetEventResponse",
                                         "CreatePreciseJobResponse",
                                         "GetMarginsResponse"};
const char bpp_int_soap_ns[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char bpp_int_enc_ns[] = "http://schemas.xmlsoap.org/soap/encoding/";
const char bpp_int_bpp_ns[] = "urn:schemas-bluetooth-org:service:Printer:1";

// Printer and job attribute names, shared by the name table and the
// enumeration lists of requested attributes.
#define BPP_PR_ATTR_NAMES                                                                         \
  "PrinterName", "PrinterLocation", "PrinterState", "PrinterStateReasons",                        \
      "DocumentFormatsSupported", "ColorSupported", "MaxCopiesSupported", "SidesSupported",       \
      "NumberUpSupported", "OrientationsSupported", "MediaSizesSupported", "MediaTypesSupported", \
      "MediaLoaded", "PrintQualitySupported", "QueuedJobCount", "ImageFormatsSupported",          \
      "BasicTextPageWidth", "BasicTextPageHeight", "PrinterGeneralCurrentOperator"
// These names follow the 19 printer names in bpp_isb_attr_str, so JobId, first here, has the
// shared id 20. Inserting a name in either list shifts the later ids, including those written as
// plain numbers in the code.
#define BPP_JOB_ATTR_NAMES                                                              \
  "JobId", "JobState", "JobMediaSheetsCompleted", "NumberOfInterveningJobs", "JobName", \
      "JobOriginatingUserName"

// The index is the attr_id of an item. The last two names serve as tags inside a list attribute.
const char* const bpp_isb_attr_str[38] = {
    "",          BPP_PR_ATTR_NAMES,  BPP_JOB_ATTR_NAMES,     "DocumentFormat", "Copies",
    "Sides",     "NumberUp",         "OrientationRequested", "MediaSize",      "PrintQuality",
    "MediaType", "CancelOnLostLink", "AllAttributes",        "Orientation",    "ImageFormat"};
// Inner tag for a list attribute, indexed by its id minus 5. MediaSizesSupported is id 11, so
// entry 6 gives 31, MediaSize.
const UINT8 bpp_isb_sub_attr[12] = {26, 0, 0, 28, 0, 36, 31, 33, 0, 32, 0, 37};

// In this and the following value lists the empty first entry makes real values start at 1 and
// leaves 0 for "no value"; the null ends the list.
const char* const bpp_int_pr_attr[] = {"", BPP_PR_ATTR_NAMES, NULL};
const char* const bpp_int_job_attr[] = {"", BPP_JOB_ATTR_NAMES, NULL};
const char* const bpp_int_pr_st[] = {"", "idle", "processing", "stopped", NULL};
const char* const bpp_int_sides[] = {"", "one-sided", "two-sided-long-edge", "two-sided-short-edge",
                                     NULL};
const char* const bpp_int_orien[] = {
    "", "portrait", "landscape", "reverse-landscape", "reverse-portrait", NULL};
const char* const bpp_int_quality[] = {"", "draft", "normal", "high", NULL};
const char* const bpp_int_job_st[] = {"",        "printing",  "waiting", "stopped", "completed",
                                      "aborted", "cancelled", "unknown", NULL};
const char* const bpp_int_pr_st_rsn[] = {"",
                                         "none",
                                         "attention-required",
                                         "media-jam",
                                         "paused",
                                         "door-open",
                                         "media-low",
                                         "media-empty",
                                         "output-area-almost-full",
                                         "output-area-full",
                                         "marker-supply-low",
                                         "marker-supply-empty",
                                         "marker-failure",
                                         NULL};
const char* const bpp_int_md_type[] = {"",
                                       "stationery",
                                       "stationery-coated",
                                       "stationery-inkjet",
                                       "stationery-preprinted",
                                       "stationery-letterhead",
                                       "stationery-prepunched",
                                       "stationery-fine",
                                       "stationery-heavyweight",
                                       "stationery-lightweight",
                                       "transparency",
                                       "envelope",
                                       "envelope-plain",
                                       "envelope-window",
                                       "continuous",
                                       "continuous-long",
                                       "continuous-short",
                                       "tab-stock",
                                       "pre-cut-tabs",
                                       "full-cut-tabs",
                                       "multi-part-form",
                                       "labels",
                                       "multi-layer",
                                       "screen",
                                       "screen-paged",
                                       "photographic",
                                       "photographic-glossy",
                                       "photographic-high-gloss",
                                       "photographic-semi-gloss",
                                       "photographic-satin",
                                       "photographic-matte",
                                       "photographic-film",
                                       "back-print-film",
                                       "cardstock",
                                       "roll",
                                       NULL};

namespace {

// Indexed by item type minus BPP_ATTR_SIDES_SET, like bpp_isb_set_lists, so both must keep the
// order of the three set types.
const char* const bpp_isb_eb_tbl[3] = {"Sides", "Orientation", "PrintQuality"};
// Indexed by item type minus BPP_ATTR_PR_ST; the order must follow the type numbers 7 to 12.
const char* const* const bpp_isb_estr_table[6] = {bpp_int_pr_st,   bpp_int_sides,   bpp_int_orien,
                                                  bpp_int_quality, bpp_int_md_type, bpp_int_job_st};
const char* const* const bpp_isb_set_lists[3] = {bpp_int_sides, bpp_int_orien, bpp_int_quality};

// Highest valid value of a list, not counting the empty first entry: 3 for bpp_int_sides. The list
// must have that first entry and a closing null.
UINT16 list_len(const char* const* l) {
  UINT16 n = 0;
  while (l[n + 1]) n++;
  return n;
}

// Ids whose text is a comma-separated list and is written as one inner element per part. Each
// needs a tag in bpp_isb_sub_attr.
bool is_list_attr(UINT8 id) {
  return id == 5 || id == 11 || id == 12 || id == 16;
}

// An id beyond the table yields an empty name instead of a read past its end.
const char* attr_name(UINT8 id) {
  return id < 38 ? bpp_isb_attr_str[id] : "";
}

// Formats one item at *pp (before end); false when it cannot be written.
bool format_item(const tBPP_ATTR* a, char** pp, const char* end, UINT8* p_media_pos) {
  const char* name = attr_name(a->attr_id);
  char num[16];
  switch (a->type) {
    case BPP_ATTR_NUM:
      return bpp_isb_add_int(name, a->value, pp, end) == XML_BLD_OK;
    case BPP_ATTR_BOOL:
      // Only 1 is true; any other value is written as false.
      return bpp_isb_add_str(name, a->value == 1 ? "true" : "false", pp, end) == XML_BLD_OK;
    case BPP_ATTR_TEXT: {
      const char* t = static_cast<const char*>(a->p);
      if (!t) return false;
      if (!is_list_attr(a->attr_id)) {
        // The item's text is known by its length and may lack a terminator, while bpp_isb_add_str
        // takes a C string, hence the temporary copy.
        char* txt = static_cast<char*>(GKI_getbuf(a->len + 1));
        if (!txt) return false;
        memcpy(txt, t, a->len);
        txt[a->len] = 0;
        bool ok = bpp_isb_add_str(name, txt, pp, end) == XML_BLD_OK;
        GKI_freebuf(txt);
        return ok;
      }
      const char* sub = attr_name(bpp_isb_sub_attr[a->attr_id - 5]);
      BPP_TRACE_DEBUG("p_sub_tag = %s", sub);
      if (XML_BufAddTag(pp, NULL, name, TRUE, FALSE, end) != XML_BLD_OK) return false;
      UINT16 i = 0;
      // Each round takes the text up to the next comma. With "A4,Letter" under id 11, i = 0 and j
      // = 2 give a MediaSize of A4, then i = 3 gives Letter. Empty parts are skipped and a part is
      // cut at 95 characters.
      while (i < a->len) {
        UINT16 j = i;
        while (j < a->len && t[j] != ',') j++;
        char part[96];
        UINT16 n = j - i > 95 ? 95 : j - i;
        memcpy(part, t + i, n);
        part[n] = 0;
        if (n && bpp_isb_add_str(sub, part, pp, end) != XML_BLD_OK) return false;
        i = j + 1;
      }
      return XML_BufAddTag(pp, NULL, name, FALSE, FALSE, end) == XML_BLD_OK;
    }
    case BPP_ATTR_SIDES_SET:
    case BPP_ATTR_ORIEN_SET:
    case BPP_ATTR_QUAL_SET: {
      const char* const* l = bpp_isb_set_lists[a->type - BPP_ATTR_SIDES_SET];
      UINT16 n = list_len(l);
      // Value v of the list sits at bit 3 + v, so one-sided is 0x10 and two-sided-long-edge 0x20.
      // Three values allow the mask 0x70, four allow 0xF0.
      UINT32 allowed = ((1u << n) - 1) << 4;
      // One stray bit rejects the whole item, before anything is written.
      if (a->value & ~allowed) return false;
      if (XML_BufAddTag(pp, NULL, name, TRUE, FALSE, end) != XML_BLD_OK) return false;
      for (UINT16 v = 1; v <= n; v++)
        if ((a->value & (1u << (3 + v))) &&
            bpp_isb_add_str(bpp_isb_eb_tbl[a->type - BPP_ATTR_SIDES_SET], l[v], pp, end) !=
                XML_BLD_OK)
          return false;
      return XML_BufAddTag(pp, NULL, name, FALSE, FALSE, end) == XML_BLD_OK;
    }
    case BPP_ATTR_PR_ST:
    case BPP_ATTR_SIDES:
    case BPP_ATTR_ORIEN:
    case BPP_ATTR_QUAL:
    case BPP_ATTR_MD_TYPE:
    case BPP_ATTR_JOB_ST: {
      const char* const* l = bpp_isb_estr_table[a->type - BPP_ATTR_PR_ST];
      // Checked before the list is indexed; 0 would pick the empty first entry.
      if (a->value < 1 || a->value > list_len(l)) return false;
      return bpp_isb_add_str(name, l[a->value], pp, end) == XML_BLD_OK;
    }
    case BPP_ATTR_MEDIA_LOADED: {
      const tBPP_LOADED_MEDIA* m = static_cast<const tBPP_LOADED_MEDIA*>(a->p);
      if (!m) return false;
      if (*p_media_pos == 0 &&
          XML_BufAddTag(pp, NULL, "MediaLoaded", TRUE, FALSE, end) != XML_BLD_OK)
        return false;
      // Here len counts loaded media entries, not bytes.
      for (UINT16 i = *p_media_pos; i < a->len; i++) {
        char size[35];
        // The 34-byte field may be filled to its end, so the terminator is added in a larger copy.
        memcpy(size, m[i].size, 34);
        size[34] = 0;
        // An unknown media type gives an empty LoadedMediumType, and the entry itself is kept.
        const char* type = m[i].type >= 1 && m[i].type <= list_len(bpp_int_md_type)
                               ? bpp_int_md_type[m[i].type]
                               : "";
        if (XML_BufAddTag(pp, NULL, "LoadedMediumDetails", TRUE, FALSE, end) != XML_BLD_OK ||
            bpp_isb_add_str("LoadedMediumSize", size, pp, end) != XML_BLD_OK ||
            bpp_isb_add_str("LoadedMediumType", type, pp, end) != XML_BLD_OK ||
            XML_BufAddTag(pp, NULL, "LoadedMediumDetails", FALSE, FALSE, end) != XML_BLD_OK)
          return false;
      }
      *p_media_pos = 0;
      return XML_BufAddTag(pp, NULL, "MediaLoaded", FALSE, FALSE, end) == XML_BLD_OK;
    }
    default:
      (void)num;
      return false;
  }
}

// Bytes to reserve for one formatted item. An estimate that is too small makes format_item fail
// and the item is left out, so new item types or longer names must be checked against it.
UINT16 item_room(const tBPP_ATTR* a) {
  size_t name = strlen(attr_name(a->attr_id));
  switch (a->type) {
    case BPP_ATTR_TEXT:
      // Escaping can grow a text up to six times.
      return static_cast<UINT16>(is_list_attr(a->attr_id)
                                     ? 70u * (a->len + 1) + 6u * a->len + 2 * name + 8
                                     : 2 * name + 6u * a->len + 8);
    case BPP_ATTR_SIDES_SET:
    case BPP_ATTR_ORIEN_SET:
    case BPP_ATTR_QUAL_SET:
      // The largest set, OrientationsSupported with its four values, takes 205 bytes in plain
      // tags: 47 for the outer pair, 108 for the inner pairs and 50 for the values.
      return 281;
    case BPP_ATTR_MEDIA_LOADED:
      return 4112;
    default:
      // The 64 bytes cover tag marks, terminator and value; the longest listed values, such as
      // photographic-high-gloss, have 23 characters.
      return static_cast<UINT16>(2 * name + 64);
  }
}

// Copies as much of text as fits the packet; the rest, or null.
const char* put(tBPP_PKT* p, const char* text, size_t n) {
  // A packet already at or over its limit counts as having no room, which avoids a negative
  // difference turning into a huge size.
  size_t room = p->body_room > p->body_len ? p->body_room - p->body_len : 0;
  size_t k = n < room ? n : room;
  memcpy(p->p_body + p->body_len, text, k);
  p->body_len += static_cast<UINT16>(k);
  // The result points into the caller's text: of 100 bytes with room for 60, it is text + 60. It
  // must be saved before that text is freed.
  return k < n ? text + k : NULL;
}

void set_leftover(char** pp_left, const char* rest) {
  size_t n = strlen(rest);
  char* b = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(n + 1)));
  // Copied before the old leftover is released, because rest may point into that very buffer.
  if (b) memcpy(b, rest, n + 1);
  if (*pp_left) GKI_freebuf(*pp_left);
  *pp_left = b;
}

}  // namespace

// Writes the element whole or not at all: on failure *pp goes back to where it was and the text is
// terminated there. Every failure is reported as XML_BLD_NO_ROOM.
UINT8 bpp_isb_add_str(const char* name, const char* text, char** pp, const char* p_end) {
  char* start = *pp;
  if (XML_BufAddTag(pp, NULL, name, TRUE, FALSE, p_end) != XML_BLD_OK ||
      XML_BufAddCharData(pp, text, p_end) != XML_BLD_OK ||
      XML_BufAddTag(pp, NULL, name, FALSE, FALSE, p_end) != XML_BLD_OK) {
    *pp = start;
    *start = 0;
    return XML_BLD_NO_ROOM;
  }
  return XML_BLD_OK;
}

UINT8 bpp_isb_add_int(const char* name, UINT32 num, char** pp, const char* p_end) {
  char t[12];
  snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(num));
  return bpp_isb_add_str(name, t, pp, p_end);
}

UINT8 bpp_isb_add_op_status(UINT16 status, char** pp, const char* p_end) {
  char t[8];
  // Four hex digits with leading zeros, so 5 becomes 0x0005 and the element has the same length
  // for every status.
  snprintf(t, sizeof(t), "0x%04x", status);
  return bpp_isb_add_str("OperationStatus", t, pp, p_end);
}

// Writes the parts whose bits are still set in *p_mask and clears each bit once its part is in the
// packet. If a response stops after the empty line, the mask is 0x1F8 and the next call goes on
// with the Envelope tag at bit 3.
UINT8 bpp_isb_head_tags(const char* op_name, tBPP_PKT* p, BOOLEAN rsp, UINT16* p_mask) {
  BPP_TRACE_DEBUG("bpp_isb_head_tags::  p_mask = %04x left = %d", *p_mask,
                  p->body_room - p->body_len);
  // Only an untouched mask leads here, so the two header lines are written once per message.
  if (*p_mask == BPP_HEAD_ALL) {
    // The blanks after CONTENT-LENGTH hold the place for up to five digits;
    // bpp_isb_set_content_len fills them in.
    static const char head[] =
        "CONTENT-LENGTH:      \r\nCONTENT-TYPE: text/xml;charset=\"utf-8\"     \r\n";
    // A packet too small for the first lines gets nothing rather than an
    // overrun.
    if (p->body_room - p->body_len < static_cast<int>(sizeof(head) - 1)) {
      p->final = 0;
      p->rsp_code = 0x10;
      return 4;
    }
    memcpy(p->p_body + p->body_len, head, sizeof(head) - 1);
    // Keeps the position of the length digits, 16 bytes into the line. The scratch packet of
    // bpp_isb_measure has no p_pkt.
    if (p->p_pkt) p->p_pkt->event = p->body_len + 16;
    p->body_len += sizeof(head) - 1;
    *p_mask &= ~1u;
  }
  // A response carries no SOAPACTION line, so that part counts as done.
  if (rsp) *p_mask &= ~2u;
  char tmp[256];
  // Bit order is text order; the parts must go out from low to high.
  for (UINT16 bit = 1; bit < 9; bit++) {
    if (!(*p_mask & (1u << bit))) continue;
    BPP_TRACE_DEBUG("bpp_isb_head_tags::  p_mask = %04x  cur_bit = %d left = %d", *p_mask, bit,
                    p->body_room - p->body_len);
    char* q = tmp;
    const char* e = tmp + sizeof(tmp);
    switch (bit) {
      case 1:
        snprintf(tmp, sizeof(tmp), "SOAPACTION: \"%s#%s\"\r\n", bpp_int_bpp_ns, op_name);
        q = tmp + strlen(tmp);
        break;
      case 2:
        // The empty line that ends the header block; bpp_isb_measure searches for it.
        strcpy(tmp, "\r\n");
        q = tmp + 2;
        break;
      case 3:
        // The tag stays open for the attributes of the next two parts, and the one with
        // XML_ATTR_CLOSE ends it. These may fall into different packets.
        XML_BufAddTag(&q, "s", "Envelope", TRUE, TRUE, e);
        break;
      case 4:
        XML_BufAddAttribute(&q, "xmlns", "s", bpp_int_soap_ns, XML_ATTR_CONT, e);
        break;
      case 5:
        XML_BufAddAttribute(&q, "s", "encodingStyle", bpp_int_enc_ns, XML_ATTR_CLOSE, e);
        break;
      case 6:
        XML_BufAddTag(&q, "s", "Body", TRUE, FALSE, e);
        break;
      case 7:
        XML_BufAddTag(&q, "u", op_name, TRUE, TRUE, e);
        break;
      case 8:
        XML_BufAddAttribute(&q, "xmlns", "u", bpp_int_bpp_ns, XML_ATTR_CLOSE, e);
        break;
    }
    size_t n = q - tmp;
    // A part is never split. Its bit stays set, so the next packet starts with it.
    if (n > static_cast<size_t>(p->body_room - p->body_len)) {
      BPP_TRACE_DEBUG("data over flow at cur_bit = %d p_mask = %04x req = %d left = %d", bit,
                      *p_mask, static_cast<int>(n), p->body_room - p->body_len);
      p->final = 0;
      p->rsp_code = 0x10;
      return 4;
    }
    memcpy(p->p_body + p->body_len, tmp, n);
    p->body_len += static_cast<UINT16>(n);
    *p_mask &= ~(1u << bit);
    BPP_TRACE_DEBUG("header added left = %d p_mask = %4x", p->body_room - p->body_len, *p_mask);
  }
  return 0;
}

// Returns the index of the first item not fully written. If the packet fills up inside item 1 of
// 3, the result is 1 and *pp_left holds the tail; the next call writes that tail and goes on with
// item 2. Callers must keep both values between packets.
UINT8 bpp_isb_add_attribute(tBPP_ATTR_LIST* l, tBPP_PKT* p, UINT8* p_media_pos, UINT8 idx,
                            char** pp_left) {
  if (*pp_left) {
    const char* rest = put(p, *pp_left, strlen(*pp_left));
    if (rest) {
      set_leftover(pp_left, rest);
      return idx;
    }
    GKI_freebuf(*pp_left);
    *pp_left = NULL;
    // The leftover was the tail of item idx, which is now complete.
    idx++;
  }
  while (idx < l->count && p->body_len < p->body_room) {
    const tBPP_ATTR* a = &l->p_attr[idx];
    UINT16 sz = item_room(a);
    char* buf = static_cast<char*>(GKI_getbuf(sz));
    if (!buf) {
      idx++;
      continue;
    }
    char* q = buf;
    *q = 0;
    // Each item is first formatted whole in its own buffer, so only finished text is ever cut at a
    // packet's end.
    bool ok = format_item(a, &q, buf + sz, p_media_pos);
    if (!ok) {
      // An item that cannot be written (bad index or bit set) is left out.
      GKI_freebuf(buf);
      idx++;
      continue;
    }
    const char* rest = put(p, buf, q - buf);
    if (rest) {
      set_leftover(pp_left, rest);
      GKI_freebuf(buf);
      return idx;
    }
    GKI_freebuf(buf);
    idx++;
  }
  return idx;
}

// Clears the list and the pointers after freeing, so a second call has nothing to release. The
// other channel fields keep their values.
void bpp_isb_free_chan(tBPP_SOAP_CHAN* ch) {
  if (ch->list.p_items) GKI_freebuf(ch->list.p_items);
  if (ch->list.p_text) GKI_freebuf(ch->list.p_text);
  if (ch->p_leftover) GKI_freebuf(ch->p_leftover);
  memset(&ch->list, 0, sizeof(ch->list));
  ch->p_leftover = NULL;
}

// Ends a message or stores what is needed to continue it. Returns 0 when nothing is left to write,
// 4 when another packet is needed, and 1 when the channel's own list still stands at its first
// item.
UINT8 bpp_isb_chk_end(tBPP_SOAP_CHAN* ch, UINT8 idx, tBPP_ATTR_LIST* l, UINT16 op_status) {
  tBPP_PKT* p = &ch->pkt;
  if (idx >= l->count || l->count == 0) {
    // 0xFFFF means that the caller wants no status element.
    if (op_status == 0xFFFF) return 0;
    // The status element takes 41 bytes in plain tags, so this leaves a small margin.
    if (p->body_room - p->body_len > 45) {
      char t[48];
      char* q = t;
      bpp_isb_add_op_status(op_status, &q, t + sizeof(t));
      put(p, t, q - t);
      return 0;
    }
    // No count can exceed 255, so passing this index back leads straight to the status branch
    // above.
    ch->next_idx = 255;
    ch->op_status = op_status;
    p->final = 0;
    p->rsp_code = 0x10;
    return 4;
  }
  if (idx == 0 && l == &ch->list) return 1;
  if (l != &ch->list) {
    if (ch->list.p_items) GKI_freebuf(ch->list.p_items);
    if (ch->list.p_text) GKI_freebuf(ch->list.p_text);
    // The channel takes over the caller's buffers. Clearing the source leaves a single owner and
    // prevents a double free.
    ch->list = *l;
    memset(l, 0, sizeof(*l));
  }
  ch->next_idx = idx;
  ch->op_status = op_status == 0xFFFF ? 0 : op_status;
  ch->flags |= BPP_CHAN_MORE_TEXT;
  p->final = 0;
  p->rsp_code = 0x10;
  return 4;
}

BOOLEAN bpp_isb_set_content_len(char* p_body, UINT32 len) {
  char t[8];
  int n = snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(len));
  // snprintf returns the full length even if the text was cut, so a ten-digit number is recognised
  // here as too long and the field stays untouched.
  if (n > 5) return FALSE;
  // Blanked first, so that a shorter number leaves no old digits behind: 742 is stored as 742 and
  // two blanks.
  memcpy(p_body + 16, "     ", 5);
  memcpy(p_body + 16, t, n);
  return TRUE;
}

BOOLEAN bpp_isb_put(tBPP_PKT* p, const char* t, size_t n) {
  // Nothing is written on failure, so the caller can repeat the same piece in the next packet.
  if (n > static_cast<size_t>(p->body_room - p->body_len)) return FALSE;
  memcpy(p->p_body + p->body_len, t, n);
  p->body_len = static_cast<UINT16>(p->body_len + n);
  return TRUE;
}

BOOLEAN bpp_isb_put_str(tBPP_PKT* p, const char* name, const char* text) {
  // Room for the escaped form: the two tags and six bytes ("&quot;") for
  // every character of the text.
  std::vector<char> b(2 * strlen(name) + 6 * strlen(text) + 8);
  char* q = b.data();
  if (bpp_isb_add_str(name, text, &q, b.data() + b.size()) != XML_BLD_OK) return FALSE;
  // The packet is touched only now, with the complete element ready.
  return bpp_isb_put(p, b.data(), q - b.data());
}

BOOLEAN bpp_isb_put_int(tBPP_PKT* p, const char* name, UINT32 num) {
  char t[12];
  snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(num));
  return bpp_isb_put_str(p, name, t);
}

BOOLEAN bpp_isb_put_tag(tBPP_PKT* p, const char* name, BOOLEAN start) {
  char b[64];
  char* q = b;
  // A name too long for the local buffer gives the same FALSE as a full packet.
  if (XML_BufAddTag(&q, NULL, name, start, FALSE, b + sizeof(b)) != XML_BLD_OK) return FALSE;
  return bpp_isb_put(p, b, q - b);
}

BOOLEAN bpp_isb_end_tags(tBPP_PKT* p, const char* op) {
  // The longest response name, GetPrinterAttributesResponse, needs 55 bytes for the three tags.
  // They are built together, so they land in one packet.
  char b[96];
  char* q = b;
  if (XML_BufAddTag(&q, "u", op, FALSE, FALSE, b + sizeof(b)) != XML_BLD_OK ||
      XML_BufAddTag(&q, "s", "Body", FALSE, FALSE, b + sizeof(b)) != XML_BLD_OK ||
      XML_BufAddTag(&q, "s", "Envelope", FALSE, FALSE, b + sizeof(b)) != XML_BLD_OK)
    return FALSE;
  return bpp_isb_put(p, b, q - b);
}

UINT8 bpp_isb_head(const char* op, tBPP_PKT* p, BOOLEAN rsp, UINT16* p_mask, UINT32 len) {
  // Taken before writing, since the length field lies relative to where the header lines begin.
  UINT16 at = p->body_len;
  bool first = *p_mask == BPP_HEAD_ALL;
  UINT8 r = bpp_isb_head_tags(op, p, rsp, p_mask);
  // A changed mask shows that the first lines went into this packet. The length is filled in even
  // when later parts did not fit.
  if (first && *p_mask != BPP_HEAD_ALL) bpp_isb_set_content_len(p->p_body + at, len);
  return r;
}

UINT32 bpp_isb_measure(tBPP_ISB_WRITER writer, void* ctx) {
  char* scratch = static_cast<char*>(GKI_getbuf(GKI_BUF3_SIZE));
  if (!scratch) return 0xFFFFFFFFu;
  tBPP_PKT p = {};
  p.p_body = scratch;
  p.body_room = GKI_BUF3_SIZE;
  UINT32 total = 0;
  UINT32 head = 0xFFFFFFFFu;
  UINT8 r;
  int guard = 0;
  do {
    // The same scratch packet is emptied for every round; where the text is cut does not affect
    // the sum.
    p.body_len = 0;
    r = writer(ctx, &p);
    if (head == 0xFFFFFFFFu) {
      // The header block ends with the first empty line.
      for (UINT16 i = 0; i + 4 <= p.body_len; i++)
        if (memcmp(scratch + i, "\r\n\r\n", 4) == 0) {
          // Bytes of earlier rounds count too. With the empty line found at i = 66 in the first
          // round, head is 70, and a total of 900 gives an envelope of 830.
          head = total + i + 4;
          break;
        }
    }
    total += p.body_len;
  } while (r == 4 && ++guard < 10000);
  GKI_freebuf(scratch);
  return r == 0 && head != 0xFFFFFFFFu ? total - head : 0xFFFFFFFFu;
}
