// The OBEX client and server machines against each other on the loopback:
// Put, Get, SetPath, Action, Abort over RFCOMM and L2CAP, single response
// mode, merged Get requests, digest authentication, reliable sessions, and
// the checks of the engine core.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>

#include "byte_append.h"
#include "obx_test_env.h"
#include "obx_test_profile.h"
#include "port_api.h"

namespace {

using obxprof::Object;
using obxtest::fake;
using obxtest::Pump;

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT8 kScn = 5;
constexpr UINT16 kPsm = 0x1005;

struct Loop {
  obxprof::Server s;
  obxprof::Client c;
  Loop() {
    obxprof::server = &s;
    obxprof::client = &c;
  }
  ~Loop() {
    obxprof::server = nullptr;
    obxprof::client = nullptr;
  }
};

bool Until(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; i++) {
    Pump();
    obxprof::Drive();
    if (cond()) return true;
  }
  if (obxprof::client)
    ADD_FAILURE() << "stuck: client events " << obxprof::client->events.size() << ", got "
                  << obxprof::client->got.size() << ", put " << obxprof::client->put_off;
  return false;
}

tOBX_SERVER_PARAMS Params() {
  tOBX_SERVER_PARAMS p{};
  p.p_cback = obxprof::ServerCback;
  p.mtu = OBX_MAX_MTU;
  p.scn = kScn;
  p.psm = kPsm;
  p.max_sessions = 1;
  return p;
}

void ConnectRfcomm(Loop& l, tOBX_SERVER_PARAMS p) {
  ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));
  ASSERT_EQ(OBX_SUCCESS,
            OBX_ConnectReq(kPeer, kScn, OBX_MAX_MTU, obxprof::ClientCback, &l.c.handle, nullptr));
  ASSERT_TRUE(Until([&] { return l.c.connected; }));
}

void ConnectL2cap(Loop& l, tOBX_SERVER_PARAMS p, bool srm) {
  ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));
  UINT16 psm = kPsm;
  ASSERT_EQ(OBX_SUCCESS, OBX_AllocSession(nullptr, 0, &psm, obxprof::ClientCback, &l.c.handle));
  ASSERT_EQ(OBX_SUCCESS, OBX_CreateSession(kPeer, OBX_MAX_MTU, srm, 0, l.c.handle, nullptr));
  ASSERT_TRUE(Until([&] { return l.c.connected; }));
}

void PutAndGet(Loop& l, size_t size) {
  auto obj = Object(1, size);
  obxprof::StartPut(obj);
  ASSERT_TRUE(Until([&] { return l.c.put_done; }));
  EXPECT_EQ(OBX_RSP_OK, l.c.put_code);
  EXPECT_EQ(obj, l.s.stored);
  l.s.served = Object(2, size);
  ASSERT_EQ(OBX_SUCCESS, obxprof::StartGet("object.bin"));
  ASSERT_TRUE(Until([&] { return l.c.get_done; }));
  EXPECT_EQ(OBX_RSP_OK, l.c.get_code);
  EXPECT_EQ(l.s.served.size(), l.c.got.size()) << l.s.refused << " refused";
  EXPECT_TRUE(l.s.served == l.c.got);
}

void Disconnect(Loop& l) {
  ASSERT_EQ(OBX_SUCCESS, OBX_DisconnectReq(l.c.handle, nullptr));
  ASSERT_TRUE(Until([&] { return l.c.closed && l.s.closes > 0; }));
  EXPECT_EQ(1, l.s.disconnects);
}

