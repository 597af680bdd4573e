// The object push server against an OBEX client, and the object push
// client against that server, over the loopback transport, with the
// file-system call-outs on a scratch root and the system and device
// managers and the SDP client faked.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "bta_fs_co_api.h"
#include "bta_opc_int.h"
#include "bta_ops_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "goep_api.h"
#include "kstd_test_root.h"
#include "l2c_api.h"
#include "obx_test_env.h"
#include "sdp_api.h"

// The device manager's size rule: no object here needs the AMP.
UINT8 BTA_DmNeedAmp(UINT32) {
  return FALSE;
}

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
// One number shared by the fake allocator, the client's connect and the SDP records. They have to
// agree, or the client would call a channel where the server does not listen.
constexpr UINT8 kScn = 9;

// Everything the fakes and callbacks record for one test. The fixture makes a new one each time,
// so no log carries over.
struct Env {
  std::vector<std::string> sys;  // system-manager calls
  std::vector<std::string> app;  // application events, as text
  std::vector<std::vector<UINT8>> formats_attr;
  tBTA_OPS_ACCESS access{};
  // Copied as strings during the callback, so the checks do not depend on how long the event's
  // pointers stay valid. A null pointer becomes an empty string.
  std::string access_name, access_type;
  int accesses = 0;
  bool hold_ci = false;  // keep call-ins back from the module
  // Owns the buffers it holds: Pump does not free them, ReleaseHeld does.
  std::deque<BT_HDR*> held;
  // The client.
  tOBX_HANDLE ch = 0;
  std::vector<UINT8> codes;
  // Grows over all get responses of a test and is not cleared between requests.
  std::vector<UINT8> got;  // body bytes of get responses
  bool closed = false;
};
// The fakes and callbacks use it without a check, so the modules may run only between SetUp and
// TearDown.
Env* env;

// Only records the access request and does not answer it. The operation stays pending until the
// test calls Answer, which lets tests look at the state in between.
void AppCback(tBTA_OPS_EVT evt, tBTA_OPS* p) {
  switch (evt) {
    case BTA_OPS_ACCESS_EVT:
      env->accesses++;
      env->access = p->access;
      env->access_name = p->access.p_name ? p->access.p_name : "";
      env->access_type = p->access.p_type ? p->access.p_type : "";
      env->app.push_back("access " + std::to_string(p->access.oper) + " " + env->access_name +
                         " fmt " + std::to_string(p->access.format));
      break;
    case BTA_OPS_OBJECT_EVT:
      env->app.push_back(std::string("object ") + p->object.p_name + " fmt " +
                         std::to_string(p->object.format));
      break;
    case BTA_OPS_PROGRESS_EVT:
      env->app.push_back("progress " + std::to_string(p->prog.bytes) + " op " +
                         std::to_string(p->prog.operation));
      break;
    default:
      env->app.push_back("evt " + std::to_string(evt));
  }
}

void ClientCback(tOBX_HANDLE, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS, BT_HDR* p) {
  if (evt == OBX_CLOSE_IND_EVT) env->closed = true;
  // Only responses add a code. An empty list therefore means that the server has not answered yet.
  if (evt == OBX_CONNECT_RSP_EVT || evt == OBX_PUT_RSP_EVT || evt == OBX_GET_RSP_EVT ||
      evt == OBX_ABORT_RSP_EVT || evt == OBX_SETPATH_RSP_EVT || evt == OBX_DISCONNECT_RSP_EVT)
    env->codes.push_back(code);
  // The body has to be copied before the packet is freed at the end of the callback.
  if (evt == OBX_GET_RSP_EVT && p) {
    UINT8* body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p, &body, &len, &end)) env->got.insert(env->got.end(), body, body + len);
  }
  if (p) GKI_freebuf(p);
}

// Relies on the call-in events from open to read having consecutive numbers.
bool is_ci(UINT16 evt) {
  return evt >= BTA_OPS_CI_OPEN_EVT && evt <= BTA_OPS_CI_READ_EVT;
}

// Runs the OBEX loopback and the module's mailbox until both are quiet.
void Pump() {
  // The bound ends the loop if two sides keep answering each other, so such a test fails instead
  // of hanging.
  for (int guard = 0; guard < 100000; guard++) {
    // Runs before each mailbox read, because handling a message can send packets and those can
    // post new messages. An empty mailbox right after this step means that both are quiet.
    obxtest::Pump();
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1);
    if (!p) return;
    // Keeping the message moves its ownership to held, so this path must skip the free below.
    if (env->hold_ci && is_ci(p->event)) {
      env->held.push_back(p);
      continue;
    }
    // Server and client share one mailbox, and the high byte of the event tells whose message it
    // is.
    if ((p->event >> 8) == BTA_ID_OPC)
      bta_opc_hdl_event(p);
    else
      bta_ops_hdl_event(p);
    GKI_freebuf(p);
  }
}

