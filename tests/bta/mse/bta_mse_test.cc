// The message access server against an OBEX client on the loopback, with
// the message store, the system and device managers and SDP faked. The
// notification client connects back to an OBEX server the test runs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "byte_append.h"
#include "bta_fs_co_api.h"
#include "bta_mse_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "goep_api.h"
#include "obx_test_env.h"
#include "sdp_api.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT8 kMnsScn = 21;
constexpr char kRoot[] = "/msg";

struct Folder {
  std::string name;
  bool dir;
};

struct MsgEntry {
  UINT8 handle_lo;
  UINT32 mask;
  std::string subject;
};

struct Env {
  std::vector<std::string> sys;
  std::vector<std::string> app;
  std::vector<tBTA_MSE_ACCESS> access;
  std::vector<std::string> access_path;
  std::vector<tBTA_MSE_OPER_CMPL> cmpl;
  std::vector<tBTA_MSE_IN_PROG> in_prog;
  std::vector<tBTA_MSE_SEND_NOTIF> sent;
  UINT8 next_scn = 9;
  // The store.
  std::vector<Folder> folders;
  size_t folder_at = 0;
  std::vector<MsgEntry> msgs;
  size_t msg_at = 0;
  std::vector<std::string> fragments;  // of the message a get returns
  size_t frag_at = 0;
  UINT8 frac = 1;
  std::vector<std::string> pushed;  // bodies handed to the store, first mark included
  UINT8 read_status_answer = BTA_MSE_STATUS_OK;
  bool hold_status = false;  // keep status answers back
  bool hold_get = false;     // keep the get's first answer back
  UINT16 held_sess = 0, held_evt = 0;
  tBTA_MSE_STATUS held_status = 0;
  std::vector<std::string> co;  // call-outs, by name
  // The OBEX client (the peer's message access client).
  tOBX_HANDLE ch = 0;
  std::vector<UINT8> codes;
  std::vector<std::vector<UINT8>> rsp_pkts;
  std::string body;
  // The peer's notification server.
  tOBX_HANDLE mns = 0, mns_sess = 0;
  std::vector<std::vector<UINT8>> mns_puts;
  std::string report;
  bool sdp_answers = true;
  std::vector<TIMER_LIST_ENT*> timers;
};
Env* env;

void AppCback(tBTA_MSE_EVT evt, tBTA_MSE* p) {
  switch (evt) {
    case BTA_MSE_ACCESS_EVT:
      env->access.push_back(p->access);
      env->access_path.push_back(p->access.p_path ? p->access.p_path : "");
      break;
    case BTA_MSE_OPER_CMPL_EVT:
      env->cmpl.push_back(p->oper_cmpl);
      break;
    case BTA_MSE_GET_MSG_IN_PROG_EVT:
    case BTA_MSE_PUSH_MSG_IN_PROG_EVT:
      env->in_prog.push_back(p->in_prog);
      break;
    case BTA_MSE_SEND_NOTIF_EVT:
      env->sent.push_back(p->send_notif);
      break;
    case BTA_MSE_START_EVT:
    case BTA_MSE_STOP_EVT:
      env->app.push_back(std::string(evt == BTA_MSE_START_EVT ? "start " : "stop ") +
                         std::to_string(p->start.mas_instance_id) + " " +
                         std::to_string(p->start.status));
      return;
    case BTA_MSE_MA_CLOSE_EVT:
      env->app.push_back("close " + std::to_string(p->ma_close.status) + " " +
                         std::to_string(p->ma_close.mas_session_id) + " " +
                         std::to_string(p->ma_close.mas_instance_id));
      return;
    case BTA_MSE_SET_NOTIF_REG_EVT:
      env->app.push_back("set notif " + std::to_string(p->set_notif_reg.notif_status));
      return;
    case BTA_MSE_NOTIF_REG_EVT:
      env->app.push_back("notif reg " + std::to_string(p->notif_reg.status) + " " +
                         std::to_string(p->notif_reg.notif_status));
      return;
    default:
      break;
  }
  env->app.push_back("evt " + std::to_string(evt));
}

void ClientCback(tOBX_HANDLE, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS, BT_HDR* p) {
  if (evt == OBX_CONNECT_RSP_EVT || evt == OBX_PUT_RSP_EVT || evt == OBX_GET_RSP_EVT ||
      evt == OBX_ABORT_RSP_EVT || evt == OBX_SETPATH_RSP_EVT || evt == OBX_DISCONNECT_RSP_EVT) {
    env->codes.push_back(code);
    env->rsp_pkts.push_back(p ? obxtest::Bytes(p) : std::vector<UINT8>{});
  }
  if (evt == OBX_GET_RSP_EVT && p) {
    UINT8* body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p, &body, &len, &end)) env->body.append((const char*)body, len);
  }
  if (p) GKI_freebuf(p);
}

