// The printer's job server against raw OBEX clients over the OBEX loopback,
// with an in-memory file system behind the file callbacks.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bpp_fakes.h"
#include "bpp_int.h"
#include "bpp_test_util.h"
#include "goep_api.h"
#include "obx_test_env.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
constexpr UINT8 kScn = 11;
const UINT8 kJobTarget[16] = {0x00, 0x00, 0x11, 0x18, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

struct World {
  std::map<std::string, std::string> files;
  std::map<int, std::string> open;
  std::vector<UINT16> held_writes;  // write results the test releases
  bool hold_writes = false;
  bool fail_writes = false;
  std::vector<std::string> evts;
  UINT32 doc_job_id = 0;
  std::string doc_name, doc_type;
  UINT32 req_job_id = 0;
  tOBX_HANDLE h = 0;
  std::vector<UINT8> codes;
  std::string body;  // bodies of the Get responses
  std::string pswd;  // the printer's password for the sender
  UINT8 obj_done = 0;
  UINT8 name_code = OBX_RSP_OK;  // the printer's answer to a document
  UINT32 length = 0xFFFFFFFF;    // Length header of the last Get response
  bool wrong_answer = false;     // job attributes answered as another operation
  bool event_without_job = false;
};
World* w;

void fs_open(const char* p, UINT16, UINT32, UINT16 evt, UINT8) {
  w->files[p].clear();
  w->open[7] = p;
  GOEP_OpenRsp(7, 0, 0, evt);
}
void fs_close(int fd, UINT8) {
  w->open.erase(fd);
}
void fs_write(int fd, UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  if (w->fail_writes && w->open[fd] == "/spool/obj") {
    GOEP_WriteRsp(fd, BPP_FS_FAIL, evt);
    return;
  }
  w->files[w->open[fd]].append(reinterpret_cast<char*>(p), len);
  if (w->hold_writes)
    w->held_writes.push_back(evt);
  else
    GOEP_WriteRsp(fd, 0, evt);
}

void PrCback(UINT8 handle, tBPP_CHNL chnl, tBPP_EVT evt, void* p) {
  w->evts.push_back(std::to_string(evt) + "/" + std::to_string(chnl));
  if (evt == BPP_PR_DOC_EVT || evt == BPP_PR_DOC_JOB_EVT) {
    struct Doc {
      void* p_buf;
      UINT32 job_id;
      char* p_type;
      UINT16 type_len;
      char* p_name;
      UINT16 name_len;
      char* p_descr;
      UINT16 descr_len;
    }* d = static_cast<Doc*>(p);
    w->doc_job_id = d->job_id;
    w->doc_name = d->p_name;
    w->doc_type = d->p_type;
    BPP_NameRsp(handle, "doc.txt", w->name_code);
  } else if (evt == BPP_SOAP_CREATE_JOB) {
    BPP_CreateJobRsp(handle, 300, 0);
  } else if (evt == BPP_SOAP_CANCEL_JOB) {
    BPP_CancelJobRsp(handle, chnl, static_cast<tBPP_SOAP_REQ*>(p)->job_id, 0);
  } else if (evt == BPP_SOAP_GET_EVENT) {
    w->req_job_id = static_cast<tBPP_SOAP_REQ*>(p)->job_id;
    tBPP_ATTR it[2] = {};
    it[0].value = 300, it[0].type = BPP_ATTR_NUM, it[0].attr_id = 20;
    it[1].value = 4, it[1].type = BPP_ATTR_JOB_ST, it[1].attr_id = 21;
    tBPP_ATTR_LIST l = {};
    l.p_attr = w->event_without_job ? it + 1 : it;
    l.count = w->event_without_job ? 1 : 2;
    BPP_GetEventRsp(handle, &l, 0);
  } else if (evt == BPP_SND_AUTH_EVT) {
    BPP_Password(handle, w->pswd.c_str(), "");
  } else if (evt == BPP_SND_OBJ_DONE_EVT) {
    w->obj_done = *static_cast<UINT8*>(p);
  } else if (evt == BPP_SOAP_GET_JOB_ATTR) {
    w->req_job_id = static_cast<tBPP_SOAP_REQ*>(p)->job_id;
    if (w->wrong_answer) BPP_CreateJobRsp(handle, 1, 0);
  }
}

void Cl(tOBX_HANDLE, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS, BT_HDR* p) {
  if (evt != OBX_CLOSE_IND_EVT) w->codes.push_back(code);
  if (p && evt == OBX_GET_RSP_EVT) {
    UINT8* b;
    UINT16 len;
    BOOLEAN end;
    if (OBX_ReadBodyHdr(p, &b, &len, &end)) w->body.append(reinterpret_cast<char*>(b), len);
    OBX_ReadLengthHdr(p, &w->length);
  }
  if (p) GKI_freebuf(p);
}

void Start(UINT8 auth = 0) {
  BPP_Init();
  obxtest::fake.other = [](BT_HDR* p) {
    if ((p->event & BT_EVT_MASK) == BT_EVT_TO_BPP_PR_CMDS) bpp_pr_proc_event(p);
    if ((p->event & BT_EVT_MASK) == BT_EVT_TO_BPP_SND_CMDS) bpp_snd_proc_event(p);
  };
  tBPP_PR_START s = {};
  s.fs.p_open = fs_open;
  s.fs.p_close = fs_close;
  s.fs.p_write = fs_write;
  s.p_cback = PrCback;
  s.job_scn = kScn;
  s.status_scn = kScn + 1;
  s.n_inst = 1;
  s.auth = auth;
  BPP_StartPrinter(&s);
  obxtest::Pump();
}

void Connect(bool target) {
  BT_HDR* p = OBX_HdrInit(0, 255);
  if (target) OBX_AddTargetHdr(p, kJobTarget, 16);
  ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, 1024, Cl, &w->h, p), OBX_SUCCESS);
  obxtest::Pump();
}

