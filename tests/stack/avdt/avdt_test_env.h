// Test set-up of the AVDTP layer: a fake L2CAP that records what AVDTP asks
// of it and lets the test play the peer, fake security and stack timers,
// and a recorder of the callbacks.
#pragma once
#include <string.h>

#include <map>
#include <vector>

#include "avdt_int.h"
#include "gtest/gtest.h"

namespace avdttest {

using Bytes = std::vector<UINT8>;

struct Timer {
  UINT16 type;
  UINT32 secs;
};

struct FakeL2cap {
  tL2CAP_APPL_INFO reg{};
  UINT16 next_cid = 0x0040;
  bool refuse_connect = false;
  UINT8 write_result = L2CAP_DW_SUCCESS;
  UINT16 held_buffers = 0;  // what L2CA_FlushChannel reports
  struct Sent {
    UINT16 cid;
    Bytes pdu;
  };
  std::vector<Sent> sent;
  std::vector<UINT16> connect_reqs;                     // cids handed out
  std::vector<std::pair<UINT16, UINT16>> connect_rsps;  // cid, result
  std::vector<UINT16> disc_reqs;
  std::map<TIMER_LIST_ENT*, Timer> timers;
  UINT8 sec_result = 0;  // answer of the security check
};
extern FakeL2cap fake;

struct Event {
  UINT8 handle;
  UINT8 event;
  tAVDT_CTRL data;
};
extern std::vector<Event> events;
void Cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data);

extern BD_ADDR kPeer;
extern BD_ADDR kPeer2;

// Fresh OS layer, AVDTP registered with {672, 4, 4, 10, 0} and the fake.
void Reset();
// An SBC audio stream end point (codec information 6 bytes).
UINT8 CreateSbcStream(UINT8 tsep = AVDT_TSEP_SRC, UINT16 psc_mask = AVDT_PSC_TRANS);
// The peer opens the signalling channel and configures it with its MTU.
UINT16 PeerOpensSignalling(const BD_ADDR peer = kPeer, UINT16 peer_mtu = 672);
// Completes a channel this side asked L2CAP for.
void CompleteOutgoing(UINT16 cid, UINT16 peer_mtu = 672);
// Hands a packet to AVDTP as received on the channel.
void Deliver(UINT16 cid, const Bytes& pdu);
// Packets AVDTP wrote since the last call, with their channels.
std::vector<Bytes> TakeSent(UINT16 cid = 0);
// Expires a running timer of that type; false when none runs.
bool FireTimer(UINT16 type);
// Events of that code recorded so far.
std::vector<Event> EventsOf(UINT8 event);

}  // namespace avdttest
