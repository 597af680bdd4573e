/*
 * Makes test signals, carries PCM through .au files to and from the command-line codecs, and
 * scores a decoded signal against its source. Sine or Noise gives interleaved samples, WriteAu
 * wraps them for the encoder tool, Shell runs the tools, and ReadAu fetches what the decoder wrote
 * for SnrDb to compare. No state is kept between calls, and the signals depend on their arguments
 * alone, so runs can be compared byte by byte.
 */
#include "sbc_test_util.h"

#include <stdio.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>

namespace sbctest {

std::vector<int16_t> Sine(int rate, int channels, int n, double amplitude) {
  std::vector<int16_t> pcm((size_t)n * channels);
  for (int i = 0; i < n; i++)
    for (int c = 0; c < channels; c++) {
      // The frequency is a fixed share of the rate, so the number of samples per period is the
      // same at each rate.
      const double f = c == 0 ? rate * 0.0227 : rate * 0.0511;  // ~1 kHz and ~2.3 kHz at 44.1
      pcm[(size_t)i * channels + c] =
          (int16_t)std::lround(amplitude * std::sin(2 * M_PI * f * i / rate));
    }
  return pcm;
}

std::vector<int16_t> Noise(int channels, int n, double amplitude, uint32_t seed) {
  std::vector<int16_t> pcm((size_t)n * channels);
  uint32_t s = seed;
  for (auto& v : pcm) {
    // Wraps modulo 2^32. The next step uses the upper 24 bits, as the low bits of such a generator
    // repeat quickly, and maps them to -1 up to just below 1.
    s = s * 1664525u + 1013904223u;
    v = (int16_t)std::lround(amplitude * (((double)(s >> 8) / (1 << 24)) * 2 - 1));
  }
  return pcm;
}

static void Be32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
}

bool WriteAu(const std::string& path, const std::vector<int16_t>& pcm, int rate, int channels) {
  std::vector<uint8_t> b;
  Be32(b, 0x2e736e64);  // ".snd"
  Be32(b, 24);
  // The size field counts bytes, two per sample, over both channels.
  Be32(b, (uint32_t)(pcm.size() * 2));
  Be32(b, 3);  // 16-bit linear
  Be32(b, (uint32_t)rate);
  Be32(b, (uint32_t)channels);
  for (int16_t v : pcm) {
    b.push_back((uint8_t)((uint16_t)v >> 8));
    b.push_back((uint8_t)v);
  }
  return WriteFile(path, b);
}

// Returns false for a short file, a wrong magic or an encoding other than 3, leaving the outputs
// untouched. Samples are read from the header's offset to the end of the file; the size field is
// not consulted.
bool ReadAu(const std::string& path, std::vector<int16_t>* pcm, int* rate, int* channels) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 24) return false;
  auto be32 = [&](size_t o) {
    return (uint32_t)b[o] << 24 | (uint32_t)b[o + 1] << 16 | (uint32_t)b[o + 2] << 8 | b[o + 3];
  };
  if (be32(0) != 0x2e736e64 || be32(12) != 3) return false;
  const uint32_t off = be32(4);
  if (off > b.size()) return false;
  *rate = (int)be32(16);
  *channels = (int)be32(20);
  pcm->clear();
  for (size_t i = off; i + 1 < b.size(); i += 2) pcm->push_back((int16_t)(b[i] << 8 | b[i + 1]));
  return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the expression so that the file is closed after a short write too; its
  // result also covers data flushed only now.
  return fclose(f) == 0 && ok;
}

int Shell(const std::string& cmd, std::string* out) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // Drains the pipe even when the caller wants no output, or a talkative command could block on a
  // full pipe.
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    if (out) out->append(buf, n);
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int ch) {
  const long n_ref = (long)ref.size() / ch, n_dec = (long)dec.size() / ch;
  // Skips 1024 samples per channel at both ends, where the filters are still filling or running
  // out.
  const long edge = 1024;
  auto snr_at = [&](long lag, long end) {
    double sig = 0, err = 0;
    for (long i = edge; i < end; i++)
      for (int c = 0; c < ch; c++) {
        const double r = ref[(size_t)(i * ch + c)], d = dec[(size_t)((i + lag) * ch + c)];
        sig += r * r;
        err += (r - d) * (r - d);
      }
    // An exact match has no error to divide by and counts as 200 dB.
    return err > 0 ? 10 * std::log10(sig / err) : 200;
  };
  // The codec delay: the lag that fits a short stretch best.
  long best_lag = 0;
  double best = -1e9;
  // Tries delays of 0 to 399 samples on the stretch from 1024 to 2048. The bounds keep the shifted
  // index inside the decoded data, and a tie keeps the smaller delay.
  for (long lag = 0; lag < 400 && edge + 1024 + lag < n_dec && edge + 1024 < n_ref; lag++) {
    const double s = snr_at(lag, edge + 1024);
    if (s > best) best = s, best_lag = lag;
  }
  const long end = std::min(n_ref, n_dec - best_lag) - edge;
  // Signals too short for both edges score -1e9, which fails a comparison instead of passing
  // unnoticed.
  return end > edge ? snr_at(best_lag, end) : -1e9;
}

}  // namespace sbctest
