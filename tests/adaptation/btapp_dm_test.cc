// The device application with the stack idle: the inquiry database's order
// as results arrive, a known device merged without its key, and the Device
// ID configuration file.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bta_sys_api.h"
#include "bta_av_api.h"
#include "btapp_api.h"
#include "btapp_av.h"
#include "btapp_dm.h"
#include "hci_api.h"
#include "kst_cfg.h"
#include "kst_if_int.h"
#include "kstd_test_root.h"
#include "qre_stack_call.h"
#include "sdp_int.h"
#include "stack_call_test.h"
#include "task_collector.h"
#include "utl_api.h"

namespace {

class BtappDm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GKI_init(); }
  void SetUp() override {
    memset(&btui_inq_db, 0, sizeof btui_inq_db);
    memset(&btui_device_db, 0, sizeof btui_device_db);
  }
};

// One inquiry result as the search callback mails it.
void Result(UINT8 last, INT8 rssi, bool limited = false, UINT8* p_eir = nullptr) {
  struct {
    BT_HDR hdr;
    tBTA_DM_INQ_RES r;
  } m;
  memset(&m, 0, sizeof m);
  m.hdr.event = BTAPP_DM_SEARCH_MAIL_EVT;
  m.hdr.layer_specific = BTA_DM_INQ_RES_EVT;
  m.hdr.len = sizeof m.r;
  const BD_ADDR a = {0, 0x11, 0x22, 0x33, 0x44, last};
  bdcpy(m.r.bd_addr, a);
  m.r.dev_class[1] = limited ? 0x22 : 0x02;
  m.r.is_limited = limited;
  m.r.rssi = rssi;
  m.r.p_eir = p_eir;
  btapp_dm_search_handle_events(&m.hdr);
}

std::vector<int> Order() {
  std::vector<int> o;
  for (int i = 0; i < btui_inq_db.rem_index; i++)
    o.push_back(btui_inq_db.remote_device[i].bd_addr[5]);
  return o;
}

TEST_F(BtappDm, InquiryOrderTable) {
  struct R {
    UINT8 last;
    INT8 rssi;
    bool limited;
  };
  struct Case {
    const char* what;
    std::vector<R> results;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"equal sums keep arrival order", {{1, -60, 0}, {2, -50, 0}, {3, -60, 0}}, {2, 1, 3}},
      {"limited discoverable gets 30", {{1, -50, 0}, {2, -70, 1}}, {2, 1}},
      {"unknown strength stays last, passed by known ones",
       {{1, -60, 0}, {2, 127, 0}, {3, -80, 0}},
       {1, 3, 2}},
      {"a stronger result passes an unknown one", {{1, 127, 0}, {2, -40, 0}}, {2, 1}},
      {"a second result moves the record", {{1, -60, 0}, {2, -50, 0}, {1, -40, 0}}, {1, 2}},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const R& r : c.results) Result(r.last, r.rssi, r.limited);
    EXPECT_EQ(Order(), c.order) << c.what;
  }
}

TEST_F(BtappDm, KnownDeviceMergedWithFreshRssiAndNoKey) {
  const BD_ADDR a = {0, 0x11, 0x22, 0x33, 0x44, 7};
  tBTUI_DEVICE_RECORD* d = btui_alloc_device_record(a);
  ASSERT_NE(d, nullptr);
  strcpy(d->name, "Known");
  memset(d->link_key, 0xA5, 16);
  d->link_key_present = TRUE;
  d->rssi = -90;
  d->services = 0x20;
  Result(7, -42);
  ASSERT_EQ(btui_inq_db.rem_index, 1);
  const tBTUI_DEVICE_RECORD& r = btui_inq_db.remote_device[0];
  EXPECT_STREQ(r.name, "Known");
  EXPECT_EQ(r.rssi, -42);
  EXPECT_EQ(r.services, 0x20u);
  EXPECT_FALSE(r.link_key_present);
  for (UINT8 b : r.link_key) EXPECT_EQ(b, 0);
}

