// RFCOMM socket service with the framework socket server and the generic
// connection module faked: flow control both ways, the congestion queue,
// events matched to their own requests, and the framework's messages.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "btapp_bts.h"
#include "btm_api.h"
#include "kst_if_api.h"
#include "port_api.h"
#include "qre_stack_call.h"

namespace {

struct Sent {
  int hdl;
  UINT16 id;
  std::vector<UINT8> p;
};
struct JvWrite {
  UINT32 handle;
  tBTA_JV_REQ_ID req;
  std::vector<UINT8> data;
};

struct Fakes {
  std::vector<Sent> sent;
  std::map<int, UINT8*> rx_buf;  // data handle -> dedicated buffer
  std::map<int, UINT32> rx_size;
  std::map<int, bool> rx_flow;
  std::vector<JvWrite> writes;
  std::vector<std::string> jv;  // other module calls
  std::vector<UINT8> freed_scn;
  int scn_taken = 0;
  int ports_used = 0;
  int port_limit = 64;
  std::map<UINT16, bool> port_flow;
  std::vector<BT_HDR*> port_rx;  // what PORT_Read hands out
  int port_reads = 0;
  std::vector<std::vector<UINT8>> to_framework;
  size_t fw_room = SIZE_MAX;  // bytes the data channel takes before it is full
  tBTA_JV_STATUS start_result = BTA_JV_SUCCESS;
  UINT16 acl_pkt = 676;     // HCI ACL packet size, header included
  bool hold_stack = false;  // keep stack-task work until run_stack()
  std::vector<std::pair<tQRE_STACK_FN*, std::vector<UINT8>>> on_stack;
  std::vector<tBTU_POOL_ROOM_CBACK*> pool_room, pool_short;
  std::map<int, int> rx_pending;  // data handle -> bytes its socket holds unread
  std::set<TIMER_LIST_ENT*> timers;
  std::vector<UINT16> purged;
  UINT16 port_out = 0;  // the port's transmit queue
} f;

// The stack task's tick: a running timer expires as the stack task runs it.
bool expire(TIMER_LIST_ENT* t) {
  if (!f.timers.erase(t)) return false;
  t->p_cback(t);
  return true;
}

// The stack task runs what was handed to it, in order.
void run_stack() {
  auto v = std::move(f.on_stack);
  f.on_stack.clear();
  for (auto& w : v) w.first(w.second.data());
}

UINT32 le32(const std::vector<UINT8>& p, size_t o) {
  return (UINT32)p[o] | (UINT32)p[o + 1] << 8 | (UINT32)p[o + 2] << 16 | (UINT32)p[o + 3] << 24;
}

}  // namespace

// ---- socket server ----
int KST_IF_CtrlSend(int handle, UINT8, UINT16 id, const UINT8* p, UINT16 len) {
  f.sent.push_back({handle, id, std::vector<UINT8>(p, p + len)});
  return 0;
}
int KST_IF_RegisterSubSystemMultiClnt(UINT8, tKSTIF_DATA_CBACK*, tKSTIF_CTRL_CBACK*) {
  return 0;
}
int KST_IF_SetupRxBuf(int handle, UINT8* p_buf, UINT32 size) {
  f.rx_buf[handle] = p_buf;
  f.rx_size[handle] = size;
  return 0;
}
int KST_IF_RxPending(int handle) {
  return f.rx_pending.count(handle) ? f.rx_pending[handle] : 0;
}
int KST_IF_SetupRxFlow(int handle, BOOLEAN on) {
  f.rx_flow[handle] = on;
  return 0;
}
int KST_IF_SendData(int, const UINT8* p, int len) {
  int n = (size_t)len < f.fw_room ? len : (int)f.fw_room;
  if (f.fw_room != SIZE_MAX) f.fw_room -= (size_t)n;
  if (n) f.to_framework.emplace_back(p, p + n);
  return n;
}
int KST_IF_ConnectDatapath(int, int* p_handle, UINT8, UINT16 sub_port) {
  *p_handle = 500 + sub_port;
  return 0;
}
int KST_IF_SetupListener(int, UINT8, UINT16) {
  return 0;
}
int KST_IF_CancelListener(int, UINT8, UINT16) {
  return 0;
}
int KST_IF_DisconnectDatapath(int) {
  return 0;
}
int wrp_alloc_dynamicport(UINT8, int) {
  if (f.ports_used >= f.port_limit) return -1;
  return KSTIF_DYN_PORT_BASE + f.ports_used++;
}
void wrp_free_dynamicport(UINT8, int) {}
const char* dump_msg_id(UINT16) {
  return "msg";
}
void btapp_mark_enabled(UINT8, bool, const char*) {}

// ---- generic connection module ----
const char* const jv_evt[BTA_JV_MAX_EVT + 1] = {};
tBTA_JV_STATUS BTA_JvEnable(tBTA_JV_DM_CBACK*) {
  return 0;
}
tBTA_JV_STATUS BTA_JvRfcommStartServer(UINT16, UINT8, UINT8 scn, UINT8, tBTA_JV_RFCOMM_CBACK*) {
  f.jv.push_back("start " + std::to_string(scn));
  return f.start_result;
}
tBTA_JV_STATUS BTA_JvRfcommStopServer(UINT8 scn) {
  f.jv.push_back("stop " + std::to_string(scn));
  return 0;
}
tBTA_JV_STATUS BTA_JvRfcommConnect(UINT16, UINT8, UINT8 scn, const BD_ADDR, tBTA_JV_RFCOMM_CBACK*) {
  f.jv.push_back("connect " + std::to_string(scn));
  return 0;
}
tBTA_JV_STATUS BTA_JvRfcommClose(UINT32 h) {
  f.jv.push_back("close " + std::to_string(h));
  return 0;
}
tBTA_JV_STATUS BTA_JvRfcommWrite(UINT32 handle, tBTA_JV_REQ_ID req_id, UINT8* p, UINT16 len) {
  f.writes.push_back({handle, req_id, std::vector<UINT8>(p, p + len)});
  return 0;
}
UINT16 BTA_JvRfcommGetPortHdl(UINT32 handle) {
  return (UINT16)(handle + 10);
}

