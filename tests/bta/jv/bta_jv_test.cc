// Generic connection module over faked RFCOMM, GAP, SDP and device-manager
// layers: server sessions, clients, congestion, PSM rules, security ids,
// records and discovery.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <vector>

#include "bta_jv_int.h"
#include "bta_sys_utl.h"
#include "gap_conn_api.h"
#include "port_api.h"

namespace {

// One faked RFCOMM port. Its handle is its index in `Fakes::ports` plus one, and tests call `mgmt`
// on it to play a peer connecting or leaving.
struct Port {
  bool server;
  UINT8 scn;
  tPORT_MGMT_CBACK* mgmt;
  bool removed;
  // Null until the module hands one to PORT_SetEventCallback; a test calls it directly to play a
  // flow control change.
  tPORT_EVENT_CBACK* event = nullptr;
};

// What the fakes record and the tests steer. SetUp replaces it with a fresh value, so port handles
// start from 1 and the counters from 0 in each test.
struct Fakes {
  // Messages wait here until pump() runs them, so a test can slip a port callback in between
  // posting a request and its handling.
  std::vector<BT_HDR*> queue;
  std::vector<Port> ports;
  std::vector<std::pair<tBTA_JV_EVT, tBTA_JV>> dm_events, ch_events;
  int port_writes = 0;
  int written_bytes = 0;
  std::set<UINT8> registered;
  UINT32 next_rec = 0x10000;
  int live_records = 0;
  std::vector<std::pair<UINT16, UINT8>> attrs;  // id, type
  UINT16 searched_uuid = 0;
  tSDP_DISC_DONE_CBACK* sdp_cb = nullptr;
  int inq_entries = 0;
  bool cancel_ok = true;
  std::vector<UINT8> cleared_sec;
} f;

// Copies the event data, as the tests read it long after the callback has returned.
void dm_cb(tBTA_JV_EVT e, tBTA_JV* p) {
  f.dm_events.push_back({e, *p});
}
void ch_cb(tBTA_JV_EVT e, tBTA_JV* p) {
  f.ch_events.push_back({e, *p});
}
// As the socket service does: a write's request id is its pool buffer, which
// goes back when the write event comes.
void freeing_cb(tBTA_JV_EVT e, tBTA_JV* p) {
  // Recorded before the free. The record keeps the request id only as a number, so it can still be
  // compared once the buffer is gone.
  ch_cb(e, p);
  // Runs for refused writes too: a write that never got its event would leave its buffer out of
  // the pool.
  if (e == BTA_JV_RFCOMM_WRITE_EVT) GKI_freebuf((void*)p->rfc_write.req_id);
}

// Plays the task that runs posted messages, oldest first, until none is left, including those a
// handler posts while it runs. Each message is taken off the queue before it runs, since a
// handler's post may move the vector's storage, and is freed only after its handler has returned.
void pump() {
  while (!f.queue.empty()) {
    BT_HDR* p = f.queue.front();
    f.queue.erase(f.queue.begin());
    bta_jv_sm_execute(p);
    GKI_freebuf(p);
  }
}

}  // namespace

// ---- profile system manager ----
void bta_sys_register(UINT8 id, const tBTA_SYS_REG*) {
  f.registered.insert(id);
}
void bta_sys_deregister(UINT8 id) {
  f.registered.erase(id);
}
BOOLEAN bta_sys_is_register(UINT8 id) {
  return f.registered.count(id) != 0;
}
void bta_sys_sendmsg(void* p) {
  f.queue.push_back((BT_HDR*)p);
}
void bta_dm_pm_active(const BD_ADDR) {}
BOOLEAN utl_set_device_class(tUTL_DEV_CLASS*, UINT8) {
  return TRUE;
}

