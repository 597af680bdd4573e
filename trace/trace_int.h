// Shared by the decoders: the checked reader of a packet's bytes, the line
// builder and the table-driven HCI field chain.
#pragma once
#include <stdarg.h>
#include <stdio.h>

#include "bt_trace.h"
#include "trace_api.h"

#define DISP_LINE_TEXT 1010
#define DISP_CONT "                                         : "

// The one reader of outside bytes: a field is printed only after need() has
// found all its bytes inside both the declared length and the bytes present.
struct tDISP_CUR {
  const UINT8* p;
  const UINT8* end;   // first byte past what may be read
  const UINT8* decl;  // first byte past what the packet's length field declares
  bool cut;           // a field did not fit: nothing more is printed

  bool need(UINT32 n) {
    if (cut || (UINT32)(end - p) < n) {
      cut = true;
      return false;
    }
    return true;
  }
  UINT32 left() const { return cut ? 0 : (UINT32)(end - p); }
  // The length test: every field fitted and the walk ended where declared.
  bool at_decl_end() const { return !cut && p == decl; }
};

// start..start+declared, of which only `present` bytes may be read.
inline tDISP_CUR disp_cur(const UINT8* start, UINT32 declared, UINT32 present) {
  UINT32 n = present < declared ? present : declared;
  return tDISP_CUR{start, start + n, start + declared, false};
}

inline const UINT8* disp_payload(const BT_HDR* p) {
  return (const UINT8*)(p + 1) + p->offset;
}
inline UINT16 disp_le16(const UINT8* p) {
  return (UINT16)(p[0] | p[1] << 8);
}
inline UINT32 disp_le32(const UINT8* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (UINT32)p[3] << 24;
}
// Network order, for the protocols above L2CAP.
inline UINT16 disp_be16(const UINT8* p) {
  return (UINT16)(p[0] << 8 | p[1]);
}
inline UINT32 disp_be24(const UINT8* p) {
  return (UINT32)p[0] << 16 | p[1] << 8 | p[2];
}
inline UINT32 disp_be32(const UINT8* p) {
  return (UINT32)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
inline UINT32 disp_min(UINT32 a, UINT32 b) {
  return a < b ? a : b;
}
// A cursor over the next n bytes of c (fewer when c holds fewer).
inline tDISP_CUR disp_sub(const tDISP_CUR& c, UINT32 n) {
  UINT32 k = disp_min(n, c.left());
  return tDISP_CUR{c.p, c.p + k, c.p + n, false};
}

// A line built in the caller's storage and cut at the writer's limit.
struct tDISP_LINE {
  char buf[DISP_LINE_TEXT + 1];
  size_t n = 0;
  tDISP_LINE() { buf[0] = 0; }
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (n >= DISP_LINE_TEXT) return;
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf + n, sizeof buf - n, fmt, ap);
    va_end(ap);
    if (r > 0) n = n + (size_t)r > DISP_LINE_TEXT ? DISP_LINE_TEXT : n + (size_t)r;
  }
  void emit() const { ScrLog(0, "%s", buf); }
};

// A label with its record number put in place of "%d" (labels without one
// are kept as they are).
const char* disp_numbered(char* out, size_t size, const char* label, int i);

// Byte-array lines of at most 16 bytes; further lines are labelled with the
// count shown so far (numbered) or not at all. Returns p + count.
const UINT8* disp_array_lines(const char* label, const UINT8* p, int count, bool numbered);

