// bMessage builder, parser and streams: exact builder output, builder →
// parser round trips, chunking of long text and the failure paths.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bta_ma_api.h"
#include "gki_api.h"

namespace {

// Sums used buffers over all GKI pools, so a buffer that is never freed shows up whichever pool it
// came from.
UINT32 bufs_in_use() {
  UINT32 n = 0;
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) n += GKI_poolcount(i) - GKI_poolfreecount(i);
  return n;
}

class Bmsg : public ::testing::Test {
 protected:
  // The baseline is taken only after GKI_init, and TearDown compares against it, so each test has
  // to free every record it creates or parses before it ends.
  void SetUp() override {
    GKI_init();
    base_ = bufs_in_use();
  }
  // Every node and string went back to the pools.
  void TearDown() override { EXPECT_EQ(bufs_in_use(), base_); }

  // Writes the record into a local buffer and returns just the bytes the stream counts as used.
  // The record stays with the caller, so one record can be changed and built again. The size goes
  // through UINT16, which 8192 fits.
  std::string build(tBTA_MA_BMSG_RECORD* r) {
    std::vector<UINT8> buf(8192);
    tBTA_MA_OBJ_STREAM s;
    BTA_MaInitMemStream(&s, buf.data(), static_cast<UINT16>(buf.size()));
    // EXPECT rather than ASSERT, because the fatal gtest macros only work in functions that return
    // void.
    EXPECT_EQ(BTA_MaBuildMapBmsgObj(r, &s), BTA_MA_STATUS_OK);
    return std::string(reinterpret_cast<char*>(buf.data()), bta_ma_stream_used_size(&s));
  }

  // Creates the record itself and hands it over through out even when parsing fails, so the caller
  // must free it in both cases. The text length is cut to UINT16, so inputs have to stay below
  // 65536 bytes.
  tBTA_MA_STATUS parse(const std::string& text, tBTA_MA_BMSG_RECORD** out) {
    *out = BTA_MaBmsgCreate();
    tBTA_MA_OBJ_STREAM s;
    BTA_MaInitMemStream(&s, reinterpret_cast<UINT8*>(const_cast<char*>(text.data())),
                        static_cast<UINT16>(text.size()));
    return BTA_MaParseMapBmsgObj(*out, &s);
  }

  // Walks the text chunks: the first call starts the walk, each further call takes the next chunk
  // until null. The chunks are copied into strings, so the result stays valid after the record is
  // freed. A content without text gives an empty vector.
  static std::vector<std::string> chunks(tBTA_MA_BMSG_CONTENT* c) {
    std::vector<std::string> v;
    for (char* t = BTA_MaBmsgGetMsgContent(c); t; t = BTA_MaBmsgGetNextMsgContent(c))
      v.push_back(t);
    return v;
  }

  // Joins the chunks, so tests can compare text without depending on where it was split.
  static std::string text(tBTA_MA_BMSG_CONTENT* c) {
    std::string s;
    for (auto& k : chunks(c)) s += k;
    return s;
  }

  UINT32 base_ = 0;
};

