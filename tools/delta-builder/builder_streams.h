// Writers of a section's sub-streams in the three storage forms the engine
// reads (plain, chunked raw deflate, classic LZMA), its stream table, and
// the escaped number encoding.
#pragma once

#include <cstdint>
#include <vector>

#include "delta_builder.h"

namespace db {

// Chunked deflate: u32 decoded size, one u16 compressed length per 4096-byte
// chunk, then the chunks, each a raw deflate stream of its own.
bytes deflate_chunked(const bytes& data, int level = 9);
// Classic LZMA: 13-byte header (properties, dictionary size, u64 size).
bytes lzma_classic(const bytes& data, uint32_t preset = 6);
// Mode byte, one u32 size per sub-stream, then the sub-streams.
bytes stream_table(uint8_t mode, const std::vector<bytes>& stored);
// Stores each sub-stream as the mode byte says (0 plain, 0xFF streams 0 and
// 1 chunked deflate and the rest LZMA, other values LZMA) and builds the table.
bytes encode_streams(uint8_t mode, const std::vector<bytes>& data);

void put_number(bytes& b, uint32_t v);
void put_number_wide(bytes& b, uint32_t v);
void put_signed_number(bytes& b, int32_t v);

}  // namespace db
