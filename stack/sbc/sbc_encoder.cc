// Encoder set-up (bitpool from the bit rate, header byte) and the per-frame
// steps: analysis, scale factors, joint-stereo decision, bit allocation,
// packing.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sbc_int.h"

namespace {

int SampleRate(int code) {
  switch (code) {
    case SBC_sf16000:
      return 16000;
    case SBC_sf32000:
      return 32000;
    case SBC_sf44100:
      return 44100;
    default:
      return 48000;
  }
}

// The scale factor of a set of samples is the smallest j in 0..15 with
// every |v| <= 0x8000 << j, which is the bit length of the largest |v| - 1
// less 15. Bit lengths of a maximum and of an OR agree, so the samples are
// ORed, with |v| - 1 taken as 0 for v = 0.
inline UINT32 Magnitude(INT32 v) {
  const INT32 m = v >> 31;
  return (UINT32)(v ^ m) - (UINT32)(v > 0);
}

#if defined(__SSE2__)
inline __m128i MagnitudeSse2(__m128i v) {
  return _mm_add_epi32(_mm_xor_si128(v, _mm_srai_epi32(v, 31)),
                       _mm_cmpgt_epi32(v, _mm_setzero_si128()));
}

// The filter bank keeps every sample under 2^30, so in the vector lanes the
// sum and the difference fit 32 bits before the shift.
inline __m128i HalfSumSse2(__m128i l, __m128i r) {
  return _mm_srai_epi32(_mm_add_epi32(l, r), 1);
}
inline __m128i HalfDiffSse2(__m128i l, __m128i r) {
  return _mm_srai_epi32(_mm_sub_epi32(l, r), 1);
}
#endif

inline INT16 ScaleFactorOf(UINT32 ored) {
  if (ored < 0x8000) return 0;
  const int j = 32 - __builtin_clz(ored) - 15;
  return (INT16)(j > 15 ? 15 : j);
}

void ScaleFactors(tSBC_ENC_CB* p) {
  const int nsb = p->num_subbands;
  const int n = p->num_channels * nsb;
  UINT32 ored[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS] = {};
#if defined(__SSE2__)
  if (!sbc_enc_scalar_only) {
    for (int i = 0; i < n; i += 4) {
      __m128i acc = _mm_setzero_si128();
      for (int blk = 0; blk < p->num_blocks; blk++)
        acc = _mm_or_si128(
            acc, MagnitudeSse2(_mm_loadu_si128((const __m128i*)(p->sb_sample + blk * n + i))));
      _mm_storeu_si128((__m128i*)(ored + i), acc);
    }
  } else
#endif
    for (int blk = 0; blk < p->num_blocks; blk++) {
      const INT32* v = p->sb_sample + blk * n;
      for (int i = 0; i < n; i++) ored[i] |= Magnitude(v[i]);
    }
  p->max_sf = 0;
  for (int i = 0; i < n; i++) {
    p->scale_factor[i] = ScaleFactorOf(ored[i]);
    if (p->scale_factor[i] > p->max_sf) p->max_sf = p->scale_factor[i];
  }
}

// (l + r) >> 1 and (l - r) >> 1 without leaving 32 bits.
inline INT32 HalfSum(INT32 l, INT32 r) {
  return (l >> 1) + (r >> 1) + (l & r & 1);
}
inline INT32 HalfDiff(INT32 l, INT32 r) {
  return (l >> 1) - (r >> 1) - (~l & r & 1);
}

// Codes a sub-band as sum and difference when that needs smaller scale
// factors than left and right.
void JointStereo(tSBC_ENC_CB* p) {
  const int nsb = p->num_subbands;
  const int nb = p->num_blocks;
  UINT32 ored_sum[SBC_MAX_NUM_OF_SUBBANDS] = {}, ored_diff[SBC_MAX_NUM_OF_SUBBANDS] = {};
#if defined(__SSE2__)
  const bool vector = !sbc_enc_scalar_only;
  // Sums and differences as the record lays out left and right, for the
  // sub-bands that turn out joint.
  alignas(16) INT32 joint[SBC_MAX_NUM_OF_BLOCKS * 2 * SBC_MAX_NUM_OF_SUBBANDS];
  if (vector) {
    for (int sb = 0; sb < nsb; sb += 4) {
      __m128i sum = _mm_setzero_si128(), diff = _mm_setzero_si128();
      for (int blk = 0; blk < nb; blk++) {
        const INT32* v = p->sb_sample + blk * 2 * nsb + sb;
        const __m128i l = _mm_loadu_si128((const __m128i*)v);
        const __m128i r = _mm_loadu_si128((const __m128i*)(v + nsb));
        const __m128i s = HalfSumSse2(l, r), d = HalfDiffSse2(l, r);
        _mm_store_si128((__m128i*)(joint + blk * 2 * nsb + sb), s);
        _mm_store_si128((__m128i*)(joint + blk * 2 * nsb + nsb + sb), d);
        sum = _mm_or_si128(sum, MagnitudeSse2(s));
        diff = _mm_or_si128(diff, MagnitudeSse2(d));
      }
      _mm_storeu_si128((__m128i*)(ored_sum + sb), sum);
      _mm_storeu_si128((__m128i*)(ored_diff + sb), diff);
    }
  } else
#endif
    for (int blk = 0; blk < nb; blk++) {
      const INT32* v = p->sb_sample + blk * 2 * nsb;
      for (int sb = 0; sb < nsb; sb++) {
        ored_sum[sb] |= Magnitude(HalfSum(v[sb], v[nsb + sb]));
        ored_diff[sb] |= Magnitude(HalfDiff(v[sb], v[nsb + sb]));
      }
    }
  bool any = false;
  for (int sb = 0; sb < nsb - 1; sb++) {
    const INT16 sf_sum = ScaleFactorOf(ored_sum[sb]), sf_diff = ScaleFactorOf(ored_diff[sb]);
    p->join[sb] = sf_sum + sf_diff < p->scale_factor[sb] + p->scale_factor[nsb + sb];
    if (!p->join[sb]) continue;
    any = true;
    p->scale_factor[sb] = sf_sum;
    p->scale_factor[nsb + sb] = sf_diff;
    if (sf_sum > p->max_sf) p->max_sf = sf_sum;
    if (sf_diff > p->max_sf) p->max_sf = sf_diff;
  }
  p->join[nsb - 1] = 0;
  if (!any) return;
#if defined(__SSE2__)
  if (vector) {
    for (int sb = 0; sb < nsb; sb += 4) {
      const __m128i join = _mm_sub_epi32(
          _mm_setzero_si128(),
          _mm_setr_epi32(p->join[sb], p->join[sb + 1], p->join[sb + 2], p->join[sb + 3]));
      if (_mm_movemask_epi8(join) == 0) continue;
      for (int blk = 0; blk < nb; blk++) {
        INT32* v = p->sb_sample + blk * 2 * nsb + sb;
        const INT32* j = joint + blk * 2 * nsb + sb;
        for (int c = 0; c < 2 * nsb; c += nsb) {
          const __m128i keep = _mm_andnot_si128(join, _mm_loadu_si128((const __m128i*)(v + c)));
          const __m128i take = _mm_and_si128(join, _mm_load_si128((const __m128i*)(j + c)));
          _mm_storeu_si128((__m128i*)(v + c), _mm_or_si128(keep, take));
        }
      }
    }
    return;
  }
#endif
  for (int sb = 0; sb < nsb - 1; sb++) {
    if (!p->join[sb]) continue;
    for (int blk = 0; blk < nb; blk++) {
      INT32* v = p->sb_sample + blk * 2 * nsb;
      const INT32 l = v[sb], r = v[nsb + sb];
      v[sb] = HalfSum(l, r);
      v[nsb + sb] = HalfDiff(l, r);
    }
  }
}

}  // namespace

