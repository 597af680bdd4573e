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

uint32_t word(const bytes& b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 |
                                  uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
                            : 0;
}

bool inflate_page(const bytes& img, uint32_t a, uint32_t z, bytes* plain) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  plain->assign(4097, 0);
  zs.next_in = const_cast<uint8_t*>(img.data() + a);
  zs.avail_in = z - a;
  zs.next_out = plain->data();
  zs.avail_out = uInt(plain->size());
  bool ok = inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.total_out <= 4096;
  plain->resize(zs.total_out);
  inflateEnd(&zs);
  return ok;
}

bool cramfs_walk(const bytes& img, uint32_t off, uint32_t size, int depth, image* out) {
  if (depth > 16) return false;
  for (uint64_t p = off; p + 12 <= uint64_t(off) + size;) {
    uint32_t mode = word(img, p) & 0xFFFF, fsize = word(img, p + 4) & 0xFFFFFF;
    uint32_t w2 = word(img, p + 8), data = (w2 >> 6) * 4;
    if ((mode & 0xF000) == 0x4000 && fsize && !cramfs_walk(img, data, fsize, depth + 1, out))
      return false;
    if ((mode & 0xF000) == 0x8000 && fsize) {
      uint32_t n = (fsize + 4095) / 4096, start = data + 4 * n;
      out->files.push_back({uint32_t(p), start, fsize});
      bool seen = false;
      for (const stream& s : out->streams) seen |= s.offset == start;
      for (uint32_t k = 0; k < n && !seen; k++) {
        uint32_t end = word(img, data + 4 * k);
        stream s{start, bytes(img.begin() + start, img.begin() + std::max(start, end)), {}};
        if (end < start || end > img.size() || !inflate_page(img, start, end, &s.plain))
          return false;
        out->streams.push_back(s);
        start = end;
      }
    }
    p += 12 + 4 * (w2 & 0x3F);
  }
  return true;
}

// A block in both coordinates: one stream, or a cramfs file's pages.
struct block {
  uint32_t cstart, clen, ustart, ulen;
  std::vector<size_t> pages;  // its streams
};
std::vector<block> blocks_of(const image& img) {
  std::vector<block> out;
  std::vector<std::vector<size_t>> groups;
  if (img.files.empty()) {
    for (size_t i = 0; i < img.streams.size(); i++) groups.push_back({i});
  } else {
    std::vector<cramfs_file> files = img.files;
    std::sort(files.begin(), files.end(), [](const cramfs_file& a, const cramfs_file& b) {
      return a.first_page < b.first_page;
    });
    for (size_t f = 0; f < files.size(); f++) {
      if (f > 0 && files[f].first_page == files[f - 1].first_page) continue;
      size_t i = 0;
      while (i < img.streams.size() && img.streams[i].offset != files[f].first_page) i++;
      std::vector<size_t> g;
      for (uint32_t k = 0; k < (files[f].size + 4095) / 4096; k++) g.push_back(i + k);
      groups.push_back(g);
    }
  }
  uint64_t c = 0, u = 0;
  for (const auto& g : groups) {
    const stream& first = img.streams[g.front()];
    const stream& last = img.streams[g.back()];
    u += first.offset - c;
    u = (u + 3) & ~uint64_t(3);
    block b{first.offset, uint32_t(last.offset + last.packed.size() - first.offset), uint32_t(u), 0,
            g};
    for (size_t i : g) b.ulen += uint32_t(img.streams[i].plain.size());
    out.push_back(b);
    c = b.cstart + b.clen;
    u += b.ulen;
  }
  return out;
}
uint32_t plain_size(const image& img, const std::vector<block>& bl) {
  if (bl.empty()) return uint32_t(img.data.size());
  const block& z = bl.back();
  return z.ustart + z.ulen + uint32_t(img.data.size() - (z.cstart + z.clen));
}
// Chunk-table entries before block i, and in all.
uint32_t entries_before(const std::vector<block>& bl, size_t i) {
  uint32_t n = 0;
  for (size_t j = 0; j < i; j++) n += uint32_t(bl[j].pages.size()) + 1;
  return n;
}
void put32(bytes& b, size_t at, uint32_t v) {
  if (at + 4 <= b.size()) set32(b, at, v);
}

