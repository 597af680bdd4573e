// SDP client against a scripted server: requests, response parsing, bounds
// on malformed answers, connection handling.
#include "byte_append.h"
#include "sdp_test_env.h"

using namespace sdptest;

namespace {

// Collects each result the client reports, so a test can check its value and also that the
// callback ran exactly once.
std::vector<UINT16> results;
void Done(UINT16 result) {
  results.push_back(result);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) AppendBytes(&out, p);
  return out;
}
// Wraps the content in a sequence element, 0x35 with a one-byte length, so it may hold at most 255
// bytes. Seq(Uuid16(0x1101)) is 35 03 19 11 01.
Bytes Seq(const Bytes& content) {
  Bytes b = {0x35, (UINT8)content.size()};
  AppendBytes(&b, content);
  return b;
}
// An attribute id travels as a 16-bit unsigned integer, element header 0x09; a 16-bit UUID has
// 0x19 instead.
Bytes Id(UINT16 id) {
  return {0x09, (UINT8)(id >> 8), (UINT8)id};
}
Bytes Uuid16(UINT16 u) {
  return {0x19, (UINT8)(u >> 8), (UINT8)u};
}
// A search-attribute response carrying the whole list at once.
Bytes ListRsp(UINT8 pdu, UINT16 trans, const Bytes& list, const Bytes& cont = {0}) {
  // Layout: a two-byte count of the list bytes in this answer, those bytes, then the continuation
  // state. The default of a single 0 says that nothing more follows.
  return Pdu(pdu, trans, Cat({{(UINT8)(list.size() >> 8), (UINT8)list.size()}, list, cont}));
}

const BD_ADDR kPeer = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// Keeps the database, the channel id and the steps common to most searches. The usual order is
// Init, Start, one Deliver per answer, then Closed.
class SdpClientTest : public ::testing::Test {
 protected:
  // The client builds its records, which hold pointers, inside this memory, so it needs their
  // alignment.
  alignas(8) UINT8 mem[3000];
  tSDP_DISC_DB* db = reinterpret_cast<tSDP_DISC_DB*>(mem);
  UINT16 cid = 0;

  void SetUp() override {
    Reset();
    results.clear();
  }

  // Prepares a search for UUID 0x1101. A smaller len lets a test run the database out of room
  // without a large answer.
  void Init(std::vector<UINT16> attrs = {}, UINT32 len = sizeof(mem)) {
    tSDP_UUID_VALUE u{};
    u.len = 2;
    u.uu.uuid16 = 0x1101;
    ASSERT_TRUE(SDP_InitDiscoveryDb(db, len, 1, &u, (UINT16)attrs.size(), attrs.data()));
  }

  // Starts a search and brings it to its first request.
  Bytes Start(bool attr_search) {
    // Has to be read before the request, as the fake gives this id to the channel the request
    // opens.
    cid = fake.next_cid;
    EXPECT_TRUE(attr_search ? SDP_ServiceSearchAttributeRequest(kPeer, db, Done)
                            : SDP_ServiceSearchRequest(kPeer, db, Done));
    CompleteClientChannel(cid);
    auto sent = TakeSent();
    EXPECT_EQ(sent.size(), 1u);
    // An empty result keeps the caller from indexing a request that was not sent; the EXPECT above
    // has already failed by then.
    return sent.empty() ? Bytes{} : sent[0];
  }

  // The client closed the channel: confirm it and return the result.
  UINT16 Closed() {
    EXPECT_FALSE(fake.disc_reqs.empty());
    if (fake.disc_reqs.empty()) return 0xDEAD;
    // The client reports its result only after the channel's closing is confirmed, so without this
    // call the list would still be empty. 0xDEAD stands for no result and equals none that the
    // tests expect.
    fake.reg.pL2CA_DisconnectCfm_Cb(fake.disc_reqs.back(), 0);
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? 0xDEAD : results.back();
  }
};

