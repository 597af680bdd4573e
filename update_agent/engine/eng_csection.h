// Compressed sections: where a target sector's own bytes can be produced,
// the staging list that carries compressed output across sector ends, and
// the re-compression of target chunks from their uncompressed bytes.
#pragma once

#include <cstdint>

#include "eng_cimg.h"
#include "eng_plan_int.h"

// One compressed section: the plan (in uncompressed offsets) and both maps.
struct csection {
  apply_env* env;
  image_map* new_map;
  image_map* old_map;
  // Uncompressed start of each source flash sector, from the plan; null
  // derives it from the source map at chunk granularity.
  const uint32_t* old_sector_ends;
};

// Uncompressed start of a flash sector of `map`.
uint32_t sector_ustart(const csection* cs, const image_map* map, uint32_t sector);
// Offset of `offset` in its chunk of `b`; the chunk goes to *out_index (one
// less when the sector starting at compressed `sector_start` begins before
// that chunk's compressed start).
uint32_t chunk_in_block(const block_desc* b, uint32_t offset, uint32_t sector_start,
                        uint32_t chunk_size, uint32_t* out_index);
// The uncompressed offset from which the sector's own bytes can be made.
uint32_t sector_limit(const csection* cs, const image_map* map, uint32_t sector, int strict);
uint32_t target_sector_limit(const csection* cs, uint32_t sector);
// IFS mode: the sector's limit lies before its descriptor's start, so its
// decoder state must travel with the backup records.
int desc_state_needed(const csection* cs, uint32_t sector);
uint32_t store_desc_state_if_needed(const csection* cs, const image_map* map, uint32_t sector,
                                    uint8_t* bytes);

// Staging list: records {u16 key, u32 length, bytes} ended by key 0xFFFF.
// Key k < 0xFFF0 holds bytes that begin flash sector k; 0x10000 - (k + 3)
// holds the bytes that end sector k - 1; a used or free record has 0xFFFE.
constexpr uint16_t STAGE_END = 0xFFFF;
constexpr uint16_t STAGE_FREE = 0xFFFE;
constexpr uint32_t STAGE_HEADER = 6;
struct stage_list {
  uint8_t* base;
  uint32_t cap;  // bytes the list may use, end mark included
};
inline uint16_t stage_tail_key(uint32_t sector) {
  return uint16_t(0x10000 - (sector + 3));
}
void stage_init(stage_list* l);
// Bytes in use, end mark included.
uint32_t stage_used(const stage_list* l);
// Data of the first record with `key`, now marked used; null when none.
const uint8_t* find_staged(stage_list* l, uint16_t key, uint32_t* length);
// Cuts `data` into records of at most one sector (keys as described above);
// returns how much the list grew, or -1 when it has no room (nothing added).
int64_t stage_bytes(stage_list* l, uint32_t sector, const uint8_t* data, uint32_t length, bool head,
                    uint32_t sector_size);

// Compressor room for a chunk of n compressed bytes.
inline uint32_t chunk_out_room(uint32_t n) {
  return n + 48 < 0x18000 ? n + 48 : 0x18000;
}
// Compresses chunk `k` of block `b` from its uncompressed bytes into `out`
// (room `room`); `param` is the block's compressor word (kind, level,
// framing). The result must have the chunk's compressed length.
uint32_t compress_chunk(const block_desc* b, uint32_t k, uint32_t param, const uint8_t* plain,
                        uint32_t plain_len, uint8_t* out, uint32_t room);
// The compressed image bytes [c0, c1) of `map` from the whole uncompressed
// image `u` (`ulen` bytes): gaps copied, stored and unchanged chunks copied,
// every other chunk compressed again. `params` gives each block's compressor
// word (index 0 is the first block).
uint32_t produce_compressed(const image_map* map, const uint32_t* params, const uint8_t* u,
                            uint32_t ulen, uint32_t c0, uint32_t c1, uint8_t* out);
// The same from uncompressed bytes [ubase, ubase + ulen) at `u`; a null
// `params` takes each block's compressor word from its kind word.
uint32_t produce_compressed_at(const image_map* map, const uint32_t* params, const uint8_t* u,
                               uint32_t ubase, uint32_t ulen, uint32_t c0, uint32_t c1,
                               uint8_t* out);

// Uncompressed bytes [u0, u1) of the image of `map`, read through the
// section's source hook and decompressed chunk by chunk (kept in `cache`
// when it is given). Padding before an aligned block reads as zeros.
uint32_t read_uncompressed(apply_env* env, const image_map* map, chunk_cache* cache, uint32_t u0,
                           uint32_t u1, uint8_t* dest);

// cramfs in the form whose uncompressed image holds intermediate block
// pointers and the inode offsets moved into the intermediate layout, so
// that they change only where file sizes do.
struct cramfs_form {
  cramfs_plan plan;  // inode offsets in the intermediate layout
  uint32_t* real;    // the same inodes' offsets in the image
  uint32_t size_word;
};
// The section's cramfs record in sub-stream 0: u8 form (1 pointers as
// zeros, 2 intermediate), then for form 2 per map, the target's first:
// u32 the image's size word, u32 bytes the inodes take, u8 1 when its
// inodes are the target's (the source's only), else escaped numbers: the
// count and, per inode by position, its distance from the one before (from
// 0 for the first) and the block of its file's data.
uint32_t load_cramfs_form(image_map* new_map, image_map* old_map, plan_view* v);
// Image bytes [pos, pos + len) at `buf` of a gap of `map` before block
// `next` (null after the last one): into their uncompressed form, and back.
void cramfs_to_plain(const image_map* map, const block_desc* next, uint32_t pos, uint32_t len,
                     uint8_t* buf);
