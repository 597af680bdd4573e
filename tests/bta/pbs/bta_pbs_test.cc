// The phonebook access server against an OBEX client over the loopback
// transport, with the database task running on a fixture contacts database
// and the system and device managers and SDP faked.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "bta_pbs_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "kstd_test_root.h"
#include "obx_test_env.h"
#include "pbs_test_util.h"
#include "qre_main_api.h"
#include "sdp_api.h"

// A client request, sent by Get, SetPath or a direct OBX call, crosses the loopback to the server;
// the server's own messages go through the fake bta_sys_sendmsg into TASK_MBOX_1, from which Pump
// dispatches them to bta_pbs_hdl_event. Database work runs in pbs_sql_task, whose answers arrive
// in the same mailbox, where Pump can hold them back. What happens is recorded in the global env:
// responses by ClientCback, application events by AppCback, manager and SDP calls by the fakes. A
// test runs inside obxtest::Run, calls Connect first, and reads env once Pump has returned.
tQRE_APPL_CFG qre_appl_cfg;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
// The fake BTM_AllocateSCN hands this channel to the server and Connect dials it, so both must use
// the same number. It is also the 19 in the expected "chan 19".
constexpr UINT8 kScn = 19;
// Size of the fixture and base of the expected counts. Phonebook size and listing come to one
// more, 501, because they include entry 0.vcf.
constexpr int kContacts = 500;

// Created in SetUp and deleted in TearDown, so no record passes from one test to the next. The
// callbacks and fakes use the pointer unchecked and may therefore run only between those two.
struct Env {
  std::vector<std::string> app;
  std::vector<std::string> sys;
  tBTA_PBS_OPER access_oper = 0;
  std::string access_path;
  int accesses = 0;
  // While true, AppCback allows an access request from within the callback. A test that wants the
  // request to stay pending clears it and calls BTA_PbsAccessRsp itself.
  bool auto_allow = true;
  // While true, Pump puts database answers into held instead of dispatching them, which lets a
  // test choose the moment a call-out ends.
  bool hold_ci = false;
  // Owns its buffers: whoever takes one out must pass it to bta_pbs_hdl_event and then free it.
  std::deque<BT_HDR*> held;
  tOBX_HANDLE ch = 0;
  // Response codes in order of arrival, intermediate OBX_RSP_CONTINUE included, so the size is the
  // number of responses since the last clear.
  std::vector<UINT8> codes;
  std::vector<std::string> bodies;         // one per response
  std::vector<std::vector<UINT8>> params;  // application parameters per response
};
Env* env;

void AppCback(tBTA_PBS_EVT evt, tBTA_PBS* p) {
  if (evt == BTA_PBS_ACCESS_EVT) {
    env->accesses++;
    env->access_oper = p->access.oper;
    // The name can be null, and a std::string must not be built from a null pointer.
    env->access_path = p->access.p_name ? p->access.p_name : "";
    env->app.push_back("access " + std::to_string(p->access.oper) + " " + env->access_path);
    if (env->auto_allow) BTA_PbsAccessRsp(p->access.oper, BTA_PBS_ACCESS_ALLOW, p->access.p_name);
  } else if (evt == BTA_PBS_OPER_CMPL_EVT) {
    // Operation first, then the failed flag: "cmpl 1 0" is a phonebook pull that went well, "cmpl
    // 1 1" one that was refused or aborted.
    env->app.push_back("cmpl " + std::to_string(p->obj.operation) + " " +
                       std::to_string(p->obj.failed));
  } else {
    env->app.push_back("evt " + std::to_string(evt));
  }
}

void ClientCback(tOBX_HANDLE, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS, BT_HDR* p) {
  // Other events leave codes untouched, so Last() stays the code of a real response.
  if (evt == OBX_CONNECT_RSP_EVT || evt == OBX_PUT_RSP_EVT || evt == OBX_GET_RSP_EVT ||
      evt == OBX_ABORT_RSP_EVT || evt == OBX_SETPATH_RSP_EVT || evt == OBX_DISCONNECT_RSP_EVT)
    env->codes.push_back(code);
  if (evt == OBX_GET_RSP_EVT) {
    std::string body;
    std::vector<UINT8> params;
    if (p) {
      UINT8* b = nullptr;
      UINT16 len = 0;
      BOOLEAN end = FALSE;
      if (OBX_ReadBodyHdr(p, &b, &len, &end)) body.assign((char*)b, len);
      UINT8* a = nullptr;
      UINT16 alen = 0;
      if (OBX_ReadByteStrHdr(p, OBX_HI_APP_PARMS, &a, &alen, 0)) params.assign(a, a + alen);
    }
    // Pushed even when the response had no packet or no such header, which keeps bodies[i] and
    // params[i] on the same Get response.
    env->bodies.push_back(body);
    env->params.push_back(params);
  }
  // The packet belongs to this callback whatever the event. Body and parameters were copied above
  // because b and a point into it.
  if (p) GKI_freebuf(p);
}