TEST_F(SdpClientTest, InitDiscoveryDbBounds) {
  tSDP_UUID_VALUE u[4] = {};
  UINT16 attrs[16] = {};
  // One byte less than the header needs; exactly the header's size is accepted further down.
  EXPECT_FALSE(SDP_InitDiscoveryDb(db, SDP_DISC_DB_HDR_SIZE - 1, 1, u, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(db, sizeof(mem), 4, u, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(db, sizeof(mem), 1, u, 16, attrs));
  EXPECT_FALSE(SDP_InitDiscoveryDb(nullptr, sizeof(mem), 1, u, 0, nullptr));
  // Header only: the first record does not fit.
  Init({}, SDP_DISC_DB_HDR_SIZE);
  // A database with no room for records is legal. The shortage shows only when a record arrives,
  // as SDP_DB_FULL from the search.
  EXPECT_EQ(db->mem_free, 0u);
  Bytes req = Start(true);
  Deliver(cid, ListRsp(0x07, 0, Seq(Seq(Cat({Id(1), Seq(Uuid16(0x1101))})))));
  EXPECT_EQ(Closed(), SDP_DB_FULL);
}

TEST_F(SdpClientTest, RequestsCarryPatternSortedFiltersAndLimits) {
  Init({0x0009, 0x0001, 0x0004});
  Bytes req = Start(true);
  // The filters were given as 9, 1, 4 and must go out in ascending order. 0x00F0 limits an answer
  // to 240 attribute bytes.
  Bytes want = Pdu(0x06, 0, Cat({Seq(Uuid16(0x1101)), {0x00, 0xF0},
                                 Seq(Cat({Id(0x0001), Id(0x0004), Id(0x0009)})), {0}}));
  EXPECT_EQ(req, want);
  EXPECT_EQ(fake.timers.size(), 1u);

  // Without filters the whole range is asked for; search asks 21 records.
  Reset();
  results.clear();
  Init();
  req = Start(false);
  // With no filter the search carries just the pattern, the record limit of 21 and an empty
  // continuation.
  EXPECT_EQ(req, Pdu(0x02, 0, Cat({Seq(Uuid16(0x1101)), {0x00, 21, 0}})));
}

TEST_F(SdpClientTest, ThirtyHandlesKeepTwentyOneAndAskEachInOrder) {
  Init();
  Bytes req = Start(false);
  // Builds one page of the handle list: 30 as the total, n as the number in this page, then n
  // handles counting up from first.
  auto handles_rsp = [](UINT16 trans, UINT32 first, UINT16 n, const Bytes& cont) {
    Bytes p = {0, 30, 0, (UINT8)n};
    for (UINT32 h = first; h < first + n; h++) {
      AppendBytes(&p, {(UINT8)(h >> 24), (UINT8)(h >> 16), (UINT8)(h >> 8), (UINT8)h});
    }
    AppendBytes(&p, cont);
    return Pdu(0x03, trans, p);
  };
  // The first page ends in the continuation 2, 0, 15, which the client must send back unchanged in
  // its next request.
  Deliver(cid, handles_rsp(0, 0x10000, 15, {2, 0, 15}));
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Pdu(0x02, 1, Cat({Seq(Uuid16(0x1101)), {0x00, 21, 2, 0, 15}})));
  // Fifteen more handles make 30, but only six of them still fit the limit of 21.
  Deliver(cid, handles_rsp(1, 0x10000 + 15, 15, {0}));
  for (UINT32 i = 0; i < 21; i++) {
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u) << i;
    const Bytes& r = sent[0];
    ASSERT_EQ(r[0], SDP_PDU_SERVICE_ATTR_REQ);
    // The handle follows the 5-byte PDU header, and the byte limit follows the handle.
    EXPECT_EQ(sdp_be32(&r[5]), 0x10000 + i);
    EXPECT_EQ(sdp_be16(&r[9]), 240);
    Bytes rec = Seq(Cat({Id(0), {0x0A, 0, 1, 0, (UINT8)i}}));
    // Transactions 0 and 1 went to the two search requests, so the attribute answers are numbered
    // from 2.
    Deliver(cid, ListRsp(0x05, (UINT16)(2 + i), rec));
  }
  EXPECT_EQ(Closed(), SDP_SUCCESS);
  int n = 0;
  // The records must be linked in the order they arrived: the n-th one carries handle 0x10000 + n.
  for (tSDP_DISC_REC* r = db->p_first_rec; r; r = r->p_next_rec, n++) {
    EXPECT_EQ(memcmp(r->remote_bd_addr, kPeer, 6), 0);
    EXPECT_EQ(SDP_FindAttributeInRec(r, 0)->attr_value.u32, 0x10000u + (UINT32)n);
  }
  EXPECT_EQ(n, 21);
}

