// The image pair of the apply benchmarks: random old bytes, and a new image
// with small edits, insertions and deletions every 100 to 500 KB.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace mvbench {

inline std::vector<uint8_t> scattered_old(size_t size) {
  std::vector<uint8_t> v(size);
  std::mt19937_64 rng(1);
  for (size_t i = 0; i < v.size(); i += 8) {
    uint64_t x = rng();
    std::memcpy(&v[i], &x, std::min<size_t>(8, v.size() - i));
  }
  return v;
}

inline std::vector<uint8_t> scattered_new(const std::vector<uint8_t>& o) {
  std::vector<uint8_t> n;
  n.reserve(o.size() + 65536);
  std::mt19937 rng(2);
  size_t at = 0;
  while (at < o.size()) {
    size_t keep = std::min<size_t>(o.size() - at, 100000 + rng() % 400000);
    n.insert(n.end(), o.begin() + long(at), o.begin() + long(at + keep));
    at += keep;
    switch (rng() % 3) {
      case 0:  // edit
        for (int i = 0; i < 16 && !n.empty(); i++) n[n.size() - 1 - rng() % 4000] ^= 0x5A;
        break;
      case 1:  // insertion
        for (uint32_t i = 0, k = 1 + rng() % 300; i < k; i++) n.push_back(uint8_t(rng()));
        break;
      default:  // deletion
        at += std::min<size_t>(o.size() - at, 1 + rng() % 300);
        break;
    }
  }
  n.resize(o.size());
  return n;
}

}  // namespace mvbench
