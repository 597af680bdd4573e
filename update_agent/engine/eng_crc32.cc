/*
 * Advances a reflected CRC-32 register over a buffer and joins the CRCs of two adjacent blocks.
 * crc32_run sends the largest multiple of 16 bytes through a carry-less-multiply path chosen by
 * length and CPU flags, then hands its result and the tail to the table loop. The vector paths XOR
 * the incoming register into the first four bytes, fold sixteen-byte lanes forward, and share
 * finish for the reduction. No initial or final inversion happens here, so callers apply their
 * own. Tables and folding constants are built at compile time, CPU flags at static initialisation.
 */
#include "eng_crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ENG_CRC_X86 1
#endif

namespace {

// Sixteen tables: t[0] is the standard byte table; the others let the loop
// fold sixteen bytes per step with the same result as the byte-wise update.
constexpr int kSlices = 16;
struct crc_tables {
  uint32_t t[kSlices][256];
};

constexpr crc_tables make_tables() {
  crc_tables c{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t v = i;
    // Eight single-bit steps: for i = 128, seven plain shifts bring v to 1 and the eighth gives
    // 0xEDB88320.
    for (int k = 0; k < 8; k++) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    c.t[0][i] = v;
  }
  // t[k][i] is entry i of t[0] pushed through k further zero bytes. For example t[1][1] =
  // 0x00770730 ^ t[0][0x96] = 0x00770730 ^ 0x196C3671 = 0x191B3141.
  for (uint32_t i = 0; i < 256; i++) {
    for (int k = 1; k < kSlices; k++) {
      c.t[k][i] = (c.t[k - 1][i] >> 8) ^ c.t[0][c.t[k - 1][i] & 0xFF];
    }
  }
  return c;
}

constexpr crc_tables kCrc = make_tables();

// Reads little-endian at any alignment on any host. The cast keeps a top byte of 0x80 or more from
// being shifted into the sign bit of an int.
inline uint32_t word_at(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

#ifdef ENG_CRC_X86
// Folding constants: x^n mod P, bit-reflected and shifted left by one, for
// the distances the folds span (n = distance in bits +/- 32).
constexpr uint64_t xn_mod_p(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; i++) {
    r <<= 1;
    // The constant includes the x^32 term, so the XOR clears bit 32 and r stays within 32 bits; n
    // = 32 yields 0x04C11DB7.
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  return r;
}

constexpr uint64_t reflected_constant(unsigned n) {
  uint64_t v = xn_mod_p(n), r = 0;
  for (int i = 0; i < 32; i++) r |= ((v >> i) & 1) << (31 - i);
  // The product of two reflected operands lands one bit off, which this shift makes up for.
  // Results can need 33 bits, hence the 64-bit type: n = 32 gives 0x1DB710640.
  return r << 1;
}

// The low half of a lane holds its earlier eight bytes, 64 bits further from the end than the high
// half, so each distance needs two exponents: 1056 and 992 for 128 bytes.
constexpr uint64_t kFold1024Lo = reflected_constant(1024 + 32);
constexpr uint64_t kFold1024Hi = reflected_constant(1024 - 32);
constexpr uint64_t kFold128Lo = reflected_constant(128 + 32);
constexpr uint64_t kFold128Hi = reflected_constant(128 - 32);
constexpr uint64_t kFold64 = reflected_constant(64);
static_assert(kFold128Lo == 0x1751997d0ull && kFold64 == 0x163cd6124ull);
// The polynomial with its x^32 term and floor(x^64 / P), both reflected.
constexpr uint64_t kPoly = 0x1DB710641ull;
constexpr uint64_t kMu = 0x1F7011641ull;

// Moves x forward by the distance built into k and merges it with the data found there. The result
// is congruent to the input modulo the polynomial, not yet a remainder, so k must match the gap
// between x and next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i k128() {
  return _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t finish(__m128i a, const uint8_t* p, size_t n);

// n is a multiple of 16 and at least 128.
__attribute__((target("pclmul,sse4.1"))) uint32_t clmul_run(uint32_t v, const uint8_t* p,
                                                            size_t n) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x[8];
  for (int i = 0; i < 8; i++) x[i] = load(p + 16 * i);
  // The register acts on the next 32 bits of input, so it goes into the first four bytes; the
  // other twelve are XORed with zero.
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(v)));
  p += 128;
  n -= 128;
  const __m128i k1024 =
      _mm_set_epi64x(static_cast<long long>(kFold1024Hi), static_cast<long long>(kFold1024Lo));
  // Eight lanes keep the multiplier busy: each folds over the next 128 bytes.
  while (n >= 128) {
    for (int i = 0; i < 8; i++) x[i] = fold(x[i], k1024, load(p + 16 * i));
    p += 128;
    n -= 128;
  }
  __m128i a = x[0];
  // Oldest lane first: each step carries the sum 16 bytes on, so changing the order would give a
  // wrong CRC.
  for (int i = 1; i < 8; i++) a = fold(a, k128(), x[i]);
  return finish(a, p, n);
}