TEST_F(BtappDm, BlockListGrowsAndUnblocks) {
  tDTUN_DEVICE_METHOD m;
  memset(&m, 0, sizeof m);
  m.hdr.len = 7;
  m.params[6] = 1;
  for (int i = 0; i < 33; i++) {
    m.params[5] = (UINT8)i;
    btapp_dm_BlockDev(&m);
    EXPECT_EQ(btapp_dm_block_list_capacity(), i < 32 ? 32u : 64u) << i;
  }
  // Blocking again and then allowing changes the one entry.
  m.params[5] = 3;
  m.params[6] = 0;
  btapp_dm_BlockDev(&m);
  EXPECT_EQ(btapp_dm_block_list_capacity(), 64u);
}

TEST_F(BtappDm, DidConfSections) {
  ScratchRoot root;
  root.write("/etc/bluetooth/did.conf",
             "# device id\n"
             "[DID]\n"
             "recordNumber = 1\n"
             "vendorId 0x0123  # hex\n"
             "\n"
             "[DID]\n"
             "recordNumber=\"2\" primaryRecord=TRUE\n"
             "serviceDescription 'phone'\n"
             "[other]\n"
             "recordNumber 9\n"
             "[DID]\n"
             "VendorId 5\n");
  ASSERT_TRUE(kst_cfg_parse_conf_file(1));
  EXPECT_STREQ(btapp_conf_value("[DID]"), "1");
  EXPECT_STREQ(btapp_conf_value("recordNumber"), "1");
  EXPECT_STREQ(btapp_conf_value("vendorId"), "0x0123");
  ASSERT_TRUE(kst_cfg_parse_conf_file(2));
  EXPECT_STREQ(btapp_conf_value("recordNumber"), "2");
  EXPECT_STREQ(btapp_conf_value("primaryRecord"), "TRUE");
  EXPECT_STREQ(btapp_conf_value("serviceDescription"), "phone");
  EXPECT_FALSE(kst_cfg_parse_conf_file(3)) << "a key with a capital first letter refuses it";
  EXPECT_FALSE(kst_cfg_parse_conf_file(4)) << "not in the file";
  root.write("/etc/bluetooth/did.conf", "");
  unlink(root.path("/etc/bluetooth/did.conf").c_str());
  EXPECT_FALSE(kst_cfg_parse_conf_file(1));
}

// The entry points of an in-daemon user interface on the device list.
TEST_F(BtappDm, LocalUiDeviceListOperations) {
  ScratchRoot root;
  const BD_ADDR a = {0, 0x11, 0x22, 0x33, 0x44, 1}, b = {0, 0x11, 0x22, 0x33, 0x44, 2};
  tBTUI_DEVICE_RECORD rec = {};
  rec.in_use = TRUE;
  bdcpy(rec.bd_addr, a);
  rec.services = 1u << 5;
  btapp_dm_ui.p_ui_rec = &rec;
  ASSERT_TRUE(btapp_dm_add_device());
  std::string long_name(200, 'n');
  ASSERT_TRUE(btapp_dm_rename_device(&rec, long_name.c_str()));
  EXPECT_EQ(strlen(btui_get_device_record(a)->short_name), (size_t)BTUI_LOCAL_NAME_LENGTH);
  EXPECT_TRUE(btapp_dm_set_trusted(1u << 18, &rec));
  EXPECT_TRUE(btui_get_device_record(a)->is_trusted);
  EXPECT_EQ(btui_get_device_record(a)->services, (1u << 5) | (1u << 18));
  btapp_dm_set_not_trusted(&rec);
  EXPECT_FALSE(btui_get_device_record(a)->is_trusted);

  // A dedicated bonding in progress holds off a second one.
  btapp_dm_ui.dd_bonding = 0;
  btapp_dm_bond(&rec);
  tBTUI_DEVICE_RECORD other = rec;
  bdcpy(other.bd_addr, b);
  btapp_dm_bond(&other);
  EXPECT_EQ(bdcmp(btapp_dm_ui.dd_bd_addr, a), 0);
  btapp_dm_bond_cancel(&rec);
  EXPECT_EQ(btapp_dm_ui.dd_bonding, 0);

  // The list: stored and found records with a service of the mask, never
  // more than the room given.
  tBTUI_INQ_DB& inq = btui_inq_db;
  inq.remote_device[0] = other;
  inq.remote_device[0].services = 1u << 6;
  tBTUI_DEVICE_RECORD out[4];
  struct {
    tBTA_SERVICE_MASK services;
    BOOLEAN skip_stored;
    UINT8 room, result, count;
  } rows[] = {
      {0, FALSE, 4, BTAPP_DM_LIST_FOUND, 2},      {1u << 6, FALSE, 4, BTAPP_DM_LIST_FOUND, 1},
      {1u << 5, TRUE, 4, BTAPP_DM_LIST_EMPTY, 0}, {1u << 20, FALSE, 4, BTAPP_DM_LIST_EMPTY, 0},
      {0, FALSE, 1, BTAPP_DM_LIST_FOUND, 1},
  };
  for (auto& r : rows) {
    UINT8 n = r.room;
    EXPECT_EQ(btapp_dm_db_get_device_list(r.services, out, &n, r.skip_stored), r.result);
    EXPECT_EQ(n, r.count) << std::hex << r.services;
  }

  // Authorizing for good makes an unknown peer a trusted record.
  bdcpy(btapp_dm_ui.ui_bd_addr, b);
  btapp_dm_ui.ui_auth_service = 6;
  btapp_dm_ui.ui_auth_pending = 1;
  btapp_dm_authorize_resp(1);
  EXPECT_EQ(btui_get_device_record(b), nullptr) << "a one-time answer stores nothing";
  btapp_dm_authorize_resp(0);
  ASSERT_NE(btui_get_device_record(b), nullptr);
  EXPECT_TRUE(btui_get_device_record(b)->is_trusted);
  EXPECT_EQ(btui_get_device_record(b)->services, 1u << 6);
  EXPECT_EQ(btapp_dm_ui.ui_auth_pending, 0);

  btapp_dm_set_local_name(long_name.c_str());
  EXPECT_EQ(strlen(btui_device_db.local_device_name), (size_t)BTUI_LOCAL_NAME_LENGTH);
  btapp_dm_ui.p_ui_rec = btui_get_device_record(a);
  EXPECT_FALSE(btapp_dm_stored_device_unbond()) << "no key, nothing to remove";
  btapp_dm_ui.p_ui_rec = nullptr;
}

