// The compressed-image side of a compressed section: from an image and its
// compressed streams, the image map the engine reads (blocks, chunk ends and
// fix-up rows) and the image's uncompressed form, in which the section's
// plan and difference data are made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder_cimg.h"
#include "builder_plan.h"

namespace db {

struct cimg_layout {
  bytes map;    // sub-stream 0's image map
  bytes plain;  // the uncompressed form (blocks at multiples of 4)
  uint32_t rows = 0;
};

// One unchunked block per stream (sorted by offset, not overlapping), its
// kind word `kind` (kind 6 with the compressor's level and framing); the
// bytes between them stay as they are. `recompress` is the engine's
// compressor at the image's settings; false with `err` when no fix-up
// table makes every stream come out exactly. A source image, which is never
// compressed again, passes no `recompress` and gets no table.
bool cimg_layout_from_streams(const bytes& image, const std::vector<cimg_chunk>& streams,
                              const recompress_fn& recompress, cimg_layout* out, std::string* err,
                              uint16_t kind = 6, const bytes* rows = nullptr,
                              uint32_t chunk = 0x7FFFFFFF,
                              const std::vector<uint32_t>* groups = nullptr);
// With a chunk size (cramfs: 4096), the streams of one file (whole chunks
// that follow each other) are one chunked block: how many streams each
// block takes. Files the map cannot hold are left out of `streams`.
std::vector<uint32_t> group_chunks(std::vector<cimg_chunk>* streams, uint32_t chunk);

// One side of a compressed section: the image and its compressed streams.
struct cimg_side {
  bytes image;
  std::vector<cimg_chunk> streams;
};

struct csection_options {
  uint32_t sector_size = 4096;
  uint32_t comp_type = 4;  // 3 cramfs, 4 zlib streams, 11 zip (raw deflate), 1 raw deflate
  uint16_t kind = 6 | 0x600 | 0x1000;  // compressor word of the target's blocks
  bool pack_streams = true;            // LZMA sub-streams when that is smaller
  bool separate_target = false;        // the source is never overwritten: no buffers
  // One buffer holds, from the first step on, every stretch a step reads
  // from a source sector already overwritten, and the engine keeps there
  // the restart records it makes of the source; the delta carries none.
  // For updates that read back few bytes (they must fit one sector).
  bool buffered_span = false;
  // cramfs: 1 the block pointers as zeros in the uncompressed forms, 2
  // intermediate pointers and the inode offsets moved into that layout, 0
  // whichever delta is smaller.
  uint32_t cramfs_form = 0;
};

struct csection_info {
  uint32_t ordered = 0;  // target sectors written
  uint32_t saved = 0;    // source sectors saved whole before they are overwritten
  uint32_t buffers = 0;  // buffer sectors the delta needs
  uint32_t records = 0;  // source restart records the delta carries
  uint32_t rows = 0;     // fix-up rows
  // RAM the engine needs for the section, about: a few of the largest
  // uncompressed sector stretches, the buffers, the compressor and the
  // leading sub-stream it holds whole.
  uint64_t window = 0;
};

// A single-section image delta that rebuilds the compressed image `nw` from
// `old` in place through their uncompressed forms: sub-stream 0 carries both
// image maps and their restart-record blocks (one record for each source
// sector that begins inside a stream) ahead of the literal bytes; the plan
// orders flash sectors, saves overwritten source sectors whole in buffer
// spans when a later step still reads them, and gives each flash sector's
// uncompressed size (a sector inside a stream begins where the inflate
// stands), while its copy runs work in uncompressed offsets.
bool csection_delta(const cimg_side& old, const cimg_side& nw, const csection_options& o,
                    bytes* delta, csection_info* info, std::string* err);
// The same section as a plan, for a delta of several sections.
bool csection_plan(const cimg_side& old, const cimg_side& nw, const csection_options& o,
                   plan_delta* cd, csection_info* info, std::string* err);

// The compressor level (1 to 9) at which the engine re-makes a sample of
// `streams` with the smallest fix-up table; `framing` is the framing part
// of the kind word (0x1000 zlib, 0 raw deflate).
uint32_t csection_best_level(const std::vector<cimg_chunk>& streams, uint16_t framing);

}  // namespace db
