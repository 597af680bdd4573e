// Extended inquiry response data as a peer sends it: 240 bytes of
// elements whose length bytes may lie. Every walk must stay inside them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "btm_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the 240 bytes on the heap, so that a read past them is caught.
  std::vector<UINT8> eir(BTM_EIR_MAX_LEN, 0);
  if (size) memcpy(eir.data(), data, size < eir.size() ? size : eir.size());
  UINT8 len = 0;
  for (UINT8 type = 0; type < 0x10; type++) {
    const UINT8* p = BTM_CheckEirData(eir.data(), type, &len);
    if (p && (p < eir.data() || p + len > eir.data() + eir.size())) abort();
  }
  tBTM_INQ_RESULTS r = {};
  btm_set_eir_uuid(eir.data(), &r);
  UINT8 list[16 * 20];
  UINT8 n = 0;
  const UINT8 sizes[] = {2, 4, 16};
  for (UINT8 s : sizes) {
    BTM_GetEirUuidList(eir.data(), s, &n, list, (UINT8)(sizeof list / s));
    if (n > sizeof list / s) abort();
  }
  return 0;
}
