#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "gki_api.h"
#include "plat_log.h"
#include "utl_api.h"

static UINT8 hex_digit(char c) {
  unsigned d = (unsigned)((unsigned char)c - '0');
  if (d <= 9) return (UINT8)d;
  return (UINT8)(toupper((unsigned char)c) - 55);
}

void scru_ascii_2_uint(const char* p_ascii, UINT8 width, void* p_out) {
  UINT32 v = 0;
  if (p_ascii)
    for (const char* p = p_ascii; *p; p++) v = (v << 4) | (hex_digit(*p) & 0x0F);
  switch (width) {
    case 1: {
      UINT8 b = (UINT8)v;
      memcpy(p_out, &b, 1);
      break;
    }
    case 2: {
      UINT16 h = (UINT16)v;
      memcpy(p_out, &h, 2);
      break;
    }
    case 4:
      memcpy(p_out, &v, 4);
      break;
    default:
      break;
  }
}

// Reads n bytes of two digits each; stops at the end of the text instead
// of reading past it (missing digits count as 0).
static void ascii_2_bytes(const char* p, UINT8* out, int n) {
  for (int i = 0; i < n; i++) {
    UINT8 hi = 0, lo = 0;
    if (*p) hi = hex_digit(*p++) & 0x0F;
    if (*p) lo = hex_digit(*p++) & 0x0F;
    out[i] = (UINT8)((hi << 4) | lo);
  }
}

void scru_ascii_2_bdaddr(const char* p_ascii, BD_ADDR bd_addr) {
  ascii_2_bytes(p_ascii, bd_addr, BD_ADDR_LEN);
}

void scru_ascii_2_dev_class(const char* p_ascii, DEV_CLASS dev_class) {
  ascii_2_bytes(p_ascii, dev_class, DEV_CLASS_LEN);
}

static const char kUpper[] = "0123456789ABCDEF";
static const char kLower[] = "0123456789abcdef";

void scru_hex_2_ascii(const UINT8* p_hex, int len, char* p_ascii) {
  for (int i = 0; i < len; i++) {
    *p_ascii++ = kUpper[p_hex[i] >> 4];
    *p_ascii++ = kUpper[p_hex[i] & 0x0F];
  }
  *p_ascii = '\0';
}

void scru_bdaddr_2_ascii(const BD_ADDR bd_addr, char* p_ascii) {
  scru_hex_2_ascii(bd_addr, BD_ADDR_LEN, p_ascii);
}

int scru_ascii_2_hex(const char* p_ascii, int max, UINT8* p_hex) {
  if (max <= 0 || !p_ascii || !*p_ascii) return 0;
  int n = 0;
  while (*p_ascii && n < max) {
    UINT8 b = (UINT8)((hex_digit(*p_ascii++) & 0x0F) << 4);
    if (*p_ascii) b |= hex_digit(*p_ascii++) & 0x0F;
    p_hex[n++] = b;
  }
  return n;
}

void scru_hex_2_string(const UINT8* p_hex, int len, char* p_out) {
  for (int i = 0; i < len; i++) {
    *p_out++ = '\\';
    *p_out++ = 'x';
    *p_out++ = kUpper[p_hex[i] >> 4];
    *p_out++ = kUpper[p_hex[i] & 0x0F];
  }
  *p_out = '\0';
}

static bool is_hex(char c) {
  return isxdigit((unsigned char)c) != 0;
}
static bool is_dec(char c) {
  return c >= '0' && c <= '9';
}

UINT16 scru_translate_and_copy_string(const char* p_src, UINT8* p_dst) {
  if (!p_src || !*p_src) {
    *p_dst = '\0';
    return 1;
  }
  UINT16 n = 0;
  bool copied = false;
  const char* p = p_src;
  while (*p) {
    if (*p != '\\') {
      p_dst[n++] = (UINT8)*p++;
      copied = true;
      continue;
    }
    // p[0] is the backslash.
    if (is_dec(p[1])) {
      UINT8 v = (UINT8)(p[1] - '0');
      p += 2;
      if (is_dec(*p)) v = (UINT8)(v * 10 + (*p++ - '0'));
      p_dst[n++] = v;
      continue;
    }
    if (p[1] == 'x' || p[1] == 'X') {
      if (is_hex(p[2])) {
        UINT8 v = hex_digit(p[2]) & 0x0F;
        p += 3;
        if (is_hex(*p)) v = (UINT8)((v << 4) | (hex_digit(*p++) & 0x0F));
        p_dst[n++] = v;
        continue;
      }
      if (p[2] == '\0') {  // backslash and x at the very end
        p_dst[n++] = '\\';
        p_dst[n++] = (UINT8)p[1];
        copied = true;
        break;
      }
      p_dst[n++] = '\\';
      p_dst[n++] = 'x';
      p_dst[n++] = (UINT8)p[2];
      p += 3;
      if (*p) p_dst[n++] = (UINT8)*p++;
      copied = true;
      continue;
    }
    if (p[1] == '\0') {  // backslash at the very end
      p_dst[n++] = '\\';
      copied = true;
      break;
    }
    p_dst[n++] = '\\';
    p_dst[n++] = (UINT8)p[1];
    p += 2;
    copied = true;
  }
  if (copied) p_dst[n++] = '\0';
  return n;
}

void scru_flip_bda(BD_ADDR dst, const BD_ADDR src) {
  for (int i = 0; i < BD_ADDR_LEN; i++) dst[i] = src[BD_ADDR_LEN - 1 - i];
}

BOOLEAN scru_hci_flow_control_event(BT_HDR* p_msg) {
  const UINT8* p = (const UINT8*)(p_msg + 1) + p_msg->offset;
  if (p_msg->len < 5) return FALSE;
  if (p[0] != 14) return FALSE;
  return (UINT16)(p[3] | (p[4] << 8)) == 0;
}

void scr_process_peer_msg(BT_HDR* p_msg) {
  GKI_freebuf(p_msg);
}

void dumpbin(const void* p_data, int len) {
  if (len <= 0) return;
  const UINT8* d = (const UINT8*)p_data;
  char line[80];
  int pos = snprintf(line, sizeof(line), "      ");
  for (int c = 0; c < 16; c++) pos += snprintf(line + pos, sizeof(line) - pos, "%02x ", c);
  __android_log_write(ANDROID_LOG_DEBUG, "", line);
  for (int off = 0; off < len; off += 16) {
    int n = len - off < 16 ? len - off : 16;
    pos = snprintf(line, sizeof(line), "%04x: ", off & 0xFFFF);
    for (int i = 0; i < 16; i++) {
      line[pos++] = i < n ? kLower[d[off + i] >> 4] : ' ';
      line[pos++] = i < n ? kLower[d[off + i] & 0x0F] : ' ';
      line[pos++] = ' ';
    }
    for (int i = 0; i < n; i++) {
      UINT8 c = d[off + i];
      line[pos++] = (c < 0x20 || c > 0x7E) ? '.' : (char)c;
    }
    line[pos] = '\0';
    __android_log_write(ANDROID_LOG_DEBUG, "", line);
  }
}

const void* scru_dump_hex(const void* p_data, const char* p_title, int len) {
  if (p_title && *p_title) __android_log_write(ANDROID_LOG_DEBUG, "", p_title);
  dumpbin(p_data, len);
  return p_data;
}

void bdcpy(BD_ADDR a, const BD_ADDR b) {
  memcpy(a, b, BD_ADDR_LEN);
}
int bdcmp(const BD_ADDR a, const BD_ADDR b) {
  return memcmp(a, b, BD_ADDR_LEN) == 0 ? 0 : -1;
}