// ---- stack task ----
// The tests call the handler as the stack task would.
BOOLEAN btu_off_stack_task(void) {
  return FALSE;
}
void btu_start_timer(TIMER_LIST_ENT* t, UINT16, UINT32 secs) {
  t->ticks = (INT32)secs;
  f.timers.insert(t);
}
void btu_stop_timer(TIMER_LIST_ENT* t) {
  f.timers.erase(t);
}
void btu_register_pool_room_cback(tBTU_POOL_ROOM_CBACK* p_cb) {
  f.pool_room.push_back(p_cb);
}
void btu_register_pool_short_cback(tBTU_POOL_ROOM_CBACK* p_cb) {
  f.pool_short.push_back(p_cb);
}
BOOLEAN qre_stack_post(tQRE_STACK_FN* fn, const void* p, UINT16 len) {
  if (!f.hold_stack) {
    fn(const_cast<void*>(p));
    return TRUE;
  }
  f.on_stack.push_back({fn, std::vector<UINT8>((const UINT8*)p, (const UINT8*)p + len)});
  return TRUE;
}

// ---- device manager and RFCOMM ----
BOOLEAN BTM_TryAllocateSCN(UINT8 scn) {
  bool ok = scn >= 2 && scn < 31;
  f.scn_taken += ok;
  return ok;
}
UINT8 BTM_AllocateSCN(void) {
  f.scn_taken++;
  return 5;
}
BOOLEAN BTM_FreeSCN(UINT8 scn) {
  f.freed_scn.push_back(scn);
  return TRUE;
}
int PORT_FlowControl(UINT16 h, BOOLEAN on) {
  f.port_flow[h] = on;
  return 0;
}
UINT16 BTU_AclPktSize() {
  return f.acl_pkt;
}
int PORT_GetQueueStatus(UINT16, tPORT_QUEUE_STATUS* q) {
  memset(q, 0, sizeof *q);
  q->mtu_size = 990;
  q->out_queue_size = f.port_out;
  return 0;
}
int PORT_Purge(UINT16 h, UINT8 flags) {
  if (flags & PORT_PURGE_TXCLEAR) f.purged.push_back(h);
  return 0;
}
int PORT_Read(UINT16, BT_HDR** pp) {
  f.port_reads++;
  *pp = nullptr;
  if (!f.port_rx.empty()) {
    *pp = f.port_rx.front();
    f.port_rx.erase(f.port_rx.begin());
  }
  return 0;
}
int PORT_ClearError(UINT16, UINT16*, tPORT_QUEUE_STATUS*) {
  return 0;
}

namespace {

const int kClient = 77;

void ctrl(UINT16 id, const std::vector<UINT8>& p) {
  kstif_bts_api_ctrl_cb(kClient, id, p.data(), (UINT16)p.size());
}

std::vector<UINT8> u32s(std::initializer_list<UINT32> v) {
  std::vector<UINT8> out;
  for (UINT32 x : v)
    for (int i = 0; i < 4; i++) out.push_back((UINT8)(x >> (8 * i)));
  return out;
}

class BtsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool gki = false;
    if (!gki) {
      GKI_init();
      gki = true;
    }
    f = Fakes();
    btapp_bts_init();
  }
  void TearDown() override {
    kstif_bts_api_ctrl_cb(kClient, KSTIF_SUBSYSTEM_DETACHED, nullptr, 0);
    kstif_bts_api_ctrl_cb(kClient + 1, KSTIF_SUBSYSTEM_DETACHED, nullptr, 0);
  }

  // A connecting socket up to its data channel; returns the JV handle.
  UINT32 connected_client(UINT32 handle = 3, INT32 dsock = 40, int client = kClient) {
    std::vector<UINT8> req = {9, 1, 2, 3, 4, 5, 6};
    auto rest = u32s({0, 0, 0, (UINT32)dsock});
    req.insert(req.end(), rest.begin(), rest.end());
    kstif_bts_api_ctrl_cb(client, 0x117D, req.data(), (UINT16)req.size());
    tBTA_JV ev = {};
    ev.rfc_cl_init.handle = handle;
    bts_rfcomm_cl_cback(BTA_JV_RFCOMM_CL_INIT_EVT, &ev);
    ev = {};
    ev.rfc_open.handle = handle;
    bts_rfcomm_cl_cback(BTA_JV_RFCOMM_OPEN_EVT, &ev);
    const Sent& rsp = f.sent.back();
    EXPECT_EQ(rsp.id, 0x117E);
    UINT16 port = (UINT16)le32(rsp.p, 5);
    tKSTIF_DATA_CHAN_PARAMS d = {(UINT16)(port - KSTIF_DYN_PORT_BASE), dhdl_of(port)};
    kstif_bts_api_ctrl_cb(client, KSTIF_DATA_CHAN_IND, (const UINT8*)&d, sizeof d);
    return handle;
  }
  static INT32 dhdl_of(UINT16 port) { return 600 + port - KSTIF_DYN_PORT_BASE; }

  // The socket server reads n bytes into the channel's waiting buffer.
  bool deliver(int dhdl, UINT8 fill, int n) {
    UINT8* p = f.rx_buf[dhdl];
    if (!p) return false;
    memset(p, fill, n);
    kstif_bts_api_data_cb(dhdl, p, n);
    return true;
  }

  void write_done(UINT32 handle, const JvWrite& w, tBTA_JV_STATUS st, int taken = -1) {
    tBTA_JV ev = {};
    ev.rfc_write.status = st;
    ev.rfc_write.handle = handle;
    ev.rfc_write.req_id = w.req;
    ev.rfc_write.len = (UINT16)(taken < 0 ? w.data.size() : taken);
    bts_rfcomm_cl_cback(BTA_JV_RFCOMM_WRITE_EVT, &ev);
  }

  // The module works through posted writes in the order they were posted,
  // as the BTU task does; what it accepts goes to the peer.
  size_t done = 0;
  std::vector<UINT8> peer;
  bool module_step(UINT32 handle, tBTA_JV_STATUS st, int taken = -1) {
    if (done == f.writes.size()) return false;
    JvWrite w = f.writes[done++];
    if (st == BTA_JV_SUCCESS)
      peer.insert(peer.end(), w.data.begin(), w.data.begin() + (taken < 0 ? w.data.size() : taken));
    write_done(handle, w, st, taken);
    return true;
  }

  void cong(UINT32 handle, BOOLEAN on) {
    tBTA_JV ev = {};
    ev.rfc_cong.handle = handle;
    ev.rfc_cong.cong = on;
    bts_rfcomm_cl_cback(BTA_JV_RFCOMM_CONG_EVT, &ev);
  }

  // The module's close event ends the framework's close: it is confirmed
  // and the socket is free.
  void framework_close_done(UINT32 handle) {
    tBTA_JV ev = {};
    ev.rfc_close.handle = handle;
    bts_rfcomm_cl_cback(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
    EXPECT_EQ(f.sent.back().id, 0x1180);
    EXPECT_EQ(bts_main.count, 0);
  }
};

