// Mounting layouts against the rotations they stand for.
#include <cmath>
#include <array>
#include <gtest/gtest.h>

#include "compass_test_util.h"
#include "sensors_api.h"

namespace {

using ctest::mat3;
using ctest::mul;

mat3 rot_z(double deg) {
  // Quarter turns only: exact entries.
  double c = std::round(std::cos(deg * M_PI / 180)), s = std::round(std::sin(deg * M_PI / 180));
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

double det(const mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Layouts 0-3: the chip turned about z by 90, 0, -90, 180 degrees; 4-7 the same
// after turning it face down (180 degrees about x).
mat3 mounting(unsigned layout) {
  static constexpr double kTurn[4] = {90, 0, -90, 180};
  const mat3 flip = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  const mat3 identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  return mul(rot_z(kTurn[layout % 4]), layout < 4 ? identity : flip);
}

// The algorithm frame: x and y exchanged, z negated.
const mat3 kToAlgorithm = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};

vec3f rotate(const mat3& m, const vec3f& v) {
  const double in[3] = {v.x, v.y, v.z};
  double o[3];
  for (int i = 0; i < 3; i++) o[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
  return vec3f{static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2])};
}

TEST(Layout, EveryLayoutIsAProperRotation) {
  const vec3f probes[] = {{1, 2, 3}, {-0.5f, 0.25f, 9}, {0, -7, 0.125f}};
  for (unsigned l = 0; l < 8; l++) {
    mat3 m = mounting(l);
    EXPECT_NEAR(det(m), 1, 1e-12) << l;
    for (const vec3f& v : probes) {
      vec3f out, alg;
      layout_for_output(&out, &v, l);
      layout_for_algorithm(&alg, &v, l);
      vec3f want_out = rotate(m, v), want_alg = rotate(mul(kToAlgorithm, m), v);
      EXPECT_FLOAT_EQ(out.x, want_out.x) << l;
      EXPECT_FLOAT_EQ(out.y, want_out.y) << l;
      EXPECT_FLOAT_EQ(out.z, want_out.z) << l;
      EXPECT_FLOAT_EQ(alg.x, want_alg.x) << l;
      EXPECT_FLOAT_EQ(alg.y, want_alg.y) << l;
      EXPECT_FLOAT_EQ(alg.z, want_alg.z) << l;
    }
  }
}

TEST(Layout, WorkedCasesAndOutOfRange) {
  const vec3f v = {1, 2, 3};
  vec3f out, alg;
  layout_for_output(&out, &v, 6);
  layout_for_algorithm(&alg, &v, 6);
  EXPECT_EQ((std::array<float, 3>{out.x, out.y, out.z}), (std::array<float, 3>{-2, -1, -3}));
  EXPECT_EQ((std::array<float, 3>{alg.x, alg.y, alg.z}), (std::array<float, 3>{-1, -2, 3}));
  layout_for_output(&out, &v, 9);
  EXPECT_EQ((std::array<float, 3>{out.x, out.y, out.z}), (std::array<float, 3>{1, 2, 3}));
  // Negation flips the sign bit, also of zero.
  const vec3f zero = {0, 0, 0};
  layout_for_output(&out, &zero, 6);
  EXPECT_TRUE(std::signbit(out.x) && std::signbit(out.y) && std::signbit(out.z));
  layout_for_output(nullptr, &v, 6);
  layout_for_algorithm(&out, nullptr, 6);
}

TEST(Layout, IntegerFormsMirrorAboutTheCentre) {
  const sensor_xyz centre = {100, 100, 100};
  sensor_xyz v = {10, 20, 30};
  remap_int_in_place(&v, &centre, 6);  // output frame (-y, -x, -z)
  EXPECT_EQ((std::array<int, 3>{v.x, v.y, v.z}), (std::array<int, 3>{180, 190, 170}));
  const sensor_xyz in = {10, 20, 30};
  sensor_xyz out;
  remap_int(&out, &in, &centre, 6);  // algorithm frame (-x, -y, z)
  EXPECT_EQ((std::array<int, 3>{out.x, out.y, out.z}), (std::array<int, 3>{190, 180, 30}));
  remap_int(&out, &in, &centre, 8);
  EXPECT_EQ((std::array<int, 3>{out.x, out.y, out.z}), (std::array<int, 3>{10, 20, 30}));
  // With a zero centre the integer forms agree with the float ones.
  const sensor_xyz zero = {0, 0, 0};
  for (unsigned l = 0; l < 8; l++) {
    sensor_xyz w = in;
    remap_int_in_place(&w, &zero, l);
    vec3f f = {10, 20, 30}, fo;
    layout_for_output(&fo, &f, l);
    EXPECT_EQ(w.x, static_cast<int>(fo.x)) << l;
    EXPECT_EQ(w.z, static_cast<int>(fo.z)) << l;
  }
}

}  // namespace
