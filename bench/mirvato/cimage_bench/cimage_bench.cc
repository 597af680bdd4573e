// Compressed-kernel update: one deflate stream of 4, 16 and 64 MiB
// uncompressed with scattered edits. For each size it measures the
// engine's in-place apply (time, and the most of its 32 MiB RAM window it
// ever used) and the delta builder's time, beside what one would do
// without the engine: decompress both images, `xdelta3 -e` and compress the
// new one again to check that it comes back (build), or decompress the old
// image, `xdelta3 -d` and compress the new one again (apply), with that
// pipeline's peak memory. Prints the ratios.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builder_csection.h"
#include "eng_image_int.h"
#include "mem_port.h"

using db::bytes;

namespace {

using mvbench::g_dev;

constexpr uint32_t kSector = 0x40000;
constexpr uint32_t kWindow = 32u << 20;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Kernel-like: words and code-like noise, about three to one.
bytes kernel_like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"mov r0, r1\n",   "ldr r2, [r3]\n", "bl printk\n",
                                "str r4, [sp]\n", "static int ",    "return 0;\n"};
  bytes b;
  b.reserve(n + 65536);
  while (b.size() < n) {
    for (int i = 0, k = 2000 + int(rng() % 4000); i < k; i++) {
      const char* w = words[rng() % 6];
      b.insert(b.end(), w, w + std::strlen(w));
      if (rng() % 4 == 0) b.push_back(uint8_t(rng()));
    }
    for (int i = 0, k = 4096 + int(rng() % 8192); i < k; i++) b.push_back(uint8_t(rng()));
  }
  b.resize(n);
  return b;
}

bytes kernel_update(bytes k) {
  std::mt19937 rng(99);
  for (int i = 0; i < 64; i++) std::memcpy(&k[rng() % (k.size() - 16)], "PATCHED-VERSION!", 16);
  bytes ins(777, 'I');
  k.insert(k.begin() + 12345, ins.begin(), ins.end());
  return k;
}

bytes zlib_of(const bytes& p) {
  uLongf n = compressBound(uLong(p.size()));
  bytes out(n);
  compress2(out.data(), &n, p.data(), uLong(p.size()), 6);
  out.resize(n);
  return out;
}

bytes unzlib(const bytes& z, size_t hint) {
  bytes out(hint);
  uLongf n = uLongf(out.size());
  uncompress(out.data(), &n, z.data(), uLong(z.size()));
  out.resize(n);
  return out;
}

// Runs a command; its peak resident memory (KiB) goes to *kib.
bool run(const std::string& cmd, long* kib) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  if (wait4(pid, &st, 0, &ru) != pid) return false;
  *kib = ru.ru_maxrss;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

long self_peak_kib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main() {
  bool have_xdelta = std::system("xdelta3 -V >/dev/null 2>&1") == 0;
  char tmpl[] = "/tmp/mv_cimage_bench_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::printf("%-6s %10s %10s %10s %10s %12s %12s %8s %8s\n", "MiB", "build s", "pipe-e s",
              "apply s", "pipe-d s", "window KiB", "pipe KiB", "apply x", "build x");
  for (size_t mib : {4, 16, 64}) {
    bytes a = kernel_like(mib << 20, uint32_t(mib)), b = kernel_update(a);
    db::cimg_side o, n;
    o.image = zlib_of(a);
    o.streams.push_back({0, a, o.image});
    n.image = zlib_of(b);
    n.streams.push_back({0, b, n.image});
    db::write_file(dir + "/old.z", o.image);
    db::write_file(dir + "/new.z", n.image);

    db::csection_options opt;
    opt.sector_size = kSector;
    opt.kind = uint16_t(6 | 0x600 | 0x1000);
    bytes delta;
    db::csection_info info;
    std::string err;
    double t0 = now();
    if (!db::csection_delta(o, n, opt, &delta, &info, &err)) {
      std::fprintf(stderr, "%zu MiB: %s\n", mib, err.c_str());
      return 1;
    }
    double build_s = now() - t0;

    // The engine, in place, in its 32 MiB window; the bytes of the window
    // it never touched still hold the fill pattern.
    std::vector<uint8_t> ram(kWindow, 0xA5);
    std::vector<uint32_t> backup;
    for (uint32_t k = 0; k < info.buffers; k++) backup.push_back(k * kSector);
    size_t room = (std::max(o.image.size(), n.image.size()) + kSector - 1) / kSector * kSector;
    g_dev.image = o.image;
    g_dev.image.resize(room, 0xFF);
    g_dev.backup.assign(size_t(std::max(info.buffers, 1u)) * kSector, 0xFF);
    g_dev.delta = &delta;
    g_dev.sector = kSector;
    uint32_t zeros[3] = {0, 0, 0};
    t0 = now();
    uint32_t r = image_update_main(nullptr, 0, uint32_t(room), ram.data(), kWindow, nullptr, 0,
                                   backup.data(), uint32_t(backup.size()), 0, 12, zeros);
    double apply_s = now() - t0;
    if (r != 0 || !std::equal(n.image.begin(), n.image.end(), g_dev.image.begin())) {
      std::fprintf(stderr, "%zu MiB: engine apply failed 0x%08x\n", mib, r);
      return 1;
    }
    // Pages of the window the engine wrote to.
    size_t touched = 0;
    for (size_t i = 0; i < ram.size(); i += 4096) {
      bool used = false;
      for (size_t k = i; k < i + 4096 && !used; k++) used = ram[k] != 0xA5;
      touched += used ? 4096 : 0;
    }

    // Without the engine: the pipeline of decompress, xdelta3, recompress.
    double pipe_e = -1, pipe_d = -1;
    long pipe_kib = -1;
    if (have_xdelta) {
      long k1 = 0, k2 = 0;
      t0 = now();
      bytes pa = unzlib(o.image, a.size()), pb = unzlib(n.image, b.size());
      db::write_file(dir + "/old", pa);
      db::write_file(dir + "/new", pb);
      bool ok = run("xdelta3 -e -f -s " + dir + "/old " + dir + "/new " + dir + "/d.xd", &k1);
      // As the builder does, the maker checks that compressing the new
      // image again gives it back.
      ok = ok && zlib_of(pb) == n.image;
      pipe_e = now() - t0;
      t0 = now();
      bytes pa2 = unzlib(o.image, a.size());
      db::write_file(dir + "/old", pa2);
      ok = ok && run("xdelta3 -d -f -s " + dir + "/old " + dir + "/d.xd " + dir + "/out", &k2);
      bytes out;
      ok = ok && db::read_file(dir + "/out", &out);
      bytes again = zlib_of(out);
      pipe_d = now() - t0;
      if (!ok || again != n.image) {
        std::fprintf(stderr, "%zu MiB: the pipeline did not make the new image\n", mib);
        pipe_d = -1;
      }
      // Its memory: the decompressed image and xdelta3's own.
      pipe_kib = long(a.size() / 1024) + k2;
    }
    std::printf("%-6zu %10.2f %10.2f %10.2f %10.2f %12zu %12ld %8.2f %8.2f\n", mib, build_s, pipe_e,
                apply_s, pipe_d, touched / 1024, pipe_kib, pipe_d > 0 ? apply_s / pipe_d : 0.0,
                pipe_e > 0 ? build_s / pipe_e : 0.0);
    std::fflush(stdout);
  }
  std::printf(
      "apply x, build x: the engine's time over the pipeline's (goals 1.0 and 2.0);\n"
      "window KiB: the most of the engine's 32 MiB window in use, for any stream size\n"
      "(builder process peak %ld KiB)\n",
      self_peak_kib());
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
