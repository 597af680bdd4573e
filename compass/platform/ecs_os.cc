/*
 * Builds paths below the root prefix and gives the daemon its time and sleeps. Time calls go
 * through g_clock, which ecs_set_clock replaces and never leaves null; ecs_usleep checks
 * g_sleeps_cancelled first.
 */
#include "ecs_os_api.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void real_get_time(struct timeval* tv) {
  gettimeofday(tv, nullptr);
}

void real_sleep_us(uint32_t us) {
  struct timespec ts;
  ts.tv_sec = us / 1000000u;
  // nanosleep rejects a nanosecond part of a full second or more, hence the split: 2500000 us
  // become 2 s and 500000000 ns.
  ts.tv_nsec = static_cast<long>(us % 1000000u) * 1000;
  // A signal cuts the sleep short so that the loop sees its flag at once.
  nanosleep(&ts, nullptr);
}

void real_local_time(time_t t, struct tm* out) {
  localtime_r(&t, out);
}

constexpr ecs_clock_ops kRealClock = {real_get_time, real_sleep_us, real_local_time};
const ecs_clock_ops* g_clock = &kRealClock;
// Of this type because a signal handler may set it while the loop reads it.
volatile sig_atomic_t g_sleeps_cancelled = 0;
}  // namespace

const char* ecs_root_path(const char* abs_path, char* out, size_t out_size) {
  const char* root = getenv("ECOMPASS_ROOT");
  if (root == nullptr) root = "";
  size_t rl = strlen(root);
  while (rl > 0 && root[rl - 1] == '/') rl--;
  // Root "/tmp/r/" and path "/dev/x" give "/tmp/r/dev/x"; an unset root or "/" leaves the path as
  // it is.
  int n = snprintf(out, out_size, "%.*s%s", static_cast<int>(rl), root, abs_path);
  if (n < 0 || static_cast<size_t>(n) >= out_size) return nullptr;
  return out;
}

void ecs_set_clock(const ecs_clock_ops* ops) {
  g_clock = ops != nullptr ? ops : &kRealClock;
}
void ecs_gettimeofday(struct timeval* tv) {
  g_clock->get_time(tv);
}
void ecs_usleep(uint32_t us) {
  // Stops only sleeps that have not begun; one under way ends through the signal itself.
  if (!g_sleeps_cancelled) g_clock->sleep_us(us);
}
void ecs_cancel_sleeps(bool cancel) {
  g_sleeps_cancelled = cancel;
}

void ecs_localtime(struct tm* out) {
  struct timeval tv;
  g_clock->get_time(&tv);
  g_clock->local_time(tv.tv_sec, out);
}
