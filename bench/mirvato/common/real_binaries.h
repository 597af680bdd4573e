// Real data for the benchmarks: the system's own shared libraries from
// /usr/lib, in name order, concatenated up to `limit` bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mvbench {

inline std::vector<uint8_t> real_binaries(size_t limit) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that does not exist sets ec and yields nothing, so one list serves both
  // architectures.
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const auto& p = it->path();
      // is_regular_file follows links, hence the second test: versioned names often link to one
      // library, which would otherwise be counted twice.
      if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
          p.filename().string().find(".so") != std::string::npos) {
        names.push_back(p.string());
      }
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<uint8_t> out;
  for (const auto& n : names) {
    if (out.size() >= limit) break;
    std::ifstream f(n, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    // The last file is cut to fit: with limit 100 and 90 bytes held, a 30-byte file adds 10. Too
    // few libraries give a shorter result.
    out.insert(out.end(), b.begin(), b.begin() + long(std::min(b.size(), limit - out.size())));
  }
  return out;
}

}  // namespace mvbench
