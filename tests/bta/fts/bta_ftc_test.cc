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
#include "bta_ftc_int.h"
#include "kstd_test_root.h"
#include "obx_test_env.h"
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
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16) {
  return nullptr;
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
