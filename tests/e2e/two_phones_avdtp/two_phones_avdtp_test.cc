// One AVDTP stream between two phones, each this program's stack on its own
// bridge to one btvirt (see two_phones_avdtp_e2e.sh). Phone B is the sink:
// one SBC end point through the AVDTP API, signalling MTU 48 so that the
// source's longer commands come fragmented. Phone A is the source: it
// discovers B's end points, asks their capabilities, configures and opens
// the stream, starts it and sends SBC frames its encoder makes of a sine,
// suspends, reconfigures, starts again, sends a sender report, closes and
// disconnects. B writes the SBC frames it receives to sink.sbc.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "a2d_api.h"
#include "avdt_int.h"
#include "btm_int.h"
#include "sbc_api.h"
#include "two_phones_harness.h"

namespace {

using twophones::Phone;
using twophones::RunUntil;

// Must hold the same six bytes as the address string PhoneBIsTheSink passes to Phone(), since
// phone A reaches its peer by this constant alone.
BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
constexpr UINT16 kSigMtu = 48;
// With 83-byte SBC frames an 895-byte MTU leaves 895 - 12 - 1 = 882 bytes, so ten frames fit in a
// packet (830) and eleven (913) do not. The report checks below count on ten.
constexpr UINT16 kMediaMtu = 895;
// A content protection capability of an unassigned type, long enough that
// the messages carrying it need several signalling packets.
constexpr UINT8 kCpLen = 60;

// What Cback has recorded since the start. The arrays are indexed by event number, hence the limit
// of 22. Nothing is ever reset, so waiting for a second start means waiting for a count of 2.
struct Seen {
  std::vector<UINT8> events;
  tAVDT_CTRL last[22] = {};
  int count[22] = {};
  UINT8 handle = 0;
} seen;

// The one control callback, given to registration, the stream, discovery, the capability request
// and disconnection alike. Higher event numbers are dropped before they can index past the arrays.
// A zero handle leaves the stored one as it was.
void Cback(UINT8 handle, BD_ADDR, UINT8 event, tAVDT_CTRL* p_data) {
  if (event >= 22) return;
  seen.events.push_back(event);
  seen.count[event]++;
  if (p_data) seen.last[event] = *p_data;
  if (handle) seen.handle = handle;
  printf("%s: event %u handle %u err 0x%02x\n", getenv("TWO_PHONES_ROLE"), event, handle,
         p_data ? p_data->err_code : 0);
}

// The count is a total since the start, not since the call: an event that came earlier satisfies
// the wait at once, so the peer may be ahead without harm.
bool Wait(UINT8 event, int count = 1, int secs = 15) {
  return RunUntil([=] { return seen.count[event] >= count; }, secs);
}

// Reports received, by packet type.
int reports[3];
// Overwritten by a report of any type, so read the member (sr or rr) that matches the report just
// waited for.
tAVDT_REPORT_DATA last_report;
void ReportCback(UINT8, UINT8 type, tAVDT_REPORT_DATA* p_data) {
  if (type >= AVDT_RTCP_PT_SR && type <= AVDT_RTCP_PT_SDES) reports[type - AVDT_RTCP_PT_SR]++;
  last_report = *p_data;
  printf("%s: report %u\n", getenv("TWO_PHONES_ROLE"), type);
}

// Both phones register with the same small MTU, so long signalling messages are split in either
// direction: B's capabilities as well as A's configuration.
void Register() {
  tAVDT_REG reg = {kSigMtu, 4, 4, 10, 0};
  AVDT_Register(&reg, Cback);
  AVDT_SetTraceLevel(BT_TRACE_LEVEL_WARNING);
}

// Describes the end point for either role. Everything not set here is zero, including the data
// callback, which the sink adds before it creates its stream.
tAVDT_CS Sep(UINT8 tsep) {
  tAVDT_CS cs{};
  // The first byte is the length of the six that follow. The highest bitpool is therefore at index
  // 6, the byte phone A changes when it reconfigures.
  const UINT8 caps[] = {6, 0, 0, 0xFF, 0xFF, 2, 53};  // every SBC mode, bitpool 2..53
  memcpy(cs.cfg.codec_info, caps, sizeof(caps));
  cs.cfg.num_codec = 1;
  cs.cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_REPORT;
  // The length byte does not count itself, so the capability takes kCpLen + 1 = 61 bytes, already
  // more than one 48-byte signalling packet.
  cs.cfg.protect_info[0] = kCpLen;
  cs.cfg.protect_info[1] = 0x34;  // type, least significant byte first
  cs.cfg.protect_info[2] = 0x12;
  // The bound is inclusive because the bytes after the length byte have indices 1 to kCpLen.
  for (int i = 3; i <= kCpLen; i++) cs.cfg.protect_info[i] = (UINT8)i;
  cs.cfg.num_protect = 1;
  cs.p_ctrl_cback = Cback;
  cs.p_report_cback = ReportCback;
  cs.mtu = kMediaMtu;
  // L2CAP reads 0xFFFF as an infinite flush timeout, so media packets are not discarded for age.
  // The check for an unbroken sequence depends on it.
  cs.flush_to = 0xFFFF;
  cs.tsep = tsep;
  cs.media_type = AVDT_MEDIA_AUDIO;
  return cs;
}

// ---- Phone B: the sink ----
FILE* sink_file = nullptr;
UINT32 sink_frames = 0, sink_packets = 0;
UINT16 last_seq = 0;
// Stays set once a gap is seen; the test checks it after the stream has closed.
bool seq_gap = false;

// Takes one media packet: counts its frames, appends them to sink.sbc without the one-byte SBC
// media header, checks the sequence number, and frees the buffer, which belongs to this callback.
void SinkData(UINT8, BT_HDR* p_pkt, UINT32, UINT8 m_pt) {
  const UINT8* p = (const UINT8*)(p_pkt + 1) + p_pkt->offset;
  // The top bit of this RTP byte is the marker and is masked off. 96 is the payload type Stream()
  // gives to AVDT_WriteReq.
  EXPECT_EQ(m_pt & 0x7F, 96);
  // A length of 1 is the media header alone, with no frames to write.
  if (p_pkt->len > 1) {
    BOOLEAN frag, start, last;
    UINT8 n = 0;
    A2D_ParsSbcMplHdr(p, &frag, &start, &last, &n);
    sink_frames += n;
    fwrite(p + 1, 1, p_pkt->len - 1, sink_file);
  }
  // layer_specific carries the sequence number. The first packet has nothing to be compared with,
  // and the cast lets 65535 be followed by 0.
  if (sink_packets && (UINT16)(last_seq + 1) != p_pkt->layer_specific) seq_gap = true;
  last_seq = p_pkt->layer_specific;
  sink_packets++;
  GKI_freebuf(p_pkt);
}

// ---- Phone A: the source ----
tSBC_ENC_CB enc;
// One second of stereo, left and right samples interleaved: 88200 values.
std::vector<INT16> pcm;
// Counts single INT16 values, not stereo pairs or frames.
size_t pcm_at = 0;
// Both run on across Stream() calls and the suspend. time_stamp is in samples per channel, 128 for
// each frame.
UINT32 sent_frames = 0, time_stamp = 0;

// Sends `frames` SBC frames in packets as large as the media MTU allows,
// one at a time as L2CAP takes them.
bool Stream(UINT8 h, UINT16 mtu, UINT32 frames) {
  const UINT16 frame_len = SBC_FrameLength(&enc);
  // The SBC media header has four bits for the frame count, hence at most 15. The 1 is that header
  // and the 12 the RTP header: (895 - 1 - 12) / 83 gives 10.
  UINT8 per_pkt = (UINT8)std::min<int>(15, (mtu - 1 - 12) / frame_len);
  const UINT32 goal = sent_frames + frames;
  return RunUntil(
             [&] {
               tAVDT_SCB* p_scb = avdt_scb_by_hdl(h);
               // A packet still held by the stream or a congested channel ends this round; the
               // next check carries on from sent_frames.
               while (sent_frames < goal && !p_scb->cong && !p_scb->p_pkt) {
                 // The last packet may be short: 274 frames at ten each go as 27 full packets and
                 // one of 4.
                 const UINT8 n = (UINT8)std::min<UINT32>(per_pkt, goal - sent_frames);
                 // The 32 bytes ahead of the payload are room for the headers the lower layers put
                 // in front; 1 is the SBC media header.
                 BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + 32 + 1 + n * frame_len));
                 // With no buffer free, nothing has been advanced yet, so the same frames are
                 // tried again at the next check.
                 if (!p) return false;
                 p->offset = 32;
                 UINT8* d = (UINT8*)(p + 1) + p->offset;
                 A2D_BldSbcMplHdr(d, FALSE, FALSE, FALSE, n);
                 // 16 blocks of 8 sub-bands make 128 samples per channel, times two channels.
                 const size_t per_frame = 128 * 2;
                 // Starts the tone again when a whole packet no longer fits. After 344 frames
                 // pcm_at is 88064; ten more would need 2560 values and pass 88200, so the second
                 // part begins at 0.
                 if (pcm_at + per_frame * n > pcm.size()) pcm_at = 0;
                 enc.p_pcm = pcm.data() + pcm_at;
                 enc.p_out = d + 1;
                 enc.num_frames = n;
                 SBC_Encoder(&enc);
                 pcm_at += per_frame * n;
                 p->len = (UINT16)(1 + n * enc.frame_len);
                 // Gives the buffer away, so p is not touched afterwards. The time stamp is moved
                 // on after the call because it names the packet's first sample.
                 EXPECT_EQ(AVDT_SUCCESS, AVDT_WriteReq(h, p, time_stamp, 96));
                 time_stamp += 128 * n;
                 sent_frames += n;
               }
               return sent_frames >= goal;
             },
             30) &&
         // Suspend and close flush what L2CAP still holds: let it drain first.
         RunUntil([h] { return L2CA_FlushChannel(AVDT_GetL2CapChannel(h), 0) == 0; }, 10);
}