bool is_ci(UINT16 e) {
  return e == BTA_PBS_CI_READ_EVT || e == BTA_PBS_CI_OPEN_EVT || e == BTA_PBS_CI_VLIST_EVT;
}

// Runs the loopback and the module's mailbox until quiet, waiting for the
// database task while a call-out is out.
void Pump() {
  // The bound ends a stuck exchange instead of hanging the test: 2,000,000 passes with a 200
  // microsecond sleep come to at least 400 seconds.
  for (int guard = 0; guard < 2000000; guard++) {
    // Runs on each pass, since a message handled at the end of the previous one may have queued
    // new OBEX traffic.
    obxtest::Pump();
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1);
    if (!p) {
      // An empty mailbox does not mean quiet while cout_active is set: the database task still
      // owes an answer, so keep polling.
      if (bta_pbs_cb.cout_active && !env->hold_ci) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      // With holding on, wait until one answer has been caught. After that, return although
      // cout_active is still set, because the flag is cleared by handling the answer, which now
      // rests with the test.
      if (env->hold_ci && bta_pbs_cb.cout_active && env->held.empty()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      return;
    }
    if (env->hold_ci && is_ci(p->event)) {
      // Ownership moves to held, so the buffer must not be freed here.
      env->held.push_back(p);
      continue;
    }
    bta_pbs_hdl_event(p);
    GKI_freebuf(p);
  }
}

UINT8 Last() {
  // 0xFF marks that no response came. It differs from OBX_RSP_CONTINUE, so the loop in Get stops
  // instead of asking again.
  return env->codes.empty() ? 0xFF : env->codes.back();
}

// Builds a request without sending it, and needs the handle that Connect obtained. A null name or
// type leaves the header out, whereas "" adds an empty Name header; the listing tests use the
// latter for the current folder.
BT_HDR* GetPkt(const char* name, const char* type, std::vector<tOBX_TRIPLET> ap = {}) {
  BT_HDR* p = OBX_HdrInit(env->ch, 512);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  // The Type value is sent with its terminating zero: "x-bt/phonebook" has 14 characters and goes
  // out as 15 bytes.
  if (type) OBX_AddByteStrHdr(p, OBX_HI_TYPE, (const UINT8*)type, (UINT16)(strlen(type) + 1));
  if (!ap.empty()) OBX_AddAppParamHdr(p, ap.data(), (UINT8)ap.size());
  return p;
}

// Sends a Get and its follow-ups until the answer is final; the bodies joined.
std::string Get(BT_HDR* p) {
  // Cleared first so that the three vectors describe this one exchange and params[0] is its first
  // response.
  env->codes.clear();
  env->bodies.clear();
  env->params.clear();
  OBX_GetReq(env->ch, TRUE, p);
  Pump();
  // CONTINUE asks for a follow-up, which carries no headers of its own. Any other code, a refusal
  // included, ends the loop.
  while (Last() == OBX_RSP_CONTINUE) {
    OBX_GetReq(env->ch, TRUE, OBX_HdrInit(env->ch, 64));
    Pump();
  }
  std::string all;
  for (const auto& b : env->bodies) all += b;
  return all;
}

// With the default flags it enters an existing subfolder of the current one. A null name together
// with OBX_SPF_BACKUP goes up a level.
UINT8 SetPath(const char* name, UINT8 flags = OBX_SPF_NO_CREATE) {
  env->codes.clear();
  BT_HDR* p = OBX_HdrInit(env->ch, 128);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  OBX_SetPathReq(env->ch, flags, p);
  Pump();
  return Last();
}

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  // The search resumes one character after the start of a match, so overlapping matches count too:
  // "aa" is found twice in "aaa".
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