TEST_F(BtsTest, CongestedWritesAreQueuedAndResentInOrder) {
  UINT32 h = connected_client();
  int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  EXPECT_TRUE(f.rx_flow[dh]);
  EXPECT_TRUE(f.port_flow[h + 10]);
  std::vector<UINT8> sent;
  UINT8 n = 0;
  auto more = [&](int k) {
    for (int i = 0; i < k; i++, n++) {
      ASSERT_TRUE(deliver(dh, n, 100));
      sent.insert(sent.end(), 100, n);
    }
  };
  more(3);
  // Write 1 is refused; congestion ends before write 2 reaches the module,
  // which then accepts it: write 1 must still go first.
  cong(h, TRUE);
  EXPECT_FALSE(f.rx_flow[dh]);  // the data channel is not read while congested
  ASSERT_TRUE(module_step(h, BTA_JV_FAILURE));
  cong(h, FALSE);
  EXPECT_TRUE(f.rx_flow[dh]);
  more(2);
  // Congestion comes and goes while a write is with the module.
  cong(h, TRUE);
  cong(h, FALSE);
  ASSERT_TRUE(module_step(h, BTA_JV_SUCCESS));
  // RFCOMM takes only part of one buffer: its rest goes before the next.
  ASSERT_TRUE(module_step(h, BTA_JV_SUCCESS, 30));
  more(1);
  cong(h, TRUE);
  ASSERT_TRUE(module_step(h, BTA_JV_FAILURE));
  EXPECT_FALSE(module_step(h, BTA_JV_SUCCESS));  // nothing else was posted meanwhile
  cong(h, FALSE);
  while (module_step(h, BTA_JV_SUCCESS)) {
  }
  EXPECT_TRUE(peer == sent) << "the peer got " << peer.size() << " bytes, out of order";
  EXPECT_TRUE(f.rx_flow[dh]);
}

// RFCOMM answering a write with success and nothing taken has stopped the
// channel: it writes again only after the flow event, never at once.
TEST_F(BtsTest, WriteTakingNothingWaitsForTheFlowEvent) {
  UINT32 h = connected_client();
  int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  std::vector<UINT8> sent;
  for (UINT8 i = 0; i < 3; i++) {
    ASSERT_TRUE(deliver(dh, i, 100));
    sent.insert(sent.end(), 100, i);
  }
  ASSERT_TRUE(module_step(h, BTA_JV_SUCCESS, 0));
  EXPECT_EQ(f.writes.size(), done);
  EXPECT_FALSE(f.rx_flow[dh]);
  cong(h, FALSE);
  ASSERT_EQ(f.writes.size(), done + 1);
  EXPECT_TRUE(f.rx_flow[dh]);
  // A write partly taken goes on at once with the rest; nothing taken waits again,
  // through a stop and go that the port reports.
  ASSERT_TRUE(module_step(h, BTA_JV_SUCCESS, 40));
  ASSERT_TRUE(module_step(h, BTA_JV_SUCCESS, 0));
  EXPECT_EQ(f.writes.size(), done);
  cong(h, TRUE);
  EXPECT_EQ(f.writes.size(), done);
  cong(h, FALSE);
  while (module_step(h, BTA_JV_SUCCESS)) {
  }
  EXPECT_TRUE(peer == sent) << "the peer got " << peer.size() << " bytes, not each once in order";
}

// What the data channel may read for one 990-byte frame: trimmed only when
// the frame then ends on an ACL packet boundary and fills packets better.
TEST_F(BtsTest, ReadSizeFillsWholeAclPackets) {
  const struct {
    UINT16 pkt;
    UINT32 size;
  } cases[] = {
      {196, 950},   // 6 packets for 990 bytes, 5 full ones for 950
      {676, 662},   // one full packet beats 990 bytes in two
      {504, 990},   // 2 packets; one would hold only 490
      {1025, 990},  // one packet holds the whole frame
      {0, 990},     // no controller figure yet
      {14, 990},    // packets too small to trim for
  };
  for (const auto& t : cases) {
    SetUp();
    f.acl_pkt = t.pkt;
    connected_client();
    EXPECT_EQ(f.rx_size[dhdl_of(KSTIF_DYN_PORT_BASE)], t.size) << "packet " << t.pkt;
    TearDown();
  }
}

TEST_F(BtsTest, FifteenInFlightStopReadingUntilAWriteCompletes) {
  UINT32 h = connected_client();
  int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  for (int i = 0; i < 14; i++) ASSERT_TRUE(deliver(dh, (UINT8)i, 10));
  // 14 not yet written and the 15th waiting: reading stops.
  EXPECT_FALSE(f.rx_flow[dh]);
  UINT8* waiting = f.rx_buf[dh];
  ASSERT_TRUE(module_step(h, BTA_JV_SUCCESS));
  EXPECT_TRUE(f.rx_flow[dh]);
  EXPECT_EQ(f.rx_buf[dh], waiting);  // the same waiting buffer, not a second one
  while (module_step(h, BTA_JV_SUCCESS)) {
  }
  EXPECT_EQ(peer.size(), 140u);
}

