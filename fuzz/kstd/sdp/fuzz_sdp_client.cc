// The client's response parser: the input is a sequence of responses (each
// prefixed by a length byte) to a search, whichever kind the first byte
// picks. Transaction ids in the input are replaced by the expected ones
// half of the time so that parsing gets past the header.
#include <string.h>

#include <vector>

#include "fuzz_sdp_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_sdp_reset();
  alignas(8) static UINT8 mem[1500];
  tSDP_DISC_DB* db = reinterpret_cast<tSDP_DISC_DB*>(mem);
  tSDP_UUID_VALUE u{};
  u.len = 2;
  u.uu.uuid16 = 0x1101;
  UINT8 mode = size ? data[0] : 0;
  SDP_InitDiscoveryDb(db, 200 + (mode >> 2) * 20, 1, &u, 0, nullptr);
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  UINT16 cid = fuzz_next_cid;
  if (mode & 1) {
    SDP_ServiceSearchAttributeRequest(peer, db, nullptr);
  } else {
    SDP_ServiceSearchRequest(peer, db, nullptr);
  }
  fuzz_open_channel(cid, TRUE, 672);
  size_t pos = 1;
  std::vector<UINT8> pdu;
  while (pos < size) {
    size_t n = data[pos++];
    if (n > size - pos) n = size - pos;
    pdu.assign(data + pos, data + pos + n);
    pos += n;
    tSDP_CONN_CB* ccb = sdpu_find_ccb_by_cid(cid);
    if (!ccb) break;
    if ((mode & 2) && pdu.size() >= 3) {
      UINT16 t = (UINT16)(ccb->transaction_id - 1);
      pdu[1] = (UINT8)(t >> 8);
      pdu[2] = (UINT8)t;
    }
    fuzz_deliver(cid, pdu.data(), pdu.size());
  }
  // Walk what was stored.
  for (tSDP_DISC_REC* r = db->p_first_rec; r; r = r->p_next_rec) {
    tSDP_PROTO_ELEMENT pe;
    UINT16 ver;
    SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &pe);
    SDP_FindAddProtoListsElemInRec(r, UUID_PROTOCOL_L2CAP, &pe);
    SDP_FindProfileVersionInRec(r, 0x1101, &ver);
  }
  SDP_FindServiceInDb(db, 0x1101, nullptr);
  tSDP_DEVICE_ID_READ rd;
  SDP_GetDiRecord(1, &rd, db);
  return 0;
}
