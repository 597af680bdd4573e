// Compressed-image handlers: per-chunk re-compression with the engine's
// deflate (one and two stages) and fix-up rows, and the matching region
// inflate that can resume inside a stream from a saved state. Streams and
// work buffers come from the high end of the RAM window.
#pragma once

#include <cstdint>

#include "eng_zlib.h"
#include "engine_int.h"

constexpr uint32_t ZIMG_ERR_WORK_BUFFER = 0x80000024;
constexpr uint32_t ZIMG_BUFFER_SIZE = 0x8000;
constexpr uint32_t ZIMG_BLOB_FIXED = 43;  // resume blob without its header bytes

// Per-section globals set by the compressed-section set-up.
extern const uint8_t* zimg_fixup_table;  // fix-up rows, or kind-9 stage-1 words
extern uint32_t zimg_fixup_left;
extern uint16_t zimg_stage2_params;
extern uint8_t zimg_inflate_zlib;  // 1: zlib framing, 0: raw deflate
// Stage-1 words of the table still unread by kind 9 (bytes).
extern uint32_t zimg_stage1_left;
// Installs a section's table for both kinds.
void zimg_set_table(const uint8_t* table, uint32_t length);
// Room a resume blob may take: fixed part and the largest captured header.
constexpr uint32_t ZIMG_BLOB_MAX = ZIMG_BLOB_FIXED + sizeof(ez::stream::cap_hdr);

// One-stage deflate (kind 6). The parameter word: bits 8-11 level, bit 12
// zlib framing, bits 13-15 the deflate's compatibility switches.
ez::stream* zimg_deflate_open(uint32_t param, uint32_t value);
void zimg_deflate_close(ez::stream* s);
int zimg_deflate_chunk(ez::stream* s, const uint8_t* in, uint8_t* out, uint32_t out_size,
                       uint32_t in_size, uint32_t* produced, uint32_t* consumed, int finish);

// True when the bound table has a row for chunks of `size` compressed bytes
// (the compressor then gets exactly that room).
bool zimg_row_for(uint32_t size);
// Two-stage deflate (kind 9): the chunk's first 8 bytes stay plain, the rest
// is deflated with the next stage-1 word of the table, then the whole is
// deflated again with the stage-2 parameters.
ez::stream* zimg_double_open(uint32_t param, uint32_t value);
void zimg_double_close(ez::stream* s);
int zimg_double_chunk(ez::stream* s, const uint8_t* in, uint8_t* out, uint32_t out_size,
                      uint32_t in_size, uint32_t* produced, uint32_t* consumed, int finish);

using zimg_alloc_fn = void* (*)(uint32_t size);
using zimg_release_fn = void (*)(void* address);

// Inflates one region of `in_size` input bytes into `out` (room for
// `out_cap` bytes); returns the bytes produced or a negative value. `blob_in` resumes a stream cut
// at a region boundary (its first word 0: start at the header); `hist_list` serves the matches that
// reach before the region; `hist_log` (u16 length, bytes) records them when `window` holds the real
// preceding output; `blob_out` receives the state at the region's end when the stream goes on.
int32_t zimg_inflate_region_ex(const uint8_t* in, uint8_t* out, const uint8_t* blob_in,
                               const uint8_t* hist_list, uint8_t* blob_out, uint8_t* hist_log,
                               uint8_t* window, uint32_t in_size, uint32_t out_cap,
                               zimg_alloc_fn allocate, zimg_release_fn release, uint32_t* consumed);
int32_t zimg_inflate_region(const uint8_t* in, uint8_t* out, const uint8_t* blob_in,
                            const uint8_t* hist_list, uint8_t* blob_out, uint8_t* hist_log,
                            uint8_t* window, uint32_t in_size, uint32_t out_cap,
                            zimg_alloc_fn allocate, zimg_release_fn release);
