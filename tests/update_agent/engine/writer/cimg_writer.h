// A small writer of compressed-section image deltas of the tests' own,
// sharing no code with the delta builder or the engine: both image maps, no
// source restart records in the delta (the engine keeps those in its buffer
// sector), target records as the test gives them, one buffer whose spans take every source byte a step reads back
// from a sector already overwritten, and copy runs given by the test in
// uncompressed offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace cw {

using bytes = std::vector<uint8_t>;

// One zlib stream of an image: where it lies and its uncompressed bytes.
struct stream {
  uint32_t offset;
  bytes packed;
  bytes plain;
};

// A regular file of a cramfs image: its inode and its first page.
struct cramfs_file {
  uint32_t inode, first_page, size;
};

struct image {
  bytes data;
  std::vector<stream> streams;  // by offset, not overlapping
  // cramfs: each file's pages (4 KiB each, the last shorter) are one block
  // chunked at its pages; files that share their data share it.
  std::vector<cramfs_file> files;
};

// A cramfs image and its pages; empty data when it does not read.
image cramfs_image(const bytes& data);

// new[new_pos, new_pos + len) = old[old_pos, ...), uncompressed offsets.
struct copy {
  uint32_t old_pos, new_pos, len;
};

struct options {
  uint32_t sector_size = 2048;
  uint32_t comp_type = 4;          // zlib streams
  uint16_t kind = 6 | 0x600 | 0x1000;  // deflate, level 6, zlib framing
  // The buffer's span begins again at every step it can (a span then holds
  // only what the steps it lasts read back, and the records they leave).
  bool span_per_step = false;
  // Target sectors written from the last to the first (one span then).
  bool descending = false;
  // Restart records of target sectors carried in the delta, {sector, record}.
  std::vector<std::pair<uint32_t, bytes>> new_records;
  // cramfs (comp_type 3): 1 block pointers as zeros in the uncompressed
  // forms, 2 intermediate pointers and inode offsets moved into that layout.
  uint32_t cramfs_form = 2;
};

// The uncompressed form of an image: stored bytes between streams, each
// stream's (a cramfs file's) bytes from a multiple of 4 (zeros before it);
// a cramfs image's pointers and inodes in `cramfs_form`.
bytes plain_form(const image& img, uint32_t cramfs_form = 2);
// Sub-stream 0 up to the literal bytes: both maps, both restart-record
// blocks and, for cramfs, the pointer-form record.
bytes maps_and_records(const image& old_img, const image& new_img, const options& o);
// The uncompressed start of every flash sector of `sector_size` bytes, then
// the uncompressed size; empty when a stream does not inflate.
std::vector<uint32_t> sector_ustarts(const image& img, uint32_t sector_size);
// Per byte of the uncompressed form, the first compressed byte that must be
// read to get it: its own between streams, else its chunk's start.
std::vector<uint32_t> read_from(const image& img);
// Where stream i begins in that form.
uint32_t plain_offset(const image& img, size_t i);

// The whole delta; empty when a stream does not inflate.
bytes compressed_delta(const image& old_img, const image& new_img, std::vector<copy> copies,
                       const options& o);

}  // namespace cw
