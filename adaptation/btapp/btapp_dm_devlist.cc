// The device list on storage: one line per known device with its link
// key, in a file only the daemon's user can read. Keys never reach the log.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bt_trace.h"
#include "btapp_dm.h"
#include "plat_root.h"

namespace {

constexpr const char* kDevListPath = "/data/misc/kstd/bt_devices";

void hex(const UINT8* p, size_t n, char* out) {
  for (size_t i = 0; i < n; i++) snprintf(out + 2 * i, 3, "%02x", p[i]);
}

BOOLEAN unhex(const char* s, UINT8* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned v;
    if (sscanf(s + 2 * i, "%2x", &v) != 1) return FALSE;
    p[i] = (UINT8)v;
  }
  return TRUE;
}

void mkdirs(const std::string& path) {
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

}  // namespace

void btapp_dm_devlist_save(void) {
  std::string path = plat_path(kDevListPath), tmp = path + ".tmp";
  mkdirs(path);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    APPL_TRACE_ERROR("device list: cannot write %s (%s)", tmp.c_str(), strerror(errno));
    return;
  }
  fchmod(fd, 0600);
  FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    return;
  }
  GKI_disable();
  for (const auto& r : btui_device_db.device) {
    if (!r.in_use) continue;
    char a[13], k[33] = "-";
    hex(r.bd_addr, 6, a);
    if (r.link_key_present) hex(r.link_key, 16, k);
    char name[BTUI_LOCAL_NAME_LENGTH + 1];
    size_t n = strnlen(r.name, BTUI_LOCAL_NAME_LENGTH);
    memcpy(name, r.name, n);
    name[n] = 0;
    for (char* c = name; *c; c++)
      if (*c == '\n' || *c == '\r') *c = ' ';
    fprintf(f, "%s %s %u %u %08x %s\n", a, k, r.key_type, r.is_trusted ? 1u : 0u,
            (unsigned)r.services, name);
    memset(k, 0, sizeof k);
  }
  GKI_enable();
  BOOLEAN ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    APPL_TRACE_ERROR("device list: cannot store %s", path.c_str());
    unlink(tmp.c_str());
  }
}

void btapp_dm_devlist_load(void) {
  std::string path = plat_path(kDevListPath);
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  FILE* f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    return;
  }
  char line[512];
  GKI_disable();
  while (fgets(line, sizeof line, f)) {
    char a[13], k[33];
    unsigned type, trusted, services;
    int used = 0;
    if (sscanf(line, "%12s %32s %u %u %x %n", a, k, &type, &trusted, &services, &used) < 5)
      continue;
    BD_ADDR bd;
    if (!unhex(a, bd, 6)) continue;
    tBTUI_DEVICE_RECORD* r = btui_get_device_record(bd);
    if (!r) r = btui_alloc_device_record(bd);
    if (!r) break;
    r->link_key_present = strcmp(k, "-") != 0 && unhex(k, r->link_key, 16);
    r->key_type = (UINT8)type;
    r->is_trusted = trusted != 0;
    r->services = services;
    char* name = line + used;
    name[strcspn(name, "\r\n")] = 0;
    strncpy(r->name, name, BTUI_LOCAL_NAME_LENGTH);
    memset(k, 0, sizeof k);
  }
  GKI_enable();
  memset(line, 0, sizeof line);
  fclose(f);
}
