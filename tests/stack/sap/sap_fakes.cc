// RFCOMM port, SDP, device manager and stack timer as the SIM access
// protocol's tests and fuzz target need them: the client's bytes are read
// from rx, what the server writes lands in tx.
#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "btm_api.h"
#include "port_api.h"
#include "sap_int.h"
#include "sdp_api.h"

using Bytes = std::vector<UINT8>;

std::deque<Bytes> rx;   // what the client sent, one read each
std::vector<Bytes> tx;  // what the server wrote
tPORT_EVENT_CBACK* port_cb;
bool timer_on;

int RFCOMM_CreateConnection(UINT16, UINT8, BOOLEAN, UINT16, const BD_ADDR, UINT16* h,
                            tPORT_MGMT_CBACK*) {
  *h = 3;
  return PORT_SUCCESS;
}
int RFCOMM_RemoveConnection(UINT16) {
  return PORT_SUCCESS;
}
int RFCOMM_RemoveServer(UINT16) {
  return PORT_SUCCESS;
}
int PORT_SetEventCallback(UINT16, tPORT_EVENT_CBACK* cb) {
  port_cb = cb;
  return 0;
}
int PORT_SetEventMask(UINT16, UINT32) {
  return 0;
}
int PORT_CheckConnection(UINT16, BD_ADDR bd, UINT16* lcid) {
  memset(bd, 0x11, 6);
  *lcid = 0x40;
  return 0;
}
int PORT_ReadData(UINT16, char* p, UINT16 max, UINT16* n) {
  *n = 0;
  if (rx.empty()) return PORT_SUCCESS;
  Bytes& f = rx.front();
  UINT16 k = (UINT16)std::min<size_t>(max, f.size());
  memcpy(p, f.data(), k);
  f.erase(f.begin(), f.begin() + k);
  if (f.empty()) rx.pop_front();
  *n = k;
  return PORT_SUCCESS;
}
int PORT_WriteData(UINT16, const char* p, UINT16 len, UINT16* took) {
  tx.emplace_back((const UINT8*)p, (const UINT8*)p + len);
  *took = len;
  return PORT_SUCCESS;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
void btu_start_timer(TIMER_LIST_ENT*, UINT16, UINT32) {
  timer_on = true;
}
void btu_stop_timer(TIMER_LIST_ENT*) {
  timer_on = false;
}
BOOLEAN SDP_AddProtocolList(UINT32, UINT16, const tSDP_PROTO_ELEMENT*) {
  return TRUE;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16, const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, const UINT8*) {
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16, UINT16, const UINT16*) {
  return TRUE;
}
