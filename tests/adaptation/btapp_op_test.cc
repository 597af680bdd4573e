// The object push applications with the modules and the tunnel faked: the
// format a push is sent as, the connection's policies, the owner card, the
// throttled progress signals and the splitting of multi-card files.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bt_trace.h"
#include "btapp_api.h"
#include "btapp_op.h"
#include "gki_api.h"
#include "kstd_test_root.h"

namespace {

struct Call {
  Call(std::string w, int x = 0, int y = 0, std::string t = "")
      : what(std::move(w)), a(x), b(y), text(std::move(t)) {}
  std::string what;
  int a, b;
  std::string text;
};
std::vector<Call> calls;
std::vector<std::pair<UINT16, std::vector<UINT8>>> sigs;

tDTUN_DEVICE_METHOD Method(const std::vector<UINT8>& params) {
  tDTUN_DEVICE_METHOD m;
  memset(&m, 0, sizeof m);
  m.hdr.len = (UINT16)params.size();
  if (!params.empty()) memcpy(m.params, params.data(), params.size());
  return m;
}

std::vector<UINT8> Text(const std::string& s, size_t pad = 0) {
  std::vector<UINT8> v(s.begin(), s.end());
  v.push_back(0);
  if (v.size() < pad) v.resize(pad, 0);
  return v;
}

std::vector<UINT16> SigIds() {
  std::vector<UINT16> v;
  for (auto& s : sigs) v.push_back(s.first);
  return v;
}

std::string SigPath(size_t i, size_t off) {
  return std::string((const char*)sigs[i].second.data() + off);
}

const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

void AccessEvt(tBTA_OP_OPER oper, const char* name) {
  tBTA_OPS d;
  memset(&d, 0, sizeof d);
  d.access.p_name = (char*)name;
  d.access.oper = oper;
  d.access.format = 1;
  d.access.size = 10;
  strcpy(d.access.dev_name, "Peer");
  memcpy(d.access.bd_addr, kPeer, 6);
  bta_ops_cback(BTA_OPS_ACCESS_EVT, &d);
}

void Grant(UINT8 oper, UINT8 answer, const std::string& path) {
  std::vector<UINT8> p = {oper, answer};
  auto t = Text(path);
  p.insert(p.end(), t.begin(), t.end());
  auto m = Method(p);
  btapp_op_grant_access(&m);
}

class BtappOp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GKI_init(); }
  void SetUp() override {
    calls.clear();
    sigs.clear();
    btapp_ops_init();
    auto m = Method(Text("/sdcard/opp"));
    btapp_op_set_exchange_folder(&m);
    auto e = Method({});
    btapp_opc_enable(&e);
    btui_opc_cback(BTA_OPC_ENABLE_EVT, nullptr);
    calls.clear();
    sigs.clear();
  }
  ScratchRoot root;
};

}  // namespace

// ---- Fakes of the modules and the tunnel ----
void BTA_OpsEnable(UINT8, tBTA_OP_FMT_MASK f, const char*, tBTA_OPS_CBACK*, UINT8, UINT8) {
  calls.push_back({"ops enable", f});
}
void BTA_OpsClose(void) {}
void BTA_OpsAccessRsp(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char* p_name) {
  calls.push_back({"access rsp", oper, access, p_name ? p_name : ""});
}
void BTA_OpcEnable(UINT8, tBTA_OPC_CBACK*, BOOLEAN, UINT8, UINT8) {}
void BTA_OpcClose(void) {}
void BTA_OpcPush(const BD_ADDR, tBTA_OP_FMT fmt, const char* p_name) {
  calls.push_back({"push", fmt, 0, p_name});
}
void BTA_OpcPullCard(const BD_ADDR, const char* p_path) {
  calls.push_back({"pull", 0, 0, p_path});
}
void BTA_OpcExchCard(const BD_ADDR, const char* p_send, const char*) {
  calls.push_back({"exch", 0, 0, p_send});
}
void dtun_server_send_signal(const tDTUN_DEVICE_SIGNAL* p) {
  sigs.push_back({p->hdr.id, std::vector<UINT8>(p->params, p->params + p->hdr.len)});
}
UINT8 btapp_vcard_build_vcard(const char* p_ref, const char*) {
  calls.push_back({"build", 0, 0, p_ref});
  return 0;
}
tBTAPP_VCARD_STORE_RESULT btapp_vcard_store_vcard(const char* p_path, UINT16 dup) {
  tBTAPP_VCARD_STORE_RESULT r;
  memset(&r, 0, sizeof r);
  r.status = 1;
  r.dup_action = (UINT8)dup;
  r.new_id = 0x10007;
  snprintf(r.name, sizeof r.name, "card %s", strrchr(p_path, '-') ? strrchr(p_path, '-') + 1 : "");
  calls.push_back({"store", dup, 0, p_path});
  return r;
}

