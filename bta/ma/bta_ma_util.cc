// Streams, the small writers of listings and reports, and the name tables.
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_ma_api.h"

// Indexed by encoding value when building and searched by name when parsing, so the order must
// follow the constants.
const char* const bmsg_body_encoding[BTA_MA_BMSG_ENC_MAX] = {
    "8BIT",     "G-7BIT", "G-7BITEXT", "G-UCS2", "G-8BIT",   "C-8BIT",     "C-EPM",
    "C-7ASCII", "C-IA5",  "C-UNICODE", "C-SJIS", "C-KOREAN", "C-LATINHEB", "C-LATIN"};
const char* const bmsg_body_language[BTA_MA_BMSG_LANG_MAX] = {
    "",       "UNKNOWN",  "SPANISH", "TURKISH", "PORTUGUESE", "ENGLISH",
    "FRENCH", "JAPANESE", "KOREAN",  "CHINESE", "HEBREW"};
const char* const vcard_prop_name[BTA_MA_VCARD_PROP_MAX] = {"N", "FN", "TEL", "EMAIL"};

namespace {
// The notification type is the index, so a name may not be moved or left out.
const char* const evt_names[] = {"NewMessage",      "DeliverySuccess", "SendingSuccess",
                                 "DeliveryFailure", "SendingFailure",  "MemoryFull",
                                 "MemoryAvailable", "MessageDeleted",  "MessageShift"};
const char* const rcv_names[] = {"complete", "fractioned", "notification"};
}  // namespace

// Answers null for a type without a name; callers must test for it before using the result as a
// string.
const char* bta_ma_msg_typ_to_string(tBTA_MA_MSG_TYPE type) {
  switch (type) {
    case BTA_MA_MSG_TYPE_EMAIL:
      return "EMAIL";
    case BTA_MA_MSG_TYPE_SMS_GSM:
      return "SMS_GSM";
    case BTA_MA_MSG_TYPE_SMS_CDMA:
      return "SMS_CDMA";
    case BTA_MA_MSG_TYPE_MMS:
      return "MMS";
    default:
      return nullptr;
  }
}

const char* bta_ma_evt_typ_to_string(tBTA_MA_NOTIF_TYPE type) {
  return type < sizeof evt_names / sizeof evt_names[0] ? evt_names[type] : nullptr;
}

const char* bta_ma_rcv_status_to_string(tBTA_MA_RCV_STATUS status) {
  return status < sizeof rcv_names / sizeof rcv_names[0] ? rcv_names[status] : nullptr;
}

// The stream borrows the buffer and never frees it. It serves both directions: for writing, size
// is the capacity; for reading, the length of the input.
BOOLEAN BTA_MaInitMemStream(tBTA_MA_OBJ_STREAM* p_stream, UINT8* p_buffer, UINT16 size) {
  if (!p_stream) return FALSE;
  memset(p_stream, 0, sizeof *p_stream);
  p_stream->type = BTA_MA_STREAM_TYPE_MEMORY;
  p_stream->status = BTA_MA_STREAM_STATUS_OK;
  p_stream->size = size;
  p_stream->p_buffer = p_buffer;
  p_stream->p_next = p_buffer;
  return TRUE;
}

BOOLEAN BTA_MaInitFileStream(tBTA_MA_OBJ_STREAM* p_stream, const char* p_path, UINT16 flags) {
  if (!p_stream) {
    APPL_TRACE_ERROR("Invalid stream pointer");
    return FALSE;
  }
  // Clearing comes first, and a failed open leaves type, fd and status set, so BTA_MaCloseStream
  // does nothing on such a stream and writes to it are refused.
  memset(p_stream, 0, sizeof *p_stream);
  p_stream->type = BTA_MA_STREAM_TYPE_FILE;
  p_stream->fd = p_path ? bta_ma_co_open(p_path, flags) : BTA_MA_CO_INVALID;
  if (p_stream->fd == BTA_MA_CO_INVALID) {
    p_stream->status = BTA_MA_STREAM_STATUS_FAIL;
    APPL_TRACE_ERROR("Unable to open file %s", p_path ? p_path : "");
    return FALSE;
  }
  return TRUE;
}

void BTA_MaCloseStream(tBTA_MA_OBJ_STREAM* p_stream) {
  if (p_stream && p_stream->type == BTA_MA_STREAM_TYPE_FILE && p_stream->fd != BTA_MA_CO_INVALID) {
    bta_ma_co_close(p_stream->fd);
    // Marked invalid so that a second close does nothing and a later write fails instead of using
    // a closed file.
    p_stream->fd = BTA_MA_CO_INVALID;
  }
}

// Derived from the cursor, so it counts bytes written or bytes read, depending on how the stream
// is used. File streams answer 0.
UINT16 bta_ma_stream_used_size(const tBTA_MA_OBJ_STREAM* p_stream) {
  if (!p_stream || p_stream->type != BTA_MA_STREAM_TYPE_MEMORY) return 0;
  return static_cast<UINT16>(p_stream->p_next - p_stream->p_buffer);
}

BOOLEAN bta_ma_stream_ok(const tBTA_MA_OBJ_STREAM* p_stream) {
  return p_stream && p_stream->status == BTA_MA_STREAM_STATUS_OK;
}

