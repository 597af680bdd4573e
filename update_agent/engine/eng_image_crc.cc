// Run-list image update with whole-image checksums.
#include "eng_image_int.h"

uint32_t image_update_main_crc(ua_device_ops*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t) {
  return eng_fail(MV_ERR_PLAN_MODE);
}
