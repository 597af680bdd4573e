// The AVDTP API with its channel and stream machines: argument checks,
// channel blocks per peer, one stream from set configuration to close, and
// the faults that must not lose a command or a block.
#include "byte_append.h"
#include "avdt_test_env.h"

using namespace avdttest;

namespace {

const Bytes kSbcCfg = {7, 6, 0x00, 0x00, 0x21, 0x15, 2, 53};

tAVDT_CFG SbcConfig() {
  tAVDT_CFG cfg{};
  const UINT8 codec[] = {6, 0x00, 0x00, 0x21, 0x15, 2, 53};
  memcpy(cfg.codec_info, codec, sizeof(codec));
  cfg.num_codec = 1;
  cfg.psc_mask = AVDT_PSC_TRANS;
  return cfg;
}

class AvdtApi : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
};

TEST_F(AvdtApi, ArgumentsAndResourcesAreChecked) {
  tAVDT_CS cs{};
  cs.p_ctrl_cback = Cback;
  UINT8 h = 0;
  for (UINT16 mask : {AVDT_PSC_RECOV, AVDT_PSC_HDRCMP}) {
    cs.cfg.psc_mask = mask;
    EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_BAD_PARAMS) << mask;
  }
  cs.cfg.psc_mask = AVDT_PSC_TRANS;
  cs.p_ctrl_cback = nullptr;
  EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_BAD_PARAMS);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(CreateSbcStream(), i);
  cs.p_ctrl_cback = Cback;
  EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_NO_RESOURCES);

  tAVDT_CFG cfg{};
  EXPECT_EQ(AVDT_GetCapReq(kPeer, 0, &cfg, Cback), AVDT_BAD_PARAMS);
  EXPECT_EQ(AVDT_GetAllCapReq(kPeer, 63, &cfg, Cback), AVDT_BAD_PARAMS);
  EXPECT_EQ(avdt_ccb_by_bd(kPeer), nullptr);
  EXPECT_EQ(AVDT_ConfigRsp(1, 0, 0, 0), AVDT_BAD_HANDLE);
  UINT8 data[4] = {};
  EXPECT_EQ(AVDT_WriteDataReq(1, data, sizeof(data), 0, 96, 0), AVDT_ERR_BAD_STATE);
  EXPECT_EQ(AVDT_DisconnectReq(kPeer, Cback), AVDT_BAD_PARAMS);
  UINT8 none[4] = {1, 2, 3, 1};
  EXPECT_EQ(AVDT_StartReq(none, 0), AVDT_BAD_PARAMS);
  EXPECT_EQ(AVDT_StartReq(none, 4), AVDT_BAD_PARAMS);
  // Content-protection data longer than a signalling buffer holds.
  static UINT8 big[700];
  EXPECT_EQ(AVDT_SecurityReq(1, big, sizeof(big)), AVDT_BAD_PARAMS);
  EXPECT_EQ(AVDT_SecurityRsp(1, 0, 0, big, sizeof(big)), AVDT_BAD_PARAMS);

  // Only stream 1 gets a signalling channel: the last listed stream decides.
  const UINT16 cid = PeerOpensSignalling();
  Deliver(cid, {0x00, 3, 1 << 2, 4 << 2, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53});
  ASSERT_EQ(AVDT_ConfigRsp(1, 0, 0, 0), AVDT_SUCCESS);
  UINT8 one_two[] = {1, 2}, two_one[] = {2, 1};
  EXPECT_EQ(AVDT_StartReq(one_two, 2), AVDT_BAD_HANDLE);
  EXPECT_EQ(AVDT_StartReq(two_one, 2), AVDT_SUCCESS);
}