// While received packets need the rest of pool 3 no waiting buffer is
// taken and the data channel is not read; with nothing in flight, no write
// event would start it again: the pool's room does.
TEST_F(BtsTest, ShortPoolStopsReadingUntilThePoolHasRoom) {
  UINT32 h = connected_client();
  int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  std::vector<void*> held;
  while (void* b = GKI_getpoolbuf_tx(BTS_POOL, GKI_TX_QUEUED_UTIL_LIMIT)) held.push_back(b);
  ASSERT_TRUE(deliver(dh, 1, 100));
  EXPECT_EQ(f.rx_buf[dh], nullptr);
  EXPECT_FALSE(f.rx_flow[dh]);
  // A packet arrives; then the write completes with nothing else in flight.
  held.push_back(GKI_getpoolbuf(BTS_POOL));
  ASSERT_TRUE(module_step(h, BTA_JV_SUCCESS));
  EXPECT_FALSE(f.rx_flow[dh]);
  for (void* b : held) GKI_freebuf(b);
  EXPECT_FALSE(f.rx_flow[dh]);
  ASSERT_EQ(f.pool_room.size(), 1u);
  f.pool_room[0]();
  EXPECT_TRUE(f.rx_flow[dh]);
  EXPECT_TRUE(deliver(dh, 2, 100));
}

TEST_F(BtsTest, BytesNotInTheChannelsOwnBufferAreNotWritten) {
  connected_client();
  int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  UINT8 other[10] = {};
  kstif_bts_api_data_cb(dh, other, sizeof other);
  EXPECT_TRUE(f.writes.empty());
  EXPECT_NE(f.rx_buf[dh], nullptr);  // a fresh waiting buffer instead
  kstif_bts_api_data_cb(999, other, sizeof other);
  EXPECT_TRUE(f.writes.empty());
}

TEST_F(BtsTest, PeerDataWaitsWhileTheDataChannelIsDown) {
  UINT32 h = connected_client();
  int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  tKSTIF_DATA_CHAN_PARAMS d = {0, dh};
  kstif_bts_api_ctrl_cb(kClient, KSTIF_DATA_CH_DISC_IND, (const UINT8*)&d, sizeof d);
  EXPECT_FALSE(f.port_flow[h + 10]);
  auto* b = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 8);
  b->offset = 0;
  b->len = 4;
  memcpy(b + 1, "ping", 4);
  f.port_rx.push_back(b);
  tBTA_JV ev = {};
  ev.data_ind.handle = h;
  bts_rfcomm_cl_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);
  EXPECT_EQ(f.port_reads, 0);  // left in RFCOMM, not read and dropped
  kstif_bts_api_ctrl_cb(kClient, KSTIF_DATA_CHAN_IND, (const UINT8*)&d, sizeof d);
  EXPECT_TRUE(f.port_flow[h + 10]);
  bts_rfcomm_cl_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);
  ASSERT_EQ(f.to_framework.size(), 1u);
  EXPECT_EQ(f.to_framework[0], (std::vector<UINT8>{'p', 'i', 'n', 'g'}));
}

// A data channel that takes a frame in part: the rest waits, the port is
// flowed off and not read, and the socket server's notice sends the rest
// first; a client that leaves meanwhile takes the waiting bytes with it.
TEST_F(BtsTest, FullDataChannelHoldsItsPortUntilWritable) {
  UINT32 h = connected_client();
  const int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  const UINT16 ph = (UINT16)(h + 10);
  std::vector<UINT8> sent;
  auto frame = [&](UINT8 fill, UINT16 len) {
    auto* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + len));
    b->offset = 0;
    b->len = len;
    memset(b + 1, fill, len);
    f.port_rx.push_back(b);
    sent.insert(sent.end(), len, fill);
  };
  tBTA_JV ev = {};
  ev.data_ind.handle = h;
  auto writable = [&](int handle) {
    tKSTIF_DATA_CHAN_PARAMS d = {0, handle};
    kstif_bts_api_ctrl_cb(kClient, KSTIF_DATA_CHAN_WRITABLE, (const UINT8*)&d, sizeof d);
  };
  auto got = [&] {
    std::vector<UINT8> all;
    for (auto& v : f.to_framework) all.insert(all.end(), v.begin(), v.end());
    return all;
  };
  frame(1, 500);
  frame(2, 500);
  frame(3, 500);
  f.fw_room = 700;
  bts_rfcomm_cl_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);
  EXPECT_EQ(got().size(), 700u);
  EXPECT_FALSE(f.port_flow[ph]) << "the port still flows while its data waits";
  EXPECT_EQ(f.port_rx.size(), 1u) << "read on past a frame the channel did not take";
  bts_rfcomm_cl_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);
  EXPECT_EQ(f.port_rx.size(), 1u);
  writable(dh);  // still full: nothing moves
  EXPECT_EQ(got().size(), 700u);
  EXPECT_FALSE(f.port_flow[ph]);
  f.fw_room = 100;
  writable(dh);  // room for part of the rest only
  EXPECT_EQ(got().size(), 800u);
  EXPECT_FALSE(f.port_flow[ph]);
  f.fw_room = SIZE_MAX;
  writable(dh);
  EXPECT_TRUE(f.port_flow[ph]);
  bts_rfcomm_cl_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);  // as the port reports at flow on
  EXPECT_TRUE(got() == sent) << "the framework got " << got().size() << " bytes, out of order";

  // The client leaves while bytes wait: a later channel never gets them.
  frame(4, 300);
  f.fw_room = 100;
  bts_rfcomm_cl_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);
  tKSTIF_DATA_CHAN_PARAMS d = {0, dh};
  kstif_bts_api_ctrl_cb(kClient, KSTIF_DATA_CH_DISC_IND, (const UINT8*)&d, sizeof d);
  kstif_bts_api_ctrl_cb(kClient, KSTIF_DATA_CHAN_IND, (const UINT8*)&d, sizeof d);
  f.to_framework.clear();
  f.fw_room = SIZE_MAX;
  writable(dh);
  EXPECT_TRUE(f.to_framework.empty()) << "bytes of a closed channel went down the next one";
  EXPECT_TRUE(f.port_flow[ph]);
}

