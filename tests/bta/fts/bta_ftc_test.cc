// The file transfer client against the file transfer server over the
// loopback transport, both on one scratch root, with the system manager
// and the SDP client faked.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bta_fts_fakes.h"
#include "bta_fts_int.h"
#include "bip_int.h"
#include "bta_bi_int.h"
#include "bta_ftc_int.h"
#include "kstd_test_root.h"
#include "obx_test_env.h"
#include "obx_test_profile.h"
#include "goep_api.h"
#include "sdp_api.h"

namespace fs = std::filesystem;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

struct Env {
  std::vector<std::string> evts;  // client events, as text
  std::string listing;            // listing bytes of the last listing
  std::vector<UINT16> searched;   // service classes asked of SDP
  std::vector<tSDP_DISC_REC> recs;
  UINT16 rec_uuid = 0;  // class of the fake records
  UINT8 rec_scn = 0;
  int list_done = 0;
  bool list_asked = false;
  TIMER_LIST_ENT* timer = nullptr;
  UINT16 timer_evt = 0;
  UINT16 bip_features = 0;
  std::vector<std::string> srv;  // imaging responder events
};
Env* env;

void FtsCback(tBTA_FTS_EVT evt, tBTA_FTS* p) {
  if (evt != BTA_FTS_ACCESS_EVT) return;
  if (p->access.oper == BTA_FT_OPER_GET_LIST)
    env->list_asked = true;  // answered once the listing has started
  else
    BTA_FtsAccessRsp(p->access.oper, BTA_FT_ACCESS_ALLOW, nullptr);
}

void FtcCback(tBTA_FTC_EVT evt, tBTA_FTC* p) {
  switch (evt) {
    case BTA_FTC_LIST_EVT:
      if (p->list.data) env->listing.append((const char*)p->list.data, p->list.len);
      if (p->list.final) {
        env->evts.push_back("list " + std::to_string(p->list.status));
        env->list_done++;
      }
      break;
    case BTA_FTC_PROGRESS_EVT:
    case BTA_FTC_LINK_EVT:
      break;
    case BTA_FTC_OPEN_EVT:
      env->evts.push_back("open " + std::to_string(p->open.service));
      break;
    case BTA_FTC_BI_CAPS_EVT:
      env->evts.push_back("caps " +
                          std::to_string(((const tBIP_IMG_CAPS*)p->p_caps)->num_img_fmts));
      break;
    default:
      env->evts.push_back("evt " + std::to_string(evt) + " " + std::to_string(p->status));
  }
}

void Pump() {
  for (int guard = 0; guard < 100000; guard++) {
    obxtest::Pump();
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1);
    if (!p) return;
    if ((p->event >> 8) == BTA_ID_FTC)
      bta_ftc_hdl_event(p);
    else if ((p->event >> 8) == BTA_ID_BIC)
      bta_bic_hdl_event(p);
    else if ((p->event >> 8) == BTA_ID_BIS)
      bta_bis_hdl_event(p);
    else
      bta_fts_hdl_event(p);
    GKI_freebuf(p);
    if (env->list_asked) {
      env->list_asked = false;
      bta_fs_ci_direntry(BTA_FS_CO_OK, BTA_FS_CI_DIRENTRY_FTS);
    }
  }
}

std::string All() {
  std::string s;
  for (const auto& e : env->evts) s += e + "; ";
  return s;
}

std::string Last() {
  return env->evts.empty() ? "" : env->evts.back();
}

class FtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = new Env;
    memset(&bta_ftc_cb, 0, sizeof bta_ftc_cb);  // a test may end connected
    fs::create_directories(root.path("/mnt/sdcard/sub"));
    root.write("/mnt/sdcard/a.txt", "hello");
    root.write("/sdcard/out/big.bin", std::string(20000, 'b'));
    fs::create_directories(root.path("/sdcard/in"));
  }
  void TearDown() override {
    delete env;
    env = nullptr;
  }
  // The server listens, the client connects to it and gets the root listing.
  void Open() {
    BTA_FtsEnable(0x37, "OBEX File Transfer", "/mnt/sdcard", FALSE, 0, nullptr, FtsCback, 4);
    BTA_FtcEnable(FtcCback, 5);
    Pump();
    env->rec_uuid = 0x1106;
    env->rec_scn = BTA_FTS_FAKE_SCN;
    env->recs.resize(1);
    BTA_FtcOpen(kPeer, BTA_FTC_FTP_SERVICE_MASK | BTA_FTC_OPP_SERVICE_MASK, 0x12, 0);
    Pump();
    ASSERT_EQ(bta_ftc_cb.state, BTA_FTC_CONN_ST);
    ASSERT_NE(std::find(env->evts.begin(), env->evts.end(), "open 8"), env->evts.end()) << All();
  }
  ScratchRoot root;
};

}  // namespace

