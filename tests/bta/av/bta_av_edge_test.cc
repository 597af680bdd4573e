// The AV module's edge cases inside the daemon's libraries: registration
// limits, the MTU two sinks share, flush time-out and queue limit of a
// second sink, the pending notice of a signalling channel without stream
// on a driven clock, and the answers to a peer's remote-control commands
// (the AVRCP frames the module sends are recorded here in place of
// AVRCP's own senders).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bta_av_int.h"
#include "hci_api.h"
#include "hci_test_env.h"

namespace {
// Exercises the AV module in two ways. Some tests enable it through its API and pump messages
// through btu_handle_events on the stack task; others fill bta_av_cb by hand and call one function
// directly. Application events arrive in events through Cback, and remote-control replies arrive
// in answers through the AVRC_ definitions below. Both lists are shared by the tests, so they are
// cleared before the step being measured.
struct Answer {
  UINT8 label, ctype, op_id;
  bool vendor;
};
std::vector<Answer> answers;
}  // namespace

// Outgoing commands are accepted and not recorded; the tests look at responses alone.
UINT16 AVRC_PassCmd(UINT8, UINT8, tAVRC_MSG_PASS*) {
  return 0;
}
UINT16 AVRC_PassRsp(UINT8, UINT8 label, tAVRC_MSG_PASS* p) {
  answers.push_back({label, p->hdr.ctype, p->op_id, false});
  return 0;
}
UINT16 AVRC_VendorCmd(UINT8, UINT8, tAVRC_MSG_VENDOR*) {
  return 0;
}
// A vendor frame has no operation id, so 0 is stored and the vendor flag tells the two kinds of
// answer apart.
UINT16 AVRC_VendorRsp(UINT8, UINT8 label, tAVRC_MSG_VENDOR* p) {
  answers.push_back({label, p->hdr.ctype, 0, true});
  return 0;
}
UINT16 AVRC_UnitCmd(UINT8, UINT8) {
  return 0;
}
UINT16 AVRC_SubCmd(UINT8, UINT8, UINT8) {
  return 0;
}

namespace {

std::vector<std::pair<UINT8, tBTA_AV>> events;
// The data is copied by value, so a test can still read it after the callback has returned.
void Cback(UINT8 e, tBTA_AV* p) {
  events.push_back({e, *p});
}
// Keeps the order of arrival and gives an empty list when the event never came, so its size
// doubles as a count.
std::vector<tBTA_AV> Of(UINT8 e) {
  std::vector<tBTA_AV> out;
  for (auto& [evt, d] : events)
    if (evt == e) out.push_back(d);
  return out;
}

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x44, 0x55, 0x66};

// Runs what reached the stack task within about wait_ms.
void Pump(int rounds = 3) {
  // Handling one message can post another, which needs a further round; that is why the default is
  // more than one.
  for (int i = 0; i < rounds; i++) btu_handle_events(GKI_wait(0xFFFF, 20));
}
void Seconds(int n) {
  // The clock moves one second at a time with pumping in between, so a timer that expires is
  // handled, and can be started again, before the next second counts.
  for (int i = 0; i < n; i++) {
    GKI_timer_update(GKI_SECS_TO_TICKS(1));
    Pump(2);
  }
}

class AvEdge : public ::testing::Test {
 protected:
  void SetUp() override {
    hcitest::FreshStack();
    events.clear();
    answers.clear();
  }
  void TearDown() override { GKI_shutdown(); }
  // The module enabled and its audio streams registered, on the stack task.
  static void Enable(UINT16 features) {
    // The system layer is set up before the module is enabled on it, and the pump then delivers
    // the enable event that is checked below.
    bta_sys_init();
    BTA_AvEnable(0, features, Cback);
    Pump();
    ASSERT_EQ(Of(BTA_AV_ENABLE_EVT).size(), 1u);
  }
};

