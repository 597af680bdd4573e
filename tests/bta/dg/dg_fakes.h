// The data gateway's neighbours faked: the system manager (messages kept
// for the test to run), RFCOMM ports, the dial-up layer, SDP, the device
// manager and the framework socket server, each call recorded.
#pragma once
#include <stdint.h>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "bta_dg_int.h"
#include "gki_api.h"

namespace dgfake {

struct Record {
  UINT8 scn;
  std::string name;  // as the attribute holds it, NUL included when the peer counts one
  bool rfcomm = true;
  bool has_name = true;
};

struct State {
  std::vector<std::string> calls;  // "DUN_Listen 1101 scn 1", "PORT_Control 3 7", ...
  std::deque<BT_HDR*> msgs;        // posted to the system manager
  std::vector<std::vector<UINT8>> port_writes;
  std::deque<BT_HDR*> port_rx;                // what PORT_Read hands out
  std::vector<std::vector<UINT8>> ctrl_sent;  // framework control frames: id lo, id hi, params
  std::vector<std::vector<UINT8>> data_sent;
  size_t data_room = SIZE_MAX;    // bytes the data channels take before they are full
  std::vector<std::string> flow;  // "chan on|off"
  std::vector<Record> peer_records;
  UINT8 dun_listen_result = 0;
  UINT8 dun_connect_result = 0;
  bool sdp_start = true;
  UINT16 next_port = 1;
  UINT32 next_sdp = 0x10000;
  UINT8 next_scn = 1;
  int sdp_records = 0;
  tSDP_DISC_DONE_CBACK* sdp_cb = nullptr;
  tPORT_MGMT_CBACK* mgmt_cb[33] = {};
  tPORT_EVENT_CBACK* event_cb[33] = {};
  UINT8 modem_status = 0;
  void (*pool_room)(void) = nullptr;  // called by the test as the stack task would
  void (*pool_short)(void) = nullptr;
  int rx_pending = 0;                // bytes the framework's data channels hold unread
  std::set<TIMER_LIST_ENT*> timers;  // stack timers running
};
extern State* st;

void Reset();
// Hands every posted message to the module until none is left.
void Run();
bool Has(const std::string& call_prefix);
int Count(const std::string& call_prefix);
void FreeAll();

}  // namespace dgfake
