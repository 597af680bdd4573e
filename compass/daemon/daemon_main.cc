/*
 * Runs the compass as a periodic loop, detached from the terminal unless started in the
 * foreground. Each period reads the enabled sensors from the control device, starts or closes the
 * algorithm when that mask changes, runs a measuring cycle and sleeps for the time left. Signal
 * handlers leave the file work to the loop, which serves their flags at both ends of a period.
 * Descriptors, bound tables and the report live in g_d, so ecompass_start must succeed, or tables
 * be bound, before a period runs.
 */
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_api.h"
#include "ecs_dev_api.h"
#include "ecs_log_api.h"
#include "ecs_os_api.h"

namespace {

constexpr int kHandledSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGTRAP,
                                   SIGABRT, SIGPIPE, SIGTSTP, SIGURG};
constexpr int32_t kStatusReliable = 3;
constexpr const char* kTag = "SensorALGO";

struct daemon_cb {
  int acc_fd;
  int mag_fd;
  int ctrl_fd;
  const accel_ops_table* acc;
  const mag_ops_table* mag;
  const algo_ops_table* algo;  // bound once both sensors are open
  sensor_report report;
  int prev_mask;
  int cycles;
  sensor_xyz last_acc;  // the last good accelerometer reading
};
// Descriptors start at -1 because 0 is a valid one; ecompass_stop closes only those that are 0 or
// above.
daemon_cb g_d = {-1, -1, -1, nullptr, nullptr, nullptr, {}, 0, 0, {0, 0, 0}};

// Set by the handler, served by the loop.
volatile sig_atomic_t g_sync_pending = 0;
volatile sig_atomic_t g_exit_pending = 0;

// Scales 1.0 to 32768 and saturates at the int32_t limits, because casting an out-of-range value
// is undefined. NaN becomes 0.
int32_t to_word(float v) {
  double s = static_cast<double>(v) * 32768.0;
  if (!(s == s)) return 0;
  if (s >= 2147483647.0) return INT32_MAX;
  if (s <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(s);
}

vec3f scale(const sensor_xyz& raw, const sensor_xyz& off, const sensor_xyz& sens) {
  // Subtracts in 64 bits so extreme readings and offsets can't overflow. A sensitivity of 0 gives
  // infinity or NaN, both of which to_word turns into a bounded value.
  auto axis = [](int32_t r, int32_t o, int32_t s) {
    return static_cast<float>(static_cast<int64_t>(r) - o) / static_cast<float>(s);
  };
  return vec3f{axis(raw.x, off.x, sens.x), axis(raw.y, off.y, sens.y), axis(raw.z, off.z, sens.z)};
}

// Returns 1 when the process is to exit.
int serve_signals() {
  if (!g_sync_pending) return 0;
  // Cleared before the flush, so a signal that arrives during it stays pending for the next call.
  g_sync_pending = 0;
  if (g_d.algo != nullptr) g_d.algo->sync_nvm();
  if (g_exit_pending) {
    g_exit_pending = 0;
    ecs_cancel_sleeps(false);
    return 1;
  }
  return 0;
}

void sleep_ms1() {
  ecs_usleep(1000);
}

// Every way the start can fail is logged with the device's path.
int start_failed(const char* what, const char* dev, int err) {
  // The error number comes in as an argument because the calls made here may change errno.
  char path[512];
  if (ecs_root_path(dev, path, sizeof path) == nullptr) snprintf(path, sizeof path, "%s", dev);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot start: %s %s: %s\n", what, path,
                      strerror(err));
  return -1;
}

void algo_restart() {
  g_d.algo->init();
  // With the table from get_algo_ops, init has already loaded a block, so this call finds one held
  // and does nothing.
  g_d.algo->load_nvm();
  sleep_ms1();
}

}  // namespace

void handle_exit_signal(int sig) {
  g_sync_pending = 1;
  // The other handled signals only ask for a flush, SIGINT and SIGHUP included; the loop keeps
  // running.
  if (sig == SIGTERM) {
    g_exit_pending = 1;
    ecs_cancel_sleeps(true);
  }
}

void install_exit_handler(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = handle_exit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // stays installed
  sigaction(sig, &sa, nullptr);
}

int daemonize() {
  pid_t pid = fork();
  if (pid < 0) return -1;
  // _exit skips the exit handlers and buffered output that the child also inherited, so they don't
  // run twice.
  if (pid > 0) _exit(0);
  setsid();
  umask(0);
  return 0;
}

