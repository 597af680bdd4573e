#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ecs_dev_api.h"
#include "ecs_log_api.h"
#include "ecs_os_api.h"
#include "sensors_api.h"

namespace {

constexpr const char* kTag = "SensorACC";
constexpr size_t kTextSize = 256;
constexpr int kSensitivity = 64;
constexpr int kLayout = 6;
constexpr uint8_t kModeNormal = 0;
constexpr uint8_t kModeSuspend = 2;

struct accel_cb {
  int32_t offset[3];
  char buffer[kTextSize];
  char* text;  // offset text in use: the file mapping or buffer, nullptr before init
  bool mapped;
  char path[512];
};
accel_cb g_acc;

int format_offsets(char* out, size_t size, const int32_t o[3]) {
  return snprintf(out, size, "x:%04d,y:%04d,z:%04d\n", o[0], o[1], o[2]);
}

// The mapping may change under us; parse a terminated copy of the same 255
// bytes that start-up reads.
int parse_text_in_use(int32_t out[3]) {
  char copy[kTextSize];
  memcpy(copy, g_acc.text, kTextSize - 1);
  copy[kTextSize - 1] = '\0';
  return parse_offset_text(copy, out);
}

void unmap_text() {
  if (g_acc.mapped) munmap(g_acc.text, kTextSize);
  g_acc.mapped = false;
  g_acc.text = nullptr;
}

bool parse_int(const char*& p, int32_t* out) {
  const char* s = p;
  while (isspace(static_cast<unsigned char>(*s))) s++;
  const char* start = s;
  if (*s == '+' || *s == '-') s++;
  if (!isdigit(static_cast<unsigned char>(*s))) return false;
  errno = 0;
  char* end;
  long v = strtol(start, &end, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  p = end;
  return true;
}

}  // namespace

int parse_offset_text(const char* text, int32_t out[3]) {
  static constexpr const char* kLabels[3] = {"x:", ",y:", ",z:"};
  const char* p = text;
  for (int i = 0; i < 3; i++) {
    size_t n = strlen(kLabels[i]);
    if (strncmp(p, kLabels[i], n) != 0) return i;
    p += n;
    int32_t v;
    if (!parse_int(p, &v)) return i;
    out[i] = v;
  }
  return 3;
}

int acc_bma222_init() {
  unmap_text();
  if (ecs_root_path(kAccelOffsetFile, g_acc.path, sizeof g_acc.path) == nullptr)
    g_acc.path[0] = '\0';
  // Never world-writable, whatever the file-creation mask.
  int fd = g_acc.path[0] ? open(g_acc.path, O_RDWR | O_CREAT | O_CLOEXEC, 0660) : -1;
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: fail to open %s\n", "acc_bma222_init",
                        kAccelOffsetFile);
    memset(g_acc.offset, 0, sizeof g_acc.offset);
    return -1;
  }
  memset(g_acc.buffer, 0, sizeof g_acc.buffer);
  ssize_t n = read(fd, g_acc.buffer, kTextSize - 1);
  int32_t parsed[3] = {0, 0, 0};
  if (n <= 8 || parse_offset_text(g_acc.buffer, parsed) < 3) {
    // Short or unreadable: start again from a zero-offset line.
    memset(g_acc.offset, 0, sizeof g_acc.offset);
    memset(g_acc.buffer, 0, sizeof g_acc.buffer);
    int len = format_offsets(g_acc.buffer, sizeof g_acc.buffer, g_acc.offset);
    if (pwrite(fd, g_acc.buffer, static_cast<size_t>(len), 0) == len) (void)!ftruncate(fd, len);
  } else {
    memcpy(g_acc.offset, parsed, sizeof parsed);
  }
  void* m = mmap(nullptr, kTextSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    g_acc.text = g_acc.buffer;
  } else {
    g_acc.text = static_cast<char*>(m);
    g_acc.mapped = true;
  }
  close(fd);
  return 0;
}

int accel_open() {
  int fd = ecs_dev_open(kAccelDevice);
  if (fd < 0) return -1;
  if (ecs_acc_set_mode(fd, kModeNormal) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "BMA222_SET_MODE fail");
    ecs_dev_close(fd);
    return -1;
  }
  return fd;
}

int accel_close(int fd) {
  unmap_text();
  if (ecs_acc_set_mode(fd, kModeSuspend) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "BMA222_SET_MODE fail");
    return -1;
  }
  ecs_dev_close(fd);
  return 0;
}

int accel_read_xyz(int fd, sensor_xyz* out) {
  int16_t v[3] = {0, 0, 0};
  if (ecs_acc_read_xyz(fd, v) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "BMA_READ_ACCEL_XYZ fail");
    return -1;
  }
  *out = sensor_xyz{v[0], v[1], v[2]};
  return 0;
}

int accel_get_offset(int, sensor_xyz* out) {
  // Parsed on every call so that an edit of the file takes effect at once.
  if (g_acc.text != nullptr) parse_text_in_use(g_acc.offset);
  *out = sensor_xyz{g_acc.offset[0], g_acc.offset[1], g_acc.offset[2]};
  return 0;
}

int accel_set_offset(int, const sensor_xyz* in) {
  g_acc.offset[0] = in->x;
  g_acc.offset[1] = in->y;
  g_acc.offset[2] = in->z;
  if (g_acc.text == nullptr) return 0;
  char line[kTextSize];
  int len = format_offsets(line, sizeof line, g_acc.offset);
  if (g_acc.mapped) {
    // Size the file to the line first: mapped bytes past its end are not kept.
    int fd = open(g_acc.path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)!ftruncate(fd, len);
      close(fd);
    }
  }
  memset(g_acc.text, 0, kTextSize);
  memcpy(g_acc.text, line, static_cast<size_t>(len));
  return 0;
}

int accel_get_sensitivity(int, sensor_xyz* out) {
  *out = sensor_xyz{kSensitivity, kSensitivity, kSensitivity};
  return 0;
}

int accel_get_layout() {
  return kLayout;
}

const accel_ops_table* get_accel_ops() {
  static constexpr accel_ops_table kOps = {
      acc_bma222_init,  accel_open,       accel_close,           accel_read_xyz,
      accel_get_offset, accel_set_offset, accel_get_sensitivity, accel_get_layout,
  };
  return &kOps;
}
