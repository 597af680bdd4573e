// Stand-alone driver: random and mutated inputs for a few seconds, so that ctest
// runs the target without libFuzzer.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i < argc; i++)
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
  const std::string samples[] = {"x:12,y:-3,z:40\n", "x:0000,y:0000,z:0000\n",
                                 "x:+7,y: 8,z:-2147483648\n"};
  std::mt19937 rng(4242);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    const std::string& base = samples[rng() % 3];
    std::string in;
    switch (rng() % 4) {
      case 0:  // random bytes, sometimes longer than the 256-byte window
        in.resize(rng() % 400);
        for (auto& c : in) c = static_cast<char>(rng());
        break;
      case 1:  // cut short
        in = base.substr(0, rng() % base.size());
        break;
      default:  // a few characters changed or digits appended
        in = base;
        for (int k = 0, n = 1 + rng() % 4; k < n; k++)
          in[rng() % in.size()] = "0123456789-+:,xyz \n"[rng() % 19];
        if (rng() % 4 == 0) in.insert(rng() % in.size(), std::string(rng() % 300, '9'));
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    runs++;
  }
  std::printf("%lu runs\n", runs);
  return 0;
}
