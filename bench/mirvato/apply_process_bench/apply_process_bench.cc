// Apply as a user runs it: the whole `mirvato_ua` process updating a modem
// partition (a flash file in a scratch root on tmpfs, backup file, verify
// pass, backup sectors, marks and status) beside the whole `xdelta3 -d` and
// `bspatch` processes applying their own deltas of the same pair. Images of
// 16, 64 and 256 MiB, four pairs: random with scattered edits, insertions
// and deletions; mixed data with moved and edited stretches; the system's
// shared libraries with the same scattered edits; random data with its
// stretches shuffled. The runs of the three tools interleave; medians of
// wall time and peak memory (the child's maximum resident set) and their
// ratios are printed, with the machine's load.
//
//   apply_process_bench [--runs N] [--sizes 16,64,256] [--pairs random,mixed,real,moved]
//                       [--dir /dev/shm] [--bsdiff 0] [--base AGENT] [--keep 1]
//                       [--floor 1]
//
// --base runs a second agent build (say, the one before a change) in the same
// interleaving, on the same deltas, and prints its ratios beside. --keep
// leaves the scratch directory (the last pair's files and root) for a profiler.
// --floor times, in the same interleaving, a child that does nothing but the
// file passes the agent's safety needs (copy to the backup file, per sector a
// source read, a synced save and a synced target write, the read-back, the
// backup's removal), with no CRC and no decoding: what this design cannot go
// below on the machine.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "real_binaries.h"
#include "scattered_pair.h"

namespace {

using bytes = std::vector<uint8_t>;

bool write_file(const std::string& p, const bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), long(b.size()));
  return bool(f);
}

long file_size(const std::string& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  return f ? long(f.tellg()) : -1;
}

bool same_file(const std::string& a, const std::string& b) {
  return std::system(("cmp -s " + a + " " + b).c_str()) == 0;
}

int sh(const std::string& cmd) {
  int r = std::system(cmd.c_str());
  if (r != 0) std::fprintf(stderr, "failed (%d): %s\n", r, cmd.c_str());
  return r;
}

struct result {
  double seconds = 0;
  long max_rss_kib = 0;
  bool ok = false;
};

// Times the child `pid` forked at t0 until it ends.
result wait_child(pid_t pid, std::chrono::steady_clock::time_point t0) {
  result r;
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.max_rss_kib = ru.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Runs argv with stdout and stderr to `log`, environment as given.
result run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& log) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::fopen(log.c_str(), "w");
    if (f != nullptr) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  return wait_child(pid, t0);
}

// The agent's file passes over a staged root, plain syscalls, sector by
// sector (one sector = one 256 KiB flash block, as the modem deltas have).
bool io_floor_passes(const std::string& r) {
  const std::string part = r + "/dev/block/qbm5", backup = r + "/data/fota/backup.modem",
                    temp = r + "/data/fota/fota_modem";
  constexpr size_t kSector = 256 << 10;
  std::vector<uint8_t> buf(kSector);
  int p = open(part.c_str(), O_RDWR);
  int b = open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int t = open(temp.c_str(), O_RDWR | O_CREAT, 0644);
  if (p < 0 || b < 0 || t < 0) return false;
  close(t);
  const off_t size = lseek(p, 0, SEEK_END);
  bool ok = true;
  for (off_t o = 0; o < size && ok; o += off_t(kSector))
    ok = pread(p, buf.data(), kSector, o) == ssize_t(kSector) &&
         pwrite(b, buf.data(), kSector, o) == ssize_t(kSector);
  ok = ok && fsync(b) == 0;
  close(b);
  for (off_t o = 0; o < size && ok; o += off_t(kSector)) {
    ok = pread(p, buf.data(), kSector, o) == ssize_t(kSector);
    t = open(temp.c_str(), O_WRONLY);
    ok = ok && t >= 0 && pwrite(t, buf.data(), kSector, 0) == ssize_t(kSector) && fsync(t) == 0;
    if (t >= 0) close(t);
    ok = ok && pwrite(p, buf.data(), kSector, o) == ssize_t(kSector) && fsync(p) == 0;
  }
  for (off_t o = 0; o < size && ok; o += off_t(kSector))
    ok = pread(p, buf.data(), kSector, o) == ssize_t(kSector);
  close(p);
  return ok && unlink(backup.c_str()) == 0 && unlink(temp.c_str()) == 0;
}

result run_floor(const std::string& root) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(io_floor_passes(root) ? 0 : 1);
  return wait_child(pid, t0);
}

double load_average() {
  double l = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1;
    std::fclose(f);
  }
  return l;
}

