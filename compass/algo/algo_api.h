// Algorithm table of the compass daemon: sample packing, calibration file,
// calibrated field, heading, pitch, roll and accuracy.
#pragma once

#include <cstdint>

#include "sensors_api.h"

// All in the algorithm frame: magnetometer unsigned 13-bit counts << 3,
// accelerometer signed Q15.
struct lib_sample {
  uint16_t mx, my, mz;
  int16_t ax, ay, az;
};
static_assert(sizeof(lib_sample) == 12);

inline constexpr int kNvmBlockBytes = 28;
inline constexpr int kNvmDirtyByte = 26;
inline constexpr const char* kNvmFile = "/data/misc/sensors/ecs_nvm";

struct ecs_nvm_block {
  uint8_t bytes[kNvmBlockBytes];
};
static_assert(sizeof(ecs_nvm_block) == 28);

struct orientation_result {
  int32_t azimuth;  // 0 to 65535, 1/65536 turn
  int32_t pitch;    // signed 16-bit value
  int32_t roll;     // signed 16-bit value
  int32_t fit_quality;
  int32_t accuracy;  // 0 to 3
};

// One cycle's raw readings: accelerometer counts and masked magnetometer counts.
struct raw_readings {
  int32_t ax, ay, az, mx, my, mz;
};

struct algo_ops_table {
  int (*init)();
  int (*load_nvm)();
  int (*close_nvm)();
  int (*reserved)();
  int (*get_nvm_dirty)();
  void (*clear_nvm_dirty)();
  int (*nvm_load)();
  int (*sync_nvm)();
  int (*reset_nvm)();
  void (*add_mag_sample)(const lib_sample* s);
  void (*check_interference)(const raw_readings* r);
  int (*get_orientation)(orientation_result* out, const lib_sample* s);
  int (*estimate_offset_minmax)(const vec3f* in, vec3f* out);
  int (*get_calibrated_field)(const lib_sample* s, vec3f* out);
  int (*calibration_step)();
};

const algo_ops_table* get_algo_ops();

int algo_init();
int algo_load_nvm();
int algo_close_nvm();
int algo_reserved();
int algo_get_nvm_dirty();
void algo_clear_nvm_dirty();
int oru_k9_nvm_load();
int algo_sync_nvm();
int algo_reset_nvm();
void algo_add_mag_sample(const lib_sample* s);
void algo_check_interference(const raw_readings* r);
int algo_get_orientation(orientation_result* out, const lib_sample* s);
int algo_estimate_offset_minmax(const vec3f* in, vec3f* out);
int algo_get_calibrated_field(const lib_sample* s, vec3f* out);
int algo_calibration_step();

void pack_lib_sample(lib_sample* out, const vec3f* acc, const vec3f* mag);
int16_t float_to_q15(float v);
uint16_t float_to_mag_counts(float v);

uint16_t nvm_read_byte(uint16_t pos);
uint8_t nvm_write_byte(uint16_t pos, uint8_t value);

// out: negated roll, pitch, azimuth in 1/65536 turn.
void compute_orientation(int16_t out[3], int16_t ax, int16_t ay, int16_t az, uint16_t mx,
                         uint16_t my, uint16_t mz);
// out: azimuth, pitch, roll in degrees.
void compute_heading(vec3f* out, const vec3f* a, const vec3f* m);

int cmp_float_ascending(const void* a, const void* b);
int cmp_float_descending(const void* a, const void* b);