TEST_F(SdpClientTest, AttributeListInPiecesIsJoined) {
  Init();
  Start(false);
  Deliver(cid, Pdu(0x03, 0, {0, 1, 0, 1, 0, 1, 0, 0, 0}));
  Bytes rec = Seq(Cat({Id(0x0001), Seq(Uuid16(0x1101)), Id(0x0100), {0x25, 5, 'h', 'e', 'l', 'l', 'o'}}));
  // The cut falls right after the type byte of the UUID sequence, with its length byte in the
  // second piece. Neither piece can be parsed alone; the client has to join them first.
  Bytes a(rec.begin(), rec.begin() + 6), b(rec.begin() + 6, rec.end());
  // Drops the first attribute request, so that the next check sees only the one sent for the
  // second piece.
  TakeSent();
  Deliver(cid, ListRsp(0x05, 1, a, {2, 0, 6}));
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].end() - 3, sent[0].end()), (Bytes{2, 0, 6}));  // echoed
  Deliver(cid, ListRsp(0x05, 2, b));
  EXPECT_EQ(Closed(), SDP_SUCCESS);
  tSDP_DISC_REC* r = SDP_FindServiceInDb(db, 0x1101, nullptr);
  ASSERT_NE(r, nullptr);
  tSDP_DISC_ATTR* name = SDP_FindAttributeInRec(r, 0x0100);
  ASSERT_NE(name, nullptr);
  // The peer sent no terminator and the length says so, which is why the text is compared with
  // memcmp.
  EXPECT_EQ(SDP_DISC_ATTR_LEN(name->attr_len_type), 5);
  EXPECT_EQ(memcmp(name->attr_value.array, "hello", 5), 0);
}

TEST_F(SdpClientTest, StoredValuesAndLookups) {
  Init();
  Start(true);
  // The 128-bit form of 0x110A on the Bluetooth base UUID. The lookups below use the short form
  // and must find it all the same.
  Bytes base128 = {0x1C, 0x00, 0x00, 0x11, 0x0A, 0x00, 0x00, 0x10, 0x00,
                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  Bytes nest5 = Uuid16(0x5555), nest6 = Uuid16(0x6666);
  // Five sequences around one UUID and six around another, on either side of the nesting depth the
  // client stores.
  for (int i = 0; i < 5; i++) nest5 = Seq(nest5);
  for (int i = 0; i < 6; i++) nest6 = Seq(nest6);
  Bytes rec = Seq(Cat({
      Id(0x0001), Seq(base128),
      Id(0x0004), Seq(Cat({Seq(Uuid16(0x0100)), Seq(Cat({Uuid16(0x0003), {0x08, 0x05}}))})),
      Id(0x0009), Seq(Seq(Cat({Uuid16(0x1101), {0x09, 0x01, 0x02}}))),
      Id(0x0300), nest5, Id(0x0301), nest6,
      Id(0x0302), {0x1D, 3, 1, 2, 3},    // bad UUID length: skipped
      Id(0x0303), {0x28, 0x01},          // boolean
  }));
  // This record's profile entry holds a UUID with no version behind it.
  Bytes rec2 = Seq(Cat({Id(0x0001), Seq(Uuid16(0x1102)), Id(0x0009), Seq(Seq(Uuid16(0x1102)))}));
  Deliver(cid, ListRsp(0x07, 0, Seq(Cat({rec, rec2}))));
  EXPECT_EQ(Closed(), SDP_SUCCESS);

  tSDP_DISC_REC* r = SDP_FindServiceInDb(db, 0x110A, nullptr);
  ASSERT_NE(r, nullptr);
  tSDP_UUID_VALUE u{};
  u.len = 2;
  u.uu.uuid16 = 0x110A;
  EXPECT_EQ(SDP_FindServiceUUIDInDb(db, &u, nullptr), r);
  tSDP_PROTO_ELEMENT pe{};
  ASSERT_TRUE(SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &pe));
  EXPECT_EQ(pe.num_params, 1);
  EXPECT_EQ(pe.params[0], 5);
  UINT16 ver = 0;
  EXPECT_TRUE(SDP_FindProfileVersionInRec(r, 0x1101, &ver));
  EXPECT_EQ(ver, 0x0102);
  // The UUID of three bytes is left out, yet the attribute after it is stored: one bad value does
  // not end the record.
  EXPECT_EQ(SDP_FindAttributeInRec(r, 0x0302), nullptr);
  EXPECT_EQ(SDP_FindAttributeInRec(r, 0x0303)->attr_value.u8, 1);

  // Counts the sequences while walking down the first children, and returns the element it ends
  // on, or null when the last sequence is empty.
  auto depth = [](tSDP_DISC_ATTR* a) {
    int d = 0;
    while (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE) {
      a = a->attr_value.p_sub_attr;
      d++;
    }
    return std::make_pair(d, a);
  };
  auto d5 = depth(SDP_FindAttributeInRec(r, 0x0300));
  EXPECT_EQ(d5.first, 5);
  ASSERT_NE(d5.second, nullptr);
  EXPECT_EQ(d5.second->attr_value.u16, 0x5555);
  auto d6 = depth(SDP_FindAttributeInRec(r, 0x0301));
  // The fifth sequence is kept but has nothing in it.
  EXPECT_EQ(d6.first, 5);
  EXPECT_EQ(d6.second, nullptr);  // the sixth level was skipped

  tSDP_DISC_REC* r2 = SDP_FindServiceInDb(db, 0x1102, nullptr);
  ASSERT_NE(r2, nullptr);
  // The lookup has to notice that the UUID has no following element before it reads a version.
  EXPECT_FALSE(SDP_FindProfileVersionInRec(r2, 0x1102, &ver));  // UUID is last
  // The search starts behind the given record, which has this attribute itself and must not be
  // returned.
  EXPECT_EQ(SDP_FindAttributeInDb(db, 0x0009, r), r2);
}