// The local SDP database, faked: what the client's own record holds.
std::vector<std::string> sdp_record;
UINT32 SDP_CreateRecord(void) {
  sdp_record = {"created"};
  return 0x10010;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16 n, const UINT16* p) {
  for (UINT16 i = 0; i < n; i++) sdp_record.push_back("class " + std::to_string(p[i]));
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16 uuid, UINT16 version) {
  sdp_record.push_back("profile " + std::to_string(uuid) + " " + std::to_string(version));
  return TRUE;
}
// The imaging modules' channel security, as the server's fakes do theirs.
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT8, UINT8) {
  return TRUE;
}
BOOLEAN SDP_AddProtocolList(UINT32, UINT16, const tSDP_PROTO_ELEMENT*) {
  return TRUE;
}
BOOLEAN SDP_AddAdditionProtoLists(UINT32, UINT16, const tSDP_ADD_PROTO_LIST*) {
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16 attr, UINT16 n, const UINT16* p) {
  for (UINT16 i = 0; i < n; i++)
    sdp_record.push_back("seq " + std::to_string(attr) + " " + std::to_string(p[i]));
  return TRUE;
}

// The SDP client, faked: the records of one class with an RFCOMM channel.
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16, const tSDP_UUID_VALUE* p_uuid, UINT16,
                            const UINT16*) {
  env->searched.push_back(p_uuid->uu.uuid16);
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  cb(0);
  return TRUE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16 uuid, tSDP_DISC_REC* start) {
  if (uuid != env->rec_uuid || env->recs.empty() || start) return nullptr;
  return &env->recs[0];
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC*, UINT16, UINT16* v) {
  *v = 0x0102;
  return TRUE;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16 attr) {
  // An imaging responder's supported features: image push.
  static tSDP_DISC_ATTR features;
  if (attr != 0x0311 || env->rec_uuid != 0x111B) return nullptr;
  memset(&features, 0, sizeof features);
  features.attr_value.u16 = env->bip_features;
  return &features;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16 uuid, tSDP_PROTO_ELEMENT* e) {
  if (uuid != 0x0003) return FALSE;
  memset(e, 0, sizeof *e);
  e->num_params = 1;
  e->params[0] = env->rec_scn;
  return TRUE;
}
void bta_sys_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, INT32) {
  env->timer = p_tle;
  env->timer_evt = type;
}
void bta_sys_stop_timer(TIMER_LIST_ENT* p_tle) {
  if (env->timer == p_tle) env->timer = nullptr;
}