void PutDoc(const std::string& data, bool job_id, bool final) {
  BT_HDR* p = OBX_HdrInit(w->h, 1024);
  OBX_AddTypeHdr(p, "text/plain");
  OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>("report.txt"));
  if (job_id) {
    // An unknown item first: the job id is found by its tag.
    UINT8 ap[] = {0x09, 0x01, 0xAA, 0x03, 0x04, 0x00, 0x00, 0x01, 0x2C};
    OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, ap, sizeof(ap));
  }
  OBX_AddBodyHdr(p, reinterpret_cast<const UINT8*>(data.data()), data.size(), final);
  ASSERT_EQ(OBX_PutReq(w->h, final, p), OBX_SUCCESS);
  obxtest::Pump();
}

void SoapGet(const tBPP_SOAP_MSG& m) {
  Packets req = sender_request(m, 4000);
  ASSERT_EQ(req.pkts.size(), 1u);
  BT_HDR* p = OBX_HdrInit(w->h, 4096);
  OBX_AddTypeHdr(p, "x-obex/bt-SOAP");
  OBX_AddBodyHdr(p, reinterpret_cast<const UINT8*>(req.pkts[0].data()), req.pkts[0].size(), TRUE);
  ASSERT_EQ(OBX_GetReq(w->h, TRUE, p), OBX_SUCCESS);
  obxtest::Pump();
}

class BppPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    w = new World;
    bppfake::Reset();
    // The printer's record: job channel, status channel beside it.
    bppfake::peer_records = {{{0x1118, 0x1123}, kScn, kScn + 1}};
  }
  void TearDown() override {
    delete w;
    w = nullptr;
  }
};

TEST_F(BppPrinter, DocumentWithJobIdIsWrittenAndCompleted) {
  obxtest::Run([] {
    Start();
    Connect(true);
    ASSERT_EQ(w->codes.back(), OBX_RSP_OK);
    PutDoc("hello ", true, false);
    EXPECT_EQ(w->codes.back(), OBX_RSP_CONTINUE);
    PutDoc("printer", false, true);
    EXPECT_EQ(w->codes.back(), OBX_RSP_OK);
  });
  EXPECT_EQ(w->doc_job_id, 300u);
  EXPECT_EQ(w->doc_name, "report.txt");
  EXPECT_EQ(w->doc_type, "text/plain");
  EXPECT_EQ(w->files["doc.txt"], "hello printer");
  EXPECT_NE(std::find(w->evts.begin(), w->evts.end(), "16/1"), w->evts.end());
  EXPECT_NE(std::find(w->evts.begin(), w->evts.end(), "5/1"), w->evts.end());
}

TEST_F(BppPrinter, CreateJobIsAnsweredWithAValidBody) {
  obxtest::Run([] {
    Start();
    Connect(true);
    tBPP_SOAP_MSG m = {};
    m.op = BPP_SOAP_CREATE_JOB;
    SoapGet(m);
    EXPECT_EQ(w->codes.back(), OBX_RSP_OK);
  });
  std::string env = w->body.substr(w->body.find("\r\n\r\n") + 4);
  EXPECT_NE(std::string::npos, env.find("<JobId>300</JobId>")) << w->body;
  EXPECT_NE(std::string::npos, xmllint(env).find("rc=0")) << w->body;
  EXPECT_EQ(std::to_string(env.size()), w->body.substr(16, w->body.find(' ', 16) - 16));
}

TEST_F(BppPrinter, JobServerChecksTheTarget) {
  const UINT8 kShort[2] = {0x11, 0x18};
  UINT8 status[16];
  memcpy(status, kJobTarget, 16);
  status[3] = 0x23;
  struct {
    const char* name;
    const UINT8* target;
    UINT16 len;
    UINT8 code;
  } cases[] = {
      {"job target", kJobTarget, 16, OBX_RSP_OK},
      {"short job target", kShort, 2, OBX_RSP_OK},
      {"status target", status, 16, OBX_RSP_SERVICE_UNAVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete w;
    w = new World;
    obxtest::Run([&] {
      Start();
      BT_HDR* p = OBX_HdrInit(0, 255);
      OBX_AddTargetHdr(p, c.target, c.len);
      ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, 1024, Cl, &w->h, p), OBX_SUCCESS);
      obxtest::Pump();
      ASSERT_FALSE(w->codes.empty());
      EXPECT_EQ(w->codes.back(), c.code);
    });
  }
}