TEST_F(BtappOp, PushFormatsFromThePath) {
  struct {
    const char* path;
    int fmt;
  } cases[] = {{"/sdcard/NOTE.VNT", BTA_OP_VNOTE_FMT},
               {"/sdcard/a.vcf.txt", BTA_OP_VCARD21_FMT},
               {"/sdcard/x.vcd", BTA_OP_VCARD30_FMT},
               {"/sdcard/cal.ics", BTA_OP_ICAL_FMT},
               {"/sdcard/m.vmg", BTA_OP_VMSG_FMT},
               {"/sdcard/photo.jpg", BTA_OP_OTHER_FMT}};
  for (const auto& c : cases) {
    std::vector<UINT8> p(kPeer, kPeer + 6);
    auto t = Text(c.path);
    p.insert(p.end(), t.begin(), t.end());
    auto m = Method(p);
    btapp_opc_push_object(&m);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().a, c.fmt) << c.path;
    EXPECT_EQ(calls.back().text, c.path);
  }
}

TEST_F(BtappOp, ARefusedPushRefusesTheRestOfTheConnection) {
  AccessEvt(BTA_OP_OPER_PUSH, "/tmp/in/../card.vcf");
  ASSERT_EQ(SigIds(), std::vector<UINT16>{DTUN_SIG_OPS_ACCESS_REQUEST});
  EXPECT_EQ(sigs[0].second.size(), (size_t)BTAPP_OP_ACCESS_SIG_LEN);
  EXPECT_EQ(SigPath(0, 248), "01:02:03:04:05:06");
  EXPECT_EQ(SigPath(0, 268), "/sdcard/opp/card.vcf");  // only the part after the last "/"
  Grant(1, 1, "/sdcard/opp/card.vcf");
  EXPECT_EQ(calls.back().what, "access rsp");
  EXPECT_EQ(calls.back().b, 1);
  // The next push of this connection is refused without asking.
  sigs.clear();
  AccessEvt(BTA_OP_OPER_PUSH, "two.vcf");
  EXPECT_TRUE(sigs.empty());
  EXPECT_EQ(calls.back().b, BTA_OP_ACCESS_FORBID);
  // A new connection asks again.
  tBTA_OPS d{};
  memcpy(d.bd_addr, kPeer, 6);
  bta_ops_cback(BTA_OPS_OPEN_EVT, &d);
  AccessEvt(BTA_OP_OPER_PUSH, "two.vcf");
  EXPECT_EQ(SigIds(), (std::vector<UINT16>{DTUN_SIG_OPS_OPEN, DTUN_SIG_OPS_ACCESS_REQUEST}));
  // A name too long for the folder is refused at once.
  sigs.clear();
  AccessEvt(BTA_OP_OPER_PUSH, std::string(256, 'n').c_str());
  EXPECT_TRUE(sigs.empty());
  EXPECT_EQ(calls.back().b, BTA_OP_ACCESS_FORBID);
}

TEST_F(BtappOp, MissingOwnerCard) {
  // A granted pull of a missing card becomes "unsupported" and says so.
  AccessEvt(BTA_OP_OPER_PULL, "");
  EXPECT_EQ(SigPath(0, 268), "/sdcard/opp/op_default.vcf");
  Grant(2, 0, "/sdcard/opp/op_default.vcf");
  EXPECT_EQ(SigIds().back(), DTUN_SIG_OP_OWNER_VCARD_NOT_SET);
  EXPECT_EQ(calls.back().what, "access rsp");
  EXPECT_EQ(calls.back().b, BTA_OP_ACCESS_NONSUP);
  // An exchange without the card starts nothing.
  sigs.clear();
  auto m = Method(std::vector<UINT8>(kPeer, kPeer + 6));
  size_t n = calls.size();
  btapp_opc_exch_vcard(&m);
  EXPECT_EQ(calls.size(), n);
  EXPECT_EQ(SigIds(), std::vector<UINT16>{DTUN_SIG_OP_OWNER_VCARD_NOT_SET});
  EXPECT_EQ(SigPath(0, 0), "/sdcard/opp/op_default.vcf");
  root.write("/sdcard/opp/op_default.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  btapp_opc_exch_vcard(&m);
  EXPECT_EQ(calls.back().what, "exch");
  EXPECT_EQ(calls.back().text, "/sdcard/opp/op_default.vcf");
}

TEST_F(BtappOp, ProgressAtMostOncePerSecond) {
  AccessEvt(BTA_OP_OPER_PUSH, "big.bin");
  sigs.clear();
  tBTA_OPS d{};
  d.prog.obj_size = 0xFFFFFFFF;
  d.prog.bytes = 100;
  for (int i = 0; i < 5; i++) bta_ops_cback(BTA_OPS_PROGRESS_EVT, &d);
  ASSERT_EQ(SigIds(), std::vector<UINT16>{DTUN_SIG_OPS_PROGRESS});  // the first chunk only
  EXPECT_EQ(sigs[0].second, (std::vector<UINT8>{0, 0, 0, 0, 100, 0, 0, 0}));
  GKI_timer_update(101);
  bta_ops_cback(BTA_OPS_PROGRESS_EVT, &d);
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_EQ(sigs[1].second[4] | sigs[1].second[5] << 8, 600);
}

TEST_F(BtappOp, ThreeCardsAreSplitStoredAndReported) {
  std::string one = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:A\r\nEND:VCARD\r\n";
  root.write("/sdcard/opp/all.vcf", one + one + one);
  auto m = Method([&] {
    auto v = Text("/sdcard/opp/all.vcf", BTAPP_OP_SIG_PATH_LEN);
    v.push_back(2);
    v.push_back(0);
    return v;
  }());
  btapp_op_store_vcard(&m);
  ASSERT_EQ(SigIds(), std::vector<UINT16>(3, DTUN_SIG_OP_STORE_VCARD));
  for (int i = 0; i < 3; i++) {
    std::string part = "/sdcard/opp/all-" + std::to_string(i + 1) + ".vcf";
    EXPECT_EQ(root.read(part), one);
    EXPECT_EQ(SigPath(i, 2), part);
    EXPECT_EQ(sigs[i].second.size(), (size_t)BTAPP_OP_STORE_SIG_LEN);
    EXPECT_EQ(sigs[i].second[0], 1);                 // stored
    EXPECT_EQ(sigs[i].second[545], 0x07);            // low 16 bits of the id
    EXPECT_EQ(calls[i].a, 2);                        // the duplicate action
  }
  EXPECT_TRUE(std::filesystem::exists(root.path("/sdcard/opp/all-4.vcf")));  // empty, kept
  // One card is stored as it is; none is reported with status 0.
  root.write("/sdcard/opp/none.txt", "hello\r\n");
  sigs.clear();
  auto n = Method(Text("/sdcard/opp/none.txt", BTAPP_OP_SIG_PATH_LEN + 2));
  btapp_op_store_vcard(&n);
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].second[0], 0);
}