void ecompass_bind_tables(const accel_ops_table* acc, const mag_ops_table* mag,
                          const algo_ops_table* algo) {
  g_d.acc = acc;
  g_d.mag = mag;
  g_d.algo = algo;
}

const sensor_report* ecompass_report() {
  return &g_d.report;
}
int ecompass_cycle_count() {
  return g_d.cycles;
}

int ecompass_start() {
  ecs_cancel_sleeps(false);
  g_d.ctrl_fd = ecs_dev_open(kCtrlDevice);
  if (g_d.ctrl_fd < 0) return start_failed("control device", kCtrlDevice, errno);
  g_d.acc = get_accel_ops();
  g_d.mag = get_mag_ops();
  // Cleared so that an open that fails without setting errno doesn't log an older error.
  errno = 0;
  g_d.acc_fd = g_d.acc->open();
  if (g_d.acc_fd < 0) return start_failed("accelerometer", kAccelDevice, errno);
  errno = 0;
  g_d.mag_fd = g_d.mag->open();
  if (g_d.mag_fd < 0) return start_failed("magnetometer", kMagDevice, errno);
  g_d.acc->init();
  g_d.mag->init();
  // Bound last, so after a failed start algo is still null and serve_signals and ecompass_stop
  // skip it.
  g_d.algo = get_algo_ops();
  g_d.prev_mask = 0;
  g_d.cycles = 0;
  return 0;
}

void ecompass_stop() {
  if (g_d.algo != nullptr) g_d.algo->close_nvm();
  if (g_d.acc != nullptr && g_d.acc_fd >= 0) g_d.acc->close(g_d.acc_fd);
  if (g_d.mag != nullptr && g_d.mag_fd >= 0) g_d.mag->close(g_d.mag_fd);
  if (g_d.ctrl_fd >= 0) ecs_dev_close(g_d.ctrl_fd);
  // Resetting everything makes a second stop harmless, since no descriptor or table is left to
  // use.
  g_d = daemon_cb{-1, -1, -1, nullptr, nullptr, nullptr, {}, 0, 0, {0, 0, 0}};
}

int read_enable_mask(int ctrl_fd) {
  if (ctrl_fd < 0) return 0;
  int16_t v = 0;
  // A query that fails leaves its sensor off. With all three enabled the mask is 2 + 4 + 8 = 14.
  int mask = (ecs_ctrl_get_accel_enable(ctrl_fd, &v) == 0 && v != 0) ? kMaskAccel : 0;
  v = 0;
  if (ecs_ctrl_get_mag_enable(ctrl_fd, &v) == 0) mask = v != 0 ? mask | kMaskMag : mask & ~kMaskMag;
  v = 0;
  if (ecs_ctrl_get_orient_enable(ctrl_fd, &v) == 0)
    mask = v != 0 ? mask | kMaskOrient : mask & ~kMaskOrient;
  return mask;
}

int run_sensor_cycle(int mask) {
  int32_t* w = g_d.report.words;
  // Either sensor bit runs the whole block, since both readings are needed for orientation. With
  // the orientation bit alone, the previous words are written again.
  if (mask & (kMaskAccel | kMaskMag)) {
    sensor_xyz raw, off, sens;
    // A failed read leaves the last good reading in use; the driver has logged it.
    if (g_d.acc->read_xyz(g_d.acc_fd, &raw) == 0) g_d.last_acc = raw;
    raw = g_d.last_acc;
    g_d.acc->get_offset(g_d.acc_fd, &off);
    g_d.acc->get_sensitivity(g_d.acc_fd, &sens);
    unsigned layout = static_cast<unsigned>(g_d.acc->get_layout());
    vec3f v = scale(raw, off, sens);
    vec3f acc_alg, acc_out;
    // The same reading is turned two ways: one frame feeds the algorithm, the other goes into the
    // report.
    layout_for_algorithm(&acc_alg, &v, layout);
    layout_for_output(&acc_out, &v, layout);
    w[0] = to_word(acc_out.x);
    w[1] = to_word(acc_out.y);
    w[2] = to_word(acc_out.z);
    w[3] = kStatusReliable;

    // An exit asked for while the accelerometer was waited on is served now.
    if (g_exit_pending) return -1;
    sensor_xyz mraw;
    if (g_d.mag->read_xyz(g_d.mag_fd, &mraw) != 0) return -1;
    // A zero on any axis ends the cycle without a report. The test comes before the masking, which
    // can itself turn a small reading such as 3 into 0.
    if (mraw.x == 0 || mraw.y == 0 || mraw.z == 0) return -1;
    // Clears the two lowest bits and everything above bit 15: 1003 becomes 1000 and -5 becomes
    // 65528.
    mraw.x &= 0xFFFC;
    mraw.y &= 0xFFFC;
    mraw.z &= 0xFFFC;
    g_d.mag->get_offset(g_d.mag_fd, &off);
    g_d.mag->get_sensitivity(g_d.mag_fd, &sens);
    layout = static_cast<unsigned>(g_d.mag->get_layout());
    v = scale(mraw, off, sens);
    vec3f mag_alg;
    layout_for_algorithm(&mag_alg, &v, layout);

    lib_sample sample;
    pack_lib_sample(&sample, &acc_alg, &mag_alg);
    vec3f field;
    // Uses the centre from earlier samples, since this one is queued and processed only further
    // down.
    g_d.algo->get_calibrated_field(&sample, &field);
    w[4] = to_word(field.x);
    w[5] = to_word(field.y);
    w[6] = to_word(field.z);
    w[7] = kStatusReliable;

    raw_readings rr = {raw.x, raw.y, raw.z, mraw.x, mraw.y, mraw.z};
    g_d.algo->check_interference(&rr);
    g_d.algo->add_mag_sample(&sample);
    g_d.algo->calibration_step();
    orientation_result o;
    g_d.algo->get_orientation(&o, &sample);
    w[8] = o.azimuth;
    w[9] = o.pitch;
    w[10] = o.roll;
    w[11] = o.accuracy;
  }
  ecs_ctrl_write_report(g_d.ctrl_fd, w);
  return 0;
}

