// Fuzz target: the signalling channel of a connected link. The input is a
// series of frames, each a length byte and that many bytes.
#include "fuzz_l2cap_port.h"

using namespace l2cfuzz;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reset();
  size_t at = 0;
  while (at < size) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    RxFrame(L2CAP_SIGNALLING_CID, data + at, n);
    at += n;
    if (!l2cu_find_lcb_by_handle(kHandle)) break;
  }
  return 0;
}
