#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// The offset text is read and written through the file on every access, not
// through a mapping: another process may shrink or remove the file at any
// time, and a mapping past the file's end would fault.
struct accel_cb {
  int32_t offset[3];
  bool have_file;    // the file opened at init; until close its text is in use
  bool open_failed;  // the last reopen failed (logged once)
  char path[512];
};
accel_cb g_acc;

int format_offsets(char* out, size_t size, const int32_t o[3]) {
  return snprintf(out, size, "x:%04d,y:%04d,z:%04d\n", o[0], o[1], o[2]);
}

void write_line(int fd, const int32_t o[3]) {
  char line[kTextSize];
  int len = format_offsets(line, sizeof line, o);
  if (pwrite(fd, line, static_cast<size_t>(len), 0) == len) (void)!ftruncate(fd, len);
}

int open_offset_file() {
  // Never world-writable, whatever the file-creation mask.
  return g_acc.path[0] ? open(g_acc.path, O_RDWR | O_CREAT | O_CLOEXEC, 0660) : -1;
}

// Reads the offsets from an open file. At start a file of 8 bytes or fewer,
// or one that does not parse whole, starts again from a zero-offset line;
// later, only a file left empty (or removed and so created anew) does, and
// otherwise the axes that parse take their values.
void read_offsets(int fd, bool starting) {
  char text[kTextSize] = {};
  ssize_t n = pread(fd, text, kTextSize - 1, 0);
  int32_t parsed[3] = {g_acc.offset[0], g_acc.offset[1], g_acc.offset[2]};
  int fields = n > 0 ? parse_offset_text(text, parsed) : 0;
  if (n <= (starting ? 8 : 0) || (starting && fields < 3)) {
    memset(g_acc.offset, 0, sizeof g_acc.offset);
    write_line(fd, g_acc.offset);
  } else {
    memcpy(g_acc.offset, parsed, sizeof parsed);
  }
}

// Reopens the file for one access; a failure is logged when it starts.
int reopen_offset_file(const char* op) {
  int fd = open_offset_file();
  if (fd < 0 && !g_acc.open_failed)
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: fail to open %s: %s\n", op, g_acc.path,
                        strerror(errno));
  g_acc.open_failed = fd < 0;
  return fd;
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
  g_acc.have_file = false;
  g_acc.open_failed = false;
  if (ecs_root_path(kAccelOffsetFile, g_acc.path, sizeof g_acc.path) == nullptr)
    g_acc.path[0] = '\0';
  int fd = open_offset_file();
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: fail to open %s\n", "acc_bma222_init",
                        kAccelOffsetFile);
    memset(g_acc.offset, 0, sizeof g_acc.offset);
    return -1;
  }
  read_offsets(fd, true);
  g_acc.have_file = true;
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
  g_acc.have_file = false;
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
  // Read on every call so that an edit of the file takes effect at once; while
  // the file cannot be opened the stored offsets stay in use.
  if (g_acc.have_file) {
    int fd = reopen_offset_file("accel_get_offset");
    if (fd >= 0) {
      read_offsets(fd, false);
      close(fd);
    }
  }
  *out = sensor_xyz{g_acc.offset[0], g_acc.offset[1], g_acc.offset[2]};
  return 0;
}

int accel_set_offset(int, const sensor_xyz* in) {
  g_acc.offset[0] = in->x;
  g_acc.offset[1] = in->y;
  g_acc.offset[2] = in->z;
  if (!g_acc.have_file) return 0;
  int fd = reopen_offset_file("accel_set_offset");
  if (fd < 0) return 0;
  write_line(fd, g_acc.offset);
  close(fd);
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
