/*
 * Fits a sphere to the collected magnetometer points and measures how closely they lie on it. Each
 * point of the completed sets gives one linear equation, which a Householder QR solves for the
 * centre and radius. The shared centre is replaced only when the whole solution is usable. The
 * mean radius and variance are then stored for the caller, which uses them to keep or restart the
 * sets, and sphere_fit_residual later tests a further set against that fit.
 */
#include <cmath>

#include "calib_int.h"

namespace {

// set_index stops at 3, so at most 48 points are fitted; the fourth set is only judged.
constexpr int kMaxFitPoints = (kSets - 1) * kSetSize;

float distance(const mag_point& p, const int16_t c[3]) {
  float dx = static_cast<float>(p.x - c[0]);
  float dy = static_cast<float>(p.y - c[1]);
  float dz = static_cast<float>(p.z - c[2]);
  return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz)));
}

// Least-squares solution of A x = b (n x 4) by Householder QR. False when the
// points do not determine a sphere.
bool solve_qr(int n, float a[][4], const float* b, float x[4]) {
  // q lives on the stack: 48 * 48 floats take 9216 bytes. Raising the set size or the set count
  // soon breaks this limit.
  static_assert(kMaxFitPoints * kMaxFitPoints * sizeof(float) < 10 * 1024);
  float q[kMaxFitPoints][kMaxFitPoints];
  for (int i = 0; i < n; i++)
    for (int c = 0; c < n; c++) q[i][c] = i == c ? 1.0f : 0.0f;
  // A pivot that is only rounding noise against its column means dependent columns.
  float col_norm[4];
  // Measured before the elimination changes the columns, so each pivot is compared with its
  // column's original size.
  for (int j = 0; j < 4; j++) {
    double sum = 0;
    for (int i = 0; i < n; i++) sum += static_cast<double>(a[i][j]) * a[i][j];
    col_norm[j] = static_cast<float>(std::sqrt(sum));
  }

  for (int j = 0; j < 4; j++) {
    float alpha = 0;
    // Dividing by the largest entry keeps every squared ratio at 1 or below. For a column (3, 4),
    // alpha is 4, s is 1.5625 and sigma becomes -5.
    for (int i = j; i < n; i++)
      if (std::fabs(a[i][j]) > alpha) alpha = std::fabs(a[i][j]);
    if (alpha == 0) return false;
    float s = 0;
    for (int i = j; i < n; i++) {
      float r = a[i][j] / alpha;
      s += r * r;
    }
    // Giving sigma the sign opposite to the pivot makes sigma - a[j][j] add magnitudes, so no
    // precision is lost to cancellation.
    if (a[j][j] > 0) alpha = -alpha;
    float sigma = static_cast<float>(alpha * std::sqrt(static_cast<double>(s)));
    if (!(std::fabs(sigma) > 1e-5f * col_norm[j])) return false;
    float w = static_cast<float>(
        std::sqrt(2.0 * static_cast<double>(sigma) * static_cast<double>(sigma - a[j][j])));
    if (!(w > 0) || !std::isfinite(w)) return false;
    // Stores the unit reflection vector in the column itself. It must stay there until q and the
    // remaining columns have been reflected; only then may sigma and the zeros replace it.
    a[j][j] = (a[j][j] - sigma) / w;
    for (int i = j + 1; i < n; i++) a[i][j] /= w;

    auto reflect = [&](auto col_get, auto col_set) {
      float t = 0;
      for (int i = j; i < n; i++) t += a[i][j] * col_get(i);
      for (int i = j; i < n; i++)
        col_set(i, static_cast<float>(static_cast<double>(col_get(i)) -
                                      2.0 * static_cast<double>(t) * a[i][j]));
    };
    for (int c = 0; c < n; c++)
      reflect([&](int i) { return q[i][c]; }, [&](int i, float v) { q[i][c] = v; });
    for (int k = j + 1; k < 4; k++)
      reflect([&](int i) { return a[i][k]; }, [&](int i, float v) { a[i][k] = v; });

    a[j][j] = sigma;
    for (int i = j + 1; i < n; i++) a[i][j] = 0;
  }

  // q has taken every reflection from the left, so it holds the transpose of Q and its rows
  // multiply b directly. Only the first four rows matter for four unknowns.
  float y[4];
  for (int k = 0; k < 4; k++) {
    float sum = 0;
    for (int i = 0; i < n; i++) sum += q[k][i] * b[i];
    y[k] = sum;
  }
  // The matrix is upper triangular by now, so the last unknown is solved first and fed into those
  // above it.
  for (int k = 3; k >= 0; k--) {
    float sum = y[k];
    for (int c = k + 1; c < 4; c++) sum -= a[k][c] * x[c];
    if (a[k][k] == 0) return false;
    x[k] = sum / a[k][k];
    if (!std::isfinite(x[k])) return false;
  }
  return true;
}

}  // namespace

