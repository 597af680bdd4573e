// Framework calls that the device application parses, as the tunnel hands
// them over (a full-size message, zero past the parameters): raw service
// records, local service records, names, PINs and the DM control frame.
// The first input byte picks the call, the rest are its parameters.
#include <stdint.h>
#include <string.h>

#include "btapp_dm.h"
#include "sdp_api.h"

void btapp_dm_SetName(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_PinReply(tDTUN_DEVICE_METHOD* p_msg);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    GKI_init();
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  sdp_init();
  static tDTUN_DEVICE_METHOD m;
  memset(&m, 0, sizeof m);
  size_t n = size - 1 < DTUN_MAX_PARAM_LEN ? size - 1 : DTUN_MAX_PARAM_LEN;
  m.hdr.len = (UINT16)n;
  memcpy(m.params, data + 1, n);
  switch (data[0] % 5) {
    case 0:
      m.hdr.id = 38;
      btapp_dm_sdp_add_record(&m);
      break;
    case 1:
      m.hdr.id = 18;
      btapp_dm_AddSDPRecord(&m);
      break;
    case 2:
      m.hdr.id = 13;
      btapp_dm_SetName(&m);
      break;
    case 3:
      m.hdr.id = 9;
      btapp_dm_PinReply(&m);
      break;
    default:
      btapp_dm_on_rx_ctrl(19, 0x11A6, m.params, (UINT16)n);
      break;
  }
  return 0;
}
