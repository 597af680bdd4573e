// Worked values of the calibration, heading and packing arithmetic.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "algo_int.h"
#include "calib_int.h"
#include "compass_test_util.h"

namespace {

// Calls the compass library's arithmetic directly and compares the results with values worked out
// by hand. The fixture resets the process state and initialises the library before each test,
// because the azimuth window, point sets, axis ranges, queue and interference count build up from
// call to call. Tests read that shared state through lib(), and several write it to begin at a
// chosen stage of calibration. Helpers turn angles, distances or points on a sphere into the
// inputs the library takes, and loops whose cases must not affect each other repeat the reset
// themselves.
class Numerics : public ::testing::Test {
 protected:
  void SetUp() override {
    ctest::reset_process_state();
    compass_lib_init(nullptr);
  }
  compass_lib_state& lib() { return *compass_lib_state_get(); }
};

// Flat and face up, an azimuth of `deg` degrees comes from this field.
float feed_azimuth(float deg) {
  vec3f a = {0, 0, 1};
  double r = deg * M_PI / 180;
  // For 270 degrees this gives (1, 0, 0), since -sin 270 is 1, matching the first row of
  // HeadingAxisCases.
  vec3f m = {static_cast<float>(-std::sin(r)), static_cast<float>(std::cos(r)), 0};
  vec3f out;
  // The library keeps a window of ten azimuths, so from the tenth call after a reset the result is
  // a mean and no longer this angle alone.
  compute_heading(&out, &a, &m);
  return out.x;
}

TEST_F(Numerics, HeadingAxisCases) {
  // Gravity in the last row is a unit vector (0.25 + 0.75 = 1) tilted by asin 0.5, hence the pitch
  // of 30 degrees.
  struct {
    vec3f a, m;
    float azimuth, pitch, roll;
  } cases[] = {
      {{0, 0, 1}, {1, 0, 0}, 270.0f, 0, 0},
      {{0, 0, -1}, {1, 0, 0}, 90.0f, 0, -180.0f},
      {{0, 0, 1}, {0, 1, 0}, 0.0f, 0, 0},
      {{0, 0.5f, std::sqrt(0.75f)}, {0, 1, 0}, 0.0f, 30.0f, 0},
  };
  for (const auto& c : cases) {
    heading_reset_for_test();
    vec3f out;
    compute_heading(&out, &c.a, &c.m);
    EXPECT_NEAR(out.x, c.azimuth, 1e-3) << c.a.z << " " << c.m.x;
    EXPECT_NEAR(out.y, c.pitch, 1e-3);
    EXPECT_NEAR(out.z, c.roll, 1e-3);
  }
}

TEST_F(Numerics, AzimuthWindowMeans) {
  // Row one counts 10 as 370: (5 * 350 + 5 * 370) / 10 = 360, which is left at 360 and not turned
  // into 0. Row two counts 350 as -10: (6 * 20 - 4 * 10) / 10 = 8. Row three gets no shift: (900 +
  // 200) / 10 = 110.
  struct {
    std::vector<float> values;
    float mean;
  } cases[] = {
      {{350, 350, 350, 350, 350, 10, 10, 10, 10, 10}, 360.0f},  // low = high: lows get +360
      {{20, 20, 20, 20, 20, 20, 350, 350, 350, 350}, 8.0f},     // more lows: highs get -360
      {{100, 100, 100, 100, 100, 100, 100, 100, 100, 200}, 110.0f},
  };
  for (const auto& c : cases) {
    // The tenth call must average ten values of this case, with none left from the case before.
    heading_reset_for_test();
    float last = 0;
    for (size_t i = 0; i < c.values.size(); i++) {
      last = feed_azimuth(c.values[i]);
      // The first nine calls give the azimuth itself.
      if (i < 9) {
        EXPECT_NEAR(last, c.values[i], 1e-3);
      }
    }
    EXPECT_NEAR(last, c.mean, 1e-3);
  }
  // The eleventh call drops the oldest of the last case's values.
  EXPECT_NEAR(feed_azimuth(300), (8 * 100 + 200 + 300) / 10.0f, 1e-3);
}

TEST_F(Numerics, WindowMeanOfAFullTurnWrapsToNorth) {
  // Flat, face up, centre 4096: fields for 350 and 10 degrees as packed samples.
  int16_t out[3] = {1, 1, 1};
  for (int i = 0; i < 10; i++) {
    double r = (i < 5 ? 350 : 10) * M_PI / 180;
    // Packed samples hold the count shifted left by three. The first magnetometer argument carries
    // what feed_azimuth calls y (the cosine) and the second carries x (minus the sine); the third
    // is mirrored as 8191 minus the count.
    uint16_t my = static_cast<uint16_t>((4096 + std::lround(-200 * std::sin(r))) << 3);
    uint16_t mx = static_cast<uint16_t>((4096 + std::lround(200 * std::cos(r))) << 3);
    uint16_t mz = static_cast<uint16_t>((8191 - 4095) << 3);
    compute_orientation(out, 0, 0, 32767, mx, my, mz);
  }
  // A turn is 65536 units, so a mean of 360 degrees is 65536 and must become 0 in 16 bits. The
  // array starts at 1, so a 0 here has really been written. Rounding to whole counts is symmetric
  // for 350 and 10 degrees (35 and -35 against 197), which allows an exact comparison.
  EXPECT_EQ(static_cast<uint16_t>(out[2]), 0);
}

TEST_F(Numerics, WindowMeanBelowNorthComesBackIntoTheTurn) {
  for (int i = 0; i < 10; i++) {
    double deg = i < 6 ? 0.5 : 301;
    double r = deg * M_PI / 180;
    // A radius of 2000 counts keeps the rounding of the angle small against the 0.2 degree
    // tolerance below.
    uint16_t my = static_cast<uint16_t>((4096 + std::lround(-2000 * std::sin(r))) << 3);
    uint16_t mx = static_cast<uint16_t>((4096 + std::lround(2000 * std::cos(r))) << 3);
    int16_t out[3];
    compute_orientation(out, 0, 0, 32767, mx, my, (8191 - 4095) << 3);
    if (i == 9) {
      // Mean of six near 0 and four at -59 is about -23.3, reported as about 336.7.
      double az = static_cast<uint16_t>(out[2]) * 360.0 / 65536;
      EXPECT_NEAR(az, 336.7, 0.2);
    }
  }
}

TEST_F(Numerics, SignRulesAndRollFold) {
  // Angles are in units of 65536 per turn, so 32768 is half a turn, and an ax of 16384 is 0.5. The
  // azimuth is negated while x is inside that limit and becomes 32768 minus itself from the limit
  // on. The pitch is mirrored unless z is negative.
  struct {
    int16_t ax, az;
    uint16_t azimuth, pitch, want_azimuth, want_pitch;
  } rules[] = {
      {0, 100, 1000, 2000, static_cast<uint16_t>(-1000), 32768 - 2000},  // face up, x small
      {20000, 100, 1000, 2000, 32768 - 1000, 32768 - 2000},              // face up, x >= 0.5
      {-16384, 100, 1000, 2000, 32768 - 1000, 32768 - 2000},             // x = -0.5 exactly
      {0, 0, 1000, 2000, static_cast<uint16_t>(-1000), 32768 - 2000},    // z = 0 flips both
      {0, -100, 1000, 2000, static_cast<uint16_t>(-1000), 2000},         // face down: azimuth only
  };
  for (const auto& r : rules) {
    uint16_t az = r.azimuth, p = r.pitch;
    apply_sign_rules(r.ax, r.az, &az, &p);
    EXPECT_EQ(az, r.want_azimuth) << r.ax << "," << r.az;
    EXPECT_EQ(p, r.want_pitch) << r.ax << "," << r.az;
  }
  // Up to a quarter turn (16384) the roll changes sign, as 100 becomes -100. Beyond it the value
  // moves by half a turn: 32767 - 32768 = -1 and -16385 + 32768 = 16383. At the quarter itself
  // both ways agree.
  struct {
    int16_t in, out;
  } folds[] = {{-16384, 16384}, {16384, -16384}, {-16385, 16383}, {-32768, 0},
               {32767, -1},     {0, 0},          {100, -100}};
  for (const auto& f : folds) EXPECT_EQ(fold_roll(f.in), f.out) << f.in;
}

TEST_F(Numerics, AccuracyBands) {
  // Accuracy is percent / 25 - 1 in these rows. Three used sets give 100 percent with set_index 3
  // but 75 with set_index 0, so both fields matter.
  struct {
    int set_index, sets_used, percent, accuracy;
  } cases[] = {{0, 0, 25, 0}, {1, 1, 50, 1}, {2, 2, 75, 2}, {0, 3, 75, 2}, {3, 3, 100, 3}};
  lib_sample s = {4096 << 3, 4096 << 3, 4096 << 3, 0, 0, 32767};
  for (const auto& c : cases) {
    lib().set_index = c.set_index;
    lib().sets_used = c.sets_used;
    EXPECT_EQ(calibration_percent(), c.percent);
    orientation_result o;
    algo_get_orientation(&o, &s);
    EXPECT_EQ(o.accuracy, c.accuracy) << c.percent;
  }
}

TEST_F(Numerics, PointSpacing) {
  const mag_point first = {1000, 2000, 3000};
  ASSERT_EQ(collect_point(&first), 0);
  // Stored points stay for the later rows, so a new point has to differ by at least 15 on some
  // axis from those already taken, not just from the first.
  struct {
    mag_point p;
    bool stored;
  } cases[] = {
      {{1014, 1986, 3014}, false},  // within 14 on every axis
      {{1015, 2000, 3000}, true},   // 15 apart on one axis
      {{1000, 2000, 2985}, true},
      {{1001, 2001, 2999}, false},  // close to the first again
  };
  for (const auto& c : cases) {
    // Counting the change keeps each row independent of how many points were stored before it.
    int before = lib().total_points;
    collect_point(&c.p);
    EXPECT_EQ(lib().total_points - before, c.stored ? 1 : 0) << c.p.x << "," << c.p.z;
  }
}

TEST_F(Numerics, RangeSpan) {
  // A span of 1200 is still accepted (4200 - 3000), while 1201 asks for a reset; the last row
  // shows that the span counts and not the position.
  struct {
    int16_t low, high;
    bool reset;
  } cases[] = {{3000, 4200, false}, {3000, 4201, true}, {100, 1301, true}};
  for (const auto& c : cases) {
    ctest::reset_process_state();
    compass_lib_init(nullptr);
    mag_point a = {c.low, 4000, 4000}, b = {c.high, 4000, 4000};
    track_axis_ranges(&a);
    EXPECT_EQ(range_reset_needed(), 0);
    track_axis_ranges(&b);
    EXPECT_EQ(range_reset_needed(), c.reset ? 1 : 0) << c.high - c.low;
    if (c.reset) {
      EXPECT_EQ(lib().axis_max[0], 0);
    }
    // The next point clears the flag again.
    track_axis_ranges(&a);
    // Had the old upper end survived, this point would span 1201 again and raise the flag once
    // more.
    EXPECT_EQ(range_reset_needed(), 0);
  }
}

TEST_F(Numerics, InterferenceCounts) {
  // A still field adds 2 per call and a step of 4 or 7 adds 1. The flag comes once the count
  // passes 32: 17 * 2 = 34, or 33 * 1 = 33.
  struct {
    int mag_step;  // change of one magnetometer axis per call
    int flag_at;   // call (after the first) that raises the flag
  } cases[] = {{0, 17}, {4, 33}, {7, 33}};
  for (const auto& c : cases) {
    ctest::reset_process_state();
    compass_lib_init(nullptr);
    // The first call only gives later calls something to compare with, so the loop numbers its
    // calls from 1 after it.
    detect_interference(0, 0, 0, 1000, 1000, 1000);
    int flagged_at = 0;
    for (int call = 1; call <= 40 && flagged_at == 0; call++) {
      int16_t ax = call % 2 ? 20 : 0;  // 20 counts each call
      uint16_t mx = static_cast<uint16_t>(1000 + (call % 2 ? c.mag_step : 0));
      detect_interference(ax, 0, 0, mx, 1000, 1000);
      if (interference_detected()) flagged_at = call;
    }
    EXPECT_EQ(flagged_at, c.flag_at) << c.mag_step;
    // Raising the flag also sets the count back to 0.
    EXPECT_EQ(lib().interference_count, 0);
  }
  // Only the field moving on all axes by more than 48 clears the count.
  struct {
    // Both directions count, as y falls while x and z rise. A step of 48 on one axis is enough to
    // keep the count at 2, though such a large step adds nothing to it either.
    int step_x, step_yz, count_after;
  } moves[] = {{100, 100, 0}, {49, 49, 0}, {48, 49, 2}, {49, 48, 2}, {48, 48, 2}};
  for (const auto& m : moves) {
    ctest::reset_process_state();
    compass_lib_init(nullptr);
    detect_interference(0, 0, 0, 1000, 1000, 1000);
    detect_interference(20, 0, 0, 1000, 1000, 1000);
    EXPECT_EQ(lib().interference_count, 2);
    detect_interference(40, 0, 0, static_cast<uint16_t>(1000 + m.step_x),
                        static_cast<uint16_t>(1000 - m.step_yz),
                        static_cast<uint16_t>(1000 + m.step_yz));
    EXPECT_EQ(lib().interference_count, m.count_after) << m.step_x << "," << m.step_yz;
  }
}

TEST_F(Numerics, SamplePacking) {
  // Full scale is 32768, so 1.0 is held at 32767 while -1.0 fits exactly; NaN gives 0.
  struct {
    float v;
    int16_t q15;
  } acc[] = {{1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384}, {-0.25f, -8192}, {NAN, 0}};
  for (const auto& c : acc) EXPECT_EQ(float_to_q15(c.v), c.q15) << c.v;
  // Zero field sits at 32768 and one unit is 4096, so 1.0 gives 36864. At -10 the result would be
  // negative and is held at 0. The top value 65528 is 8191 shifted left by three.
  struct {
    float v;
    uint16_t counts;
  } mag[] = {{-10.0f, 0}, {1.0f, 36864}, {0.0f, 32768}, {8.0f, 0}, {1e30f, 65528}, {NAN, 0}};
  for (const auto& c : mag) EXPECT_EQ(float_to_mag_counts(c.v), c.counts) << c.v;
}

TEST_F(Numerics, MinMaxEstimator) {
  float a = 1.0f, b = 1.0f;
  // A sort needs equal values to compare as 0 in both directions.
  EXPECT_EQ(cmp_float_ascending(&a, &b), 0);
  EXPECT_EQ(cmp_float_descending(&a, &b), 0);
  algo_minmax_reset();
  vec3f out;
  // The first sixteen values on an axis are all taken, in any order.
  for (int i = 0; i < 16; i++) {
    // Odd steps go up to 0.15 and even ones down to -0.14, so neither end of the range arrives
    // first.
    vec3f in = {static_cast<float>(i % 2 ? i : -i) * 0.01f, 0, 0};
    algo_estimate_offset_minmax(&in, &out);
  }
  // This refers to the live lists, so the later checks see the effect of each new call.
  const minmax_lists& mm = *algo_minmax_get();
  EXPECT_FLOAT_EQ(mm.largest[0][15], 0.15f);
  EXPECT_GT(mm.largest[0][0], -4.5f);
  // Steps of the largest list average 0.01 over its span; 20 steps beyond is ignored.
  float span = mm.largest[0][15] - mm.largest[0][0];
  // From -0.14 to 0.15 the span is 0.29 and the step about 0.0193. The jump then lands near 0.55
  // and is ignored, while five steps land near 0.25 and are taken.
  float step = span / 15;
  vec3f jump = {mm.largest[0][15] + 20.5f * step, 0, 0};
  algo_estimate_offset_minmax(&jump, &out);
  EXPECT_FLOAT_EQ(mm.largest[0][15], 0.15f);
  vec3f near = {mm.largest[0][15] + 5 * step, 0, 0};
  algo_estimate_offset_minmax(&near, &out);
  EXPECT_FLOAT_EQ(mm.largest[0][15], near.x);
}

// Points at known distances from a centre, along the axes.
void fill_set(compass_lib_state& s, int set, const int16_t c[3], const float* dist) {
  for (int i = 0; i < kSetSize; i++) {
    // Axes cycle x, y, z and the sign flips after three points, so point 0 lies on +x and point 3
    // on -x.
    int axis = i % 3, sign = (i / 3) % 2 ? -1 : 1;
    mag_point p = {c[0], c[1], c[2]};
    int16_t* v[3] = {&p.x, &p.y, &p.z};
    *v[axis] = static_cast<int16_t>(*v[axis] + sign * static_cast<int>(dist[i]));
    // Points go straight into the store; the caller must set the counters that describe them.
    s.store[set * kSetSize + i] = p;
  }
}

TEST_F(Numerics, FourthSetJudgedByResidual) {
  const int16_t c[3] = {4000, 4100, 3900};
  float on_sphere[16];
  for (float& d : on_sphere) d = 100;
  // Residual e^2 means of exactly 300.0 and 300.5 about a mean radius of 100.
  const float e300[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 18, 19, 19, 19, 20, 20};
  const float e3005[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 18, 18, 20, 20, 20, 20};
  auto setup_full = [&](const float* e) {
    compass_lib_state& s = lib();
    for (int set = 0; set < 3; set++) fill_set(s, set, c, on_sphere);
    float d[16];
    for (int i = 0; i < 16; i++) d[i] = 100 + e[i];
    fill_set(s, 3, c, d);
    memcpy(s.centre, c, sizeof s.centre);
    s.mean_radius = 100;
    // Marks the fourth set as full, so the next collect_point judges it. bad_sets is left alone
    // here, which lets the rounds below add up.
    s.set_index = 3;
    s.points_in_set = 16;
    s.total_points = 64;
  };
  // Lies far from the stored points, so spacing cannot be the reason it is not counted.
  const mag_point next = {100, 100, 100};

  setup_full(e300);
  EXPECT_EQ(collect_point(&next), 0);
  EXPECT_FLOAT_EQ(lib().last_residual, 300.0f);
  EXPECT_EQ(lib().total_points, 48);  // accepted: the oldest set dropped
  EXPECT_EQ(lib().store[0].x, c[0] + 100);
  // Slot 32 begins the third set, and its first distance is 100 + 16.
  EXPECT_EQ(lib().store[32].x, c[0] + 116);  // the judged set is now the third
  EXPECT_EQ(lib().bad_sets, 0);

  for (int round = 1; round <= 6; round++) {
    setup_full(e3005);
    EXPECT_EQ(collect_point(&next), 0);
    EXPECT_FLOAT_EQ(lib().last_residual, 300.5f);
    if (round < 6) {
      EXPECT_EQ(lib().bad_sets, round);
      EXPECT_EQ(lib().total_points, 48);
      EXPECT_EQ(lib().points_in_set, 0);
    }
  }
  // The sixth rejection in a row starts again from the rejected set.
  EXPECT_EQ(lib().bad_sets, 0);
  EXPECT_EQ(lib().set_index, 0);
  // The 16 rejected points move to the front and count as a full first set.
  EXPECT_EQ(lib().points_in_set, 16);
  EXPECT_EQ(lib().total_points, 16);
  EXPECT_EQ(lib().store[0].x, c[0] + 116);
  EXPECT_EQ(lib().sets_used, 2);
  // 300.5 / 3 is just over 100 and is cut to 100.
  EXPECT_EQ(fit_quality_percent(), 100);
}

TEST_F(Numerics, FitQualityIsAPercentage) {
  // The percentage is the residual divided by 3, rounded down and capped: 299 gives 99 and 600
  // gives 100. A higher number therefore means a worse fit.
  struct {
    float residual;
    int percent;
  } cases[] = {{0, 0}, {150, 50}, {299, 99}, {600, 100}};
  for (const auto& c : cases) {
    lib().last_residual = c.residual;
    EXPECT_EQ(fit_quality_percent(), c.percent) << c.residual;
  }
}

TEST_F(Numerics, RestartMidSetKeepsOnlyValidPoints) {
  compass_lib_state& s = lib();
  // Each x holds its own slot number, so a moved point shows where it came from.
  for (int i = 0; i < kSets * kSetSize; i++) s.store[i] = {static_cast<int16_t>(i), 0, 0};
  s.set_index = 2;
  s.points_in_set = 5;
  // Two full sets and five points: 2 * 16 + 5 = 37.
  s.total_points = 37;
  restart_point_sets(1);
  EXPECT_EQ(s.set_index, 0);
  EXPECT_EQ(s.points_in_set, 5);
  EXPECT_EQ(s.total_points, 5);
  EXPECT_EQ(s.sets_used, 0);
  // Slots 32 to 36, the valid part of the third set, now lead the store.
  for (int i = 0; i < 5; i++) EXPECT_EQ(s.store[i].x, 32 + i);

  s.set_index = 2;
  s.points_in_set = 16;
  s.total_points = 48;
  restart_point_sets(0);
  EXPECT_EQ(s.total_points, 16);
  // A complete set kept by the restart counts as one used set, unlike the five points above.
  EXPECT_EQ(s.sets_used, 1);

  s.set_index = 3;
  s.sets_used = 3;
  clear_point_sets();
  // Clearing the points lowers sets_used from 3 to 2 and does not zero it.
  EXPECT_EQ(s.sets_used, 2);
  EXPECT_EQ(s.total_points + s.points_in_set + s.set_index, 0);
}

// Well-spread points on a sphere, fed as packed samples through the queue.
void feed_sphere(const int16_t c[3], float radius, int count) {
  for (int i = 0; i < count; i++) {
    // Equal steps in z give equal areas on the sphere, which spreads the points evenly; the half
    // step keeps them off the poles.
    double z = 1 - 2 * (i + 0.5) / count, phi = i * 2.399963;  // golden-angle spiral
    double r = std::sqrt(1 - z * z);
    int x = c[0] + static_cast<int>(std::lround(radius * r * std::cos(phi)));
    int y = c[1] + static_cast<int>(std::lround(radius * r * std::sin(phi)));
    int zz = c[2] + static_cast<int>(std::lround(radius * z));
    queue_mag_sample(0, 0, 0, static_cast<uint16_t>(y << 3), static_cast<uint16_t>(x << 3),
                     static_cast<uint16_t>((8191 - zz) << 3));
    // A result of 2 means the one queued sample was handled and none is left.
    EXPECT_EQ(process_queued_samples(0), 2);
  }
}

TEST_F(Numerics, FirstFitWhenSecondSetFills) {
  const int16_t c[3] = {4000, 4150, 3950};
  // One point short of two full sets, so no fit has run and the centre is still 4096.
  feed_sphere(c, 250, 31);
  EXPECT_EQ(calibration_percent(), 25);
  int16_t centre[3];
  get_stored_centre(centre);
  EXPECT_EQ(centre[0], 4096);
  // With a count of 1, z and phi are 0, so this point is (4250, 4150, 3950).
  feed_sphere(c, 250, 1);
  ASSERT_EQ(lib().total_points, 32);
  EXPECT_EQ(lib().sets_used, 1);
  EXPECT_EQ(calibration_percent(), 50);
  get_hard_iron_centre(centre);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(centre[i], c[i], 3);
  EXPECT_NEAR(lib().mean_radius, 250, 3);

  // After a restart the reported centre is the start value, the stored one stays.
  restart_point_sets(1);
  get_hard_iron_centre(centre);
  EXPECT_EQ(centre[0], 4096);
  get_stored_centre(centre);
  EXPECT_NEAR(centre[0], c[0], 3);
}

TEST_F(Numerics, DegeneratePointSetsKeepTheCentre) {
  compass_lib_state& s = lib();
  // Differs from the start value 4096 and from the points, so an overwritten centre would show.
  const int16_t previous[3] = {4010, 4020, 4030};
  struct {
    const char* name;
    mag_point (*point)(int i);
  } cases[] = {
      {"identical",
       [](int) {
         return mag_point{4100, 4100, 4100};
       }},
      {"zero column",
       [](int i) {
         return mag_point{0, static_cast<int16_t>(4000 + 20 * i), 4000};
       }},
      {"collinear",
       [](int i) {
         return mag_point{static_cast<int16_t>(3000 + 30 * i), 4000, 4000};
       }},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < kSetSize; i++) s.store[i] = c.point(i);
    memcpy(s.centre, previous, sizeof s.centre);
    s.set_index = 1;
    s.sets_used = 0;
    EXPECT_EQ(fit_sphere(), 0) << c.name;
    EXPECT_EQ(memcmp(s.centre, previous, sizeof previous), 0) << c.name;
    EXPECT_EQ(s.sets_used, 0) << c.name;
    // A NaN or infinity left here would spread into later residuals.
    EXPECT_TRUE(std::isfinite(s.mean_radius) && std::isfinite(s.radius_variance)) << c.name;
  }
}

TEST_F(Numerics, QueueHoldsFour) {
  for (int i = 0; i < 5; i++) queue_mag_sample(0, 0, 0, 8000, 8000, 8000);
  EXPECT_EQ(lib().queue_count, 4);
  // Newest first, and a step stops after five calls at the most.
  int r = 0, calls = 0;
  while ((r = process_queued_samples(0)) == 3) calls++;
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(r, 2);
}

}  // namespace
