// A phone in a magnetic field: what its accelerometer and magnetometer read.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Orientation in degrees. Device axes: x to the right edge, y to the top edge,
// z out of the screen. From flat, face up, top edge to magnetic north: turn by
// `heading` clockwise seen from above, raise the top edge by `pitch`, then
// lower the right edge by `roll`.
struct sim_pose {
  double heading, pitch, roll;
};

struct sim_params {
  double field_gauss = 0.5;           // 512 counts a gauss
  double dip_deg = 60;                // field below the horizon
  int hard_iron[3] = {150, -90, 60};  // magnetometer chip counts
  double mag_noise = 1.5;             // counts, standard deviation
  double acc_noise = 0.5;             // counts, standard deviation
  uint32_t seed = 1;
};

// Specific force (g) and field (gauss) in the device frame.
void sim_device_vectors(const sim_params& p, const sim_pose& pose, double acc[3], double field[3]);

// Raw chip counts for one pose, with noise from rng.
void sim_sensor_counts(const sim_params& p, const sim_pose& pose, std::mt19937* rng, int16_t acc[3],
                       int32_t mag[3]);

// The scripted motion: a slow sweep through many orientations for calibration,
// then poses held still for `hold` samples each with smooth moves of `move`
// samples between them: every `heading_step` degrees of heading, flat and, when
// `tilted`, at two tilts. The script ends where it starts, so a reader that
// loops sees no jump.
struct sim_script_shape {
  int sweep = 600;
  int hold = 15;
  int move = 20;
  int heading_step = 30;
  bool tilted = true;
};
std::vector<sim_pose> sim_script(const sim_script_shape& shape = {});

// Files of a scratch root: control registers, both sensors' records, the truth.
bool sim_write_root(const std::string& root, const sim_params& p,
                    const std::vector<sim_pose>& poses, int period_ms, int enable_acc,
                    int enable_mag, int enable_orient, std::string* err);
bool sim_set_ctrl(const std::string& root, int reg, int16_t value, std::string* err);

inline constexpr const char* kSimTruthFile = "/dev/sensor-sim.truth";
