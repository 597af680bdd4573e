#include <gtest/gtest.h>

#include "btui_api.h"
#include "gki_api.h"

static void addr(BD_ADDR a, UINT8 last) {
  const BD_ADDR base = {0x00, 0x11, 0x22, 0x33, 0x44, 0};
  memcpy(a, base, 6);
  a[5] = last;
}

class DeviceDb : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    btui_init_device_db();
    memset(&btui_inq_db, 0, sizeof(btui_inq_db));
  }
  tBTUI_DEVICE_RECORD* add(UINT8 last) {
    BD_ADDR a;
    addr(a, last);
    return btui_alloc_device_record(a);
  }
};

TEST_F(DeviceDb, DefaultsAndFullTable) {
  EXPECT_STREQ(btui_device_db.local_device_name, "VLTN Bluetooth");
  EXPECT_TRUE(btui_device_db.bt_enabled);
  for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++) ASSERT_NE(add((UINT8)i), nullptr);
  EXPECT_EQ(add(99), nullptr);

  tBTUI_DEVICE_RECORD rec = {};
  addr(rec.bd_addr, 99);
  EXPECT_FALSE(btui_store_device(&rec));  // new address, no room
  addr(rec.bd_addr, 7);
  strcpy(rec.name, "headset");
  EXPECT_TRUE(btui_store_device(&rec));  // replaces the record of that address
  EXPECT_STREQ(btui_get_dev_name(rec.bd_addr), "headset");
  EXPECT_EQ(btui_get_device_record(rec.bd_addr), &btui_device_db.device[7]);
}

TEST_F(DeviceDb, DeleteClosesTheGap) {
  for (UINT8 i = 1; i <= 5; i++) add(i);
  BD_ADDR a;
  addr(a, 3);
  btui_delete_device(a);
  EXPECT_EQ(btui_device_db.device[2].bd_addr[5], 4);
  EXPECT_EQ(btui_device_db.device[3].bd_addr[5], 5);
  EXPECT_FALSE(btui_device_db.device[4].in_use);
  EXPECT_EQ(btui_get_device_record(a), nullptr);
  addr(a, 42);
  btui_delete_device(a);  // unknown: nothing changes
  EXPECT_TRUE(btui_device_db.device[3].in_use);
}

TEST_F(DeviceDb, NamesFromRecordsOrInquiry) {
  BD_ADDR a;
  addr(a, 9);
  memcpy(btui_inq_db.remote_device[4].bd_addr, a, 6);
  strcpy(btui_inq_db.remote_device[4].name, "found");
  EXPECT_STREQ(btui_get_dev_name(a), "found");
  tBTUI_DEVICE_RECORD* r = add(9);
  EXPECT_EQ(btui_get_dev_name(a), nullptr);  // known record without a name
  strcpy(r->name, "long name");
  strcpy(r->short_name, "nick");
  EXPECT_STREQ(btui_get_dev_name(a), "nick");
  UINT8 c[16], h[16];
  memset(c, 1, 16);
  memset(h, 2, 16);
  btui_dm_proc_loc_oob(TRUE, c, h);
  EXPECT_EQ(btui_cb.loc_oob_r[15], 2);
}
