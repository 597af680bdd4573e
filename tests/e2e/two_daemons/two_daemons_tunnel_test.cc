// Each phone's framework client against its own daemon: registration
// (with a second client refused), tunnel method calls answered by their
// signals in order, the scan mode set through the tunnel, and the
// engineering test mode reached from outside the daemon.
#include <gtest/gtest.h>

#include "dtun_api.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace {

using kstc::Bytes;

std::string addr_of(const kstc::Signal& s) {
  char t[18];
  if (s.params.size() != 6) return "?";
  snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", s.params[0], s.params[1], s.params[2],
           s.params[3], s.params[4], s.params[5]);
  return t;
}

TEST(TwoDaemons, TunnelAndTestModeFromOutside) {
  const bool a = two_daemons::role() == "a";
  kstc::Connection dtun;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  kstc::Connection second;
  ASSERT_TRUE(second.open());
  EXPECT_EQ(second.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 9);

  // Method 1 twice around a scan-mode change and an id the daemon refuses:
  // exactly two local-information signals, in order, with our address.
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_GET_LOCAL_INFO, {}));
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {(uint8_t)(a ? 1 : 2)}));
  ASSERT_TRUE(dtun.call_method(40, {}));
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_GET_LOCAL_INFO, {}));
  for (int i = 0; i < 2; i++) {
    kstc::Signal s;
    ASSERT_EQ(dtun.read_signal(&s, 3000), 1) << i;
    EXPECT_EQ(s.id, DTUN_SIG_DM_LOCAL_INFO);
    EXPECT_EQ(addr_of(s), two_daemons::addr());
    printf("phone %s: %s\n", two_daemons::role().c_str(), kstc::format_signal(s).c_str());
  }
  kstc::Signal extra;
  EXPECT_EQ(dtun.read_signal(&extra, 300), -1);

  // The test mode subsystem answers its state request (word FFFFFFFF)
  // with 0: not in test mode.
  kstc::Connection test;
  ASSERT_TRUE(test.open());
  ASSERT_EQ(test.register_subsystem(KSTIF_SUBSYSTEM_TEST), 0);
  ASSERT_TRUE(test.send_frame(0x1164, KSTIF_SUBSYSTEM_TEST, {0xFF, 0xFF, 0xFF, 0xFF}));
  kstc::Frame f;
  ASSERT_EQ(test.read_frame(&f, 3000), 1);
  EXPECT_EQ(f.msg_id, 0x11E9);
  EXPECT_EQ(f.params, (Bytes{0, 0, 0, 0}));

  // Leaving the tunnel frees it for the next client, which finds the same
  // methods.
  EXPECT_EQ(dtun.unregister_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  kstc::Connection again;
  ASSERT_TRUE(again.open());
  ASSERT_EQ(again.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(again.call_method(DTUN_METHOD_DM_GET_LOCAL_INFO, {}));
  kstc::Signal s;
  ASSERT_EQ(again.read_signal(&s, 3000), 1);
  EXPECT_EQ(addr_of(s), two_daemons::addr());

  // Both phones got this far while both daemons ran side by side.
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 10000));
}

}  // namespace
