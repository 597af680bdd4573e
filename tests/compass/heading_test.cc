// Heading, pitch and roll over full turns of a simulated phone, against angles
// computed here from the simulated orientation.
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "compass_test_util.h"
#include "daemon_api.h"
#include "sim_model.h"

namespace {

using ctest::mat3;
using vec = std::array<double, 3>;

double rad(double deg) {
  return deg * M_PI / 180;
}
double deg(double rad) {
  return rad * 180 / M_PI;
}

// Device to world (east, north, up) for a pose of the simulator.
mat3 device_to_world(const sim_pose& p) {
  double h = rad(-p.heading), t = rad(p.pitch), r = rad(p.roll);
  mat3 turn = {{{std::cos(h), -std::sin(h), 0}, {std::sin(h), std::cos(h), 0}, {0, 0, 1}}};
  mat3 raise = {{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}};
  mat3 tilt = {{{std::cos(r), 0, std::sin(r)}, {0, 1, 0}, {-std::sin(r), 0, std::cos(r)}}};
  return ctest::mul(ctest::mul(turn, raise), tilt);
}

struct angles {
  double heading, pitch, roll;
};

// What the daemon reports: the compass bearing of the top edge, pitch positive
// with the top edge down, roll positive with the right edge up.
angles reference(const sim_pose& p) {
  mat3 m = device_to_world(p);
  vec x = {m[0][0], m[1][0], m[2][0]}, y = {m[0][1], m[1][1], m[2][1]};
  double h = deg(std::atan2(y[0], y[1]));
  return {h < 0 ? h + 360 : h, -deg(std::asin(y[2])), deg(std::asin(x[2]))};
}

// Past the vertical the pitch carries on to +-180 while the roll stays within +-90.
double reference_pitch_any(const sim_pose& p) {
  mat3 m = device_to_world(p);
  double y_up = m[2][1], x_up = m[2][0], z_up = m[2][2];
  return -deg(std::atan2(y_up, std::copysign(std::sqrt(x_up * x_up + z_up * z_up), z_up)));
}

double angle_diff(double a, double b) {
  return std::remainder(a - b, 360.0);
}

using Heading = ctest::compass_fixture;

TEST_F(Heading, FullTurnsAfterCalibration) {
  sim_params params;  // hard iron (150, -90, 60) counts, 0.5 G dipping 60 degrees
  std::vector<sim_pose> poses = sim_script();
  std::string err;
  ASSERT_TRUE(sim_write_root(root_, params, poses, 20, 1, 1, 1, &err)) << err;
  ASSERT_EQ(ecompass_start(), 0);

  double worst_flat = 0, worst_tilted = 0, worst_pitch = 0, worst_roll = 0;
  double worst_acc = 0, worst_field = 0;
  int held = 0;
  for (size_t i = 0; i < poses.size(); i++) {
    ASSERT_EQ(ecompass_run_period(), 0);
    const int32_t* w = ecompass_report()->words;
    // At the end of each pose held for ten samples or more, once calibrated.
    bool end_of_hold = i >= 10 && i + 1 < poses.size() && w[11] == 3;
    for (size_t k = 1; end_of_hold && k <= 10; k++)
      end_of_hold = memcmp(&poses[i - k], &poses[i], sizeof(sim_pose)) == 0;
    end_of_hold = end_of_hold && memcmp(&poses[i + 1], &poses[i], sizeof(sim_pose)) != 0;
    if (!end_of_hold) continue;
    held++;
    angles ref = reference(poses[i]);
    double heading = w[8] * 360.0 / 65536;
    double pitch = static_cast<int16_t>(w[9]) * 360.0 / 65536;
    double roll = static_cast<int16_t>(w[10]) * 360.0 / 65536;
    double eh = std::fabs(angle_diff(heading, ref.heading));
    bool flat = poses[i].pitch == 0 && poses[i].roll == 0;
    (flat ? worst_flat : worst_tilted) = std::max(flat ? worst_flat : worst_tilted, eh);
    worst_pitch = std::max(worst_pitch, std::fabs(pitch - ref.pitch));
    worst_roll = std::max(worst_roll, std::fabs(roll - ref.roll));

    // Reported acceleration (g) and field (gauss) share the device frame.
    double acc[3], field[3];
    sim_device_vectors(params, poses[i], acc, field);
    for (int a = 0; a < 3; a++) {
      worst_acc = std::max(worst_acc, std::fabs(w[a] / 32768.0 - acc[a]));
      worst_field = std::max(worst_field, std::fabs(w[4 + a] / 32768.0 - field[a]));
    }
  }
  EXPECT_EQ(held, 36);  // every heading 30 degrees apart, flat and at two tilts
  // Flat, heading is as good as the fitted centre.
  EXPECT_LT(worst_flat, 2.5);
  // Tilted by up to 30 degrees the heading formula takes the right edge's
  // elevation for the roll angle, which costs a few degrees.
  EXPECT_LT(worst_tilted, 7.0);
  // The accelerometer resolves 1/64 g, about 0.9 degrees.
  EXPECT_LT(worst_pitch, 1.5);
  EXPECT_LT(worst_roll, 1.5);
  EXPECT_LT(worst_acc, 0.03);
  EXPECT_LT(worst_field, 0.012);
  printf("worst error: heading %.2f flat, %.2f tilted; pitch %.2f, roll %.2f degrees\n", worst_flat,
         worst_tilted, worst_pitch, worst_roll);
}

TEST_F(Heading, FaceDownPitchAndRoll) {
  sim_params params;
  // The top edge no steeper than 50 degrees: pitch comes from an arcsine of a
  // 1/64 g reading, which is coarse near the vertical.
  const sim_pose cases[] = {{30, 150, 0},   {30, -150, 0},   {120, 180, 0}, {200, 0, 170},
                            {300, 135, 10}, {60, -140, -30}, {10, 40, 60}};
  std::vector<sim_pose> poses;
  for (const sim_pose& c : cases) poses.insert(poses.end(), 12, c);
  std::string err;
  ASSERT_TRUE(sim_write_root(root_, params, poses, 20, 1, 1, 1, &err)) << err;
  ASSERT_EQ(ecompass_start(), 0);
  for (size_t i = 0; i < poses.size(); i++) {
    ASSERT_EQ(ecompass_run_period(), 0);
    if (i % 12 != 11) continue;
    const int32_t* w = ecompass_report()->words;
    double pitch = static_cast<int16_t>(w[9]) * 360.0 / 65536;
    double roll = static_cast<int16_t>(w[10]) * 360.0 / 65536;
    const sim_pose& p = poses[i];
    EXPECT_LT(std::fabs(angle_diff(pitch, reference_pitch_any(p))), 2.0)
        << p.heading << " " << p.pitch << " " << p.roll << ": " << pitch;
    EXPECT_LT(std::fabs(roll - reference(p).roll), 2.0)
        << p.heading << " " << p.pitch << " " << p.roll << ": " << roll;
  }
}

TEST_F(Heading, UncalibratedHardIronSkewsTheHeading) {
  // Without the fit the hard iron pulls the flat heading far off; this shows the
  // fit is what the accuracy above rests on.
  sim_params params;
  params.hard_iron[0] = 200;
  params.hard_iron[1] = -200;
  sim_script_shape shape;
  shape.sweep = 1;
  shape.tilted = false;
  std::vector<sim_pose> poses = sim_script(shape);
  std::string err;
  ASSERT_TRUE(sim_write_root(root_, params, poses, 20, 1, 1, 1, &err)) << err;
  ASSERT_EQ(ecompass_start(), 0);
  double worst = 0;
  for (size_t i = 0; i < poses.size(); i++) {
    ASSERT_EQ(ecompass_run_period(), 0);
    const int32_t* w = ecompass_report()->words;
    EXPECT_LT(w[11], 3);
    if (i > 0 && i + 1 < poses.size() && memcmp(&poses[i + 1], &poses[i], sizeof(sim_pose)) != 0 &&
        memcmp(&poses[i - 1], &poses[i], sizeof(sim_pose)) == 0)
      worst =
          std::max(worst, std::fabs(angle_diff(w[8] * 360.0 / 65536, reference(poses[i]).heading)));
  }
  EXPECT_GT(worst, 20.0);
}

}  // namespace