TEST_F(SdpClientTest, MalformedAnswersEndTheSearch) {
  // Each answer breaks one rule. The oversized continuation is 17 followed by 17 real bytes, so
  // its length alone is at fault, not missing data. The inner element claims 0x0C = 12 bytes where
  // its parent has 9 left.
  struct Case {
    const char* what;
    bool attr_search;
    Bytes rsp;  // answer to the first request (transaction 0)
    UINT16 result;
  } cases[] = {
      {"error response", true, Pdu(0x01, 0, {0x00, 0x03}), SDP_GENERIC_ERROR},
      {"wrong transaction", true, ListRsp(0x07, 5, Seq({})), SDP_GENERIC_ERROR},
      {"parameters past the data", true, {0x07, 0, 0, 0, 40, 0, 2}, SDP_GENERIC_ERROR},
      {"byte count past the data", true, Pdu(0x07, 0, {0x01, 0x00, 0x35, 0x00, 0}),
       SDP_GENERIC_ERROR},
      {"continuation over 16", true, ListRsp(0x07, 0, Seq({}), Bytes(18, 17)),
       SDP_INVALID_CONT_STATE},
      {"continuation past the data", true, ListRsp(0x07, 0, Seq({}), {5, 1, 2}), SDP_GENERIC_ERROR},
      {"list not a sequence", true, ListRsp(0x07, 0, {0x09, 0, 1}), SDP_DB_FULL},
      {"list length not the data", true, ListRsp(0x07, 0, {0x35, 9, 0x35, 0}),
       SDP_INVALID_CONT_STATE},
      {"record not a sequence", true, ListRsp(0x07, 0, Seq({0x09, 0, 1})), SDP_DB_FULL},
      {"inner element past its parent", true,
       ListRsp(0x07, 0, Seq(Seq(Cat({Id(4), {0x35, 0x0C}, Uuid16(1), Id(5), Uuid16(2)})))),
       SDP_DB_FULL},
      {"attribute id not 16-bit", true, ListRsp(0x07, 0, Seq(Seq(Cat({{0x0A, 0, 0, 0, 1}, Uuid16(1)})))),
       SDP_DB_FULL},
      {"id without value", true, ListRsp(0x07, 0, Seq(Seq(Id(1)))), SDP_DB_FULL},
      {"wrong pdu for the state", false, ListRsp(0x07, 0, Seq({})), SDP_GENERIC_ERROR},
      {"no matches", false, Pdu(0x03, 0, {0, 0, 0, 0, 0}), SDP_NO_RECS_MATCH},
      {"handles past the data", false, Pdu(0x03, 0, {0, 9, 0, 9, 0, 1, 0, 0, 0}), SDP_GENERIC_ERROR},
      {"search continuation over 16", false,
       Pdu(0x03, 0, Cat({{0, 1, 0, 1, 0, 1, 0, 0}, Bytes(18, 17)})), SDP_INVALID_CONT_STATE},
  };
  for (auto& c : cases) {
    // Each case gets a fresh stack and database, so that its request is transaction 0 again, as
    // the prepared answers assume.
    Reset();
    results.clear();
    Init();
    Start(c.attr_search);
    Deliver(cid, c.rsp);
    EXPECT_EQ(Closed(), c.result) << c.what;
  }
}

