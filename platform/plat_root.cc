#include "plat_root.h"

#include <stdio.h>
#include <stdlib.h>

static const char* plat_root() {
  const char* r = getenv("KSTD_ROOT");
  return r ? r : "";
}

char* plat_path(const char* abs_path, char* buf, size_t len) {
  if (len == 0) return buf;
  const char* root = plat_root();
  // A relative path is not under the phone's tree; leave it alone.
  if (abs_path[0] != '/') root = "";
  snprintf(buf, len, "%s%s", root, abs_path);
  return buf;
}

std::string plat_path(const char* abs_path) {
  if (abs_path[0] != '/') return abs_path;
  return std::string(plat_root()) + abs_path;
}

bool plat_root_is_scratch() {
  return plat_root()[0] != '\0';
}
