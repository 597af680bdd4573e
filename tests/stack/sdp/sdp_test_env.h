// Test set-up of the SDP layer: a fake L2CAP that records what SDP asks of
// it and lets a test inject the callbacks, fake stack timers, and helpers
// that open channels and exchange PDUs.
#pragma once
#include <stdint.h>
#include <string.h>

#include <map>
#include <vector>

#include "gtest/gtest.h"
#include "sdp_int.h"

namespace sdptest {

using Bytes = std::vector<UINT8>;

struct FakeL2cap {
  tL2CAP_APPL_INFO reg{};
  UINT16 reg_psm = 0;
  UINT16 next_cid = 0x0040;
  bool refuse_connect = false;
  struct Sent {
    UINT16 cid;
    Bytes pdu;
  };
  std::vector<Sent> sent;
  std::vector<UINT16> connect_reqs;
  std::vector<std::pair<UINT16, UINT16>> connect_rsps;  // cid, result
  std::vector<std::pair<UINT16, tL2CAP_CFG_INFO>> cfg_reqs, cfg_rsps;
  std::vector<UINT16> disc_reqs, disc_rsps;
  std::map<TIMER_LIST_ENT*, UINT32> timers;  // running stack timers and their seconds
  // When set, every PDU written is handed to this instead of being kept.
  void (*route)(UINT16 cid, BT_HDR* p_buf) = nullptr;
};
extern FakeL2cap fake;

// Fresh OS layer, SDP control block and fake.
void Reset();

// Peer-opened channel, configured with the given MTU: its CID.
UINT16 OpenServerChannel(UINT16 mtu = 672);
// Channel our client opened, answered and configured: drives the client to
// its first request.
void CompleteClientChannel(UINT16 cid, UINT16 mtu = 672);

// Hands a PDU to SDP as received on the channel.
void Deliver(UINT16 cid, const Bytes& pdu);
// PDUs SDP wrote since the last call.
std::vector<Bytes> TakeSent();
// Expires the SDP timer of the block behind the CID.
void FireTimer(tSDP_CONN_CB* ccb);

Bytes Pdu(UINT8 id, UINT16 trans, const Bytes& params);

// A decoded data element (test-side decoder, independent of the layer).
struct Element {
  UINT8 type;
  Bytes value;                  // raw value bytes
  std::vector<Element> items;   // sequence / alternative contents
};
// Decodes one element at data[*pos]; false when malformed.
bool Decode(const Bytes& data, size_t* pos, Element* out);

}  // namespace sdptest