TEST(ObxEngineTest, RfcommOperationsInSmallWrites) {
  obxtest::Run([] {
    Loop l;
    fake.write_limit = 100;  // partial writes, packets reassembled from small writes
    ConnectRfcomm(l, Params());
    PutAndGet(l, 100000);

    BT_HDR* p = OBX_HdrInit(l.c.handle, 255);
    OBX_AddUtf8NameHdr(p, (const UINT8*)"dir");
    ASSERT_EQ(OBX_SUCCESS, OBX_SetPathReq(l.c.handle, 0xFF, p));
    ASSERT_TRUE(Until([&] { return l.c.last_evt == OBX_SETPATH_RSP_EVT; }));
    EXPECT_EQ(0x03, fake.cl_sent.back()[3]);  // only the two defined flags

    EXPECT_EQ(OBX_BAD_PARAMS, OBX_ActionReq(l.c.handle, OBX_ACT_COPY, nullptr));
    p = OBX_HdrInit(l.c.handle, 255);
    OBX_AddUtf8NameHdr(p, (const UINT8*)"a");
    OBX_AddUtf8DestNameHdr(p, (const UINT8*)"b");
    ASSERT_EQ(OBX_SUCCESS, OBX_ActionReq(l.c.handle, OBX_ACT_MOVE, p));
    ASSERT_TRUE(Until([&] { return l.c.last_evt == OBX_ACTION_RSP_EVT; }));
    EXPECT_EQ(1, l.s.actions);

    // An Abort with no operation under way is answered at once, unsent.
    size_t sent = fake.cl_sent.size();
    ASSERT_EQ(OBX_SUCCESS, OBX_AbortReq(l.c.handle, nullptr));
    EXPECT_EQ(OBX_ABORT_RSP_EVT, l.c.last_evt);
    EXPECT_EQ(sent, fake.cl_sent.size());

    // A response the machine does not expect now is refused.
    EXPECT_EQ(OBX_BAD_STATE, OBX_PutRsp(l.s.handle, OBX_RSP_OK, nullptr));
    Disconnect(l);
  });
}

TEST(ObxEngineTest, L2capSingleResponseModeStreams) {
  obxtest::Run([] {
    Loop l;
    fake.congest_every = 3;
    tOBX_SERVER_PARAMS p = Params();
    p.srm = OBX_SRM_ENABLE_FLAG;
    ConnectL2cap(l, p, true);
    size_t sr_before = fake.sr_sent.size(), cl_before = fake.cl_sent.size();
    auto obj = Object(3, 200000);
    obxprof::StartPut(obj);
    ASSERT_TRUE(Until([&] { return l.c.put_done; }));
    EXPECT_EQ(OBX_RSP_OK, l.c.put_code);
    EXPECT_EQ(obj, l.s.stored);
    // Only the first Continue (with the mode header) and the OK went out.
    ASSERT_EQ(sr_before + 2, fake.sr_sent.size());
    EXPECT_EQ(0x90, fake.sr_sent[sr_before][0]);
    EXPECT_EQ(0xA0, fake.sr_sent[sr_before + 1][0]);
    EXPECT_GT(fake.cl_sent.size() - cl_before, 20u);

    l.s.served = Object(4, 200000);
    cl_before = fake.cl_sent.size();
    ASSERT_EQ(OBX_SUCCESS, obxprof::StartGet("x"));
    ASSERT_TRUE(Until([&] { return l.c.get_done; }));
    EXPECT_EQ(l.s.served.size(), l.c.got.size()) << l.s.refused << " refused";
    EXPECT_TRUE(l.s.served == l.c.got);
    EXPECT_EQ(cl_before + 1, fake.cl_sent.size());  // one request, a stream of responses
    Disconnect(l);
  });
}

TEST(ObxEngineTest, RefusedSrmPutDropsTheRestOfTheObject) {
  obxtest::Run([] {
    Loop l;
    tOBX_SERVER_PARAMS p = Params();
    p.srm = OBX_SRM_ENABLE_FLAG;
    ConnectL2cap(l, p, true);
    l.s.forbid_at_put = 2;
    obxprof::StartPut(Object(5, 60000));
    ASSERT_TRUE(Until([&] { return l.c.put_done; }));
    EXPECT_EQ(OBX_RSP_FORBIDDEN, l.c.put_code);
    Pump();
    // Forbidden went out; the body-only packets in flight got no answer.
    EXPECT_EQ(0xC3, fake.sr_sent.back()[0]);
    EXPECT_EQ(2, l.s.put_packets);
    l.s.forbid_at_put = 0;
    auto obj = Object(6, 30000);
    obxprof::StartPut(obj);
    ASSERT_TRUE(Until([&] { return l.c.put_done; }));
    EXPECT_EQ(OBX_RSP_OK, l.c.put_code);
    EXPECT_EQ(obj, l.s.stored);
  });
}