void MnsCback(tOBX_HANDLE h, tOBX_API_EVENT evt, tOBX_EVENT_PARAMS param, BT_HDR* p) {
  if (evt == OBX_CONNECT_REQ_EVT) {
    env->mns_sess = h;
    OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
  } else if (evt == OBX_PUT_REQ_EVT) {
    env->mns_puts.push_back(obxtest::Bytes(p));
    UINT8* body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p, &body, &len, &end)) env->report.append((const char*)body, len);
    OBX_PutRsp(h, param.put.final ? OBX_RSP_OK : OBX_RSP_CONTINUE, nullptr);
  } else if (evt == OBX_DISCONNECT_REQ_EVT) {
    OBX_DisconnectRsp(h, OBX_RSP_OK, nullptr);
  } else if (evt == OBX_ABORT_REQ_EVT) {
    OBX_AbortRsp(h, OBX_RSP_OK, nullptr);
  }
  if (p) GKI_freebuf(p);
}

void Pump() {
  for (int guard = 0; guard < 100000; guard++) {
    obxtest::Pump();
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1);
    if (!p) return;
    bta_mse_hdl_event(p);
    GKI_freebuf(p);
  }
}

UINT8 Last() {
  return env->codes.empty() ? 0xFF : env->codes.back();
}

tBTA_MSE_MA_SESS_CB& Sess() {
  return bta_mse_cb.scb[0].sess[0];
}

std::vector<UINT8> Triplet(UINT8 tag, std::vector<UINT8> v) {
  std::vector<UINT8> t = {tag, (UINT8)v.size()};
  AppendBytes(&t, v);
  return t;
}

BT_HDR* Req(const char* type, const char* name, const std::vector<UINT8>& params,
            const char* body = nullptr, bool end = true) {
  BT_HDR* p = OBX_HdrInit(env->ch, 2048);
  if (type) OBX_AddTypeHdr(p, type);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  if (!params.empty()) OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, params.data(), (UINT16)params.size());
  if (body) OBX_AddBodyHdr(p, (const UINT8*)body, (UINT16)strlen(body), end);
  return p;
}

UINT8 Get(BT_HDR* p) {
  env->codes.clear();
  EXPECT_EQ(OBX_GetReq(env->ch, TRUE, p), OBX_SUCCESS);
  Pump();
  return Last();
}

// GETs until the listing or message ends; the bodies collect in env->body.
UINT8 GetAll(BT_HDR* p, int* packets = nullptr) {
  env->body.clear();
  UINT8 code = Get(p);
  int n = 1;
  while (code == OBX_RSP_CONTINUE && n < 1000) {
    code = Get(OBX_HdrInit(env->ch, 64));
    n++;
  }
  if (packets) *packets = n;
  return code;
}

UINT8 Put(BT_HDR* p, bool final = true) {
  env->codes.clear();
  EXPECT_EQ(OBX_PutReq(env->ch, final, p), OBX_SUCCESS);
  Pump();
  return Last();
}

UINT8 SetPath(UINT8 flags, const char* name) {
  env->codes.clear();
  BT_HDR* p = OBX_HdrInit(env->ch, 256);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  EXPECT_EQ(OBX_SetPathReq(env->ch, flags, p), OBX_SUCCESS);
  Pump();
  return Last();
}

void Allow(tBTA_MSE_OPER oper, tBTA_MSE_ACCESS_TYPE a = BTA_MSE_ACCESS_ALLOW) {
  BTA_MseAccessRsp(Sess().obx_handle, oper, a, nullptr);
  Pump();
}

// xmllint's verdict on a text.
bool WellFormed(const std::string& xml) {
  char tmpl[] = "/tmp/mse_xml_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "w");
  fwrite(xml.data(), 1, xml.size(), f);
  fclose(f);
  std::string cmd = std::string("xmllint --noout ") + tmpl + " 2>/dev/null";
  int rc = system(cmd.c_str());
  unlink(tmpl);
  return rc == 0;
}

class MseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = new Env;
    memset(&bta_mse_cb, 0, sizeof bta_mse_cb);
  }
  void TearDown() override {
    delete env;
    env = nullptr;
  }
  void Start(UINT8 id = 0) {
    BTA_MseStart(id, 0, "MAP Server", kRoot, BTA_MA_MSG_TYPE_SMS_GSM | BTA_MA_MSG_TYPE_EMAIL);
    Pump();
  }
  void Enable() {
    BTA_MseEnable(AppCback, 3);
    Pump();
  }
  // Enables, starts instance 0 and connects the client with the given MTU.
  void Connect(UINT16 mtu = 1024) {
    Enable();
    Start();
    static const UINT8 kTarget[16] = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb,
                                      0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
    BT_HDR* p = OBX_HdrInit(0, 128);
    OBX_AddTargetHdr(p, kTarget, 16);
    ASSERT_EQ(OBX_ConnectReq(kPeer, 9, mtu, ClientCback, &env->ch, p), OBX_SUCCESS);
    Pump();
    ASSERT_EQ(Last(), OBX_RSP_OK);
    ASSERT_EQ(Sess().state, BTA_MSE_MA_CONN_ST);
  }
};

}  // namespace

