// Printing through the printing protocol over btvirt. Phone A is the real
// daemon, driven by its framework client, which finds the printer and
// prints a text page with its job values. Phone B is a printer scripted on
// this program's own stack: the protocol's printer on a job and a status
// channel with its service record, taking the job, the document and the
// status questions. Each phone runs only when the room names its role.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bpp_int.h"
#include "btm_api.h"
#include "dtun_api.h"
#include "gap_api.h"
#include "goep_api.h"
#include "kst_client_pr.h"
#include "kst_if_api.h"
#include "obx_api.h"
#include "port_api.h"
#include "sdp_api.h"
#include "two_daemons_client.h"
#include "two_phones_harness.h"

void amp_init(void);
void sdp_init(void);

namespace {

const char kPin[] = "2468";
// The status channel is this plus one, 6, in the opened services, the printer's settings and the
// service record.
constexpr UINT8 kJobScn = 5;
constexpr uint8_t kTextFmt = 6;

// Built on both phones: A writes it to the file it prints and B compares what arrived. The 700
// lines have 14 fixed characters each and 1990 digits together, which makes 11790 bytes.
std::string page() {
  std::string d;
  for (int i = 0; i < 700; i++) d += "printed line " + std::to_string(i) + "\n";
  return d;
}

// ---- Phone A's framework client ----

void answer_pairing(kstc::Connection& dtun) {
  kstc::Signal s;
  while (dtun.read_signal(&s, 10) == 1) {
    printf("phone a: %s\n", kstc::format_signal(s).c_str());
    fflush(stdout);
    kstc::answer_pairing(dtun, s, {true, kPin, 0});
  }
}

TEST(TwoDaemonsPrBpp, PhoneAPrints) {
  if (two_daemons::role() != "a") GTEST_SKIP() << "not phone A";
  kstc::Connection dtun, pr;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {1}));
  int reg = -1;
  // A new connection for every attempt, until the printing subsystem accepts the registration or
  // 100 tries are used up.
  for (int i = 0; i < 100 && reg != 0; i++) {
    pr.close();
    if (pr.open()) reg = pr.register_subsystem(kstc::kSubsysPr);
    if (reg != 0) usleep(100000);
  }
  ASSERT_EQ(reg, 0);
  ASSERT_TRUE(kstc::pr_enable(pr, 5000));
  std::filesystem::create_directories(two_daemons::root() + "/sdcard");
  std::ofstream(two_daemons::root() + "/sdcard/page.txt", std::ios::binary) << page();
  std::string ready = two_daemons::root() + "/../b.printer";
  // Waits about a minute for the file phone B writes once its printer can be found and connected
  // to.
  for (int i = 0; i < 600 && access(ready.c_str(), F_OK) != 0; i++) usleep(100000);
  ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "the printer never started";

  // The printer is the one device in the room.
  uint8_t peer[6];
  bool found = false;
  // Up to three searches of at most 40 seconds each. A search is followed to its completion even
  // after a device was found, so printing does not start in the middle of one.
  for (int round = 0; round < 3 && !found; round++) {
    ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_START_DISCOVERY, {}));
    bool complete = false;
    for (int64_t end = kstc::now_ms() + 40000; !complete && kstc::now_ms() < end;) {
      kstc::Signal s;
      if (dtun.read_signal(&s, 100) != 1) continue;
      complete = s.id == DTUN_SIG_DM_DISCOVERY_COMPLETE;
      if (s.id == DTUN_SIG_DM_DEVICE_FOUND && s.params.size() >= 6 && !found) {
        memcpy(peer, s.params.data(), 6);
        found = true;
      }
    }
  }
  ASSERT_TRUE(found) << "no printer found";

  kstc::PrJobParams job;
  // More than a byte can hold: cut to 8 bits, 300 would arrive as 44, and phone B's check would
  // fail.
  job.copies = 300;
  job.orientation = 0x40;  // reverse landscape
  job.sides = 0x20;        // two-sided long edge
  job.media_size = "iso_a4_210x297mm";
  ASSERT_TRUE(pr.send_frame(
      kstc::kPrPrint, kstc::kSubsysPr,
      kstc::pr_print_req(peer, kstc::kPrBpp, kTextFmt, "", "/sdcard/page.txt", &job)));
  std::vector<std::string> evts;
  uint32_t bytes = 0;
  int close_status = -1;
  for (int64_t end = kstc::now_ms() + 90000; close_status < 0 && kstc::now_ms() < end;) {
    // Pairing may be asked for while the job is under way, so it is answered on every pass.
    answer_pairing(dtun);
    kstc::Frame f;
    int r = pr.read_frame(&f, 100);
    // 0 means the daemon closed the connection and ends the loop; other results are retried until
    // the deadline.
    if (r != 1) {
      if (r == 0) printf("phone a: printing connection closed\n");
      if (r == 0) break;
      continue;
    }
    std::string t = kstc::pr_format_frame(f);
    printf("phone a: printing%s\n", t.c_str());
    fflush(stdout);
    // Progress is summed instead of listed, so the expected events do not depend on how the page
    // was split. The amount is in bytes 4 to 7, lowest first: 0E 2E 00 00 would be 0x2E0E, the
    // whole page of 11790. A progress frame that is too short lands in evts and fails the
    // comparison.
    if (f.msg_id == kstc::kPrProgressEvt && f.params.size() >= 8)
      bytes += f.params[4] | f.params[5] << 8 | f.params[6] << 16 | (uint32_t)f.params[7] << 24;
    else
      evts.push_back(t);
    if (f.msg_id == kstc::kPrCloseEvt && !f.params.empty()) close_status = f.params[0];
  }
  // Also reached after a timeout or a lost connection, so phone B is released in those cases too.
  two_daemons::mark_ready("done");
  // The job state 4 and printer state 1 are the values phone B sends in AnswerEvent.
  EXPECT_EQ(evts,
            (std::vector<std::string>{" open service 12", " document status 0",
                                      " job state 4 printer state 1 reason 0", " close status 0"}));
  EXPECT_EQ(bytes, page().size());
}

