#include "obx_test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <future>

#include "btm_api.h"
#include "hci_api.h"
#include "l2c_api.h"
#include "port_api.h"

namespace obxtest {

Fake fake;

namespace {

// Serves as both the local and the peer address.
const BD_ADDR kAddr = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
// The closures hold port and channel numbers, not references to table entries, so they act on the
// state as it is when Pump runs them.
std::deque<std::function<void()>> pending;

// A peer of 0 means not connected. Bytes written by the other end wait in rx until PORT_ReadData
// takes them.
struct Port {
  bool used = false, server = false, connected = false, flow_off = false;
  UINT8 scn = 0;
  UINT16 peer = 0;
  std::deque<UINT8> rx;
  tPORT_EVENT_CBACK* cb = nullptr;
  UINT32 mask = 0;
  tPORT_MGMT_CBACK* mgmt = nullptr;
};
// Handles start at 1, so entry 0 is spare and 0 can mean no port.
Port ports[MAX_RFC_PORTS + 1];

struct Reg {
  // psm is the number asked for; vpsm is the one handed back by AMP_Register, by which channels
  // find their callbacks.
  UINT16 psm = 0, vpsm = 0;
  tAMP_APPL_CBACKS cb{};
  bool server = false;
};
std::vector<Reg> regs;

struct Chan {
  bool used = false, client = false, flow_off = false;
  UINT16 peer = 0;
  UINT16 vpsm = 0;
  std::deque<std::vector<UINT8>> held;  // data the receiver's flow control holds back
};
// Indexed by lcid minus 0x40, which makes 0x40 to 0x4F the valid channel ids.
Chan chans[16];

// Packets split out of each direction's byte stream, for the records.
std::vector<UINT8> stream[2];

// One packet may arrive in several writes, so bytes collect per direction until the big-endian
// length in bytes 1 and 2 is reached. A 7-byte packet written as 4 and 3 bytes is recorded after
// the second write.
void record(bool from_client, const UINT8* d, UINT16 n) {
  auto& s = stream[from_client ? 0 : 1];
  s.insert(s.end(), d, d + n);
  while (s.size() >= 3) {
    UINT16 len = (UINT16)((s[1] << 8) | s[2]);
    // The length counts its own 3-byte prefix. Without the lower limit, a length of 0 would erase
    // nothing and loop forever.
    if (len < 3 || s.size() < len) break;
    (from_client ? fake.cl_sent : fake.sr_sent).emplace_back(s.begin(), s.begin() + len);
    s.erase(s.begin(), s.begin() + len);
  }
}

// Asks the stack's own handle map which side owns the port, so the handle must already be entered
// there when data is written.
bool port_is_client(UINT16 h) {
  return obx_cb.hdl_map[h] & OBX_CL_HANDLE_MASK;
}

const Reg* reg_of(UINT16 vpsm) {
  for (auto& r : regs)
    if (r.vpsm == vpsm) return &r;
  return nullptr;
}

// Gives null for an id out of range, a freed channel or a registration that is gone. Callers then
// skip the callback, which is how events queued before a close fade out. The pointer goes into
// regs, so it must not be kept across a change to that list.
const tAMP_APPL_CBACKS* cbs_of(UINT16 lcid) {
  if (lcid < 0x40 || lcid >= 0x40 + 16 || !chans[lcid - 0x40].used) return nullptr;
  const Reg* r = reg_of(chans[lcid - 0x40].vpsm);
  return r ? &r->cb : nullptr;
}

UINT16 alloc_chan() {
  for (int i = 0; i < 16; i++)
    if (!chans[i].used) {
      // Clears the flow state and held data of the channel's last user.
      chans[i] = Chan{};
      chans[i].used = true;
      return (UINT16)(0x40 + i);
    }
  return 0;
}

void deliver_data(UINT16 peer, std::vector<UINT8> bytes) {
  // The bytes are copied into the closure, and a GKI buffer is taken only on delivery, so queued
  // data does not use up the pool.
  pending.push_back([peer, bytes] {
    const tAMP_APPL_CBACKS* cb = cbs_of(peer);
    if (!cb) return;
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + 13 + bytes.size()));
    if (!p) {
      ADD_FAILURE() << "the fake channel manager ran out of buffers";
      return;
    }
    p->offset = 13;
    p->len = (UINT16)bytes.size();
    p->event = 0;
    p->layer_specific = 0;
    memcpy((UINT8*)(p + 1) + 13, bytes.data(), bytes.size());
    // The callback takes over the buffer; nothing here frees it.
    cb->pAMP_DataInd_Cb(peer, p);
  });
}