// ---- Fakes: managers and SDP ----
void bta_sys_sendmsg(void* p) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_1, p);
}
void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
void bta_sys_conn_open(UINT8 id, UINT8, const BD_ADDR) {
  env->sys.push_back("open " + std::to_string(id));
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
void bta_sys_add_uuid(UINT16 u) {
  env->sys.push_back("add uuid " + std::to_string(u));
}
void bta_sys_remove_uuid(UINT16 u) {
  env->sys.push_back("remove uuid " + std::to_string(u));
}
void bta_sys_start_timer(TIMER_LIST_ENT* t, UINT16 type, INT32) {
  t->event = type;
  env->timers.push_back(t);
}
void bta_sys_stop_timer(TIMER_LIST_ENT* t) {
  env->timers.erase(std::remove(env->timers.begin(), env->timers.end(), t), env->timers.end());
}
BOOLEAN utl_set_device_class(tUTL_DEV_CLASS*, UINT8) {
  return TRUE;
}
UINT8 BTM_AllocateSCN(void) {
  return env->next_scn++;
}
BOOLEAN BTM_FreeSCN(UINT8) {
  return TRUE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN orig, const char*, UINT8 id, UINT16 mask, UINT16, UINT32,
                             UINT32) {
  env->sys.push_back(std::string(orig ? "sec out " : "sec ") + std::to_string(id) + " mask " +
                     std::to_string(mask));
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8 id) {
  env->sys.push_back("clr sec " + std::to_string(id));
  return 1;
}
const char* BTM_SecReadDevName(const BD_ADDR) {
  return "Car Kit";
}
tGOEP_ERRORS GOEP_Register(const char* p_name, UINT32* p_rec, UINT8, UINT8, const UINT16*, UINT16,
                           UINT16) {
  env->sys.push_back(std::string("goep ") + p_name);
  *p_rec = 0x10007;
  return GOEP_SUCCESS;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8, UINT32, const UINT8* v) {
  env->sys.push_back("attr " + std::to_string(id) + " " + std::to_string(v[0]));
  return TRUE;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16, const tSDP_UUID_VALUE*, UINT16,
                            const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  if (!env->sdp_answers) return TRUE;
  cb(0);
  return TRUE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16, tSDP_DISC_REC* p_start) {
  static tSDP_DISC_REC rec;
  return p_start ? nullptr : &rec;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16, tSDP_PROTO_ELEMENT* pe) {
  pe->num_params = 1;
  pe->params[0] = kMnsScn;
  return TRUE;
}

// ---- Fake message store ----
void bta_mse_co_set_folder(UINT16, const char* p_path, UINT8) {
  env->co.push_back(std::string("set folder ") + p_path);
}
void bta_mse_co_get_folder_entry(UINT16 sess, const char*, BOOLEAN first,
                                 tBTA_MSE_CO_FOLDER_ENTRY* e, UINT16 evt, UINT8) {
  if (first) env->folder_at = 0;
  if (env->folder_at >= env->folders.size()) {
    bta_mse_ci_get_folder_entry(sess, BTA_MSE_STATUS_EODIR, evt);
    return;
  }
  const Folder& f = env->folders[env->folder_at++];
  strcpy(e->p_name, f.name.c_str());
  e->mode = f.dir ? BTA_MSE_A_DIR : 0;
  bta_mse_ci_get_folder_entry(sess, BTA_MSE_STATUS_OK, evt);
}
void bta_mse_co_get_msg_list_info(UINT16 sess, const char*, const tBTA_MSE_MSG_LIST_FILTER_PARAM*,
                                  tBTA_MSE_CO_MSG_LIST_INFO* info, UINT16 evt, UINT8) {
  info->msg_list_size = (UINT16)env->msgs.size();
  info->new_msg = 1;
  memcpy(info->mse_time, "20261228T101010Z", 16);
  info->mse_time_len = 16;
  env->msg_at = 0;
  bta_mse_ci_get_msg_list_info(sess, BTA_MSE_STATUS_OK, evt);
}
void bta_mse_co_get_msg_list_entry(UINT16 sess, const char*, const tBTA_MSE_MSG_LIST_FILTER_PARAM*,
                                   BOOLEAN, tBTA_MSE_CO_MSG_LIST_ENTRY* e, UINT16 evt, UINT8) {
  if (env->msg_at >= env->msgs.size()) {
    bta_mse_ci_get_msg_list_entry(sess, BTA_MSE_STATUS_EODIR, evt);
    return;
  }
  const MsgEntry& m = env->msgs[env->msg_at++];
  memset(e, 0, sizeof *e);
  e->msg_handle[7] = m.handle_lo;
  e->parameter_mask = m.mask;
  strncpy(e->subject, m.subject.c_str(), sizeof e->subject - 1);
  e->type = BTA_MA_MSG_TYPE_SMS_GSM;
  e->reception_status = 0;
  e->text = 1;
  bta_mse_ci_get_msg_list_entry(sess, BTA_MSE_STATUS_OK, evt);
}
void bta_mse_co_get_msg(UINT16 sess, const tBTA_MSE_GET_MSG_PARAM*, BOOLEAN first, UINT16 room,
                        UINT8* buf, UINT16 evt, UINT8) {
  if (first) env->frag_at = 0;
  if (env->hold_get) {
    env->held_sess = sess;
    env->held_evt = evt;
    return;
  }
  const std::string& f = env->fragments[env->frag_at++];
  EXPECT_LE(f.size(), room);
  memcpy(buf, f.data(), f.size());
  bta_mse_ci_get_msg(sess, BTA_MSE_STATUS_OK, (UINT16)f.size(),
                     env->frag_at == env->fragments.size(), env->frac, evt);
}
void bta_mse_co_push_msg(UINT16 sess, const tBTA_MSE_PUSH_MSG_PARAM* p, UINT16 len,
                         const UINT8* data, BOOLEAN first, BOOLEAN final, UINT16 evt, UINT8) {
  env->pushed.push_back(std::string(first ? "first:" : "") + std::string((const char*)data, len) +
                        " folder=" + p->p_folder + " charset=" + std::to_string(p->charset));
  static const tBTA_MA_MSG_HANDLE h = {0, 0, 0, 0, 0, 0, 0x01, 0x2C};
  bta_mse_ci_push_msg(sess, BTA_MSE_STATUS_OK, final, h, evt);
}
void bta_mse_co_set_msg_read_status(UINT16 sess, const tBTA_MA_MSG_HANDLE, UINT8, UINT16 evt,
                                    UINT8) {
  env->co.push_back("read status");
  if (env->hold_status) {
    env->held_sess = sess;
    env->held_evt = evt;
    env->held_status = env->read_status_answer;
    return;
  }
  bta_mse_ci_set_msg_delete_status(sess, env->read_status_answer, evt);
}
void bta_mse_co_set_msg_delete_status(UINT16 sess, const tBTA_MA_MSG_HANDLE, UINT8, UINT16 evt,
                                      UINT8) {
  env->co.push_back("delete status");
  env->held_sess = sess;
  env->held_evt = evt;
  env->held_status = BTA_MSE_STATUS_OK;
}
void bta_mse_co_update_inbox(UINT16, UINT8) {
  env->co.push_back("update inbox");
}

TEST_F(MseTest, InstancesStartOnceAndStopCleanly) {
  obxtest::Run([&] {
    Enable();
    BTA_MseStart(4, 0, "An instance name that runs past thirty-five characters", nullptr, 1);
    Pump();
    EXPECT_EQ(env->app.back(), "start 4 0");
    EXPECT_EQ(std::string(bta_mse_cb.scb[0].servicename), "An instance name that runs past thi");
    EXPECT_EQ(std::string(bta_mse_cb.scb[0].p_rootpath), "");
    EXPECT_NE(std::find(env->sys.begin(), env->sys.end(), "sec 44 mask 54"), env->sys.end());
    EXPECT_NE(std::find(env->sys.begin(), env->sys.end(), "attr 789 4"), env->sys.end());
    Start(4);  // the same id
    EXPECT_EQ(env->app.back(), "start 4 9");
    for (UINT8 id = 5; id < 8; id++) Start(id);
    Start(8);  // a fifth
    EXPECT_EQ(env->app.back(), "start 8 9");
    for (UINT8 id = 4; id < 8; id++) {
      BTA_MseStop(id);
      Pump();
      EXPECT_EQ(env->app.back(), "stop " + std::to_string(id) + " 0");
    }
    EXPECT_EQ(env->sys.back(), "clr sec 44");
    EXPECT_EQ(env->sys[env->sys.size() - 2], "remove uuid 4402");
    BTA_MseStop(4);
    Pump();
    EXPECT_EQ(env->app.back(), "stop 4 1");
    BTA_MseClose(9);
    Pump();
    EXPECT_EQ(env->app.back(), "close 1 0 9");
  });
}

TEST_F(MseTest, SetPathStaysInsideTheRoot) {
  struct Case {
    UINT8 flags;
    const char* name;
    UINT8 code;  // 0xFF: waits for access
    const char* path;
  } cases[] = {
      {0, "telecom", OBX_RSP_BAD_REQUEST, nullptr},
      {1, "", OBX_RSP_BAD_REQUEST, nullptr},
      {2, "", OBX_RSP_OK, nullptr},  // already at the root
      {3, "", OBX_RSP_NOT_FOUND, nullptr},
      {2, "..", OBX_RSP_BAD_REQUEST, nullptr},
      {2, "a/b", OBX_RSP_BAD_REQUEST, nullptr},
      {2, "a\\b", OBX_RSP_BAD_REQUEST, nullptr},
      {2, "telecom", 0xFF, "/msg/telecom"},
  };
  obxtest::Run([&] {
    Connect();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.flags) + " " + c.name);
      size_t before = env->access.size();
      EXPECT_EQ(SetPath(c.flags, c.name), c.code);
      if (c.path) {
        ASSERT_EQ(env->access.size(), before + 1);
        EXPECT_EQ(env->access_path.back(), c.path);
        EXPECT_EQ(std::string(env->access.back().dev_name), "Car Kit");
        Allow(BTA_MSE_OPER_SETPATH);
        EXPECT_EQ(Last(), OBX_RSP_OK);
      } else {
        EXPECT_EQ(env->access.size(), before);
      }
    }
    // Down twice, then up one level and into a sibling.
    SetPath(2, "msg");
    Allow(BTA_MSE_OPER_SETPATH);
    SetPath(2, "sent");
    Allow(BTA_MSE_OPER_SETPATH);
    EXPECT_EQ(std::string(Sess().p_cur_path), "/msg/telecom/msg/sent");
    SetPath(3, "inbox");
    EXPECT_EQ(env->access_path.back(), "/msg/telecom/msg/inbox");
    Allow(BTA_MSE_OPER_SETPATH, BTA_MSE_ACCESS_FORBID);
    EXPECT_EQ(Last(), OBX_RSP_UNAUTHORIZED);
    EXPECT_EQ(std::string(Sess().p_cur_path), "/msg/telecom/msg/sent");
  });
}

