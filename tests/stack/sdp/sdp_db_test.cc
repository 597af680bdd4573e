// Local service database and data-element coding.
#include "byte_append.h"
#include "sdp_test_env.h"

using namespace sdptest;

namespace {

class SdpDbTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
};

Bytes Entry(UINT16 id, UINT8 type, const Bytes& value) {
  tSDP_ATTRIBUTE a{};
  a.id = id;
  a.type = type;
  a.len = (UINT32)value.size();
  a.value_ptr = const_cast<UINT8*>(value.data());
  Bytes out(value.size() + 8);
  UINT8* end = sdpu_build_attrib_entry(out.data(), &a);
  out.resize((size_t)(end - out.data()));
  EXPECT_EQ(out.size(), sdpu_get_attrib_entry_len(&a));
  return out;
}

TEST_F(SdpDbTest, AttributeEntryHeaders) {
  struct Case {
    UINT8 type;
    size_t len;
    Bytes header;  // after the 3-byte id element
  } cases[] = {
      {UINT_DESC_TYPE, 1, {0x08}},        {UINT_DESC_TYPE, 2, {0x09}},
      {UINT_DESC_TYPE, 4, {0x0A}},        {UINT_DESC_TYPE, 8, {0x0B}},
      {UUID_DESC_TYPE, 16, {0x1C}},       {UINT_DESC_TYPE, 3, {0x0D, 3}},
      {TEXT_STR_DESC_TYPE, 2, {0x25, 2}}, {TEXT_STR_DESC_TYPE, 300, {0x26, 0x01, 0x2C}},
      {DATA_ELE_SEQ_DESC_TYPE, 4, {0x35, 4}}, {DATA_ELE_ALT_DESC_TYPE, 1, {0x3D, 1}},
      {URL_DESC_TYPE, 16, {0x45, 16}},    {BOOLEAN_DESC_TYPE, 1, {0x28}},
  };
  for (const auto& c : cases) {
    // Sequence contents must decode too: nil elements.
    bool container = c.type == DATA_ELE_SEQ_DESC_TYPE || c.type == DATA_ELE_ALT_DESC_TYPE;
    Bytes value(c.len, container ? 0x00 : 0xAB);
    Bytes e = Entry(0x1234, c.type, value);
    Bytes want = {0x09, 0x12, 0x34};
    AppendBytes(&want, c.header);
    AppendBytes(&want, value);
    EXPECT_EQ(e, want) << "type " << (int)c.type << " len " << c.len;
    // The independent decoder reads back the same element.
    size_t pos = 3;
    Element el;
    ASSERT_TRUE(Decode(e, &pos, &el));
    EXPECT_EQ(el.type, c.type);
    EXPECT_EQ(el.value, value);
  }
}

TEST_F(SdpDbTest, LengthFromTypeAndBoundedHeader) {
  struct Case {
    Bytes data;  // type byte first
    UINT32 len;
    long value_at;
  } cases[] = {
      {{0x00}, 1, 1},                         // nil, size index 0
      {{0x19, 0, 0}, 2, 1},                   {{0x1C}, 16, 1},
      {{0x25, 7}, 7, 2},                      {{0x36, 0x01, 0x02}, 0x102, 3},
      {{0x37, 0xAA, 0xBB, 0x00, 0x10}, 0x10, 5},  // only the low 16 bits
  };
  for (auto& c : cases) {
    UINT32 len = 0;
    UINT8* v = sdpu_get_len_from_type(c.data.data() + 1, c.data[0], &len);
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(v - c.data.data(), c.value_at);
  }
  // Peer data: a length that runs past the data is refused.
  Bytes past = {0x25, 9, 'a', 'b'};
  SdpReader r{past.data(), past.data() + past.size()};
  UINT8 type;
  UINT32 len;
  EXPECT_FALSE(sdpu_read_de_header(r, &type, &len));
  Bytes cut = {0x36, 0x01};
  SdpReader r2{cut.data(), cut.data() + cut.size()};
  EXPECT_FALSE(sdpu_read_de_header(r2, &type, &len));
}