// ---- device manager ----
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8 id) {
  f.cleared_sec.push_back(id);
  return 1;
}
// Hands out the same channel each time, which is why the disable test looks at `scn[3]`.
UINT8 BTM_AllocateSCN(void) {
  return 3;
}
BOOLEAN BTM_FreeSCN(UINT8) {
  return TRUE;
}
UINT16 BTM_ReadDiscoverability(UINT16*, UINT16*) {
  return 0;
}
tBTM_STATUS BTM_SetDiscoverability(UINT16, UINT16, UINT16) {
  return 0;
}
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB*) {
  return 0;
}
tBTM_STATUS BTM_ReadLocalDeviceName(char** p) {
  *p = nullptr;
  return 0;
}
tBTM_STATUS BTM_ReadRemoteDeviceName(const BD_ADDR, tBTM_CMPL_CB*) {
  return 0;
}
tBTM_STATUS BTM_SetEncryption(const BD_ADDR, tBTM_SEC_CALLBACK*, void*) {
  return 0;
}
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR, UINT8*) {
  return FALSE;
}
UINT8 BTM_GetSecurityMode(void) {
  return 0;
}
UINT8* BTM_ReadDeviceClass(void) {
  static UINT8 c[3];
  return c;
}
// Backs the inquiry walk, so `inq_entries` must not exceed 64.
static tBTM_INQ_INFO inq[64];
tBTM_INQ_INFO* BTM_InqFirstResult(void) {
  return f.inq_entries ? &inq[0] : nullptr;
}
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p) {
  // The position follows from the pointer, so `p` must point into `inq`. With 50 entries, &inq[49]
  // gives i = 50 and the walk ends with null.
  long i = p - inq + 1;
  return i < f.inq_entries ? &inq[i] : nullptr;
}
UINT16 L2CA_AllocatePSM(void) {
  return 0x1001;
}

// ---- RFCOMM ----
int RFCOMM_CreateConnection(UINT16, UINT8 scn, BOOLEAN is_server, UINT16, const BD_ADDR, UINT16* p_h,
                            tPORT_MGMT_CBACK* mgmt) {
  // Added before the handle is taken from the size, so the first port gets 1 and 0 stays free to
  // mean an empty slot in `rfc_hdl`.
  f.ports.push_back({is_server != 0, scn, mgmt, false});
  *p_h = (UINT16)f.ports.size();
  return PORT_SUCCESS;
}
int RFCOMM_RemoveConnection(UINT16 h) {
  // Only marked, not erased: erasing would shift the ports behind it and break the link between
  // handle and index.
  f.ports[h - 1].removed = true;
  return PORT_SUCCESS;
}
int RFCOMM_RemoveServer(UINT16 h) {
  return RFCOMM_RemoveConnection(h);
}
int PORT_SetEventCallback(UINT16 h, tPORT_EVENT_CBACK* cb) {
  // A handle out of range is ignored, though the call still reports 0.
  if (h >= 1 && h <= f.ports.size()) f.ports[h - 1].event = cb;
  return 0;
}
int PORT_SetEventMask(UINT16, UINT32) {
  return 0;
}
int PORT_SetDataCallback(UINT16, tPORT_DATA_CBACK*) {
  return 0;
}
int PORT_GetState(UINT16, tPORT_LINE_STATE* s) {
  memset(s, 0, sizeof *s);
  return 0;
}
int PORT_SetState(UINT16, const tPORT_LINE_STATE*) {
  return 0;
}
int PORT_CheckConnection(UINT16, BD_ADDR bd, UINT16* lcid) {
  memset(bd, 0x11, BD_ADDR_LEN);
  *lcid = 0x40;
  return 0;
}
int PORT_WriteData(UINT16, const char*, UINT16 len, UINT16* p_len) {
  // Calls and bytes are counted apart, and the whole length is reported as taken, so partial
  // writes do not arise in these tests.
  f.port_writes++;
  f.written_bytes += len;
  *p_len = len;
  return 0;
}
int PORT_ReadData(UINT16, char*, UINT16, UINT16* p_len) {
  *p_len = 0;
  return 0;
}
int PORT_GetRxQueueCnt(UINT16, UINT16* n) {
  *n = 0;
  return 0;
}

