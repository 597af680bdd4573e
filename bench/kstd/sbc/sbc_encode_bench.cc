// SBC encoding of the same PCM (five seconds of 44.1 kHz stereo: a chord
// with noise) by this encoder and by libsbc, the encoder a user would take
// instead, at joint stereo, 8 sub-bands, 16 blocks, loudness, bitpool 35
// and 53. Prints each one's throughput, the ratio, and the SNR of what
// libsbc's decoder makes of each stream against the input.
#include <benchmark/benchmark.h>
#include <sbc/sbc.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "sbc_api.h"
#include "sbc_test_util.h"

namespace {

// These constants fix how much audio each encode covers. kFrames is cut down to a whole number of
// seven-frame calls, so EncodeOurs never reads past the end of the PCM: 220500 samples / 128 gives
// 1722 frames, / 7 gives 246 calls, and 246 * 7 is 1722 again. Changing kFrameSamples also means
// changing the blocks and sub-bands set in InitOurs and InitLib.
constexpr int kRate = 44100;
constexpr int kFrameSamples = 16 * 8;  // per channel
constexpr int kFramesPerCall = 7;      // one media packet at a 672-byte MTU
constexpr int kFrames = kRate * 5 / kFrameSamples / kFramesPerCall * kFramesPerCall;

// Built on the first call and shared from then on, so both encoders and the SNR comparison work
// from identical samples, interleaved left then right.
const std::vector<int16_t>& Pcm() {
  static std::vector<int16_t> pcm = [] {
    std::vector<int16_t> v((size_t)kFrames * kFrameSamples * 2);
    std::vector<int16_t> noise = sbctest::Noise(2, kFrames * kFrameSamples, 1500, 99);
    for (size_t i = 0; i < v.size() / 2; i++) {
      const double t = (double)i / kRate;
      const double chord =
          5000 * std::sin(2 * M_PI * 261.6 * t) + 4000 * std::sin(2 * M_PI * 329.6 * t) +
          3000 * std::sin(2 * M_PI * 392.0 * t) + 1500 * std::sin(2 * M_PI * 3520.0 * t);
      // The four tones add up to at most 13500, which leaves 19267 for the noise before the cast
      // to 16 bits would overflow. The right channel is mostly a scaled copy of the left, the
      // likeness that joint stereo exploits.
      v[2 * i] = (int16_t)std::lround(chord + noise[2 * i]);
      v[2 * i + 1] = (int16_t)std::lround(0.8 * chord - 700 * std::sin(2 * M_PI * 1760.0 * t) +
                                          noise[2 * i + 1]);
    }
    return v;
  }();
  return pcm;
}

tSBC_ENC_CB ours;

// Clearing the whole block drops the state of the previous run, so each encode starts alike.
void InitOurs(int bitpool) {
  memset(&ours, 0, sizeof(ours));
  ours.samp_freq_code = SBC_sf44100;
  ours.ch_mode = SBC_JOINT_STEREO;
  ours.num_subbands = 8;
  ours.num_blocks = 16;
  ours.alloc_method = SBC_LOUDNESS;
  ours.bit_rate = 229;
  SBC_Encoder_Init(&ours);
  // Set after SBC_Encoder_Init so that the requested bitpool stands, whatever the init made of
  // bit_rate.
  ours.bitpool = (INT16)bitpool;
}

std::vector<uint8_t> EncodeOurs(int bitpool) {
  InitOurs(bitpool);
  const std::vector<int16_t>& pcm = Pcm();
  // 200 bytes a frame is ample: at bitpool 53 a frame takes 4 header bytes, 8 of scale factors and
  // 107 of join flags and samples, 119 in all.
  std::vector<uint8_t> out((size_t)kFrames * 200);
  size_t at = 0;
  for (int f = 0; f < kFrames; f += kFramesPerCall) {
    ours.p_pcm = pcm.data() + (size_t)f * kFrameSamples * 2;
    ours.p_out = out.data() + at;
    ours.num_frames = kFramesPerCall;
    SBC_Encoder(&ours);
    at += (size_t)ours.frame_len * kFramesPerCall;
  }
  out.resize(at);
  return out;
}

void InitLib(sbc_t* s, int bitpool) {
  sbc_init(s, 0);
  s->frequency = SBC_FREQ_44100;
  s->mode = SBC_MODE_JOINT_STEREO;
  s->subbands = SBC_SB_8;
  s->blocks = SBC_BLK_16;
  s->allocation = SBC_AM_LOUDNESS;
  s->bitpool = (uint8_t)bitpool;
  s->endian = SBC_LE;
}

std::vector<uint8_t> EncodeLib(sbc_t* s) {
  const std::vector<int16_t>& pcm = Pcm();
  std::vector<uint8_t> out((size_t)kFrames * 200);
  const uint8_t* in = (const uint8_t*)pcm.data();
  size_t left = pcm.size() * 2, at = 0;
  while (left) {
    ssize_t written = 0;
    // One call takes one frame, 512 bytes of PCM here, and reports the bytes it wrote separately.
    // Zero or an error ends the loop with what has been encoded so far.
    const ssize_t used = sbc_encode(s, in, left, out.data() + at, out.size() - at, &written);
    if (used <= 0) break;
    in += used;
    left -= (size_t)used;
    at += (size_t)written;
  }
  out.resize(at);
  return out;
}

// Both streams go through the same libsbc decoder, so a difference in SNR comes from the encoders.
// The offsets in and out count bytes, hence the halving before the resize.
double Snr(const std::vector<uint8_t>& frames) {
  sbc_t s;
  sbc_init(&s, 0);
  std::vector<int16_t> pcm(Pcm().size() + 4096);
  size_t in = 0, out = 0;
  while (in < frames.size()) {
    size_t written = 0;
    const ssize_t used = sbc_decode(&s, frames.data() + in, frames.size() - in,
                                    (uint8_t*)pcm.data() + out, pcm.size() * 2 - out, &written);
    if (used <= 0) break;
    in += (size_t)used;
    out += written;
  }
  sbc_finish(&s);
  pcm.resize(out / 2);
  return sbctest::SnrDb(Pcm(), pcm, 2);
}

void BM_Ours(benchmark::State& state) {
  const int bitpool = (int)state.range(0);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeOurs(bitpool).size());
  state.SetBytesProcessed(state.iterations() * (int64_t)Pcm().size() * 2);
  // Worked out after the timed loop, so decoding does not count towards the encoder's time.
  state.counters["snr_db"] = Snr(EncodeOurs(bitpool));
}

