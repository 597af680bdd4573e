/*
 * Keeps the algorithm's settings block in a file and connects the calibration library to the
 * operations table that the daemon calls. A load points g_nvm.block either at a copy of the file
 * or at a default held in memory, and the byte accessors, the dirty flag and the reset work
 * through that pointer. While the file is in use, each access reopens it, so changes made by
 * another process are seen. Samples are packed into the library's fixed-point form before they are
 * queued. Nothing here locks g_nvm or g_config, so the calls belong on one thread.
 */
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "algo_int.h"
#include "calib_api.h"
#include "ecs_log_api.h"
#include "ecs_os_api.h"

namespace {

constexpr const char* kTag = "SensorALGO";

constexpr ecs_nvm_block kDefaultBlock = {{
    0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0xFF, 0x7F,
    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4D, 0,    0,
}};

// The block is read and written through the file, not through a mapping:
// another process may shrink or remove the file at any time, and a mapping
// past the file's end would fault. `copy` holds the file's block as last read.
struct nvm_cb {
  uint8_t* block;  // nullptr when no block is held
  bool in_file;    // block is `copy`, kept in step with the file
  // Remembers that the last reopen failed, so a run of failures is logged once. A good reopen or a
  // new load clears it.
  bool open_failed;
  ecs_nvm_block copy;
  ecs_nvm_block fallback;
  char path[512];
};
nvm_cb g_nvm;

compass_lib_config g_config;

void drop_block() {
  g_nvm.block = nullptr;
  g_nvm.in_file = false;
}

// Copies the default into writable memory, since the constant itself can't be changed. With
// in_file false, later writes stop at this copy and never reach a file.
void use_fallback() {
  g_nvm.fallback = kDefaultBlock;
  g_nvm.block = g_nvm.fallback.bytes;
  g_nvm.in_file = false;
}

int open_block_file() {
  // Never world-writable, whatever the file-creation mask.
  return g_nvm.path[0] ? open(g_nvm.path, O_RDWR | O_CREAT | O_CLOEXEC, 0660) : -1;
}

// Reads the block from an open file; a file shorter than the block is
// rewritten with the default block from its start.
void read_block(int fd) {
  // A file just made by O_CREAT is empty, so pread returns 0 and the default is both kept and
  // written. A read error (-1) takes the same path.
  if (pread(fd, g_nvm.copy.bytes, kNvmBlockBytes, 0) != kNvmBlockBytes) {
    g_nvm.copy = kDefaultBlock;
    (void)!pwrite(fd, kDefaultBlock.bytes, kNvmBlockBytes, 0);
  }
}

// Reopens the held block's file and refreshes the copy from it. -1 when the
// file cannot be opened: the copy stays in use, and the failure is logged
// when it starts.
int reopen_block(const char* op) {
  int fd = open_block_file();
  if (fd < 0 && !g_nvm.open_failed)
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: fail to open %s: %s\n", op, g_nvm.path,
                        strerror(errno));
  // Set after the log test above, which needs the result of the previous attempt.
  g_nvm.open_failed = fd < 0;
  if (fd >= 0) read_block(fd);
  return fd;
}

void refresh_block(const char* op) {
  if (!g_nvm.in_file) return;
  int fd = reopen_block(op);
  if (fd >= 0) close(fd);
}

// Writes bytes [pos, pos + len) of the block to its file.
void write_block(const char* op, size_t pos, size_t len, bool flush) {
  if (!g_nvm.in_file) return;
  // The caller has already changed the copy, and reopen_block is about to overwrite it from the
  // file. The bytes are set aside first, then only the written range is put back. For a write at
  // 5, byte 5 keeps the new value while the others take what the file holds now.
  uint8_t bytes[kNvmBlockBytes];
  memcpy(bytes, g_nvm.copy.bytes, sizeof bytes);
  int fd = reopen_block(op);
  if (fd < 0) return;
  memcpy(g_nvm.copy.bytes + pos, bytes + pos, len);
  (void)!pwrite(fd, g_nvm.copy.bytes + pos, len, static_cast<off_t>(pos));
  // The single-byte writers pass false and leave flushing to algo_sync_nvm; a full reset flushes
  // at once.
  if (flush) fdatasync(fd);
  close(fd);
}