// ---- GAP ----
UINT16 GAP_ConnOpen(const char*, UINT8, BOOLEAN, const BD_ADDR, UINT16, const tL2CAP_CONFIG_PARAMS*,
                    UINT16, UINT8, tGAP_CONN_CBACK*) {
  return 0;
}
UINT16 GAP_ConnClose(UINT16) {
  return 0;
}
UINT16 GAP_ConnReadData(UINT16, UINT8*, UINT16, UINT16* n) {
  *n = 0;
  return 0;
}
UINT16 GAP_GetRxQueueCnt(UINT16, UINT32* n) {
  *n = 0;
  return 0;
}
UINT16 GAP_ConnWriteData(UINT16, const UINT8*, UINT16, UINT16*) {
  return 0;
}
const UINT8* GAP_ConnGetRemoteAddr(UINT16) {
  return nullptr;
}
UINT16 GAP_ConnGetRemMtuSize(UINT16) {
  return 0;
}

// ---- SDP ----
UINT32 SDP_CreateRecord(void) {
  // Up on create and down on delete, so a record left behind by a failed create shows in the
  // count.
  f.live_records++;
  return f.next_rec++;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  f.live_records--;
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8 type, UINT32, const UINT8*) {
  // The value is dropped; tests compare only ids, types and their order.
  f.attrs.push_back({id, type});
  return TRUE;
}
BOOLEAN SDP_DeleteAttribute(UINT32, UINT16) {
  return TRUE;
}
INT32 SDP_ReadRecord(UINT32, UINT8*, INT32*) {
  return 0;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB* p_db, UINT32, UINT16, const tSDP_UUID_VALUE* u, UINT16,
                            const UINT16*) {
  memset(p_db, 0, sizeof *p_db);
  // Only the 16-bit form is kept, whatever length the UUID carries.
  f.searched_uuid = u->uu.uuid16;
  return TRUE;
}
BOOLEAN SDP_ServiceSearchRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  // Kept, not called: the search stays open until the test calls `sdp_cb` itself, which is what
  // lets a second search or a cancel meet one in progress.
  f.sdp_cb = cb;
  return TRUE;
}
BOOLEAN SDP_CancelServiceSearch(tSDP_DISC_DB*) {
  return f.cancel_ok;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16, tSDP_DISC_REC*) {
  return nullptr;
}

void bta_jv_co_rfc_data(UINT32, UINT8*, UINT16) {}

namespace {

// Gives each test an enabled module with empty fakes. Requests are only posted by the API calls,
// so a test pumps before it looks at the result; port and SDP callbacks take effect at once.
class JvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool gki = false;
    if (!gki) {
      // Once per process; later set-ups go on with the same pools.
      GKI_init();
      gki = true;
    }
    // The queue holds bare pointers, so replacing `f` first would lose the buffers.
    for (BT_HDR* p : f.queue) GKI_freebuf(p);
    f = Fakes();
    // Enabling fails while the module is still enabled, so this relies on the disable in TearDown
    // having been pumped.
    ASSERT_EQ(BTA_JvEnable(dm_cb), BTA_JV_SUCCESS);
    pump();
  }
  void TearDown() override {
    BTA_JvDisable();
    pump();
  }
  // Newest event of a kind, or null if there was none. The pointer goes into `ch_events` and may
  // dangle once another event is added, so callers copy what they need later.
  const tBTA_JV* last_ch(tBTA_JV_EVT e) {
    for (auto it = f.ch_events.rbegin(); it != f.ch_events.rend(); ++it)
      if (it->first == e) return &it->second;
    return nullptr;
  }
  int count_ch(tBTA_JV_EVT e) {
    int n = 0;
    for (auto& x : f.ch_events) n += x.first == e;
    return n;
  }
};

