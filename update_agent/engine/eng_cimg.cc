/*
 * Turns the head of a section's plan into lookup structures for a compressed image and keeps
 * inflated source chunks at hand. compression_setup fills the shared g_cimg tables for the
 * section's type. build_image_map then reads blocks and chunk ends, build_sector_blocks ties flash
 * sectors to blocks, and load_restart_records lays the delta's records over the result, so the
 * three run in that order. The chunk cache takes its form and buffer size from g_cimg.chunk_size,
 * which reading a map sets, so it is initialised after the maps.
 */
#include "eng_cimg.h"

#include <algorithm>
#include <cstring>

#include "eng_stream.h"

cimg_tables g_cimg;

namespace {

constexpr uint16_t kMaxChunksPerBlock = 0xFFFF;

const char* const kNames[32] = {"valid but not updated!",
                                "core",
                                "rofs",
                                "cramfs",
                                "squashfs",
                                "extcomp",
                                "zImage",
                                "bytepair",
                                "valid but not updated!",
                                "valid but not updated!",
                                "lzma",
                                "pkzip",
                                "yaffs2",
                                "valid but not updated!",
                                "valid but not updated!",
                                "extlfs",
                                "kt",
                                "romfs",
                                "lzo"};

void set_deflate_functions() {
  g_cimg.decompress[6] = zimg_inflate_region;
  g_cimg.open[6] = zimg_deflate_open;
  g_cimg.compress[6] = zimg_deflate_chunk;
  g_cimg.close[6] = zimg_deflate_close;
  g_cimg.table_sizes[6] = ZIMG_BUFFER_SIZE;
}

void set_double_functions() {
  g_cimg.decompress[9] = zimg_double_inflate;
  g_cimg.open[9] = zimg_double_open;
  g_cimg.compress[9] = zimg_double_chunk;
  g_cimg.close[9] = zimg_double_close;
  g_cimg.table_sizes[9] = ZIMG_BUFFER_SIZE;
}

}  // namespace

// A map without a table unbinds the one another section left.
void bind_fixup(const image_map* map) {
  // A null map leaves the present binding alone, so compression_setup can run before any map has
  // been read.
  if (map) zimg_set_table(map->fixup, map->fixup_length);
}

const char* comp_type_name(uint32_t t) {
  // Only the first 19 names are given, so types 19 to 31 hold null and take the fallback, as do
  // types past the array.
  return t < 32 && kNames[t] ? kNames[t] : "valid but not updated!";
}

uint32_t compression_setup(uint32_t t, uint32_t* out_align, const image_map* map) {
  // g_cimg outlives a section, so what an earlier type switched on is cleared first.
  g_cimg.cramfs_pointers = false;
  if (out_align) *out_align = 1;
  zimg_inflate_zlib = 0;
  switch (t) {
    case 1:
    case 6:
    case 14:
      bind_fixup(map);
      set_deflate_functions();
      break;
    case 3:
    case 4:
    case 16:
    case 11:
      if (t == 3) {
        g_cimg.cramfs_pointers = true;
        set_deflate_functions();
      }
      if (t != 11) zimg_inflate_zlib = 1;
      // The source map is passed over here, but types 1, 6 and 14 bind whichever map they get. A
      // caller that sets up both maps must therefore pass the target last.
      if (map && !map->is_source) bind_fixup(map);
      set_double_functions();
      set_deflate_functions();
      break;
    case 17:
      break;
    default:
      eng_log("Mirvato: unsupported compression type\n");
      return eng_fail(CIMG_ERR_COMP_TYPE);
  }
  if (dlxG.flags & DLX_FLAG_INFO_LOG)
    eng_log("Mirvato: Starting compress update. comp_type is %s\n", comp_type_name(t));
  return 0;
}

