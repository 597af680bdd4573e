// The object-share module on its own: its messages pumped by the test, the
// channel, inquiry, pairing and the borrowed push client and server faked.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_busapp_int.h"
#include "gap_conn_api.h"
#include "kstd_test_root.h"

namespace {

struct Fake {
  std::vector<std::string> calls;
  std::deque<BT_HDR*> queue;
  std::vector<tBTA_BUSAPP_EVT> events;
  std::vector<UINT8> errors;
  std::vector<UINT8> app_data;
  // Channels: 1 the acceptor, 2 and up initiators.
  UINT16 next_handle = 1;
  std::vector<UINT8> rx;  // what the next read returns
  std::vector<std::vector<UINT8>> written;
  BD_ADDR local = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x50};
  BD_ADDR remote = {};
  BD_ADDR just_works_peer = {};
  bool just_works = false;
  // Push client and server.
  UINT8 opc_state = 1;  // 0 disabled, 1 idle, 2 in use
  UINT8 ops_state = 1;  // 0 idle, 1 listening, 2 in use
  tBTA_OPC_CBACK* opc_cback = nullptr;
  tBTA_OPS_CBACK* ops_cback = nullptr;
  UINT16 timer_event = 0;
  std::string access_path;
  UINT8 access = 0xFF;
  bool has(const std::string& c) const {
    for (const auto& s : calls)
      if (s == c) return true;
    return false;
  }
};
Fake* f;

void OwnerOpc(tBTA_OPC_EVT, tBTA_OPC*) {}
void OwnerOps(tBTA_OPS_EVT, tBTA_OPS*) {}

}  // namespace

// ---- Fakes of the neighbours ----

