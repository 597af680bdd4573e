// Frame writer: header, join flags, scale factors and quantised samples,
// then the CRC-8 over the header and side information.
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

// MSB-first bit writer of fields up to 16 bits; four bytes go out at a time.
struct BitWriter {
  UINT8* p;
  UINT64 acc = 0;
  int nbits = 0;
  void Put(UINT32 v, int n) {
    acc = (acc << n) | v;
    nbits += n;
    if (nbits >= 32) {
      nbits -= 32;
      const UINT32 w = (UINT32)(acc >> nbits);
      p[0] = (UINT8)(w >> 24);
      p[1] = (UINT8)(w >> 16);
      p[2] = (UINT8)(w >> 8);
      p[3] = (UINT8)w;
      p += 4;
    }
  }
  void Flush() {
    while (nbits >= 8) {
      nbits -= 8;
      *p++ = (UINT8)(acc >> nbits);
    }
    if (nbits) *p++ = (UINT8)(acc << (8 - nbits));
    nbits = 0;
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
  BitWriter w{out + 4};
  UINT32 side_bits = 0;
  if (p->ch_mode == SBC_JOINT_STEREO) {
    for (int sb = 0; sb < nsb; sb++) w.Put(p->join[sb] ? 1 : 0, 1);
    side_bits += nsb;
  }
  for (int i = 0; i < nch * nsb; i++) w.Put((UINT32)p->scale_factor[i], 4);
  side_bits += 4 * nch * nsb;

  // The sub-bands that get bits, with their quantiser.
  struct Q {
    UINT8 i, b, shift;
    INT64 levels, add;
  } qs[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int nq = 0;
  for (int i = 0; i < nch * nsb; i++) {
    const int b = p->bits[i];
    if (b == 0) continue;
    const int j = p->scale_factor[i];
    qs[nq++] = {(UINT8)i, (UINT8)b, (UINT8)(j + 14), ((INT64)1 << b) - 1, (INT64)1 << (j + 13)};
  }
  // Quantised first, then written: the quantiser's steps do not wait on
  // the bit writer.
  UINT16 quant[SBC_MAX_NUM_OF_BLOCKS * SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  int n = 0;
  for (int blk = 0; blk < p->num_blocks; blk++) {
    const INT32* v = p->sb_sample + blk * nch * nsb;
    for (int k = 0; k < nq; k++) {
      const Q& q = qs[k];
      INT64 s = (q.levels * ((INT64)(v[q.i] >> 2) + q.add)) >> q.shift;
      // Only a sample past the largest scale factor's range can leave it.
      if (s > q.levels) s = q.levels;
      if (s < 0) s = 0;
      quant[n++] = (UINT16)s;
    }
  }
  for (int i = 0, k = 0; i < n; i++) {
    w.Put(quant[i], qs[k].b);
    if (++k == nq) k = 0;
  }
  w.Flush();
  p->frame_len = (UINT16)(w.p - out);
  out[3] = sbc_enc_crc8(out + 1, out + 4, side_bits);
  p->p_out_next += p->frame_len;
}
