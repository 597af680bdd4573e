// Sample contents of compressed images for the engine tests: word text that
// compresses well, and zlib streams of it at a given level.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace cimg_samples {

inline std::vector<uint8_t> text(size_t n, uint32_t seed) {
  static const char* words[] = {"sector ", "chunk ", "block ", "restart ", "record ", "\n"};
  std::vector<uint8_t> b;
  uint32_t x = seed;
  while (b.size() < n) {
    x = x * 1103515245 + 12345;
    const char* w = words[(x >> 16) % 6];
    b.insert(b.end(), w, w + strlen(w));
    if ((x >> 9) % 5 == 0) b.push_back(uint8_t(x >> 24));
  }
  b.resize(n);
  return b;
}

inline std::vector<uint8_t> zlib_at(const std::vector<uint8_t>& in, int level) {
  uLongf n = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, in.data(), uLong(in.size()), level), Z_OK);
  out.resize(n);
  return out;
}

}  // namespace cimg_samples
