// The channel and stream machines' rules that the wire shows: what starts
// or stops, what is retried, and what the other side must do in time.
#include "byte_append.h"
#include "avdt_test_env.h"

using namespace avdttest;

namespace {

// Follows the two SEID bytes of a SET_CONFIGURATION: media transport (1) with no data, then codec
// (7) with six bytes ending in bitpool 2..53.
const Bytes kSetConfig = {1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53};

class AvdtMachine : public testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // The peer configures and opens stream h; the media channel is this
  // side's to accept. Returns the signalling CID.
  UINT16 PeerOpensStream(UINT8 h, bool connect_media = true) {
    // The first call opens the signalling channel and later calls in the same test reuse it, so a
    // second stream is set up over the same channel. Zero in sig means no channel yet.
    const UINT16 cid = sig ? sig : PeerOpensSignalling();
    sig = cid;
    // The label fills the high nibble of the header, and zero below it means a single-packet
    // command. A SEID sits in the upper six bits of its byte, hence the shifts: h is this side's
    // stream and 4 is the peer's, the one later commands to the peer must name.
    Bytes set = {(UINT8)(label << 4), 3, (UINT8)(h << 2), 4 << 2};
    AppendBytes(&set, kSetConfig);
    Deliver(cid, set);
    // The answer has to carry the label of the command just delivered, so label moves on only
    // afterwards.
    EXPECT_EQ(AVDT_ConfigRsp(h, label, 0, 0), AVDT_SUCCESS);
    label++;
    Deliver(cid, {(UINT8)(label++ << 4), 6, (UINT8)(h << 2)});
    // Leaving this out keeps the stream waiting for its media channel after the OPEN was handled.
    // With it, both directions of the configuration must finish, the peer's request and the
    // confirm of this side's own.
    if (connect_media) {
      const UINT16 media = 0x0048 + h;
      fake.reg.pL2CA_ConnectInd_Cb(kPeer, media, AVDT_PSM, 5);
      tL2CAP_CFG_INFO c{}, ok{};
      fake.reg.pL2CA_ConfigInd_Cb(media, &c);
      fake.reg.pL2CA_ConfigCfm_Cb(media, &ok);
    }
    // Drops the answers to the set-up commands on all channels, so a test sees only what its own
    // steps cause.
    TakeSent();
    return cid;
  }
  UINT16 sig = 0;
  UINT8 label = 0;
};

TEST_F(AvdtMachine, StartOfTwoStreamsWhereOneIsNotOpenSendsNothing) {
  const UINT8 a = CreateSbcStream(), b = CreateSbcStream();
  PeerOpensStream(a);
  PeerOpensStream(b, false);  // b waits for its media channel
  UINT8 both[] = {a, b};
  // The call itself succeeds; the refusal comes through the callback, once per stream. Both events
  // name b as the stream at fault, even the one reported for a.
  ASSERT_EQ(AVDT_StartReq(both, 2), AVDT_SUCCESS);
  EXPECT_TRUE(TakeSent().empty());
  std::vector<Event> cfm = EventsOf(AVDT_START_CFM_EVT);
  ASSERT_EQ(cfm.size(), 2u);
  for (const Event& e : cfm) {
    EXPECT_EQ(e.data.err_code, AVDT_ERR_BAD_STATE);
    EXPECT_EQ(e.data.err_param, b);
  }
}

TEST_F(AvdtMachine, MediaChannelNotOpenedInTimeIsAborted) {
  const UINT8 h = CreateSbcStream();
  const UINT16 cid = PeerOpensStream(h, false);
  ASSERT_TRUE(FireTimer(BTU_TTYPE_AVDT_SCB_TC));
  // This side numbers its own commands from label 0, apart from the peer's labels. The abort
  // (signal 10) names the peer's SEID 4, not the local handle.
  EXPECT_EQ(TakeSent(cid), (std::vector<Bytes>{{0x00, 10, 4 << 2}}));
  EXPECT_EQ(avdt_scb_by_hdl(h)->state, AVDT_SCB_CLOSING_ST);
  // The abort answered, the channel this side waited for is given up at
  // once: the stream is free again.
  Deliver(cid, {0x02, 10});
  EXPECT_EQ(avdt_scb_by_hdl(h)->state, AVDT_SCB_IDLE_ST);
  EXPECT_EQ(EventsOf(AVDT_CLOSE_CFM_EVT).size(), 1u);
}