int32_t zimg_double_inflate(const uint8_t* in, uint8_t* out, const uint8_t* blob_in,
                            const uint8_t* hist_list, uint8_t* blob_out, uint8_t* hist_log,
                            uint8_t* window, uint32_t in_size, uint32_t out_cap,
                            zimg_alloc_fn allocate, zimg_release_fn release);

// Matches reach at most 32 KiB back and are at most 258 bytes long: the
// history a region's matches take from before it is at most this long.
constexpr uint32_t ZIMG_HIST_MAX = 0x8000 + 258;

// Restart record of a deflate chunk (`in`, `clen` bytes, `ulen` bytes
// inflated) at its compressed offset `at`: {u16 n, u32 bytes made before
// `at`, state, 0-3 carried bytes, their count}, then the history the rest
// of the chunk reaches back to {u16 m, m bytes}. Returns its size in `out`,
// 0 when it cannot be made or does not fit into `room`.
uint32_t zimg_make_record(const uint8_t* in, uint32_t clen, uint32_t at, uint32_t ulen,
                          uint8_t* out, uint32_t room);
// The same from the record of an earlier point of the chunk (`record`, its
// `record_len` bytes): `in` and `at` count from that point, `ulen` is the
// chunk's.
uint32_t zimg_make_record_from(const uint8_t* in, uint32_t clen, uint32_t at, uint32_t ulen,
                               const uint8_t* record, uint32_t record_len, uint8_t* out,
                               uint32_t room);

// Stream set-up helpers.
void zimg_stream_clear(ez::stream* s);
int zimg_stream_init(ez::stream* s, int deflate);
int zimg_stream_setup(ez::stream* s, int deflate, void* (*allocate)(uint32_t),
                      void (*release)(void*));
int zimg_stream_end(ez::stream* s, int deflate);

// The window's high end as the stream allocator: a size of 0 gives the mark.
void* zimg_alloc(uint32_t size);
void zimg_release(void* address);

// cramfs normalisation. A compressed file of the image: where its first
// compressed block starts, its offset in the intermediate layout, its size
// and its chunk end entries (absolute offsets; bit 31 stored as it is).
struct cramfs_region {
  uint32_t first_block;
  uint32_t inter_offset;
  uint32_t usize;
  const uint32_t* entries;
  uint32_t entry_index;  // of entries[0] in the whole chunk end table
};
struct cramfs_plan {
  uint32_t base;                // image offset of the file system
  const uint32_t* inode_table;  // pairs {image position, new offset}, ended by position 0
  uint32_t inode_extent;        // bytes after base the inode table covers
  bool no_patch;
  uint32_t inter_end;   // intermediate offset after the last region
  uint32_t last_index;  // chunk end index of the last region
};
// Rewrites the parts of image bytes [pos, pos + len) in `buf` that differ
// between the compressed image and its intermediate layout: type 0 real
// block pointers, 1 zeros, 2 intermediate pointers and inode offsets, 3 and
// 4 nothing. Returns `pos` for types 3 and 4, else 0.
uint32_t cramfs_fix_pointers(uint32_t pos, uint32_t len, uint8_t* buf, const cramfs_region* region,
                             uint32_t type, const cramfs_plan* plan);
void cramfs_patch_inodes(uint8_t* buf, uint32_t pos, uint32_t len, const cramfs_plan* plan);
// The way back for the inodes `cramfs_patch_inodes` moves: `real` pairs
// {image position, offset in the image} (the same positions) and the
// image's own size word.
void cramfs_restore_inodes(uint8_t* buf, uint32_t pos, uint32_t len, const cramfs_plan* plan,
                           const uint32_t* real, uint32_t size_word);
// Builds the inode patch table of a cramfs image at `image` (the file
// system starts at plan->base) from the regions sorted by first block:
// every regular file and link with data gets {inode position, offset in
// the intermediate layout}. The table comes from the window's low end.
uint32_t cramfs_build_inode_table(const uint8_t* image, uint32_t image_size, cramfs_plan* plan,
                                  const cramfs_region* regions, uint32_t region_count);
