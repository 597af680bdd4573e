// One A2DP stream from a real daemon to a sink (see two_daemons_av_e2e.sh).
// Phone A is kstd driven by its framework client: it opens the headset
// through tunnel method 24, starts with method 26, writes a tone into the
// PCM socket at real-time pace, in odd pieces with pauses, and suspends
// with method 26. Phone B is
// this program's stack as the sink: one SBC end point through the AVDTP
// API and an A2DP sink record; it writes the SBC frames it receives to
// sink.sbc.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "a2d_api.h"
#include "avct_api.h"
#include "avdt_api.h"
#include "avrc_api.h"
#include "btm_api.h"
#include "kst_client_av.h"
#include "sdp_api.h"
#include "two_daemons_client.h"
#include "two_phones_harness.h"

namespace {

using twophones::Phone;
using twophones::RunUntil;

constexpr double kToneSeconds = 6;
constexpr double kToneHz = 1000, kToneHzRight = 1500;
// 1001-byte pieces; after 265, 530 and 795 of them (a count 1, 2 and 3 past
// a whole sample frame) the framework pauses long enough to run the pump dry.
constexpr size_t kPiece = 1001;
constexpr int kPauseMs = 1000;

// ---- Phone A: the framework ----

TEST(TwoDaemonsAvTest, PhoneAStreamsAToneThroughTheDaemon) {
  if (two_daemons::role() != "a") GTEST_SKIP() << "runs inside the two-daemon scenario's script";
  ASSERT_TRUE(two_daemons::wait_peer("ready", 30000)) << "the sink never came up";
  kstc::Connection c;
  ASSERT_TRUE(c.open());
  ASSERT_EQ(0, c.register_subsystem(kstc::kSubsysDtun));
  uint16_t id;
  kstc::Bytes p;
  std::string err;
  ASSERT_TRUE(kstc::pack_method("am_av_open", {"addr=" + two_daemons::peer()}, &id, &p, &err))
      << err;
  ASSERT_TRUE(c.call_method(id, p));
  kstc::AvEvent ev;
  ASSERT_TRUE(kstc::av_wait_event(c, kstc::kAvOpen, &ev, 40000)) << "no open notice";
  ASSERT_EQ(0, ev.status);
  ASSERT_EQ("/data/inc_data_path", ev.path);

  ASSERT_TRUE(kstc::pack_method("am_av_startstop", {"cmd=0"}, &id, &p, &err)) << err;
  ASSERT_TRUE(c.call_method(id, p));
  ASSERT_TRUE(kstc::av_wait_event(c, kstc::kAvStart, &ev, 10000)) << "not started";

  setenv("KSTD_ROOT", two_daemons::root().c_str(), 1);
  const int fd = kstc::av_pcm_connect(ev.path.empty() ? "/data/inc_data_path" : ev.path, 5000);
  ASSERT_GE(fd, 0) << "no PCM socket";
  const auto pcm = kstc::av_tone(kToneSeconds, kToneHz, 12000, kToneHzRight);
  const auto t0 = kstc::now_ms();
  kstc::PcmPacing pace;
  pace.piece = kPiece;
  pace.lead_ms = 300;
  for (size_t k : {265, 530, 795}) pace.pauses.push_back({k * kPiece, kPauseMs});
  // The pump reads at most two buffers (116 ms) ahead of real time and
  // waits 58 ms for PCM: with less lead and a longer gap it may find the
  // socket empty. The check allows audio to be missing only there.
  pace.late_ms = 200;
  pace.late_gap_ms = 50;
  std::vector<size_t> late;
  pace.late_at = &late;
  EXPECT_TRUE(kstc::av_write_pcm(fd, pcm, pace));
  printf("phone a: %zu bytes of PCM written in %lld ms, late at %zu points\n", pcm.size() * 2,
         (long long)(kstc::now_ms() - t0), late.size());
  // Where the writer paused or was late, in bytes, for the check.
  if (FILE* f = fopen((two_daemons::root() + "/pcm_writer.txt").c_str(), "w")) {
    fprintf(f, "written %zu\n", pcm.size() * 2);
    for (const auto& pause : pace.pauses) fprintf(f, "pause %zu\n", pause.first);
    for (size_t at : late) fprintf(f, "late %zu\n", at);
    fclose(f);
  }
  usleep(300000);  // the last buffers through the encoder

  ASSERT_TRUE(kstc::pack_method("am_av_startstop", {"cmd=2"}, &id, &p, &err)) << err;
  ASSERT_TRUE(c.call_method(id, p));
  ASSERT_TRUE(kstc::av_wait_event(c, kstc::kAvSuspend, &ev, 10000)) << "not suspended";
  EXPECT_EQ(0, ev.status);
  close(fd);
  two_daemons::mark_ready("done");
}

// ---- Phone B: the sink ----

struct Seen {
  int count[22] = {};
  tAVDT_CTRL last[22] = {};
} seen;
FILE* sink_file = nullptr;
UINT32 sink_frames = 0, sink_packets = 0;

BD_ADDR source_addr;
void Cback(UINT8, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  if (event >= 22) return;
  if (bd_addr && event == AVDT_CONNECT_IND_EVT) memcpy(source_addr, bd_addr, BD_ADDR_LEN);
  seen.count[event]++;
  if (p_data) seen.last[event] = *p_data;
  printf("b: AVDTP event %u err 0x%02x\n", event, p_data ? p_data->err_code : 0);
  fflush(stdout);
}

void SinkData(UINT8, BT_HDR* p_pkt, UINT32, UINT8) {
  const UINT8* d = (const UINT8*)(p_pkt + 1) + p_pkt->offset;
  if (p_pkt->len > 1) {
    BOOLEAN frag, start, last;
    UINT8 n = 0;
    A2D_ParsSbcMplHdr(d, &frag, &start, &last, &n);
    sink_frames += n;
    fwrite(d + 1, 1, p_pkt->len - 1, sink_file);
  }
  sink_packets++;
  GKI_freebuf(p_pkt);
}

// The headset's buttons: an AVRCP controller toward the source.
int rc_open = 0;
std::vector<tAVRC_MSG> rc_rsps;
void RcCtrl(UINT8, UINT8 event, UINT16, BD_ADDR) {
  if (event == AVRC_OPEN_IND_EVT) rc_open++;
  printf("b: AVRCP event %u\n", event);
}
void RcMsg(UINT8, UINT8, UINT8 opcode, tAVRC_MSG* p) {
  if (opcode == AVRC_OP_PASS_THRU) rc_rsps.push_back(*p);
}

bool Wait(UINT8 event, int secs) {
  return RunUntil([=] { return seen.count[event] > 0; }, secs);
}

TEST(TwoDaemonsAvTest, PhoneBIsTheSink) {
  Phone(
      "b", "\x00\xAA\x01\x00\x00\x42",
      [] {
        // The sink pairs as a headset without a display would.
        ASSERT_TRUE(twophones::AcceptPairing("b", nullptr, true));
        ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
        ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
        const std::string path = std::string(getenv("TWO_PHONES_ROOT")) + "/sink.sbc";
        sink_file = fopen(path.c_str(), "wb");
        ASSERT_NE(sink_file, nullptr);
        ASSERT_EQ(A2D_SUCCESS,
                  A2D_AddRecord(0x110B, "Test Sink", nullptr, 0x0002, SDP_CreateRecord()));
        tAVDT_REG reg = {672, 4, 4, 10, 0};
        AVDT_Register(&reg, Cback);
        tAVDT_CS cs{};
        const UINT8 caps[] = {6, 0, 0, 0xFF, 0xFF, 2, 53};  // every SBC mode, bitpool 2..53
        memcpy(cs.cfg.codec_info, caps, sizeof(caps));
        cs.cfg.num_codec = 1;
        cs.cfg.psc_mask = AVDT_PSC_TRANS;
        cs.p_ctrl_cback = Cback;
        cs.p_data_cback = SinkData;
        cs.mtu = 672;
        cs.flush_to = 0xFFFF;
        cs.tsep = AVDT_TSEP_SNK;
        cs.media_type = AVDT_MEDIA_AUDIO;
        UINT8 h = 0;
        ASSERT_EQ(AVDT_SUCCESS, AVDT_CreateStream(&h, &cs));
        // The source pages once the sink is ready: its page scan must be on.
        ASSERT_TRUE(twophones::CommandsAnswered(30)) << "the scan setting was not answered";
        if (FILE* f = fopen((std::string(getenv("TWO_PHONES_ROOT")) + "/../b.ready").c_str(), "w"))
          fclose(f);

        ASSERT_TRUE(Wait(AVDT_CONFIG_IND_EVT, 40)) << "no configuration";
        ASSERT_EQ(AVDT_SUCCESS, AVDT_ConfigRsp(h, seen.last[AVDT_CONFIG_IND_EVT].label, 0, 0));
        ASSERT_TRUE(Wait(AVDT_OPEN_IND_EVT, 15)) << "no media channel";
        printf("b: stream open, media MTU %u\n", seen.last[AVDT_OPEN_IND_EVT].peer_mtu);
        AVCT_Register(AVCT_MIN_CONTROL_MTU, AVCT_MIN_BROWSE_MTU, 0);
        tAVRC_CONN_CB cc = {RcCtrl, RcMsg, 0x001958, AVRC_CONN_INT, AVRC_CT_CONTROL};
        UINT8 rc = 0;
        ASSERT_EQ(AVRC_SUCCESS, AVRC_Open(&rc, &cc, source_addr));
        ASSERT_TRUE(Wait(AVDT_START_IND_EVT, 20)) << "no start";
        ASSERT_TRUE(RunUntil([] { return rc_open > 0; }, 10)) << "no AVRCP channel";
        RunUntil([] { return false; }, 1);
        tAVRC_MSG_PASS play{};
        play.hdr.ctype = AVRC_CMD_CTRL;
        play.hdr.subunit_type = AVRC_SUB_PANEL;
        play.hdr.opcode = AVRC_OP_PASS_THRU;
        play.op_id = 0x44;
        play.state = AVRC_STATE_PRESS;
        ASSERT_EQ(AVRC_SUCCESS, AVRC_PassCmd(rc, 1, &play));
        play.state = AVRC_STATE_RELEASE;
        ASSERT_EQ(AVRC_SUCCESS, AVRC_PassCmd(rc, 2, &play));
        ASSERT_TRUE(RunUntil([] { return rc_rsps.size() >= 2; }, 10)) << "PLAY not answered";
        EXPECT_EQ(9, rc_rsps[0].hdr.ctype);  // accepted
        EXPECT_EQ(9, rc_rsps[1].hdr.ctype);
        ASSERT_TRUE(Wait(AVDT_SUSPEND_IND_EVT, 40)) << "no suspend";
        fclose(sink_file);
        printf("b: received %u packets, %u SBC frames\n", sink_packets, sink_frames);
        const char* done = getenv("TWO_PHONES_DONE");
        RunUntil([done] { return done && access(done, F_OK) == 0; }, 20);
      },
      sdp_init);
}

}  // namespace