TEST_F(AvEdge, RegistrationLimits) {
  hcitest::RunOnTask<BTU_TASK>([] {
    Enable(BTA_AV_FEAT_RCTG);
    struct Row {
      const char* name;
      UINT8 chnl;
      UINT8 status, hndl;
      // A mask with one bit per registered audio stream: 0x1 after the first, 0x3 after the
      // second. A refused registration leaves it as it was. The handle joins the channel value and
      // the stream number, as in 0x41 and 0x42, and is 0 on refusal.
      UINT8 reg_audio;
    } const rows[] = {
        {"first audio stream", BTA_AV_CHNL_AUDIO, 0, 0x41, 0x1},
        {"second audio stream", BTA_AV_CHNL_AUDIO, 0, 0x42, 0x3},
        {"third audio stream", BTA_AV_CHNL_AUDIO, 4, 0, 0x3},
        {"video: not in this build", BTA_AV_CHNL_VIDEO, 4, 0, 0x3},
        {"no such channel", 0x20, 4, 0, 0x3},
    };
    // Both values are taken in the first row and compared in the later ones, so the rows depend on
    // their order.
    UINT32 a2d_record = 0;
    UINT8 acp = BTA_AV_RC_HANDLE_NONE;
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      events.clear();
      BTA_AvRegister(r.chnl, "Audio Source", 7);
      Pump();
      auto reg = Of(BTA_AV_REGISTER_EVT);
      ASSERT_EQ(reg.size(), 1u);
      EXPECT_EQ(reg[0].registr.status, r.status);
      EXPECT_EQ(reg[0].registr.hndl, r.hndl);
      EXPECT_EQ(reg[0].registr.chnl, r.chnl);
      EXPECT_EQ(reg[0].registr.app_id, 7);
      EXPECT_EQ(bta_av_cb.reg_audio, r.reg_audio);
      EXPECT_EQ(bta_av_cb.reg_video, 0);
      if (r.hndl == 0x41) {
        // The first one made the source record and a listening channel.
        a2d_record = bta_av_cb.sdp_a2d_handle;
        acp = bta_av_cb.rc_acp_handle;
        EXPECT_NE(a2d_record, 0u);
        EXPECT_NE(acp, BTA_AV_RC_HANDLE_NONE);
      }
      // Later ones make neither again.
      EXPECT_EQ(bta_av_cb.sdp_a2d_handle, a2d_record);
      EXPECT_EQ(bta_av_cb.rc_acp_handle, acp);
      // Counts the remote-control blocks that have a handle. The second stream must not add
      // another listening channel.
      int listening = 0;
      for (auto& rcb : bta_av_cb.rcb) listening += rcb.handle != BTA_AV_RC_HANDLE_NONE;
      EXPECT_EQ(listening, 1);
    }
  });
}

TEST_F(AvEdge, PendingEveryEightSecondsWhileNoStreamComes) {
  hcitest::RunOnTask<BTU_TASK>([] {
    Enable(0);
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio Source", 0);
    Pump();
    // The streams are registered, but the channel event is handed straight to the callback, so no
    // real peer or link is needed.
    tAVDT_CTRL ctrl{};
    ctrl.err_param = 1;  // the peer opened the channel
    bta_av_conn_cback(0, const_cast<UINT8*>(kPeer), AVDT_CONNECT_IND_EVT, &ctrl);
    Pump();
    ASSERT_EQ(Of(BTA_AV_PENDING_EVT).size(), 1u);
    EXPECT_EQ(memcmp(Of(BTA_AV_PENDING_EVT)[0].pend.bd_addr, kPeer, BD_ADDR_LEN), 0);
    // The first notice comes at once and the next after eight seconds: seven seconds add nothing,
    // the eighth brings the second notice, and eight more bring the third.
    Seconds(7);
    EXPECT_EQ(Of(BTA_AV_PENDING_EVT).size(), 1u);
    Seconds(1);
    EXPECT_EQ(Of(BTA_AV_PENDING_EVT).size(), 2u);
    Seconds(8);
    EXPECT_EQ(Of(BTA_AV_PENDING_EVT).size(), 3u);
    // The channel goes: no notice after that.
    bta_av_conn_cback(0, const_cast<UINT8*>(kPeer), AVDT_DISCONNECT_IND_EVT, nullptr);
    Pump();
    // Seventeen seconds span two full periods, so a timer still running would have raised two more
    // notices.
    Seconds(17);
    EXPECT_EQ(Of(BTA_AV_PENDING_EVT).size(), 3u);
  });
}