void bta_sys_register(UINT8, const tBTA_SYS_REG*) {
  f->calls.push_back("sys_register");
}
void bta_sys_deregister(UINT8) {
  f->calls.push_back("sys_deregister");
}
void bta_sys_sendmsg(void* p) {
  f->queue.push_back((BT_HDR*)p);
}
void bta_sys_start_timer(TIMER_LIST_ENT* p, UINT16 type, INT32) {
  p->event = type;
  f->timer_event = type;
}
void bta_sys_stop_timer(TIMER_LIST_ENT*) {
  f->timer_event = 0;
}
UINT16 GAP_ConnOpen(const char*, UINT8 id, BOOLEAN server, const BD_ADDR, UINT16 psm,
                    const tL2CAP_CONFIG_PARAMS*, UINT16, UINT8, tGAP_CONN_CBACK*) {
  EXPECT_EQ(id, 51);
  EXPECT_EQ(psm, 0x5AE1);
  f->calls.push_back(server ? "open acceptor" : "open initiator");
  return server ? 1 : ++f->next_handle;
}
UINT16 GAP_ConnClose(UINT16 h) {
  f->calls.push_back("close " + std::to_string(h));
  return GAP_SUCCESS;
}
UINT16 GAP_ConnReadData(UINT16, UINT8* p, UINT16 max, UINT16* len) {
  *len = (UINT16)std::min<size_t>(max, f->rx.size());
  memcpy(p, f->rx.data(), *len);
  return GAP_SUCCESS;
}
UINT16 GAP_ConnWriteData(UINT16, const UINT8* p, UINT16 len, UINT16* sent) {
  f->written.emplace_back(p, p + len);
  *sent = len;
  return GAP_SUCCESS;
}
const UINT8* GAP_ConnGetRemoteAddr(UINT16) {
  return f->remote;
}
UINT16 GAP_GetRemoteDeviceName(const BD_ADDR, tGAP_CALLBACK*) {
  return GAP_CMD_INITIATED;
}
const char* BTM_SecReadDevName(const BD_ADDR) {
  return "Peer";
}
void BTM_GetLocalDeviceAddr(BD_ADDR a) {
  memcpy(a, f->local, BD_ADDR_LEN);
}
void BTA_DmSearch(const tBTM_INQ_PARMS* p, tBTA_SERVICE_MASK, tBTA_DM_SEARCH_CBACK*) {
  f->calls.push_back("search " + std::to_string(p->duration));
}
void BTA_DmSearchCancel(void) {
  f->calls.push_back("search cancel");
}
const UINT8* BTA_CheckEirData(const UINT8* p, UINT8 type, UINT8* len) {
  for (UINT8 n; (n = p[0]) != 0; p += n + 1)
    if (p[1] == type) {
      *len = (UINT8)(n - 1);
      return p + 2;
    }
  return nullptr;
}
UINT8 bta_dm_eir_add_vltn_spec(UINT8, UINT8, const UINT8*) {
  f->calls.push_back("eir add");
  return 1;
}
UINT8 bta_dm_eir_remove_vltn_spec(UINT8, UINT8, const UINT8*) {
  f->calls.push_back("eir remove");
  return 1;
}
void bta_dm_set_just_works(const BD_ADDR peer) {
  f->just_works = true;
  memcpy(f->just_works_peer, peer, BD_ADDR_LEN);
}
void bta_dm_reset_just_works(void) {
  f->just_works = false;
}
BOOLEAN bta_opc_is_idle_state(void) {
  return f->opc_state == 1;
}
BOOLEAN bta_opc_is_disabled_state(void) {
  return f->opc_state == 0;
}
void bta_opc_get_config(UINT8* sec, BOOLEAN* single, tBTA_OPC_CBACK** cb, UINT8* srm, UINT8* id) {
  *sec = 0x32;
  *single = TRUE;
  *cb = OwnerOpc;
  *srm = 0;
  *id = 7;
}
void bta_opc_internal_disable(void) {
  f->calls.push_back("opc disable");
}
void bta_opc_internal_enable(UINT8 sec, BOOLEAN single, tBTA_OPC_CBACK* cb, UINT8, UINT8,
                             BOOLEAN restore) {
  f->opc_cback = cb;
  f->calls.push_back(std::string("opc enable") + (restore ? " restore" : "") +
                     (cb == OwnerOpc ? " owner" : "") + " sec " + std::to_string(sec) +
                     " single " + std::to_string(single));
  if (!restore) cb(BTA_OPC_ENABLE_EVT, nullptr);
}
void bta_opc_internal_connect(const BD_ADDR) {
  f->calls.push_back("opc connect");
}
void BTA_OpcEnable(UINT8, tBTA_OPC_CBACK* cb, BOOLEAN, UINT8, UINT8) {
  f->opc_cback = cb;
  f->calls.push_back("BTA_OpcEnable");
}
void BTA_OpcDisable(void) {
  f->calls.push_back("BTA_OpcDisable");
}
void BTA_OpcClose(void) {
  f->calls.push_back("BTA_OpcClose");
}
void BTA_OpcPush(const BD_ADDR, tBTA_OP_FMT fmt, const char* p) {
  f->calls.push_back("push " + std::to_string(fmt) + " " + p);
}
BOOLEAN bta_ops_is_idle_state(void) {
  return f->ops_state == 0;
}
BOOLEAN bta_ops_is_listen_state(void) {
  return f->ops_state == 1;
}
void bta_ops_get_config(UINT8* sec, tBTA_OP_FMT_MASK* fm, char* name, tBTA_OPS_CBACK** cb,
                        UINT8* srm, UINT8* id) {
  *sec = 0x12;
  *fm = 0x3F;
  strcpy(name, "OPP Server");
  *cb = OwnerOps;
  *srm = 1;
  *id = 6;
}
void bta_ops_internal_disable(void) {
  f->calls.push_back("ops disable");
  f->ops_state = 0;
}
void bta_ops_internal_enable(UINT8, tBTA_OP_FMT_MASK fm, const char* name, tBTA_OPS_CBACK* cb,
                             UINT8, UINT8, BOOLEAN restore) {
  f->ops_cback = cb;
  f->ops_state = 1;
  f->calls.push_back(std::string("ops enable") + (restore ? " restore" : "") + " fmt " +
                     std::to_string(fm) + " " + name);
  if (!restore) cb(BTA_OPS_ENABLE_EVT, nullptr);
}
void BTA_OpsClose(void) {
  f->calls.push_back("BTA_OpsClose");
}
void BTA_OpsAccessRsp(tBTA_OP_OPER, tBTA_OP_ACCESS a, const char* p) {
  f->access = a;
  f->access_path = p ? p : "";
}

