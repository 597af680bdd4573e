// Message access between a daemon and a car kit (see two_daemons_mse_e2e.sh).
// Phone A is a real kstd whose framework (this program as role a) holds
// the messages; phone B is this program's own stack as a message access
// client with a notification server. B browses, lists, reads, marks, pushes
// and registers for notifications; A's framework then reports a new
// message, which reaches B's notification server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "btm_api.h"
#include "dtun_api.h"
#include "kst_if_api.h"
#include "gap_api.h"
#include "goep_api.h"
#include "kst_client_mse.h"
#include "obx_api.h"
#include "port_api.h"
#include "sdp_api.h"
#include "two_daemons_client.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

constexpr char kPin[] = "0000";
constexpr UINT8 kMnsScn = 7;
const BD_ADDR kAddrB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0xB2};
const UINT8 kMasTarget[16] = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb,
                              0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const UINT8 kMnsTarget[16] = {0xbb, 0x58, 0x2b, 0x41, 0x42, 0x0c, 0x11, 0xdb,
                              0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

const char kMsg1[] =
    "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nTEL:+15550001\r\nEND:VCARD\r\nBEGIN:BENV\r\n"
    "BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:45\r\nBEGIN:MSG\r\nSee you at 8 & bring the map\r\n"
    "END:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
const char kPushed[] =
    "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:READ\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/outbox\r\n"
    "BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nTEL:+15550002\r\nEND:VCARD\r\nBEGIN:BBODY\r\n"
    "CHARSET:UTF-8\r\nLENGTH:32\r\nBEGIN:MSG\r\nOn my way\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\n"
    "END:BMSG\r\n";

// ---- Phone A: the framework's message store ----

TEST(TwoDaemonsMse, MessageStoreOfTheDaemon) {
  if (two_daemons::role() != "a") GTEST_SKIP() << "phone A's part";
  two_daemons::MarkOnExit done("done");
  kstc::Connection dm, mse;
  ASSERT_TRUE(dm.open());
  ASSERT_EQ(dm.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dm.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
  // The profiles come up a moment after the controller.
  int reg = -1;
  for (int t = 0; t < 100 && reg != 0; t++) {
    if (t) usleep(100000);
    mse.close();
    ASSERT_TRUE(mse.open());
    reg = mse.register_subsystem(kstc::kSubsysMse);
  }
  ASSERT_EQ(reg, 0);
  kstc::MessageStore store(mse, two_daemons::root());
  for (const char* f : {"telecom", "telecom/msg", "telecom/msg/outbox", "telecom/msg/sent"})
    store.add_folder(f);
  kstc::MseMessage m;
  m.handle = 0x20001;
  m.subject = "See you at 8 & bring the map";
  m.sender = "Ann <ann@example.org>";
  m.datetime = "20261228T101500";
  m.bmsg = kMsg1;
  store.add_message("telecom/msg/inbox", m);
  int inst = store.start("MAP SMS", "/msg", 0x02, 10000);
  ASSERT_GE(inst, 0);
  two_daemons::mark_ready("mas");

  bool reported = false;
  const int64_t give_up = kstc::now_ms() + 150000;
  while (!two_daemons::wait_peer("done", 1)) {
    ASSERT_LT(kstc::now_ms(), give_up) << "phone B never finished";
    store.serve_one(30);
    kstc::Signal s;
    while (dm.read_signal(&s, 1) == 1) {
      printf("phone a: %s\n", kstc::format_signal(s).c_str());
      // The user lets the car kit use the service, this once.
      kstc::answer_pairing(dm, s, {true, kPin, 1});
    }
    if (store.notif_regs > 0 && !reported) {
      usleep(500000);  // the notification client connects back first
      ASSERT_TRUE(store.send_notif((uint8_t)inst, 0, 0x20002, "telecom/msg/inbox", 0x02));
      reported = true;
    }
  }
  for (int i = 0; i < 20; i++) store.serve_one(50);
  EXPECT_EQ(store.sessions_open, 1);
  EXPECT_GE(store.accesses, 3);  // listing, message, push
  ASSERT_EQ(store.pushed.size(), 1u);
  EXPECT_EQ(store.pushed[0], kPushed);
  ASSERT_EQ(store.status_changes.size(), 1u);
  EXPECT_EQ(store.status_changes[0].first, 0x20001u);
  EXPECT_EQ(store.status_changes[0].second, 0x11);  // read status, read
  EXPECT_TRUE(reported);
  // A requested message's file goes once it has been read.
  EXPECT_NE(access((two_daemons::root() + "/data/mse_get_20001.txt").c_str(), F_OK), 0);
}

// ---- Phone B: a message access client on this program's stack ----

struct B {
  BD_ADDR peer{};
  bool found = false, inq_done = false, sdp_done = false;
  UINT16 sdp_status = 0xFFFF;
  tOBX_HANDLE ch = 0;
  std::vector<UINT8> codes;
  std::vector<std::vector<UINT8>> rsps;
  std::string body;
  std::string report;
  int mns_puts = 0;
  bool mns_connected = false;
};
B b;
alignas(8) UINT8 disc_db[4000];

void ClientCback(tOBX_HANDLE, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS, BT_HDR* p) {
  if (evt == OBX_CONNECT_RSP_EVT || evt == OBX_PUT_RSP_EVT || evt == OBX_GET_RSP_EVT ||
      evt == OBX_SETPATH_RSP_EVT || evt == OBX_DISCONNECT_RSP_EVT) {
    b.codes.push_back(code);
    std::vector<UINT8> bytes;
    if (p) {
      const UINT8* d = (const UINT8*)(p + 1) + p->offset;
      bytes.assign(d, d + p->len);
    }
    b.rsps.push_back(bytes);
  }
  if (evt == OBX_CLOSE_IND_EVT) b.codes.push_back(0xFE);
  if (evt == OBX_GET_RSP_EVT && p) {
    UINT8* body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p, &body, &len, &end)) b.body.append((const char*)body, len);
  }
  if (p) GKI_freebuf(p);
}