TEST_F(AvdtApi, TwoPeersAtMostAndNoConnectWhileADiscoverOpens) {
  tAVDT_SEP_INFO seps[3];
  BD_ADDR third = {0x00, 0x11, 0x22, 0x33, 0x44, 0x77};
  EXPECT_EQ(AVDT_DiscoverReq(kPeer, seps, 3, Cback), AVDT_SUCCESS);
  EXPECT_EQ(AVDT_DiscoverReq(kPeer2, seps, 3, Cback), AVDT_SUCCESS);
  EXPECT_EQ(AVDT_DiscoverReq(third, seps, 3, Cback), AVDT_NO_RESOURCES);
  EXPECT_EQ(AVDT_ConnectReq(kPeer, 0, Cback), AVDT_BUSY);
  EXPECT_EQ(AVDT_DiscoverReq(kPeer, seps, 3, Cback), AVDT_BUSY);
  // Both sides opening at once: the peer's request is refused.
  fake.reg.pL2CA_ConnectInd_Cb(kPeer, 0x0050, AVDT_PSM, 9);
  ASSERT_FALSE(fake.connect_rsps.empty());
  EXPECT_EQ(fake.connect_rsps.back(), (std::pair<UINT16, UINT16>{0x0050, L2CAP_CONN_NO_RESOURCES}));
}

TEST_F(AvdtApi, DiscoverOpensTheChannelAndTheIdleTimeoutClosesIt) {
  CreateSbcStream();
  tAVDT_SEP_INFO seps[3] = {};
  ASSERT_EQ(AVDT_DiscoverReq(kPeer, seps, 3, Cback), AVDT_SUCCESS);
  ASSERT_EQ(fake.connect_reqs.size(), 1u);
  const UINT16 cid = fake.connect_reqs[0];
  EXPECT_TRUE(TakeSent().empty());
  CompleteOutgoing(cid);
  EXPECT_EQ(TakeSent(cid), (std::vector<Bytes>{{0x00, 1}}));
  ASSERT_EQ(EventsOf(AVDT_CONNECT_IND_EVT).size(), 1u);
  EXPECT_EQ(EventsOf(AVDT_CONNECT_IND_EVT)[0].data.err_param, 0);  // this side opened it

  Deliver(cid, {0x02, 1, 1 << 2 | 2, 0x08, 5 << 2, 0x00});
  std::vector<Event> cfm = EventsOf(AVDT_DISCOVER_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].data.err_code, 0);
  EXPECT_EQ(cfm[0].data.num_seps, 2);
  EXPECT_EQ(seps[0].seid, 1);
  EXPECT_EQ(seps[0].in_use, 1);
  EXPECT_EQ(seps[0].tsep, AVDT_TSEP_SNK);
  EXPECT_EQ(seps[1].seid, 5);

  // No stream uses the channel: it closes after the idle time-out.
  ASSERT_EQ(fake.timers.size(), 1u);
  EXPECT_EQ(fake.timers.begin()->second.secs, 10u);
  ASSERT_TRUE(FireTimer(BTU_TTYPE_AVDT_CCB_IDLE));
  EXPECT_EQ(fake.disc_reqs, (std::vector<UINT16>{cid}));
  fake.reg.pL2CA_DisconnectCfm_Cb(cid, 0);
  EXPECT_EQ(EventsOf(AVDT_DISCONNECT_IND_EVT).size(), 1u);
  EXPECT_EQ(avdt_ccb_by_bd(kPeer), nullptr);

  // The peer's own discover is answered with our end point.
  const UINT16 cid2 = PeerOpensSignalling();
  EXPECT_EQ(EventsOf(AVDT_CONNECT_IND_EVT).back().data.err_param, 1);
  Deliver(cid2, {0x30, 1});
  EXPECT_EQ(TakeSent(cid2), (std::vector<Bytes>{{0x32, 1, 1 << 2, 0x00}}));
}

