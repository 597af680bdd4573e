#include "plat_socket.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// Abstract address: a zero byte, then the name without its terminator.
int make_addr(const char* name, struct sockaddr_un* a, socklen_t* len) {
  size_t n = strlen(name);
  if (n + 1 > sizeof(a->sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  memcpy(a->sun_path + 1, name, n);
  *len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
  return 0;
}

}  // namespace

// The abstract address of a name in the one namespace this platform has.
static int local_addr(const char* name, int namespace_id, struct sockaddr_un* a, socklen_t* len) {
  if (namespace_id != ANDROID_SOCKET_NAMESPACE_ABSTRACT) {
    errno = EINVAL;
    return -1;
  }
  return make_addr(name, a, len);
}

int socket_local_server_bind(int s, const char* name, int namespace_id) {
  struct sockaddr_un a;
  socklen_t len;
  if (local_addr(name, namespace_id, &a, &len) < 0) return -1;
  return bind(s, (struct sockaddr*)&a, len);
}

int socket_local_client_connect(int fd, const char* name, int namespace_id, int /*type*/) {
  struct sockaddr_un a;
  socklen_t len;
  if (local_addr(name, namespace_id, &a, &len) < 0) return -1;
  int r;
  do {
    r = connect(fd, (struct sockaddr*)&a, len);
  } while (r < 0 && errno == EINTR);
  return r;
}

uid_t plat_framework_uid(void) {
  const char* v = getenv("KSTD_FRAMEWORK_UID");
  if (v && *v) {
    char* end = nullptr;
    unsigned long u = strtoul(v, &end, 10);
    if (end && *end == 0 && u <= 0xFFFFFFFEul) return (uid_t)u;
  }
  return PLAT_FRAMEWORK_UID_DEFAULT;
}

int plat_socket_peer_uid(int fd, uid_t* p_uid) {
  struct ucred cr;
  socklen_t len = sizeof cr;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) < 0 || len != sizeof cr) return -1;
  *p_uid = cr.uid;
  return 0;
}