uint32_t block_chunks(const block_desc* b) {
  if (b->chunk_size == CIMG_NOT_CHUNKED || b->chunk_size == 0) return 1;
  // Rounds up: 10000 bytes in chunks of 4096 give 14095 / 4096 = 3. An empty block still counts as
  // one chunk, so it has an entry to look up.
  uint32_t n = (b->ulen + b->chunk_size - 1) / b->chunk_size;
  return n ? n : 1;
}

// Entries hold absolute compressed end offsets, so a length is the distance from the previous end,
// or from cstart for chunk 0. With cstart 100 and ends 400 and 650, chunk 1 is 250 bytes long. The
// mask drops the stored and unchanged flags.
uint32_t chunk_length(const block_desc* b, uint32_t k) {
  uint32_t start = k == 0 ? b->cstart : (b->chunks[k - 1] & CIMG_OFFSET);
  return (b->chunks[k] & CIMG_OFFSET) - start;
}

uint32_t build_image_map(image_map* map, uint32_t image_size, uint32_t sector_size, plan_view* v,
                         uint32_t align) {
  std::memset(map, 0, sizeof(*map));
  if (sector_size == 0) return eng_fail(MV_ERR_PLAN_DATA);
  uint32_t n = pv_le16(v);
  // Shared by both maps: the map read last decides the value that init_chunk_cache and
  // chunk_cache_get use.
  g_cimg.chunk_size = pv_le32(v);
  if (v->bad || g_cimg.chunk_size == 0) return eng_fail(MV_ERR_PLAN_DATA);
  // Two more than the blocks: an empty descriptor in front, for sectors before the first block,
  // and a closing one behind.
  auto* d = static_cast<block_desc*>(mal_allocate_aligned(uint64_t(n + 2) * sizeof(block_desc)));
  if (!d) return dlxG.error;
  std::memset(d, 0, (n + 2) * sizeof(block_desc));
  d[0].chunk_size = g_cimg.chunk_size;
  // Kept in 64 bits so that a sum past 32 bits is caught by the range check below instead of
  // wrapping.
  uint64_t c = 0, u = 0, entries = 0;
  for (uint32_t i = 1; i <= n; i++) {
    block_desc& b = d[i];
    // The whole word: above the kind, the compressor's level and framing.
    b.kind = pv_le16(v);
    uint32_t gap = pv_le32(v), ulen = pv_le32(v), clen = pv_le32(v);
    // Bytes between blocks are not compressed, so a gap moves both offsets by the same amount.
    c += gap;
    u += gap;
    // Rounds the block's uncompressed start up to a multiple of four, for example 10 to 12; the
    // compressed start is not rounded.
    if (align) u = (u + 3) & ~uint64_t(3);
    // The top bit of the length marks a block held as a single chunk; the low 31 bits are the
    // length itself.
    b.chunk_size = (ulen & 0x80000000u) ? CIMG_NOT_CHUNKED : g_cimg.chunk_size;
    b.cstart = uint32_t(c);
    b.ustart = uint32_t(u);
    b.clen = clen;
    b.ulen = ulen & 0x7FFFFFFF;
    c += clen;
    u += b.ulen;
    // Offsets must stay inside the image and the entries' 30 bits.
    if (v->bad || c > image_size || c > CIMG_OFFSET || u > 0x7FFFFFFF ||
        block_chunks(&b) > kMaxChunksPerBlock)
      return eng_fail(MV_ERR_PLAN_DATA);
    entries += block_chunks(&b) + 1;
  }
  // Lies beyond the end of the last block, and cannot wrap: c is at most 0x3FFFFFFF and u at most
  // 0x7FFFFFFF here.
  d[n + 1].cstart = CIMG_NOT_CHUNKED + uint32_t(c);
  d[n + 1].ustart = CIMG_NOT_CHUNKED + uint32_t(u);
  auto* table = static_cast<uint32_t*>(mal_allocate_aligned(entries * 4 + 4));
  if (!table) return dlxG.error;
  uint32_t* e = table;
  for (uint32_t i = 1; i <= n; i++) {
    block_desc& b = d[i];
    b.chunks = e;
    uint32_t k = block_chunks(&b), end = b.cstart, block_end = b.cstart + b.clen;
    // The plan gives no length for a block's last chunk; that one takes what is left of clen.
    for (uint32_t j = 0; j + 1 < k; j++) {
      uint32_t len = pv_number_wide(v);
      if (v->bad || uint64_t(end) + len > block_end) return eng_fail(MV_ERR_PLAN_DATA);
      end += len;
      *e++ = end | (len == b.chunk_size ? CIMG_STORED : 0);
    }
    // A chunk as long compressed as uncompressed counts as stored. With ulen 10000, chunks of 4096
    // and k = 3, the last chunk holds 10000 - 8192 = 1808 bytes, so a compressed rest of 1808 sets
    // the flag.
    uint32_t last_u = b.ulen - (k - 1) * (b.chunk_size == CIMG_NOT_CHUNKED ? 0 : b.chunk_size);
    *e++ = block_end | (block_end - end == last_u ? CIMG_STORED : 0);
    *e++ = block_end;  // closing entry
  }
  // Fits in 32 bits: at most 0xFFFF blocks with 0xFFFF chunks and a closing entry each make
  // 0xFFFF0000.
  map->chunk_entries = uint32_t(entries);
  // Alternating runs: plain, then unchanged, and so on over the table.
  bool mark = false;
  // Closing entries count in the runs too. Runs 3, 2, 4 mark entries 3 and 4; a first run of 0
  // makes the table begin with unchanged entries.
  for (uint32_t at = 0; at < entries;) {
    uint32_t run = pv_number(v);
    if (v->bad) return eng_fail(MV_ERR_PLAN_DATA);
    if (run > entries - at) run = entries - at;
    for (uint32_t j = 0; j < run && mark; j++) table[at + j] |= CIMG_UNCHANGED;
    at += run;
    mark = !mark;
  }
  uint32_t fl = pv_le32(v);
  if (v->bad || fl > v->size - v->pos) return eng_fail(MV_ERR_PLAN_DATA);
  if (fl) {
    auto* f = static_cast<uint8_t*>(mal_allocate(fl));
    if (!f || !pv_bytes(v, f, fl)) return dlxG.error ? dlxG.error : eng_fail(MV_ERR_PLAN_DATA);
    map->fixup = f;
    map->fixup_length = fl;
  }
  map->descs = d;
  map->block_count = n;
  map->chunk_table = table;
  map->sector_count = uint32_t((uint64_t(image_size) + sector_size - 1) / sector_size);
  uint32_t sc = map->sector_count;
  map->restart =
      static_cast<const uint8_t**>(mal_allocate_aligned(uint64_t(sc + 1) * sizeof(void*)));
  map->sector_blocks =
      static_cast<block_desc**>(mal_allocate_aligned(uint64_t(sc + 1) * sizeof(void*)));
  // Holds one status byte per sector, one zero byte, then a two-byte record of length 0 that
  // build_sector_blocks shares among sectors needing no restart data.
  map->status = static_cast<uint8_t*>(mal_allocate(sc + 3));
  if (!map->restart || !map->sector_blocks || !map->status) return dlxG.error;
  std::memset(map->restart, 0, (sc + 1) * sizeof(void*));
  std::memset(map->sector_blocks, 0, (sc + 1) * sizeof(void*));
  std::memset(map->status, 1, sc);
  std::memset(map->status + sc, 0, 3);  // then the empty record
  return 0;
}

