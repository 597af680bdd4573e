#include "plat_uinput.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stand-in node: a regular file takes no device ioctls.
bool IsStandIn(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int Ioctl(int fd, unsigned long req, long arg) {
  if (IsStandIn(fd)) return 0;
  return ioctl(fd, req, arg) < 0 ? -1 : 0;
}

}  // namespace

int plat_uinput_open(const char* path) {
  return open(path, O_RDWR | O_CLOEXEC);
}

int plat_uinput_setup(int fd, const char* name, uint16_t bustype, uint16_t vendor, uint16_t product,
                      uint16_t version) {
  if (IsStandIn(fd)) return 0;
  struct uinput_user_dev dev;
  memset(&dev, 0, sizeof(dev));
  strncpy(dev.name, name, UINPUT_MAX_NAME_SIZE - 1);
  dev.id.bustype = bustype;
  dev.id.vendor = vendor;
  dev.id.product = product;
  dev.id.version = version;
  return write(fd, &dev, sizeof(dev)) == (ssize_t)sizeof(dev) ? 0 : -1;
}

int plat_uinput_enable_event(int fd, int type) {
  return Ioctl(fd, UI_SET_EVBIT, type);
}

int plat_uinput_enable_key(int fd, int code) {
  return Ioctl(fd, UI_SET_KEYBIT, code);
}

int plat_uinput_create(int fd) {
  return Ioctl(fd, UI_DEV_CREATE, 0);
}

int plat_uinput_destroy(int fd) {
  return Ioctl(fd, UI_DEV_DESTROY, 0);
}

int plat_uinput_event(int fd, uint16_t type, uint16_t code, int32_t value) {
  struct input_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.type = type;
  ev.code = code;
  ev.value = value;
  return write(fd, &ev, sizeof(ev)) == (ssize_t)sizeof(ev) ? 0 : -1;
}
