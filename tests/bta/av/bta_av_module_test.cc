// The AV module's stream state table, and the A2DP source application's
// open notice on a driven clock: both inside the daemon's libraries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

#include "bta_av_int.h"
#include "bta_sys_api.h"
#include "btapp_av.h"
#include "dtun_api.h"
#include "hci_api.h"
#include "hci_test_env.h"
#include "kstd_test_root.h"
#include "qre_stack_call.h"
#include "stack_call_test.h"
#include "task_collector.h"

// Checks the stream state machine and the A2DP source application. The table tests give a stream
// recorders in place of its actions, so bta_av_ssm_execute shows which slots run and which state
// follows, without doing the work. The application tests start a stack whose timers move when
// Seconds() is called, then read the mails to the application task or the requests posted to the
// AV module. Control blocks and result lists are shared between tests, so results are cleared
// before a step and local stream blocks are detached from bta_av_cb before they go out of scope.
void btapp_am_AvOpen(tDTUN_DEVICE_METHOD* p_msg);
void btapp_am_AvStartStop(tDTUN_DEVICE_METHOD* p_msg);

namespace {

// ---- Stream state table ----

std::vector<int> ran;
// The action table takes plain function pointers, which cannot carry a captured slot number. A
// separate instance per slot has the number built in.
template <int N>
void Rec(tBTA_AV_SCB*, tBTA_AV_DATA*) {
  ran.push_back(N);
}
// Expands 0, 1, 2 and so on into Rec<0>, Rec<1>, Rec<2>, so the function at position n records n.
template <size_t... I>
constexpr std::array<tBTA_AV_ACT, sizeof...(I)> Recorders(std::index_sequence<I...>) {
  return {Rec<(int)I>...};
}
// Forty-eight entries cover slots 0 to 47, the last one being OPEN_AT_INC. The array has static
// lifetime, so streams can keep a pointer to its data.
const auto kRecorders = Recorders(std::make_index_sequence<48>());

// Slots of the action table, by name.
enum {
  // The values are positions in the table that p_act_tbl points to, so reordering the module's
  // actions means changing them here as well. The gaps are slots that the cases do not name.
  DO_DISC = 0,
  CLEANUP = 1,
  FREE_SDB = 2,
  CONFIG_IND = 3,
  DISCONNECT_REQ = 4,
  SETCONFIG_RSP = 7,
  ST_RC_TIMER = 8,
  STR_OPENED = 9,
  DO_CLOSE = 12,
  CONNECT_REQ = 13,
  SDP_FAILED = 14,
  OPEN_FAILED = 17,
  SETCONFIG_REJ = 19,
  CONN_FAILED = 21,
  DO_START = 22,
  STR_STOPPED = 23,
  RECONFIG = 24,
  DATA_PATH = 25,
  STR_CLOSED = 28,
  CLR_CONG = 29,
  SUSPEND_CFM = 30,
  RCFG_STR_OK = 31,
  RCFG_CONNECT = 33,
  SUSPEND_CONT = 35,
  OPEN_RC = 39,
  CHK_2ND_START = 40,
  SET_USE_RC = 42,
  CCO_CLOSE = 43,
  OPEN_AT_INC = 47
};

struct Case {
  UINT8 state;
  UINT16 event;
  // The comparison includes the order: {CCO_CLOSE, DISCONNECT_REQ} does not match the same two
  // reversed. An empty list means that the event runs no action.
  std::vector<int> actions;
  UINT8 next;
};

TEST(BtaAvStreamTable, ActionsAndNextStates) {
  const Case cases[] = {
      {BTA_AV_INIT_SST, BTA_AV_API_OPEN_EVT, {DO_DISC}, BTA_AV_OPENING_SST},
      {BTA_AV_INIT_SST, BTA_AV_ACP_CONNECT_EVT, {}, BTA_AV_INCOMING_SST},
      {BTA_AV_INIT_SST, BTA_AV_STR_CONFIG_IND_EVT, {SETCONFIG_REJ}, BTA_AV_INIT_SST},
      {BTA_AV_INIT_SST, BTA_AV_AP_START_EVT, {}, BTA_AV_INIT_SST},
      {BTA_AV_INCOMING_SST, BTA_AV_API_OPEN_EVT, {OPEN_AT_INC}, BTA_AV_INCOMING_SST},
      {BTA_AV_INCOMING_SST, BTA_AV_API_CLOSE_EVT, {CCO_CLOSE, DISCONNECT_REQ}, BTA_AV_CLOSING_SST},
      {BTA_AV_INCOMING_SST,
       BTA_AV_CI_SETCONFIG_OK_EVT,
       {SETCONFIG_RSP, ST_RC_TIMER},
       BTA_AV_INCOMING_SST},
      {BTA_AV_INCOMING_SST,
       BTA_AV_CI_SETCONFIG_FAIL_EVT,
       {SETCONFIG_RSP, CLEANUP},
       BTA_AV_INIT_SST},
      {BTA_AV_INCOMING_SST, BTA_AV_STR_OPEN_OK_EVT, {STR_OPENED}, BTA_AV_OPEN_SST},
      {BTA_AV_INCOMING_SST, BTA_AV_AVDT_DISCONNECT_EVT, {CCO_CLOSE, CLEANUP}, BTA_AV_INIT_SST},
      {BTA_AV_OPENING_SST, BTA_AV_SDP_DISC_OK_EVT, {CONNECT_REQ}, BTA_AV_OPENING_SST},
      {BTA_AV_OPENING_SST, BTA_AV_SDP_DISC_FAIL_EVT, {SDP_FAILED}, BTA_AV_INIT_SST},
      {BTA_AV_OPENING_SST, BTA_AV_STR_GETCAP_FAIL_EVT, {OPEN_FAILED}, BTA_AV_CLOSING_SST},
      {BTA_AV_OPENING_SST, BTA_AV_STR_OPEN_OK_EVT, {ST_RC_TIMER, STR_OPENED}, BTA_AV_OPEN_SST},
      {BTA_AV_OPENING_SST, BTA_AV_STR_CONFIG_IND_EVT, {CONFIG_IND}, BTA_AV_INCOMING_SST},
      {BTA_AV_OPENING_SST, BTA_AV_AVDT_DISCONNECT_EVT, {CONN_FAILED}, BTA_AV_INIT_SST},
      {BTA_AV_OPEN_SST, BTA_AV_AP_START_EVT, {DO_START}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_AP_STOP_EVT, {STR_STOPPED}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_API_RECONFIG_EVT, {RECONFIG}, BTA_AV_RCFG_SST},
      {BTA_AV_OPEN_SST, BTA_AV_API_RC_OPEN_EVT, {SET_USE_RC, OPEN_RC}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_SRC_DATA_READY_EVT, {DATA_PATH}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_STR_WRITE_CFM_EVT, {CLR_CONG, DATA_PATH}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_STR_SUSPEND_CFM_EVT, {SUSPEND_CFM}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_AVRC_TIMER_EVT, {OPEN_RC, CHK_2ND_START}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_STR_CLOSE_EVT, {STR_CLOSED}, BTA_AV_INIT_SST},
      {BTA_AV_OPEN_SST, BTA_AV_API_CLOSE_EVT, {DO_CLOSE}, BTA_AV_CLOSING_SST},
      {BTA_AV_OPEN_SST, BTA_AV_API_OPEN_EVT, {}, BTA_AV_OPEN_SST},
      {BTA_AV_RCFG_SST, BTA_AV_STR_SUSPEND_CFM_EVT, {SUSPEND_CONT}, BTA_AV_RCFG_SST},
      {BTA_AV_RCFG_SST, BTA_AV_STR_OPEN_OK_EVT, {RCFG_STR_OK}, BTA_AV_OPEN_SST},
      {BTA_AV_RCFG_SST, BTA_AV_STR_CLOSE_EVT, {RCFG_CONNECT}, BTA_AV_RCFG_SST},
      {BTA_AV_RCFG_SST, BTA_AV_STR_DISC_FAIL_EVT, {STR_CLOSED}, BTA_AV_INIT_SST},
      {BTA_AV_CLOSING_SST, BTA_AV_SDP_DISC_OK_EVT, {SDP_FAILED}, BTA_AV_INIT_SST},
      {BTA_AV_CLOSING_SST, BTA_AV_STR_OPEN_OK_EVT, {DO_CLOSE}, BTA_AV_CLOSING_SST},
      {BTA_AV_CLOSING_SST, BTA_AV_STR_CLOSE_EVT, {DISCONNECT_REQ}, BTA_AV_CLOSING_SST},
      {BTA_AV_CLOSING_SST, BTA_AV_AVDT_DISCONNECT_EVT, {STR_CLOSED}, BTA_AV_INIT_SST},
  };
  tBTA_AV_SCB scb{};
  scb.p_act_tbl = kRecorders.data();
  for (const Case& c : cases) {
    // The state is set for each row, so a row does not depend on where the previous one ended.
    scb.state = c.state;
    ran.clear();
    // Null event data will do here, because the recorders ignore their arguments. The next state
    // therefore comes from the table and not from an action.
    bta_av_ssm_execute(&scb, c.event, nullptr);
    EXPECT_EQ(ran, c.actions) << "state " << (int)c.state << " event 0x" << std::hex << c.event;
    EXPECT_EQ(scb.state, c.next) << "state " << (int)c.state << " event 0x" << std::hex << c.event;
  }
}

// A peer configuring the other local end point while this stream's slot
// took the signalling channel: the two streams trade states first.
TEST(BtaAvStreamTable, ConfigurationOfTheOtherSlotSwapsStates) {
  tBTA_AV_SCB a{}, b{};
  a.p_act_tbl = b.p_act_tbl = kRecorders.data();
  a.state = BTA_AV_INCOMING_SST;
  b.state = BTA_AV_INIT_SST;
  // Both streams have to be in the control block, because the module must find the other one from
  // there.
  bta_av_cb.p_scb[0] = &a;
  bta_av_cb.p_scb[1] = &b;
  ran.clear();
  // On its own, a stream in INIT rejects this event, as the table above shows. Here b first takes
  // INCOMING from a, so the event is handled in that state and CONFIG_IND runs instead of
  // SETCONFIG_REJ.
  bta_av_ssm_execute(&b, BTA_AV_STR_CONFIG_IND_EVT, nullptr);
  EXPECT_EQ(a.state, BTA_AV_INIT_SST);
  EXPECT_EQ(b.state, BTA_AV_INCOMING_SST);
  EXPECT_EQ(ran, std::vector<int>{CONFIG_IND});
  bta_av_cb.p_scb[0] = bta_av_cb.p_scb[1] = nullptr;
}

// SCO coming up suspends each started stream, SCO going down starts
// exactly those again; a start while SCO is up fails with status 1.
std::vector<std::pair<UINT8, tBTA_AV>> av_events;
// Copies the event data, so it can be read after the callback returns.
void AvCback(UINT8 event, tBTA_AV* p) {
  av_events.push_back({event, *p});
}

TEST(BtaAvSco, ScoSuspendsAndRestartsTheStartedStreams) {
  tBTA_AV_API_ENABLE en{};
  en.hdr.event = BTA_AV_API_ENABLE_EVT;
  en.p_cback = AvCback;
  // Enabling installs AvCback and makes the module listen for SCO changes, so it has to come
  // before bta_sys_sco_open.
  bta_av_hdl_event(&en.hdr);
  tBTA_AV_SCB started{}, idle{};
  started.p_act_tbl = idle.p_act_tbl = kRecorders.data();
  started.state = idle.state = BTA_AV_OPEN_SST;
  // Both streams are in the open state; this field alone makes one of them count as started.
  started.co_started = 1;
  bta_av_cb.p_scb[0] = &started;
  bta_av_cb.p_scb[1] = &idle;
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  ran.clear();
  bta_sys_sco_open(BTA_ID_AV, 0, peer);
  EXPECT_EQ(ran, std::vector<int>{STR_STOPPED});
  // This mark remembers which stream SCO stopped. On close, the idle stream without it is not
  // started, so a single DO_START is recorded.
  EXPECT_TRUE(started.sco_suspend);
  EXPECT_FALSE(idle.sco_suspend);
  EXPECT_TRUE(bta_av_cb.sco_occupied);
  ran.clear();
  bta_sys_sco_close(BTA_ID_AV, 0, peer);
  EXPECT_EQ(ran, std::vector<int>{DO_START});
  EXPECT_FALSE(bta_av_cb.sco_occupied);

  // The real start action while SCO is up.
  bta_sys_sco_open(BTA_ID_AV, 0, peer);
  // The idle stream changes from the recorders to the module's own actions, so the failure event
  // is really raised and reaches AvCback.
  idle.p_act_tbl = bta_av_a2d_action;
  idle.chnl = BTA_AV_CHNL_AUDIO;
  idle.hndl = 0x42;
  av_events.clear();
  bta_av_ssm_execute(&idle, BTA_AV_AP_START_EVT, nullptr);
  ASSERT_EQ(av_events.size(), 1u);
  EXPECT_EQ(av_events[0].first, BTA_AV_START_EVT);
  EXPECT_EQ(av_events[0].second.start.status, BTA_AV_FAIL);
  EXPECT_EQ(av_events[0].second.start.hndl, 0x42);
  // The refused start must not leave the stream marked as started.
  EXPECT_FALSE(idle.started);
  // SCO is closed while both blocks are still attached, so the occupied flag does not carry over
  // into a later test.
  bta_sys_sco_close(BTA_ID_AV, 0, peer);
  bta_av_cb.p_scb[0] = bta_av_cb.p_scb[1] = nullptr;
  bta_sys_sco_register(nullptr);
}

// An open toward a sink without an A2DP record fails with status 2 and
// leaves the stream free for the next open.
TEST(BtaAvOpen, SinkWithoutRecordFailsWithStatusTwo) {
  tBTA_AV_API_ENABLE en{};
  en.hdr.event = BTA_AV_API_ENABLE_EVT;
  en.p_cback = AvCback;
  bta_av_hdl_event(&en.hdr);
  tBTA_AV_SCB scb{};
  // The module's own actions are used here, because the test checks the event they raise and not
  // just the slot number.
  scb.p_act_tbl = bta_av_a2d_action;
  scb.p_cos = &bta_av_a2d_cos;
  scb.chnl = BTA_AV_CHNL_AUDIO;
  scb.hndl = 0x41;
  scb.state = BTA_AV_OPENING_SST;
  // Zero could be a real handle, so the absence of a remote-control channel is set explicitly.
  scb.rc_handle = BTA_AV_RC_HANDLE_NONE;
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  memcpy(scb.peer_addr, peer, BD_ADDR_LEN);
  bta_av_cb.p_scb[0] = &scb;
  av_events.clear();
  bta_av_ssm_execute(&scb, BTA_AV_SDP_DISC_FAIL_EVT, nullptr);
  ASSERT_EQ(av_events.size(), 1u);
  EXPECT_EQ(av_events[0].first, BTA_AV_OPEN_EVT);
  EXPECT_EQ(av_events[0].second.open.status, BTA_AV_FAIL_SDP);
  EXPECT_EQ(memcmp(av_events[0].second.open.bd_addr, peer, BD_ADDR_LEN), 0);
  EXPECT_EQ(scb.state, BTA_AV_INIT_SST);
  // The failure status has been reported and must not remain in the block, where the next open
  // would find it.
  EXPECT_EQ(scb.open_status, 0);
  bta_av_cb.p_scb[0] = nullptr;
  bta_sys_sco_register(nullptr);
}

// ---- The open notice of the application, on a driven clock ----

class AvApp : public ::testing::Test {
 protected:
  void SetUp() override {
    hcitest::FreshStack();
    setenv("KSTD_ROOT", root_.dir().c_str(), 1);
    mkdir(root_.path("/data").c_str(), 0755);
    tasktest::Start<APPL_TASK>();
    btui_av_cb_clear();
    // Descriptor 0 is valid, so -1 marks "not open". Without it, TearDown could close descriptor 0
    // in a test that opened no socket.
    btui_av_cb.listen_fd = btui_av_cb.pcm_fd = -1;
  }
  void TearDown() override {
    if (btui_av_cb.listen_fd >= 0) close(btui_av_cb.listen_fd);
    tasktest::Reset(APPL_TASK);
    GKI_shutdown();
  }
  // Fills in just the member that belongs to the event; the rest stays zero. The callback is
  // called directly, in place of the AV module.
  static void Event(UINT8 event, UINT8 suspending = 0) {
    tBTA_AV d{};
    if (event == BTA_AV_OPEN_EVT) memcpy(d.open.bd_addr, kPeer, BD_ADDR_LEN);
    if (event == BTA_AV_START_EVT) d.start.suspending = suspending;
    btui_av_callback(event, &d);
  }
  // Mails the application task got by now, as AV events.
  static std::vector<UINT16> Mails(size_t n, int wait_ms) {
    // wait_ms is real waiting time and does not move the stack's timers, so looking for a mail
    // cannot make a delayed notice fall due.
    auto got = tasktest::Take(APPL_TASK, n, wait_ms);
    std::vector<UINT16> events;
    for (BT_HDR* p : got) {
      EXPECT_EQ(p->event, BTAPP_AV_MAIL_EVT);
      // All these mails share one event code; the AV event itself travels in layer_specific.
      events.push_back(p->layer_specific);
    }
    tasktest::FreeAll(&got);
    return events;
  }
  static void Seconds(int n) {
    for (int i = 0; i < n; i++) {
      // Each second is followed by one round of event handling, so a timer that falls due runs
      // before the clock moves on.
      GKI_timer_update(GKI_SECS_TO_TICKS(1));
      btu_handle_events(GKI_wait(0xFFFF, 50));
    }
  }
  static constexpr BD_ADDR kPeer = {0, 0xAA, 1, 0, 0, 0x42};
  ScratchRoot root_;
};

TEST_F(AvApp, OpenNoticeComesTwoSecondsLaterOrWithTheStart) {
  hcitest::RunOnTask<BTU_TASK>([] {
    Event(BTA_AV_OPEN_EVT);
    EXPECT_EQ(btui_av_cb.av_state, BTUI_AV_STATE_OPEN);
    EXPECT_GE(btui_av_cb.listen_fd, 0);  // the PCM socket is there
    Seconds(1);
    EXPECT_TRUE(Mails(1, 200).empty());
    Seconds(1);
    EXPECT_EQ(Mails(1, 1000), std::vector<UINT16>{BTA_AV_OPEN_EVT});
    // Once the notice is sent nothing may stay pending, or a later start or close would send it
    // again.
    EXPECT_EQ(btui_av_cb.p_pending_evt, nullptr);

    // A start within the two seconds releases the notice first; a start
    // that suspends at once does not.
    Event(BTA_AV_OPEN_EVT);
    // The suspending start is mailed by itself and the open notice stays pending. The plain start
    // that follows then brings two mails, the open ahead of the start.
    Event(BTA_AV_START_EVT, 1);
    EXPECT_EQ(Mails(1, 200), std::vector<UINT16>{BTA_AV_START_EVT});
    Event(BTA_AV_START_EVT);
    EXPECT_EQ(Mails(2, 1000), (std::vector<UINT16>{BTA_AV_OPEN_EVT, BTA_AV_START_EVT}));
    // Three seconds go beyond the two-second delay, so a timer left running would show up as an
    // extra open mail.
    Seconds(3);  // the stopped timer sends nothing more
    EXPECT_TRUE(Mails(1, 200).empty());

    // A close releases it too, before the close.
    Event(BTA_AV_OPEN_EVT);
    Event(BTA_AV_CLOSE_EVT);
    EXPECT_EQ(Mails(2, 1000), (std::vector<UINT16>{BTA_AV_OPEN_EVT, BTA_AV_CLOSE_EVT}));
    EXPECT_EQ(btui_av_cb.av_state, BTUI_AV_STATE_IDLE);
  });
}

// Requests the application posted to the AV module, as events with the
// open request's address or the stop request's suspend byte.
struct Posted {
  UINT16 event;
  UINT8 arg;
};
Posted AsPosted(const BT_HDR* p) {
  Posted x{p->event, 0};
  // The cast relies on the request structures beginning with the message header. Other events keep
  // an argument of 0.
  if (p->event == BTA_AV_API_OPEN_EVT) x.arg = ((const tBTA_AV_API_OPEN*)p)->bd_addr[5];
  if (p->event == BTA_AV_API_STOP_EVT) x.arg = ((const tBTA_AV_API_STOP*)p)->suspend;
  return x;
}
std::vector<Posted> TakePosted() {
  std::vector<Posted> out;
  // Reads the mailbox of the calling task until it is empty, so it has to run on the stack task.
  // Buffers taken from the mailbox are freed here.
  while (auto* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2)) {
    out.push_back(AsPosted(p));
    GKI_freebuf(p);
  }
  return out;
}
bool operator==(const Posted& a, const Posted& b) {
  return a.event == b.event && a.arg == b.arg;
}