// While the data channel is full its port's frames wait in pool 3; when
// the pool runs short they leave it for the channel's kept bytes, with the
// port still stopped, and still reach the framework first and in order.
TEST_F(BtsTest, ShortPoolTakesAStoppedChannelsFramesOutOfThePool) {
  UINT32 h = connected_client();
  const int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  const UINT16 ph = (UINT16)(h + 10);
  std::vector<UINT8> sent;
  auto frame = [&](UINT8 fill) {
    auto* b = (BT_HDR*)GKI_getpoolbuf(BTS_POOL);
    b->offset = 8;
    b->len = 990;
    memset((UINT8*)(b + 1) + 8, fill, 990);
    f.port_rx.push_back(b);
    sent.insert(sent.end(), 990, fill);
  };
  tBTA_JV ev = {};
  ev.data_ind.handle = h;
  const UINT16 free_before = GKI_poolfreecount(BTS_POOL);
  frame(1);
  f.fw_room = 500;
  bts_rfcomm_cl_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);
  ASSERT_FALSE(f.port_flow[ph]);
  for (UINT8 i = 2; i < 12; i++) frame(i);  // the peer's credits' worth
  EXPECT_EQ(GKI_poolfreecount(BTS_POOL), free_before - 10);
  ASSERT_EQ(f.pool_short.size(), 1u);
  f.pool_short[0]();
  EXPECT_EQ(GKI_poolfreecount(BTS_POOL), free_before) << "frames left in pool 3";
  EXPECT_FALSE(f.port_flow[ph]) << "no credits may go back while the channel is full";
  f.fw_room = SIZE_MAX;
  tKSTIF_DATA_CHAN_PARAMS d = {0, dh};
  kstif_bts_api_ctrl_cb(kClient, KSTIF_DATA_CHAN_WRITABLE, (const UINT8*)&d, sizeof d);
  EXPECT_TRUE(f.port_flow[ph]);
  std::vector<UINT8> got;
  for (auto& v : f.to_framework) got.insert(got.end(), v.begin(), v.end());
  EXPECT_TRUE(got == sent) << "the framework got " << got.size() << " bytes, out of order";
}

// Connections to a listener that the framework has not taken yet, or has
// let go (its data channel closed, no close asked), keep no frame in pool 3
// once it runs short and give no credit back; what was kept goes to the
// framework first once it takes the connection, and ends with it.
TEST_F(BtsTest, HeldConnectionsKeepTheirFramesOutOfThePool) {
  for (bool let_go : {false, true}) {
    SCOPED_TRACE(let_go ? "let go" : "not taken yet");
    SetUp();
    ctrl(0x1176, u32s({30, 100}));
    UINT32 port = le32(f.sent[0].p, 4);
    ctrl(0x1178, u32s({0, 0, 0, 0, 100, port}));
    tBTA_JV ev = {};
    ev.rfc_start.status = BTA_JV_SUCCESS;
    ev.rfc_start.handle = 4;
    bts_rfcomm_srv_cback(BTA_JV_RFCOMM_START_EVT, &ev);
    ev = {};
    ev.rfc_open.handle = 4;
    bts_rfcomm_srv_cback(BTA_JV_RFCOMM_OPEN_EVT, &ev);
    ASSERT_EQ(f.sent.back().id, 0x117B);
    const UINT16 ph = 14;
    const int dh = 500 + (int)(port - KSTIF_DYN_PORT_BASE);
    EXPECT_FALSE(f.port_flow[ph]);
    if (let_go) {
      ctrl(0x117C, u32s({4}));
      tKSTIF_DATA_CHAN_PARAMS d = {(UINT16)(port - KSTIF_DYN_PORT_BASE), dh};
      kstif_bts_api_ctrl_cb(kClient, KSTIF_DATA_CH_DISC_IND, (const UINT8*)&d, sizeof d);
      EXPECT_FALSE(f.port_flow[ph]);
    }
    std::vector<UINT8> sent;
    const UINT16 free_before = GKI_poolfreecount(BTS_POOL);
    for (UINT8 i = 1; i <= 7; i++) {  // the peer's credits' worth
      auto* b = (BT_HDR*)GKI_getpoolbuf(BTS_POOL);
      b->offset = 8;
      b->len = 990;
      memset((UINT8*)(b + 1) + 8, i, 990);
      f.port_rx.push_back(b);
      sent.insert(sent.end(), 990, i);
    }
    ASSERT_EQ(f.pool_short.size(), 1u);
    f.pool_short[0]();
    EXPECT_EQ(GKI_poolfreecount(BTS_POOL), free_before) << "frames left in pool 3";
    EXPECT_FALSE(f.port_flow[ph]) << "credits went back to a held peer";
    EXPECT_TRUE(f.to_framework.empty());
    if (!let_go) {
      ctrl(0x117C, u32s({4}));
      EXPECT_TRUE(f.port_flow[ph]);
      std::vector<UINT8> got;
      for (auto& v : f.to_framework) got.insert(got.end(), v.begin(), v.end());
      EXPECT_TRUE(got == sent) << "the framework got " << got.size() << " bytes, out of order";
    }
    ev = {};
    ev.rfc_close.handle = 4;
    ev.rfc_close.async = TRUE;
    bts_rfcomm_srv_cback(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
    ASSERT_EQ(f.sent.back().id, 0x1181);
    std::vector<UINT8> ack = {0};
    auto rest = u32s({5, 100});
    ack.insert(ack.end(), rest.begin(), rest.end());
    ctrl(0x1182, ack);
    tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_SOCK, 100);
    ASSERT_NE(c, nullptr) << "the listener went";
    EXPECT_EQ(c->fw.p, nullptr) << c->fw.len << " bytes of an ended connection kept";
    TearDown();
  }
}