TEST_F(BppPrinter, SecondStartChangesNothing) {
  obxtest::Run([] {
    Start();
    tBPP_PR_START s = {};
    s.p_cback = PrCback;
    s.job_scn = kScn + 5;
    s.n_inst = 3;
    BPP_StartPrinter(&s);
    obxtest::Pump();
    EXPECT_EQ(bpp_cb.n_inst, 1);
    EXPECT_EQ(bpp_cb.job_scn, kScn);
  });
  EXPECT_EQ(std::count(w->evts.begin(), w->evts.end(), "0/1"), 1);
}

// A connection without a target may send documents, but no SOAP requests.
TEST_F(BppPrinter, NoTargetRefusesSoap) {
  obxtest::Run([] {
    Start();
    Connect(false);
    ASSERT_EQ(w->codes.back(), OBX_RSP_OK);
    tBPP_SOAP_MSG m = {};
    m.op = BPP_SOAP_GET_JOB_ATTR;
    m.job_id = 5;
    m.attr_mask = 0x10;
    SoapGet(m);
    EXPECT_EQ(w->codes.back(), OBX_RSP_BAD_REQUEST);
  });
  EXPECT_EQ(w->req_job_id, 0u);
}

// An abort while a write is outstanding is answered once the write result
// is in, and reported once.
TEST_F(BppPrinter, AbortDuringWriteWaitsForTheWrite) {
  obxtest::Run([] {
    Start();
    Connect(true);
    w->hold_writes = true;
    PutDoc("part", true, false);
    size_t before = w->codes.size();
    ASSERT_EQ(OBX_AbortReq(w->h, nullptr), OBX_SUCCESS);
    obxtest::Pump();
    EXPECT_EQ(w->codes.size(), before) << "answered before the write finished";
    ASSERT_EQ(w->held_writes.size(), 1u);
    GOEP_WriteRsp(7, 0, w->held_writes[0]);
    obxtest::Pump();
    ASSERT_GT(w->codes.size(), before);
    EXPECT_EQ(w->codes.back(), OBX_RSP_OK);
  });
  EXPECT_EQ(std::count(w->evts.begin(), w->evts.end(), "6/1"), 1);
  EXPECT_TRUE(w->open.empty());
}

bool Has(const std::vector<std::string>& v, const std::string& e) {
  return std::find(v.begin(), v.end(), e) != v.end();
}

// The sender's side of the same world: its files and events.
struct Sender {
  std::map<std::string, std::string> files;
  std::map<int, std::pair<std::string, size_t>> open;
  std::vector<std::string> evts;
  UINT32 job_id = 0;
  UINT8 doc_status = 0xFF;
  UINT8 status_start = 0xFF;
  UINT8 start_status = 0xFF;
  std::string pswd;
  std::vector<std::string> asked;  // referenced objects the printer asked for
  std::vector<UINT8> req_fails;    // statuses of failed requests
  tBPP_JOB_RSP event = {};         // the last GetEvent answer
  bool hold_reads = false;
  std::vector<std::function<void()>> held_reads;  // read results the test releases
};
Sender* snd;

void snd_open(const char* p, UINT16, UINT32, UINT16 evt, UINT8) {
  if (!snd->files.count(p)) {
    GOEP_OpenRsp(0xFFFFFFFF, 1, 0, evt);
    return;
  }
  snd->open[9] = {p, 0};
  GOEP_OpenRsp(9, 0, static_cast<UINT32>(snd->files[p].size()), evt);
}
void snd_close(int fd, UINT8) {
  snd->open.erase(fd);
}
void snd_read(int fd, UINT8* p, UINT16 len, UINT16 evt, UINT8 app_id) {
  if (snd->hold_reads) {
    // The data lands in the buffer only when the read completes.
    snd->held_reads.push_back([=] {
      snd->hold_reads = false;
      snd_read(fd, p, len, evt, app_id);
    });
    return;
  }
  auto& f = snd->open[fd];
  const std::string& d = snd->files[f.first];
  size_t n = std::min<size_t>(len, d.size() - f.second);
  memcpy(p, d.data() + f.second, n);
  f.second += n;
  GOEP_ReadRsp(fd, f.second >= d.size() ? BPP_FS_EOF : BPP_FS_OK, static_cast<UINT16>(n), evt);
}

void snd_seek(int fd, INT32 off, INT32, UINT8) {
  snd->open[fd].second = static_cast<size_t>(off);
}

