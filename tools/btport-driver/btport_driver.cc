#include "btport_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {
bool wait_in(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}
}  // namespace

BtportDriver::~BtportDriver() {
  Hangup();
  for (int fd : {listen_, slave_, master_})
    if (fd >= 0) close(fd);
  if (!node_.empty()) {
    unlink(node_.c_str());
    unlink((node_ + ".driver").c_str());
  }
}

bool BtportDriver::Create(const std::string& node) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
  const char* name = ptsname(master_);
  if (!name) return false;
  // Held open so that the daemon's close does not hang the terminal up.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return false;
  termios t;
  if (tcgetattr(slave_, &t) != 0) return false;
  cfmakeraw(&t);
  if (tcsetattr(slave_, TCSANOW, &t) != 0) return false;
  node_ = node;
  unlink(node.c_str());
  if (symlink(name, node.c_str()) != 0) return false;
  sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  std::string side = node + ".driver";
  if (side.size() >= sizeof sa.sun_path) return false;
  memcpy(sa.sun_path, side.data(), side.size());
  unlink(side.c_str());
  listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  return listen_ >= 0 && bind(listen_, (sockaddr*)&sa, sizeof sa) == 0 && listen(listen_, 4) == 0;
}

bool BtportDriver::Accept(int timeout_ms) {
  if (!wait_in(listen_, timeout_ms)) return false;
  Hangup();
  conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  return conn_ >= 0;
}

bool BtportDriver::Post(uint32_t type, uint16_t bits) {
  uint8_t rec[6];
  memcpy(rec, &type, 4);
  memcpy(rec + 4, &bits, 2);
  return PostRaw(rec, sizeof rec);
}

bool BtportDriver::PostRaw(const void* p, size_t len) {
  return conn_ >= 0 && send(conn_, p, len, MSG_NOSIGNAL) == (ssize_t)len;
}

bool BtportDriver::Next(BtportRecord* rec, int timeout_ms) {
  if (conn_ < 0 || !wait_in(conn_, timeout_ms)) return false;
  uint8_t buf[64];
  ssize_t n = recv(conn_, buf, sizeof buf, 0);
  if (n < 4) return false;
  memcpy(&rec->request, buf, 4);
  rec->bytes.assign(buf + 4, buf + n);
  return true;
}

void BtportDriver::Hangup() {
  if (conn_ >= 0) close(conn_);
  conn_ = -1;
}
