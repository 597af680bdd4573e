// Scratch roots, a driven clock and a log capture for the compass daemon's tests.
#pragma once

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "algo_int.h"
#include "calib_int.h"
#include "daemon_api.h"
#include "ecs_log_api.h"
#include "ecs_os_api.h"

namespace ctest {

// Time moves only when the code under test sleeps (or a test says so).
struct driven_clock {
  static inline struct timeval now = {1700000000, 0};
  static inline std::vector<uint32_t> sleeps;
  static inline uint32_t work_per_sleep = 0;  // time the code spends besides each sleep

  static void get_time(struct timeval* tv) { *tv = now; }
  static void sleep_us(uint32_t us) {
    sleeps.push_back(us);
    advance(static_cast<uint64_t>(us) + work_per_sleep);
  }
  static void local_time(time_t t, struct tm* out) { gmtime_r(&t, out); }
  static void advance(uint64_t us) {
    uint64_t total = static_cast<uint64_t>(now.tv_usec) + us;
    now.tv_sec += static_cast<time_t>(total / 1000000);
    now.tv_usec = static_cast<suseconds_t>(total % 1000000);
  }
  static void install() {
    static constexpr ecs_clock_ops kOps = {get_time, sleep_us, local_time};
    sleeps.clear();
    work_per_sleep = 0;
    ecs_set_clock(&kOps);
  }
};

struct log_capture {
  static inline std::vector<std::string> lines;
  static void sink(int prio, const char* tag, const char* text) {
    static constexpr char kLetters[] = "??VDIWEFS";
    lines.push_back(std::string(1, prio >= 0 && prio <= 8 ? kLetters[prio] : '?') + "/" + tag +
                    ": " + text);
  }
  static void install() {
    lines.clear();
    ecs_log_set_sink(sink);
  }
  static int count(const std::string& needle) {
    int n = 0;
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) n++;
    return n;
  }
};

// A fresh directory used as ECOMPASS_ROOT, with the calibration directory in it.
inline std::string make_root() {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ecompass-test.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return "";
  std::string root(buf.data());
  mkdir((root + "/dev").c_str(), 0770);
  mkdir((root + "/data").c_str(), 0770);
  mkdir((root + "/data/misc").c_str(), 0770);
  mkdir((root + "/data/misc/sensors").c_str(), 0770);
  setenv("ECOMPASS_ROOT", root.c_str(), 1);
  return root;
}

inline void remove_root(const std::string& root) {
  if (root.empty()) return;
  std::string cmd = "rm -rf '" + root + "'";
  (void)!system(cmd.c_str());
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// Returns every library-level piece of state to how a new process finds it.
inline void reset_process_state() {
  compass_lib_reset_for_test();
  heading_reset_for_test();
  algo_close_nvm();
  algo_minmax_reset();
}

// A scratch root, the driven clock, a log capture and fresh library state.
class compass_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_root();
    ASSERT_FALSE(root_.empty());
    driven_clock::install();
    log_capture::install();
    reset_process_state();
  }
  void TearDown() override {
    ecompass_stop();
    algo_close_nvm();
    ecs_log_set_sink(nullptr);
    ecs_set_clock(nullptr);
    remove_root(root_);
  }
  std::string root_;
};

using mat3 = std::array<std::array<double, 3>, 3>;

inline mat3 mul(const mat3& a, const mat3& b) {
  mat3 r{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) r[i][j] += a[i][k] * b[k][j];
  return r;
}

}  // namespace ctest