void SndCback(UINT8, tBPP_CHNL chnl, tBPP_EVT evt, void* p) {
  snd->evts.push_back(std::to_string(evt) + "/" + std::to_string(chnl));
  if (evt == BPP_SND_START_EVT && chnl == BPP_CHNL_JOB) snd->start_status = *static_cast<UINT8*>(p);
  if (evt == BPP_SND_START_EVT && chnl == BPP_CHNL_STATUS)
    snd->status_start = *static_cast<UINT8*>(p);
  if (evt == BPP_SND_AUTH_EVT) BPP_AuthRsp(snd->pswd.c_str(), snd->pswd.size(), NULL, 0);
  if (evt == BPP_SND_GET_REF_OBJ_EVT) {
    snd->asked.push_back(static_cast<char*>(p));
    BPP_GetRefObjRsp(("/sdcard/" + snd->asked.back()).c_str());
  }
  if (evt == BPP_SND_CREATE_JOB_EVT) snd->job_id = static_cast<tBPP_JOB_RSP*>(p)->job_id;
  if (evt == BPP_SND_DOC_CMPL_EVT) snd->doc_status = *static_cast<UINT8*>(p);
  if (evt == BPP_SND_REQ_FAIL_EVT) snd->req_fails.push_back(*static_cast<UINT8*>(p));
  if (evt == BPP_SND_GET_EVENT_EVT) snd->event = *static_cast<tBPP_JOB_RSP*>(p);
}

void StartSender(const UINT8* peer, UINT8 scn) {
  tBPP_SND_START s = {};
  s.fs.p_open = snd_open;
  s.fs.p_close = snd_close;
  s.fs.p_read = snd_read;
  s.fs.p_seek = snd_seek;
  s.p_cback = SndCback;
  memcpy(s.bd_addr, peer, BD_ADDR_LEN);
  s.scn = scn;
  BPP_StartSender(&s);
  obxtest::Pump();
}

// A job from the sender's API to the printer's files: CreateJob, then the
// document with the job id the printer gave.
TEST_F(BppPrinter, SenderCreatesJobAndSendsDocument) {
  snd = new Sender;
  snd->files["/sdcard/a.txt"] = std::string(20000, 'z') + "end";
  obxtest::Run([] {
    Start();
    StartSender(kPeer, kScn);
    ASSERT_NE(std::find(snd->evts.begin(), snd->evts.end(), "1/1"), snd->evts.end());
    BPP_CreateJob(NULL, FALSE);
    obxtest::Pump();
    ASSERT_EQ(snd->job_id, 300u);
    BPP_SendDoc(snd->job_id, "/sdcard/a.txt", "text/plain", FALSE);
    obxtest::Pump();
    BPP_StopSender();
    obxtest::Pump();
  });
  EXPECT_EQ(snd->doc_status, 0);
  EXPECT_EQ(w->doc_job_id, 300u);
  EXPECT_EQ(w->doc_name, "a.txt");
  EXPECT_EQ(w->files["doc.txt"], snd->files["/sdcard/a.txt"]);
  EXPECT_TRUE(snd->open.empty());
  EXPECT_NE(std::find(snd->evts.begin(), snd->evts.end(), "2/1"), snd->evts.end());
  delete snd;
}

// The sender cancels while the printer still writes: the abort goes out
// after the outstanding Put, both sides report it once and close the files.
// A CancelJob on the job channel aborts the document the same way and goes
// out once the abort is done.
TEST_F(BppPrinter, SenderAbortsMidDocument) {
  for (UINT32 job : {0u, 300u}) {
    SCOPED_TRACE(job);
    delete w;
    w = new World;
    snd = new Sender;
    snd->files["/sdcard/b.txt"] = std::string(30000, 'q');
    obxtest::Run([&] {
      Start();
      StartSender(kPeer, kScn);
      w->hold_writes = true;
      BPP_SendDoc(0, "/sdcard/b.txt", "text/plain", FALSE);
      obxtest::Pump();
      ASSERT_EQ(w->held_writes.size(), 1u);
      BPP_AbortDoc(job, BPP_CHNL_JOB);
      obxtest::Pump();
      w->hold_writes = false;
      GOEP_WriteRsp(7, 0, w->held_writes[0]);
      obxtest::Pump();
    });
    EXPECT_EQ(std::count(snd->evts.begin(), snd->evts.end(), "6/1"), 1);
    EXPECT_EQ(std::count(w->evts.begin(), w->evts.end(), "6/1"), 1);
    EXPECT_EQ(std::count(w->evts.begin(), w->evts.end(), "5/1"), 0);
    EXPECT_EQ(Has(w->evts, "10/1"), job != 0);
    EXPECT_EQ(Has(snd->evts, "10/1"), job != 0) << ::testing::PrintToString(snd->evts);
    EXPECT_TRUE(snd->req_fails.empty());
    EXPECT_LT(w->files["doc.txt"].size(), 30000u);
    EXPECT_TRUE(w->open.empty());
    EXPECT_TRUE(snd->open.empty());
    delete snd;
  }
}

