// The serial-port and dial-up application with the real call-outs and
// data gateway, over faked RFCOMM, SDP and socket server: the modem
// emulator, the PPP helper's start and stop, and the receive-flow
// thresholds of the data channels, and modem lines through the
// redirection driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bt_trace.h"
#include "bta_dg_co.h"
#include "btapp_dg.h"
#include "btport_driver.h"
#include "dg_fakes.h"
#include "kst_if_api.h"
#include "kstd_test_root.h"
#include "plat_btport.h"
#include "plat_properties.h"

namespace {

using dgfake::st;
using Bytes = std::vector<UINT8>;

class BtappDgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    dgfake::Reset();
    btapp_dg_init();
    dgfake::Run();
  }
  void TearDown() override {
    for (int i = 0; i < BTUI_DG_NUM_DUN; i++) stop_pppd(i);
    for (auto& s : btui_dg_cb) {
      void* p;
      while ((p = GKI_dequeue(&s.queue)) != nullptr) GKI_freebuf(p);
    }
    dgfake::FreeAll();
    for (auto& s : bta_dg_cb.scb) bta_dg_scb_dealloc(&s);
    GKI_shutdown();
    // The faked socket server does not close attached devices.
    for (tBTPORT_REDIR* r : {&btport_dun, &btport_spp}) {
      if (r->fd != 0xFFFF) close(r->fd);
      *r = {0xFFFF, 0xFFFF, 0xFFFF};
    }
    btport_redirection_enable = FALSE;
    appl_trace_level = BT_DEFAULT_TRACE_LEVEL;
  }
  // Replies the emulator queued for the peer on dial-up port 0, as text.
  std::vector<std::string> Replies() {
    std::vector<std::string> out;
    BT_HDR* p;
    while ((p = (BT_HDR*)GKI_dequeue(&btui_dg_cb[BTUI_DG_DUN_APP0].queue)) != nullptr) {
      out.emplace_back((const char*)(p + 1) + p->offset, p->len);
      GKI_freebuf(p);
    }
    return out;
  }
  // Hands the oldest posted message to the module.
  void RunOne() {
    ASSERT_FALSE(st->msgs.empty());
    BT_HDR* p = st->msgs.front();
    st->msgs.pop_front();
    if (bta_dg_hdl_event(p)) GKI_freebuf(p);
  }
  void Ctrl(void (*cb)(int, UINT16, const UINT8*, UINT16), UINT16 id, const Bytes& p) {
    cb(0, id, p.data(), (UINT16)p.size());
  }
  void ChannelUp(void (*cb)(int, UINT16, const UINT8*, UINT16), UINT16 sub_port, INT32 handle) {
    tKSTIF_DATA_CHAN_PARAMS d = {sub_port, handle};
    cb(0, KSTIF_DATA_CHAN_IND, (const UINT8*)&d, sizeof d);
  }
  // The framework listens on serial-port slot app, a peer connects and the
  // framework's data channel comes; the slot's port.
  UINT16 SerialPortUp(UINT8 app, INT32 chan) {
    Ctrl(kstif_dg_spp_on_rx_ctrl, KSTIF_DG_LISTEN, {0x36, app, 'S', 0});
    dgfake::Run();
    UINT16 port = btui_dg_cb[app].port_handle;
    st->mgmt_cb[port](0, port);
    dgfake::Run();
    ChannelUp(kstif_dg_spp_on_rx_ctrl, app, chan);
    dgfake::Run();
    return port;
  }
  // A frame of len bytes of fill from the peer waits in the port; sent
  // keeps what the peer sent.
  void PortFrame(char fill, UINT16 len, Bytes* sent) {
    BT_HDR* rx = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    rx->offset = 0;
    rx->len = len;
    memset(rx + 1, fill, len);
    st->port_rx.push_back(rx);
    sent->insert(sent->end(), len, (UINT8)fill);
  }
  // Everything the framework's data channels got, in order.
  Bytes DataSent() {
    Bytes all;
    for (auto& v : st->data_sent) all.insert(all.end(), v.begin(), v.end());
    return all;
  }
  // The framework enables dial-up networking and port 0 gets a peer.
  void DunConnected() {
    Ctrl(kstif_dun_ctrl_cb, KSTIF_DG_ENABLE, {});
    dgfake::Run();
    UINT16 port = btui_dg_cb[BTUI_DG_DUN_APP0].port_handle;
    st->mgmt_cb[port](0, port);
    dgfake::Run();
  }

  // Dial-up port 0 connected with redirection on: its device is the
  // driver's terminal.
  void DunRedirected(BtportDriver& drv) {
    std::filesystem::create_directories(root_.path("/dev"));
    ASSERT_TRUE(drv.Create(root_.path(BTPORT_DUN_DEV)));
    btport_redirection_enable = TRUE;
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    DunConnected();
    ASSERT_NE(btport_dun.fd, 0xFFFF);
    ASSERT_TRUE(drv.Accept(2000));
    Posted();
  }
  // Call-ins posted since the last look, as "control 0f 03" or "tx_ready".
  std::vector<std::string> Posted() {
    std::vector<std::string> out;
    for (BT_HDR* p : st->msgs) {
      char b[32];
      if (p->event == BTA_DG_CI_CONTROL_EVT) {
        auto* m = (tBTA_DG_CI_CONTROL*)p;
        snprintf(b, sizeof b, "control %02x %02x", m->signals, m->values);
        out.push_back(b);
      } else if (p->event == BTA_DG_CI_TX_READY_EVT) {
        out.push_back("tx_ready");
      }
      GKI_freebuf(p);
    }
    st->msgs.clear();
    return out;
  }
  // The next record the daemon set on the driver: request, then bytes.
  Bytes NextRecord(BtportDriver& drv, int timeout_ms = 2000) {
    BtportRecord r;
    if (!drv.Next(&r, timeout_ms)) return {};
    Bytes out = {(UINT8)(r.request >> 8), (UINT8)r.request};
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
  }

  ScratchRoot root_;
  LogCapture log_;
};

