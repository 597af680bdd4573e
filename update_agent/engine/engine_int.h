// Internal interface of the delta engine: runtime helpers, the RAM window,
// the engine state and the package and delta containers. All engine memory
// comes from the RAM window; nothing here touches a heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_api.h"

// ---------------------------------------------------------------------------
// Result codes shared by the runtime, the window and the container checks.
constexpr uint32_t DLX_ERR_NO_MEMORY = 0x8000001E;
constexpr uint32_t DLX_ERR_RAM_CORRUPT = 0x8000001F;
constexpr uint32_t DLX_ERR_REVERSE_UNSUPPORTED = 0x80000132;
constexpr uint32_t DLX_ERR_TOO_MANY_BUFFERS = 0x8000013B;
constexpr uint32_t DLX_ERR_DELTA_CORRUPT = 0x8000013C;
constexpr uint32_t DLX_ERR_DELTA_TOO_BIG = 0x80000138;
constexpr uint32_t DLX_ERR_VERSION = 0x80000141;
constexpr uint32_t DLX_ERR_SCOUT_VERSION = 0x80000142;
constexpr uint32_t DLX_ERR_PARTITION_NOT_FOUND = 0x80000143;
constexpr uint32_t DLX_ERR_DP_BUFFER_SMALL = 0x80010012;
constexpr uint32_t DLX_ERR_DP_POSITION = 0x80010013;
constexpr uint32_t DLX_ERR_DP_COMPONENT_RANGE = 0x80010014;
constexpr uint32_t DLX_ERR_DP_HEADER = 0x80010025;
constexpr uint32_t DLX_ERR_DP_SIGNATURE = 0x80010026;
constexpr uint32_t DLX_ERR_DP_VERSION = 0x8001002A;
constexpr uint32_t DLX_ERR_DP_NOT_SELECTED = 0x8001006C;
constexpr uint32_t DLX_ERR_DP_NO_COMPONENT = 0x80010098;

// Engine option bits (flags word) used by these routines.
constexpr uint32_t DLX_FLAG_COMP_MASK = 0x1F;
constexpr uint32_t DLX_FLAG_INFO_LOG = 0x2000;
constexpr uint32_t DLX_FLAG_SIG_LOG = 0x4000;
constexpr uint32_t DLX_FLAG_DELTA_READ_LOG = 0x10000;
constexpr uint32_t DLX_FLAG_MAL_LOG = 0x800000;
constexpr uint32_t DLX_FLAG_LITTLE_ENDIAN = 0x80000000;
constexpr uint32_t DLX_FLAG2_REVERSE = 0x1;
constexpr uint32_t DLX_FLAG2_FS_DELTA = 0x80;
constexpr uint32_t DLX_FLAG2_PARTITION_MAP = 0x100;
constexpr uint32_t DLX_FLAG2_MULTI_SECTION = 0x200;
constexpr uint32_t DLX_FLAG2_WATCHDOG = 0x400;

constexpr uint32_t DLX_PROTOCOL_VERSION = 70150;  // ikn_protocol_version
constexpr uint32_t DLX_SCOUT_VERSION = 70150;     // ikn_scout_version
constexpr uint32_t DLX_MAX_BUFFERS = 10000;

// ---------------------------------------------------------------------------
// Engine state. One static record; the update plan saves and restores whole
// copies of it per section. Zeroed at every engine entry.
struct dlx_io_hooks {
  uint32_t (*read_source)(uint32_t address, uint8_t* buf, uint32_t size);
  uint32_t (*read_source_new)(uint32_t address, uint8_t* buf, uint32_t size);
  void* alt_write[3];  // never set
  uint32_t (*progress)(uint32_t percent);
  uint32_t (*write_target)(uint32_t pos, uint8_t* buf, uint32_t len);
  uint32_t (*write_backup)(uint32_t index, uint8_t* buf, uint32_t len);
  uint32_t (*read_backup)(uint32_t index, uint32_t offset, uint8_t* buf, uint32_t size);
  uint32_t (*read_delta)(uint8_t* buf, uint32_t offset, uint32_t size);
};