// Keeps the low 16 bits of the millisecond clock, so it wraps every 65536 ms: 70000 becomes 4464.
uint16_t now_ms16() {
  struct timeval tv;
  ecs_gettimeofday(&tv);
  uint64_t ms =
      static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
  return static_cast<uint16_t>(ms);
}

}  // namespace

const ecs_nvm_block* algo_default_block() {
  return &kDefaultBlock;
}
const uint8_t* algo_block_in_use() {
  return g_nvm.block;
}
bool algo_block_in_file() {
  return g_nvm.in_file;
}

// The limits are tested before the cast, which would be undefined for a value outside the range of
// int16_t. NaN fails both comparisons and is caught by the self-comparison. 0.5 gives 16384.
int16_t float_to_q15(float v) {
  if (v >= 1.0f) return 32767;
  if (v <= -1.0f) return -32768;
  if (!(v == v)) return 0;
  return static_cast<int16_t>(v * 32768.0f);
}

// Maps 0 to count 4096 with 512 counts per unit, then shifts left by three bits. 1.0 gives 4608
// counts and returns 36864. Negative sums and NaN give 0, while counts past 8191 wrap instead of
// clamping: 8200 becomes 8.
uint16_t float_to_mag_counts(float v) {
  float u = v * 512.0f + 4096.0f;
  uint32_t counts;
  if (!(u > 0)) {
    counts = 0;
  } else if (u >= 4294967296.0f) {
    counts = UINT32_MAX;
  } else {
    counts = static_cast<uint32_t>(u);
  }
  return static_cast<uint16_t>((counts % 8192u) * 8u);
}

void pack_lib_sample(lib_sample* out, const vec3f* acc, const vec3f* mag) {
  out->ax = float_to_q15(acc->x);
  out->ay = float_to_q15(acc->y);
  out->az = float_to_q15(acc->z);
  out->mx = float_to_mag_counts(mag->x);
  out->my = float_to_mag_counts(mag->y);
  out->mz = float_to_mag_counts(mag->z);
}

// 0xFFFF can't be mistaken for a stored byte, whose largest value is 0x00FF. It is returned when
// no block is held or the position is 26 or more.
uint16_t nvm_read_byte(uint16_t pos) {
  if (pos >= nvm_block_size() || g_nvm.block == nullptr) return 0xFFFF;
  refresh_block("nvm_read_byte");
  return g_nvm.block[pos];
}

// The block must change before write_block runs, because that function takes the new value from
// it. A result of 1 means the block took the value, even if the file could not be opened.
uint8_t nvm_write_byte(uint16_t pos, uint8_t value) {
  if (pos >= nvm_block_size() || g_nvm.block == nullptr) return 0;
  g_nvm.block[pos] = value;
  write_block("nvm_write_byte", pos, 1, false);
  return 1;
}

int oru_k9_nvm_load() {
  // A block held from an earlier load is flushed and released first.
  algo_sync_nvm();
  drop_block();
  g_nvm.open_failed = false;
  // An empty path makes open_block_file return -1, which leads to the fallback below.
  if (ecs_root_path(kNvmFile, g_nvm.path, sizeof g_nvm.path) == nullptr) g_nvm.path[0] = '\0';
  int fd = open_block_file();
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: fail to open %s\n", "oru_k9_nvm_load",
                        kNvmFile);
    // The load reports -1 but still leaves a usable block, so callers may ignore the result, as
    // algo_init does.
    use_fallback();
    return -1;
  }
  read_block(fd);
  // Points into g_nvm itself, so every later refresh of the copy shows through the same pointer.
  g_nvm.block = g_nvm.copy.bytes;
  g_nvm.in_file = true;
  close(fd);
  return 0;
}

int algo_load_nvm() {
  if (g_nvm.block == nullptr) oru_k9_nvm_load();
  return 0;
}

// After this, reads give 0xFFFF and writes give 0 until the next load.
int algo_close_nvm() {
  algo_sync_nvm();
  drop_block();
  return 0;
}

int algo_reserved() {
  return 0;
}

// Rereads the file first, so a flag set there by another process is noticed on the next poll.
int algo_get_nvm_dirty() {
  refresh_block("algo_get_nvm_dirty");
  return g_nvm.block != nullptr ? g_nvm.block[kNvmDirtyByte] : 0;
}