void ReleaseHeld() {
  // Cleared first, so that call-ins caused by the replayed ones pass through the final Pump
  // instead of being held again.
  env->hold_ci = false;
  while (!env->held.empty()) {
    BT_HDR* p = env->held.front();
    env->held.pop_front();
    bta_ops_hdl_event(p);
    GKI_freebuf(p);
  }
  Pump();
}

// The response code of the client's next request.
UINT8 Last() {
  // 0xFF stands for no response so far.
  return env->codes.empty() ? 0xFF : env->codes.back();
}

// A null name and a negative length leave their headers out. An empty body with end set still adds
// an empty end-of-body header, while an empty body without it adds no body header at all.
BT_HDR* PutPkt(const char* name, const std::string& body, bool end, int length = -1) {
  BT_HDR* p = OBX_HdrInit(env->ch, 1024);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  if (length >= 0) OBX_AddLengthHdr(p, (UINT32)length);
  if (!body.empty() || end) OBX_AddBodyHdr(p, (const UINT8*)body.data(), (UINT16)body.size(), end);
  return p;
}

UINT8 Put(BT_HDR* p, bool final) {
  // Old codes are dropped so that the result belongs to this request. A push waiting for access
  // returns 0xFF.
  env->codes.clear();
  EXPECT_EQ(OBX_PutReq(env->ch, final, p), OBX_SUCCESS);
  Pump();
  return Last();
}

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = new Env;
    std::filesystem::create_directories(root.path("/sdcard/bluetooth"));
  }
  void TearDown() override {
    delete env;
    env = nullptr;
  }
  // Enables the server (formats 0x75) and connects the client.
  void Connect() {
    // Formats 0x75 has bits 0, 2, 4, 5 and 6 set, which leaves out iCal. The final 5 is the
    // application id that comes back in the connection calls.
    BTA_OpsEnable(0x12, 0x75, "OBEX Object Push Server With A Long Name", AppCback, 0, 5);
    // Enabling only posts a message. The server listens once the mailbox has been run, so this
    // must come before the client connects.
    Pump();
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(bta_ops_cb.state, BTA_OPS_LISTEN_ST);
    ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, 1024, ClientCback, &env->ch, nullptr), OBX_SUCCESS);
    Pump();
    ASSERT_EQ(Last(), OBX_RSP_OK);
    ASSERT_EQ(bta_ops_cb.state, BTA_OPS_CONN_ST);
  }
  void Answer(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char* path) {
    // The answer is posted as a message too. Pumping here means that the file work and the
    // response are done when Answer returns, unless call-ins are held.
    BTA_OpsAccessRsp(oper, access, path);
    Pump();
  }
  // A member, so it exists before SetUp creates folders in it and lasts until after TearDown.
  ScratchRoot root;
};

}  // namespace