TEST_F(MseTest, FolderListingsCountWriteAndEscape) {
  obxtest::Run([&] {
    Connect();
    env->folders = {{".", true},  {"a", true}, {"file", false}, {"b&<c>", true},
                    {"..", true}, {"c", true}, {"d", true}};
    // Count only: four sub-folders, no body.
    EXPECT_EQ(GetAll(Req("x-obex/folder-listing", nullptr, Triplet(0x01, {0, 0}))), OBX_RSP_OK);
    EXPECT_TRUE(env->body.empty());
    const std::vector<UINT8>& rsp = env->rsp_pkts.back();
    const std::vector<UINT8> size = {0x4C, 0x00, 0x07, 0x11, 0x02, 0x00, 0x04};
    EXPECT_NE(std::search(rsp.begin(), rsp.end(), size.begin(), size.end()), rsp.end());

    // Two from offset 1: the second and third folder; d is never asked for.
    std::vector<UINT8> params = Triplet(0x01, {0, 2});
    std::vector<UINT8> off = Triplet(0x02, {0, 1});
    AppendBytes(&params, off);
    EXPECT_EQ(GetAll(Req("x-obex/folder-listing", nullptr, params)), OBX_RSP_OK);
    EXPECT_NE(env->body.find("<folder name=\"b&amp;&lt;c&gt;\"/>"), std::string::npos);
    EXPECT_NE(env->body.find("<folder name=\"c\"/>"), std::string::npos);
    EXPECT_EQ(env->body.find("\"a\""), std::string::npos);
    EXPECT_EQ(env->folder_at, 6u);
    EXPECT_EQ(env->body.find("parent-folder"), std::string::npos);
    EXPECT_TRUE(WellFormed(env->body)) << env->body;

    // One level down the listing names the parent.
    SetPath(2, "a");
    Allow(BTA_MSE_OPER_SETPATH);
    EXPECT_EQ(GetAll(Req("x-obex/folder-listing", nullptr, {})), OBX_RSP_OK);
    EXPECT_NE(env->body.find("<folder-listing version=\"1.0\">\n <parent-folder/>\n"),
              std::string::npos);
    EXPECT_TRUE(WellFormed(env->body));
  });
}

