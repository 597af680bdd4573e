// The simple-pairing kinds the emulated controllers never produce (passkey
// entry, passkey notification, out-of-band data) through the whole daemon:
// kstd runs on the scripted fake controller, which also plays the peer
// through its events, and a framework client bonds through the tunnel and
// checks the signals in their order. Run inside tools/isolate (the
// framework's abstract socket) by scripted_peer_dm_e2e.sh, which checks the
// captures; the daemon is named by TWO_DAEMONS_KSTD.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "kst_client.h"

using h4peer::CommandComplete;
using h4peer::CommandStatus;
using h4peer::Event;
using h4peer::FakeController;
using kstc::Bytes;

namespace {

const Bytes kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
const Bytes kPeerHci = {0x0C, 0x0B, 0x0A, 0xDC, 0x1B, 0x00};  // as HCI carries it
constexpr uint16_t kCreateBonding = 7, kReadLocalOob = 23;
constexpr uint16_t kSigAuthComp = 51, kSigIoCapReq = 52, kSigIoCapRsp = 53, kSigKeyNotif = 56,
                   kSigLocalOob = 62;
constexpr uint32_t kPasskey = 987654;  // 0x000F1206

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes PeerEvt(uint8_t code, const Bytes& tail = {}) {
  return Event(code, Cat(kPeerHci, tail));
}

struct Kind {
  const char* name;
  uint8_t peer_io, peer_oob;
  uint8_t step_event;             // what the peer's controller sends after the IO capabilities
  uint16_t reply_opcode;          // the host's answer that ends the step, 0 for none
  uint8_t sp_status;              // Simple_Pairing_Complete status
  std::vector<uint16_t> signals;  // the framework's signals, in order
};

void PrintTo(const Kind& k, std::ostream* os) {
  *os << k.name;
}

// The peer as the fake controller plays it: it answers the name request
// with simple-pairing host support, takes the page, and pairs the way the
// kind says; the local controller answers everything else.
void Script(FakeController& f, const Kind& k) {
  f.AnswerBringUp();
  // Whole answers to the daemon's settings, so the capture decodes.
  f.SetAnswer(0x0C12, CommandComplete(0x0C12, {0, 0, 0}));
  f.SetAnswer(0x080D, CommandComplete(0x080D, {0, 0x2A, 0x00}));
  f.SetAnswer(0x0C37, CommandComplete(0x0C37, {0, 0x2A, 0x00}));
  Bytes name(248, 0);
  memcpy(name.data(), "peer", 4);
  f.SetAnswer(0x0419, Cat(Cat(CommandStatus(0x0419, 0), PeerEvt(0x3D, {0x01, 0, 0, 0, 0, 0, 0, 0})),
                          Event(0x07, Cat(Cat({0}, kPeerHci), name))));
  f.SetAnswer(0x0405, Cat(CommandStatus(0x0405, 0),
                          Event(0x03, Cat(Cat({0, 0x2A, 0x00}, kPeerHci), {0x01, 0x00}))));
  f.SetAnswer(0x041B, Cat(CommandStatus(0x041B, 0), Event(0x0B, {0, 0x2A, 0x00, 0xFF, 0xFF, 0x8D,
                                                                 0xFE, 0x9B, 0xFF, 0x79, 0x83})));
  f.SetAnswer(0x041C, Cat(CommandStatus(0x041C, 0),
                          Event(0x23, {0, 0x2A, 0x00, 1, 1, 0x01, 0, 0, 0, 0, 0, 0, 0})));
  f.SetAnswer(0x041D, Cat(CommandStatus(0x041D, 0),
                          Event(0x0C, {0, 0x2A, 0x00, 4, 0x0F, 0x00, 0x01, 0x00})));
  f.SetAnswer(0x041F, Cat(CommandStatus(0x041F, 0), Event(0x1C, {0, 0x2A, 0x00, 0x00, 0x00})));
  f.SetAnswer(0x0411, Cat(CommandStatus(0x0411, 0), PeerEvt(0x17)));
  f.SetAnswer(0x040C, Cat(CommandComplete(0x040C, Cat({0}, kPeerHci)), PeerEvt(0x31)));
  f.SetAnswer(0x0406, Cat(CommandStatus(0x0406, 0), Event(0x05, {0, 0x2A, 0x00, 0x16})));

  Bytes step = PeerEvt(k.step_event);
  if (k.step_event == 0x3B) step = PeerEvt(0x3B, {0x06, 0x12, 0x0F, 0x00});
  Bytes finish = Event(0x36, Cat({k.sp_status}, kPeerHci));
  if (k.sp_status == 0) {
    Bytes key(16, 0x5A);
    finish = Cat(finish, PeerEvt(0x18, Cat(key, {0x05})));
  }
  finish = Cat(finish, Event(0x06, {k.sp_status, 0x2A, 0x00}));
  Bytes io = Cat(CommandComplete(0x042B, Cat({0}, kPeerHci)),
                 PeerEvt(0x32, {k.peer_io, k.peer_oob, 0x03}));
  io = Cat(io, step);
  if (!k.reply_opcode) io = Cat(io, finish);  // a notification needs no answer
  f.SetAnswer(0x042B, io);
  if (k.reply_opcode)
    f.SetAnswer(k.reply_opcode, Cat(CommandComplete(k.reply_opcode, Cat({0}, kPeerHci)), finish));
  // Local out-of-band data: status, hash, randomizer.
  f.SetAnswer(0x0C57, CommandComplete(0x0C57, Cat({0}, Bytes(32, 0x11))));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScriptedPeerDm : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    const char* kstd = getenv("TWO_DAEMONS_KSTD");
    if (!kstd) GTEST_SKIP() << "TWO_DAEMONS_KSTD names no daemon";
    char tmpl[] = "/tmp/scripted_dm.XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char* d : {"/dev", "/sys/class/rfkill/rfkill0", "/sys/power", "/mnt/sdcard",
                          "/etc/bluetooth", "/data/property"})
      ASSERT_EQ(0, system(("mkdir -p '" + root_ + d + "'").c_str()));
    std::ofstream(root_ + "/sys/class/rfkill/rfkill0/type") << "bluetooth\n";
    std::ofstream(root_ + "/sys/class/rfkill/rfkill0/state") << "0\n";
    std::ofstream(root_ + "/sys/power/wake_lock");
    std::ofstream(root_ + "/sys/power/wake_unlock");
    std::ofstream(root_ + "/etc/bluetooth/hxr_cust.conf") << "bt.btsnoop=enable\n";
    ASSERT_TRUE(fake_.Start());
    Script(fake_, GetParam());
    ASSERT_EQ(0, symlink(fake_.path().c_str(), (root_ + "/dev/ttyHS0").c_str()));
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("KSTD_ROOT", root_.c_str(), 1);
      setenv("KSTD_FRAMEWORK_UID", std::to_string(getuid()).c_str(), 1);
      FILE* log = freopen((root_ + "/kstd.log").c_str(), "w", stdout);
      if (!log || dup2(fileno(stdout), 2) < 0) _exit(126);
      execl(kstd, kstd, (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 300 && ReadFile(root_ + "/kstd.log").find("device up") == std::string::npos;
         i++)
      usleep(100000);
    ASSERT_NE(ReadFile(root_ + "/kstd.log").find("device up"), std::string::npos)
        << "the daemon never came up";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "daemon exit " << st;
    }
    fake_.Stop();
    // The script checks the capture with the protocol tools.
    const char* keep = getenv("SCRIPTED_DM_CAPTURES");
    if (keep && !root_.empty()) {
      EXPECT_EQ(
          0, system(("cp " + root_ + "/mnt/sdcard/*.cfa '" + keep + "/" + GetParam().name + ".cfa'")
                        .c_str()))
          << "no capture";
    }
    if (!root_.empty() && system(("rm -rf '" + root_ + "'").c_str()) != 0) ADD_FAILURE();
  }

  std::string root_;
  pid_t pid_ = -1;
  FakeController fake_;
};

