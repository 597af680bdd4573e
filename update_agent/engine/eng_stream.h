// Delta sub-streams: buffered readers over plain, chunked-deflate and LZMA
// storage, whole-stream memory views, and the escaped number encoding.
#pragma once

#include <lzma.h>

#include <cstdint>

#include "engine_int.h"

constexpr uint32_t STREAM_COUNT = 7;  // six, seven with a reverse delta
constexpr uint32_t LZMA_HEADER_SIZE = 13;
constexpr uint32_t STREAM_BUF_SIZE = 8192;
constexpr uint32_t DEFLATE_CHUNK = 4096;
constexpr uint32_t DEFLATE_WORK_SIZE = 4608;
constexpr uint32_t DLX_ERR_LZMA_HEADER = 0x8000000D;
constexpr uint32_t DLX_ERR_NO_READ_HOOK = 0x80000023;
// Decoder failure or a stream shorter than announced.
constexpr uint32_t DLX_ERR_STREAM = 0xFFFFFFFF;

enum stream_kind : uint8_t { STREAM_PLAIN = 0, STREAM_DEFLATE = 1, STREAM_LZMA = 2 };

struct delta_stream {
  lzma_stream* lz;     // LZMA decoder; its input comes from in_buf
  uint32_t to_hand;    // compressed bytes still to hand to the decoder
  uint32_t read_off;   // delta offset (from the delta base) of the next stored bytes
  uint32_t size;       // decoded size
  uint32_t cursor;     // index of the next byte in buf
  uint32_t buf_pos;    // stream position of buf[0]
  uint32_t buf_len;    // valid bytes in buf
  uint8_t* buf;
  uint32_t buf_cap;
  uint8_t* in_buf;     // LZMA input buffer
  void* dec;           // decoder state (null until opened)
  uint32_t lz_len;     // stored size minus the LZMA header
  uint32_t start;      // stream start (from the delta base)
  uint32_t stored;     // stored size
  uint32_t* chunk_offs;  // chunked deflate: n + 1 delta offsets
  uint32_t chunks;
  uint32_t chunk;      // this stream's chunk size
  uint8_t kind;
  uint8_t index;
};

// A whole sub-stream decoded into RAM.
using stream_view = mem_view;

// The mode byte of the section's stream table (engine state comp_mode):
// 0 plain; 0xFF streams 0 and 1 chunked deflate, the rest LZMA; any other
// value LZMA. Top bit set: LZMA streams load whole when first opened.
stream_kind stream_kind_for(uint8_t mode, uint32_t index);

// A block from the window's low end aligned for records holding pointers
// (the window itself aligns to 4 bytes).
void* mal_allocate_aligned(uint64_t size);

void stream_init(delta_stream* s, uint32_t index, uint32_t start, uint32_t stored_size);
// Opens sub-stream `index` of the engine state's stream array on first use.
void stream_restart(uint32_t index);
uint32_t stream_open(delta_stream* s);
uint32_t stream_tell(const delta_stream* s);
void stream_seek(delta_stream* s, uint32_t pos);
// The readers leave failures in the error field and return what they have
// (zeros past the end of the data).
void stream_read(delta_stream* s, uint8_t* dst, uint32_t n);
void stream_add_bytes(delta_stream* s, uint8_t* dst, uint32_t n);
void stream_subtract_bytes(delta_stream* s, uint8_t* dst, uint32_t n);
uint8_t stream_read_byte(delta_stream* s);
uint16_t stream_read_le16(delta_stream* s);
uint32_t stream_read_le32(delta_stream* s);
uint32_t stream_read_number(delta_stream* s);
uint32_t stream_read_number_wide(delta_stream* s);
int32_t stream_read_signed_number(delta_stream* s);

stream_view* stream_load_whole(uint32_t index);
uint32_t decompressZ(delta_stream* s, stream_view* view);
// Returns 0, 1 for an empty stream, or an error code.
uint32_t initLzma(delta_stream* s, bool whole, void** out_mark);

uint8_t buf_read_byte(stream_view* v);
uint16_t buf_read_le16(stream_view* v);
uint32_t buf_read_le32(stream_view* v);
uint32_t buf_read_number(stream_view* v);
uint32_t buf_read_number_wide(stream_view* v);
int32_t buf_read_signed_number(stream_view* v);

// The section's stream records and whole views (engine state streams and
// stream_views).
delta_stream* section_streams();
stream_view** section_views();
