// Analysis filter bank: the prototype window over the channel's history,
// then the cosine modulation, both in fixed point.
#include <string.h>

#include <array>
#include <cmath>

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

constexpr INT32 Q15(double v) {
  return (INT32)(v * 32768.0 + (v >= 0 ? 0.5 : -0.5));
}
// The window in Q20 with 64-bit sums: in Q15 the small outer taps lose
// enough to cost up to half a decibel against the filter bank's own
// reconstruction limit.
constexpr INT32 Q20(double v) {
  return (INT32)(v * 1048576.0 + (v >= 0 ? 0.5 : -0.5));
}

template <int W, int B>
constexpr std::array<INT32, W> MakeWindow(const double* half) {
  std::array<INT32, W> c{};
  for (int i = 0; i <= W / 2; i++) c[i] = Q20(half[i]);
  for (int i = 1; i < W / 2; i++) c[W - i] = (i % B == 0) ? -c[i] : c[i];
  return c;
}

constexpr std::array<INT32, 40> kWin4 = MakeWindow<40, 8>(kProto4Half);
constexpr std::array<INT32, 80> kWin8 = MakeWindow<80, 16>(kProto8Half);

// cos((k + 0.5) * d * pi / M) in Q15, k < M/2 (the other half follows by
// symmetry), d < M.
template <int M>
std::array<INT32, M / 2 * M> MakeCos() {
  std::array<INT32, M / 2 * M> t{};
  for (int k = 0; k < M / 2; k++)
    for (int d = 0; d < M; d++) t[k * M + d] = Q15(std::cos((k + 0.5) * d * M_PI / M));
  return t;
}
const std::array<INT32, 32> kCos8 = MakeCos<8>();
const std::array<INT32, 8> kCos4 = MakeCos<4>();

// The history: one region per channel of window + shift limit samples.
constexpr int kHistorySamples = 224;
alignas(16) INT32 s32X[kHistorySamples / 2];
INT16* const s16X = reinterpret_cast<INT16*>(s32X);
int EncMaxShiftCounter;
int ShiftCounter;

// s32DCTY: the modulation's input for one block and channel, with the
// history samples that share a cosine already combined.
template <int M>
void SBC_FastIDCT(const INT64* s32DCTY, INT32* out, const INT32* cos_tbl) {
  for (int k = 0; k < M / 2; k++) {
    const INT32* c = cos_tbl + k * M;
    INT64 even = 0, odd = 0;
    for (int d = 0; d < M; d += 2) {
      even += (INT64)c[d] * s32DCTY[d];
      odd += (INT64)c[d + 1] * s32DCTY[d + 1];
    }
    // Sub-band samples are 2^14 times the nominal ones: Q20 window, Q15
    // cosine, seven bits down.
    out[k] = (INT32)((even + odd + (1LL << 20)) >> 21);
    out[M - 1 - k] = (INT32)((even - odd + (1LL << 20)) >> 21);
  }
}

template <int M>
void Analysis(tSBC_ENC_CB* p, const INT32* win, const INT32* cos_tbl) {
  constexpr int W = 10 * M;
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
      for (int s = 0; s < M; s++) x[M - 1 - s] = pcm[s * nch + ch];
      INT64 y[B];
      for (int i = 0; i < B; i++) y[i] = 0;
      for (int j = 0; j < 5; j++)
        for (int i = 0; i < B; i++) y[i] += (INT64)win[i + B * j] * x[i + B * j];
      INT64 s32DCTY[M];
      s32DCTY[0] = y[M / 2];
      for (int d = 1; d <= M / 2; d++) s32DCTY[d] = y[M / 2 - d] + y[M / 2 + d];
      for (int d = M / 2 + 1; d < M; d++) s32DCTY[d] = y[M / 2 + d] - y[M / 2 + 2 * M - d];
      SBC_FastIDCT<M>(s32DCTY, p->sb_sample + (blk * nch + ch) * M, cos_tbl);
    }
    ShiftCounter += M;
    pcm += M * nch;
  }
}

}  // namespace

void SbcAnalysisInit(const tSBC_ENC_CB* p) {
  memset(s32X, 0, sizeof(s32X));
  ShiftCounter = 0;
  if (p->num_subbands == 8)
    EncMaxShiftCounter = p->num_channels == 1 ? 144 : 32;
  else
    EncMaxShiftCounter = p->num_channels == 1 ? 184 : 72;
}

void SbcAnalysisFilter8(tSBC_ENC_CB* p) {
  Analysis<8>(p, kWin8.data(), kCos8.data());
}

void SbcAnalysisFilter4(tSBC_ENC_CB* p) {
  Analysis<4>(p, kWin4.data(), kCos4.data());
}