TEST_F(Bmsg, BuilderWritesExactLines) {
  tBTA_MA_BMSG_RECORD* r = BTA_MaBmsgCreate();
  // A fresh record is unread, and its TYPE and FOLDER lines are written even with nothing to put
  // in them. No line break follows END:BMSG.
  EXPECT_EQ(build(r), "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:\r\nFOLDER:\r\nEND:BMSG");

  BTA_MaBmsgSetReadSts(r, 1);
  BTA_MaBmsgSetMsgType(r, BTA_MA_MSG_TYPE_SMS_GSM);
  BTA_MaBmsgSetFolder(r, "telecom/msg/inbox");
  // Even without properties a 2.1 vCard gets an empty N line; the 3.0 one below gets empty N and
  // FN lines.
  BTA_MaBmsgAddOrigToBmsg(r);  // 2.1, no properties
  tBTA_MA_BMSG_VCARD* v30 = BTA_MaBmsgAddOrigToBmsg(r);
  BTA_MaBmsgSetVcardVersion(v30, BTA_MA_VERSION_3_0);
  BTA_MaBmsgAddVcardProp(v30, BTA_MA_VCARD_PROP_TEL, "", nullptr);  // empty TEL: not written
  BTA_MaBmsgAddVcardProp(v30, BTA_MA_VCARD_PROP_TEL, "+123", "TYPE=CELL");
  // Property id 4 is refused with null, and "x" must not turn up in the output below.
  EXPECT_EQ(BTA_MaBmsgAddVcardProp(v30, 4, "x", nullptr), nullptr);
  tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgAddEnvToBmsg(r);
  BTA_MaBmsgAddEnvToEnv(e);  // never written beside a body
  tBTA_MA_BMSG_BODY* b = BTA_MaBmsgAddBodyToEnv(e);
  BTA_MaBmsgSetBodyPartid(b, 7);
  BTA_MaBmsgSetBodyEncoding(b, 3);
  BTA_MaBmsgSetBodyLanguage(b, 5);
  // LENGTH counts the message text alone: "Hello" gives 5, without the line break after it or the
  // BEGIN:MSG and END:MSG lines. The empty content that follows adds nothing to the length but
  // still gets its pair of markers.
  BTA_MaBmsgAddMsgContent(BTA_MaBmsgAddContentToBody(b), "Hello");
  BTA_MaBmsgAddContentToBody(b);  // no text
  EXPECT_EQ(build(r),
            "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:READ\r\nTYPE:SMS_GSM\r\n"
            "FOLDER:telecom/msg/inbox\r\n"
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:\r\nFN:\r\nTEL;TYPE=CELL:+123\r\nEND:VCARD\r\n"
            "BEGIN:BENV\r\nBEGIN:BBODY\r\nPARTID:7\r\nCHARSET:NATIVE\r\nENCODING:G-UCS2\r\n"
            "LANGUAGE:ENGLISH\r\nLENGTH:5\r\nBEGIN:MSG\r\nHello\r\nEND:MSG\r\n"
            "BEGIN:MSG\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG");

  // Encoding 3 is still set in the body, but the ENCODING line is written for the native charset
  // only, so LANGUAGE now follows CHARSET directly.
  BTA_MaBmsgSetBodyCharset(b, BTA_MA_CHARSET_UTF_8);
  std::string utf = build(r);
  EXPECT_NE(utf.find("CHARSET:UTF-8\r\nLANGUAGE"), std::string::npos);
  EXPECT_EQ(utf.find("ENCODING"), std::string::npos);
  BTA_MaBmsgFree(r);
}

