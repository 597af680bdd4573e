/*
 * Drives the magnetometer through the device layer. Opening runs the set-up sequence; each read
 * then requests a measurement, waits and fetches it. When range_reset_needed or
 * interference_detected reports true, the read first resets the point sets and runs the sequence
 * again.
 */
#include "calib_api.h"
#include "ecs_dev_api.h"
#include "ecs_os_api.h"
#include "sensors_api.h"

namespace {

constexpr int kOffset = 4096;
constexpr int kSensitivity = 512;
constexpr int kLayout = 7;

// The chip's set-up sequence; `settle_us` is the last wait.
void start_sequence(int fd, uint32_t settle_us) {
  ecs_mag_req_6d01(fd);
  ecs_usleep(100);
  ecs_mag_measure(fd);
  ecs_usleep(50000);
  ecs_mag_req_6d04(fd);
  ecs_usleep(settle_us);
}

}  // namespace

int mag_init() {
  return 0;
}

int mag_open() {
  int fd = ecs_dev_open(kMagDevice);
  if (fd < 0) return -1;
  // With the two inner waits, opening takes about 150 ms.
  start_sequence(fd, 100000);
  return fd;
}

int mag_close(int fd) {
  ecs_dev_close(fd);
  return 0;
}

int mag_read_xyz(int fd, sensor_xyz* out) {
  if (range_reset_needed()) {
    restart_point_sets_after_range();
    start_sequence(fd, 100000);
  }
  // Both conditions can hold in one read. The sequence then runs twice and the call sleeps for
  // about 810 ms, unless ecs_cancel_sleeps has cut the waits.
  if (interference_detected()) {
    clear_point_sets();
    ecs_usleep(100000);
    start_sequence(fd, 500000);
  }
  ecs_mag_measure(fd);
  // The wait has to stay between request and fetch, to give the measurement its time.
  ecs_usleep(10000);
  int32_t v[3];
  if (ecs_mag_read_xyz(fd, v) < 0) return -1;
  *out = sensor_xyz{v[0], v[1], v[2]};
  return 0;
}

int mag_get_offset(int, sensor_xyz* out) {
  *out = sensor_xyz{kOffset, kOffset, kOffset};
  return 0;
}

int mag_get_sensitivity(int, sensor_xyz* out) {
  *out = sensor_xyz{kSensitivity, kSensitivity, kSensitivity};
  return 0;
}

int mag_get_layout() {
  return kLayout;
}

const mag_ops_table* get_mag_ops() {
  static constexpr mag_ops_table kOps = {
      mag_init,       mag_open, mag_close, mag_read_xyz, mag_get_offset, mag_get_sensitivity,
      mag_get_layout,
  };
  return &kOps;
}
