// RDS group generator of the FM chip model: builds the groups a station
// broadcasts (PS, RT, PTY, TP/TA, CT, AF) as 26-bit blocks with their
// checkwords, and receives blocks back into the chip's 3-byte tuples with
// the correction class a receiver would give them.
#pragma once
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace fmrds {

// Offset words by block position.
enum Offset { kA = 0, kB = 1, kC = 2, kCp = 3, kD = 4 };

struct Station {
  uint16_t pi = 0;
  uint8_t pty = 0;
  bool tp = false;
  bool ta = false;
  bool music = true;
  std::string ps;            // up to 8 characters
  std::string rt;            // up to 64 characters; a shorter text ends with CR
  std::vector<uint16_t> af;  // FM, 10 kHz units; coded by method A
  bool ct = false;           // broadcast clock time
  uint32_t mjd = 0;
  uint8_t hour = 0, minute = 0;
  int8_t offset = 0;  // half hours
};

// A group's four information words and whether it is a version-B group.
struct Group {
  std::array<uint16_t, 4> w;
  bool version_b = false;
};

uint16_t checkword(uint16_t info, Offset off);
uint32_t encode_block(uint16_t info, Offset off);

// One full cycle of a station's groups: four 0A (PS with AF pairs), the
// 2A radiotext segments, and a 4A clock-time group when asked.
std::vector<Group> station_groups(const Station& s);

// The 26-bit blocks of groups, in order.
std::vector<uint32_t> to_blocks(const std::vector<Group>& groups);

// Receives one 26-bit block as the chip does: identifies its offset word,
// corrects up to two flipped bits (class 1) or a burst of up to five
// (class 2), else gives class 3 with the expected position's identifier.
std::array<uint8_t, 3> receive_block(uint32_t block, Offset expected);

// Receives a stream of blocks starting at a group boundary.
std::vector<uint8_t> receive_blocks(const std::vector<uint32_t>& blocks,
                                    const std::vector<Group>& groups);

}  // namespace fmrds