TEST_F(BtappOp, ExchangeFolderGetsItsSlash) {
  EXPECT_STREQ(btapp_op_cfg.exch_folder, "/sdcard/opp/");
  auto m = Method(Text("/sdcard/other/"));
  btapp_op_set_exchange_folder(&m);
  EXPECT_STREQ(btapp_op_cfg.exch_folder, "/sdcard/other/");
}

// A peer's name, type or device name holding a newline cannot forge a line;
// its backslash is escaped too, so it cannot pass for an escape.
TEST_F(BtappOp, PeerTextIsLoggedEscaped) {
  UINT8 level = appl_trace_level;
  appl_trace_level = BT_TRACE_LEVEL_DEBUG;
  const char* forged = "x\\y\nE kstd(1): forged";
  struct {
    const char* what;
    std::function<void()> event;
    std::vector<std::string> want;
  } cases[] = {
      {"push access",
       [&] {
         tBTA_OPS d{};
         d.access.p_name = (char*)forged;
         d.access.p_type = (char*)forged;
         d.access.oper = BTA_OP_OPER_PUSH;
         snprintf(d.access.dev_name, sizeof d.access.dev_name, "%s", forged);
         bta_ops_cback(BTA_OPS_ACCESS_EVT, &d);
       },
       {"   Obj [x\\x5Cy\\x0AE kstd(1): forged], Type [", "(x\\x5Cy\\x0AE kstd(1): forged)]",
        "   Device [x\\x5Cy\\x0AE kstd(1): forged] 00:00:00:00:00:00"}},
      {"object received",
       [&] {
         tBTA_OPS d{};
         d.object.p_name = (char*)forged;
         bta_ops_cback(BTA_OPS_OBJECT_EVT, &d);
       },
       {"Object Received: Name [/sdcard/opp/x\\x5Cy\\x0AE kstd(1): forged]"}},
      {"card pulled",
       [&] {
         tBTA_OPC d{};
         d.object.p_name = (char*)forged;
         btui_opc_cback(BTA_OPC_OBJECT_EVT, &d);
       },
       {"vCard Received [name x\\x5Cy\\x0AE kstd(1): forged]"}},
      {"object pushed",
       [&] {
         tBTA_OPC d{};
         d.object.p_name = (char*)forged;
         btui_opc_cback(BTA_OPC_OBJECT_PUSHED_EVT, &d);
       },
       {"Object Sent [name x\\x5Cy\\x0AE kstd(1): forged]"}},
      {"store of a received file",
       [&] {
         auto m = Method(Text("/sdcard/opp/in\rjected.vcf", BTAPP_OP_SIG_PATH_LEN + 2));
         btapp_op_store_vcard(&m);
       },
       {"btapp_op_store_vcard(/sdcard/opp/in\\x0Djected.vcf, 0)"}},
  };
  for (auto& c : cases) {
    LogCapture log;
    c.event();
    for (const auto& w : c.want) EXPECT_TRUE(log.has(w)) << c.what << ": " << w;
    for (const auto& l : log.all()) {
      EXPECT_EQ(l.text.find_first_of("\n\r"), std::string::npos) << c.what << ": " << l.text;
    }
  }
  appl_trace_level = level;
}
