#include "dg_fakes.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "btm_api.h"
#include "bta_sys_utl.h"
#include "dun_api.h"
#include "hci_api.h"
#include "kst_if_api.h"
#include "qre_stack_call.h"
#include "sdp_api.h"

namespace dgfake {
State* st;
namespace {
// Discovery records the fake SDP hands out: one record and one name
// attribute node per peer record, kept alive until the next search.
struct FakeRec {
  tSDP_DISC_REC rec;
  const Record* r;
  std::vector<UINT8> attr;  // tSDP_DISC_ATTR with the name after it
};
}  // namespace
static std::vector<FakeRec*> fake_recs;

void Reset() {
  FreeAll();
  delete st;
  st = new State;
}

void FreeAll() {
  if (!st) return;
  for (BT_HDR* p : st->msgs) GKI_freebuf(p);
  for (BT_HDR* p : st->port_rx) GKI_freebuf(p);
  st->msgs.clear();
  st->port_rx.clear();
  for (FakeRec* r : fake_recs) delete r;
  fake_recs.clear();
}

void Run() {
  for (int guard = 0; guard < 10000 && !st->msgs.empty(); guard++) {
    BT_HDR* p = st->msgs.front();
    st->msgs.pop_front();
    if (bta_dg_hdl_event(p)) GKI_freebuf(p);
  }
}

bool Has(const std::string& prefix) {
  return Count(prefix) > 0;
}
int Count(const std::string& prefix) {
  int n = 0;
  for (const auto& c : st->calls)
    if (c.rfind(prefix, 0) == 0) n++;
  return n;
}

namespace {
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char b[256];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

}  // namespace

}  // namespace dgfake

using namespace dgfake;

// ---- System manager ----
void bta_sys_register(UINT8 id, const tBTA_SYS_REG*) {
  st->calls.push_back(fmt("bta_sys_register %d", id));
}
void bta_sys_deregister(UINT8 id) {
  st->calls.push_back(fmt("bta_sys_deregister %d", id));
}
void bta_sys_sendmsg(void* p) {
  st->msgs.push_back((BT_HDR*)p);
}
void bta_sys_conn_open(UINT8 id, UINT8 app_id, const BD_ADDR) {
  st->calls.push_back(fmt("conn_open %d %d", id, app_id));
}
void bta_sys_conn_close(UINT8 id, UINT8 app_id, const BD_ADDR) {
  st->calls.push_back(fmt("conn_close %d %d", id, app_id));
}
void bta_sys_app_open(UINT8 id, UINT8 app_id, const BD_ADDR) {
  st->calls.push_back(fmt("app_open %d %d", id, app_id));
}
void bta_sys_add_uuid(UINT16 u) {
  st->calls.push_back(fmt("add_uuid %04x", u));
}
void bta_sys_remove_uuid(UINT16 u) {
  st->calls.push_back(fmt("remove_uuid %04x", u));
}
BOOLEAN utl_set_device_class(tUTL_DEV_CLASS* p, UINT8 cmd) {
  st->calls.push_back(fmt("cod %04x %d", p->service, cmd));
  return TRUE;
}

// ---- Device manager ----
UINT8 BTM_AllocateSCN(void) {
  return st->next_scn++;
}
BOOLEAN BTM_FreeSCN(UINT8 scn) {
  st->calls.push_back(fmt("BTM_FreeSCN %d", scn));
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8 id) {
  st->calls.push_back(fmt("BTM_SecClrService %d", id));
  return 1;
}

// ---- Dial-up layer ----
UINT8 DUN_AddRecord(UINT16 uuid, const char* p_name, UINT8 scn, UINT8, UINT32 h) {
  st->calls.push_back(fmt("DUN_AddRecord %04x %s scn %d rec %x", uuid, p_name, scn, h));
  return 0;
}
UINT8 DUN_Listen(UINT16 uuid, const char*, UINT8 scn, UINT16 mtu, UINT8 sec, UINT16* p_handle,
                 tPORT_MGMT_CBACK* cb) {
  st->calls.push_back(fmt("DUN_Listen %04x scn %d mtu %d sec %02x", uuid, scn, mtu, sec));
  if (st->dun_listen_result) return st->dun_listen_result;
  *p_handle = st->next_port++;
  st->mgmt_cb[*p_handle] = cb;
  return 0;
}
UINT8 DUN_Connect(UINT16 uuid, const BD_ADDR, UINT8 scn, UINT16 mtu, UINT8 sec, UINT16* p_handle,
                  tPORT_MGMT_CBACK* cb) {
  st->calls.push_back(fmt("DUN_Connect %04x scn %d mtu %d sec %02x", uuid, scn, mtu, sec));
  if (st->dun_connect_result) return st->dun_connect_result;
  *p_handle = st->next_port++;
  st->mgmt_cb[*p_handle] = cb;
  return 0;
}
UINT8 DUN_Close(UINT16 h) {
  st->calls.push_back(fmt("DUN_Close %d", h));
  return 0;
}
UINT8 DUN_Shutdown(UINT16 h) {
  st->calls.push_back(fmt("DUN_Shutdown %d", h));
  return 0;
}