void MnsCback(tOBX_HANDLE h, tOBX_API_EVENT evt, tOBX_EVENT_PARAMS param, BT_HDR* p) {
  if (evt == OBX_CONNECT_REQ_EVT) {
    b.mns_connected = true;
    OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
  } else if (evt == OBX_PUT_REQ_EVT) {
    b.mns_puts++;
    UINT8* body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p, &body, &len, &end)) b.report.append((const char*)body, len);
    OBX_PutRsp(h, param.put.final ? OBX_RSP_OK : OBX_RSP_CONTINUE, nullptr);
  } else if (evt == OBX_DISCONNECT_REQ_EVT) {
    OBX_DisconnectRsp(h, OBX_RSP_OK, nullptr);
  }
  if (p) GKI_freebuf(p);
}

// One request and its answer (0xFE when the channel closed first); 0xFF
// when none came. The answer is the first code after the request: the
// channel's close may follow it in the same turn of the stack.
UINT8 Ask(const std::function<tOBX_STATUS()>& send) {
  size_t n = b.codes.size();
  EXPECT_EQ(send(), OBX_SUCCESS);
  if (!twophones::RunUntil([&] { return b.codes.size() > n; }, 20)) return 0xFF;
  return b.codes[n];
}

BT_HDR* Req(const char* type, const char* name, std::vector<UINT8> params, const char* body,
            bool end = true) {
  BT_HDR* p = OBX_HdrInit(b.ch, 4096);
  if (type) OBX_AddTypeHdr(p, type);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  if (!params.empty()) OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, params.data(), (UINT16)params.size());
  if (body) OBX_AddBodyHdr(p, (const UINT8*)body, (UINT16)strlen(body), end);
  return p;
}