// The event lies right behind the message header, hence p + 1. The message is freed on return, so
// neither the handlers nor fake.other may free or keep it.
void dispatch(BT_HDR* p) {
  switch (p->event & BT_EVT_MASK) {
    case BT_EVT_TO_OBX_CL_MSG:
      obx_cl_proc_evt(p + 1);
      break;
    case BT_EVT_TO_OBX_SR_MSG:
      obx_sr_proc_evt(p + 1);
      break;
    case BT_EVT_TO_OBX_CL_L2C_MSG:
      obx_cl_proc_l2c_evt(p + 1);
      break;
    case BT_EVT_TO_OBX_SR_L2C_MSG:
      obx_sr_proc_l2c_evt(p + 1);
      break;
    default:
      if (fake.other) fake.other(p);
  }
  GKI_freebuf(p);
}

// With a server on handle 1 and its client on 2, closing 2 reports PORT_DLC_CLOSED to both and
// leaves 1 waiting for another client. Removing the server on 1 reports to 2 only and frees both
// entries.
void close_port(UINT16 h, bool remove) {
  Port& p = ports[h];
  if (!p.used) return;
  if (p.connected) {
    UINT16 peer = p.peer;
    Port& q = ports[peer];
    q.connected = false;
    q.peer = 0;
    q.rx.clear();
    // Saved now, because the entry may be freed and reused before the report is delivered.
    auto* qm = q.mgmt;
    pending.push_back([qm, peer] {
      if (qm) qm(PORT_DLC_CLOSED, peer);
    });
    if (!q.server) q.used = false;
  }
  auto* m = p.mgmt;
  // Has to be worked out before connected is cleared below.
  bool report = p.connected && !remove;
  p.connected = false;
  p.peer = 0;
  p.rx.clear();
  if (report)
    pending.push_back([m, h] {
      if (m) m(PORT_DLC_CLOSED, h);
    });
  if (!p.server || remove) p.used = false;
}

}  // namespace

void Run(const std::function<void()>& fn) {
  GKI_init();
  // The task entry must be a plain function pointer, so its lambda cannot capture anything and
  // reaches these two as statics.
  static std::function<void()> body;
  static std::promise<void> done;
  body = [&fn] {
    fake = Fake{};
    pending.clear();
    regs.clear();
    for (auto& p : ports) p = Port{};
    for (auto& c : chans) c = Chan{};
    stream[0].clear();
    stream[1].clear();
    // Comes after the tables are cleared, so that nothing it sets up is wiped.
    OBX_Init();
    OBX_SetTraceLevel(getenv("OBX_TEST_TRACE") ? (UINT8)atoi(getenv("OBX_TEST_TRACE")) : 0);
    fn();
    // Work the test did not pump is dropped, not run. A failed ASSERT only returns from fn, so
    // this clean-up still happens.
    pending.clear();
    while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) GKI_freebuf(p);
  };
  // A promise can be fulfilled only once, so each run needs a new one.
  done = std::promise<void>();
  auto f = done.get_future();
  GKI_create_task(
      [](UINT32) {
        body();
        // Must come before the wait: Run sends the shutdown that ends the loop only after this
        // releases it.
        done.set_value();
        while (!(GKI_wait(GKI_SHUTDOWN_EVT, 0) & GKI_SHUTDOWN_EVT)) {
        }
      },
      BTU_TASK, "BTU", nullptr, 0);
  f.wait();
  GKI_shutdown();
}