// The value of an application parameter in a response's header bytes.
int Param(const std::vector<UINT8>& ap, UINT8 tag) {
  // Entries are a tag byte, a length byte and the value, so a step is 2 plus the length. The
  // condition makes sure that tag and length are present before they are read.
  for (size_t i = 0; i + 2 <= ap.size(); i += 2 + ap[i + 1]) {
    if (ap[i] != tag) continue;
    int v = 0;
    // Values are big-endian: the bytes 01 F5 give 1 * 256 + 245 = 501.
    for (UINT8 k = 0; k < ap[i + 1]; k++) v = v << 8 | ap[i + 2 + k];
    return v;
  }
  // A value of one or two bytes is never negative, so -1 can only mean that the tag is absent.
  return -1;
}

class PbsTest : public ::testing::Test {
 protected:
  // One root and database, with 500 contacts and 60 calls, serve the whole suite; env alone is new
  // for each test.
  static void SetUpTestSuite() {
    root_ = new ScratchRoot;
    pbstest::MakeDb(root_->dir(), kContacts, 60);
  }
  static void TearDownTestSuite() { delete root_; }
  void SetUp() override {
    setenv("KSTD_ROOT", root_->dir().c_str(), 1);
    // The configured path is the one below the root; the file itself lies at root_->dir() +
    // kDbAbs, where MakeDb put it.
    snprintf(qre_appl_cfg.contacts_db, sizeof qre_appl_cfg.contacts_db, "%s", pbstest::kDbAbs);
    env = new Env;
  }
  void TearDown() override {
    delete env;
    env = nullptr;
  }
  void Connect() {
    // The task must exist before a request needs the database, because Pump waits for its answers.
    GKI_create_task(pbs_sql_task, PBS_TASK, "PBS", nullptr, 0);
    BTA_PbsEnable(1, "Phonebook Access PSE", "", FALSE, 5, (const UINT8*)"guest", AppCback, 18);
    // Enabling is carried out by a message, so the state can be checked only after the mailbox has
    // been emptied.
    Pump();
    ASSERT_EQ(bta_pbs_cb.state, BTA_PBS_LISTEN_ST);
    static const UINT8 kTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                      0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
    BT_HDR* p = OBX_HdrInit(0, 64);
    OBX_AddTargetHdr(p, kTarget, 16);
    ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, 1024, ClientCback, &env->ch, p), OBX_SUCCESS);
    Pump();
    ASSERT_EQ(Last(), OBX_RSP_OK);
    ASSERT_EQ(bta_pbs_cb.state, BTA_PBS_CONN_ST);
  }
  static ScratchRoot* root_;
};
ScratchRoot* PbsTest::root_ = nullptr;

}  // namespace

// ---- Fakes of the managers ----
void bta_sys_sendmsg(void* p) {
  // Posts to the mailbox Pump reads, so the server handles its message on a later pass and not
  // inside the sending call.
  GKI_send_msg(BTU_TASK, TASK_MBOX_1, p);
}
void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
void bta_sys_conn_open(UINT8 id, UINT8 app_id, const BD_ADDR) {
  env->sys.push_back("open " + std::to_string(id) + " " + std::to_string(app_id));
}
void bta_sys_conn_close(UINT8 id, UINT8, const BD_ADDR) {
  env->sys.push_back("close " + std::to_string(id));
}
void bta_sys_add_uuid(UINT16 u) {
  env->sys.push_back("add uuid " + std::to_string(u));
}
void bta_sys_remove_uuid(UINT16 u) {
  env->sys.push_back("remove uuid " + std::to_string(u));
}
BOOLEAN utl_set_device_class(tUTL_DEV_CLASS*, UINT8) {
  return TRUE;
}
UINT8 BTM_AllocateSCN(void) {
  return kScn;
}
BOOLEAN BTM_FreeSCN(UINT8) {
  return TRUE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8 id, UINT16 sec, UINT16, UINT32,
                             UINT32 chan) {
  env->sys.push_back("sec " + std::to_string(id) + " " + std::to_string(sec) + " chan " +
                     std::to_string(chan));
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8) {
  return 1;
}
const char* BTM_SecReadDevName(const BD_ADDR) {
  return "Car Kit";
}
UINT32 SDP_CreateRecord(void) {
  return 0x10009;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  return TRUE;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16, const UINT16* u) {
  env->sys.push_back("class " + std::to_string(u[0]));
  return TRUE;
}
BOOLEAN SDP_AddProtocolList(UINT32, UINT16, const tSDP_PROTO_ELEMENT* e) {
  // e[1] is the second protocol of the list, the one whose first parameter is the server channel.
  env->sys.push_back("rfcomm " + std::to_string(e[1].params[0]));
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8, UINT32, const UINT8* v) {
  env->sys.push_back("attr " + std::to_string(id) + " " + std::to_string(v[0]));
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16 u, UINT16 v) {
  env->sys.push_back("profile " + std::to_string(u) + " " + std::to_string(v));
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16, UINT16, const UINT16*) {
  return TRUE;
}

