// vCard builder and parser: lines built per version and parameter rule,
// parsed properties, bounds, and the built cards read by python3-vobject.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bta_op_api.h"

namespace {

// The property keeps pointers to value and raw and copies neither, so both must outlive the build.
// Literals do, and a std::string has to stay alive in the test. Without raw, the pointer is null
// and its length 0.
tBTA_OP_CARD_PROPERTY Prop(UINT16 row, const char* value, UINT32 params = 0,
                           const char* raw = nullptr) {
  tBTA_OP_CARD_PROPERTY p{};
  p.name = row;
  p.p_data = (UINT8*)value;
  p.len = (UINT16)strlen(value);
  p.parameters = params;
  p.p_param = (UINT8*)raw;
  p.param_len = raw ? (UINT16)strlen(raw) : 0;
  return p;
}

// The length goes in as the room of the buffer and comes back as the bytes written. The checks are
// EXPECT, so a build that is meant to fail still hands back its partial card for the caller to
// compare.
std::string Build(UINT8 version, const std::vector<tBTA_OP_CARD_PROPERTY>& props,
                  tBTA_OP_STATUS want = BTA_OP_OK, UINT16 size = 2048) {
  std::vector<UINT8> buf(size);
  UINT16 len = size;
  EXPECT_EQ(BTA_OpBuildCard(buf.data(), &len, version, props.data(), (UINT8)props.size()), want);
  EXPECT_LE(len, size);
  return std::string(buf.begin(), buf.begin() + len);
}

// The property lines of a built card, without begin and end.
std::string Body(const std::string& card) {
  // 37 is the size of an empty card: 13 bytes each for the BEGIN and VERSION lines and 11 for the
  // END line. Both versions have texts of the same length, so the fixed offsets serve 2.1 and 3.0
  // alike.
  EXPECT_GE(card.size(), 37u);
  EXPECT_EQ(card.substr(card.size() - 11), "END:VCARD\r\n");
  // The body starts after the 26 bytes of the two opening lines. A card of 44 bytes gives
  // substr(26, 7), which is one line such as FN:ab with its line break.
  return card.substr(26, card.size() - 37);
}

// Holds copies of the parsed text, so a result stays usable after a temporary input string is
// gone.
struct Parsed {
  UINT16 row;
  UINT32 params;
  std::string value, raw;
};

// The count goes in as the capacity of the array and comes back as the number of properties found.
// A property without raw parameters gives an empty raw string.
std::vector<Parsed> Parse(const std::string& text, UINT8 capacity = 20,
                          tBTA_OP_STATUS want = BTA_OP_OK) {
  std::vector<tBTA_OP_CARD_PROPERTY> props(capacity);
  UINT8 n = capacity;
  EXPECT_EQ(BTA_OpParseCard(props.data(), &n, (const UINT8*)text.data(), (UINT16)text.size()),
            want);
  std::vector<Parsed> out;
  for (UINT8 i = 0; i < n; i++) {
    const auto& p = props[i];
    // Every value points inside the text.
    EXPECT_GE((const char*)p.p_data, text.data());
    // The end of a value may equal the end of the text but not pass it.
    EXPECT_LE((const char*)p.p_data + p.len, text.data() + text.size());
    out.push_back({p.name, p.parameters, std::string((const char*)p.p_data, p.len),
                   p.p_param ? std::string((const char*)p.p_param, p.param_len) : ""});
  }
  return out;
}

// Version argument 1 builds the 2.1 opening and 2 the 3.0 opening.
const std::string k21 = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
const std::string k30 = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
const std::string kEnd = "END:VCARD\r\n";

class VcardTest : public ::testing::Test {
 protected:
  // The filter mask outlives a single build, so it is put back to 0 here. Otherwise the mask set
  // in one test would drop TEL lines in the next.
  void TearDown() override { BTA_OpSetCardPropFilterMask(0); }
};

}  // namespace

