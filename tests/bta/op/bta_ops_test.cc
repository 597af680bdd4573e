// The object push server against an OBEX client over the loopback
// transport, with the file-system call-outs on a scratch root and the
// system and device managers faked.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "bta_fs_co_api.h"
#include "bta_ops_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "goep_api.h"
#include "kstd_test_root.h"
#include "l2c_api.h"
#include "obx_test_env.h"
#include "sdp_api.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT8 kScn = 9;

struct Env {
  std::vector<std::string> sys;  // system-manager calls
  std::vector<std::string> app;  // application events, as text
  std::vector<std::vector<UINT8>> formats_attr;
  tBTA_OPS_ACCESS access{};
  std::string access_name, access_type;
  int accesses = 0;
  bool hold_ci = false;  // keep call-ins back from the module
  std::deque<BT_HDR*> held;
  // The client.
  tOBX_HANDLE ch = 0;
  std::vector<UINT8> codes;
  std::vector<UINT8> got;  // body bytes of get responses
  bool closed = false;
};
Env* env;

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
  if (evt == OBX_CONNECT_RSP_EVT || evt == OBX_PUT_RSP_EVT || evt == OBX_GET_RSP_EVT ||
      evt == OBX_ABORT_RSP_EVT || evt == OBX_SETPATH_RSP_EVT || evt == OBX_DISCONNECT_RSP_EVT)
    env->codes.push_back(code);
  if (evt == OBX_GET_RSP_EVT && p) {
    UINT8* body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p, &body, &len, &end)) env->got.insert(env->got.end(), body, body + len);
  }
  if (p) GKI_freebuf(p);
}

bool is_ci(UINT16 evt) {
  return evt >= BTA_OPS_CI_OPEN_EVT && evt <= BTA_OPS_CI_READ_EVT;
}

// Runs the OBEX loopback and the module's mailbox until both are quiet.
void Pump() {
  for (int guard = 0; guard < 100000; guard++) {
    obxtest::Pump();
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1);
    if (!p) return;
    if (env->hold_ci && is_ci(p->event)) {
      env->held.push_back(p);
      continue;
    }
    bta_ops_hdl_event(p);
    GKI_freebuf(p);
  }
}

void ReleaseHeld() {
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
  return env->codes.empty() ? 0xFF : env->codes.back();
}

BT_HDR* PutPkt(const char* name, const std::string& body, bool end, int length = -1) {
  BT_HDR* p = OBX_HdrInit(env->ch, 1024);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  if (length >= 0) OBX_AddLengthHdr(p, (UINT32)length);
  if (!body.empty() || end) OBX_AddBodyHdr(p, (const UINT8*)body.data(), (UINT16)body.size(), end);
  return p;
}

UINT8 Put(BT_HDR* p, bool final) {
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
    BTA_OpsEnable(0x12, 0x75, "OBEX Object Push Server With A Long Name", AppCback, 0, 5);
    Pump();
    ASSERT_EQ(bta_ops_cb.state, BTA_OPS_LISTEN_ST);
    ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, 1024, ClientCback, &env->ch, nullptr), OBX_SUCCESS);
    Pump();
    ASSERT_EQ(Last(), OBX_RSP_OK);
    ASSERT_EQ(bta_ops_cb.state, BTA_OPS_CONN_ST);
  }
  void Answer(tBTA_OP_OPER oper, tBTA_OP_ACCESS access, const char* path) {
    BTA_OpsAccessRsp(oper, access, path);
    Pump();
  }
  ScratchRoot root;
};

}  // namespace

