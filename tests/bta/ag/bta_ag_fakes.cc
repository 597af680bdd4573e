#include "bta_ag_fakes.h"

#include <string.h>

#include "port_api.h"

AgFakes ag_fakes;

// Serves only as a non-null record to return; the SDP fakes below ignore the record they are
// given.
static tSDP_DISC_REC fake_rec;

// GKI_init() runs once per process and before the first GKI_freebuf(). Later resets free whatever
// an earlier test left queued, since replacing the vector would drop the pointers without
// releasing their buffers.
void ag_fakes_reset() {
  static bool gki_up = false;
  if (!gki_up) {
    GKI_init();
    gki_up = true;
  }
  for (BT_HDR* p : ag_fakes.queue) GKI_freebuf(p);
  ag_fakes = AgFakes();
  memset(&bta_ag_cb, 0, sizeof bta_ag_cb);
}

// The message leaves the queue before it is handled, because the handler may post more and so grow
// the vector. New messages go to the back, so order is first in, first out. The buffer is freed
// here, after the handler returns.
void ag_pump() {
  while (!ag_fakes.queue.empty()) {
    BT_HDR* p = ag_fakes.queue.front();
    ag_fakes.queue.erase(ag_fakes.queue.begin());
    bta_ag_hdl_event(p);
    GKI_freebuf(p);
  }
}

// The index is listed as connected before the callback runs, so that a removal made while handling
// it is already answered as started rather than finished.
void ag_sco_up(UINT16 idx) {
  ag_fakes.connected_sco.push_back(idx);
  bta_ag_sco_conn_cback(idx);
  ag_pump();
}

// Stores a copy, so tests can look at the event after the call. An event without data is kept as
// all zeros.
void ag_cback(tBTA_AG_EVT event, tBTA_AG* p_data) {
  tBTA_AG copy;
  memset(&copy, 0, sizeof copy);
  if (p_data) copy = *p_data;
  ag_fakes.events.push_back({event, copy});
}

// ---- profile system manager ----
void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
// The queue owns the message from here on; ag_pump() or the next reset gives it back to GKI.
void bta_sys_sendmsg(void* p_msg) {
  ag_fakes.queue.push_back((BT_HDR*)p_msg);
}
// Marks the timer as running but never fires it, so no timeout happens in these tests.
void bta_sys_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, INT32) {
  p_tle->event = type;
  p_tle->in_use = 1;
}
void bta_sys_stop_timer(TIMER_LIST_ENT* p_tle) {
  p_tle->in_use = 0;
}
void bta_sys_conn_open(UINT8, UINT8, const BD_ADDR) {
  ag_fakes.sys_notices.push_back("conn_open");
}
void bta_sys_conn_close(UINT8, UINT8, const BD_ADDR) {
  ag_fakes.sys_notices.push_back("conn_close");
}
void bta_sys_sco_use(UINT8, UINT8, const BD_ADDR) {
  ag_fakes.sys_notices.push_back("sco_use");
}
void bta_sys_sco_unuse(UINT8, UINT8, const BD_ADDR) {
  ag_fakes.sys_notices.push_back("sco_unuse");
}
void bta_sys_sco_open(UINT8, UINT8, const BD_ADDR) {
  ag_fakes.sys_notices.push_back("sco_open");
}
void bta_sys_sco_close(UINT8, UINT8, const BD_ADDR) {
  ag_fakes.sys_notices.push_back("sco_close");
}
void bta_sys_add_uuid(UINT16) {}
void bta_sys_remove_uuid(UINT16) {}

