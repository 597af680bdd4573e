// Compressed chunks of real images (cramfs, squashfs with gzip, zip) and
// the fix-up rows that make the engine's re-compression of each chunk
// byte-identical to the image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "delta_builder.h"

namespace db {

struct cimg_chunk {
  uint32_t offset;  // of the compressed bytes in the image
  bytes plain;
  bytes packed;
};

// A regular file of a cramfs image: its inode, its block pointer table
// (one end pointer per 4 KiB page) and the first compressed page after it.
struct cramfs_file {
  uint32_t inode;
  uint32_t pointers;
  uint32_t first_block;
  uint32_t size;
};
// Data blocks of every regular file of a cramfs image (zlib, 4 KiB pages),
// and the files when `files` is given.
bool cramfs_chunks(const bytes& img, std::vector<cimg_chunk>* out, std::string* err,
                   std::vector<cramfs_file>* files = nullptr);
// Deflated members of a zip archive (raw deflate).
bool zip_chunks(const bytes& zip, std::vector<cimg_chunk>* out, std::string* err);
// Every zlib stream of a squashfs image from the end of its superblock on:
// data blocks, fragments and metadata blocks.
bool squashfs_chunks(const bytes& img, std::vector<cimg_chunk>* out, std::string* err);

// Rows {u32 compressed size, u16 n, n bytes} so that `recompress` (plain,
// compressed size) followed by the row of that size gives each chunk's
// bytes. False when two chunks of one size would need different rows, or a
// difference starts before the tail a row can replace.
using recompress_fn = std::function<bytes(const bytes& plain, uint32_t size)>;
bool fixup_rows(const std::vector<cimg_chunk>& chunks, const recompress_fn& recompress,
                bytes* table, uint32_t* rows, std::string* err);

// Streams sorted by offset, a stream that several files share (cramfs
// data, squashfs duplicates) taken once; false when two overlap otherwise.
bool distinct_streams(std::vector<cimg_chunk>* streams, std::string* err);
// Keeps the chunks that `recompress` with a fix-up row of their size makes
// exactly (a row of at most 65535 bytes that every chunk of that size ends
// with) and gives their rows; the others (incompressible or foreign
// deflate) stay stored bytes of the image.
void fit_rows(std::vector<cimg_chunk>* chunks, const recompress_fn& recompress, bytes* table,
              uint32_t* rows);

// One block of an image map as sub-stream 0 carries it.
struct map_block {
  uint16_t kind = 6;
  uint32_t gap = 0;
  uint32_t ulen = 0;
  uint32_t clen = 0;
  bool stored = false;
  std::vector<uint32_t> chunk_lens;  // compressed lengths of all chunks but the last
};
// The map: block count, chunk size, the blocks, their chunk lengths, the
// alternating runs over the chunk table and the fix-up table.
bytes image_map_stream(uint32_t chunk_size, const std::vector<map_block>& blocks,
                       const std::vector<uint32_t>& runs, const bytes& fixup);

}  // namespace db