TEST_F(SdpClientTest, CollectedListLimitedTo4096) {
  Init();
  Start(true);
  Bytes piece(3000, 0x00);
  // The pieces hold 3000 and 1200 bytes, 4200 together and over the limit of 4096. The size is
  // refused while collecting, before the zeros, which form no valid list, are parsed.
  Deliver(cid, ListRsp(0x07, 0, piece, {2, 0x0B, 0xB8}));
  TakeSent();
  Deliver(cid, ListRsp(0x07, 1, Bytes(1200, 0), {0}));
  EXPECT_EQ(Closed(), SDP_INVALID_PDU_SIZE);
}

TEST_F(SdpClientTest, ConnectionOutcomes) {
  Init();
  // Peer closes a configured channel before answering: done, nothing stored.
  Start(true);
  // TRUE asks for an answer, hence the one disconnect response expected below. SDP_SUCCESS here
  // comes with an empty database, so a caller has to look for records as well as at the result.
  fake.reg.pL2CA_DisconnectInd_Cb(cid, TRUE);
  EXPECT_EQ(results, (std::vector<UINT16>{SDP_SUCCESS}));
  EXPECT_EQ(fake.disc_rsps, (std::vector<UINT16>{cid}));
  EXPECT_EQ(db->p_first_rec, nullptr);

  struct Case {
    UINT16 l2cap_result;
    UINT16 result;
  } refusals[] = {{5, SDP_SECURITY_ERR}, {0x29, SDP_SECURITY_ERR}, {0x0F, SDP_CONN_REJECTED},
                  {0xEEEE, SDP_CONN_FAILED}};
  for (auto& c : refusals) {
    results.clear();
    UINT16 id = fake.next_cid;
    ASSERT_TRUE(SDP_ServiceSearchRequest(kPeer, db, Done));
    fake.reg.pL2CA_ConnectCfm_Cb(id, c.l2cap_result);
    EXPECT_EQ(results, (std::vector<UINT16>{c.result}));
    // A refused connection has no channel to close: the result comes at once and the control block
    // is already free.
    EXPECT_EQ(sdpu_find_ccb_by_cid(id), nullptr);
  }

  // Cancel during set-up reports at once.
  results.clear();
  ASSERT_TRUE(SDP_ServiceSearchRequest(kPeer, db, Done));
  EXPECT_TRUE(SDP_CancelServiceSearch(db));
  EXPECT_EQ(results, (std::vector<UINT16>{SDP_CANCEL}));
  // The first cancel ended the search, so a second one finds nothing to stop.
  EXPECT_FALSE(SDP_CancelServiceSearch(db));

  // No answer within 30 s.
  results.clear();
  Start(false);
  tSDP_CONN_CB* ccb = sdpu_find_ccb_by_cid(cid);
  EXPECT_EQ(fake.timers[&ccb->timer_entry], 30u);
  FireTimer(ccb);
  // The timeout is reported right away, with no wait for a disconnect confirmation.
  EXPECT_EQ(results, (std::vector<UINT16>{SDP_CONN_FAILED}));

  // Our configuration refused: closed, reported after the confirmation.
  results.clear();
  UINT16 id = fake.next_cid;
  ASSERT_TRUE(SDP_ServiceSearchRequest(kPeer, db, Done));
  fake.reg.pL2CA_ConnectCfm_Cb(id, 0);
  tL2CAP_CFG_INFO refused{};
  refused.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
  fake.reg.pL2CA_ConfigCfm_Cb(id, &refused);
  // The channel did exist this time, so the result is held back until its closing is confirmed.
  EXPECT_TRUE(results.empty());
  fake.reg.pL2CA_DisconnectCfm_Cb(id, 0);
  EXPECT_EQ(results, (std::vector<UINT16>{SDP_CFG_FAILED}));

  // Four searches at once; the fifth fails at once. The client starts only
  // when both configurations are done, in either order.
  fake.sent.clear();
  std::vector<UINT16> cids;
  for (int i = 0; i < 4; i++) {
    cids.push_back(fake.next_cid);
    ASSERT_TRUE(SDP_ServiceSearchRequest(kPeer, db, Done));
  }
  EXPECT_FALSE(SDP_ServiceSearchRequest(kPeer, db, Done));
  fake.reg.pL2CA_ConnectCfm_Cb(cids[0], 0);
  tL2CAP_CFG_INFO ok{};
  fake.reg.pL2CA_ConfigCfm_Cb(cids[0], &ok);
  // The peer has accepted our configuration but not yet sent its own, so a request now would be
  // too early.
  EXPECT_TRUE(fake.sent.empty());
  fake.reg.pL2CA_ConfigInd_Cb(cids[0], &ok);
  EXPECT_EQ(fake.sent.size(), 1u);
  fake.refuse_connect = true;
  // Frees the four connections first; otherwise the request below would fail for want of a free
  // one, and the refusal by L2CAP would go untested.
  for (UINT16 c : cids) fake.reg.pL2CA_DisconnectInd_Cb(c, FALSE);
  EXPECT_FALSE(SDP_ServiceSearchRequest(kPeer, db, Done));
}

