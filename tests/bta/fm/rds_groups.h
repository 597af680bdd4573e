// RDS groups as a station puts them on the air, written from the RDS
// standard's own definitions and kept apart from the controller bridge's
// generator, so that a misreading on one side shows up on the other: each
// 16-bit information word gets the 10-bit checkword of the generator
// polynomial x^10+x^8+x^7+x^5+x^4+x^3+1 plus the offset word of its block
// position; a receiver turns each 26-bit block back into the 3-byte tuple
// (block identifier, correction class, data) the decoder reads.
#pragma once
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace rdsgen {

// Block positions and their offset words.
enum Pos { kA, kB, kC, kCp, kD };
constexpr uint16_t kOffsetWord[5] = {0x0FC, 0x198, 0x168, 0x350, 0x1B4};
// Identifier nibble of each position in the decoder's tuples.
constexpr uint8_t kTupleId[5] = {0x0, 0x1, 0x2, 0x4, 0x3};

struct Group {
  std::array<uint16_t, 4> w;
  bool version_b;
};

// Remainder of a 26-bit polynomial (bit 25 the highest term) by the generator.
inline uint16_t Remainder(uint32_t v) {
  constexpr uint32_t kGen = 0x5B9;  // x^10+x^8+x^7+x^5+x^4+x^3+1
  for (int bit = 25; bit >= 10; bit--)
    if (v & (1u << bit)) v ^= kGen << (bit - 10);
  return (uint16_t)v;
}

inline uint32_t Block(uint16_t info, Pos p) {
  uint32_t m = (uint32_t)info << 10;
  return m | (uint16_t)(Remainder(m) ^ kOffsetWord[p]);
}

// Error patterns by syndrome, all within a burst of at most five bits (the
// code corrects those): one or two wrong bits are class 1, three to five
// class 2. The receiver is in sync, so it knows each block's position.
struct Correction {
  uint32_t pattern = 0;
  uint8_t cls = 3;
};
const std::array<Correction, 1024>& CorrectionTable();

std::array<uint8_t, 3> Receive(uint32_t block, Pos expected);
std::vector<uint8_t> Receive(const std::vector<uint32_t>& blocks, const std::vector<Pos>& pos);

// The 26-bit blocks of groups in order, and their positions.
std::vector<uint32_t> Blocks(const std::vector<Group>& groups);
std::vector<Pos> Positions(const std::vector<Group>& groups);
// Clean reception of groups.
std::vector<uint8_t> OnAir(const std::vector<Group>& groups);

// Block B: group type, version, TP, PTY and the five type-specific bits.
inline uint16_t BlockB(uint8_t type, bool b, bool tp, uint8_t pty, uint8_t low5) {
  return (uint16_t)(type << 12 | (b ? 1 : 0) << 11 | (tp ? 1 : 0) << 10 | (pty & 0x1F) << 5 |
                    (low5 & 0x1F));
}

struct Station {
  uint16_t pi = 0;
  uint8_t pty = 0;
  bool tp = false, ta = false, music = true;
  uint8_t di = 0;           // decoder identification, bit 3 first (segment 0)
  std::string ps;           // 8 characters
  std::string rt;           // up to 64; a shorter text ends with CR
  std::vector<uint8_t> af;  // AF codes of the list (method A)
};

// 0A (AF pair in block C) or 0B (PI in block C'), segment 0 to 3.
Group G0(const Station& s, uint8_t seg, bool b, uint8_t af1 = 0xE0, uint8_t af2 = 0xCD);
// 2A (four characters) or 2B (two characters in block D, PI in C').
Group G2(const Station& s, uint8_t seg, bool b, bool ab = false);
// 4A clock time: modified Julian day, UTC hour and minute, local offset in
// signed half hours.
Group G4A(const Station& s, uint32_t mjd, uint8_t hour, uint8_t minute, int8_t offset);
// 14A variant v with its information block; 14B with TP(ON), TA(ON).
Group G14A(const Station& s, uint8_t variant, uint16_t info, uint16_t pi_on, bool tp_on = false);
Group G14B(const Station& s, uint16_t pi_on, bool tp_on, bool ta_on);

// Method-A AF pairs of a list: the count code with the first frequency,
// then the rest two by two (a filler code 205 pads the last pair).
std::vector<std::pair<uint8_t, uint8_t>> AfMethodA(const std::vector<uint8_t>& codes);
// Method-B AF pairs of the list of a tuned frequency: the count code with
// the tuned frequency, then each alternative paired with the tuned one
// (the lower code first).
std::vector<std::pair<uint8_t, uint8_t>> AfMethodB(uint8_t tuned, const std::vector<uint8_t>& alts);

// One cycle of the station: 0A groups carrying PS and AF pairs (at least
// four, more while AF pairs are left), then the 2A radiotext segments.
std::vector<Group> Cycle(const Station& s);

// AF code of an FM frequency in 10 kHz units.
constexpr uint8_t AfCode(uint16_t f) {
  return (uint8_t)((f - 8750) / 10);
}

}  // namespace rdsgen