// cramfs block pointers and inode offsets in the uncompressed form: zeros
// (form 1), or intermediate pointers, each file's inode moved by its place
// in the intermediate layout and the size word made from that layout.
void cramfs_fix(const image& img, const std::vector<block>& bl, uint32_t form, bytes* plain) {
  uint32_t pc = 0, pu = 0;
  for (size_t i = 0; i < bl.size(); i++) {
    const block& b = bl[i];
    uint32_t n = uint32_t(b.pages.size()), index = entries_before(bl, i);
    for (uint32_t k = 0; k < n; k++) {
      uint32_t at = pu + (b.cstart - 4 * (n - k) - pc);
      uint32_t upto = std::min((k + 1) * 4096, b.ulen);
      put32(*plain, at, form == 1 ? 0 : b.ustart + 12 * (index + k + 1) + upto);
    }
    pc = b.cstart + b.clen;
    pu = b.ustart + b.ulen;
  }
  if (form == 1 || bl.empty()) return;
  for (const cramfs_file& f : img.files) {
    size_t i = 0;
    while (bl[i].cstart != f.first_page) i++;
    const block& b = bl[i];
    uint32_t n = uint32_t(b.pages.size());
    uint32_t real = (b.cstart - 4 * n) >> 2;
    uint32_t v = real + ((b.ustart + 12 * entries_before(bl, i) - b.cstart) >> 2) - n;
    put32(*plain, f.inode + 8, (v << 6) | (word(img.data, f.inode + 8) & 0x3F));
  }
  const block& z = bl.back();
  uint32_t size = (z.ustart + z.ulen + 12 * entries_before(bl, bl.size()) + 0x80000004u) & ~3u;
  put32(*plain, 4, size);
}

// One image's part of the cramfs record: the size word, the bytes the
// inodes take, and each file's inode with its block.
bytes cramfs_part(const image& img, const std::vector<block>& bl) {
  bytes r;
  le32(r, word(img.data, 4));
  uint32_t p = 64;
  for (uint32_t i = 0, n = word(img.data, 44); i < n; i++)
    p += 12 + 4 * (word(img.data, p + 8) & 0x3F);
  le32(r, p);
  r.push_back(0);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const cramfs_file& f : img.files)
    for (size_t i = 0; i < bl.size(); i++)
      if (bl[i].cstart == f.first_page) pairs.push_back({f.inode, uint32_t(i)});
  std::sort(pairs.begin(), pairs.end());
  number(r, uint32_t(pairs.size()));
  uint32_t prev = 0;
  for (auto [at, k] : pairs) {
    number(r, at - prev);
    number(r, k);
    prev = at;
  }
  return r;
}

