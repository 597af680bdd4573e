// Fuzz target: the signalling channel of a connected link. The input is a
// series of frames, each a length byte and that many bytes.
#include "fuzz_l2cap_port.h"

using namespace l2cfuzz;

std::vector<uint8_t> fuzz_sample() {
  // Connection request for the registered PSM, then a configuration
  // request for the channel it gets and an information request.
  return {8, 0x02, 1, 4,    0,    0x11, 0x10, 0x70, 0x00, 16, 0x04, 2, 12, 0, 0x40, 0x00, 0,
          0, 1,    2, 0xA0, 0x02, 0x87, 2,    1,    2,    6,  0x0A, 3, 2,  0, 2,    0};
}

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