// ---- device manager ----
static UINT8 dev_class[3];
UINT8* BTM_ReadDeviceClass(void) {
  return dev_class;
}
tBTM_STATUS BTM_SetDeviceClass(const UINT8*) {
  return 0;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8) {
  return 1;
}
UINT8 BTM_AllocateSCN(void) {
  return 2;
}
BOOLEAN BTM_FreeSCN(UINT8) {
  return TRUE;
}
tBTM_STATUS BTM_SetEScoMode(UINT8 sco_mode, const tBTM_ESCO_SETTINGS* p) {
  ag_fakes.sco.push_back({"mode", false, p->packet_types, 0, sco_mode});
  return 0;
}
// Ignores both callbacks and leaves the link pending; ag_sco_up() brings it up. Indexes count up
// from 0 and aren't reused before a reset.
tBTM_STATUS BTM_CreateSco(const BD_ADDR bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16* p_idx,
                          tBTM_SCO_CB*, tBTM_SCO_CB*) {
  *p_idx = ag_fakes.next_sco_idx++;
  // Four address slots are shared by index modulo 4, so link 4 overwrites the address of link 0.
  bdcpy(ag_fakes.sco_addr[*p_idx % 4], bda);
  ag_fakes.sco.push_back({"create", is_orig != 0, pkt_types, *p_idx, 0});
  return BTM_CMD_STARTED;
}
// Removing a link that is up only starts the removal, and the test then reports the disconnection.
// A link that never came up is gone at once. The call is recorded in both cases.
tBTM_STATUS BTM_RemoveSco(UINT16 idx) {
  ag_fakes.sco.push_back({"remove", false, 0, idx, 0});
  auto& c = ag_fakes.connected_sco;
  for (size_t i = 0; i < c.size(); i++)
    if (c[i] == idx) {
      c.erase(c.begin() + (long)i);
      return BTM_CMD_STARTED;
    }
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_RegForEScoEvts(UINT16, tBTM_ESCO_CBACK*) {
  return 0;
}
void BTM_EScoConnRsp(UINT16 idx, UINT8 status, const tBTM_ESCO_SETTINGS* p) {
  ag_fakes.sco.push_back({"rsp", false, p ? p->packet_types : (UINT16)0, idx, status});
}
const UINT8* BTM_ReadScoBdAddr(UINT16 idx) {
  return ag_fakes.sco_addr[idx % 4];
}

// ---- RFCOMM ----
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16, const BD_ADDR bd_addr,
                            UINT16* p_handle, tPORT_MGMT_CBACK* p_mgmt_cb) {
  FakePort p = {};
  // Handles start at 1 and map to ports[handle - 1]. Entries are flagged as removed but not
  // erased, so the mapping holds until the reset.
  p.handle = (UINT16)(ag_fakes.ports.size() + 1);
  p.uuid = uuid;
  p.scn = scn;
  p.server = is_server;
  bdcpy(p.addr, bd_addr);
  p.mgmt = p_mgmt_cb;
  ag_fakes.ports.push_back(p);
  *p_handle = p.handle;
  return PORT_SUCCESS;
}
int RFCOMM_RemoveConnection(UINT16 h) {
  if (h && h <= ag_fakes.ports.size()) ag_fakes.ports[h - 1].removed = true;
  return PORT_SUCCESS;
}
int RFCOMM_RemoveServer(UINT16 h) {
  return RFCOMM_RemoveConnection(h);
}
int PORT_SetEventCallback(UINT16, tPORT_EVENT_CBACK*) {
  return 0;
}
int PORT_SetEventMask(UINT16, UINT32) {
  return 0;
}
int PORT_SetDataCallback(UINT16, tPORT_DATA_CBACK*) {
  return 0;
}
int PORT_WriteData(UINT16, const char* p_data, UINT16 max_len, UINT16* p_len) {
  ag_fakes.written.append(p_data, max_len);
  ag_fakes.write_lens.push_back(max_len);
  *p_len = max_len;
  return 0;
}
int PORT_FlowControl(UINT16, BOOLEAN) {
  return 0;
}
// Bytes beyond max_len stay in rx for the next read, and an empty rx gives length 0. The handle is
// ignored, so all ports share one input.
int PORT_ReadData(UINT16, char* p_data, UINT16 max_len, UINT16* p_len) {
  UINT16 n = (UINT16)std::min<size_t>(max_len, ag_fakes.rx.size());
  memcpy(p_data, ag_fakes.rx.data(), n);
  ag_fakes.rx.erase(0, n);
  *p_len = n;
  return 0;
}
int PORT_CheckConnection(UINT16, BD_ADDR bd_addr, UINT16* p_lcid) {
  static const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  bdcpy(bd_addr, peer);
  *p_lcid = 0x40;
  return 0;
}

// ---- SDP ----
UINT32 SDP_CreateRecord(void) {
  return 0x10000;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, const UINT8*) {
  return TRUE;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16, const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_AddProtocolList(UINT32, UINT16, const tSDP_PROTO_ELEMENT*) {
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16, UINT16, const UINT16*) {
  return TRUE;
}
// Notes just the first class of the filter, which must be a 16-bit one.
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB* p_db, UINT32, UINT16, const tSDP_UUID_VALUE* p_uuid,
                            UINT16, const UINT16*) {
  memset(p_db, 0, sizeof *p_db);
  ag_fakes.searched_uuids.push_back(p_uuid->uu.uuid16);
  ag_fakes.last_searched = p_uuid->uu.uuid16;
  return TRUE;
}
// Keeps the callback instead of calling it; the search ends when the test invokes it.
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* p_cb) {
  ag_fakes.sdp_cb = p_cb;
  return TRUE;
}
// A record turns up only if the offered class is both the one asked for and the one last searched.
// Passing a previous record gives null, so a walk over the records ends after one.
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16 uuid, tSDP_DISC_REC* p_start) {
  if (p_start == nullptr && uuid == ag_fakes.sdp_offer_uuid && uuid == ag_fakes.last_searched)
    return &fake_rec;
  return nullptr;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16, tSDP_PROTO_ELEMENT* p_elem) {
  p_elem->num_params = 1;
  p_elem->params[0] = ag_fakes.sdp_offer_scn;
  return TRUE;
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC*, UINT16, UINT16* p_version) {
  *p_version = 0x0100;
  return TRUE;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16) {
  return nullptr;
}

// ---- call-outs ----
void bta_ag_co_init(void) {}
void bta_ag_co_audio_state(UINT16, UINT8, UINT8) {}
void bta_ag_co_data_open(UINT16, UINT8) {}
void bta_ag_co_data_close(UINT16) {}
void bta_ag_co_tx_write(UINT16, UINT8*, UINT16) {}
