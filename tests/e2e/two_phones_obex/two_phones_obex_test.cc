// OBEX between two phones, each this program's stack on its own bridge to
// one btvirt (see two_phones_obex_e2e.sh). Phone B runs an OBEX server on
// an RFCOMM channel and an L2CAP PSM; phone A is its client.
// TWO_PHONES_OBEX names the scenario:
//   rfcomm  over RFCOMM with digest authentication both ways: Put and Get
//           of an object each way, SetPath, Action, an aborted Put,
//           Disconnect
//   l2cap   over L2CAP in enhanced retransmission mode in a reliable
//           session with single response mode: Put and Get, Suspend, Resume
//           on a new channel, a Put after the resume, Disconnect
// Every byte of every object is checked. Without the scenario's environment
// the tests are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "btm_int.h"
#include "obx_test_profile.h"
#include "port_api.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

using obxprof::Object;

const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
constexpr UINT8 kScn = 4;
constexpr UINT16 kPsm = 0x1005;
constexpr UINT8 kServiceId = 52;
const char kPassword[] = "test-secret";  // the scenario's own setting on both phones

std::string Kind() {
  const char* k = getenv("TWO_PHONES_OBEX");
  return k ? k : "";
}

size_t ObjectSize() {
  const char* s = getenv("TWO_PHONES_OBEX_BYTES");
  return s ? (size_t)strtoul(s, nullptr, 0) : 4u << 20;
}

// The largest OBEX packet each side takes: over L2CAP one packet is one
// SDU, kept within one PDU so that every frame decodes whole.
UINT16 Mtu() {
  if (const char* m = getenv("TWO_PHONES_OBEX_MTU")) return (UINT16)strtoul(m, nullptr, 0);
  return Kind() == "l2cap" ? 1000 : OBX_MAX_MTU;
}

// Single response mode on the client: the L2CAP scenario uses it, the
// RFCOMM one not, unless TWO_PHONES_OBEX_SRM says otherwise.
BOOLEAN Srm(bool by_default) {
  const char* s = getenv("TWO_PHONES_OBEX_SRM");
  return s ? atoi(s) != 0 : by_default;
}

bool Until(const std::function<bool()>& cond, int seconds) {
  return twophones::RunUntil(
      [&] {
        obxprof::Drive();
        return cond();
      },
      seconds);
}

void Phone(const char* role, const char* addr, const std::function<void()>& body) {
  twophones::Phone(role, addr, body, [] {
    amp_init();
    RFCOMM_Init();
    OBX_Init();
    twophones::OpenRfcommService("obex", kServiceId, kScn);
  });
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(TwoPhonesObexTest, PhoneBServes) {
  Phone("b", "\x00\xAA\x01\x00\x00\x42", [] {
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
    twophones::OpenL2capService("obex", kServiceId + 1, kPsm);
    obxprof::Server s;
    obxprof::server = &s;
    s.password = kPassword;
    const size_t size = ObjectSize();
    s.served = Object('b', size);
    tOBX_SERVER_PARAMS p{};
    p.p_cback = obxprof::ServerCback;
    p.mtu = Mtu();
    p.scn = kScn;
    p.psm = kPsm;
    p.max_sessions = 2;
    p.srm = OBX_SRM_ENABLE_FLAG;
    p.nonce = 0x5A5A0001;
    p.authenticate = Kind() == "rfcomm";
    UINT8 realm[] = "two phones";
    p.p_realm = realm;
    p.realm_len = sizeof realm - 1;
    tOBX_HANDLE h = 0;
    ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &h));
    printf("B: OBEX server on channel %u and PSM 0x%04x\n", kScn, kPsm);

    const int want_puts = Kind() == "l2cap" ? 2 : 1;
    ASSERT_TRUE(Until([&] { return s.put_objects >= want_puts && s.disconnects; }, 120))
        << "puts " << s.put_objects << " disconnects " << s.disconnects;
    printf("B: %d objects put, %d gets, %d setpaths, %d actions, %d aborts, %d connects\n",
           s.put_objects, s.get_objects, s.setpaths, s.actions, s.aborts, s.connects);
    ASSERT_EQ((size_t)want_puts, s.objects.size());
    EXPECT_TRUE(Object('a', size) == s.objects[0]) << "the object put differs";
    if (want_puts == 2) {
      EXPECT_TRUE(Object('b', 64 * 1024) == s.objects[1]);
    }
    EXPECT_GE(s.get_objects, 1);
    if (Kind() == "rfcomm") {
      EXPECT_EQ(1, s.setpaths);
      EXPECT_EQ(1, s.actions);
      EXPECT_EQ(1, s.aborts);
    }
    ASSERT_TRUE(Until([&] { return s.closes > 0; }, 20)) << "the client never closed";
    EXPECT_EQ(OBX_SUCCESS, OBX_StopServer(h));
    obxprof::server = nullptr;
    const char* done = getenv("TWO_PHONES_DONE");
    twophones::RunUntil([done] { return done && access(done, F_OK) == 0; }, 20);
  });
}

