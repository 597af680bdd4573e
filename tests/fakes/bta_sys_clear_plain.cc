// For module tests that fake the profile timers themselves: no list to take
// the block's timers out of, so clearing is only zeroing.
#include <string.h>

#include "bta_sys_api.h"

void bta_sys_clear_block(void* p_block, UINT32 len) {
  memset(p_block, 0, len);
}