TEST(ObxEngineTest, MultiPacketGetRequestsAreMerged) {
  for (bool each : {false, true}) {
    obxtest::Run([each] {
      Loop l;
      tOBX_SERVER_PARAMS p = Params();
      p.get_each = each;
      ConnectRfcomm(l, p);
      l.s.served = Object(7, 10);
      l.c.manual = true;
      int conts = 0;
      for (int i = 0; i < 3; i++) {
        BT_HDR* r = OBX_HdrInit(l.c.handle, 255);
        OBX_AddUtf8NameHdr(r, (const UINT8*)"part");
        if (each && i < 2) {
          // A profile that sees every packet answers each itself.
          ASSERT_EQ(OBX_SUCCESS, OBX_GetReq(l.c.handle, FALSE, r));
          ASSERT_TRUE(Until([&] { return l.c.last_evt == OBX_GET_RSP_EVT; }));
          l.c.last_evt = 0;
          continue;
        }
        ASSERT_EQ(OBX_SUCCESS, OBX_GetReq(l.c.handle, i == 2, r));
        ASSERT_TRUE(Until([&] { return l.c.last_evt == OBX_GET_RSP_EVT; }));
        if (l.c.last_code == OBX_RSP_CONTINUE) conts++;
        l.c.last_evt = 0;
      }
      if (!each) {
        EXPECT_EQ(2, conts);
        EXPECT_EQ(1, l.s.get_objects);
        EXPECT_EQ(3, l.s.last_get_hdrs);  // the three Name headers in one request
      } else {
        EXPECT_EQ(3, l.s.get_objects);
      }
    });
  }
}

TEST(ObxEngineTest, MergedGetBeyondTheLimitIsRefused) {
  obxtest::Run([] {
    Loop l;
    ConnectRfcomm(l, Params());
    std::vector<UINT8> big(3000, 'n');
    l.c.manual = true;
    UINT8 code = 0;
    for (int i = 0; i < 4 && code != OBX_RSP_REQUESTED_ENTITY_TOO_LARGE; i++) {
      BT_HDR* r = OBX_HdrInit(l.c.handle, 8106);
      OBX_AddByteStrHdr(r, OBX_HI_APP_PARMS, big.data(), (UINT16)big.size());
      ASSERT_EQ(OBX_SUCCESS, OBX_GetReq(l.c.handle, FALSE, r));
      ASSERT_TRUE(Until([&] { return l.c.last_evt != 0; }));
      code = l.c.last_code;
      l.c.last_evt = 0;
    }
    EXPECT_EQ(OBX_RSP_REQUESTED_ENTITY_TOO_LARGE, code);
    EXPECT_EQ(0, l.s.get_objects);
  });
}

TEST(ObxEngineTest, DigestAuthentication) {
  struct Case {
    const char* what;
    const char* server_pw;
    const char* client_pw;
    bool challenge_back;
    UINT8 want;
    int sessions = 1;  // challenged one after the other before any answers
  } cases[] = {
      {"good password", "1234", "1234", false, OBX_RSP_OK},
      {"good password both ways", "1234", "1234", true, OBX_RSP_OK},
      {"wrong password", "1234", "4321", false, OBX_RSP_UNAUTHORIZED},
      {"two sessions challenged at once", "1234", "1234", false, OBX_RSP_OK, 2},
  };
  for (const Case& k : cases) {
    obxtest::Run([&k] {
      Loop l;
      obxprof::Client second;
      std::vector<obxprof::Client*> clients = {&l.c, &second};
      clients.resize(k.sessions);
      l.s.password = k.server_pw;
      tOBX_SERVER_PARAMS p = Params();
      p.authenticate = TRUE;
      p.max_sessions = (UINT8)k.sessions;
      UINT8 realm[] = "test";
      p.p_realm = realm;
      p.realm_len = 4;
      ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));
      for (obxprof::Client* c : clients) {
        c->password = k.client_pw;
        c->challenge_back = k.challenge_back;
        c->auth_answers = 4;
        c->hold_auth = true;
        obxprof::client = c;
        ASSERT_EQ(OBX_SUCCESS, OBX_ConnectReq(kPeer, kScn, OBX_MAX_MTU, obxprof::ClientCback,
                                              &c->handle, nullptr));
        ASSERT_TRUE(Until([&] { return c->auth_held; })) << k.what;
      }
      for (obxprof::Client* c : clients) {
        obxprof::client = c;
        c->hold_auth = false;
        obxprof::AnswerAuth(*c);
        ASSERT_TRUE(Until([&] { return c->connected || c->closed; })) << k.what;
      }
      obxprof::client = &l.c;
      std::vector<std::vector<UINT8>> nonces;
      for (auto& pkt : fake.sr_sent) {
        BT_HDR* r = obxtest::Packet(pkt, OBX_CONNECT_RSP_EVT);
        tOBX_TRIPLET t[3];
        UINT8 n = 3;
        if (pkt[0] == 0xC1 && OBX_ReadTriplet(r, OBX_HI_CHALLENGE, t, &n) && n && t[0].len == 16)
          nonces.emplace_back(t[0].p_array, t[0].p_array + 16);
        GKI_freebuf(r);
      }
      if (k.want == OBX_RSP_OK) {
        for (obxprof::Client* c : clients) EXPECT_EQ(k.want, c->connect_code) << k.what;
        EXPECT_EQ(k.sessions, l.s.connects) << k.what;
        // A right digest is never challenged again.
        EXPECT_EQ((size_t)k.sessions, nonces.size()) << k.what;
      } else {
        // Every wrong digest meets a new challenge; the client ends it.
        EXPECT_TRUE(l.c.closed) << k.what;
        ASSERT_EQ(5u, nonces.size()) << k.what;
        // Each challenge carries fresh random bytes, not a tick count.
        EXPECT_NE(nonces[0], nonces[1]) << k.what;
        EXPECT_FALSE(std::all_of(nonces[4].begin(), nonces[4].end(), isdigit)) << k.what;
        // The stand-alone check takes the digest of the challenge in force only.
        UINT32 named = obx_sr_get_scb(l.s.handle)->nonce;
        UINT8 d[16];
        OBX_MD5(d, nonces[4].data(), (const UINT8*)"1234", 4);
        EXPECT_TRUE(OBX_VerifyResponse(named, (const UINT8*)"1234", 4, d)) << k.what;
        EXPECT_FALSE(OBX_VerifyResponse(named + 1, (const UINT8*)"1234", 4, d)) << k.what;
        EXPECT_FALSE(OBX_VerifyResponse(named, (const UINT8*)"4321", 4, d)) << k.what;
        EXPECT_FALSE(OBX_VerifyResponse(named, (const UINT8*)"1234", 0, d)) << k.what;
        OBX_MD5(d, nonces[3].data(), (const UINT8*)"1234", 4);
        EXPECT_FALSE(OBX_VerifyResponse(named, (const UINT8*)"1234", 4, d)) << k.what;
        EXPECT_EQ(0, l.s.connects) << k.what;
      }
    });
  }
}

