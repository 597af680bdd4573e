// Stand-in for the kernel's HID bridge "/dev/bthid": on the real device
// node the descriptor call is the driver's control call 1; on a regular
// file (the stand-in node a scratch root provides) the call is recorded
// in the file as a "DSCP <length>" line followed by the descriptor bytes,
// and every report written is appended as it is, so the file records
// what the input system would have received, over every open.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define PLAT_BTHID_DSCP_MAX 1020
typedef struct {
  uint32_t len;
  uint8_t dscp[PLAT_BTHID_DSCP_MAX];
} tPLAT_BTHID_DSCP;
static_assert(sizeof(tPLAT_BTHID_DSCP) == 1024, "descriptor record is 1024 bytes");

// Opens the bridge for reading and writing; -1 with errno.
int plat_bthid_open(const char* path);
// Control call 1 with the descriptor record; 0, or the call's failure.
int plat_bthid_set_dscp(int fd, const tPLAT_BTHID_DSCP* p_rec);