// Browsing: listings after each change of folder, a file each way, a
// folder made, a file removed, and a failed get that leaves nothing behind.
TEST_F(FtcTest, BrowsesAndTransfersFiles) {
  obxtest::Run([&] {
    Open();
    EXPECT_EQ(env->searched, std::vector<UINT16>{0x1106});
    EXPECT_EQ(Last(), "list 0");
    EXPECT_NE(env->listing.find("<folder name=\"sub\"/>"), std::string::npos) << env->listing;
    EXPECT_EQ(env->listing.find("parent-folder"), std::string::npos);

    env->listing.clear();
    BTA_FtcChDir("sub", FALSE);
    Pump();
    EXPECT_NE(std::find(env->evts.begin(), env->evts.end(), "evt 10 0"), env->evts.end());
    EXPECT_EQ(Last(), "list 0");
    EXPECT_NE(env->listing.find("<parent-folder/>"), std::string::npos) << env->listing;

    // 20000 bytes take several put requests.
    BTA_FtcPutFile("/sdcard/out/big.bin");
    Pump();
    EXPECT_EQ(Last(), "evt 6 0");
    EXPECT_EQ(root.read("/mnt/sdcard/sub/big.bin"), std::string(20000, 'b'));

    BTA_FtcChDir(nullptr, TRUE);
    Pump();
    BTA_FtcGetFile("a.txt", "/sdcard/in/a.txt", nullptr, 0);
    Pump();
    EXPECT_EQ(Last(), "evt 7 0");
    EXPECT_EQ(root.read("/sdcard/in/a.txt"), "hello");

    BTA_FtcMkDir("made");
    Pump();
    EXPECT_EQ(env->evts.end()[-2], "evt 11 0");
    EXPECT_TRUE(fs::is_directory(root.path("/mnt/sdcard/made")));
    // Made and entered: back up before removing in the root.
    BTA_FtcChDir(nullptr, TRUE);
    Pump();
    BTA_FtcRemove("a.txt");
    Pump();
    EXPECT_EQ(Last(), "evt 12 0");
    EXPECT_FALSE(fs::exists(root.path("/mnt/sdcard/a.txt")));

    BTA_FtcGetFile("a.txt", "/sdcard/in/gone.txt", nullptr, 0);
    Pump();
    EXPECT_EQ(Last(), "evt 7 3");
    EXPECT_FALSE(fs::exists(root.path("/sdcard/in/gone.txt")));

    BTA_FtcClose(FALSE);
    Pump();
    EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
    EXPECT_EQ(Last(), "evt 2 0");
  });
}

// A put of a folder or of a missing file never starts; while an operation
// runs, others are refused with their own event.
TEST_F(FtcTest, RefusesWhatCannotStart) {
  obxtest::Run([&] {
    Open();
    BTA_FtcPutFile("/sdcard/out");
    BTA_FtcPutFile("/sdcard/out/none.bin");
    BTA_FtcGetFile("a.txt", "/sdcard/in/a.txt", nullptr, 0);
    BTA_FtcMkDir("x");
    BTA_FtcRemove("a.txt");
    BTA_FtcPutFile("/sdcard/out/big.bin");
    Pump();
    std::vector<std::string> want = {"evt 6 2", "evt 6 3", "evt 11 5",
                                     "evt 12 5", "evt 6 1", "evt 7 0"};
    std::vector<std::string> got(env->evts.end() - 6, env->evts.end());
    EXPECT_EQ(got, want);
    EXPECT_FALSE(fs::exists(root.path("/mnt/sdcard/x")));
    EXPECT_TRUE(fs::exists(root.path("/mnt/sdcard/a.txt")));
  });
}

// Without the service, the search goes on to the next asked and then gives up.
TEST_F(FtcTest, NoServiceClosesWithUnavailable) {
  obxtest::Run([&] {
    BTA_FtcEnable(FtcCback, 5);
    Pump();
    BTA_FtcOpen(kPeer, BTA_FTC_FTP_SERVICE_MASK | BTA_FTC_PBAP_SERVICE_MASK, 0x12, 0);
    Pump();
    EXPECT_EQ(env->searched, (std::vector<UINT16>{0x1106, 0x112F}));
    EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
    EXPECT_EQ(Last(), "evt 2 7") << All();
  });
}

// An abort asked during a get: its answer ends the get as aborted, the
// partial file goes, and the connection serves the next get.
TEST_F(FtcTest, AbortEndsTheGet) {
  obxtest::Run([&] {
    root.write("/mnt/sdcard/big.bin", std::string(30000, 'z'));
    Open();
    BTA_FtcGetFile("big.bin", "/sdcard/in/big.bin", nullptr, 0);
    BTA_FtcAbort();
    Pump();
    EXPECT_EQ(Last(), "evt 7 6") << All();
    EXPECT_EQ(env->timer, nullptr);
    EXPECT_FALSE(fs::exists(root.path("/sdcard/in/big.bin")));
    EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_CONN_ST);
    BTA_FtcGetFile("big.bin", "/sdcard/in/big.bin", nullptr, 0);
    Pump();
    EXPECT_EQ(Last(), "evt 7 0");
    EXPECT_EQ(root.read("/sdcard/in/big.bin"), std::string(30000, 'z'));
  });
}