TEST_F(AvApp, StartStopMethod) {
  hcitest::RunOnTask<BTU_TASK>([] {
    // Command 0 starts, 1 stops and 2 stops with the suspend byte set, which is the one that
    // changes the state. Command 3 is unknown and posts nothing.
    struct {
      UINT32 cmd;
      std::vector<Posted> posted;
      UINT8 state;
    } const cases[] = {
        {0, {{BTA_AV_API_START_EVT, 0}}, BTUI_AV_STATE_OPEN},
        {1, {{BTA_AV_API_STOP_EVT, 0}}, BTUI_AV_STATE_OPEN},
        {2, {{BTA_AV_API_STOP_EVT, 1}}, BTUI_AV_STATE_STOPPING},
        {3, {}, BTUI_AV_STATE_OPEN},
    };
    for (const auto& c : cases) {
      // Command 2 leaves the state at STOPPING, so it is put back for each row.
      btui_av_cb.av_state = BTUI_AV_STATE_OPEN;
      tDTUN_DEVICE_METHOD m{};
      m.hdr.id = 26;
      m.hdr.len = 4;
      memcpy(m.params, &c.cmd, 4);
      // This already runs on the stack task, so the request is posted before the method returns.
      btapp_am_AvStartStop(&m);
      EXPECT_EQ(TakePosted(), c.posted) << "command " << c.cmd;
      EXPECT_EQ(btui_av_cb.av_state, c.state) << "command " << c.cmd;
    }
  });
}