int ecompass_run_period() {
  if (serve_signals()) return 1;
  struct timeval t0, t1;
  ecs_gettimeofday(&t0);
  int16_t p = 0;
  int period = (ecs_ctrl_get_period(g_d.ctrl_fd, &p) == 0 && p > 0) ? p : kDefaultPeriodMs;
  int mask = read_enable_mask(g_d.ctrl_fd);

  bool measure = mask != 0;
  // Acts on changes of the mask only. Going from zero to nonzero restarts the algorithm; going
  // back to zero closes the block, which flushes it.
  if (mask != 0 && g_d.prev_mask == 0) {
    algo_restart();
  } else if (mask == 0 && g_d.prev_mask != 0) {
    g_d.algo->close_nvm();
    sleep_ms1();
  }
  if (measure) {
    run_sensor_cycle(mask);
    // At the default 20 ms period, 1500 cycles put about 30 seconds between flushes. Cycles that
    // ended early count as well.
    if (++g_d.cycles > kFlushCycles - 1) {
      g_d.algo->sync_nvm();
      g_d.cycles = 0;
    }
  }
  if (g_d.algo->get_nvm_dirty()) {
    // Cleared before the restart, because a flag still set in the file would trigger another
    // restart in the next period.
    g_d.algo->clear_nvm_dirty();
    if (mask != 0) {
      g_d.algo->close_nvm();
      sleep_ms1();
      algo_restart();
    }
  }
  ecs_gettimeofday(&t1);
  // Unsigned arithmetic lets a negative microsecond difference cancel out. From 1 s 990000 to 2 s
  // 5000 it is -985000 + 1000000 = 15000, which leaves 5000 of a 20 ms period to sleep.
  int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(t1.tv_usec - t0.tv_usec) +
                                         1000000u * static_cast<uint32_t>(t1.tv_sec - t0.tv_sec));
  uint32_t budget = static_cast<uint32_t>(period) * 1000u;
  // If the clock was set back, the negative elapsed time becomes a huge unsigned value and counts
  // as an overrun. An overrun still sleeps 1 ms, so the loop never spins.
  ecs_usleep(static_cast<uint32_t>(elapsed) >= budget ? 1000
                                                      : budget - static_cast<uint32_t>(elapsed));
  g_d.prev_mask = mask;
  // Checked again after the sleep, so an exit requested during it doesn't start another period.
  return serve_signals();
}

int ecompass_main(bool foreground) {
  // A failed fork is a failed start, not a quiet success.
  if (!foreground && daemonize() < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "fork failed: %s\n", strerror(errno));
    return 1;
  }
  umask(0);  // as the detached daemon runs
  // Installed after the fork, in the process that runs the loop, and before the devices are
  // opened.
  for (int sig : kHandledSignals) install_exit_handler(sig);
  if (ecompass_start() < 0) return -1;
  while (ecompass_run_period() == 0) {
  }
  ecompass_stop();
  __android_log_print(ANDROID_LOG_INFO, kTag, "SIGTERM: calibration block flushed, exiting\n");
  return 0;
}
