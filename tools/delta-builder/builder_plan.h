// Builder of the instruction streams of a plain raw-image section: copy
// runs with copy and modified pieces, literal and difference data, the
// update order and buffer spans, sector signatures, and the code-filter
// tables. The result is checked by applying it in memory with the engine's
// own plan, so every delta it makes rebuilds its target exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder_cimg.h"
#include "delta_builder.h"

struct apply_env;

namespace db {

struct range_row {
  uint32_t start, end, value;
};

struct filter_region {
  uint32_t start;
  uint8_t kind;  // 0 data words, 1 Thumb, 2 ARM, 3 self-relative, 4 none
};

struct plan_options {
  uint32_t sector_size = 4096;
  uint32_t num_buffers = 2;  // raised when the plan needs more
  bool trailer = true;       // flags bit 0x80: "MVLT" trailer in the last buffer
  bool little_endian = true;
  bool image_order = false;            // flags bit 0x8000000: streams in image order
  std::vector<filter_region> filters;  // empty: no filter runs
  std::vector<range_row> from_list;    // address -> position: position = w + value
  std::vector<range_row> to_list;      // position -> address: address = position - value
  bool approximate = true;             // let copy runs bridge short mismatches
  // Correction table of the address translation: from each position on,
  // translated addresses move by the cumulative correction.
  std::vector<std::pair<uint32_t, int32_t>> corrections;
  // Signature exclusions {old position, new position, length}: bytes that
  // may differ from device to device; 0xFFFFFFFF leaves a side out.
  std::vector<range_row> exclusions;
  // Selection of the filters' candidates per target sector: alternating run
  // lengths, selected first ({1, 1} selects the first candidate, drops the
  // second, and selects the rest). Sectors not named select every candidate.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> toggles;
  // The target is written elsewhere than the source (a run-list embedded
  // section): sectors go in ascending order and need no backup sectors.
  bool separate_target = false;
  // With a separate target: every sector in the order, changed or not, so
  // that any of them can be decoded on its own.
  bool order_all = false;
  // IFS mode (flags bit 0x20000000): the buffer sectors are one area saved
  // once as parity; every modified piece carries difference bytes.
  bool ifs = false;
  // IFS mode only: keep copies from source sectors rewritten earlier in the
  // order (their bytes wait in the buffer area over several steps).
  bool keep_backward = false;
  // With keep_backward: the buffer area is at most this many sectors (the
  // device's backup buffers); buffered pieces that would not fit become
  // literal data. 0: the area grows to what the pieces need.
  uint32_t buffer_limit = 0;
  // With buffer_limit: the order and the buffer room go first to the
  // copies whose bytes would cost most as literal data (for the room and
  // time they take in the area).
  bool buffer_by_cost = false;
  // Buffer 0 holds, at each step that needs it, the whole source sector the
  // target sector reads from itself.
  bool whole_spans = false;
  // flags2 bit 0x4: the tables of the reverse direction and the alternative
  // values (left empty), toggle 2 (every word taken), the second
  // correction table (empty).
  bool alternatives = false;
  // The engine's RAM for the plan on the device (0: no limit): the check
  // applies the plan within it, so a plan that needs more is not made.
  uint64_t ram_limit = 0;
};

// One copy run as the builder keeps it.
struct plan_run {
  uint32_t old_pos, new_pos, len;
  std::vector<uint32_t> pieces;  // copy, modified, copy, ... (odd count)
};

struct plan_delta {
  bytes sub[6];
  uint32_t flags = 0;  // flag bits the section needs
  uint32_t flags2 = 0;
  uint32_t num_buffers = 0;
  uint32_t old_sig = 0, new_sig = 0;
  uint32_t sector_size = 0;
  uint32_t old_size = 0, new_size = 0;
  std::vector<uint16_t> order;  // explicit update order
  std::vector<plan_run> runs;
  std::vector<range_row> exclusions;  // as {old, new, length}
  uint32_t literal_bytes = 0, diff_bytes = 0, copy_bytes = 0;
  uint32_t refine_passes = 0;
  // Copy bytes read from source sectors rewritten earlier in the order,
  // given up as literal data.
  uint64_t backward_given_up = 0;
  uint64_t ram_limit = 0;  // as in plan_options
};

// Builds the section; false with `err` set when the images cannot be planned.
bool make_plan_delta(const bytes& old_img, const bytes& new_img, const plan_options& o,
                     plan_delta* out, std::string* err);

// The run structure of `d`'s runs: appended to sub-stream 3 after its head
// (order, spans, signatures), and sub-stream 2 with `span_records` span
// records announced.
void encode_run_structure(const plan_delta& d, bytes& s3, bytes& s2, uint32_t span_records);

// Encodes the six sub-streams of `d` from its runs and order.
void encode_plan_streams(plan_delta* d, const bytes& old_img, const bytes& new_img,
                         const plan_options& o);

// Flash of an in-memory apply: the image (at least the larger size, whole
// sectors) and the backup sectors.
struct mem_device {
  bytes image;
  const bytes* source = nullptr;  // read instead of `image` when set
  std::vector<bytes> backup;
  uint32_t writes = 0;
};

// The engine's section over `d`'s sub-streams and geometry, with memory in
// `arena`; no hooks.
void plan_env(const plan_delta& d, apply_env* env, std::vector<uint8_t>* arena);

// Applies `d` in place on `dev` from resume position `resume` with the
// engine's plan; returns the engine error code (0 on success).
uint32_t apply_plan_in_memory(const plan_delta& d, mem_device* dev, uint32_t resume = 0);

// Bytes of the copy runs of the ordered target sectors that do not decode
// back to their source bytes (1 per such target byte).
std::vector<uint8_t> reverse_mismatches(const plan_delta& d, const bytes& old_img,
                                        const bytes& new_img);

// The sub-streams stored as `mode` says (0 plain, 0xFF deflate chunks and
// LZMA, other values LZMA), after their stream table.
bytes plan_stream_block(const plan_delta& d, uint8_t mode = 0);

// A single-section raw-image delta: header block, prologue (no exclusions,
// no internal buffers), the streams; sealed.
bytes raw_image_delta(const plan_delta& d, uint32_t extra_flags = 0, uint8_t mode = 0);

// The smallest of the plain, LZMA and deflate-and-LZMA forms of
// raw_image_delta(d).
bytes smallest_raw_image_delta(const plan_delta& d);

// The smallest raw-image delta of the pair over sectors of `sector` bytes:
// with and without the ARM, Thumb and data-word filters, each stored in its
// smallest form. `chosen` is the plan taken.
bool smallest_image_delta(const bytes& old_img, const bytes& new_img, uint32_t sector, bytes* out,
                          plan_delta* chosen, std::string* err);

// A multi-section raw-image delta: one section per entry, each applying
// `delta` to the stretches at `old_offset` and `new_offset` of the image.
struct image_section {
  plan_delta delta;
  uint32_t old_offset = 0, new_offset = 0;
};
bytes raw_image_delta_sections(const std::vector<image_section>& sections,
                               uint32_t extra_flags = 0);

// Run-list image delta (whole-image checksums): the new image as a sequence
// of runs laid end to end.
struct runlist_part {
  enum kind_t { INSERT, KEEP, EMBED } kind;
  uint32_t new_len;
  uint32_t old_pos = 0;  // KEEP and EMBED
  uint32_t old_len = 0;  // EMBED
  // EMBED of a compressed image: its compression type, the compressor word
  // of its streams and the streams of both sides (offsets within the
  // part); type 0 embeds a plain section.
  uint32_t comp_type = 0;
  uint16_t kind_word = 6 | 0x600 | 0x1000;
  std::vector<cimg_chunk> old_streams = {}, new_streams = {};
};
bool runlist_delta(const bytes& old_img, const bytes& new_img, uint32_t old_off, uint32_t new_off,
                   uint32_t sector, const std::vector<runlist_part>& parts, bytes* out,
                   std::string* err);

}  // namespace db