void Pump() {
  // The limit ends an exchange in which the two sides keep answering each other.
  for (int guard = 0; guard < 1000000; guard++) {
    // Mailbox messages go first, so the stack finishes its own work before the next transport
    // event.
    if (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) {
      dispatch(p);
      continue;
    }
    if (pending.empty()) return;
    auto f = pending.front();
    // Removed before the call, since f may queue more work behind it.
    pending.pop_front();
    f();
  }
}

std::vector<UINT8> Bytes(const BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  return std::vector<UINT8>(d, d + p->len);
}

// Leaves 16 bytes free in front and 64 behind the data. The caller owns the buffer.
BT_HDR* Packet(const std::vector<UINT8>& bytes, UINT16 event) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + 16 + bytes.size() + 64));
  p->offset = 16;
  p->len = (UINT16)bytes.size();
  p->event = event;
  memcpy((UINT8*)(p + 1) + 16, bytes.data(), bytes.size());
  p->layer_specific = obx_buf_room(p);
  return p;
}

// Calls the port's callback at once instead of through pending, and the bytes are not recorded in
// fake.
void InjectRfcomm(UINT16 port, const std::vector<UINT8>& bytes) {
  Port& p = ports[port];
  p.rx.insert(p.rx.end(), bytes.begin(), bytes.end());
  if (p.cb) p.cb(PORT_EVT_RX_DATA, port);
}

void InjectL2cap(UINT16 lcid, const std::vector<UINT8>& bytes) {
  const tAMP_APPL_CBACKS* cb = cbs_of(lcid);
  BT_HDR* p = Packet(bytes, 0);
  if (cb)
    cb->pAMP_DataInd_Cb(lcid, p);
  else
    GKI_freebuf(p);
}

void ConfigInd(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  if (const tAMP_APPL_CBACKS* cb = cbs_of(lcid)) cb->pAMP_ConfigInd_Cb(lcid, p_cfg);
}

UINT16 PeerPort(UINT16 port) {
  return ports[port].peer;
}

// Indexes the table directly, so the lcid must be from 0x40 to 0x4F.
UINT16 PeerLcid(UINT16 lcid) {
  return chans[lcid - 0x40].peer;
}

bool FireTimer(TIMER_LIST_ENT* tle) {
  for (size_t i = 0; i < fake.timers.size(); i++) {
    if (fake.timers[i].tle != tle) continue;
    UINT16 type = fake.timers[i].type;
    // The entry goes before the handler runs, because the handler may start the same timer again
    // and that new entry must stay.
    fake.timers.erase(fake.timers.begin() + (long)i);
    if (type == BTU_TTYPE_OBX_CLIENT_TO) obx_cl_timeout(tle);
    if (type == BTU_TTYPE_OBX_SERVER_TO) obx_sr_timeout(tle);
    if (type == BTU_TTYPE_OBX_SVR_SESS_TO) obx_sr_sess_timeout(tle);
    return true;
  }
  return false;
}

}  // namespace obxtest

using obxtest::fake;
using namespace obxtest;

// ---- RFCOMM ----
int RFCOMM_CreateConnection(UINT16, UINT8 scn, BOOLEAN is_server, UINT16, const BD_ADDR,
                            UINT16* p_handle, tPORT_MGMT_CBACK* p_mgmt_cb) {
  *p_handle = 0;
  for (UINT16 h = 1; h <= MAX_RFC_PORTS; h++) {
    if (ports[h].used) continue;
    Port& p = ports[h];
    // Also clears the event callback, so PORT_SetEventCallback has to follow this call.
    p = Port{};
    p.used = true;
    p.server = is_server;
    p.scn = scn;
    p.mgmt = p_mgmt_cb;
    *p_handle = h;
    if (!is_server) {
      for (UINT16 s = 1; s <= MAX_RFC_PORTS; s++) {
        Port& q = ports[s];
        // A server port takes one client at a time; a second client needs another free server port
        // with the same scn.
        if (q.used && q.server && !q.connected && q.scn == scn) {
          p.connected = q.connected = true;
          p.peer = s;
          q.peer = h;
          // The server hears of the connection before the client does.
          pending.push_back([s] {
            if (ports[s].mgmt) ports[s].mgmt(PORT_SUCCESS, s);
          });
          pending.push_back([h] {
            if (ports[h].mgmt) ports[h].mgmt(PORT_SUCCESS, h);
          });
          return PORT_SUCCESS;
        }
      }
      // With no server listening the call still succeeds, and the failure comes later as
      // PORT_TIMED_OUT. The entry is released first, so the callback can already reuse the handle.
      pending.push_back([p_mgmt_cb, h] {
        ports[h].used = false;
        p_mgmt_cb(PORT_TIMED_OUT, h);
      });
    }
    return PORT_SUCCESS;
  }
  return PORT_NO_FREE_ENTRY;
}