TEST_F(MseTest, ListingsSpanPacketsAndNeverLoop) {
  obxtest::Run([&] {
    Connect(255);
    // Entries longer than a packet are split across packets.
    for (UINT8 h = 1; h <= 6; h++)
      env->msgs.push_back({h, 0x0001 | 0x0200 | 0x0100, std::string(200, 'a' + h) + "&"});
    SetPath(2, "inbox");
    Allow(BTA_MSE_OPER_SETPATH);
    int packets = 0;
    Get(Req("x-bt/MAP-msg-listing", "", {}));
    ASSERT_EQ(env->access.back().oper, BTA_MSE_OPER_GET_MSG_LIST);
    EXPECT_EQ(env->access_path.back(), "/msg/inbox");
    env->body.clear();
    Allow(BTA_MSE_OPER_GET_MSG_LIST);
    UINT8 code = Last();
    for (packets = 1; code == OBX_RSP_CONTINUE && packets < 200; packets++)
      code = Get(OBX_HdrInit(env->ch, 64));
    EXPECT_EQ(code, OBX_RSP_OK);
    EXPECT_GT(packets, 6);
    EXPECT_EQ(env->body.rfind("</MAP-msg-listing>"), env->body.size() - 18);
    EXPECT_NE(env->body.find("<msg handle = \"01\" subject = \"" + std::string(200, 'b') +
                             "&amp;\" text = \"yes\" reception_status = \"complete\"/> "),
              std::string::npos);
    EXPECT_TRUE(WellFormed(env->body)) << env->body;

    // A folder name that fits no packet ends the listing instead of
    // being offered again for ever.
    env->folders = {{std::string(250, '<'), true}};
    EXPECT_EQ(GetAll(Req("x-obex/folder-listing", nullptr, {}), &packets),
              OBX_RSP_INTERNAL_SERVER_ERROR);
    EXPECT_LE(packets, 2);
    EXPECT_EQ(Sess().oper, BTA_MSE_OPER_NONE);
  });
}

