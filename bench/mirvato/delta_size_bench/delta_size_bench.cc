// Delta size and build time, whole process against whole process:
// `mv-delta-builder image` beside `xdelta3 -e -9` and `bsdiff` on four
// pairs: random bytes with scattered edits, mixed data (text, tables, zeros,
// random blocks, moved and edited stretches) of 16 and 64 MiB, and ARM
// executables (a program
// assembled and linked with the ARM cross binutils, then rebuilt with new
// code in front and in the middle, so every branch and literal moves).
// Prints sizes, times and the ratios.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "scattered_pair.h"

namespace {

using bytes = std::vector<uint8_t>;

void write_file(const std::string& p, const bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), long(b.size()));
}

long file_size(const std::string& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  return f ? long(f.tellg()) : -1;
}

// Seconds of `cmd`, or -1 when it failed.
double timed(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string arm_source(bool grown, int n) {
  std::string s = ".arm\n.text\n";
  if (grown) s += "  .space 48, 0\n";
  for (int i = 0; i < n; i++) {
    if (grown && i == n / 2) s += "  .space 64, 0\n";
    s += 'f';
    s += std::to_string(i) + ":\n  push {r4, lr}\n  mov r2, #" + std::to_string(i % 200) +
         "\n  add r3, r3, #" + std::to_string((i * 7) % 200) + "\n  bl f" +
         std::to_string((i * 37 + 11) % n) + "\n  ldr r0, =f" + std::to_string((i * 13 + 5) % n) +
         "\n  cmp r0, r1\n  beq 1f\n  bl f" + std::to_string((i * 7 + 3) % n) +
         "\n  b 2f\n1:\n  add r4, r4, #1\n2:\n  pop {r4, pc}\n  .ltorg\n";
  }
  return s;
}

bool arm_image(const std::string& dir, const std::string& name, bool grown, bytes* out) {
  std::string s = dir + "/" + name + ".s";
  std::ofstream(s) << arm_source(grown, 12000);
  std::string cmd = "arm-linux-gnueabi-as -march=armv5te " + s + " -o " + dir + "/" + name +
                    ".o && arm-linux-gnueabi-ld -Ttext=0x8000 -o " + dir + "/" + name + ".elf " +
                    dir + "/" + name + ".o && arm-linux-gnueabi-objcopy -O binary " + dir + "/" +
                    name + ".elf " + dir + "/" + name;
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream f(dir + "/" + name, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/mv_delta_size_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl;
  struct pair_case {
    std::string name;
    bytes o, n;
  };
  std::vector<pair_case> pairs;
  {
    bytes o = mvbench::scattered_old(16u << 20);
    bytes n = mvbench::scattered_new(o);
    pairs.push_back({"random 16 MiB", std::move(o), std::move(n)});
  }
  for (uint32_t mib : {16u, 64u}) {
    bytes o = mvbench::mixed_old(mib << 20);
    bytes n = mvbench::mixed_new(o);
    pairs.push_back({"mixed " + std::to_string(mib) + " MiB", std::move(o), std::move(n)});
  }
  {
    bytes o, n;
    if (arm_image(dir, "arm_a", false, &o) && arm_image(dir, "arm_b", true, &n)) {
      pairs.push_back({"ARM executable", std::move(o), std::move(n)});
    } else {
      std::printf("ARM cross binutils missing: no executable pair\n");
    }
  }
  std::printf("%-16s %10s %10s %10s   %8s %8s %8s   %s\n", "pair", "mv", "xdelta3", "bsdiff",
              "mv s", "xd s", "bs s", "size mv/xdelta3, mv/bsdiff");
  for (const auto& p : pairs) {
    write_file(dir + "/old", p.o);
    write_file(dir + "/new", p.n);
    double tm = timed(std::string(MV_BUILDER) + " image " + dir + "/d.mv --old " + dir +
                      "/old --new " + dir + "/new");
    double tx = timed("xdelta3 -e -9 -f -s " + dir + "/old " + dir + "/new " + dir + "/d.xd");
    double tb = timed("bsdiff " + dir + "/old " + dir + "/new " + dir + "/d.bs");
    long m = tm < 0 ? -1 : file_size(dir + "/d.mv"), x = tx < 0 ? -1 : file_size(dir + "/d.xd"),
         b = tb < 0 ? -1 : file_size(dir + "/d.bs");
    std::printf("%-16s %10ld %10ld %10ld   %8.2f %8.2f %8.2f   %.2f, %.2f\n", p.name.c_str(), m, x,
                b, tm, tx, tb, x > 0 ? double(m) / double(x) : 0,
                b > 0 ? double(m) / double(b) : 0);
    std::fflush(stdout);
    std::system(("rm -f " + dir + "/d.*").c_str());
  }
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