int RFCOMM_RemoveConnection(UINT16 handle) {
  if (handle == 0 || handle > MAX_RFC_PORTS) return PORT_HANDLE_INVALID;
  close_port(handle, false);
  return PORT_SUCCESS;
}

int RFCOMM_RemoveServer(UINT16 handle) {
  if (handle == 0 || handle > MAX_RFC_PORTS) return PORT_HANDLE_INVALID;
  close_port(handle, true);
  return PORT_SUCCESS;
}

int PORT_SetEventCallback(UINT16 port_handle, tPORT_EVENT_CBACK* p_port_cb) {
  ports[port_handle].cb = p_port_cb;
  return PORT_SUCCESS;
}

int PORT_SetEventMask(UINT16 port_handle, UINT32 mask) {
  ports[port_handle].mask = mask;
  return PORT_SUCCESS;
}

int PORT_WriteData(UINT16 handle, const char* p_data, UINT16 max_len, UINT16* p_len) {
  *p_len = 0;
  Port& p = ports[handle];
  if (!p.used || !p.connected) return PORT_NOT_CONNECTED;
  // A write_limit of 0 means no limit. With a limit of 100, a write of 250 takes 100 and says so
  // in p_len; the caller has to send the rest.
  UINT16 n = fake.write_limit && max_len > fake.write_limit ? fake.write_limit : max_len;
  Port& q = ports[p.peer];
  q.rx.insert(q.rx.end(), p_data, p_data + n);
  record(port_is_client(handle), (const UINT8*)p_data, n);
  *p_len = n;
  UINT16 peer = p.peer;
  pending.push_back([peer] {
    // Checked on delivery: an earlier event may have led the reader to take all the bytes, or it
    // may have stopped the flow.
    if (ports[peer].cb && !ports[peer].rx.empty() && !ports[peer].flow_off)
      ports[peer].cb(PORT_EVT_RX_DATA, peer);
  });
  pending.push_back([handle] {
    if (ports[handle].cb && ports[handle].connected) ports[handle].cb(PORT_EVT_TX_EMPTY, handle);
  });
  return PORT_SUCCESS;
}

int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
  Port& p = ports[handle];
  UINT16 n = 0;
  // Writes are not kept apart: one read may take the end of one and the start of the next. An
  // empty queue gives a length of 0 and still PORT_SUCCESS.
  while (n < max_len && !p.rx.empty()) {
    p_data[n++] = (char)p.rx.front();
    p.rx.pop_front();
  }
  *p_len = n;
  return PORT_SUCCESS;
}

int PORT_FlowControl(UINT16 handle, BOOLEAN enable) {
  fake.flow_off = !enable;
  ports[handle].flow_off = !enable;
  // Data events are held back while the flow is off, so bytes that arrived meanwhile need a new
  // event or they would sit unread.
  if (enable)
    pending.push_back([handle] {
      if (ports[handle].cb && !ports[handle].rx.empty()) ports[handle].cb(PORT_EVT_RX_DATA, handle);
    });
  return PORT_SUCCESS;
}