// Walks sectors and blocks together in one pass; b never moves back, which relies on the blocks
// lying in ascending order. The slot past the last sector gets a block as well, but no status or
// restart entry.
void build_sector_blocks(image_map* map, uint32_t sector_size) {
  const uint8_t* empty = map->status + map->sector_count + 1;
  block_desc* blocks = map->descs + 1;
  uint32_t b = 0, n = map->block_count;
  for (uint32_t s = 0; s <= map->sector_count; s++) {
    uint64_t c = uint64_t(s) * sector_size;
    while (b < n && c > uint64_t(blocks[b].cstart) + blocks[b].clen) b++;
    bool none = b >= n;
    block_desc* at = none ? (n ? &blocks[n - 1] : map->descs) : &blocks[b];
    // A sector that starts exactly at a block's start is not inside it: nothing before the sector
    // is needed to inflate from there. One that starts exactly at a block's end still counts as
    // inside that block.
    bool inside = !none && c > at->cstart;
    // A sector in the gap before a block starts under the block before it
    // (the leading empty descriptor before the first block).
    if (!inside && !none && c < at->cstart) at = b > 0 ? &blocks[b - 1] : map->descs;
    map->sector_blocks[s] = at;
    if (!inside && s < map->sector_count) {
      map->status[s] = 0;
      map->restart[s] = empty;
    }
  }
}