namespace {

// Enabled with the record asked for, the client has its own record
// (phonebook client class and profile 1.0, the public browse group);
// disabled, none. The system's own settings ask for none.
TEST_F(FtcTest, OwnRecordWhileEnabled) {
  obxtest::Run([&] {
    sdp_record.clear();
    BTA_FtcEnable(FtcCback, 5);
    Pump();
    EXPECT_EQ(bta_ftc_cb.sdp_handle, 0u);
    EXPECT_TRUE(sdp_record.empty());
    BTA_FtcDisable();
    Pump();

    tBTA_FTC_CFG with_record = *p_bta_ftc_cfg;
    with_record.sdp_register = TRUE;
    const tBTA_FTC_CFG* saved = p_bta_ftc_cfg;
    p_bta_ftc_cfg = &with_record;
    BTA_FtcEnable(FtcCback, 5);
    Pump();
    EXPECT_NE(bta_ftc_cb.sdp_handle, 0u);
    EXPECT_EQ(sdp_record, (std::vector<std::string>{"created", "class 4398", "profile 4398 256",
                                                    "seq 5 4098"}));
    BTA_FtcDisable();
    Pump();
    EXPECT_EQ(bta_ftc_cb.sdp_handle, 0u);
    p_bta_ftc_cfg = saved;
  });
}

}  // namespace

namespace {

// A reliable session suspended by the client and resumed later: the
// client keeps the session's information, asks the call-out for the stored
// session, and on its answer resumes where it stopped; a put then goes on
// in the resumed session. A resume with nothing kept never starts.
TEST_F(FtcTest, SuspendedSessionResumes) {
  obxtest::Run([&] {
    obxprof::Server srv;
    obxprof::server = &srv;
    tOBX_SERVER_PARAMS sp{};
    sp.p_cback = obxprof::ServerCback;
    sp.mtu = OBX_MAX_MTU;
    sp.scn = BTA_FTS_FAKE_SCN;
    sp.max_sessions = 1;
    sp.nonce = 0x1000;
    ASSERT_EQ(OBX_StartServer(&sp, &srv.handle), OBX_SUCCESS);
    BTA_FtcEnable(FtcCback, 5);
    Pump();
    env->rec_uuid = 0x1105;
    env->rec_scn = BTA_FTS_FAKE_SCN;
    env->recs.resize(1);

    BTA_FtcOpen(kPeer, BTA_FTC_OPP_SERVICE_MASK, 0, 0, BTA_FTC_RESUME_NONCE);
    Pump();
    EXPECT_EQ(Last(), "evt 2 1") << "nothing to resume: " << All();

    BTA_FtcOpen(kPeer, BTA_FTC_OPP_SERVICE_MASK, 0, 0, 0x77);
    Pump();
    ASSERT_EQ(bta_ftc_cb.state, BTA_FTC_CONN_ST) << All();
    EXPECT_EQ(std::count(env->evts.begin(), env->evts.end(), "open 7"), 1) << All();
    BTA_FtcPutFile("/sdcard/out/big.bin");
    Pump();
    EXPECT_EQ(Last(), "evt 6 0");
    EXPECT_EQ(srv.stored, std::vector<UINT8>(20000, 'b'));

    BTA_FtcClose(TRUE);
    Pump();
    EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST);
    EXPECT_EQ(Last(), "evt 2 0");
    ASSERT_TRUE(bta_ftc_cb.has_sess);
    std::vector<UINT8> id(srv.sess_info.begin(), srv.sess_info.begin() + OBX_SESSION_ID_SIZE);
    EXPECT_EQ(memcmp(bta_ftc_cb.sess_info, id.data(), OBX_SESSION_ID_SIZE), 0);

    BTA_FtcOpen(kPeer, BTA_FTC_OPP_SERVICE_MASK, 0, 0, BTA_FTC_RESUME_NONCE);
    Pump();
    EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_W4_CONN_ST) << "waits for the stored session";
    // The platform's answer with what it stored.
    bta_fs_ci_resume(kPeer, 0, 0, 0, bta_ftc_cb.sess_ssn, 0, BTA_FS_CO_OK, BTA_FTC_CI_SESSION_EVT);
    Pump();
    ASSERT_EQ(bta_ftc_cb.state, BTA_FTC_CONN_ST) << All();
    EXPECT_EQ(std::count(env->evts.begin(), env->evts.end(), "open 7"), 2);
    EXPECT_EQ(memcmp(bta_ftc_cb.sess_info, id.data(), OBX_SESSION_ID_SIZE), 0)
        << "the same session, not a new one";
    root.write("/sdcard/out/small.txt", "after the resume");
    BTA_FtcPutFile("/sdcard/out/small.txt");
    Pump();
    EXPECT_EQ(Last(), "evt 6 0");
    EXPECT_EQ(std::string(srv.stored.begin(), srv.stored.end()), "after the resume");
    BTA_FtcClose(FALSE);
    Pump();
    obxprof::server = nullptr;
  });
}

}  // namespace

