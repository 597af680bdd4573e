// Inflate of a 64 MiB zlib stream (written by zlib at level 6), in memory:
// the engine's decompressor against zlib's, both in 64 KiB input pieces into
// a whole output, and libdeflate's whole-buffer decompressor; on the
// synthetic image-like input and on the system's own libraries from
// /usr/lib. Checks the output and prints the speed ratios.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "real_binaries.h"
#include "zbench_input.h"

namespace {

constexpr size_t kPiece = 64u << 10;

// Pairs the expected plain bytes with their compressed form. plain is not owned and must outlive
// the set, which holds because it points at function-local statics; z is owned.
struct data_set {
  const char* name;
  const std::vector<uint8_t>* plain;
  std::vector<uint8_t> z;
};

std::vector<uint8_t> compress6(const std::vector<uint8_t>& in) {
  // n goes in as the capacity, the worst case for this input size, and comes back as the length
  // actually written, to which the vector is then cut.
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> v(n);
  compress2(v.data(), &n, in.data(), static_cast<uLong>(in.size()), 6);
  v.resize(n);
  return v;
}

data_set& synthetic() {
  static data_set d{"synthetic", &zbench::input(), compress6(zbench::input())};
  return d;
}

data_set& libraries() {
  // plain is a static of its own, declared before d, because d keeps a pointer to it and
  // compresses it while being constructed.
  static std::vector<uint8_t> plain = mvbench::real_binaries(zbench::kSize);
  static data_set d{"/usr/lib libraries", &plain, compress6(plain)};
  return d;
}

// Shared by the three decompressors, so each run overwrites the previous output. Both data sets
// hold at most kSize plain bytes, so either fits whole.
std::vector<uint8_t> out_buf(zbench::kSize);
// The set that the inflate functions read. It is null until run or main assigns it, which has to
// happen before any of them is called.
data_set* g_set = nullptr;

size_t engine_inflate() {
  const auto& c = g_set->z;
  ez::stream s = zbench::engine_stream();
  // The decompressor state is static and attached to the stream before inflateInit_. Successive
  // calls reuse it, so two engine streams from this function cannot be active at once.
  static ez::inflate_state st;
  s.state = &st;
  ez::inflateInit_(&s, ez::EZ_VERSION, sizeof(s));
  s.next_out = out_buf.data();
  s.avail_out = static_cast<uint32_t>(out_buf.size());
  for (size_t off = 0; off < c.size(); off += kPiece) {
    s.next_in = c.data() + off;
    s.avail_in = static_cast<uint32_t>(std::min(kPiece, c.size() - off));
    // Leaves the loop at the end of the stream as well as on an error. The caller tells them apart
    // by the returned byte count and the contents of out_buf.
    if (ez::inflate(&s, ez::EZ_NO_FLUSH) != ez::EZ_OK) break;
  }
  size_t n = s.total_out;
  ez::inflateEnd(&s);
  return n;
}

size_t zlib_inflate() {
  const auto& c = g_set->z;
  z_stream z{};
  inflateInit(&z);
  z.next_out = out_buf.data();
  z.avail_out = static_cast<uInt>(out_buf.size());
  for (size_t off = 0; off < c.size(); off += kPiece) {
    z.next_in = const_cast<uint8_t*>(c.data() + off);
    z.avail_in = static_cast<uInt>(std::min(kPiece, c.size() - off));
    if (inflate(&z, Z_NO_FLUSH) != Z_OK) break;
  }
  size_t n = z.total_out;
  inflateEnd(&z);
  return n;
}

size_t libdeflate_inflate() {
  // Allocated once and reused, so that after the first call the timings hold decompression alone.
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t n = 0;
  if (libdeflate_zlib_decompress(d, g_set->z.data(), g_set->z.size(), out_buf.data(),
                                 out_buf.size(), &n) != LIBDEFLATE_SUCCESS) {
    return 0;
  }
  return n;
}

// The set arrives as a function and is fetched before the timed loop, so compressing its data on
// first use is not measured. Throughput counts plain bytes produced, not compressed bytes read.
void run(benchmark::State& st, size_t (*fn)(), data_set& (*set)()) {
  g_set = &set();
  for (auto _ : st) benchmark::DoNotOptimize(fn());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * g_set->plain->size()));
}

BENCHMARK_CAPTURE(run, EngineSynthetic, engine_inflate, synthetic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, ZlibSynthetic, zlib_inflate, synthetic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, LibdeflateSynthetic, libdeflate_inflate, synthetic)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, EngineLibraries, engine_inflate, libraries)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, ZlibLibraries, zlib_inflate, libraries)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, LibdeflateLibraries, libdeflate_inflate, libraries)
    ->Unit(benchmark::kMillisecond);

double best_seconds(size_t (*fn)()) {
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
  synthetic();  // made before any timing
  libraries();
  benchmark::RunSpecifiedBenchmarks();
  for (data_set* d : {&synthetic(), &libraries()}) {
    g_set = d;
    const auto& plain = *d->plain;
    // This check has to come before the timings, since zlib and libdeflate write into the same
    // out_buf. The size is compared first, so a short result fails even if stale bytes from an
    // earlier run would match.
    if (engine_inflate() != plain.size() ||
        std::memcmp(out_buf.data(), plain.data(), plain.size()) != 0) {
      std::fprintf(stderr, "engine inflate output differs on %s\n", d->name);
      return 1;
    }
    double te = best_seconds(engine_inflate), tz = best_seconds(zlib_inflate),
           tl = best_seconds(libdeflate_inflate);
    double mb = double(plain.size()) / 1e6;
    // The ratios divide the other library's time by the engine's, so higher is better for the
    // engine: 0.3 s for zlib against 0.1 s gives 3.00.
    std::printf(
        "inflate %s (%.1f MB from %zu bytes): engine %.0f MB/s, zlib %.0f MB/s, libdeflate %.0f "
        "MB/s; speed engine/zlib %.2f, engine/libdeflate %.2f\n",
        d->name, mb, d->z.size(), mb / te, mb / tz, mb / tl, tz / te, tl / te);
  }
  benchmark::Shutdown();
  return 0;
}
