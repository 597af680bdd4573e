// Internal interface of the update agent: run-wide state, the partition
// table, the stores, flash access, the porting layer and the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine_api.h"

// --- run-wide counters ---------------------------------------------------------
extern int32_t gv_delta_count;
extern int32_t gv_verify_left;
extern int32_t gv_update_left;
extern int32_t gv_percent;
extern int32_t gv_show_progress;
extern uint32_t ua_log_mask;

// --- logging ---------------------------------------------------------------------
void log_init();
// The first argument after the format is the calling function's name.
void ua_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "<2>UA/Level(" lines gated by one bit of ua_log_mask.
#define UA_LEVEL(bit, fmt, ...)                                            \
  do {                                                                     \
    if (ua_log_mask & (1u << (bit))) ua_log(fmt, __func__, ##__VA_ARGS__); \
  } while (0)
#define UA_LEVEL_AS(bit, func, fmt, ...)                               \
  do {                                                                 \
    if (ua_log_mask & (1u << (bit))) ua_log(fmt, func, ##__VA_ARGS__); \
  } while (0)
#define UA_LOG(fmt, ...) ua_log(fmt, __func__, ##__VA_ARGS__)

// --- partition table -------------------------------------------------------------
enum fota_update_type : uint32_t {
  FOTA_TYPE_RAW = 0,
  FOTA_TYPE_FS = 1,
  FOTA_TYPE_BACKUP_RAW = 2,
  FOTA_TYPE_DUAL_RAW = 3,
};

struct fota_partition_entry {
  const char* name;
  uint32_t size;
  const char* device;
  const char* backup;
  const char* delta;
  const char* temp;
  uint32_t start_key;
  uint32_t update_key;
  uint32_t delta_flag;
  uint32_t type;
};
constexpr int FOTA_PARTITION_COUNT = 6;
extern fota_partition_entry fota_partition_table[FOTA_PARTITION_COUNT];

void InitDelta();
int UpdatePartition(int index, int mode);
int UpdateRawPartition(int index, int mode);
int UpdateFSPartition(int index, int mode);
int UpdateBackupRawPartition(int index, int mode);
int UpdateDualRawPartition(int index, int mode);
int create_empty_file(const char* path);

// --- run --------------------------------------------------------------------------
int ua_main(int argc, char** argv);
void make_block_nodes();
int SelfUpdate();
int RunUpdate();
int StartUpdate(int first, int mode);
uint32_t MapErrCode(uint32_t code);
// Records `code`, sets a normal boot and reboots: the way out when the
// agent cannot go on (flash it cannot use). Does not return.
[[noreturn]] void ua_fatal(uint32_t code);

// Result codes of the agent's own beyond the engine's: an interrupted
// update whose delta is gone was given back from its backup (411) or could
// not be (412); a partition whose size or geometry the agent cannot use (413).
constexpr uint32_t UA_RESULT_RESTORED = 411;
constexpr uint32_t UA_RESULT_NOT_RESTORED = 412;
constexpr uint32_t UA_RESULT_GEOMETRY = 413;
// A handler's result for a partition of unusable geometry (maps to 413).
constexpr uint32_t UA_ERR_GEOMETRY = 0x80000E13;
// A handler's result for a failed update whose partition was given back
// from its saves (maps to 411), or could not be (412).
constexpr uint32_t UA_ERR_RESTORED = 0x80000E11;
constexpr uint32_t UA_ERR_NOT_RESTORED = 0x80000E12;
// Result of an update one of whose recorded deltas is gone.
constexpr uint32_t UA_RESULT_NO_DELTA = 410;
// The partition whose DONE a cut run owes is not what that run wrote (the
// engine's "not the target").
constexpr uint32_t UA_ERR_NOT_WRITTEN = 0x8000013F;
// True once this run has a result, and once the status record holds it.
extern bool ua_result_recorded;
extern bool ua_result_stored;
// A run that finds the result of the update it would finish stored already
// (the mark says so and the status record holds it) keeps it: true, and
// the run's result is that one.
bool keep_stored_result();
int post_update();
void reboot_fota_done();
int CopyFile(const char* src, const char* dst);
int CheckPathExistence(const char* path);

// --- status, flag, mark -----------------------------------------------------------
struct fota_status_record {
  uint32_t w[10];
};
static_assert(sizeof(fota_status_record) == 40);
extern fota_status_record fota_status;

constexpr uint32_t FOTA_MARK_IDLE = 0xFFFFFFFF;
constexpr uint32_t FOTA_MARK_FAIL = 0xDEADFA11;
constexpr uint32_t FOTA_MARK_DONE = 0xBABABABA;
constexpr const char* FOTA_MARK_DEVICE = "/dev/block/qbm8";

void InitFotaStatus();
int GetFotaStatus();
int SetFotaStatus();
int SetUpdateResult(uint32_t code);
int GetFotaReboot();
int SetFotaReboot(int value);
uint32_t read_recovery_mark();
// Returns 0, or non-zero when the mark could not be written (the caller
// must not go on as if the step were recorded).
int mark_common_recovery(uint32_t key);

// --- flash --------------------------------------------------------------------------
constexpr uint32_t QBM_BLOCK = 0x40000;
constexpr uint32_t QBM_PAGE = 4096;

uint32_t qbmdevice_get_size(const char* path);
// 0, or -1 when a page transfer failed (open and geometry failures exit).
int qbm_read(const char* path, uint8_t* buf, uint32_t address, uint32_t size);
int qbm_write(const char* path, const uint8_t* buf, uint32_t address, uint32_t size);
// 0 when the whole partition was copied, -1 otherwise.
int backup_block_file(const char* part, const char* file);
// As backup_block_file; with `check` (a verify pass's deferred source check)
// the copy also takes the CRC of the bytes it names: *matches tells whether
// the copy covered them and they are the delta's source.
int backup_block_file_checked(const char* part, const char* file, const SourceCheck* check,
                              bool* matches);
int restore_file(const char* file, const char* part);
int backup_devqbm(const char* part, const char* backup);
int restore_devqbm(const char* backup, const char* part);

struct dual_partition_info {
  char magic[4];
  uint32_t header_len;
  const char* valid;
  const char* update;
};
int check_dualpartition_validation(const char* part, const char* magic, uint32_t len);
int find_valid_partition(dual_partition_info* info, const char* first, const char* second);
int load_partition(const char* part, uint8_t* image);
int store_dualsbl_partition(dual_partition_info* info, uint8_t* image);
// Clears the header of the boot-loader copy `part`, which is no longer valid.
int invalidate_copy(const char* part, uint32_t header_len);
void dump_hex(const uint8_t* buf, uint32_t len);

// --- porting layer ------------------------------------------------------------------
struct ua_device_ops {
  uint32_t op_mode;
  fota_partition_entry* entry;
  uint8_t* ram_image;
  int (*read_block)(ua_device_ops* h, uint8_t* buf, uint32_t address, uint32_t size);
  int (*write_block)(ua_device_ops* h, uint32_t address, uint8_t* buf);
  void (*progress)(ua_device_ops* h, uint32_t percent);
  // Set when a block callback failed: the engine's success is then not trusted.
  uint32_t io_error;
  // The verify pass of this run found the partition to be the delta's
  // source, and nothing has written it since.
  bool source_checked;
  // Verify pass: the source check may be left to the update pass's backup
  // copy (set by the caller); what the engine left there (set on return).
  bool defer_source;
  SourceCheck deferred;
  // The range the engine's final check read back after a successful update
  // (set on return).
  WrittenImage written;
};

void init_device_ops(ua_device_ops* ops, int index, uint32_t mode);
uint32_t MV_ImageUpdateMain(ua_device_ops* h);
uint32_t MV_UpdateImage(ua_device_ops* h, PartitionData* part);
uint32_t MV_FSUpdateMain(ua_device_ops* h);
// The engine entry the porting layer calls; tests may point it elsewhere.
extern uint32_t (*ua_engine_update)(DeviceDatum* dd);
// Returned when a block callback failed under an engine that reported success.
constexpr uint32_t UA_ERR_FLASH_IO = 0x80000022;
constexpr uint32_t UA_ERR_NO_RAM = 0x8000001E;

// --- screen ---------------------------------------------------------------------------
void InitScreen(int stage);
void gui_progress(ua_device_ops* h, uint32_t percent);
int lcd_init();
int fota_lcd_init();
// Where the screen state is held, for tests.
struct fota_screen_state {
  uint32_t xres, yres, bpp;
  uint8_t* mem;
  int fb_fd;
  int tty_fd;
  int drawn;
};
extern fota_screen_state fota_screen;
// The overall percentage gui_progress shows for the engine's `percent`.
int32_t overall_percent(uint32_t percent);

// Writes FOTA_MARK_FAIL and records `update_key`, the in-update key of the
// partition whose engine run failed.
int mark_failed_recovery(uint32_t update_key);
// The in-update key recorded with FOTA_MARK_FAIL (0xFFFFFFFF or 0: none).
uint32_t read_failed_key();

// The result a run owes: once a partition's engine run has succeeded (code
// 0), or a partition was given back from its backup (411, 412), the mark
// says so, with the partition's in-update key and its delta's identity,
// until the run's result is recorded. A run cut in that window finishes the
// step and records that outcome instead of finding "no delta". A failure
// code once set is kept by later records.
constexpr uint32_t FOTA_PENDING = 0xA9911ED0;
// A raw partition's record carries the CRC-32 of the range its update
// wrote and the range it erased after; for the boot-loader copies the record
// is written before the new copy is stored, with which copy is the update
// copy and the CRC-32 of the image, so that a cut store is told apart from a
// finished one.
struct fota_pending {
  uint32_t key, delta_id, code;
  uint32_t copy;   // 0: the entry's device, 1: its backup, else none
  uint32_t image;  // CRC-32 of bytes [start, start + length) of that copy
  uint32_t start, length;
  uint32_t erased_start, erased_length;  // bytes left at 0xFF
};
int mark_pending_result(uint32_t update_key, uint32_t delta_id, uint32_t code,
                        uint32_t copy = 0xFFFFFFFF, const WrittenImage& written = WrittenImage{});
// FNV-1a over `n` bytes, chained on `h`.
uint32_t ua_hash(const uint8_t* p, size_t n, uint32_t h = 2166136261u);
// Clears the pending result with the set of entries the update has applied
// (read_applied_entries).
int clear_pending_result();
bool read_pending_result(fota_pending* p);
// The result is stored: the pending result and the applied set give way to a
// note of it (code `code`), so that a later run with nothing left to do
// keeps that result; the failed key `failed_key` is forgotten too (its
// partition is back), unless it is 0xFFFFFFFF.
int mark_result_stored(uint32_t code, uint32_t failed_key);
constexpr uint32_t FOTA_STORED = 0x5707ED00;

// What a package is: the identity of each entry's delta (0: none) as its
// update found them when it began. Its pending result, applied set and
// delta record carry it, so that a run of another package never takes them
// for its own.
struct package_ids {
  uint32_t id[FOTA_PARTITION_COUNT];
};
extern package_ids ua_package;
// The identity the mark's pending result and applied set carry; false when
// there is none (an older agent's mark).
bool read_package_ids(package_ids* out);
// Before the passes: the pending result, applied set and delta record an
// earlier package left go, before anything is written for this one; sets
// ua_package.
void settle_earlier_package();
// After the result is stored and a normal boot set: the delta record goes,
// then the mark notes the stored result, then the scratch of an update that
// failed and was given back.
void drop_run_state(uint32_t code);
// The entries (bit i: table entry i) whose update succeeded since the update
// began: every pending result with code 0 adds its entry, until the result is
// recorded. An entry so marked removed its own delta; the set outlives a
// delta record that could not be stored.
uint32_t read_applied_entries();
// Before the passes: an interrupted raw update is given back from its backup
// when its delta is gone or another entry would run first; records the
// outcome as pending.
void recover_interrupted();
// Before the passes: a partition applied by a cut run loses its delta, temp
// file and backup as that run would have removed them.
void finish_applied();
// The record of the deltas an update consists of, written before its first
// write and removed with its result: a recorded delta that is gone on a
// later run, and was not applied, makes the update fail.
int write_delta_record();
// Marks entry `index` applied in the record (when there is one), with what
// its update made (`made`, kept as it was when null).
int record_applied(int index, const std::string* made = nullptr);
// The record says entry `index` is applied.
bool recorded_done(int index);
// Every update the record says is applied, and whose delta is gone, still
// holds what it made: a file-system update its tree, a raw image its range
// (a cut run's DONE is owed for each of them).
bool applied_updates_hold();
void clear_delta_record();
bool delta_record_exists();
// True when a delta the record names is gone without having been applied.
bool recorded_delta_missing();
// CRC-32 of bytes [start, start + size) of a raw partition (0 when
// unreadable).
uint32_t partition_crc(const char* path, uint32_t start, uint32_t size);
// False when the partition whose DONE a cut run owes no longer holds what
// that run wrote.
bool owed_done_holds();
// Identity of a delta file: a hash of its size and first bytes (0 when it
// cannot be read).
uint32_t delta_identity(const char* path);
// The mark partition is usable (at least one whole block); else ua_fatal.
void check_mark_partition();
