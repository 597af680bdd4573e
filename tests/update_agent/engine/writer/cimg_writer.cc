#include "cimg_writer.h"

#include <zlib.h>

#include <algorithm>

namespace cw {
namespace {

constexpr uint32_t kVersion = 70150;
constexpr uint32_t kLittleEndian = 0x80000000u;
constexpr uint32_t kImageOrder = 0x8000000u;

void le16(bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void le32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void set32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
// Escaped numbers: a byte, or 0xFF and a 16-bit value, or 0xFFFF and 32 bits.
void wide(bytes& b, uint32_t v) {
  if (v < 0xFFFF) return le16(b, v);
  le16(b, 0xFFFF);
  le32(b, v);
}
void number(bytes& b, uint32_t v) {
  if (v < 0xFF) return b.push_back(uint8_t(v));
  b.push_back(0xFF);
  wide(b, v);
}
void signed_number(bytes& b, int32_t v) {
  int64_t w = v;
  uint64_t z = w >= 0 ? uint64_t(w) * 2 : uint64_t(-w) * 2 - 1;
  if (z >= 0xFFFFFFFFu) {
    number(b, 0xFFFFFFFFu);
    le32(b, uint32_t(v));
  } else {
    number(b, uint32_t(z));
  }
}
uint32_t crc(const uint8_t* p, size_t n) {
  return uint32_t(crc32(0, p, uInt(n)));
}

// A stream in both coordinates.
struct block {
  uint32_t cstart, clen, ustart, ulen;
};
std::vector<block> blocks_of(const image& img) {
  std::vector<block> out;
  uint64_t c = 0, u = 0;
  for (const stream& s : img.streams) {
    u += s.offset - c;
    u = (u + 3) & ~uint64_t(3);
    out.push_back({s.offset, uint32_t(s.packed.size()), uint32_t(u), uint32_t(s.plain.size())});
    c = s.offset + s.packed.size();
    u += s.plain.size();
  }
  return out;
}
uint32_t plain_size(const image& img, const std::vector<block>& bl) {
  if (bl.empty()) return uint32_t(img.data.size());
  const block& z = bl.back();
  return z.ustart + z.ulen + uint32_t(img.data.size() - (z.cstart + z.clen));
}

// Image map: blocks with their gaps and lengths, one chunk each, every
// chunk-table entry plain, no fix-up table.
bytes map_of(const std::vector<block>& bl, uint16_t kind) {
  bytes m;
  le16(m, uint32_t(bl.size()));
  le32(m, 0x7FFFFFFF);
  uint32_t prev = 0;
  for (const block& b : bl) {
    le16(m, kind);
    le32(m, b.cstart - prev);
    le32(m, b.ulen);
    le32(m, b.clen);
    prev = b.cstart + b.clen;
  }
  number(m, uint32_t(2 * bl.size()));
  le32(m, 0);
  return m;
}

// How much of a stream its first `n` compressed bytes give.
bool inflated_by(const stream& s, uint32_t n, uint32_t* out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  bytes plain(s.plain.size() + 1);
  z.next_in = const_cast<uint8_t*>(s.packed.data());
  z.avail_in = n;
  z.next_out = plain.data();
  z.avail_out = uInt(plain.size());
  int r = inflate(&z, Z_NO_FLUSH);
  *out = uint32_t(z.total_out);
  inflateEnd(&z);
  return r == Z_OK || r == Z_BUF_ERROR || r == Z_STREAM_END;
}

// Uncompressed start of every flash sector, then the uncompressed size: a
// sector that begins inside a stream begins where the inflate of the
// stream's bytes before it stands.
bool sector_starts(const image& img, const std::vector<block>& bl, uint32_t ss,
                   std::vector<uint32_t>* out) {
  uint32_t n = uint32_t((img.data.size() + ss - 1) / ss);
  out->clear();
  for (uint32_t s = 0; s < n; s++) {
    uint32_t c = s * ss, pc = 0, pu = 0, u = 0;
    bool done = false;
    for (size_t i = 0; i < bl.size() && !done; i++) {
      const block& b = bl[i];
      if (c < b.cstart) {
        u = pu + (c - pc);
        done = true;
      } else if (c == b.cstart) {
        u = b.ustart;
        done = true;
      } else if (c < b.cstart + b.clen) {
        uint32_t made = 0;
        if (!inflated_by(img.streams[i], c - b.cstart, &made)) return false;
        u = b.ustart + made;
        done = true;
      }
      pc = b.cstart + b.clen;
      pu = b.ustart + b.ulen;
    }
    out->push_back(done ? u : pu + (c - pc));
  }
  out->push_back(plain_size(img, bl));
  return true;
}

}  // namespace

bytes plain_form(const image& img) {
  std::vector<block> bl = blocks_of(img);
  bytes p(plain_size(img, bl), 0);
  uint32_t pc = 0, pu = 0;
  for (size_t i = 0; i < bl.size(); i++) {
    std::copy(img.data.begin() + pc, img.data.begin() + bl[i].cstart, p.begin() + pu);
    std::copy(img.streams[i].plain.begin(), img.streams[i].plain.end(), p.begin() + bl[i].ustart);
    pc = bl[i].cstart + bl[i].clen;
    pu = bl[i].ustart + bl[i].ulen;
  }
  std::copy(img.data.begin() + pc, img.data.end(), p.begin() + pu);
  return p;
}

uint32_t plain_offset(const image& img, size_t i) {
  return blocks_of(img)[i].ustart;
}

bytes compressed_delta(const image& old_img, const image& new_img, std::vector<copy> copies,
                       const options& o) {
  const uint32_t ss = o.sector_size;
  std::vector<block> ob = blocks_of(old_img), nb = blocks_of(new_img);
  std::vector<uint32_t> ou, nu;
  if (!sector_starts(old_img, ob, ss, &ou) || !sector_starts(new_img, nb, ss, &nu)) return {};
  const uint32_t ns = uint32_t(ou.size() - 1), nt = uint32_t(nu.size() - 1);
  const bytes np = plain_form(new_img);

  // Copy runs in target order, a first empty one at {0, 0} when the first
  // copy starts elsewhere; every other target byte is literal.
  std::sort(copies.begin(), copies.end(),
            [](const copy& a, const copy& b) { return a.new_pos < b.new_pos; });
  if (copies.empty() || copies[0].new_pos != 0 || copies[0].old_pos != 0)
    copies.insert(copies.begin(), {0, 0, 0});
  bytes control, lens, literal;
  uint64_t N = 0, O = 0;
  for (size_t i = 0; i < copies.size(); i++) {
    const copy& c = copies[i];
    if (i > 0) {
      // Each run opens a group of its own: source offset moved, literal
      // bytes skipped.
      signed_number(control, 0);
      signed_number(control, int32_t(int64_t(c.old_pos) - int64_t(O)));
      number(control, uint32_t(c.new_pos - N));
      literal.insert(literal.end(), np.begin() + long(N), np.begin() + c.new_pos);
    }
    number(control, 1);  // one copy part
    number(lens, c.len);
    N = uint64_t(c.new_pos) + c.len;
    O = uint64_t(c.old_pos) + c.len;
  }
  if (N < np.size()) {
    signed_number(control, int32_t(np.size() - N));
    number(control, 0);
    literal.insert(literal.end(), np.begin() + long(N), np.end());
  }

  bytes sub[6];
  // Maps, empty restart-record blocks (the engine makes the source's),
  // the literal bytes.
  sub[0] = map_of(nb, o.kind);
  bytes om = map_of(ob, o.kind);
  sub[0].insert(sub[0].end(), om.begin(), om.end());
  uint32_t area = 0;
  for (const auto& r : o.new_records) area += 2 + uint32_t(r.second.size());
  le32(sub[0], area);
  for (const auto& r : o.new_records) {
    le16(sub[0], r.first);
    le16(sub[0], uint32_t(r.second.size()));
    sub[0].insert(sub[0].end(), r.second.begin(), r.second.end());
  }
  le16(sub[0], 0xFFFF);
  le32(sub[0], 0);
  le16(sub[0], 0xFFFF);
  sub[0].insert(sub[0].end(), literal.begin(), literal.end());
  // No range lists, no filters, no difference bytes.
  le16(sub[1], 0);
  sub[1].push_back(0);
  sub[1].push_back(0);
  le32(sub[1], 0xFFFFFFFF);
  le32(sub[2], uint32_t(copies.size()));
  le32(sub[2], uint32_t(copies.size()));  // groups
  // Where spans begin: at step 0, and with a span per step at every step
  // but those inside a stretch of steps [s, t] over which target sector t
  // reads back bytes of source sector s.
  std::vector<uint32_t> firsts = {0};
  if (o.span_per_step && !o.descending) {
    std::vector<bool> joined(nt + 1, false);
    for (const copy& c : copies)
      for (uint32_t t = 0; t < nt; t++) {
        uint32_t a = std::max(c.new_pos, nu[t]), z = std::min(c.new_pos + c.len, nu[t + 1]);
        if (a >= z) continue;
        uint32_t oa = c.old_pos + (a - c.new_pos), oz = c.old_pos + (z - c.new_pos);
        for (uint32_t s2 = 0; s2 < ns && s2 < t; s2++)
          if (ou[s2] < oz && ou[s2 + 1] > oa)
            for (uint32_t k = s2 + 1; k <= t; k++) joined[k] = true;
      }
    for (uint32_t h = 1; h < nt; h++)
      if (!joined[h]) firsts.push_back(h);
  }
  le16(sub[2], uint32_t(firsts.size() + 1));  // span records
  sub[2].insert(sub[2].end(), lens.begin(), lens.end());
  // Every target sector in ascending (or descending) order; one buffer, its spans (their
  // first steps, each taking every buffered byte, none given over whole to
  // a sector); sector signatures; the uncompressed size of every flash
  // sector; the runs.
  bytes& s3 = sub[3];
  for (uint32_t h = 0; h < nt; h++) le16(s3, o.descending ? nt - 1 - h : h);
  le16(s3, 0xFFFF);
  for (size_t j = 0; j < firsts.size(); j++)
    number(s3, (j + 1 < firsts.size() ? firsts[j + 1] : nt) - firsts[j]);
  for (size_t j = 0; j < firsts.size(); j++) number(s3, 0);
  le16(s3, uint32_t(firsts.size()));
  auto sigs = [&](const bytes& img, uint32_t n) {
    for (uint32_t h = 0; n >= 2 && h < n; h++)
      le32(s3, crc(img.data() + size_t(h) * ss, std::min<size_t>(ss, img.size() - size_t(h) * ss)));
  };
  sigs(old_img.data, ns);
  sigs(new_img.data, nt);
  for (uint32_t h = 0; h < ns; h++) le32(s3, ou[h + 1] - ou[h]);
  for (uint32_t h = 0; h < nt; h++) le32(s3, nu[h + 1] - nu[h]);
  s3.insert(s3.end(), control.begin(), control.end());
  le32(sub[5], 1);  // no correction table

  // Header block, stream table (stored as they are), sealed.
  bytes d;
  uint32_t flags = (o.comp_type & 0x1F) | kLittleEndian | kImageOrder;
  for (uint32_t w : {0u, 0u, kVersion, kVersion, flags, 0u}) le32(d, w);
  uint32_t osz = uint32_t(old_img.data.size()), nsz = uint32_t(new_img.data.size());
  for (uint32_t w : {0u, 1u, 1u, 0u, 0u, 0u, osz, nsz, ss, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) le32(d, w);
  for (uint32_t w : {osz, nsz, crc(old_img.data.data(), osz), crc(new_img.data.data(), nsz)})
    le32(d, w);
  d.push_back(0);
  for (const bytes& s : sub) le32(d, uint32_t(s.size()));
  for (const bytes& s : sub) d.insert(d.end(), s.begin(), s.end());
  set32(d, 4, uint32_t(d.size()));
  set32(d, 0, crc(d.data() + 4, d.size() - 4));
  return d;
}

}  // namespace cw
