#include "plat_wlan.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "plat_root.h"

static std::string sys_net(const char* ifname, const char* leaf) {
  return plat_path((std::string("/sys/class/net/") + ifname + "/" + leaf).c_str());
}

static int connect_driver(const char* ifname, const char* name) {
  std::string path = plat_path((std::string("/dev/wlan/") + ifname + "/" + name).c_str());
  sockaddr_un sa{};
  if (path.size() >= sizeof(sa.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, path.c_str(), path.size());
  if (connect(fd, (sockaddr*)&sa, sizeof(sa)) < 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

static bool valid_ifname(const char* ifname) {
  size_t n = strnlen(ifname, IFNAMSIZ);
  return n > 0 && n < IFNAMSIZ && !strchr(ifname, '/') && strcmp(ifname, ".") &&
         strcmp(ifname, "..");
}

void plat_wlan_if_up(const char* ifname) {
  if (plat_root_is_scratch() || !valid_ifname(ifname)) return;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ifreq ifr{};
  memcpy(ifr.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && !(ifr.ifr_flags & IFF_UP)) {
    ifr.ifr_flags |= IFF_UP;
    ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  close(fd);
}

int plat_wlan_ifindex(const char* ifname) {
  if (!valid_ifname(ifname)) return -1;
  if (plat_root_is_scratch()) {
    FILE* f = fopen(sys_net(ifname, "ifindex").c_str(), "re");
    if (!f) return -1;
    int idx = -1;
    if (fscanf(f, "%d", &idx) != 1 || idx <= 0) idx = -1;
    fclose(f);
    return idx;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq ifr{};
  memcpy(ifr.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
  int r = ioctl(fd, SIOCGIFINDEX, &ifr);
  close(fd);
  return r < 0 ? -1 : ifr.ifr_ifindex;
}

int plat_wlan_driver_name(const char* ifname, char* out, size_t len) {
  if (!out || len == 0) return EINVAL;
  out[0] = 0;
  if (!valid_ifname(ifname)) return EINVAL;
  if (plat_root_is_scratch()) {
    char link[256];
    ssize_t n = readlink(sys_net(ifname, "device/driver").c_str(), link, sizeof(link) - 1);
    if (n < 0) return errno;
    link[n] = 0;
    snprintf(out, len, "%s", basename(link));
    return 0;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq ifr{};
  memcpy(ifr.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
  ifr.ifr_data = (char*)&info;
  int r = ioctl(fd, SIOCETHTOOL, &ifr) < 0 ? errno : 0;
  close(fd);
  if (r == 0) snprintf(out, len, "%.*s", (int)sizeof(info.driver), info.driver);
  return r;
}

int plat_wlan_open(const char* ifname, int ifindex, bool raw, uint16_t proto) {
  if (!valid_ifname(ifname)) {
    errno = EINVAL;
    return -1;
  }
  if (plat_root_is_scratch()) return connect_driver(ifname, raw ? "event" : "packet");
  int fd = socket(AF_PACKET, (raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, htons(proto));
  if (fd < 0) return -1;
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(proto);
  sll.sll_ifindex = ifindex;
  if (bind(fd, (sockaddr*)&sll, sizeof(sll)) < 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

ssize_t plat_wlan_recv(int fd, void* buf, size_t len, int* p_ifindex, uint8_t* src) {
  *p_ifindex = -1;
  memset(src, 0, 6);
  if (plat_root_is_scratch()) {
    uint8_t hdr[PLAT_WLAN_HDR_LEN];
    iovec iov[2] = {{hdr, sizeof(hdr)}, {buf, len}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    ssize_t n = recvmsg(fd, &mh, MSG_DONTWAIT);
    if (n <= 0) return n;
    if (n < (ssize_t)sizeof(hdr)) {  // no header: not a frame
      errno = EAGAIN;
      return -1;
    }
    *p_ifindex = (int)(hdr[0] | hdr[1] << 8 | hdr[2] << 16 | (uint32_t)hdr[3] << 24);
    memcpy(src, hdr + 4, 6);
    return n - (ssize_t)sizeof(hdr);
  }
  sockaddr_ll sll{};
  socklen_t sl = sizeof(sll);
  ssize_t n = recvfrom(fd, buf, len, MSG_DONTWAIT, (sockaddr*)&sll, &sl);
  if (n > 0) {
    *p_ifindex = sll.sll_ifindex;
    if (sll.sll_halen >= 6) memcpy(src, sll.sll_addr, 6);
  }
  return n;
}

int plat_wlan_priv_ioctl(const char* ifname, tPLAT_WLAN_IOC* p_req) {
  if (!valid_ifname(ifname) || !p_req) {
    errno = EINVAL;
    return -1;
  }
  if (plat_root_is_scratch()) {
    // The driver peer gets {cmd, set, magic, payload} and answers a 32-bit
    // result (0 success, else an errno value).
    int fd = connect_driver(ifname, "ioctl");
    if (fd < 0) return -1;
    uint8_t head[9];
    for (int i = 0; i < 4; i++) head[i] = (uint8_t)(p_req->cmd >> (8 * i));
    head[4] = p_req->set;
    for (int i = 0; i < 4; i++) head[5 + i] = (uint8_t)(p_req->magic >> (8 * i));
    iovec iov[2] = {{head, sizeof(head)}, {p_req->buf, p_req->len}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    int32_t result = EIO;
    if (sendmsg(fd, &mh, MSG_NOSIGNAL) < 0 ||
        recv(fd, &result, sizeof(result), 0) != sizeof(result)) {
      int e = errno;
      close(fd);
      errno = e ? e : EIO;
      return -1;
    }
    close(fd);
    if (result != 0) {
      errno = result;
      return -1;
    }
    return 0;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq ifr{};
  memcpy(ifr.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
  ifr.ifr_data = (char*)p_req;
  int r = ioctl(fd, SIOCDEVPRIVATE, &ifr);
  int e = errno;
  close(fd);
  errno = e;
  return r < 0 ? -1 : 0;
}
