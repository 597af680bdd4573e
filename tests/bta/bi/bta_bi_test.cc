// The imaging client module against the imaging server module's responder
// over the OBEX loopback, with the file-system call-outs on a scratch root
// and the system and device managers faked.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bip_fakes.h"
#include "bip_int.h"
#include "bta_bi_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "kstd_test_root.h"
#include "obx_test_env.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0D, 0x0E, 0x0F};
constexpr UINT8 kScn = 9;

struct Env {
  std::vector<std::string> app, srv, sys;
  std::vector<UINT8> handles;
  UINT32 list_total = 0;
  UINT16 list_count = 0;
  UINT8 caps_formats = 0;
  std::vector<tBIP_LIST_ENTRY> entries;
};
Env* env;

void App(UINT8 e, void* p) {
  std::string s = "evt " + std::to_string(e);
  switch (e) {
    case BTA_BIC_REGISTER_EVT:
      env->handles.push_back(*static_cast<UINT8*>(p));
      break;
    case BTA_BIC_CLOSE_EVT:
      s += " reason " + std::to_string(*static_cast<UINT8*>(p));
      break;
    case BTA_BIC_PUT_RSP_EVT: {
      auto* r = static_cast<tBIP_PUT_EVT*>(p);
      s += " code " + std::to_string(r->rsp_code) +
           (r->p_handle ? std::string(" ") + *r->p_handle : "");
      break;
    }
    case BTA_BIC_CAPABILITIES_EVT: {
      env->caps_formats = static_cast<tBIP_IMG_CAPS*>(p)->num_img_fmts;
      BTA_BicFreeXmlData(e, &p);
      break;
    }
    case BTA_BIC_LIST_EVT: {
      auto* l = static_cast<tBTA_BIC_LIST*>(p);
      env->list_total = l->list.num_entries;
      env->list_count = l->num_hdl;
      BTA_BicFreeXmlData(e, &p);
      break;
    }
    case BTA_BIC_PROGRESS_EVT:
      return;
    default:
      break;
  }
  env->app.push_back(s);
}

void Srv(UINT8 e, void* p) {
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
    case BTA_BIS_LIST_EVT: {
      tBIP_LIST_RSP l{};
      l.num_hdl = static_cast<UINT16>(env->entries.size());
      l.p_entries = env->entries.data();
      BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_LIST, &l);
      break;
    }
    case BTA_BIS_PROGRESS_EVT:
      return;
    default:
      break;
  }
  env->srv.push_back(s);
}

void Pump() {
  for (int guard = 0; guard < 100000; guard++) {
    obxtest::Pump();
    BT_HDR* p = static_cast<BT_HDR*>(GKI_read_mbox(TASK_MBOX_1));
    if (!p) return;
    if ((p->event >> 8) == BTA_ID_BIC)
      bta_bic_hdl_event(p);
    else if ((p->event >> 8) == BTA_ID_BIS)
      bta_bis_hdl_event(p);
    GKI_freebuf(p);
  }
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  for (auto& x : v)
    if (x == s) return true;
  return false;
}

class BtaBi : public ::testing::Test {
 protected:
  void SetUp() override {
    env = new Env;
    bipfake::goep_fails_for_ref = false;
    std::filesystem::create_directories(root.path("/sdcard/in"));
    root.write("/sdcard/out/photo.jpg", std::string(15000, 'x'));
  }
  void TearDown() override {
    delete env;
    env = nullptr;
  }
  // The responder listens with the given features; user 0 is registered.
  static void Start(UINT16 features, UINT32 funcs) {
    BIP_Init();
    BIP_SetTraceLevel(0);
    BTA_BicInit();
    memset(&bta_bis_cb, 0, sizeof(bta_bis_cb));
    obxtest::fake.other = [](BT_HDR* p) {
      if ((p->event & BT_EVT_MASK) == BT_EVT_TO_BIP_CMDS) bip_proc_btu_event(p);
    };
    tBIP_FEATURES f{funcs, kScn, 0, features};
    BTA_BisStartResponder(0, &f, "Imaging", Srv, 3);
    BTA_BicRegister(App, 1);
    Pump();
  }
  ScratchRoot root;
};

TEST_F(BtaBi, PushThroughBothModules) {
  obxtest::Run([&] {
    Start(BIP_FT_PUSH, 0x3);
    ASSERT_EQ(env->handles, std::vector<UINT8>{0});
    ASSERT_TRUE(has(env->srv, "srv 16"));
    BTA_BicImagePush(0, 0, kPeer, kScn);
    Pump();
    ASSERT_TRUE(has(env->app, "evt 1"));
    ASSERT_TRUE(has(env->srv, "srv 17"));
    tBIP_IMAGE_DESC d{15000, 640, 480, 0, 0, "JPEG", 0};
    BTA_BicPutImage(0, "/sdcard/out/photo.jpg", &d);
    Pump();
    EXPECT_TRUE(has(env->srv, "srv 28 photo.jpg"));
    EXPECT_TRUE(has(env->app, "evt 5 code 32 1000007")) << ::testing::PrintToString(env->app);
    EXPECT_EQ(root.read("/sdcard/in/got.jpg"), root.read("/sdcard/out/photo.jpg"));
    // A second connect while connected is refused.
    BTA_BicImagePush(0, 0, kPeer, kScn);
    Pump();
    EXPECT_TRUE(has(env->app, "evt 5 code 8"));
    // Deregistering the connected user closes the connection first.
    BTA_BicDeRegister(0);
    Pump();
    EXPECT_EQ(env->app.back(), "evt 3 reason 0");
    EXPECT_EQ(bta_bic_cb.reg[0].p_cback, nullptr);
    EXPECT_EQ(bta_bic_cb.p_active, nullptr);
  });
}