int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid) {
  memcpy(bd_addr, kAddr, BD_ADDR_LEN);
  if (p_lcid) *p_lcid = 0x40;
  return ports[handle].connected ? PORT_SUCCESS : PORT_NOT_CONNECTED;
}

// ---- Channel manager ----
UINT16 AMP_Register(UINT16 psm, tAMP_APPL_CBACKS* p_cb_info, tAMP_CRITERIA) {
  Reg r;
  r.psm = psm;
  // A registration that can accept connections counts as the server.
  r.server = p_cb_info->pAMP_ConnectInd_Cb != nullptr;
  // The offset keeps client and server on the same psm apart: for 0x1001 the client gets 0x2001,
  // and AMP_ConnectReq subtracts 0x1000 to find the server.
  r.vpsm = r.server ? psm : (UINT16)(psm + 0x1000);
  r.cb = *p_cb_info;
  regs.push_back(r);
  return r.vpsm;
}

// Expects the number AMP_Register returned. Events still queued for its channels then find no
// callbacks.
void AMP_Deregister(UINT16 psm) {
  for (size_t i = 0; i < regs.size(); i++)
    if (regs[i].vpsm == psm) {
      regs.erase(regs.begin() + (long)i);
      return;
    }
}

UINT16 AMP_ConnectReq(UINT16 psm, const BD_ADDR, tL2CAP_ERTM_SETUP*, const tAMP_UUID*) {
  const Reg* server = reg_of((UINT16)(psm - 0x1000));
  if (!reg_of(psm) || !server) return 0;
  UINT16 a = alloc_chan(), b = alloc_chan();
  chans[a - 0x40].client = true;
  chans[a - 0x40].peer = b;
  chans[a - 0x40].vpsm = psm;
  chans[b - 0x40].peer = a;
  chans[b - 0x40].vpsm = server->vpsm;
  UINT16 real = server->psm;
  // Only the server is told here. The client's confirmation waits for the server to call
  // AMP_ConnectRsp.
  pending.push_back([b, real] {
    if (const tAMP_APPL_CBACKS* cb = cbs_of(b)) cb->pAMP_ConnectInd_Cb(kAddr, b, real, 1);
  });
  return a;
}

BOOLEAN AMP_ConnectRsp(const BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16, tL2CAP_ERTM_SETUP*,
                       const tAMP_UUID*) {
  UINT16 a = chans[lcid - 0x40].peer;
  pending.push_back([a, result] {
    if (const tAMP_APPL_CBACKS* cb = cbs_of(a)) cb->pAMP_ConnectCfm_Cb(a, result);
  });
  if (result != 0) chans[lcid - 0x40].used = false;
  return TRUE;
}

BOOLEAN AMP_ConfigReq(UINT16 cid, tL2CAP_CONFIG_PARAMS* p_cfg) {
  // Copied because the closures run after the caller's structure may be gone; each has its own
  // copy to hand out.
  tL2CAP_CFG_INFO c = *p_cfg;
  UINT16 peer = chans[cid - 0x40].peer;
  pending.push_back([peer, c]() mutable {
    if (const tAMP_APPL_CBACKS* cb = cbs_of(peer)) cb->pAMP_ConfigInd_Cb(peer, &c);
  });
  pending.push_back([cid, c]() mutable {
    // The request is confirmed as accepted whatever the peer answers, since AMP_ConfigRsp does
    // nothing.
    c.result = 0;
    if (const tAMP_APPL_CBACKS* cb = cbs_of(cid)) cb->pAMP_ConfigCfm_Cb(cid, &c);
  });
  return TRUE;
}

BOOLEAN AMP_ConfigRsp(UINT16, tL2CAP_CONFIG_PARAMS*) {
  return TRUE;
}

BOOLEAN AMP_DisconnectReq(UINT16 cid) {
  if (cid < 0x40 || !chans[cid - 0x40].used) return FALSE;
  UINT16 peer = chans[cid - 0x40].peer;
  pending.push_back([peer] {
    if (const tAMP_APPL_CBACKS* cb = cbs_of(peer)) cb->pAMP_DisconnectInd_Cb(peer, FALSE);
    // Freed only after the callback, because cbs_of finds nothing for an unused channel.
    chans[peer - 0x40].used = false;
  });
  pending.push_back([cid] {
    if (const tAMP_APPL_CBACKS* cb = cbs_of(cid)) cb->pAMP_DisconnectCfm_Cb(cid, 0);
    chans[cid - 0x40].used = false;
  });
  return TRUE;
}