// Message text keeps every byte, leading blanks and look-alike markers
// included; the charset survives in either spelling.
TEST_F(Bmsg, RoundTripKeepsTextAndCharset) {
  // Each text aims at one way to misread the end marker or the line break before it: a marker
  // after a blank, one with an extra letter, one cut short, one followed by more text on its line.
  // The builder adds its own CRLF after the text, so for "ends with a break" the parser may strip
  // only the last of two breaks, and "lone CR" arrives as CR CR LF and must keep its first CR.
  const char* texts[] = {
      "Hello",
      "  two leading blanks\r\n\tand a tab",
      " END:MSG\r\nEND:MSGX\r\nEND:MS",
      "line\n\r\nEND:MSG is only text here",
      "ends with a break\r\n",
      "\r\n\r\nblank lines first",
      "lone CR\r",
  };
  for (const char* t : texts) {
    for (tBTA_MA_CHARSET cs : {BTA_MA_CHARSET_NATIVE, BTA_MA_CHARSET_UTF_8}) {
      SCOPED_TRACE(t);
      tBTA_MA_BMSG_RECORD* r = BTA_MaBmsgCreate();
      BTA_MaBmsgSetMsgType(r, BTA_MA_MSG_TYPE_EMAIL);
      BTA_MaBmsgSetFolder(r, "outbox");
      tBTA_MA_BMSG_VCARD* o = BTA_MaBmsgAddOrigToBmsg(r);
      BTA_MaBmsgAddVcardProp(o, BTA_MA_VCARD_PROP_N, "Doe;Jo", nullptr);
      BTA_MaBmsgAddVcardProp(o, BTA_MA_VCARD_PROP_EMAIL, "jo@example.org", nullptr);
      tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgAddEnvToBmsg(r);
      tBTA_MA_BMSG_VCARD* rc = BTA_MaBmsgAddRecipToEnv(e);
      BTA_MaBmsgSetVcardVersion(rc, BTA_MA_VERSION_3_0);
      BTA_MaBmsgAddVcardProp(rc, BTA_MA_VCARD_PROP_TEL, "555", "TYPE=CELL");
      // The body sits in a nested envelope and the outer one carries only the recipient, because a
      // nested envelope is not written beside a body.
      tBTA_MA_BMSG_BODY* b = BTA_MaBmsgAddBodyToEnv(BTA_MaBmsgAddEnvToEnv(e));
      BTA_MaBmsgSetBodyCharset(b, cs);
      BTA_MaBmsgSetBodyEncoding(b, 1);
      BTA_MaBmsgAddMsgContent(BTA_MaBmsgAddContentToBody(b), t);
      std::string out = build(r);
      // The built record is freed first, since r is reused for the record that parse creates.
      BTA_MaBmsgFree(r);

      ASSERT_EQ(parse(out, &r), BTA_MA_STATUS_OK) << out;
      EXPECT_EQ(BTA_MaBmsgGetReadSts(r), 0);
      EXPECT_EQ(BTA_MaBmsgGetMsgType(r), BTA_MA_MSG_TYPE_EMAIL);
      EXPECT_STREQ(BTA_MaBmsgGetFolder(r), "outbox");
      o = BTA_MaBmsgGetOrigFromBmsg(r);
      EXPECT_STREQ(BTA_MaBmsgGetVcardPropValue(BTA_MaBmsgGetVcardProp(o, BTA_MA_VCARD_PROP_N)),
                   "Doe;Jo");
      EXPECT_STREQ(BTA_MaBmsgGetVcardPropValue(BTA_MaBmsgGetVcardProp(o, BTA_MA_VCARD_PROP_EMAIL)),
                   "jo@example.org");
      e = BTA_MaBmsgGetEnv(r);
      rc = BTA_MaBmsgGetRecipFromEnv(e);
      EXPECT_EQ(BTA_MaBmsgGetVcardVersion(rc), BTA_MA_VERSION_3_0);
      tBTA_MA_VCARD_PROP* tel = BTA_MaBmsgGetVcardProp(rc, BTA_MA_VCARD_PROP_TEL);
      EXPECT_STREQ(BTA_MaBmsgGetVcardPropValue(tel), "555");
      EXPECT_EQ(BTA_MaBmsgGetVcardPropParam(tel), nullptr);  // parameters are dropped
      b = BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetNextEnv(e));
      EXPECT_EQ(BTA_MaBmsgGetBodyCharset(b), cs);
      // The encoding is set for both charsets but is written only for native, so with UTF-8 there
      // is nothing to read back.
      if (cs == BTA_MA_CHARSET_NATIVE) {
        EXPECT_EQ(BTA_MaBmsgGetBodyEncoding(b), 1);
      }
      EXPECT_EQ(text(BTA_MaBmsgGetContentFromBody(b)), t);
      BTA_MaBmsgFree(r);
    }
  }
}