TEST_F(BtaBi, MultiPacketResultsArriveMerged) {
  obxtest::Run([&] {
    // About a hundred such entries fill a packet.
    env->entries.assign(250, tBIP_LIST_ENTRY{});
    for (size_t i = 0; i < env->entries.size(); i++) {
      snprintf(env->entries[i].handle, sizeof(env->entries[i].handle), "%07u",
               static_cast<unsigned>(i));
      strcpy(env->entries[i].created, "20261228T101010Z");
      strcpy(env->entries[i].modified, "20261228T111111Z");
    }
    Start(BIP_FT_PUSH | BIP_FT_PULL, 0x1E3);
    BTA_BicImagePush(0, 0, kPeer, kScn);
    Pump();
    // Pull on the push connection, so that the module asks for a listing.
    bip_cb.ip.service = BIP_SVC_PULL;
    bip_cb.ip.funcs = 0x1E3;
    bip_cb.rp.funcs = 0x1E3;
    BTA_BicImagingCapabilities(0);
    Pump();
    EXPECT_EQ(env->caps_formats, 2);
    auto* m = static_cast<tBTA_BIC_API_REQ*>(GKI_getbuf(sizeof(tBTA_BIC_API_REQ)));
    memset(m, 0, sizeof(*m));
    m->hdr.event = BTA_BIC_API_REQ_EVT;
    m->op = BIP_OP_GET_LIST;
    reinterpret_cast<tBIP_GET_LIST_REQ*>(&m->data)->num_hdl = 0xFFFF;
    bta_sys_sendmsg(m);
    Pump();
    // Entries of every packet in one event.
    EXPECT_EQ(env->list_total, 250u);
    EXPECT_EQ(env->list_count, 250u);
    EXPECT_TRUE(has(env->app, "evt 9"));
  });
}

TEST_F(BtaBi, UsersAndCloses) {
  obxtest::Run([&] {
    Start(BIP_FT_PUSH, 0x3);
    BTA_BicRegister(App, 2);
    BTA_BicRegister(App, 3);
    BTA_BicRegister(App, 4);
    Pump();
    EXPECT_EQ(env->handles, (std::vector<UINT8>{0, 1, 2, 3}));
    BTA_BicClose(1);
    Pump();
    EXPECT_EQ(env->app.back(), "evt 3 reason 2");
  });
}

TEST_F(BtaBi, PrintingWithoutItsReferencedObjectsServiceCloses) {
  obxtest::Run([&] {
    bipfake::goep_fails_for_ref = true;
    Start(BIP_FT_PUSH | BIP_FT_PRINT, 0x10803);
    BTA_BicAdvancedPrint(0, 0, kPeer, kScn, Srv);
    Pump();
    EXPECT_FALSE(has(env->app, "evt 1"));
    EXPECT_TRUE(has(env->app, "evt 3 reason 2")) << ::testing::PrintToString(env->app);
  });
}

TEST(BtaBiFormat, RangesHoldImagesInsideBothBounds) {
  tBIP_IMAGE_DESC fmts[2] = {{0, 100, 100, 640, 480, "JPEG", 0}, {0, 0, 0, 0, 0, "GIF", 0}};
  tBIP_IMG_CAPS caps{};
  caps.p_img_fmts = fmts;
  caps.num_img_fmts = 2;
  caps.present = BIP_CAPS_PREF;
  caps.preferred = {0, 320, 240, 0, 0, "JPEG", 0};
  struct Case {
    const char* enc;
    UINT16 w, h;
    BOOLEAN ok;
  } cases[] = {
      {"JPEG", 320, 240, TRUE},                              // the preferred fixed size
      {"JPEG", 640, 480, TRUE},                              // the upper bound
      {"JPEG", 100, 100, TRUE},                              // the lower bound
      {"JPEG", 641, 480, FALSE},                             // wider than the range
      {"JPEG", 640, 481, FALSE},                             // higher than the range
      {"JPEG", 99, 200, FALSE},  {"GIF", 4000, 3000, TRUE},  // no pixel bounds: any size
      {"PNG", 320, 240, FALSE},
  };
  for (const Case& c : cases) {
    tBIP_IMAGE_DESC img{0, c.w, c.h, 7, 7, "", 0};
    strcpy(img.encoding, c.enc);
    EXPECT_EQ(BTA_BicCheckImageFormat(&caps, &img), c.ok) << c.enc << " " << c.w << "*" << c.h;
  }
  EXPECT_TRUE(BTA_BicCheckImageFormat(nullptr, &fmts[0]));
  EXPECT_FALSE(BTA_BicCheckImageFormat(&caps, nullptr));
}

}  // namespace

// ---- Fakes of the managers ----
void bta_sys_sendmsg(void* p) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_1, p);
}
void bta_sys_register(UINT8 id, const tBTA_SYS_REG*) {
  if (env) env->sys.push_back("register " + std::to_string(id));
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
  return kScn + 1;
}
BOOLEAN BTM_FreeSCN(UINT8 scn) {
  env->sys.push_back("free scn " + std::to_string(scn));
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8 id) {
  env->sys.push_back("clr sec " + std::to_string(id));
  return 1;
}