// ---- RFCOMM ports ----
int PORT_SetEventCallback(UINT16 h, tPORT_EVENT_CBACK* cb) {
  if (h <= 32) st->event_cb[h] = cb;
  return 0;
}
int PORT_SetEventMask(UINT16 h, UINT32 mask) {
  st->calls.push_back(fmt("PORT_SetEventMask %d %x", h, mask));
  return 0;
}
int PORT_SetDataCallback(UINT16 h, tPORT_DATA_CBACK*) {
  st->calls.push_back(fmt("PORT_SetDataCallback %d", h));
  return 0;
}
int PORT_Write(UINT16 h, BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  st->port_writes.emplace_back(d, d + p->len);
  st->calls.push_back(fmt("PORT_Write %d", h));
  GKI_freebuf(p);
  return 0;
}
int PORT_Read(UINT16 h, BT_HDR** pp) {
  st->calls.push_back(fmt("PORT_Read %d", h));
  *pp = nullptr;
  if (!st->port_rx.empty()) {
    *pp = st->port_rx.front();
    st->port_rx.pop_front();
  }
  return 0;
}
int PORT_ClearError(UINT16, UINT16* e, tPORT_QUEUE_STATUS*) {
  *e = 0;
  return 0;
}
int PORT_GetQueueStatus(UINT16, tPORT_QUEUE_STATUS* q) {
  memset(q, 0, sizeof *q);
  q->mtu_size = 127;
  return 0;
}
int PORT_CheckConnection(UINT16, BD_ADDR bd, UINT16* lcid) {
  static const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
  memcpy(bd, kPeer, 6);
  *lcid = 0x40;
  return 0;
}
int PORT_GetModemStatus(UINT16, UINT8* s) {
  *s = st->modem_status;
  return 0;
}
int PORT_Control(UINT16 h, UINT8 sig) {
  st->calls.push_back(fmt("PORT_Control %d %d", h, sig));
  return 0;
}
int PORT_FlowControl(UINT16 h, BOOLEAN on) {
  st->calls.push_back(fmt("PORT_FlowControl %d %d", h, on));
  return 0;
}

// ---- SDP ----
UINT32 SDP_CreateRecord(void) {
  st->sdp_records++;
  return st->next_sdp++;
}
BOOLEAN SDP_DeleteRecord(UINT32 h) {
  st->sdp_records--;
  st->calls.push_back(fmt("SDP_DeleteRecord %x", h));
  return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB* db, UINT32 len, UINT16, const tSDP_UUID_VALUE*, UINT16,
                            const UINT16*) {
  if (len < sizeof(tSDP_DISC_DB)) return FALSE;
  memset(db, 0, sizeof *db);
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  st->calls.push_back("SDP_ServiceSearchAttributeRequest");
  if (!st->sdp_start) return FALSE;
  st->sdp_cb = cb;
  for (FakeRec* r : fake_recs) delete r;
  fake_recs.clear();
  for (const Record& r : st->peer_records) {
    auto* f = new FakeRec{};
    f->r = &r;
    f->attr.resize(sizeof(tSDP_DISC_ATTR) + r.name.size() + 1);
    auto* a = (tSDP_DISC_ATTR*)f->attr.data();
    a->attr_id = ATTR_ID_SERVICE_NAME;
    a->attr_len_type = (UINT16)((TEXT_STR_DESC_TYPE << 12) | r.name.size());
    memcpy(a->attr_value.array, r.name.data(), r.name.size());
    fake_recs.push_back(f);
  }
  return TRUE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16, tSDP_DISC_REC* prev) {
  size_t i = 0;
  if (prev) {
    while (i < fake_recs.size() && &fake_recs[i]->rec != prev) i++;
    i++;
  }
  return i < fake_recs.size() ? &fake_recs[i]->rec : nullptr;
}
static FakeRec* find_rec(tSDP_DISC_REC* p) {
  for (FakeRec* r : fake_recs)
    if (&r->rec == p) return r;
  return nullptr;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p, UINT16, tSDP_PROTO_ELEMENT* e) {
  FakeRec* r = find_rec(p);
  if (!r || !r->r->rfcomm) return FALSE;
  memset(e, 0, sizeof *e);
  e->protocol_uuid = UUID_PROTOCOL_RFCOMM;
  e->num_params = 1;
  e->params[0] = r->r->scn;
  return TRUE;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p, UINT16 id) {
  FakeRec* r = find_rec(p);
  if (!r || id != ATTR_ID_SERVICE_NAME || !r->r->has_name) return nullptr;
  return (tSDP_DISC_ATTR*)r->attr.data();
}