TEST(ObxEngineTest, ServerThatCannotProveThePasswordIsLeft) {
  obxtest::Run([] {
    Loop l;
    l.s.password = "other";
    ASSERT_EQ(OBX_SUCCESS, [&] {
      tOBX_SERVER_PARAMS p = Params();
      return OBX_StartServer(&p, &l.s.handle);
    }());
    // The client challenges the server in its Connect.
    BT_HDR* c = OBX_HdrInit(0, 255);
    UINT8 nonce[16] = {1, 2, 3};
    tOBX_TRIPLET t = {OBX_NONCE_CHLNG_TAG, 16, nonce};
    OBX_AddTriplet(c, OBX_HI_CHALLENGE, &t, 1);
    ASSERT_EQ(OBX_SUCCESS,
              OBX_ConnectReq(kPeer, kScn, OBX_MAX_MTU, obxprof::ClientCback, &l.c.handle, c));
    ASSERT_TRUE(Until([&] { return l.c.connected; }));
    // The engine checks nothing it did not ask for; the answer came back.
    BT_HDR* r = obxtest::Packet(fake.sr_sent.back(), OBX_CONNECT_RSP_EVT);
    EXPECT_NE(nullptr, OBX_CheckHdr(r, OBX_HI_AUTH_RSP));
    GKI_freebuf(r);
  });
}