// Errors stick: once the status is not OK, each later write is refused, so a caller can make many
// writes and check the stream once at the end.
BOOLEAN bta_ma_stream_buf(tBTA_MA_OBJ_STREAM* p_stream, UINT16 len, const UINT8* p_buf) {
  if (!p_stream || (!p_buf && len)) return FALSE;
  if (p_stream->status != BTA_MA_STREAM_STATUS_OK) return FALSE;
  if (p_stream->type == BTA_MA_STREAM_TYPE_MEMORY) {
    UINT16 left = p_stream->size - bta_ma_stream_used_size(p_stream);
    UINT16 n = len;
    // What fits is still copied. With size 10, 8 bytes used and 5 to write, 2 are copied and the
    // status becomes overflow.
    if (len > left) {
      n = left;
      p_stream->status = BTA_MA_STREAM_STATUS_OVERFLOW;
    }
    if (n) memcpy(p_stream->p_next, p_buf, n);
    p_stream->p_next += n;
  } else if (p_stream->fd == BTA_MA_CO_INVALID) {
    p_stream->status = BTA_MA_STREAM_STATUS_FAIL;
  } else if (len && bta_ma_co_write(p_stream->fd, p_buf, len) != len) {
    // A short write (full disk) must not pass as a complete object.
    APPL_TRACE_ERROR("bta_ma_stream_buf - short write");
    p_stream->status = BTA_MA_STREAM_STATUS_FAIL;
  }
  return bta_ma_stream_ok(p_stream);
}

BOOLEAN bta_ma_stream_str(tBTA_MA_OBJ_STREAM* p_stream, const char* p_str) {
  if (!p_stream || !p_str) return FALSE;
  size_t len = strlen(p_str);
  // bta_ma_stream_buf takes a 16-bit length, so longer text goes out in parts: 70000 characters as
  // 65535 and then 4465.
  while (len > 0xFFFF) {
    if (!bta_ma_stream_buf(p_stream, 0xFFFF, reinterpret_cast<const UINT8*>(p_str))) return FALSE;
    p_str += 0xFFFF;
    len -= 0xFFFF;
  }
  return bta_ma_stream_buf(p_stream, static_cast<UINT16>(len),
                           reinterpret_cast<const UINT8*>(p_str));
}

BOOLEAN bta_ma_stream_value(tBTA_MA_OBJ_STREAM* p_stream, UINT32 value) {
  // The largest 32-bit value has ten digits, so 16 bytes leave room for the terminator.
  char s[16];
  snprintf(s, sizeof s, "%lu", static_cast<unsigned long>(value));
  return bta_ma_stream_str(p_stream, s);
}

BOOLEAN bta_ma_stream_boolean_yes_no(tBTA_MA_OBJ_STREAM* p_stream, BOOLEAN flag) {
  return bta_ma_stream_str(p_stream, flag ? "yes" : "no");
}

BOOLEAN bta_ma_stream_handle(tBTA_MA_OBJ_STREAM* p_stream, const tBTA_MA_MSG_HANDLE handle) {
  if (!bta_ma_stream_ok(p_stream)) return FALSE;
  bool started = false;
  for (int i = 0; i < 8; i++) {
    // Leading zero bytes are left out, but whole bytes only: a handle ending in the bytes 01 2a is
    // written as "012a". Zero bytes after the first non-zero one are kept.
    if (!started && handle[i] == 0) continue;
    started = true;
    char s[3];
    snprintf(s, sizeof s, "%02x", handle[i]);
    if (!bta_ma_stream_str(p_stream, s)) return FALSE;
  }
  return TRUE;
}

// Answers FALSE at the end of the input without changing the status, and the output character is
// then 0 for a memory stream. The bBMessage parser takes FALSE as the end.
BOOLEAN bta_ma_get_char(tBTA_MA_OBJ_STREAM* p_stream, char* p_c) {
  *p_c = 0;
  if (!p_stream || p_stream->status != BTA_MA_STREAM_STATUS_OK) return FALSE;
  if (p_stream->type == BTA_MA_STREAM_TYPE_MEMORY) {
    if (bta_ma_stream_used_size(p_stream) >= p_stream->size) return FALSE;
    *p_c = static_cast<char>(*p_stream->p_next++);
    return TRUE;
  }
  if (p_stream->fd == BTA_MA_CO_INVALID) return FALSE;
  return bta_ma_co_read(p_stream->fd, p_c, 1) == 1;
}

namespace {
// Stores the low 32 bits of v with the highest byte first, whatever the width of unsigned long.
void put_be32(UINT8* p, unsigned long v) {
  for (int i = 3; i >= 0; i--, v >>= 8) p[i] = static_cast<UINT8>(v);
}
}  // namespace

// Reverses bta_ma_stream_handle. Digits are aligned to the right, so the leading zero bytes left
// out there come back as zeros. A null string gives an all-zero handle.
void bta_ma_convert_hex_str_to_64bit_handle(const char* p_hex_str, tBTA_MA_MSG_HANDLE handle) {
  memset(handle, 0, sizeof(tBTA_MA_MSG_HANDLE));
  if (!p_hex_str) return;
  APPL_TRACE_EVENT("bta_mse_convert_hex_str_to_64bit_handle");
  size_t len = strlen(p_hex_str);
  // Converted in two halves of up to eight digits, as unsigned long may have only 32 bits.
  // "0123456789" splits into "01" and "23456789". With 20 digits hi_start is 4, so digits 5 to 12
  // form the high half and the last eight the low one.
  if (len >= 8) {
    // Only the last sixteen digits fit; longer text keeps its low part.
    size_t hi_start = len > 16 ? len - 16 : 0;
    // At most eight digits are copied, so the ninth byte stays 0 as terminator. With exactly eight
    // digits in the text nothing is copied, and the high half is 0.
    char hi[9] = {0};
    memcpy(hi, p_hex_str + hi_start, len - 8 - hi_start);
    put_be32(handle, strtoul(hi, nullptr, 16));
    put_be32(handle + 4, strtoul(p_hex_str + len - 8, nullptr, 16));
  } else {
    put_be32(handle + 4, strtoul(p_hex_str, nullptr, 16));
  }
}
