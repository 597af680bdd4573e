#include "plat_wakelock.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "plat_root.h"

static int write_name(const char* file, const char* id) {
  if (!id) return -1;
  char path[4096];
  plat_path(file, path, sizeof(path));
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  size_t n = strlen(id);
  // The kernel takes one name per write; a trailing newline keeps a regular
  // file readable line by line.
  char line[256];
  if (n >= sizeof(line) - 1) n = sizeof(line) - 2;
  memcpy(line, id, n);
  line[n++] = '\n';
  ssize_t w = write(fd, line, n);
  close(fd);
  return w == (ssize_t)n ? 0 : -1;
}

int acquire_wake_lock(int lock, const char* id) {
  if (lock != PARTIAL_WAKE_LOCK && lock != FULL_WAKE_LOCK) return -1;
  return write_name("/sys/power/wake_lock", id);
}

int release_wake_lock(const char* id) {
  return write_name("/sys/power/wake_unlock", id);
}