// ---- Stack task ----
void btu_start_timer(TIMER_LIST_ENT* t, UINT16, UINT32 secs) {
  t->ticks = (INT32)secs;
  st->timers.insert(t);
}
void btu_stop_timer(TIMER_LIST_ENT* t) {
  st->timers.erase(t);
}
int KST_IF_RxPending(int) {
  return st->rx_pending;
}
// The test is the stack task: posted work runs at once.
BOOLEAN qre_stack_post(tQRE_STACK_FN* fn, const void* p, UINT16 len) {
  std::vector<UINT8> copy((const UINT8*)p, (const UINT8*)p + len);
  fn(copy.data());
  return TRUE;
}
void btu_register_pool_room_cback(tBTU_POOL_ROOM_CBACK* cb) {
  st->pool_room = cb;
}
void btu_register_pool_short_cback(tBTU_POOL_ROOM_CBACK* cb) {
  st->pool_short = cb;
}

// ---- Framework socket server ----
static void ctrl(UINT16 id, const UINT8* p, UINT16 len) {
  std::vector<UINT8> f = {(UINT8)id, (UINT8)(id >> 8)};
  if (p) f.insert(f.end(), p, p + len);
  st->ctrl_sent.push_back(f);
}
int KST_IF_RegisterSubSystem(int* h, UINT8 sub, tKSTIF_DATA_CBACK*, tKSTIF_CTRL_CBACK*) {
  *h = sub;
  st->calls.push_back(fmt("register %d", sub));
  return 0;
}
int KST_IF_CtrlSend(int, UINT8, UINT16 id, const UINT8* p, UINT16 len) {
  ctrl(id, p, len);
  return 0;
}
int KST_IF_SetupListener(int, UINT8 sub, UINT16 port) {
  st->calls.push_back(fmt("listener %d %d", sub, port));
  return 0;
}
int KST_IF_CancelListener(int, UINT8 sub, UINT16 port) {
  st->calls.push_back(fmt("cancel %d %d", sub, port));
  return 0;
}
int KST_IF_AttachExtFd(int, int fd, UINT8 sub, UINT16 port) {
  st->calls.push_back(fmt("attach %d %d %d", fd, sub, port));
  return 0;
}
int KST_IF_DisconnectDatapath(int h) {
  st->calls.push_back(fmt("disconnect %d", h));
  return 0;
}
int KST_IF_SendData(int h, const UINT8* p, int len) {
  (void)h;
  int n = (size_t)len < st->data_room ? len : (int)st->data_room;
  if (st->data_room != SIZE_MAX) st->data_room -= (size_t)n;
  if (n) st->data_sent.emplace_back(p, p + n);
  return n;
}
int KST_IF_SetupRxBuf(int h, UINT8*, UINT32 size) {
  st->calls.push_back(fmt("rxbuf %d %u", h, size));
  return 0;
}
int KST_IF_SetupRxFlow(int h, BOOLEAN on) {
  st->flow.push_back(fmt("%d %s", h, on ? "on" : "off"));
  return 0;
}
int wrp_getport(UINT8 sub, UINT16 port) {
  return (sub == KSTIF_SUBSYSTEM_DUN ? 9043 : 9002) + port;
}
const char* dump_msg_id(UINT16) {
  return "msg";
}
