// A scratch root per test and an in-process log capture.
#pragma once
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plat_log.h"

// Points KSTD_ROOT at a new temporary directory and removes both on destruction. The variable is
// process-wide, so two roots must not be alive at once.
class ScratchRoot {
 public:
  ScratchRoot() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/kstd-test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("KSTD_ROOT", dir_.c_str(), 1);
  }
  ~ScratchRoot() {
    unsetenv("KSTD_ROOT");
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  // Joins the texts directly, so abs must start with a slash.
  std::string path(const std::string& abs) const { return dir_ + abs; }
  void write(const std::string& abs, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(abs)).parent_path());
    std::ofstream(path(abs)) << text;
  }
  // A missing file reads as an empty string.
  std::string read(const std::string& abs) const {
    std::ifstream f(path(abs));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::string dir_;
};

struct LogLine {
  int prio;
  std::string tag;
  std::string text;
};

// Collects every log line while alive.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard<std::mutex> g(mu());
    lines().clear();
    plat_log_set_stderr_prio(100);
    plat_log_set_sink(&LogCapture::sink);
  }
  ~LogCapture() {
    plat_log_set_sink(nullptr);
    plat_log_set_stderr_prio(0);
  }
  std::vector<LogLine> all() const {
    // Returns a copy made under the lock, so callers can walk it while other threads still log.
    std::lock_guard<std::mutex> g(mu());
    return lines();
  }
  // Counts matching lines, not occurrences within a line.
  int count(const std::string& needle) const {
    int n = 0;
    for (const auto& l : all())
      if (l.text.find(needle) != std::string::npos) n++;
    return n;
  }
  bool has(const std::string& needle) const { return count(needle) > 0; }
  void clear() {
    std::lock_guard<std::mutex> g(mu());
    lines().clear();
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  // Static because the sink is a plain function without an object; all captures share this list,
  // so use one at a time.
  static std::vector<LogLine>& lines() {
    static std::vector<LogLine> v;
    return v;
  }
  static void sink(int prio, const char* tag, const char* text) {
    std::lock_guard<std::mutex> g(mu());
    lines().push_back({prio, tag, text});
  }
};