BOOLEAN AMP_DisconnectRsp(UINT16) {
  return TRUE;
}

// Takes over the buffer on every path, failure included.
UINT8 AMP_DataWrite(UINT16 cid, BT_HDR* p_data) {
  if (cid < 0x40 || !chans[cid - 0x40].used) {
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  std::vector<UINT8> bytes = Bytes(p_data);
  GKI_freebuf(p_data);
  bool client = chans[cid - 0x40].client;
  record(client, bytes.data(), (UINT16)bytes.size());
  UINT16 peer = chans[cid - 0x40].peer;
  if (chans[peer - 0x40].flow_off) {
    // The receiver is not ready: the sender is congested until it is.
    chans[peer - 0x40].held.push_back(bytes);
    // Congested does not mean refused: the data is kept and delivered later, so the sender must
    // not repeat it.
    return L2CAP_DW_CONGESTED;
  }
  deliver_data(peer, bytes);
  // With congest_every at 3, writes 3, 6 and 9 report congestion although their data is delivered.
  // The all-clear is queued behind that data.
  if (fake.congest_every && ++fake.l2c_writes % fake.congest_every == 0) {
    pending.push_back([cid] {
      if (const tAMP_APPL_CBACKS* cb = cbs_of(cid)) cb->pAMP_CongestionStatus_Cb(cid, FALSE);
    });
    return L2CAP_DW_CONGESTED;
  }
  return L2CAP_DW_SUCCESS;
}

tAMP_CTRLR_ID AMP_GetCtrlrUsedForConn(const BD_ADDR, const tAMP_UUID*) {
  return 0;
}

BOOLEAN AMP_ChangeConnCriteria(const BD_ADDR, const tAMP_UUID*, tAMP_CRITERIA) {
  return TRUE;
}

BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled) {
  fake.flow_off = !data_enabled;
  if (cid < 0x40 || cid >= 0x40 + 16) return FALSE;
  Chan& c = chans[cid - 0x40];
  c.flow_off = !data_enabled;
  if (data_enabled) {
    // Held data is queued in its old order and ahead of the all-clear, so whatever the sender
    // writes next arrives after it.
    while (!c.held.empty()) {
      deliver_data(cid, c.held.front());
      c.held.pop_front();
    }
    UINT16 peer = c.peer;
    pending.push_back([peer] {
      if (const tAMP_APPL_CBACKS* cb = cbs_of(peer)) cb->pAMP_CongestionStatus_Cb(peer, FALSE);
    });
  }
  return TRUE;
}

// ---- Device manager, stack task, trace ----
UINT8 btm_sec_mx_access_request(const BD_ADDR, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CALLBACK*,
                                void*) {
  // Access is granted through the return value; the callback is not called.
  return BTM_SUCCESS;
}

void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) {
  memcpy(bd_addr, kAddr, BD_ADDR_LEN);
}

void btu_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout_secs) {
  // Starting a running timer replaces it, which keeps at most one entry per timer in the list.
  btu_stop_timer(p_tle);
  fake.timers.push_back({p_tle, type, timeout_secs});
}

void btu_stop_timer(TIMER_LIST_ENT* p_tle) {
  for (size_t i = 0; i < fake.timers.size(); i++)
    if (fake.timers[i].tle == p_tle) {
      fake.timers.erase(fake.timers.begin() + (long)i);
      return;
    }
}

UINT32 btu_remaining_time(TIMER_LIST_ENT* p_tle) {
  for (auto& t : fake.timers)
    if (t.tle == p_tle) return t.secs * 100;
  return 0;
}

void DispObxMsg(BT_HDR*, UINT16) {}