// Charset names match in any letter case, and an unknown one such as latin1 falls back to native.
// The unknown X-UNKNOWN property must be skipped without failing the parse.
TEST_F(Bmsg, ParserFieldsAndCharsetSpellings) {
  struct {
    const char* charset;
    tBTA_MA_CHARSET want;
  } cases[] = {{"native", BTA_MA_CHARSET_NATIVE},
               {"Native", BTA_MA_CHARSET_NATIVE},
               {"utf-8", BTA_MA_CHARSET_UTF_8},
               {"UTF-8", BTA_MA_CHARSET_UTF_8},
               {"latin1", BTA_MA_CHARSET_NATIVE}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.charset);
    std::string in = std::string(
                         "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:read\r\nTYPE:sms_gsm\r\n"
                         "BEGIN:BENV\r\nBEGIN:BBODY\r\nPARTID:70000\r\nCHARSET:") +
                     c.charset +
                     "\r\nLANGUAGE:FRENCH\r\nX-UNKNOWN:whatever\r\nLENGTH:3\r\n"
                     "BEGIN:MSG\r\nabc\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
    tBTA_MA_BMSG_RECORD* r;
    EXPECT_EQ(parse(in, &r), BTA_MA_STATUS_OK);
    EXPECT_EQ(BTA_MaBmsgGetReadSts(r), 0);  // only READ counts
    EXPECT_EQ(BTA_MaBmsgGetMsgType(r), 0);  // type names are exact
    tBTA_MA_BMSG_BODY* b = BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetEnv(r));
    EXPECT_EQ(BTA_MaBmsgGetBodyCharset(b), c.want);
    // The part id keeps its low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(BTA_MaBmsgGetBodyPartid(b), 70000 & 0xFFFF);
    EXPECT_TRUE(BTA_MaBmsgIsBodyMultiPart(b));
    EXPECT_EQ(BTA_MaBmsgGetBodyLanguage(b), 6);
    EXPECT_EQ(text(BTA_MaBmsgGetContentFromBody(b)), "abc");
    BTA_MaBmsgFree(r);
  }
}

// Long text is kept in chunks of at most 100 bytes, split wherever the
// boundary falls, even inside a line break or a marker look-alike.
TEST_F(Bmsg, LongTextSplitsIntoChunks) {
  // 98 + 10 + 150 = 258 bytes. The first chunk is the 98 letters plus CRLF, so the second starts
  // right at the marker look-alike END:MSGY and takes 92 of the b's; the last 58 form the third.
  std::string t(98, 'a');
  t += "\r\nEND:MSGY";
  t += std::string(150, 'b');
  tBTA_MA_BMSG_RECORD* r = BTA_MaBmsgCreate();
  tBTA_MA_BMSG_CONTENT* c =
      BTA_MaBmsgAddContentToBody(BTA_MaBmsgAddBodyToEnv(BTA_MaBmsgAddEnvToBmsg(r)));
  // Added in pieces of 60 and 198 bytes, to show that LENGTH is the sum over all pieces and that
  // the parser's chunks do not follow the pieces the text was added in.
  BTA_MaBmsgAddMsgContent(c, t.substr(0, 60).c_str());
  BTA_MaBmsgAddMsgContent(c, t.substr(60).c_str());
  std::string out = build(r);
  EXPECT_NE(out.find("LENGTH:" + std::to_string(t.size()) + "\r\n"), std::string::npos);
  BTA_MaBmsgFree(r);

  ASSERT_EQ(parse(out, &r), BTA_MA_STATUS_OK);
  auto v = chunks(BTA_MaBmsgGetContentFromBody(BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetEnv(r))));
  // Must be fatal, as the lines below index three elements.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].size(), 100u);
  EXPECT_EQ(v[1].size(), 100u);
  EXPECT_EQ(v[0] + v[1] + v[2], t);
  BTA_MaBmsgFree(r);
}

