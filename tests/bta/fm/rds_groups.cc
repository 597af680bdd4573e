/*
 * Builds RDS groups word by word, turns them into 26-bit blocks and plays the receiver that turns
 * blocks back into decoder tuples. Groups from the G functions go through Blocks and Positions,
 * which must stay in step, four entries per group; Receive then checks each block against the
 * offset word of its position and corrects it from a table built once. OnAir joins these steps for
 * clean reception, while a test that wants errors flips bits between Blocks and Receive. Cycle
 * strings together the groups of a whole station.
 */
#include "rds_groups.h"

#include <algorithm>

namespace rdsgen {

// Indexed by syndrome, the ten-bit value left after removing the offset word. Entries that no
// pattern claims keep class 3, uncorrectable.
const std::array<Correction, 1024>& CorrectionTable() {
  static const std::array<Correction, 1024> table = [] {
    std::array<Correction, 1024> t{};
    std::array<bool, 1024> shared{};
    // Two different patterns with one syndrome cannot be told apart, so the entry is wiped back to
    // class 3. The shared mark keeps a third pattern from filling the emptied slot.
    auto add = [&](uint32_t pattern, uint8_t cls) {
      uint16_t s = Remainder(pattern);
      if (t[s].pattern == 0 && !shared[s]) {
        t[s] = {pattern, cls};
      } else if (t[s].pattern != pattern) {
        shared[s] = true;
        t[s] = {};
      }
    };
    for (int i = 0; i < 26; i++) add(1u << i, 1);
    // The partner is at most four places away, which keeps the pair inside a five-bit burst.
    for (int i = 0; i < 26; i++)
      for (int j = i + 1; j < 26 && j < i + 5; j++) add(1u << i | 1u << j, 1);
    // Bursts: first and last bit set, any bits between.
    for (int len = 3; len <= 5; len++)
      for (uint32_t mid = 0; mid < (1u << (len - 2)); mid++) {
        // With len 5 and mid 2 this is 1 | 4 | 16, binary 10101: three wrong bits, class 2.
        uint32_t burst = 1u | mid << 1 | 1u << (len - 1);
        if (__builtin_popcount(burst) <= 2) continue;  // already class 1
        for (int at = 0; at + len <= 26; at++) add(burst << at, 2);
      }
    return t;
  }();
  return table;
}

std::array<uint8_t, 3> Receive(uint32_t block, Pos expected) {
  // Remainders are linear, so for a block sent at this position the offset word cancels and only
  // the remainder of the error pattern is left; 0 means that no error was seen.
  const uint16_t syn = Remainder(block) ^ kOffsetWord[expected];
  uint8_t cls = 0;
  uint16_t data = (uint16_t)(block >> 10);
  if (syn != 0) {
    const Correction& c = CorrectionTable()[syn];
    cls = c.cls;
    // An uncorrectable block still hands over its data as received; only the class warns the
    // decoder.
    if (c.cls != 3) data = (uint16_t)((block ^ c.pattern) >> 10);
  }
  // The identifier fills the high nibble and the class bits 2 and 3: a C' block with class 1
  // starts with 0x44.
  return {(uint8_t)(kTupleId[expected] << 4 | cls << 2), (uint8_t)(data >> 8), (uint8_t)data};
}

std::vector<uint8_t> Receive(const std::vector<uint32_t>& blocks, const std::vector<Pos>& pos) {
  std::vector<uint8_t> out;
  // Needs a position for every block.
  for (size_t i = 0; i < blocks.size(); i++) {
    auto t = Receive(blocks[i], pos[i]);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

std::vector<Pos> Positions(const std::vector<Group>& groups) {
  std::vector<Pos> out;
  // Version B repeats the PI in its third block, which is marked by the C' offset.
  for (const Group& g : groups) out.insert(out.end(), {kA, kB, g.version_b ? kCp : kC, kD});
  return out;
}

std::vector<uint32_t> Blocks(const std::vector<Group>& groups) {
  std::vector<uint32_t> out;
  std::vector<Pos> pos = Positions(groups);
  for (size_t g = 0; g < groups.size(); g++)
    for (int i = 0; i < 4; i++) out.push_back(Block(groups[g].w[i], pos[g * 4 + i]));
  return out;
}

std::vector<uint8_t> OnAir(const std::vector<Group>& groups) {
  return Receive(Blocks(groups), Positions(groups));
}

namespace {
uint16_t Chars(char a, char b) {
  // Going through uint8_t keeps a character above 0x7F from spreading its sign into the high byte.
  return (uint16_t)((uint8_t)a << 8 | (uint8_t)b);
}
char At(const std::string& s, size_t i) {
  // Short texts are padded with spaces.
  return i < s.size() ? s[i] : ' ';
}
}  // namespace

Group G0(const Station& s, uint8_t seg, bool b, uint8_t af1, uint8_t af2) {
  // Segment 0 carries bit 3 and segment 3 carries bit 0, so seg must stay within 0 to 3.
  const bool di_bit = (s.di >> (3 - seg)) & 1;
  uint8_t low5 = (uint8_t)((s.ta ? 0x10 : 0) | (s.music ? 0x08 : 0) | (di_bit ? 0x04 : 0) | seg);
  // In version B the AF arguments are ignored.
  uint16_t c = b ? s.pi : (uint16_t)(af1 << 8 | af2);
  return {
      {s.pi, BlockB(0, b, s.tp, s.pty, low5), c, Chars(At(s.ps, 2 * seg), At(s.ps, 2 * seg + 1))},
      b};
}

Group G2(const Station& s, uint8_t seg, bool b, bool ab) {
  uint8_t low5 = (uint8_t)((ab ? 0x10 : 0) | (seg & 0x0F));
  std::string t = s.rt;
  // Cycle applies the same rule when it counts segments. "Hi" gives H, i, CR and a space in
  // segment 0.
  if (t.size() < 64) t += '\r';
  if (b)
    return {
        {s.pi, BlockB(2, true, s.tp, s.pty, low5), s.pi, Chars(At(t, 2 * seg), At(t, 2 * seg + 1))},
        true};
  return {{s.pi, BlockB(2, false, s.tp, s.pty, low5), Chars(At(t, 4 * seg), At(t, 4 * seg + 1)),
           Chars(At(t, 4 * seg + 2), At(t, 4 * seg + 3))},
          false};
}

Group G4A(const Station& s, uint32_t mjd, uint8_t hour, uint8_t minute, int8_t offset) {
  uint8_t sign = offset < 0 ? 1 : 0;
  // Sign and magnitude travel apart: -3 half hours become sign 1 and 3. The hour is split as well:
  // 23 (10111) leaves its top bit in block C and 0111 in block D.
  uint8_t half = (uint8_t)(offset < 0 ? -offset : offset);
  return {{s.pi, BlockB(4, false, s.tp, s.pty, (uint8_t)(mjd >> 15 & 3)),
           (uint16_t)((mjd & 0x7FFF) << 1 | hour >> 4),
           (uint16_t)((hour & 0x0F) << 12 | (minute & 0x3F) << 6 | sign << 5 | (half & 0x1F))},
          false};
}

Group G14A(const Station& s, uint8_t variant, uint16_t info, uint16_t pi_on, bool tp_on) {
  return {{s.pi, BlockB(14, false, s.tp, s.pty, (uint8_t)((tp_on ? 0x10 : 0) | (variant & 0x0F))),
           info, pi_on},
          false};
}

Group G14B(const Station& s, uint16_t pi_on, bool tp_on, bool ta_on) {
  return {{s.pi, BlockB(14, true, s.tp, s.pty, (uint8_t)((tp_on ? 0x10 : 0) | (ta_on ? 0x08 : 0))),
           s.pi, pi_on},
          true};
}

std::vector<std::pair<uint8_t, uint8_t>> AfMethodA(const std::vector<uint8_t>& codes) {
  std::vector<std::pair<uint8_t, uint8_t>> out;
  if (codes.empty()) return out;
  // Codes {1, 2, 3, 4} give (228,1), (2,3), (4,205).
  out.push_back({(uint8_t)(224 + codes.size()), codes[0]});
  for (size_t i = 1; i < codes.size(); i += 2)
    out.push_back({codes[i], i + 1 < codes.size() ? codes[i + 1] : (uint8_t)205});
  return out;
}

std::vector<std::pair<uint8_t, uint8_t>> AfMethodB(uint8_t tuned,
                                                   const std::vector<uint8_t>& alts) {
  // The count is of every code the pairs carry: the tuned one first, then
  // two per pair.
  std::vector<std::pair<uint8_t, uint8_t>> out = {{(uint8_t)(224 + 1 + 2 * alts.size()), tuned}};
  for (uint8_t a : alts) out.push_back({std::min(tuned, a), std::max(tuned, a)});
  return out;
}

std::vector<Group> Cycle(const Station& s) {
  std::vector<Group> out;
  auto af = AfMethodA(s.af);
  // With six AF pairs the name segments run 0, 1, 2, 3, 0, 1.
  for (size_t i = 0; i < 4 || i < af.size(); i++) {
    uint8_t a1 = 0xE0, a2 = 0xCD;  // no AF, filler
    if (i < af.size()) {
      a1 = af[i].first;
      a2 = af[i].second;
    }
    out.push_back(G0(s, (uint8_t)(i % 4), false, a1, a2));
  }
  std::string t = s.rt;
  if (t.size() < 64) t += '\r';
  // A 12-character text plus its CR makes 13 characters, hence four segments; an empty text still
  // sends one holding the CR.
  for (uint8_t seg = 0; seg * 4 < t.size(); seg++) out.push_back(G2(s, seg, false));
  return out;
}

}  // namespace rdsgen
