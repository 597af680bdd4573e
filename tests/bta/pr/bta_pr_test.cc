// The printing client against the printers of this stack over the OBEX
// loopback, all on one scratch root: the object push server, the printing
// protocol's printer and the imaging responder, with the system manager and
// the SDP client faked.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "byte_append.h"
#include "bip_int.h"
#include "bpp_int.h"
#include "bta_bi_int.h"
#include "bta_ops_int.h"
#include "bta_pr_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "l2c_api.h"
#include "goep_api.h"
#include "kstd_test_root.h"
#include "obx_test_env.h"
#include "sdp_api.h"

namespace fs = std::filesystem;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT8 kOppScn = 11, kBppScn = 13, kBipScn = 9;

// One service record of the printer as the fake SDP client holds it.
struct Rec {
  UINT8 scn = 0;
  std::map<UINT16, std::shared_ptr<std::vector<UINT8>>> attrs;  // node + value bytes
  tSDP_DISC_REC rec{};
};

struct Env {
  std::vector<std::string> evts;
  std::vector<UINT16> searched;
  std::string access_name, access_type;
  tBTA_PR_CAPS caps{};
  std::string bp_name;
  UINT32 bp_copies = 0;
  std::map<UINT16, Rec> recs;
  // The printing protocol's printer.
  std::map<std::string, std::string> pr_files;
  std::string pr_doc_type;
  std::vector<std::pair<UINT8, UINT32>> job_attrs;  // CreateJob items (id, value)
  UINT16 event_job_state = 4;
  UINT16 create_status = 0;
  bool doc_done = false;
  UINT8 event_handle = 0;  // of a GetEvent not answered yet
  bool hold_writes = false;
  std::vector<UINT16> held;
  // The imaging responder.
  UINT8 bis_put_code = OBX_RSP_OK;
};
Env* env;

std::vector<UINT8>& new_attr(Rec& r, UINT16 id, UINT8 type, const void* v, UINT16 len) {
  auto b = std::make_shared<std::vector<UINT8>>(sizeof(tSDP_DISC_ATTR) + len + 4, 0);
  auto* a = (tSDP_DISC_ATTR*)b->data();
  a->attr_id = id;
  a->attr_len_type = (UINT16)(type << 12 | len);
  memcpy(a->attr_value.array, v, len);
  r.attrs[id] = b;
  return *b;
}

void OppRec(std::vector<UINT8> formats) {
  Rec& r = env->recs[0x1105];
  r.scn = kOppScn;
  // A sequence of the format bytes, its elements behind the node.
  size_t n = formats.size();
  auto b = std::make_shared<std::vector<UINT8>>(sizeof(tSDP_DISC_ATTR) * (n + 1), 0);
  auto* seq = (tSDP_DISC_ATTR*)b->data();
  seq->attr_len_type = (UINT16)(DATA_ELE_SEQ_DESC_TYPE << 12 | n * 2);
  for (size_t i = 0; i < n; i++) {
    tSDP_DISC_ATTR* e = seq + 1 + i;
    e->attr_len_type = (UINT16)(UINT_DESC_TYPE << 12 | 1);
    e->attr_value.u8 = formats[i];
    e->p_next_attr = i + 1 < n ? e + 1 : nullptr;
  }
  seq->attr_value.p_sub_attr = n ? seq + 1 : nullptr;
  r.attrs[0x0303] = b;
}

void BppRec(const std::string& doc_fmts) {
  Rec& r = env->recs[0x1118];
  r.scn = kBppScn;
  new_attr(r, 0x0350, TEXT_STR_DESC_TYPE, doc_fmts.data(), (UINT16)doc_fmts.size());
  std::string id = std::string("\x00\x0cMFG:Acme;CMD", 14);
  new_attr(r, 0x0358, TEXT_STR_DESC_TYPE, id.data(), (UINT16)id.size());
  UINT8 yes = 1;
  new_attr(r, 0x0366, BOOLEAN_DESC_TYPE, &yes, 1);
}

void BipRec(UINT16 features) {
  Rec& r = env->recs[0x111B];
  r.scn = kBipScn;
  auto& b = new_attr(r, 0x0311, UINT_DESC_TYPE, &features, 2);
  ((tSDP_DISC_ATTR*)b.data())->attr_value.u16 = features;
}

