// The printing client against the object push server over the loopback
// transport, both on one scratch root, with the system manager and the
// SDP client faked.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bta_fts_fakes.h"
#include "bta_ops_int.h"
#include "bta_pr_int.h"
#include "kstd_test_root.h"
#include "obx_test_env.h"
#include "sdp_api.h"

namespace fs = std::filesystem;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

struct Env {
  std::vector<std::string> evts;
  std::vector<UINT16> searched;
  std::string access_name, access_type;
  tBTA_PR_CAPS caps{};
  // The printer's object push record: its supported-formats sequence.
  bool has_opp = true;
  std::vector<UINT8> formats;
  tSDP_DISC_REC rec{};
  tSDP_DISC_ATTR seq{};
  std::vector<tSDP_DISC_ATTR> items;
};
Env* env;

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
      env->evts.push_back("caps " + std::to_string(p->caps.services));
      break;
    case BTA_PR_OPEN_EVT:
      env->evts.push_back("open " + std::to_string(p->service));
      break;
    case BTA_PR_PROGRESS_EVT:
      break;
    default:
      env->evts.push_back("evt " + std::to_string(evt));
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
    if ((p->event >> 8) == BTA_ID_PR)
      bta_pr_hdl_event(p);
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
    root.write("/sdcard/pic.JPEG", "jpeg bytes");
    fs::create_directories(root.path("/sdcard/bluetooth"));
  }
  void TearDown() override {
    delete env;
    env = nullptr;
  }
  void Start(std::vector<UINT8> formats) {
    env->formats = formats;
    BTA_OpsEnable(0x12, 0x7F, "OPP", OpsCback, 0, 5);
    BTA_PrEnable(0x12, PrCback, 6);
    Pump();
    ASSERT_EQ(Last(), "evt 0");
  }
  ScratchRoot root;
};

}  // namespace

// The SDP client, faked: at most one object push record on the channel of
// the server, with the formats of the test.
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
  return uuid == 0x1105 && env->has_opp && !start ? &env->rec : nullptr;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16 id) {
  if (id != 0x0303) return nullptr;
  env->items.assign(env->formats.size(), tSDP_DISC_ATTR{});
  for (size_t i = 0; i < env->items.size(); i++) {
    env->items[i].attr_len_type = (UINT16)(UINT_DESC_TYPE << 12 | 1);
    env->items[i].attr_value.u8 = env->formats[i];
    env->items[i].p_next_attr = i + 1 < env->items.size() ? &env->items[i + 1] : nullptr;
  }
  env->seq.attr_len_type = (UINT16)(DATA_ELE_SEQ_DESC_TYPE << 12 | env->items.size() * 2);
  env->seq.attr_value.p_sub_attr = env->items.empty() ? nullptr : &env->items[0];
  return &env->seq;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16 uuid, tSDP_PROTO_ELEMENT* e) {
  if (uuid != 0x0003) return FALSE;
  memset(e, 0, sizeof *e);
  e->num_params = 1;
  e->params[0] = BTA_FTS_FAKE_SCN;
  return TRUE;
}
BOOLEAN SDP_AddSequence(UINT32, UINT16, UINT16, const UINT8*, const UINT8*, UINT8* const*) {
  return TRUE;
}

// A text document goes to a printer that takes any format, in several
// puts, under its own name and type; the printing protocol asked for too is
// never searched, as no sender for it is linked.
TEST_F(PrTest, PrintsOverObjectPush) {
  obxtest::Run([&] {
    Start({0xFF});
    BTA_PrPrint(kPeer, BTA_PR_BPP_SERVICE_MASK | BTA_PR_OPP_SERVICE_MASK, BTA_PR_TEXT_FMT, nullptr,
                "/sdcard/doc.txt", nullptr, nullptr);
    Pump();
    EXPECT_EQ(env->searched, std::vector<UINT16>{0x1105});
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
      {{1}, BTA_PR_OPP_SERVICE_MASK, BTA_PR_VCARD_FMT, "/sdcard/doc.txt", "close 0", "text/x-vcard"},
      {{0xFF}, BTA_PR_BPP_SERVICE_MASK, BTA_PR_OTHER_FMT, "/sdcard/doc.txt", "close 5", ""},
      {{0xFF}, BTA_PR_OPP_SERVICE_MASK, BTA_PR_IMAGE_FMT, "/sdcard/pic.JPEG", "close 0",
       "image/jpeg"},
      {{0xFF}, BTA_PR_OPP_SERVICE_MASK, BTA_PR_TEXT_FMT, "/sdcard/none.txt", "close 2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " fmt " + std::to_string(c.fmt));
    obxtest::Run([&] {
      memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
      env->evts.clear();
      env->access_type.clear();
      Start(c.formats);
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
    Start({1, 6});
    BTA_PrGetCaps(kPeer, BTA_PR_OPP_SERVICE_MASK | BTA_PR_BIP_SERVICE_MASK);
    Pump();
    EXPECT_EQ(Last(), "caps 128");
    EXPECT_EQ(env->caps.opp_formats, (1u << BTA_PR_VCARD_FMT) | (1u << BTA_PR_VMSG_FMT));
    BTA_PrPrint(kPeer, BTA_PR_OPP_SERVICE_MASK, BTA_PR_VMSG_FMT, nullptr, "/sdcard/doc.txt",
                nullptr, nullptr);
    Pump();
    EXPECT_EQ(Last(), "close 0");
    EXPECT_EQ(env->searched.size(), 1u);
  });
}

// The device id is bounded by its attribute and by its record.
TEST(Pr1284Id, BoundedByAttributeAndRecord) {
  auto attr = [](UINT16 len_field, const std::string& text) {
    std::vector<UINT8> v = {(UINT8)(len_field >> 8), (UINT8)len_field};
    v.insert(v.end(), text.begin(), text.end());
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
