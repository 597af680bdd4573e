#include "builder_cimg.h"

#include <zlib.h>

#include <algorithm>
#include <map>

#include "builder_streams.h"

namespace db {

namespace {

uint32_t le32(const bytes& b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 |
                                  uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
                            : 0;
}
uint32_t le16(const bytes& b, size_t at) {
  return at + 2 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 : 0;
}

// Inflates the stream at `at`; the bytes it took go to `used`.
bool inflate_at(const bytes& img, size_t at, size_t max_in, int wbits, size_t max_out, bytes* plain,
                size_t* used) {
  z_stream z{};
  if (inflateInit2(&z, wbits) != Z_OK) return false;
  plain->assign(max_out + 1, 0);
  z.next_in = const_cast<uint8_t*>(img.data() + at);
  z.avail_in = static_cast<uInt>(std::min(max_in, img.size() - at));
  z.next_out = plain->data();
  z.avail_out = static_cast<uInt>(plain->size());
  int r = inflate(&z, Z_FINISH);
  bool ok = r == Z_STREAM_END && z.total_out <= max_out;
  plain->resize(z.total_out);
  *used = z.total_in;
  inflateEnd(&z);
  return ok;
}

bool cramfs_dir(const bytes& img, uint32_t off, uint32_t size, int depth,
                std::vector<cimg_chunk>* out, std::string* err, std::vector<cramfs_file>* files) {
  if (depth > 32) return false;
  for (uint32_t p = off; p + 12 <= off + size;) {
    uint32_t w0 = le32(img, p), w1 = le32(img, p + 4), w2 = le32(img, p + 8);
    uint32_t mode = w0 & 0xFFFF, fsize = w1 & 0xFFFFFF;
    uint32_t namelen = (w2 & 0x3F) * 4, data = (w2 >> 6) * 4;
    if ((mode & 0xF000) == 0x4000 && fsize) {
      if (!cramfs_dir(img, data, fsize, depth + 1, out, err, files)) return false;
    } else if ((mode & 0xF000) == 0x8000 && fsize) {
      uint32_t blocks = (fsize + 4095) / 4096;
      uint32_t start = data + 4 * blocks;
      if (files) files->push_back({p, data, start, fsize});
      for (uint32_t k = 0; k < blocks; k++) {
        uint32_t end = le32(img, data + 4 * k);
        if (end < start || end > img.size()) {
          *err = "cramfs block pointer out of the image";
          return false;
        }
        cimg_chunk c{start, {}, bytes(img.begin() + start, img.begin() + end)};
        size_t used = 0;
        if (!inflate_at(img, start, end - start, 15, 4096, &c.plain, &used)) {
          *err = "cramfs block does not inflate";
          return false;
        }
        out->push_back(c);
        start = end;
      }
    }
    p += 12 + namelen;
  }
  return true;
}

}  // namespace

bool cramfs_chunks(const bytes& img, std::vector<cimg_chunk>* out, std::string* err,
                   std::vector<cramfs_file>* files) {
  out->clear();
  if (files) files->clear();
  if (img.size() < 76 || le32(img, 0) != 0x28CD3D45) {
    *err = "not a cramfs image";
    return false;
  }
  uint32_t w1 = le32(img, 68), w2 = le32(img, 72);
  return cramfs_dir(img, (w2 >> 6) * 4, w1 & 0xFFFFFF, 0, out, err, files);
}

bool zip_chunks(const bytes& zip, std::vector<cimg_chunk>* out, std::string* err) {
  out->clear();
  size_t p = 0;
  while (le32(zip, p) == 0x04034B50) {
    uint32_t flags = le16(zip, p + 6), method = le16(zip, p + 8);
    uint32_t csize = le32(zip, p + 18), usize = le32(zip, p + 22);
    uint32_t n = le16(zip, p + 26), e = le16(zip, p + 28);
    size_t data = p + 30 + n + e;
    if ((flags & 8) || data + csize > zip.size()) {
      *err = "zip member without sizes in its local header";
      return false;
    }
    if (method == 8) {
      cimg_chunk c{uint32_t(data), {}, bytes(zip.begin() + data, zip.begin() + data + csize)};
      size_t used = 0;
      if (!inflate_at(zip, data, csize, -15, usize, &c.plain, &used) || c.plain.size() != usize) {
        *err = "zip member does not inflate";
        return false;
      }
      out->push_back(c);
    }
    p = data + csize;
  }
  return true;
}

bool squashfs_chunks(const bytes& img, std::vector<cimg_chunk>* out, std::string* err) {
  out->clear();
  if (img.size() < 96 || le32(img, 0) != 0x73717368) {
    *err = "not a squashfs image";
    return false;
  }
  uint64_t end = le32(img, 40) | uint64_t(le32(img, 44)) << 32;  // bytes used
  if (end > img.size()) end = img.size();
  for (size_t p = 96; p + 2 < end;) {
    // zlib header: deflate, 32 KiB window, check bits right.
    size_t used = 0;
    cimg_chunk c{uint32_t(p), {}, {}};
    if (img[p] == 0x78 && ((img[p] << 8) | img[p + 1]) % 31 == 0 &&
        inflate_at(img, p, end - p, 15, 1 << 20, &c.plain, &used)) {
      c.packed.assign(img.begin() + p, img.begin() + p + used);
      out->push_back(c);
      p += used;
    } else {
      p++;
    }
  }
  if (out->empty()) *err = "no zlib stream found";
  return !out->empty();
}

bool distinct_streams(std::vector<cimg_chunk>* s, std::string* err) {
  std::stable_sort(s->begin(), s->end(),
                   [](const cimg_chunk& a, const cimg_chunk& b) { return a.offset < b.offset; });
  std::vector<cimg_chunk> out;
  for (cimg_chunk& c : *s) {
    if (!out.empty() && out.back().offset == c.offset && out.back().packed == c.packed) continue;
    if (!out.empty() && c.offset < out.back().offset + out.back().packed.size()) {
      *err = "compressed streams overlap";
      return false;
    }
    out.push_back(std::move(c));
  }
  s->swap(out);
  return true;
}

void fit_rows(std::vector<cimg_chunk>* chunks, const recompress_fn& recompress, bytes* table,
              uint32_t* rows) {
  // The tail each chunk needs from a row; the longest of one size sets the
  // row, which every chunk of that size must end with.
  std::vector<size_t> need(chunks->size());
  std::map<uint32_t, size_t> longest;  // compressed size -> index of the chunk
  for (size_t i = 0; i < chunks->size(); i++) {
    const cimg_chunk& c = (*chunks)[i];
    uint32_t size = uint32_t(c.packed.size());
    bytes got = recompress(c.plain, size);
    got.resize(size);
    size_t first = 0;
    while (first < size && got[first] == c.packed[first]) first++;
    need[i] = size - first;
    if (need[i] > 0xFFFF) continue;
    auto it = longest.find(size);
    if (it == longest.end() || need[i] > need[it->second]) longest[size] = i;
  }
  std::vector<cimg_chunk> kept;
  for (size_t i = 0; i < chunks->size(); i++) {
    cimg_chunk& c = (*chunks)[i];
    if (need[i] > 0xFFFF) continue;
    const cimg_chunk& ref = (*chunks)[longest[uint32_t(c.packed.size())]];
    size_t len = need[longest[uint32_t(c.packed.size())]];
    if (!std::equal(c.packed.end() - long(len), c.packed.end(), ref.packed.end() - long(len)))
      continue;
    kept.push_back(c);
  }
  table->clear();
  *rows = 0;
  for (const auto& [size, i] : longest) {
    size_t len = need[i];
    if (len == 0) continue;
    const bytes& p = (*chunks)[i].packed;
    put_le32(*table, size);
    put_le16(*table, uint16_t(len));
    table->insert(table->end(), p.end() - long(len), p.end());
    (*rows)++;
  }
  chunks->swap(kept);
}

bool fixup_rows(const std::vector<cimg_chunk>& chunks, const recompress_fn& recompress,
                bytes* table, uint32_t* rows, std::string* err) {
  // Per compressed size: the longest tail any of its chunks needs, then one
  // row that every chunk of that size must end with.
  std::map<uint32_t, size_t> need;
  std::map<uint32_t, const cimg_chunk*> first_of;
  for (const cimg_chunk& c : chunks) {
    uint32_t size = uint32_t(c.packed.size());
    bytes got = recompress(c.plain, size);
    got.resize(size);
    size_t first = 0;
    while (first < size && got[first] == c.packed[first]) first++;
    if (!first_of.count(size)) first_of[size] = &c;
    if (first < size) need[size] = std::max(need[size], size - first);
  }
  table->clear();
  for (const auto& [size, len] : need) {
    if (len > 0xFFFF) {
      *err = "a row longer than 65535 bytes";
      return false;
    }
    const bytes& p = first_of[size]->packed;
    bytes row(p.end() - long(len), p.end());
    for (const cimg_chunk& c : chunks) {
      if (c.packed.size() == size &&
          !std::equal(row.begin(), row.end(), c.packed.end() - long(len))) {
        *err = "two chunks of one compressed size need different rows";
        return false;
      }
    }
    put_le32(*table, size);
    put_le16(*table, uint16_t(len));
    table->insert(table->end(), row.begin(), row.end());
  }
  *rows = uint32_t(need.size());
  return true;
}

bytes image_map_stream(uint32_t chunk_size, const std::vector<map_block>& blocks,
                       const std::vector<uint32_t>& runs, const bytes& fixup) {
  bytes b;
  put_le16(b, uint16_t(blocks.size()));
  put_le32(b, chunk_size);
  for (const auto& k : blocks) {
    put_le16(b, k.kind);
    put_le32(b, k.gap);
    put_le32(b, k.ulen | (k.stored ? 0x80000000u : 0));
    put_le32(b, k.clen);
  }
  for (const auto& k : blocks)
    for (uint32_t len : k.chunk_lens) put_number_wide(b, len);
  for (uint32_t r : runs) put_number(b, r);
  put_le32(b, uint32_t(fixup.size()));
  b.insert(b.end(), fixup.begin(), fixup.end());
  return b;
}

}  // namespace db