void algo_clear_nvm_dirty() {
  if (g_nvm.block == nullptr) return;
  g_nvm.block[kNvmDirtyByte] = 0;
  write_block("algo_clear_nvm_dirty", kNvmDirtyByte, 1, false);
}

int algo_sync_nvm() {
  if (g_nvm.in_file) {
    // Opened without O_CREAT, so a removed file is not recreated just to be flushed. fdatasync
    // acts on the file, so it also covers bytes written through descriptors that are already
    // closed.
    int fd = open(g_nvm.path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      fdatasync(fd);
      close(fd);
    }
  }
  return 0;
}

int algo_reset_nvm() {
  if (g_nvm.block == nullptr) return 0;
  memcpy(g_nvm.block, kDefaultBlock.bytes, kNvmBlockBytes);
  // Marks the restored block dirty, so the daemon's next poll restarts the algorithm with it.
  g_nvm.block[kNvmDirtyByte] = 1;
  write_block("algo_reset_nvm", 0, kNvmBlockBytes, true);
  return 0;
}

int algo_init() {
  algo_minmax_reset();
  oru_k9_nvm_load();
  uint8_t d[6];
  get_build_date(d);
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "Algorithm Library Info:\n");
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "Build date: %02x-%02x-%02x, %02x:%02x:%02x\n", d[0],
                      d[1], d[2], d[3], d[4], d[5]);
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "NVM block size: %d\n", nvm_block_size());
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "Version: %04x\n", library_version());
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "Auto-Calibration: %d\n",
                      auto_calibration_enabled());
  // compass_lib_init keeps the pointer it is given, so the configuration must live in a global and
  // not on the stack.
  g_config = compass_lib_config{20, 1, 0, nvm_read_byte, nvm_write_byte, 0, 0, 0};
  int r = compass_lib_init(&g_config);
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "CompassLib init result: %d\n", r);
  return r;
}

void algo_add_mag_sample(const lib_sample* s) {
  queue_mag_sample(s->ax, s->ay, s->az, s->mx, s->my, s->mz);
}

void algo_check_interference(const raw_readings* r) {
  detect_interference(static_cast<int16_t>(r->ax), static_cast<int16_t>(r->ay),
                      static_cast<int16_t>(r->az), static_cast<uint16_t>(r->mx),
                      static_cast<uint16_t>(r->my), static_cast<uint16_t>(r->mz));
}

int algo_get_calibrated_field(const lib_sample* s, vec3f* out) {
  int16_t c[3];
  get_hard_iron_centre(c);
  constexpr double kScale = 1.0 / 512.0;
  // Uses the same axis swap and z flip as queue_mag_sample, since the centre is fitted in that
  // frame; change both together. With my = 36864 and a centre of 4096, (4608 - 4096) / 512 gives
  // 1.0.
  out->x = static_cast<float>(((s->my >> 3) - c[0]) * kScale);
  out->y = static_cast<float>(((s->mx >> 3) - c[1]) * kScale);
  out->z = static_cast<float>(((8191 - (s->mz >> 3)) - c[2]) * kScale);
  return 0;
}

int algo_calibration_step() {
  if (calibration_state() != 2) return 0;
  // A result of 3 means samples remain. Four queued samples give 3, 3, 3, 2, so the loop ends once
  // the queue is empty.
  for (int i = 0; i < 5; i++)
    if (process_queued_samples(now_ms16()) != 3) break;
  return 0;
}

const algo_ops_table* get_algo_ops() {
  // Filled by position, so the order must match the fields of algo_ops_table. Many entries share a
  // signature, and two of them swapped would still compile.
  static constexpr algo_ops_table kOps = {
      algo_init,
      algo_load_nvm,
      algo_close_nvm,
      algo_reserved,
      algo_get_nvm_dirty,
      algo_clear_nvm_dirty,
      oru_k9_nvm_load,
      algo_sync_nvm,
      algo_reset_nvm,
      algo_add_mag_sample,
      algo_check_interference,
      algo_get_orientation,
      algo_estimate_offset_minmax,
      algo_get_calibrated_field,
      algo_calibration_step,
  };
  return &kOps;
}
