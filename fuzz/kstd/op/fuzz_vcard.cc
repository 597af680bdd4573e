// The vCard parser on a peer's bytes: every property it returns lies inside
// the input, and the parsed properties build again within bounds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_op_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) size = 0xFFFF;
  // An exact copy, so that any read past the end is caught.
  std::vector<UINT8> text(data, data + size);
  tBTA_OP_CARD_PROPERTY props[24];
  UINT8 n = 24;
  BTA_OpParseCard(props, &n, text.data(), (UINT16)size);
  if (n > 24) abort();
  for (UINT8 i = 0; i < n; i++)
    if (props[i].p_data < text.data() || props[i].p_data + props[i].len > text.data() + size)
      abort();
  std::vector<UINT8> out(512);
  for (UINT8 version : {1, 2}) {
    UINT16 len = (UINT16)out.size();
    BTA_OpBuildCard(out.data(), &len, version, props, n);
    if (len > out.size()) abort();
  }
  UINT8 value[0xFFFF];
  UINT16 vlen = 0;
  BTA_OpGetCardProperty(value, &vlen, props, n, "TEL");
  return 0;
}