TEST(ObxEngineTest, ReliableSessionSuspendAndResume) {
  obxtest::Run([] {
    Loop l;
    tOBX_SERVER_PARAMS p = Params();
    p.nonce = 0x1000;
    ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));
    ASSERT_EQ(OBX_SUCCESS,
              OBX_AllocSession(nullptr, kScn, nullptr, obxprof::ClientCback, &l.c.handle));
    ASSERT_EQ(OBX_SUCCESS, OBX_CreateSession(kPeer, OBX_MAX_MTU, FALSE, 0x77, l.c.handle, nullptr));
    ASSERT_TRUE(Until([&] { return l.c.connected; }));
    ASSERT_EQ(OBX_SESSION_INFO_SIZE, l.c.sess_info.size());
    EXPECT_EQ(0, memcmp(l.c.sess_info.data(), l.s.sess_info.data(), OBX_SESSION_ID_SIZE));
    auto obj = Object(8, 20000);
    obxprof::StartPut(obj);
    ASSERT_TRUE(Until([&] { return l.c.put_done; }));
    EXPECT_EQ(obj, l.s.stored);
    // Every request carried its sequence number, counting from 0.
    UINT8 want = 0;
    for (auto& pkt : fake.cl_sent) {
      BT_HDR* r = obxtest::Packet(pkt, obx_sm_evt_to_api_evt(obx_verify_request(pkt[0], nullptr)));
      UINT8 ssn;
      if (pkt[0] != OBX_SESSION) {
        ASSERT_TRUE(OBX_Read1ByteHdr(r, OBX_HI_SESSION_SN, &ssn));
        EXPECT_EQ(want++, ssn);
      }
      GKI_freebuf(r);
    }

    ASSERT_EQ(OBX_SUCCESS, OBX_SessionReq(l.c.handle, OBX_SESS_OP_SUSPEND, 0));
    ASSERT_TRUE(Until([&] { return l.c.closed; }));
    std::vector<UINT8> info = l.c.sess_info;
    UINT8 ssn = l.c.sess_ssn;
    EXPECT_EQ(want, ssn);

    // Resume on a new transport, then carry on where it stopped.
    l.c = obxprof::Client{};
    tOBX_HANDLE h = 0;
    ASSERT_EQ(OBX_SUCCESS, OBX_AllocSession(info.data(), kScn, nullptr, obxprof::ClientCback, &h));
    l.c.handle = h;
    ASSERT_EQ(OBX_SUCCESS, OBX_ResumeSession(kPeer, ssn, 0, h));
    ASSERT_TRUE(Until([&] { return l.c.connected; }));
    obj = Object(9, 5000);
    obxprof::StartPut(obj);
    ASSERT_TRUE(Until([&] { return l.c.put_done; }));
    EXPECT_EQ(OBX_RSP_OK, l.c.put_code);
    EXPECT_EQ(obj, l.s.stored);
  });
}

TEST(ObxEngineTest, ReliableSessionSurvivesTransportLoss) {
  obxtest::Run([] {
    Loop l;
    tOBX_SERVER_PARAMS p = Params();
    p.nonce = 0x2000;
    ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));
    ASSERT_EQ(OBX_SUCCESS,
              OBX_AllocSession(nullptr, kScn, nullptr, obxprof::ClientCback, &l.c.handle));
    ASSERT_EQ(OBX_SUCCESS, OBX_CreateSession(kPeer, OBX_MAX_MTU, FALSE, 0x99, l.c.handle, nullptr));
    ASSERT_TRUE(Until([&] { return l.c.connected; }));
    UINT16 port = 0;
    ASSERT_EQ(OBX_SUCCESS, OBX_GetPortHandle(l.c.handle, &port));
    RFCOMM_RemoveConnection(port);
    ASSERT_TRUE(Until([&] { return l.c.closed && l.s.closes; }));
    ASSERT_FALSE(l.s.sess_info.empty());
    std::vector<UINT8> info = l.c.sess_info;
    l.c = obxprof::Client{};
    tOBX_HANDLE h = 0;
    ASSERT_EQ(OBX_SUCCESS, OBX_AllocSession(info.data(), kScn, nullptr, obxprof::ClientCback, &h));
    l.c.handle = h;
    ASSERT_EQ(OBX_SUCCESS, OBX_ResumeSession(kPeer, l.s.sess_ssn, 0, h));
    ASSERT_TRUE(Until([&] { return l.c.connected; }));
    PutAndGet(l, 3000);
  });
}

TEST(ObxEngineTest, ReliableSessionInSingleResponseModeOverL2cap) {
  obxtest::Run([] {
    Loop l;
    tOBX_SERVER_PARAMS p = Params();
    p.srm = OBX_SRM_ENABLE_FLAG;
    p.nonce = 0x3000;
    ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));
    UINT16 psm = kPsm;
    ASSERT_EQ(OBX_SUCCESS, OBX_AllocSession(nullptr, 0, &psm, obxprof::ClientCback, &l.c.handle));
    ASSERT_EQ(OBX_SUCCESS, OBX_CreateSession(kPeer, 1000, TRUE, 0x55, l.c.handle, nullptr));
    ASSERT_TRUE(Until([&] { return l.c.connected; }));
    PutAndGet(l, 30000);
    ASSERT_EQ(OBX_SUCCESS, OBX_SessionReq(l.c.handle, OBX_SESS_OP_SUSPEND, 0));
    ASSERT_TRUE(Until([&] { return l.c.closed; }));
    std::vector<UINT8> info = l.c.sess_info;
    UINT8 ssn = l.c.sess_ssn;
    l.c = obxprof::Client{};
    psm = kPsm;
    ASSERT_EQ(OBX_SUCCESS,
              OBX_AllocSession(info.data(), 0, &psm, obxprof::ClientCback, &l.c.handle));
    ASSERT_EQ(OBX_SUCCESS, OBX_ResumeSession(kPeer, ssn, 0, l.c.handle));
    ASSERT_TRUE(Until([&] { return l.c.connected; }));
    PutAndGet(l, 20000);
  });
}