// ---- Phone B, the printer ----

struct Printer {
  std::string doc, doc_type;
  std::map<UINT8, UINT32> job_attrs;
  bool doc_done = false;
  // The handle of a status question still waiting for its answer; 0 when there is none.
  UINT8 event_handle = 0;
  int fd = -1;
};
Printer prn;

std::string Root() {
  return two_daemons::env("TWO_PHONES_ROOT");
}

// Nothing is opened, as the document is collected in memory; the request is answered at once with
// the event code it came with.
void pr_open(const char*, UINT16, UINT32, UINT16 evt, UINT8) {
  GOEP_OpenRsp(7, 0, 0, evt);
}
void pr_close(int, UINT8) {}
void pr_write(int, UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  // Writes are joined in order of arrival, and each is acknowledged after its bytes are stored.
  prn.doc.append((char*)p, len);
  GOEP_WriteRsp(7, 0, evt);
}
const tBPP_FS_CBACKS kFs = {pr_open, pr_close, pr_write, nullptr, nullptr};

void AnswerEvent() {
  tBPP_ATTR it[3] = {};
  // The same 300 that PrinterCback hands out in BPP_CreateJobRsp; it has nothing to do with the
  // 300 copies.
  it[0].value = 300, it[0].type = BPP_ATTR_NUM, it[0].attr_id = 20;
  it[1].value = 4, it[1].type = BPP_ATTR_JOB_ST, it[1].attr_id = 21;
  it[2].value = 1, it[2].type = BPP_ATTR_PR_ST, it[2].attr_id = 3;
  tBPP_ATTR_LIST l = {};
  l.p_attr = it;
  l.count = 3;
  BPP_GetEventRsp(prn.event_handle, &l, 0);
  // Cleared so that one question gets one answer.
  prn.event_handle = 0;
}

