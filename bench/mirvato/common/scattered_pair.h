// The image pairs of the benchmarks: random old bytes with small edits,
// insertions and deletions every 100 to 500 KB; mixed data (text, tables,
// erased space, random blocks) with its stretches moved about and edited;
// and random data whose stretches move without other change.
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

inline std::vector<uint8_t> mixed_old(size_t size) {
  std::vector<uint8_t> v;
  std::mt19937 rng(5);
  const char* words[] = {"update ", "sector ", "kernel ", "modem ",
                         "radio ",  "config=", "0x1F ",   "\n"};
  while (v.size() < size) {
    switch (rng() % 4) {
      case 0:  // text
        for (int i = 0; i < 2000; i++)
          for (const char* w = words[rng() % 8]; *w; w++) v.push_back(uint8_t(*w));
        break;
      case 1:  // a table of growing words
        for (uint32_t i = 0, base = rng(); i < 1024; i++)
          for (int k = 0; k < 4; k++) v.push_back(uint8_t((base + i * 24) >> (8 * k)));
        break;
      case 2:  // erased space
        v.insert(v.end(), 4096 + rng() % 16384, 0xFF);
        break;
      default:  // compressed-looking data
        for (int i = 0; i < 8192; i++) v.push_back(uint8_t(rng()));
        break;
    }
  }
  v.resize(size);
  return v;
}

// Stretches moved about, some edited, a few new.
inline std::vector<uint8_t> mixed_new(const std::vector<uint8_t>& o) {
  std::vector<uint8_t> n;
  std::mt19937 rng(6);
  while (n.size() < o.size()) {
    size_t at = rng() % (o.size() - 70000), len = 20000 + rng() % 50000;
    n.insert(n.end(), o.begin() + long(at), o.begin() + long(at + len));
    if (rng() % 3 == 0)
      for (int i = 0; i < 20; i++) n[n.size() - 1 - rng() % len] ^= uint8_t(1 + rng() % 255);
    if (rng() % 4 == 0)
      for (int i = 0; i < 500; i++) n.push_back(uint8_t(rng()));
  }
  n.resize(o.size());
  return n;
}

// The old image cut into stretches of 64 KiB to 1 MiB, put back shuffled.
inline std::vector<uint8_t> moved_new(const std::vector<uint8_t>& o) {
  std::mt19937 rng(7);
  std::vector<std::pair<size_t, size_t>> parts;
  for (size_t at = 0; at < o.size();) {
    size_t len = std::min<size_t>(o.size() - at, 65536 + rng() % (1u << 20));
    parts.push_back({at, len});
    at += len;
  }
  std::shuffle(parts.begin(), parts.end(), rng);
  std::vector<uint8_t> n;
  n.reserve(o.size());
  for (auto [at, len] : parts) n.insert(n.end(), o.begin() + long(at), o.begin() + long(at + len));
  return n;
}

}  // namespace mvbench
