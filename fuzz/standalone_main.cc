// Stand-alone driver of every fuzz target, for builds without libFuzzer:
//   <target> [--seconds=N] CORPUS_DIR_OR_FILE...
// runs each seed once, then for N seconds (3 by default) inputs mutated from
// the seeds: random bytes, cuts, changed, inserted and removed bytes, and
// splices of two seeds. The seeds are the ones libFuzzer starts from.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using bytes = std::vector<uint8_t>;

bool read_file(const std::string& path, std::vector<bytes>* seeds) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  seeds->emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Regular files of a directory (in name order, so runs repeat), or the file itself.
bool load(const std::string& path, std::vector<bytes>* seeds) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return read_file(path, seeds);
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names)
    if (stat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !read_file(n, seeds)) return false;
  return true;
}

// libFuzzer never passes a null pointer, not even for an empty input.
void run_one(const bytes& in) {
  static const uint8_t kNone = 0;
  LLVMFuzzerTestOneInput(in.empty() ? &kNone : in.data(), in.size());
}

bytes mutate(const std::vector<bytes>& seeds, std::mt19937& rng) {
  bytes in = seeds[rng() % seeds.size()];
  switch (rng() % 6) {
    case 0:  // random bytes
      in.resize(rng() % (in.size() + 300));
      for (auto& b : in) b = static_cast<uint8_t>(rng());
      break;
    case 1:  // cut short
      in.resize(in.empty() ? 0 : rng() % in.size());
      break;
    case 2:  // bytes inserted
      for (int k = 0, n = 1 + rng() % 8; k < n; k++)
        in.insert(in.begin() + (in.empty() ? 0 : rng() % in.size()), static_cast<uint8_t>(rng()));
      break;
    case 3:  // a run removed
      if (!in.empty()) {
        size_t at = rng() % in.size();
        in.erase(in.begin() + at, in.begin() + at + rng() % (in.size() - at) / 4 + 1);
      }
      break;
    case 4: {  // the head of one seed on the tail of another
      const bytes& other = seeds[rng() % seeds.size()];
      in.resize(in.empty() ? 0 : rng() % in.size());
      if (!other.empty()) in.insert(in.end(), other.begin() + rng() % other.size(), other.end());
      break;
    }
    default:  // a few bytes changed
      for (int k = 0, n = 1 + rng() % 6; k < n && !in.empty(); k++)
        in[rng() % in.size()] = static_cast<uint8_t>(rng());
  }
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  std::vector<bytes> seeds;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      seconds = std::atof(argv[i] + 10);
    } else if (!load(argv[i], &seeds)) {
      std::fprintf(stderr, "%s: cannot read seeds from %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "usage: %s [--seconds=N] CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  for (const bytes& s : seeds) run_one(s);
  std::mt19937 rng(20261227);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long runs = seeds.size();
  while (std::chrono::steady_clock::now() < until) {
    run_one(mutate(seeds, rng));
    runs++;
  }
  std::printf("%lu runs from %zu seeds\n", runs, seeds.size());
  return 0;
}
