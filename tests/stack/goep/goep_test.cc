// OBEX service records read back from the SDP database and decoded by the
// test's own decoder, and the security registration of a service.
#include <string>
#include <vector>

#include "goep_api.h"
#include "sdp_test_env.h"

using namespace sdptest;

namespace {

// Registers OBEX services through GOEP and checks what reaches the SDP database and the security
// manager. For records, ReadBack fetches the raw bytes and decodes them into a map by attribute
// id, and Show turns an element into text that can be compared in one line. For security, this
// program supplies its own BTM_SetSecurityLevel, which logs each call in sec_calls and answers
// with sec_result. SetUp resets the environment before GOEP_Init and restores both of those
// globals.
struct SecCall {
  BOOLEAN orig;
  std::string name;
  UINT8 service_id;
  UINT16 level, psm;
  UINT32 proto, chan;
};
std::vector<SecCall> sec_calls;
BOOLEAN sec_result = TRUE;

// Attribute id -> decoded value of the whole record.
std::map<UINT16, Element> ReadBack(UINT32 handle) {
  Bytes buf(1024);
  INT32 len = (INT32)buf.size();
  // len goes in as the buffer's capacity and comes back as the record's length; the record starts
  // at offset at, not necessarily at 0.
  INT32 at = SDP_ReadRecord(handle, buf.data(), &len);
  std::map<UINT16, Element> attrs;
  EXPECT_GE(at, 0);
  // EXPECT_GE does not stop the function, and a negative offset must not reach the iterators
  // below.
  if (at < 0) return attrs;
  Bytes rec(buf.begin() + at, buf.begin() + at + len);
  size_t pos = 0;
  Element seq;
  EXPECT_TRUE(Decode(rec, &pos, &seq));
  // The outer sequence has to span the whole record, with no bytes left over.
  EXPECT_EQ(pos, rec.size());
  // The record is a flat list of id, value, id, value; the bound skips an id that has no value
  // after it.
  for (size_t i = 0; i + 1 < seq.items.size(); i += 2) {
    const Bytes& id = seq.items[i].value;
    // Ids are stored high byte first: 01 00 becomes 0x0100.
    attrs[(UINT16)(id[0] << 8 | id[1])] = seq.items[i + 1];
  }
  return attrs;
}

// A compact text of an element: uuids and unsigned values in hex, lists in brackets.
std::string Show(const Element& e) {
  if (e.type == DATA_ELE_SEQ_DESC_TYPE) {
    std::string s = "[";
    for (size_t i = 0; i < e.items.size(); i++) {
      if (i) s += " ";
      // Nested lists recurse, giving text such as "[[u0100] [u0003 09]]".
      s += Show(e.items[i]);
    }
    return s + "]";
  }
  if (e.type == TEXT_STR_DESC_TYPE) {
    std::string s = "'";
    s.append(e.value.begin(), e.value.end());
    return s + "'";
  }
  std::string s = e.type == UUID_DESC_TYPE ? "u" : "";
  char h[3];
  // Two digits per byte keep the stored width visible: one byte 9 prints "09", a 16-bit 0x0100
  // prints "0100".
  for (UINT8 b : e.value) snprintf(h, sizeof h, "%02x", b), s += h;
  return s;
}

class GoepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    GOEP_Init();
    sec_calls.clear();
    sec_result = TRUE;
  }
};

}  // namespace

// Defined outside the unnamed namespace so that GOEP links against it.
BOOLEAN BTM_SetSecurityLevel(BOOLEAN orig, const char* p_name, UINT8 service_id, UINT16 level,
                             UINT16 psm, UINT32 proto, UINT32 chan) {
  // Stores the name as a std::string, so p_name must not be null; a service without a name has to
  // arrive as "".
  sec_calls.push_back({orig, p_name, service_id, level, psm, proto, chan});
  return sec_result;
}