namespace {

constexpr UINT8 kApp = 31;
const char kName[] = "com.veltrane.btvornu";

void AppCback(tBTA_BUSAPP_EVT e, tBTA_BUSAPP* p) {
  f->events.push_back(e);
  if (e == BTA_BUSAPP_ERROR_EVT) f->errors.push_back(p->error);
  if (e == BTA_BUSAPP_APP_DATA_EVT) f->app_data.assign(p->app_data.p_data, p->app_data.p_data + p->app_data.len);
}

class BusAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f = &fake;
    appl_trace_level = 5;
    GKI_init();
    memset(&bta_busapp_cb, 0, sizeof bta_busapp_cb);
    ASSERT_EQ(BTA_BusAppRegister(kApp, AppCback, kName, "/sdcard/share/", 0), 0);
    pump();
  }
  void TearDown() override {
    pump();
    if (bta_busapp_cb.p_folder) GKI_freebuf(bta_busapp_cb.p_folder);
    f = nullptr;
  }
  void pump() {
    while (!fake.queue.empty()) {
      BT_HDR* p = fake.queue.front();
      fake.queue.pop_front();
      bta_busapp_hdl_event(p);
      GKI_freebuf(p);
    }
  }
  void post(UINT16 event) {
    bta_busapp_post(event);
    pump();
  }
  void gap(UINT16 handle, UINT16 event) {
    bta_busapp_gap_conn_cback(handle, event);
    pump();
  }
  void found(const BD_ADDR peer) {
    auto* m = (tBTA_BUSAPP_FOUND*)GKI_getbuf(sizeof(tBTA_BUSAPP_FOUND));
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_BUSAPP_SM_FOUND_EVT;
    memcpy(m->peer.bd_addr, peer, BD_ADDR_LEN);
    strcpy(m->peer.name, "Peer");
    bta_sys_sendmsg(m);
    pump();
  }
  // Active connect up to the search.
  void active_search() {
    ASSERT_EQ(BTA_BusAppActiveConnect(kApp, 30), 0);
    pump();
    ASSERT_EQ(bta_busapp_cb.state, BTA_BUSAPP_ACTIVE_SEARCH_ST);
    ASSERT_TRUE(fake.has("search 23")) << "30 s in 1.28 s units";
  }
  // A peer with a higher address connects to the acceptor and asks.
  void exchanged() {
    active_search();
    memcpy(fake.remote, kHigher, BD_ADDR_LEN);
    gap(1, GAP_EVT_CONN_OPENED);
    ASSERT_EQ(bta_busapp_cb.state, BTA_BUSAPP_EXCHANGING_HASH_ST);
    fake.rx = request(BTA_BUSAPP_MSG_REQ, bta_busapp_cb.hash);
    gap(1, GAP_EVT_CONN_DATA_AVAIL);
    ASSERT_EQ(bta_busapp_cb.state, BTA_BUSAPP_W4_CONN_ST);
  }
  void connected() {
    exchanged();
    fake.opc_cback(BTA_OPC_OPEN_EVT, nullptr);
    fake.ops_cback(BTA_OPS_OPEN_EVT, nullptr);
    pump();
    ASSERT_EQ(bta_busapp_cb.state, BTA_BUSAPP_CONNECTED_ST);
  }
  static std::vector<UINT8> request(UINT8 type, UINT32 hash) {
    return {type, 0, 7, 6, 0, 4, (UINT8)(hash >> 24), (UINT8)(hash >> 16), (UINT8)(hash >> 8),
            (UINT8)hash};
  }
  static constexpr BD_ADDR kHigher = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x90};
  static constexpr BD_ADDR kLower = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x10};
  Fake fake;
  LogCapture log;
};

