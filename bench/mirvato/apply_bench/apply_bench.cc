// Apply throughput (MiB of target written per second) of a 64 MiB image with
// scattered changes: the engine's in-place update with backup sectors,
// beside `xdelta3 -d` and `bspatch` applying their own deltas of the same
// pair, and beside a plain copy of 64 MiB. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builder_plan.h"
#include "eng_image_int.h"
#include "mem_port.h"
#include "scattered_pair.h"

using db::bytes;

namespace {

using mvbench::g_dev;

constexpr size_t kSize = 64u << 20;
constexpr uint32_t kSector = 4096;

struct fixture {
  bytes old_img, new_img, delta;
  std::string dir;
  bool have_xdelta = false, have_bsdiff = false;
};

bytes make_old() {
  return mvbench::scattered_old(kSize);
}

// Scattered changes: small edits, insertions and deletions all over.
bytes make_new(const bytes& o) {
  return mvbench::scattered_new(o);
}

bool write_file(const std::string& path, const bytes& b) {
  return db::write_file(path, b);
}

size_t bytes_of(const std::string& path) {
  bytes b;
  return db::read_file(path, &b) ? b.size() : 0;
}

fixture& fx() {
  static fixture f = [] {
    fixture x;
    x.old_img = make_old();
    x.new_img = make_new(x.old_img);
    db::plan_options opt;
    opt.sector_size = kSector;
    opt.num_buffers = 2;
    db::plan_delta d;
    std::string err;
    if (!db::make_plan_delta(x.old_img, x.new_img, opt, &d, &err)) {
      std::fprintf(stderr, "delta: %s\n", err.c_str());
      std::exit(1);
    }
    x.delta = db::raw_image_delta(d, 0, 1);  // sub-streams LZMA-coded
    char tmpl[] = "/tmp/mv_apply_bench_XXXXXX";
    x.dir = mkdtemp(tmpl);
    write_file(x.dir + "/old", x.old_img);
    write_file(x.dir + "/new", x.new_img);
    x.have_xdelta = std::system(("xdelta3 -e -f -s " + x.dir + "/old " + x.dir + "/new " + x.dir +
                                 "/delta.xd >/dev/null 2>&1")
                                    .c_str()) == 0;
    x.have_bsdiff = std::system(("bsdiff " + x.dir + "/old " + x.dir + "/new " + x.dir +
                                 "/delta.bs >/dev/null 2>&1")
                                    .c_str()) == 0;
    std::printf("delta sizes: engine %zu, xdelta3 %ld, bsdiff %ld bytes\n", x.delta.size(),
                x.have_xdelta ? long(bytes_of(x.dir + "/delta.xd")) : -1L,
                x.have_bsdiff ? long(bytes_of(x.dir + "/delta.bs")) : -1L);
    return x;
  }();
  return f;
}

}  // namespace

namespace {

double g_engine_s, g_xdelta_s, g_bspatch_s, g_copy_s;

void set_rate(benchmark::State& st, double* best, double seconds) {
  if (*best == 0 || seconds < *best) *best = seconds;
  st.SetIterationTime(seconds);
}

void BM_EngineInPlace(benchmark::State& st) {
  fixture& f = fx();
  std::vector<uint8_t> ram(32u << 20);
  uint32_t backup[2] = {0, kSector};
  g_dev.delta = &f.delta;
  g_dev.sector = kSector;
  g_dev.backup.assign(2 * kSector, 0xFF);
  for (auto _ : st) {
    g_dev.image = f.old_img;
    auto t0 = std::chrono::steady_clock::now();
    uint32_t zeros[3] = {0, 0, 0};
    uint32_t r = image_update_main(nullptr, 0, kSize, ram.data(), uint32_t(ram.size()), nullptr, 0,
                                   backup, 2, 0, 12, zeros);
    auto t1 = std::chrono::steady_clock::now();
    if (r != 0 || g_dev.image != f.new_img) {
      st.SkipWithError("engine apply failed");
      return;
    }
    set_rate(st, &g_engine_s, std::chrono::duration<double>(t1 - t0).count());
  }
  st.SetBytesProcessed(int64_t(st.iterations() * kSize));
}
BENCHMARK(BM_EngineInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void run_tool(benchmark::State& st, bool have, const std::string& cmd, double* best) {
  fixture& f = fx();
  if (!have) {
    st.SkipWithError("tool not installed");
    return;
  }
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    int r = std::system(cmd.c_str());
    auto t1 = std::chrono::steady_clock::now();
    bytes out;
    if (r != 0 || !db::read_file(f.dir + "/out", &out) || out != f.new_img) {
      st.SkipWithError("tool failed");
      return;
    }
    set_rate(st, best, std::chrono::duration<double>(t1 - t0).count());
  }
  st.SetBytesProcessed(int64_t(st.iterations() * kSize));
}

void BM_Xdelta3Decode(benchmark::State& st) {
  fixture& f = fx();
  run_tool(
      st, f.have_xdelta,
      "xdelta3 -d -f -s " + f.dir + "/old " + f.dir + "/delta.xd " + f.dir + "/out >/dev/null 2>&1",
      &g_xdelta_s);
}
BENCHMARK(BM_Xdelta3Decode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Bspatch(benchmark::State& st) {
  fixture& f = fx();
  run_tool(st, f.have_bsdiff,
           "bspatch " + f.dir + "/old " + f.dir + "/out " + f.dir + "/delta.bs >/dev/null 2>&1",
           &g_bspatch_s);
}
BENCHMARK(BM_Bspatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainCopy(benchmark::State& st) {
  fixture& f = fx();
  bytes dst(kSize);
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(dst.data(), f.new_img.data(), kSize);
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    set_rate(st, &g_copy_s, std::chrono::duration<double>(t1 - t0).count());
  }
  st.SetBytesProcessed(int64_t(st.iterations() * kSize));
}
BENCHMARK(BM_PlainCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

double mib_s(double s) {
  return s > 0 ? 64.0 / s : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf(
      "\nMiB of target per second (best run): engine in place %.1f, xdelta3 -d %.1f, bspatch %.1f, "
      "copy %.1f\n",
      mib_s(g_engine_s), mib_s(g_xdelta_s), mib_s(g_bspatch_s), mib_s(g_copy_s));
  if (g_engine_s > 0) {
    if (g_xdelta_s > 0) std::printf("engine / xdelta3: %.2f\n", g_xdelta_s / g_engine_s);
    if (g_bspatch_s > 0) std::printf("engine / bspatch: %.2f\n", g_bspatch_s / g_engine_s);
    if (g_copy_s > 0) std::printf("engine / copy: %.2f\n", g_copy_s / g_engine_s);
  }
  std::system(("rm -rf " + fx().dir).c_str());
  return 0;
}
