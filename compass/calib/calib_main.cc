/*
 * Owns the library's single state and turns queued magnetometer samples into a hard-iron centre.
 * Each processing call takes one sample, updates the axis ranges and offers the point to the
 * collector. A newly filled set triggers a fit, and too large a variance restarts the collection
 * from that set. Interference detection runs separately, on successive raw readings. Nothing locks
 * g_lib, so all calls must come from one thread.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "calib_int.h"
#include "ecs_os_api.h"

namespace {

// Built at compile time and used both as the initial value of g_lib and for the test reset, so the
// two can't drift apart.
constexpr compass_lib_state kStart = [] {
  compass_lib_state s{};
  s.centre[0] = s.centre[1] = s.centre[2] = kCentreStart;
  s.spacing_threshold = 15;
  s.variance_limit = 250;
  s.residual_limit = 300;
  s.axis_min[0] = s.axis_min[1] = s.axis_min[2] = 8192;
  return s;
}();

compass_lib_state g_lib = kStart;
constexpr uint8_t kAutoCalibration = 1;

}  // namespace

compass_lib_state* compass_lib_state_get() {
  return &g_lib;
}
void compass_lib_reset_for_test() {
  g_lib = kStart;
}

int compass_lib_init(const compass_lib_config* config) {
  // The pointer is replaced on every call and not copied, so the caller's object must outlive its
  // use here. The thresholds are taken only on the first call.
  g_lib.config = config;
  // Calibration survives every later enable of the algorithm.
  if (g_lib.initialised) return 0;
  g_lib.initialised = 1;
  if (config != nullptr && config->spacing_threshold != 0 && config->variance_limit != 0 &&
      config->residual_limit != 0) {
    g_lib.spacing_threshold = config->spacing_threshold;
    g_lib.variance_limit = config->variance_limit;
    g_lib.residual_limit = config->residual_limit;
  } else {
    g_lib.spacing_threshold = 15;
    g_lib.variance_limit = 250;
    g_lib.residual_limit = 300;
  }
  g_lib.total_points = g_lib.points_in_set = g_lib.set_index = g_lib.sets_used = 0;
  g_lib.mean_radius = g_lib.radius_variance = 0;
  for (int i = 0; i < 3; i++) {
    g_lib.centre[i] = kCentreStart;
    g_lib.axis_max[i] = 0;
    g_lib.axis_min[i] = 8192;
  }
  return 0;
}

uint8_t auto_calibration_enabled() {
  return kAutoCalibration;
}

int calibration_state() {
  if (!g_lib.initialised) return 0;
  return kAutoCalibration ? 2 : 1;
}

void queue_mag_sample(int16_t, int16_t, int16_t, uint16_t mx, uint16_t my, uint16_t mz) {
  // When four samples are waiting the new one is dropped and the older ones stay.
  if (g_lib.queue_count >= kQueueSize) return;
  mag_point p;
  // Swaps x with y and flips z into the reported frame. Shifting a 16-bit value right by three
  // gives at most 8191, so z can't go negative.
  p.x = static_cast<int16_t>(my >> 3);
  p.y = static_cast<int16_t>(mx >> 3);
  p.z = static_cast<int16_t>(8191 - (mz >> 3));
  g_lib.queue[g_lib.queue_count++] = p;
}

int process_queued_samples(uint16_t) {
  if (!g_lib.initialised) return 0;
  if (!kAutoCalibration) return 1;
  if (g_lib.queue_count <= 0) return 2;
  // Takes the newest sample first, since the queue is emptied from its end.
  mag_point p = g_lib.queue[--g_lib.queue_count];
  track_axis_ranges(&p);
  if (collect_point(&p)) {
    fit_sphere();
    // The variance is 0 when the first set fills, because no set counts as completed yet, so that
    // set is never restarted here.
    if (g_lib.radius_variance >= g_lib.variance_limit) restart_point_sets(0);
  }
  return g_lib.queue_count > 0 ? 3 : 2;
}

void track_axis_ranges(const mag_point* p) {
  const int v[3] = {p->x, p->y, p->z};
  // Cleared on every call, so the flag describes the latest point alone.
  g_lib.range_reset = 0;
  bool too_wide = false;
  for (int i = 0; i < 3; i++) {
    if (v[i] > g_lib.axis_max[i]) g_lib.axis_max[i] = v[i];
    if (v[i] < g_lib.axis_min[i]) g_lib.axis_min[i] = v[i];
    if (g_lib.axis_max[i] - g_lib.axis_min[i] > kRangeSpanLimit) too_wide = true;
  }
  // One axis over the limit resets all three. A range of 3000 to 4201 spans 1201 and trips it. The
  // point that did so is not carried into the new range.
  if (too_wide) {
    for (int i = 0; i < 3; i++) {
      g_lib.axis_max[i] = 0;
      g_lib.axis_min[i] = 8192;
    }
    g_lib.range_reset = 1;
  }
}

uint8_t range_reset_needed() {
  return g_lib.range_reset;
}

void detect_interference(int16_t ax, int16_t ay, int16_t az, uint16_t mx, uint16_t my,
                         uint16_t mz) {
  const int acc[3] = {ax, ay, az};
  const int mag[3] = {mx, my, mz};
  bool acc_over_16 = false, acc_over_8 = false, mag_some_small = false, mag_all_same = true,
       mag_all_big = true;
  for (int i = 0; i < 3; i++) {
    int da = abs(acc[i] - g_lib.prev_acc[i]);
    // prev_mag stores 40000 as -25536; the cast restores 40000 before the subtraction.
    int dm = abs(mag[i] - static_cast<uint16_t>(g_lib.prev_mag[i]));
    if (da > 16) acc_over_16 = true;
    if (da > 8) acc_over_8 = true;
    if (dm <= 7) mag_some_small = true;
    if (dm != 0) mag_all_same = false;
    if (dm <= 48) mag_all_big = false;
  }
  // Counts movement that the magnetometer did not follow. Both tests can pass in one call, so an
  // accelerometer change of 20 with identical magnetometer readings adds 2; starting from zero,
  // the seventeenth such call reaches 34 and raises the flag.
  if (acc_over_16 && mag_some_small) g_lib.interference_count++;
  if (acc_over_8 && mag_all_same) g_lib.interference_count++;
  // A change above 48 on all three axes shows a responding magnetometer and discards the count.
  if (mag_all_big) g_lib.interference_count = 0;
  g_lib.interference_flag = 0;
  if (g_lib.interference_count > 32) {
    g_lib.interference_flag = 1;
    g_lib.interference_count = 0;
  }
  for (int i = 0; i < 3; i++) {
    g_lib.prev_acc[i] = static_cast<int16_t>(acc[i]);
    g_lib.prev_mag[i] = static_cast<int16_t>(mag[i]);
  }
}

uint8_t interference_detected() {
  return g_lib.interference_flag;
}

// Returns 1 only when this point completes a set. The full set is left in place until the next
// call, so fit_sphere and restart_point_sets can work on it before set_index moves.
int collect_point(const mag_point* p) {
  compass_lib_state& s = g_lib;
  if (s.points_in_set >= kSetSize) {
    if (s.set_index < kSets - 1) {
      s.set_index++;
      s.points_in_set = 0;
    } else {
      // Three validated sets and a full fourth: judge the fourth against the fit.
      float residual = sphere_fit_residual();
      s.last_residual = residual;
      if (residual > s.residual_limit) {
        // The sixth rejection in a row gives up the old fit; up to the fifth, the fourth set is
        // simply collected again. An accepted set clears the count.
        if (++s.bad_sets > 5) {
          // Start again from the rejected set, which still holds 16 valid points.
          restart_point_sets(0);
          s.bad_sets = 0;
        } else {
          s.points_in_set = 0;
          s.total_points -= kSetSize;
        }
        return 0;
      }
      s.bad_sets = 0;
      // Drops the oldest set and moves the other three down, so the next fit uses the newest 48
      // points. The ranges overlap, which rules out memcpy.
      memmove(&s.store[0], &s.store[kSetSize], 3 * kSetSize * sizeof(mag_point));
      s.total_points -= kSetSize;
      s.points_in_set = 0;
      return 0;
    }
  }
  for (int i = 0; i < s.total_points; i++) {
    const mag_point& q = s.store[i];
    // A point is refused only if it is close on all three axes. With a threshold of 15, a
    // difference of 14 on each axis is refused, while 15 on a single axis is enough to pass. A
    // device at rest therefore can't fill a set.
    if (abs(q.x - p->x) < s.spacing_threshold && abs(q.y - p->y) < s.spacing_threshold &&
        abs(q.z - p->z) < s.spacing_threshold)
      return 0;
  }
  s.store[s.set_index * kSetSize + s.points_in_set] = *p;
  if (s.points_in_set < kSetSize) s.points_in_set++;
  if (s.total_points < kSets * kSetSize) s.total_points++;
  return s.points_in_set == kSetSize ? 1 : 0;
}

void restart_point_sets(uint8_t reset_flag) {
  compass_lib_state& s = g_lib;
  // The first set has nothing older to fall back from, so its points are discarded.
  if (s.set_index == 0) {
    s.total_points = s.points_in_set = s.sets_used = 0;
    return;
  }
  // Only the valid entries of the current set move; a partly filled set stays partly filled.
  int n = s.points_in_set;
  memmove(&s.store[0], &s.store[s.set_index * kSetSize], n * sizeof(mag_point));
  // Restarting from set_index 3 leaves sets_used at 2, or at 0 when the flag is set.
  s.sets_used = reset_flag ? 0 : s.set_index - 1;
  s.set_index = 0;
  s.points_in_set = n;
  s.total_points = n;
}

void restart_point_sets_after_range() {
  restart_point_sets(1);
}

void clear_point_sets() {
  g_lib.sets_used = g_lib.set_index > 0 ? g_lib.set_index - 1 : 0;
  g_lib.total_points = g_lib.points_in_set = g_lib.set_index = 0;
}

void get_hard_iron_centre(int16_t out[3]) {
  // After a restart this reads 4096 again, even though the last fitted centre is still stored.
  for (int i = 0; i < 3; i++) out[i] = g_lib.set_index > 0 ? g_lib.centre[i] : kCentreStart;
}

void get_stored_centre(int16_t out[3]) {
  memcpy(out, g_lib.centre, sizeof g_lib.centre);
}

int calibration_percent() {
  if (g_lib.set_index == 3) return 100;
  // Without this case three used sets would give 100, which is reserved for set_index 3.
  if (g_lib.sets_used == 3) return 75;
  return 25 * (g_lib.sets_used + 1);
}

uint8_t fit_quality_percent() {
  // Grows with the residual: 150 against a limit of 300 gives 50. The negated test below also
  // turns NaN into 0.
  double q = static_cast<double>(g_lib.last_residual) / g_lib.residual_limit * 100.0;
  if (!(q > 0)) return 0;
  return q >= 100 ? 100 : static_cast<uint8_t>(q);
}

int nvm_block_size() {
  return 26;
}
uint16_t library_version() {
  return 0x0100;
}

void get_build_date(uint8_t out[6]) {
  struct tm t;
  ecs_localtime(&t);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 are returned as 25 and 1. The values
  // come from the clock at the time of the call.
  out[0] = static_cast<uint8_t>(t.tm_year - 100);
  out[1] = static_cast<uint8_t>(t.tm_mon + 1);
  out[2] = static_cast<uint8_t>(t.tm_mday);
  out[3] = static_cast<uint8_t>(t.tm_hour);
  out[4] = static_cast<uint8_t>(t.tm_min);
  out[5] = static_cast<uint8_t>(t.tm_sec);
}
