// Stand-in for the kernel's virtual input device: on a real uinput node
// the calls configure and create the device; on a regular file (the
// stand-in node a scratch root provides) configuration is accepted without
// effect and every input event written is appended, so the file records
// the key events the device would have sent.
#pragma once
#include <stdint.h>

// Opens the node for reading and writing; -1 with errno.
int plat_uinput_open(const char* path);
// Name, bus type and ids of the device; 0 or -1.
int plat_uinput_setup(int fd, const char* name, uint16_t bustype, uint16_t vendor, uint16_t product,
                      uint16_t version);
// UI_SET_EVBIT / UI_SET_KEYBIT; 0 or -1.
int plat_uinput_enable_event(int fd, int type);
int plat_uinput_enable_key(int fd, int code);
// UI_DEV_CREATE / UI_DEV_DESTROY; 0 or -1.
int plat_uinput_create(int fd);
int plat_uinput_destroy(int fd);
// One input event with a zero time; 0 or -1.
int plat_uinput_event(int fd, uint16_t type, uint16_t code, int32_t value);