TEST_F(AvdtApi, OneStreamFromSetConfigurationToClose) {
  const UINT8 h = CreateSbcStream();
  tAVDT_CFG cfg = SbcConfig();
  ASSERT_EQ(AVDT_OpenReq(h, kPeer, 4, &cfg), AVDT_SUCCESS);
  ASSERT_EQ(fake.connect_reqs.size(), 1u);
  const UINT16 sig = fake.connect_reqs[0];
  CompleteOutgoing(sig, 48);
  std::vector<Bytes> sent = TakeSent(sig);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            (Bytes{0x00, 3, 4 << 2, (UINT8)(h << 2), 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53}));
  Deliver(sig, {0x02, 3});
  EXPECT_EQ(TakeSent(sig), (std::vector<Bytes>{{0x10, 6, 4 << 2}}));
  Deliver(sig, {0x12, 6});
  ASSERT_EQ(fake.connect_reqs.size(), 2u);  // the media channel
  const UINT16 media = fake.connect_reqs[1];
  CompleteOutgoing(media, 895);
  std::vector<Event> open = EventsOf(AVDT_OPEN_CFM_EVT);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].data.err_code, 0);
  EXPECT_EQ(open[0].data.peer_mtu, 895);
  EXPECT_EQ(AVDT_GetL2CapChannel(h), media);
  EXPECT_EQ(AVDT_GetSignalChannel(h, nullptr), sig);

  UINT8 hs[] = {h};
  ASSERT_EQ(AVDT_StartReq(hs, 1), AVDT_SUCCESS);
  EXPECT_EQ(TakeSent(sig), (std::vector<Bytes>{{0x20, 7, 4 << 2}}));
  Deliver(sig, {0x22, 7});
  ASSERT_EQ(EventsOf(AVDT_START_CFM_EVT).size(), 1u);
  EXPECT_EQ(EventsOf(AVDT_START_CFM_EVT)[0].data.err_code, 0);

  for (int i = 0; i < 2; i++) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    p->offset = 24;
    p->len = 3;
    memcpy((UINT8*)(p + 1) + 24, "\x01\x9c\xbd", 3);
    ASSERT_EQ(AVDT_WriteReq(h, p, 0x1000 * i, 96), AVDT_SUCCESS);
  }
  sent = TakeSent(media);
  ASSERT_EQ(sent.size(), 2u);
  // Version 2, payload type 96, sequence 0 then 1, the time stamp, SSRC 0
  // for an SBC audio stream.
  EXPECT_EQ(sent[0], (Bytes{0x80, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x9c, 0xbd}));
  EXPECT_EQ(sent[1], (Bytes{0x80, 96, 0, 1, 0, 0, 0x10, 0, 0, 0, 0, 0, 1, 0x9c, 0xbd}));
  EXPECT_EQ(EventsOf(AVDT_WRITE_CFM_EVT).size(), 2u);

  ASSERT_EQ(AVDT_SuspendReq(hs, 1), AVDT_SUCCESS);
  EXPECT_EQ(TakeSent(sig), (std::vector<Bytes>{{0x30, 9, 4 << 2}}));
  Deliver(sig, {0x32, 9});
  EXPECT_EQ(EventsOf(AVDT_SUSPEND_CFM_EVT).size(), 1u);

  // Reconfiguration in OPEN carries only the codec.
  tAVDT_CFG re = SbcConfig();
  re.codec_info[6] = 35;
  ASSERT_EQ(AVDT_ReconfigReq(h, &re), AVDT_SUCCESS);
  EXPECT_EQ(TakeSent(sig), (std::vector<Bytes>{{0x40, 5, 4 << 2, 7, 6, 0, 0, 0x21, 0x15, 2, 35}}));
  Deliver(sig, {0x42, 5});
  ASSERT_EQ(EventsOf(AVDT_RECONFIG_CFM_EVT).size(), 1u);
  EXPECT_EQ(avdt_scb_by_hdl(h)->curr_cfg.codec_info[6], 35);

  ASSERT_EQ(AVDT_CloseReq(h), AVDT_SUCCESS);
  EXPECT_EQ(TakeSent(sig), (std::vector<Bytes>{{0x50, 8, 4 << 2}}));
  Deliver(sig, {0x52, 8});
  EXPECT_EQ(fake.disc_reqs, (std::vector<UINT16>{media}));
  fake.reg.pL2CA_DisconnectCfm_Cb(media, 0);
  EXPECT_EQ(EventsOf(AVDT_CLOSE_CFM_EVT).size(), 1u);
  // Sequence numbers restart after a close.
  EXPECT_EQ(avdt_scb_by_hdl(h)->media_seq, 0);
}