TEST(ObxEngineTest, SessionRefusedWithoutReliableSessionsFallsBackToConnect) {
  obxtest::Run([] {
    Loop l;
    tOBX_SERVER_PARAMS p = Params();
    ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));
    ASSERT_EQ(OBX_SUCCESS,
              OBX_AllocSession(nullptr, kScn, nullptr, obxprof::ClientCback, &l.c.handle));
    ASSERT_EQ(OBX_SUCCESS, OBX_CreateSession(kPeer, OBX_MAX_MTU, FALSE, 5, l.c.handle, nullptr));
    ASSERT_TRUE(Until([&] { return l.c.connected; }));
    ASSERT_GE(l.c.events.size(), 2u);
    EXPECT_EQ(OBX_SESSION_RSP_EVT, l.c.events[0]);
    EXPECT_EQ(OBX_RSP_NOT_IMPLEMENTED, l.c.codes[0]);
  });
}

// The peer's L2CAP MTU bounds the packets sent; more than the engine
// takes is answered with its own limit.
TEST(ObxEngineTest, L2capConfigurationSetsTheTransmitMtu) {
  obxtest::Run([] {
    Loop l;
    ConnectL2cap(l, Params(), false);
    tOBX_CL_CB* cl = obx_cl_get_cb(l.c.handle);
    struct Case {
      bool present;
      UINT16 mtu, want, answered;  // answered 0: no MTU in the answer
    } cases[] = {{false, 0, 672, 0}, {true, 9000, 8065, 8065}, {true, 700, 700, 0}};
    for (const Case& c : cases) {
      tL2CAP_CFG_INFO cfg{};
      cfg.mtu_present = c.present;
      cfg.mtu = c.mtu;
      obxtest::ConfigInd(cl->ll_cb.port_handle, &cfg);
      EXPECT_EQ(c.want, cl->ll_cb.tx_mtu) << c.mtu;
      EXPECT_EQ(c.answered != 0, (bool)cfg.mtu_present) << c.mtu;
      if (c.answered) {
        EXPECT_EQ(c.answered, cfg.mtu);
      }
    }
  });
}

// A server of two sessions on one RFCOMM channel keeps one port listening
// while it can, and serves both clients.
TEST(ObxEngineTest, TwoSessionsShareTheChannel) {
  obxtest::Run([] {
    tOBX_SERVER_PARAMS p = Params();
    p.max_sessions = 2;
    Loop l;
    ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));
    auto listening = [&] {
      int n = 0;
      for (auto& s : obx_cb.sr_sess)
        n += s.ll_cb.handle && s.ll_cb.port_handle && s.state == OBX_SS_NOT_CONNECTED;
      return n;
    };
    EXPECT_EQ(1, listening());
    obxprof::Client second;
    for (obxprof::Client* c : {&l.c, &second}) {
      obxprof::client = c;
      ASSERT_EQ(OBX_SUCCESS, OBX_ConnectReq(kPeer, kScn, OBX_MAX_MTU, obxprof::ClientCback,
                                            &c->handle, nullptr));
      ASSERT_TRUE(Until([&] { return c->connected; }));
      EXPECT_EQ(c == &l.c ? 1 : 0, listening());  // the next session listens until taken
    }
    auto obj = Object(11, 9000);
    obxprof::StartPut(obj);
    ASSERT_TRUE(Until([&] { return second.put_done; }));
    EXPECT_EQ(obj, l.s.stored);
    obxprof::client = &l.c;
  });
}

