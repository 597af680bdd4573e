// Inflate of a 64 MiB zlib stream (written by zlib at level 6): the engine's
// decompressor against zlib's, in 64 KiB input pieces into a whole output.
// Prints the throughput ratio (of decompressed bytes) and checks the output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "zbench_input.h"

namespace {

constexpr size_t kPiece = 64u << 10;

const std::vector<uint8_t>& compressed() {
  static std::vector<uint8_t> c = [] {
    const auto& in = zbench::input();
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> v(n);
    compress2(v.data(), &n, in.data(), static_cast<uLong>(in.size()), 6);
    v.resize(n);
    return v;
  }();
  return c;
}

std::vector<uint8_t> out_buf(zbench::kSize);

size_t engine_inflate() {
  const auto& c = compressed();
  ez::stream s = zbench::engine_stream();
  static ez::inflate_state st;
  s.state = &st;
  ez::inflateInit_(&s, ez::EZ_VERSION, sizeof(s));
  s.next_out = out_buf.data();
  s.avail_out = static_cast<uint32_t>(out_buf.size());
  for (size_t off = 0; off < c.size(); off += kPiece) {
    s.next_in = c.data() + off;
    s.avail_in = static_cast<uint32_t>(std::min(kPiece, c.size() - off));
    if (ez::inflate(&s, ez::EZ_NO_FLUSH) != ez::EZ_OK) break;
  }
  size_t n = s.total_out;
  ez::inflateEnd(&s);
  return n;
}

size_t zlib_inflate() {
  const auto& c = compressed();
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

void BM_EngineInflate(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(engine_inflate());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * zbench::kSize));
}
BENCHMARK(BM_EngineInflate)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(zlib_inflate());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * zbench::kSize));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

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
  compressed();  // made before any timing
  benchmark::RunSpecifiedBenchmarks();
  if (engine_inflate() != zbench::kSize || out_buf != zbench::input()) {
    std::fprintf(stderr, "engine inflate output differs\n");
    return 1;
  }
  double te = best_seconds(engine_inflate);
  double tz = best_seconds(zlib_inflate);
  std::printf("compressed stream: %zu bytes\n", compressed().size());
  zbench::print_ratio("inflate 64 MiB", te, tz, zbench::kSize);
  benchmark::Shutdown();
  return 0;
}
