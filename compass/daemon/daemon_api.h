// The compass daemon's period loop.
#pragma once

#include <cstdint>

#include "algo_api.h"
#include "ecs_dev_api.h"
#include "sensors_api.h"

inline constexpr const char* kCtrlDevice = "/dev/ecompass_ctrl";
inline constexpr int kMaskAccel = 2;
inline constexpr int kMaskMag = 4;
inline constexpr int kMaskOrient = 8;
inline constexpr int kDefaultPeriodMs = 20;
inline constexpr int kFlushCycles = 1500;

// Thirteen words written whole on every report.
struct sensor_report {
  int32_t words[kReportWords];
};
static_assert(sizeof(sensor_report) == 52);

// Whole program: returns the exit status.
int ecompass_main(bool foreground);

int daemonize();
void install_exit_handler(int sig);
void handle_exit_signal(int sig);

// Opens the control device and both sensors and binds the tables; -1 on failure.
int ecompass_start();
// One period of the loop. Returns 1 when an exit signal has been served, else 0.
int ecompass_run_period();
// Releases what ecompass_start opened.
void ecompass_stop();

int read_enable_mask(int ctrl_fd);
int run_sensor_cycle(int mask);

// Replaces the bound tables (tests count the calls through them).
void ecompass_bind_tables(const accel_ops_table* acc, const mag_ops_table* mag,
                          const algo_ops_table* algo);
const sensor_report* ecompass_report();
int ecompass_cycle_count();
