// Signalling messages on the wire: fragmentation at a small MTU and
// reassembly, the reject each malformed command gets, and responses
// matched to the outstanding command.
#include "avdt_test_env.h"

using namespace avdttest;

namespace {

// A SET_CONFIGURATION codec element: SBC, 44.1 kHz joint stereo, 16 blocks,
// 8 sub-bands, loudness, bitpool 2..53.
const Bytes kSbcCodec = {7, 6, 0x00, 0x00, 0x21, 0x15, 2, 53};

// Joins literal bytes with shared pieces such as kSbcCodec, so a case can spell out just the part
// that matters.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The peer's fragmentation, written from the packet format on its own.
std::vector<Bytes> Fragment(UINT8 label, UINT8 msg_type, UINT8 sig, const Bytes& payload,
                            size_t mtu) {
  std::vector<Bytes> out;
  // A message that fits goes out as a single packet with two header bytes, so at an MTU of 48 the
  // largest such payload is 46 bytes.
  if (payload.size() + 2 <= mtu) {
    out.push_back(Cat({{(UINT8)(label << 4 | msg_type), sig}, payload}));
    return out;
  }
  // A start packet spends three bytes before the payload: header, packet count and signal.
  // Continue and end packets spend one, hence mtu - 1 further down.
  const size_t first = mtu - 3;
  const size_t rest = payload.size() - first;
  // Counts the start packet plus the rest divided by mtu - 1, rounded up. For 93 bytes at MTU 48,
  // 45 go first and 48 remain, so the count is 1 + (48 + 46) / 47 = 3.
  const UINT8 nosp = (UINT8)(1 + (rest + mtu - 2) / (mtu - 1));
  out.push_back(Cat({{(UINT8)(label << 4 | 4 | msg_type), nosp, sig},
                     Bytes(payload.begin(), payload.begin() + first)}));
  for (size_t at = first; at < payload.size(); at += mtu - 1) {
    const size_t n = std::min(mtu - 1, payload.size() - at);
    // Bits 2 and 3 of the header hold the packet type: 4 for start, 8 for continue and 12 for end.
    const bool last = at + n == payload.size();
    out.push_back(Cat({{(UINT8)(label << 4 | (last ? 12 : 8) | msg_type)},
                       Bytes(payload.begin() + at, payload.begin() + at + n)}));
  }
  return out;
}

// The step of 7 is odd, so values repeat only after 256 bytes. A fragment that is lost, doubled or
// out of place therefore changes the comparison.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (UINT8)(i * 7 + 3);
  return b;
}

class AvdtMsg : public testing::Test {
 protected:
  void SetUp() override {
    Reset();
    h = CreateSbcStream();
  }
  UINT8 h = 0;
};