TEST_F(AvdtApi, CommandsWithoutAnswerFailAfterTheirTimeOut) {
  const UINT16 cid = PeerOpensSignalling();
  const UINT8 h = CreateSbcStream();
  Deliver(cid, {0x00, 3, (UINT8)(h << 2), 4 << 2, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53});
  ASSERT_EQ(AVDT_ConfigRsp(h, 0, 0, 0), AVDT_SUCCESS);
  TakeSent();
  // A delay report starts no timer; SECURITY_CONTROL waits for the
  // signalling time-out and ABORT for the retransmission time-out, 4 s
  // each, and each fails with error 8 without a second try.
  ASSERT_EQ(AVDT_DelayReport(h, 4, 150), AVDT_SUCCESS);
  EXPECT_EQ(TakeSent(cid), (std::vector<Bytes>{{0x00, 13, 4 << 2, 0, 150}}));
  EXPECT_TRUE(fake.timers.empty());
  Deliver(cid, {0x02, 13});
  EXPECT_EQ(EventsOf(AVDT_DELAY_REPORT_CFM_EVT).size(), 1u);

  tAVDT_CFG bad = SbcConfig();
  ASSERT_EQ(AVDT_SecurityReq(h, bad.codec_info, 2), AVDT_SUCCESS);
  EXPECT_EQ(TakeSent(cid), (std::vector<Bytes>{{0x10, 11, 4 << 2, 6, 0}}));
  ASSERT_EQ(fake.timers.size(), 1u);
  EXPECT_EQ(fake.timers.begin()->second.type, BTU_TTYPE_AVDT_CCB_RSP);
  ASSERT_TRUE(FireTimer(BTU_TTYPE_AVDT_CCB_RSP));
  ASSERT_EQ(EventsOf(AVDT_SECURITY_CFM_EVT).size(), 1u);
  EXPECT_EQ(EventsOf(AVDT_SECURITY_CFM_EVT)[0].data.err_code, AVDT_ERR_NO_RESPONSE);
  EXPECT_EQ(avdt_ccb_by_bd(kPeer)->state, AVDT_CCB_OPEN_ST);

  ASSERT_EQ(AVDT_CloseReq(h), AVDT_SUCCESS);  // configured, not open: an abort
  EXPECT_EQ(TakeSent(cid), (std::vector<Bytes>{{0x20, 10, 4 << 2}}));
  ASSERT_EQ(fake.timers.size(), 1u);
  EXPECT_EQ(fake.timers.begin()->second.type, BTU_TTYPE_AVDT_CCB_RET);
  EXPECT_EQ(fake.timers.begin()->second.secs, 4u);
  ASSERT_TRUE(FireTimer(BTU_TTYPE_AVDT_CCB_RET));
  EXPECT_TRUE(TakeSent(cid).empty());
  ASSERT_EQ(EventsOf(AVDT_CLOSE_CFM_EVT).size(), 1u);
  EXPECT_EQ(avdt_scb_by_hdl(h)->state, AVDT_SCB_IDLE_ST);
}