// Status polling on the second channel once the job channel is up.
TEST_F(BppPrinter, SenderPollsEventsOnTheStatusChannel) {
  snd = new Sender;
  obxtest::Run([] {
    Start();
    StartSender(kPeer, kScn);
    BPP_ConnStatusService();
    obxtest::Pump();
    ASSERT_NE(std::find(snd->evts.begin(), snd->evts.end(), "1/2"), snd->evts.end());
    BPP_GetEvent(300);
    obxtest::Pump();
  });
  EXPECT_EQ(w->req_job_id, 300u);
  EXPECT_NE(std::find(w->evts.begin(), w->evts.end(), "11/2"), w->evts.end());
  EXPECT_NE(std::find(snd->evts.begin(), snd->evts.end(), "11/2"), snd->evts.end())
      << ::testing::PrintToString(snd->evts) << ::testing::PrintToString(w->evts);
  delete snd;
}

// A printer whose record gives no status channel: the sender hears that
// the status channel did not start instead of waiting with its job open.
TEST_F(BppPrinter, StatusChannelWithoutRecordReportsItsStart) {
  snd = new Sender;
  bppfake::peer_records = {{{0x1118, 0x1123}, kScn, 0}};
  obxtest::Run([] {
    Start();
    StartSender(kPeer, kScn);
    BPP_ConnStatusService();
    obxtest::Pump();
  });
  EXPECT_TRUE(Has(snd->evts, "0/2")) << ::testing::PrintToString(snd->evts);
  EXPECT_EQ(snd->status_start, 6);
  EXPECT_EQ(bpp_snd_cb.status.state, BPP_CL_ST_FREE);
  delete snd;
}

// The job channel is found by discovery when no channel is given; without
// a record the start fails with 6 and the block is free again.
TEST_F(BppPrinter, SenderFindsTheJobChannelByDiscovery) {
  for (bool record : {true, false}) {
    SCOPED_TRACE(record ? "record" : "no record");
    snd = new Sender;
    if (!record) bppfake::peer_records.clear();
    obxtest::Run([] {
      Start();
      StartSender(kPeer, 0);
    });
    EXPECT_EQ(snd->start_status, record ? 0 : 6);
    EXPECT_EQ(Has(snd->evts, "1/1"), record);
    if (!record) {
      EXPECT_EQ(bpp_snd_cb.job.state, BPP_CL_ST_FREE);
    }
    delete snd;
  }
}

// The printer's refusal of a document reaches the sender as its status.
TEST_F(BppPrinter, RefusedDocumentStatus) {
  const std::pair<UINT8, UINT8> cases[] = {{OBX_RSP_OK, 0},
                                           {OBX_RSP_UNSUPPORTED_MEDIA_TYPE, 8},
                                           {OBX_RSP_BAD_REQUEST, 2},
                                           {OBX_RSP_NOT_FOUND, 1}};
  for (auto [code, status] : cases) {
    SCOPED_TRACE(code);
    w->name_code = code;
    snd = new Sender;
    snd->files["/sdcard/a.txt"] = "text";
    obxtest::Run([] {
      Start();
      StartSender(kPeer, kScn);
      BPP_SendDoc(0, "/sdcard/a.txt", "text/plain", FALSE);
      obxtest::Pump();
    });
    EXPECT_EQ(snd->doc_status, status);
    EXPECT_TRUE(snd->open.empty());
    delete snd;
  }
}

// An offset past the end of the object is answered with a Length of 0.
TEST_F(BppPrinter, OffsetPastTheEndHasLengthZero) {
  snd = new Sender;
  snd->files["/sdcard/a.txt"] = "doc";
  snd->files["/sdcard/a.png"] = std::string(100, 'p');
  obxtest::Run([] {
    Start();
    static const BD_ADDR kLoop = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    StartSender(kLoop, kScn);
    BPP_SendDoc(0, "/sdcard/a.txt", "text/plain", TRUE);
    obxtest::Pump();
    BT_HDR* c = OBX_HdrInit(0, 255);
    OBX_AddTargetHdr(c, bpp_chnl_target(BPP_CHNL_REF_OBJ)->target, 16);
    ASSERT_EQ(OBX_ConnectReq(kLoop, 20, 1024, Cl, &w->h, c), OBX_SUCCESS);
    obxtest::Pump();
    ASSERT_EQ(w->codes.back(), OBX_RSP_OK);
    BT_HDR* p = OBX_HdrInit(w->h, 1024);
    OBX_AddTypeHdr(p, "x-obex/referencedobject");
    OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>("a.png"));
    UINT8 ap[] = {1, 4, 0, 0, 0x4E, 0x20, 2, 4, 0, 0, 0, 10};
    OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, ap, sizeof(ap));
    ASSERT_EQ(OBX_GetReq(w->h, TRUE, p), OBX_SUCCESS);
    obxtest::Pump();
    EXPECT_EQ(w->codes.back(), OBX_RSP_CONTINUE);
    EXPECT_EQ(w->length, 0u);
    ASSERT_EQ(OBX_GetReq(w->h, TRUE, nullptr), OBX_SUCCESS);
    obxtest::Pump();
    EXPECT_EQ(w->codes.back(), OBX_RSP_OK);
  });
  EXPECT_EQ(snd->asked, std::vector<std::string>{"a.png"});
  EXPECT_TRUE(snd->open.empty());
  delete snd;
}

