/*
 * Checks the XML writer by its exact output and by reading its output back. The write calls share
 * a cursor p that moves forward past what was written, so a document is built by calls in order:
 * open a tag, add attributes, close it, add text. The second test passes such a body to xmllint
 * and to the parser, which must return the values that went in.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include "xml_test_util.h"

namespace {

TEST(XmlBuild, TagsAttributesAndText) {
  char buf[256];
  char* p = buf;
  EXPECT_EQ(XML_BLD_OK, XML_BufAddTag(&p, "p", "Body", 0, 0));
  EXPECT_STREQ("</p:Body>\n", buf);
  EXPECT_EQ(buf + strlen(buf), p);
  p = buf;
  EXPECT_EQ(XML_BLD_OK, XML_BufAddTag(&p, nullptr, "a", 1, 0));
  EXPECT_STREQ("<a>", buf);
  // A missing value closes the element only when asked to.
  for (UINT8 kind : {0, 1}) {
    // Each round starts from an empty string, so a stray write would show.
    p = buf;
    *p = 0;
    EXPECT_EQ(XML_BLD_MISSING, XML_BufAddAttribute(&p, nullptr, "n", nullptr, kind));
    EXPECT_EQ(buf, p);
  }
  // With the closing kind, a missing value is no error: the attribute is left out and the element
  // still ends.
  EXPECT_EQ(XML_BLD_OK, XML_BufAddAttribute(&p, nullptr, "n", nullptr, XML_ATTR_ETAG));
  EXPECT_STREQ("/>\n", buf);
  EXPECT_EQ(XML_BLD_MISSING, XML_BufAddTag(&p, nullptr, nullptr, 1, 0));
  EXPECT_EQ(XML_BLD_MISSING, XML_BufAddCharData(&p, nullptr));

  // The room given is never passed, and a refused write leaves the text as it was.
  p = buf;
  XML_BufAddTag(&p, nullptr, "a", 1, 1);
  // The tag start takes 2 characters, the escaped attribute 10 and the closing bracket with its
  // newline 2. With the terminating null that makes 15, so 14 is refused.
  EXPECT_EQ(XML_BLD_NO_ROOM, XML_BufAddAttribute(&p, nullptr, "x", "&", 1, buf + 14));
  EXPECT_STREQ("<a", buf);
  EXPECT_EQ(XML_BLD_OK, XML_BufAddAttribute(&p, nullptr, "x", "&", 1, buf + 15));
  EXPECT_STREQ("<a x=\"&amp;\">\n", buf);
}

// Whatever the text holds, the body is well-formed (xmllint) and parses back
// to the same values.
TEST(XmlBuild, EscapedBodiesReadBack) {
  const char* values[] = {"plain", "a&b<c>d\"e'f", "&amp; stays text", "\xE2\x82\xAC"};
  std::string body(4096, 0);
  char* p = &body[0];
  XML_BufAddTag(&p, "x", "root", 1, 1);
  XML_BufAddAttribute(&p, "xmlns", "x", "urn:t", 1);
  for (const char* v : values) {
    XML_BufAddTag(&p, nullptr, "e", 1, 1);
    // The last argument decides how the tag goes on: 0 leaves it open for more attributes, 1 ends
    // the start tag and 2 closes an empty element.
    XML_BufAddAttribute(&p, nullptr, "v", v, 0);
    XML_BufAddAttribute(&p, nullptr, "w", v, 1);
    XML_BufAddCharData(&p, v);
    XML_BufAddTag(&p, nullptr, "e", 0, 0);
    XML_BufAddTag(&p, nullptr, "f", 1, 1);
    XML_BufAddAttribute(&p, nullptr, "v", v, 2);
  }
  XML_BufAddTag(&p, "x", "root", 0, 0);
  // Cuts off the unused zero bytes, which would otherwise become part of the document.
  body.resize(p - body.data());

  char path[] = "/tmp/xml_bld_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(body.size()), write(fd, body.data(), body.size()));
  close(fd);
  int status = 0;
  std::string out = run_cmd(std::string("xmllint --noout ") + path + " 2>&1", &status);
  unlink(path);
  EXPECT_EQ(0, status) << out << body;

  XmlRec rec;
  ASSERT_EQ(XML_SUCCESS, xml_parse_pieces(body, {}, &rec));
  std::vector<std::string> want = {"TAG x:root", "ATTR xmlns:x=urn:t", "TAG_END"};
  for (const char* v : values) {
    std::string s = v;
    // Both attributes and the text must come back unescaped, so the text "&amp; stays text"
    // returns with its reference intact.
    want.insert(want.end(), {"TAG e", "ATTR v=" + s, "ATTR w=" + s, "TAG_END", "TEXT " + s,
                             "ETAG e", "TAG f", "ATTR v=" + s, "TAG_END/"});
  }
  want.push_back("ETAG x:root");
  EXPECT_EQ(want, rec.evts);
}

}  // namespace