TEST_F(AvdtMsg, FragmentsAtPeerMtu48) {
  const UINT16 cid = PeerOpensSignalling(kPeer, 48);
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(kPeer);
  ASSERT_NE(p_ccb, nullptr);
  // Lengths on both sides of each boundary. 46 bytes and two header bytes just fill one packet; 47
  // split into 45 and 2; 92 fill two packets as 45 and 47; 93 leave a single byte for a third
  // packet of 2 bytes.
  struct Case {
    size_t len;
    std::vector<size_t> packets;  // sizes on the wire
  } cases[] = {{46, {48}}, {47, {48, 3}}, {92, {48, 48}}, {93, {48, 48, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const Bytes data = Pattern(c.len);
    tAVDT_SIG_MSG msg{};
    msg.label = 9;
    msg.p_data = const_cast<UINT8*>(data.data());
    msg.len = (UINT16)data.size();
    // Calls the sender directly, so the payload can be of any length and need not make sense for
    // signal 11.
    avdt_msg_send_rsp(p_ccb, 11, &msg);
    std::vector<Bytes> sent = TakeSent(cid);
    ASSERT_EQ(sent.size(), c.packets.size());
    for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(sent[i].size(), c.packets[i]) << i;
    // The whole packets are compared with the peer-side fragmentation, which covers the count, the
    // types and the split; the sizes above only make a failure easier to read.
    EXPECT_EQ(sent, Fragment(9, 2, 11, data, 48));
  }
}

TEST_F(AvdtMsg, ReassemblesAndDropsAnInterruptedMessage) {
  const UINT16 cid = PeerOpensSignalling(kPeer, 48);
  // The stream configured by the peer, so that it takes SECURITY_CONTROL.
  Deliver(cid, Cat({{0x00, 3, (UINT8)(h << 2), 4 << 2, 1, 0}, kSbcCodec}));
  ASSERT_EQ(EventsOf(AVDT_CONFIG_IND_EVT).size(), 1u);
  ASSERT_EQ(AVDT_ConfigRsp(h, 0, 0, 0), AVDT_SUCCESS);
  TakeSent();

  // SECURITY_CONTROL starts with the SEID, so these are 61 and 93 bytes on the wire. At MTU 48
  // that makes two packets for the older message and three for the newer, and a[1] is thus an end
  // packet.
  const Bytes older = Cat({{(UINT8)(h << 2)}, Pattern(60)});
  const Bytes data = Cat({{(UINT8)(h << 2)}, Pattern(92)});
  std::vector<Bytes> a = Fragment(1, 0, 11, older, 48);
  std::vector<Bytes> b = Fragment(2, 0, 11, data, 48);
  ASSERT_EQ(b.size(), 3u);
  Deliver(cid, a[0]);  // a start, then another start: the first is dropped
  for (const auto& p : b) Deliver(cid, p);
  Deliver(cid, a[1]);  // an end with nothing under reassembly
  std::vector<Event> ind = EventsOf(AVDT_SECURITY_IND_EVT);
  ASSERT_EQ(ind.size(), 1u);
  // The length leaves out the SEID byte. 92 and label 2 show that the newer message was delivered,
  // with nothing of the older one mixed in.
  EXPECT_EQ(ind[0].data.len, 92);
  EXPECT_EQ(ind[0].data.label, 2);
}

TEST_F(AvdtMsg, MalformedCommandsGetTheirErrorCode) {
  const UINT16 cid = PeerOpensSignalling();
  // The fixture creates one stream, so SEID 5 belongs to none.
  const UINT8 s = (UINT8)(h << 2), bad = 5 << 2;
  // In the table, rejects of signals 3, 5, 7 and 9 carry two bytes, the category or SEID at fault
  // and then the error code. Rejects of the other signals carry the error code alone. A SEID keeps
  // its shifted form in the reject.
  struct Case {
    const char* what;
    UINT8 sig;
    Bytes payload;
    Bytes reject;  // reject payload; empty: a general reject; {0xFF}: no answer
  } cases[] = {
      {"set config, unknown category", 3, Cat({{s, 4}, kSbcCodec, {9, 0}}), {9, 0x17}},
      {"set config, mux of 5 without reporting",
       3,
       Cat({{s, 4, 1, 0}, kSbcCodec, {6, 5, 0, 8, 8, 8, 8}}),
       {6, 0x28}},
      {"set config, recovery", 3, Cat({{s, 4, 3, 3, 1, 1, 1}, kSbcCodec}), {7, 0x1A}},
      {"set config, no codec", 3, {s, 4, 1, 0}, {1, 0x1A}},
      {"set config, INT SEID 0", 3, Cat({{s, 0}, kSbcCodec}), {0, 0x12}},
      {"set config, unknown ACP SEID", 3, Cat({{bad, 4}, kSbcCodec}), {0, 0x12}},
      {"set config, one byte", 3, {s}, {0, 0x11}},
      {"set config, element past the end", 3, {s, 4, 7, 6, 0, 0}, {7, 0x18}},
      {"set config, element header cut", 3, {s, 4, 1, 0, 7}, {1, 0x18}},
      {"set config, codec of 1", 3, {s, 4, 7, 1, 0}, {7, 0x80}},
      {"set config, media transport of 1", 3, {s, 4, 1, 1, 0}, {1, 0x23}},
      {"set config, reporting of 1", 3, {s, 4, 2, 1, 0}, {2, 0x11}},
      {"set config, recovery type 2", 3, {s, 4, 3, 3, 2, 1, 1}, {3, 0x22}},
      {"set config, recovery window 25", 3, {s, 4, 3, 3, 1, 25, 1}, {3, 0x25}},
      {"set config, recovery of 2", 3, {s, 4, 3, 2, 1, 1}, {3, 0x25}},
      {"set config, protection of 1", 3, {s, 4, 4, 1, 0}, {4, 0x27}},
      {"set config, header compression of 2", 3, {s, 4, 5, 2, 0, 0}, {5, 0x26}},
      {"set config, other codec type", 3, {s, 4, 7, 6, 0, 1, 0, 0, 0, 0}, {7, 0x29}},
      {"start, unknown SEID", 7, {bad}, {bad, 0x12}},
      {"start, four SEIDs", 7, {s, s, s, s}, {0, 0x11}},
      {"start, stream not open", 7, {s}, {s, 0x31}},
      {"suspend, empty", 9, {}, {0, 0x11}},
      {"delay report of 4 bytes", 13, {s, 0, 1, 2}, {0x11}},
      {"delay report, unknown SEID", 13, {bad, 0, 1}, {0x12}},
      {"open of 2 bytes", 6, {s, 0}, {0x11}},
      {"open, unknown SEID", 6, {bad}, {0x12}},
      {"open, idle stream", 6, {s}, {0x31}},
      {"get config, idle stream", 4, {s}, {0x31}},
      {"reconfigure, idle stream", 5, Cat({{s}, kSbcCodec}), {0, 0x14}},
      {"reconfigure, media transport", 5, Cat({{s, 1, 0}, kSbcCodec}), {7, 0x1A}},
      {"reconfigure, unknown category", 5, {s, 9, 0}, {9, 0x17}},
      {"security, empty", 11, {}, {0x11}},
      {"get capabilities, empty", 2, {}, {0x11}},
      {"get all capabilities, unknown SEID", 12, {bad}, {0x12}},
      {"abort of 2 bytes", 10, {s, 0}, {0xFF}},
      {"signal 14", 14, {}, {}},
      {"signal 0", 0, {s}, {}},
  };
  // All cases share one channel and one stream, so a command that was wrongly accepted would also
  // upset the cases after it. The check after the loop makes sure that none configured the stream.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Deliver(cid, Cat({{0x50, c.sig}, c.payload}));
    std::vector<Bytes> sent = TakeSent(cid);
    // The marker has to be tested before the count, because a malformed abort gets no packet at
    // all.
    if (c.reject == Bytes{0xFF}) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // The command went out as 0x50, label 5. A general reject is 0x51 and the signal with no
    // payload; a reject of a known signal is 0x53 and the signal followed by the case's bytes.
    const Bytes want = c.reject.empty() ? Bytes{0x51, c.sig} : Cat({{0x53, c.sig}, c.reject});
    EXPECT_EQ(sent[0], want);
  }
  EXPECT_TRUE(EventsOf(AVDT_CONFIG_IND_EVT).empty());
}

TEST_F(AvdtMsg, ResponseOfAnotherLabelIsDroppedAndTheCommandTimesOut) {
  const UINT16 cid = PeerOpensSignalling();
  tAVDT_CFG cfg{};
  ASSERT_EQ(AVDT_GetCapReq(kPeer, 1, &cfg, Cback), AVDT_SUCCESS);
  std::vector<Bytes> sent = TakeSent(cid);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x00, 2, 1 << 2}));
  // One request to a peer may be outstanding at a time, so the second is refused until the first
  // is answered or times out.
  EXPECT_EQ(AVDT_GetCapReq(kPeer, 1, &cfg, Cback), AVDT_BUSY);

  Deliver(cid, Cat({{0x12, 2, 1, 0}, kSbcCodec}));  // label 1, not 0
  EXPECT_TRUE(EventsOf(AVDT_GETCAP_CFM_EVT).empty());
  // The timer still running shows that the stray answer did not complete the command. Its expiry
  // ends the request with an error event instead of leaving the caller waiting.
  ASSERT_TRUE(FireTimer(BTU_TTYPE_AVDT_CCB_RSP));
  std::vector<Event> cfm = EventsOf(AVDT_GETCAP_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].data.err_code, AVDT_ERR_NO_RESPONSE);

  // The next request gets label 1 and its answer, an unknown category
  // among them, is taken with that category skipped.
  events.clear();
  ASSERT_EQ(AVDT_GetCapReq(kPeer, 1, &cfg, Cback), AVDT_SUCCESS);
  EXPECT_EQ(TakeSent(cid), (std::vector<Bytes>{{0x10, 2, 1 << 2}}));
  // Category 9 is skipped by its length of 2, so the codec after it is still found. Category 8 is
  // delay reporting.
  Deliver(cid, Cat({{0x12, 2, 1, 0, 9, 2, 0xAA, 0xBB}, kSbcCodec, {8, 0}}));
  cfm = EventsOf(AVDT_GETCAP_CFM_EVT);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0].data.err_code, 0);
  EXPECT_EQ(cfg.psc_mask, AVDT_PSC_TRANS);  // delay reporting is not a legacy capability
  EXPECT_EQ(cfg.num_codec, 1);
  // The stored codec information keeps its length byte, so seven bytes are compared: the 6 and the
  // six bytes it counts. Only the category byte in front is left out.
  EXPECT_EQ(Bytes(cfg.codec_info, cfg.codec_info + 7),
            Bytes(kSbcCodec.begin() + 1, kSbcCodec.end()));
}

}  // namespace
