#include "fm_rds_gen.h"

namespace fmrds {
namespace {

const uint16_t kOffsetWord[5] = {0x0FC, 0x198, 0x168, 0x350, 0x1B4};
// Tuple identifiers by offset: A 0, B 1, C 2, C' 4, D 3.
const uint8_t kTupleId[5] = {0x00, 0x10, 0x20, 0x40, 0x30};
const uint32_t kPoly = 0x5B9;  // x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1

uint16_t syndrome(uint32_t block26) {
  uint32_t r = block26;
  for (int i = 25; i >= 10; i--)
    if (r & (1u << i)) r ^= kPoly << (i - 10);
  return (uint16_t)(r & 0x3FF);
}

// A receiver in sync checks only the offset due at this position (C and C'
// share the third place).
int match_offset(uint32_t block26, Offset expected) {
  uint16_t s = syndrome(block26);
  if (s == syndrome(kOffsetWord[expected])) return expected;
  Offset alt = expected == kC ? kCp : expected == kCp ? kC : expected;
  if (s == syndrome(kOffsetWord[alt])) return alt;
  return -1;
}

}  // namespace

uint16_t checkword(uint16_t info, Offset off) {
  return (uint16_t)(syndrome((uint32_t)info << 10) ^ kOffsetWord[off]);
}

uint32_t encode_block(uint16_t info, Offset off) {
  return ((uint32_t)info << 10) | checkword(info, off);
}

std::vector<Group> station_groups(const Station& s) {
  std::vector<Group> out;
  std::string ps = s.ps;
  ps.resize(8, ' ');
  uint16_t b_common = (uint16_t)((s.tp ? 0x0400 : 0) | ((s.pty & 31) << 5));
  // Method A pairs: the count with the first AF, then the rest two by two.
  std::vector<uint8_t> af;
  if (!s.af.empty()) {
    af.push_back((uint8_t)(224 + s.af.size()));
    for (uint16_t f : s.af) af.push_back((uint8_t)((f - 8750) / 10));
    if (af.size() % 2) af.push_back(205);
  }
  size_t af_pos = 0;
  for (int seg = 0; seg < 4; seg++) {
    Group g;
    g.w[0] = s.pi;
    g.w[1] = (uint16_t)(0x0000 | b_common | (s.ta ? 0x10 : 0) | (s.music ? 0x08 : 0) | seg);
    uint16_t c = 0xE0CD;  // no AF, filler
    if (!af.empty()) {
      c = (uint16_t)((af[af_pos] << 8) | af[af_pos + 1]);
      af_pos = (af_pos + 2) % af.size();
    }
    g.w[2] = c;
    g.w[3] = (uint16_t)(((uint8_t)ps[2 * seg] << 8) | (uint8_t)ps[2 * seg + 1]);
    out.push_back(g);
  }
  // Remaining AF pairs ride on further 0A groups repeating the PS.
  while (!af.empty() && af_pos != 0) {
    int seg = (int)(out.size() % 4);
    Group g = out[seg];
    g.w[2] = (uint16_t)((af[af_pos] << 8) | af[af_pos + 1]);
    af_pos = (af_pos + 2) % af.size();
    out.push_back(g);
  }
  if (!s.rt.empty()) {
    std::string rt = s.rt.substr(0, 64);
    if (rt.size() < 64) rt.push_back('\r');
    while (rt.size() % 4) rt.push_back(' ');
    for (size_t seg = 0; seg * 4 < rt.size(); seg++) {
      Group g;
      g.w[0] = s.pi;
      g.w[1] = (uint16_t)(0x2000 | b_common | seg);
      g.w[2] = (uint16_t)(((uint8_t)rt[4 * seg] << 8) | (uint8_t)rt[4 * seg + 1]);
      g.w[3] = (uint16_t)(((uint8_t)rt[4 * seg + 2] << 8) | (uint8_t)rt[4 * seg + 3]);
      out.push_back(g);
    }
  }
  if (s.ct) {
    Group g;
    uint8_t off =
        (uint8_t)((s.offset < 0 ? 0x20 : 0) | ((s.offset < 0 ? -s.offset : s.offset) & 0x1F));
    g.w[0] = s.pi;
    g.w[1] = (uint16_t)(0x4000 | b_common | ((s.mjd >> 15) & 3));
    g.w[2] = (uint16_t)(((s.mjd & 0x7FFF) << 1) | ((s.hour >> 4) & 1));
    g.w[3] = (uint16_t)(((s.hour & 0x0F) << 12) | ((s.minute & 0x3F) << 6) | off);
    out.push_back(g);
  }
  return out;
}

std::vector<uint32_t> to_blocks(const std::vector<Group>& groups) {
  std::vector<uint32_t> out;
  for (const Group& g : groups) {
    out.push_back(encode_block(g.w[0], kA));
    out.push_back(encode_block(g.w[1], kB));
    out.push_back(encode_block(g.w[2], g.version_b ? kCp : kC));
    out.push_back(encode_block(g.w[3], kD));
  }
  return out;
}

std::array<uint8_t, 3> receive_block(uint32_t block, Offset expected) {
  block &= 0x3FFFFFF;
  auto tuple = [](uint32_t b, int off, int cls) {
    uint16_t info = (uint16_t)(b >> 10);
    return std::array<uint8_t, 3>{(uint8_t)(kTupleId[off] | (cls << 2)), (uint8_t)(info >> 8),
                                  (uint8_t)info};
  };
  int off = match_offset(block, expected);
  if (off >= 0) return tuple(block, off, 0);
  uint16_t want = kOffsetWord[expected];
  auto fits = [&](uint32_t b) { return syndrome(b) == syndrome(want); };
  for (int i = 0; i < 26; i++) {
    if (fits(block ^ (1u << i))) return tuple(block ^ (1u << i), expected, 1);
    for (int j = i + 1; j < 26; j++)
      if (fits(block ^ (1u << i) ^ (1u << j)))
        return tuple(block ^ (1u << i) ^ (1u << j), expected, 1);
  }
  for (int len = 3; len <= 5; len++)
    for (int i = 0; i + len <= 26; i++)
      for (uint32_t pat = 1; pat < (1u << len); pat++) {
        if (!(pat & 1) || !(pat & (1u << (len - 1)))) continue;
        uint32_t b = block ^ (pat << i);
        if (fits(b)) return tuple(b, expected, 2);
      }
  return tuple(block, expected, 3);
}

std::vector<uint8_t> receive_blocks(const std::vector<uint32_t>& blocks,
                                    const std::vector<Group>& groups) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < blocks.size(); i++) {
    size_t gi = (i / 4) % (groups.empty() ? 1 : groups.size());
    int pos = (int)(i % 4);
    Offset e = pos == 0                                    ? kA
               : pos == 1                                  ? kB
               : pos == 3                                  ? kD
               : (!groups.empty() && groups[gi].version_b) ? kCp
                                                           : kC;
    auto t = receive_block(blocks[i], e);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

}  // namespace fmrds
