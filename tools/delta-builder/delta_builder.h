// Writes the package and delta containers the update engine reads, so that
// tests and the demo can make well-formed and deliberately damaged inputs.
// Everything is little-endian; signatures are CRC-32 (zlib's polynomial).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace db {

using bytes = std::vector<uint8_t>;

constexpr uint32_t kProtocolVersion = 70150;

uint32_t crc32(const uint8_t* p, size_t n, uint32_t seed = 0);
void put_le16(bytes& b, uint16_t v);
void put_le32(bytes& b, uint32_t v);
void set_le32(bytes& b, size_t off, uint32_t v);
uint32_t get_le32(const bytes& b, size_t off);

// Writes deltaSize (word 1) as the record's length and deltaSig (word 0) as
// the CRC-32 of bytes [4, size).
void seal_record(bytes& rec);

// The 24-byte preamble words.
struct preamble {
  uint32_t version = kProtocolVersion;
  uint32_t scout = kProtocolVersion;
  uint32_t flags = 0;
  uint32_t flags2 = 0;
};

// Image delta header block (88-byte header and 16-byte tail).
struct image_header {
  preamble pre;
  uint32_t num_sig_exclusions = 1;
  uint32_t num_deltas = 1;
  uint32_t num_buffers = 4;
  uint32_t num_internal_buffers = 0;
  uint32_t old_offset = 0;
  uint32_t new_offset = 0;
  uint32_t old_size = 0;
  uint32_t new_size = 0;
  uint32_t sector_size = 0x40000;
  uint32_t region_granularity = 0;
  uint32_t extents_value = 0;
  uint32_t tail_old_size = 0;
  uint32_t tail_new_size = 0;
  uint32_t old_crc = 0;
  uint32_t new_crc = 0;
};

// A whole image delta record: header block, then `body`, sealed.
bytes image_delta(const image_header& h, const bytes& body);
// A generic record: preamble, then `body`, sealed.
bytes record(const preamble& p, const bytes& body);
// The 56-byte file-system section header words after the preamble are taken
// from `words` (4 u32) and `counts` (8 u16); `body` follows; sealed.
bytes fs_section(const preamble& p, const uint32_t (&words)[4], const uint16_t (&counts)[8],
                 const bytes& body);
// Partition-map record (preamble with flags2 0x100) naming `names`.
bytes partition_map(const std::vector<std::string>& names, uint32_t flags2 = 0x100);
// Joins records, padding to 4 after each unless its flags2 has 0x80 or 0x100.
bytes chain(const std::vector<bytes>& records);

struct component {
  uint32_t id = 0;
  uint32_t selector = 0xFFFFFFFF;
  uint32_t items = 0;
  bytes delta;
};
// A deployment package with its component table and trailing CRC. The three
// component counts are `counts` when given, else {n, 0, 0}.
bytes package(const std::vector<component>& comps, const uint32_t* counts = nullptr,
              uint32_t version = 4);

bool write_file(const std::string& path, const bytes& data);
bool read_file(const std::string& path, bytes* data);

}  // namespace db