// Folds the remaining 16-byte pieces into `a`, then reduces it to 32 bits.
__attribute__((target("pclmul,sse4.1"))) uint32_t finish(__m128i a, const uint8_t* p, size_t n) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  // The local name hides the function even within its own initialiser, hence the qualifier.
  const __m128i k128 = ::k128();
  while (n >= 16) {
    a = fold(a, k128, load(p));
    p += 16;
    n -= 16;
  }
  // 128 bits to 64, then to 32 by Barrett reduction.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  // Low half of a times the high constant; XORed with the upper half, this leaves at most 96 bits.
  // The next multiply takes the lowest 32 of those down to a 64-bit value.
  __m128i b = _mm_clmulepi64_si128(a, k128, 0x10);
  a = _mm_xor_si128(_mm_srli_si128(a, 8), b);
  b = _mm_srli_si128(a, 4);
  a = _mm_and_si128(a, mask32);
  a = _mm_clmulepi64_si128(a, _mm_set_epi64x(0, static_cast<long long>(kFold64)), 0x00);
  a = _mm_xor_si128(a, b);
  const __m128i pm = _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPoly));
  // Barrett step: the low 32 bits times kMu give the quotient, and quotient times kPoly cancels
  // those low bits. The remainder is left in bits 32 to 63, which is why element 1 is returned.
  b = _mm_and_si128(a, mask32);
  b = _mm_clmulepi64_si128(b, pm, 0x10);
  b = _mm_and_si128(b, mask32);
  b = _mm_clmulepi64_si128(b, pm, 0x00);
  a = _mm_xor_si128(a, b);
  return static_cast<uint32_t>(_mm_extract_epi32(a, 1));
}

constexpr uint64_t kFold2048Lo = reflected_constant(2048 + 32);
constexpr uint64_t kFold2048Hi = reflected_constant(2048 - 32);
constexpr uint64_t kFold512Lo = reflected_constant(512 + 32);
constexpr uint64_t kFold512Hi = reflected_constant(512 - 32);

#define ENG_CRC_WIDE "avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"

// The multiply works within each 128-bit lane, so the pair is repeated in all four.
__attribute__((target(ENG_CRC_WIDE))) inline __m512i wide_constant(uint64_t hi, uint64_t lo) {
  auto h = static_cast<long long>(hi), l = static_cast<long long>(lo);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

__attribute__((target(ENG_CRC_WIDE))) inline __m512i fold4(__m512i x, __m512i k, __m512i next) {
  // 0x96 is the truth table of a three-way XOR, done in one instruction.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

// The same folding over four 512-bit registers (sixteen lanes); n is a
// multiple of 16 and at least 256.
__attribute__((target(ENG_CRC_WIDE))) uint32_t clmul_wide_run(uint32_t v, const uint8_t* p,
                                                              size_t n) {
  __m512i x0 = _mm512_loadu_si512(p), x1 = _mm512_loadu_si512(p + 64),
          x2 = _mm512_loadu_si512(p + 128), x3 = _mm512_loadu_si512(p + 192);
  x0 = _mm512_xor_si512(x0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(v))));
  p += 256;
  n -= 256;
  const __m512i k2048 = wide_constant(kFold2048Hi, kFold2048Lo);
  while (n >= 256) {
    x0 = fold4(x0, k2048, _mm512_loadu_si512(p));
    x1 = fold4(x1, k2048, _mm512_loadu_si512(p + 64));
    x2 = fold4(x2, k2048, _mm512_loadu_si512(p + 128));
    x3 = fold4(x3, k2048, _mm512_loadu_si512(p + 192));
    p += 256;
    n -= 256;
  }
  const __m512i k512 = wide_constant(kFold512Hi, kFold512Lo);
  x0 = fold4(fold4(fold4(x0, k512, x1), k512, x2), k512, x3);
  // Up to 240 bytes can remain: three rounds here take 192 and finish folds the last 48.
  while (n >= 64) {
    x0 = fold4(x0, k512, _mm512_loadu_si512(p));
    p += 64;
    n -= 64;
  }
  alignas(64) __m128i lane[4];
  _mm512_store_si512(lane, x0);
  __m128i a = lane[0];
  for (int i = 1; i < 4; i++) a = fold(a, k128(), lane[i]);
  return finish(a, p, n);
}

#define ENG_CRC_YMM "avx2,vpclmulqdq,pclmul,sse4.1"

__attribute__((target(ENG_CRC_YMM))) inline __m256i fold2(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
      next);
}