TEST(BusAppHash, EmptyNameIsTheStartValueAndNamesDiffer) {
  EXPECT_EQ(bta_busapp_get_hash(""), BTA_BUSAPP_HASH_INIT);
  EXPECT_EQ(bta_busapp_get_hash(nullptr), BTA_BUSAPP_HASH_INIT);
  EXPECT_NE(bta_busapp_get_hash("a"), bta_busapp_get_hash("b"));
  // Names of 12 characters and more run through the block loop.
  EXPECT_NE(bta_busapp_get_hash("com.veltrane.btvornu"), bta_busapp_get_hash("com.veltrane.btvornv"));
  // The same name hashes the same on every phone: a hash of UTF-16LE bytes.
  const UINT8 utf16[] = {'a', 0, 'b', 0};
  EXPECT_EQ(bta_busapp_get_hash("ab"), bta_busapp_calculate_hash(utf16, 4, BTA_BUSAPP_HASH_INIT));
}

TEST(BusAppEir, OnlyTheOwnHashInTheMakersDataMatches) {
  const UINT32 h = 0x11223344;
  struct Case {
    const char* what;
    std::vector<UINT8> eir;
    bool match;
  } cases[] = {
      {"hash entry", {9, 0xFF, 0x0F, 0x00, 0, 4, 0x44, 0x33, 0x22, 0x11, 0}, true},
      {"after another entry", {12, 0xFF, 0x0F, 0x00, 5, 1, 9, 0, 4, 0x44, 0x33, 0x22, 0x11, 0}, true},
      {"other company", {9, 0xFF, 0x10, 0x00, 0, 4, 0x44, 0x33, 0x22, 0x11, 0}, false},
      {"other hash", {9, 0xFF, 0x0F, 0x00, 0, 4, 0x45, 0x33, 0x22, 0x11, 0}, false},
      {"shorter than 8", {7, 0xFF, 0x0F, 0x00, 0, 4, 0x44, 0x33, 0}, false},
      {"entry past the end", {9, 0xFF, 0x0F, 0x00, 1, 9, 0, 4, 0x44, 0x33, 0}, false},
      {"no maker data", {3, 0x09, 'A', 'B', 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bta_busapp_search_vltn_aware(c.eir.data(), h), c.match) << c.what;
}

TEST_F(BusAppTest, MessagesAreBuiltAndCheckedAgainstTheBytesRead) {
  UINT8 data[16];
  for (int i = 0; i < 16; i++) data[i] = (UINT8)('a' + i);
  ASSERT_EQ(BTA_BusAppSetAppInfo(kApp, data, 16), 0);
  UINT8 msg[BTA_BUSAPP_MSG_MAX];
  UINT16 n = bta_busapp_build_msg(BTA_BUSAPP_MSG_RSP, msg);
  ASSERT_EQ(n, 29);
  EXPECT_EQ(msg[1] << 8 | msg[2], 26) << "what follows: data + 10";
  EXPECT_TRUE(bta_busapp_parse_msg(msg, n, BTA_BUSAPP_MSG_RSP));
  EXPECT_EQ(fake.app_data, std::vector<UINT8>(data, data + 16));
  EXPECT_FALSE(bta_busapp_parse_msg(msg, n, BTA_BUSAPP_MSG_REQ)) << "type";
  EXPECT_FALSE(bta_busapp_parse_msg(msg, 9, BTA_BUSAPP_MSG_RSP)) << "9 bytes";
  // Data cut short: the hash still counts, the data is not handed on.
  fake.app_data.clear();
  EXPECT_TRUE(bta_busapp_parse_msg(msg, 20, BTA_BUSAPP_MSG_RSP));
  EXPECT_TRUE(fake.app_data.empty());
  msg[12] = 65;  // more than an application may send
  EXPECT_TRUE(bta_busapp_parse_msg(msg, n, BTA_BUSAPP_MSG_RSP));
  EXPECT_TRUE(fake.app_data.empty());
  ASSERT_EQ(BTA_BusAppSetAppInfo(kApp, nullptr, 0), 0);
  EXPECT_EQ(bta_busapp_build_msg(BTA_BUSAPP_MSG_REQ, msg), 10);
  EXPECT_EQ(msg[2], 7);
}

TEST_F(BusAppTest, RegistrationAndAppDataLimits) {
  EXPECT_EQ(BTA_BusAppRegister(5, AppCback, "other", "/x", 0), 1);
  EXPECT_EQ(BTA_BusAppDeregister(5), 1);
  UINT8 data[65] = {};
  EXPECT_EQ(BTA_BusAppSetAppInfo(kApp, data, 65), 1);
  EXPECT_TRUE(log.has("too many app data"));
  EXPECT_EQ(BTA_BusAppSetAppInfo(kApp, data, 64), 0);
  EXPECT_STREQ(bta_busapp_cb.p_folder, "/sdcard/share");
}

TEST_F(BusAppTest, RaceTheHigherAddressConnectsTheOtherWaits) {
  active_search();
  EXPECT_TRUE(fake.has("eir add"));
  found(kLower);  // we are higher
  EXPECT_TRUE(log.has("This side wins race"));
  EXPECT_TRUE(fake.has("close 1")) << "the acceptor";
  EXPECT_TRUE(fake.has("open initiator"));
  EXPECT_TRUE(fake.just_works);
  EXPECT_EQ(memcmp(fake.just_works_peer, kLower, 6), 0) << "only the peer pairs without asking";
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_EXCHANGING_HASH_ST);
  // The initiator opens and asks; the answer matches.
  gap(2, GAP_EVT_CONN_OPENED);
  EXPECT_FALSE(fake.just_works);
  ASSERT_EQ(fake.written.size(), 1u);
  EXPECT_EQ(fake.written[0][0], BTA_BUSAPP_MSG_REQ);
  fake.rx = request(BTA_BUSAPP_MSG_RSP, bta_busapp_cb.hash);
  gap(2, GAP_EVT_CONN_DATA_AVAIL);
  EXPECT_TRUE(fake.has("opc connect"));
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_W4_CONN_ST);
  EXPECT_EQ(fake.timer_event, BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT);
}