struct dlx_state {
  void* plan;
  uint8_t* sector_status;
  uint16_t* sector_order;
  uint32_t* new_sector_sigs;
  uint32_t* old_sector_sigs;
  uint32_t old_size;
  uint32_t new_size;
  uint32_t image_start;
  uint32_t new_crc;
  uint32_t old_crc;
  uint32_t sector_size;
  uint32_t region_granularity;
  uint32_t error;  // last result code; read by callers of void routines
  void* streams;
  void* stream_views;
  uint8_t comp_mode;
  ua_device_ops* device;
  uint32_t section_offset;
  uint8_t* read_buf;
  uint32_t num_buffers;
  uint32_t num_internal_buffers;
  uint32_t total_buffers;
  uint32_t ram_buffers;
  const uint32_t* backup_addrs;
  dlx_io_hooks hooks;
  uint8_t op;
  uint32_t flags;
  uint32_t flags2;
  uint16_t num_sections;
  uint16_t cur_section;
  const uint8_t* stream_table;
  uint32_t comp_type;
  uint32_t* sig_exclusions;
  void* section_table;
  uint32_t* section_offsets;
  uint32_t resume_pos;
};

extern dlx_state dlxG;
// Offset of the current component delta in the delta file (0: plain delta).
extern uint32_t delta_base;

// Engine trace: "Mirvato: ..." lines through the porting trace function.
void eng_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Sets the engine error field (when `code` is non-zero) and returns `code`.
uint32_t eng_fail(uint32_t code);

// ---------------------------------------------------------------------------
// Runtime: byte order, strings, memory, division, CRC-32.

// Non-zero: values inside the image are little-endian. Initially big-endian.
extern int image_little_endian;

void store_le16(uint8_t* p, uint16_t v);
void store_le32(uint8_t* p, uint32_t v);
int16_t load_le16(const uint8_t* p);
uint32_t load_le32(const uint8_t* p);
int16_t load_image_u16(const uint8_t* p);
uint32_t load_image_u32(const uint8_t* p);
void store_image_u16(uint8_t* p, uint16_t v);
void store_image_u32(uint8_t* p, uint32_t v);

uint32_t engine_strlen(const char* s);
uint32_t utf16_strlen(const uint16_t* s);
int32_t utf16_strcmp(const uint16_t* a, const uint16_t* b);
uint16_t* utf16_strcpy(uint16_t* dst, const uint16_t* src);
uint16_t* utf16_strcat(uint16_t* dst, const uint16_t* src);
char* utf16_to_ascii(char* dst, const uint16_t* src);
uint16_t* ascii_to_utf16(uint16_t* dst, const char* src);
const uint16_t* utf16_strstr(const uint16_t* hay, const uint16_t* needle);
int32_t ascii_strncasecmp(const char* a, const char* b, uint32_t n);
int32_t ascii_strcasecmp(const char* a, const char* b);
int32_t utf16_strncasecmp(const uint16_t* a, const uint16_t* b, uint32_t n);
int32_t utf16_strcasecmp(const uint16_t* a, const uint16_t* b);

void* engine_memmove(void* dst, const void* src, uint32_t n);
void* engine_memmove_bytes(void* dst, const void* src, uint32_t n);
void* engine_memset(void* dst, int value, uint32_t n);
int32_t engine_memcmp(const void* a, const void* b, uint32_t n);

uint32_t engine_udiv(uint32_t a, uint32_t b);
uint32_t engine_umod(uint32_t a, uint32_t b);

// CRC-32 (reflected 0xEDB88320) chained on `seed`; seed 0 gives the standard
// value. Kicks the watchdog every 8192 bytes under flags2 bit 0x400; a failed
// kick is left in the error field.
uint32_t calc_sig(const uint8_t* data, uint32_t len, uint32_t seed);
uint32_t calc_sig0(const uint8_t* data, uint32_t len);

// ---------------------------------------------------------------------------
// RAM window: a two-ended bump allocator released by rolling marks back.
struct mal_window {
  uintptr_t start;
  uintptr_t end;
  uintptr_t curr_start;   // low mark: blocks below are in use
  uintptr_t curr_finish;  // high mark: blocks from here to end are in use
};
struct scratch_window {
  uintptr_t start;  // 0: no scratch window
  uintptr_t end;
  uintptr_t cursor;
};
extern mal_window g_mal;
extern scratch_window g_scratch;

