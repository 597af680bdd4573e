// Stand-alone driver for the SDP fuzz targets: random and mutated inputs
// (seeded from each target's own sample) for a few seconds.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<uint8_t> fuzz_sample();

int main(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
  }
  std::mt19937 rng(4242);
  const std::vector<uint8_t> sample = fuzz_sample();
  LLVMFuzzerTestOneInput(sample.data(), sample.size());
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long runs = 0;
  std::vector<uint8_t> in;
  while (std::chrono::steady_clock::now() < until) {
    unsigned kind = rng() % 5;
    if (kind == 0) {
      in.resize(rng() % 300);
      for (auto& b : in) b = static_cast<uint8_t>(rng());
    } else if (kind == 1 && !sample.empty()) {
      in.assign(sample.begin(), sample.begin() + (long)(rng() % sample.size()));
    } else {
      in = sample;
      for (unsigned k = 0, n = 1 + rng() % 4; k < n && !in.empty(); k++) {
        size_t at = rng() % in.size();
        // Lengths and counts are the interesting bytes: small values too.
        in[at] = static_cast<uint8_t>(rng() % 2 ? rng() : rng() % 8);
      }
    }
    LLVMFuzzerTestOneInput(in.data(), in.size());
    runs++;
  }
  std::printf("%lu runs\n", runs);
  return 0;
}
