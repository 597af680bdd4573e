#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "xml_test_util.h"

namespace {

using V = std::vector<std::string>;

struct OneShot {
  const char* doc;
  V evts;
  tXML_RESULT res;
};

// Whole documents in one piece: the events and the result.
TEST(XmlParse, OnePieceDocuments) {
  const OneShot cases[] = {
      {"<a x=\"1\">hi</a>", {"TAG a", "ATTR x=1", "TAG_END", "TEXT hi", "ETAG a"}, XML_SUCCESS},
      {"<a x='1'/>", {"TAG a", "ATTR x=1", "TAG_END/"}, XML_SUCCESS},
      {"<?xml version=\"1.0\"?><a/>", {"TAG a", "TAG_END/"}, XML_WARNING},
      {"<!-- c --><a/>", {"TAG a", "TAG_END/"}, XML_SUCCESS},
      {"<!DOCTYPE a [<!ENTITY e \"x>\">]><a/>", {"TAG a", "TAG_END/"}, XML_WARNING},
      {"<a><![CDATA[<q>]]>z</a>", {"TAG a", "TAG_END", "TEXT z", "ETAG a"}, XML_WARNING},
      {"<a:b:c x:y:z=\"v\"></a:b:c>",
       {"TAG a:b:c", "ATTR x:y:z=v", "TAG_END", "ETAG a:b:c"},
       XML_SUCCESS},
      {"<a>y<!--c-->x</a>", {"TAG a", "TAG_END", "TEXT y", "TEXT x", "ETAG a"}, XML_SUCCESS},
      {"<a>&lt;&amp;&#65;&foo;</a>", {"TAG a", "TAG_END", "TEXT <&A&foo;", "ETAG a"}, XML_SUCCESS},
      // Numeric references become UTF-8; an ampersand made by a reference is
      // not read again.
      {"<a v='&#x20AC;&#233;&#x1F600;&amp;lt;'>&#0;&#xD800;</a>",
       {"TAG a", "ATTR v=\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80&lt;", "TAG_END", "TEXT &#0;&#xD800;",
        "ETAG a"},
       XML_SUCCESS},
      {"<a>x\r\ny  </a>", {"TAG a", "TAG_END", "TEXT x\r\ny", "ETAG a"}, XML_SUCCESS},
      {"<a k = \"q>'\"\n\tj='\"'>t</a >",
       {"TAG a", "ATTR k=q>'", "ATTR j=\"", "TAG_END", "TEXT t", "ETAG a"},
       XML_SUCCESS},
      {"", {}, XML_SUCCESS},
      {" \r\n\t ", {}, XML_SUCCESS},
      {"</a>", {}, XML_ERR},
      {"<a x=1>", {"TAG a"}, XML_ERR},
      {"<a x>", {"TAG a"}, XML_ERR},
      {"<a / >", {"TAG a"}, XML_ERR},
      {"<a><!FOO></a>", {"TAG a", "TAG_END"}, XML_ERR},
      {"<a></>", {"TAG a", "TAG_END"}, XML_ERR},
      {"<a>x<b", {"TAG a", "TAG_END", "TEXT x"}, XML_NO_END},
  };
  for (const auto& c : cases) {
    XmlRec rec;
    EXPECT_EQ(c.res, xml_parse_pieces(c.doc, {}, &rec)) << c.doc;
    EXPECT_EQ(c.evts, rec.evts) << c.doc;
  }
}

// A document with long tokens (longer than the replay buffer), every kind of
// construct, references and CR LF pairs.
std::string rich_doc(bool cdata = true) {
  std::string longv(700, 'v');
  std::string longt;
  for (int i = 0; i < 60; i++) longt += (i ? " word&amp;" : "word&amp;") + std::to_string(i);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE images-listing>\n"
         "<!-- listing -->\n<p:images-listing xmlns:p=\"urn:x\" version=\"1.0\">\r\n"
         " <image handle=\"1000001\" created=\"20250101T120000Z\"/>\n"
         " <image handle='1000002' name=\"" +
         longv +
         "\" ></image>\n"
         " <text>" +
         longt + "</text>" + (cdata ? "<![CDATA[ skipped ]]>" : "") +
         "\n"
         " <q a=\"&lt;&#x3E;&quot;&apos;&#x20AC;\">&#65;&#x42;&#067;</q>\n"
         "</p:images-listing >\n";
}

// Cutting a body anywhere changes nothing: no token is lost or split.
TEST(XmlParse, SameEventsAtEveryCut) {
  const std::string doc = rich_doc();
  XmlRec whole;
  ASSERT_EQ(XML_WARNING, xml_parse_pieces(doc, {}, &whole));
  ASSERT_GT(whole.evts.size(), 15u);
  for (size_t cut = 0; cut <= doc.size(); cut++) {
    XmlRec rec;
    tXML_RESULT res = xml_parse_pieces(doc, {cut}, &rec);
    ASSERT_TRUE(res == XML_SUCCESS || res == XML_WARNING) << cut;
    ASSERT_EQ(whole.evts, rec.evts) << "cut at " << cut;
  }
  // Small pieces, so that one token spans many of them; and a parser with a
  // replay buffer of 16 bytes.
  for (size_t step : {1, 3, 7, 64}) {
    std::vector<size_t> cuts;
    for (size_t c = step; c < doc.size(); c += step) cuts.push_back(c);
    for (UINT16 cap : {16, 100}) {
      XmlRec rec;
      xml_parse_pieces(doc, cuts, &rec, cap);
      ASSERT_EQ(whole.evts, rec.evts) << "step " << step << " cap " << cap;
    }
  }
}

// A callback that pauses gets the same event again when the call is repeated,
// also when the pause falls inside a construct carried over from a piece.
TEST(XmlParse, PausesResumeAtTheEvent) {
  const std::string doc = rich_doc();
  XmlRec whole;
  xml_parse_pieces(doc, {}, &whole);
  for (int every : {2, 3, 7}) {
    for (size_t cut : {size_t(0), size_t(150), size_t(300), doc.size() / 2}) {
      XmlRec rec;
      rec.pause_every = every;
      std::vector<size_t> cuts;
      if (cut) cuts.push_back(cut);
      xml_parse_pieces(doc, cuts, &rec);
      ASSERT_EQ(whole.evts, rec.evts) << every << " " << cut;
    }
  }
}

TEST(XmlParse, TailEventsAndResults) {
  // A start tag, text and a lone '<': the text waits for what follows it.
  XmlRec rec;
  tXML_PARSER_STATE st;
  auto cb = [](tXML_PARSE_EVENT e, tXML_EVT_DATA*, void* u) -> BOOLEAN {
    static_cast<std::vector<int>*>(u)->push_back(e);
    return 1;
  };
  std::vector<int> evts;
  XML_InitPars(&st, cb, &evts);
  char replay[200];
  st.last_bfr.p = replay;
  st.last_bfr.len = sizeof(replay);
  char p1[] = "<a x='1'>hi<";
  char p2[] = "/a>";
  tXML_INPUT in1{nullptr, p1, p1 + strlen(p1)};
  EXPECT_EQ(XML_NO_END, XML_MulParse(&st, &in1));
  EXPECT_EQ((std::vector<int>{XML_TAG, XML_ATTRIBUTE, XML_TAG_END, XML_MARK, XML_CHARDATA, XML_MARK,
                              XML_END, XML_PARTIAL}),
            evts);
  EXPECT_EQ(2, st.status);
  evts.clear();
  tXML_INPUT in2{nullptr, p2, p2 + strlen(p2)};
  EXPECT_EQ(XML_SUCCESS, XML_MulParse(&st, &in2));
  EXPECT_EQ((std::vector<int>{XML_COPY, XML_ETAG, XML_MARK, XML_END}), evts);
  EXPECT_EQ(3, st.status);
  XML_ClosePars(&st);

  // Without a replay buffer a cut construct is reported as not complete.
  XmlRec none;
  EXPECT_EQ(XML_NO_END, xml_parse_pieces("<a><b x='12", {}, &none, 0));
  // A construct longer than the parser keeps is an error, not lost text.
  XmlRec big;
  std::string huge = "<a>" + std::string(XML_MAX_TAIL + 10, 'x');
  std::vector<size_t> cuts;
  for (size_t c = 4096; c < huge.size(); c += 4096) cuts.push_back(c);
  EXPECT_EQ(XML_ERR, xml_parse_pieces(huge, cuts, &big));
}

std::string write_tmp(const std::string& body) {
  char path[] = "/tmp/xml_test_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(body.size()), write(fd, body.data(), body.size()));
  close(fd);
  return path;
}

// xmllint reads the same bodies; its canonical form must be what our events
// describe (blank-only text between elements aside, which we do not report).
TEST(XmlParse, SameDocumentAsXmllint) {
  std::string listing = "<images-listing version=\"1.0\">\n";
  for (int i = 0; i < 300; i++) {
    char line[160];
    snprintf(line, sizeof(line),
             "<image handle=\"%07d\" created=\"20250101T%06dZ\" name='a&amp;b &#x20AC; \"%d\"'/>\n",
             i, i, i);
    listing += line;
  }
  listing += "</images-listing>\n";
  const std::string docs[] = {
      rich_doc(false),
      listing,
      "<r xmlns=\"urn:a\" z=\"1\" a=\"&lt;&gt;\"><s>t &amp; u</s><e/><!-- x --><f "
      "q='&quot;'>v</f></r>",
  };
  for (const auto& doc : docs) {
    std::string path = write_tmp(doc);
    int status = 0;
    std::string ref = run_cmd("xmllint --c14n " + path, &status);
    unlink(path.c_str());
    ASSERT_EQ(0, status) << doc;
    ref = std::regex_replace(ref, std::regex("<!--[^>]*-->"), "");
    ref = std::regex_replace(ref, std::regex(">\\s+<"), "><");
    while (!ref.empty() && ref.back() == '\n') ref.pop_back();
    ref.erase(0, ref.find('<'));
    XmlRec rec;
    xml_parse_pieces(doc, {doc.size() / 3}, &rec);
    EXPECT_EQ(ref, xml_canonical(rec.evts));
  }
}

}  // namespace
