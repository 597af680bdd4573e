// Stand-in for the WLAN driver's AMP interface: its packet sockets, the
// private set-variable ioctl and the interface queries. On the real root
// these are the real calls. Under a scratch root the driver is a peer
// process serving SOCK_SEQPACKET sockets "ioctl", "event" and "packet" in
// <root>/dev/wlan/<interface>/; each frame it sends starts with a 10-byte
// header {interface index (32-bit little-endian), source MAC}, the parts of
// the link-level address a packet socket reports. The interface index is
// <root>/sys/class/net/<if>/ifindex, the driver name the last part of the
// <root>/sys/class/net/<if>/device/driver link.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define PLAT_WLAN_PROTO_EVENT 0x886C  // driver event frames
#define PLAT_WLAN_PROTO_8022 0x0004   // 802.2 frames
#define PLAT_WLAN_HDR_LEN 10          // scratch-root frame header

// Driver request record of the set-variable ioctl.
typedef struct {
  uint32_t cmd;  // 3 = set variable
  void* buf;
  uint32_t len;
  uint8_t set;
  uint32_t used;
  uint32_t needed;
  uint32_t magic;  // "DID"
} tPLAT_WLAN_IOC;
#define PLAT_WLAN_IOC_SET_VAR 3
#define PLAT_WLAN_IOC_MAGIC 0x00444944u

// Brings the interface up ("ifconfig <if> up"); nothing under a scratch root.
void plat_wlan_if_up(const char* ifname);
// Interface index, or -1.
int plat_wlan_ifindex(const char* ifname);
// Copies the driver's name (always terminated); 0 or an errno value.
int plat_wlan_driver_name(const char* ifname, char* out, size_t len);
// Packet socket for proto bound to the interface (raw: whole frames; else
// datagrams without the link-level header); -1 with errno on failure.
int plat_wlan_open(const char* ifname, int ifindex, bool raw, uint16_t proto);
// Receives one frame without blocking: its length, 0 at end of file, -1 with
// errno. *p_ifindex and src (6 bytes) get where the frame came from.
ssize_t plat_wlan_recv(int fd, void* buf, size_t len, int* p_ifindex, uint8_t* src);
// The driver's private ioctl (first device-private request) with p_req;
// 0 or -1 with errno.
int plat_wlan_priv_ioctl(const char* ifname, tPLAT_WLAN_IOC* p_req);
