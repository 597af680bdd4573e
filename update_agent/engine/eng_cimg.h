// Compression types of a section and the compressed-image maps: where each
// compressed block and chunk of an image lies, which block is in effect at
// each flash sector, and the restart records kept per sector.
#pragma once

#include <cstdint>

#include "eng_plan_int.h"
#include "eng_zimg.h"

constexpr uint32_t CIMG_ERR_COMP_TYPE = 0x8000012E;
constexpr uint32_t CIMG_NOT_CHUNKED = 0x7FFFFFFF;
constexpr uint32_t CIMG_STORED = 0x80000000;     // chunk entry: stored as it is
constexpr uint32_t CIMG_UNCHANGED = 0x40000000;  // chunk entry: copied unchanged
constexpr uint32_t CIMG_OFFSET = 0x3FFFFFFF;
constexpr uint32_t CIMG_KINDS = 32;

struct block_desc {
  uint32_t kind;
  uint32_t chunk_size;  // CIMG_NOT_CHUNKED for a stored block
  uint32_t cstart, ustart;
  uint32_t clen, ulen;
  uint32_t* chunks;  // first chunk end entry; one per chunk, then a closing one
};

struct cramfs_form;
struct image_map {
  block_desc** sector_blocks;  // per flash sector (plus one)
  uint32_t same_prefix;
  uint32_t cur_sector;
  uint32_t sector_count;
  uint32_t chunk_entries;
  uint32_t block_count;
  const uint8_t** restart;  // per sector: {u16 n, n bytes}, null when none
  uint8_t* status;          // 1 none held, 0 present or not needed, 2 loaded
  uint8_t* work;
  uint8_t* record_area;
  uint8_t is_source;
  uint32_t* chunk_table;
  const uint8_t* fixup;
  uint32_t fixup_length;
  image_map* other;
  block_desc* descs;  // leading empty descriptor, blocks, closing descriptor
  // cramfs: intermediate block pointers and inode offsets in the
  // uncompressed form; null: the pointers are zeros there.
  const cramfs_form* cramfs;
};

// The functions of each block kind, filled by compression_setup.
using cimg_decompress_fn = int32_t (*)(const uint8_t*, uint8_t*, const uint8_t*, const uint8_t*,
                                       uint8_t*, uint8_t*, uint8_t*, uint32_t, uint32_t,
                                       zimg_alloc_fn, zimg_release_fn);
using cimg_open_fn = ez::stream* (*)(uint32_t, uint32_t);
using cimg_chunk_fn = int (*)(ez::stream*, const uint8_t*, uint8_t*, uint32_t, uint32_t, uint32_t*,
                              uint32_t*, int);
using cimg_close_fn = void (*)(ez::stream*);
struct cimg_tables {
  cimg_decompress_fn decompress[CIMG_KINDS];
  cimg_open_fn open[CIMG_KINDS];
  cimg_chunk_fn compress[CIMG_KINDS];
  cimg_close_fn close[CIMG_KINDS];
  uint32_t table_sizes[10];
  uint32_t chunk_size;
  bool cramfs_pointers;  // the chunk-start function accounts for block pointers
};
extern cimg_tables g_cimg;

// Name of a compression type as the start message prints it.
const char* comp_type_name(uint32_t comp_type);
// Fills the tables for `comp_type`; `map` (may be null) binds its fix-up
// table. 0 or CIMG_ERR_COMP_TYPE (also left in the error field).
uint32_t compression_setup(uint32_t comp_type, uint32_t* out_align, const image_map* map);
// Makes the map's fix-up table (or none) the one the compressor honours.
void bind_fixup(const image_map* map);

// Reads one image map from `v` (the format of sub-stream 0). Memory comes
// from the window's low end. Returns 0 or an error code.
uint32_t build_image_map(image_map* map, uint32_t image_size, uint32_t sector_size, plan_view* v,
                         uint32_t align);
void build_sector_blocks(image_map* map, uint32_t sector_size);
uint32_t load_restart_records(image_map* map, plan_view* v);
// Compressed length of chunk `k` of a block.
uint32_t chunk_length(const block_desc* b, uint32_t k);
uint32_t block_chunks(const block_desc* b);

// Cache of decompressed source chunks, keyed by their chunk-table entry:
// five buffers of the chunk size, least recently used replaced; for blocks
// that are not chunked two entries taken from the window's high end.
struct chunk_cache_entry {
  const uint32_t* key;
  uint32_t stamp;
  uint8_t* buf;
  void* mark;
};
struct chunk_cache {
  chunk_cache_entry e[5];
  uint32_t stamp;
  bool two;
  uint8_t* work;
};
// Returns the work buffer, or null when the window has no room.
uint8_t* init_chunk_cache(chunk_cache* c, uint32_t sector_size);
// The slot that holds (hit 1) or now takes (hit 0) the chunk of `key`, or -1
// when it cannot be cached (the two-entry form then switches caching off).
int32_t chunk_cache_get(chunk_cache* c, const uint32_t* key, uint32_t size, int* hit);
void chunk_cache_release(chunk_cache* c, int32_t slot);
// Whether the cache holds the chunk of `key`; nothing is taken or replaced.
bool chunk_cache_holds(const chunk_cache* c, const uint32_t* key);

// The 52-byte image of a sector descriptor's decoder state kept in a backup
// record: thirteen words in the image's byte order.
constexpr uint32_t CIMG_DESC_STATE_SIZE = 52;
uint32_t store_desc_state(uint8_t* bytes, const sector_desc* d);
uint32_t load_desc_state(const uint8_t* bytes, sector_desc* d);