// Faults of the text that must not lose a command or a block.
TEST_F(AvdtApi, CommandThatCannotBeCopiedIsFailedBack) {
  const UINT16 cid = PeerOpensSignalling();
  tAVDT_SEP_INFO seps[3];
  avdt_buf_fail_after = 1;  // the message is built, its copy fails
  ASSERT_EQ(AVDT_DiscoverReq(kPeer, seps, 3, Cback), AVDT_SUCCESS);
  std::vector<Event> cfm = EventsOf(AVDT_DISCOVER_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_NE(cfm[0].data.err_code, 0);
  EXPECT_TRUE(TakeSent(cid).empty());
  // Not stuck: the next request goes out.
  ASSERT_EQ(AVDT_DiscoverReq(kPeer, seps, 3, Cback), AVDT_SUCCESS);
  EXPECT_EQ(TakeSent(cid), (std::vector<Bytes>{{0x10, 1}}));
  // One that cannot even be built is failed back too.
  const UINT8 h = CreateSbcStream();
  tAVDT_CFG cfg = SbcConfig();
  avdt_buf_fail_after = 0;
  ASSERT_EQ(AVDT_OpenReq(h, kPeer2, 4, &cfg), AVDT_SUCCESS);
  ASSERT_EQ(EventsOf(AVDT_OPEN_CFM_EVT).size(), 1u);
  EXPECT_NE(EventsOf(AVDT_OPEN_CFM_EVT)[0].data.err_code, 0);
  EXPECT_EQ(avdt_ccb_by_bd(kPeer2), nullptr);
}

TEST_F(AvdtApi, FullTransportTableIsAnErrorNotACrash) {
  for (auto& t : avdt_cb.ad.tc_tbl) t.state = AVDT_AD_ST_OPEN;
  tAVDT_SEP_INFO seps[3];
  ASSERT_EQ(AVDT_DiscoverReq(kPeer, seps, 3, Cback), AVDT_SUCCESS);
  std::vector<Event> cfm = EventsOf(AVDT_DISCOVER_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].data.err_code, AVDT_ERR_CONNECT);
  EXPECT_EQ(EventsOf(AVDT_DISCONNECT_IND_EVT).size(), 1u);
  EXPECT_EQ(avdt_ccb_by_bd(kPeer), nullptr);
  EXPECT_TRUE(fake.connect_reqs.empty());
  // An incoming connection is refused for want of resources.
  fake.reg.pL2CA_ConnectInd_Cb(kPeer, 0x0047, AVDT_PSM, 4);
  EXPECT_EQ(fake.connect_rsps.back(), (std::pair<UINT16, UINT16>{0x0047, L2CAP_CONN_NO_RESOURCES}));
  EXPECT_EQ(avdt_ccb_by_bd(kPeer), nullptr);
}

TEST_F(AvdtApi, BlockOfARefusedOpenIsReleased) {
  const UINT16 cid = PeerOpensSignalling();
  const UINT8 h = CreateSbcStream();
  Deliver(cid, {0x00, 3, (UINT8)(h << 2), 4 << 2, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53});
  ASSERT_EQ(AVDT_ConfigRsp(h, 0, 0, 0), AVDT_SUCCESS);
  tAVDT_CFG cfg = SbcConfig();
  ASSERT_EQ(AVDT_OpenReq(h, kPeer2, 4, &cfg), AVDT_SUCCESS);  // the stream is not idle
  ASSERT_EQ(EventsOf(AVDT_OPEN_CFM_EVT).size(), 1u);
  EXPECT_EQ(EventsOf(AVDT_OPEN_CFM_EVT)[0].data.err_code, AVDT_ERR_BAD_STATE);
  EXPECT_EQ(avdt_ccb_by_bd(kPeer2), nullptr);
  EXPECT_EQ(AVDT_ConnectReq(kPeer2, 0, Cback), AVDT_SUCCESS);
}

