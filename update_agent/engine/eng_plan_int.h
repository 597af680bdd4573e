// Update plan and difference application: the in-place rebuild of one
// plain section. Internal to the engine; the section driver fills an
// apply_env from the engine state and runs the plan over it.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes raised by the plan itself (the rest pass through).
constexpr uint32_t MV_ERR_NO_MEMORY = 0x8000001E;
constexpr uint32_t MV_ERR_NO_WORK_BUFFER = 0x80000024;
constexpr uint32_t MV_ERR_COMP_TYPE = 0x8000012E;
constexpr uint32_t MV_ERR_NOT_REVERSE = 0x8000012F;
constexpr uint32_t MV_ERR_VERIFY_RAM = 0x80000137;
constexpr uint32_t MV_ERR_TARGET_SIG = 0x8000013F;
// Plan data read from the delta is out of range or inconsistent.
constexpr uint32_t MV_ERR_PLAN_DATA = 0x80000144;
// A buffered piece cannot be placed in the buffer sectors.
constexpr uint32_t MV_ERR_PLAN_BUFFERS = 0x80000145;
// The delta asks for a mode this engine does not apply (IFS, alternatives).
constexpr uint32_t MV_ERR_PLAN_MODE = 0x80000146;

constexpr uint32_t PLAN_END = 0x7FFFFFFF;
constexpr uint16_t NO_SECTOR = 0xFFFF;
constexpr uint32_t LONG_LITERAL = 60;  // modified pieces this long carry literal bytes

// Flag bits the plan reads.
constexpr uint32_t FL_COMP_TYPE = 0x1F;  // a compressed section: sizes in sub-stream 3
constexpr uint32_t FL_TRAILER = 0x80;
constexpr uint32_t FL_NO_WRITE = 0x200;
constexpr uint32_t FL_LOG_INFO = 0x2000;
constexpr uint32_t FL_IMAGE_ORDER = 0x8000000;
constexpr uint32_t FL_IFS = 0x20000000;
constexpr uint32_t FL_LITTLE_ENDIAN = 0x80000000;
constexpr uint32_t FL2_REVERSE_DELTA = 0x1;
constexpr uint32_t FL2_ALTERNATIVES = 0x4;
constexpr uint32_t FL2_NO_BUFFERS = 0x80;
constexpr uint32_t FL2_WATCHDOG_STEP = 0x400;
constexpr uint32_t FL2_WATCHDOG_BLOCK = 0x800;
constexpr uint32_t FL2_WATCHDOG_WORD = 0x1000;

struct delta_stream;

// A bounded reader over a sub-stream: decoded whole into memory, or (with
// `ds` set) read through the delta stream reader. Reading past the end
// yields zeros and marks the reader bad.
struct plan_view {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos;
  bool bad;
  delta_stream* ds;
};

// How a reader with `ds` set reaches the delta stream (set by the section
// driver, so that in-memory users of the plan need no stream code).
struct pv_stream_ops {
  void (*read)(delta_stream* s, uint8_t* dst, uint32_t n);
  void (*add)(delta_stream* s, uint8_t* dst, uint32_t n);
  void (*seek)(delta_stream* s, uint32_t pos);
};
extern pv_stream_ops g_pv_stream_ops;

uint8_t pv_u8(plan_view* v);
uint32_t pv_le16(plan_view* v);
uint32_t pv_le32(plan_view* v);
uint32_t pv_number(plan_view* v);
uint32_t pv_number_wide(plan_view* v);
int32_t pv_signed(plan_view* v);
bool pv_bytes(plan_view* v, uint8_t* dst, uint32_t n);
bool pv_add_bytes(plan_view* v, uint8_t* dst, uint32_t n);
bool pv_sub_bytes(plan_view* v, uint8_t* dst, uint32_t n);
bool pv_seek(plan_view* v, uint32_t pos);

struct copy_run {
  uint32_t old_pos;
  uint32_t new_pos;
  uint32_t len;
};

struct run_group {
  uint32_t old_start;
  uint32_t first_run;
  uint32_t run_count;
};

// Decoder state at the first byte of a target sector; the same sixteen words
// as the decoder state of apply_context.
enum desc_word {
  DW_LITERAL,
  DW_DIFF,
  DW_MARK,
  DW_START,
  DW_REMAINDER,
  DW_RUN,
  DW_RANGE_POS,
  DW_RANGE_COUNT,
  DW_T1_POS,
  DW_T1_COUNT,
  DW_T2_POS,
  DW_T2_COUNT,
  DW_POOL_START,
  DW_POOL_LEN,
  DW_RES1,
  DW_RES2,
  DW_COUNT
};
struct sector_desc {
  uint32_t w[DW_COUNT];
};

