#include "plat_bthid.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr unsigned long kBthidSetDscp = 1;
}

int plat_bthid_open(const char* path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  // The recording keeps every connection's descriptor and reports, as the
  // input system would have seen them one after the other.
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

int plat_bthid_set_dscp(int fd, const tPLAT_BTHID_DSCP* p_rec) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (p_rec->len > PLAT_BTHID_DSCP_MAX) return -EINVAL;
    char line[32];
    int n = snprintf(line, sizeof line, "DSCP %u\n", (unsigned)p_rec->len);
    if (write(fd, line, (size_t)n) != n) return -errno;
    if (write(fd, p_rec->dscp, p_rec->len) != (ssize_t)p_rec->len) return -errno;
    return 0;
  }
  return ioctl(fd, kBthidSetDscp, p_rec) < 0 ? -errno : 0;
}