void PutAndGet(obxprof::Client& c, char seed) {
  const size_t size = ObjectSize();
  auto obj = Object(seed, size);
  auto t = std::chrono::steady_clock::now();
  obxprof::StartPut(obj);
  ASSERT_TRUE(Until([&] { return c.put_done; }, 120)) << "put stuck at " << c.put_off;
  ASSERT_EQ(OBX_RSP_OK, c.put_code);
  printf("A: put %zu bytes in %.1f s\n", size, Seconds(t));
  t = std::chrono::steady_clock::now();
  ASSERT_EQ(OBX_SUCCESS, obxprof::StartGet("object.bin"));
  ASSERT_TRUE(Until([&] { return c.get_done; }, 120)) << "get stuck at " << c.got.size();
  ASSERT_EQ(OBX_RSP_OK, c.get_code);
  EXPECT_TRUE(c.got == Object('b', size)) << "the object got differs";
  printf("A: got %zu bytes intact in %.1f s\n", c.got.size(), Seconds(t));
}

void Disconnect(obxprof::Client& c) {
  ASSERT_EQ(OBX_SUCCESS, OBX_DisconnectReq(c.handle, nullptr));
  ASSERT_TRUE(Until([&] { return c.closed; }, 20)) << "no disconnect";
  printf("A: disconnected\n");
}

void OverRfcomm(obxprof::Client& c) {
  c.password = kPassword;
  c.challenge_back = true;
  ASSERT_EQ(OBX_SUCCESS, OBX_AllocSession(nullptr, kScn, nullptr, obxprof::ClientCback, &c.handle));
  ASSERT_EQ(OBX_SUCCESS, OBX_CreateSession(kPhoneB, Mtu(), Srm(false), 0, c.handle, nullptr));
  ASSERT_TRUE(Until([&] { return c.connected || c.closed; }, 30)) << "no connect";
  ASSERT_TRUE(c.connected) << "connect refused: 0x" << std::hex << (int)c.connect_code;
  printf("A: connected over RFCOMM, both sides proved the password\n");
  PutAndGet(c, 'a');

  BT_HDR* p = OBX_HdrInit(c.handle, 255);
  OBX_AddUtf8NameHdr(p, (const UINT8*)"inbox");
  size_t n = c.events.size();
  ASSERT_EQ(OBX_SUCCESS, OBX_SetPathReq(c.handle, OBX_SPF_NO_CREATE, p));
  ASSERT_TRUE(Until([&] { return obxprof::AnswerAfter(c, n, OBX_SETPATH_RSP_EVT) >= 0; }, 10));
  p = OBX_HdrInit(c.handle, 255);
  OBX_AddUtf8NameHdr(p, (const UINT8*)"object.bin");
  OBX_AddUtf8DestNameHdr(p, (const UINT8*)"copy.bin");
  n = c.events.size();
  ASSERT_EQ(OBX_SUCCESS, OBX_ActionReq(c.handle, OBX_ACT_COPY, p));
  ASSERT_TRUE(Until([&] { return obxprof::AnswerAfter(c, n, OBX_ACTION_RSP_EVT) >= 0; }, 10));
  printf("A: setpath and action answered\n");

  // A Put given up after its first packets.
  c.manual = true;
  obxprof::StartPut(Object('x', 200000));
  ASSERT_TRUE(Until([&] { return c.put_due || c.put_done; }, 10));
  c.put_due = false;
  n = c.events.size();
  ASSERT_EQ(OBX_SUCCESS, OBX_AbortReq(c.handle, nullptr));
  ASSERT_TRUE(Until([&] { return obxprof::AnswerAfter(c, n, OBX_ABORT_RSP_EVT) >= 0; }, 10));
  printf("A: put aborted\n");
  c.manual = false;
  Disconnect(c);
}

