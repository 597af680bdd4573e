// PCM signals, .au files and the peers' command lines shared by the SBC
// tests and the benchmark.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace sbctest {

// Interleaved 16-bit PCM: a sine per channel (different frequencies so the
// channels differ) or white noise.
std::vector<int16_t> Sine(int rate, int channels, int samples_per_channel, double amplitude);
std::vector<int16_t> Noise(int channels, int samples_per_channel, double amplitude, uint32_t seed);

bool WriteAu(const std::string& path, const std::vector<int16_t>& pcm, int rate, int channels);
bool ReadAu(const std::string& path, std::vector<int16_t>* pcm, int* rate, int* channels);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);

// Runs a shell command; its output goes to `out` when given. Returns the
// exit status (-1 when it could not run).
int Shell(const std::string& cmd, std::string* out = nullptr);

// SNR in dB of `decoded` against `ref` (interleaved, same channel count),
// after the codec delay that fits best; the edges are left out.
double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& decoded, int channels);

}  // namespace sbctest
