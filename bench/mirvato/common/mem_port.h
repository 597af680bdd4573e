// The engine's porting functions over a device held in memory (image, backup
// store, delta), for the benchmarks that time the engine alone. Included by
// one source file of each such benchmark.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_api.h"

namespace mvbench {

struct mem_device {
  std::vector<uint8_t> image, backup;
  const std::vector<uint8_t>* delta = nullptr;
  uint32_t sector = 4096;
};
inline mem_device g_dev;

}  // namespace mvbench

uint32_t MV_GetDelta(ua_device_ops*, uint8_t* buf, uint32_t offset, uint32_t size) {
  const auto& d = *mvbench::g_dev.delta;
  if (uint64_t(offset) + size > d.size()) return 0x80000099;
  std::memcpy(buf, d.data() + offset, size);
  return 0;
}
uint32_t MV_MapDeltaOffset(ua_device_ops*, uint32_t offset, uint32_t* mapped) {
  *mapped = offset;
  return 0;
}
uint32_t MV_ReadSource(ua_device_ops*, uint8_t* buf, uint32_t address, uint32_t size) {
  auto& img = mvbench::g_dev.image;
  if (uint64_t(address) + size > img.size()) return 0x80000099;
  std::memcpy(buf, img.data() + address, size);
  return 0;
}
uint32_t MV_ReadSourceNew(ua_device_ops* h, uint8_t* buf, uint32_t address, uint32_t size) {
  return MV_ReadSource(h, buf, address, size);
}
uint32_t MV_WriteTarget(ua_device_ops*, uint32_t address, uint8_t* buf) {
  auto& img = mvbench::g_dev.image;
  const uint32_t s = mvbench::g_dev.sector;
  if (uint64_t(address) + s > img.size()) return 0x80000099;
  std::memcpy(img.data() + address, buf, s);
  return 0;
}
uint32_t MV_GetBlockSize(ua_device_ops*) {
  return mvbench::g_dev.sector;
}
uint32_t MV_ReadBackupBlock(ua_device_ops*, uint8_t* buf, uint32_t offset, uint32_t size) {
  std::memcpy(buf, mvbench::g_dev.backup.data() + offset, size);
  return 0;
}
uint32_t MV_WriteBackupBlock(ua_device_ops*, uint32_t offset, uint8_t* buf) {
  std::memcpy(mvbench::g_dev.backup.data() + offset, buf, mvbench::g_dev.sector);
  return 0;
}
uint32_t MV_Progress(ua_device_ops*, uint32_t) {
  return 0;
}
uint32_t MV_KickWatchdog() {
  return 0;
}
uint32_t MV_PrintLog(ua_device_ops*, const char*, ...) {
  return 0;
}
uint32_t MV_OpenFile(ua_device_ops*, const uint16_t*, uint32_t, long*) {
  return 0x80000099;
}
uint32_t MV_CloseFile(ua_device_ops*, long) {
  return 0;
}
uint32_t MV_ReadFile(ua_device_ops*, long, uint32_t, uint8_t*, uint32_t) {
  return 0x80000099;
}
uint32_t MV_WriteFile(ua_device_ops*, long, uint32_t, const uint8_t*, uint32_t) {
  return 0x80000099;
}
uint32_t MV_DeleteFile(ua_device_ops*, const uint16_t*) {
  return 0;
}
uint32_t MV_DeleteFolder(ua_device_ops*, const uint16_t*) {
  return 0;
}
