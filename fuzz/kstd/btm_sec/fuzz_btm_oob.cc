// The out-of-band data block as it arrives from another channel: a 2-byte
// total length (which may lie), the address, then elements whose length
// bytes may lie. Every element found must lie inside the block; and a block
// built here, for any buffer size and name, reads back what was put in.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "btm_int.h"

namespace {

// The element the reader gives must lie within the block's own length.
void CheckWithin(UINT8* block, size_t size, UINT8 tag) {
  UINT8 len = 0xAA;
  UINT8* p = BTM_ReadOobData(block, tag, &len);
  if (!p) {
    if (len != 0) abort();
    return;
  }
  if (p < block + 2 || p + len > block + size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Read: the block is exactly as long as it says (at least its length
  // field), on the heap so that a read past it is caught.
  {
    UINT16 total = size >= 3 ? (UINT16)(data[1] | data[2] << 8) : 0;
    std::vector<UINT8> block(total < 2 ? 2 : total, 0);
    memcpy(block.data(), data + 1, size - 1 < block.size() ? size - 1 : block.size());
    block[0] = (UINT8)total;
    block[1] = (UINT8)(total >> 8);
    static const UINT8 tags[] = {BTM_OOB_BD_ADDR_TYPE,
                                 BTM_OOB_HASH_C_TYPE,
                                 BTM_OOB_RAND_R_TYPE,
                                 BTM_OOB_COD_TYPE,
                                 0x08,
                                 0x09,
                                 0x00,
                                 0xFF,
                                 data[0]};
    for (UINT8 t : tags) CheckWithin(block.data(), block.size(), t);
  }
  // Build: any buffer size and name length, written within the buffer and
  // read back.
  UINT16 max_len = (UINT16)(data[0] * 2);
  UINT8 name_len = size > 1 ? data[1] : 0;
  size_t n = size > 2 ? (size - 2) % (BTM_MAX_LOC_BD_NAME_LEN + 1) : 0;
  memset(btm_cb.local_name, 0, sizeof btm_cb.local_name);
  for (size_t i = 0; i < n; i++) btm_cb.local_name[i] = (char)(data[2 + i] | 1);
  BT_OCTET16 c, r;
  for (int i = 0; i < 16; i++) {
    c[i] = (UINT8)(0xC0 + i);
    r[i] = (UINT8)(0x50 + i);
  }
  std::vector<UINT8> out(max_len ? max_len : 1);
  UINT16 len = BTM_BuildOobData(out.data(), max_len, c, r, name_len);
  if (len > max_len) abort();
  if (len == 0) return 0;
  if ((UINT16)(out[0] | out[1] << 8) != len) abort();
  UINT8 got = 0;
  if (UINT8* pc = BTM_ReadOobData(out.data(), BTM_OOB_HASH_C_TYPE, &got)) {
    if (got != 16 || memcmp(pc, c, 16) != 0) abort();
  }
  if (UINT8* pr = BTM_ReadOobData(out.data(), BTM_OOB_RAND_R_TYPE, &got)) {
    if (got != 16 || memcmp(pr, r, 16) != 0) abort();
  }
  for (UINT8 t : {(UINT8)0x08, (UINT8)0x09, (UINT8)BTM_OOB_COD_TYPE})
    CheckWithin(out.data(), len, t);
  return 0;
}