TEST_F(MseTest, GetMessageInFragments) {
  obxtest::Run([&] {
    Connect();
    // Charset is required.
    EXPECT_EQ(Get(Req("x-bt/message", "12c", Triplet(0x0A, {0}))), OBX_RSP_BAD_REQUEST);
    EXPECT_TRUE(env->access.empty());
    env->fragments = {"BEGIN:BMSG\r\n", "VERSION:1.0\r\n", "END:BMSG\r\n"};
    env->frac = 0;
    std::vector<UINT8> params = Triplet(0x14, {1});
    std::vector<UINT8> frac = Triplet(0x15, {1});
    AppendBytes(&params, frac);
    Get(Req("x-bt/message", "12c", params));
    ASSERT_EQ(env->access.size(), 1u);
    EXPECT_EQ(env->access[0].handle[6], 0x01);
    EXPECT_EQ(env->access[0].handle[7], 0x2C);
    env->body.clear();
    Allow(BTA_MSE_OPER_GET_MSG);
    EXPECT_EQ(Last(), OBX_RSP_CONTINUE);
    // The first response carries FractionDeliver with the store's value.
    const std::vector<UINT8>& first = env->rsp_pkts.back();
    const std::vector<UINT8> fd = {0x4C, 0x00, 0x06, 0x16, 0x01, 0x00};
    EXPECT_NE(std::search(first.begin(), first.end(), fd.begin(), fd.end()), first.end());
    EXPECT_EQ(Get(OBX_HdrInit(env->ch, 64)), OBX_RSP_CONTINUE);
    EXPECT_EQ(Get(OBX_HdrInit(env->ch, 64)), OBX_RSP_OK);
    EXPECT_EQ(env->body, "BEGIN:BMSG\r\nVERSION:1.0\r\nEND:BMSG\r\n");
    EXPECT_EQ(env->in_prog.size(), 2u);
    ASSERT_EQ(env->cmpl.size(), 1u);
    EXPECT_EQ(env->cmpl[0].obj_size, env->body.size());
    EXPECT_EQ(env->cmpl[0].operation, BTA_MSE_OPER_GET_MSG);
  });
}

TEST_F(MseTest, ATransportLostDuringAGetLeavesTheSessionReusable) {
  obxtest::Run([&] {
    Connect();
    env->hold_get = true;
    Get(Req("x-bt/message", "12c", Triplet(0x14, {1})));
    Allow(BTA_MSE_OPER_GET_MSG);
    ASSERT_TRUE(Sess().cout_active);
    // The client goes while the store still works; the session waits for it.
    tOBX_HANDLE old = Sess().obx_handle;
    OBX_DisconnectReq(env->ch, nullptr);
    Pump();
    EXPECT_EQ(Sess().state, BTA_MSE_MA_CLOSING_ST);
    bta_mse_ci_get_msg(old, BTA_MSE_STATUS_OK, 0, TRUE, 2, env->held_evt);
    Pump();
    EXPECT_EQ(Sess().state, BTA_MSE_MA_LISTEN_ST);
    EXPECT_EQ(env->app.back(), "close 0 " + std::to_string(old) + " 0");
    // A new client is served by the same slot.
    static const UINT8 kTarget[16] = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb,
                                      0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
    BT_HDR* p = OBX_HdrInit(0, 128);
    OBX_AddTargetHdr(p, kTarget, 16);
    env->codes.clear();
    ASSERT_EQ(OBX_ConnectReq(kPeer, 9, 1024, ClientCback, &env->ch, p), OBX_SUCCESS);
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_EQ(Sess().state, BTA_MSE_MA_CONN_ST);
    EXPECT_EQ(std::string(Sess().p_cur_path), kRoot);
  });
}