void mal_create(void* address, uint32_t size);
void* mal_allocate(uint32_t size);
void* mal_allocate_from_end(uint32_t size);
void mal_free_all();
void mal_free_to_start();
void mal_free_to_finish();
void mal_free_start(void* address);
int mal_set_free_start(void* address);
void mal_set_free_finish(void* address);
// One-line forwarders kept for callers that use the short names.
void* eng_alloc(uint32_t size);
int eng_set_free_start(void* address);
// Bytes still free between the marks.
uint32_t mal_free_size();
void scratch_set_window(void* address, uint32_t size);
void* scratch_allocate(uint32_t size);
uint32_t check_memory();

// Whole-sub-stream memory views.
struct mem_view {
  uint8_t* data;
  uint32_t length;
  uint32_t position;
  uint32_t flags;
};
uint32_t mem_view_position(const mem_view* v);
uint32_t mem_view_length(const mem_view* v);
void mem_view_set_flags(mem_view* v, uint32_t flags);
// Copies n bytes out of / into the view at its position and advances it.
// Returns 0, or DLX_ERR_DELTA_CORRUPT when fewer than n bytes remain.
uint32_t mem_view_read(mem_view* v, uint8_t* dst, uint32_t n);
uint32_t mem_view_write(mem_view* v, const uint8_t* src, uint32_t n);

// ---------------------------------------------------------------------------
// Package and delta containers. All fields are little-endian.
constexpr char DP_MAGIC[20] = "MirvatoEFDPackage\0\0";
constexpr uint32_t DP_FORMAT_VERSION = 4;
constexpr uint32_t DP_HEADER_SIZE = 80;
constexpr uint32_t DP_ENTRY_SIZE = 28;
constexpr uint32_t DP_ITEM_SIZE = 12;
constexpr uint32_t DP_COMPONENT_HEADER_SIZE = 20;
constexpr uint32_t DP_COMPONENT_ROW_SIZE = 8;

struct dp_entry_fields {
  uint32_t version;
  uint32_t selector;
  uint32_t component_id;
  uint32_t item_count;
};

struct dp_cursor {
  uint32_t component_header_offset;
  uint32_t component_word0;
  uint32_t selected_count;
  uint32_t component_count;
  uint32_t current_index;
  uint32_t current_entry_offset;
  dp_entry_fields entry;
  const uint32_t* ids;
  uint32_t id_count;
  uint32_t mask;
};

struct delta_preamble {
  uint32_t deltaSig;
  uint32_t deltaSize;
  uint32_t version;
  uint32_t scout;
  uint32_t flags;
  uint32_t flags2;
};
constexpr uint32_t DELTA_PREAMBLE_SIZE = 24;

struct delta_header {
  uint32_t deltaSig;
  uint32_t deltaSize;
  uint32_t version;
  uint32_t scout;
  uint32_t flags;
  uint32_t flags2;
  uint32_t numSigExclusions;
  uint32_t dwNumOfDeltas;
  uint32_t numBuffers;
  uint32_t numInternalBuffers;
  uint32_t oldOffset;
  uint32_t newOffset;
  uint32_t oldSize;
  uint32_t newSize;
  uint32_t sector_size;
  uint32_t region_granularity;
  uint32_t extents_value;
  uint32_t reverse_table[3];
  uint32_t reserved[2];
};
static_assert(sizeof(delta_header) == 88);
constexpr uint32_t DELTA_HEADER_SIZE = 88;
constexpr uint32_t DELTA_HEADER_BLOCK_SIZE = 104;  // header and tail
constexpr uint32_t DELTA_SHORT_HEADER_SIZE = 28;
constexpr uint32_t DELTA_RUNLIST_HEADER_SIZE = 96;

struct section_header {
  uint32_t deltaSig;
  uint32_t deltaSize;
  uint32_t version;
  uint32_t scout;
  uint32_t flags;
  uint32_t flags2;
  uint32_t reserved;
  uint32_t sector_size;
  uint32_t names_size;
  uint32_t metadata_size;
  uint16_t moved_files;
  uint16_t diff_files;
  uint16_t new_files;
  uint16_t delete_files;
  uint16_t delete_folders;
  uint16_t new_folders;
  uint16_t remove_links;
  uint16_t links;
};
static_assert(sizeof(section_header) == 56);
constexpr uint32_t SECTION_HEADER_SIZE = 56;

struct partition_map {
  uint32_t count;
  uint32_t* index;  // into the caller's partition list
};

