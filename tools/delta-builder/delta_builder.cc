/*
 * Assembles records and packages in byte vectors, using small little-endian helpers. Each record
 * starts with two zero words that seal_record fills in once the body is complete, so sealing has
 * to be the last change to a record. Sealed records can be joined by chain or carried as component
 * deltas by package, which adds its own offsets, total size and checksum. The file functions at
 * the end report failure through their result.
 */
#include "delta_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace db {

uint32_t crc32(const uint8_t* p, size_t n, uint32_t seed) {
  // zlib's table-driven CRC: the builder checks whole images more than once.
  uLong v = seed;
  for (size_t done = 0; done < n;) {
    // zlib takes the length as a uInt, so large inputs go in steps of at most 1 GiB, each
    // continuing from the previous CRC.
    uInt step = uInt(std::min<size_t>(n - done, 1u << 30));
    v = ::crc32(v, p + done, step);
    done += step;
  }
  return uint32_t(v);
}

void put_le16(bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void put_le32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites four existing bytes without growing the vector, so off + 4 must not exceed its size.
void set_le32(bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; i++) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le32(const bytes& b, size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) |
         (static_cast<uint32_t>(b[off + 3]) << 24);
}

void seal_record(bytes& rec) {
  // The length goes in first because the CRC covers it. The CRC word itself is left out, and the
  // record must already hold at least these 8 bytes.
  set_le32(rec, 4, static_cast<uint32_t>(rec.size()));
  set_le32(rec, 0, crc32(rec.data() + 4, rec.size() - 4));
}

static void put_preamble(bytes& b, const preamble& p) {
  put_le32(b, 0);
  put_le32(b, 0);
  put_le32(b, p.version);
  put_le32(b, p.scout);
  put_le32(b, p.flags);
  put_le32(b, p.flags2);
}

bytes image_delta(const image_header& h, const bytes& body) {
  bytes b;
  put_preamble(b, h.pre);
  // Sixteen words, the last five zero, bring the 24-byte preamble to 88 bytes; the four tail words
  // then put the body at offset 104.
  for (uint32_t w : {h.num_sig_exclusions, h.num_deltas, h.num_buffers, h.num_internal_buffers,
                     h.old_offset, h.new_offset, h.old_size, h.new_size, h.sector_size,
                     h.region_granularity, h.extents_value, 0u, 0u, 0u, 0u, 0u}) {
    put_le32(b, w);
  }
  for (uint32_t w : {h.tail_old_size, h.tail_new_size, h.old_crc, h.new_crc}) put_le32(b, w);
  b.insert(b.end(), body.begin(), body.end());
  seal_record(b);
  return b;
}

bytes record(const preamble& p, const bytes& body) {
  bytes b;
  put_preamble(b, p);
  b.insert(b.end(), body.begin(), body.end());
  seal_record(b);
  return b;
}

bytes fs_section(const preamble& p, const uint32_t (&words)[4], const uint16_t (&counts)[8],
                 const bytes& body) {
  bytes b;
  put_preamble(b, p);
  for (uint32_t w : words) put_le32(b, w);
  for (uint16_t c : counts) put_le16(b, c);
  b.insert(b.end(), body.begin(), body.end());
  seal_record(b);
  return b;
}

bytes partition_map(const std::vector<std::string>& names, uint32_t flags2) {
  preamble p;
  p.flags2 = flags2;
  bytes body;
  put_le32(body, static_cast<uint32_t>(names.size()));
  for (const auto& n : names) put_le32(body, static_cast<uint32_t>(n.size()));
  for (const auto& n : names) {
    // Each byte is widened to a 16-bit unit without a terminator, so the lengths above count
    // units: "ab" has length 2 and takes 4 bytes.
    for (char c : n) put_le16(body, static_cast<uint8_t>(c));
  }
  return record(p, body);
}

bytes chain(const std::vector<bytes>& records) {
  bytes out;
  for (const auto& r : records) {
    out.insert(out.end(), r.begin(), r.end());
    // flags2 is the last preamble word, at offset 20. A record too short to hold a preamble counts
    // as having no flags and is padded. The padding lies outside the record's sealed length.
    uint32_t flags2 = r.size() >= 24 ? get_le32(r, 20) : 0;
    if ((flags2 & 0x180) == 0) {
      while (out.size() % 4) out.push_back(0);
    }
  }
  return out;
}

bytes package(const std::vector<component>& comps, const uint32_t* counts, uint32_t version) {
  static const char kMagic[20] = "MirvatoEFDPackage";
  bytes b(80, 0);
  std::memcpy(b.data(), kMagic, 20);
  set_le32(b, 20, version);
  set_le32(b, 24, static_cast<uint32_t>(comps.size()));
  for (const auto& c : comps) {
    // The three words are appended after 16 zero bytes, so an entry takes 28 bytes plus 12 zero
    // bytes per item.
    bytes e(16, 0);
    put_le32(e, c.selector);
    put_le32(e, c.id);
    put_le32(e, c.items);
    e.resize(e.size() + 12 * c.items, 0);
    b.insert(b.end(), e.begin(), e.end());
  }
  // With one component and no items this is 80 + 28 = 108. The 20-byte component header follows,
  // so the offset table starts at 128 and the first delta at 136.
  uint32_t comp_header = static_cast<uint32_t>(b.size());
  set_le32(b, 32, comp_header);
  put_le32(b, 0x434F4D50);
  put_le32(b, 0);
  uint32_t n = static_cast<uint32_t>(comps.size());
  put_le32(b, counts ? counts[0] : n);
  put_le32(b, counts ? counts[1] : 0);
  put_le32(b, counts ? counts[2] : 0);
  size_t table = b.size();
  b.resize(b.size() + 8 * comps.size(), 0);
  for (size_t i = 0; i < comps.size(); i++) {
    while (b.size() % 4) b.push_back(0);
    // Offsets count from the start of the package and are taken after alignment; the stored size
    // leaves the padding out.
    set_le32(b, table + 8 * i, static_cast<uint32_t>(b.size()));
    set_le32(b, table + 8 * i + 4, static_cast<uint32_t>(comps[i].delta.size()));
    b.insert(b.end(), comps[i].delta.begin(), comps[i].delta.end());
  }
  // The total includes the CRC word still to come, and must be set before the CRC is computed over
  // everything ahead of it.
  set_le32(b, 28, static_cast<uint32_t>(b.size() + 4));
  put_le32(b, crc32(b.data(), b.size()));
  return b;
}

bool write_file(const std::string& path, const bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the expression so that the file is closed even after a short write, and
  // a failed final flush also counts as failure.
  return std::fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, bytes* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // The old contents survive a failed open, but a read error leaves whatever was read so far.
  data->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data->insert(data->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace db