// ---- Fakes of the managers ----
void bta_sys_sendmsg(void* p) {
  // The buffer passes to the mailbox, and Pump frees it after the handler has run.
  GKI_send_msg(BTU_TASK, TASK_MBOX_1, p);
}
void bta_sys_register(UINT8 id, const tBTA_SYS_REG*) {
  // The handler table is not kept, which is why Pump chooses the handler itself.
  env->sys.push_back("register " + std::to_string(id));
}
void bta_sys_deregister(UINT8 id) {
  env->sys.push_back("deregister " + std::to_string(id));
}
void bta_sys_conn_open(UINT8 id, UINT8 app_id, const BD_ADDR) {
  env->sys.push_back("open " + std::to_string(id) + " " + std::to_string(app_id));
}
void bta_sys_conn_close(UINT8 id, UINT8, const BD_ADDR) {
  env->sys.push_back("close " + std::to_string(id));
}
void bta_sys_idle(UINT8, UINT8, const BD_ADDR) {
  env->sys.push_back("idle");
}
void bta_sys_busy(UINT8, UINT8, const BD_ADDR) {
  env->sys.push_back("busy");
}
void bta_sys_amp(UINT8, UINT8, const BD_ADDR) {
  env->sys.push_back("amp");
}
void bta_sys_add_uuid(UINT16 u) {
  env->sys.push_back("add uuid " + std::to_string(u));
}
void bta_sys_remove_uuid(UINT16 u) {
  env->sys.push_back("remove uuid " + std::to_string(u));
}
BOOLEAN utl_set_device_class(tUTL_DEV_CLASS* p, UINT8 cmd) {
  env->sys.push_back("cod " + std::to_string(p->service) + " " + std::to_string(cmd));
  return TRUE;
}
UINT8 BTM_AllocateSCN(void) {
  return kScn;
}
BOOLEAN BTM_FreeSCN(UINT8 scn) {
  env->sys.push_back("free scn " + std::to_string(scn));
  return TRUE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN orig, const char*, UINT8 id, UINT16, UINT16 psm, UINT32,
                             UINT32 chan) {
  // The channel is logged for outgoing calls only, where the client tests check it.
  env->sys.push_back(std::string(orig ? "sec out " : "sec ") + std::to_string(id) + " psm " +
                     std::to_string(psm) + (orig ? " chan " + std::to_string(chan) : ""));
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8 id) {
  env->sys.push_back("clr sec " + std::to_string(id));
  return 1;
}
const char* BTM_SecReadDevName(const BD_ADDR) {
  return "Peer Phone";
}
UINT16 L2CA_AllocatePSM(void) {
  // Logged later as 4097. It has the form of a valid PSM: an odd low byte and an even high byte.
  return 0x1001;
}
tGOEP_ERRORS GOEP_Register(const char* p_name, UINT32* p_rec, UINT8 scn, UINT8, const UINT16* cls,
                           UINT16, UINT16 version) {
  // Only the first service class is logged.
  env->sys.push_back(std::string("goep ") + p_name + " scn " + std::to_string(scn) + " class " +
                     std::to_string(cls[0]) + " v" + std::to_string(version));
  *p_rec = 0x10005;
  return GOEP_SUCCESS;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8, UINT32 len, const UINT8* v) {
  // Reads the first two bytes as a big-endian number: 0x10 and 0x01 give 4097. It suits values of
  // at least two bytes.
  env->sys.push_back("attr " + std::to_string(id) + " " + std::to_string(len) + " " +
                     std::to_string(v[0] << 8 | v[1]));
  return TRUE;
}
BOOLEAN SDP_AddSequence(UINT32, UINT16, UINT16 n, const UINT8*, const UINT8*, UINT8* const* p) {
  std::vector<UINT8> v;
  // Keeps the first byte of each element, which is the whole element for the one-byte format
  // numbers.
  for (UINT16 i = 0; i < n; i++) v.push_back(*p[i]);
  env->formats_attr.push_back(v);
  return TRUE;
}
BOOLEAN SDP_DeleteRecord(UINT32 h) {
  env->sys.push_back("delete record " + std::to_string(h));
  return TRUE;
}

TEST_F(OpsTest, EnablePublishesTheServiceAndDisableTakesItDown) {
  obxtest::Run([&] {
    Connect();
    // Looks for an exact line anywhere in the log, so the order of the calls is not checked.
    auto has = [](const char* s) {
      return std::find(env->sys.begin(), env->sys.end(), s) != env->sys.end();
    };
    // The service name is cut to 35 characters, without the last word. 4357 is 0x1105, the object
    // push class, and 258 is 0x0102, version 1.2.
    EXPECT_TRUE(has("goep OBEX Object Push Server With A Long scn 9 class 4357 v258"));
    EXPECT_TRUE(has("attr 512 2 4097"));  // the L2CAP PSM, big-endian
    EXPECT_TRUE(has("cod 4096 2"));
    EXPECT_TRUE(has("add uuid 4357"));
    EXPECT_TRUE(has("open 7 5"));
    ASSERT_EQ(env->formats_attr.size(), 1u);
    // Bit n of the format mask is published as n + 1, and bit 6 as 0xFF. From 0x75, bits 0, 2, 4,
    // 5 and 6 give 1, 3, 5, 6 and 0xFF.
    EXPECT_EQ(env->formats_attr[0], (std::vector<UINT8>{0x01, 0x03, 0x05, 0x06, 0xFF}));
    EXPECT_EQ(env->app[0], "evt 0");
    EXPECT_EQ(env->app[1], "evt 1");
    BTA_OpsDisable();
    Pump();
    EXPECT_EQ(bta_ops_cb.state, BTA_OPS_IDLE_ST);
    // 65541 is the 0x10005 that the registration fake handed out.
    EXPECT_TRUE(has("delete record 65541"));
    EXPECT_TRUE(has("remove uuid 4357"));
    EXPECT_TRUE(has("clr sec 6"));
    // A stray call-in after disable is ignored.
    bta_fs_ci_write(3, BTA_FS_CO_OK, BTA_OPS_CI_WRITE_EVT);
    Pump();
    EXPECT_EQ(bta_ops_cb.state, BTA_OPS_IDLE_ST);
  });
}