// The search of an in-daemon user interface starts from an empty database
// with its service filter; its discovery mask drops what it never asks for.
TEST_F(BtappDm, LocalUiSearchAndDiscoverMask) {
  Result(1, -40);
  ASSERT_EQ(btui_inq_db.rem_index, 1);
  btapp_dm_search(1u << 18, nullptr);
  EXPECT_EQ(btui_inq_db.rem_index, 0);
  EXPECT_EQ(btapp_dm_ui.search_services, 1u << 18);
  tBTAPP_DM_UI_CFG saved = btapp_dm_ui_cfg;
  struct {
    tBTAPP_DM_UI_CFG cfg;
    tBTA_SERVICE_MASK mask;
  } rows[] = {
      {{0x1FF, FALSE, FALSE, 0}, 0x061},
      {{0x1FF, TRUE, TRUE, 0}, 0x1E1},
      {{0x001, FALSE, FALSE, '3'}, 0x009},
      {{0x001, FALSE, FALSE, 'x'}, 0x001},
  };
  for (auto& r : rows) {
    btapp_dm_ui_cfg = r.cfg;
    EXPECT_EQ(btapp_dm_ui_discover_mask(), r.mask);
  }
  btapp_dm_ui_cfg = saved;
}

// The fixed test record goes into the local database and reads back.
TEST_F(BtappDm, LocalDiTestRecord) {
  ASSERT_EQ(btapp_dm_add_di_record(), 0);
  tSDP_DEVICE_ID_READ r = {};
  ASSERT_EQ(btapp_dm_get_di_local_record(&r, btapp_dm_ui.ui_di_handle), 0);
  EXPECT_EQ(r.rec.vendor, 0x0011);
  EXPECT_EQ(r.rec.vendor_id_source, 1);
  EXPECT_EQ(r.rec.product, 0x1234);
  EXPECT_EQ(r.rec.version, 0x0312);
}

}  // namespace