// Two stream blocks made by hand, as registration leaves them.
struct TwoStreams {
  // bta_av_cb holds pointers into this object, so it must live for as long as the module may look
  // at its streams.
  tBTA_AV_SCB s[2]{};
  TwoStreams() {
    for (UINT8 i = 0; i < 2; i++) {
      s[i].chnl = BTA_AV_CHNL_AUDIO;
      s[i].hdi = i;
      s[i].hndl = (UINT8)(BTA_AV_CHNL_AUDIO | (i + 1));
      s[i].rc_handle = BTA_AV_RC_HANDLE_NONE;
      bta_av_cb.p_scb[i] = &s[i];
    }
  }
  // Frees the copies still queued, then removes the pointers before the blocks go away.
  ~TwoStreams() {
    for (auto& x : s)
      while (void* p = GKI_dequeue(&x.q_info.a2d)) GKI_freebuf(p);
    bta_av_cb.p_scb[0] = bta_av_cb.p_scb[1] = nullptr;
  }
};

TEST_F(AvEdge, MtuOfTwoSinks) {
  struct Row {
    const char* name;
    UINT8 open_cnt, conn_audio, chnl1;
    UINT16 mtu0, mtu1;
    UINT16 want0, want1;  // what each stream's encoder is given
  } const rows[] = {
      {"one sink", 1, 0x1, BTA_AV_CHNL_AUDIO, 900, 0, 668, 668},
      {"two sinks: the smaller", 2, 0x3, BTA_AV_CHNL_AUDIO, 600, 640, 600, 600},
      {"two sinks above 668", 2, 0x3, BTA_AV_CHNL_AUDIO, 900, 800, 668, 668},
      {"the other stream not connected", 2, 0x1, BTA_AV_CHNL_AUDIO, 900, 500, 668, 500},
      {"the other stream is video", 2, 0x3, BTA_AV_CHNL_VIDEO, 900, 500, 668, 668},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The control block is cleared before TwoStreams is built, because the constructor stores its
    // pointers there and a later memset would wipe them.
    memset(&bta_av_cb, 0, sizeof(bta_av_cb));
    TwoStreams t;
    t.s[1].chnl = r.chnl1;
    t.s[0].stream_mtu = r.mtu0;
    t.s[1].stream_mtu = r.mtu1;
    bta_av_cb.audio_open_cnt = r.open_cnt;
    bta_av_cb.conn_audio = r.conn_audio;
    // As the stream's open does: its own MTU, bounded by the shared one.
    auto encoder = [](tBTA_AV_SCB* p) {
      // A result of 0 means no shared limit, and the stream keeps its own MTU. Otherwise the
      // smaller value wins: with 900 and 800 both get 668, while an unconnected second stream with
      // 500 gets 500 and leaves the first at 668.
      UINT16 m = bta_av_chk_mtu(p);
      return m == 0 || m > p->stream_mtu ? p->stream_mtu : m;
    };
    EXPECT_EQ(encoder(&t.s[0]), r.want0);
    // A row whose second stream has no MTU, or is video, has no second audio encoder to compare.
    if (r.chnl1 == BTA_AV_CHNL_AUDIO && r.mtu1) {
      EXPECT_EQ(encoder(&t.s[1]), r.want1);
    }
    if (r.chnl1 == BTA_AV_CHNL_VIDEO) {
      // Seen from the video stream, the audio stream's MTU of 900 does not lower the 668.
      EXPECT_EQ(bta_av_chk_mtu(&t.s[1]), 668);
    }
  }
}

