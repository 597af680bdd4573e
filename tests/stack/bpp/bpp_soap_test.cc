/*
 * Checks the SOAP layer by itself: the functions that write a message into packets and the parser
 * that reads one. build calls the writer packet after packet until nothing is left over, then adds
 * the closing tags and fills in the length; Parse feeds pieces of text to the parser in printer
 * mode and keeps one record for each. The tests compare messages built with large and small
 * packets, read built messages back, and parse hand-made documents with a known result code and
 * attribute list. GkiEnv has to run first, as the records hold GKI buffers.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bpp_soap.h"
#include "bpp_soap_test_tbls.h"
#include "bpp_test_util.h"

namespace {

class GkiEnv : public ::testing::Environment {
 public:
  void SetUp() override { GKI_init(); }
};
// Registered while the globals are set up, so GKI_init runs before the first test; gtest owns the
// object and deletes it.
const auto* const k_env_reg = ::testing::AddGlobalTestEnvironment(new GkiEnv);

// Writes a whole message (head, items, status) in packets of `room` bytes.
struct Msg {
  std::vector<std::string> pkts;
  std::string all() const {
    std::string s;
    for (auto& p : pkts) s += p;
    return s;
  }
};

// Makes one packet per pass: first the head, then the items, then the status. What does not fit
// goes on in the next pass, and the position is kept in ch.head_mask, in idx with ch.p_leftover,
// and in status. The last packet may exceed room, because the closing tags are appended here and
// not by the writer.
Msg build(const char* op, bool rsp, std::vector<tBPP_ATTR> items, UINT16 room, UINT16 status) {
  Msg m;
  tBPP_SOAP_CHAN ch = {};
  std::vector<char> body(room + 1);
  BT_HDR hdr = {};
  ch.pkt.p_pkt = &hdr;
  ch.pkt.p_body = body.data();
  ch.pkt.body_room = room;
  ch.head_mask = BPP_HEAD_ALL;
  tBPP_ATTR_LIST list = {};
  list.p_attr = items.data();
  list.count = static_cast<UINT8>(items.size());
  UINT8 idx = 0;
  for (int guard = 0; guard < 1000; guard++) {
    ch.pkt.body_len = 0;
    ch.pkt.final = 1;
    // 4 means that the head is not finished: the packet goes out and head_mask tells which parts
    // remain. When the head ends in this packet, the items follow in the same one.
    if (ch.head_mask && bpp_isb_head_tags(op, &ch.pkt, rsp, &ch.head_mask) == 4) {
      m.pkts.emplace_back(body.data(), ch.pkt.body_len);
      continue;
    }
    idx = bpp_isb_add_attribute(&list, &ch.pkt, &ch.media_pos, idx, &ch.p_leftover);
    if (ch.p_leftover || idx < list.count) {
      m.pkts.emplace_back(body.data(), ch.pkt.body_len);
      continue;
    }
    UINT8 r = bpp_isb_chk_end(&ch, idx, &list, status);
    m.pkts.emplace_back(body.data(), ch.pkt.body_len);
    if (r == 0) break;
    // The status did not fit. The items are all written by now, so idx stays at the count and the
    // next pass only has to write the status, taken back from ch.
    EXPECT_EQ(4, r);
    EXPECT_EQ(255, ch.next_idx);
    status = ch.op_status;
  }
  bpp_isb_free_chan(&ch);
  std::string tail = std::string("</u:") + op + ">\n</s:Body>\n</s:Envelope>\n";
  m.pkts.back() += tail;
  std::string& first = m.pkts.front();
  EXPECT_EQ(16, hdr.event);
  std::string whole = m.all();
  size_t env = whole.find("\r\n\r\n");
  EXPECT_NE(std::string::npos, env);
  // The length is known only now, so it is written over the field in the first packet, which must
  // hold that field whole. It leaves out the head and the four characters that end it.
  EXPECT_TRUE(bpp_isb_set_content_len(&first[0], static_cast<UINT32>(whole.size() - env - 4)));
  return m;
}

std::string envelope(const std::string& msg) {
  return msg.substr(msg.find("\r\n\r\n") + 4);
}

struct Parse {
  tBPP_ISP_CB cb = {};
  tXML_PARSER_STATE xml;
  std::vector<tBPP_SOAP_REQ> recs;
  std::vector<std::string> store;
  std::vector<UINT16> res;
  // Each piece is parsed into a record of its own, as the printer does.
  void run(const std::vector<std::string>& pieces) {
    bpp_isp_init_state(&cb, &xml, &bpp_test_tbls);
    store = pieces;
    // The records are zeroed and brought to their full number before the first piece, since p_rec
    // points into the vector.
    recs.assign(pieces.size(), tBPP_SOAP_REQ{});
    for (size_t i = 0; i < store.size(); i++) {
      store[i].push_back(0);
      // res and skip start afresh for each piece, while the rest of cb and xml carries the parse
      // over from the piece before.
      cb.res = 0;
      cb.skip = 0;
      cb.p_rec = &recs[i];
      tXML_INPUT in{&store[i], &store[i][0], &store[i][0] + store[i].size() - 1};
      res.push_back(bpp_isp_parse(&cb, &xml, &in, BPP_ISP_MODE_PRINTER));
    }
    bpp_isp_close(&cb);
  }
  std::vector<int> list(size_t i) const {
    std::vector<int> v;
    for (int k = 0; k < recs[i].count; k++) v.push_back(recs[i].p_list[k]);
    return v;
  }
  ~Parse() {
    for (auto& r : recs) {
      if (r.p_list) GKI_freebuf(r.p_list);
      if (r.p_attrs) GKI_freebuf(r.p_attrs);
    }
  }
};

const char k_head[] =
    "CONTENT-LENGTH: 0    \r\nCONTENT-TYPE: text/xml;charset=\"utf-8\"     \r\n"
    "SOAPACTION: \"urn:schemas-bluetooth-org:service:Printer:1#GetPrinterAttributes\"\r\n\r\n";
const char k_env[] =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<s:Body>";
std::string gpa(const std::string& inner) {
  return std::string(k_head) + k_env +
         "<u:GetPrinterAttributes xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">\n" +
         inner + "</u:GetPrinterAttributes>\n</s:Body>\n</s:Envelope>\n";
}
const std::string k_two =
    "<RequestedPrinterAttributes><PrinterAttribute>PrinterName</PrinterAttribute>"
    "<PrinterAttribute>PrinterState</PrinterAttribute></RequestedPrinterAttributes>\n";

TEST(BppSoapBuild, HeadOfRequestAndResponse) {
  Msg rq = build("GetPrinterAttributes", false, {}, 1000, 0xFFFF);
  ASSERT_EQ(1u, rq.pkts.size());
  std::string r = rq.all();
  EXPECT_EQ(0, r.compare(0, 16, k_head, 16));
  EXPECT_EQ(std::to_string(envelope(r).size()), r.substr(16, r.find(' ', 16) - 16));
  // The length takes five characters from offset 16 and varies, so it is left out here: offsets 21
  // to 67 hold its line end and the CONTENT-TYPE line, and SOAPACTION starts at 68. The check
  // above needs a length of at most four digits, so that a blank follows it.
  EXPECT_EQ(0, r.compare(21, 47, k_head + 21, 47));
  EXPECT_EQ(std::string(k_head).substr(68), r.substr(68, strlen(k_head) - 68));
  EXPECT_NE(std::string::npos, r.find("\r\n\r\n<s:Envelope"));
  EXPECT_NE(std::string::npos, xmllint(envelope(r)).find("rc=0")) << r;

  std::string s = build("GetPrinterAttributesResponse", true, {}, 1000, 0).all();
  EXPECT_EQ(std::string::npos, s.find("SOAPACTION"));
  EXPECT_NE(std::string::npos, s.find("\"     \r\n\r\n<s:Envelope"));
  EXPECT_NE(std::string::npos, s.find("<u:GetPrinterAttributesResponse xmlns:u="));
  EXPECT_NE(std::string::npos, s.find("<OperationStatus>0x0000</OperationStatus>"));
  EXPECT_NE(std::string::npos, xmllint(envelope(s)).find("rc=0")) << s;
}

TEST(BppSoapBuild, HeadThatDoesNotFitGoesOnInTheNextPacket) {
  std::string one = build("CreateJob", false, {}, 2000, 0xFFFF).all();
  Msg m = build("CreateJob", false, {}, 100, 0xFFFF);
  EXPECT_GT(m.pkts.size(), 2u);
  EXPECT_EQ(one, m.all());
  // The last packet is left out because build appends the closing tags to it whatever the room.
  for (size_t i = 0; i + 1 < m.pkts.size(); i++) EXPECT_LE(m.pkts[i].size(), 100u);
}

std::vector<tBPP_ATTR> job_items(const char* name, const char* formats) {
  // Static because v[6] still points at the array after the return; name and formats have to
  // outlive the list in the same way. For the media item, len counts entries, not bytes.
  static tBPP_LOADED_MEDIA media[2] = {{"iso_a4_210x297mm", 1}, {"na_letter_8.5x11in", 25}};
  std::vector<tBPP_ATTR> v(9);
  v[0].value = 300, v[0].type = BPP_ATTR_NUM, v[0].attr_id = 27;
  v[1].p = name, v[1].len = static_cast<UINT16>(strlen(name)), v[1].type = BPP_ATTR_TEXT,
  v[1].attr_id = 24;
  v[2].p = formats, v[2].len = static_cast<UINT16>(strlen(formats)), v[2].type = BPP_ATTR_TEXT,
  v[2].attr_id = 5;
  v[3].value = (1 << 4) | (1 << 6), v[3].type = BPP_ATTR_SIDES_SET, v[3].attr_id = 8;
  v[4].value = 3, v[4].type = BPP_ATTR_JOB_ST, v[4].attr_id = 21;
  v[5].value = 1, v[5].type = BPP_ATTR_BOOL, v[5].attr_id = 6;
  v[6].p = media, v[6].len = 2, v[6].type = BPP_ATTR_MEDIA_LOADED, v[6].attr_id = 13;
  v[7].value = 0, v[7].type = BPP_ATTR_PR_ST, v[7].attr_id = 3;  // bad index: left out
  v[8].value = 4000000000u, v[8].type = BPP_ATTR_NUM, v[8].attr_id = 15;
  return v;
}

TEST(BppSoapBuild, ItemsInSmallPacketsAreWrittenOnceAndInOrder) {
  auto items = job_items("report <Q3> & notes", "application/pdf,text/plain,image/jpeg");
  std::string one = build("GetPrinterAttributesResponse", true, items, 8000, 0).all();
  Msg m = build("GetPrinterAttributesResponse", true, items, 100, 0);
  EXPECT_EQ(one, m.all());
  EXPECT_GT(m.pkts.size(), 5u);
  const char* want[] = {
      "<Copies>300</Copies>",
      "<JobName>report &lt;Q3&gt; &amp; notes</JobName>",
      "<DocumentFormatsSupported><DocumentFormat>application/pdf</DocumentFormat>\n"
      "<DocumentFormat>text/plain</DocumentFormat>\n<DocumentFormat>image/jpeg"
      "</DocumentFormat>\n</DocumentFormatsSupported>",
      "<SidesSupported><Sides>one-sided</Sides>\n<Sides>two-sided-short-edge"
      "</Sides>\n</SidesSupported>",
      "<JobState>stopped</JobState>",
      "<ColorSupported>true</ColorSupported>",
      "<LoadedMediumSize>na_letter_8.5x11in</LoadedMediumSize>\n"
      "<LoadedMediumType>photographic</LoadedMediumType>",
      "<QueuedJobCount>4000000000</QueuedJobCount>",
      "<OperationStatus>0x0000</OperationStatus>"};
  size_t at = 0;
  // Each search starts where the previous text was found, which checks the order; the second
  // search from p + 1 checks that nothing is written twice.
  for (const char* w : want) {
    size_t p = one.find(w, at);
    EXPECT_NE(std::string::npos, p) << w << "\n" << one;
    if (p != std::string::npos) at = p;
    EXPECT_EQ(std::string::npos, one.find(w, p + 1)) << "twice: " << w;
  }
  EXPECT_EQ(std::string::npos, one.find("PrinterState"));
  EXPECT_NE(std::string::npos, xmllint(envelope(one)).find("rc=0")) << one;
  // CONTENT-LENGTH is the length of the envelope.
  EXPECT_EQ(std::to_string(envelope(one).size()), one.substr(16, one.find(' ', 16) - 16));
}

TEST(BppSoapRoundTrip, CreateJobKeepsNumbersAndText) {
  std::vector<tBPP_ATTR> items(2);
  items[0].value = 300, items[0].type = BPP_ATTR_NUM, items[0].attr_id = 27;
  const char* name = "a<b & \"c\"";
  items[1].p = name, items[1].len = static_cast<UINT16>(strlen(name));
  items[1].type = BPP_ATTR_TEXT, items[1].attr_id = 24;
  std::string msg = build("CreateJob", false, items, 1000, 0xFFFF).all();
  EXPECT_NE(std::string::npos, xmllint(envelope(msg)).find("rc=0")) << msg;
  Parse p;
  p.run({msg});
  EXPECT_EQ(0, p.res[0]);
  EXPECT_EQ(BPP_SOAP_CREATE_JOB, p.cb.op);
  ASSERT_EQ(2, p.recs[0].n_attrs);
  EXPECT_EQ(300u, p.recs[0].p_attrs[0].value);
  EXPECT_EQ(std::string(name), static_cast<const char*>(p.recs[0].p_attrs[1].p));
  // Passes when the record names the stored string as its owner or has no owner; any other pointer
  // fails.
  EXPECT_EQ(nullptr, p.recs[0].p_owner == &p.store[0] ? nullptr : p.recs[0].p_owner);
}

struct Case {
  const char* what;
  std::string doc;
  UINT16 res;
  std::vector<int> list;
};

TEST(BppSoapParse, GetPrinterAttributesRequests) {
  std::string bad_attr = gpa(k_two);
  bad_attr.replace(bad_attr.find("<s:Body>"), 8, "<s:Body foo=\"1\">");
  std::string long_pfx = gpa(k_two);
  for (const char* from : {"<u:", "</u:", "xmlns:u"}) {
    size_t at = 0;
    std::string f(from), to = f;
    to.replace(to.find('u'), 1, "uvw");
    while ((at = long_pfx.find(f, at)) != std::string::npos) {
      long_pfx.replace(at, f.size(), to);
      // Going on behind the new text matters: xmlns:uvw still contains xmlns:u and would otherwise
      // be matched again without end.
      at += to.size();
    }
  }
  std::string empty_op = std::string(k_head) + k_env +
                         "<u:GetPrinterAttributes xmlns:u=\"urn:schemas-bluetooth-org:service:"
                         "Printer:1\"/></s:Body></s:Envelope>";
  std::string bad_enc = gpa(k_two);
  bad_enc.replace(bad_enc.find("soap/encoding/"), 14, "soap/encodin/");
  std::string bad_ns = gpa(k_two);
  // The closing quote and bracket in the search pass over the SOAPACTION line, where Printer:1 is
  // followed by a # instead.
  bad_ns.replace(bad_ns.find("Printer:1\">"), 9, "Printer:2");
  std::string foreign = gpa(k_two);
  foreign.replace(foreign.find("<s:Body>"), 8, "<x:Body>");
  // Both tags are renamed, so the document stays balanced and only the undeclared prefix is wrong.
  foreign.replace(foreign.find("</s:Body>"), 9, "</x:Body>");
  // A skipped element or a wrong encoding style gives 1 and the rest is still read; a wrong
  // service namespace or a missing operation gives 5. An unknown attribute name leaves the result
  // at 0 and, with nothing else listed, the list falls back to BPP_ATTR_ALL.
  const Case cases[] = {
      {"two names", gpa(k_two), 0, {1, 3}},
      {"none listed", gpa(""), 0, {BPP_ATTR_ALL}},
      {"empty operation element", empty_op, 0, {BPP_ATTR_ALL}},
      {"unknown element skipped",
       gpa("<Vendor a=\"1\"><x>y</x><Vendor/></Vendor>" + k_two),
       1,
       {1, 3}},
      {"unknown attribute value",
       gpa("<RequestedPrinterAttributes><PrinterAttribute>Foo"
           "</PrinterAttribute></RequestedPrinterAttributes>"),
       0,
       {BPP_ATTR_ALL}},
      {"attribute without prefix on plain element", bad_attr, 5, {}},
      {"three-character prefix", long_pfx, 5, {}},
      {"prefix of no open level: skipped", foreign, 1, {BPP_ATTR_ALL}},
      {"wrong encoding style", bad_enc, 1, {1, 3}},
      {"wrong service namespace", bad_ns, 5, {}},
      {"no operation", std::string(k_env) + "</s:Body></s:Envelope>", 5, {}},
      // Refused: the parse stops there.
      {"text after the end", gpa(k_two) + "<s:Envelope/>", XML_STOPPED, {1, 3}},
  };
  for (const auto& c : cases) {
    Parse p;
    p.run({c.doc});
    EXPECT_EQ(c.res, p.res[0]) << c.what;
    if (c.res < 5) {
      EXPECT_EQ(c.list, p.list(0)) << c.what;
    }
    EXPECT_EQ(0, p.recs[0].complete) << c.what;
  }
}

TEST(BppSoapParse, RequestInTwoPieces) {
  std::string doc = gpa(k_two);
  // 30 is the length of PrinterName with its closing tag, so a cut beyond first leaves the first
  // name whole in the first piece.
  size_t first = doc.find("PrinterName</PrinterAttribute>") + 30;
  const size_t cuts[] = {
      doc.find("PrinterAttribute>PrinterState") + 5,  // inside a start tag's name
      doc.find("PrinterState</") + 7,                 // inside character data
  };
  for (size_t cut : cuts) {
    ASSERT_GT(cut, first);
    Parse p;
    p.run({doc.substr(0, cut), doc.substr(cut)});
    EXPECT_EQ(XML_NO_END, p.res[0]) << cut;
    // Each record gets the names whose elements end in its piece: 1 stays in the first record and
    // is not repeated, while 3 appears only once the second piece completes it.
    EXPECT_EQ(std::vector<int>{1}, p.list(0)) << cut;
    EXPECT_EQ(0, p.res[1]) << cut;
    EXPECT_EQ(std::vector<int>{3}, p.list(1)) << cut;
  }
}

TEST(BppSoapParse, SenderFindsTheOperationInTheResponse) {
  std::string msg = build("CreateJobResponse", true, {}, 1000, 0).all();
  tBPP_ISP_CB cb = {};
  tXML_PARSER_STATE xml;
  bpp_isp_init_state(&cb, &xml, &bpp_test_tbls);
  tXML_INPUT in{NULL, &msg[0], &msg[0] + msg.size()};
  // No record is set for this mode. The operation is recognised from CreateJobResponse, the
  // request's name with Response added, and gives the same code as the request.
  bpp_isp_parse(&cb, &xml, &in, BPP_ISP_MODE_SENDER);
  EXPECT_EQ(BPP_SOAP_CREATE_JOB, cb.op);
  EXPECT_NE(nullptr, cb.p_rsp);
  bpp_isp_close(&cb);
}

}  // namespace
