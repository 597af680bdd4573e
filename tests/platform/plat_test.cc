#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kstd_test_root.h"
#include "plat_log.h"
#include "plat_properties.h"
#include "plat_root.h"
#include "plat_wakelock.h"

TEST(PlatRoot, PrefixesAbsolutePathsOnly) {
  ScratchRoot root;
  EXPECT_EQ(plat_path("/dev/ttyHS0"), root.dir() + "/dev/ttyHS0");
  EXPECT_EQ(plat_path("relative/x"), "relative/x");
  char small[8];
  plat_path("/data/property/x", small, sizeof(small));
  EXPECT_EQ(strlen(small), sizeof(small) - 1);  // cut, still terminated
  EXPECT_TRUE(plat_root_is_scratch());
}

TEST(PlatProperties, SetGetDefaultAndLimits) {
  ScratchRoot root;
  char v[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("service.vltn.bt.kstd", v, "0"), 1);
  EXPECT_STREQ(v, "0");
  EXPECT_EQ(property_get("service.vltn.bt.kstd", v, nullptr), 0);
  EXPECT_STREQ(v, "");

  ASSERT_EQ(property_set("service.vltn.bt.kstd", "1"), 0);
  EXPECT_EQ(root.read("/data/property/service.vltn.bt.kstd"), "1");
  EXPECT_EQ(property_get("service.vltn.bt.kstd", v, "0"), 1);
  EXPECT_STREQ(v, "1");
  ASSERT_EQ(property_set("service.vltn.bt.kstd", ""), 0);
  EXPECT_EQ(property_get("service.vltn.bt.kstd", v, "0"), 0);  // set but empty

  std::string long_key(PROPERTY_KEY_MAX, 'k');
  EXPECT_EQ(property_set(long_key.c_str(), "x"), -1);
  std::string long_value(PROPERTY_VALUE_MAX, 'v');
  EXPECT_EQ(property_set("service.vltn.bt.x", long_value.c_str()), -1);
  // A key must not name a file outside the property directory.
  EXPECT_EQ(property_set("../../etc/passwd", "x"), -1);
  EXPECT_EQ(property_set(".hidden", "x"), -1);
}

TEST(PlatProperties, ConcurrentWritersNeverLeaveAPartialValue) {
  ScratchRoot root;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; t++)
    writers.emplace_back([t] {
      std::string val(60, (char)('a' + t));
      for (int i = 0; i < 200; i++) property_set("service.vltn.bt.race", val.c_str());
    });
  bool torn = false;
  for (int i = 0; i < 400; i++) {
    char v[PROPERTY_VALUE_MAX];
    int n = property_get("service.vltn.bt.race", v, "");
    if (n != 0 && (n != 60 || std::string(v) != std::string(60, v[0]))) torn = true;
  }
  for (auto& w : writers) w.join();
  EXPECT_FALSE(torn);
}

TEST(PlatWakeLock, WritesNamesToTheSysfsFiles) {
  ScratchRoot root;
  root.write("/sys/power/wake_lock", "");
  root.write("/sys/power/wake_unlock", "");
  EXPECT_EQ(acquire_wake_lock(PARTIAL_WAKE_LOCK, "vltn_kstd"), 0);
  EXPECT_EQ(release_wake_lock("vltn_kstd"), 0);
  EXPECT_EQ(root.read("/sys/power/wake_lock"), "vltn_kstd\n");
  EXPECT_EQ(root.read("/sys/power/wake_unlock"), "vltn_kstd\n");
  EXPECT_EQ(acquire_wake_lock(99, "x"), -1);
}

TEST(PlatLog, SinkGetsEveryLineWithPriorityAndTag) {
  LogCapture cap;
  __android_log_print(ANDROID_LOG_WARN, "KST_CFG", "value %d", 7);
  __android_log_write(ANDROID_LOG_ERROR, nullptr, "no tag");
  auto lines = cap.all();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_WARN);
  EXPECT_EQ(lines[0].tag, "KST_CFG");
  EXPECT_EQ(lines[0].text, "value 7");
  EXPECT_EQ(lines[1].tag, "");
}