void PrinterCback(UINT8 handle, tBPP_CHNL chnl, tBPP_EVT evt, void* p) {
  printf("B: printer event %u on channel %u\n", evt, chnl);
  fflush(stdout);
  // The status question and the end of the document can come in either order. Whichever is second
  // triggers AnswerEvent: here if a question is already waiting, in the get-event branch if
  // doc_done is already set.
  if (evt == BPP_SND_DOC_CMPL_EVT && chnl == BPP_CHNL_JOB) {
    prn.doc_done = true;
    if (prn.event_handle) AnswerEvent();
  } else if (evt == BPP_PR_DOC_EVT || evt == BPP_PR_DOC_JOB_EVT) {
    // Stands for the event data behind p, so the order and types of its fields must match what the
    // stack passes.
    struct Doc {
      void* p_buf;
      UINT32 job_id;
      char* p_type;
    }* d = (Doc*)p;
    prn.doc_type = d->p_type ? d->p_type : "";
    BPP_NameRsp(handle, "page", OBX_RSP_OK);
  } else if (evt == BPP_SOAP_CREATE_JOB || evt == BPP_SOAP_CREATE_PJOB) {
    auto* r = (tBPP_SOAP_REQ*)p;
    for (UINT8 i = 0; i < r->n_attrs; i++)
      prn.job_attrs[r->p_attrs[i].attr_id] = r->p_attrs[i].value;
    BPP_CreateJobRsp(handle, 300, 0);
  } else if (evt == BPP_SOAP_GET_EVENT) {
    // Answered once the whole document is in, as a printer long-polls.
    prn.event_handle = handle;
    if (prn.doc_done) AnswerEvent();
  }
}

// The printing protocol runs on top of OBEX and RFCOMM and is set up last.
void Layers() {
  amp_init();
  RFCOMM_Init();
  OBX_Init();
  sdp_init();
  GOEP_Init();
  BPP_Init();
}

TEST(TwoDaemonsPrBpp, PhoneBPrints) {
  twophones::Phone(
      "b", "\x00\xAA\x01\x00\x00\xB2",
      [] {
        ASSERT_TRUE(twophones::AcceptPairing("B", kPin));
        ASSERT_EQ(GAP_SUCCESS, GAP_SetPairableMode(TRUE, FALSE));
        ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
        ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
        // Both channels are opened before the printer starts on them.
        twophones::OpenRfcommService("bpp job", 62, kJobScn);
        twophones::OpenRfcommService("bpp status", 63, kJobScn + 1);
        tBPP_PR_START s = {};
        s.fs = kFs;
        s.p_cback = PrinterCback;
        s.job_scn = kJobScn;
        s.status_scn = kJobScn + 1;
        s.n_inst = 1;
        ASSERT_EQ(0, BPP_StartPrinter(&s));
        // The printer's record: the job channel, the status channel (the
        // sender finds it by the status service's class), what it prints.
        UINT32 rec = 0;
        // The 2 passed to GOEP_Register is the number of classes here.
        const UINT16 cls[] = {0x1118, 0x1123};
        ASSERT_EQ(GOEP_SUCCESS, GOEP_Register("Printer", &rec, kJobScn, 2, cls, 0x1122, 0x0100));
        GOEP_AddProtoLists(rec, kJobScn + 1);
        static const char kFormats[] = "text/plain,application/pdf";
        // The length leaves out the terminating zero: 26 bytes of text.
        SDP_AddAttribute(rec, 0x0350, TEXT_STR_DESC_TYPE, sizeof kFormats - 1,
                         (const UINT8*)kFormats);
        // The sender pages once the printer is up: its page scan must be on.
        ASSERT_TRUE(twophones::CommandsAnswered(30)) << "the scan setting was not answered";
        printf("B: printer on channels %u and %u\n", kJobScn, kJobScn + 1);
        fflush(stdout);
        // Written last, since phone A begins its search as soon as this file exists.
        std::ofstream(Root() + "/../b.printer") << "up";
        std::string done = Root() + "/../a.done";
        ASSERT_TRUE(twophones::RunUntil([&] { return access(done.c_str(), F_OK) == 0; }, 120))
            << "phone A never finished";
        std::ofstream(Root() + "/page.txt", std::ios::binary) << prn.doc;
        EXPECT_EQ(prn.doc, page());
        EXPECT_EQ(prn.doc_type, "text/plain");
        // An attribute that never arrived reads as 0 from the map and fails its check. A's flags
        // arrive as small numbers: orientation 0x40 as 3 and sides 0x20 as 2.
        EXPECT_EQ(prn.job_attrs[27], 300u);  // copies keep their value
        EXPECT_EQ(prn.job_attrs[30], 3u);    // reverse landscape
        EXPECT_EQ(prn.job_attrs[28], 2u);    // two-sided long edge
      },
      Layers);
}

}  // namespace
