// CRC-32 of 64 MiB: the engine's routine against zlib's crc32, in 64 KiB
// pieces as the engine feeds it. Prints the throughput ratio at the end.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "engine_int.h"

// The engine calls these back; the benchmark has no device.
uint32_t MV_KickWatchdog() {
  return 0;
}
uint32_t MV_PrintLog(ua_device_ops*, const char*, ...) {
  return 0;
}

namespace {

constexpr size_t kSize = 64u << 20;
constexpr size_t kPiece = 64u << 10;

const std::vector<uint8_t>& data() {
  static std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(kSize);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < v.size(); i += 8) {
      uint64_t x = rng();
      for (int k = 0; k < 8; k++) v[i + k] = static_cast<uint8_t>(x >> (8 * k));
    }
    return v;
  }();
  return d;
}

uint32_t engine_crc() {
  const auto& d = data();
  uint32_t v = 0;
  for (size_t off = 0; off < d.size(); off += kPiece) v = calc_sig(d.data() + off, kPiece, v);
  return v;
}

uint32_t zlib_crc() {
  const auto& d = data();
  uLong v = crc32(0, nullptr, 0);
  for (size_t off = 0; off < d.size(); off += kPiece) v = crc32(v, d.data() + off, kPiece);
  return static_cast<uint32_t>(v);
}

void BM_EngineCrc32(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(engine_crc());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kSize));
}
BENCHMARK(BM_EngineCrc32)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(zlib_crc());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kSize));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

double best_seconds(uint32_t (*fn)()) {
  double best = 1e9;
  for (int i = 0; i < 5; i++) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(fn());
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (engine_crc() != zlib_crc()) {
    fprintf(stderr, "CRC mismatch\n");
    return 1;
  }
  double e = best_seconds(engine_crc), z = best_seconds(zlib_crc);
  printf("crc32 64 MiB: engine %.1f MB/s, zlib %.1f MB/s, engine/zlib time ratio %.2f\n",
         kSize / e / 1e6, kSize / z / 1e6, e / z);
  benchmark::Shutdown();
  return 0;
}
