// Stand-in for the serial-port redirection driver behind "/dev/BtPort0"
// and "/dev/BtPort1". On the driver's own node every call is the real one.
// A node that is a pseudo-terminal (what a scratch root provides) gets the
// driver's three records through a side channel next to the node: a unix
// seqpacket socket "<node>.driver" that the test's driver listens on.
//  - driver to daemon: one event record a message (PLAT_BTPORT_EVENT_LEN
//    bytes, host order); each is queued, read by request 0x1001 and raises
//    the descriptor owner's notification signal as the driver's would
//    (si_code POLL_IN, si_fd the descriptor).
//  - daemon to driver: requests 0x1002 and 0x1003 as one message each, the
//    32-bit request number followed by the record.
#pragma once
#include <stddef.h>

#define PLAT_BTPORT_IOC_GET_EVENT 0x1001
#define PLAT_BTPORT_IOC_SET_STATUS 0x1002
#define PLAT_BTPORT_IOC_SET_LINES 0x1003
#define PLAT_BTPORT_EVENT_LEN 6   // 32-bit type, 16-bit signal bits
#define PLAT_BTPORT_STATUS_LEN 8  // 32-bit status, 32-bit value
#define PLAT_BTPORT_LINES_LEN 2   // 8-bit mask, 8-bit values
#define PLAT_BTPORT_EVENT_QUEUE 16
#define PLAT_BTPORT_SIDE_SUFFIX ".driver"

// Opens the node (path already under the root) with the flags; -1 with
// errno. A pseudo-terminal node is joined to its side channel when a
// driver listens there.
int plat_btport_open(const char* path, int flags);

// The driver's requests on a descriptor from plat_btport_open: 0 or -1
// with errno (EAGAIN: no event waiting; EPIPE: the driver has gone).
int plat_btport_ioctl(int fd, unsigned long request, void* arg);