TEST_F(AvdtMachine, CloseFromThePeerIsAnsweredAndTheChannelClosedIfThePeerDoesNot) {
  const UINT8 h = CreateSbcStream();
  const UINT16 cid = PeerOpensStream(h);
  // Label 7 with signal 8 is a CLOSE, and 0x72 accepts it under the same label. The media channel
  // is left for the peer to disconnect; this side asks for it only when the timer expires.
  Deliver(cid, {0x70, 8, (UINT8)(h << 2)});
  EXPECT_EQ(TakeSent(cid), (std::vector<Bytes>{{0x72, 8}}));
  EXPECT_TRUE(fake.disc_reqs.empty());
  ASSERT_TRUE(FireTimer(BTU_TTYPE_AVDT_SCB_TC));
  EXPECT_EQ(fake.disc_reqs, (std::vector<UINT16>{(UINT16)(0x0048 + h)}));
  fake.reg.pL2CA_DisconnectCfm_Cb(0x0048 + h, 0);
  EXPECT_EQ(EventsOf(AVDT_CLOSE_IND_EVT).size(), 1u);
  EXPECT_EQ(avdt_scb_by_hdl(h)->state, AVDT_SCB_IDLE_ST);
}

TEST_F(AvdtMachine, RemovingAStreamingStreamClosesItFirst) {
  const UINT8 h = CreateSbcStream();
  const UINT16 cid = PeerOpensStream(h);
  Deliver(cid, {0x70, 7, (UINT8)(h << 2)});
  TakeSent();
  // The fake still takes the packet when it reports congestion. The first write therefore goes out
  // and the second stays in p_pkt, which gives the removal below a held packet to release.
  fake.write_result = L2CAP_DW_CONGESTED;
  for (int i = 0; i < 2; i++) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    // Leaves room in front of the payload for the headers that are added on the way down.
    p->offset = 24;
    p->len = 4;
    ASSERT_EQ(AVDT_WriteReq(h, p, 0, 96), AVDT_SUCCESS);
  }
  EXPECT_NE(avdt_scb_by_hdl(h)->p_pkt, nullptr);  // held back by the congestion
  ASSERT_EQ(AVDT_RemoveStream(h), AVDT_SUCCESS);
  EXPECT_EQ(avdt_scb_by_hdl(h)->p_pkt, nullptr);
  EXPECT_EQ(TakeSent(cid), (std::vector<Bytes>{{0x00, 8, 4 << 2}}));
  Deliver(cid, {0x02, 8});
  fake.reg.pL2CA_DisconnectCfm_Cb(0x0048 + h, 0);
  EXPECT_EQ(EventsOf(AVDT_CLOSE_CFM_EVT).size(), 1u);
  // The handle stops resolving once the close is answered and the media channel is confirmed down,
  // which is what tells a removal from a plain close.
  EXPECT_EQ(avdt_scb_by_hdl(h), nullptr);
}

TEST_F(AvdtMachine, AnswersQueuedUnderCongestionGoFirstAndInOrder) {
  const UINT8 h = CreateSbcStream();
  const UINT16 cid = PeerOpensSignalling();
  fake.reg.pL2CA_CongestionStatus_Cb(cid, TRUE);
  tAVDT_SEP_INFO seps[3];
  // This side's own DISCOVER is queued before the peer's two commands arrive, yet it must leave
  // last, since the peer is waiting for the answers.
  ASSERT_EQ(AVDT_DiscoverReq(kPeer, seps, 3, Cback), AVDT_SUCCESS);
  Deliver(cid, {0x50, 1});
  Deliver(cid, {0x60, 2, (UINT8)(h << 2)});
  EXPECT_TRUE(TakeSent(cid).empty());
  fake.reg.pL2CA_CongestionStatus_Cb(cid, FALSE);
  std::vector<Bytes> sent = TakeSent(cid);
  ASSERT_EQ(sent.size(), 3u);
  // Only the header and signal are compared: label 5 answers DISCOVER and label 6 answers
  // GET_CAPABILITIES.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 2), (Bytes{0x52, 1}));
  EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 2), (Bytes{0x62, 2}));
  EXPECT_EQ(sent[2], (Bytes{0x00, 1}));
}

TEST_F(AvdtMachine, ConnectWhileClosingOpensAgainAfterTheClose) {
  const UINT16 cid = PeerOpensSignalling();
  ASSERT_EQ(AVDT_DisconnectReq(kPeer, Cback), AVDT_SUCCESS);
  EXPECT_EQ(fake.disc_reqs, (std::vector<UINT16>{cid}));
  ASSERT_EQ(AVDT_ConnectReq(kPeer, 0, Cback), AVDT_SUCCESS);
  // Clears what the opening and the request reported, so the checks below cover only the
  // reopening.
  events.clear();
  fake.reg.pL2CA_DisconnectCfm_Cb(cid, 0);
  // The first channel was the peer's, so the single request recorded here is the new one, made
  // when the old channel's disconnect is confirmed.
  ASSERT_EQ(fake.connect_reqs.size(), 1u);
  EXPECT_TRUE(EventsOf(AVDT_DISCONNECT_IND_EVT).empty());
  CompleteOutgoing(fake.connect_reqs[0]);
  EXPECT_EQ(EventsOf(AVDT_CONNECT_IND_EVT).size(), 1u);
}

}  // namespace