// Reads a total size, then sector number, length and bytes per record until sector 0xFFFF. The
// total counts 2 + length per record, as stored in memory. Run before build_sector_blocks, its
// entries could be replaced by the empty record.
uint32_t load_restart_records(image_map* map, plan_view* v) {
  uint32_t total = pv_le32(v);
  if (v->bad || total > v->size - v->pos) return eng_fail(MV_ERR_PLAN_DATA);
  auto* area = static_cast<uint8_t*>(mal_allocate(total + 4));
  if (!area) return dlxG.error;
  uint8_t* p = area;
  for (;;) {
    uint32_t sector = pv_le16(v);
    if (v->bad) return eng_fail(MV_ERR_PLAN_DATA);
    if (sector == 0xFFFF) break;
    uint32_t len = pv_le16(v);
    if (v->bad || sector >= map->sector_count || uint64_t(p - area) + 2 + len > total)
      return eng_fail(MV_ERR_PLAN_DATA);
    store_le16(p, uint16_t(len));
    if (!pv_bytes(v, p + 2, len)) return eng_fail(MV_ERR_PLAN_DATA);
    // If a sector comes twice, the later record takes effect.
    map->restart[sector] = p;
    map->status[sector] = 0;
    p += 2 + len;
  }
  // Points just past the last record, not at the start of the area.
  map->record_area = p;
  return 0;
}

uint8_t* init_chunk_cache(chunk_cache* c, uint32_t sector_size) {
  std::memset(c, 0, sizeof(*c));
  c->two = g_cimg.chunk_size == CIMG_NOT_CHUNKED;
  if (!c->two) {
    for (chunk_cache_entry& e : c->e) {
      e.buf = static_cast<uint8_t*>(mal_allocate(g_cimg.chunk_size));
      if (!e.buf) return nullptr;
    }
  }
  // Up to 1 MiB the buffer has room for two sectors with 24 extra bytes each: 65536 gives 131120.
  // Larger sectors get room for one, plus 48 bytes.
  uint64_t work =
      sector_size > 0x100000 ? uint64_t(sector_size) + 48 : (uint64_t(sector_size) + 24) * 2;
  if (work > 0xFFFFFFFFull) {
    eng_fail(DLX_ERR_NO_MEMORY);
    return nullptr;
  }
  c->work = static_cast<uint8_t*>(mal_allocate(uint32_t(work)));
  c->stamp = 1;
  return c->work;
}

// The two-entry form ignores the slot and drops both entries, since their memory can only be given
// back together. The other form keeps its buffers and just forgets the key.
void chunk_cache_release(chunk_cache* c, int32_t slot) {
  if (c->two) {
    // Back to the earlier of the two marks (the higher address).
    uintptr_t back = 0;
    for (int i = 0; i < 2; i++)
      if (c->e[i].key) back = std::max(back, reinterpret_cast<uintptr_t>(c->e[i].mark));
    if (back) mal_set_free_finish(reinterpret_cast<void*>(back));
    c->e[0] = c->e[1] = {};
    return;
  }
  if (slot < 0 || slot >= 5) return;
  const uint32_t* key = c->e[slot].key;
  for (int32_t i = slot; i < 5; i++) {
    if (i != slot && c->e[i].key != key) continue;
    c->e[i].key = nullptr;
    // Stamp 0 is below that of any slot in use, so this one is taken next.
    c->e[i].stamp = 0;
  }
}