void cramfs_to_image(const image_map* map, const block_desc* next, uint32_t pos, uint32_t len,
                     uint8_t* buf);

// A buffer (or none) in which the last inflated stretch of a source stream
// is kept for the reads that follow.
void set_source_range_cache(uint8_t* buf, uint32_t cap);

// Uncompressed bytes of the image of `map` as far as its compressed bytes
// [c0, c1) give them, read through the env's source hook: c0 lies in a gap
// or at a chunk's start, a deflate chunk cut by c1 is inflated as far as its
// bytes there go (any other cut chunk ends the range). *u0 and *u1 get the
// uncompressed range made, at most `cap` bytes.
uint32_t read_back_uncompressed(apply_env* env, const image_map* map, uint32_t c0, uint32_t c1,
                                uint8_t* dest, uint32_t cap, uint32_t* u0, uint32_t* u1);

// Restart record of flash sector `sector` of `map`: the inflate state at the
// sector's first compressed byte {u16 n, u32 offset in the chunk, state,
// 0-3 carried bytes, their count}, then the history the rest of the chunk
// reaches back to {u16 m, m bytes}. Returns its size in `out`, 2 for the
// empty record (the sector needs none), 0 when it cannot be made or does
// not fit into `room`.
uint32_t make_restart_record(apply_env* env, const image_map* map, uint32_t sector, uint8_t* out,
                             uint32_t room);
// The rest of the chunk in which `sector` begins, decompressed from the
// sector's restart record: *ustart gets its uncompressed offset, *produced
// its length. With `upto` inside the chunk, only its bytes before that
// compressed offset are read and what they give is produced.
uint32_t resume_from_record(apply_env* env, const image_map* map, uint32_t sector,
                            const uint8_t* record, uint32_t record_len, uint8_t* dest, uint32_t cap,
                            uint32_t* ustart, uint32_t* produced, uint32_t upto = 0);
// read_back_uncompressed from the first byte of `sector`, which begins inside
// a chunk, through the sector's restart record in the map.
uint32_t read_back_from_record(apply_env* env, const image_map* map, uint32_t sector,
                               uint32_t c1, uint8_t* dest, uint32_t cap, uint32_t* u0,
                               uint32_t* u1);

// Bytes of a restart record (both parts) at `r`.
uint32_t restart_record_size(const uint8_t* r);
// Appends {u16 sector, u16 length, restart record} for each listed sector
// of `map` whose status asks for a record to a buffer sector's data at
// `buf` + `used`, then the end mark when 2 bytes remain; the map's restart
// pointer goes to the length, as for the delta's records. A record that
// does not fit is not stored and its sector's status goes back to 1.
// Returns the bytes used.
uint32_t store_buffer_records(apply_env* env, image_map* map, const uint32_t* sectors,
                              uint32_t count, uint8_t* buf, uint32_t used, uint32_t room);
// Reads such records back (from `data`, `length` bytes) into `map`'s
// restart pointers; MV_ERR_PLAN_DATA when one runs past the data.
uint32_t restore_backup_records(image_map* map, const uint8_t* data, uint32_t length);

// Sequential producer of a target image's compressed bytes, flash sector
// after flash sector in ascending order: the uncompressed target is read
// stretch by stretch (a flash sector's stretch begins where the inflate of
// the image stands at the sector's first byte), and each deflate chunk is
// compressed as one stream whose state is carried from sector to sector.
// Memory: one stretch, the compressor and the output it made ahead.
struct tproducer {
  const image_map* map;
  uint32_t sector_sz;
  uint32_t image_size;
  const sector_desc* descs;  // stretch t: [descs[t].w[DW_START], descs[t + 1].w[DW_START])
  uint32_t stretches;
  bool cramfs;  // each block a file: its pointers and inodes are written from the map
  // Decodes stretch t; *data gets its bytes.
  uint32_t (*load)(void* user, uint32_t t, const uint8_t** data);
  // Reads compressed image bytes already in place (for a resume).
  uint32_t (*read_image)(void* user, uint32_t off, uint8_t* dst, uint32_t len);
  void* user;
  // Stretch held.
  uint32_t t_next;
  bool held;
  uint32_t held_t;
  const uint8_t* held_data;
  // Compressor of the current chunk.
  const block_desc* zb;
  uint32_t zk;
  bool z_open, z_done;
  ez::stream z;
  uint32_t fed;       // uncompressed bytes of the chunk given to the compressor
  uint32_t carry_at;  // chunk offset of carry[0]
  uint32_t carry_len, carry_cap;
  uint8_t* carry;
  const uint8_t* row;  // fix-up row of the chunk's size, or null
  uint32_t row_len;
  uint8_t* arena;  // the compressor's structures
  uint32_t arena_size, arena_used;
};
constexpr uint32_t TP_PIECE = 0x4000;         // uncompressed bytes per compressor call
constexpr uint32_t TP_ARENA = 0x70000;        // room for one compressor's structures
constexpr uint32_t TP_CARRY_EXTRA = 0x40000;  // output one compressor call may make ahead
// Whether the map can be produced this way (every compressed chunk one-stage
// deflate, or stored).
bool tp_supported(const image_map* map);
// Memory from the window's low end for `p` (sector size and map set).
uint32_t tp_init(tproducer* p);
// Compressed bytes of flash sector h into `out` (sector size bytes).
uint32_t tp_sector(tproducer* p, uint32_t h, uint8_t* out);
// Before the first tp_sector of a resumed run at sector h: the compressor
// of the chunk h begins inside is brought to h's first byte from the bytes
// already written before it.
uint32_t tp_resume(tproducer* p, uint32_t h);
void tp_close(tproducer* p);
