// Basic printing between two phones, each this program's stack on its own
// bridge to one btvirt (see two_phones_bpp_e2e.sh). Phone B is the printer;
// phone A finds its channels by service discovery, creates a job, sends a
// document that refers to an object, which B fetches back, polls the job on
// the status channel and cancels a second document mid-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bpp_int.h"
#include "btm_int.h"
#include "goep_api.h"
#include "port_api.h"
#include "sdp_api.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
constexpr UINT8 kJobScn = 6;
constexpr UINT8 kStatusScn = 7;
// The printer answers CreateJob with this number, and phone A checks that it arrives unchanged.
constexpr UINT32 kJobId = 300;

std::string Root() {
  const char* r = getenv("TWO_PHONES_ROOT");
  return r ? r : ".";
}

// File callbacks on the phone's own files, answered at once.
void fs_open(const char* p_path, UINT16 flags, UINT32, UINT16 evt, UINT8) {
  // Bit 0x1 asks for writing and creates the file; 0x1000 also empties it. Otherwise the file is
  // read and must exist.
  int o = (flags & 0x1) ? O_WRONLY | O_CREAT | ((flags & 0x1000) ? O_TRUNC : 0) : O_RDONLY;
  int fd = open(p_path, o, 0644);
  off_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : 0;
  // Every file starts at offset 0, written ones included, so a file opened without truncation is
  // overwritten from its beginning.
  if (fd >= 0) lseek(fd, 0, SEEK_SET);
  GOEP_OpenRsp(static_cast<UINT32>(fd), fd >= 0 ? BPP_FS_OK : BPP_FS_FAIL,
               static_cast<UINT32>(size), evt);
}
void fs_close(int fd, UINT8) {
  close(fd);
}
// A read shorter than asked marks the end of the file, so one whose size is an exact multiple of
// len ends with an extra read of no bytes.
void fs_read(int fd, UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  ssize_t n = read(fd, p, len);
  GOEP_ReadRsp(static_cast<UINT32>(fd),
               n < 0     ? BPP_FS_FAIL
               : n < len ? BPP_FS_EOF
                         : BPP_FS_OK,
               static_cast<UINT16>(n < 0 ? 0 : n), evt);
}
void fs_write(int fd, UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  // Without a file (fd -1) the data is dropped.
  GOEP_WriteRsp(static_cast<UINT32>(fd), write(fd, p, len) == len ? BPP_FS_OK : BPP_FS_FAIL, evt);
}
void fs_seek(int fd, INT32 off, INT32, UINT8) {
  lseek(fd, off, SEEK_SET);
}
// Positional: writing comes before reading in this table.
const tBPP_FS_CBACKS kFs = {fs_open, fs_close, fs_write, fs_read, fs_seek};

// Lower layers first. The file callbacks are not set here; each role passes kFs in its start
// structure.
void Layers() {
  amp_init();
  RFCOMM_Init();
  OBX_Init();
  sdp_init();
  BPP_Init();
}

// Used by both roles, with one object each. docs means documents received at the printer, and at
// the sender the number of the document being sent.
struct Seen {
  std::vector<std::string> evts;
  bool has(const std::string& s, size_t times = 1) const {
    size_t n = 0;
    for (auto& e : evts) n += e == s;
    return n >= times;
  }
  // 0xFF means that no status has come yet.
  UINT8 last_status = 0xFF;
  UINT32 job_id = 0;
  int docs = 0;
};
Seen pr, snd;

// Events are kept as "event/channel" in plain numbers: in the waits below, channel 1 is the job
// channel, 2 the status channel and 3 the object channel.
std::string ev(UINT8 e, UINT8 chnl) {
  return std::to_string(e) + "/" + std::to_string(chnl);
}

// Printer casts the data of a document event to this type, so its fields must keep the order and
// types in which the stack lays them out.
struct DocEvt {
  void* p_buf;
  UINT32 job_id;
  char* p_type;
  UINT16 type_len;
  char* p_name;
  UINT16 name_len;
  char* p_descr;
  UINT16 descr_len;
};

// Fills the caller's array and points the list at it. The array needs room for two entries and
// must live as long as the list is used.
void JobAttrs(tBPP_ATTR* it, tBPP_ATTR_LIST* l) {
  it[0].value = kJobId, it[0].type = BPP_ATTR_NUM, it[0].attr_id = 20;
  it[1].value = 4, it[1].type = BPP_ATTR_JOB_ST, it[1].attr_id = 21;
  l->p_attr = it;
  l->count = 2;
}