// Channels whose port takes nothing (the peer gives no credits) keep their
// buffers: once pool 3 fills, each keeps only its part, and a fresh channel
// still gets buffers and moves its data. A lone channel keeps its fifteen
// in flight however full the pool is.
TEST_F(BtsTest, ChannelsThePeerHoldsBackLeaveTheOthersTheirBuffers) {
  auto fill = [&](int dh) {
    int n = 0;
    while (f.rx_flow[dh] && deliver(dh, (UINT8)n, 100)) n++;
    return n;
  };
  {
    SCOPED_TRACE("lone busy channel beside idle ones, pool past the mark");
    std::vector<void*> other;  // received frames of other links
    for (int i = 0; i < 36; i++) other.push_back(GKI_getpoolbuf(BTS_POOL));
    for (int i = 0; i < 4; i++) connected_client((UINT32)(3 + i), 40 + i);
    EXPECT_EQ(fill(dhdl_of(KSTIF_DYN_PORT_BASE + 3)), 14);
    TearDown();
    write_done(6, f.writes[0], BTA_JV_SUCCESS);
    for (void* b : other) GKI_freebuf(b);
  }
  SetUp();
  const UINT16 free_before = GKI_poolfreecount(BTS_POOL);
  const int kHeld = 12;
  for (int i = 0; i < kHeld; i++) {
    connected_client((UINT32)(3 + i), 40 + i);
    fill(dhdl_of((UINT16)(KSTIF_DYN_PORT_BASE + i)));  // first write never completes
  }
  const int held = free_before - GKI_poolfreecount(BTS_POOL);
  EXPECT_LT(held * 100, 50 * GKI_poolcount(BTS_POOL)) << "held channels keep " << held;
  // Each one past the first few keeps one buffer, and flows off.
  for (int i = 8; i < kHeld; i++) {
    tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_BTA_HDL, 3 + i);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tx_q, 1) << "channel " << i;
    EXPECT_FALSE(f.rx_flow[dhdl_of((UINT16)(KSTIF_DYN_PORT_BASE + i))]);
  }
  const UINT32 h = connected_client(3 + kHeld, 40 + kHeld);
  const int dh = dhdl_of((UINT16)(KSTIF_DYN_PORT_BASE + kHeld));
  std::vector<UINT8> sent;
  for (UINT8 i = 0; i < 30; i++) {
    ASSERT_TRUE(deliver(dh, i, 100)) << "fresh channel without a buffer at frame " << (int)i;
    sent.insert(sent.end(), 100, i);
    JvWrite w = f.writes.back();
    ASSERT_EQ(w.handle, h);
    peer.insert(peer.end(), w.data.begin(), w.data.end());
    write_done(h, w, BTA_JV_SUCCESS);
  }
  EXPECT_TRUE(peer == sent);
  // A held channel's queue moves: it reads on.
  const int dh0 = dhdl_of(KSTIF_DYN_PORT_BASE + kHeld - 1);
  write_done(3 + kHeld - 1, f.writes[kHeld - 1], BTA_JV_SUCCESS);
  EXPECT_TRUE(f.rx_flow[dh0]);
}

TEST_F(BtsTest, StartEventsGoToTheirOwnListenRequests) {
  ctrl(0x1176, u32s({30, 100}));
  ctrl(0x1176, u32s({31, 101}));
  UINT32 pa = le32(f.sent[0].p, 4), pb = le32(f.sent[1].p, 4);
  // B's listen is posted first, then A's (list order is A, B).
  ctrl(0x1178, u32s({7, 0, 0, 0, 201, pb}));
  ctrl(0x1178, u32s({31, 0, 0, 0, 200, pa}));
  f.sent.clear();
  tBTA_JV ev = {};
  ev.rfc_start.status = BTA_JV_FAILURE;
  bts_rfcomm_srv_cback(BTA_JV_RFCOMM_START_EVT, &ev);
  ev.rfc_start.status = BTA_JV_SUCCESS;
  ev.rfc_start.handle = 4;
  bts_rfcomm_srv_cback(BTA_JV_RFCOMM_START_EVT, &ev);
  ASSERT_EQ(f.sent.size(), 2u);
  // B failed, and its server channel 7 went back; A listens on 5 (31 was not free).
  EXPECT_EQ(le32(f.sent[0].p, 0), 31u);
  EXPECT_EQ(f.sent[0].p[4], 0xFF);
  EXPECT_EQ(le32(f.sent[0].p, 13), 201u);
  EXPECT_EQ(f.freed_scn, (std::vector<UINT8>{7}));
  EXPECT_EQ(le32(f.sent[1].p, 0), 30u);
  EXPECT_EQ(f.sent[1].p[4], 5);
  EXPECT_EQ(le32(f.sent[1].p, 5), 4u);
  EXPECT_EQ(le32(f.sent[1].p, 13), 200u);
  EXPECT_EQ(btapp_bts_convert_rc_chan_to_scn(30), 5);
  EXPECT_EQ(btapp_bts_convert_rc_chan_to_scn(31), -1);
}

TEST_F(BtsTest, BindRunsOutOfPortsAndShortFramesAreDropped) {
  f.port_limit = 1;
  ctrl(0x1176, u32s({1, 10}));
  ctrl(0x1176, u32s({2, 11}));
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(le32(f.sent[0].p, 0), 0u);
  EXPECT_EQ(le32(f.sent[1].p, 0), 1u);
  EXPECT_EQ(le32(f.sent[1].p, 8), 11u);
  f.sent.clear();
  ctrl(0x1176, {1, 2, 3});
  ctrl(0x117D, {9, 1, 2});
  EXPECT_TRUE(f.sent.empty());
  EXPECT_TRUE(f.jv.empty());
}

