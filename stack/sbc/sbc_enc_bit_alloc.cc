// Bit allocation by the codec's rule: bit need from the scale factors, bit
// slices from the bitpool, then the bits left over.
#include "sbc_int.h"

const INT16 sbc_enc_as16Offset4[4][4] = {
    {-1, 0, 0, 0}, {-2, 0, 0, 1}, {-2, 0, 0, 1}, {-2, 0, 0, 1}};
const INT16 sbc_enc_as16Offset8[4][8] = {{-2, 0, 0, 0, 0, 0, 0, 1},
                                         {-3, 0, 0, 0, 0, 0, 1, 2},
                                         {-4, 0, 0, 0, 0, 0, 1, 2},
                                         {-4, 0, 0, 0, 0, 0, 1, 2}};

namespace {

void BitNeed(tSBC_ENC_CB* p, int first, int count) {
  const int nsb = p->num_subbands;
  const INT16* offset = nsb == 4 ? sbc_enc_as16Offset4[p->samp_freq_code & 3]
                                 : sbc_enc_as16Offset8[p->samp_freq_code & 3];
  for (int i = first; i < first + count; i++) {
    const INT16 sf = p->scale_factor[i];
    if (p->alloc_method == SBC_SNR) {
      p->bitneed[i] = sf;
    } else if (sf == 0) {
      p->bitneed[i] = -5;
    } else {
      const int loudness = sf - offset[i % nsb];
      p->bitneed[i] = (INT16)(loudness > 0 ? loudness / 2 : loudness);
    }
  }
}

inline int Clamp(int v, int hi) {
  return v < 0 ? 0 : v > hi ? hi : v;
}

// Allocates one bitpool over `count` entries starting at `first`; for two
// channels the entries are channel 0 then channel 1 and the leftover bits go
// sub-band by sub-band, alternating the channels.
void Allocate(tSBC_ENC_CB* p, int first, int count, int nch) {
  const int nsb = p->num_subbands;
  const int bitpool = p->bitpool;
  INT16* bitneed = p->bitneed + first;
  INT16* bits = p->bits + first;
  // Byte t of below[t / 8], t = v - kLowest: the entries with a bit need
  // under v. A slice's count, the entries with need in (slice + 1, slice +
  // 16) plus twice those at slice + 1, is then three look-ups in place of a
  // pass. Bit needs from 4-bit scale factors lie in -5..15, well inside.
  constexpr int kLowest = -8, kTop = 31;
  UINT64 below[4] = {};
  int max_bitneed = 0;
  for (int i = 0; i < count; i++) {
    if (bitneed[i] > max_bitneed) max_bitneed = bitneed[i];
    const int t = Clamp(bitneed[i] + 1 - kLowest, kTop);
    below[t >> 3] += (UINT64)1 << (8 * (t & 7));
  }
  UINT64 carry = 0;
  for (UINT64& w : below) {
    w += w << 8;
    w += w << 16;
    w += w << 32;
    w += carry * 0x0101010101010101ull;
    carry = w >> 56;
  }
  auto under = [&](int v) {
    const int t = Clamp(v - kLowest, kTop);
    return (int)((below[t >> 3] >> (8 * (t & 7))) & 0xFF);
  };

  int bitcount = 0, slicecount = 0, bitslice = max_bitneed + 1;
  do {
    bitslice--;
    bitcount += slicecount;
    slicecount = under(bitslice + 16) + under(bitslice + 2) - 2 * under(bitslice + 1);
  } while (bitcount + slicecount < bitpool);
  if (bitcount + slicecount == bitpool) {
    bitcount += slicecount;
    bitslice--;
  }
  for (int i = 0; i < count; i++) {
    if (bitneed[i] < bitslice + 2) {
      bits[i] = 0;
    } else {
      const int b = bitneed[i] - bitslice;
      bits[i] = (INT16)(b > 16 ? 16 : b);
    }
  }
  // Entry order of the leftover passes: sub-band major, channel minor.
  for (int sb = 0, ch = 0; bitcount < bitpool && sb < nsb;) {
    const int i = ch * nsb + sb;
    if (bits[i] >= 2 && bits[i] < 16) {
      bits[i]++;
      bitcount++;
    } else if (bitneed[i] == bitslice + 1 && bitpool > bitcount + 1) {
      bits[i] = 2;
      bitcount += 2;
    }
    if (++ch == nch) {
      ch = 0;
      sb++;
    }
  }
  for (int sb = 0, ch = 0; bitcount < bitpool && sb < nsb;) {
    const int i = ch * nsb + sb;
    if (bits[i] < 16) {
      bits[i]++;
      bitcount++;
    }
    if (++ch == nch) {
      ch = 0;
      sb++;
    }
  }
}

}  // namespace

void sbc_enc_bit_alloc_mono(tSBC_ENC_CB* p) {
  const int nsb = p->num_subbands;
  for (int ch = 0; ch < p->num_channels; ch++) {
    BitNeed(p, ch * nsb, nsb);
    Allocate(p, ch * nsb, nsb, 1);
  }
}

void sbc_enc_bit_alloc_ste(tSBC_ENC_CB* p) {
  BitNeed(p, 0, 2 * p->num_subbands);
  Allocate(p, 0, 2 * p->num_subbands, 2);
}