UINT16 SBC_FrameLength(const tSBC_ENC_CB* p) {
  const int nsb = p->num_subbands, nch = p->num_channels, nb = p->num_blocks;
  int len = 4 + (4 * nsb * nch) / 8;
  if (p->ch_mode == SBC_MONO || p->ch_mode == SBC_DUAL)
    len += (nb * nch * p->bitpool + 7) / 8;
  else
    len += ((p->ch_mode == SBC_JOINT_STEREO ? nsb : 0) + nb * p->bitpool + 7) / 8;
  return (UINT16)len;
}

void SBC_Encoder_Init(tSBC_ENC_CB* p) {
  p->num_frames = 1;
  p->num_channels = p->ch_mode == SBC_MONO ? 1 : 2;
  const int fs = SampleRate(p->samp_freq_code);
  const int sb = p->num_subbands, ch = p->num_channels, nb = p->num_blocks;
  const int rate = p->bit_rate;
  int bitpool;
  if (nb <= 0 || sb <= 0) {
    bitpool = 0;  // no frame of this shape; SBC_Encoder writes none
  } else if (p->ch_mode == SBC_MONO || p->ch_mode == SBC_DUAL) {
    bitpool = (sb * rate * 1000) / (ch * fs) + (-32 / ch - 4 * sb) / nb;
    if (bitpool > 16 * sb) bitpool = 16 * sb;
  } else {
    int c = (sb * rate * 1000) / fs + (sb * (2 - p->ch_mode - 4 * ch) - 32) / nb;
    const int len = 4 + (4 * sb * ch) / 8 + (nb * c + sb * (p->ch_mode - 2)) / 8;
    const int actual = (8 * fs * len) / (1000 * nb * sb);
    if (rate < actual) c--;
    bitpool = c > (sb == 8 ? 255 : 128) ? (sb == 8 ? 255 : 128) : c;
  }
  p->bitpool = (INT16)(bitpool < 0 ? 0 : bitpool);
  p->hdr_byte = (UINT16)(p->samp_freq_code << 6 | ((nb - 4) & 0x0C) << 2 | (p->ch_mode & 3) << 2 |
                         (p->alloc_method & 1) << 1 | (sb == 8 ? 1 : 0));
  SbcAnalysisInit(p);
}