void OpsCback(tBTA_OPS_EVT evt, tBTA_OPS* p) {
  if (evt != BTA_OPS_ACCESS_EVT) return;
  env->access_name = p->access.p_name ? p->access.p_name : "";
  env->access_type = p->access.p_type ? p->access.p_type : "";
}

void PrCback(tBTA_PR_EVT evt, tBTA_PR* p) {
  switch (evt) {
    case BTA_PR_CLOSE_EVT:
      env->evts.push_back("close " + std::to_string(p->status));
      break;
    case BTA_PR_GETCAPS_EVT:
      env->caps = p->caps;
      if (p->caps.p_bp_attrs) {
        env->bp_name = p->caps.p_bp_attrs->p_name ? p->caps.p_bp_attrs->p_name : "";
        env->bp_copies = p->caps.p_bp_attrs->max_copies;
      }
      env->evts.push_back("caps " + std::to_string(p->caps.services));
      break;
    case BTA_PR_OPEN_EVT:
      env->evts.push_back("open " + std::to_string(p->service));
      break;
    case BTA_PR_BP_DOC_CMPL_EVT:
      env->evts.push_back("doc " + std::to_string(p->result));
      break;
    case BTA_PR_JOB_STATUS_EVT:
      env->evts.push_back("job " + std::to_string(p->job_status.job_state));
      break;
    case BTA_PR_PROGRESS_EVT:
      break;
    default:
      env->evts.push_back("evt " + std::to_string(evt));
  }
}

// ---- The printing protocol's printer ----
void pr_open(const char* p, UINT16, UINT32, UINT16 evt, UINT8) {
  env->pr_files[p].clear();
  GOEP_OpenRsp(7, 0, 0, evt);
}
void pr_close(int, UINT8) {}
void pr_write(int, UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  env->pr_files["doc"].append((char*)p, len);
  if (env->hold_writes)
    env->held.push_back(evt);
  else
    GOEP_WriteRsp(7, 0, evt);
}

void AnswerEvent() {
  tBPP_ATTR it[3] = {};
  it[0].value = 300, it[0].type = BPP_ATTR_NUM, it[0].attr_id = 20;
  it[1].value = env->event_job_state, it[1].type = BPP_ATTR_JOB_ST, it[1].attr_id = 21;
  it[2].value = 1, it[2].type = BPP_ATTR_PR_ST, it[2].attr_id = 3;
  tBPP_ATTR_LIST l = {};
  l.p_attr = it;
  l.count = 3;
  BPP_GetEventRsp(env->event_handle, &l, 0);
  env->event_handle = 0;
}

void PrinterCback(UINT8 handle, tBPP_CHNL, tBPP_EVT evt, void* p) {
  if (evt == BPP_SND_DOC_CMPL_EVT) {
    env->doc_done = true;
    if (env->event_handle) AnswerEvent();
  }
  if (evt == BPP_PR_DOC_EVT || evt == BPP_PR_DOC_JOB_EVT) {
    struct Doc {
      void* p_buf;
      UINT32 job_id;
      char* p_type;
    }* d = (Doc*)p;
    env->pr_doc_type = d->p_type ? d->p_type : "";
    BPP_NameRsp(handle, "doc", OBX_RSP_OK);
  } else if (evt == BPP_SOAP_CREATE_JOB || evt == BPP_SOAP_CREATE_PJOB) {
    auto* r = (tBPP_SOAP_REQ*)p;
    for (UINT8 i = 0; i < r->n_attrs; i++)
      env->job_attrs.push_back({r->p_attrs[i].attr_id, r->p_attrs[i].value});
    BPP_CreateJobRsp(handle, 300, env->create_status);
  } else if (evt == BPP_SOAP_GET_EVENT) {
    // Answered once the whole document is in, as a printer long-polls.
    env->event_handle = handle;
    if (env->doc_done) AnswerEvent();
  } else if (evt == BPP_SOAP_GET_PR_ATTR) {
    static const char kName[] = "Office Printer";
    tBPP_ATTR it[2] = {};
    it[0].p = kName, it[0].len = sizeof kName - 1, it[0].type = BPP_ATTR_TEXT, it[0].attr_id = 1;
    it[1].value = 99, it[1].type = BPP_ATTR_NUM, it[1].attr_id = 7;
    tBPP_ATTR_LIST l = {};
    l.p_attr = it;
    l.count = 2;
    BPP_GetPrAttrsRsp(handle, BPP_CHNL_JOB, &l, 0);
  } else if (evt == BPP_SOAP_CANCEL_JOB) {
    BPP_CancelJobRsp(handle, BPP_CHNL_JOB, 300, 0);
  }
}