TEST_F(AvEdge, SecondSinkQueueLimitAndFlushOnClose) {
  memset(&bta_av_cb, 0, sizeof(bta_av_cb));
  TwoStreams t;
  bta_av_cb.audio_open_cnt = 2;
  bta_av_cb.conn_audio = 0x3;
  // Both streams begin with the value for two sinks, so the drop to 1 after the close can be seen.
  t.s[0].co_started = t.s[1].co_started = 2;
  memcpy(t.s[0].peer_addr, kPeer, BD_ADDR_LEN);
  memcpy(t.s[1].peer_addr, kPeer, BD_ADDR_LEN);
  // The two peers differ in the last address byte alone, which is enough to tell them apart.
  t.s[1].peer_addr[5] = 0x77;
  // The first sink's frames are copied to the second; its queue holds six.
  for (int i = 0; i < 9; i++) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(200);
    ASSERT_NE(p, nullptr);
    // The payload starts 12 bytes behind the header, so the byte written at index 12 is the first
    // payload byte and numbers the frame.
    p->offset = 12;
    p->len = 100;
    ((UINT8*)(p + 1))[12] = (UINT8)i;
    bta_av_dup_audio_buf(&t.s[0], p);
    // The second stream's queue holds copies, so the original still belongs to this loop and is
    // freed here.
    GKI_freebuf(p);
  }
  EXPECT_EQ(t.s[1].q_info.a2d.count, 6);
  EXPECT_EQ(t.s[0].q_info.a2d.count, 0);
  BT_HDR* oldest = (BT_HDR*)GKI_getfirst(&t.s[1].q_info.a2d);
  // Nine frames numbered 0 to 8 went into a queue of six: 0, 1 and 2 were dropped and 3 is now at
  // the front.
  EXPECT_EQ(((UINT8*)(oldest + 1))[12], 3) << "the oldest copies were dropped";
  EXPECT_EQ(oldest->len, 100);

  // The second sink closes: the first is alone again and its flush
  // time-out goes back to the first entry.
  tBTA_AV_CONN_CHG down{};
  // The closing stream is named by its handle in layer_specific as well as by its peer address.
  down.hdr.layer_specific = t.s[1].hndl;
  memcpy(down.peer_addr, t.s[1].peer_addr, BD_ADDR_LEN);
  down.is_up = FALSE;
  bta_av_conn_chg((tBTA_AV_DATA*)&down);
  EXPECT_EQ(bta_av_cb.audio_open_cnt, 1);
  EXPECT_EQ(bta_av_cb.conn_audio, 0x1);
  EXPECT_EQ(t.s[0].co_started, 1);
  // With one sink nothing is copied.
  BT_HDR* p = (BT_HDR*)GKI_getbuf(200);
  p->offset = 12;
  p->len = 10;
  bta_av_dup_audio_buf(&t.s[0], p);
  GKI_freebuf(p);
  // The count is still the six from before: the close left them queued and the new frame added
  // none. The destructor frees them.
  EXPECT_EQ(t.s[1].q_info.a2d.count, 6);
}