TEST_F(AvdtApi, ReceivedMediaPacketsAreCheckedAgainstTheirHeader) {
  const UINT16 cid = PeerOpensSignalling();
  const UINT8 h = CreateSbcStream(AVDT_TSEP_SNK);
  static std::vector<Bytes> got;
  got.clear();
  avdt_scb_by_hdl(h)->cs.p_media_cback = [](UINT8, UINT8* p, UINT32 len, UINT32, UINT16, UINT8,
                                            UINT8) { got.push_back(Bytes(p, p + len)); };
  UINT8 buf[64];
  ASSERT_EQ(AVDT_SetMediaBuf(h, buf, sizeof(buf)), AVDT_SUCCESS);
  Deliver(cid, {0x00, 3, (UINT8)(h << 2), 4 << 2, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53});
  ASSERT_EQ(AVDT_ConfigRsp(h, 0, 0, 0), AVDT_SUCCESS);
  Deliver(cid, {0x10, 6, (UINT8)(h << 2)});
  fake.reg.pL2CA_ConnectInd_Cb(kPeer, 0x0048, AVDT_PSM, 5);
  EXPECT_EQ(fake.connect_rsps.back(), (std::pair<UINT16, UINT16>{0x0048, L2CAP_CONN_OK}));
  tL2CAP_CFG_INFO c{}, ok{};
  fake.reg.pL2CA_ConfigInd_Cb(0x0048, &c);
  fake.reg.pL2CA_ConfigCfm_Cb(0x0048, &ok);
  ASSERT_EQ(EventsOf(AVDT_OPEN_IND_EVT).size(), 1u);
  EXPECT_EQ(EventsOf(AVDT_OPEN_IND_EVT)[0].data.peer_mtu, 672);  // no MTU in the peer's request
  // A second media channel nobody waits for is refused.
  fake.reg.pL2CA_ConnectInd_Cb(kPeer, 0x0049, AVDT_PSM, 6);
  EXPECT_EQ(fake.connect_rsps.back(), (std::pair<UINT16, UINT16>{0x0049, L2CAP_CONN_NO_PSM}));
  Deliver(cid, {0x20, 7, (UINT8)(h << 2)});
  ASSERT_EQ(EventsOf(AVDT_START_IND_EVT).size(), 1u);

  Deliver(0x0048, {0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB});
  // Padding: the last byte counts the padding bytes, itself included.
  Deliver(0x0048, {0xA0, 96, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0xCC, 0, 2});
  Deliver(0x0048, {0x80, 96, 0, 3, 0, 0, 0, 0, 0, 0, 0});              // shorter than its header
  Deliver(0x0048, {0x81, 96, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});     // CSRC past the end
  Deliver(0x0048, {0xA0, 96, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0xCC, 9});  // padding past the end
  EXPECT_EQ(got, (std::vector<Bytes>{{0xAA, 0xBB}, {0xCC}}));
}

}  // namespace

namespace {

// A stream the peer configured in multiplexing mode (media TSID 1), opened
// and started; its media channel's CID.
UINT16 StartMuxStream(UINT8 h, UINT16 media_mtu) {
  const UINT16 cid = PeerOpensSignalling();
  Deliver(cid, {0x00, 3, (UINT8)(h << 2), 4 << 2, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53, 6, 3, 0x80,
                1 << 3, 1 << 3});
  EXPECT_EQ(AVDT_ConfigRsp(h, 0, 0, 0), AVDT_SUCCESS);
  Deliver(cid, {0x10, 6, (UINT8)(h << 2)});
  const UINT16 media = 0x0048;
  fake.reg.pL2CA_ConnectInd_Cb(kPeer, media, AVDT_PSM, 5);
  tL2CAP_CFG_INFO c{}, ok{};
  c.mtu_present = TRUE;
  c.mtu = media_mtu;
  fake.reg.pL2CA_ConfigInd_Cb(media, &c);
  fake.reg.pL2CA_ConfigCfm_Cb(media, &ok);
  Deliver(cid, {0x20, 7, (UINT8)(h << 2)});
  EXPECT_EQ(avdt_scb_by_hdl(h)->state, AVDT_SCB_STREAM_ST);
  TakeSent();
  return media;
}

TEST_F(AvdtApi, MultiplexedFramesGoOutInFragmentsOfThePeersMtu) {
  const UINT8 h = CreateSbcStream(AVDT_TSEP_SRC, AVDT_PSC_TRANS | AVDT_PSC_MUX);
  const UINT16 media = StartMuxStream(h, 200);
  Bytes frame(4000);  // more than one round of fifteen fragments
  for (size_t i = 0; i < frame.size(); i++) frame[i] = (UINT8)(i * 13);
  fake.held_buffers = 15;
  EXPECT_EQ(AVDT_WriteDataReq(h, frame.data(), (UINT32)frame.size(), 0x42, 96, 0), AVDT_ERR_BUSY);
  fake.held_buffers = 0;
  ASSERT_EQ(AVDT_WriteDataReq(h, frame.data(), (UINT32)frame.size(), 0x42, 96, 1), AVDT_SUCCESS);
  std::vector<Bytes> sent = TakeSent(media);
  ASSERT_GT(sent.size(), 15u);
  // First: no fragment bit, the frame's length with its media header, then
  // the header (marker set); the rest: the fragment bit and what is left.
  Bytes got;
  UINT32 left = (UINT32)frame.size();
  for (size_t i = 0; i < sent.size(); i++) {
    const Bytes& f = sent[i];
    ASSERT_LE(f.size(), 200u);
    ASSERT_GE(f.size(), 4u);
    const UINT16 al_len = (UINT16)(f[1] << 8 | f[2]);
    if (i == 0) {
      EXPECT_EQ(f[0], 1 << 3 | 0x01);
      EXPECT_EQ(al_len, frame.size() + 12);
      EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 15),
                (Bytes{0x80, 0xE0, 0, 0, 0, 0, 0, 0x42, 0, 0, 0, 0}));
      got.insert(got.end(), f.begin() + 15, f.end());
    } else {
      EXPECT_EQ(f[0], 1 << 3 | 0x05);
      EXPECT_EQ(al_len, left);
      got.insert(got.end(), f.begin() + 3, f.end());
    }
    left = (UINT32)(frame.size() - got.size());
  }
  EXPECT_EQ(got, frame);
  EXPECT_EQ(EventsOf(AVDT_WRITE_CFM_EVT).size(), 1u);  // one confirmation per frame
}

