// Analysis filter bank: the prototype window over the channel's history,
// then the cosine modulation, both in fixed point.
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sbc_int.h"

namespace {

// First half (with the centre tap) of the analysis windows; the second half
// mirrors it, with the sign flipped where the mirrored tap starts a block of
// 2 x sub-bands taps.
constexpr double kProto4Half[21] = {
    0.00000000E+00,  5.36548976E-04, 1.49188357E-03,  2.73370904E-03, 3.83720193E-03,
    3.89205149E-03,  1.86581691E-03, -3.06012286E-03, 1.09137620E-02, 2.04385087E-02,
    2.88757392E-02,  3.21939290E-02, 2.58767811E-02,  6.13245186E-03, -2.88217274E-02,
    -7.76463494E-02, 1.35593274E-01, 1.94987841E-01,  2.46636662E-01, 2.81828203E-01,
    2.94315332E-01};
constexpr double kProto8Half[41] = {
    0.00000000E+00,  1.56575398E-04,  3.43256425E-04,  5.54620202E-04,  8.23919506E-04,
    1.13992507E-03,  1.47640169E-03,  1.78371725E-03,  2.01182542E-03,  2.10371989E-03,
    1.99454554E-03,  1.61656283E-03,  9.02154502E-04,  -1.78805361E-04, -1.64973098E-03,
    -3.49717454E-03, 5.65949473E-03,  8.02941163E-03,  1.04584443E-02,  1.27472335E-02,
    1.46525263E-02,  1.59045603E-02,  1.62208471E-02,  1.53184106E-02,  1.29371806E-02,
    8.85757540E-03,  2.92408442E-03,  -4.91578024E-03, -1.46404076E-02, -2.61098752E-02,
    -3.90751381E-02, -5.31873032E-02, 6.79989431E-02,  8.29847578E-02,  9.75753918E-02,
    1.11196689E-01,  1.23264548E-01,  1.33264415E-01,  1.40753505E-01,  1.45389847E-01,
    1.46955068E-01};

// The window in Q20: in Q15 the small outer taps lose enough to cost up to
// half a decibel against the filter bank's own reconstruction limit. Each
// tap is split into a Q15 high part and a 5-bit low part, so that both
// products of a 16-bit sample stay 16 x 16 bits (and vectorise): the taps
// that meet one sum add up to less than 0.36, so each sum fits 32 bits.
constexpr INT32 Q20(double v) {
  return (INT32)(v * 1048576.0 + (v >= 0 ? 0.5 : -0.5));
}
constexpr int kLowBits = 5;

template <int W, int B>
struct Window {
  INT16 hi[W];
  INT16 lo[W];
};

template <int W, int B>
constexpr Window<W, B> MakeWindow(const double* half) {
  INT32 c[W] = {};
  for (int i = 0; i <= W / 2; i++) c[i] = Q20(half[i]);
  for (int i = 1; i < W / 2; i++) c[W - i] = (i % B == 0) ? -c[i] : c[i];
  Window<W, B> w{};
  for (int i = 0; i < W; i++) {
    w.hi[i] = (INT16)(c[i] >> kLowBits);
    w.lo[i] = (INT16)(c[i] & ((1 << kLowBits) - 1));
  }
  return w;
}

constexpr Window<40, 8> kWin4 = MakeWindow<40, 8>(kProto4Half);
constexpr Window<80, 16> kWin8 = MakeWindow<80, 16>(kProto8Half);

// The cosine modulation S[k] = sum over d of cos((k + 0.5) * d * pi / M) *
// a[d], as a DCT-III split into even and odd inputs (S[M-1-k] shares the
// products of S[k]), with the even half split once more. Constants are
// cos(n * pi / 16) in Q15. The windowed sums come in at 2^11 per sample
// unit (the Q20 window's sums shifted down by nine bits, which keeps them
// within 25 bits and costs nothing against the quantiser's step) and the
// sub-band samples leave at 2^14 times the nominal ones: twelve bits down.
constexpr INT64 kC[9] = {32768, 32138, 30274, 27246, 23170, 18205, 12540, 6393, 0};
constexpr INT64 kC1 = kC[1], kC2 = kC[2], kC3 = kC[3], kC4 = kC[4], kC5 = kC[5], kC6 = kC[6],
                kC7 = kC[7];
constexpr int kReduceBits = 9;
constexpr int kOutBits = 12;

inline INT32 Out(INT64 v) {
  return (INT32)((v + (1LL << (kOutBits - 1))) >> kOutBits);
}

void SBC_FastIDCT8(const INT64* a, INT32* out) {
  const INT64 a0 = a[0] << 15, c4a4 = kC4 * a[4];
  const INT64 p = a0 + c4a4, q = a0 - c4a4;
  const INT64 r = kC2 * a[2] + kC6 * a[6], t = kC6 * a[2] - kC2 * a[6];
  const INT64 e[4] = {p + r, q + t, q - t, p - r};
  const INT64 o[4] = {kC1 * a[1] + kC3 * a[3] + kC5 * a[5] + kC7 * a[7],
                      kC3 * a[1] - kC7 * a[3] - kC1 * a[5] - kC5 * a[7],
                      kC5 * a[1] - kC1 * a[3] + kC7 * a[5] + kC3 * a[7],
                      kC7 * a[1] - kC5 * a[3] + kC3 * a[5] - kC1 * a[7]};
  for (int k = 0; k < 4; k++) {
    out[k] = Out(e[k] + o[k]);
    out[7 - k] = Out(e[k] - o[k]);
  }
}

void SBC_FastIDCT4(const INT64* a, INT32* out) {
  const INT64 a0 = a[0] << 15, c4a2 = kC4 * a[2];
  const INT64 e0 = a0 + c4a2, e1 = a0 - c4a2;
  const INT64 o0 = kC2 * a[1] + kC6 * a[3], o1 = kC6 * a[1] - kC2 * a[3];
  out[0] = Out(e0 + o0);
  out[3] = Out(e0 - o0);
  out[1] = Out(e1 + o1);
  out[2] = Out(e1 - o1);
}

// The windowed sum yh * 2^5 + yl, brought down to the transform's input.
inline INT32 Reduce(INT32 yh, INT32 yl) {
  return (yh >> (kReduceBits - kLowBits)) + (yl >> kReduceBits);
}

// Folds the 2M windowed sums into the transform's M inputs and transforms.
template <int M>
void Modulate(const INT32* y, INT32* out) {
  INT64 a[M];
  a[0] = y[M / 2];
  for (int d = 1; d <= M / 2; d++) a[d] = (INT64)y[M / 2 - d] + y[M / 2 + d];
  for (int d = M / 2 + 1; d < M; d++) a[d] = (INT64)y[M / 2 + d] - y[M / 2 + 2 * M - d];
  if (M == 8)
    SBC_FastIDCT8(a, out);
  else
    SBC_FastIDCT4(a, out);
}

// The history: one region per channel of window + shift limit samples.
constexpr int kHistorySamples = 224;
alignas(16) INT32 s32X[kHistorySamples / 2];
INT16* const s16X = reinterpret_cast<INT16*>(s32X);
int EncMaxShiftCounter;
int ShiftCounter;

// The windowed sums of one block and channel: x holds 5 rows of B history
// samples, newest first.
template <int W, int B>
void WindowSumsScalar(const INT16* x, const Window<W, B>& win, INT32* yh, INT32* yl) {
  for (int i = 0; i < B; i++) yh[i] = yl[i] = 0;
  for (int j = 0; j < 5; j++)
    for (int i = 0; i < B; i++) {
      yh[i] += win.hi[i + B * j] * x[i + B * j];
      yl[i] += win.lo[i + B * j] * x[i + B * j];
    }
}

#if defined(__SSE2__)
// The taps of rows j and j + 1 interleaved, as 16 x 16-bit multiply-adds
// take them: [(pair * B + i) * 2 + t] is row 2 * pair + t, sample i.
template <int W, int B>
struct PairedWindow {
  alignas(16) INT16 hi[3 * B * 2];
  alignas(16) INT16 lo[3 * B * 2];
};

template <int W, int B>
constexpr PairedWindow<W, B> Pair(const Window<W, B>& w) {
  PairedWindow<W, B> p{};
  for (int pair = 0; pair < 3; pair++)
    for (int i = 0; i < B; i++)
      for (int t = 0; t < 2; t++) {
        const int j = 2 * pair + t;
        p.hi[(pair * B + i) * 2 + t] = j < 5 ? w.hi[i + B * j] : 0;
        p.lo[(pair * B + i) * 2 + t] = j < 5 ? w.lo[i + B * j] : 0;
      }
  return p;
}

template <int W, int B>
inline void WindowSumsSse2(const INT16* x, const PairedWindow<W, B>& pw, __m128i* ah, __m128i* al) {
  static_assert(B % 8 == 0, "eight samples a step");
  for (int v = 0; v < B / 4; v++) ah[v] = al[v] = _mm_setzero_si128();
  for (int pair = 0; pair < 3; pair++) {
    const INT16* r0 = x + B * 2 * pair;
    for (int k = 0; k < B / 8; k++) {
      const __m128i xa = _mm_loadu_si128((const __m128i*)(r0 + 8 * k));
      const __m128i xb =
          pair < 2 ? _mm_loadu_si128((const __m128i*)(r0 + B + 8 * k)) : _mm_setzero_si128();
      const __m128i lo = _mm_unpacklo_epi16(xa, xb), hi = _mm_unpackhi_epi16(xa, xb);
      const int c = (pair * B + 8 * k) * 2;
      ah[2 * k] = _mm_add_epi32(ah[2 * k], _mm_madd_epi16(lo, *(const __m128i*)(pw.hi + c)));
      ah[2 * k + 1] =
          _mm_add_epi32(ah[2 * k + 1], _mm_madd_epi16(hi, *(const __m128i*)(pw.hi + c + 8)));
      al[2 * k] = _mm_add_epi32(al[2 * k], _mm_madd_epi16(lo, *(const __m128i*)(pw.lo + c)));
      al[2 * k + 1] =
          _mm_add_epi32(al[2 * k + 1], _mm_madd_epi16(hi, *(const __m128i*)(pw.lo + c + 8)));
    }
  }
}

// cos((2k + 1) * d * pi / 16) in Q15: the transform's coefficient of input
// d in sub-band k.
constexpr INT64 Cos16(int n) {
  n %= 32;
  if (n > 16) n = 32 - n;
  return n <= 8 ? kC[n] : -kC[16 - n];
}

// Inputs 1..7, then input 0 negated (its coefficient 32768 only fits 16 bits
// as -32768), as [pair][half][2 * k + t]: inputs 2 * pair + t + 1 into
// sub-bands 4 * half + k.
struct Modulation8 {
  alignas(16) INT16 c[4][2][8];
};
constexpr Modulation8 MakeModulation8() {
  Modulation8 m{};
  for (int pair = 0; pair < 4; pair++)
    for (int half = 0; half < 2; half++)
      for (int k = 0; k < 4; k++)
        for (int t = 0; t < 2; t++) {
          const int d = 2 * pair + t + 1;
          m.c[pair][half][2 * k + t] =
              (INT16)(d == 8 ? -32768 : Cos16((2 * (4 * half + k) + 1) * d));
        }
  return m;
}
constexpr Modulation8 kMod8 = MakeModulation8();

// The 8-band transform as 16 x 16-bit multiply-adds. The reduced sums are
// folded as Modulate folds them; each input then splits into a high part
// and a 12-bit low part, 16 bits each: the high products give the result
// above the rounding point and the low ones the carry into it, so the
// result is the 64-bit sum's exactly (no partial sum leaves 31 bits).
inline void Modulate8Sse2(const __m128i* yh, const __m128i* yl, INT32* out) {
  __m128i y[4];
  for (int v = 0; v < 4; v++)
    y[v] = _mm_add_epi32(_mm_srai_epi32(yh[v], kReduceBits - kLowBits),
                         _mm_srai_epi32(yl[v], kReduceBits));
  // [y3 + y5, y2 + y6, y1 + y7, y0 + y8] and [y9 - y15, y10 - y14,
  // y11 - y13, -y4].
  const __m128i y5_8 = _mm_or_si128(_mm_srli_si128(y[1], 4), _mm_slli_si128(y[2], 12));
  const __m128i y9_12 = _mm_or_si128(_mm_srli_si128(y[2], 4), _mm_slli_si128(y[3], 12));
  const __m128i f0 = _mm_add_epi32(_mm_shuffle_epi32(y[0], 0x1B), y5_8);
  const __m128i f1 =
      _mm_sub_epi32(_mm_sub_epi32(y9_12, _mm_shuffle_epi32(y[3], 0x1B)), _mm_slli_si128(y[1], 12));
  const __m128i mask = _mm_set1_epi32((1 << kOutBits) - 1);
  const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(f0, kOutBits), _mm_srai_epi32(f1, kOutBits));
  const __m128i lo = _mm_packs_epi32(_mm_and_si128(f0, mask), _mm_and_si128(f1, mask));
  const __m128i bh[4] = {_mm_shuffle_epi32(hi, 0x00), _mm_shuffle_epi32(hi, 0x55),
                         _mm_shuffle_epi32(hi, 0xAA), _mm_shuffle_epi32(hi, 0xFF)};
  const __m128i bl[4] = {_mm_shuffle_epi32(lo, 0x00), _mm_shuffle_epi32(lo, 0x55),
                         _mm_shuffle_epi32(lo, 0xAA), _mm_shuffle_epi32(lo, 0xFF)};
  __m128i sh[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  __m128i sl[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  for (int pair = 0; pair < 4; pair++)
    for (int half = 0; half < 2; half++) {
      const __m128i c = *(const __m128i*)kMod8.c[pair][half];
      sh[half] = _mm_add_epi32(sh[half], _mm_madd_epi16(bh[pair], c));
      sl[half] = _mm_add_epi32(sl[half], _mm_madd_epi16(bl[pair], c));
    }
  const __m128i round = _mm_set1_epi32(1 << (kOutBits - 1));
  for (int half = 0; half < 2; half++)
    _mm_storeu_si128(
        (__m128i*)(out + 4 * half),
        _mm_add_epi32(sh[half], _mm_srai_epi32(_mm_add_epi32(sl[half], round), kOutBits)));
}

constexpr PairedWindow<40, 8> kPaired4 = Pair(kWin4);
constexpr PairedWindow<80, 16> kPaired8 = Pair(kWin8);
template <int W, int B>
const PairedWindow<W, B>& Paired();
template <>
const PairedWindow<40, 8>& Paired<40, 8>() {
  return kPaired4;
}
template <>
const PairedWindow<80, 16>& Paired<80, 16>() {
  return kPaired8;
}

// The next eight samples of a channel into the history, newest first, in
// one store: eight narrow stores would keep the window's wide loads from
// taking them straight from the store buffer.
inline bool StoreNewSamples8(INT16* x, const INT16* pcm, int nch, int ch) {
  if (sbc_enc_scalar_only) return false;
  __m128i v;
  if (nch == 1) {
    v = _mm_loadu_si128((const __m128i*)pcm);
  } else {
    const __m128i a = _mm_loadu_si128((const __m128i*)pcm);
    const __m128i b = _mm_loadu_si128((const __m128i*)(pcm + 8));
    const __m128i la = ch ? _mm_srai_epi32(a, 16) : _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    const __m128i lb = ch ? _mm_srai_epi32(b, 16) : _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    v = _mm_packs_epi32(la, lb);
  }
  v = _mm_shufflelo_epi16(v, 0x1B);
  v = _mm_shufflehi_epi16(v, 0x1B);
  v = _mm_shuffle_epi32(v, 0x4E);
  _mm_storeu_si128((__m128i*)x, v);
  return true;
}
#endif

template <int M, int W>
void Analysis(tSBC_ENC_CB* p, const Window<W, 2 * M>& win) {
  static_assert(W == 10 * M, "window of 10 taps per sub-band");
  constexpr int B = 2 * M;
  const int nch = p->num_channels;
  const int region = W + EncMaxShiftCounter;
  const INT16* pcm = p->p_pcm_next;
  for (int blk = 0; blk < p->num_blocks; blk++) {
    if (ShiftCounter > EncMaxShiftCounter) {
      for (int ch = 0; ch < nch; ch++) {
        INT16* h = s16X + ch * region;
        memmove(h + EncMaxShiftCounter + M, h, (W - M) * sizeof(INT16));
      }
      ShiftCounter = 0;
    }
    const int pos = EncMaxShiftCounter - ShiftCounter;
    for (int ch = 0; ch < nch; ch++) {
      INT16* x = s16X + ch * region + pos;
#if defined(__SSE2__)
      if (M != 8 || !StoreNewSamples8(x, pcm, nch, ch))
#endif
        for (int s = 0; s < M; s++) x[M - 1 - s] = pcm[s * nch + ch];
      INT32* out = p->sb_sample + (blk * nch + ch) * M;
      alignas(16) INT32 yh[B], yl[B];
#if defined(__SSE2__)
      if (!sbc_enc_scalar_only) {
        __m128i vh[B / 4], vl[B / 4];
        WindowSumsSse2(x, Paired<W, B>(), vh, vl);
        if constexpr (M == 8) {
          Modulate8Sse2(vh, vl, out);
          continue;
        }
        for (int v = 0; v < B / 4; v++) {
          _mm_store_si128((__m128i*)(yh + 4 * v), vh[v]);
          _mm_store_si128((__m128i*)(yl + 4 * v), vl[v]);
        }
      } else
#endif
        WindowSumsScalar(x, win, yh, yl);
      INT32 y[B];
      for (int i = 0; i < B; i++) y[i] = Reduce(yh[i], yl[i]);
      Modulate<M>(y, out);
    }
    ShiftCounter += M;
    pcm += M * nch;
  }
}

}  // namespace

BOOLEAN sbc_enc_scalar_only = FALSE;

void SbcAnalysisInit(const tSBC_ENC_CB* p) {
  memset(s32X, 0, sizeof(s32X));
  ShiftCounter = 0;
  if (p->num_subbands == 8)
    EncMaxShiftCounter = p->num_channels == 1 ? 144 : 32;
  else
    EncMaxShiftCounter = p->num_channels == 1 ? 184 : 72;
}

void SbcAnalysisFilter8(tSBC_ENC_CB* p) {
  Analysis<8>(p, kWin8);
}

void SbcAnalysisFilter4(tSBC_ENC_CB* p) {
  Analysis<4>(p, kWin4);
}