// Image map: blocks with their gaps and lengths, a cramfs file chunked at
// its pages, every chunk-table entry plain, no fix-up table. Empty when a
// chunk would read as stored.
bytes map_of(const image& img, const std::vector<block>& bl, uint16_t kind) {
  bytes m;
  bool chunked = !img.files.empty();
  le16(m, uint32_t(bl.size()));
  le32(m, chunked ? 4096 : 0x7FFFFFFF);
  uint32_t prev = 0;
  for (const block& b : bl) {
    le16(m, kind);
    le32(m, b.cstart - prev);
    le32(m, b.ulen);
    le32(m, b.clen);
    prev = b.cstart + b.clen;
  }
  for (const block& b : bl)
    for (size_t k = 0; k < b.pages.size(); k++) {
      const stream& s = img.streams[b.pages[k]];
      if (chunked && s.packed.size() == (k + 1 < b.pages.size() ? 4096 : s.plain.size())) return {};
      if (k + 1 < b.pages.size()) wide(m, uint32_t(s.packed.size()));
    }
  number(m, entries_before(bl, bl.size()));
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
// sector that begins inside a chunk begins where the inflate of the
// chunk's bytes before it stands.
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
      } else if (c < b.cstart + b.clen) {
        uint32_t at = b.cstart;
        for (size_t k = 0; k < b.pages.size() && !done; k++) {
          const stream& st = img.streams[b.pages[k]];
          if (c < at + st.packed.size()) {
            uint32_t made = 0;
            if (!inflated_by(st, c - at, &made)) return false;
            u = b.ustart + uint32_t(k) * 4096 + made;
            done = true;
          }
          at += uint32_t(st.packed.size());
        }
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

image cramfs_image(const bytes& data) {
  image img{data, {}, {}};
  if (word(data, 0) != 0x28CD3D45 ||
      !cramfs_walk(data, (word(data, 72) >> 6) * 4, word(data, 68) & 0xFFFFFF, 0, &img))
    return {};
  std::sort(img.streams.begin(), img.streams.end(),
            [](const stream& a, const stream& b) { return a.offset < b.offset; });
  return img;
}

bytes plain_form(const image& img, uint32_t cramfs_form) {
  std::vector<block> bl = blocks_of(img);
  bytes p(plain_size(img, bl), 0);
  uint32_t pc = 0, pu = 0;
  for (const block& b : bl) {
    std::copy(img.data.begin() + pc, img.data.begin() + b.cstart, p.begin() + pu);
    uint32_t at = b.ustart;
    for (size_t i : b.pages) {
      std::copy(img.streams[i].plain.begin(), img.streams[i].plain.end(), p.begin() + at);
      at += uint32_t(img.streams[i].plain.size());
    }
    pc = b.cstart + b.clen;
    pu = b.ustart + b.ulen;
  }
  std::copy(img.data.begin() + pc, img.data.end(), p.begin() + pu);
  if (!img.files.empty()) cramfs_fix(img, bl, cramfs_form, &p);
  return p;
}

std::vector<uint32_t> sector_ustarts(const image& img, uint32_t sector_size) {
  std::vector<uint32_t> out;
  if (!sector_starts(img, blocks_of(img), sector_size, &out)) out.clear();
  return out;
}

std::vector<uint32_t> read_from(const image& img) {
  std::vector<block> bl = blocks_of(img);
  std::vector<uint32_t> out(plain_size(img, bl));
  uint32_t pc = 0, pu = 0;
  auto gap = [&](uint32_t cend, uint32_t uend) {
    for (uint32_t u = pu; u < uend; u++) out[u] = pc + std::min(u - pu, cend - pc);
  };
  for (const block& b : bl) {
    gap(b.cstart, b.ustart);
    uint32_t at = b.cstart, us = b.ustart;
    for (size_t i : b.pages) {
      for (size_t k = 0; k < img.streams[i].plain.size(); k++) out[us++] = at;
      at += uint32_t(img.streams[i].packed.size());
    }
    pc = b.cstart + b.clen;
    pu = b.ustart + b.ulen;
  }
  gap(uint32_t(img.data.size()), uint32_t(out.size()));
  return out;
}

uint32_t plain_offset(const image& img, size_t i) {
  return blocks_of(img)[i].ustart;
}

bytes maps_and_records(const image& old_img, const image& new_img, const options& o) {
  std::vector<block> ob = blocks_of(old_img), nb = blocks_of(new_img);
  bytes m = map_of(new_img, nb, o.kind), om = map_of(old_img, ob, o.kind);
  if (m.empty() || om.empty()) return {};
  m.insert(m.end(), om.begin(), om.end());
  uint32_t area = 0;
  for (const auto& r : o.new_records) area += 2 + uint32_t(r.second.size());
  le32(m, area);
  for (const auto& r : o.new_records) {
    le16(m, r.first);
    le16(m, uint32_t(r.second.size()));
    m.insert(m.end(), r.second.begin(), r.second.end());
  }
  le16(m, 0xFFFF);
  // No source records: the engine makes those it needs.
  le32(m, 0);
  le16(m, 0xFFFF);
  if (o.comp_type == 3) {
    m.push_back(uint8_t(o.cramfs_form));
    if (o.cramfs_form == 2)
      for (bytes part : {cramfs_part(new_img, nb), cramfs_part(old_img, ob)})
        m.insert(m.end(), part.begin(), part.end());
  }
  return m;
}

bytes compressed_delta(const image& old_img, const image& new_img, std::vector<copy> copies,
                       const options& o) {
  const uint32_t ss = o.sector_size;
  std::vector<block> ob = blocks_of(old_img), nb = blocks_of(new_img);
  std::vector<uint32_t> ou, nu;
  if (!sector_starts(old_img, ob, ss, &ou) || !sector_starts(new_img, nb, ss, &nu)) return {};
  const uint32_t ns = uint32_t(ou.size() - 1), nt = uint32_t(nu.size() - 1);
  const bytes np = plain_form(new_img, o.cramfs_form);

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
  // Maps and records, then the literal bytes.
  sub[0] = maps_and_records(old_img, new_img, o);
  if (sub[0].empty()) return {};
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
