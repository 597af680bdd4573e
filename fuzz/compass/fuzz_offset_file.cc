// The accelerometer offset file and the calibration block file as another
// process may leave them: any bytes at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "algo_api.h"
#include "ecs_log_api.h"
#include "sensors_api.h"

namespace {

std::string g_root;

void quiet(int, const char*, const char*) {}

void write_all(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
}

std::string read_all(const std::string& path) {
  std::string s(512, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  ssize_t n = fd >= 0 ? read(fd, s.data(), s.size() - 1) : -1;
  if (fd >= 0) close(fd);
  s.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return s;
}

void setup_root() {
  char tmpl[] = "/tmp/ecompass-fuzz.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  g_root = tmpl;
  for (const char* d : {"/data", "/data/misc", "/data/misc/sensors"})
    if (mkdir((g_root + d).c_str(), 0700) != 0) abort();
  setenv("ECOMPASS_ROOT", tmpl, 1);
  ecs_log_set_sink(quiet);
  atexit([] {
    std::string cmd = "rm -rf '" + g_root + "'";
    (void)!system(cmd.c_str());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_root.empty()) setup_root();
  const std::string offsets = g_root + kAccelOffsetFile;
  write_all(offsets, data, size);
  if (acc_bma222_init() != 0) abort();
  sensor_xyz o;
  accel_get_offset(-1, &o);
  // Whatever was there, the file now holds a line of three offsets.
  int32_t parsed[3];
  if (parse_offset_text(read_all(offsets).substr(0, 255).c_str(), parsed) != 3) abort();
  if (parsed[0] != o.x || parsed[1] != o.y || parsed[2] != o.z) abort();
  // The same bytes written by another process while the file is held.
  write_all(offsets, data, size);
  accel_get_offset(-1, &o);
  accel_close(-1);

  write_all(g_root + kNvmFile, data, size);
  if (oru_k9_nvm_load() != 0) abort();
  // A file shorter than the block starts again from the default block.
  if (algo_get_nvm_dirty() != (size >= 28 ? data[26] : 0)) abort();
  write_all(g_root + kNvmFile, data, size);
  if (algo_get_nvm_dirty() != (size >= 28 ? data[26] : 0)) abort();
  algo_close_nvm();
  return 0;
}