// The client against our own server, through the fake L2CAP.
TEST_F(SdpClientTest, RoundTripWithOwnServerAtMtu48) {
  std::vector<UINT32> handles;
  for (int i = 0; i < 3; i++) {
    char name[32];
    snprintf(name, sizeof(name), "Serial port number %d", i);
    UINT32 h = SDP_CreateRecord();
    UINT16 cls[] = {0x1101};
    SDP_AddServiceClassIdList(h, 1, cls);
    tSDP_PROTO_ELEMENT pe[2] = {};
    pe[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    pe[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    pe[1].num_params = 1;
    pe[1].params[0] = (UINT16)(10 + i);
    SDP_AddProtocolList(h, 2, pe);
    // The length includes the terminating zero, so the text can be compared as a C string after
    // its trip through both ends.
    SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, (UINT32)strlen(name) + 1, (const UINT8*)name);
    handles.push_back(h);
  }
  for (bool attr_search : {false, true}) {
    results.clear();
    Init();
    UINT16 client = fake.next_cid;
    ASSERT_TRUE(attr_search ? SDP_ServiceSearchAttributeRequest(kPeer, db, Done)
                            : SDP_ServiceSearchRequest(kPeer, db, Done));
    // Client and server run in the same stack, so this opens a second channel that plays the peer
    // of the first.
    UINT16 server = OpenServerChannel(48);
    CompleteClientChannel(client, 48);
    int pdus = 0;
    // Passes PDUs across in the order they were sent until both sides fall silent. Each is copied
    // and removed before delivery, because delivering it adds new ones to the list. The limit of
    // 500 ends an exchange that would go on for ever.
    while (!fake.sent.empty() && pdus < 500) {
      auto s = fake.sent.front();
      fake.sent.erase(fake.sent.begin());
      EXPECT_LE(s.pdu.size(), 48u);
      Deliver(s.cid == client ? server : client, s.pdu);
      pdus++;
    }
    ASSERT_FALSE(fake.disc_reqs.empty());
    fake.reg.pL2CA_DisconnectCfm_Cb(client, 0);
    fake.reg.pL2CA_DisconnectInd_Cb(server, FALSE);
    EXPECT_EQ(results, (std::vector<UINT16>{SDP_SUCCESS}));
    EXPECT_GT(pdus, 6);  // continuations were needed
    int n = 0;
    // Passing the last hit back in moves on to the next match. The order of creation must hold:
    // record n has channel 10 + n and the n-th handle.
    for (tSDP_DISC_REC* r = SDP_FindServiceInDb(db, 0x1101, nullptr); r;
         r = SDP_FindServiceInDb(db, 0x1101, r), n++) {
      tSDP_PROTO_ELEMENT pe{};
      ASSERT_TRUE(SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &pe));
      EXPECT_EQ(pe.params[0], 10 + n);
      EXPECT_EQ(SDP_FindAttributeInRec(r, 0)->attr_value.u32, handles[(size_t)n]);
      tSDP_DISC_ATTR* name = SDP_FindAttributeInRec(r, 0x0100);
      ASSERT_NE(name, nullptr);
      char want[32];
      snprintf(want, sizeof(want), "Serial port number %d", n);
      EXPECT_STREQ((const char*)name->attr_value.array, want);
    }
    EXPECT_EQ(n, 3);
    // Otherwise the second pass would take the first one's disconnect request for its own.
    fake.disc_reqs.clear();
  }
}

}  // namespace
