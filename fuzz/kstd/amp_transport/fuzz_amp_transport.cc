// The first byte picks the frame kind (even: driver event, odd: data); the
// rest is the frame. An accepted frame must hold what it announces.
#include <stdint.h>
#include <stdlib.h>

#include "amp_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const UINT8* f = data + 1;
  const long n = (long)(size - 1);
  if (data[0] & 1) {
    if (uamp_data_frame_acl(f, n)) {
      UINT16 acl_len = (UINT16)(f[UAMP_SNAP_LEN + 2] | f[UAMP_SNAP_LEN + 3] << 8);
      if (UAMP_SNAP_LEN + 4 + acl_len > n) abort();
    }
  } else {
    UINT16 len = 0;
    if (uamp_event_frame_hci(f, n, &len)) {
      if (UAMP_EVT_DATA_OFS + len > n || f[UAMP_EVT_DATA_OFS + 1] + 2 > len) abort();
    }
  }
  return 0;
}
