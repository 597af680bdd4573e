// Root prefix, wall clock and sleeps of the compass daemon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>
#include <time.h>

// Prepends $ECOMPASS_ROOT to an absolute path. Returns out, or nullptr when it does not fit.
const char* ecs_root_path(const char* abs_path, char* out, size_t out_size);

// Every read of the clock and every sleep goes through this table so that
// tests can drive time.
struct ecs_clock_ops {
  void (*get_time)(struct timeval* tv);
  void (*sleep_us)(uint32_t us);
  void (*local_time)(time_t t, struct tm* out);
};

void ecs_set_clock(const ecs_clock_ops* ops);  // nullptr: the real clock
void ecs_gettimeofday(struct timeval* tv);
void ecs_usleep(uint32_t us);
// Once an exit is asked for (from a signal handler: async-signal-safe), every
// sleep returns at once, so that no wait of a driver holds the exit up.
void ecs_cancel_sleeps(bool cancel);
void ecs_localtime(struct tm* out);  // local time of ecs_gettimeofday
