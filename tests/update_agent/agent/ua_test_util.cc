/*
 * Gives the agent tests a throwaway directory tree to act as the device's root, with helpers to
 * fill it, run code against it and inspect the result. A scratch_root creates the folders and
 * points the agent there through the environment; in_child then runs agent code in a forked
 * process. Memory changes die with that child, so results come back through its exit status and
 * the files, which read, snapshot and mark_word examine.
 */
#include "ua_test_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "delta_builder.h"

#include "ua_int.h"
#include "ua_platform.h"

namespace uat {

scratch_root::scratch_root() {
  // tmpfs keeps the many synced flash writes of the power-cut loops cheap.
  char shm[] = "/dev/shm/mv-agent-XXXXXX";
  // mkdtemp fills in the X's in place, so the templates must be writable arrays and not string
  // literals.
  char tmp[] = "/tmp/mv-agent-XXXXXX";
  const char* d0 = access("/dev/shm", W_OK) == 0 ? mkdtemp(shm) : nullptr;
  dir = d0 ? d0 : mkdtemp(tmp);
  // Parents come before their children, since mkdir creates one level at a time.
  for (const char* d : {"/data", "/data/fota", "/dev", "/dev/block", "/dev/graphics", "/mnt",
                        "/mnt/.lfs", "/cache", "/sbin", "/system", "/system/bin"}) {
    mkdir((dir + d).c_str(), 0755);
  }
  // This replaces any earlier value: with two roots alive, the newer one is in effect until the
  // variable is set again.
  setenv("MIRVATO_ROOT", dir.c_str(), 1);
  setenv("MIRVATO_SLEEP_MS_PER_S", "0", 1);
  plat_init();
}

scratch_root::~scratch_root() {
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) perror("rm");
}

void scratch_root::write(const std::string& p, const bytes& data) const {
  // The agent learns a node's geometry once per run: a flash file the test
  // remakes is seen as by the next run.
  plat_qbm_close_all();
  std::ofstream f(path(p), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A missing file and an empty one both give an empty result; use exists() to tell them apart.
bytes scratch_root::read(const std::string& p) const {
  bytes b;
  FILE* f = fopen(path(p).c_str(), "rb");
  if (f == nullptr) return b;
  fseek(f, 0, SEEK_END);
  b.resize(static_cast<size_t>(ftell(f)));
  fseek(f, 0, SEEK_SET);
  if (fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  fclose(f);
  return b;
}

bool scratch_root::exists(const std::string& p) const {
  return access(path(p).c_str(), F_OK) == 0;
}

// Repeatable pseudo-random bytes from a xorshift generator: the same seed gives the same bytes,
// and a longer run begins with the shorter one. Seed 0 starts from state 1, as a zero state would
// yield only zeros.
bytes pattern(size_t n, uint32_t seed) {
  bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return b;
}

// Seed 0 gives all 0xFF, as erased flash reads. The content is returned so that a test can compare
// against it later.
bytes scratch_root::make_flash(const std::string& p, uint32_t blocks, uint32_t seed) const {
  bytes b = seed ? pattern(static_cast<size_t>(blocks) * QBM_BLOCK, seed)
                 : bytes(static_cast<size_t>(blocks) * QBM_BLOCK, 0xFF);
  write(p, b);
  return b;
}

// Returns the exit status, of which only the low 8 bits survive, or 128 plus the signal number:
// 137 for signal 9. A failed gtest check inside fn stays in the child, so fn must report through
// its return value.
int in_child(const std::function<int()>& fn) {
  // Output still buffered at the fork would otherwise be printed by both processes.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Keep the child's chatter out of the test log.
    if (!getenv("UAT_VERBOSE") && freopen("/dev/null", "w", stdout) == nullptr) _exit(100);
    int r = fn();
    fflush(nullptr);
    // _exit skips exit handlers and the test runner's own cleanup, hence the flush by hand. Code
    // that calls exit() within fn does run its handlers.
    _exit(r);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void snapshot(const std::string& base, const std::string& rel,
              std::map<std::string, std::string>* out) {
  DIR* d = opendir((base + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // Keys leave out base, so trees from two different roots can be compared directly.
    std::string p = rel + "/" + n, full = base + p;
    struct stat st;
    // lstat describes a link itself, so the walk does not follow links out of the tree or into a
    // loop.
    lstat(full.c_str(), &st);
    char head[64];
    // The mode is octal with its type bits: a 0600 file gives 100600, a 0750 folder 40750.
    snprintf(head, sizeof(head), "%o:%u:%u:", st.st_mode, st.st_uid, st.st_gid);
    if (S_ISLNK(st.st_mode)) {
      // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
      char t[256] = {};
      ssize_t r = readlink(full.c_str(), t, sizeof(t) - 1);
      (*out)[p] = std::string("l:") + (r > 0 ? t : "");
    } else if (S_ISDIR(st.st_mode)) {
      (*out)[p] = std::string("d:") + head;
      snapshot(base, p, out);
    } else {
      std::ifstream f(full, std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      (*out)[p] = std::string("f:") + head +
                  std::to_string(
                      db::crc32(reinterpret_cast<const uint8_t*>(content.data()), content.size())) +
                  ":" + std::to_string(content.size());
    }
  }
  closedir(d);
}

uint32_t mark_word(const scratch_root& r, int word) {
  bytes b = r.read("/dev/block/qbm8");
  // Words count from the start of the last page, so word 1 is 4 bytes in. The device file must
  // exist and hold at least one page.
  size_t off = b.size() - QBM_PAGE + 4 * word;
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) |
         (static_cast<uint32_t>(b[off + 3]) << 24);
}

}  // namespace uat