TEST_F(Bmsg, ParserFailures) {
  // The order of the rows matters: cases[3], "ends early", is used again by index below. In "text
  // never ends" the only END:MSG has a blank before it, so it counts as text and the input runs
  // out.
  struct {
    const char* name;
    std::string in;
  } cases[] = {
      {"no BEGIN:BMSG", "VERSION:1.0\r\nEND:BMSG\r\n"},
      {"wrong begin", "BEGIN:VCARD\r\nEND:BMSG\r\n"},
      {"version", "BEGIN:BMSG\r\nVERSION:2.0\r\nEND:BMSG\r\n"},
      {"ends early", "BEGIN:BMSG\r\nVERSION:1.0\r\nFOLDER:inbox\r\n"},
      {"text never ends",
       "BEGIN:BMSG\r\nBEGIN:BENV\r\nBEGIN:BBODY\r\nBEGIN:MSG\r\nhi\r\n END:MSG\r\n"},
      {"value too long", "BEGIN:BMSG\r\nFOLDER:" + std::string(120, 'f') + "\r\nEND:BMSG\r\n"},
      {"name too long", "BEGIN:BMSG\r\n" + std::string(120, 'T') + ":x\r\nEND:BMSG\r\n"},
  };
  // 5000 nested envelopes that are never closed. At 12 bytes each the input is 12 + 60000 + 10 =
  // 60022 bytes, which still fits the UINT16 size in parse. The parser has to return a failure,
  // and the free has to cope with whatever was built.
  std::string deep = "BEGIN:BMSG\r\n";
  for (int i = 0; i < 5000; i++) deep += "BEGIN:BENV\r\n";
  deep += "END:BMSG\r\n";
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tBTA_MA_BMSG_RECORD* r;
    EXPECT_EQ(parse(c.in, &r), BTA_MA_STATUS_FAIL);
    BTA_MaBmsgFree(r);
  }
  tBTA_MA_BMSG_RECORD* r;
  EXPECT_EQ(parse(deep, &r), BTA_MA_STATUS_FAIL);
  BTA_MaBmsgFree(r);
  // What was read before the end stays in the record.
  EXPECT_EQ(parse(cases[3].in, &r), BTA_MA_STATUS_FAIL);
  EXPECT_STREQ(BTA_MaBmsgGetFolder(r), "inbox");
  BTA_MaBmsgFree(r);
  EXPECT_EQ(BTA_MaParseMapBmsgObj(nullptr, nullptr), BTA_MA_STATUS_FAIL);
  EXPECT_EQ(BTA_MaBuildMapBmsgObj(nullptr, nullptr), BTA_MA_STATUS_FAIL);
}

// A second envelope or body replaces the first, which goes back to the pools
// (TearDown counts them).
TEST_F(Bmsg, ReplacedEnvelopeAndBodyAreFreed) {
  // The inner envelope holds two bodies, and the whole block is parsed twice, so replacement
  // happens at body level and at the top envelope, with everything below it.
  const std::string env =
      "BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:a\r\nEND:VCARD\r\n"
      "BEGIN:BENV\r\nBEGIN:BBODY\r\nBEGIN:MSG\r\nold\r\nEND:MSG\r\nEND:BBODY\r\n"
      "BEGIN:BBODY\r\nBEGIN:MSG\r\nnew\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BENV\r\n";
  tBTA_MA_BMSG_RECORD* r;
  ASSERT_EQ(parse("BEGIN:BMSG\r\n" + env + env + "END:BMSG\r\n", &r), BTA_MA_STATUS_OK);
  tBTA_MA_BMSG_ENVELOPE* inner = BTA_MaBmsgGetNextEnv(BTA_MaBmsgGetEnv(r));
  EXPECT_EQ(text(BTA_MaBmsgGetContentFromBody(BTA_MaBmsgGetBodyFromEnv(inner))), "new");
  // The same replacement through the add functions: first the nested envelope, then the outer one.
  // The pointer inner is dead from here on.
  BTA_MaBmsgAddEnvToEnv(BTA_MaBmsgGetEnv(r));
  BTA_MaBmsgAddEnvToBmsg(r);
  BTA_MaBmsgFree(r);
}

