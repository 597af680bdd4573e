// Frame writer: header, join flags, scale factors and quantised samples,
// then the CRC-8 over the header and side information.
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sbc_int.h"

namespace {

constexpr UINT8 kCrcPoly = 0x1D;  // x^8 + x^4 + x^3 + x^2 + 1

constexpr UINT8 CrcByte(UINT8 v) {
  for (int i = 0; i < 8; i++) v = (UINT8)((v & 0x80) ? (v << 1) ^ kCrcPoly : v << 1);
  return v;
}
struct CrcTable {
  UINT8 t[256];
  constexpr CrcTable() : t() {
    for (int i = 0; i < 256; i++) t[i] = CrcByte((UINT8)i);
  }
};
constexpr CrcTable kCrc;

// MSB-first bit writer into a buffer with eight bytes of slack: a field of
// up to 57 bits goes in whole, and the finished bytes go out in one 8-byte
// store, with no branch on how full the accumulator is.
constexpr int kMaxField = 57;
struct BitWriter {
  UINT8* p;
  UINT64 acc = 0;
  int nbits = 0;
  void Put(UINT64 v, int n) {
    acc = (acc << n) | v;
    nbits += n;
    UINT64 be = acc << (64 - nbits);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    be = __builtin_bswap64(be);
#endif
    memcpy(p, &be, 8);
    p += nbits >> 3;
    nbits &= 7;
  }
  void Flush() {
    if (nbits) *p++ = (UINT8)(acc << (8 - nbits));
    nbits = 0;
  }
};

// The quantiser q = ((2^b - 1) * ((v >> 2) + 2^(j + 13))) >> (j + 14), held
// to 0..2^b - 1, of one block's samples.
struct Quantiser {
  INT64 levels[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  INT32 add[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  UINT8 shift[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
#if defined(__SSE2__)
  // With u = (v >> 2) + 2^(j + 13) held to 0..2^(j + 14), q is the high
  // word of 4u * ((2^b - 1) << (16 - j)) exactly: both factors fit 32 bits
  // for every b <= 16 and j <= 15.
  alignas(16) UINT32 factor[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  alignas(16) INT32 cap[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
#endif
  int n;

  void Set(int i, int b, int j) {
    levels[i] = ((INT64)1 << b) - 1;
    add[i] = (INT32)1 << (j + 13);
    shift[i] = (UINT8)(j + 14);
#if defined(__SSE2__)
    factor[i] = (UINT32)levels[i] << (16 - j);
    cap[i] = (INT32)1 << (j + 14);
#endif
  }

  void Block(const INT32* v, UINT32* q) const {
#if defined(__SSE2__)
    if (!sbc_enc_scalar_only) {
      const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
      for (int i = 0; i < n; i += 4) {
        __m128i u = _mm_add_epi32(_mm_srai_epi32(_mm_loadu_si128((const __m128i*)(v + i)), 2),
                                  _mm_load_si128((const __m128i*)(add + i)));
        const __m128i c = _mm_load_si128((const __m128i*)(cap + i));
        u = _mm_andnot_si128(_mm_srai_epi32(u, 31), u);
        const __m128i over = _mm_cmpgt_epi32(u, c);
        u = _mm_slli_epi32(_mm_or_si128(_mm_andnot_si128(over, u), _mm_and_si128(over, c)), 2);
        const __m128i f = _mm_load_si128((const __m128i*)(factor + i));
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(u, f), 32);
        const __m128i odd =
            _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(u, 32), _mm_srli_epi64(f, 32)), high);
        _mm_storeu_si128((__m128i*)(q + i), _mm_or_si128(even, odd));
      }
      return;
    }
#endif
    for (int i = 0; i < n; i++) {
      // Only a sample past the largest scale factor's range can leave it.
      INT64 s = (levels[i] * ((INT64)(v[i] >> 2) + add[i])) >> shift[i];
      if (s > levels[i]) s = levels[i];
      if (s < 0) s = 0;
      q[i] = (UINT32)s;
    }
  }
};

}  // namespace

UINT8 sbc_enc_crc8(const UINT8* p_hdr, const UINT8* p_data, UINT32 data_bits) {
  UINT8 crc = 0x0F;
  crc = kCrc.t[crc ^ p_hdr[0]];
  crc = kCrc.t[crc ^ p_hdr[1]];
  for (UINT32 i = 0; i < data_bits / 8; i++) crc = kCrc.t[crc ^ p_data[i]];
  const UINT32 rest = data_bits % 8;
  if (rest) {
    UINT8 b = p_data[data_bits / 8];
    for (UINT32 i = 0; i < rest; i++) {
      const bool top = ((crc ^ b) & 0x80) != 0;
      crc = (UINT8)(crc << 1);
      if (top) crc ^= kCrcPoly;
      b = (UINT8)(b << 1);
    }
  }
  return crc;
}

void EncPacking(tSBC_ENC_CB* p) {
  const int nsb = p->num_subbands;
  const int nch = p->num_channels;
  UINT8* out = p->p_out_next;
  out[0] = SBC_SYNC_WORD;
  out[1] = (UINT8)p->hdr_byte;
  out[2] = (UINT8)p->bitpool;
  // The frame is built here, with the writer's slack, and copied out.
  UINT8 body[SBC_MAX_NUM_OF_SUBBANDS / 8 + SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS / 2 +
             SBC_MAX_NUM_OF_BLOCKS * SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS * 2 + 8];
  BitWriter w{body};
  UINT32 side_bits = 0;
  if (p->ch_mode == SBC_JOINT_STEREO) {
    for (int sb = 0; sb < nsb; sb++) w.Put(p->join[sb] ? 1 : 0, 1);
    side_bits += nsb;
  }
  for (int i = 0; i < nch * nsb; i++) w.Put((UINT32)p->scale_factor[i], 4);
  side_bits += 4 * nch * nsb;

  Quantiser quant;
  quant.n = nch * nsb;
  // The sub-bands in runs of at most kMaxField bits that go to the writer
  // as one field; a sub-band without bits quantises to 0 and adds nothing.
  struct Run {
    UINT8 begin, end, bits;
  } runs[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  UINT8 offset[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int nruns = 0;
  for (int i = 0; i < quant.n; i++) {
    const int b = p->bits[i];
    quant.Set(i, b, p->scale_factor[i]);
    if (nruns == 0 || runs[nruns - 1].bits + b > kMaxField) runs[nruns++] = {(UINT8)i, (UINT8)i, 0};
    Run& r = runs[nruns - 1];
    for (int k = r.begin; k < i; k++) offset[k] = (UINT8)(offset[k] + b);
    offset[i] = 0;
    r.end = (UINT8)(i + 1);
    r.bits = (UINT8)(r.bits + b);
  }
  for (int blk = 0; blk < p->num_blocks; blk++) {
    alignas(16) UINT32 q[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
    quant.Block(p->sb_sample + blk * quant.n, q);
    for (int r = 0; r < nruns; r++) {
      UINT64 field = 0;
      for (int i = runs[r].begin; i < runs[r].end; i++) field |= (UINT64)q[i] << offset[i];
      if (runs[r].bits) w.Put(field, runs[r].bits);
    }
  }
  w.Flush();
  memcpy(out + 4, body, (size_t)(w.p - body));
  p->frame_len = (UINT16)(4 + (w.p - body));
  out[3] = sbc_enc_crc8(out + 1, out + 4, side_bits);
  p->p_out_next += p->frame_len;
}
