// Scratch roots with flash-file partitions, and forked runs of agent code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace uat {

using bytes = std::vector<uint8_t>;

// A fresh root with the agent's directories, set as MIRVATO_ROOT and in the
// platform settings. Removed by the destructor.
struct scratch_root {
  scratch_root();
  ~scratch_root();
  std::string path(const std::string& p) const { return dir + p; }
  void write(const std::string& p, const bytes& data) const;
  bytes read(const std::string& p) const;
  bool exists(const std::string& p) const;
  // A flash partition of `blocks` 256 KiB blocks filled from `seed`
  // (0xFF when seed is 0).
  bytes make_flash(const std::string& p, uint32_t blocks, uint32_t seed) const;
  std::string dir;
};

bytes pattern(size_t n, uint32_t seed);

// Runs `fn` in a child process; returns its exit status (or 128 + signal).
int in_child(const std::function<int()>& fn);

// Every entry under `base` + `rel`: kind, mode, owner and content or link
// target, by path below `base`.
void snapshot(const std::string& base, const std::string& rel,
              std::map<std::string, std::string>* out);

// The mark words at the end of /dev/block/qbm8.
uint32_t mark_word(const scratch_root& r, int word);

}  // namespace uat
