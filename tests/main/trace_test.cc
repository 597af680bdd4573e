/*
 * Checks how log calls map to priorities and length limits, and how trace levels are set through
 * lists, the configuration file and properties. LogCapture collects the output, while the levels
 * are read back by calling a setter with 255. Levels and protocol trace state are global, so
 * several tests put them back at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "bt_trace.h"
#include "kst_cfg.h"
#include "kstd_test_root.h"
#include "l2c_api.h"
#include "plat_log.h"

UINT8 BTU_SetTraceLevel(UINT8 new_level);

TEST(LogMsg, KindSelectsThePriority) {
  LogCapture cap;
  struct Case {
    // Kinds 2 and 3 share one priority, and a kind outside 0..4 falls back to error.
    UINT32 kind;
    int prio;
  } cases[] = {{0, ANDROID_LOG_ERROR}, {1, ANDROID_LOG_WARN},   {2, ANDROID_LOG_INFO},
               {3, ANDROID_LOG_INFO},  {4, ANDROID_LOG_DEBUG},  {5, ANDROID_LOG_ERROR},
               {7, ANDROID_LOG_ERROR}, {255, ANDROID_LOG_ERROR}};
  for (const auto& c : cases) {
    cap.clear();
    // Origin and layer bits do not change the priority.
    LogMsg(TRACE_TYPE_WORD(TRACE_LAYER_L2CAP, TRACE_ORG_APPL, c.kind), "k%u", c.kind);
    auto lines = cap.all();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, c.prio) << c.kind;
    EXPECT_EQ(lines[0].tag, "");
  }
}

TEST(LogMsg, LongMessagesAreCut) {
  LogCapture cap;
  std::string big(2000, 'x');
  LogMsg(TRACE_TYPE_ERROR, "%s", big.c_str());
  ScrLog(0, "%s", big.c_str());
  auto lines = cap.all();
  ASSERT_EQ(lines.size(), 2u);
  // The two functions cut at different lengths. The ScrLog line has a 13-character time prefix,
  // which leaves 1010 of the 2000 characters: 13 + 1010 = 1023.
  EXPECT_EQ(lines[0].text.size(), 1011u);
  ASSERT_EQ(lines[1].text.size(), 1023u);
  EXPECT_EQ(lines[1].text[12], ' ');  // "hh:mm:ss.mmm "
  EXPECT_EQ(lines[1].text[2], ':');
  EXPECT_EQ(lines[1].text.substr(13), std::string(1010, 'x'));
}

TEST(LogMsg, GateBuildsNothingBelowTheLevel) {
  LogCapture cap;
  int evaluated = 0;
  // Counts its own calls. A message below the level must not evaluate its arguments, so the
  // warning prints 1 and not 2; trace arguments therefore must not have needed side effects.
  auto arg = [&] { return ++evaluated; };
  UINT8 level = BT_TRACE_LEVEL_WARNING;
  BT_TRACE(level, TRACE_LAYER_HCI, TRACE_ORG_STACK, TRACE_TYPE_API, "api %d", arg());
  BT_TRACE(level, TRACE_LAYER_HCI, TRACE_ORG_STACK, TRACE_TYPE_WARNING, "warn %d", arg());
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(cap.count("warn 1"), 1);
}

TEST(TraceLevels, SettingListsThroughTheMap) {
  LogCapture cap;
  BTU_SetTraceLevel(2);
  // The {0, 0} entry ends a list. Ids without a setter are skipped and leave no log line.
  tBTTRC_LEVEL_SETTING unknown[] = {
      {24, 5}, {63, 5}, {8, 5}, {0, 0}};  // gap, past the map, no setter
  BTA_SysSetTraceLevel(unknown);
  EXPECT_FALSE(cap.has("BTA_SysSetTraceLevel"));

  tBTTRC_LEVEL_SETTING read[] = {{2, 255}, {0, 0}};
  BTA_SysSetTraceLevel(read);
  // Level 255 asks for the current level, which is written back into the caller's list.
  EXPECT_EQ(read[0].level, 2);
  EXPECT_TRUE(cap.has("BTA_SysSetTraceLevel( id:2, level:255 ): setting/reading"));

  // {3, 0} is a real setting although its level is 0, because only an entry with id 0 ends the
  // list.
  tBTTRC_LEVEL_SETTING set[] = {{4, 5}, {21, 4}, {45, 1}, {3, 0}, {0, 0}};
  BTA_SysSetTraceLevel(set);
  EXPECT_EQ(L2CA_SetTraceLevel(255), 5);
  EXPECT_EQ(appl_trace_level, 1);
  EXPECT_EQ(BTU_SetTraceLevel(255), 0);  // id 3 shares the HCI row
  // Restores the application level, which entry {45, 1} changed.
  BTAPP_SetTraceLevel(BT_DEFAULT_TRACE_LEVEL);
  EXPECT_EQ(bttrc_map_size, 23);
}

TEST(TraceLevels, ProtocolTraceMode) {
  qre_target_mode = 1;
  qre_proto_trace_mask = 0xFFFFFFFD;
  EXPECT_EQ(QRE_SetProtocolTrace(2), 2);
  EXPECT_EQ(qre_target_mode, QRE_TARGET_MODE_PROTO_TRACE);
  EXPECT_EQ(qre_proto_trace_mask, 0x00000003u);
  QRE_SetProtocolTrace(0);
  // Switching off brings back the earlier target mode, 1, but leaves the mask as it was.
  EXPECT_EQ(qre_target_mode, 1);
  EXPECT_EQ(qre_proto_trace_mask, 0x00000003u);
  QRE_SetProtocolTrace(3);
  EXPECT_EQ(qre_proto_trace_mask, 0xFFFFFFFDu);
  // Here 255 comes back unchanged, unlike with the level setters, and the mode stays on.
  EXPECT_EQ(QRE_SetProtocolTrace(255), 255);
  EXPECT_EQ(qre_target_mode, QRE_TARGET_MODE_PROTO_TRACE);
  QRE_SetProtocolTrace(0);
}

class InitTraceLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    kst_cfg_reset_boot_record();
    // Starts from a level that differs from the file's 4 and the property's 5, so either change is
    // visible.
    L2CA_SetTraceLevel(2);
    root.write("/etc/bluetooth/hxr_cust.conf", "bt.trace=TRC_L2CAP:4\nbt.afh_first=10\n");
  }
  void TearDown() override { kst_cfg_reset_boot_record(); }
  ScratchRoot root;
};

TEST_F(InitTraceLevels, FileLinesWaitForStackStart) {
  EXPECT_EQ(kst_cfg_set_boot_conf(&qre_appl_cfg, 0), 1);  // afh applied, trace skipped
  EXPECT_EQ(L2CA_SetTraceLevel(255), 2);
  EXPECT_EQ(qre_appl_cfg.afh_first, 10);
  // The unapplied lines are kept here until QRE_InitTraceLevels uses them and resets the pointer
  // to null.
  ASSERT_NE(qre_appl_cfg.p_conf_params, nullptr);
  QRE_InitTraceLevels();
  EXPECT_EQ(L2CA_SetTraceLevel(255), 4);
  EXPECT_EQ(qre_appl_cfg.p_conf_params, nullptr);
}

TEST_F(InitTraceLevels, PropertiesWinOverTheFile) {
  LogCapture cap;
  property_set("service.vltn.bt.TRC_BTAPP", "3");
  // Competes with TRC_L2CAP:4 from the file; the final level of 5 shows that the property wins.
  property_set("service.vltn.bt.TRC_L2CAP", "5");
  property_set("service.vltn.bt.TRC_PROTOCOL", "1");
  kst_cfg_set_boot_conf(&qre_appl_cfg, 0);
  QRE_InitTraceLevels();
  EXPECT_EQ(L2CA_SetTraceLevel(255), 5);
  EXPECT_EQ(appl_trace_level, 3);
  EXPECT_EQ(qre_proto_trace_mask, 0x00000003u);
  EXPECT_TRUE(cap.has("[bttrc] Set Trace Levels for 3 modules. map size: 23"));
  BTAPP_SetTraceLevel(BT_DEFAULT_TRACE_LEVEL);
  QRE_SetProtocolTrace(0);
}