// Two instances search for the senders' objects services at once: each
// result reaches its own client.
TEST_F(BppPrinter, TwoInstancesSearchAtOnce) {
  bppfake::peer_records = {{{0x1120}, 20, 0}};
  obxtest::Run([] {
    BPP_Init();
    obxtest::fake.other = [](BT_HDR* p) {
      if ((p->event & BT_EVT_MASK) == BT_EVT_TO_BPP_PR_CMDS) bpp_pr_proc_event(p);
      if ((p->event & BT_EVT_MASK) == BT_EVT_TO_BPP_SND_CMDS) bpp_snd_proc_event(p);
    };
    tBPP_PR_START s = {};
    s.p_cback = PrCback;
    s.job_scn = kScn;
    s.status_scn = kScn + 1;
    s.n_inst = 2;
    BPP_StartPrinter(&s);
    obxtest::Pump();
    tOBX_HANDLE h[2];
    for (tOBX_HANDLE& c : h) {
      BT_HDR* p = OBX_HdrInit(0, 255);
      OBX_AddTargetHdr(p, kJobTarget, 16);
      ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, 1024, Cl, &c, p), OBX_SUCCESS);
      obxtest::Pump();
    }
    bppfake::hold_searches = true;
    BPP_ConRefObjService(1);
    BPP_ConRefObjService(2);
    obxtest::Pump();
    EXPECT_EQ(bpp_cb.sdp_slot[0], 1);
    EXPECT_EQ(bpp_cb.sdp_slot[1], 2);
    bppfake::RunSearches();
    obxtest::Pump();
  });
  // Both went on to connect; with no objects service there, both close.
  EXPECT_EQ(std::count(w->evts.begin(), w->evts.end(), "2/3"), 2);
}

// The printer closes the connection: each side reports it once.
TEST_F(BppPrinter, PrinterClosesTheConnection) {
  snd = new Sender;
  obxtest::Run([] {
    Start();
    StartSender(kPeer, kScn);
    BPP_PrClose(1);
    obxtest::Pump();
  });
  EXPECT_EQ(std::count(w->evts.begin(), w->evts.end(), "2/1"), 1);
  EXPECT_EQ(std::count(snd->evts.begin(), snd->evts.end(), "2/1"), 1);
  EXPECT_EQ(bpp_snd_cb.job.state, BPP_CL_ST_FREE);
  delete snd;
}

// A sender stopped while its search runs cancels the search; its late
// result changes nothing.
TEST_F(BppPrinter, StopDuringDiscoveryCancelsIt) {
  snd = new Sender;
  obxtest::Run([] {
    Start();
    bppfake::hold_searches = true;
    StartSender(kPeer, 0);
    BPP_StopSender();
    obxtest::Pump();
    EXPECT_EQ(bpp_snd_cb.job.state, BPP_CL_ST_FREE);
    EXPECT_EQ(bppfake::cancelled, 1);
    bppfake::RunSearches();
    obxtest::Pump();
  });
  EXPECT_FALSE(Has(snd->evts, "1/1"));
  EXPECT_EQ(snd->start_status, 0xFF);
  delete snd;
}

// A printer that authenticates: the right password connects both sides,
// a wrong one does not.
TEST_F(BppPrinter, AuthenticatedConnect) {
  for (const char* pw : {"0000", "1234"}) {
    SCOPED_TRACE(pw);
    snd = new Sender;
    snd->pswd = pw;
    w->pswd = "0000";
    w->evts.clear();
    obxtest::Run([] {
      Start(1);
      StartSender(kPeer, kScn);
    });
    bool ok = snd->pswd == w->pswd;
    EXPECT_TRUE(Has(snd->evts, "3/1"));
    EXPECT_TRUE(Has(w->evts, "3/1"));
    EXPECT_EQ(Has(snd->evts, "1/1"), ok);
    EXPECT_EQ(Has(w->evts, "1/1"), ok);
    delete snd;
  }
}