void OverL2cap(obxprof::Client& c) {
  UINT16 psm = kPsm;
  ASSERT_EQ(OBX_SUCCESS, OBX_AllocSession(nullptr, 0, &psm, obxprof::ClientCback, &c.handle));
  twophones::OpenL2capService("obex", kServiceId + 1, psm);
  ASSERT_EQ(OBX_SUCCESS,
            OBX_CreateSession(kPhoneB, Mtu(), Srm(true), 0x00C0FFEE, c.handle, nullptr));
  ASSERT_TRUE(Until([&] { return c.connected || c.closed; }, 30)) << "no connect";
  ASSERT_TRUE(c.connected);
  printf("A: reliable session and connection over L2CAP\n");
  PutAndGet(c, 'a');

  ASSERT_EQ(OBX_SUCCESS, OBX_SessionReq(c.handle, OBX_SESS_OP_SUSPEND, 0));
  ASSERT_TRUE(Until([&] { return c.closed; }, 20)) << "no suspend";
  std::vector<UINT8> info = c.sess_info;
  UINT8 ssn = c.sess_ssn;
  printf("A: suspended at sequence number %u\n", ssn);
  ASSERT_EQ((size_t)OBX_SESSION_INFO_SIZE, info.size());

  // Resume on a new channel and carry on.
  obxprof::Client r;
  obxprof::client = &r;
  psm = kPsm;
  ASSERT_EQ(OBX_SUCCESS, OBX_AllocSession(info.data(), 0, &psm, obxprof::ClientCback, &r.handle));
  twophones::OpenL2capService("obex", kServiceId + 1, psm);
  ASSERT_EQ(OBX_SUCCESS, OBX_ResumeSession(kPhoneB, ssn, 0, r.handle));
  ASSERT_TRUE(Until([&] { return r.connected || r.closed; }, 30)) << "no resume";
  ASSERT_TRUE(r.connected);
  printf("A: resumed, next sequence number %u\n", r.sess_ssn);
  auto obj = Object('b', 64 * 1024);
  obxprof::StartPut(obj);
  ASSERT_TRUE(Until([&] { return r.put_done; }, 60));
  ASSERT_EQ(OBX_RSP_OK, r.put_code);
  printf("A: put after the resume\n");
  Disconnect(r);
  obxprof::client = &c;
}

// A reliable session binds the addresses both phones see: phone A takes
// the address its emulated controller has on the air (the second one
// btvirt hands out), not one the air never carries.
TEST(TwoPhonesObexTest, PhoneAIsTheClient) {
  Phone("a", "\x00\xAA\x01\x01\x00\x42", [] {
    obxprof::Client c;
    obxprof::client = &c;
    if (Kind() == "rfcomm")
      OverRfcomm(c);
    else if (Kind() == "l2cap")
      OverL2cap(c);
    else
      FAIL() << "unknown scenario " << Kind();
    obxprof::client = nullptr;
    twophones::RunUntil([] { return false; }, 1);
    ASSERT_EQ(BTM_SUCCESS, btm_remove_acl(kPhoneB));
    ASSERT_TRUE(twophones::RunUntil([] { return !BTM_IsAclConnectionUp(kPhoneB); }, 10));
    printf("A: link down\n");
  });
}

}  // namespace