namespace {

void Responder(UINT8 e, void* p) {
  std::string s = "srv " + std::to_string(e);
  switch (e) {
    case BTA_BIS_PUT_IMAGE_EVT:
      s += std::string(" ") + static_cast<tBIP_PUT_IMG_IND*>(p)->img_name;
      BTA_BisPutRsp(BTA_BIS_HANDLE_RP, BIP_OP_PUT_NAME, "/sdcard/in/got.jpg", 19);
      break;
    case BTA_BIS_PUT_STORED_EVT: {
      tBIP_HDL_RSP r{"1000007", OBX_RSP_OK};
      BTA_BisPutRsp(BTA_BIS_HANDLE_RP, BIP_OP_PUT_IMAGE, &r, sizeof(r));
      break;
    }
    case BTA_BIS_PROGRESS_EVT:
      return;
    default:
      break;
  }
  env->srv.push_back(s);
}

// Image push: an imaging responder found by the search is reached through
// the imaging client; a put sends the image in a format the responder's
// capabilities take, and one they do not is refused before it is sent.
TEST_F(FtcTest, ImagePushThroughTheImagingClient) {
  obxtest::Run([&] {
    root.write("/sdcard/out/photo.jpg", std::string(15000, 'x'));
    BIP_Init();
    BIP_SetTraceLevel(0);
    BTA_BicInit();
    memset(&bta_bis_cb, 0, sizeof(bta_bis_cb));
    obxtest::fake.other = [](BT_HDR* p) {
      if ((p->event & BT_EVT_MASK) == BT_EVT_TO_BIP_CMDS) bip_proc_btu_event(p);
    };
    tBIP_FEATURES f{0x3, BTA_FTS_FAKE_SCN, 0, BIP_FT_PUSH};
    BTA_BisStartResponder(0, &f, "Imaging", Responder, 3);
    BTA_FtcEnable(FtcCback, 5);
    Pump();
    env->rec_uuid = 0x111B;
    env->rec_scn = BTA_FTS_FAKE_SCN;
    env->bip_features = BIP_FT_PUSH;
    env->recs.resize(1);
    BTA_FtcOpen(kPeer, BTA_FTC_BIP_SERVICE_MASK, 0, 0);
    Pump();
    EXPECT_EQ(env->searched, std::vector<UINT16>{0x111B});
    ASSERT_NE(std::find(env->evts.begin(), env->evts.end(), "open 13"), env->evts.end()) << All();
    ASSERT_NE(bta_ftc_cb.p_caps, nullptr) << All();

    tBIP_IMAGE_DESC d{15000, 640, 480, 0, 0, "JPEG", 0};
    BTA_FtcPutImage("/sdcard/out/photo.jpg", &d);
    Pump();
    EXPECT_EQ(Last(), "evt 6 0") << All();
    EXPECT_EQ(root.read("/sdcard/in/got.jpg"), root.read("/sdcard/out/photo.jpg"));
    tBIP_IMAGE_DESC odd{15000, 640, 480, 0, 0, "XYZ", 0};
    BTA_FtcPutImage("/sdcard/out/photo.jpg", &odd);
    Pump();
    EXPECT_EQ(Last(), "evt 6 1");

    BTA_FtcClose(FALSE);
    Pump();
    EXPECT_EQ(bta_ftc_cb.state, BTA_FTC_IDLE_ST) << All();
    EXPECT_EQ(Last(), "evt 2 0");
    EXPECT_EQ(bta_ftc_cb.p_caps, nullptr);
    EXPECT_EQ(bta_ftc_cb.bic_handle, BTA_FTC_NO_BI_HANDLE);
  });
}

}  // namespace