TEST_F(OpsTest, PushesAreApprovedWrittenAndReported) {
  obxtest::Run([&] {
    Connect();
    // Two packets, approved: the file holds both bodies.
    EXPECT_EQ(Put(PutPkt("card.VCF", "BEGIN:", false, 10), false), 0xFF);  // waits for access
    EXPECT_EQ(env->app.back(), "access 1 card.VCF fmt 1");
    EXPECT_EQ(std::string(env->access.dev_name), "Peer Phone");
    // The length header is passed on as the peer sent it. It says 10 while the two bodies hold 11
    // bytes, and the push still succeeds with all 11 written.
    EXPECT_EQ(env->access.size, 10u);
    // An answer for the other operation leaves the push waiting.
    Answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW, "/sdcard/x");
    // The pull answer was pumped through the module and still produced no response.
    EXPECT_TRUE(env->codes.empty());
    Answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, "/sdcard/bluetooth/card.VCF");
    EXPECT_EQ(Last(), OBX_RSP_CONTINUE);
    EXPECT_EQ(Put(PutPkt(nullptr, "VCARD", true), true), OBX_RSP_OK);
    EXPECT_EQ(root.read("/sdcard/bluetooth/card.VCF"), "BEGIN:VCARD");
    // The object event is expected after the last packet, when the file is already in place under
    // its final name.
    EXPECT_EQ(env->app.back(), "object card.VCF fmt 1");

    // A final put without a body makes an empty file at once.
    Put(PutPkt("empty.jpg", "", false), true);
    // An unknown extension counts as other, which this server accepts because bit 6 of its mask is
    // set.
    EXPECT_EQ(env->access.format, BTA_OP_OTHER_FMT);
    Answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, "/sdcard/bluetooth/empty.jpg");
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_TRUE(std::filesystem::exists(root.path("/sdcard/bluetooth/empty.jpg")));
    EXPECT_EQ(env->app.back(), "object empty.jpg fmt 255");
  });
}

TEST_F(OpsTest, RefusedPushesLeaveNoFile) {
  // The path is split into folders of 150 and 120 characters, because one name on the file system
  // may hold at most 255. The sum is 8 + 150 + 1 + 120 + 1 + 20 = 300.
  const std::string long_dir = "/sdcard/" + std::string(150, 'x') + "/" + std::string(120, 'y');
  const std::string long_path = long_dir + "/" + std::string(16, 'a') + ".vcf";
  // With the extension these are 300 and 256 characters long.
  const std::string long_name = std::string(296, 'n') + ".vcf", name256 = std::string(252, 'n') + ".vcf";
  ASSERT_EQ(long_path.size(), 300u);
  struct Case {
    const char* what;
    const char* name;
    int access;  // -1: refused before the application is asked
    const char* path;
    UINT8 code;
  } cases[] = {
      {"no name", nullptr, -1, nullptr, OBX_RSP_BAD_REQUEST},
      {"unsupported format", "cal.ics", -1, nullptr, OBX_RSP_UNSUPPORTED_MEDIA_TYPE},
      {"refused", "a.vcf", BTA_OP_ACCESS_FORBID, "/sdcard/bluetooth/a.vcf", OBX_RSP_UNAUTHORIZED},
      {"refused as unsupported", "a.vcf", BTA_OP_ACCESS_NONSUP, "/sdcard/bluetooth/a.vcf",
       OBX_RSP_UNSUPPORTED_MEDIA_TYPE},
      {"unknown answer", "a.vcf", 7, "/sdcard/bluetooth/a.vcf", OBX_RSP_UNAUTHORIZED},
      {"allowed without a path", "a.vcf", BTA_OP_ACCESS_ALLOW, "", OBX_RSP_UNAUTHORIZED},
      {"file cannot be made", "a.vcf", BTA_OP_ACCESS_ALLOW, "/sdcard/none/a.vcf",
       OBX_RSP_INTERNAL_SERVER_ERROR},
      // Cut to the 294 of the path buffer, this would name another file.
      {"granted path of 300 characters", "a.vcf", BTA_OP_ACCESS_ALLOW, long_path.c_str(),
       OBX_RSP_INTERNAL_SERVER_ERROR},
      {"name of 300 characters", long_name.c_str(), -1, nullptr, OBX_RSP_BAD_REQUEST},
      {"name of 256 characters", name256.c_str(), -1, nullptr, OBX_RSP_BAD_REQUEST},
  };
  // The long folder must exist. Only then could a path cut to 294 characters be opened, leaving a
  // file that ends in 14 letters a for the count below to find.
  std::filesystem::create_directories(root.path(long_dir));
  obxtest::Run([&] {
    Connect();
    // All cases run over one connection, so every refusal must also leave the session ready for
    // the next push.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      env->codes.clear();
      // Comparing with this count shows whether the application was asked at all.
      int before = env->accesses;
      Put(PutPkt(c.name, "data", true), true);
      if (c.access >= 0) {
        EXPECT_EQ(env->accesses, before + 1);
        Answer(BTA_OP_OPER_PUSH, (tBTA_OP_ACCESS)c.access, c.path);
      } else {
        EXPECT_EQ(env->accesses, before);
      }
      EXPECT_EQ(Last(), c.code);
      EXPECT_FALSE(std::filesystem::exists(root.path("/sdcard/bluetooth/a.vcf")));
      // The operation and the path buffer have to be released after each refusal, whether it came
      // before or after the application's answer.
      EXPECT_EQ(bta_ops_cb.obx_oper, BTA_OPS_OPER_NONE);
      EXPECT_EQ(bta_ops_cb.p_path, nullptr);
    }
    size_t files = 0;
    // Counts everything below the folder, so a file under an unexpected name, such as a partial
    // one, is noticed as well.
    for (auto it = std::filesystem::recursive_directory_iterator(root.path("/sdcard"));
         it != std::filesystem::end(it); ++it)
      files += !it->is_directory();
    EXPECT_EQ(files, 0u);
  });
}