TEST_F(VcardTest, BuildsLinesByVersionAndParameterRule) {
  // A parameter bit has a meaning per property: bit 2 is WORK for TEL, INTERNET for EMAIL and
  // VALUE=URL for PHOTO.
  const UINT32 work_voice = BTA_OP_PARAM_BIT(2) | BTA_OP_PARAM_BIT(4);
  const UINT32 utf8 = BTA_OP_CHAR_UTF8 << BTA_OP_CHARSET_SHIFT;
  // Version 3.0 leaves out a property that has a charset or the BASE64 encoding, while ENC_B is
  // written as ENCODING=b. PHOTO writes one parameter word even when two bits are set, and an
  // unknown bit writes none. The call property puts a semicolon before its value, because the
  // value brings its own colon.
  struct Case {
    UINT8 version;
    tBTA_OP_CARD_PROPERTY prop;
    const char* line;  // empty: left out
  } cases[] = {
      {1, Prop(BTA_OP_VCARD_TEL, "123", work_voice), "TEL;WORK;VOICE:123\r\n"},
      {2, Prop(BTA_OP_VCARD_TEL, "123", work_voice), "TEL;TYPE=WORK,VOICE:123\r\n"},
      {1, Prop(BTA_OP_VCARD_N, "Doe;John", utf8 | BTA_OP_ENC_QP),
       "N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Doe;John\r\n"},
      {2, Prop(BTA_OP_VCARD_N, "Doe;John", utf8), ""},
      {2, Prop(BTA_OP_VCARD_PHOTO, "AAAA", BTA_OP_ENC_B | BTA_OP_PARAM_BIT(3)),
       "PHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\n"},
      {2, Prop(BTA_OP_VCARD_PHOTO, "AAAA", BTA_OP_ENC_BASE64), ""},
      {1, Prop(BTA_OP_VCARD_PHOTO, "x", BTA_OP_PARAM_BIT(3) | BTA_OP_PARAM_BIT(4)),
       "PHOTO;TYPE=JPEG:x\r\n"},
      {1, Prop(BTA_OP_VCARD_PHOTO, "http://a", BTA_OP_PARAM_BIT(2) | BTA_OP_PARAM_BIT(4)),
       "PHOTO;VALUE=URL:http://a\r\n"},
      {1, Prop(BTA_OP_VCARD_PHOTO, "x", BTA_OP_PARAM_BIT(7)), "PHOTO:x\r\n"},
      {1, Prop(BTA_OP_VCARD_CALL, "DIALED:20110305T140709"),
       "X-IRMC-CALL-DATETIME;DIALED:20110305T140709\r\n"},
      {1, Prop(BTA_OP_VCARD_N, "x", 0, "LANGUAGE=en"), "N;LANGUAGE=en:x\r\n"},
      {1, Prop(BTA_OP_VCARD_TEL, "1", BTA_OP_PARAM_BIT(8) | 0x0000FFFFu << 16), "TEL;PAGER:1\r\n"},
      // Indexes beyond the encoding and charset tables write nothing.
      {1, Prop(BTA_OP_VCARD_FN, "x", 7 | (31u << BTA_OP_CHARSET_SHIFT)), "FN:x\r\n"},
  };
  // Build expects success here for the left-out cases too: dropping a property is not an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Body(Build(c.version, {c.prop})), c.line);
  }
  // No properties: the begin and end texts alone.
  EXPECT_EQ(Build(1, {}), k21 + kEnd);
  EXPECT_EQ(Build(2, {}), k30 + kEnd);
}

TEST_F(VcardTest, BuildLimitsAndFilter) {
  // Below the minimum: nothing at all.
  EXPECT_EQ(Build(1, {}, BTA_OP_MEM, 36), "");
  // A property that does not fit stops the build; what fits and the end text stay.
  std::string big(100, 'v');
  auto fn = Prop(BTA_OP_VCARD_FN, "ab");
  // The room is 93 bytes. Begin, end and the FN line take 44, which leaves 49, and the NOTE line
  // needs 5 + 100 + 2 = 107.
  auto card = Build(1, {fn, Prop(BTA_OP_VCARD_NOTE, big.c_str())}, BTA_OP_MEM, 37 + 6 + 50);
  EXPECT_EQ(Body(card), "FN:ab\r\n");
  // Exactly the room of the line fits.
  EXPECT_EQ(Build(1, {fn}, BTA_OP_OK, 37 + 7).size(), 44u);
  // The FN line is 7 bytes, so 43 is one short. The line is dropped whole, not cut, and the 37
  // bytes of begin and end remain.
  EXPECT_EQ(Build(1, {fn}, BTA_OP_MEM, 37 + 6).size(), 37u);
  // A bad index stops with a failure, the end text still written.
  EXPECT_EQ(Body(Build(1, {fn, Prop(16, "x"), fn}, BTA_OP_FAIL)), "FN:ab\r\n");
  // Index 0 is refused like 16, here as the first property, so the body is empty.
  EXPECT_EQ(Body(Build(1, {Prop(0, "x")}, BTA_OP_FAIL)), "");
  // Starts at 100 so that the 0 checked below must have been written by the refused build.
  UINT16 len = 100;
  UINT8 buf[100];
  EXPECT_EQ(BTA_OpBuildCard(buf, &len, 3, nullptr, 0), BTA_OP_FAIL);
  EXPECT_EQ(len, 0);

  // A filter without the TEL bit drops TEL lines, with success.
  BTA_OpSetCardPropFilterMask((1u << 1) | (1u << 2));
  auto tel = Prop(BTA_OP_VCARD_TEL, "1");
  // TEL stands in the middle and at the end, to show that a dropped line neither stops the build
  // nor disturbs its neighbours. The mask has no bit for NOTE either, which is why the long note
  // below needs no room.
  EXPECT_EQ(Body(Build(2, {fn, tel, Prop(BTA_OP_VCARD_N, "D;J"), tel})), "FN:ab\r\nN:D;J\r\n");
  // A property left out needs no room.
  EXPECT_EQ(Build(1, {fn, Prop(BTA_OP_VCARD_NOTE, big.c_str())}, BTA_OP_OK, 44).size(), 44u);
}

