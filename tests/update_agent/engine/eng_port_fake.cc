/*
 * Backs the engine's delta reads, watchdog kicks and log calls with shared globals that a test
 * sets before a run and inspects after it; reset() also empties the delta, so it has to come
 * before the delta is filled.
 */
#include "eng_port_fake.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine_api.h"

namespace fake_port {
std::vector<uint8_t> delta;
std::string log;
uint32_t kicks;
uint32_t kick_result;

void reset() {
  delta.clear();
  log.clear();
  kicks = 0;
  kick_result = 0;
}
}  // namespace fake_port

uint32_t MV_GetDelta(ua_device_ops*, uint8_t* buf, uint32_t offset, uint32_t size) {
  const auto& d = fake_port::delta;
  // Testing offset first keeps the subtraction from wrapping: with 10 bytes, offset 8 and size 3,
  // 3 > 2 fails and buf stays untouched.
  if (offset > d.size() || size > d.size() - offset) return 0x80000023;
  std::memcpy(buf, d.data() + offset, size);
  return 0;
}

uint32_t MV_MapDeltaOffset(ua_device_ops*, uint32_t offset, uint32_t* mapped) {
  *mapped = offset;
  return 0;
}

uint32_t MV_KickWatchdog() {
  fake_port::kicks++;
  return fake_port::kick_result;
}

static uint32_t vlog(const char* fmt, va_list ap) {
  char line[1024];
  // A message longer than 1023 characters is cut here, so the log holds only its start.
  vsnprintf(line, sizeof(line), fmt, ap);
  fake_port::log += line;
  return 0;
}

uint32_t MV_PrintLog(ua_device_ops*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(fmt, ap);
  va_end(ap);
  return 0;
}

uint32_t MV_PrintFSLog(ua_device_ops*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(fmt, ap);
  va_end(ap);
  return 0;
}