// The tunnel's methods that change the device manager, SDP or the block list
// arrive on the socket server thread; they run only when the stack task
// takes their message, on their own copy of the call.
// A name from the peer's EIR, or the one stored for it, cannot forge a log
// line.
TEST_F(BtappDm, PeerNamesAreLoggedEscaped) {
  const UINT8 level = appl_trace_level;
  appl_trace_level = BT_TRACE_LEVEL_DEBUG;
  const char forged[] = "x\\y\nE kstd(1): forged";
  const std::string escaped = "x\\x5Cy\\x0AE kstd(1): forged";
  UINT8 eir[BTM_EIR_MAX_LEN] = {};
  eir[0] = (UINT8)(1 + strlen(forged));
  eir[1] = 0x09;  // complete local name
  memcpy(eir + 2, forged, strlen(forged));
  struct {
    const char* what;
    bool known, with_eir;
    const char* line;
  } const cases[] = {
      {"EIR name of a new device", false, true,
       "btapp_dm_search_handle_events()EIR remote name = "},
      {"EIR name of a known device", true, true, "EIR remote name = "},
      {"stored name", true, false, "stored remote name = "},
  };
  for (const auto& c : cases) {
    SetUp();
    const BD_ADDR a = {0, 0x11, 0x22, 0x33, 0x44, 7};
    if (c.known) {
      tBTUI_DEVICE_RECORD* dev = btui_alloc_device_record(a);
      ASSERT_NE(dev, nullptr);
      if (!c.with_eir) snprintf(dev->name, sizeof dev->name, "%s", forged);
    }
    LogCapture log;
    Result(7, -40, false, c.with_eir ? eir : nullptr);
    EXPECT_TRUE(log.has(c.line + escaped)) << c.what;
    for (const auto& l : log.all())
      if (l.text.find("forged") != std::string::npos)
        EXPECT_EQ(l.text.find_first_of("\n\r"), std::string::npos) << c.what << ": " << l.text;
  }
  appl_trace_level = level;
}

TEST_F(BtappDm, StateChangingMethodsRunOnTheStackTask) {
  const BD_ADDR a = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
  UINT32 rec_handle = 0;
  struct Case {
    const char* what;
    void (*method)(tDTUN_DEVICE_METHOD*);
    UINT16 len;
    std::function<void(tDTUN_DEVICE_METHOD*)> setup;
    std::function<bool()> done;
  };
  const Case cases[] = {
      {"create bonding", btapp_dm_CreateBonding, 9,
       [&](tDTUN_DEVICE_METHOD*) { btapp_dm_cb.bond_waiting = 0; },
       [&] { return btapp_dm_cb.bond_waiting == 1 && bdcmp(btapp_dm_cb.bond_bd_addr, a) == 0; }},
      {"remove bonding", btapp_dm_RemoveBonding, 9,
       [&](tDTUN_DEVICE_METHOD*) { ASSERT_NE(btui_alloc_device_record(a), nullptr); },
       [&] { return btui_get_device_record(a) == nullptr; }},
      {"resolve name", btapp_dm_ResolveName, 6,
       [&](tDTUN_DEVICE_METHOD*) { memset(btapp_dm_cb.name_bd_addr, 0, BD_ADDR_LEN); },
       [&] { return bdcmp(btapp_dm_cb.name_bd_addr, a) == 0; }},
      {"add an SDP record", btapp_dm_sdp_add_record, 0,
       [&](tDTUN_DEVICE_METHOD*) { rec_handle = sdp_cb.num_records; },
       [&] { return sdp_cb.num_records == rec_handle + 1; }},
      {"delete an SDP record", btapp_dm_DelSDPRecord, 4,
       [&](tDTUN_DEVICE_METHOD* m) {
         rec_handle = SDP_CreateRecord();
         ASSERT_NE(rec_handle, 0u);
         btapp_dm_put_u32(m->params, rec_handle);
       },
       [&] { return sdp_db_find_record(rec_handle) == nullptr; }},
  };
  ScratchRoot root;
  // The stack task keeps the calls handed to it; what they post in turn
  // (commands, module requests) is dropped.
  tasktest::Start<BTU_TASK>([](BT_HDR* p) {
    if (p->event >> 8 == QRE_STACK_CALL_ID) return false;
    GKI_freebuf(p);
    return true;
  });
  btu_cb.task_running = 1;
  for (const Case& c : cases) {
    SetUp();
    auto* m = new tDTUN_DEVICE_METHOD;
    memset(m, 0, sizeof *m);
    m->hdr.len = c.len;
    if (c.len >= 6) bdcpy(m->params, a);
    c.setup(m);
    tasktest::CallFromServerThread(c.method, m);
    EXPECT_FALSE(c.done()) << c.what << ": ran on the server thread";
    ASSERT_NO_FATAL_FAILURE(tasktest::RunPostedStackCall(c.what));
    EXPECT_TRUE(c.done()) << c.what;
  }
  btu_cb.task_running = 0;
  tasktest::Reset(BTU_TASK);
  GKI_shutdown();
}

