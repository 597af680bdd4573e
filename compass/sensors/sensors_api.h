// Accelerometer and magnetometer drivers of the compass daemon, and the
// mounting-layout transforms.
#pragma once

#include <cstdint>

// Holds raw counts, and also offsets, sensitivities and the centres used by the integer remaps.
struct sensor_xyz {
  int32_t x, y, z;
};

struct vec3f {
  float x, y, z;
};

// The offset file is in use from init to close, so after a close the offsets follow the file again
// only once init has run.
struct accel_ops_table {
  int (*init)();
  int (*open)();
  int (*close)(int fd);
  // Returns 0 or -1; on failure `out` is left unchanged.
  int (*read_xyz)(int fd, sensor_xyz* out);
  int (*get_offset)(int fd, sensor_xyz* out);
  int (*set_offset)(int fd, const sensor_xyz* in);
  int (*get_sensitivity)(int fd, sensor_xyz* out);
  int (*get_layout)();
};

// There is no set_offset, since the magnetometer's offset is a constant. read_xyz may repeat the
// chip's set-up and then blocks for much longer than a plain read.
struct mag_ops_table {
  int (*init)();
  int (*open)();
  int (*close)(int fd);
  int (*read_xyz)(int fd, sensor_xyz* out);
  int (*get_offset)(int fd, sensor_xyz* out);
  int (*get_sensitivity)(int fd, sensor_xyz* out);
  int (*get_layout)();
};

// Both tables are static constants, so the pointers stay valid and need no release.
const accel_ops_table* get_accel_ops();
const mag_ops_table* get_mag_ops();

inline constexpr const char* kAccelDevice = "/dev/bma222";
inline constexpr const char* kMagDevice = "/dev/mmc328x";
inline constexpr const char* kAccelOffsetFile = "/data/misc/sensors/accel_offset";

// On -1 the offsets are zero, and later offset calls work from memory without the file.
int acc_bma222_init();
int accel_open();
int accel_close(int fd);
int accel_read_xyz(int fd, sensor_xyz* out);
int accel_get_offset(int fd, sensor_xyz* out);
int accel_set_offset(int fd, const sensor_xyz* in);
int accel_get_sensitivity(int fd, sensor_xyz* out);
int accel_get_layout();

int mag_init();
int mag_open();
int mag_close(int fd);
int mag_read_xyz(int fd, sensor_xyz* out);
int mag_get_offset(int fd, sensor_xyz* out);
int mag_get_sensitivity(int fd, sensor_xyz* out);
int mag_get_layout();

// Parses "x:%d,y:%d,z:%d" from a terminated text; returns how many leading
// fields parsed (0 to 3) and stores exactly those.
int parse_offset_text(const char* text, int32_t out[3]);

// Layouts 0 to 7 pick a transform and larger values copy the input. `out` may be the same object
// as `in`.
void layout_for_output(vec3f* out, const vec3f* in, unsigned layout);
void layout_for_algorithm(vec3f* out, const vec3f* in, unsigned layout);
// A negated axis is mirrored about `centre`, because raw counts need not be centred on zero.
void remap_int_in_place(sensor_xyz* v, const sensor_xyz* centre, unsigned layout);
void remap_int(sensor_xyz* out, const sensor_xyz* in, const sensor_xyz* centre, unsigned layout);