TEST_F(BusAppTest, RaceLowerAddressWaitsThenConnectsAfterItsTimer) {
  active_search();
  found(kHigher);
  EXPECT_TRUE(log.has("Peer side wins race"));
  EXPECT_FALSE(fake.has("open initiator"));
  EXPECT_TRUE(fake.just_works);
  EXPECT_EQ(memcmp(fake.just_works_peer, kHigher, 6), 0);
  EXPECT_EQ(fake.timer_event, BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT);
  post(BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT);
  EXPECT_TRUE(fake.has("open initiator"));
}

TEST_F(BusAppTest, AcceptorPairingKeepsConfirmation) {
  active_search();
  EXPECT_FALSE(fake.just_works) << "the acceptor may be reached by any device";
}

TEST_F(BusAppTest, AnotherHashEndsTheExchangeAndHandsTheModulesBack) {
  active_search();
  found(kLower);
  gap(2, GAP_EVT_CONN_OPENED);
  fake.rx = request(BTA_BUSAPP_MSG_RSP, bta_busapp_cb.hash ^ 1);
  gap(2, GAP_EVT_CONN_DATA_AVAIL);
  EXPECT_EQ(fake.errors, std::vector<UINT8>{BTA_BUSAPP_ERR_HASH});
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_REGISTERED_ST);
  EXPECT_TRUE(fake.has("opc enable restore owner sec 50 single 1"));
  EXPECT_TRUE(fake.has("ops enable restore fmt 63 OPP Server"));
}

TEST_F(BusAppTest, AcceptorGivenAnotherHashSendsNothingAndWaits) {
  active_search();
  memcpy(fake.remote, kHigher, BD_ADDR_LEN);
  gap(1, GAP_EVT_CONN_OPENED);
  fake.rx = request(BTA_BUSAPP_MSG_REQ, bta_busapp_cb.hash + 1);
  gap(1, GAP_EVT_CONN_DATA_AVAIL);
  EXPECT_TRUE(fake.written.empty());
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_EXCHANGING_HASH_ST);
  ASSERT_EQ(BTA_BusAppDeregister(kApp), 0);
  pump();
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_NOT_REGISTERED_ST);
}