// Methods the device application's table holds without a header of theirs.
void btapp_dm_GetLocalInfo(tDTUN_DEVICE_METHOD* p_msg);
void btapp_dm_DiscRmtDev(tDTUN_DEVICE_METHOD* p_msg);
void btapp_am_AvOpen(tDTUN_DEVICE_METHOD* p_msg);
void btapp_am_AvStartStop(tDTUN_DEVICE_METHOD* p_msg);

namespace {

// The framework's end of the tunnel and of the DM control subsystem: one
// socket that both subsystems' frames are written to.
class FrameworkEnd {
 public:
  FrameworkEnd() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
    EXPECT_EQ(KST_IF_RegisterSubSystem(nullptr, KSTIF_SUBSYSTEM_DTUN, nullptr, dtun_receive_msg),
              0);
    btapp_dm_cmd_init();
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    for (UINT8 s : {KSTIF_SUBSYSTEM_DTUN, KSTIF_SUBSYSTEM_DM})
      kst_if_cb.sub_cb[s].client_fd = fds_[0];
    // Sends go only to a descriptor of a control connection.
    kst_if_cb.conns[0].fd = fds_[0];
    kst_if_cb.conns[0].subsystem = KSTIF_SUBSYSTEM_DTUN;
  }
  ~FrameworkEnd() {
    KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_DTUN);
    KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_DM);
    {
      std::lock_guard<std::recursive_mutex> g(activeset_mutex);
      kst_if_cb.conns[0].fd = -1;
    }
    close(fds_[0]);
    close(fds_[1]);
  }
  struct Frame {
    UINT16 id, subsystem;
    std::vector<UINT8> params;
  };
  // Everything written so far; the daemon writes from the calling thread,
  // so nothing is still on its way.
  std::vector<Frame> Take() {
    std::vector<UINT8> in(64 * 1024);
    ssize_t n = read(fds_[1], in.data(), in.size());
    std::vector<Frame> out;
    for (ssize_t at = 0; n > 0 && at + KSTIF_CTRL_HDR_LEN <= n;) {
      auto u16 = [&](ssize_t o) { return (UINT16)(in[at + o] | in[at + o + 1] << 8); };
      const UINT16 len = u16(2);  // counts the subsystem field
      out.push_back(
          {u16(0), u16(4),
           std::vector<UINT8>(in.begin() + at + KSTIF_CTRL_HDR_LEN, in.begin() + at + 4 + len)});
      at += 4 + len;
    }
    return out;
  }

 private:
  int fds_[2];
};

// Every free buffer taken, so nothing can be posted to the stack task.
class NoBuffers {
 public:
  NoBuffers() {
    while (void* p = GKI_getbuf(1)) held_.push_back(p);
  }
  ~NoBuffers() {
    for (void* p : held_) GKI_freebuf(p);
  }

 private:
  std::vector<void*> held_;
};

