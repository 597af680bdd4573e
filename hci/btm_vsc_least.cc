// Vendor command entry of the device manager, until the device manager
// provides its own (weak: that one replaces this).
#include "hcilp.h"
#include "hcimsgs.h"

__attribute__((weak)) UINT8 BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len,
                                                      const UINT8* p_param_buf,
                                                      tBTM_VSC_CMPL_CB* p_cb) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + HCIC_VSC_CBACK_LEN + 3 + param_len));
  if (!p) return 3;
  btsnd_hcic_vendor_spec_cmd(p, opcode, param_len, p_param_buf, (void*)p_cb);
  return p_cb ? 1 : 0;
}
