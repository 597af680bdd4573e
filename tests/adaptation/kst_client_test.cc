// The framework client's packing of named tunnel arguments and its reading
// of signal frames: what the demo and the scenarios send is what the
// device application's methods read at their offsets.
#include <gtest/gtest.h>

#include "kst_client.h"

namespace {

using kstc::Bytes;

TEST(KstClient, NamedArgumentsLandAtTheirOffsets) {
  struct Case {
    const char* method;
    std::vector<std::string> args;
    uint16_t id;
    Bytes params;
  };
  const Case cases[] = {
      {"get_local_info", {}, 1, {}},
      {"set_mode", {"mode=2"}, 12, {2}},
      {"DTUN_METHOD_DM_SET_MODE", {"mode=0x3"}, 12, {3}},
      {"create_bonding",
       {"addr=00:11:22:33:44:55", "cod=0x0540"},
       7,
       {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0x40, 0x05}},
      {"pin_reply", {"addr=010203040506", "pin=1234"}, 9, {1,   2,   3,   4, 5, 6, 4, '1',
                                                           '2', '3', '4', 0, 0, 0, 0, 0,
                                                           0,   0,   0,   0, 0, 0, 0}},
      {"set_name", {"name=ab"}, 13, {'a', 'b', 0}},
      {"40", {"raw=0a0b"}, 40, {0x0a, 0x0b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    uint16_t id = 0;
    Bytes p;
    std::string err;
    ASSERT_TRUE(kstc::pack_method(c.method, c.args, &id, &p, &err)) << err;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(p, c.params);
  }
  uint16_t id;
  Bytes p;
  std::string err;
  EXPECT_FALSE(kstc::pack_method("set_mode", {"mode=256"}, &id, &p, &err));
  EXPECT_FALSE(kstc::pack_method("set_mode", {"colour=2"}, &id, &p, &err));
  EXPECT_FALSE(kstc::pack_method("pin_reply", {"addr=0102"}, &id, &p, &err));
  EXPECT_FALSE(kstc::pack_method("no_such_method", {}, &id, &p, &err));
}

TEST(KstClient, SignalFramesAreReadWithinTheirLength) {
  kstc::Frame f;
  f.msg_id = kstc::kSignalEvt;
  f.params = kstc::encode_tunnel(42, {0, 0xAA, 1, 0, 0, 0x42});
  kstc::Signal s;
  ASSERT_TRUE(kstc::decode_signal(f, &s));
  EXPECT_EQ(kstc::format_signal(s), "DTUN_SIG_DM_LOCAL_INFO (42) addr=00:AA:01:00:00:42");
  f.params.pop_back();  // claims one byte more than it carries
  EXPECT_FALSE(kstc::decode_signal(f, &s));
  f.msg_id = 0x1002;
  EXPECT_FALSE(kstc::decode_signal(f, &s));
}

}  // namespace
