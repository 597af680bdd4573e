// The device application with the stack idle: the inquiry database's order
// as results arrive, a known device merged without its key, and the Device
// ID configuration file.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btapp_dm.h"
#include "kstd_test_root.h"
#include "utl_api.h"

namespace {

class BtappDm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GKI_init(); }
  void SetUp() override {
    memset(&btui_inq_db, 0, sizeof btui_inq_db);
    memset(&btui_device_db, 0, sizeof btui_device_db);
  }
};

// One inquiry result as the search callback mails it.
void Result(UINT8 last, INT8 rssi, bool limited = false) {
  struct {
    BT_HDR hdr;
    tBTA_DM_INQ_RES r;
  } m;
  memset(&m, 0, sizeof m);
  m.hdr.event = BTAPP_DM_SEARCH_MAIL_EVT;
  m.hdr.layer_specific = BTA_DM_INQ_RES_EVT;
  m.hdr.len = sizeof m.r;
  const BD_ADDR a = {0, 0x11, 0x22, 0x33, 0x44, last};
  bdcpy(m.r.bd_addr, a);
  m.r.dev_class[1] = limited ? 0x22 : 0x02;
  m.r.is_limited = limited;
  m.r.rssi = rssi;
  btapp_dm_search_handle_events(&m.hdr);
}

std::vector<int> Order() {
  std::vector<int> o;
  for (int i = 0; i < btui_inq_db.rem_index; i++)
    o.push_back(btui_inq_db.remote_device[i].bd_addr[5]);
  return o;
}

TEST_F(BtappDm, InquiryOrderTable) {
  struct R {
    UINT8 last;
    INT8 rssi;
    bool limited;
  };
  struct Case {
    const char* what;
    std::vector<R> results;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"equal sums keep arrival order", {{1, -60, 0}, {2, -50, 0}, {3, -60, 0}}, {2, 1, 3}},
      {"limited discoverable gets 30", {{1, -50, 0}, {2, -70, 1}}, {2, 1}},
      {"unknown strength stays last, passed by known ones",
       {{1, -60, 0}, {2, 127, 0}, {3, -80, 0}},
       {1, 3, 2}},
      {"a stronger result passes an unknown one", {{1, 127, 0}, {2, -40, 0}}, {2, 1}},
      {"a second result moves the record", {{1, -60, 0}, {2, -50, 0}, {1, -40, 0}}, {1, 2}},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const R& r : c.results) Result(r.last, r.rssi, r.limited);
    EXPECT_EQ(Order(), c.order) << c.what;
  }
}

TEST_F(BtappDm, KnownDeviceMergedWithFreshRssiAndNoKey) {
  const BD_ADDR a = {0, 0x11, 0x22, 0x33, 0x44, 7};
  tBTUI_DEVICE_RECORD* d = btui_alloc_device_record(a);
  ASSERT_NE(d, nullptr);
  strcpy(d->name, "Known");
  memset(d->link_key, 0xA5, 16);
  d->link_key_present = TRUE;
  d->rssi = -90;
  d->services = 0x20;
  Result(7, -42);
  ASSERT_EQ(btui_inq_db.rem_index, 1);
  const tBTUI_DEVICE_RECORD& r = btui_inq_db.remote_device[0];
  EXPECT_STREQ(r.name, "Known");
  EXPECT_EQ(r.rssi, -42);
  EXPECT_EQ(r.services, 0x20u);
  EXPECT_FALSE(r.link_key_present);
  for (UINT8 b : r.link_key) EXPECT_EQ(b, 0);
}

TEST_F(BtappDm, BlockListGrowsAndUnblocks) {
  tDTUN_DEVICE_METHOD m;
  memset(&m, 0, sizeof m);
  m.hdr.len = 7;
  m.params[6] = 1;
  for (int i = 0; i < 33; i++) {
    m.params[5] = (UINT8)i;
    btapp_dm_BlockDev(&m);
    EXPECT_EQ(btapp_dm_block_list_capacity(), i < 32 ? 32u : 64u) << i;
  }
  // Blocking again and then allowing changes the one entry.
  m.params[5] = 3;
  m.params[6] = 0;
  btapp_dm_BlockDev(&m);
  EXPECT_EQ(btapp_dm_block_list_capacity(), 64u);
}

TEST_F(BtappDm, DidConfSections) {
  ScratchRoot root;
  root.write("/etc/bluetooth/did.conf",
             "# device id\n"
             "[DID]\n"
             "recordNumber = 1\n"
             "vendorId 0x0123  # hex\n"
             "\n"
             "[DID]\n"
             "recordNumber=\"2\" primaryRecord=TRUE\n"
             "serviceDescription 'phone'\n"
             "[other]\n"
             "recordNumber 9\n"
             "[DID]\n"
             "VendorId 5\n");
  ASSERT_TRUE(kst_cfg_parse_conf_file(1));
  EXPECT_STREQ(btapp_conf_value("[DID]"), "1");
  EXPECT_STREQ(btapp_conf_value("recordNumber"), "1");
  EXPECT_STREQ(btapp_conf_value("vendorId"), "0x0123");
  ASSERT_TRUE(kst_cfg_parse_conf_file(2));
  EXPECT_STREQ(btapp_conf_value("recordNumber"), "2");
  EXPECT_STREQ(btapp_conf_value("primaryRecord"), "TRUE");
  EXPECT_STREQ(btapp_conf_value("serviceDescription"), "phone");
  EXPECT_FALSE(kst_cfg_parse_conf_file(3)) << "a key with a capital first letter refuses it";
  EXPECT_FALSE(kst_cfg_parse_conf_file(4)) << "not in the file";
  root.write("/etc/bluetooth/did.conf", "");
  unlink(root.path("/etc/bluetooth/did.conf").c_str());
  EXPECT_FALSE(kst_cfg_parse_conf_file(1));
}

}  // namespace
