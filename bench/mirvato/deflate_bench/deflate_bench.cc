// Deflate of 64 MiB at levels 1, 6 and 9: the engine's compressor against
// zlib's, in 64 KiB input pieces. Prints the throughput ratio per level and
// whether both produced the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "zbench_input.h"

namespace {

// Must divide zbench::kSize evenly, because both loops below pass a full kPiece each time without
// clipping the last one. 64 MiB makes exactly 1024 pieces.
constexpr size_t kPiece = 64u << 10;

std::vector<uint8_t> engine_deflate(int level) {
  const auto& in = zbench::input();
  // An eighth more than the input, plus 4096 bytes, leaves room for data that does not shrink, so
  // the output can be set once before the loop.
  std::vector<uint8_t> out(in.size() + in.size() / 8 + 4096);
  ez::stream s = zbench::engine_stream();
  ez::deflateInit2_(&s, level, ez::EZ_DEFLATED, 15, 8, 0, ez::EZ_VERSION, sizeof(s));
  s.next_out = out.data();
  s.avail_out = static_cast<uint32_t>(out.size());
  for (size_t off = 0; off < in.size(); off += kPiece) {
    s.next_in = in.data() + off;
    s.avail_in = static_cast<uint32_t>(kPiece);
    // Only the last piece asks for the end of the stream: at offset 67043328, adding 65536 reaches
    // the input size of 67108864. Earlier pieces let the compressor hold data back to find better
    // matches.
    ez::deflate(&s, off + kPiece >= in.size() ? ez::EZ_FINISH : ez::EZ_NO_FLUSH);
  }
  out.resize(s.total_out);
  ez::deflateEnd(&s);
  return out;
}

// Uses the same window bits, memory level, strategy and piece size as engine_deflate. They all
// influence the compressed bytes, so a change on one side alone would break the comparison in
// main.
std::vector<uint8_t> zlib_deflate(int level) {
  const auto& in = zbench::input();
  std::vector<uint8_t> out(in.size() + in.size() / 8 + 4096);
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (size_t off = 0; off < in.size(); off += kPiece) {
    z.next_in = const_cast<uint8_t*>(in.data() + off);
    z.avail_in = static_cast<uInt>(kPiece);
    deflate(&z, off + kPiece >= in.size() ? Z_FINISH : Z_NO_FLUSH);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void BM_EngineDeflate(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(engine_deflate(static_cast<int>(st.range(0))));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * zbench::kSize));
}
BENCHMARK(BM_EngineDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ZlibDeflate(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(zlib_deflate(static_cast<int>(st.range(0))));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * zbench::kSize));
}
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps the fastest of three runs and leaves the last run's output in *out. The time includes
// allocating and zeroing the output vector, a cost that both compressors bear alike.
template <typename F>
double best_seconds(F fn, std::vector<uint8_t>* out) {
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    auto t0 = std::chrono::steady_clock::now();
    *out = fn();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zbench::input();  // made before any timing
  benchmark::RunSpecifiedBenchmarks();
  int status = 0;
  for (int level : {1, 6, 9}) {
    std::vector<uint8_t> e, z;
    double te = best_seconds([&] { return engine_deflate(level); }, &e);
    double tz = best_seconds([&] { return zlib_deflate(level); }, &z);
    char name[64];
    std::snprintf(name, sizeof(name), "deflate level %d, 64 MiB", level);
    // print_ratio divides engine time by zlib time, so a value below 1 means the engine is faster.
    zbench::print_ratio(name, te, tz, zbench::kSize);
    std::printf("  output %zu bytes, %s zlib's (%zu bytes)\n", e.size(),
                e == z ? "identical to" : "DIFFERENT from", z.size());
    // A difference at one level makes the exit status 1, but the remaining levels are still
    // measured and printed.
    if (e != z) status = 1;
  }
  benchmark::Shutdown();
  return status;
}
