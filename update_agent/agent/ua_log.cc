// The agent's log: "<2>UA/..." lines to the kernel message device.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ua_int.h"
#include "ua_platform.h"

uint32_t ua_log_mask = 0x134;

static int g_log_fd = -1;
static char g_log_buf[512];

static const char kMsgNode[] = "/dev/__ua_msg_";

void log_init() {
  // A node left by an interrupted run would make the creation fail and
  // silence the whole run; it is ours, so remove it first.
  unlink(ua_path(kMsgNode).c_str());
  if (plat_mknod_kmsg(kMsgNode) != 0) return;
  int fd = plat_open_kmsg(kMsgNode);
  unlink(ua_path(kMsgNode).c_str());
  if (fd < 0) return;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  g_log_fd = fd;
  ua_log("<2>UA/ERROR(%s)  \n\n    UA uart init...\n\n\n", "log_init");
}

void ua_log(const char* fmt, ...) {
  if (g_log_fd < 0) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(g_log_buf, sizeof(g_log_buf), fmt, ap);
  va_end(ap);
  g_log_buf[sizeof(g_log_buf) - 1] = 0;
  ssize_t r = write(g_log_fd, g_log_buf, strlen(g_log_buf));
  (void)r;
}