TEST_F(JvTest, ServerSessionsClampAndSecondListeningPort) {
  BTA_JvRfcommStartServer(0, 0, 4, 0, ch_cb);
  pump();
  UINT32 h1 = last_ch(BTA_JV_RFCOMM_START_EVT)->rfc_start.handle;
  // Handles start at 1 and the block array at 0, hence the -1. The 0 sessions asked for became 1;
  // below, 5 become 2.
  EXPECT_EQ(bta_jv_cb.rfc_cb[h1 - 1].max_sess, 1);
  BTA_JvRfcommStartServer(0, 0, 5, 5, ch_cb);
  pump();
  UINT32 h2 = last_ch(BTA_JV_RFCOMM_START_EVT)->rfc_start.handle;
  EXPECT_EQ(bta_jv_cb.rfc_cb[h2 - 1].max_sess, 2);
  // The two-session server gets a connection: a second port listens in slot 1.
  UINT16 port = bta_jv_cb.rfc_cb[h2 - 1].rfc_hdl[0];
  // Not followed by a pump: the module opens the second port from within this callback.
  f.ports[port - 1].mgmt(PORT_SUCCESS, port);
  EXPECT_EQ(last_ch(BTA_JV_RFCOMM_OPEN_EVT)->rfc_open.handle, h2);
  UINT16 second = bta_jv_cb.rfc_cb[h2 - 1].rfc_hdl[1];
  ASSERT_NE(second, 0);
  // The session slot sits above the low byte, which names the block: with block handle 2, slot 0
  // reports 2 and slot 1 reports 0x102.
  EXPECT_EQ(bta_jv_cb.port_cb[second - 1].handle, h2 | 0x100);
  f.ports[second - 1].mgmt(PORT_SUCCESS, second);
  EXPECT_EQ(last_ch(BTA_JV_RFCOMM_OPEN_EVT)->rfc_open.handle, h2 | 0x100);
  // Both listen again after their peers leave: the second one to go is removed.
  f.ports[port - 1].mgmt(PORT_DLC_CLOSED, port);
  f.ports[second - 1].mgmt(PORT_DLC_CLOSED, second);
  EXPECT_TRUE(f.ports[second - 1].removed);
  EXPECT_EQ(bta_jv_cb.rfc_cb[h2 - 1].rfc_hdl[1], 0);
  EXPECT_TRUE(last_ch(BTA_JV_RFCOMM_CLOSE_EVT)->rfc_close.async);
}

TEST_F(JvTest, OneSessionServerListensAgainAndCloseOfListeningPortIsRefused) {
  BTA_JvRfcommStartServer(0, 0, 4, 1, ch_cb);
  pump();
  UINT32 h = last_ch(BTA_JV_RFCOMM_START_EVT)->rfc_start.handle;
  // Read once and used to the end of the test, since a server keeps its port when a peer leaves.
  UINT16 port = bta_jv_cb.rfc_cb[h - 1].rfc_hdl[0];
  f.ports[port - 1].mgmt(PORT_SUCCESS, port);
  // Stopped by its first peer's flow control when that peer leaves.
  f.ports[port - 1].event(PORT_EVT_FLOW_CHANGED, port);
  // A flow change event without a further flag counts as a stop, so the close below really has a
  // leftover stop to clear.
  ASSERT_TRUE(bta_jv_cb.port_cb[port - 1].cong);
  f.ports[port - 1].mgmt(PORT_DLC_CLOSED, port);
  EXPECT_TRUE(last_ch(BTA_JV_RFCOMM_CLOSE_EVT)->rfc_close.async);
  EXPECT_FALSE(f.ports[port - 1].removed);
  f.ports[port - 1].mgmt(PORT_SUCCESS, port);
  EXPECT_EQ(count_ch(BTA_JV_RFCOMM_OPEN_EVT), 2);
  // The next connection may write, as its port may: no flow event would
  // ever lift a stop left over from the last one.
  UINT8 data[4] = {};
  BTA_JvRfcommWrite(h, 1, data, 4);
  pump();
  EXPECT_EQ(last_ch(BTA_JV_RFCOMM_WRITE_EVT)->rfc_write.status, BTA_JV_SUCCESS);
  EXPECT_EQ(f.port_writes, 1);
  f.ports[port - 1].mgmt(PORT_DLC_CLOSED, port);
  BTA_JvRfcommClose(h);
  pump();
  EXPECT_EQ(last_ch(BTA_JV_RFCOMM_CLOSE_EVT)->rfc_close.status, BTA_JV_FAILURE);
  // A server is stopped by channel number, not by handle; the close event still carries the handle
  // from the start event.
  BTA_JvRfcommStopServer(4);
  pump();
  EXPECT_EQ(last_ch(BTA_JV_RFCOMM_CLOSE_EVT)->rfc_close.status, BTA_JV_SUCCESS);
  EXPECT_EQ(last_ch(BTA_JV_RFCOMM_CLOSE_EVT)->rfc_close.handle, h);
  EXPECT_TRUE(f.ports[port - 1].removed);
}

