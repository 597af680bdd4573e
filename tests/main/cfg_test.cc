#include <gtest/gtest.h>

#include <string>

#include "bt_trace.h"
#include "kst_cfg.h"
#include "kstd_test_root.h"
#include "plat_log.h"

class Cfg : public ::testing::Test {
 protected:
  void SetUp() override { kst_cfg_reset_boot_record(); }
  void TearDown() override { kst_cfg_reset_boot_record(); }
  int read_conf(const std::string& text, tKST_CFG_ENTRY* entries) {
    root.write("/etc/bluetooth/hxr_cust.conf", text);
    return kst_cfg_read_conf(root.path("/etc/bluetooth/hxr_cust.conf").c_str(), conf_table, entries,
                             KST_CFG_MAX_ENTRIES);
  }
  ScratchRoot root;
  tKST_CFG_ENTRY entries[KST_CFG_ENTRY_BLOCK / sizeof(tKST_CFG_ENTRY)];
};

TEST_F(Cfg, ConfigurationLineSyntax) {
  LogCapture cap;
  int n = read_conf(
      "# comment=1\n"
      "\n"
      "bt.btsnoop =enable\n"
      "bt.afh_first\t=\t7\n"
      "bt.afh_last= 9\n"  // the blank after '=' belongs to the value
      "bt.unknown=1\n"
      "bt.trace\n"
      "BT.AFH_FIRST=3\n"
      "bt.trace=TRC_BTM:5\r\n",
      entries);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(entries[0].key_idx, (UINT32)KST_CFG_KEY_BTSNOOP);
  EXPECT_STREQ(entries[0].value, "enable");
  EXPECT_STREQ(entries[1].value, "7");
  EXPECT_STREQ(entries[2].value, " 9");
  EXPECT_EQ(entries[3].key_idx, (UINT32)KST_CFG_KEY_TRACE);
  EXPECT_STREQ(entries[3].value, "TRC_BTM:5");
  EXPECT_EQ(entries[4].key_idx, 0u);
  EXPECT_TRUE(cap.has("kst_cfg_read_conf(): NO assignement in this line: >\n<"));
  EXPECT_TRUE(cap.has("kst_cfg_read_conf(): no value found for name: >bt.trace<"));
}

TEST_F(Cfg, ReadsAtMost31EntriesAndCutsLongValues) {
  std::string text;
  for (int i = 0; i < 40; i++) text += "bt.afh_first=" + std::to_string(i) + "\n";
  EXPECT_EQ(read_conf(text, entries), 31);
  EXPECT_STREQ(entries[30].value, "30");
  EXPECT_EQ(entries[31].key_idx, 0u);
  EXPECT_EQ(read_conf("bt.afh_last=" + std::string(200, '1') + "\n", entries), 1);
  EXPECT_EQ(strlen(entries[0].value), 123u);
  EXPECT_EQ(kst_cfg_read_conf(root.path("/nope").c_str(), conf_table, entries, 31), -1);
}

TEST_F(Cfg, ArbitraryBytesNeverOverrunTheEntries) {
  // Lines of any length and content, with the sanitizers watching.
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 50; round++) {
    std::string text;
    int lines = 1 + next() % 60;
    for (int l = 0; l < lines; l++) {
      if (next() % 3 == 0) text += next() % 2 ? "bt.afh_first" : "bt.trace";
      int len = next() % 400;
      for (int i = 0; i < len; i++) text += (char)(next() % 4 ? " =\t\rab:"[next() % 8] : next());
      text += '\n';
    }
    int n = read_conf(text, entries);
    ASSERT_LE(n, KST_CFG_MAX_ENTRIES);
    for (int i = 0; i < n; i++) ASSERT_LT(strlen(entries[i].value), sizeof(entries[i].value));
    kst_cfg_set_conf(conf_table, entries, nullptr);
  }
  appl_trace_level = BT_DEFAULT_TRACE_LEVEL;
}