TEST_F(MseTest, PushNeedsFolderAndCharsetAndReturnsTheHandle) {
  obxtest::Run([&] {
    Connect();
    // A body before the charset: refused, the application hears nothing.
    EXPECT_EQ(Put(Req("x-bt/message", "outbox", {}, "BEGIN:BMSG")), OBX_RSP_BAD_REQUEST);
    EXPECT_TRUE(env->access.empty());
    // A folder that leaves the current one: refused.
    EXPECT_EQ(Put(Req("x-bt/message", "../sent", Triplet(0x14, {1}), "BEGIN:BMSG")),
              OBX_RSP_BAD_REQUEST);
    EXPECT_TRUE(env->access.empty());
    // Name, charset and the first body in one packet: one access request.
    EXPECT_EQ(Put(Req("x-bt/message", "outbox", Triplet(0x14, {1}), "BEGIN:", false), false), 0xFF);
    ASSERT_EQ(env->access.size(), 1u);
    EXPECT_EQ(env->access[0].oper, BTA_MSE_OPER_PUSH_MSG);
    EXPECT_EQ(env->access_path[0], "outbox");
    Allow(BTA_MSE_OPER_PUSH_MSG);
    EXPECT_EQ(Last(), OBX_RSP_CONTINUE);
    EXPECT_EQ(Put(Req(nullptr, nullptr, {}, "BMSG", true)), OBX_RSP_OK);
    EXPECT_EQ(env->pushed, (std::vector<std::string>{"first:BEGIN: folder=outbox charset=1",
                                                     "BMSG folder=outbox charset=1"}));
    // The stored message's handle comes back as the Name: "12c".
    const std::vector<UINT8>& rsp = env->rsp_pkts.back();
    // Two digits a byte from the first non-zero byte.
    const std::vector<UINT8> name = {0x01, 0x00, 0x0D, 0x00, '0',  0x00, '1',
                                     0x00, '2',  0x00, 'c',  0x00, 0x00};
    EXPECT_NE(std::search(rsp.begin(), rsp.end(), name.begin(), name.end()), rsp.end());
    ASSERT_EQ(env->cmpl.size(), 1u);
    EXPECT_EQ(env->cmpl[0].obj_size, 10u);
    EXPECT_EQ(env->cmpl[0].status, 0);
  });
}

TEST_F(MseTest, StatusChangesAnswerAfterTheStore) {
  std::vector<UINT8> read = Triplet(0x17, {0});
  std::vector<UINT8> v = Triplet(0x18, {1});
  AppendBytes(&read, v);
  std::vector<UINT8> del = Triplet(0x17, {1});
  AppendBytes(&del, v);
  obxtest::Run([&] {
    Connect();
    // The read status is answered once the store has answered.
    env->hold_status = true;
    EXPECT_EQ(Put(Req("x-bt/messageStatus", "12c", read, "0")), 0xFF);
    EXPECT_EQ(env->co.back(), "read status");
    bta_mse_ci_set_msg_delete_status(env->held_sess, BTA_MSE_STATUS_OK, env->held_evt);
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_OK);
    // Refused by the store: Forbidden; a following PUT without a Type is refused.
    env->hold_status = false;
    env->read_status_answer = BTA_MSE_STATUS_FAIL;
    EXPECT_EQ(Put(Req("x-bt/messageStatus", "12c", read, "0")), OBX_RSP_FORBIDDEN);
    EXPECT_EQ(Put(Req(nullptr, nullptr, {}, "0")), OBX_RSP_BAD_REQUEST);
    // Missing indicator: refused.
    EXPECT_EQ(Put(Req("x-bt/messageStatus", "12c", v, "0")), OBX_RSP_BAD_REQUEST);

    // A delete asks access, then the store; an abort while the store works
    // is too late, and the PUT still gets the store's answer.
    EXPECT_EQ(Put(Req("x-bt/messageStatus", "12c", del, "0")), 0xFF);
    EXPECT_EQ(env->access.back().oper, BTA_MSE_OPER_DEL_MSG);
    EXPECT_EQ(env->access.back().delete_sts, 1);
    Allow(BTA_MSE_OPER_DEL_MSG);
    EXPECT_EQ(env->co.back(), "delete status");
    env->codes.clear();
    EXPECT_EQ(OBX_AbortReq(env->ch, nullptr), OBX_SUCCESS);
    Pump();
    bta_mse_ci_set_msg_delete_status(env->held_sess, BTA_MSE_STATUS_OK, env->held_evt);
    Pump();
    EXPECT_EQ(env->codes.front(), OBX_RSP_FORBIDDEN);
    EXPECT_EQ(Sess().oper, BTA_MSE_OPER_NONE);
    env->read_status_answer = BTA_MSE_STATUS_OK;
    EXPECT_EQ(Put(Req("x-bt/messageStatus", "12c", read, "0")), OBX_RSP_OK);
  });
}