TEST_F(Bmsg, MemoryStreamFills) {
  // Exactly the length of "BEGIN:BMSG", so the first ten bytes fit and the next write overflows.
  // What was written before stays in the buffer and in the used size.
  UINT8 buf[10];
  tBTA_MA_OBJ_STREAM s;
  BTA_MaInitMemStream(&s, buf, sizeof buf);
  tBTA_MA_BMSG_RECORD* r = BTA_MaBmsgCreate();
  EXPECT_EQ(BTA_MaBuildMapBmsgObj(r, &s), BTA_MA_STATUS_FAIL);
  EXPECT_EQ(s.status, BTA_MA_STREAM_STATUS_OVERFLOW);
  EXPECT_EQ(bta_ma_stream_used_size(&s), 10);
  EXPECT_EQ(memcmp(buf, "BEGIN:BMSG", 10), 0);
  BTA_MaBmsgFree(r);

  UINT8 five[5];
  // Initialising the stream again clears the overflow. "42" and "yes" then fill the five bytes
  // exactly, so "no" fails, and after that even an empty string is refused though it needs no
  // room.
  BTA_MaInitMemStream(&s, five, sizeof five);
  EXPECT_TRUE(bta_ma_stream_value(&s, 42));
  EXPECT_TRUE(bta_ma_stream_boolean_yes_no(&s, 1));
  EXPECT_FALSE(bta_ma_stream_boolean_yes_no(&s, 0));
  EXPECT_EQ(memcmp(five, "42yes", 5), 0);
  EXPECT_FALSE(bta_ma_stream_str(&s, ""));  // a full stream stays failed
}

struct ShortSink {
  size_t room;
};

// Takes at most the room that is left and returns that count, so stdio sees a short write, and 0
// once the sink is full.
ssize_t short_write(void* cookie, const char*, size_t n) {
  auto* s = static_cast<ShortSink*>(cookie);
  size_t k = n < s->room ? n : s->room;
  s->room -= k;
  return static_cast<ssize_t>(k);
}

// A file that takes fewer bytes than written (a full disk) fails the build.
TEST_F(Bmsg, FileStreamShortWriteFails) {
  ShortSink sink{20};
  cookie_io_functions_t io = {};
  io.write = short_write;
  // The stream is filled in by hand, because it needs the cookie FILE instead of one opened from a
  // path.
  tBTA_MA_OBJ_STREAM s = {};
  s.type = BTA_MA_STREAM_TYPE_FILE;
  s.fd = fopencookie(&sink, "w", io);
  ASSERT_NE(s.fd, nullptr);
  // Without buffering each write reaches the sink at once. Otherwise the short output could sit in
  // the stdio buffer and the error would appear only on flush or close, after the build had
  // returned.
  setvbuf(s.fd, nullptr, _IONBF, 0);
  tBTA_MA_BMSG_RECORD* r = BTA_MaBmsgCreate();
  EXPECT_EQ(BTA_MaBuildMapBmsgObj(r, &s), BTA_MA_STATUS_FAIL);
  EXPECT_EQ(s.status, BTA_MA_STREAM_STATUS_FAIL);
  BTA_MaCloseStream(&s);
  EXPECT_EQ(s.fd, BTA_MA_CO_INVALID);
  BTA_MaBmsgFree(r);
}