TEST_F(PbsTest, WholePhonebookAndCountOnly) {
  obxtest::Run([&] {
    Connect();
    auto has = [](const std::string& s) {
      return std::find(env->sys.begin(), env->sys.end(), s) != env->sys.end();
    };
    EXPECT_TRUE(has("class 4399"));
    EXPECT_TRUE(has("profile 4400 257"));
    EXPECT_TRUE(has("attr 788 1"));         // supported repositories: the phone only
    EXPECT_TRUE(has("sec 41 55 chan 19"));  // authentication and encryption added
    std::string pb = Get(GetPkt("telecom/pb.vcf", "x-bt/phonebook"));
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_EQ(env->access_oper, BTA_PBS_OPER_PULL_PB);
    // The client sent the name without a leading slash; the application is shown the full path
    // from the root.
    EXPECT_EQ(env->access_path, "/telecom/pb.vcf");
    EXPECT_GT(env->codes.size(), 5u);                // several packets
    EXPECT_EQ(Count(pb, "BEGIN:VCARD"), kContacts);  // no owner card file here
    EXPECT_EQ(env->app.back(), "cmpl 1 0");
    // MaxListCount 0: the size alone, in one response without a body.
    UINT8 zero[2] = {0, 0};
    std::string none =
        Get(GetPkt("telecom/pb.vcf", "x-bt/phonebook", {{BTA_PBS_TAG_MAX_LIST_COUNT, 2, zero}}));
    EXPECT_EQ(env->codes, std::vector<UINT8>{OBX_RSP_OK});
    EXPECT_EQ(none, "");
    // 501 here against 500 cards above: the size counts entry 0, for which the pull gave no card.
    EXPECT_EQ(Param(env->params[0], BTA_PBS_TAG_PB_SIZE), kContacts + 1);
    // Missed calls carry the count of unseen ones in the first response.
    std::string mch = Get(GetPkt("telecom/mch.vcf", "x-bt/phonebook"));
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_EQ(Param(env->params[0], BTA_PBS_TAG_NEW_MISSED_CALLS),
              std::stoi(pbstest::Sql(root_->dir(),
                                     "SELECT count(*) FROM calls WHERE type=3 AND new=1;")));
    EXPECT_EQ(Count(mch, "BEGIN:VCARD"), 20);
  });
}