std::vector<UINT8> Le32(UINT32 v) {
  return {(UINT8)v, (UINT8)(v >> 8), (UINT8)(v >> 16), (UINT8)(v >> 24)};
}
std::vector<UINT8> Cat(std::initializer_list<std::vector<UINT8>> parts) {
  std::vector<UINT8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// A call that finds no buffer for the stack task never runs; where the
// framework waits for its answer, that answer comes at once with a failure.
TEST_F(BtappDm, CallsDroppedForLackOfABufferAnswerWithAFailure) {
  const std::vector<UINT8> a = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::vector<UINT8> last_peer = {0, 0x66, 0x77, 0x88, 0x99, 0xAA};
  const std::vector<UINT8> none;
  const UINT8 no_buf = BTAPP_DM_NO_BUFFER_STATUS;
  const auto av_event = [](const std::vector<UINT8>& peer, UINT8 event) {
    std::vector<UINT8> p = Cat({peer, {event, BTA_AV_FAIL_RESOURCES}});
    p.resize(40, 0);
    return p;
  };
  const auto signal = [](UINT16 id, const std::vector<UINT8>& p) {
    return Cat({{(UINT8)id, (UINT8)(id >> 8), (UINT8)p.size(), (UINT8)(p.size() >> 8)}, p});
  };
  // A memory access {type 1, address, 4 data bytes}, whole or cut short.
  const std::vector<UINT8> peek = Cat({Le32(13), {0x3F, 0, 0x0A, 0}, {1}, Le32(0x2000), Le32(0)});
  const std::vector<UINT8> peek_cut(peek.begin(), peek.end() - 1);
  struct Row {
    const char* what;
    void (*method)(tDTUN_DEVICE_METHOD*);  // null: a DM control frame
    std::vector<UINT8> params;
    UINT16 answer_id;  // 0: none
    std::vector<UINT8> answer;
  };
  const Row rows[] = {
      {"local info", btapp_dm_GetLocalInfo, none, KSTIF_DTUN_SIGNAL_EVT,
       signal(DTUN_SIG_DM_LOCAL_INFO, std::vector<UINT8>(6, 0))},
      {"create bonding", btapp_dm_CreateBonding, Cat({a, {0, 0, 0}}), KSTIF_DTUN_SIGNAL_EVT,
       signal(DTUN_SIG_DM_AUTH_COMP, Cat({{no_buf, 0, 0}, a, std::vector<UINT8>(16, 0)}))},
      {"service record", btapp_dm_AddSDPRecord, Cat({{3, 0}, Le32(0x11223344)}),
       KSTIF_DTUN_SIGNAL_EVT,
       signal(DTUN_SIG_DM_SDP_REC_HANDLE, Cat({Le32(0x11223344), Le32(0xFFFFFFFF)}))},
      {"raw record", btapp_dm_sdp_add_record, none, KSTIF_DTUN_SIGNAL_EVT,
       signal(DTUN_SIG_ADD_SDP_RECORD, Le32(0))},
      {"raw record removal", btapp_dm_sdp_remove_record, Le32(0x10001), KSTIF_DTUN_SIGNAL_EVT,
       signal(DTUN_SIG_REMOVE_SDP_RECORD, Le32(0))},
      {"AV open", btapp_am_AvOpen, a, KSTIF_DTUN_SIGNAL_EVT,
       signal(DTUN_SIG_AM_AV_EVENT, av_event(a, BTA_AV_OPEN_EVT))},
      {"AV suspend", btapp_am_AvStartStop, Le32(2), KSTIF_DTUN_SIGNAL_EVT,
       signal(DTUN_SIG_AM_AV_EVENT, av_event(last_peer, BTA_AV_SUSPEND_EVT))},
      {"memory access", nullptr, peek, 0x121C, Cat({Le32(7), {0x3F, 0, 0x0A, 0, 1, 0, no_buf}})},
      // No answer is waited for: a failed start or stop is never signalled,
      // nor a name that is not found, nor these changes.
      {"AV start", btapp_am_AvStartStop, Le32(0), 0, none},
      {"AV stop", btapp_am_AvStartStop, Le32(1), 0, none},
      {"resolve name", btapp_dm_ResolveName, a, 0, none},
      {"remove bonding", btapp_dm_RemoveBonding, Cat({a, {0, 0, 0}}), 0, none},
      {"disconnect", btapp_dm_DiscRmtDev, a, 0, none},
      {"block", btapp_dm_BlockDev, Cat({a, {1}}), 0, none},
      {"delete a service record", btapp_dm_DelSDPRecord, Le32(0x10001), 0, none},
      {"security mode", nullptr, Cat({Le32(4), {0, 0x10, 7, 0}}), 0, none},
      {"memory access cut short", nullptr, peek_cut, 0, none},
  };
  BD_ADDR saved_peer;
  bdcpy(saved_peer, qre_appl_cfg.snk_bda);
  bdcpy(qre_appl_cfg.snk_bda, last_peer.data());
  FrameworkEnd fw;
  btu_cb.task_running = 1;
  for (const Row& r : rows) {
    LogCapture log;
    {
      NoBuffers none_free;
      if (r.method) {
        auto* m = new tDTUN_DEVICE_METHOD;
        memset(m, 0, sizeof *m);
        m->hdr.len = (UINT16)r.params.size();
        if (!r.params.empty()) memcpy(m->params, r.params.data(), r.params.size());
        tasktest::CallFromServerThread(r.method, m);
      } else {
        btapp_dm_on_rx_ctrl(KSTIF_SUBSYSTEM_DM, 0x11A6, r.params.data(), (UINT16)r.params.size());
      }
    }
    EXPECT_TRUE(log.has(r.method ? "btapp_dm_on_stack: method" : "btapp_dm_on_rx_ctrl: command"))
        << r.what;
    auto got = fw.Take();
    if (!r.answer_id) {
      EXPECT_TRUE(got.empty()) << r.what;
      continue;
    }
    if (got.size() != 1) {
      ADD_FAILURE() << r.what << ": " << got.size() << " frames";
      continue;
    }
    EXPECT_EQ(got[0].id, r.answer_id) << r.what;
    EXPECT_EQ(got[0].subsystem, r.method ? KSTIF_SUBSYSTEM_CTRL : KSTIF_SUBSYSTEM_DM) << r.what;
    EXPECT_EQ(got[0].params, r.answer) << r.what;
  }
  btu_cb.task_running = 0;
  bdcpy(qre_appl_cfg.snk_bda, saved_peer);
}

// A bonding whose key came before its link was reported up holds its
// AUTH_COMP for the link-up; a link that goes down first (a controller
// reset) sends it then. Either way the framework hears of the bonding
// first, and nothing stays held.
TEST_F(BtappDm, HeldBondingCompletionGoesOutAtLinkUpOrDown) {
  const BD_ADDR a = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
  struct {
    BT_HDR hdr;
    tBTA_DM_SEC d;
  } m;
  const auto mail = [&](UINT8 evt, UINT16 len) {
    m.hdr.event = BTAPP_DM_SEC_MAIL_EVT;
    m.hdr.layer_specific = evt;
    m.hdr.len = len;
    BTAPP_DmHandleEvents(&m.hdr);
  };
  const auto ids = [](const std::vector<FrameworkEnd::Frame>& frames) {
    std::vector<UINT16> out;
    for (const auto& f : frames) out.push_back((UINT16)(f.params[0] | f.params[1] << 8));
    return out;
  };
  struct Row {
    const char* what;
    UINT8 evt;
    UINT16 len;
    UINT16 signal;
  } rows[] = {
      {"link up", BTA_DM_LINK_UP_EVT, BD_ADDR_LEN, DTUN_SIG_DM_LINK_UP},
      {"link down", BTA_DM_LINK_DOWN_EVT, sizeof(tBTA_DM_LINK_DOWN), DTUN_SIG_DM_LINK_DOWN}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FrameworkEnd fw;
    memset(btapp_dm_cb.links, 0, sizeof btapp_dm_cb.links);
    btapp_dm_cb.bond_waiting = 1;
    btapp_dm_cb.held_completion = 0;
    bdcpy(btapp_dm_cb.bond_bd_addr, a);
    memset(&m, 0, sizeof m);
    bdcpy(m.d.auth_cmpl.bd_addr, a);
    m.d.auth_cmpl.success = TRUE;
    m.d.auth_cmpl.key_present = TRUE;
    mail(BTA_DM_AUTH_CMPL_EVT, sizeof(tBTA_DM_AUTH_CMPL));
    EXPECT_TRUE(fw.Take().empty()) << "held until the link is up";
    memset(&m, 0, sizeof m);
    bdcpy(m.d.link_down.bd_addr, a);
    m.d.link_down.status = 0x03;
    mail(r.evt, r.len);
    const auto got = fw.Take();
    EXPECT_EQ(ids(got), (std::vector<UINT16>{DTUN_SIG_DM_AUTH_COMP, r.signal}));
    if (!got.empty()) {
      ASSERT_GE(got[0].params.size(), 6u);
      EXPECT_EQ(got[0].params[4], 0) << "status";
      EXPECT_EQ(got[0].params[5], 1) << "key present";
    }
    EXPECT_FALSE(btapp_dm_cb.held_completion);
    EXPECT_FALSE(btapp_dm_cb.bond_waiting);
  }
}