void SBC_Encoder(tSBC_ENC_CB* p) {
  p->p_pcm_next = p->p_pcm;
  p->p_out_next = p->p_out;
  // Only what a frame header can say: anything else would run past the
  // record's working arrays, so nothing is written.
  const int nb = p->num_blocks;
  if ((p->num_subbands != 4 && p->num_subbands != 8) ||
      (nb != 4 && nb != 8 && nb != 12 && nb != 16) || p->ch_mode < SBC_MONO ||
      p->ch_mode > SBC_JOINT_STEREO || p->num_channels != (p->ch_mode == SBC_MONO ? 1 : 2)) {
    p->frame_len = 0;
    p->num_frames = 1;
    return;
  }
  // No frame holds more than 16 bits a sub-band and channel (nor a bitpool
  // byte above 255); allocating a larger pool would never end.
  const int most = (p->ch_mode == SBC_MONO || p->ch_mode == SBC_DUAL ? 16 : 32) * p->num_subbands;
  if (p->bitpool > most) p->bitpool = (INT16)(most > 255 ? 255 : most);
  const int frames = p->num_frames ? p->num_frames : 1;
  for (int f = 0; f < frames; f++) {
    if (p->num_subbands == 8)
      SbcAnalysisFilter8(p);
    else
      SbcAnalysisFilter4(p);
    p->p_pcm_next += p->num_blocks * p->num_subbands * p->num_channels;
    ScaleFactors(p);
    if (p->ch_mode == SBC_JOINT_STEREO) JointStereo(p);
    if (p->ch_mode == SBC_MONO || p->ch_mode == SBC_DUAL)
      sbc_enc_bit_alloc_mono(p);
    else
      sbc_enc_bit_alloc_ste(p);
    EncPacking(p);
  }
  p->num_frames = 1;
}