// One piece of a target sector that reads one source sector.
struct sector_dep {
  uint32_t run;      // index of the first copy run of the piece
  uint32_t run_off;  // offset into that run
  uint32_t len;      // bytes of the piece, over one or more runs
  uint16_t src_pos;  // update position of the source sector
  uint16_t tgt_pos;  // update position of the target sector
  int32_t buf_off;   // byte offset in the buffer area, -1 read from the image
  uint32_t reserved;
};
// Entries are appended one by one at the window's low end, which rounds
// every block to 8 bytes: the entry size must keep them contiguous.
static_assert(sizeof(sector_dep) % 8 == 0);

struct buffer_span {
  uint16_t first;
  uint16_t key_pos;
  uint16_t key_dist;
  int32_t fill;
};

struct range_entry {
  uint32_t start;
  uint32_t end;
  uint32_t value;
  uint32_t base;
};

struct range_list {
  range_entry* e;
  uint32_t count;
};

struct corr_entry {
  uint32_t pos;
  int32_t corr;
};

struct filter_run {
  uint32_t start;
  uint8_t kind;
};

struct sel_toggle {
  plan_view data;
  uint32_t count;
  bool on;
};

// Two-ended bump area in which a section's tables live.
struct plan_arena {
  uint8_t* lo;
  uint8_t* hi;
};

struct apply_env;

struct section_plan {
  uint32_t new_sectors;
  uint32_t old_sectors;
  uint32_t count;  // max(new_sectors, old_sectors)
  uint32_t ordered_count;
  uint32_t old_total;
  uint32_t new_total;
  // Compressed sections: uncompressed start of each source sector (entry k
  // the end of sector k - 1, then PLAN_END); null for a plain section.
  uint32_t* old_sector_ends;
  uint32_t max_piece;   // the largest sector, in the plan's positions
  uint16_t* order;      // count + 2 entries
  uint16_t* order_pos;  // index -1 readable
  uint32_t* new_sigs;
  uint32_t* old_sigs;
  sector_desc* descs;  // new_sectors + 1
  copy_run* runs;
  uint32_t run_count;  // index of the closing run
  run_group* groups;
  uint32_t group_count;
  uint32_t group_hint;
  uint32_t run_hint;
  sector_dep* deps;
  uint32_t dep_count;
  uint32_t* dep_first;  // per update position, new_sectors + 1 entries
  buffer_span* spans;   // all span records
  uint32_t span_records;
  buffer_span** span_start;  // per buffer
  buffer_span** span_cur;
  uint32_t buffer_sectors_used;
  // IFS mode: buffered entries per update position of their source sector
  // (src_first[pos] .. src_first[pos + 1] in src_list), and the bytes of the
  // buffer area in use (trailer room included).
  uint32_t* src_first;
  uint32_t* src_list;
  uint32_t ifs_area;
};

// The decoder of one section.
struct apply_context {
  uint32_t st[DW_COUNT];  // decoder state, laid out as a sector_desc
  uint32_t position;
  uint8_t* data_base;  // + new position = byte of the target buffer
  plan_view literal;
  plan_view diff;
  plan_view control;
  plan_view ranges;  // sub-stream 5
  range_list list_a;
  range_list list_b;
  // With flags2 bit 0x4: the lists of the reverse direction (C from, D to)
  // and the alternative values (E), and the second correction table.
  range_list list_c;
  range_list list_d;
  range_list list_e;
  corr_entry* corr2;
  uint32_t corr2_count;
  corr_entry* corr_moved;  // first table keyed by translated position
  corr_entry* corr;
  uint32_t corr_count;
  uint32_t corr_cache;
  uint32_t range_end;
  int32_t countdown;
  filter_run* filter_runs;
  uint32_t filter_run_count;
  uint32_t cur_filter_run;
  const copy_run* cur_copy_run;
  uint32_t filter_value;
  uint32_t pool_start;
  uint32_t pool_end;
  uint32_t thumb_prefix;
  uint32_t decode_start;  // first new position of the range being decoded
  sel_toggle toggle1;
  plan_view toggle1_data;
  sel_toggle toggle2;  // flags2 bit 0x4: which candidates take alternative values
  plan_view toggle2_data;
  bool groups_switch;
  bool reverse;  // target back to source: difference bytes are subtracted
};