TEST_F(JvTest, RefusedClientFreesItsBlockAndCongestedWriteIsRefused) {
  BTA_JvRfcommConnect(0, 0, 7, (const UINT8*)"\1\2\3\4\5\6", ch_cb);
  pump();
  const tBTA_JV* init = last_ch(BTA_JV_RFCOMM_CL_INIT_EVT);
  ASSERT_EQ(init->rfc_cl_init.status, BTA_JV_SUCCESS);
  // Handle and security id are copied out now, because later events may move the storage `init`
  // points into.
  UINT32 h = init->rfc_cl_init.handle;
  UINT8 sec = init->rfc_cl_init.sec_id;
  UINT16 port = bta_jv_cb.rfc_cb[h - 1].rfc_hdl[0];
  f.ports[port - 1].mgmt(PORT_SUCCESS, port);
  // The peer's flow control says stop: a write comes back refused.
  bta_jv_cb.port_cb[port - 1].cong = 1;
  UINT8 data[4] = {};
  BTA_JvRfcommWrite(h, 99, data, 4);
  pump();
  const tBTA_JV* w = last_ch(BTA_JV_RFCOMM_WRITE_EVT);
  EXPECT_EQ(w->rfc_write.status, BTA_JV_FAILURE);
  EXPECT_TRUE(w->rfc_write.cong);
  // The request id comes back even on refusal, so the caller can tell which buffer to keep or
  // free.
  EXPECT_EQ(w->rfc_write.req_id, 99u);
  EXPECT_EQ(f.port_writes, 0);
  f.ports[port - 1].mgmt(PORT_DLC_CLOSED, port);
  const tBTA_JV* c = last_ch(BTA_JV_RFCOMM_CLOSE_EVT);
  EXPECT_EQ(c->rfc_close.status, BTA_JV_FAILURE);
  EXPECT_TRUE(c->rfc_close.async);
  // A client's block ends with its connection, unlike a server's, which stays to listen again.
  EXPECT_EQ(bta_jv_cb.rfc_cb[h - 1].handle, 0);
  EXPECT_EQ(bta_jv_cb.sec_id[sec - BTA_JV_FIRST_SERVICE_ID], 0);
  // With the block gone the refusal is the call's own return value, where the congested write
  // above was accepted and refused by event.
  EXPECT_EQ(BTA_JvRfcommWrite(h, 1, data, 4), BTA_JV_FAILURE);
}