// Answers each request of the job from within the callback. After the first document it also turns
// client: it opens the object channel, gets logo.png when that is up, and closes it when the
// object is done.
void Printer(UINT8 h, tBPP_CHNL chnl, tBPP_EVT e, void* p) {
  pr.evts.push_back(ev(e, chnl));
  printf("B: event %d channel %d\n", e, chnl);
  tBPP_ATTR it[2] = {};
  tBPP_ATTR_LIST l = {};
  if (e == BPP_PR_DOC_JOB_EVT && chnl == BPP_CHNL_JOB) {
    auto* d = static_cast<DocEvt*>(p);
    printf("B: document \"%s\" %s for job %u\n", d->p_name, d->p_type, d->job_id);
    // Documents are stored as printed1, printed2 and so on. The count must go up here, because the
    // completion branch below uses it to recognise the first document.
    std::string f = Root() + "/printed" + std::to_string(++pr.docs);
    BPP_NameRsp(h, f.c_str(), OBX_RSP_OK);
  } else if (e == BPP_SOAP_CREATE_JOB) {
    BPP_CreateJobRsp(h, kJobId, 0);
  } else if (e == BPP_SOAP_GET_EVENT) {
    JobAttrs(it, &l);
    BPP_GetEventRsp(h, &l, 0);
  } else if (e == BPP_SOAP_GET_JOB_ATTR) {
    JobAttrs(it, &l);
    BPP_GetJobAttrsRsp(h, chnl, kJobId, &l, 0);
  } else if (e == BPP_SND_DOC_CMPL_EVT && chnl == BPP_CHNL_JOB && pr.docs == 1) {
    // The first document refers to an object: fetch it from the sender.
    BPP_ConRefObjService(h);
  } else if (e == BPP_SND_CON_EVT && chnl == BPP_CHNL_REF_OBJ) {
    BPP_GetRefObj(h, (Root() + "/fetched.png").c_str(), "logo.png", 0, 0x100000, TRUE);
  } else if (e == BPP_SND_OBJ_DONE_EVT) {
    // Kept for the end of the test, which expects OBX_RSP_OK; if the object was never fetched it
    // is still 0xFF.
    pr.last_status = *static_cast<UINT8*>(p);
    printf("B: referenced object done 0x%02x\n", pr.last_status);
    // Closing this channel is what phone A waits for before it goes on to the job queries.
    BPP_DisconRefObjService(h);
  }
}

// Records the sender's events, answers the printer's request for an object from the share
// directory, and cancels the second document at its first progress event.
void Sender(UINT8, tBPP_CHNL chnl, tBPP_EVT e, void* p) {
  snd.evts.push_back(ev(e, chnl));
  if (e != BPP_SND_PROGRESS_EVT) printf("A: event %d channel %d\n", e, chnl);
  // The data is read as a status byte for these two events alone; others carry different types.
  if ((e == BPP_SND_START_EVT || e == BPP_SND_DOC_CMPL_EVT) && p)
    snd.last_status = *static_cast<UINT8*>(p);
  if (e == BPP_SND_CREATE_JOB_EVT) snd.job_id = static_cast<tBPP_JOB_RSP*>(p)->job_id;
  if (e == BPP_SND_GET_REF_OBJ_EVT) {
    printf("A: printer asks for \"%s\"\n", static_cast<char*>(p));
    std::string f = Root() + "/share/" + static_cast<char*>(p);
    BPP_GetRefObjRsp(f.c_str());
  }
  if (e == BPP_SND_PROGRESS_EVT && chnl == BPP_CHNL_JOB && snd.docs == 2 && !snd.has("aborting")) {
    // Recorded before the abort so that later progress events do not abort again. The text has no
    // slash, so it cannot match a real event.
    snd.evts.push_back("aborting");
    BPP_AbortDoc(0, BPP_CHNL_JOB);
  }
}

bool Until(const std::function<bool()>& cond, int seconds) {
  return twophones::RunUntil(cond, seconds);
}

// Creates or replaces an input file for the sender, and checks that all the data was written.
void Write(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
}

TEST(TwoPhonesBppTest, PhoneBPrints) {
  twophones::Phone(
      "b", "\x00\xAA\x01\x00\x00\x42",
      [] {
        twophones::AcceptPairing("B");
        ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
        twophones::OpenRfcommService("BPP job", BPP_SEC_ID_JOB, kJobScn);
        twophones::OpenRfcommService("BPP status", BPP_SEC_ID_STATUS, kStatusScn);
        // The printer's record: job channel, status channel in the additional list.
        UINT32 rec = 0;
        const UINT16 cls[2] = {0x1118, 0x1123};
        // GOEP_Register fills in rec, which the next call needs to add the status channel to the
        // same record.
        ASSERT_EQ(GOEP_SUCCESS, GOEP_Register("Printer", &rec, kJobScn, 2, cls, 0x1122, 0x0100));
        ASSERT_EQ(GOEP_SUCCESS, GOEP_AddProtoLists(rec, kStatusScn));
        tBPP_PR_START s = {};
        s.fs = kFs;
        s.p_cback = Printer;
        s.job_scn = kJobScn;
        s.status_scn = kStatusScn;
        s.n_inst = 1;
        ASSERT_EQ(0, BPP_StartPrinter(&s));
        // Event 0 on the job channel tells that the printer has started.
        ASSERT_TRUE(Until([] { return pr.has("0/1"); }, 5)) << "printer did not start";
        printf("B: printer on channels %d and %d\n", kJobScn, kStatusScn);
        const char* done = getenv("TWO_PHONES_DONE");
        auto a_done = [done] { return done && access(done, F_OK) == 0; };
        // The abort of the second document is the last thing to be seen here. Phone A's done file
        // also ends the wait, and the next check tells which it was.
        EXPECT_TRUE(Until([&] { return pr.has("6/1") || a_done(); }, 120));
        EXPECT_TRUE(pr.has("6/1")) << "no abort seen";
        EXPECT_EQ(pr.last_status, OBX_RSP_OK) << "referenced object not fetched";
        // Keeps the printer up until phone A has closed its side.
        Until(a_done, 30);
        BPP_StopPrinter();
        Until([] { return false; }, 1);
      },
      Layers);
}

