#include "plat_properties.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_root.h"

// A key becomes a file name: it must not be able to leave the directory.
static bool prop_key_ok(const char* key) {
  if (!key || !key[0] || strlen(key) >= PROPERTY_KEY_MAX) return false;
  if (key[0] == '.') return false;
  for (const char* p = key; *p; p++)
    if (*p == '/') return false;
  return true;
}

static void prop_file(const char* key, char* buf, size_t len) {
  char rel[PROPERTY_KEY_MAX + 32];
  snprintf(rel, sizeof(rel), "/data/property/%s", key);
  plat_path(rel, buf, len);
}

static void copy_value(char* value, const char* src, size_t n) {
  if (n >= PROPERTY_VALUE_MAX) n = PROPERTY_VALUE_MAX - 1;
  memcpy(value, src, n);
  value[n] = '\0';
}

int property_get(const char* key, char* value, const char* default_value) {
  if (prop_key_ok(key)) {
    char path[4096];
    prop_file(key, path, sizeof(path));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[PROPERTY_VALUE_MAX];
      ssize_t n = read(fd, buf, sizeof(buf) - 1);
      close(fd);
      if (n >= 0) {
        copy_value(value, buf, (size_t)n);
        // A value holds no NUL; stop at one a foreign writer left.
        return (int)strlen(value);
      }
    }
  }
  if (default_value) {
    copy_value(value, default_value, strlen(default_value));
    return (int)strlen(value);
  }
  value[0] = '\0';
  return 0;
}

static int mkdirs(const char* path) {
  char tmp[4096];
  snprintf(tmp, sizeof(tmp), "%s", path);
  for (char* p = tmp + 1; *p; p++) {
    if (*p != '/') continue;
    *p = '\0';
    if (mkdir(tmp, 0755) != 0 && errno != EEXIST) return -1;
    *p = '/';
  }
  if (mkdir(tmp, 0755) != 0 && errno != EEXIST) return -1;
  return 0;
}

int property_set(const char* key, const char* value) {
  if (!prop_key_ok(key) || !value) return -1;
  size_t n = strlen(value);
  if (n >= PROPERTY_VALUE_MAX) return -1;
  char dir[4096], path[4096], tmp[4200];
  plat_path("/data/property", dir, sizeof(dir));
  if (mkdirs(dir) != 0) return -1;
  prop_file(key, path, sizeof(path));
  snprintf(tmp, sizeof(tmp), "%s/.tmp.%s.%d", dir, key, (int)gettid());
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = write(fd, value, n) == (ssize_t)n;
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp, path) != 0) {
    unlink(tmp);
    return -1;
  }
  return 0;
}