UINT8 GetAll(BT_HDR* first) {
  b.body.clear();
  UINT8 code = Ask([&] { return OBX_GetReq(b.ch, TRUE, first); });
  for (int i = 0; code == OBX_RSP_CONTINUE && i < 500; i++)
    code = Ask([&] { return OBX_GetReq(b.ch, TRUE, OBX_HdrInit(b.ch, 64)); });
  return code;
}

UINT8 SetPath(UINT8 flags, const char* name) {
  BT_HDR* p = OBX_HdrInit(b.ch, 256);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  return Ask([&] { return OBX_SetPathReq(b.ch, flags, p); });
}

bool WellFormed(const std::string& xml) {
  std::string f = two_daemons::root() + "/listing.xml";
  std::ofstream(f) << xml;
  return system(("xmllint --noout " + f).c_str()) == 0;
}

void Layers() {
  sdp_init();
  amp_init();
  RFCOMM_Init();
  OBX_Init();
  twophones::OpenRfcommService("mns", 53, kMnsScn);
}

TEST(TwoDaemonsMse, MessageClientOnATestStack) {
  twophones::Phone(
      "b", (const char*)kAddrB,
      [] {
        two_daemons::MarkOnExit done("done");
        ASSERT_TRUE(twophones::AcceptPairing("B", kPin));
        // The notification server, with its record.
        tOBX_TARGET target;
        memset(&target, 0, sizeof target);
        target.len = 16;
        memcpy(target.target, kMnsTarget, 16);
        tOBX_SERVER_PARAMS sp;
        memset(&sp, 0, sizeof sp);
        sp.p_target = &target;
        sp.p_cback = MnsCback;
        sp.mtu = 1000;
        sp.scn = kMnsScn;
        sp.max_sessions = 1;
        tOBX_HANDLE mns;
        ASSERT_EQ(OBX_StartServer(&sp, &mns), OBX_SUCCESS);
        UINT32 rec = 0;
        const UINT16 cls = 0x1133;
        ASSERT_EQ(GOEP_Register("MAP MNS", &rec, kMnsScn, 1, &cls, 0x1134, 0x0100), GOEP_SUCCESS);
        ASSERT_TRUE(twophones::RunUntil([] { return two_daemons::wait_peer("mas", 50); }, 60))
            << "no instance";

        // Phone A: the one device in the room.
        tBTM_INQ_PARMS parms;
        memset(&parms, 0, sizeof parms);
        parms.mode = BTM_GENERAL_INQUIRY;
        parms.duration = 5;
        ASSERT_EQ(BTM_CMD_STARTED, BTM_StartInquiry(
                                       &parms,
                                       [](tBTM_INQ_INFO* p, const UINT8*) {
                                         if (b.found) return;
                                         memcpy(b.peer, p->remote_bd_addr, BD_ADDR_LEN);
                                         b.found = true;
                                       },
                                       [](void*) { b.inq_done = true; }));
        ASSERT_TRUE(twophones::RunUntil([] { return b.inq_done; }, 20));
        ASSERT_TRUE(b.found) << "phone A not found";

        // Its message access instance: the channel and the instance id.
        tSDP_UUID_VALUE uuid;
        memset(&uuid, 0, sizeof uuid);
        uuid.len = 2;
        uuid.uu.uuid16 = 0x1132;
        const UINT16 attrs[] = {0x0001, 0x0004, 0x0315, 0x0316};
        auto* db = (tSDP_DISC_DB*)disc_db;
        ASSERT_TRUE(SDP_InitDiscoveryDb(db, sizeof disc_db, 1, &uuid, 4, attrs));
        ASSERT_TRUE(SDP_ServiceSearchAttributeRequest(b.peer, db, [](UINT16 s) {
          b.sdp_status = s;
          b.sdp_done = true;
        }));
        ASSERT_TRUE(twophones::RunUntil([] { return b.sdp_done; }, 20));
        tSDP_DISC_REC* r = SDP_FindServiceInDb(db, 0x1132, nullptr);
        ASSERT_NE(r, nullptr) << "no message access record, status " << b.sdp_status;
        tSDP_PROTO_ELEMENT pe;
        ASSERT_TRUE(SDP_FindProtocolListElemInRec(r, 0x0003, &pe));
        UINT8 scn = (UINT8)pe.params[0];
        ASSERT_NE(SDP_FindAttributeInRec(r, 0x0315), nullptr);
        twophones::OpenRfcommService("mas", 54, scn);

        BT_HDR* c = OBX_HdrInit(0, 128);
        OBX_AddTargetHdr(c, kMasTarget, 16);
        ASSERT_EQ(Ask([&] { return OBX_ConnectReq(b.peer, scn, 1000, ClientCback, &b.ch, c); }),
                  OBX_RSP_OK);

        // Browse: the root's folder, then into telecom/msg.
        ASSERT_EQ(GetAll(Req("x-obex/folder-listing", nullptr, {}, nullptr)), OBX_RSP_OK);
        EXPECT_NE(b.body.find("<folder name=\"telecom\"/>"), std::string::npos) << b.body;
        EXPECT_TRUE(WellFormed(b.body));
        ASSERT_EQ(SetPath(2, "telecom"), OBX_RSP_OK);
        ASSERT_EQ(SetPath(2, "msg"), OBX_RSP_OK);
        ASSERT_EQ(GetAll(Req("x-obex/folder-listing", nullptr, {}, nullptr)), OBX_RSP_OK);
        EXPECT_NE(b.body.find("<parent-folder/>"), std::string::npos);
        EXPECT_NE(b.body.find("<folder name=\"inbox\"/>"), std::string::npos) << b.body;
        EXPECT_TRUE(WellFormed(b.body));

        // The inbox's listing, its message, and its read status.
        ASSERT_EQ(GetAll(Req("x-bt/MAP-msg-listing", "inbox", {0x01, 2, 0x00, 0x0A}, nullptr)),
                  OBX_RSP_OK);
        EXPECT_NE(b.body.find("handle = \"020001\" subject = \"See you at 8 &amp; bring the map\""),
                  std::string::npos)
            << b.body;
        EXPECT_TRUE(WellFormed(b.body)) << b.body;
        ASSERT_EQ(GetAll(Req("x-bt/message", "020001", {0x0A, 1, 0, 0x14, 1, 1}, nullptr)),
                  OBX_RSP_OK);
        EXPECT_EQ(b.body, kMsg1);
        ASSERT_EQ(Ask([&] {
                    return OBX_PutReq(
                        b.ch, TRUE,
                        Req("x-bt/messageStatus", "020001", {0x17, 1, 0, 0x18, 1, 1}, "0"));
                  }),
                  OBX_RSP_OK);

        // Push into the outbox: the answer names the stored message.
        ASSERT_EQ(
            Ask([&] {
              return OBX_PutReq(b.ch, TRUE, Req("x-bt/message", "outbox", {0x14, 1, 1}, kPushed));
            }),
            OBX_RSP_OK);

        // Register for notifications: phone A connects back and reports.
        ASSERT_EQ(Ask([&] {
                    return OBX_PutReq(
                        b.ch, TRUE,
                        Req("x-bt/MAP-NotificationRegistration", nullptr, {0x0E, 1, 1}, "0"));
                  }),
                  OBX_RSP_OK);
        ASSERT_TRUE(twophones::RunUntil(
            [] { return b.report.find("</MAP-event-report>") != std::string::npos; }, 40))
            << "no event report";
        EXPECT_NE(b.report.find("<event type = \"NewMessage\" handle = \"020002\" folder = "
                                "\"telecom/msg/inbox\" msg_type = \"SMS_GSM\" />"),
                  std::string::npos)
            << b.report;
        EXPECT_TRUE(WellFormed(b.report));
        printf("B: report in %d PUTs\n", b.mns_puts);

        EXPECT_EQ(Ask([&] { return OBX_DisconnectReq(b.ch, nullptr); }), OBX_RSP_OK);
        twophones::RunUntil([] { return false; }, 2);
      },
      Layers);
}

}  // namespace
