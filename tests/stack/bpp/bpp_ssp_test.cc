#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bpp_ssp.h"
#include "bpp_test_util.h"

namespace {

class GkiEnv : public ::testing::Environment {
 public:
  void SetUp() override { GKI_init(); }
};
const auto* const k_env_reg = ::testing::AddGlobalTestEnvironment(new GkiEnv);

// A response as the printer writes it: head, the inner elements, closing tags.
std::string response(const char* op, const std::string& inner) {
  std::vector<char> body(2000);
  tBPP_PKT pkt = {};
  pkt.p_body = body.data();
  pkt.body_room = 2000;
  UINT16 mask = BPP_HEAD_ALL;
  EXPECT_EQ(0, bpp_isb_head_tags(op, &pkt, TRUE, &mask));
  return std::string(body.data(), pkt.body_len) + inner + "</u:" + op +
         ">\n</s:Body>\n</s:Envelope>\n";
}

std::string el(const char* name, const char* text) {
  char b[512];
  char* q = b;
  bpp_isb_add_str(name, text, &q, b + sizeof(b));
  return b;
}

// The list's items written in one packet.
std::string items(tBPP_ATTR_LIST* l) {
  std::vector<char> body(4000);
  tBPP_PKT pkt = {};
  pkt.p_body = body.data();
  pkt.body_room = 4000;
  UINT8 pos = 0;
  char* left = NULL;
  EXPECT_EQ(l->count, bpp_isb_add_attribute(l, &pkt, &pos, 0, &left));
  return std::string(body.data(), pkt.body_len);
}

// Parses in pieces of `step` bytes; returns the last result.
UINT8 parse(tBPP_SSP_CB* s, std::string doc, size_t step) {
  bpp_ssp_init(s);
  UINT8 r = 0;
  for (size_t off = 0; off < doc.size(); off += step) {
    std::string piece = doc.substr(off, step);
    std::vector<char> buf(piece.begin(), piece.end());
    buf.push_back(0);
    r = bpp_ssp_parse(s, buf.data(), static_cast<UINT16>(piece.size()));
  }
  return r;
}

std::vector<std::string> texts(const tBPP_TXT_NODE* n) {
  std::vector<std::string> v;
  for (; n; n = n->p_next) v.push_back(n->p_text);
  return v;
}

TEST(BppSenderSoap, PrinterAttributesResponseRoundTrip) {
  static tBPP_LOADED_MEDIA media[1] = {{"iso_a4_210x297mm", 25}};
  std::vector<tBPP_ATTR> it(8);
  const char* fmts = "application/pdf,image/jpeg";
  const char* sizes = "iso_a4_210x297mm,na_letter_8.5x11in";
  it[0].value = 300, it[0].type = BPP_ATTR_NUM, it[0].attr_id = 7;
  it[1].p = "Hall & Co <2>", it[1].len = 13, it[1].type = BPP_ATTR_TEXT, it[1].attr_id = 1;
  it[2].value = 2, it[2].type = BPP_ATTR_PR_ST, it[2].attr_id = 3;
  it[3].value = (1 << 4) | (1 << 5), it[3].type = BPP_ATTR_SIDES_SET, it[3].attr_id = 8;
  it[4].p = fmts, it[4].len = static_cast<UINT16>(strlen(fmts)), it[4].type = BPP_ATTR_TEXT;
  it[4].attr_id = 5;
  it[5].p = sizes, it[5].len = static_cast<UINT16>(strlen(sizes)), it[5].type = BPP_ATTR_TEXT;
  it[5].attr_id = 11;
  it[6].p = media, it[6].len = 1, it[6].type = BPP_ATTR_MEDIA_LOADED, it[6].attr_id = 13;
  it[7].value = 1, it[7].type = BPP_ATTR_BOOL, it[7].attr_id = 6;
  tBPP_ATTR_LIST l = {};
  l.p_attr = it.data();
  l.count = static_cast<UINT8>(it.size());
  std::string inner = items(&l);
  inner += "<MediaTypesSupported>" + el("MediaType", "photographic") +
           el("MediaType", "stationery") + "</MediaTypesSupported>" +
           el("OperationStatus", "0x0001");
  std::string doc = response("GetPrinterAttributesResponse", inner);
  for (size_t step : {doc.size(), size_t{41}}) {
    tBPP_SSP_CB s = {};
    EXPECT_EQ(BPP_SSP_DONE, parse(&s, doc, step)) << step;
    auto* a = static_cast<tBPP_PR_ATTR_RSP*>(bpp_ssp_rsp(&s));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(300u, a->max_copies);
    EXPECT_STREQ("Hall & Co <2>", a->name);
    EXPECT_EQ(2, a->pr_state);
    EXPECT_EQ((1 << 4) | (1 << 5), a->sides);
    EXPECT_EQ((std::vector<std::string>{"application/pdf", "image/jpeg"}), texts(a->p_doc_formats));
    EXPECT_EQ(2u, texts(a->p_media_sizes).size());
    ASSERT_EQ(1u, a->n_loaded);
    EXPECT_EQ(25, a->loaded[0].type);
    ASSERT_NE(nullptr, a->loaded[0].p_size);
    EXPECT_EQ(a->p_media_sizes->p_text, a->loaded[0].p_size);  // shares the listed text
    EXPECT_EQ(1, a->color);
    EXPECT_EQ((1u << 24) | 1u, a->media_types[0]);
    EXPECT_EQ(1, a->op_status);
    BPP_FreePrAttrMem(&s);
  }
}

TEST(BppSenderSoap, LoadedMediaBoundedAndColorCaseless) {
  std::string inner = el("ColorSupported", "TRUE") + "<MediaLoaded>";
  for (int i = 0; i < 9; i++) {
    std::string size = "m";
    size += std::to_string(i);
    inner += "<LoadedMediumDetails>" + el("LoadedMediumSize", size.c_str()) +
             el("LoadedMediumType", "labels") + "</LoadedMediumDetails>";
  }
  inner += "</MediaLoaded>";
  tBPP_SSP_CB s = {};
  EXPECT_EQ(BPP_SSP_DONE, parse(&s, response("GetPrinterAttributesResponse", inner), 10000));
  auto* a = static_cast<tBPP_PR_ATTR_RSP*>(bpp_ssp_rsp(&s));
  EXPECT_EQ(1, a->color);
  EXPECT_EQ(8u, a->n_loaded);
  EXPECT_STREQ("m7", a->loaded[7].p_size);
  EXPECT_EQ(21, a->loaded[7].type);
  BPP_FreePrAttrMem(&s);
}

struct JobCase {
  const char* op;
  std::string inner;
  UINT8 res;
  tBPP_JOB_RSP want;
};

TEST(BppSenderSoap, JobResponsesRoundTrip) {
  auto w = [](UINT32 id, UINT16 js, UINT16 ps, UINT16 rsn, UINT16 st, const char* name,
              const char* margins) {
    tBPP_JOB_RSP r = {};
    r.job_id = id, r.job_state = js, r.pr_state = ps, r.pr_state_rsn = rsn, r.op_status = st;
    strcpy(r.job_name, name);
    strcpy(r.margins, margins);
    return r;
  };
  std::string long_name(80, 'n');
  const JobCase cases[] = {
      {"CreateJobResponse", el("JobId", "4000000000") + el("OperationStatus", "0x0000"),
       BPP_SSP_DONE, w(4000000000u, 0, 0, 0, 0, "", "")},
      {"CreatePreciseJobResponse", el("JobId", "7"), BPP_SSP_DONE, w(7, 0, 0, 0, 0, "", "")},
      {"CancelJobResponse", el("JobId", "7") + el("OperationStatus", "0x0407"), BPP_SSP_DONE,
       w(7, 0, 0, 0, 0x407, "", "")},
      {"CancelJobResponse", el("OperationStatus", "0x0000"), BPP_SSP_REJECT,
       w(0, 0, 0, 0, 0, "", "")},
      {"GetEventResponse",
       el("JobId", "3") + el("JobState", "cancelled") + el("PrinterState", "stopped") +
           el("PrinterStateReasons", "media-jam"),
       BPP_SSP_DONE, w(3, 6, 3, 3, 0, "", "")},
      {"GetJobAttributesResponse",
       el("JobId", "3") + el("JobState", "printing") + el("JobName", long_name.c_str()),
       BPP_SSP_DONE, w(3, 1, 0, 0, 0, std::string(63, 'n').c_str(), "")},
      {"GetMarginsResponse", el("Margins", "1in 2in") + el("OperationStatus", "0x0000"),
       BPP_SSP_DONE, w(0, 0, 0, 0, 0, "", "1in 2in")},
      {"GetMarginsResponse", el("OperationStatus", "0x0000"), BPP_SSP_REJECT,
       w(0, 0, 0, 0, 0, "", "")},
  };
  for (const auto& c : cases) {
    std::string doc = response(c.op, c.inner);
    for (size_t step : {doc.size(), size_t{23}}) {
      tBPP_SSP_CB s = {};
      EXPECT_EQ(c.res, parse(&s, doc, step)) << c.op << " " << step;
      auto* r = static_cast<tBPP_JOB_RSP*>(bpp_ssp_rsp(&s));
      ASSERT_NE(nullptr, r) << c.op;
      EXPECT_EQ(c.want.job_id, r->job_id) << c.op;
      EXPECT_EQ(c.want.job_state, r->job_state) << c.op;
      EXPECT_EQ(c.want.pr_state, r->pr_state) << c.op;
      EXPECT_EQ(c.want.pr_state_rsn, r->pr_state_rsn) << c.op;
      EXPECT_EQ(c.want.op_status, r->op_status) << c.op;
      EXPECT_STREQ(c.want.job_name, r->job_name) << c.op;
      EXPECT_STREQ(c.want.margins, r->margins) << c.op;
      BPP_FreePrAttrMem(&s);
    }
  }
}

TEST(BppSenderSoap, ResponseOfAnotherOperationIsRejected) {
  // The first operation name seen (in a skipped header) differs from the
  // response element's.
  std::string doc = response("CancelJobResponse", el("JobId", "1"));
  doc.insert(doc.find("<s:Body>"), "<s:Header><u:CreateJobResponse a=\"1\"/></s:Header>");
  tBPP_SSP_CB s = {};
  EXPECT_EQ(BPP_SSP_REJECT, parse(&s, doc, 10000));
  BPP_FreePrAttrMem(&s);
}

TEST(BppSenderSoap, JobDescriptionToItems) {
  tBPP_JOB_DESC d = {};
  d.job_name = "quarterly report";
  d.user_name = "";
  d.doc_format = "application/pdf";
  d.copies = 300;
  d.sides = 2;
  d.cancel_on_lost_link = 2;
  tBPP_ATTR_LIST l;
  ASSERT_TRUE(bpp_build_soap_req(&d, &l));
  ASSERT_EQ(4, l.count);
  const UINT8 ids[] = {27, 28, 24, 26};
  for (int i = 0; i < 4; i++) EXPECT_EQ(ids[i], l.p_attr[i].attr_id);
  EXPECT_EQ(300u, l.p_attr[0].value);
  EXPECT_EQ(std::string("quarterly_report"),
            std::string(static_cast<const char*>(l.p_attr[2].p), l.p_attr[2].len));
  EXPECT_EQ(
      "<Copies>300</Copies>\n<Sides>two-sided-long-edge</Sides>\n<JobName>quarterly_report"
      "</JobName>\n<DocumentFormat>application/pdf</DocumentFormat>\n",
      items(&l));
  GKI_freebuf(l.p_items);
  GKI_freebuf(l.p_text);
  tBPP_JOB_DESC none = {};
  none.cancel_on_lost_link = 2;
  ASSERT_TRUE(bpp_build_soap_req(&none, &l));
  EXPECT_EQ(0, l.count);
  EXPECT_EQ(nullptr, l.p_items);
}

}  // namespace

