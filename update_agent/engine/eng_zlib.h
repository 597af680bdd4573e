// The engine's own DEFLATE compressor and decompressor with zlib and gzip
// framing. They reproduce a particular zlib generation bit for bit so that
// rebuilt compressed images match the generator's. All memory comes from the
// stream's allocator (the RAM window in the engine).
#pragma once

#include <cstdint>

namespace ez {

constexpr int EZ_OK = 0;
constexpr int EZ_STREAM_END = 1;
constexpr int EZ_NEED_DICT = 2;
constexpr int EZ_STREAM_ERROR = -2;
constexpr int EZ_DATA_ERROR = -3;
constexpr int EZ_MEM_ERROR = -4;
constexpr int EZ_BUF_ERROR = -5;
constexpr int EZ_VERSION_ERROR = -6;

constexpr int EZ_NO_FLUSH = 0;
constexpr int EZ_PARTIAL_FLUSH = 1;
constexpr int EZ_SYNC_FLUSH = 2;
constexpr int EZ_FULL_FLUSH = 3;
constexpr int EZ_FINISH = 4;
constexpr int EZ_BLOCK = 5;

constexpr int EZ_FILTERED = 1;
constexpr int EZ_HUFFMAN_ONLY = 2;
constexpr int EZ_RLE = 3;
constexpr int EZ_FIXED = 4;
constexpr int EZ_DEFLATED = 8;

constexpr int EZ_BINARY = 0;
constexpr int EZ_TEXT = 1;
constexpr int EZ_UNKNOWN = 2;

constexpr const char* EZ_VERSION = "1.2.3";

// The engine stream: the zlib stream record extended by the fields the
// resumable inflate and the image re-compression use.
struct stream {
  const uint8_t* next_in;
  uint32_t avail_in;
  uint32_t total_in;
  uint8_t* next_out;
  uint32_t avail_out;
  uint32_t total_out;
  const char* msg;
  void* state;
  void* (*zalloc)(uint32_t size);
  void (*zfree)(void* address);
  uintptr_t opaque;
  int data_type;
  uint32_t reserved;  // last inflate or deflate result of the image handlers
  uint8_t* out_start;
  uint32_t out_size_start;
  int32_t hist_boundary;    // matches before this output position use hist_list
  // With a window as well, only matches before this (earlier) position read
  // hist_list; those between it and hist_boundary come from the window.
  int32_t list_boundary;
  const uint8_t* hist_list;  // next history byte to use
  const uint8_t* in_start;
  uint8_t* hist_log;  // where the next recorded history byte goes
  uint16_t cap_len;    // block-header bytes captured
  uint16_t carry_len;  // bytes of an unfinished header from the previous call
  uint8_t cap_bits[4];  // bit count at the block start, little-endian
  uint8_t cap_hold[4];  // bit buffer at the block start, little-endian
  uint8_t cap_hdr[504];
  uint32_t adler;  // running Adler-32 (zlib framing) or CRC-32 (gzip framing)
};

// Optional gzip header record for deflateSetHeader.
struct gz_header {
  int text;
  uint32_t time;
  int xflags;
  int os;
  const uint8_t* extra;
  uint32_t extra_len;
  uint32_t extra_max;
  const uint8_t* name;
  uint32_t name_max;
  const uint8_t* comment;
  uint32_t comm_max;
  int hcrc;
  int done;
};

// Compatibility switches read by the compressor (set per chunk by the
// image handlers before each initialisation).
constexpr uint16_t EZ_SW_DOUBLE_LITBUF = 0x8000;
constexpr uint16_t EZ_SW_TRUNCATE_BLOCK = 0x4000;
constexpr uint16_t EZ_SW_FULL_NICE = 0x2000;
extern uint16_t deflate_switches;

int deflateInit_(stream* strm, int level, const char* version, int stream_size);
int deflateInit2_(stream* strm, int level, int method, int window_bits, int mem_level,
                  int strategy, const char* version, int stream_size);
int deflate(stream* strm, int flush);
int deflateEnd(stream* strm);
int deflateReset(stream* strm);
int deflateSetDictionary(stream* strm, const uint8_t* dictionary, uint32_t length);
int deflateSetHeader(stream* strm, gz_header* head);
int deflateParams(stream* strm, int level, int strategy);
int deflateTune(stream* strm, int good_length, int max_lazy, int nice_length, int max_chain);
int deflatePrime(stream* strm, int bits, int value);
uint32_t deflateBound(stream* strm, uint32_t source_len);
uint32_t compress_bound(uint32_t source_len);
int deflateCopy(stream* dest, stream* source);

// Inflate state; supplied by the caller through stream::state.
enum inflate_mode : uint8_t {
  HEAD = 0, FLAGS, TIME, OS, EXLEN, EXTRA, NAME, COMMENT, HCRC, DICTID, DICT,
  TYPE, TYPEDO, STORED, COPY, TABLE, LENLENS, CODELENS, LEN, LENEXT, DIST,
  DISTEXT, MATCH, LIT, CHECK, LENGTH, DONE, BAD, MEM, SYNC
};

struct code {
  uint8_t op;
  uint8_t bits;
  uint16_t val;
};

constexpr unsigned EZ_ENOUGH = 2048;
constexpr unsigned EZ_MAXD = 592;

struct inflate_state {
  inflate_mode mode;
  int last;
  int wrap;
  int havedict;
  int flags;
  uint32_t check;
  uint32_t total;
  unsigned wbits;
  unsigned wsize;
  unsigned whave;
  unsigned write;
  uint8_t* window;
  uint32_t hold;
  unsigned bits;
  unsigned length;
  unsigned offset;
  unsigned extra;
  const code* lencode;
  const code* distcode;
  unsigned lenbits;
  unsigned distbits;
  unsigned ncode;
  unsigned nlen;
  unsigned ndist;
  unsigned have;
  code* next;
  uint16_t lens[320];
  uint16_t work[288];
  code codes[EZ_ENOUGH];
  uint32_t external_history;  // 1: matches before hist_boundary read hist_list
  uint32_t replay;            // 1 while a captured header is replayed
  uint8_t last_in[4];         // last four input bytes of the latest call with four
};

// The engine runs one inflate at a time, on this state.
extern inflate_state engine_inflate_state;

int inflateInit_(stream* strm, const char* version, int stream_size);
int inflateInit2_(stream* strm, int window_bits, const char* version, int stream_size);
int inflateReset(stream* strm);
int inflate(stream* strm, int flush);
int inflateEnd(stream* strm);

uint32_t adler32(uint32_t adler, const uint8_t* buf, uint32_t len);
uint32_t crc32(uint32_t crc, const uint8_t* buf, uint32_t len);
const uint32_t* get_crc_table();

}  // namespace ez