// Called on the server thread, the open and suspend methods change nothing
// until the stack task runs their message; then they do what they did.
TEST_F(AvApp, MethodsRunOnTheStackTask) {
  struct {
    const char* what;
    void (*method)(tDTUN_DEVICE_METHOD*);
    UINT32 cmd;
    Posted posted;
    UINT8 state;
    UINT8 initiator;
  } const cases[] = {
      {"open", btapp_am_AvOpen, 0, {BTA_AV_API_OPEN_EVT, kPeer[5]}, BTUI_AV_STATE_OPEN, 1},
      {"suspend", btapp_am_AvStartStop, 2, {BTA_AV_API_STOP_EVT, 1}, BTUI_AV_STATE_STOPPING, 0},
  };
  tasktest::Start<BTU_TASK>();
  // Marks the stack task as running although no task loop runs here; the test takes the messages
  // out itself, one step at a time.
  btu_cb.task_running = 1;
  for (const auto& c : cases) {
    btui_av_cb.av_state = BTUI_AV_STATE_OPEN;
    btui_av_cb.av_connection_initiator = 0;
    auto* m = new tDTUN_DEVICE_METHOD;
    memset(m, 0, sizeof *m);
    // The open method reads a six-byte address, the start and stop method a four-byte command, and
    // the length has to match.
    if (c.method == btapp_am_AvOpen) {
      m->hdr.len = BD_ADDR_LEN;
      memcpy(m->params, kPeer, BD_ADDR_LEN);
    } else {
      m->hdr.len = 4;
      memcpy(m->params, &c.cmd, 4);
    }
    tasktest::CallFromServerThread(c.method, m);
    // Had the method done its work on the server thread, the state or the flag would have changed
    // by now.
    EXPECT_EQ(btui_av_cb.av_state, BTUI_AV_STATE_OPEN) << c.what;
    EXPECT_EQ(btui_av_cb.av_connection_initiator, 0) << c.what;
    // A fatal failure inside the helper ends just the helper; this wrapper ends the test as well,
    // before results that never came are checked.
    ASSERT_NO_FATAL_FAILURE(tasktest::RunPostedStackCall(c.what));
    EXPECT_EQ(btui_av_cb.av_state, c.state) << c.what;
    EXPECT_EQ(btui_av_cb.av_connection_initiator, c.initiator) << c.what;
    // Running the posted call puts the API request into the same mailbox, where it is now the next
    // message.
    auto msgs = tasktest::Take(BTU_TASK, 1);
    ASSERT_EQ(msgs.size(), 1u) << c.what;
    const Posted got = AsPosted(msgs[0]);
    EXPECT_TRUE(got == c.posted) << c.what << ": event 0x" << std::hex << got.event;
    tasktest::FreeAll(&msgs);
  }
  // Cleared before the task is reset, so later code does not take the stack task to be running.
  btu_cb.task_running = 0;
  tasktest::Reset(BTU_TASK);
}