__attribute__((target(ENG_CRC_YMM))) inline __m256i load256(const uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// Without the 512-bit registers: eight 256-bit ones (sixteen lanes) fold
// 256 bytes per step; n is a multiple of 16 and at least 256.
__attribute__((target(ENG_CRC_YMM))) uint32_t clmul_ymm_run(uint32_t v, const uint8_t* p,
                                                            size_t n) {
  __m256i x[8];
  for (int i = 0; i < 8; i++) x[i] = load256(p + 32 * i);
  x[0] = _mm256_xor_si256(x[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(v))));
  p += 256;
  n -= 256;
  const auto hi = static_cast<long long>(kFold2048Hi), lo = static_cast<long long>(kFold2048Lo);
  const __m256i k2048 = _mm256_set_epi64x(hi, lo, hi, lo);
  while (n >= 256) {
    for (int i = 0; i < 8; i++) x[i] = fold2(x[i], k2048, load256(p + 32 * i));
    p += 256;
    n -= 256;
  }
  alignas(32) __m128i lane[16];
  // Register i fills lane[2 * i] and lane[2 * i + 1], which keeps the lanes in stream order for
  // the fold below.
  for (int i = 0; i < 8; i++) _mm256_store_si256(reinterpret_cast<__m256i*>(lane + 2 * i), x[i]);
  __m128i a = lane[0];
  for (int i = 1; i < 16; i++) a = fold(a, k128(), lane[i]);
  return finish(a, p, n);
}

bool detect_ymm() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq") &&
         __builtin_cpu_supports("pclmul");
}

// SSE4.1 is not tested here or in detect_ymm; crc32_run checks kHaveClmul first, which covers it.
bool detect_wide() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul");
}

bool detect_clmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// Until these initialisers run the flags read as false, so an earlier call takes the table path
// and gets the same result.
const bool kHaveClmul = detect_clmul();
const bool kHaveWide = detect_wide();
const bool kHaveYmm = detect_ymm();
#endif

}  // namespace

uint32_t crc32_run_table(uint32_t v, const uint8_t* p, size_t n) {
  const auto& t = kCrc.t;
  while (n >= 16) {
    // Only the first word absorbs the register. Byte 0 has fifteen bytes after it in the block and
    // uses t[15]; byte 15 has none and uses t[0].
    uint32_t a = v ^ word_at(p), b = word_at(p + 4), c = word_at(p + 8), d = word_at(p + 12);
    v = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
        t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    n -= 16;
  }
  while (n-- > 0) v = (v >> 8) ^ t[0][(*p++ ^ v) & 0xFF];
  return v;
}

bool crc32_have_clmul() {
#ifdef ENG_CRC_X86
  return kHaveClmul;
#else
  return false;
#endif
}

uint32_t crc32_run(uint32_t v, const uint8_t* p, size_t n) {
#ifdef ENG_CRC_X86
  if (kHaveClmul && n >= 128) {
    // With n = 300, bulk is 288: a 256-byte path loads 256, finish folds 32, and the table loop
    // takes the last 12. Below 256 bytes the sixteen-lane paths cannot fill their registers.
    size_t bulk = n & ~static_cast<size_t>(15);
    v = bulk < 256  ? clmul_run(v, p, bulk)
        : kHaveWide ? clmul_wide_run(v, p, bulk)
        : kHaveYmm  ? clmul_ymm_run(v, p, bulk)
                    : clmul_run(v, p, bulk);
    p += bulk;
    n -= bulk;
  }
#endif
  return crc32_run_table(v, p, n);
}

namespace {

// a * b modulo the polynomial, both in the reflected form (bit 31 is x^0).
uint32_t mul_mod(uint32_t a, uint32_t b) {
  uint32_t p = 0;
  // Walks a from x^0 upwards while b is multiplied by x each round. With both at 1 << 30 (x^1),
  // the second round adds 1 << 29, which is x^2.
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) p ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return p;
}

}  // namespace

// Shifts crc_a past len_b zero bytes and adds crc_b. This holds when both CRCs use the same start
// value and final XOR and those two are equal, as in the usual all-ones form. An empty second
// block then has crc_b = 0 and crc_a comes back unchanged.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b) {
  // x^(8 len_b) by squaring, starting from x^1.
  uint32_t pw = 1u << 31, sq = 1u << 30;
  // For len_b = 1, bits is 8: three squarings turn x^1 into x^8 before the set bit multiplies it
  // into pw. The cost grows with the number of bits in the length, not with the length.
  for (uint64_t bits = len_b << 3; bits != 0; bits >>= 1) {
    if (bits & 1) pw = mul_mod(pw, sq);
    sq = mul_mod(sq, sq);
  }
  return mul_mod(pw, crc_a) ^ crc_b;
}
