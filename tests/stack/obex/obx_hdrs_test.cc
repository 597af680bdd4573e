// Packets and headers: building in place, the header walk over received
// packets (good, short and overlong headers), triplets, text conversions,
// and the digest.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "byte_append.h"
#include "obx_test_env.h"

namespace {

using obxtest::Bytes;
using obxtest::Packet;

TEST(ObxHdrsTest, BuildsHeadersInPlace) {
  obxtest::Run([] {
    BT_HDR* p = OBX_HdrInit(0, 8106);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(220, p->layer_specific);
    UINT16 len = 0;
    UINT8* at = OBX_AddBodyStart(p, &len);
    // The room is 220 and a Body header takes one id byte and two length bytes, so 217 are left
    // for data. The next header is still written at the start of the packet, so starting a body
    // does not count towards p->len.
    EXPECT_EQ(217, len);
    EXPECT_EQ(obx_pkt_data(p) + 3, at);

    // A null name still makes a header: just the id and a length of 3.
    EXPECT_TRUE(OBX_AddUtf8NameHdr(p, nullptr));
    EXPECT_EQ((std::vector<UINT8>{0x01, 0x00, 0x03}), Bytes(p));
    // Emptying the packet by hand means putting back both the length and the free room.
    p->len = 0;
    p->layer_specific = 220;
    EXPECT_TRUE(OBX_AddUtf8NameHdr(p, (const UINT8*)"abc"));
    // Length 0x0B is 11: 3 header bytes plus four 2-byte characters, the terminator being one of
    // them.
    EXPECT_EQ((std::vector<UINT8>{0x01, 0x00, 0x0B, 0, 'a', 0, 'b', 0, 'c', 0, 0}), Bytes(p));
    // The Target must come first.
    EXPECT_FALSE(OBX_AddTargetHdr(p, (const UINT8*)"x", 1));
    EXPECT_TRUE(OBX_AddTypeHdr(p, "x-obex/folder-listing"));
    // 21 characters, the terminating zero and 3 header bytes make 25.
    EXPECT_EQ(25, OBX_ReadHdrLen(p, OBX_HI_TYPE));
    // Wrong class and no room leave the packet as it was.
    UINT16 before = p->len;
    EXPECT_FALSE(OBX_Add1ByteHdr(p, OBX_HI_LENGTH, 1));
    EXPECT_FALSE(OBX_AddByteStrHdr(p, OBX_HI_BODY, nullptr, 300));
    EXPECT_EQ(before, p->len);
    GKI_freebuf(p);

    p = OBX_HdrInit(0, 255);
    EXPECT_TRUE(OBX_AddTargetHdr(p, (const UINT8*)"x", 1));
    p->len = 0;
    EXPECT_TRUE(OBX_Add1ByteHdr(p, OBX_HI_SESSION_SN, 7));
    // A Target is accepted behind a session sequence number, though it was refused behind the Name
    // header above.
    EXPECT_TRUE(OBX_AddTargetHdr(p, (const UINT8*)"x", 1));
    GKI_freebuf(p);
  });
}

// One received Put request with headers after its 3-byte prefix.
BT_HDR* put_with(const std::vector<UINT8>& hdrs) {
  std::vector<UINT8> b = {0x82, 0, 0};
  AppendBytes(&b, hdrs);
  // The length is big-endian and counts the prefix too: 9 bytes of headers give 12, stored as 0x00
  // 0x0C.
  b[1] = (UINT8)(b.size() >> 8);
  b[2] = (UINT8)b.size();
  return Packet(b, OBX_PUT_REQ_EVT);
}

// The walk steps by lengths that the sender wrote, so the bad cases either misstate a length or
// stop in the middle of a field. A Body claiming 9 bytes has only 4 left. A length of 2 is less
// than the 3 bytes such a header needs, so the End of Body behind it must not be reached.
TEST(ObxHdrsTest, HeaderWalkTakesOnlyHeadersThatFit) {
  obxtest::Run([] {
    struct Case {
      const char* what;
      std::vector<UINT8> hdrs;
      UINT8 id;
      bool found;
    } cases[] = {
        {"good", {0xC3, 0, 0, 0, 5, 0x48, 0, 4, 'z'}, OBX_HI_BODY, true},
        {"byte sequence longer than the rest",
         {0xC3, 0, 0, 0, 5, 0x48, 0, 9, 'z'},
         OBX_HI_BODY,
         false},
        {"length below its own header", {0x48, 0, 2, 0x49, 0, 3}, OBX_HI_BODY_END, false},
        {"4-byte value cut short", {0x97, 1, 0xCB, 0, 0}, OBX_HI_CONN_ID, false},
        {"1-byte value cut short", {0xC3, 0, 0, 0, 1, 0x97}, OBX_HI_SRM, false},
        {"length field cut short", {0x48, 0}, OBX_HI_BODY, false},
    };
    for (const Case& c : cases) {
      BT_HDR* p = put_with(c.hdrs);
      EXPECT_EQ(c.found, OBX_CheckHdr(p, c.id) != nullptr) << c.what;
      UINT8* d;
      UINT16 l;
      BOOLEAN end;
      if (!c.found) {
        // The next test gets 2 for a Body followed by an End of Body. The case with the length of
        // 2 holds both ids, but must not be read as that pair.
        EXPECT_NE(2, OBX_ReadBodyHdr(p, &d, &l, &end)) << c.what;
      }
      GKI_freebuf(p);
    }
    // A packet length beyond the bytes held is cut to what was received.
    BT_HDR* p = Packet({0x82, 0x10, 0x00, 0x48, 0x0F, 0xF0}, OBX_PUT_REQ_EVT);
    // The Body claims 0x0FF0 bytes, which would fit the claimed packet length of 0x1000. Only a
    // check against the 6 bytes really held can refuse it.
    EXPECT_EQ(nullptr, OBX_CheckHdr(p, OBX_HI_BODY));
    GKI_freebuf(p);
  });
}

TEST(ObxHdrsTest, ReadsRunsOfHeadersAndBodies) {
  obxtest::Run([] {
    BT_HDR* p = put_with({0x46, 0, 4, 'a', 0x46, 0, 4, 'b', 0x01, 0, 3, 0x46, 0, 4, 'c'});
    UINT8* d;
    UINT16 l;
    ASSERT_TRUE(OBX_ReadByteStrHdr(p, OBX_HI_TARGET, &d, &l, 1));
    // The index counts from 0, so 1 picks the second Target of the run.
    EXPECT_EQ('b', d[0]);
    // Not a third: that one is separated from the run.
    EXPECT_FALSE(OBX_ReadByteStrHdr(p, OBX_HI_TARGET, &d, &l, 2));
    EXPECT_FALSE(OBX_ReadByteStrHdr(p, OBX_HI_TARGET, &d, &l, 255));
    GKI_freebuf(p);

    p = put_with({0x48, 0, 5, 'b', 'b', 0x49, 0, 4, 'e'});
    // Starts as TRUE so that the check for FALSE below shows the call wrote it.
    BOOLEAN end = TRUE;
    EXPECT_EQ(2, OBX_ReadBodyHdr(p, &d, &l, &end));
    EXPECT_FALSE(end);
    EXPECT_EQ(2, l);
    EXPECT_EQ('b', d[0]);
    GKI_freebuf(p);

    // A name spread over two headers is joined.
    p = put_with({0x01, 0, 7, 0, 'a', 0, 'b', 0x01, 0, 7, 0, 'c', 0, 0});
    UINT8 name[16];
    // The first header carries "ab" without a terminator and the second carries "c" with one, both
    // as 2-byte characters.
    ASSERT_TRUE(OBX_ReadUtf8NameHdr(p, name, sizeof name));
    EXPECT_STREQ("abc", (const char*)name);
    GKI_freebuf(p);
  });
}

// A triplet is a tag, a length and that many value bytes. In the short case the second one
// promises 2 bytes and has 1, so only the first is kept.
TEST(ObxHdrsTest, TripletsRunningPastTheHeaderAreDropped) {
  obxtest::Run([] {
    struct Case {
      const char* what;
      std::vector<UINT8> hdr;
      UINT8 want;
    } cases[] = {
        {"good", {0x4C, 0, 10, 1, 1, 9, 2, 2, 7, 7}, 2},
        {"short last value", {0x4C, 0, 9, 1, 1, 9, 2, 2, 7}, 1},
        {"overlong first", {0x4C, 0, 6, 1, 9, 9}, 0},
        {"tag without length", {0x4C, 0, 7, 1, 1, 9, 2}, 1},
    };
    for (const Case& c : cases) {
      BT_HDR* p = put_with(c.hdr);
      tOBX_TRIPLET t[4];
      // Goes in as the room in t and comes back as the number of triplets read. The call still
      // returns TRUE with a count of 0, since the header itself was found.
      UINT8 n = 4;
      EXPECT_TRUE(OBX_ReadTriplet(p, OBX_HI_APP_PARMS, t, &n)) << c.what;
      EXPECT_EQ(c.want, n) << c.what;
      for (UINT8 i = 0; i < n; i++)
        EXPECT_LE(t[i].p_array + t[i].len, obx_pkt_data(p) + p->len) << c.what;
      GKI_freebuf(p);
    }
  });
}

TEST(ObxHdrsTest, ConvertsText) {
  struct Case {
    const char* what;
    std::string utf8;
    std::vector<UINT16> utf16;  // with the terminator
  } to16[] = {
      {"stray continuation byte",
       "a\x80"
       "b",
       {'a', 'b', 0}},
      {"four-byte sequence", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00, 0}},
      {"cut sequence", "a\xE2\x82", {'a', 0}},
  };
  // The first text is written as two literals because \x80 followed directly by b would be read as
  // one longer hex escape.
  for (const Case& c : to16) {
    UINT16 out[8];
    // The room is given in 16-bit units, and the returned count includes the terminator, as the
    // expected vectors do.
    UINT16 n = utfc_8_to_16(out, 8, (const UINT8*)c.utf8.c_str());
    EXPECT_EQ(c.utf16, std::vector<UINT16>(out, out + n)) << c.what;
  }
  // These rows fix how bad surrogates come out: an unpaired high one takes the unit after it
  // along, so 'x' is lost too, while a lone low one is encoded as three bytes.
  struct Back {
    const char* what;
    std::vector<UINT16> utf16;
    std::string utf8;
  } to8[] = {
      {"unpaired high surrogate", {0xD800, 'x', 'y'}, "y"},
      {"lone low surrogate", {0xDC00}, "\xED\xB0\x80"},
      {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
  };
  for (const Back& c : to8) {
    UINT8 out[16];
    // The input has no terminator and is measured by its count; the output must have one, as it is
    // compared as a C string.
    utfc_16_to_8(out, sizeof out, c.utf16.data(), (UINT16)c.utf16.size());
    EXPECT_EQ(c.utf8, std::string((const char*)out)) << c.what;
  }
  UINT16 w[] = {'a', 0x100, 0};
  char a[4] = "zz";
  OBX_WcharToChar(a, w, 4);
  // 0x100 does not fit a char, and the whole result becomes empty, including the 'a' before it.
  // The "zz" put in beforehand shows that the buffer was written.
  EXPECT_STREQ("", a);
}

std::string hex(const UINT8* d, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// With runs of 7, the tenth holds bytes 63 to 69 and so straddles the end of the first 64-byte
// block. An empty string goes from init to final without an update.
std::string md5(const std::string& s) {
  tOBX_MD5_CTX c;
  UINT8 d[16];
  obx_md5_init(&c);
  // Fed in odd-sized runs so that the block joins are covered.
  for (size_t i = 0; i < s.size(); i += 7)
    obx_md5_update(&c, (const UINT8*)s.data() + i, (UINT32)std::min<size_t>(7, s.size() - i));
  obx_md5_final(d, &c);
  return hex(d, 16);
}

TEST(ObxMd5Test, MatchesRfc1321AndMd5sum) {
  // The test suite of RFC 1321, appendix A.5.
  const std::pair<std::string, std::string> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& v : suite) EXPECT_EQ(v.second, md5(v.first)) << v.first;

  // Lengths around the padding boundary against md5sum.
  for (size_t n : {55, 56, 63, 64, 65, 1000}) {
    // Padding adds one byte and an 8-byte length, so 55 is the longest input that fills a single
    // block (55 + 1 + 8 = 64), and 56 needs a second.
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)(i * 37 + 11);
    char path[] = "/tmp/obx_md5_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)n, write(fd, s.data(), n));
    close(fd);
    std::string cmd = std::string("md5sum ") + path;
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char out[64] = {};
    ASSERT_NE(nullptr, fgets(out, sizeof out, f));
    ASSERT_EQ(0, pclose(f));
    unlink(path);
    // md5sum prints the file name after the digest, so only the first 32 characters count.
    EXPECT_EQ(std::string(out, 32), md5(s)) << n;
  }

  // The OBEX digest: nonce, colon, password.
  UINT8 nonce[16];
  // Exactly 16 digits are copied; the nonce has no terminating zero.
  memcpy(nonce, "0000000000001234", 16);
  UINT8 d[16];
  OBX_MD5(d, nonce, (const UINT8*)"pw", 2);
  EXPECT_EQ(md5("0000000000001234:pw"), hex(d, 16));
}

}  // namespace
