// Stand-alone driver for the fuzz targets: feeds random and mutated inputs
// (seeded from each target's own sample) for a few seconds, so that ctest
// exercises the targets without libFuzzer.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// A valid input of the target, the start of the mutations.
std::vector<uint8_t> fuzz_sample();

int main(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
  }
  std::mt19937 rng(12345);
  std::vector<uint8_t> sample = fuzz_sample();
  LLVMFuzzerTestOneInput(sample.data(), sample.size());
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<uint8_t> in;
    switch (rng() % 4) {
      case 0:  // random bytes
        in.resize(rng() % 600);
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        break;
      case 1:  // truncated sample
        in.assign(sample.begin(), sample.begin() + (sample.empty() ? 0 : rng() % sample.size()));
        break;
      default:  // sample with a few bytes changed
        in = sample;
        for (int k = 0, n = 1 + rng() % 6; k < n && !in.empty(); k++) {
          in[rng() % in.size()] = static_cast<uint8_t>(rng());
        }
    }
    LLVMFuzzerTestOneInput(in.data(), in.size());
    runs++;
  }
  std::printf("%lu runs\n", runs);
  return 0;
}