TEST_F(PbsTest, FoldersAndListings) {
  obxtest::Run([&] {
    Connect();
    // The rows run in order on one connection. The refused ones must leave the current folder at
    // the root, or the last row could not enter telecom, on which the steps below rely.
    struct {
      const char* name;
      UINT8 flags;
      UINT8 code;
    } paths[] = {
        {nullptr, OBX_SPF_BACKUP | OBX_SPF_NO_CREATE, OBX_RSP_NOT_FOUND},  // up from the root
        {"SIM1", OBX_SPF_NO_CREATE, OBX_RSP_NOT_FOUND},
        {"photos", OBX_SPF_NO_CREATE, OBX_RSP_BAD_REQUEST},
        {"telecom", OBX_SPF_BACKUP, OBX_RSP_BAD_REQUEST},  // up and create
        {"telecom", OBX_SPF_NO_CREATE, OBX_RSP_OK},
    };
    for (const auto& c : paths)
      EXPECT_EQ(SetPath(c.name, c.flags), c.code) << (c.name ? c.name : "up");
    // An empty name asks for the current folder, which is telecom after the last row.
    Get(GetPkt("", "x-bt/vcard-listing"));
    EXPECT_EQ(Last(), OBX_RSP_NOT_FOUND);  // the telecom folder itself
    EXPECT_EQ(SetPath("pb"), OBX_RSP_OK);
    std::string xml = Get(GetPkt("", "x-bt/vcard-listing"));
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_EQ(xml.substr(0, 21), "<?xml version=\"1.0\"?>");
    EXPECT_EQ(Count(xml, "<card handle"), kContacts + 1);
    EXPECT_EQ(xml.substr(xml.size() - 16), "</vCard-listing>");
    EXPECT_GT(env->bodies.size(), 2u);
    // Each packet holds whole entries; the closing text is in the last.
    for (size_t i = 0; i + 1 < env->bodies.size(); i++) {
      const std::string& b = env->bodies[i];
      EXPECT_EQ(b.back(), '\n');
      EXPECT_EQ(Count(b, "</vCard-listing>"), 0);
    }
    EXPECT_NE(xml.find("<card handle = \"0.vcf\" name = \"My Number\"/>\n"), std::string::npos);
    UINT8 zero[2] = {0, 0};
    Get(GetPkt("", "x-bt/vcard-listing", {{BTA_PBS_TAG_MAX_LIST_COUNT, 2, zero}}));
    EXPECT_EQ(env->codes, std::vector<UINT8>{OBX_RSP_OK});
    EXPECT_EQ(Param(env->params[0], BTA_PBS_TAG_PB_SIZE), kContacts + 1);
    // An entry the listing names pulls from the current folder.
    std::string one = Get(GetPkt("7.vcf", "x-bt/vcard"));
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_EQ(env->access_path, "/telecom/pb/7.vcf");
    EXPECT_EQ(Count(one, "BEGIN:VCARD"), 1);
    // Back to telecom, into the call history.
    EXPECT_EQ(SetPath(nullptr, OBX_SPF_BACKUP | OBX_SPF_NO_CREATE), OBX_RSP_OK);
    // A name with the listing type addresses a subfolder without entering it, so the current
    // folder stays telecom.
    std::string ich = Get(GetPkt("ich", "x-bt/vcard-listing"));
    EXPECT_EQ(Count(ich, "<card handle = \"1.vcf\""), 1);
    // Call history has no entry 0: numbering starts at 1.vcf and the count is exactly the 20
    // calls.
    EXPECT_EQ(Count(ich, "<card handle"), 20);
  });
}

TEST_F(PbsTest, RefusalsAndBadRequests) {
  obxtest::Run([&] {
    Connect();
    // From here the requests stay pending until the test answers them.
    env->auto_allow = false;
    // An answer for another operation changes nothing; a refusal is Unauthorized.
    env->codes.clear();
    OBX_GetReq(env->ch, TRUE, GetPkt("telecom/pb.vcf", "x-bt/phonebook"));
    Pump();
    EXPECT_TRUE(env->codes.empty());
    BTA_PbsAccessRsp(BTA_PBS_OPER_PULL_VCARD_LIST, BTA_PBS_ACCESS_ALLOW, "/telecom/pb.vcf");
    Pump();
    EXPECT_TRUE(env->codes.empty());
    BTA_PbsAccessRsp(BTA_PBS_OPER_PULL_PB, BTA_PBS_ACCESS_FORBID, "/telecom/pb.vcf");
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_UNAUTHORIZED);
    // A refusal also completes the operation towards the application, with the failed flag set.
    EXPECT_EQ(env->app.back(), "cmpl 1 1");
    // Any value but allow refuses.
    env->codes.clear();
    OBX_GetReq(env->ch, TRUE, GetPkt("telecom/pb.vcf", "x-bt/phonebook"));
    Pump();
    BTA_PbsAccessRsp(BTA_PBS_OPER_PULL_PB, 2, "/telecom/pb.vcf");
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_UNAUTHORIZED);
    env->auto_allow = true;
    // The packets are all built here, before the first is sent, and each is given up to OBEX by
    // its Get. A malformed request is a bad request, while a well-formed one for an unknown object
    // is not found.
    struct {
      const char* what;
      BT_HDR* p;
      UINT8 code;
    } cases[] = {
        {"no type", GetPkt("telecom/pb.vcf", nullptr), OBX_RSP_BAD_REQUEST},
        {"other type", GetPkt("telecom/pb.vcf", "text/x-vcard"), OBX_RSP_BAD_REQUEST},
        {"no name", GetPkt(nullptr, "x-bt/phonebook"), OBX_RSP_BAD_REQUEST},
        {"no object", GetPkt("telecom/xyz.vcf", "x-bt/phonebook"), OBX_RSP_NOT_FOUND},
    };
    for (auto& c : cases) {
      Get(c.p);
      EXPECT_EQ(Last(), c.code) << c.what;
    }
    env->codes.clear();
    // The server only serves pulls, so a well-formed Put is refused too.
    BT_HDR* put = OBX_HdrInit(env->ch, 128);
    OBX_AddUtf8NameHdr(put, (const UINT8*)"card.vcf");
    OBX_AddBodyHdr(put, (const UINT8*)"x", 1, TRUE);
    OBX_PutReq(env->ch, TRUE, put);
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_BAD_REQUEST);
  });
}