TEST_F(GoepTest, RfcommRecordsWithAndWithoutNameAndProfile) {
  const UINT16 classes[] = {0x1105};
  struct Case {
    const char* name;
    UINT16 version;
    bool has_name, has_profile;
  } cases[] = {
      {"OBEX Object Push", 0x0100, true, true},
      {"", 0x0100, false, true},
      {nullptr, 0x0100, false, true},
      {"OBEX Object Push", 0, true, false},
  };
  // A null and an empty name both leave out the name attribute, and version 0 leaves out the
  // profile list.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(none)") + " v" + std::to_string(c.version));
    UINT32 rec = 0;
    ASSERT_EQ(GOEP_Register(c.name, &rec, 9, 1, classes, 0x1105, c.version), GOEP_SUCCESS);
    ASSERT_NE(rec, 0u);
    auto a = ReadBack(rec);
    EXPECT_EQ(Show(a[0x0001]), "[u1105]");
    EXPECT_EQ(Show(a[0x0004]), "[[u0100] [u0003 09] [u0008]]");
    EXPECT_EQ(Show(a[0x0005]), "[u1002]");
    // count has to run before a[0x0100], since operator[] inserts a missing key and would make the
    // count 1.
    EXPECT_EQ(a.count(0x0100), c.has_name ? 1u : 0u);
    if (c.has_name) {
      // The stored name includes its terminating NUL, appended here as a char because a string
      // literal would end at it.
      EXPECT_EQ(Show(a[0x0100]), std::string("'OBEX Object Push") + '\0' + "'");
    }
    EXPECT_EQ(a.count(0x0009), c.has_profile ? 1u : 0u);
    if (c.has_profile) {
      EXPECT_EQ(Show(a[0x0009]), "[[u1105 0100]]");
    }
    // 0x0200 holds the PSM of L2CAP records, so an RFCOMM record must not have it.
    EXPECT_EQ(a.count(0x0200), 0u);
    SDP_DeleteRecord(rec);
  }
  UINT32 rec = 0;
  EXPECT_EQ(GOEP_Register("x", &rec, 0, 1, classes, 0x1105, 0x0100), GOEP_INVALID_PARAM);
  EXPECT_EQ(GOEP_Register("x", nullptr, 9, 1, classes, 0x1105, 0x0100), GOEP_INVALID_PARAM);
}

TEST_F(GoepTest, L2capRecordsNeedAValidPsm) {
  const UINT16 classes[] = {0x1106};
  // A PSM needs an odd low byte and an even high byte: 0x0101 fails on the high byte, 0x1000 and 0
  // on the low one, while 0x1001 passes.
  for (UINT16 bad : {0x0101, 0x1000, 0x0000}) {
    UINT32 rec = 0;
    EXPECT_EQ(GOEP_Register2("FTP", &rec, bad, 1, classes, 0x1106, 0x0102), GOEP_INVALID_PARAM)
        << bad;
  }
  UINT32 rec = 0;
  ASSERT_EQ(GOEP_Register2("FTP", &rec, 0x1001, 1, classes, 0x1106, 0x0102), GOEP_SUCCESS);
  auto a = ReadBack(rec);
  EXPECT_EQ(Show(a[0x0004]), "[[u0100] [u0008]]");
  EXPECT_EQ(Show(a[0x0200]), "1001");
  EXPECT_EQ(Show(a[0x0009]), "[[u1106 0102]]");

  EXPECT_EQ(GOEP_AddProtoLists(rec, 0), GOEP_INVALID_PARAM);
  EXPECT_EQ(GOEP_AddProtoLists(0, 5), GOEP_INVALID_PARAM);
  ASSERT_EQ(GOEP_AddProtoLists(rec, 5), GOEP_SUCCESS);
  // One level deeper than attribute 0x0004, because this attribute is a list of protocol lists.
  EXPECT_EQ(Show(ReadBack(rec)[0x000D]), "[[[u0100] [u0003 05] [u0008]]]");
  EXPECT_STREQ(GOEP_ErrorName(GOEP_RESOURCES), "GOEP_RESOURCES (0x02)");
  EXPECT_STREQ(GOEP_ErrorName(9), "UNKNOWN GOEP ERROR");
}

TEST_F(GoepTest, SecurityRegistrationOnRfcomm) {
  EXPECT_TRUE(GOEP_SetSecurityLevel(FALSE, "Object Push Server 12345", 7, 0x12, 9));
  ASSERT_EQ(sec_calls.size(), 1u);
  // "Object Push Server " takes 19 characters, which leaves room for two digits.
  EXPECT_EQ(sec_calls[0].name, "Object Push Server 12");  // cut to 21 characters
  EXPECT_EQ(sec_calls[0].service_id, 7);
  EXPECT_EQ(sec_calls[0].level, 0x12);
  // The caller gives only the channel, 9; GOEP fills in PSM and protocol itself.
  EXPECT_EQ(sec_calls[0].psm, 3);
  EXPECT_EQ(sec_calls[0].proto, 3u);
  EXPECT_EQ(sec_calls[0].chan, 9u);
  sec_result = FALSE;
  EXPECT_FALSE(GOEP_SetSecurityLevel(TRUE, nullptr, 7, 0x12, 9));
  EXPECT_EQ(sec_calls.back().name, "");
}
