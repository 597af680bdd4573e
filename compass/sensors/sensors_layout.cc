/*
 * Turns readings from a sensor's mounting position into the output frame or the algorithm frame.
 * The layout picks a row of one of two tables, which names a source axis and a sign for each
 * result component; apply_f negates floats about zero, while apply_i mirrors counts about a
 * centre. A compile-time check ties the tables together, so a change to a row of one needs the
 * matching change in the other.
 */
#include "sensors_api.h"

namespace {

// For each result component: the source axis and whether it is negated.
struct axis_map {
  uint8_t src[3];
  bool neg[3];
};

// Row 0 turns (1, 2, 3) into (-2, 1, 3).
constexpr axis_map kOutput[8] = {
    {{1, 0, 2}, {true, false, false}}, {{0, 1, 2}, {false, false, false}},
    {{1, 0, 2}, {false, true, false}}, {{0, 1, 2}, {true, true, false}},
    {{1, 0, 2}, {false, false, true}}, {{0, 1, 2}, {false, true, true}},
    {{1, 0, 2}, {true, true, true}},   {{0, 1, 2}, {true, false, true}},
};

// Row 0 turns (1, 2, 3) into (1, -2, -3), which is the output result with x and y exchanged and z
// negated.
constexpr axis_map kAlgorithm[8] = {
    {{0, 1, 2}, {false, true, true}},   {{1, 0, 2}, {false, false, true}},
    {{0, 1, 2}, {true, false, true}},   {{1, 0, 2}, {true, true, true}},
    {{0, 1, 2}, {false, false, false}}, {{1, 0, 2}, {true, false, false}},
    {{0, 1, 2}, {true, true, false}},   {{1, 0, 2}, {false, true, false}},
};

// The algorithm frame is the output frame with x and y exchanged and z negated.
constexpr bool frames_agree() {
  for (int l = 0; l < 8; l++) {
    const axis_map& o = kOutput[l];
    const axis_map& a = kAlgorithm[l];
    // The last test uses == where the others use !=, because the z signs must differ.
    if (a.src[0] != o.src[1] || a.neg[0] != o.neg[1] || a.src[1] != o.src[0] ||
        a.neg[1] != o.neg[0] || a.src[2] != o.src[2] || a.neg[2] == o.neg[2])
      return false;
  }
  return true;
}
static_assert(frames_agree());

void apply_f(vec3f* out, const vec3f* in, const axis_map* table, unsigned layout) {
  if (out == nullptr || in == nullptr) return;
  // This bound guards the table index. A negative layout converted to unsigned is large, so it
  // also ends in a plain copy.
  if (layout > 7) {
    *out = *in;
    return;
  }
  // All inputs are read before the result is stored, which lets `out` and `in` be the same object.
  const float src[3] = {in->x, in->y, in->z};
  float r[3];
  for (int i = 0; i < 3; i++) {
    float v = src[table[layout].src[i]];
    r[i] = table[layout].neg[i] ? -v : v;
  }
  *out = vec3f{r[0], r[1], r[2]};
}

// Does not test its pointers; both callers do so first.
void apply_i(sensor_xyz* out, const sensor_xyz* in, const sensor_xyz* centre, const axis_map* table,
             unsigned layout) {
  if (layout > 7) {
    *out = *in;
    return;
  }
  const int64_t src[3] = {in->x, in->y, in->z};
  const int64_t c[3] = {centre->x, centre->y, centre->z};
  int32_t r[3];
  for (int i = 0; i < 3; i++) {
    // The centre is in the input's frame, so it is picked by source axis as well. With centre 4096
    // a count of 4100 on a negated axis becomes 8192 - 4100 = 4092.
    int s = table[layout].src[i];
    // Mirrored about the centre; 64-bit so that no count overflows on the way.
    r[i] = static_cast<int32_t>(table[layout].neg[i] ? 2 * c[s] - src[s] : src[s]);
  }
  *out = sensor_xyz{r[0], r[1], r[2]};
}

}  // namespace

void layout_for_output(vec3f* out, const vec3f* in, unsigned layout) {
  apply_f(out, in, kOutput, layout);
}

void layout_for_algorithm(vec3f* out, const vec3f* in, unsigned layout) {
  apply_f(out, in, kAlgorithm, layout);
}

// Uses the output table, whereas remap_int uses the algorithm table.
void remap_int_in_place(sensor_xyz* v, const sensor_xyz* centre, unsigned layout) {
  if (v == nullptr || centre == nullptr) return;
  sensor_xyz in = *v;
  apply_i(v, &in, centre, kOutput, layout);
}

void remap_int(sensor_xyz* out, const sensor_xyz* in, const sensor_xyz* centre, unsigned layout) {
  if (out == nullptr || in == nullptr || centre == nullptr) return;
  apply_i(out, in, centre, kAlgorithm, layout);
}