// Everything one plain section needs: geometry, sub-streams, hooks, memory.
struct apply_env {
  uint32_t sector_sz;
  uint32_t old_size;
  uint32_t new_size;
  uint32_t old_sig;
  uint32_t new_sig;
  uint32_t flags;
  uint32_t flags2;
  uint32_t total_buffers;
  uint32_t op_state;
  uint32_t resume_pos;
  uint32_t error;
  plan_view sub[6];
  plan_arena arena;
  section_plan plan;
  apply_context ctx;
  uint8_t* sector_buf;
  uint8_t* source_buf;
  uint8_t* buffers_ram;
  uint32_t cur_sector;
  // Hooks; offsets are relative to the section start.
  void* user;
  uint32_t (*read_source)(void* user, uint32_t off, uint8_t* dst, uint32_t len);
  uint32_t (*read_source_new)(void* user, uint32_t off, uint8_t* dst, uint32_t len);  // may be null
  uint32_t (*write_target)(void* user, uint32_t off, uint8_t* data, uint32_t len);
  uint32_t (*write_backup)(void* user, uint32_t buffer, uint8_t* data, uint32_t len);
  uint32_t (*read_backup)(void* user, uint32_t buffer, uint32_t off, uint8_t* dst, uint32_t len);
  uint32_t (*step_done)(void* user);  // two plan steps done: report progress
  uint32_t (*kick)(void* user);       // watchdog, may be null
};

// Memory of the section.
void* plan_alloc(apply_env* env, size_t size);
void* plan_alloc_end(apply_env* env, size_t size);
uint32_t plan_fail(apply_env* env, uint32_t code);
uint32_t plan_kick(apply_env* env, uint32_t flag2_bit);

// Plan (sub-streams 2 and 3).
uint32_t construct_plan(apply_env* env, int pass);
uint32_t read_order_and_spans(apply_env* env, plan_view* ps);
uint32_t read_sector_sigs(apply_env* env, plan_view* ps);
uint32_t build_copy_runs(apply_env* env, plan_view* ps);
int32_t translate_old(section_plan* plan, uint32_t old_pos);
int32_t translate_new(section_plan* plan, uint32_t new_pos);
// Cursor over the pieces of one target sector: each piece reads one source
// sector over one or more consecutive copy runs.
struct piece_walk {
  uint32_t run;
  uint32_t off;
  uint32_t end;  // end of the target sector
  bool bad;      // a source position outside every source sector
};
void start_sector_walk(const section_plan* pl, uint32_t sector, piece_walk* w);
bool next_piece(const apply_env* env, piece_walk* w, sector_dep* out, uint32_t* src_sector);
void advance_piece(const section_plan* pl, uint32_t* run, uint32_t* off, uint32_t n);
// Source bytes of a piece to dst, part after part (or, with base, each part
// at base + its new position).
uint32_t copy_piece(apply_env* env, const sector_dep* d, uint8_t* dst, uint8_t* base);
// IFS mode: the buffered pieces whose source sector is at update position
// pos, copied from the image into the RAM buffers (and XORed into parity).
uint32_t ifs_copy_source_pieces(apply_env* env, uint32_t pos, uint8_t* parity);
uint32_t build_deps(apply_env* env);
uint32_t build_deps_ifs(apply_env* env);
// IFS mode: the buffer area of an interrupted section rebuilt from the
// sectors already written and the parity saved at its start (or, at the
// start, that parity computed and saved).
uint32_t rebuild_buffers(apply_env* env);
bool sector_changed(apply_env* env, uint32_t sector);
uint32_t rebase_stream_positions(apply_env* env);
uint32_t fill_step_buffers(apply_env* env, uint32_t resume, uint32_t pos);
uint32_t gather_sector_sources(apply_env* env, int32_t pos, uint32_t first, uint32_t end);

// Difference application (sub-streams 0, 1, 4 and 5).
uint32_t read_filter_tables(apply_env* env);
uint32_t read_range_tables(apply_env* env);
void prepare_sector_decode(apply_env* env, const sector_desc* desc, uint8_t* data);
uint32_t decode_target_range(apply_env* env, uint32_t end);
uint32_t run_filters(apply_env* env, const copy_run* run, uint32_t start, uint32_t end,
                     bool in_copy, uint32_t value);
bool toggle_step(apply_env* env, sel_toggle* t);

// Plain section apply: plan order, buffers, the sector loop.
uint32_t plan_section_order(apply_env* env);
uint32_t load_buffer_sectors(apply_env* env, uint32_t resume);
uint32_t apply_plain_sectors(apply_env* env);
// Decode one target sector into env->sector_buf from the gathered source.
uint32_t rebuild_sector(apply_env* env, uint32_t pos, bool from_image);

// Runs a plain section from its six whole sub-streams: pass 0 builds the plan
// only, pass 1 also applies it from env->resume_pos.
uint32_t run_plain_section(apply_env* env, int pass);
// The two halves of it: the plan (with the sector and source buffers), and
// the apply from env->resume_pos.
uint32_t build_section_plan(apply_env* env, int pass);
uint32_t apply_plain_section(apply_env* env);