// An abort while a write is outstanding is answered after the write's
// call-in, and the partial file is gone.
TEST_F(OpsTest, AbortDuringAWriteDeletesThePartialFile) {
  obxtest::Run([&] {
    Connect();
    Put(PutPkt("big.vcf", "part one", false, 100), false);
    Answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, "/sdcard/bluetooth/big.vcf");
    ASSERT_EQ(Last(), OBX_RSP_CONTINUE);
    // Set only after the first write has completed, so the single call-in held is the one of the
    // second write.
    env->hold_ci = true;
    Put(PutPkt(nullptr, "part two", false), false);
    ASSERT_EQ(env->held.size(), 1u);
    env->codes.clear();
    ASSERT_EQ(OBX_AbortReq(env->ch, nullptr), OBX_SUCCESS);
    Pump();
    EXPECT_TRUE(env->codes.empty());  // not before the call-in
    // The call-in of the write arrives now, and only then can the server close and delete the file
    // and answer the abort.
    ReleaseHeld();
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_FALSE(std::filesystem::exists(root.path("/sdcard/bluetooth/big.vcf")));
  });
}

// A push that cannot be written whole fails and leaves the file that was
// there as it was, with no partial object beside it.
TEST_F(OpsTest, AFailedPushKeepsTheOldFile) {
  obxtest::Run([&] {
    root.write("/sdcard/bluetooth/card.vcf", "old");
    // The server writes to the target name with .part added. The link sends that to /dev/full,
    // where writes fail as on a full disk, so the failure comes after the open has succeeded.
    std::filesystem::create_symlink("/dev/full", root.path("/sdcard/bluetooth/card.vcf.part"));
    Connect();
    Put(PutPkt("card.vcf", "BEGIN:VCARD", true, 11), true);
    Answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, "/sdcard/bluetooth/card.vcf");
    EXPECT_EQ(Last(), OBX_RSP_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(root.read("/sdcard/bluetooth/card.vcf"), "old");
    // Looks at the link itself. A plain exists would follow it to /dev/full.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(root.path("/sdcard/bluetooth/card.vcf.part"))));
    EXPECT_EQ(bta_ops_cb.obx_oper, BTA_OPS_OPER_NONE);
  });
}

TEST_F(OpsTest, PullOfTheDefaultCard) {
  // Larger than the 1024 byte packets, so the card needs several responses.
  root.write("/data/owner.vcf", std::string(3000, 'c'));
  obxtest::Run([&] {
    Connect();
    // A name that is not empty: forbidden.
    BT_HDR* p = OBX_HdrInit(env->ch, 256);
    OBX_AddTypeHdr(p, "text/x-vcard");
    OBX_AddUtf8NameHdr(p, (const UINT8*)"x.vcf");
    env->codes.clear();
    OBX_GetReq(env->ch, TRUE, p);
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_FORBIDDEN);

    p = OBX_HdrInit(env->ch, 256);
    // The type header is matched without regard to case.
    OBX_AddTypeHdr(p, "TEXT/X-VCARD");
    env->codes.clear();
    OBX_GetReq(env->ch, TRUE, p);
    Pump();
    // The two spaces enclose an empty name, since a default card request carries none.
    EXPECT_EQ(env->app.back(), "access 2  fmt 1");
    Answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW, "/data/owner.vcf");
    // Asks on while the server says continue. The bound of 10 is well above what 3000 bytes need
    // and ends the loop if the server never finishes.
    for (int i = 0; i < 10 && Last() == OBX_RSP_CONTINUE; i++) {
      OBX_GetReq(env->ch, TRUE, OBX_HdrInit(env->ch, 64));
      Pump();
    }
    EXPECT_EQ(Last(), OBX_RSP_OK);
    // The forbidden request before must not have added a body either.
    EXPECT_EQ(env->got, std::vector<UINT8>(3000, 'c'));

    // Refused pull.
    p = OBX_HdrInit(env->ch, 256);
    OBX_AddTypeHdr(p, "text/x-vcard");
    env->codes.clear();
    OBX_GetReq(env->ch, TRUE, p);
    Pump();
    Answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_FORBID, nullptr);
    EXPECT_EQ(Last(), OBX_RSP_UNAUTHORIZED);
  });
}