TEST_F(VcardTest, ParsesPropertiesParametersAndValues) {
  // Ten property lines give eight results: the empty TITLE and the unknown name yield nothing. The
  // item1 prefix is skipped and lower-case names match. An equals sign at the line end continues
  // the value only under quoted-printable. Folded lines keep their break and spaces, since values
  // point into the unchanged text.
  const std::string text = k21 +
                           "item1.EMAIL;TYPE=INTERNET:a@b.c\r\n"
                           "NICKNAME:Jo\r\n"
                           "N;LANGUAGE=en:Doe;John\r\n"
                           "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:one=\r\ntwo\r\n"
                           "NOTE:three=\r\n"
                           "TITLE:\r\n"
                           "X-UNKNOWN:zzz\r\n"
                           "FN:folded\r\n  line\r\n"
                           "PHOTO;ENCODING=BASE64;JPEG:AAAA\r\n"
                           "tel;type=work,voice:123\r\n" +
                           kEnd;
  auto got = Parse(text);
  // CHARSET, ENCODING and known type words end up as bits in params. A parameter like LANGUAGE has
  // no bit and is returned as raw text.
  struct Want {
    UINT16 row;
    UINT32 params;
    const char* value;
    const char* raw;
  } want[] = {
      {BTA_OP_VCARD_EMAIL, BTA_OP_PARAM_BIT(2), "a@b.c", ""},
      {BTA_OP_VCARD_NICKNAME, 0, "Jo", ""},
      {BTA_OP_VCARD_N, 0, "Doe;John", "LANGUAGE=en"},
      {BTA_OP_VCARD_NOTE, BTA_OP_ENC_QP | BTA_OP_CHAR_UTF8 << BTA_OP_CHARSET_SHIFT, "one=\r\ntwo",
       ""},
      {BTA_OP_VCARD_NOTE, 0, "three=", ""},
      {BTA_OP_VCARD_FN, 0, "folded\r\n  line", ""},
      {BTA_OP_VCARD_PHOTO, BTA_OP_ENC_B | BTA_OP_PARAM_BIT(3), "AAAA", ""},
      {BTA_OP_VCARD_TEL, BTA_OP_PARAM_BIT(2) | BTA_OP_PARAM_BIT(4), "123", ""},
  };
  // Stops the test on a mismatch, because the loop below indexes want by the size of got.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].row, want[i].row);
    EXPECT_EQ(got[i].params, want[i].params);
    EXPECT_EQ(got[i].value, want[i].value);
    EXPECT_EQ(got[i].raw, want[i].raw);
  }
  // Capacity stops the parse.
  EXPECT_EQ(Parse(text, 2).size(), 2u);
  // vCard 3.0 text parses too; no VERSION line after the begin line: refused.
  EXPECT_EQ(Parse(k30 + "FN:x\r\n" + kEnd).size(), 1u);
  // This text is 43 bytes, above the minimum of 37, so the order of the lines is what makes the
  // parser refuse it.
  Parse("BEGIN:VCARD\r\nFN:x\r\nVERSION:2.1\r\n" + kEnd, 5, BTA_OP_FAIL);
  // 26 + 5 = 31 bytes.
  Parse(k21 + "FN:\r\n", 5, BTA_OP_FAIL);  // shorter than 37 bytes
}

