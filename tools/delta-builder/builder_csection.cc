#include "builder_csection.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "builder_plan.h"
#include "builder_streams.h"
#include "eng_cimg.h"
#include "eng_csection.h"
#include "eng_zimg.h"
#include "engine_int.h"

namespace db {

std::vector<uint32_t> group_chunks(std::vector<cimg_chunk>* streams, uint32_t chunk) {
  std::vector<uint32_t> groups;
  if (chunk == 0x7FFFFFFF) {
    groups.assign(streams->size(), 1);
    return groups;
  }
  // A file's blocks follow each other, each but the last a whole chunk.
  std::vector<cimg_chunk> kept;
  for (size_t i = 0; i < streams->size();) {
    size_t j = i + 1;
    while (j < streams->size() && (*streams)[j - 1].plain.size() == chunk &&
           (*streams)[j].offset == (*streams)[j - 1].offset + (*streams)[j - 1].packed.size())
      j++;
    // The map marks a chunk of the chunk's length (the last: of its plain
    // length) as stored as it is: such a file stays bytes of the image.
    bool representable = true;
    for (size_t k = i; k < j; k++) {
      const cimg_chunk& c = (*streams)[k];
      size_t as_stored = k + 1 < j ? chunk : c.plain.size();
      representable &= c.packed.size() != as_stored && c.plain.size() <= chunk;
    }
    if (representable) {
      groups.push_back(uint32_t(j - i));
      kept.insert(kept.end(), streams->begin() + long(i), streams->begin() + long(j));
    }
    i = j;
  }
  streams->swap(kept);
  return groups;
}

bool cimg_layout_from_streams(const bytes& image, const std::vector<cimg_chunk>& streams,
                              const recompress_fn& recompress, cimg_layout* out, std::string* err,
                              uint16_t kind, const bytes* rows, uint32_t chunk,
                              const std::vector<uint32_t>* groups) {
  bytes table = rows ? *rows : bytes();
  out->rows = 0;
  if (recompress && !fixup_rows(streams, recompress, &table, &out->rows, err)) return false;
  std::vector<uint32_t> one(streams.size(), 1);
  const std::vector<uint32_t>& g = groups ? *groups : one;
  std::vector<map_block> blocks;
  out->plain.clear();
  uint32_t end = 0;
  uint64_t entries = 0;
  for (size_t gi = 0, i = 0; gi < g.size(); i += g[gi], gi++) {
    if (i + g[gi] > streams.size()) {
      *err = "stream groups pass the streams";
      return false;
    }
    const cimg_chunk& c = streams[i];
    const cimg_chunk& last = streams[i + g[gi] - 1];
    uint32_t cend = last.offset + uint32_t(last.packed.size());
    if (c.offset < end || cend > image.size()) {
      *err = "compressed streams overlap or pass the image end";
      return false;
    }
    map_block mb{kind, c.offset - end, 0, cend - c.offset, false, {}};
    size_t gap_at = out->plain.size();
    out->plain.insert(out->plain.end(), image.begin() + end, image.begin() + c.offset);
    // A chunked file's block pointers (one word a chunk before its first
    // block) change with every compressed length: the engine writes them
    // from the map, the uncompressed form holds zeros.
    uint32_t words = g[gi];
    if (chunk != 0x7FFFFFFF && 4ull * words <= c.offset - end)
      std::fill(out->plain.begin() + long(gap_at + (c.offset - end) - 4 * words),
                out->plain.begin() + long(gap_at + (c.offset - end)), 0);
    out->plain.resize((out->plain.size() + 3) & ~size_t(3));
    for (uint32_t k = 0; k < g[gi]; k++) {
      const cimg_chunk& ck = streams[i + k];
      out->plain.insert(out->plain.end(), ck.plain.begin(), ck.plain.end());
      mb.ulen += uint32_t(ck.plain.size());
      if (k + 1 < g[gi]) mb.chunk_lens.push_back(uint32_t(ck.packed.size()));
    }
    entries += g[gi] + 1;
    blocks.push_back(mb);
    end = cend;
  }
  if (blocks.size() > 0xFFFF) {
    *err = "more than 65535 compressed streams";
    return false;
  }
  out->plain.insert(out->plain.end(), image.begin() + end, image.end());
  // No chunk is kept unchanged: one run covers the whole chunk table.
  out->map = image_map_stream(chunk, blocks, {uint32_t(entries + 1)}, table);
  return true;
}

namespace {

// Where a stretch of the uncompressed image lies in the compressed one.
struct span {
  uint32_t cstart, clen, ustart, ulen;
  const bytes* packed;
  const bytes* plain;
};

std::vector<span> spans_of(const std::vector<cimg_chunk>& streams) {
  std::vector<span> out;
  uint32_t pc = 0, pu = 0;
  for (const cimg_chunk& c : streams) {
    pu += c.offset - pc;
    pu = (pu + 3) & ~3u;
    out.push_back(
        {c.offset, uint32_t(c.packed.size()), pu, uint32_t(c.plain.size()), &c.packed, &c.plain});
    pc = c.offset + uint32_t(c.packed.size());
    pu += uint32_t(c.plain.size());
  }
  return out;
}

// Where each flash sector's restart record lets the engine's inflate
// begin (uncompressed), UINT32_MAX for a sector without one.
using record_starts = std::vector<uint32_t>;

// Flash sectors the engine reads for uncompressed bytes [u0, u1) of an
// image: the bytes themselves between blocks; in a block, from the sector
// of the latest restart record at or before u0 (else the block's start) to
// the first sector boundary inside the block at or after u1 (else the
// block's end).
void sectors_read(const std::vector<span>& sp, uint32_t size, uint32_t u0, uint32_t u1, uint32_t ss,
                  const record_starts& at, std::set<uint32_t>* out) {
  if (u0 >= u1) return;
  auto add = [&](uint32_t c0, uint32_t c1) {
    for (uint32_t s = c0 / ss; c0 < c1 && uint64_t(s) * ss < c1; s++) out->insert(s);
  };
  uint32_t pc = 0, pu = 0;
  auto gap = [&](uint32_t cend) {
    uint32_t stored_end = pu + (cend - pc);
    uint32_t a = std::max(pu, u0), z = std::min(stored_end, u1);
    if (a < z) add(pc + (a - pu), pc + (z - pu));
  };
  for (const span& b : sp) {
    gap(b.cstart);
    if (b.ustart < u1 && b.ustart + b.ulen > u0) {
      uint32_t from = b.cstart, to = b.cstart + b.clen;
      uint32_t a = std::max(u0, b.ustart), z = std::min(u1, b.ustart + b.ulen);
      for (uint32_t h = b.cstart / ss + 1; h < at.size() && uint64_t(h) * ss < b.cstart + b.clen;
           h++) {
        if (at[h] == UINT32_MAX) continue;
        if (at[h] <= a) from = h * ss;
        if (at[h] >= z) {
          to = h * ss;
          break;
        }
      }
      add(from, to);
    }
    pc = b.cstart + b.clen;
    pu = b.ustart + b.ulen;
  }
  gap(size);
}

// One pass of the engine's inflate over a stream, region by region between
// the flash-sector boundaries inside it: where the inflate stands at each
// boundary (`made`), and with `records` the restart record the engine
// resumes from there: the state, the 0 to 3 bytes after the last whole
// word, and the history that the next 32 KiB and a match reach back to.
struct boundary {
  uint32_t sector;
  uint32_t made;
  bytes record;
};
constexpr uint32_t kWindow = 0x8000;

bool stream_boundaries(const span& b, uint32_t ss, bool records, std::vector<boundary>* out) {
  out->clear();
  const bytes& packed = *b.packed;
  const bytes& plain = *b.plain;
  uint8_t blob_in[ZIMG_BLOB_MAX], blob_out[ZIMG_BLOB_MAX];
  store_le16(blob_in, 0);
  std::vector<uint8_t> window(kWindow), scratch(b.ulen + 64 * 1024);
  auto fill_window = [&](uint32_t made) {
    uint32_t have = std::min(made, kWindow);
    std::fill(window.begin(), window.end() - have, 0);
    std::copy(plain.begin() + (made - have), plain.begin() + made, window.end() - have);
  };
  std::vector<bytes> blobs;
  uint32_t prev_c = 0, prev_made = 0;
  for (uint32_t h = b.cstart / ss + 1; uint64_t(h) * ss < b.cstart + b.clen; h++) {
    uint32_t at = h * ss - b.cstart;
    if (at == 0) continue;
    fill_window(prev_made);
    store_le16(blob_out, 0);
    int32_t got = zimg_inflate_region(packed.data() + prev_c, scratch.data(),
                                      load_le16(blob_in) ? blob_in : nullptr, nullptr, blob_out,
                                      nullptr, window.data(), at - prev_c, uint32_t(scratch.size()),
                                      zimg_alloc, zimg_release);
    if (got < 0 || prev_made + uint32_t(got) > b.ulen || load_le16(blob_out) == 0 ||
        load_le16(blob_out) + 2u > ZIMG_BLOB_MAX)
      return false;
    prev_made += uint32_t(got);
    prev_c = at;
    out->push_back({h, prev_made, {}});
    blobs.emplace_back(blob_out, blob_out + load_le16(blob_out) + 2);
    std::memcpy(blob_in, blob_out, load_le16(blob_out) + 2);
  }
  if (!records) return true;
  std::vector<uint8_t> hist(ZIMG_HIST_MAX + 64 * 1024);
  for (size_t i = 0; i < out->size(); i++) {
    boundary& bd = (*out)[i];
    uint32_t at = bd.sector * ss - b.cstart;
    // No match reaches back further than the window: the history ends once
    // that much more has been made.
    size_t j = i + 1;
    while (j < out->size() && (*out)[j].made < bd.made + kWindow + 258) j++;
    uint32_t end_c = j < out->size() ? (*out)[j].sector * ss - b.cstart : b.clen;
    fill_window(bd.made);
    store_le16(hist.data(), 0);
    int32_t got = zimg_inflate_region(packed.data() + at, scratch.data(), blobs[i].data(), nullptr,
                                      nullptr, hist.data(), window.data(), end_c - at,
                                      uint32_t(scratch.size()), zimg_alloc, zimg_release);
    uint32_t hist_len = uint16_t(load_le16(hist.data()));
    if (got < 0) return false;
    uint32_t blob_len = uint32_t(blobs[i].size());
    uint32_t carry = bd.made & 3;
    uint32_t part1 = 4 + blob_len + carry + 1;
    bytes& r = bd.record;
    put_le16(r, uint16_t(part1));
    put_le32(r, bd.made);
    r.insert(r.end(), blobs[i].begin(), blobs[i].end());
    r.insert(r.end(), plain.begin() + (bd.made - carry), plain.begin() + bd.made);
    r.push_back(uint8_t(carry));
    r.insert(r.end(), hist.begin(), hist.begin() + 2 + hist_len);
    if (r.size() > 0xFFFF) return false;
  }
  return true;
}

// Restart records of an image: with `deflate`, one for every flash sector
// that begins inside a stream, so that the engine can inflate the stream
// from there once the sectors before it are rewritten, and inflate only
// between sector boundaries. `at` gets where each record's inflate begins.
bool make_records(const std::vector<span>& sp, uint32_t size, uint32_t ss, bool deflate,
                  std::vector<bytes>* recs, record_starts* at) {
  uint32_t n = uint32_t((uint64_t(size) + ss - 1) / ss);
  at->assign(n, UINT32_MAX);
  recs->assign(n, {});
  if (!deflate) return true;
  std::vector<boundary> bds;
  for (const span& b : sp) {
    if (!stream_boundaries(b, ss, true, &bds)) return false;
    for (boundary& bd : bds) {
      (*at)[bd.sector] = b.ustart + bd.made;
      (*recs)[bd.sector] = std::move(bd.record);
    }
  }
  return true;
}

// The restart-record block of a map in sub-stream 0 with the records `at`
// keeps: {u32 size, records {u16 sector, u16 length, bytes}, u16 0xFFFF}.
bytes restart_block(const std::vector<bytes>& recs, const record_starts& at) {
  bytes body;
  uint32_t held = 0;  // the engine keeps each as {u16 length, bytes}
  for (size_t h = 0; h < recs.size(); h++) {
    if (at[h] == UINT32_MAX) continue;
    put_le16(body, uint16_t(h));
    put_le16(body, uint16_t(recs[h].size()));
    body.insert(body.end(), recs[h].begin(), recs[h].end());
    held += 2 + uint32_t(recs[h].size());
  }
  bytes out;
  put_le32(out, held);
  out.insert(out.end(), body.begin(), body.end());
  put_le16(out, 0xFFFF);
  return out;
}

// Uncompressed start of each flash sector of an image (one more entry: the
// uncompressed length). A sector that begins inside a deflate stream
// (`cut`) begins where the inflate of the stream's bytes before it stands,
// so that its own bytes are what inflating them gives; otherwise the
// stream belongs whole to the sector it begins in. Bytes between streams
// belong to their own sector. One inflate pass over each stream.
bool sector_starts(const std::vector<span>& sp, uint32_t size, uint32_t ss, uint32_t ulen, bool cut,
                   std::vector<uint32_t>* out, std::string* err) {
  uint32_t n = uint32_t((uint64_t(size) + ss - 1) / ss);
  std::vector<uint32_t>& u = *out;
  u.assign(n + 1, ulen);
  uint32_t pc = 0, pu = 0, h = 0;
  std::vector<boundary> bds;
  for (const span& b : sp) {
    for (; h < n && uint64_t(h) * ss <= b.cstart; h++)
      u[h] = h * ss == b.cstart ? b.ustart : pu + (h * ss - pc);
    if (cut) {
      if (!stream_boundaries(b, ss, false, &bds)) {
        *err = "a compressed stream does not inflate";
        return false;
      }
      for (const boundary& bd : bds) u[bd.sector] = b.ustart + bd.made;
    } else {
      for (uint32_t k = h; k < n && uint64_t(k) * ss < b.cstart + b.clen; k++)
        u[k] = b.ustart + b.ulen;
    }
    while (h < n && uint64_t(h) * ss < b.cstart + b.clen) h++;
    pc = b.cstart + b.clen;
    pu = b.ustart + b.ulen;
  }
  for (; h < n; h++) u[h] = pu + (h * ss - pc);
  return true;
}

// Sectors of `starts` whose stretch meets [a, z).
void stretch_sectors(const std::vector<uint32_t>& starts, uint32_t a, uint32_t z,
                     std::set<uint32_t>* out) {
  for (uint32_t s = 0; s + 1 < starts.size(); s++)
    if (starts[s] < z && starts[s + 1] > a) out->insert(s);
}

// Buffer spans given over whole to the source sectors saved: buffer k's
// first span starts at 0, each later one at its save step; the key names
// the step at which the sector is saved.
void encode_saved_spans(bytes& s3, const std::vector<std::vector<uint32_t>>& saves, uint32_t n,
                        uint32_t* records) {
  *records = 0;
  for (size_t k = 0; k < saves.size(); k++) {
    bool last = k + 1 == saves.size();
    std::vector<uint32_t> firsts = saves[k];
    firsts[0] = 0;
    for (size_t j = 1; j < firsts.size(); j++) put_number(s3, firsts[j] - firsts[j - 1]);
    put_number(s3, n - firsts.back());
    *records += uint32_t(firsts.size()) + 1;
    std::vector<bool> keyed(firsts.size());
    for (size_t j = 0; j < firsts.size(); j++) {
      uint32_t e = j + 1 < firsts.size() ? firsts[j + 1] : n;
      keyed[j] = last || e - firsts[j] > 1;
      if (keyed[j]) put_number(s3, 0);
    }
    put_le16(s3, 0);
    for (size_t j = 0; j < firsts.size(); j++) {
      if (keyed[j]) {
        put_le16(s3, 0);  // key distance
        put_le16(s3, uint16_t(saves[k][j]));
      }
      put_le16(s3, 1);
    }
  }
}

// The engine's compressor works in a RAM window of its own, with no fix-up
// table bound.
struct engine_window {
  std::vector<uint8_t> ram;
  uint8_t framing = zimg_inflate_zlib;
  explicit engine_window(size_t size = 4u << 20) : ram(size) {
    mal_create(ram.data(), uint32_t(ram.size()));
    zimg_set_table(nullptr, 0);
  }
  ~engine_window() {
    zimg_set_table(nullptr, 0);
    zimg_inflate_zlib = framing;
  }
};

bytes engine_recompress(const bytes& plain, uint32_t size, uint32_t param) {
  ez::stream* s = zimg_deflate_open(param, 0);
  bytes out(size);
  uint32_t produced = 0, used = 0;
  if (s)
    zimg_deflate_chunk(s, plain.data(), out.data(), size, uint32_t(plain.size()), &produced, &used,
                       1);
  zimg_deflate_close(s);
  return out;
}

// One map's part of the cramfs record (form 2): the image's size word,
// the bytes its inodes take, and each inode whose file's data is a block of
// the map, with that block. False when the image cannot be read so.
bool cramfs_inode_part(const bytes& img, const std::vector<cimg_chunk>& streams,
                       const std::vector<uint32_t>& groups, bytes* out) {
  std::vector<cimg_chunk> chunks;
  std::vector<cramfs_file> files;
  std::string e;
  if (!cramfs_chunks(img, &chunks, &e, &files)) return false;
  auto word = [&](size_t at) {
    return uint32_t(img[at]) | uint32_t(img[at + 1]) << 8 | uint32_t(img[at + 2]) << 16 |
           uint32_t(img[at + 3]) << 24;
  };
  uint32_t count = word(44), p = 64;
  for (uint32_t i = 0; i < count; i++) {
    if (uint64_t(p) + 12 > img.size()) return false;
    p += 12 + 4 * (word(p + 8) & 0x3F);
  }
  std::vector<uint32_t> firsts;
  for (size_t g = 0, i = 0; g < groups.size(); i += groups[g], g++)
    firsts.push_back(streams[i].offset);
  std::vector<std::pair<uint32_t, uint16_t>> pairs;
  for (const cramfs_file& f : files) {
    auto it = std::find(firsts.begin(), firsts.end(), f.first_block);
    if (it != firsts.end()) pairs.push_back({f.inode, uint16_t(it - firsts.begin())});
  }
  std::sort(pairs.begin(), pairs.end());
  if (pairs.size() > 0xFFFF) return false;
  out->clear();
  put_le32(*out, word(4));
  put_le32(*out, p);
  out->push_back(0);
  put_number(*out, uint32_t(pairs.size()));
  uint32_t prev = 0;
  for (auto [at, k] : pairs) {
    put_number(*out, at - prev);
    put_number(*out, k);
    prev = at;
  }
  return true;
}

// Both maps as the engine reads them, the cramfs record given (null: no
// cramfs), in the current window.
bool engine_maps(const cimg_layout& ln, const cimg_layout& lo, uint32_t nsize, uint32_t osize,
                 uint32_t ss, const bytes* cramfs, image_map* nm, image_map* om) {
  plan_view vn = {ln.map.data(), uint32_t(ln.map.size()), 0, false, nullptr};
  plan_view vo = {lo.map.data(), uint32_t(lo.map.size()), 0, false, nullptr};
  if (build_image_map(nm, nsize, ss, &vn, 1) || build_image_map(om, osize, ss, &vo, 1))
    return false;
  build_sector_blocks(nm, ss);
  build_sector_blocks(om, ss);
  if (!cramfs) return true;
  plan_view vc = {cramfs->data(), uint32_t(cramfs->size()), 0, false, nullptr};
  return load_cramfs_form(nm, om, &vc) == 0;
}

// The gaps of an image's uncompressed form as the engine reads them: block
// pointers and inode offsets of the map's cramfs form.
void cramfs_plain_gaps(const bytes& img, const image_map* m, bytes* plain) {
  uint32_t pc = 0, pu = 0;
  for (const block_desc* b = m->descs + 1; b != m->descs + 1 + m->block_count; b++) {
    std::memcpy(plain->data() + pu, img.data() + pc, b->cstart - pc);
    cramfs_to_plain(m, b, pc, b->cstart - pc, plain->data() + pu);
    pc = b->cstart + b->clen;
    pu = b->ustart + b->ulen;
  }
  std::memcpy(plain->data() + pu, img.data() + pc, img.size() - pc);
  cramfs_to_plain(m, nullptr, pc, uint32_t(img.size() - pc), plain->data() + pu);
}

// `form` the cramfs record's (0 for other types).
bool plan_in_form(const cimg_side& old, const cimg_side& nw, const csection_options& o,
                  uint32_t form, plan_delta* cd, csection_info* info, std::string* err) {
  const uint32_t ss = o.sector_size;
  if (ss == 0 || old.image.empty() || nw.image.empty()) {
    *err = "empty image or sector size";
    return false;
  }
  // Streams as a map holds them; the target's that re-compression cannot
  // make stay stored bytes.
  std::vector<cimg_chunk> ostr = old.streams, nstr = nw.streams;
  if (!distinct_streams(&ostr, err) || !distinct_streams(&nstr, err)) return false;
  // cramfs: each file one block chunked at its 4 KiB pages, whose block
  // pointers the engine writes.
  const bool cramfs = o.comp_type == 3;
  const uint32_t chunk = cramfs ? 4096 : 0x7FFFFFFF;
  std::vector<uint32_t> ogroups = group_chunks(&ostr, chunk), ngroups = group_chunks(&nstr, chunk);
  cimg_layout lo, ln;
  // The engine's compressor and inflate work sector by sector.
  engine_window window(2 * size_t(ss) + (8u << 20));
  const bytes& oi = old.image;
  const bytes& ni = nw.image;
  uint32_t nt = uint32_t((ni.size() + ss - 1) / ss), ns = uint32_t((oi.size() + ss - 1) / ss);
  if (std::max(nt, ns) >= 0x7FFF) {
    *err = "too many sectors";
    return false;
  }
  // Every target sector in ascending order: the engine makes them one after
  // the other with the compressor carried along; one the update leaves as
  // it is is made but not written.
  std::vector<uint16_t> order;
  for (uint32_t h = 0; h < nt; h++) order.push_back(uint16_t(h));
  // Flash sectors begin where the engine's inflate stands: a written
  // target sector can be inflated back from flash, a source one from its
  // restart record.
  zimg_inflate_zlib = (o.kind & 0x1000) ? 1 : 0;
  bool deflate = (o.kind & 0x1F) == 6;
  std::vector<span> so = spans_of(ostr), sn;
  std::vector<uint32_t> ustart_new, ustart_old;
  if (!cimg_layout_from_streams(old.image, ostr, nullptr, &lo, err, o.kind, nullptr, chunk,
                                &ogroups) ||
      !sector_starts(so, uint32_t(oi.size()), ss, uint32_t(lo.plain.size()), deflate, &ustart_old,
                     err))
    return false;
  bytes table;
  info->rows = 0;
  bytes old_inodes, cramfs_rec;
  if (form == 2 && !cramfs_inode_part(oi, ostr, ogroups, &old_inodes)) {
    *err = "the old image's inodes do not read";
    return false;
  }
  auto layout_new = [&] {
    sn = spans_of(nstr);
    if (!cimg_layout_from_streams(nw.image, nstr, nullptr, &ln, err, o.kind, &table, chunk,
                                  &ngroups) ||
        !sector_starts(sn, uint32_t(ni.size()), ss, uint32_t(ln.plain.size()), deflate, &ustart_new,
                       err))
      return false;
    if (form == 0) return true;
    cramfs_rec = {uint8_t(form)};
    if (form == 1) return true;
    bytes part;
    if (!cramfs_inode_part(ni, nstr, ngroups, &part)) {
      *err = "the new image's inodes do not read";
      return false;
    }
    cramfs_rec.insert(cramfs_rec.end(), part.begin(), part.end());
    // The source's inodes are often the target's: a flag then stands for them.
    if (std::equal(part.begin() + 8, part.end(), old_inodes.begin() + 8, old_inodes.end())) {
      cramfs_rec.insert(cramfs_rec.end(), old_inodes.begin(), old_inodes.begin() + 8);
      cramfs_rec.push_back(1);
    } else {
      cramfs_rec.insert(cramfs_rec.end(), old_inodes.begin(), old_inodes.end());
    }
    void* mark = mal_allocate(0);
    image_map nm, om;
    bool ok =
        engine_maps(ln, lo, uint32_t(ni.size()), uint32_t(oi.size()), ss, &cramfs_rec, &nm, &om);
    if (ok) {
      image_little_endian = 1;
      cramfs_plain_gaps(ni, &nm, &ln.plain);
      cramfs_plain_gaps(oi, &om, &lo.plain);
    }
    mal_set_free_start(mark);
    dlxG.error = 0;
    if (!ok) *err = "the cramfs record does not read back";
    return ok;
  };
  std::vector<uint32_t> decoded_at(nt, UINT32_MAX);
  // The step at which the engine decodes each target stretch: the one whose
  // sector's compressed bytes first need it, found by running the engine's
  // producer over the new image's uncompressed form. False when it does not
  // make the new image.
  auto simulate = [&]() -> bool {
    void* mark = mal_allocate(0);
    dlxG.error = 0;
    image_little_endian = 1;
    {
      image_map map, omap;
      if (!engine_maps(ln, lo, uint32_t(ni.size()), uint32_t(oi.size()), ss,
                       form == 2 ? &cramfs_rec : nullptr, &map, &omap)) {
        *err = "the new image's map does not read back";
        return false;
      }
      bind_fixup(&map);
      std::vector<sector_desc> descs(nt + 1);
      for (uint32_t t = 0; t <= nt; t++) descs[t].w[DW_START] = ustart_new[t];
      struct sim {
        const bytes* plain;
        const std::vector<uint32_t>* starts;
        std::vector<uint32_t>* at;
        uint32_t step;
      } sm{&ln.plain, &ustart_new, &decoded_at, 0};
      tproducer tp;
      std::memset(&tp, 0, sizeof(tp));
      tp.map = &map;
      tp.sector_sz = ss;
      tp.image_size = uint32_t(ni.size());
      tp.descs = descs.data();
      tp.stretches = nt;
      tp.cramfs = cramfs;
      tp.user = &sm;
      tp.load = [](void* user, uint32_t t, const uint8_t** data) -> uint32_t {
        auto* m = static_cast<sim*>(user);
        if ((*m->at)[t] == UINT32_MAX) (*m->at)[t] = m->step;
        *data = m->plain->data() + (*m->starts)[t];
        return 0;
      };
      bytes out(ss);
      bool ok = tp_init(&tp) == 0;
      for (uint32_t h = 0; ok && h < nt; h++) {
        sm.step = h;
        ok = tp_sector(&tp, h, out.data()) == 0 &&
             std::equal(out.begin(), out.begin() + std::min<size_t>(ss, ni.size() - size_t(h) * ss),
                        ni.begin() + size_t(h) * ss);
      }
      tp_close(&tp);
      zimg_set_table(nullptr, 0);
      mal_set_free_start(mark);
      dlxG.error = 0;
      if (!ok) return false;
    }
    return true;
  };
  // The streams as they are first; when the engine's compressor does not
  // make them all, fix-up rows and stored bytes for those it cannot.
  if (!layout_new()) return false;
  if (!simulate()) {
    auto recompress = [&](const bytes& p, uint32_t n) { return engine_recompress(p, n, o.kind); };
    std::vector<cimg_chunk> before = nstr;
    fit_rows(&nstr, recompress, &table, &info->rows);
    // A file keeps its block only when every page of it can be made.
    std::set<uint32_t> made;
    for (const cimg_chunk& c : nstr) made.insert(c.offset);
    nstr.clear();
    std::vector<uint32_t> kept_groups;
    for (size_t gi = 0, i = 0; gi < ngroups.size(); i += ngroups[gi], gi++) {
      bool all = true;
      for (uint32_t k = 0; k < ngroups[gi]; k++) all &= made.count(before[i + k].offset) > 0;
      if (!all) continue;
      kept_groups.push_back(ngroups[gi]);
      nstr.insert(nstr.end(), before.begin() + long(i), before.begin() + long(i + ngroups[gi]));
    }
    ngroups.swap(kept_groups);
    std::fill(decoded_at.begin(), decoded_at.end(), UINT32_MAX);
    if (!layout_new()) return false;
    if (!simulate()) {
      *err = "the engine's compressor does not re-make the new image";
      return false;
    }
  }

  plan_options po;
  po.sector_size = ss;
  po.separate_target = true;
  po.order_all = true;
  po.trailer = false;
  // Literal and difference data in image order: the flash sectors cut them
  // elsewhere than the plain plan's sectors.
  po.image_order = true;
  plan_delta pd;
  if (!make_plan_delta(lo.plain, ln.plain, po, &pd, err)) return false;
  std::vector<bytes> old_recs;
  record_starts old_at;
  if (!make_records(so, uint32_t(oi.size()), ss, deflate, &old_recs, &old_at)) {
    *err = "a compressed stream does not inflate";
    return false;
  }
  // The source ranges each target stretch's copy runs read.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> sources(nt);
  for (uint32_t t = 0; t < nt; t++) {
    uint32_t t0 = ustart_new[t], t1 = ustart_new[t + 1];
    for (const plan_run& r : pd.runs) {
      uint32_t a = std::max(t0, r.new_pos), z = std::min(t1, r.new_pos + r.len);
      if (a < z) sources[t].push_back({r.old_pos + (a - r.new_pos), r.old_pos + (z - r.new_pos)});
    }
  }
  if (o.buffered_span && !o.separate_target) {
    // The engine buffers each stretch whose source sector is written at or
    // before the stretch's own step.
    uint64_t buffered = 0;
    std::vector<uint32_t> last_read(ns, 0);  // 1 + the last step that reads the sector
    for (uint32_t t = 0; t < nt; t++)
      for (auto [oa, oz] : sources[t])
        for (uint32_t s = 0; s < ns; s++) {
          if (ustart_old[s] >= oz || ustart_old[s + 1] <= oa) continue;
          last_read[s] = std::max(last_read[s], t + 1);
          if (s <= t) buffered += std::min(oz, ustart_old[s + 1]) - std::max(oa, ustart_old[s]);
        }
    // The restart records the engine keeps after them, as it makes them:
    // for the sector after each one written, when it begins inside a
    // stream that a later step still inflates there.
    auto stream_of = [&](uint32_t s) -> const span* {
      for (const span& b : so)
        if (b.cstart < s * ss && s * ss < b.cstart + b.clen) return &b;
      return nullptr;
    };
    for (uint32_t s = ns; s-- > 1;)
      if (stream_of(s)) last_read[s - 1] = std::max(last_read[s - 1], last_read[s]);
    bytes rec(ss);
    for (uint32_t p = 0; p + 1 < ns && p < nt && buffered + 2 <= ss; p++) {
      const span* b = stream_of(p + 1);
      if (!b || last_read[p + 1] < p + 1) continue;
      uint32_t at = (p + 1) * ss - b->cstart;
      uint32_t n = zimg_make_record(b->packed->data(), b->clen, at, b->ulen, rec.data(), ss);
      buffered += n ? 4 + n : ss;
    }
    if (buffered + 2 > ss) {
      *err = "the bytes read back from overwritten sectors and the restart records kept with "
             "them do not fit one buffer sector";
      return false;
    }
    old_recs.clear();
    std::fill(old_at.begin(), old_at.end(), UINT32_MAX);
  }
  // Stretches decoded at step i: in the first run, those the compressor
  // or the bytes between streams first need there (a fix-up row can leave
  // a stream's stretches for its last sector); in a run resumed there, from
  // stretch i (the bytes before it are inflated back from flash) to the
  // last one the first run had decoded by then. The plan also counts each
  // stretch's sources at the stretch's own step.
  std::vector<std::set<uint32_t>> reads(order.size());
  auto read_stretch = [&](uint32_t t, size_t i) {
    for (auto [oa, oz] : sources[t]) {
      sectors_read(so, uint32_t(oi.size()), oa, oz, ss, old_at, &reads[i]);
      stretch_sectors(ustart_old, oa, oz, &reads[i]);
    }
  };
  uint32_t last = 0;
  for (size_t i = 0; i < order.size(); i++) {
    for (uint32_t t = 0; t < nt; t++) {
      if (decoded_at[t] == i) read_stretch(t, i);
      if (decoded_at[t] <= i) last = std::max(last, t);
    }
    for (uint32_t t = uint32_t(i); t <= last && t < nt; t++) read_stretch(t, i);
    read_stretch(uint32_t(i), i);
  }
  // A source sector read at its own step or later is saved whole first; a
  // buffer is free again after the last step that reads what it holds.
  using save_plan = std::vector<std::vector<uint32_t>>;  // per buffer, the steps it saves at
  save_plan saves;
  std::vector<size_t> busy_until;
  info->saved = 0;
  for (size_t i = 0; i < order.size() && !o.separate_target && !o.buffered_span; i++) {
    uint32_t s = order[i];
    if (s >= ns) continue;
    size_t until = SIZE_MAX;
    for (size_t j = i; j < order.size(); j++)
      if (reads[j].count(s)) until = j;
    if (until == SIZE_MAX) continue;
    size_t k = 0;
    while (k < busy_until.size() && busy_until[k] >= i) k++;
    if (k == busy_until.size()) {
      busy_until.push_back(0);
      saves.emplace_back();
    }
    busy_until[k] = until;
    saves[k].push_back(uint32_t(i));
    info->saved++;
  }
  bytes old_records = restart_block(old_recs, old_at);
  info->records = uint32_t(old_at.size() - std::count(old_at.begin(), old_at.end(), UINT32_MAX));
  info->ordered = uint32_t(order.size());
  info->buffers = o.buffered_span && !o.separate_target ? 1 : uint32_t(busy_until.size());
  uint64_t stretch = 0;
  for (const auto* st : {&ustart_new, &ustart_old})
    for (size_t t = 0; t + 1 < st->size(); t++)
      stretch = std::max<uint64_t>(stretch, (*st)[t + 1] - (*st)[t]);

  // Sub-stream 0: both maps, their restart-record blocks (the target's
  // empty), then the literal bytes.
  bytes s0 = ln.map;
  s0.insert(s0.end(), lo.map.begin(), lo.map.end());
  put_le32(s0, 0);
  put_le16(s0, 0xFFFF);
  s0.insert(s0.end(), old_records.begin(), old_records.end());
  s0.insert(s0.end(), cramfs_rec.begin(), cramfs_rec.end());
  s0.insert(s0.end(), pd.sub[0].begin(), pd.sub[0].end());
  info->window = 4 * stretch + uint64_t(info->buffers + 2) * ss + s0.size() + (2u << 20);
  // Sub-stream 3: the order over flash sectors, the spans, the flash
  // sectors' signatures and uncompressed sizes, then the runs.
  bytes s3, s2;
  for (uint16_t h : order) put_le16(s3, h);
  put_le16(s3, 0xFFFF);
  uint32_t records = 0;
  if (info->buffers == 1 && saves.empty()) {
    // One span over the whole order that takes every buffered stretch.
    put_number(s3, uint32_t(order.size()));
    put_number(s3, 0);
    put_le16(s3, 1);
    records = 2;
  } else {
    encode_saved_spans(s3, saves, uint32_t(order.size()), &records);
  }
  auto put_sigs = [&](const bytes& img, uint32_t n) {
    for (uint32_t h = 0; n >= 2 && h < n; h++) {
      size_t a = size_t(h) * ss;
      put_le32(s3, crc32(img.data() + a, std::min<size_t>(ss, img.size() - a)));
    }
  };
  put_sigs(oi, ns);
  put_sigs(ni, nt);
  for (uint32_t h = 0; h < ns; h++) put_le32(s3, ustart_old[h + 1] - ustart_old[h]);
  for (uint32_t h = 0; h < nt; h++) put_le32(s3, ustart_new[h + 1] - ustart_new[h]);
  encode_run_structure(pd, s3, s2, records);

  *cd = pd;
  cd->sub[0] = s0;
  cd->sub[2] = s2;
  cd->sub[3] = s3;
  cd->order = order;
  cd->flags = (pd.flags & ~0x80u) | (o.comp_type & 0x1F);
  cd->flags2 = 0;
  cd->num_buffers = info->buffers;
  cd->old_size = uint32_t(oi.size());
  cd->new_size = uint32_t(ni.size());
  cd->old_sig = crc32(oi.data(), oi.size());
  cd->new_sig = crc32(ni.data(), ni.size());
  cd->sector_size = ss;
  return true;
}

}  // namespace

bool csection_plan(const cimg_side& old, const cimg_side& nw, const csection_options& o,
                   plan_delta* cd, csection_info* info, std::string* err) {
  if (o.comp_type != 3) return plan_in_form(old, nw, o, 0, cd, info, err);
  if (o.cramfs_form == 1 || o.cramfs_form == 2)
    return plan_in_form(old, nw, o, o.cramfs_form, cd, info, err);
  // Pointers as zeros, or intermediate pointers with the inodes moved:
  // whichever delta is smaller (the second only where the inodes read).
  if (!plan_in_form(old, nw, o, 1, cd, info, err)) return false;
  plan_delta second;
  csection_info second_info;
  std::string ignored;
  if (plan_in_form(old, nw, o, 2, &second, &second_info, &ignored)) {
    auto size = [&](const plan_delta& d) {
      size_t n = raw_image_delta(d).size();
      return o.pack_streams ? std::min(n, raw_image_delta(d, 0, 1).size()) : n;
    };
    if (size(second) < size(*cd)) {
      *cd = second;
      *info = second_info;
    }
  }
  return true;
}

bool csection_delta(const cimg_side& old, const cimg_side& nw, const csection_options& o,
                    bytes* delta, csection_info* info, std::string* err) {
  plan_delta cd;
  if (!csection_plan(old, nw, o, &cd, info, err)) return false;
  // Fix-up rows and literal text are often worth packing.
  *delta = raw_image_delta(cd);
  if (o.pack_streams) {
    bytes packed = raw_image_delta(cd, 0, 1);
    if (packed.size() < delta->size()) delta->swap(packed);
  }
  return true;
}

uint32_t csection_best_level(const std::vector<cimg_chunk>& streams, uint16_t framing) {
  // A sample of the streams tells the level; the whole image would take long.
  std::vector<cimg_chunk> sample;
  size_t plain = 0;
  for (const cimg_chunk& c : streams) {
    if (plain > (1u << 20)) break;
    sample.push_back(c);
    plain += c.plain.size();
  }
  engine_window window;
  uint32_t best = 6;
  size_t best_cost = SIZE_MAX;
  for (uint32_t level : {6, 9, 1, 2, 3, 4, 5, 7, 8}) {
    uint32_t param = 6 | (level << 8) | framing;
    auto recompress = [&](const bytes& p, uint32_t n) { return engine_recompress(p, n, param); };
    bytes table;
    uint32_t rows = 0;
    std::string err;
    if (!fixup_rows(sample, recompress, &table, &rows, &err) || table.size() >= best_cost) continue;
    best = level;
    best_cost = table.size();
    if (best_cost == 0) break;
  }
  return best;
}

}  // namespace db