TEST_F(OpsTest, OtherRequestsCloseTheSession) {
  obxtest::Run([&] {
    Connect();
    env->codes.clear();
    OBX_SetPathReq(env->ch, 0, OBX_HdrInit(env->ch, 64));
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_BAD_REQUEST);
    // The server only marks the session as closing and waits for the peer to disconnect.
    EXPECT_EQ(bta_ops_cb.state, BTA_OPS_CLOSING_ST);
    // The peer goes: back to listening, the close reported.
    OBX_DisconnectReq(env->ch, nullptr);
    Pump();
    // Listening and not idle: the service stays enabled for the next peer.
    EXPECT_EQ(bta_ops_cb.state, BTA_OPS_LISTEN_ST);
    EXPECT_EQ(env->app.back(), "evt 4");
    EXPECT_EQ(env->sys.back(), "close 7");
  });
}

// ---- The client ----

namespace {

// The peer's SDP records as the fake search finds them.
struct FakeRec {
  tSDP_DISC_REC rec;
  UINT16 version;  // 0: none
  tSDP_DISC_ATTR psm;
  bool has_psm;
  UINT8 scn;  // 0: no RFCOMM in the protocol list
};
// The client gets pointers into this vector, so records must be added before the operation starts
// and not during it.
std::vector<FakeRec> recs;
bool sdp_fails;

struct OpcLog {
  std::vector<std::string> evts;
};
OpcLog* opc;

// Progress events are left out, so a transfer of any number of packets gives the same log. A null
// name is logged as empty, which makes a refused pull read as object, two spaces and the status.
void OpcCback(tBTA_OPC_EVT evt, tBTA_OPC* p) {
  switch (evt) {
    case BTA_OPC_OBJECT_EVT:
    case BTA_OPC_OBJECT_PUSHED_EVT:
      opc->evts.push_back(std::string(evt == BTA_OPC_OBJECT_EVT ? "object " : "pushed ") +
                          (p->object.p_name ? p->object.p_name : "") + " " +
                          std::to_string(p->object.status));
      break;
    case BTA_OPC_CLOSE_EVT:
      opc->evts.push_back("close " + std::to_string(p->status));
      break;
    case BTA_OPC_PROGRESS_EVT:
      break;
    default:
      opc->evts.push_back("evt " + std::to_string(evt));
  }
}

// A negative psm gives a record without the PSM attribute. Zero for version or scn makes the
// matching lookup fail.
FakeRec Rec(UINT16 version, int psm, UINT8 scn) {
  FakeRec r{};
  r.version = version;
  r.has_psm = psm >= 0;
  r.psm.attr_id = 0x0200;
  // The type sits in the top four bits and the length, two bytes, in the lower twelve.
  r.psm.attr_len_type = (UINT16)(UINT_DESC_TYPE << 12 | 2);
  r.psm.attr_value.u16 = (UINT16)psm;
  r.scn = scn;
  return r;
}

// The SDP calls pass only the inner record, so the fake entry is found by its address.
FakeRec* of(tSDP_DISC_REC* p) {
  for (auto& r : recs)
    if (&r.rec == p) return &r;
  return nullptr;
}

class OpcTest : public OpsTest {
 protected:
  void SetUp() override {
    // Runs first, because it creates the Env that the fakes need.
    OpsTest::SetUp();
    opc = new OpcLog;
    // These are globals and would otherwise keep the records of the test before.
    recs.clear();
    sdp_fails = false;
    std::filesystem::create_directories(root.path("/sdcard/rcv"));
    root.write("/sdcard/out/card.vcf", "BEGIN:VCARD\r\nFN:Me\r\nEND:VCARD\r\n");
    root.write("/data/owner.vcf", std::string(9000, 'o'));
  }
  void TearDown() override {
    delete opc;
    OpsTest::TearDown();
  }
  // The server listens, the client is enabled and the server answers every access itself.
  void Start(bool single_op = false) {
    // All seven format bits are set, so no push here is refused for its format.
    BTA_OpsEnable(0x12, 0x7F, "OPP", AppCback, 0, 5);
    BTA_OpcEnable(0x12, OpcCback, single_op, 1, 4);
    Pump();
    ASSERT_EQ(bta_opc_cb.state, BTA_OPC_IDLE_ST);
  }
  // Answers the server's pending access request.
  void ServerAnswers(tBTA_OP_ACCESS push, const char* push_path, tBTA_OP_ACCESS pull) {
    // An exchange asks for access twice, first for the push and then for the pull. The rounds
    // answer whichever request is active and otherwise let traffic run. Tests that only pull may
    // pass a null push path.
    for (int i = 0; i < 6; i++) {
      if (bta_ops_cb.acc_active == BTA_OP_OPER_PUSH)
        Answer(BTA_OP_OPER_PUSH, push, push_path);
      else if (bta_ops_cb.acc_active == BTA_OP_OPER_PULL)
        Answer(BTA_OP_OPER_PULL, pull, "/data/owner.vcf");
      else
        Pump();
    }
  }
};

}  // namespace

BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16, const tSDP_UUID_VALUE*, UINT16,
                            const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  // The result is reported before the request returns, so the client must be ready for the
  // callback by the time it calls.
  cb(sdp_fails ? 1 : 0);
  return TRUE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16, tSDP_DISC_REC* start) {
  size_t i = 0;
  // A null start begins at the first record, otherwise the search goes on after start. Past the
  // last record the result is null, which ends the client's loop.
  if (start) {
    while (i < recs.size() && &recs[i].rec != start) i++;
    i++;
  }
  return i < recs.size() ? &recs[i].rec : nullptr;
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p, UINT16, UINT16* v) {
  FakeRec* r = of(p);
  // The version is left untouched when the record has none.
  if (!r || !r->version) return FALSE;
  *v = r->version;
  return TRUE;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p, UINT16 id) {
  FakeRec* r = of(p);
  return r && r->has_psm && id == 0x0200 ? &r->psm : nullptr;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p, UINT16 uuid, tSDP_PROTO_ELEMENT* e) {
  FakeRec* r = of(p);
  // Only RFCOMM, 0x0003, is ever found, with its channel as the first parameter.
  if (!r || !r->scn || uuid != 0x0003) return FALSE;
  memset(e, 0, sizeof *e);
  e->protocol_uuid = uuid;
  e->num_params = 1;
  e->params[0] = r->scn;
  return TRUE;
}

TEST_F(OpcTest, PushOverRfcommWithTheFormatsType) {
  obxtest::Run([&] {
    Start();
    // An even number in 0x0200 is no PSM: the record's RFCOMM channel is used.
    recs.push_back(Rec(0x0102, 0x1000, kScn));
    BTA_OpcPush(kPeer, BTA_OP_VCARD30_FMT, "/sdcard/out/card.vcf");
    Pump();
    ServerAnswers(BTA_OP_ACCESS_ALLOW, "/sdcard/bluetooth/in.vcf", BTA_OP_ACCESS_ALLOW);
    // The 3.0 format is sent with the same type as any vCard.
    EXPECT_EQ(env->access_type, "text/x-vcard");
    EXPECT_EQ(env->access_name, "card.vcf");
    EXPECT_EQ(root.read("/sdcard/bluetooth/in.vcf"), root.read("/sdcard/out/card.vcf"));
    ASSERT_FALSE(opc->evts.empty());
    EXPECT_EQ(opc->evts.back(), "pushed /sdcard/out/card.vcf 0");
    // PSM 3 is RFCOMM and 9 the channel from the record, which proves that the bad PSM was not
    // used.
    EXPECT_NE(std::find(env->sys.begin(), env->sys.end(), "sec out 6 psm 3 chan 9"),
              env->sys.end());
    // Without single_op the connection stays open after the push.
    EXPECT_EQ(bta_opc_cb.state, BTA_OPC_CONN_ST);

    // Connected: the next push starts at once; format 0xFF sends no type.
    root.write("/sdcard/out/pic.jpg", "jpeg");
    BTA_OpcPush(kPeer, BTA_OP_OTHER_FMT, "/sdcard/out/pic.jpg");
    Pump();
    ServerAnswers(BTA_OP_ACCESS_ALLOW, "/sdcard/bluetooth/pic.jpg", BTA_OP_ACCESS_ALLOW);
    EXPECT_EQ(env->access_type, "");
    EXPECT_EQ(root.read("/sdcard/bluetooth/pic.jpg"), "jpeg");

    // Disable while connected ends in disabled after the close.
    BTA_OpcDisable();
    Pump();
    // Closing takes messages in both directions, so the state may need several rounds to settle.
    for (int i = 0; i < 5 && bta_opc_cb.state != BTA_OPC_DISABLED_ST; i++) Pump();
    EXPECT_EQ(bta_opc_cb.state, BTA_OPC_DISABLED_ST);
    EXPECT_EQ(opc->evts.back(), "close 0");
  });
}