// A listening socket's connection ends while a write is with the module;
// the module answers it only afterwards, refused. The next connection on
// the same socket carries its own bytes only, and every buffer comes back.
TEST_F(BtsTest, WriteInFlightAtCloseNeverGoesDownTheNextConnection) {
  const UINT16 free_before = GKI_poolfreecount(BTS_POOL);
  ctrl(0x1176, u32s({30, 100}));
  UINT32 port = le32(f.sent.back().p, 4);
  ctrl(0x1178, u32s({5, 0, 0, 0, 100, port}));
  tBTA_JV ev = {};
  ev.rfc_start.handle = 4;
  bts_rfcomm_srv_cback(BTA_JV_RFCOMM_START_EVT, &ev);
  const UINT32 h = 4;
  const int dh = 500;  // the data channel the fake socket server gives sub-port 0
  auto open_and_accept = [&] {
    tBTA_JV o = {};
    o.rfc_open.handle = h;
    bts_rfcomm_srv_cback(BTA_JV_RFCOMM_OPEN_EVT, &o);
    ASSERT_EQ(f.sent.back().id, 0x117B);
    ctrl(0x117C, u32s({h}));
  };
  ASSERT_NO_FATAL_FAILURE(open_and_accept());
  ASSERT_TRUE(deliver(dh, 0xAA, 50));
  ASSERT_EQ(f.writes.size(), 1u);
  // The peer leaves first; the framework acknowledges.
  ev = {};
  ev.rfc_close.handle = h;
  ev.rfc_close.async = TRUE;
  bts_rfcomm_srv_cback(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
  ASSERT_EQ(f.sent.back().id, 0x1181);
  std::vector<UINT8> ack = {0};
  for (UINT8 b : u32s({5, 100})) ack.push_back(b);
  ctrl(0x1182, ack);
  ASSERT_TRUE(module_step(h, BTA_JV_FAILURE));
  ASSERT_NO_FATAL_FAILURE(open_and_accept());
  cong(h, FALSE);
  ASSERT_TRUE(deliver(dh, 0xBB, 60));
  while (module_step(h, BTA_JV_SUCCESS)) {
  }
  EXPECT_EQ(peer, std::vector<UINT8>(60, 0xBB));
  kstif_bts_api_ctrl_cb(kClient, KSTIF_SUBSYSTEM_DETACHED, nullptr, 0);
  EXPECT_EQ(GKI_poolfreecount(BTS_POOL), free_before);
}

// The framework's close sends what it wrote first: the bytes its data
// channel held at the close (and nothing written after), the congested
// writes, and only then asks the module to close; the close confirmed
// follows the module's close event.
TEST_F(BtsTest, FrameworkCloseSendsEverythingItWroteBeforeTheDisconnect) {
  UINT32 h = connected_client();
  const int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  auto closed = [&] {
    for (auto& j : f.jv)
      if (j == "close 3") return true;
    return false;
  };
  ASSERT_TRUE(deliver(dh, 1, 900));
  ASSERT_TRUE(module_step(h, BTA_JV_FAILURE));  // the peer holds us: it waits in cong_q
  f.rx_pending[dh] = 1400;
  ctrl(0x117F, u32s({9, 40}));
  EXPECT_FALSE(closed()) << "closed with bytes still unsent";
  EXPECT_EQ(f.timers.size(), 1u);
  ASSERT_TRUE(deliver(dh, 2, 900));
  ASSERT_TRUE(deliver(dh, 3, 500));
  EXPECT_EQ(f.rx_buf[dh], nullptr) << "reads on past what the channel held at the close";
  cong(h, FALSE);
  while (done < f.writes.size()) {
    EXPECT_FALSE(closed()) << "closed before the last write was taken";
    ASSERT_TRUE(module_step(h, BTA_JV_SUCCESS));
  }
  EXPECT_TRUE(closed());
  EXPECT_TRUE(f.timers.empty());
  std::vector<UINT8> want(900, 1);
  want.insert(want.end(), 900, 2);
  want.insert(want.end(), 500, 3);
  EXPECT_TRUE(peer == want) << "the peer got " << peer.size() << " bytes";
  framework_close_done(h);
}

// A peer that takes nothing: the close ends at its bound without progress,
// says how many bytes never went (here, and in the port's queue), empties
// the port's queue so that its DISC goes at once, and closes.
TEST_F(BtsTest, CloseThePeerNeverTakesEndsAtItsBoundNamingTheBytesLost) {
  UINT32 h = connected_client();
  const int dh = dhdl_of(KSTIF_DYN_PORT_BASE);
  ASSERT_TRUE(deliver(dh, 1, 900));
  ASSERT_TRUE(module_step(h, BTA_JV_SUCCESS));
  ASSERT_TRUE(deliver(dh, 2, 700));
  ASSERT_TRUE(module_step(h, BTA_JV_FAILURE));
  f.port_out = 3000;
  ctrl(0x117F, u32s({9, 40}));
  ASSERT_EQ(f.timers.size(), 1u);
  TIMER_LIST_ENT* t = *f.timers.begin();
  EXPECT_EQ(t->ticks, BTS_CLOSE_TIMEOUT);
  EXPECT_EQ(f.jv.back(), "connect 9");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(expire(t));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("3700 bytes not delivered"), std::string::npos) << log;
  EXPECT_EQ(f.purged, std::vector<UINT16>{(UINT16)(h + 10)});
  EXPECT_EQ(f.jv.back(), "close 3");
  framework_close_done(h);
}

// The peer's close waits until what it sent before reaches the framework:
// the kept bytes and the frames its port still held go first, in order,
// at the writable notices; a framework that takes nothing more for the
// bound hears of the close then, with the bytes it lost logged.
TEST_F(BtsTest, PeerCloseIsToldOnceItsBytesReachTheFramework) {
  for (bool framework_reads : {true, false}) {
    SCOPED_TRACE(framework_reads ? "framework reads" : "framework stopped");
    f.to_framework.clear();
    f.sent.clear();
    UINT32 h = connected_client(framework_reads ? 3 : 6, framework_reads ? 40 : 41);
    const int dh = dhdl_of((UINT16)(KSTIF_DYN_PORT_BASE + f.ports_used - 1));
    std::vector<UINT8> sent;
    for (UINT8 fill = 1; fill <= 3; fill++) {
      auto* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 500));
      b->offset = 0;
      b->len = 500;
      memset(b + 1, fill, 500);
      f.port_rx.push_back(b);
      sent.insert(sent.end(), 500, fill);
    }
    f.fw_room = 700;
    tBTA_JV ev = {};
    ev.data_ind.handle = h;
    bts_rfcomm_cl_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);
    ev = {};
    ev.rfc_close.handle = h;
    ev.rfc_close.async = TRUE;
    ev.rfc_close.port_status = 19;
    bts_rfcomm_cl_cback(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
    EXPECT_TRUE(f.port_rx.empty()) << "the port's frames were left to go with it";
    for (auto& m : f.sent) EXPECT_NE(m.id, 0x1181) << "told of the close before the bytes";
    ASSERT_EQ(f.timers.size(), 1u);
    tKSTIF_DATA_CHAN_PARAMS d = {0, dh};
    if (framework_reads) {
      f.fw_room = SIZE_MAX;
      kstif_bts_api_ctrl_cb(kClient, KSTIF_DATA_CHAN_WRITABLE, (const UINT8*)&d, sizeof d);
      std::vector<UINT8> got;
      for (auto& v : f.to_framework) got.insert(got.end(), v.begin(), v.end());
      EXPECT_TRUE(got == sent) << "the framework got " << got.size() << " bytes";
    } else {
      testing::internal::CaptureStderr();
      ASSERT_TRUE(expire(*f.timers.begin()));
      std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find("800 received bytes not delivered"), std::string::npos) << log;
    }
    ASSERT_FALSE(f.sent.empty());
    EXPECT_EQ(f.sent.back().id, 0x1181);
    EXPECT_EQ(f.sent.back().p[0], 19);
    EXPECT_TRUE(f.timers.empty());
  }
}