// The emulator answers a command line, or spots PPP in a frame: the bytes
// are copied to the exact size so that a read past them is caught.
TEST_F(BtappDgTest, ModemEmulatorAnswersCommandsAndSpotsPpp) {
  struct Case {
    const char* what;
    Bytes in;
    bool call_active;
    int want;
    std::vector<std::string> replies;
  } cases[] = {
      {"bare AT", {'A', 'T', '\r'}, false, 0, {"\r\nOK\r\n"}},
      {"short line", {'A'}, false, 0, {"\r\nOK\r\n"}},
      {"ATD any case", {'a', 'T', 'd', '*', '9', '9', '#', '\r'}, false, 1, {"\r\nCONNECT\r\n"}},
      {"ATD in a call", {'A', 'T', 'D', '\r'}, true, 0, {"\r\nBUSY\r\n"}},
      {"null modem", {'C', 'L', 'I', 'E', 'N', 'T'}, false, 1, {"CLIENTSERVER\r"}},
      {"LCP configure request",
       {0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x21, 0x7D, 0x21, 0x7D, 0x21},
       false,
       1,
       {}},
      {"LCP terminate request",
       {0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x21, 0x7D, 0x25, 0x7D, 0x22},
       false,
       0,
       {}},
      {"LCP other code",
       {0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x21, 0x7D, 0x29, 0x7D, 0x22},
       false,
       1,
       {}},
      {"unescaped control field",
       {0x7E, 0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x21, 0x00},
       false,
       1,
       {}},
      {"IPCP is no start", {0x7E, 0xFF, 0x7D, 0x23, 0x80, 0x21, 0x7D, 0x21, 0x7D}, false, 0, {}},
      {"frame cut before its code", {0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x21, 0x7D}, false, 0, {}},
      {"flag too near the end is a line", {'A', 'T', 0x7E, 0xFF, 0x03}, false, 0, {"\r\nOK\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    property_set("service.vltn.bt.call_active", c.call_active ? "1" : "0");
    std::vector<UINT8> exact(c.in);
    UINT8* heap = new UINT8[exact.size()];
    memcpy(heap, exact.data(), exact.size());
    st->msgs.clear();
    EXPECT_EQ(fake_modem(0, heap, (int)exact.size()), c.want);
    delete[] heap;
    EXPECT_EQ(Replies(), c.replies);
    // CONNECT raises DCD towards the peer.
    bool dcd = false;
    for (BT_HDR* p : st->msgs) {
      if (p->event == BTA_DG_CI_CONTROL_EVT) {
        auto* m = (tBTA_DG_CI_CONTROL*)p;
        dcd = m->signals == BTA_DG_CD && m->values == BTA_DG_CD;
      }
      GKI_freebuf(p);
    }
    st->msgs.clear();
    EXPECT_EQ(dcd, c.replies == std::vector<std::string>{"\r\nCONNECT\r\n"});
  }
  EXPECT_EQ(fake_modem(0, nullptr, 0), 0);
}

void WriteHelper(const ScratchRoot& root, const std::string& body) {
  root.write("/system/bin/" DUN_HELPER_PROG, "#!/bin/sh\n" + body);
  chmod(root.path("/system/bin/" DUN_HELPER_PROG).c_str(), 0755);
}

bool WaitGone(pid_t pid, int ms) {
  for (int i = 0; i < ms / 10; i++) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(BtappDgTest, HelperGetsItsArgumentsStartsOnceAndIsKilledWhenItIgnoresTerm) {
  WriteHelper(root_, "echo \"$0 $*\" > " + root_.path("/args") +
                         "\ntrap '' TERM\nwhile :; do sleep 0.05; done\n");
  dport_cb[1].chan_port = 9044;
  int pid = start_pppd(1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(start_pppd(1), -1);
  for (int i = 0; i < 200 && root_.read("/args").empty(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(root_.read("/args"), root_.path("/system/bin/" DUN_HELPER_PROG) +
                                     " pppd 172.16.0.1:172.16.0.11 vltn.bt.kstif.9044\n");
  auto t0 = std::chrono::steady_clock::now();
  stop_pppd(1);  // returns at once; the helper is reaped aside
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(dport_cb[1].pid, -1);
  EXPECT_TRUE(WaitGone(pid, DUN_HELPER_STOP_WAIT_MS + 2000));
  EXPECT_EQ(start_pppd(3), -1);
}

TEST_F(BtappDgTest, HelperThatCannotRunExitsWith127) {
  int pid = start_pppd(0);  // no helper under the root
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
  dport_cb[0].pid = -1;
}

TEST_F(BtappDgTest, EnableIsReportedOnceAllThreeServersListen) {
  Ctrl(kstif_dun_ctrl_cb, KSTIF_DG_ENABLE, {});
  int enables = 0, listens = 0;
  for (int i = 0; i < 3; i++) {
    ASSERT_FALSE(st->msgs.empty());
    BT_HDR* p = st->msgs.front();
    st->msgs.pop_front();
    if (bta_dg_hdl_event(p)) GKI_freebuf(p);
    enables = listens = 0;
    for (const auto& f : st->ctrl_sent) {
      UINT16 id = f[0] | f[1] << 8;
      enables += id == KSTIF_DG_ENABLE_EVT;
      listens += id == KSTIF_DG_LISTEN_EVT;
    }
    EXPECT_EQ(listens, i + 1);
    EXPECT_EQ(enables, i == 2 ? 1 : 0);
  }
  EXPECT_EQ(dgfake::Count("DUN_Listen 1103 scn 1 mtu 1670 sec 37"), 3);
}

// A serial-port server the framework asks for without a mask still asks
// for authentication and encryption.
TEST_F(BtappDgTest, SerialPortServerNeverListensOpen) {
  Bytes listen = {0, 1, 'S', 'P', 'P', 0};
  Ctrl(kstif_dg_spp_on_rx_ctrl, KSTIF_DG_LISTEN, listen);
  dgfake::Run();
  EXPECT_EQ(dgfake::Count("DUN_Listen 1101 scn 1 mtu 1670 sec 36"), 1);
}

// Receive flow of a data channel goes off when more than 9 buffers wait
// for the peer and on again once the port has taken them down to 9.
TEST_F(BtappDgTest, DialUpDataChannelFlowThresholds) {
  DunConnected();
  ChannelUp(kstif_dun_ctrl_cb, 0, 77);
  ASSERT_NE(btui_dg_cb[BTUI_DG_DUN_APP0].p_rx, nullptr);
  dport_cb[0].pid = 999999;  // the helper runs: bytes pass through
  for (int i = 0; i < 10; i++) {
    UINT8* p = btui_dg_cb[BTUI_DG_DUN_APP0].p_rx;
    memset(p, 'a' + i, 3);
    kstif_dun_ppp_data_cb(77, p, 3);
    EXPECT_EQ(st->flow.size(), i == 9 ? 1u : 0u) << i;
  }
  EXPECT_EQ(st->flow, (std::vector<std::string>{"77 off"}));
  EXPECT_EQ(dport_cb[0].buf_cnt, 10);
  st->flow.clear();
  RunOne();  // receive-ready: the port takes one buffer
  ASSERT_EQ(st->port_writes.size(), 1u);
  EXPECT_EQ(st->port_writes[0], (Bytes{'a', 'a', 'a'}));
  EXPECT_EQ(dport_cb[0].buf_cnt, 9);
  EXPECT_EQ(st->flow.front(), "77 on");
  // Bytes from the peer go to the helper's channel.
  BT_HDR* rx = (BT_HDR*)GKI_getbuf(64);
  rx->offset = 0;
  rx->len = 2;
  memcpy(rx + 1, "\x7e\x7e", 2);
  st->port_rx.push_back(rx);
  dgfake::Run();
  st->data_sent.clear();
  bta_dg_ci_tx_ready(btui_dg_cb[BTUI_DG_DUN_APP0].port_handle);
  dgfake::Run();
  ASSERT_EQ(st->data_sent.size(), 1u);
  EXPECT_EQ(st->data_sent[0], (Bytes{0x7e, 0x7e}));
  dport_cb[0].pid = -1;
}

// A peer that keeps sending commands while it withholds its credits: the
// emulator's replies stop at a bound, the port stops and the commands wait
// in it unread; as the peer takes the replies, the port flows and every
// command is answered, in order, with never more replies waiting.
TEST_F(BtappDgTest, DialUpRepliesToAPeerWithoutCreditsStopItsPort) {
  DunConnected();
  tBTUI_DG_APP_CB& s = btui_dg_cb[BTUI_DG_DUN_APP0];
  const UINT16 port = s.port_handle;
  ASSERT_NE(st->event_cb[port], nullptr);
  st->event_cb[port](PORT_EVT_FLOW_CHANGED, port);  // no credits from the peer
  dgfake::Run();
  const int kCommands = 40;
  for (int i = 0; i < kCommands; i++) {
    BT_HDR* rx = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    rx->offset = 0;
    rx->len = 3;
    memcpy(rx + 1, "AT\r", 3);
    st->port_rx.push_back(rx);
  }
  const std::string off = "PORT_FlowControl " + std::to_string(port) + " 0";
  const std::string on = "PORT_FlowControl " + std::to_string(port) + " 1";
  st->calls.clear();
  st->event_cb[port](PORT_EVT_RX_DATA, port);
  dgfake::Run();
  EXPECT_EQ(s.queue.count, BTUI_DG_RX_FLOW_HIGH + 1) << "replies kept without bound";
  EXPECT_EQ(st->port_rx.size(), (size_t)kCommands - BTUI_DG_RX_FLOW_HIGH - 1)
      << "commands read on past the bound";
  EXPECT_EQ(dgfake::Count(off), 1) << "the port still gives the peer credits";
  EXPECT_TRUE(st->port_writes.empty());

  // The peer takes what it is sent, one frame at a time.
  st->event_cb[port](PORT_EVT_FLOW_CHANGED | PORT_EVT_FLOW_ON, port);
  dgfake::Run();
  UINT16 most = 0;
  for (int i = 0; i < 4 * kCommands && (st->port_writes.size() < (size_t)kCommands); i++) {
    st->event_cb[port](PORT_EVT_TX_EMPTY, port);
    dgfake::Run();
    most = std::max(most, s.queue.count);
  }
  EXPECT_LE(most, BTUI_DG_RX_FLOW_HIGH + 1);
  EXPECT_TRUE(st->port_rx.empty()) << "commands left unread";
  ASSERT_EQ(st->port_writes.size(), (size_t)kCommands);
  for (const Bytes& w : st->port_writes) EXPECT_EQ(w, (Bytes{'\r', '\n', 'O', 'K', '\r', '\n'}));
  ASSERT_FALSE(st->calls.empty());
  std::string last;
  for (const std::string& c : st->calls)
    if (c.rfind("PORT_FlowControl", 0) == 0) last = c;
  EXPECT_EQ(last, on) << "the port stays stopped";
}

// A serial-port channel that takes a frame in part: the rest waits in the
// slot, the port stops and is not read; the channel's writable notice sends
// the rest first, the port flows again and reading goes on. Frames parked
// in the port leave pool 3 when it runs short.
TEST_F(BtappDgTest, FullSerialPortChannelStopsItsPortUntilWritable) {
  UINT16 port = SerialPortUp(2, 55);
  Bytes sent;
  auto frame = [&](char fill, UINT16 len) { PortFrame(fill, len, &sent); };
  auto got = [&] { return DataSent(); };
  const std::string off = "PORT_FlowControl " + std::to_string(port) + " 0";
  const std::string on = "PORT_FlowControl " + std::to_string(port) + " 1";
  frame('a', 300);
  frame('b', 300);
  st->data_room = 400;
  st->calls.clear();
  bta_dg_ci_tx_ready(port);
  dgfake::Run();
  EXPECT_EQ(got().size(), 400u);
  EXPECT_TRUE(dgfake::Has(off)) << "the port still flows while its data waits";
  EXPECT_EQ(st->port_rx.size(), 0u);
  frame('c', 300);
  bta_dg_ci_tx_ready(port);
  dgfake::Run();
  EXPECT_EQ(st->port_rx.size(), 1u) << "read on past bytes the channel did not take";
  const UINT16 free3 = GKI_poolfreecount(GKI_POOL_ID_3);
  ASSERT_NE(st->pool_short, nullptr);
  st->pool_short();
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_3), free3 + 1) << "a parked frame stayed in pool 3";
  EXPECT_FALSE(dgfake::Has(on));
  st->data_room = SIZE_MAX;
  tKSTIF_DATA_CHAN_PARAMS d = {2, 55};
  kstif_dg_spp_on_rx_ctrl(0, KSTIF_DATA_CHAN_WRITABLE, (const UINT8*)&d, sizeof d);
  dgfake::Run();
  EXPECT_TRUE(dgfake::Has(on));
  EXPECT_TRUE(got() == sent) << "the framework got " << got().size() << " bytes, out of order";
}

TEST_F(BtappDgTest, SerialPortDataChannelFlowThresholds) {
  Ctrl(kstif_dg_spp_on_rx_ctrl, KSTIF_DG_LISTEN, {0x36, 2, 'S', 0});
  dgfake::Run();
  UINT16 port = btui_dg_cb[2].port_handle;
  st->mgmt_cb[port](0, port);
  dgfake::Run();
  EXPECT_TRUE(dgfake::Has("listener 13 2"));
  // Bytes from the peer wait in the port until the framework's channel is
  // there, then reach it.
  BT_HDR* rx = (BT_HDR*)GKI_getbuf(64);
  rx->offset = 0;
  rx->len = 3;
  memcpy(rx + 1, "abc", 3);
  st->port_rx.push_back(rx);
  bta_dg_ci_tx_ready(port);
  dgfake::Run();
  EXPECT_FALSE(dgfake::Has("PORT_Read"));
  ChannelUp(kstif_dg_spp_on_rx_ctrl, 2, 55);
  dgfake::Run();
  ASSERT_EQ(st->data_sent.size(), 1u);
  EXPECT_EQ(st->data_sent[0], (Bytes{'a', 'b', 'c'}));
  for (int i = 0; i < 10; i++) kstif_dg_spp_on_rx_data(55, btui_dg_cb[2].p_rx, 1);
  EXPECT_EQ(st->flow, (std::vector<std::string>{"55 off"}));
  // Data that the channel read into its shared area is copied, not
  // taken for a pool buffer.
  UINT8 shared[4] = {1, 2, 3, 4};
  kstif_dg_spp_on_rx_data(55, shared, 4);
  EXPECT_EQ(btui_dg_cb[2].queue.count, 11);
  st->flow.clear();
  RunOne();
  EXPECT_EQ(st->port_writes.size(), 1u);
  EXPECT_TRUE(st->flow.empty());  // 10 left
  RunOne();
  EXPECT_EQ(st->flow, (std::vector<std::string>{"55 on"}));
}

// The framework's close of a serial port sends what it wrote first: the
// bytes its channel held at the close (and nothing written after) and the
// slot's queue go to the port before the gateway closes, the port then
// sending its own queue before the DISC; a peer that takes nothing ends the
// close at its bound.
class BtappDgClose : public BtappDgTest {
 protected:
  void close_with_bytes_left(bool peer_takes, void (*closer)(int, UINT16, const UINT8*,
                                                             UINT16) = kstif_dg_spp_on_rx_ctrl) {
    SerialPortUp(2, 55);
    auto deliver = [](const char* text) {
      UINT8* p = btui_dg_cb[2].p_rx;
      ASSERT_NE(p, nullptr) << "not read on for " << text;
      memcpy(p, text, strlen(text));
      kstif_dg_spp_on_rx_data(55, p, (int)strlen(text));
    };
    deliver("abc");
    deliver("def");
    st->rx_pending = 2;
    Ctrl(closer, KSTIF_DG_CLOSE, {2});
    EXPECT_FALSE(dgfake::Has("DUN_Close")) << "closed before the bytes went";
    ASSERT_EQ(st->timers.size(), 1u);
    if (peer_takes) {
      dgfake::Run();
      EXPECT_FALSE(dgfake::Has("DUN_Close")) << "closed with bytes unread in the channel";
      deliver("gh");
      EXPECT_EQ(btui_dg_cb[2].p_rx, nullptr) << "reads on past what the channel held";
      dgfake::Run();
      EXPECT_EQ(st->port_writes,
                (std::vector<Bytes>{{'a', 'b', 'c'}, {'d', 'e', 'f'}, {'g', 'h'}}));
    } else {
      TIMER_LIST_ENT* t = *st->timers.begin();
      st->timers.erase(t);  // it expires
      t->p_cback(t);
      dgfake::Run();
      EXPECT_TRUE(st->port_writes.empty());
    }
    EXPECT_TRUE(dgfake::Has("DUN_Close"));
    EXPECT_TRUE(st->timers.empty());
  }
};

TEST_F(BtappDgClose, SerialPortCloseSendsWhatTheFrameworkWroteFirst) {
  close_with_bytes_left(true);
}

TEST_F(BtappDgClose, SerialPortCloseThePeerNeverTakesEndsAtItsBound) {
  close_with_bytes_left(false);
}

// The dial-up subsystem's close names a serial-port slot: the same close.
TEST_F(BtappDgClose, DialUpSubsystemCloseSendsWhatTheFrameworkWroteFirst) {
  close_with_bytes_left(true, kstif_dun_ctrl_cb);
}

// The peer closes while what it sent waits for a slow reader (kept in the
// slot, parked in the stopped port): the framework gets every byte before
// it hears of the close, or, from a reader that takes nothing, hears of it
// at the bound with the bytes lost logged.
TEST_F(BtappDgClose, PeerCloseReachesTheFrameworkAfterTheBytesItSent) {
  for (bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "reader catches up" : "reader never reads");
    TearDown();
    SetUp();
    UINT16 port = SerialPortUp(2, 55);
    Bytes sent;
    auto frame = [&](char fill, UINT16 len) { PortFrame(fill, len, &sent); };
    auto got = [&] { return DataSent(); };
    auto closes = [&] {
      int n = 0;
      for (const auto& f : st->ctrl_sent) n += (f[0] | f[1] << 8) == KSTIF_DG_CLOSE_EVT;
      return n;
    };
    frame('a', 300);
    frame('b', 300);
    st->data_room = 400;
    bta_dg_ci_tx_ready(port);
    dgfake::Run();
    frame('c', 300);  // behind the stopped port
    st->mgmt_cb[port](PORT_DLC_CLOSED, port);
    dgfake::Run();
    EXPECT_EQ(closes(), 0) << "closed with " << sent.size() - got().size() << " bytes unread";
    ASSERT_EQ(st->timers.size(), 1u);
    EXPECT_EQ((*st->timers.begin())->ticks, BTUI_DG_CLOSE_TIMEOUT);
    tKSTIF_DATA_CHAN_PARAMS d = {2, 55};
    if (reads) {
      st->data_room = 100;  // some progress: still waiting, the bound starts again
      (*st->timers.begin())->ticks = 1;
      kstif_dg_spp_on_rx_ctrl(0, KSTIF_DATA_CHAN_WRITABLE, (const UINT8*)&d, sizeof d);
      dgfake::Run();
      EXPECT_EQ(closes(), 0);
      ASSERT_EQ(st->timers.size(), 1u);
      EXPECT_EQ((*st->timers.begin())->ticks, BTUI_DG_CLOSE_TIMEOUT);
      st->data_room = SIZE_MAX;
      kstif_dg_spp_on_rx_ctrl(0, KSTIF_DATA_CHAN_WRITABLE, (const UINT8*)&d, sizeof d);
      dgfake::Run();
      EXPECT_TRUE(got() == sent) << "the framework got " << got().size() << " of " << sent.size()
                                 << " bytes, or out of order";
    } else {
      TIMER_LIST_ENT* t = *st->timers.begin();
      st->timers.erase(t);  // it expires
      LogCapture log;
      t->p_cback(t);
      EXPECT_EQ(log.count("500 received bytes not delivered"), 1);
      EXPECT_EQ(got().size(), 400u);
    }
    EXPECT_EQ(closes(), 1);
    EXPECT_TRUE(st->timers.empty());
    EXPECT_FALSE(btui_dg_cb[2].disc_pending);
  }
}

// A serial-port slot whose port takes nothing keeps only its part of pool 3
// once the pool fills: it is not read on, and is read again as soon as its
// own queue moves, not only on the pool's room; another slot still gets
// buffers.
TEST_F(BtappDgTest, SlotThePeerHoldsBackKeepsOnlyItsPartOfThePool) {
  SerialPortUp(1, 54);
  SerialPortUp(2, 55);
  std::vector<void*> other;  // received frames of other links
  for (int i = 0; i < 40; i++) other.push_back(GKI_getpoolbuf(GKI_POOL_ID_3));
  tBTUI_DG_APP_CB &held = btui_dg_cb[1], &fresh = btui_dg_cb[2];
  kstif_dg_spp_on_rx_data(55, fresh.p_rx, 1);
  // The socket server reads while the channel is on and has a buffer.
  while (held.p_rx && (st->flow.empty() || st->flow.back() != "54 off"))
    kstif_dg_spp_on_rx_data(54, held.p_rx, 1);
  EXPECT_EQ(held.p_rx, nullptr);
  EXPECT_EQ(held.queue.count, 7) << "two slots hold buffers: 15 over 2";
  EXPECT_EQ(st->flow.back(), "54 off");
  kstif_dg_spp_on_rx_data(55, fresh.p_rx, 1);
  EXPECT_NE(fresh.p_rx, nullptr) << "the other slot got no buffer";
  RunOne();  // the other slot's port takes its first, then the held one's
  EXPECT_EQ(held.p_rx, nullptr);
  RunOne();
  EXPECT_NE(held.p_rx, nullptr);
  EXPECT_EQ(st->flow.back(), "54 on");
  for (void* b : other) GKI_freebuf(b);
}

// While the senders' share of pool 3 is used up, the framework's bytes
// already read are kept (in the channel's own buffer or copied from its
// shared area), the channel is not read and the port's taking a buffer
// does not start it again; the pool's room does, and the peer gets every
// byte in order.
TEST_F(BtappDgTest, ShortPoolStopsReadingUntilItHasRoomAndLosesNothing) {
  struct Case {
    const char* what;
    UINT8 app_id;
    int chan;
    void (*on_data)(int, const UINT8*, int);
  } cases[] = {
      {"serial port", 2, 55, kstif_dg_spp_on_rx_data},
      {"dial-up", BTUI_DG_DUN_APP0, 77, kstif_dun_ppp_data_cb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.app_id == BTUI_DG_DUN_APP0) {
      DunConnected();
      ChannelUp(kstif_dun_ctrl_cb, 0, c.chan);
      dport_cb[0].pid = 999999;  // the helper runs: bytes pass through
    } else {
      SerialPortUp(2, c.chan);
    }
    tBTUI_DG_APP_CB& s = btui_dg_cb[c.app_id];
    ASSERT_NE(s.p_rx, nullptr);
    ASSERT_NE(st->pool_room, nullptr);
    const std::string on = std::to_string(c.chan) + " on", off = std::to_string(c.chan) + " off";
    Bytes sent;
    auto framework_writes = [&](UINT8* into, int n) {
      for (int i = 0; i < n; i++) into[i] = (UINT8)sent.size() + (UINT8)i;
      sent.insert(sent.end(), into, into + n);
      c.on_data(c.chan, into, n);
    };
    // The flow the channel was left with, and whether it went on meanwhile.
    auto flow_now = [&](bool* went_on) {
      for (const std::string& f : st->flow) *went_on |= f == on;
      return st->flow.empty() ? std::string() : st->flow.back();
    };
    auto rx_buf_now = [&] {
      std::string last;
      for (const std::string& call : st->calls)
        if (call.rfind("rxbuf", 0) == 0) last = call;
      return last;
    };
    std::vector<void*> held;
    while (void* b = GKI_getpoolbuf_tx(GKI_POOL_ID_3, GKI_TX_QUEUED_UTIL_LIMIT)) held.push_back(b);
    st->flow.clear();
    framework_writes(s.p_rx, 100);
    bool went_on = false;
    EXPECT_EQ(s.p_rx, nullptr);
    EXPECT_EQ(flow_now(&went_on), off);
    // Nothing more is read into the buffer now queued.
    EXPECT_EQ(rx_buf_now(), "rxbuf " + std::to_string(c.chan) + " 0");
    // Bytes a read had put in the shared area are copied all the same.
    UINT8 shared[40];
    framework_writes(shared, sizeof shared);
    dgfake::Run();  // the port takes both buffers
    EXPECT_EQ(flow_now(&went_on), off);
    EXPECT_FALSE(went_on);
    for (void* b : held) GKI_freebuf(b);
    st->pool_room();
    ASSERT_NE(s.p_rx, nullptr);
    EXPECT_EQ(flow_now(&went_on), on);
    framework_writes(s.p_rx, 300);
    dgfake::Run();
    Bytes got;
    for (const Bytes& w : st->port_writes) got.insert(got.end(), w.begin(), w.end());
    EXPECT_EQ(got, sent);
    dport_cb[0].pid = -1;
  }
}

// Events the device's user raises reach the peer as modem lines and are
// answered; a status request is answered with the port's status byte.
TEST_F(BtappDgTest, RedirectedDeviceModemEvents) {
  BtportDriver drv;
  DunRedirected(drv);
  tBTUI_DG_APP_CB& s = btui_dg_cb[BTUI_DG_DUN_APP0];
  st->modem_status = 0x8B;
  const Bytes ok = {0x10, 0x02, 1, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    UINT32 type;
    UINT16 bits;
    UINT32 ready_before;
    std::vector<std::string> posted;
    Bytes answer;
  } cases[] = {
      {"DTR and RTS", 5, 0x03, 0, {"control 0f 03", "tx_ready"}, ok},
      {"CTS when ready already", 5, 0x0A, 1, {"control 0f 0a"}, ok},
      {"lines down", 5, 0x00, 0, {"control 0f 00"}, ok},
      {"status request", 6, 0, 1, {}, {0x10, 0x02, 1, 0, 0, 0, 0x8B, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.tx_ready = c.ready_before;
    ASSERT_TRUE(drv.Post(c.type, c.bits));
    EXPECT_EQ(NextRecord(drv), c.answer);
    EXPECT_EQ(Posted(), c.posted);
    EXPECT_EQ(s.tx_ready, c.type == 5 && !(c.bits & BTA_DG_RTSCTS) ? 0u : 1u);
  }
  EXPECT_TRUE(log_.has("[DCE] CTS SET"));
  EXPECT_TRUE(log_.has("[DCE] RING    CLR"));
  // Records of the wrong size and unknown types get no answer: the next
  // answer is the status request's.
  const UINT8 short_rec[5] = {5, 0, 0, 0, 3};
  const UINT8 long_rec[8] = {5, 0, 0, 0, 3, 0, 0, 0};
  ASSERT_TRUE(drv.PostRaw(short_rec, sizeof short_rec));
  ASSERT_TRUE(drv.PostRaw(long_rec, sizeof long_rec));
  ASSERT_TRUE(drv.Post(7, 3));
  ASSERT_TRUE(drv.Post(6, 0));
  EXPECT_EQ(NextRecord(drv), (Bytes{0x10, 0x02, 1, 0, 0, 0, 0x8B, 0, 0, 0}));
  EXPECT_TRUE(Posted().empty());
}

// The peer's lines are set on the device; a device that fails them takes
// the slot's transmit-ready away and tells the peer.
TEST_F(BtappDgTest, RedirectedDeviceModemLines) {
  BtportDriver drv;
  DunRedirected(drv);
  UINT16 port = btui_dg_cb[BTUI_DG_DUN_APP0].port_handle;
  bta_dg_co_control(port, BTUI_DG_DUN_APP0, 0x03, 0x01);
  EXPECT_EQ(NextRecord(drv), (Bytes{0x10, 0x03, 0x03, 0x01}));
  EXPECT_TRUE(log_.has("[DTE] DTR SET"));
  EXPECT_TRUE(log_.has("[DTE] RTS     CLR"));
  bta_dg_co_close(port, BTUI_DG_DUN_APP0);
  EXPECT_EQ(NextRecord(drv), (Bytes{0x10, 0x03, 0x03, 0x00}));
  EXPECT_TRUE(log_.has("bta_dg_co_close(): DSR&CTS CLEARED [DTE->DCE]"));
  // Redirection off: nothing reaches the device.
  btport_redirection_enable = FALSE;
  bta_dg_co_control(port, BTUI_DG_DUN_APP0, 0x03, 0x03);
  EXPECT_EQ(NextRecord(drv, 200), Bytes{});
  btport_redirection_enable = TRUE;
  EXPECT_TRUE(Posted().empty());

  // The driver gone, a failed record takes transmit-ready from a slot
  // that is not reserved (the dial-up and accompanying serial-port slots
  // are) and tells the peer.
  drv.Hangup();
  bta_dg_co_close(port, BTUI_DG_DUN_APP0);
  EXPECT_TRUE(log_.has("bta_dg_co_close()::ioctl failed with reason"));
  int fd = btport_dun.fd;
  for (UINT8 app_id : {(UINT8)BTUI_DG_DUN_APP0, (UINT8)BTUI_DG_SPP_REDIR_APP, (UINT8)1}) {
    SCOPED_TRACE(app_id);
    btport_dun = {fd, port, app_id};
    btui_dg_cb[app_id].tx_ready = 1;
    log_.clear();
    bta_dg_co_control(port, app_id, 0x03, 0x03);
    EXPECT_TRUE(log_.has("ioctl failed with reason"));
    bool reserved = app_id != 1;
    EXPECT_EQ(btui_dg_cb[app_id].tx_ready, reserved ? 1u : 0u);
    EXPECT_EQ(Posted(),
              reserved ? std::vector<std::string>{} : std::vector<std::string>{"control 03 01"});
  }
}

// A notice for a descriptor that is no redirected device leaves its
// driver's event unread and posts nothing.
TEST_F(BtappDgTest, ModemEventOfAnotherDescriptorIsLeftAlone) {
  BtportDriver drv, other;
  DunRedirected(drv);
  ASSERT_TRUE(other.Create(root_.path("/dev/other")));
  int fd = plat_btport_open(root_.path("/dev/other").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(other.Accept(2000));
  ASSERT_EQ(fcntl(fd, F_SETOWN, getpid()), 0);
  ASSERT_EQ(fcntl(fd, F_SETSIG, SIGUSR1), 0);
  ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC), 0);
  ASSERT_TRUE(other.Post(5, 3));
  // The dial-up device's events still go through.
  ASSERT_TRUE(drv.Post(6, 0));
  EXPECT_EQ(NextRecord(drv).size(), 10u);
  EXPECT_EQ(NextRecord(other, 200), Bytes{});
  EXPECT_TRUE(Posted().empty());
  tBTPORT_EVENT ev{};
  EXPECT_EQ(plat_btport_ioctl(fd, BTPORT_IOC_GET_EVENT, &ev), 0);
  EXPECT_EQ(ev.type, 5u);
  EXPECT_EQ(ev.signals, 3);
  close(fd);
}

}  // namespace