TEST(TwoPhonesBppTest, PhoneASends) {
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\x41",
      [] {
        twophones::AcceptPairing("A");
        std::string share = Root() + "/share";
        // The result is not looked at, so a directory left from an earlier run will do.
        mkdir(share.c_str(), 0755);
        std::string logo(5000, '\0');
        // A pattern that repeats every 256 bytes: byte 36 is 252 and byte 37 wraps from 259 to 3.
        for (size_t i = 0; i < logo.size(); i++) logo[i] = static_cast<char>(i * 7);
        Write(share + "/logo.png", logo);
        Write(Root() + "/doc.xhtml",
              "<html><body><p>Hello printer</p><img src=\"logo.png\"/></body></html>\n");
        // Long enough to be still in transfer when the first progress event triggers the abort.
        Write(Root() + "/big.txt", std::string(200000, 'x'));
        // Phone B may still be coming up: a start that finds no service is tried again.
        for (int attempt = 0; attempt < 15; attempt++) {
          // The events and the status of a failed attempt must both go, or the next wait would end
          // on them at once.
          snd.evts.clear();
          snd.last_status = 0xFF;
          tBPP_SND_START s = {};
          s.fs = kFs;
          s.p_cback = Sender;
          memcpy(s.bd_addr, kPhoneB, BD_ADDR_LEN);
          ASSERT_EQ(0, BPP_StartSender(&s));
          // Ends when the job channel opens (1/1), when it closes (2/1), or on a status that
          // reports an error.
          ASSERT_TRUE(Until(
              [] {
                return snd.has("1/1") || snd.has("2/1") ||
                       (snd.last_status != 0xFF && snd.last_status != 0);
              },
              30));
          if (snd.has("1/1")) break;
          // The sender's job state must be free again before BPP_StartSender is called anew; the
          // line after adds a second's pause.
          Until([] { return bpp_snd_cb.job.state == BPP_CL_ST_FREE; }, 5);
          Until([] { return false; }, 1);
        }
        ASSERT_TRUE(snd.has("1/1")) << "no job channel";
        // The answer brings the job number that each later document and query must name, so this
        // comes before them.
        BPP_CreateJob(NULL, FALSE);
        ASSERT_TRUE(Until([] { return snd.has("8/1"); }, 20)) << "no CreateJob answer";
        EXPECT_EQ(snd.job_id, kJobId);
        // The status channel is opened separately. It lets the job be queried apart from the job
        // channel that carries the documents.
        BPP_ConnStatusService();
        ASSERT_TRUE(Until([] { return snd.has("1/2"); }, 20)) << "no status channel";
        // Set before sending, because Sender reads it on progress events: at 1 the document is
        // left to finish.
        snd.docs = 1;
        BPP_SendDoc(snd.job_id, (Root() + "/doc.xhtml").c_str(),
                    "application/vnd.pwg-xhtml-print+xml", TRUE);
        // Done only once the printer has the object and closed its channel.
        ASSERT_TRUE(Until([] { return snd.has("5/3"); }, 60)) << "object channel not done";
        // The answers to this query and the next are expected on channel 2, the status channel.
        BPP_GetJobAttrs(0xFFFFFFFF, snd.job_id, BPP_CHNL_STATUS);
        ASSERT_TRUE(Until([] { return snd.has("9/2"); }, 20)) << "no job attributes";
        BPP_GetEvent(snd.job_id);
        ASSERT_TRUE(Until([] { return snd.has("11/2"); }, 20)) << "no event";
        // Arms the abort in Sender, so it must come before the document is sent.
        snd.docs = 2;
        BPP_SendDoc(snd.job_id, (Root() + "/big.txt").c_str(), "text/plain", FALSE);
        ASSERT_TRUE(Until([] { return snd.has("6/1"); }, 60)) << "no abort";
        printf("A: document cancelled\n");
        BPP_StopSender();
        // A close from a failed start attempt cannot satisfy this, since the events were cleared
        // before the attempt that succeeded.
        ASSERT_TRUE(Until([] { return snd.has("2/1"); }, 20)) << "no close";
      },
      Layers);
}

}  // namespace