// ---- The imaging responder ----
void BisCback(UINT8 e, void* p) {
  if (e == BTA_BIS_PUT_IMAGE_EVT) {
    (void)p;
    BTA_BisPutRsp(BTA_BIS_HANDLE_RP, BIP_OP_PUT_NAME, "/sdcard/in/got.jpg", 19);
  } else if (e == BTA_BIS_PUT_STORED_EVT) {
    tBIP_HDL_RSP r{"1000007", env->bis_put_code};
    BTA_BisPutRsp(BTA_BIS_HANDLE_RP, BIP_OP_PUT_IMAGE, &r, sizeof(r));
  }
}

void Pump() {
  for (int guard = 0; guard < 100000; guard++) {
    obxtest::Pump();
    if (bta_ops_cb.acc_active == BTA_OP_OPER_PUSH)
      BTA_OpsAccessRsp(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW,
                       ("/sdcard/bluetooth/" + env->access_name).c_str());
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1);
    if (!p) return;
    UINT8 id = (UINT8)(p->event >> 8);
    if (id == BTA_ID_PR)
      bta_pr_hdl_event(p);
    else if (id == BTA_ID_BIC)
      bta_bic_hdl_event(p);
    else if (id == BTA_ID_BIS)
      bta_bis_hdl_event(p);
    else
      bta_ops_hdl_event(p);
    GKI_freebuf(p);
  }
}

std::string Last() {
  return env->evts.empty() ? "" : env->evts.back();
}

class PrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = new Env;
    memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
    root.write("/sdcard/doc.txt", std::string(20000, 't'));
    root.write("/sdcard/pic.JPEG", std::string(12000, 'j'));
    fs::create_directories(root.path("/sdcard/bluetooth"));
    fs::create_directories(root.path("/sdcard/in"));
  }
  void TearDown() override {
    delete env;
    env = nullptr;
  }
  // The printer's services; the client is enabled.
  void Start() {
    BIP_Init();
    BIP_SetTraceLevel(0);
    BPP_Init();
    BTA_BicInit();
    memset(&bta_bis_cb, 0, sizeof(bta_bis_cb));
    obxtest::fake.other = [](BT_HDR* p) {
      UINT16 m = p->event & BT_EVT_MASK;
      if (m == BT_EVT_TO_BIP_CMDS) bip_proc_btu_event(p);
      if (m == BT_EVT_TO_BPP_PR_CMDS) bpp_pr_proc_event(p);
      if (m == BT_EVT_TO_BPP_SND_CMDS) bpp_snd_proc_event(p);
    };
    BTA_OpsEnable(0x12, 0x7F, "OPP", OpsCback, 0, 5);
    tBPP_PR_START s = {};
    s.fs.p_open = pr_open;
    s.fs.p_close = pr_close;
    s.fs.p_write = pr_write;
    s.p_cback = PrinterCback;
    s.job_scn = kBppScn;
    s.status_scn = kBppScn + 1;
    s.n_inst = 1;
    BPP_StartPrinter(&s);
    tBIP_FEATURES f{0x3, kBipScn, 0, BIP_FT_PUSH};
    BTA_BisStartResponder(0, &f, "Imaging", BisCback, 3);
    BTA_PrEnable(0x12, PrCback, 6);
    Pump();
    ASSERT_EQ(Last(), "evt 0");
  }
  ScratchRoot root;
};

}  // namespace