// A peer that sends and closes before the framework took the connection:
// its bytes wait for the data channel, which gets them when it comes, and
// only then the close.
TEST_F(BtsTest, PeerClosingBeforeTheConnectionIsTakenStillDeliversFirst) {
  ctrl(0x1176, u32s({30, 100}));
  UINT32 port = le32(f.sent.back().p, 4);
  ctrl(0x1178, u32s({5, 0, 0, 0, 100, port}));
  tBTA_JV ev = {};
  ev.rfc_start.handle = 4;
  bts_rfcomm_srv_cback(BTA_JV_RFCOMM_START_EVT, &ev);
  ev = {};
  ev.rfc_open.handle = 4;
  bts_rfcomm_srv_cback(BTA_JV_RFCOMM_OPEN_EVT, &ev);
  ASSERT_EQ(f.sent.back().id, 0x117B);
  auto* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 300));
  b->offset = 0;
  b->len = 300;
  memset(b + 1, 7, 300);
  f.port_rx.push_back(b);
  ev = {};
  ev.data_ind.handle = 4;
  bts_rfcomm_srv_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &ev);  // no data channel: it waits
  ev = {};
  ev.rfc_close.handle = 4;
  ev.rfc_close.async = TRUE;
  ev.rfc_close.port_status = 16;
  bts_rfcomm_srv_cback(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
  EXPECT_NE(f.sent.back().id, 0x1181) << "told of the close before the bytes";
  ctrl(0x117C, u32s({4}));
  ASSERT_EQ(f.to_framework.size(), 1u);
  EXPECT_EQ(f.to_framework[0], std::vector<UINT8>(300, 7));
  EXPECT_EQ(f.sent.back().id, 0x1181);
  EXPECT_TRUE(f.writes.empty()) << "the closed connection's data channel was read";
}

// The module lets a connecting socket's handle go when its connection
// ends: the next connection that gets it has its events, not the closed
// socket the framework has not let go yet; the framework's close frees it.
TEST_F(BtsTest, ClosedConnectingSocketLetsItsModuleHandleGo) {
  UINT32 h = connected_client(3, 40);
  tBTA_JV ev = {};
  ev.rfc_close.handle = h;
  ev.rfc_close.async = TRUE;
  bts_rfcomm_cl_cback(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
  ASSERT_EQ(f.sent.back().id, 0x1181);
  connected_client(3, 41);
  tBTS_CHAN* c = bts_chan_find_by_key(BTS_KEY_BTA_HDL, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->dsock, 41);
  ctrl(0x117F, u32s({9, 40}));
  EXPECT_EQ(bts_chan_find_by_key(BTS_KEY_SOCK, 40), nullptr);
  EXPECT_EQ(bts_main.count, 1);
}

TEST_F(BtsTest, PeerCloseNamesTheChannelAndDetachFreesOnlyThatClient) {
  UINT32 a = connected_client(3, 40, kClient);
  connected_client(6, 41, kClient + 1);
  connected_client(8, 42, kClient);
  f.sent.clear();
  tBTA_JV ev = {};
  ev.rfc_close.handle = a;
  ev.rfc_close.async = TRUE;
  ev.rfc_close.port_status = 19;
  bts_rfcomm_cl_cback(BTA_JV_RFCOMM_CLOSE_EVT, &ev);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].id, 0x1181);
  EXPECT_EQ(f.sent[0].p[0], 19);
  EXPECT_EQ(le32(f.sent[0].p, 1), 9u);
  EXPECT_EQ(le32(f.sent[0].p, 5), 40u);
  EXPECT_EQ(bts_main.count, 3);
  kstif_bts_api_ctrl_cb(kClient, KSTIF_SUBSYSTEM_DETACHED, nullptr, 0);
  EXPECT_EQ(bts_main.count, 1);
  ASSERT_NE(bts_chan_find_by_key(BTS_KEY_SOCK, 41), nullptr);
}

}  // namespace

// The server-channel bitmap is the stack task's: a listen takes its channel,
// and a stopped server gives it back, only when the stack task runs.
TEST_F(BtsTest, ServerChannelsAreTakenAndFreedOnTheStackTask) {
  struct Case {
    const char* what;
    bool cancel_before_stack;
    std::vector<std::string> jv;
    int taken;
  };
  const Case cases[] = {
      {"listen", false, {"start 5", "stop 5"}, 1},
      {"cancelled before the stack task ran", true, {}, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    f.hold_stack = true;
    ctrl(0x1176, u32s({30, 100}));
    UINT32 port = le32(f.sent[0].p, 4);
    ctrl(0x1178, u32s({0, 0, 0, 0, 200, port}));
    EXPECT_EQ(f.scn_taken, 0) << c.what;
    EXPECT_TRUE(f.jv.empty()) << c.what;
    if (c.cancel_before_stack) ctrl(0x117A, u32s({0, 200}));
    run_stack();
    EXPECT_EQ(f.scn_taken, c.taken) << c.what;
    if (!c.cancel_before_stack) {
      tBTA_JV ev = {};
      ev.rfc_start.status = BTA_JV_SUCCESS;
      ev.rfc_start.handle = 4;
      bts_rfcomm_srv_cback(BTA_JV_RFCOMM_START_EVT, &ev);
      EXPECT_EQ(f.sent.back().id, 0x1179) << c.what;
      EXPECT_EQ(f.sent.back().p[4], 5) << c.what;
      ctrl(0x117A, u32s({0, 200}));
      EXPECT_TRUE(f.freed_scn.empty()) << c.what << ": freed on the server thread";
      run_stack();
      EXPECT_EQ(f.freed_scn, (std::vector<UINT8>{5})) << c.what;
    }
    EXPECT_EQ(f.jv, c.jv) << c.what;
    EXPECT_EQ(btapp_bts_convert_rc_chan_to_scn(30), -1) << c.what << ": channel left behind";
    TearDown();
  }
}