// The pair `name` at `size` bytes.
void make_pair(const std::string& name, size_t size, bytes* o, bytes* n) {
  if (name == "mixed") {
    *o = mvbench::mixed_old(size);
    *n = mvbench::mixed_new(*o);
  } else if (name == "real") {
    *o = mvbench::real_binaries(size);
    o->resize(size);
    *n = mvbench::scattered_new(*o);
  } else if (name == "moved") {
    *o = mvbench::scattered_old(size);
    *n = mvbench::moved_new(*o);
  } else {
    *o = mvbench::scattered_old(size);
    *n = mvbench::scattered_new(*o);
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double minimum(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

struct tool_runs {
  std::vector<double> t, rss;
  bool failed = false;
};

// The scratch root of one agent run: the modem partition holds the old
// image, its delta is staged, the recovery-mark partition is erased.
void stage_root(const std::string& r, const std::string& dir) {
  sh("rm -rf " + r + " && mkdir -p " + r + "/data/fota " + r + "/mnt/.lfs " + r + "/dev/block " +
     r + "/dev/graphics " + r + "/sbin " + r + "/cache " + r + "/system/bin");
  sh("cp " + dir + "/old " + r + "/dev/block/qbm5 && cp " + dir + "/delta.mv " + r +
     "/data/fota/delta.modem && cp " + dir + "/mark " + r + "/dev/block/qbm8 && : > " + r +
     "/dev/graphics/fb0 && printf FOTA_BOOT > " + r + "/mnt/.lfs/fota_reboot && head -c 40 " +
     "/dev/zero > " + r + "/data/fota/fota.status");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<size_t> sizes = {16, 64, 256};
  std::vector<std::string> pairs = {"random", "mixed", "real", "moved"};
  bool want_bsdiff = true;
  std::string base = "/dev/shm";
  std::string base_agent;
  bool keep = false, want_floor = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--bsdiff") {
      // bsdiff needs about 17 bytes of memory per image byte.
      want_bsdiff = std::atoi(argv[i + 1]) != 0;
    } else if (a == "--base") {
      base_agent = argv[i + 1];
    } else if (a == "--floor") {
      want_floor = std::atoi(argv[i + 1]) != 0;
    } else if (a == "--keep") {
      keep = std::atoi(argv[i + 1]) != 0;
    } else if (a == "--dir") {
      base = argv[i + 1];
    } else if (a == "--pairs") {
      pairs.clear();
      for (char* s = std::strtok(argv[i + 1], ","); s; s = std::strtok(nullptr, ","))
        pairs.push_back(s);
    } else if (a == "--sizes") {
      sizes.clear();
      for (char* s = std::strtok(argv[i + 1], ","); s; s = std::strtok(nullptr, ","))
        sizes.push_back(size_t(std::atol(s)));
    }
  }
  std::string dir = base + "/mv_apply_process_XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const bool have_xdelta = std::system("xdelta3 -V >/dev/null 2>&1") == 0;
  const bool have_bsdiff = want_bsdiff && std::system("command -v bsdiff >/dev/null 2>&1") == 0;
  struct row {
    size_t mib;
    std::string pair;
    double mv_t, xd_t, bs_t, mv_m, xd_m, bs_m, load, base_t;
    double mv_min, xd_min, floor_t;
  };
  std::vector<row> rows;
  for (size_t mib : sizes)
    for (const std::string& pair : pairs) {
      bytes o, n;
      make_pair(pair, mib << 20, &o, &n);
      write_file(dir + "/old", o);
      write_file(dir + "/new", n);
      // A child's peak memory counts what it shared before exec: keep ours small.
      bytes().swap(o);
      bytes().swap(n);
      malloc_trim(0);
      sh("head -c 3145728 /dev/zero | tr '\\0' '\\377' > " + dir + "/mark");
      if (sh(std::string(MV_BUILDER) + " image " + dir + "/delta.mv --old " + dir + "/old --new " +
             dir + "/new > /dev/null") != 0)
        return 1;
      if (have_xdelta)
        sh("xdelta3 -e -9 -f -s " + dir + "/old " + dir + "/new " + dir + "/delta.xd");
      if (have_bsdiff) sh("bsdiff " + dir + "/old " + dir + "/new " + dir + "/delta.bs");
      std::printf("%zu MiB %s: delta sizes mv %ld, xdelta3 %ld, bsdiff %ld bytes\n", mib,
                  pair.c_str(), file_size(dir + "/delta.mv"), file_size(dir + "/delta.xd"),
                  file_size(dir + "/delta.bs"));
      std::fflush(stdout);
      tool_runs mv, xd, bs, ba, fl;
      double load = load_average();
      const std::string root = dir + "/root";
      auto note = [](tool_runs& t, const result& r) {
        if (!r.ok) t.failed = true;
        t.t.push_back(r.seconds);
        t.rss.push_back(double(r.max_rss_kib) / 1024.0);
      };
      auto agent = [&](const std::string& path, tool_runs& t) {
        stage_root(root, dir);
        result r = run({path},
                       {"MIRVATO_ROOT=" + root, "MIRVATO_SLEEP_MS_PER_S=0", "MIRVATO_FB_XRES=480",
                        "MIRVATO_FB_YRES=800", "MIRVATO_FB_BPP=32"},
                       dir + "/mv.log");
        if (!same_file(root + "/dev/block/qbm5", dir + "/new")) r.ok = false;
        note(t, r);
      };
      for (int k = 0; k < runs; k++) {
        // The agents take turns going first: the first of two runs back to
        // back is measurably slower on the same binary.
        if (!base_agent.empty() && k % 2) agent(base_agent, ba);
        agent(MV_AGENT, mv);
        if (!base_agent.empty() && k % 2 == 0) agent(base_agent, ba);
        if (want_floor) {
          stage_root(root, dir);
          note(fl, run_floor(root));
        }
        if (have_xdelta) {
          note(xd, run({"/usr/bin/xdelta3", "-d", "-f", "-s", dir + "/old", dir + "/delta.xd",
                        dir + "/out.xd"},
                       {}, dir + "/xd.log"));
          if (!same_file(dir + "/out.xd", dir + "/new")) xd.failed = true;
          sh("rm -f " + dir + "/out.xd");
        }
        if (have_bsdiff) {
          note(bs, run({"/usr/bin/bspatch", dir + "/old", dir + "/out.bs", dir + "/delta.bs"}, {},
                       dir + "/bs.log"));
          if (!same_file(dir + "/out.bs", dir + "/new")) bs.failed = true;
          sh("rm -f " + dir + "/out.bs");
        }
      }
      if (fl.failed) std::fprintf(stderr, "the I/O floor passes failed\n");
      if (mv.failed || ba.failed) {
        std::fprintf(stderr, "mirvato_ua did not produce the new image; log: %s/mv.log\n",
                     dir.c_str());
        return 1;
      }
      load = (load + load_average()) / 2;
      row w{mib,          pair,           median(mv.t),   median(xd.t),
            median(bs.t), median(mv.rss), median(xd.rss), median(bs.rss),
            load,         median(ba.t),   minimum(mv.t),  minimum(xd.t),
            median(fl.t)};
      std::printf(
          "%zu MiB %s: median of %d  mirvato_ua %.3f s %.1f MiB/s peak %.1f MiB | xdelta3 -d %.3f "
          "s "
          "peak %.1f MiB%s | bspatch %.3f s peak %.1f MiB%s\n",
          mib, pair.c_str(), runs, w.mv_t, double(mib) / w.mv_t, w.mv_m, w.xd_t, w.xd_m,
          xd.failed ? " (FAILED)" : "", w.bs_t, w.bs_m, bs.failed ? " (FAILED)" : "");
      std::fflush(stdout);
      rows.push_back(w);
    }
  std::printf("\nratios (speed = other's time / mirvato_ua's; memory = mirvato_ua's / other's)\n");
  for (const row& w : rows) {
    std::printf(
        "%4zu MiB %-6s: speed vs xdelta3 %.2f (min %.2f), vs bspatch %.2f; memory vs xdelta3 "
        "%.2f, vs bspatch %.2f (load %.1f)\n",
        w.mib, w.pair.c_str(), w.xd_t > 0 ? w.xd_t / w.mv_t : 0,
        w.xd_min > 0 ? w.xd_min / w.mv_min : 0, w.bs_t > 0 ? w.bs_t / w.mv_t : 0,
        w.xd_m > 0 ? w.mv_m / w.xd_m : 0, w.bs_m > 0 ? w.mv_m / w.bs_m : 0, w.load);
    if (w.base_t > 0)
      std::printf("%4zu MiB %-6s: base agent %.3f s, speed vs xdelta3 %.2f; this one %.3f s\n",
                  w.mib, w.pair.c_str(), w.base_t, w.xd_t > 0 ? w.xd_t / w.base_t : 0, w.mv_t);
    if (w.floor_t > 0)
      std::printf("%4zu MiB %-6s: I/O floor %.3f s, speed vs xdelta3 %.2f; mirvato_ua %.2f of it\n",
                  w.mib, w.pair.c_str(), w.floor_t, w.xd_t > 0 ? w.xd_t / w.floor_t : 0,
                  w.floor_t / w.mv_t);
  }
  if (keep) {
    std::printf("kept %s\n", dir.c_str());
  } else {
    sh("rm -rf " + dir);
  }
  return 0;
}
