// The framework client's packing of named tunnel arguments and its reading
// of signal frames: what the demo and the scenarios send is what the
// device application's methods read at their offsets.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kst_client.h"
#include "kst_client_op.h"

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
      {"opc_push_object",
       {"addr=010203040506", "path=/x.vcf"},
       30,
       {1, 2, 3, 4, 5, 6, '/', 'x', '.', 'v', 'c', 'f', 0}},
      {"op_grant_access", {"oper=2", "answer=1", "path=/o"}, 33, {2, 1, '/', 'o', 0}},
      {"op_set_exchange_folder", {"path=/in"}, 35, {'/', 'i', 'n', 0}},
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


// A control connection whose daemon end the test writes by hand.
struct Wire {
  kstc::Connection c;
  int peer = -1;
  Wire() {
    int port = 40000 + getpid() % 20000;
    int l = kstc::listen_port(port);
    EXPECT_GE(l, 0);
    EXPECT_TRUE(c.open(port));
    peer = accept(l, nullptr, nullptr);
    close(l);
  }
  ~Wire() {
    if (peer >= 0) close(peer);
  }
  void put(const uint8_t* p, size_t n) { ASSERT_EQ(send(peer, p, n, 0), (ssize_t)n); }
};

// Frames that arrive in pieces, with the reader's windows closing between
// them, come out whole and in order wherever the stream is cut.
TEST(KstClient, FramesCutAnywhereSurviveTimeOuts) {
  const std::vector<kstc::Frame> sent = {
      {kstc::kRegisterRsp, kstc::kSubsysDtun, {0, 0}},
      {kstc::kSignalEvt, kstc::kSubsysDtun, kstc::encode_tunnel(42, {1, 2, 3, 4, 5, 6})},
      {0x1104, 3, {}},
      {kstc::kSignalEvt, kstc::kSubsysDtun, Bytes(300, 0x5A)},
  };
  Bytes stream;
  for (const kstc::Frame& f : sent) {
    Bytes b = kstc::encode_frame(f.msg_id, f.subsystem, f.params);
    stream.insert(stream.end(), b.begin(), b.end());
  }
  auto check = [&](const std::vector<kstc::Frame>& got) {
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++) {
      EXPECT_EQ(got[i].msg_id, sent[i].msg_id) << i;
      EXPECT_EQ(got[i].subsystem, sent[i].subsystem) << i;
      EXPECT_EQ(got[i].params, sent[i].params) << i;
    }
  };
  // One cut at each byte boundary.
  for (size_t cut = 1; cut < stream.size(); cut++) {
    SCOPED_TRACE(cut);
    Wire w;
    std::vector<kstc::Frame> got;
    kstc::Frame f;
    w.put(stream.data(), cut);
    while (w.c.read_frame(&f, 1) == 1) got.push_back(f);
    EXPECT_EQ(w.c.read_frame(&f, 0), -1);
    w.put(stream.data() + cut, stream.size() - cut);
    while (got.size() < sent.size() && w.c.read_frame(&f, 2000) == 1) got.push_back(f);
    check(got);
  }
  // A byte at a time, a window closing after each.
  Wire w;
  std::vector<kstc::Frame> got;
  for (uint8_t b : stream) {
    w.put(&b, 1);
    kstc::Frame f;
    if (w.c.read_frame(&f, 1) == 1) got.push_back(f);
  }
  check(got);
  // A frame cut by the end of the stream is the end, not a frame.
  w.put(stream.data(), 7);
  kstc::Frame f;
  EXPECT_EQ(w.c.read_frame(&f, 1), -1);
  close(w.peer);
  w.peer = -1;
  EXPECT_EQ(w.c.read_frame(&f, 1000), 0);
}

}  // namespace

// The framework's object push and file transfer answers carry what the
// daemon asked about, at the offsets its handlers read.
TEST(KstClient, AccessRequestsAreAnsweredWithTheirPaths) {
  kstc::Signal s;
  s.id = kstc::kSigOpsAccessRequest;
  s.params.assign(785, 0);
  memcpy(s.params.data(), "Phone A", 7);
  memcpy(s.params.data() + 248, "00:11:22:33:44:55", 17);
  s.params[266] = 1;
  s.params[267] = 5;
  memcpy(s.params.data() + 268, "/sdcard/opp/n.vnt", 17);
  s.params[781] = 0x10;
  kstc::OpAccess a;
  ASSERT_TRUE(kstc::op_decode_access(s, &a));
  EXPECT_EQ(a.dev_name, "Phone A");
  EXPECT_EQ(a.addr, "00:11:22:33:44:55");
  EXPECT_EQ(a.oper, 1);
  EXPECT_EQ(a.format, 5);
  EXPECT_EQ(a.path, "/sdcard/opp/n.vnt");
  EXPECT_EQ(a.size, 0x10u);
  s.params.resize(784);
  EXPECT_FALSE(kstc::op_decode_access(s, &a));

  kstc::Frame f;
  f.msg_id = kstc::kFtpsAccessEvt;
  f.params.assign(44, 0);
  f.params[0] = 2;
  f.params[2] = 0x34;
  for (int k = 0; k < 6; k++) f.params[6 + k] = (uint8_t)(k + 1);
  const std::string path = "/mnt/sdcard/a.txt";
  f.params.insert(f.params.end(), path.begin(), path.end());
  f.params.push_back(0);
  kstc::FtpsAccess fa;
  ASSERT_TRUE(kstc::ftps_decode_access(f, &fa));
  EXPECT_EQ(fa.oper, 2);
  EXPECT_EQ(fa.size, 0x34u);
  EXPECT_EQ(fa.addr[5], 6);
  EXPECT_EQ(fa.path, path);
  EXPECT_NE(kstc::ftps_format_frame(f).find("path=\"/mnt/sdcard/a.txt\""), std::string::npos);
}