namespace {}  // namespace

TEST(BppSenderSoap, RequestsPerOperation) {
  tBPP_JOB_DESC d = {};
  d.job_name = "two words";
  d.copies = 300;
  d.media_type = 25;
  d.cancel_on_lost_link = 1;
  tBPP_ATTR_LIST l;
  ASSERT_TRUE(bpp_build_soap_req(&d, &l));
  struct {
    tBPP_SOAP_MSG m;
    std::vector<std::string> want;  // in this order
  } cases[] = {
      {{BPP_SOAP_GET_PR_ATTR, 0xFFFFFFFF, 0, NULL, 0, NULL},
       {"<RequestedPrinterAttributes><PrinterAttribute>PrinterName</PrinterAttribute>",
        "<PrinterAttribute>PrinterGeneralCurrentOperator</PrinterAttribute>\n"
        "</RequestedPrinterAttributes>"}},
      {{BPP_SOAP_GET_JOB_ATTR, 1u << 5, 4000000000u, NULL, 0, NULL},
       {"<JobId>4000000000</JobId>",
        "<RequestedJobAttributes><JobAttribute>JobState</JobAttribute>\n"
        "</RequestedJobAttributes>"}},
      {{BPP_SOAP_CANCEL_JOB, 0, 12, NULL, 0, NULL}, {"<JobId>12</JobId>"}},
      {{BPP_SOAP_GET_EVENT, 0, 0, NULL, 0, NULL}, {}},
      {{BPP_SOAP_GET_MARGINS, 0, 0, "iso_a4 <x>", 25, NULL},
       {"<MediaSize>iso_a4 &lt;x&gt;</MediaSize>", "<MediaType>photographic</MediaType>"}},
      {{BPP_SOAP_CREATE_JOB, 0, 0, NULL, 0, &l},
       {"<Copies>300</Copies>", "<MediaType>photographic</MediaType>",
        "<CancelOnLostLink>true</CancelOnLostLink>", "<JobName>two_words</JobName>"}},
      {{BPP_SOAP_CREATE_PJOB, 0, 0, NULL, 0, &l}, {"<Copies>300</Copies>"}},
  };
  for (auto& c : cases) {
    const char* op = bpp_soap_op_str[c.m.op - 7];
    std::vector<std::string> one = sender_request(c.m, 4000).pkts;
    ASSERT_EQ(1u, one.size()) << op;
    Packets small = sender_request(c.m, 100);
    for (size_t i = 0; i < small.finals.size(); i++)
      EXPECT_EQ(i + 1 == small.finals.size(), small.finals[i] == 1) << op;
    std::string joined;
    for (auto& s : small.pkts) {
      EXPECT_LE(s.size(), 100u) << op;
      joined += s;
    }
    EXPECT_EQ(one[0], joined) << op;
    const std::string& r = one[0];
    EXPECT_NE(std::string::npos, r.find(std::string("#") + op + "\"\r\n\r\n<s:Envelope")) << op;
    std::string env = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::to_string(env.size()), r.substr(16, r.find(' ', 16) - 16)) << op;
    EXPECT_NE(std::string::npos, xmllint(env).find("rc=0")) << r;
    EXPECT_EQ(c.m.job_id != 0, r.find("<JobId>") != std::string::npos) << op;
    size_t at = 0;
    for (const auto& w : c.want) {
      size_t p = r.find(w, at);
      EXPECT_NE(std::string::npos, p) << w << "\n" << r;
      at = p == std::string::npos ? at : p;
    }
  }
  // Every printer attribute, in table order.
  std::string all = sender_request(cases[0].m, 4000).pkts[0];
  size_t at = 0;
  for (int k = 1; k <= 19; k++) {
    std::string w = std::string("<PrinterAttribute>") + bpp_int_pr_attr[k] + "</";
    size_t p = all.find(w, at);
    EXPECT_NE(std::string::npos, p) << w;
    at = p == std::string::npos ? at : p;
  }
  GKI_freebuf(l.p_items);
  GKI_freebuf(l.p_text);
}

TEST(BppSenderSoap, BadRequestsFail) {
  const struct {
    tBPP_SOAP_MSG m;
    UINT8 err;
  } cases[] = {
      {{BPP_SOAP_GET_PR_ATTR, 0x0000000F, 0, NULL, 0, NULL}, BPP_SSB_ERR_MASK},
      {{BPP_SOAP_GET_JOB_ATTR, 1u << 4, 0, NULL, 0, NULL}, BPP_SSB_ERR_MASK},
      {{BPP_SOAP_GET_MARGINS, 0, 0, NULL, 25, NULL}, BPP_SSB_ERR_PARAM},
      {{BPP_SOAP_GET_MARGINS, 0, 0, "a4", 0, NULL}, BPP_SSB_ERR_PARAM},
      {{BPP_SOAP_GET_MARGINS, 0, 0, "a4", 35, NULL}, BPP_SSB_ERR_PARAM},
      {{0, 0, 0, NULL, 0, NULL}, 1},
  };
  for (const auto& c : cases) {
    tBPP_SSB_STATE st;
    EXPECT_EQ(c.err, bpp_ssb_start(&st, &c.m)) << static_cast<int>(c.m.op);
  }
}