// ---- Fakes of the managers ----
void bta_sys_sendmsg(void* p) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_1, p);
}
void bta_sys_register(UINT8 id, const tBTA_SYS_REG*) {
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
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8 id, UINT16, UINT16 psm, UINT32, UINT32) {
  env->sys.push_back("sec " + std::to_string(id) + " psm " + std::to_string(psm));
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
  return 0x1001;
}
tGOEP_ERRORS GOEP_Register(const char* p_name, UINT32* p_rec, UINT8 scn, UINT8, const UINT16* cls,
                           UINT16, UINT16 version) {
  env->sys.push_back(std::string("goep ") + p_name + " scn " + std::to_string(scn) + " class " +
                     std::to_string(cls[0]) + " v" + std::to_string(version));
  *p_rec = 0x10005;
  return GOEP_SUCCESS;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8, UINT32 len, const UINT8* v) {
  env->sys.push_back("attr " + std::to_string(id) + " " + std::to_string(len) + " " +
                     std::to_string(v[0] << 8 | v[1]));
  return TRUE;
}
BOOLEAN SDP_AddSequence(UINT32, UINT16, UINT16 n, const UINT8*, const UINT8*, UINT8* const* p) {
  std::vector<UINT8> v;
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
    auto has = [](const char* s) {
      return std::find(env->sys.begin(), env->sys.end(), s) != env->sys.end();
    };
    EXPECT_TRUE(has("goep OBEX Object Push Server With A Long scn 9 class 4357 v258"));
    EXPECT_TRUE(has("attr 512 2 4097"));  // the L2CAP PSM, big-endian
    EXPECT_TRUE(has("cod 4096 2"));
    EXPECT_TRUE(has("add uuid 4357"));
    EXPECT_TRUE(has("open 7 5"));
    ASSERT_EQ(env->formats_attr.size(), 1u);
    EXPECT_EQ(env->formats_attr[0], (std::vector<UINT8>{0x01, 0x03, 0x05, 0x06, 0xFF}));
    EXPECT_EQ(env->app[0], "evt 0");
    EXPECT_EQ(env->app[1], "evt 1");
    BTA_OpsDisable();
    Pump();
    EXPECT_EQ(bta_ops_cb.state, BTA_OPS_IDLE_ST);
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
    EXPECT_EQ(env->access.size, 10u);
    // An answer for the other operation leaves the push waiting.
    Answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW, "/sdcard/x");
    EXPECT_TRUE(env->codes.empty());
    Answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, "/sdcard/bluetooth/card.VCF");
    EXPECT_EQ(Last(), OBX_RSP_CONTINUE);
    EXPECT_EQ(Put(PutPkt(nullptr, "VCARD", true), true), OBX_RSP_OK);
    EXPECT_EQ(root.read("/sdcard/bluetooth/card.VCF"), "BEGIN:VCARD");
    EXPECT_EQ(env->app.back(), "object card.VCF fmt 1");

    // A final put without a body makes an empty file at once.
    Put(PutPkt("empty.jpg", "", false), true);
    EXPECT_EQ(env->access.format, BTA_OP_OTHER_FMT);
    Answer(BTA_OP_OPER_PUSH, BTA_OP_ACCESS_ALLOW, "/sdcard/bluetooth/empty.jpg");
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_TRUE(std::filesystem::exists(root.path("/sdcard/bluetooth/empty.jpg")));
    EXPECT_EQ(env->app.back(), "object empty.jpg fmt 255");
  });
}

TEST_F(OpsTest, RefusedPushesLeaveNoFile) {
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
  };
  obxtest::Run([&] {
    Connect();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      env->codes.clear();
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
      EXPECT_EQ(bta_ops_cb.obx_oper, BTA_OPS_OPER_NONE);
      EXPECT_EQ(bta_ops_cb.p_path, nullptr);
    }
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
    env->hold_ci = true;
    Put(PutPkt(nullptr, "part two", false), false);
    ASSERT_EQ(env->held.size(), 1u);
    env->codes.clear();
    ASSERT_EQ(OBX_AbortReq(env->ch, nullptr), OBX_SUCCESS);
    Pump();
    EXPECT_TRUE(env->codes.empty());  // not before the call-in
    ReleaseHeld();
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_FALSE(std::filesystem::exists(root.path("/sdcard/bluetooth/big.vcf")));
  });
}

TEST_F(OpsTest, PullOfTheDefaultCard) {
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
    OBX_AddTypeHdr(p, "TEXT/X-VCARD");
    env->codes.clear();
    OBX_GetReq(env->ch, TRUE, p);
    Pump();
    EXPECT_EQ(env->app.back(), "access 2  fmt 1");
    Answer(BTA_OP_OPER_PULL, BTA_OP_ACCESS_ALLOW, "/data/owner.vcf");
    for (int i = 0; i < 10 && Last() == OBX_RSP_CONTINUE; i++) {
      OBX_GetReq(env->ch, TRUE, OBX_HdrInit(env->ch, 64));
      Pump();
    }
    EXPECT_EQ(Last(), OBX_RSP_OK);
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
    EXPECT_EQ(bta_ops_cb.state, BTA_OPS_CLOSING_ST);
    // The peer goes: back to listening, the close reported.
    OBX_DisconnectReq(env->ch, nullptr);
    Pump();
    EXPECT_EQ(bta_ops_cb.state, BTA_OPS_LISTEN_ST);
    EXPECT_EQ(env->app.back(), "evt 4");
    EXPECT_EQ(env->sys.back(), "close 7");
  });
}