// A line of formatted text right-aligned in `width` columns.
void disp_padded(int width, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- HCI field chain (commands, events, completions) ----
enum tHCI_FK : UINT8 {
  FK_END = 0,
  FK_1,
  FK_I1,
  FK_2,
  FK_4,
  FK_A8,
  FK_A10,
  FK_ADDR,
  FK_COD,
  FK_LAP,
  FK_NAME,
  FK_PKT,
  FK_ESCO,
  FK_POLICY,
  FK_IOCAP,
  FK_MITM,
  FK_KEYPRESS,
  FK_MODE,
  FK_MFR,
  FK_LOSS,
  FK_STATUS,
  FK_AMP_STATUS,
  FK_AMP_TYPE,
  FK_KEY16,      // key material, 16 bytes
  FK_KEY4,       // key material, 4 bytes
  FK_PIN,        // PIN code field, 16 bytes
  FK_KEY_LEN,    // 1 byte: the length of the key that follows later
  FK_KEY_N,      // key material of the length FK_KEY_LEN printed
  FK_COUNT,      // 1 byte: the number of records of the group
  FK_GROUP,      // the fields after it repeat once per record
  FK_PAGE,       // 1 byte: the feature page of FK_EXT_FEATURES
  FK_ASSOC_LEN,  // 2 bytes: the length of FK_ASSOC_FRAG
  FK_ASSOC_FRAG,
  FK_REST,  // the rest of the parameters as a byte array
  FK_FEATURES,
  FK_EXT_FEATURES,
  FK_EXT_FEATURES_P1,
  FK_COMMANDS,
  FK_EVT_FILTER,
  FK_EFS_TX,
  FK_EFS_RX,
  FK_CMD_CODE,     // 2-byte opcode with its command's name
  FK_REASON_NAME,  // the status name of the reason byte just printed
  FK_KEY_TYPE,     // link key type with its name
  FK_EIR,          // extended inquiry response: the rest of the parameters
  FK_SKIP_ALL,     // no lines: the cursor moves over the rest
};

struct tHCI_FIELD {
  UINT8 kind;
  const char* label;
};

#define HCI_MAX_FIELDS 12
struct tHCI_DESC {
  UINT16 code;
  const char* name;
  tHCI_FIELD f[HCI_MAX_FIELDS];
};

// Every row keeps its last slot for the FK_END that ends its list.
constexpr bool hci_rows_ended(const tHCI_DESC* t, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (t[i].f[HCI_MAX_FIELDS - 1].kind != FK_END) return false;
  return true;
}
constexpr bool hci_rows_sorted(const tHCI_DESC* t, size_t n) {
  for (size_t i = 1; i < n; i++)
    if (t[i - 1].code >= t[i].code) return false;
  return true;
}
#define HCI_CHECK_TABLE(t)                                                         \
  static_assert(hci_rows_sorted(t, sizeof t / sizeof t[0]), #t " sorted by code"); \
  static_assert(hci_rows_ended(t, sizeof t / sizeof t[0]), #t " rows end")

// Prints a field list from the cursor; stops where a field does not fit.
void hci_disp_chain(tDISP_CUR& c, const tHCI_FIELD* f);

const tHCI_DESC* hci_find_desc(const tHCI_DESC* table, size_t n, UINT16 code);
const char* hci_status_name(UINT8 status);
// Tables of the command and completion decoders (sorted by opcode).
const tHCI_DESC* hci_find_cmd(UINT16 opcode);
const tHCI_DESC* hci_find_cmpl(UINT16 opcode);
// Return parameters of a Command Complete event.
void HCIDispCmdCompl(tDISP_CUR& c);
void HCIDispEIR(tDISP_CUR& c);
void HCIDispEvtFilter(tDISP_CUR& c);
void HCIDispExtFlowSpec(tDISP_CUR& c, int tx);

// A titled hex dump of at most n bytes of what the cursor still holds; the
// cursor moves past them (and is cut when fewer were there).
void disp_dump(tDISP_CUR& c, const char* title, UINT32 n);

const UINT8* L2CDispConfigRequest(tDISP_CUR& c, UINT16 length);
const UINT8* L2CDispConfigResponse(tDISP_CUR& c, UINT16 length);
const UINT8* L2CDispInformationResponse(tDISP_CUR& c, UINT16 length);

const char* rfc_get_mx_name(UINT8 cmd);
