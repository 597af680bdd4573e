// The OBEX engine's tests run on a loopback in one process: a fake RFCOMM
// byte stream and a fake channel manager carry the packets between an
// OBEX client and server, the stack task's mailbox is pumped by the test,
// and timers are recorded rather than run.
#pragma once
#include <deque>
#include <functional>
#include <vector>

#include "obx_int.h"

namespace obxtest {

struct Fake {
  // RFCOMM: the most a write takes at once (0 = everything), to force
  // partial writes.
  UINT16 write_limit = 0;
  // L2CAP: every n-th write reports congestion, cleared on the next pump
  // (0 = never).
  int congest_every = 0;
  int l2c_writes = 0;
  // Every packet written, by direction.
  std::vector<std::vector<UINT8>> cl_sent, sr_sent;
  // Running timers (entry, type, seconds).
  struct Timer {
    TIMER_LIST_ENT* tle;
    UINT16 type;
    UINT32 secs;
  };
  std::vector<Timer> timers;
  bool flow_off = false;
  // Stack-task messages of other layers (the message is freed after it).
  std::function<void(BT_HDR*)> other;
};
extern Fake fake;

// Fresh OS layer, OBEX control block and fakes, then fn on the stack task.
void Run(const std::function<void()>& fn);
// Handles every pending message and fake transport event.
void Pump();
// The bytes of a packet as the receiver sees it.
std::vector<UINT8> Bytes(const BT_HDR* p);
// A received packet with the given bytes and event code.
BT_HDR* Packet(const std::vector<UINT8>& bytes, UINT16 event);
// Injects raw bytes from the peer of an RFCOMM port or L2CAP channel.
void InjectRfcomm(UINT16 port, const std::vector<UINT8>& bytes);
void InjectL2cap(UINT16 lcid, const std::vector<UINT8>& bytes);
// The port of the other end of a fake RFCOMM connection.
UINT16 PeerPort(UINT16 port);
// Hands a peer's configuration to the owner of a fake L2CAP channel.
void ConfigInd(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg);
// The lcid of the other end of a fake L2CAP channel.
UINT16 PeerLcid(UINT16 lcid);
// Fires the running timer of the given entry, if any.
bool FireTimer(TIMER_LIST_ENT* tle);

}  // namespace obxtest