// ---- Fakes of the managers and of the SDP client ----
void bta_sys_sendmsg(void* p) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_1, p);
}
void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
void bta_sys_conn_open(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_conn_close(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_idle(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_busy(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_amp(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_add_uuid(UINT16) {}
void bta_sys_remove_uuid(UINT16) {}
void bta_sys_start_timer(TIMER_LIST_ENT*, UINT16, INT32) {}
void bta_sys_stop_timer(TIMER_LIST_ENT*) {}
BOOLEAN utl_set_device_class(tUTL_DEV_CLASS*, UINT8) {
  return TRUE;
}
UINT8 BTM_AllocateSCN(void) {
  return kOppScn;
}
BOOLEAN BTM_FreeSCN(UINT8) {
  return TRUE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8) {
  return 1;
}
const char* BTM_SecReadDevName(const BD_ADDR) {
  return "Peer Phone";
}
UINT16 L2CA_AllocatePSM(void) {
  return 0x1003;
}
UINT8 BTA_DmNeedAmp(UINT32) {
  return 0;
}
tGOEP_ERRORS GOEP_Register(const char*, UINT32* p_rec, UINT8, UINT8, const UINT16*, UINT16,
                           UINT16) {
  *p_rec = 0x10006;
  return GOEP_SUCCESS;
}
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT8, UINT8) {
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, const UINT8*) {
  return TRUE;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  return TRUE;
}
BOOLEAN SDP_AddSequence(UINT32, UINT16, UINT16, const UINT8*, const UINT8*, UINT8* const*) {
  return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16, const tSDP_UUID_VALUE* p_uuid, UINT16,
                            const UINT16*) {
  env->searched.push_back(p_uuid->uu.uuid16);
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  cb(0);
  return TRUE;
}
BOOLEAN SDP_CancelServiceSearch(tSDP_DISC_DB*) {
  return TRUE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16 uuid, tSDP_DISC_REC* start) {
  // The printer's status channel is found through its job record.
  auto it = env->recs.find(uuid == 0x1123 ? 0x1118 : uuid);
  return it != env->recs.end() && !start ? &it->second.rec : nullptr;
}
namespace {
Rec* rec_of(tSDP_DISC_REC* r) {
  for (auto& [u, rec] : env->recs)
    if (&rec.rec == r) return &rec;
  return nullptr;
}
}  // namespace
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* r, UINT16 id) {
  Rec* rec = rec_of(r);
  if (!rec || !rec->attrs.count(id)) return nullptr;
  return (tSDP_DISC_ATTR*)rec->attrs[id]->data();
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* r, UINT16 uuid, tSDP_PROTO_ELEMENT* e) {
  Rec* rec = rec_of(r);
  if (uuid != 0x0003 || !rec) return FALSE;
  memset(e, 0, sizeof *e);
  e->num_params = 1;
  e->params[0] = rec->scn;
  return TRUE;
}
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC* r, UINT16 uuid, tSDP_PROTO_ELEMENT* e) {
  Rec* rec = rec_of(r);
  auto job = env->recs.find(0x1118);
  if (uuid != 0x0003 || !rec || job == env->recs.end() || rec != &job->second) return FALSE;
  memset(e, 0, sizeof *e);
  e->num_params = 1;
  e->params[0] = (UINT16)(rec->scn + 1);
  return TRUE;
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC*, UINT16, UINT16*) {
  return FALSE;
}

// A text document goes to a printer that takes any format, in several
// puts, under its own name and type; the printing protocol asked for first
// is searched and, as the printer has none, object push is used.
TEST_F(PrTest, PrintsOverObjectPush) {
  obxtest::Run([&] {
    OppRec({0xFF});
    Start();
    BTA_PrPrint(kPeer, BTA_PR_BPP_SERVICE_MASK | BTA_PR_OPP_SERVICE_MASK, BTA_PR_TEXT_FMT, nullptr,
                "/sdcard/doc.txt", nullptr, nullptr);
    Pump();
    EXPECT_EQ(env->searched, (std::vector<UINT16>{0x1118, 0x1105}));
    EXPECT_EQ(env->evts, (std::vector<std::string>{"evt 0", "open 7", "close 0"}));
    EXPECT_EQ(env->access_name, "doc.txt");
    EXPECT_EQ(env->access_type, "text/plain");
    EXPECT_EQ(root.read("/sdcard/bluetooth/doc.txt"), std::string(20000, 't'));
    EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
    // Disable in idle completes at once.
    BTA_PrDisable();
    Pump();
    EXPECT_FALSE(bta_pr_cb.enabled);
  });
}

// What the printer lists decides whether and how a document goes.
TEST_F(PrTest, JobsByPrinterFormats) {
  struct Case {
    std::vector<UINT8> formats;
    UINT32 mask;
    tBTA_PR_FMT fmt;
    const char* path;
    const char* close;
    const char* type;  // of the push, when one went
  } cases[] = {
      {{1, 3}, BTA_PR_OPP_SERVICE_MASK, BTA_PR_TEXT_FMT, "/sdcard/doc.txt", "close 5", ""},
      {{1},
       BTA_PR_OPP_SERVICE_MASK,
       BTA_PR_VCARD_FMT,
       "/sdcard/doc.txt",
       "close 0",
       "text/x-vcard"},
      {{0xFF}, BTA_PR_BPP_SERVICE_MASK, BTA_PR_OTHER_FMT, "/sdcard/doc.txt", "close 5", ""},
      {{0xFF},
       BTA_PR_OPP_SERVICE_MASK,
       BTA_PR_IMAGE_FMT,
       "/sdcard/pic.JPEG",
       "close 0",
       "image/jpeg"},
      {{0xFF}, BTA_PR_OPP_SERVICE_MASK, BTA_PR_TEXT_FMT, "/sdcard/none.txt", "close 2", ""},
      {{0xFF}, BTA_PR_OPP_SERVICE_MASK, BTA_PR_TEXT_FMT, "", "close 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " fmt " + std::to_string(c.fmt));
    obxtest::Run([&] {
      memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
      env->evts.clear();
      env->access_type.clear();
      env->recs.clear();
      OppRec(c.formats);
      Start();
      BTA_PrPrint(kPeer, c.mask, c.fmt, nullptr, c.path, nullptr, nullptr);
      Pump();
      EXPECT_EQ(Last(), c.close);
      EXPECT_EQ(env->access_type, c.type);
      EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
    });
  }
}

// The capabilities are reported, and a job on the same printer then goes
// without a second search.
TEST_F(PrTest, CapabilitiesThenPrintReusesTheChannel) {
  obxtest::Run([&] {
    OppRec({1, 6});
    Start();
    BTA_PrGetCaps(kPeer, BTA_PR_OPP_SERVICE_MASK | BTA_PR_BIP_SERVICE_MASK);
    Pump();
    EXPECT_EQ(Last(), "caps 128");
    EXPECT_EQ(env->caps.opp_formats, (1u << BTA_PR_VCARD_FMT) | (1u << BTA_PR_VMSG_FMT));
    BTA_PrPrint(kPeer, BTA_PR_OPP_SERVICE_MASK, BTA_PR_VMSG_FMT, nullptr, "/sdcard/doc.txt",
                nullptr, nullptr);
    Pump();
    EXPECT_EQ(Last(), "close 0");
    // The print searched nothing: both searches were the capabilities'.
    EXPECT_EQ(env->searched, (std::vector<UINT16>{0x1105, 0x111B}));
  });
}

// A job through the printing protocol: CreateJob with the request's
// values, the document on the job channel, the status polled until the
// printer reports the job completed.
TEST_F(PrTest, PrintsThroughThePrintingProtocol) {
  obxtest::Run([&] {
    BppRec("text/plain,application/pdf");
    OppRec({0xFF});
    Start();
    tBTA_PR_BPP_PARAMS jp = {};
    jp.copies = 300;
    jp.orientation = 0x40;
    jp.sides = 0x20;
    snprintf(jp.media_size, sizeof jp.media_size, "iso_a4_210x297mm");
    BTA_PrPrint(kPeer, BTA_PR_BPP_SERVICE_MASK | BTA_PR_OPP_SERVICE_MASK, BTA_PR_TEXT_FMT, nullptr,
                "/sdcard/doc.txt", nullptr, &jp);
    Pump();
    // The job channel by the client, the status channel by the sender.
    EXPECT_EQ(env->searched, (std::vector<UINT16>{0x1118, 0x1123}));
    EXPECT_EQ(env->evts,
              (std::vector<std::string>{"evt 0", "open 12", "doc 0", "job 4", "close 0"}));
    EXPECT_TRUE(env->pr_files["doc"] == std::string(20000, 't'));
    EXPECT_EQ(env->pr_doc_type, "text/plain");
    EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
  });
  std::map<UINT8, UINT32> got(env->job_attrs.begin(), env->job_attrs.end());
  EXPECT_EQ(got[27], 300u);  // copies keep their value
  EXPECT_EQ(got[30], 3u);    // reverse landscape
  EXPECT_EQ(got[28], 2u);    // two-sided long edge
  EXPECT_TRUE(got.count(26));
}

// What the printer says of the job decides the result: a job it aborts, a
// format it does not take.
TEST_F(PrTest, PrintingProtocolJobEndsAsThePrinterSays) {
  struct Case {
    UINT16 create_status, job_state;
    const char* close;
  } cases[] = {{0, 5, "close 8"}, {0x040A, 4, "close 9"}, {0x0401, 4, "close 8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.close);
    obxtest::Run([&] {
      memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
      env->evts.clear();
      env->recs.clear();
      env->doc_done = false;
      env->create_status = c.create_status;
      env->event_job_state = c.job_state;
      BppRec("text/plain");
      Start();
      BTA_PrPrint(kPeer, BTA_PR_BPP_SERVICE_MASK, BTA_PR_TEXT_FMT, nullptr, "/sdcard/doc.txt",
                  nullptr, nullptr);
      Pump();
      EXPECT_EQ(Last(), c.close) << ::testing::PrintToString(env->evts);
      EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
    });
  }
}

// A cancel while the printer still writes ends the job as cancelled and
// closes both channels.
TEST_F(PrTest, PrintingProtocolCancelMidJob) {
  obxtest::Run([&] {
    BppRec("text/plain");
    Start();
    env->hold_writes = true;
    BTA_PrPrint(kPeer, BTA_PR_BPP_SERVICE_MASK, BTA_PR_TEXT_FMT, nullptr, "/sdcard/doc.txt",
                nullptr, nullptr);
    Pump();
    ASSERT_EQ(env->held.size(), 1u);
    BTA_PrAbort();
    Pump();
    env->hold_writes = false;
    for (UINT16 e : env->held) GOEP_WriteRsp(7, 0, e);
    Pump();
    EXPECT_EQ(Last(), "close 8") << ::testing::PrintToString(env->evts);
    EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
    EXPECT_LT(env->pr_files["doc"].size(), 20000u);
  });
}

// Capabilities from a printer with all three services: the printer's
// attributes and announced formats, the push formats, the imaging
// capabilities.
TEST_F(PrTest, CapabilitiesOfEveryService) {
  obxtest::Run([&] {
    BppRec("application/PDF,image/gif:89a,text/html");
    OppRec({1});
    BipRec(0x01);
    Start();
    const UINT32 all = BTA_PR_BPP_SERVICE_MASK | BTA_PR_OPP_SERVICE_MASK | BTA_PR_BIP_SERVICE_MASK;
    BTA_PrGetCaps(kPeer, all);
    Pump();
    EXPECT_EQ(Last(), "caps " + std::to_string(all)) << ::testing::PrintToString(env->evts);
    EXPECT_EQ(env->caps.bi_features, 0x01);
    EXPECT_TRUE(env->caps.p_bi_caps != nullptr);
    EXPECT_EQ(bta_pr_cb.p_bi_caps, nullptr);  // freed once reported
    EXPECT_EQ(env->caps.bpp_formats, (1u << 7) | (1u << 25) | (1u << 11));
    EXPECT_EQ(env->caps.opp_formats, 0x02u);
    EXPECT_EQ(env->bp_name, "Office Printer");
    EXPECT_EQ(env->bp_copies, 99u);
    EXPECT_EQ(env->searched, (std::vector<UINT16>{0x1118, 0x1105, 0x111B}));
    EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
  });
}

// An image through imaging: image push and a put image; the printer's
// answer decides the result.
TEST_F(PrTest, PrintsThroughImaging) {
  struct Case {
    UINT8 code;
    const char* close;
  } cases[] = {{OBX_RSP_OK, "close 0"}, {OBX_RSP_FORBIDDEN, "close 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.close);
    obxtest::Run([&] {
      memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
      env->evts.clear();
      env->recs.clear();
      env->bis_put_code = c.code;
      BipRec(0x01);
      Start();
      tBTA_PR_BIP_DESC d = {12000, 640, 480, 0, 0, "JPEG", 0, 0};
      BTA_PrPrint(kPeer, BTA_PR_BIP_SERVICE_MASK, BTA_PR_IMAGE_FMT, nullptr, "/sdcard/pic.JPEG", &d,
                  nullptr);
      Pump();
      EXPECT_EQ(env->searched, std::vector<UINT16>{0x111B});
      EXPECT_EQ(Last(), c.close) << ::testing::PrintToString(env->evts);
      EXPECT_EQ(env->evts[1], "open 13");
      EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
      EXPECT_EQ(bta_pr_cb.bi_handle, BTA_PR_NO_BI_HANDLE);
    });
    env->searched.clear();
  }
  EXPECT_EQ(root.read("/sdcard/in/got.jpg"), root.read("/sdcard/pic.JPEG"));
}

// The device id is bounded by its attribute and by its record.
TEST(Pr1284Id, BoundedByAttributeAndRecord) {
  auto attr = [](UINT16 len_field, const std::string& text) {
    std::vector<UINT8> v = {(UINT8)(len_field >> 8), (UINT8)len_field};
    AppendBytes(&v, text);
    return v;
  };
  struct Case {
    std::vector<UINT8> val;
    UINT16 attr_len;
    std::string want;
  } cases[] = {
      {attr(9, "MFG:X;CMD"), 11, "MFG:X;CMD"},
      {attr(400, std::string(400, 'a')), 402, std::string(300, 'a')},
      {attr(0xFFFF, "MFG:Y"), 7, "MFG:Y"},  // a length beyond the attribute
      {attr(3, "MFG:Z"), 7, "MFG"},
      {{0x00}, 1, ""},
  };
  for (const auto& c : cases) {
    tBTA_PR_1284_ID id;
    memset(&id, 'x', sizeof id);
    bta_pr_parse_1284_str(c.val.data(), c.attr_len, &id);
    EXPECT_EQ(std::string(id.data), c.want);
    EXPECT_EQ(id.len, c.want.size());
  }
}

// The printer's announced format list: table types, image types with their
// versions, and the unknown types kept as text (the first five only).
TEST(PrUtils, AnnouncedFormats) {
  struct Case {
    std::string text;
    UINT32 mask;
    std::string gif_ver, other;
    BOOLEAN xml;
  } cases[] = {
      {"APPLICATION/PDF,image/gif:89a,text/html", (1u << 7) | (1u << 25) | (1u << 11), "89a",
       "text/html", FALSE},
      {"a/1,a/2,a/3,a/4,a/5,a/6,a/7", 1u << 11, "", "a/5,a/4,a/3,a/2,a/1", FALSE},
      {"application/vnd.pwg-xhtml-print+xml:0.95,image/jpeg", 1u | (1u << 24), "", "", TRUE},
      {"", 0, "", "", FALSE},
  };
  // The other-formats text is a pool buffer.
  obxtest::Run([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
      std::string t = c.text;
      EXPECT_EQ(bta_pr_get_xhtml_doc_fmts(t.data(), (UINT16)t.size()), c.mask);
      EXPECT_EQ(std::string(bta_pr_cb.gif_ver), c.gif_ver);
      EXPECT_EQ(std::string(bta_pr_cb.p_other_fmts ? bta_pr_cb.p_other_fmts : ""), c.other);
      EXPECT_EQ(bta_pr_cb.xml_flag, c.xml);
      if (bta_pr_cb.p_other_fmts) GKI_freebuf(bta_pr_cb.p_other_fmts);
    }
  });
  const UINT8 l1[] = {1, 5}, l2[] = {1, 0xFF};
  EXPECT_EQ(bta_pr_get_opp_doc_fmts(l1, 2), 0x12u);
  EXPECT_EQ(bta_pr_get_opp_doc_fmts(l2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(bta_pr_convert_obx_to_pr_status(OBX_RSP_FORBIDDEN), BTA_PR_FORBIDDEN);
  EXPECT_EQ(bta_pr_convert_obx_to_pr_status(OBX_RSP_CONTINUE), BTA_PR_OK);
  EXPECT_EQ(bta_pr_convert_obx_to_pr_status(OBX_RSP_UNAUTHORIZED), BTA_PR_NO_PERMISSION);
}

// A GIF document newer than the printer's announced version is refused.
TEST(PrUtils, GifVersionCheck) {
  struct Case {
    const char* announced;
    const char* doc;
    UINT8 ok;
  } cases[] = {{"87a", "GIF89a", 0},
               {"89a", "GIF89a", 1},
               {"89a", "GIF87A", 1},
               {"", "GIF89a", 1},
               {"89a", "GIF", 1}};
  for (const auto& c : cases) {
    memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
    bta_pr_cb.format = BTA_PR_IMAGE_FMT;
    bta_pr_cb.image_fmt = 1;
    snprintf(bta_pr_cb.gif_ver, sizeof bta_pr_cb.gif_ver, "%s", c.announced);
    EXPECT_EQ(bta_pr_chk_fmt_vers(&bta_pr_cb, (const UINT8*)c.doc, (UINT16)strlen(c.doc)), c.ok)
        << c.announced << " " << c.doc;
  }
}

namespace {
// The imaging messages the module posted, by event; the others are dropped.
std::vector<BT_HDR*> Posted() {
  std::vector<BT_HDR*> v;
  while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1)) {
    if ((p->event >> 8) == BTA_ID_BIC)
      v.push_back(p);
    else
      GKI_freebuf(p);
  }
  return v;
}
}  // namespace

// A print order on an imaging printer: the put of the order leaves the
// connection open, the printer's part requests reach the application, an
// answer without a file is "not found", and the close of the object
// channel closes the connection and ends the job well.
TEST_F(PrTest, PrintOrderThroughImaging) {
  obxtest::Run([&] {
    Start();
    tBTA_PR_CB& cb = bta_pr_cb;
    cb.oper = BTA_PR_OP_PRINT;
    cb.format = BTA_PR_ADV_IMAGE_FMT;
    cb.state = BTA_PR_W4_CONN_ST;
    cb.svc_count = 1;
    cb.svc_id[0] = BTA_PR_BIP_SERVICE_ID;
    cb.p_name = (char*)GKI_getbuf(BTA_PR_MAX_PATH + 1);
    snprintf(cb.p_name, BTA_PR_MAX_PATH + 1, "/sdcard/order.dpof");
    cb.bi_handle = 0;
    cb.bis_handle = BTA_BIS_HANDLE_IS;
    cb.status = BTA_PR_OK;
    for (BT_HDR* p : Posted()) GKI_freebuf(p);

    tBIP_PUT_EVT ok{nullptr, OBX_RSP_OK};
    bta_pr_bic_cback(BTA_BIC_PUT_RSP_EVT, &ok);
    std::vector<BT_HDR*> m = Posted();
    EXPECT_TRUE(m.empty()) << "the connection stays open for the printer's requests";
    for (BT_HDR* p : m) GKI_freebuf(p);

    tBIP_PART_IND ind{};
    snprintf(ind.img_name, sizeof ind.img_name, "img1.jpg");
    bta_pr_bis_cback(BTA_BIS_GET_PART_EVT, &ind);
    EXPECT_EQ(Last(), "evt 7");
    BTA_PrPartialImageRsp(nullptr);
    BT_HDR* req = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1);
    ASSERT_NE(req, nullptr);
    bta_pr_hdl_event(req);
    GKI_freebuf(req);
    m = Posted();
    ASSERT_EQ(m.size(), 1u);
    auto* rsp = (tBTA_BIS_RSP_MSG*)m[0];
    EXPECT_EQ(((tBIP_FILE_RSP*)rsp->rsp)->rsp_code, OBX_RSP_NOT_FOUND);
    GKI_freebuf(m[0]);

    bta_pr_bis_cback(BTA_BIS_CLOSE_EVT, nullptr);
    m = Posted();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]->event, BTA_BIC_API_CLOSE_EVT);
    GKI_freebuf(m[0]);
    UINT8 reason = BTA_BIC_CLOSE_NORMAL;
    bta_pr_bic_cback(BTA_BIC_CLOSE_EVT, &reason);
    Pump();
    EXPECT_EQ(Last(), "close 0");
    EXPECT_EQ(bta_pr_cb.state, BTA_PR_IDLE_ST);
  });
}

// The sender's events straight to the module: a second challenge stops the
// job as not authorised; a printer that stays idle while the job prints
// ends it as failed on the third report.
TEST_F(PrTest, PrintingProtocolEventsFromTheSender) {
  obxtest::Run([&] {
    Start();
    tBTA_PR_CB& cb = bta_pr_cb;
    cb.oper = BTA_PR_OP_PRINT;
    cb.bp.active = TRUE;
    struct {
      UINT8* p_realm;
      UINT8 realm_len, charset, uid;
    } chal = {nullptr, 0, 0, 1};
    bta_pr_bpc_cback(4, 1, BPP_SND_AUTH_EVT, &chal);
    EXPECT_EQ(Last(), "evt 5");
    bta_pr_bpc_cback(4, 1, BPP_SND_AUTH_EVT, &chal);
    EXPECT_EQ(cb.status, BTA_PR_BP_UNAUTH);
    EXPECT_EQ(cb.bp.result, BTA_PR_BP_UNAUTH);

    env->evts.clear();
    cb.bp.doc_active = cb.bp.polling = TRUE;
    cb.bp.job_id = 300;
    tBPP_JOB_RSP r = {};
    r.job_id = 300;
    r.job_state = 1;  // printing
    r.pr_state = 1;   // idle
    for (int i = 0; i < 3; i++) bta_pr_bpc_cback(4, 2, BPP_SND_GET_EVENT_EVT, &r);
    EXPECT_EQ(env->evts, (std::vector<std::string>{"job 1", "job 1", "doc 8", "job 1"}));
    EXPECT_EQ(cb.bp.job_id, 0u);
  });
}