TEST_F(BusAppTest, ForeignPushDuringTheSearchIsClosed) {
  active_search();
  fake.ops_cback(BTA_OPS_OPEN_EVT, nullptr);
  pump();
  EXPECT_TRUE(fake.has("BTA_OpsClose"));
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_ACTIVE_SEARCH_ST);
}

TEST_F(BusAppTest, PushesGoIntoTheFolderPullsAreRefused) {
  active_search();
  // Any object alone: a card's known format is refused by the server.
  EXPECT_TRUE(fake.has("ops enable fmt 64 " + std::string(kName)));
  tBTA_OPS d;
  memset(&d, 0, sizeof d);
  char name[] = "../../etc/passwd";
  d.access.p_name = name;
  d.access.oper = BTA_OP_OPER_PUSH;
  fake.ops_cback(BTA_OPS_ACCESS_EVT, &d);
  EXPECT_EQ(fake.access, BTA_OP_ACCESS_ALLOW);
  EXPECT_EQ(fake.access_path, "/sdcard/share/passwd");
  d.access.oper = BTA_OP_OPER_PULL;
  fake.ops_cback(BTA_OPS_ACCESS_EVT, &d);
  EXPECT_EQ(fake.access, BTA_OP_ACCESS_FORBID);
}

TEST_F(BusAppTest, DeregisterWhileConnectedClosesBothWithoutDisconnectedEvent) {
  connected();
  EXPECT_EQ(log.count("Cancel timer for BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT"), 1);
  ASSERT_EQ(BTA_BusAppSendObject(kApp, 0xFF, "/sdcard/out/a.txt"), 0);
  pump();
  EXPECT_TRUE(fake.has("push 255 /sdcard/out/a.txt"));
  ASSERT_EQ(BTA_BusAppDeregister(kApp), 0);
  pump();
  EXPECT_TRUE(fake.has("BTA_OpcClose"));
  EXPECT_EQ(fake.timer_event, BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT);
  fake.opc_cback(BTA_OPC_CLOSE_EVT, nullptr);
  pump();
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_CONNECTED_ST) << "the server is still connected";
  post(BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT);
  EXPECT_TRUE(fake.has("BTA_OpsClose"));
  fake.ops_cback(BTA_OPS_CLOSE_EVT, nullptr);
  pump();
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_NOT_REGISTERED_ST);
  for (auto e : fake.events) EXPECT_NE(e, BTA_BUSAPP_DISCONNECTED_EVT);
}

TEST_F(BusAppTest, DisconnectThenASecondSessionWithTheSameFolder) {
  connected();
  ASSERT_EQ(BTA_BusAppDisconnect(kApp), 0);
  pump();
  fake.opc_cback(BTA_OPC_CLOSE_EVT, nullptr);
  fake.ops_cback(BTA_OPS_CLOSE_EVT, nullptr);
  pump();
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_REGISTERED_ST);
  EXPECT_EQ(fake.events.back(), BTA_BUSAPP_DISCONNECTED_EVT);
  fake.calls.clear();
  fake.written.clear();
  connected();
  EXPECT_STREQ(bta_busapp_cb.p_folder, "/sdcard/share");
}

TEST_F(BusAppTest, SearchWithoutAPeerRestoresAndEnds) {
  active_search();
  post(BTA_BUSAPP_SM_SEARCH_CMPL_EVT);
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_REGISTERED_ST);
  EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), BTA_BUSAPP_SEARCH_COMP_EVT), 1);
  EXPECT_TRUE(fake.has("eir remove"));
}

TEST_F(BusAppTest, ClientInUseByItsOwnerIsNotTaken) {
  fake.opc_state = 2;
  ASSERT_EQ(BTA_BusAppActiveConnect(kApp, 30), 0);
  pump();
  EXPECT_TRUE(log.has("Enable OPC failed"));
  EXPECT_EQ(fake.errors, std::vector<UINT8>{BTA_BUSAPP_ERR_INTERNAL});
  EXPECT_FALSE(fake.has("BTA_OpcEnable"));
  EXPECT_EQ(bta_busapp_cb.state, BTA_BUSAPP_REGISTERED_ST);
}

}  // namespace