// Package operations (reads through MV_GetDelta at file offsets).
uint32_t dp_is_package(ua_device_ops* h, int* is_package);
uint32_t dp_validate(ua_device_ops* h);
uint32_t dp_validate_with_stack_window(ua_device_ops* h);
uint32_t dp_check_version(ua_device_ops* h);
uint32_t dp_parse(ua_device_ops* h, dp_cursor* c, const uint32_t* ids, uint32_t id_count,
                  uint32_t mask);
uint32_t dp_first_component(ua_device_ops* h, dp_cursor* c, uint32_t* base);
uint32_t dp_next_component(ua_device_ops* h, dp_cursor* c, uint32_t* base);
uint32_t dp_component_location(ua_device_ops* h, const dp_cursor* c, uint32_t index,
                               uint32_t* offset, uint32_t* size, int raw);
uint32_t dp_read_version(ua_device_ops* h, uint32_t* version);
uint32_t dp_read_entry_fields(ua_device_ops* h, dp_entry_fields* e, uint32_t entry_offset);
void dp_next_entry_offset(const dp_entry_fields* e, uint32_t* offset);
// True when the entry is chosen by the cursor's id list and mask.
bool dp_entry_selected(const dp_cursor* c, const dp_entry_fields* e);

// Package queries.
uint32_t dp_count_selected(ua_device_ops* h, const uint32_t* ids, uint32_t id_count, uint32_t mask,
                           uint32_t* count);
uint32_t dp_find_selected(ua_device_ops* h, const uint32_t* ids, uint32_t id_count, uint32_t mask,
                          uint32_t k, uint32_t* offset, uint32_t* size, int raw);
uint32_t dp_current_component(ua_device_ops* h, dp_cursor* c, uint32_t* offset, uint32_t* size);
// The u32 that follows the k-th selected component's record chain, with the
// constant kind byte 100.
uint32_t dp_component_extra_size(ua_device_ops* h, const uint32_t* ids, uint32_t id_count,
                                 uint32_t mask, uint32_t k, uint32_t* size, uint8_t* kind);
uint32_t dp_component_extra_data(ua_device_ops* h, const uint32_t* ids, uint32_t id_count,
                                 uint32_t mask, uint32_t k, uint8_t* buf, uint32_t buf_size);
uint32_t dp_package_crc(ua_device_ops* h, uint32_t* crc);
uint32_t delta_version_query(ua_device_ops* h, uint32_t* version);
uint32_t delta_scout_version_query(ua_device_ops* h, uint32_t* version);
// Word 2, 3 or 16 of the first delta header, parsed in a window over `ram`.
uint32_t delta_header_field_query(ua_device_ops* h, void* ram, uint32_t ram_size, uint32_t word,
                                  uint32_t* out);
uint32_t dp_stub_query(uint32_t* out);
uint32_t dp_stub_query2();

// Delta operations.
void parse_delta_preamble(delta_preamble* out, const uint8_t* raw);
// Takes 88 bytes from the window for the parsed header; null when the window
// is exhausted. `consumed` becomes 28 for the short form.
delta_header* parse_delta_header(const uint8_t* raw, uint32_t* consumed);
void parse_header_tail(const uint8_t* raw);
void parse_section_header(section_header* out, const uint8_t* raw);
// Fills n exclusion rows plus a closing row; returns the position after the
// n raw rows, or null when the table cannot be allocated.
const uint8_t* read_signature_exclusions(const uint8_t* raw, uint32_t n);
uint32_t check_delta_header(const delta_preamble* p, uint32_t size_limit);
uint32_t check_delta_signature(const delta_preamble* p);
uint32_t read_partition_map(DeviceDatum* dd, partition_map* map);
// Offset of the record after one of `size` bytes with flags2 `flags2`.
uint32_t next_record_offset(uint32_t offset, uint32_t size, uint32_t flags2);
// Reads through MV_GetDelta at the delta base plus `offset`; the result is
// also left in the error field.
uint32_t read_delta_at(uint8_t* buf, uint32_t offset, uint32_t size);
// Reads through the read-delta hook (or MV_GetDelta at delta_base when no
// hook is set); leaves a failure in the error field.
uint32_t eng_read_delta(uint8_t* buf, uint32_t offset, uint32_t size);