TEST_F(OpcTest, PullOverL2capIntoTheReceiveFolder) {
  obxtest::Run([&] {
    Start(true);
    // A valid PSM without a profile version: L2CAP.
    recs.push_back(Rec(0, 0x1001, kScn));
    BTA_OpcPullCard(kPeer, "/sdcard/rcv");
    Pump();
    ServerAnswers(BTA_OP_ACCESS_ALLOW, nullptr, BTA_OP_ACCESS_ALLOW);
    // The file takes the name the server sent and is placed in the given folder.
    EXPECT_EQ(root.read("/sdcard/rcv/owner.vcf"), std::string(9000, 'o'));
    EXPECT_NE(std::find(opc->evts.begin(), opc->evts.end(), "object /sdcard/rcv/owner.vcf 0"),
              opc->evts.end());
    // Outgoing security is by the virtual PSM the channel manager gave the client.
    EXPECT_NE(std::find(env->sys.begin(), env->sys.end(), "sec out 6 psm 8193 chan 0"),
              env->sys.end());
    // Close after the transfer.
    for (int i = 0; i < 5 && bta_opc_cb.state != BTA_OPC_IDLE_ST; i++) Pump();
    // With single_op the client closes the connection itself, without a call from the application.
    EXPECT_EQ(bta_opc_cb.state, BTA_OPC_IDLE_ST);
    EXPECT_EQ(opc->evts.back(), "close 0");

    // A refused pull keeps no file.
    std::filesystem::remove(root.path("/sdcard/rcv/owner.vcf"));
    BTA_OpcPullCard(kPeer, "/sdcard/rcv");
    Pump();
    ServerAnswers(BTA_OP_ACCESS_ALLOW, nullptr, BTA_OP_ACCESS_FORBID);
    // Status 3 with an empty name reports the refusal, as there is no file to name.
    EXPECT_NE(std::find(opc->evts.begin(), opc->evts.end(), "object  3"), opc->evts.end());
    EXPECT_TRUE(std::filesystem::is_empty(root.path("/sdcard/rcv")));
  });
}

// Each half of an exchange reports its own status: a refused push does not
// make the pulled card a failure, and the card stays.
TEST_F(OpcTest, ExchangeHalvesReportTheirOwnStatus) {
  obxtest::Run([&] {
    Start();
    recs.push_back(Rec(0x0102, -1, kScn));
    BTA_OpcExchCard(kPeer, "/sdcard/out/card.vcf", "/sdcard/rcv");
    Pump();
    ServerAnswers(BTA_OP_ACCESS_FORBID, "/sdcard/bluetooth/x.vcf", BTA_OP_ACCESS_ALLOW);
    std::vector<std::string> want = {"pushed /sdcard/out/card.vcf 3",
                                     "object /sdcard/rcv/owner.vcf 0"};
    std::vector<std::string> got;
    // Keeps only the two transfer results, since opening events are in the log as well.
    for (auto& e : opc->evts)
      if (e.rfind("pushed", 0) == 0 || e.rfind("object", 0) == 0) got.push_back(e);
    EXPECT_EQ(got, want);
    EXPECT_EQ(root.read("/sdcard/rcv/owner.vcf"), std::string(9000, 'o'));
    EXPECT_FALSE(std::filesystem::exists(root.path("/sdcard/bluetooth/x.vcf")));
  });
}

TEST_F(OpcTest, NoServiceFoundCloses) {
  obxtest::Run([&] {
    Start();
    // The search callback then gets a nonzero result and no connection is tried.
    sdp_fails = true;
    BTA_OpcPush(kPeer, BTA_OP_VCARD21_FMT, "/sdcard/out/card.vcf");
    Pump();
    EXPECT_EQ(opc->evts.back(), "close 1");
    // Back in idle the client is still enabled and could take another push.
    EXPECT_EQ(bta_opc_cb.state, BTA_OPC_IDLE_ST);
    // A stray event in disabled is ignored.
    BTA_OpcDisable();
    // No connection is open, so one run of the mailbox is enough to reach disabled.
    Pump();
    EXPECT_EQ(bta_opc_cb.state, BTA_OPC_DISABLED_ST);
    BTA_OpcClose();
    Pump();
    EXPECT_EQ(bta_opc_cb.state, BTA_OPC_DISABLED_ST);
  });
}
