// Test stand-in for the agent's file functions (marker and backup files); paths
// are used as given, so the engine tests run without the agent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "eng_entry.h"

namespace {

constexpr uint32_t kMaxPath = 1024;

// Low byte of each unit, '\' as '/'; false when the path does not fit.
bool to_path(const uint16_t* in, char (&out)[kMaxPath]) {
  if (in == nullptr) return false;
  uint32_t i = 0;
  for (; in[i] != 0; i++) {
    if (i + 1 >= kMaxPath) return false;
    char c = static_cast<char>(in[i] & 0xFF);
    out[i] = c == '\\' ? '/' : c;
  }
  out[i] = 0;
  return true;
}

// Creates every missing folder above the file.
void make_parents(char* path) {
  for (char* p = path + 1; *p; p++) {
    if (*p != '/') continue;
    *p = 0;
    mkdir(path, 0777);
    *p = '/';
  }
}

}  // namespace

uint32_t MV_OpenFile(ua_device_ops*, const uint16_t* path, uint32_t mode, long* handle) {
  *handle = 0;
  char p[kMaxPath];
  if (!to_path(path, p)) return 0x800000CE;
  int flags = mode == 0 ? O_RDONLY : mode == 1 ? (O_WRONLY | O_CREAT) : (O_RDWR | O_CREAT);
  int fd = open(p, flags | O_CLOEXEC, 0644);
  if (fd < 0 && mode != 0 && errno == ENOENT) {
    make_parents(p);
    fd = open(p, flags | O_CLOEXEC, 0644);
  }
  if (fd < 0) return mode == 0 ? 0x800000CD : 0x800000CE;
  *handle = fd;
  return 0;
}

uint32_t MV_CloseFile(ua_device_ops*, long handle) {
  if (handle < 0 || close(static_cast<int>(handle)) != 0) return 0x800000D3;
  return 0;
}

uint32_t MV_ReadFile(ua_device_ops*, long handle, uint32_t pos, uint8_t* buf, uint32_t size) {
  ssize_t n = pread(static_cast<int>(handle), buf, size, pos);
  return n == static_cast<ssize_t>(size) ? 0 : 0x80000023;
}

uint32_t MV_WriteFile(ua_device_ops*, long handle, uint32_t pos, const uint8_t* buf,
                      uint32_t size) {
  int fd = static_cast<int>(handle);
  ssize_t n = pwrite(fd, buf, size, pos);
  if (n != static_cast<ssize_t>(size) || fsync(fd) != 0) return 0x80000021;
  return 0;
}

uint32_t MV_DeleteFile(ua_device_ops*, const uint16_t* path) {
  char p[kMaxPath];
  if (!to_path(path, p)) return 0x800000D0;
  if (unlink(p) != 0 && errno != ENOENT) return 0x800000D0;
  return 0;
}

uint32_t MV_DeleteFolder(ua_device_ops*, const uint16_t* path) {
  char p[kMaxPath];
  if (!to_path(path, p)) return 0x80000000;
  if (rmdir(p) != 0 && errno != ENOENT && errno != ENOTEMPTY) return 0x80000000;
  return 0;
}