// Written through one file stream, closed, opened again and parsed.
TEST_F(Bmsg, FileStreamRoundTrip) {
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/bmsgXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/bmsg_1.txt";
  tBTA_MA_OBJ_STREAM s;
  // The new directory is empty, so opening for reading fails. The open for writing further down
  // therefore has to create the file.
  EXPECT_FALSE(BTA_MaInitFileStream(&s, path.c_str(), BTA_MA_O_RDONLY));
  EXPECT_EQ(s.status, BTA_MA_STREAM_STATUS_FAIL);
  EXPECT_FALSE(BTA_MaInitFileStream(nullptr, path.c_str(), BTA_MA_O_RDONLY));

  tBTA_MA_BMSG_RECORD* r = BTA_MaBmsgCreate();
  BTA_MaBmsgSetFolder(r, "sent");
  BTA_MaBmsgAddMsgContent(
      BTA_MaBmsgAddContentToBody(BTA_MaBmsgAddBodyToEnv(BTA_MaBmsgAddEnvToBmsg(r))), " x ");
  ASSERT_TRUE(BTA_MaInitFileStream(&s, path.c_str(), BTA_MA_O_RDWR | BTA_MA_O_TRUNC));
  EXPECT_EQ(BTA_MaBuildMapBmsgObj(r, &s), BTA_MA_STATUS_OK);
  // Closing flushes the buffered output, so it has to come before the file is opened for reading.
  BTA_MaCloseStream(&s);
  BTA_MaBmsgFree(r);

  ASSERT_TRUE(BTA_MaInitFileStream(&s, path.c_str(), BTA_MA_O_RDONLY));
  r = BTA_MaBmsgCreate();
  EXPECT_EQ(BTA_MaParseMapBmsgObj(r, &s), BTA_MA_STATUS_OK);
  BTA_MaCloseStream(&s);
  EXPECT_STREQ(BTA_MaBmsgGetFolder(r), "sent");
  EXPECT_EQ(text(BTA_MaBmsgGetContentFromBody(BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetEnv(r)))),
            " x ");
  BTA_MaBmsgFree(r);
  // The file goes first, as rmdir removes only empty directories.
  unlink(path.c_str());
  rmdir(dir);
}

// Runs without the fixture, because these helpers are tested on stack buffers and no record is
// created.
TEST(BmsgHandle, WriteAndConvert) {
  // Handles are eight bytes, highest first. Leading zero bytes are left out, but only as whole
  // bytes: 01 23 gives "0123", not "123". Zeros after the first nonzero byte are kept, and an
  // all-zero handle writes nothing.
  struct {
    tBTA_MA_MSG_HANDLE h;
    const char* text;
  } writes[] = {{{0, 0, 0, 0, 0, 0, 0x01, 0x23}, "0123"},
                {{0x12, 0, 0, 0, 0, 0, 0, 0x01}, "1200000000000001"},
                {{0, 0, 0, 0, 0, 0, 0, 0}, ""}};
  for (auto& w : writes) {
    // Zero-filled and longer than the 16 digits of a full handle, so the text is terminated for
    // the string compare.
    char buf[20] = {0};
    tBTA_MA_OBJ_STREAM s;
    BTA_MaInitMemStream(&s, reinterpret_cast<UINT8*>(buf), sizeof buf);
    EXPECT_TRUE(bta_ma_stream_handle(&s, w.h));
    EXPECT_STREQ(buf, w.text);
  }
  // Digits are aligned to the right. Nine digits put the odd leading 1 into a byte of its own as
  // 01, and of eighteen digits only the last sixteen count, so FF is dropped.
  struct {
    const char* text;
    tBTA_MA_MSG_HANDLE h;
  } reads[] = {{"1A2B", {0, 0, 0, 0, 0, 0, 0x1A, 0x2B}},
               {"0123456789ABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
               {"123456789", {0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89}},
               {"FF0123456789ABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}};
  for (auto& r : reads) {
    SCOPED_TRACE(r.text);
    // Left uninitialised, so comparing all eight bytes also checks that the conversion writes the
    // leading zeros.
    tBTA_MA_MSG_HANDLE h;
    bta_ma_convert_hex_str_to_64bit_handle(r.text, h);
    EXPECT_EQ(memcmp(h, r.h, 8), 0);
  }
  EXPECT_STREQ(bta_ma_msg_typ_to_string(BTA_MA_MSG_TYPE_MMS), "MMS");
  // Values without a name give null, so callers have to check before using the string.
  EXPECT_EQ(bta_ma_msg_typ_to_string(3), nullptr);
  EXPECT_STREQ(bta_ma_evt_typ_to_string(8), "MessageShift");
  EXPECT_EQ(bta_ma_evt_typ_to_string(9), nullptr);
  EXPECT_STREQ(bta_ma_rcv_status_to_string(2), "notification");
  EXPECT_EQ(bta_ma_rcv_status_to_string(3), nullptr);
}

}  // namespace