TEST_F(Cfg, SettersValidateAndApplyCounts) {
  LogCapture cap;
  struct Case {
    const char* value;
    int result;
  } cases[] = {{"0", 1}, {"78", 1}, {"255", 1}, {"79", -1}, {"-1", -1}, {"x", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(kst_cfg_afh_first(2, "bt.afh_first", c.value), c.result) << c.value;
  EXPECT_TRUE(cap.has("kst_cfg_ahf_first(): unsupported value 79"));
  EXPECT_EQ(qre_appl_cfg.afh_first, 255);

  // The capture writer is not running here: "enable" is refused like junk.
  read_conf("bt.afh_first=5\nbt.afh_last=79\nbt.btsnoop=maybe\nbt.trace=TRC_L2CAP:1\n", entries);
  EXPECT_EQ(kst_cfg_set_conf(conf_table, entries, prop_ignore_at_boot), 1 - 1 - 1);
  EXPECT_EQ(qre_appl_cfg.afh_first, 5);
  EXPECT_TRUE(cap.has("kst_cfg_set_conf() setting FAILED for option idx: 3, param:>79<"));
  EXPECT_EQ(kst_cfg_set_by_idx_conf(conf_table, entries, KST_CFG_KEY_TRACE), 1);
  EXPECT_EQ(kst_cfg_set_by_idx_conf(conf_table, entries, 0), -1);
  EXPECT_EQ(kst_cfg_set_trace_conf(4, "bt.trace", "TRC_NOPE:3"), -1);
  EXPECT_EQ(kst_cfg_set_trace_conf(4, "bt.trace", "::"), -1);
  EXPECT_EQ(kst_cfg_set_trace_conf(4, "bt.trace", "TRC_BTAPP"), 1);  // no level: 0
  EXPECT_EQ(appl_trace_level, 0);
  appl_trace_level = BT_DEFAULT_TRACE_LEVEL;
}

TEST_F(Cfg, BootConfFallsBackToTheCardAndFreesWhenEmpty) {
  LogCapture cap;
  EXPECT_EQ(kst_cfg_set_boot_conf(&qre_appl_cfg, 0), -1);  // neither file
  EXPECT_EQ(qre_appl_cfg.p_conf_params, nullptr);
  root.write("/sdcard/hxr_cust.conf", "bt.afh_last=12\n");
  EXPECT_EQ(kst_cfg_set_boot_conf(&qre_appl_cfg, 0), 1);
  EXPECT_EQ(qre_appl_cfg.afh_last, 12);
  EXPECT_TRUE(cap.has("using the fallback /sdcard/hxr_cust.conf"));
  EXPECT_NE(qre_appl_cfg.p_conf_params, nullptr);
  EXPECT_EQ(kst_cfg_set_boot_conf(&qre_appl_cfg, 1), 1);
  EXPECT_EQ(qre_appl_cfg.p_conf_params, nullptr);
}

TEST_F(Cfg, LocalAddressRule) {
  // Reserved preset address: the remembered one is taken.
  property_set("service.vltn.bt.mac", "001247012345");
  property_set("persist.service.vltn.bt.mac", "0A0B0C0D0E0F");
  BD_ADDR a;
  kst_cfg_get_bdaddr(a);
  const BD_ADDR persisted = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  EXPECT_EQ(memcmp(a, persisted, 6), 0);

  property_set("service.vltn.bt.mac", "a1a2a3a4a5a6");
  kst_cfg_get_bdaddr(a);
  const BD_ADDR preset = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  EXPECT_EQ(memcmp(a, preset, 6), 0);

  property_set("service.vltn.bt.mac", "");
  property_set("persist.service.vltn.bt.mac", "");
  kst_cfg_get_bdaddr(a);
  EXPECT_EQ(a[0], 0x43);
  EXPECT_EQ(a[1], 0x25);
  char want[13];
  snprintf(want, sizeof(want), "4325%02X%02X%02X%02X", a[2], a[3], a[4], a[5]);
  EXPECT_EQ(root.read("/data/property/persist.service.vltn.bt.mac"), want);
  BD_ADDR again;
  kst_cfg_get_bdaddr(again);  // later starts take the remembered one
  EXPECT_EQ(memcmp(a, again, 6), 0);
  // Another device generating its address in the same second gets another.
  property_set("persist.service.vltn.bt.mac", "");
  BD_ADDR other;
  kst_cfg_get_bdaddr(other);
  EXPECT_NE(memcmp(a, other, 6), 0);
}

TEST_F(Cfg, PropertiesIntoTheBootRecord) {
  property_set("service.vltn.bt.patchfile", "/system/bin/x.hcd");
  property_set("service.vltn.bt.3way_support", "false");
  property_set("service.vltn.bt.bt_wake_polar", "1");
  property_set("service.vltn.bt.pcm_clk", "10");
  property_set("service.vltn.bt.pcm_ms_role", "2");
  snprintf(qre_appl_cfg.patchfile, sizeof(qre_appl_cfg.patchfile), "from-option.hcd");
  kst_cfg_getproperties();
  EXPECT_STREQ(qre_appl_cfg.patchfile, "/system/bin/x.hcd");  // replaces the option
  EXPECT_EQ(qre_appl_cfg.support_3way, 0);
  EXPECT_EQ(qre_appl_cfg.bt_wake_polar, 1);
  EXPECT_EQ(qre_appl_cfg.ag_vsc_sco_pcm[1], 0x10);
  EXPECT_EQ(qre_appl_cfg.ag_vsc_sco_pcm[3], 2);
  EXPECT_EQ(qre_appl_cfg.ag_vsc_sco_pcm[4], 2);
  EXPECT_STREQ(qre_appl_cfg.contacts_db, KST_CFG_DEFAULT_CONTACTS_DB);
}

TEST_F(Cfg, StatusGettersAndNameLimit) {
  LogCapture cap;
  char v[PROPERTY_VALUE_MAX];
  EXPECT_FALSE(kst_cfg_get_property("service.vltn.bt.0123456789abcdef", v, "x"));
  EXPECT_TRUE(cap.has("name is too long (32), must be < 32"));
  EXPECT_EQ(get_property_by_key(11, v, "x"), 0);
  EXPECT_TRUE(cap.has("invalid property key"));

  EXPECT_FALSE(kst_cfg_get_kstd_status());
  kst_cfg_set_kstd_status(7);
  EXPECT_TRUE(kst_cfg_get_kstd_status());
  EXPECT_EQ(root.read("/data/property/service.vltn.bt.kstd"), "1");
  kst_cfg_set_kstd_pid(1234);
  EXPECT_EQ(kst_cfg_get_kstd_pid(), 1234);

  EXPECT_TRUE(kst_cfg_get_amp_usage());
  property_set("service.vltn.bt.use_amp", "False");
  EXPECT_TRUE(kst_cfg_get_amp_usage());  // only exactly "false"
  EXPECT_TRUE(kst_cfg_get_avrcp_pass_thru_status());
  EXPECT_FALSE(kst_cfg_get_android_bt_status());
  property_set("service.vltn.bt.activation", "1");
  EXPECT_TRUE(kst_cfg_get_android_bt_status());
  EXPECT_EQ(kst_cfg_get_hwtun_port(), 10000);

  property_set("service.vltn.bt.soft_onoff", "1");
  EXPECT_EQ(kst_cfg_is_soft_onoff_enabled(), 1);
  property_set("service.vltn.bt.soft_onoff", "0");
  EXPECT_EQ(kst_cfg_is_soft_onoff_enabled(), 1);  // cached

  UINT8 bda[6] = {};
  EXPECT_FALSE(kst_cfg_getBDAFilterCond(bda));
  property_set("service.vltn.bt.INQ_FILTER_BDA", "00:1d:82:12:34:56");
  EXPECT_TRUE(kst_cfg_getBDAFilterCond(bda));
  EXPECT_EQ(bda[2], 0x82);
  property_set("service.vltn.bt.INQ_FILTER_BDA", "00:1d:82");
  EXPECT_FALSE(kst_cfg_getBDAFilterCond(bda));
}

TEST_F(Cfg, FmSettings) {
  EXPECT_EQ(KST_CfgGetFmSnrThresh(), 127);
  property_set("service.vltn.fm.snr_thresh", "-3");
  EXPECT_EQ(KST_CfgGetFmSnrThresh(), 32);
  EXPECT_EQ(KST_CfgGetFmAfSnrThresh(), 16);
  EXPECT_EQ(KST_CfgGetFmPiMatchTimeout(), 48500u);
  property_set("service.vltn.fm.pi_timeout_cnt", "2");
  EXPECT_EQ(KST_CfgGetFmPiMatchTimeout(), 19400u);
  property_set("service.vltn.fm.pi_timeout_cnt", "21");
  EXPECT_EQ(KST_CfgGetFmPiMatchTimeout(), 48500u);
  EXPECT_EQ(KST_CfgGetFmAfRssiThresh(), 105);
  property_set("service.vltn.fm.af_rssithresh", "200");
  EXPECT_EQ(KST_CfgGetFmAfRssiThresh(), 105);

  INT8 cfg[8];
  KST_CfgGetFmBlndmuteIfNeeded(cfg);
  const INT8 defaults[8] = {50, 35, -56, -85, 10, 30, 9, -81};
  EXPECT_EQ(memcmp(cfg, defaults, 8), 0);
  property_set("service.vltn.fm.start_mute", "100");
  property_set("service.vltn.fm.start_rssi", "-129");
  property_set("service.vltn.fm.mute_rate", "63");
  kst_cfg_get_fm_blndmute_config(cfg);
  EXPECT_EQ(cfg[4], 10);
  EXPECT_EQ(cfg[2], -56);
  EXPECT_EQ(cfg[6], 63);
  property_set("service.vltn.fm.start_mute", "255");
  kst_cfg_get_fm_blndmute_config(cfg);
  EXPECT_EQ(cfg[4], -1);
}
