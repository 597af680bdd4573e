// CRC-32 of 64 MiB, in 64 KiB pieces as the engine feeds it: the engine's
// routine against zlib's crc32 and libdeflate's, on random bytes and on the
// system's own libraries. Prints the time ratios at the end.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "eng_crc32.h"
#include "engine_int.h"
#include "real_binaries.h"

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

// Built on the first call and kept for the whole run. The fixed seed gives the same bytes in each
// run, and kSize is a multiple of 8, so the inner loop stays inside the vector. Bytes are taken
// low first by shifting, which makes the data independent of the machine's byte order.
const std::vector<uint8_t>& random_bytes() {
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

const std::vector<uint8_t>& real_data() {
  static std::vector<uint8_t> d = mvbench::real_binaries(kSize);
  return d;
}

// The CRC functions take no arguments, so that one function pointer type fits them all; their
// input comes through this pointer. run and main set it before calling them.
const std::vector<uint8_t>* g_data = &random_bytes();

// Each piece continues from the value the previous one returned, so the result is the CRC of the
// whole buffer. The library data may not be a multiple of kPiece, hence the min for the last
// piece.
uint32_t engine_crc() {
  const auto& d = *g_data;
  uint32_t v = 0;
  for (size_t off = 0; off < d.size(); off += kPiece)
    v = calc_sig(d.data() + off, uint32_t(std::min(kPiece, d.size() - off)), v);
  return v;
}

uint32_t zlib_crc() {
  const auto& d = *g_data;
  uLong v = crc32(0, nullptr, 0);
  for (size_t off = 0; off < d.size(); off += kPiece)
    v = crc32(v, d.data() + off, uInt(std::min(kPiece, d.size() - off)));
  return static_cast<uint32_t>(v);
}

uint32_t libdeflate_crc() {
  const auto& d = *g_data;
  uint32_t v = 0;
  for (size_t off = 0; off < d.size(); off += kPiece)
    v = libdeflate_crc32(v, d.data() + off, std::min(kPiece, d.size() - off));
  return v;
}

void run(benchmark::State& st, uint32_t (*fn)(), const std::vector<uint8_t>* data) {
  g_data = data;
  for (auto _ : st) benchmark::DoNotOptimize(fn());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * data->size()));
}

// The data argument is evaluated before the body of run starts, so building the buffer stays
// outside the timed loop.
BENCHMARK_CAPTURE(run, EngineRandom, engine_crc, &random_bytes())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, ZlibRandom, zlib_crc, &random_bytes())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, LibdeflateRandom, libdeflate_crc, &random_bytes())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, EngineLibraries, engine_crc, &real_data())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, ZlibLibraries, zlib_crc, &real_data())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, LibdeflateLibraries, libdeflate_crc, &real_data())
    ->Unit(benchmark::kMillisecond);

// Takes the fastest of seven runs, since interruptions by the system can only lengthen a run. The
// start value of 1e9 seconds merely has to exceed any real time.
double best_seconds(uint32_t (*fn)()) {
  double best = 1e9;
  for (int i = 0; i < 7; i++) {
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
  std::printf("carry-less multiply: %s\n", crc32_have_clmul() ? "yes" : "no (tables)");
  for (const auto* d : {&random_bytes(), &real_data()}) {
    g_data = d;
    const char* name = d == &random_bytes() ? "random" : "/usr/lib libraries";
    // The three results must agree before any ratio is printed, because a speed comparison means
    // nothing if the routines compute different values.
    if (engine_crc() != zlib_crc() || engine_crc() != libdeflate_crc()) {
      std::fprintf(stderr, "CRC mismatch on %s\n", name);
      return 1;
    }
    double e = best_seconds(engine_crc), z = best_seconds(zlib_crc),
           l = best_seconds(libdeflate_crc);
    double mb = double(d->size()) / 1e6;
    // All three handle the same bytes, so a speed ratio is the inverse ratio of times: zlib at
    // 0.04 s and the engine at 0.02 s print 2.00. MB here is a million bytes, so 64 MiB shows as
    // 67.1.
    std::printf(
        "crc32 %s (%.1f MB): engine %.0f MB/s, zlib %.0f MB/s, libdeflate %.0f MB/s; speed "
        "engine/zlib %.2f, engine/libdeflate %.2f\n",
        name, mb, mb / e, mb / z, mb / l, z / e, l / e);
  }
  benchmark::Shutdown();
  return 0;
}
