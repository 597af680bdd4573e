// Encoder set-up (bitpool from the bit rate, header byte) and the per-frame
// steps: analysis, scale factors, joint-stereo decision, bit allocation,
// packing.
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

// Smallest j with peak <= 0x8000 << j, at most 15.
inline INT16 ScaleFactor(UINT32 peak) {
  int j = peak > 0x800000 ? 9 : 0;
  while (j < 15 && peak > (0x8000u << j)) j++;
  return (INT16)j;
}

inline UINT32 Abs(INT32 v) {
  return v < 0 ? 0u - (UINT32)v : (UINT32)v;
}

void ScaleFactors(tSBC_ENC_CB* p) {
  const int nsb = p->num_subbands;
  const int n = p->num_channels * nsb;
  UINT32 peak[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS] = {};
  for (int blk = 0; blk < p->num_blocks; blk++) {
    const INT32* v = p->sb_sample + blk * n;
    for (int i = 0; i < n; i++) {
      const UINT32 a = Abs(v[i]);
      if (a > peak[i]) peak[i] = a;
    }
  }
  p->max_sf = 0;
  for (int i = 0; i < n; i++) {
    p->scale_factor[i] = ScaleFactor(peak[i]);
    if (p->scale_factor[i] > p->max_sf) p->max_sf = p->scale_factor[i];
  }
}

// Codes a sub-band as sum and difference when that needs smaller scale
// factors than left and right.
void JointStereo(tSBC_ENC_CB* p) {
  const int nsb = p->num_subbands;
  const int nb = p->num_blocks;
  for (int sb = 0; sb < nsb - 1; sb++) {
    UINT32 peak_sum = 0, peak_diff = 0;
    for (int blk = 0; blk < nb; blk++) {
      const INT32* v = p->sb_sample + blk * 2 * nsb;
      const INT32 l = v[sb], r = v[nsb + sb];
      const UINT32 s = Abs((INT32)(((INT64)l + r) >> 1));
      const UINT32 d = Abs((INT32)(((INT64)l - r) >> 1));
      if (s > peak_sum) peak_sum = s;
      if (d > peak_diff) peak_diff = d;
    }
    const INT16 sf_sum = ScaleFactor(peak_sum), sf_diff = ScaleFactor(peak_diff);
    if (sf_sum + sf_diff < p->scale_factor[sb] + p->scale_factor[nsb + sb]) {
      p->join[sb] = 1;
      p->scale_factor[sb] = sf_sum;
      p->scale_factor[nsb + sb] = sf_diff;
      if (sf_sum > p->max_sf) p->max_sf = sf_sum;
      if (sf_diff > p->max_sf) p->max_sf = sf_diff;
      for (int blk = 0; blk < nb; blk++) {
        INT32* v = p->sb_sample + blk * 2 * nsb;
        const INT64 l = v[sb], r = v[nsb + sb];
        v[sb] = (INT32)((l + r) >> 1);
        v[nsb + sb] = (INT32)((l - r) >> 1);
      }
    } else {
      p->join[sb] = 0;
    }
  }
  p->join[nsb - 1] = 0;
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
  if (p->ch_mode == SBC_MONO || p->ch_mode == SBC_DUAL) {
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
