// Key material of HCI packets, zeroed in every copy that leaves the stack
// for the capture file or the decoded trace.
#include <string.h>

#include "trace_api.h"

namespace {
// Zeroes n bytes at parameter offset off, as far as they lie inside.
void zero(UINT8* prm, UINT32 plen, UINT32 off, UINT32 n) {
  if (off >= plen) return;
  if (n > plen - off) n = plen - off;
  memset(prm + off, 0, n);
}

// count at 0, then per entry a 6-byte address followed by a 16-byte key.
void zero_key_list(UINT8* prm, UINT32 plen) {
  if (plen == 0) return;
  UINT32 count = prm[0];
  for (UINT32 i = 0; i < count; i++) zero(prm, plen, 1 + 22 * i + 6, 16);
}
}  // namespace

void hci_mask_key_material(UINT8 type, UINT8* p, UINT32 len) {
  if (type == 1) {
    if (len < 3) return;
    UINT16 op = (UINT16)(p[0] | p[1] << 8);
    UINT8* prm = p + 3;
    UINT32 plen = len - 3;
    if (plen > p[2]) plen = p[2];
    switch (op) {
      case 0x040B:
        zero(prm, plen, 6, 16);
        break;
      case 0x040D:
        zero(prm, plen, 7, 16);
        break;
      case 0x042E:
        zero(prm, plen, 6, 4);
        break;
      case 0x0430:
        zero(prm, plen, 6, 32);
        break;
      case 0x0C11:
        zero_key_list(prm, plen);
        break;
      case 0x0435:
      case 0x0436:
        if (plen >= 2) zero(prm, plen, 3, prm[1]);
        break;
      default:
        break;
    }
  } else if (type == 4) {
    if (len < 2) return;
    UINT8* prm = p + 2;
    UINT32 plen = len - 2;
    if (plen > p[1]) plen = p[1];
    switch (p[0]) {
      case 0x15:
        zero_key_list(prm, plen);
        break;
      case 0x18:
        zero(prm, plen, 6, 16);
        break;
      case 0x3B:
        zero(prm, plen, 6, 4);
        break;
      case 0x0E:
        if (plen >= 4 && prm[1] == 0x57 && prm[2] == 0x0C && prm[3] == 0) zero(prm, plen, 4, 32);
        break;
      default:
        break;
    }
  }
}
