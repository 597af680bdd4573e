// The AVRCP vocabulary and printers shared by the AV/C metadata and the
// browsing decoders.
#pragma once
#include "trace_int.h"

#define AVRC_DISP_TEXT_MAX 500

// The names of AVRCP codes; a value without a name gives the table's last row.
const char* avct_pdu_name(UINT8 id);
const char* GetStatusCode(UINT8 code);
const char* GetMetaEventDescr(UINT8 id);
const char* avct_attr_name(UINT32 id);
const char* avct_charset_name(UINT16 cs);
const char* avct_scope_name(UINT8 s);
const char* avct_play_status_name(UINT8 s);

void avct_disp_uid(const UINT8* p, const char* label, UINT32 tw);
const UINT8* Disp32(UINT32 tw, const UINT8* p, const char* label);

// A text of `len` bytes from the cursor, copied (at most 500 bytes) and
// rendered for the log in its character set: UTF-16 and UTF-32 decoded,
// every byte that is not valid printable text escaped as \xNN. The result
// never holds more than what the copy holds.
void avct_render_text(const UINT8* p, UINT32 len, UINT16 charset, char* out, size_t out_size);
// "%24s Length : %d" and "%31s : %s" of a length-prefixed text at the cursor;
// false when it does not fit (nothing is printed for what is missing).
bool avct_disp_str(const char* title, tDISP_CUR& c, UINT32 tw, UINT16 charset);

void avctdisp_vendor(const UINT8* o, UINT32 m, UINT8 ctype, UINT32 tw, UINT8 avct_pkt_type);
void avctdisp_browse(const UINT8* q, UINT32 r, UINT8 cr, UINT32 tw);
const char* avctdisp_avrc_subunit_type(UINT8 t);
