// State of the calibration library, open to its tests.
#pragma once

#include "calib_api.h"

inline constexpr int kSetSize = 16;
inline constexpr int kSets = 4;
inline constexpr int kQueueSize = 4;
inline constexpr int kCentreStart = 4096;
inline constexpr int kRangeSpanLimit = 1200;

struct compass_lib_state {
  // Equals set_index * kSetSize + points_in_set, so the valid points are the first total_points
  // entries of store.
  int total_points;
  int points_in_set;
  int set_index;
  int16_t centre[3];
  int sets_used;
  float mean_radius;
  float radius_variance;
  const compass_lib_config* config;
  uint8_t initialised;
  uint16_t spacing_threshold;
  uint16_t variance_limit;
  uint16_t residual_limit;
  int axis_max[3];
  int axis_min[3];
  int16_t prev_acc[3];
  // Holds unsigned 16-bit readings in signed storage; cast back to uint16_t before comparing.
  int16_t prev_mag[3];
  int interference_count;
  uint8_t interference_flag;
  mag_point queue[kQueueSize];
  int8_t queue_count;
  float last_residual;
  uint8_t range_reset;
  int bad_sets;
  // Sets lie one after another, with set k starting at k * kSetSize.
  mag_point store[kSets * kSetSize];
};

compass_lib_state* compass_lib_state_get();
// Returns the library to its state at process start.
void compass_lib_reset_for_test();
