// SDP server: error answers, continuation, list headers.
#include "sdp_test_env.h"

using namespace sdptest;

namespace {

// Data element sequence (0x35) of three bytes holding the 16-bit UUID 0x0100, L2CAP.
const Bytes kPatternL2cap = {0x35, 0x03, 0x19, 0x01, 0x00};
// One 32-bit element (0x0A) gives a range, here attribute ids 0x0000 to 0xFFFF.
const Bytes kAllAttrs = {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes U16(UINT16 v) {
  return {(UINT8)(v >> 8), (UINT8)v};
}
Bytes U32(UINT32 v) {
  return {(UINT8)(v >> 24), (UINT8)(v >> 16), (UINT8)(v >> 8), (UINT8)v};
}
class SdpServerTest : public ::testing::Test {
 protected:
  // Records, channels and recorded calls do not carry over from one test to the next.
  void SetUp() override { Reset(); }

  // An RFCOMM service record with a text attribute of the given length.
  UINT32 AddService(UINT8 channel, size_t text_len = 8) {
    // Each record names L2CAP in its protocol list, so kPatternL2cap finds all of them. A text_len
    // of 0 leaves attribute 0x0100 out, which some tests need to tell records apart.
    UINT32 h = SDP_CreateRecord();
    UINT16 cls[] = {0x1101};
    SDP_AddServiceClassIdList(h, 1, cls);
    tSDP_PROTO_ELEMENT pe[2] = {};
    pe[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    pe[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    pe[1].num_params = 1;
    pe[1].params[0] = channel;
    SDP_AddProtocolList(h, 2, pe);
    Bytes text(text_len, 'n');
    if (text_len) SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, (UINT32)text_len, text.data());
    return h;
  }

  // Sends a request and returns the one answer's parameters; checks the
  // header's id, transaction and parameter length.
  Bytes Ask(UINT16 cid, UINT8 pdu, const Bytes& params, UINT8 want_pdu, UINT16 trans = 0x1234) {
    Deliver(cid, Pdu(pdu, trans, params));
    auto sent = TakeSent();
    EXPECT_EQ(sent.size(), 1u);
    // EXPECT_EQ does not stop the test, so this return keeps sent[0] from being read when nothing
    // was sent.
    if (sent.size() != 1) return {};
    const Bytes& r = sent[0];
    EXPECT_GE(r.size(), 5u);
    EXPECT_EQ(r[0], want_pdu);
    EXPECT_EQ(sdp_be16(&r[1]), trans);
    EXPECT_EQ(sdp_be16(&r[3]), r.size() - 5);
    return Bytes(r.begin() + 5, r.end());
  }

  // 0xFFFF marks an answer whose parameters are not just a two-byte code, so the caller's
  // comparison fails.
  UINT16 ErrorOf(UINT16 cid, UINT8 pdu, const Bytes& params) {
    Bytes p = Ask(cid, pdu, params, SDP_PDU_ERROR_RESPONSE);
    return p.size() == 2 ? sdp_be16(p.data()) : 0xFFFF;
  }

  // Runs an attribute or search-attribute request to the end: the joined
  // list and the piece sizes.
  Bytes Collect(UINT16 cid, UINT8 pdu, const Bytes& head, const Bytes& attrs,
                std::vector<size_t>* pieces = nullptr) {
    // The first request carries a continuation length of 0. Later ones send back the continuation
    // bytes of the previous answer unchanged.
    Bytes list, cont = {0};
    for (int guard = 0; guard < 200; guard++) {
      // A response id is the request id plus one: 0x04 is answered by 0x05 and 0x06 by 0x07.
      Bytes p = Ask(cid, pdu, Cat({head, attrs, cont}), (UINT8)(pdu + 1));
      if (p.size() < 3) return {};
      // The parameters are a two-byte count n, n list bytes, then the continuation. A list only
      // decodes as a whole once its pieces are joined, since a cut can fall inside an element.
      UINT16 n = sdp_be16(p.data());
      EXPECT_LE(n + 2u, p.size());
      list.insert(list.end(), p.begin() + 2, p.begin() + 2 + n);
      if (pieces) pieces->push_back(n);
      cont = Bytes(p.begin() + 2 + n, p.end());
      if (cont.size() == 1 && cont[0] == 0) return list;
      // One length byte of 2 and a two-byte offset.
      EXPECT_EQ(cont.size(), 3u);
      EXPECT_EQ(sdp_be16(&cont[1]), list.size());  // offset = bytes sent so far
    }
    ADD_FAILURE() << "no end of list";
    return list;
  }
};

TEST_F(SdpServerTest, RegistersPsmOneAndAcceptsChannels) {
  EXPECT_EQ(fake.reg_psm, SDP_PSM);
  UINT16 cid = OpenServerChannel(672);
  ASSERT_EQ(fake.connect_rsps.size(), 1u);
  EXPECT_EQ(fake.connect_rsps[0].second, L2CAP_CONN_OK);
  ASSERT_EQ(fake.cfg_reqs.size(), 1u);
  EXPECT_TRUE(fake.cfg_reqs[0].second.mtu_present);
  EXPECT_EQ(fake.cfg_reqs[0].second.mtu, 256);
  EXPECT_EQ(fake.cfg_reqs[0].second.flush_to, 0xFFFF);
  EXPECT_FALSE(fake.cfg_reqs[0].second.fcr_present);
  tSDP_CONN_CB* ccb = sdpu_find_ccb_by_cid(cid);
  ASSERT_NE(ccb, nullptr);
  EXPECT_EQ(ccb->rem_mtu_size, 256);  // 672 offered
  EXPECT_EQ(ccb->con_state, SDP_STATE_CONNECTED);
  // A connected channel has its inactivity timer running from the start, before the first request.
  EXPECT_EQ(fake.timers.count(&ccb->timer_entry), 1u);
}

TEST_F(SdpServerTest, ErrorCodes) {
  UINT32 h = AddService(3);
  UINT16 cid = OpenServerChannel();
  struct Case {
    const char* what;
    Bytes pdu;  // whole PDU
    UINT16 error;
  } cases[] = {
      {"params past the data", {0x02, 0, 1, 0, 20, 0x35}, SDP_INVALID_PDU_SIZE},
      {"short header", {0x02, 0, 1}, SDP_INVALID_PDU_SIZE},
      {"unknown pdu", Pdu(0x09, 1, {0}), SDP_INVALID_REQ_SYNTAX},
      {"pattern not a sequence", Pdu(0x02, 1, {0x19, 0x01, 0x00, 0, 5, 0}), SDP_INVALID_REQ_SYNTAX},
      {"empty pattern", Pdu(0x02, 1, {0x35, 0x00, 0, 5, 0}), SDP_INVALID_REQ_SYNTAX},
      {"pattern element not a uuid", Pdu(0x02, 1, {0x35, 0x02, 0x08, 0x01, 0, 5, 0}),
       SDP_INVALID_REQ_SYNTAX},
      {"uuid of 3 bytes", Pdu(0x02, 1, {0x35, 0x05, 0x1D, 3, 1, 2, 3, 0, 5, 0}),
       SDP_INVALID_REQ_SYNTAX},
      {"pattern past the data", Pdu(0x02, 1, {0x35, 0x09, 0x19, 0x01, 0x00}),
       SDP_INVALID_REQ_SYNTAX},
      {"no record count", Pdu(0x02, 1, kPatternL2cap), SDP_INVALID_REQ_SYNTAX},
      {"continuation length 1", Pdu(0x02, 1, Cat({kPatternL2cap, {0, 5, 1, 0}})),
       SDP_INVALID_CONT_STATE},
      {"continuation not the offset", Pdu(0x02, 1, Cat({kPatternL2cap, {0, 5, 2, 0, 9}})),
       SDP_INVALID_CONT_STATE},
      {"no such handle", Pdu(0x04, 1, Cat({U32(0x00020000), {0, 100}, kAllAttrs, {0}})),
       SDP_INVALID_SERV_REC_HDL},
      {"handle cut short", Pdu(0x04, 1, {0x00, 0x01}), SDP_INVALID_SERV_REC_HDL},
      {"attr list not a sequence", Pdu(0x04, 1, Cat({U32(h), {0, 100, 0x09, 0, 1, 0}})),
       SDP_INVALID_REQ_SYNTAX},
      {"attr id of 3 bytes", Pdu(0x04, 1, Cat({U32(h), {0, 100, 0x35, 4, 0x0D, 3, 0, 0, 1, 0}})),
       SDP_INVALID_REQ_SYNTAX},
      {"attr list past the data", Pdu(0x04, 1, Cat({U32(h), {0, 100, 0x35, 9, 0x09, 0, 1}})),
       SDP_INVALID_REQ_SYNTAX},
      {"attribute continuation without context",
       Pdu(0x04, 1, Cat({U32(h), {0, 100}, kAllAttrs, {2, 0, 0}})), SDP_NO_RESOURCES},
      {"search-attr without attr list", Pdu(0x06, 1, Cat({kPatternL2cap, {0, 100}})),
       SDP_INVALID_REQ_SYNTAX},
  };
  // The cases share one channel, so an error answer must also leave it open and ready for the next
  // request.
  for (auto& c : cases) {
    Deliver(cid, c.pdu);
    auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    // Five header bytes and a two-byte error code.
    ASSERT_EQ(sent[0].size(), 7u) << c.what;
    EXPECT_EQ(sent[0][0], SDP_PDU_ERROR_RESPONSE) << c.what;
    EXPECT_EQ(sdp_be16(&sent[0][3]), 2) << c.what;
    EXPECT_EQ(sdp_be16(&sent[0][5]), c.error) << c.what;
  }
}

// At MTU 48 an answer holds 5 header bytes, 2 of total count, 2 of current count and 3 of
// continuation, which leaves 36 bytes, or nine handles. Twenty handles therefore come as 9, 9 and
// 2.
TEST_F(SdpServerTest, SearchContinuationAtMtu48) {
  std::vector<UINT32> handles;
  for (int i = 0; i < 20; i++) handles.push_back(AddService((UINT8)(i + 1)));
  UINT16 cid = OpenServerChannel(48);
  // The limit of 25 is above the 20 records, so only the MTU splits the answer.
  Bytes head = Cat({kPatternL2cap, {0, 25}});
  std::vector<UINT16> counts, offsets;
  std::vector<UINT32> got;
  Bytes cont = {0};
  for (int i = 0; i < 5; i++) {
    Bytes p = Ask(cid, 0x02, Cat({head, cont}), SDP_PDU_SERVICE_SEARCH_RSP);
    ASSERT_GE(p.size(), 5u);
    // The total stays 20 in each piece, while the second count covers this piece alone.
    EXPECT_EQ(sdp_be16(&p[0]), 20);
    UINT16 cur = sdp_be16(&p[2]);
    counts.push_back(cur);
    for (UINT16 k = 0; k < cur; k++) got.push_back(sdp_be32(&p[4 + 4 * k]));
    cont = Bytes(p.begin() + 4 + 4 * cur, p.end());
    if (cont == Bytes{0}) break;
    ASSERT_EQ(cont.size(), 3u);
    offsets.push_back(sdp_be16(&cont[1]));
    EXPECT_LE(p.size() + 5, 48u);
  }
  EXPECT_EQ(counts, (std::vector<UINT16>{9, 9, 2}));
  // Search offsets count handles already sent, not bytes as in the attribute lists.
  EXPECT_EQ(offsets, (std::vector<UINT16>{9, 18}));
  EXPECT_EQ(got, handles);

  // A new search restarts at the first handle; a count of 0 gives 0 and 0.
  Bytes p = Ask(cid, 0x02, Cat({head, {0}}), SDP_PDU_SERVICE_SEARCH_RSP);
  // A continuation length of 0 starts over, even right after a search that ran to its end on the
  // same channel.
  EXPECT_EQ(sdp_be32(&p[4]), handles[0]);
  p = Ask(cid, 0x02, Cat({kPatternL2cap, {0, 0, 0}}), SDP_PDU_SERVICE_SEARCH_RSP);
  EXPECT_EQ(p, (Bytes{0, 0, 0, 0, 0}));
}

TEST_F(SdpServerTest, AttributeListInPiecesOfTheMaximumByteCount) {
  UINT32 h = AddService(7, 200);
  UINT16 cid = OpenServerChannel(672);
  std::vector<size_t> pieces;
  Bytes list = Collect(cid, 0x04, Cat({U32(h), {0, 64}}), Cat({kAllAttrs, {}}), &pieces);
  // The 238 bytes of attributes and a two-byte sequence header make 240, and at 64 a piece that
  // takes at least four.
  ASSERT_GT(pieces.size(), 3u);
  for (size_t n : pieces) EXPECT_LE(n, 64u);
  size_t pos = 0;
  Element el;
  ASSERT_TRUE(Decode(list, &pos, &el));
  EXPECT_EQ(pos, list.size());
  EXPECT_EQ(list[0], 0x35);  // 8 + 8 + 17 + 205 = 238 bytes
  // id/value pairs in ascending order, equal to the database.
  ASSERT_EQ(el.items.size(), 8u);
  // len goes in as the room in rec and comes back as the record's length. The return value is
  // where the record starts inside rec.
  INT32 len = 600;
  UINT8 rec[600];
  INT32 start = SDP_ReadRecord(h, rec, &len);
  Bytes whole(rec + start, rec + start + len);
  EXPECT_EQ(Bytes(list.begin() + 3, list.end()), Bytes(whole.begin() + 3, whole.end()));
}

TEST_F(SdpServerTest, ListHeaderFormAt252And253) {
  // Handle entry 8 + class list 8 + protocol list 17 = 33; a text entry of
  // 5 + n bytes brings the sequence to 38 + n.
  for (size_t n : {214u, 215u}) {
    // The second length needs a database with just its own record and a newly opened channel.
    Reset();
    UINT32 h = AddService(1, n);
    UINT16 cid = OpenServerChannel(256);
    Bytes list = Collect(cid, 0x04, Cat({U32(h), {0x01, 0x00}}), Cat({kAllAttrs, {}}));
    ASSERT_FALSE(list.empty());
    size_t seq_len = 38 + n;
    // The short header is used only up to 252 bytes, although one length byte could count to 255.
    // A text of 214 bytes gives 252 + 2 = 254 in all, and one of 215 gives 253 + 3 = 256.
    if (seq_len <= 252) {
      EXPECT_EQ(list[0], 0x35);
      EXPECT_EQ(list.size(), seq_len + 2);
    } else {
      EXPECT_EQ(list[0], 0x36);
      EXPECT_EQ(list.size(), seq_len + 3);
    }
    size_t pos = 0;
    Element el;
    EXPECT_TRUE(Decode(list, &pos, &el));
    EXPECT_EQ(pos, list.size());
  }
}

// 0xFFFF is both a real attribute here and the end of the requested range. The id after it wraps
// to 0 in 16 bits, so this is where a walk over the range could repeat or miss an attribute.
TEST_F(SdpServerTest, AttributeFFFFListedOnceAndRangesNarrow) {
  UINT32 h = AddService(1, 0);
  const UINT8 v[] = {0, 1};
  SDP_AddAttribute(h, 0xFFFF, UINT_DESC_TYPE, 2, v);
  UINT16 cid = OpenServerChannel();
  Bytes list = Collect(cid, 0x04, Cat({U32(h), {0, 200}}), Cat({kAllAttrs, {}}));
  size_t pos = 0;
  Element el;
  ASSERT_TRUE(Decode(list, &pos, &el));
  // The handle, the class list, the protocol list and 0xFFFF. The fourth id is therefore items[6].
  ASSERT_EQ(el.items.size(), 8u);  // 4 attributes, each once
  EXPECT_EQ(el.items[6].value, (Bytes{0xFF, 0xFF}));
  // Single ids and a range together.
  list = Collect(cid, 0x04, Cat({U32(h), {0, 200}}),
                 {0x35, 0x08, 0x09, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x00, 0x01});
  // Decode moves pos past the element it read, so it has to go back to 0 for the new list.
  pos = 0;
  ASSERT_TRUE(Decode(list, &pos, &el));
  // The answer follows the order of the request: 0x0004 was asked for first and comes before
  // 0x0000 and 0x0001 from the range.
  ASSERT_EQ(el.items.size(), 6u);
  EXPECT_EQ(el.items[0].value, (Bytes{0x00, 0x04}));
  EXPECT_EQ(el.items[2].value, (Bytes{0x00, 0x00}));
  EXPECT_EQ(el.items[4].value, (Bytes{0x00, 0x01}));
}

// Only the second record has attribute 0x0100. The other two match the pattern but must be left
// out altogether, not listed as empty sequences.
TEST_F(SdpServerTest, SearchAttributeSkipsRecordsWithoutTheAttributes) {
  AddService(1, 0);
  UINT32 h2 = AddService(2, 10);
  AddService(3, 0);
  UINT16 cid = OpenServerChannel();
  Bytes list = Collect(cid, 0x06, Cat({kPatternL2cap, {0, 200}}),
                       {0x35, 0x03, 0x09, 0x01, 0x00});
  size_t pos = 0;
  Element el;
  ASSERT_TRUE(Decode(list, &pos, &el));
  ASSERT_EQ(el.items.size(), 1u);
  // The one record is a sequence of an id and its value.
  ASSERT_EQ(el.items[0].items.size(), 2u);
  EXPECT_EQ(el.items[0].items[1].value, Bytes(10, 'n'));
  (void)h2;
}

// Whatever the maximum byte count, the joined pieces are the list a large
// count gives at once: record headers reserved near the limit never
// overrun the piece or the scratch buffer.
TEST_F(SdpServerTest, SearchAttributeContinuationAtEveryByteCount) {
  // The texts are 5, 42, 79, 116, 153 and 190 bytes long, so record borders fall at uneven places
  // in the joined list.
  for (int i = 0; i < 6; i++) AddService((UINT8)(i + 1), (size_t)(5 + 37 * i));
  UINT16 cid = OpenServerChannel(256);
  Bytes head_all = Cat({kPatternL2cap, {0, 240}});
  // The six texts alone hold 585 bytes, so even the reference list arrives in several pieces of up
  // to 240.
  Bytes ref = Collect(cid, 0x06, head_all, kAllAttrs);
  size_t pos = 0;
  Element el;
  ASSERT_TRUE(Decode(ref, &pos, &el));
  ASSERT_EQ(el.items.size(), 6u);
  // 7 is the smallest maximum byte count SDP allows. The joined list is 828 bytes, which makes 119
  // pieces when each is full, still below the 200 rounds Collect permits.
  for (UINT16 max = 7; max <= 120; max++) {
    std::vector<size_t> pieces;
    Bytes list = Collect(cid, 0x06, Cat({kPatternL2cap, U16(max)}), kAllAttrs, &pieces);
    EXPECT_EQ(list, ref) << "max " << max;
    // The joined list would not show a piece that is too long, so the sizes are checked on their
    // own.
    for (size_t n : pieces) EXPECT_LE(n, max) << "max " << max;
  }
}

TEST_F(SdpServerTest, AttributeTooBigForAPieceIsRefused) {
  UINT32 h = AddService(1, 300);
  UINT16 cid = OpenServerChannel(48);
  // 38 list bytes, with 5 of header, 2 of count and 3 of continuation, just fill the MTU of 48.
  // The 300-byte text is refused with an error answer and no part of the list is sent.
  EXPECT_EQ(ErrorOf(cid, 0x04, Cat({U32(h), {0, 38}, kAllAttrs, {0}})), SDP_NO_RESOURCES);
}

TEST_F(SdpServerTest, FifthIncomingChannelIsRefused) {
  for (int i = 0; i < 4; i++) OpenServerChannel();
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  // OpenServerChannel used CIDs 0x0040 to 0x0043, so 0x0070 cannot be mistaken for one of the four
  // open channels.
  fake.reg.pL2CA_ConnectInd_Cb(peer, 0x0070, SDP_PSM, 9);
  ASSERT_EQ(fake.connect_rsps.size(), 5u);
  EXPECT_EQ(fake.connect_rsps[4].first, 0x0070);
  EXPECT_EQ(fake.connect_rsps[4].second, L2CAP_CONN_NO_RESOURCES);
  // A refused channel must not leave a control block behind.
  EXPECT_EQ(sdpu_find_ccb_by_cid(0x0070), nullptr);
}

TEST_F(SdpServerTest, ConfigurationAndInactivity) {
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  // The callbacks are called directly because OpenServerChannel would finish the configuration in
  // one go, and the steps between are what is tested.
  fake.reg.pL2CA_ConnectInd_Cb(peer, 0x0050, SDP_PSM, 1);
  tL2CAP_CFG_INFO ertm{};
  ertm.fcr_present = TRUE;
  ertm.fcr.mode = L2CAP_FCR_ERTM_MODE;
  fake.reg.pL2CA_ConfigInd_Cb(0x0050, &ertm);
  ASSERT_EQ(fake.cfg_rsps.size(), 1u);
  // The ERTM proposal is turned down with basic mode as the counter-offer, and the channel stays
  // up for another try.
  EXPECT_EQ(fake.cfg_rsps[0].second.result, L2CAP_CFG_UNACCEPTABLE_PARAMS);
  EXPECT_EQ(fake.cfg_rsps[0].second.fcr.mode, L2CAP_FCR_BASIC_MODE);
  tL2CAP_CFG_INFO ok{};
  fake.reg.pL2CA_ConfigCfm_Cb(0x0050, &ok);  // ours first this time
  tSDP_CONN_CB* ccb = sdpu_find_ccb_by_cid(0x0050);
  // Our side is agreed, but the peer's only proposal so far was refused, so the channel must not
  // count as connected yet.
  EXPECT_EQ(ccb->con_state, SDP_STATE_CFG_SETUP);
  tL2CAP_CFG_INFO basic{};
  basic.fcr_present = TRUE;
  basic.mtu_present = TRUE;
  basic.mtu = 48;
  fake.reg.pL2CA_ConfigInd_Cb(0x0050, &basic);
  EXPECT_EQ(fake.cfg_rsps[1].second.result, L2CAP_CFG_OK);
  // The accepting answer repeats neither the mode nor the MTU the peer sent.
  EXPECT_FALSE(fake.cfg_rsps[1].second.fcr_present);
  EXPECT_FALSE(fake.cfg_rsps[1].second.mtu_present);
  EXPECT_EQ(ccb->con_state, SDP_STATE_CONNECTED);
  EXPECT_EQ(ccb->rem_mtu_size, 48);
  // Thirty seconds without traffic end the channel.
  EXPECT_EQ(fake.timers[&ccb->timer_entry], 30u);
  FireTimer(ccb);
  EXPECT_EQ(fake.disc_reqs, (std::vector<UINT16>{0x0050}));
  // The block is released on the timeout itself, without waiting for a disconnect confirmation, so
  // ccb no longer stands for a channel here.
  EXPECT_EQ(sdpu_find_ccb_by_cid(0x0050), nullptr);
}

}  // namespace