TEST_F(AvEdge, AnswersToRemoteControlCommands) {
  struct Row {
    const char* name;
    UINT16 features;
    UINT8 opcode, ctype, op_id;
    std::vector<UINT8> answer;  // the type of the one answer, none when empty
    int raised;                 // the event the application gets, -1 none
  } const rows[] = {
      {"PLAY accepted",
       BTA_AV_FEAT_RCTG,
       AVRC_OP_PASS_THRU,
       AVRC_CMD_CTRL,
       0x44,
       {9},
       BTA_AV_REMOTE_CMD_EVT},
      {"PAUSE accepted",
       BTA_AV_FEAT_RCTG,
       AVRC_OP_PASS_THRU,
       AVRC_CMD_CTRL,
       0x46,
       {9},
       BTA_AV_REMOTE_CMD_EVT},
      {"vendor unique: not implemented",
       BTA_AV_FEAT_RCTG,
       AVRC_OP_PASS_THRU,
       AVRC_CMD_CTRL,
       AVRC_ID_VENDOR,
       {8},
       -1},
      {"POWER is not supported", BTA_AV_FEAT_RCTG, AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, 0x40, {8}, -1},
      {"a STATUS pass-through is rejected",
       BTA_AV_FEAT_RCTG,
       AVRC_OP_PASS_THRU,
       AVRC_CMD_STATUS,
       0x44,
       {AVRC_RSP_REJ},
       -1},
      {"a pass-through response goes to the application",
       BTA_AV_FEAT_RCTG,
       AVRC_OP_PASS_THRU,
       9,
       0x44,
       {},
       BTA_AV_REMOTE_RSP_EVT},
      {"vendor command without the vendor feature",
       BTA_AV_FEAT_RCTG,
       AVRC_OP_VENDOR,
       AVRC_CMD_CTRL,
       0,
       {8},
       -1},
      {"vendor response without the vendor feature",
       BTA_AV_FEAT_RCTG,
       AVRC_OP_VENDOR,
       9,
       0,
       {},
       -1},
      {"vendor command with it",
       BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR,
       AVRC_OP_VENDOR,
       AVRC_CMD_CTRL,
       0,
       {},
       BTA_AV_VENDOR_CMD_EVT},
      {"vendor response with it",
       BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR,
       AVRC_OP_VENDOR,
       9,
       0,
       {},
       BTA_AV_VENDOR_RSP_EVT},
      {"vendor NOT IMPLEMENTED answer is dropped",
       BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR,
       AVRC_OP_VENDOR,
       8,
       0,
       {},
       -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    events.clear();
    answers.clear();
    // Each row enables the module afresh, with its own features. The events are handed directly to
    // bta_av_hdl_event, so the results are there on return and no pump is needed.
    tBTA_AV_API_ENABLE en{};
    en.hdr.event = BTA_AV_API_ENABLE_EVT;
    en.p_cback = Cback;
    en.features = r.features;
    bta_av_hdl_event(&en.hdr);
    bta_av_cb.state = 1;  // a remote-control channel is open
    // Drops what enabling raised, so the count below covers the remote-control message alone.
    events.clear();
    UINT8 data[3] = {1, 2, 3};
    tBTA_AV_RC_MSG m{};
    m.hdr.event = BTA_AV_AVRC_MSG_EVT;
    m.handle = 0;
    // The label pairs a response with its command, so the answer must carry the same 5.
    m.label = 5;
    m.opcode = r.opcode;
    m.msg.hdr.ctype = r.ctype;
    m.msg.hdr.subunit_type = 9;
    m.msg.hdr.opcode = r.opcode;
    if (r.opcode == AVRC_OP_PASS_THRU) {
      m.msg.pass.op_id = r.op_id;
    } else {
      m.msg.vendor.company_id = 0x001958;
      // The message points at the local array, which stays alive because the call below finishes
      // before the row ends.
      m.msg.vendor.p_vendor_data = data;
      m.msg.vendor.vendor_len = sizeof data;
    }
    bta_av_hdl_event(&m.hdr);
    std::vector<UINT8> got;
    for (auto& a : answers) {
      got.push_back(a.ctype);
      EXPECT_EQ(a.label, 5);
      EXPECT_EQ(a.vendor, r.opcode == AVRC_OP_VENDOR);
      // The recorder stores 0 for vendor answers, so the operation id is compared for pass-through
      // alone.
      if (!a.vendor) {
        EXPECT_EQ(a.op_id, r.op_id);
      }
    }
    EXPECT_EQ(got, r.answer);
    // Asserted rather than expected, because events[0] is read next.
    ASSERT_EQ(events.size(), r.raised < 0 ? 0u : 1u);
    if (r.raised >= 0) {
      EXPECT_EQ(events[0].first, r.raised);
      if (r.raised == BTA_AV_REMOTE_CMD_EVT) {
        EXPECT_EQ(events[0].second.remote_cmd.rc_id, r.op_id);
      }
      if (r.raised == BTA_AV_VENDOR_CMD_EVT || r.raised == BTA_AV_VENDOR_RSP_EVT) {
        EXPECT_EQ(events[0].second.vendor_cmd.len, 3);
      }
    }
    // Leaves no SCO callback registered when the next row enables the module again.
    bta_sys_sco_register(nullptr);
  }
}

}  // namespace
