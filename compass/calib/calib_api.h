// Magnetometer calibration: hard-iron centre by sphere fit over spread-out points.
#pragma once

#include <cstdint>

// Magnetometer counts in the reported frame, 13-bit values 0 to 8191.
struct mag_point {
  int16_t x, y, z;
};

struct compass_lib_config {
  uint16_t rate;   // 20
  uint8_t flag_a;  // 1
  uint8_t flag_b;  // 0
  uint16_t (*nvm_read_byte)(uint16_t pos);
  uint8_t (*nvm_write_byte)(uint16_t pos, uint8_t value);
  // 0 in any of them selects the defaults 15, 250 and 300.
  uint16_t spacing_threshold;
  uint16_t variance_limit;
  uint16_t residual_limit;
};

int compass_lib_init(const compass_lib_config* config);
int calibration_state();
uint8_t auto_calibration_enabled();

// Sample values as packed for the library: accelerometer Q15, magnetometer counts << 3.
void queue_mag_sample(int16_t ax, int16_t ay, int16_t az, uint16_t mx, uint16_t my, uint16_t mz);
int process_queued_samples(uint16_t time_ms);

void track_axis_ranges(const mag_point* p);
uint8_t range_reset_needed();
void detect_interference(int16_t ax, int16_t ay, int16_t az, uint16_t mx, uint16_t my, uint16_t mz);
uint8_t interference_detected();

int collect_point(const mag_point* p);
int fit_sphere();
float sphere_fit_residual();
float radius_variance(const int16_t centre[3], float* mean_out);

void restart_point_sets(uint8_t reset_flag);
void restart_point_sets_after_range();
void clear_point_sets();

// The centre once a set index above 0 is reached, else 4096 on each axis.
void get_hard_iron_centre(int16_t out[3]);
// The last fitted centre, whatever the collection state.
void get_stored_centre(int16_t out[3]);
int calibration_percent();
uint8_t fit_quality_percent();

int nvm_block_size();
uint16_t library_version();
void get_build_date(uint8_t out[6]);