// The lifecycle around a session: a profile that never answers, a server
// stopped under connected clients, and a full table of suspended sessions.
TEST(ObxEngineTest, TimersStopAndSuspendedSessionTable) {
  obxtest::Run([] {
    Loop l;
    tOBX_SERVER_PARAMS p = Params();
    p.max_sessions = 2;
    p.nonce = 9;
    p.max_suspend = 2;
    ConnectRfcomm(l, p);
    // Each expiry of the response timer is reported and the timer runs again.
    tOBX_CL_CB* cl = obx_cl_get_cb(l.c.handle);
    ASSERT_TRUE(obxtest::FireTimer(&cl->ll_cb.tle));
    EXPECT_EQ(OBX_TIMEOUT_EVT, l.c.last_evt);
    EXPECT_TRUE(l.c.connected);
    bool again = false;
    for (auto& t : fake.timers) again |= t.tle == &cl->ll_cb.tle && t.secs == 60;
    EXPECT_TRUE(again);

    // Two finite entries and a third peer: the one with the least time left goes.
    UINT8 info[OBX_SESSION_INFO_SIZE] = {1};
    const BD_ADDR a = {1}, b = {2}, c = {3};
    EXPECT_EQ(OBX_SUCCESS, OBX_AddSuspendedSession(l.s.handle, a, info, 300, 1, 0));
    info[0] = 2;
    EXPECT_EQ(OBX_SUCCESS, OBX_AddSuspendedSession(l.s.handle, b, info, 100, 2, 0));
    info[0] = 3;
    EXPECT_EQ(OBX_SUCCESS, OBX_AddSuspendedSession(l.s.handle, c, info, 200, 3, 0));
    tOBX_SR_CB* srv = obx_sr_get_cb(l.s.handle);
    ASSERT_NE(nullptr, srv->p_suspend);
    EXPECT_EQ(1, srv->p_suspend[0].sess_info[0]);
    EXPECT_EQ(3, srv->p_suspend[1].sess_info[0]);
    // An entry's timer frees it.
    ASSERT_TRUE(obxtest::FireTimer(&srv->p_suspend[0].timer));
    EXPECT_EQ(0, srv->p_suspend[0].state);

    // Stopping the server answers its connected client with a Disconnect
    // response of Service Unavailable.
    size_t n = fake.sr_sent.size();
    EXPECT_EQ(OBX_SUCCESS, OBX_StopServer(l.s.handle));
    ASSERT_EQ(n + 1, fake.sr_sent.size());
    EXPECT_EQ(0xD3, fake.sr_sent.back()[0]);
    EXPECT_EQ(OBX_BAD_HANDLE, OBX_StopServer(l.s.handle));
    Pump();
  });
}

// An RFCOMM connection to the server whose client end speaks raw bytes
// through the fake: the server's port.
UINT16 RawRfcommPeer(tOBX_HANDLE* h) {
  EXPECT_EQ(OBX_SUCCESS, OBX_AllocSession(nullptr, kScn, nullptr, obxprof::ClientCback, h));
  tOBX_CL_CB* cl = obx_cl_get_cb(*h);
  EXPECT_EQ(OBX_SUCCESS, obx_open_port(&cl->ll_cb, kPeer, kScn));
  Pump();
  return obxtest::PeerPort(cl->ll_cb.port_handle);
}

// The engine core's own checks, each on raw packets from a peer.
TEST(ObxEngineTest, CoreRefusesBadRequests) {
  obxtest::Run([] {
    EXPECT_EQ(2u, obx_sr_get_next_conn_id());
    obx_cb.next_cid = 0xFFFFFFFE;
    EXPECT_EQ(1u, obx_sr_get_next_conn_id());

    Loop l;
    tOBX_SERVER_PARAMS p = Params();
    p.max_sessions = 5;
    EXPECT_EQ(OBX_BAD_PARAMS, OBX_StartServer(&p, &l.s.handle));
    p = Params();
    p.scn = 0;
    p.psm = 0x1101;  // bit 8 set
    EXPECT_EQ(OBX_BAD_PARAMS, OBX_StartServer(&p, &l.s.handle));
    p = Params();
    p.max_sessions = 2;
    ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));

    // A Put before any Connect is refused, then the transport closes.
    tOBX_HANDLE h = 0;
    UINT16 port = RawRfcommPeer(&h);
    size_t n = fake.sr_sent.size();
    obxtest::InjectRfcomm(port, {0x82, 0x00, 0x06, 0x49, 0x00, 0x03});
    Pump();
    ASSERT_EQ(n + 1, fake.sr_sent.size());
    EXPECT_EQ(0xD3, fake.sr_sent.back()[0]);
    EXPECT_EQ(nullptr, obx_cl_get_cb(h));  // closed once the refusal was out
    UINT16 psm;

    struct Case {
      const char* what;
      std::vector<UINT8> pkt;
    } bad[] = {
        {"Connect shorter than its fixed fields", {0x80, 0x00, 0x05, 0x10, 0x00}},
        {"SetPath shorter than its fixed fields", {0x85, 0x00, 0x04, 0x00}},
        {"length field unlike the SDU", {0x82, 0x00, 0x09, 0x49, 0x00, 0x03}},
        {"opcode no server takes", {0x05, 0x00, 0x03}},
    };
    for (const Case& c : bad) {
      tOBX_HANDLE hc = 0;
      psm = kPsm;
      ASSERT_EQ(OBX_SUCCESS, OBX_AllocSession(nullptr, 0, &psm, obxprof::ClientCback, &hc));
      tOBX_CL_CB* cl = obx_cl_get_cb(hc);
      ASSERT_EQ(OBX_SUCCESS, obx_open_l2c(cl, kPeer));
      Pump();
      ASSERT_NE(nullptr, obx_cl_get_cb(hc)) << c.what;
      n = fake.sr_sent.size();
      obxtest::InjectL2cap(obxtest::PeerLcid(cl->ll_cb.port_handle), c.pkt);
      Pump();
      EXPECT_EQ(n, fake.sr_sent.size()) << c.what;  // no answer: the channel is closed
      EXPECT_EQ(nullptr, obx_cl_get_cb(hc)) << c.what;
    }
  });
}

