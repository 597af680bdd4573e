// The simple-pairing kinds the emulated controllers never produce
// (passkey entry, passkey notification, out-of-band data), driven against
// the scripted fake controller standing in for the local controller and,
// through its events, for the peer: this program's stack bonds with the
// peer through GAP, the application answers each step, and the capture
// holds no passkey, OOB value or link key in the clear.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>

#include "btm_int.h"
#include "capture_reader.h"
#include "fake_controller.h"
#include "gap_api.h"
#include "hci_bringup.h"
#include "hci_test_env.h"
#include "kst_cfg.h"
#include "l2c_api.h"
#include "plat_log.h"
#include "qre_main_api.h"
#include "trace_api.h"

using h4peer::CommandComplete;
using h4peer::CommandStatus;
using h4peer::Event;
using h4peer::FakeController;
using h4peer::Packet;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
const std::vector<UINT8> kPeerHci = {0x0C, 0x0B, 0x0A, 0xDC, 0x1B, 0x00};  // as HCI carries it
constexpr UINT32 kPasskey = 987654;                                        // 0x000F1206
const UINT8 kKey[16] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                        0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};
const UINT8 kHashC[16] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                          0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
const UINT8 kRandR[16] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
                          0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

std::vector<UINT8> Cat(std::vector<UINT8> a, const std::vector<UINT8>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<UINT8> PeerEvt(UINT8 code, const std::vector<UINT8>& tail = {}) {
  return Event(code, Cat(kPeerHci, tail));
}

// Every log line of the run, at the most verbose levels.
std::mutex log_mu;
std::string log_text;
void LogSink(int, const char* tag, const char* text) {
  std::lock_guard<std::mutex> l(log_mu);
  log_text += std::string(tag) + ": " + text + "\n";
}

// What the application saw.
struct App {
  std::vector<UINT8> events;  // simple-pairing events in order
  UINT32 notified = 0;
  int auth_result = -1;
  UINT8 key_type = 0xFF;
  bool key_ok = false;
  bool refuse = false;  // the user gives up at the passkey
  size_t answered = 0;  // events the user has answered
};
App app;

UINT8 SimplePairing(UINT8 event, tBTM_SP_EVT_DATA* p) {
  app.events.push_back(event);
  if (event == BTM_SP_KEY_NOTIF_EVT) app.notified = p->key_notif.passkey;
  // Answers come later from the loop, as a user's would.
  return BTM_SUCCESS;
}
UINT8 KeyNotified(const BD_ADDR, const DEV_CLASS, const char*, const UINT8* key, UINT8 type) {
  app.key_ok = memcmp(key, kKey, 16) == 0;
  app.key_type = type;
  return 0;
}
UINT8 AuthDone(const BD_ADDR, const DEV_CLASS, const char*, int result) {
  app.auth_result = result;
  return 0;
}
const tBTM_SECURITY_CALLBACKS kSecurity = {nullptr,  nullptr, KeyNotified, nullptr,
                                           AuthDone, nullptr, nullptr,     SimplePairing};

// The user's answer to the last event, once.
void Answer() {
  if (app.events.size() <= app.answered) return;
  UINT8 ev = app.events[app.answered++];
  if (ev == BTM_SP_KEY_REQ_EVT)
    BTM_PasskeyReqReply(app.refuse ? BTM_NOT_AUTHORIZED : BTM_SUCCESS, kPeer, kPasskey);
  if (ev == BTM_SP_RMT_OOB_EVT) BTM_RemoteOobDataReply(BTM_SUCCESS, kPeer, kHashC, kRandR);
  if (ev == BTM_SP_CFM_REQ_EVT) BTM_ConfirmReqReply(BTM_SUCCESS, kPeer);
}

struct Kind {
  const char* name;
  UINT8 peer_io, peer_oob;
  UINT8 step_event;     // what the peer's controller sends after the IO capabilities
  UINT16 reply_opcode;  // the host's answer that ends the step, 0 for none
  UINT8 sp_status;      // Simple_Pairing_Complete status
  UINT8 app_event;      // what the application is told
  bool refuse;
};

void PrintTo(const Kind& k, std::ostream* os) {
  *os << k.name;
}

class ScriptedPeerPairing : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    app = App{};
    hcitest::FreshStack();
    char tmpl[] = "/tmp/scripted_pairing.XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("KSTD_ROOT", root_.c_str(), 1);
    ASSERT_EQ(
        0, system(("mkdir -p '" + root_ + "/mnt/sdcard' '" + root_ + "/data/property'").c_str()));
    kst_cfg_reset_boot_record();
    memset(qre_appl_cfg.local_bda, 0, BD_ADDR_LEN);
    qre_appl_cfg.baud = 0;
    qre_appl_cb.appl_state = 0;
    hxr7745_prm_set_delays(0, 0);
    ASSERT_TRUE(fake_.Start());
    std::string link = root_ + fake_.path();
    ASSERT_EQ(0, system(("mkdir -p '" + link.substr(0, link.rfind('/')) + "'").c_str()));
    ASSERT_EQ(0, symlink(fake_.path().c_str(), link.c_str()));
    snprintf(qre_uart_name, sizeof qre_uart_name, "%s", fake_.path().c_str());
    Script(GetParam());
  }
  void TearDown() override {
    GKI_shutdown();
    fake_.Stop();
    if (system(("rm -rf '" + root_ + "'").c_str()) != 0) ADD_FAILURE() << "cleanup";
  }

  // The controller's bring-up answers, then the peer: it answers a name
  // request with its name and simple-pairing host support, takes the page,
  // and pairs the way the kind says.
  void Script(const Kind& k) {
    fake_.AnswerBringUp();
    fake_.SetAnswer(0x0C12, CommandComplete(0x0C12, {0, 0, 0}));

    std::vector<UINT8> peer_name(248, 0);
    memcpy(peer_name.data(), "peer", 4);
    const std::vector<UINT8> handle = {0x2A, 0x00};
    fake_.SetAnswer(0x0419,
                    Cat(Cat(CommandStatus(0x0419, 0), PeerEvt(0x3D, {0x01, 0, 0, 0, 0, 0, 0, 0})),
                        Event(0x07, Cat(Cat({0}, kPeerHci), peer_name))));
    fake_.SetAnswer(0x0405, Cat(CommandStatus(0x0405, 0),
                                Event(0x03, Cat(Cat({0, 0x2A, 0x00}, kPeerHci), {0x01, 0x00}))));
    fake_.SetAnswer(
        0x041B, Cat(CommandStatus(0x041B, 0),
                    Event(0x0B, {0, 0x2A, 0x00, 0xFF, 0xFF, 0x8D, 0xFE, 0x9B, 0xFF, 0x79, 0x83})));
    fake_.SetAnswer(0x041C, Cat(CommandStatus(0x041C, 0),
                                Event(0x23, {0, 0x2A, 0x00, 1, 1, 0x01, 0, 0, 0, 0, 0, 0, 0})));
    fake_.SetAnswer(0x041D, Cat(CommandStatus(0x041D, 0),
                                Event(0x0C, {0, 0x2A, 0x00, 4, 0x0F, 0x00, 0x01, 0x00})));
    fake_.SetAnswer(0x041F,
                    Cat(CommandStatus(0x041F, 0), Event(0x1C, {0, 0x2A, 0x00, 0x00, 0x00})));
    fake_.SetAnswer(0x0411, Cat(CommandStatus(0x0411, 0), PeerEvt(0x17)));
    fake_.SetAnswer(0x040C, Cat(CommandComplete(0x040C, Cat({0}, kPeerHci)), PeerEvt(0x31)));

    std::vector<UINT8> step = PeerEvt(k.step_event);
    if (k.step_event == 0x3B) step = PeerEvt(0x3B, {0x06, 0x12, 0x0F, 0x00});
    std::vector<UINT8> finish = Event(0x36, Cat({k.sp_status}, kPeerHci));
    if (k.sp_status == 0) {
      // The key in stack order; HCI carries it least significant byte first.
      finish =
          Cat(finish,
              PeerEvt(0x18, Cat(std::vector<UINT8>(std::rbegin(kKey), std::rend(kKey)), {0x05})));
      finish = Cat(finish, Event(0x06, {0x00, 0x2A, 0x00}));
    } else {
      finish = Cat(finish, Event(0x06, {k.sp_status, 0x2A, 0x00}));
    }
    std::vector<UINT8> io = Cat(CommandComplete(0x042B, Cat({0}, kPeerHci)),
                                PeerEvt(0x32, {k.peer_io, k.peer_oob, 0x03}));
    io = Cat(io, step);
    if (!k.reply_opcode) io = Cat(io, finish);  // a notification needs no answer
    fake_.SetAnswer(0x042B, io);
    if (k.reply_opcode) {
      fake_.SetAnswer(k.reply_opcode,
                      Cat(CommandComplete(k.reply_opcode, Cat({0}, kPeerHci)), finish));
    }
  }

  // Brings the stack up, bonds, and returns every command the host sent.
  std::vector<Packet> Bond(const Kind& k) {
    std::vector<Packet> cmds;
    app.refuse = k.refuse;
    log_text.clear();
    plat_log_set_sink(LogSink);
    DispBtSnoopOpen();
    hcitest::RunOnTask<BTU_TASK>([&] {
      hcitest::StartTask(HCI_TASK, qre_hcisu_task, "HCI");
      GKI_wait(TASK_MBOX_0_EVT_MASK, 3000);
      l2c_init();
      btm_init();
      GAP_Init();
      BTM_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
      GAP_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
      BTM_DeviceReset(nullptr);
      auto pump = [&](const std::function<bool()>& cond, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond() && std::chrono::steady_clock::now() < until) {
          Packet p;
          while (fake_.WaitPacket(&p, 0))
            if (p.type == h4peer::kCmd) cmds.push_back(p);
          btu_handle_events(GKI_wait(0xFFFF, 10));
          Answer();
        }
        return cond();
      };
      ASSERT_TRUE(pump([] { return BTM_IsDeviceUp() == TRUE; }, 5000)) << "bring-up";
      ASSERT_TRUE(GAP_SecRegister(&kSecurity));
      ASSERT_EQ(BTM_CMD_STARTED, GAP_Bond(kPeer, 0, nullptr, nullptr));
      pump([] { return app.auth_result >= 0; }, 5000);
      pump([] { return false; }, 100);  // what follows the result
    });
    DispBtSnoopClose();
    plat_log_set_sink(nullptr);
    return cmds;
  }

  std::vector<hcitest::SnoopRecord> Capture() {
    std::string dir = root_ + "/mnt/sdcard";
    DIR* d = opendir(dir.c_str());
    std::string file;
    while (dirent* e = d ? readdir(d) : nullptr)
      if (strstr(e->d_name, ".cfa")) file = dir + "/" + e->d_name;
    if (d) closedir(d);
    return hcitest::ReadSnoop(file);
  }

  std::string root_;
  FakeController fake_;
};

