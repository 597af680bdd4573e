// The server's request parser: the input is a sequence of requests (each
// prefixed by a length byte) on one channel, so that continuation states
// of earlier answers are in play.
#include <vector>

#include "fuzz_sdp_port.h"

static void add_records(void) {
  for (int i = 0; i < 4; i++) {
    UINT32 h = SDP_CreateRecord();
    UINT16 cls[] = {0x1101, 0x1200};
    SDP_AddServiceClassIdList(h, 2, cls);
    tSDP_PROTO_ELEMENT pe[2] = {};
    pe[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    pe[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    pe[1].num_params = 1;
    pe[1].params[0] = (UINT16)(i + 1);
    SDP_AddProtocolList(h, 2, pe);
    std::vector<UINT8> text((size_t)(40 + 60 * i), 'x');
    SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, (UINT32)text.size(), text.data());
    const UINT8 v[] = {0, 1};
    SDP_AddAttribute(h, 0xFFFF, UINT_DESC_TYPE, 2, v);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_sdp_reset();
  add_records();
  // First byte: the peer's MTU.
  UINT16 mtu = size ? (UINT16)(40 + data[0]) : 48;
  fuzz_open_channel(0x0050, FALSE, mtu);
  size_t pos = 1;
  while (pos < size) {
    size_t n = data[pos++];
    if (n > size - pos) n = size - pos;
    fuzz_deliver(0x0050, data + pos, n);
    pos += n;
  }
  return 0;
}