TEST_F(SdpDbTest, UuidComparisons) {
  const UINT8 u16[] = {0x11, 0x0A};
  const UINT8 u32[] = {0x00, 0x00, 0x11, 0x0A};
  const UINT8 u32b[] = {0x00, 0x01, 0x11, 0x0A};
  const UINT8 u128[] = {0x00, 0x00, 0x11, 0x0A, 0x00, 0x00, 0x10, 0x00,
                        0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  UINT8 other128[16];
  memcpy(other128, u128, 16);
  other128[15] ^= 1;
  EXPECT_TRUE(sdpu_compare_uuid_arrays(u16, 2, u32, 4));
  EXPECT_TRUE(sdpu_compare_uuid_arrays(u32, 4, u16, 2));
  EXPECT_FALSE(sdpu_compare_uuid_arrays(u16, 2, u32b, 4));
  EXPECT_TRUE(sdpu_compare_uuid_arrays(u16, 2, u128, 16));
  EXPECT_TRUE(sdpu_compare_uuid_arrays(u128, 16, u32, 4));
  EXPECT_FALSE(sdpu_compare_uuid_arrays(u16, 2, other128, 16));
  EXPECT_TRUE(sdpu_is_base_uuid(u128));
  EXPECT_FALSE(sdpu_is_base_uuid(other128));
}

TEST_F(SdpDbTest, HandlesAreAllocatedAfterTheLastRecord) {
  UINT32 h1 = SDP_CreateRecord();
  EXPECT_EQ(h1, 0x00010000u);
  UINT32 h2 = SDP_CreateRecord();
  UINT32 h3 = SDP_CreateRecord();
  EXPECT_EQ(h3, h2 + 1);
  EXPECT_TRUE(SDP_DeleteRecord(h3));
  EXPECT_EQ(SDP_CreateRecord(), h3);
  EXPECT_FALSE(SDP_DeleteRecord(0x12345678));
  // The handle attribute is there, big-endian.
  tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(sdp_db_find_record(h1), 0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(sdp_be32(a->value_ptr), h1);
  for (int i = 3; i < SDP_MAX_RECORDS; i++) EXPECT_NE(SDP_CreateRecord(), 0u);
  EXPECT_EQ(SDP_CreateRecord(), 0u);
  EXPECT_TRUE(SDP_DeleteRecord(0));
  EXPECT_EQ(sdp_cb.num_records, 0);
  EXPECT_TRUE(SDP_DeleteRecord(0x4242));  // empty database
}

TEST_F(SdpDbTest, AttributesStaySortedAndReplaceInPlace) {
  UINT32 h = SDP_CreateRecord();
  const UINT8 v2[] = {1, 2};
  for (UINT16 id : {0x0009, 0x0001, 0x0004}) {
    EXPECT_TRUE(SDP_AddAttribute(h, id, UINT_DESC_TYPE, 2, v2));
  }
  tSDP_RECORD* r = sdp_db_find_record(h);
  ASSERT_EQ(r->num_attributes, 4);
  EXPECT_EQ(r->attribute[0].id, 0x0000);
  EXPECT_EQ(r->attribute[1].id, 0x0001);
  EXPECT_EQ(r->attribute[2].id, 0x0004);
  EXPECT_EQ(r->attribute[3].id, 0x0009);
  UINT32 used = r->free_pad_ptr;
  const UINT8 v5[] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_TRUE(SDP_AddAttribute(h, 0x0004, TEXT_STR_DESC_TYPE, 5, v5));
  EXPECT_EQ(r->free_pad_ptr, used - 2 + 5);
  EXPECT_EQ(r->attribute[2].id, 0x0004);
  EXPECT_EQ(memcmp(r->attribute[2].value_ptr, v5, 5), 0);
  // The other values survive the compaction.
  EXPECT_EQ(memcmp(r->attribute[3].value_ptr, v2, 2), 0);
  EXPECT_EQ(sdp_be32(r->attribute[0].value_ptr), h);

  for (UINT16 id = 0x0100; r->num_attributes < SDP_MAX_REC_ATTR; id++) {
    EXPECT_TRUE(SDP_AddAttribute(h, id, UINT_DESC_TYPE, 2, v2));
  }
  EXPECT_FALSE(SDP_AddAttribute(h, 0x0200, UINT_DESC_TYPE, 2, v2));
  EXPECT_TRUE(SDP_AddAttribute(h, 0x0100, UINT_DESC_TYPE, 1, v2));
  EXPECT_TRUE(SDP_DeleteAttribute(h, 0x0009));
  EXPECT_FALSE(SDP_DeleteAttribute(h, 0x0009));
  EXPECT_FALSE(SDP_AddAttribute(h, 0x0300, UINT_DESC_TYPE, 2, nullptr));
}

TEST_F(SdpDbTest, ValueAreaLimit) {
  UINT32 h = SDP_CreateRecord();
  tSDP_RECORD* r = sdp_db_find_record(h);
  Bytes filler(100 - r->free_pad_ptr, 0x11);
  ASSERT_TRUE(SDP_AddAttribute(h, 0x0005, UINT_DESC_TYPE, (UINT32)filler.size(), filler.data()));
  ASSERT_EQ(r->free_pad_ptr, 100u);
  Bytes big(300, 'x');
  EXPECT_FALSE(SDP_AddAttribute(h, 0x0006, DATA_ELE_SEQ_DESC_TYPE, 300, big.data()));
  EXPECT_EQ(r->num_attributes, 2);
  EXPECT_TRUE(SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 300, big.data()));
  tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(r, 0x0100, 0x0100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->len, 250u);
  // Full area: a text cut to nothing fails.
  EXPECT_FALSE(SDP_AddAttribute(h, 0x0101, TEXT_STR_DESC_TYPE, 3, big.data()));
}

TEST_F(SdpDbTest, DeletingAMiddleRecordKeepsLaterValuesReachable) {
  UINT32 h[3];
  for (int i = 0; i < 3; i++) {
    h[i] = SDP_CreateRecord();
    char name[16];
    snprintf(name, sizeof(name), "service %d", i);
    ASSERT_TRUE(SDP_AddAttribute(h[i], 0x0100, TEXT_STR_DESC_TYPE, (UINT32)strlen(name) + 1,
                                 (const UINT8*)name));
  }
  ASSERT_TRUE(SDP_DeleteRecord(h[1]));
  tSDP_RECORD* r = sdp_db_find_record(h[2]);
  ASSERT_EQ(r, &sdp_cb.record[1]);
  tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(r, 0x0100, 0x0100);
  EXPECT_STREQ((const char*)a->value_ptr, "service 2");
  EXPECT_GE(a->value_ptr, r->attr_pad);
  EXPECT_LT(a->value_ptr, r->attr_pad + SDP_MAX_PAD_LEN);
}

TEST_F(SdpDbTest, ReadRecordHeaderForm) {
  for (size_t text_len : {236u, 246u}) {
    Reset();
    UINT32 h = SDP_CreateRecord();  // handle entry: 8 bytes
    Bytes text(text_len, 't');
    ASSERT_TRUE(SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, (UINT32)text.size(), text.data()));
    UINT8 out[400];
    INT32 len = sizeof(out);
    INT32 start = SDP_ReadRecord(h, out, &len);
    UINT32 entries = 8 + 3 + 2 + (UINT32)text_len;
    size_t pos = (size_t)start;
    Element el;
    Bytes all(out, out + (start + len));
    ASSERT_TRUE(Decode(all, &pos, &el));
    EXPECT_EQ(el.value.size(), entries);
    if (entries + 3 < 256) {
      EXPECT_EQ(start, 1);
      EXPECT_EQ(out[1], 0x35);
      EXPECT_EQ(len, (INT32)(entries + 2));
    } else {
      EXPECT_EQ(start, 0);
      EXPECT_EQ(out[0], 0x36);
      EXPECT_EQ(len, (INT32)(entries + 3));
    }
  }
  INT32 len = 10;
  EXPECT_EQ(SDP_ReadRecord(0x999, nullptr, &len), -1);
}