void BM_Libsbc(benchmark::State& state) {
  const int bitpool = (int)state.range(0);
  sbc_t s;
  InitLib(&s, bitpool);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeLib(&s).size());
  state.SetBytesProcessed(state.iterations() * (int64_t)Pcm().size() * 2);
  sbc_finish(&s);
  // The handle carries its filter state through all the timed iterations; a new one makes the
  // measured stream start from silence, as the decoder does.
  InitLib(&s, bitpool);
  state.counters["snr_db"] = Snr(EncodeLib(&s));
  sbc_finish(&s);
}

BENCHMARK(BM_Ours)->Arg(35)->Arg(53)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libsbc)->Arg(35)->Arg(53)->Unit(benchmark::kMillisecond);

// Keeps each repetition's CPU time (what a loaded machine disturbs least)
// and SNR for the side-by-side lines at the end, which give the medians: on
// a shared machine, run it with --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true so the two take turns.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Aggregate rows (mean, median and the like) are left out, or they would be counted as
      // further repetitions.
      if (r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.run_name.str();
      times[name].push_back(r.GetAdjustedCPUTime());
      auto it = r.counters.find("snr_db");
      if (it != r.counters.end()) snr[name] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Sorts a copy and averages the middle two of an even count. The name must have at least one
  // time recorded, which main checks first.
  double Median(const std::string& name) {
    std::vector<double> t = times[name];
    std::sort(t.begin(), t.end());
    return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, double> snr;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collect rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double audio_s = (double)kFrames * kFrameSamples / kRate;
  for (int bp : {35, 53}) {
    const std::string o = "BM_Ours/" + std::to_string(bp), l = "BM_Libsbc/" + std::to_string(bp);
    // A benchmark filter on the command line may have left one of the pair out.
    if (!rep.times.count(o) || !rep.times.count(l)) continue;
    const double to = rep.Median(o), tl = rep.Median(l);
    // The ratio divides libsbc's time by ours, so above 1 means this encoder is faster.
    printf(
        "bitpool %d: ours %.2f ms, libsbc %.2f ms CPU per %.1f s of audio (median of %zu); speed "
        "ratio ours/libsbc %.2f; SNR ours %.2f dB, libsbc %.2f dB\n",
        bp, to, tl, audio_s, rep.times[o].size(), tl / to, rep.snr[o], rep.snr[l]);
  }
  benchmark::Shutdown();
  return 0;
}
