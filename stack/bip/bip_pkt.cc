// Imaging headers read from OBEX packets.
#include "bip_int.h"
#include "obx_api.h"

UINT8 bip_int_read_app_params(BT_HDR* p_pkt, const UINT8* p_tags, UINT8** p_values) {
  UINT8* p;
  UINT16 len = 0;
  if (!OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0)) len = 0;
  return bip_int_walk_app_params(len ? p : nullptr, len, p_tags, p_values);
}
