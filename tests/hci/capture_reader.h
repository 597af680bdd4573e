// Reads the records of a btsnoop capture file, for checks of what it holds.
#pragma once
#include <stdint.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hcitest {

struct SnoopRecord {
  uint32_t orig_len, incl_len, flags, drops;
  uint64_t ts;
  std::vector<uint8_t> data;  // type byte and packet
};

inline uint32_t be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Empty when the file is missing or its header is wrong.
inline std::vector<SnoopRecord> ReadSnoop(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<SnoopRecord> out;
  static const uint8_t hdr[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 3, 0xEA};
  if (b.size() < 16 || !std::equal(hdr, hdr + 16, b.begin())) return out;
  size_t i = 16;
  while (i + 24 <= b.size()) {
    SnoopRecord r;
    r.orig_len = be32(&b[i]);
    r.incl_len = be32(&b[i + 4]);
    r.flags = be32(&b[i + 8]);
    r.drops = be32(&b[i + 12]);
    r.ts = (uint64_t)be32(&b[i + 16]) << 32 | be32(&b[i + 20]);
    i += 24;
    if (i + r.incl_len > b.size()) break;
    r.data.assign(b.begin() + i, b.begin() + i + r.incl_len);
    i += r.incl_len;
    out.push_back(r);
  }
  return out;
}

}  // namespace hcitest