// The peer's close is handled before a write posted just before it: the
// write still gets its event, so its buffer comes back, and its bytes never
// go down whatever connection the handle carries by then.
TEST_F(JvTest, WriteOvertakenByACloseComesBackUnsent) {
  struct Row {
    const char* what;
    bool server;
    // What happens between posting the write and running it.
    void (*between)(UINT32 h, UINT16 port);
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in `between`; they
  // work through their arguments and `f`.
  const Row rows[] = {
      {"client freed by its peer's close", false,
       [](UINT32, UINT16 port) { f.ports[port - 1].mgmt(PORT_DLC_CLOSED, port); }},
      {"client block taken by the next connect", false,
       [](UINT32 h, UINT16 port) {
         // Closing comes first so that the block is free for the next connect to take.
         f.ports[port - 1].mgmt(PORT_DLC_CLOSED, port);
         BTA_JvRfcommConnect(0, 0, 7, (const UINT8*)"\1\2\3\4\5\6", freeing_cb);
         // Run the connect alone: the write waits behind it.
         BT_HDR* w = f.queue.front();
         f.queue.erase(f.queue.begin());
         pump();
         // Back in line behind the finished connect, for the pump in the loop below.
         f.queue.push_back(w);
         // The row means something only if the new connection has the old handle.
         ASSERT_EQ(h, bta_jv_cb.rfc_cb[h - 1].handle);
         UINT16 next = bta_jv_cb.rfc_cb[h - 1].rfc_hdl[0];
         // The new connection is up and its port would take the bytes, so a refusal has to come
         // from the module.
         f.ports[next - 1].mgmt(PORT_SUCCESS, next);
       }},
      {"one-session server with its next peer on", true,
       [](UINT32, UINT16 port) {
         // Handle and port are both the same for the next peer, so neither tells the old write
         // from a new one.
         f.ports[port - 1].mgmt(PORT_DLC_CLOSED, port);
         f.ports[port - 1].mgmt(PORT_SUCCESS, port);
       }},
  };
  for (const Row& r : rows) {
    if (r.server)
      BTA_JvRfcommStartServer(0, 0, 4, 1, freeing_cb);
    else
      BTA_JvRfcommConnect(0, 0, 7, (const UINT8*)"\1\2\3\4\5\6", freeing_cb);
    pump();
    UINT32 h = r.server ? last_ch(BTA_JV_RFCOMM_START_EVT)->rfc_start.handle
                        : last_ch(BTA_JV_RFCOMM_CL_INIT_EVT)->rfc_cl_init.handle;
    UINT16 port = bta_jv_cb.rfc_cb[h - 1].rfc_hdl[0];
    f.ports[port - 1].mgmt(PORT_SUCCESS, port);
    // Counted before `b` is taken, so an equal count at the end shows that `b` came back.
    const UINT16 free_before = GKI_poolfreecount(GKI_POOL_ID_3);
    auto* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    ASSERT_NE(nullptr, b);
    // The request id is the buffer's address and the data sits right behind its header. What the
    // nine bytes hold does not matter, only whether they are sent.
    ASSERT_EQ(BTA_JV_SUCCESS, BTA_JvRfcommWrite(h, (tBTA_JV_REQ_ID)b, (UINT8*)(b + 1), 9));
    r.between(h, port);
    pump();
    EXPECT_EQ(0, f.written_bytes) << r.what;
    const tBTA_JV* w = last_ch(BTA_JV_RFCOMM_WRITE_EVT);
    ASSERT_NE(nullptr, w) << r.what;
    EXPECT_EQ(BTA_JV_FAILURE, w->rfc_write.status) << r.what;
    EXPECT_EQ((tBTA_JV_REQ_ID)b, w->rfc_write.req_id) << r.what;
    EXPECT_EQ(free_before, GKI_poolfreecount(GKI_POOL_ID_3)) << r.what;
    // Each row needs its own fresh module and counters. The last SetUp leaves the module enabled
    // for the fixture's own TearDown.
    TearDown();
    SetUp();
  }
}

TEST_F(JvTest, SecurityIdsRunOutAtTheFourteenthChannel) {
  // Uses channels 2 to 15, one security id each. The thirteenth server gets id 64 and the
  // fourteenth finds none left; events are indexed from 0, so these are 12 and 13.
  for (int i = 0; i < 14; i++) BTA_JvRfcommStartServer(0, 0, (UINT8)(2 + i), 1, ch_cb);
  pump();
  ASSERT_EQ(count_ch(BTA_JV_RFCOMM_START_EVT), 14);
  EXPECT_EQ(f.ch_events[12].second.rfc_start.status, BTA_JV_SUCCESS);
  EXPECT_EQ(f.ch_events[12].second.rfc_start.sec_id, 64);
  EXPECT_EQ(f.ch_events[13].second.rfc_start.status, BTA_JV_FAILURE);
}

TEST_F(JvTest, PsmRules) {
  // A valid PSM has an odd low byte and an even high byte: 0x1000 fails the first rule and 0x0101
  // the second. 1 and 3 pass both but belong to SDP and RFCOMM.
  struct {
    UINT16 psm;
    bool ok;
  } cases[] = {{1, false}, {3, false}, {0x1000, false}, {0x1001, true}, {0x0101, false},
               {9, true},  {25, true}, {0x1003, true}};
  for (auto& c : cases) EXPECT_EQ(bta_jv_check_psm(c.psm), c.ok) << c.psm;
  // 25 is AVDTP's PSM, refused only while the audio/video profile is registered, so the table
  // above has to run before this. 15 hangs on another id and is still free here.
  f.registered.insert(BTA_ID_AV);
  EXPECT_FALSE(bta_jv_check_psm(25));
  EXPECT_TRUE(bta_jv_check_psm(15));
  f.registered.insert(14);
  EXPECT_FALSE(bta_jv_check_psm(15));
}

TEST_F(JvTest, RecordsFromRawElements) {
  // Two elements in one buffer under one id; an id of 0 skips its buffer.
  UINT8 two[] = {0x08, 0x05, 0x19, 0x11, 0x01};  // uint8 5, uuid16 0x1101
  UINT8 skip[] = {0x08, 0x01};
  UINT16 ids[] = {0x0200, 0};
  UINT8* vals[] = {two, skip};
  INT32 sizes[] = {sizeof two, sizeof skip};
  BTA_JvCreateRecord(ids, vals, sizes, 2);
  pump();
  ASSERT_EQ(f.dm_events.back().first, BTA_JV_CREATE_RECORD_EVT);
  EXPECT_EQ(f.dm_events.back().second.create_rec.status, BTA_JV_SUCCESS);
  UINT32 id = f.dm_events.back().second.create_rec.handle;
  // The module's own id, counted from 1, not the SDP handle, which starts at 0x10000 in the fake.
  EXPECT_EQ(id, 1u);
  // The type is the top five bits of an element's first byte: 0x08 >> 3 = 1, an unsigned integer,
  // and 0x19 >> 3 = 3, a UUID. The skipped buffer adds nothing.
  EXPECT_EQ(f.attrs, (std::vector<std::pair<UINT16, UINT8>>{{0x0200, 1}, {0x0200, 3}}));
  // One element exactly, or nothing.
  UINT8 one[] = {0x09, 0x12, 0x34, 0x00};
  // 0x09 announces a two-byte integer, so the element is three bytes long: 4 leaves a byte over, 2
  // cuts it short and only 3 fits.
  BTA_JvAddAttribute(id, 0x0300, one, 4);
  BTA_JvAddAttribute(id, 0x0300, one, 2);
  BTA_JvAddAttribute(id, 0x0300, one, 3);
  pump();
  size_t n = f.dm_events.size();
  EXPECT_EQ(f.dm_events[n - 3].second.add_attr.status, BTA_JV_FAILURE);
  EXPECT_EQ(f.dm_events[n - 2].second.add_attr.status, BTA_JV_FAILURE);
  EXPECT_EQ(f.dm_events[n - 1].second.add_attr.status, BTA_JV_SUCCESS);
  // An element claiming more than its buffer holds fails the create and leaves no record.
  UINT8 cut[] = {0x25, 0x10, 'a'};
  UINT16 cid[] = {0x0100};
  UINT8* cv[] = {cut};
  INT32 cs[] = {sizeof cut};
  // 0x25 is a string with its length in the next byte: 0x10 claims 16 characters where one
  // follows.
  BTA_JvCreateRecord(cid, cv, cs, 1);
  pump();
  EXPECT_EQ(f.dm_events.back().second.create_rec.status, BTA_JV_FAILURE);
  EXPECT_EQ(f.live_records, 1);
  // Twenty in all, then the 21st fails and leaves no orphan.
  UINT16 zid[] = {0};
  // Id 0 skips the malformed buffer, so these make empty records. With the one from the start,
  // nineteen fill the table and the twentieth pass is the 21st create.
  for (int i = 0; i < 20; i++) BTA_JvCreateRecord(zid, cv, cs, 1);
  pump();
  EXPECT_EQ(f.dm_events.back().second.create_rec.status, BTA_JV_FAILURE);
  EXPECT_EQ(f.live_records, 20);
}

TEST_F(JvTest, DiscoveryStatesAndBounds) {
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  // With no UUID given, the search falls back to the public browse group.
  BTA_JvStartDiscovery(peer, 0, nullptr, 0, nullptr);
  pump();
  EXPECT_EQ(f.searched_uuid, UUID_SERVCLASS_PUBLIC_BROWSE_GROUP);
  // The first search has not been completed through `sdp_cb`, so this one is answered as busy.
  BTA_JvStartDiscovery(peer, 0, nullptr, 0, nullptr);
  pump();
  EXPECT_EQ(f.dm_events.back().first, BTA_JV_DISCOVERY_COMP_EVT);
  EXPECT_EQ(f.dm_events.back().second.status, BTA_JV_BUSY);
  BTA_JvCancelDiscovery();
  pump();
  // Taken after the cancel has run: its event comes only when SDP reports the search over.
  size_t n = f.dm_events.size();
  // Even a successful end counts as the cancel's end: exactly one event follows, and it is not a
  // discovery result.
  f.sdp_cb(SDP_SUCCESS);
  ASSERT_EQ(f.dm_events.size(), n + 1);
  EXPECT_EQ(f.dm_events.back().first, BTA_JV_CANCEL_DISCVRY_EVT);
  // Idle cancel answers at once; a full database still counts as success.
  BTA_JvCancelDiscovery();
  pump();
  EXPECT_EQ(f.dm_events.back().first, BTA_JV_CANCEL_DISCVRY_EVT);
  BTA_JvStartDiscovery(peer, 0, nullptr, 0, nullptr);
  pump();
  f.sdp_cb(SDP_DB_FULL);
  EXPECT_EQ(f.dm_events.back().first, BTA_JV_DISCOVERY_COMP_EVT);
  EXPECT_EQ(f.dm_events.back().second.status, BTA_JV_SUCCESS);
  // More than the request holds is refused, not cut.
  tSDP_UUID_VALUE uuids[4] = {};
  // Refused by the call itself, so no pump is needed.
  EXPECT_EQ(BTA_JvStartDiscovery(peer, 4, uuids, 0, nullptr), BTA_JV_FAILURE);
  UINT16 attrs[16] = {};
  EXPECT_EQ(BTA_JvStartDiscovery(peer, 1, uuids, 16, attrs), BTA_JV_FAILURE);
}

TEST_F(JvTest, PreknownDevicesCountAtMostForty) {
  f.inq_entries = 50;
  // A null address asks for the count. 50 devices are cut to 40, so 39 is the last valid index and
  // 40 gives -1.
  EXPECT_EQ(BTA_JvGetPreknownDevice(nullptr, 0), 40);
  BD_ADDR a;
  EXPECT_EQ(BTA_JvGetPreknownDevice(a, 39), 0);
  EXPECT_EQ(BTA_JvGetPreknownDevice(a, 40), -1);
  f.inq_entries = 0;
  EXPECT_EQ(BTA_JvGetPreknownDevice(a, 0), -1);
}

TEST_F(JvTest, DisableIsSilentAndFreesEverything) {
  UINT16 zid[] = {0};
  UINT8 v[] = {0x08, 1};
  UINT8* vals[] = {v};
  INT32 sz[] = {2};
  BTA_JvCreateRecord(zid, vals, sz, 1);
  // The fake allocates channel 3, which the disable has to give back.
  BTA_JvGetSCN();
  BTA_JvRfcommStartServer(0, 0, 9, 1, ch_cb);
  pump();
  // Counted once everything is set up, so any event caused by the disable would show as a
  // difference.
  size_t dm = f.dm_events.size(), ch = f.ch_events.size();
  BTA_JvDisable();
  pump();
  EXPECT_EQ(f.dm_events.size(), dm);
  EXPECT_EQ(f.ch_events.size(), ch);
  EXPECT_EQ(f.live_records, 0);
  EXPECT_EQ(bta_jv_cb.scn[3], 0);
  EXPECT_EQ(bta_jv_cb.rfc_cb[0].handle, 0);
  // A disabled module can be enabled again, but not twice in a row; this also leaves TearDown an
  // enabled module to disable.
  EXPECT_EQ(BTA_JvEnable(dm_cb), BTA_JV_SUCCESS);
  EXPECT_EQ(BTA_JvEnable(dm_cb), BTA_JV_FAILURE);
  pump();
}

}  // namespace
