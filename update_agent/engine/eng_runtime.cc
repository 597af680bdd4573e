// Engine runtime: byte order, UTF-16 strings, memory, division, CRC-32.
#include <cstdarg>
#include <cstdio>

#include "engine_int.h"
#include "eng_crc32.h"

dlx_state dlxG;
uint32_t delta_base;
int image_little_endian;

void eng_log(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  MV_PrintLog(dlxG.device, "%s", line);
}

uint32_t eng_fail(uint32_t code) {
  if (code != 0) dlxG.error = code;
  return code;
}

// --- byte order --------------------------------------------------------------

void store_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void store_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

int16_t load_le16(const uint8_t* p) {
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

uint32_t load_le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static int16_t load_be16(const uint8_t* p) {
  return static_cast<int16_t>((p[0] << 8) | p[1]);
}

static uint32_t load_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

int16_t load_image_u16(const uint8_t* p) {
  return image_little_endian ? load_le16(p) : load_be16(p);
}

uint32_t load_image_u32(const uint8_t* p) {
  return image_little_endian ? load_le32(p) : load_be32(p);
}

void store_image_u16(uint8_t* p, uint16_t v) {
  if (image_little_endian) {
    store_le16(p, v);
  } else {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  }
}

void store_image_u32(uint8_t* p, uint32_t v) {
  if (image_little_endian) {
    store_le32(p, v);
  } else {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  }
}

// --- strings -----------------------------------------------------------------

uint32_t engine_strlen(const char* s) {
  uint32_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

uint32_t utf16_strlen(const uint16_t* s) {
  uint32_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

int32_t utf16_strcmp(const uint16_t* a, const uint16_t* b) {
  while (*a != 0 && *a == *b) {
    a++;
    b++;
  }
  return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}

uint16_t* utf16_strcpy(uint16_t* dst, const uint16_t* src) {
  uint16_t* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

uint16_t* utf16_strcat(uint16_t* dst, const uint16_t* src) {
  utf16_strcpy(dst + utf16_strlen(dst), src);
  return dst;
}

char* utf16_to_ascii(char* dst, const uint16_t* src) {
  for (uint32_t i = 0;; i++) {
    if (src[i] > 0xFF) return nullptr;
    dst[i] = static_cast<char>(src[i]);
    if (src[i] == 0) return dst;
  }
}

uint16_t* ascii_to_utf16(uint16_t* dst, const char* src) {
  uint32_t i = 0;
  do {
    dst[i] = static_cast<uint8_t>(src[i]);
  } while (src[i++] != 0);
  return dst;
}

const uint16_t* utf16_strstr(const uint16_t* hay, const uint16_t* needle) {
  uint32_t hl = utf16_strlen(hay);
  uint32_t nl = utf16_strlen(needle);
  if (nl > hl) return nullptr;
  for (uint32_t i = 0; i + nl <= hl; i++) {
    uint32_t j = 0;
    while (j < nl && hay[i + j] == needle[j]) j++;
    if (j == nl) return hay + i;
  }
  return nullptr;
}

static inline uint32_t fold(uint32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

int32_t ascii_strncasecmp(const char* a, const char* b, uint32_t n) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t ca = fold(static_cast<uint8_t>(a[i]));
    uint32_t cb = fold(static_cast<uint8_t>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) break;
  }
  return 0;
}

int32_t ascii_strcasecmp(const char* a, const char* b) {
  return ascii_strncasecmp(a, b, 999999);
}

int32_t utf16_strncasecmp(const uint16_t* a, const uint16_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    uint32_t ca = fold(a[i]);
    uint32_t cb = fold(b[i]);
    if (ca != cb || ca == 0) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
  }
  return 0;
}

int32_t utf16_strcasecmp(const uint16_t* a, const uint16_t* b) {
  return utf16_strncasecmp(a, b, 0x7FFFFFFF);
}

// --- memory ------------------------------------------------------------------

void* engine_memmove_bytes(void* dst, const void* src, uint32_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d < s) {
    for (uint32_t i = 0; i < n; i++) d[i] = s[i];
  } else if (d > s) {
    for (uint32_t i = n; i > 0; i--) d[i - 1] = s[i - 1];
  }
  return dst;
}

void* engine_memmove(void* dst, const void* src, uint32_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d == s || n == 0) return dst;
  bool aligned = ((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 3) == 0;
  if (!aligned) return engine_memmove_bytes(dst, src, n);
  uint32_t words = n / 4;
  if (d < s) {
    uint32_t* dw = reinterpret_cast<uint32_t*>(d);
    const uint32_t* sw = reinterpret_cast<const uint32_t*>(s);
    for (uint32_t i = 0; i < words; i++) dw[i] = sw[i];
    for (uint32_t i = words * 4; i < n; i++) d[i] = s[i];
  } else {
    for (uint32_t i = n; i > words * 4; i--) d[i - 1] = s[i - 1];
    uint32_t* dw = reinterpret_cast<uint32_t*>(d);
    const uint32_t* sw = reinterpret_cast<const uint32_t*>(s);
    for (uint32_t i = words; i > 0; i--) dw[i - 1] = sw[i - 1];
  }
  return dst;
}

void* engine_memset(void* dst, int value, uint32_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(value);
  return dst;
}

int32_t engine_memcmp(const void* a, const void* b, uint32_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < n; i++) {
    if (x[i] != y[i]) return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
  }
  return 0;
}

// --- arithmetic ----------------------------------------------------------------

uint32_t engine_udiv(uint32_t a, uint32_t b) {
  return b == 0 ? 0 : a / b;
}

uint32_t engine_umod(uint32_t a, uint32_t b) {
  return a - b * engine_udiv(a, b);
}

// --- CRC-32 ------------------------------------------------------------------

namespace {

uint32_t crc_run(uint32_t v, const uint8_t* p, uint32_t n) {
  return crc32_run(v, p, n);
}

}  // namespace

uint32_t calc_sig(const uint8_t* data, uint32_t len, uint32_t seed) {
  uint32_t v = ~seed;
  if ((dlxG.flags2 & DLX_FLAG2_WATCHDOG) == 0) return ~crc_run(v, data, len);
  // Kick before the first byte and after every 8192 bytes.
  for (uint32_t done = 0; done < len;) {
    uint32_t r = MV_KickWatchdog();
    if (r != 0) eng_fail(r);
    uint32_t piece = len - done < 8192 ? len - done : 8192;
    v = crc_run(v, data + done, piece);
    done += piece;
  }
  return ~v;
}

uint32_t calc_sig0(const uint8_t* data, uint32_t len) {
  return calc_sig(data, len, 0);
}
