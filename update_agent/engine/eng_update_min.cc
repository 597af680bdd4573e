// Least form of the file-system update the installation flow dispatches
// to, for builds that do not carry it: it refuses with a code of its own.
#include "eng_entry.h"

__attribute__((weak)) uint32_t fs_update_main(ua_device_ops*, const uint16_t*, const uint16_t*,
                                              const uint16_t*, const uint16_t*, uint8_t*, uint32_t,
                                              uint32_t) {
  eng_log("Mirvato: file-system update is not supported\n");
  return eng_fail(DLX_ERR_FS_UNSUPPORTED);
}