TEST_F(AvdtApi, MultiplexedFramesAreReassembledWithinTheMediaBuffer) {
  const UINT8 h = CreateSbcStream(AVDT_TSEP_SNK, AVDT_PSC_TRANS | AVDT_PSC_MUX);
  static std::vector<Bytes> got;
  got.clear();
  avdt_scb_by_hdl(h)->cs.p_media_cback = [](UINT8, UINT8* p, UINT32 len, UINT32, UINT16, UINT8,
                                            UINT8) { got.push_back(Bytes(p, p + len)); };
  UINT8 buf[64];
  ASSERT_EQ(AVDT_SetMediaBuf(h, buf, sizeof(buf)), AVDT_SUCCESS);
  const UINT16 media = StartMuxStream(h, 672);
  const Bytes hdr = {0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  auto unit = [](UINT8 first_byte, UINT16 al_len, const Bytes& body) {
    Bytes u = {first_byte, (UINT8)(al_len >> 8), (UINT8)al_len};
    AppendBytes(&u, body);
    return u;
  };
  Bytes whole = hdr;
  AppendBytes(&whole, {0xAA, 0xBB});
  Deliver(media, unit(0x09, 14, whole));                                 // one whole frame
  Deliver(media, unit(0x09, 11, Bytes(hdr.begin(), hdr.begin() + 11)));  // shorter than a header
  Bytes big = hdr;
  big.resize(64, 0x11);
  Deliver(media, unit(0x09, 64, big));  // as long as the media buffer
  Bytes twice = unit(0x09, 14, whole);
  Bytes second = unit(0x09, 14, whole);
  AppendBytes(&twice, second);
  Deliver(media, twice);  // a first fragment followed by another unit
  // A frame of 20 bytes in two fragments.
  Bytes part1 = hdr;
  AppendBytes(&part1, {1, 2, 3, 4});
  Deliver(media, unit(0x09, 20, part1));
  Deliver(media, unit(0x0D, 4, {5, 6, 7, 8}));
  // A continuation that does not fit what is missing is refused.
  Deliver(media, unit(0x09, 20, part1));
  Deliver(media, unit(0x0D, 3, {5, 6, 7}));
  EXPECT_EQ(got, (std::vector<Bytes>{{0xAA, 0xBB}, {1, 2, 3, 4, 5, 6, 7, 8}}));
}

}  // namespace
