// MD5 message digest (RFC 1321) for OBEX digest authentication and
// reliable-session ids.
#include <string.h>

#include "obx_int.h"

namespace {

constexpr UINT32 K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr UINT8 S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                         5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                         4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                         6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline UINT32 rotl(UINT32 x, UINT8 c) {
  return (x << c) | (x >> (32 - c));
}

void transform(UINT32 st[4], const UINT8 blk[64]) {
  UINT32 m[16];
  for (int i = 0; i < 16; i++)
    m[i] = (UINT32)blk[4 * i] | ((UINT32)blk[4 * i + 1] << 8) | ((UINT32)blk[4 * i + 2] << 16) |
           ((UINT32)blk[4 * i + 3] << 24);
  UINT32 a = st[0], b = st[1], c = st[2], d = st[3];
  for (int i = 0; i < 64; i++) {
    UINT32 f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    UINT32 t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + m[g], S[i]);
    a = t;
  }
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
}

}  // namespace

void obx_md5_init(tOBX_MD5_CTX* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count = 0;
}

void obx_md5_update(tOBX_MD5_CTX* ctx, const UINT8* p, UINT32 len) {
  UINT32 have = (UINT32)(ctx->count % 64);
  ctx->count += len;
  while (len) {
    UINT32 n = 64 - have < len ? 64 - have : len;
    memcpy(ctx->buf + have, p, n);
    have += n;
    p += n;
    len -= n;
    if (have == 64) {
      transform(ctx->state, ctx->buf);
      have = 0;
    }
  }
}

void obx_md5_final(UINT8 digest[16], tOBX_MD5_CTX* ctx) {
  UINT64 bits = ctx->count * 8;
  static const UINT8 pad[64] = {0x80};
  UINT32 have = (UINT32)(ctx->count % 64);
  obx_md5_update(ctx, pad, have < 56 ? 56 - have : 120 - have);
  UINT8 len[8];
  for (int i = 0; i < 8; i++) len[i] = (UINT8)(bits >> (8 * i));
  obx_md5_update(ctx, len, 8);
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 4; k++) digest[4 * i + k] = (UINT8)(ctx->state[i] >> (8 * k));
  memset(ctx, 0, sizeof *ctx);
}
