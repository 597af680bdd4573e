#include "sim_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double kRad = M_PI / 180.0;

// v_device = R^T v_world with R = Rz(-heading) Rx(pitch) Ry(roll).
void world_to_device(const sim_pose& pose, const double w[3], double d[3]) {
  double ps = -pose.heading * kRad, th = pose.pitch * kRad, ph = pose.roll * kRad;
  // Undo the heading turn, then the pitch, then the roll.
  double x1 = std::cos(ps) * w[0] + std::sin(ps) * w[1];
  double y1 = -std::sin(ps) * w[0] + std::cos(ps) * w[1];
  double z1 = w[2];
  double x2 = x1;
  double y2 = std::cos(th) * y1 + std::sin(th) * z1;
  double z2 = -std::sin(th) * y1 + std::cos(th) * z1;
  d[0] = std::cos(ph) * x2 - std::sin(ph) * z2;
  d[1] = y2;
  d[2] = std::sin(ph) * x2 + std::cos(ph) * z2;
}

bool write_file(const std::string& path, const void* data, size_t size, std::string* err) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
    if (err) *err = "cannot write " + path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

bool make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      std::string d = path.substr(0, i);
      if (mkdir(d.c_str(), 0770) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

double lerp_angle(double a, double b, double t) {
  double d = std::fmod(b - a + 540.0, 360.0) - 180.0;
  return std::fmod(a + d * t + 360.0, 360.0);
}

}  // namespace

void sim_device_vectors(const sim_params& p, const sim_pose& pose, double acc[3], double field[3]) {
  const double up[3] = {0, 0, 1};
  const double dip = p.dip_deg * kRad;
  const double b[3] = {0, p.field_gauss * std::cos(dip), -p.field_gauss * std::sin(dip)};
  world_to_device(pose, up, acc);
  world_to_device(pose, b, field);
}

void sim_sensor_counts(const sim_params& p, const sim_pose& pose, std::mt19937* rng, int16_t acc[3],
                       int32_t mag[3]) {
  double a[3], f[3];
  sim_device_vectors(p, pose, a, f);
  std::normal_distribution<double> an(0, p.acc_noise > 0 ? p.acc_noise : 1e-12);
  std::normal_distribution<double> mn(0, p.mag_noise > 0 ? p.mag_noise : 1e-12);
  // Accelerometer mounted as (-y, -x, -z), 64 counts a g.
  const double chip_a[3] = {-a[1], -a[0], -a[2]};
  // Magnetometer mounted as (-x, y, -z), 512 counts a gauss about 4096.
  const double chip_m[3] = {-f[0], f[1], -f[2]};
  for (int i = 0; i < 3; i++) {
    acc[i] = static_cast<int16_t>(std::lround(chip_a[i] * 64 + an(*rng)));
    mag[i] = static_cast<int32_t>(std::lround(chip_m[i] * 512 + 4096 + p.hard_iron[i] + mn(*rng)));
  }
}

std::vector<sim_pose> sim_script(const sim_script_shape& shape) {
  std::vector<sim_pose> s;
  // Sweep: two turns while pitch and roll swing.
  const int sweep = shape.sweep > 0 ? shape.sweep : 1;
  for (int i = 0; i < sweep; i++) {
    double t = static_cast<double>(i) / sweep;
    s.push_back({std::fmod(720.0 * t, 360.0), 70 * std::sin(2 * M_PI * 3 * t),
                 50 * std::sin(2 * M_PI * 2 * t)});
  }
  // Held poses: every 30 degrees of heading, flat and tilted both ways.
  std::vector<sim_pose> holds;
  const double tilts[][2] = {{0, 0}, {25, -15}, {-30, 20}};
  const int step = shape.heading_step > 0 ? shape.heading_step : 30;
  for (int t = 0; t < (shape.tilted ? 3 : 1); t++)
    for (int h = 0; h < 360; h += step)
      holds.push_back({static_cast<double>(h), tilts[t][0], tilts[t][1]});
  holds.push_back({0, 0, 0});
  sim_pose cur = s.back();
  const int move = shape.move > 0 ? shape.move : 1;
  for (const sim_pose& target : holds) {
    for (int i = 1; i <= move; i++) {
      double t = static_cast<double>(i) / move;
      s.push_back({lerp_angle(cur.heading, target.heading, t),
                   cur.pitch + (target.pitch - cur.pitch) * t,
                   cur.roll + (target.roll - cur.roll) * t});
    }
    for (int i = 0; i < shape.hold; i++) s.push_back(target);
    cur = target;
  }
  return s;
}

bool sim_set_ctrl(const std::string& root, int reg, int16_t value, std::string* err) {
  std::string path = root + "/dev/ecompass_ctrl";
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0 && pwrite(fd, &value, sizeof value, reg * 2) == sizeof value;
  if (!ok && err) *err = "cannot write " + path + ": " + strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

bool sim_write_root(const std::string& root, const sim_params& p,
                    const std::vector<sim_pose>& poses, int period_ms, int enable_acc,
                    int enable_mag, int enable_orient, std::string* err) {
  if (!make_dirs(root + "/dev") || !make_dirs(root + "/data/misc/sensors")) {
    if (err) *err = "cannot make directories under " + root;
    return false;
  }
  std::mt19937 rng(p.seed);
  std::vector<int16_t> acc;
  std::vector<int32_t> mag;
  std::string truth;
  char line[96];
  for (size_t i = 0; i < poses.size(); i++) {
    int16_t a[3];
    int32_t m[3];
    sim_sensor_counts(p, poses[i], &rng, a, m);
    acc.insert(acc.end(), a, a + 3);
    mag.insert(mag.end(), m, m + 3);
    snprintf(line, sizeof line, "%zu %.3f %.3f %.3f\n", i, poses[i].heading, poses[i].pitch,
             poses[i].roll);
    truth += line;
  }
  const int16_t regs[4] = {static_cast<int16_t>(period_ms), static_cast<int16_t>(enable_acc),
                           static_cast<int16_t>(enable_mag), static_cast<int16_t>(enable_orient)};
  return write_file(root + "/dev/ecompass_ctrl", regs, sizeof regs, err) &&
         write_file(root + "/dev/bma222", acc.data(), acc.size() * sizeof acc[0], err) &&
         write_file(root + "/dev/mmc328x", mag.data(), mag.size() * sizeof mag[0], err) &&
         write_file(root + kSimTruthFile, truth.data(), truth.size(), err);
}