// A sink that connects AVRCP only is given an A2DP connection 3 s later;
// its own A2DP connection within those 3 s stops the timer.
TEST_F(AvApp, RemoteControlOnlyPeerGetsAnOpenAfterThreeSeconds) {
  hcitest::RunOnTask<BTU_TASK>([] {
    tBTA_AV d{};
    memcpy(d.rc_open.peer_addr, kPeer, BD_ADDR_LEN);
    btui_av_callback(BTA_AV_RC_OPEN_EVT, &d);
    handle_rc_connect(0, kPeer);  // what the application task does with the mail
    // Two seconds bring nothing and the third brings the open request for the same peer.
    Seconds(2);
    EXPECT_TRUE(TakePosted().empty());
    Seconds(1);
    EXPECT_EQ(TakePosted(), (std::vector<Posted>{{BTA_AV_API_OPEN_EVT, kPeer[5]}}));
    EXPECT_TRUE(btui_av_cb.av_connection_initiator);

    // The first open set the initiator flag, so flag and state are put back before the second
    // sequence.
    btui_av_cb.av_connection_initiator = 0;
    btui_av_cb.av_state = BTUI_AV_STATE_IDLE;
    btui_av_callback(BTA_AV_RC_OPEN_EVT, &d);
    Seconds(1);
    memcpy(d.pend.bd_addr, kPeer, BD_ADDR_LEN);
    btui_av_callback(BTA_AV_PENDING_EVT, &d);
    // The pending notice after one second causes the open at once, without waiting for the
    // remaining two.
    EXPECT_EQ(TakePosted(), (std::vector<Posted>{{BTA_AV_API_OPEN_EVT, kPeer[5]}}));
    EXPECT_EQ(btui_av_cb.av_state, BTUI_AV_STATE_OPENING);
    // Four seconds have now passed since the remote-control channel opened, beyond the original
    // three, so a timer still running would have posted a second open.
    Seconds(3);
    EXPECT_TRUE(TakePosted().empty());
    handle_rc_disconnect(0);
    // Takes out and frees the mails left by the two remote-control opens, which this test does not
    // compare.
    Mails(2, 200);  // the RC open mails
  });
}

}  // namespace
