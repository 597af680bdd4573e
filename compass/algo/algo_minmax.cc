#include <cstdlib>

#include "algo_int.h"

namespace {

constexpr float kMaxStart = -4.5f;
constexpr float kMinStart = 4.5f;
minmax_lists g_mm;

bool accept_new_max(const float* l, float v) {
  if (l[0] == kMaxStart) return true;
  double d = static_cast<double>(v) - l[kMinMaxLen - 1];
  if (d < 0) return false;
  double step = (static_cast<double>(l[kMinMaxLen - 1]) - l[0]) / 15.0;
  return 20.0 * step - d > 0;
}

bool accept_new_min(const float* s, float v) {
  if (s[0] == kMinStart) return true;
  double d = static_cast<double>(s[kMinMaxLen - 1]) - v;
  if (d < 0) return false;
  double step = (static_cast<double>(s[0]) - s[kMinMaxLen - 1]) / 15.0;
  return 20.0 * step - d > 0;
}

}  // namespace

minmax_lists* algo_minmax_get() {
  return &g_mm;
}

void algo_minmax_reset() {
  for (int a = 0; a < 3; a++)
    for (int i = 0; i < kMinMaxLen; i++) {
      g_mm.largest[a][i] = kMaxStart;
      g_mm.smallest[a][i] = kMinStart;
    }
}

int cmp_float_ascending(const void* a, const void* b) {
  float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return (x > y) - (x < y);
}

int cmp_float_descending(const void* a, const void* b) {
  return cmp_float_ascending(b, a);
}

int algo_estimate_offset_minmax(const vec3f* in, vec3f* out) {
  const float v[3] = {in->x, in->y, in->z};
  float r[3];
  for (int a = 0; a < 3; a++) {
    float* l = g_mm.largest[a];
    float* s = g_mm.smallest[a];
    if ((l[0] == kMaxStart || v[a] > l[kMinMaxLen - 1]) && accept_new_max(l, v[a])) {
      l[0] = v[a];
      qsort(l, kMinMaxLen, sizeof(float), cmp_float_ascending);
    }
    if ((s[0] == kMinStart || v[a] < s[kMinMaxLen - 1]) && accept_new_min(s, v[a])) {
      s[0] = v[a];
      qsort(s, kMinMaxLen, sizeof(float), cmp_float_descending);
    }
    float sl = 0, ss = 0;
    for (int i = 0; i < kMinMaxLen; i++) {
      sl += l[i];
      ss += s[i];
    }
    r[a] = (sl * 0.0625f + ss * 0.0625f) * 0.5f;
  }
  *out = vec3f{r[0], r[1], r[2]};
  return 0;
}
