/*
 * Serves delta reads from the bytes last given to fuzz_set_delta and answers the other porting
 * calls with fixed results. Source, target and backup-block access fails, while progress, watchdog
 * and logging calls succeed. Delta offsets map to themselves.
 */
#include "fuzz_port.h"

#include <cstdarg>
#include <cstring>

#include "engine_api.h"

namespace {
const uint8_t* g_data;
size_t g_size;
}  // namespace

// Keeps the pointer without copying, so the buffer must outlive every read made through
// MV_GetDelta.
void fuzz_set_delta(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
}

uint32_t MV_GetDelta(ua_device_ops*, uint8_t* buf, uint32_t offset, uint32_t size) {
  // A range that runs past the input fails whole, and the subtraction cannot wrap because the
  // offset was checked first.
  if (offset > g_size || size > g_size - offset) return 0x80000023;
  if (size) std::memcpy(buf, g_data + offset, size);
  return 0;
}
uint32_t MV_MapDeltaOffset(ua_device_ops*, uint32_t offset, uint32_t* mapped) {
  *mapped = offset;
  return 0;
}
uint32_t MV_ReadSource(ua_device_ops*, uint8_t*, uint32_t, uint32_t) { return 0x80000000; }
uint32_t MV_ReadSourceNew(ua_device_ops*, uint8_t*, uint32_t, uint32_t) { return 0x80000000; }
uint32_t MV_WriteTarget(ua_device_ops*, uint32_t, uint8_t*) { return 0x80000000; }
uint32_t MV_GetBlockSize(ua_device_ops*) { return 0x40000; }
uint32_t MV_ReadBackupBlock(ua_device_ops*, uint8_t*, uint32_t, uint32_t) { return 0x80000000; }
uint32_t MV_WriteBackupBlock(ua_device_ops*, uint32_t, uint8_t*) { return 0x80000000; }
uint32_t MV_Progress(ua_device_ops*, uint32_t) { return 0; }
uint32_t MV_KickWatchdog() { return 0; }
uint32_t MV_PrintLog(ua_device_ops*, const char*, ...) { return 0; }
uint32_t MV_PrintFSLog(ua_device_ops*, const char*, ...) { return 0; }
