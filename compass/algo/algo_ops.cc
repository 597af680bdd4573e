#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "algo_int.h"
#include "calib_api.h"
#include "ecs_log_api.h"
#include "ecs_os_api.h"

namespace {

constexpr const char* kTag = "SensorALGO";
constexpr size_t kMapSize = 256;

constexpr ecs_nvm_block kDefaultBlock = {{
    0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0xFF, 0x7F,
    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4D, 0,    0,
}};

struct nvm_cb {
  uint8_t* block;  // nullptr when no block is held
  bool mapped;
  ecs_nvm_block fallback;
};
nvm_cb g_nvm;

compass_lib_config g_config;

void drop_block() {
  if (g_nvm.block != nullptr && g_nvm.mapped) munmap(g_nvm.block, kMapSize);
  g_nvm.block = nullptr;
  g_nvm.mapped = false;
}

void use_fallback() {
  g_nvm.fallback = kDefaultBlock;
  g_nvm.block = g_nvm.fallback.bytes;
  g_nvm.mapped = false;
}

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
bool algo_block_mapped() {
  return g_nvm.mapped;
}

int16_t float_to_q15(float v) {
  if (v >= 1.0f) return 32767;
  if (v <= -1.0f) return -32768;
  if (!(v == v)) return 0;
  return static_cast<int16_t>(v * 32768.0f);
}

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

uint16_t nvm_read_byte(uint16_t pos) {
  if (pos >= nvm_block_size() || g_nvm.block == nullptr) return 0xFFFF;
  return g_nvm.block[pos];
}

uint8_t nvm_write_byte(uint16_t pos, uint8_t value) {
  if (pos >= nvm_block_size() || g_nvm.block == nullptr) return 0;
  g_nvm.block[pos] = value;
  return 1;
}

int oru_k9_nvm_load() {
  char path[512];
  // A block held from an earlier load is flushed and released before mapping anew.
  algo_sync_nvm();
  drop_block();
  int fd = -1;
  if (ecs_root_path(kNvmFile, path, sizeof path) != nullptr)
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0660);  // never world-writable
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: fail to open %s\n", "oru_k9_nvm_load",
                        kNvmFile);
    use_fallback();
    return -1;
  }
  uint8_t buf[kNvmBlockBytes];
  if (pread(fd, buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf))
    (void)!pwrite(fd, kDefaultBlock.bytes, sizeof kDefaultBlock.bytes, 0);
  void* m = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    use_fallback();
  } else {
    g_nvm.block = static_cast<uint8_t*>(m);
    g_nvm.mapped = true;
  }
  close(fd);
  return 0;
}

int algo_load_nvm() {
  if (g_nvm.block == nullptr) oru_k9_nvm_load();
  return 0;
}

int algo_close_nvm() {
  algo_sync_nvm();
  drop_block();
  return 0;
}

int algo_reserved() {
  return 0;
}

int algo_get_nvm_dirty() {
  return g_nvm.block != nullptr ? g_nvm.block[kNvmDirtyByte] : 0;
}

void algo_clear_nvm_dirty() {
  if (g_nvm.block != nullptr) g_nvm.block[kNvmDirtyByte] = 0;
}

int algo_sync_nvm() {
  if (g_nvm.block != nullptr && g_nvm.mapped) msync(g_nvm.block, kNvmBlockBytes, MS_SYNC);
  return 0;
}

int algo_reset_nvm() {
  if (g_nvm.block == nullptr) return 0;
  memcpy(g_nvm.block, kDefaultBlock.bytes, kNvmBlockBytes);
  g_nvm.block[kNvmDirtyByte] = 1;
  algo_sync_nvm();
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
  out->x = static_cast<float>(((s->my >> 3) - c[0]) * kScale);
  out->y = static_cast<float>(((s->mx >> 3) - c[1]) * kScale);
  out->z = static_cast<float>(((8191 - (s->mz >> 3)) - c[2]) * kScale);
  return 0;
}

int algo_calibration_step() {
  if (calibration_state() != 2) return 0;
  for (int i = 0; i < 5; i++)
    if (process_queued_samples(now_ms16()) != 3) break;
  return 0;
}

const algo_ops_table* get_algo_ops() {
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
