// Dial-up networking: phone B is a real daemon whose framework client
// enables the dial-up servers and answers its user's questions; phone A is
// a terminal (this program's stack) that finds B's dial-up record, pairs,
// talks to the modem emulator (AT, ATD), starts PPP, whose LCP B's helper
// program answers (configure, echo, terminate), and finds the emulator
// back once the helper has ended.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "amp_api.h"
#include "btm_api.h"
#include "dtun_api.h"
#include "dun_api.h"
#include "gap_api.h"
#include "kst_client_dg.h"
#include "kst_if_api.h"
#include "port_api.h"
#include "ppp_hdlc.h"
#include "two_daemons_client.h"
#include "two_phones_harness.h"

namespace {

using kstc::Bytes;
using twophones::RunUntil;

const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};  // first on the air

// ---- Phone B: the framework of a daemon ----

void answer(kstc::Connection& dtun, const kstc::Signal& s) {
  if (kstc::answer_pairing(dtun, s, {true, "2468", 1}) && s.id == DTUN_SIG_DM_AUTHORIZE_REQ)
    printf("B: authorized service %d\n", s.params[254]);
}

// A frame is read only once its first bytes are there, with time for the
// rest: a read cut short by its time-out would lose the frame's head.
bool readable(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

bool register_when_up(kstc::Connection& c, uint16_t subsystem) {
  for (int i = 0; i < 200; i++) {
    if (c.register_subsystem(subsystem) == 0) return true;
    c.close();
    usleep(100000);
    if (!c.open()) return false;
  }
  return false;
}

TEST(DialUp, PhoneBFramework) {
  if (two_daemons::role() != "b") GTEST_SKIP() << "phone B's framework client";
  kstc::Connection dtun, dun;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
  ASSERT_TRUE(dun.open());
  ASSERT_TRUE(register_when_up(dun, kstc::kSubsysDun));
  ASSERT_TRUE(dun.send_frame(kstc::kDgEnable, kstc::kSubsysDun, {}));
  std::vector<uint16_t> events;
  bool ready = false, closed = false;
  int64_t end = kstc::now_ms() + 120000;
  // Until the terminal is done and B has seen the connection close.
  while (!(closed && two_daemons::wait_peer("done", 10)) && kstc::now_ms() < end) {
    kstc::Signal s;
    while (dtun.read_signal(&s, 10) == 1) {
      printf("B: %s\n", kstc::format_signal(s).c_str());
      answer(dtun, s);
    }
    kstc::Frame f;
    if (readable(dun.fd(), 40) && dun.read_frame(&f, 3000) == 1) {
      printf("B: dial-up event 0x%04x app %d\n", f.msg_id, kstc::dg_event_app_id(f));
      fflush(stdout);
      events.push_back(f.msg_id);
      closed = closed || f.msg_id == kstc::kDgCloseEvt;
      if (f.msg_id == kstc::kDgEnableEvt) {
        ready = true;
        two_daemons::mark_ready("listening");
      }
    }
  }
  EXPECT_TRUE(ready);
  auto has = [&](uint16_t id) {
    return std::find(events.begin(), events.end(), id) != events.end();
  };
  EXPECT_TRUE(has(kstc::kDgOpenEvt));
  EXPECT_TRUE(has(kstc::kDgCloseEvt));
}

// ---- Phone A: the terminal ----

struct Terminal {
  UINT16 handle = 0;
  int opened = 0, closed = 0;
  Bytes rx;
  bool dcd = false;
};
Terminal term;

void Mgmt(UINT32 code, UINT16) {
  if (code == PORT_SUCCESS)
    term.opened++;
  else
    term.closed++;
}

void Events(UINT32, UINT16 h) {
  UINT8 buf[1024];
  UINT16 n = 0;
  while (PORT_ReadData(h, (char*)buf, sizeof buf, &n) == PORT_SUCCESS && n > 0)
    term.rx.insert(term.rx.end(), buf, buf + n);
  UINT8 sig = 0;
  if (PORT_GetModemStatus(h, &sig) == PORT_SUCCESS) term.dcd = (sig & PORT_DCD_ON) != 0;
}

void Send(const Bytes& b) {
  UINT16 took = 0;
  ASSERT_EQ(PORT_WriteData(term.handle, (const char*)b.data(), (UINT16)b.size(), &took),
            PORT_SUCCESS);
  ASSERT_EQ(took, b.size());
}
void SendText(const std::string& s) {
  Send(Bytes(s.begin(), s.end()));
}
bool RxHas(const std::string& s) {
  return std::string(term.rx.begin(), term.rx.end()).find(s) != std::string::npos;
}

struct Found {
  bool done = false, found = false;
  UINT8 scn = 0;
  std::string name;
  UINT8 features = 0;
};
Found found;
void FindDone(BOOLEAN ok, UINT8 scn, const char* name, UINT16 len, UINT8 features) {
  found.done = true;
  found.found = ok;
  found.scn = scn;
  found.name.assign(name, len);
  found.features = features;
}

// LCP packets the terminal got from the helper, in order.
std::vector<ppp::Lcp> lcp_in;
ppp::Deframer deframer;
size_t fed = 0;
void FeedPpp() {
  deframer.feed(term.rx.data() + fed, term.rx.size() - fed, [](const ppp::Lcp& l) {
    printf("A: LCP code %d id %d from the helper\n", l.code, l.id);
    lcp_in.push_back(l);
  });
  fed = term.rx.size();
}
bool GotLcp(UINT8 code) {
  FeedPpp();
  for (const auto& l : lcp_in)
    if (l.code == code) return true;
  return false;
}

// Finds B's dial-up record and connects to it.
void ConnectDialUp() {
  ASSERT_TRUE(twophones::AcceptPairing("A", "2468"));
  alignas(8) static UINT8 db[2048];
  ASSERT_EQ(DUN_FindService(UUID_SERVCLASS_DIALUP_NETWORKING, kPhoneB, (tSDP_DISC_DB*)db, sizeof db,
                            FindDone),
            DUN_SUCCESS);
  ASSERT_TRUE(RunUntil([] { return found.done; }, 20)) << "search";
  ASSERT_TRUE(found.found) << "no dial-up record";
  printf("A: dial-up record: channel %d, name \"%s\", features %d\n", found.scn, found.name.c_str(),
         found.features);
  EXPECT_EQ(found.name, std::string("Dial-up Networking\0", 19));
  twophones::OpenRfcommService("dun-terminal", 51, found.scn);
  ASSERT_EQ(RFCOMM_CreateConnection(UUID_SERVCLASS_DIALUP_NETWORKING, found.scn, FALSE, 0, kPhoneB,
                                    &term.handle, Mgmt),
            PORT_SUCCESS);
  PORT_SetEventCallback(term.handle, Events);
  PORT_SetEventMask(term.handle, PORT_EVT_RX_DATA | PORT_EVT_RLSD_CHANGED);
  ASSERT_TRUE(RunUntil([] { return term.opened > 0 || term.closed > 0; }, 60)) << "connect";
  ASSERT_EQ(term.opened, 1) << "refused";
}

// The scenario's run with B's dial-up port redirected to the driver.
bool redirected() {
  return getenv("TWO_PHONES_BTPORT") != nullptr;
}

void InitLayers() {
  amp_init();
  RFCOMM_Init();
  sdp_init();
  DUN_Init();
}

TEST(DialUp, PhoneATerminal) {
  if (redirected()) GTEST_SKIP() << "the modem emulator is not there";
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\xA1",
      [] {
        ConnectDialUp();
        if (::testing::Test::HasFatalFailure()) return;

        SendText("AT\r");
        ASSERT_TRUE(RunUntil([] { return RxHas("\r\nOK\r\n"); }, 10)) << "no OK";
        SendText("ATD*99#\r");
        ASSERT_TRUE(RunUntil([] { return RxHas("\r\nCONNECT\r\n"); }, 10)) << "no CONNECT";
        EXPECT_TRUE(RunUntil([] { return term.dcd; }, 5)) << "no DCD";
        term.rx.clear();

        // PPP: the first request starts the helper; the terminal repeats it
        // until the helper answers, as a PPP peer does.
        const ppp::Bytes magic = {0x05, 0x06, 0x0A, 0x0B, 0x0C, 0x0D};
        for (int i = 0; i < 10 && !GotLcp(ppp::kConfAck); i++) {
          Send(ppp::frame_lcp(ppp::kConfReq, (UINT8)(1 + i), magic));
          RunUntil([] { return GotLcp(ppp::kConfAck); }, 1);
        }
        ASSERT_TRUE(GotLcp(ppp::kConfAck)) << "the helper never acked";
        ASSERT_TRUE(RunUntil([] { return GotLcp(ppp::kConfReq); }, 5));
        for (const auto& l : lcp_in)
          if (l.code == ppp::kConfReq) Send(ppp::frame_lcp(ppp::kConfAck, l.id, l.data));
        Send(ppp::frame_lcp(ppp::kEchoReq, 20, {0x0A, 0x0B, 0x0C, 0x0D}));
        ASSERT_TRUE(RunUntil([] { return GotLcp(ppp::kEchoRep); }, 5)) << "no echo reply";
        Send(ppp::frame_lcp(ppp::kTermReq, 21, {}));
        ASSERT_TRUE(RunUntil([] { return GotLcp(ppp::kTermAck); }, 5)) << "no terminate ack";
        EXPECT_EQ(deframer.bad, 0);

        // The helper has ended: the modem emulator answers again.
        term.rx.clear();
        fed = 0;
        bool ok = false;
        for (int i = 0; i < 10 && !ok; i++) {
          RunUntil([] { return false; }, 1);
          SendText("AT\r");
          ok = RunUntil([] { return RxHas("\r\nOK\r\n"); }, 1);
        }
        EXPECT_TRUE(ok) << "the emulator did not come back";
        ASSERT_EQ(RFCOMM_RemoveConnection(term.handle), PORT_SUCCESS);
        RunUntil([] { return term.closed > 0; }, 10);
      },
      InitLayers);
}

// B's dial-up port redirected to the driver's device: the driver's modem
// control event raises DCD here, and what the terminal writes comes back
// from the device's user.
TEST(DialUp, PhoneATerminalRedirected) {
  if (!redirected()) GTEST_SKIP() << "B's dial-up port is not redirected";
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\xA1",
      [] {
        ConnectDialUp();
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_TRUE(RunUntil([] { return term.dcd; }, 10)) << "no DCD";
        SendText("ping\r");
        EXPECT_TRUE(RunUntil([] { return RxHas("ping\r"); }, 10)) << "no echo from the device";
        ASSERT_EQ(RFCOMM_RemoveConnection(term.handle), PORT_SUCCESS);
        RunUntil([] { return term.closed > 0; }, 10);
      },
      InitLayers);
}

}  // namespace
