/*
 * Carries SOAP messages between the two ends of the protocol and checks that one end reads what
 * the other wrote. Requests made by sender_request go packet by packet into PrinterParse, which
 * gives each packet a record of its own; answers made by printer_answer go through sender_parse
 * into one control block. Several messages are sent with both 4000 and 100 bytes of room, so
 * values are gathered over the records before they are compared. Parsed results are read before
 * PrinterParse is destroyed or BPP_FreePrAttrMem runs.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bpp_psp.h"
#include "bpp_ssp.h"
#include "bpp_test_util.h"

namespace {

// The printer parses each packet of the request; the records of all pieces.
struct PrinterParse {
  tBPP_ISP_CB cb = {};
  tXML_PARSER_STATE xml;
  // store and recs get their full number of elements before the first parse and keep it, because
  // the parser is handed the addresses of those elements.
  std::vector<std::string> store;
  std::vector<tBPP_SOAP_REQ> recs;
  std::vector<UINT8> res;
  void run_req(const Packets& p) { run(p.pkts); }
  void run(const std::vector<std::string>& pkts) {
    bpp_isp_init_state(&cb, &xml, &bpp_psp_tbls);
    store = pkts;
    recs.resize(pkts.size());
    for (size_t i = 0; i < store.size(); i++) {
      // The added zero ends the text for the parser but is not counted in the length, hence size()
      // - 1.
      store[i].push_back(0);
      res.push_back(bpp_psp_parse(&cb, &xml, &store[i][0], static_cast<UINT16>(store[i].size() - 1),
                                  &recs[i]));
    }
    bpp_isp_close(&cb);
  }
  ~PrinterParse() {
    // The records are still read after bpp_isp_close, so their lists are given back only here,
    // once per record.
    for (auto& r : recs) bpp_psp_free_req(&r);
  }
};

TEST(BppPrinterSoap, RequestsReachThePrinterIntact) {
  tBPP_JOB_DESC d = {};
  d.job_name = "Q3 report";
  d.doc_format = "application/pdf";
  d.copies = 300;
  d.sides = 3;
  d.media_type = 25;
  d.cancel_on_lost_link = 0;
  tBPP_ATTR_LIST l;
  // The list is built once, serves both packet sizes below and is freed only at the end of the
  // test.
  ASSERT_TRUE(bpp_build_soap_req(&d, &l));
  for (UINT16 room : {4000, 100}) {
    {
      PrinterParse p;
      p.run_req(sender_request({BPP_SOAP_CREATE_JOB, 0, 0, NULL, 0, &l}, room));
      EXPECT_EQ(BPP_PSP_DONE, p.res.back()) << room;
      std::vector<std::string> got;
      for (auto& r : p.recs)
        for (int i = 0; i < r.n_attrs; i++) {
          const tBPP_ATTR& a = r.p_attrs[i];
          got.push_back(std::to_string(a.attr_id) + "=" +
                        (a.type == BPP_ATTR_TEXT ? std::string(static_cast<const char*>(a.p))
                                                 : std::to_string(a.value)));
        }
      // The order is that of the built list, numbers before texts, not that of the assignments to
      // d. 300 does not fit in a byte, and the blank in the job name arrives as an underscore.
      EXPECT_EQ((std::vector<std::string>{"27=300", "28=3", "33=25", "34=0", "24=Q3_report",
                                          "26=application/pdf"}),
                got)
          << room;
    }
    {
      PrinterParse p;
      // A mask with all 32 bits set has to yield just the ids 1 to 19 in rising order; the bits
      // beyond them add nothing.
      p.run_req(sender_request({BPP_SOAP_GET_PR_ATTR, 0xFFFFFFFF, 0, NULL, 0, NULL}, room));
      EXPECT_EQ(BPP_PSP_DONE, p.res.back());
      std::vector<int> got;
      for (auto& r : p.recs)
        for (int i = 0; i < r.count; i++) got.push_back(r.p_list[i]);
      ASSERT_EQ(19u, got.size()) << room;
      for (int k = 0; k < 19; k++) EXPECT_EQ(k + 1, got[k]);
    }
    {
      PrinterParse p;
      // Bits 4 and 9 come back as ids 20 and 25, so for job attributes the id is the bit number
      // plus 16.
      p.run_req(
          sender_request({BPP_SOAP_GET_JOB_ATTR, (1u << 4) | (1u << 9), 77, NULL, 0, NULL}, room));
      EXPECT_EQ(BPP_PSP_DONE, p.res.back());
      std::vector<int> got;
      UINT32 id = 0;
      for (auto& r : p.recs) {
        for (int i = 0; i < r.count; i++) got.push_back(r.p_list[i]);
        if (r.job_id) id = r.job_id;
      }
      EXPECT_EQ(77u, id);
      EXPECT_EQ((std::vector<int>{20, 25}), got);
    }
  }
  for (tBPP_SOAP_OP op : {BPP_SOAP_CANCEL_JOB, BPP_SOAP_GET_EVENT}) {
    PrinterParse p;
    p.run_req(sender_request({op, 0, 4000000000u, NULL, 0, NULL}, 4000));
    EXPECT_EQ(BPP_PSP_DONE, p.res[0]);
    EXPECT_EQ(4000000000u, p.recs[0].job_id);
    PrinterParse none;
    // A job id of 0 counts as none: both operations need one, so the parser refuses the request.
    none.run_req(sender_request({op, 0, 0, NULL, 0, NULL}, 4000));
    EXPECT_EQ(BPP_PSP_REJECT, none.res[0]) << "no JobId";
  }
  {
    PrinterParse p;
    p.run_req(sender_request({BPP_SOAP_GET_MARGINS, 0, 0, "iso_a4", 25, NULL}, 4000));
    EXPECT_EQ(BPP_PSP_DONE, p.res[0]);
    ASSERT_EQ(2, p.recs[0].n_attrs);
    EXPECT_STREQ("iso_a4", static_cast<const char*>(p.recs[0].p_attrs[0].p));
    EXPECT_EQ(25u, p.recs[0].p_attrs[1].value);
  }
  GKI_freebuf(l.p_items);
  GKI_freebuf(l.p_text);
}

// A request of operation op whose element holds inner.
std::string job(const std::string& inner, const char* op = "CreateJob") {
  std::string r = sender_request({BPP_SOAP_CANCEL_JOB, 0, 0, NULL, 0, NULL}, 4000).pkts[0];
  // The name stands in more than one place, such as the opening and closing tags, which have to
  // agree. The search resumes at the replaced position, so op must not itself contain CancelJob.
  for (size_t a = r.find("CancelJob"); a != std::string::npos; a = r.find("CancelJob", a))
    r.replace(a, 9, op);
  // The first closing tag with the u prefix ends the operation, so inner becomes its last content.
  // The length in the head is not adjusted.
  r.insert(r.find("</u:"), inner);
  return r;
}

TEST(BppPrinterSoap, RequestEdgeCases) {
  // Booleans are read without regard to case. An unknown word drops its item but not the request:
  // Sides is lost while Copies keeps its 2. GetMargins is stricter, since it needs both size and
  // type and is refused with either one alone.
  struct {
    std::string doc;
    UINT8 res;
    std::vector<std::string> items;
  } cases[] = {
      {job("<CancelOnLostLink>TRUE</CancelOnLostLink>"), BPP_PSP_DONE, {"34=1"}},
      {job("<CancelOnLostLink>False</CancelOnLostLink>"), BPP_PSP_DONE, {"34=0"}},
      {job("<CancelOnLostLink>maybe</CancelOnLostLink>"), BPP_PSP_DONE, {}},
      {job("<Sides>sideways</Sides><Copies>2</Copies>"), BPP_PSP_DONE, {"27=2"}},
      {job("<MediaSize>a4</MediaSize>", "GetMargins"), BPP_PSP_REJECT, {}},
      {job("<MediaType>labels</MediaType>", "GetMargins"), BPP_PSP_REJECT, {}},
  };
  for (auto& c : cases) {
    PrinterParse p;
    p.run({c.doc});
    EXPECT_EQ(c.res, p.res[0]) << c.doc;
    std::vector<std::string> got;
    for (int i = 0; p.recs[0].p_attrs && i < p.recs[0].n_attrs; i++)
      got.push_back(std::to_string(p.recs[0].p_attrs[i].attr_id) + "=" +
                    std::to_string(p.recs[0].p_attrs[i].value));
    if (c.res == BPP_PSP_DONE) {
      EXPECT_EQ(c.items, got) << c.doc;
    }
  }
}

// Texts longer than the replay buffer and cut by the pieces: the parser
// reports them from a replay buffer that it grows, and so moves, while the
// record still holds them; every record is read after the last piece.
TEST(BppPrinterSoap, TextsCutByPiecesStayIntact) {
  const std::string name(300, 'n'), fmt(600, 'f');
  const std::string doc =
      job("<JobName>" + name + "</JobName><DocumentFormat>" + fmt + "</DocumentFormat>");
  // Steps of 97 spread the 300-character name over at least four pieces and the 600-character
  // format over at least seven; steps of 150 spread the format over at least four.
  for (size_t step : {636, 150, 97}) {
    std::vector<std::string> pieces;
    for (size_t off = 0; off < doc.size(); off += step) pieces.push_back(doc.substr(off, step));
    PrinterParse p;
    p.run(pieces);
    EXPECT_EQ(BPP_PSP_DONE, p.res.back()) << step;
    std::vector<std::string> got;
    for (auto& r : p.recs)
      for (int i = 0; r.p_attrs && i < r.n_attrs; i++)
        got.push_back(std::to_string(r.p_attrs[i].attr_id) + "=" +
                      static_cast<const char*>(r.p_attrs[i].p));
    // Just two items are expected in total: a piece that only continues a text must not add an
    // item for its part.
    EXPECT_EQ((std::vector<std::string>{"24=" + name, "26=" + fmt}), got) << step;
  }
}

UINT8 sender_parse(tBPP_SSP_CB* s, const std::vector<std::string>& pkts) {
  bpp_ssp_init(s);
  UINT8 r = 0;
  for (const auto& pk : pkts) {
    // b lives for one pass only, so texts the caller reads later have to be kept outside it.
    std::vector<char> b(pk.begin(), pk.end());
    b.push_back(0);
    r = bpp_ssp_parse(s, b.data(), static_cast<UINT16>(pk.size()));
  }
  return r;
}

TEST(BppPrinterSoap, AnswersReachTheSenderIntact) {
  std::vector<tBPP_ATTR> it(3);
  it[0].value = 20, it[0].type = BPP_ATTR_NUM, it[0].attr_id = 20;  // JobId among the items
  it[1].value = 4, it[1].type = BPP_ATTR_JOB_ST, it[1].attr_id = 21;
  it[2].p = "a & b", it[2].len = 5, it[2].type = BPP_ATTR_TEXT, it[2].attr_id = 24;
  tBPP_ATTR_LIST jl = {};
  jl.p_attr = it.data();
  jl.count = 3;
  std::vector<tBPP_ATTR> pr(2);
  pr[0].value = 300, pr[0].type = BPP_ATTR_NUM, pr[0].attr_id = 7;
  pr[1].p = "Desk <1>", pr[1].len = 8, pr[1].type = BPP_ATTR_TEXT, pr[1].attr_id = 1;
  tBPP_ATTR_LIST pl = {};
  pl.p_attr = pr.data();
  pl.count = 2;
  for (UINT16 room : {4000, 100}) {
    Packets a = printer_answer({BPP_SOAP_GET_JOB_ATTR, 20, 0, &jl, NULL}, room);
    std::string all;
    for (auto& s : a.pkts) all += s;
    // The id 20 is given both as the answer's own job id and as an item, yet only one element may
    // be written; equal first and last positions rule out a second.
    EXPECT_EQ(all.find("<JobId>"), all.rfind("<JobId>")) << "JobId once";
    std::string env = all.substr(all.find("\r\n\r\n") + 4);
    // The field name with its colon and blank takes 16 characters, so the number runs from offset
    // 16 to the next blank. It counts the envelope without the head.
    EXPECT_EQ(std::to_string(env.size()), all.substr(16, all.find(' ', 16) - 16));
    EXPECT_NE(std::string::npos, xmllint(env).find("rc=0")) << all;
    EXPECT_EQ(0x20, a.codes.back());
    tBPP_SSP_CB s = {};
    EXPECT_EQ(BPP_SSP_DONE, sender_parse(&s, a.pkts)) << room;
    auto* j = static_cast<tBPP_JOB_RSP*>(bpp_ssp_rsp(&s));
    EXPECT_EQ(20u, j->job_id);
    EXPECT_EQ(4, j->job_state);
    EXPECT_STREQ("a & b", j->job_name);
    BPP_FreePrAttrMem(&s);

    Packets g = printer_answer({BPP_SOAP_GET_PR_ATTR, 0, 0x0401, &pl, NULL}, room);
    tBPP_SSP_CB s2 = {};
    EXPECT_EQ(BPP_SSP_DONE, sender_parse(&s2, g.pkts));
    auto* p = static_cast<tBPP_PR_ATTR_RSP*>(bpp_ssp_rsp(&s2));
    EXPECT_EQ(300u, p->max_copies);
    EXPECT_STREQ("Desk <1>", p->name);
    EXPECT_EQ(0x0401, p->op_status);
    BPP_FreePrAttrMem(&s2);
  }
  const struct {
    // These answers carry no item list. The CancelJob row still parses as done: 0x0407 is handed
    // on in op_status and is not turned into a parse error.
    tBPP_SOAP_ANSWER a;
    UINT8 code;
  } simple[] = {
      {{BPP_SOAP_CREATE_JOB, 5, 0, NULL, NULL}, 0x20},
      {{BPP_SOAP_CREATE_PJOB, 6, 0, NULL, NULL}, 0x20},
      {{BPP_SOAP_CANCEL_JOB, 7, 0x0407, NULL, NULL}, 0x20},
      {{BPP_SOAP_GET_MARGINS, 0, 0, NULL, "0.5in"}, 0x20},
  };
  for (const auto& c : simple) {
    Packets a = printer_answer(c.a, 4000);
    EXPECT_EQ(c.code, a.codes.back());
    tBPP_SSP_CB s = {};
    EXPECT_EQ(BPP_SSP_DONE, sender_parse(&s, a.pkts)) << int(c.a.op);
    auto* j = static_cast<tBPP_JOB_RSP*>(bpp_ssp_rsp(&s));
    EXPECT_EQ(c.a.job_id, j->job_id);
    EXPECT_EQ(c.a.op_status, j->op_status);
    if (c.a.margins) {
      EXPECT_STREQ(c.a.margins, j->margins);
    }
    BPP_FreePrAttrMem(&s);
  }
  // GetEvent stays open: Continue, not final.
  std::vector<tBPP_ATTR> ev(2);
  ev[0].value = 9, ev[0].type = BPP_ATTR_NUM, ev[0].attr_id = 20;
  ev[1].value = 2, ev[1].type = BPP_ATTR_PR_ST, ev[1].attr_id = 3;
  tBPP_ATTR_LIST el = {};
  el.p_attr = ev.data();
  el.count = 2;
  Packets e = printer_answer({BPP_SOAP_GET_EVENT, 9, 0, &el, NULL}, 4000);
  EXPECT_EQ(0x10, e.codes.back());
  tBPP_SSP_CB s = {};
  EXPECT_EQ(BPP_SSP_DONE, sender_parse(&s, e.pkts));
  auto* j = static_cast<tBPP_JOB_RSP*>(bpp_ssp_rsp(&s));
  EXPECT_EQ(9u, j->job_id);
  EXPECT_EQ(2, j->pr_state);
  BPP_FreePrAttrMem(&s);
}

// Texts made only of characters that grow the most when escaped come back
// exactly, in well-formed XML, both ways.
TEST(BppPrinterSoap, GetMarginsWithTextThatEscapesLarge) {
  // An ampersand takes five characters once escaped, so the 33 here grow to 165.
  const std::string quotes(63, '"'), amps(33, '&');
  Packets req = sender_request({BPP_SOAP_GET_MARGINS, 0, 0, amps.c_str(), 25, NULL}, 4000);
  std::string all;
  for (auto& s : req.pkts) all += s;
  EXPECT_NE(std::string::npos, xmllint(all.substr(all.find("\r\n\r\n") + 4)).find("rc=0")) << all;
  PrinterParse p;
  p.run_req(req);
  EXPECT_EQ(BPP_PSP_DONE, p.res.back());
  ASSERT_GE(p.recs[0].n_attrs, 1);
  EXPECT_EQ(amps, static_cast<const char*>(p.recs[0].p_attrs[0].p));

  Packets a = printer_answer({BPP_SOAP_GET_MARGINS, 0, 0, NULL, quotes.c_str()}, 4000);
  EXPECT_EQ(0x20, a.codes.back());
  all.clear();
  for (auto& s : a.pkts) all += s;
  EXPECT_NE(std::string::npos, xmllint(all.substr(all.find("\r\n\r\n") + 4)).find("rc=0")) << all;
  tBPP_SSP_CB s = {};
  ASSERT_EQ(BPP_SSP_DONE, sender_parse(&s, a.pkts));
  EXPECT_EQ(quotes, static_cast<tBPP_JOB_RSP*>(bpp_ssp_rsp(&s))->margins);
  BPP_FreePrAttrMem(&s);
}

}  // namespace