TEST_F(MseTest, RegistrationOpensTheNotificationClientThatSendsReports) {
  obxtest::Run([&] {
    Connect();
    tOBX_TARGET target;
    memset(&target, 0, sizeof target);
    static const UINT8 kMns[16] = {0xbb, 0x58, 0x2b, 0x41, 0x42, 0x0c, 0x11, 0xdb,
                                   0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
    target.len = 16;
    memcpy(target.target, kMns, 16);
    tOBX_SERVER_PARAMS sp;
    memset(&sp, 0, sizeof sp);
    sp.p_target = &target;
    sp.p_cback = MnsCback;
    sp.mtu = 500;
    sp.scn = kMnsScn;
    sp.max_sessions = 1;
    ASSERT_EQ(OBX_StartServer(&sp, &env->mns), OBX_SUCCESS);

    // Off without a client: refused.
    EXPECT_EQ(Put(Req("x-bt/MAP-NotificationRegistration", nullptr, Triplet(0x0E, {0}), "0")),
              OBX_RSP_BAD_REQUEST);
    // On: the application allows it, the client connects back.
    EXPECT_EQ(Put(Req("x-bt/MAP-NotificationRegistration", nullptr, Triplet(0x0E, {1}), "0")),
              0xFF);
    EXPECT_EQ(env->app.back(), "set notif 1");
    BTA_MseSetNotifRegRsp(Sess().obx_handle, 0);
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_NE(std::find(env->app.begin(), env->app.end(), "notif reg 0 1"), env->app.end());
    ASSERT_EQ(bta_mse_cb.ccb[0].state, BTA_MSE_MN_CONN_ST);

    // A report of about 600 bytes to a server with 500 bytes of room: Type
    // and instance first, then two body packets, the second final.
    tBTA_MA_MSG_HANDLE h = {0, 0, 0, 0, 0, 0, 0x01, 0x2C};
    std::string folder = "telecom/msg/" + std::string(480, 'f') + "&";
    BTA_MseSendNotif(0, BTA_MSE_NOTIF_TYPE_NEW_MSG, h, folder.c_str(), nullptr,
                     BTA_MA_MSG_TYPE_SMS_GSM, nullptr);
    Pump();
    ASSERT_EQ(env->sent.size(), 1u);
    EXPECT_EQ(env->sent[0].status, 0);
    EXPECT_EQ(env->mns_puts.size(), 3u);
    EXPECT_NE(env->report.find("<event type = \"NewMessage\" handle = \"012c\" folder = \"telecom"),
              std::string::npos);
    EXPECT_NE(env->report.find("&amp;\" msg_type = \"SMS_GSM\" />"), std::string::npos);
    EXPECT_TRUE(WellFormed(env->report)) << env->report;

    // Leaving out the only peer: nobody is addressed.
    BTA_MseSendNotif(0, BTA_MSE_NOTIF_TYPE_MEMORY_FULL, h, nullptr, nullptr, 0, kPeer);
    Pump();
    EXPECT_EQ(env->sent.back().status, 1);
    EXPECT_EQ(env->mns_puts.size(), 3u);

    // Off for the last instance: the client disconnects and closes.
    EXPECT_EQ(Put(Req("x-bt/MAP-NotificationRegistration", nullptr, Triplet(0x0E, {0}), "0")),
              0xFF);
    BTA_MseSetNotifRegRsp(Sess().obx_handle, 0);
    Pump();
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_FALSE(bta_mse_cb.ccb[0].in_use);
    EXPECT_NE(std::find(env->app.begin(), env->app.end(), "evt 13"), env->app.end());
  });
}

TEST(MseObjects, EventReportsAndListingEntries) {
  tBTA_MA_MSG_HANDLE h = {0, 0, 0, 0, 0, 0, 0x01, 0x2C};
  UINT8 buf[1536];
  UINT16 len = sizeof buf;
  ASSERT_EQ(bta_mse_build_map_event_rpt_obj(BTA_MSE_NOTIF_TYPE_MEMORY_FULL, h, "inbox", nullptr,
                                            BTA_MA_MSG_TYPE_EMAIL, &len, buf),
            0);
  EXPECT_EQ(std::string((char*)buf, len),
            "<MAP-event-report version=\"1.0\">\n<event type = \"MemoryFull\" />\n"
            "</MAP-event-report>");
  len = sizeof buf;
  ASSERT_EQ(bta_mse_build_map_event_rpt_obj(BTA_MSE_NOTIF_TYPE_MESSAGE_SHIFT, h, "sent", "",
                                            BTA_MA_MSG_TYPE_EMAIL, &len, buf),
            0);
  std::string shift((char*)buf, len);
  EXPECT_EQ(shift.find("old_folder"), std::string::npos);
  EXPECT_NE(shift.find("handle = \"012c\" folder = \"sent\" msg_type = \"EMAIL\" />"),
            std::string::npos);
  // No room: failure, not a cut object.
  len = 40;
  EXPECT_EQ(bta_mse_build_map_event_rpt_obj(BTA_MSE_NOTIF_TYPE_NEW_MSG, h, "inbox", nullptr,
                                            BTA_MA_MSG_TYPE_EMAIL, &len, buf),
            1);

  tBTA_MSE_CO_MSG_LIST_ENTRY e;
  memset(&e, 0, sizeof e);
  memcpy(e.msg_handle, h, sizeof h);
  char out[4112];
  UINT16 n = sizeof out;
  ASSERT_EQ(bta_mse_build_msg_listing_obj(&e, &n, out), 0);
  EXPECT_EQ(std::string(out, n), "<msg handle = \"012c\"/> ");
  e.parameter_mask = 0x0100 | 0x0200;
  e.reception_status = 9;  // no name
  n = sizeof out;
  EXPECT_EQ(bta_mse_build_msg_listing_obj(&e, &n, out), 1);
  e.reception_status = 1;
  n = sizeof out;
  ASSERT_EQ(bta_mse_build_msg_listing_obj(&e, &n, out), 0);
  EXPECT_EQ(std::string(out, n),
            "<msg handle = \"012c\" text = \"no\" reception_status = \"fractioned\"/> ");
}