TEST_F(PbsTest, AbortDuringAReadIsAnsweredAfterItsCallIn) {
  obxtest::Run([&] {
    Connect();
    env->codes.clear();
    OBX_GetReq(env->ch, TRUE, GetPkt("telecom/pb.vcf", "x-bt/phonebook"));
    // Must be set before Pump, otherwise the open's answer would be dispatched and the transfer
    // would run on.
    env->hold_ci = true;
    Pump();  // the open's answer is held
    ASSERT_EQ(env->held.size(), 1u);
    env->hold_ci = false;
    BT_HDR* open = env->held.front();
    env->held.pop_front();
    env->hold_ci = true;
    // Handled by hand, outside Pump, so that the server goes exactly one step further: from the
    // finished open to its first read.
    bta_pbs_hdl_event(open);  // the first read goes out
    GKI_freebuf(open);
    Pump();
    ASSERT_EQ(env->held.size(), 1u);
    ASSERT_TRUE(bta_pbs_cb.cout_active);
    OBX_AbortReq(env->ch, nullptr);
    // Returns with the read's answer still in held, so the abort has reached the server while the
    // call-out is active.
    Pump();
    EXPECT_TRUE(env->codes.empty());  // waits for the read
    env->hold_ci = false;
    BT_HDR* read = env->held.front();
    env->held.pop_front();
    // Handling the read's answer ends the call-out and releases the abort response checked below.
    bta_pbs_hdl_event(read);
    GKI_freebuf(read);
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_EQ(env->app.back(), "cmpl 1 1");
    // The session goes on.
    std::string one = Get(GetPkt("telecom/pb.vcf", "x-bt/phonebook"));
    EXPECT_EQ(Count(one, "BEGIN:VCARD"), kContacts);
  });
}

TEST_F(PbsTest, DisableKeepsWhatTheDatabaseTaskStillFills) {
  obxtest::Run([&] {
    Connect();
    env->hold_ci = true;
    OBX_GetReq(env->ch, TRUE, GetPkt("telecom/pb.vcf", "x-bt/phonebook"));
    Pump();
    ASSERT_EQ(env->held.size(), 1u);  // the open's answer
    BT_HDR* open = env->held.front();
    env->held.pop_front();
    bta_pbs_hdl_event(open);  // the first read goes out into the packet
    GKI_freebuf(open);
    Pump();
    ASSERT_EQ(env->held.size(), 1u);
    // Remembered before the disable, to check below that the very same buffer is kept as pending.
    BT_HDR* pkt = bta_pbs_cb.p_pkt;
    ASSERT_NE(pkt, nullptr);
    BTA_PbsDisable();
    // The disable is handled while the read's answer is still held, so the call-out outlives the
    // session.
    Pump();
    EXPECT_EQ(bta_pbs_cb.state, BTA_PBS_IDLE_ST);
    EXPECT_EQ(bta_pbs_cb.p_pending_pkt, pkt);  // not freed under the task
    env->hold_ci = false;
    BT_HDR* read = env->held.front();
    env->held.pop_front();
    // The late answer is still accepted in the idle state; it is what lets go of the kept packet
    // and clears cout_active.
    bta_pbs_hdl_event(read);
    GKI_freebuf(read);
    EXPECT_EQ(bta_pbs_cb.p_pending_pkt, nullptr);
    EXPECT_FALSE(bta_pbs_cb.cout_active);
  });
}