// A raw peer on RFCOMM against a server with a target: the Connection Id
// and the checks that hang on it, the peer's packet size, and the short
// timer of a disconnect.
TEST(ObxEngineTest, ConnectionIdAndPacketSizeChecks) {
  obxtest::Run([] {
    Loop l;
    tOBX_SERVER_PARAMS p = Params();
    static tOBX_TARGET tgt = {3, {7, 8, 9}};
    p.p_target = &tgt;
    ASSERT_EQ(OBX_SUCCESS, OBX_StartServer(&p, &l.s.handle));
    tOBX_HANDLE h = 0;
    UINT16 port = RawRfcommPeer(&h);
    auto answer = [&](const std::vector<UINT8>& req) {
      size_t n = fake.sr_sent.size();
      obxtest::InjectRfcomm(port, req);
      Pump();
      return fake.sr_sent.size() > n ? fake.sr_sent.back() : std::vector<UINT8>{};
    };
    // A Connect advertising a packet length of 0 is taken as 255.
    auto rsp = answer({0x80, 0x00, 0x0D, 0x10, 0x00, 0x00, 0x00, 0x46, 0x00, 0x06, 7, 8, 9});
    ASSERT_GE(rsp.size(), 12u);
    EXPECT_EQ(0xA0, rsp[0]);
    EXPECT_EQ((std::vector<UINT8>{0xCB, 0, 0, 0, 2}),
              std::vector<UINT8>(rsp.begin() + 7, rsp.begin() + 12));
    tOBX_SR_SESS_CB* s = obx_sr_get_scb(l.s.handle);
    EXPECT_EQ(OBX_MIN_MTU, s->ll_cb.tx_mtu);
    const std::vector<UINT8> cid = {0xCB, 0, 0, 0, 2};
    // A Session request must not carry the Connection Id.
    std::vector<UINT8> sess = {0x87, 0x00, 0x0B, 0x52, 0x00, 0x03};
    AppendBytes(&sess, cid);
    EXPECT_EQ(0xD3, answer(sess).at(0));
    // A Put without it is refused while no Put is under way.
    EXPECT_EQ(0xD3, answer({0x82, 0x00, 0x06, 0x49, 0x00, 0x03}).at(0));
    std::vector<UINT8> put = {0x02, 0x00, 0x0B};
    AppendBytes(&put, cid);
    AppendBytes(&put, {0x48, 0x00, 0x03});
    EXPECT_EQ(0x90, answer(put).at(0));
    // Inside the Put its continuations need no Connection Id.
    EXPECT_EQ(0xA0, answer({0x82, 0x00, 0x06, 0x49, 0x00, 0x03}).at(0));
    // The answer to a Disconnect waits 5 s for the peer to close.
    std::vector<UINT8> disc = {0x81, 0x00, 0x08};
    AppendBytes(&disc, cid);
    EXPECT_EQ(0xA0, answer(disc).at(0));
    bool five = false;
    for (auto& t : fake.timers) five |= t.tle == &s->ll_cb.tle && t.secs == OBX_DISC_TIMEOUT;
    EXPECT_TRUE(five);
    obx_cl_free_cb(obx_cl_get_cb(h));
  });
}

}  // namespace