// Each wait here answers a step of PhoneAStreamsToIt, so the two tests must keep the same order of
// steps.
TEST(TwoPhonesAvdtpTest, PhoneBIsTheSink) {
  Phone("b", "\x00\xAA\x01\x00\x00\x42", [] {
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
    std::string path = std::string(getenv("TWO_PHONES_ROOT")) + "/sink.sbc";
    sink_file = fopen(path.c_str(), "wb");
    ASSERT_NE(sink_file, nullptr);
    Register();
    tAVDT_CS cs = Sep(AVDT_TSEP_SNK);
    cs.p_data_cback = SinkData;
    UINT8 h = 0;
    ASSERT_EQ(AVDT_SUCCESS, AVDT_CreateStream(&h, &cs));

    ASSERT_TRUE(Wait(AVDT_CONFIG_IND_EVT, 1, 30)) << "no configuration";
    // Kept because the response needs its label to match the command, and the delay report needs
    // its int_seid.
    const tAVDT_CTRL cfg = seen.last[AVDT_CONFIG_IND_EVT];
    tA2D_SBC_INFO sbc;
    // FALSE parses a configuration, which has one choice per field; phone A passes TRUE for
    // capabilities, which may offer several.
    EXPECT_EQ(A2D_SUCCESS, A2D_ParsSbcInfo(&sbc, avdt_scb_by_hdl(h)->req_cfg.codec_info, FALSE));
    EXPECT_EQ(avdt_scb_by_hdl(h)->req_cfg.num_protect, 1);
    ASSERT_EQ(AVDT_SUCCESS, AVDT_ConfigRsp(h, cfg.label, 0, 0));
    ASSERT_TRUE(Wait(AVDT_OPEN_IND_EVT)) << "no media channel";
    printf("B: stream open, media MTU %u\n", seen.last[AVDT_OPEN_IND_EVT].peer_mtu);
    // In tenths of a millisecond, so 150 ms. Phone A waits for this report before it starts, and
    // checks the value.
    ASSERT_EQ(AVDT_SUCCESS, AVDT_DelayReport(h, cfg.int_seid, 1500));
    ASSERT_TRUE(Wait(AVDT_DELAY_REPORT_CFM_EVT));

    ASSERT_TRUE(Wait(AVDT_START_IND_EVT)) << "no start";
    ASSERT_TRUE(RunUntil([] { return reports[0] > 0; }, 15)) << "no sender report";
    // Phone A reports after 70 frames, which it packs as seven packets of ten.
    EXPECT_EQ(last_report.sr.pkt_count, 7u);
    tAVDT_REPORT_DATA rr{};
    rr.rr.frag_lost = 0;
    rr.rr.seq_rcvd = last_seq;
    // An arbitrary value that phone A looks for in the receiver report.
    rr.rr.jitter = 3;
    ASSERT_EQ(AVDT_SUCCESS, AVDT_SendReport(h, AVDT_RTCP_PT_RR, &rr));
    ASSERT_TRUE(Wait(AVDT_SUSPEND_IND_EVT, 1, 30)) << "no suspend";
    ASSERT_TRUE(Wait(AVDT_RECONFIG_IND_EVT)) << "no reconfiguration";
    ASSERT_EQ(AVDT_SUCCESS, AVDT_ReconfigRsp(h, seen.last[AVDT_RECONFIG_IND_EVT].label, 0, 0));
    // The first start already counts as 1.
    ASSERT_TRUE(Wait(AVDT_START_IND_EVT, 2)) << "no second start";
    ASSERT_TRUE(Wait(AVDT_CLOSE_IND_EVT, 1, 30)) << "no close";
    ASSERT_TRUE(Wait(AVDT_DISCONNECT_IND_EVT)) << "signalling not closed";
    // Closed after the signalling channel has gone, when SinkData has no more packets to write.
    fclose(sink_file);
    printf("B: received %u packets, %u SBC frames, sequence %s\n", sink_packets, sink_frames,
           seq_gap ? "with gaps" : "unbroken");
    EXPECT_FALSE(seq_gap);
    const char* done = getenv("TWO_PHONES_DONE");
    // Keeps B's stack up until the done file appears. If the variable is unset, this waits out the
    // 20 seconds.
    RunUntil([done] { return done && access(done, F_OK) == 0; }, 20);
  });
}

