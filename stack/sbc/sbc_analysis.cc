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
// cos(n * pi / 16) in Q15; sub-band samples are 2^14 times the nominal
// ones: Q20 window, Q15 cosine, seven bits down.
constexpr INT64 kC1 = 32138, kC2 = 30274, kC3 = 27246, kC4 = 23170, kC5 = 18205, kC6 = 12540,
                kC7 = 6393;

inline INT32 Out(INT64 v) {
  return (INT32)((v + (1LL << 20)) >> 21);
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
void WindowSumsSse2(const INT16* x, const PairedWindow<W, B>& pw, INT32* yh, INT32* yl) {
  static_assert(B % 8 == 0, "eight samples a step");
  __m128i ah[B / 4], al[B / 4];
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
  for (int v = 0; v < B / 4; v++) {
    _mm_storeu_si128((__m128i*)(yh + 4 * v), ah[v]);
    _mm_storeu_si128((__m128i*)(yl + 4 * v), al[v]);
  }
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

template <int W, int B>
void WindowSums(const INT16* x, const Window<W, B>& win, INT32* yh, INT32* yl) {
#if defined(__SSE2__)
  if (!sbc_enc_scalar_only) {
    WindowSumsSse2(x, Paired<W, B>(), yh, yl);
    return;
  }
#endif
  WindowSumsScalar(x, win, yh, yl);
}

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
      INT32 yh[B], yl[B];
      WindowSums(x, win, yh, yl);
      INT64 y[B];
      for (int i = 0; i < B; i++) y[i] = ((INT64)yh[i] << kLowBits) + yl[i];
      INT64 s32DCTY[M];
      s32DCTY[0] = y[M / 2];
      for (int d = 1; d <= M / 2; d++) s32DCTY[d] = y[M / 2 - d] + y[M / 2 + d];
      for (int d = M / 2 + 1; d < M; d++) s32DCTY[d] = y[M / 2 + d] - y[M / 2 + 2 * M - d];
      INT32* out = p->sb_sample + (blk * nch + ch) * M;
      if (M == 8)
        SBC_FastIDCT8(s32DCTY, out);
      else
        SBC_FastIDCT4(s32DCTY, out);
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
