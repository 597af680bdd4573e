#include <cmath>

#include "algo_int.h"
#include "calib_api.h"

namespace {

constexpr double kPi = 3.14159265;
constexpr int kWindow = 10;

struct heading_state {
  int count;
  float values[kWindow];
  float output;
};
heading_state g_heading;

float fsqrt(float v) {
  return static_cast<float>(std::sqrt(static_cast<double>(v)));
}
float fasin(float v) {
  return static_cast<float>(std::asin(static_cast<double>(v)));
}
float degrees(float rad) {
  return static_cast<float>(rad / kPi * 180.0);
}

// Sliding mean of the last ten azimuths, taken across north without a jump.
float smooth_azimuth(float azimuth) {
  heading_state& h = g_heading;
  h.values[h.count++] = azimuth;
  h.output = azimuth;
  if (h.count == kWindow) {
    float copy[kWindow];
    int low = 0, high = 0;
    for (int i = 0; i < kWindow; i++) {
      copy[i] = h.values[i];
      if (copy[i] < 60) low++;
      if (copy[i] > 300) high++;
    }
    if (low != 0 && high != 0) {
      for (float& c : copy) {
        if (low > high && c > 300) c -= 360;
        if (low <= high && c < 60) c += 360;
      }
    }
    float sum = 0;
    for (float c : copy) sum += c;
    h.output = sum / kWindow;
    h.count = kWindow - 1;
    for (int i = 0; i < kWindow - 1; i++) h.values[i] = h.values[i + 1];
  }
  return h.output;
}

int32_t to_signed_units(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

void heading_reset_for_test() {
  g_heading = heading_state{};
}

void compute_heading(vec3f* out, const vec3f* a, const vec3f* m) {
  float cp = fsqrt(1.0f - a->y * a->y);
  float c = fsqrt(1.0f - a->x * a->x);
  if (!(a->z > 0)) c = -c;
  float pitch = fasin(a->y);
  float roll;
  float nax = -a->x;
  if (a->z > 0) {
    roll = fasin(nax);
  } else if (nax > 0) {
    roll = static_cast<float>(kPi - fasin(nax));
  } else {
    roll = static_cast<float>(-kPi - fasin(nax));
  }
  float x = m->x * c + m->z * nax;
  float y = m->x * nax * a->y + m->y * cp - m->z * c * a->y;
  float azimuth = static_cast<float>(-std::atan2(static_cast<double>(x), static_cast<double>(y)));
  azimuth = degrees(azimuth);
  pitch = degrees(pitch);
  roll = degrees(roll);
  if (azimuth < 0) azimuth += 360;
  if (azimuth > 360) azimuth -= 360;
  out->x = smooth_azimuth(azimuth);
  out->y = pitch;
  out->z = roll;
}

void compute_orientation(int16_t out[3], int16_t ax, int16_t ay, int16_t az, uint16_t mx,
                         uint16_t my, uint16_t mz) {
  int16_t c[3];
  get_stored_centre(c);
  vec3f m = {static_cast<float>(my >> 3) - c[0], static_cast<float>(mx >> 3) - c[1],
             static_cast<float>(8191 - (mz >> 3)) - c[2]};
  constexpr float kQ15 = 1.0f / 32768.0f;
  vec3f a = {-static_cast<float>(ay) * kQ15, -static_cast<float>(ax) * kQ15,
             static_cast<float>(az) * kQ15};
  vec3f r;
  compute_heading(&r, &a, &m);
  double azimuth = r.x;
  // A mean pulled below north by the wrap correction is brought back into a turn.
  if (azimuth < 0) azimuth += 360;
  out[0] = static_cast<int16_t>(to_signed_units(-static_cast<double>(r.z) / 360 * 65536 + 0.5));
  out[1] = static_cast<int16_t>(to_signed_units(static_cast<double>(r.y) / 360 * 65536 + 0.5));
  out[2] = static_cast<int16_t>(static_cast<uint16_t>(
      static_cast<uint32_t>(std::isfinite(azimuth) ? azimuth / 360 * 65536 + 0.5 : 0)));
}

void apply_sign_rules(int16_t ax, int16_t az, uint16_t* azimuth, uint16_t* pitch) {
  if (az > 0) {
    double x = ax / 32768.0;
    *azimuth = static_cast<uint16_t>(x > -0.5 && x < 0.5 ? -*azimuth : 32768 - *azimuth);
    *pitch = static_cast<uint16_t>(32768 - *pitch);
  } else if (az == 0) {
    *azimuth = static_cast<uint16_t>(-*azimuth);
    *pitch = static_cast<uint16_t>(32768 - *pitch);
  } else {
    *azimuth = static_cast<uint16_t>(-*azimuth);
  }
}

int16_t fold_roll(int16_t negated_roll) {
  int r = negated_roll;
  if (r < -16384) return static_cast<int16_t>(r + 32768);
  if (r < 16384) return static_cast<int16_t>(-r);
  return static_cast<int16_t>(r - 32768);
}

int algo_get_orientation(orientation_result* out, const lib_sample* s) {
  out->fit_quality = fit_quality_percent();
  int p = calibration_percent();
  out->accuracy = p <= 25 ? 0 : p <= 50 ? 1 : p <= 75 ? 2 : 3;

  int16_t o[3];
  compute_orientation(o, s->ax, s->ay, s->az, s->mx, s->my, s->mz);
  uint16_t azimuth = static_cast<uint16_t>(o[2]);
  uint16_t pitch = static_cast<uint16_t>(o[1]);
  apply_sign_rules(s->ax, s->az, &azimuth, &pitch);
  out->azimuth = azimuth;
  out->pitch = static_cast<int16_t>(pitch);
  out->roll = fold_roll(o[0]);
  return 0;
}