float radius_variance(const int16_t centre[3], float* mean_out) {
  const compass_lib_state& s = *compass_lib_state_get();
  int n = kSetSize * s.set_index;
  // With no completed set the result is 0 and *mean_out is left as it was.
  if (n == 0) return 0;
  float sum = 0;
  for (int i = 0; i < n; i++) sum += distance(s.store[i], centre);
  float mean = sum / static_cast<float>(n);
  if (mean_out != nullptr) *mean_out = mean;
  float var = 0;
  for (int i = 0; i < n; i++) {
    float e = distance(s.store[i], centre) - mean;
    var += e * e;
  }
  return var / static_cast<float>(n);
}

float sphere_fit_residual() {
  const compass_lib_state& s = *compass_lib_state_get();
  // The set at set_index must be full, since all 16 slots are read.
  const mag_point* set = &s.store[s.set_index * kSetSize];
  float sum = 0;
  for (int i = 0; i < kSetSize; i++) {
    float e = static_cast<float>(static_cast<double>(distance(set[i], s.centre)) -
                                 static_cast<double>(s.mean_radius));
    sum += e * e;
  }
  return sum * 0.0625f;
}

int fit_sphere() {
  compass_lib_state& s = *compass_lib_state_get();
  // Measured with the old centre first, so the caller still gets a current variance if the fit
  // below fails.
  s.radius_variance = radius_variance(s.centre, &s.mean_radius);
  int n = kSetSize * s.set_index;
  if (n == 0) return 0;

  float a[kMaxFitPoints][4];
  float b[kMaxFitPoints];
  for (int i = 0; i < n; i++) {
    float x = s.store[i].x, y = s.store[i].y, z = s.store[i].z;
    a[i][0] = x;
    a[i][1] = y;
    a[i][2] = z;
    a[i][3] = 1;
    // Comes from x² + y² + z² + ax + by + cz + d = 0, which is linear in a, b, c and d. The centre
    // is then -a/2 and so on. For a = -6, b = c = 0 and d = 5, the centre is (3, 0, 0) and the
    // squared radius is 36/4 - 5 = 4.
    b[i] = -(x * x + y * y + z * z);
  }
  float coef[4];
  // Degenerate points keep the previous centre.
  if (!solve_qr(n, a, b, coef)) return 0;
  double r2 = (static_cast<double>(coef[0]) * coef[0] + static_cast<double>(coef[1]) * coef[1] +
               static_cast<double>(coef[2]) * coef[2]) /
                  4 -
              coef[3];
  if (!(r2 > 0)) return 0;
  int16_t centre[3];
  for (int i = 0; i < 3; i++) {
    float c = -coef[i] / 2;
    // Written as a negated test so that NaN is refused too. The local array keeps the stored
    // centre whole if a later axis fails.
    if (!(c > -32768.0f && c < 32768.0f)) return 0;
    centre[i] = static_cast<int16_t>(c);
  }
  for (int i = 0; i < 3; i++) s.centre[i] = centre[i];
  s.radius_variance = radius_variance(s.centre, &s.mean_radius);
  s.sets_used = s.set_index;
  return 1;
}
