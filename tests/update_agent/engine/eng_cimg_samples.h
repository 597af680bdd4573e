// Sample contents of compressed images for the engine tests: word text that
// compresses well, zlib streams of it at a given level, and a scratch tree
// for the system's image makers.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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

// A scratch directory with a small tree of text and mixed files, in which
// the system's image makers run.
struct Scratch {
  std::string dir;
  Scratch() {
    char t[] = "/tmp/mv-cimg-XXXXXX";
    dir = mkdtemp(t);
    mkdir((dir + "/tree").c_str(), 0755);
    mkdir((dir + "/tree/sub").c_str(), 0755);
    // Text, repeated records and noise, over several 4 KiB pages.
    std::string text;
    for (int i = 0; i < 3000; i++)
      text += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
    write("/tree/a.txt", std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<uint8_t> mixed(50000);
    uint32_t x = 1;
    for (size_t i = 0; i < mixed.size(); i++) {
      x = x * 1103515245 + 12345;
      mixed[i] = (i / 512) % 3 == 0 ? uint8_t(x >> 24) : uint8_t("update agent"[i % 12]);
    }
    write("/tree/sub/b.bin", mixed);
    write("/tree/sub/small", std::vector<uint8_t>{1, 2, 3});
  }
  ~Scratch() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  void write(const std::string& p, const std::vector<uint8_t>& b) const {
    std::ofstream f(dir + p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  std::vector<uint8_t> read(const std::string& p) const {
    std::ifstream f(dir + p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
  }
  bool run(const std::string& cmd) const {
    return system(("cd '" + dir + "' && " + cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
};

}  // namespace cimg_samples