// Text cut at every length never reads past its end (the sanitizer checks)
// and yields only values inside it.
TEST_F(VcardTest, ParsingTruncatedTextStaysInBounds) {
  // The quoted-printable break, the group prefix and the parameters are places where a parser
  // looks ahead, so the cuts fall inside each of them.
  const std::string text = k21 + "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\n" +
                           "item.TEL;TYPE=CELL:1\r\nEMAIL;X400:x\r\n" + kEnd;
  for (size_t n = 0; n <= text.size(); n++) {
    // A heap copy of exactly n bytes makes a read at n visible to the sanitizer. Passing text with
    // a smaller length would hide it, because the following bytes exist.
    std::vector<UINT8> exact(text.begin(), text.begin() + n);
    tBTA_OP_CARD_PROPERTY props[8];
    UINT8 count = 8;
    // The status is ignored since many cuts are refused. The parser must then set count itself:
    // props is uninitialised and the loop below trusts count.
    BTA_OpParseCard(props, &count, exact.data(), (UINT16)n);
    for (UINT8 i = 0; i < count; i++)
      EXPECT_LE(props[i].p_data + props[i].len, exact.data() + n) << n;
  }
}

TEST_F(VcardTest, BuiltCardsReadByVobject) {
  const UINT32 work_voice = BTA_OP_PARAM_BIT(2) | BTA_OP_PARAM_BIT(4);
  for (UINT8 version : {1, 2}) {
    SCOPED_TRACE(version);
    std::string card =
        Build(version, {Prop(BTA_OP_VCARD_N, "Doe;John;;;"), Prop(BTA_OP_VCARD_FN, "John Doe"),
                        Prop(BTA_OP_VCARD_TEL, "+4912345", work_voice),
                        Prop(BTA_OP_VCARD_EMAIL, "john@example.org", BTA_OP_PARAM_BIT(2)),
                        Prop(BTA_OP_VCARD_ORG, "Example"), Prop(BTA_OP_VCARD_NOTE, "a note"),
                        Prop(BTA_OP_VCARD_PHOTO, "QUJD", BTA_OP_ENC_B | BTA_OP_PARAM_BIT(3))});
    char path[] = "/tmp/vcard-XXXXXX";
    // Replaces the X characters in path with the real name, so path must be a writable array.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, card.data(), card.size()), (ssize_t)card.size());
    close(fd);
    // The script's error output is merged into out, so a failing check shows its message.
    std::string cmd =
        std::string("/usr/bin/python3 " SOURCE_DIR "/vcard_check.py ") + path + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, f)) out += line;
    int rc = pclose(f);
    // Removed before the exit status is checked, so a failed script leaves no file behind.
    unlink(path);
    ASSERT_EQ(rc, 0) << out;
    bool v21 = version == 1;
    // Version 2.1 writes bare type words, 3.0 a TYPE list. The script prints them as they were
    // built.
    std::string tel = v21 ? "TEL;WORK;VOICE:+4912345\n" : "TEL;TYPE=WORK,VOICE:+4912345\n";
    std::string email =
        v21 ? "EMAIL;INTERNET:john@example.org\n" : "EMAIL;TYPE=INTERNET:john@example.org\n";
    EXPECT_NE(out.find(version == 1 ? "VERSION=2.1\n" : "VERSION=3.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("N:Doe;John;;;\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FN:John Doe\n"), std::string::npos) << out;
    EXPECT_NE(out.find(tel), std::string::npos) << out;
    EXPECT_NE(out.find(email), std::string::npos) << out;
    EXPECT_NE(out.find("ORG:Example\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NOTE:a note\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PHOTO;ENCODING=b;TYPE=JPEG:b'ABC'\n"), std::string::npos) << out;
  }
}

// The format comes from the text after the last dot, compared without regard to case. A name
// without a dot, or with a longer extension such as vcfx, counts as other.
TEST(OpFormats, NamesAndExtensions) {
  EXPECT_EQ(bta_op_fmt_from_name("card.VCF"), BTA_OP_VCARD21_FMT);
  EXPECT_EQ(bta_op_fmt_from_name("a.b.vmg"), BTA_OP_VMSG_FMT);
  EXPECT_EQ(bta_op_fmt_from_name("cal.ics"), BTA_OP_ICAL_FMT);
  EXPECT_EQ(bta_op_fmt_from_name("vcf"), BTA_OP_OTHER_FMT);
  EXPECT_EQ(bta_op_fmt_from_name("x.vcfx"), BTA_OP_OTHER_FMT);
  EXPECT_STREQ(bta_ops_fmt_2_string[BTA_OP_VNOTE_FMT], "vNote");
}
