#include <cstring>

#include "eng_update.h"

uint32_t MV_xPD_Update(DeviceDatum* dd) {
  if (dd == nullptr) return 0x80000002u;
  return 0x8000012du;
}

uint32_t engine_get_version(char* buf) {
  static const char kVersion[] = "7,0,15,56";
  std::memcpy(buf, kVersion, sizeof(kVersion));
  return 0;
}