TEST(TwoPhonesAvdtpTest, PhoneAStreamsToIt) {
  Phone("a", "\x00\xAA\x01\x00\x00\x41", [] {
    Register();
    tAVDT_CS cs = Sep(AVDT_TSEP_SRC);
    UINT8 h = 0;
    ASSERT_EQ(AVDT_SUCCESS, AVDT_CreateStream(&h, &cs));

    // The stack fills this array, and caps below, while the request runs, so both must live until
    // the confirmation and are read after it.
    tAVDT_SEP_INFO seps[3] = {};
    ASSERT_EQ(AVDT_SUCCESS, AVDT_DiscoverReq(kPhoneB, seps, 3, Cback));
    ASSERT_TRUE(Wait(AVDT_DISCOVER_CFM_EVT, 1, 30)) << "no discover answer";
    ASSERT_EQ(0, seen.last[AVDT_DISCOVER_CFM_EVT].err_code);
    ASSERT_EQ(1, seen.last[AVDT_DISCOVER_CFM_EVT].num_seps);
    EXPECT_EQ(AVDT_TSEP_SNK, seps[0].tsep);
    const UINT8 peer_seid = seps[0].seid;

    tAVDT_CFG caps{};
    ASSERT_EQ(AVDT_SUCCESS, AVDT_GetAllCapReq(kPhoneB, peer_seid, &caps, Cback));
    ASSERT_TRUE(Wait(AVDT_GETCAP_CFM_EVT)) << "no capabilities";
    ASSERT_EQ(0, seen.last[AVDT_GETCAP_CFM_EVT].err_code);
    tA2D_SBC_INFO sink;
    ASSERT_EQ(A2D_SUCCESS, A2D_ParsSbcInfo(&sink, caps.codec_info, TRUE));
    ASSERT_EQ(1, caps.num_protect);
    EXPECT_EQ(kCpLen, caps.protect_info[0]);
    printf("A: sink capabilities: frequencies 0x%02x modes 0x%02x bitpool %u..%u\n", sink.samp_freq,
           sink.ch_mode, sink.min_bitpool, sink.max_bitpool);

    // 44.1 kHz joint stereo, 16 blocks, 8 sub-bands, loudness.
    tA2D_SBC_INFO want = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                          A2D_SBC_IE_SUBBAND_8,    A2D_SBC_IE_ALLOC_MD_L,  sink.max_bitpool,
                          sink.min_bitpool};
    tAVDT_CFG cfg{};
    ASSERT_EQ(A2D_SUCCESS, A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &want, cfg.codec_info));
    cfg.num_codec = 1;
    cfg.psc_mask = AVDT_PSC_TRANS | (caps.psc_mask & AVDT_PSC_REPORT);
    // Without the reporting service no reporting channel would open, and the exchange of reports
    // below could not happen.
    ASSERT_TRUE(cfg.psc_mask & AVDT_PSC_REPORT);
    // Copied whole, so the configuration command also outgrows the 48-byte signalling MTU.
    memcpy(cfg.protect_info, caps.protect_info, sizeof(cfg.protect_info));
    cfg.num_protect = 1;
    ASSERT_EQ(AVDT_SUCCESS, AVDT_OpenReq(h, kPhoneB, peer_seid, &cfg));
    ASSERT_TRUE(Wait(AVDT_OPEN_CFM_EVT)) << "not opened";
    ASSERT_EQ(0, seen.last[AVDT_OPEN_CFM_EVT].err_code);
    const UINT16 mtu = seen.last[AVDT_OPEN_CFM_EVT].peer_mtu;
    printf("A: stream open, media MTU %u\n", mtu);
    ASSERT_TRUE(Wait(AVDT_REPORT_CONN_EVT)) << "no reporting channel";
    ASSERT_TRUE(Wait(AVDT_DELAY_REPORT_EVT)) << "no delay report";
    EXPECT_EQ(1500, seen.last[AVDT_DELAY_REPORT_EVT].delay);

    memset(&enc, 0, sizeof(enc));
    enc.samp_freq_code = SBC_sf44100;
    enc.ch_mode = SBC_JOINT_STEREO;
    enc.num_subbands = 8;
    enc.num_blocks = 16;
    enc.alloc_method = SBC_LOUDNESS;
    enc.bit_rate = 229;
    SBC_Encoder_Init(&enc);
    // The rest relies on bitpool 35: it gives 83-byte frames, about 229 kbit/s at 44.1 kHz (83 * 8
    // * 44100 / 128), and it is the maximum set when reconfiguring.
    ASSERT_EQ(35, enc.bitpool);
    for (int i = 0; i < 44100; i++) {
      const double t = i / 44100.0;
      pcm.push_back((INT16)std::lround(12000 * std::sin(2 * M_PI * 1000 * t)));
      pcm.push_back((INT16)std::lround(9000 * std::sin(2 * M_PI * 440 * t)));
    }

    UINT8 hs[] = {h};
    ASSERT_EQ(AVDT_SUCCESS, AVDT_StartReq(hs, 1));
    ASSERT_TRUE(Wait(AVDT_START_CFM_EVT)) << "not started";
    ASSERT_EQ(0, seen.last[AVDT_START_CFM_EVT].err_code);
    ASSERT_TRUE(Stream(h, mtu, 70)) << "first packets not sent";
    tAVDT_REPORT_DATA sr{};
    sr.sr.ntp_sec = 3000000000u;
    sr.sr.rtp_time = time_stamp;
    sr.sr.pkt_count = 7;
    // Payload bytes without RTP headers: seven packets of one header byte and ten 83-byte frames,
    // 5817 in all.
    sr.sr.octet_count = 7 * (1 + 10 * 83);
    ASSERT_EQ(AVDT_SUCCESS, AVDT_SendReport(h, AVDT_RTCP_PT_SR, &sr));
    // Phone B answers once it has the sender report, so this holds both phones at the same point
    // before more is sent.
    ASSERT_TRUE(RunUntil([] { return reports[1] > 0; }, 15)) << "no receiver report";
    EXPECT_EQ(last_report.rr.jitter, 3u);
    ASSERT_TRUE(Stream(h, mtu, 344 - 70)) << "first part not sent";  // one second

    ASSERT_EQ(AVDT_SUCCESS, AVDT_SuspendReq(hs, 1));
    ASSERT_TRUE(Wait(AVDT_SUSPEND_CFM_EVT)) << "not suspended";
    tAVDT_CFG re = cfg;
    // The encoder already works at 35, so it can go on after the change without a new
    // SBC_Encoder_Init.
    re.codec_info[6] = 35;  // maximum bitpool
    ASSERT_EQ(AVDT_SUCCESS, AVDT_ReconfigReq(h, &re));
    ASSERT_TRUE(Wait(AVDT_RECONFIG_CFM_EVT)) << "not reconfigured";
    ASSERT_EQ(0, seen.last[AVDT_RECONFIG_CFM_EVT].err_code);
    ASSERT_EQ(AVDT_SUCCESS, AVDT_StartReq(hs, 1));
    ASSERT_TRUE(Wait(AVDT_START_CFM_EVT, 2)) << "not started again";
    ASSERT_TRUE(Stream(h, mtu, 344)) << "second part not sent";
    printf("A: sent %u SBC frames of %u bytes\n", sent_frames, SBC_FrameLength(&enc));

    ASSERT_EQ(AVDT_SUCCESS, AVDT_CloseReq(h));
    ASSERT_TRUE(Wait(AVDT_CLOSE_CFM_EVT)) << "not closed";
    ASSERT_EQ(AVDT_SUCCESS, AVDT_DisconnectReq(kPhoneB, Cback));
    ASSERT_TRUE(Wait(AVDT_DISCONNECT_IND_EVT)) << "not disconnected";
    printf("A: done\n");
  });
}

}  // namespace