// On a miss the slot already carries the key before its buffer is filled. A caller that fails to
// fill it must release it, or the next lookup reports a hit on wrong bytes. The key must not be
// null, because empty slots hold null and would match.
int32_t chunk_cache_get(chunk_cache* c, const uint32_t* key, uint32_t size, int* hit) {
  *hit = 0;
  if (c->two) {
    if (g_cimg.chunk_size == 1) return -1;  // switched off for the section
    for (int32_t i = 0; i < 2; i++)
      if (c->e[i].key == key) {
        *hit = 1;
        return i;
      }
    // With both entries taken or too little room, both are dropped, so buffers handed out earlier
    // are no longer valid. If the chunk still does not fit, chunk_size becomes 1 and later calls
    // return at once.
    if (mal_free_size() < size || (c->e[0].key && c->e[1].key)) {
      chunk_cache_release(c, 0);
      if (mal_free_size() < size) {
        g_cimg.chunk_size = 1;
        return -1;
      }
    }
    int32_t i = c->e[0].key ? 1 : 0;
    // Taken before the buffer, so that going back to this mark also frees the buffer.
    c->e[i].mark = zimg_alloc(0);
    c->e[i].buf = static_cast<uint8_t*>(mal_allocate_from_end(size));
    if (!c->e[i].buf) return -1;
    c->e[i].key = key;
    return i;
  }
  if (size > g_cimg.chunk_size) return -1;
  // Looks for the key and the lowest stamp in one pass: stamps 5, 2, 0, 7, 3 without a match give
  // slot 2.
  int32_t oldest = 0;
  for (int32_t i = 0; i < 5; i++) {
    if (c->e[i].key == key) {
      *hit = 1;
      c->e[i].stamp = ++c->stamp;
      return i;
    }
    if (c->e[i].stamp < c->e[oldest].stamp) oldest = i;
  }
  c->e[oldest].key = key;
  c->e[oldest].stamp = ++c->stamp;
  return oldest;
}

// Leaves the stamps alone, so asking does not change which slot is replaced next.
bool chunk_cache_holds(const chunk_cache* c, const uint32_t* key) {
  if (c->two && g_cimg.chunk_size == 1) return false;
  for (int32_t i = 0; i < (c->two ? 2 : 5); i++)
    if (c->e[i].key == key) return true;
  return false;
}

namespace {
// This order is the record's layout: word i lies at byte 4 * i, 13 * 4 = 52 bytes in all. Changing
// it makes backup records already written load into the wrong words.
constexpr desc_word kStateWords[13] = {
    DW_RUN,    DW_REMAINDER, DW_MARK,   DW_LITERAL,  DW_DIFF,       DW_RANGE_POS, DW_RANGE_COUNT,
    DW_T1_POS, DW_T1_COUNT,  DW_T2_POS, DW_T2_COUNT, DW_POOL_START, DW_POOL_LEN};
}  // namespace

uint32_t store_desc_state(uint8_t* bytes, const sector_desc* d) {
  for (uint32_t i = 0; i < 13; i++) store_image_u32(bytes + 4 * i, d->w[kStateWords[i]]);
  return CIMG_DESC_STATE_SIZE;
}

// Sets just the thirteen listed words; the descriptor's other words keep their values.
uint32_t load_desc_state(const uint8_t* bytes, sector_desc* d) {
  for (uint32_t i = 0; i < 13; i++) d->w[kStateWords[i]] = load_image_u32(bytes + 4 * i);
  return CIMG_DESC_STATE_SIZE;
}