TEST_F(SdpDbTest, BuildersEncodeTheirValues) {
  UINT32 h = SDP_CreateRecord();
  tSDP_PROTO_ELEMENT pe[2] = {};
  pe[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  pe[0].num_params = 1;
  pe[0].params[0] = 0x0019;
  pe[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  pe[1].num_params = 1;
  pe[1].params[0] = 5;
  ASSERT_TRUE(SDP_AddProtocolList(h, 2, pe));
  ASSERT_TRUE(SDP_AddProfileDescriptorList(h, 0x1101, 0x0102));
  ASSERT_TRUE(SDP_AddLanguageBaseAttrIDList(h, 0x656E, 0x006A, 0x0100));
  tSDP_RECORD* r = sdp_db_find_record(h);
  tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(r, 4, 4);
  Bytes want = {0x35, 6, 0x19, 0x01, 0x00, 0x09, 0x00, 0x19, 0x35, 5, 0x19, 0x00, 0x03, 0x08, 5};
  EXPECT_EQ(Bytes(a->value_ptr, a->value_ptr + a->len), want);
  a = sdp_db_find_attr_in_rec(r, 9, 9);
  want = {0x35, 6, 0x19, 0x11, 0x01, 0x09, 0x01, 0x02};
  EXPECT_EQ(Bytes(a->value_ptr, a->value_ptr + a->len), want);
  a = sdp_db_find_attr_in_rec(r, 6, 6);
  want = {0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00};
  EXPECT_EQ(Bytes(a->value_ptr, a->value_ptr + a->len), want);

  UINT16 uuids[40];
  for (int i = 0; i < 40; i++) uuids[i] = (UINT16)(0x1100 + i);
  ASSERT_TRUE(SDP_AddUuidSequence(h, 0x0005, 40, uuids));
  EXPECT_EQ(sdp_db_find_attr_in_rec(r, 5, 5)->len, 99u);

  UINT8 types[3] = {UINT_DESC_TYPE, TEXT_STR_DESC_TYPE, TEXT_STR_DESC_TYPE};
  UINT8 lens[3] = {2, 60, 60};
  Bytes v0 = {0, 1}, v1(60, 'a'), v2(60, 'b');
  UINT8* vals[3] = {v0.data(), v1.data(), v2.data()};
  ASSERT_TRUE(SDP_AddSequence(h, 0x0200, 3, types, lens, vals));
  EXPECT_EQ(sdp_db_find_attr_in_rec(r, 0x0200, 0x0200)->len, 3u + 62u);  // third dropped
  UINT8 big_len[1] = {120};
  Bytes big(120, 'c');
  UINT8* bigv[1] = {big.data()};
  EXPECT_FALSE(SDP_AddSequence(h, 0x0201, 1, types + 1, big_len, bigv));
}

TEST_F(SdpDbTest, ServiceSearchMatchesEveryUuidOfThePattern) {
  UINT32 h1 = SDP_CreateRecord();
  UINT16 cls[] = {0x1101};
  SDP_AddServiceClassIdList(h1, 1, cls);
  tSDP_PROTO_ELEMENT pe[2] = {};
  pe[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  pe[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  pe[1].num_params = 1;
  pe[1].params[0] = 3;
  SDP_AddProtocolList(h1, 2, pe);
  UINT32 h2 = SDP_CreateRecord();
  UINT16 cls2[] = {0x1105};
  SDP_AddServiceClassIdList(h2, 1, cls2);

  auto seq = [](std::vector<Bytes> uuids) {
    tSDP_UUID_SEQ s{};
    for (auto& u : uuids) {
      s.uuid_entry[s.num_uids].len = (UINT16)u.size();
      memcpy(s.uuid_entry[s.num_uids].value, u.data(), u.size());
      s.num_uids++;
    }
    return s;
  };
  tSDP_UUID_SEQ both = seq({{0x11, 0x01}, {0x00, 0x00, 0x01, 0x00}});  // 32-bit L2CAP
  tSDP_RECORD* r = sdp_db_service_search(nullptr, &both);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->record_handle, h1);
  EXPECT_EQ(sdp_db_service_search(r, &both), nullptr);
  tSDP_UUID_SEQ mixed = seq({{0x11, 0x05}, {0x01, 0x00}});
  EXPECT_EQ(sdp_db_service_search(nullptr, &mixed), nullptr);

  // Nesting: the attribute's own sequence is level 1; level 4 is found,
  // level 5 is not.
  auto nest = [](int levels, UINT16 uuid) {
    Bytes v = {0x19, (UINT8)(uuid >> 8), (UINT8)uuid};
    for (int i = 1; i < levels; i++) {
      Bytes o = {0x35, (UINT8)v.size()};
      AppendBytes(&o, v);
      v = o;
    }
    return v;
  };
  UINT32 h3 = SDP_CreateRecord();
  Bytes v4 = nest(4, 0x2222), v5 = nest(5, 0x3333);
  SDP_AddAttribute(h3, 0x0300, DATA_ELE_SEQ_DESC_TYPE, (UINT32)v4.size(), v4.data());
  SDP_AddAttribute(h3, 0x0301, DATA_ELE_SEQ_DESC_TYPE, (UINT32)v5.size(), v5.data());
  tSDP_UUID_SEQ s4 = seq({{0x22, 0x22}}), s5 = seq({{0x33, 0x33}});
  EXPECT_NE(sdp_db_service_search(nullptr, &s4), nullptr);
  EXPECT_EQ(sdp_db_service_search(nullptr, &s5), nullptr);
}

}  // namespace
