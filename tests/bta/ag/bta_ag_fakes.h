// Stack and profile-manager fakes for the audio gateway tests: the module's
// messages queue here and the test delivers them; RFCOMM, SDP and SCO calls
// are recorded.
#pragma once
#include <string>
#include <vector>

#include "bta_ag_int.h"
#include "port_api.h"

struct FakePort {
  UINT16 handle;
  UINT16 uuid;
  UINT8 scn;
  bool server;
  BD_ADDR addr;
  tPORT_MGMT_CBACK* mgmt;
  bool removed;
};

struct ScoCall {
  std::string what;  // "create", "remove", "mode", "rsp"
  bool orig;
  UINT16 pkt_types;
  UINT16 idx;
  UINT8 mode;
};

struct AgFakes {
  std::vector<BT_HDR*> queue;
  std::vector<FakePort> ports;
  std::string written;                  // everything PORT_WriteData got, all ports
  std::vector<UINT16> write_lens;       // length of each write
  std::string rx;                       // bytes PORT_ReadData hands out
  std::vector<UINT16> searched_uuids;   // SDP discovery classes in order
  tSDP_DISC_DONE_CBACK* sdp_cb = nullptr;
  UINT16 sdp_offer_uuid = 0;            // the one class the peer's database holds
  UINT8 sdp_offer_scn = 0;
  UINT16 last_searched = 0;
  std::vector<ScoCall> sco;
  UINT16 next_sco_idx = 0;
  std::vector<UINT16> connected_sco;    // links that are up: their removal is started
  BD_ADDR sco_addr[4];
  std::vector<std::pair<tBTA_AG_EVT, tBTA_AG>> events;
  std::vector<std::string> sys_notices;
};
extern AgFakes ag_fakes;

void ag_fakes_reset();
// Delivers every queued message to the module, including those it posts meanwhile.
void ag_pump();
// A link comes up.
void ag_sco_up(UINT16 idx);
void ag_cback(tBTA_AG_EVT event, tBTA_AG* p_data);