TEST_P(ScriptedPeerDm, SignalSequence) {
  const Kind& k = GetParam();
  kstc::Connection c;
  ASSERT_TRUE(c.open());
  ASSERT_EQ(c.register_subsystem(2 /* DTUN */), 0);
  std::vector<kstc::Signal> seen;
  auto until = [&](uint16_t want, int ms, kstc::Signal* got) {
    int64_t end = kstc::now_ms() + ms;
    while (kstc::now_ms() < end) {
      kstc::Signal s;
      if (c.read_signal(&s, (int)(end - kstc::now_ms())) <= 0) continue;
      printf("%s\n", kstc::format_signal(s).c_str());
      seen.push_back(s);
      if (s.id == want) {
        if (got) *got = s;
        return true;
      }
    }
    return false;
  };
  if (k.peer_oob) {
    // The framework reads the local data first, as it would to hand them
    // to the peer out of band.
    ASSERT_TRUE(c.call_method(kReadLocalOob, {}));
    kstc::Signal oob;
    ASSERT_TRUE(until(kSigLocalOob, 5000, &oob));
    ASSERT_EQ(oob.params.size(), 36u);
    EXPECT_EQ(Bytes(oob.params.begin(), oob.params.begin() + 32), Bytes(32, 0x11));
  }
  Bytes bond = kPeer;
  bond.resize(9, 0);
  ASSERT_TRUE(c.call_method(kCreateBonding, bond));
  kstc::Signal ac;
  ASSERT_TRUE(until(kSigAuthComp, 15000, &ac)) << "no authentication complete";
  ASSERT_EQ(ac.params.size(), 25u);
  EXPECT_EQ(Bytes(ac.params.begin() + 3, ac.params.begin() + 9), kPeer);
  if (k.sp_status == 0 && k.reply_opcode != 0x042F) {
    EXPECT_EQ(ac.params[0], 0) << "bonded";
    EXPECT_EQ(ac.params[1], 1) << "with a key";
  } else {
    EXPECT_NE(ac.params[0], 0) << "a refused pairing is reported as failed";
    EXPECT_EQ(ac.params[1], 0) << "and with no key";
  }

  // The host's answers to the controller.
  std::vector<h4peer::Packet> cmds;
  for (h4peer::Packet p; fake_.WaitPacket(&p, 0);)
    if (p.type == h4peer::kCmd) cmds.push_back(p);
  auto find = [&](uint16_t op) -> const h4peer::Packet* {
    for (const auto& p : cmds)
      if (p.opcode() == op) return &p;
    return nullptr;
  };
  if (k.reply_opcode == 0x042F) {
    EXPECT_TRUE(find(0x042F)) << "no negative passkey reply";
    EXPECT_FALSE(find(0x042E)) << "a passkey nobody typed";
  }
  if (k.reply_opcode == 0x0430) {
    // The held local hash and randomizer answer the controller's question.
    const h4peer::Packet* p = find(0x0430);
    ASSERT_TRUE(p);
    ASSERT_GE(p->bytes.size(), 41u);
    EXPECT_EQ(Bytes(p->bytes.begin() + 3, p->bytes.begin() + 9), kPeerHci);
    EXPECT_EQ(Bytes(p->bytes.begin() + 9, p->bytes.begin() + 41), Bytes(32, 0x11));
  }

  // The signals of the pairing, in order (others may stand between).
  std::vector<uint16_t> ids;
  for (const auto& s : seen) ids.push_back(s.id);
  size_t at = 0;
  for (uint16_t id : ids)
    if (at < k.signals.size() && id == k.signals[at]) at++;
  EXPECT_EQ(at, k.signals.size()) << "signals in order " << ::testing::PrintToString(ids);
  for (const auto& s : seen) {
    if (s.id == kSigIoCapRsp) {
      ASSERT_GE(s.params.size(), 7u);
      EXPECT_EQ(s.params[6], k.peer_io) << "peer IO capability";
    }
    if (s.id == kSigKeyNotif) {
      ASSERT_EQ(s.params.size(), 14u);
      EXPECT_EQ(Bytes(s.params.begin(), s.params.begin() + 6), kPeer);
      EXPECT_EQ(kPasskey, (uint32_t)(s.params[10] | s.params[11] << 8 | s.params[12] << 16 |
                                     (uint32_t)s.params[13] << 24));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptedPeerDm,
    ::testing::Values(
        // A display-only peer: this daemon offers no passkey entry, so the
        // device manager refuses it and the bonding fails without a key.
        Kind{"passkey_entry", 0, 0, 0x34, 0x042F, 0x05, {kSigIoCapReq, kSigIoCapRsp, kSigAuthComp}},
        // A keyboard peer: the framework is told the passkey to show.
        Kind{"passkey_notification",
             2,
             0,
             0x3B,
             0,
             0,
             {kSigIoCapReq, kSigIoCapRsp, kSigKeyNotif, kSigAuthComp}},
        // The peer has this phone's out-of-band data; the call-out answers
        // the controller's question with them.
        Kind{"oob", 1, 1, 0x35, 0x0430, 0, {kSigIoCapReq, kSigIoCapRsp, kSigAuthComp}}),
    [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
