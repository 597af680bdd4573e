// The compressed-image side of a compressed section: from an image and its
// compressed streams, the image map the engine reads (blocks, chunk ends and
// fix-up rows) and the image's uncompressed form, in which the section's
// plan and difference data are made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder_cimg.h"

namespace db {

struct cimg_layout {
  bytes map;    // sub-stream 0's image map
  bytes plain;  // the uncompressed form (blocks at multiples of 4)
  uint32_t rows = 0;
};

// One unchunked block of kind 6 per stream (sorted by offset, not
// overlapping); the bytes between them stay as they are. `recompress` is
// the engine's compressor at the image's settings; false with `err` when
// no fix-up table makes every stream come out exactly.
bool cimg_layout_from_streams(const bytes& image, const std::vector<cimg_chunk>& streams,
                              const recompress_fn& recompress, cimg_layout* out,
                              std::string* err);

}  // namespace db