// The printer pulls an object the document refers to from the sender, in
// parts (offset, count, size asked); names that would leave the sender's
// folder and requests from another device are refused.
TEST_F(BppPrinter, PrinterFetchesReferencedObjects) {
  const std::string obj = std::string(9000, 'o') + "tail";
  struct {
    const char* name;
    const char* obj;
    UINT32 offset, count;
    bool same_peer;
    UINT8 code;
    std::string got;
    bool fail_writes = false;
  } cases[] = {
      {"whole object", "img/a.png", 0, 0x10000, true, OBX_RSP_OK, obj},
      {"a part", "img/a.png", 8990, 10, true, OBX_RSP_OK, obj.substr(8990, 10)},
      {"offset past the end", "img/a.png", 20000, 10, true, OBX_RSP_OK, ""},
      {"parent step", "img/../../etc/passwd", 0, 10, true, OBX_RSP_FORBIDDEN, ""},
      {"absolute", "/etc/passwd", 0, 10, true, OBX_RSP_FORBIDDEN, ""},
      {"another device", "img/a.png", 0, 10, false, 0, ""},
      // The printer cannot store it: failed, and the sender's side ends too.
      {"write fails", "img/a.png", 0, 0x10000, true, 8, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete w;
    w = new World;
    w->fail_writes = c.fail_writes;
    snd = new Sender;
    snd->files["/sdcard/a.txt"] = "<img src=\"img/a.png\">";
    snd->files["/sdcard/img/a.png"] = obj;
    bppfake::peer_records = {{{0x1118, 0x1123}, kScn, kScn + 1}, {{0x1120}, 20, 0}};
    bppfake::freed_scns.clear();
    obxtest::Run([&] {
      Start();
      // In the loopback every peer has the fake's own address.
      static const BD_ADDR kLoop = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
      StartSender(c.same_peer ? kLoop : kPeer, kScn);
      BPP_SendDoc(0, "/sdcard/a.txt", "application/vnd.pwg-xhtml-print+xml", TRUE);
      obxtest::Pump();
      ASSERT_TRUE(Has(snd->evts, "0/3"));
      ASSERT_FALSE(Has(snd->evts, "5/1")) << "document done before its objects";
      BPP_ConRefObjService(1);
      obxtest::Pump();
      if (!c.same_peer) return;
      ASSERT_TRUE(Has(w->evts, "1/3"));
      BPP_GetRefObj(1, "/spool/obj", c.obj, c.offset, c.count, TRUE);
      obxtest::Pump();
      EXPECT_EQ(w->obj_done, c.code);
      BPP_DisconRefObjService(1);
      obxtest::Pump();
    });
    if (c.same_peer) {
      EXPECT_EQ(w->files["/spool/obj"], c.got);
      EXPECT_EQ(snd->asked.size(), c.code == OBX_RSP_FORBIDDEN ? 0u : 1u);
      EXPECT_TRUE(Has(snd->evts, "5/3")) << "document not done with its objects";
      EXPECT_EQ(bppfake::freed_scns, std::vector<UINT8>{20});
    } else {
      EXPECT_FALSE(Has(w->evts, "1/3"));
      EXPECT_FALSE(Has(snd->evts, "1/3"));
    }
    EXPECT_TRUE(snd->open.empty());
    delete snd;
  }
}

// Requests that cannot be made, or that the printer refuses, fail with a
// small status of their own; a response that lacks a mandatory element is
// still the answer.
TEST_F(BppPrinter, SenderRequestFailures) {
  struct {
    const char* name;
    void (*run)();
    std::vector<UINT8> fails;
    UINT32 printer_saw;  // job id of the job attributes the printer was asked
  } cases[] = {
      {"no printer attribute asked", [] { BPP_GetPrAttrs(0x0000000F, BPP_CHNL_JOB); }, {7}, 0},
      {"job attributes without a job", [] { BPP_GetJobAttrs(0x10, 0, BPP_CHNL_JOB); }, {7}, 0},
      {"margins without a size", [] { BPP_GetMargin(NULL, 1); }, {3}, 0},
      {"margins without a type", [] { BPP_GetMargin("iso_a4_210x297mm", 0); }, {3}, 0},
      {"a second request while one is out",
       [] {
         BPP_GetJobAttrs(0x10, 5, BPP_CHNL_JOB);
         BPP_GetPrAttrs(0xFFFFFFFF, BPP_CHNL_JOB);
       },
       {2},
       5},
      {"answered as another operation",
       [] {
         w->wrong_answer = true;
         BPP_GetJobAttrs(0x10, 6, BPP_CHNL_JOB);
       },
       {1},
       6},
      {"event without its job id",
       [] {
         w->event_without_job = true;
         BPP_ConnStatusService();
         obxtest::Pump();
         BPP_GetEvent(300);
       },
       {},
       300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete w;
    w = new World;
    snd = new Sender;
    obxtest::Run([&] {
      Start();
      StartSender(kPeer, kScn);
      c.run();
      obxtest::Pump();
    });
    EXPECT_EQ(snd->req_fails, c.fails);
    EXPECT_EQ(w->req_job_id, c.printer_saw);
    if (w->event_without_job) {
      EXPECT_TRUE(Has(snd->evts, "11/2"));
      EXPECT_EQ(snd->event.job_id, 0u);
      EXPECT_EQ(snd->event.job_state, 4);
    }
    delete snd;
  }
}

// Fires the OBEX timer of a client or server session handle.
bool FireObexTimer(tOBX_HANDLE h, bool server) {
  if (server) {
    for (auto& c : obx_cb.sr_sess)
      if (c.ll_cb.handle == h) return obxtest::FireTimer(&c.ll_cb.tle);
  } else {
    for (auto& c : obx_cb.client)
      if (c.ll_cb.handle == h) return obxtest::FireTimer(&c.ll_cb.tle);
  }
  return false;
}

// A request left unanswered times out: the sender's job client and the
// printer's job server report it and stay connected; the sender's
// referenced-objects server ends its connection but keeps listening, so the
// printer may come back for the object.
TEST_F(BppPrinter, TimeOuts) {
  for (const char* side : {"sender", "printer", "objects server"}) {
    SCOPED_TRACE(side);
    delete w;
    w = new World;
    snd = new Sender;
    snd->files["/sdcard/a.txt"] = "doc";
    snd->files["/sdcard/a.png"] = "png";
    std::string which = side;
    obxtest::Run([&] {
      Start();
      static const BD_ADDR kLoop = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
      StartSender(kLoop, kScn);
      if (which != "objects server") {
        BPP_GetJobAttrs(0x10, 5, BPP_CHNL_JOB);  // the printer does not answer
        obxtest::Pump();
        ASSERT_EQ(w->req_job_id, 5u);
        ASSERT_TRUE(which == "sender" ? FireObexTimer(bpp_snd_cb.job.obx_handle, false)
                                      : FireObexTimer(bpp_cb.inst[0].job.obx_handle, true));
        obxtest::Pump();
        EXPECT_EQ(bpp_snd_cb.job.state, BPP_CL_ST_CONN);
        EXPECT_EQ(bpp_cb.inst[0].job.state, BPP_SR_ST_CONN);
        return;
      }
      bppfake::peer_records = {{{0x1118, 0x1123}, kScn, kScn + 1}, {{0x1120}, 20, 0}};
      BPP_SendDoc(0, "/sdcard/a.txt", "text/plain", TRUE);
      obxtest::Pump();
      for (int round = 0; round < 2; round++) {
        BPP_ConRefObjService(1);
        obxtest::Pump();
        ASSERT_EQ(bpp_cb.inst[0].ref_obj.state, BPP_CL_ST_CONN) << round;
        if (round == 1) break;
        ASSERT_TRUE(FireObexTimer(bpp_snd_cb.ref_obj.obx_handle, true));
        obxtest::Pump();
        EXPECT_EQ(bpp_snd_cb.ref_obj.state, BPP_SR_ST_LISTEN);
        EXPECT_TRUE(bpp_snd_cb.ref_obj_running);
      }
      BPP_GetRefObj(1, "/spool/obj", "a.png", 0, 100, FALSE);
      obxtest::Pump();
    });
    if (which == "objects server") {
      EXPECT_EQ(w->files["/spool/obj"], "png");
      EXPECT_EQ(bppfake::records_deleted, 0);
    } else {
      EXPECT_TRUE(Has(which == "sender" ? snd->evts : w->evts, "15/1"));
    }
    delete snd;
  }
}

// The printer closes while the sender waits for a file read: the sender
// finishes the close when the read is in, not before, and reports it once.
TEST_F(BppPrinter, CloseDuringFileRead) {
  snd = new Sender;
  snd->files["/sdcard/a.txt"] = std::string(5000, 'r');
  obxtest::Run([] {
    Start();
    StartSender(kPeer, kScn);
    snd->hold_reads = true;
    BPP_SendDoc(0, "/sdcard/a.txt", "text/plain", FALSE);
    obxtest::Pump();
    ASSERT_EQ(snd->held_reads.size(), 1u);
    BPP_PrClose(1);
    obxtest::Pump();
    EXPECT_FALSE(Has(snd->evts, "2/1"));
    EXPECT_EQ(bpp_snd_cb.job.state, BPP_CL_ST_CLOSING);
    snd->held_reads[0]();
    obxtest::Pump();
  });
  EXPECT_EQ(std::count(snd->evts.begin(), snd->evts.end(), "2/1"), 1);
  EXPECT_EQ(bpp_snd_cb.job.state, BPP_CL_ST_FREE);
  EXPECT_TRUE(snd->open.empty());
  delete snd;
}

// An abort already sent holds whatever comes before its answer: a second
// abort is not sent again, and a CancelJob goes out once the abort is done.
TEST_F(BppPrinter, AbortOnItsWayHoldsTheNextOne) {
  for (UINT32 job : {0u, 300u}) {
    SCOPED_TRACE(job);
    delete w;
    w = new World;
    snd = new Sender;
    snd->files["/sdcard/a.txt"] = std::string(30000, 'r');
    obxtest::Run([&] {
      Start();
      StartSender(kPeer, kScn);
      snd->hold_reads = true;
      BPP_SendDoc(0, "/sdcard/a.txt", "text/plain", FALSE);
      obxtest::Pump();
      ASSERT_EQ(snd->held_reads.size(), 1u);
      BPP_AbortDoc(0, BPP_CHNL_JOB);  // waits for the read
      obxtest::Pump();
      snd->held_reads[0]();  // the read result sends the Abort
      BPP_AbortDoc(job, BPP_CHNL_JOB);
      obxtest::Pump();
    });
    EXPECT_EQ(std::count(snd->evts.begin(), snd->evts.end(), "6/1"), 1);
    EXPECT_EQ(Has(snd->evts, "10/1"), job != 0) << ::testing::PrintToString(snd->evts);
    EXPECT_TRUE(snd->req_fails.empty());
    EXPECT_TRUE(snd->open.empty());
    delete snd;
  }
}

}  // namespace