const Packet* Find(const std::vector<Packet>& cmds, UINT16 opcode) {
  for (const Packet& p : cmds)
    if (p.opcode() == opcode) return &p;
  return nullptr;
}

TEST_P(ScriptedPeerPairing, BondsAndKeepsSecretsOutOfTheCapture) {
  const Kind& k = GetParam();
  std::vector<Packet> cmds = Bond(k);
  ASSERT_TRUE(Find(cmds, 0x042B)) << "no IO capability reply";

  // The application was told of the step.
  bool told = false;
  for (UINT8 e : app.events) told = told || e == k.app_event;
  EXPECT_TRUE(told) << "event " << (int)k.app_event;

  // The host's answer carries the user's value.
  if (k.reply_opcode == 0x042E) {
    const Packet* p = Find(cmds, 0x042E);
    ASSERT_TRUE(p);
    ASSERT_GE(p->bytes.size(), 13u);
    EXPECT_EQ(std::vector<UINT8>(kPeerHci),
              std::vector<UINT8>(p->bytes.begin() + 3, p->bytes.begin() + 9));
    EXPECT_EQ(kPasskey, (UINT32)(p->bytes[9] | p->bytes[10] << 8 | p->bytes[11] << 16 |
                                 (UINT32)p->bytes[12] << 24));
  }
  if (k.refuse) {
    EXPECT_TRUE(Find(cmds, 0x042F)) << "no negative passkey reply";
  }
  if (k.reply_opcode == 0x0430) {
    const Packet* p = Find(cmds, 0x0430);
    ASSERT_TRUE(p);
    ASSERT_GE(p->bytes.size(), 41u);
    // C and R go out least significant byte first.
    for (int i = 0; i < 16; i++) {
      EXPECT_EQ(kHashC[15 - i], p->bytes[9 + i]) << "C byte " << i;
      EXPECT_EQ(kRandR[15 - i], p->bytes[25 + i]) << "R byte " << i;
    }
  }
  if (k.step_event == 0x3B) {
    EXPECT_EQ(kPasskey, app.notified);
  }

  if (k.sp_status == 0 && !k.refuse) {
    EXPECT_EQ(0, app.auth_result);
    EXPECT_TRUE(app.key_ok);
    EXPECT_EQ(5, app.key_type);
  } else {
    EXPECT_NE(0, app.auth_result);
    EXPECT_EQ(0xFF, app.key_type) << "a key from a failed pairing";
  }

  // The capture has every step, with the secrets zeroed.
  std::vector<hcitest::SnoopRecord> recs = Capture();
  ASSERT_FALSE(recs.empty());
  bool saw_step = false;
  for (const auto& r : recs) {
    const std::vector<UINT8>& d = r.data;
    ASSERT_FALSE(d.empty());
    auto zero = [&d](size_t off, size_t n) {
      for (size_t i = off; i < off + n && i < d.size(); i++)
        if (d[i]) return false;
      return true;
    };
    if (d[0] == 4 && d.size() > 1 && d[1] == k.step_event) saw_step = true;
    if (d[0] == 4 && d[1] == 0x18) {
      EXPECT_TRUE(zero(9, 16)) << "link key in the capture";
    }
    if (d[0] == 4 && d[1] == 0x3B) {
      EXPECT_TRUE(zero(9, 4)) << "passkey in the capture";
    }
    if (d[0] == 1 && d.size() > 2 && (d[1] | d[2] << 8) == 0x042E) {
      EXPECT_TRUE(zero(10, 4)) << "passkey in the capture";
    }
    if (d[0] == 1 && d.size() > 2 && (d[1] | d[2] << 8) == 0x0430) {
      EXPECT_TRUE(zero(10, 32)) << "OOB data in the capture";
    }
  }
  EXPECT_TRUE(saw_step);

  // Nor does the log hold them, in decimal or hex, in either byte order.
  std::lock_guard<std::mutex> l(log_mu);
  ASSERT_NE(std::string::npos, log_text.find("btm_")) << "nothing logged";
  auto hex = [](const UINT8* p, int n, bool reverse) {
    std::string h;
    char b[4];
    for (int i = 0; i < n; i++) {
      snprintf(b, sizeof b, "%02x", p[reverse ? n - 1 - i : i]);
      h += b;
    }
    return h;
  };
  std::string lower = log_text;
  for (char& c : lower) c = (char)tolower(c);
  for (const std::string& secret :
       {std::string("987654"), std::string("f1206"), hex(kKey, 16, false), hex(kKey, 16, true),
        hex(kKey, 4, false), hex(kHashC, 8, false), hex(kHashC, 8, true), hex(kRandR, 8, false),
        hex(kRandR, 8, true)})
    EXPECT_EQ(std::string::npos, lower.find(secret)) << "the log holds " << secret;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptedPeerPairing,
    ::testing::Values(
        // A display-only peer: the user types the passkey it shows.
        Kind{"passkey_entry", 0, 0, 0x34, 0x042E, 0, BTM_SP_KEY_REQ_EVT, false},
        Kind{"passkey_refused", 0, 0, 0x34, 0x042F, 0x05, BTM_SP_KEY_REQ_EVT, true},
        // A keyboard peer: this phone shows the passkey.
        Kind{"passkey_notification", 2, 0, 0x3B, 0, 0, BTM_SP_KEY_NOTIF_EVT, false},
        Kind{"oob", 1, 1, 0x35, 0x0430, 0, BTM_SP_RMT_OOB_EVT, false}),
    [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
